#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/model/GridGenerator.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/units.h"
#include "platform/vertexa.h"

#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "tests/servicearea/polygons/GeosPolygons.h"
#include "tests/servicearea/polygons/IndexNetwork.h"
#include "tests/servicearea/polygons/ManhattanJob.h"
#include "tests/support/CreateObject.h"
#include "tests/support/MultiSourceDijkstra.h"
#include "tests/support/ReachedPieces.h"

namespace meridane {
namespace {

using testing::Geos;
using ZANT::Vertexa::Point;

using testing::kCellMeters;
using testing::kMetersPerMinute;
using testing::kSpacing;
using testing::ManhattanJob;

constexpr uint32_t kFacility = 7;

// The builder with its record preparation opened to the tests.
class Builder : public ServiceAreaPolygonBuilder {
public:
    using ServiceAreaPolygonBuilder::ServiceAreaPolygonBuilder;

    // The cells the last collection marked.
    uint64_t MarkedCells() const { return windowCellCount_; }
};

// The diamond of L1 radius r around c.
Geos::Ref Diamond(const Geos& geos, Point c, double r) {
    const std::vector<Point> ring = {{c.x, c.y + r}, {c.x + r, c.y}, {c.x, c.y - r}, {c.x - r, c.y}};
    return geos.own(GEOSGeom_createPolygon_r(geos.get(), geos.RingOf(ring), nullptr, 0));
}

// The pieces as one GEOS multi-line.
Geos::Ref Lines(const Geos& geos, const TraversalRecords& records) {
    std::vector<GEOSGeometry*> lines;
    for (const ServiceAreaTraversalRecord& r : records) {
        GEOSCoordSequence* s = GEOSCoordSeq_create_r(geos.get(), 2, 2);
        GEOSCoordSeq_setXY_r(geos.get(), s, 0, r.fromX, r.fromY);
        GEOSCoordSeq_setXY_r(geos.get(), s, 1, r.toX, r.toY);
        lines.push_back(GEOSGeom_createLineString_r(geos.get(), s));
    }
    return geos.own(GEOSGeom_createCollection_r(geos.get(), GEOS_MULTILINESTRING, lines.data(),
                                                static_cast<unsigned>(lines.size())));
}

const ZANT::Vertexa::Polygon& PolygonAt(const ServiceAreaPolygonParts& parts, size_t i) {
    return *static_cast<const ZANT::Vertexa::Polygon*>(parts.polygons.at(i));
}

ServiceAreaPolygonParts PartsWithBreaks(std::vector<double> breaks) {
    ServiceAreaPolygonParts parts;
    parts.breakValues = std::move(breaks);
    return parts;
}

// Builds per facility or merged over a copy of the records.
ServiceAreaPolygonParts BuildParts(ServiceAreaIndexState& state,
                                   TraversalRecords records,
                                   const std::vector<double>& breaks,
                                   bool merged,
                                   bool split,
                                   double trimMeters,
                                   std::vector<int32_t> excluded = {},
                                   uint64_t* markedCells = nullptr) {
    Builder builder(&state, std::move(excluded), trimMeters, 0.0);
    ServiceAreaPolygonParts parts = PartsWithBreaks(breaks);
    if (!merged) {
        builder.BuildPerFacility(records, split, false, parts);
    } else {
        ServiceAreaPolygonPartsMap map;
        map.emplace(-1, std::move(parts));
        builder.BuildMergedRanges(records, split, false, map);
        parts = std::move(map.begin()->second);
    }
    if (markedCells != nullptr) {
        *markedCells = builder.MarkedCells();
    }
    return parts;
}

// Costs summed along 20 edges of 0.2 minutes carry rounding.
void ExpectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "entry " << i;
    }
}

struct Route {
    const char* name;
    bool merged;
    bool geographic;
};

constexpr Route kRoutes[] = {
    {"per facility, projected", false, false},
    {"per facility, geographic", false, true},
    {"merged, projected", true, false},
    {"merged, geographic", true, true},
};

