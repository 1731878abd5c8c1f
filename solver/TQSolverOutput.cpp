/*
 * Reads the attribute values and soft restriction flags of single junctions, edges and turns, and
 * adds the values up along a path. Bind must succeed first: it takes the dataset and the solver's
 * settings from the solve context and prepares the attribute list, the restriction list, the work
 * buffers and one reusable element of each kind. The Read methods load an element and pass it to
 * ReadValues, which evaluates the attributes and then hands over to ReadSoftRestrictions. The
 * Accumulate methods go through the Add helpers, where the running totals serve both as the sum
 * that grows and as the clock for time-dependent values. Value spans run parallel to
 * attributeIds_, flag spans to softRestrictionIds_.
 */
#include "solver/TQSolverOutput.h"

#include <algorithm>
#include <new>

#include "host/interfaces/agents.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/schema.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"

namespace meridane {

namespace {

// The context is not bound to a network dataset.
constexpr HRESULT kContextNotBound = MakeHResult(0x80045021u);

// Unit codes of the time units and their days per unit.
struct DayFactorEntry {
    LONG units;
    double daysPerUnit;
};

// A cost of 90 in unit 21 is 90 / 1440 = 0.0625 days, an amount that can be added straight to a
// DATE, which counts in days.
constexpr DayFactorEntry kDayFactors[] = {
    {20, 1.0 / 86400.0},
    {21, 1.0 / 1440.0},
    {22, 1.0 / 24.0},
    {23, 1.0},
};

// Negative, so that the test "> 0.0" on a day factor is enough to tell time units from other
// units.
constexpr double kNotATimeUnit = -1.0;

double DayFactorOfUnits(LONG units) noexcept {
    for (const DayFactorEntry& entry : kDayFactors) {
        if (entry.units == units) {
            return entry.daysPerUnit;
        }
    }
    return kNotATimeUnit;
}

// A value that is already a double skips the conversion. Anything else is converted into a variant
// of its own, so the source stays as it is, and a failed conversion leaves the output untouched.
HRESULT AsDouble(const VARIANT& value, double* number) noexcept {
    if (value.vt == VT_R8) {
        *number = value.dblVal;
        return S_OK;
    }
    HxCore::Variant converted;
    const HRESULT hr = VariantChangeType(&converted, &value, 0, VT_R8);
    if (SUCCEEDED(hr)) {
        *number = converted.dblVal;
    }
    return hr;
}

// A restriction value read as a flag: true when it is not 0 as a 16-bit integer.
HRESULT AsFlag(const VARIANT& value, uint8_t* flag) noexcept {
    // Both 1 and VARIANT_TRUE (-1) give flag 1. A number that does not fit 16 bits, such as 40000,
    // fails the conversion instead of being cut down.
    HxCore::Variant converted;
    const HRESULT hr = VariantChangeType(&converted, &value, 0, VT_I2);
    if (SUCCEEDED(hr)) {
        *flag = converted.iVal != 0 ? 1 : 0;
    }
    return hr;
}

// Checks no bounds: callers must have made sure that both spans hold at least count values. A
// count of 0 adds nothing.
void AddTo(std::span<double> cumulative, std::span<const double> values, int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) {
        cumulative[static_cast<size_t>(i)] += values[static_cast<size_t>(i)];
    }
}

}  // namespace

HRESULT TQSolverOutput::OutOfMemory() noexcept {
    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
}

// A constructor has no HRESULT to return, so failure to create either array, whatever its cause,
// leaves as std::bad_alloc for the creator to catch.
TQSolverOutput::TQSolverOutput() {
    if (FAILED(CreateRunningInstance(CLSID_DoubleArray, &edgeIntervalList_)) ||
        FAILED(CreateRunningInstance(CLSID_LongArray, &junctionDetails_))) {
        throw std::bad_alloc();
    }
}

TQSolverOutput::~TQSolverOutput() = default;

// The source ID is the index into the array; one outside its range gives -1 rather than an error.
LONG TQSolverOutput::SourceClassId(LONG sourceId) const noexcept {
    if (sourceId < 0 || sourceId >= sourceClassIds_.count()) {
        return -1;
    }
    return sourceClassIds_[sourceId];
}

// The reverse of SourceClassId, by linear search. If several sources share a class, the lowest
// source ID is returned; an unknown class gives -1.
LONG TQSolverOutput::SourceIdOfClass(LONG classId) const noexcept {
    for (int32_t i = 0; i < sourceClassIds_.count(); ++i) {
        if (sourceClassIds_[i] == classId) {
            return i;
        }
    }
    return -1;
}

