/*
 * Checks the reference-counted geometry classes and operators of ZANT::Vertexa, from envelopes and
 * path building to the operators of the factory and the import of polygon buffers. Objects start
 * with one reference, which Owned gives back at the end of a test, and results are measured on the
 * platform::geom value inside them. Failure takes two forms that the tests keep apart. Creating an
 * object or adding a path throws when memory runs out, while operators and import answer null,
 * both for bad input and for lack of memory.
 */
#include "platform/vertexa.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/geometry/areas.h"
#include "platform/geometry/model.h"
#include "platform/geometry/ops.h"
#include "platform/geometry/shapebuffer.h"
#include "platform/os/memory.h"

namespace {

using ZANT::Vertexa::Envelope;
using ZANT::Vertexa::Geometry;
using ZANT::Vertexa::Multi_path;
using ZANT::Vertexa::Operator;
using ZANT::Vertexa::Operator_factory_local;
using ZANT::Vertexa::Operator_import_from_zant_shape;
using ZANT::Vertexa::Point;
using ZANT::Vertexa::Polygon;
using ZANT::Vertexa::Polyline;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Holds the one reference a new geometry starts with.
template <typename T>
class Owned {
public:
    // Takes over the existing reference and does not add one, so the pointer must not be released
    // elsewhere as well. Null is accepted, since operators return it on failure.
    explicit Owned(T* geometry) noexcept : geometry_(geometry) {}

    // Gives the reference back instead of deleting, because the object may have other holders and
    // deletes itself with the last release.
    ~Owned() {
        if (geometry_) {
            geometry_->release();
        }
    }

    // The source is left with null, so its destructor does nothing. Otherwise the one reference
    // would be released twice.
    Owned(Owned&& other) noexcept : geometry_(std::exchange(other.geometry_, nullptr)) {}

    // A copy would hold the same pointer without a reference of its own, and both destructors
    // would release it.
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    // Lends the pointer without adding a reference. It must not be used after this object is gone
    // unless the caller adds one.
    T* get() const noexcept { return geometry_; }

    T* operator->() const noexcept { return geometry_; }

    T& operator*() const noexcept { return *geometry_; }

    // False after an operator has answered null. Test this before using the arrow or star, which
    // do not check.
    explicit operator bool() const noexcept { return geometry_ != nullptr; }

private:
    T* geometry_;
};

// A closed square ring from its lower-left corner, clockwise (y upwards) or counter-clockwise.
std::vector<Point> Square(double x, double y, double side, bool clockwise) {
    // Both directions start and end at the same corner, so only the order of the three points
    // between them differs.
    if (clockwise) {
        return {{x, y}, {x, y + side}, {x + side, y + side}, {x + side, y}, {x, y}};
    }
    return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}, {x, y}};
}

// The flag applies to every ring. With the default the rings keep the direction they have, so a
// hole must be passed in counter-clockwise.
Owned<Polygon> MakePolygon(const std::vector<std::vector<Point>>& rings, bool flag = true) {
    Owned<Polygon> polygon(new Polygon());
    for (const std::vector<Point>& ring : rings) {
        polygon->add_path(ring.data(), static_cast<int32_t>(ring.size()), flag);
    }
    return polygon;
}

// A signed sum over the rings: squares of side 10 and 3 give 91 when they run opposite ways and
// 109 when both run clockwise.
double AreaOf(const Geometry& geometry) {
    return platform::geom::Area(geometry.value());
}

// Puts the points of all paths into one list, including the closing point of each ring.
std::vector<Point> PointsOf(const Multi_path& path) {
    std::vector<Point> points;
    for (int32_t i = 0; i < path.get_point_count(); ++i) {
        points.push_back(path.get_point(i));
    }
    return points;
}

