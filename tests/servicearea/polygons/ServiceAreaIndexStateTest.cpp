/*
 * Exercises the state behind the service area index: loading it from a network dataset and turning
 * features, extents and barriers into cells of a grid. The tests follow the order the state needs:
 * Load, then SelectSamplingLevel, then SetQueryExtent, and only then cell queries; local indexes
 * also need a window set first. Paths come either from BLOBs stored in index tables or from
 * feature shapes sampled during the query, and both must equal OracleCells for the same cell size
 * and the same lower left corner of the indexed area. WriteStoredIndex prepares the stored kind,
 * while the LoadedState fixture runs its tests over both kinds.
 */
#include "servicearea/polygons/ServiceAreaIndexState.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <geos_c.h>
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
    // For an extent of 100 and cells of 5 there are 20 cells; the complement of 20 is 4294967275,
    // a quarter of it is 1073741818, and less 2 the margin is 1073741816 cells on each side. The
    // complement must be taken in 32 bits, or the quarter would be of a far larger number.
    const auto k = [&](double extent) {
        const auto cells = static_cast<uint32_t>(std::floor(extent / n));
        return static_cast<double>(((~cells) >> 2) - 2u);
    };
    const double kx = k(xmax - xmin);
    const double ky = k(ymax - ymin);
    return {xmin - kx * n, ymin - ky * n, xmax + kx * n, ymax + ky * n};
}

// Uses EXPECT rather than ASSERT because GoogleTest's fatal assertions return without a value and
// so cannot stand in a function that returns one. A failure is recorded and the test goes on.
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
    // OIDs count from 1 within one source, so they follow a feature's position among those of its
    // own source. The first rail gets OID 1 although three streets come before it in
    // IndexFeatures.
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
    // The ASSERT macros leave only this helper, not the test that called it, so after a failure
    // here the caller still runs on with a partly prepared dataset.
    ComPtr<IServiceAreaIndex> index = CreateLibraryIndex();
    ASSERT_TRUE(index);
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
    // The dataset gets the metadata before any row is written. The native sizes and bounds used
    // for the rows are then read from that same set, so the stored BLOBs lie on the grid that a
    // later Load finds.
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
    // Row lists and table name patterns are paired by position: index 0 is the streets, index 1
    // the rails. With dataset id 3 the first pattern becomes ND_3_Streets_SAI.
    const std::vector<IndexRow>* rows[] = {&streets, &rails};
    const char16_t* tables[] = {u"ND_%d_Streets_SAI", u"ND_%d_Rails_SAI"};
    LONG id = 0;
    ASSERT_EQ(dataset->get_DatasetID(&id), S_OK);
    for (int s = 0; s < 2; ++s) {
        HxCore::String name;
        ASSERT_TRUE(name.Format(tables[s], id));
        // Only the lower left corner of the indexed area is passed, since cell columns and rows
        // are counted from there.
        WriteIndexRows(OpenClass(dataset, name.View()).Get(), *rows[s], native, bounds[0], bounds[1]);
    }
}

