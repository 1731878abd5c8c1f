#pragma once

// How host objects report failures: every failure sets the thread's error information, with the source
// "MeridaneHost", the IID of the failing interface and a short English text, and returns its HRESULT. No
// exception leaves a host method: work that can throw runs under Guarded.

#include <string_view>
#include <utility>

#include "platform/com/boundary.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"

namespace host {

inline constexpr std::u16string_view kErrorSource = u"MeridaneHost";

// Sets the thread's error information and returns hr. When the error object cannot be made the thread keeps
// no error information, and hr is still returned.
HRESULT RaiseError(HRESULT hr, REFIID iid, std::u16string_view description) noexcept;

// E_OUTOFMEMORY with "Out of memory.".
HRESULT RaiseOutOfMemory(REFIID iid) noexcept;

// Raises what escaped a guarded host method: "Out of memory." or "Unexpected failure.".
HRESULT RaiseEscaped(REFIID iid, const platform::com::Escaped& escaped) noexcept;

// Runs body (returning an HRESULT); std::bad_alloc becomes E_OUTOFMEMORY and any other exception E_FAIL,
// each raised with iid.
template <typename Body>
HRESULT Guarded(REFIID iid, Body&& body) noexcept {
    return platform::com::CallAtBoundary(
        std::forward<Body>(body), E_FAIL,
        [&iid](const platform::com::Escaped& escaped) noexcept { return RaiseEscaped(iid, escaped); });
}

}  // namespace host
