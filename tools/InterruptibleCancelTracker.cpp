#include "tools/InterruptibleCancelTracker.h"

#include <signal.h>

#include <atomic>

#include "host/interfaces/host_guids.h"

#include "platform/com/classregistry.h"
#include "tools/ToolError.h"

namespace meridane::tools {

namespace {

std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void OnInterrupt(int signal) {
    if (gInterrupted.exchange(true)) {
        // The second interrupt: the default action, at once.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    }
}

}  // namespace

ComPtr<InterruptibleCancelTracker> InterruptibleCancelTracker::Create() noexcept {
    ComPtr<InterruptibleCancelTracker> made = Make();
    if (made && FAILED(platform::com::CreateRunning(CLSID_CancelTracker, &made->inner_))) {
        made.Reset();
    }
    return made;
}

void InterruptibleCancelTracker::InstallHandler() noexcept {
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void InterruptibleCancelTracker::RequestInterrupt() noexcept {
    gInterrupted = true;
}

void InterruptibleCancelTracker::ClearInterrupt() noexcept {
    gInterrupted = false;
}

bool InterruptibleCancelTracker::Interrupted() noexcept {
    return gInterrupted;
}

void InterruptibleCancelTracker::ThrowIfInterrupted() {
    if (Interrupted()) {
        ThrowSolveFailed("interrupted; nothing was written");
    }
}

HRESULT InterruptibleCancelTracker::Continue(VARIANT_BOOL* keepGoing) noexcept {
    if (Interrupted()) {
        inner_->Cancel();
    }
    return inner_->Continue(keepGoing);
}

HRESULT InterruptibleCancelTracker::get_Progressor(IStepProgressor** progressor) noexcept {
    return inner_->get_Progressor(progressor);
}

HRESULT InterruptibleCancelTracker::putref_Progressor(IStepProgressor* progressor) noexcept {
    return inner_->putref_Progressor(progressor);
}

HRESULT InterruptibleCancelTracker::Cancel() noexcept {
    return inner_->Cancel();
}

HRESULT InterruptibleCancelTracker::Reset() noexcept {
    return inner_->Reset();
}

}  // namespace meridane::tools
