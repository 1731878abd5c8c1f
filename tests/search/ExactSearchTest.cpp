// The exact many-to-many search against the location oracle: every (origin, destination) cost of a full
// matrix equals the oracle's, for junction and edge locations on one or both sides, coincident and mixed
// origin groups, destinations split by side, same-edge pairs, start costs, cutoffs and origin target counts,
// travelling from the origins and towards them; destination target counts keep each destination's nearest
// origins exact; path records chain back to the origin with pieces whose costs sum to the total; stored turns
// under every U-turn policy and costs that vary with the time of day agree with their own oracles.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/GridGenerator.h"
#include "platform/hxcore/variant.h"

#include "search/MultiAStarEngine.h"
#include "tests/search/EngineNetwork.h"
#include "tests/support/Grids.h"
#include "tests/support/SharedData.h"
#include "tests/support/TimeDependentDijkstra.h"

namespace meridane::testing {
namespace {

using host::oracle::kUnreachable;
using host::oracle::NetworkPoint;

// One many-to-many problem: its locations (with start costs, cutoffs and target counts) and the direction.
struct Problem {
    std::vector<NetworkPoint> origins;
    std::vector<NetworkPoint> destinations;
    std::vector<double> originCutoffs;
    std::vector<double> destinationCutoffs;
    std::vector<int32_t> originTargets;
    std::vector<int32_t> destinationTargets;
    bool travelFromOrigins = true;
};

std::vector<solver::SearchLocation> Locations(const std::vector<NetworkPoint>& points,
                                              const std::vector<double>& cutoffs,
                                              const std::vector<int32_t>& targets,
                                              int32_t firstIndex) {
    std::vector<solver::SearchLocation> locations;
    for (size_t i = 0; i < points.size(); ++i) {
        solver::SearchLocation location = ToSearchLocation(points[i], firstIndex + static_cast<int32_t>(i));
        if (!cutoffs.empty()) {
            location.Cutoff = cutoffs[i];
        }
        if (!targets.empty()) {
            location.TargetCount = targets[i];
        }
        locations.push_back(location);
    }
    return locations;
}

// The oracle's matrix, origins by rows, with the cutoffs and origin target counts applied.
std::vector<std::vector<double>> Expected(EngineNetwork& network, const Problem& problem) {
    const size_t d = problem.destinations.size();
    std::vector<std::vector<double>> matrix;
    for (size_t o = 0; o < problem.origins.size(); ++o) {
        std::vector<double> row(d, kUnreachable);
        if (problem.travelFromOrigins) {
            row = network.Oracle().CostsFrom(problem.origins[o], problem.destinations);
        } else {
            for (size_t i = 0; i < d; ++i) {
                const NetworkPoint target[] = {problem.origins[o]};
                row[i] = network.Oracle().CostsFrom(problem.destinations[i], target)[0];
            }
        }
        const double originCutoff = problem.originCutoffs.empty() ? DBL_MAX : problem.originCutoffs[o];
        for (size_t i = 0; i < d; ++i) {
            const double destinationCutoff =
                problem.destinationCutoffs.empty() ? DBL_MAX : problem.destinationCutoffs[i];
            if (row[i] > std::min(originCutoff, destinationCutoff)) {
                row[i] = kUnreachable;
            }
        }
        if (!problem.originTargets.empty()) {
            std::vector<size_t> order(d);
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return row[a] < row[b]; });
            for (size_t t = static_cast<size_t>(std::max(problem.originTargets[o], 0)); t < d; ++t) {
                row[order[t]] = kUnreachable;
            }
        }
        matrix.push_back(row);
    }
    return matrix;
}

struct EngineRun {
    std::unique_ptr<MultiAStarEngine> engine;
    HRESULT hr = E_FAIL;
};

EngineRun Solve(EngineNetwork& network, const Problem& problem, ComPtr<IForwardStar>* keep = nullptr) {
    EngineRun run;
    run.engine = std::make_unique<MultiAStarEngine>();
    ComPtr<IForwardStar> star = network.ForwardStar();
    const int32_t ids[] = {network.CostId()};
    EXPECT_EQ(run.engine->Initialize(star.Get(), ids, {}, {}, 1, 10.0, 16, 2000, 0.0, 100), S_OK);
    run.engine->FullMatrix = 1;
    run.engine->TravelFromOrigins = problem.travelFromOrigins ? 1 : 0;
    const auto origins = Locations(problem.origins, problem.originCutoffs, problem.originTargets, 1);
    const auto destinations =
        Locations(problem.destinations, problem.destinationCutoffs, problem.destinationTargets, 1001);
    run.hr = run.engine->Solve(origins, nullptr, destinations, nullptr, nullptr, nullptr, 1, 0, nullptr,
                               nullptr, nullptr, nullptr, nullptr);
    if (keep) {
        *keep = star;
    }
    return run;
}