TEST(VertexaEnvelope, ClosedIntervalRules) {
    struct Case {
        const char* name;
        Envelope a;
        Envelope b;
        bool intersecting;
    };

    const Case cases[] = {
        {"overlapping", {0, 0, 10, 10}, {5, 5, 15, 15}, true},
        // Closed intervals: a shared edge or corner is common ground.
        {"touching along an edge", {0, 0, 10, 10}, {10, 0, 20, 10}, true},
        {"touching at a corner", {0, 0, 10, 10}, {10, 10, 20, 20}, true},
        {"zero width inside", {0, 0, 10, 10}, {5, 2, 5, 8}, true},
        {"a point on the boundary", {0, 0, 10, 10}, {0, 10, 0, 10}, true},
        {"apart in x", {0, 0, 10, 10}, {10.5, 0, 20, 10}, false},
        {"apart in y", {0, 0, 10, 10}, {0, -5, 10, -0.001}, false},
        // Empty envelopes meet nothing, not even themselves.
        {"new envelope", {}, {0, 0, 10, 10}, false},
        {"inverted bounds", {10, 0, 0, 10}, {0, 0, 10, 10}, false},
        {"NaN bound", {0, 0, kNaN, 10}, {0, 0, 10, 10}, false},
    };

    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.a.is_intersecting(row.b), row.intersecting);
        // The answer must not depend on which envelope asks.
        EXPECT_EQ(row.b.is_intersecting(row.a), row.intersecting);
        // Works on a copy because intersect changes the envelope in place, and the bounds in the
        // row are still needed for the comparison.
        Envelope common = row.a;
        EXPECT_EQ(common.intersect(row.b), row.intersecting);
        // Without common ground the envelope has to end up empty. Returning false is not enough.
        EXPECT_EQ(common.is_empty(), !row.intersecting);
        if (row.intersecting) {
            // The common part runs from the greater minimum to the lesser maximum: 0 to 10 and 5
            // to 15 share 5 to 10.
            EXPECT_EQ(common.xmin, std::max(row.a.xmin, row.b.xmin));
            EXPECT_EQ(common.ymin, std::max(row.a.ymin, row.b.ymin));
            EXPECT_EQ(common.xmax, std::min(row.a.xmax, row.b.xmax));
            EXPECT_EQ(common.ymax, std::min(row.a.ymax, row.b.ymax));
        }
    }
}

TEST(VertexaEnvelope, EmptinessMergeAndInflate) {
    // A vertical line has no width but is still an extent, with a height of 7 - 1 = 6.
    Envelope line(3, 1, 3, 7);
    EXPECT_FALSE(line.is_empty());
    EXPECT_EQ(line.width(), 0.0);
    EXPECT_EQ(line.height(), 6.0);

    Envelope grown;
    EXPECT_TRUE(grown.is_empty());
    // An empty envelope also reports a width of 0, so the width cannot tell it from the line
    // above. That takes is_empty.
    EXPECT_EQ(grown.width(), 0.0);
    // The first point merged into an empty envelope becomes both its minimum and its maximum.
    grown.merge(Point(2, 2));
    EXPECT_FALSE(grown.is_empty());
    EXPECT_EQ(grown.width(), 0.0);
    grown.merge(Point());  // an empty point adds nothing
    grown.merge(Envelope());
    grown.merge(Point(-1, 5));
    grown.merge(line);
    // The bounds come from different sources: xmin from the point (-1, 5), the other three from
    // the line.
    EXPECT_EQ(grown.xmin, -1.0);
    EXPECT_EQ(grown.ymin, 1.0);
    EXPECT_EQ(grown.xmax, 3.0);
    EXPECT_EQ(grown.ymax, 7.0);

    // Each side moves by the full amount, so x grows from -1..3 to -2..4, a width of 6 and not 5.
    grown.inflate(1, 0.5);
    EXPECT_EQ(grown.xmin, -2.0);
    EXPECT_EQ(grown.ymin, 0.5);
    EXPECT_EQ(grown.xmax, 4.0);
    EXPECT_EQ(grown.ymax, 7.5);
    // Taking 3 from each side of -2..4 makes both bounds 1.
    grown.inflate(-3, 0);  // shrunk to zero width: still an extent
    EXPECT_FALSE(grown.is_empty());
    EXPECT_EQ(grown.width(), 0.0);
    grown.inflate(-0.5, 0);  // past zero width: none
    EXPECT_TRUE(grown.is_empty());

    Envelope empty;
    // Growing an envelope that has no extent must not create one.
    empty.inflate(5, 5);
    EXPECT_TRUE(empty.is_empty());

    line.set_empty();
    EXPECT_TRUE(line.is_empty());
    Point point(1, 2, 7);
    point.set_empty();
    EXPECT_TRUE(point.is_empty());
}

// Counts the deletions of polygons, so that a test sees the final release delete.
class CountedPolygon : public Polygon {
public:
    // The counter belongs to the test and must outlive the object, since the destructor writes to
    // it.
    explicit CountedPolygon(int* deletions) noexcept : deletions_(deletions) {}

protected:
    // Not public, so a test cannot delete the object directly and has to go through release.
    ~CountedPolygon() override { ++*deletions_; }

private:
    int* deletions_;
};

