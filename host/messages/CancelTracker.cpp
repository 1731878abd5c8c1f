/*
 * Tells a long-running operation whether to go on. Each tracker keeps a stop flag that Cancel
 * sets, Reset clears and Continue reports, plus a reference to a replaceable step progressor. A
 * process-wide countdown, shared by all trackers, can also set the flag from within Continue.
 */
#include "host/messages/CancelTracker.h"

#include <atomic>
#include <cstdint>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/core/testing.h"
#include "host/interfaces/host_guids.h"
#include "host/messages/StepProgressor.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_CancelTracker, &CreateInstance<CancelTracker>});

// Polls that still answer TRUE before the hook cancels; -1 while no hook is set.
std::atomic<int64_t> pollsBeforeStop{-1};

void EndStopHook() noexcept {
    pollsBeforeStop.store(-1, std::memory_order_relaxed);
}

// The comma expression exists to run the registration during static initialisation; the bool
// itself carries no information.
const bool kResetRegistered = (testing::RegisterReset(&EndStopHook), true);

// Whether the hook makes this poll the cancelling one.
bool HookStopsNow() noexcept {
    int64_t left = pollsBeforeStop.load(std::memory_order_relaxed);
    // With a count of 2, two polls move it to 1 and 0 and the third moves it to -1 and returns
    // true. A failed exchange reloads left, so polls racing on different threads each take their
    // own step. Relaxed order is enough because the counter guards no other data.
    while (left >= 0) {
        const int64_t next = left == 0 ? -1 : left - 1;
        if (pollsBeforeStop.compare_exchange_weak(left, next, std::memory_order_relaxed)) {
            return left == 0;
        }
    }
    return false;
}

}  // namespace

HRESULT CancelTracker::FinalConstruct() noexcept {
    ComPtr<StepProgressor> progressor = StepProgressor::Make();
    if (!progressor) {
        return RaiseOutOfMemory(ITrackCancel::kIid);
    }
    progressor_ = progressor.Get();
    return S_OK;
}

HRESULT CancelTracker::Continue(VARIANT_BOOL* keepGoing) noexcept {
    if (const HRESULT hr = EnterChecked<"ITrackCancel.Continue", ITrackCancel>(keepGoing); FAILED(hr)) {
        return hr;
    }
    // The flag is tested first so that polls of an already stopped tracker do not use up the
    // shared countdown.
    if (!stopped_ && HookStopsNow()) {
        stopped_ = true;
    }
    *keepGoing = stopped_ ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
}

HRESULT CancelTracker::get_Progressor(IStepProgressor** progressor) noexcept {
    return AnswerHeldObject<"ITrackCancel.get_Progressor", ITrackCancel>(progressor, progressor_);
}

HRESULT CancelTracker::putref_Progressor(IStepProgressor* progressor) noexcept {
    if (const HRESULT hr = EnterOperation<"ITrackCancel.putref_Progressor">(); FAILED(hr)) {
        return hr;
    }
    // Null detaches the current progressor.
    progressor_ = progressor;
    return S_OK;
}

HRESULT CancelTracker::Cancel() noexcept {
    if (const HRESULT hr = EnterOperation<"ITrackCancel.Cancel">(); FAILED(hr)) {
        return hr;
    }
    stopped_ = true;
    return S_OK;
}

HRESULT CancelTracker::Reset() noexcept {
    if (const HRESULT hr = EnterOperation<"ITrackCancel.Reset">(); FAILED(hr)) {
        return hr;
    }
    // Clears only this tracker's flag; a running countdown goes on and can stop it again.
    stopped_ = false;
    return S_OK;
}

void CancelTracker::StopAfter(LONG polls) noexcept {
    pollsBeforeStop.store(polls < 0 ? -1 : int64_t{polls}, std::memory_order_relaxed);
}

}  // namespace host