// ---- Bind

HRESULT TQSolverOutput::Bind(ISolveContext* context,
                             IForwardStar* networkQuery,
                             uint8_t edgeIntervalFlag,
                             uint8_t softRestrictionFlag) noexcept {
    if (!context) {
        return E_POINTER;
    }
    context_ = context;
    // May be null; QueryJunction, QueryEdge and ReadTurnValues then load their elements through
    // the dataset instead.
    networkQuery_ = networkQuery;
    // The forward star answers the cost intervals of its edges itself.
    edgeIntervals_ = networkQuery;
    edgeIntervalFlag_ = edgeIntervalFlag;
    softRestrictionFlag_ = softRestrictionFlag;

    ComPtr<INetworkDataset> dataset;
    HRESULT hr = context->get_NetworkDataset(dataset.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // The call can succeed and still hand back no dataset, which is reported as an unbound
    // context.
    if (!dataset) {
        return RaiseSolverErrorById(kContextNotBound, kMsgSolveContextMustBeBound, &IID_ITQSolver);
    }
    // Two more views of the same dataset: one loads elements and converts time zones, the other
    // supplies implicit turns.
    if (FAILED(hr = dataset.As(&datasetQuery_)) || FAILED(hr = dataset.As(&turnQuery_))) {
        return hr;
    }
    ULONG kind = 0;
    if (FAILED(hr = dataset->get_NetworkKind(&kind))) {
        return hr;
    }
    networkKindFlag_ = kind == 2 ? 1 : 0;
    // Kept because CreateElements asks it later whether turns are supported.
    dataset_ = dataset;

    ComPtr<IUnknown> solver;
    if (FAILED(hr = context->get_Solver(solver.GetAddressOf()))) {
        return hr;
    }
    // The solver has to offer its output settings through this interface; without it nothing tells
    // which attributes to report, so Bind ends here.
    ComPtr<ITQSolverOutputSettings> settings;
    if (!solver || FAILED(hr = solver.As(&settings))) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    // The order is fixed: the soft restrictions look at dayFactors_[0], which CollectAttributes
    // fills, and the buffers are sized by the counts that both steps set.
    if (FAILED(hr = CollectAttributes(dataset.Get(), settings.Get())) ||
        FAILED(hr = CollectSoftRestrictions(dataset.Get(), settings.Get())) || FAILED(hr = ResetBuffers())) {
        return hr;
    }
    return CreateElements();
}

// Looks the attribute up by name and puts its ID and name at the end of the two parallel lists. An
// optional attribute the dataset lacks is passed over with S_OK.
HRESULT TQSolverOutput::AppendAttribute(INetworkDataset* dataset, BSTR name, bool required) noexcept {
    ComPtr<INetworkAttribute> attribute;
    HRESULT hr = dataset->get_AttributeByName(name, attribute.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    if (!attribute) {
        // Only the impedance attribute must exist: the output always reports it.
        return required ? RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver) : S_OK;
    }
    LONG id = -1;
    if (FAILED(hr = attribute->get_ID(&id))) {
        return hr;
    }
    // Duplicates are found by ID, not by name. An impedance attribute that is also listed for
    // accumulation therefore keeps its one entry at index 0 and is not summed twice.
    if (std::find(attributeIds_.begin(), attributeIds_.end(), id) != attributeIds_.end()) {
        return S_OK;
    }
    if (!attributeIds_.append(id) || FAILED(attributeNames_.Add(platform::com::BstrView(name)))) {
        return OutOfMemory();
    }
    return S_OK;
}

// Works in two passes. The first gathers names and IDs: impedance, accumulated attributes, then
// those of the travel mode. The second looks each one up again for its units and time dependence,
// so that the per-attribute arrays get the final order.
HRESULT TQSolverOutput::CollectAttributes(INetworkDataset* dataset,
                                          ITQSolverOutputSettings* settings) noexcept {
    attributeNames_.Clear();
    if (!attributeIds_.reset(0)) {
        return OutOfMemory();
    }
    attributeCount_ = 0;
    // The impedance has to go in first: soft restrictions take their evaluation time from index 0
    // of the totals and of the day factors.
    HxCore::BString impedance;
    HRESULT hr = settings->get_ImpedanceAttributeName(&impedance);
    if (FAILED(hr) || FAILED(hr = AppendAttribute(dataset, impedance, true))) {
        return hr;
    }
    ComPtr<IStringArray> accumulate;
    if (FAILED(hr = settings->get_AccumulateAttributeNames(accumulate.GetAddressOf()))) {
        return hr;
    }
    // Stays 0 when the solver has no accumulation list, so the loop is skipped.
    LONG count = 0;
    if (accumulate && FAILED(hr = accumulate->get_Count(&count))) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        if (FAILED(hr = accumulate->get_Element(i, &name)) ||
            FAILED(hr = AppendAttribute(dataset, name, false))) {
            return hr;
        }
    }

    // The travel mode's distance and time attributes are reported for street directions.
    ComPtr<INamedSet> agents;
    if (FAILED(hr = context_->get_Agents(agents.GetAddressOf()))) {
        return hr;
    }
    ComPtr<IUnknown> directions;
    if (agents) {
        const HxCore::BString agentName(host::kStreetDirectionsAgentName);
        if (agentName.IsNull()) {
            return OutOfMemory();
        }
        if (FAILED(hr = agents->get_ItemByName(agentName, directions.GetAddressOf()))) {
            return hr;
        }
    }
    // Without this agent, or with no travel mode applied, the list ends after the accumulated
    // attributes.
    if (directions) {
        ComPtr<ITravelMode> mode;
        if (FAILED(hr = settings->get_AppliedTravelMode(mode.GetAddressOf()))) {
            return hr;
        }
        if (mode) {
            HxCore::BString distance;
            HxCore::BString time;
            if (FAILED(hr = mode->get_DistanceAttributeName(&distance)) ||
                FAILED(hr = mode->get_TimeAttributeName(&time))) {
                return hr;
            }
            // SysStringLen gives 0 for a null BSTR, so a name that is unset is skipped just like
            // an empty one and never looked up.
            for (BSTR name : {distance.Get(), time.Get()}) {
                if (SysStringLen(name) > 0 && FAILED(hr = AppendAttribute(dataset, name, false))) {
                    return hr;
                }
            }
        }
    }
    attributeCount_ = attributeNames_.Count();

    ComPtr<IDataElement> dataElement;
    ComPtr<IDatasetComponent> component;
    if (FAILED(hr = dataset->QueryInterface(IID_PPV_ARGS(component.GetAddressOf()))) ||
        FAILED(hr = component->get_DataElement(dataElement.GetAddressOf()))) {
        return hr;
    }
    HxCore::BString timeZoneName;
    if (dataElement && FAILED(hr = dataElement->get_TimeZoneAttributeName(&timeZoneName))) {
        return hr;
    }
    // With the flag at 0, ElementTimeZone answers zone 0 without asking the dataset and
    // EvaluationTime leaves its result unconverted.
    timeZoneFlag_ = timeZoneName.Length() > 0 ? 1 : 0;

    // Emptied first, so that the loop's appends give these four arrays the same indexes as
    // attributeIds_, also when Bind is called again.
    if (!Fill(&dayFactors_, 0, 0.0) || !Fill(&junctionTimeDependent_, 0, uint8_t{0}) ||
        !Fill(&edgeTimeDependent_, 0, uint8_t{0}) || !Fill(&turnTimeDependent_, 0, uint8_t{0})) {
        return OutOfMemory();
    }
    for (int32_t i = 0; i < attributeCount_; ++i) {
        ComPtr<INetworkAttribute> attribute;
        ComPtr<INetwork> network;
        LONG units = 0;
        const HxCore::BString name(attributeNames_[i]);
        // An empty name may well yield a null BSTR; null for a name that has text means the
        // allocation failed.
        if (name.IsNull() && !attributeNames_[i].empty()) {
            return OutOfMemory();
        }
        // The first pass found each of these names, so a lookup that now yields nothing is an
        // unexpected error and not an optional attribute to skip.
        if (FAILED(hr = dataset->get_AttributeByName(name, attribute.GetAddressOf())) || !attribute ||
            FAILED(hr = attribute->get_Units(&units))) {
            return FAILED(hr) ? hr : RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
        }
        const double dayFactor = DayFactorOfUnits(units);
        uint8_t dependent[3] = {0, 0, 0};
        // Only attributes in time units are asked about time dependence. The others, and those
        // without the time-aware interface, keep zeros and are read without a time.
        if (dayFactor > 0.0) {
            ComPtr<ITimeAwareAttribute> timeAware;
            if (SUCCEEDED(attribute.As(&timeAware))) {
                // Types 1, 2 and 3 are junction, edge and turn, the numbers CreateElements uses
                // too, so the answer for type 2 lands in dependent[1] and then in the edge array.
                for (LONG type = 1; type <= 3; ++type) {
                    LONG answer = 0;
                    if (FAILED(hr = timeAware->IsTimeDependent(type, &answer))) {
                        return hr;
                    }
                    dependent[type - 1] = answer != 0 ? 1 : 0;
                }
            }
        }
        if (!dayFactors_.append(dayFactor) || !junctionTimeDependent_.append(dependent[0]) ||
            !edgeTimeDependent_.append(dependent[1]) || !turnTimeDependent_.append(dependent[2])) {
            return OutOfMemory();
        }
    }
    return S_OK;
}

