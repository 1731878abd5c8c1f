// The service-area polygons of a finished TIN: its contours at the break values, cleaned of needless
// vertices and spikes, one polygon per break per facility (or, merged, per break for all facilities).

#include <algorithm>
#include <cmath>

#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"

#include "com/clsids.h"
#include "com/utilities.h"
#include "servicearea/tin/TinServiceAreaPolygonGenerator.h"

namespace meridane {

namespace {

// Turns a finished TIN into polygons by two routes. Per facility, the longest outline at each
// value is kept, thinned, copied and listed largest first; MakeBreakRings can then cut neighbours
// apart and ResolveFacilityOverlaps can settle ground claimed by two facilities. Merged, all
// outlines are collected, cut out of one another by size and joined into one polygon per break.
// Lists hold raw pointers that each own one reference, so ownership passes by an append followed
// by a Detach or by clearing the source. The vertex cleaners share two member buffers and have to
// run one after the other.
constexpr double kEmptyReachValue = 5e-5;
// An absolute tolerance, used to find the break that belongs to a tag read back from the TIN.
constexpr double kMatchTolerance = 2.2737367544323206e-13;
constexpr double kDegenerateSide = 4.547473508864641e-13;
constexpr double kEarthRadius = 6378137.0;
// Half the circumference of the sphere above, pi times kEarthRadius, which is the largest distance
// two points on it can have.
constexpr double kAntipodalDistance = 20037508.342789244;
constexpr int32_t kMinimumCleanedVertices = 20;
// Replaces the value of a merged polygon that must not be output. It has to differ from every
// break value, because values are compared with it directly.
constexpr double kDroppedTag = -1.0;

// Polygons read back from the TIN with their tags, released together.
struct TaggedPolygons {
    HeapArray<IPolygon*> polygons{HeapArray<IPolygon*>::NoBuffer{}};
    HeapArray<double> values{HeapArray<double>::NoBuffer{}};

