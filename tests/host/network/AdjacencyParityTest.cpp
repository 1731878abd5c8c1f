#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/DimacsParser.h"
#include "host/model/ForwardStarState.h"
#include "host/model/GridGenerator.h"
#include "host/model/NetworkBuilder.h"
#include "host/model/NetworkModel.h"
#include "host/model/TurnMatcher.h"
#include "host/network/Adjacencies.h"

#include "tests/host/network/ParitySearch.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/Grids.h"
#include "tests/support/HandNetwork.h"

namespace host {
namespace {

using testing::ExpectSameDistances;
using testing::GridCase;
using testing::GridSize;
using testing::kGridRestrictions;
using testing::Options;
using testing::ParityGridCases;

// Searches that read the network only through the adjacency listing: which ways lead on, over which piece,
// through which turn, to which far junction. Costs are the listed pieces' values under the forward star's
// state, the far junction's value and the turn's value; a negative one closes the way.
class ListingSearch {
public:
    ListingSearch(const ForwardStarState& state, TraversalSettings settings, int32_t cost)
        : state_(state),
          model_(state.Model()),
          settings_(std::move(settings)),
          cost_(cost) {}

    // Junction to junction, without arrival edges (so without turns).
    std::vector<double> NodeDistances(int32_t source) {
        return testing::NodeDistances(model_.JunctionCount(), source,
                                      [&](int32_t j) { return Steps(j, 0, 0); });
    }

    // Directed edge to directed edge, each label remembering the edge before it for turn matching.
    std::vector<double> LineDistances(int32_t source) {
        return testing::LineDistances(
            model_.JunctionCount(), source,
            [&](int32_t at, int64_t arrival, int64_t before) { return Steps(at, arrival, before); });
    }

private:
    // The open ways on from junction j, reached over the edge label arrivalSlot after fromSlot (0: none).
    // With an arrival edge, j is its far end and a way's cost includes the turn it makes.
    std::vector<testing::ParityStep> Steps(int32_t j, int64_t arrivalSlot, int64_t fromSlot) {
        std::optional<DirectedEdge> arrival;
        std::optional<DirectedEdge> turnFrom;
        if (arrivalSlot != 0) {
            arrival = EdgeOfSlot(arrivalSlot);
            j = settings_.forward ? model_.EndJunction(*arrival) : model_.StartJunction(*arrival);
        }
        if (fromSlot != 0) {
            turnFrom = EdgeOfSlot(fromSlot);
        }
        ListAdjacencies(state_, settings_, j, arrival, turnFrom, &listing_);
        std::vector<testing::ParityStep> steps;
        for (const AdjacencyEntry& e : listing_.entries) {
            const double step = EntryCost(e);
            double turn = 0.0;
            if (arrival && e.turn != 0) {
                turn = model_.Value(cost_, ElementType::Turn, e.turn, Direction::None);
            } else if (arrival && e.implicitTurn) {
                turn = settings_.forward ? model_.ImplicitTurnValue(cost_, *arrival, e.edge)
                                         : model_.ImplicitTurnValue(cost_, e.edge, *arrival);
            }
            if (std::isnan(step) || turn < 0.0) {
                continue;
            }
            steps.push_back({Slot(e.edge), e.farJunction, turn + step});
        }
        return steps;
    }

    static int64_t Slot(DirectedEdge d) noexcept {
        return 2 * static_cast<int64_t>(d.eid) + (d.direction == Direction::Against ? 1 : 0);
    }

    static DirectedEdge EdgeOfSlot(int64_t slot) noexcept {
        return {static_cast<int32_t>(slot / 2), slot % 2 == 0 ? Direction::Along : Direction::Against};
    }

