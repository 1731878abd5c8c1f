/*
 * Maps the entry arrays of a path weight file, one per weight. load reads the weight count, then
 * that many 8-byte entry counts, and only then places the arrays one after another behind the
 * counts.
 */
#include "routeindex/Memory_mapped_path_weight_storage.h"

#include <stdexcept>

#include "routeindex/route_index_files.h"

namespace meridane {

namespace {

constexpr size_t kHeaderLength = 24;

}  // namespace

void Memory_mapped_path_weight_storage::load(std::u16string_view path) {
    uint64_t weightCount = 0;
    {
        const detail::RouteIndexHeader header(path, kHeaderLength);
        if (header.u64(0) != kRouteIndexFormat || header.u64(8) != 4) {
            throw std::runtime_error(kInvalidFile);
        }
        weightCount = header.u64(16);
    }
    // The entry counts must lie in the file before their count sizes anything.
    const uint64_t length = detail::RouteIndexFileLength(path);
    // Division keeps the test exact for counts whose product with 8 would overflow; with 40 bytes
    // after the header, 5 weights pass and 6 throw.
    if (weightCount > (length - kHeaderLength) / 8) {
        throw std::runtime_error(Memory_mapped_file::kCannotMapView);
    }
    std::vector<uint64_t> counts(weightCount);
    if (weightCount != 0) {
        const detail::RouteIndexHeader header(path, kHeaderLength + 8 * weightCount);
        for (uint64_t w = 0; w < weightCount; ++w) {
            counts[w] = header.u64(kHeaderLength + 8 * w);
        }
    }
    entries_.resize(weightCount);
    detail::RouteIndexOffset offset(kHeaderLength + 8 * weightCount);
    for (uint64_t w = 0; w < weightCount; ++w) {
        entries_[w].map(path, offset.take(counts[w], 8), counts[w]);
    }
}

}  // namespace meridane
