#pragma once

// A hand-made route index small enough to read: 3 junctions, 2 network edges (4 edge elements), 1 turn and
// 1 bypass path, with 2 weights, both adjacency sets, 2 label columns and 1 bypass-path cost, written to a
// folder as a file set; and byte patches of the written files.
//
// Weights (stored value per element, or the kind's default):
//   weight 0: junctions {1, 2, 3}, edges {10, 11, 12, 13}, turns {5}, bypass paths default 7
//   weight 1: junctions default 0.5, edges {20, 21, 22, 23}, turns default 9, bypass paths default FLT_MAX
// Adjacency set 0: element 0 has entries 0 and 1, element 1 none, element 2 entry 2, element 3 (the last)
// entry 3, its run ending at the entry count. Set 1 is empty.
// Labels: thresholds {0, 5}: weight 0 reads column 0, weights 1 to 5 column 1, weight 6 no column.
// Network edge 1 is edge elements 0 (along) and 1 (against), edge 2 elements 2 and 3; E = 2.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "host/routeindex/RouteIndexDescription.h"
#include "host/routeindex/RouteIndexWriter.h"
#include "platform/text/utf.h"

namespace meridane::testing {

using host::routeindex::RouteIndexDescription;

inline uint64_t PackPathWeight(float part0, float part1) {
    uint32_t low;
    uint32_t high;
    std::memcpy(&low, &part0, 4);
    std::memcpy(&high, &part1, 4);
    return uint64_t{low} | (uint64_t{high} << 32);
}

inline uint64_t Adjacency(uint32_t connector, uint64_t type, uint32_t neighbour, uint64_t flags) {
    return host::routeindex::MakeAdjacencyEntry(connector, type, neighbour, flags);
}

inline RouteIndexDescription SmallRouteIndex() {
    using host::routeindex::kConnectorBypassPath;
    using host::routeindex::kConnectorJunction;
    using host::routeindex::kConnectorTurn;
    using host::routeindex::kDirectionFlag1;
    using host::routeindex::kDirectionFlag2;
    using host::routeindex::kNoIndexId;
    RouteIndexDescription d;
    d.junctionBound = 3;
    d.networkEdgeCount = 2;
    d.turnBound = 1;
    d.junctionToIndex = {kNoIndexId, 0, 1, 2};
    d.edgeToIndex = {kNoIndexId, 0, 2, kNoIndexId, 1, 3};
    d.turnToIndex = {kNoIndexId, 0};
    d.indexToJunction = {1, 2, 3};
    d.indexToEdge = {1, 4, 2, 5};
    d.indexToTurn = {1};
    d.junctionData = {1, 0, 3};
    d.edgeData = {0x10, 0x20, 0x10, 0x50};
    d.turnData = {uint64_t{0} | (uint64_t{2} << 32)};
    d.bypassPathCount = 1;
    d.turnOffsets = {0, 1, 1, 2, 2};
    d.turnIds = {0, 0};
    d.weights.resize(2);
    d.weights[0][0] = {0.0f, true, {1, 2, 3}};
    d.weights[0][1] = {0.0f, true, {10, 11, 12, 13}};
    d.weights[0][2] = {0.0f, true, {5}};
    d.weights[0][3] = {7.0f, false, {}};
    d.weights[1][0] = {0.5f, false, {}};
    d.weights[1][1] = {0.0f, true, {20, 21, 22, 23}};
    d.weights[1][2] = {9.0f, false, {}};
    d.adjacency[0].entries = {Adjacency(1, kConnectorJunction, 2, kDirectionFlag1),
                              Adjacency(0, kConnectorTurn, 3, kDirectionFlag1 | kDirectionFlag2),
                              Adjacency(0, kConnectorBypassPath, 0, kDirectionFlag2), Adjacency(2, 3, 1, 0)};
    d.adjacency[0].offsets = {0, 2, 2, 3};
    d.adjacency[1].offsets = {0, 0, 0, 0};
    d.labelThresholds = {0, 5};
    d.labels[0] = {1, 2, 3, 4, 5, 6, 7, 8};  // edge elements
    d.labels[1] = {9, 10};                   // bypass paths
    d.labels[2] = {11, 12, 13, 14, 15, 16};  // junctions
    d.labels[3] = {17, 18};                  // turns
    d.pathWeights = {{PackPathWeight(1.5f, 2.5f)}, {}};
    d.order = {3, 2, 1, 0};
    d.buildTime = 0x1234567890ull;
    d.travelModes.push_back({R"({"name":"Drive","impedanceAttributeName":"Minutes"})", {0, 1}, {1, 0}});
    return d;
}

// The base path of an index named "Streets" in the folder, written from the description.
inline std::u16string WriteIndex(const std::filesystem::path& folder,
                                 const RouteIndexDescription& description,
                                 const std::string& name = "Streets") {
    const std::string base = (folder / name).string();
    host::routeindex::WriteRouteIndexFiles(description, base);
    return platform::text::FromUtf8(base);
}

inline std::filesystem::path FileOf(std::u16string_view base, std::string_view extension) {
    return std::filesystem::path(platform::text::ToUtf8(base) + std::string(extension));
}

// Overwrites bytes of a written file at offset.
inline void Patch(const std::filesystem::path& file, uint64_t offset, const void* bytes, size_t size) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!stream.good()) {
        throw std::runtime_error("cannot patch " + file.string());
    }
}

template <typename T>
void PatchValue(const std::filesystem::path& file, uint64_t offset, T value) {
    Patch(file, offset, &value, sizeof value);
}

}  // namespace meridane::testing
