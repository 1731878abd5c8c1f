#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <stdexcept>

#include "host/interfaces/host_guids.h"

#include "com/utilities.h"
#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"

namespace meridane {

namespace {

using ZANT::Vertexa::Envelope;
using ZANT::Vertexa::Point;

// Break ends are trimmed only in jobs of more records than this.
constexpr size_t kTrimBreakEndsAbove = 10;

// The cell of the record with the lowest fromCost (the last on ties), or records.size() for none listed.
size_t LowestCostRecord(std::span<const ServiceAreaTraversalRecord> records, std::span<const uint32_t> ids) {
    size_t best = records.size();
    for (const uint32_t id : ids) {
        if (best == records.size() || records[id].fromCost <= records[best].fromCost) {
            best = id;
        }
    }
    return best;
}

}  // namespace

ComPtr<IEnvelope> HostEnvelope(const Envelope& e) {
    ComPtr<IEnvelope> envelope;
    HRESULT hr = CreateRunningInstance(CLSID_Envelope, &envelope);
    if (SUCCEEDED(hr)) {
        hr = envelope->PutCoords(e.xmin, e.ymin, e.xmax, e.ymax);
    }
    if (hr == E_OUTOFMEMORY) {
        throw std::bad_alloc();
    }
    if (FAILED(hr)) {
        throw std::runtime_error("no envelope could be made for the cell queries");
    }
    return envelope;
}

bool ServiceAreaPolygonBuilder::PrepareCellQueries(const Envelope& extent) {
    const std::span<const ServiceAreaIndexRecord> indexRecords = state_->Records();
    ComPtr<IEnvelope> query = HostEnvelope(extent);
    // Paths sampled on the fly, or tables that may not match the network, are read for the whole area at
    // once; only stored, current tables are read row by row, which the grid mode needs.
    const bool readByArea =
        !indexRecords.empty() && (state_->NetworkChanged() || state_->UsesInsertCursor() ||
                                  (indexRecords.front().sourceClass && !indexRecords.front().indexTable));
    const auto within = [&](const Envelope& outer) {
        return !outer.is_empty() && extent.xmin >= outer.xmin && extent.xmax <= outer.xmax &&
               extent.ymin >= outer.ymin && extent.ymax <= outer.ymax;
    };
    if (readByArea) {
        // Caches read for an area hold every path of a smaller one inside it: one read serves the breaks
        // and groups of a job.
        if (!within(cachedArea_)) {
            state_->LoadCacheForArea(query.Get(), true);
            cachedArea_ = extent;
        }
    } else if (!within(cachedArea_)) {
        // A row the table cannot give by its number is read with the rows of the whole query extent, and
        // caches an earlier, smaller extent filled would then answer "no path" beyond it.
        if (std::any_of(indexRecords.begin(), indexRecords.end(),
                        [](const ServiceAreaIndexRecord& r) { return r.cacheFilledByArea; })) {
            state_->ClearCaches();
        }
        cachedArea_ = extent;
    }
    // A path missing from the caches is read with the whole area they are to hold, not only this part of
    // it: that read fills them once, and paths beyond a smaller area would be answered "no path".
    state_->SetQueryExtent(HostEnvelope(cachedArea_).Get());
    return !readByArea;
}

int64_t ServiceAreaPolygonBuilder::MarkRecordCells(HybridBitSet& bits,
                                                   std::span<const ServiceAreaTraversalRecord> records,
                                                   std::span<const uint32_t> ids,
                                                   double b,
                                                   CellBox* box) {
    int64_t first = -1;
    const int64_t columns = std::max<int64_t>(bits.row_width(), 1);
    const bool trimEnds = records.size() > kTrimBreakEndsAbove;
    for (const uint32_t id : ids) {
        if (recordDone_ && recordDone_->test(id)) {
            continue;
        }
        if (recordDone_) {
            recordDone_->set(id);
        }
        const ServiceAreaTraversalRecord& r = records[id];
        state_->GetPartialSourceCells(r.sourceId, r.sourceOID, r.fromPosition, r.toPosition,
                                      Point(r.fromX, r.fromY), Point(r.toX, r.toY), pieceCells_);
        size_t begin = 0;
        size_t end = pieceCells_.size();
        if (trimEnds && r.toCost == b) {
            // The piece's last cells lie within the trim distance of the break; the trim disc covers them.
            if (end <= trimCells_) {
                continue;
            }
            const bool forward = r.toPosition > r.fromPosition;
            const auto at = [&](size_t k) {
                return pieceCells_[forward ? k : end - 1 - k];
            };
            const int64_t c0 = static_cast<int64_t>(at(0));
            size_t k = 0;
            while (k < end) {
                const int64_t c = static_cast<int64_t>(at(k));
                const double distance =
                    std::trunc(std::hypot(static_cast<double>(c % columns - c0 % columns),
                                          static_cast<double>(c / columns - c0 / columns)));
                if (distance >= static_cast<double>(trimCells_)) {
                    break;
                }
                ++k;
            }
            if (forward) {
                end -= k;
            } else {
                begin += k;
            }
            if (begin >= end) {
                continue;
            }
        }
        for (size_t i = begin; i < end; ++i) {
            const int64_t cell = static_cast<int64_t>(pieceCells_[i]);
            if (cell < 0 || cell >= bits.size()) {
                continue;
            }
            bits.set(cell);
            ++windowCellCount_;
            if (first < 0) {
                first = cell;
            }
            if (box != nullptr) {
                const int64_t column = cell % columns;
                const int64_t row = cell / columns;
                box->firstColumn = std::min(box->firstColumn, column);
                box->lastColumn = std::max(box->lastColumn, column);
                box->firstRow = std::min(box->firstRow, row);
                box->lastRow = std::max(box->lastRow, row);
                for (const int64_t dy : {-columns, int64_t{0}, columns}) {
                    for (const int64_t dx : {-1, 0, 1}) {
                        bitsA_.set(cell + dy + dx);
                    }
                }
            }
        }
    }
    return first;
}

void ServiceAreaPolygonBuilder::CollectReachedCells(HybridBitSet& bits,
                                                    std::span<const ServiceAreaTraversalRecord> records,
                                                    bool noFill,
                                                    double b,
                                                    double& reachedValue,
                                                    std::vector<uint64_t>& outline,
                                                    std::vector<CellSpan>* spans) {
    recordDone_.reset();
    reachedValue = 0.0;
    outline.clear();
    if (spans != nullptr) {
        spans->clear();
    }
    windowCellCount_ = 0;

    // The window around every end point, with room for the trim disc and the longest piece's bends. The
    // window follows the records, not the cell paths of a few of them, so a record without cells can never
    // leave an earlier window in place.
    double longestX = 0.0;
    double longestY = 0.0;
    Envelope extent;
    for (const ServiceAreaTraversalRecord& r : records) {
        longestX = std::max(longestX, std::fabs(r.fromX - r.toX));
        longestY = std::max(longestY, std::fabs(r.fromY - r.toY));
        extent.merge(Point(r.fromX, r.fromY));
        extent.merge(Point(r.toX, r.toY));
    }
    recordsExtent_ = extent;
    if (extent.is_empty()) {
        bits.clear_bits();
        return;
    }
    const bool rowReads = PrepareCellQueries(extent);

    const double cellSize = state_->CellSize();
    const double pieceCells = std::ceil(std::max(longestX, longestY) / cellSize);
    if (!(pieceCells < 1e9)) {
        bits.clear_bits();
        return;
    }
    const uint32_t piece = static_cast<uint32_t>(pieceCells);
    longestPieceCells_ = std::max(longestPieceCells_, piece);
    uint64_t count = 0;
    uint64_t columns = 0;
    state_->SetWindowFromEnvelope(extent, trimCells_ + piece, &count, &columns);
    const bool gridMode = rowReads && records.size() > kSingleWalkRecords;
    const bool sparse = static_cast<int64_t>(count) >= HybridBitSet::kSparseThreshold;
    for (HybridBitSet* set : {&bits, &bitsA_, &bitsB_, &bitsD_}) {
        if (set != &bits && !gridMode) {
            continue;
        }
        set->set_sparse(sparse);
        set->reset(static_cast<int64_t>(count));
        set->set_row_width(static_cast<int64_t>(columns));
    }

    std::vector<uint32_t> listed;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].toCost <= b) {
            listed.push_back(static_cast<uint32_t>(i));
            reachedValue = std::max(reachedValue, records[i].toCost);
        }
    }
    if (listed.empty()) {
        bits.clear_bits();
        return;
    }

    if (gridMode) {
        const int64_t firstMarked = MarkGridRecords(bits, records, listed, b);
        if (firstMarked < 0) {
            bits.clear_bits();
            return;
        }
        if (!bits.test(static_cast<int64_t>(startCell_))) {
            startCell_ = static_cast<uint64_t>(firstMarked);
        }
        // Only the shell of the region is marked: its outer boundary is the highest marked cell of the
        // start's column, whatever lies between.
        uint64_t top = startCell_;
        for (uint64_t id = startCell_; id < count; id += columns) {
            if (bits.test(static_cast<int64_t>(id))) {
                top = id;
            }
        }
        TraceOuterOutline(bits, top, !noFill, outline, spans);
        return;
    }

    // The outline starts from the first cell of the cheapest record, or of the first record with cells.
    const size_t startRecord = LowestCostRecord(records, listed);
    int64_t start = -1;
    const auto firstCellOf = [&](const ServiceAreaTraversalRecord& r) {
        state_->GetPartialSourceCells(r.sourceId, r.sourceOID, r.fromPosition, r.toPosition,
                                      Point(r.fromX, r.fromY), Point(r.toX, r.toY), pieceCells_);
        return pieceCells_.empty() ? int64_t{-1} : static_cast<int64_t>(pieceCells_.front());
    };
    start = firstCellOf(records[startRecord]);
    for (size_t i = 0; start < 0 && i < records.size(); ++i) {
        start = firstCellOf(records[i]);
    }
    const int64_t firstMarked = MarkRecordCells(bits, records, listed, b, nullptr);
    if (firstMarked < 0) {
        // No listed record has a cell in the window: no polygon rather than one at a stale start.
        bits.clear_bits();
        return;
    }
    // A start trimmed off as a break end gives way to a cell that is marked.
    if (start < 0 || !bits.test(start)) {
        start = firstMarked;
    }
    startCell_ = static_cast<uint64_t>(start);
    // Outlines start at a cell whose north side lies on the boundary.
    uint64_t top = startCell_;
    while (bits.test(static_cast<int64_t>(top + columns))) {
        top += columns;
    }
    TraceOuterOutline(bits, top, !noFill, outline, spans);
}