    // The list holds owned raw pointers, so leaving the scope on any path releases those polygons.
    ~TaggedPolygons() { polygons.release_all(); }
};

// A failed call yields 0. ExtractFacilityPolygons then never picks the polygon, as it needs a
// length above 0, and ExtractMergedPolygons treats it as small.
double BoundaryLength(IPolygon* polygon) noexcept {
    double length = 0.0;
    return SUCCEEDED(polygon->get_BoundaryLength(&length)) ? length : 0.0;
}

// A failed call yields 0, which sorts the polygon behind the larger ones.
double Area(IPolygon* polygon) noexcept {
    double area = 0.0;
    return SUCCEEDED(polygon->get_Area(&area)) ? area : 0.0;
}

}  // namespace

// Each non-null entry owns one reference, which is given up here before the list is cleared.
// Entries whose polygon is null are passed over.
void ReleaseServiceAreaPolygons(ServiceAreaPolygonList* list) noexcept {
    for (uint32_t i = 0; i < list->count(); ++i) {
        if ((*list)[i].Polygon) {
            (*list)[i].Polygon->Release();
            (*list)[i].Polygon = nullptr;
        }
    }
    list->clear();
}

// Returns the first break within the tolerance, or -1 when none matches, so callers have to test
// the result before using it as an index.
int32_t TinServiceAreaPolygonGenerator::FindBreakIndex(const HeapArray<double>& breaks,
                                                       double value) noexcept {
    for (int32_t i = 0; i < breaks.count(); ++i) {
        if (std::fabs(breaks[i] - value) <= kMatchTolerance) {
            return i;
        }
    }
    return -1;
}

// Swaps entries from both ends towards the middle; with an odd count the middle one stays put. The
// whole list is turned round, including entries it held before the caller added its own.
void TinServiceAreaPolygonGenerator::ReversePolygonList(ServiceAreaPolygonList* list) noexcept {
    const uint32_t n = list->count();
    for (uint32_t i = 0; i < n / 2; ++i) {
        std::swap((*list)[i], (*list)[n - 1 - i]);
    }
}

// Simplifies a fresh polygon and leaves the source as it was. The result is an object of its own,
// so the caller can hand it to a list regardless of who owns the source. On failure the output is
// null.
HRESULT TinServiceAreaPolygonGenerator::CopySimplifiedPolygon(IPolygon* polygon,
                                                              ComPtr<IPolygon>* copy) noexcept {
    copy->Reset();
    ComPtr<IPolygon> made;
    if (const HRESULT hr = NewPolygon(&made); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = made->AppendParts(polygon); FAILED(hr)) {
        return hr;
    }
    ComPtr<ITopologicalOperator> topology;
    if (const HRESULT hr = made->QueryInterface(IID_PPV_ARGS(topology.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = topology->Simplify(); FAILED(hr)) {
        return hr;
    }
    *copy = std::move(made);
    return S_OK;
}

// Planar distance for projected data, great-circle distance in metres for geographic data. With
// degrees, two points on the equator one degree apart give 0.0174533 * 6378137, about 111319
// metres.
double TinServiceAreaPolygonGenerator::VertexDistance(double x1,
                                                      double y1,
                                                      double x2,
                                                      double y2) const noexcept {
    if (!isGeographic_) {
        return std::hypot(x1 - x2, y1 - y2);
    }
    // Longitude and latitude in the reference's angular unit, converted to radians first.
    const double k = radiansPerUnit_;
    const double cosine =
        std::cos(y1 * k) * std::cos(y2 * k) * std::cos((x1 - x2) * k) + std::sin(y1 * k) * std::sin(y2 * k);
    // Rounding can push the value slightly past 1 or -1, where acos is undefined, so both limits
    // are answered directly.
    if (cosine >= 1.0) {
        return 0.0;
    }
    if (cosine <= -1.0) {
        return kAntipodalDistance;
    }
    return std::acos(cosine) * kEarthRadius;
}

// Loads the polygon's vertices as x, y pairs into vertexBuffer_ and empties outputVertices_ for
// the cleaner about to run. The count has to be the polygon's own point count, and any pointer
// into the buffer from an earlier call is invalid afterwards.
HRESULT TinServiceAreaPolygonGenerator::ReadVertices(IPolygon* polygon, LONG count) noexcept {
    ComPtr<IPointCollection> points;
    if (const HRESULT hr = polygon->QueryInterface(IID_PPV_ARGS(points.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    if (!vertexBuffer_.reset(2 * count)) {
        return E_OUTOFMEMORY;
    }
    for (LONG k = 0; k < 2 * count; ++k) {
        static_cast<void>(vertexBuffer_.append(0.0));  // within the block just reserved
    }
    outputVertices_.remove(outputVertices_.count(), 0);
    return points->QueryPoints(0, count, vertexBuffer_.data());
}

// Builds a new polygon from x, y pairs, adding a height of 0 because the points are set as
// triples. The output is assigned last, so a failure leaves the caller's pointer unchanged.
HRESULT TinServiceAreaPolygonGenerator::ReplaceVertices(const HeapArray<double>& xy,
                                                        ComPtr<IPolygon>* polygon) noexcept {
    ComPtr<IPolygon> made;
    if (const HRESULT hr = NewPolygon(&made); FAILED(hr)) {
        return hr;
    }
    const int32_t n = xy.count() / 2;
    HeapArray<double> xyz(HeapArray<double>::NoBuffer{});
    if (!xyz.reset(3 * n)) {
        return E_OUTOFMEMORY;
    }
    for (int32_t i = 0; i < n; ++i) {
        static_cast<void>(xyz.append(xy[2 * i]));
        static_cast<void>(xyz.append(xy[2 * i + 1]));
        static_cast<void>(xyz.append(0.0));
    }
    ComPtr<IPointCollection> points;
    if (const HRESULT hr = made->QueryInterface(IID_PPV_ARGS(points.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = points->SetPointsZ(n, xyz.data()); FAILED(hr)) {
        return hr;
    }
    *polygon = std::move(made);
    return S_OK;
}

// Thins the outline by walking from the last kept vertex. Below 20 vertices, or with a tolerance
// no larger than the snap tolerance, it returns S_FALSE and the same polygon object instead of a
// new one, so callers must not assume a copy.
HRESULT TinServiceAreaPolygonGenerator::WeedPolygonVertices(IPolygon* polygon,
                                                            double tolerance,
                                                            ComPtr<IPolygon>* weeded) noexcept {
    if (!weeded) {
        return E_POINTER;
    }
    if (!polygon) {
        return E_INVALIDARG;
    }
    ComPtr<IPointCollection> points;
    LONG n = 0;
    if (FAILED(polygon->QueryInterface(IID_PPV_ARGS(points.GetAddressOf()))) ||
        FAILED(points->get_PointCount(&n))) {
        return E_INVALIDARG;
    }
    if (n < kMinimumCleanedVertices || snapTolerance_ >= tolerance) {
        *weeded = polygon;
        return S_FALSE;
    }
    if (const HRESULT hr = ReadVertices(polygon, n); FAILED(hr)) {
        return hr;
    }
    // The tolerance is in coordinate units; on a sphere the distances are metres.
    const double limit = isGeographic_ ? tolerance * radiansPerUnit_ * kEarthRadius : tolerance;
    const double* p = vertexBuffer_.data();
    auto keep = [&](LONG i) {
        return outputVertices_.append(p[2 * i]) && outputVertices_.append(p[2 * i + 1]);
    };
    // The first and last vertices are kept without a test, so the thinned outline begins and ends
    // where the original did.
    if (!keep(0)) {
        return E_OUTOFMEMORY;
    }
    LONG last = 0;
    for (LONG i = 1; i + 1 < n; ++i) {
        // The three sides of the triangle formed by the last kept vertex, the current one and the
        // next: a and b meet at the current vertex, and c is the gap that dropping it would leave.
        const double a = VertexDistance(p[2 * last], p[2 * last + 1], p[2 * i], p[2 * i + 1]);
        const double b = VertexDistance(p[2 * i], p[2 * i + 1], p[2 * i + 2], p[2 * i + 3]);
        const double c = VertexDistance(p[2 * last], p[2 * last + 1], p[2 * i + 2], p[2 * i + 3]);
        // A side of almost no length means a repeated vertex, which is dropped. It would also
        // bring the division below close to zero.
        if (!(a > kDegenerateSide && b > kDegenerateSide)) {
            continue;
        }
        // The law of cosines gives the angle at the current vertex. Sides of 10 and 10 with a gap
        // of 0.8 make about 4.6 degrees, a needle that is dropped. Rounding can leave the range of
        // acos, hence the clamp.
        const double cosine = std::clamp((b * b + a * a - c * c) / (2.0 * a * b), -1.0, 1.0);
        const double angle = std::acos(cosine) * (180.0 / 3.14159265);
        // A vertex also goes when its neighbours are no further apart than the limit. Since last
        // does not move on a drop, the gap is measured from the same kept vertex each time and
        // grows until a vertex is kept.
        if (angle > 5.0 && c > limit) {
            if (!keep(i)) {
                return E_OUTOFMEMORY;
            }
            last = i;
        }
    }
    if (!keep(n - 1)) {
        return E_OUTOFMEMORY;
    }
    return ReplaceVertices(outputVertices_, weeded);
}

// Looks ahead from each vertex for one that returns close to it, keeps both and drops what lies
// between. It has the same early exit as WeedPolygonVertices, returning the input object with
// S_FALSE, and the distance is in coordinate units.
HRESULT TinServiceAreaPolygonGenerator::RemovePolygonSpikes(IPolygon* polygon,
                                                            double distance,
                                                            ComPtr<IPolygon>* cleaned) noexcept {
    if (!cleaned) {
        return E_POINTER;
    }
    if (!polygon) {
        return E_INVALIDARG;
    }
    ComPtr<IPointCollection> points;
    LONG n = 0;
    if (FAILED(polygon->QueryInterface(IID_PPV_ARGS(points.GetAddressOf()))) ||
        FAILED(points->get_PointCount(&n))) {
        return E_INVALIDARG;
    }
    if (n < kMinimumCleanedVertices || snapTolerance_ >= distance) {
        *cleaned = polygon;
        return S_FALSE;
    }
    if (const HRESULT hr = ReadVertices(polygon, n); FAILED(hr)) {
        return hr;
    }
    const double* p = vertexBuffer_.data();
    auto keep = [&](LONG i) {
        return outputVertices_.append(p[2 * i]) && outputVertices_.append(p[2 * i + 1]);
    };
    LONG i = 0;
    while (i < n) {
        double sum = 0.0;
        LONG found = -1;
        // At most ten vertices ahead are examined, so a longer detour stays in the outline. The
        // sum adds straight distances from the current vertex, not the length of the path.
        for (LONG j = i + 1; j < n && j <= i + 10; ++j) {
            const double d = std::hypot(p[2 * j] - p[2 * i], p[2 * j + 1] - p[2 * i + 1]);
            sum += d;
            // A vertex that comes back near the current one closes a spike or a small loop.
            if ((d <= distance && sum > 2.0 * distance) || (sum / 6.0 >= d && j <= i + 5)) {
                found = j;
                break;
            }
        }
        if (!keep(i)) {
            return E_OUTOFMEMORY;
        }
        // With a distance of 1 and vertices 4, 8 and 0.5 away, the third matches: 0.5 is within 1
        // and the sum 12.5 exceeds 2. The two before it are dropped and the walk resumes after it.
        // The last vertex is always kept, because nothing beyond it can match.
        if (found >= 0) {
            if (!keep(found)) {
                return E_OUTOFMEMORY;
            }
            i = found + 1;
        } else {
            ++i;
        }
    }
    return ReplaceVertices(outputVertices_, cleaned);
}

// Tells whether the start point of any facility lies in the geometry. A null or empty geometry, or
// one that cannot be queried, gives false, which makes ExtractMergedPolygons drop a small polygon.
bool TinServiceAreaPolygonGenerator::ContainsFacilityLocation(IGeometry* geometry) noexcept {
    VARIANT_BOOL empty = VARIANT_TRUE;
    if (!geometry || FAILED(geometry->get_IsEmpty(&empty)) || empty != VARIANT_FALSE) {
        return false;
    }
    // An envelope answers by its bounds; other geometries through their relational operator.
    ComPtr<IEnvelope> envelope;
    double box[4] = {0.0, 0.0, 0.0, 0.0};
    const bool isEnvelope = SUCCEEDED(geometry->QueryInterface(IID_PPV_ARGS(envelope.GetAddressOf()))) &&
                            envelope && SUCCEEDED(envelope->QueryCoords(&box[0], &box[1], &box[2], &box[3]));
    ComPtr<IRelationalOperator> relation;
    ComPtr<IPoint> point;
    if (!isEnvelope && (FAILED(geometry->QueryInterface(IID_PPV_ARGS(relation.GetAddressOf()))) ||
                        !relation || FAILED(CreateRunningInstance(CLSID_Point, &point)) || !point)) {
        return false;
    }
    if (point) {
        point->putref_SpatialReference(spatialReference_.Get());
    }
    uint32_t key = 0;
    FacilityPolygonStatistics entry;
    for (bool more = facilityStatistics_.first(&key, &entry); more;
         more = facilityStatistics_.next(&key, &entry)) {
        if (isEnvelope) {
            // Points exactly on the bounds count as inside.
            if (box[0] <= entry.StartX && entry.StartX <= box[2] && box[1] <= entry.StartY &&
                entry.StartY <= box[3]) {
                return true;
            }
            continue;
        }
        VARIANT_BOOL contains = VARIANT_FALSE;
        point->PutCoords(entry.StartX, entry.StartY);
        if (SUCCEEDED(relation->Contains(point.Get(), &contains)) && contains != VARIANT_FALSE) {
            return true;
        }
    }
    return false;
}

// Has the TIN write its polygons for the given values into an in-memory class, and returns that
// class along with the interface used to read them. Both pointers refer to the same object.
HRESULT TinServiceAreaPolygonGenerator::ReadTinPolygons(ITin* tin,
                                                        const HeapArray<double>& values,
                                                        ComPtr<IFeatureClass>* target,
                                                        ComPtr<ITinInMemoryFeatureClass>* reader) noexcept {
    ComPtr<IDoubleArray> list;
    if (FAILED(CreateRunningInstance(CLSID_DoubleArray, &list)) || !list) {
        return E_OUTOFMEMORY;
    }
    for (const double value : values) {
        if (FAILED(list->Add(value))) {
            return E_OUTOFMEMORY;
        }
    }
    if (FAILED(CreateRunningInstance(CLSID_TinInMemoryFeatureClass, target)) || !*target ||
        FAILED((*target)->QueryInterface(IID_PPV_ARGS(reader->GetAddressOf()))) || !*reader) {
        return E_OUTOFMEMORY;
    }
    // The call needs a field name, but the callers here get each value as the tag from NextShape
    // and do not look the field up.
    const HxCore::BString field(u"THISISAPOINTLESSFIELDNAME");
    return tin->ExtractPolygons(list.Get(), target->Get(), field, host::kTinExtractBelow);
}

// Produces at most one polygon per value for one facility. The breaks have to be in ascending
// order, because the first one above the largest cost ends the list of values.
HRESULT TinServiceAreaPolygonGenerator::ExtractFacilityPolygons(ITin* tin,
                                                                const FacilityPolygonStatistics& statistics,
                                                                const HeapArray<double>& breaks,
                                                                ServiceAreaPolygonList* list) noexcept {
    if (!tin) {
        return E_UNEXPECTED;
    }
    if (Cancelled()) {
        return E_ABORT;
    }
    HeapArray<double> values(HeapArray<double>::NoBuffer{});
    // A facility with no reach has no contour at its breaks. One tiny value is cut instead, half
    // the height that CloseTinBoundary gives the ring in this case.
    if (statistics.MaxToCost == 0.0) {
        if (!values.append(kEmptyReachValue)) {
            return E_OUTOFMEMORY;
        }
    } else {
        // Breaks of 5, 10 and 15 with a largest cost of 12 give 5, 10 and 12; with a largest cost
        // of 10 they give 5 and 10, and with 3 just 3. The polygon therefore carries the cost
        // actually reached, not the break above it.
        for (const double b : breaks) {
            if (b > statistics.MaxToCost) {
                // The reach closes the list, unless a break already equals it.
                const bool closed = values.count() > 0 && values[values.count() - 1] == statistics.MaxToCost;
                if (!closed && !values.append(statistics.MaxToCost)) {
                    return E_OUTOFMEMORY;
                }
                break;
            }
            if (!values.append(b)) {
                return E_OUTOFMEMORY;
            }
        }
    }
    ComPtr<IFeatureClass> target;
    ComPtr<ITinInMemoryFeatureClass> reader;
    if (const HRESULT hr = ReadTinPolygons(tin, values, &target, &reader); FAILED(hr)) {
        return hr;
    }
    TaggedPolygons read;
    for (;;) {
        ComPtr<IGeometry> shape;
        double tag = 0.0;
        if (reader->NextShape(shape.GetAddressOf(), &tag) != S_OK) {
            break;
        }
        ComPtr<IPolygon> polygon;
        if (!shape || FAILED(shape->QueryInterface(IID_PPV_ARGS(polygon.GetAddressOf()))) || !polygon) {
            continue;
        }
        if (!read.polygons.append(polygon.Get()) || !read.values.append(tag)) {
            // If the second append fails, the polygon is already in the list while the smart
            // pointer still owns it. Taking it out again prevents a second release by the list's
            // destructor.
            if (read.polygons.count() > read.values.count()) {
                read.polygons.remove(1, -1);
            }
            return E_OUTOFMEMORY;
        }
        static_cast<void>(polygon.Detach());
    }
    // A precision that is zero, negative or the largest double counts as unset, and half the
    // average length is used: 20 for an average of 40.
    const double generalize = outputPrecision_ > 0.0 && outputPrecision_ != 1.7976931348623157e308
                                  ? outputPrecision_
                                  : 0.5 * statistics.AvgPlanarLength;
    for (const double value : values) {
        IPolygon* best = nullptr;
        double bestLength = 0.0;
        for (int32_t i = 0; i < read.polygons.count(); ++i) {
            // Tags are compared exactly, so this relies on the TIN returning each value unchanged.
            // Among the outlines of one value the longest wins, and the other pieces are not
            // output.
            if (read.values[i] != value) {
                continue;
            }
            const double length = BoundaryLength(read.polygons[i]);
            if (length > bestLength) {
                best = read.polygons[i];
                bestLength = length;
            }
        }
        // A value without an outline is skipped, so the list can be shorter than the values and
        // its positions do not correspond to break indexes.
        if (!best) {
            continue;
        }
        if (generalize > 0.0) {
            if (const HRESULT hr = best->Generalize(generalize); FAILED(hr)) {
                return hr;
            }
        }
        ComPtr<IPolygon> polygon;
        if (const HRESULT hr = WeedPolygonVertices(best, 0.5 * statistics.AvgPlanarLength, &polygon);
            FAILED(hr)) {
            return hr;
        }
        // Non-overlapping polygons get a second cleaning with a much finer distance, a tenth of
        // the average length against half of it for the thinning above.
        if (mode_ == kNonOverlapping) {
            ComPtr<IPolygon> cleaned;
            if (const HRESULT hr =
                    RemovePolygonSpikes(polygon.Get(), statistics.AvgPlanarLength / 10.0, &cleaned);
                FAILED(hr)) {
                return hr;
            }
            polygon = std::move(cleaned);
        }
        // The polygon at this point may still be the very object held by the local list, since the
        // cleaners can return their input. The copy gives the output list an object of its own.
        ComPtr<IPolygon> copy;
        if (const HRESULT hr = CopySimplifiedPolygon(polygon.Get(), &copy); FAILED(hr)) {
            return hr;
        }
        if (!copy) {
            continue;
        }
        // The lower bound starts at 0, meaning everything from the facility up to this value,
        // until MakeBreakRings raises it.
        ServiceAreaPolygonRecord record{statistics.FacilityKey, 0.0, value, copy.Get()};
        if (!list->append(record)) {
            return E_OUTOFMEMORY;
        }
        static_cast<void>(copy.Detach());
    }
    // Values were handled in ascending order, while MakeBreakRings expects each polygon to be
    // followed by the next smaller one.
    ReversePolygonList(list);
    return S_OK;
}

// Collects the outlines in work, sorts them by area, cuts smaller ones out of larger ones and
// joins what remains per break. Polygons that do not move to the list keep their reference in work
// on every return, so the caller has to release them, also after a success.
HRESULT TinServiceAreaPolygonGenerator::ExtractMergedPolygons(ITin* tin,
                                                              const FacilityPolygonStatistics& statistics,
                                                              const HeapArray<double>& breaks,
                                                              HeapArray<BreakTaggedPolygon>* work,
                                                              ServiceAreaPolygonList* list) noexcept {
    if (!tin) {
        return E_UNEXPECTED;
    }
    if (Cancelled()) {
        return E_ABORT;
    }
    ComPtr<IFeatureClass> target;
    ComPtr<ITinInMemoryFeatureClass> reader;
    if (const HRESULT hr = ReadTinPolygons(tin, breaks, &target, &reader); FAILED(hr)) {
        return hr;
    }
    // Compared with the boundary length: for an average length of 50, outlines shorter than 1500
    // have to hold a facility to stay.
    const double small = 30.0 * statistics.AvgPlanarLength;
    for (;;) {
        ComPtr<IGeometry> shape;
        double tag = 0.0;
        if (reader->NextShape(shape.GetAddressOf(), &tag) != S_OK) {
            break;
        }
        ComPtr<IPolygon> polygon;
        if (!shape || FAILED(shape->QueryInterface(IID_PPV_ARGS(polygon.GetAddressOf()))) || !polygon) {
            continue;
        }
        // A small polygon stays only when it holds a facility.
        const double length = BoundaryLength(polygon.Get());
        ComPtr<IEnvelope> envelope;
        polygon->get_Envelope(envelope.GetAddressOf());
        // The envelope test is a cheap first sieve that spares the copy. A polygon that passes is
        // tested again below with its exact, simplified shape, since a point can lie in the
        // envelope but outside the polygon.
        if (small > length && !ContainsFacilityLocation(envelope.Get())) {
            continue;
        }
        ComPtr<IPolygon> copy;
        if (const HRESULT hr = CopySimplifiedPolygon(polygon.Get(), &copy); FAILED(hr)) {
            return hr;
        }
        if (!copy || (small > length && !ContainsFacilityLocation(copy.Get()))) {
            continue;
        }
        if (!work->append(BreakTaggedPolygon{copy.Get(), tag, FindBreakIndex(breaks, tag)})) {
            return E_OUTOFMEMORY;
        }
        static_cast<void>(copy.Detach());
    }
    // Largest first; equal areas keep the order they came in.
    std::stable_sort(work->begin(), work->end(),
                     [](const BreakTaggedPolygon& a, const BreakTaggedPolygon& b) {
                         return Area(a.Polygon) > Area(b.Polygon);
                     });

    const int32_t n = work->count();
    const double share = 0.333 * facilityStatistics_.count();
    int32_t stride = 0;
    if (stepProgressor_ && n > 0) {
        stride = static_cast<int32_t>(n / share);
        if (stride == 0) {
            stride = 1;
            stepProgressor_->put_StepValue(static_cast<LONG>(share / n));
        } else {
            stepProgressor_->put_StepValue(1);
        }
    }
    ComPtr<IPoint> probe;
    const bool haveProbe = SUCCEEDED(CreateRunningInstance(CLSID_Point, &probe)) && probe;
    for (int32_t i = 0; i < n; ++i) {
        if (stride != 0 && i > 0 && i % stride == 0) {
            stepProgressor_->Step();
        }
        // After the sort the later polygon of a pair was no larger than the earlier one, so each
        // pair is looked at once, with the earlier as the container.
        for (int32_t j = i + 1; j < n; ++j) {
            if (Cancelled()) {
                return E_ABORT;
            }
            BreakTaggedPolygon& outer = (*work)[i];
            BreakTaggedPolygon& inner = (*work)[j];
            if (!outer.Polygon || !inner.Polygon) {
                continue;
            }
            // Outlines more than one break apart are not cut from each other. A dropped polygon
            // skips this filter and the next, because its ground has to be cut from whatever
            // contains it, whatever the value.
            if (inner.Value != kDroppedTag && std::abs(outer.BreakIndex - inner.BreakIndex) > 1) {
                continue;
            }
            // Without splitting, a polygon covers everything up to its break, so an area of lower
            // value inside it stays part of it.
            if (!splitAtBreaks_ && inner.Value != kDroppedTag && outer.Value > inner.Value) {
                continue;
            }
            // Only a polygon whose first vertex lies in or on the larger one is inside it.
            ComPtr<IPointCollection> vertices;
            ComPtr<IPoint> first;
            ComPtr<IRelationalOperator> relation;
            VARIANT_BOOL disjoint = VARIANT_TRUE;
            double x = 0.0;
            double y = 0.0;
            // Any failed step in this chain counts as outside, and the pair is left alone.
            if (!haveProbe || FAILED(inner.Polygon->QueryInterface(IID_PPV_ARGS(vertices.GetAddressOf()))) ||
                FAILED(vertices->get_Point(0, first.GetAddressOf())) || !first ||
                FAILED(first->QueryCoords(&x, &y)) || FAILED(probe->PutCoords(x, y)) ||
                FAILED(outer.Polygon->QueryInterface(IID_PPV_ARGS(relation.GetAddressOf()))) ||
                FAILED(relation->Disjoint(probe.Get(), &disjoint)) || disjoint != VARIANT_FALSE) {
                continue;
            }
            const HRESULT hr = SubtractInto(outer.Polygon, inner.Polygon);
            if (hr == E_OUTOFMEMORY) {
                return hr;
            }
            if (FAILED(hr)) {
                continue;
            }
            // An outline inside another of the same value is a hole in it. When splitting, the
            // hole belongs to the next break: with breaks 5, 10 and 15, an inner 5 becomes 10. At
            // the last break, or without splitting, it is marked as dropped.
            if (outer.Value == inner.Value) {
                const int32_t index = FindBreakIndex(breaks, inner.Value);
                if (splitAtBreaks_ && index >= 0 && index < breaks.count() - 1) {
                    inner.Value = breaks[index + 1];
                    inner.BreakIndex = index + 1;
                } else {
                    inner.Value = kDroppedTag;
                }
            }
        }
    }
    // Dropped polygons are released only now, because the loop above still needed their shapes for
    // cutting.
    for (BreakTaggedPolygon& entry : *work) {
        if (entry.Value == kDroppedTag && entry.Polygon) {
            entry.Polygon->Release();
            entry.Polygon = nullptr;
        }
    }
    if (stepProgressor_ && breaks.count() > 0) {
        stepProgressor_->put_StepValue(std::max<LONG>(1, static_cast<LONG>(share / breaks.count())));
    }
    // Breaks are visited in the given order and the list is not reversed, unlike that of
    // ExtractFacilityPolygons.
    for (int32_t k = 0; k < breaks.count(); ++k) {
        if (Cancelled()) {
            return E_ABORT;
        }
        if (stepProgressor_) {
            stepProgressor_->Step();
        }
        BreakTaggedPolygon* first = nullptr;
        for (BreakTaggedPolygon& entry : *work) {
            if (!entry.Polygon || entry.Value != breaks[k]) {
                continue;
            }
            if (!first) {
                first = &entry;
                continue;
            }
            // The first polygon of the break absorbs the parts of the others, whose own objects
            // stay in work. Simplify follows below because appended parts alone do not make a
            // consistent polygon.
            const HRESULT hr = AppendPartsOf(first->Polygon, entry.Polygon);
            if (hr == E_OUTOFMEMORY) {
                return hr;
            }
        }
        if (!first) {
            continue;
        }
        ComPtr<ITopologicalOperator> topology;
        if (const HRESULT hr = first->Polygon->QueryInterface(IID_PPV_ARGS(topology.GetAddressOf()));
            FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = topology->Simplify(); FAILED(hr)) {
            return hr;
        }
        // For breaks of 5 and 10, the second polygon runs from 5 to 10 when split and from 0 to 10
        // otherwise.
        const double from = splitAtBreaks_ && k > 0 ? breaks[k - 1] : 0.0;
        if (!list->append(ServiceAreaPolygonRecord{kAllFacilitiesKey, from, breaks[k], first->Polygon})) {
            return E_OUTOFMEMORY;
        }
        first->Polygon = nullptr;  // the list owns it now
    }
    return S_OK;
}

// Turns nested polygons into rings by cutting each one's successor out of it. The list has to be
// ordered largest first and hold one facility, since keys are not compared. Upper values 12, 10
// and 5 end up as 10 to 12, 5 to 10 and 0 to 5. Fewer than two entries give S_FALSE.
HRESULT TinServiceAreaPolygonGenerator::MakeBreakRings(ServiceAreaPolygonList* list) noexcept {
    if (Cancelled()) {
        return E_ABORT;
    }
    const uint32_t n = list->count();
    if (n < 2) {
        return S_FALSE;
    }
    // Running forwards matters: the inner polygon is still whole when it is subtracted and becomes
    // a ring itself one turn later. Backwards, the outer one would keep the ground inside that
    // ring.
    for (uint32_t k = 0; k + 1 < n; ++k) {
        ServiceAreaPolygonRecord& outer = (*list)[k];
        const ServiceAreaPolygonRecord& inner = (*list)[k + 1];
        if (!outer.Polygon || !inner.Polygon) {
            continue;
        }
        if (const HRESULT hr = SubtractInto(outer.Polygon, inner.Polygon); FAILED(hr)) {
            return hr;
        }
        ComPtr<ITopologicalOperator> topology;
        if (const HRESULT hr = outer.Polygon->QueryInterface(IID_PPV_ARGS(topology.GetAddressOf()));
            FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = topology->Simplify(); FAILED(hr)) {
            return hr;
        }
        outer.FromBreak = inner.ToBreak;
    }
    return S_OK;
}

// Compares each pair of polygons of different facilities, whatever their breaks, and takes shared
// ground from one of them. The order of the list decides: on a partial overlap the later polygon
// keeps the common part, so a different order gives a different result.
HRESULT TinServiceAreaPolygonGenerator::ResolveFacilityOverlaps(ServiceAreaPolygonList* list) noexcept {
    const uint32_t n = list->count();
    auto bounds = [](IPolygon* polygon, double* box) {
        ComPtr<IEnvelope> envelope;
        return SUCCEEDED(polygon->get_Envelope(envelope.GetAddressOf())) && envelope &&
               SUCCEEDED(envelope->QueryCoords(&box[0], &box[1], &box[2], &box[3]));
    };
    auto difference = [](IPolygon* from, IPolygon* removed, ComPtr<IPolygon>* result) -> HRESULT {
        ComPtr<ITopologicalOperator> topology;
        ComPtr<IGeometry> geometry;
        if (FAILED(from->QueryInterface(IID_PPV_ARGS(topology.GetAddressOf()))) ||
            FAILED(topology->Difference(removed, geometry.GetAddressOf())) || !geometry ||
            FAILED(geometry->QueryInterface(IID_PPV_ARGS(result->ReleaseAndGetAddressOf())))) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    };
    for (uint32_t i = 0; i < n; ++i) {
        ServiceAreaPolygonRecord& a = (*list)[i];
        double boxA[4];
        if (!a.Polygon || !bounds(a.Polygon, boxA)) {
            continue;
        }
        for (uint32_t j = i + 1; j < n; ++j) {
            ServiceAreaPolygonRecord& b = (*list)[j];
            double boxB[4];
            // Envelopes are compared first, as they are far cheaper than the disjoint test. The
            // box of b is read anew for each pair, because an earlier turn may have cut that
            // polygon.
            if (b.FacilityKey == a.FacilityKey || !b.Polygon || !bounds(b.Polygon, boxB) ||
                boxA[2] < boxB[0] || boxB[2] < boxA[0] || boxA[3] < boxB[1] || boxB[3] < boxA[1]) {
                continue;
            }
            ComPtr<IRelationalOperator> relationA;
            ComPtr<IRelationalOperator> relationB;
            VARIANT_BOOL disjoint = VARIANT_TRUE;
            if (FAILED(a.Polygon->QueryInterface(IID_PPV_ARGS(relationA.GetAddressOf()))) ||
                FAILED(relationA->Disjoint(b.Polygon, &disjoint)) || disjoint != VARIANT_FALSE ||
                FAILED(b.Polygon->QueryInterface(IID_PPV_ARGS(relationB.GetAddressOf())))) {
                continue;
            }
            VARIANT_BOOL contains = VARIANT_FALSE;
            if (FAILED(relationB->Contains(a.Polygon, &contains))) {
                return E_OUTOFMEMORY;
            }
            ComPtr<IPolygon> result;
            // Cutting a polygon from one that contains it leaves both in existence, while the
            // other way round nothing would remain of the inner one. When a contains b this first
            // branch is the right one too, and the hole goes into a.
            if (contains == VARIANT_FALSE) {
                // The earlier polygon gives up the common part.
                if (const HRESULT hr = difference(a.Polygon, b.Polygon, &result); FAILED(hr)) {
                    return hr;
                }
                // The old polygon is released only after the difference has succeeded, so a
                // failure leaves the record with a usable pointer.
                a.Polygon->Release();
                a.Polygon = result.Detach();
                // The polygon has shrunk, so its box is refreshed for the remaining pairs. If no
                // box can be read there is nothing left to compare and the inner loop ends.
                if (!bounds(a.Polygon, boxA)) {
                    break;
                }
            } else {
                // The later one holds it whole: it gets a hole.
                if (const HRESULT hr = difference(b.Polygon, a.Polygon, &result); FAILED(hr)) {
                    return hr;
                }
                b.Polygon->Release();
                b.Polygon = result.Detach();
            }
        }
    }
    return S_OK;
}

}  // namespace meridane
