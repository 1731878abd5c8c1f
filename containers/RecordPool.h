#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/types.h"

#include "containers/BlockPool.h"

namespace meridane {

// A BlockPool that counts the records it hands out: live (handed out and not given back) and total (handed
// out since the last reset). The search engine keeps one per record kind. One owner, one thread.
class RecordPool {
public:
    // The record size is raised to minimumSize (the record kind's least size) when smaller.
    RecordPool(size_t recordSize, HANDLE heap, size_t minimumSize = 0) noexcept;

    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;

    // A record, or null when a new block cannot be had.
    void* allocate() noexcept;

    // Gives a record back.
    void release(void* record) noexcept;

    // Frees every block; both counts return to 0.
    void reset() noexcept;

    size_t record_size() const noexcept { return record_size_; }

    int32_t live_count() const noexcept { return live_count_; }

    int32_t total_count() const noexcept { return total_count_; }

    const BlockPool& pool() const noexcept { return pool_; }

    BlockPool& pool() noexcept { return pool_; }

private:
    size_t record_size_;
    BlockPool pool_;
    int32_t live_count_ = 0;
    int32_t total_count_ = 0;
};

}  // namespace meridane
