#pragma once

// A route index as plain values, the input of WriteRouteIndexFiles: every array of the file set of one
// index, with the counts and lengths the file headers carry derived from the arrays. Index ids of each
// element kind (0 junctions, 1 edge elements, 2 turns, 3 bypass paths) run from 0.

#include <array>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

namespace host::routeindex {

inline constexpr uint32_t kNoIndexId = 0xFFFFFFFF;
inline constexpr float kImpassable = FLT_MAX;

// Adjacency entry fields.
inline constexpr uint64_t kConnectorJunction = 0;
inline constexpr uint64_t kConnectorBypassPath = 1;
inline constexpr uint64_t kConnectorTurn = 2;
inline constexpr uint64_t kDirectionFlag1 = uint64_t{1} << 62;
inline constexpr uint64_t kDirectionFlag2 = uint64_t{1} << 63;

constexpr uint64_t MakeAdjacencyEntry(uint32_t connector,
                                      uint64_t connectorType,
                                      uint32_t neighbour,
                                      uint64_t flags) {
    return uint64_t{connector} | (connectorType << 32) | ((uint64_t{neighbour} & 0x0FFFFFFF) << 34) | flags;
}

struct RouteIndexDescription {
    // ".iix": network ids to index ids and back. The against direction of network edge e is entry
    // e + 1 + networkEdgeCount of edgeToIndex. Each pair of arrays shares one length in the file: the
    // shorter is padded with kNoIndexId.
    uint32_t junctionBound = 0;
    uint32_t networkEdgeCount = 0;
    uint32_t turnBound = 0;
    std::vector<uint32_t> junctionToIndex;
    std::vector<uint32_t> edgeToIndex;
    std::vector<uint32_t> turnToIndex;
    std::vector<uint32_t> indexToJunction;
    std::vector<uint32_t> indexToEdge;
    std::vector<uint32_t> indexToTurn;

    // ".eix": one data value per junction, edge element and turn; the counts are the array sizes.
    std::vector<uint32_t> junctionData;
    std::vector<uint8_t> edgeData;
    std::vector<uint64_t> turnData;
    uint64_t bypassPathCount = 0;
    // Empty, or one offset per edge element and the end.
    std::vector<uint32_t> turnOffsets;
    std::vector<uint32_t> turnIds;

    // ".wix": per weight and element kind, a default value and, when stored, one value per element.
    struct WeightOfKind {
        float defaultValue = kImpassable;
        bool stored = false;
        std::vector<float> values;
    };

    using Weight = std::array<WeightOfKind, 4>;
    std::vector<Weight> weights;

    // ".aix.0" and ".aix.1": per set the entries and one offset per edge element.
    struct AdjacencySet {
        std::vector<uint64_t> entries;
        std::vector<uint32_t> offsets;
    };

    std::array<AdjacencySet, 2> adjacency;

    // ".lix": column thresholds and, per slot in file order (edge elements, bypass paths, junctions, turns),
    // count x columns label bytes.
    std::vector<uint64_t> labelThresholds;
    std::array<std::vector<uint8_t>, 4> labels;

    // ".pix": per weight, entries of two f32 parts packed low then high.
    std::vector<std::vector<uint64_t>> pathWeights;

    // ".graph.iperm": one order value per edge element.
    std::vector<uint32_t> order;

    // ".tix".
    struct TravelModeRecord {
        // UTF-8 JSON text of the travel mode.
        std::string json;
        std::vector<uint64_t> firstWeights;
        std::vector<uint64_t> secondWeights;
    };

    uint64_t version = 0x30000;
    uint64_t buildTime = 0;
    std::vector<TravelModeRecord> travelModes;
};

}  // namespace host::routeindex
