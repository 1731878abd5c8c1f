#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/os/memory.h"

#include "containers/PagedTable.h"

namespace meridane {

// Bucket counts of a LabelQueue's hash index; the index grows to the next one when the number of queued
// labels reaches half the current count, and stops growing at the last.
inline constexpr int32_t kLabelQueueBucketCounts[] = {911,   1669,  3221,   6287,   12451,  24749,
                                                      49331, 98467, 196751, 393383, 786589, 1573021};
static_assert(std::size(kLabelQueueBucketCounts) == 12);

// The priority queue of the search engine: a 4-ary min-heap of label pointers with a hash index that finds
// the queued label of the same search state, so that reaching a state again either improves the queued label
// in place or is dropped; a caller that knows a label's state to be new queues it past the index
// (insert_distinct). Traits gives, for const Label* arguments:
//   static int64_t key(a)            a key that depends only on the search state (the bucket is taken from
//   it); static bool same_state(a, b)     whether two labels stand for the same state; static bool before(a,
//   b)         the strict order of the queue;
//   static double order_key(a)       (optional) the leading key of before, never NaN: a label with a smaller
//                                    key comes first, one with a larger key after, equal keys are left to
//                                    before.
//   static uint32_t tie_key(a)       (optional, with order_key) the order among equal order keys, coarsened:
//                                    of two labels with equal order keys, the one with the smaller tie key
//                                    comes first; equal tie keys are left to before.
// The heap keeps each label's order and tie keys beside its entry, the order key as an integer of the same
// order, so most comparisons are integer flag arithmetic that reads no label (costs that are whole numbers
// tie often), and lies in one block whose slots 1, 5, 9 ... start cache lines: the
// four children of a slot share one line.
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
        // The label's heap slot, kept for labels filed in the index (a label queued by insert_distinct
        // leaves it where it was queued); -1 while the entry is free.
        int32_t heap_index;
        // The bucket whose chain holds the entry, so that a pop unlinks it without hashing its label
        // (kUnindexed for a label queued by insert_distinct); while the entry is free, its own index, for
        // the heap slot of the label it takes next.
        uint32_t bucket;
        Entry* back;
        // The next entry of the bucket chain, or the next free entry.
        Entry* next;
    };

    // ok() tells whether the first blocks could be had.
    LabelQueue() noexcept { static_cast<void>(grow_heap(kFirstHeapCapacity)); }

    ~LabelQueue() { platform::mem::FreeAligned(heap_block_); }

    LabelQueue(const LabelQueue&) = delete;
    LabelQueue& operator=(const LabelQueue&) = delete;

    // Whether the tables and the heap got their first blocks.
    bool ok() const noexcept { return entries_.ok() && heap_ && buckets_.ok(); }

    // Queues a label or improves the queued label of its state; *status says which (kStatus...), *existing
    // is the queued label of the same state (null for kStatusQueued). E_POINTER for a null out argument;
    // E_OUTOFMEMORY when an entry, a heap slot or a larger index cannot be had, the queue then being
    // unchanged except for a completed index growth (*existing null, *status kStatusKept).
    HRESULT insert(Label* label, Label** existing, int32_t* status) noexcept;

    // Queues a label whose state the caller knows to be new: no queued label shares it, and none will be
    // inserted while it is queued. The label is not filed in the index, so insert() never finds it.
    // E_OUTOFMEMORY when an entry or a heap slot cannot be had, the queue then being unchanged. Inlined with
    // the push it makes: a search queues most of its labels through it.
    [[gnu::always_inline]] inline HRESULT insert_distinct(Label* label) noexcept;

    // The first label in the order into *out (null when empty); always S_OK for a non-null out.
    HRESULT pop(Label** out) noexcept;

    // Empties the queue, keeping its memory and its bucket count.
    void clear() noexcept;

    uint32_t count() const noexcept { return heap_count_; }

    int32_t bucket_count() const noexcept { return static_cast<int32_t>(buckets_.count()); }

    int32_t threshold() const noexcept { return threshold_; }

    // Heap slot i, i < count().
    const Label* slot(uint32_t i) const noexcept { return entries_[entry_index(heap_[i])].label; }

