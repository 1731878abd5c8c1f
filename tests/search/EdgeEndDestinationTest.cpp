// Destinations that sit exactly at an end of their edge stand on the junction there: every origin reaches
// them at the lesser of the cost to the edge location and the cost to that junction, whichever sides of the
// edge are open, travelling from the origins and towards them, with target counts, and with path records that
// end at the junction when it is the cheaper. Checked against the location oracle on the hand network and on
// the monaco roads.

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

// The oracle's cost between an origin and a destination, the destination standing also on its end junction
// when it is an edge location at an edge end.
double ExpectedCost(EngineNetwork& network,
                    const NetworkPoint& origin,
                    const NetworkPoint& destination,
                    bool travelFromOrigins) {
    std::vector<NetworkPoint> places{destination};
    if (!destination.junction && (destination.position == 0.0 || destination.position == 1.0)) {
        places.push_back(EndJunction(network.Model(), destination));
    }
    double best = kUnreachable;
    for (const NetworkPoint& place : places) {
        const NetworkPoint to[] = {travelFromOrigins ? place : origin};
        best = std::min(best, network.Oracle().CostsFrom(travelFromOrigins ? origin : place, to)[0]);
    }
    return best;
}

struct Matrix {
    std::unique_ptr<MultiAStarEngine> engine;
    std::vector<std::vector<double>> costs;
};

// Solves the origins to the destinations in one run, with the given target count on every origin and on
// every destination (0: all).
Matrix Solve(EngineNetwork& network,
             const std::vector<NetworkPoint>& origins,
             const std::vector<NetworkPoint>& destinations,
             bool travelFromOrigins,
             int32_t originTargetCount = 0,
             int32_t destinationTargetCount = 0) {
    Matrix m;
    m.engine = std::make_unique<MultiAStarEngine>();
    ComPtr<IForwardStar> star = network.ForwardStar();
    const int32_t ids[] = {network.CostId()};
    EXPECT_EQ(m.engine->Initialize(star.Get(), ids, {}, {}, 1, 10.0, 16, 2000, 0.0, 100), S_OK);
    m.engine->FullMatrix = 1;
    m.engine->TravelFromOrigins = travelFromOrigins ? 1 : 0;
    std::vector<solver::SearchLocation> from;
    for (size_t i = 0; i < origins.size(); ++i) {
        from.push_back(ToSearchLocation(origins[i], 1 + static_cast<int32_t>(i)));
        if (originTargetCount > 0) {
            from.back().TargetCount = originTargetCount;
        }
    }
    std::vector<solver::SearchLocation> to;
    for (size_t i = 0; i < destinations.size(); ++i) {
        to.push_back(ToSearchLocation(destinations[i], 1001 + static_cast<int32_t>(i)));
        if (destinationTargetCount > 0) {
            to.back().TargetCount = destinationTargetCount;
        }
    }
    EXPECT_EQ(m.engine->Solve(from, nullptr, to, nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              S_OK);
    for (size_t o = 0; o < origins.size(); ++o) {
        std::vector<double> row;
        for (size_t d = 0; d < destinations.size(); ++d) {
            uint64_t record = 0;
            double cost = 0.0;
            m.engine->GetResult(static_cast<int32_t>(o), static_cast<int32_t>(d), &record, &cost);
            row.push_back(cost);
        }
        m.costs.push_back(row);
    }
    return m;
}

// The host's cost of a path record list: its edge pieces and every junction a piece ends at, and the
// junction of a junction origin, which no piece ends at unless the path is that junction alone.
double PathCost(EngineNetwork& network, const NetworkPoint& origin, const PathRecord* path) {
    ComPtr<INetworkQuery> query;
    EXPECT_EQ(network.Dataset()->QueryInterface(IID_PPV_ARGS(query.GetAddressOf())), S_OK);
    ComPtr<INetworkElement> edgeElement;
    ComPtr<INetworkElement> junctionElement;
    EXPECT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kEdge, edgeElement.GetAddressOf()), S_OK);
    EXPECT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kJunction, junctionElement.GetAddressOf()),
              S_OK);
    ComPtr<INetworkEdge> edge;
    ComPtr<INetworkJunction> junction;
    EXPECT_EQ(edgeElement->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf())), S_OK);
    EXPECT_EQ(junctionElement->QueryInterface(IID_PPV_ARGS(junction.GetAddressOf())), S_OK);
    const LONG cost = network.CostId();
    double sum = 0.0;
    if (origin.junction && path && path->EdgeEID != 0) {
        HxCore::Variant value;
        EXPECT_EQ(query->QueryJunction(origin.eid, junction.Get()), S_OK);
        EXPECT_EQ(junction->AttributeValue(cost, &value), S_OK);
        sum += value.dblVal;
    }
    for (const PathRecord* piece = path; piece; piece = piece->Next) {
        HxCore::Variant value;
        if (piece->EdgeEID > 0) {
            EXPECT_EQ(query->QueryEdge(static_cast<LONG>(piece->EdgeEID), piece->Direction, edge.Get()),
                      S_OK);
            EXPECT_EQ(edge->AttributeValueOverPortion(cost, piece->FromPosition, piece->ToPosition, &value),
                      S_OK);
            sum += value.dblVal;
        }
        if (piece->EndJunctionEID > 0) {
            EXPECT_EQ(query->QueryJunction(static_cast<LONG>(piece->EndJunctionEID), junction.Get()), S_OK);
            EXPECT_EQ(junction->AttributeValue(cost, &value), S_OK);
            sum += value.dblVal;
        }
    }
    return sum;
}