// Compares every pair; returns how many the oracle reaches.
int32_t ExpectOracleCosts(EngineNetwork& network, const Problem& problem) {
    const EngineRun run = Solve(network, problem);
    EXPECT_EQ(run.hr, S_OK);
    const auto expected = Expected(network, problem);
    int32_t reached = 0;
    for (size_t o = 0; o < problem.origins.size(); ++o) {
        for (size_t i = 0; i < problem.destinations.size(); ++i) {
            uint64_t record = 0;
            double cost = 0.0;
            run.engine->GetResult(static_cast<int32_t>(o), static_cast<int32_t>(i), &record, &cost);
            const double want = expected[o][i];
            if (want == kUnreachable) {
                EXPECT_EQ(cost, DBL_MAX) << "origin " << o << " destination " << i;
                continue;
            }
            ++reached;
            EXPECT_NEAR(cost, want, 1e-9 * std::max(1.0, want)) << "origin " << o << " destination " << i;
        }
    }
    return reached;
}

// Problems drawn on one network, each showing one way of meeting locations.
struct ProblemKind {
    const char* name;
    std::function<Problem(LocationDraw&)> make;
};

Problem Pair(std::vector<NetworkPoint> origins, std::vector<NetworkPoint> destinations) {
    Problem problem;
    problem.origins = std::move(origins);
    problem.destinations = std::move(destinations);
    return problem;
}

std::vector<ProblemKind> ProblemKinds() {
    auto many = [](int32_t count, std::function<NetworkPoint()> one) {
        std::vector<NetworkPoint> points;
        for (int32_t i = 0; i < count; ++i) {
            points.push_back(one());
        }
        return points;
    };
    return {
        {"junctions to junctions",
         [many](LocationDraw& draw) {
             return Pair(many(4, [&] { return draw.Junction(); }), many(12, [&] { return draw.Junction(); }));
         }},
        {"edge locations on one or both sides",
         [many](LocationDraw& draw) {
             return Pair(many(5, [&] { return draw.Edge(); }), many(12, [&] { return draw.Any(); }));
         }},
        {"coincident origins with equal and different start costs",
         [many](LocationDraw& draw) {
             Problem p = Pair({}, many(10, [&] { return draw.Any(); }));
             for (NetworkPoint shared : {draw.Junction(), draw.Edge(3), draw.Edge(1)}) {
                 p.origins.push_back(shared);
                 p.origins.push_back(shared);
                 shared.startCost = 0.75;
                 p.origins.push_back(shared);
             }
             return p;
         }},
        {"mixed origin group on one edge",
         [many](LocationDraw& draw) {
             Problem p = Pair({}, many(10, [&] { return draw.Any(); }));
             const NetworkPoint base = draw.TwoSidedEdge();
             for (const auto& [position, sides, start] : {std::tuple{0.2, 3, 0.0}, std::tuple{0.5, 1, 0.3},
                                                          std::tuple{0.7, 2, 0.0}, std::tuple{0.9, 3, 1.0}}) {
                 NetworkPoint o = base;
                 o.position = position;
                 o.along = sides != 2;
                 o.against = sides != 1;
                 o.startCost = start;
                 p.origins.push_back(o);
                 // A destination on the edge too, between the origins, with a start cost of its own.
                 NetworkPoint d = o;
                 d.position = position + 0.05;
                 d.startCost = 0.4 + start;
                 p.destinations.push_back(d);
             }
             return p;
         }},
        {"destinations split by side on one edge",
         [many](LocationDraw& draw) {
             Problem p = Pair(many(4, [&] { return draw.Any(); }), {});
             const NetworkPoint base = draw.TwoSidedEdge();
             for (const auto& [position, sides] : {std::tuple{0.1, 3}, std::tuple{0.4, 1}, std::tuple{0.4, 2},
                                                   std::tuple{0.8, 3}, std::tuple{0.8, 3}}) {
                 NetworkPoint d = base;
                 d.position = position;
                 d.along = sides != 2;
                 d.against = sides != 1;
                 p.destinations.push_back(d);
             }
             p.destinations.push_back(draw.Junction());
             return p;
         }},
        {"same-edge pairs",
         [](LocationDraw& draw) {
             Problem p;
             for (int32_t k = 0; k < 3; ++k) {
                 const NetworkPoint o = draw.Edge();
                 p.origins.push_back(o);
                 for (const double shift : {-0.2, 0.03, 0.3}) {
                     NetworkPoint d = o;
                     d.position = std::clamp(o.position + shift, 0.01, 0.99);
                     d.along = o.along && (draw.Uniform(0, 1) == 0 || !o.against);
                     d.against = o.against && (!d.along || draw.Uniform(0, 1) == 0);
                     p.destinations.push_back(d);
                 }
             }
             return p;
         }},
        {"start costs on both sides",
         [many](LocationDraw& draw) {
             Problem p = Pair(many(5, [&] { return draw.Any(); }), many(10, [&] { return draw.Any(); }));
             for (NetworkPoint& o : p.origins) {
                 o.startCost = draw.Real(0.0, 2.0);
             }
             for (NetworkPoint& d : p.destinations) {
                 d.startCost = draw.Real(0.0, 2.0);
             }
             return p;
         }},
        {"origin and destination cutoffs",
         [many](LocationDraw& draw) {
             Problem p = Pair(many(5, [&] { return draw.Any(); }), many(14, [&] { return draw.Any(); }));
             for (size_t o = 0; o < p.origins.size(); ++o) {
                 p.originCutoffs.push_back(o % 2 == 0 ? DBL_MAX : draw.Real(1.0, 3.0));
             }
             for (size_t d = 0; d < p.destinations.size(); ++d) {
                 p.destinationCutoffs.push_back(d % 3 == 0 ? draw.Real(1.0, 3.0) : DBL_MAX);
             }
             return p;
         }},
        {"coincident destinations with different cutoffs",
         [](LocationDraw& draw) {
             // Each place holds a destination limited to a small cutoff and one without a limit; on one
             // edge too at two positions, so that the side entries take the larger cutoff as well.
             Problem p;
             for (int32_t k = 0; k < 4; ++k) {
                 p.origins.push_back(draw.Any());
             }
             NetworkPoint apart = draw.TwoSidedEdge();
             apart.position = 0.3;
             NetworkPoint further = apart;
             further.position = 0.6;
             for (const NetworkPoint& place : {draw.Junction(), draw.Edge(3), draw.Edge(1)}) {
                 p.destinations.insert(p.destinations.end(), {place, place});
                 p.destinationCutoffs.insert(p.destinationCutoffs.end(), {draw.Real(0.3, 1.0), DBL_MAX});
             }
             p.destinations.insert(p.destinations.end(), {apart, further, further, apart});
             p.destinationCutoffs.insert(p.destinationCutoffs.end(), {0.3, 0.3, DBL_MAX, DBL_MAX});
             return p;
         }},
        {"origin target counts",
         [many](LocationDraw& draw) {
             Problem p = Pair(many(5, [&] { return draw.Any(); }), many(14, [&] { return draw.Any(); }));
             p.originTargets = {0, 1, 3, 5, 100};
             return p;
         }},
    };
}

