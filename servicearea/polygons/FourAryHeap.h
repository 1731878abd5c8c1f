#pragma once

// FourAryHeap: the polygon builder's priority queue. A 4-ary heap of small entries held by value in one
// block that only grows (doubling), ordered smallest-first or largest-first. There is no index map: callers
// push a new entry when a key improves and skip stale ones when they pop them.
//
// The children of index i are 4i + 1 .. 4i + 4, its parent (i - 1) / 4. Ties are part of the contract,
// because the builder's outputs depend on the order of equal keys:
// - distance entries: a pushed entry equal in key to its parent stays below it;
// - cell entries: equal keys order by label, and a pushed entry equal in key and label to its parent rises
//   above it;
// - pop: among equal children the lowest index moves up, and the moving entry stops only above a child that
//   it strictly precedes.
//
// One owner, one thread. Allocation failures throw std::bad_alloc and leave the heap as it was.

#include <cstdint>
#include <new>
#include <type_traits>

#include "platform/os/memory.h"

namespace meridane {

// A (distance, id) entry of the builder's expansions.
struct DistanceHeapEntry {
    double key = 0.0;
    uint64_t id = 0;
};

// A (cost, label, cell) entry of the partition of cells among polygon groups.
struct CellHeapEntry {
    float key = 0.0F;
    int32_t label = 0;
    uint64_t id = 0;
};

template <typename Entry>
class FourAryHeap {
    static_assert(std::is_trivially_copyable_v<Entry>);

public:
    FourAryHeap() noexcept = default;

    ~FourAryHeap() { platform::mem::Free(entries_); }

    FourAryHeap(const FourAryHeap&) = delete;
    FourAryHeap& operator=(const FourAryHeap&) = delete;

    // Smallest-first order, no entries, a new block of capacity entries (at least one). Throws
    // std::bad_alloc when the block cannot be obtained; the heap is then empty without a block, and a later
    // reset or push may still succeed.
    void reset(const Entry& emptyValue, uint64_t capacity) {
        smallestFirst_ = true;
        emptyValue_ = emptyValue;
        platform::mem::Free(entries_);
        entries_ = nullptr;
        count_ = 0;
        capacity_ = 0;
        const uint64_t wanted = capacity == 0 ? 1 : capacity;
        if (wanted > SIZE_MAX / sizeof(Entry)) {
            throw std::bad_alloc();
        }
        entries_ = static_cast<Entry*>(platform::mem::Allocate(static_cast<size_t>(wanted) * sizeof(Entry)));
        if (entries_ == nullptr) {
            throw std::bad_alloc();
        }
        capacity_ = wanted;
    }

    void set_smallest_first(bool smallestFirst) noexcept { smallestFirst_ = smallestFirst; }

    bool smallest_first() const noexcept { return smallestFirst_; }

    void push(const Entry& entry) {
        if (count_ == capacity_) {
            grow();
        }
        uint64_t i = count_++;
        while (i > 0) {
            const uint64_t parent = (i - 1) / 4;
            if (!RisesAbove(entry, entries_[parent])) {
                break;
            }
            entries_[i] = entries_[parent];
            i = parent;
        }
        entries_[i] = entry;
    }

    // Removes and returns the top entry; the heap must not be empty.
    Entry pop() noexcept {
        const Entry top = entries_[0];
        --count_;
        if (count_ == 0) {
            return top;
        }
        const Entry last = entries_[count_];
        const uint64_t lastValid = count_ - 1;
        uint64_t hole = 0;
        for (;;) {
            const uint64_t first = 4 * hole + 1;
            if (first > lastValid) {
                break;
            }
            const uint64_t end = first + 3 < lastValid ? first + 3 : lastValid;
            uint64_t best = first;
            for (uint64_t c = first + 1; c <= end; ++c) {
                if (Precedes(entries_[c], entries_[best])) {
                    best = c;
                }
            }
            if (Precedes(last, entries_[best])) {
                break;
            }
            entries_[hole] = entries_[best];
            hole = best;
        }
        entries_[hole] = last;
        return top;
    }

    uint64_t count() const noexcept { return count_; }

    uint64_t capacity() const noexcept { return capacity_; }

    // Drops every entry and keeps the block.
    void clear() noexcept { count_ = 0; }

    const Entry& empty_value() const noexcept { return emptyValue_; }

private:
    // Strict order of the heap's mode.
    bool Precedes(const Entry& a, const Entry& b) const noexcept {
        if constexpr (std::is_same_v<Entry, CellHeapEntry>) {
            if (a.key != b.key) {
                return smallestFirst_ ? a.key < b.key : a.key > b.key;
            }
            return smallestFirst_ ? a.label < b.label : a.label > b.label;
        } else {
            return smallestFirst_ ? a.key < b.key : a.key > b.key;
        }
    }

    // Whether a pushed entry moves above its parent.
    bool RisesAbove(const Entry& entry, const Entry& parent) const noexcept {
        if constexpr (std::is_same_v<Entry, CellHeapEntry>) {
            return !Precedes(parent, entry);
        } else {
            return Precedes(entry, parent);
        }
    }

    void grow() {
        const uint64_t wanted = capacity_ == 0 ? 1 : capacity_ * 2;
        if (wanted < capacity_ || wanted > SIZE_MAX / sizeof(Entry)) {
            throw std::bad_alloc();
        }
        void* block = platform::mem::Reallocate(entries_, static_cast<size_t>(wanted) * sizeof(Entry));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        entries_ = static_cast<Entry*>(block);
        capacity_ = wanted;
    }

    bool smallestFirst_ = true;
    Entry emptyValue_{};
    Entry* entries_ = nullptr;
    uint64_t count_ = 0;
    uint64_t capacity_ = 0;
};

}  // namespace meridane