TEST(VertexaRefCounted, NewObjectHoldsOneReferenceAndLastReleaseDeletes) {
    int deletions = 0;
    auto* polygon = new CountedPolygon(&deletions);
    // Both calls return the new count. The first answer of 2 shows that the object was created
    // with one reference.
    EXPECT_EQ(polygon->add_ref(), 2);
    EXPECT_EQ(polygon->add_ref(), 3);
    EXPECT_EQ(polygon->release(), 2);
    EXPECT_EQ(polygon->release(), 1);
    EXPECT_EQ(deletions, 0);
    // This release deletes the object, so the pointer must not be used after it.
    EXPECT_EQ(polygon->release(), 0);
    EXPECT_EQ(deletions, 1);
}

TEST(VertexaRefCounted, CreationAndPathsReportAllocationFailure) {
    {
        // The first allocation inside the block fails, which is the one for the object itself.
        platform::mem::ScopedAllocationFailure failure({.failAt = 1});
        EXPECT_THROW(new Polyline(), std::bad_alloc);
        EXPECT_TRUE(failure.Triggered());
    }
    Owned<Polygon> polygon = MakePolygon({Square(0, 0, 10, true)});
    // Built before the failure is armed, so that the allocation refused below belongs to add_path.
    const std::vector<Point> ring = Square(20, 0, 5, true);
    {
        platform::mem::ScopedAllocationFailure failure({.failAt = 1, .persistent = true});
        EXPECT_THROW(polygon->add_path(ring.data(), 5, true), std::bad_alloc);
        EXPECT_TRUE(failure.Triggered());
    }
    // A path that could not be added leaves no trace: the polygon still has its first ring with
    // five points.
    EXPECT_EQ(polygon->get_path_count(), 1);
    EXPECT_EQ(polygon->get_point_count(), 5);
}

TEST(VertexaMultiPath, FlagTurnsClockwiseHolesOnly) {
    struct Case {
        const char* name;
        bool clockwise;
        bool flag;
        // The expected signed area, where the sign shows the direction the ring ended up with: a
        // side of 6 gives 36 or -36.
        double area;
    };

    // Clockwise rings count positive, so a hole has a negative area.
    const Case cases[] = {
        {"clockwise ring as given", true, true, 36},
        {"clockwise hole is turned", true, false, -36},
        {"counter-clockwise hole stays", false, false, -36},
        {"counter-clockwise ring as given", false, true, -36},
    };

    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Owned<Polygon> polygon(new Polygon());
        // The ring is already closed, so no point is added to it and the count stays at 5.
        const std::vector<Point> ring = Square(2, 2, 6, row.clockwise);
        polygon->add_path(ring.data(), static_cast<int32_t>(ring.size()), row.flag);
        EXPECT_DOUBLE_EQ(AreaOf(*polygon), row.area);
        EXPECT_EQ(polygon->get_point_count(), 5);
        // The ring keeps its first point whichever way it runs.
        EXPECT_EQ(polygon->get_point(0).x, 2.0);
        EXPECT_EQ(polygon->get_point(0).y, 2.0);
    }
}

TEST(VertexaMultiPath, OutlineAroundAGapIsAHole) {
    // Cells of side 1 around one empty cell at (1, 1): the outer outline runs clockwise, the outline of the
    // gap, traced with the cells on its right, runs counter-clockwise; both are added as given.
    const std::vector<Point> outer = {{0, 3}, {3, 3}, {3, 0}, {0, 0}, {0, 3}};
    const std::vector<Point> gap = {{1, 2}, {1, 1}, {2, 1}, {2, 2}, {1, 2}};
    // The outline covers 3 * 3 = 9 cells and the gap takes away 1. The opposite directions alone
    // make this 8, since the flag leaves both rings as they are.
    Owned<Polygon> polygon = MakePolygon({outer, gap}, true);
    EXPECT_DOUBLE_EQ(AreaOf(*polygon), 8.0);

    // Force is set, so the polygon is really worked through. The same area afterwards shows that
    // the gap was not filled.
    Owned<Geometry> simple(
        Operator_factory_local::get_instance().simplify().execute(polygon.get(), nullptr, true, nullptr));
    ASSERT_TRUE(simple);
    EXPECT_DOUBLE_EQ(AreaOf(*simple), 8.0);
}