// Picks the restrictions that count as soft by their usage value and fills six parallel lists, one
// entry per restriction kept.
HRESULT TQSolverOutput::CollectSoftRestrictions(INetworkDataset* dataset,
                                                ITQSolverOutputSettings* settings) noexcept {
    // The lists are emptied before the flag is looked at, so binding again with soft restrictions
    // switched off leaves no entries from the earlier binding.
    softRestrictionNames_.Clear();
    if (!softRestrictionIds_.reset(0) || !softRestrictionTraversed_.reset(0) ||
        !softJunctionTimeDependent_.reset(0) || !softEdgeTimeDependent_.reset(0) ||
        !softTurnTimeDependent_.reset(0)) {
        return OutOfMemory();
    }
    softRestrictionCount_ = 0;
    if (!softRestrictionFlag_) {
        return S_OK;
    }
    ComPtr<IStringArray> restrictions;
    HRESULT hr = settings->get_RestrictionAttributeNames(restrictions.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    LONG count = 0;
    if (restrictions && FAILED(hr = restrictions->get_Count(&count))) {
        return hr;
    }
    // Soft restrictions are read by time only with an impedance in time units.
    const bool timed = attributeCount_ > 0 && dayFactors_.count() > 0 && dayFactors_[0] > 0.0;
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        ComPtr<INetworkAttribute> attribute;
        if (FAILED(hr = restrictions->get_Element(i, &name)) ||
            FAILED(hr = dataset->get_AttributeByName(name, attribute.GetAddressOf()))) {
            return hr;
        }
        // A restriction the dataset does not know is skipped, not reported as an error.
        if (!attribute) {
            continue;
        }
        HxCore::BString parameter;
        // The negative start value makes a restriction for which the lookup sets nothing drop out
        // at the test below.
        double usage = -1.0;
        if (FAILED(hr = FindParameterValueByUsage(attribute.Get(), &parameter, &usage))) {
            return hr;
        }
        // Negative values and exactly 1.0 are left out; 0.5 or 2.0, for instance, is kept and gets
        // a flag of its own.
        if (usage < 0.0 || usage == 1.0) {
            continue;
        }
        LONG id = -1;
        if (FAILED(hr = attribute->get_ID(&id))) {
            return hr;
        }
        uint8_t dependent[3] = {0, 0, 0};
        ComPtr<ITimeAwareAttribute> timeAware;
        // The impedance total is the clock for restrictions, so its units decide here and the
        // restriction's own units are not asked for.
        if (timed && SUCCEEDED(attribute.As(&timeAware))) {
            for (LONG type = 1; type <= 3; ++type) {
                LONG answer = 0;
                if (FAILED(hr = timeAware->IsTimeDependent(type, &answer))) {
                    return hr;
                }
                dependent[type - 1] = answer != 0 ? 1 : 0;
            }
        }
        if (FAILED(softRestrictionNames_.Add(name.View())) || !softRestrictionIds_.append(id) ||
            !softRestrictionTraversed_.append(0) || !softJunctionTimeDependent_.append(dependent[0]) ||
            !softEdgeTimeDependent_.append(dependent[1]) || !softTurnTimeDependent_.append(dependent[2])) {
            return OutOfMemory();
        }
    }
    // Set only after the loop, so a failure inside it leaves the count at 0.
    softRestrictionCount_ = softRestrictionNames_.Count();
    return S_OK;
}

