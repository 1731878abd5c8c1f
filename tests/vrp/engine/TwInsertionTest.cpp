/*
 * Compares the trial insertion of an order into a route with the real insertion of the same order,
 * on random routes and on one route worked out by hand. A random run builds a route with breaks,
 * gives its orders windows, inserts some of them for real and keeps the last order out. That order
 * is first evaluated, with its refusal bits, totals and timetable written to local variables, and
 * then really inserted, after which both outcomes are compared. The evaluation has to come first,
 * since the real insertion changes the sequence it reads. Closing counts make sure the random runs
 * reached the cases of interest.
 */
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vrp/BreakRoute.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/TwAlgo.h"
#include "vrp/engine/model/Window.h"

namespace {

using namespace meridane::VRP;
using vrptest::BreakRoute;
using vrptest::BreakRow;
using vrptest::MatrixImpedance;

// Random windows of orders 1..n: none, one or two, each (a, b, c) with some allowed lateness.
void SetRandomWindows(BreakRoute& r, int32_t n, std::mt19937& random) {
    // Both bounds are included: pick(0, 3) has four equally likely results, so comparing it with 0
    // is true one time in four.
    auto pick = [&](int lo, int hi) {
        return double(std::uniform_int_distribution<int>(lo, hi)(random));
    };
    double clock = pick(0, 40);
    for (int32_t id = 1; id <= n; ++id) {
        // The clock only moves forward, so windows tend to open later for higher ids, while the
        // wide spread around it still lets neighbours overlap or swap.
        clock += pick(0, 25);
        const int shape = int(pick(0, 3));
        const double a = std::max(0.0, clock + pick(-40, 20));
        const double b = a + pick(0, 30);
        const double c = pick(0, 3) == 0 ? kOpen : b + pick(0, 20);
        std::vector<Window> windows;
        // Shape 0 leaves the order without windows. Shapes 2 and 3 ask for two, but a first window
        // with an open latest start leaves no room for a second, so such an order gets one.
        if (shape == 1 || (shape >= 2 && c >= kOpen)) {
            windows = {{a, b, c}};
        } else if (shape >= 2) {
            // Starts at least 1 after the first window's latest start, so the two never touch: c =
            // 30 gives a2 from 31 to 70.
            const double a2 = c + pick(1, 40);
            const double b2 = a2 + pick(0, 30);
            windows = {{a, b, c}, {a2, b2, pick(0, 2) == 0 ? kOpen : b2 + pick(0, 20)}};
        }
        if (!windows.empty()) {
            ASSERT_EQ(r.f->order(id)->SetTW(uint32_t(windows.size()), windows.data()), kOk);
        }
    }
}

// A trial insertion (legs and breaks, then the time-window part) gives what the real insertion and a full
// reschedule give, over random routes with breaks of every kind, fixed and flexible starts.
void CheckInsertionsMatchTheRealOnes(uint32_t twKind, uint32_t seed) {
    std::mt19937 random(seed);
    auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    int compared = 0;
    int waited = 0;
    int late = 0;
    int refused = 0;
    int quick = 0;
    for (int run = 0; run < 500; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Cycles through break kinds 1, 2, 3, so each gets about a third of the 500 runs.
        const int kind = 1 + run % 3;
        const auto made = vrptest::RandomBreakRoute(random, kind,
                                                    {.min_orders = 3,
                                                     .max_orders = 12,
                                                     .max_leg = 25,
                                                     .min_breaks = 0,
                                                     .max_breaks = 3,
                                                     .max_duration = 15,
                                                     .min_width = 10,
                                                     .max_width = 120,
                                                     .travel_low = 40,
                                                     .travel_high = 150,
                                                     .work_low = 80,
                                                     .time_to_end = false},
                                                    twKind);
        BreakRoute& r = *made;
        const int n = int(r.f->folder().orders().count());
        Route& route = r.route();
        ASSERT_NE(r.seq().tw_algo(), nullptr);
        SetRandomWindows(r, n, random);
        // One run in three has a fixed start; the others may start up to 80 later than the
        // earliest start.
        if (pick(0, 2) == 0) {
            route.earliest_start = route.latest_start = double(pick(0, 30));
        } else {
            route.earliest_start = double(pick(0, 20));
            route.latest_start = route.earliest_start + pick(0, 80);
        }
        if (pick(0, 4) == 0) {
            route.MaxTotalTime = double(pick(60, 300));
        }
        if (pick(0, 4) == 0) {
            ASSERT_EQ(r.f->order(n)->set_inbound_arrive_time(double(pick(0, 60))), kOk);
        }
        uint32_t bits = r.seq().init_empty();
        // At least one order is inserted and order n never is, which leaves it free for the trial.
        const int held = pick(1, n - 1);
        for (int id = 1; id <= held; ++id) {
            // Positions run from 1 to count - 1, so the first and last stops of the sequence keep
            // their places.
            bits = r.insert(id, pick(1, r.seq().count() - 1));
            EXPECT_TRUE(r.seq().tw_algo()->check());
        }
        // A route that already breaks a rule is no base for a comparison, so the run ends here.
        if (bits != 0) {
            continue;
        }
        Route_segment& seq = r.seq();
        Order_stop& s = r.order(n);
        ASSERT_TRUE(s.prepare_for_route());
        const int32_t p = pick(1, seq.count() - 1);
        Time_block record;
        uint32_t evaluated = seq.evaluate_insertion_times(&s, p, record);
        // The timetable of the evaluation, as the pair checks read it: every position with the stop in place.
        std::vector<double> arrivals(size_t(seq.count()) + 1, -1.0);
        // Both vectors have count + 1 slots, which equals seq.count() once the order is really in,
        // so the final loop covers them exactly.
        std::vector<double> departures(arrivals);
        double stopArrival = -1.0;
        double stopDeparture = -1.0;
        if (evaluated == 0) {
            evaluated = seq.evaluate_stop_insertion(&s, p, record);
            EXPECT_TRUE(seq.tw_algo()->check());
            // The trial gets a copy, so that record keeps the totals compared with the real
            // summary below.
            Time_block timed = record;
            Tw_insertion trial{&s,
                               p,
                               seq.workspace.leg_in_time,
                               seq.workspace.leg_out_time,
                               &seq.workspace.changes[0],
                               &seq.workspace.changes[1],
                               &timed,
                               arrivals.data(),
                               departures.data(),
                               &stopArrival,
                               &stopDeparture};
            // Asked again because evaluate_stop_insertion has just replaced the value tested
            // above.
            if (evaluated == 0) {
                EXPECT_EQ(seq.tw_algo()->evaluate_insertion(trial), 0u);
            }
        }
        const uint32_t real = r.insert(n, p);
        EXPECT_TRUE(seq.tw_algo()->check());
        ASSERT_EQ(evaluated == 0, real == 0) << "evaluated " << evaluated << " real " << real << " kind "
                                             << kind << " at " << p << " of " << seq.count();
        const uint32_t windowBits =
            violation::kHardWindow | violation::kMissedWindows | violation::kWindowDuration;
        if (evaluated == violation::kHardWindow && real == violation::kMissedWindows) {
            // The two-window quick test saw a window missed for sure before the full rebuild said where.
            ++quick;
        } else if ((real & ~windowBits) == 0 && (evaluated & ~windowBits) == 0) {
            // Exact bits are compared only when neither side reports anything but window trouble;
            // for other refusals, agreeing that the insertion fails is enough.
            EXPECT_EQ(evaluated, real);
        }
        if (real != 0) {
            ++refused;
            continue;
        }
        ++compared;
        const Time_block& t = seq.summary().times;
        EXPECT_NEAR(record.total_wait, t.total_wait, 1e-9);
        EXPECT_NEAR(record.total_violation, t.total_violation, 1e-9);
        EXPECT_EQ(record.violated_stops, t.violated_stops);
        EXPECT_NEAR(record.accumulated_time, t.accumulated_time, 1e-9);
        EXPECT_NEAR(record.total_time, t.total_time, 1e-9);
        for (int32_t i = 0; i < seq.count(); ++i) {
            const Stop& stop = *seq.stop_at(i);
            // The arrival is the service start less the wait: a service start of 60 after waiting
            // 20 means an arrival at 40.
            EXPECT_NEAR(arrivals[size_t(i)], stop.service_start - stop.wait_time, 1e-9) << "at " << i;
            EXPECT_NEAR(departures[size_t(i)], stop.service_start + stop.service_time, 1e-9) << "at " << i;
        }
        EXPECT_NEAR(stopArrival, s.service_start - s.wait_time, 1e-9);
        EXPECT_NEAR(stopDeparture, s.service_start + s.service_time, 1e-9);
        waited += t.total_wait > 0.0 ? 1 : 0;
        late += t.total_violation > 0.0 ? 1 : 0;
    }
    // These floors keep the test from passing on runs that compared, refused or waited too rarely
    // to prove anything.
    EXPECT_GT(compared, 100);
    EXPECT_GT(refused, 30);
    EXPECT_GT(waited, 30);
    if (twKind != 2) {
        EXPECT_GT(late, 20);
    }
    // The quick refusal must turn up for kind 3 and must not for kinds 1 and 2.
    EXPECT_EQ(quick > 0, twKind == 3);
}

TEST(TwInsertion, HardWindowsScheduleTheSequence) {
    BreakRoute r(vrptest::TwoNodes(), 1, Break::kTimeWindow, {}, 5.0, 2);
    // End and latest start are both 70, so no lateness is allowed.
    const Window window{60.0, 70.0, 70.0};
    ASSERT_EQ(r.f->order(1)->SetTW(1, &window), kOk);
    // Reached at 40 from the fixed start at 0: waits 20, and the summary counts the waiting.
    ASSERT_EQ(r.insert(1, 1), 0u);
    const Time_block& t = r.seq().summary().times;
    EXPECT_EQ(r.order(1).service_start, 60.0);
    EXPECT_EQ(r.order(1).wait_time, 20.0);
    EXPECT_EQ(t.total_wait, 20.0);
    // Accumulated time leaves waiting out: 40 to reach the order and 45 for service and the leg to
    // the end make 85; the wait of 20 brings the total to 105.
    EXPECT_EQ(t.accumulated_time, 85.0);
    EXPECT_EQ(t.total_time, 105.0);
    EXPECT_EQ(r.seq().stop_at(2)->service_start, 105.0);
    // Started at 40 it would arrive after the window's latest start.
    r.route().earliest_start = r.route().latest_start = 40.0;
    // Leaving at 40 means arriving at 80, past 70. The start fields were set directly, so schedule
    // has to be called to see them.
    EXPECT_EQ(r.seq().schedule(), violation::kHardWindow);
}

TEST(TwInsertion, HardWindowsMatchTheRealInsertion) {
    CheckInsertionsMatchTheRealOnes(2, 9001);
}

TEST(TwInsertion, SoftWindowsMatchTheRealInsertion) {
    CheckInsertionsMatchTheRealOnes(1, 1234);
}

TEST(TwInsertion, TwoWindowsMatchTheRealInsertion) {
    CheckInsertionsMatchTheRealOnes(3, 5678);
}

}  // namespace
