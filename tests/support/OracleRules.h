#pragma once

// The value rules the Boost.Graph oracles share: which elements the options bar and what travelling them
// costs, read from the model alone.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include <boost/graph/dijkstra_shortest_paths.hpp>

#include "host/model/NetworkModel.h"

#include "tests/support/BoostGraphOracle.h"

namespace host::oracle::detail {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kPi = 3.14159265358979323846;

// The value rules read from the model, written here once more so that they do not borrow the host's. The
// options are kept by reference: they outlive the rules.
class Rules {
public:
    Rules(const NetworkModel& network, const OracleOptions& options) : network_(network), options_(options) {
        cost_ = network.FindAttribute(options.costAttribute);
        if (cost_ < 0) {
            throw std::invalid_argument("the network has no attribute " + options.costAttribute);
        }
        restrictions_ = BarringRestrictions(network, options);
        hierarchy_ = FirstHierarchyAttribute(network);
    }

    bool JunctionOpen(int32_t j) const {
        if (std::find(options_.junctionBarriers.begin(), options_.junctionBarriers.end(), j) !=
            options_.junctionBarriers.end()) {
            return false;
        }
        for (const int32_t r : restrictions_) {
            if (network_.Value(r, ElementType::Junction, j, Direction::None) != 0.0) {
                return false;
            }
        }
        return JunctionCost(j) >= 0.0;
    }

    double JunctionCost(int32_t j) const {
        return network_.Value(cost_, ElementType::Junction, j, Direction::None);
    }

    // The plain cost of the directed edge alone; NaN when the edge itself cannot be travelled (a self-loop,
    // a whole-edge barrier, a negative cost, a barring restriction, a level above the limit).
    double EdgeCost(DirectedEdge d) const {
        const Edge& edge = network_.EdgeAt(d.eid);
        if (edge.fromJunction == edge.toJunction) {
            return kNaN;
        }
        if (std::find(options_.edgeBarriers.begin(), options_.edgeBarriers.end(), d) !=
            options_.edgeBarriers.end()) {
            return kNaN;
        }
        const double cost = network_.Value(cost_, ElementType::Edge, d.eid, d.direction);
        if (!(cost >= 0.0)) {
            return kNaN;
        }
        for (const int32_t r : restrictions_) {
            if (network_.Value(r, ElementType::Edge, d.eid, d.direction) != 0.0) {
                return kNaN;
            }
        }
        if (hierarchy_ >= 0) {
            const double level =
                std::max(1.0, network_.Value(hierarchy_, ElementType::Edge, d.eid, d.direction));
            if (level > options_.maxHierarchyLevel || level < options_.minHierarchyLevel) {
                return kNaN;
            }
        }
        return cost;
    }

    // The cost of the directed edge with its end junction; NaN when it cannot be travelled.
    double EntryCost(DirectedEdge d) const {
        const double cost = EdgeCost(d);
        const int32_t end = network_.EndJunction(d);
        if (std::isnan(cost) || !JunctionOpen(end)) {
            return kNaN;
        }
        return cost + JunctionCost(end);
    }

    int32_t CostAttribute() const noexcept { return cost_; }

    // The value of the transition a -> c through a stored turn, or through the default rule when turn is 0;
    // NaN when the transition is barred.
    double TurnValue(int32_t turn, DirectedEdge a, DirectedEdge c) const {
        if (turn != 0) {
            for (const int32_t r : restrictions_) {
                if (network_.Value(r, ElementType::Turn, turn, Direction::None) != 0.0) {
                    return kNaN;
                }
            }
            const double value = network_.Value(cost_, ElementType::Turn, turn, Direction::None);
            return value >= 0.0 ? value : kNaN;
        }
        const double deviation = Deviation(a, c);
        for (const int32_t r : restrictions_) {
            if (DefaultValue(r, deviation) != 0.0) {
                return kNaN;
            }
        }
        const double value = DefaultValue(cost_, deviation);
        return value >= 0.0 ? value : kNaN;
    }

private:
    // The implicit turn value of an attribute: 0 without a rule; straight within 45 degrees either way, left
    // up to 135 counter-clockwise, right up to 135 clockwise, reverse beyond.
    double DefaultValue(int32_t attribute, double deviation) const {
        const std::optional<DefaultTurnRule>& rule = network_.Attribute(attribute).defaultTurn;
        if (!rule) {
            return 0.0;
        }
        if (rule->kind == DefaultTurnRule::Kind::Constant) {
            return rule->constant;
        }
        if (std::abs(deviation) <= 45.0) {
            return rule->straight;
        }
        if (std::abs(deviation) > 135.0) {
            return rule->reverse;
        }
        return deviation > 0.0 ? rule->left : rule->right;
    }

    // Degrees from the travel direction at the end of a to the travel direction at the start of c, in
    // (-180, 180], counter-clockwise positive.
    double Deviation(DirectedEdge a, DirectedEdge c) const {
        const double in = Heading(a, true);
        const double out = Heading(c, false);
        double d = out - in;
        while (d > 180.0) {
            d -= 360.0;
        }
        while (d <= -180.0) {
            d += 360.0;
        }
        return d;
    }

    // The heading of the directed edge's last (atEnd) or first segment in its travel direction.
    double Heading(DirectedEdge d, bool atEnd) const {
        const platform::geom::Path& path = network_.EdgeAt(d.eid).geometry.parts.front();
        const bool along = d.direction == Direction::Along;
        const size_t n = path.size();
        // In travel order: along walks 0 .. n-1, against walks n-1 .. 0.
        const auto at = [&](size_t i) -> const platform::geom::Vertex& {
            return along ? path[i] : path[n - 1 - i];
        };
        const platform::geom::Vertex& p = atEnd ? at(n - 2) : at(0);
        const platform::geom::Vertex& q = atEnd ? at(n - 1) : at(1);
        return std::atan2(q.y - p.y, q.x - p.x) * 180.0 / kPi;
    }

    const NetworkModel& network_;
    const OracleOptions& options_;
    int32_t cost_ = -1;
    int32_t hierarchy_ = -1;
    std::vector<int32_t> restrictions_;
};

// Dijkstra from the source over the graph: distances by vertex, kUnreachable where none leads.
inline void RunDijkstra(const BoostGraph& graph, size_t source, std::vector<double>* distances) {
    distances->assign(boost::num_vertices(graph), kUnreachable);
    boost::dijkstra_shortest_paths(
        graph, source,
        boost::distance_map(
            boost::make_iterator_property_map(distances->begin(), boost::get(boost::vertex_index, graph)))
            .distance_inf(kUnreachable));
}

}  // namespace host::oracle::detail
