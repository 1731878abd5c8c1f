// The polygon route zones over the host's geometry, against GEOS on hand polygons (a hard zone covers its
// boundary; a soft zone charges the planar distance to the boundary, or the great circle on the 6378137 m
// sphere in a geographic system), their shared point cache counted through the host, and the RouteZones
// loader on rows of the real host.

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/variant.h"

#include "tests/support/GreatCircle.h"
#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/solver/PolygonZones.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

struct XY {
    double x;
    double y;
};

// An L: the square 0..100 without its upper right quarter, clockwise.
const std::vector<XY> kLShape = {{0, 0}, {0, 100}, {50, 100}, {50, 50}, {100, 50}, {100, 0}, {0, 0}};

const XY kProbes[] = {
    {25, 25},    // inside
    {75, 75},    // in the missing quarter
    {50, 75},    // on an edge
    {100, 0},    // on a vertex
    {50, 50},    // on the reflex vertex
    {75, 50},    // on the inner edge
    {120, 20},   // outside to the right
    {-30, 140},  // outside beyond a corner
};

ComPtr<IGeometry> HostPolygon(const std::vector<XY>& ring) {
    ComPtr<IPointCollection> points;
    EXPECT_EQ(host::testing::CreateObject(CLSID_Polygon, &points), S_OK);
    std::vector<double> xyz;
    for (const XY& p : ring) {
        xyz.insert(xyz.end(), {p.x, p.y, 0.0});
    }
    EXPECT_EQ(points->SetPointsZ(static_cast<LONG>(ring.size()), xyz.data()), S_OK);
    return QueryAs<IGeometry>(points.Get());
}

// The oracle's own polygon, point and answers.
class Geos {
public:
    explicit Geos(const std::vector<XY>& ring) : handle_(GEOS_init_r()) {
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(handle_, static_cast<unsigned>(ring.size()), 2);
        for (size_t i = 0; i < ring.size(); ++i) {
            GEOSCoordSeq_setXY_r(handle_, sequence, static_cast<unsigned>(i), ring[i].x, ring[i].y);
        }
        polygon_ =
            GEOSGeom_createPolygon_r(handle_, GEOSGeom_createLinearRing_r(handle_, sequence), nullptr, 0);
    }

    ~Geos() {
        GEOSGeom_destroy_r(handle_, polygon_);
        GEOS_finish_r(handle_);
    }

    bool Covers(XY p) const {
        GEOSGeometry* point = GEOSGeom_createPointFromXY_r(handle_, p.x, p.y);
        const bool covers = GEOSCovers_r(handle_, polygon_, point) == 1;
        GEOSGeom_destroy_r(handle_, point);
        return covers;
    }

    double Distance(XY p) const {
        GEOSGeometry* point = GEOSGeom_createPointFromXY_r(handle_, p.x, p.y);
        double distance = -1.0;
        GEOSDistance_r(handle_, polygon_, point, &distance);
        GEOSGeom_destroy_r(handle_, point);
        return distance;
    }

    // The point of the boundary nearest to p.
    XY Nearest(XY p) const {
        GEOSGeometry* point = GEOSGeom_createPointFromXY_r(handle_, p.x, p.y);
        const GEOSGeometry* ring = GEOSGetExteriorRing_r(handle_, polygon_);
        GEOSCoordSequence* pair = GEOSNearestPoints_r(handle_, ring, point);
        XY nearest{0, 0};
        GEOSCoordSeq_getXY_r(handle_, pair, 0, &nearest.x, &nearest.y);
        GEOSCoordSeq_destroy_r(handle_, pair);
        GEOSGeom_destroy_r(handle_, point);
        return nearest;
    }

private:
    GEOSContextHandle_t handle_;
    GEOSGeometry* polygon_ = nullptr;
};

class VRPRouteZonesTest : public VRPClassLoadersTest {
protected:
    // An engine order of the test's own folder at a point in engine coordinates.
    VRP::Order* OrderAt(double x, double y) {
        VRP::Order* order = zoneFolder_.add_order(++lastOrder_);
        EXPECT_NE(order, nullptr);
        order->x = x;
        order->y = y;
        return order;
    }

