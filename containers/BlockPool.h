#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/types.h"

namespace meridane {

// Hands out fixed-size slots carved from 8184-byte blocks (8176 bytes of slots, then an 8-byte link to the
// block made before) and takes them back onto a free list threaded through the slots' first 8 bytes. Blocks
// come from the given Win32 heap, or from the allocation hook when the heap is null, and are freed only all
// at once. One owner, one thread; the heap may be a private heap created without serialization.
class BlockPool {
public:
    static constexpr size_t kBlockBytes = 8184;
    static constexpr size_t kSlotBytes = 8176;
    // A free slot holds the free-list link.
    static constexpr size_t kMinimumSlotSize = 8;

    // A slot size below 8 is raised to 8; one above 8176 bytes cannot be served and allocate returns null.
    explicit BlockPool(size_t slotSize, HANDLE heap = nullptr) noexcept;
    ~BlockPool();

    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // A slot, or null when a new block cannot be had.
    void* allocate() noexcept;

    // Gives a slot back; it is the next one handed out.
    void release(void* slot) noexcept;

    // Frees every block and empties the pool.
    void free_all() noexcept;

    // Forgets every block without freeing it, for an owner that destroys the private heap as a whole.
    void abandon_blocks() noexcept;

    size_t slot_size() const noexcept { return slot_size_; }

    size_t slots_per_block() const noexcept { return kSlotBytes / slot_size_; }

    // Blocks made since construction or the last free_all; the pool's memory is block_count() x 8176 bytes.
    int32_t block_count() const noexcept { return block_count_; }

    HANDLE heap() const noexcept { return heap_; }

private:
    size_t slot_size_;
    HANDLE heap_;
    // The newest block; each block's last 8 bytes link to the one before.
    unsigned char* blocks_ = nullptr;
    unsigned char* free_list_ = nullptr;
    int32_t block_count_ = 0;
};

}  // namespace meridane
