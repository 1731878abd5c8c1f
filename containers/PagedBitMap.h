#pragma once

#include <cstdint>

#include "platform/com/types.h"

namespace meridane {

// A set of element ids 0 to bit_count - 1 whose 32768-bit pages are allocated only when a bit in them is
// first set, so a map over millions of ids costs memory only where ids are used. Id i is bit (i & 31) of word
// ((i & 32767) >> 5) of page i >> 15. Pages come from the given Win32 heap, or from the allocation hook when
// the heap is null. One owner, one thread; the heap may be one created without serialization.
class PagedBitMap {
public:
    static constexpr uint32_t kBitMask = 31;
    static constexpr uint32_t kWordShift = 5;
    static constexpr uint32_t kWordsPerPage = 1024;
    static constexpr uint32_t kInPageMask = 32767;
    static constexpr uint32_t kPageShift = 15;

    // Allocates a zeroed page table; when that fails the map has no page table (has_page_table() is false)
    // and holds nothing.
    PagedBitMap(uint32_t bitCount, HANDLE heap) noexcept;
    ~PagedBitMap();

    PagedBitMap(const PagedBitMap&) = delete;
    PagedBitMap& operator=(const PagedBitMap&) = delete;

    // False for an id outside the map or in a page that was never written. Inline: the searches test bits
    // in their inner loops.
    bool test(uint32_t id) const noexcept {
        if (id >= bit_count_ || !pages_) {
            return false;
        }
        const uint32_t* page = pages_[id >> kPageShift];
        if (!page) {
            return false;
        }
        return (page[(id & kInPageMask) >> kWordShift] >> (id & kBitMask)) & 1u;
    }

    // Sets the id's bit, allocating its page first when missing. Returns whether the bit is set afterwards:
    // false when the id is outside the map or its page cannot be allocated, and the map is then unchanged.
    // Inline for a page already there: the searches set a bit for most records they take.
    [[nodiscard]] bool set(uint32_t id) noexcept {
        if (id >= bit_count_ || !pages_) {
            return false;
        }
        uint32_t* page = pages_[id >> kPageShift];
        if (!page) [[unlikely]] {
            page = new_page(id);
            if (!page) {
                return false;
            }
        }
        uint32_t& word = page[(id & kInPageMask) >> kWordShift];
        const uint32_t bit = 1u << (id & kBitMask);
        if (!(word & bit)) {
            word |= bit;
            ++set_count_;
        }
        return true;
    }

    // Frees every page; the page table stays.
    void clear() noexcept;

    bool has_page_table() const noexcept { return pages_ != nullptr; }

    uint32_t bit_count() const noexcept { return bit_count_; }

    int32_t page_count() const noexcept { return page_count_; }

    // Bits that set turned from 0 to 1 since the last clear.
    uint32_t set_count() const noexcept { return set_count_; }

    // Page i (null until a bit in it is set); i below page_count().
    const uint32_t* page(int32_t i) const noexcept { return pages_ ? pages_[i] : nullptr; }

private:
    // Allocates the zeroed page of the id (inside the map) into the page table; null when it cannot be had.
    uint32_t* new_page(uint32_t id) noexcept;
    void free_page(uint32_t* page) const noexcept;

    uint32_t bit_count_;
    int32_t page_count_;
    HANDLE heap_;
    uint32_t** pages_;
    uint32_t set_count_ = 0;
};

}  // namespace meridane
