/*
 * Turns the traversed edges of a network solve into service-area polygons per break value. SetUp
 * checks the request, binds the result's classes and fields and borrows the tracker's progressor;
 * one of three modes then builds surfaces and contours, and FillPolygonEnumerator sorts and
 * delivers the collected results and clears the work state. PrepareEdgePieces is a second entrance
 * that only caches the edge pieces, sorted by edge, and must come before the piece queries. The
 * steps pass their data on through members, so their order matters.
 */
#include "servicearea/tin/AllocationPolygonGenerator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "host/interfaces/host_guids.h"
#include "platform/com/errorinfo.h"
#include "platform/com/variant.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/variant.h"
#include "platform/os/scope_guard.h"

#include "com/clsids.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/tin/MinimumImpedanceSelection.h"

namespace meridane {

namespace {

using platform::com::BstrView;

constexpr const OLECHAR* kServiceAreaSettingsKey = u"Software\\ZANT\\Meridane\\ServiceArea";
constexpr double kMetersPerDegree = 111111.11111111;
constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr int32_t kDefaultCurveGeneralizeMeters = 5;
constexpr LONG kIntegerFieldType = 1;
constexpr LONG kJunctionElements = 1;
constexpr LONG kEdgeElements = 2;
// What a mode answers when it stopped before the surfaces (S_FALSE: nothing to draw).
constexpr HRESULT kStoppedBeforeSurfaces = 2;

// A null BSTR counts as empty text, as is the COM convention.
bool IsEmptyText(BSTR text) noexcept {
    return text == nullptr || SysStringLen(text) == 0;
}

// Recognises the class by the interface it answers to; a null object is simply not one. SetUp and
// BindTraversalResult both refuse such classes with E_NOTIMPL.
bool IsOwnInMemoryClass(IUnknown* object) noexcept {
    ComPtr<ITinInMemoryFeatureClass> own;
    return object && SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(own.GetAddressOf()))) && own;
}

int ByEdgeOid(const TraversedPiece& a, const TraversedPiece& b) noexcept {
    return piece_order::ByEdge(a, b);
}

}  // namespace

// Everything GeneratePolygons was given.
struct AllocationPolygonGenerator::Request {
    // The members are borrowed from the caller for the length of the GeneratePolygons call: the
    // request takes no references and copies no strings.
    ITraversalResult* traversalResult;
    BSTR attrFieldName;
    BSTR cumulFieldName;
    VARIANT_BOOL overlapPolygons;
    VARIANT_BOOL mergeSimilarRanges;
    BSTR partitionFieldName;
    double trimMeters;
    IStringArray* facilityNames;
    ILongArray* facilityIds;
    IObjectArray* rangeSets;
    VARIANT_BOOL splitPolygonsAtBreaks;
    VARIANT_BOOL detailedPolygons;
    ILongArray* excludedSources;
    ITrackCancel* tracker;
    IGPMessages* messages;
    BSTR outputClassName;
    BSTR facilityClassName;
    double outputGeneralization;
    VARIANT_BOOL* partialSolution;
    IEnumAllocationPolygon** polygons;
};

AllocationPolygonGenerator::AllocationPolygonGenerator(IUnknown* outer)
    : Unknown(outer),
      edgePieces_(TraversedPiece::Empty()),
      facilityPoints_(0, 0.667) {}

AllocationPolygonGenerator::~AllocationPolygonGenerator() {
    ClearWorkState();
    ClearPending();
}

HRESULT AllocationPolygonGenerator::GetClassID(CLSID* clsid) noexcept {
    if (!clsid) {
        return E_POINTER;
    }
    *clsid = CLSID_AllocationPolygonGenerator;
    return S_OK;
}

HRESULT AllocationPolygonGenerator::InternalQueryInterface(REFIID iid, void** object) noexcept {
    if (iid == IAllocationPolygonGenerator::kIid) {
        return ReturnInterface(static_cast<IAllocationPolygonGenerator*>(this), object);
    }
    if (iid == IAllocationPolygonGeneratorImpl::kIid) {
        return ReturnInterface(static_cast<IAllocationPolygonGeneratorImpl*>(this), object);
    }
    return Unknown::InternalQueryInterface(iid, object);
}

// ---- IAllocationPolygonGenerator

HRESULT AllocationPolygonGenerator::GeneratePolygons(ITraversalResult* traversalResult,
                                                     BSTR attrFieldName,
                                                     BSTR cumulFieldName,
                                                     VARIANT_BOOL overlapPolygons,
                                                     VARIANT_BOOL mergeSimilarRanges,
                                                     BSTR partitionFieldName,
                                                     double trimMeters,
                                                     IStringArray* facilityNames,
                                                     ILongArray* facilityIds,
                                                     IObjectArray* rangeSets,
                                                     VARIANT_BOOL splitPolygonsAtBreaks,
                                                     VARIANT_BOOL detailedPolygons,
                                                     ILongArray* excludedSources,
                                                     ITrackCancel* tracker,
                                                     IGPMessages* messages,
                                                     BSTR outputClassName,
                                                     BSTR facilityClassName,
                                                     double outputGeneralization,
                                                     VARIANT_BOOL* partialSolution,
                                                     IEnumAllocationPolygon** polygons) noexcept {
    // The initialiser is positional and must follow the member order of Request. Neighbours of one
    // type, such as the attribute and cumulative field names, could be swapped without a compile
    // error.
    const Request request{
        traversalResult,       attrFieldName,     cumulFieldName,       overlapPolygons, mergeSimilarRanges,
        partitionFieldName,    trimMeters,        facilityNames,        facilityIds,     rangeSets,
        splitPolygonsAtBreaks, detailedPolygons,  excludedSources,      tracker,         messages,
        outputClassName,       facilityClassName, outputGeneralization, partialSolution, polygons};
    return GuardComCall(&IAllocationPolygonGenerator::kIid, [&] {
        // The caller's tracker gets its progressor back however the generation ends.
        platform::ScopeGuard handBack([this]() noexcept { HandBackProgressor(); });
        return Generate(request);
    });
}

