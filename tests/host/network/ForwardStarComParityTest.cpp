// Shortest paths read only through the COM forward star equal the Boost.Graph oracles: a Dijkstra that sees
// the network through QueryJunction, QueryAdjacencies (with the arrival edge and the edge before it), the
// adjacencies' pieces, far junctions and turns, and the elements' values, on seeded grids, the hand network
// and a real road network, with restrictions, hierarchy limits, barriers and every U-turn policy.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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
#include "tests/support/PartialBarrierOracle.h"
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

    // From a point at fraction p of a directed edge, leaving along it: the edge must not be restricted, the
    // piece of it around p must reach its end, whose junction is open; then on as from that junction.
    std::vector<double> NodeDistancesFromPoint(LONG eid, LONG direction, double p) {
        std::vector<double> unreached(static_cast<size_t>(junctionCount_),
                                      std::numeric_limits<double>::infinity());
        EXPECT_EQ(forwardStar_->QueryEdge(eid, direction, edge_.Get()), S_OK);
        VARIANT_BOOL edgeRestricted = VARIANT_TRUE;
        EXPECT_EQ(forwardStar_->IsRestricted(edge_.Get(), &edgeRestricted), S_OK);
        double low = -1.0;
        double high = -1.0;
        VARIANT_BOOL lowReachesEnd = VARIANT_FALSE;
        VARIANT_BOOL highReachesEnd = VARIANT_FALSE;
        EXPECT_EQ(
            forwardStar_->QueryTraversableRange(edge_.Get(), p, &low, &high, &lowReachesEnd, &highReachesEnd),
            S_OK);
        HxCore::Variant value;
        EXPECT_EQ(edge_->AttributeValueOverPortion(cost_, p, 1.0, &value), S_OK);
        const double edgeCost = CostOf(value);
        EXPECT_EQ(edge_->QueryJunctions(at_.Get(), far_.Get()), S_OK);
        VARIANT_BOOL restricted = VARIANT_TRUE;
        EXPECT_EQ(forwardStar_->IsRestricted(far_.Get(), &restricted), S_OK);
        EXPECT_EQ(far_->AttributeValue(cost_, &value), S_OK);
        const double junctionCost = CostOf(value);
        if (edgeRestricted != VARIANT_FALSE || highReachesEnd == VARIANT_FALSE ||
            restricted != VARIANT_FALSE || edgeCost < 0.0 || junctionCost < 0.0) {
            return unreached;
        }
        LONG far = 0;
        EXPECT_EQ(far_->get_EID(&far), S_OK);
        std::vector<double> distances = NodeDistances(far);
        for (double& d : distances) {
            d += edgeCost + junctionCost;
        }
        return distances;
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

TEST_F(ForwardStarComParity, PartialBarriersAndCostChangesMatchTheirOracle) {
    for (const uint32_t seed : {3u, 11u, 29u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::unique_ptr<ContextFixture> fixture;
        ASSERT_EQ(ContextFixture::CreateOnGrid({8, 8, 100.0, seed}, Options(0.2, 0.1, 0, 0.0, 0.0), u"Parity",
                                               &fixture),
                  S_OK);
        const NetworkModel& model = *fixture->Model();
        SearchSetup s = MakeSetup(*fixture, kGridRestrictions, kAllHierarchyLevels, 1, 0, seed);
        IForwardStar* fs = s.forwardStar.Get();
        // Barriers partway (points and ranges), scaled ranges, added costs and junction changes, drawn by the
        // seed and given alike to the forward star and to the oracle.
        std::mt19937 random(seed);
        const auto fraction = [&] {
            return 0.05 + 0.9 * static_cast<double>(random() % 1000) / 1000.0;
        };
        const auto edge = [&] {
            const int32_t eid = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(model.EdgeCount()));
            return DirectedEdge{eid, random() % 2 == 0 ? Direction::Along : Direction::Against};
        };
        const auto code = [](Direction d) {
            return d == Direction::Along ? EdgeDirection::kAlong : EdgeDirection::kAgainst;
        };
        const auto junction = [&] {
            return 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(model.JunctionCount()));
        };
        oracle::CostChanges changes;
        for (int32_t i = 0; i < 10; ++i) {
            const double from = fraction();
            const oracle::EdgeRange barrier{edge(), from, i % 2 == 0 ? from : fraction()};
            changes.barriers.push_back(barrier);
            ASSERT_EQ(
                fs->AddEdgeBarrier(barrier.edge.eid, code(barrier.edge.direction), barrier.from, barrier.to),
                S_OK);
            const oracle::ScaledEdgeRange scaled{{edge(), fraction(), fraction()}, 0.5 + fraction() * 2.5};
            changes.scaled.push_back(scaled);
            ASSERT_EQ(fs->ScaleEdgeValue(scaled.range.edge.eid, code(scaled.range.edge.direction),
                                         scaled.range.from, scaled.range.to, s.cost, scaled.factor),
                      S_OK);
            const oracle::AddedEdgeCost added{{edge(), fraction(), fraction()}, 2.0 * fraction()};
            changes.added.push_back(added);
            ASSERT_EQ(fs->AddEdgeValue(added.range.edge.eid, code(added.range.edge.direction),
                                       added.range.from, added.range.to, s.cost, added.value),
                      S_OK);
            const oracle::JunctionCostChange raised{junction(), fraction()};
            changes.junctionAdditions.push_back(raised);
            ASSERT_EQ(fs->AddJunctionValue(raised.junction, s.cost, raised.value), S_OK);
            const oracle::JunctionCostChange scaledJunction{junction(), 3.0 * fraction()};
            changes.junctionScales.push_back(scaledJunction);
            ASSERT_EQ(fs->ScaleJunctionValue(scaledJunction.junction, s.cost, scaledJunction.value), S_OK);
        }
        oracle::PartialBarrierGraph changed(model, s.oracle, changes);
        ComSearch search(fs, s.cost, model.JunctionCount());
        int32_t reached = 0;
        for (const LONG source : {1, model.JunctionCount() / 2, model.JunctionCount()}) {
            SCOPED_TRACE("from junction " + std::to_string(source));
            reached += ExpectSameDistances(changed.DistancesFrom(source), search.NodeDistances(source));
        }
        // From points on the edges that carry barriers, before and beyond them, and on others.
        std::vector<oracle::EdgePoint> points;
        for (const oracle::EdgeRange& barrier : changes.barriers) {
            const double low = std::min(barrier.from, barrier.to);
            const double high = std::max(barrier.from, barrier.to);
            points.push_back({barrier.edge, low / 2.0});
            points.push_back({barrier.edge, (high + 1.0) / 2.0});
            points.push_back({edge(), fraction()});
        }
        int32_t reachedFromPoints = 0;
        for (const oracle::EdgePoint& point : points) {
            SCOPED_TRACE(::testing::Message()
                         << "from edge " << point.edge.eid << " " << static_cast<int>(point.edge.direction)
                         << " at " << point.fraction);
            reachedFromPoints += ExpectSameDistances(
                changed.DistancesFrom(point),
                search.NodeDistancesFromPoint(point.edge.eid, code(point.edge.direction), point.fraction));
        }
        // Comparisons of unreachable junctions would prove nothing.
        EXPECT_GT(reached, model.JunctionCount());
        EXPECT_GT(reachedFromPoints, static_cast<int32_t>(points.size()) * model.JunctionCount() / 4);
        // The changes show: the oracle without them differs.
        oracle::NodeGraph plain(model, s.oracle);
        EXPECT_NE(plain.DistancesFrom(1), changed.DistancesFrom(1));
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
