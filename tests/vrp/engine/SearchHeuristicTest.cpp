/*
 * Drives the route search from two sides: real neighbourhoods run to the end of a search, and a
 * scripted neighbourhood that dictates each move so that tabu bookkeeping can be checked alone.
 * The early tests take a scrambled sequence through local or tabu search and compare the outcome
 * with costs from freshly loaded sequences. The scripted class replaces its one category with a
 * recorder and applies no moves, so slot ids, tenure and restoring show without cost changes. A
 * neighbourhood must be set up before moves are chosen, and the tests that set one up by hand and
 * then choose or run moves on it tear it down at the end.
 */
#include "vrp/engine/search/SearchHeuristic.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "platform/os/memory.h"

#include "tests/support/vrp/CountdownInterrupt.h"
#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "tests/support/vrp/PollBound.h"
#include "tests/support/vrp/SearchFixture.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Exchange.h"
#include "vrp/engine/search/MoveCategory.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SingleIntra.h"
#include "vrp/engine/search/Transfer.h"
#include "vrp/engine/search/TwoOpt.h"

namespace {

using namespace meridane::VRP;
using vrptest::CountdownInterrupt;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

using vrptest::EnginePtr;
using vrptest::LoadedCost;
using vrptest::MakeNeighborhood;
using vrptest::OrderIds;
using vrptest::SearchProblem;

using Problem = SearchProblem;

// Hands over route 0 alone, so a folder with more routes would have the others left out of the
// search. The result is the status of the run, not a cost.
int32_t RunOnRoute(Problem& p, Search_heuristic& heuristic, std::vector<uint32_t> kinds) {
    return vrptest::RunOnRoutes(p.folder(), {&p.route(0)}, heuristic, std::move(kinds));
}

// A permutation of 1 to 10 far enough from a good order that the searches have improving moves to
// find; the tests rely on the cost falling from here.
const std::vector<int32_t> kScrambled = {7, 2, 9, 4, 1, 10, 3, 8, 5, 6};

// From 10 to 15 the parity of the kind decides the class: 12 must be a Transfer and 13 an
// Exchange, while 0 and 1 must be neither. Kinds 2 and 9 fall in the gap between the ranges, and
// 16 and 100 lie above them, so they must give null.
TEST(MoveCategoryFactory, AnswersTheKindsBuiltAndNullForTheOthers) {
    Problem p(4, 1, {{1, 2, 3, 4}});
    Local_search local(INT32_MAX, 0.0, 0.0);
    uint32_t kinds[] = {0};
    EnginePtr<Greedy_nbr_hood> nbr(Greedy_nbr_hood::create(p.folder(), 1, kinds));
    for (const uint32_t kind : {0u, 1u, 10u, 11u, 12u, 13u, 14u, 15u}) {
        EnginePtr<Move_category> category(make_move_category(kind, local, *nbr, nullptr));
        ASSERT_NE(category, nullptr) << kind;
        EXPECT_EQ(category->kind(), kind);
        const bool transfer = dynamic_cast<Transfer*>(category.get()) != nullptr;
        const bool exchange = dynamic_cast<Exchange*>(category.get()) != nullptr;
        EXPECT_EQ(transfer, kind >= 10 && kind % 2 == 0) << kind;
        EXPECT_EQ(exchange, kind >= 10 && kind % 2 == 1) << kind;
    }
    EXPECT_NE(dynamic_cast<Single_intra*>(
                  EnginePtr<Move_category>(make_move_category(0, local, *nbr, nullptr)).get()),
              nullptr);
    for (const uint32_t kind : {2u, 9u, 16u, 100u}) {
        EXPECT_EQ(make_move_category(kind, local, *nbr, nullptr), nullptr) << kind;
    }
}

// The oracle reloads every relocation and every reversal of the route's sequence: none may be cheaper.
void ExpectNoImprovingRelocationOrReversal(Folder& folder, Route& route, const char* label) {
    // The order and the cost are copied first, because the trials below load other sequences into
    // this same route.
    const std::vector<int32_t> final = OrderIds(route);
    const double cost = route.cost;
    const size_t n = final.size();
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            std::vector<int32_t> moved = final;
            const int32_t id = moved[i];
            moved.erase(moved.begin() + long(i));
            // The position j counts in the list after the removal, so j is where the order ends
            // up. With {1, 2, 3}, i = 0 and j = 2, the erase leaves {2, 3} and the insert gives
            // {2, 3, 1}. When i equals j the sequence is unchanged and the check holds as an
            // equality.
            moved.insert(moved.begin() + long(j), id);
            // The small tolerance absorbs rounding, since the same legs may be summed in another
            // order.
            EXPECT_GE(LoadedCost(folder, route, moved), cost - 1e-9)
                << label << ": relocate " << i << " to " << j;
            // A reversal is the same from either end and a single stop has nothing to reverse, so
            // i < j covers each one once.
            if (i < j) {
                std::vector<int32_t> reversed = final;
                // The end iterator is exclusive, hence the + 1: in {7, 2, 9, 4, 1} with i = 1 and
                // j = 3 the result is {7, 4, 9, 2, 1}.
                std::reverse(reversed.begin() + long(i), reversed.begin() + long(j) + 1);
                EXPECT_GE(LoadedCost(folder, route, reversed), cost - 1e-9)
                    << label << ": reverse " << i << ".." << j;
            }
        }
    }
    // Confirms that the cost left on the route by the search equals a full evaluation; otherwise
    // the comparisons above would have used a wrong baseline.
    EXPECT_DOUBLE_EQ(LoadedCost(folder, route, final), cost) << label;
}

