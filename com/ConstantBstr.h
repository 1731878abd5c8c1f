#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com/types.h"

namespace meridane {

// A BSTR with static storage: the byte-length prefix and the units of a string literal, laid out as
// SysAllocString lays out a BSTR, so that keys and type names go to BSTR in-parameters without an
// allocation that could fail. It is never freed and never handed out as an out-parameter.
template <size_t N>
class ConstantBstr {
public:
    constexpr ConstantBstr(const char16_t (&text)[N]) noexcept : byteLength_((N - 1) * sizeof(char16_t)) {
        for (size_t i = 0; i < N; ++i) {
            text_[i] = text[i];
        }
    }

    // Callees read an in-parameter BSTR and never write through it.
    operator BSTR() const noexcept { return const_cast<OLECHAR*>(text_); }

    constexpr std::u16string_view View() const noexcept { return {text_, N - 1}; }

private:
    uint32_t byteLength_;
    char16_t text_[N];
};

}  // namespace meridane
