#pragma once

// The foundation library's error object: a creatable class that raises and clears the calling thread's COM
// error information. Registered in the class registry when the platform library loads.

#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

inline constexpr CLSID CLSID_HxErrorObject =
    platform::com::MakeGuid("{0ED77D98-5916-402E-8CB6-7F769730189B}");

struct IHxErrorObject : IUnknown {
    MERIDANE_INTERFACE(IHxErrorObject, "{3ED39261-7BCF-452C-910E-D529334F28FF}");
    // Not used by the library; E_NOTIMPL.
    virtual HRESULT Reserved1() noexcept = 0;  // slot 3
    virtual HRESULT Reserved2() noexcept = 0;  // slot 4
    // slot 5: sets the thread's error information (source, description, the GUID *iid or GUID_NULL for null,
    // an empty help file, help context 0) and returns hr, whatever happens inside. reserved is 0.
    virtual HRESULT Raise(
        HRESULT hr, LONG reserved, BSTR source, const IID* iid, BSTR description) noexcept = 0;
    // slot 6: clears the thread's error information (SetErrorInfo(0, null)).
    virtual HRESULT Clear() noexcept = 0;
};

inline constexpr const IID& IID_IHxErrorObject = IHxErrorObject::kIid;
