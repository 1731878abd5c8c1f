/*
 * Finds a maximum-weight spanning forest by giving Boost's Kruskal the negated weights, then
 * reduces the chosen edges to counts and a total in the caller's sign.
 */
#include "tests/support/SpanningForestOracle.h"

#include <iterator>
#include <utility>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/kruskal_min_spanning_tree.hpp>

namespace testsupport {

ForestSummary MaximumSpanningForest(int32_t vertexCount, const std::vector<WeightedEdge>& edges) {
    using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                        boost::property<boost::edge_weight_t, double>>;
    Graph graph(static_cast<size_t>(vertexCount));
    for (const WeightedEdge& edge : edges) {
        boost::add_edge(static_cast<size_t>(edge.a), static_cast<size_t>(edge.b), -edge.weight, graph);
    }
    std::vector<boost::graph_traits<Graph>::edge_descriptor> forest;
    boost::kruskal_minimum_spanning_tree(graph, std::back_inserter(forest));
    ForestSummary summary;
    const auto weights = boost::get(boost::edge_weight, graph);
    for (const auto& edge : forest) {
        // The stored weights are negated, so subtracting them restores the sign.
        summary.weight -= weights[edge];
    }
    summary.edges = static_cast<int32_t>(forest.size());
    // Each forest edge joins two trees: 5 vertices with 3 forest edges leave 2 components, an
    // isolated vertex counting as one.
    summary.components = vertexCount - summary.edges;
    return summary;
}

}  // namespace testsupport
