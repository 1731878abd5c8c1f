#pragma once

// The progressor the command-line host hands to the loaders and, through the cancel tracker, to the solver:
// the host's step progressor, drawn on stderr. On a terminal it redraws one bar line in place; otherwise it
// writes a line when the position crosses another tenth of the range, so logs stay short. Quiet draws
// nothing. One thread at a time.

#include <cstdio>
#include <string>
#include <vector>

#include "host/core/HostObject.h"
#include "host/interfaces/messages.h"
#include "platform/hxcore/string.h"

namespace meridane::tools {

class StderrProgressor final : public host::HostObject<StderrProgressor, IStepProgressor> {
public:
    StderrProgressor() noexcept = default;
    ~StderrProgressor();

    // A progressor on stream; terminal chooses the bar, quiet draws nothing.
    static ComPtr<StderrProgressor> Create(std::FILE* stream, bool terminal, bool quiet) noexcept;

    // Starts a phase: message, range 0 .. max, position 0, shown.
    void Begin(const std::string& message, LONG max) noexcept;
    // Ends the phase: the bar at its end and a line break.
    void End() noexcept;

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
    // The position's tenth of the range, 0 .. 10.
    int Tenth() const noexcept;
    void Draw() noexcept;

    std::FILE* stream_ = stderr;
    bool terminal_ = false;
    bool quiet_ = false;
    LONG min_ = 0;
    LONG max_ = 100;
    LONG step_ = 1;
    LONG position_ = 0;
    LONG stepCount_ = 0;
    bool visible_ = false;
    bool drawn_ = false;
    int lastTenth_ = -1;
    std::string message_;
    std::vector<std::string> messages_;
};

}  // namespace meridane::tools
