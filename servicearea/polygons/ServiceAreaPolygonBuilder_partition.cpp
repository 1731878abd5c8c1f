#include <algorithm>
#include <array>
#include <cfloat>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "servicearea/polygons/polygon_geometry.h"

namespace meridane {

namespace {

using ZANT::Vertexa::Envelope;
using ZANT::Vertexa::Point;

// Chamfer steps in cells: orthogonal and diagonal.
constexpr float kOrthogonalStep = 1.0F;
constexpr float kDiagonalStep = 1.41F;

// The window's cells of a packed list; cells outside the window are dropped.
void WindowCells(const ServiceAreaIndexState& state,
                 std::span<const uint64_t> packed,
                 uint64_t count,
                 IndexVector<uint64_t>& out) {
    state.CellsToLocalIndexes(packed, out);
    std::erase_if(out, [count](uint64_t cell) { return cell >= count; });
}

// The orthogonal and the diagonal neighbours of a cell, in the expansion's order; -1 off the window.
struct Neighbours {
    std::array<int64_t, 4> orthogonal;
    std::array<int64_t, 4> diagonal;
};

Neighbours NeighboursOf(uint64_t cell, int64_t columns, int64_t count) noexcept {
    const int64_t c = static_cast<int64_t>(cell);
    const auto at = [&](int64_t id) {
        return id >= 0 && id < count ? id : int64_t{-1};
    };
    return {{at(c - 1), at(c + 1), at(c + columns), at(c - columns)},
            {at(c + columns - 1), at(c + columns + 1), at(c - columns - 1), at(c + 1 - columns)}};
}

}  // namespace

void ServiceAreaPolygonBuilder::NeighbourGroups(uint32_t key, std::vector<uint32_t>& neighbours) const {
    neighbours.clear();
    const auto own = groupEnvelopes_.find(key);
    if (own == groupEnvelopes_.end() || groupEnvelopes_.empty()) {
        neighbours.push_back(key);
        return;
    }
    double widths = 0.0;
    double heights = 0.0;
    for (const auto& [k, envelope] : groupEnvelopes_) {
        widths += envelope.width();
        heights += envelope.height();
    }
    const double d = std::max(heights, widths) / static_cast<double>(groupEnvelopes_.size());
    Envelope query = own->second;
    query.inflate(d, d);
    std::vector<uint32_t> found;
    groupGrid_.query_envelope(query, found);
    for (const uint32_t k : found) {
        const auto envelope = groupEnvelopes_.find(k);
        if (envelope != groupEnvelopes_.end() && envelope->second.is_intersecting(query)) {
            neighbours.push_back(k);
        }
    }
    if (std::find(neighbours.begin(), neighbours.end(), key) == neighbours.end()) {
        neighbours.insert(std::lower_bound(neighbours.begin(), neighbours.end(), key), key);
    }
}

void ServiceAreaPolygonBuilder::MarkJunctionCorners(uint32_t key) {
    junctionCorners_.clear();
    std::vector<uint32_t> neighbours;
    NeighbourGroups(key, neighbours);
    const Envelope& area = state_->IndexedArea();
    const double s = state_->CellSize();
    // Lattice index, then the corner's column and row.
    using Corner = std::array<int64_t, 3>;
    std::vector<Corner> all;
    std::vector<Corner> own;
    for (const uint32_t g : neighbours) {
        own.clear();
        // The share cells: their corners are the corners of the rings drawn around the shares.
        for (const std::vector<uint64_t>& list : groups_[g].partitionCells) {
            for (const uint64_t cell : list) {
                const int64_t c = CellColumn(cell);
                const int64_t r = CellRow(cell);
                const double x = area.xmin + static_cast<double>(CellColumn(cell)) * s;
                const double y = area.ymin + static_cast<double>(CellRow(cell)) * s;
                own.push_back({LatticeIndex(Point(x, y + s), s, workingExtent_), c, r + 1});
                own.push_back({LatticeIndex(Point(x + s, y + s), s, workingExtent_), c + 1, r + 1});
                own.push_back({LatticeIndex(Point(x + s, y), s, workingExtent_), c + 1, r});
                own.push_back({LatticeIndex(Point(x, y), s, workingExtent_), c, r});
            }
        }
        // A corner counts once per group, however many of its cells share it.
        std::sort(own.begin(), own.end());
        own.erase(std::unique(own.begin(), own.end(),
                              [](const Corner& a, const Corner& b) { return a[0] == b[0]; }),
                  own.end());
        all.insert(all.end(), own.begin(), own.end());
    }
    std::sort(all.begin(), all.end());

    // Where two shares meet the outside of every share, the outside counts as a third group: the rings of
    // both shares keep that corner, or thinning would cut the end of their common boundary differently.
    HybridBitSet covered;
    uint64_t count = 0;
    uint64_t columns = 0;
    const auto outsideAt = [&](int64_t c, int64_t r) {
        if (columns == 0) {
            return false;
        }
        const CellWindow& window = state_->Window();
        for (const int64_t dr : {int64_t{-1}, int64_t{0}}) {
            for (const int64_t dc : {int64_t{-1}, int64_t{0}}) {
                const int64_t column = c + dc - window.firstColumn;
                const int64_t row = r + dr - window.firstRow;
                if (column < 0 || row < 0 || column >= static_cast<int64_t>(window.columns) ||
                    row >= static_cast<int64_t>(window.rows) ||
                    !covered.test(row * static_cast<int64_t>(window.columns) + column)) {
                    return true;
                }
            }
        }
        return false;
    };
    // Where two shares touch only diagonally, each ring passes the corner twice; both keep it, or their
    // thinning could cut the pinch on different sides.
    std::unordered_map<uint64_t, uint32_t> outlineOwner;
    for (const uint32_t g : neighbours) {
        for (const std::vector<uint64_t>& list : groups_[g].partitionCells) {
            for (const uint64_t cell : list) {
                outlineOwner.emplace(cell, g);
            }
        }
    }
    const auto ownerAt = [&](int64_t c, int64_t r) -> int64_t {
        if (c < 0 || r < 0 || c > UINT32_MAX || r > UINT32_MAX) {
            return -1;
        }
        const auto found = outlineOwner.find(PackCell(static_cast<uint32_t>(c), static_cast<uint32_t>(r)));
        return found == outlineOwner.end() ? -1 : int64_t{found->second};
    };
    const auto pinchedAt = [&](int64_t c, int64_t r) {
        const int64_t lowerLeft = ownerAt(c - 1, r - 1);
        const int64_t lowerRight = ownerAt(c, r - 1);
        return lowerLeft >= 0 && lowerRight >= 0 && lowerLeft != lowerRight && ownerAt(c, r) == lowerLeft &&
               ownerAt(c - 1, r) == lowerRight;
    };
    bool coveredReady = false;
    for (size_t i = 0; i < all.size();) {
        size_t j = i;
        while (j < all.size() && all[j][0] == all[i][0]) {
            ++j;
        }
        bool junction = j - i >= 3;
        if (j - i == 2) {
            if (!coveredReady) {
                coveredReady = true;
                state_->SetWindowFromEnvelope(groups_[key].envelope, trimCells_, &count, &columns);
                SizeToWindow(covered, count, columns);
                HybridBitSet share;
                for (const uint32_t g : neighbours) {
                    for (const std::vector<uint64_t>& list : groups_[g].partitionCells) {
                        SizeToWindow(share, count, columns);
                        FillCellList(share, list);
                        covered.unite(share);
                    }
                }
            }
            junction = pinchedAt(all[i][1], all[i][2]) || outsideAt(all[i][1], all[i][2]);
        }
        if (junction) {
            junctionCorners_[static_cast<uint64_t>(all[i][0])] = true;
        }
        i = j;
    }
}

void ServiceAreaPolygonBuilder::PartitionGroupRegion(uint32_t key,
                                                     std::vector<uint32_t> neighbours,
                                                     std::span<const uint64_t> ownCells,
                                                     std::vector<uint64_t>& out,
                                                     Envelope& envelope) {
    // The extent of the group and its neighbours, with a twentieth of its size around it.
    Envelope extent = groupEnvelopes_[key];
    for (const uint32_t k : neighbours) {
        extent.merge(groupEnvelopes_[k]);
    }
    extent.inflate(extent.width() / 20.0, extent.height() / 20.0);
    envelope = extent;
    const std::vector<uint64_t> own(ownCells.begin(), ownCells.end());
    out.clear();
    if (own.empty()) {
        return;
    }

    uint64_t count = 0;
    uint64_t columns = 0;
    state_->SetWindowFromEnvelope(extent, longestPieceCells_ + trimCells_, &count, &columns);
    if (count == 0 || columns == 0) {
        return;
    }
    const int64_t n = static_cast<int64_t>(count);
    const int64_t w = static_cast<int64_t>(columns);
    HybridBitSet region;
    HybridBitSet all;
    HybridBitSet filled;
    HybridBitSet groupsFilled;
    HybridBitSet contested;
    HybridBitSet scratch;
    HybridBitSet visited;
    for (HybridBitSet* set : {&region, &all, &filled, &groupsFilled, &contested, &scratch, &visited}) {
        SizeToWindow(*set, count, columns);
    }

    // Each group's cells in the window: the key's from its own list, the others' from every list of their
    // last break.
    std::sort(neighbours.begin(), neighbours.end());
    neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
    std::vector<std::vector<IndexVector<uint64_t>>> cellsOf(neighbours.size());
    for (size_t i = 0; i < neighbours.size(); ++i) {
        if (neighbours[i] == key) {
            cellsOf[i].emplace_back();
            WindowCells(*state_, own, count, cellsOf[i].back());
            continue;
        }
        const FacilityGroup& group = groups_[neighbours[i]];
        // A group that reached no break has no cells to take part with.
        if (group.cellsPerBreak.empty()) {
            continue;
        }
        for (const std::vector<uint64_t>& list : group.cellsPerBreak.back()) {
            cellsOf[i].emplace_back();
            WindowCells(*state_, list, count, cellsOf[i].back());
        }
    }

    // The key's own filled region, traced from its largest cell.
    FillCellList(region, own);

    // The filled outline of every connected piece of all cells.
    std::vector<uint64_t> collected;
    for (const auto& lists : cellsOf) {
        for (const auto& list : lists) {
            for (const uint64_t cell : list) {
                all.set(static_cast<int64_t>(cell));
                collected.push_back(cell);
            }
        }
    }
    std::sort(collected.begin(), collected.end());
    collected.erase(std::unique(collected.begin(), collected.end()), collected.end());
    for (size_t i = collected.size(); i-- > 0;) {
        if (filled.test(static_cast<int64_t>(collected[i]))) {
            continue;
        }
        TraceOutline(all, collected[i], kTraceGaps, outlineCells_);
        FillOutlineSpans(scratch, outlineCells_, gapMarks_, true);
        filled.unite(scratch);
    }

    // The union of the groups' own filled regions, and the cells two of them share.
    std::vector<std::unique_ptr<HybridBitSet>> ownFilled;
    for (const auto& lists : cellsOf) {
        ownFilled.push_back(std::make_unique<HybridBitSet>());
        SizeToWindow(*ownFilled.back(), count, columns);
        for (const auto& list : lists) {
            if (list.empty()) {
                continue;
            }
            scratch.clear_bits();
            for (const uint64_t cell : list) {
                scratch.set(static_cast<int64_t>(cell));
            }
            const uint64_t start = *std::max_element(list.begin(), list.end());
            TraceOutline(scratch, start, kTraceGaps, outlineCells_);
            FillOutlineSpans(scratch, outlineCells_, gapMarks_, true);
            visited.assign(scratch);
            visited.intersect(groupsFilled);
            contested.unite(visited);
            groupsFilled.unite(scratch);
            ownFilled.back()->unite(scratch);
        }
    }
    visited.clear_bits();

    HybridBitSet free;
    if (trimDistance_ > 0.0) {
        free.assign(filled);
        free.invert();
    }
    // Gap cells: those of the filled union that no group's own region covers, and those that two cover,
    // which neither keeps unless its wave reaches them first.
    HybridBitSet& gaps = filled;
    gaps.exclusive_or(groupsFilled);
    gaps.unite(contested);
    region.subtract(contested);
    // The owners of the cells the waves reach.
    std::unordered_map<uint64_t, uint32_t> won;

    const auto seed = [&](HybridBitSet& open, float orthogonal, float diagonal, bool orthogonalOk,
                          bool diagonalOk) {
        for (size_t i = 0; i < neighbours.size(); ++i) {
            const int32_t label = static_cast<int32_t>(neighbours[i]);
            for (const auto& list : cellsOf[i]) {
                for (const uint64_t cell : list) {
                    const Neighbours next = NeighboursOf(cell, w, n);
                    if (orthogonalOk) {
                        for (const int64_t id : next.orthogonal) {
                            if (id >= 0 && open.test(id) && !visited.test(id)) {
                                visited.set(id);
                                cellHeap_.push({orthogonal, label, static_cast<uint64_t>(id)});
                            }
                        }
                    }
                    if (diagonalOk) {
                        for (const int64_t id : next.diagonal) {
                            if (id >= 0 && open.test(id) && !visited.test(id)) {
                                visited.set(id);
                                cellHeap_.push({diagonal, label, static_cast<uint64_t>(id)});
                            }
                        }
                    }
                }
            }
        }
    };
    // Pops until the heap is empty: the first wave to reach a cell owns it, and reached cells of the key
    // join its region.
    const auto expand = [&](HybridBitSet& open, float orthogonal, float diagonal, float limit) {
        while (cellHeap_.count() > 0) {
            const CellHeapEntry entry = cellHeap_.pop();
            if (entry.key == kNoCellEntry.key && entry.label == kNoCellEntry.label) {
                break;
            }
            const int64_t cell = static_cast<int64_t>(entry.id);
            if (entry.key > limit || !open.test(cell)) {
                continue;
            }
            open.reset_bit(cell);
            if (entry.label == static_cast<int32_t>(key)) {
                region.set(cell);
            } else if (!region.test(cell)) {
                won[entry.id] = static_cast<uint32_t>(entry.label);
            }
            const Neighbours next = NeighboursOf(entry.id, w, n);
            const float viaOrthogonal = entry.key + orthogonal;
            const float viaDiagonal = entry.key + diagonal;
            if (viaOrthogonal <= limit) {
                for (const int64_t id : next.orthogonal) {
                    if (id >= 0 && open.test(id) && !visited.test(id)) {
                        visited.set(id);
                        cellHeap_.push({viaOrthogonal, entry.label, static_cast<uint64_t>(id)});
                    }
                }
            }
            if (viaDiagonal <= limit) {
                for (const int64_t id : next.diagonal) {
                    if (id >= 0 && open.test(id) && !visited.test(id)) {
                        visited.set(id);
                        cellHeap_.push({viaDiagonal, entry.label, static_cast<uint64_t>(id)});
                    }
                }
            }
        }
    };

    cellHeap_.clear();
    seed(gaps, kOrthogonalStep, kDiagonalStep, true, true);
    expand(gaps, kOrthogonalStep, kDiagonalStep, FLT_MAX);

    if (trimDistance_ > 0.0) {
        // The free cells stay those outside the filled union: were the key's region open to the waves as
        // well, each group's call would share the free cells out differently and could give one to two.
        visited.clear_bits();
        cellHeap_.clear();
        const float d = static_cast<float>(trimDistance_);
        const float s = static_cast<float>(state_->CellSize());
        const float diagonal = s * kDiagonalStep;
        seed(free, s, diagonal, d - s >= 0.0F, d - diagonal >= 0.0F);
        expand(free, s, diagonal, d);
    }

    // A single cell that one owner encloses on its four sides goes to that owner. Waves that meet
    // diagonally leave such cells, which the enclosing share's outline would take in as well; every
    // group's call decides them alike.
    const auto ownerOf = [&](int64_t id) -> int64_t {
        if (id < 0 || id >= n) {
            return -1;
        }
        if (region.test(id)) {
            return key;
        }
        const auto found = won.find(static_cast<uint64_t>(id));
        if (found != won.end()) {
            return found->second;
        }
        if (contested.test(id)) {
            return -1;
        }
        for (size_t i = 0; i < neighbours.size(); ++i) {
            if (ownFilled[i]->test(id)) {
                return neighbours[i];
            }
        }
        return -1;
    };
    const auto enclosingOwner = [&](int64_t id) -> int64_t {
        const Neighbours next = NeighboursOf(static_cast<uint64_t>(id), w, n);
        const int64_t first = ownerOf(next.orthogonal[0]);
        for (const int64_t side : next.orthogonal) {
            if (side < 0 || ownerOf(side) != first) {
                return -1;
            }
        }
        return first;
    };
    std::vector<int64_t> lost;
    std::vector<int64_t> gained;
    for (int64_t id = region.next_set(-1); id >= 0; id = region.next_set(id)) {
        const int64_t enclosing = enclosingOwner(id);
        if (enclosing >= 0 && enclosing != key) {
            lost.push_back(id);
        }
        for (const int64_t side : NeighboursOf(static_cast<uint64_t>(id), w, n).orthogonal) {
            if (side >= 0 && !region.test(side) && enclosingOwner(side) == key) {
                gained.push_back(side);
            }
        }
    }
    for (const int64_t id : lost) {
        region.reset_bit(id);
    }
    for (const int64_t id : gained) {
        region.set(id);
    }

    // The trace starts at the region's largest cell, whose north neighbour is outside it.
    int64_t top = -1;
    for (int64_t id = region.next_set(-1); id >= 0; id = region.next_set(id)) {
        top = id;
    }
    if (top < 0) {
        // Every cell of the group's own region went to a neighbour.
        return;
    }
    TraceOutline(region, static_cast<uint64_t>(top), 0, outlineCells_);
    CellList packed;
    state_->LocalIndexesToCells(outlineCells_, packed);
    out.assign(packed.begin(), packed.end());
}

}  // namespace meridane
