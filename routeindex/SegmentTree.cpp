#include "routeindex/SegmentTree.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace meridane {

namespace {

// 1 for one leaf, else 2^(c + 1) - 1 with c = ceil(log2 n).
uint64_t NodeCount(uint64_t n) {
    if (n == 1) {
        return 1;
    }
    const uint64_t c = std::bit_width(n - 1);
    return (uint64_t{1} << (c + 1)) - 1;
}

}  // namespace

SegmentTree::SegmentTree(uint64_t capacity) {
    nodes_.reserve(4 * std::min(capacity, kMaxLeafCount));
}

void SegmentTree::reset(uint64_t n, double value) {
    nodes_.clear();
    leafCount_ = 0;
    if (n == 0) {
        return;
    }
    if (n > kMaxLeafCount) {
        throw std::length_error("SegmentTree::reset leaf count too large");
    }
    nodes_.assign(NodeCount(n), 0.0);
    leafCount_ = n;
    if (value != 0.0) {
        for (uint64_t i = 0; i < n; ++i) {
            update(i, value);
        }
    }
}

void SegmentTree::update(uint64_t i, double value) {
    if (i >= leafCount_) {
        return;
    }
    // Descend to the leaf, remembering the path (at most 31 levels for 2^30 leaves), then refresh it upwards.
    uint64_t path[64];
    size_t depth = 0;
    uint64_t node = 0;
    uint64_t lo = 0;
    uint64_t hi = leafCount_ - 1;
    while (lo != hi) {
        path[depth++] = node;
        const uint64_t mid = lo + (hi - lo) / 2;
        if (i <= mid) {
            node = 2 * node + 1;
            hi = mid;
        } else {
            node = 2 * node + 2;
            lo = mid + 1;
        }
    }
    nodes_[node] = value;
    while (depth > 0) {
        const uint64_t parent = path[--depth];
        const double left = nodes_[2 * parent + 1];
        const double right = nodes_[2 * parent + 2];
        // Unordered children (a NaN) take the right child's value.
        nodes_[parent] = left > right ? left : right;
    }
}

double SegmentTree::max() const {
    if (leafCount_ == 0) {
        throw std::out_of_range(kEmptyQuery);
    }
    return nodes_[0];
}

}  // namespace meridane
