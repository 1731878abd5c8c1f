#pragma once

#include <cstdint>

#include "platform/com/types.h"

namespace meridane {

// A 4-ary min-heap of (cost, value) pairs: the priority queue of the network expansions of the
// location-allocation and service-area code. Nodes live in one pool that doubles when the heap is full; the
// heap array points into the pool, so growing turns pointers into slot numbers and back. Popped nodes are
// recycled through a free list. The parent of slot i > 0 is (i - 1) >> 2; a node with a key equal to its
// parent's stays below it. One owner, one thread.
class MinCostHeap {
public:
    struct Node {
        double key;
        // The caller's payload, for example an element id or an index.
        uint64_t value;
        // Free-list link.
        Node* next;
        // The node's index in the pool.
        uint64_t slot;
    };

    static_assert(sizeof(Node) == 32);

    MinCostHeap() noexcept = default;
    ~MinCostHeap();

    MinCostHeap(const MinCostHeap&) = delete;
    MinCostHeap& operator=(const MinCostHeap&) = delete;

    // Frees any previous heap and makes an empty one for n nodes (at least 1). E_OUTOFMEMORY with message
    // 1042 when the arrays cannot be allocated; the heap is then empty, without arrays, and still usable.
    [[nodiscard]] HRESULT reset(int32_t n) noexcept;

    // E_OUTOFMEMORY with message 1042 when a full heap cannot grow; the heap is then unchanged.
    [[nodiscard]] HRESULT push(double key, uint64_t value) noexcept;

    // Removes the top node; nothing happens on an empty heap. Always S_OK.
    HRESULT pop() noexcept;

    // Doubles the capacity (from a capacity of 1 or none, grows to 4 nodes). On failure the heap keeps all
    // its nodes and its capacity.
    [[nodiscard]] HRESULT grow() noexcept;

    // The node with the least key, null when empty.
    const Node* top() const noexcept { return last_ >= 0 ? heap_[0] : nullptr; }

    bool empty() const noexcept { return last_ < 0; }

    int32_t count() const noexcept { return last_ + 1; }

    // Index of the last occupied slot; -1 when empty.
    int32_t last() const noexcept { return last_; }

    // capacity - 1: the last slot the arrays hold.
    int32_t max_index() const noexcept { return max_index_; }

    int32_t initial_capacity() const noexcept { return initial_capacity_; }

    int32_t push_count() const noexcept { return push_count_; }

    // Heap slot i, 0 <= i <= last().
    const Node* slot(int32_t i) const noexcept { return heap_[i]; }

    // The head of the free list, null when every node is in use.
    const Node* free_list() const noexcept { return free_list_; }

private:
    void free_arrays() noexcept;

    int32_t last_ = -1;
    int32_t initial_capacity_ = 0;
    int32_t max_index_ = -1;
    Node* pool_ = nullptr;
    Node** heap_ = nullptr;
    Node* free_list_ = nullptr;
    int32_t push_count_ = 0;
};

}  // namespace meridane
