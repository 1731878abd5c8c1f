#pragma once

// The interfaces of the origin-destination cost matrix result. The OD solver fills the result, the search
// engine writes its rows, and the route, closest-facility, vehicle-routing and location-allocation solvers
// read and edit it. Declared here, below the search engine and the solvers, so that all of them can reach it.

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/network.h"
#include "host/interfaces/solver_contract.h"
#include "host/interfaces/traversal.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

// The public, read-only view of a cost matrix. Null out-pointers give E_POINTER, indexes out of range
// E_INVALIDARG.
struct ITQODCostMatrix : IUnknown {
    MERIDANE_INTERFACE(ITQODCostMatrix, "{6B0C4F3E-2D1A-4B67-9E0C-7A51C3D2E841}");
    virtual HRESULT get_NetworkDataset(INetworkDataset** dataset) noexcept = 0;      // slot 3
    virtual HRESULT get_AttributeNames(IStringArray** names) noexcept = 0;           // slot 4
    virtual HRESULT get_OriginCount(LONG* count) noexcept = 0;                       // slot 5
    virtual HRESULT get_DestinationCount(LONG* count) noexcept = 0;                  // slot 6
    virtual HRESULT get_OriginsEqualDestinations(VARIANT_BOOL* equal) noexcept = 0;  // slot 7
    // Always VARIANT_FALSE.
    virtual HRESULT get_IsDense(VARIANT_BOOL* dense) noexcept = 0;  // slot 8
    // -1 with S_FALSE when no origin is equal; E_FAIL while the no-lookup flag is set.
    virtual HRESULT GetOriginIndex(INetworkLocation* location,
                                   LONG curbApproach,
                                   LONG* index) noexcept = 0;  // slot 9
    virtual HRESULT GetDestinationIndex(INetworkLocation* location,
                                        LONG curbApproach,
                                        LONG* index) noexcept = 0;                                 // slot 10
    virtual HRESULT GetDefaultCost(LONG attribute, double* cost) noexcept = 0;                     // slot 11
    virtual HRESULT GetReachableCount(LONG origin, LONG* count) noexcept = 0;                      // slot 12
    virtual HRESULT GetRankedDestinationList(LONG origin, ILongArray* destinations) noexcept = 0;  // slot 13
    virtual HRESULT HasCost(LONG origin, LONG destination, VARIANT_BOOL* has) noexcept = 0;        // slot 14
    // Always VARIANT_TRUE.
    virtual HRESULT get_IsSparse(VARIANT_BOOL* sparse) noexcept = 0;  // slot 15
    virtual HRESULT get_ImpedanceIndex(LONG* index) noexcept = 0;     // slot 16
    // rank counts from 1.
    virtual HRESULT GetRankedDestination(LONG origin, LONG rank, LONG* destination) noexcept = 0;  // slot 17
    virtual HRESULT GetRankedDestinations(LONG origin, ILongArray* destinations) noexcept = 0;     // slot 18
    virtual HRESULT GetCost(LONG origin,
                            LONG destination,
                            LONG attribute,
                            double* cost) noexcept = 0;                                         // slot 19
    virtual HRESULT GetCosts(LONG origin, LONG destination, IDoubleArray* costs) noexcept = 0;  // slot 20
};

// Whether Save writes the locations and costs.
struct ITQODCostMatrixResult : IUnknown {
    MERIDANE_INTERFACE(ITQODCostMatrixResult, "{0E5B7A62-93C4-4F1D-8B2A-5C6D7E8F9013}");
    virtual HRESULT get_SaveMatrix(VARIANT_BOOL* save) noexcept = 0;  // slot 3
    virtual HRESULT put_SaveMatrix(VARIANT_BOOL save) noexcept = 0;   // slot 4
};

// The internal editing interface. Every operation answers E_INVALIDARG for null pointers and indexes out of
// range.
struct ITQODCostMatrixResultImpl : IUnknown {
    MERIDANE_INTERFACE(ITQODCostMatrixResultImpl, "{A3F1D9C8-4B2E-4E7A-9D61-2C8B5F0E7A34}");
    // names and defaultCosts have one entry per attribute, the impedance at impedanceIndex.
    virtual HRESULT InitMatrix(BSTR contextName,
                               IContextReference* holder,
                               IStringArray* names,
                               LONG impedanceIndex,
                               IDoubleArray* defaultCosts) noexcept = 0;  // slot 3
    virtual HRESULT AddOrigin(INetworkLocation* location,
                              LONG curbApproach,
                              LONG* index) noexcept = 0;  // slot 4
    virtual HRESULT AddDestination(INetworkLocation* location,
                                   LONG curbApproach,
                                   LONG* index) noexcept = 0;    // slot 5
    virtual HRESULT RemoveOrigin(LONG index) noexcept = 0;       // slot 6
    virtual HRESULT RemoveDestination(LONG index) noexcept = 0;  // slot 7
    // costs has one value per attribute.
    virtual HRESULT SetPair(LONG origin, LONG destination, IDoubleArray* costs) noexcept = 0;  // slot 8
    virtual HRESULT ClearPair(LONG origin, LONG destination) noexcept = 0;                     // slot 9
    // costs has one value per destination; the origin's row of that attribute is replaced.
    virtual HRESULT SetRow(LONG origin, LONG attribute, IDoubleArray* costs) noexcept = 0;  // slot 10
    // costs receives the cost, or the default, of every destination in order.
    virtual HRESULT GetRow(LONG origin, LONG attribute, IDoubleArray* costs) noexcept = 0;  // slot 11
    virtual HRESULT put_NoLookup(VARIANT_BOOL noLookup) noexcept = 0;                       // slot 12
};