struct NetworkKind {
    const char* name;
    std::function<std::unique_ptr<EngineNetwork>()> make;
};

class ExactSearchOracle : public ::testing::TestWithParam<bool> {};

TEST_P(ExactSearchOracle, CostsEqualTheOracleOnGrids) {
    const bool travelFromOrigins = GetParam();
    const NetworkKind networks[] = {
        {"one-ways and missing edges",
         [] {
             return EngineNetwork::OnGrid({12, 12, 100.0, 3}, host::testing::Options(0.2, 0.1, 0, 0.0, 0.0));
         }},
        {"symmetric grid",
         [] {
             return EngineNetwork::OnGrid({9, 11, 100.0, 5}, host::testing::Options(0.0, 0.0, 0, 0.0, 0.0));
         }},
    };
    for (const NetworkKind& kind : networks) {
        SCOPED_TRACE(kind.name);
        std::unique_ptr<EngineNetwork> network = kind.make();
        uint32_t seed = 11;
        for (const ProblemKind& problemKind : ProblemKinds()) {
            SCOPED_TRACE(problemKind.name);
            LocationDraw draw(*network, seed++);
            Problem problem = problemKind.make(draw);
            problem.travelFromOrigins = travelFromOrigins;
            EXPECT_GT(ExpectOracleCosts(*network, problem), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Directions, ExactSearchOracle, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("FromOrigins") : std::string("TowardsOrigins");
});

// On a grid of equal edges (0.25 minutes each) every cost is exact, so many destinations cost the same and
// costs meet the cutoffs exactly: a target count that cuts through equal costs keeps the destinations of
// smaller input index, and a cost equal to the origin's or the destination's cutoff is kept.
TEST_P(ExactSearchOracle, EqualCostsKeepTheSmallerIndicesAndACostAtTheCutoffIsKept) {
    host::GridOptions options = host::GridOptions::Manhattan();
    options.metersPerMinute = 400.0;
    std::unique_ptr<EngineNetwork> network = EngineNetwork::OnGrid({9, 9, 100.0, 1}, options);
    LocationDraw draw(*network, 17);
    auto midpoint = [&draw] {
        NetworkPoint point = draw.Edge(3);
        point.position = 0.5;
        return point;
    };
    // Every junction, in an order unlike their ids, and edge midpoints among them.
    std::vector<NetworkPoint> destinations;
    for (int32_t k = 0; k < 81; ++k) {
        destinations.push_back({true, 1 + (k * 37) % 81, 0.0, true, true, 0.0});
        if (k % 8 == 0) {
            destinations.push_back(midpoint());
        }
    }
    const std::vector<NetworkPoint> origins = {{true, 41, 0.0, true, true, 0.0},
                                               {true, 1, 0.0, true, true, 0.0},
                                               midpoint(),
                                               {true, 25, 0.0, true, true, 0.0}};

    struct Case {
        const char* what;
        std::vector<int32_t> originTargets;
        std::vector<double> originCutoffs;
        // Destination cutoffs, by the index modulo 3: this, an eighth more (which the midpoints take), none.
        double destinationCutoff;
    };

    const Case cases[] = {
        {"target counts through equal costs", {1, 2, 3, 6}, {}, DBL_MAX},
        {"target counts through equal costs at midpoints", {5, 9, 2, 4}, {}, DBL_MAX},
        {"origin cutoffs at exact costs", {}, {0.625, 0.75, 1.125, 1.0}, DBL_MAX},
        {"destination cutoffs at exact costs", {}, {}, 0.75},
        {"both", {8, 4, 3, 10}, {1.0, 1.5, 0.625, 0.75}, 1.25},
    };
    int32_t equalCostsCut = 0;
    int32_t costsAtTheCutoff = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Problem problem = Pair(origins, destinations);
        problem.travelFromOrigins = GetParam();
        problem.originTargets = c.originTargets;
        problem.originCutoffs = c.originCutoffs;
        if (c.destinationCutoff < DBL_MAX) {
            for (size_t d = 0; d < destinations.size(); ++d) {
                const double cutoffs[3] = {c.destinationCutoff, c.destinationCutoff + 0.125, DBL_MAX};
                problem.destinationCutoffs.push_back(cutoffs[d % 3]);
            }
        }
        EXPECT_GT(ExpectOracleCosts(*network, problem), 0);

        // The cases hold what they are for: equal costs on both sides of a target count, and costs equal
        // to a cutoff.
        Problem unlimited = problem;
        unlimited.originTargets.clear();
        unlimited.originCutoffs.clear();
        unlimited.destinationCutoffs.clear();
        const auto costs = Expected(*network, unlimited);
        for (size_t o = 0; o < origins.size(); ++o) {
            std::vector<double> row = costs[o];
            for (size_t d = 0; d < row.size(); ++d) {
                const double cut =
                    std::min(problem.originCutoffs.empty() ? DBL_MAX : problem.originCutoffs[o],
                             problem.destinationCutoffs.empty() ? DBL_MAX : problem.destinationCutoffs[d]);
                costsAtTheCutoff += row[d] == cut ? 1 : 0;
                if (row[d] > cut) {
                    row[d] = kUnreachable;
                }
            }
            std::sort(row.begin(), row.end());
            if (!problem.originTargets.empty()) {
                const auto k = static_cast<size_t>(problem.originTargets[o]);
                equalCostsCut += k < row.size() && row[k] != kUnreachable && row[k] == row[k - 1] ? 1 : 0;
            }
        }
    }
    EXPECT_GE(equalCostsCut, 6);
    EXPECT_GE(costsAtTheCutoff, 6);
}

// Each destination's nearest origins within its target count keep their exact costs; every other value is
// a real path (not below the oracle) or unreachable. Returns how many pairs the oracle reaches that the
// solve left unreachable.
int32_t ExpectTheNearestOriginsExact(EngineNetwork& network, const Problem& problem) {
    const EngineRun run = Solve(network, problem);
    EXPECT_EQ(run.hr, S_OK);
    const auto expected = Expected(network, problem);
    int32_t cut = 0;
    for (size_t d = 0; d < problem.destinations.size(); ++d) {
        std::vector<size_t> order(problem.origins.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return expected[a][d] < expected[b][d]; });
        for (size_t rank = 0; rank < order.size(); ++rank) {
            const size_t o = order[rank];
            uint64_t record = 0;
            double cost = 0.0;
            run.engine->GetResult(static_cast<int32_t>(o), static_cast<int32_t>(d), &record, &cost);
            SCOPED_TRACE("destination " + std::to_string(d) + " origin " + std::to_string(o));
            if (std::cmp_less(rank, problem.destinationTargets[d]) && expected[o][d] != kUnreachable) {
                EXPECT_NEAR(cost, expected[o][d], 1e-9 * std::max(1.0, expected[o][d]));
            } else if (cost != DBL_MAX) {
                EXPECT_GE(cost, expected[o][d] - 1e-9 * std::max(1.0, expected[o][d]));
            } else if (expected[o][d] != kUnreachable) {
                ++cut;
            }
        }
    }
    return cut;
}

