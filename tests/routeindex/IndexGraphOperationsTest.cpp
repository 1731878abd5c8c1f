// The graph operations over a hand-written index with nested bypass paths, turns, both edge roles, labels
// and two-part bypass costs, and, for the live junction weight, over the hand network's flat index.

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/routeindex/RouteIndexDescription.h"

#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/RouteIndexBarrierTable.h"
#include "routeindex/RouteIndexRegistry.h"
#include "routeindex/index_graph_operations.h"
#include "tests/routeindex/HandRouteIndex.h"
#include "tests/routeindex/SmallRouteIndex.h"

namespace meridane {
namespace {

using host::routeindex::kConnectorBypassPath;
using host::routeindex::kConnectorJunction;
using host::routeindex::kConnectorTurn;
using host::routeindex::kDirectionFlag1;
using host::routeindex::kDirectionFlag2;
using host::routeindex::RouteIndexDescription;
using testing::Adjacency;
using testing::PackPathWeight;

constexpr float kMax = FLT_MAX;
constexpr double kNone = FLT_MAX;
constexpr uint32_t kNo = kNoIndexElement;

// A weight that refers to bypass-path entry n (1-based) of its weight.
float Ref(uint32_t n) {
    return std::bit_cast<float>(0x80000000u | n);
}

std::string FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

// Edge elements e0 .. e7, junctions j0 .. j4, turns t0 (e2 to e4) and t1 (e0 to e3), bypass paths
// B1 .. B6. Weight 0 (weight 1 is ten times it where not said):
//   edges 10, 11, 12, 13, 14, FLT_MAX, 16, 17; junctions 1, 2, 3, 4, FLT_MAX; turns 5, FLT_MAX;
//   B1 51 (e0 to e4 over e2), B2 14 (e0 to e2 over e1), B3 25 (e2 to e4 over e3 and t0), B4 7,
//   B5 entry 1 (2.5, 3.5), B6 entry 2 (FLT_MAX, 4.5); in weight 1, B5 is a plain 9 and B6 entry 1
//   (FLT_MAX, 6.5).
// Set 1 holds the chain e0 -j0- e1 -j1- e2 -j2- e3 -j3- e4 and its bypass paths, each entry at the element
// it leaves (flag 1) and at the one it enters (flag 2). Set 0 holds the expansion cases of e0.
// Roles: e2 and e4 0x20, the others 0x10. Labels (one column): 2, except e6 and e7 0.
RouteIndexDescription BypassIndex() {
    RouteIndexDescription d;
    d.junctionBound = 5;
    d.networkEdgeCount = 4;
    d.turnBound = 2;
    d.indexToJunction = {1, 2, 3, 4, 5};
    d.junctionToIndex = {kNo, 0, 1, 2, 3, 4};
    d.indexToEdge = {1, 6, 2, 7, 3, 8, 4, 9};
    d.edgeToIndex = {kNo, 0, 2, 4, 6, kNo, 1, 3, 5, 7};
    d.indexToTurn = {1, 2};
    d.turnToIndex = {kNo, 0, 1};
    d.junctionData = {0, 1, 2, 3, 4};
    d.edgeData = {0x10, 0x10, 0x20, 0x10, 0x20, 0x10, 0x50, 0x10};
    d.turnData = {uint64_t{2} | (uint64_t{4} << 32), uint64_t{0} | (uint64_t{3} << 32)};
    d.bypassPathCount = 6;
    d.turnOffsets = {0, 1, 1, 2, 3, 4, 4, 4, 4};
    d.turnIds = {1, 0, 1, 0};
    d.weights.resize(2);
    d.weights[0][0] = {0.0f, true, {1, 2, 3, 4, kMax}};
    d.weights[0][1] = {0.0f, true, {10, 11, 12, 13, 14, kMax, 16, 17}};
    d.weights[0][2] = {0.0f, true, {5, kMax}};
    d.weights[0][3] = {0.0f, true, {51, 14, 25, 7, Ref(1), Ref(2)}};
    d.weights[1][0] = {0.0f, true, {10, 20, 30, 40, kMax}};
    d.weights[1][1] = {0.0f, true, {100, 110, 120, 130, 140, kMax, 160, 170}};
    d.weights[1][2] = {0.0f, true, {50, kMax}};
    d.weights[1][3] = {0.0f, true, {510, 140, 250, 70, 9, Ref(1)}};
    const uint64_t f1 = kDirectionFlag1;
    const uint64_t f2 = kDirectionFlag2;
    const uint64_t both = f1 | f2;
    // Set 0: the expansion cases of e0.
    d.adjacency[0].entries = {
        Adjacency(0, kConnectorJunction, 1, f1),    // j0 -> e1
        Adjacency(0, kConnectorTurn, 2, f2),        // t0 -> e2, flag 2 only
        Adjacency(1, kConnectorJunction, 5, both),  // -> e5, impassable
        Adjacency(4, kConnectorJunction, 3, both),  // impassable junction -> e3
        Adjacency(1, kConnectorTurn, 3, both),      // impassable turn -> e3
        Adjacency(3, kConnectorBypassPath, 6, f1),  // B4 -> e6 (label 0)
        Adjacency(4, kConnectorBypassPath, 4, f1),  // B5 -> e4, two parts
        Adjacency(5, kConnectorBypassPath, 4, f1),  // B6 -> e4, part 0 impassable
        Adjacency(2, kConnectorJunction, 7, both),  // j2 -> e7 (label 0)
    };
    d.adjacency[0].offsets = {0, 9, 9, 9, 9, 9, 9, 9};
    // Set 1: the chain and its bypass paths (B1 = 0, B2 = 1, B3 = 2).
    d.adjacency[1].entries = {
        // e0
        Adjacency(0, kConnectorJunction, 1, f1),
        Adjacency(1, kConnectorBypassPath, 2, f1),
        Adjacency(0, kConnectorBypassPath, 4, f1),
        // e1
        Adjacency(0, kConnectorJunction, 0, f2),
        Adjacency(1, kConnectorJunction, 2, f1),
        // e2
        Adjacency(1, kConnectorJunction, 1, f2),
        Adjacency(1, kConnectorBypassPath, 0, f2),
        Adjacency(2, kConnectorJunction, 3, f1),
        Adjacency(2, kConnectorBypassPath, 4, f1),
        // e3
        Adjacency(2, kConnectorJunction, 2, f2),
        Adjacency(3, kConnectorJunction, 4, f1),
        // e4
        Adjacency(3, kConnectorJunction, 3, f2),
        Adjacency(2, kConnectorBypassPath, 2, f2),
        Adjacency(0, kConnectorBypassPath, 0, f2),
    };
    d.adjacency[1].offsets = {0, 3, 5, 9, 11, 14, 14, 14};
    d.labelThresholds = {7};
    d.labels[0] = {2, 2, 2, 2, 2, 2, 0, 0};
    d.labels[1] = {4, 4, 4, 4, 4, 4};
    d.labels[2] = {5, 5, 5, 5, 5};
    d.labels[3] = {2, 2};
    d.pathWeights = {{PackPathWeight(2.5f, 3.5f), PackPathWeight(kMax, 4.5f)}, {PackPathWeight(kMax, 6.5f)}};
    d.order = {0, 1, 2, 3, 4, 5, 6, 7};
    return d;
}

// The bypass index and, for the location set, the hand network's adapter (these operations never ask the
// live network, except the junction weight, which runs over the hand index itself).
class GraphOperations : public ::testing::Test, protected testing::HandRouteIndex {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Build());
        adapter_ = Adapter();
        LoadRouteIndexGraph(bypass_, testing::WriteIndex(folder_.Path(), BypassIndex(), "Bypass"));
    }

