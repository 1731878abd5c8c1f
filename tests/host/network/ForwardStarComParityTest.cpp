// Shortest paths read only through the COM forward star equal the Boost.Graph oracles: a Dijkstra that sees
// the network through QueryJunction, QueryAdjacencies (with the arrival edge and the edge before it), the
// adjacencies' pieces, far junctions and turns, and the elements' values, on seeded grids, the hand network
// and a real road network, with restrictions, hierarchy limits, barriers and every U-turn policy.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/model/GridGenerator.h"
#include "host/model/NetworkModel.h"
#include "platform/hxcore/variant.h"

#include "tests/host/HostTestSupport.h"
#include "tests/host/network/ParitySearch.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/Grids.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/QueryAs.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using testing::ContextFixture;
using testing::ExpectSameDistances;
using testing::GridCase;
using testing::GridSize;
using testing::kGridRestrictions;
using testing::Options;
using testing::ParityGridCases;

// A cost as the elements answer it: a double, negative when closed.
double CostOf(const VARIANT& value) {
    if (value.vt != VT_R8) {
        ADD_FAILURE() << "a cost of variant type " << value.vt;
        return -1.0;
    }
    return value.dblVal;
}

// A directed edge as a search label: 2 eid + 0 (along) or 1 (against); 0 for none.
int64_t Slot(LONG eid, LONG direction) {
    return 2 * static_cast<int64_t>(eid) + (direction == EdgeDirection::kAgainst ? 1 : 0);
}

std::pair<LONG, LONG> EdgeOfSlot(int64_t slot) {
    return {static_cast<LONG>(slot / 2), slot % 2 == 0 ? EdgeDirection::kAlong : EdgeDirection::kAgainst};
}

// Searches that know the network only through a forward star's COM interfaces.
class ComSearch {
public:
    ComSearch(IForwardStar* forwardStar, LONG costId, LONG junctionCount)
        : forwardStar_(forwardStar),
          cost_(costId),
          junctionCount_(junctionCount) {
        ComPtr<INetwork> network;
        EXPECT_EQ(forwardStar_->get_Network(network.GetAddressOf()), S_OK);
        ComPtr<INetworkQuery> query = QueryAs<INetworkQuery>(network.Get());
        EXPECT_EQ(query->CreateAdjacencies(adjacencies_.GetAddressOf()), S_OK);
        at_ = Element<INetworkJunction>(query.Get(), ElementTypeCode::kJunction);
        far_ = Element<INetworkJunction>(query.Get(), ElementTypeCode::kJunction);
        edge_ = Element<INetworkEdge>(query.Get(), ElementTypeCode::kEdge);
        arrival_ = Element<INetworkEdge>(query.Get(), ElementTypeCode::kEdge);
        turnFrom_ = Element<INetworkEdge>(query.Get(), ElementTypeCode::kEdge);
        turn_ = Element<INetworkTurn>(query.Get(), ElementTypeCode::kTurn);
    }

    // Whether the forward star calls the junction restricted (a restriction or a junction barrier).
    bool IsRestricted(LONG junction) {
        EXPECT_EQ(forwardStar_->QueryJunction(junction, at_.Get()), S_OK);
        VARIANT_BOOL restricted = VARIANT_FALSE;
        EXPECT_EQ(forwardStar_->IsRestricted(at_.Get(), &restricted), S_OK);
        return restricted != VARIANT_FALSE;
    }

    // Junction to junction, without arrival edges (so without turns).
    std::vector<double> NodeDistances(LONG source) {
        return testing::NodeDistances(junctionCount_, source, [&](LONG j) { return Steps(j, 0, 0, false); });
    }

    // Directed edge to directed edge; a label is the arrival edge and the edge before it, for turns of
    // three edges.
    std::vector<double> LineDistances(LONG source) {
        return testing::LineDistances(junctionCount_, source, [&](LONG at, int64_t arrival, int64_t before) {
            return Steps(at, arrival, before, true);
        });
    }

private:
    using Step = testing::ParityStep;

    template <typename T>
    static ComPtr<T> Element(INetworkQuery* query, LONG type) {
        ComPtr<INetworkElement> element;
        EXPECT_EQ(query->CreateNetworkElement(type, element.GetAddressOf()), S_OK);
        return QueryAs<T>(element.Get());
    }

