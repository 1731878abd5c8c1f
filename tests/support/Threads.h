#pragma once

// Runs work(0) .. work(count - 1) on count threads at once and waits for them all. Concurrency tests count
// their failures in an atomic and check it afterwards, since gtest's assertions are for the main thread.

#include <thread>
#include <vector>

namespace testsupport {

template <typename Work>
void RunOnThreads(int count, const Work& work) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(count));
    for (int index = 0; index < count; ++index) {
        threads.emplace_back(work, index);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace testsupport
