/*
 * Exercises cutting, point lookup, normals and densifying on polylines, where a position along the
 * curve is a distance or a ratio of the total length. Most tests are tables: a row holds the
 * arguments and a result worked out by hand, and a loop runs the rows against a curve from Corner
 * or TwoParts. Results go through ExpectParts and ExpectVertex, which compare ids as well as
 * coordinates, so a vertex taken over from the input can be told from an interpolated one. Refused
 * calls are checked for their return code and, in places, for leaving the output alone.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/geometry/ops.h"

#include "tests/platform/geometry/Builders.h"

namespace {

using platform::geom::Area;
using platform::geom::Densify;
using platform::geom::Geometry;
using platform::geom::HasNonLinearSegments;
using platform::geom::kExtendBeforeStart;
using platform::geom::kExtendBeyondEnd;
using platform::geom::kExtendNone;
using platform::geom::Kind;
using platform::geom::kNaN;
using platform::geom::Normal;
using platform::geom::PointAtDistance;
using platform::geom::PointCount;
using platform::geom::Segment;
using platform::geom::SubCurve;
using platform::geom::SubCurveZAware;
using platform::geom::Vertex;
using namespace platform::geom::testing;

// Absolute, not relative. Neighbouring doubles near 230, the largest measure used here, are about
// 3e-14 apart, so this leaves room for several roundings.
constexpr double kTolerance = 1e-12;

// East 10, then north 10: length 20, corner at distance 10. z and m grow along it, every vertex has an id.
Geometry Corner() {
    // Per unit of length z rises by 1 on the first segment and by 2 on the second, while m rises
    // by 10 on both. Distance 15 is thus (10, 5) with z 10 + 5 * 2 = 20 and m 150, and a z taken
    // from the wrong segment's slope would show.
    Geometry curve = Polyline({{XYZM(0, 0, 0, 0, 1), XYZM(10, 0, 10, 100, 2), XYZM(10, 10, 30, 200, 3)}});
    curve.zAware = true;
    curve.mAware = true;
    curve.idAware = true;
    return curve;
}

// Two parts of length 4: (0, 0) east to (4, 0), then (0, 5) north to (0, 9).
Geometry TwoParts() {
    // The gap between the parts has no length, so the total is 8 and distance 4 is both the end of
    // the first part and the start of the second.
    return Polyline({{XY(0, 0, 1), XY(4, 0, 2)}, {XY(0, 5, 3), XY(0, 9, 4)}});
}

// NaN minus NaN is NaN and fails the comparison, so two NaNs need the first clause to count as
// equal. A NaN against a number is still a mismatch.
bool Same(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::abs(a - b) <= kTolerance;
}

// std::to_string prints six decimals, so a mismatch smaller than that shows two equal-looking
// vertices in the message.
std::string Describe(const Vertex& v) {
    return "(" + std::to_string(v.x) + ", " + std::to_string(v.y) + ", z " + std::to_string(v.z) + ", m " +
           std::to_string(v.m) + ", id " + std::to_string(v.id) + ")";
}

// One expectation covers the whole vertex, so a mismatch gives one message with both sides in
// full. The id must match exactly, without tolerance.
void ExpectVertex(const Vertex& actual, const Vertex& expected) {
    EXPECT_TRUE(Same(actual.x, expected.x) && Same(actual.y, expected.y) && Same(actual.z, expected.z) &&
                Same(actual.m, expected.m) && actual.id == expected.id)
        << "actual " << Describe(actual) << ", expected " << Describe(expected);
}

// Compares vertices only, not the kind or the aware flags. The size assertions protect the
// indexing below; when one fails it ends this helper, while the calling test goes on.
void ExpectParts(const Geometry& actual, const std::vector<std::vector<Vertex>>& expected) {
    ASSERT_EQ(actual.parts.size(), expected.size());
    for (size_t p = 0; p < expected.size(); ++p) {
        SCOPED_TRACE("part " + std::to_string(p));
        ASSERT_EQ(actual.parts[p].size(), expected[p].size());
        for (size_t i = 0; i < expected[p].size(); ++i) {
            SCOPED_TRACE("vertex " + std::to_string(i));
            ExpectVertex(actual.parts[p][i], expected[p][i]);
        }
    }
}

TEST(SubCurve, CutsBetweenPositionsAlongTheCurve) {
    struct Case {
        const char* name;
        double from;
        double to;
        // When true, from and to are fractions of the length: 0.25 and 0.75 of 20 are distances 5
        // and 15, which cut at (5, 0) and (10, 5).
        bool asRatio;
        std::vector<std::vector<Vertex>> expected;
    };

    const Vertex start = XYZM(0, 0, 0, 0, 1);
    const Vertex corner = XYZM(10, 0, 10, 100, 2);
    const Vertex end = XYZM(10, 10, 30, 200, 3);
    const Case cases[] = {
        // Ends on vertices keep the vertices whole, ids included.
        {"first half", 0.0, 0.5, true, {{start, corner}}},
        {"whole curve", 0.0, 1.0, true, {{start, corner, end}}},
        // Ends inside segments are interpolated in z and m and have id 0.
        {"across the corner", 0.25, 0.75, true, {{XYZM(5, 0, 5, 50), corner, XYZM(10, 5, 20, 150)}}},
        {"swapped ends keep the curve's way",
         0.75,
         0.25,
         true,
         {{XYZM(5, 0, 5, 50), corner, XYZM(10, 5, 20, 150)}}},
        {"by distance", 2.0, 4.0, false, {{XYZM(2, 0, 2, 20), XYZM(4, 0, 4, 40)}}},
        {"by distance after the corner", 12.0, 20.0, false, {{XYZM(10, 2, 14, 120), end}}},
        // Positions off the curve are clamped to it.
        {"clamped at both ends", -0.5, 1.5, true, {{start, corner, end}}},
        {"clamped distance", 15.0, 99.0, false, {{XYZM(10, 5, 20, 150), end}}},
        // Equal positions give nothing.
        {"equal positions", 0.3, 0.3, true, {}},
        {"both beyond the end", 1.2, 1.5, true, {}},
        {"both before the start", -3.0, -1.0, false, {}},
    };
    const Geometry curve = Corner();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with an unrelated vertex, so a call that appends to the output or leaves it as it
        // was fails, also in the rows that expect no parts.
        Geometry piece = Polyline({{XY(7, 7)}});
        ASSERT_EQ(SubCurve(curve, c.from, c.to, c.asRatio, &piece), S_OK);
        EXPECT_EQ(piece.kind, Kind::Polyline);
        // Holds for the rows without parts too: an empty piece still has the curve's kind and
        // flags.
        EXPECT_TRUE(piece.zAware);
        EXPECT_TRUE(piece.mAware);
        ExpectParts(piece, c.expected);
    }
}

TEST(SubCurve, KeepsThePartsItCrosses) {
    struct Case {
        const char* name;
        double from;
        double to;
        std::vector<std::vector<Vertex>> expected;
    };

    // From 2 to 6 of 8, the first part gives (2, 0) to (4, 0); the second starts at distance 4, so
    // 6 lies 2 north of (0, 5), at (0, 7). The piece stays in two parts, with no segment across
    // the gap.
    const Case cases[] = {
        {"across the gap", 2.0, 6.0, {{XY(2, 0), XY(4, 0, 2)}, {XY(0, 5, 3), XY(0, 7)}}},
        // The position where one part ends and the next begins adds no empty part on either side.
        {"first part only", 0.0, 4.0, {{XY(0, 0, 1), XY(4, 0, 2)}}},
        {"second part only", 4.0, 8.0, {{XY(0, 5, 3), XY(0, 9, 4)}}},
    };
    const Geometry curve = TwoParts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Geometry piece;
        ASSERT_EQ(SubCurve(curve, c.from, c.to, false, &piece), S_OK);
        ExpectParts(piece, c.expected);
    }
}

TEST(SubCurve, ZAwareFormMakesAZAwarePiece) {
    // No z flag is set here, so the two forms can differ in it. Ratios 0.2 and 0.6 of length 10
    // cut at x 2 and 6.
    Geometry flat = Polyline({{XY(0, 0), XY(10, 0)}});
    Geometry plain;
    Geometry withZ;
    ASSERT_EQ(SubCurve(flat, 0.2, 0.6, true, &plain), S_OK);
    ASSERT_EQ(SubCurveZAware(flat, 0.2, 0.6, true, &withZ), S_OK);
    EXPECT_FALSE(plain.zAware);
    EXPECT_TRUE(withZ.zAware);
    ExpectParts(withZ, {{XY(2, 0), XY(6, 0)}});

    // The output may be the curve itself.
    Geometry curve = Corner();
    // The result must not depend on output written before the curve has been read to its end.
    // Distances 5 and 15 give the same piece as ratios 0.25 and 0.75 above.
    ASSERT_EQ(SubCurveZAware(curve, 5.0, 15.0, false, &curve), S_OK);
    ExpectParts(curve, {{XYZM(5, 0, 5, 50), XYZM(10, 0, 10, 100, 2), XYZM(10, 5, 20, 150)}});
}

TEST(SubCurve, RefusesNaNPositionsAndOtherKinds) {
    const Geometry original = Polyline({{XY(1, 1)}});
    // Holds one vertex that the three refused calls must leave in place.
    Geometry piece = original;
    EXPECT_EQ(SubCurve(Corner(), kNaN, 0.5, true, &piece), E_INVALIDARG);
    EXPECT_EQ(SubCurve(Corner(), 0.0, kNaN, false, &piece), E_INVALIDARG);
    EXPECT_EQ(SubCurve(Polygon({Square(0, 0, 1, true)}), 0.0, 0.5, true, &piece), E_INVALIDARG);
    ExpectParts(piece, {{XY(1, 1)}});

    // A polyline without parts is not an error: the call succeeds and clears what the output held.
    Geometry empty = Polyline({});
    ASSERT_EQ(SubCurve(empty, 0.0, 1.0, true, &piece), S_OK);
    EXPECT_TRUE(piece.parts.empty());
}

TEST(PointAtDistance, ExtendsOnlyWithTheMatchingBits) {
    struct Case {
        const char* name;
        double distance;
        bool asRatio;
        // A bit mask. Bits 1 and 2 extend before the start, 4 and 8 beyond the end; without a bit
        // for its side, a position off the curve gives the end vertex itself, id included.
        int32_t extension;
        Vertex expected;
    };

    const Vertex start = XYZM(0, 0, 0, 0, 1);
    const Vertex end = XYZM(10, 10, 30, 200, 3);
    // 1.01 and -0.01 of the length are 0.2 beyond each end; z and m follow the slope of the end segment.
    const Vertex beyondEnd = XYZM(10, 10.2, 30.4, 202);
    // The first segment rises by 1 in z and 10 in m per unit, so 0.2 back gives -0.2 and -2. The
    // last rises by 2 and 10, so 0.2 on gives 30.4 and 202.
    const Vertex beforeStart = XYZM(-0.2, 0, -0.2, -2);
    // Distance 23 is 3 past the end: y 13, z 30 + 3 * 2 = 36, m 230, and id 0 as it is no vertex
    // of the curve. Exactly 20 is not past the end, so the end vertex comes back with its id 3.
    const Case cases[] = {
        {"inside", 0.25, true, kExtendNone, XYZM(5, 0, 5, 50)},
        {"on the corner", 0.5, true, kExtendNone, XYZM(10, 0, 10, 100, 2)},
        {"by distance", 15.0, false, kExtendNone, XYZM(10, 5, 20, 150)},
        {"1.01 extended at the end", 1.01, true, kExtendBeyondEnd, beyondEnd},
        {"1.01 with both extensions", 1.01, true, kExtendBeforeStart | kExtendBeyondEnd, beyondEnd},
        {"1.01 extended only at the start is clamped", 1.01, true, kExtendBeforeStart, end},
        {"1.01 without extension is clamped", 1.01, true, kExtendNone, end},
        {"-0.01 extended at the start", -0.01, true, kExtendBeforeStart, beforeStart},
        {"-0.01 with both extensions", -0.01, true, kExtendBeforeStart | kExtendBeyondEnd, beforeStart},
        {"-0.01 extended only at the end is clamped", -0.01, true, kExtendBeyondEnd, start},
        {"-0.01 without extension is clamped", -0.01, true, kExtendNone, start},
        // Either bit of a pair extends.
        {"bit 1", -3.0, false, 1, XYZM(-3, 0, -3, -30)},
        {"bit 2", -3.0, false, 2, XYZM(-3, 0, -3, -30)},
        {"bit 4", 23.0, false, 4, XYZM(10, 13, 36, 230)},
        {"bit 8", 23.0, false, 8, XYZM(10, 13, 36, 230)},
        {"at the length exactly", 20.0, false, kExtendBeyondEnd, end},
    };
    const Geometry curve = Corner();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vertex point;
        ASSERT_EQ(PointAtDistance(curve, c.distance, c.asRatio, c.extension, &point), S_OK);
        ExpectVertex(point, c.expected);
    }
}

TEST(PointAtDistance, WalksPartsAndAnswersEmptyCurves) {
    const Geometry curve = TwoParts();
    Vertex point;
    // Where the first part ends and the second begins, the first part's end is the point.
    ASSERT_EQ(PointAtDistance(curve, 4.0, false, kExtendNone, &point), S_OK);
    ExpectVertex(point, XY(4, 0, 2));
    // One unit into the second part, counted from (0, 5) and not from the end of the first.
    ASSERT_EQ(PointAtDistance(curve, 5.0, false, kExtendNone, &point), S_OK);
    ExpectVertex(point, XY(0, 6));
    // Extension past the end follows the last part's last segment.
    ASSERT_EQ(PointAtDistance(curve, 1.25, true, kExtendBeyondEnd, &point), S_OK);
    // 1.25 of length 8 is 10, which is 2 past (0, 9).
    ExpectVertex(point, XY(0, 11));

    // S_FALSE is a success code, so a caller that tests only for failure would go on with the NaN
    // point.
    EXPECT_EQ(PointAtDistance(Polyline({}), 0.5, true, kExtendNone, &point), S_FALSE);
    EXPECT_TRUE(std::isnan(point.x) && std::isnan(point.y));
    // A curve without length cannot be extended: its one place is the answer.
    ASSERT_EQ(PointAtDistance(Polyline({{XY(3, 4, 9), XY(3, 4)}}), 2.0, false, kExtendBeyondEnd, &point),
              S_OK);
    // Neither the distance of 2 nor the extension bit moves the point; the first vertex is
    // returned whole, with id 9.
    ExpectVertex(point, XY(3, 4, 9));
    EXPECT_EQ(PointAtDistance(curve, kNaN, false, kExtendNone, &point), E_INVALIDARG);
    // The NaN check goes before the check for an empty curve, otherwise this would be S_FALSE.
    EXPECT_EQ(PointAtDistance(Polyline({}), kNaN, true, kExtendNone, &point), E_INVALIDARG);
}

TEST(Normal, PointsLeftOfTheCurveForPositiveLengths) {
    struct Case {
        const char* name;
        double ratio;
        double length;
        // The foot is the full curve point, with z, m and, on a vertex, its id. The far end is
        // compared with a plain XY vertex.
        Vertex from;
        Vertex to;
    };

    // East along the first segment, so left is north; north along the second, so left is west.
    const Case cases[] = {
        {"first segment", 0.25, 2.0, XYZM(5, 0, 5, 50), XY(5, 2)},
        {"negative length points right", 0.25, -2.0, XYZM(5, 0, 5, 50), XY(5, -2)},
        {"at the start", 0.0, 1.0, XYZM(0, 0, 0, 0, 1), XY(0, 1)},
        {"at the corner the following segment", 0.5, 2.0, XYZM(10, 0, 10, 100, 2), XY(8, 0)},
        {"second segment", 0.75, 3.0, XYZM(10, 5, 20, 150), XY(7, 5)},
        {"at the end the last segment", 1.0, 2.0, XYZM(10, 10, 30, 200, 3), XY(8, 10)},
        {"ratio clamped above", 1.5, 2.0, XYZM(10, 10, 30, 200, 3), XY(8, 10)},
        {"ratio clamped below", -1.0, 2.0, XYZM(0, 0, 0, 0, 1), XY(0, 2)},
    };
    // Left of a unit direction (dx, dy) is (-dy, dx). At ratio 0.75 the curve goes (0, 1), left is
    // (-1, 0), and length 3 from (10, 5) ends at (7, 5). At the corner the first segment would
    // give (10, 2) instead of (8, 0).
    const Geometry curve = Corner();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Segment normal;
        ASSERT_EQ(Normal(curve, c.ratio, c.length, &normal), S_OK);
        ExpectVertex(normal.from, c.from);
        ExpectVertex(normal.to, c.to);
    }
}

TEST(Normal, SkipsZeroLengthSegmentsAndRefusesWhatHasNoTangent) {
    // A repeated corner vertex: the following segment with a length gives the tangent.
    const Geometry curve = Polyline({{XY(0, 0), XY(10, 0), XY(10, 0), XY(10, 10)}});
    Segment normal;
    // Ratio 0.5 falls on the repeated vertex at distance 10. The segment between the two copies
    // has no direction, so the one going north decides, and left of it is (9, 0).
    ASSERT_EQ(Normal(curve, 0.5, 1.0, &normal), S_OK);
    ExpectVertex(normal.to, XY(9, 0));

    // Without a tangent the place is still reported: both ends of the normal lie on it, and
    // S_FALSE marks that it has no direction.
    ASSERT_EQ(Normal(Polyline({{XY(2, 3), XY(2, 3)}}), 0.5, 1.0, &normal), S_FALSE);
    ExpectVertex(normal.from, XY(2, 3));
    ExpectVertex(normal.to, XY(2, 3));
    ASSERT_EQ(Normal(Polyline({}), 0.5, 1.0, &normal), S_FALSE);
    EXPECT_TRUE(std::isnan(normal.from.x) && std::isnan(normal.to.x));
    EXPECT_EQ(Normal(curve, kNaN, 1.0, &normal), E_INVALIDARG);
    // A NaN length is refused here, whereas Densify takes a NaN length as nothing to do.
    EXPECT_EQ(Normal(curve, 0.5, kNaN, &normal), E_INVALIDARG);
}

TEST(Densify, InsertsEvenlySpacedVertices) {
    struct Case {
        const char* name;
        double maxSegmentLength;
        // The x values expected in order. On this line z equals x and m is ten times x, so they
        // give the whole vertex.
        std::vector<double> xs;
    };

    // The number of pieces is the length over the maximum, rounded up: 10 / 3 gives 4 pieces of
    // 2.5, and 10 / 5 gives exactly 2, with no extra piece.
    const Case cases[] = {
        {"four pieces", 3.0, {0, 2.5, 5, 7.5, 10}},
        {"pieces of the maximum length exactly", 5.0, {0, 5, 10}},
        {"short enough already", 10.0, {0, 10}},
        // Not a positive length: nothing to do.
        {"zero", 0.0, {0, 10}},
        {"negative", -1.0, {0, 10}},
        {"NaN", kNaN, {0, 10}},
        {"infinity", std::numeric_limits<double>::infinity(), {0, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Geometry line = Polyline({{XYZM(0, 0, 0, 0, 1), XYZM(10, 0, 10, 100, 2)}});
        ASSERT_EQ(Densify(&line, c.maxSegmentLength, 0.0), S_OK);
        const std::vector<Vertex> vertices = Flatten(line);
        ASSERT_EQ(vertices.size(), c.xs.size());
        for (size_t i = 0; i < c.xs.size(); ++i) {
            // Only the two ends come from the input and keep ids 1 and 2; inserted vertices have
            // id 0.
            const bool original = i == 0 || i + 1 == c.xs.size();
            ExpectVertex(vertices[i],
                         XYZM(c.xs[i], 0, c.xs[i], 10 * c.xs[i], original ? (i == 0 ? 1 : 2) : 0));
        }
    }
}

TEST(Densify, KeepsPolygonsAndRefusesHugeCounts) {
    Geometry square = Polygon({Square(0, 0, 10, true)});
    ASSERT_EQ(Densify(&square, 5.0, 0.1), S_OK);
    // Each side of 10 becomes two pieces of 5, so there are 8 segments and, with the closing
    // vertex, 9 vertices instead of 5. The new ones lie on the sides, so the area stays 100.
    EXPECT_EQ(PointCount(square), 9u);
    EXPECT_DOUBLE_EQ(Area(square), 100.0);
    EXPECT_FALSE(HasNonLinearSegments(square));

    Geometry line = Polyline({{XY(0, 0), XY(1e6, 0)}});
    // This would take 1e12 pieces. The call has to refuse before it inserts anything, as the count
    // below shows.
    EXPECT_EQ(Densify(&line, 1e-6, 0.0), E_INVALIDARG);
    EXPECT_EQ(PointCount(line), 2u);
}

}  // namespace
