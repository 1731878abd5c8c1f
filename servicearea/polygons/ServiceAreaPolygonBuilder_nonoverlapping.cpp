/*
 * Builds polygons for several facilities in which the cells of the last break are divided among
 * neighbours. Build collects the cells reached at each break for one facility after another,
 * partitions the last break's cells, and only then draws, through BuildSharePolygons when no
 * source is excluded and BuildKeyGroupPolygons otherwise. Cells pass between these stages in
 * packed form, because local ids hold only within the window that was current when they were made.
 * trimCells_ is zero while cells are collected and has its value back for partition and drawing.
 */
#include <algorithm>
#include <cmath>

#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "servicearea/polygons/polygon_geometry.h"

namespace meridane {

namespace {

using ZANT::Vertexa::Envelope;
using ZANT::Vertexa::Point;

// The cell heap starts with room for this many entries.
constexpr uint64_t kCellHeapEntries = 4096;

// A record grid keeps to this many cells a side whatever its records' lengths.
constexpr double kMaxRecordGridCells = 65536.0;

// The runs of equal groupKey of records sorted by it, as (first, end) index pairs.
std::vector<std::pair<size_t, size_t>> KeyGroups(const TraversalRecords& records) {
    // Equal keys must already be adjacent. Keys 1, 1, 2 give (0, 2) and (2, 3), the end being
    // exclusive; no records give no runs.
    std::vector<std::pair<size_t, size_t>> runs;
    for (size_t i = 0; i < records.size();) {
        size_t j = i + 1;
        while (j < records.size() && records[j].groupKey == records[i].groupKey) {
            ++j;
        }
        runs.emplace_back(i, j);
        i = j;
    }
    return runs;
}

// The largest set cell at or below cell, climbed up to the top of its column run; -1 when none.
int64_t SetCellAtOrBelow(const HybridBitSet& bits, uint64_t cell) noexcept {
    // The start is clamped to the last cell, so an id past the window is accepted, and an empty
    // set gives -1 straight away.
    int64_t id = std::min(static_cast<int64_t>(cell), bits.size() - 1);
    while (id >= 0 && !bits.test(id)) {
        --id;
    }
    if (id < 0) {
        return -1;
    }
    // With rows of 100 cells, 250 climbs to 350 and 450 for as long as those are set.
    while (bits.test(id + bits.row_width())) {
        id += bits.row_width();
    }
    return id;
}

}  // namespace

// Empties the set and fits it to a window, with sparse storage from the threshold size upward. The
// row width is what lets a step of one row be taken on the set later.
void ServiceAreaPolygonBuilder::SizeToWindow(HybridBitSet& bits, uint64_t count, uint64_t columns) {
    bits.set_sparse(static_cast<int64_t>(count) >= HybridBitSet::kSparseThreshold);
    bits.reset(static_cast<int64_t>(count));
    bits.set_row_width(static_cast<int64_t>(columns));
}

// Runs the stages in a fixed order: no facility is drawn before all have been partitioned.
// partsMap supplies the breaks and receives the polygons, while facilities missing from it still
// compete for cells.
void ServiceAreaPolygonBuilder::Build(TraversalRecords& records,
                                      bool split,
                                      ServiceAreaPolygonPartsMap& partsMap) {
    if (records.empty()) {
        return;
    }
    groupEnvelopes_.clear();
    thinDecisions_.clear();
    junctionCorners_.clear();
    // The trim disc widens outlines only when polygons are drawn, never the cells collected per break.
    const uint32_t trimCells = trimCells_;

    // Puts the trim back on the early return as well, and when a call in between throws.
    struct RestoreTrim {
        uint32_t& cells;
        uint32_t saved;

        ~RestoreTrim() { cells = saved; }
    } restore{trimCells_, trimCells};

    trimCells_ = 0;
    PrepareRecords(records, true, true, false, {});
    if (records.empty()) {
        return;
    }
    CollectGroupCells(records, partsMap);

    // The cells are now held in packed form, so the caches can go. cachedArea_ is emptied with
    // them, or it would go on describing an area that is no longer loaded.
    state_->ClearCaches();
    cachedArea_ = Envelope();
    for (HybridBitSet* set : {&bitsA_, &bitsB_, &bitsC_, &bitsD_}) {
        set->clear();
    }
    trimCells_ = trimCells;
    cellHeap_.reset(kNoCellEntry, kCellHeapEntries);

    // Each facility's share of its last break's cells among its neighbours.
    std::vector<uint32_t> neighbours;
    for (auto& [key, group] : groups_) {
        NeighbourGroups(key, neighbours);
        group.partitionCells.clear();
        // A facility without any collected break enters with an empty share.
        if (!group.cellsPerBreak.empty()) {
            group.partitionCells = group.cellsPerBreak.back();
        }
        Envelope extent = groupEnvelopes_[key];
        for (const uint32_t k : neighbours) {
            extent.merge(groupEnvelopes_[k]);
        }
        // A margin of a twentieth, so an extent 200 wide is inflated by 10. The same envelope
        // later sets the window for drawing.
        extent.inflate(extent.width() / 20.0, extent.height() / 20.0);
        group.envelope = extent;
        for (std::vector<uint64_t>& cells : group.partitionCells) {
            // The partition writes its result into cells, so its input has to be a separate copy.
            const std::vector<uint64_t> own = cells;
            PartitionGroupRegion(key, neighbours, own, cells, group.envelope);
        }
    }

    // A second loop is needed because BuildKeyGroupPolygons replaces the last break's collected
    // cells with the share.
    for (auto& [key, group] : groups_) {
        const auto entry = partsMap.find(static_cast<int32_t>(key));
        // A facility without a break above its lowest cost takes part in the partition but gets no polygon.
        if (entry == partsMap.end() || group.cellsPerBreak.empty()) {
            continue;
        }
        ServiceAreaPolygonParts& parts = entry->second;
        parts.key = static_cast<int32_t>(key);
        MarkJunctionCorners(key);
        if (excludedSourceIds_.empty()) {
            BuildSharePolygons(group, parts);
        } else {
            BuildKeyGroupPolygons(group,
                                  std::span<const ServiceAreaTraversalRecord>(records).subspan(
                                      group.first, group.last - group.first + 1),
                                  parts);
        }
    }

    if (split) {
        for (auto& [key, parts] : partsMap) {
            SplitAtBreaks(parts);
        }
    }
}

// Fills cellsPerBreak and reachedPerBreak, one entry for each break tried. It sorts and cuts
// copies, because Build later reads records by the same first and last indexes.
void ServiceAreaPolygonBuilder::CollectGroupCells(TraversalRecords& records,
                                                  ServiceAreaPolygonPartsMap& partsMap) {
    PreloadCells(records);
    HybridBitSet& bits = bitsC_;
    TraversalRecords own;
    std::vector<TraversalRecords> keyRecords;
    CellList packed;
    for (auto& [key, group] : groups_) {
        group.cellsPerBreak.clear();
        group.reachedPerBreak.clear();
        const auto entry = partsMap.find(static_cast<int32_t>(key));
        if (entry == partsMap.end()) {
            continue;
        }
        ServiceAreaPolygonParts& parts = entry->second;
        own.assign(records.begin() + static_cast<ptrdiff_t>(group.first),
                   records.begin() + static_cast<ptrdiff_t>(group.last) + 1);
        // The shortened list is stored back, so breaks at or below the lowest cost get no polygon.
        parts.breakValues = BreaksAboveLowestCost(own, parts.breakValues);
        if (parts.breakValues.empty()) {
            continue;
        }
        // With no excluded source one shared key makes a single run, which is why
        // BuildSharePolygons can read just the front list.
        if (excludedSourceIds_.empty()) {
            for (ServiceAreaTraversalRecord& r : own) {
                r.groupKey = 0;
            }
        } else {
            // Stable, so records of one key keep their order from the facility's list.
            std::stable_sort(own.begin(), own.end(),
                             [](const ServiceAreaTraversalRecord& a, const ServiceAreaTraversalRecord& b) {
                                 return a.groupKey < b.groupKey;
                             });
        }
        keyRecords.clear();
        for (const auto& [first, end] : KeyGroups(own)) {
            keyRecords.emplace_back(own.begin() + static_cast<ptrdiff_t>(first),
                                    own.begin() + static_cast<ptrdiff_t>(end));
            CutRecordsAtBreaks(keyRecords.back(), parts.breakValues);
        }

        const bool noFill = parts.breakValues.size() == 1;
        for (const double b : parts.breakValues) {
            group.reachedPerBreak.push_back(0.0);
            // One list for each key group, left empty when the group adds nothing, so index g
            // means the same group at every break.
            group.cellsPerBreak.emplace_back(keyRecords.size());
            double& reached = group.reachedPerBreak.back();
            for (size_t g = 0; g < keyRecords.size(); ++g) {
                const TraversalRecords& cut = keyRecords[g];
                // A key group whose records all start beyond the break has nothing to show yet.
                if (std::none_of(cut.begin(), cut.end(),
                                 [b](const ServiceAreaTraversalRecord& r) { return r.fromCost <= b; })) {
                    continue;
                }
                double groupReached = 0.0;
                CollectReachedCells(bits, cut, noFill, b, groupReached, outlineCells_, nullptr);
                // The break is reached when any key group reaches it.
                reached = std::max(reached, groupReached);
                state_->LocalIndexesToCells(outlineCells_, packed);
                group.cellsPerBreak.back()[g].assign(packed.begin(), packed.end());
            }
            // Higher breaks would add nothing. With breaks 5, 10 and 15 and a facility that ends
            // at 7, two lists remain and the second becomes the one to be shared out.
            if (reached != b) {
                break;
            }
        }
    }
}

// Draws the last break from the facility's share, and earlier breaks from their own cells cut to
// that share. An entry is added for each break even when its polygon is null, so values and
// polygons stay paired.
void ServiceAreaPolygonBuilder::BuildSharePolygons(FacilityGroup& group, ServiceAreaPolygonParts& parts) {
    uint64_t count = 0;
    uint64_t columns = 0;
    state_->SetWindowFromEnvelope(group.envelope, trimCells_, &count, &columns);
    const size_t breaks = group.cellsPerBreak.size();
    HybridBitSet share;
    HybridBitSet& bits = bitsC_;
    // A single break has no earlier one to cut, so the share set is not built.
    if (breaks > 1) {
        SizeToWindow(share, count, columns);
        for (const std::vector<uint64_t>& cells : group.partitionCells) {
            SizeToWindow(bits, count, columns);
            FillCellList(bits, cells);
            share.unite(bits);
        }
    }
    for (size_t k = 0; k < breaks; ++k) {
        SizeToWindow(bits, count, columns);
        VertexaPolygonRef polygon;
        if (k + 1 == breaks) {
            if (!group.partitionCells.empty() && !group.partitionCells.front().empty()) {
                FillCellList(bits, group.partitionCells.front());
                polygon = PolygonFromCells(bits, outlineCells_);
            }
        } else if (!group.cellsPerBreak[k].front().empty()) {
            uint64_t start = FillCellList(bits, group.cellsPerBreak[k].front());
            // With trim on, the trace can widen the cells beyond the share, so it has to come
            // before the cut below.
            if (trimCells_ != 0) {
                startCell_ = start;
                windowCellCount_ = static_cast<uint64_t>(bits.count());
                start = TraceOuterOutline(bits, start, true, outlineCells_, nullptr);
            }
            // An earlier break keeps to the facility's share of the last.
            bits.intersect(share);
            // The cut may have removed the start cell, so the trace begins at the nearest set cell
            // at or below it. When nothing is left the polygon stays null.
            const int64_t from = SetCellAtOrBelow(bits, start);
            if (from >= 0) {
                TraceOutline(bits, static_cast<uint64_t>(from), 0, outlineCells_);
                polygon = PolygonFromCells(bits, outlineCells_);
            }
        }
        parts.add_polygon(polygon.get(), group.reachedPerBreak[k]);
    }
}

// Draws each break as the union of its key groups' regions, and passes the records along with a
// grid over them for testing holes.
void ServiceAreaPolygonBuilder::BuildKeyGroupPolygons(FacilityGroup& group,
                                                      std::span<const ServiceAreaTraversalRecord> records,
                                                      ServiceAreaPolygonParts& parts) {
    uint64_t count = 0;
    uint64_t columns = 0;
    state_->SetWindowFromEnvelope(group.envelope, trimCells_, &count, &columns);

    // The facility's records, for the unreached-edge test of holes.
    Envelope extent;
    double maxCost = -1.0;
    double extentSum = 0.0;
    for (const ServiceAreaTraversalRecord& r : records) {
        extent.merge(Point(r.fromX, r.fromY));
        extent.merge(Point(r.toX, r.toY));
        maxCost = std::max({maxCost, r.fromCost, r.toCost});
        extentSum += std::max(std::fabs(r.fromX - r.toX), std::fabs(r.fromY - r.toY));
    }
    // Ten times the mean longer side of the pieces: sides of 20 and 40 give cells of 300.
    double gridCell = 10.0 * extentSum / static_cast<double>(records.size());
    // Pieces without length give no size to go by.
    if (!(gridCell > 0.0)) {
        gridCell = 10.0 * LargestIndexValue();
    }
    // Very short pieces over a wide extent would need too many cells. An extent 655360 wide keeps
    // them at 10 or more.
    gridCell = std::max(gridCell, std::max(extent.width(), extent.height()) / kMaxRecordGridCells);
    recordGrid_.initialize(extent, gridCell);
    for (size_t i = 0; i < records.size(); ++i) {
        const ServiceAreaTraversalRecord& r = records[i];
        // The id is the record's index in this span, so PolygonFromIndexCells has to be given the
        // same span.
        recordGrid_.insert(static_cast<uint32_t>(i),
                           Envelope(std::min(r.fromX, r.toX), std::min(r.fromY, r.toY),
                                    std::max(r.fromX, r.toX), std::max(r.fromY, r.toY)));
    }

    const size_t breaks = group.cellsPerBreak.size();
    HybridBitSet region;
    HybridBitSet& bits = bitsC_;
    IndexVector<uint64_t> local;
    std::vector<uint64_t> cells;
    std::vector<uint64_t> gathered;
    for (size_t k = 0; k < breaks; ++k) {
        const bool last = k + 1 == breaks;
        SizeToWindow(region, count, columns);
        SizeToWindow(bits, count, columns);
        if (last) {
            // From here on the last break shows the partitioned share instead of all the cells
            // collected for it.
            group.cellsPerBreak[k] = group.partitionCells;
        }
        gathered.clear();
        for (const std::vector<uint64_t>& list : group.cellsPerBreak[k]) {
            state_->CellsToLocalIndexes(list, local);
            cells.assign(local.begin(), local.end());
            // A stored cell may lie outside the current window, where its local id has no place in
            // the bit sets.
            std::erase_if(cells, [count](uint64_t cell) { return cell >= count; });
            if (cells.empty()) {
                continue;
            }
            FillCellRegion(bits, cells);
            // The last break is left out, since its cells come from the partition and are drawn
            // without widening.
            if (trimCells_ != 0 && !last && !cells.empty()) {
                startCell_ = cells.back();
                windowCellCount_ = static_cast<uint64_t>(bits.count());
                TraceOuterOutline(bits, cells.back(), true, cells, nullptr);
            }
            gathered.insert(gathered.end(), cells.begin(), cells.end());
            region.unite(bits);
        }
        // Regions of different key groups can overlap, so their cells are sorted and repeats
        // dropped.
        std::sort(gathered.begin(), gathered.end());
        gathered.erase(std::unique(gathered.begin(), gathered.end()), gathered.end());
        const double r = group.reachedPerBreak[k];
        VertexaPolygonRef polygon = PolygonFromIndexCells(region, *state_, r, records, gathered);
        // When no record costs as much as r, the polygon is labelled with the highest cost found
        // and the remaining breaks are skipped.
        if (maxCost < r) {
            parts.add_polygon(polygon.get(), maxCost);
            break;
        }
        parts.add_polygon(polygon.get(), r);
    }
}

}  // namespace meridane
