// Folder workspaces through their factory: opening a folder, and the CSV and GeoJSON files its classes
// become when the workspace is released.

#include "host/data/FolderWorkspace.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/json.h"
#include "platform/text/utf.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using testing::Create;
using testing::MakeFields;

// A temporary root holding the workspace folder "ws", so that a file written outside the workspace folder
// still lands where the test can see it.
class FolderWorkspaceTest : public testing::HostTest {
protected:
    // Builds the folder before opening it, because the factory refuses a path that does not exist.
    // mkdtemp replaces the X characters inside the buffer it is given, so the pattern is a
    // modifiable string and becomes root_ only after the call.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "meridane-folder-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        folder_ = root_ / "ws";
        ASSERT_TRUE(std::filesystem::create_directory(folder_));
        factory_ = Create<IWorkspaceFactory>(CLSID_FolderWorkspaceFactory);
        ASSERT_TRUE(factory_);
        ASSERT_EQ(factory_->OpenFromFile(HxCore::BString(platform::text::FromUtf8(folder_.string())),
                                         workspace_.ReleaseAndGetAddressOf()),
                  S_OK);
        // A second interface of the same workspace, with a reference of its own.
        features_ = QueryAs<IFeatureWorkspace>(workspace_.Get());
    }

    // Removes the whole root, so files that landed beside "ws" go as well.
    void TearDown() override { std::filesystem::remove_all(root_); }

    // Releases the workspace, which writes its classes.
    void Release() {
        // Both pointers keep the workspace alive, so resetting only one of them would not release
        // it and no file would be written.
        features_.Reset();
        workspace_.Reset();
    }

    // A new feature class of the workspace with those fields and the shape field "Shape".
    ComPtr<IFeatureClass> CreateFeatureClass(const char16_t* name, IFields* fields) {
        ComPtr<IFeatureClass> made;
        // A fatal assertion can only return from a void function, so a failure is recorded with
        // EXPECT_EQ and callers test the returned pointer with ASSERT_TRUE.
        EXPECT_EQ(features_->CreateFeatureClass(HxCore::BString(name), fields, nullptr, nullptr,
                                                FeatureType::kSimple, HxCore::BString(u"Shape"),
                                                HxCore::BString(u""), made.GetAddressOf()),
                  S_OK);
        return made;
    }

    // Lists the direct entries of a folder, subfolders included, without descending into them. The
    // set removes the dependence on directory order, which is unspecified.
    static std::set<std::string> Names(const std::filesystem::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Binary mode keeps "\r\n" as it was written. A file that cannot be opened reads as an empty
    // string, so tests for absence ask std::filesystem::exists instead.
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path root_;
    std::filesystem::path folder_;
    ComPtr<IWorkspaceFactory> factory_;
    ComPtr<IWorkspace> workspace_;
    ComPtr<IFeatureWorkspace> features_;
};

