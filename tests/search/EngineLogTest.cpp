// The engine's logs and debug dumps: the summary and details logs of a fixed solve against golden files
// (time stamps and timings masked), the emptying at each Initialize, silent failures, and the records of the
// origin searches dumped through the host's folder workspace.

#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/GridGenerator.h"
#include "platform/os/registry.h"

#include "search/MultiAStarEngine.h"
#include "tests/search/EngineNetwork.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ThreeLevelNetwork.h"

namespace meridane::testing {
namespace {

using host::testing::TempFolder;

constexpr const char16_t* kEngineKey = u"Software\\ZANT\\Meridane\\ODCostMatrix\\MultiAStarAlgo";

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The engine's log registry values for one test.
class LogSettings {
public:
    LogSettings(const std::string& folder, int32_t writeLogs, int32_t dumps)
        : folder_(HKEY_CURRENT_USER, kEngineKey, u"LogFolder", Wide(folder)),
          writeLogs_(HKEY_CURRENT_USER, kEngineKey, u"WriteLogs", writeLogs),
          dumps_(HKEY_CURRENT_USER, kEngineKey, u"DumpShapefiles", dumps) {}

private:
    platform::registry::ScopedValue folder_;
    platform::registry::ScopedValue writeLogs_;
    platform::registry::ScopedValue dumps_;
};

solver::SearchLocation OnEdge(int32_t eid, double position, int32_t index) {
    solver::SearchLocation location = JunctionLocation(eid, index);
    location.ElementType = solver::SearchLocation::kEdge;
    location.Position = position;
    return location;
}

// The fixed solve: a uniform 4 x 4 grid, one junction origin and one edge origin, a junction destination
// and an edge destination. Returns the full-matrix costs.
std::vector<double> FixedSolve(MultiAStarEngine* engine, EngineNetwork& network) {
    ComPtr<IForwardStar> star = network.ForwardStar();
    const std::vector<int32_t> attributes = {network.CostId()};
    EXPECT_EQ(engine->Initialize(star.Get(), attributes, {}, {}, 1, 10.0, 16, 2000, 0.0, 100), S_OK);
    engine->FullMatrix = 1;
    const std::vector<solver::SearchLocation> origins = {JunctionLocation(1, 1), OnEdge(5, 0.5, 2)};
    const std::vector<solver::SearchLocation> destinations = {JunctionLocation(16, 1), OnEdge(20, 0.25, 2)};
    EXPECT_EQ(engine->Solve(origins, nullptr, destinations, nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr,
                            nullptr, nullptr, nullptr),
              S_OK);
    std::vector<double> costs;
    for (int32_t o = 0; o < 2; ++o) {
        for (int32_t d = 0; d < 2; ++d) {
            uint64_t record = 0;
            double cost = 0.0;
            engine->GetResult(o, d, &record, &cost);
            costs.push_back(cost);
        }
    }
    return costs;
}

std::vector<double> CostsWithoutLogs(EngineNetwork& network) {
    MultiAStarEngine engine;
    return FixedSolve(&engine, network);
}

std::unique_ptr<EngineNetwork> UniformGrid() {
    return EngineNetwork::OnGrid({4, 4, 100.0, 1}, host::GridOptions::Manhattan());
}

// The structure of a log: its lines and their order, every time stamp and number masked (one "#" per
// number, so that a per-level list still shows its length).
std::string Masked(const std::string& text) {
    static const std::regex stamp(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4})");
    static const std::regex number(R"(([ =(])-?[0-9]+(\.[0-9]+)?)");
    return std::regex_replace(std::regex_replace(text, stamp, "<time>"), number, "$1#");
}

// The golden file of that name; with MERIDANE_UPDATE_GOLDEN set, the text given becomes it first.
std::string Golden(const char* name, const std::string& text) {
    const std::filesystem::path file =
        std::filesystem::path(MERIDANE_SOURCE_DIR) / "tests" / "search" / "golden" / name;
    if (const char* update = std::getenv("MERIDANE_UPDATE_GOLDEN"); update && *update) {
        std::ofstream(file, std::ios::binary) << text;
    }
    return TempFolder::Read(file);
}

int32_t Count(const std::string& text, const std::string& part) {
    int32_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST(EngineLog, SummaryAndDetailsOfAFixedSolveMatchTheirGoldenFiles) {
    std::unique_ptr<EngineNetwork> network = UniformGrid();
    TempFolder folder;
    const LogSettings settings(folder.Path().string() + "/", 1, 0);
    MultiAStarEngine engine;
    FixedSolve(&engine, *network);
    for (const char* name : {"MultiAStarSummary.txt", "MultiAStarDetails.txt"}) {
        SCOPED_TRACE(name);
        const std::string written = Masked(TempFolder::Read(folder.File(name)));
        EXPECT_EQ(written, Golden(name, written));
    }
    // Logs without dumps: the two text files only.
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"MultiAStarDetails.txt", "MultiAStarSummary.txt"}));
}

