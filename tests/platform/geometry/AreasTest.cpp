/*
 * Checks the polygon area operations (simplify, difference, intersection, buffer, relate, nearest
 * boundary point and ring orientation) against hand-computed tables and against GEOS as an
 * independent oracle. Input comes from the ring builders, goes through one kernel call, and the
 * result is judged by ring form, signed ring areas and total area. Clockwise rings count as filled
 * area and counter-clockwise rings as holes throughout, so the sign of RingArea carries meaning.
 * The random tests also rebuild the kernel's result as GEOS geometry and compare regions, which
 * catches a wrong shape that happens to have the right area. Output arguments are often preset to
 * a wrong or recognisable value, so that a call which writes nothing, or writes when it must not,
 * is noticed.
 */
#include "platform/geometry/areas.h"

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "platform/geometry/ops.h"
#include "platform/os/memory.h"

#include "tests/platform/geometry/Builders.h"

namespace {

namespace geom = platform::geom;

using geom::Geometry;
using geom::Kind;
using geom::Path;
using geom::Relation;
using geom::Vertex;
using namespace geom::testing;

// Twice the signed area of a ring, counter-clockwise positive.
double RingArea(const Path& ring) {
    // Shoelace sum over consecutive vertex pairs. For Square(0, 0, 10, true) the four terms are 0,
    // -100, -100 and 0.
    double sum = 0.0;
    // The closing vertex supplies the last side, so the ring must repeat its first vertex at the
    // end; an open ring would lose one side. An empty ring skips the loop and has zero area.
    for (size_t i = 1; i < ring.size(); ++i) {
        sum += ring[i - 1].x * ring[i].y - ring[i].x * ring[i - 1].y;
    }
    // The factor halves the sum and flips its sign, so clockwise rings come out positive: -200
    // becomes 100 for a clockwise square of side 10. The expected areas below and the shell test
    // in Structured rely on this sign.
    return -0.5 * sum;
}

// Puts the whole list into a single part. Exactly one vertex makes a Point; any other count, zero
// included, makes a Multipoint.
Geometry Points(std::vector<Vertex> points) {
    Geometry geometry{.kind = points.size() == 1 ? Kind::Point : Kind::Multipoint};
    geometry.parts.emplace_back(points.begin(), points.end());
    return geometry;
}

// The rules every simple polygon keeps: closed rings of at least 3 distinct vertices, no repeated
// consecutive vertex, known simple.
void ExpectSimpleForm(const Geometry& polygon) {
    // The flag is checked before the rings, so even an empty result has to carry it.
    EXPECT_TRUE(polygon.knownSimple);
    for (const Path& ring : polygon.parts) {
        // A triangle is stored as 4 vertices because the first is repeated. A failed ASSERT here
        // leaves only this helper, not the calling test, and it also keeps front() and back() from
        // being read on an empty ring.
        ASSERT_GE(ring.size(), 4u);
        EXPECT_EQ(ring.front().x, ring.back().x);
        EXPECT_EQ(ring.front().y, ring.back().y);
        for (size_t i = 1; i < ring.size(); ++i) {
            // Exact comparison on purpose: two vertices that differ in the last bit are still
            // distinct.
            EXPECT_FALSE(ring[i].x == ring[i - 1].x && ring[i].y == ring[i - 1].y);
        }
    }
}

// A point belongs to the result when the clockwise rings around it outnumber the counter-clockwise
// ones. The expected rings are listed in output order, so the test also pins that order.
TEST(SimplifyPolygon, KeepsTheRegionOfPositiveWinding) {
    struct Case {
        const char* name;
        Geometry polygon;
        // Signed area of each output ring by RingArea: positive for an exterior, negative for a
        // hole. An empty list means the whole polygon vanishes.
        std::vector<double> ringAreas;
    };

    // Overlapping squares at (0, 0) and (5, 5) share a 5 by 5 corner. Drawn the same way they join
    // to 100 + 100 - 25 = 175; with the second reversed, the shared corner has winding 0 and the
    // rest of the second -1, which leaves 100 - 25 = 75.
    const Case cases[] = {
        {"clockwise square alone", Polygon({Square(0, 0, 10, true)}), {100.0}},
        {"counter-clockwise square alone", Polygon({Square(0, 0, 10, false)}), {}},
        {"counter-clockwise inner square is a hole",
         Polygon({Square(0, 0, 10, true), Square(2, 2, 6, false)}),
         {100.0, -36.0}},
        {"reversed overlapping square takes itself away",
         Polygon({Square(0, 0, 10, true), Reversed(Square(5, 5, 10, true))}),
         {75.0}},
        {"two clockwise overlapping squares join",
         Polygon({Square(0, 0, 10, true), Square(5, 5, 10, true)}),
         {175.0}},
        {"twice wound square counts once",
         Polygon({Square(0, 0, 10, true), Square(0, 0, 10, true)}),
         {100.0}},
        {"squares sharing a side join", Polygon({Square(0, 0, 10, true), Square(10, 0, 10, true)}), {200.0}},
        {"squares touching at a corner stay apart",
         Polygon({Square(0, 0, 10, true), Square(10, 10, 10, true)}),
         {100.0, 100.0}},
        {"island inside a hole",
         Polygon({Square(0, 0, 10, true), Square(2, 2, 6, false), Square(4, 4, 2, true)}),
         {100.0, -36.0, 4.0}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Geometry result;
        ASSERT_EQ(geom::SimplifyPolygon(row.polygon, &result), S_OK);
        ExpectSimpleForm(result);
        // Must stop the test on a mismatch, because the loop below indexes ringAreas by the
        // result's ring number.
        ASSERT_EQ(result.parts.size(), row.ringAreas.size());
        double total = 0.0;
        for (size_t i = 0; i < result.parts.size(); ++i) {
            EXPECT_DOUBLE_EQ(RingArea(result.parts[i]), row.ringAreas[i]) << "ring " << i;
            total += row.ringAreas[i];
        }
        // Holes enter the total with their negative sign, so the island case expects 100 - 36 + 4
        // = 68.
        EXPECT_DOUBLE_EQ(geom::Area(result), total);
    }
}

// The two squares overlap, so the outline mixes input vertices with new ones where sides cross.
// Kept vertices must carry their own attributes, while new ones have no source to take them from.
TEST(SimplifyPolygon, KeepsZMAndIdsOfUnchangedVertices) {
    Geometry polygon = Polygon({{XYZM(0, 0, 1, 2, 7), XYZM(0, 10, 3, 4, 8), XYZM(10, 10, 5, 6, 9),
                                 XYZM(10, 0, 7, 8, 10), XYZM(0, 0, 1, 2, 7)},
                                Square(5, 5, 10, true)});
    polygon.zAware = true;
    polygon.mAware = true;
    // Input and output are the same object, so this also covers simplifying in place.
    ASSERT_EQ(geom::SimplifyPolygon(polygon, &polygon), S_OK);
    EXPECT_TRUE(polygon.zAware);
    EXPECT_TRUE(polygon.mAware);
    // The attribute checks sit inside conditions and would pass silently if the vertex were
    // absent; these two flags prove that both were met.
    bool sawKept = false;
    bool sawMade = false;
    for (const Vertex& vertex : polygon.parts.at(0)) {
        // An input corner outside the second square, so it survives with the z, m and id it was
        // given.
        if (vertex.x == 0 && vertex.y == 10) {
            sawKept = true;
            EXPECT_EQ(vertex.z, 3);
            EXPECT_EQ(vertex.m, 4);
            EXPECT_EQ(vertex.id, 8);
        }
        // Here the first square's right side x = 10 meets the second square's bottom side y = 5.
        // Neither input has a vertex at this spot, hence NaN for z and m and id 0.
        if (vertex.x == 10 && vertex.y == 5) {
            sawMade = true;
            EXPECT_TRUE(std::isnan(vertex.z));
            EXPECT_TRUE(std::isnan(vertex.m));
            EXPECT_EQ(vertex.id, 0);
        }
    }
    EXPECT_TRUE(sawKept);
    EXPECT_TRUE(sawMade);
}

TEST(SimplifyPolygon, KeepsCollinearVerticesAndExactCoordinates) {
    // A vertex in the middle of a straight side survives, and coordinates too fine for a coarse grid come
    // back as they went in.
    const Geometry polygon = Polygon({{XY(0.1, 0.1), XY(0.1, 5.05), XY(0.1, 10.3), XY(1e6 + 0.7, 10.3),
                                       XY(1e6 + 0.7, 0.1), XY(0.1, 0.1)}});
    Geometry result;
    ASSERT_EQ(geom::SimplifyPolygon(polygon, &result), S_OK);
    ASSERT_EQ(result.parts.size(), 1u);
    // Five distinct vertices plus the closing one; dropping the collinear middle vertex would give
    // 5.
    EXPECT_EQ(result.parts[0].size(), 6u);
    bool sawMiddle = false;
    for (const Vertex& vertex : result.parts[0]) {
        sawMiddle = sawMiddle || (vertex.x == 0.1 && vertex.y == 5.05);
        // Compared without tolerance: x must be the very double that went in, so any snapping to a
        // grid fails here even when the shift is tiny.
        EXPECT_TRUE(vertex.x == 0.1 || vertex.x == 1e6 + 0.7);
    }
    EXPECT_TRUE(sawMiddle);
}

TEST(SimplifyPolygon, RefusesBadInputAndLeavesTheResult) {
    // A recognisable unit square. If a refused call cleared or partly filled the output, the ring
    // count or the area of 1.0 at the end would change.
    Geometry result = Polygon({Square(0, 0, 1, true)});
    const Geometry before = result;
    EXPECT_EQ(geom::SimplifyPolygon(Polyline({{XY(0, 0), XY(1, 1)}}), &result), E_INVALIDARG);
    EXPECT_EQ(geom::SimplifyPolygon(Polygon({{XY(0, 0), XY(0, INFINITY), XY(1, 1), XY(0, 0)}}), &result),
              E_INVALIDARG);
    EXPECT_EQ(geom::Difference(Polygon({{XY(0, 0), XY(0, NAN), XY(1, 1), XY(0, 0)}}), before, &result),
              E_INVALIDARG);
    EXPECT_EQ(result.parts.size(), before.parts.size());
    EXPECT_EQ(geom::Area(result), 1.0);
}

// Repeats each operation, failing its first allocation, then its second and so on, until a run
// completes without reaching the chosen one. Each failure point must report E_OUTOFMEMORY and
// leave the output as it was.
TEST(AreaOperations, AllocationFailureGivesOutOfMemoryAndLeavesTheResult) {
    const Geometry a = Polygon({Square(0, 0, 10, true), Square(5, 5, 10, true)});
    const Geometry b = Polygon({Square(2, 2, 4, true)});

    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. One shared
        // signature lets the single-operand calls ignore the second polygon.
        HRESULT (*call)(const Geometry&, const Geometry&, Geometry*);
    };

    const Case cases[] = {
        {"simplify",
         [](const Geometry& p, const Geometry&, Geometry* r) {
             return geom::SimplifyPolygon(p, r);
         }},
        {"difference",
         [](const Geometry& p, const Geometry& q, Geometry* r) {
             return geom::Difference(p, q, r);
         }},
        {"buffer",
         [](const Geometry& p, const Geometry&, Geometry* r) {
             return geom::Buffer(p, 1.0, r);
         }},
        {"intersection",
         [](const Geometry& p, const Geometry& q, Geometry* r) {
             return geom::Intersection(p, q, geom::kIntersectAreas, r);
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        int failures = 0;
        for (uint64_t k = 1;; ++k) {
            SCOPED_TRACE(k);
            // Rebuilt for every k, before failures are switched on, so that each run starts from
            // the same known output.
            Geometry result = Polygon({Square(0, 0, 1, true)});
            HRESULT hr = S_OK;
            bool triggered = false;
            {
                // The inner block keeps the failure active for the tested call only; the test's
                // own allocations in the checks below come after it has ended.
                platform::mem::ScopedAllocationFailure failure({.failAt = k});
                hr = row.call(a, b, &result);
                // Has to be read while the failure object still exists, that is before the block
                // closes.
                triggered = failure.Triggered();
            }
            // The call finished before reaching allocation k, so all earlier points have been
            // tried and this run must simply succeed. This is the loop's normal exit.
            if (!triggered) {
                EXPECT_EQ(hr, S_OK);
                break;
            }
            ++failures;
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(geom::Area(result), 1.0);
            // Bounds the otherwise endless loop in case an operation never gets through without
            // hitting the failure.
            ASSERT_LT(k, 1000u);
        }
        // Without this, a call whose allocations were not being intercepted would leave the loop
        // at k = 1 and pass having tested nothing.
        EXPECT_GT(failures, 0);
    }
}

// A GEOS context for the oracle, independent of the kernel's own.
class GeosOracle {
public:
    // The context lives as long as this object, and geometries made through it need it for their
    // destruction. Tests therefore declare the oracle first, so that it is destroyed last.
    GeosOracle() : handle_(GEOS_init_r()) {}

    ~GeosOracle() { GEOS_finish_r(handle_); }

    GEOSContextHandle_t Handle() const { return handle_; }

    using Owned = std::unique_ptr<GEOSGeometry, std::function<void(GEOSGeometry*)>>;

    // Takes ownership of a raw GEOS geometry. The deleter carries its own copy of the context
    // handle, and a null pointer gives an empty owner for which the deleter is not run.
    Owned Own(GEOSGeometry* geometry) const {
        return Owned(geometry, [handle = handle_](GEOSGeometry* g) { GEOSGeom_destroy_r(handle, g); });
    }

    // Returns a raw pointer that the caller must pass on to a polygon, which then owns it. The
    // ring must already be closed, as GEOS requires, and only x and y are copied.
    GEOSGeometry* LinearRing(const Path& ring) const {
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(handle_, static_cast<unsigned>(ring.size()), 2);
        for (size_t i = 0; i < ring.size(); ++i) {
            GEOSCoordSeq_setXY_r(handle_, sequence, static_cast<unsigned>(i), ring[i].x, ring[i].y);
        }
        // The new ring takes over the coordinate sequence, so the sequence is not destroyed here.
        return GEOSGeom_createLinearRing_r(handle_, sequence);
    }

    Owned RingPolygon(const Path& ring) const {
        return Own(GEOSGeom_createPolygon_r(handle_, LinearRing(ring), nullptr, 0));
    }

    // The region of a simple polygon by the even-odd rule: the symmetric difference of its rings.
    Owned EvenOdd(const Geometry& polygon) const {
        // The empty polygon is the neutral start: its symmetric difference with the first ring is
        // that ring. A square of 100 with an inner ring of 36 then gives 64, and an island of 4
        // brings it to 68.
        Owned combined = Own(GEOSGeom_createEmptyPolygon_r(handle_));
        for (const Path& ring : polygon.parts) {
            const Owned piece = RingPolygon(ring);
            // The new geometry is computed before the assignment releases the old one, so combined
            // is still valid as an operand.
            combined = Own(GEOSSymDifference_r(handle_, combined.get(), piece.get()));
        }
        return combined;
    }

    // A simple polygon as GEOS polygons: clockwise rings are shells, counter-clockwise rings holes of the
    // smallest shell around them. Null when a hole has no shell.
    Owned Structured(const Geometry& polygon) const {
        struct Shell {
            // Points into the polygon passed to Structured, which outlives the shells built from
            // it.
            const Path* ring;
            std::vector<const Path*> holes;
            double area;
        };

        // Shells are gathered in a pass of their own, so a hole finds its shell whatever the order
        // of the rings. It also means the vector no longer grows in the second pass, where owner
        // points into it.
        std::vector<Shell> shells;
        for (const Path& ring : polygon.parts) {
            if (RingArea(ring) > 0.0) {
                shells.push_back({&ring, {}, RingArea(ring)});
            }
        }
        for (const Path& ring : polygon.parts) {
            if (RingArea(ring) > 0.0) {
                continue;
            }
            Shell* owner = nullptr;
            // A point inside the hole, which may touch its shell at a vertex.
            const Owned probe = Own(GEOSPointOnSurface_r(handle_, RingPolygon(ring).get()));
            // Nested shells may all contain the probe, so the smallest one wins. With a shell of
            // 100, a hole of 36 and an island of 4, the island is rejected because 4 is not above
            // 36, and the hole goes to the shell of 100.
            for (Shell& shell : shells) {
                const Owned area = RingPolygon(*shell.ring);
                // An island inside the hole is smaller than the hole and cannot be its shell.
                if (shell.area > -RingArea(ring) && GEOSContains_r(handle_, area.get(), probe.get()) == 1 &&
                    (!owner || shell.area < owner->area)) {
                    owner = &shell;
                }
            }
            if (!owner) {
                // An empty owner tests as false, which is how callers detect a hole that lies in
                // no shell.
                return Own(nullptr);
            }
            owner->holes.push_back(&ring);
        }
        std::vector<GEOSGeometry*> polygons;
        for (const Shell& shell : shells) {
            std::vector<GEOSGeometry*> holes;
            for (const Path* hole : shell.holes) {
                // Raw rings are collected because the polygon created below takes them over; the
                // vector only lends its array for the call. The polygons pass to the collection in
                // the same way.
                holes.push_back(LinearRing(*hole));
            }
            polygons.push_back(GEOSGeom_createPolygon_r(handle_, LinearRing(*shell.ring), holes.data(),
                                                        static_cast<unsigned>(holes.size())));
        }
        return Own(GEOSGeom_createCollection_r(handle_, GEOS_MULTIPOLYGON, polygons.data(),
                                               static_cast<unsigned>(polygons.size())));
    }

    bool IsValid(const GEOSGeometry* geometry) const {
        // GEOS answers 1 for valid, 0 for invalid and 2 for an error, so anything other than 1 is
        // treated as a failure.
        if (GEOSisValid_r(handle_, geometry) == 1) {
            return true;
        }
        char* reason = GEOSisValidReason_r(handle_, geometry);
        ADD_FAILURE() << reason;
        // The reason string was allocated by GEOS and has to be released through the same context.
        GEOSFree_r(handle_, reason);
        return false;
    }

    double Area(const GEOSGeometry* geometry) const {
        double area = 0.0;
        GEOSArea_r(handle_, geometry, &area);
        return area;
    }

private:
    GEOSContextHandle_t handle_;
};

// A star-shaped ring around a centre, clockwise, with 5 to 12 vertices: always simple.
std::vector<Vertex> RandomStar(std::mt19937& random) {
    std::uniform_real_distribution<double> centre(0.0, 20.0);
    std::uniform_real_distribution<double> radius(2.0, 8.0);
    std::uniform_int_distribution<int> count(5, 12);
    const double cx = centre(random);
    const double cy = centre(random);
    const int n = count(random);
    std::vector<Vertex> ring;
    for (int i = 0; i < n; ++i) {
        // The negative step makes the ring clockwise, so it counts as filled. With at least 5
        // vertices the step is at most 72 degrees, so the ring goes round its centre once whatever
        // the radii are. The product is already a double when divided by n, so no integer division
        // occurs.
        const double angle = -2.0 * std::numbers::pi * i / n;
        const double r = radius(random);
        ring.push_back(XY(cx + r * std::cos(angle), cy + r * std::sin(angle)));
    }
    // Copies the first vertex instead of computing it at a full turn, where rounding could leave
    // the ring not exactly closed.
    ring.push_back(ring.front());
    return ring;
}

TEST(Difference, MatchesGeosOnRandomPolygons) {
    const GeosOracle oracle;
    // A fixed seed makes the sequence repeatable, so the traced trial number identifies a failing
    // input.
    std::mt19937 random(20261226);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        // a is two overlapping clockwise rings: its region is their union.
        const Geometry a = Polygon({RandomStar(random), RandomStar(random)});
        const Geometry b = Polygon({RandomStar(random)});
        const auto ga = oracle.Own(GEOSUnion_r(oracle.Handle(), oracle.RingPolygon(a.parts[0]).get(),
                                               oracle.RingPolygon(a.parts[1]).get()));
        const auto gb = oracle.RingPolygon(b.parts[0]);

        // Unites a and b by collecting their clockwise rings in one polygon and simplifying it:
        // any point inside at least one ring has positive winding.
        Geometry joined = a;
        ASSERT_EQ(geom::AppendParts(&joined, b), S_OK);
        Geometry difference;
        Geometry unioned;
        ASSERT_EQ(geom::Difference(a, b, &difference), S_OK);
        ASSERT_EQ(geom::SimplifyPolygon(joined, &unioned), S_OK);

        const struct {
            const char* name;
            // A reference to a local result, which must be filled before this table is built and
            // must outlive it.
            const Geometry& ours;
            GeosOracle::Owned expected;
        } checks[] = {
            {"difference", difference, oracle.Own(GEOSDifference_r(oracle.Handle(), ga.get(), gb.get()))},
            {"union", unioned, oracle.Own(GEOSUnion_r(oracle.Handle(), ga.get(), gb.get()))},
        };

        for (const auto& check : checks) {
            SCOPED_TRACE(check.name);
            ExpectSimpleForm(check.ours);
            const double expected = oracle.Area(check.expected.get());
            // Relative to the expected area but never below 1e-9, so a difference that is empty or
            // nearly so still gets a usable tolerance.
            const double tolerance = 1e-9 * std::max(expected, 1.0);
            EXPECT_NEAR(geom::Area(check.ours), expected, tolerance);
            // Validity needs holes assigned to shells, which the even-odd region used for the
            // comparison below does not show.
            const auto structured = oracle.Structured(check.ours);
            ASSERT_TRUE(structured);
            EXPECT_TRUE(oracle.IsValid(structured.get()));
            const auto ours = oracle.EvenOdd(check.ours);
            const auto symmetric =
                oracle.Own(GEOSSymDifference_r(oracle.Handle(), ours.get(), check.expected.get()));
            // Equal areas could hide a shifted or different outline. The symmetric difference
            // contains whatever only one side covers, so its area near zero means the same region.
            EXPECT_NEAR(oracle.Area(symmetric.get()), 0.0, tolerance);
        }
    }
}

TEST(SimplifyPolygon, JoinsGridCellsIntoValidPolygons) {
    // Cells of a random grid, each a clockwise square: shared sides vanish, cells that touch at a corner
    // stay apart, enclosed gaps become holes, and the area is exactly the cells' area.
    const GeosOracle oracle;
    std::mt19937 random(11110);
    std::bernoulli_distribution filled(0.55);
    // A quarter is exact in binary, and so are the cell corners and every multiple of 0.0625. That
    // is what allows the area to be compared without tolerance: 35 cells give exactly 2.1875.
    const double side = 0.25;
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        Geometry cells{.kind = Kind::Polygon};
        int count = 0;
        for (int row = 0; row < 8; ++row) {
            for (int column = 0; column < 8; ++column) {
                if (filled(random)) {
                    const std::vector<Vertex> square =
                        Square(100.0 + column * side, 50.0 + row * side, side, true);
                    cells.parts.emplace_back(square.begin(), square.end());
                    ++count;
                }
            }
        }
        Geometry outline;
        ASSERT_EQ(geom::SimplifyPolygon(cells, &outline), S_OK);
        ExpectSimpleForm(outline);
        EXPECT_EQ(geom::Area(outline), count * side * side);
        const auto structured = oracle.Structured(outline);
        ASSERT_TRUE(structured);
        EXPECT_TRUE(oracle.IsValid(structured.get()));
        EXPECT_NEAR(oracle.Area(structured.get()), count * side * side, 1e-9);
    }
}

// Subtracting a line cannot remove area from a polygon, so the square keeps its 100. The other way
// round, the line from x = -5 to 15 loses the 10 units inside the square and keeps 5 on either
// side.
TEST(Difference, OfLowerDimensionsKeepsTheLargerGeometry) {
    const Geometry square = Polygon({Square(0, 0, 10, true)});
    Geometry result;
    ASSERT_EQ(geom::Difference(square, Polyline({{XY(-5, 5), XY(15, 5)}}), &result), S_OK);
    EXPECT_DOUBLE_EQ(geom::Area(result), 100.0);

    // A line minus a polygon keeps the pieces outside it.
    ASSERT_EQ(geom::Difference(Polyline({{XY(-5, 5), XY(15, 5)}}), square, &result), S_OK);
    EXPECT_EQ(result.kind, Kind::Polyline);
    EXPECT_DOUBLE_EQ(geom::Length(result), 10.0);
}

TEST(Relate, AnswersTheCaseTable) {
    const Geometry square = Polygon({Square(0, 0, 10, true)});
    // The hole spans 2 to 8 in both directions, so the point (5, 5) and the square from 3 to 5
    // used below lie outside the region although they are inside the outer ring.
    const Geometry withHole = Polygon({Square(0, 0, 10, true), Square(2, 2, 6, false)});
    const Geometry empty{.kind = Kind::Polygon};

    struct Case {
        const char* name;
        // Rows may name a local geometry or build one in place; brace initialisation of the table
        // extends the life of such a temporary to that of the table.
        const Geometry& a;
        Geometry b;
        Relation relation;
        bool holds;
    };

    // clang-format off
    const Case cases[] = {
        // polygon and point
        {"inner point is contained", square, Points({XY(5, 5)}), Relation::Contains, true},
        {"boundary point is not contained", square, Points({XY(10, 5)}), Relation::Contains, false},
        {"boundary point touches", square, Points({XY(10, 5)}), Relation::Touches, true},
        {"outside point is disjoint", square, Points({XY(20, 20)}), Relation::Disjoint, true},
        {"point in the hole is not contained", withHole, Points({XY(5, 5)}), Relation::Contains, false},
        {"point in the hole is disjoint", withHole, Points({XY(5, 5)}), Relation::Disjoint, true},
        // polygon and polygon
        {"inner square is contained", square, Polygon({Square(2, 2, 3, true)}), Relation::Contains, true},
        {"inner square drawn counter-clockwise is empty", square, Polygon({Square(2, 2, 3, false)}),
         Relation::Contains, false},
        {"overlapping squares overlap", square, Polygon({Square(5, 5, 10, true)}), Relation::Overlaps, true},
        {"contained square does not overlap", square, Polygon({Square(2, 2, 3, true)}), Relation::Overlaps,
         false},
        {"squares sharing a side touch", square, Polygon({Square(10, 0, 10, true)}), Relation::Touches, true},
        {"squares sharing a side intersect", square, Polygon({Square(10, 0, 10, true)}), Relation::Intersects,
         true},
        {"squares sharing a side are not disjoint", square, Polygon({Square(10, 0, 10, true)}),
         Relation::Disjoint, false},
        {"square in the hole is disjoint", withHole, Polygon({Square(3, 3, 2, true)}), Relation::Disjoint, true},
        {"self-overlapping rings read as their union", Polygon({Square(0, 0, 10, true), Square(5, 5, 10, true)}),
         Points({XY(12, 12)}), Relation::Contains, true},
        // polygon and line
        {"line through the square crosses it", square, Polyline({{XY(-5, 5), XY(15, 5)}}), Relation::Crosses,
         true},
        {"line along a side touches", square, Polyline({{XY(0, 10), XY(10, 10)}}), Relation::Touches, true},
        {"inner line is contained", square, Polyline({{XY(1, 1), XY(9, 9)}}), Relation::Contains, true},
        // line and line
        {"crossing segments cross", Polyline({{XY(0, 0), XY(10, 10)}}), Polyline({{XY(0, 10), XY(10, 0)}}),
         Relation::Crosses, true},
        {"segments meeting at an end touch", Polyline({{XY(0, 0), XY(10, 10)}}),
         Polyline({{XY(10, 10), XY(20, 0)}}), Relation::Touches, true},
        {"parallel segments do not intersect", Polyline({{XY(0, 0), XY(10, 0)}}),
         Polyline({{XY(0, 1), XY(10, 1)}}), Relation::Intersects, false},
        // empty geometries
        {"empty is disjoint", empty, Points({XY(5, 5)}), Relation::Disjoint, true},
        {"empty intersects nothing", square, Geometry{.kind = Kind::Polyline}, Relation::Intersects, false},
    };
    // clang-format on
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Starts as the opposite of the expected answer, so a call that succeeds without writing
        // it fails the check.
        bool holds = !row.holds;
        ASSERT_EQ(geom::Relate(row.a, row.b, row.relation, &holds), S_OK);
        EXPECT_EQ(holds, row.holds);
    }
}

