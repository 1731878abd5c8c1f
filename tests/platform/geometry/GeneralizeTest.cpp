/*
 * Compares Generalize with the Douglas-Peucker of Boost.Geometry on random lines and rings, then
 * checks by hand-made cases how rings collapse, how short parts and bad offsets are treated, and
 * what SimplifyPolyline removes. Boost sees only x and y, so the random inputs number their
 * vertices from 1 in the id. ExpectKeptVerticesUnchanged uses that id to find the input vertex and
 * compare z and m too. SimplifyPolyline is checked by ids alone, as the lists of those that stay
 * in each part.
 */
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

// Boost 1.74's geometry headers include a header of its own that it marks deprecated; the note says nothing
// about this code.
#define BOOST_ALLOW_DEPRECATED_HEADERS
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/linestring.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <gtest/gtest.h>

#include "platform/geometry/ops.h"

#include "tests/platform/geometry/Builders.h"

namespace {

namespace bg = boost::geometry;

using platform::geom::Generalize;
using platform::geom::Geometry;
using platform::geom::Kind;
using platform::geom::kNaN;
using platform::geom::Path;
using platform::geom::PointCount;
using platform::geom::SimplifyPolyline;
using platform::geom::Vertex;
using namespace platform::geom::testing;

using BoostPoint = bg::model::d2::point_xy<double>;
using BoostLine = bg::model::linestring<BoostPoint>;
using XYList = std::vector<std::pair<double, double>>;

// Douglas-Peucker by Boost.Geometry over vertices [first, last] of a path.
XYList BoostSimplify(const Path& path, size_t first, size_t last, double tolerance) {
    BoostLine line;
    // Both ends of the range are included, so two ranges that share an anchor each return it.
    for (size_t i = first; i <= last; ++i) {
        line.push_back(BoostPoint(path[i].x, path[i].y));
    }
    BoostLine simplified;
    bg::simplify(line, simplified, tolerance);
    XYList coordinates;
    for (const BoostPoint& point : simplified) {
        coordinates.emplace_back(point.x(), point.y());
    }
    return coordinates;
}

// Gives the form BoostSimplify returns, so the two lists can be compared with ==. Exact equality
// is fair because both sides pick input vertices and compute no new coordinates.
XYList Coordinates(const Path& path) {
    XYList coordinates;
    for (const Vertex& vertex : path) {
        coordinates.emplace_back(vertex.x, vertex.y);
    }
    return coordinates;
}

// A random walk with steps of varied length and direction; a vertex's id is its index + 1, z and m follow it.
Path RandomWalk(std::mt19937* random, size_t count) {
    // Drawing from the caller's generator moves it on, so successive calls give different walks.
    std::uniform_real_distribution<double> step(-10.0, 10.0);
    Path path;
    double x = 0.0;
    double y = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const int32_t id = static_cast<int32_t>(i + 1);
        // Stored before the step is taken, so each walk starts at the origin. z and m are
        // multiples of the id, so values taken from another vertex would show.
        path.push_back(XYZM(x, y, 2.0 * id, 3.0 * id, id));
        x += step(*random);
        y += step(*random);
    }
    return path;
}

// Every kept vertex is the input vertex of its id, whole.
void ExpectKeptVerticesUnchanged(const Geometry& generalized, const Path& input) {
    for (const Vertex& vertex : Flatten(generalized)) {
        // These assertions protect the lookup below: an id of 0, as interpolated vertices have,
        // would wrap round to a huge index.
        ASSERT_GE(vertex.id, 1);
        ASSERT_LE(static_cast<size_t>(vertex.id), input.size());
        const Vertex& original = input[static_cast<size_t>(vertex.id) - 1];
        EXPECT_EQ(vertex.x, original.x);
        EXPECT_EQ(vertex.y, original.y);
        EXPECT_EQ(vertex.z, original.z);
        EXPECT_EQ(vertex.m, original.m);
    }
}

