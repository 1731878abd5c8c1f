// The closest facility solve: the driver that prepares the incidents, facilities and forward star, checks
// the time zones of the side where the time of day applies and decides the chunking, and the core that runs
// the multi-source search engine chunk by chunk and writes one CFRoutes row per kept incident-facility pair.

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "closestfacility/TQClosestFacilityOutput.h"
#include "closestfacility/TQClosestFacilitySolver.h"
#include "com/ConstantBstr.h"
#include "com/OutputClassLoadGuard.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "search/MultiAStarEngine.h"
#include "solver/LocationUtilities.h"
#include "solver/RouteIndexUsage.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/date_time.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

using solver::SearchLocation;
using TargetCounts = TQClosestFacilityOutput::TargetCounts;

constexpr HRESULT kInvalidContext = static_cast<HRESULT>(0x80045023);
constexpr HRESULT kInvalidLocations = static_cast<HRESULT>(0x8004502C);
constexpr HRESULT kInsufficientLocations = static_cast<HRESULT>(0x8004501D);
constexpr HRESULT kDifferentTimeZones = static_cast<HRESULT>(0x80045117);
constexpr HRESULT kNoSolution = static_cast<HRESULT>(0x80045035);
// These two codes label warnings in the message list and are not returned as results, so they stay
// unsigned, unlike the HRESULT constants above.
constexpr uint32_t kFieldMissingCode = 0x8004500D;
constexpr uint32_t kNoFacilityFoundCode = 0x80045043;

constexpr std::u16string_view kIncidentsClass = u"Incidents";
constexpr std::u16string_view kFacilitiesClass = u"Facilities";
constexpr std::u16string_view kRoutesClass = u"CFRoutes";
constexpr const OLECHAR* kClosestFacilitySettingsKey = u"Software\\ZANT\\Meridane\\ClosestFacility";

const IID* const kSolverIid = &IID_ITQClosestFacilitySolver;

constexpr ConstantBstr kStartOrEndTimeWithTrafficNote(
    u"A start or end time is not supported when the time attribute on your travel mode uses traffic.");
constexpr ConstantBstr kBarriersNotSupportedNote(
    u"Scaled or additive barriers are not supported for use with the route index.");

template <typename... Texts>
HRESULT RaiseFormatted(HRESULT hr, uint16_t id, const Texts&... texts) noexcept {
    return RaiseFormattedSolverError(hr, kSolverIid, id, texts...);
}

// One facility reached from an incident: its cost and its position in the facility records.
struct Candidate {
    double cost;
    int32_t facility;
};

// Rounds the division up, so a last, smaller chunk is counted: 1200 locations in chunks of 500
// give (1200 + 499) / 500 = 3. The sum is made in 64 bits because a count near the 32-bit limit
// plus the size would overflow. A size of zero or less gives one chunk, which also avoids dividing
// by zero.
int32_t ChunkCount(int32_t count, int32_t size) noexcept {
    return size <= 0 ? 1 : static_cast<int32_t>((static_cast<int64_t>(count) + size - 1) / size);
}

}  // namespace

// ---- The driver

