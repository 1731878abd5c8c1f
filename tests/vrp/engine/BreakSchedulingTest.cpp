/*
 * Checks how breaks are timed on a route, and that trial evaluations predict what the real change
 * gives. The tests with fixed numbers set up a small route and compare break stops, the segment
 * summary, the per-stop report or the insertion workspace with values worked out by hand. The last
 * two tests draw random routes, evaluate an order insertion or a break move, then carry out the
 * same change and compare the two results. The evaluation has to come first, because the change
 * alters the segment it describes.
 */
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/memory.h"

#include "tests/support/vrp/BreakRoute.h"
#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/model/Window.h"

namespace {

using namespace meridane::VRP;
using vrptest::BreakRoute;
using vrptest::BreakRow;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;
using vrptest::TwoNodes;

// Both breaks share a single leg of 40 time and 4 distance. Only the first is charged with the
// travel, so neither the second nor the order behind them may count it again.
TEST(BreakScheduling, TwoWindowBreaksOnOneLeg) {
    BreakRoute r(TwoNodes(), 1, Break::kTimeWindow, {{10.0, 60.0, 80.0}, {5.0, 100.0, 120.0}});
    // start, break, break, order, end: the run lies on the leg from the depot to the order.
    ASSERT_EQ(r.insert(1, 3), 0u);
    Break_stop& first = r.brk(0);
    Break_stop& second = r.brk(1);
    // A run is known by its first break: both stops point to it, the first one to itself.
    EXPECT_EQ(first.first_of_run, &first);
    EXPECT_EQ(second.first_of_run, &first);
    EXPECT_EQ(first.placed_leg_time, 40.0);
    // The first carries the travel and may start that much before its window; the second may end later.
    EXPECT_EQ(first.service_time, 50.0);
    // The opening at 60 less the 40 of travel gives 20, while the latest start stays at the
    // window's own end.
    EXPECT_EQ(first.fitted_windows.start1, 20.0);
    EXPECT_EQ(first.fitted_windows.latest1, 80.0);
    EXPECT_EQ(second.service_time, 5.0);
    EXPECT_EQ(second.fitted_windows.start1, 100.0);
    // The closing at 120 moves out by the 40 of the leg, for the end as for the latest start.
    EXPECT_EQ(second.fitted_windows.end1, 160.0);
    EXPECT_EQ(second.fitted_windows.latest1, 160.0);
    const Time_block& t = r.seq().summary().times;
    EXPECT_EQ(t.total_travel_time, 80.0);
    EXPECT_EQ(t.total_distance, 8.0);
    EXPECT_EQ(t.moving_legs, 2);
    // 40 out, 40 back and 10 + 5 of breaks; waiting for the windows to open is not part of it.
    EXPECT_EQ(t.accumulated_time, 95.0);
    // Both legs touch the depot, so all of the travel is stem time.
    EXPECT_EQ(t.stem_time, 80.0);

    // Time before a window opens is spent travelling: half the leg before the first, the rest before the
    // second.
    struct Expected {
        int32_t position;
        double leg, service, start;
    };

    // The 40 of the leg are reported as 20 and 20 on the breaks, which leaves 0 for the order. The
    // order's 55 is the sum 40 + 10 + 5.
    for (const Expected& e :
         {Expected{1, 20.0, 10.0, 20.0}, Expected{2, 20.0, 5.0, 100.0}, Expected{3, 0.0, 0.0, 55.0}}) {
        Stop_info info;
        ASSERT_EQ(r.seq().GetStopInfo(e.position, info), kOk);
        EXPECT_EQ(info.leg_time, e.leg) << e.position;
        EXPECT_EQ(info.service_time, e.service) << e.position;
        EXPECT_EQ(info.service_start, e.start) << e.position;
        EXPECT_EQ(info.end_of_route_break, 0) << e.position;
    }
    int32_t position = 0;
    double fraction = 0.0, x = 0.0, y = 0.0;
    // A break is asked for by its index on the route, but the answer is a position in the
    // sequence: break 1 stands at position 2. The fraction is 1 because the whole leg is travelled
    // by then.
    ASSERT_EQ(r.route().GetBreakStopPosition(1, position, fraction, x, y), kOk);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(fraction, 1.0);
}

// This kind of break is placed by its allowance, the fourth value of the row. The fraction is 30 /
// 40 = 0.75, which splits the leg into 30 before the break and 10 after it.
TEST(BreakScheduling, TravelTimeBreakPartwayAlongItsLeg) {
    BreakRoute r(TwoNodes(), 1, Break::kMaxTravelTimeBetweenBreaks, {{10.0, -1.0, -1.0, 30.0}});
    // start, break, order, end: due after 30 of the 40 travelled to the order.
    ASSERT_EQ(r.insert(1, 2), 0u);
    Break_stop& b = r.brk(0);
    EXPECT_EQ(b.leg_fraction(), 0.75);
    // The whole leg is booked on the break, 40 + 10, although 10 of that travel comes after it.
    // The next field holds that later part.
    EXPECT_EQ(b.service_time, 50.0);
    EXPECT_EQ(b.time_after_break, 10.0);
    EXPECT_EQ(b.slack, 0.0);
    // The 10 left of the leg plus the 40 back to the depot, without the break's own duration.
    EXPECT_EQ(b.time_to_end, 50.0);
    const Time_block& t = r.seq().summary().times;
    EXPECT_EQ(t.total_travel_time, 80.0);
    EXPECT_EQ(t.accumulated_time, 90.0);
    Stop_info info;
    ASSERT_EQ(r.seq().GetStopInfo(1, info), kOk);
    // The report splits what the break stop books as one: 30 of travel here, the other 10 on the
    // order's leg below.
    EXPECT_EQ(info.leg_time, 30.0);
    EXPECT_EQ(info.leg_distance, 3.0);
    EXPECT_EQ(info.service_time, 10.0);
    EXPECT_EQ(info.service_start, 30.0);
    ASSERT_EQ(r.seq().GetStopInfo(2, info), kOk);
    EXPECT_EQ(info.leg_time, 10.0);
    // 30 of travel, 10 of break and the last 10 of travel.
    EXPECT_EQ(info.service_start, 50.0);
    int32_t position = 0;
    double fraction = 0.0, x = 0.0, y = 0.0;
    ASSERT_EQ(r.route().GetBreakStopPosition(0, position, fraction, x, y), kOk);
    EXPECT_EQ(fraction, 0.75);
    // The place is interpolated along the leg, and its x equals the fraction here.
    EXPECT_EQ(x, 0.75);
}

// In each case a leg takes 40 and the break lasts 10, so a service of 50 is travel plus break and
// 40 is travel alone. With order_position 2 the break lies on the way out, with 1 on the way back,
// when 40 are already travelled.
TEST(BreakScheduling, AllowanceCasesAndTheirBits) {
    struct Case {
        std::string name;
        int32_t kind;
        double max_value;
        double max_to_end;
        int32_t order_position;  // 1: the break follows the order, 2: it precedes it
        uint32_t bits;
        double fraction, service, slack, taken;
    };

    // Slack is the allowance still unused where the break is taken, 100 - 40 = 60 in the first
    // case. It is 0 for a break that is taken just when it falls due, is overdue or is not needed.
    const std::vector<Case> cases = {
        // The allowance covers the leg: taken at its end, the rest of the allowance left as slack.
        {"covers the leg", 2, 100.0, kOpen, 2, 0u, 1.0, 50.0, 60.0, 10.0},
        // Enough allowance to reach the end depot: no break needed, the leg's travel alone.
        {"not needed before the end", 2, 100.0, kOpen, 1, 0u, 1.0, 40.0, 0.0, 0.0},
        // Already due before the leg starts (40 travelled, 30 allowed): the whole run at the leg start.
        {"due before its leg", 2, 30.0, kOpen, 1, violation::kBreakTravelTime, 0.0, 50.0, 0.0, 10.0},
        // 50 travelled after the break, 45 allowed before the end depot.
        {"too far from the end depot", 2, 30.0, 45.0, 2, violation::kBreakTravelTime, 0.75, 50.0, 0.0, 10.0},
        // Work time: 40 travelled and 0 service before the leg, 30 allowed.
        {"work time due", 3, 30.0, kOpen, 1, violation::kBreakWorkTime, 0.0, 50.0, 0.0, 10.0},
        {"work time covers the leg", 3, 100.0, kOpen, 2, 0u, 1.0, 50.0, 60.0, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BreakRoute r(TwoNodes(), 1, c.kind, {{10.0, -1.0, -1.0, c.max_value}});
        // Set before the insertion, since the insertion schedules the breaks and returns the bits
        // that this limit can raise.
        r.route().break_at(0)->set_max_time_to_end_depot(c.max_to_end);
        EXPECT_EQ(r.insert(1, c.order_position), c.bits);
        Break_stop& b = r.brk(0);
        EXPECT_EQ(b.leg_fraction(), c.fraction);
        EXPECT_EQ(b.service_time, c.service);
        EXPECT_EQ(b.slack, c.slack);
        EXPECT_EQ(b.duration_taken, c.taken);
        // The slack in the summary is checked for valid schedules only.
        if (c.bits == 0) {
            EXPECT_EQ(r.seq().summary().times.break_slack, c.slack);
        }
    }
}

// The order goes in front of the break, which puts the break on the way back. The 80 of travel
// stay within the 100 allowed, so the break is not needed and appears with no duration at the time
// of arrival.
TEST(BreakScheduling, BreakAtTheEndOfTheRouteIsReportedThere) {
    BreakRoute r(TwoNodes(), 1, Break::kMaxTravelTimeBetweenBreaks, {{10.0, -1.0, -1.0, 100.0}});
    ASSERT_EQ(r.insert(1, 1), 0u);
    Stop_info info;
    ASSERT_EQ(r.seq().GetStopInfo(2, info), kOk);
    EXPECT_EQ(info.end_of_route_break, 1);
    EXPECT_EQ(info.service_time, 0.0);
    EXPECT_EQ(info.service_start, 80.0);
    // Break and end depot both report these 40, so adding up the leg times of all stops would
    // count the leg twice.
    EXPECT_EQ(info.leg_time, 40.0);
    // The end depot then reports the whole leg.
    ASSERT_EQ(r.seq().GetStopInfo(3, info), kOk);
    EXPECT_EQ(info.leg_time, 40.0);
    EXPECT_EQ(info.service_start, 80.0);
}

// A clone has stops of its own, and the links between them must lead to those stops. A link into
// the original would tie the timing of the trial copy to the real route.
TEST(BreakScheduling, TrialCopyPlacesItsOwnBreaks) {
    BreakRoute r(TwoNodes(), 1, Break::kTimeWindow, {{10.0, 60.0, 80.0}, {5.0, 100.0, 120.0}});
    ASSERT_EQ(r.insert(1, 3), 0u);

    // The clone is released through platform::mem and not with plain delete. Held by a unique_ptr,
    // it is released even when an ASSERT leaves the test early.
    struct Release {
        void operator()(Route_segment* s) const { platform::mem::Delete(s); }
    };

    const std::unique_ptr<Route_segment, Release> copy(Route_segment::clone(r.seq()));
    ASSERT_NE(copy, nullptr);
    // Positions 1 and 2 are the breaks; 3 is the order, the next stop with a location for both of
    // them.
    for (int32_t i = 1; i <= 2; ++i) {
        const auto& b = *static_cast<const Break_stop*>(copy->stop_at(i));
        EXPECT_EQ(b.first_of_run, copy->stop_at(1));
        EXPECT_EQ(b.previous, copy->stop_at(i - 1));
        EXPECT_EQ(b.next_located, copy->stop_at(3));
        Stop_info mine, theirs;
        ASSERT_EQ(copy->GetStopInfo(i, mine), kOk);
        ASSERT_EQ(r.seq().GetStopInfo(i, theirs), kOk);
        EXPECT_EQ(mine.service_start, theirs.service_start);
        EXPECT_EQ(mine.leg_time, theirs.leg_time);
    }
    // Scheduling the copy once more must raise no bits and keep the travel of the original.
    EXPECT_EQ(copy->schedule(), 0u);
    EXPECT_EQ(copy->summary().times.total_travel_time, r.seq().summary().times.total_travel_time);
}

// The order goes between two breaks that shared a run, so each break ends up on a leg of its own.
// As the legs differ, 40 out and 30 back, the values show which travel each break takes over.
TEST(BreakScheduling, InsertionInsideARunSplitsIt) {
    MatrixImpedance m(2);
    m.set(0, 1, 40.0, 4.0);
    m.set(1, 0, 30.0, 3.0);
    BreakRoute r(std::move(m), 1, Break::kTimeWindow, {{10.0, 60.0, 80.0}, {5.0, 100.0, 120.0}});
    ASSERT_EQ(r.order(1).prepare_for_route(), true);
    Time_block record;
    ASSERT_EQ(r.seq().evaluate_insertion_times(&r.order(1), 2, record), 0u);
    // Nothing is inserted here. The evaluation leaves its details in the segment's workspace, and
    // this reference reads them from there.
    const Insertion_workspace& w = r.seq().workspace;
    // Both legs beside the order are 0 because the breaks carry the travel, the one in front the
    // way out and the one behind the way back.
    EXPECT_EQ(w.leg_in_time, 0.0);
    EXPECT_EQ(w.leg_out_time, 0.0);
    ASSERT_EQ(w.changes[0].count, 1);
    ASSERT_EQ(w.changes[1].count, 1);
    const Stop_change& before = w.changes[0].entries[0];
    const Stop_change& after = w.changes[1].entries[0];
    EXPECT_EQ(before.position, 1);
    EXPECT_EQ(before.service_time, 50.0);
    EXPECT_EQ(before.windows.start1, 20.0);
    // The second break now starts its own run on the leg back: it carries that travel.
    EXPECT_EQ(after.position, 2);
    // 30 + 5. The window now opens at 100 - 30 = 70, and its closing stays at 120 because the
    // break is no longer second in a run.
    EXPECT_EQ(after.service_time, 35.0);
    EXPECT_EQ(after.windows.start1, 70.0);
    EXPECT_EQ(after.windows.end1, 120.0);
    EXPECT_EQ(record.total_travel_time, 70.0);
    // 40 + 30 of travel and 15 of breaks.
    EXPECT_EQ(record.accumulated_time, 85.0);
    EXPECT_EQ(record.moving_legs, 2);
    EXPECT_EQ(record.stem_time, 70.0);
}

TEST(BreakScheduling, RenewalWindowIsNotSearchedWithoutEntries) {
    MatrixImpedance m(3);
    FolderTable table{
        .dimensions = 1,
        .depots = {{.id = 0, .node = 0}},
        .orders = {{.id = 1, .node = 1, .delivery = {6.0}}, {.id = 2, .node = 2, .delivery = {6.0}}},
        .routes = {{.id = 1, .capacity = {10.0}, .start_depot = 0, .end_depot = 0}}};
    FolderFixture f(table, m);
    f.place(0, 1);
    Route_segment& seq = *f.route(0)->sequence();
    // Preset to -1, so the checks after the refusal show that no window was reported.
    int32_t first = -1, last = -1;
    // The second delivery does not fit, and the route has nowhere to renew its load.
    EXPECT_EQ(seq.renewal_window_for_insertion(f.order(2)->stop, 2, first, last), -1);
    EXPECT_EQ(first, -1);
    EXPECT_EQ(last, -1);
    // A delivery that fits needs no renewal.
    Order* small = f.order(2);
    // 6 + 4 fills the capacity of 10 exactly, which still counts as fitting.
    const double four = 4.0;
    ASSERT_EQ(small->set_dropoff_qty(&four), kOk);
    EXPECT_EQ(seq.renewal_window_for_insertion(small->stop, 2, first, last), 0);
}

// A trial insertion gives the legs, breaks and summary that the real insertion gives, over random routes
// with breaks of every kind.
TEST(BreakScheduling, InsertionEvaluationMatchesTheRealInsertion) {
    // The fixed seed repeats the same routes on every run with one standard library. Another
    // library may map the numbers to ranges differently, which would shift the counts checked at
    // the end.
    std::mt19937 random(4242);
    auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    int compared = 0;
    int withChanges = 0;
    int breakBits = 0;
    for (int run = 0; run < 600; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int kind = 1 + run % 3;
        const auto made = vrptest::RandomBreakRoute(random, kind, {});
        BreakRoute& r = *made;
        const int n = int(r.f->folder().orders().count());
        if (pick(0, 4) == 0) {
            r.route().MaxTotalTime = double(pick(100, 400));
        }
        // Some orders in random places, breaks moved among them by the insertions.
        const int held = pick(0, n - 1);
        // At most n - 1 orders are placed, so order n stays free for the trial. Only the bits of
        // the last step are kept: a violation that a later insertion cures does not drop the
        // route.
        uint32_t bits = r.seq().update_break_positions();
        for (int id = 1; id <= held; ++id) {
            bits = r.insert(id, pick(1, r.seq().count() - 1));
        }
        if (bits != 0) {
            continue;
        }
        Route_segment& seq = r.seq();
        Order_stop& s = r.order(n);
        ASSERT_TRUE(s.prepare_for_route());
        // From 1 up to the position of the end depot, so the order always lands between the two
        // depots.
        const int32_t p = pick(1, seq.count() - 1);
        Time_block record;
        const uint32_t evaluated = seq.evaluate_insertion_times(&s, p, record);
        // A copy and not a reference: the real insertion below works on the same segment and may
        // overwrite the workspace.
        const Insertion_workspace w = seq.workspace;

        struct Before {
            const Break_stop* b;
            double service;
            meridane::TimeWindowPair windows;
        };

        // Timing of the breaks before the insertion, needed later for those that the evaluation
        // does not list as changed.
        std::vector<Before> before;
        for (int32_t i = 0; i < seq.count(); ++i) {
            if (seq.stop_at(i)->kind() == kBreakStop) {
                const auto* b = static_cast<const Break_stop*>(seq.stop_at(i));
                before.push_back({b, b->service_time, b->fitted_windows});
            }
        }

        const uint32_t real = r.insert(n, p);
        // The bits for due breaks must agree exactly. When one is set the run ends there, as the
        // later checks are meant for breaks that could be placed.
        const uint32_t due = violation::kBreakTravelTime | violation::kBreakWorkTime;
        ASSERT_EQ(evaluated & due, real & due) << "kind " << kind << " at " << p;
        breakBits += (real & due) != 0 ? 1 : 0;
        if (real & due) {
            continue;
        }
        // An inbound/outbound violation only has to be found by both, whatever the other limit
        // bits say. Without one, the real result must consist of limit bits alone and equal the
        // evaluated ones.
        const uint32_t limits = violation::kMaxTotalTime | violation::kMaxTotalTravelTime |
                                violation::kMaxTotalDistance | violation::kInboundOutbound;
        if (real & violation::kInboundOutbound) {
            EXPECT_NE(evaluated & violation::kInboundOutbound, 0u);
        } else {
            EXPECT_EQ(evaluated & limits, real) << "kind " << kind << " at " << p;
        }
        // The legs and the listed breaks are what the sequence now holds; the breaks not listed kept theirs.
        EXPECT_EQ(w.leg_in_time, s.leg_time);
        EXPECT_EQ(w.leg_in_distance, s.leg_distance);
        EXPECT_EQ(w.leg_out_time, seq.stop_at(p + 1)->leg_time);
        EXPECT_EQ(w.leg_out_distance, seq.stop_at(p + 1)->leg_distance);
        for (const Before& b : before) {
            const Stop_change* listed = nullptr;
            for (const Change_list& list : w.changes) {
                for (int32_t k = 0; k < list.count; ++k) {
                    // Listed positions date from before the insertion, which pushes those from p
                    // on back by one: with p = 3, entry 2 stays at 2 and entry 3 is now at 4.
                    const int32_t now = list.entries[k].position < p ? list.entries[k].position
                                                                     : list.entries[k].position + 1;
                    if (seq.stop_at(now) == b.b) {
                        listed = &list.entries[k];
                    }
                }
            }
            // A break that is not listed counts as unchanged and is held against its earlier
            // timing, so an evaluation that forgets a changed break fails here.
            const double service = listed ? listed->service_time : b.service;
            const meridane::TimeWindowPair& windows = listed ? listed->windows : b.windows;
            EXPECT_NEAR(b.b->service_time, service, 1e-9) << "break at " << b.b->position;
            EXPECT_EQ(b.b->fitted_windows.count, windows.count) << "break at " << b.b->position;
            if (windows.count > 0) {
                EXPECT_EQ(b.b->fitted_windows.start1, windows.start1);
                EXPECT_EQ(b.b->fitted_windows.end1, windows.end1);
                EXPECT_EQ(b.b->fitted_windows.latest1, windows.latest1);
            }
        }
        // Positions rise strictly, so no list names a break twice. The first list starts in front
        // of p, the other one at p or behind it.
        for (const Change_list& list : w.changes) {
            for (int32_t k = 1; k < list.count; ++k) {
                EXPECT_LT(list.entries[k - 1].position, list.entries[k].position);
            }
            EXPECT_TRUE(list.count == 0 || (&list == &w.changes[0]) == (list.entries[0].position < p));
        }
        withChanges += w.changes[0].count + w.changes[1].count > 0 ? 1 : 0;
        // Only limit bits can be left here, and the totals are compared for insertions without
        // any.
        if (real != 0) {
            continue;
        }
        ASSERT_EQ(evaluated, 0u);
        ++compared;
        const Time_block& t = seq.summary().times;
        EXPECT_NEAR(record.total_distance, t.total_distance, 1e-9);
        EXPECT_NEAR(record.total_travel_time, t.total_travel_time, 1e-9);
        EXPECT_NEAR(record.accumulated_time, t.accumulated_time, 1e-9);
        EXPECT_NEAR(record.total_time, t.total_time, 1e-9);
        EXPECT_NEAR(record.stem_time, t.stem_time, 1e-9);
        EXPECT_NEAR(record.stem_distance, t.stem_distance, 1e-9);
        EXPECT_NEAR(record.unpaid_break_time, t.unpaid_break_time, 1e-9);
        EXPECT_NEAR(record.break_slack, t.break_slack, 1e-9);
        EXPECT_EQ(record.moving_legs, t.moving_legs);
        EXPECT_EQ(record.latest_inbound, t.latest_inbound);
        EXPECT_EQ(record.earliest_outbound, t.earliest_outbound);
    }
    // Many runs are skipped on the way. These minimums keep the test from passing when hardly
    // anything was compared.
    EXPECT_GT(compared, 150);
    EXPECT_GT(withChanges, 100);
    EXPECT_GT(breakBits, 10);
}

// Moving a break gives the summary and the due breaks that the real move and a reschedule give.
TEST(BreakScheduling, RelocationEvaluationMatchesTheRealMove) {
    std::mt19937 random(1717);
    auto pick = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    int compared = 0;
    int changed = 0;
    int due = 0;
    for (int run = 0; run < 600; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const int kind = 1 + run % 3;
        const auto made = vrptest::RandomBreakRoute(random, kind, {.max_orders = 8, .windows = false});
        BreakRoute& r = *made;
        const int n = int(r.f->folder().orders().count());
        const int32_t breakCount = r.route().break_count();
        uint32_t bits = 0;
        for (int id = 1; id <= n; ++id) {
            bits = r.insert(id, pick(1, r.seq().count() - 1));
        }
        if (bits != 0) {
            continue;
        }
        Route_segment& seq = r.seq();
        Break_stop& b = r.brk(pick(0, breakCount - 1));
        const int32_t p = pick(1, seq.count() - 1);
        const int32_t k = b.position;
        // A move before k or k + 1 leaves the break where it is, and a target between two breaks
        // lies inside a run. The evaluation must answer 0 for these; the record is not looked at.
        if (p == k || p == k + 1 ||
            (seq.stop_at(p - 1)->kind() == kBreakStop && seq.stop_at(p)->kind() == kBreakStop)) {
            Time_block untouched;
            EXPECT_EQ(seq.evaluate_break_relocation(&b, p, untouched), 0u);
            continue;
        }
        Time_block record;
        // Copied because the move rewrites the summary. It serves only to tell whether the move
        // changed anything.
        const Time_block before = seq.summary().times;
        const uint32_t evaluated = seq.evaluate_break_relocation(&b, p, record);
        // p counts with the break still in its old place, move_stop with the break taken out:
        // moved from 2 to before 5, it ends up at 4.
        const uint32_t real = seq.move_stop(&b, p > k ? p - 1 : p);
        const uint32_t dueBits = violation::kBreakTravelTime | violation::kBreakWorkTime;
        ASSERT_EQ(evaluated & dueBits, real & dueBits) << "kind " << kind << " from " << k << " before " << p;
        due += (real & dueBits) != 0 ? 1 : 0;
        if (real != 0) {
            continue;
        }
        ASSERT_EQ(evaluated, 0u);
        ++compared;
        const Time_block& t = seq.summary().times;
        // Counts the moves that shift the accumulated time or the slack, so that the minimum below
        // rules out a match of nothing but unchanged values.
        changed +=
            record.accumulated_time != before.accumulated_time || record.break_slack != before.break_slack;
        EXPECT_NEAR(record.accumulated_time, t.accumulated_time, 1e-9);
        EXPECT_NEAR(record.total_time, t.total_time, 1e-9);
        EXPECT_NEAR(record.unpaid_break_time, t.unpaid_break_time, 1e-9);
        EXPECT_NEAR(record.break_slack, t.break_slack, 1e-9);
        EXPECT_NEAR(record.total_travel_time, t.total_travel_time, 1e-9);
        EXPECT_NEAR(record.total_distance, t.total_distance, 1e-9);
        EXPECT_NEAR(record.stem_time, t.stem_time, 1e-9);
        EXPECT_EQ(record.moving_legs, t.moving_legs);
    }
    EXPECT_GT(compared, 150);
    EXPECT_GT(changed, 50);
    EXPECT_GT(due, 8);
}

}  // namespace
