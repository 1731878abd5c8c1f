#pragma once

// Raising COM errors. Every COM method of the library reports a failure as an HRESULT together with the
// thread's COM error information, and every raiser returns the HRESULT the caller returns in turn:
//
//     return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
//
// The solver family goes through the foundation library's error object and gives every error the source
// "Zant Meridane Solvers"; the framework family builds the error information itself with the raising object's
// own source and help file. Message texts come from the library's string table in the resource module.
// Error information is per thread; nothing here takes a lock.

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/com/boundary.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"

#include "com/Unknown.h"
#include "resources/messages.h"

struct IGPMessages;

namespace meridane {

inline constexpr const OLECHAR* kSolverErrorSource = u"Zant Meridane Solvers";

// Messages added from error information carry this type.
inline constexpr LONG kMessageTypeWarning = 50;

// The text of a string-table message from the resource module; empty for an id without text. Texts stay
// valid until the process ends.
std::u16string_view LoadMessageText(uint32_t id) noexcept;

// Clears the thread's error information. Callers do not use the result.
HRESULT ClearSolverError() noexcept;

// Raise hr with the text of message id (an id without text gives an empty description), or with a ready
// text, against the interface iid (null: none). They return what the error object answers, which is hr.
HRESULT RaiseSolverErrorById(HRESULT hr, uint16_t id, const IID* iid) noexcept;
HRESULT RaiseSolverError(HRESULT hr, std::u16string_view description, const IID* iid) noexcept;

// Raises hr with the error source and help file of the raising object, the given text or, when it is null,
// the text of message id. A message without text raises nothing (the thread keeps the error information it
// had). Returns hr whatever happens inside.
HRESULT RaiseError(
    const UnknownErrorBase& raiser, HRESULT hr, uint16_t id, const OLECHAR* text, const IID* iid) noexcept;
HRESULT RaiseErrorById(const UnknownErrorBase& raiser, HRESULT hr, uint16_t id, const IID* iid) noexcept;

// Sets the thread's current error information again, so that the inner failure's text survives under the
// caller's own HRESULT; without error information nothing is raised. Returns hr.
HRESULT ReraiseErrorInfo(HRESULT hr) noexcept;

// Raises an internal inconsistency as "<text> (<source>, line <line>)"; a null text reads "Error
// encountered".
HRESULT RaiseInternalError(
    HRESULT hr, const char* text, std::u16string_view source, int32_t line, const IID* iid) noexcept;

// Adds the description of the thread's current error information to a message list as a warning with error
// code 0 (the given HRESULT does not enter the message); S_FALSE when there is no error information. Raises
// nothing.
HRESULT AddErrorInfoAsMessage(HRESULT hr, IGPMessages* messages) noexcept;

// The boundary between code that may throw (containers, the allocator, the route-index code) and a COM
// method: runs body, which returns an HRESULT, and turns an escaping std::bad_alloc into E_OUTOFMEMORY with
// message 1042 and any other exception into failure (E_FAIL unless the method documents another) with the
// exception's text, or message 1054 when it has none. Each is raised against iid and returned.
template <typename Body>
HRESULT GuardComCall(const IID* iid, Body&& body, HRESULT failure = E_FAIL) noexcept;

namespace detail {

// Raises what escaped a guarded call against iid.
HRESULT RaiseEscaped(const IID* iid, const platform::com::Escaped& escaped) noexcept;

}  // namespace detail

template <typename Body>
HRESULT GuardComCall(const IID* iid, Body&& body, HRESULT failure) noexcept {
    return platform::com::CallAtBoundary(
        std::forward<Body>(body), failure,
        [iid](const platform::com::Escaped& escaped) noexcept { return detail::RaiseEscaped(iid, escaped); });
}

}  // namespace meridane