// Untrimmed polygons follow the L1 balls of a Manhattan grid: within one grid spacing plus one cell of the
// diamond (Hausdorff), with its area; split rings are disjoint and unite into the largest polygon.
TEST(ServiceAreaPolygonBuilderBuild, UntrimmedPolygonsFollowTheL1BallsOfAManhattanGrid) {
    const std::vector<double> breaks = {2.0, 3.0, 4.0};
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        ManhattanJob job(51, route.geographic);
        const int32_t center = job.Junction(25, 25);
        const TraversalRecords records = job.Reach({{center, 0.0}}, {kFacility}, breaks.back());
        Geos geos;
        const ServiceAreaPolygonParts whole =
            BuildParts(job.State(), records, breaks, route.merged, false, -1.0);
        ASSERT_EQ(whole.polygons.size(), breaks.size());
        EXPECT_EQ(whole.reachedValues, breaks);
        EXPECT_EQ(whole.key, route.merged ? -1 : static_cast<int32_t>(kFacility));
        const double tolerance = job.Units(kSpacing + kCellMeters);
        for (size_t i = 0; i < breaks.size(); ++i) {
            SCOPED_TRACE(breaks[i]);
            ASSERT_NE(whole.polygons[i], nullptr);
            Geos::Ref polygon = geos.PolygonOf(PolygonAt(whole, i));
            EXPECT_EQ(GEOSisValid_r(geos.get(), polygon.get()), 1);
            const double r = job.Units(breaks[i] * kMetersPerMinute);
            Geos::Ref ball = Diamond(geos, job.At(center), r);
            double hausdorff = 0.0;
            ASSERT_EQ(GEOSHausdorffDistance_r(geos.get(), polygon.get(), ball.get(), &hausdorff), 1);
            EXPECT_LE(hausdorff, tolerance);
            EXPECT_NEAR(geos.Area(polygon.get()) / (2.0 * r * r), 1.0, 0.1);
        }

        const ServiceAreaPolygonParts split =
            BuildParts(job.State(), records, breaks, route.merged, true, -1.0);
        ASSERT_EQ(split.polygons.size(), breaks.size());
        std::vector<Geos::Ref> rings;
        for (size_t i = 0; i < breaks.size(); ++i) {
            rings.push_back(geos.PolygonOf(PolygonAt(split, i)));
            EXPECT_EQ(GEOSisValid_r(geos.get(), rings.back().get()), 1);
        }
        // The first polygon is the disc, kept whole.
        Geos::Ref disc = geos.PolygonOf(PolygonAt(whole, 0));
        EXPECT_EQ(GEOSEquals_r(geos.get(), rings[0].get(), disc.get()), 1);
        const double cellArea = job.Units(kCellMeters) * job.Units(kCellMeters);
        for (size_t i = 0; i < rings.size(); ++i) {
            for (size_t j = i + 1; j < rings.size(); ++j) {
                Geos::Ref common = geos.own(GEOSIntersection_r(geos.get(), rings[i].get(), rings[j].get()));
                EXPECT_LT(geos.Area(common.get()), 1e-6 * cellArea) << i << " and " << j;
            }
        }
        std::vector<GEOSGeometry*> parts;
        for (const Geos::Ref& ring : rings) {
            parts.push_back(GEOSGeom_clone_r(geos.get(), ring.get()));
        }
        Geos::Ref all = geos.own(GEOSGeom_createCollection_r(
            geos.get(), GEOS_GEOMETRYCOLLECTION, parts.data(), static_cast<unsigned>(parts.size())));
        Geos::Ref united = geos.own(GEOSUnaryUnion_r(geos.get(), all.get()));
        Geos::Ref largest = geos.PolygonOf(PolygonAt(whole, breaks.size() - 1));
        Geos::Ref difference = geos.own(GEOSSymDifference_r(geos.get(), united.get(), largest.get()));
        EXPECT_LT(geos.Area(difference.get()), 1e-6 * cellArea);
    }
}

