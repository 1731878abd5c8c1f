#include "platform/os/heaps.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/os/memory.h"

namespace {

// Every block starts with this header; the caller's memory follows it, 16-byte aligned as on Windows.
struct alignas(16) BlockHeader {
    size_t size;        // bytes the caller asked for; a free pool block keeps its free-list link here
    const void* owner;  // the heap handle the block came from; null once freed
};

// A block of its own allocation carries these links in front of its header, so that HeapDestroy finds it.
struct alignas(16) BlockLinks {
    BlockLinks* previous;
    BlockLinks* next;
};

// Pool memory comes in chunks that start with this link.
struct alignas(16) ChunkHeader {
    ChunkHeader* next;
};

static_assert(sizeof(BlockHeader) == 16 && sizeof(BlockLinks) == 16 && sizeof(ChunkHeader) == 16);

constexpr size_t kHeaderSize = sizeof(BlockHeader);
constexpr size_t kGranule = 16;
// Blocks whose header and body fit this many bytes come from a private heap's pool; larger ones (and, under
// MERIDANE_PLAIN_HEAPS, all) are allocations of their own.
constexpr size_t kLargestPoolBlock = 1024;
constexpr size_t kClassCount = kLargestPoolBlock / kGranule;
constexpr size_t kChunkSize = size_t{64} << 10;
constexpr size_t kMaxBlockSize = std::numeric_limits<size_t>::max() - sizeof(BlockLinks) - kHeaderSize;

constexpr DWORD HEAP_REALLOC_IN_PLACE_ONLY = 0x10;

// The process heap's handle: the address of this object.
const char processHeapTag = 0;

HANDLE ProcessHeapHandle() noexcept {
    return const_cast<char*>(&processHeapTag);
}

BlockHeader* HeaderOf(const void* block) noexcept {
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(const_cast<void*>(block)) - kHeaderSize);
}

void* BodyOf(BlockHeader* header) noexcept {
    return reinterpret_cast<char*>(header) + kHeaderSize;
}

bool InPool(size_t size) noexcept {
#if defined(MERIDANE_PLAIN_HEAPS)
    // Plain allocations, so AddressSanitizer sees a use after HeapFree or HeapDestroy.
    (void)size;
    return false;
#else
    return size <= kLargestPoolBlock - kHeaderSize;
#endif
}

// A private heap: small blocks from chunks with a free list per size class, larger blocks on their own in a
// list, and everything released at once when the heap is destroyed. One thread uses it, so it has no lock.
// Each HeapAlloc counts as one hooked allocation, whatever the pool does for it, so failure sweeps see the
// same count in every build.
class PrivateHeap {
public:
    static constexpr uint64_t kLiveMagic = 0x4D4552494845415Full;  // marks a heap that is not destroyed

    PrivateHeap() noexcept { own_.previous = own_.next = &own_; }

    PrivateHeap(const PrivateHeap&) = delete;
    PrivateHeap& operator=(const PrivateHeap&) = delete;

    ~PrivateHeap() {
        magic_ = 0;
        while (chunks_) {
            ChunkHeader* next = chunks_->next;
            std::free(chunks_);
            chunks_ = next;
        }
        for (BlockLinks* links = own_.next; links != &own_;) {
            BlockLinks* next = links->next;
            platform::mem::Free(links);
            links = next;
        }
    }

    bool IsLive() const noexcept { return magic_ == kLiveMagic; }

    // Storage for a header and size bytes; null on failure.
    BlockHeader* AllocateBlock(size_t size) noexcept {
        if (!InPool(size)) {
            auto* links =
                static_cast<BlockLinks*>(platform::mem::Allocate(sizeof(BlockLinks) + kHeaderSize + size));
            if (!links) {
                return nullptr;
            }
            links->previous = own_.previous;
            links->next = &own_;
            own_.previous->next = links;
            own_.previous = links;
            return reinterpret_cast<BlockHeader*>(links + 1);
        }
        if (platform::mem::NextAllocationFails()) {
            return nullptr;
        }
        const size_t klass = ClassOf(size);
        if (void* reused = freeLists_[klass]) {
            auto* header = static_cast<BlockHeader*>(reused);
            freeLists_[klass] = reinterpret_cast<void*>(header->size);
            return header;
        }
        const size_t total = (klass + 1) * kGranule;
        if (static_cast<size_t>(end_ - cursor_) < total) {
            // The chunk was counted with the block above; the rest of the old chunk stays unused.
            auto* chunk = static_cast<ChunkHeader*>(std::malloc(kChunkSize));
            if (!chunk) {
                return nullptr;
            }
            chunk->next = chunks_;
            chunks_ = chunk;
            cursor_ = reinterpret_cast<char*>(chunk + 1);
            end_ = reinterpret_cast<char*>(chunk) + kChunkSize;
        }
        auto* header = reinterpret_cast<BlockHeader*>(cursor_);
        cursor_ += total;
        return header;
    }

