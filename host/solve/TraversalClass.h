#pragma once

// A traversal class: the name, element type, element-class flag and spatial reference a writer gives it,
// and the class id the traversal result it is added to gives it (-1 before). The result reaches the id
// through IHostTraversalClass, which only host traversal classes answer.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/result.h"

// Internal to the host: how a traversal result gives a class its id.
struct IHostTraversalClass : IUnknown {
    MERIDANE_INTERFACE(IHostTraversalClass, "{6E0C27B4-92D1-4F5A-8B3E-41A7C0D95E12}");
    virtual void SetClassID(LONG classId) noexcept = 0;
};

namespace host {

class TraversalClass final : public HostObject<TraversalClass, ITraversalClass, IHostTraversalClass> {
public:
    static constexpr LONG kNoClassId = -1;

    TraversalClass() noexcept = default;
    ~TraversalClass() = default;

    // ITraversalClass
    HRESULT put_Name(BSTR name) noexcept override;
    HRESULT get_Name(BSTR* name) noexcept override;
    HRESULT put_ElementType(LONG type) noexcept override;
    HRESULT get_ElementType(LONG* type) noexcept override;
    HRESULT put_IsElementClass(VARIANT_BOOL isElementClass) noexcept override;
    HRESULT get_IsElementClass(VARIANT_BOOL* isElementClass) noexcept override;
    HRESULT putref_SpatialReference(ISpatialReference* reference) noexcept override;
    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override;
    HRESULT get_ClassID(LONG* classId) noexcept override;

    // IHostTraversalClass
    void SetClassID(LONG classId) noexcept override { classId_ = classId; }

private:
    String name_;
    // A new class is a junction class until told otherwise.
    LONG elementType_ = 1;
    bool isElementClass_ = false;
    ComPtr<ISpatialReference> reference_;
    LONG classId_ = kNoClassId;
};

}  // namespace host
