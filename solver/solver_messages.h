#pragma once

// Warnings and notes of a solve, added to the caller's message list as host message objects with a type,
// a code and a text; they never change a solve's HRESULT. Each function takes the solver's current message
// list, which is null until a solve binds one: with a null list a message is dropped and S_OK answered.
// Message objects are created by CLSID for each message; only the list's add result is returned.

#include <cstdint>
#include <string_view>

#include "host/interfaces/messages.h"
#include "platform/com/types.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "resources/messages.h"

struct IGPMessages;
struct IGeometry;

namespace meridane {

// The code of the route-index notes.
inline constexpr uint32_t kRouteIndexNoteCode = 0x45002;

// Adds one message of the type, code and text to messages.
[[nodiscard]] HRESULT AddSolverMessage(IGPMessages* messages,
                                       uint32_t code,
                                       BSTR text,
                                       uint32_t type) noexcept;

// The string-table message id formatted with up to three texts or numbers, raised as the failure hr against
// iid; E_OUTOFMEMORY (1042) when the text cannot be had.
template <typename... Args>
HRESULT RaiseFormattedSolverError(HRESULT hr, const IID* iid, uint16_t id, const Args&... args) noexcept {
    HxCore::String text;
    if (!text.FormatMessage(LoadMessageText(id), args...)) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, iid);
    }
    return RaiseSolverError(hr, text.View(), iid);
}

// The string-table message id formatted likewise, added to messages as a warning with code.
template <typename... Args>
HRESULT AddFormattedSolverWarning(IGPMessages* messages,
                                  uint32_t code,
                                  uint16_t id,
                                  const Args&... args) noexcept {
    HxCore::String text;
    HxCore::BString description;
    if (!text.FormatMessage(LoadMessageText(id), args...) || FAILED(description.Assign(text.View()))) {
        return E_OUTOFMEMORY;
    }
    return AddSolverMessage(messages, code, description, static_cast<uint32_t>(host::MessageType::kWarning));
}

// Adds a route-index note (warning type, code kRouteIndexNoteCode) to messages.
[[nodiscard]] HRESULT AddMessageTo(BSTR text, IGPMessages* messages) noexcept;

// Adds every message of other to messages in one call; nothing is called when other is null or empty.
[[nodiscard]] HRESULT AppendMessages(IGPMessages* messages, IGPMessages* other) noexcept;

// Adds the JSON text of a diagnostics list or record as an informative message with code (30210 or 30211).
[[nodiscard]] HRESULT AddDiagnosticsMessage(IGPMessages* messages,
                                            uint32_t code,
                                            std::string_view json) noexcept;

// Checks that the M values of an output geometry fit the M domain [domainMMin, domainMMax]. S_OK when they
// do, S_FALSE for a geometry without M values; otherwise the geometry's M values are dropped and a warning
// naming the location and its class is added (the maximum's message when both ends are outside), whose add
// result is returned. A null geometry raises E_INVALIDARG.
[[nodiscard]] HRESULT CheckMDomainPrecision(IGPMessages* messages,
                                            double domainMMin,
                                            double domainMMax,
                                            IGeometry* geometry,
                                            std::string_view locationName,
                                            std::u16string_view className) noexcept;

}  // namespace meridane
