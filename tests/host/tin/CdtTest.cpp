/*
 * Checks a triangulation of a rectangle whose nodes carry a height z, from its exact orientation
 * and circle predicates up to constraint edges and hull repair. The triangulation tests follow one
 * order: Init sets the rectangle and the merge resolution, InsertPoint adds nodes,
 * InsertConstraint joins two of the returned node indices, and FixHull comes last where it is
 * used. ExpectValid and ExpectDelaunay then walk the whole mesh through its index arithmetic,
 * where edge 3 * t + k belongs to triangle t, and ConstraintChain follows constraint edges between
 * two nodes. The tests share no state, and their random input comes from fixed seeds.
 */
#include "host/tin/Cdt.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace host {
namespace {

struct Point3 {
    double x;
    double y;
    double z;
};

// Signed area from the cross product of two sides, positive when the corners run
// counter-clockwise. A flipped triangle would therefore lower a sum of areas instead of adding to
// it.
double TriangleArea(const Cdt& cdt, int32_t t) {
    const CdtNode& a = cdt.Node(cdt.TriangleNode(t, 0));
    const CdtNode& b = cdt.Node(cdt.TriangleNode(t, 1));
    const CdtNode& c = cdt.Node(cdt.TriangleNode(t, 2));
    return 0.5 * ((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y));
}

// Every triangle counter-clockwise, twins consistent, border edges only on the rectangle, and the triangles
// tile the rectangle.
void ExpectValid(const Cdt& cdt) {
    // Orientation and total area work together: once every triangle is known to be
    // counter-clockwise, each area is positive, so a hole makes the sum too small and an overlap
    // makes it too large.
    double area = 0.0;
    for (int32_t t = 0; t < cdt.TriangleCount(); ++t) {
        const CdtNode& a = cdt.Node(cdt.TriangleNode(t, 0));
        const CdtNode& b = cdt.Node(cdt.TriangleNode(t, 1));
        const CdtNode& c = cdt.Node(cdt.TriangleNode(t, 2));
        // A fatal assertion leaves only this helper, not the test that called it, so the caller's
        // later checks still run after a failure here.
        ASSERT_EQ(cdt::Orient(a.x, a.y, b.x, b.y, c.x, c.y), 1) << "triangle " << t;
        area += TriangleArea(cdt, t);
    }
    const double box = (cdt.XMax() - cdt.XMin()) * (cdt.YMax() - cdt.YMin());
    EXPECT_NEAR(area, box, 1e-9 * box);
    for (int32_t e = 0; e < cdt.EdgeCount(); ++e) {
        const int32_t twin = cdt.Twin(e);
        if (twin == Cdt::kNone) {
            const CdtNode& from = cdt.Node(cdt.EdgeFrom(e));
            const CdtNode& to = cdt.Node(cdt.EdgeTo(e));
            // The comparison with the border is exact, so nodes on an outer edge must hold the
            // very same doubles as XMin, XMax, YMin or YMax. Both ends must lie on the same side
            // of the rectangle.
            const bool onBorder = (from.x == to.x && (from.x == cdt.XMin() || from.x == cdt.XMax())) ||
                                  (from.y == to.y && (from.y == cdt.YMin() || from.y == cdt.YMax()));
            EXPECT_TRUE(onBorder) << "edge " << e;
            EXPECT_EQ(cdt.TriangleAcross(e), Cdt::kNone);
            continue;
        }
        // Twins are the two directed halves of one edge: each names the other, their ends are
        // swapped, and both carry the same type.
        EXPECT_EQ(cdt.Twin(twin), e);
        EXPECT_EQ(cdt.EdgeFrom(twin), cdt.EdgeTo(e));
        EXPECT_EQ(cdt.EdgeTo(twin), cdt.EdgeFrom(e));
        // Three consecutive edge numbers belong to one triangle, so dividing by 3 gives the owner:
        // twin 7 belongs to triangle 2.
        EXPECT_EQ(cdt.TriangleAcross(e), twin / 3);
        EXPECT_EQ(cdt.EdgeType(twin), cdt.EdgeType(e));
    }
}

// No node strictly inside the circumcircle of a triangle, seen across an edge that is no constraint (the
// constrained Delaunay property); brute force over every node when there are no constraints.
void ExpectDelaunay(const Cdt& cdt, bool constrained) {
    for (int32_t t = 0; t < cdt.TriangleCount(); ++t) {
        const CdtNode& a = cdt.Node(cdt.TriangleNode(t, 0));
        const CdtNode& b = cdt.Node(cdt.TriangleNode(t, 1));
        const CdtNode& c = cdt.Node(cdt.TriangleNode(t, 2));
        if (!constrained) {
            for (int32_t n = 0; n < cdt.NodeCount(); ++n) {
                const CdtNode& d = cdt.Node(n);
                // InCircle is positive inside the circle and zero on it. Zero has to pass, because
                // the triangle's own corners are among the nodes tried and cocircular points allow
                // more than one Delaunay triangulation.
                ASSERT_LE(cdt::InCircle(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y), 0)
                    << "node " << n << " in triangle " << t;
            }
            continue;
        }
        // With constraints a node may lie inside a circle if a constraint hides it, so only the
        // neighbour across each unconstrained edge is tested. Border edges have no neighbour and
        // constraint edges are exempt.
        for (int k = 0; k < 3; ++k) {
            const int32_t e = 3 * t + k;
            const int32_t twin = cdt.Twin(e);
            if (twin == Cdt::kNone || cdt.EdgeType(e) != 0) {
                continue;
            }
            // The corner of the neighbour that is not on the shared edge. An edge starts at corner
            // twin % 3 and ends at the next one, so the remaining corner is two further on: twin 7
            // is edge 1 of triangle 2, and its far corner is (1 + 2) % 3 = 0.
            const CdtNode& d = cdt.Node(cdt.TriangleNode(twin / 3, (twin % 3 + 2) % 3));
            ASSERT_LE(cdt::InCircle(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y), 0) << "edge " << e;
        }
    }
}

std::vector<Point3> RandomPoints(uint32_t seed, int count, double size) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> coordinate(0.0, size);
    std::vector<Point3> points;
    for (int i = 0; i < count; ++i) {
        const double x = coordinate(generator);
        const double y = coordinate(generator);
        points.push_back({x, y, x + y});
    }
    return points;
}

