// The statistics of whole solves: which of the performance metrics (30210), the diagnostics record (30211),
// the log line and the clustering debug classes each DiagnosticLevel gives, what the record holds, and the
// debug classes read from the engine's text files.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/core/testing.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "solver/SolverSettingsLookup.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::registry::ScopedValue;
using platform::testing::QueryAs;

// Runs whole solves on a small line of nodes with a given cost matrix and checks the diagnostics
// they leave as messages and files. The fixture builds one depot, one route and four orders; a
// test then sets solver overrides and, where files matter, registry values naming the log folder,
// calls Solve, and reads the messages by code or the files by line. Overrides gather in one
// property set for the length of a test, so a later pass inherits what an earlier one put. The
// last test also calls the writer of the debug classes directly, after replacing its input files
// by hand.
constexpr double kDay = 44927.0;  // 2023-01-01
// A place on edge n is node n - 1 here, so the matrix must have more nodes than the highest edge
// used: E on edge 6 is node 5.
constexpr size_t kNodes = 8;

// A file that cannot be opened gives no lines, the same as an empty one. The level test relies on
// this where no log file is expected.
std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // Drops the carriage return so that comparisons hold for either style of line ending.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The cells of a CSV line without quotes in its cells.
std::vector<std::string> Cells(const std::string& line) {
    // A trailing empty cell is lost: "1,2," gives two cells. A check for six cells therefore also
    // demands that the last one is not empty.
    std::vector<std::string> cells;
    std::stringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) {
        cells.push_back(cell);
    }
    return cells;
}

// The solver, context, message list and matrix holders come from the base fixture; this class adds
// the scene, the overrides and a log folder.
class VRPSolveDiagnosticsTest : public VRPClassLoadersTest {
protected:
    // The base setup has to run first, because each step below works on the solver object or the
    // context, which this class does not create.
    void SetUp() override {
        VRPClassLoadersTest::SetUp();
        ASSERT_EQ(Settings()->put_DefaultDate(kDay), S_OK);
        // Ten minutes and a kilometre a node; the distance lets the local-orders mode cluster.
        ASSERT_EQ(solver_->TQSolver::put_AccumulateAttributeNames(StringArray({u"Meters"}).Get()), S_OK);
        std::vector<std::vector<double>> minutes(kNodes, std::vector<double>(kNodes, 0.0));
        std::vector<std::vector<double>> meters = minutes;
        for (size_t o = 0; o < kNodes; ++o) {
            for (size_t d = 0; d < kNodes; ++d) {
                // The indices are unsigned, so the smaller is taken from the larger: from 2 to 5
                // is 3 steps, 30 minutes, where 2 - 5 would wrap to a huge number.
                minutes[o][d] = 10.0 * (o > d ? o - d : d - o);
                // Ten minutes become 1000 metres, so 30 minutes between nodes 2 and 5 stand beside
                // 3000 metres.
                meters[o][d] = 100.0 * minutes[o][d];
            }
        }
        // Names and tables are given in the same order: the first table is the minutes, the second
        // the metres.
        matrix_ = MakeMatrix(context_.Get(), {u"Minutes", u"Meters"}, {minutes, meters});
        ASSERT_EQ(Settings()->putref_ExternalODCostMatrix(matrix_.Get()), S_OK);
        ASSERT_EQ(Settings()->put_InternalODCostMatrixType(TQVRPSolver::kMatrixNone), S_OK);
        ASSERT_EQ(Settings()->put_OutputLines(zantTQOutputLineStraight), S_OK);
        LocatedDepot(u"D", 1);
        Insert(
            u"Routes",
            {{u"Name", Variant(u"R")}, {u"StartDepotName", Variant(u"D")}, {u"EndDepotName", Variant(u"D")}});
        // The first element fixes the pair type, which lets the others be plain braces. The rows
        // are not in line order; E is the farthest, 50 minutes from the depot, so out and back
        // costs 100.
        for (const auto& [name, edge] : {std::pair{u"A", 4}, {u"B", 2}, {u"C", 3}, {u"E", 6}}) {
            LocatedOrder(name, edge);
        }
    }