TEST(LocalSearch, EndsWhereNoRelocationOrReversalImproves) {
    Problem p(10, 1, {kScrambled});
    const double before = p.folder().objective().totals.cost;
    Local_search local(INT32_MAX, 0.0, 0.0);
    // Both kinds are enabled because the oracle tries relocations as well as reversals, and an
    // optimum for one kind alone need not be one for the other.
    EXPECT_EQ(RunOnRoute(p, local, {0, 1}), kOk);
    EXPECT_LT(p.route(0).cost, before);
    EXPECT_DOUBLE_EQ(p.folder().objective().totals.cost, p.route(0).cost);
    ExpectNoImprovingRelocationOrReversal(p.folder(), p.route(0), "scatter");
}

TEST(LocalSearch, EndsWhereNoRelocationOrReversalImprovesUnderHardTimeWindows) {
    std::string error;
    const auto instance = vrptest::ReadSolomon(vrptest::DataFile("RC201.txt"), error, 12);
    ASSERT_TRUE(instance) << error;
    vrptest::FolderTable table = vrptest::SolomonTable(*instance);
    // One route has to carry the 12 customers, so the search can only reorder them.
    table.routes.resize(1);
    std::vector<double> xs, ys;
    for (const auto& c : instance->customers) {
        xs.push_back(c.x);
        ys.push_back(c.y);
    }
    MatrixImpedance calc = MatrixImpedance::FromPoints(xs, ys);
    vrptest::FolderFixture f(table, calc);
    // A feasible start: the customers by ready time.
    std::vector<int32_t> start;
    for (int32_t c = 1; c <= instance->customer_count(); ++c) {
        start.push_back(c);
    }
    std::sort(start.begin(), start.end(), [&](int32_t a, int32_t b) {
        return instance->customers[size_t(a)].ready < instance->customers[size_t(b)].ready;
    });
    for (int32_t c = 1; c <= instance->customer_count(); ++c) {
        f.order(c)->marked = 1;
    }
    // Worsened by the costliest feasible relocations, three times over.
    for (int round = 0; round < 3; ++round) {
        // Starting from the current sequence means that a round without a costlier feasible
        // relocation leaves it as it is. A round prices 12 * 12 = 144 candidates against the same
        // start and takes the worst one.
        std::vector<int32_t> worst = start;
        double worstCost = LoadedCost(f.folder(), *f.route(0), start);
        for (size_t i = 0; i < start.size(); ++i) {
            for (size_t j = 0; j < start.size(); ++j) {
                std::vector<int32_t> moved = start;
                const int32_t id = moved[i];
                moved.erase(moved.begin() + long(i));
                moved.insert(moved.begin() + long(j), id);
                const double cost = LoadedCost(f.folder(), *f.route(0), moved);
                // A cost of 1e300 or more stands for a sequence that breaks a constraint. Without
                // this bound the worst candidate would be an infeasible one, and the search would
                // not begin from a valid route.
                if (cost < 1e300 && cost > worstCost) {
                    worst = moved;
                    worstCost = cost;
                }
            }
        }
        start = worst;
    }
    // The last trial loaded a different sequence, so this call also puts the chosen start back on
    // the route before the search runs.
    const double before = LoadedCost(f.folder(), *f.route(0), start);
    ASSERT_LT(before, 1e300);
    Local_search local(INT32_MAX, 0.0, 0.0);
    EXPECT_EQ(vrptest::RunOnRoutes(f.folder(), {f.route(0)}, local, {0, 1}), kOk);
    EXPECT_GT(local.iteration(), 0);
    EXPECT_LT(f.route(0)->cost, before);
    // Guards against a cost that fell because customers were dropped rather than reordered.
    EXPECT_EQ(f.route(0)->sequence()->order_count(), 12);
    ExpectNoImprovingRelocationOrReversal(f.folder(), *f.route(0), "RC201");
}

