#include "vrp/engine/search/RoutesDriver.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FailureSweep.h"
#include "tests/support/vrp/CountdownInterrupt.h"
#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "tests/support/vrp/PollBound.h"
#include "tests/support/vrp/RouteChecker.h"
#include "tests/support/vrp/RouteSolverTour.h"
#include "tests/support/vrp/SearchFixture.h"
#include "tests/support/vrp/SolomonSetup.h"
#include "tests/support/vrp/TourTabuOracle.h"
#include "tests/support/vrp/TspFixture.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Insertion.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace {

using namespace meridane::VRP;
using vrptest::CountdownInterrupt;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;
using vrptest::OrderIds;
using vrptest::SearchProblem;

constexpr uint32_t kIntraKinds[] = {0, 1};

// A local search that counts its runs in a counter shared by its clones, so a test sees how often the
// registered steps ran, and notes the balance threshold and the total cost that each run starts from.
class Counting_search final : public Search_heuristic {
public:
    struct Start {
        double threshold;
        double cost;
    };

    explicit Counting_search(int32_t* runs, std::vector<Start>* starts = nullptr) noexcept
        : Search_heuristic(INT32_MAX, 0.0, 0.0),
          runs_(runs),
          starts_(starts) {}

    Search_heuristic* clone() const noexcept override {
        return platform::mem::New<Counting_search>(runs_, starts_);
    }

    bool is_admissible(const Move_record&, const Folder_obj&) noexcept override { return true; }

    Status run(Neighborhood& neighborhood) noexcept override {
        ++*runs_;
        if (starts_) {
            const Folder_objective& objective = neighborhood.folder().objective();
            starts_->push_back({objective.balance_threshold, objective.totals.cost});
        }
        return inner_.run(neighborhood);
    }

private:
    int32_t* runs_;
    std::vector<Start>* starts_;
    Local_search inner_{INT32_MAX, 0.0, 0.0};
};

// What must hold between steps whatever happened: every order is held by exactly one route or waits
// unassigned, the totals are those of the routes and no balance threshold is left behind.
void ExpectConsistent(Folder& folder) {
    int32_t held = 0;
    double cost = 0.0;
    for (int32_t r = 0; r < folder.routes().count(); ++r) {
        const Route& route = *folder.routes().get_route(r);
        held += route.sequence()->order_count();
        cost += route.cost;
    }
    int32_t routed = 0;
    folder.orders().for_each([&](const Order* order) {
        EXPECT_NE(order->is_routed(), folder.unassigned().contains(order)) << "order " << order->id();
        routed += order->is_routed() ? 1 : 0;
    });
    EXPECT_EQ(held, routed);
    EXPECT_EQ(folder.objective().totals.orders_routed, held);
    EXPECT_NEAR(folder.objective().totals.cost, cost, 1e-9 * (1.0 + std::fabs(cost)));
    EXPECT_EQ(folder.objective().balance_threshold, -1.0);
}

// What every solve leaves behind, whatever its status: no order marked, no route active, and the folder
// consistent.
void ExpectSolveLeftovers(Folder& folder) {
    folder.orders().for_each([](const Order* order) { EXPECT_EQ(order->marked, 0) << order->id(); });
    for (int32_t r = 0; r < folder.routes().count(); ++r) {
        EXPECT_EQ(folder.routes().get_route(r)->active, 0) << r;
    }
    for (int32_t s = 0; s < folder.routes().step_count(); ++s) {
        EXPECT_FALSE(folder.routes().step(s).neighborhood->is_set_up()) << s;
    }
    ExpectConsistent(folder);
}

// Runs the operation (given the poll that cancels, and where to count the polls) once uncancelled to count
// its polls, then cancelled at each of them, and once more with the cancel beyond the last.
void ExpectCancelledAtEveryPoll(const std::function<int32_t(int64_t, int64_t*)>& run, int64_t minPolls) {
    int64_t polls = 0;
    EXPECT_EQ(run(INT64_MAX, &polls), kOk);
    ASSERT_GT(polls, minPolls);
    // A run that never ends fails at the folder's poll bound: no sweep over its polls.
    ASSERT_FALSE(::testing::Test::HasFailure());
    for (int64_t n = 1; n <= polls; ++n) {
        EXPECT_EQ(run(n, nullptr), kCancelled) << "poll " << n;
    }
    EXPECT_EQ(run(polls + 1, nullptr), kOk);
}

TEST(RouteSet, PreparesEmptyRoutesAndResetsTheUnusedOnes) {
    SearchProblem p(4, 3, {{1, 2}});
    Routes& routes = p.folder().routes();
    ASSERT_EQ(p.route(1).sequence()->count(), 0);
    EXPECT_EQ(routes.prepare_empty_routes(), kOk);
    for (int32_t r = 1; r < 3; ++r) {
        EXPECT_EQ(p.route(r).sequence()->count(), 2) << r;
    }
    EXPECT_EQ(OrderIds(p.route(0)), (std::vector<int32_t>{1, 2}));
    // Emptied by hand, the first route still holds its depots until the reset.
    ASSERT_EQ(p.route(0).remove_order(&p.order(1)), kOk);
    ASSERT_EQ(p.route(0).remove_order(&p.order(2)), kOk);
    p.folder().unassign_order(&p.order(1));
    p.folder().unassign_order(&p.order(2));
    ASSERT_GT(p.route(0).sequence()->count(), 0);
    routes.reset_unused_routes();
    for (int32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(p.route(r).sequence()->count(), 0) << r;
    }
    ExpectConsistent(p.folder());
}

