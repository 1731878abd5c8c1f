/*
 * Tests PiecewiseLinearScheduler::Solve with hand-worked cases, random instances, failing
 * allocations and refused input. Stop and WithWindow build the records, and Schedule runs Solve on
 * its own copy of them and gathers the result in an Outcome. The random test draws records from
 * InstanceMaker, solves them by enumeration and by Solve, and then prices the sides Solve chose
 * with CostOfStates, so a right cost with wrong sides is caught too. The last two tests call Solve
 * directly, because they expect results other than S_OK.
 */
#include "route/PiecewiseLinearScheduler.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/errorinfo.h"
#include "platform/os/memory.h"

#include "route/types/TimeWindowPair.h"
#include "tests/route/SchedulerOracle.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using testing::CostOfStates;
using testing::SolveByEnumeration;

// As a window's latest time this sets no limit on lateness, which is then only paid for at the
// penalty factor.
constexpr double kOpen = kOpenTime;
constexpr double kPenalty = 10.0;
// Passed as both earliest and latest it leaves the start open. Equal non-negative values fix the
// start, and differing ones give a range.
constexpr double kFree = -1.0;
// The side values double as options: a record with option 1 or 2 has that side given, 0 has no
// side, and 3 leaves the choice to Solve.
constexpr int32_t kLeft = 2;
constexpr int32_t kRight = 1;

// The costs belong to the leg that leaves this record, named by the state here and the state at
// the next record. For option 3, "first" is the left side: Stop(3, 5, 0, 3, 0) costs 5 when left
// from the left and 3 from the right. A negative cost bars the leg, while one left out is 0 and
// travels for free.
SchedulerStop Stop(int32_t option, double ff = 0, double fr = 0, double rf = 0, double rr = 0) {
    SchedulerStop stop;
    stop.option = option;
    // With option 3 this starts as 3, which is neither side, so a 1 or 2 found afterwards was
    // written by Solve.
    stop.chosenSide = option;
    stop.costFirstToFirst = ff;
    stop.costFirstToRight = fr;
    stop.costRightToFirst = rf;
    stop.costRightToRight = rr;
    return stop;
}

// Works on a copy and appends at the current count, so nested calls add windows in order, the
// innermost first. Arriving between end and latest is allowed but late; arriving after latest is
// not allowed for this window.
SchedulerStop WithWindow(SchedulerStop stop, double start, double end, double latest) {
    const int32_t k = stop.windowCount++;
    stop.windowStarts[k] = start;
    stop.windowEnds[k] = end;
    stop.windowLatest[k] = latest;
    return stop;
}

struct Outcome {
    bool solved = false;
    double cost = 0.0;
    std::vector<int32_t> sides;
};

// Takes the records by value because Solve writes chosenSide into them; the caller's records stay
// as they were and can be given to the oracle afterwards. A result other than S_OK is reported but
// does not stop the test.
Outcome Schedule(std::vector<SchedulerStop> stops,
                 double earliest = kFree,
                 double latest = kFree,
                 double penalty = kPenalty) {
    Outcome outcome;
    EXPECT_EQ(PiecewiseLinearScheduler::Solve(penalty, earliest, latest, static_cast<int32_t>(stops.size()),
                                              stops.data(), &outcome.solved, &outcome.cost),
              S_OK);
    for (const SchedulerStop& stop : stops) {
        // Records without a choice are reported as 0 whatever their option, so expected lists name
        // sides only where Solve had to decide.
        outcome.sides.push_back(stop.option == 3 ? stop.chosenSide : 0);
    }
    return outcome;
}