int64_t ServiceAreaPolygonBuilder::MarkGridRecords(HybridBitSet& bits,
                                                   std::span<const ServiceAreaTraversalRecord> records,
                                                   std::span<const uint32_t> listed,
                                                   double b) {
    const double cellSize = state_->CellSize();
    const double w = recordsExtent_.width();
    const double h = recordsExtent_.height();
    const double base = 20.0 * cellSize;
    const double cells = w * h / (base * base);
    const double f = cells <= 1e6 ? 20.0 : (cells <= 1e7 ? 40.0 : 80.0);
    Envelope extent = recordsExtent_;
    extent.inflate(f * cellSize, f * cellSize);
    walkGrid_.initialize(extent, f * cellSize);
    for (const uint32_t id : listed) {
        const ServiceAreaTraversalRecord& r = records[id];
        Envelope e(std::min(r.fromX, r.toX), std::min(r.fromY, r.toY), std::max(r.fromX, r.toX),
                   std::max(r.fromY, r.toY));
        e.inflate(1.5 * cellSize, 1.5 * cellSize);
        walkGrid_.insert(id, e);
    }
    const size_t startRecord = LowestCostRecord(records, listed);
    const CellWindow& window = state_->Window();
    const std::optional<uint64_t> startPacked =
        CellOfPoint(records[startRecord].fromX, records[startRecord].fromY, cellSize,
                    state_->IndexedArea().xmin, state_->IndexedArea().ymin);
    startCell_ = 0;
    if (startPacked) {
        const int64_t column = int64_t{CellColumn(*startPacked)} - window.firstColumn;
        const int64_t row = int64_t{CellRow(*startPacked)} - window.firstRow;
        if (column >= 0 && row >= 0 && column < static_cast<int64_t>(window.columns) &&
            row < static_cast<int64_t>(window.rows)) {
            startCell_ = static_cast<uint64_t>(row) * window.columns + static_cast<uint64_t>(column);
        }
    }

    const int64_t gridColumns = walkGrid_.columns();
    const int64_t gridCells = gridColumns * walkGrid_.rows();
    bitsC_.set_sparse(gridCells >= HybridBitSet::kSparseThreshold);
    bitsC_.reset(gridCells);
    bitsC_.set_row_width(gridColumns);
    recordDone_ = std::make_unique<HybridBitSet>();
    recordDone_->reset(static_cast<int64_t>(records.size()));

    int64_t first = -1;
    const auto mark = [&](std::span<const uint32_t> ids, CellBox* box) {
        const int64_t cell = MarkRecordCells(bits, records, ids, b, box);
        if (first < 0) {
            first = cell;
        }
    };

    // The empty outside of the records: a breadth-first flood over the hash grid from its corner, which
    // stops at every grid cell holding records and marks them.
    std::vector<uint32_t> ids;
    std::deque<int64_t> queue{0};
    while (!queue.empty()) {
        const int64_t key = queue.front();
        queue.pop_front();
        if (bitsC_.test(key)) {
            continue;
        }
        bitsC_.set(key);
        const int64_t column = key % gridColumns;
        const int64_t row = key / gridColumns;
        walkGrid_.query_cell({static_cast<int32_t>(column), static_cast<int32_t>(row)}, ids);
        if (!ids.empty()) {
            CellBox box;
            mark(ids, &box);
            continue;
        }
        const int64_t next[4] = {column > 0 ? key - 1 : -1, column + 1 < gridColumns ? key + 1 : -1,
                                 key + gridColumns < gridCells - 1 ? key + gridColumns : -1,
                                 key - gridColumns > 0 ? key - gridColumns : -1};
        for (const int64_t n : next) {
            if (n >= 0 && !bitsC_.test(n)) {
                queue.push_back(n);
            }
        }
    }

    // Walks toward the start from the border, each marking the records it runs into, until no walk finds
    // records left to mark. Every successful walk takes up one hash-grid cell for good, so this ends.
    const int64_t columns = bits.row_width();
    for (;;) {
        int64_t node = WalkToRecords(bits, startCell_, -1, 0, ids);
        if (node < 0) {
            node = WalkToRecords(bits, startCell_, -1, 1, ids);
        }
        if (node < 0) {
            break;
        }
        for (;;) {
            CellBox box;
            mark(ids, &box);
            // The next walk starts just outside what was marked, on the way the last walk came.
            int64_t start = -1;
            if (walkNodes_[static_cast<size_t>(node)].parent >= 0) {
                pathCells_.clear();
                for (int64_t at = node; at >= 0; at = walkNodes_[static_cast<size_t>(at)].parent) {
                    pathCells_.push_back(walkNodes_[static_cast<size_t>(at)].cell);
                }
                std::reverse(pathCells_.begin(), pathCells_.end());
                start = static_cast<int64_t>(walkNodes_[static_cast<size_t>(node)].cell);
                for (size_t i = 0; i < pathCells_.size(); ++i) {
                    const int64_t c = static_cast<int64_t>(pathCells_[i]);
                    if (box.contains(c % columns, c / columns)) {
                        start = static_cast<int64_t>(pathCells_[i > 0 ? i - 1 : 0]);
                        break;
                    }
                }
            }
            node = WalkToRecords(bits, startCell_, start, 0, ids);
            if (node < 0 && start < 0) {
                node = WalkToRecords(bits, startCell_, -1, 1, ids);
            }
            if (node < 0) {
                break;
            }
        }
    }
    return first;
}

