// Renewal windows against a brute force: which renewal positions keep the trips of a sequence within the
// capacity, worked out by hand from the stops' quantities and confirmed by real visits in trial copies.
#include <climits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/RouteTrial.h"
#include "vrp/engine/model/Stop.h"

namespace {

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

constexpr int32_t kDims = 2;
constexpr double kCapacity = 10.0;
constexpr int32_t kOrders = 9;

bool TripEnd(const Stop* stop) {
    return stop->kind() == kDepotStop || stop->kind() == kRenewalStop;
}

// Whether stops [from, to) fit as one trip: their deliveries loaded at its start, each stop then unloading
// its delivery and loading its pickup.
bool FitsByHand(const Route_segment& q, int32_t from, int32_t to) {
    for (int32_t d = 0; d < kDims; ++d) {
        double load = 0.0;
        for (int32_t k = from; k < to; ++k) {
            load += (*q.stop_at(k)->dropoff_quantity())[d];
        }
        if (load > kCapacity) {
            return false;
        }
        for (int32_t k = from; k < to; ++k) {
            load += (*q.stop_at(k)->pickup_quantity())[d] - (*q.stop_at(k)->dropoff_quantity())[d];
            if (load > kCapacity) {
                return false;
            }
        }
    }
    return true;
}

bool AllTripsFitByHand(const Route_segment& q) {
    for (int32_t a = 0; a < q.count() - 1;) {
        int32_t b = a + 1;
        while (!TripEnd(q.stop_at(b))) {
            ++b;
        }
        if (!FitsByHand(q, a + 1, b)) {
            return false;
        }
        a = b;
    }
    return true;
}

// The window search as first read: sums of the quantities between each candidate and the position.
int32_t LiteralInsertionWindow(Route_segment& q, Stop& s, int32_t p, int32_t& first, int32_t& last) {
    bool fits = true;
    for (int32_t d = 0; d < kDims; ++d) {
        fits = fits && (*s.pickup_quantity())[d] <= q.stop_at(p)->work[2][d] &&
               (*s.dropoff_quantity())[d] <= q.stop_at(p)->work[1][d];
    }
    if (fits) {
        return 0;
    }
    const Route& route = *q.route();
    if (route.renewal_count() == 0 || q.summary().times.trips >= route.trip_limit) {
        return -1;
    }
    int32_t previous = p - 1;
    while (previous > 0 && q.stop_at(previous)->kind() != kRenewalStop) {
        --previous;
    }
    int32_t next = p;
    while (next < q.count() - 1 && q.stop_at(next)->kind() != kRenewalStop) {
        ++next;
    }
    auto room = [&](int32_t from, int32_t to, const Qty_vector* (Stop::*quantity)() const) {
        for (int32_t d = 0; d < kDims; ++d) {
            double load = (*(s.*quantity)())[d];
            for (int32_t k = from; k < to; ++k) {
                load += (*(q.stop_at(k)->*quantity)())[d];
            }
            if (load > kCapacity) {
                return false;
            }
        }
        return true;
    };
    int32_t from = -1;
    for (int32_t c = previous + 2; c <= p && from < 0; ++c) {
        from = room(c, p, &Stop::pickup_quantity) ? c : -1;
    }
    int32_t to = -1;
    for (int32_t c = next; c >= p && to < 0; --c) {
        to = room(p, c, &Stop::dropoff_quantity) ? c : -1;
    }
    if (from < 0 || to < 0 || from > to) {
        return -1;
    }
    first = from;
    last = to;
    return 1;
}

// Orders 1..9 at nodes 1..9 with random deliveries and pickups in two dimensions, a random part of them on
// the route with random renewal visits; the start depot renews loads as entry 7.
struct RandomRoute {
    MatrixImpedance calc{10};
    FolderFixture f;
    std::vector<int32_t> loaded;

    static FolderTable Table(std::mt19937& rng) {
        std::uniform_int_distribution<int32_t> qty(0, 6);
        FolderTable table{.dimensions = kDims, .depots = {{.id = 0, .node = 0}}};
        for (int32_t id = 1; id <= kOrders; ++id) {
            table.orders.push_back({.id = id,
                                    .node = id,
                                    .delivery = {double(qty(rng)), double(qty(rng))},
                                    .pickup = {double(qty(rng) / 2), double(qty(rng) / 2)}});
        }
        table.routes = {{.id = 1,
                         .capacity = {kCapacity, kCapacity},
                         .max_orders = kOrders,
                         .start_depot = 0,
                         .end_depot = 0}};
        return table;
    }

    RandomRoute(std::mt19937& rng, int32_t orders, int32_t visits) : f(Table(rng), calc) {
        Route& route = *f.route(0);
        EXPECT_NE(route.add_renewal(7, f.folder().depots().find(0)), nullptr);
        std::vector<int32_t> ids;
        for (int32_t id = 1; id <= kOrders; ++id) {
            ids.push_back(id);
            f.order(id)->marked = 1;
        }
        std::shuffle(ids.begin(), ids.end(), rng);
        ids.resize(size_t(orders));
        loaded = ids;
        // Renewal visits between orders, never two in a row nor at the ends.
        std::vector<bool> visitAfter(ids.size(), false);
        for (int32_t v = 0; v < visits; ++v) {
            visitAfter[std::uniform_int_distribution<size_t>(0, ids.size() - 2)(rng)] = true;
        }
        EXPECT_TRUE(route.begin_load_stops());
        for (size_t i = 0; i < ids.size(); ++i) {
            EXPECT_EQ(route.LoadStop(0, uint32_t(ids[i])), 0u);
            if (visitAfter[i]) {
                EXPECT_EQ(route.LoadStop(3, 7), 0u);
            }
        }
        // Overloaded trips stay as loaded, whatever their violations.
        std::ignore = route.EndLoadStops(false, false);
    }

