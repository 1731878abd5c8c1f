#pragma once

// The one allocation hook. Every allocation whose failure the library must handle goes through these
// functions, so a test can make the k-th allocation on its thread fail and reach every out-of-memory branch.
// Global operator new is left alone: test frameworks and sanitizers keep theirs.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

namespace platform::mem {

// Null on failure (an injected one included). Size 0 allocates one byte so the result is unique.
void* Allocate(size_t size) noexcept;
void* AllocateZeroed(size_t size) noexcept;
// Keeps the old block unchanged on failure, as realloc does.
void* Reallocate(void* block, size_t size) noexcept;
void Free(void* block) noexcept;

// Allocations of a type with extended alignment.
void* AllocateAligned(size_t size, size_t alignment) noexcept;
void FreeAligned(void* block) noexcept;

// Hooked allocations made on this thread so far.
uint64_t AllocationCount() noexcept;

// Bytes requested by the hooked allocations made on this thread so far (a reallocation counts its new size),
// so a test can bound what an operation allocates; freeing does not lower it.
uint64_t AllocatedBytes() noexcept;

// True when the hook decides the next allocation fails; counts it. Used by allocators outside this file
// (private heaps) that must obey the same injection.
bool NextAllocationFails() noexcept;

struct FailureSpec {
    // 1-based index, counted from the guard's construction, of the hooked allocation that fails.
    uint64_t failAt = 1;
    // That allocation and every later one fail.
    bool persistent = false;
};

// Test hook: makes the failAt-th hooked allocation on this thread fail while the guard lives.
class ScopedAllocationFailure {
public:
    explicit ScopedAllocationFailure(FailureSpec plan) noexcept;
    ~ScopedAllocationFailure();
    ScopedAllocationFailure(const ScopedAllocationFailure&) = delete;
    ScopedAllocationFailure& operator=(const ScopedAllocationFailure&) = delete;

    // Whether an allocation was refused under this guard.
    bool Triggered() const noexcept;

private:
    uint64_t previousFailAt_;
    bool previousPersistent_;
    uint64_t startCount_;
};

// Nothrow construction through the hook; null when the allocation fails. Constructor exceptions propagate
// after the block is freed.
template <typename T, typename... Args>
T* New(Args&&... args) noexcept(noexcept(T(std::forward<Args>(args)...))) {
    void* block =
        alignof(T) > alignof(std::max_align_t) ? AllocateAligned(sizeof(T), alignof(T)) : Allocate(sizeof(T));
    if (!block) {
        return nullptr;
    }
    if constexpr (std::is_nothrow_constructible_v<T, Args...>) {
        return ::new (block) T(std::forward<Args>(args)...);
    } else {
        try {
            return ::new (block) T(std::forward<Args>(args)...);
        } catch (...) {
            if constexpr (alignof(T) > alignof(std::max_align_t)) {
                FreeAligned(block);
            } else {
                Free(block);
            }
            throw;
        }
    }
}

// Throwing construction through the hook (std::bad_alloc on failure).
template <typename T, typename... Args>
T* NewOrThrow(Args&&... args) {
    T* p = New<T>(std::forward<Args>(args)...);
    if (!p) {
        throw std::bad_alloc();
    }
    return p;
}

// Destroys and frees an object made by New or NewOrThrow; null is ignored.
template <typename T>
void Delete(T* p) noexcept {
    if (!p) {
        return;
    }
    p->~T();
    if constexpr (alignof(T) > alignof(std::max_align_t)) {
        FreeAligned(p);
    } else {
        Free(p);
    }
}

// std-compatible allocator over the hook; throws std::bad_alloc on failure.
template <typename T>
class Allocator {
public:
    using value_type = T;

    Allocator() noexcept = default;

    template <typename U>
    Allocator(const Allocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        void* block = alignof(T) > alignof(std::max_align_t) ? AllocateAligned(n * sizeof(T), alignof(T))
                                                             : Allocate(n * sizeof(T));
        if (!block) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(block);
    }

    void deallocate(T* p, size_t) noexcept {
        if constexpr (alignof(T) > alignof(std::max_align_t)) {
            FreeAligned(p);
        } else {
            Free(p);
        }
    }

    template <typename U>
    bool operator==(const Allocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace platform::mem
