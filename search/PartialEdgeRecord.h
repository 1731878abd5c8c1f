#pragma once

// Where a destination search that must be followed to its end left an edge part-way: the origin searches
// split a record reaching this piece into the part of its edge up to the piece's start and the edge the
// destination search came from (SplitAtPartialEdges), so that they follow the same path.

#include <cstdint>

namespace meridane {

struct PartialEdgeRecord {
    int64_t EdgeEID;
    double StartPosition;   // the destination-side record's position
    double FarEndPosition;  // the other end of its piece
    int32_t Direction;
    int32_t DestinationIndex;  // the canonical destination
    uint8_t Flag;
    PartialEdgeRecord* Next;
    int64_t ContinuationEdgeEID;  // the edge of the destination-side record's parent
    int32_t ContinuationDirection;
};

static_assert(sizeof(PartialEdgeRecord) == 64);

}  // namespace meridane
