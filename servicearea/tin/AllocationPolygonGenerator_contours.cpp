// The contour polygons of one facility's cost surface (or of the merged one): the break values settled
// against the reach, the TIN's polygons below each break read back and rebuilt as simple polygons, specks
// dropped, generalized where that makes no polygon run into another, then cut and joined into one polygon
// per break (AllocationPolygonGenerator_subtraction.cpp) and appended to the results.

#include <algorithm>
#include <cmath>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/os/scope_guard.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"

namespace meridane {

namespace {

// A raw polygon drawn within this share below a break belongs to that break.
constexpr double kSnapShare = 0.009;
// Absolute, in cost units, unlike the relative snap share: a polygon value of 10.0005 still finds
// the break 10, while 10.002 finds none.
constexpr double kBreakMatch = 0.001;
// A polygon whose boundary is shorter than this share of its break's longest is a speck.
constexpr double kSpeckShare = 1.0 / 20.0;
// A generalized copy with fewer points than this is thrown away and the polygon keeps its full
// shape.
constexpr LONG kMinimumGeneralizedPoints = 3;

// A length that can't be read counts as 0, so such a polygon never raises its break's longest and
// ranks as a speck next to any measured one.
double BoundaryLength(IPolygon* polygon) noexcept {
    double length = 0.0;
    return SUCCEEDED(polygon->get_BoundaryLength(&length)) ? length : 0.0;
}

// Null and unreadable polygons count as area 0, which sorts them behind every polygon with a
// positive area.
double Area(IPolygon* polygon) noexcept {
    double area = 0.0;
    return polygon && SUCCEEDED(polygon->get_Area(&area)) ? area : 0.0;
}

// A failed query counts as empty, so callers drop or refuse a geometry whose state can't be read.
bool IsEmptyGeometry(IGeometry* geometry) noexcept {
    VARIANT_BOOL empty = VARIANT_TRUE;
    return FAILED(geometry->get_IsEmpty(&empty)) || empty != VARIANT_FALSE;
}

// The TIN's extraction option, on for the life of the scope.
class ExtractionOptionScope {
public:
    // When inactive the pointer stays null and both ends of the scope do nothing. No reference is
    // taken, so the TIN must outlive this object.
    ExtractionOptionScope(ITin* tin, bool active) noexcept : tin_(active ? tin : nullptr) {
        if (tin_) {
            tin_->put_ExtractionOption(VARIANT_TRUE);
        }
    }

    ~ExtractionOptionScope() {
        if (tin_) {
            tin_->put_ExtractionOption(VARIANT_FALSE);
        }
    }

