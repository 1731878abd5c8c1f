/*
 * Turns service-area search records, which carry the positions, costs and coordinates of edge
 * stretches, into polygons by way of a TIN. Initialize stores the inputs and derives the
 * tolerances; Generate then picks one of three modes. Each mode sums up the records per facility,
 * fills breaks_, builds a TIN, extracts polygons and writes them. BuildFacilityTin reads breaks_,
 * so CollectFacilityBreaks must have run for the same statistics just before. Overlapping mode
 * accepts one facility per call, non-overlapping mode builds a TIN for each facility, and merged
 * mode builds one for all.
 */
#include "servicearea/tin/TinServiceAreaPolygonGenerator.h"

#include <cmath>
#include <new>

#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"

namespace meridane {

namespace {

constexpr LONG kMessageTypeInformative = 0;
constexpr LONG kMessageTypeError = 100;

// A record with no extent along its edge.
bool IsDegenerate(const ServiceAreaSearchRecord& record) noexcept {
    // Positions 0.25 and 0.2500005 differ by 5e-7, under the limit, so such a record counts as
    // having no extent; 0.25 and 0.26 do not.
    return std::fabs(record.FromPosition - record.ToPosition) < 1e-6;
}

}  // namespace

// Ids, level and sequence start at values that mark them as not set. Members not named here keep
// whatever the type's own initialisation gives them.
ServiceAreaSearchRecord FreshServiceAreaSearchRecord() noexcept {
    ServiceAreaSearchRecord record;
    record.HierarchyValue = -1;
    record.FacilityObjectID = 0xFFFFFFFFu;
    record.SourceOID = -1;
    record.SourceID = -1;
    record.Sequence = -1;
    record.ExactGeometry = 0;
    return record;
}

ServiceAreaSearchRecord* AppendServiceAreaSearchRecord(ServiceAreaRecordList* list,
                                                       const ServiceAreaSearchRecord& record) noexcept {
    return list ? list->append(record) : nullptr;
}

// linePoints_ is a second interface of linePolyline_, not another object, so points written
// through it change the polyline. A failure at any step is thrown as bad_alloc, so a constructed
// generator has all of these helpers.
TinServiceAreaPolygonGenerator::TinServiceAreaPolygonGenerator() : facilityStatistics_(0) {
    if (FAILED(CreateRunningInstance(CLSID_Point, &startPoint_)) ||
        FAILED(CreateRunningInstance(CLSID_Polyline, &linePolyline_))) {
        throw std::bad_alloc();
    }
    ComPtr<IZAware> zAware;
    if (FAILED(linePolyline_->QueryInterface(IID_PPV_ARGS(zAware.GetAddressOf()))) ||
        FAILED(zAware->put_ZAware(VARIANT_TRUE)) ||
        FAILED(linePolyline_->QueryInterface(IID_PPV_ARGS(linePoints_.GetAddressOf())))) {
        throw std::bad_alloc();
    }
}

TinServiceAreaPolygonGenerator::~TinServiceAreaPolygonGenerator() {
    ReleaseGeometryCaches();
    facilityStatistics_.clear();
}

void TinServiceAreaPolygonGenerator::ReleaseGeometryCaches() noexcept {
    geometryCaches_.release_all();
}

// The exclusion list, messages, progressor and cancel tracker may be null and are tested where
// they are used; the inputs tested here are required. The spatial reference has to be stored
// before its units are read, and the tolerance and unit factor follow from it.
HRESULT TinServiceAreaPolygonGenerator::Initialize(const Inputs& inputs) noexcept {
    if (!inputs.spatialReference || !inputs.edgeSourceClasses || !inputs.edgeSourceIds ||
        !inputs.polygonClass || !inputs.facilityNames || !inputs.facilityBreaks) {
        return E_INVALIDARG;
    }
    if (!polygonClassName_.Assign(inputs.polygonClassName.View())) {
        return E_OUTOFMEMORY;
    }
    spatialReference_ = inputs.spatialReference;
    edgeSourceClasses_ = inputs.edgeSourceClasses;
    edgeSourceIds_ = inputs.edgeSourceIds;
    mode_ = inputs.mode;
    splitAtBreaks_ = inputs.splitAtBreaks;
    polygonClass_ = inputs.polygonClass;
    facilityIdField_ = inputs.facilityIdField;
    fromBreakField_ = inputs.fromBreakField;
    toBreakField_ = inputs.toBreakField;
    nameField_ = inputs.nameField;
    outputPrecision_ = inputs.outputPrecision;
    breakFactor_ = inputs.breakFactor;
    facilityNames_ = inputs.facilityNames;
    facilityBreaks_ = inputs.facilityBreaks;
    messages_ = inputs.messages;
    stepProgressor_ = inputs.progressor;
    trackCancel_ = inputs.trackCancel;

    double falseX = 0.0;
    double falseY = 0.0;
    double xyUnits = 0.0;
    if (const HRESULT hr = spatialReference_->GetFalseOriginAndUnits(&falseX, &falseY, &xyUnits);
        FAILED(hr)) {
        return hr;
    }
    // Units per coordinate unit: without a positive count there is no resolution to snap to.
    if (!(xyUnits > 0.0) || !std::isfinite(xyUnits)) {
        return E_INVALIDARG;
    }
    // Two steps of the coordinate grid: with 10000 units per coordinate unit the tolerance is 2 /
    // 10000 = 0.0002.
    snapTolerance_ = 2.0 / xyUnits;
    ComPtr<IGeographicCoordinateSystem> geographic;
    isGeographic_ =
        SUCCEEDED(spatialReference_->QueryInterface(IID_PPV_ARGS(geographic.GetAddressOf()))) && geographic;
    // Geographic vertex distances take the coordinates in radians; degrees when the unit cannot be read.
    radiansPerUnit_ = 0.0;
    // The factor stays 0.0 for a reference that is not geographic. The fallback is about
    // 0.0174533, which turns 90 degrees into about 1.5708.
    if (isGeographic_ &&
        (FAILED(geographic->get_RadiansPerUnit(&radiansPerUnit_)) || !(radiansPerUnit_ > 0.0))) {
        radiansPerUnit_ = 3.14159265358979323846 / 180.0;
    }

    if (!massPoints_.reset(kMassPointReserve) ||
        (mode_ == kOverlapping && !uniqueMassPoints_.reset(kMassPointReserve))) {
        return E_OUTOFMEMORY;
    }
    // Emptied first, so that a repeated Initialize does not add to the ids of the call before. A
    // null exclusion list leaves it empty and no source is excluded.
    excludedSourceIds_.release();
    if (inputs.excludedSourceIds) {
        LONG count = 0;
        if (const HRESULT hr = inputs.excludedSourceIds->get_Count(&count); FAILED(hr)) {
            return hr;
        }
        for (LONG i = 0; i < count; ++i) {
            LONG id = 0;
            if (const HRESULT hr = inputs.excludedSourceIds->get_Element(i, &id); FAILED(hr)) {
                return hr;
            }
            if (!excludedSourceIds_.append(static_cast<int32_t>(id))) {
                return E_OUTOFMEMORY;
            }
        }
    }
    // Set after everything else has succeeded; until one call gets this far, Generate answers
    // E_UNEXPECTED.
    initialized_ = true;
    return S_OK;
}

bool TinServiceAreaPolygonGenerator::IsExcludedSource(int32_t sourceId) const noexcept {
    for (const int32_t id : excludedSourceIds_) {
        if (id == sourceId) {
            return true;
        }
    }
    return false;
}

// Work goes on unless the tracker clearly says stop: no tracker, or a Continue that fails, counts
// as not cancelled.
bool TinServiceAreaPolygonGenerator::Cancelled() const noexcept {
    if (!trackCancel_) {
        return false;
    }
    VARIANT_BOOL keepGoing = VARIANT_TRUE;
    return SUCCEEDED(trackCancel_->Continue(&keepGoing)) && keepGoing == VARIANT_FALSE;
}

// An unknown key gives an empty view, with found telling it apart from a facility whose name is
// empty. The view owns no text, so it must not be kept longer than the names it points to.
std::u16string_view TinServiceAreaPolygonGenerator::FacilityName(uint32_t key, bool* found) const noexcept {
    std::u16string_view name;
    const bool has = facilityNames_ && facilityNames_->find(key, &name);
    if (found) {
        *found = has;
    }
    return has ? name : std::u16string_view();
}

void TinServiceAreaPolygonGenerator::SetProgressMessage(
    const FacilityPolygonStatistics& statistics) noexcept {
    if (!stepProgressor_) {
        return;
    }
    HxCore::String text;
    // A facility without a name still gets its message, with the name left empty. When the text
    // cannot be formatted, the progressor keeps its earlier message.
    if (text.FormatMessage(LoadMessageText(kMsgBuildingFor), polygonClassName_.View(),
                           FacilityName(statistics.FacilityKey, nullptr))) {
        const HxCore::BString message(text.View());
        stepProgressor_->put_Message(message);
    }
}

// Returns code itself when the message was added or when there is nowhere to add it, so a caller
// can report and fail in one statement. E_OUTOFMEMORY replaces it when the message cannot be made.
// The sign of code picks the type: 0 is informative, 1 a warning, and E_FAIL, being negative, an
// error.
HRESULT TinServiceAreaPolygonGenerator::AddGeneratorMessage(std::u16string_view text, HRESULT code) noexcept {
    if (!messages_) {
        return code;
    }
    ComPtr<IGPMessage> message;
    if (FAILED(CreateRunningInstance(CLSID_GPMessage, &message)) || !message) {
        return E_OUTOFMEMORY;
    }
    const LONG type =
        code == 0 ? kMessageTypeInformative : (code > 0 ? kMessageTypeWarning : kMessageTypeError);
    const HxCore::BString description(text);
    // A length that differs from the text's shows that the string could not be copied in full.
    if (description.Length() != text.size()) {
        return E_OUTOFMEMORY;
    }
    message->put_Type(type);
    message->put_ErrorCode(static_cast<LONG>(code));
    message->put_Description(description);
    messages_->Add(message.Get());
    return code;
}

HRESULT TinServiceAreaPolygonGenerator::Generate(ServiceAreaRecordList* results) noexcept {
    if (!initialized_) {
        return E_UNEXPECTED;
    }
    if (!results || results->count() == 0) {
        return S_FALSE;
    }
    // The running maximum of the levels up to the first of 3 or more: above 3 densifies two levels.
    int32_t maxLevel = 0;
    // The order of the records counts. Levels 1, 2, 5 run up to 5 and give a densify level of 2,
    // while 1, 3, 5 stop at 3 and give 1.
    for (uint32_t i = 0; i < results->count() && maxLevel < 3; ++i) {
        maxLevel = std::max(maxLevel, (*results)[i].HierarchyValue);
    }
    densifyLevel_ = maxLevel > 3 ? 2 : 1;

    bool usable = false;
    // One record with some extent on a source that is not excluded is enough to go on.
    for (uint32_t i = 0; i < results->count() && !usable; ++i) {
        const ServiceAreaSearchRecord& record = (*results)[i];
        usable = !IsDegenerate(record) && !IsExcludedSource(record.SourceID);
    }
    if (!usable) {
        // The message is given once in a generator's life. Later calls without usable records
        // answer S_FALSE, so a caller that generates facility by facility does not repeat it.
        if (noEdgesReported_) {
            return S_FALSE;
        }
        noEdgesReported_ = true;
        return AddGeneratorMessage(LoadMessageText(kMsgNoEdgesTraversed), E_FAIL);
    }
    switch (mode_) {
        case kOverlapping:
            return GenerateOverlapping(results);
        case kNonOverlapping:
            return GenerateNonOverlapping(results);
        case kMerged: {
            const HRESULT hr = GenerateMerged(results);
            if (stepProgressor_) {
                stepProgressor_->put_StepValue(1);
            }
            return hr;
        }
        default:
            return E_INVALIDARG;
    }
}

// Gathers one entry per facility in a working copy, which is stored whenever the facility changes.
// For records of facilities 7, 7, 9, 7 it stores 7 with two records, then 9 with one, then loads 7
// again and stores it with three. Averages are worked out in a second pass, once the sums are
// complete.
HRESULT TinServiceAreaPolygonGenerator::ComputeFacilityStatistics(
    const ServiceAreaRecordList& results) noexcept {
    facilityStatistics_.clear();
    FacilityPolygonStatistics current;
    bool started = false;
    HRESULT hr = S_OK;
    for (uint32_t i = 0; i < results.count(); ++i) {
        const ServiceAreaSearchRecord& record = results[i];
        if (!started || record.FacilityObjectID != current.FacilityKey) {
            if (started) {
                facilityStatistics_.set(current.FacilityKey, current, &hr);
                if (FAILED(hr)) {
                    return hr;
                }
            }
            // The list need not be grouped by facility: a facility seen before goes on from its entry.
            if (!facilityStatistics_.find(record.FacilityObjectID, &current)) {
                current = FacilityPolygonStatistics{};
                current.FacilityKey = record.FacilityObjectID;
            }
            started = true;
        }
        // The from-point of the cheapest record becomes the facility's start. The comparison is
        // strict, so among equal costs the first record in the list wins.
        if (record.FromCost < current.MinFromCost) {
            current.MinFromCost = record.FromCost;
            current.StartX = record.FromX;
            current.StartY = record.FromY;
        }
        current.XMin = std::min({current.XMin, record.FromX, record.ToX});
        current.YMin = std::min({current.YMin, record.FromY, record.ToY});
        current.XMax = std::max({current.XMax, record.FromX, record.ToX});
        current.YMax = std::max({current.YMax, record.FromY, record.ToY});
        current.MaxToCost = std::max(current.MaxToCost, record.ToCost);
        current.RecordCount += 1;
        current.SumCostSpan += record.ToCost - record.FromCost;
        const double planar =
            std::hypot(std::fabs(record.ToX - record.FromX), std::fabs(record.ToY - record.FromY));
        current.SumPlanarLength += planar;
        current.SumEdgeLength += record.Length;
        // Compares the straight distance with the length along the edge: ends 30 and 40 apart give
        // 50, and a length of 100 gives a ratio of 0.5. Edges of up to ten tolerances are passed
        // over, since grid rounding weighs heavily in them. An edge that ends where it starts has
        // ratio 0 and is passed over too.
        if (record.Length > 10.0 * snapTolerance_) {
            const double ratio = planar / record.Length;
            if (ratio > 0.0 && ratio < current.MinStraightnessRatio) {
                current.MinStraightnessRatio = ratio;
            }
        }
    }
    // No change of facility follows the last run, so its entry has to be stored here.
    if (started) {
        facilityStatistics_.set(current.FacilityKey, current, &hr);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Overwriting an entry's value keeps the table's structure, so the walk can set as it goes.
    uint32_t key = 0;
    FacilityPolygonStatistics entry;
    for (bool more = facilityStatistics_.first(&key, &entry); more;
         more = facilityStatistics_.next(&key, &entry)) {
        if (entry.RecordCount != 0) {
            entry.AvgPlanarLength = entry.SumPlanarLength / entry.RecordCount;
            entry.AvgEdgeLength = entry.SumEdgeLength / entry.RecordCount;
        } else {
            entry.AvgPlanarLength = 0.0;
            entry.AvgEdgeLength = 0.0;
        }
        facilityStatistics_.set(key, entry, &hr);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Cuts the facility's break list to the cost really reached. Breaks 5, 10, 15 with a MaxToCost of
// 12 give 5, 10, 12; with 10 they give 5, 10, since 10 already closes the reach; with 20 they stay
// as they are. The values must ascend, because the loop ends at the first one beyond the reach. A
// facility without a list is E_UNEXPECTED.
HRESULT TinServiceAreaPolygonGenerator::CollectFacilityBreaks(const FacilityPolygonStatistics& statistics,
                                                              HeapArray<double>* breaks) noexcept {
    breaks->release();
    FacilityBreakList list;
    if (!facilityBreaks_ || !facilityBreaks_->find(statistics.FacilityKey, &list) || list.count <= 0 ||
        !list.values) {
        return E_UNEXPECTED;
    }
    for (int32_t i = 0; i < list.count; ++i) {
        const double value = list.values[i];
        if (value > statistics.MaxToCost) {
            // The reach ends inside this range: it closes at MaxToCost, unless a break already does.
            const bool closed = breaks->count() > 0 && (*breaks)[breaks->count() - 1] == statistics.MaxToCost;
            if (!closed && !breaks->append(statistics.MaxToCost)) {
                return E_OUTOFMEMORY;
            }
            break;
        }
        if (!breaks->append(value)) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

// Creates the TIN, opens it for editing, adds the records, then closes the boundary and densifies,
// in that order. On success the TIN comes back still in editing; the calling mode ends the editing
// once it has finished with the polygons.
HRESULT TinServiceAreaPolygonGenerator::BuildFacilityTin(ServiceAreaRecordList* results,
                                                         const FacilityPolygonStatistics& statistics,
                                                         ComPtr<ITin>* tin) noexcept {
    if (const HRESULT hr = CreateServiceAreaTin(statistics, tin); FAILED(hr)) {
        return hr;
    }
    ComPtr<ITinEdit> edit;
    if (const HRESULT hr = (*tin)->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    edit->put_IsEditing(VARIANT_TRUE);
    // In non-overlapping mode the list holds the records of several facilities while the TIN is
    // for one, so the facility's key goes along. The other modes pass -1.
    const int32_t key = mode_ == kNonOverlapping ? static_cast<int32_t>(statistics.FacilityKey) : -1;
    HRESULT hr = S_OK;
    if (mode_ != kMerged) {
        hr = SplitEdgeRecordsAtBreaks(results, breaks_);
    }
    if (SUCCEEDED(hr)) {
        hr = LoadEdgeGeometries(mode_ == kNonOverlapping, results);
    }
    if (SUCCEEDED(hr)) {
        hr = AddRecordsToTin(tin->Get(), *results, statistics, breaks_, key);
    }
    // Overlapping mode gets a second try for any failure so far other than a cancellation, which
    // must end the work. The edit interface belongs to the refused TIN, so it is dropped and asked
    // for again from the new one.
    if (FAILED(hr) && mode_ == kOverlapping && hr != E_ABORT) {
        // Mass points the TIN refused: start again with every record as a line.
        edit->put_IsEditing(VARIANT_FALSE);
        edit.Reset();
        tin->Reset();
        if (const HRESULT made = CreateServiceAreaTin(statistics, tin); FAILED(made)) {
            return made;
        }
        if (const HRESULT hrEdit = (*tin)->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf()));
            FAILED(hrEdit)) {
            return hrEdit;
        }
        edit->put_IsEditing(VARIANT_TRUE);
        hr = AddRecordsAsLines(tin->Get(), *results, statistics, breaks_, -1);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Non-overlapping mode must not do this, since the next facility's TIN is built from the same
    // list. After a merged run the caller's list is empty.
    if (mode_ == kMerged) {
        // The TIN holds the records now; the pages go back before the polygons are made.
        results->clear();
    }
    if (const HRESULT closed = CloseTinBoundary(tin->Get(), statistics); FAILED(closed)) {
        return closed;
    }
    // The breaks ascend, so the last one is the largest.
    const double largestBreak = breaks_.count() > 0 ? breaks_[breaks_.count() - 1] : 0.0;
    if (const HRESULT densified = DensifyTin(tin->Get(), statistics, 20.0, largestBreak); FAILED(densified)) {
        return densified;
    }
    // Set after every step has succeeded, so a failed build does not replace the TIN of an earlier
    // one.
    lastTin_ = tin->Get();
    return S_OK;
}

HRESULT TinServiceAreaPolygonGenerator::GenerateOverlapping(ServiceAreaRecordList* results) noexcept {
    if (const HRESULT hr = ComputeFacilityStatistics(*results); FAILED(hr)) {
        return hr;
    }
    if (facilityStatistics_.count() == 0) {
        return S_FALSE;
    }
    // This mode builds a single TIN from the whole list, so records of a second facility would be
    // mixed into the first one's polygons.
    if (facilityStatistics_.count() > 1) {
        return E_UNEXPECTED;
    }
    FacilityPolygonStatistics statistics;
    facilityStatistics_.first(nullptr, &statistics);
    if (statistics.RecordCount == 0) {
        return S_FALSE;
    }
    SetProgressMessage(statistics);
    if (const HRESULT hr = CollectFacilityBreaks(statistics, &breaks_); FAILED(hr) || breaks_.count() == 0) {
        return FAILED(hr) ? hr : S_FALSE;
    }
    ComPtr<ITin> tin;
    ServiceAreaPolygonList polygons;
    HRESULT hr = BuildFacilityTin(results, statistics, &tin);
    if (SUCCEEDED(hr)) {
        hr = ExtractFacilityPolygons(tin.Get(), statistics, breaks_, &polygons);
    }
    // The rings have to be made before writing, as the writer takes the list as it stands.
    if (SUCCEEDED(hr) && splitAtBreaks_) {
        hr = MakeBreakRings(&polygons);
    }
    if (SUCCEEDED(hr)) {
        hr = WriteServiceAreaPolygons(&polygons);
        if (stepProgressor_) {
            stepProgressor_->Step();
        }
    }
    // Reached after success and failure alike, so the polygons are released and editing ends on
    // both paths. The TIN is null when its creation failed.
    ReleaseServiceAreaPolygons(&polygons);
    if (tin) {
        ComPtr<ITinEdit> edit;
        if (SUCCEEDED(tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())))) {
            edit->put_IsEditing(VARIANT_FALSE);
        }
    }
    return hr;
}

// Polygons of all facilities are gathered in one list and nothing is written inside the loop,
// because overlaps between facilities can be settled only when every facility's polygons are
// there.
HRESULT TinServiceAreaPolygonGenerator::GenerateNonOverlapping(ServiceAreaRecordList* results) noexcept {
    if (const HRESULT hr = ComputeFacilityStatistics(*results); FAILED(hr)) {
        return hr;
    }
    if (facilityStatistics_.count() == 0) {
        return S_FALSE;
    }
    // The facilities in the table's order, copied out because the steps below look entries up.
    HeapArray<FacilityPolygonStatistics> facilities(HeapArray<FacilityPolygonStatistics>::NoBuffer{});
    uint32_t key = 0;
    FacilityPolygonStatistics entry;
    for (bool more = facilityStatistics_.first(&key, &entry); more;
         more = facilityStatistics_.next(&key, &entry)) {
        if (!facilities.append(entry)) {
            return E_OUTOFMEMORY;
        }
    }
    ServiceAreaPolygonList all;
    if (!all.ok()) {
        return E_OUTOFMEMORY;
    }
    HRESULT status = S_OK;
    for (const FacilityPolygonStatistics& statistics : facilities) {
        // Running out of memory or a cancellation ends the loop here. Other failures have been
        // turned back to S_OK below, so they cost one facility its polygons and not the rest.
        if (status == E_OUTOFMEMORY || status == E_ABORT) {
            break;
        }
        SetProgressMessage(statistics);
        if (const HRESULT hr = CollectFacilityBreaks(statistics, &breaks_);
            FAILED(hr) || breaks_.count() == 0) {
            continue;
        }
        ComPtr<ITin> tin;
        ServiceAreaPolygonList polygons;
        HRESULT hr = BuildFacilityTin(results, statistics, &tin);
        if (SUCCEEDED(hr)) {
            hr = ExtractFacilityPolygons(tin.Get(), statistics, breaks_, &polygons);
        }
        // With a single break there is no smaller polygon to cut out of a larger one.
        if (SUCCEEDED(hr) && splitAtBreaks_ && breaks_.count() > 1) {
            hr = MakeBreakRings(&polygons);
        }
        // Ownership moves entry by entry: the pointer is cleared in the facility's list so that
        // its release below does not drop a reference the overall list now holds. When an append
        // fails, the entries not yet moved are still released with the facility's list.
        for (uint32_t i = 0; SUCCEEDED(hr) && i < polygons.count(); ++i) {
            if (!all.append(polygons[i])) {
                hr = E_OUTOFMEMORY;
                break;
            }
            polygons[i].Polygon = nullptr;  // the overall list owns it now
        }
        ReleaseServiceAreaPolygons(&polygons);
        if (tin) {
            ComPtr<ITinEdit> edit;
            if (SUCCEEDED(tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())))) {
                edit->put_IsEditing(VARIANT_FALSE);
            }
        }
        if (FAILED(hr)) {
            status = hr;
            if (hr != E_OUTOFMEMORY && hr != E_ABORT) {
                // Reported at once, the last facility included; the others still get their polygons.
                HxCore::String text;
                if (!text.FormatMessage(LoadMessageText(kMsgUnableToCreatePolygonsForLocation),
                                        FacilityName(statistics.FacilityKey, nullptr))) {
                    return E_OUTOFMEMORY;
                }
                if (AddGeneratorMessage(text.View(), 1) == E_OUTOFMEMORY) {
                    return E_OUTOFMEMORY;
                }
                status = S_OK;
            }
        } else if (stepProgressor_) {
            stepProgressor_->Step();
        }
    }
    // Overlaps are settled before writing, so the output receives the divided polygons.
    if (SUCCEEDED(status)) {
        status = ResolveFacilityOverlaps(&all);
    }
    if (SUCCEEDED(status)) {
        status = WriteServiceAreaPolygons(&all);
    }
    ReleaseServiceAreaPolygons(&all);
    return status;
}

HRESULT TinServiceAreaPolygonGenerator::GenerateMerged(ServiceAreaRecordList* results) noexcept {
    if (const HRESULT hr = ComputeFacilityStatistics(*results); FAILED(hr)) {
        return hr;
    }
    if (facilityStatistics_.count() == 0) {
        return S_FALSE;
    }
    // Every facility's records together, their statistics merged.
    FacilityPolygonStatistics merged;
    uint32_t key = 0;
    FacilityPolygonStatistics entry;
    bool first = true;
    for (bool more = facilityStatistics_.first(&key, &entry); more;
         more = facilityStatistics_.next(&key, &entry)) {
        // The first entry is taken whole and given the key for all facilities, under which
        // CollectFacilityBreaks then looks up the breaks. The later entries widen the extent and
        // add to the sums.
        if (first) {
            merged = entry;
            merged.FacilityKey = kAllFacilitiesKey;
            first = false;
            continue;
        }
        merged.MaxToCost = std::max(merged.MaxToCost, entry.MaxToCost);
        merged.XMax = std::max(merged.XMax, entry.XMax);
        merged.YMax = std::max(merged.YMax, entry.YMax);
        merged.XMin = std::min(merged.XMin, entry.XMin);
        merged.YMin = std::min(merged.YMin, entry.YMin);
        merged.MinStraightnessRatio = std::min(merged.MinStraightnessRatio, entry.MinStraightnessRatio);
        merged.RecordCount += entry.RecordCount;
        merged.SumPlanarLength += entry.SumPlanarLength;
        merged.SumEdgeLength += entry.SumEdgeLength;
        merged.SumCostSpan += entry.SumCostSpan;
    }
    if (merged.RecordCount == 0) {
        return S_FALSE;
    }
    // Averages come from the merged sums, not from the facilities' averages. One record of length
    // 100 and three of length 20 give 160 / 4 = 40, where the mean of the two averages would be
    // 60.
    merged.AvgPlanarLength = merged.SumPlanarLength / merged.RecordCount;
    merged.AvgEdgeLength = merged.SumEdgeLength / merged.RecordCount;
    if (const HRESULT hr = CollectFacilityBreaks(merged, &breaks_); FAILED(hr) || breaks_.count() == 0) {
        return FAILED(hr) ? hr : S_FALSE;
    }
    ComPtr<ITin> tin;
    ServiceAreaPolygonList polygons;
    HeapArray<BreakTaggedPolygon> work(HeapArray<BreakTaggedPolygon>::NoBuffer{});
    HRESULT hr = BuildFacilityTin(results, merged, &tin);
    if (SUCCEEDED(hr)) {
        hr = ExtractMergedPolygons(tin.Get(), merged, breaks_, &work, &polygons);
    }
    // The working polygons are released whether or not the extraction succeeded; the list to be
    // written is separate and is released after the writing.
    for (BreakTaggedPolygon& entry : work) {
        if (entry.Polygon) {
            entry.Polygon->Release();
            entry.Polygon = nullptr;
        }
    }
    if (SUCCEEDED(hr)) {
        // The list is turned round before writing, so the polygon extracted last is written first.
        ReversePolygonList(&polygons);
        hr = WriteServiceAreaPolygons(&polygons);
        if (stepProgressor_) {
            stepProgressor_->Step();
        }
    }
    ReleaseServiceAreaPolygons(&polygons);
    if (tin) {
        ComPtr<ITinEdit> edit;
        if (SUCCEEDED(tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())))) {
            edit->put_IsEditing(VARIANT_FALSE);
        }
    }
    return hr;
}

}  // namespace meridane
