/*
 * Routes heap requests through a per-thread counter that can refuse a chosen one. Each allocating
 * function asks NextAllocationFails first, and only a request it lets through reaches the C
 * library and the byte total. ScopedAllocationFailure arms the counter and puts back the settings
 * it found when it is destroyed, so guards can nest as long as they end in reverse order on the
 * thread that made them.
 */
#include "platform/os/memory.h"

#include <cstdlib>
#include <cstring>

namespace platform::mem {

namespace {

// Per-thread injection state; failAt_ 0 means no failure is armed.
thread_local uint64_t count_ = 0;
thread_local uint64_t failAt_ = 0;
thread_local bool persistent_ = false;
thread_local uint64_t refused_ = 0;
thread_local uint64_t bytes_ = 0;

// Counts a request the hook has let through.
size_t Counted(size_t size) noexcept {
    bytes_ += size;
    return size;
}

}  // namespace

bool NextAllocationFails() noexcept {
    ++count_;
    if (failAt_ == 0) {
        return false;
    }
    // With failAt_ at 5, request 4 passes and request 5 fails; request 6 fails only when
    // persistent_ is set.
    const bool fails = persistent_ ? count_ >= failAt_ : count_ == failAt_;
    if (fails) {
        ++refused_;
    }
    return fails;
}

void* Allocate(size_t size) noexcept {
    if (NextAllocationFails()) {
        return nullptr;
    }
    return std::malloc(Counted(size == 0 ? 1 : size));
}

void* AllocateZeroed(size_t size) noexcept {
    if (NextAllocationFails()) {
        return nullptr;
    }
    return std::calloc(1, Counted(size == 0 ? 1 : size));
}

void* Reallocate(void* block, size_t size) noexcept {
    if (NextAllocationFails()) {
        return nullptr;
    }
    // Size 0 is raised to 1 because realloc with size 0 may free the block and return null, which
    // a caller would read as a failure.
    return std::realloc(block, Counted(size == 0 ? 1 : size));
}

void Free(void* block) noexcept {
    std::free(block);
}

void* AllocateAligned(size_t size, size_t alignment) noexcept {
    if (NextAllocationFails()) {
        return nullptr;
    }
    // aligned_alloc wants a size that is a multiple of the alignment.
    const size_t rounded = (size + alignment - 1) / alignment * alignment;
    // A sum that wrapped round gives a result below size. Normally 100 bytes at alignment 64
    // become 128.
    if (rounded < size) {
        return nullptr;
    }
    return std::aligned_alloc(alignment, Counted(rounded == 0 ? alignment : rounded));
}

void FreeAligned(void* block) noexcept {
    std::free(block);
}

uint64_t AllocationCount() noexcept {
    return count_;
}

uint64_t AllocatedBytes() noexcept {
    return bytes_;
}

ScopedAllocationFailure::ScopedAllocationFailure(FailureSpec plan) noexcept
    : previousFailAt_(failAt_),
      previousPersistent_(persistent_),
      startCount_(refused_) {
    // The index is relative to the requests already counted: with count_ at 10, failAt 3 refuses
    // request 13. A failAt of 0 acts as 1.
    failAt_ = count_ + (plan.failAt == 0 ? 1 : plan.failAt);
    persistent_ = plan.persistent;
}

ScopedAllocationFailure::~ScopedAllocationFailure() {
    failAt_ = previousFailAt_;
    persistent_ = previousPersistent_;
}

bool ScopedAllocationFailure::Triggered() const noexcept {
    return refused_ != startCount_;
}

}  // namespace platform::mem
