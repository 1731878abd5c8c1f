/*
 * Keeps the state of a progress display in plain fields and draws nothing. The position is the
 * guarded part: a change of either bound, a direct assignment and a step all pass through Clamp,
 * so it stays within the current range. Messages are held twice, as the current text and as a
 * history that GetMessageAt reads by index, and put_Message keeps the two in step until the
 * history is full.
 */
#include "host/messages/StepProgressor.h"

#include <algorithm>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"

namespace host {

namespace {

// Its constructor runs when the program's statics are initialised and pairs the class id with the
// function that creates a StepProgressor.
const ClassRegistrar kRegistrar({CLSID_StepProgressor, &CreateInstance<StepProgressor>});

// The message history stops growing here, so a progressor polled for ever cannot exhaust memory.
constexpr size_t kMaxRecordedMessages = 1 << 20;

}  // namespace

HRESULT StepProgressor::put_MinRange(LONG value) noexcept {
    if (const HRESULT hr = EnterOperation<"IStepProgressor.put_MinRange">(); FAILED(hr)) {
        return hr;
    }
    min_ = value;
    // The new bound may leave the position outside the range. With position 10, a minimum of 20
    // moves it to 20, and lowering the minimum later does not bring 10 back.
    position_ = Clamp(position_);
    return S_OK;
}

HRESULT StepProgressor::get_MinRange(LONG* value) noexcept {
    return AnswerValue<"IStepProgressor.get_MinRange", IStepProgressor>(value, min_);
}

HRESULT StepProgressor::put_MaxRange(LONG value) noexcept {
    if (const HRESULT hr = EnterOperation<"IStepProgressor.put_MaxRange">(); FAILED(hr)) {
        return hr;
    }
    max_ = value;
    position_ = Clamp(position_);
    return S_OK;
}

HRESULT StepProgressor::get_MaxRange(LONG* value) noexcept {
    return AnswerValue<"IStepProgressor.get_MaxRange", IStepProgressor>(value, max_);
}

HRESULT StepProgressor::put_StepValue(LONG value) noexcept {
    return AssignValue<"IStepProgressor.put_StepValue">(&step_, value);
}

HRESULT StepProgressor::get_StepValue(LONG* value) noexcept {
    return AnswerValue<"IStepProgressor.get_StepValue", IStepProgressor>(value, step_);
}

HRESULT StepProgressor::put_Position(LONG value) noexcept {
    if (const HRESULT hr = EnterOperation<"IStepProgressor.put_Position">(); FAILED(hr)) {
        return hr;
    }
    position_ = Clamp(value);
    return S_OK;
}

HRESULT StepProgressor::get_Position(LONG* value) noexcept {
    return AnswerValue<"IStepProgressor.get_Position", IStepProgressor>(value, position_);
}

HRESULT StepProgressor::put_Message(BSTR message) noexcept {
    if (const HRESULT hr = EnterOperation<"IStepProgressor.put_Message">(); FAILED(hr)) {
        return hr;
    }
    const std::u16string_view text = platform::com::BstrView(message);
    return Guarded(IStepProgressor::kIid, [&] {
        // Once the history is full, a new message still becomes the current one but is not
        // recorded, so get_MessageCount stays at kMaxRecordedMessages.
        const bool recorded = messages_.size() < kMaxRecordedMessages;
        if (recorded) {
            messages_.emplace_back(text.begin(), text.end());
        }
        // The history grows first because its last entry is easy to take back: when Assign fails,
        // pop_back leaves the count as it was before the call.
        if (FAILED(message_.Assign(text))) {
            if (recorded) {
                messages_.pop_back();
            }
            return RaiseOutOfMemory(IStepProgressor::kIid);
        }
        return S_OK;
    });
}

HRESULT StepProgressor::get_Message(BSTR* message) noexcept {
    return AnswerText<"IStepProgressor.get_Message", IStepProgressor>(message, message_.View());
}

HRESULT StepProgressor::Step() noexcept {
    if (const HRESULT hr = EnterOperation<"IStepProgressor.Step">(); FAILED(hr)) {
        return hr;
    }
    // The sum is made in 64 bits, since a position near the top of LONG plus the step could
    // overflow. In the range 0 to 100, position 95 and step 10 give 105, clamped to 100.
    position_ = Clamp(int64_t{position_} + step_);
    // Steps that no longer move the position still count, and the counter stops at the largest
    // LONG instead of wrapping.
    if (stepCount_ < 0x7FFFFFFF) {
        ++stepCount_;
    }
    return S_OK;
}

HRESULT StepProgressor::Show() noexcept {
    if (const HRESULT hr = EnterOperation<"IStepProgressor.Show">(); FAILED(hr)) {
        return hr;
    }
    visible_ = true;
    return S_OK;
}

HRESULT StepProgressor::Hide() noexcept {
    if (const HRESULT hr = EnterOperation<"IStepProgressor.Hide">(); FAILED(hr)) {
        return hr;
    }
    visible_ = false;
    return S_OK;
}

HRESULT StepProgressor::get_IsVisible(VARIANT_BOOL* visible) noexcept {
    return AnswerValue<"IStepProgressor.get_IsVisible", IStepProgressor>(
        visible, visible_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT StepProgressor::get_StepCount(LONG* count) noexcept {
    return AnswerValue<"IStepProgressor.get_StepCount", IStepProgressor>(count, stepCount_);
}

HRESULT StepProgressor::get_MessageCount(LONG* count) noexcept {
    return AnswerValue<"IStepProgressor.get_MessageCount", IStepProgressor>(
        count, static_cast<LONG>(messages_.size()));
}

HRESULT StepProgressor::GetMessageAt(LONG index, BSTR* message) noexcept {
    if (const HRESULT hr = EnterChecked<"IStepProgressor.GetMessageAt", IStepProgressor>(message);
        FAILED(hr)) {
        return hr;
    }
    *message = nullptr;
    // The index starts at 0. The sign is tested before the cast, which would turn a negative index
    // into a huge one.
    if (index < 0 || size_t(index) >= messages_.size()) {
        return Fail(E_INVALIDARG, u"Index out of range.");
    }
    if (FAILED(CopyToBstr(View(messages_[size_t(index)]), message))) {
        return RaiseOutOfMemory(IStepProgressor::kIid);
    }
    return S_OK;
}

LONG StepProgressor::Clamp(int64_t position) const noexcept {
    // std::clamp needs low <= high, so the bounds are put in order first: minimum 100 and maximum
    // 0 still give 0 to 100. Both are LONG values, so the result fits the cast.
    const int64_t low = std::min(min_, max_);
    const int64_t high = std::max(min_, max_);
    return static_cast<LONG>(std::clamp(position, low, high));
}

}  // namespace host
