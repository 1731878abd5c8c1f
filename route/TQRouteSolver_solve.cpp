// The route solve body: the time settings checked, the stops loaded and grouped into routes, the route index
// decided, the routes handed to the route solve, the index notes appended and the diagnostics written.

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/solver_contract.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "com/ConstantBstr.h"
#include "com/OutputClassLoadGuard.h"
#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "route/TQRouteSolver.h"
#include "solver/LocationUtilities.h"
#include "solver/RouteIndexUsage.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// The solve's own failure codes, each raised below together with a message.
constexpr HRESULT kStartBefore1970 = static_cast<HRESULT>(0x8004503F);
constexpr HRESULT kStartAfter9999 = static_cast<HRESULT>(0x80045053);
constexpr HRESULT kLocalStartWithUTCWindows = static_cast<HRESULT>(0x80045122);
constexpr HRESULT kInvalidContext = static_cast<HRESULT>(0x80045023);
constexpr HRESULT kInvalidLocations = static_cast<HRESULT>(0x8004502C);
constexpr HRESULT kNoRoute = static_cast<HRESULT>(0x80045034);
// Every barrier kind.
constexpr uint16_t kAllBarriers = 0xFFFF;
// Start times are counted in days: 25569.0 is 1 January 1970 and 2958465.99999 falls just before
// the end of 31 December 9999. Values from 0 up to, but not including, 8 are accepted apart from
// that range.
constexpr double kFirstDate = 25569.0;
constexpr double kLastDate = 2958465.99999;
constexpr double kGenericWeekEnd = 8.0;

constexpr ConstantBstr kBarriersNotSupportedNote(
    u"Scaled or additive barriers are not supported for use with the route index.");

}  // namespace

