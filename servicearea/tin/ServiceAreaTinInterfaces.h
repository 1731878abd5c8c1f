#pragma once

// The interfaces of the service-area TIN classes: a facility's break ranges, the allocation polygons with
// their enumerator, and the in-memory feature class into which a host TIN extracts its contour polygons.

#include "host/interfaces/collections.h"
#include "host/interfaces/geometry.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

// The break values of one facility (Index its ObjectID) or of all facilities (Index 0xFFFFFFFF).
struct IPartitionAccumulationRanges : IUnknown {
    MERIDANE_INTERFACE(IPartitionAccumulationRanges, "{2EED8274-9E5C-4506-B24C-2B0C941D5766}");
    virtual HRESULT SetIndex(uint32_t index) noexcept = 0;   // slot 3
    virtual HRESULT GetIndex(uint32_t* index) noexcept = 0;  // slot 4
    // Distinct values in ascending order; null is allowed.
    virtual HRESULT SetRanges(IDoubleArray* ranges) noexcept = 0;  // slot 5
    // S_OK with null while no array was set.
    virtual HRESULT GetRanges(IDoubleArray** ranges) noexcept = 0;  // slot 6
};

// One service-area polygon with its break value and its facility (VT_I4, or VT_NULL for every facility).
struct IAllocationPolygon : IUnknown {
    MERIDANE_INTERFACE(IAllocationPolygon, "{E7F7A17B-3511-49DD-8DAA-AD2E65D9C535}");
    virtual HRESULT GetGeometry(IGeometry** geometry) noexcept = 0;  // slot 3
    virtual HRESULT GetBreakValue(double* value) noexcept = 0;       // slot 4
    // A copy of the facility value: the caller clears it.
    virtual HRESULT GetFacility(VARIANT* facility) noexcept = 0;  // slot 5
};

struct IAllocationPolygonImpl : IUnknown {
    MERIDANE_INTERFACE(IAllocationPolygonImpl, "{874E366F-FE7B-4E71-9DF0-0AFF6979CBA4}");
    // The facility value is copied in; E_INVALIDARG for a null geometry.
    virtual HRESULT SetValues(IGeometry* geometry, double breakValue, const VARIANT* facility) noexcept = 0;
};

// A forward-only list of allocation polygons; each Next makes a fresh polygon sharing the stored geometry.
struct IEnumAllocationPolygon : IUnknown {
    MERIDANE_INTERFACE(IEnumAllocationPolygon, "{9A04F7B3-4957-435A-AA20-1E85FD700FF9}");
    virtual HRESULT GetCount(LONG* count) noexcept = 0;  // slot 3
    virtual HRESULT Reset() noexcept = 0;                // slot 4
    // S_FALSE with null at the end.
    virtual HRESULT Next(IAllocationPolygon** polygon) noexcept = 0;  // slot 5
};

struct IEnumAllocationPolygonImpl : IUnknown {
    MERIDANE_INTERFACE(IEnumAllocationPolygonImpl, "{60740AC9-C924-40BF-BDD2-E7DF82D593CA}");
    // Appends an entry (the facility value copied) and restarts the enumeration at the first entry.
    virtual HRESULT Add(IGeometry* geometry, double breakValue, const VARIANT* facility) noexcept = 0;
};

// Reads back the shapes written into the in-memory feature class, the i-th with the i-th value.
struct ITinInMemoryFeatureClass : IUnknown {
    MERIDANE_INTERFACE(ITinInMemoryFeatureClass, "{DBA15F2C-268E-45D9-B157-A6576241B334}");
    // S_FALSE when the shapes or the values are exhausted.
    virtual HRESULT NextShape(IGeometry** shape, double* value) noexcept = 0;  // slot 3
};
