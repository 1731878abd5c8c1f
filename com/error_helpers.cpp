/*
 * Sets, renews and consumes the calling thread's COM error information. One path hands a
 * description to the foundation library's error object under a fixed source; the other fills an
 * ICreateErrorInfo with the raising object's own source and help file and publishes it as its last
 * step. Text that needs building is built inside a try block, with a string-table message or the
 * bare HRESULT as the fallback.
 */
#include "com/error_helpers.h"

#include <new>
#include <string>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "platform/com/errorinfo.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/errorobject.h"
#include "platform/hxcore/resources.h"
#include "platform/hxcore/string.h"
#include "platform/text/format.h"
#include "platform/text/utf.h"

#include "com/Module.h"
#include "com/utilities.h"

namespace meridane {

namespace {

constexpr LONG kMessageErrorCode = 0;
constexpr const OLECHAR* kInternalErrorPattern = u"%s (%s, line %ld)";
constexpr const char* kInternalErrorDefaultText = "Error encountered";

// Without an error object the HRESULT still reaches the caller, only with no description set for
// it.
HRESULT RaiseThroughErrorObject(HRESULT hr, std::u16string_view description, const IID* iid) noexcept {
    ComPtr<IHxErrorObject> errorObject;
    if (FAILED(CreateRunningInstance(CLSID_HxErrorObject, &errorObject))) {
        return hr;
    }
    const HxCore::BString source(kSolverErrorSource);
    const HxCore::BString text(description);
    return errorObject->Raise(hr, 0, source.Get(), iid, text.Get());
}

// Raises the narrow text an exception carried, or message 1054 when it carries none.
HRESULT RaiseExceptionText(HRESULT hr, const char* text, const IID* iid) noexcept {
    // Null and empty exception texts are treated alike, so an exception never raises a blank
    // description.
    if (!text || !*text) {
        return RaiseSolverErrorById(hr, kMsgUnexpectedError, iid);
    }
    // The conversion to UTF-16 allocates. The fallback raises a string-table message, whose text
    // is a view and needs no such conversion.
    try {
        return RaiseSolverError(hr, platform::text::FromUtf8(text), iid);
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(hr, kMsgUnexpectedError, iid);
    }
}

}  // namespace

std::u16string_view LoadMessageText(uint32_t id) noexcept {
    return platform::resources::FindText(ResourceModule(), id);
}

HRESULT ClearSolverError() noexcept {
    ComPtr<IHxErrorObject> errorObject;
    const HRESULT hr = CreateRunningInstance(CLSID_HxErrorObject, &errorObject);
    if (FAILED(hr)) {
        return hr;
    }
    return errorObject->Clear();
}

HRESULT RaiseSolverErrorById(HRESULT hr, uint16_t id, const IID* iid) noexcept {
    return RaiseThroughErrorObject(hr, LoadMessageText(id), iid);
}

HRESULT RaiseSolverError(HRESULT hr, std::u16string_view description, const IID* iid) noexcept {
    return RaiseThroughErrorObject(hr, description, iid);
}

// Nothing reaches the thread until SetErrorInfo at the end, so each early return leaves the
// earlier error information in place.
HRESULT RaiseError(
    const UnknownErrorBase& raiser, HRESULT hr, uint16_t id, const OLECHAR* text, const IID* iid) noexcept {
    const OLECHAR* source = raiser.GetErrorSource();
    ComPtr<ICreateErrorInfo> created;
    if (FAILED(CreateErrorInfo(created.GetAddressOf()))) {
        return hr;
    }
    created->SetGUID(iid ? *iid : GUID_NULL);
    created->SetHelpFile(const_cast<OLECHAR*>(raiser.GetHelpFile()));
    created->SetHelpContext(0);
    // Declared outside the branch because text may point into it until SetDescription has run.
    std::u16string loaded;
    if (!text) {
        const std::u16string_view message = LoadMessageText(id);
        // Kept: a message without text raises nothing, so the thread keeps its earlier error information.
        if (message.empty()) {
            return hr;
        }
        // The copy supplies the terminating null that SetDescription relies on and a string view
        // does not promise.
        try {
            loaded.assign(message);
        } catch (const std::bad_alloc&) {
            return hr;
        }
        text = loaded.c_str();
    }
    created->SetDescription(const_cast<OLECHAR*>(text));
    created->SetSource(const_cast<OLECHAR*>(source));
    ComPtr<IErrorInfo> info;
    if (SUCCEEDED(created.As(&info))) {
        SetErrorInfo(0, info.Get());
    }
    return hr;
}

HRESULT RaiseErrorById(const UnknownErrorBase& raiser, HRESULT hr, uint16_t id, const IID* iid) noexcept {
    return RaiseError(raiser, hr, id, nullptr, iid);
}

// GetErrorInfo takes the error object away from the thread, so it has to be set again or the inner
// failure's text would be lost.
HRESULT ReraiseErrorInfo(HRESULT hr) noexcept {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) == S_OK && info) {
        SetErrorInfo(0, info.Get());
    }
    return hr;
}

HRESULT RaiseInternalError(
    HRESULT hr, const char* text, std::u16string_view source, int32_t line, const IID* iid) noexcept {
    try {
        const std::u16string wide = platform::text::FromUtf8(text ? text : kInternalErrorDefaultText);
        return RaiseSolverError(hr, platform::text::Format(kInternalErrorPattern, wide, source, line), iid);
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(hr, kMsgOutOfMemory, iid);
    }
}

// Reading the error information also removes it from the thread, and it is not set again here: a
// caller that still needs it must raise it anew.
HRESULT AddErrorInfoAsMessage(HRESULT, IGPMessages* messages) noexcept {
    if (!messages) {
        return E_POINTER;
    }
    ComPtr<IErrorInfo> info;
    HRESULT hr = GetErrorInfo(0, info.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (hr != S_OK || !info) {
        return S_FALSE;
    }
    HxCore::BString description;
    ComPtr<IErrorRecords> records;
    // Error information that holds a collection of records is reported by the description of
    // record 0; otherwise the object's own description is used.
    if (SUCCEEDED(info.As(&records))) {
        ComPtr<IErrorInfo> first;
        hr = records->GetErrorInfo(0, 0, first.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        if (!first) {
            return E_UNEXPECTED;
        }
        hr = first->GetDescription(&description);
    } else {
        hr = info->GetDescription(&description);
    }
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IGPMessage> message;
    hr = CreateRunningInstance(CLSID_GPMessage, &message);
    if (FAILED(hr)) {
        return hr;
    }
    // Kept: the message carries code 0, not the HRESULT of the failure it reports.
    message->put_Type(kMessageTypeWarning);
    message->put_ErrorCode(kMessageErrorCode);
    message->put_Description(description.Get());
    return messages->Add(message.Get());
}

namespace detail {

// Running out of memory takes a fixed HRESULT and message; other exceptions keep the HRESULT and
// text recorded in escaped.
HRESULT RaiseEscaped(const IID* iid, const platform::com::Escaped& escaped) noexcept {
    if (escaped.outOfMemory) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, iid);
    }
    return RaiseExceptionText(escaped.hr, escaped.text, iid);
}

}  // namespace detail

}  // namespace meridane