// One spatial reference and its factor from metres to the reference's own unit. For the geographic
// case 5 m become about 4.49e-5 degrees and 25 m about 2.25e-4.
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
        // Starts with the opposite of the expected answer, so the check below also shows that Load
        // wrote it.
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
        // The 99.0 must be gone afterwards: a loaded state replaces the caller's lists and does
        // not append to them.
        IndexVector<double> meters{99.0};
        IndexVector<double> native;
        state.GetSamplingLevels(meters, native);
        EXPECT_EQ(meters, (IndexVector<double>{25.0, 5.0}));
        EXPECT_EQ(native, (IndexVector<double>{25.0 * c.metersToNative, 5.0 * c.metersToNative}));
        const ZANT::Vertexa::Envelope e = NetworkExtent(dataset.Get());
        const ZANT::Vertexa::Envelope area =
            ExpectedArea(e.xmin, e.ymin, e.xmax, e.ymax, 5.0 * c.metersToNative);
        // The bounds are compared exactly, so ExpectedArea has to round as the state does: first
        // the margin times the cell size, then the sum or difference with the extent.
        EXPECT_EQ(state.IndexedArea().xmin, area.xmin);
        EXPECT_EQ(state.IndexedArea().ymin, area.ymin);
        EXPECT_EQ(state.IndexedArea().xmax, area.xmax);
        EXPECT_EQ(state.IndexedArea().ymax, area.ymax);
        // Memory A workspaces write rows through the row writer and query areas as they are.
        EXPECT_FALSE(state.UsesInsertCursor());
        EXPECT_FALSE(state.EnlargedQuery());

        // No level of 10 m: nothing is selected and no cell is answered.
        CellList cells;
        // SelectSamplingLevel returns nothing, so a size that matches no level shows only through
        // the zero cell size and the zero column count.
        state.SelectSamplingLevel(10.0);
        EXPECT_EQ(state.CellSize(), 0.0);
        EXPECT_EQ(state.GridColumns(), 0u);
        // This extent stays in force when the level changes below; the 5 m queries rely on it
        // without setting it again.
        state.SetQueryExtent(EnvelopeOf(e).Get());
        state.GetSourceCells(1, 1, cells, false);
        EXPECT_TRUE(cells.empty());

        // At 5 m every feature's path comes from its shape through the query extent's area.
        state.SelectSamplingLevel(5.0);
        const double size = 5.0 * c.metersToNative;
        EXPECT_EQ(state.CellSize(), size);
        // The margin is close to 2^30 cells on each side, so the grid is about 2^31 columns wide,
        // which still fits a 32-bit unsigned column number.
        EXPECT_GT(state.GridColumns(), 1u << 30);
        // Counts the features of each source, indexed by source id. Ids start at 1, so slot 0
        // stays unused.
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
    // The dataset is valid here, so the error comes from the missing out-pointer alone.
    EXPECT_EQ(state.Load(dataset.Get(), nullptr), E_POINTER);
    // Without a known unit the native sizes would be -1.0: no cell size may come of them.
    ComPtr<INetworkDataset> unknown =
        MakeIndexDataset(IndexReference::Unknown, CLSID_MemoryWorkspaceFactoryA);
    EXPECT_EQ(state.Load(unknown.Get(), &found), E_UNEXPECTED);
    // A failed load leaves no half-built records behind, which is what makes the state count as
    // empty for the level query below.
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
        // After the swap row 1 carries SourceOID 2 and row 2 carries SourceOID 1. Reading row 1
        // for rail 1 therefore meets the wrong feature, and the direct lookup cannot be used.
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
            // Field positions count from 0 in the order OID, Shape, SourceOID, TS1, TS2, which
            // puts SourceOID at 2 and the two BLOBs at 3 and 4.
            EXPECT_EQ(record.sourceOidField, 2);
            EXPECT_EQ(record.blobFieldPositions, (IndexVector<uint32_t>{3, 4}));
            ASSERT_EQ(record.blobFieldNames.size(), 2u);
            EXPECT_EQ(record.blobFieldNames[1].View(), u"TS2");
            EXPECT_EQ(record.levelNative,
                      (IndexVector<double>{25.0 * c.metersToNative, 5.0 * c.metersToNative}));
        }
        // The expected cells are counted from the area the state reports. They match the stored
        // rows only if Load took over the origin the rows were written with.
        const ZANT::Vertexa::Envelope area = state.IndexedArea();
        const double size = 5.0 * c.metersToNative;
        state.SelectSamplingLevel(5.0);
        // Levels run from coarse to fine, so 5 m is the second one and its BLOB is TS2 at position
        // 4.
        EXPECT_EQ(state.Records()[0].selectedBlobField, 4);
        EXPECT_TRUE(state.Records()[0].rowReader);

        // Streets come from their rows, one at a time, and stay in the cache.
        const std::vector<IndexFeature> features = IndexFeatures(scale);
        CellList cells;
        state.GetSourceCells(1, 2, cells, false);
        EXPECT_EQ(cells, OracleCells(features[1].xy, size, area.xmin, area.ymin));
        // One query reads one row: a lookup that succeeds by OID leaves the area search unused.
        EXPECT_EQ(state.Records()[0].blobCache.size(), 1u);
        EXPECT_FALSE(state.Records()[0].cacheFilledByArea);
        ComPtr<ITable> streets = state.Records()[0].indexTable;
        // With the table emptied and no query extent set yet, the repeated query can be answered
        // only from the cache. Its last argument is true, so the same path is appended and the
        // list is twice as long.
        ASSERT_EQ(streets->Truncate(), S_OK);
        state.GetSourceCells(1, 2, cells, true);
        EXPECT_EQ(cells.size(), 2 * OracleCells(features[1].xy, size, area.xmin, area.ymin).size());

        // A rail row whose SourceOID is not its OID is found through the query extent's area, once.
        state.GetSourceCells(2, 1, cells, false);
        // No query extent is set so far, so there is no area to search after the row check fails.
        // This miss is not remembered: the same query succeeds once the extent is there.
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
    // The offset is added to the stored native size of the 5 m level; replaced tells whether Load
    // is expected to discard that size together with the stored area.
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
        // The property set handed out is the one the dataset holds, so the edits reach Load
        // without being put back through the definition.
        ASSERT_EQ(metadata->SetProperty(HxCore::BString(u"TS2 native"), HxCore::Variant(5.0 + c.offset)),
                  S_OK);
        // Each bound becomes 1.5, a value the recomputation does not give. A bound of 1.5 after
        // the load thus shows that the stored area was taken.
        for (const OLECHAR* key : kIndexedAreaKeys) {
            ASSERT_EQ(metadata->SetProperty(HxCore::BString(key), HxCore::Variant(1.5)), S_OK);
        }
        ServiceAreaIndexState state;
        VARIANT_BOOL found = VARIANT_FALSE;
        ASSERT_EQ(state.Load(dataset.Get(), &found), S_OK);
        // Index 1 is the 5 m level. With an offset of a millionth the stored 5.000001 gives way to
        // 5.0.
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
    // A null removed stands for taking away the whole metadata set instead of one property.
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
            // TS2 keeps its table position 4 although it is now the only level. Positions counted
            // from the remaining levels would give 3 and read the BLOB of TS1.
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
    // Before the second load the state is given a selected level, a cached path, a window and a
    // barrier. The assertions on them matter: without them the emptiness checked later could be
    // there from the start.
    state.SelectSamplingLevel(5.0);
    state.SetQueryExtent(EnvelopeOf(NetworkExtent(first.Get())).Get());
    CellList cells;
    state.GetSourceCells(1, 1, cells, false);
    ASSERT_FALSE(cells.empty());
    uint64_t count = 0;
    uint64_t columns = 0;
    // The two lists run in parallel, a source id and an OID at the same place naming one feature;
    // here it is street 1.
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
    // The native size in degrees shows that the levels were worked out again from the second
    // dataset's reference.
    EXPECT_EQ(state.Records()[0].levelNative[1], 5.0 * 8.98311174991017e-6);
}

