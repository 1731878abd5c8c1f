/*
 * Checks the mapped route index and its id map against a small index with known values, written to
 * a temporary folder. The fixture loads the intact files, first the graph, then its element order,
 * then the id map, and its tests read values back or go past a bound. The other tests write an
 * index of their own, change a header word, a length or an offset, and then load or read it. Bad
 * headers and short files must fail while loading, bad offsets only when read, and an order file
 * whose header disagrees just stays unmapped.
 */
#include "routeindex/Memory_mapped_graph.h"

#include <cfloat>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "routeindex/Memory_mapped_id_map.h"
#include "tests/routeindex/SmallRouteIndex.h"
#include "tests/support/TempFolder.h"

namespace meridane::testing {
namespace {

using host::testing::TempFolder;

// Ids count from 0 within each kind, so the same id names a different element in each of these
// four helpers.
constexpr RouteIndexElement Junction(uint32_t id) {
    return {kRouteIndexJunction, id};
}

constexpr RouteIndexElement Edge(uint32_t id) {
    return {kRouteIndexEdge, id};
}

constexpr RouteIndexElement Turn(uint32_t id) {
    return {kRouteIndexTurn, id};
}

constexpr RouteIndexElement Bypass(uint32_t id) {
    return {kRouteIndexBypassPath, id};
}

// The text of what the call throws; empty when it returns.
std::string Thrown(const std::function<void()>& call) {
    try {
        // The text is copied into the result before the exception ends with its handler. An
        // exception with an empty text would look like a normal return, and one not derived from
        // std::exception passes through to the test.
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

class SmallGraph : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = WriteIndex(folder_.Path(), SmallRouteIndex());
        graph_.load(base_);
        // A header that disagrees makes load_order return false instead of throwing, so the result
        // has to be asserted; otherwise the tests would go on with an unmapped order.
        ASSERT_TRUE(graph_.load_order(base_ + u".graph.iperm"));
        ids_.load(base_ + u".iix");
    }

    // Members are destroyed in reverse order, so graph_ and ids_ are gone before the folder that
    // holds their files. Keep the folder declared first.
    TempFolder folder_;
    std::u16string base_;
    Memory_mapped_graph graph_;
    Memory_mapped_id_map ids_;
};

TEST_F(SmallGraph, ElementDataAndCountsReadBack) {
    EXPECT_EQ(graph_.count(kRouteIndexJunction), 3u);
    EXPECT_EQ(graph_.count(kRouteIndexEdge), 4u);
    EXPECT_EQ(graph_.count(kRouteIndexTurn), 1u);
    EXPECT_EQ(graph_.count(kRouteIndexBypassPath), 1u);
    EXPECT_EQ(graph_.get_node_data(2), 3u);
    EXPECT_EQ(graph_.get_edge_data(3), 0x50);
    // The 2 sits in the upper 32 bits and the lower half is 0, so a read that kept just 32 bits
    // would give 0 and fail here.
    EXPECT_EQ(graph_.get_turn_data(0), uint64_t{2} << 32);
    std::vector<uint32_t> turns;
    // The vector is a buffer that the caller lends. This result is compared before the buffer is
    // passed on again, so the test holds whether or not the range points into it.
    const auto first = graph_.get_edge_turns(0, turns);
    EXPECT_EQ(std::vector<uint32_t>(first.begin(), first.end()), std::vector<uint32_t>{0});
    EXPECT_TRUE(graph_.get_edge_turns(1, turns).empty());
    EXPECT_EQ(graph_.get_edge_turns(2, turns).size(), 1u);
    ASSERT_EQ(graph_.order().size(), 4u);
    EXPECT_EQ(graph_.order().at(0), 3u);
}

TEST_F(SmallGraph, WeightsAreStoredValuesOrTheKindsDefault) {
    struct Case {
        RouteIndexElement element;
        uint32_t weight;
        float value;
    };

    // Weight 1 gives junctions 0 and 2 the same 0.5, the default of their kind, where weight 0 has
    // 1 and 3 stored. Edge e of weight 1 is 20 + e: if room for three junction values were wrongly
    // skipped, edge 0 would read 23, the value of edge 3.
    const Case cases[] = {
        {Junction(0), 0, 1.0f},
        {Junction(2), 0, 3.0f},
        {Edge(3), 0, 13.0f},
        {Turn(0), 0, 5.0f},
        {Bypass(0), 0, 7.0f},
        {Junction(0), 1, 0.5f},
        {Junction(2), 1, 0.5f},
        {Turn(0), 1, 9.0f},
        {Bypass(0), 1, FLT_MAX},
        // Weight 1 stores no junction values, so its edge array starts right after weight 0's turns.
        {Edge(0), 1, 20.0f},
        {Edge(3), 1, 23.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.element.kind << "/" << c.element.id << " w" << c.weight);
        EXPECT_EQ(graph_.get_element_weight(c.element, c.weight), c.value);
    }
}

TEST_F(SmallGraph, AdjacencyRunsEndAtTheNextOffsetOrTheEntryCount) {
    std::vector<uint64_t> scratch;
    // A run goes from the edge's own offset to that of the next edge, so equal neighbouring
    // offsets give the empty run of edge 1. Edge 3 is the last of four and has no next offset; its
    // run ends at the entry count.
    EXPECT_EQ(graph_.get_adjacencies(Edge(0), 0, scratch).size(), 2u);
    EXPECT_TRUE(graph_.get_adjacencies(Edge(1), 0, scratch).empty());
    const auto last = graph_.get_adjacencies(Edge(3), 0, scratch);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], Adjacency(2, 3, 1, 0));
    // Set 1 comes from its own file and has its own offsets, so the same edge can have an entry in
    // set 0 and none in set 1.
    EXPECT_TRUE(graph_.get_adjacencies(Edge(3), 1, scratch).empty());
}