TEST(ExactSearch, DestinationTargetCountsKeepTheNearestOrigins) {
    std::unique_ptr<EngineNetwork> network =
        EngineNetwork::OnGrid({12, 12, 100.0, 9}, host::testing::Options(0.1, 0.05, 0, 0.0, 0.0));
    LocationDraw draw(*network, 5);
    Problem problem;
    for (int32_t o = 0; o < 8; ++o) {
        problem.origins.push_back(draw.Any());
    }
    for (int32_t d = 0; d < 6; ++d) {
        problem.destinations.push_back(draw.Any());
        problem.destinationTargets.push_back(1 + d % 3);
    }
    ExpectTheNearestOriginsExact(*network, problem);
}

// A 40 x 40 grid, where the searches run long enough for the stop checks (every 512 scanned records) that
// turn target counts into cost bounds. Junction (row, column) has id row x 40 + column + 1.
class LargeGridTargetCounts : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        network_ = EngineNetwork::OnGrid({40, 40, 100.0, 6}, host::testing::Options(0.0, 0.0, 0, 0.0, 0.0));
    }

    static void TearDownTestSuite() { network_.reset(); }

    static NetworkPoint Junction(int32_t row, int32_t column, double startCost = 0.0) {
        return {true, row * 40 + column + 1, 0.0, true, true, startCost};
    }

    // A point on the edge from junction (row, column) to its east neighbour, both sides allowed.
    static NetworkPoint EastEdge(int32_t row, int32_t column, double position) {
        const host::NetworkModel& model = network_->Model();
        const int32_t from = row * 40 + column + 1;
        for (int32_t eid = 1; eid <= model.EdgeCount(); ++eid) {
            const host::Edge& edge = model.EdgeAt(eid);
            if (edge.fromJunction == from && edge.toJunction == from + 1) {
                return {false, eid, position, true, true, 0.0};
            }
        }
        ADD_FAILURE() << "no edge east of " << from;
        return {};
    }

    static std::unique_ptr<EngineNetwork> network_;
};

