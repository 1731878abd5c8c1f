// The service area solver's lines solve: each facility expanded on its own by a line traversal into the
// traversal result, then the SALines features written from it; with the steps the polygon paths share (the
// progressor's set-up, the facility names, the facilities whose delay exceeds their cutoff, the facility
// break ranges).

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/result.h"
#include "host/interfaces/traversal.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "servicearea/ServiceAreaLineTraversal.h"
#include "servicearea/TQServiceAreaOutput.h"
#include "servicearea/TQServiceAreaSolver.h"
#include "servicearea/tin/ServiceAreaTinInterfaces.h"
#include "solver/LocationUtilities.h"
#include "solver/date_time.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// Returned by SolveLines when the load reports invalid facilities and ignoreInvalidLocations_ is
// off.
constexpr HRESULT kInvalidLocations = static_cast<HRESULT>(0x8004502C);
// Names the solver's interface as the source of each error raised here, and is handed to
// ParseBreakList for the same purpose.
const IID* const kSolverIid = &IID_ITQSolver;

HRESULT RaiseInvalidArgument() noexcept {
    return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, kSolverIid);
}

// The facility's name as the warnings give it: its "Name", or "Unnamed (ObjectID = n)".
std::u16string FacilityName(const std::map<int32_t, std::u16string>& names, int32_t oid) {
    // An empty stored name counts the same as a missing one, so both end in the ObjectID text
    // below.
    const auto found = names.find(oid);
    if (found != names.end() && !found->second.empty()) {
        return found->second;
    }
    HxCore::String text;
    // A failed format becomes bad_alloc, so a caller needs a single catch for this function. The
    // callers are noexcept, where an exception that escaped would end the process.
    if (!text.Format(LoadMessageText(kMsgUnnamedLocation), oid)) {
        throw std::bad_alloc();
    }
    return std::u16string(text.View());
}

}  // namespace

// Having no progressor is a normal case and succeeds. Otherwise the range and position are set
// before Show, and the first failing call stops the rest and gives the result.
HRESULT TQServiceAreaSolver::InitProgress(int32_t facilityCount) noexcept {
    if (!progressor_) {
        return S_OK;
    }
    // With overlapPolygons_ set, each facility counts for two steps, so 5 facilities give a range
    // of 0 to 10. Without it the range is 0 to 2 however many facilities there are.
    const LONG steps = overlapPolygons_ != VARIANT_FALSE ? 2 * facilityCount : 2;
    HRESULT hr = progressor_->put_MinRange(0);
    if (SUCCEEDED(hr)) {
        hr = progressor_->put_MaxRange(steps);
    }
    if (SUCCEEDED(hr)) {
        hr = progressor_->put_Position(0);
    }
    if (SUCCEEDED(hr)) {
        hr = progressor_->Show();
    }
    return hr;
}

