/*
 * Keeps an editable triangulation and hands out finished copies of it. Additions lying inside the
 * rectangle go straight into the live triangulation, while one with a vertex outside waits whole,
 * since the rectangle can't grow in place. The next call to Current, or a Height the live state
 * can't answer, rebuilds: it enlarges the rectangle if something waits, fixes the hull and
 * publishes a new copy. Copies handed out earlier are not touched by later edits. InitNew has to
 * come first, because until then nothing is published and Current returns null.
 */
#include "host/tin/TinModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

namespace host {

namespace {

bool Finite(const platform::geom::Vertex& v) noexcept {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The position of cell (x, y) of a 2^16 x 2^16 grid along the Hilbert curve.
uint64_t HilbertIndex(uint32_t x, uint32_t y) noexcept {
    uint64_t d = 0;
    // Each round looks at one bit of x and y, from the highest down, and picks one of four
    // quadrants of s * s cells.
    for (uint32_t s = 1u << 15; s > 0; s >>= 1) {
        const uint32_t rx = (x & s) != 0 ? 1 : 0;
        const uint32_t ry = (y & s) != 0 ? 1 : 0;
        // The expression numbers the quadrants in curve order: (0,0) is 0, (0,1) is 1, (1,1) is 2
        // and (1,0) is 3.
        d += uint64_t(s) * s * ((3 * rx) ^ ry);
        // The curve runs turned in the two lower quadrants, so the coordinates are mirrored or
        // swapped to let the next round treat them like the others. Mirroring changes only the
        // bits below the current one, the only ones still to be read.
        if (ry == 0) {
            if (rx == 1) {
                x = s - 1 - (x & (s - 1)) + (x & ~(s - 1));
                y = s - 1 - (y & (s - 1)) + (y & ~(s - 1));
            }
            std::swap(x, y);
        }
    }
    return d;
}

// Larger batches of points go in along the Hilbert curve over their bounds, so that each point is found
// next to the one before; smaller ones keep their order.
constexpr size_t kSortedBatch = 32;

// Returns indices rather than moving vertices, so the caller's data keeps its order.
Vector<uint32_t> InsertionOrder(std::span<const platform::geom::Vertex> vertices) {
    Vector<uint32_t> order(vertices.size());
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = static_cast<uint32_t>(i);
    }
    if (vertices.size() <= kSortedBatch) {
        return order;
    }
    double xmin = vertices[0].x;
    double ymin = vertices[0].y;
    double xmax = xmin;
    double ymax = ymin;
    for (const platform::geom::Vertex& v : vertices) {
        xmin = std::min(xmin, v.x);
        ymin = std::min(ymin, v.y);
        xmax = std::max(xmax, v.x);
        ymax = std::max(ymax, v.y);
    }
    const double span = std::max(xmax - xmin, ymax - ymin);
    // All points at one place would make the scale below a division by zero, and they need no
    // sorting.
    if (!(span > 0.0)) {
        return order;
    }
    // One scale serves both axes, which keeps distances in proportion; the far end of the longer
    // side lands on 65535, the last cell of the curve's grid.
    const double scale = 65535.0 / span;
    Vector<uint64_t> keys(vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        keys[i] = HilbertIndex(static_cast<uint32_t>((vertices[i].x - xmin) * scale),
                               static_cast<uint32_t>((vertices[i].y - ymin) * scale));
    }
    // Stable, so points falling into the same cell keep the order they were given in.
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });
    return order;
}

}  // namespace

void TinModel::InitNew(const platform::geom::Envelope& extent, double resolution) {
    double xmin = extent.xmin;
    double ymin = extent.ymin;
    double xmax = extent.xmax;
    double ymax = extent.ymax;
    // A degenerate extent still needs two triangles of positive area.
    if (!(xmax > xmin)) {
        // An extent with xmin and xmax both 5 becomes 4.5 to 5.5.
        xmin -= 0.5;
        xmax += 0.5;
    }
    if (!(ymax > ymin)) {
        ymin -= 0.5;
        ymax += 0.5;
    }
    Cdt fresh;
    fresh.Init(xmin, ymin, xmax, ymax, std::isfinite(resolution) && resolution > 0.0 ? resolution : 0.0);
    Vector<Waiting> none;
    // The new triangulation is complete before it replaces the old one, so an exception in Init
    // leaves the model unchanged.
    live_ = std::move(fresh);
    waiting_.swap(none);
    hullFixed_ = false;
    changed_ = false;
    Publish();
}

