#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace meridane {

// Fixed-size entries of one type for the label heaps, cut from 8184-byte blocks: a free list linked through
// each free entry's first word, and a chain of blocks linked through each block's last 8 bytes. Blocks are
// kept until the pool ends, so later searches reuse the entries of earlier ones. One pool per thread and
// entry type (Instance), so no two threads ever share a free list; an entry goes back to the pool of the
// thread that took it, which holds since a heap belongs to one search on one thread.
template <typename T>
class LabelPool {
public:
    static constexpr size_t kBlockSize = 8184;
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(sizeof(T) >= sizeof(void*) && alignof(T) <= alignof(std::max_align_t));

    // Entries per block: what is left once the chain link is taken, in whole entries.
    static constexpr size_t kEntriesPerBlock = (kBlockSize - sizeof(void*)) / sizeof(T);
    static_assert(kEntriesPerBlock >= 1);

    LabelPool() = default;
    LabelPool(const LabelPool&) = delete;
    LabelPool& operator=(const LabelPool&) = delete;

    ~LabelPool() {
        while (blocks_ != nullptr) {
            std::byte* next = Link(blocks_);
            ::operator delete(blocks_);
            blocks_ = next;
        }
    }

    // The pool of the calling thread.
    static LabelPool& Instance() {
        thread_local LabelPool pool;
        return pool;
    }

    // An entry with indeterminate contents; a block that cannot be had throws std::bad_alloc.
    T* take() {
        if (free_ == nullptr) {
            add_block();
        }
        void* entry = free_;
        free_ = *static_cast<void**>(entry);
        return static_cast<T*>(entry);
    }

    void give_back(T* entry) noexcept {
        *reinterpret_cast<void**>(entry) = free_;
        free_ = entry;
    }

    uint64_t block_count() const noexcept { return blockCount_; }

private:
    static std::byte*& Link(std::byte* block) noexcept {
        return *reinterpret_cast<std::byte**>(block + kBlockSize - sizeof(void*));
    }

    void add_block() {
        auto* block = static_cast<std::byte*>(::operator new(kBlockSize));
        Link(block) = blocks_;
        blocks_ = block;
        ++blockCount_;
        // The new entries form the free list in address order.
        for (size_t i = kEntriesPerBlock; i-- > 0;) {
            void* entry = block + i * sizeof(T);
            *static_cast<void**>(entry) = free_;
            free_ = entry;
        }
    }

    void* free_ = nullptr;
    std::byte* blocks_ = nullptr;
    uint64_t blockCount_ = 0;
};

}  // namespace meridane
