#pragma once

// Named host operations, counted and made to fail on demand (host/core/testing.h). Every host COM method
// starts with EnterOperation<"Interface.Method">(): it counts the call and answers the failure planned for
// this call, with the thread's error information set, or S_OK.
//
// Counting is armed only while a test watches (a ScopedHooks guard lives, or a failure is planned): every
// search pays for EnterOperation on each call, and a process-wide counter that all threads increment would
// serialise them. Unarmed, a call costs one relaxed load of a flag that nobody writes. Armed, each operation
// resolves its name once into a process-wide entry that is never freed, and a call costs an atomic increment
// and a load.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

namespace host {

// A string literal as a template argument: the name of an operation.
template <size_t N>
struct OperationName {
    constexpr OperationName(const char (&text)[N]) noexcept {
        for (size_t i = 0; i < N; ++i) {
            chars[i] = text[i];
        }
    }

    constexpr std::string_view View() const noexcept { return std::string_view(chars, N - 1); }

    char chars[N] = {};
};

namespace detail {

// The counter and failure plan of one operation. failAt is the call count at which the planned failure
// happens (0: none planned).
struct OperationEntry {
    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> failAt{0};
    std::atomic<HRESULT> failure{S_OK};
};

// Whether calls are counted (host/core/testing.h arms it). Read relaxed: a test arms it before the calls it
// watches, on the same thread or before starting the threads that make them.
inline std::atomic<bool> operationsArmed{false};

// The entry of a name, made on first use; null only when it cannot be allocated.
OperationEntry* FindOperation(std::string_view name) noexcept;

// Counts a call of the operation; the planned failure (raised with the operation's name) or S_OK.
HRESULT CountCall(OperationEntry* entry, std::string_view name) noexcept;

}  // namespace detail

template <OperationName Name>
HRESULT EnterOperation() noexcept {
    if (!detail::operationsArmed.load(std::memory_order_relaxed)) [[likely]] {
        return S_OK;
    }
    static detail::OperationEntry* const entry = detail::FindOperation(Name.View());
    return detail::CountCall(entry, Name.View());
}

}  // namespace host