TEST(VertexaMultiPath, PathsCountsStartsAndPointIds) {
    Owned<Polygon> polygon(new Polygon());
    // Reserving room adds no points: the counts below are those of the points put in.
    polygon->reserve(16);
    // An open ring is closed; empty points (as thinning leaves them) drop out.
    Point open[] = {{0, 0, 1}, {0, 4, 2}, {kNaN, kNaN, 3}, {4, 4, 4}, {4, 0, 5}};
    // Of the five points the one with NaN drops out and a copy of the first is appended, which
    // again makes five.
    polygon->add_path(open, 5, true);
    Point nothing[] = {{kNaN, 1, 9}};
    // Nothing remains once the empty point is dropped, so no path may be added, not even one of
    // length 0.
    polygon->add_path(nothing, 1, true);
    // A null array is ignored whatever the count says, and so is a count of 0 below.
    polygon->add_path(nullptr, 3, true);
    polygon->add_path(open, 0, true);
    const std::vector<Point> closed = Square(10, 10, 1, true);
    polygon->add_path(closed.data(), 5, true);

    EXPECT_FALSE(polygon->is_empty());
    // Five calls were made, but only the first and the last had points to add.
    ASSERT_EQ(polygon->get_path_count(), 2);
    EXPECT_EQ(polygon->get_point_count(), 10);
    EXPECT_EQ(polygon->get_path_start(0), 0);
    EXPECT_EQ(polygon->get_path_start(1), 5);
    // The index one past the last path gives the total number of points. The length of a path is
    // thus the next start minus its own, also for the last: 10 - 5 = 5. Beyond that the answer is
    // -1.
    EXPECT_EQ(polygon->get_path_start(2), 10);
    EXPECT_EQ(polygon->get_path_start(3), -1);
    EXPECT_EQ(polygon->get_path_start(-1), -1);

    // Id 3 went with the dropped point, and the closing point repeats the first one with its id.
    const std::vector<int32_t> ids = {1, 2, 4, 5, 1};
    for (int32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(polygon->get_point(i).id, ids[static_cast<size_t>(i)]) << i;
    }
    EXPECT_EQ(polygon->get_point(4).x, 0.0);
    // An index out of range gives an empty point, so a caller can test the result instead of the
    // index.
    EXPECT_TRUE(polygon->get_point(10).is_empty());
    EXPECT_TRUE(polygon->get_point(-1).is_empty());

    Envelope envelope;
    // The lower bounds come from the first ring and the upper ones from the second square, which
    // ends at 10 + 1 = 11.
    polygon->query_envelope(envelope);
    EXPECT_EQ(envelope.xmin, 0.0);
    EXPECT_EQ(envelope.ymin, 0.0);
    EXPECT_EQ(envelope.xmax, 11.0);
    EXPECT_EQ(envelope.ymax, 11.0);

    // A polyline keeps its path open and ignores the flag.
    Owned<Polyline> line(new Polyline());
    EXPECT_TRUE(line->is_empty());
    // The envelope still holds the extent of the polygon. The query has to overwrite it, so an
    // empty line leaves it empty.
    line->query_envelope(envelope);
    EXPECT_TRUE(envelope.is_empty());
    line->add_path(open, 5, false);
    // The same five points give four here: the empty one drops out and no closing point is added.
    EXPECT_EQ(line->get_point_count(), 4);
    EXPECT_EQ(line->get_point(3).id, 5);

    // A clone is a new object with the same vertices and its own reference.
    Owned<Geometry> copy(polygon->clone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->get_kind(), platform::geom::Kind::Polygon);
    // The cast is justified by the kind checked above.
    EXPECT_EQ(PointsOf(*static_cast<Polygon*>(copy.get()))[3].id, 5);
    // The answer of 2 shows that the copy began with a count of its own.
    EXPECT_EQ(copy->add_ref(), 2);
    EXPECT_EQ(copy->release(), 1);
}

TEST(VertexaOperators, FactoryGivesEachOperatorByType) {
    Operator_factory_local& factory = Operator_factory_local::get_instance();
    EXPECT_EQ(&factory, &Operator_factory_local::get_instance());
    for (const int32_t type : {3, 10002, 10103, 10204}) {
        SCOPED_TRACE(type);
        Operator* op = factory.get_operator(type);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->get_type(), type);
    }
    // An unknown type gives null, so a caller that passes a number from elsewhere has to check the
    // result.
    EXPECT_EQ(factory.get_operator(0), nullptr);
    EXPECT_EQ(factory.get_operator(10001), nullptr);
    // Looking up by number and asking by name must lead to the same object.
    EXPECT_EQ(factory.get_operator(Operator::k_disjoint), &factory.disjoint());
}

