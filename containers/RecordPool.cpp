/*
 * Wraps a block pool so that only successful allocations and non-null releases move the counts.
 */
#include "containers/RecordPool.h"

namespace meridane {

// The pool takes the raised size because record_size_ is declared, hence initialised, before
// pool_.
RecordPool::RecordPool(size_t recordSize, HANDLE heap, size_t minimumSize) noexcept
    : record_size_(recordSize < minimumSize ? minimumSize : recordSize),
      pool_(record_size_, heap) {}

void* RecordPool::allocate() noexcept {
    void* record = pool_.allocate();
    if (record) {
        ++live_count_;
        ++total_count_;
    }
    return record;
}

void RecordPool::release(void* record) noexcept {
    if (!record) {
        return;
    }
    pool_.release(record);
    // The total stays, as it falls only on reset.
    --live_count_;
}

void RecordPool::reset() noexcept {
    pool_.free_all();
    live_count_ = 0;
    total_count_ = 0;
}

}  // namespace meridane
