/*
 * Supplies the working parts behind the route-index loaders: a file's length, fixed-width values
 * read from a mapped header, and running offsets for arrays laid end to end. The header reads
 * check no bounds, so a caller must keep offset plus value size within the length it opened.
 */
#include "routeindex/route_index_files.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/os/filemap.h"
#include "platform/text/utf.h"

namespace meridane::detail {

uint64_t RouteIndexFileLength(std::u16string_view path) {
    const platform::os::OpenedFile file = platform::os::OpenRegularFile(platform::text::ToUtf8(path));
    if (file.status != platform::os::OpenStatus::Ok) {
        throw std::runtime_error(Memory_mapped_file::kCannotOpen);
    }
    return file.size;
}

uint64_t RouteIndexHeader::u64(size_t offset) const noexcept {
    uint64_t value;
    std::memcpy(&value, data_ + offset, sizeof value);
    return value;
}

uint32_t RouteIndexHeader::u32(size_t offset) const noexcept {
    uint32_t value;
    std::memcpy(&value, data_ + offset, sizeof value);
    return value;
}

float RouteIndexHeader::f32(size_t offset) const noexcept {
    float value;
    std::memcpy(&value, data_ + offset, sizeof value);
    return value;
}

uint64_t RouteIndexOffset::take(uint64_t count, uint64_t width) {
    uint64_t bytes = 0;
    uint64_t end = 0;
    // Both steps are checked before value_ changes, so a throw leaves the offset as it was. From
    // 16, take(3, 8) returns 16 and moves on to 40.
    if (__builtin_mul_overflow(count, width, &bytes) || __builtin_add_overflow(value_, bytes, &end)) {
        throw std::runtime_error(Memory_mapped_file::kCannotMapView);
    }
    const uint64_t start = value_;
    value_ = end;
    return start;
}

}  // namespace meridane::detail