TEST(Generalize, PolylinesKeepWhatBoostGeometryKeeps) {
    // The fixed seed repeats the same walks on every run. Only the generator's sequence is set by
    // the standard, so another standard library may turn it into other steps.
    std::mt19937 random(20240611);
    // Random coordinates make exact ties of distances practically impossible.
    const double tolerances[] = {0.5, 2.0, 5.0, 12.0, 40.0};
    for (int trial = 0; trial < 40; ++trial) {
        // From 3 vertices, the fewest with one to drop, up to 3 + 39 * 7 = 276.
        const size_t count = 3 + static_cast<size_t>(trial) * 7;
        const Path walk = RandomWalk(&random, count);
        for (const double tolerance : tolerances) {
            SCOPED_TRACE("trial " + std::to_string(trial) + ", tolerance " + std::to_string(tolerance));
            Geometry line{.kind = Kind::Polyline, .zAware = true, .mAware = true, .idAware = true};
            line.parts.push_back(walk);
            Geometry generalized;
            ASSERT_EQ(Generalize(line, tolerance, &generalized), S_OK);
            ASSERT_EQ(generalized.parts.size(), 1u);
            EXPECT_EQ(Coordinates(generalized.parts[0]), BoostSimplify(walk, 0, walk.size() - 1, tolerance));
            // The ends of a line stay at any tolerance, so the first and last ids are known
            // beforehand.
            EXPECT_EQ(generalized.parts[0].front().id, 1);
            EXPECT_EQ(generalized.parts[0].back().id, static_cast<int32_t>(count));
            EXPECT_TRUE(generalized.zAware && generalized.mAware && generalized.idAware);
            ExpectKeptVerticesUnchanged(generalized, walk);
        }
    }
}

TEST(Generalize, RingsReduceEachHalfBetweenTheirAnchors) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> wobble(-1.5, 1.5);
    for (int trial = 0; trial < 30; ++trial) {
        // A wobbly circle of radius 50, closed; its first vertex and the one farthest from it are the
        // anchors.
        const size_t count = 12 + static_cast<size_t>(trial) * 5;
        Path ring;
        for (size_t i = 0; i < count; ++i) {
            // The angle falls as i grows, so the ring runs clockwise.
            const double angle =
                -2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count);
            const double radius = 50.0 + wobble(random);
            const int32_t id = static_cast<int32_t>(i + 1);
            ring.push_back(XYZM(radius * std::cos(angle), radius * std::sin(angle), id, -id, id));
        }
        // The closing vertex repeats the first one's place but has an id of its own, so the test
        // can tell that the ring ends with this vertex and not with a copy of the first.
        Vertex closing = ring.front();
        closing.id = static_cast<int32_t>(count + 1);
        ring.push_back(closing);

        size_t farthest = 0;
        for (size_t i = 1; i < ring.size(); ++i) {
            // The strict comparison keeps the first of equally far vertices. The closing vertex is
            // at distance 0 and cannot win, so both halves have some length.
            if (std::hypot(ring[i].x - ring[0].x, ring[i].y - ring[0].y) >
                std::hypot(ring[farthest].x - ring[0].x, ring[farthest].y - ring[0].y)) {
                farthest = i;
            }
        }
        for (const double tolerance : {0.5, 2.0, 8.0}) {
            SCOPED_TRACE("trial " + std::to_string(trial) + ", tolerance " + std::to_string(tolerance));
            XYList expected = BoostSimplify(ring, 0, farthest, tolerance);
            const XYList secondHalf = BoostSimplify(ring, farthest, ring.size() - 1, tolerance);
            // Both halves contain the farthest vertex, the first as its end and the second as its
            // start, so the second goes in without its first entry.
            expected.insert(expected.end(), secondHalf.begin() + 1, secondHalf.end());

            // The aware flags are not set here, yet z and m of the kept vertices must still come
            // through.
            Geometry polygon{.kind = Kind::Polygon};
            polygon.parts.push_back(ring);
            Geometry generalized;
            ASSERT_EQ(Generalize(polygon, tolerance, &generalized), S_OK);
            ASSERT_EQ(generalized.parts.size(), 1u);
            EXPECT_EQ(Coordinates(generalized.parts[0]), expected);
            EXPECT_EQ(generalized.parts[0].back().id, static_cast<int32_t>(count + 1));
            ExpectKeptVerticesUnchanged(generalized, ring);
        }
    }
}