struct ITQODCostMatrixResult2Impl : ITQODCostMatrixResultImpl {
    MERIDANE_INTERFACE(ITQODCostMatrixResult2Impl, "{C7D2E4F6-18A9-4B3C-8E5D-6F7A9B0C1D25}");
    // Exchanges origins and destinations.
    virtual HRESULT Transpose() noexcept = 0;  // slot 13
};

// The settings of the OD cost matrix solver. Null out-pointers give E_POINTER.
struct ITQODCostMatrixSolver : IUnknown {
    MERIDANE_INTERFACE(ITQODCostMatrixSolver, "{815A2E4B-2614-4D33-801D-A2B4D5529390}");
    // VT_EMPTY or VT_NULL: every destination; else a count that is not negative (VT_I4).
    virtual HRESULT get_DefaultTargetDestinationCount(VARIANT* count) noexcept = 0;  // slot 3
    virtual HRESULT put_DefaultTargetDestinationCount(VARIANT count) noexcept = 0;   // slot 4
    // VT_EMPTY or VT_NULL: no cutoff; else an impedance that is not negative (VT_R8).
    virtual HRESULT get_DefaultCutoff(VARIANT* cutoff) noexcept = 0;  // slot 5
    virtual HRESULT put_DefaultCutoff(VARIANT cutoff) noexcept = 0;   // slot 6
    // 0 no line shape, 1 straight lines.
    virtual HRESULT get_OutputLines(LONG* lines) noexcept = 0;  // slot 7
    virtual HRESULT put_OutputLines(LONG lines) noexcept = 0;   // slot 8
};

struct ITQODCostMatrixSolver2 : ITQODCostMatrixSolver {
    MERIDANE_INTERFACE(ITQODCostMatrixSolver2, "{FFEF2C25-32FA-4F98-8129-F54C1FE61BCB}");
    // 0 no matrix result, 1 a full result, 2 a result updated from the previous one.
    virtual HRESULT get_MatrixResultType(LONG* type) noexcept = 0;             // slot 9
    virtual HRESULT put_MatrixResultType(LONG type) noexcept = 0;              // slot 10
    virtual HRESULT get_PopulateODLines(VARIANT_BOOL* populate) noexcept = 0;  // slot 11
    virtual HRESULT put_PopulateODLines(VARIANT_BOOL populate) noexcept = 0;   // slot 12
};

struct IGPMessages;
struct ITrackCancel;

// The entry through which the route, vehicle-routing and location-allocation solvers run an inner OD solve:
// PrepareSolve, the look-ups, then the ordinary Solve, which skips the preparation that already ran.
struct ITQODCostMatrixSolverImpl : IUnknown {
    MERIDANE_INTERFACE(ITQODCostMatrixSolverImpl, "{8121E869-63C8-4FE0-9FC2-A249A50B70D7}");
    // E_NOTIMPL.
    virtual HRESULT Reserved() noexcept = 0;  // slot 3
    // E_NOTIMPL with the deprecation message.
    virtual HRESULT Deprecated() noexcept = 0;  // slot 4
    virtual HRESULT PrepareSolve(ISolveContext* context,
                                 IGPMessages* messages,
                                 ITrackCancel* cancelTracker,
                                 VARIANT_BOOL* isPartialSolution) noexcept = 0;  // slot 5
    // The prepared origin's curb approach and the time zone of its network element.
    virtual HRESULT GetOriginCurbApproach(LONG objectId, LONG* curbApproach) noexcept = 0;  // slot 6
    virtual HRESULT GetOriginTimeZone(LONG objectId, LONG* timeZone) noexcept = 0;          // slot 7
    // S_OK when a route index can serve the solve, 0x45002 when it cannot.
    virtual HRESULT CheckRouteIndexUse(INetworkDataset* network,
                                       IGPMessages* messages) noexcept = 0;  // slot 8
    virtual HRESULT put_UseRouteIndex(VARIANT_BOOL use) noexcept = 0;        // slot 9
};

inline constexpr const IID& IID_ITQODCostMatrix = ITQODCostMatrix::kIid;
inline constexpr const IID& IID_ITQODCostMatrixResult = ITQODCostMatrixResult::kIid;
inline constexpr const IID& IID_ITQODCostMatrixResultImpl = ITQODCostMatrixResultImpl::kIid;
inline constexpr const IID& IID_ITQODCostMatrixResult2Impl = ITQODCostMatrixResult2Impl::kIid;
inline constexpr const IID& IID_ITQODCostMatrixSolver = ITQODCostMatrixSolver::kIid;
inline constexpr const IID& IID_ITQODCostMatrixSolver2 = ITQODCostMatrixSolver2::kIid;
inline constexpr const IID& IID_ITQODCostMatrixSolverImpl = ITQODCostMatrixSolverImpl::kIid;
