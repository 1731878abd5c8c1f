/*
 * Builds the thread's COM error object for a failure and hands back the failure code, so that a
 * caller can raise and return in one statement. The out-of-memory and escaped-exception forms both
 * end in RaiseError.
 */
#include "host/core/errors.h"

#include "platform/com/errorinfo.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"

namespace host {

HRESULT RaiseError(HRESULT hr, REFIID iid, std::u16string_view description) noexcept {
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.GetAddressOf()))) {
        // An older error left on the thread would otherwise be taken for the description of this
        // failure.
        SetErrorInfo(0, nullptr);
        return hr;
    }
    HxCore::BString source(kErrorSource);
    HxCore::BString text(description);
    create->SetGUID(iid);
    create->SetSource(source.Get());
    create->SetDescription(text.Get());
    ComPtr<IErrorInfo> info;
    if (FAILED(create.As(&info))) {
        SetErrorInfo(0, nullptr);
        return hr;
    }
    SetErrorInfo(0, info.Get());
    return hr;
}

HRESULT RaiseOutOfMemory(REFIID iid) noexcept {
    return RaiseError(E_OUTOFMEMORY, iid, u"Out of memory.");
}

// Every exception but an allocation failure gets the one text, whatever it said.
HRESULT RaiseEscaped(REFIID iid, const platform::com::Escaped& escaped) noexcept {
    return escaped.outOfMemory ? RaiseOutOfMemory(iid) : RaiseError(escaped.hr, iid, u"Unexpected failure.");
}

}  // namespace host