TEST_F(SmallGraph, LabelsAndPathWeights) {
    // The second argument picks the threshold, counted from 0. Edges accept 5 as the last one
    // here; AccessorRefusals shows that 6 is refused.
    EXPECT_EQ(graph_.get_element_label(Edge(0), 0), 1);
    EXPECT_EQ(graph_.get_element_label(Edge(3), 5), 8);
    EXPECT_EQ(graph_.get_element_label(Bypass(0), 1), 10);
    EXPECT_EQ(graph_.get_element_label(Junction(1), 0), 13);
    EXPECT_EQ(graph_.get_element_label(Turn(0), 2), 18);
    // Path weight labels count from 1: label 1 is read here, and label 0 is one of the refused
    // cases below.
    EXPECT_EQ(graph_.get_path_weight_for_label(0, 0, 1), 1.5f);
    EXPECT_EQ(graph_.get_path_weight_for_label(1, 0, 1), 2.5f);
}

TEST_F(SmallGraph, IdMapTranslatesBothWays) {
    // Network ids count from 1 and index ids from 0. Each network edge has two index edges, one
    // per direction: edge 1 along is index edge 0, and edge 2 against is index edge 3.
    EXPECT_EQ(ids_.network_edge_count(), 2u);
    EXPECT_EQ(ids_.get_index_edge_id(1, true), 0u);
    EXPECT_EQ(ids_.get_index_edge_id(2, false), 3u);
    EXPECT_EQ(ids_.get_index_junction_id(3), 2u);
    EXPECT_EQ(ids_.get_index_turn_id(1), 0u);
    // The value 4 is more than the two network edges, so the result cannot be used as a plain
    // network edge number.
    EXPECT_EQ(ids_.get_network_edge_id(1), 4u);
    EXPECT_EQ(ids_.get_network_junction_id(0), 1u);
    EXPECT_EQ(ids_.get_network_turn_id(0), 1u);
}