// Expected areas are the original, plus perimeter times distance, plus a full circle from the
// rounded corners. The square grown by 1 gives 100 + 40 + pi, the segment grown by 1 gives 10 * 2
// + pi, and the square shrunk by 1 is 8 by 8.
TEST(Buffer, GrowsAndShrinksWithRoundJoins) {
    const double pi = std::numbers::pi;

    struct Case {
        const char* name;
        Geometry geometry;
        double distance;
        double area;
        // Covers the area lost by drawing arcs as chords: about 0.02 for a circle of radius 1 and
        // 0.08 for radius 2. Shapes without arcs need almost none, and empty results must match
        // exactly.
        double tolerance;
    };

    const Case cases[] = {
        // 8 segments per quadrant cut a circle's area by less than 0.7 percent.
        {"square grown by 1", Polygon({Square(0, 0, 10, true)}), 1.0, 140.0 + pi, 0.03},
        {"square shrunk by 1", Polygon({Square(0, 0, 10, true)}), -1.0, 64.0, 1e-9},
        {"point grown by 2", Points({XY(3, 4)}), 2.0, 4.0 * pi, 0.09},
        {"segment grown by 1", Polyline({{XY(0, 0), XY(10, 0)}}), 1.0, 20.0 + pi, 0.03},
        {"point shrunk is empty", Points({XY(3, 4)}), -1.0, 0.0, 0.0},
        {"empty stays empty", Geometry{.kind = Kind::Polygon}, 5.0, 0.0, 0.0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Geometry result;
        ASSERT_EQ(geom::Buffer(row.geometry, row.distance, &result), S_OK);
        // Holds for point and line input too, and for results that are empty.
        EXPECT_EQ(result.kind, Kind::Polygon);
        ExpectSimpleForm(result);
        EXPECT_NEAR(geom::Area(result), row.area, row.tolerance);
        for (const Path& ring : result.parts) {
            // None of these shapes encloses a gap, so a ring with negative area would be either a
            // stray hole or an exterior turned the wrong way.
            EXPECT_GT(RingArea(ring), 0.0) << "the exterior runs clockwise";
        }
    }
    Geometry result;
    EXPECT_EQ(geom::Buffer(Points({XY(0, 0)}), NAN, &result), E_INVALIDARG);
}

TEST(Buffer, EveryThreadGetsTheSameAnswer) {
    // Each thread has its own GEOS context; results do not depend on which one ran.
    const Geometry line = Polyline({{XY(0, 0), XY(10, 3), XY(4, 9)}});
    Geometry expected;
    ASSERT_EQ(geom::Buffer(line, 1.5, &expected), S_OK);
    // Sized before the threads start and not resized while they run, so each thread writes its own
    // elements without a lock.
    std::vector<Geometry> results(4);
    // Preset to a failure, so a slot that was not written cannot pass for S_OK.
    std::vector<HRESULT> codes(4, E_FAIL);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the thread
        // runs; the vectors and the input line are shared by reference.
        threads.emplace_back([&, i] { codes[i] = geom::Buffer(line, 1.5, &results[i]); });
    }
    for (std::thread& thread : threads) {
        // All threads must have ended before their results are read, and before the captured
        // locals go out of scope.
        thread.join();
    }
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(codes[i], S_OK);
        ASSERT_EQ(results[i].parts.size(), expected.parts.size());
        for (size_t k = 0; k < expected.parts.size(); ++k) {
            ASSERT_EQ(results[i].parts[k].size(), expected.parts[k].size());
            for (size_t v = 0; v < expected.parts[k].size(); ++v) {
                // Exact equality: the same input must give the same bits on every thread, not
                // merely a close outline.
                EXPECT_EQ(results[i].parts[k][v].x, expected.parts[k][v].x);
                EXPECT_EQ(results[i].parts[k][v].y, expected.parts[k][v].y);
            }
        }
    }
}