    // The listed piece and the far junction; NaN when the way is closed.
    double EntryCost(const AdjacencyEntry& e) const {
        if (e.farRestricted) {
            return std::nan("");
        }
        const double plain = model_.Value(cost_, ElementType::Edge, e.edge.eid, e.edge.direction);
        const double edge = state_.EdgeValue(e.edge, cost_, plain, e.from, e.to);
        const double junction = state_.JunctionValue(
            e.farJunction, cost_, model_.Value(cost_, ElementType::Junction, e.farJunction, Direction::None));
        if (edge < 0.0 || junction < 0.0) {
            return std::nan("");
        }
        return edge + junction;
    }

    const ForwardStarState& state_;
    const NetworkModel& model_;
    TraversalSettings settings_;
    int32_t cost_;
    AdjacencyListing listing_;
};

struct SearchSetup {
    oracle::OracleOptions oracle;
    TraversalSettings settings;
    int32_t cost = -1;
};

// The oracle's options and the same settings for the listing; barrierCount edge and junction barriers drawn
// by the seed (the listing's edge barriers sit somewhere on the edge, the oracle's cover it whole).
SearchSetup MakeSetup(const NetworkModel& model,
                      std::vector<std::string> restrictions,
                      int32_t maxLevel,
                      int32_t policy,
                      int32_t barrierCount,
                      uint32_t seed,
                      ForwardStarState* state) {
    SearchSetup s;
    s.oracle.costAttribute = model.Attribute(0).name;
    s.cost = 0;
    for (const std::string& name : restrictions) {
        // Grids have a turn restriction only when asked to.
        if (model.FindAttribute(name) >= 0) {
            s.settings.restrictions.push_back(model.FindAttribute(name));
        }
    }
    std::vector<std::string> present;
    for (const int32_t r : s.settings.restrictions) {
        present.push_back(model.Attribute(r).name);
    }
    s.oracle.restrictions = present;
    s.oracle.maxHierarchyLevel = maxLevel;
    s.oracle.uturnPolicy = policy;
    s.settings.uturnPolicy = policy;
    s.settings.hierarchy = oracle::FirstHierarchyAttribute(model);
    s.settings.maxHierarchyLevel = maxLevel;
    std::mt19937 random(seed);
    for (int32_t i = 0; i < barrierCount; ++i) {
        const int32_t j =
            2 + static_cast<int32_t>(random() % static_cast<uint32_t>(model.JunctionCount() - 1));
        s.oracle.junctionBarriers.push_back(j);
        state->AddJunctionBarrier(j);
        const DirectedEdge d{1 + static_cast<int32_t>(random() % static_cast<uint32_t>(model.EdgeCount())),
                             random() % 2 == 0 ? Direction::Along : Direction::Against};
        const double at = static_cast<double>(random() % 5) / 4.0;
        s.oracle.edgeBarriers.push_back(d);
        state->AddEdgeBarrier(d, at, at);
    }
    return s;
}

// The sizes of the parity grid cases for this suite.
constexpr GridSize kGridSizes[] = {
    {12, 14, 0}, {12, 12, 8}, {16, 16, 0}, {13, 13, 0}, {10, 11, 0},
    {10, 10, 0}, {10, 10, 0}, {10, 10, 0}, {12, 12, 5},
};

std::vector<int32_t> Sources(const NetworkModel& model) {
    return {1, model.JunctionCount() / 2 + 1, model.JunctionCount()};
}

// Every grid case from its sources (those on a junction barrier skipped): the oracle Graph's distances
// against the listing search's, as the member function distances gives them.
template <typename Graph>
void ExpectSameDistancesOnGrids(std::vector<double> (ListingSearch::*distances)(int32_t)) {
    for (const GridCase& c : ParityGridCases(kGridSizes)) {
        SCOPED_TRACE(c.name);
        const NetworkResult grid = GenerateGrid(c.layout, c.options);
        ASSERT_TRUE(grid.ok()) << grid.error.message;
        ForwardStarState state(grid.network);
        const SearchSetup s = MakeSetup(*grid.network, kGridRestrictions, c.maxLevel, c.policy, c.barriers,
                                        c.layout.seed, &state);
        Graph expected(*grid.network, s.oracle);
        ListingSearch search(state, s.settings, s.cost);
        int32_t reached = 0;
        for (const int32_t source : Sources(*grid.network)) {
            if (std::find(s.oracle.junctionBarriers.begin(), s.oracle.junctionBarriers.end(), source) !=
                s.oracle.junctionBarriers.end()) {
                continue;
            }
            SCOPED_TRACE("from junction " + std::to_string(source));
            reached += ExpectSameDistances(expected.DistancesFrom(source), (search.*distances)(source));
        }
        // A comparison of unreachable junctions would prove nothing.
        EXPECT_GT(reached, grid.network->JunctionCount() / 4);
    }
}

TEST(AdjacencyParity, NodeGraphOnGrids) {
    ExpectSameDistancesOnGrids<oracle::NodeGraph>(&ListingSearch::NodeDistances);
}

TEST(AdjacencyParity, LineGraphOnGrids) {
    ExpectSameDistancesOnGrids<oracle::LineGraph>(&ListingSearch::LineDistances);
}

// A 4 x 4 grid with angle-based implicit turn costs, implicit U-turns forbidden by NoTurn, and stored turns
// of two and three edges (one costly, two forbidden): junction (r, c) has EID 4 r + c + 1 at (100 c, 100 r).
std::shared_ptr<const NetworkModel> BuildTurnGrid() {
    NetworkBuilder b("TurnGrid");
    b.AddSource("Streets", SourceType::EdgeFeatures);
    b.AddSource("Turns", SourceType::TurnFeatures);
    b.AddSource("SystemJunctions", SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    const int32_t noTurn = b.AddRestriction("NoTurn");
    for (int32_t r = 0; r < 4; ++r) {
        for (int32_t c = 0; c < 4; ++c) {
            b.AddJunction(100.0 * c, 100.0 * r);
        }
    }
    std::map<int32_t, int32_t> right;
    std::map<int32_t, int32_t> up;
    for (int32_t j = 1; j <= 16; ++j) {
        const int32_t r = (j - 1) / 4;
        const int32_t c = (j - 1) % 4;
        const auto add = [&](int32_t to) {
            const int32_t n = b.EdgeCount() + 1;
            return b.AddEdge(j, to, {{minutes, 1.0 + (n * 7 % 5) * 0.25, 1.0 + (n * 3 % 4) * 0.3}});
        };
        if (c < 3) {
            right[j] = add(j + 1);
        }
        if (r < 3) {
            up[j] = add(j + 4);
        }
    }
    DefaultTurnRule cost;
    cost.kind = DefaultTurnRule::Kind::ByAngle;
    cost.left = 0.3;
    cost.right = 0.1;
    cost.reverse = 2.0;
    b.SetDefaultTurn(minutes, cost);
    DefaultTurnRule uturns;
    uturns.kind = DefaultTurnRule::Kind::ByAngle;
    uturns.reverse = 1.0;
    b.SetDefaultTurn(noTurn, uturns);
    const Direction along = Direction::Along;
    b.AddTurn({{right[1], along}, {right[2], along}, {up[3], along}}, {{minutes, 5.0}});
    b.AddTurn({{right[2], along}, {up[3], along}}, {{minutes, 0.0}});
    b.AddTurn({{up[1], along}, {right[5], along}, {up[6], along}}, {{noTurn, 1.0}});
    b.AddTurn({{right[6], along}, {up[7], along}}, {{noTurn, 1.0}});
    const NetworkResult result = b.Build();
    EXPECT_TRUE(result.ok()) << result.error.message;
    return result.network;
}

TEST(AdjacencyParity, StoredAndImplicitTurnsOnSmallNetworks) {
    const struct {
        const char* name;
        std::shared_ptr<const NetworkModel> model;
        std::vector<std::string> restrictions;
    } networks[] = {
        {"the hand network", testing::BuildHandNetwork().network, {"Oneway", "NoTurn"}},
        {"a grid of turns", BuildTurnGrid(), {"NoTurn"}},
    };

    for (const auto& n : networks) {
        SCOPED_TRACE(n.name);
        ASSERT_TRUE(n.model);
        for (int32_t policy = 0; policy <= 3; ++policy) {
            SCOPED_TRACE("U-turn policy " + std::to_string(policy));
            ForwardStarState state(n.model);
            const SearchSetup s =
                MakeSetup(*n.model, n.restrictions, kAllHierarchyLevels, policy, 0, 1, &state);
            oracle::NodeGraph nodes(*n.model, s.oracle);
            oracle::LineGraph lines(*n.model, s.oracle);
            ListingSearch search(state, s.settings, s.cost);
            for (int32_t source = 1; source <= n.model->JunctionCount(); ++source) {
                SCOPED_TRACE("from junction " + std::to_string(source));
                EXPECT_GT(ExpectSameDistances(nodes.DistancesFrom(source), search.NodeDistances(source)), 1);
                EXPECT_GT(ExpectSameDistances(lines.DistancesFrom(source), search.LineDistances(source)), 1);
            }
        }
    }
}

TEST(AdjacencyParity, RomeRoads) {
    const NetworkResult rome = LoadDimacsFiles(MERIDANE_DATA_DIR "/roads/rome99.gr");
    ASSERT_TRUE(rome.ok()) << rome.error.message;
    const int32_t sources[] = {1, 1000, 3353};
    for (const int32_t policy : {1, 0}) {
        SCOPED_TRACE("U-turn policy " + std::to_string(policy));
        ForwardStarState state(rome.network);
        const SearchSetup s = MakeSetup(*rome.network, {"Oneway"}, kAllHierarchyLevels, policy, 0, 1, &state);
        oracle::NodeGraph nodes(*rome.network, s.oracle);
        oracle::LineGraph lines(*rome.network, s.oracle);
        ListingSearch search(state, s.settings, s.cost);
        for (const int32_t source : sources) {
            SCOPED_TRACE("from junction " + std::to_string(source));
            if (policy == 1) {
                EXPECT_GT(ExpectSameDistances(nodes.DistancesFrom(source), search.NodeDistances(source)),
                          3000);
            }
            EXPECT_GT(ExpectSameDistances(lines.DistancesFrom(source), search.LineDistances(source)), 3000);
        }
    }
}

TEST(AdjacencyParity, BackwardListingReversesTheSearch) {
    // Backward from every junction, each junction's distance is the forward distance from it to the target.
    const NetworkResult grid = GenerateGrid({8, 9, 100.0, 31}, Options(0.2, 0.1, 0, 0.0, 0.0));
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    ForwardStarState state(grid.network);
    SearchSetup s = MakeSetup(*grid.network, kGridRestrictions, kAllHierarchyLevels, 1, 0, 31, &state);
    ListingSearch forward(state, s.settings, s.cost);
    s.settings.forward = false;
    ListingSearch backward(state, s.settings, s.cost);
    // The node search counts the far junction's value and not the start's, backward as well; the grid's
    // junctions cost nothing, so the two directions sum the same values.
    const int32_t target = grid.network->JunctionCount() / 2;
    const std::vector<double> toTarget = backward.NodeDistances(target);
    for (int32_t j = 1; j <= grid.network->JunctionCount(); ++j) {
        SCOPED_TRACE("from junction " + std::to_string(j));
        const double d = forward.NodeDistances(j)[static_cast<size_t>(target - 1)];
        const double b = toTarget[static_cast<size_t>(j - 1)];
        if (std::isinf(d)) {
            EXPECT_TRUE(std::isinf(b));
        } else {
            EXPECT_NEAR(b, d, 1e-9 * std::max(1.0, d));
        }
    }
}

}  // namespace
}  // namespace host
