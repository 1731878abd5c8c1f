// The tour sequencer over a cost matrix given to the engine directly: its refusals, the two-stop shortcut,
// preserved ends, the engine's time origin, dropped windows, the Held-Karp oracle on random plane tours, and
// allocation-failure sweeps of the engine problem's set-up and of the whole ordering.

#include "route/TourSequencer.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FailureSweep.h"
#include "tests/support/HeldKarp.h"
#include "tests/support/ThreadError.h"
#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/engine/model/Route.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

// Travel times from a dense matrix by node.
class MatrixCosts final : public VRP::Impedance_calc {
public:
    explicit MatrixCosts(std::vector<double> costs, int32_t n) : costs_(std::move(costs)), n_(n) {}

    bool no_per_stop_delay() override { return true; }

    bool query(uint32_t from, uint32_t to, double& time, double& distance) override {
        time = costs_[static_cast<size_t>(from) * static_cast<size_t>(n_) + to];
        distance = 0.0;
        return true;
    }

    const std::vector<double>& costs() const { return costs_; }

private:
    std::vector<double> costs_;
    int32_t n_;
};

// n points in a 100 x 100 square, their distances.
MatrixCosts PlaneTour(std::mt19937& random, int32_t n) {
    std::uniform_real_distribution<double> coordinate(0.0, 100.0);
    std::vector<double> x(static_cast<size_t>(n));
    std::vector<double> y(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        x[static_cast<size_t>(i)] = coordinate(random);
        y[static_cast<size_t>(i)] = coordinate(random);
    }
    std::vector<double> costs;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            costs.push_back(std::hypot(x[static_cast<size_t>(i)] - x[static_cast<size_t>(j)],
                                       y[static_cast<size_t>(i)] - y[static_cast<size_t>(j)]));
        }
    }
    return MatrixCosts(std::move(costs), n);
}

// Stops with object ids 11, 12, ... on matrix rows 0, 1, ...
struct Stops {
    explicit Stops(int32_t n) : records(static_cast<size_t>(n)), indices(static_cast<size_t>(n)) {
        for (int32_t i = 0; i < n; ++i) {
            records[static_cast<size_t>(i)].Index = 11 + i;
            indices[static_cast<size_t>(i)] = i;
        }
    }

    TourSequencer::Request Request(VRP::Impedance_calc* costs, bool first, bool last) const {
        TourSequencer::Request request;
        request.stops = records;
        request.matrixIndices = indices;
        request.travelCosts = costs;
        request.timeUnits = 21;
        request.preserveFirst = first;
        request.preserveLast = last;
        return request;
    }

    std::vector<solver::SearchLocation> records;
    std::vector<int32_t> indices;
};

std::vector<int32_t> Rows(const HeapArray<uint32_t>& order) {
    std::vector<int32_t> rows;
    for (const uint32_t id : order) {
        rows.push_back(static_cast<int32_t>(id) - 11);
    }
    return rows;
}

bool IsPermutation(std::vector<int32_t> rows, int32_t n) {
    std::sort(rows.begin(), rows.end());
    std::vector<int32_t> all(static_cast<size_t>(n));
    std::iota(all.begin(), all.end(), 0);
    return rows == all;
}

TEST(TourSequencer, OneStopIsAnInvalidArgument) {
    std::mt19937 random(1);
    MatrixCosts costs = PlaneTour(random, 1);
    const Stops stops(1);
    TourSequencer sequencer;
    HeapArray<uint32_t> order(HeapArray<uint32_t>::NoBuffer{});
    EXPECT_EQ(sequencer.Sequence(stops.Request(&costs, true, true), &order), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    EXPECT_EQ(order.count(), 0);
}

// Two stops with a preserved end keep their order without an engine problem; without one the engine orders
// them, and the problem lives until Release.
TEST(TourSequencer, TwoStopsGoThroughTheEngineOnlyWithoutAPreservedEnd) {
    const struct {
        bool first;
        bool last;
        bool engine;
    } kCases[] = {{true, true, false}, {true, false, false}, {false, true, false}, {false, false, true}};

    std::mt19937 random(2);
    MatrixCosts costs = PlaneTour(random, 2);
    const Stops stops(2);
    for (const auto& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.first << c.last);
        TourSequencer sequencer;
        HeapArray<uint32_t> order(HeapArray<uint32_t>::NoBuffer{});
        ASSERT_EQ(sequencer.Sequence(stops.Request(&costs, c.first, c.last), &order), S_OK);
        EXPECT_EQ(sequencer.Problem() != nullptr, c.engine);
        EXPECT_TRUE(IsPermutation(Rows(order), 2));
        if (!c.engine) {
            EXPECT_EQ(Rows(order), (std::vector<int32_t>{0, 1}));
        }
        EXPECT_EQ(sequencer.Release(), S_OK);
        EXPECT_EQ(sequencer.Problem(), nullptr);
    }
}