// Every edge end of the network on each side and on both, as the location loader narrows the sides.
std::vector<NetworkPoint> EdgeEndPoints(EngineNetwork& network) {
    std::vector<NetworkPoint> points;
    for (int32_t e = 1; e <= network.Model().EdgeCount(); ++e) {
        for (const double position : {0.0, 1.0}) {
            for (const int32_t sides : {1, 2, 3}) {
                NetworkPoint point{false, e, position, sides != 2, sides != 1, 0.0};
                if (Narrow(network, &point)) {
                    points.push_back(point);
                }
            }
        }
    }
    return points;
}

// Every junction of the hand network and a point inside every edge to every edge end and every junction, in
// one run per travel direction: edge-end destinations share junctions with one another and with junction
// destinations. Costs equal the oracle's; path records sum to them.
TEST(EdgeEndDestination, CostsAreTheLesserOfEdgeAndJunctionOnTheHandNetwork) {
    std::unique_ptr<EngineNetwork> network = HandEngineNetwork();
    const host::NetworkModel& model = network->Model();
    const std::vector<NetworkPoint> origins = JunctionsAndInnerPoints(*network);
    std::vector<NetworkPoint> destinations = EdgeEndPoints(*network);
    const size_t edgeEnds = destinations.size();
    for (int32_t j = 1; j <= model.JunctionCount(); ++j) {
        destinations.push_back({true, j, 0.0, true, true, 0.0});
    }
    ASSERT_GT(edgeEnds, 40u);
    for (const bool travelFromOrigins : {true, false}) {
        const Matrix m = Solve(*network, origins, destinations, travelFromOrigins);
        int32_t reached = 0;
        for (size_t o = 0; o < origins.size(); ++o) {
            for (size_t d = 0; d < destinations.size(); ++d) {
                const NetworkPoint& to = destinations[d];
                SCOPED_TRACE(::testing::Message()
                             << "origin " << o << " destination " << (to.junction ? "junction " : "edge ")
                             << to.eid << " position " << to.position << " along " << to.along << " against "
                             << to.against << " from origins " << travelFromOrigins);
                const double want = ExpectedCost(*network, origins[o], to, travelFromOrigins);
                const double cost = m.costs[o][d];
                uint64_t record = 0;
                double total = 0.0;
                m.engine->GetResult(static_cast<int32_t>(o), static_cast<int32_t>(d), &record, &total);
                if (want == kUnreachable) {
                    EXPECT_EQ(cost, DBL_MAX);
                    continue;
                }
                ++reached;
                EXPECT_NEAR(cost, want, 1e-9 * std::max(1.0, want));
                ASSERT_NE(record, 0u);
                EXPECT_NEAR(PathCost(*network, origins[o], reinterpret_cast<const PathRecord*>(record)),
                            total, 1e-9 * std::max(1.0, total));
            }
        }
        EXPECT_GT(reached, 500);
    }
}

