/*
 * Turns a network into Boost graphs and answers cost queries on them with Dijkstra. Both graph
 * classes ask Rules for the cost of entering each directed edge, where NaN means the edge is left
 * out, and store those costs by the numbering of BaseVertex. LineGraph also numbers extra vertices
 * for partly travelled turns, so its constructor fixes the vertex numbers before it adds the first
 * arc. Its queries hang temporary arcs on one spare source vertex and clear them afterwards, which
 * leaves the graph ready for the next query.
 */
#include "tests/support/BoostGraphOracle.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <boost/graph/dijkstra_shortest_paths.hpp>

#include "tests/support/OracleRules.h"

namespace host::oracle {
namespace {

using detail::kNaN;
using detail::Rules;
using detail::RunDijkstra;

// Edge 1 maps to 0 along and 1 against; edge 3 against maps to 2 * 2 + 1 = 5. EIDs start at 1.
size_t BaseVertex(DirectedEdge edge) noexcept {
    return 2 * static_cast<size_t>(edge.eid - 1) + (edge.direction == Direction::Against ? 1 : 0);
}

// The inverse of BaseVertex: 5 gives edge 5 / 2 + 1 = 3, against because 5 is odd. It holds for
// base vertices, not for the prefix vertices numbered after them.
DirectedEdge EdgeOfBase(size_t vertex) noexcept {
    return {static_cast<int32_t>(vertex / 2) + 1, vertex % 2 == 0 ? Direction::Along : Direction::Against};
}

}  // namespace

std::vector<int32_t> BarringRestrictions(const NetworkModel& network, const OracleOptions& options) {
    std::vector<int32_t> restrictions;
    // A given list replaces the defaults altogether: an empty one bars nothing, and a named
    // attribute is taken whatever its usage or default flag.
    if (options.restrictions) {
        for (const std::string& name : *options.restrictions) {
            const int32_t a = network.FindAttribute(name);
            if (a < 0) {
                throw std::invalid_argument("the network has no attribute " + name);
            }
            restrictions.push_back(a);
        }
        return restrictions;
    }
    for (int32_t a = 0; a < network.AttributeCount(); ++a) {
        const NetworkAttribute& attribute = network.Attribute(a);
        if (attribute.usage != AttributeUsage::Restriction || !attribute.useByDefault) {
            continue;
        }
        for (const AttributeParameter& p : attribute.parameters) {
            // A usage value held as another type than double yields null here and does not make
            // the attribute bar anything.
            const double* usage = std::get_if<double>(&p.value);
            if (p.usage == kParameterUsageRestriction && usage != nullptr && *usage < 0.0) {
                restrictions.push_back(a);
            }
        }
    }
    return restrictions;
}

int32_t FirstHierarchyAttribute(const NetworkModel& network) {
    for (int32_t a = 0; a < network.AttributeCount(); ++a) {
        if (network.Attribute(a).usage == AttributeUsage::Hierarchy) {
            return a;
        }
    }
    return -1;
}

NodeGraph::NodeGraph(const NetworkModel& network, const OracleOptions& options)
    : graph_(static_cast<size_t>(network.JunctionCount())),
      weights_(2 * static_cast<size_t>(network.EdgeCount()), kNaN) {
    const Rules rules(network, options);
    for (int32_t e = 1; e <= network.EdgeCount(); ++e) {
        for (const Direction direction : {Direction::Along, Direction::Against}) {
            const DirectedEdge d{e, direction};
            const double weight = rules.EntryCost(d);
            if (std::isnan(weight)) {
                continue;
            }
            weights_[BaseVertex(d)] = weight;
            // Junction EIDs start at 1 and Boost vertices at 0. Parallel edges between two
            // junctions each keep their own arc, and the search takes the cheaper.
            boost::add_edge(static_cast<size_t>(network.StartJunction(d) - 1),
                            static_cast<size_t>(network.EndJunction(d) - 1), WeightProperty(weight), graph_);
        }
    }
}

std::optional<double> NodeGraph::Weight(DirectedEdge edge) const {
    const size_t index = BaseVertex(edge);
    // The index is computed before the EID is tested, but nothing is read with it until the range
    // tests have passed.
    if (edge.eid < 1 || index >= weights_.size() || std::isnan(weights_[index])) {
        return std::nullopt;
    }
    return weights_[index];
}

std::vector<double> NodeGraph::DistancesFrom(int32_t junction) {
    std::vector<double> distances;
    RunDijkstra(graph_, static_cast<size_t>(junction - 1), &distances);
    return distances;
}

LineGraph::LineGraph(const NetworkModel& network, const OracleOptions& options) : network_(network) {
    const Rules rules(network, options);
    const size_t baseCount = 2 * static_cast<size_t>(network.EdgeCount());

    // Prefixes (two or more edges, short of the whole turn) of the stored turns of three or more edges.
    std::map<std::vector<DirectedEdge>, size_t,
             bool (*)(const std::vector<DirectedEdge>&, const std::vector<DirectedEdge>&)>
        prefixes([](const std::vector<DirectedEdge>& a, const std::vector<DirectedEdge>& b) {
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(),
                [](const DirectedEdge& x, const DirectedEdge& y) { return BaseVertex(x) < BaseVertex(y); });
        });
    // The path each vertex stands for, its last edge being the one just travelled. Base vertices
    // come first with one edge each, so the result of BaseVertex is also a vertex number.
    std::vector<std::vector<DirectedEdge>> histories(baseCount);
    for (size_t v = 0; v < baseCount; ++v) {
        histories[v] = {EdgeOfBase(v)};
    }
    for (int32_t t = 1; t <= network.TurnCount(); ++t) {
        const std::vector<DirectedEdge>& edges = network.TurnAt(t).edges;
        // A turn A B C D adds the prefixes A B and A B C. The whole turn needs no vertex, because
        // its value is charged on the arc that completes it; a two-edge turn therefore adds none.
        for (size_t length = 2; length + 1 <= edges.size(); ++length) {
            std::vector<DirectedEdge> prefix(edges.begin(),
                                             edges.begin() + static_cast<std::ptrdiff_t>(length));
            if (prefixes.find(prefix) == prefixes.end()) {
                prefixes.emplace(prefix, histories.size());
                histories.push_back(std::move(prefix));
            }
        }
    }
    // Turns by their last two edges.
    std::map<std::pair<size_t, size_t>, std::vector<int32_t>> turnsByEnd;
    for (int32_t t = 1; t <= network.TurnCount(); ++t) {
        const std::vector<DirectedEdge>& edges = network.TurnAt(t).edges;
        // Needs at least two edges in a stored turn. Turns enter each list in ascending EID, which
        // the tie rule of the matching below relies on.
        turnsByEnd[{BaseVertex(edges[edges.size() - 2]), BaseVertex(edges.back())}].push_back(t);
    }

