#pragma once

// The host's step progressor. It records what a solve shows: range, step value, position (kept within the
// range), visibility, the number of steps and every message put, in order, for tests to read back. A new
// progressor has the range 0 to 100, step value 1, position 0 and is hidden. One thread at a time.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/messages.h"
#include "platform/hxcore/string.h"

namespace host {

class StepProgressor final : public HostObject<StepProgressor, IStepProgressor> {
public:
    StepProgressor() noexcept = default;
    ~StepProgressor() = default;

    // IStepProgressor
    HRESULT put_MinRange(LONG value) noexcept override;
    HRESULT get_MinRange(LONG* value) noexcept override;
    HRESULT put_MaxRange(LONG value) noexcept override;
    HRESULT get_MaxRange(LONG* value) noexcept override;
    HRESULT put_StepValue(LONG value) noexcept override;
    HRESULT get_StepValue(LONG* value) noexcept override;
    HRESULT put_Position(LONG value) noexcept override;
    HRESULT get_Position(LONG* value) noexcept override;
    HRESULT put_Message(BSTR message) noexcept override;
    HRESULT get_Message(BSTR* message) noexcept override;
    HRESULT Step() noexcept override;
    HRESULT Show() noexcept override;
    HRESULT Hide() noexcept override;
    HRESULT get_IsVisible(VARIANT_BOOL* visible) noexcept override;
    HRESULT get_StepCount(LONG* count) noexcept override;
    HRESULT get_MessageCount(LONG* count) noexcept override;
    HRESULT GetMessageAt(LONG index, BSTR* message) noexcept override;

private:
    // position clamped to the range (whichever way round its bounds were given).
    LONG Clamp(int64_t position) const noexcept;

    LONG min_ = 0;
    LONG max_ = 100;
    LONG step_ = 1;
    LONG position_ = 0;
    bool visible_ = false;
    LONG stepCount_ = 0;
    HxCore::BString message_;
    Vector<String> messages_;
};

}  // namespace host
