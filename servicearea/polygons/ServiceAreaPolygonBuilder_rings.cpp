#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <stdexcept>

#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "servicearea/polygons/polygon_geometry.h"

namespace meridane {

namespace {

using ZANT::Vertexa::Point;

// Thinning never goes below this many cells, the raster's own resolution of a diagonal.
constexpr double kMinimumThinCells = 1.333;

// Quadrant signs in list order (-x,+y), (+x,+y), (-x,-y), (+x,-y).
constexpr int kQuadrantSigns[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};

// The lists set around a traced step of each side (north, east, west, south): -x, +x, +y, -y; and around a
// turn: quadrants (-x,+y), (+x,+y), (-x,-y), (+x,-y).
constexpr size_t kStepList[4] = {4, 5, 6, 7};
constexpr size_t kTurnList[4] = {0, 1, 2, 3};

VertexaPolygonRef AsPolygon(ZANT::Vertexa::Geometry* geometry) {
    if (geometry == nullptr) {
        return nullptr;
    }
    if (geometry->get_kind() != platform::geom::Kind::Polygon) {
        geometry->release();
        throw std::runtime_error("the geometry operation did not give a polygon");
    }
    return VertexaPolygonRef(static_cast<ZANT::Vertexa::Polygon*>(geometry));
}

}  // namespace

void ServiceAreaPolygonBuilder::BuildTrimDisc(const HybridBitSet& bits) {
    for (std::vector<int32_t>& list : trimOffsets_) {
        list.clear();
    }
    if (!(trimDistance_ > 0.0)) {
        return;
    }
    const int64_t radius = trimCells_;
    const int64_t columns = std::max<int64_t>(bits.row_width(), 0);
    if (radius > INT32_MAX / (columns + 1)) {
        throw std::length_error("the trim disc does not fit the window's cell offsets");
    }
    for (int64_t dy = 1; dy <= radius; ++dy) {
        for (int64_t dx = 1; dx <= radius; ++dx) {
            if (std::hypot(static_cast<double>(dx), static_cast<double>(dy)) > static_cast<double>(radius)) {
                continue;
            }
            for (size_t q = 0; q < 4; ++q) {
                const int64_t offset = kQuadrantSigns[q][0] * dx + kQuadrantSigns[q][1] * dy * columns;
                trimOffsets_[q].push_back(static_cast<int32_t>(offset));
            }
        }
    }
    for (int64_t k = 1; k <= radius; ++k) {
        trimOffsets_[4].push_back(static_cast<int32_t>(-k));
        trimOffsets_[5].push_back(static_cast<int32_t>(k));
        trimOffsets_[6].push_back(static_cast<int32_t>(k * columns));
        trimOffsets_[7].push_back(static_cast<int32_t>(-k * columns));
    }
}

uint64_t ServiceAreaPolygonBuilder::ApplyTrimDisc(HybridBitSet& bits,
                                                  uint64_t start,
                                                  std::vector<uint64_t>& extraStarts) {
    if (!(trimDistance_ > 0.0)) {
        return start;
    }
    for (const TracePair& pair : traceSteps_) {
        if (pair.direction >= 0 && pair.direction < 4) {
            bits.set_many_offset(static_cast<int64_t>(pair.cell), trimOffsets_[kStepList[pair.direction]]);
        }
    }
    for (const TracePair& pair : traceTurns_) {
        if (pair.direction >= 0 && pair.direction < 4) {
            bits.set_many_offset(static_cast<int64_t>(pair.cell), trimOffsets_[kTurnList[pair.direction]]);
        }
    }
    const int64_t columns = bits.row_width();
    uint64_t found = start;
    if (columns <= 0) {
        return found;
    }
    for (int64_t id = static_cast<int64_t>(start); id < bits.size(); id += columns) {
        if (bits.test(id)) {
            found = static_cast<uint64_t>(id);
        } else if (bits.test(id - columns)) {
            extraStarts.push_back(static_cast<uint64_t>(id - columns));
        }
    }
    return found;
}

VertexaPolygonRef ServiceAreaPolygonBuilder::RingToPolygon(std::span<const Point> ring,
                                                           bool simplify,
                                                           std::vector<Point>* points) {
    const double cellSize = state_->CellSize();
    const double tolerance = std::max(generalizationTolerance_, kMinimumThinCells * cellSize);
    const size_t n = ring.size();

    // Each point goes to one of three lists at its own position: not decided yet, kept or dropped by an
    // earlier ring of this build.
    std::vector<uint64_t> keys(n);
    std::vector<Point> undecided(n);
    std::vector<Point> kept(n);
    for (size_t i = 0; i < n; ++i) {
        keys[i] = static_cast<uint64_t>(LatticeIndex(ring[i], cellSize, workingExtent_));
        const auto decision = thinDecisions_.find(keys[i]);
        if (decision == thinDecisions_.end()) {
            undecided[i] = ring[i];
        } else if (decision->second != 0) {
            kept[i] = ring[i];
        }
    }

    // Runs of undecided points, cut at junction corners so that those stay, thinned one run at a time.
    size_t position = 0;
    while (position < n) {
        if (undecided[position].is_empty()) {
            ++position;
            continue;
        }
        const size_t first = position;
        size_t last = first;
        size_t end = first + 1;
        while (end < n && end - first <= static_cast<size_t>(kThinRunLength) && !undecided[end].is_empty() &&
               !junctionCorners_.contains(keys[end])) {
            last = end++;
        }
        const size_t run = last - first;
        if (run > 2) {
            ThinPoints(static_cast<int32_t>(run), &undecided[first], tolerance);
            position = last;
        } else {
            position = end + 1;
        }
    }

    std::vector<Point> output;
    output.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (!undecided[i].is_empty()) {
            thinDecisions_[keys[i]] = 1;
            output.push_back(undecided[i]);
        } else if (kept[i].is_empty()) {
            thinDecisions_[keys[i]] = 0;
        } else {
            output.push_back(kept[i]);
        }
    }

