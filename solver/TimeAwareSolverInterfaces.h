#pragma once

// The time-of-day settings that the solvers with a start time share: the time of day (an OLE date, or a
// generic weekday value in [0, 8)), how it is used, whether it is given in UTC, and how it follows the clock.
// Slots 0 to 2 of each are IUnknown.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

struct ITQTimeAwareSolverSettings : IUnknown {
    MERIDANE_INTERFACE(ITQTimeAwareSolverSettings, "{4C1E6A0B-7D52-4F38-9B6E-2A90C4D1E573}");
    virtual HRESULT get_TimeOfDay(DATE* timeOfDay) noexcept = 0;  // slot 3
    virtual HRESULT put_TimeOfDay(DATE timeOfDay) noexcept = 0;   // slot 4
    // 0 not used, 1 as the start time, 2 as the end time.
    virtual HRESULT get_TimeOfDayUsage(LONG* usage) noexcept = 0;  // slot 5
    virtual HRESULT put_TimeOfDayUsage(LONG usage) noexcept = 0;   // slot 6
};

struct ITQTimeAwareSolverSettings2 : ITQTimeAwareSolverSettings {
    MERIDANE_INTERFACE(ITQTimeAwareSolverSettings2, "{8F3B2D71-1C6E-4A05-A2D9-5E7B60C3F118}");
    virtual HRESULT get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept = 0;  // slot 7
    virtual HRESULT put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept = 0;   // slot 8
};

// 0 none, 1 custom date and time of day, 2 today, 3 now, 4 the map's date and time of day, 5 day of week.
struct ITQDateTimeSynchronizeSolverDefinition : IUnknown {
    MERIDANE_INTERFACE(ITQDateTimeSynchronizeSolverDefinition, "{D25A7E94-3B0F-4C6D-8E17-9A4F2B6C0D83}");
    virtual HRESULT get_DateTimeSynchronizeUsage(LONG* usage) noexcept = 0;  // slot 3
    virtual HRESULT put_DateTimeSynchronizeUsage(LONG usage) noexcept = 0;   // slot 4
};

inline constexpr const IID& IID_ITQTimeAwareSolverSettings = ITQTimeAwareSolverSettings::kIid;
inline constexpr const IID& IID_ITQTimeAwareSolverSettings2 = ITQTimeAwareSolverSettings2::kIid;
inline constexpr const IID& IID_ITQDateTimeSynchronizeSolverDefinition =
    ITQDateTimeSynchronizeSolverDefinition::kIid;
