#pragma once

// The network engine's bit map and the blob statistics of its topology.

#include <cstdint>
#include <vector>

namespace RV {

// A fixed number of bits, all clear after construction, in 64-bit words taken from the hooked allocator.
// Construction throws std::bad_alloc when the words cannot be had; callers turn that into E_OUTOFMEMORY.
// Indexes at or beyond the bit count read as clear and are ignored by Set and Clear. One thread at a time.
class Bitmap {
public:
    explicit Bitmap(uint32_t bitCount);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    uint32_t GetBitCount() const noexcept { return bitCount_; }

    bool Get(uint32_t index) const noexcept;
    void Set(uint32_t index) noexcept;
    void Clear(uint32_t index) noexcept;
    void ClearAll() noexcept;

private:
    static constexpr uint32_t kWordBits = 64;

    uint32_t WordCount() const noexcept {
        return bitCount_ / kWordBits + (bitCount_ % kWordBits != 0 ? 1 : 0);
    }

    uint64_t* words_;
    uint32_t bitCount_;
};

// Counters of the engine's blob page cache as a solve sees them.
struct BlobStatistics {
    uint32_t pagesUsed = 0;
    uint32_t pagesFetched = 0;
    uint32_t pagesDropped = 0;
    uint32_t pagesReloaded = 0;
    // The engine's 64-bit total kept beside the page counters.
    uint64_t totalBytes = 0;
};

// The statistics part of the engine's topology. The host's network dataset owns one; this engine keeps no
// per-block counts, so the block arrays of a query come back empty. Not synchronised: the dataset's solves
// reach it one at a time.
class Topology {
public:
    using BlockCounts = std::vector<uint32_t>;

    void ResetBlobStatistics() noexcept;

    // Each out may be null. The ten per-block arrays are cleared when given.
    void QueryBlobStatistics(BlockCounts* blocks0,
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
                             uint64_t* totalBytes) const noexcept;

    // Test hook: the counters the next query reports.
    void SetBlobStatistics(const BlobStatistics& statistics) noexcept { statistics_ = statistics; }

private:
    BlobStatistics statistics_;
};

}  // namespace RV
