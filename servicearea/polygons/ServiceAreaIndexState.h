#pragma once

// ServiceAreaIndexState: the service-area index of one network dataset as a solve reads it. Per edge source
// a record with its index table (or none: cell paths are then sampled from the source features on the fly),
// its sampling levels and a cache of the stored cell paths read so far; the indexed area whose lower-left
// corner is the grid origin; the selected level's cell size and grid; the cell window in which the polygon
// builder marks cells; and the barriers of the solve (polylines as cells, polygons as geometry).
//
// Built on the caller's stack (or inside ServiceAreaIndex) and used by one thread. Load, then
// SelectSamplingLevel, then the cell queries, window and barrier operations any number of times. The cell
// queries report nothing and let allocation failures throw std::bad_alloc; the operations that return an
// HRESULT never throw.

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/network.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"
#include "platform/vertexa.h"

#include "servicearea/polygons/cell_paths.h"
#include "servicearea/polygons/index_tables.h"

namespace meridane {

template <typename T>
using IndexVector = std::vector<T, platform::mem::Allocator<T>>;

// One edge source of the index.
struct ServiceAreaIndexRecord {
    uint32_t sourceId = 0;
    // Positions in the index table; -1 when not found or no level is selected.
    int32_t sourceOidField = -1;
    int32_t selectedBlobField = -1;
    // Null when the source has no index table.
    ComPtr<ITable> indexTable;
    ComPtr<ITable> sourceClass;
    // The BLOB fields in metadata order with their table positions and level sizes.
    IndexVector<HxCore::String> blobFieldNames;
    IndexVector<uint32_t> blobFieldPositions;
    IndexVector<double> levelMeters;
    IndexVector<double> levelNative;
    // Reads the selected level's field of one row by object id (made by SelectSamplingLevel).
    ComPtr<IRowReader> rowReader;
    BlobCache blobCache;
    // The cache was filled by an area query: a missing source OID has no cell path.
    bool cacheFilledByArea = false;
};

// The window of the index grid in which the polygon builder works: local index (row - firstRow) x columns +
// (column - firstColumn), rows growing north. The inner window leaves 8 cells on each side.
struct CellWindow {
    uint64_t columns = 0;
    uint64_t rows = 0;
    uint32_t firstColumn = 0;
    uint32_t firstRow = 0;
    uint32_t lastColumn = 0;
    uint32_t lastRow = 0;
    // The lower-left corner of the first column and row.
    double originX = 0.0;
    double originY = 0.0;
    uint64_t cellCount = 0;
    uint32_t innerFirstColumn = 0;
    uint32_t innerLastColumn = 0;
    uint32_t innerFirstRow = 0;
    uint32_t innerLastRow = 0;
};

// Owns one reference to a geometry-library polygon.
struct VertexaPolygonRelease {
    void operator()(ZANT::Vertexa::Polygon* polygon) const noexcept { polygon->release(); }
};

using VertexaPolygonRef = std::unique_ptr<ZANT::Vertexa::Polygon, VertexaPolygonRelease>;

// The vertices of a polyline (densified first when it has curves); S_FALSE, with none, for fewer than two
// vertices or more than sampling accepts.
[[nodiscard]] HRESULT PolylineVertices(IGeometry* geometry, CellPathVertices& vertices);

// What an update compares for one edge feature: its index row as stored, or the row that its current
// geometry would be written as.
struct IndexRowEntry {
    // The source feature's OID for a current entry, the index row's OID for a stored one.
    uint32_t oid = 0;
    // The row's Shape: the feature's envelope grown by the finest level size.
    ZANT::Vertexa::Envelope envelope{0.0, 0.0, 0.0, 0.0};
    // The stored path of each level in order.
    IndexVector<CellBytes> paths;
};

// Entries by source OID.
using IndexRowEntries =
    std::unordered_map<uint32_t,
                       IndexRowEntry,
                       std::hash<uint32_t>,
                       std::equal_to<uint32_t>,
                       platform::mem::Allocator<std::pair<const uint32_t, IndexRowEntry>>>;

// Reads the index rows whose Shape meets the area into the entries, keyed by their SourceOID value (by their
// own OID when sourceOidField is negative), with the paths of the BLOB fields in the order given.
// E_INVALIDARG for a null table.
[[nodiscard]] HRESULT CollectIndexRows(ITable* table,
                                       const ZANT::Vertexa::Envelope& area,
                                       LONG sourceOidField,
                                       std::span<const uint32_t> blobFields,
                                       IndexRowEntries& entries);

class ServiceAreaIndexState {
public:
    // Every window is at least this many cells wider than its cells on each side.
    static constexpr uint32_t kWindowMargin = 512;
    static constexpr uint32_t kInnerBorder = 8;

