#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "routeindex/Memory_mapped_array.h"

namespace meridane {

// The bypass-path costs of an index (".pix"): per weight, entries of two f32 parts, addressed by the
// 1-based labels of the weight references in ".wix". Loaded once, then only read.
class Memory_mapped_path_weight_storage {
public:
    static constexpr const char* kInvalidFile = "Invalid Memory_mapped_path_weight_storage file!";

    void load(std::u16string_view path);

    uint64_t weight_count() const noexcept { return entries_.size(); }

    const Memory_mapped_array<uint64_t>& entries(uint64_t w) const noexcept { return entries_[w]; }

private:
    std::vector<Memory_mapped_array<uint64_t>> entries_;
};

}  // namespace meridane
