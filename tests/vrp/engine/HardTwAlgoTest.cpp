#include "vrp/engine/model/HardTwAlgo.h"

#include <glpk.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Window.h"

namespace {

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

// A route over nodes 0 (depot) and 1..n (order i at node i), visiting the orders in id order.
struct Chain {
    MatrixImpedance calc;
    bool own_end_depot = false;
    std::unique_ptr<FolderFixture> f;
    std::unique_ptr<Hard_tw_algo, Tw_algo::Release> algo;

    // legs[i] is the leg into order i + 1 (the last entry the leg back to the depot).
    // With its own end depot (depot 1, at node 0 too) when asked, so that windows of depot 0 bind the start
    // alone.
    Chain(const std::vector<double>& legs,
          const std::vector<std::vector<Window>>& windows,
          double service = 0.0,
          bool ownEndDepot = false)
        : calc(static_cast<int32_t>(legs.size())),
          own_end_depot(ownEndDepot) {
        const auto n = static_cast<int32_t>(windows.size());
        for (int32_t i = 0; i < n; ++i) {
            calc.set(i, i + 1, legs[i], legs[i]);
        }
        calc.set(n, 0, legs[n], legs[n]);
        build(windows, service, 0);
    }

    // Over a full matrix, leaving one order (skip, when not 0) out of the sequence.
    Chain(MatrixImpedance matrix,
          const std::vector<std::vector<Window>>& windows,
          double service,
          int32_t skip)
        : calc(std::move(matrix)) {
        build(windows, service, skip);
    }

    void build(const std::vector<std::vector<Window>>& windows, double service, int32_t skip) {
        const auto n = static_cast<int32_t>(windows.size());
        FolderTable table{
            .dimensions = 1,
            .depots = {{.id = 0, .node = 0}, {.id = 1, .node = 0}},
            .routes = {{.id = 1, .max_orders = n + 1, .start_depot = 0, .end_depot = own_end_depot ? 1 : 0}}};
        for (int32_t i = 0; i < n; ++i) {
            table.orders.push_back({.id = i + 1, .node = i + 1, .x = double(i + 1), .service = service});
        }
        f = std::make_unique<FolderFixture>(table, calc);
        for (int32_t i = 0; i < n; ++i) {
            if (!windows[i].empty()) {
                EXPECT_EQ(f->order(i + 1)->SetTW(uint32_t(windows[i].size()), windows[i].data()), kOk);
            }
        }
        Route_segment& seq = *route().sequence();
        // The sequence's own evaluation is not under test: the algorithm's, made below, is.
        std::ignore = seq.init_empty();
        int32_t position = 1;
        for (int32_t i = 0; i < n; ++i) {
            if (i + 1 == skip) {
                continue;
            }
            Order_stop* stop = f->order(i + 1)->stop;
            stop->position = position++;
            std::ignore = seq.insert_stop(stop);
        }
        algo.reset(Hard_tw_algo::create(seq));
    }

    Route& route() { return *f->route(0); }

    Stop& stop(int32_t position) { return *route().sequence()->stop_at(position); }

