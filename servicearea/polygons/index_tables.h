#pragma once

// How the service-area index is stored: one index table per edge source of a network dataset, named after
// the dataset's id and the source ("ND_3_Streets_SAI"), one row per edge feature with its envelope as
// "Shape", "SourceOID" and the stored cell paths of both sampling levels as BLOBs ("TS1" 25 m, "TS2" 5 m);
// and the metadata property set on the dataset's definition that names the levels and the indexed area.
// Free functions over the host's COM interfaces; none raises COM error information.

#include <cstdint>
#include <span>
#include <unordered_map>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/network.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"
#include "platform/vertexa.h"

#include "servicearea/polygons/cell_paths.h"

namespace meridane {

// The sampling levels, finest last.
inline constexpr double kIndexLevelMeters[] = {25.0, 5.0};
inline constexpr const OLECHAR* kIndexBlobFieldNames[] = {u"TS1", u"TS2"};
static_assert(std::size(kIndexLevelMeters) == std::size(kIndexBlobFieldNames));

inline constexpr const OLECHAR* kSourceOidFieldName = u"SourceOID";
inline constexpr const OLECHAR* kIndexShapeFieldName = u"Shape";
inline constexpr const OLECHAR* kIndexOidFieldName = u"OID";
inline constexpr const OLECHAR* kBlobFieldsKey = u"BLOBFields";
inline constexpr const OLECHAR* kIndexedAreaKeys[] = {u"IndexedAreaXMin", u"IndexedAreaYMin",
                                                      u"IndexedAreaXMax", u"IndexedAreaYMax"};

// One degree of latitude taken as 111320 metres.
inline constexpr double kDegreesPerMeter = 8.98311174991017e-6;

// The stored bytes of the cell path of each source OID read so far.
using BlobCache = std::unordered_map<uint32_t,
                                     CellBytes,
                                     std::hash<uint32_t>,
                                     std::equal_to<uint32_t>,
                                     platform::mem::Allocator<std::pair<const uint32_t, CellBytes>>>;

// Metres in the linear unit of the object's spatial reference (the object is a spatial reference, or
// answers one as a dataset, a definition or a geometry): degrees for a geographic reference, metres divided
// by the metres per unit for a projected one; -1.0 when there is no known reference.
double ConvertMetersToNative(IUnknown* object, double meters) noexcept;

// The qualified index table name of a source class: its table part T becomes "ND_" + id + "_" + T + "_SAI"
// with the same two qualifiers.
[[nodiscard]] HRESULT MakeIndexTableName(INameParser* parser,
                                         BSTR sourceName,
                                         uint32_t datasetId,
                                         HxCore::BString* name) noexcept;

// The workspace's name parser, or a new host name parser when the workspace has none (workspace may be null).
[[nodiscard]] HRESULT NameParserOf(IUnknown* workspace, ComPtr<INameParser>* parser) noexcept;

// The dataset's workspace as a feature workspace; E_UNEXPECTED when it has none.
[[nodiscard]] HRESULT FeatureWorkspaceOf(INetworkDataset* dataset,
                                         ComPtr<IFeatureWorkspace>* workspace) noexcept;

// Whether the workspace kind of the dataset holds index tables (every kind but the scratch, the folder and
// one reserved factory), and in the second form whether the definition's type does (not types 2 or 3).
bool IsIndexSupported(INetworkDataset* dataset) noexcept;

// The same answer as S_OK or S_FALSE, or E_OUTOFMEMORY when the workspace kind could not be read for want of
// memory, so that writers do not take a failure for a workspace without index.
[[nodiscard]] HRESULT CheckIndexSupported(INetworkDataset* dataset) noexcept;

bool IsIndexSupportedByType(INetworkDefinition* definition) noexcept;

// The two workspace kinds that write index rows through an insert cursor, and the one of them whose area
// queries are enlarged.
bool IsWorkspaceKindA(INetworkDataset* dataset) noexcept;

bool IsWorkspaceKindB(INetworkDataset* dataset) noexcept;

// The indexed area: the dataset's extent (else the definition's, else the union of the definition's
// sources opened by name in the workspace) inflated on every side by about a quarter of 2^32 cells of
// nativeSize, so that every cell of the data lies about 2^30 cells from the origin; the spatial reference's
// XY domain when there is no extent. Nothing changes when either size is not positive.
void ComputeIndexedArea(INetworkDefinition* definition,
                        INetworkDataset* dataset,
                        IFeatureWorkspace* workspace,
                        ZANT::Vertexa::Envelope* area,
                        double meters,
                        double nativeSize) noexcept;

// Creates the empty index table of the edge source in the dataset's workspace. name receives the table's
// name first; S_FALSE when a feature class of that name exists already.
[[nodiscard]] HRESULT CreateIndexTable(INetworkDataset* dataset,
                                       INetworkSource* source,
                                       HxCore::BString* name) noexcept;

// The metadata property set of the definition: both levels in metres and native units, the indexed area and
// the BLOB field names. S_FALSE when the definition's type holds no index, E_UNEXPECTED when the finer
// native size is not positive.
[[nodiscard]] HRESULT CreateMetadata(INetworkDefinition* definition,
                                     IFeatureWorkspace* workspace,
                                     ComPtr<IPropertySet>* properties) noexcept;

// The lists the index is read from, one entry per edge source in source order: its feature class (opened by
// name in the dataset's workspace), the source, its id; and the index tables that exist.
struct IndexSources {
    ComPtr<IObjectArray> classes;
    ComPtr<IObjectArray> sources;
    ComPtr<ILongArray> ids;
    ComPtr<IObjectArray> tables;
};

[[nodiscard]] HRESULT OpenIndexSources(INetworkDataset* dataset, IndexSources* lists) noexcept;

// A search of the table's rows (those whose envelope meets geometry, when one is given) without recycling.
// Unless allFields is set only the object-id field and the fields at positions are read (both the object-id
// and the shape field when positions is empty).
[[nodiscard]] HRESULT SearchFeatures(ITable* table,
                                     IGeometry* geometry,
                                     bool allFields,
                                     std::span<const LONG> positions,
                                     ComPtr<ICursor>* cursor) noexcept;

// The bytes of a BLOB value (a stream); false when the value is not a stream or cannot be read.
[[nodiscard]] HRESULT ReadBlobBytes(const VARIANT& value, CellBytes& bytes);

// Reads the stored paths of the index rows within geometry into the cache under their SourceOID values.
[[nodiscard]] HRESULT ReadIndexRows(
    ITable* table, IGeometry* geometry, LONG blobField, LONG oidField, BlobCache& cache);

// Samples and stores the cell paths of the source features within geometry, skipping those in the cache
// when skipCached is set.
[[nodiscard]] HRESULT ComputeSourceCells(ITable* sourceClass,
                                         IGeometry* geometry,
                                         double cellSize,
                                         double x0,
                                         double y0,
                                         bool skipCached,
                                         BlobCache& cache);

// The row shape of an index row: the envelope, expanded by margin on every side when the margin is positive,
// as a polygon in the spatial reference with the corners lower-left, upper-left, upper-right, lower-right and
// lower-left again. E_UNEXPECTED without a spatial reference.
[[nodiscard]] HRESULT MakeRowShape(ISpatialReference* reference,
                                   const ZANT::Vertexa::Envelope& envelope,
                                   double margin,
                                   ComPtr<IPolygon>* polygon) noexcept;

// Whether the dataset reports an area changed since its build within its extent (changed), and whether it
// can report one at all (supported: it answers the changed-area query and its definition holds metadata).
void QueryNetworkChanged(INetworkDataset* dataset, bool* changed, bool* supported) noexcept;

// The polygon of the dataset's extent in its spatial reference, corners lower-left, upper-left, upper-right,
// lower-right.
[[nodiscard]] HRESULT MakeExtentPolygon(INetworkDataset* dataset, ComPtr<IPolygon>* polygon) noexcept;

}  // namespace meridane