// Trimmed polygons cover every reached piece and stay within the trim distance plus one cell of them.
TEST(ServiceAreaPolygonBuilderBuild, TrimmedPolygonsCoverThePiecesAndStayNearThem) {
    const std::vector<double> breaks = {1.0, 2.5};
    constexpr double kTrim = 100.0;
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        ManhattanJob job(31, route.geographic);
        const int32_t center = job.Junction(15, 15);
        const TraversalRecords records = job.Reach({{center, 0.0}}, {kFacility}, breaks.back());
        Geos geos;
        const ServiceAreaPolygonParts parts =
            BuildParts(job.State(), records, breaks, route.merged, false, kTrim);
        ASSERT_EQ(parts.polygons.size(), breaks.size());
        for (size_t i = 0; i < breaks.size(); ++i) {
            SCOPED_TRACE(breaks[i]);
            TraversalRecords within;
            for (const ServiceAreaTraversalRecord& r : records) {
                if (r.toCost <= breaks[i]) {
                    within.push_back(r);
                }
            }
            ASSERT_NE(parts.polygons[i], nullptr);
            Geos::Ref polygon = geos.PolygonOf(PolygonAt(parts, i));
            EXPECT_EQ(GEOSisValid_r(geos.get(), polygon.get()), 1);
            // Pieces ending at the break lose their last cells to the trim disc's reach, so the polygon
            // ends within a cell of their ends there.
            Geos::Ref lines = Lines(geos, within);
            Geos::Ref grown = geos.own(GEOSBuffer_r(geos.get(), polygon.get(), job.Units(kCellMeters), 8));
            Geos::Ref outside = geos.own(GEOSDifference_r(geos.get(), lines.get(), grown.get()));
            double length = 0.0;
            GEOSLength_r(geos.get(), outside.get(), &length);
            EXPECT_LT(length, job.Units(1e-6));
            // Every vertex of the polygon lies within the trim distance plus one cell of the pieces.
            const auto& vertices = PolygonAt(parts, i);
            double farthest = 0.0;
            for (int32_t k = 0; k < vertices.get_point_count(); ++k) {
                const Point p = vertices.get_point(k);
                Geos::Ref point = geos.own(GEOSGeom_createPointFromXY_r(geos.get(), p.x, p.y));
                double distance = 0.0;
                GEOSDistance_r(geos.get(), point.get(), lines.get(), &distance);
                farthest = std::max(farthest, distance);
            }
            EXPECT_LE(farthest, job.Units(kTrim + kCellMeters));
        }
    }
}

// The network ends before the last breaks: the first break beyond it gets the polygon of everything, with
// the largest cost reached (per facility) or as its break value (merged), and later breaks get none.
TEST(ServiceAreaPolygonBuilderBuild, BreaksStopWhereTheNetworkEnds) {
    struct Case {
        const char* name;
        bool merged;
        std::vector<double> breaks;
        std::vector<double> reached;
        std::vector<double> breaksAfter;
    };

    // From a corner of an 11 x 11 grid the network ends at 20 edges, 4 minutes.
    const Case cases[] = {
        {"per facility", false, {1.5, 3.0, 4.5, 6.0}, {1.5, 3.0, 4.0}, {1.5, 3.0, 4.5, 6.0}},
        {"merged", true, {1.5, 3.0, 4.5, 6.0}, {1.5, 3.0, 4.0}, {1.5, 3.0, 4.0, 6.0}},
        {"breaks at or below the start cost", false, {-1.0, 0.0, 2.0}, {2.0}, {2.0}},
        {"single break within the network", true, {2.0}, {2.0}, {2.0}},
    };
    ManhattanJob job(11, false);
    const TraversalRecords records = job.Reach({{job.Junction(0, 0), 0.0}}, {kFacility}, 10.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ServiceAreaPolygonParts parts =
            BuildParts(job.State(), records, c.breaks, c.merged, false, -1.0);
        ExpectNear(parts.reachedValues, c.reached);
        ExpectNear(parts.breakValues, c.breaksAfter);
        ASSERT_EQ(parts.polygons.size(), c.reached.size());
        Geos geos;
        for (size_t i = 0; i < parts.polygons.size(); ++i) {
            ASSERT_NE(parts.polygons[i], nullptr);
            Geos::Ref polygon = geos.PolygonOf(PolygonAt(parts, i));
            EXPECT_EQ(GEOSisValid_r(geos.get(), polygon.get()), 1);
        }
    }
}