// A loaded projected state at 5 m whose query extent covers the network: sampling on the fly, or reading
// the index tables that the library's rebuild wrote.
class LoadedState : public ::testing::TestWithParam<bool> {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can take the
    // state as loaded.
    void SetUp() override {
        dataset_ = MakeIndexDataset(IndexReference::Projected, CLSID_MemoryWorkspaceFactoryA);
        VARIANT_BOOL found = VARIANT_FALSE;
        if (GetParam()) {
            // Empty row lists create the tables and the metadata only; the rows come from Rebuild.
            // That call needs the index to be loaded first, and the state under test is loaded
            // last so that it sees the finished tables.
            WriteStoredIndex(dataset_.Get(), {}, {});
            ComPtr<IServiceAreaIndex> index = CreateLibraryIndex();
            ASSERT_TRUE(index);
            ASSERT_EQ(index->Load(dataset_.Get(), &found), S_OK);
            ASSERT_EQ(index->Rebuild(), S_OK);
        }
        ASSERT_EQ(state_.Load(dataset_.Get(), &found), S_OK);
        // Makes sure the parameter really selects the path: a rebuilt index that was not found
        // would otherwise be tested as sampling on the fly.
        ASSERT_EQ(found == VARIANT_TRUE, GetParam());
        state_.SelectSamplingLevel(5.0);
        state_.SetQueryExtent(EnvelopeOf(NetworkExtent(dataset_.Get())).Get());
        area_ = state_.IndexedArea();
    }

