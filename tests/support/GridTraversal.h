#pragma once

// The textbook grid traversal of Amanatides and Woo ("A Fast Voxel Traversal Algorithm", 1987): every cell
// of a square grid that a segment passes through, in order, found by stepping to the nearer of the next
// vertical and horizontal cell boundary. An independent oracle for the index's cell sampling.

#include <cstdint>
#include <utility>
#include <vector>

namespace testsupport {

// Column and row of a cell, counted from the grid origin.
using GridCell = std::pair<int64_t, int64_t>;

struct GridTraversal {
    std::vector<GridCell> cells;
    // Whether the segment passes within the given distance of a cell corner somewhere along it, where the
    // order of the two boundary crossings is not well defined.
    bool nearCorner = false;
};

// The cells of the polyline (x, y pairs), segment after segment, without repeating a cell in a row.
GridTraversal TraverseGrid(const std::vector<std::pair<double, double>>& polyline,
                           double size,
                           double x0,
                           double y0,
                           double cornerDistance);

}  // namespace testsupport
