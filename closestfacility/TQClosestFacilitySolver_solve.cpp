// The closest facility solve: the driver that prepares the incidents, facilities and forward star, checks
// the time zones of the side where the time of day applies and decides the chunking, and the core that runs
// the multi-source search engine chunk by chunk and writes one CFRoutes row per kept incident-facility pair.

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/messages.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "closestfacility/TQClosestFacilitySolver.h"
#include "com/error_helpers.h"
#include "resources/messages.h"
#include "search/MultiAStarEngine.h"
#include "solver/LocationUtilities.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

using solver::SearchLocation;

constexpr HRESULT kInvalidContext = static_cast<HRESULT>(0x80045023);
constexpr HRESULT kInvalidLocations = static_cast<HRESULT>(0x8004502C);
constexpr HRESULT kInsufficientLocations = static_cast<HRESULT>(0x8004501D);
constexpr HRESULT kDifferentTimeZones = static_cast<HRESULT>(0x80045117);
constexpr HRESULT kNoSolution = static_cast<HRESULT>(0x80045035);
constexpr uint32_t kFieldMissingCode = 0x8004500D;
constexpr uint32_t kNoFacilityFoundCode = 0x80045043;

constexpr std::u16string_view kIncidentsClass = u"Incidents";
constexpr std::u16string_view kFacilitiesClass = u"Facilities";
constexpr std::u16string_view kRoutesClass = u"CFRoutes";
constexpr const OLECHAR* kClosestFacilitySettingsKey = u"Software\\ZANT\\Meridane\\ClosestFacility";

const IID* const kSolverIid = &IID_ITQClosestFacilitySolver;

template <typename... Texts>
HRESULT RaiseFormatted(HRESULT hr, uint16_t id, const Texts&... texts) noexcept {
    return RaiseFormattedSolverError(hr, kSolverIid, id, texts...);
}

// One facility reached from an incident: its cost and its position in the facility records.
struct Candidate {
    double cost;
    int32_t facility;
};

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
        if (slot == LocationValueFields::kTargetCount && !withTargetCount) {
            continue;
        }
        LONG index = -1;
        HRESULT hr = table->FindField(HxCore::BString(names[slot]), &index);
        if (FAILED(hr)) {
            return hr;
        }
        fields->fields[slot].index = index;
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

HRESULT TQClosestFacilitySolver::LoadSolveLocations(bool onForwardStar,
                                                    const LocationDefaults& incidentDefaults,
                                                    const LocationDefaults& facilityDefaults,
                                                    VARIANT_BOOL* partial) noexcept {
    VARIANT_BOOL invalidIncidents = VARIANT_FALSE;
    VARIANT_BOOL invalidFacilities = VARIANT_FALSE;
    HRESULT hr = S_OK;
    if (onForwardStar) {
        hr = LoadLocationsOnForwardStar(incidents_.Get(), &incidentLocations_, &invalidIncidents);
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
        if (ignoreInvalidLocations_ == VARIANT_FALSE) {
            return RaiseSolverErrorById(kInvalidLocations, kMsgInvalidLocationsDetected, kSolverIid);
        }
        *partial = VARIANT_TRUE;
    }
    return S_OK;
}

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
    if (timeZoneAttributeId_ < 0 || locations.count() < 2) {
        return S_OK;
    }
    LONG first = 0;
    HRESULT hr = GetLocationTimeZone(locations[0], &first);
    for (int32_t i = 1; SUCCEEDED(hr) && i < locations.count(); ++i) {
        LONG zone = 0;
        hr = GetLocationTimeZone(locations[i], &zone);
        if (FAILED(hr) || zone == first) {
            continue;
        }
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
        const bool start = timeOfDayUsage_ == zantTQTimeOfDayUseAsStartTime;
        const uint16_t id =
            searchFromIncidents
                ? (start ? kMsgIncidentsStartInDifferentTimeZones : kMsgIncidentsEndInDifferentTimeZones)
                : (start ? kMsgFacilitiesStartInDifferentTimeZones : kMsgFacilitiesEndInDifferentTimeZones);
        return RaiseFormatted(kDifferentTimeZones, id, firstName.View(), tableName.View(), otherName.View());
    }
    return hr;
}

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
    const bool force = GetRegInt(kClosestFacilitySettingsKey, u"ForceChunking", 0) != 0;
    const bool chunked = (createTraversalResult_ == VARIANT_FALSE || force) &&
                         timeOfDayUsage_ == zantTQTimeOfDayNotUsed && *incidentChunk >= 1 &&
                         *facilityChunk >= 1 && (facilities > *facilityChunk || incidents > *incidentChunk);
    if (!chunked) {
        *incidentChunk = SearchLocation::kAllTargets;
        *facilityChunk = SearchLocation::kAllTargets;
    }
}

