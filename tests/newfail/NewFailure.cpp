/*
 * Replaces the global operator new and delete so that a test can make a chosen allocation fail.
 * Each form of new ends in Allocate, which asks ShouldFail before it touches the heap; the
 * throwing forms go through AllocateOrThrow, which turns null into std::bad_alloc.
 * ScopedNewFailure arms and disarms this through the calling thread's state, so other threads are
 * unaffected. Guards do not nest: an inner one overwrites the outer one's target, and its end
 * disarms both.
 */
#include "tests/newfail/NewFailure.h"

#include <cstddef>
#include <cstdlib>
#include <new>

// The replacement forwards to malloc and free, which AddressSanitizer intercepts, so leaks and misuse are
// still found in the sanitizer build; every form of new and delete is replaced, so none meets another's
// memory.

namespace {

struct ThreadState {
    uint64_t count = 0;
    uint64_t failAt = 0;  // 0: unarmed; else the count at which allocations fail
    bool persistent = false;
    bool triggered = false;
};

// Constant-initialised, so reading it never allocates.
thread_local ThreadState tState;

// Counts every request, armed or not, including the ones it fails. With failAt 12, request 11
// passes, 12 fails, and 13 passes unless the guard is persistent.
bool ShouldFail() noexcept {
    ThreadState& state = tState;
    ++state.count;
    if (state.failAt == 0 || state.count < state.failAt ||
        (state.count > state.failAt && !state.persistent)) {
        return false;
    }
    state.triggered = true;
    return true;
}

void* Allocate(std::size_t size, std::size_t alignment) noexcept {
    if (ShouldFail()) {
        return nullptr;
    }
    // malloc(0) may return null, which callers would take for a failure, while operator new must
    // give a distinct pointer even for size 0.
    if (size == 0) {
        size = 1;
    }
    // The forms without an alignment pass 0 and so take this branch. Memory from either branch may
    // be given to free, which lets all the deletes be alike.
    if (alignment <= alignof(std::max_align_t)) {
        return std::malloc(size);
    }
    void* block = nullptr;
    return ::posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    void* block = Allocate(size, alignment);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

namespace newfail {

uint64_t NewCount() noexcept {
    return tState.count;
}

ScopedNewFailure::ScopedNewFailure(uint64_t failAt, bool persistent) noexcept {
    ThreadState& state = tState;
    // The target is relative to the requests already made: at count 10, a failAt of 1 gives 11,
    // the very next request.
    state.failAt = state.count + failAt;
    state.persistent = persistent;
    state.triggered = false;
}

ScopedNewFailure::~ScopedNewFailure() {
    // Only the target is cleared. The count runs on, and triggered keeps its value until the next
    // guard resets it.
    tState.failAt = 0;
}

bool ScopedNewFailure::Triggered() const noexcept {
    return tState.triggered;
}

}  // namespace newfail

void* operator new(std::size_t size) {
    return AllocateOrThrow(size, 0);
}

void* operator new[](std::size_t size) {
    return AllocateOrThrow(size, 0);
}

// Being noexcept, the nothrow forms call Allocate directly and hand its null to the caller.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, 0);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, 0);
}

void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}

void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment));
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment));
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

void operator delete(void* block, std::align_val_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::align_val_t) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}

void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(block);
}