// Jobs that reach nothing to show leave the parts as they were; records on excluded sources take the
// merged route and change nothing of the polygons, and the facility keeps its id.
TEST(ServiceAreaPolygonBuilderBuild, ExcludedSourcesAndEmptyJobs) {
    ManhattanJob job(21, false);
    const TraversalRecords records = job.Reach({{job.Junction(10, 10), 0.0}}, {kFacility}, 2.0);
    const std::vector<double> breaks = {1.0, 2.0};
    const ServiceAreaPolygonParts plain = BuildParts(job.State(), records, breaks, false, true, -1.0);
    ASSERT_EQ(plain.polygons.size(), 2u);

    // Copies of the pieces on another source, moved far off: they would change every polygon if kept.
    TraversalRecords withExcluded = records;
    for (ServiceAreaTraversalRecord r : records) {
        r.sourceId = 9;
        r.fromX += 5000.0;
        r.toX += 5000.0;
        withExcluded.push_back(r);
    }
    TraversalRecords allExcluded = records;
    for (ServiceAreaTraversalRecord& r : allExcluded) {
        r.sourceId = 9;
    }
    Geos geos;
    for (const bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged" : "per facility");
        const ServiceAreaPolygonParts parts =
            BuildParts(job.State(), withExcluded, breaks, merged, true, -1.0, {9, 4});
        EXPECT_EQ(parts.key, merged ? -1 : static_cast<int32_t>(kFacility));
        EXPECT_EQ(parts.reachedValues, plain.reachedValues);
        ASSERT_EQ(parts.polygons.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            Geos::Ref expected = geos.PolygonOf(PolygonAt(plain, i));
            Geos::Ref actual = geos.PolygonOf(PolygonAt(parts, i));
            Geos::Ref difference = geos.own(GEOSSymDifference_r(geos.get(), expected.get(), actual.get()));
            EXPECT_LT(geos.Area(difference.get()), 1.0) << "break " << breaks[i];
        }

        for (const TraversalRecords& nothing : {allExcluded, TraversalRecords{}}) {
            const ServiceAreaPolygonParts untouched =
                BuildParts(job.State(), nothing, breaks, merged, true, -1.0, {9});
            EXPECT_TRUE(untouched.polygons.empty());
            EXPECT_TRUE(untouched.reachedValues.empty());
            EXPECT_EQ(untouched.breakValues, breaks);
        }
    }
}

// Pieces whose edges have no cell path give their break a null polygon.
TEST(ServiceAreaPolygonBuilderBuild, ABreakWithoutCellsGetsANullPolygon) {
    ManhattanJob job(11, false);
    TraversalRecords records = job.Reach({{job.Junction(5, 5), 0.0}}, {kFacility}, 1.0);
    for (ServiceAreaTraversalRecord& r : records) {
        r.sourceOID += 100000;
    }
    const ServiceAreaPolygonParts parts = BuildParts(job.State(), records, {1.0}, false, false, -1.0);
    ASSERT_EQ(parts.polygons.size(), 1u);
    EXPECT_EQ(parts.polygons[0], nullptr);
    EXPECT_EQ(parts.reachedValues, std::vector<double>{1.0});
}

