// The output writer on classes the test fills itself, and the output folder's whole-or-nothing rule.

#include "tools/OutputWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/result.h"
#include "host/model/HnetParser.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/support/ContextFixture.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/TempFolder.h"
#include "tools/ToolError.h"

namespace meridane::tools::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fills classes of a small solve context with rows, writes them through the output writer into an
// OutputFolder, and reads the resulting files back. The fixture builds the context from a network
// of two junctions and one edge, and its helpers add a class and its rows. A test then writes the
// classes and calls Commit; files appear under the target path only after Commit, so the checks on
// them come last. Two further tests cover a folder that is dropped without Commit and a target
// path that is already taken by a file.
constexpr char kNetwork[] =
    "network name=N kind=2 sr=projected:9\nattribute Minutes cost units=21\n"
    "junction 1 0 0\njunction 2 1 0\nedge 1 1 2 Minutes=1/1\n";

// The object ID comes before these fields, as the CSV header below shows, so Name has index 1 and
// Total index 2 in AddRow.
constexpr host::testing::FieldDescription kFields[] = {{u"Name", host::FieldType::kString},
                                                       {u"Total", host::FieldType::kDouble}};

class OutputWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before each test, so registering again in the same process must also return S_OK.
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        ASSERT_EQ(
            host::testing::ContextFixture::Create(host::ParseHnet(kNetwork).network, u"C", u"N", &fixture_),
            S_OK);
    }

    // Adds a class with the fields above to the context. The output flag is set on the definition
    // before the context takes it, and the opposite value goes to CreateClassDefinition.
    ComPtr<ITable> AddClass(std::u16string_view name, bool output) {
        ComPtr<IClassDefinition> definition;
        EXPECT_EQ(host::testing::CreateClassDefinition(name, CLSID_Row, host::ShapeType::kNull, kFields,
                                                       !output, definition.GetAddressOf()),
                  S_OK);
        EXPECT_EQ(definition->put_IsOutput(output ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        ComPtr<ITable> table;
        EXPECT_EQ(fixture_->AddClass(definition.Get(), table.GetAddressOf()), S_OK);
        // ASSERT macros work only in functions that return void, so a missing class is reported by
        // an exception, which ends the test before the null pointer is used.
        if (!table) {
            throw std::runtime_error("no class");
        }
        return table;
    }

    // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes on.
    // The values are set before Store writes the row.
    static void AddRow(ITable* table, std::u16string_view name, double total) {
        ComPtr<IRow> row;
        ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->put_Value(1, HxCore::Variant(name)), S_OK);
        ASSERT_EQ(row->put_Value(2, HxCore::Variant(total)), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }

    host::testing::TempFolder folder_;
    std::unique_ptr<host::testing::ContextFixture> fixture_;
};

TEST_F(OutputWriterTest, WritesOnlyTheOutputClassesEachUnderASafeName) {
    ComPtr<ITable> lines = AddClass(u"Lines", true);
    // The comma and the quotes force the CSV writer to quote the cell and double the inner quotes.
    AddRow(lines.Get(), u"a, \"quoted\"", 1.5);
    AddRow(lines.Get(), u"b", 2.0);
    AddClass(u"InputOnly", false);
    // Taken as a path, this name would put the file beside "out" instead of inside it.
    AddRow(AddClass(u"../Escape", true).Get(), u"c", 3.0);
    OutputFolder output(folder_.File("out"));
    const std::vector<WrittenClass> written =
        WriteOutputClasses(fixture_->Context(), OutputFormat::Csv, output);
    output.Commit();
    // Three classes were added, but InputOnly is no output class, so two remain, in the order they
    // were added.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].name, "Lines");
    EXPECT_EQ(written[0].rows, 2);
    // Strings are quoted even when they need not be, as "b" shows; 2.0 is written as 2, and lines
    // end in CRLF.
    EXPECT_EQ(host::testing::TempFolder::Read(folder_.File("out/Lines.csv")),
              "ObjectID,Name,Total\r\n1,\"a, \"\"quoted\"\"\",1.5\r\n2,\"b\",2\r\n");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.File("out"))) {
        files.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order, hence the sorting. The expected list relies on byte
    // order: the safe name for "../Escape" comes before the marker file, and the marker before
    // "Lines.csv".
    std::sort(files.begin(), files.end());
    EXPECT_THAT(files, ElementsAre(written[1].fileName, OutputFolder::kMarkerFileName, "Lines.csv"));
    EXPECT_THAT(written[1].fileName, ::testing::Not(HasSubstr("/")));
    EXPECT_THAT(folder_.Entries(), ElementsAre("out"));
}

