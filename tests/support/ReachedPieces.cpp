/*
 * Cuts each unskipped edge into at most two pieces, one from each end, from the junction costs and
 * seeds in costs and the edge weights in graph. For each direction it finds the fraction of the
 * edge travelled, cut short by maxCost and by the meeting point with the other end, and turns it
 * into positions, coordinates and costs by linear interpolation. The pieces are gathered edge by
 * edge and sorted by start cost at the end.
 */
#include "tests/support/ReachedPieces.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace host::oracle {

namespace {

// One end of an edge as a starting point. The weight is that of the whole edge travelled away from
// this junction, and is empty when the graph gives none for that direction.
struct Side {
    int32_t junction;
    std::optional<double> weight;
};

}  // namespace

std::vector<meridane::ServiceAreaTraversalRecord> ReachedPieces(const NetworkModel& network,
                                                                const NodeGraph& graph,
                                                                const MultiSourceResult& costs,
                                                                const std::vector<uint32_t>& facilityKeys,
                                                                double maxCost) {
    std::vector<meridane::ServiceAreaTraversalRecord> pieces;
    // Junction ids count from 1, the cost and seed vectors from 0.
    const auto costAt = [&](int32_t junction) {
        return costs.cost[static_cast<size_t>(junction - 1)];
    };
    for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
        const Edge& edge = network.EdgeAt(eid);
        if (edge.skip) {
            continue;
        }
        const Junction& from = network.JunctionAt(edge.fromJunction);
        const Junction& to = network.JunctionAt(edge.toJunction);
        const Side along{edge.fromJunction, graph.Weight({eid, Direction::Along})};
        const Side against{edge.toJunction, graph.Weight({eid, Direction::Against})};
        for (const bool forward : {true, false}) {
            const Side& start = forward ? along : against;
            const Side& other = forward ? against : along;
            const double d = costAt(start.junction);
            // The weight is the divisor of the fraction below, so an edge of weight 0 gives no
            // piece. The negated comparisons also turn away NaN.
            if (!start.weight || std::isinf(d) || !(d < maxCost) || !(*start.weight > 0.0)) {
                continue;
            }
            const double a = *start.weight;
            // Fraction of the edge travelled from the start junction.
            double t = std::min(1.0, (maxCost - d) / a);
            const double e = costAt(other.junction);
            // Once e reaches d + a the quotient would not fall below 1, so it is left out. With d
            // = 1, a = 6, e = 3 and a weight of 4 back, t is (3 + 4 - 1) / 10 = 0.6, and both ends
            // give a cost of 4.6 there.
            if (other.weight && !std::isinf(e) && e < d + a) {
                // Beyond the point where the costs from both ends meet, the other end reaches it more
                // cheaply.
                t = std::min(t, (e + *other.weight - d) / (a + *other.weight));
            }
            // The other end reaches the start junction itself over this edge at no more than d, so
            // nothing is left for this direction.
            if (!(t > 0.0)) {
                continue;
            }
            // Fractions along the digitised edge, from its from-junction.
            const double f0 = forward ? 0.0 : 1.0;
            // Against the edge the piece runs downwards: t = 0.25 gives the fractions 1.0 to 0.75,
            // so its fromPosition belongs to the to-junction.
            const double f1 = forward ? t : 1.0 - t;
            const auto position = [&](double f) {
                return edge.fromPosition + f * (edge.toPosition - edge.fromPosition);
            };
            meridane::ServiceAreaTraversalRecord r;
            r.fromPosition = position(f0);
            r.toPosition = position(f1);
            r.fromCost = d;
            r.toCost = d + t * a;
            r.fromX = from.x + f0 * (to.x - from.x);
            r.fromY = from.y + f0 * (to.y - from.y);
            r.toX = from.x + f1 * (to.x - from.x);
            r.toY = from.y + f1 * (to.y - from.y);
            const int32_t seed = costs.seed[static_cast<size_t>(start.junction - 1)];
            // A start junction with no seed, or with a seed beyond the given keys, gets the key 0.
            r.facilityKey = seed >= 0 && static_cast<size_t>(seed) < facilityKeys.size()
                                ? facilityKeys[static_cast<size_t>(seed)]
                                : 0;
            r.sourceOID = static_cast<uint32_t>(edge.featureOid);
            r.sourceId = static_cast<uint32_t>(edge.sourceId);
            pieces.push_back(r);
        }
    }
    // Being stable, the sort keeps pieces of equal start cost in edge order, the one along an edge
    // before the one against it.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const auto& x, const auto& y) { return x.fromCost < y.fromCost; });
    return pieces;
}

}  // namespace host::oracle
