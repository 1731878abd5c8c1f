#pragma once

// The time settings the time-aware solvers share: the time of day a solve starts or ends at, whether it is
// given in UTC, and how it follows the clock of the map or the machine. Slots 0 to 2 of each are IUnknown.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

// zantTQTimeOfDayUsage
inline constexpr LONG zantTQTimeOfDayNotUsed = 0;
inline constexpr LONG zantTQTimeOfDayUseAsStartTime = 1;
inline constexpr LONG zantTQTimeOfDayUseAsEndTime = 2;

// zantTQDateTimeSynchronize
inline constexpr LONG zantTQDateTimeSynchronizeToNone = 0;
inline constexpr LONG zantTQDateTimeSynchronizeToCustomDateAndTimeOfDay = 1;
inline constexpr LONG zantTQDateTimeSynchronizeToToday = 2;
inline constexpr LONG zantTQDateTimeSynchronizeToNow = 3;
inline constexpr LONG zantTQDateTimeSynchronizeToMapDateAndTimeOfDay = 4;
inline constexpr LONG zantTQDateTimeSynchronizeToDayOfWeek = 5;

struct ITQTimeAwareSolverSettings : IUnknown {
    MERIDANE_INTERFACE(ITQTimeAwareSolverSettings, "{49B124CF-D9BA-426B-8AAB-587294C51588}");
    virtual HRESULT get_TimeOfDay(DATE* value) noexcept = 0;       // slot 3
    virtual HRESULT put_TimeOfDay(DATE value) noexcept = 0;        // slot 4
    virtual HRESULT get_TimeOfDayUsage(LONG* usage) noexcept = 0;  // slot 5
    virtual HRESULT put_TimeOfDayUsage(LONG usage) noexcept = 0;   // slot 6
};

struct ITQTimeAwareSolverSettings2 : ITQTimeAwareSolverSettings {
    MERIDANE_INTERFACE(ITQTimeAwareSolverSettings2, "{C6EA608D-2D06-4784-ACF1-0ADB131E806F}");
    virtual HRESULT get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept = 0;  // slot 7
    virtual HRESULT put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept = 0;   // slot 8
};

struct ITQDateTimeSynchronizeSolverDefinition : IUnknown {
    MERIDANE_INTERFACE(ITQDateTimeSynchronizeSolverDefinition, "{E9F3D784-A41C-4D5A-9BCC-3A52992AE2DF}");
    virtual HRESULT get_DateTimeSynchronizeUsage(LONG* usage) noexcept = 0;  // slot 3
    virtual HRESULT put_DateTimeSynchronizeUsage(LONG usage) noexcept = 0;   // slot 4
};

inline constexpr const IID& IID_ITQTimeAwareSolverSettings = ITQTimeAwareSolverSettings::kIid;
inline constexpr const IID& IID_ITQTimeAwareSolverSettings2 = ITQTimeAwareSolverSettings2::kIid;
inline constexpr const IID& IID_ITQDateTimeSynchronizeSolverDefinition =
    ITQDateTimeSynchronizeSolverDefinition::kIid;
