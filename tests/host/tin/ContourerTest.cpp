/*
 * Checks the rings that ExtractRegionBelow traces around the part of a triangulated surface at or
 * below a value. Each test samples a formula on a regular grid through Sampled, extracts the rings
 * for a value, and compares their count and clockwise areas with figures known from geometry.
 * Where the region touches itself and no simple formula gives the area, RegionOracle computes it
 * independently: it clips each triangle, unites the pieces with GEOS and measures the result.
 */
#include "host/tin/Contourer.h"

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

namespace host {
namespace {

// A TIN of the surface sampled on the grid of [-10, 10] x [ymin, 10] with the step, hull fixed.
Cdt Sampled(double step, const std::function<double(double, double)>& surface, double ymin = -10.0) {
    Cdt cdt;
    // The extent reaches 2 units beyond the samples on each side, so the samples' hull lies
    // strictly inside it.
    cdt.Init(-12.0, ymin - 2.0, 12.0, 12.0, 0.0);
    // Rounding keeps a quotient that falls just short of a whole number from losing a row; a step
    // of 0.5 gives n = 40 and so 41 columns.
    const int n = static_cast<int>(std::lround(20.0 / step));
    const int m = static_cast<int>(std::lround((10.0 - ymin) / step));
    for (int i = 0; i <= n; ++i) {
        for (int j = 0; j <= m; ++j) {
            const double x = -10.0 + step * i;
            const double y = ymin + step * j;
            cdt.InsertPoint(x, y, surface(x, y));
        }
    }
    cdt.FixHull();
    return cdt;
}

// GEOS as the oracle of the region {z <= value}: the union of each non-empty triangle's part below the value.
class RegionOracle {
public:
    RegionOracle() : handle_(GEOS_init_r()) {}

    // The geometries are destroyed through this context, so each Owned must go out of scope before
    // the oracle does.
    ~RegionOracle() { GEOS_finish_r(handle_); }

    using Owned = std::unique_ptr<GEOSGeometry, std::function<void(GEOSGeometry*)>>;

    // The deleter keeps its own copy of the handle, since GEOS needs the context to free a
    // geometry.
    Owned Own(GEOSGeometry* geometry) const {
        return Owned(geometry, [handle = handle_](GEOSGeometry* g) { GEOSGeom_destroy_r(handle, g); });
    }

    // A polygon of one closed ring.
    Owned Polygon(const std::vector<ContourPoint>& closed) const {
        // GEOS refuses an open ring, so the first point must be repeated at the end. The ring
        // takes ownership of the sequence and the polygon that of the ring; only the polygon is
        // left to free.
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(handle_, static_cast<unsigned>(closed.size()), 2);
        for (size_t i = 0; i < closed.size(); ++i) {
            GEOSCoordSeq_setXY_r(handle_, sequence, static_cast<unsigned>(i), closed[i].x, closed[i].y);
        }
        return Own(
            GEOSGeom_createPolygon_r(handle_, GEOSGeom_createLinearRing_r(handle_, sequence), nullptr, 0));
    }

    double RegionArea(const Cdt& cdt, double value) const {
        std::vector<GEOSGeometry*> parts;
        for (int32_t t = 0; t < cdt.TriangleCount(); ++t) {
            if (cdt.IsEmptyTriangle(t)) {
                continue;
            }
            // Sutherland-Hodgman against z <= value, z linear along each side.
            std::vector<ContourPoint> part;
            for (int k = 0; k < 3; ++k) {
                const CdtNode& p = cdt.Node(cdt.TriangleNode(t, k));
                const CdtNode& q = cdt.Node(cdt.TriangleNode(t, (k + 1) % 3));
                if (p.z <= value) {
                    part.push_back({p.x, p.y});
                }
                // Just one end is at or below the value, so the heights differ and the division is
                // by a nonzero number. With heights -1 and 3 and the value 0, f = 1 / 4.
                if ((p.z <= value) != (q.z <= value)) {
                    const double f = (value - p.z) / (q.z - p.z);
                    part.push_back({p.x + f * (q.x - p.x), p.y + f * (q.y - p.y)});
                }
            }
            // With 0, 1, 2 or 3 corners at or below the value the clip gives 0, 3, 4 or 3 points,
            // so this drops the triangles wholly above it.
            if (part.size() < 3) {
                continue;
            }
            part.push_back(part.front());
            // The collection made below takes ownership of the parts, hence the release.
            parts.push_back(Polygon(part).release());
        }
        if (parts.empty()) {
            return 0.0;
        }
        const Owned collection = Own(GEOSGeom_createCollection_r(
            handle_, GEOS_GEOMETRYCOLLECTION, parts.data(), static_cast<unsigned>(parts.size())));
        const Owned region = Own(GEOSUnaryUnion_r(handle_, collection.get()));
        double area = 0.0;
        GEOSArea_r(handle_, region.get(), &area);
        return area;
    }