TEST(CdtPredicates, ExactOnDegenerateInput) {
    struct Case {
        const char* name;
        double ax, ay, bx, by, cx, cy;
        int expected;
    };

    // clang-format off
    const Case cases[] = {
        // Collinear points whose floating-point determinant is not exactly zero.
        {"collinear decimals", 0.1, 0.1, 0.3, 0.3, 0.7, 0.7, 0},
        {"collinear large", 1e15, 1e15 + 2, 2e15, 2e15 + 4, 3e15, 3e15 + 6, 0},
        {"collinear tiny", 1e-300, 2e-300, 2e-300, 4e-300, 3e-300, 6e-300, 0},
        // One unit in the last place off the line.
        {"left by one ulp", 0.5, 0.5, 12.0, 12.0, 24.0, std::nextafter(24.0, 25.0), 1},
        {"right by one ulp", 0.5, 0.5, 12.0, 12.0, 24.0, std::nextafter(24.0, 23.0), -1},
        {"plain turn", 0.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cdt::Orient(c.ax, c.ay, c.bx, c.by, c.cx, c.cy), c.expected);
        // Swapping the first two points reverses the turn, so the sign must flip exactly and zero
        // must stay zero.
        EXPECT_EQ(cdt::Orient(c.bx, c.by, c.ax, c.ay, c.cx, c.cy), -c.expected);
    }

    struct CircleCase {
        const char* name;
        double dx, dy;
        int expected;
    };

    // The circle through (0.1, 0.1), (1.1, 0.1), (1.1, 1.1): centre (0.6, 0.6).
    const CircleCase circle[] = {
        {"fourth corner of the square", 0.1, 1.1, 0},
        {"centre", 0.6, 0.6, 1},
        {"just outside", 0.1, std::nextafter(1.1, 2.0), -1},
        {"far", 5.0, 5.0, -1},
    };
    for (const CircleCase& c : circle) {
        SCOPED_TRACE(c.name);
        // The three fixed points run counter-clockwise, which is what makes a positive result mean
        // inside. The fourth corner reuses the same doubles 0.1 and 1.1, so it is exactly
        // cocircular although neither decimal has an exact binary form.
        EXPECT_EQ(cdt::InCircle(0.1, 0.1, 1.1, 0.1, 1.1, 1.1, c.dx, c.dy), c.expected);
    }
}