    std::unique_ptr<TQVRPSolver::HardPolygonZone> Hard(const std::vector<XY>& ring, double unitFactor = 1.0) {
        const ComPtr<IGeometry> polygon = HostPolygon(ring);
        auto zone = std::make_unique<TQVRPSolver::HardPolygonZone>(
            QueryAs<IRelationalOperator>(polygon.Get()).Get(), unitFactor);
        EXPECT_EQ(zone->Initialize(), S_OK);
        return zone;
    }

    std::unique_ptr<TQVRPSolver::SoftPolygonZone> Soft(const std::vector<XY>& ring,
                                                       uint32_t kind = 1,
                                                       double unitFactor = 1.0) {
        const ComPtr<IGeometry> polygon = HostPolygon(ring);
        auto zone = std::make_unique<TQVRPSolver::SoftPolygonZone>(
            QueryAs<IProximityOperator>(polygon.Get()).Get(), kind, unitFactor);
        EXPECT_EQ(zone->Initialize(), S_OK);
        return zone;
    }

    VRP::Folder zoneFolder_{VRP::Folder::kPlanar, 1, 0, nullptr};
    int32_t lastOrder_ = 0;
};

TEST_F(VRPRouteZonesTest, HardZonesCoverTheirBoundaryAsGeosDoes) {
    const Geos oracle(kLShape);
    // Engine coordinates at twice the polygon's units: the zone divides by the unit factor.
    const double f = 2.0;
    const auto zone = Hard(kLShape, f);
    for (const XY& p : kProbes) {
        SCOPED_TRACE(::testing::Message() << p.x << ", " << p.y);
        EXPECT_EQ(zone->admits(OrderAt(p.x * f, p.y * f)->stop.get()), oracle.Covers(p));
    }
    double a = 1.0;
    double b = 1.0;
    EXPECT_EQ(zone->evaluate(nullptr, 0, a, b), 0.0);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(zone->distance(OrderAt(500, 500)), 0.0);
}

TEST_F(VRPRouteZonesTest, SoftZonesChargeTheDistanceToTheirBoundary) {
    const Geos oracle(kLShape);
    const auto planar = Soft(kLShape);
    for (const XY& p : kProbes) {
        SCOPED_TRACE(::testing::Message() << p.x << ", " << p.y);
        EXPECT_NEAR(planar->PointDistance(p.x, p.y), oracle.Distance(p), 1e-9);
    }

    // Geographic: the great circle from the point to its nearest boundary point, both in radians.
    const double radians = std::numbers::pi / 180.0;
    const std::vector<XY> square = {{-10, -5}, {-10, 5}, {0, 5}, {0, -5}, {-10, -5}};
    const Geos degrees(square);
    const auto sphere = Soft(square, 0, radians);
    const XY far[] = {{-5, 0}, {3, 1}, {20, 40}, {-60, -30}, {0, 5}};
    for (const XY& p : far) {
        SCOPED_TRACE(::testing::Message() << p.x << ", " << p.y);
        const XY n = degrees.Nearest(p);
        const double expected = degrees.Covers(p) ? 0.0 : host::oracle::GreatCircleMeters(p.x, p.y, n.x, n.y);
        EXPECT_NEAR(sphere->PointDistance(p.x * radians, p.y * radians), expected, 1e-6 * (1.0 + expected));
    }
    // The antipode of the nearest boundary point (0, 0): half the sphere's circumference exactly.
    EXPECT_EQ(sphere->PointDistance(180.0 * radians, 0.0), 20037508.342789244);
}