TEST(RouteSet, UnroutesMarkedOrdersOnlyAndLeavesNoRouteActive) {
    SearchProblem p(6, 3, {{1, 2, 3}, {4, 5}, {6}});
    p.order(2).marked = 0;
    p.order(6).marked = 0;
    p.route(2).active = 1;
    EXPECT_EQ(p.folder().routes().unroute_marked_orders(), kOk);
    EXPECT_EQ(OrderIds(p.route(0)), std::vector<int32_t>{2});
    // The second route lost every order and was cleared; the third held no marked order and is untouched.
    EXPECT_EQ(p.route(1).sequence()->count(), 0);
    EXPECT_EQ(OrderIds(p.route(2)), std::vector<int32_t>{6});
    for (const int32_t id : {1, 3, 4, 5}) {
        EXPECT_TRUE(p.folder().unassigned().contains(&p.order(id))) << id;
    }
    for (int32_t r = 0; r < 3; ++r) {
        EXPECT_EQ(p.route(r).active, 0) << r;
    }
    ExpectConsistent(p.folder());
}

// Three identical routes at one depot, the first holding orders 1 to 4 scrambled and costing more by a
// fixed cost: emptying it into either empty route saves that cost.
struct MergeProblem {
    SearchProblem p{6, 4, {{3, 1, 4, 2}}};

    MergeProblem() {
        p.route(0).FixedCost = 10.0;
        for (int32_t r = 0; r < 4; ++r) {
            p.route(r).active = 1;
        }
        p.reprice();
    }

    // Changes every empty route.
    void setAll(const std::function<void(Route&)>& change) {
        for (int32_t r = 1; r < 4; ++r) {
            change(p.route(r));
        }
    }

    int32_t merge(bool& changed) { return p.folder().routes().merge_routes(changed); }
};

TEST(MergeRoutes, EmptiesTheCostlierRouteIntoTheFirstOfTheCheapestEmptyOnesKeepingItsSequence) {
    {
        MergeProblem m;
        bool changed = false;
        EXPECT_EQ(m.merge(changed), kOk);
        EXPECT_TRUE(changed);
        // Routes 1, 2 and 3 save the same: the first pair found wins.
        EXPECT_EQ(m.p.route(0).sequence()->order_count(), 0);
        EXPECT_EQ(OrderIds(m.p.route(1)), (std::vector<int32_t>{3, 1, 4, 2}));
        EXPECT_EQ(m.p.route(2).sequence()->order_count(), 0);
        EXPECT_EQ(m.p.route(3).sequence()->order_count(), 0);
        ExpectConsistent(m.p.folder());
        // Nothing saves any more: identical routes trade places for nothing.
        EXPECT_EQ(m.merge(changed), kOk);
        EXPECT_FALSE(changed);
        EXPECT_EQ(OrderIds(m.p.route(1)), (std::vector<int32_t>{3, 1, 4, 2}));
    }
    {
        MergeProblem m;
        m.p.route(1).FixedCost = 2.0;
        m.p.route(2).FixedCost = 1.0;
        m.p.route(3).FixedCost = 1.0;
        bool changed = false;
        EXPECT_EQ(m.merge(changed), kOk);
        EXPECT_TRUE(changed);
        EXPECT_EQ(OrderIds(m.p.route(2)), (std::vector<int32_t>{3, 1, 4, 2}));
        EXPECT_EQ(m.p.route(3).sequence()->order_count(), 0);
    }
}