private:
    static constexpr Entry kFreeEntry = {nullptr, -1, 0, nullptr, nullptr};
    static constexpr uint32_t kUnindexed = UINT32_MAX;
    static constexpr uint32_t kFirstHeapCapacity = 1024;
    static constexpr size_t kLineBytes = 64;

    // A heap slot: the label's order and tie keys inline, so that sifting compares keys stored in the heap
    // array; the entry by its index, so that slot stays 16 bytes. The index's top bit marks an entry filed
    // in the index: only those need their heap position, for insert() to improve them in place, so a sift
    // moving an unindexed label touches the heap array alone.
    struct Slot {
        uint64_t key;
        uint32_t tie;
        uint32_t entry;
    };

    static constexpr uint32_t kIndexedBit = uint32_t{1} << 31;

    static uint32_t entry_index(const Slot& slot) noexcept { return slot.entry & ~kIndexedBit; }

    static double order_key(const Label* label) noexcept {
        if constexpr (requires {
                          { Traits::order_key(label) } -> std::convertible_to<double>;
                      }) {
            return Traits::order_key(label);
        } else {
            return 0.0;
        }
    }

    static uint32_t tie_key(const Label* label) noexcept {
        if constexpr (requires {
                          { Traits::tie_key(label) } -> std::convertible_to<uint32_t>;
                      }) {
            return Traits::tie_key(label);
        } else {
            return 0;
        }
    }

    // The order key as an unsigned integer that orders as the double does: the sign bit set for positive
    // values, every bit flipped for negative ones, zero's sign dropped first.
    static uint64_t ordered_bits(double key) noexcept {
        const auto bits = std::bit_cast<uint64_t>(key + 0.0);
        return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
    }

    static Slot slot_of(const Label* label, uint32_t entry) noexcept {
        return Slot{ordered_bits(order_key(label)), tie_key(label), entry};
    }

    // Whether slot a comes before slot b on the keys alone (1 or 0), and whether the keys leave them equal:
    // integer flag arithmetic without short cuts, so that no branch is taken at random.
    static uint32_t keys_before(const Slot& a, const Slot& b) noexcept {
        return static_cast<uint32_t>(a.key < b.key) |
               (static_cast<uint32_t>(a.key == b.key) & static_cast<uint32_t>(a.tie < b.tie));
    }

    static uint32_t keys_equal(const Slot& a, const Slot& b) noexcept {
        return static_cast<uint32_t>(a.key == b.key) & static_cast<uint32_t>(a.tie == b.tie);
    }

    // Whether slot a comes before slot b in the order.
    bool before(const Slot& a, const Slot& b) const noexcept {
        if (keys_before(a, b)) {
            return true;
        }
        if (keys_before(b, a)) {
            return false;
        }
        return Traits::before(entries_[entry_index(a)].label, entries_[entry_index(b)].label);
    }

    uint32_t bucket_of(const Label* label) const noexcept {
        // The key taken as unsigned (so a negative key still gives a bucket inside the table) modulo the
        // bucket count, without a division: the quotient estimated from the count's reciprocal is short by
        // at most one.
        const auto key = static_cast<uint64_t>(Traits::key(label));
        const uint64_t count = buckets_.count();
        const auto quotient =
            static_cast<uint64_t>((static_cast<unsigned __int128>(key) * bucket_reciprocal_) >> 64);
        uint64_t rest = key - quotient * count;
        if (rest >= count) {
            rest -= count;
        }
        return static_cast<uint32_t>(rest);
    }

    // Puts the entry at the head of the chain of its bucket.
    void link(Entry* entry, uint32_t bucket) noexcept {
        Entry*& head = buckets_[bucket];
        entry->bucket = bucket;
        entry->back = nullptr;
        entry->next = head;
        if (head) {
            head->back = entry;
        }
        head = entry;
    }

    void put(uint32_t i, const Slot& slot) noexcept {
        heap_[i] = slot;
        if (slot.entry & kIndexedBit) {
            entries_[entry_index(slot)].heap_index = static_cast<int32_t>(i);
        }
    }

    // The child of slot i, children first..first + 3 all present, that comes first in the order.
    // Inlined into the sift: a call per level would cost as much as the tournament.
    [[gnu::always_inline]] inline uint32_t first_of_four(uint32_t first) const noexcept;
    // The first in the order of the count slots from first on, compared one by one; out of line, as
    // first_of_four falls back on it only for equal keys.
    [[gnu::noinline]] uint32_t first_by_order(uint32_t first, uint32_t count) const noexcept;
    void sift_up(uint32_t i, Slot moving) noexcept;
    void sift_down(Slot moving) noexcept;
    [[nodiscard]] bool grow_index() noexcept;
    // Moves the heap into a block of at least `capacity` slots; false, the heap unchanged, when none can be
    // had.
    [[nodiscard]] bool grow_heap(uint32_t capacity) noexcept;
    // Room for one more label: a heap slot and a free entry or a page for one.
    [[nodiscard, gnu::always_inline]] inline bool reserve_one() noexcept;
    // Puts the label into a free or new entry at the end of the heap, filed in the bucket (kUnindexed for
    // none), and sifts it up. reserve_one() must have succeeded.
    [[gnu::always_inline]] inline void push(Label* label, uint32_t bucket) noexcept;

    PagedTable<Entry> entries_{kFreeEntry};
    Entry* free_entries_ = nullptr;
    // heap_ points 3 slots into heap_block_, which is line-aligned, so that slot 1 starts a line.
    Slot* heap_ = nullptr;
    void* heap_block_ = nullptr;
    uint32_t heap_count_ = 0;
    // The queued labels filed in the index; the index grows with them alone.
    uint32_t indexed_count_ = 0;
    uint32_t heap_capacity_ = 0;
    PagedTable<Entry*> buckets_{nullptr};
    // floor((2^64 - 1) / bucket count), for bucket_of.
    uint64_t bucket_reciprocal_ = 0;
    int32_t threshold_ = 0;
};

