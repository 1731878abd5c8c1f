/*
 * Runs one search per seed and keeps, for each junction, the lowest total of starting cost and
 * distance. SeedOnEdge turns a location partway along an edge into such a seed, so both kinds of
 * start go through the same combination.
 */
#include "tests/support/MultiSourceDijkstra.h"

#include <stdexcept>

namespace host::oracle {

MultiSourceResult SolveMultiSource(NodeGraph& graph, const std::vector<Seed>& seeds) {
    MultiSourceResult result;
    for (size_t s = 0; s < seeds.size(); ++s) {
        const std::vector<double> distances = graph.DistancesFrom(seeds[s].junction);
        // The first search fixes the size; without seeds both vectors stay empty.
        if (result.cost.empty()) {
            result.cost.assign(distances.size(), kUnreachable);
            result.seed.assign(distances.size(), -1);
        }
        for (size_t j = 0; j < distances.size(); ++j) {
            if (distances[j] == kUnreachable) {
                continue;
            }
            const double cost = seeds[s].startCost + distances[j];
            // Strictly less, so a later seed with an equal cost does not replace an earlier one.
            if (cost < result.cost[j]) {
                result.cost[j] = cost;
                result.seed[j] = static_cast<int32_t>(s);
            }
        }
    }
    return result;
}

std::optional<Seed> SeedOnEdge(const NodeGraph& graph,
                               const NetworkModel& network,
                               const std::string& costAttribute,
                               DirectedEdge edge,
                               double fraction,
                               double startCost) {
    // The negated form also rejects NaN.
    if (!(fraction >= 0.0 && fraction <= 1.0)) {
        throw std::invalid_argument("a fraction lies in [0, 1]");
    }
    const std::optional<double> weight = graph.Weight(edge);
    if (!weight) {
        return std::nullopt;
    }
    const int32_t end = network.EndJunction(edge);
    const double junctionCost =
        network.Value(network.FindAttribute(costAttribute), ElementType::Junction, end, Direction::None);
    // Only the edge's own cost is scaled: weight 12 with junction cost 2, fraction 0.25 and
    // startCost 5 give 5 + 7.5 + 2 = 14.5.
    const double edgeCost = *weight - junctionCost;
    return Seed{end, startCost + (1.0 - fraction) * edgeCost + junctionCost};
}

}  // namespace host::oracle