TEST_F(VRPRouteZonesTest, ASoftZonePricesOnlyTheOrdersOfASequence) {
    const auto zone = Soft(kLShape);
    VRP::Depot* depot = zoneFolder_.add_depot(1);
    ASSERT_NE(depot, nullptr);
    VRP::Stop* start = depot->make_stop(0.0);
    VRP::Stop* middle = depot->make_stop(0.0);
    VRP::Stop* end = depot->make_stop(0.0);
    VRP::Stop* out = OrderAt(120, 20)->stop.get();     // 20 from the boundary
    VRP::Stop* in = OrderAt(25, 25)->stop.get();       // inside
    VRP::Stop* corner = OrderAt(100, 90)->stop.get();  // 40 from the boundary
    double a = 1.0;
    double b = 1.0;
    VRP::Stop* depotsOnly[] = {start, end};
    EXPECT_EQ(zone->evaluate(depotsOnly, 2, a, b), 0.0);
    // A stop of another kind between the orders adds nothing; the depots at both ends are not counted.
    VRP::Stop* sequence[] = {start, out, middle, in, end};
    EXPECT_EQ(zone->evaluate(sequence, 5, a, b), 20.0);
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 0.0);
    VRP::Stop* added[] = {corner};
    EXPECT_EQ(zone->evaluate_with(added, 1, a, b), 60.0);
    // evaluate_with keeps nothing.
    EXPECT_EQ(zone->evaluate_with(added, 0, a, b), 20.0);
    for (VRP::Stop* stop : {start, middle, end}) {
        stop->drop_ref();
    }
}

TEST_F(VRPRouteZonesTest, ClonesShareTheCacheAndOutliveTheirOriginal) {
    const host::testing::ScopedHooks hooks;
    auto soft = Soft(kLShape);
    auto hard = Hard(kLShape);
    // Two orders at one place: one host query per zone.
    VRP::Order* first = OrderAt(120, 20);
    VRP::Order* second = OrderAt(120, 20);
    EXPECT_EQ(soft->distance(first), 20.0);
    EXPECT_EQ(soft->distance(second), 20.0);
    EXPECT_FALSE(hard->admits(first->stop.get()));
    EXPECT_FALSE(hard->admits(second->stop.get()));
    EXPECT_EQ(host::testing::CallCount("IProximityOperator.NearestBoundaryPoint"), 1u);
    EXPECT_EQ(host::testing::CallCount("IRelationalOperator.Contains"), 1u);

    std::unique_ptr<VRP::Zone> softCopy(soft->clone());
    std::unique_ptr<VRP::Zone> hardCopy(hard->clone());
    ASSERT_NE(softCopy, nullptr);
    ASSERT_NE(hardCopy, nullptr);
    EXPECT_EQ(&static_cast<TQVRPSolver::SoftPolygonZone&>(*softCopy).cache(), &soft->cache());
    // The originals go first: their clones keep the cache and the polygon.
    soft.reset();
    hard.reset();
    EXPECT_EQ(softCopy->distance(first), 20.0);
    EXPECT_FALSE(hardCopy->admits(second->stop.get()));
    EXPECT_EQ(host::testing::CallCount("IProximityOperator.NearestBoundaryPoint"), 1u);
    EXPECT_EQ(host::testing::CallCount("IRelationalOperator.Contains"), 1u);
    EXPECT_EQ(softCopy->distance(OrderAt(100, 90)), 40.0);
    EXPECT_EQ(host::testing::CallCount("IProximityOperator.NearestBoundaryPoint"), 2u);
}