// Four facilities reach the sides of a square ring in a merged job. The hole inside is kept only when it is
// large and an edge that none of them reached within the break runs through it.
TEST(ServiceAreaPolygonBuilderBuild, MergedHolesAreKeptOnlyWhenLargeAndCrossedByUnreachedNetwork) {
    struct Case {
        const char* name;
        // The ring's inner side spans junction rows and columns lo..hi.
        int32_t lo;
        int32_t hi;
        bool unreachedInside;
        bool kept;
    };

    const Case cases[] = {
        {"large hole crossed by an unreached edge", 8, 22, true, true},
        {"large hole without network", 8, 22, false, false},
        {"small hole crossed by an unreached edge", 8, 10, true, false},
    };
    ManhattanJob job(31, false);
    Geos geos;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraversalRecords records;
        const int32_t outerLo = c.lo - 3;
        const int32_t outerHi = c.hi + 3;
        job.AddBlock(records, outerLo, c.lo, outerLo, outerHi, 0.0, 1.0, 1);
        job.AddBlock(records, c.hi, outerHi, outerLo, outerHi, 0.0, 1.0, 2);
        job.AddBlock(records, outerLo, outerHi, outerLo, c.lo, 0.0, 1.0, 3);
        job.AddBlock(records, outerLo, outerHi, c.hi, outerHi, 0.0, 1.0, 4);
        if (c.unreachedInside) {
            const int32_t mid = (c.lo + c.hi) / 2;
            records.push_back(job.Piece(job.Junction(mid, mid), job.Junction(mid, mid + 1), 5.0, 5.2, 5));
        }
        for (ServiceAreaTraversalRecord& r : records) {
            r.groupKey = r.facilityKey;
        }
        const ServiceAreaPolygonParts parts = BuildParts(job.State(), records, {1.5}, true, false, -1.0);
        ASSERT_EQ(parts.polygons.size(), 1u);
        ASSERT_NE(parts.polygons[0], nullptr);
        Geos::Ref polygon = geos.PolygonOf(PolygonAt(parts, 0));
        EXPECT_EQ(GEOSisValid_r(geos.get(), polygon.get()), 1);
        ASSERT_EQ(GEOSGetNumGeometries_r(geos.get(), polygon.get()), 1);
        const GEOSGeometry* part = GEOSGetGeometryN_r(geos.get(), polygon.get(), 0);
        EXPECT_EQ(GEOSGetNumInteriorRings_r(geos.get(), part), c.kept ? 1 : 0);
    }
}

// From 4097 records on, a stored index collects cells in the grid mode, which marks only the records next
// to the outside and the walks toward the start; on hole-free jobs its polygon is the single walk's.
TEST(ServiceAreaPolygonBuilderBuild, TheGridModeGivesTheSingleWalkPolygonOnHoleFreeJobs) {
    struct Case {
        const char* name;
        bool geographic;
        bool merged;
        double trimMeters;
    };

    const Case cases[] = {
        {"per facility, projected", false, false, -1.0},
        {"per facility, geographic, trimmed", true, false, 100.0},
        {"merged, projected, trimmed", false, true, 100.0},
    };
    const std::vector<double> breaks = {7.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManhattanJob job(81, c.geographic);
        const TraversalRecords records = job.Reach({{job.Junction(40, 40), 0.0}}, {kFacility}, breaks.back());
        ASSERT_GT(records.size(), ServiceAreaPolygonBuilder::kSingleWalkRecords);
        // The state loaded before the tables exist samples paths on the fly, which walks every record.
        uint64_t allCells = 0;
        const ServiceAreaPolygonParts single =
            BuildParts(job.State(), records, breaks, c.merged, false, c.trimMeters, {}, &allCells);
        ComPtr<IServiceAreaIndex> index = testing::CreateIndex(job.Dataset());
        ASSERT_TRUE(index);
        ASSERT_EQ(index->Rebuild(), S_OK);
        ServiceAreaIndexState stored;
        VARIANT_BOOL found = VARIANT_FALSE;
        ASSERT_EQ(stored.Load(job.Dataset(), &found), S_OK);
        ASSERT_EQ(found, VARIANT_TRUE);
        stored.SelectSamplingLevel(kCellMeters);
        uint64_t shellCells = 0;
        const ServiceAreaPolygonParts grid =
            BuildParts(stored, records, breaks, c.merged, false, c.trimMeters, {}, &shellCells);
        EXPECT_LT(shellCells, allCells / 2);
        ASSERT_EQ(single.polygons.size(), 1u);
        ASSERT_EQ(grid.polygons.size(), 1u);
        ASSERT_NE(grid.polygons[0], nullptr);
        EXPECT_EQ(grid.reachedValues, single.reachedValues);
        Geos geos;
        Geos::Ref expected = geos.PolygonOf(PolygonAt(single, 0));
        Geos::Ref actual = geos.PolygonOf(PolygonAt(grid, 0));
        EXPECT_EQ(GEOSisValid_r(geos.get(), actual.get()), 1);
        Geos::Ref difference = geos.own(GEOSSymDifference_r(geos.get(), expected.get(), actual.get()));
        EXPECT_EQ(geos.Area(difference.get()), 0.0);
    }
}

}  // namespace
}  // namespace meridane