int64_t ServiceAreaPolygonBuilder::WalkToRecords(
    const HybridBitSet& bits, uint64_t target, int64_t start, int mode, std::vector<uint32_t>& found) {
    walkNodes_.clear();
    openHeap_.clear();
    brushHeap_.clear();
    found.clear();
    const int64_t n = bits.size();
    const int64_t w = bits.row_width();
    if (n <= 0 || w <= 0) {
        return -1;
    }
    const int64_t t = static_cast<int64_t>(target);
    const int64_t tr = t / w;
    const int64_t tc = t % w;
    const auto dist = [&](int64_t cell) {
        return std::hypot(static_cast<double>(cell / w - tr), static_cast<double>(cell % w - tc));
    };
    if (start < 0) {
        // The border in line with the target: nearest (mode 0) or farthest (mode 1); bottom or top first,
        // then left and right only when strictly better.
        const int64_t bottom = tr;
        const int64_t top = (n + w - 1) / w - tr;
        const int64_t left = tc;
        const int64_t right = w - tc;
        const auto better = [&](int64_t a, int64_t b) {
            return mode == 0 ? a < b : a > b;
        };
        int64_t best = bottom;
        start = tc;
        if (better(top, best)) {
            best = top;
            start = n - (w - tc);
        }
        if (better(left, best)) {
            best = left;
            start = tr * w + 1;
        }
        if (better(right, best)) {
            start = tr * w + w - 1;
        }
    }
    if (start < 0 || start >= n) {
        return -1;
    }
    const auto clearQueued = [&] {
        for (const WalkNode& node : walkNodes_) {
            bitsB_.reset_bit(static_cast<int64_t>(node.cell));
        }
    };
    walkNodes_.push_back({static_cast<uint64_t>(start), 0, -1});
    bitsB_.set(start);
    openHeap_.push({dist(start), 0});
    bool brushMet = false;
    for (;;) {
        DistanceHeapEntry entry;
        if (brushHeap_.count() > 0) {
            entry = brushHeap_.pop();
        } else if (openHeap_.count() > 0) {
            entry = openHeap_.pop();
        } else {
            clearQueued();
            return -1;
        }
        const int64_t index = static_cast<int64_t>(entry.id);
        const WalkNode node = walkNodes_[static_cast<size_t>(index)];
        const int64_t cell = static_cast<int64_t>(node.cell);
        if (!bitsD_.test(cell)) {
            bitsD_.set(cell);
            if (ProbeCell(node.cell, found)) {
                clearQueued();
                return index;
            }
        }
        const int64_t next[4] = {cell + w + 1 < n ? cell + w : -1, cell > w ? cell - w : -1,
                                 cell > 2 ? cell - 1 : -1, cell + 2 < n ? cell + 1 : -1};
        for (const int64_t c : next) {
            if (c < 0 || bitsB_.test(c) || bits.test(c)) {
                continue;
            }
            const bool brush = bitsA_.test(c);
            if (!brush && brushMet) {
                continue;
            }
            const int32_t depth = node.depth + 1;
            walkNodes_.push_back({static_cast<uint64_t>(c), depth, index});
            const uint64_t id = walkNodes_.size() - 1;
            if (brush) {
                brushMet = true;
                brushHeap_.push({depth + dist(c), id});
            } else {
                openHeap_.push({dist(c), id});
            }
            bitsB_.set(c);
        }
    }
}

bool ServiceAreaPolygonBuilder::ProbeCell(uint64_t cell, std::vector<uint32_t>& found) {
    Point corner;
    state_->CellCornerPoint(cell, 1, &corner);
    const double size = walkGrid_.cell_size();
    const auto index = [&](double offset, int32_t count) {
        const double i = std::floor(offset / size);
        return static_cast<int32_t>(std::clamp(std::isfinite(i) ? i : 0.0, 0.0, count - 1.0));
    };
    const int32_t column = index(corner.x - walkGrid_.xmin(), walkGrid_.columns());
    const int32_t row = index(corner.y - walkGrid_.ymin(), walkGrid_.rows());
    const int64_t key = int64_t{row} * walkGrid_.columns() + column;
    if (bitsC_.test(key)) {
        return false;
    }
    bitsC_.set(key);
    walkGrid_.query_cell({column, row}, found);
    return std::any_of(found.begin(), found.end(), [&](uint32_t id) { return !recordDone_->test(id); });
}

}  // namespace meridane
