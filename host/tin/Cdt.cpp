/*
 * Maintains a constrained Delaunay triangulation of a rectangle and answers height queries on it.
 * Corners run counter-clockwise, and slot k of a triangle describes the edge from v[k] to v[(k +
 * 1) % 3]: its neighbour in n[k], its marks in attr[k]. Init comes first and lays two triangles
 * over four hidden corners; InsertPoint then locates a triangle, merges or splits, and flips edges
 * until the surroundings are Delaunay again. ForceSegment flips or splits whatever lies between
 * two nodes until they are joined by a marked edge, which later flips leave alone. FixHull marks
 * the convex hull of the visible nodes, and the data queries treat triangles with a hidden corner
 * as empty. Geometric decisions rest on the signs of Orient and InCircle, computed in doubles and
 * repeated in exact integers when rounding could decide.
 */
#include "host/tin/Cdt.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include <boost/multiprecision/cpp_int.hpp>

namespace host {

namespace cdt {

namespace {

using boost::multiprecision::cpp_int;

// Half a unit in the last place of 1.0; the error bounds of the filters are multiples of it.
constexpr double kEpsilon = 1.1102230246251565e-16;
// Relative error limits: when a determinant exceeds this fraction of the summed sizes of its
// terms, rounding cannot have changed its sign.
constexpr double kOrientBound = (3.0 + 16.0 * kEpsilon) * kEpsilon;
constexpr double kInCircleBound = (10.0 + 96.0 * kEpsilon) * kEpsilon;

// The values as integers with one common power-of-two scale: every finite double is an integer mantissa
// times a power of two, so shifting each by its distance to the smallest exponent is exact. The scale is
// positive and both predicates are homogeneous, so the signs of the determinants do not change.
template <size_t N>
void ToIntegers(const double (&values)[N], cpp_int (&out)[N]) {
    // The values must be finite. For 1.0 and 0.5, frexp gives exponents 1 and 0, so the smallest
    // is -53; both mantissas are 2^52, and 1.0 is shifted by one more bit, which keeps the ratio
    // of 2.
    int minExponent = INT_MAX;
    for (const double v : values) {
        if (v != 0.0) {
            int e = 0;
            (void)std::frexp(v, &e);
            // The 53 accounts for scaling the fraction up to a whole 53-bit mantissa below. Zeros
            // are left out, as their exponent says nothing; if all values are zero, minExponent
            // stays unused.
            minExponent = std::min(minExponent, e - 53);
        }
    }
    for (size_t i = 0; i < N; ++i) {
        if (values[i] == 0.0) {
            out[i] = 0;
            continue;
        }
        int e = 0;
        const double m = std::frexp(values[i], &e);
        const auto mantissa = static_cast<int64_t>(std::ldexp(m, 53));
        out[i] = cpp_int(mantissa);
        out[i] <<= static_cast<unsigned>(e - 53 - minExponent);
    }
}

int Sign(const cpp_int& value) noexcept {
    return value.sign();
}

}  // namespace

// Returns 1 when a, b, c turn counter-clockwise, -1 when clockwise and 0 when exactly collinear.
// For (0,0), (1,0), (0,1) the determinant is 0 * -1 - (-1 * 1) = 1, so the result is 1.
int Orient(double ax, double ay, double bx, double by, double cx, double cy) {
    const double left = (ax - cx) * (by - cy);
    const double right = (ay - cy) * (bx - cx);
    const double det = left - right;
    const double bound = kOrientBound * (std::fabs(left) + std::fabs(right));
    if (det > bound) {
        return 1;
    }
    if (-det > bound) {
        return -1;
    }
    // Too close to call in doubles, which includes true zeros: the same determinant is evaluated
    // from the original coordinates, not from the rounded differences. Callers compare the result
    // with 0, so it has to be exact.
    const double in[6] = {ax, ay, bx, by, cx, cy};
    cpp_int v[6];
    ToIntegers(in, v);
    const cpp_int exact = (v[0] - v[4]) * (v[3] - v[5]) - (v[1] - v[5]) * (v[2] - v[4]);
    return Sign(exact);
}

// Returns 1 when d lies strictly inside the circle through a, b, c, 0 when on it and -1 outside,
// provided a, b, c run counter-clockwise; clockwise order reverses the sign. For (1,0), (0,1),
// (-1,0) and the centre (0,0) the determinant is 1 + 0 + 1 = 2.
int InCircle(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy) {
    const double adx = ax - dx;
    const double ady = ay - dy;
    const double bdx = bx - dx;
    const double bdy = by - dy;
    const double cdx = cx - dx;
    const double cdy = cy - dy;
    const double bdxcdy = bdx * cdy;
    const double cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady;
    const double adxcdy = adx * cdy;
    const double adxbdy = adx * bdy;
    const double bdxady = bdx * ady;
    const double alift = adx * adx + ady * ady;
    const double blift = bdx * bdx + bdy * bdy;
    const double clift = cdx * cdx + cdy * cdy;
    const double det = alift * (bdxcdy - cdxbdy) + blift * (cdxady - adxcdy) + clift * (adxbdy - bdxady);
    // The determinant with each product taken by its size, so that cancellation in det does not
    // also shrink the error bound.
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * alift +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * blift +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * clift;
    const double bound = kInCircleBound * permanent;
    if (det > bound) {
        return 1;
    }
    if (-det > bound) {
        return -1;
    }
    // Same fallback as in Orient; the differences are formed again from the integers, because adx
    // and the others may already be rounded.
    const double in[8] = {ax, ay, bx, by, cx, cy, dx, dy};
    cpp_int v[8];
    ToIntegers(in, v);
    const cpp_int eax = v[0] - v[6];
    const cpp_int eay = v[1] - v[7];
    const cpp_int ebx = v[2] - v[6];
    const cpp_int eby = v[3] - v[7];
    const cpp_int ecx = v[4] - v[6];
    const cpp_int ecy = v[5] - v[7];
    const cpp_int exact = (eax * eax + eay * eay) * (ebx * ecy - ecx * eby) +
                          (ebx * ebx + eby * eby) * (ecx * eay - eax * ecy) +
                          (ecx * ecx + ecy * ecy) * (eax * eby - ebx * eay);
    return Sign(exact);
}

}  // namespace cdt

namespace {

// Bounds the work of one operation, so that a fault shows as a failed insertion instead of a hang.
constexpr size_t kStepsPerTriangle = 64;

// Makes room for extra more elements, growing geometrically so that one-at-a-time growth stays linear.
template <typename T>
void Reserve(Vector<T>* values, size_t extra) {
    if (values->capacity() - values->size() < extra) {
        values->reserve(std::max(2 * values->capacity(), values->size() + extra));
    }
}

// The low two bits hold a type, of which the larger number wins, and bit 0x04 stays set if either
// side has it. Merging 2 into 5 gives type max(1, 2) = 2 plus the bit, so 6.
uint8_t MergeAttributes(uint8_t old, uint8_t added) noexcept {
    const uint8_t type = std::max<uint8_t>(old & 0x03, added & 0x03);
    return static_cast<uint8_t>(type | ((old | added) & 0x04));
}

}  // namespace

// Expects xmin < xmax and ymin < ymax, or the two triangles would not be counter-clockwise. The
// new state is built in locals and moved in at the end, so a failed allocation leaves the previous
// triangulation as it was.
void Cdt::Init(double xmin, double ymin, double xmax, double ymax, double resolution) {
    Vector<CdtNode> nodes;
    Vector<int32_t> nodeTriangle;
    Vector<Triangle> triangles;
    const double nan = std::nan("");
    nodes.push_back({xmin, ymin, nan, true});
    nodes.push_back({xmax, ymin, nan, true});
    nodes.push_back({xmax, ymax, nan, true});
    nodes.push_back({xmin, ymax, nan, true});
    // (0, 1, 2) and (0, 2, 3), sharing the diagonal 0-2.
    triangles.push_back({{0, 1, 2}, {kNone, kNone, 1}, {0, 0, 0}});
    // The diagonal is edge 2 of triangle 0 (from 2 to 0) and edge 0 of triangle 1 (from 0 to 2),
    // which is where the two link to one another.
    triangles.push_back({{0, 2, 3}, {0, kNone, kNone}, {0, 0, 0}});
    // One triangle for each node, from which the walk around that node starts; node 3 occurs in
    // triangle 1 alone.
    nodeTriangle.assign({0, 0, 0, 1});
    nodes_ = std::move(nodes);
    nodeTriangle_ = std::move(nodeTriangle);
    triangles_ = std::move(triangles);
    xmin_ = xmin;
    ymin_ = ymin;
    xmax_ = xmax;
    ymax_ = ymax;
    resolution_ = resolution;
    realNodes_ = 0;
    hint_ = 0;
}

// The rectangle is closed, so points on its border count; a NaN coordinate fails the comparisons
// and is not covered.
bool Cdt::Covers(double x, double y) const noexcept {
    return x >= xmin_ && x <= xmax_ && y >= ymin_ && y <= ymax_;
}

int Cdt::Orient3(int32_t a, int32_t b, int32_t c) const {
    const CdtNode& na = Node(a);
    const CdtNode& nb = Node(b);
    const CdtNode& nc = Node(c);
    return cdt::Orient(na.x, na.y, nb.x, nb.y, nc.x, nc.y);
}

int Cdt::OrientAt(int32_t a, int32_t b, double x, double y) const {
    const CdtNode& na = Node(a);
    const CdtNode& nb = Node(b);
    return cdt::Orient(na.x, na.y, nb.x, nb.y, x, y);
}

// Gives -1 when the node is not a corner. Most callers use the result as an index without a test,
// so they depend on the neighbour links and nodeTriangle_ being right.
int Cdt::IndexIn(const Triangle& t, int32_t node) noexcept {
    for (int k = 0; k < 3; ++k) {
        if (t.v[k] == node) {
            return k;
        }
    }
    return -1;
}

// A triangle that reaches a hidden corner of the rectangle carries no data. InsertPoint may turn
// such a corner into a visible node, after which it no longer makes its triangles empty.
bool Cdt::IsEmptyTriangle(int32_t triangle) const noexcept {
    const Triangle& t = Tri(triangle);
    return Node(t.v[0]).hidden || Node(t.v[1]).hidden || Node(t.v[2]).hidden;
}

// An edge is numbered 3 * triangle + slot. The neighbour runs through the shared edge in the
// opposite direction, so its slot there is the position of this edge's end node.
int32_t Cdt::Twin(int32_t edge) const noexcept {
    const int32_t across = TriangleAcross(edge);
    if (across == kNone) {
        return kNone;
    }
    const int k = IndexIn(Tri(across), EdgeTo(edge));
    return k < 0 ? kNone : 3 * across + k;
}

// Lists the triangles at a node in counter-clockwise order by crossing the edge that ends at the
// node. Right after Init, node 0 yields triangles 0 and 1. The limit ends the rotation if the
// links do not lead back to the start.
void Cdt::TrianglesAround(int32_t node, Vector<int32_t>* around) const {
    around->clear();
    const int32_t start = nodeTriangle_[size_t(node)];
    int32_t t = start;
    int32_t next = kNone;
    const size_t limit = triangles_.size() + 1;
    do {
        around->push_back(t);
        const int k = IndexIn(Tri(t), node);
        next = Tri(t).n[(k + 2) % 3];
        if (next == kNone || around->size() > limit) {
            break;
        }
        t = next;
    } while (t != start);
    if (next != kNone) {
        return;
    }
    // The node lies on the border: the rotation stopped there, so the other side is walked too.
    t = start;
    // Going clockwise, across the edge that leaves the node, each triangle found belongs before
    // the ones already listed, hence the insertion at the front.
    while (around->size() <= limit) {
        const int k = IndexIn(Tri(t), node);
        next = Tri(t).n[k];
        if (next == kNone) {
            break;
        }
        t = next;
        around->insert(around->begin(), t);
    }
}

// The edge is directed: the triangle found is the one to the left of a to b. After Init, 0 to 1 is
// edge 0 of triangle 0, while 1 to 0 is not found, since no triangle lies beyond the border. The
// outputs are written on success only.
bool Cdt::FindEdge(int32_t a, int32_t b, int32_t* t, int* k) const {
    Vector<int32_t> around;
    TrianglesAround(a, &around);
    for (const int32_t candidate : around) {
        const int i = IndexIn(Tri(candidate), a);
        if (Tri(candidate).v[(i + 1) % 3] == b) {
            *t = candidate;
            *k = i;
            return true;
        }
    }
    return false;
}

// Redirects a neighbour's link after the triangle behind a shared edge got another index. The
// border has no neighbour, so kNone is accepted.
void Cdt::Relink(int32_t neighbour, int32_t from, int32_t to) noexcept {
    if (neighbour == kNone) {
        return;
    }
    Triangle& t = Tri(neighbour);
    for (int i = 0; i < 3; ++i) {
        if (t.n[i] == from) {
            t.n[i] = to;
            return;
        }
    }
}

// Makes t the starting triangle of its three corners. It must follow each rebuild of a triangle,
// because a corner's recorded triangle may just have lost that corner and TrianglesAround would
// start in the wrong place.
void Cdt::Touch(int32_t t) noexcept {
    for (const int32_t v : Tri(t).v) {
        nodeTriangle_[size_t(v)] = t;
    }
}

int32_t Cdt::Append(const Triangle& t) {
    triangles_.push_back(t);
    return static_cast<int32_t>(triangles_.size() - 1);
}

// Replaces t = (a, b, c) by (a, b, p), (b, c, p) and (c, a, p), with p strictly inside. The first
// one reuses index t. The outer edges keep their marks, the three new inner ones have none, and
// the new triangles go to check for legalizing.
void Cdt::SplitTriangle(int32_t t, int32_t p, Vector<int32_t>* check) {
    // A copy, since slot t is overwritten and the appends may move the array.
    const Triangle old = Tri(t);
    const int32_t a = old.v[0];
    const int32_t b = old.v[1];
    const int32_t c = old.v[2];
    Reserve(&triangles_, 2);
    const int32_t t1 = static_cast<int32_t>(triangles_.size());
    const int32_t t2 = t1 + 1;
    Tri(t) = {{a, b, p}, {old.n[0], t1, t2}, {old.attr[0], 0, 0}};
    (void)Append({{b, c, p}, {old.n[1], t2, t}, {old.attr[1], 0, 0}});
    (void)Append({{c, a, p}, {old.n[2], t, t1}, {old.attr[2], 0, 0}});
    // The neighbour across a-b still borders t, so only the other two links change.
    Relink(old.n[1], t, t1);
    Relink(old.n[2], t, t2);
    Touch(t);
    Touch(t1);
    Touch(t2);
    check->insert(check->end(), {t, t1, t2});
}

// Splits edge k, from a to b, at p, along with the triangle on the other side if there is one: two
// triangles become four, and on the border one becomes two. Both halves inherit the marks of the
// edge, so a constraint stays whole when a point lands on it.
void Cdt::SplitEdge(int32_t t, int k, int32_t p, Vector<int32_t>* check) {
    const Triangle old = Tri(t);
    const int32_t a = old.v[k];
    const int32_t b = old.v[(k + 1) % 3];
    const int32_t c = old.v[(k + 2) % 3];
    const uint8_t attr = old.attr[k];
    const int32_t nbc = old.n[(k + 1) % 3];
    const int32_t nca = old.n[(k + 2) % 3];
    const uint8_t abc = old.attr[(k + 1) % 3];
    const uint8_t aca = old.attr[(k + 2) % 3];
    const int32_t u = old.n[k];
    Reserve(&triangles_, 2);
    const int32_t t1 = static_cast<int32_t>(triangles_.size());
    if (u == kNone) {
        Tri(t) = {{a, p, c}, {kNone, t1, nca}, {attr, 0, aca}};
        (void)Append({{p, b, c}, {kNone, nbc, t}, {attr, abc, 0}});
        Relink(nbc, t, t1);
        Touch(t);
        Touch(t1);
        check->insert(check->end(), {t, t1});
        return;
    }
    const Triangle other = Tri(u);
    // Seen from the other side the edge runs from b to a, so slot j is the shared edge, j + 1 goes
    // from a to d and j + 2 from d to b.
    const int j = IndexIn(other, b);
    const int32_t d = other.v[(j + 2) % 3];
    const int32_t nad = other.n[(j + 1) % 3];
    const int32_t ndb = other.n[(j + 2) % 3];
    const uint8_t aad = other.attr[(j + 1) % 3];
    const uint8_t adb = other.attr[(j + 2) % 3];
    const int32_t u1 = t1 + 1;
    Tri(t) = {{a, p, c}, {u1, t1, nca}, {attr, 0, aca}};
    (void)Append({{p, b, c}, {u, nbc, t}, {attr, abc, 0}});
    (void)Append({{p, a, d}, {t, nad, u}, {attr, aad, 0}});
    Tri(u) = {{b, p, d}, {t1, u1, ndb}, {attr, 0, adb}};
    // t keeps its neighbour across c-a and u the one across d-b; the other two outer edges moved
    // to the new triangles.
    Relink(nbc, t, t1);
    Relink(nad, u, u1);
    Touch(t);
    Touch(t1);
    Touch(u);
    Touch(u1);
    check->insert(check->end(), {t, t1, u, u1});
}

// Replaces the shared edge a-b by d-c, turning (a, b, c) and its neighbour into (a, d, c) and (d,
// b, c) under the same two indices. The caller must make sure that there is a neighbour and that
// the quadrilateral is strictly convex. The marks of a-b are dropped, so a marked edge must not be
// passed.
void Cdt::Flip(int32_t t, int k) noexcept {
    const Triangle old = Tri(t);
    const int32_t u = old.n[k];
    const Triangle other = Tri(u);
    const int32_t a = old.v[k];
    const int32_t b = old.v[(k + 1) % 3];
    const int32_t c = old.v[(k + 2) % 3];
    const int j = IndexIn(other, b);
    const int32_t d = other.v[(j + 2) % 3];
    const int32_t nbc = old.n[(k + 1) % 3];
    const int32_t nca = old.n[(k + 2) % 3];
    const int32_t nad = other.n[(j + 1) % 3];
    const int32_t ndb = other.n[(j + 2) % 3];
    Tri(t) = {{a, d, c}, {nad, u, nca}, {other.attr[(j + 1) % 3], 0, old.attr[(k + 2) % 3]}};
    Tri(u) = {{d, b, c}, {ndb, nbc, t}, {other.attr[(j + 2) % 3], old.attr[(k + 1) % 3], 0}};
    // Two outer edges change hands: a-d goes from u to t, and b-c from t to u.
    Relink(nad, u, t);
    Relink(nbc, t, u);
    Touch(t);
    Touch(u);
}

// Border edges have nothing to flip with, and any mark, constraint or hull, fixes an edge in
// place.
bool Cdt::Flippable(int32_t t, int k) const noexcept {
    return Tri(t).n[k] != kNone && Tri(t).attr[k] == 0;
}

// Requires a neighbour across edge k. The test is strict: four nodes on one circle, as in a
// square, count as fine with either diagonal, otherwise the two would be flipped back and forth. A
// positive answer also means the quadrilateral is strictly convex, as Flip needs.
bool Cdt::NotLocallyDelaunay(int32_t t, int k) const {
    const Triangle& tri = Tri(t);
    const Triangle& other = Tri(tri.n[k]);
    const int j = IndexIn(other, tri.v[(k + 1) % 3]);
    const CdtNode& a = Node(tri.v[0]);
    const CdtNode& b = Node(tri.v[1]);
    const CdtNode& c = Node(tri.v[2]);
    const CdtNode& d = Node(other.v[(j + 2) % 3]);
    return cdt::InCircle(a.x, a.y, b.x, b.y, c.x, c.y, d.x, d.y) > 0;
}

// Takes edges as node pairs instead of triangle slots, since flips change what a slot holds. A
// pair that is no longer an edge is simply skipped.
void Cdt::Legalize(Vector<Pair>* stack) {
    size_t steps = 0;
    const size_t limit = kStepsPerTriangle * (triangles_.size() + 16);
    while (!stack->empty() && steps++ < limit) {
        const Pair edge = stack->back();
        stack->pop_back();
        int32_t t = kNone;
        int k = 0;
        if (!FindEdge(edge.a, edge.b, &t, &k) || !Flippable(t, k) || !NotLocallyDelaunay(t, k)) {
            continue;
        }
        const int32_t c = Tri(t).v[(k + 2) % 3];
        const Triangle& other = Tri(Tri(t).n[k]);
        const int32_t d = other.v[(IndexIn(other, edge.b) + 2) % 3];
        Flip(t, k);
        // The four sides of the quadrilateral got a new opposite node, so each must be tested
        // again, in the direction it has in the two rebuilt triangles.
        stack->push_back({edge.a, d});
        stack->push_back({d, edge.b});
        stack->push_back({edge.b, c});
        stack->push_back({c, edge.a});
    }
    // If the step limit was reached, the edges left over are dropped: the triangles still fit
    // together but may not all be Delaunay.
    stack->clear();
}

// The cheaper variant after an insertion: the stack holds triangles at p, and only the edge
// opposite p needs testing. Slots can be used directly here because Flip keeps p as a corner of
// both t and u.
void Cdt::LegalizeAround(int32_t p, Vector<int32_t>* stack) {
    size_t steps = 0;
    const size_t limit = kStepsPerTriangle * (triangles_.size() + 16);
    while (!stack->empty() && steps++ < limit) {
        const int32_t t = stack->back();
        stack->pop_back();
        const int i = IndexIn(Tri(t), p);
        if (i < 0) {
            continue;
        }
        // The edge opposite the new node; after a flip both triangles still hold the node.
        const int k = (i + 1) % 3;
        if (!Flippable(t, k) || !NotLocallyDelaunay(t, k)) {
            continue;
        }
        const int32_t u = Tri(t).n[k];
        Flip(t, k);
        stack->push_back(t);
        stack->push_back(u);
    }
    stack->clear();
}

// Returns a triangle that contains the point, or kNone outside the rectangle. Though const, it
// moves hint_ to the result, so that a following query nearby starts close to its target.
int32_t Cdt::Locate(double x, double y) const {
    if (!Covers(x, y) || triangles_.empty()) {
        return kNone;
    }
    int32_t t = (hint_ >= 0 && hint_ < TriangleCount()) ? hint_ : 0;
    // Jump and walk: the walk starts at whichever is nearest of the last triangle and a few nodes spread
    // over the index range, so scattered queries do not cross the whole triangulation each time.
    constexpr size_t kSampleFrom = 64;
    if (nodes_.size() > kSampleFrom) {
        const auto distance = [&](const CdtNode& n) {
            return (n.x - x) * (n.x - x) + (n.y - y) * (n.y - y);
        };
        double best = distance(Node(Tri(t).v[0]));
        // About the cube root of the node count: 2000 nodes give 12 + 1 = 13 samples, at indices
        // 0, 153, 307 and so on.
        const auto samples = static_cast<size_t>(std::cbrt(static_cast<double>(nodes_.size()))) + 1;
        for (size_t s = 0; s < samples; ++s) {
            const size_t i = (s * nodes_.size()) / samples;
            const double d = distance(nodes_[i]);
            if (d < best) {
                best = d;
                t = nodeTriangle_[i];
            }
        }
    }
    const size_t limit = 4 * triangles_.size() + 16;
    for (size_t step = 0; step < limit; ++step) {
        bool moved = false;
        // Starting at a rotating edge keeps the walk from cycling in a triangulation that is not Delaunay.
        const int first = static_cast<int>(step % 3);
        for (int r = 0; r < 3; ++r) {
            const int k = (first + r) % 3;
            const Triangle& tri = Tri(t);
            // Crosses an edge only if the point is strictly to its right. A point exactly on an
            // edge or corner thus ends in whichever adjoining triangle the walk reaches first.
            if (OrientAt(tri.v[k], tri.v[(k + 1) % 3], x, y) < 0) {
                if (tri.n[k] == kNone) {
                    return kNone;
                }
                t = tri.n[k];
                moved = true;
                break;
            }
        }
        if (!moved) {
            hint_ = t;
            return t;
        }
    }
    // The walk ran out of steps, so the triangles are tested one by one.
    for (int32_t i = 0; i < TriangleCount(); ++i) {
        const Triangle& tri = Tri(i);
        if (OrientAt(tri.v[0], tri.v[1], x, y) >= 0 && OrientAt(tri.v[1], tri.v[2], x, y) >= 0 &&
            OrientAt(tri.v[2], tri.v[0], x, y) >= 0) {
            hint_ = i;
            return i;
        }
    }
    return kNone;
}

// Returns the nearest node found if it is within resolution_ of the point, otherwise kNone. Hidden
// corners take part as well, and InsertPoint relies on that to take them over.
int32_t Cdt::NearbyNode(int32_t t, double x, double y) const {
    // The nearest node to a point is a corner of a triangle whose circumcircle holds the point; those
    // triangles form a connected patch around the containing one.
    Vector<int32_t> patch{t};
    int32_t best = kNone;
    double bestDistance = 0.0;
    constexpr size_t kMaxPatch = 256;
    for (size_t i = 0; i < patch.size() && patch.size() < kMaxPatch; ++i) {
        const Triangle& tri = Tri(patch[i]);
        for (const int32_t v : tri.v) {
            const double dx = Node(v).x - x;
            const double dy = Node(v).y - y;
            const double distance = dx * dx + dy * dy;
            if (best == kNone || distance < bestDistance) {
                best = v;
                bestDistance = distance;
            }
        }
        for (const int32_t next : tri.n) {
            if (next == kNone || std::find(patch.begin(), patch.end(), next) != patch.end()) {
                continue;
            }
            const Triangle& n = Tri(next);
            const CdtNode& a = Node(n.v[0]);
            const CdtNode& b = Node(n.v[1]);
            const CdtNode& c = Node(n.v[2]);
            // A point on the circle counts too, so that neighbours with equal claims are not left
            // out of the patch.
            if (cdt::InCircle(a.x, a.y, b.x, b.y, c.x, c.y, x, y) >= 0) {
                patch.push_back(next);
            }
        }
    }
    // Both sides are squared, which avoids a root: with a resolution of 0.5, nodes up to a squared
    // distance of 0.25 match.
    if (best != kNone && bestDistance <= resolution_ * resolution_) {
        return best;
    }
    return kNone;
}

// Returns the index of the node that now stands for the point: an existing one within the
// resolution, which keeps its own coordinates, or a new one. kNone means the point is outside the
// rectangle.
int32_t Cdt::InsertPoint(double x, double y, double z) {
    const int32_t t = Locate(x, y);
    if (t == kNone) {
        return kNone;
    }
    int32_t merged = NearbyNode(t, x, y);
    // Counts the edges that pass exactly through the point: none means inside, one means on the
    // edge onEdge, two mean a corner.
    int zeros = 0;
    int onEdge = -1;
    const Triangle tri = Tri(t);
    for (int k = 0; k < 3; ++k) {
        if (OrientAt(tri.v[k], tri.v[(k + 1) % 3], x, y) == 0) {
            ++zeros;
            onEdge = k;
        }
    }
    if (merged == kNone && zeros >= 2) {
        // On two edges is on their common node.
        for (const int32_t v : tri.v) {
            if (Node(v).x == x && Node(v).y == y) {
                merged = v;
            }
        }
    }
    if (merged != kNone) {
        CdtNode& node = nodes_[size_t(merged)];
        // A hidden corner becomes visible and takes the new height. A visible node keeps the lower
        // of the two: 5 stays 5 when 7 arrives and becomes 3 when 3 arrives.
        if (node.hidden) {
            node.hidden = false;
            node.z = z;
            ++realNodes_;
        } else if (z < node.z) {
            node.z = z;
        }
        return merged;
    }
    // Everything that can fail to allocate is taken before the first change.
    Vector<int32_t> check;
    check.reserve(8);
    Reserve(&nodes_, 1);
    Reserve(&nodeTriangle_, 1);
    Reserve(&triangles_, 2);
    // The node and its nodeTriangle_ entry must exist before the split, because Touch writes the
    // entry and the circle tests read the coordinates. The value t is provisional until then.
    const auto p = static_cast<int32_t>(nodes_.size());
    nodes_.push_back({x, y, z, false});
    nodeTriangle_.push_back(t);
    ++realNodes_;
    if (zeros == 1) {
        SplitEdge(t, onEdge, p, &check);
    } else {
        SplitTriangle(t, p, &check);
    }
    LegalizeAround(p, &check);
    // Points often arrive near one another, and the next Locate can start here.
    hint_ = nodeTriangle_[size_t(p)];
    return p;
}

// Adds marks to an existing edge on both of its sides. The two copies have to agree, as Flippable
// and the walk in ForceSegment read whichever side they come from. Nothing happens if a to b is
// not an edge.
void Cdt::MarkEdge(int32_t a, int32_t b, uint8_t attributes) {
    int32_t t = kNone;
    int k = 0;
    if (FindEdge(a, b, &t, &k)) {
        Triangle& tri = Tri(t);
        tri.attr[k] = MergeAttributes(tri.attr[k], attributes);
        const int32_t twin = Twin(3 * t + k);
        if (twin != kNone) {
            Tri(twin / 3).attr[twin % 3] = tri.attr[k];
        }
    }
}

// The mask keeps callers from setting the hull bit, which FixHull manages.
bool Cdt::InsertConstraint(int32_t a, int32_t b, uint8_t type) {
    return ForceSegment(a, b, static_cast<uint8_t>(type & kTypeMask));
}

// Works through a stack of pieces, beginning with the whole segment; nodes on the way and crossed
// constraints cut a piece into smaller ones. A false result can come after some pieces are already
// in place, as nothing is rolled back.
bool Cdt::ForceSegment(int32_t a, int32_t b, uint8_t attributes) {
    Vector<Pair> pending{{a, b}};
    Vector<int32_t> around;
    Vector<Pair> crossed;
    Vector<Pair> created;
    size_t steps = 0;
    const size_t limit = kStepsPerTriangle * (triangles_.size() + 16);
    while (!pending.empty()) {
        if (++steps > limit) {
            return false;
        }
        const Pair segment = pending.back();
        pending.pop_back();
        const int32_t from = segment.a;
        const int32_t to = segment.b;
        const uint8_t attr = attributes;
        if (from == to) {
            continue;
        }
        int32_t t = kNone;
        int k = 0;
        if (FindEdge(from, to, &t, &k)) {
            MarkEdge(from, to, attr);
            continue;
        }
        const CdtNode& nf = Node(from);
        const CdtNode& nt = Node(to);
        // The triangle around `from` through which the segment leaves, or a node on the segment.
        TrianglesAround(from, &around);
        int32_t start = kNone;
        int32_t onSegment = kNone;
        for (const int32_t candidate : around) {
            const Triangle& tri = Tri(candidate);
            const int i = IndexIn(tri, from);
            const int32_t p1 = tri.v[(i + 1) % 3];
            const int32_t p2 = tri.v[(i + 2) % 3];
            const int o1 = Orient3(from, p1, to);
            const int o2 = Orient3(from, p2, to);
            for (const int32_t p : {p1, p2}) {
                if ((p == p1 ? o1 : o2) == 0) {
                    // The node is collinear with the segment; a positive dot product means it lies
                    // ahead of `from` and not behind it.
                    const double dot =
                        (Node(p).x - nf.x) * (nt.x - nf.x) + (Node(p).y - nf.y) * (nt.y - nf.y);
                    if (dot > 0.0) {
                        onSegment = p;
                    }
                }
            }
            if (onSegment != kNone) {
                break;
            }
            // `to` is left of the ray through p1 and right of the ray through p2, so the segment
            // passes between them and leaves through the opposite edge, p1 to p2.
            if (o1 > 0 && o2 < 0) {
                start = candidate;
                k = (i + 1) % 3;
                break;
            }
        }
        if (onSegment != kNone) {
            // The last one pushed is handled first, so the pieces are laid in order from `from`
            // onwards.
            pending.push_back({onSegment, to});
            pending.push_back({from, onSegment});
            continue;
        }
        if (start == kNone) {
            return false;
        }
        // Walk along the segment, collecting the crossed edges (each from its right node to its left one).
        crossed.clear();
        int32_t target = to;
        bool restart = false;
        t = start;
        while (true) {
            const Triangle& tri = Tri(t);
            const int32_t u = tri.v[k];
            const int32_t w = tri.v[(k + 1) % 3];
            if ((tri.attr[k] & kTypeMask) != 0 || (tri.attr[k] & kHullBit) != 0) {
                // Another constraint crosses: both are split at a new node.
                const CdtNode& nu = Node(u);
                const CdtNode& nw = Node(w);
                const double ex = nt.x - nf.x;
                const double ey = nt.y - nf.y;
                const double gx = nw.x - nu.x;
                const double gy = nw.y - nu.y;
                const double denominator = ex * gy - ey * gx;
                // The fractions along the segment and along the crossed edge. From (0,0) to (4,0),
                // crossing (1,-1) to (1,3), the denominator is 16 and both s and r are 4 / 16 =
                // 0.25, which puts the new node at (1,0).
                double s = denominator != 0.0 ? ((nu.x - nf.x) * gy - (nu.y - nf.y) * gx) / denominator : 0.5;
                double r = denominator != 0.0 ? ((nu.x - nf.x) * ey - (nu.y - nf.y) * ex) / denominator : 0.5;
                s = std::clamp(s, 0.0, 1.0);
                r = std::clamp(r, 0.0, 1.0);
                const double x = nf.x + s * ex;
                const double y = nf.y + s * ey;
                const double z1 = nf.z + s * (nt.z - nf.z);
                const double z2 = nu.z + r * (nw.z - nu.z);
                // A NaN height gives way to the other one; of two known heights the lower is
                // taken, in line with how InsertPoint merges.
                const double z = std::isnan(z1) ? z2 : (std::isnan(z2) ? z1 : std::min(z1, z2));
                const uint8_t otherAttr = tri.attr[k];
                // The crossed edge is released on both sides first. The computed point may be
                // rounded slightly off it, so the edge has to be free to flip; its saved marks are
                // then forced back onto the two halves through the new node.
                Tri(t).attr[k] = 0;
                const int32_t twin = Twin(3 * t + k);
                if (twin != kNone) {
                    Tri(twin / 3).attr[twin % 3] = 0;
                }
                // The insertion can move the node and triangle arrays, so nf, nt, nu, nw and tri
                // must not be used after it; the indices u, w, from and to stay valid.
                const int32_t x0 = InsertPoint(x, y, z);
                if (x0 == kNone) {
                    return false;
                }
                pending.push_back({x0, to});
                if (!ForceSegment(u, x0, otherAttr) || !ForceSegment(x0, w, otherAttr)) {
                    return false;
                }
                pending.push_back({from, x0});
                // The collected crossings no longer match the triangles, so the pieces start over
                // from the stack.
                restart = true;
                break;
            }
            crossed.push_back({u, w});
            const int32_t across = tri.n[k];
            if (across == kNone) {
                return false;
            }
            const Triangle& next = Tri(across);
            const int j = IndexIn(next, w);
            const int32_t q = next.v[(j + 2) % 3];
            if (q == to) {
                break;
            }
            const int side = Orient3(from, to, q);
            if (side == 0) {
                // The far node lies exactly on the segment: this round ends there and the rest
                // becomes a piece of its own.
                target = q;
                pending.push_back({q, to});
                break;
            }
            t = across;
            // Edge j + 1 runs from u (right) to q; edge j + 2 from q to w (left).
            k = side > 0 ? (j + 1) % 3 : (j + 2) % 3;
        }
        if (restart) {
            continue;
        }
        // Flip the crossed edges away; an edge whose quadrilateral is not convex waits for its turn again.
        created.clear();
        size_t head = 0;
        size_t flips = 0;
        while (head < crossed.size()) {
            if (++flips > limit) {
                return false;
            }
            const Pair edge = crossed[head++];
            int32_t et = kNone;
            int ek = 0;
            // The edge may have vanished through an earlier flip.
            if (!FindEdge(edge.a, edge.b, &et, &ek)) {
                continue;
            }
            const int32_t c = Tri(et).v[(ek + 2) % 3];
            const Triangle& other = Tri(Tri(et).n[ek]);
            const int32_t d = other.v[(IndexIn(other, edge.b) + 2) % 3];
            // Both triangles that Flip would build must be counter-clockwise. If not, the edge
            // goes to the back of the queue, since flipping the others can make its quadrilateral
            // convex.
            if (Orient3(edge.a, d, c) <= 0 || Orient3(d, edge.b, c) <= 0) {
                crossed.push_back(edge);
                continue;
            }
            Flip(et, ek);
            // The new edge c-d either still crosses the segment and is queued again, or is kept
            // for legalizing. Sharing an end with the segment does not count as crossing.
            const bool touches = c == from || c == target || d == from || d == target;
            const bool crosses = !touches && Orient3(from, target, c) * Orient3(from, target, d) < 0 &&
                                 Orient3(c, d, from) * Orient3(c, d, target) < 0;
            if (crosses) {
                crossed.push_back({c, d});
            } else {
                created.push_back({c, d});
            }
        }
        // The marks go on before legalizing, so that Legalize finds the new segment fixed and does
        // not flip it away.
        MarkEdge(from, target, attr);
        Legalize(&created);
    }
    return true;
}

void Cdt::RestoreDelaunay() {
    Vector<Pair> stack;
    stack.reserve(triangles_.size() * 2);
    for (int32_t t = 0; t < TriangleCount(); ++t) {
        for (int k = 0; k < 3; ++k) {
            // An edge between triangles 3 and 7 is seen from both; taking it from the lower number
            // stacks it once.
            if (Tri(t).n[k] > t) {
                stack.push_back({Tri(t).v[k], Tri(t).v[(k + 1) % 3]});
            }
        }
    }
    Legalize(&stack);
}

// Removes the hull bit and leaves the constraint types in place.
void Cdt::ClearHull() noexcept {
    for (Triangle& t : triangles_) {
        for (uint8_t& attr : t.attr) {
            attr &= static_cast<uint8_t>(~kHullBit);
        }
    }
}

// Rebuilds the hull marks after nodes were added. The old marks go first, since they would stop
// RestoreDelaunay from flipping edges that are no longer on the hull. With the whole hull present
// as edges, triangles that reach a hidden corner stay outside it. Fewer than three hull nodes
// leave no marks.
void Cdt::FixHull() {
    ClearHull();
    RestoreDelaunay();
    const Vector<int32_t> hull = HullOfRealNodes();
    if (hull.size() < 3) {
        return;
    }
    for (size_t i = 0; i < hull.size(); ++i) {
        (void)ForceSegment(hull[i], hull[(i + 1) % hull.size()], kHullBit);
    }
}

// Returns the hull counter-clockwise from the leftmost node, the lower one on a tie. Nodes in the
// middle of a straight side are left out; ForceSegment splits at them itself. With fewer than
// three visible nodes the sorted nodes are returned as they are.
Vector<int32_t> Cdt::HullOfRealNodes() const {
    Vector<int32_t> order;
    order.reserve(size_t(realNodes_));
    for (int32_t i = 0; i < NodeCount(); ++i) {
        if (!Node(i).hidden) {
            order.push_back(i);
        }
    }
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
        return Node(a).x != Node(b).x ? Node(a).x < Node(b).x : Node(a).y < Node(b).y;
    });
    if (order.size() < 3) {
        return order;
    }
    // Monotone chain: the lower hull left to right, then the upper hull back.
    Vector<int32_t> hull(2 * order.size());
    size_t count = 0;
    for (const int32_t p : order) {
        while (count >= 2 && Orient3(hull[count - 2], hull[count - 1], p) <= 0) {
            --count;
        }
        hull[count++] = p;
    }
    // Keeps the way back from removing nodes of the lower chain. For a unit square the lower chain
    // is (0,0), (1,0), (1,1), so count is 3 and removal starts at 4 entries.
    const size_t lower = count + 1;
    for (size_t i = order.size() - 1; i-- > 0;) {
        const int32_t p = order[i];
        while (count >= lower && Orient3(hull[count - 2], hull[count - 1], p) <= 0) {
            --count;
        }
        hull[count++] = p;
    }
    // The way back ends on the first node again, and that repetition is dropped.
    hull.resize(count - 1);
    if (hull.size() < 3) {
        // All collinear: the two ends.
        hull.resize(std::min<size_t>(hull.size(), 2));
    }
    return hull;
}