    GEOSContextHandle_t Handle() const { return handle_; }

private:
    GEOSContextHandle_t handle_;
};

TEST(Contourer, ConeContoursAreDiscsOfTheValueAsRadius) {
    const Cdt cone = Sampled(0.5, [](double x, double y) { return std::hypot(x, y); });
    for (const double v : {3.0, 5.0, 8.0}) {
        SCOPED_TRACE(v);
        const Vector<ContourRing> rings = ExtractRegionBelow(cone, v);
        ASSERT_EQ(rings.size(), 1u);
        const ContourRing& ring = rings[0];
        EXPECT_EQ(ring.front().x, ring.back().x);
        EXPECT_EQ(ring.front().y, ring.back().y);
        // The cone is convex, so its linear interpolation lies on or above it and the ring falls
        // slightly inside the true circle; 1% covers that.
        EXPECT_NEAR(ClockwiseArea(ring), std::numbers::pi * v * v, 0.01 * std::numbers::pi * v * v);
    }
}

TEST(Contourer, EveryBoundaryRingIsItsOwnClockwiseRingByDecreasingArea) {
    // A circular valley: {z <= 1} is the annulus 4 <= r <= 6, an outer ring and a hole ring.
    const Cdt valley = Sampled(0.5, [](double x, double y) { return std::fabs(std::hypot(x, y) - 5.0); });
    const Vector<ContourRing> rings = ExtractRegionBelow(valley, 1.0);
    ASSERT_EQ(rings.size(), 2u);
    EXPECT_NEAR(ClockwiseArea(rings[0]), std::numbers::pi * 36.0, 0.01 * std::numbers::pi * 36.0);
    // The hole's ring has a positive area as well, so the region's own area is the difference of
    // the two, 20 pi, and not their sum.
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

    // The plane's heights run from -10 to 10 over a square of side 20, so 11 takes in all 400 and
    // 0 the half with x <= 0, which is 200.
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
            // These boundaries are straight, so sampling adds no error and the tolerance covers
            // rounding alone.
            EXPECT_NEAR(ClockwiseArea(rings[0]), c.area, 1e-9);
        }
    }
}

TEST(Contourer, ARegionTouchingItselfAtANodeGivesSimpleRings) {
    struct Case {
        const char* name;
        Cdt cdt;
        size_t rings;
    };

    Case cases[] = {
        // Two wedges within the second and fourth quadrants meeting at the interior node (0, 0), the only
        // node exactly at the value.
        {"saddle at an interior node",
         Sampled(1.0, [](double x, double y) { return x * y + 0.1 * (x * x + y * y); }), 2},
        // A monkey saddle over y >= 0: two wedges meeting at the hull node (0, 0).
        {"monkey saddle at a hull node",
         Sampled(
             1.0,
             [](double x, double y) {
                 const double r = std::hypot(x, y);
                 // This equals r^3 * (cos 3a + 0.1) at the angle a, which is negative from about
                 // 32 to 88 degrees and from about 152 to 180: two wedges.
                 return x * x * x - 3.0 * x * y * y + 0.1 * r * r * r;
             },
             0.0),
         2},
    };
    const RegionOracle oracle;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vector<ContourRing> rings = ExtractRegionBelow(c.cdt, 0.0);
        ASSERT_EQ(rings.size(), c.rings);
        double sum = 0.0;
        for (const ContourRing& ring : rings) {
            const RegionOracle::Owned polygon =
                oracle.Polygon(std::vector<ContourPoint>(ring.begin(), ring.end()));
            // GEOS answers 1 for valid, 0 for invalid and 2 for an exception, so the test compares
            // with 1. A ring passing twice through (0, 0) would be invalid.
            EXPECT_EQ(GEOSisValid_r(oracle.Handle(), polygon.get()), 1);
            EXPECT_GT(ClockwiseArea(ring), 0.0);
            sum += ClockwiseArea(ring);
        }
        const double region = oracle.RegionArea(c.cdt, 0.0);
        // The areas may be summed because neither region has a hole.
        EXPECT_NEAR(sum, region, 1e-9 * region);
    }
}

}  // namespace
}  // namespace host
