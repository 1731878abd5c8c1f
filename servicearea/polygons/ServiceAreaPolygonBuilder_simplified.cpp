/*
 * Turns prepared records into one polygon per break, either for a single facility or merged over
 * all key groups. For each break the records costing no more than it are rasterised into a bit
 * set, the outlines of the set cells are traced, and the rings become a simplified polygon. The
 * merged build rasterises group by group, moves the cells into one common window and also traces
 * holes. Tracing passes its results through the members ringPoints_ and outlineCells2_, which must
 * be used before the next trace. Splitting into bands comes last, because it needs the whole
 * polygons.
 */
#include <algorithm>
#include <deque>
#include <stdexcept>
#include <unordered_set>

#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "servicearea/polygons/polygon_geometry.h"

namespace meridane {

namespace {

using ZANT::Vertexa::Envelope;
using ZANT::Vertexa::Point;

// Holes whose outline has this many cells or fewer are filled.
constexpr size_t kSmallHoleCells = 80;

// The hash grid of records in the merged build uses cells of this many index cells of the coarsest level.
constexpr double kRecordGridCells = 50.0;

// A second index state over the same dataset and sampling level, with a window of its own.
std::unique_ptr<ServiceAreaIndexState> SecondState(const ServiceAreaIndexState& state) {
    auto second = std::make_unique<ServiceAreaIndexState>();
    VARIANT_BOOL found = VARIANT_FALSE;
    if (FAILED(second->Load(state.Dataset(), &found))) {
        throw std::runtime_error("the service-area index could not be loaded again");
    }
    second->SelectSamplingLevel(state.LevelMeters());
    return second;
}

// A builder-window cell in the other state's window, through its global column and row; -1 outside.
int64_t ToWindow(uint64_t local, const CellWindow& from, const CellWindow& to) noexcept {
    if (from.columns == 0 || to.columns == 0) {
        return -1;
    }
    const int64_t column = static_cast<int64_t>(local % from.columns) + from.firstColumn - to.firstColumn;
    const int64_t row = static_cast<int64_t>(local / from.columns) + from.firstRow - to.firstRow;
    if (column < 0 || row < 0 || column >= static_cast<int64_t>(to.columns) ||
        row >= static_cast<int64_t>(to.rows)) {
        return -1;
    }
    return row * static_cast<int64_t>(to.columns) + column;
}

Envelope RecordsEnvelope(std::span<const ServiceAreaTraversalRecord> records) noexcept {
    Envelope extent;
    for (const ServiceAreaTraversalRecord& r : records) {
        extent.merge(Point(r.fromX, r.fromY));
        extent.merge(Point(r.toX, r.toY));
    }
    return extent;
}

}  // namespace

// Runs one cell query preparation over the extent of all the records, ahead of the loops over
// breaks and groups. An empty list has an empty extent and prepares nothing.
void ServiceAreaPolygonBuilder::PreloadCells(std::span<const ServiceAreaTraversalRecord> records) {
    const Envelope extent = RecordsEnvelope(records);
    if (!extent.is_empty()) {
        PrepareCellQueries(extent);
    }
}

// Builds the polygons of one facility, whose records are expected to share one facilityKey, since
// they are neither sorted nor looked up by group here. The stored scratch members are cleared
// first so that thinning decisions and envelopes of an earlier facility cannot leak in.
void ServiceAreaPolygonBuilder::BuildPerFacility(TraversalRecords& records,
                                                 bool split,
                                                 bool detailed,
                                                 ServiceAreaPolygonParts& parts) {
    if (detailed) {
        BuildDetailedPerFacility(records, split, parts);
        return;
    }
    if (records.empty()) {
        return;
    }
    // The key is taken before any preparation, because the merged path overwrites facilityKey with
    // groupKey.
    parts.key = static_cast<int32_t>(records.front().facilityKey);
    groupEnvelopes_.clear();
    thinDecisions_.clear();
    junctionCorners_.clear();

    // Excluded sources cut a facility's records into key groups, which only the merged build handles.
    if (!excludedSourceIds_.empty()) {
        ServiceAreaPolygonPartsMap single;
        single.emplace(parts.key, parts);
        BuildMergedRanges(records, split, false, single);
        if (!single.empty()) {
            // The merged build sets the key of its result to -1, so the facility's own key is
            // saved and put back after the move.
            const int32_t key = parts.key;
            parts = std::move(single.begin()->second);
            parts.key = key;
        }
        return;
    }

    // The cut uses the full list of breaks, before the next line narrows it. Afterwards no break
    // lies strictly inside a record, so the loop below can take or leave whole records.
    PrepareRecords(records, false, false, false, parts.breakValues);
    parts.breakValues = BreaksAboveLowestCost(records, parts.breakValues);
    PreloadCells(records);
    HybridBitSet bits;
    TraversalRecords selected;
    for (const double b : parts.breakValues) {
        selected.clear();
        for (const ServiceAreaTraversalRecord& r : records) {
            if (r.fromCost <= b && r.toCost <= b) {
                selected.push_back(r);
            }
        }
        double reached = 0.0;
        CollectReachedCells(bits, selected, true, b, reached, outlineCells_, nullptr);
        VertexaPolygonRef polygon = PolygonFromCells(bits, outlineCells_);
        parts.add_polygon(polygon.get(), reached);
        // A reached cost other than the break ends the loop. If break 10 comes back with 8, the
        // polygon is stored under 8 and a following break of 15 is not built.
        if (reached != b) {
            break;
        }
    }
    if (split) {
        SplitAtBreaks(parts);
    }
}

// Builds one set of polygons over all key groups and stores it in the first entry of the map;
// other entries are not touched. Records are sorted by key so that every group is one contiguous
// range.
void ServiceAreaPolygonBuilder::BuildMergedRanges(TraversalRecords& records,
                                                  bool split,
                                                  bool detailed,
                                                  ServiceAreaPolygonPartsMap& partsMap) {
    if (detailed) {
        BuildDetailedMerged(records, split, partsMap);
        return;
    }
    if (records.empty() || partsMap.empty()) {
        return;
    }
    ServiceAreaPolygonParts& parts = partsMap.begin()->second;
    groupEnvelopes_.clear();
    thinDecisions_.clear();
    junctionCorners_.clear();
    PrepareRecords(records, true, false, true, parts.breakValues);
    // Every record on an excluded source: nothing was reached that a polygon may show.
    if (records.empty()) {
        return;
    }
    double maxCost = 0.0;
    Envelope all;
    for (const ServiceAreaTraversalRecord& r : records) {
        maxCost = std::max({maxCost, r.fromCost, r.toCost});
    }
    for (const auto& [key, envelope] : groupEnvelopes_) {
        all.merge(envelope);
    }

    // Records by their end points, for the unreached-edge test of holes.
    const double gridCell = kRecordGridCells * LargestIndexValue();
    Envelope gridExtent = all;
    gridExtent.inflate(gridCell, gridCell);
    recordGrid_.initialize(gridExtent, gridCell);
    for (size_t i = 0; i < records.size(); ++i) {
        const ServiceAreaTraversalRecord& r = records[i];
        // The id is the record's position, which CrossesUnreachedEdge uses to index the same list,
        // so records must not be reordered from here on.
        recordGrid_.insert(static_cast<uint32_t>(i),
                           Envelope(std::min(r.fromX, r.toX), std::min(r.fromY, r.toY),
                                    std::max(r.fromX, r.toX), std::max(r.fromY, r.toY)));
    }

    PreloadCells(records);
    std::unique_ptr<ServiceAreaIndexState> merged = SecondState(*state_);
    uint64_t count = 0;
    uint64_t columns = 0;
    // The common window covers all groups and stays fixed for every break, so count and columns
    // can size the region bit set each time.
    merged->SetWindowFromEnvelope(all, trimCells_, &count, &columns);
    const CellWindow target = merged->Window();

    parts.key = -1;
    parts.breakValues = BreaksAboveLowestCost(records, parts.breakValues);
    HybridBitSet bits;
    HybridBitSet region;
    TraversalRecords selected;
    std::vector<CellSpan> groupSpans;
    std::vector<uint64_t> cells;
    std::vector<CellSpan> spans;
    for (double& b : parts.breakValues) {
        // A break beyond every record becomes the largest cost reached.
        b = std::min(b, maxCost);
        cells.clear();
        spans.clear();
        for (const auto& [key, group] : groups_) {
            selected.clear();
            for (uint64_t i = group.first; i <= group.last; ++i) {
                if (records[i].fromCost <= b && records[i].toCost <= b) {
                    selected.push_back(records[i]);
                }
            }
            if (selected.empty()) {
                continue;
            }
            double reached = 0.0;
            CollectReachedCells(bits, selected, true, b, reached, outlineCells_, &groupSpans);
            // The window is read after the cells are collected, as the collected indexes are local
            // to the window that state_ has at that point.
            const CellWindow& from = state_->Window();
            for (const uint64_t cell : outlineCells_) {
                const int64_t at = ToWindow(cell, from, target);
                if (at >= 0) {
                    cells.push_back(static_cast<uint64_t>(at));
                }
            }
            for (const auto& [first, last] : groupSpans) {
                const int64_t at = ToWindow(first, from, target);
                if (at >= 0) {
                    // Only the first cell is translated and the length is carried over, so a span
                    // has to stay within one row. A span 23 to 26 whose start maps to 65 becomes
                    // 65 to 68.
                    spans.emplace_back(static_cast<uint64_t>(at), static_cast<uint64_t>(at) + (last - first));
                }
            }
        }
        region.set_sparse(static_cast<int64_t>(count) >= HybridBitSet::kSparseThreshold);
        region.reset(static_cast<int64_t>(count));
        region.set_row_width(static_cast<int64_t>(columns));
        for (const auto& [first, last] : spans) {
            region.set_range(static_cast<int64_t>(first), static_cast<int64_t>(last));
        }
        // Groups can overlap and yield the same outline cell twice. PolygonFromIndexCells also
        // depends on ascending order, because it visits the cells from the highest down.
        std::sort(cells.begin(), cells.end());
        cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
        VertexaPolygonRef polygon = PolygonFromIndexCells(region, *merged, b, records, cells);
        parts.add_polygon(polygon.get(), b);
        if (maxCost <= b) {
            break;
        }
    }
    if (split) {
        SplitAtBreaks(parts);
    }
}

// Returns the polygon of the first traced outline that is big enough, searching from the end of
// the cell list, or null if there is none. Further groups of cells are ignored once one is found.
// The bits are the same on return as on entry.
VertexaPolygonRef ServiceAreaPolygonBuilder::PolygonFromCells(HybridBitSet& bits,
                                                              std::span<const uint64_t> cells) {
    if (cells.empty()) {
        return nullptr;
    }
    pieceCells_.clear();
    const int64_t columns = bits.row_width();
    VertexaPolygonRef polygon;
    // Groups too small for a ring are taken out while the visit goes on, and put back at the end.
    std::vector<uint64_t> removed;
    for (size_t i = cells.size(); i-- > 0;) {
        int64_t cell = static_cast<int64_t>(cells[i]);
        if (!bits.test(cell)) {
            continue;
        }
        // The trace starts at the upper end of the run of set cells in this column, where the next
        // row is clear.
        while (bits.test(cell + columns)) {
            cell += columns;
        }
        TraceOutline(bits, static_cast<uint64_t>(cell), kTraceVertices, outlineCells2_);
        polygon = RingToPolygon(ringPoints_, true, nullptr);
        if (polygon && !polygon->is_empty() && polygon->get_point_count() > 2) {
            break;
        }
        polygon.reset();
        // Clearing the outline keeps the visit from tracing the same small group again from
        // another of its cells.
        for (const uint64_t c : outlineCells2_) {
            bits.reset_bit(static_cast<int64_t>(c));
        }
        removed.insert(removed.end(), outlineCells2_.begin(), outlineCells2_.end());
    }
    for (const uint64_t c : removed) {
        bits.set(static_cast<int64_t>(c));
    }
    if (!polygon) {
        return nullptr;
    }
    return SimplifyPolygon(*polygon);
}

// Finds the outer rings and holes of the region in a first pass and adds them to one polygon in a
// second. The cells must be sorted, and bits must use the current window of grid. Every traced
// outline is remembered, so a ring is not started again from another of its cells.
VertexaPolygonRef ServiceAreaPolygonBuilder::PolygonFromIndexCells(
    HybridBitSet& bits,
    ServiceAreaIndexState& grid,
    double b,
    std::span<const ServiceAreaTraversalRecord> records,
    std::span<const uint64_t> cells) {
    if (cells.empty()) {
        return nullptr;
    }
    pieceCells_.clear();
    const int64_t columns = bits.row_width();
    // The cells' corners are those of grid's window while its rings are traced.
    ServiceAreaIndexState* const own = state_;

    struct RestoreState {
        ServiceAreaIndexState*& state;
        ServiceAreaIndexState* saved;

        // Runs on every return and on a throw, so state_ never stays pointed at the caller's
        // temporary grid.
        ~RestoreState() { state = saved; }
    } restore{state_, own};

    state_ = &grid;

    std::unordered_set<uint64_t> outlined;
    std::vector<uint64_t> outerStarts;
    std::vector<uint64_t> holeStarts;
    std::unique_ptr<ServiceAreaIndexState> holeGrid;
    ComPtr<IEnvelope> holeQuery;
    HybridBitSet scratch;
    CellList packed;
    // The first cell is never a start: a ring of one cell has no area worth a polygon.
    for (size_t i = cells.size(); i-- > 1;) {
        const int64_t cell = static_cast<int64_t>(cells[i]);
        if (outlined.contains(cells[i])) {
            continue;
        }
        const bool south = bits.test(cell - columns);
        const bool north = bits.test(cell + columns);
        // Cells set on both sides in the column cannot start a ring here; another cell of the same
        // outline does.
        if (south && north) {
            continue;
        }
        int64_t start = cell;
        bool hole = false;
        if (!south && north) {
            // The cell lies above a hole: the hole's boundary starts at the next set cell below it.
            start = cell - columns;
            // With 10 columns, cell 57 set and 47 and 37 clear, the walk ends at 27 if that is
            // set. Reaching a negative index means only open space lies below, so there is no
            // hole.
            while (start >= 0 && !bits.test(start)) {
                start -= columns;
            }
            if (start < 0 || outlined.contains(static_cast<uint64_t>(start))) {
                continue;
            }
            hole = true;
        }
        TraceOutline(bits, static_cast<uint64_t>(start), kTraceVertices, outlineCells2_);
        bool keep = true;
        if (hole) {
            // A hole is dropped unless it is larger than the limit and an edge costing more than b
            // runs through it. Smaller gaps are filled without the costlier test.
            keep = false;
            if (outlineCells2_.size() > kSmallHoleCells) {
                if (!holeGrid) {
                    // Paths missing from its caches are read around all the records at once.
                    holeGrid = SecondState(*own);
                    holeQuery = HostEnvelope(RecordsEnvelope(records));
                    holeGrid->SetQueryExtent(holeQuery.Get());
                }
                grid.LocalIndexesToCells(outlineCells2_, packed);
                const std::vector<Point> ring(ringPoints_.begin(), ringPoints_.end());
                keep = CrossesUnreachedEdge(*holeGrid, scratch, ring, packed, b, records);
            }
        }
        if (keep) {
            (hole ? holeStarts : outerStarts).push_back(static_cast<uint64_t>(start));
        }
        // Dropped holes are recorded as well, otherwise each of their remaining cells would
        // trigger the same trace and test.
        outlined.insert(outlineCells2_.begin(), outlineCells2_.end());
    }
    // The index state's caches stay for the job's later breaks: each read of an area scans the sources.

    VertexaPolygonRef polygon(new ZANT::Vertexa::Polygon());
    std::vector<Point> points;
    const auto addRings = [&](std::span<const uint64_t> starts, bool outer) {
        for (const uint64_t start : starts) {
            // Only start cells were stored, so each ring is traced again to refill ringPoints_.
            // RingToPolygon returns the thinned points through its last argument and clears them
            // when fewer than three are left.
            TraceOutline(bits, start, kTraceVertices, outlineCells2_);
            RingToPolygon(ringPoints_, false, &points);
            if (points.size() >= 3) {
                polygon->reserve(static_cast<int32_t>(points.size()));
                polygon->add_path(points.data(), static_cast<int32_t>(points.size()), outer);
            }
        }
    };
    addRings(outerStarts, true);
    // Holes are added only when at least one outer ring survived thinning, since a hole alone
    // would describe no area.
    if (polygon->get_path_count() > 0) {
        addRings(holeStarts, false);
    }
    if (polygon->is_empty()) {
        return nullptr;
    }
    return SimplifyPolygon(*polygon);
}

// Turns nested polygons into bands by subtracting from each the polygon of the break before; the
// first stays whole. With three polygons, the third loses the second, then the second loses the
// first. Going upwards would subtract an already reduced second polygon and leave the first one's
// area in the third. A null on either side leaves the current polygon as it is.
void ServiceAreaPolygonBuilder::SplitAtBreaks(ServiceAreaPolygonParts& parts) {
    // From the last down, so every difference takes the whole polygon of the break before.
    for (size_t i = parts.polygons.size(); i-- > 1;) {
        auto* current = static_cast<ZANT::Vertexa::Polygon*>(parts.polygons[i]);
        const auto* before = static_cast<const ZANT::Vertexa::Polygon*>(parts.polygons[i - 1]);
        if (current == nullptr || before == nullptr) {
            continue;
        }
        // The difference works on a reference of its own, so a throw leaves the parts as they were.
        current->add_ref();
        VertexaPolygonRef rest(current);
        SubtractPolygon(rest, before);
        // Gives up the reference held by the parts only after the subtraction has succeeded; the
        // next line hands them the reference owned by rest.
        current->release();
        parts.polygons[i] = rest.release();
    }
}

}  // namespace meridane
