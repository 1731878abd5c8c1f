/*
 * Feeds network texts to ParseHnet and checks either the model it returns or the exact line,
 * column and message of its refusal. The refusal cases continue one short valid head, so a case
 * shows little more than the record it tests. Round trips go the other way: a network is built or
 * generated, written with WriteHnet, parsed, compared with the original and written again. The
 * remaining tests cut a written text at nearly every byte, bound what the parser allocates, make
 * allocations fail and pass a network through a file.
 */
#include "host/model/HnetParser.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "host/model/GridGenerator.h"
#include "host/model/HnetWriter.h"
#include "host/model/NetworkBuilder.h"
#include "platform/os/memory.h"

#include "tests/host/model/ReaderSweep.h"
#include "tests/support/Grids.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/NetworkComparison.h"
#include "tests/support/ThreeLevelNetwork.h"

namespace host {
namespace {

// A valid head that the refusal cases continue: lines 1 to 8.
constexpr char kHead[] =
    "network name=Small\n"
    "source 1 Streets edge\n"
    "attribute Minutes cost units=21 default=1\n"
    "attribute Meters descriptor units=9\n"
    "attribute Oneway restriction default=1\n"
    "junction 1 0 0\n"
    "junction 2 100 0\n"
    "edge 1 1 2 Minutes=1 Meters=100\n";

// If this text were refused, the cases that append to it would fail because of the head and not
// because of their own record, so a failure here explains theirs.
TEST(HnetParser, ReadsTheHeadOfTheRefusalCases) {
    const NetworkResult result = ParseHnet(kHead);
    ASSERT_TRUE(result.ok()) << result.error.message;
    EXPECT_EQ(result.network->Name(), "Small");
    EXPECT_EQ(result.network->EdgeCount(), 1);
}

TEST(HnetParser, RefusesBadRecordsNamingLineAndColumn) {
    struct Case {
        const char* name;
        // Appended to kHead from line 9 on, unless it replaces the whole text.
        const char* text;
        // True makes the text the whole input, with lines counted from 1. The two cases that test
        // the network record itself need this, because kHead already has one.
        bool whole;
        // Lines and columns count from 1. In "edge 2 2 3 Minutes=1" the id of the missing junction
        // stands at column 10, after the nine characters of "edge 2 2 ".
        int32_t line;
        int32_t column;
        // The message without its "line L, column C: " prefix, which the loop puts in front.
        const char* message;
    };

    const Case cases[] = {
        // The refusals every reader of networks makes.
        {"missing junction", "edge 2 2 3 Minutes=1\n", false, 9, 10, "junction 3 does not exist"},
        {"missing junction named before its record", "edge 2 2 4\njunction 3 200 0\n", false, 9, 10,
         "junction 4 does not exist"},
        {"missing edge of a turn", "turn 1 edges=1:1,2:1\n", false, 9, 18, "edge 2 does not exist"},
        {"negative length", "edge 2 2 1 Meters=5/-5\n", false, 9, 21, "negative length -5 of 'Meters'"},
        {"duplicate junction id", "junction 2 200 0\n", false, 9, 10,
         "duplicate junction id 2 (first on line 7)"},
        {"duplicate source id", "source 1 Roads edge\n", false, 9, 8,
         "duplicate source id 1 (first on line 2)"},
        {"duplicate attribute", "attribute MINUTES cost\n", false, 9, 11,
         "duplicate attribute 'MINUTES' (first on line 3)"},
        {"truncated edge", "edge 2 1\n", false, 9, 9, "truncated record: the edge has no to-junction"},
        {"truncated junction", "junction 3 5\n", false, 9, 13, "truncated record: the junction has no y"},
        {"junction without x", "junction 3\n", false, 9, 11, "truncated record: the junction has no x"},
        {"edge without id", "edge\n", false, 9, 5, "truncated record: the edge has no id"},
        {"turn without id", "turn\n", false, 9, 5, "truncated record: the turn has no id"},
        {"turn id skipped", "turn 2 edges=1:1,1:2\n", false, 9, 6,
         "turn id 2 is out of order: ids run 1, 2, 3 ... and 1 comes next"},
        {"evaluator without attribute", "evaluator\n", false, 9, 10,
         "truncated record: the evaluator has no attribute"},
        {"profile without element type", "profile Minutes\n", false, 9, 16,
         "truncated record: the profile has no element type"},
        {"evaluator of an unknown element type", "evaluator Minutes roads dir=1 constant=1\n", false, 9, 19,
         "element type 'roads' is not junctions, edges or turns"},
        {"truncated vertex", "edge 2 1 2 geom=0,0;100\n", false, 9, 21,
         "truncated record: a vertex needs x,y"},
        {"truncated turn edge", "turn 1 edges=1\n", false, 9, 14,
         "truncated record: a turn edge needs eid:direction"},
        {"truncated zone rule", "zone 1 offset=60 dst=3,2,0;11,1,0,120;60\n", false, 9, 41,
         "truncated record: dst needs month,week,weekday,minute for its start and end"},
        // Ids out of order.
        {"junction id skipped", "junction 4 0 0\n", false, 9, 10,
         "junction id 4 is out of order: ids run 1, 2, 3 ... and 3 comes next"},
        // Words the format does not know.
        {"unknown record", "street 1\n", false, 9, 1, "unknown record 'street'"},
        {"unknown attribute", "edge 2 2 1 Seconds=3\n", false, 9, 12, "unknown attribute 'Seconds'"},
        {"unknown key", "source 2 Roads edge visible=1\n", false, 9, 21, "unknown key 'visible'"},
        {"reserved attribute name", "attribute from cost\n", false, 9, 11,
         "attribute name 'from' is a reserved key"},
        {"bare word where an option belongs", "edge 2 2 1 fast\n", false, 9, 12,
         "expected key=value, found 'fast'"},
        {"key given twice", "edge 2 2 1 Minutes=1 Minutes=2\n", false, 9, 22, "duplicate key 'Minutes'"},
        {"value not a number", "edge 2 2 1 Minutes=fast\n", false, 9, 20, "value 'fast' is not a number"},
        {"coordinate not a number", "junction 3 1e999 0\n", false, 9, 12, "x '1e999' is not a number"},
        {"first record not the network", "junction 1 0 0\n", true, 1, 1,
         "the first record must be 'network', not 'junction'"},
        // What Build() refuses points at the record's line.
        {"restriction out of range", "edge 2 2 1 Oneway=2\n", false, 9, 1,
         "edge 2: restriction 'Oneway' is 2, not 0 or 1"},
        {"travel mode not JSON", "travelmode {\"name\": \n", false, 9, 1,
         "travel mode 1: the text is not a JSON object"},
        {"evaluator set twice",
         "evaluator Minutes edges dir=1 constant=1\nevaluator Minutes edges dir=1 constant=2\n", false, 10, 1,
         "attribute 'Minutes': evaluator of edges direction 1 is set twice"},
        {"default turn of a descriptor", "turndefault Meters constant=1\n", false, 9, 1,
         "attribute 'Meters': only costs and restrictions have default turn values"},
        {"profile of a descriptor",
         "profile Minutes edges slice=15 factors=1\nprofile Meters edges slice=15 factors=1\n", false, 10, 1,
         "attribute 'Meters': profile: only costs and restrictions depend on time"},
        {"zone without a time-zone attribute", "zone 1 offset=60\n", false, 9, 1,
         "time zone 1: the network has no time-zone attribute"},
        {"hierarchy without maximum values", "attribute Class hierarchy levels=3\n", false, 9, 1,
         "attribute 'Class': 3 levels need 2 maximum values, not 0"},
        // Feature ids far past the elements are refused without a table as large as the id.
        {"feature id past the elements", "edge 2 2 1 feature=2000000000\n", false, 2, 1,
         "source 'Streets': feature 2 holds no element (feature ids run from 1 without gaps)"},
        {"largest feature id", "edge 2 2 1 feature=2147483647\nedge 3 1 2 feature=1\n", false, 2, 1,
         "source 'Streets': feature 2 holds no element (feature ids run from 1 without gaps)"},
        {"next feature id after the largest", "edge 2 2 1 feature=2147483647\nedge 3 1 2\n", false, 2, 1,
         "source 'Streets': feature 2 holds no element (feature ids run from 1 without gaps)"},
        {"feature ids with a gap and a repeat below it",
         "source 2 Points junction\njunction 3 5 5 source=2 feature=1\njunction 4 6 6 source=2 feature=1\n"
         "junction 5 7 7 source=2 feature=1000000000\n",
         false, 9, 1, "source 'Points': feature 1 holds 2 junctions"},
        // The end record.
        {"end record counting other edges", "end junctions=2 edges=2 turns=0\n", false, 9, 23,
         "the end record counts 2 edges, the file holds 1"},
        {"end record without turns", "end junctions=2 edges=1\n", false, 9, 24,
         "truncated record: the end record has no turns="},
        {"end record with another key", "end junctions=2 edges=1 turns=0 zones=0\n", false, 9, 33,
         "unknown key 'zones'"},
        {"record after the end record", "end junctions=2 edges=1 turns=0\n  junction 3 0 0\n", false, 10, 3,
         "a record after the end record"},
        {"promised end record missing", "network end=1\njunction 1 0 0\n", true, 2, 1,
         "truncated record: the file ends without the end record that its network record promises"},
        // Tokens quoted in a message are cut to a readable length.
        {"long value", "edge 2 2 1 Minutes=1234567890123456789012345678901234567890x\n", false, 9, 20,
         "value '1234567890123456789012345678901234567...' (41 bytes) is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.whole ? std::string(c.text) : std::string(kHead) + c.text;
        const NetworkResult result = ParseHnet(text);
        EXPECT_FALSE(result.ok());
        // A refusal hands over no partial network.
        EXPECT_EQ(result.network, nullptr);
        EXPECT_EQ(result.error.line, c.line);
        EXPECT_EQ(result.error.column, c.column);
        // The position is kept in the error's fields and also spelled out in its message; the two
        // must agree.
        EXPECT_EQ(result.error.message, "line " + std::to_string(c.line) + ", column " +
                                            std::to_string(c.column) + ": " + c.message);
    }
}

TEST(HnetParser, ToleratesCommentsBlanksAndWindowsLineEnds) {
    // Both kinds of line end are mixed in one text, and blanks or a tab may stand before a comment
    // or record. Comments and empty lines are no records, so the network record still counts as
    // the first.
    const NetworkResult result = ParseHnet(
        "# a comment\r\n\r\nnetwork name=With%20Blank kind=3\r\n   # indented comment\n"
        "source 4 Main%3DRoad edge locatable=0\n"
        "attribute Minutes cost param=Label:'a%20b' param=Flag:true param=Empty: param=Usage:2:0\n"
        "attribute Closed restriction param=Factor:0.5:1\n"
        "junction 1 0 0 7.5\n\tjunction 2 3 4\n"
        "edge 1 1 2 Minutes=2.5/3\n");
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;
    // Percent escapes carry characters that would otherwise split a token: %20 is a blank and
    // keeps the name one word, and %3D below is the '=' that normally joins a key to its value.
    EXPECT_EQ(n.Name(), "With Blank");
    EXPECT_EQ(n.Kind(), 3u);
    EXPECT_EQ(n.Sources()[0].name, "Main=Road");
    // Source ids come from the text and need not start at 1.
    EXPECT_EQ(n.Sources()[0].id, 4);
    EXPECT_FALSE(n.Sources()[0].locatable);
    EXPECT_EQ(n.JunctionAt(1).z, 7.5);
    // The two numbers of "2.5/3" are the values along and against the edge, so the second one is
    // read here. Attribute 0 is Minutes, the first attribute record.
    EXPECT_EQ(n.Value(0, ElementType::Edge, 1, Direction::Against), 3.0);
    const std::vector<AttributeParameter>& p = n.Attribute(0).parameters;
    // The spelling of a parameter's value decides its type: quotes give a string, true a bool, a
    // number a double, and nothing after the colon gives no value. The assertion ends the test on
    // a wrong size, before the indexing below could run past the end.
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(std::get<std::string>(p[0].value), "a b");
    EXPECT_EQ(std::get<bool>(p[1].value), true);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(p[2].value));
    EXPECT_EQ(std::get<double>(p[3].value), 2.0);
    // A further field after the value is the usage: "Usage:2:0" has the value 2 and usage 0, while
    // "Factor:0.5:1" has usage 1.
    EXPECT_EQ(p[3].usage, kParameterUsageGeneral);
    // A restriction whose usage parameter has its own name gets no RestrictionUsage.
    const std::vector<AttributeParameter>& closed = n.Attribute(1).parameters;
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0].name, "Factor");
    EXPECT_EQ(closed[0].usage, kParameterUsageRestriction);
}