    // The 5.0 must stay equal to the level selected in SetUp, because cells of different sizes
    // cannot be compared.
    CellList Oracle(const Polyline& xy) const { return OracleCells(xy, 5.0, area_.xmin, area_.ymin); }

    ComPtr<INetworkDataset> dataset_;
    ServiceAreaIndexState state_;
    ZANT::Vertexa::Envelope area_;
};

TEST_P(LoadedState, WindowAroundOneCell) {
    // Rail 2 lies inside one cell; with margin 0 its window is 1024 cells square.
    const uint64_t cell = Oracle(IndexFeatures(1.0)[4].xy).front();
    // The sevens are placeholders that the call has to overwrite. Rail 2 is listed twice, which
    // must not widen the window.
    uint64_t count = 7;
    uint64_t columns = 7;
    state_.CollectWindowFromSources(std::vector<uint32_t>{2, 2}, std::vector<uint32_t>{2, 2}, 0, &count,
                                    &columns);
    const CellWindow& w = state_.Window();
    EXPECT_EQ(count, 1048576u);
    EXPECT_EQ(columns, 1024u);
    EXPECT_EQ(w.rows, 1024u);
    // The last column is exclusive: from 512 before the cell to 512 after it there are 1024
    // columns.
    EXPECT_EQ(w.firstColumn, CellColumn(cell) - 512);
    EXPECT_EQ(w.lastColumn, CellColumn(cell) + 512);
    EXPECT_EQ(w.firstRow, CellRow(cell) - 512);
    // The inner window leaves out a rim of 8 cells on each side.
    EXPECT_EQ(w.innerFirstColumn, w.firstColumn + 8);
    EXPECT_EQ(w.innerLastColumn, w.lastColumn - 8);
    EXPECT_EQ(w.innerFirstRow, w.firstRow + 8);
    EXPECT_EQ(w.innerLastRow, w.lastRow - 8);
    EXPECT_EQ(w.originX, w.firstColumn * 5.0 + area_.xmin);
    EXPECT_EQ(w.originY, w.firstRow * 5.0 + area_.ymin);

    // The cell's corners through its local index, and the local index back to the cell.
    IndexVector<uint64_t> local;
    state_.CellsToLocalIndexes(std::vector<uint64_t>{cell}, local);
    // Local indexes run row by row from the window's first row. The cell lies 512 rows and 512
    // columns in, giving 512 * 1024 + 512 = 524800.
    EXPECT_EQ(local, (IndexVector<uint64_t>{512 * 1024 + 512}));
    CellList back;
    state_.LocalIndexesToCells(local, back);
    EXPECT_EQ(back, CellList{cell});
    const double x = CellColumn(cell) * 5.0 + area_.xmin;
    const double y = CellRow(cell) * 5.0 + area_.ymin;
    // The corner number counts upper left, upper right, lower left, lower right.
    const double corners[4][2] = {{x, y + 5}, {x + 5, y + 5}, {x, y}, {x + 5, y}};
    for (int k = 0; k < 4; ++k) {
        ZANT::Vertexa::Point p;
        state_.CellCornerPoint(local[0], k, &p);
        EXPECT_NEAR(p.x, corners[k][0], 1e-6) << k;
        EXPECT_NEAR(p.y, corners[k][1], 1e-6) << k;
    }

    // An envelope inside that cell: floor and ceil give one column and row more.
    ZANT::Vertexa::Envelope e(30.3, 31.5, 31.8, 32.7);
    // For a cell at column c the floor gives c and the ceiling c + 1, so the window runs from c -
    // 512 to c + 513. That makes 1025 columns, against 1024 for the rail, whose first and last
    // cell are both c.
    state_.SetWindowFromEnvelope(e, 0, &count, &columns);
    EXPECT_EQ(columns, 1025u);
    EXPECT_EQ(count, 1025u * 1025u);

    // Lists of different lengths, features without cells and unusable envelopes leave everything as it was.
    const CellWindow before = state_.Window();
    // Threes in both outputs would reveal a refused call that still wrote to them.
    count = columns = 3;
    state_.CollectWindowFromSources(std::vector<uint32_t>{1, 2}, std::vector<uint32_t>{1}, 0, &count,
                                    &columns);
    state_.CollectWindowFromSources(std::vector<uint32_t>{9}, std::vector<uint32_t>{1}, 0, &count, &columns);
    state_.SetWindowFromEnvelope(ZANT::Vertexa::Envelope(), 0, &count, &columns);
    state_.SetWindowFromEnvelope(ZANT::Vertexa::Envelope(0, 0, INFINITY, 1), 0, &count, &columns);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(columns, 3u);
    EXPECT_EQ(state_.Window().firstColumn, before.firstColumn);
}

