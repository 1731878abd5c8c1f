// The sides of the stops that a route may not turn at. Such a stop is met and left in one direction, so the
// side of the street it is served from decides both the leg into it and the leg out of it. In a fixed order
// without time windows every run of consecutive such stops takes the cheapest way through its side
// choices; with time windows the piecewise-linear scheduler weighs the side choices with waits and lateness.

#include <algorithm>
#include <cfloat>
#include <memory>
#include <new>
#include <vector>

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "route/PiecewiseLinearScheduler.h"
#include "route/TQRouteSolver.h"
#include "search/MultiAStarEngine.h"

namespace meridane {

namespace {

using solver::SearchLocation;

constexpr int32_t kEitherSide = 0;
constexpr int32_t kRightSide = 1;
constexpr int32_t kLeftSide = 2;
constexpr int32_t kNoUTurn = 3;
constexpr double kOpenEnd = static_cast<double>(FLT_MAX);
// The scheduler's weight of lateness against travel and waiting.
constexpr double kLatenessPenalty = 10.0;

// Sets the curb approach and the directions it leaves: the right side of the vehicle is the right of the
// edge when met travelling along it.
void SetCurbApproach(SearchLocation* stop, int32_t side) noexcept {
    stop->CurbApproach = side;
    stop->SideAlong = 1;
    stop->SideAgainst = 1;
    const bool rightOfEdge = stop->SideOfEdge == 1;
    if (side == kRightSide) {
        (rightOfEdge ? stop->SideAgainst : stop->SideAlong) = 0;
    } else if (side == kLeftSide) {
        (rightOfEdge ? stop->SideAlong : stop->SideAgainst) = 0;
    }
}

SearchLocation WithCurbApproach(const SearchLocation& stop, int32_t side) noexcept {
    SearchLocation copy = stop;
    SetCurbApproach(&copy, side);
    return copy;
}

// A stop's first state is either side or its left side; a right-side stop has only its right state.
bool HasFirstState(const SearchLocation& stop) noexcept {
    return stop.CurbApproach != kRightSide;
}

bool HasRightState(const SearchLocation& stop) noexcept {
    return stop.CurbApproach == kRightSide || stop.CurbApproach == kNoUTurn;
}

bool HasWindow(const StopSchedule& window) noexcept {
    return window.windowStart > 0.0 || window.windowEnd < kOpenEnd;
}

}  // namespace

struct TQRouteSolver::SideCostSearch {
    LegSearchSettings settings;
    std::unique_ptr<MultiAStarEngine> engine;
};

namespace {

// The leg costs of an order: given by the caller, or searched leg by leg when first asked for. The costs of
// states that the stops no longer have (a no-U-turn stop whose side has been fixed) read -1.0.
class SideLegTable {
public:
    using SideLegCosts = TQRouteSolver::SideLegCosts;

    SideLegTable(TQRouteSolver& solver,
                 std::span<const SearchLocation> stops,
                 std::span<const SideLegCosts> given) noexcept
        : solver_(solver),
          stops_(stops),
          given_(given) {}