    ServiceAreaIndexState() noexcept = default;
    ServiceAreaIndexState(const ServiceAreaIndexState&) = delete;
    ServiceAreaIndexState& operator=(const ServiceAreaIndexState&) = delete;
    ~ServiceAreaIndexState() = default;

    // Reads the index of the dataset: its stored tables when every edge source has one (tablesFound TRUE),
    // else sampling on the fly with levels 25 m and 5 m. Every load starts from an empty state. E_INVALIDARG
    // for a null dataset, E_POINTER for a null out-pointer, E_UNEXPECTED for inconsistent sources or a
    // missing table or native size, E_FAIL when the stored index has no metadata, E_OUTOFMEMORY.
    [[nodiscard]] HRESULT Load(INetworkDataset* dataset, VARIANT_BOOL* tablesFound) noexcept;

    // The first record's levels in metres and native units; the lists stay as they are without records.
    void GetSamplingLevels(IndexVector<double>& meters, IndexVector<double>& native) const;

    // Selects every level of exactly that size in metres: the cell size, the grid and each record's field
    // and row reader. A size no record has leaves the cell size and the grid as they were.
    void SelectSamplingLevel(double meters) noexcept;

    void GetSourceIds(IndexVector<uint32_t>& ids) const;

    void ClearCaches() noexcept;

    // The stored cell path of one edge feature, from the cache, its index row or (once) the query extent's
    // area; nothing without a record of that source or a selected level.
    void GetSourceCells(uint32_t sourceId, uint32_t sourceOid, CellList& out, bool append);

    // Gathers the cells of the features (consecutive repeats of an OID read once) and sets the window
    // around them, margin + 512 cells wider on each side; count and columns are left unchanged when there
    // is no cell.
    void CollectWindowFromSources(std::span<const uint32_t> sourceIds,
                                  std::span<const uint32_t> sourceOids,
                                  uint32_t margin,
                                  uint64_t* count,
                                  uint64_t* columns);

    // Sets the window around the envelope, margin + 512 cells wider on each side; an empty or non-finite
    // envelope, or no selected level, leaves everything unchanged.
    void SetWindowFromEnvelope(const ZANT::Vertexa::Envelope& envelope,
                               uint32_t margin,
                               uint64_t* count,
                               uint64_t* columns) noexcept;

    // The local indexes of the part of one feature's path between two fractions along it, whose end points
    // lie in the cells of the two points.
    void GetPartialSourceCells(uint32_t sourceId,
                               uint32_t sourceOid,
                               double fromFraction,
                               double toFraction,
                               const ZANT::Vertexa::Point& fromPoint,
                               const ZANT::Vertexa::Point& toPoint,
                               IndexVector<uint64_t>& out);

    void LocalIndexesToCells(std::span<const uint64_t> indexes, CellList& out) const;

    void CellsToLocalIndexes(std::span<const uint64_t> cells, IndexVector<uint64_t>& out) const;

    // The local indexes of the barrier cells inside the inner window, in barrier order.
    void GetBarrierLocalIndexes(IndexVector<uint64_t>& out) const;

    // Corner k of a window cell: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
    void CellCornerPoint(uint64_t index, int corner, ZANT::Vertexa::Point* point) const noexcept;

    // Files the cells a polyline barrier passes through. S_FALSE for fewer than two vertices (or vertices
    // outside the grid); E_UNEXPECTED before a level is selected.
    [[nodiscard]] HRESULT AddPolylineBarrier(IGeometry* polyline) noexcept;

    // Keeps a polygon barrier as a geometry-library polygon. S_FALSE for null.
    [[nodiscard]] HRESULT AddPolygonBarrier(IGeometry* polygon) noexcept;

    // Replaces the polygon (one reference, passed back) by its difference with every polygon barrier it is
    // not disjoint from, simplified.
    void SubtractPolygonBarriers(ZANT::Vertexa::Polygon** polygon) const noexcept;

    // Empties every index table and writes one row per feature of its source, in source order, so that a
    // source without gaps gets OID = SourceOID. A feature of fewer than two vertices gets no row; the first
    // other failure ends the rebuild (the tables keep what was written) and is returned. S_FALSE, with
    // nothing written, when the dataset allows no updates. Clears the network-changed flag on success.
    [[nodiscard]] HRESULT RebuildAll() noexcept;

