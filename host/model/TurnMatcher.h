#pragma once

// Which stored turn a transition through a junction passes, and what an implicit turn (a transition that no
// stored turn covers) is worth. A transition is written in travel order: the search arrives by `arrival`
// (reached through `turnFrom`, the edge before it, when known) and continues on `candidate`. In backward
// traversal the search walks against travel, so the candidate precedes the arrival edge in travel order and
// turns are matched on their edge sequence read from the end.

#include <cstdint>
#include <optional>

#include "host/model/NetworkModel.h"

namespace host {

// The stored turn of the transition, 0 when none matches. Two-edge turns match (arrival, candidate); a turn
// of three or more edges matches when its first edge is turnFrom, its second-to-last the arrival edge and
// its last the candidate (backward: its first edge is the candidate, its second the arrival edge and its
// last turnFrom). Inner edges of longer turns are not compared with the path. The longest match wins, ties
// go to the lower turn EID.
int32_t MatchStoredTurn(const NetworkModel& model,
                        DirectedEdge arrival,
                        std::optional<DirectedEdge> turnFrom,
                        DirectedEdge candidate,
                        bool forward) noexcept;

// Whether a stored turn has its last transition at the junction in the traversal direction, so that the
// adjacencies there depend on the arrival edge.
bool HasTurnsThrough(const NetworkModel& model, int32_t junction, bool forward) noexcept;

// Whether some attribute values implicit turns with anything but the constant 0 (FALSE), so that
// adjacencies list implicit turns.
bool HasImplicitTurnValues(const NetworkModel& model) noexcept;

}  // namespace host
