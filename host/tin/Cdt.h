#pragma once

// Cdt: an incremental constrained Delaunay triangulation of nodes with a z value, inside a rectangle whose
// four corners are hidden nodes without z. Points go in one at a time (split of the containing triangle or
// edge, then Lawson flips); a constraint segment is forced in by flipping the edges it crosses away and
// stays an edge: a vertex on it splits it, a crossing with another constraint adds a node with
// interpolated z. Points closer than the resolution merge, the lower z kept.
//
// Triangles are dense from 0 and never removed (every change reuses or appends slots), each stored with
// its nodes counter-clockwise. Edge e is the half-edge 3t + k of triangle t, from node k to node k + 1;
// its twin is the same edge seen from the triangle across. Orientation and in-circle tests are exact (a
// floating-point filter, then integer arithmetic), so the structure stays consistent on degenerate input.
// A Cdt is a value: copies are independent. One thread at a time.

#include <cstdint>

#include "host/core/storage.h"

namespace host {

namespace cdt {

// Sign of the turn a -> b -> c: +1 counter-clockwise, -1 clockwise, 0 collinear. Exact: when the
// floating-point filter cannot decide, integer arithmetic does, which may throw std::bad_alloc.
int Orient(double ax, double ay, double bx, double by, double cx, double cy);

// +1 when d lies strictly inside the circle through the counter-clockwise a, b, c, -1 outside, 0 on it;
// exact in the same way.
int InCircle(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy);

}  // namespace cdt

struct CdtNode {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;  // NaN for hidden nodes
    bool hidden = false;
};

class Cdt {
public:
    static constexpr int32_t kNone = -1;
    // Nodes 0 to 3 are the corners (xmin, ymin), (xmax, ymin), (xmax, ymax), (xmin, ymax).
    static constexpr int32_t kCornerCount = 4;

    // Resets to the rectangle's two triangles. Requires xmin < xmax, ymin < ymax; resolution >= 0.
    void Init(double xmin, double ymin, double xmax, double ymax, double resolution);

    bool Covers(double x, double y) const noexcept;

    double XMin() const noexcept { return xmin_; }

    double YMin() const noexcept { return ymin_; }

    double XMax() const noexcept { return xmax_; }

    double YMax() const noexcept { return ymax_; }

    double Resolution() const noexcept { return resolution_; }

    // The node at (x, y) (new, or the node it merged with); kNone when the point is not covered.
    int32_t InsertPoint(double x, double y, double z);

    // Makes the segment between two nodes a chain of edges of the given type (1 or 2); an edge of two
    // constraints keeps the larger type. False when the segment could not be forced in (never expected).
    bool InsertConstraint(int32_t a, int32_t b, uint8_t type);

    // Re-establishes the Delaunay property over every edge that is no constraint.
    void RestoreDelaunay();

    // Forces the convex hull of the real nodes in as fixed plain edges (their types unchanged), so that the
    // non-empty triangles cover the hull exactly. ClearHull makes those edges flippable again.
    void FixHull();
    void ClearHull() noexcept;

    // The convex hull of the real nodes, counter-clockwise, collinear nodes left out.
    Vector<int32_t> HullOfRealNodes() const;

    int32_t NodeCount() const noexcept { return static_cast<int32_t>(nodes_.size()); }

    int32_t TriangleCount() const noexcept { return static_cast<int32_t>(triangles_.size()); }

    int32_t EdgeCount() const noexcept { return 3 * TriangleCount(); }

    int32_t RealNodeCount() const noexcept { return realNodes_; }

    const CdtNode& Node(int32_t index) const noexcept { return nodes_[size_t(index)]; }

    // Node k (0, 1 or 2) of a triangle, counter-clockwise.
    int32_t TriangleNode(int32_t triangle, int k) const noexcept { return Tri(triangle).v[k]; }

    // True when the triangle touches a hidden node.
    bool IsEmptyTriangle(int32_t triangle) const noexcept;

    int32_t EdgeFrom(int32_t edge) const noexcept { return Tri(edge / 3).v[edge % 3]; }

