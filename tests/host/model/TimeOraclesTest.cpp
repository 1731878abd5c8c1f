/*
 * Checks two search helpers against independent ways of getting the same costs, on one small grid
 * whose travel times change by the quarter hour. The time-dependent search is compared with a
 * time-expanded graph, with a plain search while the factors are 1, and with itself when a time
 * zone is swapped for an equally shifted profile. The multi-source search is compared with
 * separate searches from its seeds. BuildTiny() makes the grid for all of these tests, and its
 * costs are chosen so that expected values stay whole minutes.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/NetworkBuilder.h"

#include "tests/support/BoostGraphOracle.h"
#include "tests/support/MultiSourceDijkstra.h"
#include "tests/support/TimeDependentDijkstra.h"

namespace host::oracle {
namespace {

// 2026-01-05, a Monday in winter, at 00:00.
constexpr double kMonday = 46027.0;
// Departures are dates counted in days, while costs are in minutes.
constexpr double kMinute = 1.0 / 1440.0;

OracleOptions MinutesOptions() {
    OracleOptions options;
    options.costAttribute = "Minutes";
    return options;
}

struct TinyOptions {
    // Zone of the right-hand column's edges (0: no time zones).
    int32_t rightZoneOffset = 0;
    // A flag of its own, so that a network with zones at offset 0 can be told from one without a
    // zone attribute.
    bool timeZones = false;
    // Shifts the profile of the right-hand column's edges by whole slices instead.
    int32_t rightProfileShift = 0;
};

// A 3 x 3 grid of one- and two-minute edges. Some one-minute edges carry an hourly profile of quarter-hour
// factors 1, 2, 3, 2: whole minutes at every departure minute, and never a minute faster from one minute to
// the next, so arrivals stay first-in first-out and waiting never pays.
NetworkResult BuildTiny(const TinyOptions& options) {
    NetworkBuilder b("Tiny");
    b.AddSource("Streets", SourceType::EdgeFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    // Stays -1 without time zones, which tells the edge loop to leave out the zone value.
    int32_t zones = -1;
    if (options.timeZones) {
        zones = b.AddTimeZones("TimeZoneID", {TimeZoneRule{0, std::nullopt},
                                              TimeZoneRule{options.rightZoneOffset, std::nullopt}});
    }
    for (int32_t r = 0; r < 3; ++r) {
        for (int32_t c = 0; c < 3; ++c) {
            b.AddJunction(100.0 * c, 100.0 * r);
        }
    }
    // Junction ids count from 1, row by row, in the order added above: the middle one is 1 x 3 + 1
    // + 1 = 5. Changing either order breaks the match.
    const auto id = [](int32_t r, int32_t c) {
        return r * 3 + c + 1;
    };
    std::vector<int32_t> busy;
    std::vector<int32_t> busyRight;
    for (int32_t r = 0; r < 3; ++r) {
        for (int32_t c = 0; c < 3; ++c) {
            const auto add = [&](int32_t to, double cost, bool isBusy) {
                std::vector<EdgeValue> values{{minutes, cost, cost}};
                if (zones >= 0) {
                    // Zone values count from 1 in the order of the rules passed to AddTimeZones.
                    // Only the edges 3 to 6 and 6 to 9 start in the last column; the horizontal
                    // edges that lead into it stay in the first zone.
                    const double zone = c == 2 ? 2.0 : 1.0;
                    values.push_back({zones, zone, zone});
                }
                const int32_t eid = b.AddEdge(id(r, c), to, values);
                if (isBusy) {
                    (c == 2 ? busyRight : busy).push_back(eid);
                }
            };
            if (c < 2) {
                const double cost = (r + c) % 2 == 0 ? 1.0 : 2.0;
                // Two-minute edges must not be busy. When the factor falls from 3 to 2, such an
                // edge would take 6 minutes at minute 44 and 4 at minute 45, so the later
                // departure would arrive first. A one-minute edge arrives at minute 47 either way.
                // The middle row has no busy edges, so its one-minute edge keeps a fixed cost.
                add(id(r, c + 1), cost, r != 1 && cost == 1.0);
            }
            if (r < 2) {
                add(id(r + 1, c), 1.0, true);
            }
        }
    }
    const std::vector<double> factors{1, 2, 3, 2};
    // Four slices of 15 minutes make the pattern repeat hourly. The edge lists have to be filled
    // before the profiles are made from them.
    TimeProfile profile{ElementType::Edge, busy, 15, factors};
    b.AddProfile(minutes, profile);
    std::vector<double> shifted(factors.size());
    for (size_t k = 0; k < factors.size(); ++k) {
        // Rotates the factors to the left: a shift of 1 turns 1, 2, 3, 2 into 2, 3, 2, 1, so each
        // slice reads what the next one held.
        shifted[k] = factors[(k + static_cast<size_t>(options.rightProfileShift)) % factors.size()];
    }
    b.AddProfile(minutes, TimeProfile{ElementType::Edge, busyRight, 15, shifted});
    return b.Build();
}

TEST(TimeDependentDijkstra, MatchesTheTimeExpandedGraph) {
    const NetworkResult tiny = BuildTiny({});
    ASSERT_TRUE(tiny.ok()) << tiny.error.message;
    const TimeDependentDijkstra search(*tiny.network, MinutesOptions());
    // Minutes 14, 29, 44 and 59 are the last of their slices, so a route that leaves then meets
    // the next factor on its second edge; 59 also wraps round to the start of the pattern.
    for (const int32_t departureMinute : {0, 10, 13, 14, 29, 44, 59}) {
        const double departure = kMonday + departureMinute * kMinute;
        TimeExpandedGraph expanded(search, *tiny.network, departure, 60);
        for (const int32_t source : {1, 5, 9}) {
            SCOPED_TRACE(testing::Message()
                         << "departure minute " << departureMinute << ", source " << source);
            const std::vector<double> costs = search.CostsFrom(source, departure);
            const std::vector<double> minutes = expanded.MinutesFrom(source);
            ASSERT_EQ(costs.size(), minutes.size());
            for (size_t j = 0; j < costs.size(); ++j) {
                // A double near 46027 days resolves only about 1e-8 of a minute, so costs worked
                // out from such dates need some slack.
                EXPECT_NEAR(costs[j], minutes[j], 1e-6) << "junction " << j + 1;
            }
        }
    }
}

TEST(TimeDependentDijkstra, EqualsThePlainSearchWhereEveryFactorIsOne) {
    const NetworkResult tiny = BuildTiny({});
    ASSERT_TRUE(tiny.ok()) << tiny.error.message;
    const TimeDependentDijkstra search(*tiny.network, MinutesOptions());
    NodeGraph plain(*tiny.network, MinutesOptions());
    // Leaving at 00:00 every shortest path ends within the first quarter hour, whose factor is 1.
    const std::vector<double> timed = search.CostsFrom(1, kMonday);
    const std::vector<double> fixed = plain.DistancesFrom(1);
    ASSERT_EQ(timed.size(), fixed.size());
    for (size_t j = 0; j < timed.size(); ++j) {
        EXPECT_NEAR(timed[j], fixed[j], 1e-9) << "junction " << j + 1;
    }
    // A quarter of an hour later the busy edges cost twice as much.
    const std::vector<double> later = search.CostsFrom(1, kMonday + 15 * kMinute);
    // Junction 9 now costs 2 + 2 + 1 + 2 = 7 instead of 4, as the edge from 5 to 6 has no profile.
    EXPECT_GT(later[8], fixed[8]);
}

TEST(TimeDependentDijkstra, ReadsProfilesAtEachElementsLocalTime) {
    // The right-hand column's edges lie in a zone 15 minutes ahead: the same as a profile shifted by one
    // quarter-hour slice on a network without zones.
    TinyOptions zoned;
    zoned.timeZones = true;
    zoned.rightZoneOffset = 15;
    TinyOptions shifted;
    shifted.rightProfileShift = 1;
    const NetworkResult a = BuildTiny(zoned);
    const NetworkResult b = BuildTiny(shifted);
    ASSERT_TRUE(a.ok()) << a.error.message;
    ASSERT_TRUE(b.ok()) << b.error.message;
    const TimeDependentDijkstra searchA(*a.network, MinutesOptions());
    const TimeDependentDijkstra searchB(*b.network, MinutesOptions());
    // Guards against an empty pass: the zoned and shifted networks would also agree if neither
    // setting had any effect. Leaving junction 3 at minute 0, the edge to 6 takes 2 minutes in
    // both, but 1 on the plain grid.
    bool differsFromUnzoned = false;
    const NetworkResult plain = BuildTiny({});
    ASSERT_TRUE(plain.ok());
    const TimeDependentDijkstra searchPlain(*plain.network, MinutesOptions());
    for (const int32_t departureMinute : {0, 5, 14, 20, 44}) {
        const double departure = kMonday + departureMinute * kMinute;
        for (const int32_t source : {1, 3, 7}) {
            SCOPED_TRACE(testing::Message()
                         << "departure minute " << departureMinute << ", source " << source);
            const std::vector<double> zonedCosts = searchA.CostsFrom(source, departure);
            const std::vector<double> shiftedCosts = searchB.CostsFrom(source, departure);
            const std::vector<double> plainCosts = searchPlain.CostsFrom(source, departure);
            for (size_t j = 0; j < zonedCosts.size(); ++j) {
                EXPECT_NEAR(zonedCosts[j], shiftedCosts[j], 1e-6) << "junction " << j + 1;
                differsFromUnzoned = differsFromUnzoned || std::abs(zonedCosts[j] - plainCosts[j]) > 1e-6;
            }
        }
    }
    EXPECT_TRUE(differsFromUnzoned);
}

TEST(MultiSourceDijkstra, NearestSeedWinsAndTiesGoToTheFirst) {
    const NetworkResult tiny = BuildTiny({});
    ASSERT_TRUE(tiny.ok()) << tiny.error.message;
    NodeGraph graph(*tiny.network, MinutesOptions());
    const std::vector<double> from1 = graph.DistancesFrom(1);
    const std::vector<double> from9 = graph.DistancesFrom(9);
    // Plain distances here are whole minutes, so the start cost of 0.5 rules out ties between the
    // seeds. Junction 5 lies 2 minutes from both corners and goes to the first seed, 2 against
    // 2.5. Ties are left to the second search below.
    const MultiSourceResult result = SolveMultiSource(graph, {{1, 0.0}, {9, 0.5}});
    for (size_t j = 0; j < result.cost.size(); ++j) {
        const double a = from1[j];
        const double b = 0.5 + from9[j];
        EXPECT_DOUBLE_EQ(result.cost[j], std::min(a, b)) << "junction " << j + 1;
        EXPECT_EQ(result.seed[j], a <= b ? 0 : 1) << "junction " << j + 1;
    }
    // Equal seeds: the first listed owns every junction.
    const MultiSourceResult tie = SolveMultiSource(graph, {{5, 0.0}, {5, 0.0}});
    for (const int32_t owner : tie.seed) {
        EXPECT_EQ(owner, 0);
    }
}

// The position is measured in the direction of travel: 0.25 leaves 0.75 of a minute whether the
// seed heads for junction 2 or, against the edge, for junction 1. The seed's own start cost is
// added on top, giving 2 + 0.75 = 2.75 in the first case.
TEST(MultiSourceDijkstra, SeedOnAnEdgeCountsTheRestOfTheEdge) {
    const NetworkResult tiny = BuildTiny({});
    ASSERT_TRUE(tiny.ok()) << tiny.error.message;
    NodeGraph graph(*tiny.network, MinutesOptions());
    // Edge 1 runs from junction 1 to 2 and costs one minute.
    const std::optional<Seed> along =
        SeedOnEdge(graph, *tiny.network, "Minutes", {1, Direction::Along}, 0.25, 2.0);
    ASSERT_TRUE(along.has_value());
    EXPECT_EQ(along->junction, 2);
    EXPECT_DOUBLE_EQ(along->startCost, 2.75);
    const std::optional<Seed> against =
        SeedOnEdge(graph, *tiny.network, "Minutes", {1, Direction::Against}, 0.25, 0.0);
    ASSERT_TRUE(against.has_value());
    EXPECT_EQ(against->junction, 1);
    EXPECT_DOUBLE_EQ(against->startCost, 0.75);
    // A position beyond the end of the edge throws rather than returning an empty optional.
    EXPECT_THROW((void)SeedOnEdge(graph, *tiny.network, "Minutes", {1, Direction::Along}, 1.5, 0.0),
                 std::invalid_argument);
}

}  // namespace
}  // namespace host::oracle