    RouteIndexLocationSet Set(const RouteIndexBarrierTable& table,
                              const std::vector<RouteIndexLocation>& sources = {},
                              const std::vector<RouteIndexLocation>& targets = {}) {
        return RouteIndexLocationSet(bypass_, table, *adapter_, sources, targets);
    }

    std::unique_ptr<RouteIndexNetworkHelper> adapter_;
    Memory_mapped_graph bypass_;
    std::vector<uint64_t> scratch_;
};

struct ArcView {
    uint32_t kind;
    uint32_t connector;
    uint32_t bypass;
    uint32_t neighbour;
    uint8_t leg;
    double connectorCost0;
    double connectorCost1;
    double neighbourCost0;

    bool operator==(const ArcView&) const = default;
};

std::vector<ArcView> View(const std::vector<IndexArc>& arcs) {
    std::vector<ArcView> view;
    for (const IndexArc& arc : arcs) {
        view.push_back({arc.connector_kind, arc.connector_id, arc.bypass_id, arc.neighbour, arc.leg_category,
                        arc.connector_costs[0], arc.connector_costs[1], arc.neighbour_costs[0]});
    }
    return view;
}

void PrintTo(const ArcView& a, std::ostream* os) {
    *os << "{kind " << a.kind << " connector " << a.connector << " bypass " << a.bypass << " -> "
        << a.neighbour << " leg " << int(a.leg) << " costs " << a.connectorCost0 << ", " << a.connectorCost1
        << " neighbour " << a.neighbourCost0 << "}";
}

