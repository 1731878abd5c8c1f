/*
 * Parses small GeoJSON texts and checks either the resulting network or the refusal. Successful
 * parses are read through the model's attributes, with edges in the order of the line features.
 * Refusals are matched on a part of the message and, for a bad feature, on the line where it
 * starts. Further tests cover the scan that finds feature positions in the raw text and the
 * behaviour when memory runs out.
 */
#include "host/model/GeoJsonNetworkParser.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/host/model/ReaderSweep.h"

namespace host {
namespace {

using ::testing::HasSubstr;

// Two streets meeting at (7.41, 43.73): a one-way street along its digitised direction, with a closed
// service road, and a two-way street; and a point feature, which is not a street.
constexpr char kStreets[] = R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"minutes": 2.5, "oneway": "yes", "closed": false},
 "geometry": {"type": "LineString", "coordinates": [[7.40, 43.73], [7.405, 43.731], [7.41, 43.73]]}},
{"type": "Feature", "properties": {"minutes": 1, "oneway": null, "closed": "yes"},
 "geometry": {"type": "MultiLineString", "coordinates": [[[7.41, 43.73], [7.42, 43.73]]]}},
{"type": "Feature", "properties": {"name": "a point"},
 "geometry": {"type": "Point", "coordinates": [7.0, 43.0]}}
]}
)";

// Names the properties to read as cost, one-way flag and restriction. Naming a cost field also
// turns off the length attribute that the parser otherwise supplies.
GeoJsonNetworkOptions NamedFields() {
    GeoJsonNetworkOptions options;
    options.costFields = {{"minutes", Units::Minutes}};
    options.onewayField = "oneway";
    options.restrictionFields = {"closed"};
    return options;
}

