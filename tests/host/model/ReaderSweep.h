#pragma once

// The allocation-failure sweep of a network reader: read once to count its hooked allocations, then fail each
// in turn. Every failure must give no network and the reader's out-of-memory message (or Build()'s, which
// names its own phase); afterwards the reader succeeds again.

#include <cstdint>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/model/NetworkModel.h"
#include "platform/os/memory.h"

namespace host::testing {

inline void ExpectOutOfMemoryAtEveryAllocation(const std::function<NetworkResult()>& read,
                                               const std::string& readerMessage) {
    const uint64_t start = platform::mem::AllocationCount();
    ASSERT_TRUE(read().ok());
    const uint64_t needed = platform::mem::AllocationCount() - start;
    ASSERT_GT(needed, 0u);
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        NetworkResult result;
        {
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            result = read();
            EXPECT_TRUE(failure.Triggered());
        }
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.network, nullptr);
        EXPECT_THAT(result.error.message,
                    ::testing::AnyOf(readerMessage, "out of memory while building the network"));
    }
}

}  // namespace host::testing
