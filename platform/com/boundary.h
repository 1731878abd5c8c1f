#pragma once

// The one boundary between code that may throw (standard containers, the allocator, third-party parsers)
// and a function that answers with an HRESULT. CallAtBoundary runs a body under try; whatever escapes it is
// described once (std::bad_alloc, a std::exception or a thrown C string with their text, anything else) and
// handed to the raiser the call site supplies, which sets that layer's error information and returns the
// HRESULT:
//
//     return platform::com::CallAtBoundary([&] { return Parse(text); }, E_FAIL,
//                                          [&](const platform::com::Escaped& escaped) noexcept {
//                                              return RaiseOwnError(escaped);
//                                          });
//
// Each layer wraps it once with its own raiser (the JSON and XML readers answer the HRESULT alone, the host
// and the library raise their own error information), so no second catch-all is written elsewhere.

#include <type_traits>
#include <utility>

#include "platform/com/hresult.h"

namespace platform::com {

// What escaped a guarded body.
struct Escaped {
    // E_OUTOFMEMORY for std::bad_alloc, otherwise the failure the call site gave.
    HRESULT hr;
    // Set for std::bad_alloc, whatever failure the call site gave.
    bool outOfMemory;
    // The text of a std::exception (what()) or of a thrown C string; null for std::bad_alloc and for anything
    // else. Valid only while the raiser runs, which is inside the catch handler.
    const char* text;
};

// Describes the exception in flight; called only from a catch handler.
Escaped DescribeCurrentException(HRESULT failure) noexcept;

// The raiser of code that reports a failure by its HRESULT alone, without error information.
inline HRESULT ReturnHresult(const Escaped& escaped) noexcept {
    return escaped.hr;
}

// Runs body, which returns an HRESULT; an escaping exception becomes raise(its description), whose
// HRESULT is returned. failure is the HRESULT of every exception but std::bad_alloc.
template <typename Body, typename Raiser>
HRESULT CallAtBoundary(Body&& body, HRESULT failure, Raiser&& raise) noexcept {
    static_assert(std::is_nothrow_invocable_r_v<HRESULT, Raiser&, const Escaped&>,
                  "a boundary's raiser runs inside the catch handler and must be noexcept");
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return raise(DescribeCurrentException(failure));
    }
}

// E_OUTOFMEMORY for std::bad_alloc, E_FAIL for any other exception, without error information.
template <typename Body>
HRESULT CallAtBoundary(Body&& body) noexcept {
    return CallAtBoundary(std::forward<Body>(body), E_FAIL, ReturnHresult);
}

}  // namespace platform::com