// Must run again whenever either count changes: the Add helpers pass these buffers to ReadValues,
// which rejects spans shorter than the counts.
HRESULT TQSolverOutput::ResetBuffers() noexcept {
    for (HeapArray<double>* buffer : {&junctionValues_, &edgeValues_, &turnValues_, &zeroValues_}) {
        if (!Fill(buffer, attributeCount_, 0.0)) {
            return OutOfMemory();
        }
    }
    for (HeapArray<uint8_t>* buffer : {&junctionFlags_, &edgeFlags_, &turnFlags_, &zeroFlags_}) {
        if (!Fill(buffer, softRestrictionCount_, uint8_t{0})) {
            return OutOfMemory();
        }
    }
    return S_OK;
}

// One element of each kind is created here and reused for all later reads. Each query overwrites
// its content, so values must be taken from it before the next query of that kind.
HRESULT TQSolverOutput::CreateElements() noexcept {
    ComPtr<INetworkElement> element;
    HRESULT hr = datasetQuery_->CreateNetworkElement(1, element.GetAddressOf());
    if (FAILED(hr) || FAILED(hr = ConvertInterface(&element, &junction_))) {
        return hr;
    }
    if (FAILED(hr = datasetQuery_->CreateNetworkElement(2, element.GetAddressOf())) ||
        FAILED(hr = ConvertInterface(&element, &edge_))) {
        return hr;
    }
    VARIANT_BOOL turns = VARIANT_FALSE;
    if (FAILED(hr = dataset_->get_SupportsTurns(&turns))) {
        return hr;
    }
    // Dropped first so that a dataset without turns leaves no element from an earlier binding;
    // ReadTurnValues then answers E_UNEXPECTED.
    turn_.Reset();
    if (turns != VARIANT_FALSE) {
        if (FAILED(hr = datasetQuery_->CreateNetworkElement(3, element.GetAddressOf())) ||
            FAILED(hr = ConvertInterface(&element, &turn_))) {
            return hr;
        }
    }
    return S_OK;
}

