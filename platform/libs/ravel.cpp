/*
 * Keeps a fixed-size bit map in one zeroed block of words and hands out the page counters of a
 * topology. A Bitmap owns its block from constructor to destructor, and its accessors find a bit
 * alike: index / 64 picks the word, index % 64 the bit counted from the low end. The counters are
 * a plain struct that a reset replaces whole and a query copies out.
 */
#include "platform/libs/ravel.h"

#include <cstring>
#include <new>

#include "platform/os/memory.h"

namespace RV {

Bitmap::Bitmap(uint32_t bitCount) : words_(nullptr), bitCount_(bitCount) {
    // At most 2^26 words, so the byte count cannot overflow.
    words_ = static_cast<uint64_t*>(platform::mem::AllocateZeroed(size_t{WordCount()} * sizeof(uint64_t)));
    if (!words_) {
        // Nothing leaks here: words_ is null, and no destructor runs for an object whose
        // constructor throws.
        throw std::bad_alloc();
    }
}

Bitmap::~Bitmap() {
    platform::mem::Free(words_);
}

bool Bitmap::Get(uint32_t index) const noexcept {
    // The limit is the bit count, not the allocated words: 70 bits take two words, yet index 100
    // is refused although it lies inside the second.
    if (index >= bitCount_) {
        return false;
    }
    return ((words_[index / kWordBits] >> (index % kWordBits)) & 1u) != 0;
}

void Bitmap::Set(uint32_t index) noexcept {
    if (index < bitCount_) {
        // The one must be 64 bits wide, since a plain int could not be shifted by up to 63.
        words_[index / kWordBits] |= uint64_t{1} << (index % kWordBits);
    }
}

void Bitmap::Clear(uint32_t index) noexcept {
    if (index < bitCount_) {
        words_[index / kWordBits] &= ~(uint64_t{1} << (index % kWordBits));
    }
}

void Bitmap::ClearAll() noexcept {
    std::memset(words_, 0, size_t{WordCount()} * sizeof(uint64_t));
}

void Topology::ResetBlobStatistics() noexcept {
    statistics_ = BlobStatistics{};
}

void Topology::QueryBlobStatistics(BlockCounts* blocks0,
                                   BlockCounts* blocks1,
                                   BlockCounts* blocks2,
                                   BlockCounts* blocks3,
                                   BlockCounts* blocks4,
                                   BlockCounts* blocks5,
                                   BlockCounts* blocks6,
                                   BlockCounts* blocks7,
                                   BlockCounts* blocks8,
                                   BlockCounts* blocks9,
                                   uint32_t* pagesUsed,
                                   uint32_t* pagesFetched,
                                   uint32_t* pagesDropped,
                                   uint32_t* pagesReloaded,
                                   uint64_t* totalBytes) const noexcept {
    // Clearing removes what an earlier query or the caller left in the arrays.
    for (BlockCounts* blocks :
         {blocks0, blocks1, blocks2, blocks3, blocks4, blocks5, blocks6, blocks7, blocks8, blocks9}) {
        if (blocks) {
            blocks->clear();
        }
    }
    if (pagesUsed) {
        *pagesUsed = statistics_.pagesUsed;
    }
    if (pagesFetched) {
        *pagesFetched = statistics_.pagesFetched;
    }
    if (pagesDropped) {
        *pagesDropped = statistics_.pagesDropped;
    }
    if (pagesReloaded) {
        *pagesReloaded = statistics_.pagesReloaded;
    }
    if (totalBytes) {
        *totalBytes = statistics_.totalBytes;
    }
}

}  // namespace RV
