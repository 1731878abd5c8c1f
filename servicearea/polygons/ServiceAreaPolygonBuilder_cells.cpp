#include <algorithm>
#include <cmath>
#include <new>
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
    if (readByArea && !extent.is_empty()) {
        state_->LoadCacheForArea(query.Get(), true);
    }
    state_->SetQueryExtent(query.Get());
    return !readByArea;
}

int64_t ServiceAreaPolygonBuilder::MarkRecordCells(HybridBitSet& bits,
                                                   std::span<const ServiceAreaTraversalRecord> records,
                                                   std::span<const uint32_t> ids,
                                                   double b) {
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
    (void)rowReads;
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
    bits.set_sparse(static_cast<int64_t>(count) >= HybridBitSet::kSparseThreshold);
    bits.reset(static_cast<int64_t>(count));
    bits.set_row_width(static_cast<int64_t>(columns));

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
    const int64_t firstMarked = MarkRecordCells(bits, records, listed, b);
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

}  // namespace meridane