    Route_segment& seq() { return *f.route(0)->sequence(); }
};

// Every trip of random sequences, with and without a trip to spare: the window of a cut that lets the part
// before the visit fit, and the window of a single visit that cures the trip, are those the brute force
// finds; a real visit at any position gives a capacity violation exactly when the brute force says so.
TEST(RenewalWindow, TripWindowsMatchTheBruteForce) {
    std::mt19937 rng(11);
    int32_t windows = 0;
    int32_t impossible = 0;
    for (int32_t round = 0; round < 150; ++round) {
        RandomRoute r(rng, 4 + round % 6, round % 3);
        Route_segment& q = r.seq();
        Route& route = *q.route();
        const bool spare = round % 4 != 3;
        route.trip_limit = spare ? INT_MAX : q.summary().times.trips;
        for (int32_t a = 0; a < q.count() - 1;) {
            int32_t b = a + 1;
            while (!TripEnd(q.stop_at(b))) {
                ++b;
            }
            const std::string where =
                "round " + std::to_string(round) + " trip " + std::to_string(a) + ".." + std::to_string(b);
            int32_t latest = -1;
            int32_t both = -1;
            int32_t bothLast = -1;
            for (int32_t k = a + 2; k <= b - 1; ++k) {
                if (FitsByHand(q, a + 1, k)) {
                    latest = k;
                    if (FitsByHand(q, k, b)) {
                        both = both < 0 ? k : both;
                        bothLast = k;
                    }
                }
            }
            const bool needed = !FitsByHand(q, a + 1, b);
            const bool blocked = b == a + 2 || !spare;
            int32_t first = -1;
            int32_t last = -1;
            const int32_t cut = q.renewal_window(a, b, first, last);
            if (!needed) {
                EXPECT_EQ(cut, 0) << where;
            } else if (blocked || latest < 0) {
                EXPECT_EQ(cut, -1) << where;
                ++impossible;
            } else {
                EXPECT_EQ(cut, 1) << where;
                EXPECT_EQ(first, a + 2) << where;
                EXPECT_EQ(last, latest) << where;
                ++windows;
            }
            first = last = -1;
            const int32_t run = q.renewal_window_for_run(a, b, first, last);
            if (!needed) {
                EXPECT_EQ(run, 0) << where;
            } else if (blocked || both < 0) {
                EXPECT_EQ(run, -1) << where;
            } else {
                EXPECT_EQ(run, 1) << where;
                EXPECT_EQ(first, both) << where;
                EXPECT_EQ(last, bothLast) << where;
                // The positions that fit both ways are one stretch.
                for (int32_t k = both; k <= bothLast; ++k) {
                    EXPECT_TRUE(FitsByHand(q, a + 1, k) && FitsByHand(q, k, b)) << where << " at " << k;
                }
            }
            // Real visits: the engine's loads agree with the hand count at every position of the trip.
            for (int32_t k = a + 1; k <= b; ++k) {
                Route_trial trial(q);
                ASSERT_TRUE(trial);
                Stop* visit = route.get_renewal(7)->make_stop(nullptr);
                ASSERT_NE(visit, nullptr);
                ASSERT_TRUE(trial.put(visit, k)) << where;
                EXPECT_EQ((trial.bits() & violation::kCapacity) != 0, !AllTripsFitByHand(*trial))
                    << where << " visit at " << k;
                trial.reset();
                visit->drop_ref();
            }
            a = b;
        }
    }
    // The rounds reach every answer.
    EXPECT_GT(windows, 20);
    EXPECT_GT(impossible, 10);
}

// The insertion window, searched with running minima of free capacity, equals the window of the sums
// between each candidate and the position, for every waiting order at every position.
TEST(RenewalWindow, InsertionWindowEqualsTheSumsOfQuantities) {
    std::mt19937 rng(5);
    int32_t windows = 0;
    for (int32_t round = 0; round < 120; ++round) {
        RandomRoute r(rng, 3 + round % 5, round % 3);
        Route_segment& q = r.seq();
        if (q.summary().times.trips == 0 || !AllTripsFitByHand(q)) {
            continue;
        }
        q.route()->trip_limit = round % 5 == 4 ? q.summary().times.trips : INT_MAX;
        for (int32_t id = 1; id <= kOrders; ++id) {
            Stop& s = *r.f.order(id)->stop;
            if (s.owner()) {
                continue;
            }
            for (int32_t p = 1; p < q.count(); ++p) {
                int32_t first = -1, last = -1, literalFirst = -1, literalLast = -1;
                const int32_t w = q.renewal_window_for_insertion(&s, p, first, last);
                const int32_t literal = LiteralInsertionWindow(q, s, p, literalFirst, literalLast);
                const std::string where = "round " + std::to_string(round) + " order " + std::to_string(id) +
                                          " at " + std::to_string(p);
                EXPECT_EQ(w, literal) << where;
                EXPECT_EQ(first, literalFirst) << where;
                EXPECT_EQ(last, literalLast) << where;
                windows += w == 1 ? 1 : 0;
            }
        }
    }
    EXPECT_GT(windows, 50);
}

}  // namespace
