#include "host/tin/Contourer.h"

#include <cmath>
#include <functional>
#include <numbers>

#include <gtest/gtest.h>

namespace host {
namespace {

// A TIN of the surface sampled on the grid of [-10, 10] x [-10, 10] with the step, hull fixed.
Cdt Sampled(double step, const std::function<double(double, double)>& surface) {
    Cdt cdt;
    cdt.Init(-12.0, -12.0, 12.0, 12.0, 0.0);
    const int n = static_cast<int>(std::lround(20.0 / step));
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= n; ++j) {
            const double x = -10.0 + step * i;
            const double y = -10.0 + step * j;
            cdt.InsertPoint(x, y, surface(x, y));
        }
    }
    cdt.FixHull();
    return cdt;
}

TEST(Contourer, ConeContoursAreDiscsOfTheValueAsRadius) {
    const Cdt cone = Sampled(0.5, [](double x, double y) { return std::hypot(x, y); });
    for (const double v : {3.0, 5.0, 8.0}) {
        SCOPED_TRACE(v);
        const Vector<ContourRing> rings = ExtractRegionBelow(cone, v);
        ASSERT_EQ(rings.size(), 1u);
        const ContourRing& ring = rings[0];
        EXPECT_EQ(ring.front().x, ring.back().x);
        EXPECT_EQ(ring.front().y, ring.back().y);
        EXPECT_NEAR(ClockwiseArea(ring), std::numbers::pi * v * v, 0.01 * std::numbers::pi * v * v);
    }
}

TEST(Contourer, EveryBoundaryRingIsItsOwnClockwiseRingByDecreasingArea) {
    // A circular valley: {z <= 1} is the annulus 4 <= r <= 6, an outer ring and a hole ring.
    const Cdt valley = Sampled(0.5, [](double x, double y) { return std::fabs(std::hypot(x, y) - 5.0); });
    const Vector<ContourRing> rings = ExtractRegionBelow(valley, 1.0);
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_NEAR(ClockwiseArea(rings[0]), std::numbers::pi * 36.0, 0.01 * std::numbers::pi * 36.0);
    EXPECT_NEAR(ClockwiseArea(rings[1]), std::numbers::pi * 16.0, 0.01 * std::numbers::pi * 16.0);
}

TEST(Contourer, ValuesAtAndBeyondTheSurface) {
    const Cdt plane = Sampled(2.0, [](double x, double) { return x; });
    const Cdt flat = Sampled(2.0, [](double, double) { return 4.0; });

    struct Case {
        const char* name;
        const Cdt* cdt;
        double value;
        size_t rings;
        double area;
    };

    const Case cases[] = {
        {"above everything: the data area", &plane, 11.0, 1, 400.0},
        {"below everything", &plane, -11.0, 0, 0.0},
        {"half the plane", &plane, 0.0, 1, 200.0},
        {"a flat surface at the value counts as below", &flat, 4.0, 1, 400.0},
        {"a flat surface above the value", &flat, 3.0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector<ContourRing> rings = ExtractRegionBelow(*c.cdt, c.value);
        ASSERT_EQ(rings.size(), c.rings);
        if (c.rings > 0) {
            EXPECT_NEAR(ClockwiseArea(rings[0]), c.area, 1e-9);
        }
    }
}

}  // namespace
}  // namespace host
