#pragma once

#include <concepts>
#include <cstdint>
#include <iterator>
#include <limits>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

#include "containers/PagedTable.h"

namespace meridane {

// Bucket counts of a LabelQueue's hash index; the index grows to the next one when the number of queued
// labels reaches half the current count, and stops growing at the last.
inline constexpr int32_t kLabelQueueBucketCounts[] = {911,   1669,  3221,   6287,   12451,  24749,
                                                      49331, 98467, 196751, 393383, 786589, 1573021};
static_assert(std::size(kLabelQueueBucketCounts) == 12);

// The priority queue of the search engine: a 4-ary min-heap of label pointers with a hash index that finds
// the queued label of the same search state, so that reaching a state again either improves the queued label
// in place or is dropped. Traits gives, for const Label* arguments:
//   static int64_t key(a)            a key that depends only on the search state (the bucket is taken from
//   it); static bool same_state(a, b)     whether two labels stand for the same state; static bool before(a,
//   b)         the strict order of the queue;
//   static double order_key(a)       (optional) the leading key of before: a label with a smaller key comes
//                                    first, one with a larger key after, equal keys are left to before.
// The heap keeps each label's order key beside its entry, so most comparisons read no label.
// The labels live in the caller's pools; the queue keeps pointers and recycles its entries. One search, one
// thread.
template <typename Label, typename Traits>
class LabelQueue {
public:
    enum : int32_t {
        // A queued label of the same state is not worse; the new label is not queued.
        kStatusKept = 0,
        kStatusQueued = 1,
        // The new label replaced the queued label of the same state.
        kStatusReplaced = 2,
    };

    struct Entry {
        // Null while the entry is free.
        Label* label;
        // -1 while the entry is free.
        int32_t heap_index;
        Entry* back;
        // The next entry of the bucket chain, or the next free entry.
        Entry* next;
    };

    LabelQueue() noexcept = default;

    LabelQueue(const LabelQueue&) = delete;
    LabelQueue& operator=(const LabelQueue&) = delete;

    // Whether the three tables got their first pages.
    bool ok() const noexcept { return entries_.ok() && heap_.ok() && buckets_.ok(); }

    // Queues a label or improves the queued label of its state; *status says which (kStatus...), *existing
    // is the queued label of the same state (null for kStatusQueued). E_POINTER for a null out argument;
    // E_OUTOFMEMORY when an entry, a heap slot or a larger index cannot be had, the queue then being
    // unchanged except for a completed index growth (*existing null, *status kStatusKept).
    HRESULT insert(Label* label, Label** existing, int32_t* status) noexcept;

    // The first label in the order into *out (null when empty); always S_OK for a non-null out.
    HRESULT pop(Label** out) noexcept;

    // Empties the queue, keeping its memory and its bucket count.
    void clear() noexcept;

    uint32_t count() const noexcept { return heap_.count(); }

    int32_t bucket_count() const noexcept { return static_cast<int32_t>(buckets_.count()); }

    int32_t threshold() const noexcept { return threshold_; }

    // Heap slot i, i < count().
    const Label* slot(uint32_t i) const noexcept { return heap_[i].entry->label; }

private:
    static constexpr Entry kFreeEntry = {nullptr, -1, nullptr, nullptr};

    // A heap slot: the label's order key inline, so that sifting compares keys stored in the heap array.
    struct Slot {
        double key;
        Entry* entry;
    };

    static double order_key(const Label* label) noexcept {
        if constexpr (requires {
                          { Traits::order_key(label) } -> std::convertible_to<double>;
                      }) {
            return Traits::order_key(label);
        } else {
            return 0.0;
        }
    }

    // Whether slot a comes before slot b in the order.
    static bool before(const Slot& a, const Slot& b) noexcept {
        if (a.key < b.key) {
            return true;
        }
        if (b.key < a.key) {
            return false;
        }
        return Traits::before(a.entry->label, b.entry->label);
    }

    uint32_t bucket_of(const Label* label) const noexcept {
        // Taken as unsigned, so a negative key still gives a bucket inside the table.
        return static_cast<uint32_t>(static_cast<uint64_t>(Traits::key(label)) % buckets_.count());
    }

    void put(uint32_t i, const Slot& slot) noexcept {
        heap_[i] = slot;
        slot.entry->heap_index = static_cast<int32_t>(i);
    }

    void sift_up(uint32_t i, Slot moving) noexcept;
    void sift_down(Slot moving) noexcept;
    [[nodiscard]] bool grow_index() noexcept;

