// Dates and durations of a VRP solve in engine time: input dates classified with the span of days they
// cover, dates to engine time (whole seconds from the engine base date, through the host's time zones),
// UTC to local output times, and durations on the 2^-k grid. The dates and zone conversions are checked
// against values made once with `date -u` and `TZ=America/New_York date` (epoch seconds; OLE day 25569 is
// 1970-01-01).

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "host/interfaces/solver_contract.h"
#include "platform/hxcore/string.h"

#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPMatrixTesting.h"
#include "tests/vrp/solver/VRPSolverTesting.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// The OLE date of a count of seconds since 1970-01-01 00:00.
double OleDate(double epochSeconds) {
    return epochSeconds / 86400.0 + 25569.0;
}

class VRPEngineTimeTest : public VRPContextTest {
protected:
    // The engine times of the impedance attribute and the field units given.
    void UseUnits(std::u16string_view impedance, LONG timeFieldUnits) {
        ComPtr<ITQSolverDefinition> definition = QueryAs<ITQSolverDefinition>(solverObject_.Get());
        ASSERT_EQ(definition->put_ImpedanceAttributeName(HxCore::BString(impedance)), S_OK);
        ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_TimeFieldUnits(timeFieldUnits), S_OK);
        VARIANT_BOOL valid = VARIANT_FALSE;
        ASSERT_EQ(solver_->ValidateVRPSettings(context_.Get(), &valid), S_OK);
        ASSERT_EQ(valid, VARIANT_TRUE);
    }

    void UseDefaultDate(double date) {
        ASSERT_EQ(QueryAs<ITQVRPSolver>(solverObject_.Get())->put_DefaultDate(date), S_OK);
        solver_->BeginDateState();
    }

    void InputIsUtc(bool utc) {
        ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings3>(solverObject_.Get())
                      ->put_InputDateTimeFieldsAreUTC(utc ? VARIANT_TRUE : VARIANT_FALSE),
                  S_OK);
    }
};