TEST(LocalSearch, WithoutAnImprovingMoveChangesNothing) {
    Problem p(10, 1, {kScrambled});
    Local_search local(INT32_MAX, 0.0, 0.0);
    EXPECT_EQ(RunOnRoute(p, local, {0, 1}), kOk);
    const std::vector<int32_t> optimum = OrderIds(p.route(0));
    const double cost = p.route(0).cost;
    // A fresh heuristic has its own iteration count, so the zero below speaks for the second run
    // alone.
    Local_search again(INT32_MAX, 0.0, 0.0);
    EXPECT_EQ(RunOnRoute(p, again, {0, 1}), kOk);
    EXPECT_EQ(again.iteration(), 0);
    EXPECT_EQ(OrderIds(p.route(0)), optimum);
    // Compared exactly, not within a tolerance: with no move applied there is no arithmetic that
    // could shift the cost.
    EXPECT_EQ(p.route(0).cost, cost);
}

// Every folder of the suite polls through a bound, so that a search that never ends fails its test: here a
// bound of 20 polls, far below what the local search needs, fails the test and stops the search at once.
TEST(LocalSearch, ASearchPastThePollBoundFailsItsTestAndStops) {
    // Declared before the problem that keeps a pointer to it, so it is destroyed after that
    // problem. The null first argument means that no other interrupt is wrapped.
    vrptest::PollBound bound(nullptr, 20);
    Problem p(10, 1, {kScrambled}, &bound);
    Local_search local(INT32_MAX, 0.0, 0.0);
    // The macro catches the expected failure and passes only if exactly one non-fatal failure with
    // this text was raised, so the bound has to report once and not at each further poll.
    EXPECT_NONFATAL_FAILURE(RunOnRoute(p, local, {0, 1}), "without finishing");
    EXPECT_GT(bound.polls(), 20);
    // The upper limit proves that the search gives up within a few polls of the bound instead of
    // running on.
    EXPECT_LT(bound.polls(), 25);
}

