/*
 * Builds host message objects and hands them to a message list. Single messages go through
 * AddSolverMessage: the route-index and diagnostics helpers settle the code, type and text and
 * then call it, while AppendMessages passes a whole list on in one call. CheckMDomainPrecision
 * also edits the geometry it is given, dropping its M values before it reports the reason.
 */
#include "solver/solver_messages.h"

#include <string>

#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "com/utilities.h"
#include "resources/messages.h"

namespace meridane {

HRESULT AddSolverMessage(IGPMessages* messages, uint32_t code, BSTR text, uint32_t type) noexcept {
    if (!messages) {
        return S_OK;
    }
    ComPtr<IGPMessage> message;
    const HRESULT hr = CreateRunningInstance(CLSID_GPMessage, &message);
    if (FAILED(hr)) {
        return hr;
    }
    // The setters store what they are given; only the add can fail in a way the caller must see.
    message->put_Type(static_cast<LONG>(type));
    message->put_ErrorCode(static_cast<LONG>(code));
    message->put_Description(text);
    return messages->Add(message.Get());
}

HRESULT AddMessageTo(BSTR text, IGPMessages* messages) noexcept {
    return AddSolverMessage(messages, kRouteIndexNoteCode, text, kMessageTypeWarning);
}

HRESULT AppendMessages(IGPMessages* messages, IGPMessages* other) noexcept {
    if (!messages || !other) {
        return S_OK;
    }
    // The count is asked for first so that an empty list costs no AddMessages call; a failed count
    // is returned as it is.
    LONG count = 0;
    const HRESULT hr = other->get_Count(&count);
    if (FAILED(hr)) {
        return hr;
    }
    if (count <= 0) {
        return S_OK;
    }
    return messages->AddMessages(other);
}

HRESULT AddDiagnosticsMessage(IGPMessages* messages, uint32_t code, std::string_view json) noexcept {
    // Tested before the conversion, so no text is built when there is no list to take it.
    if (!messages) {
        return S_OK;
    }
    return GuardComCall(&IID_ITQSolver, [&]() -> HRESULT {
        const HxCore::BString text(platform::text::FromUtf8(json));
        if (text.IsNull()) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        return AddSolverMessage(messages, code, text.Get(), host::MessageType::kInformative);
    });
}

HRESULT CheckMDomainPrecision(IGPMessages* messages,
                              double domainMMin,
                              double domainMMax,
                              IGeometry* geometry,
                              std::string_view locationName,
                              std::u16string_view className) noexcept {
    if (!geometry) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    ComPtr<IMRange> range;
    // Any failure to get IMRange counts as a geometry without M values. S_FALSE is a success code,
    // so a caller testing with FAILED carries on.
    if (FAILED(geometry->QueryInterface(IID_PPV_ARGS(range.GetAddressOf())))) {
        return S_FALSE;
    }
    double mMax = 0.0;
    double mMin = 0.0;
    HRESULT hr = range->get_MMax(&mMax);
    if (FAILED(hr)) {
        return hr;
    }
    hr = range->get_MMin(&mMin);
    if (FAILED(hr)) {
        return hr;
    }
    // Written as "not outside" so that measures that are not numbers pass, as they compare false.
    const bool maximumTooLarge = mMax > domainMMax;
    // With a domain of 0 to 100, measures 5 to 90 return here, while 5 to 120 go on to be dropped.
    if (!maximumTooLarge && !(mMin < domainMMin)) {
        return S_OK;
    }
    ComPtr<IMAware> mAware;
    hr = geometry->QueryInterface(IID_PPV_ARGS(mAware.GetAddressOf()));
    if (FAILED(hr)) {
        return hr;
    }
    // The values go before the warning is built, so the geometry is changed even when messages is
    // null and the warning itself is dropped.
    hr = mAware->DropMs();
    if (FAILED(hr)) {
        return hr;
    }
    // For the domain 0 to 100, measures -5 to 120 give the maximum's message and -5 to 90 the
    // minimum's.
    const uint16_t id =
        maximumTooLarge ? kMsgOutputGeometryMaximumMTooLarge : kMsgOutputGeometryMinimumMTooSmall;
    HxCore::String text;
    if (!text.FormatMessage(LoadMessageText(id), locationName, className)) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    const HxCore::BString description(text.View());
    if (description.IsNull()) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return AddSolverMessage(messages, 0, description.Get(), kMessageTypeWarning);
}

}  // namespace meridane