// The two lines have four ends but share one, so there are three junctions. The bend at 7.405 is
// an inner vertex and makes no junction, and the point feature adds nothing.
TEST(GeoJsonNetworkParser, StreetsMeetAtSharedEndpointsWithTheirPropertiesAsAttributes) {
    const NetworkResult result = ParseGeoJsonNetwork(kStreets, NamedFields());
    // Must be fatal, because the next line dereferences the network.
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& network = *result.network;
    EXPECT_EQ(network.JunctionCount(), 3);
    EXPECT_EQ(network.EdgeCount(), 2);
    const NetworkAttribute& minutes = network.Attribute(network.FindAttribute("minutes"));
    EXPECT_EQ(minutes.usage, AttributeUsage::Cost);
    EXPECT_EQ(minutes.units, Units::Minutes);
    // The one-way street costs -1 against its direction and has Oneway TRUE there.
    EXPECT_EQ(minutes.alongValues, (std::vector<double>{2.5, 1.0}));
    // A null one-way property means open both ways, so the second street keeps its cost of 1.0
    // here.
    EXPECT_EQ(minutes.againstValues, (std::vector<double>{kNotTraversable, 1.0}));
    const NetworkAttribute& oneway = network.Attribute(network.FindAttribute(kGeoJsonOnewayAttribute));
    EXPECT_EQ(oneway.usage, AttributeUsage::Restriction);
    EXPECT_EQ(oneway.alongValues, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(oneway.againstValues, (std::vector<double>{1.0, 0.0}));
    const NetworkAttribute& closed = network.Attribute(network.FindAttribute("closed"));
    // A restriction property has no direction: "yes" becomes 1.0 and false becomes 0.0 on both
    // sides.
    EXPECT_EQ(closed.alongValues, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(closed.againstValues, (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(network.FindAttribute(kGeoJsonLengthAttribute), -1);
}

// Calls the parser without options, so the "minutes" property is ignored although the streets
// carry it.
TEST(GeoJsonNetworkParser, WithoutCostFieldsTheCostIsTheLengthInMetres) {
    const NetworkResult result = ParseGeoJsonNetwork(kStreets);
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkAttribute& length = result.network->Attribute(result.network->FindAttribute("Length"));
    EXPECT_EQ(length.units, Units::Meters);
    // 0.01 degree of longitude at 43.73 degrees north is about 803.6 m.
    EXPECT_NEAR(length.alongValues[1], 803.6, 0.5);
    // Length does not depend on direction, so both sides must be exactly equal.
    EXPECT_EQ(length.alongValues[1], length.againstValues[1]);
    // The first street bends, so it is longer than the straight 0.01 degree.
    EXPECT_GT(length.alongValues[0], length.alongValues[1]);
}

TEST(GeoJsonNetworkParser, RefusalsNameTheLineOfTheFeature) {
    const std::string prefix = "{\"type\": \"FeatureCollection\", \"features\": [\n";
    const std::string good =
        R"({"type": "Feature", "properties": {"minutes": 1}, "geometry": {"type": "LineString", )"
        R"("coordinates": [[0, 0], [1, 1]]}},)"
        "\n";

    // The text of the second feature, and a part of the message that it must cause.
    struct Case {
        std::string feature;
        std::string message;
    };

    const Case cases[] = {
        {R"({"properties": {"minutes": "fast"}, "geometry": {"type": "LineString", "coordinates": [[0,0],[1,0]]}})",
         "line 3, column 1: feature 2: the cost property 'minutes' is '\"fast\"', not a number"},
        {R"({"properties": {}, "geometry": {"type": "LineString", "coordinates": [[0,0],[1,0]]}})",
         "feature 2: the cost property 'minutes' is missing, not a number"},
        {R"({"properties": {"minutes": -2}, "geometry": {"type": "LineString", "coordinates": [[0,0],[1,0]]}})",
         "not a number >= 0"},
        {R"({"properties": {"minutes": 1, "oneway": "sometimes"}, "geometry": {"type": "LineString", )"
         R"("coordinates": [[0,0],[1,0]]}})",
         "the one-way property 'oneway' is '\"sometimes\"'"},
        {R"({"properties": {"minutes": 1, "closed": 7}, "geometry": {"type": "LineString", )"
         R"("coordinates": [[0,0],[1,0]]}})",
         "the restriction property 'closed' is '7'"},
        {R"({"properties": {"minutes": 1}, "geometry": {"type": "LineString", "coordinates": [[0,0]]}})",
         "at least two positions"},
        {R"({"properties": {"minutes": 1}, "geometry": {"type": "LineString", "coordinates": [[0,95],[1,0]]}})",
         "outside -180 .. 180, -90 .. 90 degrees"},
        {R"({"properties": {"minutes": 1}, "geometry": {"type": "LineString", "coordinates": [["a",0],[1,0]]}})",
         "is not two or three numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feature);
        // The closing brackets complete the document, so the text is valid JSON and the refusal
        // comes from the content of the feature.
        const NetworkResult result = ParseGeoJsonNetwork(prefix + good + c.feature + "\n]}", NamedFields());
        EXPECT_FALSE(result.ok());
        EXPECT_THAT(result.error.message, HasSubstr(c.message));
        EXPECT_EQ(result.error.line, 3);
    }
}

// These texts fail as a whole document, not on one feature. The last one has balanced brackets and
// is valid JSON, so its depth of 200 against a limit of 64 is what gets it refused.
TEST(GeoJsonNetworkParser, RefusesTextThatIsNoFeatureCollectionOfLines) {
    struct Case {
        std::string text;
        std::string message;
    };

    const Case cases[] = {
        {"{\"type\": \"FeatureCollection\",\n \"features\": [}", "line 2, column 15: not JSON: syntax error"},
        {R"({"type": "Feature"})", "not a GeoJSON FeatureCollection"},
        {R"([1, 2])", "not a GeoJSON FeatureCollection"},
        {R"({"type": "FeatureCollection"})", "no array of features"},
        {R"({"type": "FeatureCollection", "features": []})", "no LineString or MultiLineString"},
        {std::string(200, '[') + std::string(200, ']'), "nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        // Keeps the trace of the 400-character row short; substr returns a shorter text whole.
        SCOPED_TRACE(c.text.substr(0, 60));
        const NetworkResult result = ParseGeoJsonNetwork(c.text);
        EXPECT_FALSE(result.ok());
        EXPECT_THAT(result.error.message, HasSubstr(c.message));
    }
}

// The scan must pass over brackets inside strings, such as "[x]" and "}", an object that precedes
// the wanted member, and the array nested in the second element. Otherwise the count of two or the
// offsets would be wrong.
TEST(GeoJsonNetworkParser, FeatureOffsetsSkipBracketsInStringsAndOtherMembers) {
    const std::string text =
        "{\"crs\": {\"properties\": {\"name\": \"[x]\"}}, \"features\": [\n{\"a\": \"}\"},\n  {\"b\": "
        "[1]}\n]}";
    const std::vector<size_t> offsets = TopLevelArrayElementOffsets(text, "features");
    // Fatal, because offsets[1] is read next.
    ASSERT_EQ(offsets.size(), 2u);
    int32_t line = 0;
    int32_t column = 0;
    LineAndColumnAt(text, offsets[1], &line, &column);
    EXPECT_EQ(line, 3);
    EXPECT_EQ(column, 3);
}

TEST(GeoJsonNetworkParser, OutOfMemoryAtEveryAllocationGivesNoNetwork) {
    // The options are built inside the lambda, so each run starts from the same input and their
    // allocations are part of what is exercised.
    testing::ExpectOutOfMemoryAtEveryAllocation([] { return ParseGeoJsonNetwork(kStreets, NamedFields()); },
                                                "out of memory while reading the network");
}

}  // namespace
}  // namespace host
