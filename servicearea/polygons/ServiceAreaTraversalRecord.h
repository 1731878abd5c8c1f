#pragma once

// ServiceAreaTraversalRecord: one edge piece that the service-area search reached, as the polygon builder
// reads it. The solve converts its own search records into these field by field.

#include <cstdint>

namespace meridane {

struct ServiceAreaTraversalRecord {
    // Positions of the piece's ends along its edge, 0 to 1.
    double fromPosition = 0.0;
    double toPosition = 0.0;
    // Accumulated impedance at the two ends.
    double fromCost = 0.0;
    double toCost = 0.0;
    // End points in the network's coordinate units.
    double fromX = 0.0;
    double fromY = 0.0;
    double toX = 0.0;
    double toY = 0.0;
    // The facility (or merged group) that reached the piece.
    uint32_t facilityKey = 0;
    uint32_t sourceOID = 0;
    uint32_t sourceId = 0;
    // The second grouping key, written by the builder.
    uint32_t groupKey = 0;
};

}  // namespace meridane