TEST_F(GraphOperations, ExpandEdgeMasksFiltersAndBypassLegs) {
    const ArcView j0{0, 0, kNo, 1, 5, 1, 10, 11};
    const ArcView t0{2, 0, kNo, 2, 5, 5, 50, 12};
    const ArcView t1{2, 1, kNo, 3, 5, kNone, kNone, 13};
    const ArcView b4{3, kNo, 3, 6, 5, 7, 70, 16};
    // B5: the second leg first; weight 1 is plain and serves both legs.
    const ArcView b5second{3, kNo, 4, 4, 1, 3.5, 9, 14};
    const ArcView b5first{3, kNo, 4, 4, 0, 2.5, 9, 14};
    // B6: part 0 of weight 0 is impassable, so only the second leg.
    const ArcView b6second{3, kNo, 5, 4, 1, 4.5, 6.5, 14};
    const ArcView j2{0, 2, kNo, 7, 5, 3, 30, 17};

    struct Case {
        const char* name;
        uint32_t mask;
        uint8_t labelFilter;
        uint8_t keep;
        std::vector<ArcView> arcs;
    };

    const Case cases[] = {
        {"every entry", 3, 0, 0, {j0, t0, b4, b5second, b5first, b6second, j2}},
        {"flag 1 only", 1, 0, 0, {j0, b4, b5second, b5first, b6second, j2}},
        {"flag 2 only", 2, 0, 0, {t0, j2}},
        {"impassable turns kept, junctions not", 3, 0, 1, {j0, t0, t1, b4, b5second, b5first, b6second, j2}},
        {"label filter", 3, 1, 0, {j0, t0}},
    };
    std::vector<IndexArc> arcs;
    for (const Case& c : cases) {
        ExpansionRequest request;
        request.weight_ids[0] = 0;
        request.weight_ids[1] = 1;
        request.weight_count = 2;
        request.direction_mask = c.mask;
        request.label_filter = c.labelFilter;
        request.keep_impassable_connectors = c.keep;
        expand_edge(bypass_, 0, request, arcs, scratch_);
        EXPECT_EQ(View(arcs), c.arcs) << c.name;
        EXPECT_GE(arcs.capacity(), 2048u);
        for (const IndexArc& arc : arcs) {
            EXPECT_EQ(arc.connector_costs[2], kNone);
            EXPECT_EQ(arc.neighbour_costs[2], kNone);
            EXPECT_EQ(arc.bypass_flag, arc.connector_kind == kRouteIndexBypassPath ? 1 : 0);
        }
    }
    // Weight count 0 and an empty run give nothing; set 1 of e0 holds the chain.
    ExpansionRequest none;
    none.weight_count = 0;
    expand_edge(bypass_, 0, none, arcs, scratch_);
    EXPECT_TRUE(arcs.empty());
    ExpansionRequest one;
    expand_edge(bypass_, 1, one, arcs, scratch_);
    EXPECT_TRUE(arcs.empty());
    one.adjacency_set = 7;
    expand_edge(bypass_, 0, one, arcs, scratch_);
    ASSERT_EQ(arcs.size(), 3u);
    EXPECT_EQ(arcs[2].bypass_id, 0u);
    EXPECT_EQ(arcs[2].connector_costs[1], kNone);
}

