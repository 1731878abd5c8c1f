#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "routeindex/LabelPool.h"

namespace meridane {

// An indexed 4-ary min-heap of pooled entries on their key: the children of position i are 4i + 1 to
// 4i + 4. Entry has the fields key and heap_position (-1 out of the heap) and lookup_key(). Every entry
// pushed since the last reset stays in the map, in the heap or not, and is given back to the calling
// thread's pool by reset and the destructor. Without re-insertion a popped entry never comes back: a lower
// key only changes its key field. One search on one thread owns a heap.
template <typename Entry>
class LabelHeap {
public:
    LabelHeap(bool reinsertion, size_t capacity) : reinsertion_(reinsertion) {
        heap_.reserve(capacity);
        entries_.reserve(capacity);
    }

    LabelHeap(const LabelHeap&) = delete;
    LabelHeap& operator=(const LabelHeap&) = delete;

    ~LabelHeap() { reset(); }

    // The entry of the candidate's lookup key with its key lowered to key, or a new entry copied from the
    // candidate; null when the key is not lower and the entry is not taken back.
    Entry* push_or_decrease(const Entry& candidate, double key) {
        const auto found = entries_.find(candidate.lookup_key());
        if (found != entries_.end()) {
            Entry* e = found->second;
            if (e->key > key) {
                e->key = key;
                sift_up(e);
                return e;
            }
            if (e->heap_position == -1 && reinsertion_) {
                e->key = key;
                sift_up(e);
                return e;
            }
            return nullptr;
        }
        // Room in the array and the map first, so that a failed allocation leaves the heap as it was.
        if (heap_.size() == heap_.capacity()) {
            heap_.reserve(heap_.empty() ? 16 : 2 * heap_.size());
        }
        Entry* e = LabelPool<Entry>::Instance().take();
        *e = candidate;
        e->key = key;
        e->heap_position = static_cast<int32_t>(heap_.size());
        try {
            entries_.emplace(candidate.lookup_key(), e);
        } catch (...) {
            LabelPool<Entry>::Instance().give_back(e);
            throw;
        }
        heap_.push_back(e);
        sift_up(e);
        return e;
    }

    Entry* pop() noexcept {
        if (heap_.empty()) {
            return nullptr;
        }
        Entry* top = heap_.front();
        top->heap_position = -1;
        Entry* last = heap_.back();
        heap_.pop_back();
        if (!heap_.empty()) {
            heap_.front() = last;
            last->heap_position = 0;
            sift_down(last);
        }
        return top;
    }

    bool empty() const noexcept { return heap_.empty(); }

    size_t size() const noexcept { return heap_.size(); }

    // The least entry; the heap must not be empty.
    Entry* top() const noexcept { return heap_.front(); }

    // Every entry pushed since the last reset, by lookup key.
    const std::unordered_map<uint32_t, Entry*>& entries() const noexcept { return entries_; }

    // The entry of a lookup key, in the heap or not; null when none was pushed.
    Entry* find(uint32_t lookupKey) const noexcept {
        const auto found = entries_.find(lookupKey);
        return found == entries_.end() ? nullptr : found->second;
    }

    void sift_up(Entry* e) {
        if (e->heap_position == -1) {
            if (!reinsertion_) {
                return;
            }
            heap_.push_back(e);
            e->heap_position = static_cast<int32_t>(heap_.size() - 1);
        }
        auto i = static_cast<size_t>(e->heap_position);
        while (i > 0) {
            const size_t p = (i - 1) / 4;
            if (!(e->key < heap_[p]->key)) {
                break;
            }
            heap_[i] = heap_[p];
            heap_[i]->heap_position = static_cast<int32_t>(i);
            i = p;
        }
        heap_[i] = e;
        e->heap_position = static_cast<int32_t>(i);
    }

    void sift_down(Entry* e) noexcept {
        if (e->heap_position == -1) {
            return;
        }
        auto i = static_cast<size_t>(e->heap_position);
        const size_t n = heap_.size();
        while (4 * i + 1 < n) {
            size_t least = 4 * i + 1;
            const size_t end = 4 * i + 5 < n ? 4 * i + 5 : n;
            for (size_t c = least + 1; c < end; ++c) {
                if (heap_[c]->key < heap_[least]->key) {
                    least = c;
                }
            }
            if (!(heap_[least]->key < e->key)) {
                break;
            }
            heap_[i] = heap_[least];
            heap_[i]->heap_position = static_cast<int32_t>(i);
            i = least;
        }
        heap_[i] = e;
        e->heap_position = static_cast<int32_t>(i);
    }

    void reset() noexcept {
        LabelPool<Entry>& pool = LabelPool<Entry>::Instance();
        for (const auto& [key, e] : entries_) {
            pool.give_back(e);
        }
        entries_.clear();
        heap_.clear();
    }

private:
    bool reinsertion_;
    std::vector<Entry*> heap_;
    std::unordered_map<uint32_t, Entry*> entries_;
};

}  // namespace meridane