// The writer keeps every part of a network that the parser reads, and writing the result again gives the
// same text.
void ExpectRoundTrip(const NetworkModel& network) {
    const std::string text = WriteHnet(network);
    const NetworkResult parsed = ParseHnet(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error.message;
    // An empty description means no difference. This check is needed beside the next one: a part
    // that the writer drops is missing from both texts alike, so the texts would still match.
    EXPECT_EQ(oracle::DescribeDifference(network, *parsed.network), "");
    // Parsing the text and writing the result may not change a byte, neither in the order of the
    // records nor in the spelling of the numbers.
    EXPECT_EQ(WriteHnet(*parsed.network), text);
}

TEST(HnetParser, WriterRoundTripsTheHandNetwork) {
    const NetworkResult hand = testing::BuildHandNetwork();
    ASSERT_TRUE(hand.ok()) << hand.error.message;
    ExpectRoundTrip(*hand.network);
}

TEST(HnetParser, WriterRoundTripsGeneratedGrids) {
    struct Case {
        const char* name;
        GridSpec layout;
        GridOptions options;
    };

    // The geographic case differs from "every option" by this one option and its grid size, so the
    // two can share the rest of the settings.
    const GridOptions everything = testing::EveryGridOption();
    GridOptions geographic = everything;
    geographic.geographic = true;
    const Case cases[] = {
        {"manhattan", {4, 5, 100.0, 1}, GridOptions::Manhattan()},
        {"every option", {6, 7, 50.0, 11}, everything},
        {"geographic", {5, 5, 80.0, 3}, geographic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NetworkResult grid = GenerateGrid(c.layout, c.options);
        // This assertion ends the whole test when a grid cannot be made. A failed assertion inside
        // ExpectRoundTrip ends only that call, and the loop goes on with the next grid.
        ASSERT_TRUE(grid.ok()) << grid.error.message;
        ExpectRoundTrip(*grid.network);
    }
}

// Levels come from the hierarchy attribute's column: the edge's value, 1 the most important; an edge without
// a value reads 0, which counts as level 1.
TEST(HnetParser, ReadsHierarchyLevelsFromTheirColumn) {
    // "max=1,2" gives the two maximum values that three levels need. The edges then cover three
    // ways to state a level: one number, a pair, and nothing.
    const NetworkResult result = ParseHnet(
        "network\n"
        "source 1 Streets edge\n"
        "attribute Minutes cost units=21\n"
        "attribute RoadClass hierarchy levels=3 max=1,2\n"
        "junction 1 0 0\njunction 2 1 0\njunction 3 2 0\njunction 4 3 0\n"
        "edge 1 1 2 Minutes=1 RoadClass=3\n"
        "edge 2 2 3 Minutes=1 RoadClass=1/2\n"
        "edge 3 3 4 Minutes=1\n");
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;
    // The result is an index in the order of the attribute records: Minutes is 0 and RoadClass 1.
    const int32_t hierarchy = n.HierarchyAttribute();
    ASSERT_EQ(hierarchy, 1);
    EXPECT_EQ(n.Attribute(hierarchy).hierarchyLevelCount, 3);
    // "RoadClass=3" is a single number, and reading it against the edge shows that it fills both
    // directions.
    EXPECT_EQ(n.Value(hierarchy, ElementType::Edge, 1, Direction::Against), 3.0);
    EXPECT_EQ(n.Value(hierarchy, ElementType::Edge, 2, Direction::Along), 1.0);
    EXPECT_EQ(n.Value(hierarchy, ElementType::Edge, 2, Direction::Against), 2.0);
    // Value() hands out the 0 itself and does not turn it into level 1.
    EXPECT_EQ(n.Value(hierarchy, ElementType::Edge, 3, Direction::Along), 0.0);
}

TEST(HnetParser, TheThreeLevelFixtureKeepsItsLevelsThroughTheText) {
    // One grid is generated directly and the other comes from the shared fixture. Both calls need
    // the same spec, or their counts could not be compared.
    const NetworkResult grid = GenerateGrid({12, 12, 100.0, 5}, testing::ThreeLevelOptions());
    const NetworkResult read = testing::ThreeLevelNetwork({12, 12, 100.0, 5});
    ASSERT_TRUE(grid.ok() && read.ok()) << read.error.message;
    const std::array<int32_t, 4> counts = testing::LevelCounts(*read.network);
    EXPECT_EQ(counts, testing::LevelCounts(*grid.network));
    // The counts are indexed by level value, so entry 0 stands for edges without a level. The
    // fixture must have none of these, and some edges on each of the levels 1 to 3.
    EXPECT_EQ(counts[0], 0);
    EXPECT_GT(counts[1], 0);
    EXPECT_GT(counts[2], 0);
    EXPECT_GT(counts[3], counts[2]);
}

TEST(HnetParser, WriterRoundTripsOptionalFeatures) {
    namespace geom = platform::geom;
    // A value lost on the way through the text comes back as the reader's default, so the loss
    // shows only where the value set here differs from that default.
    NetworkBuilder b("Features");
    // In a network of another kind, Build() refuses the companion, the shapeless edge and the
    // position map that are set further down.
    b.SetKind(kKindCompanions);
    b.SetAttributeIdBase(0);
    b.SetSpatialReference({SpatialReferenceKind::Projected, 3, 0.01});
    const int32_t poles = b.AddSource("Poles", SourceType::JunctionFeatures, false);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    const int32_t meters = b.AddDescriptor("Meters", Units::Feet);
    const int32_t heavy = b.AddRestriction("Heavy", 2.5, false);
    b.AddParameter(heavy, {"MaxLength", kParameterUsageGeneral, 150.0, 150.0});
    // Colon, comma and blank all separate parts of a record, so this string survives only if the
    // writer protects them and the parser undoes that.
    b.AddParameter(minutes, {"Note", kParameterUsageGeneral, std::string("x:y, z"), std::string("x:y, z")});
    // The restriction applies where the Meters exceed MaxLength. With a limit of 150, travel
    // against edge 1 (120) stays allowed and against edge 2 (200) is restricted.
    b.SetEvaluator(
        heavy, EvaluatorAssignment::Threshold(ElementType::Edge, 0, Direction::Against, meters, "MaxLength"));
    b.SetEvaluator(minutes, EvaluatorAssignment::Constant(ElementType::Junction, 0, Direction::None, 0.5));
    DefaultTurnRule rule;
    rule.kind = DefaultTurnRule::Kind::ByAngle;
    rule.left = 0.25;
    rule.reverse = 1;
    b.SetDefaultTurn(minutes, rule);
    DaylightRule daylight;
    daylight.startMonth = 4;
    daylight.shiftMinutes = 30;
    // One zone has a daylight rule and one has none, with offsets on both sides of zero. The call
    // also creates the time-zone attribute and returns its index; values of that attribute name a
    // zone by its position, counted from 1.
    const int32_t zones =
        b.AddTimeZones("Zone", {TimeZoneRule{60, daylight}, TimeZoneRule{-90, std::nullopt}});
    JunctionSpec pole;
    pole.sourceId = poles;
    // The first junction takes feature 2 and the second feature 1: feature ids may have no gaps,
    // but they need not follow the order of the junctions.
    pole.featureOid = 2;
    pole.z = -3;
    b.AddJunction(pole);
    // The spec is used again, so the second pole keeps the source and z = -3 and changes only what
    // is set here.
    pole.x = 100;
    pole.featureOid = 1;
    b.AddJunction(pole);
    b.AddJunction(100, 100, 2);
    // Index 2 is the zone with the offset -90, and with two zones it is the largest index allowed.
    b.SetJunctionValue(1, zones, 2);
    EdgeSpec e;
    e.fromJunction = 1;
    e.toJunction = 2;
    e.fromPosition = 0.125;
    e.toPosition = 0.75;
    e.skip = true;
    e.companion = 2;
    e.companionFrom = 0.25;
    e.companionTo = 0.5;
    // The first and last entries lead to the edge's own end positions, 0.125 and 0.75. The middle
    // one makes the map uneven: a straight map would give 0.4375 at 0.5, not 0.25.
    e.positionMap = {{0, 0.125}, {0.5, 0.25}, {1, 0.75}};
    e.geometry.zAware = true;
    // The path starts and ends at junctions 1 and 2, z included. Its middle vertex is given
    // without a z although the geometry is z-aware.
    e.geometry.parts.push_back(
        geom::Path{geom::Vertex{0, 0, -3}, geom::Vertex{50, 20}, geom::Vertex{100, 0, -3}});
    // Each entry holds an attribute index, the value along and the value against. A cost may be
    // negative, as here against the edge, while a negative length would be refused.
    e.values = {{minutes, 1, -1}, {meters, 120, 120}, {zones, 1, 1}};
    b.AddEdge(e);
    EdgeSpec f;
    f.fromJunction = 2;
    f.toJunction = 3;
    f.shapeless = true;
    f.values = {{meters, 200, 200}};
    b.AddEdge(f);
    // Edge 1 ends at junction 2, where edge 2 starts, as a turn needs.
    b.AddTurn({{1, Direction::Along}, {2, Direction::Along}}, {{heavy, 0}});
    // Slices of 1440 minutes are whole days, so the seven factors fill the week: 7 x 1440 = 10080
    // minutes.
    b.AddProfile(heavy, {ElementType::Turn, {1}, 1440, {0, 1, 0, 0, 0, 0, 1}});
    // The nested "extra" object has to come back as well, so the text cannot be reduced to a fixed
    // set of keys.
    b.AddTravelMode(R"({"name":"Walk","uTurnPolicy":1,"extra":{"kept":[1,2]}})");
    const NetworkResult result = b.Build();
    ASSERT_TRUE(result.ok()) << result.error.message;
    ExpectRoundTrip(*result.network);
}

TEST(HnetParser, RefusesTravelModesNestedPastThePlatformJsonDepth) {
    struct Case {
        const char* name;
        // Levels of the travel mode's JSON, its own object included.
        int32_t depth;
        bool ok;
    };

    const Case cases[] = {
        {"at the limit", 256, true},
        {"one level past it", 257, false},
        // Deep enough to overflow the stack of a recursive writer.
        {"a million levels", 1000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The object itself is the first level, so a depth of 256 takes 255 arrays inside it.
        const auto arrays = static_cast<size_t>(c.depth - 1);
        // A million levels take about 2 MB, far below the byte limit that the message names, so it
        // is the depth that gets the text refused.
        const std::string text = "network\ntravelmode {\"name\":\"Deep\",\"a\":" + std::string(arrays, '[') +
                                 std::string(arrays, ']') + "}\n";
        const NetworkResult result = ParseHnet(text);
        EXPECT_EQ(result.ok(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(
                result.error.message,
                "line 2, column 1: travel mode 1: the JSON is larger than 67108864 bytes or nested deeper "
                "than 256 levels");
        }
    }
}

TEST(HnetParser, RefusesAWrittenFileCutAnywhere) {
    GridOptions options;
    options.turnRestrictionFraction = 0.3;
    const NetworkResult grid = GenerateGrid({3, 3, 100.0, 5}, options);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    const std::string text = WriteHnet(*grid.network);
    // The uncut text has to parse, or the refusals below would prove nothing.
    ASSERT_TRUE(ParseHnet(text).ok());
    const int32_t lines = static_cast<int32_t>(std::count(text.begin(), text.end(), '\n'));
    // A cut within "network " leaves the empty network that those words are.
    ASSERT_EQ(text.substr(0, 14), "network end=1 ");
    // A cut of the last line break alone loses nothing.
    for (size_t cut = 9; cut + 1 < text.size(); ++cut) {
        // The first cut leaves "network e", one character more than "network ". The last one drops
        // the final line break and the character before it, so the end record gets cut too.
        SCOPED_TRACE(cut);
        // The view ends at the cut, but the rest of the text still follows in memory. A parser
        // that ignored the length and read on would find the whole file and accept it.
        const std::string_view head = std::string_view(text).substr(0, cut);
        const NetworkResult result = ParseHnet(head);
        ASSERT_FALSE(result.ok());
        // Only a cut between records has one predictable message. A cut inside a record can break
        // a word, a number or a list, so there the refusal alone is checked.
        if (head.back() == '\n') {
            // A file that ends after a whole record lacks the end record.
            const int32_t line = static_cast<int32_t>(std::count(head.begin(), head.end(), '\n'));
            // The loop stops before the end record is whole, so a head holds fewer line breaks
            // than the full text.
            ASSERT_LT(line, lines);
            EXPECT_EQ(
                result.error.message,
                "line " + std::to_string(line) +
                    ", column 1: truncated record: the file ends without the end record that its network "
                    "record promises");
        }
    }
}

// Texts whose ids would size tables far beyond the text if a reader trusted them, and valid texts for scale.
// What a reader allocates on the hook (its element records, their line numbers and references) stays within
// kBytesPerTextByte per byte of text and a fixed allowance.
constexpr uint64_t kBytesPerTextByte = 16;
// Leaves room for short texts: one of 100 bytes may allocate 16 x 100 + 65536 = 67136 bytes. A
// table with a single byte for each id up to 2000000000 would be far beyond that.
constexpr uint64_t kFixedBytes = 64 * 1024;

TEST(HnetParser, AllocatesInProportionToTheTextWhateverItsIds) {
    const NetworkResult grid = GenerateGrid({30, 30, 100.0, 2});
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    // One source for each type of element, a cost and two junctions give the appended records
    // something to refer to, so that a case can reach the large id it is about.
    const std::string hostileHead =
        "network name=N\nsource 1 S edge\nsource 2 P junction\nsource 3 T turn\nattribute Minutes cost\n"
        "junction 1 0 0\njunction 2 1 0\n";

    struct Case {
        const char* name;
        std::string text;
    };

    // The large numbers stand where a reader might size or index a table by them. 2147483647 is
    // the largest int32_t, so adding 1 to it would overflow. The limit holds whether a text is
    // refused or, like the valid grid, parses.
    const Case cases[] = {
        {"edge feature id", hostileHead + "edge 1 1 2 source=1 feature=2000000000\n"},
        {"junction feature id", hostileHead + "junction 3 2 0 source=2 feature=2147483647\nedge 1 1 3\n"},
        {"turn feature id",
         hostileHead + "edge 1 1 2\nedge 2 2 1\nturn 1 edges=1:1,2:1 source=3 feature=2000000000\n"},
        {"junction ids of an edge", hostileHead + "edge 1 2000000000 2147483647\n"},
        {"edge ids of a turn", hostileHead + "turn 1 edges=2000000000:1,2147483647:1\n"},
        {"element ids of a profile",
         hostileHead + "edge 1 1 2\nprofile Minutes edges elements=2000000000,7 slice=15 factors=1\n"},
        {"companion id",
         "network kind=3\njunction 1 0 0\njunction 2 1 0\nedge 1 1 2 companion=2000000000:0:1\n"},
        {"element id", hostileHead + "junction 2000000000 0 0\n"},
        {"source id", "network\nsource 2000000000 S edge\njunction 1 0 0\nedge 1 1 1 source=2000000000\n"},
        {"hierarchy levels", "network\nattribute H hierarchy levels=2000000000 max=1\n"},
        {"attribute id base", "network attributeids=2000000000\nattribute M cost\n"},
        {"valid grid", WriteHnet(*grid.network)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All texts were built above, so their own memory is not part of the difference.
        const uint64_t before = platform::mem::AllocatedBytes();
        (void)ParseHnet(c.text);
        const uint64_t allocated = platform::mem::AllocatedBytes() - before;
        // From 4096 bytes of text on, the share per byte outweighs the fixed part, since 16 x 4096
        // = 65536.
        EXPECT_LE(allocated, kBytesPerTextByte * c.text.size() + kFixedBytes)
            << c.text.size() << " bytes of text";
    }
}

TEST(HnetParser, ReportsOutOfMemoryAtEveryAllocationItMakes) {
    const NetworkResult hand = testing::BuildHandNetwork();
    ASSERT_TRUE(hand.ok()) << hand.error.message;
    const std::string text = WriteHnet(*hand.network);

    // The parse is passed as a callable so that the sweep can start it afresh. The text is written
    // beforehand, which keeps the writer's allocations out of the sweep.
    testing::ExpectOutOfMemoryAtEveryAllocation([&text] { return ParseHnet(text); },
                                                "out of memory while reading the network");
    // After all the failures the same text must still give the full network, so a failed parse may
    // leave nothing behind that disturbs a later one.
    const NetworkResult again = ParseHnet(text);
    ASSERT_TRUE(again.ok()) << again.error.message;
    EXPECT_EQ(oracle::DescribeDifference(*hand.network, *again.network), "");
}

TEST(HnetParser, LoadsAndSavesFiles) {
    const NetworkResult hand = testing::BuildHandNetwork();
    ASSERT_TRUE(hand.ok()) << hand.error.message;
    // The process id keeps test processes that run at the same time from sharing a file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("hnet-" + std::to_string(::getpid()) + ".hnet");
    std::string error;
    ASSERT_TRUE(SaveHnetFile(*hand.network, path, &error)) << error;
    const NetworkResult loaded = LoadHnetFile(path);
    // Removed before the checks, so that a failed load leaves no file behind. The last part of the
    // test also needs the path to be gone.
    std::filesystem::remove(path);
    ASSERT_TRUE(loaded.ok()) << loaded.error.message;
    EXPECT_EQ(oracle::DescribeDifference(*hand.network, *loaded.network), "");

    const NetworkResult missing = LoadHnetFile(path);
    EXPECT_FALSE(missing.ok());
    // No line or column stands in front of this message, since there was no text to point into.
    EXPECT_EQ(missing.error.message, "cannot open " + path.string());
}

}  // namespace
}  // namespace host