// Random plane tours of 3 to 8 stops with every combination of preserved ends: never cheaper than the
// Held-Karp optimum, equal to it up to 4 stops, preserved ends kept, and never improved by moving one stop.
// From 5 stops on the order may be a local optimum of relocation and 2-opt above the optimum: the tabu
// search marks stops, not orders, so a swap of two neighbours is undone by moving the other one, and once
// every stop has moved it has no admissible move left. An improving relocation is always admissible
// (it beats the best order met), so the order it keeps is one that no relocation improves.
TEST(TourSequencer, OrdersCostNoLessThanTheHeldKarpOptimum) {
    int32_t cases = 0;
    for (int32_t n = 3; n <= 8; ++n) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            std::mt19937 random(seed * 10 + static_cast<uint32_t>(n));
            MatrixCosts costs = PlaneTour(random, n);
            const Stops stops(n);
            for (int32_t ends = 0; ends < 4; ++ends) {
                const bool first = (ends & 1) != 0;
                const bool last = (ends & 2) != 0;
                SCOPED_TRACE(::testing::Message() << n << " stops, seed " << seed << ", ends " << ends);
                TourSequencer sequencer;
                HeapArray<uint32_t> order(HeapArray<uint32_t>::NoBuffer{});
                ASSERT_EQ(sequencer.Sequence(stops.Request(&costs, first, last), &order), S_OK);
                const std::vector<int32_t> rows = Rows(order);
                ASSERT_TRUE(IsPermutation(rows, n));
                EXPECT_TRUE(!first || rows.front() == 0);
                EXPECT_TRUE(!last || rows.back() == n - 1);
                const double best = host::oracle::HeldKarpOrder(costs.costs(), n, first, last).cost;
                const double cost = host::oracle::OrderCost(costs.costs(), n, rows);
                EXPECT_GE(cost, best - 1e-9 * best);
                if (n <= 4) {
                    EXPECT_NEAR(cost, best, 1e-9 * best);
                }
                EXPECT_LE(cost, host::oracle::CheapestRelocation(costs.costs(), n, rows, first, last).cost +
                                    1e-9 * best);
                ++cases;
            }
        }
    }
    EXPECT_EQ(cases, 6 * 40 * 4);
}

// The earliest relevant time lies eleven days after the engine's time 0.
TEST(TourSequencer, TheTimeOriginIsElevenDaysBeforeTheEarliestTime) {
    const std::vector<TourWindow> minutes = {{480.0, 600.0}, {0.0, kOpenTime}, {700.0, 720.0}};
    const std::vector<TourWindow> open = {{0.0, kOpenTime}, {0.0, kOpenTime}, {0.0, kOpenTime}};
    const std::vector<TourWindow> endOnly = {{0.0, 300.0}, {0.0, kOpenTime}, {500.0, 900.0}};

    const struct {
        const char* name;
        const std::vector<TourWindow>* windows;
        LONG units;
        bool useStart;
        double start;
        double offset;
    } kCases[] = {
        {"no windows, no start", nullptr, 21, false, 0.0, 0.0},
        {"open windows", &open, 21, false, 0.0, 0.0},
        {"minutes from 480", &minutes, 21, false, 0.0, 480.0 - 15840.0},
        {"an earlier start time", &minutes, 21, true, 100.0, 100.0 - 15840.0},
        {"an end before every start", &endOnly, 21, false, 0.0, 300.0 - 15840.0},
        {"seconds", &minutes, 20, false, 0.0, 480.0 - 950400.0},
        {"hours", &minutes, 22, false, 0.0, 480.0 - 264.0},
        {"days", &minutes, 23, false, 0.0, 480.0 - 11.0},
        {"no time units", &minutes, 5, false, 0.0, -1.0},
    };

    const Stops stops(3);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TourSequencer::Request request = stops.Request(nullptr, false, false);
        if (c.windows) {
            request.windows = *c.windows;
        }
        request.timeUnits = c.units;
        request.useStartTime = c.useStart;
        request.startTime = c.start;
        EXPECT_EQ(TourSequencer::TimeOffset(request), c.offset);
    }
}