TEST(PiecewiseLinearScheduler, ChoosesSidesByCostWaitAndLateness) {
    const double kOverOne = 1.0000001;

    struct Case {
        const char* name;
        std::vector<SchedulerStop> stops;
        double earliest;
        double latest;
        bool solved;
        double cost;
        std::vector<int32_t> sides;
    };

    // The cost counts travel, waiting and weighted lateness, but not the start time itself. A
    // window is applied at its record before the leg that leaves it: with a start at 5, a window
    // from 8 and a leg of 2, the cost is 3 + 2 = 5. Legs are rounded up to multiples of 2^-20
    // before they are compared.
    const Case kCases[] = {
        {"one record: the side with the smaller constant",
         {Stop(3, 5, 0, 3, 0)},
         kFree,
         kFree,
         true,
         3,
         {kRight}},
        {"one record: a tie goes to the left", {Stop(3, 4, 0, 4, 0)}, kFree, kFree, true, 4, {kLeft}},
        {"a constant that cannot be travelled leaves the other side",
         {Stop(3, -1, 0, 7, 0)},
         kFree,
         kFree,
         true,
         7,
         {kRight}},
        // One unit late at penalty 10.
        {"lateness at the penalty factor",
         {Stop(0, 6), WithWindow(Stop(0), 0, 5, 20)},
         0,
         0,
         true,
         16,
         {0, 0}},
        // Arriving at 6 after an end of 5 with no allowed violation is infeasible.
        {"no lateness part where end equals latest",
         {Stop(3, 6, 0, 6.5, 0), WithWindow(Stop(0), 0, 5, 5)},
         0,
         0,
         false,
         0,
         {0, 0}},
        // A window starting at 0 lets an arrival before it go on without waiting.
        {"no waiting before a window that starts at 0",
         {WithWindow(Stop(0, 2), 0, 10, 10), Stop(0)},
         kFree,
         kFree,
         true,
         2,
         {0, 0}},
        {"waiting for the window at a fixed start",
         {WithWindow(Stop(0, 2), 8, 10, 10), Stop(0)},
         5,
         5,
         true,
         5,
         {0, 0}},
        {"a fixed start after every feasible arrival",
         {WithWindow(Stop(0, 2), 8, 10, 10), Stop(0)},
         11,
         11,
         false,
         0,
         {0, 0}},
        // 1.0000001 rounds up to 1 + 2^-20 and loses against 1.0.
        {"leg costs compared after rounding",
         {Stop(3, kOverOne, 0, 1.0, 0)},
         kFree,
         kFree,
         true,
         1.0,
         {kRight}},
        {"costs that round alike tie to the left",
         {Stop(3, 1.0 + 1e-7, 0, 1.0 + 2e-7, 0)},
         kFree,
         kFree,
         true,
         std::ldexp(std::ceil(std::ldexp(1.0 + 2e-7, 20)), -20),
         {kLeft}},
        // Both successors equally good everywhere: the first (left) one is taken.
        {"equal successors give the first",
         {Stop(0, 3, 3), Stop(3, 1, 0, 1, 0)},
         kFree,
         kFree,
         true,
         4,
         {0, kLeft}},
        // Late for window 1 by 1 (10) or wait 9 for window 2: waiting is cheaper.
        {"the cheaper of two windows",
         {Stop(0, 11), WithWindow(WithWindow(Stop(0), 0, 10, 15), 20, 30, kOpen)},
         0,
         0,
         true,
         20,
         {0, 0}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Schedule(c.stops, c.earliest, c.latest);
        EXPECT_EQ(outcome.solved, c.solved);
        // Cost and sides have no meaning without a schedule, so they are compared only for solved
        // cases.
        if (c.solved) {
            EXPECT_DOUBLE_EQ(outcome.cost, c.cost);
            EXPECT_EQ(outcome.sides, c.sides);
        } else {
            // Nothing is written when there is no schedule.
            for (size_t i = 0; i < c.stops.size(); ++i) {
                EXPECT_EQ(c.stops[i].chosenSide, c.stops[i].option);
            }
        }
    }
}

// Random instances small enough to enumerate: 1 to 8 records, every option, 0 to 2 windows, whole-unit times
// with now and then a fraction, legs that cannot be travelled, free, fixed and ranged starts.
class InstanceMaker {
public:
    // The same seed repeats the same instances with a given standard library. The standard fixes
    // the output of mt19937 but not how uniform_int_distribution maps it, so another library may
    // draw other instances.
    explicit InstanceMaker(uint32_t seed) : random_(seed) {}

    // Each record's windows are built in ascending order without overlap, and freeStart must be
    // true when the instance is solved with an open start.
    std::vector<SchedulerStop> Make(bool freeStart) {
        std::vector<SchedulerStop> stops(Uniform(1, 8));
        for (SchedulerStop& stop : stops) {
            stop = Stop(Uniform(0, 3), Cost(), Cost(), Cost(), Cost());
            const int32_t windows = Uniform(0, 2);
            // Windows opening at 0 only with a set start: a free start could otherwise arrive before time 0,
            // where the scheduler, serving as from the window's start, refuses what a simulation would allow.
            double from = Uniform(0, 3) == 0 && !freeStart ? 0.0 : Uniform(1, 40);
            for (int32_t k = 0; k < windows; ++k) {
                const double start = from;
                const double end = start + Uniform(0, 10);
                const double latest = Latest(end);
                stop = WithWindow(stop, start, end, latest);
                // Leaves a gap of at least 1 after the previous window: for 12 to 17 with latest
                // 20, the next starts at 21 or later. An open latest time cannot serve as the
                // base, as the next window would then start beyond kOpen, so the end is used
                // instead.
                from = (latest < kOpen ? latest : end) + Uniform(1, 15);
            }
        }
        return stops;
    }

    int32_t Uniform(int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random_);
    }

private:
    // One draw in twenty bars the leg. Another adds 1e-7, less than the rounding step of 2^-20
    // (about 9.5e-7), so that rounding up matters; a third gives quarters from 0 to 5. The rest
    // are small whole numbers, which make ties between sides frequent.
    double Cost() {
        switch (Uniform(0, 19)) {
            case 0:
                return -1.0;
            case 1:
                return Uniform(0, 10) + 0.0000001;
            case 2:
                return Uniform(0, 20) * 0.25;
            default:
                return Uniform(0, 10);
        }
    }

    // One draw in six allows no lateness, three leave it unlimited and two limit it to 1 to 8
    // units after the end.
    double Latest(double end) {
        switch (Uniform(0, 5)) {
            case 0:
                return end;
            case 1:
            case 2:
            case 3:
                return kOpen;
            default:
                return end + Uniform(1, 8);
        }
    }

    std::mt19937 random_;
};

