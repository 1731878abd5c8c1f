#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os/memory.h"

namespace meridane {

// A bit set over ids 0 to size - 1 in one of two modes that the owner chooses before reset: dense, a flat
// array of 32-bit words (bit id & 31 of word id >> 5), or sparse, only the 8192-bit pages that hold set bits,
// in a hash map keyed by page number (id >> 13), with released pages kept for reuse. A third, read-only form
// answers test from a list of closed id ranges (assign_ranges); those ranges are not bits, so next_set, the
// iterator and the set algebra do not see them. The set never holds a bit at or above its size. Allocation
// failures throw std::bad_alloc and leave the set consistent; one owner, one thread.
class HybridBitSet {
public:
    // Owners choose the sparse mode for this many ids or more.
    static constexpr int64_t kSparseThreshold = int64_t{1} << 26;
    static constexpr int32_t kPageShift = 13;
    static constexpr int64_t kPageBits = int64_t{1} << kPageShift;
    static constexpr size_t kPageWords = kPageBits / 32;

    // A closed id range (first, last).
    using Range = std::pair<int64_t, int64_t>;
    using RangeList = std::vector<Range, platform::mem::Allocator<Range>>;

    HybridBitSet() = default;
    ~HybridBitSet();

    HybridBitSet(const HybridBitSet&) = delete;
    HybridBitSet& operator=(const HybridBitSet&) = delete;

    // Chooses the mode for the next reset; a change of mode first releases the contents as clear does.
    void set_sparse(bool sparse) noexcept;

    bool is_sparse() const noexcept { return sparse_; }

    // Resizes to n ids (a negative n counts as 0), all clear, in the current mode; drops any ranges. When the
    // dense word array cannot be allocated the size becomes 0 and std::bad_alloc is thrown.
    void reset(int64_t n);

    // Releases words, pages, spare pages and ranges; size, word count and row width become 0.
    void clear() noexcept;

    // Clears every bit (and drops any ranges), keeping size and mode; sparse pages become spare pages.
    void clear_bits() noexcept;

    // Makes this set a copy of other: mode, sizes, row width and bits; not the ranges.
    void assign(const HybridBitSet& other);

    // Clears the set, keeps rowWidth, and stores the (first, last) pairs of a range of pairs sorted by first
    // and merged where they overlap or touch; test then answers from them. Pairs with first > last hold no id
    // and are dropped.
    template <typename Pairs>
    void assign_ranges(const Pairs& pairs, int64_t rowWidth);

    // Single ids and lists: every id outside 0 to size - 1 is ignored.
    void set(int64_t id);
    void reset_bit(int64_t id) noexcept;
    bool test(int64_t id) const noexcept;
    void set_many(std::span<const int64_t> ids);
    // Sets offset + id for every id.
    void set_many_offset(int64_t offset, std::span<const int32_t> ids);
    void reset_many(std::span<const int64_t> ids) noexcept;

    // Sets first to last inclusive; ignored unless 0 <= first <= last < size.
    void set_range(int64_t first, int64_t last);

    // Removes from ids every id whose bit is set, keeping the order of the others.
    template <typename Allocator>
    void keep_unset(std::vector<int64_t, Allocator>& ids) const noexcept;

    // Empties out, then appends offset + id for every id of the list, in order, whose bit is set.
    template <typename Allocator>
    void collect_set(int64_t offset,
                     std::span<const int32_t> ids,
                     std::vector<int64_t, Allocator>& out) const;

    // The first set id greater than position (a negative position searches from 0); -1 when none. A caller
    // that wants the first set id at or after c passes c - 1.
    int64_t next_set(int64_t position) const noexcept;

    // Set algebra with another set of the same size and mode works word by word or page by page; sets that
    // differ in size or mode are combined id by id, bits of other at or above this size being ignored.
    void unite(const HybridBitSet& other);
    void intersect(const HybridBitSet& other) noexcept;
    void subtract(const HybridBitSet& other) noexcept;
    void exclusive_or(const HybridBitSet& other);
    // Complements every id 0 to size - 1.
    void invert();

    int64_t size() const noexcept { return size_; }

    // The number of set bits (ranges aside).
    int64_t count() const noexcept;

    // The owner's value (the raster's column count); not used by the set itself.
    int64_t row_width() const noexcept { return row_width_; }

    void set_row_width(int64_t rowWidth) noexcept { row_width_ = rowWidth; }

    // Dense mode: the word array of word_count() words, which an owner may write directly within the size.
    uint32_t* words() noexcept { return words_; }

    const uint32_t* words() const noexcept { return words_; }

