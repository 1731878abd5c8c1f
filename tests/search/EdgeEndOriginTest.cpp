// Origins that sit exactly at an end of their edge stand on the junction there: they reach every destination
// at the lesser of the cost as an edge location and the cost as a location on that junction, whichever sides
// of the edge are open, travelling from the origins and towards them. Checked against the location oracle on
// the hand network (one-way edges, a forbidden turn, a junction cost) and on the monaco roads, where an
// origin at the end of a one-way edge lost the other edges of its junction.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "search/MultiAStarEngine.h"
#include "tests/search/EdgeEndNetwork.h"
#include "tests/search/EngineNetwork.h"
#include "tests/support/SharedData.h"

namespace meridane::testing {
namespace {

using host::oracle::kUnreachable;
using host::oracle::NetworkPoint;

// The oracle's cost between an origin at an edge end and a destination, in the travel direction.
double ExpectedCost(EngineNetwork& network,
                    const NetworkPoint& origin,
                    const NetworkPoint& destination,
                    bool travelFromOrigins) {
    const NetworkPoint junction = EndJunction(network.Model(), origin);
    double best = kUnreachable;
    for (const NetworkPoint& from : {origin, junction}) {
        if (travelFromOrigins) {
            const NetworkPoint to[] = {destination};
            best = std::min(best, network.Oracle().CostsFrom(from, to)[0]);
        } else {
            const NetworkPoint to[] = {from};
            best = std::min(best, network.Oracle().CostsFrom(destination, to)[0]);
        }
    }
    return best;
}

// Solves one origin to the destinations with the exact or the hierarchical search; returns the row.
std::vector<double> EngineRow(EngineNetwork& network,
                              const NetworkPoint& origin,
                              const std::vector<NetworkPoint>& destinations,
                              bool travelFromOrigins) {
    MultiAStarEngine engine;
    ComPtr<IForwardStar> star = network.ForwardStar();
    const int32_t ids[] = {network.CostId()};
    EXPECT_EQ(engine.Initialize(star.Get(), ids, {}, {}, 1, 10.0, 16, 2000, 0.0, 100), S_OK);
    engine.FullMatrix = 1;
    engine.TravelFromOrigins = travelFromOrigins ? 1 : 0;
    const std::vector<solver::SearchLocation> origins{ToSearchLocation(origin, 1)};
    std::vector<solver::SearchLocation> targets;
    for (size_t i = 0; i < destinations.size(); ++i) {
        targets.push_back(ToSearchLocation(destinations[i], 1001 + static_cast<int32_t>(i)));
    }
    EXPECT_EQ(engine.Solve(origins, nullptr, targets, nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr,
                           nullptr, nullptr, nullptr),
              S_OK);
    std::vector<double> row;
    for (size_t i = 0; i < destinations.size(); ++i) {
        uint64_t record = 0;
        double cost = 0.0;
        engine.GetResult(0, static_cast<int32_t>(i), &record, &cost);
        row.push_back(cost);
    }
    return row;
}

int32_t ExpectEdgeEndCosts(EngineNetwork& network,
                           const NetworkPoint& origin,
                           const std::vector<NetworkPoint>& destinations,
                           bool travelFromOrigins) {
    const std::vector<double> row = EngineRow(network, origin, destinations, travelFromOrigins);
    int32_t reached = 0;
    for (size_t i = 0; i < destinations.size(); ++i) {
        const double want = ExpectedCost(network, origin, destinations[i], travelFromOrigins);
        SCOPED_TRACE(::testing::Message() << "edge " << origin.eid << " position " << origin.position
                                          << " along " << origin.along << " against " << origin.against
                                          << " from origins " << travelFromOrigins << " destination " << i);
        if (want == kUnreachable) {
            EXPECT_EQ(row[i], DBL_MAX);
            continue;
        }
        ++reached;
        EXPECT_NEAR(row[i], want, 1e-9 * std::max(1.0, want));
    }
    return reached;
}

// Every edge of the hand network, at both ends, on each side and on both, to every junction and to points
// on every edge, in both travel directions.
TEST(EdgeEndOrigin, CostsAreTheLesserOfEdgeAndJunctionOnTheHandNetwork) {
    std::unique_ptr<EngineNetwork> network = HandEngineNetwork();
    const host::NetworkModel& model = network->Model();
    const std::vector<NetworkPoint> destinations = JunctionsAndInnerPoints(*network);
    int32_t cases = 0;
    for (int32_t e = 1; e <= model.EdgeCount(); ++e) {
        for (const double position : {0.0, 1.0}) {
            for (const int32_t sides : {1, 2, 3}) {
                NetworkPoint origin{false, e, position, sides != 2, sides != 1, 0.0};
                if (!Narrow(*network, &origin)) {
                    continue;
                }
                for (const bool travelFromOrigins : {true, false}) {
                    EXPECT_GT(ExpectEdgeEndCosts(*network, origin, destinations, travelFromOrigins), 0);
                    ++cases;
                }
            }
        }
    }
    EXPECT_GT(cases, 40);
}

// The one-way edge 13 runs from junction 9 to 10: an origin on its start, open only along it, still leaves
// junction 9 by edge 11 to junction 6 (one minute), not round by 10 and 7.
TEST(EdgeEndOrigin, OneWayEdgeStartLeavesByTheJunctionsOtherEdges) {
    std::unique_ptr<EngineNetwork> network = HandEngineNetwork();
    const NetworkPoint origin{false, 13, 0.0, true, false, 0.0};
    const std::vector<NetworkPoint> destinations{{true, 6, 0.0, true, true, 0.0}};
    EXPECT_DOUBLE_EQ(EngineRow(*network, origin, destinations, true)[0], 1.0);
}

// Two origins on one edge, one at its end and one inside it, are not derived from one another's rows.
TEST(EdgeEndOrigin, AnEndOriginBesideAnInnerOriginOnTheSameEdge) {
    std::unique_ptr<EngineNetwork> network = HandEngineNetwork();
    const std::vector<NetworkPoint> origins{{false, 13, 0.0, true, false, 0.0},
                                            {false, 13, 0.5, true, false, 0.0}};
    const std::vector<NetworkPoint> destinations{{true, 6, 0.0, true, true, 0.0},
                                                 {true, 10, 0.0, true, true, 0.0}};
    MultiAStarEngine engine;
    ComPtr<IForwardStar> star = network->ForwardStar();
    const int32_t ids[] = {network->CostId()};
    ASSERT_EQ(engine.Initialize(star.Get(), ids, {}, {}, 1, 10.0, 16, 2000, 0.0, 100), S_OK);
    engine.FullMatrix = 1;
    engine.TravelFromOrigins = 1;
    std::vector<solver::SearchLocation> from;
    std::vector<solver::SearchLocation> to;
    for (size_t i = 0; i < origins.size(); ++i) {
        from.push_back(ToSearchLocation(origins[i], 1 + static_cast<int32_t>(i)));
    }
    for (size_t i = 0; i < destinations.size(); ++i) {
        to.push_back(ToSearchLocation(destinations[i], 1001 + static_cast<int32_t>(i)));
    }
    ASSERT_EQ(engine.Solve(from, nullptr, to, nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr,
                           nullptr, nullptr),
              S_OK);
    for (size_t o = 0; o < origins.size(); ++o) {
        for (size_t i = 0; i < destinations.size(); ++i) {
            uint64_t record = 0;
            double cost = 0.0;
            engine.GetResult(static_cast<int32_t>(o), static_cast<int32_t>(i), &record, &cost);
            const NetworkPoint target[] = {destinations[i]};
            const double want = o == 0 ? ExpectedCost(*network, origins[o], destinations[i], true)
                                       : network->Oracle().CostsFrom(origins[o], target)[0];
            EXPECT_NEAR(cost, want, 1e-9) << "origin " << o << " destination " << i;
        }
    }
}

// The road case: junction 1441 lies at the end of edge 2069 (1438 -> 1441, travelled only towards 1438); the
// direct one-way arc 1441 -> 1542 costs 14, where the edge alone went round at 92.
TEST(EdgeEndOrigin, MonacoOriginAtTheEndOfAOneWayEdge) {
    std::unique_ptr<EngineNetwork> network = EngineNetwork::OnRoads("monaco");
    if (!network) {
        GTEST_SKIP() << testsupport::MissingSharedData(EngineNetwork::RoadGraph("monaco"));
    }
    ASSERT_EQ(network->Model().EdgeAt(2069).toJunction, 1441);
    NetworkPoint origin{false, 2069, 1.0, true, true, 0.0};
    ASSERT_TRUE(Narrow(*network, &origin));
    const std::vector<NetworkPoint> target{{true, 1542, 0.0, true, true, 0.0}};
    EXPECT_DOUBLE_EQ(EngineRow(*network, origin, target, true)[0], 14.0);

    LocationDraw draw(*network, 5);
    std::vector<NetworkPoint> destinations = target;
    for (int32_t d = 0; d < 40; ++d) {
        destinations.push_back(draw.Any());
    }
    for (const bool travelFromOrigins : {true, false}) {
        EXPECT_GT(ExpectEdgeEndCosts(*network, origin, destinations, travelFromOrigins), 0);
    }
}

}  // namespace
}  // namespace meridane::testing
