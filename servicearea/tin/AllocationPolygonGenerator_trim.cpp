// Trimming of a facility's cost surface: next to every reached line that borders unreached area, points and
// short lines a little above the largest cost at 1.05 x the trim distance, so that the contour at the
// largest cost stays within about the trim distance of the reached network.

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "host/interfaces/host_guids.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"
#include "servicearea/tin/TinGeometry.h"

namespace meridane {

namespace {

// An end z at most this far above the largest cost still counts as reached.
constexpr double kReachedSlack = 2.2737367544323206e-13;

using tingeom::Orientation;
using tingeom::SegmentDistance;
using tingeom::SegmentsMeet;

}  // namespace

HRESULT AllocationPolygonGenerator::ReadTinEdge(ITinTriangle* triangle, LONG which, TinEdgeView* view) {
    ComPtr<ITinEdge> edge;
    if (const HRESULT hr = triangle->GetEdge(which, edge.GetAddressOf()); FAILED(hr) || !edge) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    return ReadEdge(edge.Get(), view);
}

// Fills the view with what the trimming needs of an edge. Without both end nodes the edge is
// unusable and the call fails; a missing neighbour or twin is normal and is recorded as -1.
HRESULT AllocationPolygonGenerator::ReadEdge(ITinEdge* edge, TinEdgeView* view) {
    ComPtr<ITinNode> from;
    ComPtr<ITinNode> to;
    ComPtr<ITinTriangle> across;
    ComPtr<ITinEdge> twin;
    edge->get_Index(&view->index);
    edge->get_Length(&view->length);
    edge->get_Type(&view->type);
    if (FAILED(edge->get_FromNode(from.GetAddressOf())) || FAILED(edge->get_ToNode(to.GetAddressOf())) ||
        !from || !to) {
        return E_FAIL;
    }
    from->QueryCoords(&view->ax, &view->ay, &view->za);
    to->QueryCoords(&view->bx, &view->by, &view->zb);
    view->across = -1;
    if (SUCCEEDED(edge->get_TriangleAcross(across.GetAddressOf())) && across) {
        across->get_Index(&view->across);
    }
    // The same stretch of line has another index when seen from the neighbouring triangle.
    // IsTrimPointFree compares against both, so that an edge is not taken for an obstacle to its
    // own trim points.
    view->twin = -1;
    if (SUCCEEDED(edge->get_Twin(twin.GetAddressOf())) && twin) {
        twin->get_Index(&view->twin);
    }
    return S_OK;
}

// Probes along a level line from the given point and reports the first triangle that is not empty.
// Finding none is no error: the result is S_OK with the index at -1, so callers must test the
// index. A step of 0 with one probe tests a single place.
HRESULT AllocationPolygonGenerator::FindStartTriangle(
    double x0, double y0, double step, LONG probes, LONG* start) {
    *start = -1;
    ComPtr<IPoint> point;
    if (const HRESULT hr = CreateRunningInstance(CLSID_Point, &point); FAILED(hr)) {
        return hr;
    }
    for (LONG k = 0; k < probes; ++k) {
        point->PutCoords(x0 + static_cast<double>(k) * step, y0);
        ComPtr<ITinTriangle> triangle;
        if (FAILED(tinSurface_->FindTriangle(point.Get(), triangle.GetAddressOf())) || !triangle) {
            continue;
        }
        VARIANT_BOOL empty = VARIANT_TRUE;
        triangle->get_IsEmpty(&empty);
        if (empty == VARIANT_FALSE) {
            return triangle->get_Index(start);
        }
    }
    return S_OK;
}

// Prepares one walk over the triangles. The reached marks are cleared for the first walk alone,
// because the second one reads them through IsTrimPointFree. The triangle indices serve directly
// as subscripts, so the TIN must not change between the two walks.
HRESULT AllocationPolygonGenerator::ResetTriangleSets(bool reached) {
    LONG count = 0;
    if (const HRESULT hr = tin_->get_TriangleCount(&count); FAILED(hr)) {
        return hr;
    }
    visitedTriangles_.assign(static_cast<size_t>(count) + 3, 0);
    if (reached) {
        reachedTriangles_.assign(static_cast<size_t>(count) + 3, 0);
    }
    triangleSequence_ = 0;
    return triangleQueue_.reset(100);
}

HRESULT AllocationPolygonGenerator::PushTriangle(LONG triangle) {
    // An edge without a triangle across it hands in -1, which is passed over here so that callers
    // need not test for it.
    if (triangle < 0) {
        return S_OK;
    }
    // The priority is a running number, so the queue orders triangles by when they were pushed.
    // The same triangle can be queued more than once; VisitTrimTriangle drops the repeats.
    return triangleQueue_.push(static_cast<double>(++triangleSequence_), static_cast<uint64_t>(triangle));
}

// Walks the unreached area twice from the same triangle at its rim. The first walk marks the
// triangles it gets to; the second lays trim points beside the reached lines that stopped it,
// checking each against the finished marks. The points are collected and added at the end, since
// adding them during a walk would change the triangulation under it.
HRESULT AllocationPolygonGenerator::TrimPolygonSurface(int32_t facilityId) {
    if (!spatialReference_ || IsUnknownCoordinateSystemReference() || trimDistance_ == 0.0 ||
        trimDistanceMeters_ == 0.0) {
        return S_OK;
    }
    if (!extent_) {
        return E_FAIL;
    }
    if (stepProgressor_) {
        HxCore::String text;
        if (facilityId == -1) {
            text.FormatMessage(LoadMessageText(kMsgTrimmingClass), outputClassName_.View());
        } else {
            HxCore::String facility;
            GetFacilityName(static_cast<uint32_t>(facilityId), &facility);
            text.FormatMessage(LoadMessageText(kMsgTrimmingClassFor), outputClassName_.View(),
                               facility.View());
        }
        (void)stepProgressor_->put_Message(HxCore::BString(text.View()));
    }
    // Kept as it stands: the metres are raised by a tolerance in map units.
    trimDistanceMeters_ = std::max(trimDistanceMeters_, 4.0 * tolerance_);
    const double d = trimDistance_;
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;
    if (const HRESULT hr = extent_->QueryCoords(&x0, &y0, &x1, &y1); FAILED(hr)) {
        return hr;
    }
    // One probe for each trim distance along the lower side: a width of 1000 and a distance of 50
    // give 20. A width of 0 gives no probe and leaves the search to the nearest node below; the
    // cap bounds both the conversion to LONG and the time spent.
    const double probes = std::ceil((x1 - x0) / d);
    LONG start = -1;
    if (const HRESULT hr =
            FindStartTriangle(x0, y0, d, static_cast<LONG>(std::clamp(probes, 0.0, 1e6)), &start);
        FAILED(hr)) {
        return hr;
    }
    // No probe met a usable triangle, so the node nearest the lower left corner is tried as a
    // single place. If that fails too, the walks are left out and the surface is kept without
    // trimming.
    if (start < 0) {
        ComPtr<ITinNode> nearest;
        double nx = 0.0;
        double ny = 0.0;
        double nz = 0.0;
        if (SUCCEEDED(tinSurface_->NearestNode(x0, y0, nearest.GetAddressOf())) && nearest &&
            SUCCEEDED(nearest->QueryCoords(&nx, &ny, &nz))) {
            if (const HRESULT hr = FindStartTriangle(nx, ny, 0.0, 1, &start); FAILED(hr)) {
                return hr;
            }
        }
    }
    if (start >= 0) {
        for (const bool first : {true, false}) {
            if (const HRESULT hr = ResetTriangleSets(first); FAILED(hr)) {
                return hr;
            }
            if (const HRESULT hr = PushTriangle(start); FAILED(hr)) {
                return hr;
            }
            while (!triangleQueue_.empty()) {
                const LONG t = static_cast<LONG>(triangleQueue_.top()->value);
                triangleQueue_.pop();
                if (const HRESULT hr = VisitTrimTriangle(t, first); FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    const HRESULT added = AddPendingToTin(true);
    if (stepProgressor_) {
        stepProgressor_->Step();
    }
    return added;
}

// Needs a reference that is not null; TrimPolygonSurface tests for that first in the same
// condition.
bool AllocationPolygonGenerator::IsUnknownCoordinateSystemReference() const noexcept {
    ComPtr<IProjectedCoordinateSystem> projected;
    ComPtr<IGeographicCoordinateSystem> geographic;
    spatialReference_->QueryInterface(IID_PPV_ARGS(projected.GetAddressOf()));
    spatialReference_->QueryInterface(IID_PPV_ARGS(geographic.GetAddressOf()));
    return !projected && !geographic;
}

// Puts the collected lines and points into the TIN, which must be open for editing, and empties
// both lists whatever the outcome. trimTags tells trimming from gap closing and decides the order
// of the additions as well as the tags of the points.
HRESULT AllocationPolygonGenerator::AddPendingToTin(bool trimTags) {
    // A refused line or point is passed over; running out of memory ends the surface, which would otherwise
    // be left without part of its trimming or gap closing while the generation succeeds.
    HRESULT result = S_OK;
    ComPtr<IPolyline> line;
    ComPtr<IPoint> point;
    if (FAILED(CreateZAwareLine(&line)) || FAILED(CreateRunningInstance(CLSID_Point, &point))) {
        result = E_OUTOFMEMORY;
    }
    const auto addLines = [&] {
        for (int32_t i = 0; SUCCEEDED(result) && i < pendingLines_.count(); ++i) {
            const PendingLine& pending = pendingLines_[i];
            if (AddLineZ(line.Get(), pending.xyz, pending.count, host::TinAddition::kSoftLine, -1) ==
                E_OUTOFMEMORY) {
                result = E_OUTOFMEMORY;
            }
        }
    };
    const auto addPoints = [&] {
        for (int32_t i = 0; SUCCEEDED(result) && i < pendingPoints_.count(); ++i) {
            const PendingPoint& p = pendingPoints_[i];
            // Trim points are told apart by their place in the list: the first gets 0, the fourth
            // -3. Points that close gaps share -1.
            const LONG tag = trimTags ? -i : -1;
            if (AddPointZ(point.Get(), p.x, p.y, p.z, host::TinAddition::kMassPoint, tag) == E_OUTOFMEMORY) {
                result = E_OUTOFMEMORY;
            }
        }
    };
    // Trimming adds its lines first, the gap closing its points.
    if (trimTags) {
        addLines();
        addPoints();
    } else {
        addPoints();
        addLines();
    }
    ClearPending();
    return result;
}

// A pending line owns its coordinate array through a plain pointer, allocated in
// AddTrimPointsAlongEdge. The arrays must be freed before the list is emptied, or their addresses
// are lost.
void AllocationPolygonGenerator::ClearPending() noexcept {
    for (PendingLine& pending : pendingLines_) {
        delete[] pending.xyz;
    }
    pendingLines_.remove(pendingLines_.count(), 0);
    pendingPoints_.remove(pendingPoints_.count(), 0);
}

// One step of the walk. Each edge either is a reached line, which stops the walk and gets trim
// points in the second pass, or is open and leads to the triangle across, or is neither and just
// stops the walk. Triangles that cannot be read are passed over.
HRESULT AllocationPolygonGenerator::VisitTrimTriangle(LONG index, bool first) {
    if (index < 0 || static_cast<size_t>(index) >= visitedTriangles_.size() ||
        visitedTriangles_[index] != 0) {
        return S_OK;
    }
    visitedTriangles_[index] = 1;
    if (first) {
        reachedTriangles_[index] = 1;
    }
    ComPtr<ITinTriangle> triangle;
    if (FAILED(tin_->GetTriangle(index, triangle.GetAddressOf())) || !triangle) {
        return S_OK;
    }
    const double m = maxCost_;
    for (LONG e = 0; e < 3; ++e) {
        TinEdgeView edge{};
        if (FAILED(ReadTinEdge(triangle.Get(), e, &edge))) {
            continue;
        }
        const bool line = edge.type == 1 || edge.type == 2;
        // With a largest cost of 10, a line from 4 to 10 is reached and borders the unreached
        // area. One from 4 to 12 is not, and as its lower end is below 10 the walk does not cross
        // it either. The comparisons are negated so that a NaN height counts as reached.
        if (line && !(edge.za - m >= kReachedSlack) && !(edge.zb - m >= kReachedSlack)) {
            if (!first) {
                if (const HRESULT hr = AddTrimPointsAlongEdge(triangle.Get(), edge); FAILED(hr)) {
                    return hr;
                }
            }
            continue;
        }
        const bool wall =
            line && std::fabs(edge.za - 1.1 * m) < 0.001 && std::fabs(edge.zb - 1.1 * m) < 0.001;
        const bool open =
            edge.type == 0 || std::isnan(edge.za) || std::isnan(edge.zb) || (edge.za >= m && edge.zb >= m);
        // Edges shorter than ten tolerances are not crossed, so the walk does not slip through
        // narrow gaps between lines: at a tolerance of 0.05 the gap must be at least 0.5 wide.
        // With exclusive polygons the other facilities' walls stop it too, although they lie above
        // the largest cost.
        if (edge.length >= 10.0 * tolerance_ && open && !(exclusivePolygons_ != VARIANT_FALSE && wall)) {
            if (const HRESULT hr = PushTriangle(edge.across); FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

double AllocationPolygonGenerator::RaisedCost(double z) const noexcept {
    const double m = maxCost_;
    const double d = trimDistance_;
    // This comes to z + 1.05 * (m - z). As the point stands 1.05 trim distances away, a height
    // rising evenly from the line passes m at just one trim distance. With m = 10 and z = 4 the
    // result is 10.3.
    double raised = ((m - z) / d) * d * 1.05 + z;
    // Near the largest cost the rise would be too small to tell from it. With m = 10, z = 10 gives
    // 10 and is lifted to 10.1.
    if (std::fabs(raised - m) < 0.01) {
        raised *= 1.01;
    }
    return raised;
}

// Tries up to six places around the edge, in order along it: beyond its start, beside it near the
// start, one trim distance in, at the middle, near the end, and beyond its end. Neighbouring
// places that are free are joined to a line, single ones become points; both are left pending for
// AddPendingToTin.
HRESULT AllocationPolygonGenerator::AddTrimPointsAlongEdge(ITinTriangle* triangle, const TinEdgeView& edge) {
    const double d = trimDistance_;
    const double length = std::hypot(edge.bx - edge.ax, edge.by - edge.ay);
    // The direction is undefined for an edge without length; the negated test also turns away a
    // NaN.
    if (!(length > 0.0)) {
        return S_OK;
    }
    const double ux = (edge.bx - edge.ax) / length;
    const double uy = (edge.by - edge.ay) / length;
    // The normals point into the visited triangle: the side of its third node.
    double side = 1.0;
    for (LONG n = 0; n < 3; ++n) {
        ComPtr<ITinNode> node;
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        if (SUCCEEDED(triangle->GetNode(n, node.GetAddressOf())) && node &&
            SUCCEEDED(node->QueryCoords(&x, &y, &z))) {
            // The edge's own two nodes lie on its line and give 0, so the first other value comes
            // from the third node, whatever order the nodes are in.
            const double o = Orientation(edge.ax, edge.ay, edge.bx, edge.by, x, y);
            if (o != 0.0) {
                side = o > 0.0 ? 1.0 : -1.0;
                break;
            }
        }
    }
    const double reach = 1.05 * d;

    // A slot that is present but not set was refused and breaks the run of points. One that is not
    // present is skipped, and its neighbours on both sides may still be joined.
    struct Slot {
        bool set = false;
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        bool present = true;
    };

    Slot slots[6];
    const auto zAt = [&](double t) {
        return edge.za + t * (edge.zb - edge.za);
    };
    // A normal point at t: accepted when free within the distance r.
    const auto tryNormal = [&](Slot& slot, double t, double r) {
        const double fx = edge.ax + t * (edge.bx - edge.ax);
        const double fy = edge.ay + t * (edge.by - edge.ay);
        // The normal is the edge's direction turned a quarter to the left, or to the right when
        // side is -1. For an edge from (0, 0) to (10, 0) with the third node above and a trim
        // distance of 2, the point for the middle is (5, 2.1).
        const double cx = fx - side * reach * uy;
        const double cy = fy + side * reach * ux;
        const double normal[4] = {fx, fy, cx, cy};
        if (IsTrimPointFree(cx, cy, r, edge.index, edge.twin, normal)) {
            slot = Slot{true, cx, cy, RaisedCost(zAt(t)), true};
        }
    };
    const auto tryOnLine = [&](Slot& slot, double fx, double fy, double sign, double z) {
        const double cx = fx + sign * reach * ux;
        const double cy = fy + sign * reach * uy;
        const double link[4] = {fx, fy, cx, cy};
        if (IsTrimPointFree(cx, cy, reach, edge.index, edge.twin, link)) {
            slot = Slot{true, cx, cy, RaisedCost(z), true};
        }
    };
    tryOnLine(slots[0], edge.ax, edge.ay, -1.0, edge.za);
    tryNormal(slots[1], 0.02, reach);
    // A place refused close to the corner gets a second chance two trim distances in, provided the
    // edge is longer than five. With a distance of 100 and a length of 600 that is at t = 0.333.
    // The far end is handled in mirror image below.
    if (!slots[1].set && length > 5.0 * d) {
        tryNormal(slots[1], 2.0 * d / length, reach);
    }
    if (length >= 3.0 * d) {
        tryNormal(slots[2], d / length, d);
    } else {
        slots[2].present = false;
    }
    tryNormal(slots[3], 0.5, d);
    tryNormal(slots[4], 0.98, d);
    if (!slots[4].set && length > 5.0 * d) {
        tryNormal(slots[4], (length - 2.0 * d) / length, reach);
    }
    tryOnLine(slots[5], edge.bx, edge.by, 1.0, edge.zb);

    // Runs of accepted slots: one point alone, two or more a line.
    std::vector<PendingPoint> run;
    // Turns the current run into a pending point or line and starts a new one. An empty run adds
    // nothing, so repeated refusals do no harm. The coordinate array passes to pendingLines_ once
    // it is appended; until then it has to be freed here.
    const auto flush = [&]() -> bool {
        if (run.size() == 1) {
            if (!pendingPoints_.append(run.front())) {
                return false;
            }
        } else if (run.size() > 1) {
            double* xyz = new (std::nothrow) double[run.size() * 3];
            if (!xyz) {
                return false;
            }
            for (size_t i = 0; i < run.size(); ++i) {
                xyz[3 * i] = run[i].x;
                xyz[3 * i + 1] = run[i].y;
                xyz[3 * i + 2] = run[i].z;
            }
            if (!pendingLines_.append(PendingLine{static_cast<LONG>(run.size()), xyz})) {
                delete[] xyz;
                return false;
            }
        }
        run.clear();
        return true;
    };
    // With slots 0, 1 and 3 set, 2 not present, 4 refused and 5 set, the result is one line of
    // three points and one single point. The last run has no refusal after it and needs the flush
    // behind the loop.
    for (const Slot& slot : slots) {
        if (!slot.present) {
            continue;
        }
        if (slot.set) {
            run.push_back(PendingPoint{slot.x, slot.y, slot.z});
        } else if (!flush()) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
    }
    if (!flush()) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    return S_OK;
}

// Tells whether a trim point may stand at (cx, cy). It searches outward from the triangle that
// holds the point, across edges closer than r, for a line that forbids it. The edge being trimmed
// and its twin are ignored. A point outside the triangulation is free; one in a triangle the first
// walk did not mark is not.
bool AllocationPolygonGenerator::IsTrimPointFree(
    double cx, double cy, double r, LONG edgeIndex, LONG twinIndex, const double* normal) {
    ComPtr<IPoint> point;
    if (FAILED(CreateRunningInstance(CLSID_Point, &point))) {
        // The boolean result cannot carry a failure, and either answer would be misleading, so the
        // failure is thrown.
        throw std::bad_alloc();
    }
    point->PutCoords(cx, cy);
    ComPtr<ITinTriangle> found;
    if (FAILED(tinSurface_->FindTriangle(point.Get(), found.GetAddressOf())) || !found) {
        return true;
    }
    LONG first = -1;
    found->get_Index(&first);
    if (first < 0 || static_cast<size_t>(first) >= reachedTriangles_.size() ||
        reachedTriangles_[first] == 0) {
        return false;
    }
    const double m = maxCost_;
    std::vector<LONG> work{first};
    // Triangles are noted as seen when they are queued, so each is worked on once and the search
    // ends even though neighbours lead back to each other.
    std::vector<LONG> seen{first};
    while (!work.empty()) {
        const LONG index = work.back();
        work.pop_back();
        ComPtr<ITinTriangle> triangle;
        if (FAILED(tin_->GetTriangle(index, triangle.GetAddressOf())) || !triangle) {
            continue;
        }
        for (LONG e = 0; e < 3; ++e) {
            TinEdgeView edge{};
            if (FAILED(ReadTinEdge(triangle.Get(), e, &edge))) {
                continue;
            }
            const double distance = SegmentDistance(cx, cy, edge.ax, edge.ay, edge.bx, edge.by);
            // Edges out of range are not crossed either, which keeps the search to the
            // surroundings of the point.
            if (!(distance < r) || edge.index == edgeIndex || edge.index == twinIndex) {
                continue;
            }
            if (edge.type == 1 || edge.type == 2) {
                const double segment[4] = {edge.ax, edge.ay, edge.bx, edge.by};
                // A line within range is tolerated just when both its ends are above the largest
                // cost, it is not another facility's wall in exclusive mode, it keeps at least the
                // tolerance away, and the stretch from the edge to the point does not meet it. A
                // reached line within range therefore refuses the point.
                if (distance < tolerance_ || !normal || !(edge.za > m) || !(edge.zb > m) ||
                    (exclusivePolygons_ != VARIANT_FALSE && std::fabs(edge.za - 1.1 * m) < 0.001) ||
                    SegmentsMeet(normal, segment)) {
                    return false;
                }
            }
            if (edge.across >= 0 && std::find(seen.begin(), seen.end(), edge.across) == seen.end()) {
                seen.push_back(edge.across);
                work.push_back(edge.across);
            }
        }
    }
    return true;
}

}  // namespace meridane