HRESULT AllocationPolygonGenerator::Generate(const Request& request) {
    if (const HRESULT hr = SetUp(request); FAILED(hr)) {
        return hr;
    }
    HRESULT hr = S_OK;
    // Merging wins over overlapping: with both flags set, a single surface serves all facilities.
    // SetUp derives exclusivePolygons_ from the same two flags, so a change here has to be made
    // there too.
    if (request.mergeSimilarRanges != VARIANT_FALSE) {
        hr = GenerateMerged();
    } else if (request.overlapPolygons != VARIANT_FALSE) {
        hr = GenerateOverlapping();
    } else {
        hr = GenerateExclusive();
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The stop code is 2, a success value, so it passes the FAILED test above and becomes S_FALSE
    // for the caller here. This return and the next one skip FillPolygonEnumerator, so the work
    // state stays until the next SetUp, PrepareEdgePieces or the destructor clears it.
    if (hr == kStoppedBeforeSurfaces) {
        return S_FALSE;
    }
    if (hr == S_FALSE) {
        // Nothing to draw: the enumerator stays empty.
        return S_OK;
    }
    return FillPolygonEnumerator(*request.polygons);
}

// Each facility on its own surface, then the overlaps between facilities removed. S_FALSE ends the
// generation without polygons (all edges excluded, or the stop before the surfaces).
HRESULT AllocationPolygonGenerator::GenerateExclusive() {
    if (const HRESULT hr = IndexFacilityOidRanges(); FAILED(hr)) {
        return hr;
    }
    // The edges are cached once, ahead of the loop, and each facility then works on the same
    // pieces by its id. The overlapping mode instead prepares the edges anew for each facility.
    if (const HRESULT hr = CacheTraversalEdges(nullptr); FAILED(hr)) {
        return hr;
    }
    // When the exclusions left no pieces, the warning is already out and Generate turns this
    // S_FALSE into S_OK with an empty enumerator. The 1 compared with is AddWarning's fixed
    // answer.
    if (ReportAllEdgesExcluded(-1) == 1) {
        return S_FALSE;
    }
    if (stopBeforeSurfaces_) {
        return kStoppedBeforeSurfaces;
    }
    for (int32_t i = 0; i < rangeSetCount_; ++i) {
        uint32_t facility = 0;
        if (const HRESULT hr = SelectRangeSet(i, &facility); FAILED(hr)) {
            return hr;
        }
        currentFacilityId_ = static_cast<int32_t>(facility);
        // The extent belongs to one facility at a time, so nothing of the previous one's is
        // carried along.
        extent_.Reset();
        HRESULT hr = ComputePolygonExtent(edgePieces_, currentFacilityId_);
        if (hr == S_OK) {
            hr = BuildFacilityTin(currentFacilityId_);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // S_FALSE from the extent or from the surface means that this facility has nothing to
        // draw. It costs a warning with the facility's name, which also marks the solution as
        // partial, and the remaining facilities are still built.
        if (hr == S_FALSE) {
            HxCore::String name;
            GetFacilityName(facility, &name);
            HxCore::String text;
            text.FormatMessage(LoadMessageText(kMsgUnableToCreatePolygonsForLocation), name.View());
            AddWarning(text.View());
            continue;
        }
        if (hr = BuildContourPolygons(currentFacilityId_); FAILED(hr)) {
            return hr;
        }
    }
    // Removing overlaps needs the polygons of all facilities, so it can only follow the loop.
    return ClipExclusivePolygons();
}

// Runs edges, surface and contours separately for the facility of each range set; no clipping
// follows, so polygons of different facilities may cover the same ground. A facility whose surface
// answers S_FALSE is passed over, and this method adds no warning for it, unlike the exclusive
// mode.
HRESULT AllocationPolygonGenerator::GenerateOverlapping() {
    if (const HRESULT hr = IndexFacilityOidRanges(); FAILED(hr)) {
        return hr;
    }
    for (int32_t i = 0; i < rangeSetCount_; ++i) {
        uint32_t facility = 0;
        if (const HRESULT hr = SelectRangeSet(i, &facility); FAILED(hr)) {
            return hr;
        }
        currentFacilityId_ = static_cast<int32_t>(facility);
        if (const HRESULT hr = PrepareFacilityEdges(currentFacilityId_); FAILED(hr)) {
            return hr;
        }
        // Tested once a facility's edges are prepared, so a set flag ends the mode before that
        // facility's surface is built.
        if (stopBeforeSurfaces_) {
            return kStoppedBeforeSurfaces;
        }
        const HRESULT hr = BuildFacilityTin(currentFacilityId_);
        if (FAILED(hr)) {
            return hr;
        }
        if (hr == S_OK) {
            if (const HRESULT contoured = BuildContourPolygons(currentFacilityId_); FAILED(contoured)) {
                return contoured;
            }
        }
    }
    return S_OK;
}

// One surface for all facilities; its contours are drawn also when the surface has nothing to draw.
HRESULT AllocationPolygonGenerator::GenerateMerged() {
    // A facility id of -1 stands for all facilities together, here and in the extent, surface and
    // warning methods.
    if (const HRESULT hr = PrepareFacilityEdges(-1); FAILED(hr)) {
        return hr;
    }
    if (stopBeforeSurfaces_) {
        return kStoppedBeforeSurfaces;
    }
    if (const HRESULT hr = BuildFacilityTin(-1); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = BuildContourPolygons(-1); FAILED(hr)) {
        return hr;
    }
    return S_OK;
}

// Checks the request and loads the members the modes work from. The order carries weight: the old
// work state is cleared before the excluded sources are read into it, the spatial reference is
// known before distances are derived from it, and the progressor is borrowed late, when little is
// left that can fail.
HRESULT AllocationPolygonGenerator::SetUp(const Request& r) {
    if (!r.polygons || !r.partialSolution) {
        return RaiseGeneratorError(E_POINTER, kMsgInvalidPointer);
    }
    *r.polygons = nullptr;
    traversalResult_ = r.traversalResult;
    if (!traversalResult_ || !r.rangeSets || !r.messages) {
        return RaiseGeneratorError(E_INVALIDARG, kMsgInvalidArgument);
    }
    // The enumerator goes to the caller before the remaining checks, so a later failure can leave
    // an empty list, owned by the caller, next to the error code.
    ComPtr<IEnumAllocationPolygon> enumerator;
    if (FAILED(CreateRunningInstance(CLSID_EnumAllocationPolygon, &enumerator)) || !enumerator) {
        return RaiseGeneratorError(E_OUTOFMEMORY, kMsgOutOfMemory);
    }
    *r.polygons = enumerator.Detach();

    // Each set-up starts the per-result state afresh: a facility absent from this result must not find
    // the last result's rows, points or direction.
    ClearWorkState();
    travelFromFacility_ = true;
    setUpDone_ = false;
    facilityOidRanges_.remove(facilityOidRanges_.count(), 0);
    facilityPoints_.clear();

    // The edge class is needed this early for its spatial reference, from which the tolerances
    // below are derived. BindTraversalResult fetches class, reference and fields again, because it
    // also serves PrepareEdgePieces, which does not pass through here.
    if (const HRESULT hr =
            traversalResult_->get_ElementClass(kEdgeElements, edgeClass_.ReleaseAndGetAddressOf());
        FAILED(hr)) {
        return hr;
    }
    if (!edgeClass_) {
        return E_FAIL;
    }
    if (const HRESULT hr = edgeClass_->get_SpatialReference(spatialReference_.ReleaseAndGetAddressOf());
        FAILED(hr)) {
        return hr;
    }
    if (IsOwnInMemoryClass(edgeClass_.Get())) {
        return E_NOTIMPL;
    }
    if (const HRESULT hr = edgeClass_->get_Fields(edgeFields_.ReleaseAndGetAddressOf()); FAILED(hr)) {
        return hr;
    }
    if (!spatialReference_) {
        return E_FAIL;
    }
    double falseX = 0.0;
    double falseY = 0.0;
    if (const HRESULT hr = spatialReference_->GetFalseOriginAndUnits(&falseX, &falseY, &xyUnits_);
        FAILED(hr)) {
        return hr;
    }
    // Two steps of the coordinate grid: 10000 units per map unit give a tolerance of 0.0002 map
    // units.
    tolerance_ = 2.0 / xyUnits_;
    referenceTolerance_ = tolerance_;
    ComPtr<IProjectedCoordinateSystem> projected;
    ComPtr<IGeographicCoordinateSystem> geographic;
    spatialReference_->QueryInterface(IID_PPV_ARGS(projected.GetAddressOf()));
    spatialReference_->QueryInterface(IID_PPV_ARGS(geographic.GetAddressOf()));
    // A reference that is neither projected nor geographic offers no conversion from metres, so
    // the caller's trim distance is replaced by that same small tolerance.
    trimDistanceMeters_ = (!projected && !geographic) ? 2.0 / xyUnits_ : r.trimMeters;
    if (r.outputGeneralization < 0.0) {
        return RaiseGeneratorError(E_INVALIDARG, kMsgInvalidArgument);
    }
    outputGeneralization_ = r.outputGeneralization;

    messageList_ = r.messages;
    // The names are copied into members because later steps, such as the field lookup and the
    // warnings, read them without access to the request.
    if (!outputClassName_.Assign(BstrView(r.outputClassName)) ||
        !facilityClassName_.Assign(BstrView(r.facilityClassName)) ||
        !attrFieldName_.Assign(BstrView(r.attrFieldName)) ||
        !cumulFieldName_.Assign(BstrView(r.cumulFieldName)) ||
        !partitionFieldName_.Assign(BstrView(r.partitionFieldName))) {
        return RaiseGeneratorError(E_OUTOFMEMORY, kMsgOutOfMemory);
    }
    detailedPolygons_ = r.detailedPolygons;
    rangeSets_ = r.rangeSets;
    facilityNames_ = r.facilityNames;
    facilityIds_ = r.facilityIds;
    partialSolutionFlag_ = r.partialSolution;
    splitPolygonsAtBreaks_ = r.splitPolygonsAtBreaks != VARIANT_FALSE;

    const bool merged = r.mergeSimilarRanges != VARIANT_FALSE;
    // Only the merged mode can do without a partition field, since it does not tell facilities
    // apart.
    if (IsEmptyText(r.attrFieldName) || IsEmptyText(r.cumulFieldName) ||
        (IsEmptyText(r.partitionFieldName) && !merged)) {
        return RaiseGeneratorError(E_INVALIDARG, kMsgInvalidArgument);
    }
    LONG rangeSetCount = 0;
    if (const HRESULT hr = r.rangeSets->get_Count(&rangeSetCount); FAILED(hr)) {
        return hr;
    }
    rangeSetCount_ = rangeSetCount;
    if (rangeSetCount_ == 0) {
        return RaiseGeneratorError(kNoRangeSets, kMsgNoAccumulationRanges);
    }
    if (const HRESULT hr = ReadExcludedSources(r.excludedSources); FAILED(hr)) {
        return hr;
    }

    // Uses the edge fields read above and runs before the binding, which looks the partition field
    // up once more. In the merged mode usePartition_ stays false even when a name was given,
    // although the binding still finds the field's index.
    if (const HRESULT hr = CheckPartitionField(merged || IsEmptyText(r.partitionFieldName)); FAILED(hr)) {
        return hr;
    }

    if (const HRESULT hr = BindTraversalResult(); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = ReadTravelDirection(); FAILED(hr)) {
        return hr;
    }
    setUpDone_ = true;
    // Exclusive is what remains when neither merging nor overlapping was asked for, the same
    // choice that Generate makes.
    exclusivePolygons_ = (r.overlapPolygons != VARIANT_FALSE || merged) ? VARIANT_FALSE : VARIANT_TRUE;

    if (const HRESULT hr = TakeTrackerProgressor(r.tracker); FAILED(hr)) {
        return hr;
    }

    // The default follows an earlier generation's trim distance: kept, as reused generators rely on it.
    const int32_t byDefault = trimDistance_ == 0.0 ? kDefaultCurveGeneralizeMeters
                                                   : static_cast<int32_t>(trimDistanceMeters_ / 5.0);
    // The per-user registry value takes precedence over the default. A trim distance of 100 m
    // gives a default of 20 m and one of 12 m gives 2 m, as the cast drops the fraction; while
    // trimDistance_ is zero the default is 5 m.
    const int32_t meters =
        GetRegInt(kServiceAreaSettingsKey, u"GeneralizeCurveDistanceInMeters", byDefault, HKEY_CURRENT_USER);
    return ConvertMetersToMapUnits(meters, &curveGeneralizeDistance_);
}

HRESULT AllocationPolygonGenerator::ReadExcludedSources(ILongArray* sources) {
    // No list means that no source is excluded.
    if (!sources) {
        return S_OK;
    }
    LONG count = 0;
    if (const HRESULT hr = sources->get_Count(&count); FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        LONG id = 0;
        if (const HRESULT hr = sources->get_Element(i, &id); FAILED(hr)) {
            return hr;
        }
        if (!excludedSourceIds_.append(static_cast<uint32_t>(id))) {
            return RaiseGeneratorError(kOutOfMemory, kMsgAllocationPolygonsOutOfMemory);
        }
    }
    return S_OK;
}

// Decides whether edges are told apart by facility and, if so, insists on an integer field,
// because its values are used as facility ids. Without a partition the current facility becomes
// -1, the id that stands for all of them.
HRESULT AllocationPolygonGenerator::CheckPartitionField(bool withoutPartition) {
    if (withoutPartition) {
        usePartition_ = false;
        currentFacilityId_ = -1;
        return S_OK;
    }
    // A name that could not be copied would find no field.
    const HxCore::BString name(partitionFieldName_);
    if (name.IsNull()) {
        return RaiseGeneratorError(E_OUTOFMEMORY, kMsgOutOfMemory);
    }
    if (const HRESULT hr = edgeFields_->FindField(name, &partitionField_); FAILED(hr)) {
        return hr;
    }
    ComPtr<IField> field;
    if (const HRESULT hr = edgeFields_->get_Field(partitionField_, field.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // The start value equals no accepted type, so a null field is refused with the same error as a
    // field of another type.
    LONG type = -1;
    if (field) {
        if (const HRESULT hr = field->get_Type(&type); FAILED(hr)) {
            return hr;
        }
    }
    if (type != kIntegerFieldType) {
        return RaiseGeneratorError(kPartitionNotInteger, kMsgPartitionAttributeNotInteger);
    }
    usePartition_ = true;
    return S_OK;
}

HRESULT AllocationPolygonGenerator::TakeTrackerProgressor(ITrackCancel* tracker) {
    // Stages report progress on the tracker's progressor directly; the tracker has it back at the end.
    cancelTracker_ = tracker;
    continue_ = VARIANT_TRUE;
    stepProgressor_.Reset();
    if (cancelTracker_) {
        if (const HRESULT hr = cancelTracker_->get_Progressor(stepProgressor_.GetAddressOf()); FAILED(hr)) {
            return hr;
        }
        if (stepProgressor_) {
            // If the tracker will not let go of its progressor, ours is dropped and
            // progressorTracker_ stays unset, so nothing is handed back later.
            if (const HRESULT hr = cancelTracker_->putref_Progressor(nullptr); FAILED(hr)) {
                stepProgressor_.Reset();
                return hr;
            }
            // Held apart from cancelTracker_ because ClearWorkState resets that one during the
            // delivery, before HandBackProgressor runs. It is set only after a successful detach,
            // which makes it the sign that something has to be returned.
            progressorTracker_ = cancelTracker_;
        }
    }
    return S_OK;
}

HRESULT AllocationPolygonGenerator::BindTraversalResult() {
    // -1 marks the absence of a partition field and remains when no name was given.
    partitionField_ = -1;
    if (const HRESULT hr =
            traversalResult_->get_ElementClass(kJunctionElements, junctionClass_.ReleaseAndGetAddressOf());
        FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr =
            traversalResult_->get_ElementClass(kEdgeElements, edgeClass_.ReleaseAndGetAddressOf());
        FAILED(hr)) {
        return hr;
    }
    if (!edgeClass_ || IsOwnInMemoryClass(edgeClass_.Get())) {
        return E_NOTIMPL;
    }
    if (const HRESULT hr = edgeClass_->get_SpatialReference(spatialReference_.ReleaseAndGetAddressOf());
        FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = edgeClass_->get_Fields(edgeFields_.ReleaseAndGetAddressOf()); FAILED(hr)) {
        return hr;
    }
    // The junction id fields are named by the traversal result itself, while the attribute,
    // cumulative and partition names come from the caller.
    HxCore::BString fromName;
    HxCore::BString toName;
    if (const HRESULT hr = traversalResult_->get_FieldName(host::TraversalField::kFromJunctionID, &fromName);
        FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = traversalResult_->get_FieldName(host::TraversalField::kToJunctionID, &toName);
        FAILED(hr)) {
        return hr;
    }
    const HxCore::BString objectId(u"ObjectID");
    const HxCore::BString attr(attrFieldName_);
    const HxCore::BString cumul(cumulFieldName_);
    const HxCore::BString partition(partitionFieldName_);
    // A name that could not be copied would find no field, and the stretches would go undivided.
    if (objectId.IsNull() || attr.IsNull() || cumul.IsNull() || partition.IsNull()) {
        return RaiseGeneratorError(E_OUTOFMEMORY, kMsgOutOfMemory);
    }

    // The table borrows its strings from the BString locals above, which therefore have to outlive
    // the loop. Each lookup writes its index straight into the member that the later steps read.
    const struct {
        BSTR name;
        LONG* index;
    } kFields[] = {
        {objectId.Get(), &objectIdField_}, {fromName.Get(), &fromJunctionField_},
        {toName.Get(), &toJunctionField_}, {attr.Get(), &attrField_},
        {cumul.Get(), &cumulField_},
    };

    for (const auto& field : kFields) {
        if (const HRESULT hr = edgeFields_->FindField(field.name, field.index); FAILED(hr)) {
            return hr;
        }
    }
    if (!partitionFieldName_.IsEmpty()) {
        return edgeFields_->FindField(partition, &partitionField_);
    }
    return S_OK;
}

// Only ever switches travelFromFacility_ to false, when the property is the text TRAVEL_TO in any
// letter case. A missing property set or another value leaves the member as it was, so callers
// have to set it to true first, as SetUp and PrepareEdgePieces do.
HRESULT AllocationPolygonGenerator::ReadTravelDirection() {
    ComPtr<IPropertySet> properties;
    if (const HRESULT hr = traversalResult_->get_Properties(properties.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    if (!properties) {
        return S_OK;
    }
    HxCore::Variant direction;
    // Names that could not be copied would read the direction as from the facilities.
    const HxCore::BString key(u"TravelDirection");
    const HxCore::BString towards(u"TRAVEL_TO");
    if (key.IsNull() || towards.IsNull()) {
        return RaiseGeneratorError(E_OUTOFMEMORY, kMsgOutOfMemory);
    }
    if (const HRESULT hr = properties->GetProperty(key, &direction); FAILED(hr)) {
        return hr;
    }
    if (direction.vt == VT_BSTR && CompareBStrNoCase(direction.bstrVal, towards) == 0) {
        travelFromFacility_ = false;
    }
    return S_OK;
}

// Converts by the kind of spatial reference. For 5 m, a geographic reference in degrees gives 5 /
// 111111.11 * 1.1, about 0.0000495 degrees, and a projected one with 0.3048 metres per unit gives
// about 16.4 units. Zero metres and a reference of neither kind give 0 with S_OK, so a result of 0
// is no sign of failure.
HRESULT AllocationPolygonGenerator::ConvertMetersToMapUnits(double meters, double* mapUnits) const noexcept {
    if (!spatialReference_) {
        return E_FAIL;
    }
    *mapUnits = 0.0;
    if (meters == 0.0) {
        return S_OK;
    }
    ComPtr<IProjectedCoordinateSystem> projected;
    ComPtr<IGeographicCoordinateSystem> geographic;
    spatialReference_->QueryInterface(IID_PPV_ARGS(projected.GetAddressOf()));
    spatialReference_->QueryInterface(IID_PPV_ARGS(geographic.GetAddressOf()));
    if (!projected && !geographic) {
        return S_OK;
    }
    if (geographic) {
        // The degrees are taken to radians and divided by the radians per unit, so references
        // whose angular unit is not the degree convert correctly too.
        double radiansPerUnit = 0.0;
        if (const HRESULT hr = geographic->get_RadiansPerUnit(&radiansPerUnit); FAILED(hr)) {
            return hr;
        }
        // Kept as the generator has always widened it: 10 % over the degree conversion.
        *mapUnits = meters / kMetersPerDegree * kRadiansPerDegree / radiansPerUnit * 1.1;
        return S_OK;
    }
    double metersPerUnit = 0.0;
    if (const HRESULT hr = projected->get_MetersPerUnit(&metersPerUnit); FAILED(hr)) {
        return hr;
    }
    *mapUnits = meters / metersPerUnit;
    return S_OK;
}

// A tolerance that grows with the magnitude of the coordinate, to stay near the last digits a
// double can hold. For 500000 the logarithm is about 5.7, its floor 5 and the result 1e-8; for 20
// it is 1e-12. Zero and values up to 10 in size get fixed tolerances and do not reach the
// logarithm.
double AllocationPolygonGenerator::CoordinateTolerance(double x) noexcept {
    if (x == 0.0) {
        return 1e-14;
    }
    if (std::fabs(x) <= 10.0) {
        return 1e-13;
    }
    return std::pow(10.0, std::floor(std::log10(std::fabs(x))) - 13.0);
}

// Adds a warning to the caller's message list and marks the solution as partial. A message that
// cannot be made or filled is dropped silently, so a warning never ends a generation, and the
// partial flag is set even then. The result is 1 in every case, which ReportAllEdgesExcluded
// passes on.
int32_t AllocationPolygonGenerator::AddWarning(std::u16string_view text) noexcept {
    if (messageList_) {
        ComPtr<IGPMessage> message;
        if (SUCCEEDED(CreateRunningInstance(CLSID_GPMessage, &message)) && message) {
            const HxCore::BString description(text);
            if (SUCCEEDED(message->put_Type(kMessageTypeWarning)) &&
                SUCCEEDED(message->put_Description(description))) {
                messageList_->Add(message.Get());
            }
        }
    }
    if (partialSolutionFlag_) {
        *partialSolutionFlag_ = VARIANT_TRUE;
    }
    return 1;
}

// Reads two parallel lists: the position of the id in facilityIds_ is the position of the name in
// facilityNames_. An empty name becomes the unnamed-location text with the id. When a list is
// missing, the id is not found or the name cannot be read, name keeps what it held, so callers
// pass an empty string.
void AllocationPolygonGenerator::GetFacilityName(uint32_t facilityId, HxCore::String* name) const noexcept {
    if (!facilityIds_ || !facilityNames_) {
        return;
    }
    LONG count = 0;
    if (FAILED(facilityIds_->get_Count(&count))) {
        return;
    }
    for (LONG k = 0; k < count; ++k) {
        LONG id = 0;
        if (SUCCEEDED(facilityIds_->get_Element(k, &id)) && static_cast<uint32_t>(id) == facilityId) {
            HxCore::BString found;
            if (FAILED(facilityNames_->get_Element(k, &found))) {
                return;
            }
            if (found.Length() == 0) {
                name->Format(LoadMessageText(kMsgUnnamedLocation), static_cast<int32_t>(facilityId));
            } else {
                name->Assign(found.View());
            }
            return;
        }
    }
}

// Answers 1 after a warning and 0 when there is nothing to report: either pieces were cached, or
// the cache is empty without allEdgesExcluded_ being set. A negative id puts the text for all
// facilities in place of a name.
int32_t AllocationPolygonGenerator::ReportAllEdgesExcluded(int32_t facilityId) noexcept {
    if (edgePieces_.count() > 0 || !allEdgesExcluded_) {
        return 0;
    }
    HxCore::String facility;
    if (facilityId < 0) {
        facility.Assign(LoadMessageText(kMsgAllFacilities));
    } else {
        GetFacilityName(static_cast<uint32_t>(facilityId), &facility);
    }
    HxCore::String text;
    text.FormatMessage(LoadMessageText(kMsgAllEdgesExcluded), facility.View(), facilityClassName_.View());
    return AddWarning(text.View());
}

// Answers the facility that the range set at index belongs to; the loops of the modes take their
// current facility from here. An element that is null or lacks the ranges interface is
// E_INVALIDARG, which ends the generation.
HRESULT AllocationPolygonGenerator::SelectRangeSet(int32_t index, uint32_t* facilityId) const noexcept {
    if (!facilityId) {
        return E_POINTER;
    }
    if (!rangeSets_) {
        return E_FAIL;
    }
    ComPtr<IUnknown> element;
    if (const HRESULT hr = rangeSets_->get_Element(index, element.GetAddressOf()); FAILED(hr)) {
        return hr;
    }
    ComPtr<IPartitionAccumulationRanges> ranges;
    if (!element || FAILED(element->QueryInterface(IID_PPV_ARGS(ranges.GetAddressOf()))) || !ranges) {
        return E_INVALIDARG;
    }
    return ranges->GetIndex(facilityId);
}

HRESULT AllocationPolygonGenerator::RaiseGeneratorError(HRESULT hr, uint16_t messageId) const noexcept {
    return RaiseErrorById(*this, hr, messageId, &IAllocationPolygonGenerator::kIid);
}

void AllocationPolygonGenerator::ClearFacilityCounts() noexcept {
    // The tables are reached only through the entries, so they are deleted before the list goes.
    for (SourceFacilityCounts& entry : facilityCounts_) {
        ElementIdHashTable<uint32_t>::Delete(entry.table);
    }
    facilityCounts_.release();
}

// Drops what belongs to a single traversal result: collected polygons, cached pieces, break
// values, exclusions, extent and junction coordinates. It runs before each new set-up, after the
// delivery and in the destructor. Because the pieces go as well, the piece queries find nothing
// after a delivered generation until PrepareEdgePieces has run.
void AllocationPolygonGenerator::ClearWorkState() noexcept {
    for (PolygonResult& result : results_) {
        // Gives up the reference that AddResult took for each entry.
        result.polygon->Release();
    }
    results_.release();
    ReleaseWorkPolygons();
    ClearFacilityCounts();
    edgePieces_.clear();
    breakValues_.remove(breakValues_.count(), 0);
    excludedSourceIds_.remove(excludedSourceIds_.count(), 0);
    extent_.Reset();
    cancelTracker_.Reset();
    // The pointer is set to null afterwards, so a repeated call does not delete the same table
    // twice.
    ElementIdHashTable<PointXY>::Delete(junctionCoordinates_);
    junctionCoordinates_ = nullptr;
}

void AllocationPolygonGenerator::HandBackProgressor() noexcept {
    // Moving the tracker out of the member makes a second call find nothing to return.
    ComPtr<ITrackCancel> tracker = std::move(progressorTracker_);
    if (!tracker || !stepProgressor_) {
        stepProgressor_.Reset();
        return;
    }
    // Handing back may touch the thread's error information, which belongs to the generation's result.
    ComPtr<IErrorInfo> error;
    const bool hadError = GetErrorInfo(0, error.GetAddressOf()) == S_OK;
    tracker->putref_Progressor(stepProgressor_.Get());
    // GetErrorInfo takes the error object off the thread, so it has to be put back even if the
    // tracker raised nothing. Otherwise the caller would get the failure code without its
    // description.
    if (hadError) {
        SetErrorInfo(0, error.Get());
    }
    stepProgressor_.Reset();
}

bool AllocationPolygonGenerator::AddResult(IGeometry* polygon,
                                           uint32_t facilityId,
                                           double breakValue) noexcept {
    // The polygon's reference is taken only once the entry is in the list, so a failed append
    // leaves nothing to undo. ClearWorkState releases it.
    if (!polygon || !results_.append(PolygonResult{polygon, facilityId, breakValue})) {
        return false;
    }
    polygon->AddRef();
    return true;
}

HRESULT AllocationPolygonGenerator::FillPolygonEnumerator(IEnumAllocationPolygon* enumerator) noexcept {
    // The work state ends with the delivery, whatever it answers.
    const platform::ScopeGuard clear([this]() noexcept { ClearWorkState(); });
    ComPtr<IEnumAllocationPolygonImpl> fill;
    if (!enumerator) {
        return E_POINTER;
    }
    if (const HRESULT hr = enumerator->QueryInterface(IID_PPV_ARGS(fill.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    // Stable, so that equal breaks keep the order in which the facilities were built.
    std::stable_sort(results_.begin(), results_.end(), [](const PolygonResult& a, const PolygonResult& b) {
        // Largest break first: facility 1 built before facility 2, each with breaks 5 and 10, come
        // out as 10 of 1, 10 of 2, 5 of 1, 5 of 2.
        return a.breakValue > b.breakValue;
    });
    for (const PolygonResult& result : results_) {
        // Kept: a break of exactly 0.0001 is delivered as 0.0.
        const double value = result.breakValue == 0.0001 ? 0.0 : result.breakValue;
        HxCore::Variant facility;
        // Without a partition the polygon stands for all facilities, and a null value keeps it
        // distinct from a facility whose id is 0.
        if (usePartition_) {
            facility = HxCore::Variant(static_cast<int32_t>(result.facilityId));
        } else {
            facility.vt = VT_NULL;
        }
        // The enumerator takes its own geometry reference and facility copy, so the guard can
        // release results_ afterwards.
        if (const HRESULT hr = fill->Add(result.polygon, value, &facility); FAILED(hr)) {
            return hr;
        }
    }
    // One piece whose positions differ by at least 1e-6 is enough to count as traversed. If there
    // is none, or no piece at all, the call fails although the enumerator has already been filled.
    bool traversed = false;
    for (int32_t i = 0; i < edgePieces_.count() && !traversed; ++i) {
        traversed = std::fabs(edgePieces_.at(i)->FromPosition - edgePieces_.at(i)->ToPosition) >= 1e-6;
    }
    if (!traversed) {
        return RaiseGeneratorError(E_FAIL, kMsgNoEdgesTraversed);
    }
    return S_OK;
}

// ---- IAllocationPolygonGeneratorImpl

HRESULT AllocationPolygonGenerator::GetTin(ITin** tin) noexcept {
    if (!tin) {
        return E_POINTER;
    }
    *tin = tin_.Get();
    // Having no surface is not an error: the caller gets null with S_OK.
    if (*tin) {
        (*tin)->AddRef();
    }
    return S_OK;
}

// Loads the edge pieces of a traversal result without drawing polygons and readies them for
// GetFirstEdgePiece, GetEdgePieceCount and GetEdgePiece. It sets for itself the members that SetUp
// would set, since the generator may have been used before. The unnamed flag is ignored. On
// success extent receives a reference that the caller owns, or null when no extent was made.
HRESULT AllocationPolygonGenerator::PrepareEdgePieces(ITraversalResult* traversalResult,
                                                      BSTR attrFieldName,
                                                      BSTR cumulFieldName,
                                                      BSTR partitionFieldName,
                                                      VARIANT_BOOL,
                                                      VARIANT_BOOL* partialSolution,
                                                      IGPMessages* messages,
                                                      IEnvelope** extent) noexcept {
    if (!extent) {
        return RaiseGeneratorError(E_POINTER, kMsgInvalidPointer);
    }
    *extent = nullptr;
    return GuardComCall(&IAllocationPolygonGenerator::kIid, [&]() -> HRESULT {
        partialSolutionFlag_ = partialSolution;
        messageList_ = messages;
        traversalResult_ = traversalResult;
        if (!traversalResult_) {
            return RaiseGeneratorError(E_INVALIDARG, kMsgInvalidArgument);
        }
        if (!attrFieldName_.Assign(BstrView(attrFieldName)) ||
            !cumulFieldName_.Assign(BstrView(cumulFieldName)) ||
            !partitionFieldName_.Assign(BstrView(partitionFieldName))) {
            return RaiseGeneratorError(E_OUTOFMEMORY, kMsgOutOfMemory);
        }
        if (IsEmptyText(attrFieldName) || IsEmptyText(cumulFieldName)) {
            return RaiseGeneratorError(E_INVALIDARG, kMsgInvalidArgument);
        }
        // A fresh start, whatever an earlier generation left: every stretch is divided among all
        // facilities, from junction rows of this result.
        ClearWorkState();
        travelFromFacility_ = true;
        setUpDone_ = false;
        exclusivePolygons_ = VARIANT_TRUE;
        currentFacilityId_ = -1;
        rangeSets_.Reset();
        facilityOidRanges_.remove(facilityOidRanges_.count(), 0);
        facilityPoints_.clear();
        if (const HRESULT hr = BindTraversalResult(); FAILED(hr)) {
            return hr;
        }
        if (const HRESULT hr = ReadTravelDirection(); FAILED(hr)) {
            return hr;
        }
        // The partition is on while the edges are cached and off again for the extent, which
        // covers all facilities.
        usePartition_ = true;
        if (const HRESULT hr = CacheTraversalEdges(nullptr); FAILED(hr)) {
            return hr;
        }
        // Reported twice on purpose of different readers: as a warning in the message list, which
        // also sets the partial flag, and as the error of the call.
        if (noEdgesTraversed_) {
            AddWarning(LoadMessageText(kMsgNoEdgesTraversed));
            return RaiseGeneratorError(E_FAIL, kMsgNoEdgesTraversed);
        }
        usePartition_ = false;
        extent_.Reset();
        if (const HRESULT hr = ComputePolygonExtent(edgePieces_, -1); FAILED(hr)) {
            return hr;
        }
        // FindEdgePieces searches by halves and relies on this order; whatever adds or moves
        // pieces later has to restore it.
        edgePieces_.sort(0, edgePieces_.count() - 1, ByEdgeOid);
        *extent = extent_.Get();
        if (*extent) {
            (*extent)->AddRef();
        }
        return S_OK;
    });
}

// Finds the run of pieces with one object id through two binary searches. For the ids 3, 7, 7, 9
// and edge 7, the lower bound of 7 is 1 and that of 8 is 3, so first is 1 and count 2; for edge 8
// both are 3 and the count is 0. The key has 64 bits so that the largest 32-bit id plus one does
// not wrap to 0.
void AllocationPolygonGenerator::FindEdgePieces(uint32_t edgeOid,
                                                int32_t* first,
                                                int32_t* count) const noexcept {
    // Lower bound of the row's object id, then the end of its run.
    const auto lowerBound = [this](uint64_t key) {
        int32_t lo = 0;
        int32_t hi = edgePieces_.count();
        while (lo < hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (edgePieces_.at(mid)->EdgeOID < key) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    *first = lowerBound(edgeOid);
    *count = lowerBound(static_cast<uint64_t>(edgeOid) + 1) - *first;
}

HRESULT AllocationPolygonGenerator::GetFirstEdgePiece(uint32_t edgeOid,
                                                      VARIANT_BOOL* missing,
                                                      double* fromPosition,
                                                      double* toPosition,
                                                      double* fromCost,
                                                      double* toCost) noexcept {
    if (!missing || !fromPosition || !toPosition || !fromCost || !toCost) {
        return RaiseGeneratorError(E_INVALIDARG, kMsgInvalidArgument);
    }
    *missing = VARIANT_TRUE;
    int32_t at = 0;
    int32_t count = 0;
    FindEdgePieces(edgeOid, &at, &count);
    // An edge without pieces is not an error: missing stays true and the four values are left as
    // the caller passed them.
    if (count > 0) {
        const TraversedPiece& first = *edgePieces_.at(at);
        *missing = VARIANT_FALSE;
        *fromPosition = first.FromPosition;
        *toPosition = first.ToPosition;
        *fromCost = first.FromCost;
        *toCost = first.ToCost;
    }
    return S_OK;
}

// Gives 0 for an edge without pieces; otherwise the count is the exclusive upper bound for the
// index of GetEdgePiece.
HRESULT AllocationPolygonGenerator::GetEdgePieceCount(uint32_t edgeOid, LONG* count) noexcept {
    if (!count) {
        return RaiseGeneratorError(E_POINTER, kMsgInvalidPointer);
    }
    int32_t first = 0;
    int32_t n = 0;
    FindEdgePieces(edgeOid, &first, &n);
    *count = n;
    return S_OK;
}

HRESULT AllocationPolygonGenerator::GetEdgePiece(uint32_t edgeOid,
                                                 LONG index,
                                                 double* fromPosition,
                                                 double* toPosition,
                                                 double* fromCost,
                                                 double* toCost) noexcept {
    if (!fromPosition || !toPosition || !fromCost || !toCost || index < 0) {
        return RaiseGeneratorError(E_INVALIDARG, kMsgInvalidArgument);
    }
    *fromPosition = 0.0;
    *toPosition = 0.0;
    *fromCost = 0.0;
    *toCost = 0.0;
    int32_t first = 0;
    int32_t count = 0;
    FindEdgePieces(edgeOid, &first, &count);
    // The index counts from 0 within the edge's own run, not within the whole cache. Past the end
    // is an error here, unlike the unknown edge in GetFirstEdgePiece, and the four values have
    // been set to zero by then.
    if (index >= count) {
        return RaiseGeneratorError(E_INVALIDARG, kMsgInvalidArgument);
    }
    const TraversedPiece& piece = *edgePieces_.at(first + index);
    *fromPosition = piece.FromPosition;
    *toPosition = piece.ToPosition;
    *fromCost = piece.FromCost;
    *toCost = piece.ToCost;
    return S_OK;
}

// Counts by scanning the whole list, as a facility may own several ranges; 0 means that none is
// recorded for it.
int32_t AllocationPolygonGenerator::FacilityOidRangeCount(int32_t facilityId) const noexcept {
    int32_t n = 0;
    for (const FacilityRange& range : facilityOidRanges_) {
        n += range.facilityId == facilityId ? 1 : 0;
    }
    return n;
}

}  // namespace meridane