std::unique_ptr<EngineNetwork> LargeGridTargetCounts::network_;

// Merged destinations search with the largest target count of their members. Origins at growing distances
// from one place, searched nearest first: a merged entry that took the smaller count would be full after
// the first origin and bound the others' searches below its other member's nearest origins. Each case has
// one merged pair (on a junction, or split on an edge) whose counts differ; the other entries fill at once.
TEST_P(LargeGridTargetCounts, MergedDestinationsKeepTheLargestTargetCount) {
    struct Case {
        const char* what;
        std::vector<int32_t> junctionCounts;
        std::vector<int32_t> edgeCounts;
    };

    const Case cases[] = {
        {"on a junction", {1, 3}, {1, 1}},
        {"split on an edge", {1, 1}, {1, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Problem problem;
        problem.travelFromOrigins = GetParam();
        for (const int32_t column : {23, 27, 31, 35, 39}) {
            problem.origins.push_back(Junction(20, column));
        }
        problem.origins.push_back(Junction(5, 5));
        problem.destinations = {Junction(20, 20), Junction(20, 20), EastEdge(19, 20, 0.3),
                                EastEdge(19, 20, 0.6), EastEdge(21, 19, 0.5)};
        problem.destinationTargets = {c.junctionCounts[0], c.junctionCounts[1], c.edgeCounts[0],
                                      c.edgeCounts[1], 1};
        EXPECT_GT(ExpectTheNearestOriginsExact(*network_, problem), 0);
    }
}

// An origin's target count bounds its search by the cost of its last kept destination plus the largest
// start cost among the kept ones: a destination next to each origin whose start cost is larger than any
// path on the grid must not stop the search before the far destinations that are cheaper in total.
TEST_P(LargeGridTargetCounts, OriginTargetCountsAllowForTheDestinationsStartCosts) {
    Problem problem;
    problem.travelFromOrigins = GetParam();
    problem.origins = {Junction(3, 3), Junction(36, 30), EastEdge(20, 10, 0.4)};
    problem.originTargets = {1, 2, 3};
    problem.destinations = {Junction(3, 4, 60.0), Junction(35, 30, 60.0), EastEdge(20, 11, 0.5)};
    problem.destinations[2].startCost = 60.0;
    for (const auto& [row, column] : {std::pair{30, 30}, {10, 25}, {25, 5}, {38, 38}, {15, 15}, {2, 36}}) {
        problem.destinations.push_back(Junction(row, column));
    }
    EXPECT_GT(ExpectOracleCosts(*network_, problem), 0);
}

INSTANTIATE_TEST_SUITE_P(Directions, LargeGridTargetCounts, ::testing::Bool(), [](const auto& info) {
    return info.param ? std::string("FromOrigins") : std::string("TowardsOrigins");
});

// The pieces of a path record list, evaluated through the host, sum to the pair's cost; the list runs from
// the destination's end back to the origin, each piece starting where the one before it ends.
TEST(ExactSearch, PathRecordsChainBackToTheOriginAndSumToTheCost) {
    std::unique_ptr<EngineNetwork> network =
        EngineNetwork::OnGrid({10, 10, 100.0, 4}, host::testing::Options(0.2, 0.1, 0, 0.0, 0.0));
    for (const bool travelFromOrigins : {true, false}) {
        SCOPED_TRACE(travelFromOrigins ? "from origins" : "towards origins");
        LocationDraw draw(*network, 21);
        Problem problem;
        for (int32_t o = 0; o < 4; ++o) {
            problem.origins.push_back(draw.Any());
        }
        // A mixed group, so that moved path starts are covered as well.
        NetworkPoint mixed = draw.Edge(3);
        problem.origins.push_back(mixed);
        mixed.position = std::min(0.95, mixed.position + 0.02);
        mixed.against = false;
        problem.origins.push_back(mixed);
        for (int32_t d = 0; d < 10; ++d) {
            problem.destinations.push_back(draw.Any());
        }
        problem.travelFromOrigins = travelFromOrigins;
        ComPtr<IForwardStar> star;
        const EngineRun run = Solve(*network, problem, &star);
        ASSERT_EQ(run.hr, S_OK);
        ASSERT_EQ(star->put_IsForwardTraversal(VARIANT_TRUE), S_OK);
        ComPtr<INetworkQuery> query;
        ASSERT_EQ(network->Dataset()->QueryInterface(IID_PPV_ARGS(query.GetAddressOf())), S_OK);
        ComPtr<INetworkElement> edgeElement;
        ComPtr<INetworkElement> junctionElement;
        ASSERT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kEdge, edgeElement.GetAddressOf()),
                  S_OK);
        ASSERT_EQ(
            query->CreateNetworkElement(host::ElementTypeCode::kJunction, junctionElement.GetAddressOf()),
            S_OK);
        ComPtr<INetworkEdge> edge;
        ComPtr<INetworkJunction> junction;
        ASSERT_EQ(edgeElement->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf())), S_OK);
        ASSERT_EQ(junctionElement->QueryInterface(IID_PPV_ARGS(junction.GetAddressOf())), S_OK);
        const LONG cost = network->CostId();
        int32_t checked = 0;
        for (size_t o = 0; o < problem.origins.size(); ++o) {
            for (size_t d = 0; d < problem.destinations.size(); ++d) {
                uint64_t handle = 0;
                double total = 0.0;
                run.engine->GetResult(static_cast<int32_t>(o), static_cast<int32_t>(d), &handle, &total);
                if (total == DBL_MAX) {
                    EXPECT_EQ(handle, 0u);
                    continue;
                }
                ASSERT_NE(handle, 0u);
                SCOPED_TRACE("origin " + std::to_string(o) + " destination " + std::to_string(d));
                double sum = 0.0;
                const PathRecord* last = nullptr;
                for (const auto* piece = reinterpret_cast<const PathRecord*>(handle); piece;
                     piece = piece->Next) {
                    if (piece->EdgeEID > 0) {
                        ASSERT_EQ(
                            query->QueryEdge(static_cast<LONG>(piece->EdgeEID), piece->Direction, edge.Get()),
                            S_OK);
                        HxCore::Variant value;
                        ASSERT_EQ(edge->AttributeValueOverPortion(cost, piece->FromPosition,
                                                                  piece->ToPosition, &value),
                                  S_OK);
                        sum += value.dblVal;
                    }
                    if (piece->EndJunctionEID > 0 && (piece != reinterpret_cast<const PathRecord*>(handle) ||
                                                      problem.destinations[d].junction)) {
                        ASSERT_EQ(
                            query->QueryJunction(static_cast<LONG>(piece->EndJunctionEID), junction.Get()),
                            S_OK);
                        HxCore::Variant value;
                        ASSERT_EQ(junction->AttributeValue(cost, &value), S_OK);
                        sum += value.dblVal;
                    }
                    last = piece;
                }
                ASSERT_NE(last, nullptr);
                const NetworkPoint& origin = problem.origins[o];
                if (travelFromOrigins && !origin.junction && last->EdgeEID > 0) {
                    // The list's last piece is the origin's own edge, starting at the origin.
                    EXPECT_EQ(last->EdgeEID, origin.eid);
                    const double start = last->Direction == 1 ? origin.position : 1.0 - origin.position;
                    EXPECT_DOUBLE_EQ(last->FromPosition, start);
                }
                const double starts = origin.startCost + problem.destinations[d].startCost;
                EXPECT_NEAR(sum + starts, total, 1e-9 * std::max(1.0, total));
                ++checked;
            }
        }
        EXPECT_GT(checked, 20);
    }
}

