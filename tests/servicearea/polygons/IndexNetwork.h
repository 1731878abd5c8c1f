/*
 * Builds the fixture in stages. IndexFeatures supplies the shapes, MakeIndexDataset publishes them
 * as a network in a new workspace, and CreateIndex creates the index tables, stores the metadata
 * and loads the index. WriteIndexRows can then fill a table with paths that come from the textbook
 * traversal and not from the sampler, so tests have independent data to read. Most helpers check
 * with EXPECT, which records a failure and carries on, so a returned pointer may be null after
 * one.
 */
#pragma once

// A small network for the service-area index suites, published in a memory workspace of the given factory:
//
//   source "Streets" (id 1): 1 (12.3, 7.9)-(412.3, 7.9)   2 (12.3, 7.9)-(17.1, 311.6)   3
//   (101.7, 52.2)-(353.4, 262.9) source "Rails"   (id 2): 1 (47.6, 303.1)-(451.2, 21.4)  2
//   (30.2, 31.4)-(31.9, 32.8) (inside one 5 m cell)
//
// Coordinates are metres, or the same numbers times 1e-5 degrees in a geographic network. The helpers read
// the sources' shapes back and write index rows as a tool would, from cells found by the textbook traversal.

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/model/NetworkBuilder.h"
#include "host/network/NetworkHandle.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/clsids.h"
#include "servicearea/polygons/ServiceAreaIndexInterfaces.h"
#include "servicearea/polygons/cell_paths.h"
#include "servicearea/polygons/index_tables.h"
#include "tests/support/CreateObject.h"
#include "tests/support/GridTraversal.h"

