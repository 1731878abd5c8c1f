/*
 * Writes small route indexes into temporary folders, opens them through the registry and checks
 * the slots, messages and loaded contents. The path is the same in each registry test: WriteIndex
 * returns a base path, OpenRouteIndex turns it into a slot or -1, and Entry gives the loaded data
 * for a slot. The failure cases damage one file between writing and opening. Most tests use a
 * registry of their own, while the threaded one goes through the process-wide instance.
 */
#include "routeindex/RouteIndexRegistry.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "tests/routeindex/SmallRouteIndex.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Threads.h"

namespace meridane::testing {
namespace {

using host::testing::TempFolder;

// Messages arrive as UTF-16, so the expected texts are converted once here for direct comparison.
const std::u16string kFailure = platform::text::FromUtf8(RouteIndexRegistry::kFailureMessage);
const std::u16string kReindex = platform::text::FromUtf8(IndexedTravelModeTable::kUnsupportedVersion);

// The mapped views of files under the folder, from the process's memory map.
size_t ViewsUnder(const std::filesystem::path& folder) {
    // Linux lists one mapping per line here, with the path of the backing file at the end. The
    // result therefore counts mappings, not files: a file mapped twice counts twice.
    std::ifstream maps("/proc/self/maps");
    size_t views = 0;
    for (std::string line; std::getline(maps, line);) {
        if (line.find(folder.string()) != std::string::npos) {
            ++views;
        }
    }
    return views;
}

class Registry : public ::testing::Test {
protected:
    // This runs before each fixture test in the same process, so a repeated registration must
    // return S_OK too. A failure here keeps the test body from running.
    void SetUp() override { ASSERT_EQ(host::RegisterClasses(), S_OK); }

