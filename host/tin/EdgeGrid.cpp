/*
 * Sorts the half-edges of a triangulation into the cells of a uniform grid so that a box query
 * reads a few cells instead of every edge. Build sizes the grid from the real nodes, then fills it
 * in two passes, one counting the ids per cell and one placing them in a single flat array. Edges
 * unfit for cells go to a side list that heads every answer. Candidates reads what the last Build
 * left and filters by cell only, so callers still test the geometry.
 */
#include "host/tin/EdgeGrid.h"

#include <algorithm>
#include <cmath>

namespace host {

namespace {

// An edge covering more cells than this is offered to every query instead.
constexpr int64_t kMaxCellsPerEdge = 16;

}  // namespace

// Coordinates outside the grid clamp to the border cells, so a query box beyond the extent still
// gets a valid index. Clamping comes before the cast because a double outside the int32_t range
// can't be converted. Needs nx_ of at least 1.
int32_t EdgeGrid::CellX(double x) const noexcept {
    const double c = std::floor((x - x0_) / cell_);
    return static_cast<int32_t>(std::clamp(c, 0.0, static_cast<double>(nx_ - 1)));
}

int32_t EdgeGrid::CellY(double y) const noexcept {
    const double c = std::floor((y - y0_) / cell_);
    return static_cast<int32_t>(std::clamp(c, 0.0, static_cast<double>(ny_ - 1)));
}

void EdgeGrid::Build(const Cdt& cdt) {
    start_.clear();
    ids_.clear();
    wide_.clear();
    const int32_t edges = cdt.EdgeCount();
    // The extent of the real nodes: edges to the hidden corners are wide and go aside.
    double xmin = INFINITY;
    double ymin = INFINITY;
    double xmax = -INFINITY;
    double ymax = -INFINITY;
    for (int32_t i = 0; i < cdt.NodeCount(); ++i) {
        const CdtNode& n = cdt.Node(i);
        if (!n.hidden) {
            xmin = std::min(xmin, n.x);
            ymin = std::min(ymin, n.y);
            xmax = std::max(xmax, n.x);
            ymax = std::max(ymax, n.y);
        }
    }
    // Without a real node the bounds keep their reversed infinities and fail these tests. Every
    // edge then goes to the side list, and the zero cell counts make Candidates skip the grid.
    if (edges == 0 || !(xmin <= xmax) || !(ymin <= ymax)) {
        nx_ = ny_ = 0;
        for (int32_t e = 0; e < edges; ++e) {
            wide_.push_back(e);
        }
        return;
    }
    // About two edges per cell.
    const double width = std::max(xmax - xmin, 1e-9);
    const double height = std::max(ymax - ymin, 1e-9);
    const double cells = std::max(1.0, static_cast<double>(edges) / 2.0);
    // With 600 half-edges over 100 x 100, 300 cells are wanted, the side is about 5.77 and each
    // axis gets 18 cells. The second term keeps a long, thin extent from needing more than about
    // 4096 cells along its longer side.
    cell_ = std::max(std::sqrt(width * height / cells), std::max(width, height) / 4096.0);
    x0_ = xmin;
    y0_ = ymin;
    nx_ = static_cast<int32_t>(std::min(4096.0, std::floor(width / cell_) + 1.0));
    ny_ = static_cast<int32_t>(std::min(4096.0, std::floor(height / cell_) + 1.0));
    const size_t cellCount = static_cast<size_t>(nx_) * static_cast<size_t>(ny_);
    std::vector<int32_t> count(cellCount + 1, 0);
    const auto span = [&](int32_t e, int32_t* cx0, int32_t* cy0, int32_t* cx1, int32_t* cy1) {
        const CdtNode& a = cdt.Node(cdt.EdgeFrom(e));
        const CdtNode& b = cdt.Node(cdt.EdgeTo(e));
        *cx0 = CellX(std::min(a.x, b.x));
        *cx1 = CellX(std::max(a.x, b.x));
        *cy0 = CellY(std::min(a.y, b.y));
        *cy1 = CellY(std::max(a.y, b.y));
        return !a.hidden && !b.hidden &&
               static_cast<int64_t>(*cx1 - *cx0 + 1) * static_cast<int64_t>(*cy1 - *cy0 + 1) <=
                   kMaxCellsPerEdge;
    };
    int32_t cx0 = 0;
    int32_t cy0 = 0;
    int32_t cx1 = 0;
    int32_t cy1 = 0;
    for (int32_t e = 0; e < edges; ++e) {
        if (!span(e, &cx0, &cy0, &cx1, &cy1)) {
            wide_.push_back(e);
            continue;
        }
        for (int32_t y = cy0; y <= cy1; ++y) {
            for (int32_t x = cx0; x <= cx1; ++x) {
                // Counted one slot further on, so that the running sum below turns each slot into
                // the start of its own cell.
                ++count[static_cast<size_t>(y) * nx_ + x + 1];
            }
        }
    }
    // Cells holding 2, 0 and 3 ids are counted as 0, 2, 0, 3 and become the starts 0, 2, 2, 5.
    for (size_t c = 1; c <= cellCount; ++c) {
        count[c] += count[c - 1];
    }
    // The starts are copied because the second pass advances count as the write position of each
    // cell.
    start_ = count;
    ids_.resize(static_cast<size_t>(start_[cellCount]));
    for (int32_t e = 0; e < edges; ++e) {
        if (!span(e, &cx0, &cy0, &cx1, &cy1)) {
            continue;
        }
        for (int32_t y = cy0; y <= cy1; ++y) {
            for (int32_t x = cx0; x <= cx1; ++x) {
                ids_[static_cast<size_t>(count[static_cast<size_t>(y) * nx_ + x]++)] = e;
            }
        }
    }
}

void EdgeGrid::Candidates(
    double xmin, double ymin, double xmax, double ymax, std::vector<int32_t>* out) const {
    out->assign(wide_.begin(), wide_.end());
    if (nx_ > 0 && ny_ > 0) {
        const int32_t cx0 = CellX(xmin);
        const int32_t cx1 = CellX(xmax);
        const int32_t cy0 = CellY(ymin);
        const int32_t cy1 = CellY(ymax);
        for (int32_t y = cy0; y <= cy1; ++y) {
            for (int32_t x = cx0; x <= cx1; ++x) {
                const size_t c = static_cast<size_t>(y) * nx_ + x;
                out->insert(out->end(), ids_.begin() + start_[c], ids_.begin() + start_[c + 1]);
            }
        }
    }
    // An edge is listed in each cell its box covers, up to 16, so the gathered ids repeat and are
    // out of order across cells.
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
}

}  // namespace host