// Values are read in triples, and one or two left over at the end are ignored. A single value that
// is not finite rejects the whole batch before the model is touched.
bool TinModel::AddPoints(std::span<const double> xyz) {
    Waiting addition;
    addition.vertices.reserve(xyz.size() / 3);
    for (size_t i = 0; i + 2 < xyz.size(); i += 3) {
        platform::geom::Vertex v;
        v.x = xyz[i];
        v.y = xyz[i + 1];
        v.z = xyz[i + 2];
        if (!Finite(v)) {
            return false;
        }
        addition.vertices.push_back(v);
    }
    addition.breakBefore.assign(addition.vertices.size(), 1);
    // Set before the points go in, so that if Apply throws midway, the next Current still rebuilds
    // and publishes what did get in.
    changed_ = true;
    if (!Covered(addition.vertices)) {
        waiting_.push_back(std::move(addition));
        return true;
    }
    Apply(addition);
    return true;
}

// A nonzero breakBefore[i] means that no segment joins vertex i - 1 to vertex i, so one call can
// carry several separate lines.
bool TinModel::AddLine(std::span<const platform::geom::Vertex> vertices,
                       std::span<const uint8_t> breakBefore,
                       uint8_t type) {
    if (!std::all_of(vertices.begin(), vertices.end(), Finite) || breakBefore.size() != vertices.size()) {
        return false;
    }
    Waiting addition;
    addition.vertices.assign(vertices.begin(), vertices.end());
    addition.breakBefore.assign(breakBefore.begin(), breakBefore.end());
    addition.type = type;
    changed_ = true;
    if (!Covered(addition.vertices)) {
        waiting_.push_back(std::move(addition));
        return true;
    }
    Apply(addition);
    return true;
}

// True for an empty span as well, so an empty addition is applied at once and adds nothing.
bool TinModel::Covered(std::span<const platform::geom::Vertex> vertices) const noexcept {
    return std::all_of(vertices.begin(), vertices.end(),
                       [&](const platform::geom::Vertex& v) { return live_.Covers(v.x, v.y); });
}

void TinModel::Apply(const Waiting& addition) {
    // Hull edges fixed by the last rebuild can't be flipped, which insertion relies on, so they
    // are released first. The next Rebuild fixes the hull anew.
    if (hullFixed_) {
        live_.ClearHull();
        hullFixed_ = false;
    }
    if (addition.type == 0) {
        for (const uint32_t i : InsertionOrder(addition.vertices)) {
            const platform::geom::Vertex& v = addition.vertices[i];
            (void)live_.InsertPoint(v.x, v.y, v.z);
        }
        return;
    }
    Vector<int32_t> nodes(addition.vertices.size(), Cdt::kNone);
    // All vertices go in before any segment is forced. Vertices may merge with existing nodes, so
    // the segments below run between the returned nodes and not between the given coordinates.
    for (size_t i = 0; i < addition.vertices.size(); ++i) {
        const platform::geom::Vertex& v = addition.vertices[i];
        nodes[i] = live_.InsertPoint(v.x, v.y, v.z);
    }
    for (size_t i = 1; i < nodes.size(); ++i) {
        // Two successive vertices closer than the resolution can end up as one node; they have no
        // segment between them, and the line goes on from that node.
        if (addition.breakBefore[i] || nodes[i - 1] == nodes[i] || nodes[i] == Cdt::kNone ||
            nodes[i - 1] == Cdt::kNone) {
            continue;
        }
        // A segment that cannot be forced in (a fault, never expected) leaves its nodes joined by the
        // plain triangulation rather than failing the whole addition.
        (void)live_.InsertConstraint(nodes[i - 1], nodes[i], addition.type);
    }
}