// Names come out in the order of the value arrays: prefix "Total_" and attribute "Minutes" give
// "Total_Minutes". On exhausted memory the list is emptied, so the caller gets no partial result.
HRESULT TQSolverOutput::GetPrefixedAttributeNames(std::u16string_view prefix,
                                                  HxCore::StringArray* names) const noexcept {
    if (!names) {
        return E_POINTER;
    }
    names->Clear();
    for (int32_t i = 0; i < attributeNames_.Count(); ++i) {
        HxCore::String name;
        if (!name.Assign(prefix) || !name.Append(attributeNames_[i]) || FAILED(names->Add(name.View()))) {
            names->Clear();
            return OutOfMemory();
        }
    }
    return S_OK;
}

// ---- Element values

HRESULT TQSolverOutput::QueryJunction(LONG eid) noexcept {
    return networkQuery_ ? networkQuery_->QueryJunction(eid, junction_.Get())
                         : datasetQuery_->QueryJunction(eid, junction_.Get());
}

HRESULT TQSolverOutput::QueryEdge(LONG eid, LONG direction) noexcept {
    return networkQuery_ ? networkQuery_->QueryEdge(eid, direction, edge_.Get())
                         : datasetQuery_->QueryEdge(eid, direction, edge_.Get());
}

HRESULT TQSolverOutput::ElementTimeZone(INetworkElement* element, LONG* zone) noexcept {
    *zone = 0;
    if (!timeZoneFlag_) {
        return S_OK;
    }
    return datasetQuery_->get_TimeZoneIndex(element, zone);
}

HRESULT TQSolverOutput::EvaluationTime(
    LONG zone, double cumulative, double dayFactor, bool forward, DATE* time) noexcept {
    const double elapsed = cumulative * dayFactor;
    *time = forward ? startTime_ + elapsed : startTime_ - elapsed;
    if (timeZoneFlag_ && zone > 0) {
        return datasetQuery_->UTCToLocal(zone, time);
    }
    return S_OK;
}