TEST_F(SmallGraph, AccessorRefusals) {
    std::vector<uint64_t> entries;
    std::vector<uint32_t> turns;

    struct Case {
        const char* name;
        std::function<void()> call;
        const char* text;
    };

    // Most cases use the count itself as the id, the first value past the end. A weight or
    // adjacency set that does not exist gives the general range text, while a bad element, kind,
    // label or threshold gives the text of the accessor. Junction 3 with weight 1 must fail
    // although junctions have no stored values there: the default is no way around the id check.
    const Case cases[] = {
        {"node at the count", [&] { (void)graph_.get_node_data(3); }, Memory_mapped_graph::kInvalidNode},
        {"edge at the count", [&] { (void)graph_.get_edge_data(4); }, Memory_mapped_graph::kInvalidEdge},
        {"turn at the count", [&] { (void)graph_.get_turn_data(1); }, Memory_mapped_graph::kInvalidTurn},
        {"default weight at the count", [&] { (void)graph_.get_element_weight(Junction(3), 1); },
         Memory_mapped_graph::kInvalidWeightElement},
        {"stored weight at the count", [&] { (void)graph_.get_element_weight(Edge(4), 0); },
         Memory_mapped_graph::kInvalidWeightElement},
        {"kind past the kinds",
         [&] {
             (void)graph_.get_element_weight({4, 0}, 0);
         },
         Memory_mapped_graph::kInvalidWeightElement},
        {"weight past the weights", [&] { (void)graph_.get_element_weight(Edge(0), 2); },
         Memory_mapped_graph::kOutOfRange},
        {"adjacency at the count", [&] { (void)graph_.get_adjacencies(Edge(4), 0, entries); },
         Memory_mapped_graph::kInvalidAdjacencyElement},
        {"adjacency set 2", [&] { (void)graph_.get_adjacencies(Edge(0), 2, entries); },
         Memory_mapped_graph::kOutOfRange},
        {"label past the last threshold", [&] { (void)graph_.get_element_label(Edge(0), 6); },
         Memory_mapped_graph::kInvalidLabelElement},
        {"label at the count", [&] { (void)graph_.get_element_label(Junction(3), 0); },
         Memory_mapped_graph::kInvalidLabelElement},
        {"path weight label 0", [&] { (void)graph_.get_path_weight_for_label(0, 0, 0); },
         Memory_mapped_graph::kInvalidPathWeightLabel},
        {"path weight past the entries", [&] { (void)graph_.get_path_weight_for_label(0, 1, 1); },
         Memory_mapped_graph::kInvalidPathWeightLabel},
        {"path weight past the weights", [&] { (void)graph_.get_path_weight_for_label(0, 2, 1); },
         Memory_mapped_graph::kOutOfRange},
        {"turns of an edge at the count", [&] { (void)graph_.get_edge_turns(4, turns); },
         Memory_mapped_graph::kInvalidEdgeTurns},
        {"network edge E + 1", [&] { (void)ids_.get_index_edge_id(3, true); },
         Memory_mapped_id_map::kEdgeIdTooLarge},
        {"network junction past the map", [&] { (void)ids_.get_index_junction_id(4); },
         Memory_mapped_id_map::kJunctionIdTooLarge},
        {"index edge past the map", [&] { (void)ids_.get_network_edge_id(6); },
         Memory_mapped_id_map::kIndexIdTooLarge},
    };
    // The calls capture the fixture and the two buffers by reference and run here, while those
    // still exist. None of them changes the index, so the cases do not depend on their order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Thrown(c.call), c.text);
    }
    // E itself is accepted.
    EXPECT_EQ(ids_.get_index_edge_id(2, true), 2u);
}

// Loads every file of the set; the text of the first failure, empty when all load.
std::string LoadFailure(const std::u16string& base) {
    // Loading stops at the first exception, so a fault in a later file is seen only if the earlier
    // ones load; callers therefore damage one file at a time. The result of load_order is dropped,
    // since a false there is no failure of the load. Both objects are destroyed before the text is
    // returned.
    return Thrown([&] {
        Memory_mapped_graph graph;
        graph.load(base);
        (void)graph.load_order(base + u".graph.iperm");
        Memory_mapped_id_map ids;
        ids.load(base + u".iix");
    });
}

