#pragma once

// The route solver's own interfaces: its settings (ITQRouteSolver, ITQRouteSolver2) and the internal one
// through which the library's other solvers and hosts set route start times and the route-index switch.

#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "solver/interfaces/enumerations.h"

struct ITQRouteSolver : IUnknown {
    MERIDANE_INTERFACE(ITQRouteSolver, "{F4C56366-3F09-47A3-88E8-B5B8EC8BF979}");
    virtual HRESULT get_FindBestSequence(VARIANT_BOOL* find) noexcept = 0;         // slot 3
    virtual HRESULT put_FindBestSequence(VARIANT_BOOL find) noexcept = 0;          // slot 4
    virtual HRESULT get_PreserveFirstStop(VARIANT_BOOL* preserve) noexcept = 0;    // slot 5
    virtual HRESULT put_PreserveFirstStop(VARIANT_BOOL preserve) noexcept = 0;     // slot 6
    virtual HRESULT get_PreserveLastStop(VARIANT_BOOL* preserve) noexcept = 0;     // slot 7
    virtual HRESULT put_PreserveLastStop(VARIANT_BOOL preserve) noexcept = 0;      // slot 8
    virtual HRESULT get_UseTimeWindows(VARIANT_BOOL* use) noexcept = 0;            // slot 9
    virtual HRESULT put_UseTimeWindows(VARIANT_BOOL use) noexcept = 0;             // slot 10
    virtual HRESULT get_CreateTraversalResult(VARIANT_BOOL* create) noexcept = 0;  // slot 11
    virtual HRESULT put_CreateTraversalResult(VARIANT_BOOL create) noexcept = 0;   // slot 12
    // zantTQOutputLine; the setter takes any value.
    virtual HRESULT get_OutputLines(ULONG* lines) noexcept = 0;  // slot 13
    virtual HRESULT put_OutputLines(ULONG lines) noexcept = 0;   // slot 14
};

struct ITQRouteSolver2 : ITQRouteSolver {
    MERIDANE_INTERFACE(ITQRouteSolver2, "{9DAB0632-845B-4EE9-9D4B-EA549BB53C10}");
    virtual HRESULT put_UseStartTime(VARIANT_BOOL use) noexcept = 0;   // slot 15
    virtual HRESULT get_UseStartTime(VARIANT_BOOL* use) noexcept = 0;  // slot 16
    // The time of day of ITQTimeAwareSolverSettings, with its checks.
    virtual HRESULT put_StartTime(DATE startTime) noexcept = 0;   // slot 17
    virtual HRESULT get_StartTime(DATE* startTime) noexcept = 0;  // slot 18
};

struct ITQRouteSolverImpl : IUnknown {
    MERIDANE_INTERFACE(ITQRouteSolverImpl, "{0AE545F4-B518-44A3-A908-2D6DF2C69A5E}");
    virtual HRESULT ClearRouteStartTimes() noexcept = 0;                             // slot 3
    virtual HRESULT AddRouteStartTime(BSTR routeName, DATE startTime) noexcept = 0;  // slot 4
    // The start time of the first route of that name ignoring case, else StartTime.
    virtual HRESULT GetRouteStartTime(BSTR routeName, DATE* startTime) noexcept = 0;            // slot 5
    virtual HRESULT PutStartTimeParts(LONG weekday, double date, double time) noexcept = 0;     // slot 6
    virtual HRESULT GetStartTimeParts(LONG* weekday, double* date, double* time) noexcept = 0;  // slot 7
    // Whether a route index may serve the next solve; S_OK when one does, 0x45002 when none will.
    virtual HRESULT CheckRouteIndexEligibility(INetworkDataset* network, IGPMessages* messages) noexcept = 0;
    virtual HRESULT SetAllowRouteIndex(VARIANT_BOOL allow) noexcept = 0;  // slot 9
};

inline constexpr const IID& IID_ITQRouteSolver = ITQRouteSolver::kIid;
inline constexpr const IID& IID_ITQRouteSolver2 = ITQRouteSolver2::kIid;
inline constexpr const IID& IID_ITQRouteSolverImpl = ITQRouteSolverImpl::kIid;