TEST_P(LoadedState, PartialCellsBetweenTwoFractions) {
    const Polyline street = IndexFeatures(1.0)[0].xy;  // 400 m east
    const CellList path = Oracle(street);
    const size_t n = path.size();
    uint64_t count = 0;
    uint64_t columns = 0;
    // The window comes first, because the partial cells are returned as local indexes and those
    // have no meaning without it.
    state_.CollectWindowFromSources(std::vector<uint32_t>{1}, std::vector<uint32_t>{1}, 0, &count, &columns);
    IndexVector<uint64_t> all;
    state_.CellsToLocalIndexes(path, all);
    // The street runs due east for 400 m, so a fraction only moves x: 0.25 is 100 m from the start
    // and 0.75 is 300 m.
    const auto at = [&](double f) {
        return ZANT::Vertexa::Point(street[0].first + f * 400.0, street[0].second);
    };
    const auto partial = [&](double f1, double f2) {
        IndexVector<uint64_t> out;
        state_.GetPartialSourceCells(1, 1, f1, f2, at(f1), at(f2), out);
        return out;
    };
    // Both ends are included, hence the 1 added to the second iterator; equal arguments give a
    // single cell.
    const auto range = [&](size_t from, size_t to) {
        return IndexVector<uint64_t>(all.begin() + static_cast<ptrdiff_t>(from),
                                     all.begin() + static_cast<ptrdiff_t>(to) + 1);
    };
    EXPECT_EQ(partial(0.0, 1.0), all);
    // Swapped fractions swap their end cells too.
    EXPECT_EQ(partial(0.75, 0.25), partial(0.25, 0.75));
    const IndexVector<uint64_t> middle = partial(0.25, 0.75);
    ASSERT_FALSE(middle.empty());
    CellList ends;
    // Local indexes are turned back into cells so that the first and last can be compared with the
    // cells of the two cut points themselves.
    state_.LocalIndexesToCells(IndexVector<uint64_t>{middle.front(), middle.back()}, ends);
    EXPECT_EQ(ends[0], *CellOfPoint(at(0.25).x, at(0.25).y, 5.0, area_.xmin, area_.ymin));
    EXPECT_EQ(ends[1], *CellOfPoint(at(0.75).x, at(0.75).y, 5.0, area_.xmin, area_.ymin));
    // Zero-length pieces at either end stay on the path.
    EXPECT_EQ(partial(1.0, 1.0), range(n - 1, n - 1));
    EXPECT_EQ(partial(0.0, 0.0), range(0, 0));
    // A feature without cells gives nothing.
    IndexVector<uint64_t> none{5};
    state_.GetPartialSourceCells(1, 77, 0.0, 1.0, at(0), at(1), none);
    EXPECT_TRUE(none.empty());
}

