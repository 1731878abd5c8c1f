/*
 * Keeps a 4-ary min-heap whose array points into one pool of nodes. push takes a node from the
 * free list and sifts it up; pop returns the root to the free list and sifts the last node down
 * from the top. Between calls the free list holds max_index_ - last_ nodes, so push needs grow
 * just when that list is empty. Growing may move the pool, so grow turns links into slot numbers
 * first and back afterwards.
 */
#include "containers/MinCostHeap.h"

#include <cstdint>
#include <limits>

#include "platform/com/hresult.h"
#include "platform/os/memory.h"

#include "com/error_helpers.h"
#include "resources/messages.h"

namespace meridane {

namespace {

// The capacity a heap grows to when doubling would add no room (capacity 0 or 1).
constexpr int32_t kMinimumGrownMaxIndex = 3;

HRESULT OutOfMemory() noexcept {
    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, nullptr);
}

// While the pool moves, links are kept as slot + 1 (0 for none) in the pointer fields.
MinCostHeap::Node* EncodeSlot(const MinCostHeap::Node* node) noexcept {
    // The + 1 keeps slot 0 apart from null: slot 0 becomes 1, slot 6 becomes 7, null stays 0.
    return reinterpret_cast<MinCostHeap::Node*>(static_cast<uintptr_t>(node ? node->slot + 1 : 0));
}

MinCostHeap::Node* DecodeSlot(MinCostHeap::Node* pool, const MinCostHeap::Node* encoded) noexcept {
    const auto value = reinterpret_cast<uintptr_t>(encoded);
    return value == 0 ? nullptr : pool + (value - 1);
}

}  // namespace

MinCostHeap::~MinCostHeap() {
    free_arrays();
}

void MinCostHeap::free_arrays() noexcept {
    platform::mem::Free(heap_);
    platform::mem::Free(pool_);
    heap_ = nullptr;
    pool_ = nullptr;
    free_list_ = nullptr;
}

HRESULT MinCostHeap::reset(int32_t n) noexcept {
    // A capacity of at least 1, so that growth by doubling has something to double.
    const int32_t capacity = n < 1 ? 1 : n;
    // The heap counts as empty before anything is allocated, so after a failure max_index_ is -1
    // and the next push goes through grow.
    last_ = -1;
    push_count_ = 0;
    initial_capacity_ = capacity;
    max_index_ = -1;
    free_arrays();
    const auto count = static_cast<size_t>(capacity);
    heap_ = static_cast<Node**>(platform::mem::AllocateZeroed(count * sizeof(Node*)));
    pool_ = static_cast<Node*>(platform::mem::AllocateZeroed(count * sizeof(Node)));
    if (!heap_ || !pool_) {
        free_arrays();
        return OutOfMemory();
    }
    // Each node becomes the new list head, so the highest slot is handed out first: 3, 2, 1, 0 for
    // a capacity of 4.
    for (int32_t i = 0; i < capacity; ++i) {
        pool_[i].slot = static_cast<uint64_t>(i);
        pool_[i].next = free_list_;
        free_list_ = &pool_[i];
    }
    max_index_ = capacity - 1;
    return S_OK;
}

HRESULT MinCostHeap::push(double key, uint64_t value) noexcept {
    ++push_count_;
    if (last_ >= max_index_) {
        const HRESULT hr = grow();
        if (FAILED(hr)) {
            return hr;
        }
    }
    Node* node = free_list_;
    node->key = key;
    node->value = value;
    int32_t i = ++last_;
    // Parents slide down into the gap and the node is written once at the end; from slot 6 the
    // parents are 1, then 0.
    while (i > 0) {
        const int32_t parent = (i - 1) >> 2;
        if (key >= heap_[parent]->key) {
            break;
        }
        heap_[i] = heap_[parent];
        i = parent;
    }
    heap_[i] = node;
    free_list_ = node->next;
    return S_OK;
}

HRESULT MinCostHeap::pop() noexcept {
    if (last_ < 0) {
        return S_OK;
    }
    Node* root = heap_[0];
    root->next = free_list_;
    free_list_ = root;
    Node* moving = heap_[last_];
    --last_;
    if (last_ < 0) {
        return S_OK;
    }
    int32_t i = 0;
    // The 64-bit product cannot overflow for a large i. With last_ at 5, slot 0 has children 1 to
    // 4 and slot 1 just child 5.
    while (4 * static_cast<int64_t>(i) + 1 <= last_) {
        const int32_t firstChild = 4 * i + 1;
        const int32_t lastChild = firstChild + 3 < last_ ? firstChild + 3 : last_;
        int32_t pick = firstChild;
        for (int32_t c = firstChild + 1; c <= lastChild; ++c) {
            if (heap_[c]->key < heap_[pick]->key) {
                pick = c;
            }
        }
        if (heap_[pick]->key >= moving->key) {
            break;
        }
        heap_[i] = heap_[pick];
        i = pick;
    }
    heap_[i] = moving;
    return S_OK;
}

HRESULT MinCostHeap::grow() noexcept {
    int32_t newMax;
    if (max_index_ <= 0) {
        newMax = kMinimumGrownMaxIndex;
    } else if (max_index_ > (std::numeric_limits<int32_t>::max() - 1) / 2) {
        return OutOfMemory();
    } else {
        // Doubles the last index, not the count: 3 becomes 6, so 4 nodes become 7.
        newMax = 2 * max_index_;
    }
    const int32_t oldMax = max_index_;

    for (int32_t i = 0; i <= last_; ++i) {
        heap_[i] = EncodeSlot(heap_[i]);
    }
    Node* freeHead = EncodeSlot(free_list_);
    for (Node* node = free_list_; node;) {
        Node* next = node->next;
        node->next = EncodeSlot(next);
        node = next;
    }

    const auto count = static_cast<size_t>(newMax) + 1;
    auto* heap = static_cast<Node**>(platform::mem::Reallocate(heap_, count * sizeof(Node*)));
    // A successful reallocation has released the old block, so its result is kept even if the
    // other call fails; max_index_ then stays as it was.
    if (heap) {
        heap_ = heap;
    }
    auto* pool = static_cast<Node*>(platform::mem::Reallocate(pool_, count * sizeof(Node)));
    if (pool) {
        pool_ = pool;
    }

    // Runs on failure too, because the links are still encoded and must point into the current
    // pool_.
    for (int32_t i = 0; i <= last_; ++i) {
        heap_[i] = DecodeSlot(pool_, heap_[i]);
    }
    free_list_ = DecodeSlot(pool_, freeHead);
    for (Node* node = free_list_; node; node = node->next) {
        node->next = DecodeSlot(pool_, node->next);
    }
    if (!heap || !pool) {
        return OutOfMemory();
    }

    for (int32_t i = oldMax + 1; i <= newMax; ++i) {
        pool_[i] = Node{0.0, 0, free_list_, static_cast<uint64_t>(i)};
        free_list_ = &pool_[i];
    }
    max_index_ = newMax;
    return S_OK;
}

}  // namespace meridane