    double total_wait() {
        double sum = 0.0;
        for (int32_t i = 0; i < route().sequence()->count(); ++i) {
            sum += stop(i).wait_time;
        }
        return sum;
    }
};

Window Hard(double a, double c) {
    return {a, c, c};
}

// Random windows along a chain of whole-number legs: none, one, or two, each of a random width.
std::vector<std::vector<Window>> RandomWindows(std::mt19937& random, int n, const std::vector<double>& legs) {
    auto pick = [&](int lo, int hi) {
        return double(std::uniform_int_distribution<int>(lo, hi)(random));
    };
    std::vector<std::vector<Window>> windows(n);
    double clock = pick(0, 30);
    for (int i = 0; i < n; ++i) {
        clock += legs[i] + 2.0;
        const int shape = int(pick(0, 3));
        const double a = std::max(0.0, clock + pick(-25, 15));
        const double c1 = a + pick(0, 20);
        if (shape == 1) {
            windows[i] = {Hard(a, c1)};
        } else if (shape >= 2) {
            const double a2 = c1 + pick(1, 20);
            windows[i] = {Hard(a, c1), Hard(a2, a2 + pick(0, 20))};
        }
    }
    return windows;
}

TEST(HardTwAlgo, FixedStartWaitsAtAnEarlyOrder) {
    Chain c({0.5, 1.0}, {{Hard(9.0, 12.0)}});
    c.route().earliest_start = c.route().latest_start = 8.0;
    EXPECT_EQ(c.algo->schedule(), 0u);
    EXPECT_EQ(c.algo->route_start(), 8.0);
    EXPECT_EQ(c.stop(0).service_start, 8.0);
    EXPECT_DOUBLE_EQ(c.stop(1).wait_time, 0.5);
    EXPECT_DOUBLE_EQ(c.stop(1).service_start, 9.0);
    EXPECT_EQ(c.algo->records(), nullptr);
}

TEST(HardTwAlgo, FlexibleStartAvoidsWaiting) {
    Chain c({10.0, 5.0}, {{Hard(50.0, 60.0)}});
    c.route().earliest_start = 0.0;
    c.route().latest_start = 100.0;
    EXPECT_EQ(c.algo->schedule(), 0u);
    EXPECT_EQ(c.algo->route_start(), 40.0);
    EXPECT_EQ(c.stop(1).service_start, 50.0);
    EXPECT_EQ(c.total_wait(), 0.0);
    EXPECT_TRUE(c.algo->check());
}

TEST(HardTwAlgo, SecondWindowServesALateArrival) {
    for (const bool fixed : {true, false}) {
        SCOPED_TRACE(fixed ? "fixed" : "flexible");
        Chain c({20.0, 1.0}, {{Hard(0.0, 10.0), Hard(30.0, 40.0)}});
        c.route().earliest_start = 5.0;
        c.route().latest_start = fixed ? 5.0 : 6.0;
        EXPECT_EQ(c.algo->schedule(), 0u);
        EXPECT_EQ(c.stop(1).service_start, 30.0);
        EXPECT_TRUE(c.algo->check());
    }
}

TEST(HardTwAlgo, EqualCostCandidatesKeepTheEarlier) {
    // Starting at 0 waits 5 at order 2 (arrives 10, opens 15); starting at 20 waits 5 there too (arrives
    // 30, opens 35); any start between waits longer at order 1.
    Chain c({0.0, 10.0, 0.0}, {{Hard(0.0, 0.0), Hard(20.0, 20.0)}, {Hard(15.0, 15.0), Hard(35.0, 35.0)}});
    c.route().earliest_start = 0.0;
    c.route().latest_start = 20.0;
    EXPECT_EQ(c.algo->schedule(), 0u);
    EXPECT_EQ(c.algo->route_start(), 0.0);
    EXPECT_EQ(c.total_wait(), 5.0);
    EXPECT_EQ(c.stop(2).service_start, 15.0);
    EXPECT_TRUE(c.algo->check());
}

TEST(HardTwAlgo, OpenLatestStartOnlyRaisesTheEarliest) {
    Chain c({10.0, 0.0}, {{{30.0, 40.0, meridane::kOpenTime}}});
    c.route().earliest_start = 0.0;
    c.route().latest_start = 100.0;
    EXPECT_EQ(c.algo->schedule(), 0u);
    ASSERT_NE(c.algo->head(), nullptr);
    EXPECT_EQ(c.algo->head()->start, 20.0);
    EXPECT_EQ(c.algo->head()->end, 100.0);
    EXPECT_EQ(c.algo->head()->next, nullptr);
    EXPECT_EQ(c.algo->route_start(), 20.0);
}

TEST(HardTwAlgo, SecondWindowCutsTheCandidatesAtItsLatestStart) {
    struct Case {
        const char* name;
        double a;  // the order opens then
        std::vector<Hard_tw_algo::Node> nodes;
        double start;
    };

    // The depot may start the route in [0, 5] or [20, 30]; the order ([a, 100]) is reached 10 after the
    // start. The depot's second window, folded last, cuts the candidates at 30: an interval through it ends
    // there, and one that starts beyond it becomes the point 30 with the waiting it then costs at the order.
    // (Every earlier fold is narrowed by the backward pass, so only the depot's cut shows in the list.)
    const std::vector<Case> cases = {
        {"ends at c2", 0.0, {{0.0, 5.0, 0.0, nullptr}, {20.0, 30.0, 0.0, nullptr}}, 0.0},
        {"point at c2", 50.0, {{30.0, 30.0, 10.0, nullptr}}, 30.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Chain c({10.0, 0.0}, {{Hard(k.a, 100.0)}}, 0.0, true);
        const Window depot[] = {Hard(0.0, 5.0), Hard(20.0, 30.0)};
        ASSERT_EQ(c.f->folder().depots().find(0)->SetTW(2, depot), kOk);
        c.route().earliest_start = 0.0;
        c.route().latest_start = 100.0;
        ASSERT_EQ(c.algo->schedule(), 0u);
        EXPECT_TRUE(c.algo->check());
        const Hard_tw_algo::Node* node = c.algo->head();
        for (const Hard_tw_algo::Node& expected : k.nodes) {
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->start, expected.start);
            EXPECT_EQ(node->end, expected.end);
            EXPECT_EQ(node->cost, expected.cost);
            node = node->next;
        }
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(c.algo->route_start(), k.start);
        EXPECT_EQ(c.stop(1).service_start, std::max(k.a, 10.0 + k.start));
    }
}

TEST(HardTwAlgo, FailuresCarryTheirBits) {
    struct Case {
        std::string name;
        double earliest, latest, maxTotal;
        std::vector<Window> windows;
        uint32_t bits;
    };

    const std::vector<Case> cases = {
        {"fixed start too late for the window", 50.0, 50.0, kOpen, {Hard(0.0, 20.0)}, violation::kHardWindow},
        {"flexible start too late for the window",
         50.0,
         60.0,
         kOpen,
         {Hard(0.0, 20.0)},
         violation::kHardWindow},
        {"second window passed too",
         50.0,
         50.0,
         kOpen,
         {Hard(0.0, 5.0), Hard(8.0, 20.0)},
         violation::kHardWindow},
        {"fixed start over the total time", 0.0, 0.0, 15.0, {Hard(30.0, 40.0)}, violation::kWindowDuration},
        {"flexible waiting over the total time",
         0.0,
         5.0,
         30.0,
         {Hard(30.0, 40.0)},
         violation::kWindowDuration},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Chain c({10.0, 10.0}, {k.windows});
        c.route().earliest_start = k.earliest;
        c.route().latest_start = k.latest;
        c.route().MaxTotalTime = k.maxTotal;
        EXPECT_EQ(c.algo->schedule(), k.bits);
        EXPECT_TRUE(c.algo->check());
    }
}

// The least total waiting over every whole-number route start, each scheduled from that start with the
// earliest service at every stop (which no other timetable from the same start beats); -1 when no start
// is feasible. Whole-number data put every breakpoint of the waiting on a whole number, so a single
// whole-number start of least waiting is the only start of least waiting: it goes to uniqueStart (-1 when
// there are several).
double LeastWait(Chain& c, double earliest, double latest, double* uniqueStart = nullptr) {
    const Route_segment& seq = *c.route().sequence();
    double best = -1.0;
    std::vector<double> starts;
    for (double s = earliest; s <= latest; s += 1.0) {
        double t = s;
        bool feasible = true;
        for (int32_t i = 1; i < seq.count() && feasible; ++i) {
            Stop& stop = c.stop(i);
            t += stop.leg_time;
            const meridane::TimeWindowPair& w = *stop.time_windows();
            if (w.count == 0) {
            } else if (t <= w.latest1) {
                t = std::max(t, w.start1);
            } else if (w.count == 2 && t <= w.latest2) {
                t = std::max(t, w.start2);
            } else {
                feasible = false;
            }
            t += stop.service_time;
        }
        if (feasible) {
            double travel = 0.0;
            for (int32_t i = 0; i < seq.count(); ++i) {
                travel += (i > 0 ? c.stop(i).leg_time : 0.0) + c.stop(i).service_time;
            }
            const double wait = t - s - travel;
            if (best < 0.0 || wait < best) {
                best = wait;
                starts.assign(1, s);
            } else if (wait == best) {
                starts.push_back(s);
            }
        }
    }
    if (uniqueStart) {
        *uniqueStart = starts.size() == 1 ? starts[0] : -1.0;
    }
    return best;
}

// The least total waiting as a mixed-integer programme: route start s in [earliest, latest], a service
// start per stop after the previous departure and the leg, inside the first window or, with the stop's
// binary set, the second; the waiting is the last service start less s less the travel and service.
// -1 when the programme is infeasible.
double MilpLeastWait(Chain& c, double earliest, double latest) {
    const Route_segment& seq = *c.route().sequence();
    const int n = seq.count();
    glp_prob* lp = glp_create_prob();
    glp_set_obj_dir(lp, GLP_MIN);
    // Columns 1..n: service starts (column 1 the route start); n+1..2n: window choices.
    glp_add_cols(lp, 2 * n);
    std::vector<int> rows{0}, cols{0};
    std::vector<double> values{0.0};
    auto entry = [&](int row, int col, double value) {
        rows.push_back(row);
        cols.push_back(col);
        values.push_back(value);
    };
    glp_set_col_bnds(lp, 1, earliest == latest ? GLP_FX : GLP_DB, earliest, latest);
    double travel = 0.0;
    for (int i = 0; i < n; ++i) {
        Stop& stop = c.stop(i);
        travel += (i > 0 ? stop.leg_time : 0.0) + stop.service_time;
        if (i > 0) {
            glp_set_col_bnds(lp, i + 1, GLP_LO, 0.0, 0.0);
        }
        glp_set_col_kind(lp, n + i + 1, GLP_BV);
        const meridane::TimeWindowPair& w = *stop.time_windows();
        if (i == 0 || w.count < 2) {
            glp_set_col_bnds(lp, n + i + 1, GLP_FX, 0.0, 0.0);
        }
        if (i > 0) {
            // t_i - t_(i-1) >= service_(i-1) + leg_i
            const int row = glp_add_rows(lp, 1);
            glp_set_row_bnds(lp, row, GLP_LO, c.stop(i - 1).service_time + stop.leg_time, 0.0);
            entry(row, i + 1, 1.0);
            entry(row, i, -1.0);
        }
        if (i > 0 && w.count >= 1) {
            const double a2 = w.count == 2 ? w.start2 : w.start1;
            const double c2 = w.count == 2 ? w.latest2 : w.latest1;
            // t_i - (a2 - a1) y_i >= a1 and t_i - (c2 - c1) y_i <= c1
            int row = glp_add_rows(lp, 1);
            glp_set_row_bnds(lp, row, GLP_LO, w.start1, 0.0);
            entry(row, i + 1, 1.0);
            entry(row, n + i + 1, -(a2 - w.start1));
            row = glp_add_rows(lp, 1);
            glp_set_row_bnds(lp, row, GLP_UP, 0.0, w.latest1);
            entry(row, i + 1, 1.0);
            entry(row, n + i + 1, -(c2 - w.latest1));
        }
    }
    glp_set_obj_coef(lp, n, 1.0);
    glp_set_obj_coef(lp, 1, -1.0);
    glp_load_matrix(lp, int(rows.size()) - 1, rows.data(), cols.data(), values.data());
    glp_iocp parm;
    glp_init_iocp(&parm);
    parm.presolve = GLP_ON;
    parm.msg_lev = GLP_MSG_OFF;
    double result = -1.0;
    if (glp_intopt(lp, &parm) == 0 && glp_mip_status(lp) == GLP_OPT) {
        result = glp_mip_obj_val(lp) + c.stop(n - 1).service_time - (travel);
    }
    glp_delete_prob(lp);
    return result;
}

TEST(HardTwAlgo, FlexibleStartFindsTheLeastWaiting) {
    std::mt19937 random(12345);
    auto pick = [&](int lo, int hi) {
        return double(std::uniform_int_distribution<int>(lo, hi)(random));
    };
    int feasibleRuns = 0;
    int uniqueRuns = 0;
    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int n = int(pick(5, 15));
        std::vector<double> legs;
        for (int i = 0; i <= n; ++i) {
            legs.push_back(pick(0, 12));
        }
        const auto windows = RandomWindows(random, n, legs);
        Chain c(legs, windows, 2.0);
        c.route().earliest_start = 0.0;
        c.route().latest_start = 80.0;
        const uint32_t bits = c.algo->schedule();
        EXPECT_TRUE(c.algo->check());
        double uniqueStart;
        const double oracle = LeastWait(c, 0.0, 80.0, &uniqueStart);
        EXPECT_NEAR(MilpLeastWait(c, 0.0, 80.0), oracle, 1e-6);
        if (oracle < 0.0) {
            EXPECT_EQ(bits, violation::kHardWindow);
            continue;
        }
        ASSERT_EQ(bits, 0u);
        ++feasibleRuns;
        EXPECT_NEAR(c.total_wait(), oracle, 1e-6);
        if (uniqueStart >= 0.0) {
            ++uniqueRuns;
            EXPECT_EQ(c.algo->route_start(), uniqueStart);
        }
        // The timetable holds together: every service start within a window, waits where the vehicle
        // arrives early.
        for (int32_t i = 1; i < c.route().sequence()->count(); ++i) {
            Stop& before = c.stop(i - 1);
            Stop& stop = c.stop(i);
            const double arrival = before.service_start + before.service_time + stop.leg_time;
            EXPECT_NEAR(stop.service_start - arrival, stop.wait_time, 1e-9) << "position " << i;
            EXPECT_GE(stop.wait_time, 0.0);
            const meridane::TimeWindowPair& w = *stop.time_windows();
            if (w.count > 0) {
                const bool inFirst = stop.service_start >= w.start1 && stop.service_start <= w.latest1;
                const bool inSecond =
                    w.count == 2 && stop.service_start >= w.start2 && stop.service_start <= w.latest2;
                EXPECT_TRUE(inFirst || inSecond) << "position " << i;
            }
        }
    }
    EXPECT_GT(feasibleRuns, 50);
    EXPECT_GT(uniqueRuns, 10);
}