TEST(VertexaOperators, GeneralizeKeepsTheIdsOfKeptVertices) {
    // Ids are the indexes, as a thinning pass numbers its points.
    struct Case {
        const char* name;
        std::vector<Point> points;
        double tolerance;
        std::vector<int32_t> kept;
    };

    // In the first row the inner points lie at most 0.01 off the straight line, below 0.1, so the
    // ends alone stay. In the second the spike is 3 off and is kept. Its neighbours are then
    // measured against the slopes: (1, 0.01) is about 0.83 from the line through (0, 0) and (2,
    // 3), less than 1, so it goes.
    const Case cases[] = {
        {"almost straight", {{0, 0, 0}, {1, 0.01, 1}, {2, 0, 2}, {3, 0.01, 3}, {4, 0, 4}}, 0.1, {0, 4}},
        {"a spike survives", {{0, 0, 0}, {1, 0.01, 1}, {2, 3, 2}, {3, 0.01, 3}, {4, 0, 4}}, 1.0, {0, 2, 4}},
        {"zero tolerance keeps every corner", {{0, 0, 0}, {1, 1, 1}, {2, 0, 2}}, 0.0, {0, 1, 2}},
        {"two points stay", {{0, 0, 7}, {5, 5, 8}}, 100.0, {7, 8}},
    };

    const auto& generalize = Operator_factory_local::get_instance().generalize();
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Owned<Polyline> line(new Polyline());
        line->add_path(row.points.data(), static_cast<int32_t>(row.points.size()), true);
        Owned<Geometry> thinned(generalize.execute(line.get(), row.tolerance, false, nullptr));
        ASSERT_TRUE(thinned);
        // Checked before the cast to Polyline below, which does not check anything itself.
        ASSERT_EQ(thinned->get_kind(), platform::geom::Kind::Polyline);
        std::vector<int32_t> ids;
        for (const Point& point : PointsOf(*static_cast<Polyline*>(thinned.get()))) {
            ids.push_back(point.id);
        }
        EXPECT_EQ(ids, row.kept);
        // The input is left alone and the result is new, with its own single reference.
        EXPECT_EQ(line->get_point_count(), static_cast<int32_t>(row.points.size()));
        EXPECT_EQ(thinned->add_ref(), 2);
        EXPECT_EQ(thinned->release(), 1);
    }

    // This line has no points, so the last two calls are refused for their tolerance while the
    // geometry pointer is good. NaN has its own check because a comparison such as tolerance < 0
    // is false for it.
    Owned<Polyline> line(new Polyline());
    EXPECT_EQ(generalize.execute(nullptr, 1.0, false, nullptr), nullptr);
    EXPECT_EQ(generalize.execute(line.get(), -1.0, false, nullptr), nullptr);
    EXPECT_EQ(generalize.execute(line.get(), kNaN, false, nullptr), nullptr);
}

TEST(VertexaOperators, SimplifyPolylineDropsRepeatedVertices) {
    // Ids 1 and 2 share a place, as do 4 and 5. The first of each pair is kept, and id 3 stays
    // although it lies on the straight line between its neighbours.
    const std::vector<Point> points = {{0, 0, 1}, {0, 0, 2}, {1, 1, 3}, {2, 2, 4}, {2, 2, 5}};
    Owned<Polyline> line(new Polyline());
    line->add_path(points.data(), 5, true);
    // Two equal points shrink to one, which is no line any more, so the whole path disappears and
    // none of its ids is in the result.
    const std::vector<Point> single = {{9, 9, 6}, {9, 9, 7}};
    line->add_path(single.data(), 2, true);

    Owned<Geometry> simple(
        Operator_factory_local::get_instance().simplify().execute(line.get(), nullptr, true, nullptr));
    ASSERT_TRUE(simple);
    const std::vector<Point> kept = PointsOf(*static_cast<Polyline*>(simple.get()));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].id, 1);
    EXPECT_EQ(kept[1].id, 3);
    EXPECT_EQ(kept[2].id, 4);
    // The mark lets a later call without force copy the geometry instead of working through it
    // again.
    EXPECT_TRUE(simple->value().knownSimple);
    EXPECT_EQ(Operator_factory_local::get_instance().simplify().execute(nullptr, nullptr, true, nullptr),
              nullptr);
}

