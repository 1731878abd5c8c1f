/*
 * Builds break polygons from traversal records by letting two fronts of cells compete for the
 * space around the travelled edges. For each break, MarkEdgeCells seeds one bit set with reached
 * cells and another with indexed cells close to them, PolygonFromCellFronts grows both in order of
 * distance and outlines the reached side, and FinishDetailed splits the results and subtracts
 * barriers. Cell ids are local to the window held by state_, so the caches and the window must be
 * set and both bit sets sized to it before any marking. The break loops end at the first break
 * whose largest cost differs from the break value.
 */
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "servicearea/polygons/CellRing.h"
#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "servicearea/polygons/polygon_geometry.h"

namespace meridane {

namespace {

using ZANT::Vertexa::Envelope;
using ZANT::Vertexa::Point;

// Chamfer steps of the two fronts: the reached front is a little faster, so it wins cells the two reach
// at the same number of steps.
constexpr double kReachedStraight = 0.99999;
constexpr double kReachedDiagonal = 1.4142;
// After three straight steps the reached front stands at 2.99997 and the second at 3.0, so the
// reached layer leaves the heap first.
constexpr double kSecondStraight = 1.0;
constexpr double kSecondDiagonal = 1.41421;

// Sums of steps compared with the trim reach carry this much rounding.
constexpr double kReachTolerance = 2.2737367544323206e-13;

// Layers are found by their distance in ten-thousandths of a cell.
constexpr double kLayerKeyScale = 10000.0;
constexpr uint64_t kLayerHeapEntries = 512;

// Coarse grids of more cells than this would overflow their ids' arithmetic.
constexpr double kCoarseCellLimit = 4611686018427387904.0;  // 2^62

// The smallest envelope holding both end points of every record.
Envelope EnvelopeOfRecords(std::span<const ServiceAreaTraversalRecord> records) noexcept {
    // With no records the envelope stays empty, which DetailedExtent passes on and the break loops
    // test for.
    Envelope extent;
    for (const ServiceAreaTraversalRecord& r : records) {
        extent.merge(Point(r.fromX, r.fromY));
        extent.merge(Point(r.toX, r.toY));
    }
    return extent;
}

// Copies storage mode, size and row width but none of the set cells. The mode is chosen before the
// reset that sizes the set.
void SizeLike(HybridBitSet& bits, const HybridBitSet& model) {
    bits.set_sparse(model.is_sparse());
    bits.reset(model.size());
    bits.set_row_width(model.row_width());
}

// The set ids in descending order.
std::vector<int64_t> Descending(const HybridBitSet& bits) {
    // next_set walks upward, so the ids are gathered first and turned round afterwards. Higher ids
    // lie in higher rows, so the callers meet the top of an area before its lower cells.
    std::vector<int64_t> ids;
    for (int64_t c = bits.next_set(-1); c >= 0; c = bits.next_set(c)) {
        ids.push_back(c);
    }
    std::reverse(ids.begin(), ids.end());
    return ids;
}

// The square grid of side 2d over an extent on which reached cells stamp their neighbourhood.
class CoarseGrid {
public:
    // An empty extent, a side that is not positive or an infinite size leaves columns_ at 0, and
    // IdOf then answers -1 for any point. Otherwise an extent 100 wide with d = 10 gets a side of
    // 20 and 5 columns.
    CoarseGrid(const Envelope& extent, double d) : extent_(extent), side_(2.0 * d) {
        if (extent.is_empty() || !(side_ > 0.0) || !std::isfinite(extent.width()) ||
            !std::isfinite(extent.height())) {
            return;
        }
        // A flat extent, such as that of a purely vertical line, still needs one column.
        const double columns = std::max(1.0, std::ceil(extent.width() / side_));
        const double rows = std::max(1.0, std::ceil(extent.height() / side_));
        // The product is tested in floating point, before the casts, because the integer product
        // could already have overflowed. The negated comparison also refuses a NaN.
        if (!(columns * rows <= kCoarseCellLimit)) {
            throw std::length_error("the coarse grid of the reached cells is too large");
        }
        columns_ = static_cast<int64_t>(columns);
        rows_ = static_cast<int64_t>(rows);
        bits_.set_sparse(columns_ * rows_ >= HybridBitSet::kSparseThreshold);
        bits_.reset(columns_ * rows_);
    }

