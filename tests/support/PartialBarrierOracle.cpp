/*
 * Prices travel over a network whose directed edges carry barriers, scaled stretches and added
 * costs. The constructor checks the changes, files them by directed edge or junction, and only
 * then prices each whole edge into a Boost graph, since PortionCost and JunctionCost read the
 * filed changes. Queries from a point price the partial edges at either end with PortionCost and
 * leave the junctions between to Dijkstra's search. The network is held by reference and must
 * outlive the object.
 */
#include "tests/support/PartialBarrierOracle.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include "tests/support/OracleRules.h"

namespace host::oracle {

namespace {

struct Range {
    double low = 0.0;
    double high = 0.0;
};

struct ScaledRange {
    Range range;
    double factor = 1.0;
};

struct AddedPoint {
    double at = 0.0;
    double value = 0.0;
};

// Directed edges as map keys: (eid, direction).
using EdgeKey = std::pair<int32_t, int32_t>;

// The direction is part of the key, so a change on one direction of an edge leaves the other
// untouched.
EdgeKey KeyOf(DirectedEdge edge) {
    return {edge.eid, static_cast<int32_t>(edge.direction)};
}

// NaN fails both comparisons and is rejected too.
bool IsFraction(double value) {
    return value >= 0.0 && value <= 1.0;
}

}  // namespace

struct PartialBarrierGraph::Changes {
    Changes(const NetworkModel& network, const OracleOptions& options) : rules(network, options) {}

    detail::Rules rules;
    std::map<EdgeKey, std::vector<Range>> barriers;
    std::map<EdgeKey, std::vector<ScaledRange>> scaled;
    std::map<EdgeKey, std::vector<AddedPoint>> added;
    // By junction EID - 1.
    std::vector<double> junctionScale;
    std::vector<double> junctionAddition;
};

// The rules are built from options_, the member copy, which is ready by then because the class
// declares it before changes_.
PartialBarrierGraph::PartialBarrierGraph(const NetworkModel& network,
                                         const OracleOptions& options,
                                         const CostChanges& changes)
    : network_(network),
      options_(options),
      changes_(std::make_unique<Changes>(network, options_)),
      graph_(static_cast<size_t>(network.JunctionCount())) {
    const auto range = [&](const EdgeRange& r) {
        if (r.edge.eid < 1 || r.edge.eid > network.EdgeCount() ||
            (r.edge.direction != Direction::Along && r.edge.direction != Direction::Against) ||
            !IsFraction(r.from) || !IsFraction(r.to)) {
            throw std::invalid_argument("an edge range names an edge and two fractions of it");
        }
        return Range{std::min(r.from, r.to), std::max(r.from, r.to)};
    };
    const auto finite = [](double value) {
        if (!std::isfinite(value)) {
            throw std::invalid_argument("a cost change is finite");
        }
        return value;
    };
    for (const EdgeRange& barrier : changes.barriers) {
        changes_->barriers[KeyOf(barrier.edge)].push_back(range(barrier));
    }
    for (const ScaledEdgeRange& s : changes.scaled) {
        if (finite(s.factor) < 0.0) {
            throw std::invalid_argument("a scale factor is at least 0");
        }
        changes_->scaled[KeyOf(s.range.edge)].push_back({range(s.range), s.factor});
    }
    for (const AddedEdgeCost& a : changes.added) {
        // Only the lower bound is kept, after ordering: a cost of 5 given over 0.7 to 0.2 is
        // charged at 0.2.
        changes_->added[KeyOf(a.range.edge)].push_back({range(a.range).low, finite(a.value)});
    }
    const size_t junctions = static_cast<size_t>(network.JunctionCount());
    changes_->junctionScale.assign(junctions, 1.0);
    changes_->junctionAddition.assign(junctions, 0.0);
    const auto junction = [&](const JunctionCostChange& c) {
        if (c.junction < 1 || c.junction > network.JunctionCount()) {
            throw std::invalid_argument("a junction change names a junction");
        }
        finite(c.value);
        return static_cast<size_t>(c.junction - 1);
    };
    for (const JunctionCostChange& c : changes.junctionScales) {
        // NaN passes this test and is caught by the finite check inside junction, which runs
        // before the index is used.
        if (c.value < 0.0) {
            throw std::invalid_argument("a scale factor is at least 0");
        }
        // Repeated changes to one junction combine: factors 2 and 3 with an addition of 4 turn a
        // plain cost of 5 into 34.
        changes_->junctionScale[junction(c)] *= c.value;
    }
    for (const JunctionCostChange& c : changes.junctionAdditions) {
        changes_->junctionAddition[junction(c)] += c.value;
    }

    for (int32_t e = 1; e <= network.EdgeCount(); ++e) {
        for (const Direction direction : {Direction::Along, Direction::Against}) {
            const DirectedEdge d{e, direction};
            // The weight carries the end junction's cost, so a path pays for each junction it
            // enters but not for the one it starts from. A closed end junction or a barrier
            // anywhere on the edge drops the arc.
            const double weight = PortionCost(d, 0.0, 1.0) + JunctionCost(network.EndJunction(d));
            if (weight != kUnreachable) {
                boost::add_edge(static_cast<size_t>(network.StartJunction(d) - 1),
                                static_cast<size_t>(network.EndJunction(d) - 1), WeightProperty(weight),
                                graph_);
            }
        }
    }
}

// Defined here because the unique_ptr needs the complete Changes type to delete it.
PartialBarrierGraph::~PartialBarrierGraph() = default;

double PartialBarrierGraph::PortionCost(DirectedEdge edge, double from, double to) const {
    if (!IsFraction(from) || !IsFraction(to) || from > to) {
        throw std::invalid_argument("a portion runs between two fractions in order");
    }
    const double plain = changes_->rules.EdgeCost(edge);
    if (std::isnan(plain)) {
        return kUnreachable;
    }
    const EdgeKey key = KeyOf(edge);
    if (const auto it = changes_->barriers.find(key); it != changes_->barriers.end()) {
        for (const Range& barrier : it->second) {
            // Touching is enough: a barrier over [0.2, 0.4] bars the portion [0.4, 1].
            if (barrier.low <= to && barrier.high >= from) {
                return kUnreachable;
            }
        }
    }
    // The scaled length: [from, to] cut at every bound of a scaled range, each piece weighed by the product
    // of the factors of the ranges that cover it.
    double length = to - from;
    // For the portion [0, 1] with factor 2 over [0, 0.5] and 3 over [0.25, 0.75], the four
    // quarters weigh 2, 6, 3 and 1, giving a length of 3.
    if (const auto it = changes_->scaled.find(key); it != changes_->scaled.end()) {
        std::vector<double> cuts{from, to};
        for (const ScaledRange& s : it->second) {
            for (const double bound : {s.range.low, s.range.high}) {
                if (bound > from && bound < to) {
                    cuts.push_back(bound);
                }
            }
        }
        std::sort(cuts.begin(), cuts.end());
        length = 0.0;
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            // No bound lies strictly inside a piece, so its midpoint decides which ranges cover
            // all of it. Equal cuts give a piece of zero width, which adds nothing.
            const double middle = (cuts[i] + cuts[i + 1]) / 2.0;
            double factor = 1.0;
            for (const ScaledRange& s : it->second) {
                if (s.range.low <= middle && middle <= s.range.high) {
                    factor *= s.factor;
                }
            }
            length += (cuts[i + 1] - cuts[i]) * factor;
        }
    }
    double added = 0.0;
    if (const auto it = changes_->added.find(key); it != changes_->added.end()) {
        for (const AddedPoint& a : it->second) {
            // Both ends count, so a cost at 0.5 is charged in [0, 0.5] and again in [0.5, 1].
            if (from <= a.at && a.at <= to) {
                added += a.value;
            }
        }
    }
    return plain * length + added;
}