TEST_F(GraphOperations, ExpandEdgeWithBarriersRecostsAndDrops) {
    RouteIndexBarrierTable table({0, 1});
    // j0 costs 6 (weight 1: 60); e2 becomes impassable; B5 gets its own pair.
    table.add_cost(0, kRouteIndexJunction, 0, {6, kNone});
    table.add_cost(0, kRouteIndexJunction, 1, {60, kNone});
    table.add_cost(2, kRouteIndexEdge, 0, {kNone, kNone});
    table.add_cost(2, kRouteIndexEdge, 1, {kNone, kNone});
    table.add_cost(4, kRouteIndexBypassPath, 0, {1.25, 1.75});
    table.add_cost(4, kRouteIndexBypassPath, 1, {8, 8.5});
    ExpansionRequest request;
    request.weight_ids[1] = 1;
    request.weight_count = 2;
    std::vector<IndexArc> arcs;
    {
        RouteIndexLocationSet set = Set(table);
        expand_edge_with_barriers(set, 0, request, arcs);
        const std::vector<ArcView> expected = {
            {0, 0, kNo, 1, 5, 6, 60, 11},   {3, kNo, 3, 6, 5, 7, 70, 16},    {3, kNo, 4, 4, 1, 1.75, 8.5, 14},
            {3, kNo, 4, 4, 0, 1.25, 8, 14}, {3, kNo, 5, 4, 1, 4.5, 6.5, 14}, {0, 2, kNo, 7, 5, 3, 30, 17},
        };
        EXPECT_EQ(View(arcs), expected) << "e2 behind t0 became impassable";
    }
    {
        // A neighbour that carries a target location stays, impassable.
        const std::vector<RouteIndexLocation> targets = {{kNone, 0.0, 0, {{2, kRouteIndexEdge, 0.5}}}};
        RouteIndexLocationSet set = Set(table, {}, targets);
        expand_edge_with_barriers(set, 0, request, arcs);
        ASSERT_EQ(arcs.size(), 7u);
        EXPECT_EQ(arcs[1].neighbour, 2u);
        EXPECT_EQ(arcs[1].neighbour_costs[0], kNone);
        EXPECT_EQ(arcs[1].neighbour_costs[1], kNone);
    }
    {
        // An impassable connector is dropped, unless kept and not a junction.
        RouteIndexBarrierTable closed({0});
        closed.add_cost(0, kRouteIndexTurn, 0, {kNone, kNone});
        closed.add_cost(0, kRouteIndexJunction, 0, {kNone, kNone});
        RouteIndexLocationSet set = Set(closed);
        ExpansionRequest keep;
        keep.keep_impassable_connectors = 1;
        expand_edge_with_barriers(set, 0, keep, arcs);
        std::vector<uint32_t> connectors;
        for (const IndexArc& arc : arcs) {
            connectors.push_back(arc.connector_kind * 10 +
                                 (arc.connector_kind == 3 ? arc.bypass_id : arc.connector_id));
        }
        EXPECT_EQ(connectors, (std::vector<uint32_t>{20, 21, 33, 34, 34, 35, 2}));
    }
}

TEST_F(GraphOperations, ElementAndConnectorWeightsWithBarriers) {
    RouteIndexBarrierTable table({0});
    const RouteIndexLocationSet empty = Set(table);
    EXPECT_EQ(get_element_weight_with_barriers(empty, kRouteIndexEdge, 3, 0), 13.0f);
    EXPECT_EQ(get_edge_weight_with_barriers(empty, 3, 1), 130.0);
    EXPECT_EQ(get_edge_data(empty, 6), 0x50);
    // A bypass reference is resolved by the leg: 5 and 0 the first part, 1 the second.
    EXPECT_EQ(get_connector_weight(empty, kRouteIndexBypassPath, 4, 0, 5), 2.5);
    EXPECT_EQ(get_connector_weight(empty, kRouteIndexBypassPath, 4, 0, 0), 2.5);
    EXPECT_EQ(get_connector_weight(empty, kRouteIndexBypassPath, 4, 0, 1), 3.5);
    EXPECT_EQ(get_connector_weight(empty, kRouteIndexBypassPath, 3, 0, 1), 7.0);
    table.add_cost(3, kRouteIndexEdge, 0, {20, kNone});
    table.add_cost(5, kRouteIndexBypassPath, 0, {1, 2});
    const RouteIndexLocationSet set = Set(table);
    EXPECT_EQ(get_element_weight_with_barriers(set, kRouteIndexEdge, 3, 0), 20.0f);
    EXPECT_EQ(get_edge_weight_with_barriers(set, 3, 0), 20.0);
    EXPECT_EQ(get_connector_weight(set, kRouteIndexBypassPath, 5, 0, 0), 1.0);
    EXPECT_EQ(get_connector_weight(set, kRouteIndexBypassPath, 5, 0, 1), 2.0);
    // A stored element asked for a weight the table was not built with.
    EXPECT_EQ(FailureOf([&] { (void)get_edge_weight_with_barriers(set, 3, 1); }),
              RouteIndexBarrierTable::kUnknownWeightId);
    EXPECT_EQ(FailureOf([&] { (void)get_element_weight_with_barriers(set, kRouteIndexEdge, 8, 0); }),
              Memory_mapped_graph::kInvalidWeightElement);
}

