#include "host/model/TurnMatcher.h"

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

namespace host {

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
    // Most networks have no stored turns at all, and then no junction has any.
    if (model.TurnCount() == 0) {
        return false;
    }
    for (const JunctionLink& link : forward ? model.LinksLeaving(junction) : model.LinksEntering(junction)) {
        if (!(forward ? model.TurnsEndingWith(link.edge) : model.TurnsStartingWith(link.edge)).empty()) {
            return true;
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

}  // namespace host
