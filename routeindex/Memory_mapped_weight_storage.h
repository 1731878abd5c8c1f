#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "routeindex/Memory_mapped_array.h"
#include "routeindex/route_index_files.h"

namespace meridane {

// The weights of an index (".wix"): per weight and element kind either one stored f32 per element or a
// default value for every element of the kind. Loaded once, then only read.
class Memory_mapped_weight_storage {
public:
    static constexpr const char* kInvalidFile = "Invalid Memory_mapped_weight_storage file!";

    void load(std::u16string_view path);

    uint64_t count(uint32_t kind) const noexcept {
        return kind < kRouteIndexElementKindCount ? counts_[kind] : 0;
    }

    uint64_t weight_count() const noexcept { return weightCount_; }

    // Weight w of element i of the kind; the caller has checked kind, w and i.
    float weight(uint32_t kind, uint64_t w, uint64_t i) const noexcept;

private:
    struct Kind {
        std::vector<float> defaults;
        std::vector<uint8_t> stored;
        std::vector<Memory_mapped_array<float>> arrays;
    };

    uint64_t counts_[kRouteIndexElementKindCount] = {};
    uint64_t weightCount_ = 0;
    Kind kinds_[kRouteIndexElementKindCount];
};

}  // namespace meridane
