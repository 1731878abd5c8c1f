/*
 * Checks the 32-byte header of an adjacency file and then maps the two arrays behind it, entries
 * first and offsets second.
 */
#include "routeindex/Memory_mapped_adjacency_storage.h"

#include <stdexcept>

#include "routeindex/route_index_files.h"

namespace meridane {

namespace {

constexpr size_t kHeaderLength = 32;
constexpr uint64_t kEntryWidth = 8;

}  // namespace

void Memory_mapped_adjacency_storage::load(std::u16string_view path) {
    uint64_t entryCount = 0;
    uint64_t offsetCount = 0;
    {
        const detail::RouteIndexHeader header(path, kHeaderLength);
        if (header.u64(0) != kRouteIndexFormat || header.u64(8) != kEntryWidth) {
            throw std::runtime_error(kInvalidFile);
        }
        entryCount = header.u64(16);
        offsetCount = header.u64(24);
    }
    // Each take starts where the last one ended, so the calls follow the file's order: 10 entries
    // fill bytes 32 to 111, and the offsets start at 112.
    detail::RouteIndexOffset offset(kHeaderLength);
    entries_.map(path, offset.take(entryCount, kEntryWidth), entryCount);
    offsets_.map(path, offset.take(offsetCount, 4), offsetCount);
}

}  // namespace meridane
