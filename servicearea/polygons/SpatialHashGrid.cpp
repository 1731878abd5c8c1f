/*
 * Finds envelopes near a place by looking up the grid cells they touch, without testing them one
 * by one. initialize fixes the bounds, cell size, rows and columns that the later calls share;
 * before it runs, and again after clear, insert registers nothing and the queries return nothing.
 * insert and query_envelope both take their cells from range_of, so an id is returned when the two
 * cell ranges overlap, even if the envelopes themselves do not meet.
 */
#include "servicearea/polygons/SpatialHashGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace meridane {

namespace {

// A cell number along one axis from a distance in cells: truncated, with NaN and negative values at 0 and
// values past the last cell at the last one.
int32_t ClampedIndex(double cells, int32_t count) noexcept {
    // Written as a negated test so that NaN, which fails the comparison, also ends at 0.
    if (!(cells >= 0.0)) {
        return 0;
    }
    // Tested before the cast, because converting a double outside the int32_t range is undefined.
    // With 5 cells, both 4.9 and 5.0 give cell 4.
    if (cells >= static_cast<double>(count)) {
        return count - 1;
    }
    return static_cast<int32_t>(cells);
}

// Cells along one side of an extent: the floored quotient plus one.
int32_t CellsAlong(double length, double cellSize) {
    // A length of 10 with cells of 2.5 gives the quotient 4 and so 5 cells; the last one takes
    // points exactly on the upper edge. The quotient stays below INT32_MAX, so adding one cannot
    // overflow.
    const double quotient = std::floor(length / cellSize);
    if (!(quotient >= 0.0) || quotient >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        throw std::invalid_argument("spatial hash grid: too many cells for the extent and cell size");
    }
    return static_cast<int32_t>(quotient) + 1;
}

}  // namespace

