#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/interfaces/network.h"
#include "platform/com/unknown.h"

namespace meridane {

// One travel mode of a route index: the host's travel-mode object built from the record's JSON text and
// the record's two weight lists. A record whose object could not be created holds none and never matches.
struct IndexedTravelMode {
    ComPtr<ITravelMode> travel_mode;
    std::vector<uint64_t> first_weights;
    std::vector<uint64_t> second_weights;
};

// The travel modes of a route index (".tix"), in file order, with the network build time recorded when the
// index was built. Filled once by ReadIndexedTravelModes, then only read.
struct IndexedTravelModeTable {
    static constexpr const char* kUnsupportedVersion =
        "The index version of the network is no longer supported. Please re-index your network.";

    std::vector<IndexedTravelMode> modes;
    uint64_t build_time = 0;
};

// Fills the table from the ".tix" file; true when it returns. A version outside 0x30000 to 0x3FFFF throws
// kUnsupportedVersion; a record that does not lie inside the file throws the mapping text.
bool ReadIndexedTravelModes(IndexedTravelModeTable& table, std::u16string_view path);

}  // namespace meridane
