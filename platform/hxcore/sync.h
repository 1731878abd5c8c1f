#pragma once

// A lock for code shared between threads, and its scope guard. Not recursive: a thread that holds the lock
// must not take it again.

#include <mutex>

namespace HxCore {

class HxCriticalSection {
public:
    HxCriticalSection() = default;
    HxCriticalSection(const HxCriticalSection&) = delete;
    HxCriticalSection& operator=(const HxCriticalSection&) = delete;

    void Lock() noexcept { mutex_.lock(); }

    void Unlock() noexcept { mutex_.unlock(); }

    bool TryLock() noexcept { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

// Holds a critical section for its lifetime.
class HxAutoLock {
public:
    explicit HxAutoLock(HxCriticalSection& section) noexcept : section_(section) { section_.Lock(); }

    ~HxAutoLock() { section_.Unlock(); }

    HxAutoLock(const HxAutoLock&) = delete;
    HxAutoLock& operator=(const HxAutoLock&) = delete;

private:
    HxCriticalSection& section_;
};

}  // namespace HxCore
