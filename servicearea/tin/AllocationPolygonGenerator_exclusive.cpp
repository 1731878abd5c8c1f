// Gap closing on an exclusive facility surface: where the triangulation joins a wall of another facility to a
// reached node by a short ordinary edge, the gap between the reached network and the wall is closed by a
// line, or, where that line would cross a line of the region, by two points in front of the nearest wall, so
// that the facility's polygon runs up to the wall instead of stopping short of it.

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"

#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"
#include "servicearea/tin/TinGeometry.h"

namespace meridane {

namespace {

// The comparison is strict, and a NaN height is never near any level, so a node without data is
// not taken for a wall.
bool Near(double z, double level, double tolerance) noexcept {
    return std::fabs(z - level) < tolerance;
}

}  // namespace

// Walks over the triangles from a corner of the extent and looks for gaps. The walk only collects
// lines and points; they go into the TIN at the end, because the visited marks are kept by
// triangle number and have to match the triangulation being walked.
HRESULT AllocationPolygonGenerator::PrepareExclusivePolygons() {
    if (const HRESULT hr = ResetTriangleSets(true); FAILED(hr)) {
        return hr;
    }
    // Takes its size from visitedTriangles_, so it must follow the reset above. It is cleared once
    // for the whole walk, which means that a region searched for one gap is not searched again for
    // another.
    regionTriangles_.assign(visitedTriangles_.size(), 0);
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    if (!extent_ || FAILED(extent_->QueryCoords(&x0, &y0, &x1, &y1))) {
        return S_OK;
    }
    LONG start = -1;
    if (const HRESULT hr = FindStartTriangle(x0, y0, 10.0 * tolerance_, 1000, &start); FAILED(hr)) {
        return hr;
    }
    // Over the host TIN the corner can lie outside the fence, where no triangle has data: then the walk
    // starts at the node nearest to it, as trimming's does.
    ComPtr<ITinNode> nearest;
    double nx = 0.0;
    double ny = 0.0;
    double nz = 0.0;
    if (start < 0 && SUCCEEDED(tinSurface_->NearestNode(x0, y0, nearest.GetAddressOf())) && nearest &&
        SUCCEEDED(nearest->QueryCoords(&nx, &ny, &nz))) {
        if (const HRESULT hr = FindStartTriangle(nx, ny, 0.0, 1, &start); FAILED(hr)) {
            return hr;
        }
    }
    if (start >= 0) {
        if (const HRESULT hr = PushTriangle(start); FAILED(hr)) {
            return hr;
        }
        // An explicit queue takes the place of recursion. A triangle may be queued several times,
        // and VisitExclusiveTriangle ignores it after the first visit.
        while (!triangleQueue_.empty()) {
            const LONG t = static_cast<LONG>(triangleQueue_.top()->value);
            triangleQueue_.pop();
            if (const HRESULT hr = VisitExclusiveTriangle(t); FAILED(hr)) {
                return hr;
            }
        }
    }
    return AddPendingToTin(false);
}

// Handles the three edges of one triangle: a gap edge is passed to CloseGapAtWall, other edges may
// lead the walk on to the neighbour. Negative and out-of-range numbers are accepted and ignored,
// so the edge of the TIN needs no test by the caller.
HRESULT AllocationPolygonGenerator::VisitExclusiveTriangle(LONG index) {
    if (index < 0 || static_cast<size_t>(index) >= visitedTriangles_.size() ||
        visitedTriangles_[index] != 0) {
        return S_OK;
    }
    visitedTriangles_[index] = 1;
    ComPtr<ITinTriangle> triangle;
    if (FAILED(tin_->GetTriangle(index, triangle.GetAddressOf())) || !triangle) {
        return S_OK;
    }
    const double m = maxCost_;
    const double wall = 1.1 * m;
    for (LONG e = 0; e < 3; ++e) {
        TinEdgeView edge{};
        if (FAILED(ReadTinEdge(triangle.Get(), e, &edge))) {
            continue;
        }
        // Walls of other facilities stand at 1.1 times maxCost_. With maxCost_ 100, an edge from
        // 110 down to 60 joins a wall to a reached node, while one from 110 to 105 does not.
        const bool wallToReached =
            (Near(edge.za, wall, 0.0001) && edge.zb <= m) || (Near(edge.zb, wall, 0.0001) && edge.za <= m);
        if (edge.type == 0 && edge.length < 8.0 * tolerance_ && wallToReached &&
            std::fabs(std::min(edge.za, edge.zb) - m) > 0.0001) {
            if (const HRESULT hr = CloseGapAtWall(index, edge); FAILED(hr)) {
                return hr;
            }
            // A gap edge is never crossed. Without this, one between 4 and 8 tolerances long would
            // pass the next test as well and let the walk through the gap it has just handled.
            continue;
        }
        // The walk goes on only over edges with at least one end that has no data or lies at or
        // above the limit. With a limit of 100 an edge from 40 to 60 stops it, so it stays outside
        // the reached area.
        if (edge.length > 4.0 * tolerance_ &&
            (std::isnan(edge.za) || std::isnan(edge.zb) || edge.za >= m || edge.zb >= m)) {
            if (const HRESULT hr = PushTriangle(edge.across); FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

// Floods the region around the gap from the owner triangle, stopping at lines, and looks for a
// second short edge between wall and reached node. The lines that bound the region are collected
// on the way for the caller's crossing test.
bool AllocationPolygonGenerator::FindGapPartner(LONG owner,
                                                const TinEdgeView& gap,
                                                TinEdgeView* partner,
                                                std::vector<TinEdgeView>* lines) {
    lines->clear();
    // An owner already covered by an earlier search gives no partner, so each region is used for
    // one gap at most.
    if (owner < 0 || static_cast<size_t>(owner) >= regionTriangles_.size() || regionTriangles_[owner] != 0) {
        return false;
    }
    const double m = maxCost_;
    bool found = false;
    bool crossingFailed = false;
    std::vector<LONG> work{owner};
    while (!work.empty()) {
        const LONG index = work.back();
        work.pop_back();
        if (index < 0 || static_cast<size_t>(index) >= regionTriangles_.size() ||
            regionTriangles_[index] != 0) {
            continue;
        }
        regionTriangles_[index] = 1;
        ComPtr<ITinTriangle> triangle;
        if (FAILED(tin_->GetTriangle(index, triangle.GetAddressOf())) || !triangle) {
            continue;
        }
        for (LONG e = 0; e < 3; ++e) {
            TinEdgeView edge{};
            // The gap itself is skipped, so it cannot become its own partner and the flood does
            // not leave through it.
            if (FAILED(ReadTinEdge(triangle.Get(), e, &edge)) || edge.index == gap.index) {
                continue;
            }
            if (edge.length < 10.0 * tolerance_ && edge.type == 0) {
                const bool wallToReached = (Near(edge.za, 1.1 * m, 0.001) && edge.zb < m) ||
                                           (Near(edge.zb, 1.1 * m, 0.001) && edge.za < m);
                // If several edges qualify, the last one found is the partner. None is accepted
                // once the region has turned out to be open.
                if (!crossingFailed && wallToReached) {
                    *partner = edge;
                    found = true;
                }
                continue;
            }
            // A line with an end at 1.2 times the maximum cost rules the whole region out at once.
            // The triangles marked so far stay marked and are not searched again.
            if (edge.type != 0 && (Near(edge.za, 1.2 * m, 0.001) || Near(edge.zb, 1.2 * m, 0.001))) {
                return false;
            }
            if (edge.type == 1 || edge.type == 2) {
                lines->push_back(edge);
                continue;
            }
            // Reaching the outside of the TIN means the region is not closed. A partner found
            // before is dropped and the flag keeps later edges from being taken, though the flood
            // still runs on and marks the rest.
            if (edge.across < 0) {
                found = false;
                crossingFailed = true;
            } else if (regionTriangles_[edge.across] == 0) {
                work.push_back(edge.across);
            }
        }
    }
    return found;
}

// Joins the reached ends of the two gap edges by a line when nothing stands between them, and
// otherwise leaves the work to FillGapBeforeWalls. No partner, or ends too close together, means
// there is nothing to do.
HRESULT AllocationPolygonGenerator::CloseGapAtWall(LONG owner, const TinEdgeView& gap) {
    TinEdgeView partner{};
    std::vector<TinEdgeView> lines;
    if (!FindGapPartner(owner, gap, &partner, &lines)) {
        return S_OK;
    }
    // The lower end of each edge; the second when both are equal.
    const auto lowerEnd = [](const TinEdgeView& e) {
        return e.za < e.zb ? PendingPoint{e.ax, e.ay, e.za} : PendingPoint{e.bx, e.by, e.zb};
    };
    const PendingPoint a = lowerEnd(gap);
    const PendingPoint b = lowerEnd(partner);
    const double d = std::hypot(b.x - a.x, b.y - a.y);
    // The tested segment is shortened by one tolerance at each end, so anything up to two
    // tolerances would vanish or turn round. The negated form also stops a NaN distance.
    if (!(d > 2.0 * tolerance_)) {
        return S_OK;
    }
    const double ux = (b.x - a.x) / d;
    const double uy = (b.y - a.y) / d;
    // Shortened so that lines which merely start at one of the two nodes do not count as
    // crossings. Ends 10 tolerances apart leave a segment of 8.
    const double kept[4] = {a.x + tolerance_ * ux, a.y + tolerance_ * uy, b.x - tolerance_ * ux,
                            b.y - tolerance_ * uy};
    const double join = 4.0 * tolerance_;
    bool conflict = false;
    for (const TinEdgeView& line : lines) {
        const double segment[4] = {line.ax, line.ay, line.bx, line.by};
        // A line that already links the two nodes, in either direction and within 4 tolerances,
        // counts as a conflict too, since the new line would only double it.
        const bool joins = (std::hypot(line.ax - a.x, line.ay - a.y) < join &&
                            std::hypot(line.bx - b.x, line.by - b.y) < join) ||
                           (std::hypot(line.bx - a.x, line.by - a.y) < join &&
                            std::hypot(line.ax - b.x, line.ay - b.y) < join);
        if (joins || tingeom::SegmentsMeet(kept, segment)) {
            conflict = true;
            break;
        }
    }
    if (!conflict) {
        // Two points of x, y and z each. Once appended the array belongs to pendingLines_; if the
        // append fails it is freed here, and deleting a null pointer does no harm.
        double* xyz = new (std::nothrow) double[6]{a.x, a.y, a.z, b.x, b.y, b.z};
        if (!xyz || !pendingLines_.append(PendingLine{2, xyz})) {
            delete[] xyz;
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
        return S_OK;
    }
    return FillGapBeforeWalls(a, b, d, lines);
}

// For each suitable wall near the middle of the gap, adds two points between the wall and the
// nearest reached node. The distance d between the gap's ends sets how far to look.
HRESULT AllocationPolygonGenerator::FillGapBeforeWalls(const PendingPoint& a,
                                                       const PendingPoint& b,
                                                       double d,
                                                       const std::vector<TinEdgeView>& lines) {
    const double m = maxCost_;
    const double mx = (a.x + b.x) / 2.0;
    const double my = (a.y + b.y) / 2.0;
    const double zm = std::max(a.z, b.z);
    ComPtr<IEnvelope> square;
    if (const HRESULT hr = CreateRunningInstance(CLSID_Envelope, &square); FAILED(hr)) {
        return hr;
    }
    for (const TinEdgeView& w : lines) {
        // Only lines with both ends at or above the limit count as walls, and only those within
        // 0.6 of the gap's length from its middle.
        if (!(w.za >= m && w.zb >= m) || tingeom::SegmentDistance(mx, my, w.ax, w.ay, w.bx, w.by) > 0.6 * d) {
            continue;
        }
        const double length = std::hypot(w.bx - w.ax, w.by - w.ay);
        // A line without length has no direction, and the normal below would divide by zero.
        if (!(length > 0.0)) {
            continue;
        }
        // W's normal at its middle, to the left of its direction.
        const double sx = (w.ax + w.bx) / 2.0;
        const double sy = (w.ay + w.by) / 2.0;
        const double reach = 10.0 * featureTolerance_;
        // For a wall from (0, 0) to (10, 0) the middle is (5, 0) and the end of the probe lies at
        // x 5 and y equal to reach, to the left of the wall.
        const double ex = sx - reach * (w.by - w.ay) / length;
        const double ey = sy + reach * (w.bx - w.ax) / length;
        const double probe[4] = {mx, my, ex, ey};
        // Half the longer side of the probe's box, which makes the square around its middle hold
        // both ends. A probe from (0, 0) to (4, 2) gives the centre (2, 1), a half side of 2 and a
        // square from (0, -1) to (4, 3).
        const double side = std::max(std::fabs(ex - mx), std::fabs(ey - my)) / 2.0;
        const double cx = (mx + ex) / 2.0;
        const double cy = (my + ey) / 2.0;
        square->PutCoords(cx - side, cy - side, cx + side, cy + side);
        ComPtr<IObjectArray> edges;
        if (FAILED(tin_->SelectEdgesInEnvelope(square.Get(), edges.GetAddressOf())) || !edges) {
            continue;
        }
        LONG count = 0;
        edges->get_Count(&count);
        bool blocked = false;
        bool haveCandidate = false;
        PendingPoint best{};
        double bestDistance = 0.0;
        for (LONG i = 0; i < count && !blocked; ++i) {
            ComPtr<IUnknown> element;
            ComPtr<ITinEdge> edge;
            if (FAILED(edges->get_Element(i, element.GetAddressOf())) || !element ||
                FAILED(element->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf())))) {
                continue;
            }
            TinEdgeView view{};
            if (FAILED(ReadEdge(edge.Get(), &view)) || view.type == 0 ||
                tingeom::SegmentDistance(mx, my, view.ax, view.ay, view.bx, view.by) > 0.45 * d) {
                continue;
            }
            const double segment[4] = {view.ax, view.ay, view.bx, view.by};
            if (view.za >= m) {
                // Something at wall height between the middle of the gap and the wall means that
                // the wall is not in direct view. One such edge ends the search, and this wall
                // gets no points.
                blocked = tingeom::SegmentsMeet(probe, segment);
                continue;
            }
            for (const PendingPoint& n :
                 {PendingPoint{view.ax, view.ay, view.za}, PendingPoint{view.bx, view.by, view.zb}}) {
                const double distance = tingeom::SegmentDistance(n.x, n.y, w.ax, w.ay, w.bx, w.by);
                // Keeps the node nearest to the wall over all the edges selected. The flag is
                // needed because bestDistance has no meaning until a first node is found.
                if (!haveCandidate || distance < bestDistance) {
                    best = n;
                    bestDistance = distance;
                    haveCandidate = true;
                }
            }
        }
        if (blocked || !haveCandidate) {
            continue;
        }
        // Both points lie on the way from the wall's middle to the chosen node. With the middle at
        // (0, 0) and the node at (10, 0), the first is at (5, 0) with the higher of the two
        // reached costs and the second at (1, 0) with the wall height, so the surface rises just
        // before the wall.
        if (!pendingPoints_.append(PendingPoint{sx + 0.5 * (best.x - sx), sy + 0.5 * (best.y - sy), zm}) ||
            !pendingPoints_.append(
                PendingPoint{sx + 0.1 * (best.x - sx), sy + 0.1 * (best.y - sy), 1.1 * m})) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
    }
    return S_OK;
}

}  // namespace meridane