template <typename Label, typename Traits>
bool LabelQueue<Label, Traits>::grow_heap(uint32_t capacity) noexcept {
    static_assert(sizeof(Slot) == 16 && kLineBytes % sizeof(Slot) == 0);
    constexpr uint32_t kLead = kLineBytes / sizeof(Slot) - 1;
    if (capacity > UINT32_MAX - kLead) {
        return false;
    }
    void* block = platform::mem::AllocateAligned((size_t{capacity} + kLead) * sizeof(Slot), kLineBytes);
    if (!block) {
        return false;
    }
    Slot* heap = static_cast<Slot*>(block) + kLead;
    if (heap_count_ > 0) {
        std::memcpy(static_cast<void*>(heap), heap_, heap_count_ * sizeof(Slot));
    }
    platform::mem::FreeAligned(heap_block_);
    heap_block_ = block;
    heap_ = heap;
    heap_capacity_ = capacity;
    return true;
}

template <typename Label, typename Traits>
uint32_t LabelQueue<Label, Traits>::first_of_four(uint32_t first) const noexcept {
    // A tournament on the keys, which compiles to conditional moves: the branches of a child-by-child scan
    // are taken at random. The first of equal keys wins, as in that scan.
    const Slot* c = heap_ + first;
    const uint32_t a = keys_before(c[1], c[0]);
    const uint32_t b = 2 + keys_before(c[3], c[2]);
    // b when it comes first, else a, selected by a mask; o is the other pair's winner.
    const uint32_t pick = 0u - keys_before(c[b], c[a]);
    const uint32_t m = a ^ ((a ^ b) & pick);
    const uint32_t o = a ^ b ^ m;
    // Another child with the least keys is the least's partner or the other pair's winner: the other pair's
    // loser is not before its winner, which comes after the least unless equal to it.
    if ((keys_equal(c[m ^ 1], c[m]) | keys_equal(c[o], c[m])) != 0) [[unlikely]] {
        return first_by_order(first, 4);
    }
    return first + m;
}

