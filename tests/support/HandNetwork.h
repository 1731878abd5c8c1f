/*
 * Holds one small network in two forms, a function that assembles it through NetworkBuilder and a
 * text that spells out the same elements. Both number junctions, edges and turns from 1 in the
 * same order, and the turns and the profile refer to edges by these numbers. A change to one form
 * therefore has to be repeated in the other, and in the attribute indexes if the attributes
 * change.
 */
#pragma once

// A hand-drawn network of ten junctions, built once through the builder and once written as ".hnet" text:
//
//        9 ---13--> 10            13 bends through (150, 250) and is one-way (along only)
//        |          |
//       11         12
//        |          |
//   5 -4- 6 --5-- 7 ------6------ 8      4, 5, 6: RoadClass 1 (the others 2)
//   |     |       |               |
//   7     8       9              10
//   |     |       |               |
//   1 -1- 2 --2-- 3 ------3------ 4      1, 2, 3: one street (feature 1) cut at 2 and 3
//
// Junctions lie on a 100 m grid (4 and 8 at x = 400, 9 and 10 at y = 200). Minutes are one per 100 m,
// Meters the length. Turn 1 (8 along, then 5 along: 2 -> 6 -> 7) is forbidden by NoTurn; turn 2 (4 along,
// then 11 along: 5 -> 6 -> 9) costs 0.5 minutes; junction 10 costs 0.25 minutes; edge 5's Minutes double
// between 01:00 and 02:00 of every day (hourly profile 1, 2, 1, 1, ...).

#include <cstdint>

#include "host/model/NetworkBuilder.h"

