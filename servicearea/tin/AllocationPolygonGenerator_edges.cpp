// The traversal-edge cache of the allocation polygon generator: edge rows read into pieces, their end points
// from the junction rows, each facility's rows, the facility points, the per-feature facility counts and the
// extent of the pieces.

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "host/interfaces/host_guids.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"
#include "servicearea/tin/MinimumImpedanceSelection.h"

namespace meridane {

namespace {

// NaN marks a coordinate that is not known yet. ReadEdgeRow writes it into both ends of a piece
// before it looks for the junctions, and the later steps search for it to decide which ends still
// have to be found.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr LONG kJunctionElements = 1;
constexpr LONG kDoubleFieldType = 3;
// Measured in positions along a feature, which run from 0 to 1. Known ends nearer than this to a
// missing position are not used, so the two ends that InterpolateMissingEnds divides by are more
// than 2e-05 apart.
constexpr double kInterpolationGap = 1e-05;
constexpr double kJunctionTableLoadFactor = 10.0;
constexpr int32_t kSourceCountsHint = 2048;
constexpr double kSourceCountsLoadFactor = 0.667;

// Reads a field and converts it in place to the wanted type. A negative index, which is what a
// failed field lookup leaves, a failed read and a value that cannot be converted, such as a null,
// all give false, so callers need one test only.
bool ReadValue(IRow* row, LONG index, VARTYPE type, HxCore::Variant* value) noexcept {
    return index >= 0 && SUCCEEDED(row->get_Value(index, value)) &&
           SUCCEEDED(VariantChangeTypeEx(value, value, LOCALE_USER_DEFAULT, 0, type));
}

// Gets the point through the row's feature interface and its shape. A row without a shape, or with
// a shape that is not a point, gives false, and the callers then skip that row.
bool ReadPoint(IRow* row, double* x, double* y) noexcept {
    ComPtr<IFeature> feature;
    ComPtr<IGeometry> shape;
    ComPtr<IPoint> point;
    if (FAILED(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) || !feature ||
        FAILED(feature->get_Shape(shape.GetAddressOf())) || !shape ||
        FAILED(shape->QueryInterface(IID_PPV_ARGS(point.GetAddressOf()))) || !point) {
        return false;
    }
    return SUCCEEDED(point->QueryCoords(x, y));
}

// The next row of a cursor: false at the end and when the cursor fails, whose HRESULT then is in *hr.
bool NextRow(ICursor* cursor, ComPtr<IRow>* row, HRESULT* hr) noexcept {
    *hr = cursor->NextRow(row->ReleaseAndGetAddressOf());
    // A cursor that reports success but hands out no row is treated as being at its end. Callers
    // may therefore use the row without a null test, and FAILED on the HRESULT after the loop
    // still tells a broken cursor from a finished one.
    if (*hr == S_OK && !*row) {
        *hr = S_FALSE;
    }
    return *hr == S_OK;
}

// NaN is the one value that does not equal itself, so this is false exactly for an unknown
// coordinate.
bool IsNumber(double v) noexcept {
    return v == v;
}

// A known end of a feature's group: its point and position.
struct KnownEnd {
    double x;
    double y;
    double position;
};

}  // namespace

// Without a tracker the work cannot be cancelled. A tracker whose call fails counts as a request
// to stop, and the answer stays in continue_ after the return.
HRESULT AllocationPolygonGenerator::PollCancel() noexcept {
    if (!cancelTracker_) {
        return S_OK;
    }
    if (FAILED(cancelTracker_->Continue(&continue_))) {
        continue_ = VARIANT_FALSE;
    }
    return continue_ == VARIANT_FALSE ? E_ABORT : S_OK;
}

// A linear search over the excluded ids, run once for each edge row whose source id can be read.
// An empty list excludes nothing.
bool AllocationPolygonGenerator::IsExcludedSource(uint32_t sourceId) const noexcept {
    for (const uint32_t id : excludedSourceIds_) {
        if (id == sourceId) {
            return true;
        }
    }
    return false;
}

// Rebuilds edgePieces_ from the given cursor, or from the whole edge class when the cursor is
// null. Rows are first gathered in a local array, their missing ends are filled in, and only then
// is the array copied or reduced into edgePieces_. A failure on the way leaves edgePieces_ empty
// or partly filled, never with the pieces of the previous call.
HRESULT AllocationPolygonGenerator::CacheTraversalEdges(ICursor* cursor) {
    edgePieces_.clear();
    maxCost_ = 0.0;
    // The junction table is made by the first call that finds setUpDone_ set and is reused by
    // later ones. It has to be in place before the row loop, because ReadEdgeRow uses it without a
    // null test in that state.
    if (setUpDone_ && !junctionCoordinates_) {
        LONG rows = 0;
        if (const HRESULT hr = edgeClass_->RowCount(nullptr, &rows); FAILED(hr)) {
            return hr;
        }
        // The size hint allows two junctions for each edge row plus 100, so 500 rows ask for 1100.
        // The sum is done in 64 bits and capped at the largest int32_t, as doubling a large LONG
        // would overflow.
        junctionCoordinates_ = platform::mem::New<ElementIdHashTable<PointXY>>(
            static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(rows) + 100, 0x7FFFFFFF)),
            kJunctionTableLoadFactor);
        if (!junctionCoordinates_) {
            return E_OUTOFMEMORY;
        }
        if (const HRESULT hr = FetchJunctionCoordinates(); FAILED(hr)) {
            return hr;
        }
    }
    ComPtr<ICursor> rows(cursor);
    if (!rows) {
        if (const HRESULT hr = edgeClass_->Search(nullptr, VARIANT_TRUE, rows.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
    }
    PagedArray<TraversedPiece> local(TraversedPiece::Empty());
    if (!local.ok()) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    int32_t read = 0;
    int32_t excluded = 0;
    ComPtr<IRow> row;
    HRESULT next = S_OK;
    // The cancel tracker is polled for every row, so a long read can be stopped. Leaving here
    // drops the local pieces and does not touch the flags set at the end.
    while (NextRow(rows.Get(), &row, &next)) {
        ++read;
        if (const HRESULT hr = PollCancel(); FAILED(hr)) {
            return hr;
        }
        TraversedPiece piece = TraversedPiece::Empty();
        bool keep = false;
        bool isExcluded = false;
        if (const HRESULT hr = ReadEdgeRow(row.Get(), &piece, &keep, &isExcluded); FAILED(hr)) {
            return hr;
        }
        // Excluded rows are counted apart from rows that are merely unusable, since only the
        // excluded ones may set allEdgesExcluded_.
        excluded += isExcluded ? 1 : 0;
        // 0xFFFFFFFF is a source id of -1 after the cast to unsigned, so a row that names no
        // source is dropped even when its other fields are good.
        if (keep && piece.SourceID != 0xFFFFFFFFu && !local.append(piece)) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
    }
    if (FAILED(next)) {
        return next;
    }
    // Must run before the selection below, so that the pieces passed on already carry the end
    // points that could be found. It also sorts the local array.
    if (const HRESULT hr = PopulateEdgeEndpoints(local); FAILED(hr)) {
        return hr;
    }
    // With overlapping polygons and a facility column every piece is kept, because facilities may
    // share a feature. In the other cases SelectMinimumImpedancePieces decides what goes into
    // edgePieces_.
    if (exclusivePolygons_ == VARIANT_FALSE && usePartition_) {
        for (int32_t i = 0; i < local.count(); ++i) {
            if (!edgePieces_.append(*local.at(i))) {
                return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
            }
        }
    } else if (!SelectMinimumImpedancePieces(local, -1, exclusivePolygons_ != VARIANT_FALSE,
                                             travelFromFacility_, edgePieces_)) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    // The counting sorts edgePieces_ by source feature, so it has to come before the sort by
    // facility. The other way round would leave the facility order broken.
    if (exclusivePolygons_ != VARIANT_FALSE) {
        CountFacilitiesPerSourceFeature();
    }
    StableSortByFacility(edgePieces_, edgePieces_.count());
    // The two flags exclude each other. No rows read sets the first; 5 rows read and 5 excluded
    // sets the second; 5 read and 4 excluded sets neither, even if the fifth row was unusable.
    noEdgesTraversed_ = read == 0;
    allEdgesExcluded_ = read > 0 && excluded == read;
    return S_OK;
}

// Fills one piece from one edge row. A row that lacks something needed is no error: the method
// returns S_OK with keep still false, and the caller goes on. Only a failing junction query or
// junction cursor returns an error.
HRESULT AllocationPolygonGenerator::ReadEdgeRow(IRow* row,
                                                TraversedPiece* piece,
                                                bool* keep,
                                                bool* excluded) noexcept {
    *keep = false;
    *excluded = false;
    ComPtr<ITraversalRow> element;
    if (FAILED(row->QueryInterface(IID_PPV_ARGS(element.GetAddressOf()))) || !element) {
        return S_OK;
    }
    LONG sourceId = -1;
    if (FAILED(element->get_SourceID(&sourceId))) {
        return S_OK;
    }
    piece->SourceID = static_cast<uint32_t>(sourceId);
    // Tested before the fields are read, so an excluded row is counted as excluded even when its
    // costs or junctions could not be read.
    if (IsExcludedSource(piece->SourceID)) {
        *excluded = true;
        return S_OK;
    }
    HxCore::Variant oid;
    HxCore::Variant cumul;
    HxCore::Variant attr;
    if (!ReadValue(row, objectIdField_, VT_I4, &oid) || !ReadValue(row, cumulField_, VT_R8, &cumul) ||
        !ReadValue(row, attrField_, VT_R8, &attr)) {
        return S_OK;
    }
    piece->EdgeOID = static_cast<uint32_t>(oid.lVal);
    piece->ToCost = cumul.dblVal;
    // The cumulative cost belongs to the far end of the edge and attr is the cost of the edge
    // itself. A cumulative cost of 12 and an edge cost of 5 give FromCost 7 and ToCost 12.
    piece->FromCost = cumul.dblVal - attr.dblVal;
    // Without a facility column every piece has facility -1, so the sorts and groupings by
    // facility treat them all as one group.
    piece->FacilityID = -1;
    if (usePartition_) {
        HxCore::Variant facility;
        if (!ReadValue(row, partitionField_, VT_I4, &facility)) {
            return S_OK;
        }
        piece->FacilityID = facility.lVal;
    }
    LONG sourceOid = -1;
    if (FAILED(element->get_SourceOID(&sourceOid)) ||
        FAILED(element->get_FromPosition(&piece->FromPosition)) ||
        FAILED(element->get_ToPosition(&piece->ToPosition))) {
        return S_OK;
    }
    piece->SourceOID = static_cast<uint32_t>(sourceOid);
    // Written as a negated range test so that a NaN position is rejected too. Interpolation relies
    // on positions from 0 to 1.
    if (!(piece->FromPosition >= 0.0 && piece->FromPosition <= 1.0 && piece->ToPosition >= 0.0 &&
          piece->ToPosition <= 1.0)) {
        return S_OK;
    }
    HxCore::Variant fromJunction;
    HxCore::Variant toJunction;
    if (!ReadValue(row, fromJunctionField_, VT_I4, &fromJunction) ||
        !ReadValue(row, toJunctionField_, VT_I4, &toJunction)) {
        return S_OK;
    }
    // Only rows that passed the checks above raise the maximum. Since it starts at 0.0 for each
    // call, maxCost_ is never negative. The exclusive surface derives its wall heights from it,
    // for instance 1.1 times this value.
    maxCost_ = std::max({maxCost_, piece->FromCost, piece->ToCost});
    // Every row starts with unknown ends, so that a missing junction never lends another row's point.
    piece->X1 = piece->Y1 = piece->X2 = piece->Y2 = kNaN;
    // With the set-up done, ends come from the table filled earlier, at no query per row. A
    // junction missing there leaves its end NaN for PopulateEdgeEndpoints to resolve, and the
    // piece is still kept.
    if (setUpDone_) {
        PointXY point{};
        if (junctionCoordinates_->find(static_cast<uint32_t>(fromJunction.lVal), &point)) {
            piece->X1 = point.x;
            piece->Y1 = point.y;
        }
        if (junctionCoordinates_->find(static_cast<uint32_t>(toJunction.lVal), &point)) {
            piece->X2 = point.x;
            piece->Y2 = point.y;
        }
    } else if (const HRESULT hr =
                   ReadEndPointsFromJunctionRows(row, fromJunction.lVal, toJunction.lVal, piece);
               FAILED(hr)) {
        return hr;
    }
    *keep = true;
    return S_OK;
}

// Used while no junction table is available. It asks the traversal result for the junctions of
// this one edge and matches them by object id.
HRESULT AllocationPolygonGenerator::ReadEndPointsFromJunctionRows(IRow* row,
                                                                  LONG fromJunction,
                                                                  LONG toJunction,
                                                                  TraversedPiece* piece) noexcept {
    ComPtr<ITraversalResultQuery> query;
    // No query interface is not an error. The ends stay unknown and are resolved later with the
    // other missing ones.
    if (FAILED(traversalResult_->QueryInterface(IID_PPV_ARGS(query.GetAddressOf()))) || !query) {
        return S_OK;
    }
    ComPtr<ICursor> junctions;
    if (const HRESULT hr = query->QueryEdgeJunctions(row, VARIANT_TRUE, junctions.GetAddressOf());
        FAILED(hr)) {
        return hr;
    }
    ComPtr<IRow> junction;
    HRESULT next = S_OK;
    while (junctions && NextRow(junctions.Get(), &junction, &next)) {
        LONG oid = 0;
        double x = 0.0;
        double y = 0.0;
        if (FAILED(junction->get_OID(&oid)) || !ReadPoint(junction.Get(), &x, &y)) {
            continue;
        }
        // Two separate tests rather than an else, because an edge that starts and ends at the same
        // junction needs that point at both ends.
        if (oid == fromJunction) {
            piece->X1 = x;
            piece->Y1 = y;
        }
        if (oid == toJunction) {
            piece->X2 = x;
            piece->Y2 = y;
        }
    }
    if (FAILED(next)) {
        return next;
    }
    return S_OK;
}

// Fills the table from junction id to point in one pass over the junction class. The ids are read
// from the field the traversal result names, not from the rows' object ids.
HRESULT AllocationPolygonGenerator::FetchJunctionCoordinates() noexcept {
    if (!traversalResult_ || !junctionCoordinates_) {
        return S_OK;
    }
    HxCore::BString idName;
    if (const HRESULT hr = traversalResult_->get_FieldName(host::TraversalField::kJunctionID, &idName);
        FAILED(hr)) {
        return hr;
    }
    // The class is kept in the member, and CollectFacilityPoints and ComputePolygonExtent use the
    // same one.
    if (!junctionClass_) {
        if (const HRESULT hr =
                traversalResult_->get_ElementClass(kJunctionElements, junctionClass_.GetAddressOf());
            FAILED(hr)) {
            return hr;
        }
    }
    LONG index = -1;
    if (const HRESULT hr = junctionClass_->FindField(idName, &index); FAILED(hr)) {
        return hr;
    }
    // Without an id column the table stays empty and the call succeeds. Every end is then unknown
    // at first and has to come from interpolation or the edge shapes.
    if (index == -1) {
        return S_OK;
    }
    ComPtr<ICursor> rows;
    if (const HRESULT hr = junctionClass_->Search(nullptr, VARIANT_TRUE, rows.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    ComPtr<IRow> row;
    HRESULT next = S_OK;
    while (NextRow(rows.Get(), &row, &next)) {
        HxCore::Variant id;
        PointXY point{};
        // A junction whose id or point cannot be read is left out. The pieces that refer to it
        // keep NaN at that end.
        if (ReadValue(row.Get(), index, VT_I4, &id) && ReadPoint(row.Get(), &point.x, &point.y)) {
            HRESULT hr = S_OK;
            junctionCoordinates_->set(static_cast<uint32_t>(id.lVal), point, &hr);
            if (FAILED(hr)) {
                return E_OUTOFMEMORY;
            }
        }
    }
    if (FAILED(next)) {
        return next;
    }
    return S_OK;
}

// A negative facilityId means all facilities at once: their points are collected and the null
// cursor makes CacheTraversalEdges read the whole edge class. Otherwise only the rows of that
// facility are read, which needs the ranges of IndexFacilityOidRanges to be in place.
HRESULT AllocationPolygonGenerator::PrepareFacilityEdges(int32_t facilityId) {
    if (!traversalResult_ || (facilityId >= 0 && partitionFieldName_.IsEmpty())) {
        return E_UNEXPECTED;
    }
    ComPtr<ICursor> cursor;
    if (facilityId < 0) {
        if (const HRESULT hr = CollectFacilityPoints(); FAILED(hr)) {
            return hr;
        }
    } else if (const HRESULT hr =
                   OpenFacilityEdgeCursor(static_cast<uint32_t>(facilityId), cursor.GetAddressOf());
               FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = CacheTraversalEdges(cursor.Get()); FAILED(hr)) {
        return hr;
    }
    if (ReportAllEdgesExcluded(facilityId) == 1) {
        return S_OK;
    }
    // Cleared first, because ComputePolygonExtent can return S_FALSE without setting an extent,
    // and the one of an earlier facility must not stay behind.
    extent_.Reset();
    return ComputePolygonExtent(edgePieces_, -1);
}

// Scans the edge class once and notes which object ids belong to which facility, so that
// OpenFacilityEdgeCursor can later ask for one facility's rows without scanning again.
HRESULT AllocationPolygonGenerator::IndexFacilityOidRanges() {
    if (!edgeClass_) {
        return E_FAIL;
    }
    ComPtr<ITinInMemoryFeatureClass> own;
    if (SUCCEEDED(edgeClass_->QueryInterface(IID_PPV_ARGS(own.GetAddressOf()))) && own) {
        return E_NOTIMPL;
    }
    facilityOidRanges_.remove(facilityOidRanges_.count(), 0);
    ComPtr<ICursor> rows;
    if (const HRESULT hr = edgeClass_->Search(nullptr, VARIANT_TRUE, rows.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // Every run of consecutive rows of one facility is a range; a facility may have several.
    bool open = false;
    // The facility here is only a filler. The open flag, not the id, tells that a run has begun,
    // since -1 is also the id given to rows whose facility cannot be read.
    FacilityRange range{-1, 0, 0};
    ComPtr<IRow> row;
    HRESULT next = S_OK;
    while (NextRow(rows.Get(), &row, &next)) {
        LONG oid = 0;
        if (FAILED(row->get_OID(&oid))) {
            continue;
        }
        HxCore::Variant value;
        int32_t facility = -1;
        if (ReadValue(row.Get(), partitionField_, VT_I4, &value)) {
            facility = value.lVal;
        }
        // Object ids 1 and 2 of facility 7, 3 of facility 9 and 4 of facility 7 give the ranges 7:
        // 1 to 2, 9: 3 to 3 and 7: 4 to 4. A range stores just its two ends, so it stands for
        // every id between them.
        if (open && facility == range.facilityId) {
            range.last = static_cast<uint32_t>(oid);
            continue;
        }
        if (open && !facilityOidRanges_.append(range)) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
        range = FacilityRange{facility, static_cast<uint32_t>(oid), static_cast<uint32_t>(oid)};
        open = true;
    }
    if (FAILED(next)) {
        return next;
    }
    // The loop stores a run only when the next one begins, so the last run has to be stored here.
    // With no rows there is no open run and the list stays empty.
    if (open && !facilityOidRanges_.append(range)) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    return S_OK;
}

// Turns the facility's ranges back into single object ids and opens a cursor on those rows. On
// success the caller owns the returned cursor; a null cursor is turned into E_FAIL.
HRESULT AllocationPolygonGenerator::OpenFacilityEdgeCursor(uint32_t facilityId, ICursor** cursor) {
    *cursor = nullptr;
    ComPtr<ITinInMemoryFeatureClass> own;
    if (SUCCEEDED(edgeClass_->QueryInterface(IID_PPV_ARGS(own.GetAddressOf()))) && own) {
        return E_NOTIMPL;
    }
    ComPtr<ILongArray> oids;
    if (const HRESULT hr = CreateRunningInstance(CLSID_LongArray, &oids); FAILED(hr)) {
        return hr;
    }
    for (const FacilityRange& range : facilityOidRanges_) {
        if (static_cast<uint32_t>(range.facilityId) != facilityId) {
            continue;
        }
        // The counter is 64 bits wide because a 32-bit one would wrap to 0 after a last id of
        // 0xFFFFFFFF and the loop would never end.
        for (uint64_t oid = range.first; oid <= range.last; ++oid) {
            if (const HRESULT hr = oids->Add(static_cast<LONG>(oid)); FAILED(hr)) {
                return hr;
            }
        }
    }
    if (const HRESULT hr = edgeClass_->GetRows(oids.Get(), VARIANT_TRUE, cursor); FAILED(hr)) {
        return hr;
    }
    return *cursor ? S_OK : E_FAIL;
}

// Takes as a facility's point the junction that is cheapest to reach among the rows carrying its
// id. Missing columns are no error: the method then succeeds and adds no points.
HRESULT AllocationPolygonGenerator::CollectFacilityPoints() {
    if (!junctionClass_) {
        if (const HRESULT hr =
                traversalResult_->get_ElementClass(kJunctionElements, junctionClass_.GetAddressOf());
            FAILED(hr)) {
            return hr;
        }
    }
    ComPtr<IFields> fields;
    if (FAILED(junctionClass_->get_Fields(fields.GetAddressOf())) || !fields) {
        return S_OK;
    }
    LONG facilityField = -1;
    fields->FindField(HxCore::BString(u"FacilityID"), &facilityField);
    LONG costField = -1;
    LONG count = 0;
    fields->get_FieldCount(&count);
    // The cost column is the first field of the double type whose name begins with Attr_. The loop
    // stops there, so with several cost columns the field order decides.
    for (LONG i = 0; i < count && costField < 0; ++i) {
        ComPtr<IField> field;
        HxCore::BString name;
        LONG type = 0;
        if (SUCCEEDED(fields->get_Field(i, field.GetAddressOf())) && field &&
            SUCCEEDED(field->get_Type(&type)) && type == kDoubleFieldType &&
            SUCCEEDED(field->get_Name(&name)) && name.View().starts_with(u"Attr_")) {
            costField = i;
        }
    }
    if (facilityField < 0 || costField < 0) {
        return S_OK;
    }
    ComPtr<ICursor> rows;
    if (const HRESULT hr = junctionClass_->Search(nullptr, VARIANT_TRUE, rows.GetAddressOf()); FAILED(hr)) {
        return hr;
    }

    // The cheapest junction of each facility, in a scratch table of {cost, x, y}.
    struct Cheapest {
        double cost;
        PointXY point;
    };

    ElementIdHashTable<Cheapest> cheapest(0, kSourceCountsLoadFactor);
    ComPtr<IRow> row;
    HRESULT next = S_OK;
    while (NextRow(rows.Get(), &row, &next)) {
        HxCore::Variant facility;
        HxCore::Variant cost;
        Cheapest candidate{};
        if (!ReadValue(row.Get(), facilityField, VT_I4, &facility) ||
            !ReadValue(row.Get(), costField, VT_R8, &cost) ||
            !ReadPoint(row.Get(), &candidate.point.x, &candidate.point.y)) {
            continue;
        }
        candidate.cost = cost.dblVal;
        const uint32_t id = static_cast<uint32_t>(facility.lVal);
        Cheapest known{};
        // Only a strictly lower cost replaces the known junction, so on a tie the earlier row
        // wins. Costs 3, 0 and 0 in that order keep the second row.
        if (cheapest.find(id, &known) && !(candidate.cost < known.cost)) {
            continue;
        }
        HRESULT hr = S_OK;
        cheapest.set(id, candidate, &hr);
        if (FAILED(hr)) {
            return E_OUTOFMEMORY;
        }
    }
    if (FAILED(next)) {
        return next;
    }
    uint32_t id = 0;
    Cheapest best{};
    // The points are copied over only after the scan has ended well. A cursor that fails midway
    // therefore leaves facilityPoints_ as it was.
    for (bool more = cheapest.first(&id, &best); more; more = cheapest.next(&id, &best)) {
        HRESULT hr = S_OK;
        facilityPoints_.set(id, best.point, &hr);
        if (FAILED(hr)) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Gathers the break values that apply to the current facility, without duplicates and in ascending
// order. PopulateEdgeEndpoints uses them to tell which features must not be interpolated.
HRESULT AllocationPolygonGenerator::CollectBreakValues() noexcept {
    if (!rangeSets_) {
        return S_FALSE;
    }
    breakValues_.remove(breakValues_.count(), 0);
    LONG count = 0;
    if (const HRESULT hr = rangeSets_->get_Count(&count); FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        ComPtr<IPartitionAccumulationRanges> ranges;
        if (FAILED(rangeSets_->get_Element(i, element.GetAddressOf())) || !element ||
            FAILED(element->QueryInterface(IID_PPV_ARGS(ranges.GetAddressOf()))) || !ranges) {
            return E_INVALIDARG;
        }
        uint32_t index = 0;
        ranges->GetIndex(&index);
        // A currentFacilityId_ of -1 accepts the first range set. Any other id skips sets until
        // the index matches, and the break at the end of the loop body makes sure only one set is
        // used.
        if (currentFacilityId_ != -1 && index != static_cast<uint32_t>(currentFacilityId_)) {
            continue;
        }
        ComPtr<IDoubleArray> values;
        LONG n = 0;
        if (SUCCEEDED(ranges->GetRanges(values.GetAddressOf())) && values &&
            SUCCEEDED(values->get_Count(&n))) {
            for (LONG k = 0; k < n; ++k) {
                double v = 0.0;
                if (SUCCEEDED(values->get_Element(k, &v))) {
                    if (const HRESULT hr = AddUniqueBreakValue(v); FAILED(hr)) {
                        return hr;
                    }
                }
            }
        }
        break;
    }
    std::sort(breakValues_.begin(), breakValues_.end());
    return S_OK;
}

// Returns S_FALSE for a value that is already there, which the caller takes as success. Equality
// is exact, so two values that differ only by rounding are both kept.
HRESULT AllocationPolygonGenerator::AddUniqueBreakValue(double value) noexcept {
    if (std::find(breakValues_.begin(), breakValues_.end(), value) != breakValues_.end()) {
        return S_FALSE;
    }
    // A break that cannot be stored would lose its polygon while the generation succeeds.
    if (!breakValues_.append(value)) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    return S_OK;
}

// Finds the end points that the junctions did not give. Pieces of the same facility and feature
// are treated as a group: cheap interpolation between known ends is tried first, and whatever is
// still unknown is read from the edge shapes.
HRESULT AllocationPolygonGenerator::PopulateEdgeEndpoints(PagedArray<TraversedPiece>& pieces) {
    // Only running out of memory ends it: the breaks decide which ends are interpolated.
    if (const HRESULT hr = CollectBreakValues(); hr == kOutOfMemory) {
        return hr;
    }
    const int32_t n = pieces.count();
    // Sorting brings each group together. It must come before the pointers below are taken,
    // because they point into this array and a later sort would leave them at other pieces.
    pieces.sort(0, n - 1, piece_order::ByFacilitySourceIdSourceObject);
    PagedArray<TraversedPiece*> requests(nullptr);
    PagedArray<TraversedPiece*> group(nullptr);
    if (!requests.ok() || !group.ok()) {
        return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
    }
    for (int32_t start = 0; start < n;) {
        int32_t end = start + 1;
        while (end < n &&
               piece_order::ByFacilitySourceIdSourceObject(*pieces.at(start), *pieces.at(end)) == 0) {
            ++end;
        }
        bool unknown = false;
        for (int32_t k = start; k < end && !unknown; ++k) {
            unknown = pieces.at(k)->HasUnknownPoint();
        }
        // A group with all its points known needs no work, and skipping it here saves the test
        // against every break.
        if (!unknown) {
            start = end;
            continue;
        }
        bool crossesBreak = false;
        if (!group.clear()) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
        for (int32_t k = start; k < end; ++k) {
            TraversedPiece* piece = pieces.at(k);
            for (const double b : breakValues_) {
                // A break counts when it lies above FromCost and not above ToCost. For a piece
                // from 4 to 10 a break of 10 counts and a break of 4 does not, so a break at a
                // shared end belongs to one piece only.
                crossesBreak = crossesBreak || (piece->FromCost < b && b <= piece->ToCost);
            }
            if (!group.append(piece)) {
                return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
            }
        }
        // Interpolation is a straight line between known ends and ignores bends in the feature. It
        // is not used where a break crosses the group, nor for a group of one piece.
        if (crossesBreak || end - start == 1 || !InterpolateMissingEnds(group)) {
            for (int32_t k = start; k < end; ++k) {
                // Tested again for each piece, since interpolation may have completed some of them
                // before it gave up on the group. Only those still lacking a point cost a feature
                // read.
                if (pieces.at(k)->HasUnknownPoint() && !requests.append(pieces.at(k))) {
                    return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
                }
            }
        }
        start = end;
    }
    return FetchEndPointsFromEdgeRows(requests);
}

// Fills missing ends from the nearest known ends on either side along the feature. False means
// that at least one piece is still incomplete; ends filled before that point stay filled.
bool AllocationPolygonGenerator::InterpolateMissingEnds(PagedArray<TraversedPiece*>& group) noexcept {
    // Known ends of the group, at most two per piece; a larger group takes its ends from the rows' shapes.
    constexpr int32_t kMaxKnown = 512;
    KnownEnd known[kMaxKnown];
    // A piece adds at most two known ends, so 256 pieces fill the 512 places exactly. This test is
    // the only guard against writing past the array.
    if (group.count() > kMaxKnown / 2) {
        return false;
    }
    int32_t count = 0;
    // The known ends are collected before anything is filled in, so an interpolated point never
    // serves as the base of another one.
    for (int32_t i = 0; i < group.count(); ++i) {
        const TraversedPiece& piece = **group.at(i);
        if (IsNumber(piece.X1) && IsNumber(piece.Y1)) {
            known[count++] = {piece.X1, piece.Y1, piece.FromPosition};
        }
        if (IsNumber(piece.X2) && IsNumber(piece.Y2)) {
            known[count++] = {piece.X2, piece.Y2, piece.ToPosition};
        }
    }
    for (int32_t i = 0; i < group.count(); ++i) {
        TraversedPiece& piece = **group.at(i);
        if (!piece.HasUnknownPoint()) {
            continue;
        }
        // One end is filled per piece. If both are missing, the start is filled, the check below
        // finds the piece still incomplete, and the far end has to come from the edge's shape.
        const bool fromEnd = !(IsNumber(piece.X1) && IsNumber(piece.Y1));
        const double missing = fromEnd ? piece.FromPosition : piece.ToPosition;
        const KnownEnd* lower = nullptr;
        const KnownEnd* upper = nullptr;
        for (int32_t k = 0; k < count; ++k) {
            const KnownEnd& end = known[k];
            if (std::fabs(end.position - missing) <= kInterpolationGap) {
                continue;
            }
            if (end.position < missing && (!lower || end.position > lower->position)) {
                lower = &end;
            }
            if (end.position > missing && (!upper || end.position < upper->position)) {
                upper = &end;
            }
        }
        // A missing position beyond the outermost known ends is not extrapolated.
        if (!lower || !upper) {
            return false;
        }
        // For a missing position of 0.5 between known ends at 0.2 with x 10 and at 0.8 with x 40,
        // t is 0.3 / 0.6 = 0.5 and x becomes 25.
        const double t = (missing - lower->position) / std::fabs(upper->position - lower->position);
        const double x = lower->x + t * (upper->x - lower->x);
        const double y = lower->y + t * (upper->y - lower->y);
        if (fromEnd) {
            piece.X1 = x;
            piece.Y1 = y;
        } else {
            piece.X2 = x;
            piece.Y2 = y;
        }
        if (piece.HasUnknownPoint()) {
            return false;
        }
    }
    return true;
}

// Reads one feature per piece, which is why interpolation is tried first. A feature that cannot be
// fetched ends the whole call, while a missing or empty shape just leaves that piece's ends
// unknown.
HRESULT AllocationPolygonGenerator::FetchEndPointsFromEdgeRows(
    PagedArray<TraversedPiece*>& requests) noexcept {
    // The row's own shape runs along the feature from its FromPosition to its ToPosition, so its ends are
    // the points the piece lacks.
    for (int32_t i = 0; i < requests.count(); ++i) {
        TraversedPiece& piece = **requests.at(i);
        ComPtr<IFeature> feature;
        if (const HRESULT hr =
                edgeClass_->GetFeature(static_cast<LONG>(piece.EdgeOID), feature.GetAddressOf());
            FAILED(hr)) {
            return hr;
        }
        ComPtr<IGeometry> shape;
        ComPtr<IPolyline> line;
        if (!feature || FAILED(feature->get_Shape(shape.GetAddressOf())) || !shape ||
            FAILED(shape->QueryInterface(IID_PPV_ARGS(line.GetAddressOf()))) || !line) {
            continue;
        }
        VARIANT_BOOL empty = VARIANT_TRUE;
        if (FAILED(line->get_IsEmpty(&empty)) || empty != VARIANT_FALSE) {
            continue;
        }
        ComPtr<IPoint> from;
        ComPtr<IPoint> to;
        // Only an end that is unknown is written, so a point taken from a junction is not replaced
        // by the end of the shape.
        if (!(IsNumber(piece.X1) && IsNumber(piece.Y1)) &&
            SUCCEEDED(line->get_FromPoint(from.GetAddressOf())) && from) {
            from->QueryCoords(&piece.X1, &piece.Y1);
        }
        if (!(IsNumber(piece.X2) && IsNumber(piece.Y2)) && SUCCEEDED(line->get_ToPoint(to.GetAddressOf())) &&
            to) {
            to->QueryCoords(&piece.X2, &piece.Y2);
        }
    }
    return S_OK;
}

// Records for each source feature whether the pieces in edgePieces_ come from one facility or from
// several. It leaves the array sorted by source feature, so the caller has to restore the facility
// order.
void AllocationPolygonGenerator::CountFacilitiesPerSourceFeature() {
    const int32_t n = edgePieces_.count();
    edgePieces_.sort(0, n - 1, piece_order::BySourceObject);
    for (int32_t start = 0; start < n;) {
        int32_t end = start + 1;
        bool one = true;
        while (end < n && piece_order::BySourceObject(*edgePieces_.at(start), *edgePieces_.at(end)) == 0) {
            // Comparing with the first piece of the group is enough, because a single different
            // facility makes the feature shared.
            one = one && edgePieces_.at(end)->FacilityID == edgePieces_.at(start)->FacilityID;
            ++end;
        }
        // The stored 2 means more than one: a feature reached by three facilities also gets 2.
        SetSourceFeatureFacilityCount(edgePieces_.at(start)->SourceID, edgePieces_.at(start)->SourceOID,
                                      one ? 1 : 2);
        start = end;
    }
}

// Gives 0 for a feature that was never counted, so callers must tell 0 apart from a stored 1 or 2
// if the difference matters to them.
uint32_t AllocationPolygonGenerator::SourceFeatureFacilityCount(uint32_t sourceId,
                                                                uint32_t oid) const noexcept {
    for (const SourceFacilityCounts& entry : facilityCounts_) {
        uint32_t count = 0;
        if (entry.sourceId == sourceId && entry.table->find(oid, &count)) {
            return count;
        }
    }
    return 0;
}

void AllocationPolygonGenerator::SetSourceFeatureFacilityCount(uint32_t sourceId,
                                                               uint32_t oid,
                                                               uint32_t count) noexcept {
    // An allocation that fails leaves the count out: features without one count as reached by one facility.
    try {
        ElementIdHashTable<uint32_t>* table = nullptr;
        for (const SourceFacilityCounts& entry : facilityCounts_) {
            if (entry.sourceId == sourceId) {
                table = entry.table;
                break;
            }
        }
        // A table is made the first time a source is seen. Once appended it belongs to
        // facilityCounts_; if the append fails nobody else holds it, so it is deleted here.
        if (!table) {
            table = platform::mem::NewOrThrow<ElementIdHashTable<uint32_t>>(kSourceCountsHint,
                                                                            kSourceCountsLoadFactor);
            if (!facilityCounts_.append(SourceFacilityCounts{sourceId, table})) {
                ElementIdHashTable<uint32_t>::Delete(table);
                return;
            }
        }
        // May throw when the table has to grow. The catch below is needed because the method is
        // noexcept, and an exception that escaped would end the process.
        table->set(oid, count);
    } catch (const std::bad_alloc&) {
    }
}

// Works out the area the surface has to cover and stores it in extent_ only at the very end, so
// that a failure or an S_FALSE leaves extent_ unchanged. A facilityId of -1 takes the pieces of
// all facilities.
HRESULT AllocationPolygonGenerator::ComputePolygonExtent(PagedArray<TraversedPiece>& pieces,
                                                         int32_t facilityId) {
    if (const HRESULT hr = PollCancel(); FAILED(hr)) {
        return hr;
    }
    if (FAILED(ConvertMetersToMapUnits(trimDistanceMeters_, &trimDistance_))) {
        return E_FAIL;
    }
    ComPtr<IEnvelope> extent;
    if (usePartition_) {
        if (pieces.count() == 0) {
            return S_FALSE;
        }
        // The box starts inside out, with its minimum at plus infinity, so the first piece always
        // sets all four sides.
        double xMin = std::numeric_limits<double>::infinity();
        double yMin = xMin;
        double xMax = -xMin;
        double yMax = -xMin;
        int32_t collected = 0;
        for (int32_t i = 0; i < pieces.count(); ++i) {
            const TraversedPiece& piece = *pieces.at(i);
            // Pieces with an unknown end are left out, as a NaN would spoil the comparisons. If no
            // piece remains the result is S_FALSE, not an extent of infinite size.
            if ((facilityId != -1 && piece.FacilityID != facilityId) || piece.HasUnknownPoint()) {
                continue;
            }
            xMin = std::min({xMin, piece.X1, piece.X2});
            yMin = std::min({yMin, piece.Y1, piece.Y2});
            xMax = std::max({xMax, piece.X1, piece.X2});
            yMax = std::max({yMax, piece.Y1, piece.Y2});
            collected += 2;
        }
        if (collected == 0) {
            return S_FALSE;
        }
        if (const HRESULT hr = CreateRunningInstance(CLSID_Envelope, &extent); FAILED(hr)) {
            return hr;
        }
        extent->putref_SpatialReference(spatialReference_.Get());
        if (const HRESULT hr = extent->PutCoords(xMin, yMin, xMax, yMax); FAILED(hr)) {
            return hr;
        }
        // The margin is wider when exclusive polygons are also trimmed. The trim distance itself
        // is added separately below, as a length and not as a ratio.
        const double ratio = (exclusivePolygons_ != VARIANT_FALSE && trimDistanceMeters_ > 0.0) ? 1.1 : 1.025;
        if (const HRESULT hr = extent->Expand(ratio, ratio, VARIANT_TRUE); FAILED(hr)) {
            return hr;
        }
        if (trimDistanceMeters_ > 0.0) {
            if (const HRESULT hr = extent->Expand(trimDistance_, trimDistance_, VARIANT_FALSE); FAILED(hr)) {
                return hr;
            }
        }
        double width = 0.0;
        double height = 0.0;
        extent->get_Width(&width);
        extent->get_Height(&height);
        // A straight road along one axis gives a box without height or width, which a ratio cannot
        // widen. The box is then grown by its longer side: a width of 50 and a height of 0 expand
        // it by 50 both ways.
        if (width == 0.0 || height == 0.0) {
            const double grow = std::max(width, height);
            if (const HRESULT hr = extent->Expand(grow, grow, VARIANT_FALSE); FAILED(hr)) {
                return hr;
            }
        }
    } else {
        // Without a facility column the extent is that of the whole junction class, so the class
        // must have been opened before.
        if (!junctionClass_) {
            return E_FAIL;
        }
        if (const HRESULT hr = junctionClass_->get_Extent(extent.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
        if (!extent) {
            return E_FAIL;
        }
        if (trimDistanceMeters_ > 0.0) {
            if (const HRESULT hr = extent->Expand(trimDistance_, trimDistance_, VARIANT_FALSE); FAILED(hr)) {
                return hr;
            }
        }
        if (const HRESULT hr = extent->Expand(1.025, 1.025, VARIANT_TRUE); FAILED(hr)) {
            return hr;
        }
    }
    extent_ = std::move(extent);
    return S_OK;
}

}  // namespace meridane