    // The number after the last history, so the source never coincides with a travelled state and
    // has no entry in endJunction_.
    superSource_ = histories.size();
    // Vertices are added in place: assigning a whole adjacency_list copies its edges.
    for (size_t v = 0; v <= histories.size(); ++v) {
        boost::add_vertex(graph_);
    }
    endJunction_.resize(histories.size());
    entryCost_.resize(baseCount);
    for (size_t v = 0; v < baseCount; ++v) {
        entryCost_[v] = rules.EntryCost(EdgeOfBase(v));
    }
    for (size_t v = 0; v < histories.size(); ++v) {
        endJunction_[v] = network.EndJunction(histories[v].back());
    }

    for (size_t v = 0; v < histories.size(); ++v) {
        const std::vector<DirectedEdge>& history = histories[v];
        const DirectedEdge arrival = history.back();
        // An edge that cannot be entered gets no outgoing arcs, and the same test on the next edge
        // gives it no incoming ones.
        if (std::isnan(entryCost_[BaseVertex(arrival)])) {
            continue;
        }
        const int32_t junction = endJunction_[v];
        const auto degree = static_cast<int32_t>(network.IncidentEdges(junction).size());
        for (const int32_t e : network.IncidentEdges(junction)) {
            for (const Direction direction : {Direction::Along, Direction::Against}) {
                const DirectedEdge next{e, direction};
                if (network.StartJunction(next) != junction || std::isnan(entryCost_[BaseVertex(next)])) {
                    continue;
                }
                if (next.eid == arrival.eid && next.direction != arrival.direction) {
                    // Under policy 3 a junction with two incident edges bars the U-turn, while one
                    // or three allow it; policy 0 matches no case. An allowed U-turn must still
                    // pass the turn value below.
                    const bool allowed = options.uturnPolicy == 1 ||
                                         (options.uturnPolicy == 2 && degree == 1) ||
                                         (options.uturnPolicy == 3 && (degree == 1 || degree >= 3));
                    if (!allowed) {
                        continue;
                    }
                }
                std::vector<DirectedEdge> extended = history;
                extended.push_back(next);
                // The longest stored turn that the path ends with.
                int32_t matched = 0;
                size_t matchedLength = 0;
                if (const auto it = turnsByEnd.find({BaseVertex(arrival), BaseVertex(next)});
                    it != turnsByEnd.end()) {
                    for (const int32_t t : it->second) {
                        const std::vector<DirectedEdge>& edges = network.TurnAt(t).edges;
                        // A turn longer than the known path cannot be confirmed, and one no longer
                        // than the current match cannot replace it, so among equal lengths the
                        // first one found stays.
                        if (edges.size() > extended.size() || edges.size() <= matchedLength) {
                            continue;
                        }
                        if (std::equal(edges.begin(), edges.end(),
                                       extended.end() - static_cast<std::ptrdiff_t>(edges.size()))) {
                            matched = t;
                            matchedLength = edges.size();
                        }
                    }
                }
                // With no stored turn matched, the rules receive 0 and value the bare pair of
                // edges.
                const double turnValue = rules.TurnValue(matched, arrival, next);
                if (std::isnan(turnValue)) {
                    continue;
                }
                // The state after the step: the longest suffix that is a prefix of some turn.
                size_t target = BaseVertex(next);
                // With only the turn A B C D stored, history A B followed by C finds A B C at
                // length 3. Followed by E instead, A B E and B E both fail and the state falls
                // back to the base vertex of E. Trying the longest suffix first keeps all the
                // history a turn may still need.
                for (size_t length = prefixes.empty() ? 1 : extended.size(); length >= 2; --length) {
                    const std::vector<DirectedEdge> suffix(
                        extended.end() - static_cast<std::ptrdiff_t>(length), extended.end());
                    if (const auto it = prefixes.find(suffix); it != prefixes.end()) {
                        target = it->second;
                        break;
                    }
                }
                // The arrival edge's own cost was paid on the way into v, so the arc carries just
                // the turn and the next edge.
                boost::add_edge(v, target, WeightProperty(turnValue + entryCost_[BaseVertex(next)]), graph_);
            }
        }
    }
}

