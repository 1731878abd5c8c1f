// The engine set-up between loading and solving: the improvement steps of the route set, the extent and
// uniform-problem flag of the folder, its objective and algorithm settings, and the time-window algorithm of
// every route.

#include <cfloat>
#include <cmath>
#include <new>
#include <string>

#include "platform/hxcore/registry_access.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "solver/SolverSettingsLookup.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/Zone.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/SeedZone.h"
#include "vrp/engine/search/RoutesDriver.h"
#include "vrp/engine/search/SearchHeuristic.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

namespace {

// OptimizeForLocalOrders: above 0 and not this value selects the local-orders tuning.
constexpr int32_t kWideNeighbourLists = 104;
// In metres. Multiplying an angle in radians by it gives a length along the ground.
constexpr double kEarthRadius = 6378137.0;
// The status reported when this code rejects the parameters itself, and also in place of the
// engine's own code when SetObjParams or SetAlgoParams refuses them.
constexpr int32_t kBadRecord = 9;

// The arguments of one AddImproveStep call. Only the first kindCount entries of kinds count, so in
// {12, 0} with a count of 1 the zero is filler and not the single intra move.
struct ImproveStep {
    uint8_t perRoute;
    bool tabu;
    int32_t kindCount;
    uint32_t kinds[2];
    uint8_t balance;
};

// Move kinds: 0 single intra, 1 two-opt, 12 transfer (0,1), 13 exchange (0,1), 14 transfer (1,1), 15
// exchange (1,1).
constexpr ImproveStep kStandardSteps[6] = {
    {1, true, 2, {0, 1}, 0}, {0, true, 2, {12, 13}, 0},  {0, true, 2, {14, 15}, 0},
    {1, true, 2, {0, 1}, 0}, {0, false, 2, {14, 15}, 0}, {1, false, 1, {0, 0}, 0},
};
// Differs from the standard steps in the second, third and fifth: the exchange kinds 13 and 15 are
// dropped and balance is set to 1. The other three steps are the same.
constexpr ImproveStep kLocalOrderSteps[6] = {
    {1, true, 2, {0, 1}, 0}, {0, true, 1, {12, 0}, 1},  {0, true, 1, {14, 0}, 1},
    {1, true, 2, {0, 1}, 0}, {0, false, 1, {14, 0}, 1}, {1, false, 1, {0, 0}, 0},
};

// Indexed by the same i as the step tables, so that an error names the step that failed. All three
// arrays and the loop limit in SetVRPRoutesHeuristic must change together.
constexpr const char* kStepTexts[6] = {
    "SetVRPRoutesHeuristic: pRoutes->AddImproveStep1", "SetVRPRoutesHeuristic: pRoutes->AddImproveStep2",
    "SetVRPRoutesHeuristic: pRoutes->AddImproveStep3", "SetVRPRoutesHeuristic: pRoutes->AddImproveStep4",
    "SetVRPRoutesHeuristic: pRoutes->AddImproveStep5", "SetVRPRoutesHeuristic: pRoutes->AddImproveStep6",
};

// 1 or 50 gives true; 0, a negative value and 104 give false.
bool LocalOrdersTuning(int32_t optimizeForLocalOrders) {
    return optimizeForLocalOrders > 0 && optimizeForLocalOrders != kWideNeighbourLists;
}

bool NotNegative(double value) {
    return value >= 0.0;  // false for NaN
}

// A registry text read as a number; def when it is empty or no number.
double RegNumber(const OLECHAR* name, const OLECHAR* def) {
    const std::u16string text = GetRegString(kVrpSolverSettingsKey, name, def);
    const HxCore::String value(text);
    // The default passed to GetRegString serves a value that is not set; this second fallback
    // serves one that is set but empty. The callers check the sign of the result themselves.
    return value.IsEmpty() ? HxCore::String(def).AsDouble() : value.AsDouble();
}

// The windows of the problem decide which time-window algorithm can schedule it.
struct WindowSurvey {
    bool none = true;
    bool softPossible = true;
    bool hardPossible = true;

