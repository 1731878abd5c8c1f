/*
 * Loads the weights of each element kind and serves them one at a time. load reads the counts,
 * then a table of per-weight descriptors, then maps an array just for those pairs of weight and
 * kind that store one. weight chooses between array and default by the same stored flag, so the
 * flag and the mapping must stay in step.
 */
#include "routeindex/Memory_mapped_weight_storage.h"

#include <stdexcept>

namespace meridane {

namespace {

constexpr size_t kHeaderLength = 56;
// A descriptor has 8 bytes for each of the four kinds: the default as a float, then the stored
// flag in the fifth byte. Weight 1 of kind 2 is at 56 + 32 + 16 = 104, its flag at 108.
constexpr uint64_t kDescriptorLength = 32;

}  // namespace

void Memory_mapped_weight_storage::load(std::u16string_view path) {
    {
        const detail::RouteIndexHeader header(path, kHeaderLength);
        if (header.u64(0) != kRouteIndexFormat || header.u64(8) != kRouteIndexElementKindCount) {
            throw std::runtime_error(kInvalidFile);
        }
        weightCount_ = header.u64(16);
        for (uint32_t kind = 0; kind < kRouteIndexElementKindCount; ++kind) {
            counts_[kind] = header.u64(24 + 8 * size_t{kind});
        }
    }
    // The descriptors must lie in the file before the weight count sizes anything.
    const uint64_t length = detail::RouteIndexFileLength(path);
    if (weightCount_ > (length - kHeaderLength) / kDescriptorLength) {
        throw std::runtime_error(Memory_mapped_file::kCannotMapView);
    }
    for (Kind& kind : kinds_) {
        kind.defaults.resize(weightCount_);
        kind.stored.resize(weightCount_);
        kind.arrays.resize(weightCount_);
    }
    if (weightCount_ != 0) {
        const detail::RouteIndexHeader descriptors(path, kHeaderLength + weightCount_ * kDescriptorLength);
        for (uint64_t w = 0; w < weightCount_; ++w) {
            for (uint32_t kind = 0; kind < kRouteIndexElementKindCount; ++kind) {
                const size_t at = kHeaderLength + w * kDescriptorLength + 8 * size_t{kind};
                kinds_[kind].defaults[w] = descriptors.f32(at);
                kinds_[kind].stored[w] = descriptors.u8(at + 4);
            }
        }
    }
    detail::RouteIndexOffset offset(kHeaderLength + weightCount_ * kDescriptorLength);
    for (uint64_t w = 0; w < weightCount_; ++w) {
        for (uint32_t kind = 0; kind < kRouteIndexElementKindCount; ++kind) {
            // A pair that relies on its default has no array in the file, so taking space for it
            // would shift every later array.
            if (kinds_[kind].stored[w] != 0 && counts_[kind] != 0) {
                kinds_[kind].arrays[w].map(path, offset.take(counts_[kind], 4), counts_[kind]);
            }
        }
    }
}

float Memory_mapped_weight_storage::weight(uint32_t kind, uint64_t w, uint64_t i) const noexcept {
    const Kind& k = kinds_[kind];
    return k.stored[w] != 0 ? k.arrays[w].at(i) : k.defaults[w];
}

}  // namespace meridane
