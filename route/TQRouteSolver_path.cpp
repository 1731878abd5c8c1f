// The route solve in the given stop order: per route one search engine, one shortest path per pair of
// consecutive stops, the stops scheduled against their windows in the impedance's time units, and the route
// handed to the route writer.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/interfaces/context.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "route/TQRouteOutput.h"
#include "route/TQRouteSolver.h"
#include "route/time_units.h"
#include "search/MultiAStarEngine.h"
#include "solver/LocationUtilities.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/date_time.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

using solver::SearchLocation;

constexpr HRESULT kNoSolution = static_cast<HRESULT>(0x80045035);
constexpr HRESULT kStartTimeRefused = static_cast<HRESULT>(0x8004511F);
constexpr uint32_t kNoRouteCode = 0x8004500A;
constexpr int32_t kNotReachedStatus = 5;
constexpr int32_t kNoUTurn = 3;
// FLT_MAX rather than DBL_MAX marks an open window end, so a window counts as having an end only
// when windowEnd is below this value. The curb resolver tests its windows against the same bound.
constexpr double kOpenEnd = static_cast<double>(FLT_MAX);
constexpr std::u16string_view kStopsClass = u"Stops";
constexpr std::u16string_view kRoutesClass = u"Routes";

// A window's bounds in impedance units: no start is 0, no end stays open.
void WindowInUnits(LONG units, const StopTimeWindow& window, StopSchedule* schedule) noexcept {
    // With minutes as the unit, a start of 0.375 days becomes 540. A start at or below zero
    // becomes 0.0, which the later tests read as no start.
    schedule->windowStart = window.start > 0.0 ? DayFractionToTimeUnits(units, window.start) : 0.0;
    // The no-end marker is mapped before any conversion, because scaling it would give an ordinary
    // number that no longer equals kOpenEnd.
    schedule->windowEnd =
        window.end == StopTimeWindow::kNoEnd ? kOpenEnd : DayFractionToTimeUnits(units, window.end);
}

}  // namespace

// Gathers the search tuning from the solver overrides and the registry. Both the side-cost search
// and the leg search of a route read their settings here, so sides are chosen under the same
// settings as the legs are later searched with.
TQRouteSolver::LegSearchSettings TQRouteSolver::ReadLegSearchSettings() const noexcept {
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    LegSearchSettings settings;
    settings.hierarchyHint =
        hierarchyLevelCount_ < 2 ? 1 : HierarchyMaxValueOrDefault(hierarchyLevelCount_ - 1) + 1;
    try {
        // The scale factor is read as text and parsed here. Text that does not begin with a
        // number, or a number out of range, makes stod throw and falls back to 10.0; trailing
        // characters are ignored, so "12abc" gives 12.
        const std::u16string text = GetRegString(kMultiAStarSettingsKey, u"HierarchyScaleFactor", u"10.0");
        settings.hierarchyScaleFactor = std::stod(std::string(text.begin(), text.end()));
    } catch (const std::exception&) {
        settings.hierarchyScaleFactor = 10.0;
    }
    settings.numTransitions =
        lookup.GetSolverSettingIntInRange(kMultiAStarSettingsKey, u"NumTransitions", 16, 1, 256);
    settings.minScannedEdgesFactor =
        lookup.GetSolverSettingIntInRange(kMultiAStarSettingsKey, u"MinScannedEdgesFactor", 2000, 1, 1000000);
    settings.minCosts = lookup.GetMultiAStarMinCost(impedanceAttributeName_.View());
    settings.topHierarchyLevel =
        std::max(1, lookup.GetSolverSettingInt(kMultiAStarSettingsKey, u"TopHierarchyLevel", 1));
    settings.inputInvariantSearch =
        lookup.GetSolverSettingInt(kMultiAStarSettingsKey, u"InputInvariantSearch", 0) != 0 ? 1 : 0;
    settings.barrierMinScannedEdges = GetRegInt(kMultiAStarSettingsKey, u"BarrierMinScannedEdges", 100);
    // The cutoff is read only when the stop order is given. Otherwise the setting keeps its
    // default value.
    if (findBestSequence_ == VARIANT_FALSE) {
        settings.routeCutoff = lookup.GetSolverSettingDouble(kMultiAStarSettingsKey, u"RouteCutoff", DBL_MAX);
    }
    return settings;
}