// Like Locate, but prefers a triangle with data when the point touches one. The result can still
// be an empty triangle, so callers have to test for that.
int32_t Cdt::LocateInData(double x, double y) const {
    const int32_t t = Locate(x, y);
    if (t == kNone || !IsEmptyTriangle(t)) {
        return t;
    }
    // The data area is closed: a point on its boundary belongs to the non-empty side.
    const Triangle& empty = Tri(t);
    for (int k = 0; k < 3; ++k) {
        const int32_t node = empty.v[k];
        if (!Node(node).hidden && Node(node).x == x && Node(node).y == y) {
            // A corner can touch the data through a triangle that shares no edge with this one, so
            // the whole ring around the node is searched before the edge neighbours are
            // considered.
            Vector<int32_t> around;
            TrianglesAround(node, &around);
            for (const int32_t candidate : around) {
                if (!IsEmptyTriangle(candidate)) {
                    return candidate;
                }
            }
            return t;
        }
    }
    for (int k = 0; k < 3; ++k) {
        const int32_t across = empty.n[k];
        if (across != kNone && !IsEmptyTriangle(across) &&
            OrientAt(empty.v[k], empty.v[(k + 1) % 3], x, y) == 0) {
            return across;
        }
    }
    return t;
}

// NaN stands for no data at the point.
double Cdt::Height(double x, double y) const {
    double z = 0.0;
    return HeightInData(x, y, &z) ? z : std::nan("");
}