// A window whose start lies after its end is dropped; the stop is ordered as if it had none.
TEST(TourSequencer, AWindowStartingAfterItsEndIsDropped) {
    std::mt19937 random(7);
    MatrixCosts costs = PlaneTour(random, 5);
    const Stops stops(5);
    const std::vector<TourWindow> windows = {
        {0.0, kOpenTime}, {900.0, 100.0}, {0.0, kOpenTime}, {0.0, kOpenTime}, {0.0, kOpenTime}};
    TourSequencer::Request request = stops.Request(&costs, true, true);
    request.windows = windows;
    TourSequencer sequencer;
    HeapArray<uint32_t> order(HeapArray<uint32_t>::NoBuffer{});
    ASSERT_EQ(sequencer.Sequence(request, &order), S_OK);
    EXPECT_TRUE(IsPermutation(Rows(order), 5));
}

// Every allocation of the engine problem's set-up may fail, the sizing of the route's stop sequence among
// them: the set-up then fails with E_OUTOFMEMORY, and a set-up that succeeds has room for every stop (also
// when the sizing was refused).
TEST(TourSequencer, AFailedAllocationOfTheSetUpFailsIt) {
    std::mt19937 random(3);
    MatrixCosts costs = PlaneTour(random, 6);
    const Stops stops(6);
    HRESULT hr = S_OK;
    int32_t capacity = 0;
    const uint64_t reached = testsupport::SweepAllocations(
        [&] { (void)TakeThreadError(); },
        [&] {
            TourSequencer sequencer;
            hr = sequencer.BuildProblem(stops.Request(&costs, true, false));
            capacity = SUCCEEDED(hr) ? sequencer.ProblemRoute()->position_capacity() : 0;
        },
        [&](bool triggered) {
            // The engine does without a few of its allocations (a schedule it re-prices later).
            EXPECT_TRUE(hr == S_OK || (triggered && hr == E_OUTOFMEMORY)) << std::hex << hr;
            if (SUCCEEDED(hr)) {
                // Five orders: 2 x 5 + 7 positions.
                EXPECT_EQ(capacity, 17);
            }
        });
    EXPECT_GT(reached, 5u);
}

// The same over the whole ordering, the engine's solve included: a failure fails it (some engine steps
// report a failed allocation as a failed step, status 2), and an ordering that succeeds is whole.
TEST(TourSequencer, AFailedAllocationOfTheSolveFailsTheOrdering) {
    std::mt19937 random(3);
    MatrixCosts costs = PlaneTour(random, 6);
    const Stops stops(6);
    HRESULT hr = S_OK;
    std::vector<int32_t> rows;
    const uint64_t reached = testsupport::SweepAllocations(
        [&] { (void)TakeThreadError(); },
        [&] {
            TourSequencer sequencer;
            HeapArray<uint32_t> order(HeapArray<uint32_t>::NoBuffer{});
            hr = sequencer.Sequence(stops.Request(&costs, true, false), &order);
            rows = Rows(order);
        },
        [&](bool triggered) {
            EXPECT_TRUE(hr == S_OK || (triggered && (hr == E_OUTOFMEMORY || hr == E_FAIL))) << std::hex << hr;
            if (SUCCEEDED(hr)) {
                EXPECT_TRUE(IsPermutation(rows, 6));
            }
        });
    EXPECT_GT(reached, 100u);
}

}  // namespace
}  // namespace meridane::testing