TEST_F(GraphOperations, PartialEdgeWeights) {
    // Edge element e6 of weight 16 stands in for an edge of weight 10 by scaling the expectations.
    struct Barrier {
        double value;
        double from;
        double to;
        uint32_t type;
    };

    struct Case {
        const char* name;
        uint32_t edge;
        double from;
        double to;
        std::vector<Barrier> barriers;
        double cost;
    };

    const Case cases[] = {
        {"whole edge", 0, 0.0, 1.0, {}, 10},
        {"a part", 0, 0.2, 0.6, {}, 4},
        {"added cost over [0.5, 0.9]: 4 - 1 + 3", 0, 0.2, 0.6, {{3, 0.5, 0.9, 1}}, 6},
        {"scaled stretch: 4 - 1 + 1 * 2", 0, 0.2, 0.6, {{2, 0.5, 0.9, 2}}, 5},
        {"prohibited inside", 0, 0.2, 0.6, {{kNone, 0.3, 0.35, 0}}, kNone},
        {"prohibited ending at from", 0, 0.2, 0.6, {{kNone, 0.1, 0.2, 0}}, kNone},
        {"prohibited ending before from", 0, 0.2, 0.6, {{kNone, 0.0, 0.1, 0}}, 4},
        {"a record starting after to is not looked at", 0, 0.2, 0.6, {{kNone, 0.7, 0.8, 0}}, 4},
        {"records sorted by start", 0, 0.2, 0.6, {{kNone, 0.7, 0.8, 0}, {3, 0.5, 0.9, 1}}, 6},
        // e5 is impassable: any non-empty part of it is too.
        {"a part of an impassable element", 5, 0.2, 0.6, {}, kNone},
        {"an empty part of an impassable element", 5, 0.4, 0.4, {}, 0},
    };
    for (const Case& c : cases) {
        RouteIndexBarrierTable table({0});
        for (const Barrier& b : c.barriers) {
            table.add_barrier(kRouteIndexEdge, {b.value, b.from, b.to, c.edge, b.type});
        }
        if (!c.barriers.empty()) {
            table.add_cost(c.edge, kRouteIndexEdge, 0, {kNone, kNone});
        }
        RouteIndexLocationSet set = Set(table);
        EXPECT_NEAR(get_partial_edge_weight(set, c.edge, 0, c.from, c.to), c.cost, 1e-9) << c.name;
    }
}

TEST_F(GraphOperations, JunctionWeightsApplyBarriersInOrder) {
    // Junction 10 of the hand network costs 0.25 live (index junction 9).
    struct Case {
        const char* name;
        std::vector<RouteIndexBarrierLocation> barriers;
        double cost;
    };

    const Case cases[] = {
        {"live", {}, 0.25},
        {"scale 2 then add 1", {{2, -1, -1, 9, 2}, {1, -1, -1, 9, 1}}, 1.5},
        {"add 1 then scale 2", {{1, -1, -1, 9, 1}, {2, -1, -1, 9, 2}}, 2.5},
        {"prohibited", {{1, -1, -1, 9, 1}, {kNone, -1, -1, 9, 0}}, kNone},
    };
    for (const Case& c : cases) {
        RouteIndexBarrierTable table({0});
        for (const RouteIndexBarrierLocation& b : c.barriers) {
            table.add_barrier(kRouteIndexJunction, b);
        }
        RouteIndexLocationSet set(graph_, table, *adapter_, {}, {});
        EXPECT_EQ(get_junction_weight(set, 9, 0), c.cost) << c.name;
    }
}

