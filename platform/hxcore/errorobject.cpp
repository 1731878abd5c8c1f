#include "platform/hxcore/errorobject.h"

#include <atomic>

#include "platform/com/errorinfo.h"
#include "platform/com/staticfactory.h"
#include "platform/os/memory.h"

namespace {

class HxErrorObject final : public IHxErrorObject {
public:
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == IHxErrorObject::kIid) {
            *object = static_cast<IHxErrorObject*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() noexcept override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() noexcept override {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            platform::mem::Delete(this);
        }
        return left;
    }

    HRESULT Reserved1() noexcept override { return E_NOTIMPL; }

    HRESULT Reserved2() noexcept override { return E_NOTIMPL; }

    HRESULT Raise(HRESULT hr, LONG, BSTR source, const IID* iid, BSTR description) noexcept override {
        ComPtr<ICreateErrorInfo> create;
        ComPtr<IErrorInfo> info;
        static OLECHAR noHelpFile[] = u"";
        if (FAILED(CreateErrorInfo(create.GetAddressOf())) ||
            FAILED(create->SetGUID(iid ? *iid : GUID_NULL)) || FAILED(create->SetSource(source)) ||
            FAILED(create->SetDescription(description)) || FAILED(create->SetHelpFile(noHelpFile)) ||
            FAILED(create->SetHelpContext(0)) || FAILED(create.As(&info))) {
            // An error that could not be built whole must not leave an older one looking like it.
            SetErrorInfo(0, nullptr);
            return hr;
        }
        SetErrorInfo(0, info.Get());
        return hr;
    }

    HRESULT Clear() noexcept override { return SetErrorInfo(0, nullptr); }

private:
    std::atomic<ULONG> refs_{1};
};

HRESULT CreateErrorObject(IUnknown* outer, REFIID iid, void** object) noexcept {
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    HxErrorObject* created = platform::mem::New<HxErrorObject>();
    if (!created) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = created->QueryInterface(iid, object);
    created->Release();
    return hr;
}

platform::com::detail::StaticClassFactory factory{&CreateErrorObject};

[[maybe_unused]] const bool registered =
    (platform::com::detail::RegisterPlatformClass(CLSID_HxErrorObject, factory), true);

}  // namespace
