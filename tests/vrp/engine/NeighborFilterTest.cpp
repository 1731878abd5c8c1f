/*
 * Checks the neighbour lists that limit a local search by working them out again by brute force.
 * GridProblem sets up a small folder with routed, unassigned and co-located orders, and its one
 * flag decides whether the neighbourhood builds an impedance filter or a boundary filter. The
 * filter tests share one path: create the neighbourhood, call set_up with the routes and limits,
 * read the filter, compare, and call tear_down. A list is sorted by place and not by closeness, so
 * a brute-force result goes through InListOrder before it is compared.
 */
#include "vrp/engine/search/NeighborFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "tests/support/vrp/SearchFixture.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/BoundaryFilter.h"
#include "vrp/engine/search/ImpedanceFilter.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace {

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

// Nodes on a 5 x 4 grid of spacing 10 with a jitter, the depot at node 0. Orders 1 to 12 on three routes of
// four, 13 and 14 unassigned; order 15 shares node 5 with order 5 and order 16 node 9 with order 9.
struct GridProblem {
    std::vector<double> xs, ys;
    // Members are destroyed in reverse order, so the calculator outlives the fixture that was
    // built on it.
    std::unique_ptr<MatrixImpedance> calc;
    std::unique_ptr<FolderFixture> fixture;

    explicit GridProblem(bool localOrders) {
        for (int32_t n = 0; n < 20; ++n) {
            // The jitter stays below 1.5, far less than the spacing. Node 7, for example, lands at
            // x = 20 + 0.37 x 4 = 21.48 and y = 10 + 0.23 x 0 = 10.
            xs.push_back(10.0 * (n % 5) + 0.37 * ((n * 7) % 5));
            ys.push_back(10.0 * (n / 5) + 0.23 * ((n * 3) % 7));
        }
        calc = std::make_unique<MatrixImpedance>(MatrixImpedance::FromPoints(xs, ys));
        FolderTable table{.dimensions = 1, .depots = {{.id = 0, .node = 0}}};
        for (int32_t id = 1; id <= 14; ++id) {
            table.orders.push_back({.id = id, .node = id});
        }
        table.orders.push_back({.id = 15, .node = 5});
        table.orders.push_back({.id = 16, .node = 9});
        for (int32_t r = 1; r <= 3; ++r) {
            table.routes.push_back({.id = r, .max_orders = 10, .start_depot = 0, .end_depot = 0});
        }
        fixture = std::make_unique<FolderFixture>(table, *calc);
        // One inner list for each route index. Order 5 goes to index 2 and order 15, at the same
        // node, to index 1; orders 9 and 16 are split between the same two routes. Each co-located
        // pair thus spans two routes, which the boundary test relies on.
        const std::vector<std::vector<int32_t>> placement = {
            {1, 2, 6, 7}, {3, 4, 8, 9, 15}, {10, 11, 12, 5, 16}};
        for (size_t r = 0; r < placement.size(); ++r) {
            for (const int32_t id : placement[r]) {
                fixture->place(int32_t(r), id);
            }
            // A route is evaluated once its last order is placed, and the folder totals are
            // recomputed after the last route, so that they add up finished routes.
            folder().objective().evaluate_route(*fixture->route(int32_t(r)));
        }
        folder().objective().recompute();
        for (int32_t id = 1; id <= 16; ++id) {
            fixture->order(id)->marked = 1;
        }
        folder().homogeneous = 1;
        Algo_params params = folder().settings();
        params.local_orders = localOrders ? 1 : 0;
        // An ASSERT macro returns from its function and cannot be used in a constructor, hence
        // EXPECT.
        EXPECT_EQ(folder().SetAlgoParams(params), kOk);
    }

    Folder& folder() { return fixture->folder(); }

    std::vector<Route*> routes() { return {fixture->route(0), fixture->route(1), fixture->route(2)}; }
};

// Unassigned stops come first, then the routes in turn. A sequence begins and ends with its
// depots, so the loop runs from 1 to count - 2. One test compares this list element by element
// with the filter's own, so the order matters.
std::vector<Stop*> Candidates(GridProblem& p) {
    std::vector<Stop*> stops;
    p.folder().unassigned().for_each([&](Order* order) { stops.push_back(order->stop); });
    for (Route* route : p.routes()) {
        for (int32_t k = 1; k + 1 < route->sequence()->count(); ++k) {
            stops.push_back(route->sequence()->stop_at(k));
        }
    }
    return stops;
}

