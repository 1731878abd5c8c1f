#pragma once

// The counters of the engine's searches, as the summary log prints them: those both sides keep, and the
// destination searches' own (the origin searches' own are OriginStats, beside the engine).

#include <cstdint>
#include <vector>

#include "platform/os/memory.h"

namespace meridane {

// The scans, matches, records and queue of one side's searches.
struct SearchStats {
    using LevelCounts = std::vector<int32_t, platform::mem::Allocator<int32_t>>;

    int32_t ScannedEdgeCount = -1;
    int32_t ExceedCutoffCount = -1;
    int32_t IsScannedJunctionCount = -1;
    int32_t IsScannedEdgeCount = -1;
    int32_t MatchedEdgeCount = -1;
    int32_t MatchedEdgeSettledCount = -1;
    int32_t MatchedEdgeIncreaseCount = -1;
    int32_t MatchedJunctionCount = -1;
    int32_t MatchedJunctionSettledCount = -1;
    int32_t MatchedJunctionIncreaseCount = -1;
    int32_t TotalRecCount = -1;
    int32_t MinRecCount = -1;
    int32_t MaxRecCount = -1;
    int32_t MinRecMemUsageInMB = -1;
    int32_t MaxRecMemUsageInMB = -1;
    int32_t HeapMinSize = -1;
    int32_t HeapMaxSize = -1;
    int32_t HeapMinFinalSize = -1;
    int32_t HeapMaxFinalSize = -1;
    int32_t HeapInsertCount = -1;
    int32_t HeapDecreaseCostCount = -1;
    int32_t HeapIncreaseCostCount = -1;
    LevelCounts HeapInsertCountByHierLevels;
    LevelCounts HeapDecreaseCostCountByHierLevels;
    LevelCounts HeapIncreaseCostCountByHierLevels;

protected:
    // Every counter 0, the minimums 0x7FFFFFFF, the per-level lists levelCount + 1 zeros.
    void ResetSearchStats(int32_t levelCount);
};

struct DestStats : SearchStats {
    int32_t FullAscentCount = -1;
    int32_t CoverExtentCount = -1;
    int32_t ExhaustedSearchCount = -1;
    int32_t TransitionCount = -1;
    int32_t DestEdgePoolMemUsageInMB = -1;
    int32_t HierBoundaryCount = -1;
    int32_t HierUnrolledBoundaryCount = -1;
    int32_t LoopCount = -1;
    int32_t AppendExtentCount = -1;
    int32_t UpdateMaxOrignBoundCount = -1;
    int32_t MatchEdgeOriginCalls = -1;
    int32_t UsefulMatchEdgeOriginCalls = -1;

    void Reset(int32_t levelCount);
};

}  // namespace meridane