    // The returned pointer owns no reference, since the temporary from QueryAs is gone by then. It
    // may be used only while solverObject_ holds the solver.
    ITQVRPSolver* Settings() { return QueryAs<ITQVRPSolver>(solverObject_.Get()).Get(); }

    // A failure adds the thread error's text to the test's output but does not stop the test; the
    // caller's ASSERT_EQ on the returned value does. The partial flag is dropped.
    HRESULT Solve() {
        VARIANT_BOOL partial = VARIANT_FALSE;
        const HRESULT hr = QueryAs<ITQSolver>(solverObject_.Get())
                               ->Solve(context_.Get(), messages_.Get(), nullptr, &partial);
        if (FAILED(hr)) {
            ADD_FAILURE() << platform::text::ToUtf8(platform::testing::TakeThreadError().description);
        }
        return hr;
    }

    // The texts of the messages with that code.
    std::vector<std::string> MessagesWithCode(LONG code) const {
        // This checks as well as collects: a message with the code but another type fails the
        // calling test, even where only the number of texts is used.
        std::vector<std::string> texts;
        for (const host::testing::MessageRecord& m : Messages()) {
            if (m.code == code) {
                EXPECT_EQ(m.type, 0);
                texts.push_back(platform::text::ToUtf8(m.text));
            }
        }
        return texts;
    }