TEST(Cdt, InitMakesTwoEmptyTriangles) {
    Cdt cdt;
    cdt.Init(0.0, 0.0, 10.0, 5.0, 0.0);
    EXPECT_EQ(cdt.NodeCount(), 4);
    EXPECT_EQ(cdt.RealNodeCount(), 0);
    EXPECT_EQ(cdt.TriangleCount(), 2);
    EXPECT_TRUE(cdt.IsEmptyTriangle(0));
    EXPECT_TRUE(cdt.IsEmptyTriangle(1));
    // Both starting triangles are empty, so there is no height to interpolate even at a point well
    // within the rectangle.
    EXPECT_TRUE(std::isnan(cdt.Height(5.0, 2.0)));
    // Locate rejects a point beyond the rectangle, but the rectangle is closed: its corner (10, 5)
    // still belongs to a triangle.
    EXPECT_EQ(cdt.Locate(10.5, 2.0), Cdt::kNone);
    EXPECT_NE(cdt.Locate(10.0, 5.0), Cdt::kNone);
    ExpectValid(cdt);
}

TEST(Cdt, RandomPointsAreDelaunay) {
    for (const uint32_t seed : {1u, 7u, 42u}) {
        SCOPED_TRACE(seed);
        Cdt cdt;
        // The rectangle leaves a margin of 1 around the points' range of 0 to 100, which keeps
        // every node off the border as the triangle count below requires.
        cdt.Init(-1.0, -1.0, 101.0, 101.0, 0.0);
        const std::vector<Point3> points = RandomPoints(seed, 300, 100.0);
        for (const Point3& p : points) {
            ASSERT_NE(cdt.InsertPoint(p.x, p.y, p.z), Cdt::kNone);
        }
        EXPECT_EQ(cdt.RealNodeCount(), 300);
        // Euler: no node on the rectangle's border, so 2n + 2 triangles for n real nodes.
        EXPECT_EQ(cdt.TriangleCount(), 2 * 300 + 2);
        ExpectValid(cdt);
        ExpectDelaunay(cdt, false);
    }
}