template <typename Label, typename Traits>
uint32_t LabelQueue<Label, Traits>::first_by_order(uint32_t first, uint32_t count) const noexcept {
    uint32_t pick = first;
    for (uint32_t c = first + 1; c < first + count; ++c) {
        if (before(heap_[c], heap_[pick])) {
            pick = c;
        }
    }
    return pick;
}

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
    const uint32_t n = heap_count_;
    uint32_t i = 0;
    while (4 * static_cast<uint64_t>(i) + 1 < n) {
        const uint32_t firstChild = 4 * i + 1;
        const uint32_t pick = static_cast<uint64_t>(firstChild) + 4 <= n
                                  ? first_of_four(firstChild)
                                  : first_by_order(firstChild, n - firstChild);
        put(i, heap_[pick]);
        i = pick;
    }
    // The hole went down to a leaf along the first children, without comparing them with the moving label,
    // which was a leaf and mostly belongs near the bottom again: it rises from there.
    sift_up(i, moving);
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
    bucket_reciprocal_ = UINT64_MAX / buckets_.count();
    for (uint32_t k = 0; k < entries_.count(); ++k) {
        Entry* entry = &entries_[k];
        if (entry->label && entry->bucket != kUnindexed) {
            link(entry, bucket_of(entry->label));
        }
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
    uint32_t bucket = 0;
    if (indexed_count_ > 0) {
        bucket = bucket_of(label);
        for (Entry* entry = buckets_[bucket]; entry; entry = entry->next) {
            if (Traits::same_state(entry->label, label)) {
                *existing = entry->label;
                if (Traits::before(label, entry->label)) {
                    entry->label = label;
                    const auto at = static_cast<uint32_t>(entry->heap_index);
                    sift_up(at, slot_of(label, heap_[at].entry));
                    *status = kStatusReplaced;
                }
                return S_OK;
            }
        }
    }
    if (static_cast<int64_t>(indexed_count_) >= threshold_) {
        if (!grow_index()) {
            return E_OUTOFMEMORY;
        }
        bucket = bucket_of(label);
    } else if (indexed_count_ == 0) {
        bucket = bucket_of(label);
    }
    // Room first, so that nothing below can fail half-way.
    if (!reserve_one()) {
        return E_OUTOFMEMORY;
    }
    push(label, bucket);
    ++indexed_count_;
    *status = kStatusQueued;
    return S_OK;
}

template <typename Label, typename Traits>
HRESULT LabelQueue<Label, Traits>::insert_distinct(Label* label) noexcept {
    if (!reserve_one()) {
        return E_OUTOFMEMORY;
    }
    push(label, kUnindexed);
    return S_OK;
}

template <typename Label, typename Traits>
bool LabelQueue<Label, Traits>::reserve_one() noexcept {
    if (heap_count_ == heap_capacity_ &&
        (heap_capacity_ > UINT32_MAX / 2 || !grow_heap(heap_capacity_ > 0 ? 2 * heap_capacity_ : 1))) {
        return false;
    }
    // Entry indices keep the top bit free for the slot's mark.
    return free_entries_ || (entries_.count() < kIndexedBit && entries_.reserve_page());
}

template <typename Label, typename Traits>
void LabelQueue<Label, Traits>::push(Label* label, uint32_t bucket) noexcept {
    const auto slot = heap_count_;
    Entry* entry;
    uint32_t index;
    if (free_entries_) {
        entry = free_entries_;
        index = entry->bucket;
        free_entries_ = entry->next;
        if (free_entries_) {
            free_entries_->back = nullptr;
        }
        entry->label = label;
        entry->heap_index = static_cast<int32_t>(slot);
    } else {
        index = entries_.count();
        entry = entries_.append(Entry{label, static_cast<int32_t>(slot), 0, nullptr, nullptr});
    }
    if (bucket != kUnindexed) {
        link(entry, bucket);
    } else {
        entry->bucket = kUnindexed;
    }
    const Slot moving = slot_of(label, bucket != kUnindexed ? index | kIndexedBit : index);
    ++heap_count_;
    sift_up(slot, moving);
}

template <typename Label, typename Traits>
HRESULT LabelQueue<Label, Traits>::pop(Label** out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    const uint32_t n = heap_count_;
    if (n == 0) {
        return S_OK;
    }
    const uint32_t index = entry_index(heap_[0]);
    Entry* entry = &entries_[index];
    *out = entry->label;
    if (entry->bucket != kUnindexed) {
        if (entry->back) {
            entry->back->next = entry->next;
        } else {
            buckets_[entry->bucket] = entry->next;
        }
        if (entry->next) {
            entry->next->back = entry->back;
        }
        --indexed_count_;
    }
    *entry = Entry{nullptr, -1, index, nullptr, free_entries_};
    free_entries_ = entry;
    heap_count_ = n - 1;
    if (n == 1) {
        return S_OK;
    }
    sift_down(heap_[n - 1]);
    return S_OK;
}

template <typename Label, typename Traits>
void LabelQueue<Label, Traits>::clear() noexcept {
    heap_count_ = 0;
    indexed_count_ = 0;
    entries_.truncate(0);
    free_entries_ = nullptr;
    for (uint32_t b = 0; b < buckets_.count(); ++b) {
        buckets_[b] = nullptr;
    }
}

}  // namespace meridane
