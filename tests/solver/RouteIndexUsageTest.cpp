#include "solver/RouteIndexUsage.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/core/testing.h"
#include "host/model/NetworkBuilder.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "routeindex/RouteIndexRegistry.h"
#include "solver/SolverSettingsLookup.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/TempFolder.h"

namespace meridane {
namespace {

using host::testing::MessageRecord;

constexpr LONG kNoteCode = 0x45002;
constexpr LONG kWarning = 50;

// A network dataset "Roads" of one edge in the memory workspace, whose route-index folder is "Roads.rix"
// beside the process; the process runs in a folder of its own while the fixture lives.
class RouteIndexUsageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        host::NetworkBuilder b("Roads");
        const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
        b.AddJunction(0, 0);
        b.AddJunction(100, 0);
        b.AddEdge(1, 2, {{minutes, 1, 1}});
        const host::NetworkResult built = b.Build();
        ASSERT_TRUE(built.ok()) << built.error.message;
        ASSERT_EQ(host::testing::ContextFixture::Create(built.network, u"Route", u"Roads", &roads_), S_OK);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.Path());
    }

    void TearDown() override { std::filesystem::current_path(previous_); }

    host::testing::ScopedHooks hooks_;
    host::testing::TempFolder folder_;
    std::filesystem::path previous_;
    std::unique_ptr<host::testing::ContextFixture> roads_;
};

// Every reason not to use an index ends the check with S_OK and both lists emptied; its note goes to the
// messages only with LogIndexUsage at 1 or more.
TEST_F(RouteIndexUsageTest, EveryReasonNotToUseAnIndexIsNotedOnlyWhenLogged) {
    const MessageRecord noFiles{kWarning, kNoteCode, kNoRouteIndexFilesNote};
    const MessageRecord unbuilt{kWarning, kNoteCode, kUnbuiltNetworkNote};
    const MessageRecord unreadable{kWarning, kNoteCode,
                                   platform::text::FromUtf8(RouteIndexRegistry::kFailureMessage)};

    struct Case {
        const char* what;
        bool withFolder;
        bool unbuilt;
        bool nullNetwork;
        int32_t logIndexUsage;
        std::vector<MessageRecord> notes;
    };

    const Case cases[] = {
        {"no folder", false, false, false, 0, {}},
        {"no folder, logged", false, false, false, 1, {noFiles}},
        {"no folder, logged above 1", false, false, false, 2, {noFiles}},
        {"no folder, a negative setting", false, false, false, -1, {}},
        {"no network, logged", false, false, true, 1, {noFiles}},
        {"unbuilt", true, true, false, 0, {}},
        {"unbuilt, logged", true, true, false, 1, {unbuilt}},
        // The network is built and has the folder, but it holds no index files.
        {"built with an empty folder, logged", true, false, false, 1, {unreadable}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        std::filesystem::remove(folder_.Path() / "Roads.rix", ignored);
        if (c.withFolder) {
            ASSERT_TRUE(std::filesystem::create_directory(folder_.Path() / "Roads.rix"));
        }
        host::testing::Reset();
        if (c.unbuilt) {
            host::testing::FailAt("INetworkDataset.get_BuildState", 1, E_FAIL);
        }
        const platform::registry::ScopedValue log(HKEY_CURRENT_USER, kRouteIndexSettingsKey, u"LogIndexUsage",
                                                  c.logIndexUsage);
        const ComPtr<IGPMessages> messages = host::testing::NewMessageList();
        RouteIndexIdList first = {7, 8};
        RouteIndexIdList second = {9};
        int32_t entry = 5;
        EXPECT_EQ(CheckRouteIndexUsage(SolverSettingsLookup(nullptr, nullptr),
                                       c.nullNetwork ? nullptr : roads_->Dataset(), nullptr, messages.Get(),
                                       &entry, &first, &second),
                  S_OK);
        EXPECT_EQ(entry, -1);
        EXPECT_TRUE(first.empty());
        EXPECT_TRUE(second.empty());
        EXPECT_EQ(host::testing::ReadMessages(messages.Get()), c.notes);
    }
}

// A note that cannot be added fails the check; without a message list the note is dropped.
TEST_F(RouteIndexUsageTest, ANoteThatCannotBeAddedFailsTheCheck) {
    const platform::registry::ScopedValue log(HKEY_CURRENT_USER, kRouteIndexSettingsKey, u"LogIndexUsage", 1);
    const ComPtr<IGPMessages> messages = host::testing::NewMessageList();
    RouteIndexIdList first;
    RouteIndexIdList second;
    int32_t entry = -1;
    host::testing::FailAt("IGPMessages.Add", 1, E_ACCESSDENIED);
    EXPECT_EQ(CheckRouteIndexUsage(SolverSettingsLookup(nullptr, nullptr), roads_->Dataset(), nullptr,
                                   messages.Get(), &entry, &first, &second),
              E_ACCESSDENIED);
    EXPECT_EQ(CheckRouteIndexUsage(SolverSettingsLookup(nullptr, nullptr), roads_->Dataset(), nullptr,
                                   nullptr, &entry, &first, &second),
              S_OK);
}

// The decision note after the checks, and whether the index stays in use.
TEST(RouteIndexDecisionNote, FollowsLoggingIgnoringAndUse) {
    struct Case {
        bool logging;
        bool ignore;
        bool inUse;
        const char16_t* note;  // null: none
        bool inUseAfter;
    };

    const Case cases[] = {
        {true, false, false, u"The route index was not used.", false},
        {true, true, false, u"The route index was not used.", false},
        {true, false, true, u"The route index was used.", true},
        {true, true, true, u"Route Index was available but is disabled for this analysis.", false},
        {false, false, false, nullptr, false},
        {false, true, false, nullptr, false},
        {false, false, true, nullptr, true},
        {false, true, true, u"Route Index was available but is disabled for this analysis.", false},
    };
    ASSERT_EQ(host::RegisterClasses(), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "logging " << c.logging << " ignore " << c.ignore << " in use " << c.inUse);
        const ComPtr<IGPMessages> notes = host::testing::NewMessageList();
        bool inUse = c.inUse;
        EXPECT_EQ(AddRouteIndexDecisionNote(notes.Get(), c.logging, c.ignore, &inUse), S_OK);
        EXPECT_EQ(inUse, c.inUseAfter);
        std::vector<MessageRecord> expected;
        if (c.note) {
            expected.push_back({kWarning, kNoteCode, c.note});
        }
        EXPECT_EQ(host::testing::ReadMessages(notes.Get()), expected);
    }
}

