/*
 * Builds, for each node of one solve, a time-sorted list of candidate next nodes, packed into one
 * flat array with a fixed stride so that of() finds a list by arithmetic alone. build must run
 * before of, and the next build overwrites the storage behind spans handed out earlier.
 */
#include "vrp/engine/search/TspNeighborLists.h"

#include <algorithm>

namespace meridane::VRP {

namespace {

bool Nearer(const Tsp_neighbor_lists::Entry& a, const Tsp_neighbor_lists::Entry& b) noexcept {
    // The sorts used here are not stable, so the index is what keeps equal times in node order.
    return a.time < b.time || (a.time == b.time && a.node < b.node);
}

}  // namespace

// Subtracting in 64 bits cannot overflow, and a maximum of 0 gives K = 0, not -1.
Tsp_neighbor_lists::Tsp_neighbor_lists(int32_t requested, int32_t maxOrderCount) noexcept
    : k_(static_cast<int32_t>(
          std::max<int64_t>(0, std::min<int64_t>(requested, int64_t(maxOrderCount) - 1)))) {}

void Tsp_neighbor_lists::build(const Tsp_node_set& nodes) {
    n_ = nodes.count();
    const int32_t nearest = std::min(k_, std::max(0, n_ - 1));
    stride_ = nearest + 1;
    start_list_.clear();
    for (int32_t v = 0; v < n_; ++v) {
        start_list_.push_back({v, nodes.time(nodes.start(), v)});
    }
    std::sort(start_list_.begin(), start_list_.end(), Nearer);
    lists_.resize(size_t(n_) * size_t(stride_));
    for (int32_t u = 0; u < n_; ++u) {
        work_.clear();
        for (int32_t v = 0; v < n_; ++v) {
            if (v != u) {
                work_.push_back({v, nodes.time(u, v)});
            }
        }
        // work_ holds n - 1 entries and nearest never exceeds that, so the middle iterator stays
        // in range.
        std::partial_sort(work_.begin(), work_.begin() + nearest, work_.end(), Nearer);
        // The end node goes after the nodes at least as near, so that it never displaces one of them.
        const Entry end{nodes.end(), nodes.time(u, nodes.end())};
        Entry* list = lists_.data() + size_t(u) * size_t(stride_);
        int32_t k = 0;
        bool endPlaced = false;
        for (int32_t m = 0; m < nearest; ++m) {
            // With nearest times 3 and 5, an end time of 4 gives 3, end, 5, while an end time of 5
            // gives 3, 5, end.
            if (!endPlaced && end.time < work_[size_t(m)].time) {
                list[k++] = end;
                endPlaced = true;
            }
            list[k++] = work_[size_t(m)];
        }
        if (!endPlaced) {
            list[k++] = end;
        }
    }
}

std::span<const Tsp_neighbor_lists::Entry> Tsp_neighbor_lists::of(int32_t local) const noexcept {
    if (local == n_) {
        return start_list_;
    }
    if (local > n_) {
        // The end node leads nowhere.
        return {};
    }
    return {lists_.data() + size_t(local) * size_t(stride_), size_t(stride_)};
}

}  // namespace meridane::VRP
