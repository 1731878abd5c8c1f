#pragma once

// The time settings that the route, OD cost matrix and closest facility solvers share: the time of day a
// solve starts at, whether it is in UTC, and how a start time follows the clock. Each solver answers the
// interfaces from its own members.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

// The start time of a solve and how it is used (zantTQTimeOfDayUsage: 0 not used, 1 start time, 2 end time).
struct ITQTimeAwareSolverSettings : IUnknown {
    MERIDANE_INTERFACE(ITQTimeAwareSolverSettings, "{94B17716-CEB6-4269-B7B6-C308C5E4AF1A}");
    virtual HRESULT get_TimeOfDay(DATE* timeOfDay) noexcept = 0;    // slot 3
    virtual HRESULT put_TimeOfDay(DATE timeOfDay) noexcept = 0;     // slot 4
    virtual HRESULT get_TimeOfDayUsage(ULONG* usage) noexcept = 0;  // slot 5
    virtual HRESULT put_TimeOfDayUsage(ULONG usage) noexcept = 0;   // slot 6
};

struct ITQTimeAwareSolverSettings2 : ITQTimeAwareSolverSettings {
    MERIDANE_INTERFACE(ITQTimeAwareSolverSettings2, "{2BB09E11-EE5E-45C3-A331-8901E86AA2F5}");
    virtual HRESULT get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept = 0;  // slot 7
    virtual HRESULT put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept = 0;   // slot 8
};

struct ITQTimeAwareSolverSettings3 : ITQTimeAwareSolverSettings2 {
    MERIDANE_INTERFACE(ITQTimeAwareSolverSettings3, "{E69DA886-40FC-4A66-B60E-2EA25797BC80}");
    virtual HRESULT get_InputDateTimeFieldsAreUTC(VARIANT_BOOL* areUTC) noexcept = 0;  // slot 9
    virtual HRESULT put_InputDateTimeFieldsAreUTC(VARIANT_BOOL areUTC) noexcept = 0;   // slot 10
};

// How the start time follows the clock (zantTQDateTimeSynchronize: 0 none, 1 custom date and time of day,
// 2 today, 3 now, 4 the map's date and time of day, 5 the day of week).
struct ITQDateTimeSynchronizeSolverDefinition : IUnknown {
    MERIDANE_INTERFACE(ITQDateTimeSynchronizeSolverDefinition, "{CF3F7090-E002-4C27-9AEA-D68654F040E1}");
    virtual HRESULT get_DateTimeSynchronizeUsage(ULONG* usage) noexcept = 0;  // slot 3
    virtual HRESULT put_DateTimeSynchronizeUsage(ULONG usage) noexcept = 0;   // slot 4
};

inline constexpr const IID& IID_ITQTimeAwareSolverSettings = ITQTimeAwareSolverSettings::kIid;
inline constexpr const IID& IID_ITQTimeAwareSolverSettings2 = ITQTimeAwareSolverSettings2::kIid;
inline constexpr const IID& IID_ITQTimeAwareSolverSettings3 = ITQTimeAwareSolverSettings3::kIid;
inline constexpr const IID& IID_ITQDateTimeSynchronizeSolverDefinition =
    ITQDateTimeSynchronizeSolverDefinition::kIid;