TEST_P(LoadedState, PolylineBarriersBecomeCells) {
    EXPECT_EQ(state_.AddPolylineBarrier(nullptr), E_INVALIDARG);
    // A single point makes no segment. The call reports this with S_FALSE, a success code, and
    // files no cell.
    EXPECT_EQ(state_.AddPolylineBarrier(PolylineOf({{20.4, 20.6}}).Get()), S_FALSE);
    EXPECT_TRUE(state_.BarrierCells().empty());
    const Polyline barrier = {{20.4, 20.6}, {80.9, 41.3}, {61.2, 140.7}};
    ASSERT_EQ(state_.AddPolylineBarrier(PolylineOf(barrier).Get()), S_OK);
    const CellList cells = Oracle(barrier);
    EXPECT_EQ(CellList(state_.BarrierCells().begin(), state_.BarrierCells().end()), cells);
    // Duplicates with earlier barriers are kept.
    ASSERT_EQ(state_.AddPolylineBarrier(PolylineOf(barrier).Get()), S_OK);
    EXPECT_EQ(state_.BarrierCells().size(), 2 * cells.size());

    // Only the cells inside the inner window count, with their local indexes, in barrier order.
    uint64_t count = 0;
    uint64_t columns = 0;
    state_.SetWindowFromEnvelope(ZANT::Vertexa::Envelope(0, 0, 1, 1), 0, &count, &columns);
    const CellWindow& w = state_.Window();
    IndexVector<uint64_t> expected;
    // The same barrier was added twice, so its whole path is expected twice in a row, not each
    // cell doubled in place.
    for (int twice = 0; twice < 2; ++twice) {
        for (const uint64_t cell : cells) {
            if (CellColumn(cell) >= w.innerFirstColumn && CellColumn(cell) < w.innerLastColumn &&
                CellRow(cell) >= w.innerFirstRow && CellRow(cell) < w.innerLastRow) {
                // The row offset is widened to 64 bits before the multiplication, so the product
                // cannot wrap at 32 bits.
                expected.push_back(uint64_t{CellRow(cell) - w.firstRow} * w.columns +
                                   (CellColumn(cell) - w.firstColumn));
            }
        }
    }
    IndexVector<uint64_t> local;
    state_.GetBarrierLocalIndexes(local);
    EXPECT_EQ(local, expected);
    EXPECT_FALSE(local.empty());

    // Before a level is selected there is no grid to file cells in.
    ServiceAreaIndexState unselected;
    EXPECT_EQ(unselected.AddPolylineBarrier(PolylineOf(barrier).Get()), E_UNEXPECTED);
}

// The region's area of a geometry-library polygon: rings summed with clockwise ones positive.
double RegionArea(const ZANT::Vertexa::Polygon& polygon) {
    // Point numbers run through all rings, and the start of ring r + 1 is the end of ring r. The
    // loop adds no closing edge, so each ring must repeat its first point at its end.
    double area = 0.0;
    for (int32_t r = 0; r < polygon.get_path_count(); ++r) {
        const int32_t begin = polygon.get_path_start(r);
        const int32_t end = polygon.get_path_start(r + 1);
        for (int32_t i = begin; i + 1 < end; ++i) {
            const ZANT::Vertexa::Point a = polygon.get_point(i);
            const ZANT::Vertexa::Point b = polygon.get_point(i + 1);
            // The shoelace sum is negative for clockwise rings, so subtracting it makes them
            // positive. For a unit square starting at its lower left corner and going up, the four
            // terms are 0, -1, -1 and 0, giving an area of 1. A counter-clockwise hole lowers the
            // total.
            area -= (a.x * b.y - b.x * a.y) / 2.0;
        }
    }
    return area;
}

