/*
 * Holds the cost cells of all layers and limits how many layer-0 costs a row keeps. update judges
 * an offer in layer 0 first; once the row has no slots left, kth_smallest_column picks the kept
 * column that must give way. An eviction clears that column in every layer and writes only the new
 * layer-0 cost, so the caller has to offer the further layers afterwards.
 */
#include "routeindex/TargetLimitedODMatrix.h"

#include <algorithm>
#include <stdexcept>

#include "routeindex/route_index_files.h"

namespace meridane {

namespace {

constexpr const char* kCellOutside = "TargetLimitedODMatrix cell outside the matrix";

bool ByCost(const std::pair<double, uint32_t>& a, const std::pair<double, uint32_t>& b) {
    return a.first < b.first;
}

}  // namespace

TargetLimitedODMatrix::TargetLimitedODMatrix(uint64_t layerCount,
                                             uint64_t rows,
                                             uint64_t columns,
                                             double initialValue)
    : rows_(rows),
      columns_(columns) {
    // Dividing avoids the wrap-around that rows * columns itself could hide; zero columns skip the
    // division and give empty layers.
    if (columns != 0 && rows > UINT64_MAX / columns) {
        throw std::length_error("TargetLimitedODMatrix too large");
    }
    layers_.reserve(layerCount);
    for (uint64_t k = 0; k < layerCount; ++k) {
        layers_.push_back({rows, columns, initialValue, std::vector<double>(rows * columns, initialValue)});
    }
}

double& TargetLimitedODMatrix::cell(uint64_t row, uint64_t column, uint64_t layer) {
    Layer& cells = layers_.at(layer);
    // The column needs its own test: with 4 columns, row 0 and column 5 would otherwise land on
    // row 1, column 1.
    if (row >= rows_ || column >= columns_) {
        throw std::out_of_range(kCellOutside);
    }
    return cells.cells[row * columns_ + column];
}

const double& TargetLimitedODMatrix::cell(uint64_t row, uint64_t column, uint64_t layer) const {
    const Layer& cells = layers_.at(layer);
    if (row >= rows_ || column >= columns_) {
        throw std::out_of_range(kCellOutside);
    }
    return cells.cells[row * columns_ + column];
}

void TargetLimitedODMatrix::store(uint64_t row, uint64_t column, double value, uint64_t layer) {
    cell(row, column, layer) = value;
}

uint32_t TargetLimitedODMatrix::kth_smallest_column(uint64_t row, uint32_t k) const {
    if (k == 0 || row >= rows_ || columns_ == 0) {
        throw std::out_of_range("kth_smallest_column needs K >= 1 and a cell of the row");
    }
    const double* costs = &layers_.at(0).cells[row * columns_];
    kept_.clear();
    // The max-heap keeps the k smallest costs seen so far, the largest in front. For costs 5, 2,
    // 9, 3 and k = 2 it holds 5 and 2, passes 9 by, swaps 5 for 3 and returns column 3.
    for (uint64_t c = 0; c < columns_; ++c) {
        if (kept_.size() < k) {
            kept_.emplace_back(costs[c], static_cast<uint32_t>(c));
            std::push_heap(kept_.begin(), kept_.end(), ByCost);
        } else if (kept_.front().first > costs[c]) {
            std::pop_heap(kept_.begin(), kept_.end(), ByCost);
            kept_.back() = {costs[c], static_cast<uint32_t>(c)};
            std::push_heap(kept_.begin(), kept_.end(), ByCost);
        }
    }
    return kept_.front().second;
}

bool TargetLimitedODMatrix::update(uint64_t row,
                                   uint64_t column,
                                   double cost,
                                   uint64_t layer,
                                   double cutoff,
                                   uint32_t& remaining,
                                   uint32_t targetCount) {
    if (cost >= kRouteIndexNoCost) {
        return false;
    }
    if (layer != 0) {
        store(row, column, cost, layer);
        return true;
    }
    double& old = cell(row, column, 0);
    // Only a strict improvement counts, while a cost equal to the cutoff still passes.
    if (cost >= old || cost > cutoff) {
        return false;
    }
    // A cell with a cost already owns one of the row's slots, so improving it leaves remaining
    // alone.
    if (old != kRouteIndexNoCost) {
        old = cost;
        return true;
    }
    if (remaining > 0) {
        old = cost;
        --remaining;
        return true;
    }
    if (targetCount == 0) {
        return false;
    }
    // The row is full: the new column enters only in place of the largest kept cost, when it is smaller.
    const uint32_t evicted = kth_smallest_column(row, targetCount);
    if (cost >= cell(row, evicted, 0)) {
        return false;
    }
    for (uint64_t k = 0; k < layers_.size(); ++k) {
        store(row, evicted, kRouteIndexNoCost, k);
    }
    store(row, column, cost, 0);
    return true;
}

}  // namespace meridane