    int32_t EdgeTo(int32_t edge) const noexcept { return Tri(edge / 3).v[(edge % 3 + 1) % 3]; }

    // 0 plain, 1 or 2 constraint.
    uint8_t EdgeType(int32_t edge) const noexcept { return Tri(edge / 3).attr[edge % 3] & kTypeMask; }

    int32_t TriangleAcross(int32_t edge) const noexcept { return Tri(edge / 3).n[edge % 3]; }

    // kNone on the rectangle's border.
    int32_t Twin(int32_t edge) const noexcept;

    // A triangle holding (x, y) (on its boundary or inside); kNone when the point is not covered.
    int32_t Locate(double x, double y) const;

    // As Locate, but a point on the data area's boundary (a hull node, or a hull edge) gets a non-empty
    // triangle holding it rather than the empty one beside it.
    int32_t LocateInData(double x, double y) const;

    // Linear interpolation in the containing triangle; NaN in an empty triangle or outside.
    double Height(double x, double y) const;

    // The height, when (x, y) lies in a non-empty triangle (a node's own z at a node); false otherwise.
    bool HeightInData(double x, double y, double* z) const;

    // The real node nearest to (x, y), the last of equal distances in index order; kNone without one.
    int32_t NearestRealNode(double x, double y) const noexcept;

private:
    static constexpr uint8_t kTypeMask = 0x03;
    static constexpr uint8_t kHullBit = 0x04;

    struct Triangle {
        int32_t v[3];
        int32_t n[3];     // triangle across edge k (from v[k] to v[k + 1]), kNone on the border
        uint8_t attr[3];  // type bits and the hull bit of edge k
    };

    struct Pair {
        int32_t a;
        int32_t b;
    };

    const Triangle& Tri(int32_t t) const noexcept { return triangles_[size_t(t)]; }

    Triangle& Tri(int32_t t) noexcept { return triangles_[size_t(t)]; }

    int Orient3(int32_t a, int32_t b, int32_t c) const;
    int OrientAt(int32_t a, int32_t b, double x, double y) const;

    static int IndexIn(const Triangle& t, int32_t node) noexcept;

    // The triangles around a node, in rotation order.
    void TrianglesAround(int32_t node, Vector<int32_t>* around) const;

    // The triangle t and index k of the half-edge a -> b.
    bool FindEdge(int32_t a, int32_t b, int32_t* t, int* k) const;

    void Relink(int32_t neighbour, int32_t from, int32_t to) noexcept;
    void Touch(int32_t t) noexcept;
    int32_t Append(const Triangle& t);

    // The triangles made, all holding p, go to check.
    void SplitTriangle(int32_t t, int32_t p, Vector<int32_t>* check);
    void SplitEdge(int32_t t, int k, int32_t p, Vector<int32_t>* check);
    void Flip(int32_t t, int k) noexcept;
    bool Flippable(int32_t t, int k) const noexcept;
    bool NotLocallyDelaunay(int32_t t, int k) const;
    // Flips until the edges in the stack are locally Delaunay (or constraints), following the flips.
    void Legalize(Vector<Pair>* stack);
    // The same for the edges opposite node p in the triangles of the stack.
    void LegalizeAround(int32_t p, Vector<int32_t>* stack);

    // The node within the resolution of (x, y) near triangle t, else kNone.
    int32_t NearbyNode(int32_t t, double x, double y) const;

    void MarkEdge(int32_t a, int32_t b, uint8_t attributes);
    bool ForceSegment(int32_t a, int32_t b, uint8_t attributes);

    double xmin_ = 0.0;
    double ymin_ = 0.0;
    double xmax_ = 0.0;
    double ymax_ = 0.0;
    double resolution_ = 0.0;
    int32_t realNodes_ = 0;
    Vector<CdtNode> nodes_;
    Vector<int32_t> nodeTriangle_;  // one triangle of each node
    Vector<Triangle> triangles_;
    mutable int32_t hint_ = 0;  // where the next point location starts; a cache only
};

}  // namespace host
