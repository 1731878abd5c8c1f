#pragma once

// A bucket grid over the edges of one triangulation: the edges whose bounding boxes meet a query box, in
// ascending index order, without scanning every edge. Edges whose boxes span many cells (those to the hidden
// corner nodes) are kept aside and always offered.

#include <cstdint>
#include <vector>

#include "host/tin/Cdt.h"

namespace host {

class EdgeGrid {
public:
    // Buckets every edge of the triangulation. Throws std::bad_alloc when memory runs out.
    void Build(const Cdt& cdt);

    // The edges whose bounding boxes may meet [xmin, xmax] x [ymin, ymax], ascending, each once. Throws
    // std::bad_alloc when memory runs out.
    void Candidates(double xmin, double ymin, double xmax, double ymax, std::vector<int32_t>* out) const;

private:
    int32_t CellX(double x) const noexcept;
    int32_t CellY(double y) const noexcept;

    double x0_ = 0.0;
    double y0_ = 0.0;
    double cell_ = 1.0;
    int32_t nx_ = 0;
    int32_t ny_ = 0;
    std::vector<int32_t> start_;  // per cell, the first of its ids; one more entry for the end
    std::vector<int32_t> ids_;
    std::vector<int32_t> wide_;  // edges spanning more cells than kMaxCellsPerEdge
};

}  // namespace host
