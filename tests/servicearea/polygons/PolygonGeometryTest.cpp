/*
 * Checks the polygon helpers on their own, without a network or a builder. Index, break and
 * reference-count results are compared with values worked out by hand, while envelope merging and
 * point thinning are compared with a brute-force merge and with GEOS on random input. The random
 * generators have fixed seeds, so a failing trial can be repeated.
 */
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "platform/vertexa.h"

#include "servicearea/polygons/ServiceAreaPolygonParts.h"
#include "servicearea/polygons/ServiceAreaTraversalRecord.h"
#include "servicearea/polygons/polygon_geometry.h"

namespace meridane {
namespace {

using ZANT::Vertexa::Envelope;
using ZANT::Vertexa::Point;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(PolygonGeometryTest, LatticeIndexOfCellCorners) {
    const Envelope extent(100.0, 200.0, 140.0, 230.0);  // width 40: 8 cells of 5 per row

    struct Case {
        Point p;
        double s;
        int64_t index;
    };

    // The index is columns plus rows times cells per row: (115, 210) is 3 columns and 2 rows up, 3
    // + 2 * 8 = 19. The upper corner is not clamped: 8 + 6 * 8 = 56, although the extent has just
    // 48 cells. Negative results do become 0.
    const Case cases[] = {
        {Point(100.0, 200.0), 5.0, 0},
        {Point(115.0, 200.0), 5.0, 3},
        {Point(100.0, 205.0), 5.0, 8},
        {Point(115.0, 210.0), 5.0, 19},
        {Point(140.0, 230.0), 5.0, 56},
        // The product comes before truncation: a point a fifth of a cell up adds 8 * 0.2 = 1.6 -> 1.
        {Point(100.0, 201.0), 5.0, 1},
        {Point(80.0, 200.0), 5.0, 0},   // -4 becomes 0
        {Point(100.0, 190.0), 5.0, 0},  // below the extent
        {Point(kNaN, kNaN), 5.0, 0},    // empty point
        {Point(112.0, 200.0), 5.0, 2},  // truncated toward zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LatticeIndex(c.p, c.s, extent), c.index) << c.p.x << "," << c.p.y;
    }
    // An empty extent has no usable width, and the index is 0.
    EXPECT_EQ(LatticeIndex(Point(1.0, 1.0), 1.0, Envelope()), 0);
}

// The fixed point of merging any two intersecting boxes until none are left.
std::multiset<std::tuple<double, double, double, double>> BruteMerge(std::vector<Envelope> boxes) {
    // Empty boxes go first, so a list of nothing but empty boxes gives an empty result.
    std::erase_if(boxes, [](const Envelope& e) { return e.is_empty(); });
    // Each merge starts the scan again, since the grown box may now meet one that was already
    // passed. The flag also ends both loops right after the erase, before a shifted index is used.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < boxes.size() && !merged; ++i) {
            for (size_t j = i + 1; j < boxes.size() && !merged; ++j) {
                // The comparisons include equality, so boxes that share only an edge or a corner
                // merge.
                if (boxes[i].xmin <= boxes[j].xmax && boxes[j].xmin <= boxes[i].xmax &&
                    boxes[i].ymin <= boxes[j].ymax && boxes[j].ymin <= boxes[i].ymax) {
                    boxes[i].merge(boxes[j]);
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                    merged = true;
                }
            }
        }
    }
    // A multiset makes the comparison independent of the order in which boxes were merged.
    std::multiset<std::tuple<double, double, double, double>> result;
    for (const Envelope& e : boxes) {
        result.emplace(e.xmin, e.ymin, e.xmax, e.ymax);
    }
    return result;
}