HRESULT TQClosestFacilitySolver::SolveBody(ISolveContext* context,
                                           IGPMessages* messages,
                                           ITrackCancel* cancelTracker,
                                           VARIANT_BOOL* isPartialSolution) noexcept {
    if (!context || !isPartialSolution) {
        return RaiseSolverErrorById(E_POINTER, kMsgInvalidPointer, kSolverIid);
    }
    *isPartialSolution = VARIANT_FALSE;
    BeginPerformanceMetrics();
    HRESULT hr = BeginSolve(context, messages, cancelTracker);
    const bool toFacility = travelDirection_ == zantTQTravelDirectionToFacility;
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
    VARIANT_BOOL ok = VARIANT_FALSE;
    if (SUCCEEDED(hr)) {
        hr = ValidateNetworkAttributes(context, &ok);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (ok == VARIANT_FALSE || !incidents_ || !facilities_) {
        return RaiseSolverErrorById(kInvalidContext, kMsgInvalidContext, kSolverIid);
    }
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
    if (defaultCutoff_.vt != VT_EMPTY && defaultCutoff_.vt != VT_NULL) {
        facilityDefaults.cutoff = defaultCutoff_.dblVal;
    }
    LocationDefaults incidentDefaults = facilityDefaults;
    incidentDefaults.targetCount = defaultTargetFacilityCount_;

    VARIANT_BOOL partial = VARIANT_FALSE;
    hr = LoadSolveLocations(false, incidentDefaults, facilityDefaults, &partial);
    // The search engine turns the forward star to the direction of each search itself.
    if (SUCCEEDED(hr)) {
        hr = RebuildForwardStar(context, 0xFFFF);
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
    if (incidentsValid == VARIANT_FALSE || facilitiesValid == VARIANT_FALSE) {
        return RaiseFormatted(kInsufficientLocations, kMsgInsufficientFacilitiesOrIncidents,
                              facilityName.View(), incidentName.View());
    }
    const bool searchFromIncidents = timeOfDayUsage_ == zantTQTimeOfDayNotUsed ||
                                     (toFacility && timeOfDayUsage_ == zantTQTimeOfDayUseAsStartTime) ||
                                     (!toFacility && timeOfDayUsage_ == zantTQTimeOfDayUseAsEndTime);
    hr = CheckTimeZones(searchFromIncidents);
    if (FAILED(hr)) {
        return hr;
    }
    int32_t incidentChunk = 0;
    int32_t facilityChunk = 0;
    DecideChunking(&incidentChunk, &facilityChunk);
    VARIANT_BOOL missing = VARIANT_FALSE;
    hr = SolveCore(context, searchFromIncidents, incidentChunk, facilityChunk, &missing);
    if (FAILED(hr)) {
        return hr;
    }
    *isPartialSolution = partial != VARIANT_FALSE || missing != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// ---- The core

HRESULT TQClosestFacilitySolver::InitializeEngine(MultiAStarEngine* engine, bool travelFromSources) noexcept {
    const int32_t attributes[1] = {impedanceAttributeId_};
    HRESULT hr = S_OK;
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    const int32_t hint =
        hierarchyLevelCount_ < 2 ? 1 : HierarchyMaxValueOrDefault(hierarchyLevelCount_ - 1) + 1;
    double scale = 10.0;
    try {
        const std::u16string text = GetRegString(kMultiAStarSettingsKey, u"HierarchyScaleFactor", u"10.0");
        const std::string narrow(text.begin(), text.end());
        scale = std::stod(narrow);
    } catch (const std::exception&) {
        scale = 10.0;
    }
    int32_t transitions = lookup.GetSolverSettingInt(kMultiAStarSettingsKey, u"NumTransitions", 16);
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
    engine->FullMatrix = 1;
    engine->TravelFromOrigins = travelFromSources ? 1 : 0;
    return hr;
}

HRESULT TQClosestFacilitySolver::WriteRouteRow(ITable* routes,
                                               const LONG* fields,
                                               const SearchLocation& incident,
                                               const SearchLocation& facility,
                                               int32_t rank,
                                               double cost) noexcept {
    HxCore::String incidentName;
    HxCore::String facilityName;
    HRESULT hr = GetLocationName(incidents_.Get(), incident.Index, &incidentName);
    if (SUCCEEDED(hr)) {
        hr = GetLocationName(facilities_.Get(), facility.Index, &facilityName);
    }
    HxCore::String name;
    const bool toFacility = travelDirection_ == zantTQTravelDirectionToFacility;
    if (SUCCEEDED(hr) && !name.Assign(toFacility ? incidentName.View() : facilityName.View())) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr) &&
        (!name.Append(u" - ") || !name.Append(toFacility ? facilityName.View() : incidentName.View()))) {
        hr = E_OUTOFMEMORY;
    }
    ComPtr<IRow> row;
    if (SUCCEEDED(hr)) {
        hr = routes->CreateRow(row.GetAddressOf());
    }
    const HxCore::Variant values[] = {
        HxCore::Variant(name.View()),
        HxCore::Variant(static_cast<int32_t>(incident.Index)),
        HxCore::Variant(static_cast<int32_t>(facility.Index)),
        HxCore::Variant(static_cast<int32_t>(rank)),
        HxCore::Variant(cost),
    };
    for (size_t i = 0; SUCCEEDED(hr) && i < std::size(values); ++i) {
        if (fields[i] >= 0) {
            hr = row->put_Value(fields[i], values[i]);
        }
    }
    return SUCCEEDED(hr) ? row->Store() : hr;
}

HRESULT TQClosestFacilitySolver::ReportIncidentsWithoutRoutes(const std::vector<uint8_t>& reached,
                                                              VARIANT_BOOL* someMissing,
                                                              bool* noneFound) noexcept {
    *someMissing = VARIANT_FALSE;
    *noneFound = std::find(reached.begin(), reached.end(), 1) == reached.end();
    HxCore::String incidentTable;
    HxCore::String facilityTable;
    HRESULT hr = GetClassTableName(incidents_.Get(), &incidentTable);
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(facilities_.Get(), &facilityTable);
    }
    for (int32_t i = 0; SUCCEEDED(hr) && i < incidentLocations_.count(); ++i) {
        if (reached[static_cast<size_t>(i)] != 0) {
            continue;
        }
        *someMissing = VARIANT_TRUE;
        HxCore::String name;
        hr = GetLocationName(incidents_.Get(), incidentLocations_[i].Index, &name);
        if (SUCCEEDED(hr)) {
            hr = AddFormattedSolverWarning(messages_.Get(), kNoFacilityFoundCode, kMsgNoFacilitiesFoundFor,
                                           facilityTable.View(), name.View(), incidentTable.View());
        }
    }
    return hr;
}

