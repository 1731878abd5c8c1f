#pragma once

#include <cstdint>

#include "vrp/engine/Status.h"

namespace meridane::VRP {

class Folder;

// The caller's record of an insertion, passed zeroed; steps counts the insertions made.
struct Insertion_stats {
    int32_t reserved[4] = {};
    int32_t steps = 0;
};

// Which strategy the insertion uses for the folder's fleet, and whether the routes count as seeded.
struct Insertion_mode {
    // 0 cheapest insertion, 2 regret insertion, 3 the clustering's sequence.
    int32_t mode = 0;
    bool seeded = false;
};

Insertion_mode ChooseInsertionMode(const Folder& folder) noexcept;

// Inserts the waiting orders one at a time, each where the strategy's candidate list places it, until no
// waiting order can be placed. 0 also when nothing could be inserted; 3 when memory fails; 11 when
// cancelled; 2 when a chosen insertion fails; or the status of the resequencing search.
Status Insertion(Insertion_stats& stats, Folder& folder) noexcept;

}  // namespace meridane::VRP