TEST(Intersection, GivesTheComponentsOfTheAskedDimension) {
    const Geometry diagonal = Polyline({{XY(0, 0), XY(10, 10)}});
    const Geometry antidiagonal = Polyline({{XY(0, 10), XY(10, 0)}});
    Geometry result;

    ASSERT_EQ(geom::Intersection(diagonal, antidiagonal, geom::kIntersectPoints, &result), S_OK);
    EXPECT_EQ(result.kind, Kind::Multipoint);
    ASSERT_EQ(geom::PointCount(result), 1u);
    EXPECT_DOUBLE_EQ(result.parts[0][0].x, 5.0);
    EXPECT_DOUBLE_EQ(result.parts[0][0].y, 5.0);

    // Crossing segments share no line.
    ASSERT_EQ(geom::Intersection(diagonal, antidiagonal, geom::kIntersectLines, &result), S_OK);
    // The kind follows the dimension asked for, even when there is nothing of that dimension to
    // return.
    EXPECT_EQ(result.kind, Kind::Polyline);
    EXPECT_TRUE(geom::IsEmpty(result));

    // An overlap of two segments is a line, whose ends count as points.
    const Geometry along = Polyline({{XY(5, 5), XY(20, 20)}});
    ASSERT_EQ(geom::Intersection(diagonal, along, geom::kIntersectLines, &result), S_OK);
    // The shared stretch runs from (5, 5) to (10, 10), so its length is the square root of 5 * 5 +
    // 5 * 5.
    EXPECT_NEAR(geom::Length(result), std::sqrt(50.0), 1e-12);
    ASSERT_EQ(geom::Intersection(diagonal, along, geom::kIntersectPoints, &result), S_OK);
    EXPECT_EQ(geom::PointCount(result), 2u);

    ASSERT_EQ(
        geom::Intersection(diagonal, Polyline({{XY(0, 1), XY(10, 11)}}), geom::kIntersectPoints, &result),
        S_OK);
    // The second line is the diagonal moved up by 1, so the two are parallel and have no common
    // point.
    EXPECT_TRUE(geom::IsEmpty(result));

    ASSERT_EQ(geom::Intersection(Polygon({Square(0, 0, 10, true)}), Polygon({Square(5, 5, 10, true)}),
                                 geom::kIntersectAreas, &result),
              S_OK);
    // The squares share the region from 5 to 10 in both directions, 5 by 5.
    EXPECT_DOUBLE_EQ(geom::Area(result), 25.0);

    // The dimension argument takes one of the named choices; 3 is refused as an invalid argument.
    EXPECT_EQ(geom::Intersection(diagonal, antidiagonal, 3, &result), E_INVALIDARG);
}

