#pragma once

// The engine's copies of its input destinations and the canonical destinations its searches work on. Input
// destinations at one point are merged into one DestinationEntry; an edge destination group whose members
// differ in position or sides is split into an along entry and an against entry. The per-origin fields of an
// entry are reset before every origin search and read by the derivation after it.

#include <cfloat>
#include <cstdint>

#include "solver/SearchLocation.h"

namespace meridane {

struct DestEdgeRecord;
struct PathRecord;
struct SearchRecord;

template <typename Key>
class SkipList;

struct DestinationLocation {
    solver::SearchLocation Location;
    // The merged entry, or -1 when the location was split by side.
    int32_t EntryIndex = -1;
    int32_t AlongEntryIndex = -1;
    int32_t AgainstEntryIndex = -1;
};

struct DestinationEntry {
    static constexpr int32_t kLevelCount = 17;

    // TargetCount and Cutoff merged over the entry's destinations, StartCost 0.
    solver::SearchLocation Location;
    int32_t PairIndex = -1;  // the entry at the same point on the other side of the edge
    double MaxStartCost = 0.0;
    DestEdgeRecord* AlongSeed = nullptr;
    DestEdgeRecord* AgainstSeed = nullptr;
    int32_t SearchEndLevel = 0x7FFFFFFF;
    double SeedCost = 0.0;  // the lowest remaining cost of its seed records, at most 0
    double LevelMinCost[kLevelCount] = {};
    double ExhaustedCost = DBL_MAX;
    // An edge entry at an end of its edge also stands on the junction there (-1: none, or not passable).
    int32_t EndJunctionEID = -1;

    // Per origin.
    uint8_t Settled = 0;
    uint8_t AtJunction = 0;  // an edge entry's best record arrives at its end junction, not along its edge
    SearchRecord* BestRecord = nullptr;
    SearchRecord* BestDestRecord = nullptr;
    PathRecord* PathList = nullptr;
    double BestCost = DBL_MAX;
    double BestBound = DBL_MAX;
    double* BestValues = nullptr;  // AttributeCount values in the engine's DestAttrValues
    // The best costs from the origins walked so far, ascending; made on first use.
    SkipList<double>* TargetList = nullptr;
};

}  // namespace meridane
