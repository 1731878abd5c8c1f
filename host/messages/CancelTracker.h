#pragma once

// The host's cancel tracker. Continue answers TRUE until the tracker is cancelled; once it has answered
// FALSE it keeps answering FALSE until Reset (sticky), so a search that polls twice cannot pass a cancelled
// run as complete. A new tracker comes with its own step progressor attached, which callers may detach and
// attach again. One thread at a time per tracker.
//
// Test hook: StopAfter(n) lets the next n polls of any tracker answer TRUE and makes the poll after them
// answer FALSE, which cancels the tracker polled; the hook then ends. host::testing::Reset ends it too.

#include "host/core/HostObject.h"
#include "host/interfaces/messages.h"
#include "platform/com/unknown.h"

namespace host {

class CancelTracker final : public HostObject<CancelTracker, ITrackCancel> {
public:
    CancelTracker() noexcept = default;
    ~CancelTracker() = default;

    // Attaches a new step progressor.
    HRESULT FinalConstruct() noexcept;

    // ITrackCancel
    HRESULT Continue(VARIANT_BOOL* keepGoing) noexcept override;
    HRESULT get_Progressor(IStepProgressor** progressor) noexcept override;
    HRESULT putref_Progressor(IStepProgressor* progressor) noexcept override;
    HRESULT Cancel() noexcept override;
    HRESULT Reset() noexcept override;

    // Process-wide test hook (see above); a negative count ends it.
    static void StopAfter(LONG polls) noexcept;

private:
    bool stopped_ = false;
    ComPtr<IStepProgressor> progressor_;
};

}  // namespace host