TEST_F(FolderWorkspaceTest, FactoryOpensExistingFoldersOnly) {
    CLSID clsid = GUID_NULL;
    ASSERT_EQ(QueryAs<IPersist>(factory_.Get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_FolderWorkspaceFactory);
    VARIANT_BOOL flag = VARIANT_FALSE;
    ASSERT_EQ(workspace_->get_IsFolderLike(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    // The flag is VARIANT_TRUE from the call before, so VARIANT_FALSE has to come from this one.
    ASSERT_EQ(workspace_->get_IsScratch(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    HxCore::BString path;
    ASSERT_EQ(workspace_->get_PathName(&path), S_OK);
    EXPECT_EQ(platform::text::ToUtf8(path.View()), folder_.string());
    ComPtr<IWorkspaceName> name;
    ASSERT_EQ(workspace_->get_WorkspaceName(name.GetAddressOf()), S_OK);
    // The workspace name leads back to a factory of the same class and to the same path, which
    // together are what OpenFromFile needs to open the folder again.
    ComPtr<IWorkspaceFactory> maker;
    ASSERT_EQ(name->get_Factory(maker.GetAddressOf()), S_OK);
    // Cleared because the first GetClassID left the expected value in it, which would hide a call
    // that writes nothing.
    clsid = GUID_NULL;
    ASSERT_EQ(QueryAs<IPersist>(maker.Get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_FolderWorkspaceFactory);
    ASSERT_EQ(name->get_PathName(&path), S_OK);
    EXPECT_EQ(platform::text::ToUtf8(path.View()), folder_.string());
    ASSERT_EQ(name->get_IsFolderLike(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);

    const std::string file = (folder_ / "plain.txt").string();
    // The temporary stream is destroyed at the end of this statement, which closes the file before
    // the factory is asked to open it.
    std::ofstream(file) << "x";

    // An empty path is a bad argument, while a path that names no folder, be it missing or a plain
    // file, is a failure to open.
    const struct {
        const char* label;
        std::u16string path;
        HRESULT expected;
    } kCases[] = {
        {"empty", u"", E_INVALIDARG},
        {"missing", platform::text::FromUtf8((root_ / "missing").string()), E_FAIL},
        {"a file", platform::text::FromUtf8(file), E_FAIL},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ComPtr<IWorkspace> workspace;
        EXPECT_EQ(factory_->OpenFromFile(HxCore::BString(c.path), workspace.ReleaseAndGetAddressOf()),
                  c.expected);
        EXPECT_FALSE(workspace);
    }
    ComPtr<IWorkspace> workspace;
    // This factory opens existing folders but does not make new workspaces.
    EXPECT_EQ(factory_->Create(HxCore::BString(u"W"), workspace.ReleaseAndGetAddressOf()), E_NOTIMPL);
    EXPECT_FALSE(workspace);
}

TEST_F(FolderWorkspaceTest, PointClassIsWrittenAsCsv) {
    // Buffer values are set by position in this list: Name is 1, Shape 2, Cost 3 and Rank 4. Shape
    // sits in the middle so that the test sees its X and Y columns take its place in the header.
    ComPtr<IFields> fields = MakeFields({{u"ObjectID", FieldType::kOID},
                                         {u"Name", FieldType::kString},
                                         {u"Shape", FieldType::kGeometry, ShapeType::kPoint},
                                         {u"Cost", FieldType::kDouble},
                                         {u"Rank", FieldType::kInteger}});

    ComPtr<IFeatureClass> stops = CreateFeatureClass(u"Stops", fields.Get());
    ASSERT_TRUE(stops);

    // The second row needs quoting for both its quotes and its comma, and its x is small enough to
    // be printed with an exponent. The third has neither name nor point, so its x and y are not
    // used.
    const struct {
        const char16_t* name;
        bool hasPoint;
        double x;
        double y;
        double cost;
        int32_t rank;
    } kRows[] = {
        {u"Depot", true, 1.5, -2.0, 0.25, 7},
        {u"say \"hi\", there", true, 1e-7, 3.0, 10.0, -1},
        {nullptr, false, 0.0, 0.0, 123456.789, 0},
    };

    ComPtr<ICursor> cursor;
    ASSERT_EQ(stops->Insert(VARIANT_TRUE, cursor.ReleaseAndGetAddressOf()), S_OK);
    for (const auto& row : kRows) {
        ComPtr<IFeatureBuffer> buffer;
        ASSERT_EQ(stops->CreateFeatureBuffer(buffer.ReleaseAndGetAddressOf()), S_OK);
        ASSERT_EQ(buffer->put_Value(
                      1, row.name ? HxCore::Variant(std::u16string_view(row.name)) : HxCore::Variant::Null()),
                  S_OK);
        // The third row never gets a shape. Its X and Y must come out as empty columns, not as 0.
        if (row.hasPoint) {
            ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
            ASSERT_EQ(point->PutCoords(row.x, row.y), S_OK);
            ASSERT_EQ(buffer->putref_Shape(point.Get()), S_OK);
        }
        ASSERT_EQ(buffer->put_Value(3, HxCore::Variant(row.cost)), S_OK);
        ASSERT_EQ(buffer->put_Value(4, HxCore::Variant(row.rank)), S_OK);
        HxCore::Variant oid;
        // No row sets ObjectID; inserting assigns 1, 2 and 3 in order.
        ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
    }
    ASSERT_EQ(cursor->Flush(), S_OK);
    cursor.Reset();
    stops.Reset();
    Release();

    // Numbers take a short form: -2.0 becomes -2, 10.0 becomes 10 and 1e-7 becomes 1e-07. Text is
    // put in quotes with inner quotes doubled, while a null name leaves its column empty and
    // without quotes, hence the run of commas in row 3.
    EXPECT_EQ(ReadFile("Stops.csv"),
              "ObjectID,Name,X,Y,Cost,Rank\r\n"
              "1,\"Depot\",1.5,-2,0.25,7\r\n"
              "2,\"say \"\"hi\"\", there\",1e-07,3,10,-1\r\n"
              "3,,,,123456.789,0\r\n");
}

TEST_F(FolderWorkspaceTest, ClassNamesStayInsideTheFolder) {
    ComPtr<IFields> fields =
        MakeFields({{u"ObjectID", FieldType::kOID}, {u"Note, \"quoted\"", FieldType::kString}});
    // Each slash or backslash becomes an underscore, so "a/b\c" is written as "a_b_c" and
    // "../Outside" as ".._Outside". The name ".." has no separator to replace and becomes "_" as a
    // whole.
    const char16_t* const kNames[] = {u"../Outside", u"..", u"a/b\\c", u"/abs"};
    for (const char16_t* name : kNames) {
        ComPtr<ITable> table;
        // Such names are accepted when the table is created; only the file names derived from them
        // differ.
        ASSERT_EQ(features_->CreateTable(HxCore::BString(name), fields.Get(), table.ReleaseAndGetAddressOf()),
                  S_OK);
    }
    ComPtr<ITable> deleted;
    ASSERT_EQ(
        features_->CreateTable(HxCore::BString(u"Gone"), fields.Get(), deleted.ReleaseAndGetAddressOf()),
        S_OK);
    // A deleted table must not be written on release, so "Gone" is missing from the exact set of
    // names below.
    ASSERT_EQ(QueryAs<IDataset>(deleted.Get())->Delete(), S_OK);
    deleted.Reset();
    Release();

    // A file that followed "../Outside" literally would appear here, next to "ws".
    EXPECT_EQ(Names(root_), (std::set<std::string>{"ws"}));
    // Four tables give eight files: each is written in both formats, even though none has a shape
    // field or a row.
    EXPECT_EQ(Names(folder_),
              (std::set<std::string>{".._Outside.csv", "_.csv", "a_b_c.csv", "_abs.csv", ".._Outside.geojson",
                                     "_.geojson", "a_b_c.geojson", "_abs.geojson"}));
    // Without rows the file is just the header line, where a field name with a comma or quotes is
    // escaped like a text value.
    EXPECT_EQ(ReadFile(".._Outside.csv"), "ObjectID,\"Note, \"\"quoted\"\"\"\r\n");
}

TEST_F(FolderWorkspaceTest, ClassIsWrittenWhenItsLastInsertCursorIsDone) {
    ComPtr<IFields> fields = MakeFields({{u"ObjectID", FieldType::kOID}, {u"Note", FieldType::kString}});
    ComPtr<ITable> log;
    ASSERT_EQ(features_->CreateTable(HxCore::BString(u"Log"), fields.Get(), log.ReleaseAndGetAddressOf()),
              S_OK);
    ComPtr<IRowBuffer> buffer;
    ASSERT_EQ(log->CreateRowBuffer(buffer.GetAddressOf()), S_OK);
    // A fatal assertion in this lambda returns only from the lambda; the test goes on with the
    // failure recorded.
    const auto insert = [&](ICursor* cursor, const char16_t* note) {
        ASSERT_EQ(buffer->put_Value(1, HxCore::Variant(std::u16string_view(note))), S_OK);
        HxCore::Variant oid;
        ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
    };
    const std::string kHeader = "ObjectID,Note\r\n";

    // While a second insert cursor is open, flushing the first writes no file.
    ComPtr<ICursor> first;
    ComPtr<ICursor> second;
    ASSERT_EQ(log->Insert(VARIANT_TRUE, first.GetAddressOf()), S_OK);
    ASSERT_EQ(log->Insert(VARIANT_TRUE, second.GetAddressOf()), S_OK);
    insert(first.Get(), u"one");
    ASSERT_EQ(first->Flush(), S_OK);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Log.csv"));
    // From here the second cursor has a row of its own, and as long as it stays open the release
    // of the first must not write the class either.
    insert(second.Get(), u"two");
    first.Reset();
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Log.csv"));

    // The flush of the last open cursor writes the class, and leaves no error information behind.
    SetErrorInfo(0, nullptr);
    // The error information was cleared just before, so whatever TakeThreadError finds comes from
    // this flush. The cursor stays open, which shows that a flush is enough and no release is
    // needed.
    ASSERT_EQ(second->Flush(), S_OK);
    EXPECT_FALSE(TakeThreadError().present);
    EXPECT_EQ(ReadFile("Log.csv"), kHeader + "1,\"one\"\r\n2,\"two\"\r\n");
    EXPECT_TRUE(std::filesystem::exists(folder_ / "Log.geojson"));

    // Releasing the last cursor writes the rows it still held; a direct cursor's too.
    insert(second.Get(), u"three");
    // The cursor took another row after its flush, and no Flush follows that row, so only this
    // release can bring it into the file.
    second.Reset();
    EXPECT_EQ(ReadFile("Log.csv"), kHeader + "1,\"one\"\r\n2,\"two\"\r\n3,\"three\"\r\n");
    ComPtr<ICursor> direct;
    ASSERT_EQ(log->Insert(VARIANT_FALSE, direct.GetAddressOf()), S_OK);
    insert(direct.Get(), u"four");
    direct.Reset();
    EXPECT_EQ(ReadFile("Log.csv"), kHeader + "1,\"one\"\r\n2,\"two\"\r\n3,\"three\"\r\n4,\"four\"\r\n");

    // A class that outlives its workspace no longer reports to it.
    Release();
    // Inserting still succeeds on the table alone, but the file keeps its four rows and "five"
    // does not appear.
    ASSERT_EQ(log->Insert(VARIANT_FALSE, direct.GetAddressOf()), S_OK);
    insert(direct.Get(), u"five");
    direct.Reset();
    EXPECT_EQ(ReadFile("Log.csv"), kHeader + "1,\"one\"\r\n2,\"two\"\r\n3,\"three\"\r\n4,\"four\"\r\n");
}

// The coordinates of a parsed GeoJSON geometry flattened to x, y, x, y, ... in the order of the text.
struct ParsedGeometry {
    std::vector<double> coordinates;
    // The flat coordinates lose the nesting, which these counts keep. For [[0,0],[1.5,0.25]] they
    // are 2, 2, 2: two points of two numbers each.
    std::vector<LONG> lengths;  // element counts of every array, depth first
};

// Walks nested arrays by recursion and appends to "out", which the caller passes in empty. A fatal
// assertion in an inner call ends only that call, so the outer ones carry on with what was
// gathered.
void Flatten(IJSONArrayReader* array, ParsedGeometry* out) {
    LONG length = 0;
    ASSERT_EQ(array->get_Length(&length), S_OK);
    // The length goes in before the elements are visited, so an outer array comes before its inner
    // ones.
    out->lengths.push_back(length);
    for (LONG i = 0; i < length; ++i) {
        JsonValueKind kind = JsonValueKind::Missing;
        ASSERT_EQ(array->GetValueKind(i, &kind), S_OK);
        if (kind == JsonValueKind::Array) {
            ComPtr<IJSONArrayReader> inner;
            ASSERT_EQ(array->ReadArray(i, inner.GetAddressOf(), nullptr), S_OK);
            Flatten(inner.Get(), out);
        } else {
            DOUBLE value = 0.0;
            ASSERT_EQ(array->ReadDouble(i, &value, nullptr), S_OK);
            out->coordinates.push_back(value);
        }
    }
}

// The texts handed out in pieces are the whole texts, cut after whole rows; a sink that stops the writer
// gets E_FAIL back.
TEST_F(FolderWorkspaceTest, LongTablesAreHandedOutInPiecesOfWholeRows) {
    ComPtr<IFields> fields = MakeFields({{u"ObjectID", FieldType::kOID},
                                         {u"Name", FieldType::kString},
                                         {u"Shape", FieldType::kGeometry, ShapeType::kPoint},
                                         {u"Cost", FieldType::kDouble}});
    ComPtr<IFeatureClass> stops = CreateFeatureClass(u"Stops", fields.Get());
    ASSERT_TRUE(stops);
    ComPtr<ICursor> cursor;
    ASSERT_EQ(stops->Insert(VARIANT_TRUE, cursor.ReleaseAndGetAddressOf()), S_OK);
    // One buffer and one point serve all rows; each pass sets the name, shape and cost again
    // before inserting.
    ComPtr<IFeatureBuffer> buffer;
    ASSERT_EQ(stops->CreateFeatureBuffer(buffer.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
    // Enough rows for a few pieces of either text.
    for (int i = 0; i < 40000; ++i) {
        // The quotes in each name make both formats escape something in every row.
        const std::u16string name = u"stop \"" + platform::text::FromUtf8(std::to_string(i)) + u"\"";
        ASSERT_EQ(buffer->put_Value(1, HxCore::Variant(std::u16string_view(name))), S_OK);
        // Thirds and sevenths give long decimals and rows of uneven length. The minus applies to
        // the integer, so row 0 has y 0 and not a negative zero.
        ASSERT_EQ(point->PutCoords(i / 7.0, -i / 3.0), S_OK);
        ASSERT_EQ(buffer->putref_Shape(point.Get()), S_OK);
        ASSERT_EQ(buffer->put_Value(3, HxCore::Variant(i * 0.1)), S_OK);
        // The object id is not needed here, and InsertRow accepts a null pointer for it.
        ASSERT_EQ(cursor->InsertRow(buffer.Get(), nullptr), S_OK);
    }
    // The writers below read the table, not the cursor, so rows the cursor still holds have to be
    // handed over first.
    ASSERT_EQ(cursor->Flush(), S_OK);
    ComPtr<ITable> table = QueryAs<ITable>(stops.Get());

    // Both writers are overloaded, and the type of each member picks the overload: one fills a
    // string, the other feeds a sink. That is why the same function name appears twice in each
    // entry.
    const struct {
        const char* label;
        HRESULT (*whole)(ITable*, std::string&);
        HRESULT (*pieces)(ITable*, const TextSink&);
        // The text each row ends with. For GeoJSON "}}" closes a nested object and the feature
        // around it, so a cut inside a feature's coordinates would not match.
        const char* rowEnd;
    } kWriters[] = {
        {"csv", &TableToCsv, &TableToCsv, "\r\n"},
        {"geojson", &TableToGeoJson, &TableToGeoJson, "}}"},
    };

    for (const auto& writer : kWriters) {
        SCOPED_TRACE(writer.label);
        std::string whole;
        ASSERT_EQ(writer.whole(table.Get(), whole), S_OK);
        std::vector<std::string> pieces;
        ASSERT_EQ(writer.pieces(table.Get(),
                                [&](std::string_view piece) {
                                    // The view is copied because its text need not outlive the
                                    // call. Returning true asks for the next piece.
                                    pieces.emplace_back(piece);
                                    return true;
                                }),
                  S_OK);
        // At least three pieces are needed to have one that is neither the first nor the last.
        ASSERT_GT(pieces.size(), 2u);
        std::string joined;
        for (size_t i = 0; i < pieces.size(); ++i) {
            // The last piece is exempt, since it may carry text that follows the final row, such
            // as the end of the GeoJSON collection.
            if (i + 1 < pieces.size()) {
                EXPECT_TRUE(pieces[i].ends_with(writer.rowEnd)) << i;
            }
            joined += pieces[i];
        }
        EXPECT_EQ(joined, whole);
        // The sink refuses the first piece, so a count of 1 proves that the writer stops at once
        // and does not offer the rest.
        int calls = 0;
        EXPECT_EQ(writer.pieces(table.Get(),
                                [&](std::string_view) {
                                    ++calls;
                                    return false;
                                }),
                  E_FAIL);
        EXPECT_EQ(calls, 1);
    }
}

TEST_F(FolderWorkspaceTest, FeatureClassIsWrittenAsGeoJson) {
    // Shape is field 1 here, so Name is set at position 2 and Cost at 3. The quotes in the field
    // name test the escaping of property keys.
    ComPtr<IFields> fields = MakeFields({{u"ObjectID", FieldType::kOID},
                                         {u"Shape", FieldType::kGeometry, ShapeType::kPolygon},
                                         {u"Name \"n\"", FieldType::kString},
                                         {u"Cost", FieldType::kDouble}});
    ComPtr<IFeatureClass> areas = CreateFeatureClass(u"Areas", fields.Get());
    ASSERT_TRUE(areas);

    // A clockwise square [0, 4]^2 with a counter-clockwise hole [1, 2]^2, a line, a point and a row without
    // a shape.
    const auto points = [](REFCLSID clsid, std::vector<double> xyz) {
        ComPtr<IPointCollection> made = Create<IPointCollection>(clsid);
        // The numbers are x, y, z triples, so the 15 of the square make 5 points. The z values do
        // not appear in the expected coordinates, which hold x and y only.
        EXPECT_EQ(made->SetPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data()), S_OK);
        return QueryAs<IGeometry>(made.Get());
    };
    // Each ring repeats its first point at the end, giving five points for four corners.
    ComPtr<IGeometry> square = points(CLSID_Polygon, {0, 0, 0, 0, 4, 0, 4, 4, 0, 4, 0, 0, 0, 0, 0});
    ComPtr<IGeometry> hole = points(CLSID_Polygon, {1, 1, 0, 2, 1, 0, 2, 2, 0, 1, 2, 0, 1, 1, 0});
    // Adds the hole as a second ring of the square, so the two are stored as the shape of one row.
    ASSERT_EQ(QueryAs<IPolygon>(square.Get())->AppendParts(QueryAs<IPolygon>(hole.Get()).Get()), S_OK);
    ComPtr<IGeometry> line = points(CLSID_Polyline, {0, 0, 0, 1.5, 0.25, 0});
    // Created as IGeometry to fit the row table below; the coordinates are set through the IPoint
    // interface of the same object.
    ComPtr<IGeometry> point = Create<IGeometry>(CLSID_Point);
    ASSERT_EQ(QueryAs<IPoint>(point.Get())->PutCoords(-1.5, 1e-7), S_OK);

    struct Row {
        ComPtr<IGeometry> shape;
        const char16_t* name;
        double cost;
    };

    const Row kRows[] = {
        {square, u"Park", 0.5},
        {line, nullptr, 12.0},
        {point, u"Gate", -3.25},
        {nullptr, u"Nowhere", 0.0},
    };
    ComPtr<ICursor> cursor;
    ASSERT_EQ(areas->Insert(VARIANT_TRUE, cursor.ReleaseAndGetAddressOf()), S_OK);
    for (const Row& row : kRows) {
        ComPtr<IFeatureBuffer> buffer;
        ASSERT_EQ(areas->CreateFeatureBuffer(buffer.ReleaseAndGetAddressOf()), S_OK);
        // The last row passes a null shape explicitly, where the CSV test leaves the shape unset.
        ASSERT_EQ(buffer->putref_Shape(row.shape.Get()), S_OK);
        ASSERT_EQ(buffer->put_Value(
                      2, row.name ? HxCore::Variant(std::u16string_view(row.name)) : HxCore::Variant::Null()),
                  S_OK);
        ASSERT_EQ(buffer->put_Value(3, HxCore::Variant(row.cost)), S_OK);
        HxCore::Variant oid;
        ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
    }
    // There is no Flush in this test: the rows reach the class through the release of the cursor.
    cursor.Reset();
    areas.Reset();
    Release();

    ComPtr<IJSONObjectReader> collection;
    std::string error;
    // The file is parsed instead of compared as text, so spacing and the order of members do not
    // matter.
    ASSERT_EQ(platform::json::Parse(ReadFile("Areas.geojson"), collection.GetAddressOf(), &error), S_OK)
        << error;
    HxCore::BString type;
    ASSERT_EQ(collection->ReadString(HxCore::BString(u"type"), &type, nullptr), S_OK);
    EXPECT_EQ(type.View(), u"FeatureCollection");
    ComPtr<IJSONArrayReader> features;
    ASSERT_EQ(collection->ReadArray(HxCore::BString(u"features"), features.GetAddressOf(), nullptr), S_OK);
    LONG count = 0;
    ASSERT_EQ(features->get_Length(&count), S_OK);
    // Fatal because the count bounds the loop that indexes kExpected, which has four entries.
    ASSERT_EQ(count, 4);

    // The polygon's lengths read as 2 rings, then 5 for the first ring and a 2 for each of its
    // points, then the same for the hole. The line has 2 points of 2 numbers, and the point is a
    // single array of 2.
    const struct {
        const char16_t* type;
        std::vector<double> coordinates;
        std::vector<LONG> lengths;
        LONG oid;
        const char16_t* name;
        double cost;
    } kExpected[] = {
        // Rings reversed: the exterior counter-clockwise, the hole clockwise, in one polygon.
        {u"Polygon",
         {0, 0, 4, 0, 4, 4, 0, 4, 0, 0, 1, 1, 1, 2, 2, 2, 2, 1, 1, 1},
         {2, 5, 2, 2, 2, 2, 2, 5, 2, 2, 2, 2, 2},
         1,
         u"Park",
         0.5},
        {u"LineString", {0, 0, 1.5, 0.25}, {2, 2, 2}, 2, nullptr, 12.0},
        {u"Point", {-1.5, 1e-7}, {2}, 3, u"Gate", -3.25},
        {nullptr, {}, {}, 4, u"Nowhere", 0.0},
    };

    for (LONG i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const auto& expected = kExpected[i];
        ComPtr<IJSONObjectReader> feature;
        ASSERT_EQ(features->ReadObject(i, feature.GetAddressOf(), nullptr), S_OK);
        ASSERT_EQ(feature->ReadString(HxCore::BString(u"type"), &type, nullptr), S_OK);
        EXPECT_EQ(type.View(), u"Feature");
        ComPtr<IJSONObjectReader> geometry;
        VARIANT_BOOL found = VARIANT_FALSE;
        ASSERT_EQ(feature->ReadObject(HxCore::BString(u"geometry"), geometry.GetAddressOf(), &found), S_OK);
        // A row without a shape must still have a "geometry" member whose value is null. The kind
        // starts as Missing, so a call that writes nothing fails the check.
        if (!expected.type) {
            JsonValueKind kind = JsonValueKind::Missing;
            ASSERT_EQ(feature->GetValueKind(HxCore::BString(u"geometry"), &kind), S_OK);
            EXPECT_EQ(kind, JsonValueKind::Null);
        } else {
            ASSERT_EQ(found, VARIANT_TRUE);
            ASSERT_EQ(geometry->ReadString(HxCore::BString(u"type"), &type, nullptr), S_OK);
            EXPECT_EQ(type.View(), expected.type);
            ComPtr<IJSONArrayReader> coordinates;
            ASSERT_EQ(
                geometry->ReadArray(HxCore::BString(u"coordinates"), coordinates.GetAddressOf(), nullptr),
                S_OK);
            ParsedGeometry parsed;
            Flatten(coordinates.Get(), &parsed);
            // The doubles are compared exactly, so 1e-7 has to survive being written as text and
            // parsed again.
            EXPECT_EQ(parsed.coordinates, expected.coordinates);
            EXPECT_EQ(parsed.lengths, expected.lengths);
        }
        ComPtr<IJSONObjectReader> properties;
        ASSERT_EQ(feature->ReadObject(HxCore::BString(u"properties"), properties.GetAddressOf(), nullptr),
                  S_OK);
        LONG oid = 0;
        DOUBLE cost = 0.0;
        HxCore::BString name;
        ASSERT_EQ(properties->ReadInteger(HxCore::BString(u"ObjectID"), &oid, nullptr), S_OK);
        ASSERT_EQ(properties->ReadDouble(HxCore::BString(u"Cost"), &cost, nullptr), S_OK);
        // Cleared because the geometry lookup may have left it VARIANT_TRUE, and the line's null
        // name has to be reported as not found.
        found = VARIANT_FALSE;
        ASSERT_EQ(properties->ReadString(HxCore::BString(u"Name \"n\""), &name, &found), S_OK);
        EXPECT_EQ(oid, expected.oid);
        EXPECT_EQ(cost, expected.cost);
        // Reading a null name still returns S_OK; only the found flag tells it from a text.
        EXPECT_EQ(found != VARIANT_FALSE, expected.name != nullptr);
        if (expected.name) {
            EXPECT_EQ(name.View(), expected.name);
        }
        // The shape field is the geometry, not a property.
        JsonValueKind kind = JsonValueKind::Null;
        // The kind starts as Null, so Missing has to come from the call, and a "Shape" property
        // written as null would fail the check.
        ASSERT_EQ(properties->GetValueKind(HxCore::BString(u"Shape"), &kind), S_OK);
        EXPECT_EQ(kind, JsonValueKind::Missing);
    }
}

}  // namespace
}  // namespace host