// Interpolates on the plane of the containing triangle; z is written only when the result is true.
bool Cdt::HeightInData(double x, double y, double* z) const {
    const int32_t t = LocateInData(x, y);
    if (t == kNone || IsEmptyTriangle(t)) {
        return false;
    }
    const Triangle& tri = Tri(t);
    for (int k = 0; k < 3; ++k) {
        const CdtNode& node = Node(tri.v[k]);
        // At a node the stored height is returned unchanged, without rounding from the weights.
        if (node.x == x && node.y == y) {
            *z = node.z;
            return true;
        }
    }
    const CdtNode& a = Node(tri.v[0]);
    const CdtNode& b = Node(tri.v[1]);
    const CdtNode& c = Node(tri.v[2]);
    const double det = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    // Each weight is the area facing a corner divided by the whole. With corners (0,0), (4,0),
    // (0,4) and heights 0, 4, 8, the point (1,1) gets 8/16, 4/16 and the remaining 0.25, so the
    // height is 0 + 1 + 2 = 3.
    const double wa = ((b.x - x) * (c.y - y) - (c.x - x) * (b.y - y)) / det;
    const double wb = ((c.x - x) * (a.y - y) - (a.x - x) * (c.y - y)) / det;
    const double wc = 1.0 - wa - wb;
    *z = wa * a.z + wb * b.z + wc * c.z;
    return true;
}

// Scans the nodes without using the triangles, so the cost grows with their number. Returns kNone
// if no node is visible.
int32_t Cdt::NearestRealNode(double x, double y) const noexcept {
    int32_t best = kNone;
    double bestDistance = 0.0;
    for (int32_t i = 0; i < NodeCount(); ++i) {
        const CdtNode& node = Node(i);
        if (node.hidden) {
            continue;
        }
        const double dx = node.x - x;
        const double dy = node.y - y;
        const double distance = dx * dx + dy * dy;
        // With <=, the higher index wins between equally distant nodes.
        if (best == kNone || distance <= bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace host
