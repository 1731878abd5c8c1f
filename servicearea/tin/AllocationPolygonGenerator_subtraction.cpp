// One clean polygon per break from the contour polygons: every polygon inside a larger one of the same or a
// neighbouring break is cut out of it (moving on to the next break, or dropped), pieces wholly beyond the
// reach are dropped, and the polygons of each break are joined. Running out of memory, and a failed
// simplification, end the stage: either would hand out polygons with uncut or unsimplified rings.

#include <algorithm>
#include <cmath>

#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"

namespace meridane {

namespace {

// Marks a polygon that belongs to no break. Being negative, it is a value that
// IsBeyondLargestBreak refuses.
constexpr double kDroppedValue = -1.0;
// Corresponds to the higher of the two levels, 1.2 times the largest cost, that AddSourceFeature
// gives to untraversed ground.
constexpr double kBeyondReachFactor = 1.2;
constexpr double kBeyondReachTolerance = 0.0001;

}  // namespace

// Pairs each polygon with the ones after it and cuts those that lie inside it. The sort has to
// come first: an inner polygon is looked for only at higher indexes, so a container sorted behind
// its contents would stay uncut. Dropped polygons keep their geometry until the loops are done,
// because they may still have to be cut out of other polygons around them.
HRESULT AllocationPolygonGenerator::SubtractPolygons() {
    if (const HRESULT hr = PollCancel(); FAILED(hr)) {
        return hr;
    }
    SortWorkPolygonsByArea();
    const int32_t n = workPolygons_.count();
    ComPtr<IPoint> probe;
    if (FAILED(CreateRunningInstance(CLSID_Point, &probe)) || !probe) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    probe->putref_SpatialReference(spatialReference_.Get());
    // Runs parallel to workPolygons_ by index, so that list must not be reordered or resized
    // during the loops. A 1 tells a polygon dropped as beyond the reach from one dropped as a mere
    // hole.
    HeapArray<uint8_t> absorbed(HeapArray<uint8_t>::NoBuffer{});
    for (int32_t i = 0; i < n; ++i) {
        if (!absorbed.append(0)) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        WorkPolygon& outer = workPolygons_[i];
        // A polygon dropped as a hole needs no further work as an outer one. An absorbed one goes
        // on, because whatever lies inside it has to be absorbed too.
        if (outer.value == kDroppedValue && !absorbed[i]) {
            continue;
        }
        ComPtr<IRelationalOperator> relation;
        if (FAILED(outer.polygon->QueryInterface(IID_PPV_ARGS(relation.GetAddressOf()))) || !relation) {
            continue;
        }
        for (int32_t j = i + 1; j < n; ++j) {
            if (const HRESULT hr = PollCancel(); FAILED(hr)) {
                return hr;
            }
            WorkPolygon& inner = workPolygons_[j];
            // The cheap tests first: breaks too far apart, or a smaller break inside a larger one when the
            // polygons are not split at the breaks.
            if (inner.value != kDroppedValue && std::abs(outer.breakIndex - inner.breakIndex) > 1) {
                continue;
            }
            // An inner polygon that was already dropped passes this test and the one above, so it
            // is still cut out of each later polygon that contains it.
            if (!splitPolygonsAtBreaks_ && inner.value != kDroppedValue && outer.value > inner.value) {
                continue;
            }
            // Only a polygon whose first vertex lies in or on the larger one is inside it.
            ComPtr<IPointCollection> vertices;
            ComPtr<IPoint> first;
            double x = 0.0;
            double y = 0.0;
            VARIANT_BOOL disjoint = VARIANT_TRUE;
            // One vertex stands for the whole polygon here, which holds as long as the outlines do
            // not cross. Running out of memory anywhere in this chain ends the stage, while
            // another failure passes over the pair.
            HRESULT hr = inner.polygon->QueryInterface(IID_PPV_ARGS(vertices.GetAddressOf()));
            if (SUCCEEDED(hr)) {
                hr = vertices->get_Point(0, first.GetAddressOf());
            }
            if (SUCCEEDED(hr) && first) {
                hr = first->QueryCoords(&x, &y);
            }
            // A probe left empty would answer disjoint and leave the pair uncut.
            if (SUCCEEDED(hr) && first) {
                hr = probe->PutCoords(x, y);
            }
            if (SUCCEEDED(hr) && first) {
                hr = relation->Disjoint(probe.Get(), &disjoint);
            }
            if (hr == E_OUTOFMEMORY) {
                return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
            }
            if (FAILED(hr) || !first || disjoint != VARIANT_FALSE) {
                continue;
            }
            // Nothing is cut from an absorbed polygon. The inner one takes over the mark and hands
            // it on when its own turn as the outer one comes.
            if (absorbed[i]) {
                absorbed[j] = 1;
                inner.value = kDroppedValue;
                continue;
            }
            hr = SubtractInto(outer.polygon, inner.polygon);
            if (hr == E_OUTOFMEMORY) {
                return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
            }
            if (FAILED(hr)) {
                continue;
            }
            // The cut has been made by now, so a piece found beyond the reach leaves a hole
            // behind. An inner polygon dropped earlier has a negative value, for which the check
            // returns E_INVALIDARG, and the loop moves on with it still dropped.
            if (detailedPolygons_ != VARIANT_FALSE && inner.value != 0.0) {
                VARIANT_BOOL beyond = VARIANT_FALSE;
                hr = IsBeyondLargestBreak(inner.polygon, inner.value, &beyond);
                if (hr == E_OUTOFMEMORY) {
                    return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
                }
                if (FAILED(hr)) {
                    continue;
                }
                if (beyond != VARIANT_FALSE) {
                    absorbed[j] = 1;
                    inner.value = kDroppedValue;
                    continue;
                }
            }
            // With breaks 5, 10 and 15 and splitting on, a 10 inside a 10 becomes a 15, while a 15
            // inside a 15 has no next break and is dropped. Without splitting both are dropped.
            if (outer.value == inner.value) {
                const auto found = std::find(breakValues_.begin(), breakValues_.end(), inner.value);
                const int32_t k = static_cast<int32_t>(found - breakValues_.begin());
                // Split polygons move the inner one on to the next break; otherwise it is only a hole.
                if (splitPolygonsAtBreaks_ && found != breakValues_.end() && k + 1 < breakValues_.count()) {
                    inner.value = breakValues_[k + 1];
                } else {
                    inner.value = kDroppedValue;
                }
            }
        }
    }
    // The pointer is cleared along with the release, since UnionPolygons passes over entries
    // without a polygon and a stale pointer would be used again.
    for (WorkPolygon& work : workPolygons_) {
        if (work.value == kDroppedValue && work.polygon) {
            work.polygon->Release();
            work.polygon = nullptr;
        }
    }
    return S_OK;
}

// Looks up the TIN triangle under the polygon's vertices and answers false at the first one that
// shows real reach. If none does, a height of 1.2 times maxCost_ is the sign of untraversed
// ground. On an error other than running out of memory, SubtractPolygons leaves the piece's value
// as it is.
HRESULT AllocationPolygonGenerator::IsBeyondLargestBreak(IPolygon* polygon,
                                                         double value,
                                                         VARIANT_BOOL* beyond) {
    if (!beyond) {
        return E_POINTER;
    }
    if (value < 0.0) {
        return E_INVALIDARG;
    }
    *beyond = VARIANT_FALSE;
    ComPtr<IPointCollection> vertices;
    if (!polygon || FAILED(polygon->QueryInterface(IID_PPV_ARGS(vertices.GetAddressOf()))) || !vertices) {
        return E_INVALIDARG;
    }
    if (!tinSurface_) {
        return E_UNEXPECTED;
    }
    LONG count = 0;
    if (const HRESULT hr = vertices->get_PointCount(&count); FAILED(hr)) {
        return hr;
    }
    ComPtr<IPoint> point;
    if (FAILED(CreateRunningInstance(CLSID_Point, &point)) || !point) {
        return E_OUTOFMEMORY;
    }
    double zmax = 0.0;
    for (LONG k = 0; k < count; ++k) {
        double xy[2] = {};
        if (const HRESULT hr = vertices->QueryPoints(k, 1, xy); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = point->PutCoords(xy[0], xy[1]); FAILED(hr)) {
            return hr;
        }
        ComPtr<ITinTriangle> triangle;
        VARIANT_BOOL empty = VARIANT_TRUE;
        if (const HRESULT hr = tinSurface_->FindTriangle(point.Get(), triangle.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
        // A vertex without a usable triangle says nothing about the reach, so it is passed over
        // rather than counted for or against the piece.
        if (!triangle || FAILED(triangle->get_IsEmpty(&empty)) || empty != VARIANT_FALSE) {
            continue;
        }
        double z[3] = {};
        for (LONG c = 0; c < 3; ++c) {
            ComPtr<ITinNode> node;
            double nx = 0.0;
            double ny = 0.0;
            if (const HRESULT hr = triangle->GetNode(c, node.GetAddressOf()); FAILED(hr) || !node) {
                return FAILED(hr) ? hr : E_UNEXPECTED;
            }
            node->QueryCoords(&nx, &ny, &z[c]);
        }
        zmax = std::max({z[0], z[1], z[2]});
        // Takes the highest corner that is still within maxCost_. For a maxCost_ of 10 and a value
        // of 5, corners at 3, 7 and 12 give 7, which is past the value and proves the piece real;
        // corners at 3, 4 and 12 give 4, and the search goes on.
        double reached = 0.0;
        for (const double zc : z) {
            if (zc <= maxCost_) {
                reached = std::max(reached, zc);
            }
        }
        // A triangle wholly within the reach, or reached beyond the value: the piece is a real one.
        if (maxCost_ >= zmax || reached > value) {
            return S_OK;
        }
    }
    *beyond = std::fabs(zmax - kBeyondReachFactor * maxCost_) <= kBeyondReachTolerance ? VARIANT_TRUE
                                                                                       : VARIANT_FALSE;
    return S_OK;
}

// Gathers the polygons of each break into the first one found and lets a single Simplify resolve
// the joined parts. It relies on SubtractPolygons having settled the values and cleared the
// dropped entries. A break without polygons gets no entry, so there can be fewer results than
// breaks.
HRESULT AllocationPolygonGenerator::UnionPolygons() {
    if (const HRESULT hr = PollCancel(); FAILED(hr)) {
        return hr;
    }
    HeapArray<WorkPolygon> unions(HeapArray<WorkPolygon>::NoBuffer{});
    // The array holds plain pointers that it owns, so every early return has to release them here.
    // Polygons not yet moved stay with workPolygons_.
    const auto releaseUnions = [&unions]() noexcept {
        for (WorkPolygon& work : unions) {
            work.polygon->Release();
        }
        unions.release();
    };
    for (const double value : breakValues_) {
        WorkPolygon* first = nullptr;
        for (WorkPolygon& work : workPolygons_) {
            if (!work.polygon || work.value != value) {
                continue;
            }
            if (!first) {
                if (const HRESULT hr = PollCancel(); FAILED(hr)) {
                    releaseUnions();
                    return hr;
                }
                first = &work;
                continue;
            }
            const HRESULT hr = AppendPartsOf(first->polygon, work.polygon);
            if (hr == E_OUTOFMEMORY) {
                releaseUnions();
                return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
            }
        }
        if (!first) {
            continue;
        }
        ComPtr<ITopologicalOperator> topology;
        HRESULT hr = first->polygon->QueryInterface(IID_PPV_ARGS(topology.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            hr = topology->Simplify();
        }
        if (FAILED(hr)) {
            releaseUnions();
            return hr == E_OUTOFMEMORY ? RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory)
                                       : hr;
        }
        // Ownership moves only once the append has succeeded. If it fails, the polygon is still
        // held by workPolygons_ alone and releaseUnions does not touch it.
        if (!unions.append(WorkPolygon{first->polygon, value, -1})) {
            releaseUnions();
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
        first->polygon = nullptr;  // the union result owns it now
    }
    // What is left in the old list was merged into another polygon or matched no break. It is
    // released before the swap, which leaves the old list in a local array about to go out of
    // scope.
    ReleaseWorkPolygons();
    std::swap(workPolygons_, unions);
    return S_OK;
}

// Compares the results of different facilities in two passes whose order matters. The first
// settles unequal breaks, leaving the second to deal with equal ones. Run first, the second pass
// would let a later facility's larger break cut into an earlier facility's smaller one.
HRESULT AllocationPolygonGenerator::ClipExclusivePolygons() {
    const int32_t n = results_.count();
    // Replaces entry i's polygon by i minus j when they meet; memory running out ends the clipping, any
    // other failure leaves entry i as it was.
    const auto clip = [this](int32_t i, int32_t j) -> HRESULT {
        PolygonResult& a = results_[i];
        IGeometry* b = results_[j].polygon;
        ComPtr<IRelationalOperator> relation;
        ComPtr<ITopologicalOperator> topology;
        VARIANT_BOOL disjoint = VARIANT_TRUE;
        ComPtr<IGeometry> difference;
        HRESULT hr = a.polygon->QueryInterface(IID_PPV_ARGS(relation.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            hr = relation->Disjoint(b, &disjoint);
        }
        if (SUCCEEDED(hr) && disjoint == VARIANT_FALSE) {
            hr = a.polygon->QueryInterface(IID_PPV_ARGS(topology.GetAddressOf()));
            if (SUCCEEDED(hr)) {
                hr = topology->Difference(b, difference.GetAddressOf());
            }
            // The entry gives up its old reference and takes over the new one through Detach, so
            // it keeps holding exactly one. Without a difference the old polygon stays.
            if (SUCCEEDED(hr) && difference) {
                a.polygon->Release();
                a.polygon = difference.Detach();
            }
        }
        return hr == E_OUTOFMEMORY ? RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory)
                                   : S_OK;
    };
    // An area belongs to the facility that reaches it within the smaller break...
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            // If facility 1 has a break of 10 and facility 2 one of 5, the entry at 10 loses the
            // shared ground. Entries of the same facility never clip each other.
            if (results_[i].facilityId != results_[j].facilityId &&
                results_[j].breakValue < results_[i].breakValue) {
                if (const HRESULT hr = clip(i, j); FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    // ... and at equal breaks to the facility built later.
    for (int32_t i = 0; i < n; ++i) {
        // Only the earlier entry of a pair is clipped, so where three facilities overlap at the
        // same break the last one keeps the ground.
        for (int32_t j = i + 1; j < n; ++j) {
            if (results_[i].facilityId != results_[j].facilityId) {
                if (const HRESULT hr = clip(i, j); FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    return S_OK;
}

}  // namespace meridane
