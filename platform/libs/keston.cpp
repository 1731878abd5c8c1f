#include "platform/libs/keston.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace KestonLib {

namespace {

bool HasNaN(const Envelope& envelope) noexcept {
    return std::isnan(envelope.XMin) || std::isnan(envelope.YMin) || std::isnan(envelope.XMax) ||
           std::isnan(envelope.YMax);
}

bool IsEmpty(const Envelope& envelope) noexcept {
    return envelope.XMin > envelope.XMax || envelope.YMin > envelope.YMax;
}

// Cells needed to reach across a side of the extent; at least one, so a degenerate extent still has a cell.
// Zero when the count exceeds the limit.
uint32_t CellsAcross(double length, double cellSize) noexcept {
    const double cells = std::ceil(length / cellSize);
    if (!(cells <= static_cast<double>(GridIndex::kMaxCellsPerAxis))) {
        return 0;
    }
    return std::max(uint32_t{1}, static_cast<uint32_t>(cells));
}

}  // namespace

HRESULT GridIndex::Initialize(const Envelope& extent, double cellSize, double tolerance) noexcept {
    initialized_ = false;
    cells_.clear();
    wide_.clear();
    const bool finiteExtent = std::isfinite(extent.XMin) && std::isfinite(extent.YMin) &&
                              std::isfinite(extent.XMax) && std::isfinite(extent.YMax);
    if (!finiteExtent || IsEmpty(extent) || !std::isfinite(cellSize) || !(cellSize > 0.0) ||
        !std::isfinite(tolerance) || !(tolerance >= 0.0)) {
        return E_INVALIDARG;
    }
    // The difference of two finite doubles may still overflow to infinity; CellsAcross refuses it.
    const uint32_t columns = CellsAcross(extent.XMax - extent.XMin, cellSize);
    const uint32_t rows = CellsAcross(extent.YMax - extent.YMin, cellSize);
    if (columns == 0 || rows == 0) {
        return E_INVALIDARG;
    }
    extent_ = extent;
    cellSize_ = cellSize;
    tolerance_ = tolerance;
    columns_ = columns;
    rows_ = rows;
    initialized_ = true;
    return S_OK;
}

HRESULT GridIndex::AddIdFromEnvelope(int32_t id, const Envelope& envelope) noexcept {
    if (!initialized_) {
        return E_UNEXPECTED;
    }
    if (HasNaN(envelope)) {
        return E_INVALIDARG;
    }
    CellRange range{};
    if (!CoveredCells(envelope, &range)) {
        return S_OK;
    }
    if (range.CellCount() > kMaxCellsPerEntry) {
        try {
            wide_.push_back({id, range});
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    // Registered cell by cell in a fixed order, so that a failure can take back exactly what was added.
    uint64_t added = 0;
    try {
        for (uint32_t column = range.firstColumn; column <= range.lastColumn; ++column) {
            for (uint32_t row = range.firstRow; row <= range.lastRow; ++row) {
                cells_[CellKey(column, row)].push_back(id);
                ++added;
            }
        }
    } catch (const std::bad_alloc&) {
        uint64_t seen = 0;
        for (uint32_t column = range.firstColumn; column <= range.lastColumn && seen <= added; ++column) {
            for (uint32_t row = range.firstRow; row <= range.lastRow && seen <= added; ++row, ++seen) {
                const auto cell = cells_.find(CellKey(column, row));
                if (cell == cells_.end()) {
                    continue;
                }
                // The cell that failed may exist with an empty list; every earlier one ends with this id.
                if (seen < added) {
                    cell->second.pop_back();
                }
                if (cell->second.empty()) {
                    cells_.erase(cell);
                }
            }
        }
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT GridIndex::GetIDsInEnvelope(const Envelope& envelope, IdList* ids) const noexcept {
    if (!ids) {
        return E_POINTER;
    }
    ids->clear();
    if (!initialized_) {
        return E_UNEXPECTED;
    }
    if (HasNaN(envelope)) {
        return E_INVALIDARG;
    }
    CellRange range{};
    if (!CoveredCells(envelope, &range)) {
        return S_OK;
    }
    try {
        IdList found;
        // Visit whichever is smaller: the covered cells, or the cells that hold ids.
        if (range.CellCount() <= cells_.size()) {
            for (uint32_t column = range.firstColumn; column <= range.lastColumn; ++column) {
                for (uint32_t row = range.firstRow; row <= range.lastRow; ++row) {
                    const auto cell = cells_.find(CellKey(column, row));
                    if (cell != cells_.end()) {
                        found.insert(found.end(), cell->second.begin(), cell->second.end());
                    }
                }
            }
        } else {
            // Hash order is harmless here: the result is sorted below.
            for (const auto& [key, cellIds] : cells_) {
                const auto column = static_cast<uint32_t>(key >> 32);
                const auto row = static_cast<uint32_t>(key);
                if (range.Overlaps({column, column, row, row})) {
                    found.insert(found.end(), cellIds.begin(), cellIds.end());
                }
            }
        }
        for (const WideEntry& entry : wide_) {
            if (range.Overlaps(entry.range)) {
                found.push_back(entry.id);
            }
        }
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        *ids = std::move(found);
    } catch (const std::bad_alloc&) {
        ids->clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

uint32_t GridIndex::CellOf(double coordinate, double origin, uint32_t count) const noexcept {
    const double cell = (coordinate - origin) / cellSize_;
    // Negative offsets (and minus infinity) clamp to the first cell, offsets past the last cell to the last.
    if (!(cell > 0.0)) {
        return 0;
    }
    if (cell >= static_cast<double>(count)) {
        return count - 1;
    }
    return static_cast<uint32_t>(cell);
}

bool GridIndex::CoveredCells(const Envelope& envelope, CellRange* range) const noexcept {
    if (IsEmpty(envelope)) {
        return false;
    }
    range->firstColumn = CellOf(envelope.XMin - tolerance_, extent_.XMin, columns_);
    range->lastColumn = CellOf(envelope.XMax + tolerance_, extent_.XMin, columns_);
    range->firstRow = CellOf(envelope.YMin - tolerance_, extent_.YMin, rows_);
    range->lastRow = CellOf(envelope.YMax + tolerance_, extent_.YMin, rows_);
    return true;
}

}  // namespace KestonLib
