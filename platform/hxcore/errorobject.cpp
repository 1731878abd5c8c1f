/*
 * Implements a COM object that publishes error information for the calling thread, and registers
 * its class during static initialization. Raise fills a new error-info object and hands it to
 * SetErrorInfo, while Clear removes the current one. Raise gives the caller's own HRESULT back on
 * both of its paths, so it can stand directly in a return statement.
 */
#include "platform/hxcore/errorobject.h"

#include "platform/com/comobject.h"
#include "platform/com/errorinfo.h"
#include "platform/com/staticfactory.h"
#include "platform/com/unknown.h"

namespace {

class HxErrorObject final : public platform::com::ComObject<HxErrorObject, IHxErrorObject> {
public:
    // IHxErrorObject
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
};

platform::com::detail::StaticClassFactory factory{&platform::com::detail::CreateUnaggregated<HxErrorObject>};

// The comma expression runs the registration as a side effect of initializing this constant;
// factory is defined above so that it is initialized first.
[[maybe_unused]] const bool registered =
    (platform::com::detail::RegisterPlatformClass(CLSID_HxErrorObject, factory), true);

}  // namespace
