#include "servicearea/polygons/ServiceAreaIndexState.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/network/NetworkDataset.h"
#include "platform/hxcore/variant.h"

#include "com/clsids.h"
#include "servicearea/polygons/ServiceAreaIndex.h"
#include "tests/servicearea/polygons/IndexNetwork.h"
#include "tests/support/FailureSweep.h"

namespace meridane::testing {
namespace {

// The indexed area of an extent for cells of size n: the extent inflated by about a quarter of 2^32 cells
// less its own cells on each side.
ZANT::Vertexa::Envelope ExpectedArea(double xmin, double ymin, double xmax, double ymax, double n) {
    const auto k = [&](double extent) {
        const auto cells = static_cast<uint32_t>(std::floor(extent / n));
        return static_cast<double>(((~cells) >> 2) - 2u);
    };
    const double kx = k(xmax - xmin);
    const double ky = k(ymax - ymin);
    return {xmin - kx * n, ymin - ky * n, xmax + kx * n, ymax + ky * n};
}

ZANT::Vertexa::Envelope NetworkExtent(INetworkDataset* dataset) {
    ComPtr<IEnvelope> extent;
    EXPECT_EQ(QueryOrNull<IGeoDataset>(dataset)->get_Extent(extent.GetAddressOf()), S_OK);
    ZANT::Vertexa::Envelope e;
    EXPECT_EQ(extent->QueryCoords(&e.xmin, &e.ymin, &e.xmax, &e.ymax), S_OK);
    return e;
}

ComPtr<IEnvelope> EnvelopeOf(const ZANT::Vertexa::Envelope& e) {
    ComPtr<IEnvelope> envelope;
    EXPECT_EQ(host::testing::CreateObject(CLSID_Envelope, &envelope), S_OK);
    EXPECT_EQ(envelope->PutCoords(e.xmin, e.ymin, e.xmax, e.ymax), S_OK);
    return envelope;
}

std::vector<IndexRow> RowsOfSource(int32_t sourceId, double scale) {
    std::vector<IndexRow> rows;
    int32_t oid = 0;
    for (const IndexFeature& f : IndexFeatures(scale)) {
        if (f.sourceId == sourceId) {
            rows.push_back({++oid, f.xy});
        }
    }
    return rows;
}

// Creates the index tables and the metadata of the dataset as a tool does before its first build, and
// writes the rows of each source in the order given.
void WriteStoredIndex(INetworkDataset* dataset,
                      const std::vector<IndexRow>& streets,
                      const std::vector<IndexRow>& rails) {
    ComPtr<IServiceAreaIndex> index;
    ASSERT_EQ(host::testing::CreateObject(CLSID_ServiceAreaIndex, &index), S_OK);
    ComPtr<IObjectArray> sources;
    ASSERT_EQ(host::testing::CreateObject(CLSID_ObjectArray, &sources), S_OK);
    LONG count = 0;
    ASSERT_EQ(dataset->get_SourceCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkSource> source;
        ASSERT_EQ(dataset->get_Source(i, source.GetAddressOf()), S_OK);
        ASSERT_EQ(sources->Add(source.Get()), S_OK);
    }
    ComPtr<IStringArray> names;
    ASSERT_EQ(index->CreateIndexTables(dataset, sources.Get(), names.GetAddressOf()), S_OK);
    ComPtr<IDatasetView> view = QueryOrNull<IDatasetView>(dataset);
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(view->get_Workspace(workspace.GetAddressOf()), S_OK);
    ComPtr<INetworkDefinition> definition = QueryOrNull<INetworkDefinition>(dataset);
    ComPtr<IPropertySet> metadata;
    ASSERT_EQ(index->CreateMetadata(definition.Get(), workspace.Get(), metadata.GetAddressOf()), S_OK);
    ASSERT_EQ(definition->putref_MetadataProperties(metadata.Get()), S_OK);
    double native[2];
    double bounds[4];
    for (int k = 0; k < 2; ++k) {
        HxCore::Variant value;
        const std::u16string key = k == 0 ? u"TS1 native" : u"TS2 native";
        ASSERT_EQ(metadata->GetProperty(HxCore::BString(key), &value), S_OK);
        native[k] = value.dblVal;
    }
    for (int k = 0; k < 4; ++k) {
        HxCore::Variant value;
        ASSERT_EQ(metadata->GetProperty(HxCore::BString(kIndexedAreaKeys[k]), &value), S_OK);
        bounds[k] = value.dblVal;
    }
    const std::vector<IndexRow>* rows[] = {&streets, &rails};
    const char16_t* tables[] = {u"ND_%d_Streets_SAI", u"ND_%d_Rails_SAI"};
    LONG id = 0;
    ASSERT_EQ(dataset->get_DatasetID(&id), S_OK);
    for (int s = 0; s < 2; ++s) {
        HxCore::String name;
        ASSERT_TRUE(name.Format(tables[s], id));
        WriteIndexRows(OpenClass(dataset, name.View()).Get(), *rows[s], native, bounds[0], bounds[1]);
    }
}

struct ReferenceCase {
    const char* name;
    IndexReference reference;
    double metersToNative;
};

const ReferenceCase kReferences[] = {
    {"projected metres", IndexReference::Projected, 1.0},
    {"geographic degrees", IndexReference::Geographic, 8.98311174991017e-6},
};

TEST(ServiceAreaIndexState, LoadsWithoutTablesAndSamplesOnTheFly) {
    for (const ReferenceCase& c : kReferences) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkDataset> dataset = MakeIndexDataset(c.reference, CLSID_MemoryWorkspaceFactoryA);
        ServiceAreaIndexState state;
        VARIANT_BOOL found = VARIANT_TRUE;
        ASSERT_EQ(state.Load(dataset.Get(), &found), S_OK);
        EXPECT_EQ(found, VARIANT_FALSE);
        ASSERT_EQ(state.Records().size(), 2u);
        IndexVector<uint32_t> ids;
        state.GetSourceIds(ids);
        EXPECT_EQ(ids, (IndexVector<uint32_t>{1, 2}));
        for (const ServiceAreaIndexRecord& record : state.Records()) {
            EXPECT_FALSE(record.indexTable);
            EXPECT_TRUE(record.sourceClass);
            EXPECT_EQ(record.levelMeters, (IndexVector<double>{25.0, 5.0}));
            EXPECT_EQ(record.levelNative,
                      (IndexVector<double>{25.0 * c.metersToNative, 5.0 * c.metersToNative}));
            EXPECT_EQ(record.selectedBlobField, -1);
        }
        IndexVector<double> meters{99.0};
        IndexVector<double> native;
        state.GetSamplingLevels(meters, native);
        EXPECT_EQ(meters, (IndexVector<double>{25.0, 5.0}));
        EXPECT_EQ(native, (IndexVector<double>{25.0 * c.metersToNative, 5.0 * c.metersToNative}));
        const ZANT::Vertexa::Envelope e = NetworkExtent(dataset.Get());
        const ZANT::Vertexa::Envelope area =
            ExpectedArea(e.xmin, e.ymin, e.xmax, e.ymax, 5.0 * c.metersToNative);
        EXPECT_EQ(state.IndexedArea().xmin, area.xmin);
        EXPECT_EQ(state.IndexedArea().ymin, area.ymin);
        EXPECT_EQ(state.IndexedArea().xmax, area.xmax);
        EXPECT_EQ(state.IndexedArea().ymax, area.ymax);
        // Memory A workspaces write rows through the row writer and query areas as they are.
        EXPECT_FALSE(state.UsesInsertCursor());
        EXPECT_FALSE(state.EnlargedQuery());

        // No level of 10 m: nothing is selected and no cell is answered.
        CellList cells;
        state.SelectSamplingLevel(10.0);
        EXPECT_EQ(state.CellSize(), 0.0);
        EXPECT_EQ(state.GridColumns(), 0u);
        state.SetQueryExtent(EnvelopeOf(e).Get());
        state.GetSourceCells(1, 1, cells, false);
        EXPECT_TRUE(cells.empty());

        // At 5 m every feature's path comes from its shape through the query extent's area.
        state.SelectSamplingLevel(5.0);
        const double size = 5.0 * c.metersToNative;
        EXPECT_EQ(state.CellSize(), size);
        EXPECT_GT(state.GridColumns(), 1u << 30);
        int32_t oid[3] = {0, 0, 0};
        for (const IndexFeature& f : IndexFeatures(IndexScale(c.reference))) {
            SCOPED_TRACE(oid[f.sourceId] + 1);
            state.GetSourceCells(static_cast<uint32_t>(f.sourceId), static_cast<uint32_t>(++oid[f.sourceId]),
                                 cells, false);
            EXPECT_EQ(cells, OracleCells(f.xy, size, area.xmin, area.ymin));
        }
        for (const ServiceAreaIndexRecord& record : state.Records()) {
            EXPECT_TRUE(record.cacheFilledByArea);
        }
        // A feature the area does not hold has no path; an unknown source none either.
        state.GetSourceCells(1, 99, cells, false);
        EXPECT_TRUE(cells.empty());
        state.GetSourceCells(7, 1, cells, false);
        EXPECT_TRUE(cells.empty());
    }
}

TEST(ServiceAreaIndexState, LoadRefusesBadArgumentsAndUnknownReferences) {
    ServiceAreaIndexState state;
    VARIANT_BOOL found = VARIANT_TRUE;
    EXPECT_EQ(state.Load(nullptr, &found), E_INVALIDARG);
    ComPtr<INetworkDataset> dataset =
        MakeIndexDataset(IndexReference::Projected, CLSID_MemoryWorkspaceFactoryA);
    EXPECT_EQ(state.Load(dataset.Get(), nullptr), E_POINTER);
    // Without a known unit the native sizes would be -1.0: no cell size may come of them.
    ComPtr<INetworkDataset> unknown =
        MakeIndexDataset(IndexReference::Unknown, CLSID_MemoryWorkspaceFactoryA);
    EXPECT_EQ(state.Load(unknown.Get(), &found), E_UNEXPECTED);
    EXPECT_TRUE(state.Records().empty());
    // The levels of an empty state leave the caller's lists as they are.
    IndexVector<double> meters{1.0};
    IndexVector<double> native{2.0};
    state.GetSamplingLevels(meters, native);
    EXPECT_EQ(meters, (IndexVector<double>{1.0}));
    EXPECT_EQ(native, (IndexVector<double>{2.0}));
}

TEST(ServiceAreaIndexState, LoadsStoredTablesAndReadsRowsCacheAndArea) {
    for (const ReferenceCase& c : kReferences) {
        SCOPED_TRACE(c.name);
        const double scale = IndexScale(c.reference);
        ComPtr<INetworkDataset> dataset = MakeIndexDataset(c.reference, CLSID_MemoryWorkspaceFactoryB);
        // Streets in source order (OID = SourceOID); rails written backwards, so their rows fail the check.
        std::vector<IndexRow> rails = RowsOfSource(2, scale);
        std::swap(rails[0], rails[1]);
        WriteStoredIndex(dataset.Get(), RowsOfSource(1, scale), rails);

        ServiceAreaIndexState state;
        VARIANT_BOOL found = VARIANT_FALSE;
        ASSERT_EQ(state.Load(dataset.Get(), &found), S_OK);
        EXPECT_EQ(found, VARIANT_TRUE);
        EXPECT_TRUE(state.UsesInsertCursor());
        EXPECT_TRUE(state.EnlargedQuery());
        ASSERT_EQ(state.Records().size(), 2u);
        for (const ServiceAreaIndexRecord& record : state.Records()) {
            EXPECT_TRUE(record.indexTable);
            EXPECT_EQ(record.sourceOidField, 2);
            EXPECT_EQ(record.blobFieldPositions, (IndexVector<uint32_t>{3, 4}));
            ASSERT_EQ(record.blobFieldNames.size(), 2u);
            EXPECT_EQ(record.blobFieldNames[1].View(), u"TS2");
            EXPECT_EQ(record.levelNative,
                      (IndexVector<double>{25.0 * c.metersToNative, 5.0 * c.metersToNative}));
        }
        const ZANT::Vertexa::Envelope area = state.IndexedArea();
        const double size = 5.0 * c.metersToNative;
        state.SelectSamplingLevel(5.0);
        EXPECT_EQ(state.Records()[0].selectedBlobField, 4);
        EXPECT_TRUE(state.Records()[0].rowReader);

        // Streets come from their rows, one at a time, and stay in the cache.
        const std::vector<IndexFeature> features = IndexFeatures(scale);
        CellList cells;
        state.GetSourceCells(1, 2, cells, false);
        EXPECT_EQ(cells, OracleCells(features[1].xy, size, area.xmin, area.ymin));
        EXPECT_EQ(state.Records()[0].blobCache.size(), 1u);
        EXPECT_FALSE(state.Records()[0].cacheFilledByArea);
        ComPtr<ITable> streets = state.Records()[0].indexTable;
        ASSERT_EQ(streets->Truncate(), S_OK);
        state.GetSourceCells(1, 2, cells, true);
        EXPECT_EQ(cells.size(), 2 * OracleCells(features[1].xy, size, area.xmin, area.ymin).size());

        // A rail row whose SourceOID is not its OID is found through the query extent's area, once.
        state.GetSourceCells(2, 1, cells, false);
        EXPECT_TRUE(cells.empty());
        state.SetQueryExtent(EnvelopeOf(NetworkExtent(dataset.Get())).Get());
        state.GetSourceCells(2, 1, cells, false);
        EXPECT_EQ(cells, OracleCells(features[3].xy, size, area.xmin, area.ymin));
        state.GetSourceCells(2, 2, cells, false);
        EXPECT_EQ(cells, OracleCells(features[4].xy, size, area.xmin, area.ymin));
        EXPECT_TRUE(state.Records()[1].cacheFilledByArea);
        // The emptied streets table gave nothing, so the streets' cache was filled from their shapes.
        state.GetSourceCells(1, 3, cells, false);
        EXPECT_EQ(cells, OracleCells(features[2].xy, size, area.xmin, area.ymin));

        // At 25 m the rows' other BLOB is read.
        state.ClearCaches();
        state.SelectSamplingLevel(25.0);
        state.GetSourceCells(2, 1, cells, false);
        EXPECT_EQ(cells, OracleCells(features[3].xy, 25.0 * c.metersToNative, area.xmin, area.ymin));
    }
}

// The stored native size is kept when it is within DBL_EPSILON of the one recomputed from the spatial
// reference; otherwise the recomputed one is used and, for the finer level, the indexed area follows it.
TEST(ServiceAreaIndexState, StoredNativeSizesAreCheckedAgainstTheReference) {
    struct Case {
        const char* name;
        double offset;
        bool replaced;
    };

    const Case cases[] = {
        {"equal", 0.0, false},
        {"half an epsilon apart", 0.5 * DBL_EPSILON, false},
        {"a millionth apart", 1e-6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkDataset> dataset =
            MakeIndexDataset(IndexReference::Projected, CLSID_MemoryWorkspaceFactoryA);
        WriteStoredIndex(dataset.Get(), RowsOfSource(1, 1.0), RowsOfSource(2, 1.0));
        ComPtr<IPropertySet> metadata;
        ASSERT_EQ(
            QueryOrNull<INetworkDefinition>(dataset.Get())->get_MetadataProperties(metadata.GetAddressOf()),
            S_OK);
        ASSERT_EQ(metadata->SetProperty(HxCore::BString(u"TS2 native"), HxCore::Variant(5.0 + c.offset)),
                  S_OK);
        for (const OLECHAR* key : kIndexedAreaKeys) {
            ASSERT_EQ(metadata->SetProperty(HxCore::BString(key), HxCore::Variant(1.5)), S_OK);
        }
        ServiceAreaIndexState state;
        VARIANT_BOOL found = VARIANT_FALSE;
        ASSERT_EQ(state.Load(dataset.Get(), &found), S_OK);
        EXPECT_EQ(state.Records()[0].levelNative[1], c.replaced ? 5.0 : 5.0 + c.offset);
        const ZANT::Vertexa::Envelope e = NetworkExtent(dataset.Get());
        const ZANT::Vertexa::Envelope recomputed = ExpectedArea(e.xmin, e.ymin, e.xmax, e.ymax, 5.0);
        EXPECT_EQ(state.IndexedArea().xmin, c.replaced ? recomputed.xmin : 1.5);
        EXPECT_EQ(state.IndexedArea().ymax, c.replaced ? recomputed.ymax : 1.5);
    }
}

// Damaged metadata: a level without its size in metres is left out whole, so that its neighbours keep their
// field positions; a level without its native size, and no metadata at all, fail the load.
TEST(ServiceAreaIndexState, DamagedMetadata) {
    struct Case {
        const char* name;
        const char16_t* removed;
        HRESULT expected;
    };

    const Case cases[] = {
        {"TS1 meters missing", u"TS1 meters", S_OK},
        {"TS2 native missing", u"TS2 native", E_UNEXPECTED},
        {"no metadata", nullptr, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkDataset> dataset =
            MakeIndexDataset(IndexReference::Projected, CLSID_MemoryWorkspaceFactoryA);
        WriteStoredIndex(dataset.Get(), RowsOfSource(1, 1.0), RowsOfSource(2, 1.0));
        ComPtr<INetworkDefinition> definition = QueryOrNull<INetworkDefinition>(dataset.Get());
        ComPtr<IPropertySet> metadata;
        ASSERT_EQ(definition->get_MetadataProperties(metadata.GetAddressOf()), S_OK);
        if (c.removed) {
            ASSERT_EQ(metadata->RemoveProperty(HxCore::BString(c.removed)), S_OK);
        } else {
            ASSERT_EQ(definition->putref_MetadataProperties(nullptr), S_OK);
        }
        ServiceAreaIndexState state;
        VARIANT_BOOL found = VARIANT_FALSE;
        ASSERT_EQ(state.Load(dataset.Get(), &found), c.expected);
        if (c.expected == S_OK) {
            const ServiceAreaIndexRecord& record = state.Records()[0];
            EXPECT_EQ(record.blobFieldPositions, (IndexVector<uint32_t>{4}));
            EXPECT_EQ(record.levelMeters, (IndexVector<double>{5.0}));
            state.SelectSamplingLevel(5.0);
            EXPECT_EQ(state.Records()[0].selectedBlobField, 4);
        }
    }
}

// A tool may load one object twice: the second load starts from nothing.
TEST(ServiceAreaIndexState, LoadingAgainStartsFromAnEmptyState) {
    ComPtr<INetworkDataset> first =
        MakeIndexDataset(IndexReference::Projected, CLSID_MemoryWorkspaceFactoryA);
    ComPtr<INetworkDataset> second =
        MakeIndexDataset(IndexReference::Geographic, CLSID_MemoryWorkspaceFactoryA);
    ServiceAreaIndexState state;
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(state.Load(first.Get(), &found), S_OK);
    state.SelectSamplingLevel(5.0);
    state.SetQueryExtent(EnvelopeOf(NetworkExtent(first.Get())).Get());
    CellList cells;
    state.GetSourceCells(1, 1, cells, false);
    ASSERT_FALSE(cells.empty());
    uint64_t count = 0;
    uint64_t columns = 0;
    state.CollectWindowFromSources(std::vector<uint32_t>{1}, std::vector<uint32_t>{1}, 0, &count, &columns);
    ASSERT_NE(count, 0u);
    ASSERT_EQ(state.AddPolylineBarrier(PolylineOf({{0, 0}, {50, 50}}).Get()), S_OK);
    ASSERT_FALSE(state.BarrierCells().empty());

    ASSERT_EQ(state.Load(second.Get(), &found), S_OK);
    EXPECT_EQ(state.Dataset(), second.Get());
    ASSERT_EQ(state.Records().size(), 2u);
    EXPECT_TRUE(state.Records()[0].blobCache.empty());
    EXPECT_EQ(state.CellSize(), 0.0);
    EXPECT_EQ(state.Window().cellCount, 0u);
    EXPECT_TRUE(state.BarrierCells().empty());
    EXPECT_EQ(state.Records()[0].levelNative[1], 5.0 * 8.98311174991017e-6);
}

}  // namespace
}  // namespace meridane::testing
