/*
 * Checks that NetworkLocator maps points, lines and polygons onto the edges and junctions of small
 * networks with known answers. The point tests call LocatePoint with a search tolerance and a
 * junction snap tolerance, then compare the element, position, side and snapped coordinates. The
 * line and polygon tests compare lists of edge ranges, which come in EID order with the Along
 * entry before the Against one. Most expected values are worked out by hand on a fixed network or
 * a tiny one built in the test; a jittered grid is compared with an exhaustive search instead.
 * Each locator is built from a shared, finished model.
 */
#include "host/model/NetworkLocator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/GridGenerator.h"
#include "host/model/NetworkBuilder.h"

#include "tests/support/HandNetwork.h"

namespace host {
namespace {

namespace geom = platform::geom;

// Absolute slack for positions between 0 and 1 and for map coordinates in the hundreds, wide
// enough for rounding in doubles but far below the differences the cases rely on.
constexpr double kEps = 1e-9;

// Uses EXPECT because a gtest ASSERT cannot return from a function with a value. A failed build is
// reported here and the model is still returned, so callers assert that it is set before going on.
std::shared_ptr<const NetworkModel> HandModel() {
    NetworkResult result = testing::BuildHandNetwork();
    EXPECT_TRUE(result.ok()) << result.error.message;
    return result.network;
}

// Poles (junction features, source 1) and streets along y = 0 and y = -50, an unlocatable ferry along y = 10.
//
//   7 ==ferry== 8         y = 10
//   1 --street-- 2        y = 0
//   5(pole) -- 6          y = -50 (x 50 .. 150)
struct FerryNetwork {
    // The three source ids are kept so that tests can compare against what the builder assigned
    // rather than assume numbers.
    int32_t poles = 0;
    int32_t streets = 0;
    int32_t ferries = 0;
    std::shared_ptr<const NetworkModel> model;
};

// EIDs count from 1 in the order of the Add calls: junctions 1 and 2 carry the street, 3 is the
// pole, 4 the other end of its street, 5 and 6 the ferry. Reordering the calls would break the
// literal EIDs in the edges below and in the test.
FerryNetwork BuildFerryNetwork() {
    FerryNetwork n;
    NetworkBuilder b("Ferry");
    // Added before the streets so that it gets the lower source id, which decides the tie between
    // the pole and the edge starting at it.
    n.poles = b.AddSource("Poles", SourceType::JunctionFeatures);
    n.streets = b.AddSource("Streets", SourceType::EdgeFeatures);
    // The last argument makes this source unlocatable: its edges never become the result, but they
    // still count when onClosest is worked out.
    n.ferries = b.AddSource("Ferries", SourceType::EdgeFeatures, false);
    b.AddSource("SystemJunctions", SourceType::SystemJunctions);
    b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    JunctionSpec pole;
    pole.x = 50;
    pole.y = -50;
    pole.sourceId = n.poles;
    b.AddJunction(pole);
    b.AddJunction(150, -50);
    b.AddJunction(0, 10);
    b.AddJunction(100, 10);
    // No geometry is given, so an edge runs straight between its junctions. Edge 2 thus goes from
    // x 50 to 150, and a point at x 120 falls at (120 - 50) / 100 = 0.7.
    const auto edge = [&](int32_t from, int32_t to, int32_t source) {
        EdgeSpec request;
        request.fromJunction = from;
        request.toJunction = to;
        request.sourceId = source;
        b.AddEdge(std::move(request));
    };
    edge(1, 2, n.streets);  // 1
    edge(3, 4, n.streets);  // 2
    edge(5, 6, n.ferries);  // 3
    NetworkResult result = b.Build();
    EXPECT_TRUE(result.ok()) << result.error.message;
    n.model = result.network;
    return n;
}

// One row for LocatePoint: the query point, then the expected result. A side of 1 means right of
// the edge's direction and 2 left of it.
struct PointCase {
    const char* name;
    double x;
    double y;
    int32_t eid;
    int32_t oid;  // 0: the feature of eid
    // Measured along the whole source feature, not the single edge. The street is 400 long and
    // split into edges of 100, 100 and 200, so x = 300 on edge 3 gives 300 / 400 = 0.75.
    double position;
    int32_t side;
    double snappedX;
    double snappedY;
};

// Ties are the delicate part: among equally near edges the lower feature OID wins, and within one
// edge the lower position, so the answer does not depend on search order.
TEST(NetworkLocator, PutsPointsOnTheNearestEdgeWithPositionAndSide) {
    const auto model = HandModel();
    ASSERT_TRUE(model);
    const NetworkLocator locator(model);
    const PointCase cases[] = {
        // Edges 1 to 3 are one street: positions are fractions of the whole street.
        {"below street, right", 50, -10, 1, 1, 0.125, 1, 50, 0},
        {"above street, left", 50, 10, 1, 1, 0.125, 2, 50, 0},
        {"long third edge", 300, 30, 3, 1, 0.75, 2, 300, 0},
        // Beyond the end of edge 3: edge 10 ends there too; the street has the lower OID.
        {"beyond the street's end", 450, -20, 3, 1, 1.0, 1, 400, 0},
        // Four edges meet at junction 6; edge 4 has the lowest OID among them.
        {"exactly on junction 6", 100, 100, 4, 0, 1.0, 1, 100, 100},
        // Equidistant from edges 2, 5, 8 and 9: the street (OID 1) wins.
        {"equal distances", 150, 50, 2, 1, 0.375, 2, 150, 0},
        // The apex of the bent edge 13, from above (left of its direction) and below.
        {"outside the bend", 150, 260, 13, 0, 0.5, 2, 150, 250},
        // From below, both segments are 7.07 away: the lower position wins.
        {"inside the bend", 150, 240, 13, 0, 0.45, 1, 145, 245},
        {"left of a vertical edge", 90, 50, 8, 0, 0.5, 2, 100, 50},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A snap tolerance of 0 keeps junctions from pulling the point away, so the nearest edge
        // alone decides.
        const LocatedPoint p = locator.LocatePoint(c.x, c.y, 1000.0, 0.0);
        ASSERT_TRUE(p.found);
        EXPECT_EQ(p.elementType, ElementType::Edge);
        EXPECT_EQ(p.eid, c.eid);
        EXPECT_EQ(p.sourceId, 1);
        EXPECT_EQ(p.oid, c.oid ? c.oid : model->EdgeAt(c.eid).featureOid);
        EXPECT_NEAR(p.position, c.position, kEps);
        EXPECT_EQ(p.side, c.side);
        EXPECT_NEAR(p.snapped.x, c.snappedX, kEps);
        EXPECT_NEAR(p.snapped.y, c.snappedY, kEps);
        // The distance runs from the query point to the snapped one, also past an edge's end:
        // (450, -20) to (400, 0) gives hypot(50, 20), about 53.85.
        EXPECT_NEAR(p.distance, std::hypot(c.x - c.snappedX, c.y - c.snappedY), kEps);
        EXPECT_EQ(p.onLine, p.distance == 0.0);
        EXPECT_TRUE(p.onClosest);
    }
}

TEST(NetworkLocator, NothingWithinTheToleranceOrBadCoordinates) {
    const auto model = HandModel();
    ASSERT_TRUE(model);
    const NetworkLocator locator(model);
    // The tolerance is inclusive: the street is exactly 10 away, so 9.99 misses it and 10.0 finds
    // it.
    EXPECT_FALSE(locator.LocatePoint(50, -10, 9.99, 0.0).found);
    EXPECT_TRUE(locator.LocatePoint(50, -10, 10.0, 0.0).found);
    EXPECT_FALSE(locator.LocatePoint(-1000, -1000, 5000.0 / 10, 0.0).found);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Coordinates that are not finite must give a plain "not found", even with a tolerance that
    // covers the network.
    EXPECT_FALSE(locator.LocatePoint(nan, 0, 1000.0, 0.0).found);
    EXPECT_FALSE(locator.LocatePoint(0, std::numeric_limits<double>::infinity(), 1000.0, 0.0).found);
    // The point lies on the street's start at distance 0, so only the negative tolerance can
    // reject it.
    EXPECT_FALSE(locator.LocatePoint(0, 0, -1.0, 0.0).found);
}

// The snap takes precedence over a nearer edge, but only if the junction is within both
// tolerances. The same point is tried with snap tolerances just below and just above the
// junction's distance of hypot(5, 10), about 11.18.
TEST(NetworkLocator, JunctionSnapToleranceMovesThePointToTheJunction) {
    const auto model = HandModel();
    ASSERT_TRUE(model);
    const NetworkLocator locator(model);
    // Nearest is edge 8 (5 away); junction 2 lies 11.2 away. Junction 2 is a system junction, so the
    // location is the end of the lowest incident street: edge 1's end, at 0.25 of the street.
    const LocatedPoint plain = locator.LocatePoint(95, 10, 1000.0, 10.0);
    ASSERT_TRUE(plain.found);
    EXPECT_EQ(plain.eid, 8);
    EXPECT_NEAR(plain.position, 0.1, kEps);

    const LocatedPoint snapped = locator.LocatePoint(95, 10, 1000.0, 12.0);
    ASSERT_TRUE(snapped.found);
    EXPECT_EQ(snapped.eid, 1);
    EXPECT_EQ(snapped.oid, 1);
    EXPECT_NEAR(snapped.position, 0.25, kEps);
    // Compared exactly, since a snapped point takes the junction's own coordinates rather than
    // computed ones.
    EXPECT_EQ(snapped.snapped.x, 100.0);
    EXPECT_EQ(snapped.snapped.y, 0.0);
    EXPECT_NEAR(snapped.distance, std::hypot(5.0, 10.0), kEps);
    // The side still comes from the query point: (95, 10) lies above the eastward street, hence
    // left, although the snapped point is on it.
    EXPECT_EQ(snapped.side, 2);

    // The search tolerance still bounds the snap.
    EXPECT_EQ(locator.LocatePoint(95, 10, 6.0, 12.0).eid, 8);

    // Junctions 2 and 3 lie equally far: the lower EID, 2, is the one snapped to (edge 3's start would be
    // junction 3's).
    const LocatedPoint tie = locator.LocatePoint(150, 10, 1000.0, 60.0);
    ASSERT_TRUE(tie.found);
    EXPECT_EQ(tie.eid, 1);
    EXPECT_NEAR(tie.position, 0.25, kEps);
    EXPECT_EQ(tie.snapped.x, 100.0);
}

// Covers results that are junctions rather than edges, and sources that may be nearest but must
// not be returned.
TEST(NetworkLocator, JunctionFeaturesAndUnlocatableSources) {
    const FerryNetwork n = BuildFerryNetwork();
    ASSERT_TRUE(n.model);
    const NetworkLocator locator(n.model);
    const int32_t poleOid = n.model->JunctionAt(3).featureOid;

    // The pole and the end of edge 2 are both 5 away: the poles have the lower source id.
    LocatedPoint p = locator.LocatePoint(50, -45, 1000.0, 0.0);
    ASSERT_TRUE(p.found);
    EXPECT_EQ(p.elementType, ElementType::Junction);
    EXPECT_EQ(p.eid, 3);
    EXPECT_EQ(p.sourceId, n.poles);
    EXPECT_EQ(p.oid, poleOid);
    // A junction feature has no length to measure along, so its position is 0.
    EXPECT_EQ(p.position, 0.0);

    p = locator.LocatePoint(120, -45, 1000.0, 0.0);
    EXPECT_EQ(p.sourceId, n.streets);
    EXPECT_EQ(p.eid, 2);
    EXPECT_NEAR(p.position, 0.7, kEps);

    // Within the snap tolerance of the pole: snapped onto the junction feature.
    p = locator.LocatePoint(55, -45, 1000.0, 8.0);
    EXPECT_EQ(p.elementType, ElementType::Junction);
    EXPECT_EQ(p.oid, poleOid);
    EXPECT_EQ(p.snapped.x, 50.0);
    EXPECT_EQ(p.snapped.y, -50.0);

    // The ferry (2 away) is passed over for the street (8 away).
    p = locator.LocatePoint(50, 8, 1000.0, 0.0);
    ASSERT_TRUE(p.found);
    EXPECT_EQ(p.sourceId, n.streets);
    EXPECT_EQ(p.eid, 1);
    EXPECT_NEAR(p.distance, 8.0, kEps);
    // Tells the caller that something nearer, here the ferry, was skipped. At (50, 3) the street
    // is 3 away and the ferry 7, so the flag is true again.
    EXPECT_FALSE(p.onClosest);

    p = locator.LocatePoint(50, 3, 1000.0, 0.0);
    EXPECT_EQ(p.eid, 1);
    EXPECT_TRUE(p.onClosest);

    // Only the ferry within the tolerance: nothing found.
    EXPECT_FALSE(locator.LocatePoint(50, 12, 5.0, 0.0).found);
}

// Exact distance from a point to a polyline and the fraction of its length there.
void NearestOnPath(
    const std::vector<geom::Vertex>& path, double x, double y, double* distance, double* fraction) {
    // The total length is needed first, because the fraction is relative to the whole path. For
    // (0, 0), (100, 0), (100, 100) and the point (110, 50), the second segment is nearest at t =
    // 0.5, giving (100 + 50) / 200 = 0.75. A path with fewer than two vertices leaves the distance
    // infinite and the fraction unwritten, so callers initialise it.
    double total = 0.0;
    for (size_t k = 0; k + 1 < path.size(); ++k) {
        total += std::hypot(path[k + 1].x - path[k].x, path[k + 1].y - path[k].y);
    }
    *distance = std::numeric_limits<double>::infinity();
    double walked = 0.0;
    for (size_t k = 0; k + 1 < path.size(); ++k) {
        const double dx = path[k + 1].x - path[k].x;
        const double dy = path[k + 1].y - path[k].y;
        const double length = std::hypot(dx, dy);
        // Projects the point onto the segment's line. The length check avoids dividing by zero for
        // repeated vertices, and the clamp below keeps the foot point on the segment.
        double t = length > 0 ? ((x - path[k].x) * dx + (y - path[k].y) * dy) / (length * length) : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        const double d = std::hypot(x - (path[k].x + t * dx), y - (path[k].y + t * dy));
        // The strict comparison keeps the first of equally near segments, so the lower fraction
        // wins, as in the locator.
        if (d < *distance) {
            *distance = d;
            *fraction = total > 0 ? (walked + t * length) / total : 0.0;
        }
        walked += length;
    }
}

// When the nearest place is a vertex, the side cannot be taken from one adjoining segment alone:
// at a sharp bend a point may be left of one segment's line and right of the other's.
TEST(NetworkLocator, SideAtTheVertexOfASharpBend) {
    // East to (100, 0), then sharply back north-west to (30, 70): a left turn of 135 degrees.
    NetworkBuilder b("Bend");
    b.AddSource("Streets", SourceType::EdgeFeatures);
    b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(30, 70);
    geom::Geometry bend;
    bend.parts.push_back(geom::Path{geom::Vertex{0, 0}, geom::Vertex{100, 0}, geom::Vertex{30, 70}});
    b.AddEdge(1, 2, {}, bend);
    NetworkResult result = b.Build();
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkLocator locator(result.network);

    struct Case {
        double x;
        double y;
        int32_t side;
    };

    // Beyond the vertex, left of the first segment's line but outside the turn: right. Inside the turn: left.
    const Case cases[] = {{110, 5, 1}, {105, -5, 1}, {100, 10, 1}, {90, 5, 2}, {50, 5, 2}, {50, -5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
        const LocatedPoint p = locator.LocatePoint(c.x, c.y, 100.0, 0.0);
        ASSERT_TRUE(p.found);
        EXPECT_EQ(p.side, c.side);
    }
}

// An edge covers a stretch of its feature's positions, and a position map may make that stretch
// uneven. The first network splits a street evenly into two edges; the second has one edge with a
// bent map.
TEST(NetworkLocator, PositionsFollowAnEdgesPositionMap) {
    NetworkBuilder b("Mapped");
    b.SetKind(kKindCompanions);
    b.AddSource("Streets", SourceType::EdgeFeatures);
    b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddJunction(200, 0);
    geom::Geometry street;
    street.parts.push_back(geom::Path{geom::Vertex{0, 0}, geom::Vertex{200, 0}});
    b.AddStreet(street, {{1, 0.0}, {2, 0.5}, {3, 1.0}});
    NetworkResult plain = b.Build();
    ASSERT_TRUE(plain.ok()) << plain.error.message;

    // The builder is filled again from the beginning for the second network, with EIDs starting at
    // 1; the first result keeps its own model.
    b.SetKind(kKindCompanions);
    b.AddSource("Streets", SourceType::EdgeFeatures);
    b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    EdgeSpec request;
    request.fromJunction = 1;
    request.toJunction = 2;
    request.fromPosition = 0.2;
    request.toPosition = 0.6;
    // Pairs of edge fraction and feature position, interpolated linearly between neighbours.
    // Fraction 0.25 gives 0.35 and 0.75 gives 0.55, whereas a straight line from 0.2 to 0.6 would
    // give 0.3 and 0.5, so the cases detect a map that is ignored.
    request.positionMap = {{0.0, 0.2}, {0.5, 0.5}, {1.0, 0.6}};
    b.AddEdge(std::move(request));
    NetworkResult mapped = b.Build();
    ASSERT_TRUE(mapped.ok()) << mapped.error.message;

    struct Case {
        std::shared_ptr<const NetworkModel> model;
        double x;
        double position;
    };

    const Case cases[] = {
        {plain.network, 50, 0.25},  {plain.network, 150, 0.75}, {mapped.network, 25, 0.35},
        {mapped.network, 75, 0.55}, {mapped.network, 100, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        const NetworkLocator locator(c.model);
        const LocatedPoint p = locator.LocatePoint(c.x, 5, 100.0, 0.0);
        ASSERT_TRUE(p.found);
        EXPECT_NEAR(p.position, c.position, kEps);
        EXPECT_EQ(p.side, 2);
    }
}

// Compares the locator with a scan over all edges, on an irregular grid with some edges left out,
// where no answers are written by hand.
TEST(NetworkLocator, MatchesABruteForceSearchOnAJitteredGrid) {
    GridOptions options;
    options.jitter = 0.3;
    options.missingFraction = 0.1;
    const NetworkResult grid = GenerateGrid(GridSpec{8, 8, 100.0, 7}, options);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    const NetworkModel& n = *grid.network;
    const NetworkLocator locator(grid.network);

    uint64_t state = 12345;
    // A linear congruential generator with a fixed seed, so each run tests the same points. The
    // unsigned product wraps modulo 2^64; the shift leaves the top 53 bits, which a double holds
    // exactly, and the division maps them to [0, 1).
    const auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) / double(uint64_t{1} << 53);
    };
    int checked = 0;
    for (int i = 0; i < 300; ++i) {
        // Reaches from -50 to 750, past the grid's nominal extent of 0 to 700, so points outside
        // the network are tested too.
        const double x = -50 + 800 * next();
        const double y = -50 + 800 * next();
        double best = std::numeric_limits<double>::infinity();
        double second = best;
        int32_t bestEdge = 0;
        double bestFraction = 0.0;
        for (int32_t e = 1; e <= n.EdgeCount(); ++e) {
            const auto& part = n.EdgeAt(e).geometry.parts.front();
            const std::vector<geom::Vertex> path(part.begin(), part.end());
            double d = 0.0;
            double f = 0.0;
            NearestOnPath(path, x, y, &d, &f);
            if (d < best) {
                // The old best must move to second before it is overwritten. Distances 9, 4, 6
                // give best 4 with second 9, then second 6.
                second = best;
                best = d;
                bestEdge = e;
                bestFraction = f;
            } else if (d < second) {
                second = d;
            }
        }
        const LocatedPoint p = locator.LocatePoint(x, y, 1e6, 0.0);
        ASSERT_TRUE(p.found);
        EXPECT_NEAR(p.distance, best, 1e-9);
        // Points nearest to a shared junction are equally far from several edges, and rounding
        // could then favour either one. Only the distance is compared for those; the edge and
        // fraction need a clear winner.
        if (second - best > 1e-6) {
            SCOPED_TRACE(::testing::Message() << "point " << x << ", " << y);
            EXPECT_EQ(p.eid, bestEdge);
            EXPECT_EQ(p.oid, n.EdgeAt(bestEdge).featureOid);
            EXPECT_NEAR(p.edgeFraction, bestFraction, 1e-9);
            ++checked;
        }
    }
    // Guards against the filter above skipping so many points that the test proves little.
    EXPECT_GT(checked, 250);
}

// Distances and tolerances are in map units, here degrees, so metres must be converted before the
// call. The 20 m offset is found with 5000 m and missed with 10 m.
TEST(NetworkLocator, GeographicCoordinatesUseDegreeTolerances) {
    GridOptions options = GridOptions::Manhattan();
    options.geographic = true;
    const NetworkResult grid = GenerateGrid(GridSpec{3, 3, 100.0, 1}, options);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    const NetworkModel& n = *grid.network;
    ASSERT_EQ(n.SpatialReference().kind, SpatialReferenceKind::Geographic);
    const NetworkLocator locator(grid.network);

    // 20 m south of the middle of the first edge (junction 1 to 2, eastwards): right side.
    const Junction& a = n.JunctionAt(1);
    const Junction& b = n.JunctionAt(2);
    const double south = MetersToMapUnits(20.0, n.SpatialReference());
    const double x = 0.5 * (a.x + b.x);
    const double y = a.y - south;
    const LocatedPoint p = locator.LocatePoint(x, y, MetersToMapUnits(5000.0, n.SpatialReference()), 0.0);
    ASSERT_TRUE(p.found);
    EXPECT_EQ(p.eid, 1);
    EXPECT_NEAR(p.edgeFraction, 0.5, 1e-6);
    EXPECT_EQ(p.side, 1);
    // Tighter than elsewhere because 20 m is only about 0.00018 degrees.
    EXPECT_NEAR(p.distance, south, 1e-12);
    EXPECT_FALSE(locator.LocatePoint(x, y, MetersToMapUnits(10.0, n.SpatialReference()), 0.0).found);
}

TEST(NetworkLocator, MetersToMapUnitsFollowsTheReference) {
    struct Case {
        SpatialReferenceSpec reference;
        double expected;
    };

    // For a projected reference the unit code picks the divisor: 1 for code 9, 1000 for 10 and
    // 0.3048 for 3. A geographic one divides by 111320, giving about 0.0449. Code 99 and a
    // reference of Unknown kind leave the metres unchanged.
    const Case cases[] = {
        {{SpatialReferenceKind::Projected, 9, 0.001}, 5000.0},
        {{SpatialReferenceKind::Projected, 10, 0.001}, 5.0},
        {{SpatialReferenceKind::Projected, 3, 0.001}, 5000.0 / 0.3048},
        {{SpatialReferenceKind::Geographic, 11, 1e-9}, 5000.0 / 111320.0},
        {{SpatialReferenceKind::Unknown, 0, 0.001}, 5000.0},
        {{SpatialReferenceKind::Projected, 99, 0.001}, 5000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference.unit);
        // The slack scales with the expected value, which ranges from about 0.045 to about 16404.
        EXPECT_NEAR(MetersToMapUnits(5000.0, c.reference), c.expected, 1e-9 * c.expected);
    }
}

// The expected pair for one stretch of an edge. Against measures from the other end, so the bounds
// swap and are taken from 1: Along 0.99 to 1.0 becomes Against 0.0 to 0.01.
std::vector<LocatedEdgeRange> Both(int32_t eid, double from, double to) {
    return {{eid, Direction::Along, from, to}, {eid, Direction::Against, 1.0 - to, 1.0 - from}};
}

void ExpectRanges(const std::vector<LocatedEdgeRange>& actual,
                  const std::vector<LocatedEdgeRange>& expected) {
    // Must be an ASSERT: it leaves this helper before the loop can index past the shorter list.
    // Entries are compared by index, so order matters as well as content.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < actual.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(actual[k].eid, expected[k].eid);
        EXPECT_EQ(actual[k].direction, expected[k].direction);
        EXPECT_NEAR(actual[k].from, expected[k].from, 1e-9);
        EXPECT_NEAR(actual[k].to, expected[k].to, 1e-9);
    }
}

// Concatenates without sorting, so callers list the edges in ascending EID order to match the
// locator's output.
std::vector<LocatedEdgeRange> Join(std::initializer_list<std::vector<LocatedEdgeRange>> parts) {
    std::vector<LocatedEdgeRange> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Takes the vertices as given and does not close rings, so polygon callers repeat the first vertex
// at the end.
geom::Geometry Shape(geom::Kind kind, std::initializer_list<std::vector<std::pair<double, double>>> parts) {
    geom::Geometry g;
    g.kind = kind;
    for (const auto& part : parts) {
        geom::Path path;
        for (const auto& [x, y] : part) {
            path.push_back(geom::Vertex{x, y});
        }
        g.parts.push_back(std::move(path));
    }
    return g;
}

// The line is widened by the tolerance, and the parts of edges within it become ranges. They are
// fractions of the edge, not of the feature: 1 m is 0.01 on a 100 m edge but 0.005 on edge 3,
// which is 200 m long.
TEST(NetworkLocator, PolylineRangesAroundACrossingAndAlongAnEdge) {
    const auto model = HandModel();
    ASSERT_TRUE(model);
    const NetworkLocator locator(model);

    // Across edge 2 at its middle: a range of 1 m either side (edge 2 is 100 m long).
    LocatedRanges r = locator.LocateLine(Shape(geom::Kind::Polyline, {{{150, -50}, {150, 50}}}), 1.0);
    EXPECT_TRUE(r.junctions.empty());
    ExpectRanges(r.edges, Both(2, 0.49, 0.51));

    // Along edge 2 from junction 2 to 3: all of it, and the metre of every edge at its ends.
    r = locator.LocateLine(Shape(geom::Kind::Polyline, {{{100, 0}, {200, 0}}}), 1.0);
    EXPECT_TRUE(r.junctions.empty());
    ExpectRanges(r.edges, Join({Both(1, 0.99, 1.0), Both(2, 0.0, 1.0), Both(3, 0.0, 0.005),
                                Both(8, 0.0, 0.01), Both(9, 0.0, 0.01)}));

    // Along edge 2, off it and back over its middle: the overlapping pieces merge into one range that keeps
    // the far end of the first.
    r = locator.LocateLine(
        Shape(geom::Kind::Polyline, {{{110, 0}, {190, 0}, {170, -20}, {150, 0}, {130, 0}}}), 1.0);
    EXPECT_TRUE(r.junctions.empty());
    // The first piece covers x 110 to 190, widened to 109 to 191, hence 0.09 to 0.91. The way
    // back, 129 to 151, lies inside it.
    ExpectRanges(r.edges, Both(2, 0.09, 0.91));

    // Tolerance 0: the crossing point itself.
    r = locator.LocateLine(Shape(geom::Kind::Polyline, {{{150, -50}, {150, 50}}}), 0.0);
    // Two entries, one for each direction, both shrunk to a single point.
    ASSERT_EQ(r.edges.size(), 2u);
    EXPECT_NEAR(r.edges[0].from, 0.5, 1e-6);
    EXPECT_NEAR(r.edges[0].to, 0.5, 1e-6);

    // A line far from everything, and an empty line.
    EXPECT_TRUE(
        locator.LocateLine(Shape(geom::Kind::Polyline, {{{1000, 1000}, {2000, 1000}}}), 1.0).edges.empty());
    EXPECT_TRUE(locator.LocateLine(geom::Geometry{}, 1.0).edges.empty());
}

// Unlike a line, a polygon has no tolerance: edges are cut exactly where they cross the boundary,
// and junctions inside are listed separately.
TEST(NetworkLocator, PolygonRangesCoverEdgePortionsAndJunctionsInside) {
    const auto model = HandModel();
    ASSERT_TRUE(model);
    const NetworkLocator locator(model);

    // A square around junction 6.
    const auto square = Shape(geom::Kind::Polygon, {{{50, 50}, {50, 150}, {150, 150}, {150, 50}, {50, 50}}});
    LocatedRanges r = locator.LocateArea(square);
    EXPECT_EQ(r.junctions, std::vector<int32_t>{6});
    ExpectRanges(r.edges,
                 Join({Both(4, 0.5, 1.0), Both(5, 0.0, 0.5), Both(8, 0.5, 1.0), Both(11, 0.0, 0.5)}));

    // The same square with a hole around junction 6: the hole stays outside.
    const auto holed = Shape(geom::Kind::Polygon, {{{50, 50}, {50, 150}, {150, 150}, {150, 50}, {50, 50}},
                                                   {{90, 90}, {110, 90}, {110, 110}, {90, 110}, {90, 90}}});
    r = locator.LocateArea(holed);
    EXPECT_TRUE(r.junctions.empty());
    ExpectRanges(r.edges,
                 Join({Both(4, 0.5, 0.9), Both(5, 0.1, 0.5), Both(8, 0.5, 0.9), Both(11, 0.1, 0.5)}));

    // A strip whose top side lies on edge 2: the boundary counts, touching corners give nothing.
    const auto strip = Shape(geom::Kind::Polygon, {{{100, -10}, {100, 0}, {200, 0}, {200, -10}, {100, -10}}});
    r = locator.LocateArea(strip);
    // Junctions 2 and 3 are corners of the strip and count as inside. The other edges meeting
    // there touch it in one point only and get no range.
    EXPECT_EQ(r.junctions, (std::vector<int32_t>{2, 3}));
    ExpectRanges(r.edges, Both(2, 0.0, 1.0));

    // Nothing inside.
    r = locator.LocateArea(Shape(geom::Kind::Polygon, {{{500, 500}, {500, 600}, {600, 600}, {500, 500}}}));
    EXPECT_TRUE(r.junctions.empty());
    EXPECT_TRUE(r.edges.empty());
}

// The polygon leaves a margin of 1 around a 400 by 300 grid, so all 4 * 5 junctions and both
// directions of each edge must appear.
TEST(NetworkLocator, PolygonOverAWholeGridListsEverything) {
    const NetworkResult grid = GenerateGrid(GridSpec{4, 5, 100.0, 1}, GridOptions::Manhattan());
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    const NetworkLocator locator(grid.network);
    const auto all = Shape(geom::Kind::Polygon, {{{-1, -1}, {-1, 301}, {401, 301}, {401, -1}, {-1, -1}}});
    const LocatedRanges r = locator.LocateArea(all);
    EXPECT_EQ(r.junctions.size(), 20u);
    ASSERT_EQ(r.edges.size(), size_t(2 * grid.network->EdgeCount()));
    for (int32_t e = 1; e <= grid.network->EdgeCount(); ++e) {
        SCOPED_TRACE(e);
        // Edge e takes two consecutive entries from index 2 * (e - 1): edge 3 has its Along range
        // at 4 and its Against range at 5.
        const LocatedEdgeRange& along = r.edges[size_t(2 * (e - 1))];
        const LocatedEdgeRange& against = r.edges[size_t(2 * (e - 1) + 1)];
        // Exact equality is intended: an edge wholly inside must give precisely 0.0 and 1.0, with
        // no rounding from the clipping.
        EXPECT_EQ(along, (LocatedEdgeRange{e, Direction::Along, 0.0, 1.0}));
        EXPECT_EQ(against, (LocatedEdgeRange{e, Direction::Against, 0.0, 1.0}));
    }
}

}  // namespace
}  // namespace host