// Evaluates each attribute for the element already loaded. For junctions and turns edge is null
// and the two positions are ignored. On failure the entries before the failing one are already
// overwritten.
HRESULT TQSolverOutput::ReadValues(INetworkElement* element,
                                   LONG elementType,
                                   INetworkEdge* edge,
                                   double fromPosition,
                                   double toPosition,
                                   std::span<const double> cumulative,
                                   std::span<double> values,
                                   std::span<uint8_t> flags,
                                   bool forward) noexcept {
    // The spans are indexed without further checks below, so their sizes are settled here.
    if (!FitsValues(cumulative) || !FitsValues(values) ||
        flags.size() < static_cast<size_t>(softRestrictionCount_)) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    LONG zone = 0;
    HRESULT hr = ElementTimeZone(element, &zone);
    if (FAILED(hr)) {
        return hr;
    }
    const HeapArray<uint8_t>& timeDependent = elementType == kJunctionRow ? junctionTimeDependent_
                                              : elementType == kEdgeRow   ? edgeTimeDependent_
                                                                          : turnTimeDependent_;
    // Going backward, the known time is the one at which the element is left, so the value is
    // asked for by its end time.
    const LONG usage = forward ? host::TimeUsage::kStart : host::TimeUsage::kEnd;
    for (int32_t i = 0; i < attributeCount_; ++i) {
        const LONG id = attributeIds_[i];
        HxCore::Variant value;
        if (startTime_ > 0.0 && timeDependent[i]) {
            DATE time = 0.0;
            // Each attribute runs on its own clock, its own total times its own day factor, not on
            // the impedance total.
            if (FAILED(hr = EvaluationTime(zone, cumulative[static_cast<size_t>(i)], dayFactors_[i], forward,
                                           &time))) {
                return hr;
            }
            hr = edge ? edge->AttributeValueOverPortionByTime(id, fromPosition, toPosition, time, usage,
                                                              &value)
                      : element->AttributeValueByTime(id, time, usage, &value);
        } else {
            hr = edge ? edge->AttributeValueOverPortion(id, fromPosition, toPosition, &value)
                      : element->AttributeValue(id, &value);
        }
        double number = 0.0;
        if (FAILED(hr) || FAILED(hr = AsDouble(value, &number))) {
            return hr;
        }
        // A partial edge with cost intervals leaves the point values at its ends to the rows beside it.
        if (edge && edgeIntervalFlag_ && toPosition > fromPosition) {
            // A portion costing 5.0 with point values 0.5 and 0.25 at its ends yields 4.25. A
            // position read as a portion of zero length gives the value at that point alone.
            for (const double end : {fromPosition, toPosition}) {
                HxCore::Variant point;
                double pointValue = 0.0;
                if (FAILED(hr = edge->AttributeValueOverPortion(id, end, end, &point)) ||
                    FAILED(hr = AsDouble(point, &pointValue))) {
                    return hr;
                }
                number -= pointValue;
            }
        }
        values[static_cast<size_t>(i)] = number;
    }
    return ReadSoftRestrictions(element, elementType, zone, cumulative, flags, forward);
}

// Restrictions are read for the element as a whole, even when only part of an edge is travelled.
HRESULT TQSolverOutput::ReadSoftRestrictions(INetworkElement* element,
                                             LONG elementType,
                                             LONG zone,
                                             std::span<const double> cumulative,
                                             std::span<uint8_t> flags,
                                             bool forward) noexcept {
    const HeapArray<uint8_t>& timeDependent = elementType == kJunctionRow ? softJunctionTimeDependent_
                                              : elementType == kEdgeRow   ? softEdgeTimeDependent_
                                                                          : softTurnTimeDependent_;
    const LONG usage = forward ? host::TimeUsage::kStart : host::TimeUsage::kEnd;
    for (int32_t i = 0; i < softRestrictionCount_; ++i) {
        HxCore::Variant value;
        HRESULT hr = S_OK;
        if (startTime_ > 0.0 && timeDependent[i]) {
            DATE time = 0.0;
            // Index 0 is the impedance. It exists here because time dependence is recorded only
            // when there is a first attribute with a positive day factor.
            if (FAILED(hr = EvaluationTime(zone, cumulative[0], dayFactors_[0], forward, &time))) {
                return hr;
            }
            hr = element->AttributeValueByTime(softRestrictionIds_[i], time, usage, &value);
        } else {
            hr = element->AttributeValue(softRestrictionIds_[i], &value);
        }
        uint8_t flag = 0;
        if (FAILED(hr) || FAILED(hr = AsFlag(value, &flag))) {
            return hr;
        }
        flags[static_cast<size_t>(i)] = flag;
        // Set and never cleared here, so 1 means the restriction was met at least once since it
        // was collected. Reads without a traversal result leave no mark.
        if (flag && traversalResult_) {
            softRestrictionTraversed_[i] = 1;
        }
    }
    return S_OK;
}