    // Rewrites the index rows of the features within the parts of the region: rows whose feature changed,
    // went or came. Rows outside every part stay. S_FALSE when the dataset allows no updates.
    [[nodiscard]] HRESULT UpdateRegion(IGeometry* region) noexcept;

    // Writes the index row of one feature through the insert cursor (workspaces that use one) or the table's
    // row writer: its envelope grown by the finest level size as Shape, its OID as SourceOID and the path of
    // every level. S_FALSE, writing nothing, for fewer than two vertices; E_UNEXPECTED for an unknown source.
    [[nodiscard]] HRESULT WriteSourceFeature(
        uint32_t sourceId, LONG oid, IGeometry* shape, ICursor* writer, IRowBuffer* buffer) noexcept;

    // Reads the cell paths of the features around the envelope into every record's cache (emptied first
    // with clear), marking the caches as filled by area.
    void LoadCacheForArea(IEnvelope* envelope, bool clear);

    // The area whose features are read into the caches when a feature's path is missing; may be null.
    void SetQueryExtent(IEnvelope* extent) noexcept { queryExtent_ = extent; }

    INetworkDataset* Dataset() const noexcept { return dataset_.Get(); }

    const ZANT::Vertexa::Envelope& IndexedArea() const noexcept { return area_; }

    double CellSize() const noexcept { return cellSize_; }

    double LevelMeters() const noexcept { return levelMeters_; }

    uint32_t GridColumns() const noexcept { return gridColumns_; }

    uint32_t GridRows() const noexcept { return gridRows_; }

    const CellWindow& Window() const noexcept { return window_; }

    std::span<const ServiceAreaIndexRecord> Records() const noexcept { return records_; }

    std::span<const uint64_t> BarrierCells() const noexcept { return barrierCells_; }

    size_t PolygonBarrierCount() const noexcept { return polygonBarriers_.size(); }

    bool UsesInsertCursor() const noexcept { return usesInsertCursor_; }

    bool EnlargedQuery() const noexcept { return enlargedQuery_; }

    bool NoUpdates() const noexcept { return noUpdates_; }

    bool NetworkChanged() const noexcept { return networkChanged_; }

private:
    void Reset() noexcept;
    HRESULT LoadRecords(INetworkDataset* dataset, VARIANT_BOOL* tablesFound);
    HRESULT LoadOnTheFly(INetworkDefinition* definition, INetworkDataset* dataset, const IndexSources& lists);
    HRESULT LoadStored(INetworkDefinition* definition, const IndexSources& lists);
    ServiceAreaIndexRecord* FindRecord(uint32_t sourceId) noexcept;
    // The stored bytes of one feature read from its index row, accepted only when the row's SourceOID equals
    // its own object id.
    bool ReadRowPath(ServiceAreaIndexRecord& record, uint32_t sourceOid);
    void SetWindow(int64_t firstColumn, int64_t lastColumn, int64_t firstRow, int64_t lastRow) noexcept;
    HRESULT RebuildRecord(const ServiceAreaIndexRecord& record, IFeatureWorkspace* workspace);
    HRESULT WriteFeatures(const ServiceAreaIndexRecord& record, ITable* sourceClass, ICursor* writer);
    HRESULT UpdateSources(IGeometry* region);
    // Samples the vertices into the stored path of each level.
    void SamplePaths(std::span<const double> levels, IndexVector<CellBytes>& paths);
    HRESULT CollectCurrentFeatures(ITable* sourceClass,
                                   const ZANT::Vertexa::Envelope& area,
                                   std::span<const double> levels,
                                   IndexRowEntries& entries);
    HRESULT ApplyRegionChanges(const ServiceAreaIndexRecord& record,
                               ITable* table,
                               const IndexRowEntries& current,
                               const IndexRowEntries& stored);

    ComPtr<INetworkDataset> dataset_;
    ComPtr<IEnvelope> queryExtent_;
    ZANT::Vertexa::Envelope area_{0.0, 0.0, 0.0, 0.0};
    double cellSize_ = 0.0;
    double levelMeters_ = 0.0;
    uint32_t gridColumns_ = 0;
    uint32_t gridRows_ = 0;
    CellWindow window_;
    CellBytes bytes_;
    CellList cells_;
    CellPathVertices points_;
    CellList sampled_;
    IndexVector<ServiceAreaIndexRecord> records_;
    CellList barrierCells_;
    bool usesInsertCursor_ = false;
    bool enlargedQuery_ = false;
    bool noUpdates_ = false;
    bool networkChanged_ = false;
    IndexVector<VertexaPolygonRef> polygonBarriers_;
};

}  // namespace meridane
