/*
 * Draws the state of a host step progressor on a stream. Each setter that changes what is shown
 * forwards to inner_ and then goes through Drawn to Draw, which reads range, position and message
 * back from inner_, so no second copy of them can drift. The other calls are plain forwards. Begin
 * and End bracket a phase. Begin closes a phase still open, and Hide is routed to End so that
 * every way of finishing leaves the terminal line closed.
 */
#include "tools/StderrProgressor.h"

#include <algorithm>

#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

namespace meridane::tools {

namespace {

// Must not exceed the number of marks in the string literal that Draw cuts the bar from.
constexpr int kBarWidth = 30;

}  // namespace

// Closes a phase left open. Create can also drop an object whose inner_ was never made, which is
// why End tests inner_ first.
StderrProgressor::~StderrProgressor() {
    End();
}

ComPtr<StderrProgressor> StderrProgressor::Create(std::FILE* stream, bool terminal, bool quiet) noexcept {
    ComPtr<StderrProgressor> made = Make();
    if (made && FAILED(platform::com::CreateRunning(CLSID_StepProgressor, &made->inner_))) {
        made.Reset();
    }
    if (made) {
        made->stream_ = stream;
        made->terminal_ = terminal;
        made->quiet_ = quiet;
    }
    return made;
}

// Sets up inner_ directly instead of through the class's own setters, so the half-made state is
// not drawn and Show produces the first output. If the message cannot be assigned, the previous
// text stays.
void StderrProgressor::Begin(const std::string& message, LONG max) noexcept {
    End();
    HxCore::BString text;
    if (SUCCEEDED(text.Assign(platform::text::FromUtf8(message)))) {
        inner_->put_Message(text);
    }
    inner_->put_MinRange(0);
    // A max of 0 becomes 1, so a phase without work still has a range.
    inner_->put_MaxRange(std::max<LONG>(max, 1));
    inner_->put_Position(0);
    // No real tenth equals -1, so the first line of a phase is written even when its message
    // repeats the last one.
    lastTenth_ = -1;
    Drawn(inner_->Show());
}

void StderrProgressor::End() noexcept {
    VARIANT_BOOL visible = VARIANT_FALSE;
    LONG max = 0;
    // A hidden progressor has no open phase, which makes a second End harmless.
    if (!inner_ || FAILED(inner_->get_IsVisible(&visible)) || visible == VARIANT_FALSE ||
        FAILED(inner_->get_MaxRange(&max))) {
        return;
    }
    // Has to come before Hide, because Draw skips a progressor that is not visible.
    Drawn(inner_->put_Position(max));
    if (drawn_ && terminal_ && !quiet_) {
        std::fputc('\n', stream_);
    }
    drawn_ = false;
    inner_->Hide();
}

// The inner call is the argument, so it has finished before Draw reads the new state.
HRESULT StderrProgressor::Drawn(HRESULT hr) noexcept {
    Draw();
    return hr;
}

void StderrProgressor::Draw() noexcept {
    VARIANT_BOOL visible = VARIANT_FALSE;
    LONG min = 0;
    LONG max = 0;
    LONG position = 0;
    HxCore::BString text;
    if (quiet_ || FAILED(inner_->get_IsVisible(&visible)) || visible == VARIANT_FALSE ||
        FAILED(inner_->get_MinRange(&min)) || FAILED(inner_->get_MaxRange(&max)) ||
        FAILED(inner_->get_Position(&position)) || FAILED(inner_->get_Message(&text))) {
        return;
    }
    std::string message;
    // The method is noexcept, so an escaping exception would end the process; a failed conversion
    // only skips this drawing.
    try {
        message = platform::text::ToUtf8(text.View());
    } catch (...) {
        return;
    }
    // Widened to 64 bits because the difference of two LONGs can overflow; at least 1, because it
    // is the divisor below.
    const int64_t span = std::max<int64_t>(int64_t{max} - min, 1);
    // A position outside the range counts as its nearer end. With range 10 to 50 and position 25,
    // span is 40 and done is 15: 37 percent, 11 marks, tenth 3.
    const int64_t done = std::clamp<int64_t>(int64_t{position} - min, 0, span);
    const int percent = static_cast<int>(done * 100 / span);
    if (terminal_) {
        // One line, redrawn in place.
        const int filled = static_cast<int>(done * kBarWidth / span);
        // The carriage return goes back to the line's start, and the message is padded or cut to
        // 40 bytes so that a shorter one covers its predecessor.
        std::fprintf(stream_, "\r%-40.40s [%.*s%*s] %3d%%", message.c_str(), filled,
                     "##############################", kBarWidth - filled, "", percent);
        std::fflush(stream_);
        drawn_ = true;
        return;
    }
    // With range 0 to 200, position 20 writes a 10% line, 21 to 39 write nothing and 40 writes
    // 20%.
    const int tenth = static_cast<int>(done * 10 / span);
    if (tenth == lastTenth_ && message == lastMessage_) {
        return;
    }
    lastTenth_ = tenth;
    lastMessage_ = message;
    std::fprintf(stream_, "%s: %d%%\n", message.c_str(), percent);
}

HRESULT StderrProgressor::put_MinRange(LONG value) noexcept {
    return Drawn(inner_->put_MinRange(value));
}

HRESULT StderrProgressor::get_MinRange(LONG* value) noexcept {
    return inner_->get_MinRange(value);
}

HRESULT StderrProgressor::put_MaxRange(LONG value) noexcept {
    return Drawn(inner_->put_MaxRange(value));
}

HRESULT StderrProgressor::get_MaxRange(LONG* value) noexcept {
    return inner_->get_MaxRange(value);
}

// Not drawn, since the step value is not part of the output.
HRESULT StderrProgressor::put_StepValue(LONG value) noexcept {
    return inner_->put_StepValue(value);
}

HRESULT StderrProgressor::get_StepValue(LONG* value) noexcept {
    return inner_->get_StepValue(value);
}

HRESULT StderrProgressor::put_Position(LONG value) noexcept {
    return Drawn(inner_->put_Position(value));
}

HRESULT StderrProgressor::get_Position(LONG* value) noexcept {
    return inner_->get_Position(value);
}

HRESULT StderrProgressor::put_Message(BSTR message) noexcept {
    return Drawn(inner_->put_Message(message));
}

HRESULT StderrProgressor::get_Message(BSTR* message) noexcept {
    return inner_->get_Message(message);
}

HRESULT StderrProgressor::Step() noexcept {
    return Drawn(inner_->Step());
}

HRESULT StderrProgressor::Show() noexcept {
    return Drawn(inner_->Show());
}

HRESULT StderrProgressor::Hide() noexcept {
    End();
    return S_OK;
}

HRESULT StderrProgressor::get_IsVisible(VARIANT_BOOL* visible) noexcept {
    return inner_->get_IsVisible(visible);
}

HRESULT StderrProgressor::get_StepCount(LONG* count) noexcept {
    return inner_->get_StepCount(count);
}

HRESULT StderrProgressor::get_MessageCount(LONG* count) noexcept {
    return inner_->get_MessageCount(count);
}

HRESULT StderrProgressor::GetMessageAt(LONG index, BSTR* message) noexcept {
    return inner_->GetMessageAt(index, message);
}

}  // namespace meridane::tools