double PartialBarrierGraph::JunctionCost(int32_t junction) const {
    if (!changes_->rules.JunctionOpen(junction)) {
        return kUnreachable;
    }
    const size_t j = static_cast<size_t>(junction - 1);
    const double cost =
        changes_->rules.JunctionCost(junction) * changes_->junctionScale[j] + changes_->junctionAddition[j];
    // An addition can close a junction: a cost of 3 with -5 added falls below zero.
    return cost >= 0.0 ? cost : kUnreachable;
}

std::vector<double> PartialBarrierGraph::DistancesFrom(int32_t junction) {
    std::vector<double> distances;
    detail::RunDijkstra(graph_, static_cast<size_t>(junction - 1), &distances);
    return distances;
}

std::vector<double> PartialBarrierGraph::DistancesFrom(EdgePoint origin) {
    const int32_t end = network_.EndJunction(origin.edge);
    // The search from the end junction does not charge that junction, so its cost is added here.
    // From fraction 0.25 of an unchanged edge costing 8, with a junction cost of 2, start is 6 + 2
    // = 8.
    const double start = PortionCost(origin.edge, origin.fraction, 1.0) + JunctionCost(end);
    if (start == kUnreachable) {
        return std::vector<double>(static_cast<size_t>(network_.JunctionCount()), kUnreachable);
    }
    std::vector<double> distances = DistancesFrom(end);
    for (double& d : distances) {
        d += start;
    }
    return distances;
}

double PartialBarrierGraph::Cost(EdgePoint origin, EdgePoint destination) {
    double best = kUnreachable;
    // The direct way applies only when the destination is not behind the origin. The way round
    // through the edge's start junction is priced in either case, as a barrier between the points
    // may bar the direct one.
    if (origin.edge == destination.edge && origin.fraction <= destination.fraction) {
        best = PortionCost(origin.edge, origin.fraction, destination.fraction);
    }
    const double toStart =
        DistancesFrom(origin)[static_cast<size_t>(network_.StartJunction(destination.edge) - 1)];
    // The start junction's cost is already in toStart, and the edge's end junction is never
    // reached, so neither is added here.
    const double last = PortionCost(destination.edge, 0.0, destination.fraction);
    if (toStart != kUnreachable && last != kUnreachable) {
        best = std::min(best, toStart + last);
    }
    return best;
}

}  // namespace host::oracle
