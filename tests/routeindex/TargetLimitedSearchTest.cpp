// An edge-based search over the flat index of seeded grids, built from expand_edge, the pooled label heap
// and the target-limited matrix, against the line-graph Dijkstra of the same networks: every junction's
// cost, and per source the K cheapest junctions within its cutoff.

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/model/GridGenerator.h"
#include "host/routeindex/RouteIndexWriter.h"
#include "platform/com/classregistry.h"
#include "platform/text/utf.h"

#include "routeindex/LabelHeap.h"
#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/Memory_mapped_id_map.h"
#include "routeindex/RouteIndexLabel.h"
#include "routeindex/RouteIndexRegistry.h"
#include "routeindex/TargetLimitedODMatrix.h"
#include "routeindex/index_graph_operations.h"
#include "tests/routeindex/HandRouteIndex.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/TempFolder.h"

namespace meridane {
namespace {

using Label = RouteIndexLabel<1>;

// Costs from a junction to every junction (by EID - 1): labels start on the edge elements that leave it
// with their own weight, and an arc adds its connector and its neighbour; a label's cost is reached at the
// end of its element.
std::vector<double> SearchFrom(const Memory_mapped_graph& graph,
                               const Memory_mapped_id_map& ids,
                               const host::NetworkModel& model,
                               int32_t junction) {
    // FLT_MAX stays for a junction that no label reaches. The source gets no zero cost: its entry
    // is the cost of a way back to it, if there is one, so the caller skips it.
    std::vector<double> costs(static_cast<size_t>(model.JunctionCount()), FLT_MAX);
    // The end junction of each edge element.
    std::vector<int32_t> endOf(graph.count(kRouteIndexEdge));
    LabelHeap<Label> heap(false, 64);
    // Every directed edge is visited, not only those leaving the source, because the search can
    // arrive at any element and needs its end junction.
    for (int32_t eid = 1; eid <= model.EdgeCount(); ++eid) {
        for (const host::Direction direction : {host::Direction::Along, host::Direction::Against}) {
            const host::DirectedEdge edge{eid, direction};
            const uint32_t e =
                ids.get_index_edge_id(static_cast<uint32_t>(eid), direction == host::Direction::Along);
            endOf[e] = model.EndJunction(edge);
            // FLT_MAX as a weight means the element cannot be travelled, so it starts no label.
            const float w = graph.get_element_weight({kRouteIndexEdge, e}, 0);
            if (model.StartJunction(edge) == junction && w != FLT_MAX) {
                Label start{};
                start.costs[0] = w;
                start.element = e;
                // 5 is the neutral turn category, which leaves whatever it is combined with
                // unchanged.
                start.turn_category = 5;
                heap.push_or_decrease(start, w);
            }
        }
    }
    ExpansionRequest request;
    request.direction_mask = 1;
    std::vector<IndexArc> arcs;
    std::vector<uint64_t> scratch;
    // Labels come out by rising key, and a null pointer ends the search. The cost is copied and
    // the element last used before anything is pushed, so the label is not needed once the heap
    // changes.
    while (Label* label = heap.pop()) {
        const double cost = label->key;
        double& best = costs[static_cast<size_t>(endOf[label->element] - 1)];
        // Several edge elements can end at the same junction, each with a label of its own, so the
        // smallest cost is kept.
        best = std::min(best, cost);
        expand_edge(graph, label->element, request, arcs, scratch);
        for (const IndexArc& arc : arcs) {
            Label next{};
            next.element = arc.neighbour;
            next.turn_category = 5;
            // The label's cost already covers its whole element, so only the connector and the
            // next element are added: 0.3 so far, a connector of 0.1 and a neighbour of 0.2 give
            // 0.6 at the neighbour's end.
            const double reached = cost + arc.connector_costs[0] + arc.neighbour_costs[0];
            next.costs[0] = reached;
            // There is one label per element, not per junction, since turns depend on the edge of
            // arrival. On a network with cycles the loop ends only if the heap does not take an
            // element back at a cost no better than before.
            heap.push_or_decrease(next, reached);
        }
    }
    return costs;
}

TEST(TargetLimitedSearch, GridCostsAndKBestTargetsMatchDijkstra) {
    // The travel mode below is created from its class ID, so the classes are registered first.
    ASSERT_EQ(host::RegisterClasses(), S_OK);
    // Uneven costs, one-way edges and missing edges make the two directions differ, so a mix-up of
    // along and against would change the costs.
    host::GridOptions options;
    options.asymmetry = 0.3;
    options.oneWayFraction = 0.2;
    options.missingFraction = 0.1;
    for (const uint32_t seed : {5u, 17u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        const host::NetworkResult grid =
            host::GenerateGrid({.rows = 7, .cols = 8, .spacing = 100.0, .seed = seed}, options);
        ASSERT_TRUE(grid.ok()) << grid.error.message;
        ComPtr<ITravelMode> mode;
        ASSERT_EQ(platform::com::CreateRunning(CLSID_TravelMode, &mode), S_OK);
        ASSERT_EQ(
            mode->LoadFromJSON(testing::Text(R"({"name":"Grid","impedanceAttributeName":"Minutes",)"
                                             R"("restrictionAttributeNames":["Oneway"],"uTurnPolicy":1})")),
            S_OK);
        // Declared before the graph and the id map, so it is destroyed after both of them.
        host::testing::TempFolder folder;
        const std::string base = (folder.Path() / "Grid").string();
        host::routeindex::WriteRouteIndexFiles(
            host::routeindex::BuildFlatRouteIndex(grid.network, mode.Get(), 1), base);
        Memory_mapped_graph graph;
        // The index is loaded without the registry. The graph loader takes the base path and finds
        // its files itself, while the id map takes the full name of its .iix file.
        LoadRouteIndexGraph(graph, platform::text::FromUtf8(base));
        Memory_mapped_id_map ids;
        ids.load(platform::text::FromUtf8(base + ".iix"));

        // These settings repeat the travel mode's JSON: cost in Minutes, the Oneway restriction
        // and U-turn policy 1. Change both together, or the two searches solve different problems.
        host::oracle::OracleOptions oracleOptions;
        oracleOptions.costAttribute = "Minutes";
        oracleOptions.restrictions = std::vector<std::string>{"Oneway"};
        oracleOptions.uturnPolicy = 1;
        host::oracle::LineGraph oracle(*grid.network, oracleOptions);

        const int32_t junctions = grid.network->JunctionCount();
        std::mt19937 random(seed);
        std::vector<int32_t> sources;
        for (int i = 0; i < 6; ++i) {
            // Sources are EIDs from 1 to the junction count. The same one may be drawn twice,
            // which is harmless as each draw has its own row.
            sources.push_back(1 + static_cast<int32_t>(random() % static_cast<uint32_t>(junctions)));
        }
        const uint32_t k = 5;
        // One layer, a row for each source and a column for each junction, at EID - 1.
        TargetLimitedODMatrix matrix(1, sources.size(), static_cast<uint64_t>(junctions), FLT_MAX);
        for (size_t row = 0; row < sources.size(); ++row) {
            const int32_t source = sources[row];
            const std::vector<double> found = SearchFrom(graph, ids, *grid.network, source);
            const std::vector<double> expected = oracle.DistancesFrom(source);
            // Edges cost 0.2 to 0.4 minutes: cutoffs from one edge to a few.
            const double cutoff = 0.3 + 0.15 * static_cast<double>(random() % 10);
            // The matrix lowers this count as empty columns of the row fill up, so each source
            // starts again from k.
            uint32_t remaining = k;
            std::vector<double> within;
            for (int32_t j = 1; j <= junctions; ++j) {
                if (j == source) {
                    continue;
                }
                const double want = expected[static_cast<size_t>(j - 1)];
                const double got = found[static_cast<size_t>(j - 1)];
                // The oracle and the search mark an unreachable junction with different values, so
                // they are matched here and the junction is kept out of both the tolerance check
                // and the matrix.
                if (want == host::oracle::kUnreachable) {
                    EXPECT_EQ(got, FLT_MAX) << "junction " << source << " to " << j;
                    continue;
                }
                // The tolerance is absolute near zero and grows with the cost: at 1.5 minutes it
                // is 0.00025. It leaves room for weights stored as floats.
                EXPECT_NEAR(got, want, 1e-4 * (1.0 + want)) << "junction " << source << " to " << j;
                (void)matrix.update(row, static_cast<uint64_t>(j - 1), got, 0, cutoff, remaining, k);
                // The expected list is built from the oracle's costs and the matrix from the
                // search's, so the two stay independent.
                if (want <= cutoff) {
                    within.push_back(want);
                }
            }
            std::sort(within.begin(), within.end());
            // The minimum keeps resize from growing a short list, which would pad it with zero
            // costs.
            within.resize(std::min<size_t>(within.size(), k));
            std::vector<double> kept;
            for (int32_t j = 0; j < junctions; ++j) {
                if (matrix.cell(row, static_cast<uint64_t>(j), 0) != FLT_MAX) {
                    kept.push_back(matrix.cell(row, static_cast<uint64_t>(j), 0));
                }
            }
            // Only sorted costs are compared, not junctions, because two junctions of nearly equal
            // cost may change places at the K-th position.
            std::sort(kept.begin(), kept.end());
            // A fatal check, because the loop below indexes both lists by the same position.
            ASSERT_EQ(kept.size(), within.size()) << "source " << source << " cutoff " << cutoff;
            for (size_t i = 0; i < kept.size(); ++i) {
                EXPECT_NEAR(kept[i], within[i], 1e-4 * (1.0 + within[i]));
            }
        }
    }
}

}  // namespace
}  // namespace meridane