TEST_F(VRPEngineTimeTest, InputDatesAreClassifiedAndWidenTheSpanOfDays) {
    UseDefaultDate(45000.0);
    EXPECT_EQ(solver_->EarliestDay().day, 2958465.0);
    EXPECT_EQ(solver_->LatestDay().day, 25569.0);

    struct Case {
        double value;
        double expected;
        bool timeOnly;
        double earliest;
        double latest;
    };

    // The span after each value, the first one setting both ends.
    const Case kCases[] = {
        {0.5, 45000.5, true, 45000.0, 45000.0},
        {20000.0, -1.0, false, 45000.0, 45000.0},
        {2958466.0, 3.4028234663852886e38, false, 45000.0, 45000.0},
        {std::numeric_limits<double>::quiet_NaN(), -1.0, false, 45000.0, 45000.0},
        {45100.75, 45100.75, false, 45000.0, 45100.0},
        {25569.0, 25569.0, false, 25569.0, 45100.0},
        {2958465.99999, 2958465.99999, false, 25569.0, 2958465.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        bool timeOnly = false;
        EXPECT_EQ(
            solver_->ClassifyInputDate(u"Orders", u"Name = \"A\"", u"TimeWindowStart1", &timeOnly, c.value),
            c.expected);
        EXPECT_EQ(timeOnly, c.timeOnly);
        EXPECT_EQ(solver_->EarliestDay().day, c.earliest);
        EXPECT_EQ(solver_->LatestDay().day, c.latest);
    }
    EXPECT_EQ(solver_->EarliestDay().fieldName, u"TimeWindowStart1");
    EXPECT_EQ(solver_->LatestDay().rowLabel, u"Name = \"A\"");
    EXPECT_EQ(solver_->LatestDay().className, u"Orders");
}

TEST_F(VRPEngineTimeTest, DatesBecomeWholeSecondsFromTheEngineBaseDate) {
    UseUnits(u"Seconds", 21);
    InputIsUtc(true);
    // 2023-05-17 00:00 UTC is 1684281600; the base date lies 11 days before it.
    const double day = OleDate(1684281600.0);
    ASSERT_EQ(day, 45063.0);
    UseDefaultDate(day);
    solver_->SetEngineBaseDate(day - 11.0);

    struct Case {
        const char* name;
        double value;
        double expected;
    };

    const Case kCases[] = {
        {"NoonOfTheDay", day + 0.5, 11.5 * 86400.0},
        // 2023-05-17 08:15:30 UTC is 1684311330.
        {"AnHourOfTheDay", OleDate(1684311330.0), 1684311330.0 - 1684281600.0 + 11.0 * 86400.0},
        // 1/256 day is 337.5 s exactly: the half second rounds up.
        {"HalfASecondRoundsUp", day + 1.0 / 256.0, 11.0 * 86400.0 + 338.0},
        {"JustBelowHalfASecond", day + 1.0 / 256.0 - 1e-9, 11.0 * 86400.0 + 337.0},
        {"ATimeOfDayOnTheDefaultDate", 0.25, 11.25 * 86400.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        double engineTime = -1.0;
        ASSERT_EQ(solver_->ToEngineTime(kNewYorkZone, c.value, u"Orders", 1, &engineTime), S_OK);
        EXPECT_EQ(engineTime, c.expected);
    }

    // In minutes the same date is a count of minutes.
    UseUnits(u"Minutes", 21);
    double engineTime = -1.0;
    ASSERT_EQ(solver_->ToEngineTime(kUtcZone, day + 0.5, u"Orders", 1, &engineTime), S_OK);
    EXPECT_EQ(engineTime, 11.5 * 1440.0);
}

TEST_F(VRPEngineTimeTest, LocalInputGoesThroughTheTimeZoneAcrossDaylightSaving) {
    UseUnits(u"Seconds", 21);
    InputIsUtc(false);
    // Engine base 2024-03-01 00:00 UTC (1709251200).
    UseDefaultDate(OleDate(1709251200.0));
    solver_->SetEngineBaseDate(OleDate(1709251200.0));

    struct Case {
        const char* name;
        double localAsUtcSeconds;  // the local clock reading written as if it were UTC
        double utcSeconds;         // what `TZ=America/New_York date -d <local> +%s` gives
    };

    const Case kCases[] = {
        {"StandardTimeBeforeTheChange", 1710034200.0, 1710052200.0},  // 2024-03-10 01:30 EST
        {"DaylightTimeAfterTheChange", 1710041400.0, 1710055800.0},   // 2024-03-10 03:30 EDT
        {"Summer", 1719835200.0, 1719849600.0},                       // 2024-07-01 12:00 EDT
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        double engineTime = -1.0;
        ASSERT_EQ(
            solver_->ToEngineTime(kNewYorkZone, OleDate(c.localAsUtcSeconds), u"Orders", 1, &engineTime),
            S_OK);
        EXPECT_EQ(engineTime, c.utcSeconds - 1709251200.0);
        // With UTC input the zone is not asked.
        InputIsUtc(true);
        ASSERT_EQ(
            solver_->ToEngineTime(kNewYorkZone, OleDate(c.localAsUtcSeconds), u"Orders", 1, &engineTime),
            S_OK);
        EXPECT_EQ(engineTime, c.localAsUtcSeconds - 1709251200.0);
        InputIsUtc(false);
    }

    double engineTime = 7.0;
    EXPECT_EQ(solver_->ToEngineTime(99, OleDate(1710034200.0), u"Orders", 7, &engineTime),
              static_cast<HRESULT>(0x8004510A));
    EXPECT_EQ(TakeThreadError().description,
              u"Unable to perform time zone conversion for Orders (ObjectID = 7).");
    EXPECT_EQ(engineTime, 7.0);
}

TEST_F(VRPEngineTimeTest, OutputTimesComeBackInLocalTime) {
    struct Case {
        const char* name;
        double utcSeconds;
        double localAsUtcSeconds;  // `TZ=America/New_York date -d @<utc>` written as if it were UTC
    };

    // 2024-11-03 01:30 happens twice in New York: first in daylight time, then in standard time.
    const Case kCases[] = {
        {"DaylightTime", 1730611800.0, 1730597400.0},
        {"StandardTime", 1730615400.0, 1730597400.0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        double local = 0.0;
        ASSERT_EQ(solver_->ConvertTimeZone(kNewYorkZone, u"Routes", 2, &local, OleDate(c.utcSeconds)), S_OK);
        EXPECT_EQ(std::round((local - 25569.0) * 86400.0), c.localAsUtcSeconds);
    }
    double local = 3.0;
    EXPECT_EQ(solver_->ConvertTimeZone(42, u"Routes", 2, &local, 45000.0), static_cast<HRESULT>(0x8004510A));
    EXPECT_EQ(TakeThreadError().description,
              u"Unable to perform time zone conversion for Routes (ObjectID = 2).");
    EXPECT_EQ(local, 3.0);
}

TEST_F(VRPEngineTimeTest, DurationsAreRoundedToTheEngineGrid) {
    struct Case {
        const char16_t* impedance;
        LONG timeFieldUnits;
        double duration;
        double up;
        double down;
    };

    const Case kCases[] = {
        // Minutes in minutes: k = 29.
        {u"Minutes", 21, 10.3, 10.300000000745058, 10.299999998882413},
        // A value on the grid stays.
        {u"Minutes", 21, 2.5, 2.5, 2.5},
        // Hours of field units in minutes of the engine.
        {u"Minutes", 22, 1.5, 90.0, 90.0},
        // Seconds in seconds: k = 23; 1.00000001 lies just above 1.
        {u"Seconds", 20, 1.00000001, 1.00000011920928955078125, 1.0},
        {u"Seconds", 20, -0.1, -std::ldexp(838860.0, -23), -std::ldexp(838861.0, -23)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.duration);
        UseUnits(c.impedance, c.timeFieldUnits);
        EXPECT_EQ(solver_->ToEngineDurationCeil(c.duration), c.up);
        EXPECT_EQ(solver_->ToEngineDurationFloor(c.duration), c.down);
    }
}

}  // namespace
}  // namespace meridane::testing
