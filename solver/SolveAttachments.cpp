/*
 * Swaps a result and a progressor out of their owners and back, in the order constructor,
 * BeginSearch, EndSearch; smart pointers keep both alive in between.
 */
#include "solver/SolveAttachments.h"

namespace meridane {

SolveAttachments::SolveAttachments(ISolveContext* context, ITrackCancel* cancelTracker) noexcept
    : cancelTracker_(cancelTracker) {
    if (SUCCEEDED(context->get_Result(detached_.GetAddressOf())) && detached_ &&
        SUCCEEDED(context->QueryInterface(ISolveContextEdit::kIid,
                                          reinterpret_cast<void**>(edit_.GetAddressOf())))) {
        (void)edit_->putref_Result(nullptr);
    }
}

void SolveAttachments::BeginSearch() noexcept {
    if (cancelTracker_ && SUCCEEDED(cancelTracker_->get_Progressor(progressor_.GetAddressOf())) &&
        progressor_) {
        (void)cancelTracker_->putref_Progressor(nullptr);
    }
    // edit_ is set only when there was a result to detach, so null here means nothing to put back.
    if (edit_) {
        (void)edit_->putref_Result(detached_.Get());
    }
}

void SolveAttachments::EndSearch() noexcept {
    if (cancelTracker_ && progressor_) {
        (void)progressor_->Hide();
        (void)cancelTracker_->putref_Progressor(progressor_.Get());
    }
}

}  // namespace meridane
