#pragma once

// One stretch of network edge reached by the service-area network search, as the polygon solve and the TIN
// generator read it: positions in the edge's own measure, the accumulated impedance at both ends, the end
// points interpolated between the edge's junctions, and the facility, source and hierarchy value it belongs
// to. Stretches of one Sequence were reached without leaving the network part they started in.

#include <cstdint>

namespace meridane {

struct ServiceAreaSearchRecord {
    double FromPosition = 0.0;
    double ToPosition = 0.0;
    double FromCost = 0.0;
    double ToCost = 0.0;
    double FromX = 0.0;
    double FromY = 0.0;
    double ToX = 0.0;
    double ToY = 0.0;
    // The covered fraction times the edge's value of the length attribute; 0 without one.
    double Length = 0.0;
    int32_t HierarchyValue = 0;
    uint32_t FacilityObjectID = 0;
    int32_t SourceOID = 0;
    int32_t SourceID = 0;
    int32_t Sequence = 0;
    // 0 from the search; readers that load an edge's exact geometry flag the record in its low byte.
    uint32_t ExactGeometry = 0;
};

static_assert(sizeof(ServiceAreaSearchRecord) == 96);

}  // namespace meridane