HRESULT TQSolverOutput::ReadJunctionValues(LONG junctionId,
                                           std::span<const double> cumulative,
                                           std::span<double> values,
                                           std::span<uint8_t> flags,
                                           bool forward) noexcept {
    // Null until Bind has created the elements.
    if (!junction_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    const HRESULT hr = QueryJunction(junctionId);
    if (FAILED(hr)) {
        return hr;
    }
    return ReadValues(junction_.Get(), kJunctionRow, nullptr, 0.0, 0.0, cumulative, values, flags, forward);
}

HRESULT TQSolverOutput::ReadEdgeValues(LONG edgeId,
                                       LONG direction,
                                       double fromPosition,
                                       double toPosition,
                                       std::span<const double> cumulative,
                                       std::span<double> values,
                                       std::span<uint8_t> flags,
                                       bool forward) noexcept {
    if (!edge_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    const HRESULT hr = QueryEdge(edgeId, direction);
    if (FAILED(hr)) {
        return hr;
    }
    // The edge is passed twice: as a plain element for the time zone and the restrictions, and as
    // an edge for values over a portion.
    return ReadValues(edge_.Get(), kEdgeRow, edge_.Get(), fromPosition, toPosition, cumulative, values, flags,
                      forward);
}

HRESULT TQSolverOutput::ReadTurnValues(const PathEdge& pathEdge,
                                       const PathEdge& previousPathEdge,
                                       std::span<const double> cumulative,
                                       std::span<double> values,
                                       std::span<uint8_t> flags,
                                       bool forward) noexcept {
    if (!turn_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    HRESULT hr = S_OK;
    // A negative TurnEID means there is no stored turn element; the turn is then formed from the
    // two edges.
    if (pathEdge.TurnEID >= 0) {
        const LONG eid = static_cast<LONG>(pathEdge.TurnEID);
        hr = networkQuery_ ? networkQuery_->QueryTurn(eid, turn_.Get())
                           : datasetQuery_->QueryTurn(eid, turn_.Get());
    } else {
        // The implicit turn runs from the earlier to the later edge in travel order; both meet where the
        // previous edge is left in the direction of search.
        const PathEdge& earlier = forward ? previousPathEdge : pathEdge;
        // Searching backward from edge 8 to edge 5, previousPathEdge is 8 and pathEdge is 5.
        // Travel runs 5 then 8, so 5 is the earlier edge, and the junction between them is the end
        // junction of edge 8.
        const PathEdge& later = forward ? pathEdge : previousPathEdge;
        hr = turnQuery_->GetImplicitTurn(
            static_cast<LONG>(earlier.EdgeEID), static_cast<LONG>(previousPathEdge.EndJunctionEID),
            static_cast<LONG>(later.EdgeEID), static_cast<LONG>(earlier.Direction),
            static_cast<LONG>(later.Direction), turn_.Get());
    }
    if (FAILED(hr)) {
        return hr;
    }
    return ReadValues(turn_.Get(), kTurnRow, nullptr, 0.0, 0.0, cumulative, values, flags, forward);
}

// ---- Accumulation

HRESULT TQSolverOutput::AddJunctionValues(LONG junctionId,
                                          std::span<double> cumulative,
                                          bool forward) noexcept {
    // The totals are read before they grow, so a time-dependent junction is evaluated at the
    // moment it is reached. A failed read leaves them unchanged.
    const HRESULT hr =
        ReadJunctionValues(junctionId, cumulative, {junctionValues_.data(), junctionValues_.end()},
                           {junctionFlags_.data(), junctionFlags_.end()}, forward);
    if (SUCCEEDED(hr)) {
        AddTo(cumulative, {junctionValues_.data(), junctionValues_.end()}, attributeCount_);
    }
    return hr;
}

HRESULT TQSolverOutput::AddEdgeValues(const PathEdge& pathEdge,
                                      double lower,
                                      double upper,
                                      std::span<double> cumulative,
                                      bool forward) noexcept {
    const HRESULT hr = ReadEdgeValues(
        static_cast<LONG>(pathEdge.EdgeEID), static_cast<LONG>(pathEdge.Direction), lower, upper, cumulative,
        {edgeValues_.data(), edgeValues_.end()}, {edgeFlags_.data(), edgeFlags_.end()}, forward);
    if (SUCCEEDED(hr)) {
        AddTo(cumulative, {edgeValues_.data(), edgeValues_.end()}, attributeCount_);
    }
    return hr;
}

// Adds the junction at from, the edge portion, the junction at to and the extra values, in that
// order. Each read takes its time from the totals so far, so changing the order changes
// time-dependent results. No turn is added here.
HRESULT TQSolverOutput::AccumulateStepValues(const SearchLocation& from,
                                             const SearchLocation& to,
                                             std::span<const double> addedValues,
                                             const PathEdge& pathEdge,
                                             std::span<double> cumulative,
                                             bool forward) noexcept {
    if (!FitsValues(addedValues) || !FitsValues(cumulative)) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    // Accumulated backward, the to location gives the lower position.
    const SearchLocation& lowerEnd = forward ? from : to;
    const SearchLocation& upperEnd = forward ? to : from;
    // An end that is not on an edge stands for the whole way to that end of the edge: forward from
    // position 0.25 to a junction, the portion is 0.25 to 1.0.
    const double lower = IsOnEdge(lowerEnd) ? PositionAlong(lowerEnd, pathEdge) : 0.0;
    const double upper = IsOnEdge(upperEnd) ? PositionAlong(upperEnd, pathEdge) : 1.0;
    HRESULT hr = S_OK;
    if (IsJunction(from) &&
        FAILED(hr = AddJunctionValues(static_cast<LONG>(from.ElementEID), cumulative, forward))) {
        return hr;
    }
    // An edge ID of 0 or less means the step crosses no edge, as when both locations lie on one
    // junction.
    if (pathEdge.EdgeEID > 0 && FAILED(hr = AddEdgeValues(pathEdge, lower, upper, cumulative, forward))) {
        return hr;
    }
    // When both ends are the same junction, its values have been added already and must not count
    // twice.
    const bool sameJunction = IsJunction(from) && from.ElementEID == to.ElementEID;
    if (IsJunction(to) && !sameJunction &&
        FAILED(hr = AddJunctionValues(static_cast<LONG>(to.ElementEID), cumulative, forward))) {
        return hr;
    }
    // Added last, so that the extra values do not shift the time at which this step's elements are
    // evaluated.
    AddTo(cumulative, addedValues, attributeCount_);
    return S_OK;
}

// Handles one edge of a path in search order: start junction, turn from the previous edge, edge
// portion, then either the edge's end junction or the final location with its extra values.
HRESULT TQSolverOutput::AccumulateEdgeValues(const SearchLocation* fromLocation,
                                             double fromPosition,
                                             double toPosition,
                                             const SearchLocation* toLocation,
                                             std::span<const double> addedValues,
                                             const PathEdge& pathEdge,
                                             const PathEdge* previousPathEdge,
                                             std::span<double> cumulative,
                                             bool forward) noexcept {
    // Positions come in search order, rising forward and falling backward: 1.0 to 0.25 passes
    // backward but is refused forward. Equal positions pass both ways.
    if (forward ? fromPosition > toPosition : toPosition > fromPosition) {
        return E_UNEXPECTED;
    }
    // The extra values are used only at a final location, so their size matters only when there is
    // one.
    if (!FitsValues(cumulative) || (toLocation && !FitsValues(addedValues))) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    HRESULT hr = S_OK;
    if (fromLocation && IsJunction(*fromLocation) &&
        FAILED(hr = AddJunctionValues(static_cast<LONG>(fromLocation->ElementEID), cumulative, forward))) {
        return hr;
    }
    // A TurnEID of 0 stands for no turn, and the first edge of a path has no previous edge to turn
    // from.
    if (pathEdge.TurnEID != 0 && previousPathEdge) {
        if (FAILED(hr = ReadTurnValues(pathEdge, *previousPathEdge, cumulative,
                                       {turnValues_.data(), turnValues_.end()},
                                       {turnFlags_.data(), turnFlags_.end()}, forward))) {
            return hr;
        }
        AddTo(cumulative, {turnValues_.data(), turnValues_.end()}, attributeCount_);
    }
    // The portion is requested with the lower position first, so backward 1.0 to 0.25 is read as
    // 0.25 to 1.0.
    if (FAILED(hr = AddEdgeValues(pathEdge, std::min(fromPosition, toPosition),
                                  std::max(fromPosition, toPosition), cumulative, forward))) {
        return hr;
    }
    // With no final location the path goes on through the edge's end junction, and addedValues is
    // ignored.
    if (!toLocation) {
        return AddJunctionValues(static_cast<LONG>(pathEdge.EndJunctionEID), cumulative, forward);
    }
    // A final location on an edge adds no junction, since the path stops before reaching one.
    if (IsJunction(*toLocation) &&
        FAILED(hr = AddJunctionValues(static_cast<LONG>(toLocation->ElementEID), cumulative, forward))) {
        return hr;
    }
    AddTo(cumulative, addedValues, attributeCount_);
    return S_OK;
}

// Loads the location's element into the shared junction_ or edge_, so whatever an earlier query
// left there is replaced.
HRESULT TQSolverOutput::GetLocationTimeZone(const SearchLocation& location, LONG* timeZone) noexcept {
    if (!timeZone) {
        return E_POINTER;
    }
    *timeZone = 0;
    if (!junction_ || !edge_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    const LONG eid = static_cast<LONG>(location.ElementEID);
    INetworkElement* element = nullptr;
    HRESULT hr = S_OK;
    if (IsJunction(location)) {
        hr = QueryJunction(eid);
        element = junction_.Get();
    } else {
        // An edge location is looked up in the direction of the side it lies on.
        hr = QueryEdge(eid, location.SideAlong ? host::EdgeDirection::kAlong : host::EdgeDirection::kAgainst);
        element = edge_.Get();
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Asks the dataset directly, without the timeZoneFlag_ shortcut that ElementTimeZone takes.
    return datasetQuery_->get_TimeZoneIndex(element, timeZone);
}

}  // namespace meridane