TEST(Cdt, DegenerateSetsStayValid) {
    struct Case {
        const char* name;
        std::vector<Point3> points;
        int32_t realNodes;
    };

    std::vector<Point3> line;
    std::vector<Point3> grid;
    std::vector<Point3> border;
    for (int i = 0; i < 40; ++i) {
        // Both coordinates are the same double, so the points are exactly collinear. They also lie
        // on the line through two opposite corners of the rectangle used below.
        line.push_back({0.1 * i, 0.1 * i, 1.0});
    }
    for (int i = 0; i <= 8; ++i) {
        for (int j = 0; j <= 8; ++j) {
            // Multiples of 1.25 are exact in binary, so the four corners of each cell are truly
            // cocircular. The last row and column lie on the border at 10, and (10, 10) falls on a
            // corner of the rectangle yet is counted among the 81 real nodes.
            grid.push_back({1.25 * i, 1.25 * j, 0.0});
        }
    }
    for (int i = 1; i < 10; ++i) {
        // The row at y = 0 runs half a unit above the bottom edge at -0.5, while the column at x =
        // 10 lies exactly on the right border.
        border.push_back({double(i), 0.0, 0.0});
        border.push_back({10.0, double(i), 0.0});
    }
    // With a resolution of 0 exact repeats still merge, so these five points leave two nodes.
    std::vector<Point3> duplicates = {{2, 2, 5}, {2, 2, 3}, {2, 2, 4}, {3, 3, 1}, {3, 3, 1}};
    const Case cases[] = {
        {"collinear", line, 40},
        {"cocircular grid", grid, 81},
        {"on the border", border, 18},
        {"duplicates", duplicates, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cdt cdt;
        cdt.Init(-0.5, -0.5, 10.0, 10.0, 0.0);
        for (const Point3& p : c.points) {
            // A point that merges into an existing node also returns a node index, so kNone is a
            // failure for the duplicates too.
            ASSERT_NE(cdt.InsertPoint(p.x, p.y, p.z), Cdt::kNone);
        }
        EXPECT_EQ(cdt.RealNodeCount(), c.realNodes);
        ExpectValid(cdt);
        ExpectDelaunay(cdt, false);
    }
}

TEST(Cdt, PointsWithinTheResolutionMergeKeepingTheLowerZ) {
    Cdt cdt;
    cdt.Init(0.0, 0.0, 10.0, 10.0, 0.01);
    const int32_t first = cdt.InsertPoint(5.0, 5.0, 3.0);

    struct Case {
        const char* name;
        double x, y, z;
        bool merges;
        double zAfter;
    };

    // The cases run in order on one triangulation, and each zAfter builds on the one before: the
    // height goes from 3 to 3, then 1, 1 and 1. The distances from the first node are 0.005,
    // 0.008, 0 and 0.02 against a resolution of 0.01.
    const Case cases[] = {
        {"higher z inside", 5.005, 5.0, 4.0, true, 3.0},
        {"lower z inside", 5.0, 4.992, 1.0, true, 1.0},
        {"exact duplicate", 5.0, 5.0, 2.0, true, 1.0},
        {"beyond the resolution", 5.02, 5.0, 0.5, false, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t node = cdt.InsertPoint(c.x, c.y, c.z);
        EXPECT_EQ(node == first, c.merges);
        EXPECT_EQ(cdt.Node(first).z, c.zAfter);
        // A merge may lower the height but must not move the node, even when the lower point lay
        // elsewhere.
        EXPECT_EQ(cdt.Node(first).x, 5.0);
    }
    // The first node, and the one point at a distance of 0.02 that did not merge.
    EXPECT_EQ(cdt.RealNodeCount(), 2);
}

// Whether a chain of constraint edges joins a to b along the straight line.
bool ConstraintChain(const Cdt& cdt, int32_t a, int32_t b) {
    // A greedy walk: from the current node it takes the constraint edge whose far end is nearest
    // to b, and repeats until it arrives. If a equals b the answer is true at once.
    int32_t at = a;
    const CdtNode& end = cdt.Node(b);
    // A chain without repeated nodes has fewer steps than there are nodes, so this bound ends the
    // walk in any case.
    for (int steps = 0; steps < cdt.NodeCount() && at != b; ++steps) {
        int32_t next = Cdt::kNone;
        double best = 0.0;
        for (int32_t e = 0; e < cdt.EdgeCount(); ++e) {
            if (cdt.EdgeFrom(e) != at || cdt.EdgeType(e) == 0) {
                continue;
            }
            const CdtNode& to = cdt.Node(cdt.EdgeTo(e));
            const double remaining = std::hypot(end.x - to.x, end.y - to.y);
            if (next == Cdt::kNone || remaining < best) {
                next = cdt.EdgeTo(e);
                best = remaining;
            }
        }
        const CdtNode& from = cdt.Node(at);
        // Every step must come strictly closer to b. A dead end, or a node whose constraints all
        // lead away, means that the chain is broken.
        if (next == Cdt::kNone || best >= std::hypot(end.x - from.x, end.y - from.y)) {
            return false;
        }
        at = next;
    }
    return at == b;
}

TEST(Cdt, ConstraintsStayEdges) {
    for (const uint32_t seed : {3u, 11u}) {
        SCOPED_TRACE(seed);
        Cdt cdt;
        cdt.Init(-1.0, -1.0, 101.0, 101.0, 0.0);
        std::vector<int32_t> nodes;
        for (const Point3& p : RandomPoints(seed, 200, 100.0)) {
            nodes.push_back(cdt.InsertPoint(p.x, p.y, p.z));
        }
        // Long segments that do not cross each other: a fan from the first node.
        std::vector<std::pair<int32_t, int32_t>> segments;
        // Takes nodes 1, 24, 47 and so on up to 185, nine segments that share node 0.
        for (int i = 1; i < 200; i += 23) {
            segments.emplace_back(nodes[0], nodes[size_t(i)]);
        }
        for (const auto& [a, b] : segments) {
            // The last argument is the edge type. It must not be 0 here, since 0 marks a plain
            // edge in the checks.
            ASSERT_TRUE(cdt.InsertConstraint(a, b, 2));
        }
        ExpectValid(cdt);
        ExpectDelaunay(cdt, true);
        for (const auto& [a, b] : segments) {
            EXPECT_TRUE(ConstraintChain(cdt, a, b)) << a << " - " << b;
        }
    }
}

TEST(Cdt, CrossingConstraintsMeetAtANodeWithTheLowerInterpolatedZ) {
    Cdt cdt;
    cdt.Init(0.0, 0.0, 10.0, 10.0, 0.0);
    const int32_t a = cdt.InsertPoint(1.0, 1.0, 0.0);
    const int32_t b = cdt.InsertPoint(9.0, 9.0, 8.0);
    const int32_t c = cdt.InsertPoint(1.0, 9.0, 2.0);
    const int32_t d = cdt.InsertPoint(9.0, 1.0, 2.0);
    for (int i = 0; i < 20; ++i) {
        // A wavy row of nodes across the middle, so that the constraints have to cut through
        // existing edges. Its y stays between 5.1 and 5.5, so none of these nodes is already at
        // the crossing (5, 5).
        cdt.InsertPoint(0.5 + 0.45 * i, 5.3 + 0.2 * std::sin(i), 1.0);
    }
    ASSERT_TRUE(cdt.InsertConstraint(a, b, 2));
    ASSERT_TRUE(cdt.InsertConstraint(c, d, 1));
    ExpectValid(cdt);
    ExpectDelaunay(cdt, true);
    // The crossing (5, 5): z 4 along a-b, 2 along c-d.
    int32_t crossing = Cdt::kNone;
    for (int32_t n = 0; n < cdt.NodeCount(); ++n) {
        if (std::fabs(cdt.Node(n).x - 5.0) < 1e-12 && std::fabs(cdt.Node(n).y - 5.0) < 1e-12) {
            crossing = n;
        }
    }
    ASSERT_NE(crossing, Cdt::kNone);
    EXPECT_DOUBLE_EQ(cdt.Node(crossing).z, 2.0);
    EXPECT_TRUE(ConstraintChain(cdt, a, b));
    EXPECT_TRUE(ConstraintChain(cdt, c, d));
    EXPECT_TRUE(ConstraintChain(cdt, crossing, d));
    // The types of the two constraints are kept on their pieces.
    for (int32_t e = 0; e < cdt.EdgeCount(); ++e) {
        if (cdt.EdgeFrom(e) == crossing && cdt.EdgeType(e) != 0) {
            const CdtNode& to = cdt.Node(cdt.EdgeTo(e));
            // The line a-b is y = x, while c-d is x + y = 10 and meets it only at the crossing.
            // The far end of a piece therefore tells which constraint it belongs to.
            const bool alongAB = std::fabs(to.x - to.y) < 1e-9;
            EXPECT_EQ(cdt.EdgeType(e), alongAB ? 2 : 1);
        }
    }
}

// Random segments crossing each other many times: every piece of constraint lies on one of them and the
// pieces add up to their lengths.
TEST(Cdt, RandomCrossingConstraintsAreSplitAtTheirCrossings) {
    for (const uint32_t seed : {2u, 19u, 23u}) {
        SCOPED_TRACE(seed);
        Cdt cdt;
        cdt.Init(-1.0, -1.0, 101.0, 101.0, 0.0);
        std::vector<int32_t> nodes;
        for (const Point3& p : RandomPoints(seed, 120, 100.0)) {
            nodes.push_back(cdt.InsertPoint(p.x, p.y, p.z));
        }
        std::mt19937 generator(seed);
        std::uniform_int_distribution<size_t> pick(0, nodes.size() - 1);

        struct Segment {
            double ax, ay, bx, by;
        };

        std::vector<Segment> segments;
        double total = 0.0;
        for (int i = 0; i < 25; ++i) {
            const int32_t a = nodes[pick(generator)];
            const int32_t b = nodes[pick(generator)];
            if (a == b) {
                continue;
            }
            const CdtNode na = cdt.Node(a);
            const CdtNode nb = cdt.Node(b);
            // The same segment in either direction is skipped, because it would add its length to
            // the total twice while its edges exist only once in the mesh.
            bool duplicate = false;
            for (const Segment& s : segments) {
                duplicate = duplicate || (s.ax == na.x && s.ay == na.y && s.bx == nb.x && s.by == nb.y) ||
                            (s.ax == nb.x && s.ay == nb.y && s.bx == na.x && s.by == na.y);
            }
            if (duplicate) {
                continue;
            }
            segments.push_back({na.x, na.y, nb.x, nb.y});
            total += std::hypot(nb.x - na.x, nb.y - na.y);
            ASSERT_TRUE(cdt.InsertConstraint(a, b, 1 + i % 2));
        }
        ExpectValid(cdt);
        ExpectDelaunay(cdt, true);
        double pieces = 0.0;
        for (int32_t e = 0; e < cdt.EdgeCount(); ++e) {
            // Counts each constraint edge once, by the lower-numbered of its two halves: with
            // edges 4 and 10 as twins, 4 is counted and 10 is skipped. A border edge has no twin
            // and always counts.
            if (cdt.EdgeType(e) == 0 || (cdt.Twin(e) != Cdt::kNone && cdt.Twin(e) < e)) {
                continue;
            }
            const CdtNode& p = cdt.Node(cdt.EdgeFrom(e));
            const CdtNode& q = cdt.Node(cdt.EdgeTo(e));
            const double length = std::hypot(q.x - p.x, q.y - p.y);
            pieces += length;
            bool onSegment = false;
            for (const Segment& s : segments) {
                const double sl = std::hypot(s.bx - s.ax, s.by - s.ay);
                // Distance of a node from the line through the segment: the cross product divided
                // by the segment's length. Both ends of a piece must be close to the same segment,
                // and the tolerance allows for the rounding of computed crossings.
                const auto distance = [&](const CdtNode& n) {
                    return std::fabs((s.bx - s.ax) * (n.y - s.ay) - (s.by - s.ay) * (n.x - s.ax)) / sl;
                };
                onSegment = onSegment || (distance(p) < 1e-9 && distance(q) < 1e-9);
            }
            EXPECT_TRUE(onSegment) << "edge " << e;
        }
        // Collinear overlaps of two random segments are not expected, so no piece counts twice.
        EXPECT_NEAR(pieces, total, 1e-7 * total);
        // ExpectDelaunay has to run before this step. FixHull can force in edges that are not
        // Delaunay, and they keep type 0, so that check would not skip them.
        cdt.FixHull();
        ExpectValid(cdt);
    }
}

TEST(Cdt, ConstraintThroughANodeIsSplitThere) {
    Cdt cdt;
    cdt.Init(0.0, 0.0, 10.0, 10.0, 0.0);
    const int32_t a = cdt.InsertPoint(1.0, 5.0, 0.0);
    const int32_t middle = cdt.InsertPoint(5.0, 5.0, 0.0);
    const int32_t b = cdt.InsertPoint(9.0, 5.0, 0.0);
    cdt.InsertPoint(5.0, 6.0, 0.0);
    cdt.InsertPoint(5.0, 4.0, 0.0);
    ASSERT_TRUE(cdt.InsertConstraint(a, b, 1));
    EXPECT_TRUE(ConstraintChain(cdt, a, middle));
    EXPECT_TRUE(ConstraintChain(cdt, middle, b));
    // The constraint passes exactly through the middle node, so it must reuse that node and add
    // none.
    EXPECT_EQ(cdt.RealNodeCount(), 5);
    ExpectValid(cdt);
}

TEST(Cdt, HeightInterpolatesAPlane) {
    Cdt cdt;
    cdt.Init(-1.0, -1.0, 11.0, 11.0, 0.0);
    for (const Point3& p : RandomPoints(5, 60, 10.0)) {
        // The heights are replaced by a linear function, which interpolation over any triangle
        // reproduces whatever the triangulation looks like.
        cdt.InsertPoint(p.x, p.y, 2.0 * p.x - 3.0 * p.y + 1.0);
    }
    cdt.FixHull();
    std::mt19937 generator(9);
    // The queries cover the whole rectangle, wider than the points, so some fall outside the hull
    // and return NaN.
    std::uniform_real_distribution<double> coordinate(-1.0, 11.0);
    int inside = 0;
    for (int i = 0; i < 200; ++i) {
        const double x = coordinate(generator);
        const double y = coordinate(generator);
        const double z = cdt.Height(x, y);
        if (!std::isnan(z)) {
            ++inside;
            EXPECT_NEAR(z, 2.0 * x - 3.0 * y + 1.0, 1e-9);
        }
    }
    // Keeps the test from passing without comparing anything, as it would if every height were
    // NaN.
    EXPECT_GT(inside, 50);
}

TEST(Cdt, FixedHullMakesTheNonEmptyTrianglesCoverTheHull) {
    Cdt cdt;
    cdt.Init(0.0, 0.0, 100.0, 100.0, 0.0);
    // A long flat hull edge near the border, which a plain Delaunay triangulation with the corners misses.
    const Point3 points[] = {{1, 2, 0}, {99, 2, 0}, {50, 2.5, 0}, {50, 90, 0}, {30, 40, 0}, {70, 40, 0}};
    for (const Point3& p : points) {
        cdt.InsertPoint(p.x, p.y, p.z);
    }
    cdt.FixHull();
    ExpectValid(cdt);
    const Vector<int32_t> hull = cdt.HullOfRealNodes();
    // The hull is (1, 2), (99, 2) and (50, 90). The point (50, 2.5) lies just above the long
    // bottom edge, and the two points at y = 40 lie inside the slanted sides, which are at y = 54
    // or so there.
    ASSERT_EQ(hull.size(), 3u);
    double hullArea = 0.0;
    for (size_t i = 0; i < hull.size(); ++i) {
        const CdtNode& p = cdt.Node(hull[i]);
        const CdtNode& q = cdt.Node(hull[(i + 1) % hull.size()]);
        // The shoelace sum is positive only for counter-clockwise order, so the comparison below
        // also checks the order of the hull: 0.5 * 98 * 88 = 4312.
        hullArea += 0.5 * (p.x * q.y - q.x * p.y);
    }
    double filled = 0.0;
    for (int32_t t = 0; t < cdt.TriangleCount(); ++t) {
        if (!cdt.IsEmptyTriangle(t)) {
            filled += TriangleArea(cdt, t);
        }
    }
    EXPECT_NEAR(filled, hullArea, 1e-9);
    // These two points lie on either side of the hull edge at y = 2: below it there is no height,
    // above it there is one.
    EXPECT_TRUE(std::isnan(cdt.Height(50.0, 1.0)));
    EXPECT_FALSE(std::isnan(cdt.Height(50.0, 3.0)));
    // The hull edges are plain edges.
    for (int32_t e = 0; e < cdt.EdgeCount(); ++e) {
        EXPECT_EQ(cdt.EdgeType(e), 0);
    }
}

TEST(Cdt, NearestRealNodeTakesTheLastOfEqualDistances) {
    Cdt cdt;
    cdt.Init(0.0, 0.0, 10.0, 10.0, 0.0);
    // The rectangle's corner sits exactly at the query point but is not a real node, so nothing is
    // found.
    EXPECT_EQ(cdt.NearestRealNode(0.0, 0.0), Cdt::kNone);
    const int32_t left = cdt.InsertPoint(4.0, 5.0, 0.0);
    const int32_t right = cdt.InsertPoint(6.0, 5.0, 0.0);
    // Both nodes are at distance 1, and the one inserted later wins. At x = 4.9 the distances are
    // 0.9 and 1.1, so there is no tie.
    EXPECT_EQ(cdt.NearestRealNode(5.0, 5.0), right);
    EXPECT_EQ(cdt.NearestRealNode(4.9, 5.0), left);
    EXPECT_EQ(cdt.NearestRealNode(0.0, 0.0), left);
}

}  // namespace
}  // namespace host
