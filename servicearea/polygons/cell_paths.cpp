/*
 * Turns a polyline into a chain of grid cells, packs the chain into bytes and unpacks it again.
 * SampleCellPath samples the line densely and adds a cell at each diagonal step, so that
 * consecutive cells share a side. CompressCellPath writes the first cell's column and row, then
 * one or two bytes per group of cells from EncodeCellPath; ExpandCellPath and DecodeCellPath
 * reverse this. A group's first byte is read by decimal digits: ones for the step into the group,
 * tens for the direction of the run after it, hundreds for how the length is given. Encoder,
 * decoder and move tables must agree on these digits.
 */
#include "servicearea/polygons/cell_paths.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/libs/tesselcore.h"

namespace meridane {

namespace {

// A corner bisection halves its interval each time; after this many halvings the interval is below any
// double's resolution, so a longer loop could only repeat itself.
constexpr int kMaxBisections = 200;

struct Point2 {
    double x;
    double y;
};

Point2 PointAt(const Point2& a, const Point2& b, double t) noexcept {
    return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

// Drops only repeats in a row, such as those from doubled inner vertices; a path that returns to a
// cell later keeps both visits.
void AppendUnlessLast(CellList& out, uint64_t cell) {
    if (out.empty() || out.back() != cell) {
        out.push_back(cell);
    }
}

bool AreDiagonal(uint64_t a, uint64_t b) noexcept {
    // Widened to signed 64 bits so that going from column 4 to column 3 gives a difference of 1 or
    // -1 instead of wrapping.
    const int64_t dc = int64_t{CellColumn(a)} - int64_t{CellColumn(b)};
    const int64_t dr = int64_t{CellRow(a)} - int64_t{CellRow(b)};
    return (dc == 1 || dc == -1) && (dr == 1 || dr == -1);
}

// Densifies every segment into steps of less than one cell; inner vertices stand twice in a row. False when
// the result would pass the size limit.
bool Densify(std::span<const CellPathVertex> vertices,
             double size,
             std::vector<Point2, platform::mem::Allocator<Point2>>& points) {
    points.clear();
    size_t total = vertices.size();
    for (size_t i = 0; i + 1 < vertices.size(); ++i) {
        const double length =
            std::hypot(vertices[i + 1].x - vertices[i].x, vertices[i + 1].y - vertices[i].y);
        const double steps = std::floor(length / size);
        // Compared as a double before the cast below, so that a NaN or huge quotient is refused
        // and never converted.
        if (!(steps < static_cast<double>(kMaxSampledPoints))) {
            return false;
        }
        // For two or more vertices this adds up to one more than the points written. A single
        // segment of length 2.5 with size 1 counts 2 + 3 = 5, and 4 points follow.
        total += static_cast<size_t>(steps) + 1;
        if (total > kMaxSampledPoints) {
            return false;
        }
    }
    points.reserve(total);
    if (vertices.size() == 1) {
        points.push_back({vertices[0].x, vertices[0].y});
    }
    for (size_t i = 0; i + 1 < vertices.size(); ++i) {
        const Point2 a{vertices[i].x, vertices[i].y};
        const Point2 b{vertices[i + 1].x, vertices[i + 1].y};
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const auto n = static_cast<uint32_t>(std::floor(length / size));
        points.push_back(a);
        // n + 1 is greater than length / size, so the spacing is below one cell: length 2.5 and
        // size 1 give n = 2 and a spacing of about 0.83. For a zero-length segment n is 0, and the
        // loop that divides by length does not run.
        const double spacing = length / (n + 1);
        for (uint32_t j = 1; j <= n; ++j) {
            points.push_back(PointAt(a, b, j * spacing / length));
        }
        points.push_back(b);
    }
    return true;
}

// The step digit from one cell to the next.
uint8_t StepCode(uint64_t from, uint64_t to) noexcept {
    // Only the direction is looked at, not the distance, so consecutive cells must be neighbours:
    // a jump from column 2 to column 5 gives kStepEast and would decode as column 3.
    const uint32_t c0 = CellColumn(from);
    const uint32_t c1 = CellColumn(to);
    const uint32_t r0 = CellRow(from);
    const uint32_t r1 = CellRow(to);
    if (c1 > c0) {
        return r1 > r0 ? kStepNorthEast : r1 < r0 ? kStepSouthEast : kStepEast;
    }
    if (c1 == c0) {
        return r1 > r0 ? kStepNorth : r1 < r0 ? kStepSouth : kStepStay;
    }
    return r1 > r0 ? kStepNorthWest : r1 < r0 ? kStepSouthWest : kStepWest;
}

struct Move {
    int32_t dc;
    int32_t dr;
};

// The moves of the step digits 0 to 9 (9 is never written and does not move).
constexpr Move kStepMoves[10] = {{0, 0},  {1, 0},   {1, 1},  {0, 1},  {-1, 1},
                                 {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {0, 0}};

// The moves of the run digits 0 to 9 (only 1 to 4 are written).
constexpr Move kRunMoves[10] = {{0, 0}, {1, 0}, {0, 1}, {-1, 0}, {0, -1},
                                {0, 0}, {0, 0}, {0, 0}, {0, 0},  {0, 0}};

// Moves the cell; columns and rows wrap as unsigned numbers (only undecodable input reaches the wrap).
uint64_t MoveCell(uint64_t cell, const Move& move) noexcept {
    // A move of -1 becomes the largest uint32_t, and adding that takes one away modulo 2^32:
    // column 5 becomes 4.
    const uint32_t column = CellColumn(cell) + static_cast<uint32_t>(move.dc);
    const uint32_t row = CellRow(cell) + static_cast<uint32_t>(move.dr);
    return PackCell(column, row);
}

}  // namespace

std::optional<uint32_t> GridIndex(double offset, double size) noexcept {
    // Floor, not truncation, decides the cell: an offset of -0.2 with size 1 gives -1 and no
    // index, where truncation would place it in cell 0. The range is tested before the cast, and
    // NaN fails the test too.
    const double index = std::floor(offset / size);
    if (!(index >= 0.0 && index <= static_cast<double>(std::numeric_limits<uint32_t>::max()))) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(index);
}

// A point on a shared border belongs to the higher cell: x = 20 with x0 = 10 and size 5 gives
// column 2. If either axis has no index, there is no cell.
std::optional<uint64_t> CellOfPoint(double x, double y, double size, double x0, double y0) noexcept {
    const std::optional<uint32_t> column = GridIndex(x - x0, size);
    const std::optional<uint32_t> row = GridIndex(y - y0, size);
    if (!column || !row) {
        return std::nullopt;
    }
    return PackCell(*column, *row);
}

// Every failure returns before the first cell is appended, so out is empty whenever the result is
// false.
bool SampleCellPath(
    std::span<const CellPathVertex> vertices, double size, double x0, double y0, CellList& out) {
    out.clear();
    if (!(size > 0.0 && std::isfinite(size)) || vertices.empty()) {
        return false;
    }
    const double tolerance = size / 1000.0;
    std::vector<Point2, platform::mem::Allocator<Point2>> points;
    if (!Densify(vertices, size, points)) {
        return false;
    }
    CellList cells;
    cells.reserve(points.size());
    for (const Point2& p : points) {
        const std::optional<uint64_t> cell = CellOfPoint(p.x, p.y, size, x0, y0);
        if (!cell) {
            return false;
        }
        cells.push_back(*cell);
    }
    for (size_t k = 0; k < points.size(); ++k) {
        const uint64_t c1 = cells[k];
        AppendUnlessLast(out, c1);
        if (k + 1 == points.size()) {
            break;
        }
        const uint64_t c2 = cells[k + 1];
        if (AreDiagonal(c1, c2)) {
            // The segment crosses one of the two corner cells; halve it until a half lies in one.
            double lo = 0.0;
            double hi = 1.0;
            bool resolved = false;
            for (int i = 0; i < kMaxBisections && hi >= lo; ++i) {
                // lo stays on the side of c1 and hi on the side of c2, so the part between them
                // still holds the crossing. Going from (2,2) to (3,3), a midpoint in (3,2) is the
                // missing cell and ends the search.
                const double mid = (lo + hi) * 0.5;
                const Point2 a = PointAt(points[k], points[k + 1], lo);
                const Point2 b = PointAt(points[k], points[k + 1], hi);
                if (std::hypot(b.x - a.x, b.y - a.y) <= tolerance) {
                    break;
                }
                const Point2 m = PointAt(points[k], points[k + 1], mid);
                const uint64_t cell = CellOfPoint(m.x, m.y, size, x0, y0).value_or(c1);
                if (cell == c1) {
                    lo = mid;
                } else if (cell == c2) {
                    hi = mid;
                } else {
                    AppendUnlessLast(out, cell);
                    resolved = true;
                    break;
                }
            }
            if (!resolved) {
                // The line passes too close to the shared corner to tell the two cells apart, so
                // the one in c2's column and c1's row is taken: (3,2) between (2,2) and (3,3).
                AppendUnlessLast(out, PackCell(CellColumn(c2), CellRow(c1)));
            }
        }
        // The next round starts with this same cell as its c1, and AppendUnlessLast drops that
        // repeat.
        AppendUnlessLast(out, c2);
    }
    return true;
}

// Measures the straight run that starts at path[p], counting that cell. Lengths 0 and 1 both tell
// EncodeCellPath to write a plain step.
void FindCellRun(std::span<const uint64_t> path, size_t p, uint8_t* runCode, uint32_t* length) noexcept {
    *runCode = kRunNone;
    *length = 0;
    if (p + 1 >= path.size()) {
        return;
    }
    const uint8_t step = StepCode(path[p], path[p + 1]);
    if (step == kStepStay) {
        *length = 1;
        return;
    }
    uint8_t code = kRunNone;
    switch (step) {
        case kStepEast:
            code = kRunEast;
            break;
        case kStepNorth:
            code = kRunNorth;
            break;
        case kStepWest:
            code = kRunWest;
            break;
        case kStepSouth:
            code = kRunSouth;
            break;
        default:
            // Runs have only four directions, so a diagonal step leaves the length at 0.
            return;
    }
    size_t end = p + 1;
    while (end + 1 < path.size() && StepCode(path[end], path[end + 1]) == step) {
        ++end;
    }
    // Cells are counted, not moves: in one row, columns 4, 5, 6, 6 from p = 0 stop at the repeated
    // 6 and give 3 cells.
    const size_t cells = end - p + 1;
    *length = static_cast<uint32_t>(std::min<size_t>(cells, std::numeric_limits<uint32_t>::max()));
    *runCode = *length == 1 ? uint8_t{kRunNone} : code;
}

void EncodeCellPath(std::span<const uint64_t> path, CellBytes& out) {
    out.clear();
    // The first cell is not written, since DecodeCellPath receives it as start; a path of one cell
    // gives no bytes. For (0,0), (1,0), (1,1), (1,2) the step is east, the run from (1,0) is 3
    // cells north, and a single byte covers all three.
    size_t p = 1;
    while (p < path.size()) {
        const uint8_t step = StepCode(path[p - 1], path[p]);
        uint8_t run = kRunNone;
        uint32_t length = 0;
        FindCellRun(path, p, &run, &length);
        if (length <= 1) {
            out.push_back(step);
            p += 1;
        } else if (length == 2) {
            out.push_back(static_cast<uint8_t>(step + run));
            p += 2;
        } else if (length == 3) {
            out.push_back(static_cast<uint8_t>(step + 100 + run));
            p += 3;
        } else {
            // The length has to fit one byte. What is left of a longer run is picked up by the
            // next round, whose step continues from the last cell covered here.
            const uint32_t piece = std::min(length, kMaxCellRun);
            out.push_back(static_cast<uint8_t>(step + 200 + run));
            out.push_back(static_cast<uint8_t>(piece));
            p += piece;
        }
    }
}

void CompressCellPath(std::span<const uint64_t> path, CellBytes& out) {
    out.clear();
    if (path.empty()) {
        return;
    }
    CellBytes chain;
    EncodeCellPath(path, chain);
    uint8_t first[2 * VLUInt::kMaxBytes];
    size_t used = VLUInt::Compress(CellColumn(path.front()), first);
    used += VLUInt::Compress(CellRow(path.front()), first + used);
    out.reserve(used + chain.size());
    out.insert(out.end(), first, first + used);
    out.insert(out.end(), chain.begin(), chain.end());
}

// Appends to whatever out already holds, unlike the encoding functions, which clear it. Byte 21
// moves one cell east and one north, 121 one east and two north, and 221 followed by 5 one east
// and four north.
void DecodeCellPath(uint64_t start, std::span<const uint8_t> bytes, CellList& out) {
    out.push_back(start);
    uint64_t cell = start;
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t b = bytes[i++];
        uint32_t count = 1;
        if (b > 200) {
            // Input that ends before its length byte stops the decoding; the cells decoded so far
            // stay in out.
            if (i >= bytes.size()) {
                break;
            }
            count = std::max<uint32_t>(bytes[i++], 1);
        } else if (b >= 101) {
            count = 3;
        } else if (b < 100 && (b / 10) % 10 != 0) {
            count = 2;
        }
        cell = MoveCell(cell, kStepMoves[b % 10]);
        out.push_back(cell);
        const Move& run = kRunMoves[(b / 10) % 10];
        // Starts at 1 because the step above has already produced the first cell of the group.
        for (uint32_t k = 1; k < count; ++k) {
            cell = MoveCell(cell, run);
            out.push_back(cell);
        }
    }
}

bool ExpandCellPath(std::span<const uint8_t> stored, CellList& out) {
    uint64_t column = 0;
    uint64_t row = 0;
    const size_t a = VLUInt::Expand(stored.data(), stored.size(), &column);
    if (a == 0) {
        return false;
    }
    const size_t b = VLUInt::Expand(stored.data() + a, stored.size() - a, &row);
    // Checked on the 64-bit values, since the casts below would silently drop the high bits.
    // Nothing has been appended to out when this fails.
    if (b == 0 || column > std::numeric_limits<uint32_t>::max() ||
        row > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    DecodeCellPath(PackCell(static_cast<uint32_t>(column), static_cast<uint32_t>(row)), stored.subspan(a + b),
                   out);
    return true;
}

}  // namespace meridane
