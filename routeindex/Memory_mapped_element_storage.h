#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "routeindex/Memory_mapped_array.h"
#include "routeindex/route_index_files.h"

namespace meridane {

// The elements of an index (".eix"): the count of each kind, the data word of each junction, edge element
// and turn, and per edge element the sorted list of the turns that touch it. Loaded once, then only read;
// the accessors copy values out and keep nothing, so threads may share it.
class Memory_mapped_element_storage {
public:
    static constexpr const char* kInvalidFile = "Invalid Memory_mapped_element_storage file!";

    // Throws kInvalidFile for a header other than the format's, or turn offsets that are neither absent nor
    // one per edge element and one more; a window outside the file throws the mapping text.
    void load(std::u16string_view path);

    uint64_t count(uint32_t kind) const noexcept {
        return kind < kRouteIndexElementKindCount ? counts_[kind] : 0;
    }

    const Memory_mapped_array<uint32_t>& node_data() const noexcept { return nodeData_; }

    const Memory_mapped_array<uint8_t>& edge_data() const noexcept { return edgeData_; }

    const Memory_mapped_array<uint64_t>& turn_data() const noexcept { return turnData_; }

    const Memory_mapped_array<uint32_t>& turn_offsets() const noexcept { return turnOffsets_; }

    const Memory_mapped_array<uint32_t>& turn_ids() const noexcept { return turnIds_; }

private:
    uint64_t counts_[kRouteIndexElementKindCount] = {};
    Memory_mapped_array<uint32_t> nodeData_;
    Memory_mapped_array<uint8_t> edgeData_;
    Memory_mapped_array<uint64_t> turnData_;
    Memory_mapped_array<uint32_t> turnOffsets_;
    Memory_mapped_array<uint32_t> turnIds_;
};

}  // namespace meridane
