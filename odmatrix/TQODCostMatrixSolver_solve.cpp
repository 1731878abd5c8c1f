// The OD cost matrix solve: the preparation of the inputs (also the entry of the inner solves), the solve
// body that chooses the search direction and creates or reuses the matrix result, and the core that runs
// the multi-source search engine and writes the ODLines.

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/solver_contract.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/file.h"
#include "platform/text/utf.h"

#include "com/ConstantBstr.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "odmatrix/TQODCostMatrixOutput.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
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

// Runs an OD cost matrix solve from the context's Origins and Destinations to a filled result or
// ODLines. PrepareSolve loads and checks both location lists, SolveBody picks the search direction
// and a new, cleared or updated result, and SolveCore searches, turns the matrix round if needed
// and writes. The steps share member state, above all the two location arrays, fromOrigins_,
// routeIndexUsable_ and prepared_, so their order matters: the use of the index is settled before
// the direction, and the direction before the result's locations are added. Failures travel as
// HRESULTs.
constexpr HRESULT kNoLinesAndNoMatrix = static_cast<HRESULT>(0x80045075);
constexpr HRESULT kLinesAndMatrix = static_cast<HRESULT>(0x80045074);
constexpr HRESULT kInvalidContext = static_cast<HRESULT>(0x80045023);
constexpr HRESULT kInvalidLocations = static_cast<HRESULT>(0x8004502C);
constexpr HRESULT kInsufficientLocations = static_cast<HRESULT>(0x8004501D);
constexpr HRESULT kTimeOfDayAsEndTime = static_cast<HRESULT>(0x80045116);
constexpr HRESULT kDifferentTimeZones = static_cast<HRESULT>(0x80045115);
constexpr HRESULT kStartTimeRefused = static_cast<HRESULT>(0x8004511F);
constexpr HRESULT kNoSolution = static_cast<HRESULT>(0x80045035);
constexpr uint32_t kFieldMissingCode = 0x8004500D;
constexpr uint32_t kNoLinesForOriginCode = 0x80045044;
constexpr double kMapLoadFactor = 0.667;

constexpr const OLECHAR* kODCostMatrixSettingsKey = u"Software\\ZANT\\Meridane\\ODCostMatrix";

constexpr std::u16string_view kOriginsClass = u"Origins";
constexpr std::u16string_view kDestinationsClass = u"Destinations";
constexpr std::u16string_view kLinesClass = u"ODLines";
constexpr std::u16string_view kCutoffPrefix = u"Cutoff_";
constexpr std::u16string_view kTargetCountField = u"TargetDestinationCount";
constexpr ConstantBstr kNameField(u"Name");
// The severity bit is clear, so this is a success code: FAILED does not catch it, and PrepareSolve
// has to map it to S_OK by comparison.
constexpr HRESULT kNoRouteIndexAnswer = static_cast<HRESULT>(0x45002);
constexpr ConstantBstr kBarriersNotSupportedNote(
    u"Scaled or additive barriers are not supported for use with the route index.");
constexpr ConstantBstr kOriginIdField(u"OriginID");

const IID* const kSolverIid = &IID_ITQODCostMatrixSolver2;

// Raises under the solver's own interface id, so that callers pass just the code, the message id
// and the texts filled into it.
template <typename... Texts>
HRESULT RaiseFormatted(HRESULT hr, uint16_t id, const Texts&... texts) noexcept {
    return RaiseFormattedSolverError(hr, kSolverIid, id, texts...);
}

// Calls use with the object's interface I; the query's failure otherwise.
template <typename I, typename Use>
HRESULT WithInterface(IUnknown* object, Use use) noexcept {
    ComPtr<I> as;
    const HRESULT hr = object->QueryInterface(I::kIid, reinterpret_cast<void**>(as.GetAddressOf()));
    return SUCCEEDED(hr) ? use(as.Get()) : hr;
}

bool IsEmptyOrNullVariant(const VARIANT& value) noexcept {
    return value.vt == VT_EMPTY || value.vt == VT_NULL;
}

