/*
 * Builds an engine folder from a Solomon instance, runs insertion and improvement on it and reads
 * the routes back. The constructor fills the folder and registers the improvement steps, recording
 * its first failure in status, which callers should check before solving. SolveAsVrpSolver then
 * drives the phases, which steer the engine through the routes' active flags and the orders' marks
 * and take these back afterwards. Customer numbers serve as order ids and matrix nodes throughout,
 * which is what lets SolutionRoutes return them directly.
 */
#include "tests/support/vrp/SolomonSetup.h"

#include <cmath>
#include <ostream>

#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Insertion.h"
#include "vrp/engine/search/RoutesDriver.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace vrptest {

using namespace meridane::VRP;

namespace {

void SetActive(Folder& folder, uint8_t active) {
    for (int32_t r = 0; r < folder.routes().count(); ++r) {
        folder.routes().get_route(r)->active = active;
    }
}

void MarkAll(Folder& folder) {
    folder.orders().for_each([](Order* order) { order->marked = 1; });
}

// Every route without orders must be feasible on its own: its empty layout is tried and taken back.
int32_t CheckRoutesInEmptyState(Folder& folder) {
    int32_t status = kOk;
    for (int32_t r = 0; r < folder.routes().count(); ++r) {
        Route_segment& sequence = *folder.routes().get_route(r)->sequence();
        // Only routes without orders are tried, since the trial ends by clearing the sequence.
        if (sequence.order_count() > 0) {
            continue;
        }
        if (sequence.init_empty() != 0) {
            // The loop goes on after a failure, so the remaining empty routes are still tried and
            // each tried one is cleared.
            status = kFailure;
        }
        sequence.clear();
    }
    return status;
}

// Opens all orders and routes to the insertion. The unused routes are reset, the flags lowered and
// the marks removed on failure too, so the folder is not left half prepared.
int32_t InsertAll(Folder& folder) {
    MarkAll(folder);
    SetActive(folder, 1);
    folder.clear_marked_order_violations();
    int32_t status = folder.routes().prepare_empty_routes();
    if (status == kOk) {
        Insertion_stats stats;
        status = Insertion(stats, folder);
        folder.routes().reset_unused_routes();
        folder.clear_assigned_order_violations();
    } else {
        folder.routes().reset_unused_routes();
    }
    SetActive(folder, 0);
    const int32_t unmarked = folder.UnmarkAllOrders();
    // An error from preparing or inserting takes precedence over one from the unmarking.
    return status != kOk ? status : unmarked;
}

// Works on the routes InsertAll left behind. Both clean-up calls run whatever the improvement
// returned, and the earliest failure is the one reported.
int32_t ImproveAll(Folder& folder) {
    MarkAll(folder);
    SetActive(folder, 1);
    const int32_t status = ImproveActive(folder);
    SetActive(folder, 0);
    const int32_t unmarked = folder.UnmarkAllOrders();
    const int32_t unlocked = folder.UnlockAllOrders();
    return status != kOk ? status : (unmarked != kOk ? unmarked : unlocked);
}

// Euclidean distances as travel times and distances; with the solver's terms the times rounded up to its
// grid.
MatrixImpedance Distances(const SolomonInstance& instance, const SolverTerms* terms) {
    std::vector<double> xs;
    std::vector<double> ys;
    for (const SolomonCustomer& c : instance.customers) {
        xs.push_back(c.x);
        ys.push_back(c.y);
    }
    // Without terms this matrix is used as it is.
    MatrixImpedance m = MatrixImpedance::FromPoints(xs, ys);
    if (terms) {
        const int k = terms->gridExponent;
        for (size_t i = 0; i < xs.size(); ++i) {
            for (size_t j = 0; j < xs.size(); ++j) {
                const double d = std::hypot(xs[i] - xs[j], ys[i] - ys[j]);
                // Scaling by 2^k, taking the ceiling and scaling back lifts the time to the next
                // grid multiple, while the distance stays exact. With k = 2, a distance of 1.3
                // becomes 5.2, then 6, then a time of 1.5.
                m.set(uint32_t(i), uint32_t(j), std::ldexp(std::ceil(std::ldexp(d, k)), -k), d);
            }
        }
    }
    return m;
}

}  // namespace