// The order lists keep: route index, then position on a route or slot id off one.
std::vector<Stop*> InListOrder(std::vector<Stop*> stops) {
    std::sort(stops.begin(), stops.end(), [](const Stop* a, const Stop* b) {
        const auto key = [](const Stop* s) {
            return std::tuple(s->route_index(), s->route_index() == kNoIndex ? s->slot_id : s->position);
        };
        return key(a) < key(b);
    });
    return stops;
}

// The filter gets only a pointer and no size, so the buffer must be large enough beforehand: with
// at most 16 orders in a test, a stop has at most 15 neighbours. The buffer starts as all null,
// and the list ends at the first null left in it.
std::vector<Stop*> Listed(const Neighbor_filter& filter, const Stop& stop, bool to) {
    std::vector<Stop*> out(64, nullptr);
    if (to) {
        filter.get_neighbors_to(stop, out.data());
    } else {
        filter.get_neighbors_from(stop, out.data());
    }
    out.resize(size_t(std::find(out.begin(), out.end(), nullptr) - out.begin()));
    return out;
}

double Time(MatrixImpedance& calc, const Stop& from, const Stop& to) {
    double time = 0.0, distance = 0.0;
    calc.query(from.node_id(), to.node_id(), time, distance);
    return time;
}

// The two limits given to set_up. A list is filled to the minimum count whatever the times are,
// and beyond that only with stops no farther away than the threshold.
struct FilterCase {
    int32_t minimum;
    double threshold;
};

TEST(ImpedanceFilter, ListsEqualTheBruteForceNearestStopsByTravelTime) {
    for (const FilterCase c :
         {FilterCase{3, 4.0}, FilterCase{0, 12.0}, FilterCase{5, kOpen}, FilterCase{1, 0.0}}) {
        GridProblem p(false);
        Local_search local(INT32_MAX, 0.0, 0.0);
        uint32_t kinds[] = {0};
        vrptest::EnginePtr<Greedy_nbr_hood> nbr(Greedy_nbr_hood::create(p.folder(), 1, kinds));
        const std::vector<Route*> routes = p.routes();
        ASSERT_EQ(nbr->set_up(local, 3, routes.data(), c.minimum, c.threshold, kOpen), kOk);
        // With local orders off the neighbourhood has to choose this filter type; with another
        // type the cast gives null.
        const auto* filter = dynamic_cast<const Impedance_filter*>(nbr->filter());
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->built, 1);
        const std::vector<Stop*> candidates = Candidates(p);
        EXPECT_EQ(filter->candidates(), candidates);
        for (Stop* s : candidates) {
            for (const bool to : {true, false}) {
                std::vector<std::pair<double, Stop*>> scored;
                for (Stop* t : candidates) {
                    if (t != s) {
                        // The "to" list ranks by the time from the other stop to s, the "from"
                        // list by the time from s to the other stop.
                        scored.emplace_back(to ? Time(*p.calc, *t, *s) : Time(*p.calc, *s, *t), t);
                    }
                }
                std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
                    // Equal times, such as those to two orders at one node, are settled by the
                    // lower slot id, so that the cut at the minimum falls at a definite stop.
                    return a.first != b.first ? a.first < b.first : a.second->slot_id < b.second->slot_id;
                });
                std::vector<Stop*> expected;
                for (const auto& [time, t] : scored) {
                    // With minimum 3 and threshold 4, times of 0, 10, 10.2 and 11 would keep the
                    // first three, although two of them exceed 4, and stop at the fourth. A
                    // minimum of 0 leaves the decision to the threshold alone.
                    if (int32_t(expected.size()) >= c.minimum && time > c.threshold) {
                        break;
                    }
                    expected.push_back(t);
                }
                EXPECT_EQ(Listed(*filter, *s, to), InListOrder(expected))
                    << "order " << s->object_id() << (to ? " to" : " from") << " minimum " << c.minimum;
            }
        }
        nbr->tear_down();
    }
}