    void Order(const TimeWindowPair& w) {
        if (w.count == 0) {
            return;
        }
        none = false;
        if (w.count == 1) {
            // A single window clears exactly one side or both. With an end of 600, a latest time
            // of 600 leaves the hard algorithm possible, 630 rules out both, and an open latest
            // time leaves only the soft one.
            if (w.latest1 < kOpenTime) {
                softPossible = false;
                hardPossible = hardPossible && !(w.latest1 > w.end1);
            } else {
                hardPossible = false;
            }
            return;
        }
        // Two windows rule out the soft algorithm. The hard one remains only if neither window
        // admits arrival after its end and the second one closes.
        softPossible = false;
        hardPossible = hardPossible && w.latest1 <= w.end1 && w.latest2 <= w.end2 && w.latest2 < kOpenTime;
    }

    // Unlike an order, a depot may have a latest time beyond the end of its window and still allow
    // the hard algorithm; only whether the latest time is open matters.
    void Depot(const TimeWindowPair& w) {
        if (w.count == 0) {
            return;
        }
        none = false;
        if (w.count == 1) {
            if (w.latest1 < kOpenTime) {
                softPossible = false;
            } else {
                hardPossible = false;
            }
            return;
        }
        softPossible = false;
        hardPossible = hardPossible && w.latest2 < kOpenTime;
    }

    void Break(const TimeWindowPair& w) {
        if (w.count == 0) {
            return;
        }
        none = false;
        // Only the first window of a break is looked at, whatever the count, by the same rule as a
        // single order window.
        if (w.latest1 >= kOpenTime) {
            hardPossible = false;
        } else {
            softPossible = false;
            hardPossible = hardPossible && !(w.latest1 > w.end1);
        }
    }
};

}  // namespace

// The steps are added in table order, and the first failure returns at once, with the steps before
// it already in the folder.
HRESULT TQVRPSolver::SetVRPRoutesHeuristic(VRP::Folder& folder) noexcept {
    const VRP::Tabu_search tabu(300, 8, 50, 0.0, 0.0);
    const VRP::Local_search local(INT32_MAX, 0.0, 0.0);
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    const bool localOrders =
        LocalOrdersTuning(lookup.GetSolverSettingInt(kVrpSolverSettingsKey, u"OptimizeForLocalOrders", 0));
    const ImproveStep* steps = localOrders ? kLocalOrderSteps : kStandardSteps;
    for (int i = 0; i < 6; ++i) {
        const ImproveStep& step = steps[i];
        // The two heuristics are different types, so one branch is cast to the base class to give
        // the conditional a common type and bind a reference without slicing.
        const VRP::Search_heuristic& heuristic =
            step.tabu ? static_cast<const VRP::Search_heuristic&>(tabu) : local;
        const VRP::Status status =
            VRP::AddImproveStep(folder, step.perRoute, heuristic, step.kindCount, step.kinds, step.balance);
        if (status == VRP::kOutOfMemory) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        if (status != VRP::kOk) {
            return FormatVRPEngineError(status, kStepTexts[i], __LINE__);
        }
    }
    return S_OK;
}

// The extent is derived first because SetObjectiveParameters measures the cluster separation from
// the folder's xmin to ymax. The time-window choice comes last and is skipped if an earlier step
// fails.
HRESULT TQVRPSolver::FinishVRPFolderSetup(VRP::Folder& folder) noexcept {
    const int32_t status = folder.derive_extent();
    if (status == VRP::kOutOfMemory) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    if (status != VRP::kOk) {
        return FormatVRPEngineError(status, "FinishVRPFolderSetup: derive_extent", __LINE__);
    }
    folder.homogeneous = IsUniformProblem(folder) ? 1 : 0;
    const HRESULT hr = SetObjectiveParameters(folder);
    if (FAILED(hr)) {
        return hr;
    }
    return SetTimeWindowAlgorithm(folder);
}

// True when the routes are identical and each order only delivers, in the first dimension alone,
// with no windows and no related orders. A folder without orders passes on its routes alone.
bool TQVRPSolver::IsUniformProblem(const VRP::Folder& folder) noexcept {
    if (!folder.routes_are_identical()) {
        return false;
    }
    bool uniform = true;
    folder.orders().for_each([&uniform](const VRP::Order* order) {
        // The assignment at the end overwrites the flag, so without this return a plain order
        // after an unsuitable one would set it back to true.
        if (!uniform) {
            return;
        }
        bool deliversBeyondFirst = false;
        // Starts at 1 because the first dimension is free to hold a quantity: a delivery of {5, 0}
        // passes and {5, 2} does not.
        for (int32_t i = 1; i < order->delivery.dimensions(); ++i) {
            deliversBeyondFirst = deliversBeyondFirst || order->delivery[i] > 0.0;
        }
        uniform = !order->pickup.is_nonzero() && !deliversBeyondFirst && order->windows.count == 0 &&
                  !order->related_before && !order->related_after;
    });
    return uniform;
}

