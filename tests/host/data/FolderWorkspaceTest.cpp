// Folder workspaces through their factory: opening a folder, and the CSV files its classes become when the
// workspace is released.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "tests/host/HostTestSupport.h"

namespace host {
namespace {

using testing::Create;

template <typename T>
ComPtr<T> As(IUnknown* object) {
    ComPtr<T> out;
    EXPECT_EQ(object->QueryInterface(T::kIid, reinterpret_cast<void**>(out.ReleaseAndGetAddressOf())), S_OK);
    return out;
}

ComPtr<IField> MakeField(const char16_t* name, LONG type) {
    ComPtr<IField> field = Create<IField>(CLSID_Field);
    EXPECT_EQ(field->put_Name(HxCore::BString(name)), S_OK);
    EXPECT_EQ(field->put_Type(type), S_OK);
    return field;
}

// A temporary root holding the workspace folder "ws", so that a file written outside the workspace folder
// still lands where the test can see it.
class FolderWorkspaceTest : public testing::HostTest {
protected:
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
        features_ = As<IFeatureWorkspace>(workspace_.Get());
    }

    void TearDown() override { std::filesystem::remove_all(root_); }

    // Releases the workspace, which writes its classes.
    void Release() {
        features_.Reset();
        workspace_.Reset();
    }

    static std::set<std::string> Names(const std::filesystem::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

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
    ASSERT_EQ(As<IPersist>(factory_.Get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_FolderWorkspaceFactory);
    VARIANT_BOOL flag = VARIANT_FALSE;
    ASSERT_EQ(workspace_->get_IsFolderLike(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    ASSERT_EQ(workspace_->get_IsScratch(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    HxCore::BString path;
    ASSERT_EQ(workspace_->get_PathName(&path), S_OK);
    EXPECT_EQ(platform::text::ToUtf8(path.View()), folder_.string());

    const std::string file = (folder_ / "plain.txt").string();
    std::ofstream(file) << "x";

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
    EXPECT_EQ(factory_->Create(HxCore::BString(u"W"), workspace.ReleaseAndGetAddressOf()), E_NOTIMPL);
    EXPECT_FALSE(workspace);
}

TEST_F(FolderWorkspaceTest, PointClassIsWrittenAsCsv) {
    ComPtr<IFields> fields = Create<IFields>(CLSID_Fields);
    ASSERT_EQ(fields->AddField(MakeField(u"ObjectID", FieldType::kOID).Get()), S_OK);
    ASSERT_EQ(fields->AddField(MakeField(u"Name", FieldType::kString).Get()), S_OK);
    ComPtr<IField> shape = MakeField(u"Shape", FieldType::kGeometry);
    ComPtr<IGeometryDef> definition = Create<IGeometryDef>(CLSID_GeometryDef);
    ASSERT_EQ(definition->put_GeometryType(ShapeType::kPoint), S_OK);
    ASSERT_EQ(shape->putref_GeometryDef(definition.Get()), S_OK);
    ASSERT_EQ(fields->AddField(shape.Get()), S_OK);
    ASSERT_EQ(fields->AddField(MakeField(u"Cost", FieldType::kDouble).Get()), S_OK);
    ASSERT_EQ(fields->AddField(MakeField(u"Rank", FieldType::kInteger).Get()), S_OK);

    ComPtr<IFeatureClass> stops;
    ASSERT_EQ(features_->CreateFeatureClass(HxCore::BString(u"Stops"), fields.Get(), nullptr, nullptr,
                                            FeatureType::kSimple, HxCore::BString(u"Shape"),
                                            HxCore::BString(u""), stops.ReleaseAndGetAddressOf()),
              S_OK);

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
        if (row.hasPoint) {
            ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
            ASSERT_EQ(point->PutCoords(row.x, row.y), S_OK);
            ASSERT_EQ(buffer->putref_Shape(point.Get()), S_OK);
        }
        ASSERT_EQ(buffer->put_Value(3, HxCore::Variant(row.cost)), S_OK);
        ASSERT_EQ(buffer->put_Value(4, HxCore::Variant(row.rank)), S_OK);
        HxCore::Variant oid;
        ASSERT_EQ(cursor->InsertRow(buffer.Get(), &oid), S_OK);
    }
    ASSERT_EQ(cursor->Flush(), S_OK);
    cursor.Reset();
    stops.Reset();
    Release();

    EXPECT_EQ(ReadFile("Stops.csv"),
              "ObjectID,Name,X,Y,Cost,Rank\r\n"
              "1,\"Depot\",1.5,-2,0.25,7\r\n"
              "2,\"say \"\"hi\"\", there\",1e-07,3,10,-1\r\n"
              "3,,,,123456.789,0\r\n");
}

TEST_F(FolderWorkspaceTest, ClassNamesStayInsideTheFolder) {
    ComPtr<IFields> fields = Create<IFields>(CLSID_Fields);
    ASSERT_EQ(fields->AddField(MakeField(u"ObjectID", FieldType::kOID).Get()), S_OK);
    ASSERT_EQ(fields->AddField(MakeField(u"Note, \"quoted\"", FieldType::kString).Get()), S_OK);
    const char16_t* const kNames[] = {u"../Outside", u"..", u"a/b\\c", u"/abs"};
    for (const char16_t* name : kNames) {
        ComPtr<ITable> table;
        ASSERT_EQ(features_->CreateTable(HxCore::BString(name), fields.Get(), table.ReleaseAndGetAddressOf()),
                  S_OK);
    }
    ComPtr<ITable> deleted;
    ASSERT_EQ(
        features_->CreateTable(HxCore::BString(u"Gone"), fields.Get(), deleted.ReleaseAndGetAddressOf()),
        S_OK);
    ASSERT_EQ(As<IDataset>(deleted.Get())->Delete(), S_OK);
    deleted.Reset();
    Release();

    EXPECT_EQ(Names(root_), (std::set<std::string>{"ws"}));
    EXPECT_EQ(Names(folder_), (std::set<std::string>{".._Outside.csv", "_.csv", "a_b_c.csv", "_abs.csv"}));
    EXPECT_EQ(ReadFile(".._Outside.csv"), "ObjectID,\"Note, \"\"quoted\"\"\"\r\n");
}

}  // namespace
}  // namespace host
