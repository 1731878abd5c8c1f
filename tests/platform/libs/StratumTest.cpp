#include "platform/libs/stratum.h"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace {

using StratumLib::LookupUnitCode;
using StratumLib::SpatialReferenceKind;

TEST(LookupUnitCode, MatchesProjectedUnitsByTheirLength) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();

    struct Case {
        const char* name;
        double metresPerUnit;
        int32_t expected;
    };

    const Case cases[] = {
        // Every linear unit of the conversion table at its exact length.
        {"inch", 0.0254, 1},
        {"point", 0.0254 / 72.0, 2},
        {"foot", 0.3048, 3},
        {"yard", 0.9144, 4},
        {"mile", 1609.344, 5},
        {"nautical mile", 1852.0, 6},
        {"millimetre", 0.001, 7},
        {"centimetre", 0.01, 8},
        {"metre", 1.0, 9},
        {"kilometre", 1000.0, 10},
        {"decimetre", 0.1, 12},
        // Within 1e-5 relative: the US survey foot, mile and yard are 2e-6 away from the international ones.
        {"US survey foot", 1200.0 / 3937.0, 3},
        {"US survey mile", 6336000.0 / 3937.0, 5},
        {"US survey yard", 3600.0 / 3937.0, 4},
        {"metre just inside the tolerance", 1.0 + 0.9e-5, 9},
        {"metre just inside below", 1.0 - 0.9e-5, 9},
        {"Clarke foot, 9e-6 short", 0.3047972654, 3},
        {"Indian foot", 0.3047995, 3},
        // Nothing within the tolerance.
        {"metre just outside the tolerance", 1.0 + 1.1e-5, 0},
        {"German legal metre", 1.0000135965, 0},
        {"fathom", 1.8288, 0},
        {"chain", 20.1168, 0},
        // A degree is not a projected unit, even at its length in metres.
        {"length of a degree", 111320.0, 0},
        // Lengths no unit can have.
        {"zero", 0.0, 0},
        {"negative metre", -1.0, 0},
        {"infinity", kInfinity, 0},
        {"NaN", kNaN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LookupUnitCode(SpatialReferenceKind::Projected, c.metresPerUnit), c.expected);
    }
}

TEST(LookupUnitCode, GeographicIsDecimalDegreesAndUnknownIsZero) {
    for (const double metresPerUnit :
         {0.0174532925199433, 1.0, 0.0, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(metresPerUnit);
        EXPECT_EQ(LookupUnitCode(SpatialReferenceKind::Geographic, metresPerUnit), 11);
        EXPECT_EQ(LookupUnitCode(SpatialReferenceKind::Unknown, metresPerUnit), 0);
    }
    EXPECT_EQ(LookupUnitCode(static_cast<SpatialReferenceKind>(42), 1.0), 0);
}

}  // namespace
