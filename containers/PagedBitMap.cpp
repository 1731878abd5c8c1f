/*
 * Manages the memory behind the bit map: the constructor allocates just the page table, set calls
 * new_page for a missing page, and clear returns pages to the source they came from, which heap_
 * decides.
 */
#include "containers/PagedBitMap.h"

#include "platform/os/heaps.h"
#include "platform/os/memory.h"

namespace meridane {

namespace {

constexpr size_t kPageBytes = PagedBitMap::kWordsPerPage * sizeof(uint32_t);

}  // namespace

// The page count rounds up: 32768 bits need one page, 32769 need two.
PagedBitMap::PagedBitMap(uint32_t bitCount, HANDLE heap) noexcept
    : bit_count_(bitCount),
      // A map of no bits has no pages (the unsigned bitCount - 1 would otherwise wrap to the largest map).
      page_count_(bitCount == 0 ? 0 : static_cast<int32_t>(((bitCount - 1) >> kPageShift) + 1)),
      heap_(heap),
      pages_(static_cast<uint32_t**>(platform::mem::AllocateZeroed(page_count_ * sizeof(uint32_t*)))) {}

// Pages go first, since the table holds the pointers needed to free them.
PagedBitMap::~PagedBitMap() {
    clear();
    platform::mem::Free(pages_);
}

uint32_t* PagedBitMap::new_page(uint32_t id) noexcept {
    void* block =
        heap_ ? HeapAlloc(heap_, HEAP_ZERO_MEMORY, kPageBytes) : platform::mem::AllocateZeroed(kPageBytes);
    if (!block) {
        return nullptr;
    }
    auto* page = static_cast<uint32_t*>(block);
    pages_[id >> kPageShift] = page;
    return page;
}

void PagedBitMap::free_page(uint32_t* page) const noexcept {
    if (heap_) {
        HeapFree(heap_, 0, page);
    } else {
        platform::mem::Free(page);
    }
}

void PagedBitMap::clear() noexcept {
    if (pages_) {
        for (int32_t i = 0; i < page_count_; ++i) {
            if (pages_[i]) {
                free_page(pages_[i]);
                pages_[i] = nullptr;
            }
        }
    }
    set_count_ = 0;
}

}  // namespace meridane