// Checks only the order of the lists, not who is in them: a list must equal its own sorted copy.
// Applied moves change route and position, the very keys of that order, so a filter that did not
// follow them would fail here.
TEST(ImpedanceFilter, ListsKeepTheirOrderAfterAppliedMoves) {
    GridProblem p(false);
    Local_search local(INT32_MAX, 0.0, 0.0);
    uint32_t kinds[] = {0, 1};
    vrptest::EnginePtr<Greedy_nbr_hood> nbr(Greedy_nbr_hood::create(p.folder(), 2, kinds));
    const std::vector<Route*> routes = p.routes();
    ASSERT_EQ(nbr->set_up(local, 3, routes.data(), 4, 6.0, kOpen), kOk);
    ASSERT_EQ(local.run(*nbr), kOk);
    // Without a single iteration the lists would never have been disturbed and the checks below
    // would prove nothing.
    ASSERT_GT(local.iteration(), 0);
    const Neighbor_filter& filter = *nbr->filter();
    EXPECT_EQ(filter.move_counter(), local.iteration());
    for (Stop* s : Candidates(p)) {
        for (const bool to : {true, false}) {
            const std::vector<Stop*> listed = Listed(filter, *s, to);
            EXPECT_EQ(listed, InListOrder(listed)) << s->object_id();
        }
    }
    nbr->tear_down();
}

TEST(BoundaryFilter, DistanceListsCountOneLocationOnceAndAffinitiesStayFinite) {
    GridProblem p(true);
    Local_search local(INT32_MAX, 0.0, 0.0);
    uint32_t kinds[] = {0};
    vrptest::EnginePtr<Greedy_nbr_hood> nbr(Greedy_nbr_hood::create(p.folder(), 1, kinds));
    const std::vector<Route*> routes = p.routes();
    const int32_t minimum = 4;
    ASSERT_EQ(nbr->set_up(local, 3, routes.data(), minimum, kOpen, kOpen), kOk);
    const auto* filter = dynamic_cast<const Boundary_filter*>(nbr->filter());
    ASSERT_NE(filter, nullptr);
    for (Stop* s : Candidates(p)) {
        // Brute force: every other stop by distance, both orders at one node counted as one location.
        std::vector<std::tuple<double, uint32_t, int32_t, Stop*>> scored;
        for (Stop* t : Candidates(p)) {
            if (t != s) {
                // Sorted by distance, then node, then slot id. Two orders at one node have the
                // same distance and so end up next to each other.
                scored.emplace_back(two_way_distance(*p.calc, s->node_id(), t->node_id()), t->node_id(),
                                    t->slot_id, t);
            }
        }
        std::sort(scored.begin(), scored.end());
        std::vector<Stop*> expected;
        std::vector<uint32_t> nodes;
        for (const auto& [d, node, slot, t] : scored) {
            if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) {
                // The limit applies only to a node not seen yet. Once four nodes are in, a second
                // order at one of them is still taken, while the first order at a fifth node ends
                // the list. With two shared nodes a list can thus hold up to six stops.
                if (int32_t(nodes.size()) == minimum) {
                    break;
                }
                nodes.push_back(node);
            }
            expected.push_back(t);
        }
        const Neighbor_filter::Record* record = filter->primary(s->slot_id);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->main, InListOrder(expected)) << "order " << s->object_id();
        const Boundary_filter::Affinity* affinity = filter->affinity(s->slot_id);
        ASSERT_NE(affinity, nullptr);
        EXPECT_LE(affinity->count, 4u);
        double sum = 0.0;
        for (uint64_t i = 0; i < affinity->count; ++i) {
            // Another route's order can stand at the stop's own node, as with 5 and 15, and the
            // weight must be an ordinary number even then.
            EXPECT_TRUE(std::isfinite(affinity->weight[i])) << "order " << s->object_id();
            EXPECT_GT(affinity->weight[i], 0.0);
            EXPECT_NE(affinity->route[i], s->route_index());
            if (i > 0) {
                // Strictly rising indexes also rule out that one route appears twice.
                EXPECT_LT(affinity->route[i - 1], affinity->route[i]);
            }
            sum += affinity->weight[i];
        }
        // The weights are shares of at most one whole; 1e-12 allows for rounding in the sum.
        EXPECT_LE(sum, 1.0 + 1e-12);
        // Only a boundary stop gets neighbours, and only those on the routes it faces.
        for (Stop* t : Listed(*filter, *s, true)) {
            EXPECT_NE(t->route_index(), s->route_index());
            bool faced = false;
            for (uint64_t i = 0; i < affinity->count; ++i) {
                // Both conditions are needed: the neighbour's route must be among those s has an
                // affinity to, and s must be the stop that its own route has as boundary towards
                // that route.
                faced = faced || (affinity->route[i] == t->route_index() &&
                                  filter->boundary(s->route_index(), affinity->route[i]) == s);
            }
            EXPECT_TRUE(faced) << "order " << s->object_id();
        }
    }
    // Orders 5 and 15 stand at one node on routes 2 and 1: 15 is 5's strongest tie, and 5 faces route 1.
    const Stop* five = p.fixture->order(5)->stop;
    const Boundary_filter::Affinity* affinity = filter->affinity(five->slot_id);
    // The loop above has already proved the pointer non-null for this stop. The count must be
    // positive before max_element is used, since an empty range has no entry to read.
    ASSERT_GT(affinity->count, 0u);
    const auto strongest =
        std::max_element(affinity->weight, affinity->weight + affinity->count) - affinity->weight;
    EXPECT_EQ(affinity->route[strongest], 1);
    nbr->tear_down();
}