    [[nodiscard]] HRESULT Initialize() noexcept {
        if (!given_.empty()) {
            return given_.size() + 1 == stops_.size() ? S_OK : E_INVALIDARG;
        }
        try {
            search_ = std::make_unique<TQRouteSolver::SideCostSearch>();
            computed_.resize(stops_.size() - 1);
            known_.resize(stops_.size() - 1, 0);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // The costs of leg i (from stop i to stop i + 1) in the states the two stops have now.
    [[nodiscard]] HRESULT Leg(size_t i, SideLegCosts* leg) noexcept {
        if (given_.empty() && !known_[i]) {
            const HRESULT hr = Search(i);
            if (FAILED(hr)) {
                return hr;
            }
        }
        *leg = given_.empty() ? computed_[i] : given_[i];
        const SearchLocation& from = stops_[i];
        const SearchLocation& to = stops_[i + 1];
        if (!HasFirstState(from)) {
            leg->firstToFirst = leg->firstToRight = -1.0;
        }
        if (!HasRightState(from)) {
            leg->rightToFirst = leg->rightToRight = -1.0;
        }
        if (!HasFirstState(to)) {
            leg->firstToFirst = leg->rightToFirst = -1.0;
        }
        if (!HasRightState(to)) {
            leg->firstToRight = leg->rightToRight = -1.0;
        }
        return S_OK;
    }

private:
    // The copies a stop is searched as: a no-U-turn stop on its left side, then on its right side.
    static size_t States(const SearchLocation& stop, SearchLocation* copies, bool* first) noexcept {
        if (stop.CurbApproach == kNoUTurn) {
            copies[0] = WithCurbApproach(stop, kLeftSide);
            copies[1] = WithCurbApproach(stop, kRightSide);
            first[0] = true;
            first[1] = false;
            return 2;
        }
        copies[0] = stop;
        first[0] = HasFirstState(stop);
        return 1;
    }

    [[nodiscard]] HRESULT Search(size_t i) noexcept {
        SearchLocation from[2];
        SearchLocation to[2];
        bool fromFirst[2] = {};
        bool toFirst[2] = {};
        const size_t fromCount = States(stops_[i], from, fromFirst);
        const size_t toCount = States(stops_[i + 1], to, toFirst);
        double costs[4] = {-1.0, -1.0, -1.0, -1.0};
        const HRESULT hr =
            solver_.ComputeSideCosts(search_.get(), std::span(from, fromCount), std::span(to, toCount),
                                     std::span(costs, fromCount * toCount));
        if (FAILED(hr)) {
            return hr;
        }
        SideLegCosts& leg = computed_[i];
        for (size_t a = 0; a < fromCount; ++a) {
            for (size_t b = 0; b < toCount; ++b) {
                const double cost = costs[a * toCount + b];
                (fromFirst[a] ? (toFirst[b] ? leg.firstToFirst : leg.firstToRight)
                              : (toFirst[b] ? leg.rightToFirst : leg.rightToRight)) = cost;
            }
        }
        known_[i] = 1;
        return S_OK;
    }

    TQRouteSolver& solver_;
    std::span<const SearchLocation> stops_;
    std::span<const SideLegCosts> given_;
    std::unique_ptr<TQRouteSolver::SideCostSearch> search_;
    std::vector<SideLegCosts> computed_;
    std::vector<uint8_t> known_;
};

// The cheapest way to a state of a stop in a run, and the state of the stop before it on that way.
struct RunLabel {
    double cost = DBL_MAX;
    int32_t previous = -1;  // 0 first, 1 right
};

// Extends the labels of one stop over a leg to the next: the right predecessor replaces the first one only
// when strictly cheaper.
void Extend(const RunLabel from[2], const TQRouteSolver::SideLegCosts& leg, RunLabel to[2]) noexcept {
    const double legs[2][2] = {{leg.firstToFirst, leg.firstToRight}, {leg.rightToFirst, leg.rightToRight}};
    for (int32_t state = 0; state < 2; ++state) {
        to[state] = RunLabel{};
        for (int32_t previous = 0; previous < 2; ++previous) {
            const double cost = legs[previous][state];
            if (cost < 0.0 || from[previous].cost == DBL_MAX) {
                continue;
            }
            if (from[previous].cost + cost < to[state].cost) {
                to[state] = {from[previous].cost + cost, previous};
            }
        }
    }
}

}  // namespace

HRESULT TQRouteSolver::ComputeSideCosts(SideCostSearch* search,
                                        std::span<const SearchLocation> from,
                                        std::span<const SearchLocation> to,
                                        std::span<double> costs) noexcept {
    if (costs.size() != from.size() * to.size()) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQRouteSolver);
    }
    HRESULT hr = S_OK;
    if (!search->engine) {
        search->settings = ReadLegSearchSettings();
        if (FAILED(hr = CreateLegEngine(search->settings, &search->engine))) {
            return hr;
        }
    }
    // Positions stand for the stops; every destination is wanted, and the service time counts where a leg
    // starts only.
    std::vector<SearchLocation> origins;
    std::vector<SearchLocation> destinations;
    try {
        origins.assign(from.begin(), from.end());
        destinations.assign(to.begin(), to.end());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < origins.size(); ++i) {
        origins[i].Index = static_cast<int32_t>(i);
        origins[i].TargetCount = SearchLocation::kAllTargets;
    }
    for (size_t j = 0; j < destinations.size(); ++j) {
        destinations[j].Index = static_cast<int32_t>(j);
        destinations[j].StartCost = 0.0;
    }
    timers_[kAlgorithmTimer].Start();
    hr = SearchBetween(search->engine.get(), search->settings, origins, destinations);
    timers_[kAlgorithmTimer].Stop();
    if (FAILED(hr)) {
        return hr;
    }
    for (size_t i = 0; i < origins.size(); ++i) {
        for (size_t j = 0; j < destinations.size(); ++j) {
            uint64_t handle = 0;
            double cost = DBL_MAX;
            search->engine->GetResult(static_cast<int32_t>(i), static_cast<int32_t>(j), &handle, &cost);
            // As the route's legs are read: a leg without a path has no route.
            costs[i * destinations.size() + j] = handle == 0 || cost >= DBL_MAX ? -1.0 : cost;
        }
    }
    return S_OK;
}

HRESULT TQRouteSolver::ResolveCurbApproachWithoutWindows(std::span<SearchLocation> stops,
                                                         std::span<const SideLegCosts> legs,
                                                         int32_t* failing) noexcept {
    *failing = -1;
    const size_t n = stops.size();
    if (n < 3) {
        return S_OK;
    }
    SideLegTable table(*this, stops, legs);
    std::vector<RunLabel> labels;
    HRESULT hr = table.Initialize();
    if (FAILED(hr)) {
        return hr;
    }
    for (size_t p = 1; p + 1 < n; ++p) {
        if (stops[p].CurbApproach != kNoUTurn) {
            continue;
        }
        // The run p .. x - 1 between the fixed stops p - 1 and x.
        size_t x = p + 1;
        while (x + 1 < n && stops[x].CurbApproach == kNoUTurn) {
            ++x;
        }
        try {
            labels.assign(2 * (x - p + 2), RunLabel{});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Labels of position q at 2 (q - p + 1); the fixed stop before the run starts in its one state.
        labels[HasFirstState(stops[p - 1]) ? 0 : 1].cost = 0.0;
        for (size_t q = p; q <= x; ++q) {
            SideLegCosts leg;
            if (FAILED(hr = table.Leg(q - 1, &leg))) {
                return hr;
            }
            RunLabel* at = &labels[2 * (q - p + 1)];
            Extend(at - 2, leg, at);
            if (at[0].cost == DBL_MAX && at[1].cost == DBL_MAX) {
                *failing = static_cast<int32_t>(q);
                return S_OK;
            }
        }
        // Back from the fixed stop after the run: the first state unless the right one is strictly cheaper.
        const RunLabel* last = &labels[2 * (x - p + 1)];
        int32_t state = last[1].cost < last[0].cost ? 1 : 0;
        for (size_t q = x; q > p; --q) {
            state = labels[2 * (q - p + 1) + static_cast<size_t>(state)].previous;
            SetCurbApproach(&stops[q - 1], state == 1 ? kRightSide : kLeftSide);
        }
        p = x;
    }
    return S_OK;
}

HRESULT TQRouteSolver::ResolveCurbApproachForPath(double start,
                                                  std::span<SearchLocation> stops,
                                                  std::span<const StopSchedule> windows,
                                                  std::span<const SideLegCosts> legs,
                                                  int32_t* failing) noexcept {
    *failing = -1;
    const size_t n = stops.size();
    if (n < 2 || windows.size() != n) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQRouteSolver);
    }
    // 1. The last stop that the side choices matter for.
    size_t last = n - 1;
    while (last > 0 && stops[last].CurbApproach != kNoUTurn && !HasWindow(windows[last])) {
        --last;
    }
    if (last == 0) {
        return RaiseRouteSolverError(
            E_UNEXPECTED,
            "ResolveCurbApproachForPath: could not find stop with NoUTurn curb approach or time window",
            __LINE__);
    }
    SideLegTable table(*this, stops, legs);
    HRESULT hr = table.Initialize();
    if (FAILED(hr)) {
        return hr;
    }

