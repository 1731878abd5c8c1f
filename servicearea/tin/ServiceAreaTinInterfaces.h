#pragma once

// The interfaces of the service-area TIN classes: a facility's break ranges, the allocation polygons with
// their enumerator, the in-memory feature class into which a host TIN extracts its contour polygons, and the
// allocation polygon generator with its internal interface of per-edge cost pieces.

#include "host/interfaces/collections.h"
#include "host/interfaces/geometry.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct IEnvelope;
struct IGPMessages;
struct ITin;
struct ITrackCancel;
struct ITraversalResult;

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

// Service-area polygons from a traversal result: per facility (overlapping or exclusive) or merged.
struct IAllocationPolygonGenerator : IUnknown {
    MERIDANE_INTERFACE(IAllocationPolygonGenerator, "{79B91E6D-4475-4894-B536-45341C31BFFF}");
    // attrFieldName and cumulFieldName: the edge rows' impedance of the row and cumulative impedance;
    // partitionFieldName: their integer facility field (may be empty when merging); trimMeters 0 trims
    // nothing; facilityNames and facilityIds run parallel; rangeSets holds PartitionAccumulationRanges;
    // excludedSources (may be null) lists network sources that take no part; tracker may be null.
    // *polygons receives the enumerator as soon as it is made, also when a later step fails.
    virtual HRESULT GeneratePolygons(ITraversalResult* traversalResult,
                                     BSTR attrFieldName,
                                     BSTR cumulFieldName,
                                     VARIANT_BOOL overlapPolygons,
                                     VARIANT_BOOL mergeSimilarRanges,
                                     BSTR partitionFieldName,
                                     double trimMeters,
                                     IStringArray* facilityNames,
                                     ILongArray* facilityIds,
                                     IObjectArray* rangeSets,
                                     VARIANT_BOOL splitPolygonsAtBreaks,
                                     VARIANT_BOOL detailedPolygons,
                                     ILongArray* excludedSources,
                                     ITrackCancel* tracker,
                                     IGPMessages* messages,
                                     BSTR outputClassName,
                                     BSTR facilityClassName,
                                     double outputGeneralization,
                                     VARIANT_BOOL* partialSolution,
                                     IEnumAllocationPolygon** polygons) noexcept = 0;  // slot 3
};

// The internal interface: the TIN of the last generation and the division of every traversed edge among
// the facilities that reach it, for writers of lines that must not overlap.
struct IAllocationPolygonGeneratorImpl : IUnknown {
    MERIDANE_INTERFACE(IAllocationPolygonGeneratorImpl, "{8893842D-4F3B-4AB0-BDC7-25477609AACE}");
    // Null when no TIN was built.
    virtual HRESULT GetTin(ITin** tin) noexcept = 0;  // slot 3
    // Caches the traversed edges of the result, each stretch given to the facility that reaches it first;
    // E_FAIL with "No edges were traversed." (also as a warning) when the edge class has no row. The fifth
    // argument is not used.
    virtual HRESULT PrepareEdgePieces(ITraversalResult* traversalResult,
                                      BSTR attrFieldName,
                                      BSTR cumulFieldName,
                                      BSTR partitionFieldName,
                                      VARIANT_BOOL unused,
                                      VARIANT_BOOL* partialSolution,
                                      IGPMessages* messages,
                                      IEnvelope** extent) noexcept = 0;  // slot 4
    // The first piece of a traversal edge row; missing is VARIANT_TRUE, and the four values untouched, when
    // the row has none.
    virtual HRESULT GetFirstEdgePiece(uint32_t edgeOid,
                                      VARIANT_BOOL* missing,
                                      double* fromPosition,
                                      double* toPosition,
                                      double* fromCost,
                                      double* toCost) noexcept = 0;                 // slot 5
    virtual HRESULT GetEdgePieceCount(uint32_t edgeOid, LONG* count) noexcept = 0;  // slot 6
    // E_INVALIDARG, with the four values 0.0, for an index outside the row's pieces.
    virtual HRESULT GetEdgePiece(uint32_t edgeOid,
                                 LONG index,
                                 double* fromPosition,
                                 double* toPosition,
                                 double* fromCost,
                                 double* toCost) noexcept = 0;  // slot 7
};
