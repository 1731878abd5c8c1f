/*
 * Builds the ring of cells around a set or list of cells. Both collectors pass each neighbour
 * through Gather into one list per offset, and Merged joins the four lists. Each call replaces the
 * previous ring and flags.
 */
#include "servicearea/polygons/CellRing.h"

#include <algorithm>
#include <iterator>

namespace meridane {

void CellRing::Gather(int64_t n, std::vector<uint64_t>& list, HybridBitSet& visited) const {
    // The range test comes first so that test never gets an id outside the window: cell 3 with
    // offset -10 gives -7 and is dropped.
    if (n < 0 || n >= visited.size() || visited.test(n)) {
        return;
    }
    list.push_back(static_cast<uint64_t>(n));
    if (markVisited_) {
        visited.set(n);
    }
}

std::vector<uint64_t> CellRing::Merged(const Lists& lists) {
    std::vector<uint64_t> first;
    first.reserve(lists[0].size() + lists[1].size());
    // std::merge needs sorted inputs, which hold because ascending cells plus a fixed offset stay
    // ascending. Equal ids are all kept.
    std::merge(lists[0].begin(), lists[0].end(), lists[1].begin(), lists[1].end(), std::back_inserter(first));
    std::vector<uint64_t> second;
    second.reserve(lists[2].size() + lists[3].size());
    std::merge(lists[2].begin(), lists[2].end(), lists[3].begin(), lists[3].end(),
               std::back_inserter(second));
    std::vector<uint64_t> all;
    all.reserve(first.size() + second.size());
    std::merge(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(all));
    return all;
}

void CellRing::CollectFromSet(
    const HybridBitSet& set, bool flag, bool markVisited, HybridBitSet& visited, const Offsets& offsets) {
    flag_ = flag;
    markVisited_ = markVisited;
    cells_.clear();
    Lists lists;
    // Cell 0 reads as the end of the walk.
    for (int64_t c = set.next_set(-1); c > 0; c = set.next_set(c)) {
        for (size_t k = 0; k < offsets.size(); ++k) {
            Gather(c + offsets[k], lists[k], visited);
        }
    }
    for (const uint64_t n : Merged(lists)) {
        // For the set {5, 6} and offset +1, 6 is dropped here and 7 stays; with marking on, 6 has
        // still been marked visited.
        if (!set.test(static_cast<int64_t>(n))) {
            cells_.push_back(n);
        }
    }
}

void CellRing::CollectFromList(std::span<const uint64_t> cells,
                               bool flag,
                               bool markVisited,
                               HybridBitSet& visited,
                               const Offsets& offsets) {
    flag_ = flag;
    markVisited_ = markVisited;
    cells_.clear();
    Lists lists;
    for (size_t k = 0; k < offsets.size(); ++k) {
        for (const uint64_t c : cells) {
            Gather(static_cast<int64_t>(c) + offsets[k], lists[k], visited);
        }
    }
    cells_ = Merged(lists);
}

}  // namespace meridane
