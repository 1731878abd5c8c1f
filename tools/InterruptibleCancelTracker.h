#pragma once

// The cancel tracker the command-line host hands to the solver: the host's cancel tracker, cancelled at the
// next poll after the user interrupts the command (Ctrl-C or SIGTERM). The signal handler only raises a flag,
// which the tracker and the command's phases read; a second interrupt ends the process at once, after
// removing the one folder of files registered with RemoveOnAbort (the output's staging folder). One thread at
// a time per tracker.

#include <string>

#include "host/core/HostObject.h"
#include "host/interfaces/messages.h"

namespace meridane::tools {

class InterruptibleCancelTracker final : public host::HostObject<InterruptibleCancelTracker, ITrackCancel> {
public:
    InterruptibleCancelTracker() noexcept = default;
    ~InterruptibleCancelTracker() = default;

    // A tracker over a new host tracker; null when that cannot be made.
    static ComPtr<InterruptibleCancelTracker> Create() noexcept;

    // Catches SIGINT and SIGTERM for the rest of the process.
    static void InstallHandler() noexcept;
    // What the handler does, for tests; Clear lowers the flag again.
    static void RequestInterrupt() noexcept;
    static void ClearInterrupt() noexcept;
    static bool Interrupted() noexcept;
    // Ends the command with exit code 1 when it was interrupted.
    static void ThrowIfInterrupted();
    // The folder (of files only, no subfolders) that an interrupt ending the process at once removes first;
    // empty: none. Longer paths than the handler can hold are not registered.
    static void RemoveOnAbort(const std::string& folder) noexcept;

    // ITrackCancel: the host tracker's, cancelled first once interrupted.
    HRESULT Continue(VARIANT_BOOL* keepGoing) noexcept override;
    HRESULT get_Progressor(IStepProgressor** progressor) noexcept override;
    HRESULT putref_Progressor(IStepProgressor* progressor) noexcept override;
    HRESULT Cancel() noexcept override;
    HRESULT Reset() noexcept override;

private:
    ComPtr<ITrackCancel> inner_;
};

}  // namespace meridane::tools