TEST(VertexaOperators, DisjointWithoutTheKernelWhenEnvelopesAreApart) {
    const auto& disjoint = Operator_factory_local::get_instance().disjoint();
    Owned<Polygon> a = MakePolygon({Square(0, 0, 10, true)});
    // Spans x from 20 to 30, clear of the 0 to 10 of the first square, so the envelopes decide.
    Owned<Polygon> apart = MakePolygon({Square(20, 0, 10, true)});
    // An empty polygon meets nothing, so it counts as disjoint from the square.
    Owned<Polygon> empty(new Polygon());
    EXPECT_TRUE(disjoint.execute(a.get(), apart.get(), nullptr, nullptr));
    EXPECT_TRUE(disjoint.execute(a.get(), empty.get(), nullptr, nullptr));
    // A missing operand gives false, the same answer as for geometries that meet. False alone
    // therefore does not prove that two regions touch.
    EXPECT_FALSE(disjoint.execute(a.get(), nullptr, nullptr, nullptr));
    EXPECT_FALSE(disjoint.execute(nullptr, a.get(), nullptr, nullptr));
}

TEST(VertexaOperators, AreaOperatorsFollowTheRegionRule) {
    Operator_factory_local& factory = Operator_factory_local::get_instance();
    Owned<Polygon> a = MakePolygon({Square(0, 0, 10, true)});
    Owned<Polygon> b = MakePolygon({Square(5, 5, 10, true)});
    // A clockwise hole added with flag false is a hole after simplify.
    Owned<Polygon> holed = MakePolygon({Square(0, 0, 10, true)});
    // Runs clockwise like the outer ring. It takes the flag false below to turn it, or the areas
    // would add up.
    const std::vector<Point> hole = Square(2, 2, 6, true);
    holed->add_path(hole.data(), 5, false);
    // An L-shaped region that leaves the square from 0 to 12 free. Its envelope covers the first
    // square completely, but the region stays 2 away from it.
    Owned<Polygon> corner = MakePolygon({{{12, 0}, {12, 12}, {0, 12}, {0, 30}, {30, 30}, {30, 0}, {12, 0}}});

    Owned<Geometry> difference(factory.difference().execute(a.get(), b.get(), nullptr, nullptr));
    ASSERT_TRUE(difference);
    EXPECT_EQ(difference->get_kind(), platform::geom::Kind::Polygon);
    // The squares share the part from 5 to 10 both ways, so 100 - 25 = 75 is left.
    EXPECT_NEAR(AreaOf(*difference), 75.0, 1e-9);

    Owned<Geometry> simple(factory.simplify().execute(holed.get(), nullptr, true, nullptr));
    ASSERT_TRUE(simple);
    // The hole has a side of 6, which leaves 100 - 36 = 64.
    EXPECT_NEAR(AreaOf(*simple), 64.0, 1e-9);
    // Without force a polygon known to be simple is copied as it is.
    Owned<Geometry> again(factory.simplify().execute(simple.get(), nullptr, false, nullptr));
    ASSERT_TRUE(again);
    // Even an unchanged polygon comes back as a new object, so input and result each have their
    // own reference to release.
    EXPECT_NE(again.get(), simple.get());
    EXPECT_EQ(again->value().parts.size(), simple->value().parts.size());
    EXPECT_NEAR(AreaOf(*again), 64.0, 1e-9);

    EXPECT_FALSE(factory.disjoint().execute(a.get(), b.get(), nullptr, nullptr));
    // The envelopes overlap, the regions do not.
    EXPECT_TRUE(factory.disjoint().execute(a.get(), corner.get(), nullptr, nullptr));

    Owned<Polyline> line(new Polyline());
    // Difference works on polygons. A polyline operand is answered with null, as is a missing one.
    EXPECT_EQ(factory.difference().execute(a.get(), line.get(), nullptr, nullptr), nullptr);
    EXPECT_EQ(factory.difference().execute(nullptr, a.get(), nullptr, nullptr), nullptr);
}

