// An interrupt while a network file is read ends the reading, in every network format, with exit code 1.

#include "tools/NetworkLoader.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include "tools/InterruptibleCancelTracker.h"
#include "tools/ToolError.h"

namespace meridane::tools::testing {
namespace {

using ::testing::HasSubstr;

// Builds a small chain network as text in three formats, writes each to a temporary folder and
// loads it twice. With the interrupt already requested, the first load must throw a ToolError;
// once the request is cleared, the second must return a network. The second load proves the text
// itself is valid, so the first failure can only come from the interrupt.
TEST(NetworkLoaderTest, AnInterruptEndsTheReadingOfEveryFormat) {
    host::testing::TempFolder folder;
    std::string hnet = "network name=N kind=2 sr=projected:9\nattribute Minutes cost units=21\n";
    // The readers report every 65,536 lines; the .gr reader from the end of the first such block on.
    std::string gr = "p sp 70001 70000\n";
    // Arc i runs from node i to i + 1, so 70,000 arcs need the 70,001 nodes the header gives.
    for (int i = 1; i <= 70000; ++i) {
        gr += "a " + std::to_string(i) + " " + std::to_string(i + 1) + " 1\n";
    }
    std::string geojson = "{\"type\": \"FeatureCollection\", \"features\": [";
    for (int i = 1; i <= 3000; ++i) {
        hnet += "junction " + std::to_string(i) + " " + std::to_string(i) + " 0\n";
        // An edge needs both its junctions written before it, so edge i - 1 follows junction i;
        // 3,000 junctions give 2,999 edges.
        if (i > 1) {
            hnet += "edge " + std::to_string(i - 1) + " " + std::to_string(i - 1) + " " + std::to_string(i) +
                    " Minutes=1/1\n";
        }
        geojson += std::string(i == 1 ? "" : ",") +
                   "{\"type\": \"Feature\", \"properties\": {}, \"geometry\": {\"type\": \"LineString\", "
                   "\"coordinates\": [[" +
                   std::to_string(i * 1e-4) + ", 0], [" + std::to_string((i + 1) * 1e-4) + ", 0]]}}";
    }
    geojson += "]}";
    for (const auto& [name, text] :
         {std::pair{"n.hnet", hnet}, std::pair{"n.gr", gr}, std::pair{"n.geojson", geojson}}) {
        SCOPED_TRACE(name);
        NetworkOptions options;
        options.network = folder.Write(name, text);
        InterruptibleCancelTracker::RequestInterrupt();
        try {
            LoadNetwork(options, nullptr);
            ADD_FAILURE() << "read to the end";
        } catch (const ToolError& error) {
            EXPECT_EQ(error.ExitCode(), kExitSolveFailed);
            EXPECT_THAT(error.what(), HasSubstr("interrupted"));
        }
        // The request stays set until it is cleared, and would end the next load too.
        InterruptibleCancelTracker::ClearInterrupt();
        EXPECT_NE(LoadNetwork(options, nullptr), nullptr);
    }
}

}  // namespace
}  // namespace meridane::tools::testing
