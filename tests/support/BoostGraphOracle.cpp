#include "tests/support/BoostGraphOracle.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <boost/graph/dijkstra_shortest_paths.hpp>

namespace host::oracle {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

size_t BaseVertex(DirectedEdge edge) noexcept {
    return 2 * static_cast<size_t>(edge.eid - 1) + (edge.direction == Direction::Against ? 1 : 0);
}

DirectedEdge EdgeOfBase(size_t vertex) noexcept {
    return {static_cast<int32_t>(vertex / 2) + 1, vertex % 2 == 0 ? Direction::Along : Direction::Against};
}

// The value rules read from the model, written here once more so that they do not borrow the host's.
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

    // The cost of the directed edge with its end junction; NaN when it cannot be travelled.
    double EntryCost(DirectedEdge d) const {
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
            if (level > options_.maxHierarchyLevel) {
                return kNaN;
            }
        }
        const int32_t end = network_.EndJunction(d);
        if (!JunctionOpen(end)) {
            return kNaN;
        }
        return cost + JunctionCost(end);
    }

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

void RunDijkstra(const BoostGraph& graph, size_t source, std::vector<double>* distances) {
    distances->assign(boost::num_vertices(graph), kUnreachable);
    boost::dijkstra_shortest_paths(
        graph, source,
        boost::distance_map(
            boost::make_iterator_property_map(distances->begin(), boost::get(boost::vertex_index, graph)))
            .distance_inf(kUnreachable));
}

}  // namespace

std::vector<int32_t> BarringRestrictions(const NetworkModel& network, const OracleOptions& options) {
    std::vector<int32_t> restrictions;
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
            boost::add_edge(static_cast<size_t>(network.StartJunction(d) - 1),
                            static_cast<size_t>(network.EndJunction(d) - 1), WeightProperty(weight), graph_);
        }
    }
}

std::optional<double> NodeGraph::Weight(DirectedEdge edge) const {
    const size_t index = BaseVertex(edge);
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
    std::vector<std::vector<DirectedEdge>> histories(baseCount);
    for (size_t v = 0; v < baseCount; ++v) {
        histories[v] = {EdgeOfBase(v)};
    }
    for (int32_t t = 1; t <= network.TurnCount(); ++t) {
        const std::vector<DirectedEdge>& edges = network.TurnAt(t).edges;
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
        turnsByEnd[{BaseVertex(edges[edges.size() - 2]), BaseVertex(edges.back())}].push_back(t);
    }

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
                const double turnValue = rules.TurnValue(matched, arrival, next);
                if (std::isnan(turnValue)) {
                    continue;
                }
                // The state after the step: the longest suffix that is a prefix of some turn.
                size_t target = BaseVertex(next);
                for (size_t length = prefixes.empty() ? 1 : extended.size(); length >= 2; --length) {
                    const std::vector<DirectedEdge> suffix(
                        extended.end() - static_cast<std::ptrdiff_t>(length), extended.end());
                    if (const auto it = prefixes.find(suffix); it != prefixes.end()) {
                        target = it->second;
                        break;
                    }
                }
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
            if (network_.StartJunction(d) == junction && !std::isnan(cost)) {
                boost::add_edge(superSource_, BaseVertex(d), WeightProperty(cost), graph_);
            }
        }
    }
    std::vector<double> distances;
    RunDijkstra(graph_, superSource_, &distances);
    boost::clear_out_edges(superSource_, graph_);
    for (size_t v = 0; v < endJunction_.size(); ++v) {
        double& best = result[static_cast<size_t>(endJunction_[v] - 1)];
        best = std::min(best, distances[v]);
    }
    return result;
}

}  // namespace host::oracle