TEST(PolygonGeometryTest, MergeOverlappingEnvelopesEqualsPairwiseMerging) {
    std::mt19937 random(11);
    for (int trial = 0; trial < 300; ++trial) {
        // Whole-number corners make edge contacts frequent and keep comparisons exact. A size of 0
        // gives boxes that are lines or points, and the count runs from 0 to 24.
        std::uniform_int_distribution<int> corner(0, 60);
        std::uniform_int_distribution<int> size(0, 12);
        std::vector<Envelope> boxes;
        const int count = trial % 25;
        for (int i = 0; i < count; ++i) {
            if (random() % 7 == 0) {
                boxes.emplace_back();  // empty boxes sort last and drop away
                continue;
            }
            const double x = corner(random);
            const double y = corner(random);
            boxes.emplace_back(x, y, x + size(random), y + size(random));
        }
        const std::vector<Envelope> merged = MergeOverlappingEnvelopes(boxes);
        std::multiset<std::tuple<double, double, double, double>> got;
        for (size_t i = 0; i < merged.size(); ++i) {
            if (i > 0 && merged.size() > 1) {
                // The result must come in order of xmin, which the multisets below can't show.
                ASSERT_LE(merged[i - 1].xmin, merged[i].xmin);
            }
            got.emplace(merged[i].xmin, merged[i].ymin, merged[i].xmax, merged[i].ymax);
        }
        // BruteMerge would drop this lone empty box, so the case is checked separately and
        // skipped.
        if (boxes.size() == 1 && boxes[0].is_empty()) {
            EXPECT_EQ(merged.size(), 1U);  // a single envelope is given back as it is
            continue;
        }
        ASSERT_EQ(got, BruteMerge(boxes)) << "trial " << trial;
    }
    // A chain: A meets B and B meets C, A does not meet C; an edge contact merges.
    const std::vector<Envelope> chain = {Envelope(0, 0, 2, 2), Envelope(4, 3, 6, 6), Envelope(1, 1, 5, 4),
                                         Envelope(7, 0, 8, 1), Envelope(8, 1, 9, 2)};
    // A and C first give (0, 0, 5, 4), which now meets B and grows to (0, 0, 6, 6). The last two
    // boxes touch at the point (8, 1) and merge, but start at x = 7, clear of the first result.
    const std::vector<Envelope> merged = MergeOverlappingEnvelopes(chain);
    ASSERT_EQ(merged.size(), 2U);
    EXPECT_EQ(std::make_tuple(merged[0].xmin, merged[0].ymin, merged[0].xmax, merged[0].ymax),
              std::make_tuple(0.0, 0.0, 6.0, 6.0));
    EXPECT_EQ(std::make_tuple(merged[1].xmin, merged[1].ymin, merged[1].xmax, merged[1].ymax),
              std::make_tuple(7.0, 0.0, 9.0, 2.0));
}

TEST(PolygonGeometryTest, BreaksAboveTheLowestFromCost) {
    const std::vector<double> breaks = {5.0, 10.0, 15.0, 20.0};
    std::vector<ServiceAreaTraversalRecord> records(3);
    records[0].fromCost = 12.0;
    records[1].fromCost = 10.0;
    records[2].fromCost = 30.0;
    // The lowest start cost is 10, and the break at 10 is dropped because a break must lie
    // strictly above it.
    EXPECT_EQ(BreaksAboveLowestCost(records, breaks), (std::vector<double>{15.0, 20.0}));
    EXPECT_EQ(BreaksAboveLowestCost({}, breaks), std::vector<double>{});
    // With a start cost of 0, all breaks lie above the lowest cost and come back unchanged.
    records[1].fromCost = 0.0;
    EXPECT_EQ(BreaksAboveLowestCost(records, breaks), breaks);
}

// GEOS' Douglas-Peucker on the same line: the kept indices, found by coordinates (the points are distinct).
std::vector<bool> GeosKept(const std::vector<Point>& points, double tolerance) {
    GEOSContextHandle_t handle = GEOS_init_r();
    GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(handle, static_cast<unsigned>(points.size()), 2);
    for (size_t i = 0; i < points.size(); ++i) {
        GEOSCoordSeq_setXY_r(handle, sequence, static_cast<unsigned>(i), points[i].x, points[i].y);
    }
    // The line takes over the coordinate sequence, so the sequence is not destroyed separately.
    // The sequence read from the simplified geometry still belongs to that geometry and must be
    // used before it is destroyed.
    GEOSGeometry* line = GEOSGeom_createLineString_r(handle, sequence);
    GEOSGeometry* simple = GEOSSimplify_r(handle, line, tolerance);
    const GEOSCoordSequence* kept = GEOSGeom_getCoordSeq_r(handle, simple);
    unsigned size = 0;
    GEOSCoordSeq_getSize_r(handle, kept, &size);
    std::vector<bool> result(points.size(), false);
    size_t next = 0;
    for (unsigned k = 0; k < size; ++k) {
        double x = 0;
        double y = 0;
        GEOSCoordSeq_getXY_r(handle, kept, k, &x, &y);
        // Simplification keeps vertices in order with their exact coordinates, so one forward pass
        // with exact comparison finds them all. Moving past each match keeps one input point from
        // being matched twice.
        while (next < points.size() && (points[next].x != x || points[next].y != y)) {
            ++next;
        }
        if (next < points.size()) {
            result[next++] = true;
        }
    }
    GEOSGeom_destroy_r(handle, simple);
    GEOSGeom_destroy_r(handle, line);
    GEOS_finish_r(handle);
    return result;
}

