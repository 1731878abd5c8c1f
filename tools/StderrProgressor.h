#pragma once

// The progressor the command-line host hands to the loaders and, through the cancel tracker, to the solver:
// the host's step progressor, which keeps range, position, steps and messages, drawn on stderr after every
// change. On a terminal one bar line is redrawn in place; otherwise a line is written each time the position
// reaches another tenth of the range (or the message changes), so logs stay short. Quiet draws nothing.
// One thread at a time.

#include <cstdio>
#include <string>

#include "host/core/HostObject.h"
#include "host/interfaces/messages.h"

namespace meridane::tools {

class StderrProgressor final : public host::HostObject<StderrProgressor, IStepProgressor> {
public:
    StderrProgressor() noexcept = default;
    ~StderrProgressor();

    // A progressor on stream over a new host progressor; terminal chooses the bar, quiet draws nothing.
    // Null when the host's progressor cannot be made.
    static ComPtr<StderrProgressor> Create(std::FILE* stream, bool terminal, bool quiet) noexcept;

    // Starts a phase: message, range 0 .. max, position 0, shown.
    void Begin(const std::string& message, LONG max) noexcept;
    // Ends the phase: the bar at its end and a line break.
    void End() noexcept;

    // IStepProgressor: the host's progressor's, each change drawn.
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
    // Passes hr on after drawing the progressor's state.
    HRESULT Drawn(HRESULT hr) noexcept;
    void Draw() noexcept;

    ComPtr<IStepProgressor> inner_;
    std::FILE* stream_ = stderr;
    bool terminal_ = false;
    bool quiet_ = false;
    // Something was drawn on the current terminal line.
    bool drawn_ = false;
    // Without a terminal: the tenth and message of the last line written.
    int lastTenth_ = -1;
    std::string lastMessage_;
};

}  // namespace meridane::tools