    // 2. The leading part, up to the first stop with a window or with two sides to choose from: the sides
    // that only one reachable leg allows, the arrival carried along from the start.
    size_t first = 0;
    double arrival = start;
    while (first < last && !HasWindow(windows[first])) {
        const size_t next = first + 1;
        SideLegCosts leg;
        if (FAILED(hr = table.Leg(first, &leg))) {
            return hr;
        }
        const bool fromRight = !HasFirstState(stops[first]);
        const double toFirst = fromRight ? leg.rightToFirst : leg.firstToFirst;
        const double toRight = fromRight ? leg.rightToRight : leg.firstToRight;
        double cost = std::max(toFirst, toRight);
        if (stops[next].CurbApproach == kNoUTurn && toFirst >= 0.0 && toRight >= 0.0) {
            break;
        }
        if (cost < 0.0) {
            *failing = static_cast<int32_t>(next);
            return S_OK;
        }
        if (stops[next].CurbApproach == kNoUTurn) {
            SetCurbApproach(&stops[next], toFirst >= 0.0 ? kLeftSide : kRightSide);
            cost = toFirst >= 0.0 ? toFirst : toRight;
        }
        if (arrival >= 0.0) {
            arrival = std::max(windows[next].windowStart, arrival + cost);
        }
        first = next;
    }