TEST(VertexaOperators, OperatorsAnswerNullWhenMemoryRunsOut) {
    Operator_factory_local& factory = Operator_factory_local::get_instance();
    Owned<Polygon> a = MakePolygon({Square(0, 0, 10, true)});
    Owned<Polygon> b = MakePolygon({Square(5, 5, 10, true)});
    Owned<Polyline> line(new Polyline());
    const std::vector<Point> points = {{0, 0, 0}, {1, 2, 1}, {2, 0, 2}, {3, 2, 3}};
    line->add_path(points.data(), 4, true);

    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. Each is given
        // all the inputs and leaves unnamed those it does not need.
        Geometry* (*run)(Operator_factory_local&, Polygon*, Polygon*, Polyline*);
    };

    const Case cases[] = {
        {"difference",
         [](Operator_factory_local& f, Polygon* x, Polygon* y, Polyline*) {
             return f.difference().execute(x, y, nullptr, nullptr);
         }},
        {"simplify",
         [](Operator_factory_local& f, Polygon* x, Polygon*, Polyline*) {
             return f.simplify().execute(x, nullptr, true, nullptr);
         }},
        {"generalize",
         [](Operator_factory_local& f, Polygon*, Polygon*, Polyline* l) {
             return f.generalize().execute(l, 0.5, false, nullptr);
         }},
    };

    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The difference between two readings gives the allocations of one successful run,
        // including the one for the result object.
        const uint64_t before = platform::mem::AllocationCount();
        Owned<Geometry> reference(row.run(factory, a.get(), b.get(), line.get()));
        ASSERT_TRUE(reference);
        const uint64_t count = platform::mem::AllocationCount() - before;
        // With a count of 0 the loop below would do nothing and the row would pass untested.
        ASSERT_GT(count, 0u);
        for (uint64_t k = 1; k <= count; ++k) {
            SCOPED_TRACE(k);
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            Owned<Geometry> result(row.run(factory, a.get(), b.get(), line.get()));
            // Null is required only if the failure really struck. A run that gets by with fewer
            // allocations than the counted one may succeed.
            if (failure.Triggered()) {
                EXPECT_FALSE(result);
            }
        }
        // The inputs are untouched.
        EXPECT_DOUBLE_EQ(AreaOf(*a), 100.0);
        EXPECT_EQ(line->get_point_count(), 4);
    }
}

// Polygon buffers as the host writes them.
platform::geom::ShapeBuffer Export(const platform::geom::Geometry& geometry, uint32_t options) {
    platform::geom::ShapeBuffer buffer;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns one.
    EXPECT_EQ(platform::geom::ExportShapeBuffer(geometry, options, &buffer), S_OK);
    return buffer;
}

// Overwrites 4 bytes in place and does not check the offset, so the buffer must already reach past
// it.
void PutInt32(platform::geom::ShapeBuffer* buffer, size_t offset, int32_t value) {
    std::memcpy(buffer->data() + offset, &value, sizeof value);
}

TEST(VertexaImport, RoundTripsThroughTheHostLayout) {
    Owned<Polygon> source = MakePolygon({Square(0, 0, 10, true), Square(2, 2, 3, false)});
    const Operator_import_from_zant_shape import;

    // The first pass writes the 2-D layout. The second writes the one with z, so the import has to
    // recognise both.
    for (const uint32_t options : {platform::geom::kShapeExport2D, 0u}) {
        SCOPED_TRACE(options);
        // A copy, so that the flag and the z values set here do not reach the source, which is
        // compared with the result below.
        platform::geom::Geometry value = source->value();
        value.zAware = options == 0;
        for (platform::geom::Path& ring : value.parts) {
            for (platform::geom::Vertex& vertex : ring) {
                // Set in both passes, but written only in the one where the geometry is marked as
                // having z.
                vertex.z = 5.0;
            }
        }
        const platform::geom::ShapeBuffer buffer = Export(value, options);
        Owned<Polygon> imported(
            import.execute(0, Operator_import_from_zant_shape::k_polygon_type, buffer.data(), buffer.size()));
        ASSERT_TRUE(imported);
        EXPECT_EQ(imported->get_path_count(), 2);
        EXPECT_EQ(imported->get_path_start(1), 5);
        const std::vector<Point> expected = PointsOf(*source);
        const std::vector<Point> actual = PointsOf(*imported);
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(actual[i].x, expected[i].x) << i;
            EXPECT_EQ(actual[i].y, expected[i].y) << i;
            // The buffer does not carry ids, so imported points have 0.
            EXPECT_EQ(actual[i].id, 0) << i;
        }
        EXPECT_DOUBLE_EQ(AreaOf(*imported), 100.0 - 9.0);
        EXPECT_EQ(imported->value().zAware, options == 0);
    }

    // An empty polygon is well formed.
    const platform::geom::ShapeBuffer empty = Export(
        platform::geom::Geometry{.kind = platform::geom::Kind::Polygon}, platform::geom::kShapeExport2D);
    // The result is an object without points and not null, which keeps an empty polygon apart from
    // a refused buffer.
    Owned<Polygon> nothing(import.execute(0, 27656, empty.data(), empty.size()));
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->is_empty());
}

