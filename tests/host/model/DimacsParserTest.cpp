/*
 * Checks the DIMACS shortest-path reader mostly by handing it small texts in memory and comparing
 * the resulting network, or the exact error with its line and column, against tables of cases.
 * Longer checks take networks from the grid generator, write them out as DIMACS text, parse that
 * text and compare the two networks, with a graph oracle giving shortest distances for both. Two
 * tests load road files from the data directory instead. Memory use and allocation failure are
 * tested separately, so that a count declared in a header cannot decide how much is allocated.
 * Junctions and edges are numbered from 1 throughout.
 */
#include "host/model/DimacsParser.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "host/model/DimacsWriter.h"
#include "host/model/GridGenerator.h"
#include "host/model/NetworkBuilder.h"
#include "platform/os/memory.h"

#include "tests/host/model/ReaderSweep.h"
#include "tests/support/BoostGraphOracle.h"

namespace host {
namespace {

// These are attribute positions in a parsed network, used to index its values directly. The first
// test ties them to the names "Weight" and "Oneway", so a change in the order of the attributes
// shows up there first.
constexpr int32_t kWeight = 0;
constexpr int32_t kOneway = 1;

// Six arcs become three edges. The two 1 to 2 arcs and the 2 to 1 arc share edge 1, and the
// self-loop at 5 makes no edge, though node 5 still becomes a junction.
TEST(DimacsParser, MakesOneEdgePerNodePair) {
    DimacsOptions options;
    options.costUnits = Units::Meters;
    const NetworkResult result = ParseDimacs(
        "c pairs, a repeat and a self-loop\n"
        "p sp 5 6\n"
        "a 1 2 10\n"
        "a 2 1 12\n"
        "a 2 3 5\n"
        "a 4 3 7\n"
        "a 1 2 8\n"
        "a 5 5 1\n",
        std::nullopt, options);
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;
    ASSERT_EQ(n.JunctionCount(), 5);
    ASSERT_EQ(n.EdgeCount(), 3);
    EXPECT_EQ(n.Attribute(kWeight).name, "Weight");
    EXPECT_EQ(n.Attribute(kWeight).units, Units::Meters);
    EXPECT_EQ(n.Attribute(kOneway).name, "Oneway");
    // The edge values below are looked up by element type, and the edges belong to this one named
    // source, where each edge's feature id equals its own number.
    EXPECT_EQ(n.Sources()[0].name, "Edges");

    struct Case {
        const char* name;
        int32_t from;
        int32_t to;
        // A weight of -1 means no arc was read in that direction, and the Oneway value is then 1.
        // The two attributes have to agree: 2 to 3 has only the arc of weight 5, giving 5 and -1
        // for the weight, 0 and 1 for Oneway.
        double along;
        double against;
        double onewayAlong;
        double onewayAgainst;
    };

    const Case cases[] = {
        {"both directions, the repeat's smaller weight", 1, 2, 8, 12, 0, 0},
        {"only smaller to larger", 2, 3, 5, -1, 0, 1},
        {"only larger to smaller", 3, 4, -1, 7, 1, 0},
    };
    for (int32_t e = 1; e <= 3; ++e) {
        const Case& c = cases[e - 1];
        SCOPED_TRACE(c.name);
        // An edge runs from its smaller node to its larger one whatever way its arcs point. The
        // only arc of the third pair is "4 3 7", so its 7 is the Against value of edge 3 to 4.
        // Edges are numbered in the order of their node pairs.
        EXPECT_EQ(n.EdgeAt(e).fromJunction, c.from);
        EXPECT_EQ(n.EdgeAt(e).toJunction, c.to);
        EXPECT_EQ(n.EdgeAt(e).featureOid, e);
        EXPECT_EQ(n.Value(kWeight, ElementType::Edge, e, Direction::Along), c.along);
        EXPECT_EQ(n.Value(kWeight, ElementType::Edge, e, Direction::Against), c.against);
        EXPECT_EQ(n.Value(kOneway, ElementType::Edge, e, Direction::Along), c.onewayAlong);
        EXPECT_EQ(n.Value(kOneway, ElementType::Edge, e, Direction::Against), c.onewayAgainst);
    }
    // Without coordinates the nodes sit on a square grid by id, three to a row here.
    EXPECT_EQ(n.SpatialReference().kind, SpatialReferenceKind::Projected);
    // With five nodes a row holds three and the spacing is 100. Node 3 is the last of the first
    // row, at x = 200, and node 4 starts the second row at x = 0, y = 100.
    EXPECT_EQ(n.JunctionAt(3).x, 200.0);
    EXPECT_EQ(n.JunctionAt(4).x, 0.0);
    EXPECT_EQ(n.JunctionAt(4).y, 100.0);
    // Node 5 appears only in its self-loop, so it must be left without incident edges rather than
    // with an edge to itself.
    EXPECT_TRUE(n.IncidentEdges(5).empty());
}

TEST(DimacsParser, AZeroWeightRepeatIsTheSmallest) {
    // A weight of 0 is a weight read, not the empty slot: the later 5 does not replace it. Both directions
    // list the two weights in opposite orders, so the rule holds whichever order the arcs are merged in.
    const NetworkResult result = ParseDimacs("p sp 2 4\na 1 2 0\na 1 2 5\na 2 1 5\na 2 1 0\n", std::nullopt);
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;
    ASSERT_EQ(n.EdgeCount(), 1);
    EXPECT_EQ(n.Value(kWeight, ElementType::Edge, 1, Direction::Along), 0.0);
    EXPECT_EQ(n.Value(kWeight, ElementType::Edge, 1, Direction::Against), 0.0);
}

// The coordinate lines come in the order 2, 1, 3, so a reader that placed them by position instead
// of by node id would fail here. The value -8500001 becomes -8.500001 degrees.
TEST(DimacsParser, ReadsCoordinatesInMillionthsOfADegree) {
    const NetworkResult result =
        ParseDimacs("p sp 3 2\na 1 2 1\na 3 2 1\n", std::string_view("c lon lat\np aux sp co 3\n"
                                                                     "v 2 7400000 43700000\n"
                                                                     "v 1 -8500001 41000000\n"
                                                                     "v 3 7400001 43700002\n"));
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& n = *result.network;
    EXPECT_EQ(n.SpatialReference().kind, SpatialReferenceKind::Geographic);
    EXPECT_EQ(n.SpatialReference().unit, static_cast<int32_t>(Units::DecimalDegrees));
    EXPECT_DOUBLE_EQ(n.JunctionAt(1).x, -8.500001);
    EXPECT_DOUBLE_EQ(n.JunctionAt(1).y, 41.0);
    EXPECT_DOUBLE_EQ(n.JunctionAt(3).y, 43.700002);
    // The second arc is written as 3 to 2, yet its edge starts at 2.
    EXPECT_EQ(n.EdgeAt(2).fromJunction, 2);
    EXPECT_EQ(n.EdgeAt(2).toJunction, 3);
    // The end point of an edge's geometry must be exactly the junction's position, hence the plain
    // equality where the values above are compared with a tolerance for rounding.
    EXPECT_EQ(n.EdgeAt(2).geometry.parts[0][1].x, n.JunctionAt(3).x);
}

// m arcs between nodes 1 and 2 under a "p" line declaring n nodes.
std::string RepeatedArcs(int64_t n, int64_t m) {
    // The "p" line declares the two counts independently, so a caller can ask for far more nodes
    // than the two the arcs touch. Each arc adds 8 bytes of text.
    std::string text = "p sp " + std::to_string(n) + " " + std::to_string(m) + "\n";
    for (int64_t i = 0; i < m; ++i) {
        text += "a 1 2 1\n";
    }
    return text;
}

TEST(DimacsParser, RefusesBadFilesNamingTheLine) {
    constexpr char kGraph[] = "p sp 3 2\na 1 2 1\na 2 3 1\n";
    // Within two nodes per arc and the allowance, but its arcs touch two nodes only.
    const std::string isolatedNodes = RepeatedArcs(67536, 1000);

    struct Case {
        const char* name;
        const char* graph;
        // Null stands for no coordinate file at all, which is a different input from an empty one.
        const char* coordinates;
        // Line and column count from 1. The column is that of the offending token, or one past the
        // last character where something is absent: "a 1 2" has five characters, so its missing
        // weight is reported at column 6.
        int32_t line;
        int32_t column;
        const char* message;
    };

    // Most cases break one rule in otherwise good input. A shortage of arcs or coordinates can be
    // known only at the end of the text, so it is reported at the end of the last line, even when
    // that line is a comment. A count that cannot be right is reported at its own place in the "p"
    // line. For "p sp 100000 1" the limit is 2 * 1 + 65536 = 65538 nodes.
    const Case cases[] = {
        // Graph files.
        {"missing node", "p sp 3 1\na 1 4 2\n", nullptr, 2, 5,
         "graph line 2, column 5: node 4 does not exist (nodes 1 .. 3)"},
        {"node zero", "p sp 3 1\na 0 2 2\n", nullptr, 2, 3,
         "graph line 2, column 3: node 0 does not exist (nodes 1 .. 3)"},
        {"negative length", "p sp 3 1\na 1 2 -4\n", nullptr, 2, 7,
         "graph line 2, column 7: negative length -4"},
        {"weight not a number", "p sp 3 1\na 1 2 x\n", nullptr, 2, 7,
         "graph line 2, column 7: weight 'x' is not a number"},
        {"truncated arc", "p sp 3 1\na 1 2\n", nullptr, 2, 6,
         "graph line 2, column 6: truncated line: the arc has no weight"},
        {"truncated file", "p sp 3 2\na 1 2 1\n", nullptr, 2, 8,
         "graph line 2, column 8: truncated file: 1 of 2 arcs"},
        {"more arcs than declared", "p sp 3 1\na 1 2 1\na 2 3 1\n", nullptr, 3, 1,
         "graph line 3, column 1: more arcs than the 1 of the 'p' line"},
        {"text after the weight", "p sp 3 1\na 1 2 3 4\n", nullptr, 2, 9,
         "graph line 2, column 9: unexpected text after the weight"},
        {"arc before the problem line", "a 1 2 3\np sp 3 1\n", nullptr, 1, 1,
         "graph line 1, column 1: an arc before the 'p' line"},
        {"second problem line", "p sp 3 0\np sp 3 0\n", nullptr, 2, 1,
         "graph line 2, column 1: a second 'p' line"},
        {"no problem line", "c only a comment\n", nullptr, 1, 1,
         "graph line 1, column 1: the graph has no 'p sp' line"},
        {"another problem", "p max 3 1\n", nullptr, 1, 3,
         "graph line 1, column 3: the problem is 'max', not 'sp'"},
        {"unknown line type", "p sp 3 0\nn 1 s\n", nullptr, 2, 1,
         "graph line 2, column 1: unknown line type 'n'"},
        {"more arcs than the file holds", "p sp 3 1000\n", nullptr, 1, 8,
         "graph line 1, column 8: arc count '1000' is more than the file can hold"},
        {"more nodes than the arcs need", "p sp 100000 1\na 1 2 1\n", nullptr, 1, 6,
         "graph line 1, column 6: 100000 nodes are more than two per arc and 65536 more (isolated nodes need "
         "a "
         "coordinate file)"},
        {"more nodes than the arcs touch", isolatedNodes.c_str(), nullptr, 1, 6,
         "graph line 1, column 6: 67536 nodes are more than the 2 the arcs touch and 65536 more (isolated "
         "nodes "
         "need a coordinate file)"},
        // Tokens quoted in a message are cut to a readable length.
        {"long weight", "p sp 3 1\na 1 2 1234567890123456789012345678901234567890x\n", nullptr, 2, 7,
         "graph line 2, column 7: weight '1234567890123456789012345678901234567...' (41 bytes) is not a "
         "number"},
        {"long node", "p sp 3 1\na 12345678901234567890123456789012345678901 2 1\n", nullptr, 2, 3,
         "graph line 2, column 3: node 1234567890123456789012345678901234567... (41 bytes) does not exist "
         "(nodes "
         "1 .. 3)"},
        // Coordinate files.
        {"longitude past 180 degrees", kGraph, "p aux sp co 3\nv 1 999000000 0\nv 2 0 0\nv 3 0 0\n", 2, 5,
         "coordinates line 2, column 5: longitude 999000000 is outside -180 .. 180 degrees (in millionths)"},
        {"latitude past -90 degrees", kGraph, "p aux sp co 3\nv 1 0 0\nv 2 0 -90000001\nv 3 0 0\n", 3, 7,
         "coordinates line 3, column 7: latitude -90000001 is outside -90 .. 90 degrees (in millionths)"},
        {"duplicate coordinate id", kGraph, "p aux sp co 3\nv 1 0 0\nv 1 1 1\nv 2 0 0\n", 3, 3,
         "coordinates line 3, column 3: duplicate node 1 (first on line 2)"},
        {"coordinates end early", kGraph, "p aux sp co 3\nv 1 0 0\nv 2 0 0\nc padding line\n", 4, 15,
         "coordinates line 4, column 15: truncated file: node 3 has no coordinates"},
        {"node count differs", kGraph, "p aux sp co 4\nv 1 0 0\nv 2 0 0\nv 3 0 0\n", 1, 13,
         "coordinates line 1, column 13: node count '4' is not the graph's 3"},
        {"coordinate node out of range", kGraph, "p aux sp co 3\nv 4 0 0\nv 2 0 0\nv 3 0 0\n", 2, 3,
         "coordinates line 2, column 3: node 4 does not exist (nodes 1 .. 3)"},
        {"truncated coordinate line", kGraph, "p aux sp co 3\nv 1 0 0\nv 2 0 0\nv 3 0\n", 4, 6,
         "coordinates line 4, column 6: truncated line: the node has no y"},
        {"coordinate not whole", kGraph, "p aux sp co 3\nv 1 1.5 0\nv 2 0 0\nv 3 0 0\n", 2, 5,
         "coordinates line 2, column 5: x '1.5' is not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null pointer must be turned into an empty optional, because building a string_view
        // from a null character pointer is undefined.
        const NetworkResult result = ParseDimacs(
            c.graph, c.coordinates ? std::optional<std::string_view>(c.coordinates) : std::nullopt);
        EXPECT_FALSE(result.ok());
        // The position is checked both inside the message and in the separate fields. Only the
        // message tells which of the files the line belongs to.
        EXPECT_EQ(result.error.message, c.message);
        EXPECT_EQ(result.error.line, c.line);
        EXPECT_EQ(result.error.column, c.column);
    }
}

// These are the largest inputs that must still be accepted, the counterpart of the refusals above.
// A limit that is off by one would fail here.
TEST(DimacsParser, KeepsWhatFilesMayHoldAtTheBounds) {
    struct Case {
        const char* name;
        std::string graph;
        const char* coordinates;
        int32_t junctions;
    };

    // Three repeated arcs touch 2 nodes, so 2 + 65536 = 65538 nodes are just allowed. In the next
    // case the self-loop adds node 3 to the touched ones, which makes 3 + 65536 = 65539; if
    // self-loops were not counted, that graph would be refused. The last case shows that 180 and
    // 90 degrees are themselves in range, with either sign.
    const Case cases[] = {
        {"isolated nodes up to the allowance", RepeatedArcs(65538, 3), nullptr, 65538},
        {"a self-loop touches its node", "p sp 65539 2\na 1 2 1\na 3 3 1\n", nullptr, 65539},
        {"coordinates at the ends of the ranges", "p sp 3 2\na 1 2 1\na 2 3 1\n",
         "p aux sp co 3\nv 1 -180000000 90000000\nv 2 180000000 -90000000\nv 3 0 0\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NetworkResult result = ParseDimacs(
            c.graph, c.coordinates ? std::optional<std::string_view>(c.coordinates) : std::nullopt);
        ASSERT_TRUE(result.ok()) << result.error.message;
        EXPECT_EQ(result.network->JunctionCount(), c.junctions);
    }
}

// What the reader allocates on the hook (arcs, coordinates, element records) stays within kBytesPerTextByte
// per byte of the files and a fixed allowance, which holds the isolated nodes a graph without coordinates may
// have (their records, twice over for the growth of the array).
constexpr uint64_t kBytesPerTextByte = 16;
constexpr uint64_t kFixedBytes = 65536 * 2 * sizeof(JunctionSpec) + 64 * 1024;

TEST(DimacsParser, AllocatesInProportionToTheFilesWhateverTheirCounts) {
    GridOptions geographic;
    // The writer gives coordinates for geographic networks only, and the last case below needs
    // them.
    geographic.geographic = true;
    const NetworkResult grid = GenerateGrid({40, 40, 100.0, 4}, geographic);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    DimacsWriteOptions write;
    write.costAttribute = "Minutes";
    std::string gridGraph;
    std::string gridCoordinates;
    std::string error;
    ASSERT_TRUE(WriteDimacs(*grid.network, write, &gridGraph, &gridCoordinates, &error)) << error;

    struct Case {
        const char* name;
        // The text is owned by the case here, since several of the graphs are built at run time.
        std::string graph;
        std::optional<std::string> coordinates;
    };

    // The first five graphs declare counts or node ids far beyond what their text can support. The
    // first has 265536 nodes, exactly two per arc and 65536 more, so it passes the limit on the
    // arc count with arcs that touch only two nodes. The two grids show that valid files of
    // ordinary shape also stay within the limit.
    const Case cases[] = {
        {"nodes of repeated arcs", RepeatedArcs(2 * 100000 + 65536, 100000), std::nullopt},
        {"largest node count", "p sp 2147483646 1\na 1 2147483646 1\n", std::nullopt},
        {"node count of the coordinates", "p sp 2000000000 0\n", "p aux sp co 2000000000\nv 1 0 0\n"},
        {"arc count", "p sp 3 2000000000\na 1 2 1\n", std::nullopt},
        {"node ids of arcs", "p sp 3 1\na 2000000000 2147483647 1\n", std::nullopt},
        {"valid grid", gridGraph, std::nullopt},
        {"valid grid with coordinates", gridGraph, gridCoordinates},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is read just before and just after the parse, so building the case texts
        // does not count towards the limit. Whether the parse succeeds does not matter here.
        const uint64_t before = platform::mem::AllocatedBytes();
        (void)ParseDimacs(c.graph,
                          c.coordinates ? std::optional<std::string_view>(*c.coordinates) : std::nullopt);
        const uint64_t allocated = platform::mem::AllocatedBytes() - before;
        const size_t bytes = c.graph.size() + (c.coordinates ? c.coordinates->size() : 0);
        EXPECT_LE(allocated, kBytesPerTextByte * bytes + kFixedBytes) << bytes << " bytes of files";
    }
}

// The graph has a pair with both directions and a self-loop, so the sweep also covers the merging
// of arcs, once without and once with coordinates.
TEST(DimacsParser, ReportsOutOfMemoryAtEveryAllocationItMakes) {
    const std::string graph = "p sp 4 5\na 1 2 3\na 2 1 4\na 2 3 1\na 3 4 2\na 4 4 1\n";
    const std::string coordinates = "p aux sp co 4\nv 1 0 0\nv 2 1000 0\nv 3 1000 1000\nv 4 0 1000\n";
    for (const bool withCoordinates : {false, true}) {
        SCOPED_TRACE(withCoordinates);
        // The parse is wrapped in a callable so that the sweep can repeat it from the same
        // unchanged texts.
        const auto parse = [&] {
            return ParseDimacs(graph,
                               withCoordinates ? std::optional<std::string_view>(coordinates) : std::nullopt);
        };
        testing::ExpectOutOfMemoryAtEveryAllocation(parse, "out of memory while reading the DIMACS files");
        // A plain parse after the sweep shows that the failures left nothing behind that would
        // spoil a later one. Five arcs give three edges: 1-2 holds two arcs, and the loop at 4
        // gives none.
        const NetworkResult again = parse();
        ASSERT_TRUE(again.ok()) << again.error.message;
        EXPECT_EQ(again.network->EdgeCount(), 3);
    }
}

TEST(DimacsParser, RoundTripsGeneratedGridsThroughTheWriter) {
    GridOptions options;
    // Costs that differ by direction, one-way edges and gaps in the grid make the direction of
    // every value matter. With equal costs both ways, swapped directions could pass unnoticed.
    options.asymmetry = 0.2;
    options.oneWayFraction = 0.3;
    options.missingFraction = 0.1;
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const NetworkResult grid = GenerateGrid({8, 9, 100.0, seed}, options);
        ASSERT_TRUE(grid.ok()) << grid.error.message;
        const NetworkModel& g = *grid.network;
        const int32_t minutes = g.FindAttribute("Minutes");
        const int32_t oneway = g.FindAttribute("Oneway");

        DimacsWriteOptions write;
        write.costAttribute = "Minutes";
        std::string text;
        std::string error;
        ASSERT_TRUE(WriteDimacs(g, write, &text, nullptr, &error)) << error;
        DimacsOptions read;
        // The parsed network takes the grid's name so that the two networks match in this as well
        // when the second text is written.
        read.networkName = g.Name();
        const NetworkResult parsed = ParseDimacs(text, std::nullopt, read);
        ASSERT_TRUE(parsed.ok()) << parsed.error.message;
        const NetworkModel& p = *parsed.network;

        // Grid edges run from the lower to the higher junction in pair order, so EIDs agree.
        ASSERT_EQ(p.JunctionCount(), g.JunctionCount());
        ASSERT_EQ(p.EdgeCount(), g.EdgeCount());
        for (int32_t e = 1; e <= g.EdgeCount(); ++e) {
            ASSERT_EQ(p.EdgeAt(e).fromJunction, g.EdgeAt(e).fromJunction);
            ASSERT_EQ(p.EdgeAt(e).toJunction, g.EdgeAt(e).toJunction);
            for (const Direction d : {Direction::Along, Direction::Against}) {
                // A barred direction has no arc in the text, so it must come back as weight -1 and
                // Oneway 1, even where the grid holds a travel time for it. Other costs must be
                // equal to the last bit, so the text has to carry enough digits.
                const bool barred = g.Value(oneway, ElementType::Edge, e, d) != 0.0;
                EXPECT_EQ(p.Value(kWeight, ElementType::Edge, e, d),
                          barred ? -1.0 : g.Value(minutes, ElementType::Edge, e, d));
                EXPECT_EQ(p.Value(kOneway, ElementType::Edge, e, d), barred ? 1.0 : 0.0);
            }
        }
        std::string again;
        // Writing the parsed network again must reproduce the text byte for byte, which also fixes
        // the order of the arcs.
        ASSERT_TRUE(WriteDimacs(p, {}, &again, nullptr, &error)) << error;
        EXPECT_EQ(again, text);

        oracle::OracleOptions gridCosts;
        // The same costs go by different attribute names on the two sides: "Minutes" in the grid
        // and "Weight" after parsing.
        gridCosts.costAttribute = "Minutes";
        oracle::OracleOptions parsedCosts;
        parsedCosts.costAttribute = "Weight";
        oracle::NodeGraph fromGrid(g, gridCosts);
        oracle::NodeGraph fromText(p, parsedCosts);
        // Equal shortest distances check the connections as a whole, from the first node, one in
        // between and the last.
        for (const int32_t source : {1, 37, g.JunctionCount()}) {
            EXPECT_EQ(fromText.DistancesFrom(source), fromGrid.DistancesFrom(source));
        }
    }
}

TEST(DimacsParser, RoundTripsGeographicCoordinates) {
    GridOptions options;
    options.geographic = true;
    options.jitter = 0.2;
    const NetworkResult grid = GenerateGrid({5, 6, 250.0, 9}, options);
    ASSERT_TRUE(grid.ok()) << grid.error.message;
    const NetworkModel& g = *grid.network;
    std::string graph;
    std::string coordinates;
    std::string error;
    DimacsWriteOptions write;
    write.costAttribute = "Minutes";
    ASSERT_TRUE(WriteDimacs(g, write, &graph, &coordinates, &error)) << error;
    const NetworkResult parsed = ParseDimacs(graph, std::string_view(coordinates));
    ASSERT_TRUE(parsed.ok()) << parsed.error.message;
    for (int32_t j = 1; j <= g.JunctionCount(); ++j) {
        // Coordinates are written as whole millionths of a degree, so rounding can move one by at
        // most half a millionth, which is 5e-7.
        EXPECT_NEAR(parsed.network->JunctionAt(j).x, g.JunctionAt(j).x, 5e-7);
        EXPECT_NEAR(parsed.network->JunctionAt(j).y, g.JunctionAt(j).y, 5e-7);
    }

    // Coordinates of a projected network would not be degrees.
    const NetworkResult projected = GenerateGrid({2, 2, 100.0, 1});
    ASSERT_TRUE(projected.ok());
    EXPECT_FALSE(WriteDimacs(*projected.network, write, &graph, &coordinates, &error));
    EXPECT_EQ(error, "coordinates are written for geographic networks only");
    // A null coordinates pointer asks for the graph alone, so the refusal of projected coordinates
    // no longer applies and the unknown attribute is what gets reported.
    write.costAttribute = "Meters";
    EXPECT_FALSE(WriteDimacs(*projected.network, write, &graph, nullptr, &error));
    EXPECT_EQ(error, "the network has no cost attribute 'Meters'");
}

TEST(DimacsParser, RomeGivesTheKnownDistances) {
    DimacsOptions options;
    options.costUnits = Units::Meters;
    // The empty second argument means no coordinate file, so only the graph is read.
    const NetworkResult rome = LoadDimacsFiles(MERIDANE_DATA_DIR "/roads/rome99.gr", {}, options);
    ASSERT_TRUE(rome.ok()) << rome.error.message;
    EXPECT_EQ(rome.network->JunctionCount(), 3353);

    oracle::OracleOptions costs;
    costs.costAttribute = "Weight";
    oracle::NodeGraph graph(*rome.network, costs);

    struct Case {
        int32_t source;
        // The sum over all nodes catches a wrong distance anywhere, while the single target makes
        // it easier to see where a mismatch lies. Whole numbers of this size are exact in a
        // double, so both are compared for equality.
        double sum;
        int32_t target;
        double distance;
    };

    const Case cases[] = {
        {1, 116006476, 3000, 28376}, {1000, 37393514, 1, 34115}, {1000, 37393514, 3000, 31393}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::vector<double> d = graph.DistancesFrom(c.source);
        double sum = 0.0;
        for (const double v : d) {
            // Every node must be reachable from the source. A single infinite distance would make
            // the sum infinite and hide the other results.
            ASSERT_TRUE(std::isfinite(v));
            sum += v;
        }
        EXPECT_EQ(sum, c.sum);
        // The distances are stored from index 0 while node ids start at 1.
        EXPECT_EQ(d[static_cast<size_t>(c.target - 1)], c.distance);
    }

    const NetworkResult missing = LoadDimacsFiles(MERIDANE_DATA_DIR "/roads/none.gr");
    EXPECT_FALSE(missing.ok());
    // A file that cannot be opened is reported by its path, with no line or column in the message.
    EXPECT_EQ(missing.error.message, "cannot open " MERIDANE_DATA_DIR "/roads/none.gr");
}

TEST(DimacsParser, AssignsHierarchyLevelsByTheEdgesClass) {
    // Lengths, and travel times in a class graph of the same arcs: the class value is the speed.
    constexpr char kLengths[] = "p sp 5 5\na 1 2 100\na 2 1 100\na 2 3 100\na 4 3 100\na 4 5 100\n";
    // The leading comment puts each arc one line lower than in the lengths, so the arcs of the two
    // graphs have to be paired by their order and not by their line numbers.
    constexpr char kTimes[] = "c times\np sp 5 5\na 1 2 1\na 2 1 10\na 2 3 5\na 4 3 10\na 4 5 0\n";
    DimacsOptions options;
    // Two bounds make three levels: a class of at least 50 is level 1, at least 15 is level 2, and
    // anything lower is level 3.
    options.hierarchy.classBounds = {50.0, 15.0};

    struct Case {
        const char* name;
        bool classGraph;
        double factor;
        int32_t levels[4];  // of edges 1 .. 4
    };

    // Length over time gives edge 2 a speed of 100 / 5 = 20, level 2, and edge 3 a speed of 100 /
    // 10 = 10, level 3. With a factor of 0.2 edge 1 drops to 20 and edge 2 to 4, but edge 4 stays
    // at level 1 because its time is 0. Without a class graph the weight 100 times 0.5 is exactly
    // 50, which still meets the first bound.
    const Case cases[] = {
        // Edge 1's arcs run at 100 and 10: the faster counts. A time of 0 is the fastest class.
        {"speeds from the class graph", true, 1.0, {1, 2, 3, 1}},
        {"a class factor scales the speeds", true, 0.2, {2, 3, 3, 1}},
        {"without a class graph the weight is the class", false, 0.1, {3, 3, 3, 3}},
        {"the bounds are inclusive", false, 0.5, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options.hierarchy.classFactor = c.factor;
        const NetworkResult result =
            ParseDimacs(kLengths, std::nullopt, options,
                        c.classGraph ? std::optional<std::string_view>(kTimes) : std::nullopt);
        ASSERT_TRUE(result.ok()) << result.error.message;
        const NetworkModel& n = *result.network;
        const int32_t hierarchy = n.HierarchyAttribute();
        // The position is used as an index right after this, and -1 means that the network has no
        // hierarchy.
        ASSERT_GE(hierarchy, 0);
        EXPECT_EQ(n.Attribute(hierarchy).name, "RoadClass");
        EXPECT_EQ(n.Attribute(hierarchy).hierarchyLevelCount, 3);
        EXPECT_EQ(n.Attribute(hierarchy).hierarchyMaxValues, (std::vector<int32_t>{1, 2}));
        ASSERT_EQ(n.EdgeCount(), 4);
        for (int32_t e = 1; e <= 4; ++e) {
            // The level belongs to the edge, so both directions carry it, even for edge 2, which
            // has an arc in one direction only.
            EXPECT_EQ(n.Value(hierarchy, ElementType::Edge, e, Direction::Along), c.levels[e - 1]) << e;
            EXPECT_EQ(n.Value(hierarchy, ElementType::Edge, e, Direction::Against), c.levels[e - 1]) << e;
        }
    }

    // No bounds, no hierarchy.
    const NetworkResult plain = ParseDimacs(kLengths, std::nullopt);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.network->HierarchyAttribute(), -1);
}

TEST(DimacsParser, RefusesBadClassBoundsAndClassGraphs) {
    constexpr char kGraph[] = "p sp 3 2\na 1 2 10\na 2 3 10\n";

    struct Case {
        const char* name;
        std::vector<double> bounds;
        const char* classGraph;
        const char* message;
    };

    // Sixteen equal bounds also break the falling order, so the expected message shows that the
    // number of bounds is checked first. A lone infinite bound has no neighbour to compare with
    // and must be refused by itself. Where the two graphs disagree, the position is that in the
    // main graph; an error in reading the class graph is prefixed "class graph". Arcs must match
    // in direction too: 3 to 2 does not stand for 2 to 3.
    const Case cases[] = {
        {"rising bounds",
         {1.0, 2.0},
         nullptr,
         "the class bounds must be finite numbers, each below the one before"},
        {"equal bounds",
         {2.0, 2.0},
         nullptr,
         "the class bounds must be finite numbers, each below the one before"},
        {"a bound that is not finite",
         {INFINITY},
         nullptr,
         "the class bounds must be finite numbers, each below the one before"},
        {"sixteen bounds", std::vector<double>(16, 1.0), nullptr, "more than 15 class bounds"},
        {"a class graph without bounds",
         {},
         "p sp 3 2\na 1 2 1\na 2 3 1\n",
         "a class graph needs class bounds"},
        {"fewer class arcs",
         {1.0},
         "p sp 3 1\na 1 2 1\n",
         "graph line 1, column 8: the class graph has 1 arcs, not 2"},
        {"another arc",
         {1.0},
         "p sp 3 2\na 1 2 1\na 3 2 1\n",
         "graph line 3, column 3: the arc is not that of the class graph's line 3"},
        {"a truncated class graph",
         {1.0},
         "p sp 3 2\na 1 2 1\n",
         "class graph line 2, column 8: truncated file: 1 of 2 arcs"},
        {"a bad class weight",
         {1.0},
         "p sp 3 2\na 1 2 1\na 2 3 -1\n",
         "class graph line 3, column 7: negative length -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DimacsOptions options;
        options.hierarchy.classBounds = c.bounds;
        const NetworkResult result =
            ParseDimacs(kGraph, std::nullopt, options,
                        c.classGraph ? std::optional<std::string_view>(c.classGraph) : std::nullopt);
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.error.message, c.message);
    }
}

// The road graphs made from map extracts carry lengths and travel times: their speeds give three classes,
// fast roads the fewest.
TEST(DimacsParser, RealRoadsGetThreeLevelsFromTheirSpeeds) {
    DimacsOptions options;
    options.costUnits = Units::Meters;
    options.hierarchy.classBounds = {80.0, 45.0};
    // Metres over tenths of a second, in kilometres an hour.
    options.hierarchy.classFactor = 36.0;
    const NetworkResult monaco =
        LoadDimacsFiles(MERIDANE_DATA_DIR "/roads/monaco.gr", MERIDANE_DATA_DIR "/roads/monaco.co", options,
                        MERIDANE_DATA_DIR "/roads/monaco-t.gr");
    ASSERT_TRUE(monaco.ok()) << monaco.error.message;
    const NetworkModel& n = *monaco.network;
    const int32_t hierarchy = n.HierarchyAttribute();
    ASSERT_GE(hierarchy, 0);
    // Indexed directly by level, so slot 0 stays unused.
    int32_t counts[4] = {};
    for (int32_t e = 1; e <= n.EdgeCount(); ++e) {
        const double level = n.Value(hierarchy, ElementType::Edge, e, Direction::Along);
        // The level is checked before it serves as an index, so a wrong value ends the test
        // instead of writing outside the array.
        ASSERT_TRUE(level == 1.0 || level == 2.0 || level == 3.0) << e;
        ++counts[static_cast<int32_t>(level)];
    }
    EXPECT_GT(counts[1], 0);
    EXPECT_LT(counts[1], counts[2]);
    EXPECT_LT(counts[2], counts[3]);

    // The graph itself exists here, so the message must name the class graph's path. The class
    // bounds are still set in the options, as a class graph requires.
    const NetworkResult missing = LoadDimacsFiles(MERIDANE_DATA_DIR "/roads/monaco.gr", {}, options,
                                                  MERIDANE_DATA_DIR "/roads/none-t.gr");
    EXPECT_EQ(missing.error.message, "cannot open " MERIDANE_DATA_DIR "/roads/none-t.gr");
}

}  // namespace
}  // namespace host