TEST_F(GraphOperations, FindTurnNeedsRolesAndACommonTurn) {
    IndexGraphScratch scratch;

    struct Case {
        uint32_t a;
        uint32_t m;
        uint32_t b;
        uint32_t turn;
    };

    const Case cases[] = {
        {2, 3, 4, 0},    // roles 0x20, 0x10, 0x20 and t0 runs e2 -> e4
        {4, 3, 2, kNo},  // t0 is common but runs the other way
        {2, 4, 4, kNo},  // the middle has role 0x20
        {0, 1, 3, kNo},  // t1 joins e0 and e3, but e0 has role 0x10
        {2, 3, 2, kNo},
    };
    for (const Case& c : cases) {
        const auto turn = find_turn(bypass_, c.a, c.m, c.b, scratch);
        EXPECT_EQ(turn.first, kRouteIndexTurn);
        EXPECT_EQ(turn.second, c.turn) << c.a << " " << c.m << " " << c.b;
    }
}

TEST(FloatDefinitelyLess, ToleranceAndUnitsInTheLastPlace) {
    const auto up = [](float x, int32_t ulps) {
        return std::bit_cast<float>(std::bit_cast<int32_t>(x) + ulps);
    };

    struct Case {
        float a;
        float b;
        bool less;
        bool nearlyEqual;
    };

    const Case cases[] = {
        {1.0f, 2.0f, true, false},
        {2.0f, 1.0f, false, false},
        {1.0f, 1.0f, false, true},
        {1.0f, 1.0f + 9e-6f, false, true},  // inside the absolute tolerance
        {1.0f, 1.0f + 2e-5f, true, false},  // outside it and far more than 5 ulps
        {1e6f, up(1e6f, 5), false, true},   // 5 ulps of a large value: nearly equal
        {1e6f, up(1e6f, 6), true, false},   // 6 ulps (0.375) exceeds both
        {0.0f, 1e-6f, false, true},
        {-1e-6f, 1e-6f, false, true},  // signs differ but within the tolerance
        {-1.0f, 1.0f, true, false},
        {1e-30f, 1e-5f, true, false},  // just above the tolerance
        {0.0f, std::bit_cast<float>(0x37260000u), false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(float_definitely_less(c.a, c.b), c.less) << c.a << " < " << c.b;
        EXPECT_EQ(float_nearly_equal(c.a, c.b), c.nearlyEqual) << c.a << " ~ " << c.b;
        EXPECT_EQ(float_nearly_equal(c.b, c.a), c.nearlyEqual);
    }
}

// The bypass index with the labels of edge elements e1 and e2 replaced, loaded under a name of its own.
Memory_mapped_graph& LabelledBypassIndex(const std::filesystem::path& folder,
                                         uint8_t labelE1,
                                         uint8_t labelE2,
                                         std::vector<std::unique_ptr<Memory_mapped_graph>>& graphs) {
    RouteIndexDescription d = BypassIndex();
    d.labels[0][1] = labelE1;
    d.labels[0][2] = labelE2;
    graphs.push_back(std::make_unique<Memory_mapped_graph>());
    LoadRouteIndexGraph(*graphs.back(),
                        testing::WriteIndex(folder, d, "Labelled" + std::to_string(graphs.size())));
    return *graphs.back();
}

// Between e0 and e2 the middle is e1 (1 + 11 + 2 = 14): the excluded label and the category by the
// categories of the two ends and the middle's label.
TEST_F(GraphOperations, BypassMiddleRuleAndCategoryTables) {
    struct Case {
        uint8_t a;
        uint8_t b;
        uint8_t lm;
        // 255: no middle.
        uint8_t category;
    };

    constexpr uint8_t kNoMiddle = 255;
    const Case cases[] = {
        {2, 2, 2, 2},         {2, 2, 0, kNoMiddle},                        // label 0 excluded
        {2, 4, 2, 2},         {2, 4, 3, 4},         {2, 4, 5, kNoMiddle},  // label 5 excluded
        {2, 0, 3, 3},         {0, 2, 1, 1},         {0, 2, 5, kNoMiddle},
        {0, 0, 3, 0},         {0, 0, 2, kNoMiddle},  // label 2 excluded
        {0, 4, 3, 3},                                // exact mode, a middle label other than 0
        {0, 4, 0, kNoMiddle},                        // exact mode: two plain legs are rejected
        {3, 2, 2, 2},         {3, 2, 4, 3},         {3, 0, 1, 1},
        {4, 2, 3, 4},         {4, 2, 2, kNoMiddle}, {1, 1, 3, 4},
        {5, 2, 2, kNoMiddle}, {2, 5, 2, kNoMiddle},  // a neutral end has no middle
    };
    std::vector<std::unique_ptr<Memory_mapped_graph>> graphs;
    const RouteIndexBarrierTable table({0});
    for (const Case& c : cases) {
        Memory_mapped_graph& graph = LabelledBypassIndex(folder_.Path(), c.lm, 2, graphs);
        RouteIndexLocationSet set(graph, table, *adapter_, {}, {});
        const MiddleRecord r = find_bypass_middle(set, 0, 2, c.a, c.b, 0.0f, 14.0f, 1, 0);
        const std::string name =
            std::to_string(c.a) + ", " + std::to_string(c.b) + ", label " + std::to_string(c.lm);
        if (c.category == kNoMiddle) {
            EXPECT_EQ(r.middle, kNo) << name;
            EXPECT_EQ(r.category, 5) << name;
            EXPECT_EQ(r.first_half, kMax) << name;
            continue;
        }
        EXPECT_EQ(r.middle, 1u) << name;
        EXPECT_EQ(r.category, c.category) << name;
        EXPECT_EQ(r.first_half, 1.0f) << name;
        EXPECT_EQ(r.second_half, 2.0f) << name;
        EXPECT_EQ(r.turn_cost, kMax) << name;
    }
    // A far cost that no sum makes gives no middle.
    RouteIndexLocationSet set = Set(table);
    EXPECT_EQ(find_bypass_middle(set, 0, 2, 2, 2, 0.0f, 15.0f, 1, 0).middle, kNo);
    // Within the tolerance it still matches.
    EXPECT_EQ(find_bypass_middle(set, 0, 2, 2, 2, 0.0f, 14.000005f, 1, 0).middle, 1u);
    // The middle between e2 and e4 carries the turn t0.
    const MiddleRecord turn = find_bypass_middle(set, 2, 4, 2, 2, 0.0f, 25.0f, 1, 0);
    EXPECT_EQ(turn.middle, 3u);
    EXPECT_EQ(turn.turn_cost, 5.0f);
}

// Exact mode (categories 0 and 4) with the middle label 0: between e0 and e4 over e2, the leg e0 -> e2 (B2)
// and e2 -> e4 (B3) get cost pairs from the barrier table, and the legs are classed against them.
TEST_F(GraphOperations, BypassMiddleExactModeClassesTheLegs) {
    struct Case {
        const char* name;
        RouteIndexBarrierTable::CostPair b2;
        RouteIndexBarrierTable::CostPair b3;
        float far;
        uint32_t direction;
        uint32_t middle;
        uint8_t category;
        float firstHalf;
    };

    const Case cases[] = {
        {"both legs their first part only: rejected", {14, 20}, {25, kNone}, 51, 1, kNo, 5, kMax},
        {"the first leg's second part, forward", {14, 20}, {25, kNone}, 57, 1, 2, 4, 20},
        {"the first leg's second part, backward", {14, 20}, {25, kNone}, 57, 2, 2, 3, 20},
        {"equal parts then a first part", {14, 14}, {25, kNone}, 51, 1, 2, 4, 14},
        {"equal parts on both legs", {14, 14}, {25, 25}, 51, 2, 2, 0, 14},
    };
    std::vector<std::unique_ptr<Memory_mapped_graph>> graphs;
    Memory_mapped_graph& graph = LabelledBypassIndex(folder_.Path(), 2, 0, graphs);
    for (const Case& c : cases) {
        RouteIndexBarrierTable table({0});
        table.add_cost(1, kRouteIndexBypassPath, 0, c.b2);
        table.add_cost(2, kRouteIndexBypassPath, 0, c.b3);
        RouteIndexLocationSet set(graph, table, *adapter_, {}, {});
        const MiddleRecord r = find_bypass_middle(set, 0, 4, 0, 4, 0.0f, c.far, c.direction, 0);
        EXPECT_EQ(r.middle, c.middle) << c.name;
        EXPECT_EQ(r.category, c.category) << c.name;
        EXPECT_EQ(r.first_half, c.firstHalf) << c.name;
    }
}

TEST_F(GraphOperations, UnpackPathUnfoldsNestedBypassPaths) {
    RouteIndexBarrierTable table({0});
    RouteIndexLocationSet set = Set(table);
    // e0 to e4 over B1, which hides B2 (over e1) and B3 (over e3 and turn t0).
    std::list<PathNode> path = {{0, 0.0, 2}, {4, 51.0, 2}};
    unpack_path(set, 0, 1, path);
    std::vector<uint32_t> ids;
    std::vector<double> costs;
    for (const PathNode& node : path) {
        ids.push_back(node.id);
        costs.push_back(node.cost);
        EXPECT_EQ(node.category, 2);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    // Each inserted node costs its near end plus the connector before it; the turn at e3 comes off e4.
    EXPECT_EQ(costs, (std::vector<double>{0, 1, 14, 29, 46}));

    // A path without a middle anywhere, and paths of one node or none, stay as they are.
    std::list<PathNode> plain = {{0, 0.0, 2}, {1, 1.0, 2}, {2, 14.0, 2}};
    unpack_path(set, 0, 1, plain);
    EXPECT_EQ(plain.size(), 3u);
    std::list<PathNode> neutral = {{0, 0.0, 5}, {4, 51.0, 2}};
    unpack_path(set, 0, 1, neutral);
    EXPECT_EQ(neutral.size(), 2u);
    std::list<PathNode> single = {{0, 0.0, 2}};
    unpack_path(set, 0, 1, single);
    EXPECT_EQ(single.size(), 1u);
}

TEST_F(GraphOperations, UnpackPathBackwardUnfoldsTheSamePath) {
    RouteIndexBarrierTable table({0});
    RouteIndexLocationSet set = Set(table);
    // Costs grow towards the head: from the end of the path back to e0.
    std::list<PathNode> path = {{0, 51.0, 2}, {4, 0.0, 2}};
    unpack_path(set, 0, 2, path);
    std::vector<uint32_t> ids;
    for (const PathNode& node : path) {
        ids.push_back(node.id);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
}

// A corrupt index whose bypass path names itself as its own middle: the unfolding inserts the same node
// again and again; it ends with an error.
TEST_F(GraphOperations, UnpackPathEndsOnACorruptCycle) {
    RouteIndexDescription d = BypassIndex();
    // e0 -> e2 over B2 (14) and e2 -> e4 over B3 (25), but e2 also claims e0 -> e0 and e2 -> ... loops:
    // make e1's connectors zero-cost and e1 its own middle between e0 and e1.
    d.weights[0][1].values = {0, 0, 0, 0, 0, kMax, 16, 17};
    d.weights[0][0].values = {0, 0, 0, 0, kMax};
    d.weights[0][3].values = {0, 0, 0, 7, Ref(1), Ref(2)};
    d.weights[0][2].values = {kMax, kMax};
    // e0 reaches e0 (flag 1) and e1 reaches e0 (flag 2) at no cost: e0 is always the middle of (e0, e1).
    d.adjacency[1].entries[0] = Adjacency(0, kConnectorJunction, 0, kDirectionFlag1 | kDirectionFlag2);
    Memory_mapped_graph corrupt;
    LoadRouteIndexGraph(corrupt, testing::WriteIndex(folder_.Path(), d, "Corrupt"));
    RouteIndexBarrierTable table({0});
    RouteIndexLocationSet set(corrupt, table, *adapter_, {}, {});
    std::list<PathNode> path = {{0, 0.0, 2}, {1, 0.0, 2}};
    EXPECT_EQ(FailureOf([&] { unpack_path(set, 0, 1, path); }),
              "unpack_path: the bypass paths of the route index do not unfold");
    EXPECT_LE(path.size(), 2 + corrupt.count(kRouteIndexEdge));
}

}  // namespace
}  // namespace meridane