    // The coarse id under the point; -1 outside the grid.
    int64_t IdOf(double x, double y) const noexcept {
        if (columns_ == 0) {
            return -1;
        }
        // Truncation goes toward zero, so a point less than one side left of or below the extent
        // still counts in the first column or row. With 5 columns of 20, an offset of 100 gives fx
        // = 5 and lies outside.
        const double fx = std::trunc((x - extent_.xmin) / side_);
        const double fy = std::trunc((y - extent_.ymin) / side_);
        if (!(fx >= 0.0 && fx < static_cast<double>(columns_) && fy >= 0.0 &&
              fy < static_cast<double>(rows_))) {
            return -1;
        }
        return columns_ * static_cast<int64_t>(fy) + static_cast<int64_t>(fx);
    }

    // Sets the 3 x 3 block around k, or only k's column in the first and last coarse columns.
    void Stamp(int64_t k) {
        const int64_t w = columns_;
        // Ids run on from row to row, so a side neighbour of an edge column belongs to another
        // row. With 5 columns, k = 9 ends row 1 and k + 1 = 10 starts row 2; a full block there
        // would mark the far side of the grid.
        if (k % w == 0 || (k + 1) % w == 0) {
            for (const int64_t offset : {int64_t{0}, w, -w}) {
                bits_.set(k + offset);
            }
            return;
        }
        for (const int64_t offset :
             {int64_t{0}, int64_t{-1}, w - 1, w, w + 1, int64_t{1}, 1 - w, -w, -w - 1}) {
            bits_.set(k + offset);
        }
    }

