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
#include "tests/support/CreateObject.h"
#include "tests/support/MultiSourceDijkstra.h"
#include "tests/support/ReachedPieces.h"

namespace meridane {
namespace {

using testing::Geos;
using ZANT::Vertexa::Point;

constexpr double kSpacing = 100.0;
constexpr double kMetersPerMinute = 500.0;
constexpr double kCellMeters = 25.0;
constexpr uint32_t kFacility = 7;

// The builder with its record preparation opened to the tests.
class Builder : public ServiceAreaPolygonBuilder {
public:
    using ServiceAreaPolygonBuilder::PrepareRecords;
    using ServiceAreaPolygonBuilder::ServiceAreaPolygonBuilder;
};

// A Manhattan street grid published in a memory workspace, its index state sampled on the fly at 25 m, and
// the pieces a search from one junction reaches, made from the oracle's junction costs.
class ManhattanJob {
public:
    ManhattanJob(int32_t side, bool geographic) {
        host::GridOptions options = host::GridOptions::Manhattan();
        options.metersPerMinute = kMetersPerMinute;
        options.geographic = geographic;
        host::NetworkResult built = host::GenerateGrid({side, side, kSpacing, 1}, options);
        EXPECT_TRUE(built.ok()) << built.error.message;
        network_ = built.network;
        unit_ = geographic ? platform::units::MetersPerUnit(static_cast<int32_t>(host::Units::DecimalDegrees))
                           : 1.0;
        ComPtr<IWorkspaceFactory> factory;
        EXPECT_EQ(host::testing::CreateObject(CLSID_MemoryWorkspaceFactoryA, &factory), S_OK);
        ComPtr<IWorkspace> workspace;
        EXPECT_EQ(factory->Create(HxCore::BString(u"Grid"), workspace.GetAddressOf()), S_OK);
        EXPECT_EQ(host::CreateNetworkDataset(network_, workspace.Get(), u"Grid", dataset_.GetAddressOf()),
                  S_OK);
        VARIANT_BOOL found = VARIANT_FALSE;
        EXPECT_EQ(state_.Load(dataset_.Get(), &found), S_OK);
        state_.SelectSamplingLevel(kCellMeters);
        host::oracle::OracleOptions oracle;
        oracle.costAttribute = "Minutes";
        graph_ = std::make_unique<host::oracle::NodeGraph>(*network_, oracle);
    }

    // The junction at (row, column) from the lower left.
    int32_t Junction(int32_t row, int32_t column) const {
        return row * static_cast<int32_t>(std::lround(std::sqrt(network_->JunctionCount()))) + column + 1;
    }

    TraversalRecords Reach(const std::vector<host::oracle::Seed>& seeds,
                           const std::vector<uint32_t>& keys,
                           double maxCost) {
        const host::oracle::MultiSourceResult costs = host::oracle::SolveMultiSource(*graph_, seeds);
        return host::oracle::ReachedPieces(*network_, *graph_, costs, keys, maxCost);
    }

    Point At(int32_t junction) const {
        const host::Junction& j = network_->JunctionAt(junction);
        return Point(j.x, j.y);
    }

    // Metres in map units.
    double Units(double meters) const { return meters / unit_; }

    ServiceAreaIndexState& State() { return state_; }

private:
    std::shared_ptr<const host::NetworkModel> network_;
    ComPtr<INetworkDataset> dataset_;
    ServiceAreaIndexState state_;
    std::unique_ptr<host::oracle::NodeGraph> graph_;
    double unit_ = 1.0;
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
                                   std::vector<int32_t> excluded = {}) {
    Builder builder(&state, std::move(excluded), trimMeters, 0.0);
    if (!merged) {
        ServiceAreaPolygonParts parts = PartsWithBreaks(breaks);
        builder.BuildPerFacility(records, split, false, parts);
        return parts;
    }
    ServiceAreaPolygonPartsMap map;
    map.emplace(-1, PartsWithBreaks(breaks));
    builder.BuildMergedRanges(records, split, false, map);
    return map.begin()->second;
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

}  // namespace
}  // namespace meridane