    // The open ways on from the junction: the listed piece's value, the far junction's value and, with
    // turns, the turn's value; a restricted far junction or a negative value closes the way.
    std::vector<Step> Steps(LONG junction, int64_t arrival, int64_t before, bool turns) {
        std::vector<Step> steps;
        EXPECT_EQ(forwardStar_->QueryJunction(junction, at_.Get()), S_OK);
        INetworkEdge* arrivalEdge = nullptr;
        INetworkEdge* turnFromEdge = nullptr;
        if (arrival != 0) {
            const auto [eid, direction] = EdgeOfSlot(arrival);
            EXPECT_EQ(forwardStar_->QueryEdge(eid, direction, arrival_.Get()), S_OK);
            arrivalEdge = arrival_.Get();
        }
        if (before != 0) {
            const auto [eid, direction] = EdgeOfSlot(before);
            EXPECT_EQ(forwardStar_->QueryEdge(eid, direction, turnFrom_.Get()), S_OK);
            turnFromEdge = turnFrom_.Get();
        }
        EXPECT_EQ(forwardStar_->QueryAdjacencies(at_.Get(), arrivalEdge, turnFromEdge, adjacencies_.Get()),
                  S_OK);
        LONG count = 0;
        EXPECT_EQ(adjacencies_->get_Count(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            double from = -1.0;
            double to = -1.0;
            EXPECT_EQ(adjacencies_->QueryEdge(i, edge_.Get(), &from, &to), S_OK);
            VARIANT_BOOL restricted = VARIANT_TRUE;
            EXPECT_EQ(adjacencies_->QueryToJunction(i, far_.Get(), &restricted), S_OK);
            if (restricted != VARIANT_FALSE) {
                continue;
            }
            // A piece reaching the far junction is the whole edge: its portion value is the edge's value.
            EXPECT_EQ(from, 0.0);
            EXPECT_EQ(to, 1.0);
            HxCore::Variant value;
            EXPECT_EQ(edge_->AttributeValueOverPortion(cost_, from, to, &value), S_OK);
            const double edgeCost = CostOf(value);
            EXPECT_EQ(edge_->AttributeValue(cost_, &value), S_OK);
            EXPECT_EQ(CostOf(value), edgeCost);
            EXPECT_EQ(far_->AttributeValue(cost_, &value), S_OK);
            const double junctionCost = CostOf(value);
            double turnCost = 0.0;
            VARIANT_BOOL hasTurn = VARIANT_FALSE;
            EXPECT_EQ(adjacencies_->HasTurn(i, &hasTurn), S_OK);
            if (turns && hasTurn != VARIANT_FALSE) {
                EXPECT_EQ(adjacencies_->QueryTurn(i, turn_.Get()), S_OK);
                EXPECT_EQ(turn_->AttributeValue(cost_, &value), S_OK);
                turnCost = CostOf(value);
            }
            if (edgeCost < 0.0 || junctionCost < 0.0 || turnCost < 0.0) {
                continue;
            }
            LONG eid = 0;
            LONG direction = EdgeDirection::kNone;
            LONG far = 0;
            EXPECT_EQ(edge_->get_EID(&eid), S_OK);
            EXPECT_EQ(edge_->get_Direction(&direction), S_OK);
            EXPECT_EQ(far_->get_EID(&far), S_OK);
            steps.push_back({Slot(eid, direction), far, edgeCost + junctionCost + turnCost});
        }
        return steps;
    }

    IForwardStar* forwardStar_;
    LONG cost_;
    LONG junctionCount_;
    ComPtr<IForwardStarAdjacencies> adjacencies_;
    ComPtr<INetworkJunction> at_;
    ComPtr<INetworkJunction> far_;
    ComPtr<INetworkEdge> edge_;
    ComPtr<INetworkEdge> arrival_;
    ComPtr<INetworkEdge> turnFrom_;
    ComPtr<INetworkTurn> turn_;
};

ComPtr<INetworkAttribute> AttributeOf(const ContextFixture& fixture, const std::string& name) {
    ComPtr<INetworkAttribute> attribute;
    EXPECT_EQ(fixture.Attribute(std::u16string(name.begin(), name.end()), attribute.GetAddressOf()), S_OK);
    return attribute;
}

struct SearchSetup {
    oracle::OracleOptions oracle;
    ComPtr<IForwardStar> forwardStar;
    LONG cost = -1;
};

// One forward star and the oracle's options saying the same: the restrictions of the list that the network
// has, the first hierarchy attribute with the level limit, the U-turn policy, and barrierCount junction
// barriers and point barriers at either end of a directed edge drawn by the seed (a point barrier at 0 or
// at 1 closes its directed edge as a whole, as the oracle's edge barriers do).
SearchSetup MakeSetup(const ContextFixture& fixture,
                      const std::vector<std::string>& restrictions,
                      int32_t maxLevel,
                      int32_t policy,
                      int32_t barrierCount,
                      uint32_t seed) {
    const NetworkModel& model = *fixture.Model();
    SearchSetup s;
    EXPECT_EQ(fixture.CreateForwardStar(s.forwardStar.GetAddressOf()), S_OK);
    IForwardStar* fs = s.forwardStar.Get();
    s.oracle.costAttribute = model.Attribute(0).name;
    EXPECT_EQ(AttributeOf(fixture, s.oracle.costAttribute)->get_ID(&s.cost), S_OK);
    std::vector<std::string> present;
    for (const std::string& name : restrictions) {
        if (model.FindAttribute(name) >= 0) {
            present.push_back(name);
            EXPECT_EQ(fs->AddRestrictionAttribute(AttributeOf(fixture, name).Get()), S_OK);
        }
    }
    s.oracle.restrictions = present;
    if (const int32_t hierarchy = oracle::FirstHierarchyAttribute(model); hierarchy >= 0) {
        EXPECT_EQ(fs->putref_HierarchyAttribute(AttributeOf(fixture, model.Attribute(hierarchy).name).Get()),
                  S_OK);
    }
    s.oracle.maxHierarchyLevel = maxLevel;
    EXPECT_EQ(fs->put_MaxTraversableHierarchyLevel(maxLevel), S_OK);
    s.oracle.uturnPolicy = policy;
    EXPECT_EQ(fs->put_Backtrack(policy), S_OK);
    std::mt19937 random(seed);
    for (int32_t i = 0; i < barrierCount; ++i) {
        const int32_t j =
            2 + static_cast<int32_t>(random() % static_cast<uint32_t>(model.JunctionCount() - 1));
        s.oracle.junctionBarriers.push_back(j);
        EXPECT_EQ(fs->AddJunctionBarrier(j), S_OK);
        const int32_t eid = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(model.EdgeCount()));
        const bool along = random() % 2 == 0;
        const double at = random() % 2 == 0 ? 0.0 : 1.0;
        s.oracle.edgeBarriers.push_back({eid, along ? Direction::Along : Direction::Against});
        EXPECT_EQ(fs->AddEdgeBarrier(eid, along ? EdgeDirection::kAlong : EdgeDirection::kAgainst, at, at),
                  S_OK);
    }
    return s;
}

