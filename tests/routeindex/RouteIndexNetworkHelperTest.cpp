// The network adapter over the host's hand network and its flat index: index ids reach the live elements,
// restricted elements cost FLT_MAX, a passage is the junction plus turn value, and every failing host call
// raises its text.

#include "routeindex/RouteIndexNetworkHelper.h"

#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"
#include "platform/text/utf.h"

#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/RouteIndexBarrierTable.h"
#include "routeindex/RouteIndexLocationSet.h"
#include "tests/routeindex/HandRouteIndex.h"

namespace meridane {
namespace {

using testing::Against;
using testing::Along;
using testing::kMetersId;
using testing::kMinutesId;

// The value the adapter gives for an element or passage that can't be used. A float converts to
// double exactly, so the tests may compare with it for equality.
constexpr double kNone = FLT_MAX;

// Gives the text of the exception, or "no failure" when the call returns. A call that should have
// thrown thus shows up as a text mismatch.
std::string FailureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

// Each test gets a freshly built hand network and flat index, and makes its own adapters from them
// with Adapter(), optionally with a tracker and a list of attribute ids. TEST_F classes derive
// from this one, so the protected base stays within their reach.
class HandAdapter : public ::testing::Test, protected testing::HandRouteIndex {
protected:
    // A fatal failure inside Build only leaves Build itself. The macro turns it into a failure of
    // SetUp, so that no test body runs on a half-built network.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Build()); }
};

TEST_F(HandAdapter, ElementWeightsOfLiveElements) {
    const auto adapter = Adapter();
    ASSERT_EQ(ids_.network_edge_count(), 13u);

    // The id is the index's, not the host's: junction 10 is id 9 and turn 2 is id 1. The attribute
    // is a position in the adapter's attribute list, where 1 gives the meters.
    struct Case {
        const char* name;
        uint32_t kind;
        uint32_t id;
        uint32_t attribute;
        double weight;
    };

    const Case cases[] = {
        {"junction 10", 0, 9, 0, 0.25},
        {"junction 1", 0, 0, 0, 0.0},
        {"edge 3 along", 1, Along(3), 0, 2.0},
        {"edge 3 along, meters", 1, Along(3), 1, 200.0},
        // The largest edge EID E maps to the along direction of edge E.
        {"edge 13 along (E)", 1, Along(13), 0, 1.5},
        // E + 2: the against direction of edge 1.
        {"edge 1 against", 1, Against(1), 1, 100.0},
        {"edge 13 against, one-way", 1, Against(13), 0, kNone},
        {"turn 2 plus junction 6", 2, 1, 0, 0.5},
        {"turn 1, NoTurn", 2, 0, 0, kNone},
        {"turn kind 3 reads a turn", 3, 1, 0, 0.5},
    };
    // Exact comparison works because the finite weights, such as 0.25, 0.5 and 1.5, have exact
    // binary forms.
    for (const Case& c : cases) {
        EXPECT_EQ(adapter->query_element_weight(c.kind, c.id, c.attribute), c.weight) << c.name;
    }
    // A turn id past the map's turn bound gives the attribute text, not a turn text.
    EXPECT_EQ(FailureOf([&] { (void)adapter->query_element_weight(2, ids_.turn_bound() + 1, 0); }),
              RouteIndexNetworkHelper::kAttributeValueFailed);
    // So does an attribute index past the list, and an attribute the network lacks.
    EXPECT_EQ(FailureOf([&] { (void)adapter->query_element_weight(0, 0, 2); }),
              RouteIndexNetworkHelper::kAttributeValueFailed);
    // The adapter is built outside FailureOf: an unknown attribute does not stop construction and
    // only shows when a weight is read.
    const auto unknown = Adapter(nullptr, {99});
    EXPECT_EQ(FailureOf([&] { (void)unknown->query_element_weight(1, 0, 0); }),
              RouteIndexNetworkHelper::kAttributeValueFailed);
}

TEST_F(HandAdapter, RestrictedJunctionsCostFlatMaxAlsoUnderTurns) {
    // Barriers take host ids, while the queries below take index ids, so barrier 6 is read back as
    // id 5 and barrier 10 as id 9.
    ASSERT_EQ(star_->AddJunctionBarrier(6), S_OK);
    ASSERT_EQ(star_->AddJunctionBarrier(10), S_OK);
    const auto adapter = Adapter();
    EXPECT_EQ(adapter->query_element_weight(0, 5, 0), kNone);
    EXPECT_EQ(adapter->query_element_weight(0, 9, 0), kNone);
    // Turn 2 passes junction 6.
    EXPECT_EQ(adapter->query_element_weight(2, 1, 0), kNone);
    // This passage goes through junction 10 without a turn and costs 0.25 when there is no
    // barrier, so the restriction also has to be seen on the path that finds no turn.
    EXPECT_EQ(adapter->query_adjacencies(Along(13), Against(12), 0), kNone);
    // Junction 7 has no barrier and keeps its weight, so the restriction stays with the junctions
    // it was set on.
    EXPECT_EQ(adapter->query_element_weight(0, 6, 0), 0.0);
}

// The weights of the two edges are not part of a passage: going from edge 13 to edge 12 gives just
// the 0.25 of junction 10. Direction matters, since 9 -> 10 -> 7 is open while 7 -> 10 -> 9 would
// enter one-way edge 13 the wrong way and gives kNone. Edges that do not meet give kNone as well
// and raise nothing.
TEST_F(HandAdapter, PassagesAreTheJunctionPlusTheTurn) {
    const auto adapter = Adapter();

    struct Case {
        const char* name;
        uint32_t from;
        uint32_t to;
        double weight;
    };

    const Case cases[] = {
        {"5 -> 6 -> 9 over turn 2", Along(4), Along(11), 0.5},
        {"9 -> 10 -> 7 without a turn: junction 10", Along(13), Against(12), 0.25},
        {"1 -> 2 -> 3 without a turn", Along(1), Along(2), 0.0},
        {"2 -> 6 -> 7 over the forbidden turn 1", Along(8), Along(5), kNone},
        {"edges that do not meet", Along(1), Along(6), kNone},
        {"into a one-way against its direction", Along(12), Against(13), kNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(adapter->query_adjacencies(c.from, c.to, 0), c.weight) << c.name;
    }
}

TEST_F(HandAdapter, CancellationFollowsTheTracker) {
    // Without a tracker there is nothing to poll, and the answer is "not cancelled".
    EXPECT_FALSE(Adapter()->is_cancelled());
    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(platform::com::CreateRunning(CLSID_CancelTracker, &tracker), S_OK);
    const auto adapter = Adapter(tracker.Get());
    EXPECT_FALSE(adapter->is_cancelled());
    ASSERT_EQ(tracker->Cancel(), S_OK);
    EXPECT_TRUE(adapter->is_cancelled());
    EXPECT_TRUE(adapter->is_cancelled());
}

// A tracker reset after a search saw its cancel answers "continue" again; the adapter still reports the
// cancel, so the solve core does not take the cut-short search for a complete one.
TEST_F(HandAdapter, CancellationStaysOnceSeen) {
    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(platform::com::CreateRunning(CLSID_CancelTracker, &tracker), S_OK);
    const auto adapter = Adapter(tracker.Get());
    ASSERT_EQ(tracker->Cancel(), S_OK);
    // This poll has to come before the reset, as it is how the adapter gets to see the cancel.
    EXPECT_TRUE(adapter->is_cancelled());
    ASSERT_EQ(tracker->Reset(), S_OK);
    EXPECT_TRUE(adapter->is_cancelled());
    // A new adapter on the same tracker starts uncancelled: the memory of the cancel belongs to
    // the adapter, not to the tracker.
    EXPECT_FALSE(Adapter(tracker.Get())->is_cancelled());
}

TEST_F(HandAdapter, FailingHostCallsRaiseTheirTexts) {
    struct Case {
        const char* operation;
        // 0: junction weight, 1: edge weight, 2: turn weight, 3: passage over a turn, 4: passage without.
        int call;
        const char* text;
    };

    // The text depends on the step that failed and not just on the host call.
    // INetworkQuery.QueryEdge gives kQueryEdgeFailed while an edge weight is read, but
    // kNetworkEdgeFailed within a passage.
    const Case cases[] = {
        {"INetworkQuery.QueryJunction", 0, RouteIndexNetworkHelper::kQueryJunctionFailed},
        {"INetworkElement.AttributeValue", 0, RouteIndexNetworkHelper::kAttributeValueFailed},
        {"IForwardStar.IsRestricted", 0, RouteIndexNetworkHelper::kAttributeValueFailed},
        {"INetworkQuery.QueryEdge", 1, RouteIndexNetworkHelper::kQueryEdgeFailed},
        {"INetworkQuery.QueryTurn", 2, RouteIndexNetworkHelper::kQueryTurnFailed},
        {"INetworkTurn.QueryJunction", 2, RouteIndexNetworkHelper::kQueryJunctionFailed},
        {"INetworkQuery.QueryEdge", 3, RouteIndexNetworkHelper::kNetworkEdgeFailed},
        {"INetworkEdge.QueryJunctions", 3, RouteIndexNetworkHelper::kNetworkJunctionFailed},
        {"INetworkQuery.CreateAdjacencies", 3, RouteIndexNetworkHelper::kAdjacenciesFailed},
        {"IForwardStar.QueryAdjacencies", 3, RouteIndexNetworkHelper::kAdjacenciesFailed},
        {"IForwardStarAdjacencies.get_Count", 3, RouteIndexNetworkHelper::kAdjacencyCountFailed},
        {"IForwardStarAdjacencies.QueryEdge", 3, RouteIndexNetworkHelper::kNetworkEdgeFailed},
        {"IForwardStarAdjacencies.HasTurn", 3, RouteIndexNetworkHelper::kAdjacentTurnsFailed},
        {"IForwardStarAdjacencies.QueryTurn", 3, RouteIndexNetworkHelper::kAdjacentTurnsFailed},
        {"INetworkElement.AttributeValue", 4, RouteIndexNetworkHelper::kAttributeValueFailed},
    };
    // Made before any hook is set, so its construction is not disturbed. All cases share it, which
    // also shows that one failure does not spoil the next call.
    const auto adapter = Adapter();
    for (const Case& c : cases) {
        // Lives for one round, so the failure set for one case is gone before the next.
        host::testing::ScopedHooks hooks;
        host::testing::FailAt(c.operation, 1, E_FAIL);
        // If the adapter did not reach the named host call, this would be "no failure", so each
        // case also shows that the call is made on that path.
        const std::string failure = FailureOf([&] {
            // The elements are ones that other tests read successfully: junction 10 gives 0.25,
            // edge 3 gives 2.0, turn 2 gives 0.5, and the two passages give 0.5 and 0.25. A
            // failure here therefore comes from the hook.
            switch (c.call) {
                case 0:
                    (void)adapter->query_element_weight(0, 9, 0);
                    break;
                case 1:
                    (void)adapter->query_element_weight(1, Along(3), 0);
                    break;
                case 2:
                    (void)adapter->query_element_weight(2, 1, 0);
                    break;
                case 3:
                    (void)adapter->query_adjacencies(Along(4), Along(11), 0);
                    break;
                default:
                    (void)adapter->query_adjacencies(Along(13), Against(12), 0);
                    break;
            }
        });
        EXPECT_EQ(failure, c.text) << c.operation << " in call " << c.call;
    }
    // The adapter works again once the host does.
    EXPECT_EQ(adapter->query_adjacencies(Along(4), Along(11), 0), 0.5);
    {
        host::testing::ScopedHooks hooks;
        // The adapter creates its network elements while it is being constructed, so here the
        // construction itself goes inside FailureOf. The text names the step even though the
        // host's error is E_OUTOFMEMORY.
        host::testing::FailAt("INetworkQuery.CreateNetworkElement", 2, E_OUTOFMEMORY);
        EXPECT_EQ(FailureOf([&] { (void)Adapter(); }), RouteIndexNetworkHelper::kCreateElementFailed);
    }
}

TEST_F(HandAdapter, LocationSetHoldsTheEdgeElementsOfItsLocations) {
    const auto adapter = Adapter();
    const Memory_mapped_graph& graph = graph_;
    // Holds no costs, as none are added.
    const RouteIndexBarrierTable table({0});
    // The first source lies on a junction. The second is one point of edge 2 given in both
    // directions: 0.25 of the way along is 0.75 of the way against, as the two fractions add up to
    // 1.
    const std::vector<RouteIndexLocation> sources = {
        {kNone, 0.0, 0, {{4, kRouteIndexJunction, 0.0}}},
        {kNone, 0.0, 0, {{Along(2), kRouteIndexEdge, 0.25}, {Against(2), kRouteIndexEdge, 0.75}}},
    };
    const std::vector<RouteIndexLocation> targets = {{kNone, 0.0, 0, {{Along(5), kRouteIndexEdge, 0.5}}}};
    const RouteIndexLocationSet set(graph, table, *adapter, sources, targets);
    // Both directions of the second source are in the set, and junction element 4 of the first is
    // not. Junction and edge ids are separate number ranges, so letting it in would mark an
    // unrelated edge as a source.
    EXPECT_EQ(set.source_edges(), (std::unordered_set<uint32_t>{Along(2), Against(2)}));
    EXPECT_EQ(set.target_edges(), (std::unordered_set<uint32_t>{Along(5)}));
    // A source on a junction alone and an empty target list both lead to empty sets, not to a
    // failure.
    const RouteIndexLocationSet junctionsOnly(graph, table, *adapter, {sources[0]}, {});
    EXPECT_TRUE(junctionsOnly.source_edges().empty());
    EXPECT_TRUE(junctionsOnly.target_edges().empty());
}

}  // namespace
}  // namespace meridane
