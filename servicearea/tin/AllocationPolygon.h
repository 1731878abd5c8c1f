#pragma once

// AllocationPolygon: one service-area polygon of the allocation polygon generator, with its break value (its
// ToBreak) and its facility (VT_I4, or VT_NULL for a polygon of every facility). The facility value is
// copied in and out, so a text or object value stays valid whatever the caller does with its own.
// EnumAllocationPolygon: the generator's forward-only list of such polygons; every Next makes a fresh
// polygon that shares the stored geometry. Neither raises error information of its own source. One
// caller at a time.

#include <cstdint>

#include "host/interfaces/geometry.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

#include "com/Unknown.h"
#include "containers/HeapArray.h"
#include "servicearea/tin/ServiceAreaTinInterfaces.h"

namespace meridane {

class AllocationPolygon final : public Unknown,
                                public DelegatingInterface<AllocationPolygon, IAllocationPolygon>,
                                public DelegatingInterface<AllocationPolygon, IAllocationPolygonImpl> {
public:
    explicit AllocationPolygon(IUnknown* outer) noexcept;
    ~AllocationPolygon() override;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"AllocationPolygon"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // UnknownErrorBase: no error source, so no ISupportErrorInfo.
    const OLECHAR* GetErrorSource() const noexcept override { return nullptr; }

    // IAllocationPolygon
    HRESULT GetGeometry(IGeometry** geometry) noexcept override;
    HRESULT GetBreakValue(double* value) noexcept override;
    HRESULT GetFacility(VARIANT* facility) noexcept override;

    // IAllocationPolygonImpl: E_INVALIDARG for a null geometry, E_OUTOFMEMORY when the facility value
    // cannot be copied; the polygon is unchanged then.
    HRESULT SetValues(IGeometry* geometry, double breakValue, const VARIANT* facility) noexcept override;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    IGeometry* geometry_ = nullptr;  // owned reference
    double breakValue_ = 0.0;
    VARIANT facility_;
};

class EnumAllocationPolygon final
    : public Unknown,
      public DelegatingInterface<EnumAllocationPolygon, IEnumAllocationPolygon>,
      public DelegatingInterface<EnumAllocationPolygon, IEnumAllocationPolygonImpl> {
public:
    // Throws std::bad_alloc when the lists' first blocks cannot be allocated.
    explicit EnumAllocationPolygon(IUnknown* outer);
    ~EnumAllocationPolygon() override;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"EnumAllocationPolygon"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // UnknownErrorBase: no error source, so no ISupportErrorInfo.
    const OLECHAR* GetErrorSource() const noexcept override { return nullptr; }

    // IEnumAllocationPolygon
    HRESULT GetCount(LONG* count) noexcept override;
    // Back to the first entry, unless nothing was ever added.
    HRESULT Reset() noexcept override;
    // E_OUTOFMEMORY, with null and the cursor unchanged, when the polygon cannot be made.
    HRESULT Next(IAllocationPolygon** polygon) noexcept override;

    // IEnumAllocationPolygonImpl: a null geometry raises E_INVALIDARG (1052); E_OUTOFMEMORY leaves the
    // lists unchanged.
    HRESULT Add(IGeometry* geometry, double breakValue, const VARIANT* facility) noexcept override;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    // Three parallel lists; the geometries are owned references, the facility values owned copies.
    HeapArray<IGeometry*> geometries_;
    HeapArray<double> values_;
    HeapArray<VARIANT> facilities_;
    int32_t cursor_ = -1;  // the next entry Next hands out; -1 while nothing was ever added
};

}  // namespace meridane