// Smaller grids than the listing's parity suite: every step of these searches goes through COM.
constexpr GridSize kGridSizes[] = {
    {9, 10, 0}, {9, 9, 6}, {12, 12, 0}, {9, 9, 0}, {8, 9, 0}, {8, 8, 0}, {8, 8, 0}, {8, 8, 0}, {10, 10, 4},
};

class ForwardStarComParity : public testing::HostTest {};

TEST_F(ForwardStarComParity, NodeAndLineGraphsOnGrids) {
    for (const GridCase& c : ParityGridCases(kGridSizes)) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ContextFixture> fixture;
        ASSERT_EQ(ContextFixture::CreateOnGrid(c.layout, c.options, u"Parity", &fixture), S_OK);
        const NetworkModel& model = *fixture->Model();
        SearchSetup s =
            MakeSetup(*fixture, kGridRestrictions, c.maxLevel, c.policy, c.barriers, c.layout.seed);
        oracle::NodeGraph nodes(model, s.oracle);
        oracle::LineGraph lines(model, s.oracle);
        ComSearch search(s.forwardStar.Get(), s.cost, model.JunctionCount());
        int32_t reached = 0;
        int32_t compared = 0;
        for (const LONG source : {1, model.JunctionCount() / 2 + 1, model.JunctionCount()}) {
            SCOPED_TRACE("from junction " + std::to_string(source));
            const bool barrier = std::find(s.oracle.junctionBarriers.begin(), s.oracle.junctionBarriers.end(),
                                           source) != s.oracle.junctionBarriers.end();
            // The forward star reports its junction barriers; a search does not start at one.
            ASSERT_EQ(search.IsRestricted(source), barrier);
            if (barrier) {
                continue;
            }
            ++compared;
            reached += ExpectSameDistances(nodes.DistancesFrom(source), search.NodeDistances(source));
            reached += ExpectSameDistances(lines.DistancesFrom(source), search.LineDistances(source));
        }
        // A comparison of unreachable junctions would prove nothing.
        EXPECT_GT(reached, compared * model.JunctionCount() / 4);
    }
}

