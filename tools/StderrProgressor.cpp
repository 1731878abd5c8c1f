#include "tools/StderrProgressor.h"

#include <algorithm>

#include "platform/com/bstr.h"
#include "platform/text/utf.h"

namespace meridane::tools {

namespace {

constexpr int kBarWidth = 30;

}  // namespace

StderrProgressor::~StderrProgressor() {
    End();
}

ComPtr<StderrProgressor> StderrProgressor::Create(std::FILE* stream, bool terminal, bool quiet) noexcept {
    ComPtr<StderrProgressor> made = Make();
    if (made) {
        made->stream_ = stream;
        made->terminal_ = terminal;
        made->quiet_ = quiet;
    }
    return made;
}

void StderrProgressor::Begin(const std::string& message, LONG max) noexcept {
    End();
    try {
        message_ = message;
    } catch (...) {
        message_.clear();
    }
    min_ = 0;
    max_ = std::max<LONG>(max, 1);
    position_ = 0;
    lastTenth_ = -1;
    visible_ = true;
    Draw();
}

void StderrProgressor::End() noexcept {
    if (!visible_) {
        return;
    }
    position_ = max_;
    Draw();
    if (drawn_ && terminal_ && !quiet_) {
        std::fputc('\n', stream_);
    }
    drawn_ = false;
    visible_ = false;
}

int StderrProgressor::Tenth() const noexcept {
    const int64_t span = static_cast<int64_t>(max_) - min_;
    if (span <= 0) {
        return 10;
    }
    return static_cast<int>((static_cast<int64_t>(position_) - min_) * 10 / span);
}

void StderrProgressor::Draw() noexcept {
    if (quiet_ || !visible_) {
        return;
    }
    const int64_t span = std::max<int64_t>(static_cast<int64_t>(max_) - min_, 1);
    const int64_t done = std::clamp<int64_t>(static_cast<int64_t>(position_) - min_, 0, span);
    const int percent = static_cast<int>(done * 100 / span);
    if (terminal_) {
        // One line, redrawn in place.
        const int filled = static_cast<int>(done * kBarWidth / span);
        std::fprintf(stream_, "\r%-40.40s [%.*s%*s] %3d%%", message_.c_str(), filled,
                     "##############################", kBarWidth - filled, "", percent);
        std::fflush(stream_);
        drawn_ = true;
        return;
    }
    // Without a terminal: one line each time the position reaches another tenth (or the message changes).
    const int tenth = Tenth();
    if (tenth == lastTenth_) {
        return;
    }
    lastTenth_ = tenth;
    std::fprintf(stream_, "%s: %d%%\n", message_.c_str(), percent);
    drawn_ = true;
}

HRESULT StderrProgressor::put_MinRange(LONG value) noexcept {
    min_ = value;
    return S_OK;
}

HRESULT StderrProgressor::get_MinRange(LONG* value) noexcept {
    if (!value) {
        return E_POINTER;
    }
    *value = min_;
    return S_OK;
}

HRESULT StderrProgressor::put_MaxRange(LONG value) noexcept {
    max_ = value;
    return S_OK;
}

HRESULT StderrProgressor::get_MaxRange(LONG* value) noexcept {
    if (!value) {
        return E_POINTER;
    }
    *value = max_;
    return S_OK;
}

HRESULT StderrProgressor::put_StepValue(LONG value) noexcept {
    step_ = value;
    return S_OK;
}

HRESULT StderrProgressor::get_StepValue(LONG* value) noexcept {
    if (!value) {
        return E_POINTER;
    }
    *value = step_;
    return S_OK;
}

HRESULT StderrProgressor::put_Position(LONG value) noexcept {
    position_ = std::clamp(value, std::min(min_, max_), std::max(min_, max_));
    Draw();
    return S_OK;
}

HRESULT StderrProgressor::get_Position(LONG* value) noexcept {
    if (!value) {
        return E_POINTER;
    }
    *value = position_;
    return S_OK;
}

HRESULT StderrProgressor::put_Message(BSTR message) noexcept {
    try {
        message_ = platform::text::ToUtf8(platform::com::BstrView(message));
        messages_.push_back(message_);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    lastTenth_ = -1;
    Draw();
    return S_OK;
}

HRESULT StderrProgressor::get_Message(BSTR* message) noexcept {
    if (!message) {
        return E_POINTER;
    }
    return platform::com::BstrFromUtf8(message_, message);
}

HRESULT StderrProgressor::Step() noexcept {
    ++stepCount_;
    return put_Position(static_cast<LONG>(std::min<int64_t>(static_cast<int64_t>(position_) + step_, max_)));
}

HRESULT StderrProgressor::Show() noexcept {
    visible_ = true;
    Draw();
    return S_OK;
}

HRESULT StderrProgressor::Hide() noexcept {
    End();
    return S_OK;
}

HRESULT StderrProgressor::get_IsVisible(VARIANT_BOOL* visible) noexcept {
    if (!visible) {
        return E_POINTER;
    }
    *visible = visible_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT StderrProgressor::get_StepCount(LONG* count) noexcept {
    if (!count) {
        return E_POINTER;
    }
    *count = stepCount_;
    return S_OK;
}

HRESULT StderrProgressor::get_MessageCount(LONG* count) noexcept {
    if (!count) {
        return E_POINTER;
    }
    *count = static_cast<LONG>(messages_.size());
    return S_OK;
}

HRESULT StderrProgressor::GetMessageAt(LONG index, BSTR* message) noexcept {
    if (!message) {
        return E_POINTER;
    }
    *message = nullptr;
    if (index < 0 || static_cast<size_t>(index) >= messages_.size()) {
        return E_INVALIDARG;
    }
    return platform::com::BstrFromUtf8(messages_[static_cast<size_t>(index)], message);
}

}  // namespace meridane::tools
