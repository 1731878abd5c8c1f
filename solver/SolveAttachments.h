#pragma once

// The two objects a solve takes off its context and its tracker for a stretch of the solve: the context's
// result, detached while the inputs are checked (and left detached when they fail), and the tracker's step
// progressor, which the search drives itself and which goes back to the tracker, hidden, at the end. One
// solve on one thread.

#include "host/interfaces/context.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/solver_contract.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

namespace meridane {

class SolveAttachments {
public:
    // Detaches the context's result, when it has one and can be edited.
    SolveAttachments(ISolveContext* context, ITrackCancel* cancelTracker) noexcept;
    SolveAttachments(const SolveAttachments&) = delete;
    SolveAttachments& operator=(const SolveAttachments&) = delete;

    // Once the inputs are checked: takes the progressor off the tracker and puts the result back.
    void BeginSearch() noexcept;

    // The progressor taken off the tracker, or null.
    IStepProgressor* Progressor() const noexcept { return progressor_.Get(); }

    // Hides the progressor and gives it back to the tracker.
    void EndSearch() noexcept;

private:
    ITrackCancel* cancelTracker_;
    ComPtr<ITQResult> detached_;
    ComPtr<ISolveContextEdit> edit_;
    ComPtr<IStepProgressor> progressor_;
};

}  // namespace meridane
