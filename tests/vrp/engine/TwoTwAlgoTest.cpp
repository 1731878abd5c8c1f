#include "vrp/engine/model/TwoTwAlgo.h"

#include <glpk.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vrp/BreakRoute.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Window.h"

namespace {

using namespace meridane::VRP;
using vrptest::BreakRoute;

BreakRoute TwoChain(const std::vector<double>& legs, double service = 0.0) {
    return vrptest::ChainRoute(legs, service, 3);
}

Two_tw_algo& Algo(BreakRoute& r) {
    return *static_cast<Two_tw_algo*>(r.seq().tw_algo());
}

void SetViolationFactor(BreakRoute& r, double factor) {
    Objective_params params = r.f->folder().objective().params();
    params.violation_factor = factor;
    ASSERT_EQ(r.f->folder().objective().SetObjParams(params), kOk);
}

uint32_t Place(BreakRoute& r, int32_t n) {
    uint32_t bits = 0;
    for (int32_t id = 1; id <= n; ++id) {
        bits = r.insert(id, id);
    }
    return bits;
}

TEST(TwoTwAlgo, ArrivalBetweenTheWindowsWaitsForTheSecond) {
    struct Case {
        double reached;
        double start, wait, violation;
    };

    for (const Case& c :
         {Case{13.0, 14.0, 1.0, 0.0}, Case{11.0, 11.0, 0.0, 1.0}, Case{15.0, 15.0, 0.0, 0.0}}) {
        SCOPED_TRACE(c.reached);
        BreakRoute r = TwoChain({c.reached, 1.0});
        const Window windows[] = {{8.0, 10.0, 12.0}, {14.0, 16.0, 16.0}};
        ASSERT_EQ(r.f->order(1)->SetTW(2, windows), kOk);
        ASSERT_EQ(Place(r, 1), 0u);
        EXPECT_EQ(r.order(1).service_start, c.start);
        EXPECT_EQ(r.order(1).wait_time, c.wait);
        EXPECT_EQ(r.order(1).violation_time, c.violation);
        EXPECT_TRUE(Algo(r).check());
    }
    BreakRoute r = TwoChain({17.0, 1.0});
    const Window windows[] = {{8.0, 10.0, 12.0}, {14.0, 16.0, 16.0}};
    ASSERT_EQ(r.f->order(1)->SetTW(2, windows), kOk);
    EXPECT_EQ(Place(r, 1), violation::kMissedWindows);
}

TEST(TwoTwAlgo, WeightDecidesBetweenLatenessAndWaiting) {
    // Order 1 ([0, 5]) is reached 5 after the start, order 2 opens at 30 and is reached 10 after order 1:
    // starting at 0 waits 15 at order 2; starting at 15 waits nowhere but makes order 1 late by 15.
    for (const double factor : {0.0, 0.5, 2.0, 100.0}) {
        SCOPED_TRACE(factor);
        BreakRoute r = TwoChain({5.0, 10.0, 1.0});
        const Window first{0.0, 5.0, 100.0};
        const Window second{30.0, 40.0, 40.0};
        ASSERT_EQ(r.f->order(1)->SetTW(1, &first), kOk);
        ASSERT_EQ(r.f->order(2)->SetTW(1, &second), kOk);
        r.route().earliest_start = 0.0;
        r.route().latest_start = 50.0;
        SetViolationFactor(r, factor);
        ASSERT_EQ(Place(r, 2), 0u);
        const bool late = factor < 1.0;
        EXPECT_EQ(Algo(r).start(), late ? 15.0 : 0.0);
        EXPECT_EQ(r.seq().summary().times.total_wait, late ? 0.0 : 15.0);
        EXPECT_EQ(r.seq().summary().times.total_violation, late ? 15.0 : 0.0);
        EXPECT_EQ(r.seq().summary().times.violated_stops, late ? 1 : 0);
    }
}

TEST(TwoTwAlgo, WindowStartOfZeroAndTies) {
    // A window that starts at 0 sets no lower bound: the only cost is lateness after 10.
    BreakRoute r = TwoChain({5.0, 1.0});
    const Window open{0.0, 10.0, 20.0};
    ASSERT_EQ(r.f->order(1)->SetTW(1, &open), kOk);
    r.route().earliest_start = 0.0;
    r.route().latest_start = 5.0;
    ASSERT_EQ(Place(r, 1), 0u);
    EXPECT_EQ(Algo(r).start(), 0.0);
    EXPECT_EQ(r.seq().summary().times.total_wait, 0.0);

    // Starting at 0 or at 20 waits 5 either way (windows [0, 0] and [20, 20] at order 1, [15, 15] and
    // [35, 35] at order 2); every start between waits longer: the earlier start is kept.
    BreakRoute t = TwoChain({0.0, 10.0, 0.0});
    const Window w1[] = {{0.0, 0.0, 0.0}, {20.0, 20.0, 20.0}};
    const Window w2[] = {{15.0, 15.0, 15.0}, {35.0, 35.0, 35.0}};
    ASSERT_EQ(t.f->order(1)->SetTW(2, w1), kOk);
    ASSERT_EQ(t.f->order(2)->SetTW(2, w2), kOk);
    t.route().earliest_start = 0.0;
    t.route().latest_start = 20.0;
    ASSERT_EQ(Place(t, 2), 0u);
    EXPECT_EQ(Algo(t).start(), 0.0);
    EXPECT_EQ(t.seq().summary().times.total_wait, 5.0);
}

TEST(TwoTwAlgo, StartThatReachesASecondWindowIsACandidate) {
    // Order 2 is served late in its first window up to a start of 10, from 11 in its second at once; order
    // 1 grows late with the start at weight 2, order 3 waits for 40. Starting at 10 costs 40 + 30 = 70, at
    // 11 costs 22 + 29 = 51, while between the two the cost rises from just above 50 towards 51 (waiting for
    // the second window) and no start there is the least: the start at 11 is taken.
    BreakRoute r = TwoChain({0.0, 0.0, 0.0, 0.0});
    const Window first{0.0, 0.0, kOpen};
    const Window second[] = {{0.0, 0.0, 10.0}, {11.0, 11.0, kOpen}};
    const Window third{40.0, 40.0, 40.0};
    ASSERT_EQ(r.f->order(1)->SetTW(1, &first), kOk);
    ASSERT_EQ(r.f->order(2)->SetTW(2, second), kOk);
    ASSERT_EQ(r.f->order(3)->SetTW(1, &third), kOk);
    SetViolationFactor(r, 2.0);
    r.route().earliest_start = 10.0;
    r.route().latest_start = 11.0;
    ASSERT_EQ(Place(r, 3), 0u);
    EXPECT_EQ(Algo(r).start(), 11.0);
    EXPECT_EQ(r.seq().summary().times.total_violation, 11.0);
    EXPECT_EQ(r.seq().summary().times.total_wait, 29.0);
}

// The least weight x lateness + waiting of a chain as a mixed-integer programme that follows the service
// rule: a whole-number route start in [lo, hi]; at each stop the window is the first while the arrival is
// at most its latest start c1, else the second (arrival above c1, at most c2); service starts at the later
// of the arrival and the window start, lateness is the excess over the window end. With whole-number data
// every time is a whole number, so "above c1" is "at least c1 + 1". -1 when infeasible.
double MilpLeastCost(BreakRoute& r, double lo, double hi, double weight) {
    Route_segment& seq = r.seq();
    const int n = seq.count();
    // Every time of these chains stays far below M; GLPK's integrality tolerance times M stays below 1.
    constexpr double M = 2000.0;
    glp_prob* lp = glp_create_prob();
    glp_set_obj_dir(lp, GLP_MIN);
    // Per stop: A arrival, S service start, V lateness, y second window, z waits.
    auto A = [&](int i) {
        return 1 + 5 * i;
    };
    auto S = [&](int i) {
        return 2 + 5 * i;
    };
    auto V = [&](int i) {
        return 3 + 5 * i;
    };
    auto Y = [&](int i) {
        return 4 + 5 * i;
    };
    auto Z = [&](int i) {
        return 5 + 5 * i;
    };
    glp_add_cols(lp, 5 * n);
    std::vector<int> rows{0}, cols{0};
    std::vector<double> values{0.0};
    auto row = [&](int type, double lb, double ub, std::initializer_list<std::pair<int, double>> terms) {
        const int k = glp_add_rows(lp, 1);
        glp_set_row_bnds(lp, k, type, lb, ub);
        for (const auto& [col, value] : terms) {
            rows.push_back(k);
            cols.push_back(col);
            values.push_back(value);
        }
    };
    for (int i = 0; i < n; ++i) {
        const Stop& stop = *seq.stop_at(i);
        glp_set_col_bnds(lp, A(i), GLP_FR, 0.0, 0.0);
        glp_set_col_bnds(lp, S(i), GLP_FR, 0.0, 0.0);
        glp_set_col_bnds(lp, V(i), GLP_LO, 0.0, 0.0);
        glp_set_col_kind(lp, Y(i), GLP_BV);
        glp_set_col_kind(lp, Z(i), GLP_BV);
        glp_set_obj_coef(lp, V(i), weight);
        glp_set_obj_coef(lp, S(i), 1.0);
        glp_set_obj_coef(lp, A(i), -1.0);
        if (i == 0) {
            glp_set_col_kind(lp, A(0), GLP_IV);
            glp_set_col_bnds(lp, A(0), lo == hi ? GLP_FX : GLP_DB, lo, hi);
        } else {
            const Stop& before = *seq.stop_at(i - 1);
            row(GLP_FX, before.service_time + stop.leg_time, before.service_time + stop.leg_time,
                {{A(i), 1.0}, {S(i - 1), -1.0}});
        }
        const meridane::TimeWindowPair& w = *stop.time_windows();
        if (w.count == 0) {
            row(GLP_FX, 0.0, 0.0, {{S(i), 1.0}, {A(i), -1.0}});
            glp_set_col_bnds(lp, Y(i), GLP_FX, 0.0, 0.0);
            glp_set_col_bnds(lp, Z(i), GLP_FX, 0.0, 0.0);
            continue;
        }
        const bool two = w.count == 2;
        const double a2 = two ? w.start2 : w.start1;
        const double b2 = two ? w.end2 : w.end1;
        const double c1 = std::min(w.latest1, M / 2);
        const double c2 = std::min(two ? w.latest2 : w.latest1, M / 2);
        if (!two) {
            glp_set_col_bnds(lp, Y(i), GLP_FX, 0.0, 0.0);
        }
        // A <= c1 + M y, A >= (c1 + 1) y - M (1 - y) ... written as A - (c1 + 1 + M) y >= -M, A <= c2.
        row(GLP_UP, 0.0, c1, {{A(i), 1.0}, {Y(i), -M}});
        row(GLP_LO, -M, 0.0, {{A(i), 1.0}, {Y(i), -(c1 + 1.0 + M)}});
        row(GLP_UP, 0.0, c2, {{A(i), 1.0}});
        // S = max(A, window start): S >= A, S >= a, S <= A + M z, S <= a + M (1 - z).
        row(GLP_LO, 0.0, 0.0, {{S(i), 1.0}, {A(i), -1.0}});
        row(GLP_LO, w.start1, 0.0, {{S(i), 1.0}, {Y(i), -(a2 - w.start1)}});
        row(GLP_UP, 0.0, 0.0, {{S(i), 1.0}, {A(i), -1.0}, {Z(i), -M}});
        row(GLP_UP, 0.0, w.start1 + M, {{S(i), 1.0}, {Y(i), -(a2 - w.start1)}, {Z(i), M}});
        // V >= S - b.
        row(GLP_LO, -w.end1, 0.0, {{V(i), 1.0}, {S(i), -1.0}, {Y(i), b2 - w.end1}});
    }
    glp_load_matrix(lp, int(rows.size()) - 1, rows.data(), cols.data(), values.data());
    glp_iocp parm;
    glp_init_iocp(&parm);
    parm.presolve = GLP_ON;
    parm.msg_lev = GLP_MSG_OFF;
    parm.tol_int = 1e-9;
    double result = -1.0;
    if (glp_intopt(lp, &parm) == 0 && glp_mip_status(lp) == GLP_OPT) {
        result = glp_mip_obj_val(lp);
    }
    glp_delete_prob(lp);
    return result;
}

// weight x lateness + waiting of a chain started at s by the service rule; -1 when a stop misses its windows.
double RuleCost(Route_segment& seq, double s, double weight) {
    double cost = 0.0;
    double t = s;
    for (int32_t i = 0; i < seq.count(); ++i) {
        const Stop& stop = *seq.stop_at(i);
        t += i > 0 ? stop.leg_time : 0.0;
        const meridane::TimeWindowPair& w = *stop.time_windows();
        if (w.count > 0) {
            double a = w.start1, b = w.end1;
            if (t > w.latest1) {
                if (w.count < 2 || t > w.latest2) {
                    return -1.0;
                }
                a = w.start2;
                b = w.end2;
            }
            if (t < a) {
                cost += a - t;
                t = a;
            } else if (t > b) {
                cost += weight * (t - b);
            }
        }
        t += stop.service_time;
    }
    return cost;
}

TEST(TwoTwAlgo, ChosenStartHasTheLeastCost) {
    std::mt19937 random(31337);
    auto pick = [&](int lo, int hi) {
        return double(std::uniform_int_distribution<int>(lo, hi)(random));
    };
    int feasible = 0;
    int infeasible = 0;
    int unique = 0;
    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int n = int(pick(5, 15));
        std::vector<double> legs;
        for (int i = 0; i <= n; ++i) {
            legs.push_back(pick(0, 10));
        }
        BreakRoute r = TwoChain(legs, pick(0, 3));
        double clock = pick(0, 30);
        for (int32_t id = 1; id <= n; ++id) {
            clock += legs[size_t(id - 1)] + 2.0;
            const int shape = int(pick(0, 3));
            const double a = std::max(0.0, clock + pick(-25, 15));
            const double b = a + pick(0, 10);
            const double c = pick(0, 4) == 0 ? kOpen : b + pick(0, 10);
            std::vector<Window> windows;
            if (shape == 1 || (shape >= 2 && c >= kOpen)) {
                windows = {{a, b, c}};
            } else if (shape >= 2) {
                const double a2 = c + pick(1, 20);
                const double b2 = a2 + pick(0, 10);
                windows = {{a, b, c}, {a2, b2, pick(0, 2) == 0 ? kOpen : b2 + pick(0, 10)}};
            }
            if (!windows.empty()) {
                ASSERT_EQ(r.f->order(id)->SetTW(uint32_t(windows.size()), windows.data()), kOk);
            }
        }
        const double factor = std::vector<double>{0.0, 0.5, 1.0, 3.0, 20.0}[size_t(pick(0, 4))];
        SetViolationFactor(r, factor);
        r.route().earliest_start = pick(0, 10);
        r.route().latest_start = r.route().earliest_start + pick(0, 60);
        const uint32_t bits = Place(r, n);
        EXPECT_TRUE(Algo(r).check());
        const double weight = Algo(r).weight();
        const double oracle = MilpLeastCost(r, r.route().earliest_start, r.route().latest_start, weight);
        if (oracle < 0.0) {
            ++infeasible;
            EXPECT_NE(
                bits & (violation::kHardWindow | violation::kMissedWindows | violation::kWindowDuration), 0u)
                << bits;
            continue;
        }
        ASSERT_EQ(bits, 0u) << "oracle " << oracle;
        ++feasible;
        const Time_block& t = r.seq().summary().times;
        EXPECT_NEAR(weight * t.total_violation + t.total_wait, oracle, 1e-6)
            << "start " << Algo(r).start() << " factor " << factor;
        // Whole-number data put every breakpoint on a whole number: a single whole-number start of least
        // cost is the start to choose.
        std::vector<double> best;
        double least = -1.0;
        for (double s = r.route().earliest_start; s <= r.route().latest_start; s += 1.0) {
            const double cost = RuleCost(r.seq(), s, weight);
            if (cost >= 0.0 && (least < 0.0 || cost < least - 1e-9)) {
                least = cost;
                best.assign(1, s);
            } else if (cost >= 0.0 && std::abs(cost - least) <= 1e-9) {
                best.push_back(s);
            }
        }
        EXPECT_NEAR(least, oracle, 1e-6);
        if (best.size() == 1) {
            ++unique;
            EXPECT_EQ(Algo(r).start(), best[0]);
        }
    }
    EXPECT_GT(unique, 50);
    EXPECT_GT(feasible, 100);
    EXPECT_GT(infeasible, 20);
}

}  // namespace
