#pragma once

// A uniform grid of identifiers by envelope: each identifier is registered in every cell that its envelope
// covers, and a query returns the identifiers registered in the cells that the query envelope covers.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/os/memory.h"

namespace KestonLib {

// An axis-aligned rectangle; empty when XMin > XMax or YMin > YMax.
struct Envelope {
    double XMin = 0.0;
    double YMin = 0.0;
    double XMax = 0.0;
    double YMax = 0.0;
};

using IdList = std::vector<int32_t, platform::mem::Allocator<int32_t>>;

// Cells are square, counted from the extent's lower-left corner; the last column and row reach the extent's
// upper and right edges. An envelope is grown by the tolerance on every side and covers every cell it
// touches, clamped to the grid, so an envelope outside the extent lands in the border cells. Only cells that
// hold an identifier exist (a hash map of id lists). Identifiers whose envelope covers very many cells are
// kept as a cell range instead, so that one huge envelope costs neither time nor memory per cell. One thread
// at a time.
class GridIndex {
public:
    // Columns and rows of a grid are each limited to this.
    static constexpr uint32_t kMaxCellsPerAxis = uint32_t{1} << 31;

    // Empties the index and lays the grid over the extent. E_INVALIDARG when the extent is empty or not
    // finite, the cell size is not a finite positive number, the tolerance is negative or not finite, or the
    // grid would exceed kMaxCellsPerAxis in either direction; the index is then unusable until initialised
    // again.
    [[nodiscard]] HRESULT Initialize(const Envelope& extent, double cellSize, double tolerance) noexcept;

    // Registers the id in the cells the envelope covers; an id may be added more than once. An empty envelope
    // covers no cell. E_UNEXPECTED before a successful Initialize, E_INVALIDARG for a NaN coordinate,
    // E_OUTOFMEMORY with the index unchanged.
    [[nodiscard]] HRESULT AddIdFromEnvelope(int32_t id, const Envelope& envelope) noexcept;

    // The ids registered in the cells the envelope covers, distinct and ascending. Errors as for
    // AddIdFromEnvelope, and E_POINTER for a null list; the list is empty after any failure.
    [[nodiscard]] HRESULT GetIDsInEnvelope(const Envelope& envelope, IdList* ids) const noexcept;

private:
    // Inclusive column and row bounds of the cells an envelope covers.
    struct CellRange {
        uint32_t firstColumn;
        uint32_t lastColumn;
        uint32_t firstRow;
        uint32_t lastRow;

        uint64_t CellCount() const noexcept {
            return (uint64_t{lastColumn} - firstColumn + 1) * (uint64_t{lastRow} - firstRow + 1);
        }

        bool Overlaps(const CellRange& other) const noexcept {
            return firstColumn <= other.lastColumn && other.firstColumn <= lastColumn &&
                   firstRow <= other.lastRow && other.firstRow <= lastRow;
        }
    };

    struct WideEntry {
        int32_t id;
        CellRange range;
    };

    // Registrations covering more cells than this are kept as ranges.
    static constexpr uint64_t kMaxCellsPerEntry = 4096;

    static uint64_t CellKey(uint32_t column, uint32_t row) noexcept { return uint64_t{column} << 32 | row; }

    uint32_t CellOf(double coordinate, double origin, uint32_t count) const noexcept;

    // False when the envelope covers no cell.
    bool CoveredCells(const Envelope& envelope, CellRange* range) const noexcept;

    using CellMap = std::unordered_map<uint64_t,
                                       IdList,
                                       std::hash<uint64_t>,
                                       std::equal_to<uint64_t>,
                                       platform::mem::Allocator<std::pair<const uint64_t, IdList>>>;

    bool initialized_ = false;
    Envelope extent_;
    double cellSize_ = 0.0;
    double tolerance_ = 0.0;
    uint32_t columns_ = 0;
    uint32_t rows_ = 0;
    CellMap cells_;
    std::vector<WideEntry, platform::mem::Allocator<WideEntry>> wide_;
};

}  // namespace KestonLib
