/*
 * Checks ConvertUnits, which takes a value, two numeric unit codes and an output pointer. A table
 * pins the size of each unit, mostly by converting to code 9, the metre. The other tests cover
 * equal codes, unknown codes and a null output.
 */
#include "platform/hxcore/units.h"

#include <gtest/gtest.h>

namespace {

TEST(ConvertUnits, UsesTheMetresPerUnitOfEachCode) {
    struct Case {
        const char* name;
        double value;
        int32_t from;
        int32_t to;
        double expected;
    };

    // clang-format off
    const Case cases[] = {
        {"inch", 1.0, 1, 9, 0.0254},
        {"point", 72.0, 2, 1, 1.0},
        {"foot", 1.0, 3, 9, 0.3048},
        {"yard", 1.0, 4, 3, 3.0},
        {"mile", 1.0, 5, 9, 1609.344},
        {"nautical mile", 2.0, 6, 9, 3704.0},
        {"millimetre", 1500.0, 7, 9, 1.5},
        {"centimetre", 250.0, 8, 9, 2.5},
        {"kilometre", 1.0, 10, 9, 1000.0},
        {"decimal degree", 1.0, 11, 9, 111320.0},
        {"decimetre", 3.0, 12, 9, 0.3},
        {"metres to kilometres", 2500.0, 9, 10, 2.5},
        {"metres to degrees", 1.0, 9, 11, 8.98311174991017e-06},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double result = 0.0;
        ASSERT_EQ(ConvertUnits(c.value, c.from, c.to, &result), S_OK);
        // The tolerance is relative: about 3.7e-9 for 3704 but only 9e-18 for the degree case,
        // where a fixed one could hide an error.
        EXPECT_NEAR(result, c.expected, 1e-12 * c.expected);
    }
}

TEST(ConvertUnits, KeepsTheValueExactWithinOneUnit) {
    for (int32_t unit = 1; unit <= 12; ++unit) {
        SCOPED_TRACE(unit);
        double result = 0.0;
        // 0.1 has no exact binary form, so going through metres and back could change its last
        // bit.
        ASSERT_EQ(ConvertUnits(0.1, unit, unit, &result), S_OK);
        EXPECT_EQ(result, 0.1);
    }
}

TEST(ConvertUnits, RefusesUnknownCodes) {
    for (int32_t unit : {0, 13, -1, 100}) {
        SCOPED_TRACE(unit);
        // The 7.0 shows that a refused conversion does not write the output.
        double result = 7.0;
        EXPECT_EQ(ConvertUnits(1.0, unit, 9, &result), E_INVALIDARG);
        EXPECT_EQ(ConvertUnits(1.0, 9, unit, &result), E_INVALIDARG);
        EXPECT_EQ(result, 7.0);
    }
    EXPECT_EQ(ConvertUnits(1.0, 9, 9, nullptr), E_POINTER);
}

}  // namespace