TEST_F(ForwardStarComParity, StoredTurnsAndEveryUTurnPolicyOnTheHandNetwork) {
    std::unique_ptr<ContextFixture> fixture;
    ASSERT_EQ(ContextFixture::Create(testing::BuildHandNetwork().network, u"Parity", u"Hand", &fixture),
              S_OK);
    const NetworkModel& model = *fixture->Model();
    for (int32_t policy = 0; policy <= 3; ++policy) {
        SCOPED_TRACE("U-turn policy " + std::to_string(policy));
        SearchSetup s = MakeSetup(*fixture, {"Oneway", "NoTurn"}, kAllHierarchyLevels, policy, 0, 1);
        oracle::NodeGraph nodes(model, s.oracle);
        oracle::LineGraph lines(model, s.oracle);
        ComSearch search(s.forwardStar.Get(), s.cost, model.JunctionCount());
        for (LONG source = 1; source <= model.JunctionCount(); ++source) {
            SCOPED_TRACE("from junction " + std::to_string(source));
            EXPECT_GT(ExpectSameDistances(nodes.DistancesFrom(source), search.NodeDistances(source)), 1);
            EXPECT_GT(ExpectSameDistances(lines.DistancesFrom(source), search.LineDistances(source)), 1);
        }
    }
}

TEST_F(ForwardStarComParity, BackwardTraversalGivesTheCostsToATarget) {
    // Backward from the target, each junction's distance is the oracle's forward distance from it to the
    // target. The grid's junctions cost nothing, so both directions sum the same values.
    std::unique_ptr<ContextFixture> fixture;
    ASSERT_EQ(
        ContextFixture::CreateOnGrid({7, 8, 100.0, 31}, Options(0.2, 0.1, 0, 0.0, 0.0), u"Parity", &fixture),
        S_OK);
    const NetworkModel& model = *fixture->Model();
    SearchSetup s = MakeSetup(*fixture, kGridRestrictions, kAllHierarchyLevels, 1, 0, 31);
    ASSERT_EQ(s.forwardStar->put_IsForwardTraversal(VARIANT_FALSE), S_OK);
    oracle::NodeGraph nodes(model, s.oracle);
    ComSearch search(s.forwardStar.Get(), s.cost, model.JunctionCount());
    const LONG target = model.JunctionCount() / 2;
    const std::vector<double> toTarget = search.NodeDistances(target);
    int32_t reached = 0;
    for (LONG j = 1; j <= model.JunctionCount(); ++j) {
        SCOPED_TRACE("from junction " + std::to_string(j));
        const double expected = nodes.DistancesFrom(j)[static_cast<size_t>(target - 1)];
        const double actual = toTarget[static_cast<size_t>(j - 1)];
        if (std::isinf(expected)) {
            EXPECT_TRUE(std::isinf(actual));
            continue;
        }
        ++reached;
        EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, expected));
    }
    EXPECT_GT(reached, model.JunctionCount() / 2);
}

TEST_F(ForwardStarComParity, RomeRoads) {
    std::unique_ptr<ContextFixture> fixture;
    ASSERT_EQ(ContextFixture::CreateOnDimacs(MERIDANE_DATA_DIR "/roads/rome99.gr", {}, u"Parity", &fixture),
              S_OK);
    const NetworkModel& model = *fixture->Model();
    SearchSetup s = MakeSetup(*fixture, {"Oneway"}, kAllHierarchyLevels, 1, 0, 1);
    oracle::NodeGraph nodes(model, s.oracle);
    oracle::LineGraph lines(model, s.oracle);
    ComSearch search(s.forwardStar.Get(), s.cost, model.JunctionCount());
    for (const LONG source : {1, 3353}) {
        SCOPED_TRACE("from junction " + std::to_string(source));
        EXPECT_GT(ExpectSameDistances(nodes.DistancesFrom(source), search.NodeDistances(source)), 3000);
        EXPECT_GT(ExpectSameDistances(lines.DistancesFrom(source), search.LineDistances(source)), 3000);
    }
}

}  // namespace
}  // namespace host