void TinModel::Rebuild() {
    if (!waiting_.empty()) {
        // Grow the rectangle over the waiting points and triangulate everything again in it.
        double xmin = live_.XMin();
        double ymin = live_.YMin();
        double xmax = live_.XMax();
        double ymax = live_.YMax();
        for (const Waiting& addition : waiting_) {
            for (const platform::geom::Vertex& v : addition.vertices) {
                xmin = std::min(xmin, v.x);
                ymin = std::min(ymin, v.y);
                xmax = std::max(xmax, v.x);
                ymax = std::max(ymax, v.y);
            }
        }
        // The sides that grow move a little beyond the outermost points, so that no point becomes a
        // corner and every real node stays off the hidden ones.
        const double margin = 0.05 * std::max(xmax - xmin, ymax - ymin);
        // With a rectangle from 0 to 100 on both axes and a waiting point at x = 200, the margin
        // is 10: xmax becomes 210 and the other three sides stay put.
        xmin = xmin < live_.XMin() ? xmin - margin : xmin;
        ymin = ymin < live_.YMin() ? ymin - margin : ymin;
        xmax = xmax > live_.XMax() ? xmax + margin : xmax;
        ymax = ymax > live_.YMax() ? ymax + margin : ymax;
        Cdt fresh;
        fresh.Init(xmin, ymin, xmax, ymax, live_.Resolution());
        // Maps old node numbers to new ones, which differ when nodes merge or go in by another
        // order. Hidden corners keep kNone, since the new rectangle brings its own.
        Vector<int32_t> moved(size_t(live_.NodeCount()), Cdt::kNone);
        for (int32_t n = 0; n < live_.NodeCount(); ++n) {
            const CdtNode& node = live_.Node(n);
            if (!node.hidden) {
                moved[size_t(n)] = fresh.InsertPoint(node.x, node.y, node.z);
            }
        }
        for (int32_t e = 0; e < live_.EdgeCount(); ++e) {
            const int32_t twin = live_.Twin(e);
            const int32_t from = moved[size_t(live_.EdgeFrom(e))];
            const int32_t to = moved[size_t(live_.EdgeTo(e))];
            // Each constraint edge is carried over once, from its lower half-edge. Lines were
            // already cut into edges at every node on them, so edge by edge copying restores whole
            // chains.
            if (live_.EdgeType(e) != 0 && (twin == Cdt::kNone || e < twin) && from != Cdt::kNone &&
                to != Cdt::kNone) {
                (void)fresh.InsertConstraint(from, to, live_.EdgeType(e));
            }
        }
        Vector<Waiting> waiting;
        waiting.swap(waiting_);
        // Up to the swap above, live_ and waiting_ were only read, so an exception while building
        // the larger triangulation loses nothing.
        live_ = std::move(fresh);
        hullFixed_ = false;
        // The enlarged rectangle now covers these vertices, so they go in directly, in the order
        // they arrived. Additions that were covered from the start are already in, even if made
        // later.
        for (const Waiting& addition : waiting) {
            Apply(addition);
        }
    }
    // Done last, once all points are in, because the hull depends on every real node and Apply
    // would release it again.
    live_.FixHull();
    hullFixed_ = true;
    changed_ = false;
    Publish();
}

std::shared_ptr<const Cdt> TinModel::Current() {
    // Without changes the same copy is returned again, so repeated calls cost no rebuild.
    if (changed_ && published_) {
        Rebuild();
    }
    return published_;
}

// NaN before InitNew, and wherever the published surface has no data.
double TinModel::Height(double x, double y) {
    if (!published_) {
        return std::nan("");
    }
    double z = 0.0;
    // A point in a non-empty live triangle lies in the data area whatever the hull's edges; elsewhere the
    // hull decides, and only the rebuilt state has it.
    if (changed_ && waiting_.empty() && live_.HeightInData(x, y, &z)) {
        return z;
    }
    // Reached when nothing has changed, when additions wait, or when the point lies outside the
    // live non-empty triangles. Current can't return null here, as published_ was tested above.
    return Current()->Height(x, y);
}

// Copies live_ whole, so each publication costs time and memory in proportion to the
// triangulation; holders of an earlier copy keep it alive through their own pointer.
void TinModel::Publish() {
    published_ = std::allocate_shared<Cdt>(platform::mem::Allocator<Cdt>(), live_);
}

}  // namespace host