TEST(TabuSearch, ReturnsTheBestSolutionSeenAndRepeatsExactly) {
    std::vector<std::vector<int32_t>> finals;
    std::vector<double> costs;
    // Each run builds its own problem and heuristic, so equal results cannot come from state
    // carried over, and any dependence on addresses or leftover data could show as a difference.
    for (int run = 0; run < 2; ++run) {
        Problem p(10, 1, {kScrambled});
        const double before = p.folder().objective().totals.cost;
        Tabu_search tabu(300, 8, 50, 0.0, 0.0);
        EXPECT_EQ(RunOnRoute(p, tabu, {0, 1}), kOk);
        EXPECT_GT(tabu.iteration(), 50);
        EXPECT_EQ(tabu.slot_count(), 0);
        EXPECT_LT(p.route(0).cost, before);
        // Tabu search accepts worsening moves, so the last solution visited may be worse than the
        // best one. The folder's total must match the recorded best, which shows that the best was
        // put back.
        EXPECT_DOUBLE_EQ(p.folder().objective().totals.cost, tabu.best().cost);
        finals.push_back(OrderIds(p.route(0)));
        costs.push_back(p.route(0).cost);
        // The restored sequence prices as a fresh load of it does.
        EXPECT_DOUBLE_EQ(LoadedCost(p.folder(), p.route(0), finals.back()), costs.back());
    }
    EXPECT_EQ(finals[0], finals[1]);
    // Exact equality is intended: the same moves in the same order must give the same bits.
    EXPECT_EQ(costs[0], costs[1]);
}

TEST(TabuSearch, ANeighbourhoodWithoutMovesLeavesTheRoutesUnchanged) {
    Problem p(1, 1, {{1}});
    const std::vector<int32_t> before = OrderIds(p.route(0));
    Tabu_search tabu(300, 8, 50, 0.0, 0.0);
    // Kind 1 alone has nothing to do on a route with a single stop. Running out of moves at once
    // is a normal end, so the status is still kOk.
    EXPECT_EQ(RunOnRoute(p, tabu, {1}), kOk);
    EXPECT_EQ(tabu.iteration(), 0);
    EXPECT_EQ(OrderIds(p.route(0)), before);
}

TEST(Neighborhood, SetUpTwiceFailsAndAChosenMoveBlocksTheNextChoice) {
    Problem p(10, 1, {kScrambled});
    Local_search local(INT32_MAX, 0.0, 0.0);
    uint32_t kinds[] = {0, 1};
    EnginePtr<Greedy_nbr_hood> nbr(Greedy_nbr_hood::create(p.folder(), 2, kinds));
    Route* routes[] = {&p.route(0)};
    ASSERT_EQ(nbr->set_up(local, 1, routes, INT32_MAX, kOpen, kOpen), kOk);
    // The second call is refused while the first set-up is in force, and the neighbourhood stays
    // usable, as the choice below shows.
    EXPECT_EQ(nbr->set_up(local, 1, routes, INT32_MAX, kOpen, kOpen), kFailure);
    Folder_obj result;
    // The result receives the totals that the folder would have after the move; the folder itself
    // still has its old cost until apply_move.
    const Move_record* move = nbr->choose_move(result, true);
    ASSERT_NE(move, nullptr);
    EXPECT_GT(move->count, 0);
    EXPECT_LT(result.cost, p.folder().objective().totals.cost);
    // A separate object keeps the predicted totals in result intact for the comparison after the
    // move is applied.
    Folder_obj again;
    EXPECT_EQ(nbr->choose_move(again, true), nullptr);
    EXPECT_TRUE(nbr->apply_move());
    EXPECT_DOUBLE_EQ(p.folder().objective().totals.cost, result.cost);
    EXPECT_TRUE(nbr->changed(0));
    // Applying uses up the pending move, so a second call has nothing to apply and returns false.
    EXPECT_FALSE(nbr->apply_move());
    nbr->tear_down();
    EXPECT_FALSE(nbr->is_set_up());
}