TEST(RouteIndexFiles, InvalidHeadersGiveTheFilesText) {
    // One change to an intact index: width bytes of value are written at offset into the file with
    // this extension, and text is the failure that loading must then give.
    struct Case {
        const char* name;
        const char* extension;
        uint64_t offset;
        uint64_t value;
        size_t width;
        const char* text;
    };

    const char* const kElements = Memory_mapped_element_storage::kInvalidFile;
    const char* const kWeights = Memory_mapped_weight_storage::kInvalidFile;
    const char* const kAdjacency = Memory_mapped_adjacency_storage::kInvalidFile;
    const char* const kLabels = Memory_mapped_label_storage::kInvalidFile;
    const char* const kPaths = Memory_mapped_path_weight_storage::kInvalidFile;
    // The expected text shows which check comes first. 2^28 + 1 edges give the elements text and
    // not a mapping failure, so that limit is tested before an array of such length is mapped.
    // Several of the huge counts are chosen to overflow: 2^61 entries of eight bytes are 2^64
    // bytes, and 2^62 label columns for four edges are 2^64 labels, both 0 in 64 bits. Without an
    // overflow check they would look like empty arrays.
    const Case cases[] = {
        // The format number and fixed header words of each file.
        {"elements format", ".eix", 0, 5, 8, kElements},
        {"junction width", ".eix", 8, 8, 8, kElements},
        {"turn width", ".eix", 56, 4, 8, kElements},
        {"edge flag", ".eix", 48, 1, 1, kElements},
        {"bypass flag 0", ".eix", 96, 0, 1, kElements},
        {"weights format", ".wix", 0, 3, 8, kWeights},
        {"weights kinds", ".wix", 8, 3, 8, kWeights},
        {"adjacency 0 format", ".aix.0", 0, 0, 8, kAdjacency},
        {"adjacency 1 width", ".aix.1", 8, 4, 8, kAdjacency},
        {"labels format", ".lix", 0, 1, 8, kLabels},
        {"labels width", ".lix", 8, 2, 8, kLabels},
        {"path weights format", ".pix", 0, 4 << 8, 8, kPaths},
        {"path weights second word", ".pix", 8, 3, 8, kPaths},
        {"id map format", ".iix", 0, 3, 8, Memory_mapped_id_map::kInvalidFile},
        // Declared lengths that disagree with the counts.
        {"edges past the neighbour field", ".eix", 40, (uint64_t{1} << 28) + 1, 8, kElements},
        {"turn offsets not one per edge and one", ".eix", 104, 4, 4, kElements},
        {"weights of other junction count", ".wix", 24, 2, 8, kWeights},
        {"labels of other edge count", ".lix", 24, 3, 8, kLabels},
        {"labels of other turn count", ".lix", 48, 0, 8, kLabels},
        {"adjacency offsets not one per edge", ".aix.1", 24, 3, 8, kAdjacency},
        // Counts that the file cannot hold: the window past the end is refused.
        {"junction count", ".eix", 16, 1000, 8, Memory_mapped_file::kCannotMapView},
        {"turn ids", ".eix", 108, 1000, 4, Memory_mapped_file::kCannotMapView},
        {"weight count", ".wix", 16, uint64_t{1} << 60, 8, Memory_mapped_file::kCannotMapView},
        {"adjacency entries", ".aix.0", 16, uint64_t{1} << 61, 8, Memory_mapped_file::kCannotMapView},
        {"label columns", ".lix", 16, uint64_t{1} << 62, 8, Memory_mapped_file::kCannotMapView},
        {"path weight count", ".pix", 16, UINT64_MAX, 8, Memory_mapped_file::kCannotMapView},
        {"path weight entries", ".pix", 24, 2, 8, Memory_mapped_file::kCannotMapView},
        {"id map junction arrays", ".iix", 32, uint64_t{1} << 62, 8, Memory_mapped_file::kCannotMapView},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // Each case writes a fresh index, so no earlier change can be the cause of the failure.
        const std::u16string base = WriteIndex(folder.Path(), SmallRouteIndex());
        // The bytes are taken from the start of the 64-bit value. On a little-endian machine these
        // are its low bytes, so a width of 4 with the value 1000 writes 1000.
        Patch(FileOf(base, c.extension), c.offset, &c.value, c.width);
        EXPECT_EQ(LoadFailure(base), c.text);
    }
}

TEST(RouteIndexFiles, TruncatedFilesAreRefusedBeforeAnyRead) {
    const char* const extensions[] = {".eix", ".wix", ".aix.0", ".aix.1",
                                      ".lix", ".pix", ".iix",   ".graph.iperm"};
    for (const char* extension : extensions) {
        TempFolder probe;
        // An intact copy is measured first, because the lengths to cut to depend on the size of
        // each file.
        const uint64_t size =
            std::filesystem::file_size(FileOf(WriteIndex(probe.Path(), SmallRouteIndex()), extension));
        // Seven bytes cut into the header, and size - 1 loses just the last byte of the file,
        // which is caught only if the whole length is checked while loading.
        for (const uint64_t length : {uint64_t{0}, uint64_t{7}, size / 2, size - 1}) {
            SCOPED_TRACE(::testing::Message() << extension << " cut to " << length);
            TempFolder folder;
            const std::u16string base = WriteIndex(folder.Path(), SmallRouteIndex());
            std::filesystem::resize_file(FileOf(base, extension), length);
            const std::string failure = LoadFailure(base);
            // An empty file already fails when the mapping is created; a file with some bytes left
            // gets that far and fails at the window that reaches past its end. This includes the
            // order file: cut short it throws, while a wrong header word makes load_order return
            // false.
            EXPECT_EQ(failure, length == 0 ? Memory_mapped_file::kCannotCreateMapping
                                           : Memory_mapped_file::kCannotMapView);
        }
    }
}