HRESULT TQVRPSolver::SetObjectiveParameters(VRP::Folder& folder) noexcept {
    const VRP::Routes& routes = folder.routes();
    const int32_t routeCount = routes.count();
    // Guards the two averages below against division by zero.
    if (routeCount == 0) {
        return FormatVRPError(E_UNEXPECTED, "SetObjectiveParameters: routeCount is 0", __LINE__);
    }
    VRP::Objective_params params;
    double timeRate = 0.0;
    double meterRate = 0.0;
    for (int32_t i = 0; i < routeCount; ++i) {
        const VRP::Route& route = *routes.get_route(i);
        timeRate += route.CostPerUnitTime;
        // The route's cost per metre at 1000 metres a minute.
        meterRate += route.CostPerUnitTime * engineTimeUnitsPerSecond_ * 60.0 / 1000.0 +
                     route.CostPerUnitDistance * engineDistanceUnitsPerMeter_;
    }
    // Both rates are averages over all routes, used or not: time costs of 0.5 and 1.5 give 1.0.
    params.time_cost_rate = timeRate / routeCount;
    params.distance_cost_rate = meterRate / routeCount;
    params.violation_factor = timeWindowViolationPenaltyFactor_;
    params.transit_factor = excessTransitTimePenaltyFactor_ * 0.15;
    params.slack_factor = 0.5;
    params.spare_weight = 1.0;
    // The cluster separation is paid by every used route: only a seed zone gives it a value, else a route
    // with a zone would pay about FLT_MAX times the zone factor and hide every real cost.
    params.zone_base = 0.0;

    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    params.unpaid_stem_time = lookup.GetSolverSettingInt(kVrpSolverSettingsKey, u"UnpaidStemTime", 0) != 0;
    params.unpaid_stem_distance =
        lookup.GetSolverSettingInt(kVrpSolverSettingsKey, u"UnpaidStemDistance", 0) != 0;

    // Finds the first record that has an engine route. That one record decides for the whole
    // folder whether seed points or route zones set the zone terms.
    auto first = routeRecords_.begin();
    while (first != routeRecords_.end() && !first->second.route) {
        ++first;
    }
    if (first == routeRecords_.end()) {
        return FormatVRPError(E_UNEXPECTED, "SetObjectiveParameters: no routes", __LINE__);
    }
    params.zone_factor = 0.0;
    if (first->second.seedPointObjectId >= 0) {
        double factor = lookup.GetSolverSettingDouble(kVrpSolverSettingsKey, u"RSPPenaltyFactor", 3.0);
        // A negative setting returns to the default of 3.0, while 0 is kept and gives a zone
        // factor of 0.
        params.zone_factor = factor < 0.0 ? 3.0 : factor;
        const VRP::Route_segment* sequence = first->second.route->sequence();
        // The cast gives null for a route without a zone as well as for a zone of another kind, so
        // zone_base then stays 0.
        if (sequence && dynamic_cast<const VRP::Seed_zone*>(sequence->zone())) {
            factor = lookup.GetSolverSettingDouble(kVrpSolverSettingsKey, u"ClusterSeparationFactor", 0.2);
            const double separation = factor < 0.0 ? 0.2 : factor;
            const double dx = std::fabs(folder.xmax - folder.xmin);
            const double dy = std::fabs(folder.ymax - folder.ymin);
            // The size is the sum of the two sides of the extent, not its diagonal. A projected
            // extent of 3000 by 2000 gives 5000, and a separation factor of 0.2 makes zone_base
            // 1000. Geographic sides are angles: the x side is scaled first, then the sum is
            // turned into a length.
            const double size = folder.coordinate_kind() == VRP::Folder::kGeographic
                                    ? (dx * folder.x_scale + dy) * kEarthRadius
                                    : dx + dy;
            params.zone_base = separation * size;
        }
    } else {
        // A single route with a zone is enough to apply the penalty factor to the folder; with
        // none it stays 0.
        for (auto it = first; it != routeRecords_.end(); ++it) {
            if (it->second.route && it->second.routeZoneObjectId >= 0) {
                params.zone_factor = routeZonesDistancePenaltyFactor_;
                break;
            }
        }
    }
    // Negative values and NaN are stopped here. SetObjParams stands last in the chain, so it is
    // called only when all six values have passed.
    if (!NotNegative(params.time_cost_rate) || !NotNegative(params.distance_cost_rate) ||
        !NotNegative(params.violation_factor) || !NotNegative(params.transit_factor) ||
        !NotNegative(params.zone_factor) || !NotNegative(params.zone_base) ||
        folder.objective().SetObjParams(params) != VRP::kOk) {
        return FormatVRPEngineError(kBadRecord, "SetObjectiveParameters: m_pFolder->SetObjParams", __LINE__);
    }

    // Starts from the engine's defaults. Without a distance attribute, or with an
    // OptimizeForLocalOrders of 0 or less, the neighbour-list values below stay at those defaults.
    VRP::Algo_params algo;
    try {
        const int32_t optimize =
            lookup.GetSolverSettingInt(kVrpSolverSettingsKey, u"OptimizeForLocalOrders", 0);
        const bool hasDistance = distanceAttributeName_.Get() != nullptr;
        if (hasDistance && optimize == kWideNeighbourLists) {
            // These list and insertion settings are read straight from the registry and not
            // through the lookup, which is the one given solverOverrides_.
            const int32_t count = GetRegInt(kVrpSolverSettingsKey, u"NListMinCount", 60);
            const double travel = RegNumber(u"NListTravTimeFactor", u"2.0");
            const double intra = RegNumber(u"NListIntraTravTimeFactor", u"2.5");
            const int32_t frequency = GetRegInt(kVrpSolverSettingsKey, u"InsertionResequenceFreq", 5);
            const int32_t candidates = GetRegInt(kVrpSolverSettingsKey, u"InsertionCandidateCount", 40);
            // Two fallbacks apply: an unset value becomes 60, while one that is set to 0 or less
            // keeps the default of Algo_params.
            algo.NListMinCount = count > 0 ? count : algo.NListMinCount;
            algo.NListTravTimeFactor = travel > 0.0 ? travel : algo.NListTravTimeFactor;
            algo.NListIntraTravTimeFactor = intra > 0.0 ? intra : algo.NListIntraTravTimeFactor;
            algo.InsertionResequenceFreq = frequency > 0 ? frequency : algo.InsertionResequenceFreq;
            algo.InsertionCandidateCount = candidates > 0 ? candidates : algo.InsertionCandidateCount;
        } else if (hasDistance && LocalOrdersTuning(optimize)) {
            // The local-orders tuning asks for a shorter list, 30 against 60, and leaves the
            // travel time factor and both insertion values at the engine's defaults.
            const int32_t count = GetRegInt(kVrpSolverSettingsKey, u"NListMinCount", 30);
            const double intra = RegNumber(u"NListIntraTravTimeFactor", u"2.5");
            algo.NListMinCount = count > 0 ? count : algo.NListMinCount;
            algo.NListIntraTravTimeFactor = intra > 0.0 ? intra : algo.NListIntraTravTimeFactor;
            algo.local_orders = 1;
            // 16.09344 metres expressed in engine distance units; at 100 units per metre this is
            // 1609.344.
            algo.minimum_boundary_distance = engineDistanceUnitsPerMeter_ * 16.09344;
        }
        const auto setting = [&lookup](const OLECHAR* name, int32_t def) {
            return lookup.GetSolverSettingInt(kVrpSolverSettingsKey, name, def);
        };
        algo.UseSimpleTSPInInsertion = setting(u"UseSimpleTSPInInsertion", 1) > 0;
        algo.SimpleTSPConstructionAlgo = setting(u"SimpleTSPConstructionAlgo", 1);
        algo.SimpleTSP3OptSkipDuplicateMoves = setting(u"SimpleTSP3OptSkipDuplicateMoves", 0) > 0;
        algo.SimpleTSP3OptApplyFirstImproving = setting(u"SimpleTSP3OptApplyFirstImproving", 1) > 0;
        const int32_t listSize = setting(u"SimpleTSP3OptNeighborListSize", 30);
        // Zero or less is replaced by 30 here. The 4-opt step size and the loop factor below are
        // taken as they are, so a step size of 0 fails the check further down and with it the
        // set-up.
        algo.SimpleTSP3OptNeighborListSize = listSize > 0 ? listSize : 30;
        algo.SimpleTSP3OptUseDontLookBits = setting(u"SimpleTSP3OptUseDontLookBits", 1) > 0;
        algo.SimpleTSP3OptUseMaxTime = setting(u"SimpleTSP3OptUseMaxTime", 1) > 0;
        algo.SimpleTSP4OptStepSize = setting(u"SimpleTSP4OptStepSize", 2);
        algo.SimpleTSPIterated3OptLoopFactor = setting(u"SimpleTSPIterated3OptLoopFactor", 1);
        algo.DiagnosticLevel = setting(u"DiagnosticLevel", 0);
        // The engine gets the folder from level 3 on, the same setting under which
        // WriteSolveDiagnostics appends its log line.
        if (algo.DiagnosticLevel >= 3) {
            const HxCore::String folderName(GetRegString(kVrpSolverSettingsKey, u"LogFolder", u""));
            algo.LogFolder = folderName.ToUtf8();
        }
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    const bool valid = algo.NListMinCount > 0 && algo.NListTravTimeFactor > 0.0 &&
                       algo.NListIntraTravTimeFactor > 0.0 && algo.InsertionResequenceFreq > 0 &&
                       algo.InsertionCandidateCount > 0 && algo.minimum_boundary_distance >= 0.0 &&
                       algo.SimpleTSP3OptNeighborListSize > 0 && algo.SimpleTSP4OptStepSize > 0 &&
                       algo.SimpleTSPIterated3OptLoopFactor >= 0 && algo.target_factor > 1.0 &&
                       algo.DiagnosticLevel >= 0;
    // The engine sees the settings only if all of them passed. Otherwise the status is set here,
    // and both ways end in the same error below.
    const int32_t status = valid ? folder.SetAlgoParams(algo) : kBadRecord;
    if (status == VRP::kOutOfMemory) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    if (status != VRP::kOk) {
        return FormatVRPEngineError(kBadRecord, "SetObjectiveParameters: m_pFolder->SetAlgoParams", __LINE__);
    }
    return S_OK;
}

// Gives 0 for no windows, 1 for soft, 2 for hard and 3 for every other mix. As each counted window
// clears at least one flag, soft and hard are never both possible past the first test.
uint32_t TQVRPSolver::ChooseTimeWindowAlgorithm(const VRP::Folder& folder) const noexcept {
    WindowSurvey survey;
    folder.orders().for_each([&survey](const VRP::Order* order) { survey.Order(order->windows); });
    folder.depots().for_each([&survey](const VRP::Depot* depot) { survey.Depot(depot->windows); });
    const VRP::Routes& routes = folder.routes();
    for (int32_t i = 0; i < routes.count(); ++i) {
        const VRP::Route& route = *routes.get_route(i);
        for (int32_t b = 0; b < route.break_count(); ++b) {
            survey.Break(route.break_at(b)->window);
        }
    }
    if (survey.none) {
        return 0;
    }
    // The soft algorithm also needs a penalty factor of at least 1. With only open latest times
    // and a factor of 0.5 the result is 3, since those windows have already ruled out the hard
    // one.
    if (survey.softPossible && timeWindowViolationPenaltyFactor_ >= 1.0) {
        return 1;
    }
    return survey.hardPossible ? 2 : 3;
}

HRESULT TQVRPSolver::SetTimeWindowAlgorithm(VRP::Folder& folder) noexcept {
    VRP::Routes& routes = folder.routes();
    // The kind is set before the loop, so that it is in place when each sequence renews its
    // algorithm.
    routes.set_tw_kind(ChooseTimeWindowAlgorithm(folder));
    for (int32_t i = 0; i < routes.count(); ++i) {
        VRP::Route_segment* sequence = routes.get_route(i)->sequence();
        // A route without a sequence has no algorithm to renew and is passed over.
        if (!sequence) {
            continue;
        }
        sequence->clear();
        // The new algorithm is made before the old one goes: a route is never left to schedule without its
        // windows.
        if (!sequence->renew_tw_algo()) {
            // Routes earlier in the loop already have their new algorithm at this point, and later
            // ones still have the old one, so the folder should not be solved after this error.
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
    }
    return S_OK;
}

}  // namespace meridane