// Stored turns with costs and restrictions under every U-turn policy: junction to junction costs equal the
// line-graph oracle's, which matches turns on the edge sequence travelled.
TEST(ExactSearch, TurnsAndUTurnPoliciesEqualTheLineGraph) {
    constexpr host::testing::GridSize kSizes[9] = {{8, 8, 0}, {8, 8, 0}, {8, 8, 0}, {8, 8, 0}, {9, 9, 0},
                                                   {9, 9, 0}, {9, 9, 0}, {9, 9, 0}, {8, 8, 0}};
    // With turns a junction is expanded once per arrival, so an edge side is reached again while its
    // record is queued: the queue must find it, to replace it or keep the new one out.
    int64_t replaced = 0;
    int64_t keptOut = 0;
    for (const host::testing::GridCase& c : host::testing::ParityGridCases(kSizes)) {
        if (c.options.turnRestrictionFraction == 0.0 || c.maxLevel != host::kAllHierarchyLevels) {
            continue;
        }
        SCOPED_TRACE(c.name);
        host::NetworkResult grid = host::GenerateGrid(c.layout, c.options);
        ASSERT_TRUE(grid.ok());
        EngineNetwork network(grid.network, "Minutes", host::testing::kGridRestrictions);
        host::oracle::OracleOptions options;
        options.costAttribute = "Minutes";
        options.restrictions = host::testing::kGridRestrictions;
        options.uturnPolicy = c.policy;
        host::oracle::LineGraph lines(network.Model(), options);
        for (const bool travelFromOrigins : {true, false}) {
            SCOPED_TRACE(travelFromOrigins ? "from origins" : "towards origins");
            ComPtr<IForwardStar> star = network.ForwardStar();
            ASSERT_EQ(star->put_Backtrack(c.policy), S_OK);
            MultiAStarEngine engine;
            const int32_t ids[] = {network.CostId()};
            ASSERT_EQ(engine.Initialize(star.Get(), ids, {}, {}, 1, 10.0, 16, 2000, 0.0, 100), S_OK);
            engine.FullMatrix = 1;
            engine.TravelFromOrigins = travelFromOrigins ? 1 : 0;
            const int32_t junctions = network.Model().JunctionCount();
            const std::vector<int32_t> sources = {1, junctions / 2 + 1, junctions};
            std::vector<solver::SearchLocation> origins;
            std::vector<solver::SearchLocation> destinations;
            for (size_t o = 0; o < sources.size(); ++o) {
                origins.push_back(
                    ToSearchLocation({true, sources[o], 0.0, true, true, 0.0}, static_cast<int32_t>(o)));
            }
            for (int32_t j = 1; j <= junctions; ++j) {
                destinations.push_back(ToSearchLocation({true, j, 0.0, true, true, 0.0}, 100 + j));
            }
            ASSERT_EQ(engine.Solve(origins, nullptr, destinations, nullptr, nullptr, nullptr, 1, 0, nullptr,
                                   nullptr, nullptr, nullptr, nullptr),
                      S_OK);
            int32_t reached = 0;
            for (size_t o = 0; o < sources.size(); ++o) {
                const std::vector<double> from =
                    travelFromOrigins ? lines.DistancesFrom(sources[o]) : std::vector<double>{};
                for (int32_t j = 1; j <= junctions; ++j) {
                    if (j == sources[o]) {
                        continue;
                    }
                    const double expected = travelFromOrigins
                                                ? from[static_cast<size_t>(j - 1)]
                                                : lines.DistancesFrom(j)[static_cast<size_t>(sources[o] - 1)];
                    uint64_t record = 0;
                    double cost = 0.0;
                    engine.GetResult(static_cast<int32_t>(o), j - 1, &record, &cost);
                    if (expected == kUnreachable) {
                        EXPECT_EQ(cost, DBL_MAX) << "origin " << sources[o] << " junction " << j;
                        continue;
                    }
                    ++reached;
                    EXPECT_NEAR(cost, expected, 1e-9 * std::max(1.0, expected))
                        << "origin " << sources[o] << " junction " << j;
                }
            }
            EXPECT_GT(reached, junctions);
            replaced += engine.OriginStatistics.HeapDecreaseCostCount;
            keptOut += engine.OriginStatistics.HeapIncreaseCostCount;
        }
    }
    EXPECT_GT(replaced, 0);
    EXPECT_GT(keptOut, 0);
}

