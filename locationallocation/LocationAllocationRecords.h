#pragma once

// The per-row records of a location-allocation solve: one FacilityRecord per Facilities row and one
// DemandPointRecord per DemandPoints row, kept by object id, and the entries of the facility and demand
// lists in the internal matrix's order. A row that failed a check keeps a record whose valid flag is false.

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hxcore/envelope.h"

#include "containers/ElementIdHashTable.h"
#include "containers/PagedBitMap.h"

namespace meridane {

// The values of a facility's FacilityType.
inline constexpr int32_t kFacilityTypeCandidate = 0;
inline constexpr int32_t kFacilityTypeRequired = 1;
inline constexpr int32_t kFacilityTypeCompetitor = 2;
inline constexpr int32_t kFacilityTypeChosen = 3;

struct FacilityRecord {
    uint8_t valid = 0;
    // FacilityType 1 and 2.
    uint8_t required = 0;
    uint8_t competitor = 0;
    int32_t result = 0;
    double weight = 1.0;
    int32_t demandCount = 0;
    double demandWeight = 0.0;
    double total = 0.0;
    double totalWeighted = 0.0;
    // 0.0 unless the row holds a positive capacity.
    double capacity = 0.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    uint8_t hasZ = 0;
    uint8_t emptyGeometry = 0;
    // Empty until the coverage build widens it by the demand points.
    HxCore::WKSEnvelope envelope;
    // With TravelDirection 1: the demand points whose cost to this facility is not negative.
    int32_t reachCount = 0;
};

struct DemandPointRecord {
    uint8_t valid = 0;
    uint8_t allocated = 0;
    int32_t facility = 0;
    double weight = 1.0;
    // The row's own cutoff, else DefaultCutoff (DBL_MAX: none).
    double cutoff = DBL_MAX;
    double allocatedWeight = 0.0;
    double transformationParameter = 1.0;
    // -1: no group.
    int32_t group = -1;
    int32_t transformation = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    uint8_t hasZ = 0;
    uint8_t emptyGeometry = 0;
    // With TravelDirection 0: the facilities whose cost to this demand point is not negative.
    int32_t reachCount = 0;
};

using FacilityTable = ElementIdHashTable<FacilityRecord>;
using DemandPointTable = ElementIdHashTable<DemandPointRecord>;

// A valid facility the matrix holds, in matrix order.
struct MatrixFacility {
    int32_t objectId;
    int32_t matrixIndex;
    uint8_t required;
    uint8_t competitor;
};

struct MatrixDemandPoint {
    int32_t objectId;
    int32_t matrixIndex;
};

// One facility-demand allocation that the output writes: the positions in the facility and demand lists
// (facility -1: none), their object ids and the value (the weighted cost, or for the market-share types the
// weight the facility captures).
struct AllocationRecord {
    int32_t facility = -1;
    int32_t demand = -1;
    uint32_t facilityObjectId = 0;
    uint32_t demandObjectId = 0;
    double value = 0.0;
};

// One facility's reach over the demand list: bit j of the map is set when the matrix gives the facility and
// demand point j a cost that is not negative (NaN included), with the lowest and highest such j.
struct FacilityReach {
    int32_t lowest = 0x7FFFFFFF;
    int32_t highest = 0;
    // Owned; freed with the reach table.
    PagedBitMap* reach = nullptr;
};

// What the p-median search and its drivers measured in one driver run, written to the statistics log. Times
// are seconds of the run-time clock; the driver zeroes the record before a run.
struct LocationAllocationStatistics {
    // The metaheuristic's run plus the final allocation.
    double totalTime = 0.0;
    double runTime = 0.0;
    double poolEnhancementTime = 0.0;
    double constructionTime = 0.0;
    double localSearchTime = 0.0;
    double setUpTime = 0.0;
    double relinkingTime = 0.0;
    double partnerSetUpTime = 0.0;
    uint32_t elitePoolSize = 0;
    int32_t largestPoolEnhancementGeneration = 0;
    int32_t swaps = 0;
    uint32_t eliteReplacements = 0;
    int32_t poolEnhancements = 0;
    // Node count over n * n of the extra table that set the largest node count.
    double largestExtraDensity = 0.0;
    int32_t largestExtraNodeCount = 0;
    int32_t facilitiesLocated = 0;
    uint8_t graspUsed = 0;
    double updateStructureTime = 0.0;
    // Market share: the starts evaluated, and the seconds of their swap improvement and of their coverage
    // re-location.
    int32_t marketShareStarts = 0;
    double marketShareSwapTime = 0.0;
    double marketShareRelocationTime = 0.0;
};

// The texts queued for the rows of one class during a solve, reported together.
using RowMessages = std::vector<std::u16string>;

}  // namespace meridane