// The text arrives as a view, which need not end in a null character, so it is copied to a string
// before c_str is passed on.
HRESULT TQRouteSolver::RaiseRouteError(HRESULT hr, uint16_t id) const noexcept {
    const std::u16string_view text = LoadMessageText(id);
    std::u16string literal;
    try {
        literal.assign(text);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return RaiseError(*this, hr, id, literal.c_str(), &IID_ITQRouteSolver);
}

// Returns the first rule that is broken, and checks nothing when no start time is used, not even
// the mix of local and UTC times.
HRESULT TQRouteSolver::CheckStartTime() const noexcept {
    if (useStartTime_ == VARIANT_FALSE) {
        return S_OK;
    }
    // For example, 7.5 passes as a value below 8 and 25569.0 passes as the first date, while -1.0,
    // 8.0 and 25568.0 are all refused.
    if (startTime_ < 0.0 || (startTime_ >= kGenericWeekEnd && startTime_ < kFirstDate)) {
        return RaiseRouteError(kStartBefore1970, kMsgRouteStartBefore1970);
    }
    if (startTime_ > kLastDate) {
        return RaiseRouteError(kStartAfter9999, kMsgRouteStartAfter9999);
    }
    if (timeOfDayIsUTC_ == VARIANT_FALSE && inputDateTimeFieldsAreUTC_ != VARIANT_FALSE) {
        return RaiseRouteError(kLocalStartWithUTCWindows, kMsgLocalStartWithUTCWindows);
    }
    return S_OK;
}

// Starts from true shapes with measures and takes away what outputLines_ does not ask for, so any
// value without a case of its own gets both. Every flag is set afresh, so nothing carries over
// from an earlier solve.
void TQRouteSolver::SetOutputFlags() noexcept {
    outputGeometry_ = 1;
    trueShape_ = 1;
    outputMeasures_ = VARIANT_TRUE;
    switch (outputLines_) {
        case zantTQOutputLineNone:
            // trueShape_ stays 1 here, so readers must test outputGeometry_ first, as
            // WriteShapesOfSolve does.
            outputGeometry_ = 0;
            break;
        case zantTQOutputLineStraight:
            trueShape_ = 0;
            outputMeasures_ = VARIANT_FALSE;
            break;
        case zantTQOutputLineTrueShape:
            outputMeasures_ = VARIANT_FALSE;
            break;
        default:
            break;
    }
}

// Called twice in a solve with the same array: first to load the stops through their fields and
// defaults, then to load them on the forward star. Either pass can find invalid locations, and
// both treat them by the same rule.
HRESULT TQRouteSolver::LoadStops(bool onForwardStar,
                                 HeapArray<solver::SearchLocation>* locations,
                                 bool* stopsLeftOut) noexcept {
    VARIANT_BOOL invalid = VARIANT_FALSE;
    const HRESULT hr = onForwardStar
                           ? LoadLocationsOnForwardStar(stops_.Get(), locations, &invalid)
                           : LoadLocations(stops_.Get(), locations, &stopFields_, stopDefaults_, &invalid);
    if (FAILED(hr)) {
        return hr;
    }
    return LeaveOutOrFail(invalid, stopsLeftOut);
}

// The one rule for stops that cannot be used: fail, unless invalid locations are to be ignored.
// The flag is only ever raised here, never cleared, so one left-out stop in any of the calls marks
// the whole solve.
HRESULT TQRouteSolver::LeaveOutOrFail(VARIANT_BOOL leftOut, bool* stopsLeftOut) noexcept {
    if (leftOut == VARIANT_FALSE) {
        return S_OK;
    }
    if (ignoreInvalidLocations_ == VARIANT_FALSE) {
        return RaiseSolverErrorById(kInvalidLocations, kMsgInvalidLocationsDetected, &IID_ITQRouteSolver);
    }
    *stopsLeftOut = true;
    return S_OK;
}

// Decides whether the route index is used, rebuilds the forward star and then settles the decision
// with its notes. The order matters, because AddRouteIndexNotes looks at the weight ids as they
// stand after the rebuild.
HRESULT TQRouteSolver::PrepareRouteIndex(ISolveContext* context) noexcept {
    HRESULT hr = S_OK;
    // When the check has already been made, its weight ids, barriers and notes are kept as they
    // are. Otherwise all of them are emptied first, so that nothing from an earlier check mixes
    // with the new one.
    if (!routeIndexCheckDone_) {
        routeIndexWeightIds_.clear();
        if (!routeIndexNotes_) {
            hr = CreateRunningInstance(CLSID_GPMessages, &routeIndexNotes_);
        } else {
            hr = routeIndexNotes_->RemoveAll();
        }
        if (FAILED(hr)) {
            return hr;
        }
        routeIndexAttributeIds_.clear();
        routeIndexJunctionBarriers_.release();
        routeIndexEdgeBarriers_.release();
        (void)CheckRouteIndexEligibility(networkDataset_.Get(), routeIndexNotes_.Get());
    }
    // The earlier check serves one solve only; clearing the flag makes the next call check again
    // unless something sets it anew.
    routeIndexCheckDone_ = 0;
    // An empty weight list keeps the index out of use even when it is allowed. This is why the
    // result of the eligibility check can be dropped above.
    routeIndexInUse_ = !routeIndexWeightIds_.empty() && allowRouteIndex_ != VARIANT_FALSE ? 1 : 0;
    uint8_t costBarriers = 0;
    if (FAILED(hr = RebuildForwardStar(context, kAllBarriers, &costBarriers))) {
        return hr;
    }
    scaledOrAdditiveBarriers_ = costBarriers;
    return AddRouteIndexNotes();
}

// May withdraw the decision made in PrepareRouteIndex, and leaves the final one in
// routeIndexInUse_. Both settings count as 0 when they are not found.
HRESULT TQRouteSolver::AddRouteIndexNotes() noexcept {
    const SolverSettingsLookup settings(solverOverrides_.Get(), nullptr);
    const int32_t logUsage = settings.GetSolverSettingInt(kRouteIndexSettingsKey, u"LogIndexUsage", 0);
    const int32_t ignoreIndex = settings.GetSolverSettingInt(kRouteIndexSettingsKey, u"IgnoreRouteIndex", 0);
    IGPMessages* notes = routeIndexNotes_.Get();
    // The flag is raised only when there are weight ids, so finding none here means that they were
    // emptied after that, during the rebuild. The index is then given up in any case; the logging
    // setting decides only whether a note says so.
    if (routeIndexInUse_ && routeIndexWeightIds_.empty()) {
        if (logUsage != 0) {
            (void)AddMessageTo(kBarriersNotSupportedNote, notes);
        }
        routeIndexInUse_ = 0;
    }
    // The member is a number, so a bool goes in and out of the call instead. It is copied back
    // before the result is returned, even when the call failed.
    bool inUse = routeIndexInUse_ != 0;
    const HRESULT hr = AddRouteIndexDecisionNote(notes, logUsage != 0, ignoreIndex != 0, &inUse);
    routeIndexInUse_ = inUse ? 1 : 0;
    return hr;
}

// Names the stops class in the message, so stops_ must already be set; SolveBody calls this only
// after CheckAndGroupStops has succeeded.
HRESULT TQRouteSolver::RaiseNoRoute() noexcept {
    HxCore::String className;
    HRESULT hr = GetClassTableName(stops_.Get(), &className);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::String text;
    if (!text.Format(LoadMessageText(kMsgNoValidRouteInput), className.View())) {
        return E_OUTOFMEMORY;
    }
    std::u16string literal;
    try {
        literal.assign(text.View());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return RaiseError(*this, kNoRoute, kMsgNoValidRouteInput, literal.c_str(), &IID_ITQRouteSolver);
}

// The statistics are written even when the diagnostics fail, and that failure is still returned.
HRESULT TQRouteSolver::WriteRouteDiagnostics(IGPMessages* messages) noexcept {
    const HRESULT hr = PostSolveDiagnostics(messages, "TQRouteSolver");
    const double search = timers_[kAlgorithmTimer].Seconds();
    // The algorithm timer is shown under either of two names. With best sequence on, it is the
    // matrix time and the sequence time comes as a second entry; otherwise it is the single entry.
    if (findBestSequence_ != VARIANT_FALSE) {
        const StatisticsTime times[] = {{"ODMatrix computation time", search},
                                        {"Finding best sequence Time", bestSequenceStopwatch_.Seconds()}};
        WriteSolveStatistics(times);
    } else {
        const StatisticsTime times[] = {{"Algo Time", search}};
        WriteSolveStatistics(times);
    }
    return hr;
}

HRESULT TQRouteSolver::RunRouteSolve(const RouteSolveArguments& arguments,
                                     VARIANT_BOOL* unsolvedRoute) noexcept {
    // Without a function set through SetRouteSolve, the solver's own two methods are used, chosen
    // by findBestSequence_. A function that is set replaces both, so it has to look at that
    // setting itself if it matters.
    if (!routeSolve_) {
        return findBestSequence_ != VARIANT_FALSE ? SolveWithBestSequence(arguments, unsolvedRoute)
                                                  : SolveRoutesInFixedOrder(arguments, unsolvedRoute);
    }
    // The function that was set may throw, and this method is noexcept, so every exception has to
    // be stopped here.
    try {
        return routeSolve_(*this, arguments, unsolvedRoute);
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// Takes over the given function; an empty one brings back the solver's own methods.
void TQRouteSolver::SetRouteSolve(RouteSolve solve) noexcept {
    routeSolve_ = std::move(solve);
}

// Everything that comes before the route solve, in a fixed order: old outputs cleared, solve
// begun, settings and stops class checked, stops loaded and grouped. It returns at the first
// failure, and the locations and routes it fills in state are what the route solve works on.
HRESULT TQRouteSolver::CheckAndGroupStops(ISolveContext* context,
                                          IGPMessages* messages,
                                          ITrackCancel* cancelTracker,
                                          SolveState* state) noexcept {
    // The outputs of the last solve (the Stops' Cumul_ values and Status, the Routes rows) go first, so that
    // a stop of a route this solve drops keeps nothing from the last one.
    HRESULT hr = ResetContextClasses(context, true);
    if (SUCCEEDED(hr)) {
        hr = BeginSolve(context, messages, cancelTracker);
    }
    if (FAILED(hr)) {
        return hr;
    }
    SetOutputFlags();
    if (FAILED(hr = GetContextClass(context, u"Stops", stops_.ReleaseAndGetAddressOf()))) {
        return hr;
    }
    // The call can succeed and still give no class, so a null is checked apart from the failure.
    if (!stops_) {
        return RaiseSolverErrorById(kInvalidContext, kMsgInvalidContext, &IID_ITQRouteSolver);
    }
    if (FAILED(hr = CheckStartTime())) {
        return hr;
    }
    VARIANT_BOOL usable = VARIANT_TRUE;
    if (FAILED(hr = CheckStopsClass(context, &usable))) {
        return hr;
    }
    if (usable == VARIANT_FALSE) {
        return RaiseSolverErrorById(kInvalidContext, kMsgInvalidContext, &IID_ITQRouteSolver);
    }
    // The second load works on the forward star, which PrepareRouteIndex has just rebuilt, so the
    // three calls cannot change places. Each runs only if the one before it succeeded.
    if (FAILED(hr = LoadStops(false, &state->locations, &state->stopsLeftOut)) ||
        FAILED(hr = PrepareRouteIndex(context)) ||
        FAILED(hr = LoadStops(true, &state->locations, &state->stopsLeftOut))) {
        return hr;
    }
    // Stops dropped while grouping follow the same rule as invalid locations: they fail the solve
    // or make it partial.
    VARIANT_BOOL groupedOut = VARIANT_FALSE;
    if (FAILED(hr = GroupStopsIntoRoutes(state->locations, &state->routes, &groupedOut))) {
        return hr;
    }
    return LeaveOutOrFail(groupedOut, &state->stopsLeftOut);
}

// Hands RunSolveFrame three steps: check and group, solve, and write diagnostics. They share
// state, routesGuard and unsolvedRoute by reference, so these locals must outlive the call.
HRESULT TQRouteSolver::SolveBody(ISolveContext* context,
                                 IGPMessages* messages,
                                 ITrackCancel* cancelTracker,
                                 VARIANT_BOOL* isPartialSolution) noexcept {
    // The optional lets the state be made inside the try block, where a failed allocation can be
    // caught, and still live until the method ends.
    std::optional<SolveState> made;
    try {
        made.emplace();
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQRouteSolver);
    }
    SolveState& state = *made;
    OpenStatsLog();
    BeginPerformanceMetrics();
    // Reset for each solve, so that WriteRouteDiagnostics does not report sequence time from an
    // earlier one.
    bestSequenceStopwatch_.Reset();
    timers_[kSolveTimer].Start();

    // The Routes rows of an earlier solve go, once the stops are checked, for the rest of the solve.
    std::optional<OutputClassLoadGuard> routesGuard;
    VARIANT_BOOL unsolvedRoute = VARIANT_FALSE;
    const HRESULT hr = RunSolveFrame(
        context, messages, cancelTracker, routeIndexNotes_,
        [&] {
            const HRESULT checked = CheckAndGroupStops(context, messages, cancelTracker, &state);
            if (FAILED(checked)) {
                return checked;
            }
            // Without the name the guard would find no class, and the last solve's rows would stay.
            BSTR routesName = SysAllocString(u"Routes");
            if (!routesName) {
                return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQRouteSolver);
            }
            // The guard is made inside this step but held outside it, so it lasts through the
            // solve and the diagnostics until SolveBody returns. It is also in place before the
            // test for no routes, so that failure comes with the guard already made.
            routesGuard.emplace(context, routesName, true);
            return state.routes.empty() ? RaiseNoRoute() : S_OK;
        },
        [&](IStepProgressor* progressor) {
            // The barrier flag is read only now because PrepareRouteIndex sets it during the first
            // step.
            const RouteSolveArguments arguments{context, &state.routes, scaledOrAdditiveBarriers_ != 0,
                                                progressor};
            return RunRouteSolve(arguments, &unsolvedRoute);
        },
        [&] { return WriteRouteDiagnostics(messages); });
    // The caller's value is written only on success. For example, one ignored stop makes the
    // result partial even if every route was solved, and so does one unsolved route with all stops
    // used.
    if (SUCCEEDED(hr)) {
        *isPartialSolution =
            state.stopsLeftOut || unsolvedRoute != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return hr;
}

}  // namespace meridane
