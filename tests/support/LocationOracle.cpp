/*
 * Computes the costs from one location to many with a single search over the node graph. CostsFrom
 * turns the starting location into seeds, lets SolveMultiSource find the cost of the junctions
 * once, and then completes each target from that table, adding the part of the edge before it
 * where the target lies on an edge. Where both sides of an edge are open, each is tried and the
 * cheaper one kept.
 */
#include "tests/support/LocationOracle.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/MultiSourceDijkstra.h"

namespace host::oracle {

namespace {

// The side's fraction of a position given in the digitised direction.
double OnSide(double position, Direction side) noexcept {
    // A position of 0.3 is 0.3 of the way for travel along the edge and 0.7 for travel against it.
    return side == Direction::Along ? position : 1.0 - position;
}

}  // namespace

// The graph and the network are kept by reference and must outlive the oracle.
LocationOracle::LocationOracle(NodeGraph& graph,
                               const NetworkModel& network,
                               const std::string& costAttribute)
    : graph_(graph),
      network_(network),
      cost_(network.FindAttribute(costAttribute)) {
    if (cost_ < 0) {
        throw std::invalid_argument("the network has no attribute " + costAttribute);
    }
}

// The graph's weight includes the cost of the end junction. It is taken off because a target
// partway along the edge does not reach that junction, and scaling by the fraction would charge a
// share of it.
std::optional<double> LocationOracle::EdgeCost(DirectedEdge edge) const {
    const std::optional<double> weight = graph_.Weight(edge);
    if (!weight) {
        return std::nullopt;
    }
    const int32_t end = network_.EndJunction(edge);
    return *weight - network_.Value(cost_, ElementType::Junction, end, Direction::None);
}

std::vector<double> LocationOracle::CostsFrom(const NetworkPoint& from, std::span<const NetworkPoint> to) {
    std::vector<Seed> seeds;
    const std::string costName = network_.Attribute(cost_).name;
    if (from.junction) {
        seeds.push_back({from.eid, from.startCost + network_.Value(cost_, ElementType::Junction, from.eid,
                                                                   Direction::None)});
    } else {
        for (const Direction side : {Direction::Along, Direction::Against}) {
            if ((side == Direction::Along ? from.along : from.against)) {
                const DirectedEdge edge{from.eid, side};
                // A side for which no seed comes back is left out, so the list of seeds can end up
                // empty.
                if (const std::optional<Seed> seed = SeedOnEdge(
                        graph_, network_, costName, edge, OnSide(from.position, side), from.startCost)) {
                    seeds.push_back(*seed);
                }
            }
        }
    }
    const MultiSourceResult reached = SolveMultiSource(graph_, seeds);
    auto atJunction = [&](int32_t junction) {
        // Junction ids start at 1 and the table at 0, so junction 10 is read at index 9. An empty
        // table makes every junction unreachable.
        return reached.cost.empty() ? kUnreachable : reached.cost[static_cast<size_t>(junction - 1)];
    };

    std::vector<double> costs;
    costs.reserve(to.size());
    for (const NetworkPoint& target : to) {
        double best = kUnreachable;
        if (target.junction) {
            best = atJunction(target.eid);
            if (from.junction && from.eid == target.eid) {
                best = std::min(best, seeds.empty() ? kUnreachable : seeds.front().startCost);
            }
        } else {
            for (const Direction side : {Direction::Along, Direction::Against}) {
                if (!(side == Direction::Along ? target.along : target.against)) {
                    continue;
                }
                const DirectedEdge edge{target.eid, side};
                const std::optional<double> edgeCost = EdgeCost(edge);
                if (!edgeCost) {
                    continue;
                }
                const double g = OnSide(target.position, side);
                best = std::min(best, atJunction(network_.StartJunction(edge)) + g * *edgeCost);
                // The direct piece from a location behind it on the same side.
                if (!from.junction && from.eid == target.eid &&
                    (side == Direction::Along ? from.along : from.against)) {
                    // With f = 0.2, g = 0.7, an edge cost of 4 and a start cost of 1, the direct
                    // piece costs 1 + 0.5 x 4 = 3. Against the edge the same fractions come from
                    // positions 0.8 and 0.3. When f is greater than g the target lies behind, and
                    // only the way through the start junction remains.
                    const double f = OnSide(from.position, side);
                    if (f <= g) {
                        best = std::min(best, from.startCost + (g - f) * *edgeCost);
                    }
                }
            }
        }
        // The target's start cost is added last and once, whichever way won, and an unreachable
        // target keeps the plain marker.
        costs.push_back(best == kUnreachable ? kUnreachable : best + target.startCost);
    }
    return costs;
}

}  // namespace host::oracle