TEST(BoundaryFilter, AStopWhoseNeighboursAllShareItsRouteHasNoAffinity) {
    // Two far-apart clusters, one per route: no stop of one lies among the nearest of the other.
    std::vector<double> xs{0, 0, 1, 2, 1000, 1001, 1002};
    std::vector<double> ys{0, 1, 0, 1, 1000, 1000, 1001};
    MatrixImpedance calc = MatrixImpedance::FromPoints(xs, ys);
    FolderTable table{.dimensions = 1, .depots = {{.id = 0, .node = 0}}};
    for (int32_t id = 1; id <= 6; ++id) {
        table.orders.push_back({.id = id, .node = id});
    }
    table.routes = {{.id = 1, .start_depot = 0, .end_depot = 0}, {.id = 2, .start_depot = 0, .end_depot = 0}};
    FolderFixture f(table, calc);
    for (int32_t id = 1; id <= 6; ++id) {
        f.place(id <= 3 ? 0 : 1, id);
        f.order(id)->marked = 1;
    }
    f.folder().homogeneous = 1;
    Algo_params params = f.folder().settings();
    params.local_orders = 1;
    ASSERT_EQ(f.folder().SetAlgoParams(params), kOk);
    Local_search local(INT32_MAX, 0.0, 0.0);
    uint32_t kinds[] = {0};
    vrptest::EnginePtr<Greedy_nbr_hood> nbr(Greedy_nbr_hood::create(f.folder(), 1, kinds));
    Route* routes[] = {f.route(0), f.route(1)};
    // Two neighbours are wanted, and each stop finds both inside its own cluster of three, because
    // the other cluster is about 1400 away. Asking for three would already reach across.
    ASSERT_EQ(nbr->set_up(local, 2, routes, 2, kOpen, kOpen), kOk);
    const auto* filter = dynamic_cast<const Boundary_filter*>(nbr->filter());
    ASSERT_NE(filter, nullptr);
    for (int32_t id = 1; id <= 6; ++id) {
        const Stop* stop = f.order(id)->stop;
        // The affinity entry exists even for such a stop; only its count is zero.
        EXPECT_EQ(filter->affinity(stop->slot_id)->count, 0u) << id;
        EXPECT_TRUE(Listed(*filter, *stop, false).empty()) << id;
    }
    EXPECT_EQ(filter->boundary(0, 1), nullptr);
    nbr->tear_down();
}

// Between nodes 0 and 1 the times are equal and the distances are 7 and 3, so the result 3 shows
// that distance decides. Negative distances both ways give kOpen, and so does node 9, which a
// matrix of three nodes does not have.
TEST(NeighborFilter, TwoWayDistanceTakesTheShorterWayAndZeroForAMissingNode) {
    MatrixImpedance calc(3);
    calc.set(0, 1, 5.0, 7.0);
    calc.set(1, 0, 5.0, 3.0);
    calc.set(0, 2, 1.0, -1.0);
    calc.set(2, 0, 1.0, -2.0);
    EXPECT_EQ(two_way_distance(calc, 0, 1), 3.0);
    EXPECT_EQ(two_way_distance(calc, kNoNode, 1), 0.0);
    EXPECT_EQ(two_way_distance(calc, 0, 2), kOpen);
    EXPECT_EQ(two_way_distance(calc, 0, 9), kOpen);
}

}  // namespace