TEST(MergeRoutes, RepeatsWhileSavingsRemainAndNeverFillsARouteThatHoldsOrders) {
    SearchProblem p(6, 4, {{1, 2, 3}, {4, 5, 6}});
    p.route(0).FixedCost = 10.0;
    p.route(1).FixedCost = 20.0;
    for (int32_t r = 0; r < 4; ++r) {
        p.route(r).active = 1;
    }
    p.reprice();
    bool changed = false;
    EXPECT_EQ(p.folder().routes().merge_routes(changed), kOk);
    EXPECT_TRUE(changed);
    // The larger saving goes first, to the first empty route; the second route follows into the last one.
    EXPECT_EQ(OrderIds(p.route(2)), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(OrderIds(p.route(3)), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(p.route(0).sequence()->order_count(), 0);
    EXPECT_EQ(p.route(1).sequence()->order_count(), 0);
    ExpectConsistent(p.folder());
}

TEST(MergeRoutes, LeavesRoutesAloneThatCannotTakeOverOrMayNotBeMerged) {
    struct Case {
        const char* name;
        std::function<void(MergeProblem&)> change;
    };

    const std::vector<Case> cases = {
        {"too few orders allowed",
         [](MergeProblem& m) {
             m.setAll([](Route& r) { r.MaxOrderCount = 3; });
         }},
        {"other end depot",
         [](MergeProblem& m) {
             m.setAll([&](Route& r) { r.end_depot = m.p.folder().default_depot(); });
         }},
        {"other start service time",
         [](MergeProblem& m) {
             m.setAll([](Route& r) { r.start_service_time = 1; });
         }},
        {"other latest start",
         [](MergeProblem& m) {
             m.setAll([](Route& r) { r.latest_start = 5.0; });
         }},
        {"total time limit below the route's",
         [](MergeProblem& m) {
             m.setAll([](Route& r) { r.MaxTotalTime = 1.0; });
         }},
        {"distance limit below the route's",
         [](MergeProblem& m) {
             m.setAll([](Route& r) { r.MaxTotalDistance = 1.0; });
         }},
        {"an unmarked order",
         [](MergeProblem& m) {
             m.p.order(4).marked = 0;
         }},
        {"a locked order",
         [](MergeProblem& m) {
             m.p.order(1).locked = 1;
         }},
        {"a specialty",
         [](MergeProblem& m) {
             EXPECT_EQ(m.p.route(0).add_spec(m.p.folder().add_specialty(7)), kOk);
         }},
        {"inactive",
         [](MergeProblem& m) {
             m.p.route(0).active = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MergeProblem m;
        c.change(m);
        bool changed = true;
        EXPECT_EQ(m.merge(changed), kOk);
        EXPECT_FALSE(changed);
        EXPECT_EQ(OrderIds(m.p.route(0)), (std::vector<int32_t>{3, 1, 4, 2}));
    }
}

TEST(BalanceThreshold, IsTheMeanLessTheDeviationOfTheUsedRoutesDurations) {
    SearchProblem p(6, 4, {{1, 2, 3}, {4}, {5, 6}});
    const Routes& routes = p.folder().routes();
    // The two-pass oracle over the routes that hold orders.
    std::vector<double> x;
    for (int32_t r = 0; r < 3; ++r) {
        const Time_block& times = p.route(r).sequence()->summary().times;
        x.push_back(times.total_time - times.unpaid_break_time);
    }
    const double mean = (x[0] + x[1] + x[2]) / 3.0;
    double variance = 0.0;
    for (const double v : x) {
        variance += (v - mean) * (v - mean) / 3.0;
    }
    EXPECT_NEAR(routes.compute_balance_threshold(), mean - std::sqrt(variance), 1e-9 * mean);
    // Without any route holding orders, balancing stays off.
    SearchProblem empty(3, 2, {});
    EXPECT_EQ(empty.folder().routes().compute_balance_threshold(), -1.0);
}

TEST(BalanceThreshold, EqualDurationsWhoseVarianceRoundsBelowZeroGiveTheirMean) {
    // Three routes of one order each, 0.8 from the depot: each route lasts 1.6, for which the mean of the
    // squares falls below the squared mean by rounding.
    MatrixImpedance calc = MatrixImpedance::FromPoints({0, 0.8, 0, -0.8}, {0, 0, 0.8, 0});
    FolderTable table{.dimensions = 1, .depots = {{.id = 0, .node = 0}}};
    for (int32_t id = 1; id <= 3; ++id) {
        table.orders.push_back({.id = id, .node = id});
        table.routes.push_back({.id = id, .start_depot = 0, .end_depot = 0});
    }
    FolderFixture f(table, calc);
    for (int32_t id = 1; id <= 3; ++id) {
        f.place(id - 1, id);
    }
    const double x = f.route(0)->sequence()->summary().times.total_time;
    ASSERT_EQ(x, 1.6);
    ASSERT_LT((x * x + x * x + x * x) / 3.0 - std::pow((x + x + x) / 3.0, 2), 0.0);
    const double threshold = f.folder().routes().compute_balance_threshold();
    EXPECT_FALSE(std::isnan(threshold));
    EXPECT_DOUBLE_EQ(threshold, 1.6);
}

const std::vector<std::vector<int32_t>> kScrambled = {{7, 2, 9, 4, 1}, {10, 3, 8, 5, 6}};

TEST(GroupStep, PricesRouteDurationsAgainstTheBalanceThresholdOnlyWhileABalancingStepRuns) {
    SearchProblem p(10, 3, kScrambled);
    // The charge above the threshold grows as the time left below the route's time limit shrinks.
    for (int32_t r = 0; r < 3; ++r) {
        p.route(r).active = 1;
        p.route(r).MaxTotalTime = 1000.0;
    }
    p.reprice();
    p.folder().routes().single_tour = 1;
    const double threshold = p.folder().routes().compute_balance_threshold();
    ASSERT_GT(threshold, 0.0);
    const double cost = p.folder().objective().totals.cost;
    int32_t runs = 0;
    std::vector<Counting_search::Start> starts;
    ASSERT_EQ(AddImproveStep(p.folder(), 0, Counting_search(&runs, &starts), 2, kIntraKinds, 1), kOk);
    ASSERT_EQ(AddImproveStep(p.folder(), 0, Counting_search(&runs, &starts), 2, kIntraKinds, 0), kOk);
    EXPECT_EQ(ImproveActive(p.folder()), kOk);
    ASSERT_EQ(starts.size(), 2u);
    // The balancing step starts from the threshold of the routes as they were, the longer route charged
    // for its time above it; the next step prices without it.
    EXPECT_EQ(starts[0].threshold, threshold);
    EXPECT_GT(starts[0].cost, cost);
    EXPECT_EQ(starts[1].threshold, -1.0);
    EXPECT_LE(starts[1].cost, cost);
    ExpectConsistent(p.folder());
}

TEST(ImproveActive, WithoutActiveRoutesRunsNoStepAndResetsUnusedRoutes) {
    SearchProblem p(10, 3, kScrambled);
    int32_t runs = 0;
    ASSERT_EQ(AddImproveStep(p.folder(), 1, Counting_search(&runs), 2, kIntraKinds, 0), kOk);
    const std::vector<int32_t> before = OrderIds(p.route(0));
    EXPECT_EQ(ImproveActive(p.folder()), kOk);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(OrderIds(p.route(0)), before);
    EXPECT_EQ(p.route(2).sequence()->count(), 0);
    ExpectConsistent(p.folder());
}

TEST(ImproveActive, ImprovesTheActiveRoutesAndLeavesTheOthersAsTheyAre) {
    SearchProblem p(10, 3, kScrambled);
    p.route(0).active = 1;
    p.route(2).active = 1;
    const double before = p.route(0).cost;
    const std::vector<int32_t> other = OrderIds(p.route(1));
    ASSERT_EQ(AddImproveStep(p.folder(), 1, Tabu_search(300, 8, 50, 0.0, 0.0), 2, kIntraKinds, 0), kOk);
    ASSERT_EQ(AddImproveStep(p.folder(), 0, Local_search(INT32_MAX, 0.0, 0.0), 2, kIntraKinds, 1), kOk);
    EXPECT_EQ(ImproveActive(p.folder()), kOk);
    EXPECT_LT(p.route(0).cost, before);
    EXPECT_EQ(p.route(0).sequence()->order_count(), 5);
    EXPECT_EQ(OrderIds(p.route(1)), other);
    EXPECT_EQ(p.route(2).sequence()->count(), 0);
    ExpectConsistent(p.folder());
}

TEST(ImproveActive, MergesBetweenRoundsExceptInSingleTourMode) {
    for (const uint8_t single : {0, 1}) {
        SCOPED_TRACE(single ? "single tour" : "route set");
        MergeProblem m;
        m.p.folder().routes().single_tour = single;
        int32_t runs = 0;
        ASSERT_EQ(AddImproveStep(m.p.folder(), 1, Counting_search(&runs), 2, kIntraKinds, 0), kOk);
        ASSERT_EQ(AddImproveStep(m.p.folder(), 0, Counting_search(&runs), 2, kIntraKinds, 0), kOk);
        EXPECT_EQ(ImproveActive(m.p.folder()), kOk);
        if (single) {
            // Each step ran once, and the costly route kept its orders.
            EXPECT_EQ(runs, 2);
            EXPECT_EQ(m.p.route(0).sequence()->order_count(), 4);
        } else {
            // A round, the merge, a round after it that merges nothing more.
            EXPECT_EQ(runs, 4);
            EXPECT_EQ(m.p.route(0).sequence()->count(), 0);
            EXPECT_EQ(m.p.route(1).sequence()->order_count(), 4);
        }
        ExpectConsistent(m.p.folder());
    }
}

TEST(ImproveActive, StepsWithNothingToSearchSucceedAndChangeNothing) {
    // Local orders over interchangeable routes: the group neighbourhood leaves out routes without orders, so
    // with only empty routes active it has nothing to search, and the per-route step skips them.
    SearchProblem p(6, 3, {{}, {}, {4, 1, 3}});
    Algo_params settings;
    settings.local_orders = 1;
    ASSERT_EQ(p.folder().SetAlgoParams(settings), kOk);
    p.folder().homogeneous = 1;
    p.route(0).active = 1;
    p.route(1).active = 1;
    int32_t runs = 0;
    ASSERT_EQ(AddImproveStep(p.folder(), 1, Counting_search(&runs), 2, kIntraKinds, 0), kOk);
    ASSERT_EQ(AddImproveStep(p.folder(), 0, Counting_search(&runs), 2, kIntraKinds, 1), kOk);
    const double cost = p.folder().objective().totals.cost;
    EXPECT_EQ(ImproveActive(p.folder()), kOk);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(OrderIds(p.route(2)), (std::vector<int32_t>{4, 1, 3}));
    EXPECT_EQ(p.route(0).sequence()->count(), 0);
    EXPECT_EQ(p.folder().objective().totals.cost, cost);
    ExpectConsistent(p.folder());
}

TEST(ImproveActive, ACountdownInterruptCancelsAtEveryPollAndLeavesTheFolderConsistent) {
    auto run = [](int64_t n, int64_t* polls) -> int32_t {
        CountdownInterrupt interrupt(n);
        SearchProblem p(10, 3, kScrambled, &interrupt);
        for (int32_t r = 0; r < 3; ++r) {
            p.route(r).active = 1;
        }
        p.route(0).FixedCost = 5.0;
        p.reprice();
        EXPECT_EQ(AddImproveStep(p.folder(), 1, Tabu_search(40, 8, 10, 0.0, 0.0), 2, kIntraKinds, 0), kOk);
        EXPECT_EQ(AddImproveStep(p.folder(), 0, Local_search(INT32_MAX, 0.0, 0.0), 2, kIntraKinds, 1), kOk);
        const int32_t status = ImproveActive(p.folder());
        if (polls) {
            *polls = interrupt.polls();
        }
        ExpectConsistent(p.folder());
        for (int32_t s = 0; s < p.folder().routes().step_count(); ++s) {
            EXPECT_FALSE(p.folder().routes().step(s).neighborhood->is_set_up());
        }
        EXPECT_EQ(p.folder().objective().totals.orders_routed, 10);
        return status;
    };
    ExpectCancelledAtEveryPoll(run, 6);
}

TEST(ImproveActive, OutOfMemoryAnywhereGivesAFailingStatusAndLeavesTheFolderConsistent) {
    std::optional<MergeProblem> m;
    int32_t status = kOk;
    const uint64_t reached = testsupport::SweepAllocations(
        [&] {
            m.emplace();
            EXPECT_EQ(AddImproveStep(m->p.folder(), 1, Tabu_search(30, 8, 10, 0.0, 0.0), 2, kIntraKinds, 0),
                      kOk);
            EXPECT_EQ(AddImproveStep(m->p.folder(), 0, Local_search(INT32_MAX, 0.0, 0.0), 2, kIntraKinds, 1),
                      kOk);
        },
        [&] { status = ImproveActive(m->p.folder()); },
        [&](bool triggered) {
            if (!triggered) {
                EXPECT_EQ(status, kOk);
                EXPECT_EQ(m->p.route(1).sequence()->order_count(), 4);
            } else {
                EXPECT_TRUE(status == kOk || status == kOutOfMemory || status == kFailure) << status;
            }
            SCOPED_TRACE("status " + std::to_string(status));
            ExpectConsistent(m->p.folder());
        });
    EXPECT_GT(reached, 10u);
}

TEST(ImproveActive, SolomonPrefixesStayFeasibleAndNeverCostMore) {
    struct Case {
        const char* instance;
        const char* tour;
    };

    const Case cases[] = {{"C101", "C101.100.10.828937.tour"},
                          {"R101", "R101.100.19.1650798.tour"},
                          {"RC201", "RC201.100.4.1406937.tour"}};
    for (const Case& c : cases) {
        for (const int32_t n : {25, 50}) {
            SCOPED_TRACE(std::string(c.instance) + " " + std::to_string(n));
            std::string error;
            const auto instance =
                vrptest::ReadSolomon(vrptest::DataFile(std::string(c.instance) + ".txt"), error, n);
            ASSERT_TRUE(instance) << error;
            const auto tour = vrptest::ReadTourSection(vrptest::DataFile(c.tour), error);
            ASSERT_TRUE(tour) << error;
            std::vector<double> xs, ys;
            for (const auto& customer : instance->customers) {
                xs.push_back(customer.x);
                ys.push_back(customer.y);
            }
            MatrixImpedance calc = MatrixImpedance::FromPoints(xs, ys);
            FolderFixture f(vrptest::SolomonTable(*instance), calc);
            Folder& folder = f.folder();
            // The known tours of all customers, kept to the prefix: leaving customers out keeps them
            // feasible.
            int32_t r = 0;
            for (const std::vector<int32_t>& full : vrptest::DecodeLkhRoutes(*tour, 100)) {
                std::vector<int32_t> ids;
                std::copy_if(full.begin(), full.end(), std::back_inserter(ids),
                             [&](int32_t id) { return id <= n; });
                if (ids.empty()) {
                    continue;
                }
                Route& route = *f.route(r++);
                ASSERT_TRUE(route.begin_load_stops());
                for (const int32_t id : ids) {
                    ASSERT_EQ(route.LoadStop(kOrderStop, uint32_t(id)), 0u);
                }
                ASSERT_EQ(route.EndLoadStops(true, true), 0u);
            }
            ASSERT_EQ(folder.unassigned().count(), 0);
            folder.orders().for_each([](Order* order) { order->marked = 1; });
            for (int32_t k = 0; k < folder.routes().count(); ++k) {
                f.route(k)->active = 1;
            }
            const double before = folder.objective().totals.cost;
            const uint32_t relocation[] = {0};
            ASSERT_EQ(AddImproveStep(folder, 1, Tabu_search(300, 8, 50, 0.0, 0.0), 2, kIntraKinds, 0), kOk);
            ASSERT_EQ(AddImproveStep(folder, 0, Tabu_search(300, 8, 50, 0.0, 0.0), 2, kIntraKinds, 1), kOk);
            ASSERT_EQ(AddImproveStep(folder, 1, Local_search(INT32_MAX, 0.0, 0.0), 1, relocation, 0), kOk);
            EXPECT_EQ(ImproveActive(folder), kOk);
            std::vector<std::vector<int32_t>> routes;
            for (int32_t k = 0; k < folder.routes().count(); ++k) {
                if (f.route(k)->sequence()->order_count() > 0) {
                    routes.push_back(OrderIds(*f.route(k)));
                }
            }
            const vrptest::RouteCheck check = vrptest::CheckSolomonRoutes(*instance, routes);
            EXPECT_TRUE(check.feasible()) << check.faults.front();
            EXPECT_LE(routes.size(), size_t(r));
            EXPECT_LE(folder.objective().totals.cost, before * (1.0 + 1e-12));
            ExpectConsistent(folder);
        }
    }
}

// A TSPLIB instance as a closed tour whose first and last stops stay, as the route solver hands such a tour
// to the engine: the first city is both depots, every other city an order of the same id.
struct TsplibTour {
    vrptest::TspInstance instance;
    MatrixImpedance calc{1};
    std::optional<vrptest::RouteSolverTour> problem;

    explicit TsplibTour(const std::string& path) {
        std::string error;
        auto read = vrptest::ReadTsplib(path, error);
        EXPECT_TRUE(read) << error;
        if (!read) {
            return;
        }
        instance = std::move(*read);
        calc = vrptest::TsplibMatrix(instance);
        std::vector<vrptest::TourStop> stops;
        for (int32_t city = 0; city < instance.size(); ++city) {
            stops.push_back({.id = city, .node = city});
        }
        stops.push_back({.id = instance.size(), .node = 0});
        problem.emplace(calc, stops);
    }

    // Loads the other cities onto the route in the order of their numbers, ready for an improvement.
    void load_in_numbering() {
        std::vector<int32_t> cities;
        for (int32_t city = 1; city < instance.size(); ++city) {
            cities.push_back(city);
        }
        problem->load(cities);
    }

    // The route's path of cities, from the first city back to it.
    std::vector<uint32_t> path() {
        std::vector<uint32_t> cities = {0};
        for (const int32_t id : OrderIds(problem->route())) {
            cities.push_back(uint32_t(id));
        }
        cities.push_back(0);
        return cities;
    }

    // What the solve left: a closed tour through every city, priced at its length, never shorter than the
    // best tour and within the band above it.
    void expect(int64_t optimum, double band) {
        Route& route = problem->route();
        const std::vector<uint32_t> cities = path();
        const std::vector<int32_t> tour(cities.begin(), cities.end() - 1);
        ASSERT_EQ(tour.size(), size_t(instance.size()));
        std::vector<int32_t> sorted = tour;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
        const int64_t length = instance.tour_length(tour);
        EXPECT_EQ(double(length), route.sequence()->summary().times.total_travel_time);
        EXPECT_EQ(route.cost, double(length));
        EXPECT_GE(length, optimum);
        EXPECT_LE(double(length), band * double(optimum));
    }
};

TEST(ImproveActive, TsplibToursAsOneRouteNeverBeatTheOptimumAndStayWithinTheBand) {
    struct Case {
        const char* name;
        int64_t optimum;
        // The band of a solve from waiting orders. On berlin52 the insertion leaves a tour 10.6% above the
        // best one that no relocation or 2-opt move shortens. The tabu step's best move there is the
        // reversal of the whole tour, which costs nothing and leaves every order tabu but the middle one,
        // which moves next; the step then has no allowed move and the solve keeps the insertion's tour.
        double wholeBand;
        // Improved from the cities' numbering as well (kroA100 ends there 9.4% above the best tour when the
        // tabu step's iterations without a new best run out).
        bool improved;
    };

    for (const Case c : {Case{"eil51", 426, 1.08, true}, Case{"berlin52", 7542, 1.11, true},
                         Case{"st70", 675, 1.08, true}, Case{"kroA100", 21282, 1.08, false}}) {
        for (const bool whole : {false, true}) {
            if (!whole && !c.improved) {
                continue;
            }
            SCOPED_TRACE(std::string(c.name) + (whole ? " solved from waiting orders" : " improved"));
            TsplibTour t(vrptest::DataFile(std::string(c.name) + ".tsp"));
            ASSERT_TRUE(t.problem);
            Folder& folder = t.problem->folder();
            if (whole) {
                EXPECT_EQ(folder.routes().solve(), kOk);
                ExpectSolveLeftovers(folder);
            } else {
                t.load_in_numbering();
                EXPECT_EQ(ImproveActive(folder), kOk);
                ExpectConsistent(folder);
            }
            t.expect(c.optimum, whole ? c.wholeBand : 1.08);
        }
    }
}

TEST(ImproveActive, TheTabuStepOverATsplibTourEndsOnTheTourThatItsRulesGive) {
    // From the cities' numbering: long runs of worsening and improving moves.
    for (const char* name : {"eil51", "berlin52", "st70"}) {
        SCOPED_TRACE(name);
        TsplibTour t(vrptest::DataFile(std::string(name) + ".tsp"));
        ASSERT_TRUE(t.problem);
        t.load_in_numbering();
        const std::vector<uint32_t> expected = vrptest::TourTabuOracle(t.instance, t.path());
        EXPECT_EQ(ImproveActive(t.problem->folder()), kOk);
        EXPECT_EQ(t.path(), expected);
    }
}

TEST(Solve, ATsplibTourSolvedAsOneRouteIsTheTourThatItsRulesGive) {
    for (const char* name : {"eil51", "berlin52", "st70"}) {
        SCOPED_TRACE(name);
        TsplibTour t(vrptest::DataFile(std::string(name) + ".tsp"));
        ASSERT_TRUE(t.problem);
        const std::vector<uint32_t> expected =
            vrptest::TourTabuOracle(t.instance, vrptest::TourInsertionOracle(t.instance));
        EXPECT_EQ(t.problem->folder().routes().solve(), kOk);
        EXPECT_EQ(t.path(), expected);
    }
}

TEST(ImproveActive, ALargerTsplibTourOfTheSharedDataSolvedAsOneRouteStaysWithinTheBand) {
    const std::string path = vrptest::SharedTsplibFile("ch150.tsp");
    if (path.empty()) {
        GTEST_SKIP() << "no TSPLIB data beside the project: set MERIDANE_DATA_DIR";
    }
    TsplibTour t(path);
    ASSERT_TRUE(t.problem);
    EXPECT_EQ(t.problem->folder().routes().solve(), kOk);
    ExpectSolveLeftovers(t.problem->folder());
    t.expect(6528, 1.08);
}

TEST(ImproveActive, ARouteSolverTourWithSoftWindowsReachesTheBestOrderOfItsStops) {
    // Seven stops around the depot with soft windows that pull against the shortest cycle, three quantity
    // dimensions left empty, single-tour mode and the route solver's objective (violations weigh 11). The
    // tour is improved from a loaded order, and solved whole from waiting orders as the route solver does.
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "solve from waiting orders" : "improve a loaded tour");
        vrptest::Scatter scatter(7, 777u);
        MatrixImpedance calc = MatrixImpedance::FromPoints(scatter.xs, scatter.ys);
        FolderTable table{.dimensions = 3, .tw_kind = 1, .depots = {{.id = 0, .node = 0}}};
        for (int32_t id = 1; id <= 7; ++id) {
            const double ready = 40.0 * ((id * 3) % 7);
            table.orders.push_back(
                {.id = id, .node = id, .service = 2.0, .ready = ready, .due = ready + 30.0});
        }
        table.routes = {{.id = 1, .max_orders = 7, .start_depot = 0, .end_depot = 0}};
        FolderFixture f(table, calc);
        Folder& folder = f.folder();
        Route& route = *f.route(0);
        folder.routes().single_tour = 1;
        ASSERT_EQ(route.set_max_orders(2 * 7 + 7), kOk);
        route.latest_start = kOpen;
        ASSERT_EQ(folder.objective().SetObjParams({1.0, 1.0, 11.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0, 0}), kOk);
        ASSERT_FALSE(route.sequence()->tracks_loads());

        std::vector<int32_t> ids = {1, 2, 3, 4, 5, 6, 7};
        // The oracle: the cheapest of every order of the stops, each priced by loading it.
        double best = 1e300;
        do {
            best = std::min(best, vrptest::LoadedCost(folder, route, ids));
        } while (std::next_permutation(ids.begin(), ids.end()));
        const double start = vrptest::LoadedCost(folder, route, {1, 2, 3, 4, 5, 6, 7});
        ASSERT_GT(start, best);
        ASSERT_EQ(AddImproveStep(folder, 1, Tabu_search(300, 8, 50, 0.0, 0.0), 2, kIntraKinds, 0), kOk);
        if (whole) {
            ASSERT_EQ(folder.unassign_route(&route), kOk);
            ASSERT_EQ(folder.unassigned().count(), 7);
            EXPECT_EQ(folder.routes().solve(), kOk);
            ExpectSolveLeftovers(folder);
        } else {
            folder.orders().for_each([](Order* order) { order->marked = 1; });
            route.active = 1;
            EXPECT_EQ(ImproveActive(folder), kOk);
            ExpectConsistent(folder);
        }
        const std::vector<int32_t> tour = OrderIds(route);
        ASSERT_EQ(tour.size(), 7u);
        EXPECT_NEAR(route.cost, best, 1e-9 * best);
        // The route's cost is what loading its order gives.
        EXPECT_NEAR(vrptest::LoadedCost(folder, route, tour), route.cost, 1e-9 * best);
    }
}

TEST(Solve, KeepsALockedOrderInPlaceAndRoutesEveryOtherOrderAnew) {
    SearchProblem p(6, 2, {{1, 2, 3}, {4}});
    p.order(2).locked = 1;
    for (const int32_t id : {1, 2, 3, 4}) {
        p.order(id).marked = 0;
    }
    ASSERT_EQ(AddImproveStep(p.folder(), 1, Tabu_search(300, 8, 50, 0.0, 0.0), 2, kIntraKinds, 0), kOk);
    EXPECT_EQ(p.folder().routes().solve(), kOk);
    // Orders 5 and 6 were waiting from the start; all six are routed, the locked one still on its route.
    EXPECT_EQ(p.folder().unassigned().count(), 0);
    EXPECT_EQ(p.folder().objective().totals.orders_routed, 6);
    const std::vector<int32_t> first = OrderIds(p.route(0));
    EXPECT_NE(std::find(first.begin(), first.end(), 2), first.end());
    ExpectSolveLeftovers(p.folder());
}

// The customers of a Solomon prefix, every one waiting, solved with the VRP solver's folder set-up.
struct SolomonSolve {
    vrptest::SolomonInstance instance;
    std::unique_ptr<vrptest::PollBound> bound;
    std::optional<vrptest::SolomonSetup> setup;

    SolomonSolve(const std::string& name, int32_t customers, Interrupt* interrupt = nullptr) {
        std::string error;
        auto read = vrptest::ReadSolomon(vrptest::DataFile(name + ".txt"), error, customers);
        EXPECT_TRUE(read) << error;
        if (read) {
            instance = std::move(*read);
            bound = std::make_unique<vrptest::PollBound>(interrupt);
            setup.emplace(instance, bound.get());
            EXPECT_EQ(setup->status, kOk);
            EXPECT_EQ(setup->folder->unassigned().count(), customers);
        }
    }

    Folder& folder() { return *setup->folder; }
};

TEST(Solve, SolomonPrefixesFromWaitingOrdersRouteEveryCustomerFeasiblyAndRepeatExactly) {
    for (const char* name : {"C101", "R101", "RC201"}) {
        for (const int32_t n : {25, 50}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(n));
            // The construction alone, as the VRP solver runs it, for the figure the improvement must not
            // exceed.
            SolomonSolve built(name, n);
            ASSERT_TRUE(built.setup);
            built.folder().orders().for_each([](Order* order) { order->marked = 1; });
            ASSERT_EQ(built.folder().routes().prepare_empty_routes(), kOk);
            for (int32_t r = 0; r < built.folder().routes().count(); ++r) {
                built.folder().routes().get_route(r)->active = 1;
            }
            Insertion_stats stats;
            ASSERT_EQ(Insertion(stats, built.folder()), kOk);
            built.folder().routes().reset_unused_routes();
            ASSERT_EQ(built.folder().unassigned().count(), 0);
            const double constructed = built.folder().objective().totals.cost;

            std::vector<std::vector<int32_t>> first;
            double cost = 0.0;
            for (int run = 0; run < 2; ++run) {
                SolomonSolve s(name, n);
                ASSERT_TRUE(s.setup);
                ASSERT_EQ(s.folder().routes().solve(), kOk);
                EXPECT_EQ(s.folder().unassigned().count(), 0);
                const std::vector<std::vector<int32_t>> routes = vrptest::SolutionRoutes(s.folder());
                const vrptest::RouteCheck check = vrptest::CheckSolomonRoutes(s.instance, routes);
                EXPECT_TRUE(check.feasible()) << check.faults.front();
                const Folder_obj& totals = s.folder().objective().totals;
                EXPECT_EQ(totals.orders_routed, n);
                // Cost is the vehicles' fixed cost plus the distance the independent checker measures.
                EXPECT_NEAR(totals.cost,
                            double(routes.size()) * vrptest::SolomonSetup::kFixedCost + check.distance,
                            1e-6 * totals.cost);
                EXPECT_LE(totals.cost, constructed * (1.0 + 1e-12));
                ExpectSolveLeftovers(s.folder());
                if (run == 0) {
                    first = routes;
                    cost = totals.cost;
                } else {
                    EXPECT_EQ(routes, first);
                    EXPECT_EQ(totals.cost, cost);
                }
            }
        }
    }
}

// A solve as the VRP solver runs the engine, finished by a local search over transfers and exchanges,
// leaves no transfer or exchange that the checker, from the instance alone, accepts and finds cheaper: the
// engine refuses no feasible move of these kinds and misprices none.
TEST(Solve, SolomonSolutionsLeaveNoTransferOrExchangeThatTheIndependentCheckerFindsCheaper) {
    for (const char* name : {"C101", "R101", "RC201"}) {
        SCOPED_TRACE(name);
        SolomonSolve s(name, 100);
        ASSERT_TRUE(s.setup);
        ASSERT_EQ(vrptest::SolveAsVrpSolver(s.folder()), kOk);
        EXPECT_EQ(s.folder().unassigned().count(), 0);
        ExpectSolveLeftovers(s.folder());
        s.folder().orders().for_each([](Order* order) {
            EXPECT_EQ(order->locked, 0) << order->id();
            order->marked = 1;
        });
        std::vector<Route*> used;
        for (int32_t r = 0; r < s.folder().routes().count(); ++r) {
            if (s.folder().routes().get_route(r)->sequence()->order_count() > 0) {
                used.push_back(s.folder().routes().get_route(r));
            }
        }
        Local_search local(INT32_MAX, 0.0, 0.0);
        ASSERT_EQ(vrptest::RunOnRoutes(s.folder(), used, local, {14, 15}), kOk);
        const std::vector<std::vector<int32_t>> routes = vrptest::SolutionRoutes(s.folder());
        const vrptest::RouteCheck check = vrptest::CheckSolomonRoutes(s.instance, routes);
        ASSERT_TRUE(check.feasible()) << check.faults.front();
        const std::optional<std::string> move = vrptest::FindImprovingTransferOrExchange(
            s.instance, routes, vrptest::SolomonSetup::kFixedCost, 1e-6);
        EXPECT_FALSE(move) << *move;
    }
}

TEST(Solve, ACountdownInterruptCancelsAtEveryPollOfAWholeSolveAndLeavesTheFolderConsistent) {
    auto run = [](int64_t n, int64_t* polls) -> int32_t {
        CountdownInterrupt interrupt(n);
        SolomonSolve s("R101", 12, &interrupt);
        if (!s.setup) {
            return kFailure;
        }
        const int32_t status = s.folder().routes().solve();
        if (polls) {
            *polls = interrupt.polls();
        }
        ExpectSolveLeftovers(s.folder());
        // Cancelled or not, whatever is routed is feasible.
        const vrptest::RouteCheck check =
            vrptest::CheckSolomonRoutes(s.instance, vrptest::SolutionRoutes(s.folder()));
        for (const std::string& fault : check.faults) {
            EXPECT_NE(fault.find("visited 0 times"), std::string::npos) << fault;
        }
        return status;
    };
    ExpectCancelledAtEveryPoll(run, 10);
}

TEST(Solve, OutOfMemoryAnywhereGivesAFailingStatusAndLeavesTheFolderConsistent) {
    std::optional<SearchProblem> p;
    int32_t status = kOk;
    const uint64_t reached = testsupport::SweepAllocations(
        [&] {
            p.emplace(8, 3, std::vector<std::vector<int32_t>>{{5, 1, 7}});
            EXPECT_EQ(AddImproveStep(p->folder(), 1, Tabu_search(30, 8, 10, 0.0, 0.0), 2, kIntraKinds, 0),
                      kOk);
            EXPECT_EQ(AddImproveStep(p->folder(), 0, Local_search(INT32_MAX, 0.0, 0.0), 2, kIntraKinds, 0),
                      kOk);
        },
        [&] { status = p->folder().routes().solve(); },
        [&](bool triggered) {
            if (!triggered) {
                EXPECT_EQ(status, kOk);
                EXPECT_EQ(p->folder().unassigned().count(), 0);
            } else {
                EXPECT_TRUE(status == kOk || status == kOutOfMemory || status == kFailure) << status;
            }
            SCOPED_TRACE("status " + std::to_string(status));
            ExpectSolveLeftovers(p->folder());
        });
    EXPECT_GT(reached, 10u);
}

}  // namespace
