#pragma once

// The vocabulary of route-index files shared by their readers: element kinds, the file extensions of one
// index, the format number, the impassable cost, and the checked header and offset arithmetic every loader
// uses. All values are little-endian.

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "routeindex/Memory_mapped_file.h"

namespace meridane {

static_assert(std::endian::native == std::endian::little, "route-index files are read in place");

// Kinds of index elements; index ids of each kind run from 0 to the kind's count minus 1.
enum RouteIndexElementKind : uint32_t {
    kRouteIndexJunction = 0,
    kRouteIndexEdge = 1,
    kRouteIndexTurn = 2,
    kRouteIndexBypassPath = 3,
};

inline constexpr uint32_t kRouteIndexElementKindCount = 4;

// One element of the index graph.
struct RouteIndexElement {
    uint32_t kind = kRouteIndexEdge;
    uint32_t id = 0;
};

// The format number that every file but ".tix" and ".graph.iperm" begins with.
inline constexpr uint64_t kRouteIndexFormat = 4;

// A cost that cannot be passed, or no cost found: the largest single-precision value.
inline constexpr double kRouteIndexNoCost = FLT_MAX;

// Neighbour ids of adjacency entries hold 28 bits, so an index has at most this many edge elements.
inline constexpr uint64_t kRouteIndexMaxEdgeElements = uint64_t{1} << 28;

inline constexpr std::u16string_view kTravelModesExtension = u".tix";
inline constexpr std::u16string_view kIdMapExtension = u".iix";
inline constexpr std::u16string_view kElementsExtension = u".eix";
inline constexpr std::u16string_view kWeightsExtension = u".wix";
// Followed by the digit of the adjacency set, 0 or 1.
inline constexpr std::u16string_view kAdjacencyExtension = u".aix.";
inline constexpr std::u16string_view kLabelsExtension = u".lix";
inline constexpr std::u16string_view kPathWeightsExtension = u".pix";
inline constexpr std::u16string_view kOrderExtension = u".graph.iperm";

namespace detail {

// The length of the file; throws the open text when it cannot be opened.
uint64_t RouteIndexFileLength(std::u16string_view path);

// The fixed header of a file, copied out of a window that is closed again when the header is destroyed.
class RouteIndexHeader {
public:
    RouteIndexHeader(std::u16string_view path, uint64_t length) : data_(file_.open(path, 0, length)) {}

    uint64_t u64(size_t offset) const noexcept;
    uint32_t u32(size_t offset) const noexcept;

    uint8_t u8(size_t offset) const noexcept { return static_cast<uint8_t>(data_[offset]); }

    float f32(size_t offset) const noexcept;

private:
    Memory_mapped_file file_;
    const std::byte* data_;
};

// Offsets of consecutive arrays: each array starts where the one before it ends. A sum that cannot be
// represented lies past the end of any file and throws the mapping text.
class RouteIndexOffset {
public:
    explicit RouteIndexOffset(uint64_t start) noexcept : value_(start) {}

    uint64_t value() const noexcept { return value_; }

    // Moves past count elements of width bytes and returns the offset of the first of them.
    uint64_t take(uint64_t count, uint64_t width);

private:
    uint64_t value_;
};

}  // namespace detail

}  // namespace meridane
