#include "platform/hxcore/sync.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(HxCriticalSection, AutoLockSerialisesThreads) {
    HxCore::HxCriticalSection section;
    // Incremented without atomics: only the lock keeps the count whole.
    long long count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                HxCore::HxAutoLock lock(section);
                ++count;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(count, 80000);
    // Released by every guard: it can be taken again.
    EXPECT_TRUE(section.TryLock());
    section.Unlock();
}

}  // namespace
