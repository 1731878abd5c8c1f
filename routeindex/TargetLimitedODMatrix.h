#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace meridane {

// The cost matrix of a many-to-many search: per layer, rows x columns doubles, row-major. Layer 0 is the
// impedance, layer k the k-th accumulated attribute along the same path; kRouteIndexNoCost marks a cell
// without a cost. update keeps at most K finite layer-0 cells per row, K being the row's target count, and
// an evicted column holds no cost in any layer. One search (then its solve core) owns it.
class TargetLimitedODMatrix {
public:
    struct Layer {
        uint64_t rows = 0;
        uint64_t columns = 0;
        double initial_value = 0.0;
        std::vector<double> cells;
    };

    TargetLimitedODMatrix(uint64_t layerCount, uint64_t rows, uint64_t columns, double initialValue);

    uint64_t layer_count() const noexcept { return layers_.size(); }

    uint64_t rows() const noexcept { return rows_; }

    uint64_t columns() const noexcept { return columns_; }

    // A layer at or past the layer count, or a cell outside the matrix, throws std::out_of_range.
    double& cell(uint64_t row, uint64_t column, uint64_t layer);
    const double& cell(uint64_t row, uint64_t column, uint64_t layer) const;
    void store(uint64_t row, uint64_t column, double value, uint64_t layer);

    // The column of the largest of the K smallest layer-0 costs of the row (K >= 1, else std::out_of_range);
    // of equal largest costs, the one the max-heap of the scan keeps on top.
    uint32_t kth_smallest_column(uint64_t row, uint32_t k) const;

    // Offers the cost of a path for cell (row, column, layer) under the row's limits: its cutoff, the count
    // of cells it may still fill (counted down here) and its target count. True when the cell took the cost;
    // the caller offers the other layers only after layer 0 took it.
    bool update(uint64_t row,
                uint64_t column,
                double cost,
                uint64_t layer,
                double cutoff,
                uint32_t& remaining,
                uint32_t targetCount);

private:
    uint64_t rows_;
    uint64_t columns_;
    std::vector<Layer> layers_;
    // The kept (cost, column) pairs of kth_smallest_column, kept to spare an allocation per eviction.
    mutable std::vector<std::pair<double, uint32_t>> kept_;
};

}  // namespace meridane