    void FreeBlock(BlockHeader* header) noexcept {
        if (!InPool(header->size)) {
            BlockLinks* links = reinterpret_cast<BlockLinks*>(header) - 1;
            links->previous->next = links->next;
            links->next->previous = links->previous;
            platform::mem::Free(links);
            return;
        }
        const size_t klass = ClassOf(header->size);
        header->size = reinterpret_cast<size_t>(freeLists_[klass]);
        freeLists_[klass] = header;
    }

private:
    static size_t ClassOf(size_t size) noexcept { return (kHeaderSize + size + kGranule - 1) / kGranule - 1; }

    uint64_t magic_ = kLiveMagic;
    ChunkHeader* chunks_ = nullptr;
    char* cursor_ = nullptr;
    char* end_ = nullptr;
    void* freeLists_[kClassCount] = {};
    BlockLinks own_;  // sentinel of the circular list of blocks of their own
};

PrivateHeap* PrivateHeapOf(HANDLE heap) noexcept {
    if (!heap || heap == ProcessHeapHandle()) {
        return nullptr;
    }
    auto* privateHeap = static_cast<PrivateHeap*>(heap);
    return privateHeap->IsLive() ? privateHeap : nullptr;
}

bool IsHeap(HANDLE heap) noexcept {
    return heap == ProcessHeapHandle() || PrivateHeapOf(heap) != nullptr;
}

BlockHeader* AllocateBlock(HANDLE heap, size_t size) noexcept {
    if (heap == ProcessHeapHandle()) {
        return static_cast<BlockHeader*>(platform::mem::Allocate(kHeaderSize + size));
    }
    return PrivateHeapOf(heap)->AllocateBlock(size);
}

void FreeBlock(HANDLE heap, BlockHeader* header) noexcept {
    if (heap == ProcessHeapHandle()) {
        platform::mem::Free(header);
    } else {
        PrivateHeapOf(heap)->FreeBlock(header);
    }
}

// The header of a caller's block when it belongs to heap; null otherwise.
BlockHeader* OwnedHeader(HANDLE heap, const void* block) noexcept {
    if (!block || !IsHeap(heap)) {
        return nullptr;
    }
    BlockHeader* header = HeaderOf(block);
    return header->owner == heap ? header : nullptr;
}

}  // namespace

HANDLE GetProcessHeap() noexcept {
    return ProcessHeapHandle();
}

HANDLE HeapCreate(DWORD, SIZE_T, SIZE_T) noexcept {
    // The initial and maximum sizes are not enforced: a heap grows as its blocks need.
    return platform::mem::New<PrivateHeap>();
}

BOOL HeapDestroy(HANDLE heap) noexcept {
    PrivateHeap* privateHeap = PrivateHeapOf(heap);
    if (!privateHeap) {
        return FALSE;
    }
    platform::mem::Delete(privateHeap);
    return TRUE;
}

void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) noexcept {
    if (!IsHeap(heap) || size > kMaxBlockSize) {
        return nullptr;
    }
    BlockHeader* header = AllocateBlock(heap, size);
    if (!header) {
        return nullptr;
    }
    header->size = size;
    header->owner = heap;
    void* body = BodyOf(header);
    if (flags & HEAP_ZERO_MEMORY) {
        std::memset(body, 0, size);
    }
    return body;
}

void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, SIZE_T size) noexcept {
    BlockHeader* header = OwnedHeader(heap, block);
    if (!header || size > kMaxBlockSize) {
        return nullptr;
    }
    const size_t oldSize = header->size;
    if (flags & HEAP_REALLOC_IN_PLACE_ONLY) {
        // A block's size decides where it is freed to, so a block never changes size where it lies.
        return size == oldSize ? block : nullptr;
    }
    void* moved = HeapAlloc(heap, 0, size);
    if (!moved) {
        return nullptr;
    }
    std::memcpy(moved, block, std::min(oldSize, size));
    if ((flags & HEAP_ZERO_MEMORY) && size > oldSize) {
        std::memset(static_cast<char*>(moved) + oldSize, 0, size - oldSize);
    }
    header->owner = nullptr;
    FreeBlock(heap, header);
    return moved;
}

BOOL HeapFree(HANDLE heap, DWORD, void* block) noexcept {
    if (!block) {
        return IsHeap(heap) ? TRUE : FALSE;
    }
    BlockHeader* header = OwnedHeader(heap, block);
    if (!header) {
        return FALSE;
    }
    // The owner is cleared first, so a second HeapFree of a pool block is refused.
    header->owner = nullptr;
    FreeBlock(heap, header);
    return TRUE;
}

SIZE_T HeapSize(HANDLE heap, DWORD, const void* block) noexcept {
    const BlockHeader* header = OwnedHeader(heap, block);
    return header ? header->size : static_cast<SIZE_T>(-1);
}
