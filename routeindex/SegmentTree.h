#pragma once

#include <cstdint>
#include <vector>

namespace meridane {

// A maximum segment tree over doubles: the many-to-many search keeps one leaf per target of the current
// origin and asks for the largest to decide when the origin's search may stop. Node k has the children
// 2k + 1 and 2k + 2; every inner node holds the larger of its children. One search owns it.
class SegmentTree {
public:
    static constexpr const char* kEmptyQuery = "Query an empty segment tree is an undefined behavior!\n";
    // Node counts are 32-bit: more leaves than this cannot be held.
    static constexpr uint64_t kMaxLeafCount = uint64_t{1} << 30;

    // An empty tree with room for the nodes of capacity leaves.
    explicit SegmentTree(uint64_t capacity);

    // n leaves, all holding value; more than kMaxLeafCount leaves throw std::length_error.
    void reset(uint64_t n, double value);

    // Sets leaf i; an index at or past the leaf count is ignored.
    void update(uint64_t i, double value);

    // The largest leaf; throws std::out_of_range with kEmptyQuery when the tree has no leaves.
    double max() const;

    uint64_t leaf_count() const noexcept { return leafCount_; }

    uint64_t node_count() const noexcept { return nodes_.size(); }

private:
    std::vector<double> nodes_;
    uint64_t leafCount_ = 0;
};

}  // namespace meridane