    uint64_t word_count() const noexcept { return word_count_; }

    // Sparse mode: pages in the map, and released pages waiting for reuse.
    size_t page_count() const noexcept { return pages_.size(); }

    size_t spare_page_count() const noexcept { return spare_pages_.size(); }

    // Sparse mode: the page of a page number (ids number << 13 and up), null when absent.
    const uint32_t* page(uint64_t number) const noexcept { return find_page(number); }

    const RangeList& ranges() const noexcept { return ranges_; }

private:
    friend class HybridBitSetIterator;

    using PageMap = std::unordered_map<uint64_t,
                                       uint32_t*,
                                       std::hash<uint64_t>,
                                       std::equal_to<uint64_t>,
                                       platform::mem::Allocator<std::pair<const uint64_t, uint32_t*>>>;
    using PageList = std::vector<uint32_t*, platform::mem::Allocator<uint32_t*>>;

    // The page of a number through the one-page cache; null when absent.
    uint32_t* find_page(uint64_t number) const noexcept;
    // The last spare page (cleared when zeroed is asked) or a new block.
    uint32_t* take_page(bool zeroed);
    // A new page in the map for a number that has none.
    uint32_t* add_page(uint64_t number, bool zeroed);
    // The page of a number, created zeroed when missing.
    uint32_t* page_for_write(uint64_t number);
    // Keeps a page for reuse, or frees it when the spare list cannot grow.
    void keep_spare(uint32_t* page) noexcept;
    void release_all_pages() noexcept;
    void free_spare_pages() noexcept;
    void free_words() noexcept;
    void forget_cached_page() const noexcept;
    // Membership of the bits alone, ranges aside.
    bool test_bit(int64_t id) const noexcept;
    void flip_bit(int64_t id);
    bool same_layout(const HybridBitSet& other) const noexcept;
    // Sorts and merges ranges_ in place.
    void merge_ranges() noexcept;

    int64_t size_ = 0;
    int64_t row_width_ = 0;
    uint64_t word_count_ = 0;
    uint32_t* words_ = nullptr;
    bool sparse_ = false;
    PageMap pages_;
    PageList spare_pages_;
    // Cache of the last page found by a look-up.
    mutable uint32_t* cached_page_ = nullptr;
    mutable int64_t cached_page_number_ = -1;
    RangeList ranges_;
};

// Walks the set ids of a HybridBitSet in ascending (forward) or descending order. The set must not change
// during an iteration; reset starts a new one.
class HybridBitSetIterator {
public:
    explicit HybridBitSetIterator(bool forward = true) noexcept : forward_(forward) {}

    bool forward() const noexcept { return forward_; }

    // The direction of the iterations that later resets start.
    void set_forward(bool forward) noexcept { forward_ = forward; }

    // Starts an iteration over set in the iterator's direction. Listing the pages of a sparse set may throw
    // std::bad_alloc; the iterator is then detached and next answers -1.
    void reset(const HybridBitSet& set);

    // The next set id in the direction; -1 at the end.
    int64_t next() noexcept;

private:
    int64_t next_dense(int64_t p) noexcept;
    int64_t next_sparse(int64_t p) noexcept;
    int64_t end_position() const noexcept;

    const HybridBitSet* set_ = nullptr;
    // The last id returned; the start position before the first.
    int64_t position_ = -1;
    int64_t cached_list_index_ = -1;
    const uint32_t* cached_page_ = nullptr;
    int64_t list_index_ = -1;
    std::vector<uint64_t, platform::mem::Allocator<uint64_t>> page_numbers_;
    bool forward_;
};

template <typename Pairs>
void HybridBitSet::assign_ranges(const Pairs& pairs, int64_t rowWidth) {
    clear();
    row_width_ = rowWidth;
    for (const auto& [first, last] : pairs) {
        if (first <= last) {
            ranges_.emplace_back(first, last);
        }
    }
    merge_ranges();
}

template <typename Allocator>
void HybridBitSet::keep_unset(std::vector<int64_t, Allocator>& ids) const noexcept {
    std::erase_if(ids, [this](int64_t id) { return test(id); });
}

template <typename Allocator>
void HybridBitSet::collect_set(int64_t offset,
                               std::span<const int32_t> ids,
                               std::vector<int64_t, Allocator>& out) const {
    out.clear();
    for (const int32_t id : ids) {
        int64_t cell;
        if (!__builtin_add_overflow(offset, int64_t{id}, &cell) && test(cell)) {
            out.push_back(cell);
        }
    }
}

}  // namespace meridane
