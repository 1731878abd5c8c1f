/*
 * Lists the grid cells a polyline passes through by walking each segment from one cell boundary to
 * the next. Each axis holds its current cell and the parameter of its next crossing, 0 at the
 * segment's start and 1 at its end, and the axis with the smaller one steps until the end cell is
 * reached. The segments append to one result, so the cell where two of them join is stored once
 * and a single near corner flags the whole polyline.
 */
#include "tests/support/GridTraversal.h"

#include <cmath>
#include <limits>

namespace testsupport {

namespace {

void Append(std::vector<GridCell>& cells, GridCell cell) {
    if (cells.empty() || cells.back() != cell) {
        cells.push_back(cell);
    }
}

struct Axis {
    int64_t cell;
    int64_t step;
    double tMax;
    double tDelta;
};

// With size 100 and origin 0, going from 30 to 250 starts in cell 0 with tMax 70 / 220 = 0.318 and
// tDelta 100 / 220 = 0.455. Going back from 250 to 30 starts in cell 2, whose lower edge at 200
// gives tMax -50 / -220 = 0.227.
Axis StartAxis(double from, double to, double size, double origin) {
    Axis axis;
    axis.cell = static_cast<int64_t>(std::floor((from - origin) / size));
    const double d = to - from;
    if (d > 0) {
        axis.step = 1;
        axis.tMax = ((axis.cell + 1) * size + origin - from) / d;
        axis.tDelta = size / d;
    } else if (d < 0) {
        axis.step = -1;
        axis.tMax = (axis.cell * size + origin - from) / d;
        axis.tDelta = -size / d;
    } else {
        axis.step = 0;
        // An infinite tMax loses every comparison with a finite one, so an axis without movement
        // is not stepped.
        axis.tMax = std::numeric_limits<double>::infinity();
        axis.tDelta = std::numeric_limits<double>::infinity();
    }
    return axis;
}

void TraverseSegment(double ax,
                     double ay,
                     double bx,
                     double by,
                     double size,
                     double x0,
                     double y0,
                     double cornerDistance,
                     GridTraversal& out) {
    Axis x = StartAxis(ax, bx, size, x0);
    Axis y = StartAxis(ay, by, size, y0);
    const int64_t endColumn = static_cast<int64_t>(std::floor((bx - x0) / size));
    const int64_t endRow = static_cast<int64_t>(std::floor((by - y0) / size));
    const double length = std::hypot(bx - ax, by - ay);
    Append(out.cells, {x.cell, y.cell});
    while (x.cell != endColumn || y.cell != endRow) {
        // The parameter gap times the length is the distance along the segment between the two
        // crossings.
        if (std::fabs(x.tMax - y.tMax) * length < cornerDistance) {
            out.nearCorner = true;
        }
        // On a tie the row moves first, so a line through an exact corner also visits a cell
        // beside it.
        if (x.tMax < y.tMax) {
            x.cell += x.step;
            x.tMax += x.tDelta;
        } else {
            y.cell += y.step;
            y.tMax += y.tDelta;
        }
        Append(out.cells, {x.cell, y.cell});
        if (x.tMax > 1.0 + 1e-9 && y.tMax > 1.0 + 1e-9 && (x.cell != endColumn || y.cell != endRow)) {
            // Rounding put the last crossing behind the end: the end cell is a neighbour of this one.
            out.nearCorner = true;
            Append(out.cells, {endColumn, endRow});
            break;
        }
    }
}

}  // namespace

GridTraversal TraverseGrid(const std::vector<std::pair<double, double>>& polyline,
                           double size,
                           double x0,
                           double y0,
                           double cornerDistance) {
    GridTraversal out;
    if (polyline.size() == 1) {
        Append(out.cells, {static_cast<int64_t>(std::floor((polyline[0].first - x0) / size)),
                           static_cast<int64_t>(std::floor((polyline[0].second - y0) / size))});
    }
    for (size_t i = 0; i + 1 < polyline.size(); ++i) {
        TraverseSegment(polyline[i].first, polyline[i].second, polyline[i + 1].first, polyline[i + 1].second,
                        size, x0, y0, cornerDistance, out);
    }
    return out;
}

}  // namespace testsupport
