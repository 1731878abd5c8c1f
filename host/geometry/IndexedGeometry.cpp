#include "host/geometry/IndexedGeometry.h"

#include <atomic>

namespace host {

namespace {

// Objects are used by one thread at a time, but different threads edit different objects.
std::atomic<uint64_t> indexedEdits{0};

}  // namespace

uint64_t IndexedGeometryEdits() noexcept {
    return indexedEdits.load(std::memory_order_acquire);
}

void CountIndexedGeometryEdit() noexcept {
    indexedEdits.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace host