// Builds an engine that costs by the impedance attribute alone and applies the scaled restrictions
// with their factors. On success the caller owns the engine and can use it for many searches.
HRESULT TQRouteSolver::CreateLegEngine(const LegSearchSettings& settings,
                                       std::unique_ptr<MultiAStarEngine>* engine) noexcept {
    try {
        *engine = std::make_unique<MultiAStarEngine>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const int32_t attributes[1] = {impedanceAttributeId_};
    const HRESULT hr = (*engine)->Initialize(
        forwardStar_.Get(), std::span<const int32_t>(attributes),
        std::span<const int32_t>(scaledRestrictionIds_.data(),
                                 static_cast<size_t>(scaledRestrictionIds_.count())),
        std::span<const double>(scaledRestrictionFactors_.data(),
                                static_cast<size_t>(scaledRestrictionFactors_.count())),
        settings.hierarchyHint, settings.hierarchyScaleFactor, settings.numTransitions,
        settings.minScannedEdgesFactor, settings.minCosts, settings.barrierMinScannedEdges);
    if (FAILED(hr)) {
        // A half-initialized engine must not stay in the pointer: ComputeSideCosts takes a
        // non-null engine as ready for use and would otherwise search with it the next time.
        engine->reset();
        return hr;
    }
    (*engine)->FullMatrix = 1;
    (*engine)->TravelFromOrigins = 1;
    return S_OK;
}

// One entry for both uses of the engine: several side copies of two stops at once, or a single
// pair for a route's leg. Barriers, cancellation and the hierarchy settings are thus the same in
// both. Results stay in the engine and are fetched by origin and destination position with
// GetResult.
HRESULT TQRouteSolver::SearchBetween(MultiAStarEngine* engine,
                                     const LegSearchSettings& settings,
                                     std::span<const SearchLocation> origins,
                                     std::span<const SearchLocation> destinations) noexcept {
    return engine->Solve(origins, nullptr, destinations, nullptr, &barrierJunctions_, &barrierEdges_,
                         settings.topHierarchyLevel, settings.inputInvariantSearch, cancelTracker_.Get(),
                         nullptr, nullptr, nullptr, nullptr);
}

// Solves the routes one after another into one shared writer, then completes the traversal result
// and writes the shapes. The unsolvedRoute flag is cleared once here and only ever raised further
// down, so one unreachable route keeps it set for the whole solve.
HRESULT TQRouteSolver::SolveRoutesInFixedOrder(const RouteSolveArguments& arguments,
                                               VARIANT_BOOL* unsolvedRoute) noexcept {
    *unsolvedRoute = VARIANT_FALSE;
    std::unique_ptr<TQRouteOutput> writer;
    HRESULT hr = CreateRouteWriter(arguments, &writer);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ITable> routes;
    HxCore::String routesName;
    if (FAILED(hr = GetContextClass(arguments.context, kRoutesClass, routes.GetAddressOf())) ||
        FAILED(hr = GetClassTableName(routes.Get(), &routesName))) {
        return hr;
    }
    const RouteStopLists& lists = *arguments.routes;
    IStepProgressor* progressor = arguments.progressor;
    // The progressor is optional, and failures of these calls are ignored because they affect the
    // display only. Three routes with true shapes to write give a range of 0 to 4: a step for each
    // route and one for the shapes.
    if (progressor) {
        const LONG steps =
            static_cast<LONG>(lists.size()) + (outputGeometry_ != 0 && trueShape_ != 0 ? 1 : 0);
        (void)progressor->put_MinRange(0);
        (void)progressor->put_MaxRange(steps);
        (void)progressor->put_StepValue(1);
        (void)progressor->put_Position(0);
        (void)progressor->Show();
    }
    int32_t solvedCount = 0;
    for (const RouteStops& route : lists) {
        if (FAILED(hr = PostComputingMessage(progressor, routesName.View(), route.name))) {
            return hr;
        }
        bool solved = false;
        // A failure code ends the whole solve. A route with an unreachable stop is not a failure:
        // it comes back as success with solved left false, and the loop goes on to the next route.
        if (FAILED(hr = SolveRouteInFixedOrder(route, writer.get(), progressor, &solved, unsolvedRoute))) {
            return hr;
        }
        solvedCount += solved ? 1 : 0;
    }
    // An empty route list ends here too. One solved route is enough to go on to the output.
    if (solvedCount == 0) {
        return RaiseRouteError(kNoSolution, kMsgNoSolutionFound);
    }
    // The shapes are written from the pairing held by the writer, so this follows the route loop
    // and the completion of the traversal result.
    if (FAILED(hr = writer->CompleteTraversalResult()) ||
        FAILED(hr = WriteShapesOfSolve(arguments.context, progressor, &writer->ShapePairing()))) {
        return hr;
    }
    return ReportTraversedSoftRestrictions(writer->TraversalResult());
}

// Works on a copy of the stops, since fixing curb sides changes them and the route's own list is
// const. It first settles the no-U-turn stops, then searches the legs with the sides found. The
// route is unsolved if either stage finds a leg without a path.
HRESULT TQRouteSolver::SolveRouteInFixedOrder(const RouteStops& route,
                                              TQRouteOutput* writer,
                                              IStepProgressor* progressor,
                                              bool* solved,
                                              VARIANT_BOOL* unsolvedRoute) noexcept {
    *solved = false;
    const int32_t n = route.stops.count();
    std::vector<SearchLocation> stops;
    try {
        stops.assign(route.stops.begin(), route.stops.end());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // A route may turn at its ends; a stop on a junction has no side to keep.
    bool noUTurnStops = false;
    // Of four stops, only positions 1 and 2 can still be no-U-turn stops after this loop.
    // ResolveCurbApproachWithoutWindows relies on that: it takes the stops around each run as
    // having one state, so the ends must not carry a choice.
    for (int32_t i = 0; i < n; ++i) {
        SearchLocation& stop = stops[static_cast<size_t>(i)];
        const bool end = i == 0 || i == n - 1;
        if (stop.CurbApproach == kNoUTurn && (end || stop.ElementType == SearchLocation::kJunction)) {
            // Both direction flags have to be opened together with the approach; changing the
            // approach alone would leave the stop with whatever directions it had before.
            stop.CurbApproach = 0;
            stop.SideAlong = 1;
            stop.SideAgainst = 1;
        }
        noUTurnStops = noUTurnStops || stop.CurbApproach == kNoUTurn;
    }
    const std::span<const StopTimeWindow> windows(route.timeWindows.data(),
                                                  static_cast<size_t>(route.timeWindows.count()));
    // Without such a stop there is no side to choose, and the additional searches for side costs
    // are skipped.
    if (noUTurnStops) {
        int32_t failing = -1;
        HRESULT hr = ResolveCurbApproaches(route.name, windows, stops, &failing);
        if (FAILED(hr)) {
            return hr;
        }
        // The index names the stop that could not be reached, so the broken leg runs from failing
        // - 1 to failing. The value -1 means that each leg looked at had a way through. The
        // message still returns success when it is stored, which lets the other routes be solved.
        if (failing >= 1) {
            *unsolvedRoute = VARIANT_TRUE;
            return ReportLegWithoutRoute(route.name, stops[static_cast<size_t>(failing - 1)],
                                         stops[static_cast<size_t>(failing)]);
        }
    }
    return SolveRoutePath(route.name, stops, windows, route.dated != 0, writer, progressor, solved,
                          unsolvedRoute);
}

// Picks the way to settle the sides: by cost alone when no window restricts anything, by the
// scheduler otherwise. The stops are changed in place.
HRESULT TQRouteSolver::ResolveCurbApproaches(std::u16string_view routeName,
                                             std::span<const StopTimeWindow> windows,
                                             std::span<SearchLocation> stops,
                                             int32_t* failing) noexcept {
    *failing = -1;
    std::vector<StopSchedule> inUnits;
    bool hasWindows = false;
    // Windows take part only when they are switched on and there is one for each stop; otherwise
    // the sides are chosen by cost alone.
    if (useTimeWindows_ != VARIANT_FALSE && windows.size() == stops.size()) {
        try {
            inUnits.resize(windows.size());
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        for (size_t i = 0; i < windows.size(); ++i) {
            WindowInUnits(impedanceUnits_, windows[i], &inUnits[i]);
            // A window counts only if it restricts something. One with start 0 and no end becomes
            // 0.0 and kOpenEnd, so a route with nothing but such windows takes the simpler path
            // below.
            hasWindows = hasWindows || inUnits[i].windowStart > 0.0 || inUnits[i].windowEnd < kOpenEnd;
        }
    }
    if (!hasWindows) {
        // The empty leg list makes the resolver search the side costs itself, leg by leg as it
        // needs them.
        return ResolveCurbApproachWithoutWindows(stops, {}, failing);
    }
    // The start the route's schedule will be written from.
    double start = 0.0;
    HRESULT hr = S_OK;
    // Both branches must end in impedance units, the scale of the windows in inUnits.
    // ReferenceStart already returns units, while RouteStartTime returns days and is converted
    // here.
    if (useStartTime_ == VARIANT_FALSE) {
        hr = ReferenceStart(stops[0], &start);
    } else {
        DATE time = 0.0;
        hr = RouteStartTime(routeName, stops[0], &time);
        start = DayFractionToTimeUnits(impedanceUnits_, time);
    }
    return FAILED(hr) ? hr : ResolveCurbApproachForPath(start, stops, inUnits, {}, failing);
}

// Returns the route's start in days, not in impedance units. Unlike PrepareRouteStart it does not
// ask the network to prepare the time, so the curb resolver can call it just to get the value.
HRESULT TQRouteSolver::RouteStartTime(std::u16string_view routeName,
                                      const SearchLocation& first,
                                      double* start) noexcept {
    *start = 0.0;
    DATE time = 0.0;
    HxCore::BString name(routeName);
    HRESULT hr = GetRouteStartTime(name, &time);
    if (FAILED(hr)) {
        return hr;
    }
    // The generic weekday is replaced by a real date first, because the time zone conversion after
    // it needs the actual day.
    time = ResolveGenericWeekday(referenceDate_, time);
    // A start given in UTC needs no conversion. Otherwise it is taken as the time at the first
    // stop and converted there, provided the network has a time zone attribute.
    if (timeOfDayIsUTC_ == VARIANT_FALSE && timeZoneAttributeId_ >= 0) {
        HxCore::String stopsName;
        if (FAILED(hr = GetClassTableName(stops_.Get(), &stopsName)) ||
            FAILED(hr = ConvertTimeAtLocation(stopsName.View(), first, &time))) {
            return hr;
        }
    }
    *start = time;
    return S_OK;
}

// Gives the start for routes without a start time: the reference date, converted at the first stop
// when there is a time zone attribute. The result is in impedance units, unlike that of
// RouteStartTime.
HRESULT TQRouteSolver::ReferenceStart(const SearchLocation& first, double* start) noexcept {
    *start = 0.0;
    DATE reference = referenceDate_;
    if (timeZoneAttributeId_ >= 0) {
        HxCore::String stopsName;
        HRESULT hr = S_OK;
        if (FAILED(hr = GetClassTableName(stops_.Get(), &stopsName)) ||
            FAILED(hr = ConvertTimeAtLocation(stopsName.View(), first, &reference))) {
            return hr;
        }
    }
    *start = DayFractionToTimeUnits(impedanceUnits_, reference);
    return S_OK;
}

// Gives the start in days and has the network prepare for it. With start times switched off it
// succeeds with 0.0 and does not touch the network.
HRESULT TQRouteSolver::PrepareRouteStart(std::u16string_view routeName,
                                         const SearchLocation& first,
                                         double* start) noexcept {
    *start = 0.0;
    if (useStartTime_ == VARIANT_FALSE) {
        return S_OK;
    }
    DATE time = 0.0;
    HRESULT hr = RouteStartTime(routeName, first, &time);
    if (FAILED(hr)) {
        return hr;
    }
    if (!networkQuery_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQRouteSolver);
    }
    DATE validFrom = 0.0;
    DATE validTo = 0.0;
    // Whatever code the network returns, the caller sees kStartTimeRefused. The validity range is
    // required by the call but not used.
    if (FAILED(networkQuery_->PrepareTime(time, host::TimeUsage::kStart, &validFrom, &validTo))) {
        return ReraiseErrorInfo(kStartTimeRefused);
    }
    *start = time;
    return S_OK;
}

// Marks the stop that was not reached, then adds a message naming both stops. Index must still be
// the row number in the stops table here, so the stops passed in must not be copies renumbered for
// a search, as ComputeSideCosts makes them.
HRESULT TQRouteSolver::ReportLegWithoutRoute(std::u16string_view routeName,
                                             const SearchLocation& from,
                                             const SearchLocation& to) noexcept {
    ComPtr<IRow> row;
    HRESULT hr = stops_->GetRow(to.Index, row.GetAddressOf());
    if (FAILED(hr) || FAILED(hr = StoreLocationStatus(row.Get(), kNotReachedStatus))) {
        return hr;
    }
    HxCore::String fromName;
    HxCore::String toName;
    if (FAILED(hr = GetStopDisplayName(from.Index, &fromName)) ||
        FAILED(hr = GetStopDisplayName(to.Index, &toName))) {
        return hr;
    }
    // An unnamed route gets the wording without a route name, which takes two arguments instead of
    // three.
    return routeName.empty() ? AddStopMessage(kNoRouteCode, kMsgNoRouteBetweenLocations, false,
                                              fromName.View(), toName.View())
                             : AddStopMessage(kNoRouteCode, kMsgNoRouteBetweenLocationsOfRoute, false,
                                              routeName, fromName.View(), toName.View());
}

HRESULT TQRouteSolver::AddMultiDayNote(std::u16string_view routeName) noexcept {
    return routeName.empty() ? AddStopMessage(0, kMsgMultiDayRoute, false)
                             : AddStopMessage(0, kMsgMultiDayRouteOf, true, routeName);
}

// Searches the legs in order, then schedules and writes the route. Two scales run side by side:
// start, current and departure are in days, while leg costs, StartCost and the schedule are in
// impedance units, with dayFactor leading from units to days.
HRESULT TQRouteSolver::SolveRoutePath(std::u16string_view routeName,
                                      std::span<const SearchLocation> stops,
                                      std::span<const StopTimeWindow> windows,
                                      bool dated,
                                      TQRouteOutput* writer,
                                      IStepProgressor* progressor,
                                      bool* solved,
                                      VARIANT_BOOL* unsolvedRoute) noexcept {
    *solved = false;
    const size_t n = stops.size();
    // A route needs at least one leg, and the windows must be missing altogether or match the
    // stops one to one, since they are indexed by stop below.
    if (n < 2 || (!windows.empty() && windows.size() != n)) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQRouteSolver);
    }
    const LONG units = impedanceUnits_;
    // The impedance is the writer's first attribute.
    const double daysPerUnit = writer->DayFactor(0);
    // A factor of zero or less means that the impedance is not a time, so its costs cannot be
    // added to a clock.
    const bool timeUnits = daysPerUnit > 0.0;
    const bool withWindows = useTimeWindows_ != VARIANT_FALSE && !windows.empty();
    const bool withStart = useStartTime_ != VARIANT_FALSE;

    // 1. The schedule records, in time units only.
    std::vector<StopSchedule> schedule;
    bool hasWindows = false;
    try {
        // An empty schedule is the sign, from here to the end, that nothing is to be scheduled. A
        // distance impedance leaves it empty even when a start time is set.
        if (timeUnits && (withWindows || withStart)) {
            schedule.resize(n);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (withWindows && !schedule.empty()) {
        for (size_t i = 0; i < n; ++i) {
            WindowInUnits(units, windows[i], &schedule[i]);
            hasWindows = hasWindows || schedule[i].windowStart > 0.0 || schedule[i].windowEnd < kOpenEnd;
        }
    }

    // 2. The route start: the writer evaluates time-dependent values from it, the legs are searched at it.
    double start = 0.0;
    HRESULT hr = PrepareRouteStart(routeName, stops[0], &start);
    if (FAILED(hr)) {
        return hr;
    }
    writer->SetStartTime(start);
    // Zero switches off the clock in the leg loop: without a start time, or with an impedance that
    // is not a time, the engine gets no departure time and current is not advanced.
    const double dayFactor = withStart && timeUnits ? daysPerUnit : 0.0;

    // 3, 4. The engine, once for all legs of the route.
    const LegSearchSettings settings = ReadLegSearchSettings();
    std::unique_ptr<MultiAStarEngine> engine;
    if (FAILED(hr = CreateLegEngine(settings, &engine))) {
        return hr;
    }

    // 6. The legs. The current time is the departure of the leg plus its cost: the service time at the
    // stop is in the next departure already.
    double current = start;
    bool unreached = false;
    // The loop stops at the first leg without a path, so a route reports at most one such leg from
    // here.
    for (size_t i = 1; i < n && !unreached; ++i) {
        // The stops' added costs stay out of the search.
        SearchLocation from = stops[i - 1];
        SearchLocation to = stops[i];
        from.StartCost = 0.0;
        to.StartCost = 0.0;
        // DBL_MAX means no cutoff; in that case the copies keep the cutoff that came with the
        // stops.
        if (settings.routeCutoff < DBL_MAX) {
            from.Cutoff = settings.routeCutoff;
            to.Cutoff = settings.routeCutoff;
        }
        timers_[kAlgorithmTimer].Start();
        double departure = 0.0;
        if (dayFactor > 0.0) {
            // The vehicle waits for the window to open, then serves the stop. With minutes as
            // units, arriving at 0.375 (09:00) for a window from 0.5 (12:00) with 10 minutes of
            // service gives a departure at 12:10. A leg of 30 minutes then sets current to 12:40.
            departure = std::max(current, withWindows ? windows[i - 1].start : 0.0) +
                        stops[i - 1].StartCost * dayFactor;
            engine->StartTime = departure;
            engine->StartTimeFlag = timeZoneAttributeId_ >= 0 ? 1 : 0;
        }
        hr = SearchBetween(engine.get(), settings, std::span<const SearchLocation>(&from, 1),
                           std::span<const SearchLocation>(&to, 1));
        uint64_t handle = 0;
        double cost = DBL_MAX;
        // Results are read only after a successful search. The timer is stopped before the failure
        // is returned, so no exit leaves it running.
        if (SUCCEEDED(hr)) {
            engine->GetResult(0, 0, &handle, &cost);
        }
        timers_[kAlgorithmTimer].Stop();
        if (FAILED(hr)) {
            return hr;
        }
        // The handle is the address of the path record as an integer; zero means that no path was
        // found. The record is handed to the writer before the engine searches the next leg.
        const auto* path = reinterpret_cast<const PathRecord*>(handle);
        if (!path || cost >= DBL_MAX) {
            *unsolvedRoute = VARIANT_TRUE;
            unreached = true;
            if (FAILED(hr = ReportLegWithoutRoute(routeName, stops[i - 1], stops[i]))) {
                return hr;
            }
            continue;
        }
        if (!schedule.empty()) {
            // The cost belongs to the stop the leg arrives at, so the first record gets none here.
            schedule[i].legCost = cost;
        }
        timers_[kWriteResultsTimer].Start();
        // The writer gets the original stops, not the search copies, whose added costs were set to
        // zero.
        hr = writer->AppendLeg(stops[i - 1], stops[i], path);
        timers_[kWriteResultsTimer].Stop();
        if (FAILED(hr)) {
            return hr;
        }
        if (dayFactor > 0.0) {
            current = departure + cost * dayFactor;
        }
    }
    // 7.
    if (progressor && FAILED(hr = progressor->Step())) {
        return hr;
    }
    // 8.
    if (unreached) {
        // Legs before the missing one have already been appended to the shared writer and must be
        // dropped, or they would end up among the output of the other routes.
        return writer->DiscardRoute();
    }
    // 9, 10.
    bool sameDay = true;
    if (!schedule.empty()) {
        double scheduleStart = 0.0;
        // The schedule counts in impedance units, so the start in days is converted. With neither
        // a start time nor a restricting window it begins at 0.
        if (withStart) {
            scheduleStart = DayFractionToTimeUnits(units, start);
        } else if (hasWindows && FAILED(hr = ReferenceStart(stops[0], &scheduleStart))) {
            return hr;
        }
        // ScheduleRoute has to come first: the local times are derived from the arrival and
        // service start in the same records, and WriteRoute then receives the completed records.
        if (FAILED(hr = writer->ScheduleRoute(schedule, scheduleStart)) ||
            FAILED(hr = ComputeStopLocalTimes(stops, schedule, &sameDay))) {
            return hr;
        }
    }
    timers_[kWriteResultsTimer].Start();
    hr = writer->WriteRoute(routeName, schedule);
    timers_[kWriteResultsTimer].Stop();
    if (FAILED(hr)) {
        return hr;
    }
    // The note is meant for windows that are not dated, on a route without a set start time, whose
    // local times leave the first day.
    if (hasWindows && !dated && !withStart && !sameDay && FAILED(hr = AddMultiDayNote(routeName))) {
        return hr;
    }
    *solved = true;
    return S_OK;
}

// Turns the scheduled times into dates and into local times at each stop, and reports whether all
// of them fall on the local day of the first arrival.
HRESULT TQRouteSolver::ComputeStopLocalTimes(std::span<const SearchLocation> stops,
                                             std::span<StopSchedule> schedule,
                                             bool* sameDay) noexcept {
    *sameDay = true;
    HxCore::String stopsName;
    HRESULT hr = GetClassTableName(stops_.Get(), &stopsName);
    if (FAILED(hr)) {
        return hr;
    }
    double firstDay = -1.0;
    for (size_t i = 0; i < schedule.size() && i < stops.size(); ++i) {
        StopSchedule& stop = schedule[i];
        stop.arrivalDate = TimeUnitsToDays(impedanceUnits_, stop.arrival);
        // Departure is counted from the start of service, not from arrival, so that waiting is
        // included. In minutes, an arrival at 580 with service from 600 lasting 15 gives a
        // departure at 615.
        stop.departureDate = TimeUnitsToDays(impedanceUnits_, stop.serviceStart + stops[i].StartCost);
        stop.localArrival = stop.arrivalDate;
        stop.localDeparture = stop.departureDate;
        if (FAILED(hr = ConvertTimeAtLocationInverse(stopsName.View(), stops[i], &stop.localArrival)) ||
            FAILED(hr = ConvertTimeAtLocationInverse(stopsName.View(), stops[i], &stop.localDeparture))) {
            return hr;
        }
        if (i == 0) {
            // Whole days are the integer part of the date, and the day is taken from the first
            // stop before anything is compared with it. A first arrival at 100.98 and a departure
            // at 101.01 give days 100 and 101, so sameDay becomes false already at that stop.
            firstDay = std::floor(stop.localArrival);
        }
        if (std::floor(stop.localArrival) != firstDay || std::floor(stop.localDeparture) != firstDay) {
            *sameDay = false;
        }
    }
    return S_OK;
}

}  // namespace meridane
