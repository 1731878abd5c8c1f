/*
 * Prepares traversal records for polygon building and tests whether an unreached edge runs through
 * a ring. PrepareRecords drops the records of excluded sources, cuts the rest at the breaks, sorts
 * them on request, and then derives the key groups, their envelopes and the working extent from
 * the final list. That order matters because groups_ stores positions in the list.
 * CrossesUnreachedEdge reads recordGrid_ ids as positions too, so the list must not change once
 * that grid is filled. Envelopes are only merged into groupEnvelopes_ here, so a caller that
 * starts a new build clears it first.
 */
#include <algorithm>
#include <cmath>

#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"

namespace meridane {

namespace {

using ZANT::Vertexa::Envelope;
using ZANT::Vertexa::Point;

Envelope EndPointsEnvelope(const ServiceAreaTraversalRecord& r) noexcept {
    return Envelope(std::min(r.fromX, r.toX), std::min(r.fromY, r.toY), std::max(r.fromX, r.toX),
                    std::max(r.fromY, r.toY));
}

// Drops the records of the excluded sources. The slots of removed records, in ascending order, take the
// kept records from the top of the list, so the kept records' order is not preserved.
void DropExcluded(TraversalRecords& records, std::span<const int32_t> excluded, bool keyCopy) {
    const size_t n = records.size();
    std::vector<bool> kept(n);
    std::vector<size_t> removed;
    for (size_t i = 0; i < n; ++i) {
        ServiceAreaTraversalRecord& r = records[i];
        if (keyCopy) {
            r.facilityKey = r.groupKey;
        }
        kept[i] =
            std::find(excluded.begin(), excluded.end(), static_cast<int32_t>(r.sourceId)) == excluded.end();
        if (!kept[i]) {
            removed.push_back(i);
        }
    }
    if (removed.size() == n) {
        records.clear();
        return;
    }
    size_t top = n;
    // With records 0 to 5 and slots 1 and 4 removed, record 5 moves into slot 1, the top then
    // skips the removed slot 4, and the loop stops with 0, 5, 2, 3.
    for (const size_t slot : removed) {
        while (top > 0 && !kept[top - 1]) {
            --top;
        }
        if (top == 0 || top - 1 <= slot) {
            break;
        }
        records[slot] = records[top - 1];
        kept[top - 1] = false;
        --top;
    }
    records.resize(n - removed.size());
}

}  // namespace

// Cuts each record whose cost range has a break strictly inside it, interpolating position and
// coordinates linearly. With breaks 4 and 7, a record costing 0 to 10 becomes 0 to 4 and 4 to 7;
// what lies past the last listed break is dropped. The breaks must ascend, since the first match
// in the list decides the cut.
void ServiceAreaPolygonBuilder::CutRecordsAtBreaks(TraversalRecords& records,
                                                   std::span<const double> breaks) {
    if (breaks.empty()) {
        return;
    }
    // Index-based: cutting appends the rest of a record, which is cut in turn.
    for (size_t i = 0; i < records.size(); ++i) {
        ServiceAreaTraversalRecord& r = records[i];
        // Both comparisons are strict, so a rest that starts exactly at b does not match b again
        // and the cutting comes to an end.
        const auto inside = std::find_if(breaks.begin(), breaks.end(),
                                         [&](double b) { return r.fromCost < b && b < r.toCost; });
        if (inside == breaks.end()) {
            continue;
        }
        const double b = *inside;
        const double t = (b - r.fromCost) / (r.toCost - r.fromCost);
        const double position = r.fromPosition + t * (r.toPosition - r.fromPosition);
        const double x = r.fromX + t * (r.toX - r.fromX);
        const double y = r.fromY + t * (r.toY - r.fromY);
        if (inside + 1 != breaks.end()) {
            ServiceAreaTraversalRecord rest = r;
            rest.fromPosition = position;
            rest.fromX = x;
            rest.fromY = y;
            rest.fromCost = b;
            records.push_back(rest);
        }
        // The append may have moved the vector's storage, which leaves r dangling, so the record
        // is fetched again by index.
        ServiceAreaTraversalRecord& cut = records[i];
        cut.toPosition = position;
        cut.toX = x;
        cut.toY = y;
        cut.toCost = b;
    }
}

void ServiceAreaPolygonBuilder::PrepareRecords(
    TraversalRecords& records, bool sort, bool groupGrid, bool keyCopy, std::span<const double> breaks) {
    if (!excludedSourceIds_.empty()) {
        DropExcluded(records, excludedSourceIds_, keyCopy);
        // groups_ and workingExtent_ keep their former values on this return, so the caller has to
        // check for an empty list.
        if (records.empty()) {
            return;
        }
    }
    CutRecordsAtBreaks(records, breaks);
    // The grouping below needs equal keys side by side. Without the sort, a key found in two
    // separate runs would keep only the range of the later one.
    if (sort) {
        std::stable_sort(records.begin(), records.end(),
                         [](const ServiceAreaTraversalRecord& a, const ServiceAreaTraversalRecord& b) {
                             return a.facilityKey < b.facilityKey;
                         });
    }

    groups_.clear();
    for (size_t i = 0; i < records.size();) {
        size_t j = i;
        while (j + 1 < records.size() && records[j + 1].facilityKey == records[i].facilityKey) {
            ++j;
        }
        FacilityGroup& group = groups_[records[i].facilityKey];
        group.first = i;
        // The range is inclusive, so a group of one record has first equal to last.
        group.last = j;
        i = j + 1;
    }
    for (const ServiceAreaTraversalRecord& r : records) {
        Envelope& envelope = groupEnvelopes_[r.facilityKey];
        envelope.merge(Point(r.fromX, r.fromY));
        envelope.merge(Point(r.toX, r.toY));
    }
    for (auto& [key, group] : groups_) {
        group.envelope = groupEnvelopes_[key];
    }

    Envelope all;
    double widths = 0.0;
    double heights = 0.0;
    for (const auto& [key, envelope] : groupEnvelopes_) {
        all.merge(envelope);
        widths += envelope.width();
        heights += envelope.height();
    }
    if (groupGrid && !groupEnvelopes_.empty()) {
        const double groups = static_cast<double>(groupEnvelopes_.size());
        // Two groups 100 and 300 wide and 50 and 150 high average 200 by 100, which gives a grid
        // size of 2000. Groups without width or height give zero and take the fallback.
        double size = 20.0 * std::min(widths / groups, heights / groups);
        if (!(size > 0.0)) {
            size = 10.0 * LargestIndexValue();
        }
        Envelope extent = all;
        extent.inflate(10.0 * size, 10.0 * size);
        groupGrid_.initialize(extent, size);
        for (const auto& [key, envelope] : groupEnvelopes_) {
            groupGrid_.insert(key, envelope);
        }
    }
    if (!groupEnvelopes_.empty()) {
        if (trimDistance_ > 0.0) {
            all.inflate(10.0 * trimDistance_, 10.0 * trimDistance_);
        }
        // RingToPolygon derives its point keys from this extent, so thinning decisions made under
        // a different extent must be cleared beforehand.
        const double side = std::max(all.height(), all.width());
        all.inflate(side, side);
        workingExtent_ = all;
    }
}

bool ServiceAreaPolygonBuilder::CrossesUnreachedEdge(ServiceAreaIndexState& grid,
                                                     HybridBitSet& scratch,
                                                     std::span<const Point> ring,
                                                     std::span<const uint64_t> ringCells,
                                                     double b,
                                                     std::span<const ServiceAreaTraversalRecord> records) {
    Envelope extent;
    for (const Point& p : ring) {
        extent.merge(p);
    }
    std::vector<uint32_t> ids;
    recordGrid_.query_envelope(extent, ids);
    double longest = 0.0;
    std::vector<uint32_t> candidates;
    for (const uint32_t id : ids) {
        if (id >= records.size()) {
            continue;
        }
        const ServiceAreaTraversalRecord& r = records[id];
        longest = std::max(longest, std::fabs(r.toX - r.fromX) + std::fabs(r.toY - r.fromY));
        // Both ends must cost more than b. For b = 5 a piece costing 5 to 8 is no candidate, as it
        // starts on the reached border, while one costing 6 to 8 is.
        if (b < r.fromCost && b < r.toCost && EndPointsEnvelope(r).is_intersecting(extent)) {
            candidates.push_back(id);
        }
    }
    if (candidates.empty()) {
        return false;
    }

    const double grow = 2.0 * (10.0 * grid.CellSize() + longest);
    extent.inflate(grow, grow);
    uint64_t count = 0;
    uint64_t columns = 0;
    // This moves the window of the grid passed in, so it must not be the state whose window the
    // caller's own cell indexes refer to.
    grid.SetWindowFromEnvelope(extent, trimCells_, &count, &columns);
    scratch.set_sparse(static_cast<int64_t>(count) >= HybridBitSet::kSparseThreshold);
    scratch.reset(static_cast<int64_t>(count));
    scratch.set_row_width(static_cast<int64_t>(columns));
    const CellWindow& window = grid.Window();
    std::vector<uint64_t> cells;
    cells.reserve(ringCells.size());
    for (const uint64_t cell : ringCells) {
        // Global columns and rows become indexes local to the new window. The window has to
        // contain the ring, since the subtraction is unsigned and would wrap.
        cells.push_back(uint64_t{CellRow(cell) - window.firstRow} * window.columns +
                        (CellColumn(cell) - window.firstColumn));
    }
    if (!cells.empty()) {
        FillCellRegion(scratch, cells);
    }
    // Taking the ring's own cells out again leaves only the interior, so an edge that merely
    // touches the outline does not count.
    for (const uint64_t cell : cells) {
        scratch.reset_bit(static_cast<int64_t>(cell));
    }
    IndexVector<uint64_t> crossed;
    for (const uint32_t id : candidates) {
        const ServiceAreaTraversalRecord& r = records[id];
        grid.GetPartialSourceCells(r.sourceId, r.sourceOID, r.fromPosition, r.toPosition,
                                   Point(r.fromX, r.fromY), Point(r.toX, r.toY), crossed);
        for (const uint64_t cell : crossed) {
            if (scratch.test(static_cast<int64_t>(cell))) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace meridane
