#include "platform/com/errorinfo.h"

#include <utility>

#include "platform/com/bstr.h"
#include "platform/com/comobject.h"
#include "platform/com/unknown.h"

namespace {

// The error object of CreateErrorInfo. Its texts are BSTRs: null until set, so an unset field and an empty
// one stay apart as their getters report them. Error objects may be handed between threads, which the atomic
// count of ComObject allows.
class ErrorInfo final : public platform::com::ComObject<ErrorInfo, ICreateErrorInfo, IErrorInfo> {
public:
    ErrorInfo() noexcept = default;

    ~ErrorInfo() {
        SysFreeString(source_);
        SysFreeString(description_);
        SysFreeString(helpFile_);
    }

    // ICreateErrorInfo
    HRESULT SetGUID(REFGUID guid) noexcept override {
        guid_ = guid;
        return S_OK;
    }

    HRESULT SetSource(LPOLESTR source) noexcept override { return Store(source_, source); }

    HRESULT SetDescription(LPOLESTR description) noexcept override {
        return Store(description_, description);
    }

    HRESULT SetHelpFile(LPOLESTR helpFile) noexcept override { return Store(helpFile_, helpFile); }

    HRESULT SetHelpContext(DWORD helpContext) noexcept override {
        helpContext_ = helpContext;
        return S_OK;
    }

    // IErrorInfo
    HRESULT GetGUID(GUID* guid) noexcept override {
        if (!guid) {
            return E_INVALIDARG;
        }
        *guid = guid_;
        return S_OK;
    }

    HRESULT GetSource(BSTR* source) noexcept override { return Copy(source_, source); }

    HRESULT GetDescription(BSTR* description) noexcept override { return Copy(description_, description); }

    HRESULT GetHelpFile(BSTR* helpFile) noexcept override { return Copy(helpFile_, helpFile); }

    HRESULT GetHelpContext(DWORD* helpContext) noexcept override {
        if (!helpContext) {
            return E_INVALIDARG;
        }
        *helpContext = helpContext_;
        return S_OK;
    }

private:
    static HRESULT Store(BSTR& field, const OLECHAR* text) noexcept {
        if (!text) {
            SysFreeString(field);
            field = nullptr;
            return S_OK;
        }
        BSTR copy = SysAllocString(text);
        if (!copy) {
            return E_OUTOFMEMORY;
        }
        SysFreeString(field);
        field = copy;
        return S_OK;
    }

    static HRESULT Copy(BSTR field, BSTR* out) noexcept {
        if (!out) {
            return E_INVALIDARG;
        }
        *out = nullptr;
        if (!field) {
            return S_OK;
        }
        *out = SysAllocStringLen(field, SysStringLen(field));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    GUID guid_{};
    BSTR source_ = nullptr;
    BSTR description_ = nullptr;
    BSTR helpFile_ = nullptr;
    DWORD helpContext_ = 0;
};

// The calling thread's error object. Released when the thread ends.
thread_local ComPtr<IErrorInfo> threadError;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info) noexcept {
    if (!info) {
        return E_INVALIDARG;
    }
    *info = ErrorInfo::Make().Detach();
    return *info ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG reserved, IErrorInfo* info) noexcept {
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    // The old object is released after the slot changed, so its destructor sees the new state.
    ComPtr<IErrorInfo> old = std::move(threadError);
    threadError = info;
    return S_OK;
}

HRESULT GetErrorInfo(ULONG reserved, IErrorInfo** info) noexcept {
    if (!info) {
        return E_INVALIDARG;
    }
    *info = nullptr;
    if (reserved != 0) {
        return E_INVALIDARG;
    }
    *info = threadError.Detach();
    return *info ? S_OK : S_FALSE;
}
