#include "host/network/TurnMatcher.h"

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace host {

namespace {

// The direction from a to b, counter-clockwise from east, in degrees.
double Bearing(const platform::geom::Vertex& a, const platform::geom::Vertex& b) noexcept {
    return std::atan2(b.y - a.y, b.x - a.x) * (180.0 / std::numbers::pi);
}

bool SamePlace(const platform::geom::Vertex& a, const platform::geom::Vertex& b) noexcept {
    return a.x == b.x && a.y == b.y;
}

// The travel direction of a directed edge at its start or its end; the straight line between the junctions
// stands in for a missing polyline, and an edge without extent points east.
double TravelAngle(const NetworkModel& model, DirectedEdge directed, bool atStart) noexcept {
    const Edge& edge = model.EdgeAt(directed.eid);
    platform::geom::Vertex ends[2];
    std::span<const platform::geom::Vertex> path;
    if (!edge.geometry.parts.empty() && edge.geometry.parts.front().size() >= 2) {
        path = edge.geometry.parts.front();
    } else {
        const Junction& from = model.JunctionAt(edge.fromJunction);
        const Junction& to = model.JunctionAt(edge.toJunction);
        ends[0].x = from.x;
        ends[0].y = from.y;
        ends[1].x = to.x;
        ends[1].y = to.y;
        path = ends;
    }
    const size_t n = path.size();
    const auto at = [&](size_t k) -> const platform::geom::Vertex& {
        return directed.direction == Direction::Against ? path[n - 1 - k] : path[k];
    };
    if (atStart) {
        for (size_t k = 1; k < n; ++k) {
            if (!SamePlace(at(0), at(k))) {
                return Bearing(at(0), at(k));
            }
        }
    } else {
        for (size_t k = n - 1; k-- > 0;) {
            if (!SamePlace(at(k), at(n - 1))) {
                return Bearing(at(k), at(n - 1));
            }
        }
    }
    return 0.0;
}

}  // namespace

int32_t MatchStoredTurn(const NetworkModel& model,
                        DirectedEdge arrival,
                        std::optional<DirectedEdge> turnFrom,
                        DirectedEdge candidate,
                        bool forward) noexcept {
    int32_t matched = 0;
    size_t matchedLength = 0;
    // Forward the candidate ends the turn, backward it begins it; either index is in turn EID order, so
    // the first match of a length is the lowest EID.
    const std::span<const int32_t> turns =
        forward ? model.TurnsEndingWith(candidate) : model.TurnsStartingWith(candidate);
    for (const int32_t t : turns) {
        const std::vector<DirectedEdge>& edges = model.TurnAt(t).edges;
        const size_t n = edges.size();
        if (n < 2 || n <= matchedLength) {
            continue;
        }
        // The arrival edge is next to the candidate; a longer turn also needs turnFrom at its far end.
        const DirectedEdge beside = forward ? edges[n - 2] : edges[1];
        if (!(beside == arrival)) {
            continue;
        }
        if (n >= 3) {
            const DirectedEdge far = forward ? edges.front() : edges.back();
            if (!turnFrom || !(far == *turnFrom)) {
                continue;
            }
        }
        matched = t;
        matchedLength = n;
    }
    return matched;
}

bool HasTurnsThrough(const NetworkModel& model, int32_t junction, bool forward) noexcept {
    for (const int32_t e : model.IncidentEdges(junction)) {
        for (const Direction direction : {Direction::Along, Direction::Against}) {
            const DirectedEdge d{e, direction};
            if (forward) {
                if (model.StartJunction(d) == junction && !model.TurnsEndingWith(d).empty()) {
                    return true;
                }
            } else if (model.EndJunction(d) == junction && !model.TurnsStartingWith(d).empty()) {
                return true;
            }
        }
    }
    return false;
}

bool HasImplicitTurnValues(const NetworkModel& model) noexcept {
    for (const NetworkAttribute& attribute : model.Attributes()) {
        if (attribute.defaultTurn && (attribute.defaultTurn->kind != DefaultTurnRule::Kind::Constant ||
                                      attribute.defaultTurn->constant != 0.0)) {
            return true;
        }
    }
    return false;
}

double ImplicitTurnValue(const NetworkModel& model,
                         int32_t attribute,
                         DirectedEdge from,
                         DirectedEdge to) noexcept {
    const std::optional<DefaultTurnRule>& rule = model.Attribute(attribute).defaultTurn;
    if (!rule) {
        return 0.0;
    }
    if (rule->kind == DefaultTurnRule::Kind::Constant) {
        return rule->constant;
    }
    return rule->ValueForDeviation(TravelAngle(model, to, true) - TravelAngle(model, from, false));
}

}  // namespace host
