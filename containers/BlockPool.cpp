/*
 * Serves slots from a free list that runs through the unused slots themselves. allocate pops its
 * head, first cutting a new block into a chain when the list is empty, and release pushes a slot
 * back. A second chain links the blocks, so free_all needs no record of slots in use, and slots
 * still held become invalid.
 */
#include "containers/BlockPool.h"

#include <cstring>

#include "platform/os/heaps.h"
#include "platform/os/memory.h"

namespace meridane {

namespace {

// Links live in the first 8 bytes of a free slot and the last 8 bytes of a block; slot sizes need not be
// multiples of 8, so they are read and written bytewise.
unsigned char* ReadLink(const unsigned char* at) noexcept {
    unsigned char* link;
    std::memcpy(&link, at, sizeof(link));
    return link;
}

void WriteLink(unsigned char* at, unsigned char* link) noexcept {
    std::memcpy(at, &link, sizeof(link));
}

}  // namespace

BlockPool::BlockPool(size_t slotSize, HANDLE heap) noexcept
    : slot_size_(slotSize < kMinimumSlotSize ? kMinimumSlotSize : slotSize),
      heap_(heap) {}

BlockPool::~BlockPool() {
    free_all();
}

void* BlockPool::allocate() noexcept {
    if (!free_list_) {
        const size_t slots = slots_per_block();
        if (slots == 0) {
            return nullptr;
        }
        auto* block = static_cast<unsigned char*>(heap_ ? HeapAlloc(heap_, 0, kBlockBytes)
                                                        : platform::mem::Allocate(kBlockBytes));
        if (!block) {
            return nullptr;
        }
        // For 24-byte slots, 8176 / 24 gives 340, so the last starts at 339 x 24 = 8136 and 16
        // bytes stay unused.
        unsigned char* last = block + (slots - 1) * slot_size_;
        for (unsigned char* slot = block; slot < last; slot += slot_size_) {
            WriteLink(slot, slot + slot_size_);
        }
        WriteLink(last, free_list_);
        WriteLink(block + kSlotBytes, blocks_);
        blocks_ = block;
        ++block_count_;
        free_list_ = block;
    }
    unsigned char* slot = free_list_;
    free_list_ = ReadLink(slot);
    return slot;
}

// The slot must come from this pool and be given back once; a second release would hand it out
// twice.
void BlockPool::release(void* slot) noexcept {
    if (!slot) {
        return;
    }
    auto* bytes = static_cast<unsigned char*>(slot);
    WriteLink(bytes, free_list_);
    free_list_ = bytes;
}

void BlockPool::free_all() noexcept {
    while (blocks_) {
        // The link lies inside the block, so it is read before the block is freed.
        unsigned char* previous = ReadLink(blocks_ + kSlotBytes);
        if (heap_) {
            HeapFree(heap_, 0, blocks_);
        } else {
            platform::mem::Free(blocks_);
        }
        blocks_ = previous;
    }
    abandon_blocks();
}

// The destructor calls free_all, so an owner that destroys the heap itself must call this before
// the pool is destroyed.
void BlockPool::abandon_blocks() noexcept {
    blocks_ = nullptr;
    free_list_ = nullptr;
    block_count_ = 0;
}

}  // namespace meridane