TEST(Neighborhood, SlotIdsNumberTheUnassignedOrdersFirstAndReleasedIdsComeBackLastInFirstOut) {
    Problem p(6, 1, {{3, 1, 5}});
    Local_search local(INT32_MAX, 0.0, 0.0);
    uint32_t kinds[] = {0};
    EnginePtr<Greedy_nbr_hood> nbr(Greedy_nbr_hood::create(p.folder(), 1, kinds));
    Route* routes[] = {&p.route(0)};
    ASSERT_EQ(nbr->set_up(local, 1, routes, INT32_MAX, kOpen, kOpen), kOk);
    // Unassigned 2, 4, 6 in id order, then the route's stops in sequence order.
    EXPECT_EQ(p.fixture.order(2)->stop->slot_id, 0);
    EXPECT_EQ(p.fixture.order(4)->stop->slot_id, 1);
    EXPECT_EQ(p.fixture.order(6)->stop->slot_id, 2);
    EXPECT_EQ(p.fixture.order(3)->stop->slot_id, 3);
    EXPECT_EQ(p.fixture.order(5)->stop->slot_id, 5);
    EXPECT_EQ(nbr->next_id(), 6);
    // Releasing does not move next_id, even for ids 6 to 11 that it has not reached. The twelve
    // takes below empty the list from 11 down to 0, and only then does numbering go on from 6.
    for (int32_t id = 0; id < 12; ++id) {
        ASSERT_TRUE(nbr->release_slot_id(id));  // more than one growth step
    }
    for (int32_t id = 11; id >= 0; --id) {
        EXPECT_EQ(nbr->take_slot_id(), id);
    }
    EXPECT_EQ(nbr->take_slot_id(), 6);
    EXPECT_EQ(nbr->take_slot_id(), 7);
}

// A neighbourhood that offers a scripted stop each iteration and applies nothing, with a category that
// records what the tabu search tells it.
class ScriptedCategory final : public Move_category {
public:
    using Move_category::Move_category;

    // Leaves the record as choose_move filled it and reports success.
    bool describe_move(Move_record&) noexcept override { return true; }

    void on_tabu_released(Stop* stop, int32_t position) noexcept override {
        released.push_back({stop, position, heuristic_->iteration()});
    }

    // No candidates come from here, because ScriptedNeighborhood overrides choose_move and takes
    // its moves from the script.
    bool first_candidate(Move_record&, const Folder_obj&, bool) noexcept override { return false; }

    bool next_candidate() noexcept override { return false; }

    void reject_candidate() noexcept override {}

    void keep_candidate() noexcept override {}

    bool evaluate_candidate(Move_record&, Folder_obj&) noexcept override { return false; }

    uint32_t kind() const noexcept override { return 99; }

    // One callback from the tabu search, with the count read at the moment of the call so that a
    // test can check when the tenure ran out.
    struct Release {
        // The iteration of the tabu search when it released the stop.
        Stop* stop;
        int32_t position;
        int32_t iteration;
    };

    std::vector<Release> released;
};

class ScriptedNeighborhood final : public Neighborhood {
public:
    // Set-up runs with an ordinary category first, which numbers the slots as usual. That category
    // is then destroyed before its place is taken by the recorder; overwriting the pointer without
    // this would lose it. The spy member is a second pointer to the object in categories_[0], kept
    // so that tests can read its records.
    ScriptedNeighborhood(Folder& folder, Search_heuristic& heuristic, std::vector<Route*> routes)
        : Neighborhood(folder) {
        const uint32_t kinds[] = {0};
        EXPECT_TRUE(init(1, kinds));
        EXPECT_EQ(set_up(heuristic, int32_t(routes.size()), routes.data(), INT32_MAX, kOpen, kOpen), kOk);
        destroy_categories();
        spy = platform::mem::New<ScriptedCategory>(*this, heuristic, nullptr);
        categories_[0] = spy;
        this->heuristic = &heuristic;
    }

    // Each iteration moves script[iteration] (null: no move); before that, asks whether `probe` may move.
    Move_record* choose_move(Folder_obj& result, bool) noexcept override {
        result = objective_->totals;
        // The size test comes first so that the index is valid. Returning null ends the run, which
        // is how a script limits its own length.
        if (iteration >= int32_t(script.size()) || !script[size_t(iteration)]) {
            return nullptr;
        }
        if (hook) {
            hook(iteration);
        }
        // The record is borrowed for the probe question, naming the probe as staying in place on
        // route 0.
        record_->count = 0;
        record_->add(probe, 0, probe->position, 0, probe->position);
        // The scripted moves leave the cost as it is, so the best cost equals the current one. One
        // unit worse cannot be accepted on cost, so the answer depends on tabu status alone; one
        // unit better beats the best and must be allowed even when tabu.
        Folder_obj worse = objective_->totals;
        worse.cost += 1.0;
        Folder_obj better = objective_->totals;
        better.cost -= 1.0;
        probe_admissible.push_back(heuristic->is_admissible(*record_, worse));
        aspiration.push_back(heuristic->is_admissible(*record_, better));
        // Cleared again before the real move is added; otherwise the probe would count as moved
        // and become tabu as well.
        record_->count = 0;
        Stop* stop = script[size_t(iteration)];
        const Change change = size_t(iteration) < changes.size() ? changes[size_t(iteration)] : Change::kMove;
        // A missing source route marks a created stop and a missing target route a dropped one. A
        // plain move has route 0 on both sides.
        record_->add(stop, change == Change::kCreate ? kNoIndex : 0, stop->position,
                     change == Change::kDrop ? kNoIndex : 0, stop->position);
        chosen_ = 0;
        ++iteration;
        return move_record();
    }

