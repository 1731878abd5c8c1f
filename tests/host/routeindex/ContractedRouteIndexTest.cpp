// The contracted index of seeded grids and of the porto roads, read back through the library's readers:
// an up-down search over its written arcs (upward arcs of set 0 from both ends, meeting at the top) gives
// the line-graph Dijkstra's junction-to-junction costs, and its bypass paths unfold into passable
// transitions through lower elements. Also what the builder refuses.

#include "host/routeindex/ContractedRouteIndex.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <queue>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/model/DimacsParser.h"
#include "host/model/GridGenerator.h"
#include "host/model/NetworkBuilder.h"
#include "host/routeindex/RouteIndexWriter.h"
#include "platform/text/utf.h"

#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/RouteIndexRegistry.h"
#include "tests/host/routeindex/IndexedMode.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/SharedData.h"
#include "tests/support/TempFolder.h"

namespace host::testing {
namespace {

using meridane::kRouteIndexBypassPath;
using meridane::kRouteIndexEdge;
using meridane::Memory_mapped_graph;

// An adjacency entry has 64 bits: the connector's number in bits 0 to 31, its type in 32 and 33,
// the neighbouring element in 34 to 61 and two direction flags in 62 and 63. These masks apply to
// the upper half, after a shift by 32, hence bits 30 and 31.
constexpr uint32_t kEntryFlag1 = 1u << 30;
constexpr uint32_t kEntryFlag2 = 1u << 31;

// FLT_MAX stands for unreachable and has to absorb whatever is added. Plain addition of two such
// values would give about 6.8e38, which no longer equals the marker.
double Add(double a, double b) {
    return a == FLT_MAX || b == FLT_MAX ? FLT_MAX : a + b;
}

// The cost of an adjacency entry's connector for weight 0, read straight from the weight storage.
double ConnectorCost(const Memory_mapped_graph& graph, uint64_t entry) {
    const uint64_t type = (entry >> 32) & 3;
    // Types 1 and 3 both look up a bypass path's weight, while 0 and 2 serve as the element kind
    // directly. The connector's number is the low half of the entry, taken by the narrowing cast
    // below.
    const uint32_t kind = type == 1 || type == 3 ? kRouteIndexBypassPath : static_cast<uint32_t>(type);
    const float c = graph.get_element_weight({kind, static_cast<uint32_t>(entry)}, 0);
    return c == FLT_MAX ? FLT_MAX : c;
}

double EdgeCost(const Memory_mapped_graph& graph, uint32_t e) {
    // Widening a float to double is exact, so a closed edge still compares equal to FLT_MAX in
    // Add.
    const float w = graph.get_element_weight({kRouteIndexEdge, e}, 0);
    return w == FLT_MAX ? FLT_MAX : w;
}

// Dijkstra over the set 0 entries carrying the flag; forward a label is the cost to the end of its element,
// backward the cost from the end of its element to the target.
std::vector<double> Upward(const Memory_mapped_graph& graph,
                           std::vector<std::pair<uint32_t, double>> starts,
                           bool forward) {
    // Labels belong to directed edges, not junctions, because the cost of going on depends on the
    // edge one arrives by. Elements never reached keep FLT_MAX.
    const auto n = static_cast<size_t>(graph.count(kRouteIndexEdge));
    std::vector<double> cost(n, FLT_MAX);
    using Item = std::pair<double, uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    for (const auto& [e, c] : starts) {
        // The same element may be listed twice as a start; the cheaper one counts.
        if (c < cost[e]) {
            cost[e] = c;
            queue.push({c, e});
        }
    }
    std::vector<uint64_t> scratch;
    while (!queue.empty()) {
        const auto [c, e] = queue.top();
        queue.pop();
        // An element is queued again each time its cost improves, and older items stay in the
        // queue. One that costs more than the current label has been overtaken.
        if (c > cost[e]) {
            continue;
        }
        for (const uint64_t entry : graph.get_adjacencies({kRouteIndexEdge, e}, 0, scratch)) {
            if ((static_cast<uint32_t>(entry >> 32) & (forward ? kEntryFlag1 : kEntryFlag2)) == 0) {
                continue;
            }
            const auto next = static_cast<uint32_t>((entry >> 34) & 0x0FFFFFFF);
            // Take edges a then b costing 3 and 4 with a connector of 1. Forward, a starts at 3
            // and b becomes 3 + 1 + 4 = 8. Backward, b starts at 0 and a becomes 0 + 1 + 4 = 5,
            // the cost of b being added on leaving it. Joined at a or at b, the sum is 8 either
            // way, with no edge counted twice.
            const double reached =
                Add(Add(c, ConnectorCost(graph, entry)), EdgeCost(graph, forward ? next : e));
            if (reached < cost[next]) {
                cost[next] = reached;
                queue.push({reached, next});
            }
        }
    }
    return cost;
}

// Junction-to-junction costs by up-down search: from the edge elements leaving the source upward, from the
// edge elements ending at the target upward against the arcs, joined where both searches arrive.
double UpDownCost(const Memory_mapped_graph& graph, const NetworkModel& model, int32_t from, int32_t to) {
    std::vector<std::pair<uint32_t, double>> sources;
    std::vector<std::pair<uint32_t, double>> targets;
    for (uint32_t e = 0; e < graph.count(kRouteIndexEdge); ++e) {
        // Elements come in pairs per edge, along before against, with edge ids from 1: element 5
        // is edge 3 against its direction.
        const DirectedEdge edge{static_cast<int32_t>(e / 2) + 1,
                                e % 2 == 0 ? Direction::Along : Direction::Against};
        // A source label already includes its own edge, whereas a target label starts at 0,
        // matching what Upward means by forward and backward. Closed edges are left out here; as
        // targets they do no harm, since the forward search cannot reach them at a finite cost.
        if (model.StartJunction(edge) == from && EdgeCost(graph, e) != FLT_MAX) {
            sources.push_back({e, EdgeCost(graph, e)});
        }
        if (model.EndJunction(edge) == to) {
            targets.push_back({e, 0.0});
        }
    }
    const std::vector<double> up = Upward(graph, sources, true);
    const std::vector<double> down = Upward(graph, targets, false);
    double best = FLT_MAX;
    // Each element is tried as the meeting point, so a single edge from source to target is found
    // too: its own cost plus 0. If the searches share no element, the result stays FLT_MAX.
    for (size_t e = 0; e < up.size(); ++e) {
        best = std::min(best, Add(up[e], down[e]));
    }
    return best;
}

// Members are destroyed in reverse order, so the graph goes before the folder holding the files it
// was loaded from. Keep the folder first.
struct Built {
    TempFolder folder;
    Memory_mapped_graph graph;
};

// Takes the index through files, so what is searched later is what was written and read back, not
// the description in memory. The base path has no extension, and the caller's object must outlive
// each use of the graph.
void Load(const routeindex::RouteIndexDescription& index, Built& built) {
    const std::string base = (built.folder.Path() / "Streets").string();
    routeindex::WriteRouteIndexFiles(index, base);
    meridane::LoadRouteIndexGraph(built.graph, platform::text::FromUtf8(base));
}

// Every arc of set 1 is the downward copy of an arc of set 0 and the other way round, and each bypass path
// costs what its cheapest triangle through a lower element costs.
void ExpectBypassPathsRestOnTriangles(const routeindex::RouteIndexDescription& index) {
    const auto& order = index.order;
    std::vector<double> bypassCost(index.bypassPathCount, FLT_MAX);
    // Upward and downward neighbours by element: (neighbour, connector cost) per flag.
    const size_t n = index.edgeData.size();
    // Filled from set 1 alone: for an element e, downOut holds lower elements that e leads to and
    // downIn lower elements that lead to e.
    std::vector<std::vector<std::pair<uint32_t, double>>> downOut(n);
    std::vector<std::vector<std::pair<uint32_t, double>>> downIn(n);
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> bypassArcs;
    for (size_t s = 0; s < 2; ++s) {
        const auto& set = index.adjacency[s];
        for (uint32_t e = 0; e < n; ++e) {
            // The last element's range ends at the end of the entries when the offsets carry no
            // closing value, so both forms of the array are read correctly.
            const size_t end = e + 1 < set.offsets.size() ? set.offsets[e + 1] : set.entries.size();
            for (size_t i = set.offsets[e]; i < end; ++i) {
                const uint64_t entry = set.entries[i];
                const auto next = static_cast<uint32_t>((entry >> 34) & 0x0FFFFFFF);
                // Set 0 may only lead to elements of higher order and set 1 may not. The up-down
                // search depends on this, as it follows set 0 alone from both ends.
                ASSERT_EQ(order[next] > order[e], s == 0) << "element " << e << " entry " << i;
                const uint64_t type = (entry >> 32) & 3;
                const uint32_t kind = type == 3 ? 3 : static_cast<uint32_t>(type);
                const float c = index.weights[0][kind].values[static_cast<uint32_t>(entry)];
                const bool leaving = (entry & routeindex::kDirectionFlag1) != 0;
                if (s == 1) {
                    (leaving ? downOut : downIn)[e].push_back({next, c});
                }
                // An arc is listed at both of its ends, once in each set, but leaves only one of
                // them. Counting it there gives each bypass path once, which the comparison with
                // the path count relies on.
                if (type == 3 && leaving) {
                    bypassArcs.emplace_back(e, next, static_cast<uint32_t>(entry));
                }
            }
        }
    }
    ASSERT_EQ(bypassArcs.size(), index.bypassPathCount);
    for (const auto& [u, w, id] : bypassArcs) {
        double cheapest = FLT_MAX;
        for (const auto& [m, cu] : downOut[u]) {
            for (const auto& [m2, cw] : downIn[w]) {
                // A triangle leads from u down to m and up to w, and costs both connectors plus
                // the element m itself: 1 + 5 + 2 = 8, for example. If no lower m joins the two,
                // the cheapest stays FLT_MAX and the comparison below fails.
                if (m == m2 && order[m] < order[u] && order[m] < order[w]) {
                    cheapest = std::min(cheapest, Add(Add(cu, index.weights[0][1].values[m]), cw));
                }
            }
        }
        EXPECT_NEAR(index.weights[0][3].values[id], cheapest, 1e-4) << "bypass path " << id;
    }
}

struct GridCase {
    const char* name;
    GridOptions options;
    LONG policy;
};

// The four cases each use a different U-turn policy. The first grid sets only one-ways; the other
// three share one mix of uneven costs, gaps, turn restrictions and turn costs, so they differ by
// policy alone.
std::vector<GridCase> GridCases() {
    GridOptions turns;
    turns.asymmetry = 0.3;
    turns.oneWayFraction = 0.2;
    turns.missingFraction = 0.1;
    turns.turnRestrictionFraction = 0.15;
    turns.turnCostFraction = 0.3;
    GridOptions plain;
    plain.oneWayFraction = 0.3;
    return {
        {"one-ways, U-turns never", plain, UTurnPolicy::kNever},
        {"one-ways and turns, U-turns always", turns, UTurnPolicy::kAlways},
        {"one-ways and turns, U-turns at dead ends", turns, UTurnPolicy::kAtDeadEnds},
        {"one-ways and turns, U-turns at dead ends and intersections", turns,
         UTurnPolicy::kAtDeadEndsAndIntersections},
    };
}

void ExpectUpDownMatchesOracle(const Memory_mapped_graph& graph,
                               const NetworkModel& model,
                               oracle::LineGraph& lineGraph,
                               uint32_t seed,
                               int pairs) {
    // The standard fixes this generator's sequence, and a plain remainder is used in place of a
    // distribution, whose results may vary between libraries. A seed therefore picks the same
    // pairs everywhere.
    std::mt19937 random(seed);
    const auto junctions = static_cast<uint32_t>(model.JunctionCount());
    for (int i = 0; i < pairs; ++i) {
        const auto from = static_cast<int32_t>(1 + random() % junctions);
        const auto to = static_cast<int32_t>(1 + random() % junctions);
        // From a junction to itself the up-down search would return the cost of a round trip,
        // because its labels always contain an edge. Such a draw is skipped but still counts
        // towards the pairs.
        if (from == to) {
            continue;
        }
        const double want = lineGraph.DistancesFrom(from)[static_cast<size_t>(to - 1)];
        const double got = UpDownCost(graph, model, from, to);
        if (want == oracle::kUnreachable) {
            EXPECT_EQ(got, FLT_MAX) << "junction " << from << " to " << to;
        } else {
            // Weights are stored as floats, so the tolerance grows with the cost: 0.0051 for an
            // expected 50. The added 1 keeps it from vanishing near zero.
            EXPECT_NEAR(got, want, 1e-4 * (1.0 + want)) << "junction " << from << " to " << to;
        }
    }
}

TEST(ContractedRouteIndex, GridsUpDownGiveLineGraphCosts) {
    ASSERT_EQ(RegisterClasses(), S_OK);
    for (const GridCase& c : GridCases()) {
        for (const uint32_t seed : {3u, 11u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", seed " << seed);
            const NetworkResult grid =
                GenerateGrid({.rows = 6, .cols = 7, .spacing = 100.0, .seed = seed}, c.options);
            ASSERT_TRUE(grid.ok()) << grid.error.message;
            ModeSettings settings{"Minutes", "Minutes", "Meters", {"Oneway"}, c.policy};
            oracle::OracleOptions options;
            options.costAttribute = "Minutes";
            options.restrictions = std::vector<std::string>{"Oneway"};
            // The travel mode and the oracle must be given the same restrictions, or they would
            // solve different problems. This one is named only for grids that contain restricted
            // turns.
            if (c.options.turnRestrictionFraction > 0.0) {
                settings.restrictions.push_back("TurnRestriction");
                options.restrictions->push_back("TurnRestriction");
            }
            options.uturnPolicy = c.policy;
            const ComPtr<ITravelMode> mode = MakeMode(settings);
            const routeindex::RouteIndexDescription index =
                routeindex::BuildContractedRouteIndex(grid.network, mode.Get(), 7);
            // Without bypass paths the triangle check would pass having compared nothing.
            ASSERT_GT(index.bypassPathCount, 0u);
            // An ASSERT inside a helper leaves only that helper. The wrapper ends the test as
            // well, so a malformed index is not searched.
            ASSERT_NO_FATAL_FAILURE(ExpectBypassPathsRestOnTriangles(index));
            Built built;
            ASSERT_NO_FATAL_FAILURE(Load(index, built));
            ASSERT_EQ(built.graph.order().size(), index.edgeData.size());
            oracle::LineGraph lineGraph(*grid.network, options);
            ExpectUpDownMatchesOracle(built.graph, *grid.network, lineGraph, seed, 60);
        }
    }
}

TEST(ContractedRouteIndex, PortoRoadsUpDownGiveLineGraphCosts) {
    const std::filesystem::path roads = testsupport::SharedDataFolder() / "roads";
    if (!std::filesystem::exists(roads / "porto.gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(roads / "porto.gr");
    }
    ASSERT_EQ(RegisterClasses(), S_OK);
    const NetworkResult porto = LoadDimacsFiles(roads / "porto.gr", roads / "porto.co");
    ASSERT_TRUE(porto.ok()) << porto.error.message;
    const ComPtr<ITravelMode> mode = MakeMode({"Weight", "Weight", "", {"Oneway"}, UTurnPolicy::kAtDeadEnds});
    Built built;
    // The description is a temporary and is gone after this statement; the searches below work
    // from the loaded graph.
    ASSERT_NO_FATAL_FAILURE(Load(routeindex::BuildContractedRouteIndex(porto.network, mode.Get(), 7), built));
    oracle::OracleOptions options;
    options.costAttribute = "Weight";
    options.restrictions = std::vector<std::string>{"Oneway"};
    options.uturnPolicy = UTurnPolicy::kAtDeadEnds;
    oracle::LineGraph lineGraph(*porto.network, options);
    ExpectUpDownMatchesOracle(built.graph, *porto.network, lineGraph, 29, 20);
}

TEST(ContractedRouteIndex, RefusesTurnsOfThreeEdges) {
    ASSERT_EQ(RegisterClasses(), S_OK);
    NetworkBuilder b("Line");
    const int32_t streets = b.AddSource("Streets", SourceType::EdgeFeatures);
    b.AddSource("Turns", SourceType::TurnFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    for (int i = 0; i < 4; ++i) {
        b.AddJunction(100.0 * i, 0.0);
    }
    // Joins junctions 1 to 4 into a line of three edges, each costing one minute in both
    // directions. The turn below runs over all three.
    for (int32_t j = 1; j < 4; ++j) {
        EdgeSpec edge;
        edge.fromJunction = j;
        edge.toJunction = j + 1;
        edge.sourceId = streets;
        edge.values = {{minutes, 1.0, 1.0}};
        b.AddEdge(std::move(edge));
    }
    b.AddTurn({{1, Direction::Along}, {2, Direction::Along}, {3, Direction::Along}}, {{minutes, 0.5}});
    const NetworkResult line = b.Build();
    // The network itself accepts the long turn, so the refusal tested next comes from the index
    // builder.
    ASSERT_TRUE(line.ok()) << line.error.message;
    const ComPtr<ITravelMode> mode = MakeMode({"Minutes", "Minutes", "", {}, UTurnPolicy::kAlways});
    // The exception is caught by hand so that its text can be compared too. FAIL ends the test if
    // nothing is thrown, and an exception of another type passes the handler and is reported by
    // the framework as a failure.
    try {
        (void)routeindex::BuildContractedRouteIndex(line.network, mode.Get(), 7);
        FAIL() << "a turn of three edges was indexed";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), routeindex::kLongTurnRefused);
    }
}

}  // namespace
}  // namespace host::testing