    // A copy would switch the option off at its own end, while the first scope still counts on it.
    ExtractionOptionScope(const ExtractionOptionScope&) = delete;
    ExtractionOptionScope& operator=(const ExtractionOptionScope&) = delete;

private:
    ITin* tin_;
};

// Whether a relation between two polygons holds; a test that fails counts as holding, so that a
// generalization is applied only where it is known to be harmless.
template <typename Test>
bool Holds(IPolygon* a, IPolygon* b, Test test) noexcept {
    // The result starts as true and each failure path returns true, so the caller sees a conflict
    // unless the test ran and said otherwise.
    ComPtr<IRelationalOperator> relation;
    VARIANT_BOOL result = VARIANT_TRUE;
    if (FAILED(a->QueryInterface(IID_PPV_ARGS(relation.GetAddressOf()))) || !relation ||
        FAILED(test(relation.Get(), b, &result))) {
        return true;
    }
    return result != VARIANT_FALSE;
}

}  // namespace

// Gives back the one reference each slot owns, then empties the list. Null slots, left where a
// polygon was dropped, are passed over.
void AllocationPolygonGenerator::ReleaseWorkPolygons() noexcept {
    for (WorkPolygon& work : workPolygons_) {
        if (work.polygon) {
            work.polygon->Release();
            work.polygon = nullptr;
        }
    }
    workPolygons_.remove(workPolygons_.count(), 0);
}

void AllocationPolygonGenerator::ShowWritingProgress(int32_t facilityId) noexcept {
    if (!stepProgressor_) {
        return;
    }
    HxCore::String text;
    // The id -1 stands for the merged surface, which has no facility name to show, so its message
    // names the output class alone.
    if (facilityId == -1) {
        text.Format(LoadMessageText(kMsgWritingPolygons), outputClassName_.View());
    } else {
        HxCore::String facility;
        GetFacilityName(static_cast<uint32_t>(facilityId), &facility);
        text.FormatMessage(LoadMessageText(kMsgWritingPolygonsFor), outputClassName_.View(), facility.View());
    }
    (void)stepProgressor_->put_Message(HxCore::BString(text.View()));
}

// Runs the stages for one surface, all of them working on breakValues_ and workPolygons_. The
// order matters: values are clamped before extraction since they are both the extraction input and
// the break indices, and specks go before generalizing so that they can't block a neighbour's
// simpler outline. The first failing stage ends the run, and results are appended only after all
// stages have succeeded.
HRESULT AllocationPolygonGenerator::BuildContourPolygons(int32_t facilityId) {
    if (const HRESULT hr = PollCancel(); FAILED(hr)) {
        return hr;
    }
    // Switched on only when there is a TIN edit interface. Declared before the guard below, so the
    // work lists are cleared first and the option goes off last.
    const ExtractionOptionScope option(tin_.Get(), tinEdit_ != nullptr);
    // The work lists and the pending additions end with the stage, however it ends.
    const platform::ScopeGuard clear([this]() noexcept {
        ReleaseWorkPolygons();
        ClearPending();
    });
    ShowWritingProgress(facilityId);
    currentFacilityId_ = facilityId;
    if (const HRESULT hr = CollectBreakValues(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = ClampBreakValuesToReach(); FAILED(hr)) {
        return hr;
    }
    // Built from breakValues_ after clamping, so the extraction sees the same values that
    // FetchRawPolygons matches its polygons against.
    ComPtr<IDoubleArray> values;
    if (FAILED(CreateRunningInstance(CLSID_DoubleArray, &values)) || !values) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    for (const double value : breakValues_) {
        if (FAILED(values->Add(value))) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
    }
    if (const HRESULT hr = FetchRawPolygons(values.Get()); FAILED(hr)) {
        return hr;
    }
    // Detailed output keeps the small polygons as well.
    if (detailedPolygons_ == VARIANT_FALSE) {
        if (const HRESULT hr = RemoveTrivialPolygons(); FAILED(hr)) {
            return hr;
        }
    }
    if (const HRESULT hr = GeneralizeWorkPolygons(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = SubtractPolygons(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = UnionPolygons(); FAILED(hr)) {
        return hr;
    }
    // Slots with a null polygon are passed over. The work list's own references are given back by
    // the scope guard when the function returns.
    for (const WorkPolygon& work : workPolygons_) {
        if (work.polygon && !AddResult(work.polygon, static_cast<uint32_t>(currentFacilityId_), work.value)) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
    }
    if (stepProgressor_) {
        stepProgressor_->Step();
    }
    return S_OK;
}

// Drops breaks that are zero, negative or beyond maxCost_, compacting the kept ones to the front
// in their old order. With a reach of 12, breaks 5, 10, 15, 20 become 5, 10, 12; breaks 5, 12, 15
// become 5, 12, as the reach is already there; breaks 5, 10 stay as they are, since nothing
// exceeded the reach.
HRESULT AllocationPolygonGenerator::ClampBreakValuesToReach() {
    bool equalled = false;
    bool exceeded = false;
    int32_t kept = 0;
    for (int32_t i = 0; i < breakValues_.count(); ++i) {
        const double value = breakValues_[i];
        equalled = equalled || value == maxCost_;
        if (value > maxCost_) {
            exceeded = true;
            continue;
        }
        if (value <= 0.0) {
            continue;
        }
        breakValues_[kept++] = value;
    }
    // The kept values fill the front, so what is cut off here is the leftover tail.
    breakValues_.remove(breakValues_.count() - kept, -1);
    // The breaks beyond the reach draw the reach itself, once.
    if (exceeded && !equalled && !breakValues_.append(maxCost_)) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    return S_OK;
}

// Appends the raw polygon's parts to a new polygon and simplifies that, leaving the raw one
// unmodified. The output is set only at the end, so after any failure it is null.
HRESULT AllocationPolygonGenerator::CopyAsSimplePolygon(IPolygon* raw, ComPtr<IPolygon>* copy) noexcept {
    copy->Reset();
    if (!raw) {
        return E_INVALIDARG;
    }
    ComPtr<IPolygon> made;
    if (const HRESULT hr = NewPolygon(&made); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = made->AppendParts(raw); FAILED(hr)) {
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

// Has the TIN write its polygons below the breaks into an in-memory feature class, then reads them
// back one by one through that object's reader interface. Each usable shape becomes a simple
// polygon in workPolygons_ with its value and break index. Shapes that aren't polygons, can't be
// simplified or end up empty are skipped; running out of memory fails the whole call.
HRESULT AllocationPolygonGenerator::FetchRawPolygons(IDoubleArray* values) {
    if (!values) {
        return E_POINTER;
    }
    if (!tin_) {
        return E_UNEXPECTED;
    }
    ComPtr<IFeatureClass> target;
    ComPtr<ITinInMemoryFeatureClass> reader;
    if (FAILED(CreateRunningInstance(CLSID_TinInMemoryFeatureClass, &target)) || !target ||
        FAILED(target->QueryInterface(IID_PPV_ARGS(reader.GetAddressOf()))) || !reader) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    // The extraction takes a field name, but nothing here looks the field up: NextShape hands back
    // the value along with the shape.
    const HxCore::BString field(u"THISISAPOINTLESSFIELDNAME");
    if (field.IsNull()) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    if (const HRESULT hr = tin_->ExtractPolygons(values, target.Get(), field, host::kTinExtractBelow);
        FAILED(hr)) {
        return hr;
    }
    for (;;) {
        ComPtr<IGeometry> shape;
        double value = 0.0;
        if (reader->NextShape(shape.GetAddressOf(), &value) != S_OK) {
            break;
        }
        ComPtr<IPolygon> raw;
        if (!shape || FAILED(shape->QueryInterface(IID_PPV_ARGS(raw.GetAddressOf()))) || !raw) {
            continue;
        }
        ComPtr<IPolygon> polygon;
        const HRESULT copied = CopyAsSimplePolygon(raw.Get(), &polygon);
        // A polygon lost to memory would leave a hole in its break while the generation succeeds.
        if (copied == E_OUTOFMEMORY) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
        if (FAILED(copied) || !polygon || IsEmptyGeometry(polygon.Get())) {
            continue;
        }
        // Snaps a value slightly below a break up to it. For a break of 10 the margin is 0.09, so
        // 9.95 becomes 10 while 9.9 stays as it is. Values equal to or above a break aren't moved
        // by it, and the first break that fits wins.
        for (const double b : breakValues_) {
            if (value < b && b - value < kSnapShare * b) {
                value = b;
                break;
            }
        }
        // Stops at the first break within the tolerance. A polygon that matches none keeps the
        // index -1 and its own value.
        int32_t index = -1;
        for (int32_t k = 0; k < breakValues_.count() && index < 0; ++k) {
            index = std::fabs(value - breakValues_[k]) < kBreakMatch ? k : -1;
        }
        // The list stores a plain pointer and takes over the reference. Detaching comes only after
        // a successful append, so on failure the smart pointer still releases the polygon.
        if (!workPolygons_.append(WorkPolygon{polygon.Get(), value, index})) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
        static_cast<void>(polygon.Detach());
    }
    return S_OK;
}

// Tells whether at least one facility point lies in the polygon, stopping at the first hit. One
// point object is reused for all coordinates. Without facility points the answer is false, and it
// is also false whenever an error is returned.
HRESULT AllocationPolygonGenerator::ContainsFacilityPoint(IPolygon* polygon, bool* contains) {
    *contains = false;
    if (facilityPoints_.count() == 0) {
        return S_OK;
    }
    ComPtr<IRelationalOperator> relation;
    ComPtr<IPoint> point;
    if (const HRESULT hr = polygon->QueryInterface(IID_PPV_ARGS(relation.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    if (FAILED(CreateRunningInstance(CLSID_Point, &point)) || !point) {
        return E_OUTOFMEMORY;
    }
    // The stored coordinates are plain numbers; the point needs the generator's spatial reference
    // to be compared with the polygon.
    point->putref_SpatialReference(spatialReference_.Get());
    uint32_t id = 0;
    PointXY xy{};
    for (bool more = facilityPoints_.first(&id, &xy); more && !*contains;
         more = facilityPoints_.next(&id, &xy)) {
        VARIANT_BOOL inside = VARIANT_FALSE;
        if (const HRESULT hr = point->PutCoords(xy.x, xy.y); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = relation->Contains(point.Get(), &inside); FAILED(hr)) {
            return hr;
        }
        *contains = inside != VARIANT_FALSE;
    }
    return S_OK;
}

// Works in two passes, because a break's longest boundary is known only once all its polygons are
// measured. Polygons without a matching break share the index -1 and are judged as one group.
HRESULT AllocationPolygonGenerator::RemoveTrivialPolygons() {
    struct Longest {
        int32_t breakIndex;
        double length;
    };

    HeapArray<Longest> longest(HeapArray<Longest>::NoBuffer{});
    HeapArray<double> lengths(HeapArray<double>::NoBuffer{});
    for (const WorkPolygon& work : workPolygons_) {
        const double length = BoundaryLength(work.polygon);
        if (!lengths.append(length)) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
        auto found = std::find_if(longest.begin(), longest.end(),
                                  [&](const Longest& l) { return l.breakIndex == work.breakIndex; });
        if (found != longest.end()) {
            found->length = std::max(found->length, length);
        } else if (!longest.append(Longest{work.breakIndex, length})) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < workPolygons_.count(); ++i) {
        WorkPolygon& work = workPolygons_[i];
        // Always finds an entry, as the first pass recorded each index that occurs in the list.
        const auto found = std::find_if(longest.begin(), longest.end(),
                                        [&](const Longest& l) { return l.breakIndex == work.breakIndex; });
        // With a longest boundary of 400 the limit is 20: a polygon of 19 is a speck, one of
        // exactly 20 stays. The longest itself can't fall below its own limit.
        bool speck = lengths[i] < found->length * kSpeckShare;
        if (speck) {
            bool holdsFacility = false;
            // A speck around a facility is kept, however small. If the test fails for a reason
            // other than memory, the flag is still false and the speck is dropped.
            if (const HRESULT hr = ContainsFacilityPoint(work.polygon, &holdsFacility); hr == E_OUTOFMEMORY) {
                return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
            }
            speck = !holdsFacility;
        }
        if (speck) {
            work.polygon->Release();
            work.polygon = nullptr;
            continue;
        }
        workPolygons_[kept++] = work;
    }
    workPolygons_.remove(workPolygons_.count() - kept, -1);
    return S_OK;
}

// Largest first; polygons of equal area keep their relative order.
void AllocationPolygonGenerator::SortWorkPolygonsByArea() noexcept {
    std::stable_sort(
        workPolygons_.begin(), workPolygons_.end(),
        [](const WorkPolygon& a, const WorkPolygon& b) { return Area(a.polygon) > Area(b.polygon); });
}

// First makes a generalized copy of each polygon, then swaps in a copy only if it neither overlaps
// nor touches another polygon, in that one's current or generalized shape. A tolerance of 0 turns
// the stage off and leaves the list in its order.
HRESULT AllocationPolygonGenerator::GeneralizeWorkPolygons() {
    if (outputGeneralization_ == 0.0) {
        return S_OK;
    }
    SortWorkPolygonsByArea();
    const int32_t n = workPolygons_.count();
    // Runs parallel to workPolygons_ by index and owns one reference per entry, given back by the
    // guard on every way out.
    HeapArray<IPolygon*> candidates(HeapArray<IPolygon*>::NoBuffer{});
    const platform::ScopeGuard release([&candidates]() noexcept { candidates.release_all(); });
    for (int32_t i = 0; i < n; ++i) {
        IPolygon* polygon = workPolygons_[i].polygon;
        ComPtr<IPolygon> candidate;
        ComPtr<IClone> source;
        ComPtr<IClone> clone;
        ComPtr<IPointCollection> points;
        LONG count = 0;
        if (SUCCEEDED(polygon->QueryInterface(IID_PPV_ARGS(source.GetAddressOf()))) && source &&
            SUCCEEDED(source->Clone(clone.GetAddressOf())) && clone &&
            SUCCEEDED(clone->QueryInterface(IID_PPV_ARGS(candidate.GetAddressOf()))) && candidate &&
            SUCCEEDED(candidate->Generalize(outputGeneralization_)) && !IsEmptyGeometry(candidate.Get()) &&
            SUCCEEDED(candidate->QueryInterface(IID_PPV_ARGS(points.GetAddressOf()))) &&
            SUCCEEDED(points->get_PointCount(&count)) && count >= kMinimumGeneralizedPoints) {
        } else {
            // Any failed step falls back to the polygon itself; the second pass recognizes this by
            // the equal pointers and skips the entry.
            candidate = polygon;
        }
        if (!candidates.append(candidate.Get())) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
        static_cast<void>(candidate.Detach());
    }
    const auto overlaps = [](IRelationalOperator* r, IPolygon* other, VARIANT_BOOL* result) {
        return r->Overlaps(other, result);
    };
    const auto touches = [](IRelationalOperator* r, IPolygon* other, VARIANT_BOOL* result) {
        return r->Touches(other, result);
    };
    // The polygons change while this loop runs: for an earlier j, workPolygons_[j] may already be
    // the accepted copy. Testing against candidates[j] too covers later ones that may still be
    // swapped, so two copies that are each harmless alone can't end up in conflict.
    for (int32_t i = 0; i < n; ++i) {
        if (const HRESULT hr = PollCancel(); FAILED(hr)) {
            return hr;
        }
        IPolygon* candidate = candidates[i];
        if (candidate == workPolygons_[i].polygon) {
            continue;
        }
        bool meets = false;
        for (int32_t j = 0; j < n && !meets; ++j) {
            if (j == i) {
                continue;
            }
            IPolygon* other = workPolygons_[j].polygon;
            // Overlapping and touching both count as meeting, but one polygon lying strictly
            // inside another is neither, so nested breaks don't block each other.
            meets = Holds(candidate, other, overlaps) || Holds(candidate, candidates[j], overlaps) ||
                    Holds(candidate, other, touches) || Holds(candidate, candidates[j], touches);
        }
        if (!meets) {
            // The work list needs a reference of its own, because the candidates list gives up its
            // one when the function returns.
            candidate->AddRef();
            workPolygons_[i].polygon->Release();
            workPolygons_[i].polygon = candidate;
        }
    }
    return S_OK;
}

}  // namespace meridane