TEST(RouteIndexFiles, OrderIsLeftUnmappedWhenItsHeaderDisagrees) {
    // These are the byte offsets of the three 32-bit header words; each is set to 5 in turn, with
    // the other two left right.
    for (const uint64_t word : {0, 4, 8}) {
        SCOPED_TRACE(word);
        TempFolder folder;
        const std::u16string base = WriteIndex(folder.Path(), SmallRouteIndex());
        PatchValue<uint32_t>(FileOf(base, ".graph.iperm"), word, 5);
        Memory_mapped_graph graph;
        graph.load(base);
        EXPECT_FALSE(graph.load_order(base + u".graph.iperm"));
        EXPECT_FALSE(graph.order().is_mapped());
        // What reads ranks (the barrier preparation) refuses with a clear text, not an unmapped read.
        try {
            (void)graph.get_element_rank(0);
            ADD_FAILURE() << "a rank was read without an order";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), Memory_mapped_graph::kNoElementOrder);
        }
    }
    TempFolder folder;
    const RouteIndexDescription d = SmallRouteIndex();
    const std::u16string base = WriteIndex(folder.Path(), d);
    Memory_mapped_graph graph;
    graph.load(base);
    ASSERT_TRUE(graph.load_order(base + u".graph.iperm"));
    // The order is indexed by element and gives its rank, so the values must come back in the
    // sequence they were written.
    for (uint32_t e = 0; e < d.order.size(); ++e) {
        EXPECT_EQ(graph.get_element_rank(e), d.order[e]);
    }
    // With an order mapped, an id past its end throws std::out_of_range. That is a logic_error, so
    // a handler for the runtime_error of a missing order does not catch it.
    EXPECT_THROW((void)graph.get_element_rank(static_cast<uint32_t>(d.order.size())), std::out_of_range);
}

TEST(RouteIndexFiles, OffsetsFromTheFileAreCheckedWhenRead) {
    TempFolder folder;
    RouteIndexDescription d = SmallRouteIndex();
    // Element 1's run would end past the entries; element 2's run is reversed.
    d.adjacency[0].offsets = {0, 9, 1, 3};
    // The list keeps its five offsets, one per edge and one more, so the length check at load
    // passes. Only the values are bad: edge 0 gets the run from 0 to 7 and edge 1 the run from 7
    // back to 1.
    d.turnOffsets = {0, 7, 1, 2, 2};
    // The against half of the edge map is missing.
    d.edgeToIndex.resize(3);
    d.indexToEdge.resize(3);
    const std::u16string base = WriteIndex(folder.Path(), d);
    Memory_mapped_graph graph;
    // Loading has to succeed here. It compares counts and lengths but not the single offsets,
    // which is why every read must check its own run.
    graph.load(base);
    Memory_mapped_id_map ids;
    ids.load(base + u".iix");
    std::vector<uint64_t> entries;
    std::vector<uint32_t> turns;
    // Edge 0 takes its run from offsets 0 and 9, past the entries; edge 1 takes it from 9 and 1,
    // where an unsigned end minus start would be huge.
    EXPECT_EQ(Thrown([&] { (void)graph.get_adjacencies(Edge(0), 0, entries); }),
              Memory_mapped_graph::kInvalidAdjacencyElement);
    EXPECT_EQ(Thrown([&] { (void)graph.get_adjacencies(Edge(1), 0, entries); }),
              Memory_mapped_graph::kInvalidAdjacencyElement);
    EXPECT_EQ(Thrown([&] { (void)graph.get_edge_turns(0, turns); }), Memory_mapped_graph::kInvalidEdgeTurns);
    EXPECT_EQ(Thrown([&] { (void)graph.get_edge_turns(1, turns); }), Memory_mapped_graph::kInvalidEdgeTurns);
    // The three slots that are left still serve edge 2 along, but edge 1 against lies beyond them,
    // although 1 is a valid edge id. The bound on the id alone is therefore not enough; the slot
    // must be checked against the length of the map too.
    EXPECT_EQ(ids.get_index_edge_id(2, true), 2u);
    EXPECT_EQ(Thrown([&] { (void)ids.get_index_edge_id(1, false); }), Memory_mapped_id_map::kEdgeIdTooLarge);
}

}  // namespace
}  // namespace meridane::testing
