#pragma once

// The node-graph oracle under a forward star's barriers partway along edges and its cost changes, written
// from the value rules alone (never from the host's forward star): restriction barriers as closed ranges of
// a directed edge, scaled ranges (factors multiply where ranges overlap), added costs (one given over a range
// is charged once, at its lower bound), and scaled or raised junction costs (plain value times the factors,
// plus the additions; a negative plain value stays closed).
//
// Positions are fractions in the directed edge's coordinates: 0 at its start in its direction. The cost of
// the portion [a, b] of a directed edge with plain cost v is v times the integral of the scale over [a, b]
// plus the added costs at points q with a <= q <= b; a barrier range meeting [a, b] (bounds included) bars
// it. Between junctions a directed edge is travelled whole, so any barrier on it bars it. Locations on
// edges enter as EdgePoints: an origin leaves along its directed edge, a destination is reached along its
// directed edge from that edge's start junction (or directly from an origin before it on the same edge).
// Junction costs are those of NodeGraph: the end junction of every travelled edge counts, the junction a
// search starts from does not. Built once per network, options and changes; one thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/BoostGraphOracle.h"

namespace host::oracle {

// [from, to] of a directed edge; the bounds may come in either order.
struct EdgeRange {
    DirectedEdge edge;
    double from = 0.0;
    double to = 0.0;
};

struct ScaledEdgeRange {
    EdgeRange range;
    double factor = 1.0;
};

struct AddedEdgeCost {
    EdgeRange range;
    double value = 0.0;
};

struct JunctionCostChange {
    int32_t junction = 0;
    double value = 0.0;
};

struct CostChanges {
    std::vector<EdgeRange> barriers = {};
    std::vector<ScaledEdgeRange> scaled = {};
    std::vector<AddedEdgeCost> added = {};
    std::vector<JunctionCostChange> junctionScales = {};
    std::vector<JunctionCostChange> junctionAdditions = {};
};

// A point at a fraction of a directed edge.
struct EdgePoint {
    DirectedEdge edge;
    double fraction = 0.0;
};

class PartialBarrierGraph {
public:
    // std::invalid_argument for an unknown attribute name, an element id out of range, a position outside
    // [0, 1] or a factor that is not finite and at least 0.
    PartialBarrierGraph(const NetworkModel& network,
                        const OracleOptions& options,
                        const CostChanges& changes);
    ~PartialBarrierGraph();

    // The cost of the portion [from, to] (from <= to) of the directed edge, its end junction not included;
    // kUnreachable when the edge cannot be travelled there.
    double PortionCost(DirectedEdge edge, double from, double to) const;

    // The changed cost of the junction; kUnreachable when it is closed (barred, restricted or negative).
    double JunctionCost(int32_t junction) const;

    // Costs from the junction, or from a point leaving along its edge, to every junction, indexed by EID - 1;
    // kUnreachable where no path leads.
    std::vector<double> DistancesFrom(int32_t junction);
    std::vector<double> DistancesFrom(EdgePoint origin);

    // The cost from a point to a point; kUnreachable when no path leads.
    double Cost(EdgePoint origin, EdgePoint destination);

    int32_t ArcCount() const noexcept { return static_cast<int32_t>(boost::num_edges(graph_)); }

private:
    struct Changes;

    const NetworkModel& network_;
    OracleOptions options_;
    std::unique_ptr<Changes> changes_;
    BoostGraph graph_;
};

}  // namespace host::oracle
