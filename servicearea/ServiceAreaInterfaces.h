#pragma once

// The service area solver's own interfaces and enumerations. Slots 0 to 2 are IUnknown.

#include <cstdint>

#include "host/interfaces/collections.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "solver/interfaces/enumerations.h"

// The polygons a service-area solve writes.
enum zantTQOutputPolygon : int32_t {
    zantTQOutputPolygonNone = 0,
    zantTQOutputPolygonSimplified = 1,
    zantTQOutputPolygonDetailed = 2,
};

// The service-area settings. Up to slot 20 a getter comes before its setter, from slot 21 the setter first.
struct ITQServiceAreaSolver : IUnknown {
    MERIDANE_INTERFACE(ITQServiceAreaSolver, "{2DB9EDD4-7D74-4E80-8508-D9E6E8661F2E}");
    virtual HRESULT get_TravelDirection(LONG* direction) noexcept = 0;                        // slot 3
    virtual HRESULT put_TravelDirection(LONG direction) noexcept = 0;                         // slot 4
    virtual HRESULT get_DefaultBreaks(IDoubleArray** breaks) noexcept = 0;                    // slot 5
    virtual HRESULT put_DefaultBreaks(IDoubleArray* breaks) noexcept = 0;                     // slot 6
    virtual HRESULT get_SplitPolygonsAtBreaks(VARIANT_BOOL* split) noexcept = 0;              // slot 7
    virtual HRESULT put_SplitPolygonsAtBreaks(VARIANT_BOOL split) noexcept = 0;               // slot 8
    virtual HRESULT get_OverlapLines(VARIANT_BOOL* overlap) noexcept = 0;                     // slot 9
    virtual HRESULT put_OverlapLines(VARIANT_BOOL overlap) noexcept = 0;                      // slot 10
    virtual HRESULT get_ExcludeSourcesFromPolygons(IStringArray** names) noexcept = 0;        // slot 11
    virtual HRESULT put_ExcludeSourcesFromPolygons(IStringArray* names) noexcept = 0;         // slot 12
    virtual HRESULT get_MergeSimilarPolygonRanges(VARIANT_BOOL* merge) noexcept = 0;          // slot 13
    virtual HRESULT put_MergeSimilarPolygonRanges(VARIANT_BOOL merge) noexcept = 0;           // slot 14
    virtual HRESULT get_SplitLinesAtBreaks(VARIANT_BOOL* split) noexcept = 0;                 // slot 15
    virtual HRESULT put_SplitLinesAtBreaks(VARIANT_BOOL split) noexcept = 0;                  // slot 16
    virtual HRESULT get_OutputPolygons(LONG* polygons) noexcept = 0;                          // slot 17
    virtual HRESULT put_OutputPolygons(LONG polygons) noexcept = 0;                           // slot 18
    virtual HRESULT get_OutputLines(LONG* lines) noexcept = 0;                                // slot 19
    virtual HRESULT put_OutputLines(LONG lines) noexcept = 0;                                 // slot 20
    virtual HRESULT put_OverlapPolygons(VARIANT_BOOL overlap) noexcept = 0;                   // slot 21
    virtual HRESULT get_OverlapPolygons(VARIANT_BOOL* overlap) noexcept = 0;                  // slot 22
    virtual HRESULT put_IncludeSourceInformationOnLines(VARIANT_BOOL include) noexcept = 0;   // slot 23
    virtual HRESULT get_IncludeSourceInformationOnLines(VARIANT_BOOL* include) noexcept = 0;  // slot 24
    virtual HRESULT put_TrimOuterPolygon(VARIANT_BOOL trim) noexcept = 0;                     // slot 25
    virtual HRESULT get_TrimOuterPolygon(VARIANT_BOOL* trim) noexcept = 0;                    // slot 26
    virtual HRESULT put_TrimPolygonDistance(double distance) noexcept = 0;                    // slot 27
    virtual HRESULT get_TrimPolygonDistance(double* distance) noexcept = 0;                   // slot 28
    virtual HRESULT put_TrimPolygonDistanceUnits(LONG units) noexcept = 0;                    // slot 29
    virtual HRESULT get_TrimPolygonDistanceUnits(LONG* units) noexcept = 0;                   // slot 30
};

// Adds whether the solve keeps its traversal result; one table answers both.
struct ITQServiceAreaSolver2 : ITQServiceAreaSolver {
    MERIDANE_INTERFACE(ITQServiceAreaSolver2, "{FD6D6351-F512-4CD9-9445-A6B0ED79FE45}");
    virtual HRESULT put_CreateTraversalResult(VARIANT_BOOL create) noexcept = 0;   // slot 31
    virtual HRESULT get_CreateTraversalResult(VARIANT_BOOL* create) noexcept = 0;  // slot 32
};

// What the library asks of the solver itself.
struct ITQServiceAreaSolverImpl : IUnknown {
    MERIDANE_INTERFACE(ITQServiceAreaSolverImpl, "{510EB36F-C465-45CA-8BEF-51C9D8B50270}");
    // VARIANT_TRUE while the solver holds a network dataset.
    virtual HRESULT HasNetworkDataset(VARIANT_BOOL* has) noexcept = 0;  // slot 3
};

inline constexpr const IID& IID_ITQServiceAreaSolver = ITQServiceAreaSolver::kIid;
inline constexpr const IID& IID_ITQServiceAreaSolver2 = ITQServiceAreaSolver2::kIid;
inline constexpr const IID& IID_ITQServiceAreaSolverImpl = ITQServiceAreaSolverImpl::kIid;