HRESULT TQClosestFacilitySolver::BindLocationFields(ITable* table,
                                                    std::u16string_view className,
                                                    bool withTargetCount,
                                                    LocationValueFields* fields,
                                                    VARIANT_BOOL* ok) noexcept {
    *fields = LocationValueFields{};
    // The names are placed by the slot constants, so that names[slot] and fields->fields[slot]
    // speak of the same value in the loop below. The first two depend on the impedance attribute:
    // with one called Minutes they are Attr_Minutes and Cutoff_Minutes.
    std::u16string names[3];
    try {
        const std::u16string impedance(impedanceAttributeName_.View());
        names[LocationValueFields::kStartCost] = u"Attr_" + impedance;
        names[LocationValueFields::kCutoff] = u"Cutoff_" + impedance;
        names[LocationValueFields::kTargetCount] = u"TargetFacilityCount";
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (size_t slot = 0; slot < 3; ++slot) {
        // Facilities have no target count, so PrepareSolve binds them without it and its absence
        // is not reported.
        if (slot == LocationValueFields::kTargetCount && !withTargetCount) {
            continue;
        }
        LONG index = -1;
        HRESULT hr = FindFieldIndex(table, names[slot], &index);
        if (FAILED(hr)) {
            return hr;
        }
        fields->fields[slot].index = index;
        // A missing field clears ok and adds a warning, but the loop goes on, so that one run
        // names every field that is missing. The caller turns ok into an error after both tables
        // are bound. The flag is never set to true here and must come in true.
        if (index < 0) {
            *ok = VARIANT_FALSE;
            hr = AddFormattedSolverWarning(messages_.Get(), kFieldMissingCode, kMsgFieldMissing, names[slot],
                                           className);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

// PrepareSolve calls this twice: first to read the records and their field values, then, after the
// forward star is rebuilt, to place them on it. The defaults matter to the first pass only. The
// partial flag is raised but never lowered, so a finding of the first pass survives the second.
HRESULT TQClosestFacilitySolver::LoadSolveLocations(bool onForwardStar,
                                                    const LocationDefaults& incidentDefaults,
                                                    const LocationDefaults& facilityDefaults,
                                                    VARIANT_BOOL* partial) noexcept {
    VARIANT_BOOL invalidIncidents = VARIANT_FALSE;
    VARIANT_BOOL invalidFacilities = VARIANT_FALSE;
    HRESULT hr = S_OK;
    if (onForwardStar) {
        hr = LoadLocationsOnForwardStar(incidents_.Get(), &incidentLocations_, &invalidIncidents);
        // Facilities are loaded only if the incidents succeeded, which keeps the first failure as
        // the result.
        if (SUCCEEDED(hr)) {
            hr = LoadLocationsOnForwardStar(facilities_.Get(), &facilityLocations_, &invalidFacilities);
        }
    } else {
        hr = LoadLocations(incidents_.Get(), &incidentLocations_, &incidentFields_, incidentDefaults,
                           &invalidIncidents);
        if (SUCCEEDED(hr)) {
            hr = LoadLocations(facilities_.Get(), &facilityLocations_, &facilityFields_, facilityDefaults,
                               &invalidFacilities);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (invalidIncidents != VARIANT_FALSE || invalidFacilities != VARIANT_FALSE) {
        // Invalid locations are judged after both sides are loaded. They end the solve unless the
        // user chose to ignore them, in which case the solution is only marked as partial.
        if (ignoreInvalidLocations_ == VARIANT_FALSE) {
            return RaiseSolverErrorById(kInvalidLocations, kMsgInvalidLocationsDetected, kSolverIid);
        }
        *partial = VARIANT_TRUE;
    }
    return S_OK;
}

// One start or end time is shared by the whole side it applies to, and PrepareStartTime converts
// it with the zone of that side's first location. All the others must therefore lie in the same
// zone, or the converted time would be wrong for them. A UTC time or no time at all needs no
// check.
HRESULT TQClosestFacilitySolver::CheckTimeZones(bool searchFromIncidents) noexcept {
    if (timeOfDayUsage_ == zantTQTimeOfDayNotUsed || timeOfDayIsUTC_ != VARIANT_FALSE) {
        return S_OK;
    }
    ITable* side = searchFromIncidents ? incidents_.Get() : facilities_.Get();
    const HeapArray<SearchLocation>& locations =
        searchFromIncidents ? incidentLocations_ : facilityLocations_;
    if (!side) {
        return E_INVALIDARG;
    }
    // Without a time zone attribute there is nothing to compare, and a single location cannot
    // differ from itself.
    if (timeZoneAttributeId_ < 0 || locations.count() < 2) {
        return S_OK;
    }
    LONG first = 0;
    HRESULT hr = GetLocationTimeZone(locations[0], &first);
    // Each zone is compared with that of location 0. A failed lookup goes through the continue,
    // ends the loop by its condition and is returned at the bottom.
    for (int32_t i = 1; SUCCEEDED(hr) && i < locations.count(); ++i) {
        LONG zone = 0;
        hr = GetLocationTimeZone(locations[i], &zone);
        if (FAILED(hr) || zone == first) {
            continue;
        }
        // Only the first mismatch is reported. For zones 5, 5, 7, 8 the error names locations 0
        // and 2, and location 3 is never looked up.
        HxCore::String tableName;
        HxCore::String firstName;
        HxCore::String otherName;
        hr = GetClassTableName(side, &tableName);
        if (SUCCEEDED(hr)) {
            hr = GetLocationName(side, locations[0].Index, &firstName);
        }
        if (SUCCEEDED(hr)) {
            hr = GetLocationName(side, locations[i].Index, &otherName);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // The message depends on the searched side and on whether the time is a start or an end.
        // Incidents with an end time, for example, occur when travel goes from the facilities and
        // the arrival at the incident is fixed.
        const bool start = timeOfDayUsage_ == zantTQTimeOfDayUseAsStartTime;
        const uint16_t id =
            searchFromIncidents
                ? (start ? kMsgIncidentsStartInDifferentTimeZones : kMsgIncidentsEndInDifferentTimeZones)
                : (start ? kMsgFacilitiesStartInDifferentTimeZones : kMsgFacilitiesEndInDifferentTimeZones);
        return RaiseFormatted(kDifferentTimeZones, id, firstName.View(), tableName.View(), otherName.View());
    }
    return hr;
}

// Splits one side only: the facilities with the hierarchy, the incidents without it. The other
// side's chunk is its full count. When chunking is off, both sizes become kAllTargets, and
// SolveCore recognises an unchunked solve by that value.
void TQClosestFacilitySolver::DecideChunking(int32_t* incidentChunk, int32_t* facilityChunk) const noexcept {
    const int32_t incidents = incidentLocations_.count();
    const int32_t facilities = facilityLocations_.count();
    if (useHierarchy_ != VARIANT_FALSE) {
        *facilityChunk = GetRegInt(kClosestFacilitySettingsKey, u"FacilityChunkSize", 500);
        *incidentChunk = incidents;
    } else {
        *facilityChunk = facilities;
        *incidentChunk = GetRegInt(kClosestFacilitySettingsKey, u"IncidentChunkSize", 500);
    }
    // ForceChunking lifts just one of the conditions below, the requested traversal result.
    // SolveCore then releases that result at the end, as it does for every chunked solve.
    const bool force = GetRegInt(kClosestFacilitySettingsKey, u"ForceChunking", 0) != 0;
    // A time of day rules chunking out, and so does a configured size below 1. With the hierarchy,
    // a size of 500, 1200 facilities and 30 incidents, 1200 > 500 holds and the solve runs 3
    // facility chunks against one incident chunk. With exactly 500 facilities it stays whole.
    const bool chunked = (createTraversalResult_ == VARIANT_FALSE || force) &&
                         timeOfDayUsage_ == zantTQTimeOfDayNotUsed && *incidentChunk >= 1 &&
                         *facilityChunk >= 1 && (facilities > *facilityChunk || incidents > *incidentChunk);
    if (!chunked) {
        *incidentChunk = SearchLocation::kAllTargets;
        *facilityChunk = SearchLocation::kAllTargets;
    }
}

// Gives the solve frame three steps: PrepareSolve fills the plan, SolveCore carries it out,
// WriteDiagnostics reports. The plan and the missing flag live in this method and are captured by
// reference, so the steps must run before it returns.
HRESULT TQClosestFacilitySolver::SolveBody(ISolveContext* context,
                                           IGPMessages* messages,
                                           ITrackCancel* cancelTracker,
                                           VARIANT_BOOL* isPartialSolution) noexcept {
    // Both pointers are tested first, because the partial flag is written straight after and the
    // context is used by every later step.
    if (!context || !isPartialSolution) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, kSolverIid);
    }
    *isPartialSolution = VARIANT_FALSE;
    OpenStatsLog();
    BeginPerformanceMetrics();
    timers_[kSolveTimer].Start();
    // A solve that fails before the search leaves the context's result detached.
    SolvePlan plan;
    VARIANT_BOOL missing = VARIANT_FALSE;
    const HRESULT hr = RunSolveFrame(
        context, messages, cancelTracker, routeIndexNotes_,
        [&] { return PrepareSolve(context, messages, cancelTracker, &plan); },
        [&](IStepProgressor* progressor) { return SolveCore(context, plan, progressor, &missing); },
        [&] { return WriteDiagnostics(messages); });
    // On failure the partial flag stays false. On success it is true if invalid locations were
    // ignored or if some incident got no route.
    if (FAILED(hr)) {
        return hr;
    }
    *isPartialSolution = plan.partial || missing != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The statistics are written even if posting the messages failed. The result is that of the
// posting, since writing the statistics returns nothing that is checked.
HRESULT TQClosestFacilitySolver::WriteDiagnostics(IGPMessages* messages) noexcept {
    const HRESULT hr = PostSolveDiagnostics(messages, "TQClosestFacilitySolver");
    const StatisticsTime times[] = {{"Algo Time", timers_[kAlgorithmTimer].Seconds()}};
    WriteSolveStatistics(times);
    return hr;
}

// Asks about the route index only when no time of day is used, or when a start time meets
// attributes that do not use traffic. An end time always skips the question, and so does a start
// time with traffic. Those cases leave a note, if logging is switched on.
HRESULT TQClosestFacilitySolver::CheckRouteIndexUsage(INetworkDataset* network, IGPMessages* notes) noexcept {
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    const bool logging = lookup.GetSolverSettingInt(kRouteIndexSettingsKey, u"LogIndexUsage", 0) > 0;
    // Whether an attribute may depend on traffic: a question that fails counts as yes.
    const auto traffic = [](INetworkAttribute* attribute) noexcept {
        ComPtr<ITimeAwareAttribute> timeAware;
        // A missing attribute, or one without the time-aware interface, counts as free of traffic.
        if (!attribute || FAILED(attribute->QueryInterface(IID_PPV_ARGS(timeAware.GetAddressOf())))) {
            return false;
        }
        for (const LONG kind : {LONG{1}, LONG{2}, LONG{3}}) {
            LONG dependent = 1;
            (void)timeAware->IsTimeDependent(kind, &dependent);
            // The value starts at 1 and the call's result is dropped, so a failed call that leaves
            // it untouched reads as dependent. One positive answer among the three kinds is
            // enough.
            if (dependent != 0) {
                return true;
            }
        }
        return false;
    };
    // The impedance is asked first, and the accumulated attributes only until one of them says
    // yes.
    bool usesTraffic = traffic(impedanceAttribute_.Get());
    for (int32_t i = 0; !usesTraffic && i < accumulateAttributes_.count(); ++i) {
        usesTraffic = traffic(accumulateAttributes_[i]);
    }
    if (timeOfDayUsage_ == zantTQTimeOfDayNotUsed ||
        (timeOfDayUsage_ == zantTQTimeOfDayUseAsStartTime && !usesTraffic)) {
        const HRESULT hr = CheckSolverRouteIndexUsage(network, notes);
        // The closest-facility solve searches with the engine only: an index that matched stays unused.
        routeIndexWeightIds_.clear();
        routeIndexAttributeIds_.clear();
        return hr;
    }
    return logging ? AddMessageTo(kStartOrEndTimeWithTrafficNote, notes) : S_OK;
}

// Must run between the two loads of PrepareSolve: it rebuilds the forward star, on which the
// second load then places the locations. The notes it collects are handed to the solve frame
// through routeIndexNotes_.
HRESULT TQClosestFacilitySolver::PrepareRouteIndex(ISolveContext* context) noexcept {
    routeIndexWeightIds_.clear();
    routeIndexAttributeIds_.clear();
    // The message list is kept between solves and emptied, so notes of an earlier solve do not
    // show up again. It is created on first use.
    HRESULT hr = routeIndexNotes_ ? routeIndexNotes_->RemoveAll()
                                  : CreateRunningInstance(CLSID_GPMessages, &routeIndexNotes_);
    if (FAILED(hr)) {
        return hr;
    }
    routeIndexJunctionBarriers_.release();
    routeIndexEdgeBarriers_.release();
    if (FAILED(hr = CheckRouteIndexUsage(networkDataset_.Get(), routeIndexNotes_.Get()))) {
        return hr;
    }
    routeIndexUsable_ = !routeIndexWeightIds_.empty();
    // The search engine turns the forward star to the direction of each search itself.
    uint8_t costBarriers = 0;
    if (FAILED(hr = RebuildForwardStar(context, 0xFFFF, &costBarriers))) {
        return hr;
    }
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    const bool logging = lookup.GetSolverSettingInt(kRouteIndexSettingsKey, u"LogIndexUsage", 0) > 0;
    const bool ignore = lookup.GetSolverSettingInt(kRouteIndexSettingsKey, u"IgnoreRouteIndex", 0) != 0;
    IGPMessages* notes = routeIndexNotes_.Get();
    // Scaled or additive barriers keep the index out.
    if (routeIndexUsable_ && costBarriers != 0) {
        routeIndexWeightIds_.clear();
        routeIndexUsable_ = false;
        if (logging && FAILED(hr = AddMessageTo(kBarriersNotSupportedNote, notes))) {
            return hr;
        }
    }
    return AddRouteIndexDecisionNote(notes, logging, ignore, &routeIndexUsable_);
}

// The order matters: old outputs are cleared, the settings and classes are read, the fields are
// bound, and only then are locations loaded, because loading uses the bound fields. Time zones are
// checked after the second load, and chunking is decided last, from the final counts. The plan is
// written only when everything before it has succeeded.
HRESULT TQClosestFacilitySolver::PrepareSolve(ISolveContext* context,
                                              IGPMessages* messages,
                                              ITrackCancel* cancelTracker,
                                              SolvePlan* plan) noexcept {
    // The outputs of the last solve (CFRoutes, and the Status values a solve sets) go first.
    HRESULT hr = ResetContextClasses(context, true);
    if (SUCCEEDED(hr)) {
        hr = BeginSolve(context, messages, cancelTracker);
    }
    const bool toFacility = travelDirection_ == zantTQTravelDirectionToFacility;
    // True when the search follows the travel direction: towards the facility without an end time,
    // or away from it with a start time. In the six combinations of direction and time usage this
    // agrees with travelFromSources in SolveCore, so the two conditions must be changed together.
    forwardStarDirection_ = (toFacility && timeOfDayUsage_ != zantTQTimeOfDayUseAsEndTime) ||
                                    (!toFacility && timeOfDayUsage_ == zantTQTimeOfDayUseAsStartTime)
                                ? VARIANT_TRUE
                                : VARIANT_FALSE;
    if (SUCCEEDED(hr)) {
        hr = GetContextClass(context, kIncidentsClass, incidents_.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = GetContextClass(context, kFacilitiesClass, facilities_.ReleaseAndGetAddressOf());
    }
    // The flag starts as false and has to be set by the attribute check. BindLocationFields later
    // only clears it, so the same variable carries both tests.
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (SUCCEEDED(hr)) {
        hr = ValidateNetworkAttributes(context, &ok);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Asking for a class can succeed and still give none, so both pointers are tested before they
    // are used.
    if (ok == VARIANT_FALSE || !incidents_ || !facilities_) {
        return RaiseSolverErrorById(kInvalidContext, kMsgInvalidContext, kSolverIid);
    }
    // Both tables are bound before ok is looked at, so missing fields of facilities and incidents
    // are warned about together, ahead of the single error.
    hr = BindLocationFields(facilities_.Get(), kFacilitiesClass, false, &facilityFields_, &ok);
    if (SUCCEEDED(hr)) {
        hr = BindLocationFields(incidents_.Get(), kIncidentsClass, true, &incidentFields_, &ok);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (ok == VARIANT_FALSE) {
        return RaiseSolverErrorById(kInvalidContext, kMsgInvalidContext, kSolverIid);
    }
    LocationDefaults facilityDefaults;
    facilityDefaults.targetCount = SearchLocation::kAllTargets;
    // An empty or null default cutoff means none was set, and the cutoff LocationDefaults begins
    // with stays in place.
    if (defaultCutoff_.vt != VT_EMPTY && defaultCutoff_.vt != VT_NULL) {
        facilityDefaults.cutoff = defaultCutoff_.dblVal;
    }
    // Incidents take over the facility defaults, including the cutoff, and differ only in the
    // target count, which limits how many facilities each incident gets.
    LocationDefaults incidentDefaults = facilityDefaults;
    incidentDefaults.targetCount = defaultTargetFacilityCount_;

    VARIANT_BOOL partial = VARIANT_FALSE;
    hr = LoadSolveLocations(false, incidentDefaults, facilityDefaults, &partial);
    if (SUCCEEDED(hr)) {
        hr = PrepareRouteIndex(context);
    }
    if (SUCCEEDED(hr)) {
        hr = LoadSolveLocations(true, incidentDefaults, facilityDefaults, &partial);
    }
    HxCore::String incidentName;
    HxCore::String facilityName;
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(incidents_.Get(), &incidentName);
    }
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(facilities_.Get(), &facilityName);
    }
    VARIANT_BOOL incidentsValid = VARIANT_FALSE;
    VARIANT_BOOL facilitiesValid = VARIANT_FALSE;
    if (SUCCEEDED(hr)) {
        hr = RequireOneValidLocation(incidentName.View(), incidentLocations_, &incidentsValid);
    }
    if (SUCCEEDED(hr)) {
        hr = RequireOneValidLocation(facilityName.View(), facilityLocations_, &facilitiesValid);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // At least one valid location is needed on each side. Both sides are examined first, so the
    // one error can name both tables.
    if (incidentsValid == VARIANT_FALSE || facilitiesValid == VARIANT_FALSE) {
        return RaiseFormatted(kInsufficientLocations, kMsgInsufficientFacilitiesOrIncidents,
                              facilityName.View(), incidentName.View());
    }
    // The search starts where the time of day is known: at the departure side for a start time, at
    // the arrival side for an end time. For travel to the facility with an end time that is the
    // facilities. Without a time it starts at the incidents, which lets the search stop at each
    // incident's own target count.
    const bool searchFromIncidents = timeOfDayUsage_ == zantTQTimeOfDayNotUsed ||
                                     (toFacility && timeOfDayUsage_ == zantTQTimeOfDayUseAsStartTime) ||
                                     (!toFacility && timeOfDayUsage_ == zantTQTimeOfDayUseAsEndTime);
    hr = CheckTimeZones(searchFromIncidents);
    if (FAILED(hr)) {
        return hr;
    }
    plan->searchFromIncidents = searchFromIncidents;
    plan->partial = partial != VARIANT_FALSE;
    DecideChunking(&plan->incidentChunk, &plan->facilityChunk);
    return S_OK;
}

// ---- The core

HRESULT TQClosestFacilitySolver::InitializeEngine(MultiAStarEngine* engine, bool travelFromSources) noexcept {
    // Reads the tuning values from the solver overrides or the registry and sets up the engine.
    // The impedance is the single attribute handed over, and the forward star must have been
    // rebuilt by then. Accumulated attributes are not passed here.
    const int32_t attributes[1] = {impedanceAttributeId_};
    HRESULT hr = S_OK;
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    // With fewer than two hierarchy levels the hint is 1. Otherwise it is one above the upper
    // bound of the last level but one: for 3 levels, the bound of level 2 plus 1.
    const int32_t hint =
        hierarchyLevelCount_ < 2 ? 1 : HierarchyMaxValueOrDefault(hierarchyLevelCount_ - 1) + 1;
    double scale = 10.0;
    try {
        const std::u16string text = GetRegString(kMultiAStarSettingsKey, u"HierarchyScaleFactor", u"10.0");
        const std::string narrow(text.begin(), text.end());
        // stod throws on text without a number and on a value out of range. The handler then puts
        // the default of 10.0 back, so a bad setting cannot stop the solve or leave the noexcept
        // method.
        scale = std::stod(narrow);
    } catch (const std::exception&) {
        scale = 10.0;
    }
    int32_t transitions = lookup.GetSolverSettingInt(kMultiAStarSettingsKey, u"NumTransitions", 16);
    // A value out of range falls back to the default and is not moved to the nearest limit: 300
    // transitions become 16, not 256. The next setting is treated the same way, so 0 becomes 2000.
    transitions = transitions < 1 || transitions > 256 ? 16 : transitions;
    int32_t minScanned = lookup.GetSolverSettingInt(kMultiAStarSettingsKey, u"MinScannedEdgesFactor", 2000);
    minScanned = minScanned < 1 || minScanned > 1000000 ? 2000 : minScanned;
    const double minCost = lookup.GetMultiAStarMinCost(impedanceAttributeName_.View());
    const int32_t barrierMin = GetRegInt(kMultiAStarSettingsKey, u"BarrierMinScannedEdges", 100);
    if (SUCCEEDED(hr)) {
        hr = engine->Initialize(
            forwardStar_.Get(), std::span<const int32_t>(attributes),
            std::span<const int32_t>(scaledRestrictionIds_.data(),
                                     static_cast<size_t>(scaledRestrictionIds_.count())),
            std::span<const double>(scaledRestrictionFactors_.data(),
                                    static_cast<size_t>(scaledRestrictionFactors_.count())),
            hint, scale, transitions, minScanned, minCost, barrierMin);
    }
    // SolveCore reads the costs of all pairs through the writer, so the full matrix is asked for.
    // TravelFromOrigins tells the engine whether trips leave the searched side or arrive at it.
    engine->FullMatrix = 1;
    engine->TravelFromOrigins = travelFromSources ? 1 : 0;
    return hr;
}

// Reads the finished CFRoutes rows to learn which incidents were served and warns about each of
// the others. With 3 incidents of which 2 have rows, someMissing is true, noneFound is false and
// one warning is added. With no rows at all both flags are true and three warnings are added.
HRESULT TQClosestFacilitySolver::ReportIncidentsWithoutRoutes(ITable* routes,
                                                              VARIANT_BOOL* someMissing,
                                                              bool* noneFound) noexcept {
    *someMissing = VARIANT_FALSE;
    *noneFound = false;
    LONG incidentField = -1;
    HRESULT hr = FindFieldIndex(routes, u"IncidentID", &incidentField);
    ComPtr<ICursor> cursor;
    if (SUCCEEDED(hr)) {
        hr = routes->Search(nullptr, VARIANT_TRUE, cursor.GetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    std::unique_ptr<TargetCounts> seen;
    try {
        seen = std::make_unique<TargetCounts>(incidentLocations_.count());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // A set of the ObjectIDs met so far, held in the writer's count table: the stored 1 is not
    // read, only whether the key is there.
    TargetCounts& found = *seen;
    int32_t distinct = 0;
    while (true) {
        ComPtr<IRow> row;
        hr = cursor->NextRow(row.GetAddressOf());
        if (FAILED(hr)) {
            return hr;
        }
        if (hr != S_OK || !row) {
            break;
        }
        HxCore::Variant id;
        if (incidentField >= 0 && FAILED(hr = row->get_Value(incidentField, &id))) {
            return hr;
        }
        // An incident can have several routes, one per facility, so an id is counted only when it
        // is new. Without an IncidentID field the variant stays empty and nothing is counted.
        if (id.vt == VT_I4 && !found.find(static_cast<uint32_t>(id.lVal), nullptr)) {
            found.set(static_cast<uint32_t>(id.lVal), 1, &hr);
            if (FAILED(hr)) {
                return hr;
            }
            ++distinct;
        }
    }
    // As many different ids as incidents means that each has a route. Returning here saves the
    // name lookups of the usual case.
    if (distinct == incidentLocations_.count()) {
        return S_OK;
    }
    *noneFound = true;
    HxCore::String incidentTable;
    HxCore::String facilityTable;
    hr = GetClassTableName(incidents_.Get(), &incidentTable);
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(facilities_.Get(), &facilityTable);
    }
    // noneFound has just been set to true and falls at the first incident that has a route. The
    // loop still runs to the end, so that the remaining incidents get their warnings.
    for (int32_t i = 0; SUCCEEDED(hr) && i < incidentLocations_.count(); ++i) {
        const LONG oid = incidentLocations_[i].Index;
        if (found.find(static_cast<uint32_t>(oid), nullptr)) {
            *noneFound = false;
            continue;
        }
        *someMissing = VARIANT_TRUE;
        HxCore::String name;
        hr = GetLocationName(incidents_.Get(), oid, &name);
        if (SUCCEEDED(hr)) {
            hr = AddFormattedSolverWarning(messages_.Get(), kNoFacilityFoundCode, kMsgNoFacilitiesFoundFor,
                                           facilityTable.View(), name.View(), incidentTable.View());
        }
    }
    return hr;
}

// Adds up to two warnings, one for each end of the straight lines. The flags gather over all
// chunks, and SolveCore calls this once after the last one, so the messages do not repeat per
// chunk.
HRESULT TQClosestFacilitySolver::ReportEmptyGeometries(ITable* routes,
                                                       VARIANT_BOOL fromEmpty,
                                                       VARIANT_BOOL toEmpty) noexcept {
    if (fromEmpty == VARIANT_FALSE && toEmpty == VARIANT_FALSE) {
        return S_OK;
    }
    HxCore::String routesTable;
    HxCore::String incidentTable;
    HxCore::String facilityTable;
    HRESULT hr = GetClassTableName(routes, &routesTable);
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(incidents_.Get(), &incidentTable);
    }
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(facilities_.Get(), &facilityTable);
    }
    // The lines run from the incidents to the facilities, or back.
    const bool toFacility = travelDirection_ == zantTQTravelDirectionToFacility;
    const HxCore::String& fromTable = toFacility ? incidentTable : facilityTable;
    const HxCore::String& toTable = toFacility ? facilityTable : incidentTable;
    if (SUCCEEDED(hr) && fromEmpty != VARIANT_FALSE) {
        hr = AddFormattedSolverWarning(messages_.Get(), 0, kMsgEmptyGeometryInOutput, routesTable.View(),
                                       fromTable.View());
    }
    if (SUCCEEDED(hr) && toEmpty != VARIANT_FALSE) {
        hr = AddFormattedSolverWarning(messages_.Get(), 0, kMsgEmptyGeometryInOutput, routesTable.View(),
                                       toTable.View());
    }
    return hr;
}

// The range has to be known before the first search, so it is computed from the chunk counts in
// advance.
HRESULT TQClosestFacilitySolver::ShowProgress(IStepProgressor* progressor,
                                              const SolvePlan& plan,
                                              int32_t incidentChunks,
                                              int32_t facilityChunks,
                                              bool trueShapes) noexcept {
    const int64_t incidents = incidentLocations_.count();
    const int64_t facilities = facilityLocations_.count();
    // A step per searched location of each chunk pair and per chunk's shapes; with the hierarchy one per
    // location of the other side too.
    const int64_t shapes = trueShapes ? incidentChunks : 0;
    // For 1200 incidents in 3 chunks, one facility chunk and true shapes this gives 1 * (3 + 1200)
    // = 1203 steps. The branch for facilities needs no chunk factor: that side is searched only
    // with a time of day, and then DecideChunking leaves a single chunk on each side.
    int64_t steps = plan.searchFromIncidents ? facilityChunks * (shapes + incidents) : shapes + facilities;
    if (useHierarchy_ != VARIANT_FALSE) {
        steps += plan.searchFromIncidents ? incidentChunks * facilities : incidents;
    }
    HRESULT hr = progressor->put_MinRange(0);
    if (SUCCEEDED(hr)) {
        // The product is made in 64 bits and capped, because the progressor takes a 32-bit LONG.
        hr = progressor->put_MaxRange(static_cast<LONG>(std::min<int64_t>(steps, 0x7FFFFFFF)));
    }
    if (SUCCEEDED(hr)) {
        hr = progressor->put_StepValue(1);
    }
    if (SUCCEEDED(hr)) {
        hr = progressor->put_Position(0);
    }
    return SUCCEEDED(hr) ? progressor->Show() : hr;
}

// Builds one text per location from begin up to but not including end. These are positions in the
// whole side, while the array starts afresh for each chunk, so its entry 0 belongs to location
// begin, as in the engine's buffer.
HRESULT TQClosestFacilitySolver::MakeProgressTexts(bool incidents,
                                                   bool byName,
                                                   const HxCore::String& routesTable,
                                                   int32_t begin,
                                                   int32_t end,
                                                   ComPtr<IStringArray>* texts) noexcept {
    // An array that exists is emptied and used again for the next chunk. Leaving the old texts in
    // would shift the new ones away from their locations.
    HRESULT hr = *texts ? (*texts)->RemoveAll() : CreateRunningInstance(CLSID_StringArray, texts);
    ITable* table = incidents ? incidents_.Get() : facilities_.Get();
    const HeapArray<SearchLocation>& locations = incidents ? incidentLocations_ : facilityLocations_;
    HxCore::String tableName;
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(table, &tableName);
    }
    for (int32_t i = begin; SUCCEEDED(hr) && i < end; ++i) {
        // "Computing CFRoutes for <name>" on the search side, "Processing <class> (i of n)" on the other.
        HxCore::String text;
        bool formatted = false;
        if (byName) {
            HxCore::String name;
            hr = GetLocationName(table, locations[i].Index, &name);
            formatted = SUCCEEDED(hr) && text.FormatMessage(LoadMessageText(kMsgComputingRoutesFor),
                                                            routesTable.View(), name.View());
        } else {
            // The number counts through the whole side and not the chunk: the first text of a
            // chunk that begins at 500 of 1200 says 501 of 1200.
            formatted = text.FormatMessage(LoadMessageText(kMsgProcessingOf), tableName.View(), i + 1,
                                           locations.count());
        }
        HxCore::BString added;
        // A failed name lookup keeps its own code. Only a failure to format or copy the text is
        // reported as lack of memory.
        if (SUCCEEDED(hr) && (!formatted || FAILED(added.Assign(text.View())))) {
            hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            hr = (*texts)->Add(added);
        }
    }
    return hr;
}

// Delivers the time the search starts from, or -1.0 if no time of day is used. SolveCore
// recognises a time by its being 0.0 or more. The first location stands for the whole side in the
// conversion, which CheckTimeZones has made valid by requiring one zone.
HRESULT TQClosestFacilitySolver::PrepareStartTime(bool searchFromIncidents, DATE* startTime) noexcept {
    *startTime = -1.0;
    if (timeOfDayUsage_ == zantTQTimeOfDayNotUsed) {
        return S_OK;
    }
    DATE time = ResolveGenericWeekday(ReferenceDate(), timeOfDay_);
    const HeapArray<SearchLocation>& side = searchFromIncidents ? incidentLocations_ : facilityLocations_;
    // A UTC time is left as it is. A local one is converted only if there is a time zone attribute
    // and a location to take the zone from.
    if (timeOfDayIsUTC_ == VARIANT_FALSE && timeZoneAttributeId_ >= 0 && side.count() > 0) {
        HxCore::String table;
        HRESULT hr = GetClassTableName(searchFromIncidents ? incidents_.Get() : facilities_.Get(), &table);
        if (SUCCEEDED(hr)) {
            hr = ConvertTimeAtLocation(table.View(), side[0], &time);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    *startTime = time;
    return S_OK;
}

// A missing attribute or a failed query answers no, and SolveCore then binds the writer without
// time output while the solve goes on.
bool TQClosestFacilitySolver::ImpedanceInTimeUnits() const noexcept {
    LONG units = 0;
    if (!impedanceAttribute_ || FAILED(impedanceAttribute_->get_Units(&units))) {
        return false;
    }
    return units >= 20 && units <= 23;
}

// Runs each incident chunk against each facility chunk: search, write rows, add shapes, flush.
// What concerns the whole result waits until all chunks are through: applying the target counts,
// warning about incidents without routes and closing the traversal result. The plan must come from
// PrepareSolve, which has loaded the locations and the forward star.
HRESULT TQClosestFacilitySolver::SolveCore(ISolveContext* context,
                                           const SolvePlan& plan,
                                           IStepProgressor* progressor,
                                           VARIANT_BOOL* missing) noexcept {
    *missing = VARIANT_FALSE;
    const bool searchFromIncidents = plan.searchFromIncidents;
    int32_t incidentChunk = plan.incidentChunk;
    int32_t facilityChunk = plan.facilityChunk;
    const int32_t incidents = incidentLocations_.count();
    const int32_t facilities = facilityLocations_.count();
    // This is decided before the sizes are cut to the counts below, since the cut removes the
    // kAllTargets marker that tells an unchunked solve.
    const bool chunked =
        incidentChunk != SearchLocation::kAllTargets || facilityChunk != SearchLocation::kAllTargets;
    incidentChunk = std::min(incidentChunk, incidents);
    facilityChunk = std::min(facilityChunk, facilities);
    std::unique_ptr<TargetCounts> counted;
    try {
        counted = std::make_unique<TargetCounts>(incidents, 0.667);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    TargetCounts& counts = *counted;
    HRESULT hr = S_OK;
    // The wanted number of facilities is kept by incident ObjectID for FinishChunkedOutput. No
    // single facility chunk can apply it for good: an incident that wants 2 may find 2 in each of
    // 3 chunks, and only a look across all 6 tells which to keep.
    for (int32_t i = 0; SUCCEEDED(hr) && i < incidents; ++i) {
        counts.set(static_cast<uint32_t>(incidentLocations_[i].Index), incidentLocations_[i].TargetCount,
                   &hr);
    }
    ComPtr<ITable> routes;
    if (SUCCEEDED(hr)) {
        hr = GetContextClass(context, kRoutesClass, routes.GetAddressOf());
    }
    if (SUCCEEDED(hr) && !routes) {
        hr = E_UNEXPECTED;
    }
    if (FAILED(hr)) {
        return hr;
    }
    OutputClassLoadGuard routesGuard(false);
    routesGuard.Attach(routes.Get());

    const bool toFacility = travelDirection_ == zantTQTravelDirectionToFacility;
    // True when trips leave the searched side. Searching from incidents while travel goes from the
    // facilities gives false, so the engine has to follow the edges against its own search.
    const bool travelFromSources = searchFromIncidents == toFacility;
    // The engine is declared before the writer because the writer is bound to a plain pointer to
    // it. Locals are destroyed in reverse order, so the writer goes first and never holds a
    // pointer to a dead engine.
    std::unique_ptr<MultiAStarEngine> engine;
    std::unique_ptr<TQClosestFacilityOutput> writer;
    try {
        engine = std::make_unique<MultiAStarEngine>();
        writer = std::make_unique<TQClosestFacilityOutput>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr = InitializeEngine(engine.get(), travelFromSources))) {
        return hr;
    }
    DATE startTime = -1.0;
    if (FAILED(hr = PrepareStartTime(searchFromIncidents, &startTime))) {
        return hr;
    }
    if (startTime >= 0.0) {
        engine->StartTime = startTime;
        engine->StartTimeFlag = timeZoneAttributeId_ > 0 ? 1 : 0;
    }
    // Times are written only if a time of day is set and the impedance is itself a time, since a
    // cost in another unit, such as a length, cannot be added to a clock time.
    const bool writeTimes = timeOfDayUsage_ != zantTQTimeOfDayNotUsed && ImpedanceInTimeUnits();
    if (FAILED(hr = writer->Bind(engine.get(), context, forwardStar_.Get(), toFacility, writeTimes, chunked,
                                 false))) {
        return hr;
    }
    if (startTime >= 0.0) {
        writer->SetStartTime(startTime);
    }

    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    const int32_t topLevel =
        std::max(1, lookup.GetSolverSettingInt(kMultiAStarSettingsKey, u"TopHierarchyLevel", 1));
    const uint8_t invariant =
        lookup.GetSolverSettingInt(kMultiAStarSettingsKey, u"InputInvariantSearch", 0) != 0 ? 1 : 0;
    // The sizes have been cut to the counts, so a side that is not split gives exactly one chunk
    // and the same double loop serves every solve.
    const int32_t incidentChunks = ChunkCount(incidents, incidentChunk);
    const int32_t facilityChunks = ChunkCount(facilities, facilityChunk);
    VARIANT_BOOL fromEmpty = VARIANT_FALSE;
    VARIANT_BOOL toEmpty = VARIANT_FALSE;
    geometryWarningGiven_ = false;
    const bool trueShapes = outputLines_ != zantTQOutputLineNone && outputLines_ != zantTQOutputLineStraight;
    HxCore::String routesTable;
    if (FAILED(hr = GetClassTableName(routes.Get(), &routesTable)) ||
        (progressor &&
         FAILED(hr = ShowProgress(progressor, plan, incidentChunks, facilityChunks, trueShapes)))) {
        return hr;
    }
    ComPtr<IStringArray> incidentTexts;
    ComPtr<IStringArray> facilityTexts;
    // The engine's copies of the chunks: every facility stays a target; the writer reads the records.
    std::vector<SearchLocation> incidentBuffer;
    std::vector<SearchLocation> facilityBuffer;
    // With 1200 incidents and a size of 500 the ranges are 0 to 500, 500 to 1000 and 1000 to 1200,
    // the end not included. Each condition also tests hr, so a failure leaves both loops.
    for (int32_t ic = 0; SUCCEEDED(hr) && ic < incidentChunks; ++ic) {
        const int32_t incidentBegin = ic * incidentChunk;
        const int32_t incidentEnd = std::min(incidents, incidentBegin + incidentChunk);
        try {
            incidentBuffer.assign(incidentLocations_.data() + incidentBegin,
                                  incidentLocations_.data() + incidentEnd);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Searched from, an incident's search ends after its count of facilities (the engine keeps ties by
        // facility order); searched to, every incident stays a target.
        if (!searchFromIncidents) {
            // With the facilities as the searched side a count on an incident would limit the
            // wrong thing. The change touches the copy only; the loaded records keep their counts.
            for (SearchLocation& incident : incidentBuffer) {
                incident.TargetCount = SearchLocation::kAllTargets;
            }
        }
        // The span covers the same range as the buffer, so position i means the same incident to
        // the engine and to the writer, which needs the unchanged record.
        const std::span<const SearchLocation> incidentRecords(
            incidentLocations_.data() + incidentBegin, static_cast<size_t>(incidentEnd - incidentBegin));
        if (progressor && FAILED(hr = MakeProgressTexts(true, searchFromIncidents, routesTable, incidentBegin,
                                                        incidentEnd, &incidentTexts))) {
            return hr;
        }
        for (int32_t fc = 0; SUCCEEDED(hr) && fc < facilityChunks; ++fc) {
            const int32_t facilityBegin = fc * facilityChunk;
            const int32_t facilityEnd = std::min(facilities, facilityBegin + facilityChunk);
            try {
                facilityBuffer.assign(facilityLocations_.data() + facilityBegin,
                                      facilityLocations_.data() + facilityEnd);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            for (SearchLocation& facility : facilityBuffer) {
                facility.TargetCount = SearchLocation::kAllTargets;
            }
            const std::span<const SearchLocation> facilityRecords(
                facilityLocations_.data() + facilityBegin, static_cast<size_t>(facilityEnd - facilityBegin));
            if (progressor && FAILED(hr = MakeProgressTexts(false, !searchFromIncidents, routesTable,
                                                            facilityBegin, facilityEnd, &facilityTexts))) {
                return hr;
            }
            // The texts of the search side's locations, and with the hierarchy those of the other side.
            IStringArray* originTexts = searchFromIncidents ? incidentTexts.Get() : facilityTexts.Get();
            // The engine reports on the other side only with the hierarchy. ShowProgress adds
            // steps for that side under the same condition, so the two must stay in agreement.
            IStringArray* destinationTexts =
                useHierarchy_ == VARIANT_FALSE
                    ? nullptr
                    : (searchFromIncidents ? facilityTexts.Get() : incidentTexts.Get());
            const std::span<const SearchLocation> incidentSpan(incidentBuffer);
            const std::span<const SearchLocation> facilitySpan(facilityBuffer);
            timers_[kAlgorithmTimer].Start();
            // The searched side is passed as origins, whatever the direction of travel;
            // TravelFromOrigins, set in InitializeEngine, supplies that. The result is checked
            // only after the timer is stopped and the query counts are added, so a failed search
            // is still measured.
            hr = engine->Solve(searchFromIncidents ? incidentSpan : facilitySpan, nullptr,
                               searchFromIncidents ? facilitySpan : incidentSpan, nullptr, &barrierJunctions_,
                               &barrierEdges_, topLevel, invariant, cancelTracker_.Get(), progressor,
                               progressor ? originTexts : nullptr, progressor ? destinationTexts : nullptr,
                               nullptr);
            timers_[kAlgorithmTimer].Stop();
            // The forward-star queries of the search, for the stats log.
            for (const FStarStats* stats :
                 {&engine->OriginFStarStats, &engine->DestFStarStats, &engine->BarrierFStarStats}) {
                // A count of zero or less adds nothing, because a negative number turned into
                // unsigned would become a huge one.
                statisticsCount_ += stats->Count > 0 ? static_cast<uint32_t>(stats->Count) : 0u;
            }
            timers_[kWriteResultsTimer].Start();
            if (SUCCEEDED(hr)) {
                hr = writer->WriteRoutesFromMatrix(incidentRecords, facilityRecords, searchFromIncidents);
            }
            timers_[kWriteResultsTimer].Stop();
            // The shapes come after the rows, which they are stored into by ObjectID. Without
            // output lines the step is left out and both empty flags stay false.
            if (SUCCEEDED(hr) && outputLines_ != zantTQOutputLineNone) {
                if (trueShapes && progressor) {
                    HxCore::String text;
                    HxCore::BString message;
                    if (!text.Format(LoadMessageText(kMsgWritingRoutes), routesTable.View()) ||
                        FAILED(message.Assign(text.View()))) {
                        return E_OUTOFMEMORY;
                    }
                    (void)progressor->put_Message(message);
                }
                timers_[kWriteShapesTimer].Start();
                hr = WriteRouteShapes(context, *writer, trueShapes,
                                      outputLines_ == zantTQOutputLineTrueShapeWithMeasure, &fromEmpty,
                                      &toEmpty);
                timers_[kWriteShapesTimer].Stop();
                if (SUCCEEDED(hr) && trueShapes && progressor) {
                    (void)progressor->Step();
                }
            }
            // Flushing waits for the shapes, which still need the ObjectIDs and the edge row count
            // the writer holds for this chunk.
            if (SUCCEEDED(hr) && chunked) {
                timers_[kWriteResultsTimer].Start();
                hr = writer->FlushChunk();
                timers_[kWriteResultsTimer].Stop();
            }
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    timers_[kWriteResultsTimer].Start();
    // Called for unchunked solves too. When the search ran from the facilities, the engine saw no
    // target counts, so this table is what brings them to the writer.
    hr = writer->FinishChunkedOutput(counts);
    timers_[kWriteResultsTimer].Stop();
    bool noneFound = false;
    if (SUCCEEDED(hr)) {
        // The check has to follow the finished output, as it reads the routes that are really in
        // the class.
        hr = ReportIncidentsWithoutRoutes(routes.Get(), missing, &noneFound);
    }
    // The traversal result is kept only if it was asked for and the solve ran in one piece.
    if (SUCCEEDED(hr) && (createTraversalResult_ == VARIANT_FALSE || chunked)) {
        hr = writer->ReleaseTraversalResult();
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The error is raised after the warnings, so the messages name each unserved incident before
    // the solve fails as a whole. If just some are missing, the solve succeeds and is marked as
    // partial.
    if (noneFound) {
        return RaiseSolverErrorById(kNoSolution, kMsgNoSolutionFound, kSolverIid);
    }
    hr = ReportEmptyGeometries(routes.Get(), fromEmpty, toEmpty);
    if (FAILED(hr) || FAILED(hr = writer->CompleteTraversalResult())) {
        return hr;
    }
    return ReportTraversedSoftRestrictions(writer->TraversalResult());
}

}  // namespace meridane