    // What the move of an iteration does to its stop (a move when not given).
    enum class Change {
        kMove,
        kDrop,
        kCreate
    };

    Search_heuristic* heuristic = nullptr;
    ScriptedCategory* spy = nullptr;
    std::vector<Change> changes;
    std::vector<Stop*> script;
    // Must be set before the run, since choose_move reads its position without a check.
    Stop* probe = nullptr;
    std::vector<bool> probe_admissible;
    std::vector<bool> aspiration;
    int32_t iteration = 0;
    void (*hook)(int32_t) = nullptr;
};

TEST(TabuSearch, AMovedStopIsTabuForTheTenureUnlessItBeatsTheBestAndIsReleasedAfterIt) {
    Problem p(4, 1, {{1, 2, 3, 4}});
    Tabu_search tabu(300, 8, 50, 0.0, 0.0);
    ScriptedNeighborhood nbr(p.folder(), tabu, {&p.route(0)});
    Stop* a = p.fixture.order(1)->stop;
    Stop* b = p.fixture.order(2)->stop;
    nbr.probe = a;
    // Stop b is moved again while still tabu, which works because choose_move asks about the probe
    // only and does not filter the scripted stop. The repeats keep renewing its tenure, so just
    // one release is expected.
    nbr.script = {a, b, b, b, b, b, b, b, b, b, b};
    EXPECT_EQ(tabu.run(nbr), kOk);
    // Iteration i asks before the move of that iteration: a moved at 0 is tabu at 1..7 and free from 8 on.
    ASSERT_EQ(nbr.probe_admissible.size(), nbr.script.size());
    for (size_t i = 0; i < nbr.probe_admissible.size(); ++i) {
        // At iteration 0 nothing has moved yet. The move at 0 with a tenure of 8 then blocks a
        // until 0 + 8 = 8.
        EXPECT_EQ(nbr.probe_admissible[i], i == 0 || i >= 8) << "iteration " << i;
        EXPECT_TRUE(nbr.aspiration[i]) << "iteration " << i;
    }
    // a is released at iteration 8 (with its route's list position), b after its last move at 10 only later.
    ASSERT_EQ(nbr.spy->released.size(), 1u);
    EXPECT_EQ(nbr.spy->released[0].stop, a);
    EXPECT_EQ(nbr.spy->released[0].position, 0);
    EXPECT_EQ(nbr.spy->released[0].iteration, 8);
    nbr.tear_down();
}