    // The sum of the Routes rows' TotalCost.
    double RoutesTotalCost() const {
        const ComPtr<ITable> routes = Class(u"Routes");
        ComPtr<ICursor> cursor;
        // EXPECT is used because the fatal ASSERT macros do not compile in a function that returns
        // a value.
        EXPECT_EQ(routes->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        const LONG field = Field(routes.Get(), u"TotalCost");
        double total = 0.0;
        // The loop ends at the first call that does not return S_OK with a row. The previous row
        // is released before the next is fetched into the same pointer.
        for (ComPtr<IRow> row; cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row;) {
            HxCore::Variant value;
            EXPECT_EQ(row->get_Value(field, &value), S_OK);
            // A value of another type, such as null in a route that was not written, counts as
            // zero instead of being read as a double.
            total += value.vt == VT_R8 ? value.dblVal : 0.0;
        }
        return total;
    }

    // An ASSERT that fails in here leaves only this function, not the test that called it.
    void PutOverride(const char16_t* name, int32_t value) {
        // One set serves the whole test, so names put earlier stay in force: a flag once set to 1
        // has to be put back to 0 explicitly.
        if (!overrides_) {
            ASSERT_EQ(host::testing::CreateObject(CLSID_PropertySet, &overrides_), S_OK);
        }
        ASSERT_EQ(overrides_->SetProperty(HxCore::BString(name), Variant(value)), S_OK);
        // The set is handed over again after each change, so the test does not depend on whether
        // the solver keeps the set or reads it at once.
        ASSERT_EQ(QueryAs<ITQSolverOverrides>(solverObject_.Get())->put_SolverOverrides(overrides_.Get()),
                  S_OK);
    }

    // Appending an empty path adds a trailing separator, so the text for a folder "logs" ends in
    // one.
    std::u16string FolderText() const { return platform::text::FromUtf8((log_.Path() / "").string()); }

    // Null until the first PutOverride; a test without overrides never creates it.
    ComPtr<IPropertySet> overrides_;
    host::testing::TempFolder log_;
};

// What each level adds: nothing at 0, the record at 1, the log line from 3; the performance metrics come with
// their own flag at any level.
TEST_F(VRPSolveDiagnosticsTest, EachLevelAddsItsOwnOutput) {
    // The last two fields are the expected counts of 30211 messages and of lines in the log file;
    // the 30210 count follows from the metrics flag.
    struct Case {
        int32_t level;
        bool metrics;
        size_t records;
        size_t logLines;
    };

    // Level 0 runs with the metrics both off and on, which separates the flag from the level. The
    // row {2, true, 1, 0} expects one metrics message, one record and no log line.
    const Case cases[] = {
        {0, false, 0, 0}, {0, true, 0, 0}, {1, false, 1, 0}, {2, true, 1, 0}, {3, false, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " metrics " << c.metrics);
        const std::filesystem::path file = log_.File("vrp.log");
        // The log is appended to, so a file left by an earlier pass would raise the count.
        // Removing a file that is not there is no error.
        std::filesystem::remove(file);
        // The two values are named variables so that they last until the end of the pass; unnamed
        // temporaries would end before the solve.
        const ScopedValue folder(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"LogFolder", FolderText());
        const ScopedValue name(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"LogFile", u"vrp.log");
        PutOverride(u"DiagnosticLevel", c.level);
        // The 0 is written too, because the override set still holds the 1 of an earlier pass.
        PutOverride(u"ReturnPerformanceMetrics", c.metrics ? 1 : 0);
        // A new list makes the counts below those of this solve alone.
        messages_ = host::testing::NewMessageList();
        ASSERT_EQ(Solve(), S_OK);
        EXPECT_EQ(MessagesWithCode(30210).size(), c.metrics ? 1u : 0u);
        EXPECT_EQ(MessagesWithCode(30211).size(), c.records);
        EXPECT_EQ(Lines(file).size(), c.logLines);
        // Level 3 is the highest in the table, and it must still leave the clustering classes
        // unwritten.
        EXPECT_FALSE(std::filesystem::exists(log_.File("Nodes.csv")));
    }
}

// The record holds the nine values in order, the costs the routes were written with, and phase times that
// leave the input/output time as the rest of the solve time.
TEST_F(VRPSolveDiagnosticsTest, TheRecordHoldsTheNineValuesInOrder) {
    PutOverride(u"DiagnosticLevel", 1);
    ASSERT_EQ(Solve(), S_OK);
    const std::vector<std::string> records = MessagesWithCode(30211);
    ASSERT_EQ(records.size(), 1u);
    // The ordered type keeps the members as they stand in the text; the plain json type sorts them
    // by name, which would defeat the order check.
    const nlohmann::ordered_json record = nlohmann::ordered_json::parse(records[0]);
    std::vector<std::string> names;
    for (const auto& [name, value] : record.items()) {
        names.push_back(name);
    }
    const std::vector<std::string> expected = {"Component",
                                               "InputOrderCount",
                                               "InputRouteCount",
                                               "TotalCost",
                                               "ObjectiveValue",
                                               "ElapsedTimeInSeconds",
                                               "ODCostMatrixTimeInSeconds",
                                               "InsertionTimeInSeconds",
                                               "ImprovementTimeInSeconds",
                                               "InputOutputTimeInSeconds"};
    // Only the beginning of the list is fixed, so the record may carry more members after these.
    // The check also keeps the iterator range below within the vector.
    ASSERT_GE(names.size(), expected.size()) << records[0];
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + expected.size()), expected);
    EXPECT_EQ(record["Component"], "TQVRPSolver");
    // No caller was put on the solver in this test, unlike in the metrics test.
    EXPECT_FALSE(record.contains("Caller"));
    EXPECT_EQ(record["InputOrderCount"], 4);
    EXPECT_EQ(record["InputRouteCount"], 1);
    // Out to node 5 and back at ten minutes a node.
    EXPECT_NEAR(record["TotalCost"].get<double>(), 100.0, 1e-6);
    // Ties the message to the output: the same cost has to come from summing the written route
    // rows.
    EXPECT_NEAR(record["TotalCost"].get<double>(), RoutesTotalCost(), 1e-6);
    EXPECT_GE(record["ObjectiveValue"].get<double>(), record["TotalCost"].get<double>() - 1e-6);
    // An external matrix takes no OD solve; six decimals each.
    EXPECT_EQ(record["ODCostMatrixTimeInSeconds"].get<double>(), 0.0);
    const double phases = record["InsertionTimeInSeconds"].get<double>() +
                          record["ImprovementTimeInSeconds"].get<double>() +
                          record["InputOutputTimeInSeconds"].get<double>();
    // Four printed figures take part, each off by up to half a millionth when rounded, together
    // 2e-6; the tolerance is twice that. The matrix time is left out because it was just found to
    // be zero.
    EXPECT_NEAR(phases, record["ElapsedTimeInSeconds"].get<double>(), 4e-6);
    // As this time is what the other phases leave over, it would turn negative if they were
    // counted twice.
    EXPECT_GE(record["InputOutputTimeInSeconds"].get<double>(), 0.0);
}

