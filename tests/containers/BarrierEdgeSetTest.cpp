/*
 * Checks a set that records barriers in two ways: whole edges as bits in an along map or an
 * against map, and edges tied to a last external edge as triples in an ordered list. A last
 * external edge id of 0 sends add to the maps, another id to the list. The set must be initialized
 * with an edge count before add works; clear empties both stores but keeps the maps usable.
 * Allocation failures are forced one at a time to check that no call leaves a half-made state.
 */
#include "containers/BarrierEdgeSet.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/hresult.h"
#include "platform/os/memory.h"

#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using Triple = BarrierEdgeSet::Triple;

// Lists the triples in stored order. header() is the end mark of the walk, and next() advances a
// position kept in the list itself, so two walks must not overlap.
std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> Triples(BarrierEdgeSet& set) {
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> triples;
    BarrierEdgeSet::TripleList& list = set.triples();
    for (auto* n = list.first(); n != list.header(); n = list.next()) {
        triples.emplace_back(n->key->edge_id, n->key->last_external_edge_id, n->key->direction);
    }
    return triples;
}

class BarrierEdgeSetFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(set_.initialize(20, nullptr), S_OK); }

    BarrierEdgeSet set_;
};

TEST_F(BarrierEdgeSetFixture, AddFilesWholeEdgesAndTriples) {
    struct Case {
        const char* name;
        uint32_t edge;
        uint32_t direction;
        uint32_t lastExternal;
        bool along;
        bool against;
        size_t triples;
    };

    // Direction 1 with last edge 0 sets the along bit and direction 2 the against bit; 3 sets
    // neither and is no error. Id 20 is still valid because the maps hold one bit more than the
    // edge count.
    const Case cases[] = {
        {"whole edge against", 7, 2, 0, false, true, 0},
        {"whole edge along", 7, 1, 0, true, false, 0},
        {"triple", 7, 2, 9, false, false, 1},
        {"other direction does nothing", 7, 3, 0, false, false, 0},
        {"last edge id", 20, 1, 0, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(set_.clear(), S_OK);
        EXPECT_EQ(set_.add(c.edge, c.direction, c.lastExternal), S_OK);
        EXPECT_EQ(set_.along_map()->test(c.edge), c.along);
        EXPECT_EQ(set_.against_map()->test(c.edge), c.against);
        EXPECT_EQ(set_.test(c.edge, BarrierEdgeSet::kAlong), c.along);
        EXPECT_EQ(set_.test(c.edge, BarrierEdgeSet::kAgainst), c.against);
        // Counting both maps together also catches a bit set for a wrong edge or in the wrong map.
        EXPECT_EQ(set_.along_map()->set_count() + set_.against_map()->set_count(),
                  c.along || c.against ? 1u : 0u);
        EXPECT_EQ(set_.triples().count(), c.triples);
    }
    set_.clear();
    ASSERT_EQ(set_.add(7, 2, 9), S_OK);
    EXPECT_TRUE(set_.find(7, 9, 2));
    EXPECT_FALSE(set_.find(7, 9, 1));
    // add takes the direction before the last edge, while find takes it after, so these arguments
    // ask for last edge 2 and direction 9. query_key() still holds that search afterwards.
    EXPECT_FALSE(set_.find(7, 2, 9));
    EXPECT_EQ(set_.query_key().last_external_edge_id, 2u);
}

TEST_F(BarrierEdgeSetFixture, EqualTriplesAreStoredTwice) {
    ASSERT_EQ(set_.add(4, 1, 3), S_OK);
    // Adding does not look for an equal triple, so the list grows by one per call.
    ASSERT_EQ(set_.add(4, 1, 3), S_OK);
    EXPECT_EQ(set_.triples().count(), 2u);
    EXPECT_TRUE(set_.find(4, 3, 1));
}

TEST_F(BarrierEdgeSetFixture, TriplesAreOrderedByEdgeThenLastEdgeThenDirection) {
    std::mt19937 random(3);
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> expected;
    for (int i = 0; i < 500; ++i) {
        const uint32_t edge = random() % 20;
        // Starts at 1 because 0 would file a whole edge instead of a triple.
        const uint32_t lastExternal = 1 + random() % 20;
        const uint32_t direction = 1 + random() % 2;
        ASSERT_EQ(set_.add(edge, direction, lastExternal), S_OK);
        expected.emplace_back(edge, lastExternal, direction);
    }
    // The tuples hold edge, last edge and direction in that order, so the default sort gives the
    // order the list must keep, duplicates included.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Triples(set_), expected);
}

TEST(BarrierEdgeSet, CompareTriplesTakesTheSignOfEachWrappedDifference) {
    struct Case {
        const char* name;
        Triple a;
        Triple b;
        int sign;
    };

    // Fields are compared in turn and the first difference decides. In the wrapped case 0x80000005
    // - 5 is 0x80000000, which is negative as a signed 32-bit number, so the larger id sorts
    // first.
    const Case cases[] = {
        {"equal", {5, 6, 1}, {5, 6, 1}, 0},
        {"edge decides first", {4, 9, 2}, {5, 1, 1}, -1},
        {"then the last edge", {5, 7, 1}, {5, 6, 2}, 1},
        {"then the direction", {5, 6, 1}, {5, 6, 2}, -1},
        // Kept: ids 2^31 apart compare through the wrapped 32-bit difference.
        {"wrapped difference", {0x80000005u, 0, 0}, {5, 0, 0}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int result = BarrierEdgeSet::compare_triples(&c.a, &c.b, nullptr);
        EXPECT_EQ((result > 0) - (result < 0), c.sign);
    }
}

TEST(BarrierEdgeSet, InitializeSizesMapsToEdgeCountPlusOne) {
    BarrierEdgeSet set;
    EXPECT_EQ(set.along_map(), nullptr);
    EXPECT_EQ(set.add(3, 1, 0), E_UNEXPECTED);
    EXPECT_EQ(set.initialize(-1, nullptr), E_INVALIDARG);
    // 32767 edges need 32768 bits, which just fill one page; one edge more needs a second page, as
    // the later initialize shows.
    ASSERT_EQ(set.initialize(32767, nullptr), S_OK);
    EXPECT_EQ(set.edge_count(), 32767u);
    EXPECT_EQ(set.along_map()->bit_count(), 32768u);
    EXPECT_EQ(set.against_map()->page_count(), 1);
    EXPECT_EQ(set.add(32767, 2, 0), S_OK);
    EXPECT_EQ(set.add(32768, 2, 0), E_INVALIDARG);
    // A second initialize replaces the maps.
    ASSERT_EQ(set.initialize(32768, nullptr), S_OK);
    EXPECT_EQ(set.against_map()->page_count(), 2);
    // This bit was set before the second initialize; the new maps start empty.
    EXPECT_FALSE(set.test(32767, 2));
    set.free_bit_maps();
    EXPECT_EQ(set.against_map(), nullptr);
    // Without maps, test answers false instead of failing.
    EXPECT_FALSE(set.test(1, 1));
}

TEST(BarrierEdgeSet, FailedInitializeLeavesNoMaps) {
    // Along object, its page table, against object, its page table.
    for (uint64_t k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        BarrierEdgeSet set;
        // The set starts with working maps and a stored edge, so a failed initialize must drop the
        // old maps as well as the new ones.
        ASSERT_EQ(set.initialize(10, nullptr), S_OK);
        ASSERT_EQ(set.add(3, 1, 0), S_OK);
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            EXPECT_EQ(set.initialize(100, nullptr), E_OUTOFMEMORY);
            EXPECT_TRUE(fail.Triggered());
        }
        EXPECT_EQ(set.along_map(), nullptr);
        EXPECT_EQ(set.against_map(), nullptr);
        EXPECT_EQ(set.add(3, 1, 0), E_UNEXPECTED);
        // With no maps there is nothing to clear in them, and that is no error.
        EXPECT_EQ(set.clear(), S_OK);
        ASSERT_EQ(set.initialize(100, nullptr), S_OK);
        EXPECT_EQ(set.add(3, 1, 0), S_OK);
    }
}

// A network query that answers only the edge count.
class EdgeCountQuery final : public INetworkQuery {
public:
    EdgeCountQuery(HRESULT answer, LONG edges) : answer_(answer), edges_(edges) {}

    HRESULT QueryInterface(REFIID, void** object) noexcept override {
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // The object lives on the test's stack, so references are not counted and nothing is deleted.
    ULONG AddRef() noexcept override { return 1; }

    ULONG Release() noexcept override { return 1; }

    // Writes the count even when the answer is a failure, so a caller that ignored the result
    // would size its maps from it.
    HRESULT get_ElementCount(LONG elementType, LONG* count) noexcept override {
        lastType_ = elementType;
        *count = edges_;
        return answer_;
    }

    HRESULT CreateNetworkElement(LONG, INetworkElement**) noexcept override { return E_NOTIMPL; }

    HRESULT QueryEdge(LONG, LONG, INetworkEdge*) noexcept override { return E_NOTIMPL; }

    HRESULT QueryJunction(LONG, INetworkJunction*) noexcept override { return E_NOTIMPL; }

    HRESULT get_TimeZoneIndex(INetworkElement*, LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT LocalToUTC(LONG, DATE*) noexcept override { return E_NOTIMPL; }

    HRESULT UTCToLocal(LONG, DATE*) noexcept override { return E_NOTIMPL; }

    HRESULT QueryTurn(LONG, INetworkTurn*) noexcept override { return E_NOTIMPL; }

    HRESULT CreateAdjacencies(IForwardStarAdjacencies**) noexcept override { return E_NOTIMPL; }

    HRESULT EnumerateElements(LONG, IOidSet*, IEnumNetworkElement**) noexcept override { return E_NOTIMPL; }

    HRESULT ElementsAtPosition(LONG, LONG, double, IEnumNetworkElement**) noexcept override {
        return E_NOTIMPL;
    }

    HRESULT PrepareTime(DATE, LONG, DATE*, DATE*) noexcept override { return E_NOTIMPL; }

    LONG lastType_ = 0;

private:
    HRESULT answer_;
    LONG edges_;
};

TEST(BarrierEdgeSet, InitializeFromNetworkQuery) {
    struct Case {
        const char* name;
        bool withQuery;
        HRESULT answer;
        LONG edges;
        HRESULT expected;
        bool mapsMade;
    };

    constexpr HRESULT kElementIdDoesNotExist = static_cast<HRESULT>(0x80042271u);
    const Case cases[] = {
        {"no query", false, S_OK, 0, E_POINTER, false},
        {"the edge count sizes the maps", true, S_OK, 40000, S_OK, true},
        // The count of a failed query is stale: sizing the maps from it would hide the failure.
        {"a failed count query is returned", true, kElementIdDoesNotExist, 40000, kElementIdDoesNotExist,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeCountQuery query(c.answer, c.edges);
        BarrierEdgeSet set;
        EXPECT_EQ(set.initialize(c.withQuery ? &query : nullptr, nullptr), c.expected);
        EXPECT_EQ(set.along_map() != nullptr, c.mapsMade);
        if (c.mapsMade) {
            EXPECT_EQ(query.lastType_, host::ElementTypeCode::kEdge);
            // One bit more than the 40000 edges reported.
            EXPECT_EQ(set.along_map()->bit_count(), 40001u);
            EXPECT_EQ(set.against_map()->bit_count(), 40001u);
        }
    }
}

TEST(BarrierEdgeSet, InitializeRaisesOutOfMemoryWhenAMapCannotBeMade) {
    EdgeCountQuery query(S_OK, 10);
    BarrierEdgeSet set;
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_EQ(set.initialize(&query, nullptr), E_OUTOFMEMORY);
    }
    EXPECT_EQ(set.along_map(), nullptr);
    // The failure is also raised as the thread's error info, not just returned.
    const ThreadError error = TakeThreadError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.description, u"Out of memory.");
}

TEST_F(BarrierEdgeSetFixture, FailedAddLeavesSetUnchanged) {
    // The first triple needs a block of nodes: four allocations, any of which may fail.
    for (uint64_t k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        // A fresh set for each round, because the first triple is what makes the list allocate its
        // nodes.
        BarrierEdgeSet set;
        ASSERT_EQ(set.initialize(20, nullptr), S_OK);
        {
            platform::mem::ScopedAllocationFailure fail({.failAt = k});
            EXPECT_EQ(set.add(7, 2, 9), E_OUTOFMEMORY);
            EXPECT_TRUE(fail.Triggered());
        }
        EXPECT_EQ(set.triples().count(), 0u);
        EXPECT_FALSE(set.find(7, 9, 2));
        ASSERT_EQ(set.add(7, 2, 9), S_OK);
        EXPECT_TRUE(set.find(7, 9, 2));
    }
    // A whole edge in a page that does not exist yet.
    {
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        // initialize makes only the page table; a page is allocated when its first bit is set, so
        // this add can fail although the set is initialized.
        EXPECT_EQ(set_.add(7, 1, 0), E_OUTOFMEMORY);
        EXPECT_TRUE(fail.Triggered());
    }
    EXPECT_FALSE(set_.test(7, 1));
    EXPECT_EQ(set_.along_map()->set_count(), 0u);
    EXPECT_EQ(set_.add(7, 1, 0), S_OK);
}

TEST_F(BarrierEdgeSetFixture, ClearEmptiesMapsAndTriples) {
    ASSERT_EQ(set_.add(1, 1, 0), S_OK);
    ASSERT_EQ(set_.add(2, 2, 0), S_OK);
    ASSERT_EQ(set_.add(3, 1, 5), S_OK);
    EXPECT_EQ(set_.clear(), S_OK);
    EXPECT_FALSE(set_.test(1, 1));
    EXPECT_FALSE(set_.test(2, 2));
    EXPECT_EQ(set_.triples().count(), 0u);
    EXPECT_FALSE(set_.find(3, 5, 1));
    // The edge count survives, so the set takes new edges without another initialize.
    EXPECT_EQ(set_.edge_count(), 20u);
    ASSERT_EQ(set_.add(3, 1, 5), S_OK);
    EXPECT_TRUE(set_.find(3, 5, 1));
}

}  // namespace
}  // namespace meridane