namespace host::testing {

// Attribute indexes of the hand network.
inline constexpr int32_t kHandMinutes = 0;
// The indexes follow the order in which both forms declare the attributes, so a new attribute
// belongs at the end or shifts these.
inline constexpr int32_t kHandMeters = 1;
inline constexpr int32_t kHandOneway = 2;
inline constexpr int32_t kHandNoTurn = 3;
inline constexpr int32_t kHandRoadClass = 4;

// The order of the calls matters: sources and attributes come first because their returned ids are
// used in the values of the elements, and junctions come before the edges that name them.
inline NetworkResult BuildHandNetwork() {
    namespace geom = platform::geom;
    NetworkBuilder b("Hand");
    const int32_t streets = b.AddSource("Streets", SourceType::EdgeFeatures);
    b.AddSource("Turns", SourceType::TurnFeatures);
    b.AddSource("SystemJunctions", SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    const int32_t meters = b.AddDescriptor("Meters", Units::Meters);
    const int32_t oneway = b.AddRestriction("Oneway");
    const int32_t noTurn = b.AddRestriction("NoTurn");
    const int32_t roadClass = b.AddHierarchy("RoadClass", 2, {1});

    const double points[10][2] = {{0, 0},     {100, 0},   {200, 0},   {400, 0},   {0, 100},
                                  {100, 100}, {200, 100}, {400, 100}, {100, 200}, {200, 200}};
    for (const auto& p : points) {
        b.AddJunction(p[0], p[1]);
    }
    b.SetJunctionValue(10, minutes, 0.25);

    geom::Geometry street;
    street.parts.push_back(geom::Path{geom::Vertex{0, 0}, geom::Vertex{400, 0}});
    // The fractions place the junctions on the 400 m line: 0.25 is x = 100, junction 2, and 0.5 is
    // x = 200, junction 3. The values are for the whole street; the text form shows the pieces
    // with 1, 1 and 2 minutes and 100, 100 and 200 metres, while each piece keeps road class 2.
    b.AddStreet(street, {{1, 0.0}, {2, 0.25}, {3, 0.5}, {4, 1.0}},
                {{minutes, 4, 4}, {meters, 400, 400}, {roadClass, 2, 2}}, streets);

    // Adds an edge with the same values in both directions and no geometry of its own. Multiplying
    // by 1.0 makes the level a double, since a braced list does not accept a narrowing from int.
    const auto edge = [&](int32_t from, int32_t to, double length, int32_t level) {
        EdgeSpec request;
        request.fromJunction = from;
        request.toJunction = to;
        request.sourceId = streets;
        request.values = {{minutes, length / 100, length / 100},
                          {meters, length, length},
                          {roadClass, 1.0 * level, 1.0 * level}};
        return b.AddEdge(std::move(request));
    };
    // The street has taken edges 1 to 3, so these calls make 4 to 12 in turn. Inserting or
    // reordering one would move the turns and the profile below to other edges.
    edge(5, 6, 100, 1);   // 4
    edge(6, 7, 100, 1);   // 5
    edge(7, 8, 200, 1);   // 6
    edge(1, 5, 100, 2);   // 7
    edge(2, 6, 100, 2);   // 8
    edge(3, 7, 100, 2);   // 9
    edge(4, 8, 100, 2);   // 10
    edge(6, 9, 100, 2);   // 11
    edge(7, 10, 100, 2);  // 12

    EdgeSpec bent;
    bent.fromJunction = 9;
    bent.toJunction = 10;
    bent.sourceId = streets;
    // Each pair is the value along, then against, so the restriction of 0 and 1 closes only the
    // way from 10 back to 9. The minutes and metres are set by hand: the drawn line measures 2 x
    // 70.7, about 141.4.
    bent.values = {{minutes, 1.5, 1.5}, {meters, 150, 150}, {oneway, 0, 1}, {roadClass, 2, 2}};
    bent.geometry.parts.push_back(
        geom::Path{geom::Vertex{100, 200}, geom::Vertex{150, 250}, geom::Vertex{200, 200}});
    b.AddEdge(std::move(bent));  // 13

    // A turn lists its edges in travel order, each starting at the junction where the one before
    // it ends.
    b.AddTurn({{8, Direction::Along}, {5, Direction::Along}}, {{noTurn, 1}});
    b.AddTurn({{4, Direction::Along}, {11, Direction::Along}}, {{minutes, 0.5}});

    TimeProfile profile;
    profile.elementType = ElementType::Edge;
    profile.elements = {5};
    profile.sliceMinutes = 60;
    // 24 slices of 60 minutes cover a day. Slice 1 runs from minute 60 to 120, where the 1 minute
    // of edge 5 becomes 2.
    profile.factors.assign(24, 1.0);
    profile.factors[1] = 2.0;
    b.AddProfile(minutes, profile);
    b.AddTravelMode(R"({"name": "Driving", "impedanceAttributeName": "Minutes"})");
    return b.Build();
}

// A single value stands for both directions and a pair such as false/true for along, then against.
// The street is written out as three edges that share feature 1 and carry their from and to
// fractions.
inline constexpr char kHandNetworkText[] = R"(# the hand-drawn network
network name=Hand kind=2 sr=projected:9 resolution=0.001
source 1 Streets edge
source 2 Turns turn
source 3 SystemJunctions system
attribute Minutes cost units=21 default=1
attribute Meters descriptor units=9
attribute Oneway restriction default=1 param=RestrictionUsage:-1
attribute NoTurn restriction default=1
attribute RoadClass hierarchy levels=2 max=1
junction 1 0 0
junction 2 100 0
junction 3 200 0
junction 4 400 0
junction 5 0 100
junction 6 100 100
junction 7 200 100
junction 8 400 100
junction 9 100 200
junction 10 200 200 Minutes=0.25
edge 1 1 2 feature=1 from=0 to=0.25 Minutes=1 Meters=100 RoadClass=2
edge 2 2 3 feature=1 from=0.25 to=0.5 Minutes=1 Meters=100 RoadClass=2
edge 3 3 4 feature=1 from=0.5 to=1 Minutes=2 Meters=200 RoadClass=2
edge 4 5 6 Minutes=1 Meters=100 RoadClass=1
edge 5 6 7 Minutes=1 Meters=100 RoadClass=1
edge 6 7 8 Minutes=2 Meters=200 RoadClass=1
edge 7 1 5 Minutes=1 Meters=100 RoadClass=2
edge 8 2 6 Minutes=1 Meters=100 RoadClass=2
edge 9 3 7 Minutes=1 Meters=100 RoadClass=2
edge 10 4 8 Minutes=1 Meters=100 RoadClass=2
edge 11 6 9 Minutes=1 Meters=100 RoadClass=2
edge 12 7 10 Minutes=1 Meters=100 RoadClass=2
edge 13 9 10 Minutes=1.5 Meters=150 Oneway=false/true RoadClass=2 geom=100,200;150,250;200,200
turn 1 edges=8:1,5:1 NoTurn=1
turn 2 edges=4:1,11:1 Minutes=0.5
profile Minutes edges elements=5 slice=60 factors=1,2,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1
travelmode {"name": "Driving", "impedanceAttributeName": "Minutes"}
)";

}  // namespace host::testing
