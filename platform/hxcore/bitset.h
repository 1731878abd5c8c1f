#pragma once

// HxCore::BitSet, a fixed-size set of bits over indexes 0 .. Size() - 1. Its words come from the allocation
// hook, so sizing reports E_OUTOFMEMORY instead of throwing. An index outside the set tests false and is
// ignored by Set and Unset: callers size the set to what they index and never need a check of their own.
// One thread at a time.

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/os/memory.h"

namespace HxCore {

class BitSet {
public:
    BitSet() noexcept = default;

    // Resizes to bits bits: the bits kept keep their values, new bits are clear. On failure (E_OUTOFMEMORY,
    // or E_INVALIDARG for a negative size) the set is unchanged.
    [[nodiscard]] HRESULT SetSize(int64_t bits) noexcept {
        if (bits < 0) {
            return E_INVALIDARG;
        }
        const uint64_t wordCount = (static_cast<uint64_t>(bits) + 63) / 64;
        try {
            words_.resize(static_cast<size_t>(wordCount));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::length_error&) {
            return E_OUTOFMEMORY;
        }
        size_ = bits;
        // Bits cut off must not come back when the set grows again.
        if (size_ % 64 != 0) {
            words_.back() &= (uint64_t{1} << (size_ % 64)) - 1;
        }
        return S_OK;
    }

    int64_t Size() const noexcept { return size_; }

    // Clears every bit; the size stays.
    void Clear() noexcept {
        for (uint64_t& word : words_) {
            word = 0;
        }
    }

    void Set(int64_t index) noexcept {
        if (Contains(index)) {
            words_[static_cast<size_t>(index / 64)] |= Bit(index);
        }
    }

    void Unset(int64_t index) noexcept {
        if (Contains(index)) {
            words_[static_cast<size_t>(index / 64)] &= ~Bit(index);
        }
    }

    bool Test(int64_t index) const noexcept {
        return Contains(index) && (words_[static_cast<size_t>(index / 64)] & Bit(index)) != 0;
    }

    // Number of set bits.
    int64_t Count() const noexcept {
        int64_t count = 0;
        for (uint64_t word : words_) {
            count += __builtin_popcountll(word);
        }
        return count;
    }

private:
    bool Contains(int64_t index) const noexcept { return index >= 0 && index < size_; }

    static uint64_t Bit(int64_t index) noexcept { return uint64_t{1} << (index % 64); }

    std::vector<uint64_t, platform::mem::Allocator<uint64_t>> words_;
    int64_t size_ = 0;
};

}  // namespace HxCore