// Fills the map from ObjectID to name by reading the table row by row. Entries already in the map
// stay unless a row has the same ObjectID, and a failure part way leaves the names read so far.
HRESULT TQServiceAreaSolver::LoadFacilityNames(ITable* facilities,
                                               LONG nameField,
                                               std::map<int32_t, std::u16string>* names) noexcept {
    if (!names || !facilities) {
        return E_POINTER;
    }
    // Without a Name field every facility goes by its ObjectID.
    if (nameField < 0) {
        return S_OK;
    }
    ComPtr<ICursor> cursor;
    HRESULT hr = facilities->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    ComPtr<IRow> row;
    // The loop ends on any result other than S_OK. ReleaseAndGetAddressOf lets go of the previous
    // row before the next one is fetched into the same pointer.
    while (SUCCEEDED(hr) && (hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
        LONG oid = 0;
        HxCore::Variant value;
        hr = row->get_OID(&oid);
        if (SUCCEEDED(hr)) {
            hr = row->get_Value(nameField, &value);
        }
        if (FAILED(hr)) {
            break;
        }
        // A null or non-text value is stored as an empty name, which FacilityName later turns into
        // the ObjectID text. The allocation failure is caught here because the method is noexcept.
        try {
            (*names)[oid] = value.vt == VT_BSTR && value.bstrVal ? std::u16string(value.bstrVal) : u"";
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    // The cursor's end arrives as a success code other than S_OK, so it is turned into a plain
    // S_OK for the caller.
    return FAILED(hr) ? hr : S_OK;
}

// Removes in place each facility whose StartCost is greater than its Cutoff, adding one warning
// for each. If a warning can't be added the method stops there: that facility stays, while those
// removed before it are gone.
HRESULT TQServiceAreaSolver::DropFacilitiesBeyondCutoff(HeapArray<solver::SearchLocation>* facilities,
                                                        const std::map<int32_t, std::u16string>& names,
                                                        std::u16string_view facilitiesTableName,
                                                        IGPMessages* messages) noexcept {
    if (!messages) {
        return S_OK;
    }
    for (int32_t i = 0; i < facilities->count();) {
        const solver::SearchLocation& facility = (*facilities)[i];
        // Equal values are kept: a delay of 10 with a cutoff of 10 stays, a delay of 12 with that
        // cutoff goes. The negated test also keeps a facility when either value is NaN, since that
        // comparison is false.
        if (!(facility.StartCost > facility.Cutoff)) {
            ++i;
            continue;
        }
        HRESULT hr = S_OK;
        try {
            const std::u16string name = FacilityName(names, facility.Index);
            hr = AddFormattedSolverWarning(messages, 0, kMsgDelayExceedsCutoff, std::u16string_view(name),
                                           facilitiesTableName);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            return hr;
        }
        // The index isn't advanced after a removal, because the next facility has moved into this
        // slot. The reference taken above must not be used after this call, so the warning is
        // written first.
        facilities->remove(1, i);
    }
    return S_OK;
}

// Builds the sorted default ranges and the list of traversal class IDs for the excluded sources.
// Both out pointers are overwritten with null without a release, so pass empty ones. They are
// filled together at the very end, so a failure leaves both null, and on success the caller owns
// the references.
HRESULT TQServiceAreaSolver::PrepareDefaultRanges(ISolveContext* context,
                                                  ILongArray** excludedSources,
                                                  IDoubleArray** defaultRanges) noexcept {
    if (!context || !excludedSources || !defaultRanges) {
        return RaiseInvalidArgument();
    }
    *excludedSources = nullptr;
    *defaultRanges = nullptr;
    // With no default breaks both results stay null although the call succeeds, so callers must
    // accept a null ranges array and a null exclusion list.
    if (defaultBreaks_.count() == 0) {
        return S_OK;
    }
    // Repeated breaks are dropped by exact comparison, then the rest are sorted ascending: 10, 5,
    // 10 is kept as 10, 5 and ends as 5, 10. Values that differ even slightly both stay.
    std::vector<double> kept;
    try {
        for (const double value : defaultBreaks_) {
            if (std::find(kept.begin(), kept.end(), value) == kept.end()) {
                kept.push_back(value);
            }
        }
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
    }
    std::sort(kept.begin(), kept.end());
    ComPtr<IDoubleArray> ranges;
    ComPtr<ILongArray> excluded;
    HRESULT hr = CreateRunningInstance(CLSID_DoubleArray, &ranges);
    for (size_t i = 0; SUCCEEDED(hr) && i < kept.size(); ++i) {
        hr = ranges->Add(kept[i]);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_LongArray, &excluded);
    }
    ComPtr<ITraversalResult> traversal;
    if (SUCCEEDED(hr)) {
        hr = context->get_TraversalResult(traversal.GetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Looks up a source's class in the traversal result by the prefixed source name and adds its
    // class ID to the exclusion list. A source without such a class adds nothing. Both callers
    // discard the result, so a failed lookup leaves that source out of the list and the solve goes
    // on.
    const auto addClassId = [&](BSTR sourceName) {
        HxCore::String name;
        ComPtr<ITraversalClass> traversalClass;
        LONG id = -1;
        if (!name.Assign(host::kTraversalSourcePrefix) || !name.Append(std::u16string_view(sourceName))) {
            return E_OUTOFMEMORY;
        }
        HRESULT found = traversal->ClassByName(HxCore::BString(name.View()), traversalClass.GetAddressOf());
        if (SUCCEEDED(found) && traversalClass) {
            found = traversalClass->get_ClassID(&id);
        }
        if (SUCCEEDED(found) && traversalClass) {
            found = excluded->Add(id);
        }
        return found;
    };
    if (traversal && networkDataset_) {
        // First the sources excluded by name. A name the network answers with a null source is
        // skipped, but a failed lookup ends the method.
        for (const std::u16string& sourceName : excludeSourcesFromPolygons_) {
            ComPtr<INetworkSource> source;
            const HxCore::BString name(sourceName);
            hr = networkDataset_->get_SourceByName(name, source.GetAddressOf());
            if (FAILED(hr)) {
                return hr;
            }
            if (source) {
                (void)addClassId(name);
            }
        }
        // Then the network's own sources, adding those whose "Locatable" property reads as false.
        // A source named in the list above and also not locatable is added twice, as nothing here
        // checks for repeats.
        LONG count = 0;
        hr = networkDataset_->get_SourceCount(&count);
        for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
            ComPtr<INetworkSource> source;
            ComPtr<IPropertySet> properties;
            HxCore::Variant locatable;
            HxCore::BString name;
            // A source that can't be read, or has no "Locatable" value, is passed over and so
            // isn't excluded. These failures don't touch hr, so the loop goes on to the next
            // source.
            if (FAILED(networkDataset_->get_Source(i, source.GetAddressOf())) || !source ||
                FAILED(source->get_PropertySet(properties.GetAddressOf())) || !properties ||
                FAILED(properties->GetProperty(HxCore::BString(u"Locatable"), &locatable)) ||
                locatable.vt == VT_EMPTY) {
                continue;
            }
            HxCore::Variant asBool;
            // The property may be stored in another type, so it is converted to a boolean first. A
            // value that won't convert is treated like a true one: the source isn't added.
            if (FAILED(VariantChangeType(&asBool, &locatable, 0, VT_BOOL)) ||
                asBool.boolVal != VARIANT_FALSE || FAILED(source->get_Name(&name))) {
                continue;
            }
            (void)addClassId(name);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    *excludedSources = excluded.Detach();
    *defaultRanges = ranges.Detach();
    return S_OK;
}

// Fills names and ids in step for the facilities from first to last, so entry k of both belongs to
// facility first + k. The ranges array gets one object per facility, or a single shared one when
// mergeSimilarPolygonRanges_ is set. The three arrays are emptied first, and a failure can leave
// them partly filled.
HRESULT TQServiceAreaSolver::ReadFacilityBreaks(ISolveContext* context,
                                                const HeapArray<solver::SearchLocation>& facilities,
                                                int32_t first,
                                                int32_t last,
                                                IStringArray* names,
                                                ILongArray* ids,
                                                ILongArray** excludedSources,
                                                IObjectArray* ranges) noexcept {
    const int32_t count = facilities.count();
    // Both bounds are inclusive: with 3 facilities, 0 to 2 passes and 0 to 3 is refused. An empty
    // facility list is always refused, because first can't be below a count of zero.
    if (first < 0 || last < first || first >= count || last >= count || !names || !ids || !ranges ||
        !excludedSources) {
        return RaiseInvalidArgument();
    }
    HRESULT hr = names->RemoveAll();
    if (SUCCEEDED(hr)) {
        hr = ids->RemoveAll();
    }
    if (SUCCEEDED(hr)) {
        hr = ranges->RemoveAll();
    }
    ComPtr<IDoubleArray> defaults;
    if (SUCCEEDED(hr)) {
        hr = PrepareDefaultRanges(context, excludedSources, defaults.GetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // A ranges object that cannot be made ends the reading: its readers rely on one per facility.
    const auto addRanges = [&](uint32_t index, IDoubleArray* values) {
        ComPtr<IPartitionAccumulationRanges> made;
        HRESULT result = CreateRunningInstance(CLSID_PartitionAccumulationRanges, &made);
        if (FAILED(result)) {
            return result;
        }
        result = made->SetIndex(index);
        if (SUCCEEDED(result)) {
            result = made->SetRanges(values);
        }
        if (SUCCEEDED(result)) {
            result = ranges->Add(made.Get());
        }
        return result;
    };
    // In merged mode this one object, under index 0xFFFFFFFF and holding the default ranges, takes
    // the place of the per-facility ones. The loop below then only adds names and IDs.
    if (mergeSimilarPolygonRanges_ != VARIANT_FALSE) {
        hr = addRanges(0xFFFFFFFFu, defaults.Get());
        if (FAILED(hr)) {
            return hr;
        }
    }
    LONG nameField = -1;
    LONG breaksField = -1;
    HxCore::BString breaksName;
    // The loop below calls GetRow on facilitiesClass_ without testing it again. A null class is
    // therefore turned into E_POINTER here, which keeps the loop from starting.
    hr = facilitiesClass_ ? FindFieldIndex(facilitiesClass_.Get(), u"Name", &nameField) : E_POINTER;
    if (SUCCEEDED(hr)) {
        hr = FindAttributeOutputField(facilitiesClass_.Get(), u"Breaks_", impedanceAttribute_.Get(),
                                      &breaksName, &breaksField);
    }
    for (int32_t i = first; SUCCEEDED(hr) && i <= last; ++i) {
        const int32_t oid = facilities[i].Index;
        ComPtr<IRow> row;
        hr = facilitiesClass_->GetRow(oid, row.GetAddressOf());
        HxCore::Variant name;
        if (SUCCEEDED(hr) && nameField >= 0) {
            hr = row->get_Value(nameField, &name);
        }
        if (FAILED(hr)) {
            break;
        }
        // The name is resolved from the row as FacilityName does it: its own text if not empty,
        // otherwise the ObjectID wording. Each facility thus adds exactly one name, which keeps
        // names level with ids.
        HxCore::String text;
        if (name.vt == VT_BSTR && name.bstrVal && name.bstrVal[0] != u'\0') {
            if (!text.Assign(std::u16string_view(name.bstrVal))) {
                hr = E_OUTOFMEMORY;
            }
        } else if (!text.Format(LoadMessageText(kMsgUnnamedLocation), oid)) {
            hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            const HxCore::BString copy(text.View());
            hr = copy.IsNull() ? E_OUTOFMEMORY : names->Add(copy);
        }
        if (SUCCEEDED(hr)) {
            hr = ids->Add(oid);
        }
        HxCore::Variant breaks;
        if (SUCCEEDED(hr) && breaksField >= 0) {
            hr = row->get_Value(breaksField, &breaks);
        }
        // A failure also leaves through this continue, and the loop condition then ends the loop
        // with hr intact.
        if (FAILED(hr) || mergeSimilarPolygonRanges_ != VARIANT_FALSE) {
            continue;
        }
        // A text that does not parse falls back to the default ranges.
        ComPtr<IDoubleArray> own = defaults;
        // The breaks value is converted to text first, so a numeric field holding 5 is parsed as
        // "5". The facility's own array replaces the defaults only once the whole list has been
        // parsed and copied, so a partly filled array is never used. A null or empty value keeps
        // the defaults.
        HxCore::Variant asText;
        std::vector<double> parsed;
        double largest = 0.0;
        if (breaks.vt != VT_NULL && breaks.vt != VT_EMPTY &&
            SUCCEEDED(VariantChangeType(&asText, &breaks, 0, VT_BSTR)) && asText.bstrVal) {
            try {
                if (SUCCEEDED(ParseBreakList(asText.bstrVal, &parsed, &largest, kSolverIid))) {
                    ComPtr<IDoubleArray> values;
                    HRESULT made = CreateRunningInstance(CLSID_DoubleArray, &values);
                    for (size_t k = 0; SUCCEEDED(made) && k < parsed.size(); ++k) {
                        made = values->Add(parsed[k]);
                    }
                    if (SUCCEEDED(made)) {
                        own = values;
                    }
                }
            } catch (const std::bad_alloc&) {
                hr = E_OUTOFMEMORY;
            }
            // A list that fails to parse isn't an error of this method, so any error information
            // it left is cleared before going on. An out-of-memory result stays in hr.
            ClearSolverError();
        }
        if (SUCCEEDED(hr)) {
            hr = addRanges(static_cast<uint32_t>(oid), own.Get());
        }
    }
    return hr;
}

// Appends the IDs of the network attributes that are listed in prohibitedRestrictionIds_ and
// depend on time for at least one of junctions, edges and turns. Without a network dataset nothing
// is appended and the call succeeds.
HRESULT TQServiceAreaSolver::CollectTimeDependentRestrictions(HeapArray<int32_t>* ids) noexcept {
    LONG count = 0;
    HRESULT hr = networkDataset_ ? networkDataset_->get_AttributeCount(&count) : S_OK;
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        ComPtr<INetworkAttribute> attribute;
        LONG id = -1;
        hr = networkDataset_->get_Attribute(i, attribute.GetAddressOf());
        if (SUCCEEDED(hr) && attribute) {
            hr = attribute->get_ID(&id);
        }
        if (FAILED(hr) || !attribute ||
            std::find(prohibitedRestrictionIds_.begin(), prohibitedRestrictionIds_.end(), id) ==
                prohibitedRestrictionIds_.end()) {
            continue;
        }
        ComPtr<ITimeAwareAttribute> timeAware;
        // An attribute without the time-aware interface can't vary with time here, so it is
        // skipped without an error.
        if (FAILED(attribute->QueryInterface(IID_PPV_ARGS(timeAware.GetAddressOf())))) {
            continue;
        }
        bool dependent = false;
        for (const LONG type :
             {host::ElementTypeCode::kJunction, host::ElementTypeCode::kEdge, host::ElementTypeCode::kTurn}) {
            LONG answer = 0;
            // Once one element type answers yes, the others aren't asked. A failed query counts as
            // no.
            dependent = dependent || (SUCCEEDED(timeAware->IsTimeDependent(type, &answer)) && answer != 0);
        }
        if (dependent && !ids->append(id)) {
            hr = RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
        }
    }
    return hr;
}

// Runs the whole solve in order: barriers, facilities, names, delay check, breaks, one traversal
// per facility, then the lines and the closing of the traversal result. The invalid flag is only
// ever set to true here, so the caller must initialize it.
HRESULT TQServiceAreaSolver::SolveLines(ISolveContext* context, VARIANT_BOOL* invalid) noexcept {
    if (!invalid) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, kSolverIid);
    }
    partialSolution_ = 0;
    ComPtr<IForwardStar> forwardStar;
    uint8_t barriersSkipped = 0;
    HRESULT hr = LoadBarriers(context, fromFacility_, forwardStar.GetAddressOf(), nullptr, &barriersSkipped);
    if (FAILED(hr)) {
        return hr;
    }
    // The same forward star is kept in the member and passed on to the writer and to each
    // traversal, so they all work on the one that LoadBarriers returned.
    forwardStar_ = forwardStar;
    VARIANT_BOOL hadInvalid = VARIANT_FALSE;
    hr = LoadLocationsOnForwardStar(facilitiesClass_.Get(), &facilities_, &hadInvalid);
    if (FAILED(hr)) {
        return hr;
    }
    if (hadInvalid != VARIANT_FALSE) {
        if (ignoreInvalidLocations_ == VARIANT_FALSE) {
            return RaiseSolverErrorById(kInvalidLocations, kMsgInvalidLocationsDetected, kSolverIid);
        }
        *invalid = VARIANT_TRUE;
    }
    std::map<int32_t, std::u16string> names;
    LONG nameField = -1;
    hr = FindFieldIndex(facilitiesClass_.Get(), u"Name", &nameField);
    if (SUCCEEDED(hr)) {
        hr = LoadFacilityNames(facilitiesClass_.Get(), nameField, &names);
    }
    if (SUCCEEDED(hr)) {
        hr = DropFacilitiesBeyondCutoff(&facilities_, names, facilitiesTableName_.View(), messages_.Get());
    }
    // If no facility is left, the solve ends here with success, before a writer exists, so no
    // lines are written and the traversal result isn't completed.
    if (FAILED(hr) || facilities_.count() == 0) {
        return hr;
    }
    const int32_t count = facilities_.count();
    // The writer's constructor throws when its arrays cannot be made.
    std::unique_ptr<TQServiceAreaOutput> writer;
    try {
        writer = std::make_unique<TQServiceAreaOutput>();
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
    }
    // The timer is stopped before hr is looked at, so a failed start can't leave it running.
    timers_[kWriteResultsTimer].Start();
    hr = writer->BeginTraversal(context, forwardStar.Get(), fromFacility_, barriersSkipped);
    timers_[kWriteResultsTimer].Stop();
    if (SUCCEEDED(hr)) {
        hr = InitProgress(count);
    }
    ComPtr<IStringArray> facilityNames;
    ComPtr<ILongArray> facilityIds;
    ComPtr<ILongArray> excluded;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_StringArray, &facilityNames);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_LongArray, &facilityIds);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_ObjectArray, &breakRanges_);
    }
    // Reading from 0 to count - 1 makes position i in facilityNames match facilities_[i], which
    // the loop below relies on. The facilities must not be removed or reordered after this point.
    if (SUCCEEDED(hr)) {
        hr = ReadFacilityBreaks(context, facilities_, 0, count - 1, facilityNames.Get(), facilityIds.Get(),
                                excluded.GetAddressOf(), breakRanges_.Get());
    }
    // Only the restrictions that change with the time of day are evaluated during the traversal.
    HeapArray<int32_t> timeRestrictions(HeapArray<int32_t>::NoBuffer{});
    if (SUCCEEDED(hr) && timeOfDayUsage_ != zantTQTimeOfDayNotUsed) {
        hr = CollectTimeDependentRestrictions(&timeRestrictions);
    }
    // Each facility gets a new traversal object, while the writer is shared and gathers the output
    // of them all.
    for (int32_t i = 0; SUCCEEDED(hr) && i < count; ++i) {
        const solver::SearchLocation& facility = facilities_[i];
        std::unique_ptr<ServiceAreaLineTraversal> traversal;
        try {
            traversal = std::make_unique<ServiceAreaLineTraversal>();
        } catch (const std::bad_alloc&) {
            hr = RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, kSolverIid);
            break;
        }
        HxCore::BString name;
        hr = facilityNames->get_Element(i, &name);
        // In merged mode one general message is set, at the first facility. Otherwise each
        // facility sets its own message with its name.
        if (SUCCEEDED(hr) && progressor_ && (mergeSimilarPolygonRanges_ == VARIANT_FALSE || i == 0)) {
            HxCore::String text;
            const bool made = mergeSimilarPolygonRanges_ == VARIANT_FALSE
                                  ? text.Format(LoadMessageText(kMsgComputingServiceAreaFor), name.View())
                                  : text.Assign(LoadMessageText(kMsgComputingServiceArea));
            hr = made ? progressor_->put_Message(HxCore::BString(text.View())) : E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr) && timeOfDayUsage_ != zantTQTimeOfDayNotUsed) {
            // The start time is resolved afresh for each facility, because the conversion below
            // changes it in place for that facility's location.
            DATE start = ResolveGenericWeekday(referenceDate_, timeOfDay_);
            if (timeOfDayIsUTC_ == VARIANT_FALSE && timeZoneAttributeId_ >= 0) {
                hr = ConvertTimeAtLocation(facilitiesTableName_.View(), facility, &start);
            }
            if (SUCCEEDED(hr)) {
                traversal->SetStartTime(start);
                traversal->SetHasTimeZones(timeZoneAttributeId_ > 0);
                writer->SetStartTime(start);
                DATE validFrom = 0.0;
                DATE validTo = 0.0;
                const LONG usage = timeOfDayUsage_ == zantTQTimeOfDayUseAsStartTime ? host::TimeUsage::kStart
                                                                                    : host::TimeUsage::kEnd;
                const HRESULT prepared =
                    networkQuery_ ? networkQuery_->PrepareTime(start, usage, &validFrom, &validTo) : S_OK;
                // A time that can't be prepared doesn't stop the solve: its error is added as a
                // message and the facility is still traversed. Only a failure to add that message
                // ends the loop.
                if (FAILED(prepared)) {
                    hr = AddErrorInfoAsMessage(prepared, messages_.Get());
                    hr = FAILED(hr) ? hr : S_OK;
                }
            }
        }
        // A negative ID means there is no impedance attribute to measure cost by, so the solve
        // fails before the traversal starts.
        if (SUCCEEDED(hr) && impedanceAttributeId_ < 0) {
            hr = E_INVALIDARG;
        }
        int32_t expanded = 0;
        uint8_t partial = 0;
        if (SUCCEEDED(hr)) {
            // The expansion's time, apart from the loading and the writing around it.
            timers_[kAlgorithmTimer].Start();
            hr = traversal->Traverse(facility, impedanceAttributeId_, facility.Cutoff, timeRestrictions,
                                     forwardStar.Get(), writer.get(), cancelTracker_.Get(), &expanded,
                                     &partial);
            timers_[kAlgorithmTimer].Stop();
        }
        if (FAILED(hr)) {
            break;
        }
        // One partial traversal marks the whole solve as partial, and later complete ones don't
        // reset it.
        if (partial != 0) {
            partialSolution_ = 1;
        }
        // The count is clamped because the sum is unsigned: without it, -1 would be added as
        // 4294967295.
        statisticsCount_ += static_cast<uint32_t>(std::max(expanded, 0));
        if (progressor_ && mergeSimilarPolygonRanges_ == VARIANT_FALSE) {
            (void)progressor_->Step();
        }
    }
    // Merged mode takes a single step for all facilities together, matching its single message.
    if (SUCCEEDED(hr) && progressor_ && mergeSimilarPolygonRanges_ != VARIANT_FALSE) {
        (void)progressor_->Step();
    }
    if (SUCCEEDED(hr)) {
        timers_[kWriteResultsTimer].Start();
        hr = WriteServiceAreaLines(context, cancelTracker_.Get(), facilityIds.Get(), facilityNames.Get(),
                                   writer.get());
        timers_[kWriteResultsTimer].Stop();
    }
    // The traversal result is completed last, and only if the lines were written, since both steps
    // use the same writer.
    if (SUCCEEDED(hr)) {
        hr = writer->CompleteTraversalResult();
    }
    return hr;
}

}  // namespace meridane
