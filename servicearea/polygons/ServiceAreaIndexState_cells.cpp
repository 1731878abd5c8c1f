/*
 * Converts source features, envelopes and barriers into cells of a regular grid, and converts
 * cells between global numbers and indexes local to a rectangular window. Cell paths come from
 * per-record caches, which a miss fills from a single row or from an area query. The local index
 * conversions read the shared window_, so a window has to be set first, and indexes taken under
 * one window do not carry over to another. cells_ is a scratch list that window collection and
 * partial lookups both overwrite. Line barriers are stored as cells, polygon barriers as
 * geometries to be subtracted from a polygon.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "host/interfaces/host_guids.h"
#include "platform/hxcore/variant.h"

#include "com/utilities.h"
#include "servicearea/polygons/ServiceAreaIndexState.h"

namespace meridane {

namespace {

// Cell numbers of a window stay within the unsigned 32-bit grid.
constexpr int64_t kLastGridIndex = std::numeric_limits<uint32_t>::max();

uint32_t ClampToGrid(int64_t index) noexcept {
    return static_cast<uint32_t>(std::clamp<int64_t>(index, 0, kLastGridIndex));
}

// floor (or ceil) of offset / size as a cell number, saturated to the grid.
int64_t CellNumber(double offset, double size, bool up) noexcept {
    const double cells = up ? std::ceil(offset / size) : std::floor(offset / size);
    // Clamped while still a double, because converting a value beyond the integer's range is
    // undefined. With size 5, an offset of 12 gives 2 rounded down and 3 rounded up.
    return static_cast<int64_t>(std::clamp(cells, 0.0, static_cast<double>(kLastGridIndex)));
}

// The position floor(value) clamped to 0 .. n - 1; 0 for NaN.
size_t ClampedPosition(double value, size_t n) noexcept {
    // Written as a negated comparison so that NaN lands here too. n must be at least 1, since n -
    // 1 would wrap for an empty path.
    if (!(value > 0.0)) {
        return 0;
    }
    return value >= static_cast<double>(n - 1) ? n - 1 : static_cast<size_t>(value);
}

}  // namespace

// Returns S_OK with the vertices, S_FALSE when the geometry offers no usable point list, or the
// failing HRESULT. The vertices are empty unless the result is S_OK.
HRESULT PolylineVertices(IGeometry* geometry, CellPathVertices& vertices) {
    vertices.clear();
    ComPtr<IPolyline> polyline = QueryOrNull<IPolyline>(geometry);
    if (polyline) {
        VARIANT_BOOL nonLinear = VARIANT_FALSE;
        double length = 0.0;
        // Curved segments have to become straight pieces first, because only vertices are read
        // below. The piece length is a hundredth of the line, so a length of 500 gives 5.
        if (SUCCEEDED(polyline->get_HasNonLinearSegments(&nonLinear)) && nonLinear == VARIANT_TRUE) {
            HRESULT hr = polyline->get_Length(&length);
            if (SUCCEEDED(hr)) {
                hr = polyline->Densify(length / 100.0, 0.0);
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    // Queried from the same geometry after densifying, so the count and coordinates include the
    // added vertices.
    ComPtr<IPointCollection> points = QueryOrNull<IPointCollection>(geometry);
    LONG count = 0;
    if (!points || FAILED(points->get_PointCount(&count)) || count < 2) {
        return S_FALSE;
    }
    if (static_cast<size_t>(count) > kMaxSampledPoints) {
        return S_FALSE;
    }
    // QueryPoints fills x and y alternately, so point i sits at 2 * i and 2 * i + 1.
    std::vector<double, platform::mem::Allocator<double>> xy(2 * static_cast<size_t>(count));
    if (const HRESULT hr = points->QueryPoints(0, count, xy.data()); FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        vertices.push_back({xy[2 * i], xy[2 * i + 1], 0.0});
    }
    return S_OK;
}

// Tries to cache one path by reading the row whose OID equals the source OID. False means that
// nothing was cached and the caller has to find the path another way.
bool ServiceAreaIndexState::ReadRowPath(ServiceAreaIndexRecord& record, uint32_t sourceOid) {
    if (!record.indexTable || record.selectedBlobField < 0 || record.sourceOidField < 0 ||
        sourceOid > static_cast<uint32_t>(std::numeric_limits<LONG>::max())) {
        return false;
    }
    ComPtr<IRow> row;
    const LONG oid = static_cast<LONG>(sourceOid);
    // The HRESULTs are dropped because a row that stayed null is caught by the check below.
    if (record.rowReader) {
        (void)record.rowReader->GetRow(oid, row.GetAddressOf());
    } else {
        (void)record.indexTable->GetRow(oid, row.GetAddressOf());
    }
    LONG rowOid = 0;
    HxCore::Variant stored;
    // Rows written in the order and numbering of the source features have SourceOID = OID; any other row
    // is found through an area query instead.
    if (!row || FAILED(row->get_OID(&rowOid)) || FAILED(row->get_Value(record.sourceOidField, &stored)) ||
        stored.vt != VT_I4 || stored.lVal != rowOid) {
        return false;
    }
    HxCore::Variant blob;
    CellBytes bytes;
    if (FAILED(row->get_Value(record.selectedBlobField, &blob)) || ReadBlobBytes(blob, bytes) != S_OK) {
        return false;
    }
    record.blobCache[sourceOid] = std::move(bytes);
    return true;
}

// Looks in the cache, then tries the single row, then loads the query extent's area and looks once
// more. An unknown source, an unset grid or a path that cannot be found adds nothing, and there is
// no status to tell these apart.
void ServiceAreaIndexState::GetSourceCells(uint32_t sourceId,
                                           uint32_t sourceOid,
                                           CellList& out,
                                           bool append) {
    if (!append) {
        out.clear();
    }
    for (int pass = 0; pass < 2; ++pass) {
        ServiceAreaIndexRecord* record = FindRecord(sourceId);
        if (!record || gridColumns_ == 0 || gridRows_ == 0) {
            return;
        }
        auto found = record->blobCache.find(sourceOid);
        if (found == record->blobCache.end()) {
            // Once a cache was filled by area, a miss is final: neither the row nor the area is
            // read again.
            if (record->cacheFilledByArea || !ReadRowPath(*record, sourceOid)) {
                if (record->cacheFilledByArea || pass > 0 || !queryExtent_) {
                    return;
                }
                VARIANT_BOOL empty = VARIANT_TRUE;
                if (FAILED(queryExtent_->get_IsEmpty(&empty)) || empty == VARIANT_TRUE) {
                    return;
                }
                // Loads without clearing, so paths cached earlier survive. The second pass looks
                // the record up afresh and cannot load again, which bounds the loop.
                LoadCacheForArea(queryExtent_.Get(), false);
                continue;
            }
            found = record->blobCache.find(sourceOid);
        }
        (void)ExpandCellPath(found->second, out);
        return;
    }
}

// Fills the caches of all records, not just one, with the paths around the envelope. With clear,
// each record's old entries go first.
void ServiceAreaIndexState::LoadCacheForArea(IEnvelope* envelope, bool clear) {
    if (records_.empty() || !envelope) {
        return;
    }
    const ServiceAreaIndexRecord& first = records_.front();
    double largest = 0.0;
    for (const double size : first.levelNative) {
        largest = std::max(largest, size);
    }
    // Eight of the first record's coarsest cells on each side: a largest level size of 100 widens
    // the query by 800.
    double margin = 8.0 * largest;
    if (enlargedQuery_) {
        // The factor is 1/65536, so a longer area side of 655360 adds 10 units.
        margin += std::max(area_.xmax - area_.xmin, area_.ymax - area_.ymin) * 1.52587890625e-5;
    }
    // The coordinates go into a new envelope, so that Expand does not change the caller's.
    ComPtr<IEnvelope> query;
    ZANT::Vertexa::Envelope e;
    if (FAILED(CreateRunningInstance(CLSID_Envelope, &query)) ||
        FAILED(envelope->QueryCoords(&e.xmin, &e.ymin, &e.xmax, &e.ymax)) ||
        FAILED(query->PutCoords(e.xmin, e.ymin, e.xmax, e.ymax)) ||
        FAILED(query->Expand(margin, margin, VARIANT_FALSE))) {
        return;
    }
    // The first record decides for all of them whether stored rows are read.
    const bool stored = first.indexTable != nullptr;
    if (!stored && !first.sourceClass) {
        return;
    }
    for (ServiceAreaIndexRecord& record : records_) {
        if (clear) {
            record.blobCache.clear();
        }
        // Set before reading, so even a failed read counts as filled and later misses do not
        // repeat the query.
        record.cacheFilledByArea = true;
        const size_t before = record.blobCache.size();
        HRESULT hr = S_OK;
        if (stored) {
            hr = ReadIndexRows(record.indexTable.Get(), query.Get(), record.selectedBlobField,
                               record.sourceOidField, record.blobCache);
        }
        // Paths are computed from the source features when there is no stored table or when
        // reading it added no entry. A failed read skips this step.
        if (SUCCEEDED(hr) && record.blobCache.size() == before) {
            (void)ComputeSourceCells(record.sourceClass.Get(), query.Get(), cellSize_, area_.xmin, area_.ymin,
                                     !clear, record.blobCache);
        }
    }
}

// Takes signed bounds so that callers may subtract margins freely: a first column of -5 becomes 0
// here.
void ServiceAreaIndexState::SetWindow(int64_t firstColumn,
                                      int64_t lastColumn,
                                      int64_t firstRow,
                                      int64_t lastRow) noexcept {
    CellWindow w;
    w.firstColumn = ClampToGrid(firstColumn);
    w.lastColumn = ClampToGrid(lastColumn);
    w.firstRow = ClampToGrid(firstRow);
    w.lastRow = ClampToGrid(lastRow);
    // Kept: the window spans last - first columns and rows, without the last one.
    w.columns = w.lastColumn - w.firstColumn;
    w.rows = w.lastRow - w.firstRow;
    // A product too large for the count saturates, so a huge window looks huge instead of wrapping
    // to a small number.
    if (__builtin_mul_overflow(w.columns, w.rows, &w.cellCount)) {
        w.cellCount = std::numeric_limits<uint64_t>::max();
    }
    // The map position of the window's lower corner: first column 10 with cell size 5 and xmin 100
    // gives 150.
    w.originX = w.firstColumn * cellSize_ + area_.xmin;
    w.originY = w.firstRow * cellSize_ + area_.ymin;
    w.innerFirstColumn = w.firstColumn + kInnerBorder;
    w.innerLastColumn = w.lastColumn - kInnerBorder;
    w.innerFirstRow = w.firstRow + kInnerBorder;
    w.innerLastRow = w.lastRow - kInnerBorder;
    window_ = w;
}

// Sets the window around the cells of the listed features, where sourceIds[i] and sourceOids[i]
// form a pair. With lists of unequal length or no cells found, the window and both outputs keep
// their former values, so callers should initialize the outputs.
void ServiceAreaIndexState::CollectWindowFromSources(std::span<const uint32_t> sourceIds,
                                                     std::span<const uint32_t> sourceOids,
                                                     uint32_t margin,
                                                     uint64_t* count,
                                                     uint64_t* columns) {
    if (sourceIds.size() != sourceOids.size()) {
        return;
    }
    cells_.clear();
    for (size_t i = 0; i < sourceIds.size(); ++i) {
        if (i > 0 && sourceOids[i] == sourceOids[i - 1]) {
            continue;
        }
        GetSourceCells(sourceIds[i], sourceOids[i], cells_, true);
    }
    if (cells_.empty()) {
        return;
    }
    uint32_t minColumn = std::numeric_limits<uint32_t>::max();
    uint32_t maxColumn = 0;
    uint32_t minRow = std::numeric_limits<uint32_t>::max();
    uint32_t maxRow = 0;
    for (const uint64_t cell : cells_) {
        minColumn = std::min(minColumn, CellColumn(cell));
        maxColumn = std::max(maxColumn, CellColumn(cell));
        minRow = std::min(minRow, CellRow(cell));
        maxRow = std::max(maxRow, CellRow(cell));
    }
    // Signed 64-bit arithmetic lets the lower bounds drop below zero, which SetWindow then clamps.
    const int64_t m = int64_t{margin} + kWindowMargin;
    SetWindow(minColumn - m, maxColumn + m, minRow - m, maxRow + m);
    *count = window_.cellCount;
    *columns = window_.columns;
}

void ServiceAreaIndexState::SetWindowFromEnvelope(const ZANT::Vertexa::Envelope& envelope,
                                                  uint32_t margin,
                                                  uint64_t* count,
                                                  uint64_t* columns) noexcept {
    // The negated comparison also rejects a NaN cell size. On any rejected input the window and
    // the outputs stay as they were.
    if (!(cellSize_ > 0.0) || envelope.is_empty() || !std::isfinite(envelope.xmin) ||
        !std::isfinite(envelope.xmax) || !std::isfinite(envelope.ymin) || !std::isfinite(envelope.ymax)) {
        return;
    }
    const int64_t m = int64_t{margin} + kWindowMargin;
    // Low edges round down and high edges round up, so partly covered cells are included before
    // the margin is added.
    SetWindow(CellNumber(std::fabs(envelope.xmin - area_.xmin), cellSize_, false) - m,
              CellNumber(std::fabs(envelope.xmax - area_.xmin), cellSize_, true) + m,
              CellNumber(std::fabs(envelope.ymin - area_.ymin), cellSize_, false) - m,
              CellNumber(std::fabs(envelope.ymax - area_.ymin), cellSize_, true) + m);
    *count = window_.cellCount;
    *columns = window_.columns;
}

// Gives the local indexes of the part of a feature's path between two fractions, in path order
// even when the fractions are reversed. The window must already be set, and cells_ is left holding
// the whole path.
void ServiceAreaIndexState::GetPartialSourceCells(uint32_t sourceId,
                                                  uint32_t sourceOid,
                                                  double fromFraction,
                                                  double toFraction,
                                                  const ZANT::Vertexa::Point& fromPoint,
                                                  const ZANT::Vertexa::Point& toPoint,
                                                  IndexVector<uint64_t>& out) {
    GetSourceCells(sourceId, sourceOid, cells_, false);
    out.clear();
    if (cells_.empty()) {
        return;
    }

    // A point outside the grid has no cell and matches none of the path's.
    struct EndCell {
        bool known;
        uint64_t cell;
    };

    const auto endCell = [&](const ZANT::Vertexa::Point& p) {
        const std::optional<uint64_t> cell = CellOfPoint(p.x, p.y, cellSize_, area_.xmin, area_.ymin);
        return EndCell{cell.has_value(), cell.value_or(0)};
    };
    EndCell c1 = endCell(fromPoint);
    EndCell c2 = endCell(toPoint);
    double f1 = fromFraction;
    double f2 = toFraction;
    // The end cells are swapped with their fractions, so each point stays with its own end.
    if (f1 > f2) {
        std::swap(f1, f2);
        std::swap(c1, c2);
    }
    const size_t n = cells_.size();
    const double count = static_cast<double>(n);
    // Both ends clamped to the path: a fraction of 1 or 0 at an edge's end would otherwise read beyond it.
    size_t i0 = ClampedPosition(std::floor(count * f1), n);
    // The end position is inclusive: 10 cells from 0.25 to 0.5 give floor(2.5) = 2 and ceil(5) - 1
    // = 4, so cells 2 to 4.
    size_t i1 = ClampedPosition(std::ceil(count * f2) - 1.0, n);
    // A path can enter the same cell more than once, so the occurrence closest to the fraction
    // wins. The position is unchanged when the cell is not on the path.
    const auto nearest = [&](const uint64_t cell, double fraction, size_t* position) {
        double best = 1.0;
        for (size_t k = 0; k < n; ++k) {
            const double distance = std::fabs(fraction - static_cast<double>(k) / count);
            if (cells_[k] == cell && distance < best) {
                best = distance;
                *position = k;
            }
        }
    };
    if (i0 != 0 && c1.known && cells_[i0] != c1.cell) {
        nearest(c1.cell, f1, &i0);
    }
    if (i1 != n - 1 && c2.known && cells_[i1] != c2.cell) {
        nearest(c2.cell, f2, &i1);
    }
    // Moving the ends separately can put i0 after i1, hence the min and max. The added 1 keeps the
    // last cell.
    CellsToLocalIndexes(std::span(cells_).subspan(std::min(i0, i1), std::max(i0, i1) - std::min(i0, i1) + 1),
                        out);
}

// Inverse of CellsToLocalIndexes for cells inside the window. With 10 columns starting at column
// 100 and row 50, index 23 is row 2, column 3, hence cell (103, 52).
void ServiceAreaIndexState::LocalIndexesToCells(std::span<const uint64_t> indexes, CellList& out) const {
    out.clear();
    const uint64_t columns = window_.columns;
    if (columns == 0) {
        return;
    }
    for (const uint64_t index : indexes) {
        // Unsigned arithmetic: an index beyond the window wraps instead of failing.
        const uint64_t row = index / columns;
        const uint64_t column = index - columns * row;
        out.push_back(PackCell(window_.firstColumn + static_cast<uint32_t>(column),
                               window_.firstRow + static_cast<uint32_t>(row)));
    }
}

void ServiceAreaIndexState::CellsToLocalIndexes(std::span<const uint64_t> cells,
                                                IndexVector<uint64_t>& out) const {
    out.clear();
    for (const uint64_t cell : cells) {
        // Unsigned arithmetic: a cell outside the window wraps instead of failing.
        out.push_back(uint64_t{CellRow(cell) - window_.firstRow} * window_.columns +
                      (CellColumn(cell) - window_.firstColumn));
    }
}

void ServiceAreaIndexState::GetBarrierLocalIndexes(IndexVector<uint64_t>& out) const {
    out.clear();
    for (const uint64_t cell : barrierCells_) {
        const uint32_t column = CellColumn(cell);
        const uint32_t row = CellRow(cell);
        // The inner bounds are half-open and only filter; the index below still counts from the
        // outer window's first cell.
        if (column >= window_.innerFirstColumn && column < window_.innerLastColumn &&
            row >= window_.innerFirstRow && row < window_.innerLastRow) {
            out.push_back(uint64_t{row - window_.firstRow} * window_.columns +
                          (column - window_.firstColumn));
        }
    }
}

void ServiceAreaIndexState::CellCornerPoint(uint64_t index,
                                            int corner,
                                            ZANT::Vertexa::Point* point) const noexcept {
    const uint64_t columns = window_.columns;
    if (columns == 0) {
        point->set_empty();
        return;
    }
    const uint64_t row = index / columns;
    const uint64_t column = index - columns * row;
    // From the global column and row, so that a corner has the same coordinates in every window.
    point->x = static_cast<double>(column + window_.firstColumn) * cellSize_ + area_.xmin;
    point->y = static_cast<double>(row + window_.firstRow) * cellSize_ + area_.ymin;
    // Corners 0 and 1 are at the larger y, 2 and 3 at the smaller; 1 and 3 are at the larger x.
    if (corner == 1 || corner == 3) {
        point->x += cellSize_;
    }
    if (corner == 0 || corner == 1) {
        point->y += cellSize_;
    }
}

// Samples the line into cells of the current grid, so the stored numbers hold only for the cell
// size and area in force at this call. barrierCells_ changes only after sampling has succeeded.
HRESULT ServiceAreaIndexState::AddPolylineBarrier(IGeometry* polyline) noexcept {
    if (!polyline) {
        return E_INVALIDARG;
    }
    if (records_.empty() || cellSize_ == 0.0) {
        return E_UNEXPECTED;
    }
    try {
        CellPathVertices vertices;
        const HRESULT hr = PolylineVertices(polyline, vertices);
        if (hr != S_OK) {
            return hr;
        }
        CellList cells;
        if (!SampleCellPath(vertices, cellSize_, area_.xmin, area_.ymin, cells)) {
            return S_FALSE;
        }
        // Duplicates with earlier barriers are kept.
        barrierCells_.insert(barrierCells_.end(), cells.begin(), cells.end());
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ServiceAreaIndexState::AddPolygonBarrier(IGeometry* polygon) noexcept {
    if (!polygon) {
        return S_FALSE;
    }
    try {
        // The host's polygons have straight segments only, so there is nothing to densify.
        ComPtr<IShapeBuffer> shape = QueryOrNull<IShapeBuffer>(polygon);
        if (!shape) {
            return E_INVALIDARG;
        }
        LONG size = 0;
        HRESULT hr = shape->get_ExportSize(host::ShapeExport::kPlain, &size);
        // An empty shape returns the call's success code without adding a barrier.
        if (FAILED(hr) || size <= 0) {
            return hr;
        }
        std::vector<BYTE, platform::mem::Allocator<BYTE>> buffer(static_cast<size_t>(size));
        hr = shape->Export(host::ShapeExport::kPlain, size, buffer.data());
        if (FAILED(hr)) {
            return hr;
        }
        ZANT::Vertexa::Polygon* imported = ZANT::Vertexa::Operator_import_from_zant_shape().execute(
            0, ZANT::Vertexa::Operator_import_from_zant_shape::k_polygon_type, buffer.data(), buffer.size());
        if (!imported) {
            return E_FAIL;
        }
        // Held before push_back, which can throw, so the polygon is not leaked when the list
        // cannot grow.
        VertexaPolygonRef held(imported);
        polygonBarriers_.push_back(std::move(held));
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Replaces *polygon in place, releasing the old one, so callers must not keep another bare pointer
// to it. Each barrier is cut from the result of the previous cuts, and a step that yields no
// geometry leaves that result standing.
void ServiceAreaIndexState::SubtractPolygonBarriers(ZANT::Vertexa::Polygon** polygon) const noexcept {
    if (!polygon || !*polygon) {
        return;
    }
    ZANT::Vertexa::Operator_factory_local& factory = ZANT::Vertexa::Operator_factory_local::get_instance();
    for (const VertexaPolygonRef& barrier : polygonBarriers_) {
        // Barriers that do not touch the polygon skip the costlier difference and simplify.
        if (factory.disjoint().execute(*polygon, barrier.get(), nullptr, nullptr)) {
            continue;
        }
        ZANT::Vertexa::Geometry* difference =
            factory.difference().execute(*polygon, barrier.get(), nullptr, nullptr);
        if (!difference) {
            continue;
        }
        ZANT::Vertexa::Geometry* simple = factory.simplify().execute(difference, nullptr, true, nullptr);
        difference->release();
        if (!simple) {
            continue;
        }
        // The cast below is valid only for a polygon, so a result of another kind is dropped.
        if (simple->get_kind() != (*polygon)->get_kind()) {
            simple->release();
            continue;
        }
        (*polygon)->release();
        *polygon = static_cast<ZANT::Vertexa::Polygon*>(simple);
    }
}

}  // namespace meridane
