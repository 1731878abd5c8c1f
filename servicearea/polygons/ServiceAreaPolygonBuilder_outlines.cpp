#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_set>

#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"

namespace meridane {

namespace {

// A neighbour of the step's cell, in columns and rows.
struct StepOffset {
    int8_t dx;
    int8_t dy;
};

struct StepPairRule {
    int8_t direction;
    StepOffset at;
};

// One row of the step table: the neighbour tested (none for the last row of a direction), the new cell's
// direction, the corner of the new cell produced before the move's own corner (-1: none), the pairs pushed
// to the steps (A) and turns (B) lists and the cells marked as gaps.
struct StepRule {
    bool tests;
    StepOffset test;
    int8_t newDirection;
    int8_t extraCorner;
    int8_t stepCount;
    StepPairRule steps[2];
    int8_t turnCount;
    StepPairRule turns[2];
    int8_t gapCount;
    StepOffset gaps[2];
};

constexpr StepOffset kHere{0, 0};
constexpr StepOffset kNorth{0, 1};
constexpr StepOffset kSouth{0, -1};
constexpr StepOffset kEast{1, 0};
constexpr StepOffset kWest{-1, 0};
constexpr StepOffset kNorthEast{1, 1};
constexpr StepOffset kNorthWest{-1, 1};
constexpr StepOffset kSouthEast{1, -1};
constexpr StepOffset kSouthWest{-1, -1};

// Per direction (north, east, west, south) the three neighbours in test order, then the turn in place. The
// first set neighbour decides. Corners: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
constexpr StepRule kStepRules[4][4] = {
    {
        {true, kNorthWest, 2, -1, 2, {{0, kHere}, {3, kNorthWest}}, 0, {}, 0, {}},
        {true, kNorth, 0, -1, 2, {{0, kHere}, {0, kNorth}}, 0, {}, 0, {}},
        {true, kNorthEast, 0, 2, 2, {{0, kNorthEast}, {2, kHere}}, 1, {{0, kHere}}, 0, {}},
        {false, kHere, 1, -1, 1, {{2, kHere}}, 2, {{0, kHere}, {1, kHere}}, 0, {}},
    },
    {
        {true, kNorthEast, 0, -1, 2, {{2, kHere}, {0, kNorthEast}}, 0, {}, 0, {}},
        {true, kEast, 1, -1, 2, {{2, kHere}, {2, kEast}}, 0, {}, 0, {}},
        {true, kSouthEast, 1, 0, 2, {{1, kHere}, {2, kSouthEast}}, 1, {{1, kHere}}, 1, {kEast}},
        {false, kHere, 3, -1, 1, {{1, kHere}}, 2, {{1, kHere}, {3, kHere}}, 1, {kEast}},
    },
    {
        {true, kSouthWest, 3, -1, 2, {{3, kSouthWest}, {1, kSouthWest}}, 0, {}, 1, {kSouth}},
        {true, kWest, 2, -1, 2, {{3, kHere}, {3, kWest}}, 0, {}, 0, {}},
        {true, kNorthWest, 2, 3, 2, {{0, kHere}, {3, kNorthWest}}, 1, {{2, kHere}}, 0, {}},
        {false, kHere, 0, -1, 1, {{0, kHere}}, 2, {{2, kHere}, {0, kHere}}, 0, {}},
    },
    {
        {true, kSouthEast, 1, -1, 2, {{1, kHere}, {2, kHere}}, 0, {}, 1, {kEast}},
        {true, kSouth, 3, -1, 2, {{1, kHere}, {1, kSouth}}, 0, {}, 2, {kEast, kNorthEast}},
        {true, kSouthWest, 3, 1, 2, {{3, kHere}, {1, kSouthWest}}, 1, {{3, kHere}}, 2, {kEast, kSouth}},
        {false, kHere, 2, -1, 1, {{3, kHere}}, 2, {{3, kHere}, {2, kHere}}, 1, {kEast}},
    },
};

int64_t Neighbour(int64_t cell, StepOffset offset, int64_t columns) noexcept {
    return cell + offset.dx + offset.dy * columns;
}

// At most four steps per cell and direction: a trace that takes more repeats a state and never closes.
uint64_t StepBound(const HybridBitSet& bits) noexcept {
    return 4 * static_cast<uint64_t>(std::max<int64_t>(bits.size(), 0)) + 8;
}

uint64_t OutlineLengthFor(uint64_t cells) noexcept {
    return static_cast<uint64_t>(2.0 * std::sqrt(static_cast<double>(cells)));
}

// Regions of this many cells or fewer are never retraced.
constexpr uint64_t kSmallRegionCells = 128;

}  // namespace

void ServiceAreaPolygonBuilder::TraceStep(
    const HybridBitSet& bits, uint64_t& cell, int32_t& direction, uint32_t flags, GapMarks* gaps) {
    if (direction < 0 || direction > 3) {
        return;
    }
    const int64_t c = static_cast<int64_t>(cell);
    const int64_t columns = bits.row_width();
    const StepRule* rule = nullptr;
    for (const StepRule& candidate : kStepRules[direction]) {
        if (!candidate.tests || bits.test(Neighbour(c, candidate.test, columns))) {
            rule = &candidate;
            break;
        }
    }
    const int64_t next = rule->tests ? Neighbour(c, rule->test, columns) : c;
    if ((flags & kTraceVertices) != 0) {
        const uint64_t corner = static_cast<uint64_t>(next);
        if (rule->extraCorner >= 0) {
            ringPoints_.emplace_back();
            state_->CellCornerPoint(corner, rule->extraCorner, &ringPoints_.back());
        }
        ringPoints_.emplace_back();
        state_->CellCornerPoint(corner, rule->newDirection, &ringPoints_.back());
    }
    if ((flags & kTraceTurns) != 0) {
        for (int i = 0; i < rule->stepCount; ++i) {
            const StepPairRule& pair = rule->steps[i];
            traceSteps_.push_back({pair.direction, static_cast<uint64_t>(Neighbour(c, pair.at, columns))});
        }
        for (int i = 0; i < rule->turnCount; ++i) {
            const StepPairRule& pair = rule->turns[i];
            traceTurns_.push_back({pair.direction, static_cast<uint64_t>(Neighbour(c, pair.at, columns))});
        }
    }
    if ((flags & kTraceGaps) != 0 && gaps != nullptr) {
        for (int i = 0; i < rule->gapCount; ++i) {
            const int64_t gap = Neighbour(c, rule->gaps[i], columns);
            if (gap >= 0) {
                gaps->insert(static_cast<uint64_t>(gap));
            }
        }
    }
    cell = static_cast<uint64_t>(next);
    direction = rule->newDirection;
}

void ServiceAreaPolygonBuilder::RunTrace(const HybridBitSet& bits,
                                         uint64_t start,
                                         uint32_t flags,
                                         uint64_t firstCount,
                                         GapMarks* gaps,
                                         std::vector<uint64_t>& outline) {
    const uint64_t bound = StepBound(bits);
    uint64_t cell = start;
    int32_t direction = kEast;
    for (uint64_t count = firstCount; count < 4 || cell != start || direction > kEast; ++count) {
        if (count > bound) {
            throw std::runtime_error("the cell outline does not close");
        }
        outline.push_back(cell);
        TraceStep(bits, cell, direction, flags, gaps);
    }
}

void ServiceAreaPolygonBuilder::TraceOutline(const HybridBitSet& bits,
                                             uint64_t start,
                                             uint32_t flags,
                                             std::vector<uint64_t>& outline) {
    ringPoints_.clear();
    outline.clear();
    traceSteps_.clear();
    traceTurns_.clear();
    gapMarks_.clear();
    uint64_t firstCount = 1;
    if ((flags & kTraceVertices) != 0) {
        ringPoints_.resize(2);
        state_->CellCornerPoint(start, 0, &ringPoints_[0]);
        state_->CellCornerPoint(start, 1, &ringPoints_[1]);
        firstCount = 2;
    }
    if ((flags & kTraceTurns) != 0) {
        traceSteps_.push_back({kWest, start});
        traceTurns_.push_back({kEast, start});
        traceTurns_.push_back({kNorth, start});
    }
    RunTrace(bits, start, flags, firstCount, &gapMarks_, outline);
}

uint64_t ServiceAreaPolygonBuilder::FillCellList(HybridBitSet& bits, std::span<const uint64_t> packedCells) {
    IndexVector<uint64_t> local;
    state_->CellsToLocalIndexes(packedCells, local);
    // Cells off the window would start a trace outside the set.
    std::erase_if(local, [&](uint64_t cell) { return cell >= static_cast<uint64_t>(bits.size()); });
    if (local.empty()) {
        return 0;
    }
    for (const uint64_t cell : local) {
        bits.set(static_cast<int64_t>(cell));
    }
    const uint64_t start = *std::max_element(local.begin(), local.end());
    TraceOutline(bits, start, kTraceGaps, outlineCells_);
    if (!outlineCells_.empty()) {
        FillOutlineSpans(bits, outlineCells_, gapMarks_, true);
    }
    std::sort(outlineCells_.begin(), outlineCells_.end());
    return outlineCells_.back();
}

void ServiceAreaPolygonBuilder::FillCellRegion(HybridBitSet& bits, std::vector<uint64_t>& cells) {
    if (cells.empty()) {
        bits.clear_bits();
        return;
    }
    const uint64_t start = *std::max_element(cells.begin(), cells.end());
    bits.clear_bits();
    for (const uint64_t cell : cells) {
        bits.set(static_cast<int64_t>(cell));
    }
    GapMarks gaps;
    traceSteps_.clear();
    traceTurns_.clear();
    cells.clear();
    RunTrace(bits, start, kTraceGaps, 1, &gaps, cells);
    std::sort(cells.begin(), cells.end());
    for (size_t i = 0; i + 1 < cells.size(); ++i) {
        const uint64_t a = cells[i];
        const uint64_t b = cells[i + 1];
        if (a < start && a + 1 != b && !gaps.contains(a + 1)) {
            bits.set_range(static_cast<int64_t>(a), static_cast<int64_t>(b));
        }
    }
}

uint64_t ServiceAreaPolygonBuilder::FindOuterStart(const HybridBitSet& bits,
                                                   std::span<const uint64_t> outline) const {
    const std::unordered_set<uint64_t> onOutline(outline.begin(), outline.end());
    const int64_t columns = bits.row_width();
    const int64_t size = bits.size();
    if (columns <= 0) {
        return startCell_;
    }
    // The top of every run of set cells above startCell_ is a cell whose north side is boundary, so a
    // trace from it closes. Tops on the current outline belong to the hole or island just traced; the
    // first other top lies on a boundary further out.
    for (int64_t id = static_cast<int64_t>(startCell_); id < size; id += columns) {
        if (bits.test(id) && !bits.test(id + columns) && !onOutline.contains(static_cast<uint64_t>(id))) {
            return static_cast<uint64_t>(id);
        }
    }
    return startCell_;
}

uint64_t ServiceAreaPolygonBuilder::TraceOuterOutline(HybridBitSet& bits,
                                                      uint64_t start,
                                                      bool fill,
                                                      std::vector<uint64_t>& outline,
                                                      std::vector<CellSpan>* spans) {
    constexpr uint32_t kTurnsAndGaps = kTraceTurns | kTraceGaps;
    BuildTrimDisc(bits);
    TraceOutline(bits, start, kTurnsAndGaps, outline);

    // A first outline short for the region's size follows a hole or an island: retrace from the cell found
    // by scanning upwards, until the outline is long enough or a start comes round again.
    uint64_t effective = start;
    const uint64_t n = windowCellCount_;
    if (outline.size() < OutlineLengthFor(n) && n > kSmallRegionCells) {
        const uint64_t m = static_cast<uint64_t>(bits.count());
        std::unordered_set<uint64_t> tried{start};
        while (outline.size() < OutlineLengthFor(m) && m > kSmallRegionCells) {
            const uint64_t next = FindOuterStart(bits, outline);
            if (next == start) {
                break;
            }
            effective = next;
            // The scan only sees the current outline; a start met before would retrace the same outline.
            if (!tried.insert(next).second) {
                break;
            }
            TraceOutline(bits, next, kTurnsAndGaps, outline);
            if (next == startCell_) {
                break;
            }
        }
    }

    std::vector<uint64_t> extraStarts;
    if (trimCells_ != 0) {
        effective = ApplyTrimDisc(bits, effective, extraStarts);
    }
    const auto traceFrom = [&](uint64_t from) {
        ringPoints_.clear();
        outline.clear();
        traceSteps_.clear();
        traceTurns_.clear();
        gapMarks_.clear();
        RunTrace(bits, from, kTraceGaps, 1, &gapMarks_, outline);
    };
    traceFrom(effective);
    for (const uint64_t extra : extraStarts) {
        if (outline.size() >= OutlineLengthFor(n)) {
            break;
        }
        traceFrom(extra);
        effective = extra;
    }

    if (spans == nullptr) {
        if (fill && !outline.empty()) {
            FillOutlineSpans(bits, outline, gapMarks_, true);
        }
    } else {
        spans->clear();
        HybridBitSet marks;
        marks.reset(bits.size());
        marks.set_row_width(1);
        for (const uint64_t gap : gapMarks_) {
            marks.set(static_cast<int64_t>(gap));
        }
        for (const uint64_t c : outline) {
            if (c >= effective) {
                spans->emplace_back(c, c);
                continue;
            }
            // The span ends before the first mark after c. A south step marks its north-east neighbour,
            // which after a south-west move is the outline cell it came from; counting c's own mark would
            // give that cell an empty span and lose it.
            const int64_t gap = marks.next_set(static_cast<int64_t>(c));
            if (gap < 0) {
                break;
            }
            spans->emplace_back(c, static_cast<uint64_t>(gap) - 1);
        }
    }
    std::sort(outline.begin(), outline.end());
    return effective;
}

}  // namespace meridane
