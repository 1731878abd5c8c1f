/*
 * Checks how single vertices, ends, parts and whole vertex lists are read and changed on small
 * hand-built geometries. Vertices carry ids, and Ids reduces a geometry to those ids, so an
 * expected order is written as a short list. The last test is of another kind: it counts the
 * allocations of a successful call, then repeats the call with each of them failing in turn and
 * compares the target with its state before.
 */
#include "platform/geometry/model.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/geometry/ops.h"
#include "platform/os/memory.h"

#include "tests/platform/geometry/Builders.h"

namespace {

using platform::geom::AddVertex;
using platform::geom::AppendParts;
using platform::geom::Area;
using platform::geom::Envelope;
using platform::geom::Geometry;
using platform::geom::GetFromPoint;
using platform::geom::GetToPoint;
using platform::geom::GetVertex;
using platform::geom::IsEmpty;
using platform::geom::Kind;
using platform::geom::kNaN;
using platform::geom::PointCount;
using platform::geom::QueryEnvelope;
using platform::geom::ReplacePoints;
using platform::geom::Reverse;
using platform::geom::SetEmpty;
using platform::geom::SetFromPoint;
using platform::geom::SetToPoint;
using platform::geom::SetVertex;
using platform::geom::Vertex;
using namespace platform::geom::testing;

// Part boundaries are lost in the flat list: {1, 2}, {3} and {1}, {2, 3} give the same ids. A test
// that cares about the split has to check the parts as well.
std::vector<int32_t> Ids(const Geometry& geometry) {
    std::vector<int32_t> ids;
    for (const Vertex& vertex : Flatten(geometry)) {
        ids.push_back(vertex.id);
    }
    return ids;
}

TEST(GeometryVertices, IndicesRunOverAllPartsIncludingClosingVertices) {
    Geometry polygon = Polygon({Square(0, 0, 10, true), Square(2, 2, 3, false)});
    // Marks the first vertex of the second ring. The first ring takes indices 0 to 4, so this
    // vertex must answer to index 5.
    polygon.parts[1][0].id = 7;
    // Set by hand so that the write through SetVertex can be seen to clear it.
    polygon.knownSimple = true;
    EXPECT_EQ(PointCount(polygon), 10u);

    Vertex vertex;
    ASSERT_TRUE(GetVertex(polygon, 4, &vertex));  // the closing vertex of the first ring
    EXPECT_EQ(vertex.x, 0.0);
    EXPECT_EQ(vertex.y, 0.0);
    ASSERT_TRUE(GetVertex(polygon, 5, &vertex));
    EXPECT_EQ(vertex.id, 7);
    EXPECT_FALSE(GetVertex(polygon, 10, &vertex));

    // Index 9 minus the 5 vertices of the first ring is vertex 4 of the second, the last valid
    // index of all.
    ASSERT_TRUE(SetVertex(&polygon, 9, XY(-1, -1, 9)));
    EXPECT_FALSE(polygon.knownSimple);
    EXPECT_EQ(polygon.parts[1][4].id, 9);
    EXPECT_FALSE(SetVertex(&polygon, 10, XY(0, 0)));

    // The moved vertex pulls xmin from 0 to -1, while ymax still comes from the first ring, so the
    // box has to be that of the edited vertices.
    const Envelope box = QueryEnvelope(polygon);
    EXPECT_EQ(box.xmin, -1.0);
    EXPECT_EQ(box.ymax, 10.0);

    // Empty parts hold no index.
    const Geometry gaps = Polyline({{}, {XY(1, 1, 1)}, {}, {XY(2, 2, 2), XY(3, 3, 3)}});
    ASSERT_TRUE(GetVertex(gaps, 1, &vertex));
    EXPECT_EQ(vertex.id, 2);
    ASSERT_TRUE(GetFromPoint(gaps, &vertex));
    EXPECT_EQ(vertex.id, 1);
    ASSERT_TRUE(GetToPoint(gaps, &vertex));
    EXPECT_EQ(vertex.id, 3);
    EXPECT_FALSE(IsEmpty(gaps));
    // Emptiness is about vertices: two parts without any still make an empty geometry.
    EXPECT_TRUE(IsEmpty(Polyline({{}, {}})));
    EXPECT_FALSE(GetFromPoint(Polyline({{}}), &vertex));
}

TEST(GeometryVertices, SettingBothEndsOfANewLineInEitherOrderMakesTheLine) {
    struct Case {
        const char* name;
        bool fromFirst;
    };

    const Case cases[] = {{"from, then to", true}, {"to, then from", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // There is no part yet, so the first call leaves a single vertex. The second call must add
        // the other end instead of replacing that vertex, whichever end came first.
        Geometry line{.kind = Kind::Polyline};
        if (c.fromFirst) {
            ASSERT_EQ(SetFromPoint(&line, XY(1, 2, 1)), S_OK);
            ASSERT_EQ(SetToPoint(&line, XY(3, 4, 2)), S_OK);
        } else {
            ASSERT_EQ(SetToPoint(&line, XY(3, 4, 2)), S_OK);
            ASSERT_EQ(SetFromPoint(&line, XY(1, 2, 1)), S_OK);
        }
        EXPECT_EQ(Ids(line), (std::vector<int32_t>{1, 2}));
        EXPECT_DOUBLE_EQ(platform::geom::Length(line), std::hypot(2.0, 2.0));
    }

    // A single vertex gains the other end; longer parts have their end replaced.
    Geometry single = Polyline({{XY(0, 0, 1)}});
    ASSERT_EQ(SetFromPoint(&single, XY(-1, 0, 2)), S_OK);
    // With one vertex the new start goes in front of it, so {1} becomes {2, 1}. Now there are two,
    // and the next call replaces the end, giving {2, 3}.
    EXPECT_EQ(Ids(single), (std::vector<int32_t>{2, 1}));
    ASSERT_EQ(SetToPoint(&single, XY(5, 0, 3)), S_OK);
    EXPECT_EQ(Ids(single), (std::vector<int32_t>{2, 3}));

    Geometry grown{.kind = Kind::Polyline};
    ASSERT_EQ(AddVertex(&grown, XY(0, 0, 1)), S_OK);
    ASSERT_EQ(AddVertex(&grown, XY(1, 0, 2)), S_OK);
    // The first AddVertex has to create the part and the second has to extend it, not start
    // another.
    EXPECT_EQ(grown.parts.size(), 1u);
    EXPECT_EQ(Ids(grown), (std::vector<int32_t>{1, 2}));
}

TEST(GeometryVertices, ReverseTurnsLinesAroundAndFlipsRings) {
    Geometry line = Polyline({{XY(0, 0, 1), XY(1, 0, 2)}, {XY(5, 5, 3), XY(6, 6, 4), XY(7, 7, 5)}});
    Reverse(&line);
    // Both the parts and the vertices inside them change order: {1, 2}, {3, 4, 5} becomes {5, 4,
    // 3}, {2, 1}.
    EXPECT_EQ(Ids(line), (std::vector<int32_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(line.parts[0].size(), 3u);

    Geometry polygon = Polygon({Square(0, 0, 10, true), Square(2, 2, 3, false)});
    // Rings keep their place in the polygon and are turned one by one. In a ring of five, index 1
    // moves to 4 - 1 = 3, which the ids confirm below.
    polygon.parts[0][1].id = 1;
    polygon.parts[1][1].id = 2;
    Reverse(&polygon);
    EXPECT_DOUBLE_EQ(Area(polygon), -100.0 + 9.0);
    EXPECT_EQ(polygon.parts[0][3].id, 1);
    EXPECT_EQ(polygon.parts[1][3].id, 2);
}

TEST(GeometryVertices, ReplacePointsMakesOnePartOfPlainVertices) {
    Geometry polygon = Polygon({Square(0, 0, 10, true), Square(2, 2, 3, false)});
    polygon.zAware = true;
    // Four x, y pairs forming a closed right triangle with legs of 5. It runs clockwise, so its
    // area is 5 * 5 / 2 = 12.5 with a positive sign.
    const std::vector<double> xy = {0, 0, 0, 5, 5, 5, 0, 0};
    ASSERT_EQ(ReplacePoints(&polygon, xy), S_OK);
    ASSERT_EQ(polygon.parts.size(), 1u);
    EXPECT_EQ(PointCount(polygon), 4u);
    // The awareness flag belongs to the geometry and survives, although the new vertices have no z
    // and hold NaN.
    EXPECT_TRUE(polygon.zAware);
    EXPECT_TRUE(std::isnan(polygon.parts[0][1].z));
    EXPECT_EQ(polygon.parts[0][2].x, 5.0);
    EXPECT_DOUBLE_EQ(Area(polygon), 12.5);

    const std::vector<double> odd = {1, 2, 3};
    // Three numbers do not make whole pairs. The call is refused and the four vertices from the
    // call before stay.
    EXPECT_EQ(ReplacePoints(&polygon, odd), E_INVALIDARG);
    EXPECT_EQ(PointCount(polygon), 4u);
    // An empty list is valid input and leaves no part at all, not one part without vertices.
    ASSERT_EQ(ReplacePoints(&polygon, {}), S_OK);
    EXPECT_TRUE(polygon.parts.empty());
}

TEST(GeometryVertices, AppendPartsCopiesWithoutSimplifying) {
    Geometry a = Polygon({Square(0, 0, 10, true)});
    a.knownSimple = true;
    Geometry b = Polygon({Square(5, 0, 10, true)});
    // Gives b an area of -100, so the sum below is 100 - 100 = 0 even though the squares overlap
    // by half only.
    Reverse(&b);
    ASSERT_EQ(AppendParts(&a, b), S_OK);
    EXPECT_EQ(a.parts.size(), 2u);
    EXPECT_FALSE(a.knownSimple);
    // Signed areas add up; only simplify turns this into A minus B.
    EXPECT_DOUBLE_EQ(Area(a), 0.0);

    // Appending a geometry to itself doubles it.
    ASSERT_EQ(AppendParts(&a, a), S_OK);
    // Source and target are the same object here, so growing the target must not disturb what is
    // being read: two rings of 5 vertices become four with 20.
    EXPECT_EQ(a.parts.size(), 4u);
    EXPECT_EQ(PointCount(a), 20u);

    SetEmpty(&a);
    EXPECT_TRUE(IsEmpty(a));
    EXPECT_EQ(a.kind, Kind::Polygon);
}

// Every operation that allocates fails cleanly at each of its allocations: E_OUTOFMEMORY, the output as it
// was, and the same call succeeds afterwards.
TEST(GeometryAllocationFailure, EveryAllocatingOperationLeavesItsOutputUnchanged) {
    // Each part is 10 long, the first as two pieces of 5, so the span from 1 to 17 used for the
    // sub-curve reaches into both parts.
    const Geometry line = Polyline({{XY(0, 0, 1), XY(4, 3, 2), XY(8, 0, 3)}, {XY(10, 10, 4), XY(20, 10, 5)}});
    const Geometry polygon = Polygon({Square(0, 0, 10, true), Square(2, 2, 3, false)});
    platform::geom::ShapeBuffer polygonBytes;
    // Exported once in advance, so that the import case counts the allocations of the import
    // alone.
    ASSERT_EQ(platform::geom::ExportShapeBuffer(polygon, 0, &polygonBytes), S_OK);

    struct Case {
        const char* name;
        std::function<HRESULT(Geometry*)> operation;
    };

    const Case cases[] = {
        {"copy",
         [&](Geometry* out) {
             return platform::geom::CopyGeometry(polygon, out);
         }},
        {"append parts",
         [&](Geometry* out) {
             return AppendParts(out, polygon);
         }},
        {"replace points",
         [&](Geometry* out) {
             const double xy[] = {0, 0, 1, 1, 2, 0};
             return ReplacePoints(out, xy);
         }},
        {"add vertex",
         [&](Geometry* out) {
             return AddVertex(out, XY(9, 9));
         }},
        {"sub-curve",
         [&](Geometry* out) {
             return platform::geom::SubCurve(line, 1.0, 17.0, false, out);
         }},
        {"densify",
         [&](Geometry* out) {
             // Densify works on its target in place, so what a failure must preserve here is the
             // input itself.
             return platform::geom::Densify(out, 0.5, 0.0);
         }},
        {"generalize",
         [&](Geometry* out) {
             return platform::geom::Generalize(polygon, 0.5, out);
         }},
        {"import",
         [&](Geometry* out) {
             return platform::geom::ImportShapeBuffer(polygonBytes, out);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The target starts with three vertices in two parts, so an append has something to keep.
        const Geometry before = Polyline({{XY(7, 7, 70), XY(8, 8, 80)}, {XY(9, 9, 90)}});
        // A fresh copy each time, so no part has room to spare from an earlier run.
        Geometry first = before;
        const uint64_t start = platform::mem::AllocationCount();
        ASSERT_TRUE(SUCCEEDED(c.operation(&first)));
        const uint64_t allocations = platform::mem::AllocationCount() - start;
        // Without allocations the loop below would not run, and the case would pass without
        // testing anything.
        ASSERT_GT(allocations, 0u);
        const std::vector<int32_t> expected = Ids(first);
        for (uint64_t k = 1; k <= allocations; ++k) {
            SCOPED_TRACE(k);
            // Copied before the failure is armed, so that k counts the allocations of the
            // operation and not those of the copy.
            Geometry target = before;
            HRESULT hr = S_OK;
            {
                // The failure ends with this block. The checks after it allocate too, and the
                // repeated call must be able to succeed.
                platform::mem::ScopedAllocationFailure failure({.failAt = k});
                hr = c.operation(&target);
                EXPECT_TRUE(failure.Triggered());
            }
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(Ids(target), Ids(before));
            EXPECT_EQ(PointCount(target), PointCount(before));
            // Runs on the very target that saw the failure, not on a fresh copy, so damage that
            // the ids do not show could still surface here.
            ASSERT_TRUE(SUCCEEDED(c.operation(&target)));
            EXPECT_EQ(Ids(target), expected);
        }
    }
}

}  // namespace