TEST(EngineLog, EachInitializeEmptiesBothFilesAndEachSolveAppendsABlock) {
    std::unique_ptr<EngineNetwork> network = UniformGrid();
    TempFolder folder;
    const LogSettings settings(folder.Path().string() + "/", 1, 0);
    for (int32_t run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        MultiAStarEngine engine;
        FixedSolve(&engine, *network);
        const std::vector<solver::SearchLocation> origins = {JunctionLocation(2, 1)};
        const std::vector<solver::SearchLocation> destinations = {JunctionLocation(3, 1)};
        ASSERT_EQ(engine.Solve(origins, nullptr, destinations, nullptr, nullptr, nullptr, 1, 0, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
                  S_OK);
        const std::string summary = TempFolder::Read(folder.File("MultiAStarSummary.txt"));
        const std::string details = TempFolder::Read(folder.File("MultiAStarDetails.txt"));
        EXPECT_EQ(Count(summary, "  Initialize  ----"), 1);
        EXPECT_EQ(Count(summary, "  Solve  ----"), 2);
        EXPECT_EQ(Count(details, "  Initialize  ----"), 1);
        EXPECT_EQ(Count(details, "  Solve  ----"), 2);
    }
}

// A folder that cannot be written, or whose name lacks its separator, changes no result: the logs and dumps
// are skipped, or go where the plain concatenation of the names puts them.
TEST(EngineLog, LogAndDumpFailuresChangeNoResult) {
    std::unique_ptr<EngineNetwork> network = UniformGrid();
    const std::vector<double> plain = CostsWithoutLogs(*network);
    TempFolder folder;
    const std::string missing = (folder.Path() / "none" / "deeper").string() + "/";
    const std::string unseparated = (folder.Path() / "run").string();
    for (const std::string& logFolder : {missing, unseparated}) {
        SCOPED_TRACE(logFolder);
        const LogSettings settings(logFolder, 1, 1);
        MultiAStarEngine engine;
        EXPECT_EQ(FixedSolve(&engine, *network), plain);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "none"));
    const std::vector<std::string> entries = folder.Entries();
    EXPECT_EQ(entries, (std::vector<std::string>{"runMultiAStarDetails.txt", "runMultiAStarSummary.txt"}));
}