TEST(Generalize, DropsRingsLeftWithoutAnArea) {
    // A thin sliver: beyond a tolerance of 0.5 only its two anchors remain, which enclose nothing.
    const std::vector<Vertex> sliver = {XY(0, 0), XY(5, 0.5), XY(10, 0), XY(5, -0.5), XY(0, 0)};
    const Geometry polygon = Polygon({Square(0, 10, 10, true), sliver});

    struct Case {
        const char* name;
        double tolerance;
        size_t rings;
    };

    // The sliver's middle vertices lie 0.5 from the line between its anchors, so 0.1 keeps them
    // and 1.0 drops them. The square's anchors are opposite corners and the other two lie about
    // 7.07 from that diagonal, within 20, so it collapses as well.
    const Case cases[] = {
        {"both stay", 0.1, 2},
        {"the sliver collapses", 1.0, 1},
        {"the square collapses too", 20.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Geometry generalized;
        ASSERT_EQ(Generalize(polygon, c.tolerance, &generalized), S_OK);
        EXPECT_EQ(generalized.parts.size(), c.rings);
        EXPECT_EQ(generalized.kind, Kind::Polygon);
    }

    // A square survives a tolerance below half its side with its four corners.
    Geometry square;
    ASSERT_EQ(Generalize(Polygon({Square(0, 0, 10, true)}), 4.0, &square), S_OK);
    // Four corners and the closing vertex.
    EXPECT_EQ(PointCount(square), 5u);
}

TEST(Generalize, KeepsShortPartsAndRefusesBadOffsets) {
    const Geometry line =
        Polyline({{XY(0, 0, 1), XY(1, 0, 2)}, {XY(5, 5, 3)}, {XY(0, 0, 4), XY(5, 0.1), XY(10, 0, 5)}});
    Geometry generalized;
    // The parts are reduced one by one. The first two have nothing between their ends to drop; in
    // the third the middle vertex is 0.1 off the line and goes.
    ASSERT_EQ(Generalize(line, 1.0, &generalized), S_OK);
    ASSERT_EQ(generalized.parts.size(), 3u);
    EXPECT_EQ(generalized.parts[0].size(), 2u);
    EXPECT_EQ(generalized.parts[1].size(), 1u);
    ASSERT_EQ(generalized.parts[2].size(), 2u);
    EXPECT_EQ(generalized.parts[2][1].id, 5);

    // Starts as a copy of the input, so its 6 vertices show that a refused call writes nothing.
    Geometry untouched = line;
    EXPECT_EQ(Generalize(line, -1.0, &untouched), E_INVALIDARG);
    EXPECT_EQ(Generalize(line, kNaN, &untouched), E_INVALIDARG);
    EXPECT_EQ(PointCount(untouched), 6u);

    // In place.
    ASSERT_EQ(Generalize(untouched, 1.0, &untouched), S_OK);
    // Only the middle vertex of the third part is gone, as in the call with a separate output.
    EXPECT_EQ(PointCount(untouched), 5u);
}

TEST(SimplifyPolyline, DropsRepeatsAndPartsWithoutLength) {
    struct Case {
        const char* name;
        Geometry input;
        // The ids that stay, one list for each part that stays.
        std::vector<std::vector<int32_t>> ids;
    };

    // Only neighbours count as repeats: in the second row vertex 5 is back at the place of vertex
    // 1 and stays. One NaN coordinate is enough to remove a vertex, as with id 3 in the NaN row.
    const Case cases[] = {
        {"already simple", Polyline({{XY(0, 0, 1), XY(1, 0, 2), XY(1, 1, 3)}}), {{1, 2, 3}}},
        // The first of a run of equal vertices stays, whatever its z and m.
        {"repeated vertices",
         Polyline({{XYZM(0, 0, 1, 1, 1), XYZM(0, 0, 2, 2, 2), XY(1, 0, 3), XY(1, 0, 4), XY(0, 0, 5)}}),
         {{1, 3, 5}}},
        {"a part of one place is dropped",
         Polyline({{XY(2, 2, 1), XY(2, 2, 2)}, {XY(0, 0, 3), XY(1, 1, 4)}}),
         {{3, 4}}},
        {"a single vertex is dropped", Polyline({{XY(0, 0, 1)}, {XY(0, 0, 2), XY(0, 1, 3)}}), {{2, 3}}},
        {"vertices with NaN are removed",
         Polyline({{XY(0, 0, 1), XY(kNaN, kNaN, 2), XY(kNaN, 1, 3), XY(0, 1, 4)}}),
         {{1, 4}}},
        // No reorientation and no splitting, even of a line that crosses itself.
        {"self-crossing", Polyline({{XY(0, 0, 1), XY(2, 2, 2), XY(2, 0, 3), XY(0, 2, 4)}}), {{1, 2, 3, 4}}},
        {"back and forth", Polyline({{XY(0, 0, 1), XY(1, 0, 2), XY(0, 0, 3)}}), {{1, 2, 3}}},
        {"empty", Polyline({}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SimplifyPolyline works in place and the table is const, so each row uses a copy.
        Geometry line = c.input;
        ASSERT_EQ(SimplifyPolyline(&line), S_OK);
        EXPECT_TRUE(line.knownSimple);
        std::vector<std::vector<int32_t>> ids;
        for (const Path& part : line.parts) {
            // Added before the vertices are read, so a part left behind empty would show up as an
            // empty list and fail the comparison.
            ids.emplace_back();
            for (const Vertex& vertex : part) {
                ids.back().push_back(vertex.id);
            }
        }
        EXPECT_EQ(ids, c.ids);
    }
    Geometry polygon = Polygon({Square(0, 0, 1, true)});
    // A polygon is refused and must not be marked as simple.
    EXPECT_EQ(SimplifyPolyline(&polygon), E_INVALIDARG);
    EXPECT_FALSE(polygon.knownSimple);
}

}  // namespace