TEST(PiecewiseLinearScheduler, EqualsExhaustiveSearchOnRandomInstances) {
    constexpr double kTolerance = 1e-7;
    InstanceMaker maker(20261227);
    int feasible = 0;
    int unique = 0;
    for (int instance = 0; instance < 500; ++instance) {
        // 0 is a free start, 1 a fixed one and 2 a range, which may have zero length.
        const int32_t startKind = maker.Uniform(0, 2);
        double earliest = kFree;
        double latest = kFree;
        if (startKind == 1) {
            earliest = latest = maker.Uniform(0, 40);
        } else if (startKind == 2) {
            earliest = maker.Uniform(0, 30);
            latest = earliest + maker.Uniform(0, 20);
        }
        // A third of the instances use a penalty from 1 to 5, where being late can cost little
        // more than waiting.
        const double penalty = maker.Uniform(0, 2) == 0 ? 1.0 + maker.Uniform(0, 4) : kPenalty;
        const std::vector<SchedulerStop> stops = maker.Make(startKind == 0);
        SCOPED_TRACE(instance);

        const auto oracle = SolveByEnumeration(penalty, earliest, latest, stops, kTolerance);
        const Outcome outcome = Schedule(stops, earliest, latest, penalty);
        ASSERT_EQ(outcome.solved, oracle.feasible);
        // Both agree that there is no schedule, so there is no cost or side to compare.
        if (!oracle.feasible) {
            continue;
        }
        ++feasible;
        // The tolerance grows with the cost: at a cost of 50 it is 1e-7 * 51, or 5.1e-6.
        EXPECT_NEAR(outcome.cost, oracle.cost, kTolerance * (1.0 + std::fabs(oracle.cost)));
        // The chosen sides cost the minimum too, whether or not another choice ties with them.
        std::vector<int32_t> states;
        // CostOfStates wants a state for every record, so the zeros in outcome.sides are replaced
        // by the given side for options 1 and 2.
        for (size_t i = 0; i < stops.size(); ++i) {
            states.push_back(stops[i].option == 3
                                 ? outcome.sides[i]
                                 : (stops[i].option == 0 ? 0 : (stops[i].option == 1 ? 1 : 2)));
        }
        double chosenCost = 0.0;
        ASSERT_TRUE(CostOfStates(penalty, earliest, latest, stops, states, chosenCost));
        EXPECT_NEAR(chosenCost, oracle.cost, kTolerance * (1.0 + std::fabs(oracle.cost)));
        // Where several choices tie, Solve and the enumeration may rightly pick different ones, so
        // sides are compared only for a single optimum.
        if (oracle.unique) {
            ++unique;
            EXPECT_EQ(outcome.sides, oracle.sides);
        }
    }
    // The instances reach both outcomes and decide sides often enough to mean something.
    EXPECT_GT(feasible, 200);
    EXPECT_GT(unique, 200);
}