// Each attribute of a solve takes the weight built from it, in the solve's order, whatever the order of the
// travel mode's weights; an attribute without a weight, or more attributes than an index search computes,
// keep the solve off the index.
TEST(RouteIndexLayers, EachAttributeTakesTheWeightBuiltFromIt) {
    const RouteIndexIdList weights = {0, 1, 2};
    const RouteIndexIdList attributes = {7, 3, 5};

    struct Case {
        std::vector<int32_t> solve;
        bool usable;
        std::vector<uint32_t> layers;
    };

    const Case cases[] = {
        {{7}, true, {0}},       {{7, 5}, true, {0, 2}}, {{7, 5, 3}, true, {0, 2, 1}},
        {{3, 7}, true, {1, 0}}, {{7, 4}, false, {}},    {{7, 5, 3, 7}, false, {}},
        {{}, false, {}},        {{-1}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.solve));
        std::vector<uint32_t> layers = {9};
        EXPECT_EQ(MatchRouteIndexLayers(weights, attributes, c.solve, &layers), c.usable);
        EXPECT_EQ(layers, c.layers);
    }
    // A mode without a time attribute lists only its impedance and distance weights.
    std::vector<uint32_t> layers;
    EXPECT_TRUE(MatchRouteIndexLayers({0, 2}, {4, 4}, std::vector<int32_t>{4}, &layers));
    EXPECT_EQ(layers, std::vector<uint32_t>{0});
}

}  // namespace
}  // namespace meridane
