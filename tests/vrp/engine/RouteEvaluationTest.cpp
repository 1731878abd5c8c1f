/*
 * Tests a route's insertion and reversal evaluations against slower answers: a brute-force search,
 * insertions made for real, reversals done by removing and reinserting stops, and costs worked out
 * by hand. MakeRandomProblem fills a Problem, BuildAndCompare grows its route by cheapest
 * insertion, and CompareInsertion checks the orders still waiting at each step. An evaluation
 * leaves its chosen places in the position fields of the stops, and the real insertion reads them
 * from there, so nothing may move those fields in between. A renewal stop comes back through a
 * separate pointer, and the caller gives up its reference with drop_ref.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FailureSweep.h"
#include "tests/support/vrp/BreakRoute.h"
#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/InsertionOracle.h"
#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/RouteTrial.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/model/Window.h"

namespace {

using namespace meridane::VRP;
using vrptest::BruteForceInsertion;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;
using vrptest::RealInsertion;

// The tolerance grows with the operands: two values near 1000 may differ by about 2e-6. The floor
// of 1.0 keeps it at 1e-9 around zero, where a purely relative bound would shrink to nothing.
// Costs reached along different paths can round differently, so exact equality would be too
// strict.
bool Near(double a, double b) {
    return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::fabs(a) + std::fabs(b));
}

// A problem with the folder, its route 0 and the provider it was built over.
struct Problem {
    // Declared before the fixture because members are destroyed in reverse order: the fixture goes
    // first, while the provider it was built over still exists. The tests assign the real matrix
    // before they build the fixture.
    MatrixImpedance calc{1};
    std::unique_ptr<FolderFixture> f;

    // This and the two accessors below dereference f unchecked, so they may be called once the
    // fixture has been made and not before.
    Route& route() { return *f->route(0); }

    Route_segment& seq() { return *route().sequence(); }

    Order_stop& stop(int32_t id) { return *f->order(id)->stop; }
};

// The engine's best insertion of one order against the brute-force search, then the engine's placement
// made for real: the same feasibility, the same cost, and a placement that costs what the engine said.
void CompareInsertion(Problem& t, int32_t id, const std::string& where) {
    SCOPED_TRACE(where + " order " + std::to_string(id));
    Order_stop& s = t.stop(id);
    // The engine runs first, on stops that no sequence has taken yet.
    Stop* extra = nullptr;
    Route_eval record;
    const bool found = t.route().eval_order_insertion(nullptr, &s, &extra, record);
    const int32_t at = s.position;
    const int32_t partnerAt = s.related_before_stop ? s.related_before_stop->position : kNoIndex;
    const std::optional<Route_eval> oracle = BruteForceInsertion(t.route(), t.seq(), s);
    // The search works on the same stops as the engine and may leave other positions in them.
    // Putting the engine's places back makes the real insertion below test the engine's answer. A
    // plain order has no related_before_stop, and its saved partner position then goes unused.
    s.position = at;
    if (s.related_before_stop) {
        s.related_before_stop->position = partnerAt;
    }
    // A mismatch has to end the function here: the comparisons below dereference the oracle, which
    // is empty when the search found no place.
    ASSERT_EQ(found, oracle.has_value());
    if (!found) {
        EXPECT_EQ(extra, nullptr);
        return;
    }
    EXPECT_TRUE(Near(record.cost, oracle->cost)) << record.cost << " vs " << oracle->cost;
    EXPECT_TRUE(Near(record.plain_cost, oracle->plain_cost))
        << record.plain_cost << " vs " << oracle->plain_cost;
    // Gathers what this insertion adds to the route: the order's stop, the first stop of its pair
    // if it has one, and the renewal stop if the engine asked for one. Each stop carries its own
    // target in its position field.
    std::vector<Stop*> placed = {&s};
    if (s.related_before_stop) {
        placed.push_back(s.related_before_stop);
    }
    if (extra) {
        placed.push_back(extra);
    }
    // The trip-time bit is passed along as tolerated, in step with BuildAndCompare, which accepts
    // the same bit from insert_order_stop.
    const std::optional<Route_eval> real = RealInsertion(t.route(), t.seq(), placed, violation::kTripTime);
    // A refused placement explains little by itself, so the failure text lists the route stop by
    // stop with kind, first drop-off quantity and work[0][0], then the renewal window the sequence
    // reports for s at each position p with its two bounds. The bounds start at -1, which shows up
    // in the text if the call leaves them alone.
    if (!real) {
        std::string text = "count " + std::to_string(t.seq().count()) + " s at " + std::to_string(s.position);
        if (extra)
            text += " renewal at " + std::to_string(extra->position);
        for (int32_t k = 0; k < t.seq().count(); ++k) {
            Stop* st = t.seq().stop_at(k);
            text += " [" + std::to_string(k) + " kind " + std::to_string(st->kind()) + " d " +
                    std::to_string((*st->dropoff_quantity())[0]) + " free " + std::to_string(st->work[0][0]) +
                    "]";
        }
        text += " s d " + std::to_string((*s.dropoff_quantity())[0]);
        for (int32_t p = 1; p < t.seq().count(); ++p) {
            int32_t a = -1, b = -1;
            int32_t w = t.seq().renewal_window_for_insertion(&s, p, a, b);
            text += " w(" + std::to_string(p) + ")=" + std::to_string(w) + ":" + std::to_string(a) + "-" +
                    std::to_string(b);
        }
        ADD_FAILURE() << text;
    }
    ASSERT_TRUE(real.has_value());
    EXPECT_TRUE(Near(real->cost, record.cost)) << real->cost << " vs " << record.cost;
    EXPECT_EQ(real->times.moving_legs, record.times.moving_legs);
    if (extra) {
        extra->drop_ref();
    }
}

// Builds route 0 by cheapest insertion, comparing every insertable order with the brute force at each step.
void BuildAndCompare(Problem& t, const std::vector<int32_t>& ids, const std::string& name) {
    ASSERT_EQ(t.seq().init_empty(), 0u);
    std::vector<int32_t> waiting = ids;
    for (int32_t step = 0; !waiting.empty(); ++step) {
        const std::string where = name + " step " + std::to_string(step);
        // The whole waiting list is compared before anything is inserted, so one state of the
        // route is tested against orders that fit and orders that do not. For the latter, both
        // sides have to find nothing.
        for (int32_t id : waiting) {
            CompareInsertion(t, id, where);
            // A failed ASSERT in CompareInsertion returns from that function alone, so the fatal
            // state is looked up here to stop the build as well.
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
        }
        // The cheapest insertable order goes in.
        int32_t chosen = -1;
        // none() loses to a finite trial, so the first order that can be inserted replaces it.
        // Later orders have to be strictly better, so on a tie the one earlier in the waiting list
        // stays chosen.
        Route_eval best = Route_eval::none();
        for (int32_t id : waiting) {
            Stop* extra = nullptr;
            Route_eval record;
            // The insertability check comes first: when it reports a bit, && skips the evaluation
            // and extra stays null for the release below.
            if (t.route().check_order_insertable(t.f->order(id), nullptr) == 0 &&
                t.route().eval_order_insertion(nullptr, &t.stop(id), &extra, record) &&
                IsBetter(record, best)) {
                best = record;
                chosen = id;
            }
            if (extra) {
                extra->drop_ref();
            }
        }
        // Running out of insertable orders is a normal end, since capacity or windows may keep
        // some off the route. Otherwise each round erases one order, so the loop terminates.
        if (chosen < 0) {
            return;
        }
        Stop* extra = nullptr;
        Route_eval record;
        // The winner is evaluated again because the renewal stop from the selection pass has
        // already been released. The route has not changed since, so an insertion must be found
        // once more, and the call writes the positions that insert_order_stop relies on.
        ASSERT_TRUE(t.route().eval_order_insertion(nullptr, &t.stop(chosen), &extra, record));
        const uint32_t bits = t.route().insert_order_stop(&t.stop(chosen), extra);
        EXPECT_EQ(bits & ~violation::kTripTime, 0u) << where;
        // The predicted cost is held against the route's own cost only when no bit is set. With
        // the trip-time bit the order still leaves the waiting list, but its cost is not compared.
        if (bits == 0) {
            EXPECT_TRUE(Near(t.route().cost, record.cost))
                << where << ": " << t.route().cost << " vs " << record.cost;
        }
        // The caller's reference is given up here even when the stop has just gone into the route,
        // as it was for the evaluations above that inserted nothing.
        if (extra) {
            extra->drop_ref();
        }
        std::erase(waiting, chosen);
    }
}

// Describes one random problem. A tw_kind of 2 gives the orders windows; the other value used here
// is 0, which leaves them without. With pairs, orders should be even: an odd last order would be a
// pickup without a partner and would not be evaluated. break_kind has no effect while breaks is 0.
struct RandomSetting {
    uint32_t seed;
    int32_t orders;
    uint32_t tw_kind;
    bool pairs;
    bool anchors;
    bool renewals;
    // Breaks of the route, each 20 long: time-window breaks within [100 k, 100 k + 300] for k = 1, 2, ...,
    // or breaks due after 120 of travel.
    int32_t breaks = 0;
    int32_t break_kind = Break::kTimeWindow;
};

// Random points in a square with the depot in its middle, optional windows, deliveries of 1 to 3 (or pairs
// carrying them), a few anchored orders, and a renewal depot apart from the start depot.
void MakeRandomProblem(const RandomSetting& setting, Problem& t, std::vector<int32_t>& evaluated) {
    // The numbers are drawn in a fixed order, so an extra draw changes everything drawn after it.
    // The C++ standard fixes the output of mt19937 but leaves the distributions to the library, so
    // the same seed can give a different problem on another standard library.
    std::mt19937 random(setting.seed);
    std::uniform_real_distribution<double> coordinate(0.0, 100.0);
    const int32_t n = setting.orders;
    std::vector<double> xs = {50.0};
    std::vector<double> ys = {50.0};
    // The loop includes n and so adds n + 1 points after the depot: nodes 1 to n for the orders
    // and node n + 1 for the renewal depot. With 12 orders there are 14 points, and node 13 is the
    // renewal depot, present even when the setting has no renewals.
    for (int32_t i = 0; i <= n; ++i) {
        xs.push_back(coordinate(random));
        ys.push_back(coordinate(random));
    }
    t.calc = MatrixImpedance::FromPoints(xs, ys);
    // With renewals the capacity drops to 6. The settings that use them have at least ten orders
    // of at least 1 each, so the route cannot deliver everything in one load and the renewal code
    // is really exercised.
    FolderTable table{.dimensions = 1,
                      .tw_kind = setting.tw_kind,
                      .depots = {{.id = 0, .node = 0, .x = 50.0, .y = 50.0}, {.id = 7, .node = n + 1}},
                      .routes = {{.id = 1, .capacity = {setting.renewals ? 6.0 : 12.0}, .max_orders = n}}};
    for (int32_t i = 1; i <= n; ++i) {
        vrptest::OrderRow row{.id = i, .node = i, .x = xs[size_t(i)], .y = ys[size_t(i)], .service = 5.0};
        if (setting.tw_kind == 2) {
            row.ready = std::uniform_real_distribution<double>(0.0, 300.0)(random);
            // A window is at least 60 long and closes by 700 at the latest, from a ready time up
            // to 300 plus a length up to 400.
            row.due = row.ready + std::uniform_real_distribution<double>(60.0, 400.0)(random);
        }
        // The quantity is drawn for the second order of a pair too, although the loop below
        // overwrites it. Skipping that draw would shift the numbers behind it.
        const double quantity = double(std::uniform_int_distribution<int32_t>(1, 3)(random));
        if (setting.pairs) {
            (i % 2 == 1 ? row.pickup : row.delivery) = {quantity};
        } else {
            row.delivery = {quantity};
        }
        table.orders.push_back(row);
    }
    // Pairs carry one quantity: the second order delivers what the first picked up.
    if (setting.pairs) {
        // Ids start at 1 and the vector at 0, so orders[i - 1] is order i. If order 1 picks up 3
        // and order 2 had drawn 1, order 2 ends up delivering 3. This has to happen before the
        // fixture is built from the table.
        for (int32_t i = 2; i <= n; i += 2) {
            table.orders[size_t(i - 1)].delivery = table.orders[size_t(i - 2)].pickup;
        }
    }
    t.f = std::make_unique<FolderFixture>(table, t.calc);
    for (int32_t i = 1; i <= n; ++i) {
        if (setting.pairs && i % 2 == 0) {
            const double transit = std::uniform_real_distribution<double>(60.0, 600.0)(random);
            EXPECT_EQ(t.f->order(i)->set_before_related_order(t.f->order(i - 1), transit), kOk);
        }
        // About one order in six gets an anchor. With anchors switched off, && skips the draw, so
        // such settings use up no numbers here.
        if (setting.anchors && std::uniform_int_distribution<int32_t>(0, 5)(random) == 0) {
            t.f->order(i)->anchor = std::uniform_int_distribution<int32_t>(1, 2)(random);
        }
        // Of a pair, the second order alone is listed. Its evaluation brings the first stop along
        // through related_before_stop, so listing the first as well would handle the pair twice.
        if (!setting.pairs || i % 2 == 0) {
            evaluated.push_back(i);
        }
    }
    if (setting.renewals) {
        Renewal* renewal = t.route().add_renewal(7, t.f->folder().depots().find(7));
        EXPECT_NE(renewal, nullptr);
        // The renewal and its stop each hold a service time, so both are set to the same 10.
        renewal->service_time = 10.0;
        renewal->stop->service_time = 10.0;
        t.route().trip_limit = 3;
    }
    // Break ids start at 101, away from the order ids. Two time-window breaks get [100, 400] and
    // [200, 500]; these overlap, so the windows leave a choice of where the breaks fall.
    for (int32_t k = 1; k <= setting.breaks; ++k) {
        Break* brk = t.route().add_break(uint32_t(100 + k), setting.break_kind);
        ASSERT_NE(brk, nullptr);
        ASSERT_EQ(brk->set_break_time(20.0), kOk);
        if (setting.break_kind == Break::kTimeWindow) {
            const Window window{100.0 * k, 100.0 * k + 300.0, 100.0 * k + 300.0};
            ASSERT_EQ(brk->SetTW(1, &window), kOk);
        } else {
            ASSERT_EQ(brk->SetMaxTimeBetweenBreaks(120.0), kOk);
        }
    }
    t.route().CostPerUnitDistance = 0.5;
}

TEST(RouteEvaluation, BestInsertionEqualsTheSearchWithoutItsBoundOnRandomRoutes) {
    // The table mixes the features: windows, pairs, anchors and renewals, then breaks alone, with
    // pairs, and with anchors and renewals together. Pairs and renewals do not meet in one
    // setting, so a placement with both a partner and a renewal stop is not covered here.
    const RandomSetting settings[] = {
        {.seed = 1, .orders = 12, .tw_kind = 0, .pairs = false, .anchors = true, .renewals = false},
        {.seed = 2, .orders = 12, .tw_kind = 2, .pairs = false, .anchors = true, .renewals = false},
        {.seed = 3, .orders = 12, .tw_kind = 0, .pairs = true, .anchors = false, .renewals = false},
        {.seed = 4, .orders = 14, .tw_kind = 2, .pairs = true, .anchors = false, .renewals = false},
        {.seed = 5, .orders = 10, .tw_kind = 0, .pairs = false, .anchors = false, .renewals = true},
        {.seed = 6, .orders = 10, .tw_kind = 2, .pairs = false, .anchors = false, .renewals = true},
        {.seed = 7, .orders = 10, .tw_kind = 2, .pairs = false, .anchors = true, .renewals = true},
        {.seed = 8, .orders = 16, .tw_kind = 2, .pairs = true, .anchors = true, .renewals = false},
        {.seed = 9, .orders = 16, .tw_kind = 0, .pairs = true, .anchors = true, .renewals = false},
        {.seed = 10, .orders = 16, .tw_kind = 2, .pairs = true, .anchors = false, .renewals = false},
        {.seed = 11, .orders = 14, .tw_kind = 2, .pairs = false, .anchors = false, .renewals = true},
        {.seed = 12,
         .orders = 12,
         .tw_kind = 2,
         .pairs = false,
         .anchors = false,
         .renewals = false,
         .breaks = 2},
        {.seed = 13,
         .orders = 12,
         .tw_kind = 2,
         .pairs = true,
         .anchors = false,
         .renewals = false,
         .breaks = 1},
        {.seed = 14,
         .orders = 10,
         .tw_kind = 2,
         .pairs = false,
         .anchors = true,
         .renewals = true,
         .breaks = 2},
        {.seed = 15,
         .orders = 10,
         .tw_kind = 0,
         .pairs = false,
         .anchors = false,
         .renewals = false,
         .breaks = 2,
         .break_kind = Break::kMaxTravelTimeBetweenBreaks},
        {.seed = 16,
         .orders = 10,
         .tw_kind = 2,
         .pairs = false,
         .anchors = false,
         .renewals = false,
         .breaks = 2,
         .break_kind = Break::kMaxCumulWorkTime},
    };
    for (const RandomSetting& setting : settings) {
        std::vector<int32_t> evaluated;
        // A fresh Problem per setting keeps stops, positions and costs of one route from reaching
        // the next.
        Problem t;
        MakeRandomProblem(setting, t, evaluated);
        BuildAndCompare(t, evaluated, "seed " + std::to_string(setting.seed));
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST(RouteEvaluation, BestInsertionEqualsTheSearchWithoutItsBoundOnSolomonPrefixes) {
    for (const char* name : {"C101.txt", "R101.txt", "RC201.txt"}) {
        for (const bool renewals : {false, true}) {
            std::string error;
            const auto instance = vrptest::ReadSolomon(vrptest::DataFile(name), error, 20);
            ASSERT_TRUE(instance.has_value()) << error;
            vrptest::SolomonInstance small = *instance;
            // One vehicle is enough, because Problem and its helpers look at route 0 alone.
            small.vehicles = 1;
            Problem t;
            std::vector<double> xs, ys;
            // Customer 0 is the depot. Keeping the file's order makes a customer's index its
            // matrix node, so the ids below start at 1 and the depot stays at node 0.
            for (const vrptest::SolomonCustomer& c : small.customers) {
                xs.push_back(c.x);
                ys.push_back(c.y);
            }
            t.calc = MatrixImpedance::FromPoints(xs, ys);
            t.f = std::make_unique<FolderFixture>(vrptest::SolomonTable(small), t.calc);
            // The route may start no later than the depot's own due time, which is that of
            // customer 0.
            t.route().latest_start = small.customers[0].due;
            if (renewals) {
                // A third of the fleet's capacity, renewed at the depot itself.
                const double third = small.capacity / 3.0;
                t.route().capacity.copy_from(&third);
                ASSERT_NE(t.route().add_renewal(0, t.f->folder().depots().find(0)), nullptr);
                t.route().trip_limit = 3;
            }
            std::vector<int32_t> ids;
            for (int32_t c = 1; c <= small.customer_count(); ++c) {
                ids.push_back(c);
            }
            BuildAndCompare(t, ids, std::string(name) + (renewals ? " with renewals" : ""));
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

}  // namespace

namespace {

TEST(RouteEvaluation, BetterTrialsFollowCostThenPlainCostThenMovingLegs) {
    // The factor lies 2^-43, about 1.1e-13, above 1, so tiny is roughly 10 + 1.1e-12: a different
    // double from 10, yet one that has to count as equal to it.
    const double tiny = 10.0 * (1.0 + std::ldexp(1.0, -43));

    // The first three numbers are the trial, the next three the best so far. In the third row the
    // trial costs a hair more and has 5 legs against 1, yet wins because the costs tie and its
    // plain cost is 4 against 5. The row with everything equal expects false: a trial has to be
    // strictly better to replace the best.
    struct Case {
        const char* name;
        double cost, plain;
        int32_t legs;
        double bestCost, bestPlain;
        int32_t bestLegs;
        bool better;
    } cases[] = {
        {"lower cost", 9.0, 9.0, 5, 10.0, 1.0, 1, true},
        {"higher cost", 11.0, 1.0, 1, 10.0, 9.0, 5, false},
        {"equal cost within tolerance, lower plain cost", tiny, 4.0, 5, 10.0, 5.0, 1, true},
        {"equal costs, fewer legs", 10.0, 5.0, 2, tiny, 5.0, 3, true},
        {"equal costs, same legs", 10.0, 5.0, 3, 10.0, 5.0, 3, false},
        {"open trial against a finite best", kOpen, kOpen, 0, 10.0, 5.0, 9, false},
        {"finite trial against an open best", 1e30, 1e30, 9, kOpen, kOpen, 0, true},
        {"both open: legs decide", kOpen, kOpen, 1, kOpen, kOpen, 2, true},
        {"both open: more legs", 2.0 * kOpen, kOpen, 3, kOpen, kOpen, 2, false},
    };

    for (const Case& c : cases) {
        EXPECT_EQ(IsBetter(c.cost, c.plain, c.legs, c.bestCost, c.bestPlain, c.bestLegs), c.better) << c.name;
    }
    // Covers the overload on whole evaluations: a finite cost beats none() even with 100 moving
    // legs.
    Route_eval finite;
    finite.cost = finite.plain_cost = 1.0;
    finite.times.moving_legs = 100;
    EXPECT_TRUE(IsBetter(finite, Route_eval::none()));
}

// Depot at node 0 and order 1 at node 1 on the route; order 2 at node 2 costs 10 in both positions, with
// three moving legs before order 1 and two after it (or the other way round).
TEST(RouteEvaluation, EqualCostInsertionsGoWhereFewerLegsMove) {
    for (const bool fewerAfter : {true, false}) {
        MatrixImpedance calc(3);
        calc.set_both(0, 1, 5.0, 0.0);
        // Order 2 before order 1 gives 2.5 + 2.5 + 5 = 10 over three moving legs, and after it 5 +
        // 5 + 0 = 10 over two, since the leg back from node 2 is free. The other branch mirrors
        // this: 0 + 5 + 5 before, and 5 + 2.5 + 2.5 after.
        if (fewerAfter) {
            calc.set(0, 2, 2.5, 0.0);
            calc.set(2, 1, 2.5, 0.0);
            calc.set(1, 2, 5.0, 0.0);
            calc.set(2, 0, 0.0, 0.0);
        } else {
            calc.set(0, 2, 0.0, 0.0);
            calc.set(2, 1, 5.0, 0.0);
            calc.set(1, 2, 2.5, 0.0);
            calc.set(2, 0, 2.5, 0.0);
        }
        FolderFixture f({.depots = {{.id = 0, .node = 0}},
                         .orders = {{.id = 1, .node = 1}, {.id = 2, .node = 2}},
                         .routes = {{.id = 1, .start_depot = 0, .end_depot = 0}}},
                        calc);
        f.place(0, 1);
        Stop* extra = nullptr;
        Route_eval record;
        ASSERT_TRUE(f.route(0)->eval_order_insertion(nullptr, f.order(2)->stop, &extra, record));
        EXPECT_EQ(extra, nullptr);
        // Exact equality works because 2.5, 5 and their sums have exact binary values.
        EXPECT_EQ(record.cost, 10.0);
        // The start depot is at 0 and order 1 at 1, so position 2 means after order 1 and position
        // 1 means before it.
        EXPECT_EQ(f.order(2)->stop->position, fewerAfter ? 2 : 1);
        EXPECT_EQ(record.times.moving_legs, 2);
    }
}

// Refusals mark the order with their reason: a second anchored-first order, a delivery that needs a renewal
// on a route without renewal entries, a pair whose load does not fit anywhere.
TEST(RouteEvaluation, RefusedInsertionsMarkTheirReason) {
    MatrixImpedance calc(4);
    calc.set_both(0, 1, 10.0, 1.0);
    calc.set_both(0, 2, 10.0, 1.0);
    calc.set_both(1, 2, 10.0, 1.0);
    calc.set_both(0, 3, 10.0, 1.0);
    calc.set_both(1, 3, 10.0, 1.0);
    calc.set_both(2, 3, 10.0, 1.0);

    struct Case {
        const char* name;
        // The setups return void because the ASSERT macros leave a function with a bare return. A
        // failed ASSERT in a setup ends that lambda and not the test.
        std::function<void(FolderFixture&)> setup;
        int32_t evaluated;
        uint32_t bit;
    } cases[] = {
        {"anchored first twice",
         [](FolderFixture& f) {
             f.order(1)->anchor = Order::kAnchorFirst;
             f.order(2)->anchor = Order::kAnchorFirst;
             f.place(0, 1);
         },
         2, violation::kAnchor},
        {"renewal needed without entries",
         [](FolderFixture& f) {
             f.place(0, 1);
             // Order 1 already takes 4 of the capacity of 5, and 3 more would make 7. A second
             // load would solve this, but the route has no renewal to fetch it.
             const double three = 3.0;
             ASSERT_EQ(f.order(2)->set_dropoff_qty(&three), kOk);
         },
         2, violation::kCapacity},
        {"pair load fits nowhere",
         [](FolderFixture& f) {
             // Order 1 delivers 2 and picks up 2: 3 free on arrival everywhere, the pair carries 4.
             const double two = 2.0;
             const double four = 4.0;
             // These replace the delivery of 4 that the table gives order 1, and they are set
             // before place puts it on the route. Order 3 is the one evaluated, as the second of
             // the pair.
             ASSERT_EQ(f.order(1)->set_dropoff_qty(&two), kOk);
             ASSERT_EQ(f.order(1)->set_pickup_qty(&two), kOk);
             f.place(0, 1);
             ASSERT_EQ(f.order(2)->set_pickup_qty(&four), kOk);
             ASSERT_EQ(f.order(3)->set_dropoff_qty(&four), kOk);
             ASSERT_EQ(f.order(3)->set_before_related_order(f.order(2), 100.0), kOk);
         },
         3, violation::kCapacity},
    };

    for (const Case& c : cases) {
        // Each case gets its own fixture, so the anchors, quantities and relations set by one
        // setup do not carry over.
        FolderFixture f(
            {.depots = {{.id = 0, .node = 0}},
             .orders = {{.id = 1, .node = 1, .delivery = {4.0}}, {.id = 2, .node = 2}, {.id = 3, .node = 3}},
             .routes = {{.id = 1, .capacity = {5.0}, .start_depot = 0, .end_depot = 0}}},
            calc);
        c.setup(f);
        Order* order = f.order(c.evaluated);
        // Cleared after the setup, so that a bit found below comes from this evaluation. The check
        // masks with the expected bit and thus accepts further reasons beside it.
        order->violations = 0;
        Stop* extra = nullptr;
        Route_eval record;
        EXPECT_FALSE(f.route(0)->eval_order_insertion(nullptr, order->stop, &extra, record)) << c.name;
        EXPECT_EQ(extra, nullptr) << c.name;
        EXPECT_EQ(order->violations & c.bit, c.bit) << c.name;
    }
}

// Random routes of plain orders (windows or none): every reversal of a stretch done by repeated swaps
// equals the stretch reversed for real in a copy; i = j re-times and keeps the route as it is.
TEST(RouteEvaluation, RepeatedReversalStepsEqualARealReversal) {
    for (const uint32_t twKind : {0u, 2u}) {
        Problem t;
        std::vector<int32_t> ids;
        MakeRandomProblem({.seed = 20 + twKind,
                           .orders = 9,
                           .tw_kind = twKind,
                           .pairs = false,
                           .anchors = false,
                           .renewals = false},
                          t, ids);
        ASSERT_EQ(t.seq().init_empty(), 0u);
        for (int32_t id : ids) {
            Stop* extra = nullptr;
            Route_eval record;
            // Orders that find no place are left off the route, so its length depends on the seed.
            if (t.route().eval_order_insertion(nullptr, &t.stop(id), &extra, record)) {
                ASSERT_EQ(t.route().insert_order_stop(&t.stop(id), extra), 0u);
            }
        }
        const int32_t n = t.seq().count();
        // Positions 0 and n - 1 are the route's ends and stay out of the stretches. With n = 6
        // there are four stops between them and ten stretches to try, enough for the count at the
        // end to exceed n.
        ASSERT_GE(n, 6);
        int32_t compared = 0;
        for (int32_t i = 1; i < n - 1; ++i) {
            for (int32_t j = i; j < n - 1; ++j) {
                SCOPED_TRACE("tw " + std::to_string(twKind) + " reversal " + std::to_string(i) + ".." +
                             std::to_string(j));
                Route_trial swapped(t.seq());
                Route_eval record;
                bool accepted = true;
                // Each step exchanges the outer two stops and the next one moves inward: 2..5
                // takes (2,5) and (3,4), while 2..4 takes (2,4) and then (3,3) for the middle
                // stop. The steps build on one another in the same copy, so record ends up
                // describing the whole reversal. A refusal ends the loop.
                for (int32_t a = i, b = j; a <= b && accepted; ++a, --b) {
                    accepted = t.route().eval_reversal(*swapped, a, b, record);
                }
                Route_trial real(t.seq());
                std::vector<Stop*> stretch;
                for (int32_t k = i; k <= j; ++k) {
                    stretch.push_back(real->stop_at(k));
                }
                // Only the internal bit matters at this point, because the shortened route is a
                // passing state whose other bits say nothing about the reversal.
                ASSERT_EQ(
                    real->remove_stop_set(int32_t(stretch.size()), stretch.data(), nullptr, nullptr, true) &
                        violation::kInternal,
                    0u);
                for (size_t k = 0; k < stretch.size(); ++k) {
                    // For 2..4 the removed stops get positions 4, 3 and 2. Reversing the vector
                    // afterwards hands them to insert_stops in ascending order of position.
                    stretch[k]->position = j - int32_t(k);
                }
                std::reverse(stretch.begin(), stretch.end());
                const uint32_t bits = real->insert_stops(int32_t(stretch.size()), stretch.data());
                if (bits != 0) {
                    // A stretch of one or two stops is done in a single step, so an acceptance
                    // there must agree with the real route. A longer stretch that the real route
                    // refuses is passed over without a verdict.
                    EXPECT_FALSE(accepted && i + 1 >= j);
                    continue;
                }
                // The steps may be refused although the full reversal fits, because an early step
                // is judged while the inner stops still stand in their old order. Such stretches
                // are not counted as compared.
                if (!accepted) {
                    continue;
                }
                double costs[2];
                // The real copy's cost is computed from its summary of orders and times, and
                // costs[0] is the figure that corresponds to record.cost.
                t.f->folder().objective().calculator().compute(t.route(), real->summary().orders,
                                                               real->summary().times, costs);
                EXPECT_TRUE(Near(record.cost, costs[0])) << record.cost << " vs " << costs[0];
                EXPECT_TRUE(Near(record.times.total_time, real->summary().times.total_time));
                EXPECT_TRUE(Near(record.times.total_distance, real->summary().times.total_distance));
                EXPECT_EQ(record.times.moving_legs, real->summary().times.moving_legs);
                for (int32_t k = 0; k < n; ++k) {
                    EXPECT_EQ(swapped->stop_at(k)->object_id(), real->stop_at(k)->object_id()) << k;
                }
                if (i == j) {
                    EXPECT_TRUE(Near(record.cost, t.route().cost));
                }
                ++compared;
            }
        }
        // Guards against a test that passes because nearly every stretch was skipped.
        EXPECT_GT(compared, n);
    }
}

}  // namespace

namespace {

// Each position of a pair's second stop in half-built random routes: flag 1 places the first stop where a
// real insertion of both is cheapest, flag 0 at the highest position where one fits.
TEST(RouteEvaluation, PairPlacementAtOnePositionIsTheCheapestOrTheLatestFeasible) {
    int32_t placed = 0;
    for (const uint32_t seed : {3u, 4u, 9u, 10u}) {
        Problem t;
        std::vector<int32_t> seconds;
        MakeRandomProblem({.seed = seed,
                           .orders = 14,
                           .tw_kind = seed % 2 == 1 ? 0u : 2u,
                           .pairs = true,
                           .anchors = false,
                           .renewals = false},
                          t, seconds);
        ASSERT_EQ(t.seq().init_empty(), 0u);
        // Inserting only the first half of the pairs leaves the other half free to be tried on a
        // route that already has stops.
        for (size_t i = 0; i < seconds.size() / 2; ++i) {
            Stop* extra = nullptr;
            Route_eval record;
            if (t.route().eval_order_insertion(nullptr, &t.stop(seconds[i]), &extra, record)) {
                ASSERT_EQ(t.route().insert_order_stop(&t.stop(seconds[i]), extra) & ~violation::kTripTime,
                          0u);
            }
        }
        for (int32_t id : seconds) {
            Order_stop& s = t.stop(id);
            // A stop with an owner is already in the sequence, so its pair is passed over.
            if (s.owner()) {
                continue;
            }
            Order_stop& first = *s.related_before_stop;
            for (int32_t p = 1; p < t.seq().count(); ++p) {
                SCOPED_TRACE("seed " + std::to_string(seed) + " order " + std::to_string(id) + " at " +
                             std::to_string(p));
                std::optional<Route_eval> cheapest;
                int32_t latest = kNoIndex;
                for (int32_t k = p; k >= 1; --k) {
                    // Positions are those of the finished route. With p = 3 and k = 1 the first
                    // goes to 1, the stops from 1 to 2 move up to 2 and 3, and the second lands at
                    // 4, right before the stop that was at 3. So s stays at p + 1 for each k, and
                    // k = p puts the two next to each other.
                    first.position = k;
                    s.position = p + 1;
                    const auto real = RealInsertion(t.route(), t.seq(), {&first, &s}, violation::kTripTime);
                    if (real && (!cheapest || IsBetter(*real, *cheapest))) {
                        cheapest = real;
                    }
                    // k runs downward, so the first success is the highest feasible position, and
                    // later successes do not replace it.
                    latest = real && latest == kNoIndex ? k : latest;
                }
                Stop* extra = nullptr;
                Route_eval record;
                const bool best =
                    t.route().eval_stop_insertion(nullptr, &s, p, &extra, record, kOpen, 1, kNoIndex);
                ASSERT_EQ(best, cheapest.has_value());
                EXPECT_EQ(extra, nullptr);
                if (best) {
                    EXPECT_TRUE(Near(record.cost, cheapest->cost)) << record.cost << " vs " << cheapest->cost;
                    EXPECT_EQ(s.position, p + 1);
                    ++placed;
                }
                const bool any =
                    t.route().eval_stop_insertion(nullptr, &s, p, &extra, record, kOpen, 0, kNoIndex);
                ASSERT_EQ(any, best);
                if (any) {
                    EXPECT_EQ(first.position, latest);
                    // Both stops still hold the positions that the evaluation just wrote, so this
                    // insertion checks exactly the placement it reported.
                    const auto real = RealInsertion(t.route(), t.seq(), {&first, &s}, violation::kTripTime);
                    ASSERT_TRUE(real.has_value());
                    EXPECT_TRUE(Near(record.cost, real->cost));
                }
            }
        }
    }
    // Makes sure that the comparisons ran on a fair number of feasible placements and not on
    // refusals alone.
    EXPECT_GT(placed, 30);
}

}  // namespace

namespace {

// Three identical pairs in a row (firsts at node 1, seconds at node 2, one window, one transit limit). A
// plain order at node 3, next to node 1, would be cheapest between two of the firsts, but positions between
// identical orders are not evaluated: it goes before the run, where a real insertion confirms the cost, and
// the skipped position is really cheaper. A fourth identical pair joins the runs at their ends.
TEST(RouteEvaluation, PositionsBetweenIdenticalOrdersAreSkipped) {
    MatrixImpedance calc(4);
    calc.set_both(0, 1, 10.0, 0.0);
    calc.set_both(0, 2, 20.0, 0.0);
    calc.set_both(0, 3, 15.0, 0.0);
    calc.set_both(1, 2, 10.0, 0.0);
    calc.set_both(1, 3, 1.0, 0.0);
    calc.set_both(2, 3, 20.0, 0.0);
    FolderTable table{
        .dimensions = 1,
        .depots = {{.id = 0, .node = 0}},
        .routes = {{.id = 1, .capacity = {10.0}, .max_orders = 10, .start_depot = 0, .end_depot = 0}}};
    for (int32_t id = 1; id <= 9; ++id) {
        // Ids 1, 2, 3 and 8 are firsts at node 1, ids 4, 5, 6 and 9 seconds at node 2, and id 7 is
        // the plain order at node 3. Orders 8 and 9 stay off the route as the fourth pair.
        const int32_t node = id == 7 ? 3 : (id <= 3 || id == 8 ? 1 : 2);
        table.orders.push_back({.id = id, .node = node, .ready = 0.0, .due = 1000.0});
    }
    FolderFixture f(table, calc);
    for (auto [first, second] : {std::pair{1, 4}, {2, 5}, {3, 6}, {8, 9}}) {
        ASSERT_EQ(f.order(second)->set_before_related_order(f.order(first), 500.0), kOk);
    }
    for (int32_t id = 1; id <= 6; ++id) {
        f.place(0, id);
    }
    Route& route = *f.route(0);
    Order_stop& plain = *f.order(7)->stop;
    Stop* extra = nullptr;
    Route_eval record;
    ASSERT_TRUE(route.eval_order_insertion(nullptr, &plain, &extra, record));
    // Before the run, order 7 adds 15 + 1 - 10 = 6. After the firsts it would add 1 + 20 - 10 =
    // 11, and at the end 20 + 15 - 20 = 15, so position 1 wins among the places that are
    // evaluated.
    EXPECT_EQ(plain.position, 1);
    const auto chosen = RealInsertion(route, *route.sequence(), {&plain});
    ASSERT_TRUE(chosen.has_value());
    EXPECT_DOUBLE_EQ(chosen->cost, record.cost);
    // Position 2 lies between orders 1 and 2, where the detour is just the two legs of 1 to node 3
    // and back. Setting it by hand reaches a place that the evaluation passes over.
    plain.position = 2;
    const auto skipped = RealInsertion(route, *route.sequence(), {&plain});
    ASSERT_TRUE(skipped.has_value());
    EXPECT_LT(skipped->cost, record.cost);

    Order_stop& second = *f.order(9)->stop;
    ASSERT_TRUE(route.eval_order_insertion(nullptr, &second, &extra, record));
    // Order 8 follows the firsts at 1 to 3, and order 9 comes right behind it, ahead of the run of
    // seconds. These numbers hold because the trial insertions of order 7 left the route itself
    // unchanged.
    EXPECT_EQ(f.order(8)->stop->position, 4);
    EXPECT_EQ(second.position, 5);
    EXPECT_EQ(extra, nullptr);
}

}  // namespace

namespace {

// Every position of every waiting order on half-built random routes with renewals (and with pairs): the
// insertion at one position finds what the brute force finds there; a cost limit at that cost passes, and
// just below it refuses, unless a renewal visit further from its window's end comes within the limit.
TEST(RouteEvaluation, InsertionAtOnePositionKeepsItsCostLimit) {
    int32_t renewed = 0;
    for (const RandomSetting setting :
         {RandomSetting{
              .seed = 5, .orders = 10, .tw_kind = 0, .pairs = false, .anchors = false, .renewals = true},
          RandomSetting{
              .seed = 6, .orders = 10, .tw_kind = 2, .pairs = false, .anchors = false, .renewals = true},
          RandomSetting{
              .seed = 3, .orders = 12, .tw_kind = 0, .pairs = true, .anchors = false, .renewals = false}}) {
        Problem t;
        std::vector<int32_t> ids;
        MakeRandomProblem(setting, t, ids);
        ASSERT_EQ(t.seq().init_empty(), 0u);
        for (size_t i = 0; i < ids.size() / 2; ++i) {
            Stop* extra = nullptr;
            Route_eval record;
            if (t.route().eval_order_insertion(nullptr, &t.stop(ids[i]), &extra, record)) {
                ASSERT_EQ(t.route().insert_order_stop(&t.stop(ids[i]), extra) & ~violation::kTripTime, 0u);
            }
            if (extra) {
                extra->drop_ref();
            }
        }
        for (int32_t id : ids) {
            Order_stop& s = t.stop(id);
            if (s.owner()) {
                continue;
            }
            for (int32_t p = 1; p < t.seq().count(); ++p) {
                SCOPED_TRACE("seed " + std::to_string(setting.seed) + " order " + std::to_string(id) +
                             " at " + std::to_string(p));
                Stop* extra = nullptr;
                Route_eval record;
                const bool found =
                    t.route().eval_stop_insertion(nullptr, &s, p, &extra, record, kOpen, 1, kNoIndex);
                if (extra) {
                    extra->drop_ref();
                    ++renewed;
                }
                const auto oracle = vrptest::BruteForceInsertionAt(t.route(), t.seq(), s, p);
                ASSERT_EQ(found, oracle.has_value());
                if (!found) {
                    continue;
                }
                EXPECT_TRUE(Near(record.cost, oracle->cost)) << record.cost << " vs " << oracle->cost;
                // For a cost of 100 the limits are 100 and 99.9999999. The first must pass, so the
                // limit is inclusive. The second is below the best cost at this position and
                // passes only together with a renewal stop.
                for (const double factor : {1.0, 1.0 - 1e-9}) {
                    const bool within = t.route().eval_stop_insertion(nullptr, &s, p, &extra, record,
                                                                      oracle->cost * factor, 1, kNoIndex);
                    // Below the cost a renewal visit may still fit further from the window's end, cheaper.
                    if (factor == 1.0 || within) {
                        EXPECT_TRUE(within);
                        EXPECT_LE(record.cost, oracle->cost * factor * (1.0 + 1e-12));
                    }
                    EXPECT_TRUE(factor == 1.0 || !within || extra)
                        << "only a renewal visit passes below the cost";
                    if (extra) {
                        extra->drop_ref();
                        extra = nullptr;
                    }
                }
            }
        }
    }
    // Without enough renewal visits the exception made for them above would go largely untested.
    EXPECT_GT(renewed, 10);
}

}  // namespace

namespace {

// A route of three orders with a break after each of the first two: a reversal step whose stretch holds
// both breaks is refused before it swaps anything; one that holds a single break goes ahead.
TEST(RouteEvaluation, ReversalStepsRefuseStretchesWithTwoBreaks) {
    MatrixImpedance calc(4);
    for (uint32_t a = 0; a < 4; ++a) {
        for (uint32_t b = a + 1; b < 4; ++b) {
            calc.set_both(a, b, 10.0 * (b - a), 1.0);
        }
    }
    const vrptest::BreakRow open{.duration = 5.0, .ready = 0.0, .due = 1000.0};
    vrptest::BreakRoute t(calc, 3, Break::kTimeWindow, {open, open});
    // The second arguments are positions. They leave the order start, order 1, break, order 2,
    // break, order 3, end, and the two position checks confirm that the breaks stand at 2 and 4.
    ASSERT_EQ(t.insert(1, 1), 0u);
    ASSERT_EQ(t.insert(2, 3), 0u);
    ASSERT_EQ(t.insert(3, 5), 0u);
    ASSERT_EQ(t.brk(0).position, 2);
    ASSERT_EQ(t.brk(1).position, 4);

    struct Case {
        int32_t i, j;
        bool accepted;
    } cases[] = {{1, 5, false}, {2, 4, false}, {1, 3, true}, {3, 5, true}, {4, 4, true}};

    for (const Case& c : cases) {
        Route_trial trial(t.seq());
        Route_eval record;
        EXPECT_EQ(t.route().eval_reversal(*trial, c.i, c.j, record), c.accepted) << c.i << ".." << c.j;
        const Stop* now = trial->stop_at(c.i);
        const Stop* was = t.seq().stop_at(c.i);
        // The kind is compared beside the id because a break and an order could share an id. A
        // refused step must leave the copy as it was, and so must the accepted 4..4, which has
        // nothing to exchange.
        const bool swapped = now->kind() != was->kind() || now->object_id() != was->object_id();
        EXPECT_EQ(swapped, c.accepted && c.i != c.j) << c.i << ".." << c.j;
    }
}

}  // namespace

namespace {

// The best insertion of a pair and of an order that needs a renewal visit, with each allocation failing in
// turn: the evaluation finds the same cost or nothing, and every trial copy and stop it made is given back.
TEST(RouteEvaluation, InsertionEvaluationsThatLoseACopyGiveEverythingBack) {
    MatrixImpedance calc(3);
    calc.set_both(0, 1, 10.0, 1.0);
    calc.set_both(0, 2, 20.0, 1.0);
    calc.set_both(1, 2, 15.0, 1.0);
    for (const bool pair : {true, false}) {
        // An optional, so that setup can destroy the old fixture and build a new one in place
        // before each run of the sweep.
        std::optional<FolderFixture> f;
        const FolderTable table{
            .dimensions = 1,
            .depots = {{.id = 0, .node = 0}},
            .orders = {{.id = 1, .node = 1, .delivery = {3.0}},
                       {.id = 2, .node = 2, .pickup = {1.0}},
                       {.id = 3, .node = 1, .delivery = {pair ? 1.0 : 3.0}}},
            .routes = {{.id = 1, .capacity = {5.0}, .max_orders = 4, .start_depot = 0, .end_depot = 0}}};
        auto setup = [&] {
            f.emplace(table, calc);
            if (pair) {
                ASSERT_EQ(f->order(3)->set_before_related_order(f->order(2), 100.0), kOk);
            } else {
                ASSERT_NE(f->route(0)->add_renewal(0, f->folder().depots().find(0)), nullptr);
            }
            f->place(0, 1);
        };
        auto evaluate = [&](Route_eval& record) {
            Stop* extra = nullptr;
            const bool found = f->route(0)->eval_order_insertion(nullptr, f->order(3)->stop, &extra, record);
            EXPECT_EQ(extra != nullptr, found && !pair);
            // The stop is released before evaluate returns; otherwise the counts compared in the
            // sweep would still include it.
            if (extra) {
                extra->drop_ref();
            }
            return found;
        };
        setup();
        Route_eval expected;
        ASSERT_TRUE(evaluate(expected));
        const uint64_t failures = testsupport::SweepAllocations(
            setup,
            [&] {
                // The counts are taken after the setup, so they cover the fixture's own stops and
                // quantities, and a difference afterwards comes from the evaluation alone.
                const int32_t stops = f->folder().live(Folder::kOrderStopPool);
                const int32_t visits = f->folder().live(Folder::kRenewalStopPool);
                const int32_t quantities = f->folder().live_quantities();
                Route_eval record;
                if (evaluate(record)) {
                    // The evaluation repeats the same arithmetic on an identical fixture, so the
                    // cost has to match exactly. Finding nothing is accepted too, and the counts
                    // below are checked either way.
                    EXPECT_EQ(record.cost, expected.cost);
                }
                EXPECT_EQ(f->folder().live(Folder::kOrderStopPool), stops);
                EXPECT_EQ(f->folder().live(Folder::kRenewalStopPool), visits);
                EXPECT_EQ(f->folder().live_quantities(), quantities);
            },
            [](bool) {});
        // At least one allocation must really have failed; otherwise the sweep would have shown
        // nothing beyond an ordinary run.
        EXPECT_GT(failures, 0u) << pair;
    }
}

}  // namespace