// The area of a minus b by GEOS.
double GeosDifferenceArea(const char* a, const char* b) {
    GEOSContextHandle_t geos = GEOS_init_r();
    GEOSWKTReader* reader = GEOSWKTReader_create_r(geos);
    GEOSGeometry* ga = GEOSWKTReader_read_r(geos, reader, a);
    GEOSGeometry* gb = GEOSWKTReader_read_r(geos, reader, b);
    GEOSGeometry* difference = GEOSDifference_r(geos, ga, gb);
    // Starts at a value no area can have, so a failed call cannot be mistaken for an empty
    // difference.
    double area = -1.0;
    GEOSArea_r(geos, difference, &area);
    // GEOSDifference_r returns a new geometry that the caller owns. The context is finished last
    // because the other destroy calls still need it.
    GEOSGeom_destroy_r(geos, difference);
    GEOSGeom_destroy_r(geos, gb);
    GEOSGeom_destroy_r(geos, ga);
    GEOSWKTReader_destroy_r(geos, reader);
    GEOS_finish_r(geos);
    return area;
}

// Returns a closed clockwise ring from the lower left corner. The caller owns the polygon and
// gives it back with release().
ZANT::Vertexa::Polygon* Square(double x0, double y0, double side) {
    auto* polygon = new ZANT::Vertexa::Polygon();
    const ZANT::Vertexa::Point ring[] = {
        {x0, y0}, {x0, y0 + side}, {x0 + side, y0 + side}, {x0 + side, y0}, {x0, y0}};
    polygon->add_path(ring, 5, true);
    return polygon;
}

TEST_P(LoadedState, PolygonBarriersAreSubtracted) {
    // A null polygon is passed over with S_FALSE, unlike a null polyline, and it does not add to
    // the count of two below.
    EXPECT_EQ(state_.AddPolygonBarrier(nullptr), S_FALSE);
    ASSERT_EQ(state_.AddPolygonBarrier(RectanglePolygon(40, 40, 60, 60).Get()), S_OK);
    ASSERT_EQ(state_.AddPolygonBarrier(RectanglePolygon(-10, 20, 5, 25).Get()), S_OK);
    EXPECT_EQ(state_.PolygonBarrierCount(), 2u);

    ZANT::Vertexa::Polygon* overlapping = Square(0, 0, 50);
    // The pointer's address is passed because the call may put another polygon in its place. The
    // test therefore reads and releases whatever the pointer holds afterwards.
    state_.SubtractPolygonBarriers(&overlapping);
    // Of the square's 2500 the first barrier covers 10 by 10 and the second 5 by 5, so about 2375
    // should remain. The second barrier's part left of x = 0 takes nothing away.
    EXPECT_NEAR(RegionArea(*overlapping),
                GeosDifferenceArea(
                    "POLYGON((0 0,0 50,50 50,50 0,0 0))",
                    "MULTIPOLYGON(((40 40,40 60,60 60,60 40,40 40)),((-10 20,-10 25,5 25,5 20,-10 20)))"),
                1e-9);
    overlapping->release();

    // A polygon apart from every barrier stays the same object.
    ZANT::Vertexa::Polygon* apart = Square(100, 100, 10);
    // Keeps the address for comparison, as equal area alone would not show that the polygon was
    // left untouched.
    ZANT::Vertexa::Polygon* const before = apart;
    state_.SubtractPolygonBarriers(&apart);
    EXPECT_EQ(apart, before);
    EXPECT_DOUBLE_EQ(RegionArea(*apart), 100.0);
    apart->release();
}

// The names end up in the test names, where GoogleTest allows only letters, digits and underscores
// and requires them to be unique.
INSTANTIATE_TEST_SUITE_P(OnTheFlyAndRebuilt, LoadedState, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "RebuiltTables" : "OnTheFly");
});

}  // namespace
}  // namespace meridane::testing
