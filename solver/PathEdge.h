#pragma once

// One edge of a found path as the output writers take it: the solvers convert the search engine's path
// records (or a route-index path) into these, chained from the path's end back to its start, and hand each
// with the one before it in travel order to TQSolverOutput.

#include <cstdint>

namespace meridane {

struct PathEdge {
    static constexpr uint32_t kAlong = 1;
    static constexpr uint32_t kAgainst = 2;

    int64_t EdgeEID = 0;
    // The junction at which the edge is left in the direction of search.
    int64_t EndJunctionEID = 0;
    // The turn from the previous edge of the chain: 0 none, negative an implicit turn (one the network does
    // not store), positive the stored turn's EID.
    int64_t TurnEID = 0;
    // kAlong: traversed in the edge's digitised direction; kAgainst: against it.
    uint32_t Direction = kAlong;
    // The traversed portion, as fractions along the edge in its traversal direction; the solvers read them.
    double FromPosition = 0.0;
    double ToPosition = 1.0;
};

}  // namespace meridane
