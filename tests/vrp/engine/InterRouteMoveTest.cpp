/*
 * Checks searches that move orders between routes, mainly by comparing what cached evaluations
 * offer with what the same state offers when evaluated afresh, and by reloading changed routes to
 * price them independently. A World turns a table, a cost matrix and a placement into loaded
 * routes, and can read its placement back so that a second World can be built in the same state.
 * The tests then set up a neighbourhood over those routes, let it choose, apply or discard moves,
 * and call tear_down while the World still exists. Costs are read from the folder's objective,
 * which the moves keep up to date.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

#include "tests/support/FailureSweep.h"
#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "tests/support/vrp/RouteChecker.h"
#include "tests/support/vrp/SearchFixture.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Exchange.h"
#include "vrp/engine/search/MoveCategory.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SearchHeuristic.h"
#include "vrp/engine/search/Transfer.h"

namespace {

using namespace meridane::VRP;
using vrptest::EnginePtr;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::LoadedCost;
using vrptest::MakeNeighborhood;
using vrptest::MatrixImpedance;
using vrptest::OrderIds;

// Per route the stops between its depots: order ids, and minus the renewal id for a renewal visit.
using Placement = std::vector<std::vector<int32_t>>;

// Extras of a problem: order pairs (first, second) and, at a depot, one renewal entry (id 7) per route.
struct Extras {
    std::vector<std::pair<int32_t, int32_t>> pairs = {};
    // Minus one means no renewals at all; any value from zero up is looked up among the folder's
    // depots.
    int32_t renewal_depot = -1;
};

// A problem with every order marked, the routes loaded as placed (the rest of the orders unassigned) and
// laid out when empty.
struct World {
    // The fixture is built from the two copies above it, so it has to stay declared after them:
    // members are initialised in declaration order, whatever the constructor's list says.
    FolderTable table;
    MatrixImpedance calc;
    FolderFixture fixture;

    World(const FolderTable& t,
          const MatrixImpedance& c,
          const Placement& placement,
          const Extras& extras = {})
        : table(t),
          calc(c),
          fixture(table, calc) {
        // The relation is set on the second order and names the first as the one to come before
        // it. It is in place before any stop is loaded.
        for (const auto& [first, second] : extras.pairs) {
            EXPECT_EQ(fixture.order(second)->set_before_related_order(fixture.order(first), kOpen), kOk);
        }
        for (const auto& row : table.orders) {
            fixture.order(row.id)->marked = 1;
        }
        for (int32_t r = 0; r < folder().routes().count(); ++r) {
            Route& route = *fixture.route(r);
            // The entry must exist before the stops are loaded, because a placement may contain
            // -7, which loads a visit to this renewal.
            if (extras.renewal_depot >= 0) {
                EXPECT_NE(route.add_renewal(7, folder().depots().find(extras.renewal_depot)), nullptr);
            }
            const std::vector<int32_t> none;
            // Routes beyond the end of the placement count as empty, so a placement of two rows on
            // three routes leaves route 2 without orders. The named empty vector lets ids refer to
            // either choice without copying.
            const std::vector<int32_t>& ids = size_t(r) < placement.size() ? placement[size_t(r)] : none;
            if (ids.empty()) {
                // An empty route goes through none of the load calls, so it is laid out and
                // evaluated here by itself.
                EXPECT_EQ(route.sequence()->init_empty(), 0u);
                folder().objective().evaluate_route(route);
                continue;
            }
            EXPECT_TRUE(route.begin_load_stops());
            for (const int32_t id : ids) {
                // The sign picks the kind of stop and the absolute value is the id: 12 loads order
                // 12, and -7 loads renewal 7.
                EXPECT_EQ(route.LoadStop(id < 0 ? kRenewalStop : kOrderStop, uint32_t(std::abs(id))), 0u);
            }
            EXPECT_EQ(route.EndLoadStops(true, true), 0u) << "route " << r;
        }
        // Runs once all routes are in place, since the tests read the objective's totals straight
        // after construction.
        folder().objective().recompute();
    }

    Folder& folder() { return fixture.folder(); }

    Route& route(int32_t r) { return *fixture.route(r); }

    std::vector<Route*> routes() {
        std::vector<Route*> all;
        for (int32_t r = 0; r < folder().routes().count(); ++r) {
            all.push_back(&route(r));
        }
        return all;
    }

    // The inverse of the constructor: passing the result to a new World with the same table,
    // matrix and extras gives the same stops in the same order on each route. Orders that appear
    // in no row are the unassigned ones.
    Placement placement() {
        Placement now;
        for (Route* r : routes()) {
            std::vector<int32_t> ids;
            const Route_segment& sequence = *r->sequence();
            // The first and last positions are the depots. A sequence of five stops therefore
            // yields positions 1, 2 and 3, and one with only its depots yields nothing.
            for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
                const Stop* stop = sequence.stop_at(p);
                if (stop->kind() == kOrderStop || stop->kind() == kRenewalStop) {
                    const int32_t id = int32_t(stop->object_id());
                    ids.push_back(stop->kind() == kOrderStop ? id : -id);
                }
            }
            // An empty route still adds its empty row, so that the row index remains the route
            // index.
            now.push_back(ids);
        }
        return now;
    }
};

// Replaces the caller's matrix with the one for the same scatter as the returned table, so it has
// to run before a World copies calc. Whatever size calc had before does not matter.
FolderTable Scattered(int32_t customers, int32_t routes, MatrixImpedance& calc) {
    const vrptest::Scatter scatter(customers);
    calc = MatrixImpedance::FromPoints(scatter.xs, scatter.ys);
    return vrptest::ScatterTable(customers, routes);
}

// The first customers of a Solomon instance with hard windows, their routes those of the best-known tour
// without the other customers.
struct SolomonStart {
    FolderTable table;
    MatrixImpedance calc{1};
    Placement placement;

    // Reads the instance twice: cut to the first customers for the table and the matrix, and whole
    // for decoding the tour, because the tour covers all customers and its decoding depends on
    // their full count.
    SolomonStart(const char* name, const char* tour, int32_t customers) {
        std::string error;
        const auto instance = vrptest::ReadSolomon(vrptest::DataFile(name), error, customers);
        EXPECT_TRUE(instance) << error;
        const auto full = vrptest::ReadSolomon(vrptest::DataFile(name), error);
        const auto section = vrptest::ReadTourSection(vrptest::DataFile(tour), error);
        EXPECT_TRUE(section) << error;
        table = vrptest::SolomonTable(*instance);
        std::vector<double> xs, ys;
        for (const auto& c : instance->customers) {
            xs.push_back(c.x);
            ys.push_back(c.y);
        }
        calc = MatrixImpedance::FromPoints(xs, ys);
        for (const auto& route : vrptest::DecodeLkhRoutes(*section, full->customer_count())) {
            std::vector<int32_t> kept;
            // Keeps the tour's visiting order among the remaining customers. With 30 customers, a
            // route 5, 45, 28 becomes 5, 28, and a route whose customers are all above 30 adds no
            // row.
            std::copy_if(route.begin(), route.end(), std::back_inserter(kept),
                         [&](int32_t c) { return c <= customers; });
            if (!kept.empty()) {
                placement.push_back(kept);
            }
        }
        // One route more than the placement has rows, so that a World built from this start has an
        // empty route for moves to use.
        table.routes.resize(placement.size() + 1);
    }
};

// Admits a move by a fixed hash of what it does (order ids and targets), so that two copies of one state
// admit the same moves and a search wanders instead of settling.
class Hashed_admission final : public Search_heuristic {
public:
    Hashed_admission() noexcept : Search_heuristic(0, 0.0, 0.0) {}

    Search_heuristic* clone() const noexcept override { return platform::mem::New<Hashed_admission>(); }

    // The objective is left unnamed because it must not count: the cached and the fresh evaluation
    // may differ in the last digits of a cost, and a decision resting on it could then differ
    // between the two copies.
    bool is_admissible(const Move_record& record, const Folder_obj&) noexcept override {
        uint64_t h = 1469598103934665603ull;
        for (int32_t k = 0; k < record.count; ++k) {
            const Stop* stop = record.stops[k];
            const int64_t id =
                stop->kind() == kOrderStop ? static_cast<const Order_stop*>(stop)->order().id() : -1;
            // A stop that is not an order enters as -1. The values are folded in one after
            // another, so the hash also depends on the sequence of the stops in the record.
            for (const int64_t v :
                 {id, int64_t(record.target_route[k]), int64_t(record.target_position[k])}) {
                h = (h ^ uint64_t(v)) * 1099511628211ull;
            }
        }
        // Refuses a move when the shifted hash leaves remainder 0 and admits it for 1, 2 and 3,
        // which is roughly three moves in four.
        return (h >> 7) % 4 != 0;
    }

    // Nothing to run: the walk below drives the neighbourhood itself and needs only the admission
    // rule.
    Status run(Neighborhood&) noexcept override { return kOk; }
};

// Compares the values of two best moves, not the moves themselves, so two different moves of equal
// worth pass. A failed ASSERT leaves only this helper, and the caller goes on with its next
// category.
void ExpectSameBest(const Folder_obj& cached,
                    bool cachedFound,
                    const Folder_obj& fresh,
                    bool freshFound,
                    const std::string& label) {
    ASSERT_EQ(cachedFound, freshFound) << label;
    if (cachedFound) {
        // The tolerance is relative but never below 1e-9: a cost of 500 may differ by 5e-7, a cost
        // of 0.2 by 1e-9.
        EXPECT_NEAR(cached.cost, fresh.cost, 1e-9 * std::max(1.0, std::abs(fresh.cost))) << label;
        EXPECT_EQ(cached.orders_routed, fresh.orders_routed) << label;
        EXPECT_EQ(cached.routes_used, fresh.routes_used) << label;
    }
}

// Walks a sequence of applied moves; before each, every category of the long-lived neighbourhood, with its
// caches, must offer a move as good as the same category set up afresh on a copy of the state.
void ExpectCachesEqualFreshEvaluations(const FolderTable& table,
                                       const MatrixImpedance& calc,
                                       const Placement& start,
                                       const std::vector<uint32_t>& kinds,
                                       int32_t steps,
                                       const Extras& extras = {},
                                       int32_t listCount = INT32_MAX) {
    World world(table, calc, start, extras);
    // Neighbour lists exist for interchangeable routes only.
    world.folder().homogeneous = listCount < INT32_MAX ? 1 : 0;
    Hashed_admission admission;
    auto nbr = MakeNeighborhood(world.folder(), kinds);
    std::vector<Route*> routes = world.routes();
    ASSERT_EQ(nbr->set_up(admission, int32_t(routes.size()), routes.data(), listCount, kOpen, kOpen), kOk);
    // A filter must exist exactly when a list length was given; INT32_MAX stands for evaluation
    // without lists.
    ASSERT_EQ(nbr->filter() != nullptr, listCount < INT32_MAX);
    int32_t applied = 0;
    for (int32_t step = 0; step < steps; ++step) {
        // Rebuilt from the ids of the current placement alone, so nothing that the long-lived
        // neighbourhood has cached can reach the evaluation it is compared with.
        World copy(table, calc, world.placement(), extras);
        copy.folder().homogeneous = world.folder().homogeneous;
        Hashed_admission copyAdmission;
        auto fresh = MakeNeighborhood(copy.folder(), kinds);
        std::vector<Route*> copyRoutes = copy.routes();
        ASSERT_EQ(fresh->set_up(copyAdmission, int32_t(copyRoutes.size()), copyRoutes.data(), listCount,
                                kOpen, kOpen),
                  kOk);
        for (int32_t i = 0; i < nbr->kind_count(); ++i) {
            // The second pass asks again with the state unchanged, when the first query has
            // already filled the caches on both sides. Each found move is discarded, so that no
            // query leaves a pending move behind for the next one.
            for (int32_t repeat = 0; repeat < 2; ++repeat) {
                Folder_obj cached;
                Folder_obj first;
                const bool cachedFound = nbr->category(i)->find_best_move(*nbr->move_record(), cached, false);
                nbr->category(i)->discard_move();
                const bool freshFound =
                    fresh->category(i)->find_best_move(*fresh->move_record(), first, false);
                fresh->category(i)->discard_move();
                ExpectSameBest(cached, cachedFound, first, freshFound,
                               "kind " + std::to_string(kinds[size_t(i)]) + " step " + std::to_string(step));
            }
        }
        fresh->tear_down();
        Folder_obj result;
        // Moves that raise the cost are accepted too, which keeps the walk going past local
        // optima. When no category has an admissible move the walk ends early, and the count after
        // the loop decides whether it was long enough.
        if (!nbr->choose_move(result, false)) {
            break;
        }
        ASSERT_TRUE(nbr->apply_move());
        ++applied;
        // The cost promised when the move was chosen must be the total found after applying it;
        // otherwise cached and fresh values could agree with each other and still both be wrong.
        EXPECT_NEAR(world.folder().objective().totals.cost, result.cost, 1e-9 * std::max(1.0, result.cost));
    }
    // Guards against a walk that stops early and so compares little. The division is integral: 25
    // steps require at least 13 applied moves, 40 steps at least 21.
    EXPECT_GT(applied, steps / 2);
    nbr->tear_down();
}

TEST(InterRouteMoves, CachedValuesEqualFreshEvaluationsAlongAppliedMoves) {
    MatrixImpedance calc(1);
    const FolderTable table = Scattered(18, 3, calc);
    // Three orders wait unassigned.
    const Placement start = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, {11, 12, 13, 14, 15}};
    // Each call builds its own World from start, so the three walks do not influence one another.
    ExpectCachesEqualFreshEvaluations(table, calc, start, {14, 15}, 40);
    ExpectCachesEqualFreshEvaluations(table, calc, start, {10, 13}, 25);
    ExpectCachesEqualFreshEvaluations(table, calc, start, {11, 12, 0}, 25);
}

TEST(InterRouteMoves, CachedValuesEqualFreshEvaluationsWithPairsRenewalsAndNeighbourLists) {
    MatrixImpedance calc(1);
    FolderTable table = Scattered(20, 3, calc);
    // The id 5 is what renewal_depot refers to below; the node is the depot's index in the matrix.
    table.depots.push_back({.id = 5, .node = 20});
    for (auto& row : table.orders) {
        row.delivery = {1.0};
    }
    // Orders 1 and 2, 3 and 4 are pairs: the first picks up what the second delivers.
    for (int32_t first : {1, 3}) {
        // Order ids start at 1 and the rows at 0, hence the subtraction. The delivery set for all
        // orders above is cleared, so these two orders only pick up.
        table.orders[size_t(first - 1)].delivery = {};
        table.orders[size_t(first - 1)].pickup = {1.0};
    }
    for (auto& row : table.routes) {
        row.capacity = {4.0};
    }
    const Extras extras{.pairs = {{1, 2}, {3, 4}}, .renewal_depot = 5};
    // Each pair starts on one route with its first order ahead of its second, as the relation
    // demands: 1 before 2 on route 0 and 3 before 4 on route 1. Orders 16 to 20 wait unassigned.
    const Placement start = {{1, 5, 2, 6, 7, 8, 9}, {10, 11, 3, 12, 4}, {13, 14, 15}};
    ExpectCachesEqualFreshEvaluations(table, calc, start, {14, 15}, 30, extras);
    ExpectCachesEqualFreshEvaluations(table, calc, start, {14, 15, 0}, 30, extras, 4);
    // The empty extras leave out both the pairs and the renewals, while the loads and capacities
    // set in the table above still apply.
    ExpectCachesEqualFreshEvaluations(table, calc, {{1, 2, 5, 6}, {3, 4, 7, 8}, {9, 10}}, {14, 15}, 20, {},
                                      3);
}

TEST(InterRouteMoves, CachedValuesEqualFreshEvaluationsUnderHardTimeWindowsAndCapacity) {
    SolomonStart rc("RC201.txt", "RC201.100.4.1406937.tour", 30);
    Placement start = rc.placement;
    // Two customers wait unassigned.
    for (auto& route : start) {
        // The remaining customers keep their order. A route that loses its last customer stays as
        // an empty row, which World lays out as an empty route.
        route.erase(std::remove_if(route.begin(), route.end(), [](int32_t c) { return c == 3 || c == 17; }),
                    route.end());
    }
    ExpectCachesEqualFreshEvaluations(rc.table, rc.calc, start, {14, 15}, 30);
    SolomonStart c("C101.txt", "C101.100.10.828937.tour", 40);
    ExpectCachesEqualFreshEvaluations(c.table, c.calc, c.placement, {10, 11}, 25);
}

// The brute-force oracle reloads every exchange of two orders of different routes (each in the other's
// place) and every transfer of an order to any position of another route: none may be cheaper in total.
void ExpectNoImprovingExchangeOrTransfer(World& world, const std::string& label) {
    const Placement final = world.placement();
    // The costs as the search left them, taken before the first reload; every trial is measured
    // against them.
    std::vector<double> costs;
    for (Route* route : world.routes()) {
        costs.push_back(route->cost);
    }
    const size_t m = final.size();
    // The change of the total when routes r and s hold a and b; the two routes are then reloaded as found.
    auto total = [&](size_t r, const std::vector<int32_t>& a, size_t s, const std::vector<int32_t>& b) {
        Route& routeR = world.route(int32_t(r));
        Route& routeS = world.route(int32_t(s));
        // Route s is emptied first because a may contain one of its orders, which must be free
        // before route r is loaded with it. Once r holds a, the order that r gave up is free for
        // b.
        world.folder().unassign_route(&routeS);
        const double ca = LoadedCost(world.folder(), routeR, a);
        const double cb = LoadedCost(world.folder(), routeS, b);
        // Restoring follows the same pattern the other way round: r lets go of the orders borrowed
        // from s, s is reloaded as found, and then r gets its own orders back.
        world.folder().unassign_route(&routeR);
        LoadedCost(world.folder(), routeS, final[s]);
        LoadedCost(world.folder(), routeR, final[r]);
        // Negative when the change saves cost: routes costing 50 and 40 that come to 48 and 41
        // after the change give -1, which fails the check below.
        return ca + cb - costs[r] - costs[s];
    };
    vrptest::ForEachTransferAndExchange(
        final, [&](const std::string& what, size_t r, const std::vector<int32_t>& a, size_t s,
                   const std::vector<int32_t>& b) {
            // The small allowance absorbs rounding, since the two sums are made of separately
            // computed route costs.
            EXPECT_GE(total(r, a, s, b), -1e-9) << label << ": " << what;
            return false;
        });
    // Confirms that each trial put the routes back, and that the costs kept up by the search match
    // those of a full reload up to a few units in the last place.
    for (size_t r = 0; r < m; ++r) {
        EXPECT_DOUBLE_EQ(LoadedCost(world.folder(), world.route(int32_t(r)), final[r]), costs[r]) << label;
    }
}

TEST(LocalSearch, WithExchangesAndTransfersEndsWhereNoneImproves) {
    MatrixImpedance calc(1);
    const FolderTable table = Scattered(15, 3, calc);
    World world(table, calc, {{1, 4, 7, 10, 13}, {2, 5, 8, 11, 14}, {3, 6, 9, 12, 15}});
    const double before = world.folder().objective().totals.cost;
    Local_search local(INT32_MAX, 0.0, 0.0);
    EXPECT_EQ(vrptest::RunOnRoutes(world.folder(), world.routes(), local, {10, 11}), kOk);
    // The search has to have made some progress from this interleaved start, so that the oracle
    // judges a result and not the placement it began with.
    EXPECT_GT(local.iteration(), 3);
    EXPECT_LT(world.folder().objective().totals.cost, before);
    ExpectNoImprovingExchangeOrTransfer(world, "scatter");
}

TEST(LocalSearch, WithExchangesAndTransfersEndsWhereNoneImprovesUnderHardTimeWindows) {
    SolomonStart start("R101.txt", "R101.100.19.1650798.tour", 30);
    World world(start.table, start.calc, start.placement);
    Local_search local(INT32_MAX, 0.0, 0.0);
    EXPECT_EQ(vrptest::RunOnRoutes(world.folder(), world.routes(), local, {14, 15}), kOk);
    EXPECT_GT(local.iteration(), 0);
    // The oracle reloads only orders that are on routes, so an order lost by the search would not
    // show there and is checked here.
    EXPECT_EQ(world.folder().objective().totals.orders_routed, 30);
    ExpectNoImprovingExchangeOrTransfer(world, "R101");
}

TEST(TabuSearch, WithExchangesAndTransfersRepeatsExactly) {
    MatrixImpedance calc(1);
    const FolderTable table = Scattered(16, 3, calc);
    std::vector<Placement> finals;
    std::vector<double> costs;
    for (int run = 0; run < 2; ++run) {
        // Only 14 of the 16 orders are placed. Orders 15 and 16 wait, and the count of 16 routed
        // orders below requires the search to insert both.
        World world(table, calc, {{1, 4, 7, 10, 13}, {2, 5, 8, 11, 14}, {3, 6, 9, 12}});
        const double before = world.folder().objective().totals.cost;
        Tabu_search tabu(200, 8, 40, 0.0, 0.0);
        EXPECT_EQ(vrptest::RunOnRoutes(world.folder(), world.routes(), tabu, {0, 14, 15}), kOk);
        EXPECT_GT(tabu.iteration(), 40);
        EXPECT_LT(world.folder().objective().totals.cost, before);
        EXPECT_EQ(world.folder().objective().totals.orders_routed, 16);
        finals.push_back(world.placement());
        costs.push_back(world.folder().objective().totals.cost);
    }
    EXPECT_EQ(finals[0], finals[1]);
    // Compared without tolerance: two equal runs do the same arithmetic in the same order, so even
    // the last bit has to agree.
    EXPECT_EQ(costs[0], costs[1]);
}

// The greedy neighbourhood, logging every move it chooses (per stop: order id, source and target); when
// fresh, it drops every route-pair cache of its exchange categories before each choice, so that every pair
// of routes is evaluated over all its stop pairs again.
class Logged_nbr_hood final : public Greedy_nbr_hood {
public:
    // Calls init itself, so an object of this class is ready for set_up once constructed; a failed
    // init is reported as a test failure.
    Logged_nbr_hood(Folder& folder, const std::vector<uint32_t>& kinds, bool fresh)
        : Greedy_nbr_hood(folder),
          fresh_(fresh) {
        EXPECT_TRUE(init(int32_t(kinds.size()), kinds.data()));
    }

    Move_record* choose_move(Folder_obj& result, bool improvingOnly) noexcept override {
        for (int32_t i = 0; fresh_ && i < kind_count(); ++i) {
            // Picks the exchange kinds 11, 13 and 15; the even kinds, the transfers among them,
            // keep their caches.
            if (kind(i) % 2 == 1 && kind(i) >= 11) {
                // The bound is inclusive because the position after the last route stands for the
                // unassigned orders, whose pairs with the routes are cached as well.
                for (int32_t p = 0; p <= route_count(); ++p) {
                    category(i)->on_route_changed(p);
                }
            }
        }
        Move_record* record = Greedy_nbr_hood::choose_move(result, improvingOnly);
        if (record) {
            std::vector<int64_t> move;
            for (int32_t k = 0; k < record->count; ++k) {
                const Stop* stop = record->stops[k];
                // Five numbers for each stop, with -1 as the id of a stop that is not an order, so
                // an exchange of two orders logs ten. Costs are left out, and the logs of two runs
                // can be compared exactly.
                move.insert(
                    move.end(),
                    {stop->kind() == kOrderStop ? static_cast<const Order_stop*>(stop)->order().id() : -1,
                     record->source_route[k], record->source_position[k], record->target_route[k],
                     record->target_position[k]});
            }
            moves.push_back(move);
        }
        return record;
    }

    std::vector<std::vector<int64_t>> moves;

private:
    bool fresh_;
};

// A tabu search keeps the best inadmissible exchange of each pair of routes and re-checks the stops that
// tabu releases, so that its cached pairs choose what evaluating every stop pair at every iteration chooses.
TEST(TabuSearch, ExchangesFromTheRoutePairCacheAreTheMovesOfFreshEvaluation) {
    struct Case {
        const char* label;
        std::vector<uint32_t> kinds;
        int32_t tenure;
    };

    MatrixImpedance scatterCalc(1);
    const FolderTable scatter = Scattered(24, 4, scatterCalc);
    const Placement scatterStart = {
        {1, 5, 9, 13, 17, 21}, {2, 6, 10, 14, 18, 22}, {3, 7, 11, 15, 19, 23}, {4, 8, 12, 16, 20, 24}};
    SolomonStart r101("R101.txt", "R101.100.19.1650798.tour", 30);
    const Case cases[] = {{"scatter, exchanges", {11}, 8},
                          {"scatter, exchanges and transfers", {10, 11}, 5},
                          {"R101, exchanges and transfers", {14, 15}, 8}};
    for (const Case& c : cases) {
        // The first letter of the label selects the data, so a case meant for the Solomon start
        // needs a label beginning with R, and no scatter label may begin with it.
        const bool solomon = c.label[0] == 'R';
        const FolderTable& table = solomon ? r101.table : scatter;
        const MatrixImpedance& calc = solomon ? r101.calc : scatterCalc;
        const Placement& start = solomon ? r101.placement : scatterStart;
        std::vector<std::vector<std::vector<int64_t>>> moves;
        std::vector<Placement> finals;
        for (const bool fresh : {false, true}) {
            World world(table, calc, start);
            // Declared after the world, so the neighbourhood is destroyed before the folder it
            // refers to.
            Logged_nbr_hood nbr(world.folder(), c.kinds, fresh);
            std::vector<Route*> routes = world.routes();
            Tabu_search tabu(150, c.tenure, 150, 0.0, 0.0);
            ASSERT_EQ(nbr.set_up(tabu, int32_t(routes.size()), routes.data(), INT32_MAX, kOpen, kOpen), kOk);
            EXPECT_EQ(tabu.run(nbr), kOk) << c.label;
            nbr.tear_down();
            // Makes sure that the logs are long enough for their equality to mean something.
            EXPECT_GT(nbr.moves.size(), 100u) << c.label;
            moves.push_back(nbr.moves);
            finals.push_back(world.placement());
        }
        // Index 0 is the run with caches, index 1 the run that drops them. Every choice starts
        // from the state left by the earlier ones, so one differing move usually changes all that
        // follow.
        EXPECT_EQ(moves[0], moves[1]) << c.label;
        EXPECT_EQ(finals[0], finals[1]) << c.label;
    }
}

// What one category offers on a small state: whether it finds a move and which orders it moves.
TEST(InterRouteMoves, OfferOnlyWhatTheirKindAndTheAnchorsAllow) {
    MatrixImpedance calc(1);
    const FolderTable table = Scattered(6, 2, calc);

    struct Case {
        uint32_t kind;
        Placement placement;
        int32_t anchored;
        int32_t anchor;
        bool offers;
        const char* what;
    };

    // Orders missing from a placement are the waiting ones: with 1 to 5 placed, order 6 waits and
    // kind 13 has a partner, while with all six placed it has none. Kind 11 needs orders on two
    // routes, whereas kind 10 can also move an order into an empty one.
    const std::vector<Case> cases = {
        {11, {{1, 2, 3, 4, 5, 6}}, 0, 0, false, "exchange between routes, one route used"},
        {12, {{1, 2, 3}, {4, 5, 6}}, 0, 0, false, "transfer of unassigned orders, none waits"},
        {13, {{1, 2, 3, 4, 5}}, 0, 0, true, "exchange with an unassigned order, one route used"},
        {13, {{1, 2, 3}, {4, 5, 6}}, 0, 0, false, "exchange with an unassigned order, none waits"},
        {10, {{1, 2, 3}, {}}, 0, 0, true, "transfer into a route without orders"},
        {11, {{1, 2, 3}, {4, 5, 6}}, 0, 0, true, "exchange between two routes"},
    };
    for (const Case& c : cases) {
        World world(table, calc, c.placement);
        Local_search local(INT32_MAX, 0.0, 0.0);
        auto nbr = MakeNeighborhood(world.folder(), {c.kind});
        std::vector<Route*> routes = world.routes();
        ASSERT_EQ(nbr->set_up(local, int32_t(routes.size()), routes.data(), INT32_MAX, kOpen, kOpen), kOk);
        Folder_obj result;
        // Improvement is not asked for, so the answer depends only on whether a move is possible
        // and not on whether it saves anything.
        EXPECT_EQ(nbr->choose_move(result, false) != nullptr, c.offers) << c.what;
        nbr->tear_down();
    }
}

// An order anchored first goes only before the first order of a route without anchors, and an exchange
// moves it only in place of the other route's first order.
TEST(InterRouteMoves, AnAnchoredFirstOrderGoesOnlyToTheFrontOfTheOtherRoute) {
    MatrixImpedance calc(1);
    const FolderTable table = Scattered(8, 2, calc);
    for (const uint32_t kind : {10u, 11u}) {
        World world(table, calc, {{3, 1, 2, 4}, {5, 6, 7, 8}});
        // Set after the routes are loaded but before set_up, so the neighbourhood sees the anchor
        // from the start.
        world.fixture.order(3)->anchor = Order::kAnchorFirst;
        // Leaves order 3 as the only order of route 0 that may move. On the other route the orders
        // are marked only for the exchange, which needs a partner there; for the transfer they
        // stay fixed, so the choice can only concern order 3.
        for (int32_t id : {1, 2, 4}) {
            world.fixture.order(id)->marked = 0;
        }
        for (int32_t id : {5, 6, 7, 8}) {
            world.fixture.order(id)->marked = kind == 11 ? 1 : 0;
        }
        Local_search local(INT32_MAX, 0.0, 0.0);
        auto nbr = MakeNeighborhood(world.folder(), {kind});
        std::vector<Route*> routes = world.routes();
        ASSERT_EQ(nbr->set_up(local, int32_t(routes.size()), routes.data(), INT32_MAX, kOpen, kOpen), kOk);
        Folder_obj result;
        const Move_record* record = nbr->choose_move(result, false);
        ASSERT_NE(record, nullptr) << kind;
        std::vector<std::vector<int32_t>> moved;
        for (int32_t k = 0; k < record->count; ++k) {
            // The cast needs no check of the kind, because both routes were loaded with orders
            // only.
            const auto* stop = static_cast<const Order_stop*>(record->stops[k]);
            moved.push_back({stop->order().id(), record->target_route[k], record->target_position[k]});
        }
        // Each row is order id, target route and target position, where position 0 is the depot
        // and 1 the front. The transfer puts 3 ahead of 5 on route 1; the exchange also sends 5 to
        // the front of route 0.
        const std::vector<std::vector<int32_t>> expected =
            kind == 10 ? std::vector<std::vector<int32_t>>{{3, 1, 1}}
                       : std::vector<std::vector<int32_t>>{{3, 1, 1}, {5, 0, 1}};
        EXPECT_EQ(moved, expected) << kind;
        EXPECT_TRUE(nbr->apply_move()) << kind;
        EXPECT_EQ(OrderIds(world.route(1)).front(), 3) << kind;
        nbr->tear_down();
    }
}

// After a move only the rows of stops on the two changed routes are recomputed, and only the pair caches
// that hold one of them are dropped; rows exist only for the routed movable stops.
TEST(Exchange, AMoveInvalidatesOnlyTheRowsAndPairsOfItsRoutes) {
    MatrixImpedance calc(1);
    const FolderTable table = Scattered(12, 4, calc);
    World world(table, calc, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11}});
    Local_search local(INT32_MAX, 0.0, 0.0);
    auto nbr = MakeNeighborhood(world.folder(), {15});
    std::vector<Route*> routes = world.routes();
    ASSERT_EQ(nbr->set_up(local, int32_t(routes.size()), routes.data(), INT32_MAX, kOpen, kOpen), kOk);
    auto* exchange = dynamic_cast<Exchange*>(nbr->category(0));
    ASSERT_NE(exchange, nullptr);
    Folder_obj result;
    const Move_record* record = nbr->choose_move(result, false);
    ASSERT_NE(record, nullptr);
    // Eleven of the twelve orders are on routes; order 12 waits and gets no row.
    EXPECT_EQ(exchange->rows_allocated(), 11);
    // Collected before the move is applied, while the record still describes it. Both ends of each
    // stop's move count as changed.
    std::vector<int32_t> touched;
    for (int32_t k = 0; k < record->count; ++k) {
        touched.push_back(record->source_route[k]);
        touched.push_back(record->target_route[k]);
    }
    auto changed = [&](int32_t position) {
        // The pair caches number the unassigned orders as position 4, after the four routes, but a
        // move record marks them with INT32_MAX.
        const int32_t index = position == 4 ? INT32_MAX : position;
        return std::find(touched.begin(), touched.end(), index) != touched.end();
    };
    ASSERT_TRUE(nbr->apply_move());
    for (int32_t r = 0; r < 4; ++r) {
        const Route_segment& sequence = *world.route(r).sequence();
        for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
            EXPECT_EQ(exchange->row_valid(sequence.stop_at(p)->slot_id), !changed(r)) << r;
        }
        // Includes the pairs with the unassigned orders at position 4. After a move between routes
        // 0 and 2, only the pairs 1 and 3, 1 and 4, and 3 and 4 may still be valid.
        for (int32_t j = r + 1; j <= 4; ++j) {
            EXPECT_EQ(exchange->pair_valid(r, j), !changed(r) && !changed(j)) << r << "," << j;
        }
    }
    nbr->tear_down();
}

// A stop released from tabu is noted in the pair caches of its route; a second released stop of the same
// route drops them.
TEST(Exchange, TwoStopsOfOneRouteReleasedFromTabuDropThePairCaches) {
    MatrixImpedance calc(1);
    const FolderTable table = Scattered(9, 3, calc);
    World world(table, calc, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    Local_search local(INT32_MAX, 0.0, 0.0);
    auto nbr = MakeNeighborhood(world.folder(), {11});
    std::vector<Route*> routes = world.routes();
    ASSERT_EQ(nbr->set_up(local, int32_t(routes.size()), routes.data(), INT32_MAX, kOpen, kOpen), kOk);
    auto* exchange = dynamic_cast<Exchange*>(nbr->category(0));
    Folder_obj result;
    ASSERT_NE(nbr->choose_move(result, false), nullptr);
    // The choice was needed only to fill the pair caches; discarding it leaves the routes as they
    // were loaded.
    nbr->category(0)->discard_move();
    Stop* first = world.route(1).sequence()->stop_at(1);
    Stop* second = world.route(1).sequence()->stop_at(2);
    exchange->on_tabu_released(first, 1);
    ASSERT_TRUE(exchange->pair_valid(0, 1));
    // A pair is stored with the lower route first, so the stop of route 1 is noted on the j side
    // of pair 0 and 1 and on the i side of pair 1 and 2.
    EXPECT_EQ(exchange->pair_entry(0, 1)->released_j, first);
    EXPECT_EQ(exchange->pair_entry(1, 2)->released_i, first);
    // Releasing the same stop again does not count as a second one, so the caches must survive
    // this call.
    exchange->on_tabu_released(first, 1);
    EXPECT_TRUE(exchange->pair_valid(1, 2));
    exchange->on_tabu_released(second, 1);
    EXPECT_FALSE(exchange->pair_valid(0, 1));
    EXPECT_FALSE(exchange->pair_valid(1, 2));
    // Neither release concerned route 0 or route 2, so the pair made of these two keeps its cache.
    EXPECT_TRUE(exchange->pair_valid(0, 2));
    nbr->tear_down();
}

// An allocation failure at any point of a tabu run over transfers and exchanges ends it with status 0, 2 or
// 3 and leaves every order on a route or unassigned, the totals counting the routed ones.
TEST(InterRouteMoves, OutOfMemoryAnywhereInATabuRunLosesNoOrder) {
    MatrixImpedance calc(1);
    const FolderTable table = Scattered(8, 3, calc);
    // Optional so that each round can replace the state: emplace destroys the previous World and
    // builds a new one from the same start.
    std::optional<World> world;
    int32_t status = kOk;
    const uint64_t reached = testsupport::SweepAllocations(
        [&] {
            // The type has to be written out, since emplace forwards its arguments and cannot
            // deduce one from nested braces.
            world.emplace(table, calc, Placement{{1, 2, 3}, {4, 5}, {6}});
        },
        [&] {
            Tabu_search tabu(12, 8, 6, 0.0, 0.0);
            auto nbr = MakeNeighborhood(world->folder(), {14, 15});
            // The neighbourhood itself may fail to be allocated. There is then nothing to tear
            // down, and the status is set by hand so that no value from an earlier round remains.
            if (!nbr) {
                status = kOutOfMemory;
                return;
            }
            std::vector<Route*> routes = world->routes();
            status = nbr->set_up(tabu, int32_t(routes.size()), routes.data(), INT32_MAX, kOpen, kOpen);
            // The search runs only on a complete set_up, but tear_down follows in both cases, so a
            // partly finished set_up is cleaned up as well.
            if (status == kOk) {
                status = tabu.run(*nbr);
            }
            nbr->tear_down();
        },
        [&](bool triggered) {
            if (!triggered) {
                EXPECT_EQ(status, kOk);
            } else {
                // Success is accepted even when an allocation failed, since the search may get by
                // without the memory it was refused.
                EXPECT_TRUE(status == kOk || status == kOutOfMemory || status == kFailure) << status;
            }
            // Six orders start on routes and two wait. However far the run got, both groups must
            // still add up to eight, which would reveal an order lost or held twice.
            int32_t routed = 0;
            for (Route* route : world->routes()) {
                routed += route->sequence()->order_count();
            }
            EXPECT_EQ(routed + world->folder().unassigned().count(), 8);
            EXPECT_EQ(world->folder().objective().totals.orders_routed, routed);
        });
    // Guards against a sweep that ends after a few allocations and so hardly enters the search.
    EXPECT_GT(reached, 10u);
}

}  // namespace