TEST(PolygonGeometryTest, ThinPointsKeepsWhatDouglasPeuckerKeeps) {
    std::mt19937 random(23);
    std::uniform_real_distribution<double> step(-3.0, 3.0);
    for (int trial = 0; trial < 60; ++trial) {
        // Sizes run from 0.25 to 1.85 with alternating sign. GEOS gets the absolute value, so the
        // test requires ThinPoints to ignore the sign.
        const double tolerance = (trial % 2 == 0 ? 1.0 : -1.0) * (0.25 + 0.1 * (trial % 17));
        std::vector<Point> points;
        double x = 0.0;
        double y = 0.0;
        for (int i = 0; i < 40; ++i) {
            // x grows by at least 1 per point, which keeps the points distinct, as GeosKept needs.
            x += 1.0 + std::fabs(step(random));
            y += step(random);
            points.emplace_back(x, y, 1000 + i);
        }
        std::vector<Point> thinned = points;
        ThinPoints(static_cast<int32_t>(thinned.size()), thinned.data(), tolerance);
        const std::vector<bool> want = GeosKept(points, std::fabs(tolerance));
        for (size_t i = 0; i < points.size(); ++i) {
            // ThinPoints works in place: a dropped point becomes empty and the array keeps its
            // length, so indices still match the input.
            ASSERT_EQ(!thinned[i].is_empty(), want[i]) << "trial " << trial << " point " << i;
            if (want[i]) {
                EXPECT_EQ(thinned[i].x, points[i].x);
                EXPECT_EQ(thinned[i].id, points[i].id);  // kept points are left as they were
            }
        }
    }
    // The two ends of a line stay, however large the tolerance is.
    std::vector<Point> two = {Point(0, 0), Point(1, 1)};
    ThinPoints(2, two.data(), 100.0);
    EXPECT_FALSE(two[0].is_empty());
    EXPECT_FALSE(two[1].is_empty());
    // Two points are left once the empty ones are passed over, so both count as ends, even though
    // the last array slot is empty.
    std::vector<Point> mostlyEmpty = {Point(0, 0), Point(), Point(1, 0), Point()};
    ThinPoints(4, mostlyEmpty.data(), 100.0);
    EXPECT_FALSE(mostlyEmpty[0].is_empty());
    EXPECT_FALSE(mostlyEmpty[2].is_empty());
}

TEST(PolygonGeometryTest, PartsHoldOneReferencePerPolygon) {
    auto* polygon = new ZANT::Vertexa::Polygon();
    {
        ServiceAreaPolygonPartsMap parts;
        parts[7].key = 7;
        parts[7].breakValues = {5.0, 10.0};
        parts[7].add_polygon(polygon, 4.5);
        // Declared first and assigned afterwards, so that copy assignment is tested and not copy
        // construction.
        ServiceAreaPolygonParts copy;
        copy = parts[7];
        EXPECT_EQ(copy.key, 7);
        EXPECT_EQ(copy.reachedValues, std::vector<double>{4.5});
        ServiceAreaPolygonParts moved(std::move(copy));
        EXPECT_TRUE(copy.polygons.empty());
        // Ours, the map's and the moved copy's.
        EXPECT_EQ(polygon->add_ref(), 4);
        polygon->release();
    }
    // The map and the moved copy have let go at the end of the block, so this last release must
    // reach 0; a leaked reference would leave it higher.
    EXPECT_EQ(polygon->release(), 0);
    ServiceAreaPolygonParts fresh;
    EXPECT_EQ(fresh.key, -1);
}

}  // namespace
}  // namespace meridane