// The source is left with a null array, so its destructor does not free the block this cell now
// owns.
SpatialHashGrid::Cell::Cell(Cell&& other) noexcept
    : count_(std::exchange(other.count_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      ids_(std::exchange(other.ids_, nullptr)) {}

SpatialHashGrid::Cell& SpatialHashGrid::Cell::operator=(Cell&& other) noexcept {
    if (this != &other) {
        platform::mem::Free(ids_);
        count_ = std::exchange(other.count_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        ids_ = std::exchange(other.ids_, nullptr);
    }
    return *this;
}

void SpatialHashGrid::Cell::append(uint32_t id) {
    if (ids_ == nullptr) {
        constexpr int32_t kFirstCapacity = 16;
        ids_ = static_cast<uint32_t*>(platform::mem::Allocate(kFirstCapacity * sizeof(uint32_t)));
        if (ids_ == nullptr) {
            throw std::bad_alloc();
        }
        count_ = 0;
        capacity_ = kFirstCapacity;
    } else if (count_ == capacity_ - 1) {
        if (capacity_ > std::numeric_limits<int32_t>::max() / 2) {
            throw std::bad_alloc();
        }
        // Growth comes one slot early: at capacity 16 the sixteenth id finds 15 stored, doubles
        // the array to 32 and then goes into slot 15.
        const int32_t grown = capacity_ * 2;
        void* block = platform::mem::Reallocate(ids_, static_cast<size_t>(grown) * sizeof(uint32_t));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        ids_ = static_cast<uint32_t*>(block);
        capacity_ = grown;
    }
    ids_[count_++] = id;
}

SpatialHashGrid::SpatialHashGrid() : cells_(8) {}

void SpatialHashGrid::initialize(const ZANT::Vertexa::Envelope& extent, double cellSize) {
    if (!(cellSize > 0.0) || !std::isfinite(cellSize)) {
        throw std::invalid_argument("spatial hash grid: the cell size must be a positive number");
    }
    if (extent.is_empty() || !std::isfinite(extent.xmin) || !std::isfinite(extent.ymin) ||
        !std::isfinite(extent.xmax) || !std::isfinite(extent.ymax)) {
        throw std::invalid_argument("spatial hash grid: the extent is empty");
    }
    // Both counts are computed before any member changes, so a rejected extent leaves the current
    // grid as it was.
    const int32_t rows = CellsAlong(extent.ymax - extent.ymin, cellSize);
    const int32_t columns = CellsAlong(extent.xmax - extent.xmin, cellSize);
    // This must come before the assignments below, since clear zeroes the same members.
    if (!cells_.empty()) {
        clear();
    }
    xmin_ = extent.xmin;
    ymin_ = extent.ymin;
    xmax_ = extent.xmax;
    ymax_ = extent.ymax;
    cellSize_ = cellSize;
    rows_ = rows;
    columns_ = columns;
    // Room for about twice the cells on a circle across the extent, counted in cells (not map units, which
    // on a network in millimetres would ask for hundreds of millions of buckets), never more than the grid
    // has, and capped: past the cap the map rehashes as it fills.
    const double around = std::ceil(static_cast<double>(std::max(rows, columns)) * 0.5 * 6.28) * 2.0;
    // Multiplied as doubles because the product can exceed int32_t. A grid of 3 by 3 gives 20 for
    // around but 9 for all, so 9 is reserved.
    const double all = static_cast<double>(rows) * static_cast<double>(columns);
    const double wanted = std::min({around, all, static_cast<double>(kMaxReservedCells)});
    cells_.reserve(static_cast<size_t>(wanted));
}

SpatialHashGrid::CellRange SpatialHashGrid::range_of(const ZANT::Vertexa::Envelope& envelope) const noexcept {
    CellRange range;
    // The default range ends at -1, so the callers' loops run zero times. This also keeps the
    // divisions below from using the zero cell size that clear leaves.
    if (columns_ <= 0 || rows_ <= 0 || envelope.is_empty()) {
        return range;
    }
    // With bounds from 0 to 10 and cells of 2.5, an envelope from 2 to 6 covers columns 0 to 2,
    // and one from 12 to 14 lands in column 4 alone.
    const double x0 = std::max(xmin_, envelope.xmin);
    const double y0 = std::max(ymin_, envelope.ymin);
    const double x1 = std::min(xmax_, envelope.xmax);
    const double y1 = std::min(ymax_, envelope.ymax);
    range.c0 = ClampedIndex(std::floor((x0 - xmin_) / cellSize_), columns_);
    range.r0 = ClampedIndex(std::floor((y0 - ymin_) / cellSize_), rows_);
    range.c1 = ClampedIndex(std::floor((x1 - xmin_) / cellSize_), columns_);
    range.r1 = ClampedIndex(std::floor((y1 - ymin_) / cellSize_), rows_);
    return range;
}

void SpatialHashGrid::insert(uint32_t id, const ZANT::Vertexa::Envelope& envelope) {
    const CellRange range = range_of(envelope);
    for (int32_t r = range.r0; r <= range.r1; ++r) {
        for (int32_t c = range.c0; c <= range.c1; ++c) {
            add_to_cell(id, r, c);
        }
    }
}

void SpatialHashGrid::add_to_cell(uint32_t id, int32_t row, int32_t column) {
    const int64_t key = key_of(row, column);
    auto found = cells_.find(key);
    if (found != cells_.end()) {
        found->second.append(id);
        return;
    }
    // The id goes into a cell of its own first, so that a failure leaves no empty cell in the map.
    Cell cell;
    cell.append(id);
    cells_.emplace(key, std::move(cell));
}

void SpatialHashGrid::collect(const Cell& cell, std::vector<uint32_t>& ids) const {
    ids.insert(ids.end(), cell.ids(), cell.ids() + cell.count());
}

void SpatialHashGrid::query_envelope(const ZANT::Vertexa::Envelope& envelope,
                                     std::vector<uint32_t>& ids) const {
    ids.clear();
    const CellRange range = range_of(envelope);
    for (int32_t r = range.r0; r <= range.r1; ++r) {
        for (int32_t c = range.c0; c <= range.c1; ++c) {
            if (const Cell* cell = find_cell(r, c)) {
                collect(*cell, ids);
            }
        }
    }
    // An id that spans several visited cells was collected once for each; sorting puts the copies
    // side by side, as unique needs.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

void SpatialHashGrid::query_cell(std::pair<int32_t, int32_t> columnRow, std::vector<uint32_t>& ids) const {
    ids.clear();
    const auto [column, row] = columnRow;
    // Without this test a cell outside the grid could share a key with a real one: with 5 columns,
    // row 0 and column 5 give key 5, which belongs to row 1, column 0.
    if (column < 0 || column >= columns_ || row < 0 || row >= rows_) {
        return;
    }
    if (const Cell* cell = find_cell(row, column)) {
        collect(*cell, ids);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Later inserts leave the returned pointer valid, since a rehash of an unordered_map does not move
// its elements; clear ends its life.
const SpatialHashGrid::Cell* SpatialHashGrid::find_cell(int32_t row, int32_t column) const {
    const auto found = cells_.find(key_of(row, column));
    return found == cells_.end() ? nullptr : &found->second;
}

void SpatialHashGrid::clear() {
    // Swapping with a fresh map also gives back the bucket array, which the map's own clear may
    // keep.
    CellMap empty(8);
    cells_.swap(empty);
    xmin_ = ymin_ = xmax_ = ymax_ = 0.0;
    cellSize_ = 0.0;
    columns_ = 0;
    rows_ = 0;
}

}  // namespace meridane