// The element classes of the context's traversal result that hold rows, under their own names.
TEST_F(OutputWriterTest, TraversalClassesWithRowsAreWrittenUnderTheirNames) {
    OutputFolder output(folder_.File("out"));
    // The context has no traversal result yet, so nothing is written and the list is empty. The
    // same folder then takes the later write.
    EXPECT_TRUE(WriteTraversalClasses(fixture_->Context(), OutputFormat::Csv, output).empty());

    ComPtr<ITraversalResult> result;
    ASSERT_EQ(platform::com::CreateRunning(CLSID_TraversalResult, &result), S_OK);
    // The result is initialized before the context receives it, and its element classes are
    // fetched only afterwards.
    ASSERT_EQ(result->Initialize(HxCore::BString(u"C"), nullptr, VARIANT_FALSE), S_OK);
    ComPtr<ISolveContextEdit> edit;
    ASSERT_EQ(fixture_->Context()->QueryInterface(ISolveContextEdit::kIid,
                                                  reinterpret_cast<void**>(edit.GetAddressOf())),
              S_OK);
    ASSERT_EQ(edit->putref_TraversalResult(result.Get()), S_OK);
    ComPtr<IFeatureClass> edges;
    ASSERT_EQ(result->get_ElementClass(host::ElementTypeCode::kEdge, edges.GetAddressOf()), S_OK);
    // Only the edge class gets rows. The result's other element classes stay empty and must not
    // appear, so exactly one class is written.
    for (int i = 0; i < 2; ++i) {
        ComPtr<IRow> row;
        ASSERT_EQ(edges->CreateRow(row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }
    const std::vector<WrittenClass> written =
        WriteTraversalClasses(fixture_->Context(), OutputFormat::GeoJson, output);
    output.Commit();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].name, "TraversalEdges");
    EXPECT_EQ(written[0].rows, 2);
    EXPECT_THAT(folder_.Entries(), ElementsAre("out"));
    EXPECT_THAT(host::testing::TempFolder::Read(folder_.File("out/TraversalEdges.geojson")),
                HasSubstr("\"FeatureCollection\""));
}

TEST_F(OutputWriterTest, AFolderNeverCommittedLeavesNothing) {
    AddRow(AddClass(u"Lines", true).Get(), u"a", 1.0);
    {
        // The scope ends without Commit, so the destructor has to remove what was already written.
        OutputFolder output(folder_.File("out"));
        WriteOutputClasses(fixture_->Context(), OutputFormat::GeoJson, output);
    }
    EXPECT_TRUE(folder_.Entries().empty());
}

TEST_F(OutputWriterTest, AnOutputThatIsAFileIsRefused) {
    folder_.Write("out", "a file");
    try {
        // The constructor itself must refuse, before a solve result is written anywhere.
        OutputFolder output(folder_.File("out"));
        ADD_FAILURE() << "accepted";
    } catch (const ToolError& error) {
        EXPECT_EQ(error.ExitCode(), kExitBadInput);
        EXPECT_THAT(error.what(), HasSubstr("exists and is not a folder"));
    }
    // The user's file is still there, and no staging folder was left beside it.
    EXPECT_THAT(folder_.Entries(), ElementsAre("out"));
}

}  // namespace
}  // namespace meridane::tools::testing