TEST(PiecewiseLinearScheduler, AllocationFailureAnywhereIsOutOfMemoryAndLeavesNothing) {
    InstanceMaker maker(7);
    std::vector<SchedulerStop> stops;
    // Draws until there are 6 to 8 records, so that the sweep does not run on a trivial instance.
    do {
        stops = maker.Make(false);
    } while (stops.size() < 6);
    std::vector<SchedulerStop> working;
    const uint64_t failures = testsupport::SweepAllocations(
        [&] {
            // Solve writes into the records, so each run needs a fresh copy, and clearing the
            // error object keeps an earlier run's message from passing for this one's.
            working = stops;
            SetErrorInfo(0, nullptr);
        },
        [&] {
            // Starts as true so that false after a failure shows that Solve reset it.
            bool solved = true;
            const HRESULT hr = PiecewiseLinearScheduler::Solve(
                kPenalty, 0, 0, static_cast<int32_t>(working.size()), working.data(), &solved);
            // A run may also succeed, when no allocation was made to fail, so only failures are
            // checked.
            if (FAILED(hr)) {
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                EXPECT_FALSE(solved);
            }
        },
        [&](bool triggered) {
            if (triggered) {
                const auto error = platform::testing::TakeThreadError();
                EXPECT_TRUE(error.present);
                EXPECT_EQ(error.description, u"Out of memory.");
            }
        });
    // Without this the test would pass even if the sweep had never made an allocation fail.
    EXPECT_GT(failures, 0u);
}

TEST(PiecewiseLinearScheduler, RefusesRecordsOutOfRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();

    struct Case {
        const char* name;
        SchedulerStop stop;
        double penalty;
        double earliest;
    };

    SchedulerStop threeWindows = Stop(0);
    // Only the count is raised; calling WithWindow three times would also write a third entry into
    // the window arrays.
    threeWindows.windowCount = 3;
    const Case kCases[] = {
        {"option 4", Stop(4), kPenalty, kFree},
        {"three windows", threeWindows, kPenalty, kFree},
        {"a window start that is not a number", WithWindow(Stop(0), nan, 5, 5), kPenalty, kFree},
        {"an infinite latest time", WithWindow(Stop(0), 0, 5, infinity), kPenalty, kFree},
        {"a penalty that is not a number", Stop(0), nan, kFree},
        {"an infinite start", Stop(0), kPenalty, infinity},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SchedulerStop stop = c.stop;
        bool solved = true;
        // The start is passed as both bounds, so the infinite one is a fixed start and not a
        // range.
        EXPECT_EQ(PiecewiseLinearScheduler::Solve(c.penalty, c.earliest, c.earliest, 1, &stop, &solved),
                  E_INVALIDARG);
        EXPECT_FALSE(solved);
    }
    // A leg cost that is not a number is a leg that cannot be travelled.
    EXPECT_FALSE(Schedule({Stop(0, nan)}).solved);

    bool solved = true;
    SchedulerStop stop = Stop(0);
    // A null array is refused only when the count says there are records: with a count of 0 the
    // same null gives S_OK and solved is false.
    EXPECT_EQ(PiecewiseLinearScheduler::Solve(kPenalty, kFree, kFree, 1, nullptr, &solved), E_POINTER);
    EXPECT_EQ(PiecewiseLinearScheduler::Solve(kPenalty, kFree, kFree, 1, &stop, nullptr), E_POINTER);
    EXPECT_EQ(PiecewiseLinearScheduler::Solve(kPenalty, kFree, kFree, 0, nullptr, &solved), S_OK);
    EXPECT_FALSE(solved);
}

}  // namespace
}  // namespace meridane