TEST(VertexaImport, RefusesAnythingButAWellFormedPolygon) {
    Owned<Polygon> square = MakePolygon({Square(0, 0, 10, true)});
    // One ring of five points, 44 + 4 + 16 * 5 = 128 bytes. The buffers below are copies with one
    // thing changed, so each refusal can be traced to that change.
    const platform::geom::ShapeBuffer valid = Export(square->value(), platform::geom::kShapeExport2D);
    Owned<Polyline> line(new Polyline());
    const std::vector<Point> points = Square(0, 0, 10, true);
    line->add_path(points.data(), 5, true);
    const platform::geom::ShapeBuffer polyline = Export(line->value(), platform::geom::kShapeExport2D);

    // Offsets of the 2-D layout: P at 36, N at 40, the first part start at 44.
    platform::geom::ShapeBuffer badStart = valid;
    PutInt32(&badStart, 44, 1);
    platform::geom::ShapeBuffer tooManyParts = valid;
    // Claims 6 parts for 5 points, while each part needs points of its own.
    PutInt32(&tooManyParts, 36, 6);
    platform::geom::ShapeBuffer hugeCount = valid;
    PutInt32(&hugeCount, 40, INT32_MAX);
    platform::geom::ShapeBuffer negativeCount = valid;
    PutInt32(&negativeCount, 40, -1);
    platform::geom::ShapeBuffer unknownType = valid;
    PutInt32(&unknownType, 0, 77);
    platform::geom::ShapeBuffer longer = valid;
    longer.push_back(0);
    // A ring of three points: the square's buffer cut to N = 3.
    Owned<Polygon> triangle(new Polygon());
    // Put in directly because add_path would close the ring, and the fourth point would make it
    // acceptable.
    triangle->value().parts.emplace_back(square->value().parts[0].begin(),
                                         square->value().parts[0].begin() + 3);
    const platform::geom::ShapeBuffer shortRing = Export(triangle->value(), platform::geom::kShapeExport2D);

    struct Case {
        const char* name;
        int32_t flags;
        int32_t type;
        // May be null for the row without a buffer. The size is kept separately so that a row can
        // state one that does not match the bytes.
        const platform::geom::ShapeBuffer* buffer;
        size_t size;
    };

    const Case cases[] = {
        // The call itself.
        {"flags other than 0", 1, 27656, &valid, valid.size()},
        {"another geometry type", 0, 27655, &valid, valid.size()},
        {"no buffer", 0, 27656, nullptr, valid.size()},
        // The bytes.
        {"a polyline buffer", 0, 27656, &polyline, polyline.size()},
        {"size below the header", 0, 27656, &valid, 3},
        {"size one short", 0, 27656, &valid, valid.size() - 1},
        {"size one over", 0, 27656, &longer, longer.size()},
        {"unknown shape type", 0, 27656, &unknownType, unknownType.size()},
        {"first part start not 0", 0, 27656, &badStart, badStart.size()},
        {"more parts than points", 0, 27656, &tooManyParts, tooManyParts.size()},
        {"point count beyond the bytes", 0, 27656, &hugeCount, hugeCount.size()},
        {"negative point count", 0, 27656, &negativeCount, negativeCount.size()},
        {"ring of three points", 0, 27656, &shortRing, shortRing.size()},
    };

    const Operator_import_from_zant_shape import;
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The expected answer is null, so there is no reference to give back and no need for
        // Owned.
        EXPECT_EQ(import.execute(row.flags, row.type, row.buffer ? row.buffer->data() : nullptr, row.size),
                  nullptr);
    }
    // The unchanged buffer is accepted, so the refusals above come from what each row altered and
    // not from the common base.
    Owned<Polygon> accepted(import.execute(0, 27656, valid.data(), valid.size()));
    EXPECT_TRUE(accepted);

    // The same good buffer now gives null because memory is refused. The import does not let an
    // exception out, so its caller cannot tell this case from a malformed buffer.
    platform::mem::ScopedAllocationFailure failure({.failAt = 1, .persistent = true});
    EXPECT_EQ(import.execute(0, 27656, valid.data(), valid.size()), nullptr);
    EXPECT_TRUE(failure.Triggered());
}

}  // namespace
