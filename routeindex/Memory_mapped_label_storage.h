#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "routeindex/Memory_mapped_array.h"
#include "routeindex/route_index_files.h"

namespace meridane {

// The labels of an index (".lix"): one row of S one-byte labels per element, the column of a weight id
// being the first whose threshold is at least the id. Rows are kept per slot in file order: edge elements,
// bypass paths, junctions, turns. Loaded once, then only read.
class Memory_mapped_label_storage {
public:
    static constexpr const char* kInvalidFile = "Invalid Memory_mapped_label_storage file!";

    // The slot of an element kind in file order.
    static constexpr uint32_t kSlotOfKind[kRouteIndexElementKindCount] = {2, 0, 3, 1};

    void load(std::u16string_view path);

    uint64_t column_count() const noexcept { return columnCount_; }

    // The element count of a slot in file order.
    uint64_t slot_count(uint32_t slot) const noexcept { return slot < 4 ? counts_[slot] : 0; }

    const std::vector<uint32_t>& thresholds() const noexcept { return thresholds_; }

    const Memory_mapped_array<uint8_t>& labels(uint32_t slot) const noexcept { return labels_[slot]; }

private:
    uint64_t columnCount_ = 0;
    uint64_t counts_[4] = {};
    std::vector<uint32_t> thresholds_;
    Memory_mapped_array<uint8_t> labels_[4];
};

}  // namespace meridane