// Allocation failure becomes a null pointer, which the callers report as E_OUTOFMEMORY. The solver
// methods are noexcept and must not let bad_alloc through.
std::unique_ptr<ElementIdHashTable<int32_t>> NewMap(int32_t size) noexcept {
    try {
        return std::make_unique<ElementIdHashTable<int32_t>>(size, kMapLoadFactor);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// ---- Preparation

HRESULT TQODCostMatrixSolver::AddFieldMissing(std::u16string_view field) noexcept {
    // The class is fixed to Origins because SetUpCutoffFields looks for its two columns there
    // alone.
    return AddFormattedSolverWarning(messages_.Get(), kFieldMissingCode, kMsgFieldMissing, field,
                                     kOriginsClass);
}

// Builds the defaults and column indexes with which LoadInputs reads each origin's limits. A
// missing column is not a failed HRESULT: it adds a warning and clears ok, and PrepareSolve then
// refuses the context. ok is not set to true here, so the caller must pass it in as true.
HRESULT TQODCostMatrixSolver::SetUpCutoffFields(VARIANT_BOOL* ok) noexcept {
    originDefaults_ = LocationDefaults{};
    originDefaults_.targetCount = SearchLocation::kAllTargets;
    // Both variants are read without conversion: a value that is neither empty nor null has to
    // hold a LONG for the count and a double for the cutoff.
    if (!IsEmptyOrNullVariant(defaultTargetDestinationCount_)) {
        originDefaults_.targetCount = defaultTargetDestinationCount_.lVal;
    }
    if (!IsEmptyOrNullVariant(defaultCutoff_)) {
        originDefaults_.cutoff = defaultCutoff_.dblVal;
    }
    originFields_ = LocationValueFields{};
    std::u16string cutoffField;
    try {
        // With an impedance named Minutes the column is Cutoff_Minutes, so a change of impedance
        // needs its own cutoff column in Origins.
        cutoffField = std::u16string(kCutoffPrefix) + std::u16string(impedanceAttributeName_.View());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The first view in this table points into cutoffField, which must stay unchanged until the
    // loop ends.
    const std::pair<std::u16string_view, size_t> fields[] = {
        {cutoffField, LocationValueFields::kCutoff},
        {kTargetCountField, LocationValueFields::kTargetCount},
    };
    // The loop goes on after a missing column, so that one attempt warns about both.
    for (const auto& [name, slot] : fields) {
        LONG index = -1;
        HRESULT hr = FindFieldIndex(origins_.Get(), name, &index);
        if (FAILED(hr)) {
            return hr;
        }
        originFields_.fields[slot].index = index;
        if (index < 0) {
            *ok = VARIANT_FALSE;
            hr = AddFieldMissing(name);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

// Runs twice in a preparation: first from the tables, with the fields and defaults of
// SetUpCutoffFields, and again on the forward star once that is rebuilt. partial is raised but not
// cleared here, so a finding of the first pass survives the second.
HRESULT TQODCostMatrixSolver::LoadInputs(bool onForwardStar, VARIANT_BOOL* partial) noexcept {
    VARIANT_BOOL invalidOrigins = VARIANT_FALSE;
    VARIANT_BOOL invalidDestinations = VARIANT_FALSE;
    HRESULT hr = S_OK;
    if (onForwardStar) {
        hr = LoadLocationsOnForwardStar(origins_.Get(), &originLocations_, &invalidOrigins);
        if (SUCCEEDED(hr)) {
            hr =
                LoadLocationsOnForwardStar(destinations_.Get(), &destinationLocations_, &invalidDestinations);
        }
    } else {
        LocationValueFields noFields;
        hr = LoadLocations(origins_.Get(), &originLocations_, &originFields_, originDefaults_,
                           &invalidOrigins);
        if (SUCCEEDED(hr)) {
            // Destinations have no limit columns: they are loaded with empty fields and an
            // all-targets count. ChooseDirection may lower their cutoff later, when they become
            // the sources.
            LocationDefaults unlimited;
            unlimited.targetCount = SearchLocation::kAllTargets;
            hr = LoadLocations(destinations_.Get(), &destinationLocations_, &noFields, unlimited,
                               &invalidDestinations);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (invalidOrigins != VARIANT_FALSE || invalidDestinations != VARIANT_FALSE) {
        // Invalid locations stop the solve unless the solver is told to ignore them, in which case
        // the solution is merely marked partial.
        if (ignoreInvalidLocations_ == VARIANT_FALSE) {
            return RaiseSolverErrorById(kInvalidLocations, kMsgInvalidLocationsDetected, kSolverIid);
        }
        *partial = VARIANT_TRUE;
    }
    return S_OK;
}

HRESULT TQODCostMatrixSolver::LocationName(ITable* table, LONG objectId, HxCore::String* name) noexcept {
    return GetLocationName(table, objectId, name);
}

// With a start time, one departure moment has to hold for all origins, so they must share a time
// zone. Each is compared with the first, and a mismatch raises an error that names both origins.
// Use as an end time is refused outright, and without a time zone attribute there is nothing to
// compare.
HRESULT TQODCostMatrixSolver::CheckTimeZones() noexcept {
    if (timeOfDayUsage_ == zantTQTimeOfDayNotUsed) {
        return S_OK;
    }
    if (timeOfDayUsage_ == zantTQTimeOfDayUseAsEndTime) {
        return RaiseErrorById(*this, kTimeOfDayAsEndTime, kMsgODTimeOfDayAsEndTime, kSolverIid);
    }
    if (originLocations_.count() == 0) {
        return S_OK;
    }
    LONG first = 0;
    HRESULT hr = timeZoneAttributeId_ >= 0 ? GetLocationTimeZone(originLocations_[0], &first) : S_OK;
    // The test of hr in the condition also ends the loop after the first mismatch, since raising
    // that error turns hr into a failure.
    for (int32_t i = 1; SUCCEEDED(hr) && timeZoneAttributeId_ >= 0 && i < originLocations_.count(); ++i) {
        LONG zone = 0;
        hr = GetLocationTimeZone(originLocations_[i], &zone);
        if (SUCCEEDED(hr) && zone != first) {
            HxCore::String firstName;
            HxCore::String otherName;
            hr = LocationName(origins_.Get(), originLocations_[0].Index, &firstName);
            if (SUCCEEDED(hr)) {
                hr = LocationName(origins_.Get(), originLocations_[i].Index, &otherName);
            }
            if (SUCCEEDED(hr)) {
                hr = RaiseFormatted(kDifferentTimeZones, kMsgOriginsInDifferentTimeZones, firstName.View(),
                                    kOriginsClass, otherName.View());
            }
        }
    }
    return hr;
}

// Validates the context and leaves the solver loaded for one solve. prepared_ is dropped near the
// start and set only after the last step, so a failure in between leaves the solver unprepared. It
// may be called ahead of SolveBody, which then skips its own call.
HRESULT TQODCostMatrixSolver::PrepareSolve(ISolveContext* context,
                                           IGPMessages* messages,
                                           ITrackCancel* cancelTracker,
                                           VARIANT_BOOL* isPartialSolution) noexcept {
    if (!context || !isPartialSolution) {
        return RaiseErrorById(*this, E_POINTER, kMsgInvalidPointer, &IID_ITQODCostMatrixSolverImpl);
    }
    *isPartialSolution = VARIANT_FALSE;
    prepared_ = 0;
    ComPtr<ITQResult> current;
    HRESULT hr = context->get_Result(current.GetAddressOf());
    // The stored result is marked invalid first, so that it does not pass for current if a later
    // step of the preparation fails.
    if (SUCCEEDED(hr) && current) {
        hr = current->put_IsValid(VARIANT_FALSE);
    }
    // The outputs of the last solve (ODLines, and the Status values a solve sets) are cleared first, so that
    // every solve writes its lines afresh.
    if (SUCCEEDED(hr)) {
        hr = ResetContextClasses(context, true);
    }
    if (SUCCEEDED(hr)) {
        hr = BeginSolve(context, messages, cancelTracker);
    }
    if (SUCCEEDED(hr)) {
        hr = GetContextClass(context, kOriginsClass, origins_.ReleaseAndGetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = GetContextClass(context, kDestinationsClass, destinations_.ReleaseAndGetAddressOf());
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (!origins_ || !destinations_) {
        return RaiseSolverErrorById(kInvalidContext, kMsgInvalidContext, kSolverIid);
    }
    // Lines and a matrix are alternatives: a solve has to produce one of them, and asking for both
    // is refused below.
    if (matrixResultType_ == kMatrixNone && populateODLines_ == VARIANT_FALSE) {
        return RaiseErrorById(*this, kNoLinesAndNoMatrix, kMsgNoODLinesAndNoMatrixResult, kSolverIid);
    }
    if (matrixResultType_ != kMatrixNone && populateODLines_ != VARIANT_FALSE) {
        return RaiseErrorById(*this, kLinesAndMatrix, kMsgPopulateODLinesWithMatrixResult, kSolverIid);
    }
    VARIANT_BOOL ok = VARIANT_FALSE;
    hr = ValidateNetworkAttributes(context, &ok);
    if (SUCCEEDED(hr) && ok != VARIANT_FALSE) {
        hr = SetUpCutoffFields(&ok);
    }
    // Two kinds of refusal arrive here: a failed hr is returned as it is, while a false ok with a
    // successful hr becomes the invalid-context error.
    if (FAILED(hr)) {
        return hr;
    }
    if (ok == VARIANT_FALSE) {
        return RaiseSolverErrorById(kInvalidContext, kMsgInvalidContext, kSolverIid);
    }
    hr = LoadInputs(false, isPartialSolution);
    // The route-index check runs here unless an inner user already asked for it; its notes wait in the
    // internal list until the solve's end. It precedes the barriers, which file their index records.
    if (SUCCEEDED(hr) && routeIndexChecked_ == 0) {
        // The ids, notes and index barriers of an earlier solve are dropped before the check, or
        // they could be taken for the answer of this one.
        routeIndexWeightIds_.clear();
        routeIndexAttributeIds_.clear();
        hr = routeIndexNotes_ ? routeIndexNotes_->RemoveAll()
                              : CreateRunningInstance(CLSID_GPMessages, &routeIndexNotes_);
        routeIndexJunctionBarriers_.release();
        routeIndexEdgeBarriers_.release();
        if (SUCCEEDED(hr)) {
            hr = CheckRouteIndexUse(networkDataset_.Get(), routeIndexNotes_.Get());
            hr = hr == kNoRouteIndexAnswer ? S_OK : hr;
        }
    }
    // Judged by the ids as they stand before the forward star is rebuilt. DecideRouteIndexUse
    // looks at them again and can withdraw this choice.
    routeIndexUsable_ = !routeIndexWeightIds_.empty() && useRouteIndex_ != VARIANT_FALSE ? 1 : 0;
    // A check made ahead by an inner user holds for one preparation; the next one runs the check
    // itself unless it is asked again not to.
    routeIndexChecked_ = 0;
    if (SUCCEEDED(hr)) {
        // The rebuild has to come between the two loads, as the second one places the locations on
        // the new forward star.
        hr = RebuildForwardStar(context, 0xFFFF);
    }
    if (SUCCEEDED(hr)) {
        hr = LoadInputs(true, isPartialSolution);
    }
    VARIANT_BOOL originsValid = VARIANT_FALSE;
    VARIANT_BOOL destinationsValid = VARIANT_FALSE;
    HxCore::String originName;
    HxCore::String destinationName;
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(origins_.Get(), &originName);
    }
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(destinations_.Get(), &destinationName);
    }
    // Both classes are tested before the refusal, because its message names both tables.
    if (SUCCEEDED(hr)) {
        hr = RequireOneValidLocation(originName.View(), originLocations_, &originsValid);
    }
    if (SUCCEEDED(hr)) {
        hr = RequireOneValidLocation(destinationName.View(), destinationLocations_, &destinationsValid);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (originsValid == VARIANT_FALSE || destinationsValid == VARIANT_FALSE) {
        return RaiseFormatted(kInsufficientLocations, kMsgInsufficientValidLocations, originName.View(),
                              destinationName.View());
    }
    hr = CheckTimeZones();
    if (FAILED(hr)) {
        return hr;
    }
    // Maps an object id to its position in originLocations_, for GetOriginCurbApproach and
    // GetOriginTimeZone. A new map replaces that of an earlier preparation, so ids that have left
    // the class are no longer found.
    originIndexMap_ = NewMap(originLocations_.count());
    if (!originIndexMap_) {
        return E_OUTOFMEMORY;
    }
    for (int32_t i = 0; i < originLocations_.count(); ++i) {
        originIndexMap_->set(static_cast<uint32_t>(originLocations_[i].Index), i, &hr);
        if (FAILED(hr)) {
            return hr;
        }
    }
    prepared_ = 1;
    return S_OK;
}

// Needs a preparation that got as far as the origin map. Without one, or for an id that was not
// loaded, the call fails with E_INVALIDARG.
HRESULT TQODCostMatrixSolver::GetOriginCurbApproach(LONG objectId, LONG* curbApproach) noexcept {
    if (!curbApproach) {
        return RaiseErrorById(*this, E_POINTER, kMsgInvalidPointer, &IID_ITQODCostMatrixSolverImpl);
    }
    int32_t position = -1;
    if (!originIndexMap_ || !originIndexMap_->find(static_cast<uint32_t>(objectId), &position)) {
        return RaiseErrorById(*this, E_INVALIDARG, kMsgInvalidArgument, &IID_ITQODCostMatrixSolverImpl);
    }
    *curbApproach = originLocations_[position].CurbApproach;
    return S_OK;
}

// Looks the origin up as GetOriginCurbApproach does. Without a time zone attribute the answer is 0
// with S_OK, so the return code does not tell that case apart.
HRESULT TQODCostMatrixSolver::GetOriginTimeZone(LONG objectId, LONG* timeZone) noexcept {
    if (!timeZone) {
        return RaiseErrorById(*this, E_POINTER, kMsgInvalidPointer, &IID_ITQODCostMatrixSolverImpl);
    }
    int32_t position = -1;
    if (!originIndexMap_ || !originIndexMap_->find(static_cast<uint32_t>(objectId), &position)) {
        return RaiseErrorById(*this, E_INVALIDARG, kMsgInvalidArgument, &IID_ITQODCostMatrixSolverImpl);
    }
    *timeZone = 0;
    return timeZoneAttributeId_ >= 0 ? GetLocationTimeZone(originLocations_[position], timeZone) : S_OK;
}

// ---- The solve body

HRESULT TQODCostMatrixSolver::WriteSolveDiagnostics(IGPMessages* messages) noexcept {
    // The log line is written even when posting the diagnostics fails, and the outcome of the
    // posting alone is returned.
    const HRESULT hr = PostSolveDiagnostics(messages, "TQODCostMatrixSolver");
    WriteLogLine();
    return hr;
}

// Appends one line per call when the WriteLog setting is on and LogFile names a file. Nothing is
// reported back to the solve: an empty name, a failed allocation or a file that cannot be opened
// just skips the line.
void TQODCostMatrixSolver::WriteLogLine() noexcept {
    if (GetRegInt(kODCostMatrixSettingsKey, u"WriteLog", 0) == 0) {
        return;
    }
    std::string name;
    try {
        name = platform::text::ToUtf8(GetRegString(kODCostMatrixSettingsKey, u"LogFile", u""));
    } catch (const std::bad_alloc&) {
        return;
    }
    if (name.empty()) {
        return;
    }
    const platform::os::File logFile = platform::os::File::Open(name.c_str(), "a");
    std::FILE* const log = logFile.Get();
    if (!log) {
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[128] = "";
    // If the local time cannot be had, stamp stays an empty string and the line is written without
    // it.
    if (localtime_r(&now, &local)) {
        (void)std::strftime(stamp, sizeof stamp, "%c", &local);
    }
    // The output time in the line is not measured but is what remains of the total: 10 s in all
    // with 6 s of search and 3 s of input prints 1 s.
    const double total = timers_[kSolveTimer].Seconds();
    const double search = timers_[kAlgorithmTimer].Seconds();
    const double input = timers_[kLocateTimer].Seconds();
    // The host's network has no materialized topology blobs to count.
    const long long bytesMaterialized = 0;
    (void)std::fprintf(log,
                       "%s  %s  %ldx%ld  TotalTime %.3lf  AlgoTime %.3lf  InputTime %.3lf  OutputTime %.3lf  "
                       "TotalCost %.6lf  QueryAdjCount %ld  BytesMaterialized %lld\n",
                       stamp, "", static_cast<long>(originLocations_.count()),
                       static_cast<long>(destinationLocations_.count()), total, search, input,
                       total - search - input, totalCost_, static_cast<long>(adjacencyQueryCount_),
                       bytesMaterialized);
}

// Takes the progressor off the tracker for the length of the core, which reports through
// progressor_ itself. ReturnProgressor has to follow on each path, or the caller's tracker stays
// without its progressor.
void TQODCostMatrixSolver::TakeProgressor(ITrackCancel* cancelTracker) noexcept {
    progressor_.Reset();
    if (cancelTracker && SUCCEEDED(cancelTracker->get_Progressor(progressor_.GetAddressOf())) &&
        progressor_) {
        (void)cancelTracker->putref_Progressor(nullptr);
    }
}

// Counterpart of TakeProgressor. If that found no progressor, the tracker is left as it is, so the
// call needs no condition around it.
void TQODCostMatrixSolver::ReturnProgressor(ITrackCancel* cancelTracker) noexcept {
    if (cancelTracker && progressor_) {
        (void)progressor_->Hide();
        (void)cancelTracker->putref_Progressor(progressor_.Get());
    }
    progressor_.Reset();
}

// Settles whether the index or the engine answers this solve. The choice made in PrepareSolve can
// be withdrawn by barriers that the index does not support, by a result attribute without a
// matching weight, or by the last call, which is given the IgnoreRouteIndex setting. It must run
// after the preparation and before ChooseDirection, which reads the outcome.
HRESULT TQODCostMatrixSolver::DecideRouteIndexUse() noexcept {
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    const bool logging = lookup.GetSolverSettingInt(kRouteIndexSettingsKey, u"LogIndexUsage", 0) > 0;
    const bool ignore = lookup.GetSolverSettingInt(kRouteIndexSettingsKey, u"IgnoreRouteIndex", 0) != 0;
    HRESULT hr = S_OK;
    if (!routeIndexNotes_ && FAILED(hr = CreateRunningInstance(CLSID_GPMessages, &routeIndexNotes_))) {
        return hr;
    }
    // Loading scaled or added cost barriers emptied the index's ids.
    if (routeIndexUsable_ != 0 && routeIndexWeightIds_.empty()) {
        // PrepareSolve raised the flag with ids present, so empty ids at this point mean that they
        // were cleared after the check.
        routeIndexUsable_ = 0;
        if (logging && FAILED(hr = AddMessageTo(kBarriersNotSupportedNote, routeIndexNotes_.Get()))) {
            return hr;
        }
    }
    // Each result attribute needs the index weight built from it, in the result's order.
    if (routeIndexUsable_ != 0) {
        std::vector<int32_t> attributes;
        if (FAILED(hr = SolveAttributeIds(&attributes))) {
            return hr;
        }
        // RunRouteIndex builds its list with SolveAttributeIds too and insists on as many layers
        // as attributes, so the match has to be made against that same list.
        if (!MatchRouteIndexLayers(routeIndexWeightIds_, routeIndexAttributeIds_, attributes,
                                   &routeIndexLayers_)) {
            routeIndexUsable_ = 0;
        }
    }
    // The note call gets the flag by pointer and may change it, so the member is taken back from
    // the local copy afterwards.
    bool inUse = routeIndexUsable_ != 0;
    if (FAILED(hr = AddRouteIndexDecisionNote(routeIndexNotes_.Get(), logging, ignore, &inUse))) {
        return hr;
    }
    routeIndexUsable_ = inUse ? 1 : 0;
    return S_OK;
}

// Lists the attribute ids with the impedance first, then each accumulate attribute not yet listed.
// With impedance 3 and accumulates 5, 3, 5 and 7 the list is 3, 5, 7. A null attribute, or one
// whose id cannot be read, is left out without an error. On success the list is never empty.
HRESULT TQODCostMatrixSolver::SolveAttributeIds(std::vector<int32_t>* attributes) noexcept {
    try {
        attributes->clear();
        attributes->push_back(impedanceAttributeId_);
        for (INetworkAttribute* attribute : accumulateAttributes_) {
            LONG id = -1;
            if (attribute && SUCCEEDED(attribute->get_ID(&id)) &&
                std::find(attributes->begin(), attributes->end(), id) == attributes->end()) {
                attributes->push_back(id);
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Returns true to search from the origins. Starting at the destinations needs fewer sources when
// there are fewer of them, but is ruled out by the route index, an update of a stored matrix, a
// time of day, or limits of single origins. With 100 origins, 5 destinations and the default
// limits throughout, the answer is false. An equal number on both sides stays with the origins.
bool TQODCostMatrixSolver::ChooseDirection() noexcept {
    const int32_t destinationCount = destinationLocations_.count();
    if (routeIndexUsable_ != 0 || matrixResultType_ == kMatrixUpdate ||
        timeOfDayUsage_ != zantTQTimeOfDayNotUsed || originLocations_.count() <= destinationCount) {
        return true;
    }
    for (const SearchLocation& origin : originLocations_) {
        // A cutoff other than the default, or a count below the number of destinations, limits one
        // origin's own search and cannot be carried over to searches that start at the
        // destinations.
        if (origin.Cutoff != originDefaults_.cutoff || origin.TargetCount < destinationCount) {
            return true;
        }
    }
    for (int32_t i = 0; i < destinationCount; ++i) {
        // As sources the destinations must carry the origins' common cutoff themselves. A default
        // of 30 lowers a destination's 50 to 30, while a 20 stays.
        destinationLocations_[i].Cutoff = std::min(destinationLocations_[i].Cutoff, originDefaults_.cutoff);
    }
    return false;
}

// Compares the stored result with the solver's current setup: the same network name, and the same
// attribute names in the same order. A difference, or a name that cannot be read, is no failure;
// it leaves reusable false, and SolveBody then creates a new result. A failure to get one of the
// two network datasets is returned.
HRESULT TQODCostMatrixSolver::IsResultReusable(ISolveContext* context,
                                               ITQODCostMatrix* result,
                                               bool* reusable) noexcept {
    *reusable = false;
    ComPtr<INetworkDataset> ours;
    ComPtr<INetworkDataset> theirs;
    HRESULT hr = context->get_NetworkDataset(ours.GetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = result->get_NetworkDataset(theirs.GetAddressOf());
    }
    if (FAILED(hr) || !ours || !theirs) {
        return SUCCEEDED(hr) ? S_OK : hr;
    }
    HxCore::BString ourName;
    HxCore::BString theirName;
    hr = ours->get_Name(&ourName);
    if (SUCCEEDED(hr)) {
        hr = theirs->get_Name(&theirName);
    }
    if (FAILED(hr) || ourName.View() != theirName.View()) {
        return S_OK;
    }
    ComPtr<IStringArray> names;
    hr = result->get_AttributeNames(names.GetAddressOf());
    LONG count = 0;
    LONG accumulateCount = 0;
    if (SUCCEEDED(hr) && names) {
        hr = names->get_Count(&count);
    }
    if (SUCCEEDED(hr) && accumulateAttributeNames_) {
        hr = accumulateAttributeNames_->get_Count(&accumulateCount);
    }
    // One name for the impedance plus one for each accumulate attribute. The test also protects
    // the loop: without an accumulate list the count must be 1, so the null list is never touched.
    if (FAILED(hr) || !names || count != accumulateCount + 1) {
        return S_OK;
    }
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        HxCore::BString expected;
        hr = names->get_Element(i, &name);
        if (SUCCEEDED(hr)) {
            // Element 0 is the impedance, so element i belongs to accumulate name i - 1: of three
            // names, 1 and 2 are compared with accumulates 0 and 1.
            hr = i == 0 ? expected.Assign(impedanceAttributeName_.View())
                        : accumulateAttributeNames_->get_Element(i - 1, &expected);
        }
        if (FAILED(hr) || name.View() != expected.View()) {
            return S_OK;
        }
    }
    *reusable = true;
    return S_OK;
}

// Goes back to the table row by the object id in Index, because the matrix methods take the row's
// network location and not a SearchLocation. A row that comes back null is an error. curbApproach
// is filled even when the call fails.
HRESULT TQODCostMatrixSolver::NetworkLocationOf(bool isOrigin,
                                                const SearchLocation& location,
                                                ComPtr<INetworkLocation>* networkLocation,
                                                LONG* curbApproach) noexcept {
    ITable* table = isOrigin ? origins_.Get() : destinations_.Get();
    ComPtr<IRow> row;
    HRESULT hr = table->GetRow(location.Index, row.GetAddressOf());
    if (SUCCEEDED(hr) && !row) {
        hr = E_UNEXPECTED;
    }
    ComPtr<INetworkLocationRow> locationRow;
    if (SUCCEEDED(hr)) {
        hr = row->QueryInterface(INetworkLocationRow::kIid,
                                 reinterpret_cast<void**>(locationRow.GetAddressOf()));
    }
    if (SUCCEEDED(hr)) {
        hr = locationRow->get_NetworkLocation(networkLocation->ReleaseAndGetAddressOf());
    }
    *curbApproach = location.CurbApproach;
    return hr;
}

// Gives a new or cleared result its context reference, attribute names and defaults. Names and
// defaults are built in step, one -1.0 for each name, with the impedance first as in
// SolveAttributeIds. An accumulate attribute that is also the impedance is skipped, so that it is
// not listed twice.
HRESULT TQODCostMatrixSolver::InitializeResult(ISolveContext* context,
                                               ITQODCostMatrixResult2Impl* result) noexcept {
    HxCore::BString contextName;
    HRESULT hr = context->get_Name(&contextName);
    ComPtr<IContextReference> holder;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_ContextReference, &holder);
    }
    if (SUCCEEDED(hr)) {
        hr = WithInterface<IContextReferenceEdit>(
            holder.Get(), [&](IContextReferenceEdit* edit) { return edit->putref_Context(context); });
    }
    ComPtr<IStringArray> names;
    ComPtr<IDoubleArray> defaults;
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_StringArray, &names);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateRunningInstance(CLSID_DoubleArray, &defaults);
    }
    if (SUCCEEDED(hr)) {
        hr = names->Add(impedanceAttributeName_);
    }
    if (SUCCEEDED(hr)) {
        hr = defaults->Add(-1.0);
    }
    LONG count = 0;
    if (SUCCEEDED(hr) && accumulateAttributeNames_) {
        hr = accumulateAttributeNames_->get_Count(&count);
    }
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        HxCore::BString name;
        hr = accumulateAttributeNames_->get_Element(i, &name);
        if (SUCCEEDED(hr) && name.View() != impedanceAttributeName_.View()) {
            hr = names->Add(name);
            if (SUCCEEDED(hr)) {
                hr = defaults->Add(-1.0);
            }
        }
    }
    if (SUCCEEDED(hr)) {
        hr = result->InitMatrix(contextName, holder.Get(), names.Get(), 0, defaults.Get());
    }
    return hr;
}

// Adds the loaded locations to a new or cleared result and records in the maps which matrix index
// each object id received. The maps follow the classes and not the roles: in a search from the
// destinations, originMap holds indexes on the matrix's destination side. Transpose in SolveCore
// turns the matrix back after the search.
HRESULT TQODCostMatrixSolver::AddResultLocations(ITQODCostMatrixResult2Impl* result,
                                                 LocationTable* originMap,
                                                 LocationTable* destinationMap) noexcept {
    HRESULT hr = S_OK;
    for (const bool isOrigin : {true, false}) {
        const LocationArray& locations = isOrigin ? originLocations_ : destinationLocations_;
        LocationTable* map = isOrigin ? originMap : destinationMap;
        // Searching from the destinations exchanges the roles: the origins are the matrix's destinations.
        const bool asMatrixOrigin = isOrigin == fromOrigins_;
        for (int32_t i = 0; SUCCEEDED(hr) && i < locations.count(); ++i) {
            ComPtr<INetworkLocation> location;
            LONG curbApproach = 0;
            LONG index = -1;
            hr = NetworkLocationOf(isOrigin, locations[i], &location, &curbApproach);
            if (SUCCEEDED(hr)) {
                hr = asMatrixOrigin ? result->AddOrigin(location.Get(), curbApproach, &index)
                                    : result->AddDestination(location.Get(), curbApproach, &index);
            }
            if (SUCCEEDED(hr)) {
                map->set(static_cast<uint32_t>(locations[i].Index), index, &hr);
            }
        }
    }
    return hr;
}

// Looks a location up in the matrix by network location and curb approach, not by object id. index
// is preset to -1, and the callers read a negative value as not found.
HRESULT TQODCostMatrixSolver::ResultIndexOf(bool isOrigin,
                                            const SearchLocation& location,
                                            ITQODCostMatrix* matrix,
                                            LONG* index) noexcept {
    ComPtr<INetworkLocation> networkLocation;
    LONG curbApproach = 0;
    *index = -1;
    HRESULT hr = NetworkLocationOf(isOrigin, location, &networkLocation, &curbApproach);
    if (SUCCEEDED(hr)) {
        hr = isOrigin ? matrix->GetOriginIndex(networkLocation.Get(), curbApproach, index)
                      : matrix->GetDestinationIndex(networkLocation.Get(), curbApproach, index);
    }
    return hr;
}

// Reorders the array in place so that the locations already in the matrix come first, and returns
// their number in known. SyncResultLocations and RunEngine rely on this split. The original order
// is not kept: with A and C known and B new, A B C becomes A C B and known is 2.
HRESULT TQODCostMatrixSolver::PartitionKnownLocations(bool isOrigin,
                                                      ITQODCostMatrix* result,
                                                      int32_t* known) noexcept {
    LocationArray& locations = isOrigin ? originLocations_ : destinationLocations_;
    int32_t end = locations.count();
    int32_t i = 0;
    while (i < end) {
        LONG index = -1;
        const HRESULT hr = ResultIndexOf(isOrigin, locations[i], result, &index);
        if (FAILED(hr)) {
            return hr;
        }
        if (index < 0) {
            --end;
            // The location swapped in from the back has not been tested yet, so i stays where it
            // is.
            std::swap(locations[i], locations[end]);
        } else {
            ++i;
        }
    }
    *known = end;
    return S_OK;
}

// Marks the matrix indexes that still belong to a loaded location. With 4 origins in the matrix
// and known ones at 0 and 3, kept becomes 1, 0, 0, 1. It reads the first known entries of the
// array, so PartitionKnownLocations has to run before it.
HRESULT TQODCostMatrixSolver::FlagKnownIndexes(bool isOrigin,
                                               int32_t known,
                                               ITQODCostMatrix* matrix,
                                               std::vector<uint8_t>* kept) noexcept {
    const LocationArray& locations = isOrigin ? originLocations_ : destinationLocations_;
    LONG count = 0;
    HRESULT hr = isOrigin ? matrix->get_OriginCount(&count) : matrix->get_DestinationCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    try {
        kept->assign(static_cast<size_t>(std::max<LONG>(count, 0)), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (int32_t i = 0; SUCCEEDED(hr) && i < known; ++i) {
        LONG index = -1;
        hr = ResultIndexOf(isOrigin, locations[i], matrix, &index);
        // A negative index contradicts the partition, and one at or above count would write past
        // the end of kept, so both end the solve.
        if (SUCCEEDED(hr) && (index < 0 || index >= count)) {
            hr = E_UNEXPECTED;
        }
        if (SUCCEEDED(hr)) {
            (*kept)[static_cast<size_t>(index)] = 1;
        }
    }
    return hr;
}

// A zero left in kept stands for a matrix location that no loaded location matches any more. On
// failure stale is false, so the caller has to test the return code first.
HRESULT TQODCostMatrixSolver::HoldsStaleLocations(bool isOrigin,
                                                  int32_t known,
                                                  ITQODCostMatrix* matrix,
                                                  bool* stale) noexcept {
    std::vector<uint8_t> kept;
    const HRESULT hr = FlagKnownIndexes(isOrigin, known, matrix, &kept);
    *stale = SUCCEEDED(hr) && std::find(kept.begin(), kept.end(), 0) != kept.end();
    return hr;
}

// Brings one side of a stored result in line with the loaded locations: drops what is stale,
// appends what is new, and records the index of each location in map. It assumes that origins are
// the matrix's origins, which holds because ChooseDirection keeps updates on the origin side.
HRESULT TQODCostMatrixSolver::SyncResultLocations(bool isOrigin,
                                                  int32_t known,
                                                  ITQODCostMatrixResult2Impl* result,
                                                  LocationTable* map) noexcept {
    const LocationArray& locations = isOrigin ? originLocations_ : destinationLocations_;
    ComPtr<ITQODCostMatrix> matrix;
    HRESULT hr =
        result->QueryInterface(ITQODCostMatrix::kIid, reinterpret_cast<void**>(matrix.GetAddressOf()));
    std::vector<uint8_t> kept;
    if (SUCCEEDED(hr)) {
        hr = FlagKnownIndexes(isOrigin, known, matrix.Get(), &kept);
    }
    if (FAILED(hr)) {
        return hr;
    }
    const auto count = static_cast<LONG>(kept.size());
    // Removal runs from the highest index down, so that the indexes still to be visited stay
    // valid. With kept 1, 0, 0, 1, index 2 goes first and then 1, and the last location moves from
    // 3 to 1.
    for (LONG index = count - 1; SUCCEEDED(hr) && index >= 0; --index) {
        if (kept[static_cast<size_t>(index)] == 0) {
            hr = isOrigin ? result->RemoveOrigin(index) : result->RemoveDestination(index);
        }
    }
    // The known ones keep their (now shifted) indexes; the new ones are added after them.
    for (int32_t i = 0; SUCCEEDED(hr) && i < locations.count(); ++i) {
        LONG index = -1;
        if (i < known) {
            hr = ResultIndexOf(isOrigin, locations[i], matrix.Get(), &index);
        } else {
            ComPtr<INetworkLocation> location;
            LONG curbApproach = 0;
            hr = NetworkLocationOf(isOrigin, locations[i], &location, &curbApproach);
            if (SUCCEEDED(hr)) {
                hr = isOrigin ? result->AddOrigin(location.Get(), curbApproach, &index)
                              : result->AddDestination(location.Get(), curbApproach, &index);
            }
        }
        if (SUCCEEDED(hr)) {
            map->set(static_cast<uint32_t>(locations[i].Index), index, &hr);
        }
    }
    return hr;
}

// Runs one whole solve: prepares unless that is done, obtains the result, runs the core and
// reports. A reusable result is updated if the solver asks for updates, and otherwise cleared and
// refilled; if none is reusable, a new one is created. An update that finds nothing to change
// returns early without a search.
HRESULT TQODCostMatrixSolver::SolveBody(ISolveContext* context,
                                        IGPMessages* messages,
                                        ITrackCancel* cancelTracker,
                                        VARIANT_BOOL* isPartialSolution) noexcept {
    BeginPerformanceMetrics();
    adjacencyQueryCount_ = 0;
    totalCost_ = 0.0;
    timers_[kSolveTimer].Start();
    timers_[kLocateTimer].Start();
    VARIANT_BOOL preparedPartial = VARIANT_FALSE;
    HRESULT hr = S_OK;
    // A PrepareSolve made ahead counts for this solve. Its partial flag went to whoever called it,
    // so preparedPartial stays false in that case.
    if (prepared_ == 0) {
        hr = PrepareSolve(context, messages, cancelTracker, &preparedPartial);
    }
    // Cleared at once, whatever the outcome, so that a preparation serves one solve and the next
    // one loads its inputs again.
    prepared_ = 0;
    timers_[kLocateTimer].Stop();
    if (FAILED(hr)) {
        timers_[kSolveTimer].Stop();
        return hr;
    }
    // Each maps the object ids of one class to matrix indexes. They are filled by
    // AddResultLocations or SyncResultLocations and handed to the searches and the line writer.
    std::unique_ptr<LocationTable> originMap = NewMap(originLocations_.count());
    std::unique_ptr<LocationTable> destinationMap = NewMap(destinationLocations_.count());
    if (!originMap || !destinationMap) {
        return E_OUTOFMEMORY;
    }
    // Both stay 0 unless a stored matrix is updated, and RunEngine then treats each location as
    // new.
    int32_t knownOrigins = 0;
    int32_t knownDestinations = 0;

    ComPtr<ISolveContextEdit> edit;
    hr = context->QueryInterface(ISolveContextEdit::kIid, reinterpret_cast<void**>(edit.GetAddressOf()));
    ComPtr<ITQResult> current;
    if (SUCCEEDED(hr)) {
        hr = context->get_Result(current.GetAddressOf());
    }
    ComPtr<ITQODCostMatrixResult2Impl> result;
    bool reusable = false;
    if (SUCCEEDED(hr) && current) {
        ComPtr<ITQODCostMatrix> matrix;
        if (SUCCEEDED(current->QueryInterface(ITQODCostMatrix::kIid,
                                              reinterpret_cast<void**>(matrix.GetAddressOf())))) {
            hr = IsResultReusable(context, matrix.Get(), &reusable);
            if (SUCCEEDED(hr) && reusable) {
                // A result that matches but does not offer the implementation interface is no
                // error: it is passed over and a new one is created.
                hr = current->QueryInterface(ITQODCostMatrixResult2Impl::kIid,
                                             reinterpret_cast<void**>(result.GetAddressOf()));
                reusable = SUCCEEDED(hr);
                hr = S_OK;
            }
        }
    }
    if (SUCCEEDED(hr)) {
        // The context lets go of its result before the work starts, so a failure before attach
        // leaves no outdated one there. The local pointer keeps a reusable result alive meanwhile.
        hr = edit->putref_Result(nullptr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = DecideRouteIndexUse())) {
        return hr;
    }
    // Has to follow DecideRouteIndexUse, whose outcome it reads, and precede AddResultLocations,
    // which assigns the matrix roles by fromOrigins_.
    fromOrigins_ = ChooseDirection();

    // Without a matrix result the object still serves as the working store for the search and the
    // line writer, but the context does not receive it.
    auto attach = [&]() noexcept -> HRESULT {
        if (matrixResultType_ == kMatrixNone) {
            return S_OK;
        }
        ComPtr<ITQResult> asResult;
        HRESULT attached =
            result->QueryInterface(ITQResult::kIid, reinterpret_cast<void**>(asResult.GetAddressOf()));
        return SUCCEEDED(attached) ? edit->putref_Result(asResult.Get()) : attached;
    };

    if (reusable && matrixResultType_ == kMatrixUpdate) {
        ComPtr<ITQODCostMatrix> matrix;
        hr = result->QueryInterface(ITQODCostMatrix::kIid, reinterpret_cast<void**>(matrix.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            hr = PartitionKnownLocations(true, matrix.Get(), &knownOrigins);
        }
        if (SUCCEEDED(hr)) {
            hr = PartitionKnownLocations(false, matrix.Get(), &knownDestinations);
        }
        // Nothing new and nothing deleted: the stored result is the answer, valid as it is. Locations
        // deleted since it was made must still leave it, so that case goes on to the sync (and the core,
        // which then searches nothing).
        bool unchanged = SUCCEEDED(hr) && knownOrigins == originLocations_.count() &&
                         knownDestinations == destinationLocations_.count();
        bool stale = false;
        // The stale test looks each location up once more, so it runs just when the counts alone
        // would allow the shortcut.
        if (unchanged) {
            hr = HoldsStaleLocations(true, knownOrigins, matrix.Get(), &stale);
            if (SUCCEEDED(hr) && !stale) {
                hr = HoldsStaleLocations(false, knownDestinations, matrix.Get(), &stale);
            }
            unchanged = SUCCEEDED(hr) && !stale;
        }
        // This exit skips the core, so it has to do the end of the solve itself: attach the result
        // and mark it valid, pass on the index notes, stop the timer and write the diagnostics.
        // The progressor has not been taken yet and needs no return.
        if (unchanged) {
            hr = attach();
            if (SUCCEEDED(hr)) {
                hr = WithInterface<ITQResult>(result.Get(),
                                              [](ITQResult* r) { return r->put_IsValid(VARIANT_TRUE); });
            }
            if (SUCCEEDED(hr) && routeIndexNotes_) {
                hr = AppendMessages(messages, routeIndexNotes_.Get());
            }
            timers_[kSolveTimer].Stop();
            if (SUCCEEDED(hr)) {
                hr = WriteSolveDiagnostics(messages);
            }
            *isPartialSolution = preparedPartial;
            return hr;
        }
        if (SUCCEEDED(hr)) {
            hr = SyncResultLocations(true, knownOrigins, result.Get(), originMap.get());
        }
        if (SUCCEEDED(hr)) {
            hr = SyncResultLocations(false, knownDestinations, result.Get(), destinationMap.get());
        }
    } else {
        // A reused result is emptied and then set up like a new one, so both cases share the code
        // below. The known counts are still 0 here, which makes the core compute the full matrix.
        if (reusable) {
            hr = WithInterface<ITQResult>(result.Get(), [](ITQResult* r) { return r->Clear(); });
        } else {
            hr = CreateRunningInstance(CLSID_TQODCostMatrixResult, &result);
        }
        if (SUCCEEDED(hr)) {
            hr = InitializeResult(context, result.Get());
        }
        if (SUCCEEDED(hr)) {
            hr = AddResultLocations(result.Get(), originMap.get(), destinationMap.get());
        }
    }
    if (SUCCEEDED(hr)) {
        hr = attach();
    }
    if (SUCCEEDED(hr)) {
        // A matrix result is already attached to the context, so it is marked invalid while the
        // core fills it.
        hr = WithInterface<ITQResult>(result.Get(),
                                      [](ITQResult* r) { return r->put_IsValid(VARIANT_FALSE); });
    }
    VARIANT_BOOL corePartial = VARIANT_FALSE;
    if (FAILED(hr)) {
        return hr;
    }
    // From here to ReturnProgressor there must be no early return, or the tracker would lose its
    // progressor. Failures are therefore carried along in hr.
    TakeProgressor(cancelTracker);
    hr = SolveCore(context, result.Get(), knownOrigins, originMap.get(), knownDestinations,
                   destinationMap.get(), &corePartial);
    // The route-index notes follow the core's messages, whether or not the core succeeded.
    if (routeIndexNotes_) {
        const HRESULT noted = AppendMessages(messages, routeIndexNotes_.Get());
        hr = FAILED(hr) ? hr : noted;
    }
    timers_[kSolveTimer].Stop();
    // The diagnostics and the log line report a failed core too.
    const HRESULT posted = WriteSolveDiagnostics(messages);
    // The first failure wins, so a problem in posting does not hide that of the core.
    hr = FAILED(hr) ? hr : posted;
    ReturnProgressor(cancelTracker);
    if (FAILED(hr)) {
        // The outputs and the result of a failed solve are reset; the error information stays.
        ResetAfterFailedSolve(context);
        return hr;
    }
    *isPartialSolution =
        preparedPartial != VARIANT_FALSE || corePartial != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// ---- The core

HRESULT TQODCostMatrixSolver::PrepareStartTime(DATE* startTime) noexcept {
    *startTime = 0.0;
    // For other uses of the time of day the start time stays 0.0 and the network is not asked to
    // prepare a time.
    if (timeOfDayUsage_ != zantTQTimeOfDayUseAsStartTime) {
        return S_OK;
    }
    // The time is first resolved against the reference date and then, unless it is given as UTC,
    // converted at the first origin. One origin is enough, since CheckTimeZones has refused
    // origins in different zones.
    DATE time = ResolveGenericWeekday(ReferenceDate(), timeOfDay_);
    if (timeOfDayIsUTC_ == VARIANT_FALSE && timeZoneAttributeId_ >= 0 && originLocations_.count() > 0) {
        const HRESULT hr = ConvertTimeAtLocation(kOriginsClass, originLocations_[0], &time);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (!networkQuery_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, kSolverIid);
    }
    DATE validFrom = 0.0;
    DATE validTo = 0.0;
    // The network query can refuse the time, and the solve then fails under kStartTimeRefused.
    // startTime is written only after the query has accepted.
    if (FAILED(networkQuery_->PrepareTime(time, host::TimeUsage::kStart, &validFrom, &validTo))) {
        return ReraiseErrorInfo(kStartTimeRefused);
    }
    *startTime = time;
    return S_OK;
}

// Sets up the engine for one solve and runs it at most twice, so that an update searches just the
// pairs the result lacks. The order is fixed: initialize with the forward star and the attributes,
// set direction and start time, then search.
HRESULT TQODCostMatrixSolver::RunEngine(ITQODCostMatrixResult2Impl* result,
                                        int32_t knownOrigins,
                                        LocationTable* originMap,
                                        int32_t knownDestinations,
                                        LocationTable* destinationMap) noexcept {
    // The impedance first, then every other accumulate attribute once.
    std::vector<int32_t> attributes;
    if (const HRESULT listed = SolveAttributeIds(&attributes); FAILED(listed)) {
        return listed;
    }
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    // Below two hierarchy levels the hint is 1. Otherwise it is one more than the value for the
    // level count less one: with 3 levels, HierarchyMaxValueOrDefault(2) + 1.
    const int32_t hint =
        hierarchyLevelCount_ < 2 ? 1 : HierarchyMaxValueOrDefault(hierarchyLevelCount_ - 1) + 1;
    const double scale = lookup.GetSolverSettingDouble(kMultiAStarSettingsKey, u"HierarchyScaleFactor", 10.0);
    const int32_t transitions =
        lookup.GetSolverSettingIntInRange(kMultiAStarSettingsKey, u"NumTransitions", 16, 1, 256);
    const int32_t minScanned =
        lookup.GetSolverSettingIntInRange(kMultiAStarSettingsKey, u"MinScannedEdgesFactor", 2000, 1, 1000000);
    const double minCost = lookup.GetMultiAStarMinCost(impedanceAttributeName_.View());
    // A configured value of 0 or less is raised to 1.
    const int32_t topLevel =
        std::max(1, lookup.GetSolverSettingInt(kMultiAStarSettingsKey, u"TopHierarchyLevel", 1));
    const uint8_t invariant =
        lookup.GetSolverSettingInt(kMultiAStarSettingsKey, u"InputInvariantSearch", 0) != 0 ? 1 : 0;
    // Read from the registry directly and not through the lookup, so the solver's overrides are
    // not passed in for this value.
    const int32_t barrierMin = GetRegInt(kMultiAStarSettingsKey, u"BarrierMinScannedEdges", 100);

    std::unique_ptr<MultiAStarEngine> engine;
    try {
        engine = std::make_unique<MultiAStarEngine>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr =
        engine->Initialize(forwardStar_.Get(), attributes,
                           std::span<const int32_t>(scaledRestrictionIds_.data(),
                                                    static_cast<size_t>(scaledRestrictionIds_.count())),
                           std::span<const double>(scaledRestrictionFactors_.data(),
                                                   static_cast<size_t>(scaledRestrictionFactors_.count())),
                           hint, scale, transitions, minScanned, minCost, barrierMin);
    if (FAILED(hr)) {
        return hr;
    }
    // The sources given to the engine may be destinations, while the travel still runs from origin
    // to destination. This flag tells the engine which of the two it is.
    engine->TravelFromOrigins = fromOrigins_ ? 1 : 0;
    if (FAILED(hr = PrepareStartTime(&engine->StartTime))) {
        return hr;
    }
    engine->StartTimeFlag =
        timeOfDayUsage_ == zantTQTimeOfDayUseAsStartTime && timeZoneAttributeId_ > 0 ? 1 : 0;
    const std::span<const SearchLocation> origins(originLocations_.data(),
                                                  static_cast<size_t>(originLocations_.count()));
    const std::span<const SearchLocation> destinations(destinationLocations_.data(),
                                                       static_cast<size_t>(destinationLocations_.count()));
    // One engine solve; the texts tell the progressor, when there is one, what is being searched.
    auto search = [&](std::span<const SearchLocation> sources, LocationTable* sourceMap,
                      bool sourcesAreOrigins, std::span<const SearchLocation> targets,
                      LocationTable* targetMap, int32_t firstTarget, int32_t targetsOf) noexcept {
        // An empty side is no error; the search just adds nothing.
        if (sources.empty() || targets.empty()) {
            return S_OK;
        }
        ComPtr<IStringArray> sourceTexts;
        ComPtr<IStringArray> targetTexts;
        HRESULT searched = S_OK;
        if (progressor_) {
            // Texts are built only for a progressor; without one the engine gets null arrays.
            // Target texts come with the hierarchy alone, which matches the steps counted in
            // SetUpProgressor.
            searched = SourceTexts(sourcesAreOrigins, sources, &sourceTexts);
            if (SUCCEEDED(searched) && useHierarchy_ != VARIANT_FALSE) {
                searched =
                    TargetTexts(sourcesAreOrigins ? destinationsClassName_.View() : originsClassName_.View(),
                                firstTarget, static_cast<int32_t>(targets.size()), targetsOf, &targetTexts);
            }
            if (FAILED(searched)) {
                return searched;
            }
        }
        searchedSources_ += sources.size();
        timers_[kAlgorithmTimer].Start();
        searched = engine->Solve(sources, sourceMap, targets, targetMap, &barrierJunctions_, &barrierEdges_,
                                 topLevel, invariant, cancelTracker_.Get(), progressor_.Get(),
                                 sourceTexts.Get(), targetTexts.Get(), result);
        timers_[kAlgorithmTimer].Stop();
        // Negative counts are taken as 0, so that they cannot lower the sum that the log line
        // prints as QueryAdjCount.
        for (const FStarStats* stats :
             {&engine->OriginFStarStats, &engine->DestFStarStats, &engine->BarrierFStarStats}) {
            adjacencyQueryCount_ += std::max(stats->Count, 0);
        }
        return searched;
    };
    const auto originCount = static_cast<int32_t>(origins.size());
    const auto destinationCount = static_cast<int32_t>(destinations.size());
    // Update: the known origins against the new destinations, then the new origins against all.
    if (knownOrigins > 0 && knownDestinations < destinationCount) {
        // With 3 of 5 origins and 4 of 6 destinations known, this search covers 3 x 2 pairs and
        // the next one 2 x 6, which makes 18 instead of 30. The other 12 are in the stored result
        // already.
        hr = search(origins.first(static_cast<size_t>(knownOrigins)), originMap, true,
                    destinations.subspan(static_cast<size_t>(knownDestinations)), destinationMap, 1,
                    destinationCount - knownDestinations);
    }
    if (SUCCEEDED(hr) && knownOrigins < originCount) {
        const auto fresh = origins.subspan(static_cast<size_t>(knownOrigins));
        // Known counts above 0 occur in updates, and those run from the origins. In a search from
        // the destinations knownOrigins is therefore 0, fresh holds all origins, and the
        // progressor texts count from 1.
        hr = fromOrigins_ ? search(fresh, originMap, true, destinations, destinationMap, 1, destinationCount)
                          : search(destinations, destinationMap, false, fresh, originMap, knownOrigins + 1,
                                   originCount);
    }
    return hr;
}

HRESULT TQODCostMatrixSolver::ReadClassNames(ISolveContext* context) noexcept {
    // The names are cached in members for the progressor texts, so this has to run before the
    // first of those texts is made.
    ComPtr<ITable> lines;
    HRESULT hr = GetContextClass(context, kLinesClass, lines.GetAddressOf());
    // A matrix-only context may do without ODLines; its texts then name the class as the solver does.
    if (SUCCEEDED(hr)) {
        hr = lines ? GetClassTableName(lines.Get(), &linesClassName_)
                   : (linesClassName_.Assign(kLinesClass) ? S_OK : E_OUTOFMEMORY);
    }
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(origins_.Get(), &originsClassName_);
    }
    if (SUCCEEDED(hr)) {
        hr = GetClassTableName(destinations_.Get(), &destinationsClassName_);
    }
    return hr;
}

// Counts one step for each source and one for the writing, which SolveCore takes itself. With the
// hierarchy, the targets of each search are added. An update with 3 of 5 origins and 4 of 6
// destinations known gives 5 + 1, then 2 for the new destinations and 6 for the new origins'
// search, 14 in all. progressor_ must not be null.
HRESULT TQODCostMatrixSolver::SetUpProgressor(int32_t knownOrigins, int32_t knownDestinations) noexcept {
    const int32_t origins = originLocations_.count();
    const int32_t destinations = destinationLocations_.count();
    int32_t steps = (fromOrigins_ ? origins : destinations) + 1;
    if (useHierarchy_ != VARIANT_FALSE) {
        if (!fromOrigins_) {
            steps += origins;
        } else {
            steps += knownOrigins > 0 ? destinations - knownDestinations : 0;
            steps += knownOrigins < origins ? destinations : 0;
        }
    }
    HRESULT hr = progressor_->put_MinRange(0);
    if (SUCCEEDED(hr)) {
        hr = progressor_->put_MaxRange(steps);
    }
    if (SUCCEEDED(hr)) {
        hr = progressor_->put_StepValue(1);
    }
    if (SUCCEEDED(hr)) {
        hr = progressor_->put_Position(0);
    }
    return SUCCEEDED(hr) ? progressor_->Show() : hr;
}

// Makes one text per location in the order of the span, so that entry i belongs to source i of the
// engine call.
HRESULT TQODCostMatrixSolver::SourceTexts(bool isOrigin,
                                          std::span<const SearchLocation> locations,
                                          ComPtr<IStringArray>* texts) noexcept {
    HRESULT hr = CreateRunningInstance(CLSID_StringArray, texts);
    ITable* table = isOrigin ? origins_.Get() : destinations_.Get();
    for (size_t i = 0; SUCCEEDED(hr) && i < locations.size(); ++i) {
        HxCore::String name;
        HxCore::String text;
        hr = LocationName(table, locations[i].Index, &name);
        if (SUCCEEDED(hr) && !text.FormatMessage(LoadMessageText(kMsgComputingSourceFor),
                                                 linesClassName_.View(), name.View())) {
            hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            hr = (*texts)->Add(HxCore::BString(text.View()));
        }
    }
    return hr;
}

// first is the number shown for the first target and not an array index: first 1, count 2 and of 2
// give the pairs 1 of 2 and 2 of 2.
HRESULT TQODCostMatrixSolver::TargetTexts(std::u16string_view className,
                                          int32_t first,
                                          int32_t count,
                                          int32_t of,
                                          ComPtr<IStringArray>* texts) noexcept {
    HRESULT hr = CreateRunningInstance(CLSID_StringArray, texts);
    for (int32_t k = 0; SUCCEEDED(hr) && k < count; ++k) {
        HxCore::String text;
        if (!text.FormatMessage(LoadMessageText(kMsgProcessingOf), className, first + k, of)) {
            hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            hr = (*texts)->Add(HxCore::BString(text.View()));
        }
    }
    return hr;
}

// Checks the written ODLines and not the matrix: an origin row whose id occurs in no line gets a
// warning and makes the solution partial. With rows 1 to 4 and lines from 1, 1 and 3, origins 2
// and 4 are reported. On success noLines is true only if no origin has a line. When lines are not
// populated, both flags stay false.
HRESULT TQODCostMatrixSolver::ReportOriginsWithoutLines(ISolveContext* context,
                                                        VARIANT_BOOL* partial,
                                                        bool* noLines) noexcept {
    *partial = VARIANT_FALSE;
    *noLines = false;
    if (populateODLines_ == VARIANT_FALSE) {
        return S_OK;
    }
    ComPtr<ITable> lines;
    HRESULT hr = GetContextClass(context, kLinesClass, lines.GetAddressOf());
    if (SUCCEEDED(hr) && !lines) {
        hr = E_UNEXPECTED;
    }
    LONG originField = -1;
    if (SUCCEEDED(hr)) {
        hr = lines->FindField(kOriginIdField, &originField);
    }
    ComPtr<ICursor> cursor;
    if (SUCCEEDED(hr)) {
        hr = lines->Search(nullptr, VARIANT_TRUE, cursor.GetAddressOf());
    }
    std::vector<LONG> reached;
    ComPtr<IRow> row;
    // The loop ends on a code other than S_OK or on a null row. The FAILED test afterwards tells
    // an error from the end of the table.
    while (SUCCEEDED(hr) && (hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
        HxCore::Variant value;
        hr = row->get_Value(originField, &value);
        if (SUCCEEDED(hr) && value.vt == VT_I4) {
            try {
                reached.push_back(value.lVal);
            } catch (const std::bad_alloc&) {
                hr = E_OUTOFMEMORY;
            }
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Sorted and freed of repeats for two uses: the size is compared with the number of origin
    // rows, and the walk below relies on the order for its binary search.
    std::sort(reached.begin(), reached.end());
    reached.erase(std::unique(reached.begin(), reached.end()), reached.end());
    LONG originRows = 0;
    hr = origins_->RowCount(nullptr, &originRows);
    if (FAILED(hr)) {
        return hr;
    }
    *noLines = true;
    // With no lines at all, SolveCore raises its single no-solution error, which takes the place
    // of a warning for each origin.
    if (reached.empty()) {
        return S_OK;
    }
    // As many different ids as origin rows is taken to mean that each origin has a line, which
    // spares the walk over the table.
    if (static_cast<LONG>(reached.size()) == originRows) {
        *noLines = false;
        return S_OK;
    }
    hr = origins_->Search(nullptr, VARIANT_TRUE, cursor.ReleaseAndGetAddressOf());
    while (SUCCEEDED(hr) && (hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
        LONG id = -1;
        hr = row->get_OID(&id);
        if (FAILED(hr)) {
            break;
        }
        if (std::binary_search(reached.begin(), reached.end(), id)) {
            *noLines = false;
            continue;
        }
        *partial = VARIANT_TRUE;
        HxCore::String name;
        hr = LocationName(origins_.Get(), id, &name);
        if (SUCCEEDED(hr)) {
            hr = AddFormattedSolverWarning(messages_.Get(), kNoLinesForOriginCode, kMsgNoLinesFoundFor,
                                           kLinesClass, name.View(), kOriginsClass);
        }
    }
    // The walk can end on a success code other than S_OK, which is evened out here for the caller.
    return FAILED(hr) ? hr : S_OK;
}

// Searches, turns the matrix back, writes and reports, in this order. The index path is not given
// the known counts and searches all origins against all destinations even in an update. partial is
// raised here for origins without lines; invalid inputs were already counted in the preparation.
HRESULT TQODCostMatrixSolver::SolveCore(ISolveContext* context,
                                        ITQODCostMatrixResult2Impl* result,
                                        int32_t knownOrigins,
                                        LocationTable* originMap,
                                        int32_t knownDestinations,
                                        LocationTable* destinationMap,
                                        VARIANT_BOOL* partial) noexcept {
    *partial = VARIANT_FALSE;
    HRESULT hr = ReadClassNames(context);
    // The range is computed from the engine's sources and targets, so it is not set up when the
    // route index answers.
    if (SUCCEEDED(hr) && progressor_ && routeIndexUsable_ == 0) {
        hr = SetUpProgressor(knownOrigins, knownDestinations);
    }
    if (SUCCEEDED(hr)) {
        hr = routeIndexUsable_ != 0
                 ? RunRouteIndex(result, originMap, destinationMap)
                 : RunEngine(result, knownOrigins, originMap, knownDestinations, destinationMap);
    }
    if (SUCCEEDED(hr) && progressor_ && outputLines_ != zantTQOutputLineNone) {
        HxCore::String text;
        hr = text.Format(LoadMessageText(kMsgWritingClass), linesClassName_.View())
                 ? progressor_->put_Message(HxCore::BString(text.View()))
                 : E_OUTOFMEMORY;
    }
    // Must come before the writer is bound. After a search from the destinations, the origins sit
    // on the matrix's destination side, and the transposition brings them back to the side that
    // the output expects.
    if (SUCCEEDED(hr) && !fromOrigins_) {
        hr = result->Transpose();
    }
    if (FAILED(hr)) {
        return hr;
    }
    uint8_t originEmpty = 0;
    uint8_t destinationEmpty = 0;
    totalCost_ = 0.0;
    try {
        TQODCostMatrixOutput writer;
        // The writer is bound in a matrix-only solve too; just the writing of lines is left out
        // there.
        hr = writer.Bind(result, populateODLines_);
        if (SUCCEEDED(hr) && populateODLines_ != VARIANT_FALSE) {
            timers_[kWriteResultsTimer].Start();
            hr = writer.WriteLines(
                std::span<const SearchLocation>(originLocations_.data(),
                                                static_cast<size_t>(originLocations_.count())),
                *originMap,
                std::span<const SearchLocation>(destinationLocations_.data(),
                                                static_cast<size_t>(destinationLocations_.count())),
                *destinationMap, outputLines_ != zantTQOutputLineNone, &originEmpty, &destinationEmpty,
                &totalCost_);
            timers_[kWriteResultsTimer].Stop();
        }
        if (SUCCEEDED(hr) && progressor_) {
            // This is the one step that SetUpProgressor adds to the number of sources.
            hr = progressor_->Step();
        }
        // The writer is closed after a failed write as well, and an earlier failure takes
        // precedence over that of Close.
        const HRESULT closed = writer.Close();
        hr = FAILED(hr) ? hr : closed;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        return hr;
    }
    bool noLines = false;
    // Runs after Close, because it reads the lines back from the ODLines class.
    hr = ReportOriginsWithoutLines(context, partial, &noLines);
    if (FAILED(hr)) {
        return hr;
    }
    // Being a failure, this also makes SolveBody reset the outputs and the result.
    if (noLines) {
        return RaiseErrorById(*this, kNoSolution, kMsgNoSolutionFound, kSolverIid);
    }
    // Empty geometry is worth a warning but does not fail the solve. There is one flag per class,
    // so each class is warned about at most once, however many of its locations are affected.
    for (const auto& [flag, className] :
         {std::pair{originEmpty, kOriginsClass}, std::pair{destinationEmpty, kDestinationsClass}}) {
        if (flag != 0) {
            hr = AddFormattedSolverWarning(messages_.Get(), 0, kMsgEmptyGeometryInOutput, kLinesClass,
                                           className);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

}  // namespace meridane