    // 3. A record per stop from there to the last that matters, with the sides the legs force.
    std::vector<SchedulerStop> records;
    try {
        records.resize(last - first + 1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    for (size_t i = first; i <= last; ++i) {
        SchedulerStop& record = records[i - first];
        if (HasWindow(windows[i])) {
            record.windowCount = 1;
            record.windowStarts[0] = windows[i].windowStart;
            record.windowEnds[0] = windows[i].windowEnd;
            record.windowLatest[0] = kOpenEnd;
        }
        if (i == n - 1) {
            record.option = kEitherSide;
            record.costFirstToFirst = record.costFirstToRight = 0.0;
            record.costRightToFirst = record.costRightToRight = -1.0;
            continue;
        }
        SideLegCosts leg;
        if (FAILED(hr = table.Leg(i, &leg))) {
            return hr;
        }
        if (leg.firstToFirst < 0.0 && leg.firstToRight < 0.0 && leg.rightToFirst < 0.0 &&
            leg.rightToRight < 0.0) {
            *failing = static_cast<int32_t>(i + 1);
            return S_OK;
        }
        if (stops[i].CurbApproach == kNoUTurn && leg.firstToFirst < 0.0 && leg.firstToRight < 0.0) {
            SetCurbApproach(&stops[i], kRightSide);
        } else if (stops[i].CurbApproach == kNoUTurn && leg.rightToFirst < 0.0 && leg.rightToRight < 0.0) {
            SetCurbApproach(&stops[i], kLeftSide);
        }
        if (stops[i + 1].CurbApproach == kNoUTurn && leg.firstToFirst < 0.0 && leg.rightToFirst < 0.0) {
            SetCurbApproach(&stops[i + 1], kRightSide);
        } else if (stops[i + 1].CurbApproach == kNoUTurn && leg.firstToRight < 0.0 &&
                   leg.rightToRight < 0.0) {
            SetCurbApproach(&stops[i + 1], kLeftSide);
        }
        if (FAILED(hr = table.Leg(i, &leg))) {
            return hr;
        }
        // The last stop of the route has one state in the scheduler, reached as its curb approach allows.
        if (i + 1 == n - 1 && !HasFirstState(stops[i + 1])) {
            leg.firstToFirst = leg.firstToRight;
            leg.rightToFirst = leg.rightToRight;
        }
        record.option = stops[i].CurbApproach;
        record.costFirstToFirst = leg.firstToFirst;
        record.costFirstToRight = leg.firstToRight;
        record.costRightToFirst = leg.rightToFirst;
        record.costRightToRight = leg.rightToRight;
    }
    for (size_t i = first; i <= last; ++i) {
        records[i - first].chosenSide = records[i - first].option;
    }

    // 4. Records after the last one with a side to choose or a window change nothing; the legs out of the
    // last record end its states, into the right side of the stop after it when that is its only side.
    size_t count = records.size();
    while (count > 1 && records[count - 1].option != kNoUTurn && records[count - 1].windowCount == 0) {
        --count;
    }
    bool choice = false;
    for (size_t i = 0; i < count; ++i) {
        choice = choice || records[i].option == kNoUTurn;
    }
    if (!choice) {
        return S_OK;
    }
    const size_t after = first + count;
    if (after < n && !HasFirstState(stops[after])) {
        SchedulerStop& end = records[count - 1];
        end.costFirstToFirst = end.costFirstToRight;
        end.costRightToFirst = end.costRightToRight;
    }

    // 5.
    bool solved = false;
    hr = PiecewiseLinearScheduler::Solve(kLatenessPenalty, arrival, arrival, static_cast<int32_t>(count),
                                         records.data(), &solved);
    if (FAILED(hr)) {
        return hr;
    }
    if (solved) {
        for (size_t i = 0; i < count; ++i) {
            if (stops[first + i].CurbApproach == kNoUTurn) {
                SetCurbApproach(&stops[first + i], records[i].chosenSide);
            }
        }
    }
    return S_OK;
}

}  // namespace meridane