// Junction 1 reaches the start of edge 1 held on its against side only (which ends there) at no cost,
// where the edge alone cost the way round; with a target count of one on the origins or on the destinations
// that nearest pair is the one kept.
TEST(EdgeEndDestination, JunctionArrivalCountsWithTargetCounts) {
    std::unique_ptr<EngineNetwork> network = HandEngineNetwork();
    NetworkPoint start{false, 1, 0.0, false, true, 0.0};
    ASSERT_TRUE(Narrow(*network, &start));
    ASSERT_EQ(EndJunction(network->Model(), start).eid, 1);
    const NetworkPoint junction1{true, 1, 0.0, true, true, 0.0};
    const std::vector<NetworkPoint> origins{junction1, {true, 5, 0.0, true, true, 0.0}};
    std::vector<NetworkPoint> destinations{start, {true, 8, 0.0, true, true, 0.0}};
    for (const bool travelFromOrigins : {true, false}) {
        SCOPED_TRACE(travelFromOrigins ? "from origins" : "towards origins");
        const double want = ExpectedCost(*network, junction1, start, travelFromOrigins);
        ASSERT_LT(want, kUnreachable);
        EXPECT_DOUBLE_EQ(Solve(*network, origins, destinations, travelFromOrigins).costs[0][0], want);

        // One target per origin: junction 1 keeps the edge end, its nearest destination.
        const Matrix perOrigin = Solve(*network, origins, destinations, travelFromOrigins, 1, 0);
        EXPECT_DOUBLE_EQ(perOrigin.costs[0][0], want);
        EXPECT_EQ(perOrigin.costs[0][1], DBL_MAX);

        // One origin per destination: the edge end keeps junction 1, its nearest origin, at its exact cost;
        // the farther origin's value is unreachable or a real path.
        const Matrix perDestination = Solve(*network, origins, destinations, travelFromOrigins, 0, 1);
        EXPECT_DOUBLE_EQ(perDestination.costs[0][0], want);
        EXPECT_GE(perDestination.costs[1][0], ExpectedCost(*network, origins[1], start, travelFromOrigins));
    }
}

// The road case: junction 1441 lies at the end of edge 2069 (1438 -> 1441, travelled only towards 1438). As
// a destination reached towards the origins it leaves by the direct one-way arc 1441 -> 1542 (14), where the
// edge alone went round; the edge's other end and random origins are checked against the oracle.
TEST(EdgeEndDestination, MonacoDestinationsAtTheEndsOfAOneWayEdge) {
    std::unique_ptr<EngineNetwork> network = EngineNetwork::OnRoads("monaco");
    if (!network) {
        GTEST_SKIP() << testsupport::MissingSharedData(EngineNetwork::RoadGraph("monaco"));
    }
    ASSERT_EQ(network->Model().EdgeAt(2069).toJunction, 1441);
    std::vector<NetworkPoint> destinations;
    for (const double position : {0.0, 1.0}) {
        NetworkPoint point{false, 2069, position, true, true, 0.0};
        ASSERT_TRUE(Narrow(*network, &point));
        destinations.push_back(point);
    }
    std::vector<NetworkPoint> origins{{true, 1542, 0.0, true, true, 0.0}};
    EXPECT_DOUBLE_EQ(Solve(*network, origins, destinations, false).costs[0][1], 14.0);

    LocationDraw draw(*network, 7);
    for (int32_t o = 0; o < 30; ++o) {
        origins.push_back(draw.Any());
    }
    for (const bool travelFromOrigins : {true, false}) {
        const Matrix m = Solve(*network, origins, destinations, travelFromOrigins);
        for (size_t o = 0; o < origins.size(); ++o) {
            for (size_t d = 0; d < destinations.size(); ++d) {
                SCOPED_TRACE(::testing::Message() << "origin " << o << " destination " << d
                                                  << " from origins " << travelFromOrigins);
                const double want = ExpectedCost(*network, origins[o], destinations[d], travelFromOrigins);
                EXPECT_NEAR(m.costs[o][d], want == kUnreachable ? DBL_MAX : want, 1e-9 * std::max(1.0, want));
            }
        }
    }
}

}  // namespace
}  // namespace meridane::testing
