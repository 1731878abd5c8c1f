// Building and updating the index tables through the library's exports, against the in-memory host: the
// rebuild's rows against the textbook grid traversal, an update's rows against a fresh rebuild of the edited
// network, and the host's failure hooks and allocation failures on the way.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/data/InMemoryTable.h"
#include "host/interfaces/host_guids.h"
#include "host/network/NetworkDataset.h"
#include "platform/hxcore/variant.h"

#include "servicearea/polygons/ServiceAreaIndexState.h"
#include "tests/servicearea/polygons/IndexNetwork.h"
#include "tests/support/FailureSweep.h"

namespace meridane::testing {
namespace {

using host::testing::CallCount;
using host::testing::ScopedHooks;

// One stored index row.
struct StoredRow {
    // The row's own OID in the index table, which can differ from the SourceOID that StoredRows is
    // keyed by.
    LONG oid = 0;
    // Coordinates as x, y pairs in one flat array, so a closed ring of five points takes ten
    // doubles.
    std::vector<double> ring;
    // Compressed cell paths of the two levels; level 1 has the finer cells.
    CellBytes paths[2];
};

using StoredRows = std::map<int32_t, StoredRow>;

// The name joins the dataset's ID and the source's name: ID 7 and Streets would give
// ND_7_Streets_SAI. Failures are reported with EXPECT because gtest's ASSERT macros cannot be used
// in a function that returns a value.
ComPtr<IFeatureClass> IndexTable(INetworkDataset* dataset, const char16_t* source) {
    LONG id = 0;
    EXPECT_EQ(dataset->get_DatasetID(&id), S_OK);
    HxCore::String name;
    EXPECT_TRUE(name.Format(u"ND_%d_%s_SAI", id, source));
    return OpenClass(dataset, name.View());
}

// The cast holds only because these datasets keep their tables in the in-memory host. The
// temporary ComPtr lives to the end of the full expression, so the table is still referenced while
// BulkLoad is called.
bool IsBulkLoading(INetworkDataset* dataset, const char16_t* source) {
    return static_cast<host::InMemoryTable*>(IndexTable(dataset, source).Get())->BulkLoad();
}

// Every row of the source's index table by its SourceOID, read with the host's own interfaces.
StoredRows ReadRows(INetworkDataset* dataset, const char16_t* source) {
    StoredRows rows;
    ComPtr<IFeatureClass> table = IndexTable(dataset, source);
    ComPtr<ICursor> cursor;
    EXPECT_EQ(table->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
    for (;;) {
        ComPtr<IRow> row;
        // Any result but S_OK ends the loop, the end of the rows and a failure alike, which is why
        // the tests also compare row counts and look up keys.
        if (cursor->NextRow(row.GetAddressOf()) != S_OK) {
            break;
        }
        StoredRow stored;
        EXPECT_EQ(row->get_OID(&stored.oid), S_OK);
        HxCore::Variant key;
        // Fields are read by position: 2 is the SourceOID, 3 and 4 are the paths of levels 0 and
        // 1. Moving a column in the table means changing these numbers.
        EXPECT_EQ(row->get_Value(2, &key), S_OK);
        EXPECT_EQ(key.vt, VT_I4);
        ComPtr<IGeometry> shape;
        EXPECT_EQ(QueryOrNull<IFeature>(row.Get())->get_Shape(shape.GetAddressOf()), S_OK);
        ComPtr<IPointCollection> points = QueryOrNull<IPointCollection>(shape.Get());
        LONG count = 0;
        EXPECT_EQ(points->get_PointCount(&count), S_OK);
        // QueryPoints fills a caller's buffer, so it must be sized first, with two doubles a
        // point.
        stored.ring.resize(2 * static_cast<size_t>(count));
        EXPECT_EQ(points->QueryPoints(0, count, stored.ring.data()), S_OK);
        for (int k = 0; k < 2; ++k) {
            HxCore::Variant blob;
            EXPECT_EQ(row->get_Value(3 + k, &blob), S_OK);
            EXPECT_EQ(ReadBlobBytes(blob, stored.paths[k]), S_OK);
        }
        // A second row for the same SourceOID would silently replace the first in the map, so it
        // is reported before the assignment.
        EXPECT_FALSE(rows.contains(key.lVal)) << key.lVal;
        rows[key.lVal] = std::move(stored);
    }
    return rows;
}

// Bounding box of the vertices widened by the margin on all four sides, then listed from the lower
// left corner up the left side and round, with the first corner repeated. Street 4, (421.3, 452.7)
// to (578.6, 452.7), with a margin of 5 gives 416.3 .. 583.6 by 447.7 .. 457.7, so even a level
// line gets a ring with an area. The vertex order must match the stored one, since callers compare
// number by number.
std::vector<double> GrownRing(const Polyline& xy, double margin) {
    // Needs at least one vertex, as the first one seeds the four bounds.
    double xmin = xy[0].first, xmax = xmin, ymin = xy[0].second, ymax = ymin;
    for (const auto& [x, y] : xy) {
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
    }
    xmin -= margin;
    ymin -= margin;
    xmax += margin;
    ymax += margin;
    return {xmin, ymin, xmin, ymax, xmax, ymax, xmax, ymin, xmin, ymin};
}

struct WorkspaceCase {
    const char* name;
    const CLSID& factory;
    // Tells which way the rebuild is expected to write in this workspace: true for
    // ICursor.InsertRow, false for IRowWriter.WriteRow.
    bool insertCursor;
};

const WorkspaceCase kWorkspaces[] = {
    {"memory A, row writer", CLSID_MemoryWorkspaceFactoryA, false},
    {"memory B, insert cursor", CLSID_MemoryWorkspaceFactoryB, true},
};

// Rebuilds through the library's export, then checks the result twice: the raw table rows against
// the oracle, and the cells a separately loaded state returns for the same features.
TEST(ServiceAreaIndexRebuild, WritesOneRowPerFeatureThatALoadReadsBack) {
    const char16_t* sources[] = {u"Streets", u"Rails"};
    for (const WorkspaceCase& w : kWorkspaces) {
        for (const IndexReference reference : {IndexReference::Projected, IndexReference::Geographic}) {
            SCOPED_TRACE(::testing::Message()
                         << w.name << (reference == IndexReference::Projected ? "" : ", geographic"));
            ComPtr<INetworkDataset> dataset = MakeIndexDataset(reference, w.factory);
            ComPtr<IServiceAreaIndex> index = CreateIndex(dataset.Get());
            ASSERT_TRUE(index);
            {
                // The hooks live for this block only, so the counts cover this one rebuild and
                // must be read before the block closes.
                ScopedHooks hooks;
                ASSERT_EQ(index->Rebuild(), S_OK);
                // Five is the total over both sources. Checking the other writer for zero shows
                // that the workspace alone decides which one is used.
                EXPECT_EQ(CallCount("IRowWriter.WriteRow"), w.insertCursor ? 0u : 5u);
                EXPECT_EQ(CallCount("ICursor.InsertRow"), w.insertCursor ? 5u : 0u);
            }
            ServiceAreaIndexState state;
            VARIANT_BOOL found = VARIANT_FALSE;
            ASSERT_EQ(state.Load(dataset.Get(), &found), S_OK);
            ASSERT_EQ(found, VARIANT_TRUE);
            // The lower left corner of the indexed area is the origin from which the oracle counts
            // its cells; with another origin the paths would not match.
            const double x0 = state.IndexedArea().xmin;
            const double y0 = state.IndexedArea().ymin;
            // Taken from the first source's record and used for both sources below, so the two
            // must share their native cell sizes.
            const double native[2] = {state.Records()[0].levelNative[0], state.Records()[0].levelNative[1]};

            // Rows in source order with OID = SourceOID, the paths of the textbook traversal and the
            // envelope grown by the finer size as a closed ring.
            const std::vector<IndexFeature> features = IndexFeatures(IndexScale(reference));
            for (int s = 0; s < 2; ++s) {
                SCOPED_TRACE(s);
                EXPECT_FALSE(IsBulkLoading(dataset.Get(), sources[s]));
                const StoredRows rows = ReadRows(dataset.Get(), sources[s]);
                // Counts the features of this source in list order, which is how their SourceOIDs
                // run; source IDs start at 1, hence the s + 1 below.
                int32_t oid = 0;
                for (const IndexFeature& f : features) {
                    if (f.sourceId != s + 1) {
                        continue;
                    }
                    ++oid;
                    ASSERT_TRUE(rows.contains(oid));
                    const StoredRow& row = rows.at(oid);
                    EXPECT_EQ(row.oid, oid);
                    for (int k = 0; k < 2; ++k) {
                        CellBytes expected;
                        // The oracle's cells go through the same compression as the stored ones,
                        // so the comparison is byte for byte and covers the order of the cells
                        // too.
                        CompressCellPath(OracleCells(f.xy, native[k], x0, y0), expected);
                        EXPECT_EQ(row.paths[k], expected) << "level " << k;
                    }
                    const std::vector<double> ring = GrownRing(f.xy, native[1]);
                    ASSERT_EQ(row.ring.size(), ring.size());
                    for (size_t i = 0; i < ring.size(); ++i) {
                        // The tolerance is scaled with the coordinates, so that it stays equally
                        // strict for the geographic reference.
                        EXPECT_NEAR(row.ring[i], ring[i], 1e-9 * IndexScale(reference));
                    }
                }
                // The counter now equals the number of features of this source, so equal sizes
                // rule out surplus rows.
                EXPECT_EQ(rows.size(), static_cast<size_t>(oid));
            }

            // A fresh load answers every feature from its row, at both levels.
            for (const double meters : {5.0, 25.0}) {
                // Cleared before the level changes, so that cells cached for the first level
                // cannot answer for the second.
                state.ClearCaches();
                state.SelectSamplingLevel(meters);
                // One counter for each source, raised before use, so that both start at SourceOID
                // 1.
                int32_t oids[2] = {0, 0};
                for (const IndexFeature& f : features) {
                    CellList cells;
                    state.GetSourceCells(static_cast<uint32_t>(f.sourceId),
                                         static_cast<uint32_t>(++oids[f.sourceId - 1]), cells, false);
                    // The expected size comes from the state and not from the meters passed in,
                    // because in the geographic case the cells are not measured in meters.
                    EXPECT_EQ(cells, OracleCells(f.xy, state.CellSize(), x0, y0));
                }
                for (const ServiceAreaIndexRecord& record : state.Records()) {
                    // Here a row's OID equals its SourceOID, so rows can be fetched directly and
                    // the search by area is not needed. The update test below reaches the opposite
                    // case.
                    EXPECT_FALSE(record.cacheFilledByArea);
                }
            }
        }
    }
}

// Calls the row writer step directly with arguments a rebuild would not pass. The tables are not
// rebuilt first, so the only row found at the end must come from the one accepted case.
TEST(ServiceAreaIndexRebuild, WriteSourceFeatureChecksItsFeature) {
    ComPtr<INetworkDataset> dataset =
        MakeIndexDataset(IndexReference::Projected, CLSID_MemoryWorkspaceFactoryA);
    ComPtr<IServiceAreaIndex> index = CreateIndex(dataset.Get());
    ASSERT_TRUE(index);
    ServiceAreaIndexState state;
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(state.Load(dataset.Get(), &found), S_OK);
    ComPtr<IFeatureClass> table = IndexTable(dataset.Get(), u"Streets");
    ComPtr<ICursor> cursor;
    ASSERT_EQ(table->Insert(VARIANT_TRUE, cursor.GetAddressOf()), S_OK);
    ComPtr<IFeatureBuffer> buffer;
    ASSERT_EQ(table->CreateFeatureBuffer(buffer.GetAddressOf()), S_OK);
    // The same vertices as the next line and differing only in the missing spatial reference, so
    // the E_UNEXPECTED it gives can have no other cause.
    ComPtr<IGeometry> unreferenced = PolylineOf({{20.3, 20.3}, {40.7, 30.1}});
    ComPtr<IGeometry> line = PolylineOf({{20.3, 20.3}, {40.7, 30.1}});
    ComPtr<ISpatialReference> reference;
    ASSERT_EQ(QueryOrNull<IGeoDataset>(dataset.Get())->get_SpatialReference(reference.GetAddressOf()), S_OK);
    ASSERT_EQ(line->putref_SpatialReference(reference.Get()), S_OK);
    // Neither this shape nor the empty one is given a spatial reference, yet S_FALSE is expected
    // of both: the vertex count has to be checked before the reference.
    ComPtr<IGeometry> point = PolylineOf({{20.3, 20.3}});
    ComPtr<IGeometry> empty = PolylineOf({});

    struct Case {
        const char* name;
        uint32_t sourceId;
        // The interface pointers are borrowed from the ComPtrs above, which must outlive the table
        // of cases.
        IGeometry* shape;
        ICursor* writer;
        IRowBuffer* buffer;
        HRESULT expected;
    };

    const Case cases[] = {
        {"no shape", 1, nullptr, cursor.Get(), buffer.Get(), E_INVALIDARG},
        {"no writer", 1, line.Get(), nullptr, buffer.Get(), E_INVALIDARG},
        {"no buffer", 1, line.Get(), cursor.Get(), nullptr, E_INVALIDARG},
        {"one vertex", 1, point.Get(), cursor.Get(), buffer.Get(), S_FALSE},
        {"no vertex", 1, empty.Get(), cursor.Get(), buffer.Get(), S_FALSE},
        {"unknown source", 7, line.Get(), cursor.Get(), buffer.Get(), E_UNEXPECTED},
        {"no spatial reference", 1, unreferenced.Get(), cursor.Get(), buffer.Get(), E_UNEXPECTED},
        {"written", 1, line.Get(), cursor.Get(), buffer.Get(), S_OK},
    };
    // The cases share one cursor and one buffer, and the accepted one comes last, so it also shows
    // that the refusals before it left both usable.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state.WriteSourceFeature(c.sourceId, 9, c.shape, c.writer, c.buffer), c.expected);
    }
    const StoredRows rows = ReadRows(dataset.Get(), u"Streets");
    // One row with key 9 means that the six refused calls and the two passed over wrote nothing.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.begin()->first, 9);
}

// The rebuild ends at the first real failure and returns it, flushes what it buffered, and leaves bulk
// loading off; the next rebuild repairs the tables.
TEST(ServiceAreaIndexRebuild, ReturnsTheFirstFailureAndLeavesBulkLoadingOff) {
    // What a failed flush leaves is the host's matter.
    constexpr size_t kAnyCount = ~size_t{0};

    struct Case {
        const char* operation;
        // Number of the call that fails, counted from 1 within the second rebuild.
        uint64_t k;
        bool insertCursor;
        // Street rows expected after the failed rebuild, which follow from the order of its steps.
        // The table starts with 3 rows: a failed Truncate leaves them, a failure just after it
        // leaves 0, a failed third WriteRow leaves the 2 written before it, and a failed second
        // InsertRow leaves 1.
        size_t streetRows;
    };

    const Case cases[] = {
        {"ITable.Truncate", 1, false, 3},      {"ITableOptions.put_BulkLoad", 1, false, 0},
        {"IRowWriter.WriteRow", 3, false, 2},  {"ICursor.InsertRow", 2, true, 1},
        {"ICursor.Flush", 1, true, kAnyCount}, {"IFeatureWorkspace.OpenFeatureClass", 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.operation << " " << c.k);
        // A new dataset for each case, so that no case starts from the tables another one left
        // half written.
        ComPtr<INetworkDataset> dataset =
            MakeIndexDataset(IndexReference::Projected,
                             c.insertCursor ? CLSID_MemoryWorkspaceFactoryB : CLSID_MemoryWorkspaceFactoryA);
        ComPtr<IServiceAreaIndex> index = CreateIndex(dataset.Get());
        ASSERT_TRUE(index);
        // Fills the tables first; on empty ones a failure before the truncation could not be told
        // from one after it.
        ASSERT_EQ(index->Rebuild(), S_OK);
        const StoredRows streets = ReadRows(dataset.Get(), u"Streets");
        {
            ScopedHooks hooks;
            // A code the rebuild would not produce by itself here, so getting it back shows that
            // the host's failure is passed on unchanged.
            host::testing::FailAt(c.operation, c.k, E_ACCESSDENIED);
            EXPECT_EQ(index->Rebuild(), E_ACCESSDENIED);
            // Shows that the failing call was reached. More calls are allowed, since cleaning up
            // may use the same operation again, as when bulk loading is switched off.
            EXPECT_GE(CallCount(c.operation), c.k);
        }
        EXPECT_FALSE(IsBulkLoading(dataset.Get(), u"Streets"));
        if (c.streetRows != kAnyCount) {
            EXPECT_EQ(ReadRows(dataset.Get(), u"Streets").size(), c.streetRows);
        }
        // The hooks are gone by now, so this rebuild runs without failures on whatever the last
        // one left.
        ASSERT_EQ(index->Rebuild(), S_OK);
        const StoredRows repaired = ReadRows(dataset.Get(), u"Streets");
        ASSERT_EQ(repaired.size(), streets.size());
        for (const auto& [key, row] : streets) {
            EXPECT_EQ(repaired.at(key).paths[1], row.paths[1]);
            // Equal OIDs show that numbering starts again after the truncation and does not run on
            // from the rows of the failed attempt.
            EXPECT_EQ(repaired.at(key).oid, row.oid);
        }
    }
}

// A network edited between builds. The frame (streets 1 to 3, rail 1) fixes the extent at 10 .. 990 both
// ways; the edits lie in the square R = (400, 400)-(600, 600) and just above it. Coordinates keep clear of
// cell boundaries, so that a move below the tolerance changes no cell. The host numbers the features of a
// source from 1 without gaps, so a deleted feature is its source's last.
struct EditFeature {
    // 1 for Streets and 2 for Rails, the order in which EditModel adds the sources.
    int32_t sourceId;
    int32_t oid;
    // EditModel passes on only the first and last vertex, so a feature here should be a straight
    // line of two vertices.
    Polyline xy;
};

using EditFeatures = std::vector<EditFeature>;

EditFeatures BaseFeatures() {
    return {
        {1, 1, {{10, 10}, {990, 10}}},
        {1, 2, {{10, 10}, {10, 990}}},
        {1, 3, {{990, 990}, {10, 990}}},
        {1, 4, {{421.3, 452.7}, {578.6, 452.7}}},
        {1, 5, {{421.3, 503.1}, {578.6, 521.4}}},
        // Between f and 2f above R: 7.3 m.
        {1, 6, {{451.2, 607.3}, {548.8, 607.3}}},
        {1, 7, {{121.3, 131.7}, {301.2, 288.4}}},
        {1, 8, {{452.7, 421.3}, {452.7, 578.6}}},
        {2, 1, {{990, 10}, {990, 990}}},
        {2, 2, {{431.2, 571.3}, {589.1, 412.6}}},
    };
}

// Kept apart from the feature list because the update test also needs it to work out the cells
// expected of rail 3.
const Polyline kNewRail = {{501.7, 431.2}, {561.3, 588.4}};

// Street 4 moves below the tolerance (2 / 10000 XY units of the reference), 5 and 6 above it, 7 far outside
// R; street 8 goes and rail 3 comes.
EditFeatures EditedFeatures() {
    EditFeatures features = BaseFeatures();
    // Shifts both ends of one street. The source is checked as well as the OID, because rails 1
    // and 2 share their OIDs with streets.
    const auto move = [&](int32_t oid, double dx, double dy) {
        for (EditFeature& f : features) {
            if (f.sourceId == 1 && f.oid == oid) {
                for (auto& [x, y] : f.xy) {
                    x += dx;
                    y += dy;
                }
            }
        }
    };
    // 0.0001 is half of the tolerance of 0.0002, so the comparison must treat the street as
    // unmoved and keep its old row.
    move(4, 0.0001, 0.0);
    move(5, 3.0, -2.0);
    move(6, 1.0, 0.0);
    move(7, 20.0, 0.0);
    std::erase_if(features, [](const EditFeature& f) { return f.sourceId == 1 && f.oid == 8; });
    // Must stay the last element: WithoutNewRail takes it off again with pop_back.
    features.push_back({2, 3, kNewRail});
    return features;
}

EditFeatures WithoutNewRail() {
    EditFeatures features = EditedFeatures();
    features.pop_back();
    return features;
}

// Turns each feature into one edge between two junctions placed at its ends. The edge gets no
// vertices in between, so the host's shape for the feature is the segment joining them, and equal
// ends give a single point.
std::shared_ptr<const host::NetworkModel> EditModel(const EditFeatures& features) {
    host::NetworkBuilder b("Edited");
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddSource("Rails", host::SourceType::EdgeFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    for (const EditFeature& f : features) {
        host::EdgeSpec edge;
        edge.fromJunction = b.AddJunction(f.xy.front().first, f.xy.front().second);
        edge.toJunction = b.AddJunction(f.xy.back().first, f.xy.back().second);
        edge.sourceId = f.sourceId;
        edge.featureOid = f.oid;
        // The same cost on each edge; no test here looks at it, but only at shapes and rows.
        edge.values = {{minutes, 1.0, 1.0}};
        b.AddEdge(std::move(edge));
    }
    host::NetworkResult built = b.Build();
    EXPECT_TRUE(built.ok()) << built.error.message;
    return built.network;
}

// Creates a workspace of its own on each call, so that an edited dataset and the fresh one it is
// compared with can exist side by side under the same names.
ComPtr<INetworkDataset> PublishEdits(const EditFeatures& features, REFCLSID factory) {
    ComPtr<IWorkspaceFactory> workspaces;
    EXPECT_EQ(host::testing::CreateObject(factory, &workspaces), S_OK);
    ComPtr<IWorkspace> workspace;
    EXPECT_EQ(workspaces->Create(HxCore::BString(u"EditData"), workspace.GetAddressOf()), S_OK);
    ComPtr<INetworkDataset> dataset;
    EXPECT_EQ(
        host::CreateNetworkDataset(EditModel(features), workspace.Get(), u"Edited", dataset.GetAddressOf()),
        S_OK);
    return dataset;
}

// The edits published into the dataset as a rebuild of the network after editing does, their area marked.
void Republish(INetworkDataset* dataset, const EditFeatures& features) {
    ASSERT_EQ(host::RebuildNetworkDataset(dataset, EditModel(features)), S_OK);
    // The marked square covers R and street 6 at y = 607.3 or so, but not street 7, which moves
    // between x = 121.3 and 321.2. That street's change is therefore outside both the mark and the
    // regions used in the tests.
    static_cast<host::NetworkDataset*>(dataset)->MarkChangedArea({400, 400, 620, 620});
}

// Rings may differ by the tolerance, cell paths may not differ at all. OIDs are left out on
// purpose, since an updated table may number its rows differently from a rebuilt one.
void ExpectSameRow(const StoredRow& actual, const StoredRow& expected, double tolerance) {
    // Ends this helper on a mismatch, so that the loop below does not index past the shorter ring;
    // the calling test goes on.
    ASSERT_EQ(actual.ring.size(), expected.ring.size());
    for (size_t i = 0; i < actual.ring.size(); ++i) {
        EXPECT_NEAR(actual.ring[i], expected.ring[i], tolerance) << i;
    }
    EXPECT_EQ(actual.paths[0], expected.paths[0]);
    EXPECT_EQ(actual.paths[1], expected.paths[1]);
}

struct Writes {
    uint64_t updated;
    // Counts calls of DeleteSearchedRows, not the rows they remove.
    uint64_t deleted;
    uint64_t inserted;
};

// Runs one update and counts its writes. The result code goes through the out parameter because
// the counts take up the return value.
Writes UpdateWith(IServiceAreaIndex* index, IGeometry* region, HRESULT* hr) {
    // The counts in the return statement are read before this object is destroyed, so they cover
    // this update only.
    ScopedHooks hooks;
    *hr = index->Update(region);
    return {CallCount("ICursor.UpdateRow"), CallCount("ITable.DeleteSearchedRows"),
            CallCount("ICursor.InsertRow")};
}

// Takes one dataset through a chain of edits and updates, where the expectations of a step depend
// on the rows the previous one left. The reordering of steps would change the OIDs and counts
// further down.
TEST(ServiceAreaIndexUpdate, RowsOfTheRegionEqualAFreshRebuildAndOthersStay) {
    for (const WorkspaceCase& w : kWorkspaces) {
        SCOPED_TRACE(w.name);
        ComPtr<INetworkDataset> dataset = PublishEdits(BaseFeatures(), w.factory);
        ComPtr<IServiceAreaIndex> index = CreateIndex(dataset.Get());
        ASSERT_TRUE(index);
        ASSERT_EQ(index->Rebuild(), S_OK);
        // Kept to prove that rows outside the region are not touched, which a comparison with the
        // fresh rebuild could not show for street 7.
        const StoredRows before[2] = {ReadRows(dataset.Get(), u"Streets"), ReadRows(dataset.Get(), u"Rails")};

        // What a fresh rebuild of the edited network writes.
        ComPtr<INetworkDataset> fresh = PublishEdits(EditedFeatures(), w.factory);
        ComPtr<IServiceAreaIndex> freshIndex = CreateIndex(fresh.Get());
        ASSERT_TRUE(freshIndex);
        ASSERT_EQ(freshIndex->Rebuild(), S_OK);
        const StoredRows rebuilt[2] = {ReadRows(fresh.Get(), u"Streets"), ReadRows(fresh.Get(), u"Rails")};

        Republish(dataset.Get(), EditedFeatures());
        // Reaches up to 620 to take in street 6. Its area of 200 x 220 = 44000 stays below a tenth
        // of the extent, 96040, beyond which the tables would be rebuilt and the counts below
        // would mean nothing.
        ComPtr<IGeometry> reaching = RectanglePolygon(400, 400, 600, 620);
        HRESULT hr = E_FAIL;
        Writes writes = UpdateWith(index.Get(), reaching.Get(), &hr);
        ASSERT_EQ(hr, S_OK);
        // Streets 5 and 6 rewritten, 8 deleted, rail 3 added; street 4 moved within the tolerance stays.
        EXPECT_EQ(writes.updated, 2u);
        EXPECT_EQ(writes.deleted, 1u);
        // One insert in both workspaces: an update adds rows through a cursor even where the
        // rebuild uses the row writer.
        EXPECT_EQ(writes.inserted, 1u);

        const StoredRows after[2] = {ReadRows(dataset.Get(), u"Streets"), ReadRows(dataset.Get(), u"Rails")};
        const std::vector<int32_t> inside[2] = {{4, 5, 6}, {2, 3}};
        const std::vector<int32_t> outside[2] = {{1, 2, 3, 7}, {1}};
        for (int s = 0; s < 2; ++s) {
            SCOPED_TRACE(s);
            EXPECT_EQ(after[s].size(), inside[s].size() + outside[s].size());
            for (const int32_t key : inside[s]) {
                SCOPED_TRACE(key);
                ASSERT_TRUE(after[s].contains(key));
                // The tolerance is for street 4, whose kept row is 0.0001 away from the rebuilt
                // one in x.
                ExpectSameRow(after[s].at(key), rebuilt[s].at(key), 0.0002);
            }
            // Rows outside the region are left as they were, street 7 although it moved.
            for (const int32_t key : outside[s]) {
                SCOPED_TRACE(key);
                ASSERT_TRUE(after[s].contains(key));
                EXPECT_EQ(after[s].at(key).oid, before[s].at(key).oid);
                ExpectSameRow(after[s].at(key), before[s].at(key), 0.0);
            }
        }
        EXPECT_FALSE(after[0].contains(8));

        // Rows an update wrote compare unchanged afterwards, and street 6, between f and 2f outside R, is
        // neither found changed nor lost by an update of R.
        writes = UpdateWith(index.Get(), reaching.Get(), &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(writes.updated + writes.deleted + writes.inserted, 0u);
        // With a margin of 5, street 6's stored ring begins at 607.3 - 5 = 602.3, just above this
        // region's edge at 600. The feature and its row must be judged by the same reach, or the
        // street would look added or deleted.
        writes = UpdateWith(index.Get(), RectanglePolygon(400, 400, 600, 600).Get(), &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(writes.updated + writes.deleted + writes.inserted, 0u);
        const StoredRows last = ReadRows(dataset.Get(), u"Streets");
        ASSERT_TRUE(last.contains(6));
        ExpectSameRow(last.at(6), rebuilt[0].at(6), 0.0002);

        // Rail 3 deleted and added again: its new row's OID is not its SourceOID, so a load finds it through
        // the area.
        Republish(dataset.Get(), WithoutNewRail());
        // Takes rail 3 out of the network and so its row out of the table, which prepares the
        // insert below.
        writes = UpdateWith(index.Get(), reaching.Get(), &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(writes.deleted, 1u);
        Republish(dataset.Get(), EditedFeatures());
        writes = UpdateWith(index.Get(), reaching.Get(), &hr);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(writes.inserted, 1u);
        const StoredRows rails = ReadRows(dataset.Get(), u"Rails");
        ASSERT_TRUE(rails.contains(3));
        // The rebuild gave rails 1 and 2 the OIDs 1 and 2, the first update's insert took 3, and
        // that row was deleted. The host does not hand out 3 again, so the new row gets 4.
        EXPECT_EQ(rails.at(3).oid, 4);
        ServiceAreaIndexState state;
        VARIANT_BOOL found = VARIANT_FALSE;
        ASSERT_EQ(state.Load(dataset.Get(), &found), S_OK);
        state.SelectSamplingLevel(5.0);
        ComPtr<IEnvelope> extent;
        ASSERT_EQ(QueryOrNull<IGeoDataset>(dataset.Get())->get_Extent(extent.GetAddressOf()), S_OK);
        // Must be set before the cells are asked for, since it gives the load the area in which to
        // look for rows whose OID does not match.
        state.SetQueryExtent(extent.Get());
        CellList cells;
        state.GetSourceCells(2, 3, cells, false);
        EXPECT_EQ(cells, OracleCells(kNewRail, 5.0, state.IndexedArea().xmin, state.IndexedArea().ymin));
        // Record 1 belongs to source 2, the rails; the flag proves that the cells came through the
        // area and not through a direct fetch.
        EXPECT_TRUE(state.Records()[1].cacheFilledByArea);
    }
}

// Each ring of the region is a part of its own: street 5, changed between the two rings, keeps its row.
TEST(ServiceAreaIndexUpdate, EachPartOfTheRegionIsComparedOnItsOwn) {
    // The changes are the same as in the test above; only the region differs, so the smaller
    // counts are due to its shape.
    ComPtr<INetworkDataset> dataset = PublishEdits(BaseFeatures(), CLSID_MemoryWorkspaceFactoryA);
    ComPtr<IServiceAreaIndex> index = CreateIndex(dataset.Get());
    ASSERT_TRUE(index);
    ASSERT_EQ(index->Rebuild(), S_OK);
    const StoredRows before = ReadRows(dataset.Get(), u"Streets");
    ComPtr<INetworkDataset> fresh = PublishEdits(EditedFeatures(), CLSID_MemoryWorkspaceFactoryA);
    ComPtr<IServiceAreaIndex> freshIndex = CreateIndex(fresh.Get());
    ASSERT_TRUE(freshIndex);
    ASSERT_EQ(freshIndex->Rebuild(), S_OK);
    const StoredRows rebuilt = ReadRows(fresh.Get(), u"Streets");

    Republish(dataset.Get(), EditedFeatures());
    // The two rings cover y = 400 .. 480 and 590 .. 620. Street 5 lies between 501.1 and 521.4
    // before and after its move, well inside the gap, while street 8 runs from 421.3 to 578.6 and
    // meets the lower ring.
    ComPtr<IGeometry> region = RectanglePolygon(400, 400, 600, 480);
    ASSERT_EQ(QueryOrNull<IPolygon>(region.Get())
                  ->AppendParts(QueryOrNull<IPolygon>(RectanglePolygon(400, 590, 600, 620).Get()).Get()),
              S_OK);
    HRESULT hr = E_FAIL;
    const Writes writes = UpdateWith(index.Get(), region.Get(), &hr);
    ASSERT_EQ(hr, S_OK);
    // Street 6 rewritten, street 8 deleted, rail 3 added.
    EXPECT_EQ(writes.updated, 1u);
    EXPECT_EQ(writes.deleted, 1u);
    EXPECT_EQ(writes.inserted, 1u);
    const StoredRows after = ReadRows(dataset.Get(), u"Streets");
    EXPECT_FALSE(after.contains(8));
    ExpectSameRow(after.at(6), rebuilt.at(6), 0.0002);
    // Exact equality with the old row: had the region been taken as its envelope, 400 .. 620,
    // street 5 would have been rewritten.
    ExpectSameRow(after.at(5), before.at(5), 0.0);
}

// A region of a tenth of the extent's area or more rebuilds every table; a smaller one updates.
TEST(ServiceAreaIndexUpdate, ATenthOfTheExtentRebuilds) {
    ComPtr<INetworkDataset> dataset = PublishEdits(BaseFeatures(), CLSID_MemoryWorkspaceFactoryA);
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(QueryOrNull<IGeoDataset>(dataset.Get())->get_Extent(extent.GetAddressOf()), S_OK);
    ZANT::Vertexa::Envelope e;
    ASSERT_EQ(extent->QueryCoords(&e.xmin, &e.ymin, &e.xmax, &e.ymax), S_OK);
    // The numbers in the cases below hold only for this extent, so the test stops if the frame has
    // changed.
    ASSERT_EQ(e.xmin, 10.0);
    ASSERT_EQ(e.ymax, 990.0);
    ComPtr<IServiceAreaIndex> index = CreateIndex(dataset.Get());
    ASSERT_TRUE(index);

    struct Case {
        // Right edge of a region that starts at x = 10 and spans the full height. 108 gives 98 x
        // 980 = 96040, a tenth exactly, and 107.99 gives 96030.2, just below it.
        double xmax;
        // A rebuild truncates the tables of both sources, hence 2; an update truncates none.
        uint64_t truncates;
    };

    // 98 x 980 is exactly a tenth of 980 x 980.
    const Case cases[] = {{108.0, 2}, {107.99, 0}, {600.0, 2}};
    // The order matters: no rebuild comes before the loop, so it is the first case that fills the
    // tables the second one updates.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xmax);
        // Declared inside the loop, so that the count starts again for each case.
        ScopedHooks hooks;
        EXPECT_EQ(index->Update(RectanglePolygon(10, 10, c.xmax, 990).Get()), S_OK);
        EXPECT_EQ(CallCount("ITable.Truncate"), c.truncates);
    }
    // An envelope serves as a region of one part.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "envelope " << c.xmax);
        ComPtr<IEnvelope> region;
        ASSERT_EQ(host::testing::CreateObject(CLSID_Envelope, &region), S_OK);
        ASSERT_EQ(region->PutCoords(10, 10, c.xmax, 990), S_OK);
        ScopedHooks hooks;
        EXPECT_EQ(index->Update(region.Get()), S_OK);
        EXPECT_EQ(CallCount("ITable.Truncate"), c.truncates);
    }
}

TEST(ServiceAreaIndexUpdate, NothingToDoGivesSFalseAndWritesNothing) {
    ComPtr<IGeometry> region = RectanglePolygon(400, 400, 600, 600);
    // An existing geometry with nothing in it, as opposed to the null region, which is checked at
    // another point.
    ComPtr<IGeometry> empty = RectanglePolygon(400, 400, 600, 600);
    ASSERT_EQ(empty->SetEmpty(), S_OK);

    // In the order of the checks: no region, no loaded dataset, a workspace without index, a dataset that
    // reports no changes (no metadata), an empty region.
    ComPtr<IServiceAreaIndex> index = CreateLibraryIndex();
    ASSERT_TRUE(index);
    // S_FALSE although no dataset is loaded, so the region is checked first; the next call, with a
    // region, gets as far as the missing dataset.
    EXPECT_EQ(index->Update(nullptr), S_FALSE);
    EXPECT_EQ(index->Update(region.Get()), E_UNEXPECTED);
    EXPECT_EQ(index->Rebuild(), E_UNEXPECTED);

    ComPtr<IScratchWorkspaceFactory> scratchFactory;
    ASSERT_EQ(host::testing::CreateObject(CLSID_ScratchWorkspaceFactory, &scratchFactory), S_OK);
    ComPtr<IWorkspace> scratch;
    ASSERT_EQ(scratchFactory->CreateScratchWorkspace(HxCore::BString(u"Scratch"), scratch.GetAddressOf()),
              S_OK);
    ComPtr<INetworkDataset> inScratch;
    ASSERT_EQ(host::CreateNetworkDataset(EditModel(BaseFeatures()), scratch.Get(), u"InScratch",
                                         inScratch.GetAddressOf()),
              S_OK);
    VARIANT_BOOL found = VARIANT_FALSE;
    // Loading succeeds even in a workspace that holds no index; it is the later calls that answer
    // S_FALSE.
    ASSERT_EQ(index->Load(inScratch.Get(), &found), S_OK);
    EXPECT_EQ(index->Update(region.Get()), S_FALSE);
    EXPECT_EQ(index->Rebuild(), S_FALSE);

    ComPtr<INetworkDataset> dataset = PublishEdits(BaseFeatures(), CLSID_MemoryWorkspaceFactoryA);
    ASSERT_EQ(index->Load(dataset.Get(), &found), S_OK);
    EXPECT_EQ(index->Update(region.Get()), S_FALSE);
    // Replaces the index by one from CreateIndex, with which the same dataset passes the earlier
    // checks, so that the empty region is what stops the update.
    index = CreateIndex(dataset.Get());
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Update(empty.Get()), S_FALSE);

    // A dataset that allows no updates: neither the update nor the rebuild writes.
    static_cast<host::NetworkDataset*>(dataset.Get())->SetNoUpdates(true);
    // Loaded again after the flag is set, so that the index sees the dataset as it now is.
    ASSERT_EQ(index->Load(dataset.Get(), &found), S_OK);
    ScopedHooks hooks;
    EXPECT_EQ(index->Update(region.Get()), S_FALSE);
    // Large enough to call for a rebuild, which shows that the refusal also covers that way
    // through Update.
    EXPECT_EQ(index->Update(RectanglePolygon(0, 0, 1000, 1000).Get()), S_FALSE);
    EXPECT_EQ(index->Rebuild(), S_FALSE);
    EXPECT_EQ(CallCount("ITable.Truncate") + CallCount("IRowWriter.WriteRow") +
                  CallCount("ICursor.InsertRow") + CallCount("ICursor.UpdateRow") +
                  CallCount("ITable.DeleteSearchedRows"),
              0u);
}

// Every allocation of an update made to fail in turn: the update fails cleanly or succeeds, and a rebuild
// afterwards gives the rows of a fresh rebuild.
TEST(ServiceAreaIndexUpdate, AllocationFailuresLeaveTablesARebuildRepairs) {
    ComPtr<INetworkDataset> fresh = PublishEdits(EditedFeatures(), CLSID_MemoryWorkspaceFactoryB);
    ComPtr<IServiceAreaIndex> freshIndex = CreateIndex(fresh.Get());
    ASSERT_TRUE(freshIndex);
    ASSERT_EQ(freshIndex->Rebuild(), S_OK);
    const StoredRows rebuilt = ReadRows(fresh.Get(), u"Streets");

    ComPtr<INetworkDataset> dataset = PublishEdits(BaseFeatures(), CLSID_MemoryWorkspaceFactoryB);
    ComPtr<IServiceAreaIndex> index = CreateIndex(dataset.Get());
    ASSERT_TRUE(index);
    ComPtr<IGeometry> region = RectanglePolygon(400, 400, 600, 620);
    // Shared by the lambdas below: the second sets it and the third judges it.
    HRESULT hr = S_OK;
    const uint64_t reached = testsupport::SweepAllocations(
        [&] {
            // Each round goes back to the unedited network and its rows before publishing the
            // edits again. Without this, the rebuild that ends a round would leave the next update
            // nothing to write, and few allocations to fail.
            ASSERT_EQ(host::RebuildNetworkDataset(dataset.Get(), EditModel(BaseFeatures())), S_OK);
            ASSERT_EQ(index->Rebuild(), S_OK);
            Republish(dataset.Get(), EditedFeatures());
        },
        [&] { hr = index->Update(region.Get()); },
        [&](bool triggered) {
            // Never S_FALSE: a failure is not a workspace without index.
            EXPECT_TRUE(hr == S_OK || FAILED(hr)) << hr;
            // Without a triggered failure the update ran its normal course, which the tests above
            // cover, so only failing rounds go on to the repair.
            if (!triggered) {
                return;
            }
            // The dataset already holds the edited network, so this rebuild must match the fresh
            // one exactly, street 4 included, hence the tolerance of 0.0 below.
            ASSERT_EQ(index->Rebuild(), S_OK);
            const StoredRows repaired = ReadRows(dataset.Get(), u"Streets");
            ASSERT_EQ(repaired.size(), rebuilt.size());
            for (const auto& [key, row] : rebuilt) {
                ASSERT_TRUE(repaired.contains(key)) << key;
                ExpectSameRow(repaired.at(key), row, 0.0);
            }
        });
    RecordProperty("failuresReached", static_cast<int>(reached));
    // Guards against a sweep that passes because hardly any allocation was made to fail.
    EXPECT_GT(reached, 10u);
}

// A feature of a single vertex (a loop of no length) gets no row, and the rebuild goes on past it.
TEST(ServiceAreaIndexRebuild, PassesOverAFeatureOfOneVertex) {
    EditFeatures features = BaseFeatures();
    // Streets 4 to 8 become 5 to 9.
    for (EditFeature& f : features) {
        // The condition binds as (source is 1 and OID is at least 4) ? 1 : 0, so rails keep their
        // OIDs and OID 4 becomes free for the loop.
        f.oid += f.sourceId == 1 && f.oid >= 4 ? 1 : 0;
    }
    features.push_back({1, 4, {{250.3, 250.3}, {250.3, 250.3}}});
    ComPtr<INetworkDataset> dataset = PublishEdits(features, CLSID_MemoryWorkspaceFactoryB);
    ComPtr<IFeatureClass> streets = OpenClass(dataset.Get(), u"Streets");
    ComPtr<IFeature> loop;
    ASSERT_EQ(streets->GetFeature(4, loop.GetAddressOf()), S_OK);
    ComPtr<IGeometry> shape;
    ASSERT_EQ(loop->get_Shape(shape.GetAddressOf()), S_OK);
    LONG points = 0;
    ASSERT_EQ(QueryOrNull<IPointCollection>(shape.Get())->get_PointCount(&points), S_OK);
    // Makes sure of the premise: the host must reduce the two equal ends to one vertex, or the
    // test would not reach the case it is meant for.
    ASSERT_EQ(points, 1);
    ComPtr<IServiceAreaIndex> index = CreateIndex(dataset.Get());
    ASSERT_TRUE(index);
    ASSERT_EQ(index->Rebuild(), S_OK);
    const StoredRows rows = ReadRows(dataset.Get(), u"Streets");
    EXPECT_FALSE(rows.contains(4));
    // Nine streets less the loop.
    EXPECT_EQ(rows.size(), 8u);
    // The rows after it follow on; their OIDs are no longer their SourceOIDs.
    ASSERT_TRUE(rows.contains(9));
    // Streets 1 to 3 keep matching OIDs; from street 5 on, the row's OID is one lower, so street 9
    // is in row 8.
    EXPECT_EQ(rows.at(9).oid, 8);
}

}  // namespace
}  // namespace meridane::testing
