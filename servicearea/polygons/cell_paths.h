#pragma once

// The cell grid of the service-area index and the paths of cells that edge features pass through: the cell
// of a point, the sampling of a polyline into a 4-connected path, and the chain code that stores a path
// compactly (the first cell as two variable-length unsigned integers, then one or two bytes per step or
// straight run).
//
// A packed cell is a u64 with the column in the low and the row in the high 32 bits; columns grow east
// (with x) and rows north (with y) from the grid origin. The functions hold no state and allocate through
// the platform's hook, so memory failures throw std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/os/memory.h"

namespace meridane {

using CellList = std::vector<uint64_t, platform::mem::Allocator<uint64_t>>;
using CellBytes = std::vector<uint8_t, platform::mem::Allocator<uint8_t>>;

// One vertex of a sampled geometry: x, y and the third coordinate, which sampling ignores.
struct CellPathVertex {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

using CellPathVertices = std::vector<CellPathVertex, platform::mem::Allocator<CellPathVertex>>;

// Step digits of the chain code: the move from one cell to the next.
enum CellStep : uint8_t {
    kStepStay = 0,
    kStepEast = 1,
    kStepNorthEast = 2,
    kStepNorth = 3,
    kStepNorthWest = 4,
    kStepWest = 5,
    kStepSouthWest = 6,
    kStepSouth = 7,
    kStepSouthEast = 8,
};

// Run codes: the tens digit of a chain-code byte, the direction in which a straight run goes on.
enum CellRun : uint8_t {
    kRunNone = 0,
    kRunEast = 10,
    kRunNorth = 20,
    kRunWest = 30,
    kRunSouth = 40,
};

// The longest run one chain-code pair stands for; longer runs are cut into pieces of this length.
inline constexpr uint32_t kMaxCellRun = 255;

// A densified polyline longer than this many points is refused (no path), so that a geometry from outside
// cannot size an allocation beyond any real edge feature.
inline constexpr size_t kMaxSampledPoints = size_t{1} << 22;

constexpr uint64_t PackCell(uint32_t column, uint32_t row) noexcept {
    return (uint64_t{row} << 32) | column;
}

constexpr uint32_t CellColumn(uint64_t cell) noexcept {
    return static_cast<uint32_t>(cell);
}

constexpr uint32_t CellRow(uint64_t cell) noexcept {
    return static_cast<uint32_t>(cell >> 32);
}

// The grid index floor(offset / size) as an unsigned 32-bit number, or nothing when it is not finite or lies
// outside 0 .. 2^32 - 1.
std::optional<uint32_t> GridIndex(double offset, double size) noexcept;

// The cell of (x, y) in the grid of square cells of side size with its origin at (x0, y0); nothing when the
// point lies outside the grid or a value is not finite.
std::optional<uint64_t> CellOfPoint(double x, double y, double size, double x0, double y0) noexcept;

// Samples the polyline into a 4-connected path of cells from the cell of its first vertex to that of its
// last; consecutive cells differ. Segments are densified to steps shorter than one cell, and a step into a
// diagonal neighbour is resolved by bisection into the corner cell the segment crosses (or, when the segment
// passes within size / 1000 of the corner, the cell in the next cell's column and the current cell's row).
// The output is cleared first; it stays empty, and false is returned, when the size is not positive and
// finite, a vertex lies outside the grid, or the densified polyline would exceed kMaxSampledPoints.
bool SampleCellPath(
    std::span<const CellPathVertex> vertices, double size, double x0, double y0, CellList& out);

// The straight run that starts at position p: its run code (kRunNone when its length is 1 or 0) and its
// length, counting cell p and every cell that continues in the direction of the step from p to p + 1.
// A step that changes both coordinates, or fewer than two cells from p on, gives length 0.
void FindCellRun(std::span<const uint64_t> path, size_t p, uint8_t* runCode, uint32_t* length) noexcept;

// The chain code of the path after its first cell (cleared first; empty for fewer than two cells).
void EncodeCellPath(std::span<const uint64_t> path, CellBytes& out);

// The stored form of the path: the first cell's column and row as variable-length unsigned integers, then
// the chain code; empty for an empty path.
void CompressCellPath(std::span<const uint64_t> path, CellBytes& out);

// Appends the start cell and the cells of the chain code. Decoding stops at the end of the bytes, also when
// a run's count byte would lie beyond it. Bytes that no encoder writes (digits 9, unknown run digits) stand
// for cells that do not move; columns and rows wrap as unsigned numbers, so no input reads or writes out of
// bounds. Gives at most 255 cells per byte.
void DecodeCellPath(uint64_t start, std::span<const uint8_t> bytes, CellList& out);

// Appends the cells of a stored path (CompressCellPath's form); false, with nothing appended, when the first
// cell cannot be read or does not fit in 32 bits.
bool ExpandCellPath(std::span<const uint8_t> stored, CellList& out);

}  // namespace meridane