    // Members are destroyed in reverse order, so the registry goes while the folder object still
    // exists. Keep the folder declared first.
    TempFolder folder_;
    RouteIndexRegistry registry_;
    std::vector<std::u16string> messages_;
};

TEST_F(Registry, LoadsAWrittenIndexOnceAndKeepsItsTravelModes) {
    const std::u16string base = WriteIndex(folder_.Path(), SmallRouteIndex());
    const int32_t slot = registry_.OpenRouteIndex(base, messages_);
    // A fatal check, because -1 must not reach Entry below.
    ASSERT_EQ(slot, 0);
    EXPECT_TRUE(messages_.empty());
    EXPECT_GT(ViewsUnder(folder_.Path()), 0u);
    const RouteIndexEntry& entry = registry_.Entry(slot);
    // Two network edges give four edge elements, one for each direction.
    EXPECT_EQ(entry.graph.count(kRouteIndexEdge), 4u);
    EXPECT_TRUE(entry.graph.order().is_mapped());
    // The second argument false asks for the against direction. With E = 2, network edge 2 is
    // looked up at edgeToIndex[E + 1 + 2] = edgeToIndex[5], which holds 3; along, it would be
    // edgeToIndex[2] = 2.
    EXPECT_EQ(entry.id_map.get_index_edge_id(2, false), 3u);
    EXPECT_EQ(entry.travel_modes.build_time, 0x1234567890ull);
    ASSERT_EQ(entry.travel_modes.modes.size(), 1u);
    const IndexedTravelMode& mode = entry.travel_modes.modes[0];
    ASSERT_TRUE(mode.travel_mode);
    HxCore::BString name;
    ASSERT_EQ(mode.travel_mode->get_ImpedanceAttributeName(&name), S_OK);
    EXPECT_EQ(name.View(), u"Minutes");
    // Both weight lists come from the single travel mode in SmallRouteIndex, {0, 1} and {1, 0}.
    // Their mirrored order would expose a swap of the two.
    EXPECT_EQ(mode.first_weights, (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(mode.second_weights, (std::vector<uint64_t>{1, 0}));

    // A loaded index is never read again: with its files gone it still opens, in the same slot.
    std::filesystem::remove_all(folder_.Path());
    EXPECT_EQ(registry_.OpenRouteIndex(base, messages_), slot);
    EXPECT_EQ(registry_.Size(), 1u);
    // The reference taken before the second open must still be valid. The value is the last of
    // weight 1's edge values {20, 21, 22, 23}, still readable because a mapping outlives the
    // removal of its file.
    EXPECT_EQ(entry.graph.get_element_weight({kRouteIndexEdge, 3}, 1), 23.0f);
}

TEST_F(Registry, BasePathsDifferingInCaseAreTwoIndexes) {
    // The two file sets differ only in the case of their names, so this needs a case-sensitive
    // file system; elsewhere the second write would land on the first.
    const std::u16string lower = WriteIndex(folder_.Path(), SmallRouteIndex(), "streets");
    const std::u16string upper = WriteIndex(folder_.Path(), SmallRouteIndex(), "Streets");
    EXPECT_EQ(registry_.OpenRouteIndex(lower, messages_), 0);
    EXPECT_EQ(registry_.OpenRouteIndex(upper, messages_), 1);
    EXPECT_EQ(registry_.OpenRouteIndex(lower, messages_), 0);
}

TEST_F(Registry, FailuresLeaveTheRegistryAsItWas) {
    // Each case sets exactly one of removed and patched, the extension of the file to delete or to
    // overwrite. The offset and value matter only for a patch.
    struct Case {
        const char* name;
        const char* removed;
        const char* patched;
        uint64_t offset;
        uint64_t value;
        std::u16string message;
    };

    // The version cases lie on either side of the accepted range: 0x20000 >> 16 is 2 and 0x40001
    // >> 16 is 4, while 3 is read. They expect the text about an unsupported version, the two
    // cases of bad sizes in .tix the mapping error, and the rest the general failure text.
    const Case cases[] = {
        {"no .tix", ".tix", nullptr, 0, 0, kFailure},
        {"no .iix", ".iix", nullptr, 0, 0, kFailure},
        {"no graph file", ".lix", nullptr, 0, 0, kFailure},
        {"no order file", ".graph.iperm", nullptr, 0, 0, kFailure},
        {"version 2", nullptr, ".tix", 0, 0x20000, kReindex},
        {"version 4", nullptr, ".tix", 0, 0x40001, kReindex},
        {"travel modes past the end", nullptr, ".tix", 8, 2,
         platform::text::FromUtf8(Memory_mapped_file::kCannotMapView)},
        {"text of 2^31 bytes", nullptr, ".tix", 24, uint64_t{1} << 31,
         platform::text::FromUtf8(Memory_mapped_file::kCannotMapView)},
        {"corrupt .wix", nullptr, ".wix", 0, 5, kFailure},
        {"corrupt .iix", nullptr, ".iix", 0, 5, kFailure},
        {"inconsistent .aix.0", nullptr, ".aix.0", 24, 2, kFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::u16string base = WriteIndex(folder.Path(), SmallRouteIndex());
        if (c.removed) {
            std::filesystem::remove(FileOf(base, c.removed));
        } else {
            // The value is a uint64_t, so eight bytes are overwritten at the offset.
            PatchValue(FileOf(base, c.patched), c.offset, c.value);
        }
        std::vector<std::u16string> messages;
        EXPECT_EQ(registry_.OpenRouteIndex(base, messages), -1);
        // A failed open gives exactly one message, not one for each file or layer that noticed it.
        EXPECT_EQ(messages, std::vector<std::u16string>{c.message});
        // The registry is shared by all the cases, so an entry left behind by one would also show
        // in those after it.
        EXPECT_EQ(registry_.Size(), 0u);
        // Files mapped before the failure was noticed must be unmapped again.
        EXPECT_EQ(ViewsUnder(folder.Path()), 0u);
    }
}

TEST_F(Registry, VersionsOfTheThirdGenerationAreRead) {
    // Both ends of the accepted range and a value inside it: the low 16 bits do not affect whether
    // the index is read.
    for (const uint64_t version : {0x30000ull, 0x3FFFFull, 0x31234ull}) {
        SCOPED_TRACE(version);
        TempFolder folder;
        RouteIndexDescription d = SmallRouteIndex();
        d.version = version;
        d.travelModes.clear();
        // A new registry each round makes the expected slot 0 every time.
        RouteIndexRegistry registry;
        std::vector<std::u16string> messages;
        const int32_t slot = registry.OpenRouteIndex(WriteIndex(folder.Path(), d), messages);
        ASSERT_EQ(slot, 0);
        EXPECT_TRUE(registry.Entry(slot).travel_modes.modes.empty());
    }
}

TEST_F(Registry, TheIndexPastTheCapacityGivesNoSlotAndNoMessage) {
    std::vector<std::u16string> bases;
    // The bound is inclusive, so this writes kCapacity + 1 indexes; the last one is the index that
    // finds no room.
    for (size_t i = 0; i <= RouteIndexRegistry::kCapacity; ++i) {
        bases.push_back(WriteIndex(folder_.Path(), SmallRouteIndex(), "n" + std::to_string(i)));
    }
    for (size_t i = 0; i < RouteIndexRegistry::kCapacity; ++i) {
        ASSERT_EQ(registry_.OpenRouteIndex(bases[i], messages_), static_cast<int32_t>(i));
    }
    // Unlike a failed load, a full registry adds no message, so a caller has to test the slot and
    // not the message list.
    EXPECT_EQ(registry_.OpenRouteIndex(bases.back(), messages_), -1);
    EXPECT_TRUE(messages_.empty());
    // The refused open must not disturb the others: each path still finds its slot, and junction
    // element 2 still reads 3, the last value of junctionData.
    for (size_t i = 0; i < RouteIndexRegistry::kCapacity; ++i) {
        EXPECT_EQ(registry_.OpenRouteIndex(bases[i], messages_), static_cast<int32_t>(i));
        EXPECT_EQ(registry_.Entry(static_cast<int32_t>(i)).graph.get_node_data(2), 3u);
    }
}

TEST_F(Registry, ThreadsOpeningAndReadingOneIndexAgree) {
    const std::u16string base = WriteIndex(folder_.Path(), SmallRouteIndex());
    std::atomic<int> failures = 0;
    // Every thread has its own messages and scratch buffer, so the index and the failure counter
    // are what they share. The threads start without a prior open, so the first load itself is
    // contended.
    testsupport::RunOnThreads(8, [&](int) {
        std::vector<std::u16string> messages;
        std::vector<uint64_t> scratch;
        for (int round = 0; round < 200; ++round) {
            const int32_t slot = OpenRouteIndex(base, messages);
            const RouteIndexEntry& entry = RouteIndexRegistry::Instance().Entry(slot);
            // Element 0 owns adjacency entries 0 and 1, hence two, and weight 0 of edge element 2
            // is 12.
            if (entry.graph.get_adjacencies({kRouteIndexEdge, 0}, 0, scratch).size() != 2 ||
                entry.graph.get_element_weight({kRouteIndexEdge, 2}, 0) != 12.0f) {
                ++failures;
            }
        }
    });
    EXPECT_EQ(failures.load(), 0);
}

TEST(RouteIndexBasePath, JoinsFolderAndName) {
    EXPECT_EQ(BuildRouteIndexBasePath(u"/data/City.rix", u"Streets"), u"/data/City.rix/Streets");
    // A folder that already ends in a slash must not get a second one.
    EXPECT_EQ(BuildRouteIndexBasePath(u"/data/City.rix/", u"Streets"), u"/data/City.rix/Streets");
}

}  // namespace
}  // namespace meridane::testing
