#pragma once

#include <cstdint>
#include <string_view>

#include "routeindex/Memory_mapped_array.h"

namespace meridane {

// One adjacency set of an index (".aix.0" or ".aix.1"): the entries of every edge element, one run per
// element in element order, found through one offset per element. Loaded once, then only read.
//
// Entry bits: 0-31 connector id, 32-33 connector type, 34-61 neighbouring edge element, 62 and 63 the
// direction flags 1 and 2.
class Memory_mapped_adjacency_storage {
public:
    static constexpr const char* kInvalidFile = "Invalid Memory_mapped_adjacency_storage file!";

    void load(std::u16string_view path);

    const Memory_mapped_array<uint64_t>& entries() const noexcept { return entries_; }

    const Memory_mapped_array<uint32_t>& offsets() const noexcept { return offsets_; }

private:
    Memory_mapped_array<uint64_t> entries_;
    Memory_mapped_array<uint32_t> offsets_;
};

}  // namespace meridane