    PagedTable<Entry> entries_{kFreeEntry};
    Entry* free_entries_ = nullptr;
    PagedTable<Slot> heap_{Slot{0.0, nullptr}};
    PagedTable<Entry*> buckets_{nullptr};
    int32_t threshold_ = 0;
};

template <typename Label, typename Traits>
void LabelQueue<Label, Traits>::sift_up(uint32_t i, Slot moving) noexcept {
    while (i > 0) {
        const uint32_t parent = (i - 1) >> 2;
        if (!before(moving, heap_[parent])) {
            break;
        }
        put(i, heap_[parent]);
        i = parent;
    }
    put(i, moving);
}

template <typename Label, typename Traits>
void LabelQueue<Label, Traits>::sift_down(Slot moving) noexcept {
    const uint32_t n = heap_.count();
    uint32_t i = 0;
    while (4 * static_cast<uint64_t>(i) + 1 < n) {
        const uint32_t firstChild = 4 * i + 1;
        const uint32_t endChild = firstChild + 4 < n ? firstChild + 4 : n;
        uint32_t pick = firstChild;
        const Slot* picked = &heap_[pick];
        for (uint32_t c = firstChild + 1; c < endChild; ++c) {
            const Slot& child = heap_[c];
            if (before(child, *picked)) {
                pick = c;
                picked = &child;
            }
        }
        if (!before(*picked, moving)) {
            break;
        }
        put(i, *picked);
        i = pick;
    }
    put(i, moving);
}

template <typename Label, typename Traits>
bool LabelQueue<Label, Traits>::grow_index() noexcept {
    const auto current = static_cast<int32_t>(buckets_.count());
    int32_t fresh = current;
    for (const int32_t candidate : kLabelQueueBucketCounts) {
        if (candidate > current) {
            fresh = candidate;
            break;
        }
    }
    // The pages come first: a failure leaves every chain as it was.
    if (!buckets_.reserve(static_cast<uint32_t>(fresh))) {
        return false;
    }
    while (buckets_.count() < static_cast<uint32_t>(fresh)) {
        buckets_.append(nullptr);
    }
    constexpr int32_t kLast = kLabelQueueBucketCounts[std::size(kLabelQueueBucketCounts) - 1];
    threshold_ = fresh < kLast ? static_cast<int32_t>(fresh * 0.5) : std::numeric_limits<int32_t>::max();
    for (uint32_t b = 0; b < buckets_.count(); ++b) {
        buckets_[b] = nullptr;
    }
    for (uint32_t k = 0; k < entries_.count(); ++k) {
        Entry* entry = &entries_[k];
        if (!entry->label) {
            continue;
        }
        Entry*& head = buckets_[bucket_of(entry->label)];
        entry->back = nullptr;
        entry->next = head;
        if (head) {
            head->back = entry;
        }
        head = entry;
    }
    return true;
}

template <typename Label, typename Traits>
HRESULT LabelQueue<Label, Traits>::insert(Label* label, Label** existing, int32_t* status) noexcept {
    if (!existing || !status) {
        return E_POINTER;
    }
    *existing = nullptr;
    *status = kStatusKept;
    if (heap_.count() > 0) {
        for (Entry* entry = buckets_[bucket_of(label)]; entry; entry = entry->next) {
            if (Traits::same_state(entry->label, label)) {
                *existing = entry->label;
                if (Traits::before(label, entry->label)) {
                    entry->label = label;
                    sift_up(static_cast<uint32_t>(entry->heap_index), Slot{order_key(label), entry});
                    *status = kStatusReplaced;
                }
                return S_OK;
            }
        }
    }
    if (static_cast<int64_t>(heap_.count()) >= threshold_ && !grow_index()) {
        return E_OUTOFMEMORY;
    }
    // Room first, so that nothing below can fail half-way.
    if (!heap_.reserve_page() || (!free_entries_ && !entries_.reserve_page())) {
        return E_OUTOFMEMORY;
    }
    const auto slot = heap_.count();
    Entry* entry;
    if (free_entries_) {
        entry = free_entries_;
        free_entries_ = entry->next;
        if (free_entries_) {
            free_entries_->back = nullptr;
        }
        entry->label = label;
        entry->heap_index = static_cast<int32_t>(slot);
    } else {
        entry = entries_.append(Entry{label, static_cast<int32_t>(slot), nullptr, nullptr});
    }
    Entry*& head = buckets_[bucket_of(label)];
    entry->back = nullptr;
    entry->next = head;
    if (head) {
        head->back = entry;
    }
    head = entry;
    const Slot moving{order_key(label), entry};
    heap_.append(moving);
    sift_up(slot, moving);
    *status = kStatusQueued;
    return S_OK;
}

template <typename Label, typename Traits>
HRESULT LabelQueue<Label, Traits>::pop(Label** out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    const uint32_t n = heap_.count();
    if (n == 0) {
        return S_OK;
    }
    Entry* entry = heap_[0].entry;
    *out = entry->label;
    if (entry->back) {
        entry->back->next = entry->next;
    } else {
        buckets_[bucket_of(entry->label)] = entry->next;
    }
    if (entry->next) {
        entry->next->back = entry->back;
    }
    *entry = Entry{nullptr, -1, nullptr, free_entries_};
    free_entries_ = entry;
    if (n == 1) {
        heap_.truncate(0);
        return S_OK;
    }
    const Slot moving = heap_[n - 1];
    heap_.truncate(n - 1);
    sift_down(moving);
    return S_OK;
}

template <typename Label, typename Traits>
void LabelQueue<Label, Traits>::clear() noexcept {
    heap_.truncate(0);
    entries_.truncate(0);
    free_entries_ = nullptr;
    for (uint32_t b = 0; b < buckets_.count(); ++b) {
        buckets_[b] = nullptr;
    }
}

}  // namespace meridane