// Routes are handed the address of the calc member, so the setup object must stay where it is
// while its folder is in use. An object that cannot be created ends the constructor early, because
// the lines after it would dereference null; other failures are noted and the set-up carries on.
SolomonSetup::SolomonSetup(const SolomonInstance& instance, Interrupt* interrupt, const SolverTerms* terms)
    : calc(Distances(instance, terms)),
      folder(std::make_unique<Folder>(Folder::kPlanar, 1, terms ? 0u : 2u, interrupt)) {
    // Keeps the first failure and ignores later ones, so a call's result can be passed in without
    // testing it.
    auto fail = [this](int32_t s) {
        if (status == kOk) {
            status = s;
        }
    };
    if (!folder->usable()) {
        fail(kOutOfMemory);
        return;
    }
    const SolomonCustomer& home = instance.customers[0];
    // Added to every window and start time alike, so the instance's relative times are unchanged:
    // with the default terms a ready time of 10 becomes 950410.
    const double offset = terms ? terms->timeOffset : 0.0;
    Depot* depot = folder->add_depot(terms ? terms->depotId : 0);
    if (!depot) {
        fail(kOutOfMemory);
        return;
    }
    // Node 0 is the depot's row in the matrix, which Distances fills in the order of
    // instance.customers.
    depot->node = 0;
    depot->x = home.x;
    depot->y = home.y;
    // The due time is passed for both closing values, which leaves no span between them for late
    // service.
    const Window horizon{home.ready + offset, home.due + offset, home.due + offset};
    fail(depot->SetTW(1, &horizon));
    const int32_t customers = instance.customer_count();
    for (int32_t v = 0; v < instance.vehicles; ++v) {
        Route* route = folder->add_route(v + 1, &calc);
        if (!route) {
            fail(kOutOfMemory);
            return;
        }
        // Both depots are set before update_depot_stops, which takes no arguments and has only the
        // route to work from.
        route->start_depot = route->end_depot = depot;
        if (!route->update_depot_stops()) {
            fail(kOutOfMemory);
            return;
        }
        route->FixedCost = kFixedCost;
        // With a rate of 0, time costs nothing and only the fixed cost and the distance count.
        route->CostPerUnitTime = terms ? terms->costPerUnitTime : 0.0;
        route->CostPerUnitOvertime = route->CostPerUnitTime;
        route->CostPerUnitDistance = 1.0;
        route->earliest_start = home.ready + offset;
        route->latest_start = home.due + offset;
        route->MaxOrderCount = customers;
        // For 100 customers this passes 207, well above the route's MaxOrderCount of 100.
        fail(route->set_max_orders(2 * customers + 7));
        Qty_vector capacity;
        if (!capacity.make(folder->quantity_pool(), folder->zero_vector())) {
            fail(kOutOfMemory);
            return;
        }
        // The address of one double is enough because the folder has a single quantity dimension;
        // the same holds for an order's demand below.
        const double value = instance.capacity;
        capacity.copy_from(&value);
        fail(route->set_capacity(&capacity));
    }
    for (int32_t c = 1; c <= customers; ++c) {
        const SolomonCustomer& customer = instance.customers[size_t(c)];
        // The id is the customer number, and SolutionRoutes relies on that.
        Order* order = folder->add_order(c);
        if (!order) {
            fail(kOutOfMemory);
            return;
        }
        order->node = c;
        order->x = customer.x;
        order->y = customer.y;
        fail(order->SetSvcTime(customer.service));
        const Window window{customer.ready + offset, customer.due + offset, customer.due + offset};
        fail(order->SetTW(1, &window));
        fail(order->set_dropoff_qty(&customer.demand));
    }
    // Comes after the depot and the orders have been given their coordinates.
    fail(folder->derive_extent());
    // Time windows make the problem non-homogeneous: no neighbour lists.
    folder->homogeneous = 0;
    fail(folder->SetAlgoParams(Algo_params{}));
    Objective_params params;
    params.time_cost_rate = 0.0;
    params.distance_cost_rate = 1.0;
    if (terms) {
        // The solver's means over the routes, a route's time priced at 1000 metres a minute beside its
        // distance, summed in route order as it sums them.
        double timeRate = 0.0;
        double meterRate = 0.0;
        // The means divide by the route count, so with terms the instance needs at least one
        // vehicle.
        for (int32_t r = 0; r < folder->routes().count(); ++r) {
            const Route& route = *folder->routes().get_route(r);
            timeRate += route.CostPerUnitTime;
            // With the default terms each route adds 1/1024 * 60 / 1000 + 1 = 1.00005859375, which
            // is also the mean since the routes are alike.
            meterRate += route.CostPerUnitTime * 1.0 * 60.0 / 1000.0 + route.CostPerUnitDistance * 1.0;
        }
        params.time_cost_rate = timeRate / folder->routes().count();
        params.distance_cost_rate = meterRate / folder->routes().count();
    }
    params.violation_factor = 1.0;
    params.transit_factor = 0.15;
    params.slack_factor = 0.5;
    // Neither seed points nor route zones: no zone weight, and no cluster separation computed.
    params.zone_factor = 0.0;
    params.spare_weight = 1.0;
    params.zone_base = terms ? 0.0 : kOpen;
    fail(folder->objective().SetObjParams(params));
    if (terms) {
        // The solver chooses the routes' time-window algorithm once its windows are loaded.
        folder->routes().set_tw_kind(2u);
        // The routes' sequences already exist by now, so each is cleared and its algorithm renewed
        // after the kind is set.
        for (int32_t r = 0; r < folder->routes().count(); ++r) {
            Route_segment& sequence = *folder->routes().get_route(r)->sequence();
            sequence.clear();
            if (!sequence.renew_tw_algo()) {
                fail(kOutOfMemory);
            }
        }
    }
    fail(RegisterVrpSteps(*folder));
}