TEST_F(VRPRouteZonesTest, RouteZoneRowsGiveRoutesTheirZones) {
    UseExternalMatrix(3);
    LocatedDepot(u"D", 1);
    const auto route = [&](const char16_t* name) {
        return Insert(u"Routes", {{u"Name", Variant(name)}, {u"StartDepotName", Variant(u"D")}});
    };
    const auto shape = [](const std::vector<XY>& ring) {
        Variant value;
        value.vt = VT_UNKNOWN;
        value.punkVal = HostPolygon(ring).Detach();
        return value;
    };
    const LONG hardRoute = route(u"Hard");
    const LONG softRoute = route(u"Soft");
    route(u"Bare");
    Insert(u"RouteZones", {{u"RouteName", Variant(u"hard")}, {u"Shape", shape(kLShape)}});
    Insert(
        u"RouteZones",
        {{u"RouteName", Variant(u"Soft")}, {u"Shape", shape(kLShape)}, {u"IsHardZone", Variant(int32_t{0})}});
    Insert(u"RouteZones", {{u"RouteName", Variant(u"Soft")}, {u"Shape", shape(kLShape)}});
    Insert(u"RouteZones", {{u"RouteName", Variant(u"Nowhere")}, {u"Shape", shape(kLShape)}});
    Insert(u"RouteZones", {{u"Shape", shape(kLShape)}});
    Insert(u"RouteZones", {{u"RouteName", Variant(u"Bare")}});
    EXPECT_EQ(Process(), kInvalidInput);
    (void)TakeThreadError();
    EXPECT_EQ(RowMessages(u"RouteZones"),
              (std::vector<std::u16string>{
                  u"RouteZones (ObjectID = 3) has the same RouteName value as (ObjectID = 2).",
                  u"RouteZones (RouteName = \"Nowhere\") has a RouteName value for an unknown route.",
                  u"RouteZones (ObjectID = 5) does not have a RouteName value.",
                  u"RouteZones (RouteName = \"Bare\") has an empty geometry.",
              }));
    const auto zoneOf = [&](LONG oid) {
        return solver_->RouteRecords().at(oid).route->sequence()->zone();
    };
    EXPECT_NE(dynamic_cast<const TQVRPSolver::HardPolygonZone*>(zoneOf(hardRoute)), nullptr);
    const auto* soft = dynamic_cast<const TQVRPSolver::SoftPolygonZone*>(zoneOf(softRoute));
    ASSERT_NE(soft, nullptr);
    // The first row of the route stays its zone.
    EXPECT_EQ(solver_->RouteRecords().at(softRoute).routeZoneObjectId, 2);
    // The zone works in engine coordinates: the native ones times the solver's unit factor.
    const double f = solver_->UnitFactor();
    EXPECT_NEAR(soft->PointDistance(120 * f, 20 * f), 20 * f, 1e-9);
}

TEST_F(VRPRouteZonesTest, ZonesAndSeedPointsNeedAKnownCoordinateSystem) {
    // The unit factor of a context whose reference is neither projected nor geographic.
    host::NetworkBuilder b("Unknown");
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddCostAttribute("Minutes", host::Units::Minutes, true);
    b.SetSpatialReference({host::SpatialReferenceKind::Unknown, 0, 0.001});
    b.AddEdge(b.AddJunction(0.0, 0.0), b.AddJunction(1000.0, 0.0));
    const std::unique_ptr<host::testing::ContextFixture> unknown = BuildAndPublish(b, u"Unknown");
    ASSERT_TRUE(unknown);
    ASSERT_EQ(solver_->SetSpatialUnitFactor(unknown->Context()), S_OK);
    ASSERT_LT(solver_->UnitFactor(), 0.0);

    Insert(u"Depots", {{u"Name", Variant(u"D")}});
    for (const char16_t* name : {u"A", u"B"}) {
        Insert(u"Routes", {{u"Name", Variant(name)}, {u"StartDepotName", Variant(u"D")}});
        Variant shape;
        shape.vt = VT_UNKNOWN;
        shape.punkVal = HostPolygon(kLShape).Detach();
        Insert(u"RouteZones", {{u"RouteName", Variant(name)}, {u"Shape", shape}});
        Insert(u"RouteSeedPoints", {{u"RouteName", Variant(name)}, {u"SeedPointType", Variant(int32_t{1})}});
    }
    EXPECT_EQ(Process(), kInvalidInput);
    (void)TakeThreadError();
    // Said once per class, not per row.
    std::vector<std::u16string> said;
    for (const std::u16string& text : MessageTexts()) {
        if (text.find(u"unknown coordinate system") != std::u16string::npos) {
            said.push_back(text);
        }
    }
    EXPECT_EQ(said,
              (std::vector<std::u16string>{
                  u"RouteZones class must be empty for a context that has an unknown coordinate system.",
                  u"RouteSeedPoints class must be empty for a context that has an unknown coordinate system.",
              }));
}

}  // namespace
}  // namespace meridane::testing