std::vector<std::vector<std::string>> ReadCsv(const std::filesystem::path& file) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(TempFolder::Read(file));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::vector<std::string> cells;
        std::istringstream cellsIn(line);
        std::string cell;
        while (std::getline(cellsIn, cell, ',')) {
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(EngineLog, OriginRecordsAreDumpedThroughTheFolderWorkspace) {
    std::unique_ptr<EngineNetwork> network = UniformGrid();
    const std::vector<double> plain = CostsWithoutLogs(*network);
    TempFolder folder;
    const LogSettings settings(folder.Path().string() + "/", 0, 1);
    MultiAStarEngine engine;
    EXPECT_EQ(FixedSolve(&engine, *network), plain);
    // An exact search has no barrier or destination searches to dump.
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"OriginRecords.csv", "OriginRecords.geojson"}));

    const std::vector<std::vector<std::string>> rows = ReadCsv(folder.File("OriginRecords.csv"));
    ASSERT_GT(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"OID", "X", "Y", "FlagID", "AllocID", "PrevAlocID",
                                                 "HierLevel", "EdgeEID", "Against", "ToJuncEID", "Cost",
                                                 "EndCost", "EndImp", "TransCount", "Scanned", "Scaled"}));
    // The records on the best paths carry negated serial numbers, each path back to its origin's seed.
    std::set<std::string> onPaths;
    for (size_t r = 1; r < rows.size(); ++r) {
        if (rows[r][4].front() == '-') {
            onPaths.insert(rows[r][3] + ":" + rows[r][4]);
        }
    }
    EXPECT_GE(onPaths.size(), 4u);
    for (size_t r = 1; r < rows.size(); ++r) {
        if (rows[r][4].front() == '-' && rows[r][5] != "0") {
            EXPECT_TRUE(onPaths.count(rows[r][3] + ":" + rows[r][5])) << "row " << r;
        }
    }
    int32_t against = 0;
    bool sawQueued = false;
    for (size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string>& row = rows[r];
        ASSERT_EQ(row.size(), rows[0].size()) << r;
        EXPECT_TRUE(row[3] == "1" || row[3] == "2") << "the origin's index";
        EXPECT_EQ(row[10], row[11]) << "EndCost is the cost";
        against += row[8] == "1" ? 1 : 0;
        // The records taken from the queue come first, each origin's search in turn.
        if (row[14] == "0") {
            sawQueued = true;
        } else if (sawQueued && row[3] == rows[r - 1][3]) {
            ADD_FAILURE() << "a scanned record after a queued one of the same search, row " << r;
        }
        EXPECT_EQ(row[15], "1") << "nothing is unscaled in an exact search";
    }
    EXPECT_GT(against, 0);
}

// A hierarchical solve dumps its destination searches too: one flag per canonical destination, the records
// that climbed, those filed as transitions, and the destination's own edge unscaled.
TEST(EngineLog, DestinationRecordsOfAHierarchicalSolveAreDumped) {
    host::NetworkResult grid = host::testing::ThreeLevelNetwork({20, 20, 100.0, 3});
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    EngineNetwork network(grid.network, "Minutes", {"Oneway"});
    ComPtr<IForwardStar> star = network.ForwardStar();
    ASSERT_EQ(star->putref_HierarchyAttribute(network.Attribute("RoadClass").Get()), S_OK);
    TempFolder folder;
    const LogSettings settings(folder.Path().string() + "/", 0, 1);
    MultiAStarEngine engine;
    const std::vector<int32_t> attributes = {network.CostId()};
    ASSERT_EQ(engine.Initialize(star.Get(), attributes, {}, {}, 3, 10.0, 2, 20, 0.0, 100), S_OK);
    const std::vector<solver::SearchLocation> origins = {JunctionLocation(1, 1), JunctionLocation(400, 2)};
    const std::vector<solver::SearchLocation> destinations = {OnEdge(300, 0.4, 1), JunctionLocation(210, 2)};
    ASSERT_EQ(engine.Solve(origins, nullptr, destinations, nullptr, nullptr, nullptr, 1, 0, nullptr, nullptr,
                           nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"DestRecords.csv", "DestRecords.geojson",
                                                          "OriginRecords.csv", "OriginRecords.geojson"}));
    const std::vector<std::vector<std::string>> rows = ReadCsv(folder.File("DestRecords.csv"));
    ASSERT_GT(rows.size(), 2u);
    EXPECT_EQ(rows[0], ReadCsv(folder.File("OriginRecords.csv"))[0]);
    std::set<std::string> flags;
    int32_t against = 0;
    int32_t filed = 0;
    int32_t climbed = 0;
    for (size_t r = 1; r < rows.size(); ++r) {
        const std::vector<std::string>& row = rows[r];
        ASSERT_EQ(row.size(), rows[0].size()) << r;
        flags.insert(row[3]);
        EXPECT_EQ(row[10], row[11]) << "EndCost is the cost";
        against += row[8] == "1" ? 1 : 0;
        filed += row[13] != "0" ? 1 : 0;
        climbed += row[6] != "3" ? 1 : 0;
        if (row[7] == "300" && row[5] == "0") {
            EXPECT_EQ(row[15], "0") << "the destination's own edge is unscaled";
        }
    }
    // The canonical destinations are numbered from 0 in their sorted order.
    EXPECT_EQ(flags, (std::set<std::string>{"0", "1"}));
    EXPECT_GT(against, 0);
    EXPECT_GT(filed, 0);
    EXPECT_GT(climbed, 0);
}

}  // namespace
}  // namespace meridane::testing