// The metrics name the solver, the caller and the phase times after the framework's own values.
TEST_F(VRPSolveDiagnosticsTest, PerformanceMetricsCarryThePhaseTimes) {
    PutOverride(u"ReturnPerformanceMetrics", 1);
    // Put before the solve so that the name shows up as the second member of the metrics.
    ASSERT_EQ(QueryAs<ITQSolverImpl>(solverObject_.Get())->put_Caller(HxCore::BString(u"Tests")), S_OK);
    ASSERT_EQ(Solve(), S_OK);
    const std::vector<std::string> metrics = MessagesWithCode(30210);
    ASSERT_EQ(metrics.size(), 1u);
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(metrics[0]);
    std::vector<std::string> names;
    for (const auto& [name, value] : json.items()) {
        names.push_back(name);
    }
    const std::vector<std::string> expected = {"Component",
                                               "Caller",
                                               "SolverOverrides",
                                               "StartTime",
                                               "EndTime",
                                               "ElapsedTimeInSeconds",
                                               "ODCostMatrixTimeInSeconds",
                                               "InsertionTimeInSeconds",
                                               "ImprovementTimeInSeconds",
                                               "InputOutputTimeInSeconds"};
    // The whole list is compared here, so an added member fails the test, whereas the record above
    // may grow at its end.
    EXPECT_EQ(names, expected) << metrics[0];
    EXPECT_EQ(json["Component"], "TQVRPSolver");
    EXPECT_EQ(json["Caller"], "Tests");
}

// The log line is appended in its printf form; with an empty LogFolder the file is in the current folder.
TEST_F(VRPSolveDiagnosticsTest, TheLogLineIsAppendedUnderTheFolderOrTheCurrentOne) {
    PutOverride(u"DiagnosticLevel", 3);
    // The current folder belongs to the whole process, so it is noted before the loop changes it.
    const std::filesystem::path current = std::filesystem::current_path();
    for (const bool emptyFolder : {false, true}) {
        SCOPED_TRACE(emptyFolder ? "empty LogFolder" : "LogFolder");
        // Each pass starts again from one line; finding it still first afterwards shows that the
        // solve appended and did not truncate.
        const std::filesystem::path file = log_.Write("solve.log", "earlier line\n");
        const std::u16string folder = emptyFolder ? u"" : FolderText();
        if (emptyFolder) {
            std::filesystem::current_path(log_.Path());
        }
        const ScopedValue folderValue(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"LogFolder", folder);
        const ScopedValue name(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"LogFile", u"solve.log");
        const HRESULT hr = Solve();
        // Restored before the result is asserted, since a failed ASSERT leaves the test and later
        // tests would then run in the temporary folder.
        std::filesystem::current_path(current);
        ASSERT_EQ(hr, S_OK);
        const std::vector<std::string> lines = Lines(file);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "earlier line");
        long orders = 0;
        long routes = 0;
        double values[7] = {};
        char rest[2] = {};
        // Whatever stands before this part is not parsed; it only has to be there, which the check
        // for a position above zero ensures.
        const size_t at = lines[1].find("  Orders ");
        ASSERT_NE(at, std::string::npos) << lines[1];
        EXPECT_GT(at, 0u);
        // Two integers and six doubles make eight conversions. The closing %1s would raise the
        // count to nine if anything but blanks followed the last time.
        EXPECT_EQ(std::sscanf(lines[1].c_str() + at,
                              "  Orders %ld  Routes %ld  TotalCost %lf  TotalSolveTime %lf  ODTime %lf  "
                              "InsertTime %lf  ImproveTime %lf  Input/OutputTime %lf%1s",
                              &orders, &routes, &values[0], &values[1], &values[2], &values[3], &values[4],
                              &values[5], rest),
                  8)
            << lines[1];
        EXPECT_EQ(orders, 4);
        EXPECT_EQ(routes, 1);
        EXPECT_DOUBLE_EQ(values[0], 100.0);
        // The ten characters of the name with its blank and the seven of "100.000" make 17, so a
        // cost printed with fewer than three decimals fails.
        EXPECT_EQ(lines[1].substr(lines[1].find("TotalCost "), 17), "TotalCost 100.000");
    }
}