TEST(NearestBoundaryPoint, FindsTheFirstNearestPointAndTheSide) {
    // The hole spans 4 to 6, which leaves a band 4 wide around it. The point (2, 5) is therefore 2
    // away from both the outer left side and the hole's left side, which makes the tie case.
    const Geometry withHole = Polygon({Square(0, 0, 10, true), Square(4, 4, 2, false)});

    struct Case {
        const char* name;
        Vertex point;
        Vertex nearest;
        double distance;
        bool inside;
    };

    const Case cases[] = {
        {"inside near the left side", XY(1, 3), XY(0, 3), 1.0, true},
        {"outside beyond the top", XY(5, 12), XY(5, 10), 2.0, false},
        {"outside a corner", XY(13, 14), XY(10, 10), 5.0, false},
        {"on the boundary", XY(10, 7), XY(10, 7), 0.0, false},
        // Equally far from the exterior's left side and the hole's: the exterior comes first.
        {"tie goes to the first in ring order", XY(2, 5), XY(0, 5), 2.0, true},
        // The hole runs from its lower-left corner along its bottom side first.
        {"inside the hole is outside", XY(5, 5), XY(5, 4), 1.0, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Vertex nearest;
        // Distance and side start with values no row expects, so an output left unwritten shows
        // up.
        double distance = -1.0;
        bool inside = !row.inside;
        ASSERT_EQ(geom::NearestBoundaryPoint(withHole, row.point, &nearest, &distance, &inside), S_OK);
        EXPECT_DOUBLE_EQ(nearest.x, row.nearest.x);
        EXPECT_DOUBLE_EQ(nearest.y, row.nearest.y);
        // For the corner row the offsets from (10, 10) are 3 and 4, which gives 5.
        EXPECT_DOUBLE_EQ(distance, row.distance);
        EXPECT_EQ(inside, row.inside);
    }

    // A point nearest to the middle of a segment gets its z and m interpolated.
    const Geometry zm =
        Polygon({{XYZM(0, 0, 0, 0), XYZM(0, 10, 10, 20), XYZM(10, 0, 0, 0), XYZM(0, 0, 0, 0)}});
    Vertex nearest;
    double distance = 0.0;
    bool inside = false;
    ASSERT_EQ(geom::NearestBoundaryPoint(zm, XY(-1, 4), &nearest, &distance, &inside), S_OK);
    // The nearest point is (0, 4), 0.4 of the way up the side from (0, 0) to (0, 10). That gives z
    // = 0.4 * 10 = 4 and m = 0.4 * 20 = 8.
    EXPECT_DOUBLE_EQ(nearest.z, 4.0);
    EXPECT_DOUBLE_EQ(nearest.m, 8.0);

    EXPECT_EQ(
        geom::NearestBoundaryPoint(Geometry{.kind = Kind::Polygon}, XY(0, 0), &nearest, &distance, &inside),
        S_FALSE);
    // An empty polygon has no boundary to measure to. S_FALSE counts as success for the SUCCEEDED
    // macro, so callers must test for it, or for the NaN distance, before using the outputs.
    EXPECT_TRUE(std::isnan(distance));
    EXPECT_EQ(geom::NearestBoundaryPoint(withHole, XY(NAN, 0), &nearest, &distance, &inside), E_INVALIDARG);
}

TEST(OrientRingsByNesting, MakesExteriorsClockwiseAndHolesCounterClockwise) {
    struct Case {
        const char* name;
        Geometry polygon;
        // Exteriors and islands add and holes subtract: the island row expects 100 - 36 + 4 = 68,
        // and the row with a shared corner 100 - 25 = 75.
        double area;
    };

    const Case cases[] = {
        {"counter-clockwise square", Polygon({Square(0, 0, 10, false)}), 100.0},
        {"both rings drawn the wrong way", Polygon({Square(0, 0, 10, false), Square(2, 2, 6, true)}), 64.0},
        {"island in a hole",
         Polygon({Square(0, 0, 10, false), Square(2, 2, 6, false), Square(4, 4, 2, false)}), 68.0},
        {"hole sharing a corner with its exterior", Polygon({Square(0, 0, 10, true), Square(0, 0, 5, true)}),
         75.0},
        {"separate squares", Polygon({Square(0, 0, 1, false), Square(5, 5, 1, true)}), 2.0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Orientation works in place, so a copy is turned and the table row stays as it was.
        Geometry polygon = row.polygon;
        geom::OrientRingsByNesting(&polygon);
        EXPECT_DOUBLE_EQ(geom::Area(polygon), row.area);
        Geometry simple;
        ASSERT_EQ(geom::SimplifyPolygon(polygon, &simple), S_OK);
        // Simplifying confirms the directions by winding. If outer and inner ring both stayed
        // clockwise, the inner square would be wound twice and filled, giving 100 instead of 64.
        EXPECT_DOUBLE_EQ(geom::Area(simple), row.area);
    }
}

}  // namespace
