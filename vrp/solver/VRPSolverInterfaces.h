#pragma once

// The interfaces of the vehicle-routing solver and its result: the solver's settings (ITQVRPSolver), its
// internal operations (ITQVRPSolverImpl), the result's inner contexts as callers read them (ITQVRPResult)
// and as the solver sets them (ITQVRPResultImpl). Slots 0 to 2 of each are IUnknown.

#include "host/interfaces/agents.h"
#include "host/interfaces/context.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "solver/interfaces/od_cost_matrix.h"
#include "solver/interfaces/solver.h"

// The solver's settings. Unit codes are zantTQU values; enumerations are 32-bit.
struct ITQVRPSolver : IUnknown {
    MERIDANE_INTERFACE(ITQVRPSolver, meridane::kITQVRPSolverIidText);
    virtual HRESULT get_InternalODCostMatrixType(LONG* type) noexcept = 0;                  // slot 3
    virtual HRESULT put_InternalODCostMatrixType(LONG type) noexcept = 0;                   // slot 4
    virtual HRESULT get_GenerateInternalRouteContext(VARIANT_BOOL* generate) noexcept = 0;  // slot 5
    virtual HRESULT put_GenerateInternalRouteContext(VARIANT_BOOL generate) noexcept = 0;   // slot 6
    virtual HRESULT get_ExternalODCostMatrix(ITQODCostMatrix** matrix) noexcept = 0;        // slot 7
    virtual HRESULT putref_ExternalODCostMatrix(ITQODCostMatrix* matrix) noexcept = 0;      // slot 8
    virtual HRESULT get_TimeFieldUnits(LONG* units) noexcept = 0;                           // slot 9
    virtual HRESULT put_TimeFieldUnits(LONG units) noexcept = 0;                            // slot 10
    virtual HRESULT get_DistanceFieldUnits(LONG* units) noexcept = 0;                       // slot 11
    virtual HRESULT put_DistanceFieldUnits(LONG units) noexcept = 0;                        // slot 12
    virtual HRESULT get_DefaultDate(DATE* date) noexcept = 0;                               // slot 13
    virtual HRESULT put_DefaultDate(DATE date) noexcept = 0;                                // slot 14
    virtual HRESULT get_CapacityCount(LONG* count) noexcept = 0;                            // slot 15
    virtual HRESULT put_CapacityCount(LONG count) noexcept = 0;                             // slot 16
    virtual HRESULT get_TimeWindowViolationPenaltyFactor(double* factor) noexcept = 0;      // slot 17
    virtual HRESULT put_TimeWindowViolationPenaltyFactor(double factor) noexcept = 0;       // slot 18
    virtual HRESULT get_ExcessTransitTimePenaltyFactor(double* factor) noexcept = 0;        // slot 19
    virtual HRESULT put_ExcessTransitTimePenaltyFactor(double factor) noexcept = 0;         // slot 20
    virtual HRESULT get_OutputLines(LONG* lines) noexcept = 0;                              // slot 21
    virtual HRESULT put_OutputLines(LONG lines) noexcept = 0;                               // slot 22
};

// What the solver answers for itself and its contexts.
struct ITQVRPSolverImpl : IUnknown {
    MERIDANE_INTERFACE(ITQVRPSolverImpl, "{414A9D65-1C2C-441E-869C-543443DA76C6}");
    // The street-directions agent of the context's internal route context, else the solver's own; S_OK
    // with null when neither exists.
    virtual HRESULT GetStreetDirectionsAgent(ISolveContext* context,
                                             IStreetDirectionsAgent** agent) noexcept = 0;  // slot 3
    virtual HRESULT get_DefaultDateWeekday(LONG* weekday) noexcept = 0;                     // slot 4
    virtual HRESULT put_DefaultDateWeekday(LONG weekday) noexcept = 0;                      // slot 5
};

// The inner contexts of a vehicle-routing result as callers read them.
struct ITQVRPResult : IUnknown {
    MERIDANE_INTERFACE(ITQVRPResult, "{F3BCAFF3-17EC-4D57-BC0B-81B410216695}");
    // The cost matrix of the internal OD context; E_UNEXPECTED when there is none.
    virtual HRESULT get_InternalODCostMatrix(ITQODCostMatrix** matrix) noexcept = 0;  // slot 3
    // S_OK with null when the result holds no internal route context.
    virtual HRESULT get_InternalRouteContext(ISolveContext** context) noexcept = 0;  // slot 4
};

// The inner contexts of a vehicle-routing result as the solver sets them; null clears either.
struct ITQVRPResultImpl : IUnknown {
    MERIDANE_INTERFACE(ITQVRPResultImpl, "{FB6410A6-17EF-4030-BA3F-A673DA745584}");
    // A context given must already hold a result: E_UNEXPECTED otherwise, the one held kept.
    virtual HRESULT putref_InternalODContext(ISolveContext* context) noexcept = 0;     // slot 3
    virtual HRESULT putref_InternalRouteContext(ISolveContext* context) noexcept = 0;  // slot 4
};

inline constexpr const IID& IID_ITQVRPSolverImpl = ITQVRPSolverImpl::kIid;
inline constexpr const IID& IID_ITQVRPResult = ITQVRPResult::kIid;
inline constexpr const IID& IID_ITQVRPResultImpl = ITQVRPResultImpl::kIid;