// At level 4 the local-orders mode turns the engine's clustering files into the four classes, the nested
// records are the engine's; the standard tuning (104) makes none.
TEST_F(VRPSolveDiagnosticsTest, LocalOrdersAtLevelFourRemakeTheDebugClasses) {
    const ScopedValue folder(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"LogFolder", FolderText());
    PutOverride(u"DiagnosticLevel", 4);
    // The clustering runs for routes that all have a dynamic seed point.
    Insert(u"RouteSeedPoints", {{u"RouteName", Variant(u"R")}, {u"SeedPointType", Variant(int32_t{1})}});
    // The mode that writes nothing goes first: after a pass with 1, Edges.csv would already exist
    // and the check for its absence could not hold.
    for (const int32_t mode : {104, 1}) {
        SCOPED_TRACE(::testing::Message() << "OptimizeForLocalOrders " << mode);
        // A stale class is replaced, never added to.
        log_.Write("Nodes.csv", "stale\n");
        PutOverride(u"OptimizeForLocalOrders", mode);
        messages_ = host::testing::NewMessageList();
        ASSERT_EQ(Solve(), S_OK);
        const std::vector<std::string> records = MessagesWithCode(30211);
        ASSERT_EQ(records.size(), 1u);
        const nlohmann::json record = nlohmann::json::parse(records[0]);
        if (mode == 104) {
            // The stale line must survive, which shows the class is neither rewritten nor deleted
            // in this mode.
            EXPECT_EQ(Lines(log_.File("Nodes.csv")), std::vector<std::string>{"stale"});
            EXPECT_FALSE(std::filesystem::exists(log_.File("Edges.csv")));
            continue;
        }
        ASSERT_TRUE(record.contains("Diagnostics")) << records[0];
        EXPECT_FALSE(record["Diagnostics"].empty());
        // The engine's own text files remain after the solve and serve as the expected values for
        // the classes.
        const std::vector<std::string> nodes = Lines(log_.File("nodes.txt"));
        ASSERT_FALSE(nodes.empty());
        const std::vector<std::string> rows = Lines(log_.File("Nodes.csv"));
        ASSERT_EQ(rows.size(), nodes.size() + 1);
        EXPECT_EQ(rows[0], "OID,X,Y,NodeID,RootNodeID,Seq");
        for (size_t i = 0; i < nodes.size(); ++i) {
            int node = 0, root = 0, seq = 0;
            double x = 0.0, y = 0.0;
            // The text holds the node before its coordinates, the class after them. With a unit
            // factor of 2, "7 200 100 7 0" becomes X 100, Y 50, NodeID 7, RootNodeID 7, Seq 0
            // behind the OID.
            ASSERT_EQ(std::sscanf(nodes[i].c_str(), "%d %lf %lf %d %d", &node, &x, &y, &root, &seq), 5);
            const std::vector<std::string> cells = Cells(rows[i + 1]);
            ASSERT_EQ(cells.size(), 6u) << rows[i + 1];
            EXPECT_NEAR(std::stod(cells[1]), x / solver_->UnitFactor(), 1e-9);
            EXPECT_NEAR(std::stod(cells[2]), y / solver_->UnitFactor(), 1e-9);
            EXPECT_EQ(std::stoi(cells[3]), node);
            EXPECT_EQ(std::stoi(cells[4]), root);
            EXPECT_EQ(std::stoi(cells[5]), seq);
        }
        for (const auto& [text, csv] : {std::pair{"edges.txt", "Edges.csv"},
                                        {"mst_edges.txt", "MSTEdges.csv"},
                                        {"rn_edges.txt", "RNEdges.csv"}}) {
            const std::vector<std::string> written = Lines(log_.File(csv));
            ASSERT_FALSE(written.empty()) << csv;
            EXPECT_EQ(written[0], "OID,X,Y,NodeID1,NodeID2,Weight,Time") << csv;
            // Only the number of rows is compared for the three edge classes; the values of an
            // edge are checked in the next test.
            EXPECT_EQ(written.size(), Lines(log_.File(text)).size() + 1) << csv;
        }
    }
}

