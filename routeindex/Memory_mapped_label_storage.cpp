/*
 * Reads a label file's header and column thresholds into memory and maps the label rows of the
 * four slots behind them. The header's counts size all that follows, so load tests them before
 * use: the columns against the file length, then the byte total of each slot for overflow.
 */
#include "routeindex/Memory_mapped_label_storage.h"

#include <stdexcept>

namespace meridane {

namespace {

constexpr size_t kHeaderLength = 56;

}  // namespace

void Memory_mapped_label_storage::load(std::u16string_view path) {
    {
        const detail::RouteIndexHeader header(path, kHeaderLength);
        if (header.u64(0) != kRouteIndexFormat || header.u64(8) != 1) {
            throw std::runtime_error(kInvalidFile);
        }
        columnCount_ = header.u64(16);
        for (uint32_t slot = 0; slot < 4; ++slot) {
            counts_[slot] = header.u64(24 + 8 * size_t{slot});
        }
    }
    // The thresholds must lie in the file before their count sizes anything.
    const uint64_t length = detail::RouteIndexFileLength(path);
    // Dividing the space left avoids 8 * columnCount_, which a huge count could wrap round to a
    // small number.
    if (columnCount_ > (length - kHeaderLength) / 8) {
        throw std::runtime_error(Memory_mapped_file::kCannotMapView);
    }
    thresholds_.resize(columnCount_);
    if (columnCount_ != 0) {
        const detail::RouteIndexHeader columns(path, kHeaderLength + 8 * columnCount_);
        for (uint64_t c = 0; c < columnCount_; ++c) {
            // Thresholds take 8 bytes each in the file; the low 32 bits are kept.
            thresholds_[c] = static_cast<uint32_t>(columns.u64(kHeaderLength + 8 * c));
        }
    }
    detail::RouteIndexOffset offset(kHeaderLength + 8 * columnCount_);
    for (uint32_t slot = 0; slot < 4; ++slot) {
        uint64_t bytes = 0;
        if (__builtin_mul_overflow(counts_[slot], columnCount_, &bytes)) {
            throw std::runtime_error(Memory_mapped_file::kCannotMapView);
        }
        labels_[slot].map(path, offset.take(bytes, 1), bytes);
    }
}

}  // namespace meridane