// A trial insertion gives the timetable that the real insertion and a full scheduling give, in both
// start modes, with one stop's windows replaced through a change list.
TEST(HardTwAlgo, InsertionEvaluationMatchesTheRealInsertion) {
    std::mt19937 random(777);
    auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    int feasibleRuns = 0;
    for (int run = 0; run < 400; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int n = pick(5, 15);
        MatrixImpedance matrix(n + 1);
        std::vector<double> legs;
        for (int i = 0; i <= n; ++i) {
            for (int j = 0; j <= n; ++j) {
                matrix.set(uint32_t(i), uint32_t(j), i == j ? 0.0 : double(pick(0, 8)), 1.0);
            }
            legs.push_back(6.0);
        }
        auto windows = RandomWindows(random, n, legs);
        const int32_t skip = pick(1, n);
        Chain c(matrix, windows, 2.0, skip);
        const bool fixed = pick(0, 1) == 1;
        c.route().earliest_start = fixed ? double(pick(0, 20)) : 0.0;
        c.route().latest_start = fixed ? c.route().earliest_start : 80.0;
        Route_segment& seq = *c.route().sequence();
        c.algo->schedule();

        const int32_t position = pick(1, seq.count() - 1);
        Order_stop* stop = c.f->order(skip)->stop;
        ASSERT_TRUE(stop->prepare_for_route());
        Tw_insertion trial;
        trial.stop = stop;
        trial.position = position;
        double ignored;
        matrix.query(seq.stop_at(position - 1)->node_id(), stop->node_id(), trial.leg_in, ignored);
        matrix.query(stop->node_id(), seq.stop_at(position)->node_id(), trial.leg_out, ignored);
        // One order of the sequence gets a new window.
        Change_list changes;
        const int32_t changed = pick(1, seq.count() - 2);
        const double a = double(pick(0, 60));
        const Window window = Hard(a, a + pick(20, 120));
        changes.count = 1;
        changes.entries[0].position = changed;
        ASSERT_TRUE(MakeWindows(1, &window, changes.entries[0].windows));
        changes.entries[0].service_time = seq.stop_at(changed)->service_time;
        (changed < position ? trial.before : trial.after) = &changes;
        Time_block result;
        result.latest_inbound = 0.0;
        result.earliest_outbound = kOpen;
        double accumulated =
            stop->service_time + trial.leg_in + trial.leg_out - seq.stop_at(position)->leg_time;
        for (int32_t i = 0; i < seq.count(); ++i) {
            accumulated += (i > 0 ? seq.stop_at(i)->leg_time : 0.0) + seq.stop_at(i)->service_time;
        }
        result.accumulated_time = accumulated;
        std::vector<double> arrivals(size_t(seq.count()) + 1, -1.0);
        std::vector<double> departures(arrivals);
        double stopArrival = -1.0;
        double stopDeparture = -1.0;
        trial.result = &result;
        trial.arrivals = arrivals.data();
        trial.departures = departures.data();
        trial.stop_arrival = &stopArrival;
        trial.stop_departure = &stopDeparture;
        const uint32_t evaluated = c.algo->evaluate_insertion(trial);
        EXPECT_TRUE(c.algo->check());

        Order* changedOrder = c.f->order(int32_t(seq.stop_at(changed)->object_id()));
        ASSERT_EQ(changedOrder->SetTW(1, &window), kOk);
        stop->position = position;
        // The schedule below is what the evaluation is compared with.
        std::ignore = seq.insert_stop(stop);
        const uint32_t real = c.algo->schedule();
        ASSERT_EQ(evaluated, real) << (fixed ? "fixed" : "flexible") << " at " << position << " of "
                                   << seq.count() << " changed " << changed;
        if (real != 0) {
            continue;
        }
        ++feasibleRuns;
        EXPECT_NEAR(result.total_wait, c.total_wait(), 1e-9);
        EXPECT_NEAR(result.total_time, accumulated + c.total_wait(), 1e-9);
        for (int32_t i = 0; i < seq.count(); ++i) {
            Stop& s = c.stop(i);
            EXPECT_NEAR(arrivals[size_t(i)], s.service_start - s.wait_time, 1e-9) << "position " << i;
            EXPECT_NEAR(departures[size_t(i)], s.service_start + s.service_time, 1e-9) << "position " << i;
        }
        EXPECT_NEAR(stopArrival, stop->service_start - stop->wait_time, 1e-9);
        EXPECT_NEAR(stopDeparture, stop->service_start + stop->service_time, 1e-9);
    }
    EXPECT_GT(feasibleRuns, 50);
}

TEST(HardTwAlgo, CloneKeepsTheStartAndFreshArrays) {
    Chain c({10.0, 5.0}, {{Hard(50.0, 60.0)}});
    c.route().earliest_start = 0.0;
    c.route().latest_start = 100.0;
    ASSERT_EQ(c.algo->schedule(), 0u);
    std::unique_ptr<Tw_algo, Tw_algo::Release> copy(c.algo->clone(*c.route().sequence()));
    ASSERT_NE(copy, nullptr);
    auto* hard = static_cast<Hard_tw_algo*>(copy.get());
    EXPECT_EQ(hard->route_start(), 40.0);
    EXPECT_NE(hard->records(), nullptr);
    EXPECT_EQ(hard->head(), nullptr);
    EXPECT_EQ(copy->reserved(), 0x40000000u);
    EXPECT_EQ(copy->schedule(), 0u);
    EXPECT_EQ(hard->route_start(), 40.0);
}

}  // namespace