TEST(TabuSearch, SlotIdsOfDroppedStopsGoToCreatedStopsLastInFirstOut) {
    Problem p(6, 1, {{1, 2, 3, 4, 5, 6}});
    Tabu_search tabu(300, 8, 50, 0.0, 0.0);
    ScriptedNeighborhood nbr(p.folder(), tabu, {&p.route(0)});
    using Change = ScriptedNeighborhood::Change;
    auto stop = [&](int32_t id) -> Order_stop* {
        return p.fixture.order(id)->stop;
    };
    nbr.probe = stop(6);
    nbr.script = {stop(1), stop(2), stop(3), stop(4), stop(5)};
    // The drops free slot 0 and then slot 1. The creations take 1, then 0, and with the free list
    // empty the third takes the next new id, 6, which leaves next_id at 7. Stops 3 to 5 are
    // already on the route, so their earlier ids are replaced.
    nbr.changes = {Change::kDrop, Change::kDrop, Change::kCreate, Change::kCreate, Change::kCreate};
    ASSERT_EQ(stop(1)->slot_id, 0);
    ASSERT_EQ(stop(2)->slot_id, 1);
    EXPECT_EQ(tabu.run(nbr), kOk);
    EXPECT_EQ(stop(3)->slot_id, 1);
    EXPECT_EQ(stop(4)->slot_id, 0);
    EXPECT_EQ(stop(5)->slot_id, 6);
    EXPECT_EQ(nbr.next_id(), 7);
    nbr.tear_down();
}

// The hook is a plain function pointer, so its lambda cannot capture; these globals pass it the
// folder and the specialty.
Folder* gSabotaged = nullptr;
const Specialty* gSpecialty = nullptr;

TEST(TabuSearch, RestoresEveryRouteItCanAndReportsAFailedReload) {
    Problem p(6, 2, {{1, 2, 3}, {4, 5, 6}});
    Tabu_search tabu(300, 8, 3, 0.0, 0.0);
    ScriptedNeighborhood nbr(p.folder(), tabu, {&p.route(0), &p.route(1)});
    nbr.probe = p.fixture.order(1)->stop;
    nbr.script = {p.fixture.order(2)->stop, p.fixture.order(2)->stop};
    // Order 2 gains a specialty that no route has after the solution was saved: its reload is refused.
    gSabotaged = &p.folder();
    gSpecialty = p.folder().add_specialty(7);
    // Acts at iteration 0 only, so the second scripted move does not add the specialty again.
    nbr.hook = [](int32_t iteration) {
        if (iteration == 0) {
            gSabotaged->orders().find(2)->add_spec(gSpecialty);
        }
    };
    EXPECT_EQ(tabu.run(nbr), kFailure);
    // The refused order is left out while the rest of its route is reloaded, and route 1 is
    // restored in full despite the failure. That leaves 2 + 3 = 5 orders routed and order 2
    // unassigned.
    EXPECT_EQ(OrderIds(p.route(0)), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(OrderIds(p.route(1)), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(p.folder().unassigned().find(2), p.fixture.order(2));
    EXPECT_EQ(p.folder().objective().totals.orders_routed, 5);
    nbr.tear_down();
}

TEST(TabuSearch, ACountdownInterruptCancelsAtEveryPollSite) {
    int64_t polls = 0;
    // Counts the polls of a whole run, then cancels at each of them in turn.
    auto run = [](int64_t n, int64_t* count) {
        CountdownInterrupt interrupt(n);
        Problem p(6, 1, {{6, 2, 5, 1, 4, 3}}, &interrupt);
        Tabu_search tabu(300, 8, 10, 0.0, 0.0);
        const int32_t status = RunOnRoute(p, tabu, {0, 1});
        if (count) {
            *count = interrupt.polls();
        }
        // Cancelled or not, the routes hold a complete solution.
        EXPECT_EQ(OrderIds(p.route(0)).size(), 6u);
        return status;
    };
    // A countdown too large to be reached lets the run finish, which gives the number of polls.
    // The figure holds for later runs because the search repeats exactly.
    EXPECT_EQ(run(INT64_MAX, &polls), kOk);
    ASSERT_GT(polls, 2);
    // The step limits the number of runs: 200 polls give a step of 5 and 40 runs, while fewer than
    // 80 polls are tried one by one.
    for (int64_t n = 1; n <= polls; n += std::max<int64_t>(1, polls / 40)) {
        EXPECT_EQ(run(n, nullptr), kCancelled) << "poll " << n;
    }
    // The stepping can pass over the last poll (with 200 it ends at 196), so that one is tried
    // here. One count further is not reached, and the run must finish normally.
    EXPECT_EQ(run(polls, nullptr), kCancelled);
    EXPECT_EQ(run(polls + 1, nullptr), kOk);
}

}  // namespace