// Costs that vary with the time of day: every edge is valued when it is entered, at its own zone's local time
// when the network has zones, as the time-dependent oracle does.
TEST(ExactSearch, TimeDependentCostsEqualTheTimeDependentOracle) {
    constexpr double kWednesday = 45301.0;  // 2024-01-10

    struct Case {
        const char* name;
        int32_t zones;
        double startUtc;
    };

    const Case cases[] = {
        {"one clock, in the morning rush", 0, kWednesday + 7.5 / 24.0},
        {"three zones, their morning rush at noon UTC", 3, kWednesday + 12.5 / 24.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::GridOptions options = host::testing::Options(0.1, 0.0, 0, 0.0, 0.0);
        options.rushHour = true;
        options.timeZoneBands = c.zones;
        std::unique_ptr<EngineNetwork> network = EngineNetwork::OnGrid({8, 8, 400.0, 2}, options);
        host::oracle::OracleOptions oracleOptions;
        oracleOptions.costAttribute = "Minutes";
        oracleOptions.restrictions = std::vector<std::string>{"Oneway"};
        const host::oracle::TimeDependentDijkstra oracle(network->Model(), oracleOptions);
        ComPtr<IForwardStar> star = network->ForwardStar();
        MultiAStarEngine engine;
        const int32_t ids[] = {network->CostId()};
        ASSERT_EQ(engine.Initialize(star.Get(), ids, {}, {}, 1, 10.0, 16, 2000, 0.0, 100), S_OK);
        ASSERT_EQ(engine.EdgeTimeDep, 1);
        engine.FullMatrix = 1;
        engine.StartTime = c.startUtc;
        engine.StartTimeFlag = c.zones > 0 ? 1 : 0;
        const int32_t junctions = network->Model().JunctionCount();
        const std::vector<int32_t> sources = {1, 30, junctions};
        std::vector<solver::SearchLocation> origins;
        std::vector<solver::SearchLocation> destinations;
        for (size_t o = 0; o < sources.size(); ++o) {
            origins.push_back(
                ToSearchLocation({true, sources[o], 0.0, true, true, 0.0}, static_cast<int32_t>(o)));
        }
        for (int32_t j = 1; j <= junctions; ++j) {
            destinations.push_back(ToSearchLocation({true, j, 0.0, true, true, 0.0}, 100 + j));
        }
        ASSERT_EQ(engine.Solve(origins, nullptr, destinations, nullptr, nullptr, nullptr, 1, 0, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(engine.TimeDependent, 1);
        int32_t reached = 0;
        for (size_t o = 0; o < sources.size(); ++o) {
            const std::vector<double> expected = oracle.CostsFrom(sources[o], c.startUtc);
            for (int32_t j = 1; j <= junctions; ++j) {
                uint64_t record = 0;
                double cost = 0.0;
                engine.GetResult(static_cast<int32_t>(o), j - 1, &record, &cost);
                const double want = expected[static_cast<size_t>(j - 1)];
                if (want == kUnreachable) {
                    EXPECT_EQ(cost, DBL_MAX) << "origin " << sources[o] << " junction " << j;
                    continue;
                }
                ++reached;
                EXPECT_NEAR(cost, want, 1e-6 * std::max(1.0, want))
                    << "origin " << sources[o] << " junction " << j;
            }
        }
        EXPECT_GT(reached, junctions);
    }
}

// The real road networks of the shared data: a few origins to many destinations, both directions.
TEST(ExactSearch, CostsEqualTheOracleOnRoadNetworks) {
    int32_t networks = 0;
    for (const char* name : {"rome99", "monaco", "malta", "porto"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<EngineNetwork> network = EngineNetwork::OnRoads(name);
        if (!network) {
            continue;
        }
        ++networks;
        LocationDraw draw(*network, 17);
        for (const bool travelFromOrigins : {true, false}) {
            Problem problem;
            for (int32_t o = 0; o < 2; ++o) {
                problem.origins.push_back(draw.Any());
            }
            for (int32_t d = 0; d < 30; ++d) {
                problem.destinations.push_back(draw.Any());
            }
            problem.travelFromOrigins = travelFromOrigins;
            EXPECT_GT(ExpectOracleCosts(*network, problem), 0);
        }
    }
    if (networks == 0) {
        GTEST_SKIP() << testsupport::MissingSharedData(testsupport::SharedDataFolder() / "roads");
    }
}

}  // namespace
}  // namespace meridane::testing
