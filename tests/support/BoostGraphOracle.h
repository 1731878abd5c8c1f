#pragma once

// Independent shortest-path oracles: a network model (never a forward star) exported to Boost.Graph and
// solved with boost::dijkstra_shortest_paths, so that faults of the forward star, of the value rules or of
// the library show up as differences.
//
// - NodeGraph: a vertex per junction, an arc per traversable directed edge weighing the edge's cost plus the
//   cost of the junction it ends at (the start junction's own cost is never counted).
// - LineGraph: a vertex per directed edge (its cost reached at its end, end junction included), an arc per
//   allowed transition weighing the turn's value plus the next edge and its end junction. Stored turns of
//   three or more edges are matched exactly by expanding their paths: extra vertices stand for "on this
//   edge, having come along this prefix of a turn". Of the turns that end the path travelled, the longest
//   applies (ties: the lower EID); transitions no stored turn covers take the attribute's default turn rule.
//
// A directed edge is traversable when its cost is >= 0, no barring restriction is TRUE for it, its hierarchy
// level (values below 1 count as 1) is within the limits, it is not a barrier, and its end junction has a
// cost
// >= 0, is not restricted and is not a barrier. Self-loops never shorten a path and are left out. A stored or
// implicit turn with a restriction TRUE, or a negative value, bars its transition. Built once per network and
// options; each query mutates only the graph's temporary source arcs, so one oracle serves one thread.

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/graph/adjacency_list.hpp>

#include "host/model/NetworkModel.h"

namespace host::oracle {

inline constexpr double kUnreachable = std::numeric_limits<double>::infinity();

struct OracleOptions {
    std::string costAttribute;
    // The restrictions that bar elements; absent: every restriction used by default whose restriction usage
    // is below 0 (prohibiting).
    std::optional<std::vector<std::string>> restrictions;
    // Edges of the first hierarchy attribute above this level are left out.
    int32_t maxHierarchyLevel = std::numeric_limits<int32_t>::max();
    // And those below this one.
    int32_t minHierarchyLevel = 1;
    std::vector<int32_t> junctionBarriers;
    std::vector<DirectedEdge> edgeBarriers;
    // The line graph's U-turns (the arrival edge in the opposite direction): 0 never, 1 always, 2 at dead
    // ends (one incident edge), 3 at dead ends and junctions of three or more incident edges.
    int32_t uturnPolicy = 1;
};

// The restrictions that bar elements under the options (std::invalid_argument for an unknown name).
std::vector<int32_t> BarringRestrictions(const NetworkModel& network, const OracleOptions& options);

// The first hierarchy attribute; -1 when there is none.
int32_t FirstHierarchyAttribute(const NetworkModel& network);

using WeightProperty = boost::property<boost::edge_weight_t, double>;
using BoostGraph =
    boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property, WeightProperty>;

class NodeGraph {
public:
    NodeGraph(const NetworkModel& network, const OracleOptions& options);

    // Costs from the junction to every junction, indexed by EID - 1; kUnreachable where no path leads.
    std::vector<double> DistancesFrom(int32_t junction);

    // The arc weight of a directed edge; absent when it is not traversable.
    std::optional<double> Weight(DirectedEdge edge) const;

    int32_t ArcCount() const noexcept { return static_cast<int32_t>(boost::num_edges(graph_)); }

private:
    BoostGraph graph_;
    // By 2 (eid - 1) + direction - 1; NaN for directed edges left out.
    std::vector<double> weights_;
};

class LineGraph {
public:
    LineGraph(const NetworkModel& network, const OracleOptions& options);

    // Costs from the junction (leaving it along any traversable directed edge, without an arrival edge) to
    // every junction, indexed by EID - 1; kUnreachable where no path leads.
    std::vector<double> DistancesFrom(int32_t junction);

    // Costs from the end of the arrival edge (having come along it, so its transitions apply) to the end of
    // every directed edge, end junction included, by 2 (eid - 1) + (0 along, 1 against); the arrival edge
    // itself only by way of a cycle. Vertices that stand for a prefix of a longer turn are not reported.
    std::vector<double> DistancesAfter(DirectedEdge arrival);

    // The cost of a directed edge with its end junction; absent when it is not traversable.
    std::optional<double> EntryCost(DirectedEdge edge) const;

    int32_t VertexCount() const noexcept { return static_cast<int32_t>(boost::num_vertices(graph_)); }

    int32_t ArcCount() const noexcept { return static_cast<int32_t>(boost::num_edges(graph_)); }

private:
    const NetworkModel& network_;
    BoostGraph graph_;
    // The junction each vertex's edge ends at, by vertex.
    std::vector<int32_t> endJunction_;
    // The cost of each directed edge with its end junction (NaN when not traversable), by base vertex.
    std::vector<double> entryCost_;
    size_t superSource_ = 0;
};

}  // namespace host::oracle
