/*
 * Exercises a route timetable in which time windows are soft: a stop reached early waits for its
 * window, while one reached late is served at once and its lateness is added up. The tests build a
 * chain route, set order windows and route start bounds, place the orders and then call
 * schedule(), since the start, waits and violations they read are its results. A return of 0 means
 * a timetable was found; other values are violation bits. The last test checks random chains
 * against a separate simulation written here.
 */
#include "vrp/engine/model/SoftTwAlgo.h"

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vrp/BreakRoute.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Window.h"

namespace {

using namespace meridane::VRP;
using vrptest::BreakRoute;
using vrptest::MatrixImpedance;

// Entry i is the travel time to order i + 1 and the last entry leads to the route's end, so n
// orders need n + 1 legs: {1.0, 1.0, 1.0} makes a chain of two orders.
BreakRoute SoftChain(const std::vector<double>& legs, double service = 0.0) {
    return vrptest::ChainRoute(legs, service, 1);
}

// Ids are inserted in ascending order and double as positions, since position 0 holds the start
// stop. The tests rely on order k being reached over legs[k - 1].
void Place(BreakRoute& r, int32_t n) {
    for (int32_t id = 1; id <= n; ++id) {
        r.insert(id, id);
    }
}

// The cast is unchecked, so this may be called just on routes whose sequence runs the soft
// algorithm, as SoftChain's do. The sequence keeps ownership of the returned object.
Soft_tw_algo& Algo(BreakRoute& r) {
    return *static_cast<Soft_tw_algo*>(r.seq().tw_algo());
}

TEST(SoftTwAlgo, LateArrivalIsServedAtOnceAndEarlyOneWaits) {
    struct Case {
        const char* name;
        double reached, a, b;
        double start, wait, violation;
    };

    for (const Case& c :
         {Case{"late", 12.0, 8.0, 10.0, 12.0, 0.0, 2.0}, Case{"early", 7.0, 8.0, 10.0, 8.0, 1.0, 0.0}}) {
        SCOPED_TRACE(c.name);
        // No start bounds are set here and the expected times count from 0, so the first leg is
        // itself the arrival time: 12 is 2 past the window's end, 7 is 1 before its opening.
        BreakRoute r = SoftChain({c.reached, 1.0});
        const Window w{c.a, c.b, c.b};
        ASSERT_EQ(r.f->order(1)->SetTW(1, &w), kOk);
        Place(r, 1);
        ASSERT_EQ(r.seq().schedule(), 0u);
        EXPECT_EQ(r.order(1).service_start, c.start);
        EXPECT_EQ(r.order(1).wait_time, c.wait);
        EXPECT_EQ(r.order(1).violation_time, c.violation);
        EXPECT_EQ(r.seq().summary().times.total_violation, c.violation);
        // Waiting is no violation: the early case has to leave the count at 0.
        EXPECT_EQ(r.seq().summary().times.violated_stops, c.violation > 0.0 ? 1 : 0);
        EXPECT_TRUE(Algo(r).check());
    }
}

TEST(SoftTwAlgo, FlexibleStartAvoidsWaiting) {
    // The order opens at 9.0 and is reached 1.0 after the start.
    for (const double latest : {20.0, 5.0}) {
        BreakRoute r = SoftChain({1.0, 1.0});
        const Window w{9.0, 12.0, 12.0};
        ASSERT_EQ(r.f->order(1)->SetTW(1, &w), kOk);
        r.route().earliest_start = 0.0;
        r.route().latest_start = latest;
        Place(r, 1);
        ASSERT_EQ(r.seq().schedule(), 0u);
        // Arriving at 9 needs a start at 8. A latest start of 20 allows that and nothing waits; a
        // latest start of 5 caps it, so the order is reached at 6 and waits 3.
        const double start = std::min(8.0, latest);
        EXPECT_EQ(Algo(r).start(), start);
        EXPECT_EQ(r.seq().stop_at(0)->service_start, start);
        EXPECT_EQ(r.order(1).service_start, 9.0);
        EXPECT_EQ(r.order(1).wait_time, 8.0 - start);
    }
}

TEST(SoftTwAlgo, WaitingCausedByAnEarlyStartStaysWithinTheMaxTotalTime) {
    struct Case {
        const char* name;
        double latest_start, max_total;
        uint32_t bits;
        double start;
    };

    // Order 1 ([0, 2]) would be on time only when starting by 1, order 2 opens at 9: starting at 1 waits
    // 6 for it. With a total of 5 the start moves later by exactly the excess, to 5.
    const std::vector<Case> cases = {
        {"no limit", 20.0, kOpen, 0u, 1.0},
        {"limit", 20.0, 5.0, 0u, 5.0},
        {"limit beyond the start window", 3.0, 5.0, violation::kWindowDuration, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BreakRoute r = SoftChain({1.0, 1.0, 1.0});
        const Window first{0.0, 2.0, 2.0};
        const Window second{9.0, 20.0, 20.0};
        ASSERT_EQ(r.f->order(1)->SetTW(1, &first), kOk);
        ASSERT_EQ(r.f->order(2)->SetTW(1, &second), kOk);
        r.route().earliest_start = 0.0;
        r.route().latest_start = c.latest_start;
        r.route().MaxTotalTime = c.max_total;
        Place(r, 2);
        // Leaving at 1 ends the route at 10, a total of 9 and so 4 over the limit of 5, which
        // moves the start to 5. If the start window closes at 3, the total is still 7 there, so a
        // violation bit is returned and no start is checked.
        ASSERT_EQ(r.seq().schedule(), c.bits);
        if (c.bits == 0) {
            EXPECT_EQ(Algo(r).start(), c.start);
            EXPECT_EQ(r.order(2).service_start, 9.0);
            // Order 1 is reached 1 after the start and its window ends at 2, so a start at 5 makes
            // it 4 late. Lateness is accepted as the price of keeping the total time.
            EXPECT_EQ(r.order(1).violation_time, c.start - 1.0);
        }
    }
}

TEST(SoftTwAlgo, BoundsThatLeaveNoStart) {
    BreakRoute r = SoftChain({10.0, 10.0});
    r.route().earliest_start = 0.0;
    r.route().latest_start = 100.0;
    // Leaving at 0 reaches the order at 10 but ends the route at 20, past 15, and a later start
    // makes that worse. This bound is not softened into lateness: it comes back as a violation
    // bit.
    ASSERT_EQ(r.f->order(1)->set_outbound_depart_time(15.0), kOk);
    Place(r, 1);
    EXPECT_EQ(r.seq().schedule(), violation::kInboundOutbound);
    EXPECT_TRUE(Algo(r).check());
}

TEST(SoftTwAlgo, CloneCopiesThePairs) {
    BreakRoute r = SoftChain({3.0, 4.0, 5.0});
    const Window w{10.0, 12.0, 12.0};
    ASSERT_EQ(r.f->order(2)->SetTW(1, &w), kOk);
    r.route().latest_start = 50.0;
    Place(r, 2);
    ASSERT_EQ(r.seq().schedule(), 0u);
    // Two orders plus the start and end stops make four pairs. Order 2 opens at 10 and lies 3 + 4
    // after the start, which gives the wait-free start of 3 expected below.
    ASSERT_EQ(Algo(r).paired(), 4);
    EXPECT_EQ(Algo(r).pairs()[0].lo, 3.0);
    // The caller owns the clone and has to give it back through Release, hence the custom deleter.
    std::unique_ptr<Tw_algo, Tw_algo::Release> copy(Algo(r).clone(r.seq()));
    ASSERT_NE(copy, nullptr);
    auto& soft = static_cast<Soft_tw_algo&>(*copy);
    ASSERT_EQ(soft.paired(), 4);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(soft.pairs()[i].lo, Algo(r).pairs()[i].lo);
        EXPECT_EQ(soft.pairs()[i].hi, Algo(r).pairs()[i].hi);
    }
    EXPECT_EQ(soft.start(), 3.0);
    EXPECT_EQ(copy->reserved(), 0x40000000u);
}

// The forward soft timetable from a start: total waiting and lateness.
struct Outcome {
    double wait = 0.0, violation = 0.0;
};

// Recomputes the timetable without the algorithm under test. With legs of 1 and windows [0, 2] and
// [9, 20], a start at 5 reaches order 1 at 6, 4 late, and order 2 at 7, which waits 2.
Outcome Simulate(Route_segment& seq, double start) {
    Outcome o;
    double t = start;
    for (int32_t i = 0; i < seq.count(); ++i) {
        const Stop& stop = *seq.stop_at(i);
        // The first stop is the start itself, so no leg leads to it.
        t += i > 0 ? stop.leg_time : 0.0;
        const meridane::TimeWindowPair& w = *stop.time_windows();
        if (w.count > 0 && t < w.start1) {
            o.wait += w.start1 - t;
            t = w.start1;
        } else if (w.count > 0 && t > w.end1) {
            o.violation += t - w.end1;
        }
        t += stop.service_time;
    }
    return o;
}

// Over random chains: the route starts at the earliest start that needs no waiting, kept within the start
// window and moved later by what waiting would add over MaxTotalTime, whenever that start makes no stop late;
// the timetable is the soft one from the chosen start.
TEST(SoftTwAlgo, StartFollowsTheRule) {
    // The fixed seed repeats the same draws on every run, so a run number in a failure can be
    // reproduced.
    std::mt19937 random(2718);
    auto pick = [&](int lo, int hi) {
        return double(std::uniform_int_distribution<int>(lo, hi)(random));
    };
    int ruled = 0;
    for (int run = 0; run < 300; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int n = int(pick(3, 12));
        std::vector<double> legs;
        for (int i = 0; i <= n; ++i) {
            legs.push_back(pick(0, 15));
        }
        BreakRoute r = SoftChain(legs, pick(0, 4));
        // A rough arrival estimate that keeps the random windows near the time a stop is reached,
        // so that both waiting and lateness occur.
        double clock = pick(0, 60);
        for (int32_t id = 1; id <= n; ++id) {
            clock += legs[size_t(id - 1)] + pick(0, 8);
            if (pick(0, 3) > 0) {
                const double a = std::max(0.0, clock + pick(-30, 30));
                const Window w{a, a + pick(0, 60), kOpen};
                ASSERT_EQ(r.f->order(id)->SetTW(1, &w), kOk);
            }
        }
        Route& route = r.route();
        route.earliest_start = pick(0, 30);
        route.latest_start = route.earliest_start + pick(0, 120);
        if (pick(0, 2) == 0) {
            route.MaxTotalTime = pick(50, 250);
        }
        Place(r, n);
        const uint32_t bits = r.seq().schedule();
        EXPECT_TRUE(Algo(r).check());
        if (bits != 0) {
            EXPECT_NE(bits & (violation::kWindowDuration | violation::kMaxTotalTime), 0u);
            continue;
        }
        Route_segment& seq = r.seq();
        const double start = Algo(r).start();
        const Outcome chosen = Simulate(seq, start);
        EXPECT_NEAR(seq.summary().times.total_wait, chosen.wait, 1e-9);
        EXPECT_NEAR(seq.summary().times.total_violation, chosen.violation, 1e-9);
        // Whole-number data: the earliest start without waiting is a whole number.
        double free = 0.0;
        // Ends because a later start never adds waiting, and once it is past the last opening time
        // none is left.
        while (Simulate(seq, free).wait > 0.0) {
            free += 1.0;
        }
        // When the wait-free start makes a stop late, waiting is weighed against lateness and this
        // simple rule no longer fixes the start.
        if (Simulate(seq, free).violation > 0.0) {
            continue;
        }
        ++ruled;
        double low = route.earliest_start;
        const double accumulated = seq.summary().times.accumulated_time;
        // A route leaving at low before free waits and still ends at free + accumulated. With free
        // 50, accumulated 100, low 20 and a limit of 120 it would last 130, so low rises to 30.
        if (low < free && free + accumulated - low > route.MaxTotalTime) {
            low = free + accumulated - route.MaxTotalTime;
        }
        EXPECT_EQ(start, std::clamp(free, low, route.latest_start));
    }
    // Keeps the test from passing on skipped runs alone.
    EXPECT_GT(ruled, 40);
}

}  // namespace