namespace meridane::testing {

using Polyline = std::vector<std::pair<double, double>>;

// The sourceId must match the id the network gives the source: 1 for Streets and 2 for Rails, in
// the order MakeIndexDataset adds them.
struct IndexFeature {
    int32_t sourceId;
    Polyline xy;
};

// Projected keeps the reference NetworkBuilder starts with; the other two values replace it.
enum class IndexReference {
    Projected,
    Geographic,
    Unknown,
};

inline std::vector<IndexFeature> IndexFeatures(double scale) {
    std::vector<IndexFeature> features = {
        {1, {{12.3, 7.9}, {412.3, 7.9}}},     {1, {{12.3, 7.9}, {17.1, 311.6}}},
        {1, {{101.7, 52.2}, {353.4, 262.9}}}, {2, {{47.6, 303.1}, {451.2, 21.4}}},
        {2, {{30.2, 31.4}, {31.9, 32.8}}},
    };
    for (IndexFeature& f : features) {
        // Bound by reference, so the scaling changes the stored vertices: 412.3 becomes 0.004123
        // with a scale of 1e-5.
        for (auto& [x, y] : f.xy) {
            x *= scale;
            y *= scale;
        }
    }
    return features;
}

// Only the geographic network is scaled; an unknown reference keeps the same numbers as the
// projected one.
inline double IndexScale(IndexReference reference) {
    return reference == IndexReference::Geographic ? 1e-5 : 1.0;
}

inline ComPtr<INetworkDataset> MakeIndexDataset(IndexReference reference, REFCLSID factory) {
    host::NetworkBuilder b("Index");
    if (reference == IndexReference::Geographic) {
        b.SetSpatialReference({host::SpatialReferenceKind::Geographic, 11, 1e-9});
    } else if (reference == IndexReference::Unknown) {
        b.SetSpatialReference({host::SpatialReferenceKind::Unknown, 0, 0.001});
    }
    // The order matters, since the features refer to the sources by id.
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddSource("Rails", host::SourceType::EdgeFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    for (const IndexFeature& f : IndexFeatures(IndexScale(reference))) {
        host::EdgeSpec edge;
        // Only the two ends of a feature reach the network. That is enough while each feature is
        // one straight segment; inner vertices of a longer one would be lost here.
        edge.fromJunction = b.AddJunction(f.xy.front().first, f.xy.front().second);
        edge.toJunction = b.AddJunction(f.xy.back().first, f.xy.back().second);
        edge.sourceId = f.sourceId;
        edge.values = {{minutes, 1.0, 1.0}};
        b.AddEdge(std::move(edge));
    }
    host::NetworkResult built = b.Build();
    EXPECT_TRUE(built.ok()) << built.error.message;
    ComPtr<IWorkspaceFactory> workspaces;
    EXPECT_EQ(host::testing::CreateObject(factory, &workspaces), S_OK);
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(workspaces->Create(HxCore::BString(u"IndexData"), workspace.GetAddressOf()), S_OK);
    ComPtr<INetworkDataset> dataset;
    EXPECT_EQ(host::CreateNetworkDataset(built.network, workspace.Get(), u"Index", dataset.GetAddressOf()),
              S_OK);
    return dataset;
}

// A new ServiceAreaIndex made by its CLSID through the exports of libmeridane.so, loaded once for the
// program as a host loads it.
inline ComPtr<IServiceAreaIndex> CreateLibraryIndex() {
    using GetClassObject = HRESULT (*)(REFCLSID, REFIID, void**);
    // A static local, so the library is opened on the first call and the handle is shared by later
    // ones. It is never closed, which keeps the code of the created objects in memory as long as
    // they live. RTLD_NOW makes an unresolved function fail here and not at its first call, and
    // RTLD_LOCAL keeps the library's symbols from being used to resolve those of libraries loaded
    // later.
    static void* const library = dlopen(MERIDANE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(library, nullptr) << dlerror();
    ComPtr<IServiceAreaIndex> index;
    // The caller gets a null pointer and has to test for it, as CreateIndex does.
    if (!library) {
        return index;
    }
    const auto getClassObject = reinterpret_cast<GetClassObject>(dlsym(library, "DllGetClassObject"));
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(getClassObject(CLSID_ServiceAreaIndex, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
    if (factory) {
        EXPECT_EQ(factory->CreateInstance(nullptr, IServiceAreaIndex::kIid,
                                          reinterpret_cast<void**>(index.GetAddressOf())),
                  S_OK);
    }
    return index;
}

// The cells of a polyline by the textbook traversal, packed.
inline CellList OracleCells(const Polyline& xy, double size, double x0, double y0) {
    // A polyline that passes within a thousandth of a cell of a corner fails the check below,
    // because there the order of the cells would hang on rounding. For cells of 5 m that is 5 mm.
    const testsupport::GridTraversal traversal = testsupport::TraverseGrid(xy, size, x0, y0, size / 1000);
    EXPECT_FALSE(traversal.nearCorner);
    CellList cells;
    for (const auto& [column, row] : traversal.cells) {
        cells.push_back(PackCell(static_cast<uint32_t>(column), static_cast<uint32_t>(row)));
    }
    return cells;
}

// Looks the name up in the workspace that the dataset itself lives in, so it finds index tables as
// well as source classes stored there.
inline ComPtr<IFeatureClass> OpenClass(INetworkDataset* dataset, std::u16string_view name) {
    ComPtr<IFeatureWorkspace> workspace;
    EXPECT_EQ(FeatureWorkspaceOf(dataset, &workspace), S_OK);
    ComPtr<IFeatureClass> featureClass;
    EXPECT_EQ(workspace->OpenFeatureClass(HxCore::BString(name), featureClass.GetAddressOf()), S_OK);
    return featureClass;
}

inline ComPtr<IGeometry> RectanglePolygon(double xmin, double ymin, double xmax, double ymax) {
    ComPtr<IPointCollection> points;
    EXPECT_EQ(host::testing::CreateObject(CLSID_Polygon, &points), S_OK);
    // Clockwise: lower-left, upper-left, upper-right, lower-right, closed.
    const double xyz[] = {xmin, ymin, 0, xmin, ymax, 0, xmax, ymax, 0, xmax, ymin, 0, xmin, ymin, 0};
    // The count is in points, not numbers: five points of x, y and z make the 15 values of the
    // array. The first corner is repeated to close the ring.
    EXPECT_EQ(points->SetPointsZ(5, xyz), S_OK);
    return QueryOrNull<IGeometry>(points.Get());
}

inline ComPtr<IGeometry> PolylineOf(const Polyline& xy) {
    ComPtr<IPointCollection> points;
    EXPECT_EQ(host::testing::CreateObject(CLSID_Polyline, &points), S_OK);
    std::vector<double> xyz;
    for (const auto& [x, y] : xy) {
        // Flattens each vertex to x, y and a z of zero, so the array is three times as long as the
        // count passed below.
        xyz.insert(xyz.end(), {x, y, 0.0});
    }
    EXPECT_EQ(points->SetPointsZ(static_cast<LONG>(xy.size()), xyz.data()), S_OK);
    return QueryOrNull<IGeometry>(points.Get());
}

inline ComPtr<IUnknown> BlobOf(const CellBytes& bytes) {
    ComPtr<IStream> stream;
    EXPECT_EQ(host::testing::CreateObject(CLSID_MemoryBlobStream, &stream), S_OK);
    ULONG written = 0;
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    // Writing leaves the stream position behind the last byte. Without going back to the start, a
    // reader that begins at the current position would find nothing.
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    return QueryOrNull<IUnknown>(stream.Get());
}

// One index row: the feature's envelope as Shape, its SourceOID and the stored paths of both levels, made
// from the textbook traversal of the feature at each native size.
struct IndexRow {
    int32_t sourceOid;
    Polyline xy;
};

// The stored paths hold columns and rows only, so native, x0 and y0 must be the cell sizes and
// origin of the index that will read the rows; with others the same bytes would mean other places.
// The ASSERT checks leave this function alone and not the calling test, which goes on after a
// failure unless it looks for one.
inline void WriteIndexRows(IFeatureClass* table,
                           const std::vector<IndexRow>& rows,
                           const double (&native)[2],
                           double x0,
                           double y0) {
    ComPtr<ICursor> cursor;
    ASSERT_EQ(table->Insert(VARIANT_TRUE, cursor.GetAddressOf()), S_OK);
    for (const IndexRow& row : rows) {
        ComPtr<IFeatureBuffer> buffer;
        ASSERT_EQ(table->CreateFeatureBuffer(buffer.GetAddressOf()), S_OK);
        // The envelope starts from the first vertex, so a row needs at least one.
        double xmin = row.xy[0].first, xmax = xmin, ymin = row.xy[0].second, ymax = ymin;
        for (const auto& [x, y] : row.xy) {
            xmin = std::min(xmin, x);
            xmax = std::max(xmax, x);
            ymin = std::min(ymin, y);
            ymax = std::max(ymax, y);
        }
        // The envelope is widened by native[1] on each side. A cell that the line touches reaches
        // at most one cell size beyond it, so the shape covers all second-level cells of the path.
        // With a size of 20, an xmin of 12.3 would become -7.7.
        ASSERT_EQ(buffer->putref_Shape(
                      RectanglePolygon(xmin - native[1], ymin - native[1], xmax + native[1], ymax + native[1])
                          .Get()),
                  S_OK);
        ASSERT_EQ(buffer->put_Value(2, HxCore::Variant(row.sourceOid)), S_OK);
        // Fields 3 and 4 take the paths of the first and second level, right after the source's
        // object id in field 2.
        for (int k = 0; k < 2; ++k) {
            CellBytes bytes;
            CompressCellPath(OracleCells(row.xy, native[k], x0, y0), bytes);
            ASSERT_EQ(buffer->put_Value(3 + k, HxCore::Variant(BlobOf(bytes).Get())), S_OK);
        }
        HxCore::Variant oid;
        ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
    }
    // One flush after the last row, through the cursor that all rows went into.
    ASSERT_EQ(cursor->Flush(), S_OK);
}

// Every source of the dataset, as a tool lists them for its index tables.
inline ComPtr<IObjectArray> AllSources(INetworkDataset* dataset) {
    ComPtr<IObjectArray> sources;
    EXPECT_EQ(host::testing::CreateObject(CLSID_ObjectArray, &sources), S_OK);
    // Stays zero if the count cannot be read, which leaves the array empty.
    LONG count = 0;
    EXPECT_EQ(dataset->get_SourceCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkSource> source;
        EXPECT_EQ(dataset->get_Source(i, source.GetAddressOf()), S_OK);
        EXPECT_EQ(sources->Add(source.Get()), S_OK);
    }
    return sources;
}

// The index made as a tool makes it: tables, metadata stored on the definition, then a load.
inline ComPtr<IServiceAreaIndex> CreateIndex(INetworkDataset* dataset) {
    ComPtr<IServiceAreaIndex> index = CreateLibraryIndex();
    EXPECT_TRUE(index);
    // Everything below calls through the index, so a library that did not load ends the helper
    // here, with the failure already recorded.
    if (!index) {
        return index;
    }
    ComPtr<IStringArray> names;
    // The tables come first, then the metadata; the names of the new tables are not needed here
    // and are dropped.
    EXPECT_EQ(index->CreateIndexTables(dataset, AllSources(dataset).Get(), names.GetAddressOf()), S_OK);
    ComPtr<IWorkspace> workspace;
    // The workspace of the dataset is also the one named to CreateMetadata.
    EXPECT_EQ(QueryOrNull<IDatasetView>(dataset)->get_Workspace(workspace.GetAddressOf()), S_OK);
    ComPtr<INetworkDefinition> definition = QueryOrNull<INetworkDefinition>(dataset);
    ComPtr<IPropertySet> metadata;
    EXPECT_EQ(index->CreateMetadata(definition.Get(), workspace.Get(), metadata.GetAddressOf()), S_OK);
    // Has to happen before Load, which is given only the dataset and so can find the metadata just
    // through what is stored with it.
    EXPECT_EQ(definition->putref_MetadataProperties(metadata.Get()), S_OK);
    // Preset to false, so that a Load that never sets it fails the check below.
    VARIANT_BOOL found = VARIANT_FALSE;
    EXPECT_EQ(index->Load(dataset, &found), S_OK);
    EXPECT_EQ(found, VARIANT_TRUE);
    return index;
}

}  // namespace meridane::testing