HRESULT TQClosestFacilitySolver::SolveCore(ISolveContext* context,
                                           bool searchFromIncidents,
                                           int32_t incidentChunk,
                                           int32_t facilityChunk,
                                           VARIANT_BOOL* missing) noexcept {
    *missing = VARIANT_FALSE;
    const int32_t incidents = incidentLocations_.count();
    const int32_t facilities = facilityLocations_.count();
    incidentChunk = std::min(incidentChunk, incidents);
    facilityChunk = std::min(facilityChunk, facilities);
    ComPtr<ITable> routes;
    HRESULT hr = GetContextClass(context, kRoutesClass, routes.GetAddressOf());
    if (SUCCEEDED(hr) && !routes) {
        hr = E_UNEXPECTED;
    }
    LONG fields[5] = {-1, -1, -1, -1, -1};
    std::u16string total;
    try {
        total = u"Total_" + std::u16string(impedanceAttributeName_.View());
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    const std::u16string_view names[5] = {u"Name", u"IncidentID", u"FacilityID", u"FacilityRank", total};
    for (size_t i = 0; SUCCEEDED(hr) && i < 5; ++i) {
        hr = routes->FindField(HxCore::BString(names[i]), &fields[i]);
    }
    if (FAILED(hr)) {
        return hr;
    }
    const bool toFacility = travelDirection_ == zantTQTravelDirectionToFacility;
    const bool travelFromSources = searchFromIncidents == toFacility;
    std::vector<std::vector<Candidate>> candidates;
    std::vector<uint8_t> reached;
    std::vector<SearchLocation> incidentBuffer;
    std::vector<SearchLocation> facilityBuffer;
    try {
        candidates.resize(static_cast<size_t>(incidents));
        reached.assign(static_cast<size_t>(incidents), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    const int32_t topLevel =
        std::max(1, lookup.GetSolverSettingInt(kMultiAStarSettingsKey, u"TopHierarchyLevel", 1));
    const uint8_t invariant =
        lookup.GetSolverSettingInt(kMultiAStarSettingsKey, u"InputInvariantSearch", 0) != 0 ? 1 : 0;
    const int32_t incidentChunks = ChunkCount(incidents, incidentChunk);
    const int32_t facilityChunks = ChunkCount(facilities, facilityChunk);
    for (int32_t ic = 0; SUCCEEDED(hr) && ic < incidentChunks; ++ic) {
        const int32_t incidentBegin = ic * incidentChunk;
        const int32_t incidentEnd = std::min(incidents, incidentBegin + incidentChunk);
        // Every facility stays a target so that ties keep the facility order.
        try {
            incidentBuffer.assign(incidentLocations_.data() + incidentBegin,
                                  incidentLocations_.data() + incidentEnd);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (SearchLocation& incident : incidentBuffer) {
            incident.TargetCount = SearchLocation::kAllTargets;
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
            std::unique_ptr<MultiAStarEngine> engine;
            try {
                engine = std::make_unique<MultiAStarEngine>();
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            hr = InitializeEngine(engine.get(), travelFromSources);
            const std::span<const SearchLocation> incidentSpan(incidentBuffer);
            const std::span<const SearchLocation> facilitySpan(facilityBuffer);
            if (SUCCEEDED(hr)) {
                hr = searchFromIncidents
                         ? engine->Solve(incidentSpan, nullptr, facilitySpan, nullptr, &barrierJunctions_,
                                         &barrierEdges_, topLevel, invariant, cancelTracker_.Get(), nullptr,
                                         nullptr, nullptr, nullptr)
                         : engine->Solve(facilitySpan, nullptr, incidentSpan, nullptr, &barrierJunctions_,
                                         &barrierEdges_, topLevel, invariant, cancelTracker_.Get(), nullptr,
                                         nullptr, nullptr, nullptr);
            }
            for (int32_t i = incidentBegin; SUCCEEDED(hr) && i < incidentEnd; ++i) {
                const SearchLocation& incident = incidentLocations_[i];
                for (int32_t j = facilityBegin; j < facilityEnd; ++j) {
                    uint64_t path = 0;
                    double cost = DBL_MAX;
                    if (searchFromIncidents) {
                        engine->GetResult(i - incidentBegin, j - facilityBegin, &path, &cost);
                    } else {
                        engine->GetResult(j - facilityBegin, i - incidentBegin, &path, &cost);
                    }
                    // A cost equal to a cutoff is kept.
                    if (cost == DBL_MAX || cost > incident.Cutoff || cost > facilityLocations_[j].Cutoff) {
                        continue;
                    }
                    try {
                        candidates[static_cast<size_t>(i)].push_back({cost, j});
                    } catch (const std::bad_alloc&) {
                        return E_OUTOFMEMORY;
                    }
                }
            }
        }
        // The incidents of this chunk have seen every facility: rank and write them.
        for (int32_t i = incidentBegin; SUCCEEDED(hr) && i < incidentEnd; ++i) {
            std::vector<Candidate>& list = candidates[static_cast<size_t>(i)];
            std::sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
                return a.cost != b.cost ? a.cost < b.cost : a.facility < b.facility;
            });
            const size_t keep =
                std::min(list.size(), static_cast<size_t>(std::max(0, incidentLocations_[i].TargetCount)));
            for (size_t rank = 0; SUCCEEDED(hr) && rank < keep; ++rank) {
                hr = WriteRouteRow(routes.Get(), fields, incidentLocations_[i],
                                   facilityLocations_[list[rank].facility], static_cast<int32_t>(rank + 1),
                                   list[rank].cost);
                reached[static_cast<size_t>(i)] = 1;
            }
            std::vector<Candidate>().swap(list);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    bool noneFound = false;
    hr = ReportIncidentsWithoutRoutes(reached, missing, &noneFound);
    if (FAILED(hr)) {
        return hr;
    }
    if (noneFound) {
        return RaiseSolverErrorById(kNoSolution, kMsgNoSolutionFound, kSolverIid);
    }
    return S_OK;
}

}  // namespace meridane