std::vector<double> LineGraph::DistancesFrom(int32_t junction) {
    std::vector<double> result(static_cast<size_t>(network_.JunctionCount()), kUnreachable);
    result[static_cast<size_t>(junction - 1)] = 0.0;
    for (const int32_t e : network_.IncidentEdges(junction)) {
        for (const Direction direction : {Direction::Along, Direction::Against}) {
            const DirectedEdge d{e, direction};
            const double cost = entryCost_[BaseVertex(d)];
            // No turn value is added, since nothing was travelled before the first edge.
            if (network_.StartJunction(d) == junction && !std::isnan(cost)) {
                boost::add_edge(superSource_, BaseVertex(d), WeightProperty(cost), graph_);
            }
        }
    }
    std::vector<double> distances;
    RunDijkstra(graph_, superSource_, &distances);
    // Without this the next query would also start from this junction's edges.
    boost::clear_out_edges(superSource_, graph_);
    for (size_t v = 0; v < endJunction_.size(); ++v) {
        // Several vertices can end at one junction, for different edges into it and for prefixes;
        // the cheapest of them counts.
        double& best = result[static_cast<size_t>(endJunction_[v] - 1)];
        best = std::min(best, distances[v]);
    }
    return result;
}

// Searching from a source that copies the arrival's outgoing arcs, not from the arrival vertex
// itself, keeps that vertex from being reported as 0. The copied weights already hold the first
// turn and the edge after it. The start is a base vertex, so turns that began before the arrival
// edge play no part.
std::vector<double> LineGraph::DistancesAfter(DirectedEdge arrival) {
    const size_t from = BaseVertex(arrival);
    std::vector<std::pair<size_t, double>> firsts;
    for (auto [arc, end] = boost::out_edges(from, graph_); arc != end; ++arc) {
        firsts.emplace_back(boost::target(*arc, graph_), boost::get(boost::edge_weight, graph_, *arc));
    }
    for (const auto& [vertex, weight] : firsts) {
        boost::add_edge(superSource_, vertex, WeightProperty(weight), graph_);
    }
    std::vector<double> distances;
    RunDijkstra(graph_, superSource_, &distances);
    boost::clear_out_edges(superSource_, graph_);
    // Base vertices were numbered first, so cutting the tail drops the prefix vertices and the
    // source.
    distances.resize(2 * static_cast<size_t>(network_.EdgeCount()));
    return distances;
}

std::optional<double> LineGraph::EntryCost(DirectedEdge edge) const {
    const double cost = entryCost_[BaseVertex(edge)];
    if (std::isnan(cost)) {
        return std::nullopt;
    }
    return cost;
}

}  // namespace host::oracle
