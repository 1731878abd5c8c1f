#pragma once

// SpatialHashGrid: the polygon builder's spatial index of envelopes. A uniform grid of square cells over a
// bounding envelope whose non-empty cells live in a hash map keyed by row * columns + column; an id is
// registered in every cell its envelope touches, so only touched cells take memory and the grid can span a
// large extent with a small cell size. Queries give the distinct ids of the covered cells in ascending order,
// so that nothing downstream depends on hash order.
//
// Envelopes beyond the bounds map to the nearest border cells; a NaN coordinate maps to cell 0. The same id
// inserted twice is stored twice (queries still give it once). One owner, one thread; allocation failures
// throw std::bad_alloc and add nothing.

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/os/memory.h"
#include "platform/vertexa.h"

namespace meridane {

class SpatialHashGrid {
public:
    // One cell's ids, in a malloc'd array that is never filled to its last slot.
    class Cell {
    public:
        Cell() noexcept = default;

        ~Cell() { platform::mem::Free(ids_); }

        Cell(Cell&& other) noexcept;
        Cell& operator=(Cell&& other) noexcept;
        Cell(const Cell&) = delete;
        Cell& operator=(const Cell&) = delete;

        // Throws std::bad_alloc, keeping the previous ids, when the array cannot be obtained or grown.
        void append(uint32_t id);

        int32_t count() const noexcept { return count_; }

        int32_t capacity() const noexcept { return capacity_; }

        const uint32_t* ids() const noexcept { return ids_; }

    private:
        int32_t count_ = 0;
        int32_t capacity_ = 0;
        uint32_t* ids_ = nullptr;
    };

    SpatialHashGrid();

    SpatialHashGrid(const SpatialHashGrid&) = delete;
    SpatialHashGrid& operator=(const SpatialHashGrid&) = delete;

    // Sets the grid up for an extent, clearing it first when it holds cells. An extent that is an exact
    // multiple of the cell size gets one more row or column than the quotient. Throws std::invalid_argument
    // for a cell size that is not a positive finite number, an empty envelope, or an extent of more than
    // INT32_MAX - 1 cells a side.
    void initialize(const ZANT::Vertexa::Envelope& extent, double cellSize);

    // Registers an id in every cell of the envelope's (clamped) cell range.
    void insert(uint32_t id, const ZANT::Vertexa::Envelope& envelope);

    // The ids registered in the envelope's cell range, each once, ascending.
    void query_envelope(const ZANT::Vertexa::Envelope& envelope, std::vector<uint32_t>& ids) const;

    // The ids of one cell (column, row), each once, ascending; none for a cell outside the grid.
    void query_cell(std::pair<int32_t, int32_t> columnRow, std::vector<uint32_t>& ids) const;

    // Appends an id to one cell, creating the cell when absent. The cell must lie in the grid.
    void add_to_cell(uint32_t id, int32_t row, int32_t column);

    // Frees every cell and sets bounds, cell size, columns and rows to 0; initialize must run again.
    void clear();

    double xmin() const noexcept { return xmin_; }

    double ymin() const noexcept { return ymin_; }

    double xmax() const noexcept { return xmax_; }

    double ymax() const noexcept { return ymax_; }

    double cell_size() const noexcept { return cellSize_; }

    int32_t columns() const noexcept { return columns_; }

    int32_t rows() const noexcept { return rows_; }

    // Cells that hold ids.
    size_t cell_count() const noexcept { return cells_.size(); }

    size_t bucket_count() const noexcept { return cells_.bucket_count(); }

    // The cell at (row, column), null when it holds nothing.
    const Cell* find_cell(int32_t row, int32_t column) const;

    // Bucket reservations stop at this many cells; the map grows past it by rehashing.
    static constexpr size_t kMaxReservedCells = size_t{1} << 16;

private:
    struct CellRange {
        int32_t c0 = 0;
        int32_t r0 = 0;
        int32_t c1 = -1;
        int32_t r1 = -1;
    };

    using CellMap = std::unordered_map<int64_t,
                                       Cell,
                                       std::hash<int64_t>,
                                       std::equal_to<int64_t>,
                                       platform::mem::Allocator<std::pair<const int64_t, Cell>>>;

    CellRange range_of(const ZANT::Vertexa::Envelope& envelope) const noexcept;

    int64_t key_of(int32_t row, int32_t column) const noexcept {
        return static_cast<int64_t>(row) * columns_ + column;
    }

    void collect(const Cell& cell, std::vector<uint32_t>& ids) const;

    double xmin_ = 0.0;
    double ymin_ = 0.0;
    double xmax_ = 0.0;
    double ymax_ = 0.0;
    double cellSize_ = 1.0;
    int32_t columns_ = 0;
    int32_t rows_ = 0;
    CellMap cells_;
};

}  // namespace meridane