    if (points != nullptr && !simplify) {
        if (output.size() < 3) {
            output.clear();
        }
        *points = std::move(output);
        return nullptr;
    }
    if (output.size() < 3) {
        return nullptr;
    }
    VertexaPolygonRef polygon(new ZANT::Vertexa::Polygon());
    polygon->reserve(static_cast<int32_t>(output.size()));
    polygon->add_path(output.data(), static_cast<int32_t>(output.size()), true);
    if (simplify) {
        return SimplifyPolygon(*polygon);
    }
    return polygon;
}

VertexaPolygonRef ServiceAreaPolygonBuilder::SimplifyPolygon(const ZANT::Vertexa::Polygon& polygon) {
    const auto& simplify = ZANT::Vertexa::Operator_factory_local::get_instance().simplify();
    // The operators answer null only when memory runs out; a polygon silently dropped would lose a ring.
    VertexaPolygonRef simple = AsPolygon(simplify.execute(&polygon, nullptr, true, nullptr));
    if (!simple) {
        throw std::bad_alloc();
    }
    return simple;
}

void ServiceAreaPolygonBuilder::SubtractPolygon(VertexaPolygonRef& polygon,
                                                const ZANT::Vertexa::Polygon* other) {
    if (!polygon || other == nullptr) {
        return;
    }
    const auto& difference = ZANT::Vertexa::Operator_factory_local::get_instance().difference();
    VertexaPolygonRef rest = AsPolygon(difference.execute(polygon.get(), other, nullptr, nullptr));
    if (!rest) {
        throw std::bad_alloc();
    }
    // The difference comes out of the clipper's union already; the clipper refuses to unite a few of its
    // own results again (zero-area spikes), and those are kept as the difference made them.
    const auto& simplify = ZANT::Vertexa::Operator_factory_local::get_instance().simplify();
    VertexaPolygonRef simple = AsPolygon(simplify.execute(rest.get(), nullptr, true, nullptr));
    polygon = simple ? std::move(simple) : std::move(rest);
}

}  // namespace meridane