// Registration stops at the first refusal, and the steps accepted before it stay in the folder.
int32_t RegisterVrpSteps(Folder& folder) {
    const Tabu_search tabu(300, 8, 50, 0.0, 0.0);
    const Local_search local(INT32_MAX, 0.0, 0.0);

    struct Step {
        uint8_t per_route;
        const Search_heuristic* heuristic;
        std::vector<uint32_t> kinds;
    };

    // Steps are registered in list order: four tabu steps come first, the fourth repeating the
    // first, and two local search steps close the schedule.
    const std::vector<Step> steps = {
        {1, &tabu, {0, 1}}, {0, &tabu, {12, 13}},  {0, &tabu, {14, 15}},
        {1, &tabu, {0, 1}}, {0, &local, {14, 15}}, {1, &local, {0}},
    };
    for (const Step& step : steps) {
        const int32_t status = AddImproveStep(folder, step.per_route, *step.heuristic,
                                              int32_t(step.kinds.size()), step.kinds.data(), 0);
        if (status != kOk) {
            return status;
        }
    }
    return kOk;
}

// Each phase runs only if those before it succeeded, so the status returned is that of the first
// failure.
int32_t SolveAsVrpSolver(Folder& folder) {
    int32_t status = CheckRoutesInEmptyState(folder);
    for (const auto step : {&Folder::UnassignAll, &Folder::UnmarkAllOrders, &Folder::UnlockAllOrders}) {
        if (status == kOk) {
            status = (folder.*step)();
        }
    }
    // Done even after a failure, so that no route is left active.
    SetActive(folder, 0);
    if (status == kOk) {
        status = InsertAll(folder);
    }
    if (status == kOk) {
        status = ImproveAll(folder);
    }
    return status;
}

// Routes without customers are dropped, so a position in the result is not a route id: if only
// routes 1 and 3 are used, they come back at indexes 0 and 1.
std::vector<std::vector<int32_t>> SolutionRoutes(const Folder& folder) {
    std::vector<std::vector<int32_t>> routes;
    for (int32_t r = 0; r < folder.routes().count(); ++r) {
        const Route_segment& sequence = *folder.routes().get_route(r)->sequence();
        std::vector<int32_t> customers;
        // Skips the first and last stops, the route's two ends; a sequence of five stops is read
        // at positions 1 to 3, and one with fewer than three yields nothing.
        for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
            const Stop* stop = sequence.stop_at(p);
            // The kind test is what makes the downcast valid, and it passes over stops that are
            // not orders.
            if (stop->kind() == kOrderStop) {
                customers.push_back(static_cast<const Order_stop*>(stop)->order().id());
            }
        }
        if (!customers.empty()) {
            routes.push_back(customers);
        }
    }
    return routes;
}

// Numbers the lines by position in the list, so they run without gaps whichever vehicles were
// used.
void WriteSolution(std::ostream& out, const std::vector<std::vector<int32_t>>& routes) {
    for (size_t r = 0; r < routes.size(); ++r) {
        out << "Route " << r + 1 << " :";
        for (const int32_t c : routes[r]) {
            out << ' ' << c;
        }
        out << '\n';
    }
}

}  // namespace vrptest
