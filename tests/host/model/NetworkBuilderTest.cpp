/*
 * Builds networks through NetworkBuilder and checks what the finished NetworkModel answers. A test
 * adds attributes, junctions, edges and turns, calls Build(), and reads the model once the result
 * is ok. Elements are named by ids that count from 1 in the order of the calls, attributes by an
 * index from 0, and many expected values rest on that order. A table of changes to one small valid
 * network covers the refusals, with subject and message. Other tests cover the choice of
 * evaluators, time profiles, turn angles, the builder's state after Build() and the lookup of
 * turns.
 */
#include "host/model/NetworkBuilder.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/model/HnetParser.h"

#include "tests/support/HandNetwork.h"
#include "tests/support/NetworkComparison.h"

namespace host {
namespace {

using testing::kHandMinutes;
using testing::kHandNoTurn;
using testing::kHandRoadClass;

// Copies the view because std::span has no operator== that an expectation could use.
std::vector<int32_t> ToVector(std::span<const int32_t> span) {
    return {span.begin(), span.end()};
}

TEST(NetworkBuilder, HandNetworkMatchesItsText) {
    const NetworkResult built = testing::BuildHandNetwork();
    ASSERT_TRUE(built.ok()) << built.error.message;
    // The text and the builder calls describe the same network by two routes, so a mistake on
    // either side shows up as a difference.
    const NetworkResult parsed = ParseHnet(testing::kHandNetworkText);
    ASSERT_TRUE(parsed.ok()) << parsed.error.message;
    EXPECT_EQ(oracle::DescribeDifference(*built.network, *parsed.network), "");
}

TEST(NetworkBuilder, HandNetworkHasTheDrawnLayout) {
    const NetworkResult result = testing::BuildHandNetwork();
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;

    EXPECT_EQ(n.ElementCount(ElementType::Junction), 10);
    EXPECT_EQ(n.ElementCount(ElementType::Edge), 13);
    EXPECT_EQ(n.ElementCount(ElementType::Turn), 2);
    // Sources 1 and 2 hold the edges and the turns. The system-junction source follows with id 3
    // and has one feature for each of the ten junctions.
    ASSERT_EQ(n.Sources().size(), 3u);
    EXPECT_EQ(n.SystemJunctionSource().id, 3);
    EXPECT_EQ(n.SystemJunctionSource().featureCount, 10);
    EXPECT_EQ(n.JunctionAt(7).featureOid, 7);

    // The street is feature 1, its edges in position order; the other edges are a feature each.
    EXPECT_EQ(ToVector(n.FeatureElements(1, 1)), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(ToVector(n.FeatureElements(1, 2)), (std::vector<int32_t>{4}));
    // The street's three edges share feature 1, so from edge 4 on the feature id is the edge id
    // less 2: edge 4 is feature 2 and edge 13 is feature 11.
    EXPECT_EQ(n.EdgeAt(13).featureOid, 11);
    // Feature 12 is one past the last, and source 9 in the next line does not exist. Both give an
    // empty span and no error.
    EXPECT_TRUE(n.FeatureElements(1, 12).empty());
    EXPECT_TRUE(n.FeatureElements(9, 1).empty());
    // Edge 2 covers the second quarter of the street, which leaves the half from 0.5 to 1 to edge
    // 3. The 2.0 minutes of edge 3 checked below are therefore half of the 4 that the whole street
    // takes in that direction.
    EXPECT_EQ(n.EdgeAt(2).fromPosition, 0.25);
    EXPECT_EQ(n.EdgeAt(2).toPosition, 0.5);
    // Source 2 holds turns, so the same call returns turn ids here and edge ids above.
    EXPECT_EQ(ToVector(n.FeatureElements(2, 2)), (std::vector<int32_t>{2}));

    // Street values are shared by length; restrictions and levels copied.
    EXPECT_EQ(n.Value(kHandMinutes, ElementType::Edge, 3, Direction::Against), 2.0);
    EXPECT_EQ(n.Value(kHandRoadClass, ElementType::Edge, 3, Direction::Along), 2.0);

    EXPECT_EQ(ToVector(n.IncidentEdges(6)), (std::vector<int32_t>{4, 5, 8, 11}));
    EXPECT_EQ(ToVector(n.IncidentEdges(10)), (std::vector<int32_t>{12, 13}));
    // Direction::Against swaps the ends: edge 13 runs from junction 9 to 10, so travel against it
    // starts at 10. It is among the incident edges of junction 10 above although it only ends
    // there.
    EXPECT_EQ(n.StartJunction({13, Direction::Against}), 10);
    EXPECT_EQ(n.EndJunction({13, Direction::Against}), 9);
    EXPECT_EQ(n.Value(testing::kHandOneway, ElementType::Edge, 13, Direction::Against), 1.0);
    // Turns and junctions have a single value and no pair, so they are read with Direction::None.
    EXPECT_EQ(n.Value(kHandNoTurn, ElementType::Turn, 1, Direction::None), 1.0);
    EXPECT_EQ(n.Value(kHandMinutes, ElementType::Junction, 10, Direction::None), 0.25);

    const platform::geom::Envelope& extent = n.Extent();
    EXPECT_EQ(extent.xmin, 0.0);
    EXPECT_EQ(extent.xmax, 400.0);
    EXPECT_EQ(extent.ymax, 250.0);
    // Names are found without regard to case, and the result is the attribute's index. The id
    // checked below is a separate number.
    EXPECT_EQ(n.FindAttribute("roadclass"), kHandRoadClass);
    EXPECT_EQ(n.HierarchyAttribute(), kHandRoadClass);
    EXPECT_EQ(n.Attribute(kHandRoadClass).id, 5);
    EXPECT_EQ(n.Attribute(kHandRoadClass).dataType, AttributeDataType::Integer);
    EXPECT_EQ(n.Attribute(kHandNoTurn).dataType, AttributeDataType::Boolean);
    ASSERT_EQ(n.TravelModes().size(), 1u);
    EXPECT_EQ(n.TravelModes()[0], R"({"name":"Driving","impedanceAttributeName":"Minutes"})");
}

TEST(NetworkBuilder, DefaultsFillSourcesFeaturesAndGeometry) {
    // No source is given here or below, so Build() has to supply one for each type of element.
    NetworkBuilder b;
    // With a base of 0 an attribute's id equals its index, as checked for Oneway below.
    b.SetAttributeIdBase(0);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    const int32_t oneway = b.AddRestriction("Oneway", -1.0, false);
    // This one elevation is enough to give the network z; the other two junctions have none.
    b.AddJunction(0, 0, 5.0);
    b.AddJunction(10, 0);
    b.AddJunction(10, 10);
    b.AddEdge(1, 2, {{minutes, 1, 2}});
    // Edge 2 gets no values at all; its cost is read as 0 at the end of the test.
    b.AddEdge(2, 3);
    b.AddTurn({{1, Direction::Along}, {2, Direction::Along}}, {{minutes, 0.5}});
    const NetworkResult result = b.Build();
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;

    ASSERT_EQ(n.Sources().size(), 3u);
    // The default sources for edges, turns and junctions are numbered 1 to 3 in this order.
    const char* names[] = {"Edges", "Turns", "SystemJunctions"};
    const SourceType types[] = {SourceType::EdgeFeatures, SourceType::TurnFeatures,
                                SourceType::SystemJunctions};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(n.Sources()[i].id, static_cast<int32_t>(i) + 1);
        EXPECT_EQ(n.Sources()[i].name, names[i]);
        EXPECT_EQ(n.Sources()[i].sourceType, types[i]);
        EXPECT_TRUE(n.Sources()[i].locatable);
    }
    // Without a feature id of its own, each edge becomes a new feature of the default source.
    EXPECT_EQ(n.EdgeAt(2).featureOid, 2);
    EXPECT_EQ(n.TurnAt(1).sourceId, 2);
    EXPECT_EQ(n.JunctionAt(3).sourceId, 3);

    // The straight geometry carries the junctions' elevations in a network with z.
    EXPECT_TRUE(n.HasZ());
    const platform::geom::Geometry& g = n.EdgeAt(1).geometry;
    // An edge added without geometry gets one straight part that consists of its two end points.
    ASSERT_EQ(g.parts.size(), 1u);
    ASSERT_EQ(g.parts[0].size(), 2u);
    EXPECT_TRUE(g.zAware);
    EXPECT_EQ(g.parts[0][0].z, 5.0);
    // Junction 2 was added without an elevation, which appears as NaN. NaN is not equal to itself,
    // so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(g.parts[0][1].z));
    EXPECT_EQ(g.parts[0][1].x, 10.0);

    EXPECT_EQ(n.Attribute(oneway).id, 1);
    EXPECT_FALSE(n.Attribute(oneway).useByDefault);
    // The -1.0 passed to AddRestriction is stored as a parameter, which the builder adds on its
    // own.
    ASSERT_EQ(n.Attribute(oneway).parameters.size(), 1u);
    const AttributeParameter& usage = n.Attribute(oneway).parameters[0];
    EXPECT_EQ(usage.name, "RestrictionUsage");
    EXPECT_EQ(usage.usage, kParameterUsageRestriction);
    EXPECT_EQ(std::get<double>(usage.value), -1.0);
    // The lookup ignores case and returns an index, or -1 when the attribute has no such
    // parameter, as for this cost.
    EXPECT_EQ(n.Attribute(minutes).FindParameter("restrictionusage"), -1);
    EXPECT_EQ(n.Attribute(oneway).FindParameter("restrictionusage"), 0);

    // Junction costs were never stored: a constant 0; turn costs were: a field.
    EXPECT_TRUE(n.Attribute(minutes).junctionValues.empty());
    EXPECT_EQ(n.ResolveEvaluator(minutes, ElementType::Junction, 3, Direction::None).kind,
              EvaluatorKind::Constant);
    // The third argument is a source id, here that of the default turn source; 3 above and 1 below
    // are those of the junctions and the edges.
    EXPECT_EQ(n.ResolveEvaluator(minutes, ElementType::Turn, 2, Direction::None).kind, EvaluatorKind::Field);
    EXPECT_EQ(n.ResolveEvaluator(minutes, ElementType::Edge, 1, Direction::Along).kind, EvaluatorKind::Field);
    EXPECT_EQ(n.Value(minutes, ElementType::Junction, 2, Direction::None), 0.0);
    EXPECT_EQ(n.Value(minutes, ElementType::Edge, 1, Direction::Against), 2.0);
    EXPECT_EQ(n.Value(minutes, ElementType::Edge, 2, Direction::Along), 0.0);
}

TEST(NetworkBuilder, ValuesFollowTheMostSpecificEvaluator) {
    NetworkBuilder b;
    // Edge 1 goes into source A and edge 2 into source B, so an evaluator set for source B must
    // leave edge 1 alone.
    const int32_t a = b.AddSource("A", SourceType::EdgeFeatures);
    const int32_t bSource = b.AddSource("B", SourceType::EdgeFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    const int32_t meters = b.AddDescriptor("Meters", Units::Meters);
    const int32_t tooLong = b.AddRestriction("TooLong");
    b.AddParameter(tooLong, {"MaxLength", kParameterUsageGeneral, 150.0, 150.0});
    for (int32_t i = 0; i < 3; ++i) {
        b.AddJunction(100.0 * i, 0);
    }
    EdgeSpec first;
    first.fromJunction = 1;
    first.toJunction = 2;
    first.sourceId = a;
    // The stored minutes 1 to 4 differ from one another and from the constants 5, 7 and 9 below,
    // so a value tells which evaluator gave it.
    first.values = {{minutes, 1, 2}, {meters, 100, 100}};
    b.AddEdge(first);
    EdgeSpec second;
    second.fromJunction = 2;
    second.toJunction = 3;
    second.sourceId = bSource;
    second.values = {{minutes, 3, 4}, {meters, 200, 200}};
    b.AddEdge(second);
    // Source 0 stands for every source and Direction::None for both directions. Against edge 2 the
    // constants 5, 7 and 9 all apply, and 9 wins as the most specific. Along edge 2 the 5, the
    // field and the 7 apply, and 7 wins. Against edge 1 only the 5 applies.
    b.SetEvaluator(minutes, EvaluatorAssignment::Constant(ElementType::Edge, 0, Direction::None, 5.0));
    b.SetEvaluator(minutes, EvaluatorAssignment::Field(ElementType::Edge, 0, Direction::Along));
    b.SetEvaluator(minutes, EvaluatorAssignment::Constant(ElementType::Edge, bSource, Direction::None, 7.0));
    b.SetEvaluator(minutes,
                   EvaluatorAssignment::Constant(ElementType::Edge, bSource, Direction::Against, 9.0));
    // The parameter is named in lower case and still found. The built evaluator then carries the
    // attribute's own spelling, as checked at the end of the test.
    b.SetEvaluator(
        tooLong, EvaluatorAssignment::Threshold(ElementType::Edge, 0, Direction::None, meters, "maxlength"));
    const NetworkResult result = b.Build();
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;

    struct Case {
        const char* name;
        int32_t attribute;
        int32_t edge;
        Direction direction;
        double expected;
    };

    const Case cases[] = {
        // Every source with the direction beats every source alone.
        {"source A along reads the field", minutes, 1, Direction::Along, 1.0},
        {"source A against takes the network-wide constant", minutes, 1, Direction::Against, 5.0},
        // The source beats every source with the direction; the source with the direction beats both.
        {"source B along takes the source constant", minutes, 2, Direction::Along, 7.0},
        {"source B against takes the directed constant", minutes, 2, Direction::Against, 9.0},
        // Threshold: TRUE when the descriptor exceeds the parameter.
        {"100 m is within the threshold", tooLong, 1, Direction::Along, 0.0},
        {"200 m exceeds it", tooLong, 2, Direction::Against, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(n.Value(c.attribute, ElementType::Edge, c.edge, c.direction), c.expected);
    }
    EXPECT_EQ(n.Attribute(tooLong).evaluators[0].thresholdParameter, "MaxLength");
    EXPECT_EQ(n.ResolveEvaluator(minutes, ElementType::Edge, bSource, Direction::Against).constant, 9.0);
}

TEST(NetworkBuilder, ValueAtTimeReadsTheSliceOfTheLocalTime) {
    const NetworkResult result = testing::BuildHandNetwork();
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;
    // 45000 is Wednesday 2023-03-15 at 00:00; the profile doubles edge 5 from 01:00 to 02:00.
    constexpr double kHour = 1.0 / 24.0;

    struct Case {
        const char* name;
        int32_t edge;
        // Counts days, with the time of day as the fraction, so one hour is 1/24.
        double date;
        // With 2 the time is an arrival and a slice includes its end but not its start; with 1 a
        // slice includes its start. At exactly 01:00, usage 1 gives the doubled value 2 and usage
        // 2 the plain value 1.
        int32_t usage;
        double expected;
    };

    // Edge 5 costs 1 minute, or 2 in the doubled hour. The negative date shows how fractions
    // count: -1.0625 is day -1 at 0.0625 of a day, which is 01:30. Counted backwards it would be
    // 22:30 and read 1.
    const Case cases[] = {
        {"midnight", 5, 45000.0, 1, 1.0},
        {"start of the doubled hour", 5, 45000.0 + kHour, 1, 2.0},
        {"arrival at its start belongs to the hour before", 5, 45000.0 + kHour, 2, 1.0},
        {"arrival at its end belongs to it", 5, 45000.0 + 2 * kHour, 2, 2.0},
        {"the next day repeats the profile", 5, 45001.0 + 1.5 * kHour, 1, 2.0},
        {"a date before 1899-12-30 counts its fraction forwards", 5, -1.0 - 1.5 * kHour, 1, 2.0},
        {"an edge the profile does not list", 4, 45000.0 + kHour, 1, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 45000 + 1/24 has no exact binary value, so the lookup has to allow for rounding at the
        // bounds of a slice. Otherwise 01:00 could fall into the hour before.
        EXPECT_EQ(n.ValueAtTime(kHandMinutes, ElementType::Edge, c.edge, Direction::Along, c.date, c.usage),
                  c.expected);
    }
}

TEST(NetworkBuilder, DefaultTurnRuleBinsTheDeviation) {
    DefaultTurnRule rule;
    rule.kind = DefaultTurnRule::Kind::ByAngle;
    // Four different values, so that a result names its bin.
    rule.straight = 1;
    rule.left = 2;
    rule.right = 3;
    rule.reverse = 4;

    struct Case {
        double degrees;
        double expected;
    };

    // Positive degrees are a turn to the left. Up to 45 on either side is straight, up to 135 a
    // left or right turn, and more than that a reversal, so a bound belongs to the bin nearer to
    // straight. Full circles are taken off first: 405 becomes 45, which is straight, and -270
    // becomes 90, a left turn.
    const Case cases[] = {{0, 1},    {45, 1},  {-45, 1},  {45.5, 2}, {135, 2}, {-46, 3},
                          {-135, 3}, {136, 4}, {-136, 4}, {180, 4},  {405, 1}, {-270, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_EQ(rule.ValueForDeviation(c.degrees), c.expected);
    }
    // The by-angle values stay set but no longer count: 90 degrees would have been a left turn
    // with the value 2.
    rule.kind = DefaultTurnRule::Kind::Constant;
    rule.constant = 0.5;
    EXPECT_EQ(rule.ValueForDeviation(90), 0.5);
}

// Three junctions on a line, edges 1 (1 -> 2) and 2 (2 -> 3) in the default source; attributes Minutes 0,
// Meters 1, Oneway 2.
void MakeBase(NetworkBuilder& b) {
    // The order of these calls fixes the indices 0 to 2, which the edge values and many refusal
    // cases use as plain numbers. An attribute that a case adds gets index 3.
    b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddDescriptor("Meters", Units::Meters);
    b.AddRestriction("Oneway");
    // Junctions 1 to 3 and edges 1 and 2 exist after this function, so a junction added by a case
    // is number 4 and an edge number 3, as the expected messages say.
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddJunction(200, 0);
    // Each entry is an attribute index with its values along and against the edge. Oneway is left
    // without a stored value.
    b.AddEdge(1, 2, {{0, 1, 1}, {1, 100, 100}});
    b.AddEdge(2, 3, {{0, 1, 1}, {1, 100, 100}});
}

TEST(NetworkBuilder, BuildRefusesInvalidNetworksNamingTheElement) {
    namespace geom = platform::geom;
    // The lambda that uses this constant needs no capture, because it is constexpr and only its
    // value is read.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        const char* name;
        std::function<void(NetworkBuilder&)> change;
        ErrorSubject subject;
        // Elements, sources and time zones are named by ids from 1. For attributes, evaluators and
        // profiles it is the attribute's index from 0. For travel modes it is an index from 0 too,
        // although the message counts them from 1. The network itself has 0.
        int32_t subjectId;
        const char* message;
    };

    // The calls inside a change report nothing themselves. Even a missing junction or attribute
    // index is accepted at first and refused only by Build().
    const Case cases[] = {
        // Edges.
        {"missing junction", [](NetworkBuilder& b) { b.AddEdge(3, 9); }, ErrorSubject::Edge, 3,
         "edge 3: to-junction 9 does not exist"},
        {"negative length", [](NetworkBuilder& b) { b.SetEdgeValue(1, 1, -5, 5); }, ErrorSubject::Edge, 1,
         "edge 1: negative length -5 of 'Meters'"},
        {"restriction not boolean", [](NetworkBuilder& b) { b.SetEdgeValue(1, 2, 2, 0); }, ErrorSubject::Edge,
         1, "edge 1: restriction 'Oneway' is 2, not 0 or 1"},
        {"cost not finite", [](NetworkBuilder& b) { b.SetEdgeValue(2, 0, kNaN, 1); }, ErrorSubject::Edge, 2,
         "edge 2: value of 'Minutes' is not a finite number"},
        {"unknown attribute", [](NetworkBuilder& b) { b.SetEdgeValue(1, 7, 1, 1); }, ErrorSubject::Edge, 1,
         "edge 1: attribute index 7 does not exist"},
        {"positions inverted",
         [](NetworkBuilder& b) {
             EdgeSpec e;
             e.fromJunction = 2;
             e.toJunction = 3;
             e.fromPosition = 0.5;
             e.toPosition = 0.25;
             b.AddEdge(e);
         },
         ErrorSubject::Edge, 3, "edge 3: positions 0.5 .. 0.25 are not an increasing range of 0 .. 1"},
        {"geometry away from the junctions",
         [](NetworkBuilder& b) {
             geom::Geometry g;
             // The path starts at junction 1 as it should, but ends at x = 150, while junction 3
             // lies at x = 200.
             g.parts.push_back(geom::Path{geom::Vertex{0, 0}, geom::Vertex{150, 0}});
             b.AddEdge(1, 3, {}, g);
         },
         ErrorSubject::Edge, 3, "edge 3: the geometry does not run from junction 1 to junction 3"},
        {"positions overlap on a feature",
         [](NetworkBuilder& b) {
             EdgeSpec e;
             e.fromJunction = 1;
             e.toJunction = 2;
             // Edge 1 already covers feature 1 from 0 to 1, the range of an edge whose positions
             // are not set, so a second edge on that feature overlaps it.
             e.featureOid = 1;
             b.AddEdge(e);
         },
         ErrorSubject::Edge, 3, "edge 3: positions overlap edge 1 on feature 1 of source 'Edges'"},
        {"feature ids with a gap",
         [](NetworkBuilder& b) {
             EdgeSpec e;
             e.fromJunction = 2;
             e.toJunction = 3;
             // The base edges hold features 1 and 2, so the first id missing before 5 is 3. The
             // error names the source and not the edge that was added.
             e.featureOid = 5;
             b.AddEdge(e);
         },
         ErrorSubject::Source, 1,
         "source 'Edges': feature 3 holds no element (feature ids run from 1 without gaps)"},
        {"kind-3 feature in a plain network",
         [](NetworkBuilder& b) {
             EdgeSpec e;
             e.fromJunction = 2;
             e.toJunction = 3;
             // MakeBase sets no network kind, and the default one does not allow shapeless edges.
             e.shapeless = true;
             b.AddEdge(e);
         },
         ErrorSubject::Edge, 3, "edge 3: companions, shapeless edges and position maps need network kind 3"},
        {"street that does not end at 1",
         [](NetworkBuilder& b) {
             geom::Geometry g;
             g.parts.push_back(geom::Path{geom::Vertex{0, 0}, geom::Vertex{100, 0}});
             // The last junction stands half way along the street, so nothing reaches position 1.
             // The error names edge 3, the first id that the street's edges would take.
             b.AddStreet(g, {{1, 0.0}, {2, 0.5}});
         },
         ErrorSubject::Edge, 3,
         "edge 3: a street needs a polyline with length and junctions from position 0 to 1 in increasing "
         "order"},
        // Junctions.
        {"coordinate not finite",
         [](NetworkBuilder& b) { b.AddJunction(std::numeric_limits<double>::infinity(), 0); },
         ErrorSubject::Junction, 4, "junction 4: the coordinates are not finite numbers"},
        {"junction in an edge source",
         [](NetworkBuilder& b) {
             JunctionSpec j;
             // Source 1 is the default source that holds the base edges.
             j.sourceId = 1;
             b.AddJunction(j);
         },
         ErrorSubject::Junction, 4, "junction 4: source 1 is not a junction source"},
        {"time-zone index beyond the zones",
         [](NetworkBuilder& b) {
             // One zone allows the indices 0 and 1, so 2 is refused. AddTimeZones creates the
             // attribute along with the zone; AddTimeZone in the next case adds a zone alone and
             // is refused for lack of an attribute.
             const int32_t zone = b.AddTimeZones("Zone", {TimeZoneRule{}});
             b.SetJunctionValue(1, zone, 2);
         },
         ErrorSubject::Junction, 1, "junction 1: time-zone index 2 of 'Zone' is not a zone (0 .. 1)"},
        {"zones without a time-zone attribute", [](NetworkBuilder& b) { b.AddTimeZone(TimeZoneRule{}); },
         ErrorSubject::TimeZone, 1, "time zone 1: the network has no time-zone attribute"},
        // Turns.
        {"turn of one edge",
         [](NetworkBuilder& b) {
             b.AddTurn({{1, Direction::Along}});
         },
         ErrorSubject::Turn, 1, "turn 1: a turn needs two or more edges"},
        {"turn with a missing edge",
         [](NetworkBuilder& b) {
             b.AddTurn({{1, Direction::Along}, {9, Direction::Along}});
         },
         ErrorSubject::Turn, 1, "turn 1: edge 9 does not exist"},
        {"turn edges that do not meet",
         [](NetworkBuilder& b) {
             // Edge 2 ends at junction 3, but edge 1 starts at junction 1.
             b.AddTurn({{2, Direction::Along}, {1, Direction::Along}});
         },
         ErrorSubject::Turn, 1, "turn 1: edge 1 does not start where edge 2 ends"},
        {"first edge of a turn inside another",
         [](NetworkBuilder& b) {
             // Edge 2 along is the inner edge of the first turn and the first edge of the second.
             // Both turns are connected, the first through junctions 1, 2, 3, 2 and the second
             // through 2, 3, 2, 1, so the clash between them is what gets refused.
             b.AddTurn({{1, Direction::Along}, {2, Direction::Along}, {2, Direction::Against}});
             b.AddTurn({{2, Direction::Along}, {2, Direction::Against}, {1, Direction::Against}});
         },
         ErrorSubject::Turn, 2,
         "turn 2: edge 2 direction 1 is its first edge and an inner edge of another turn"},
        // Attributes.
        {"attribute name taken ignoring case",
         [](NetworkBuilder& b) { b.AddDescriptor("minutes", Units::Meters); }, ErrorSubject::Attribute, 3,
         "attribute 'minutes': the name is taken by attribute 'Minutes'"},
        {"hierarchy without its maximum values", [](NetworkBuilder& b) { b.AddHierarchy("Class", 3, {1}); },
         ErrorSubject::Attribute, 3, "attribute 'Class': 3 levels need 2 maximum values, not 1"},
        {"unit code unknown", [](NetworkBuilder& b) { b.AddCostAttribute("Hours", static_cast<Units>(13)); },
         ErrorSubject::Attribute, 3, "attribute 'Hours': units 13 is not a unit code"},
        {"restriction usage on a cost",
         [](NetworkBuilder& b) {
             b.AddParameter(0, {"Scale", kParameterUsageRestriction, 1.0, 1.0});
         },
         ErrorSubject::Attribute, 0,
         "attribute 'Minutes': parameter 'Scale': only a restriction has a restriction usage"},
        {"evaluator of a missing source",
         [](NetworkBuilder& b) {
             b.SetEvaluator(0, EvaluatorAssignment::Constant(ElementType::Edge, 7, Direction::None, 1.0));
         },
         ErrorSubject::Evaluator, 0,
         "attribute 'Minutes': evaluator of edges of source 7: source 7 holds no edges"},
        {"evaluator set twice",
         [](NetworkBuilder& b) {
             // Evaluators clash when element type, source and direction are the same; that their
             // constants differ does not matter.
             b.SetEvaluator(0, EvaluatorAssignment::Constant(ElementType::Edge, 0, Direction::Along, 1.0));
             b.SetEvaluator(0, EvaluatorAssignment::Constant(ElementType::Edge, 0, Direction::Along, 2.0));
         },
         ErrorSubject::Evaluator, 0, "attribute 'Minutes': evaluator of edges direction 1 is set twice"},
        {"threshold on a cost",
         [](NetworkBuilder& b) {
             // The attribute's type is checked before the descriptor, so the index -1 gets no
             // message of its own.
             b.SetEvaluator(0, EvaluatorAssignment::Threshold(ElementType::Edge, 0, Direction::None, -1, ""));
         },
         ErrorSubject::Evaluator, 0,
         "attribute 'Minutes': evaluator of edges: only a restriction has a threshold evaluator"},
        {"profile slices that do not divide the week",
         [](NetworkBuilder& b) {
             // A week has 10080 minutes, and 916 slices of 11 minutes leave 4 over.
             b.AddProfile(0, {ElementType::Edge, {}, 11, {1.0}});
         },
         ErrorSubject::Profile, 0,
         "attribute 'Minutes': profile: slices of 11 minutes do not divide the week"},
        {"profile of a descriptor",
         [](NetworkBuilder& b) {
             // Slices of 15 minutes do divide the week, into 672, so only the type of the
             // attribute is left to refuse.
             b.AddProfile(1, {ElementType::Edge, {}, 15, {1.0}});
         },
         ErrorSubject::Profile, 1, "attribute 'Meters': profile: only costs and restrictions depend on time"},
        // Travel modes.
        {"travel mode not JSON", [](NetworkBuilder& b) { b.AddTravelMode("{"); }, ErrorSubject::TravelMode, 0,
         "travel mode 1: the text is not a JSON object"},
        {"travel mode without a name", [](NetworkBuilder& b) { b.AddTravelMode(R"({"impedance": 1})"); },
         ErrorSubject::TravelMode, 0, "travel mode 1: the object has no \"name\""},
        {"travel mode names alike",
         [](NetworkBuilder& b) {
             // Names of travel modes are compared without regard to case, and the later of two
             // equal ones is refused.
             b.AddTravelMode(R"({"name": "Car"})");
             b.AddTravelMode(R"({"name": "car"})");
         },
         ErrorSubject::TravelMode, 1, "travel mode 2: the name 'car' is taken"},
        // Network and sources.
        {"network kind", [](NetworkBuilder& b) { b.SetKind(4); }, ErrorSubject::Network, 0,
         "network kind 4 is not 1, 2 or 3"},
        {"source id taken",
         [](NetworkBuilder& b) {
             // The last argument asks for a fixed id. The second source to ask for 3 is the one
             // refused.
             b.AddSource("A", SourceType::EdgeFeatures, true, 3);
             b.AddSource("B", SourceType::EdgeFeatures, true, 3);
         },
         ErrorSubject::Source, 3, "source 'B': id 3 is taken by 'A'"},
        {"two system-junction sources",
         [](NetworkBuilder& b) {
             b.AddSource("S1", SourceType::SystemJunctions);
             b.AddSource("S2", SourceType::SystemJunctions);
         },
         ErrorSubject::Source, 2, "source 'S2': the network already has the system-junctions source 'S1'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case needs a new builder: a failed Build() keeps the contents, so the change of
        // one case would still be there in the next.
        NetworkBuilder b;
        MakeBase(b);
        c.change(b);
        const NetworkResult result = b.Build();
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.error.message, c.message);
        EXPECT_EQ(result.error.subject, c.subject);
        EXPECT_EQ(result.error.subjectId, c.subjectId);
        // Networks made by builder calls have no text behind them, so the line stays 0.
        EXPECT_EQ(result.error.line, 0);
    }
}

TEST(NetworkBuilder, FailedBuildKeepsEverythingAndSuccessEmptiesTheBuilder) {
    NetworkBuilder b;
    MakeBase(b);
    b.SetEdgeValue(2, 1, -1, -1);
    const NetworkResult failed = b.Build();
    ASSERT_FALSE(failed.ok());
    // A failure leaves the edges in place, so the caller can correct a value and build again
    // without repeating the other calls.
    EXPECT_EQ(b.EdgeCount(), 2);

    // A later value replaces the faulty one.
    b.SetEdgeValue(2, 1, 100, 100);
    const NetworkResult first = b.Build();
    ASSERT_TRUE(first.ok()) << first.error.message;
    EXPECT_EQ(first.network->Value(1, ElementType::Edge, 2, Direction::Along), 100.0);
    // Success empties the builder, attributes included. If anything were left, MakeBase below
    // would add names that are already taken, and its fixed indices and ids would no longer point
    // to its own attributes and junctions.
    EXPECT_EQ(b.EdgeCount(), 0);
    EXPECT_EQ(b.AttributeCount(), 0);

    // The same content built again gets another hash.
    MakeBase(b);
    const NetworkResult second = b.Build();
    ASSERT_TRUE(second.ok()) << second.error.message;
    EXPECT_NE(first.network->BuildHash(), 0u);
    EXPECT_NE(first.network->BuildHash(), second.network->BuildHash());
    // The comparison leaves the build hash out, or these two networks could not count as equal.
    EXPECT_EQ(oracle::DescribeDifference(*first.network, *second.network), "");
}

}  // namespace
}  // namespace host

namespace host {
namespace {

TEST(NetworkModelTurns, TurnIndexesAndParticipation) {
    NetworkBuilder b("Turns");
    b.AddSource("Streets", SourceType::EdgeFeatures);
    b.AddSource("Turns", SourceType::TurnFeatures);
    b.AddCostAttribute("Minutes", Units::Minutes);
    // Five junctions in a row are joined by four edges, edge i from junction i to i + 1, so
    // neighbouring edges can form turns along the row.
    for (int i = 0; i < 5; ++i) {
        b.AddJunction(100.0 * i, 0.0);
    }
    for (int i = 1; i < 5; ++i) {
        EdgeSpec request;
        request.fromJunction = i;
        request.toJunction = i + 1;
        b.AddEdge(std::move(request));
    }
    const DirectedEdge e1{1, Direction::Along}, e2{2, Direction::Along}, e3{3, Direction::Along},
        e4{4, Direction::Along};
    b.AddTurn({e1, e2, e3});  // 1
    // This turn starts with e2, the inner edge of turn 1, and is accepted. The refusal of such a
    // start in the table above concerns a turn of three edges.
    b.AddTurn({e2, e3});      // 2
    b.AddTurn({e3, e4});      // 3
    const NetworkResult built = b.Build();
    ASSERT_TRUE(built.ok()) << built.error.message;
    const NetworkModel& m = *built.network;

    // Turns 1 and 2 both end with e3, whatever their length. ElementsAre also fixes the order,
    // here by ascending id.
    EXPECT_THAT(m.TurnsEndingWith(e3), ::testing::ElementsAre(1, 2));
    EXPECT_THAT(m.TurnsEndingWith(e4), ::testing::ElementsAre(3));
    // Turn 1 contains e2 but does not start with it, so only turn 2 is found.
    EXPECT_THAT(m.TurnsStartingWith(e2), ::testing::ElementsAre(2));
    EXPECT_THAT(m.TurnsStartingWith(e3), ::testing::ElementsAre(3));
    // The lookup goes by edge and direction together. Edge 99 in the next line does not exist and
    // gives an empty result just like an edge without turns.
    EXPECT_TRUE(m.TurnsEndingWith({3, Direction::Against}).empty());
    EXPECT_TRUE(m.TurnsEndingWith({99, Direction::Along}).empty());
    // Two-edge turns give no participation.
    EXPECT_EQ(m.TurnParticipation(e1), 2);
    // In turn 1 the value is the number of edges that still follow: 2 at e1, 1 at e2 and 0 at e3.
    EXPECT_EQ(m.TurnParticipation(e2), 1);
    // Turn 3 starts with e3 and has one more edge, which would give 1 if turns of two edges
    // counted.
    EXPECT_EQ(m.TurnParticipation(e3), 0);
    EXPECT_EQ(m.TurnParticipation(e4), 0);
}

}  // namespace
}  // namespace host
