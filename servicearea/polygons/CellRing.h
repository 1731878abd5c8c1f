#pragma once

// CellRing: the neighbours of a set or list of raster cells at four id offsets (typically -1, +1, -columns,
// +columns), gathered per offset in ascending order and merged, so the ring comes out ascending without a
// sort. A visited set filters the neighbours and, with the mark-visited flag, takes them in, so a cell
// reached through two offsets is listed once.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "containers/HybridBitSet.h"

namespace meridane {

class CellRing {
public:
    using Offsets = std::array<int32_t, 4>;

    // The neighbours of the set's cells that are neither visited nor in the set, ascending (duplicates
    // stay when the visited set is not marked). As the builder's windows never hold cell 0, a set holding
    // cell 0 ends the walk at once and gives no neighbours. Neighbours outside the visited set's id range
    // (the window) are left out. Throws std::bad_alloc.
    void CollectFromSet(
        const HybridBitSet& set, bool flag, bool markVisited, HybridBitSet& visited, const Offsets& offsets);

    // The neighbours of an ascending list of cells that are not visited, ascending; cells of the list stay.
    void CollectFromList(std::span<const uint64_t> cells,
                         bool flag,
                         bool markVisited,
                         HybridBitSet& visited,
                         const Offsets& offsets);

    const std::vector<uint64_t>& cells() const noexcept { return cells_; }

    bool flag() const noexcept { return flag_; }

    bool mark_visited() const noexcept { return markVisited_; }

private:
    using Lists = std::array<std::vector<uint64_t>, 4>;

    // Appends n to the list when it lies in the window and is not visited.
    void Gather(int64_t n, std::vector<uint64_t>& list, HybridBitSet& visited) const;

    static std::vector<uint64_t> Merged(const Lists& lists);

    std::vector<uint64_t> cells_;
    bool flag_ = false;
    bool markVisited_ = false;
};

}  // namespace meridane