    // The -1 that IdOf gives for a point outside the grid reads as not stamped.
    bool Test(int64_t k) const noexcept { return k >= 0 && bits_.test(k); }

private:
    Envelope extent_;
    double side_;
    // Zero columns means that no grid was made, and bits_ is then unsized.
    int64_t columns_ = 0;
    int64_t rows_ = 0;
    HybridBitSet bits_;
};

// One distance layer of a front: the cells it reaches at one distance.
struct FrontLayer {
    // Local cell ids, possibly repeated and possibly taken by the other front before the layer is
    // popped; popping filters them.
    std::vector<uint64_t> cells;
    bool reached = false;
    bool done = false;
};

}  // namespace

// Leaves two disjoint sets: reached holds the window cells under the travelled pieces, unreached
// the indexed feature cells whose coarse cell was stamped by a reached one. The caller sizes both
// sets to the current window and loads the feature cache beforehand. largestToCost comes back as
// -1 when no record lies on an included source.
void ServiceAreaPolygonBuilder::MarkEdgeCells(std::span<const ServiceAreaTraversalRecord> records,
                                              const Envelope& extent,
                                              double spacing,
                                              HybridBitSet& reached,
                                              HybridBitSet& unreached,
                                              double& largestToCost) {
    // With trimming off there is no spacing: the coarsest index cell takes its place, so the coarse grid is
    // never sized by a zero or negative side.
    double d = spacing;
    if (!(d > 0.0) || !std::isfinite(d)) {
        d = LargestIndexValue();
    }
    // Last resort when the index has no positive cell size to offer either.
    if (!(d > 0.0)) {
        d = state_->CellSize();
    }
    largestToCost = -1.0;

    IndexVector<uint64_t> barrierIds;
    state_->GetBarrierLocalIndexes(barrierIds);
    const std::unordered_set<uint64_t> blocked(barrierIds.begin(), barrierIds.end());

    const CellWindow& window = state_->Window();
    const double s = state_->CellSize();
    CoarseGrid coarse(extent, d);
    // A window cell's coarse cell is the one under its upper-right corner.
    const auto coarseOf = [&](uint64_t local) {
        // A window without columns would otherwise divide by zero here.
        if (window.columns == 0) {
            return int64_t{-1};
        }
        // With 100 columns, local id 205 is row 2, column 5, and its upper-right corner lies 6
        // cells right of and 3 cells above the window origin.
        const uint64_t row = local / window.columns;
        const uint64_t column = local % window.columns;
        return coarse.IdOf(window.originX + static_cast<double>(column + 1) * s,
                           window.originY + static_cast<double>(row + 1) * s);
    };
    const auto excluded = [&](uint32_t sourceId) {
        // The binary search needs excludedSourceIds_ in ascending order.
        return std::binary_search(excludedSourceIds_.begin(), excludedSourceIds_.end(),
                                  static_cast<int32_t>(sourceId));
    };
    const auto mark = [&](uint64_t cell) {
        if (cell >= static_cast<uint64_t>(reached.size())) {
            return;
        }
        reached.set(static_cast<int64_t>(cell));
        const int64_t k = coarseOf(cell);
        // A cell outside the coarse grid is still reached; it just draws no unreached cells in
        // around it.
        if (k >= 0) {
            coarse.Stamp(k);
        }
    };

    for (const ServiceAreaTraversalRecord& r : records) {
        if (excluded(r.sourceId)) {
            continue;
        }
        // Taken before the barrier walk, so a piece cut short by a barrier still counts with its
        // full toCost and can still make the break count as reached.
        largestToCost = std::max(largestToCost, r.toCost);
        state_->GetPartialSourceCells(r.sourceId, r.sourceOID, r.fromPosition, r.toPosition,
                                      Point(r.fromX, r.fromY), Point(r.toX, r.toY), pieceCells_);
        if (blocked.empty()) {
            std::for_each(pieceCells_.begin(), pieceCells_.end(), mark);
            continue;
        }
        // The piece runs from its from end up to the first barrier cell.
        if (r.fromPosition > r.toPosition) {
            // Cells are listed by rising position, so a piece travelled from 0.8 down to 0.2 has
            // to be turned round. Otherwise the walk would start at its far end and keep the cells
            // behind the barrier.
            std::reverse(pieceCells_.begin(), pieceCells_.end());
        }
        for (const uint64_t cell : pieceCells_) {
            if (blocked.contains(cell)) {
                break;
            }
            mark(cell);
        }
    }

    // Indexed cells of the cached features near reached ones, inside the inner window narrowed by the trim
    // reach.
    const int64_t t = trimCells_;
    // Sums are made in signed 64-bit form so that a small column cannot wrap below zero. The last
    // column is exclusive: with an inner window from 10 to 50 and t = 3, columns 13 to 46 are
    // kept.
    const auto kept = [&](uint32_t column, uint32_t row) {
        return int64_t{column} >= int64_t{window.innerFirstColumn} + t &&
               int64_t{column} + t < int64_t{window.innerLastColumn} &&
               int64_t{row} >= int64_t{window.innerFirstRow} + t &&
               int64_t{row} + t < int64_t{window.innerLastRow};
    };
    std::vector<uint32_t> oids;
    CellList chain;
    for (const ServiceAreaIndexRecord& record : state_->Records()) {
        if (excluded(record.sourceId)) {
            continue;
        }
        oids.clear();
        // The ids are copied out and sorted, so the walk does not depend on the cache's own order
        // and holds no iterator into blobCache while GetSourceCells runs.
        for (const auto& entry : record.blobCache) {
            oids.push_back(entry.first);
        }
        std::sort(oids.begin(), oids.end());
        for (const uint32_t oid : oids) {
            state_->GetSourceCells(record.sourceId, oid, chain, false);
            for (const uint64_t cell : chain) {
                const uint32_t column = CellColumn(cell);
                const uint32_t row = CellRow(cell);
                if (!kept(column, row)) {
                    continue;
                }
                // Packed cells carry absolute columns and rows. With a window starting at column
                // 100, row 200 and 50 columns wide, cell (103, 202) becomes 2 * 50 + 3 = 103.
                const uint64_t local =
                    uint64_t{row - window.firstRow} * window.columns + (column - window.firstColumn);
                if (coarse.Test(coarseOf(local))) {
                    unreached.set(static_cast<int64_t>(local));
                }
            }
        }
    }
    // A feature that was travelled is also found in the cache, so its cells may be in both sets.
    // Reached wins, and the fronts start from disjoint seeds.
    for (int64_t c = reached.next_set(-1); c >= 0; c = reached.next_set(c)) {
        unreached.reset_bit(c);
    }
}

// Grows both sets in place, nearest layer first, so a free cell goes to the front whose layer
// comes up first. The reached area is then outlined ring by ring. Returns null when the window is
// empty or no ring encloses anything; the caller has to size the sets again before the next break.
VertexaPolygonRef ServiceAreaPolygonBuilder::PolygonFromCellFronts(HybridBitSet& reached,
                                                                   HybridBitSet& unreached) {
    const int64_t w = reached.row_width();
    const int64_t n = reached.size();
    if (n == 0 || w <= 0) {
        return nullptr;
    }
    // The largest offset is w + 1 and must fit 32 bits, so INT32_MAX itself is refused as well.
    if (w >= INT32_MAX) {
        throw std::length_error("the cell window is too wide for the front offsets");
    }
    const auto w32 = static_cast<int32_t>(w);
    const CellRing::Offsets straight = {-1, 1, w32, -w32};
    const CellRing::Offsets diagonal = {w32 - 1, -w32 - 1, w32 + 1, 1 - w32};

    IndexVector<uint64_t> barriers;
    state_->GetBarrierLocalIndexes(barriers);
    // isBarrier searches this list by halves and needs it sorted.
    std::sort(barriers.begin(), barriers.end());
    const auto isBarrier = [&](uint64_t c) {
        return std::binary_search(barriers.begin(), barriers.end(), c);
    };

    // occupied holds cells that no layer may queue any more, meeting the reached cells the second
    // front ran into, withinReach the grown cells with room for a further step. traced and filled
    // record what the rings drawn so far pass through and cover, and marked keeps the reached
    // seeds as they were before growth.
    HybridBitSet occupied;
    HybridBitSet meeting;
    HybridBitSet withinReach;
    HybridBitSet traced;
    HybridBitSet filled;
    HybridBitSet marked;
    occupied.assign(reached);
    occupied.unite(unreached);
    marked.assign(reached);
    SizeLike(meeting, reached);
    SizeLike(withinReach, reached);
    SizeLike(traced, reached);
    SizeLike(filled, reached);

    std::vector<std::unique_ptr<FrontLayer>> layers;
    // One map for each front, so two layers with equal keys but different fronts stay apart.
    std::unordered_map<int64_t, uint64_t> keys[2];
    for (auto& map : keys) {
        map.max_load_factor(1.0F);
        map.rehash(16);
    }
    FourAryHeap<DistanceHeapEntry> heap;
    heap.reset(DistanceHeapEntry{-1.0, 0}, kLayerHeapEntries);
    // Equal step counts summed in a different order may differ in their last bits. 1 + 1 + 1.41421
    // and 1 + 1.41421 + 1 both give 34142 and share one layer.
    const auto keyOf = [](double distance) {
        return static_cast<int64_t>(std::trunc(distance * kLayerKeyScale));
    };
    // The layer of the front at the distance, created and pushed when missing.
    const auto layerAt = [&](bool front, double distance) -> FrontLayer& {
        // The new layer's index is the current length of the list, and the same number serves as
        // its heap id. An existing layer keeps the distance it was first pushed with.
        const auto [it, added] = keys[front ? 1 : 0].try_emplace(keyOf(distance), layers.size());
        if (added) {
            layers.push_back(std::make_unique<FrontLayer>());
            layers.back()->reached = front;
            heap.push(DistanceHeapEntry{distance, it->second});
        }
        return *layers[it->second];
    };
    CellRing ring;
    const auto firstLayer = [&](const HybridBitSet& from, bool front, const CellRing::Offsets& offsets,
                                double distance) {
        ring.CollectFromSet(from, front, false, occupied, offsets);
        if (!ring.cells().empty()) {
            FrontLayer& layer = layerAt(front, distance);
            layer.cells.insert(layer.cells.end(), ring.cells().begin(), ring.cells().end());
        }
    };
    // These first layers are made without asking for the reach, so even with trimCells_ at 0 both
    // fronts claim the free ring around their seeds before growth stops.
    firstLayer(reached, true, straight, kReachedStraight);
    firstLayer(reached, true, diagonal, kReachedDiagonal);
    firstLayer(unreached, false, straight, kSecondStraight);
    firstLayer(unreached, false, diagonal, kSecondDiagonal);

    const double reach = static_cast<double>(trimCells_) + kReachTolerance;
    std::vector<uint64_t> joining;
    while (heap.count() > 0) {
        const DistanceHeapEntry top = heap.pop();
        FrontLayer& layer = *layers[top.id];
        if (layer.done) {
            continue;
        }
        const double d = top.key;
        const bool front = layer.reached;
        // A cell can join a layer twice (diagonal steps do not occupy it); the first time it is taken,
        // so the second is dropped with the cells already taken, without sorting the layer.
        std::vector<uint64_t>& cells = layer.cells;
        // Done for the whole layer before any filtering, so barrier cells are closed too and no
        // later layer queues them again.
        for (const uint64_t c : cells) {
            occupied.set(static_cast<int64_t>(c));
        }
        const auto taken = [&](uint64_t c) {
            return reached.test(static_cast<int64_t>(c)) || unreached.test(static_cast<int64_t>(c));
        };
        size_t kept = 0;
        if (!front) {
            for (const uint64_t c : cells) {
                if (isBarrier(c)) {
                    continue;
                }
                // The reached front took this cell before the second front's layer came up, so the
                // two areas touch here. Outlining below starts from such cells.
                if (reached.test(static_cast<int64_t>(c))) {
                    meeting.set(static_cast<int64_t>(c));
                }
                if (taken(c)) {
                    continue;
                }
                unreached.set(static_cast<int64_t>(c));
                cells[kept++] = c;
            }
        } else {
            // True when one more straight step would still fit. With trimCells_ = 3 the layer at
            // 1.99998 qualifies, since 2.99997 fits, and the layer at 2.99997 does not.
            const bool within = d + kReachedStraight <= reach;
            for (const uint64_t c : cells) {
                if (taken(c) || isBarrier(c)) {
                    continue;
                }
                if (within) {
                    withinReach.set(static_cast<int64_t>(c));
                }
                reached.set(static_cast<int64_t>(c));
                cells[kept++] = c;
            }
        }
        // Only cells claimed just now grow further, which is how barriers and the other front stop
        // this one.
        cells.resize(kept);

        const double straightStep = front ? kReachedStraight : kSecondStraight;
        const double diagonalStep = front ? kReachedDiagonal : kSecondDiagonal;
        // A straight step closes the neighbour at once, so it is queued once. A diagonal step
        // leaves it open, because a shorter straight path from another cell may still claim it
        // first.
        const auto grow = [&](const CellRing::Offsets& offsets, double distance, bool occupy) {
            joining.clear();
            for (const uint64_t c : cells) {
                for (const int32_t offset : offsets) {
                    const int64_t nb = static_cast<int64_t>(c) + offset;
                    if (nb < 0 || nb >= n || occupied.test(nb)) {
                        continue;
                    }
                    if (occupy) {
                        occupied.set(nb);
                    }
                    joining.push_back(static_cast<uint64_t>(nb));
                }
            }
            if (!joining.empty()) {
                FrontLayer& next = layerAt(front, distance);
                next.cells.insert(next.cells.end(), joining.begin(), joining.end());
            }
        };
        // Straight steps go first, so the diagonal pass skips the neighbours they have just
        // closed.
        if (d + straightStep <= reach) {
            grow(straight, d + straightStep, true);
        }
        if (d + diagonalStep <= reach) {
            grow(diagonal, d + diagonalStep, false);
        }
        // Without this, a later step that comes to the same key would add its cells to a layer
        // that is already done, and they would be lost.
        keys[front ? 1 : 0].erase(keyOf(d));
        // layerAt may have moved the layer list, not the layers themselves.
        FrontLayer& popped = *layers[top.id];
        popped.done = true;
        // Swapping with an empty vector gives the memory back; clear would keep it until the
        // growth ends.
        std::vector<uint64_t>().swap(popped.cells);
    }
    occupied.clear();

    VertexaPolygonRef polygon(new ZANT::Vertexa::Polygon());
    std::vector<uint64_t> outline;
    std::vector<Point> points;
    // The trace leaves its vertices in ringPoints_ and its gaps in gapMarks_, which the calls
    // after it read, so no other trace may come in between. A ring of fewer than three points adds
    // no path but is still recorded as traced and filled.
    const auto addRing = [&](int64_t start) {
        TraceOutline(reached, static_cast<uint64_t>(start), kTraceVertices | kTraceGaps, outline);
        for (const uint64_t c : outline) {
            traced.set(static_cast<int64_t>(c));
        }
        RingToPolygon(ringPoints_, false, &points);
        if (points.size() > 2) {
            polygon->reserve(static_cast<int32_t>(points.size()));
            polygon->add_path(points.data(), static_cast<int32_t>(points.size()), true);
        }
        FillOutlineSpans(filled, outline, gapMarks_, false);
    };
    // One row up or down from an edge cell can leave the window, so the range is checked before
    // the bit.
    const auto inReached = [&](int64_t c) {
        return c >= 0 && c < n && reached.test(c);
    };

    // Where the fronts meet: the tops of the reached area there, and the next reached run below a gap.
    for (const int64_t c : Descending(meeting)) {
        // Nothing reached one row up makes c the top of its column run, which is where a trace
        // starts. A cell already on a ring would only repeat that ring.
        if (!traced.test(c) && !inReached(c + w)) {
            addRing(c);
        }
        if (!inReached(c - w)) {
            // c - w is known to be unreached, so the search begins two rows down. The first
            // reached cell found has a gap right above it and is therefore the top of its run; the
            // search ends there whether or not it was traced.
            for (int64_t p = c - 2 * w; p >= 0; p -= w) {
                if (reached.test(p)) {
                    if (!traced.test(p)) {
                        addRing(p);
                    }
                    break;
                }
            }
        }
    }
    // Reached areas that met no unreached front: from cells within the trim reach, then from the reached
    // cells themselves (with trimCells below 2 nothing is within reach), each outlined from the top of its
    // run.
    const auto outlineUnfilled = [&](const HybridBitSet& from) {
        for (const int64_t c : Descending(from)) {
            // A filled cell lies inside a ring drawn earlier, also one added during this same
            // walk.
            if (filled.test(c) || !reached.test(c)) {
                continue;
            }
            int64_t top = c;
            while (inReached(top + w)) {
                top += w;
            }
            if (!traced.test(top)) {
                addRing(top);
            }
        }
    };
    outlineUnfilled(withinReach);
    outlineUnfilled(marked);

    // No path at all is reported as null, which the callers hand on as an empty part.
    if (polygon->is_empty()) {
        return nullptr;
    }
    return SimplifyPolygon(*polygon);
}

namespace {

// The records whose pieces end within the break.
void SelectWithin(const TraversalRecords& records, double b, TraversalRecords& selected) {
    selected.clear();
    for (const ServiceAreaTraversalRecord& r : records) {
        // The comparison includes equality, since a piece ending exactly at the break is what
        // makes it count as reached. At break 5, a record from 4 to 6 stays out.
        if (r.toCost <= b) {
            selected.push_back(r);
        }
    }
}

}  // namespace

// Draws the breaks of a single facility, taking its key from the first record. Each break gets a
// window fitted to its own records, so a small inner break does not pay for the area of the
// largest one.
void ServiceAreaPolygonBuilder::BuildDetailedPerFacility(TraversalRecords& records,
                                                         bool split,
                                                         ServiceAreaPolygonParts& parts) {
    if (records.empty()) {
        return;
    }
    parts.key = static_cast<int32_t>(records.front().facilityKey);
    // These hold findings from an earlier build and would be wrong for these records.
    groupEnvelopes_.clear();
    thinDecisions_.clear();
    junctionCorners_.clear();
    PrepareRecords(records, false, false, false, parts.breakValues);
    // Every record on an excluded source: nothing was reached that a polygon may show.
    if (records.empty()) {
        return;
    }
    parts.breakValues = BreaksAboveLowestCost(records, parts.breakValues);

    HybridBitSet reached;
    HybridBitSet unreached;
    TraversalRecords selected;
    bool any = false;
    for (const double b : parts.breakValues) {
        SelectWithin(records, b, selected);
        const Envelope extent = DetailedExtent(selected);
        // No record within the break: an empty polygon whose reached value ends the loop.
        if (extent.is_empty()) {
            parts.add_polygon(nullptr, -1.0);
            any = true;
            break;
        }
        // Cache, query extent and window all follow this break's extent. MarkEdgeCells reads the
        // cached features through the window, so all three come before it.
        ComPtr<IEnvelope> query = HostEnvelope(extent);
        state_->LoadCacheForArea(query.Get(), true);
        state_->SetQueryExtent(query.Get());
        cachedArea_ = extent;
        uint64_t count = 0;
        uint64_t columns = 0;
        state_->SetWindowFromEnvelope(extent, trimCells_, &count, &columns);
        // Growing the fronts changed both sets, so they are emptied and resized for each break.
        SizeToWindow(reached, count, columns);
        SizeToWindow(unreached, count, columns);
        double reachedValue = -1.0;
        MarkEdgeCells(selected, extent, trimDistance_, reached, unreached, reachedValue);
        VertexaPolygonRef polygon = PolygonFromCellFronts(reached, unreached);
        parts.add_polygon(polygon.get(), reachedValue);
        any = true;
        // A largest cost of 7 against a break of 10 means the network ended early: the polygon
        // carries the value 7 and higher breaks are skipped.
        if (reachedValue != b) {
            break;
        }
    }
    if (any) {
        FinishDetailed(parts, split);
    }
}

// Draws all facilities together into the first entry of the map. Unlike the build for one
// facility, a single window over all records serves every break, so local ids keep their meaning
// throughout the loop.
void ServiceAreaPolygonBuilder::BuildDetailedMerged(TraversalRecords& records,
                                                    bool split,
                                                    ServiceAreaPolygonPartsMap& partsMap) {
    if (records.empty() || partsMap.empty()) {
        return;
    }
    ServiceAreaPolygonParts& parts = partsMap.begin()->second;
    groupEnvelopes_.clear();
    thinDecisions_.clear();
    junctionCorners_.clear();
    PrepareRecords(records, true, false, true, parts.breakValues);
    // Every record on an excluded source: no window is set from an empty envelope, the parts stay.
    const Envelope extent = DetailedExtent(records);
    if (records.empty() || extent.is_empty()) {
        return;
    }
    // The polygons belong to no single facility.
    parts.key = -1;
    // Caches are loaded around each group by itself, so facilities far apart do not pull in the
    // features between them. first and last are both inclusive, hence the + 1.
    for (const auto& [key, group] : groups_) {
        const Envelope around = DetailedExtent(std::span<const ServiceAreaTraversalRecord>(records).subspan(
            group.first, group.last - group.first + 1));
        if (!around.is_empty()) {
            state_->LoadCacheForArea(HostEnvelope(around).Get(), false);
        }
    }
    ComPtr<IEnvelope> query = HostEnvelope(extent);
    state_->SetQueryExtent(query.Get());
    cachedArea_ = extent;
    uint64_t count = 0;
    uint64_t columns = 0;
    state_->SetWindowFromEnvelope(extent, trimCells_, &count, &columns);

    HybridBitSet reached;
    HybridBitSet unreached;
    TraversalRecords selected;
    bool any = false;
    for (const double b : parts.breakValues) {
        SelectWithin(records, b, selected);
        any = true;
        if (selected.empty()) {
            parts.add_polygon(nullptr, -1.0);
            break;
        }
        SizeToWindow(reached, count, columns);
        SizeToWindow(unreached, count, columns);
        double reachedValue = -1.0;
        MarkEdgeCells(selected, extent, trimDistance_, reached, unreached, reachedValue);
        VertexaPolygonRef polygon = PolygonFromCellFronts(reached, unreached);
        parts.add_polygon(polygon.get(), reachedValue);
        if (reachedValue != b) {
            break;
        }
    }
    if (any) {
        FinishDetailed(parts, split);
    }
}

// Widens the records' envelope so that both fronts have room to grow inside the window. An empty
// envelope is returned as it is, for the callers to test.
Envelope ServiceAreaPolygonBuilder::DetailedExtent(
    std::span<const ServiceAreaTraversalRecord> records) const {
    Envelope extent = EnvelopeOfRecords(records);
    if (extent.is_empty()) {
        return extent;
    }
    // With trimming off the coarsest index cell stands in for the trim distance, as in MarkEdgeCells, so
    // the extent never shrinks.
    const double spacing = trimDistance_ > 0.0 ? trimDistance_ : LargestIndexValue();
    double grow = 5.0 * std::max(spacing, 0.0);
    // Two more cells' worth of trim distance. With trimDistance_ = 100 and trimCells_ = 4 the
    // total is 500 + 50 = 550; zero cells would divide by zero.
    if (trimCells_ != 0) {
        grow += 2.0 * trimDistance_ / static_cast<double>(trimCells_);
    }
    extent.inflate(grow, grow);
    return extent;
}

// Splitting comes first, so the barriers are cut from the polygons as they will be handed out.
void ServiceAreaPolygonBuilder::FinishDetailed(ServiceAreaPolygonParts& parts, bool split) {
    if (split) {
        SplitAtBreaks(parts);
    }
    for (ZANT::Vertexa::Geometry*& entry : parts.polygons) {
        if (entry == nullptr) {
            continue;
        }
        auto* polygon = static_cast<ZANT::Vertexa::Polygon*>(entry);
        // The call takes the pointer's address and may exchange the polygon, so the entry is
        // written back afterwards.
        state_->SubtractPolygonBarriers(&polygon);
        entry = polygon;
    }
}

}  // namespace meridane