// The debug classes from hand-written files: coordinates divided by the unit factor, a polyline per edge,
// and a short record ends the reading with the rows before it kept.
TEST_F(VRPSolveDiagnosticsTest, ShortRecordsEndTheDebugFiles) {
    const ScopedValue folder(HKEY_CURRENT_USER, kVrpSolverSettingsKey, u"LogFolder", FolderText());
    ASSERT_EQ(Solve(), S_OK);
    const double factor = solver_->UnitFactor();
    // With a factor of zero the products below would all be zero and the coordinates would prove
    // nothing.
    ASSERT_GT(factor, 0.0);
    // The second record has three of the five fields and must be dropped. The text keeps six
    // decimals, so the products have to be exact within them for the equality checks to hold.
    log_.Write("nodes.txt", "7 " + std::to_string(100.0 * factor) + " " + std::to_string(50.0 * factor) +
                                " 7 0\n8 1.0 2.0\n");
    // A full record has eight fields: two nodes, the two end points, weight and time. The second
    // stops after four.
    log_.Write("edges.txt", "7 8 0 0 " + std::to_string(30.0 * factor) + " " + std::to_string(40.0 * factor) +
                                " 2.5 3.5\n7 8 0 0\n");
    // This input is present but empty, while rn_edges.txt is not written by hand at all; either
    // way only the header line is expected.
    log_.Write("mst_edges.txt", "");
    // Called directly so that it reads the files just written by hand, without another solve in
    // between.
    ASSERT_EQ(solver_->WriteDebugClasses(context_.Get()), S_OK);
    const std::vector<std::string> nodes = Lines(log_.File("Nodes.csv"));
    ASSERT_EQ(nodes.size(), 2u);
    const std::vector<std::string> cells = Cells(nodes[1]);
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_DOUBLE_EQ(std::stod(cells[1]), 100.0);
    EXPECT_DOUBLE_EQ(std::stod(cells[2]), 50.0);
    EXPECT_EQ(cells[3], "7");

    // The CSV has no line geometry to compare, so the two end points are read from the GeoJSON
    // form of the class.
    std::ifstream in(log_.File("Edges.geojson"));
    const nlohmann::json edges = nlohmann::json::parse(in);
    ASSERT_EQ(edges["features"].size(), 1u);
    const nlohmann::json& edge = edges["features"][0];
    EXPECT_EQ(edge["geometry"]["type"], "LineString");
    EXPECT_EQ(edge["geometry"]["coordinates"], nlohmann::json::parse("[[0.0, 0.0], [30.0, 40.0]]"));
    EXPECT_EQ(edge["properties"]["NodeID1"], 7);
    EXPECT_EQ(edge["properties"]["Weight"], 2.5);
    EXPECT_EQ(edge["properties"]["Time"], 3.5);
    // A missing file gives an empty class.
    EXPECT_EQ(Lines(log_.File("MSTEdges.csv")).size(), 1u);
    EXPECT_EQ(Lines(log_.File("RNEdges.csv")).size(), 1u);
}

}  // namespace
}  // namespace meridane::testing
