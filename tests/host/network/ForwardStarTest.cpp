/*
 * Exercises the forward star at two levels: the plain listing and turn-matching functions, and the
 * COM objects built around them. The listing tests are tables of rows; RunCases gives each row a
 * new state, List puts the row's barriers and settings in place, and Describe turns the entries
 * into one string that is compared whole. The COM tests share the star, adjacencies and element
 * objects of ForwardStarTest, and an element has to be positioned by a star before a query accepts
 * it. The common network comes from Hand, while dead ends, angle rules, doubled turns and loops
 * get networks of their own.
 */
#include "host/network/ForwardStar.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/HostObject.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/model/ForwardStarState.h"
#include "host/model/NetworkBuilder.h"
#include "host/model/TurnMatcher.h"
#include "host/network/Adjacencies.h"
#include "host/network/ElementAccess.h"
#include "host/network/NetworkHandle.h"
#include "platform/com/variant.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/ForeignElement.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::TakeThreadError;
using testing::kHandMinutes;
using testing::kHandNoTurn;
using testing::kHandOneway;
using testing::kHandRoadClass;

// Describe prints the direction as a number, so Along reads as 1 and Against as 2 in the expected
// strings. The COM calls below take the same numbers as LONG values.
constexpr Direction kAlong = Direction::Along;
constexpr Direction kAgainst = Direction::Against;

// The function-local static builds the model on the first call and hands out the same one
// afterwards. Sharing one instance matters: a second model from the same builder counts as another
// network, and its elements are refused.
const std::shared_ptr<const NetworkModel>& Hand() {
    static const std::shared_ptr<const NetworkModel> model = testing::BuildHandNetwork().network;
    return model;
}

// A small network with dead ends and a three-edge turn:
//
//                4
//                |
//                3 (e3)
//   1 --e1--> 2 --e2--> 3 --e4--> 5
//             |
//            e5
//             |
//             6
//
// Turn 1 is e1, e2, e3 (2 minutes), turn 2 is e2, e3 (1 minute). With angleRules, implicit turns cost 1 left,
// 2 right and 5 reverse minutes, and NoTurn forbids every implicit U-turn.
constexpr int32_t kSmallMinutes = 0;
// Both indices follow the order in which BuildSmall adds the attributes: the cost first, then the
// restriction. Swapping those two calls would make the rows below restrict by the wrong attribute.
constexpr int32_t kSmallNoTurn = 1;

// A failed build is recorded by the EXPECT_TRUE at the end but does not stop the caller, so the
// listing tests check the returned pointer with ASSERT_TRUE before they use it.
std::shared_ptr<const NetworkModel> BuildSmall(bool angleRules) {
    NetworkBuilder b("Small");
    b.AddSource("Streets", SourceType::EdgeFeatures);
    b.AddSource("Turns", SourceType::TurnFeatures);
    b.AddSource("SystemJunctions", SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    const int32_t noTurn = b.AddRestriction("NoTurn");
    // Junction ids count from 1 in the order of this array, so index 5, the point (100, -100), is
    // junction 6, south of junction 2. The coordinates decide which implicit turns are left, right
    // or straight, so moving a point changes the angle-rule results.
    const double points[6][2] = {{0, 0}, {100, 0}, {200, 0}, {200, 100}, {300, 0}, {100, -100}};
    for (const auto& p : points) {
        b.AddJunction(p[0], p[1]);
    }
    // The place in this array gives the edge id, and the order within a pair gives the direction
    // Along: {2, 6} is edge 5, and travelling it along leads from 2 to 6.
    const int32_t pairs[5][2] = {{1, 2}, {2, 3}, {3, 4}, {3, 5}, {2, 6}};
    for (const auto& p : pairs) {
        b.AddEdge(p[0], p[1], {{minutes, 1.0, 1.0}});
    }
    // The long turn is added first and so gets id 1. The +t1 and +t2 in the expected strings rely
    // on this order.
    b.AddTurn({{1, kAlong}, {2, kAlong}, {3, kAlong}}, {{minutes, 2.0}});
    b.AddTurn({{2, kAlong}, {3, kAlong}}, {{minutes, 1.0}});
    if (angleRules) {
        // The straight value is left at its default, so going straight on costs nothing under this
        // rule; the implicit turn test reads it back as 0.0.
        DefaultTurnRule cost;
        cost.kind = DefaultTurnRule::Kind::ByAngle;
        cost.left = 1.0;
        cost.right = 2.0;
        cost.reverse = 5.0;
        b.SetDefaultTurn(minutes, cost);
        DefaultTurnRule uturns;
        uturns.kind = DefaultTurnRule::Kind::ByAngle;
        // With only the reverse value set, the restriction applies to implicit U-turns and to no
        // other angle: left, right and straight turns stay in the listing.
        uturns.reverse = 1.0;
        b.SetDefaultTurn(noTurn, uturns);
    }
    const NetworkResult result = b.Build();
    EXPECT_TRUE(result.ok()) << result.error.message;
    return result.network;
}

// "eid/direction>far junction", then "+t<eid>" for a stored turn, "+ti" for an implicit one and "!" when the
// far junction is restricted.
std::string Describe(const AdjacencyListing& listing) {
    // The entry order is part of the text, so the comparison also fixes it: ascending edge id, and
    // for a loop Along before Against. Edge 11 travelled along to junction 9 through stored turn 2
    // gives "11/1>9+t2". The from and to positions are not printed, which is why
    // PiecesFollowTheBarriers checks them separately.
    std::string text;
    for (const AdjacencyEntry& e : listing.entries) {
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(e.edge.eid) + '/' + std::to_string(static_cast<int32_t>(e.edge.direction)) +
                '>' + std::to_string(e.farJunction);
        if (e.turn != 0) {
            text += "+t" + std::to_string(e.turn);
        }
        if (e.implicitTurn) {
            text += "+ti";
        }
        if (e.farRestricted) {
            text += '!';
        }
    }
    return text;
}

// A blocked stretch of one edge in one direction, with its ends as fractions of the edge between 0
// and 1. Equal ends make a point barrier. The opposite direction stays open unless it gets a
// barrier of its own.
struct EdgeBarrier {
    DirectedEdge edge;
    double from = 0.0;
    double to = 0.0;
};

// One row of a listing test: the junction to expand, the settings and barriers in force, and the
// answer wanted. The rows are filled by position, so a field added or moved here shifts the values
// in each table below.
struct AdjacencyCase {
    const char* name;
    int32_t junction;
    // When false, the entries are the edges that arrive at the junction, still written in their
    // travel direction. Backward at junction 10, "12/1>7" is edge 12 travelled along from 7 to 10,
    // so the far junction is where that edge starts.
    bool forward;
    // 0 allows no U-turns, 1 allows them everywhere, 2 only at dead ends, and 3 at dead ends and
    // at junctions with more than two edges. Without an arrival edge there is nothing to turn back
    // on, so even 0 keeps all entries.
    int32_t policy;
    // eid 0: none.
    DirectedEdge arrival;
    // The edge passed just before the arrival edge in search order. It is needed to recognise a
    // turn of three edges, since the arrival edge and the next edge supply only two of them. In a
    // backward search it is the edge that is travelled last.
    DirectedEdge turnFrom;
    std::vector<int32_t> restrictions;
    // Edges of a higher level than this are left out. At junction 6 a limit of 1 keeps edges 4 and
    // 5 and drops 8 and 11, which are level 2; at junction 2 the same limit leaves an empty
    // listing.
    int32_t maxLevel;
    // A barrier junction is marked as restricted when it is the far end of an entry, but the entry
    // itself stays. Expanding the barrier junction itself still lists its edges.
    std::vector<int32_t> junctionBarriers;
    // A barrier that touches the near end, or covers the whole edge, removes the entry. One that
    // starts further on keeps the entry with a shorter piece and marks the far junction as
    // restricted, even when it sits at the far end, as the row with 1.0 to 1.0 shows.
    std::vector<EdgeBarrier> edgeBarriers;
    const char* expected;
    // The flag tells that arriving over another edge could give another listing. In the rows it is
    // false without an arrival edge; with one, it is false only where U-turns are always allowed
    // and no turn can apply, such as at junction 9 under policy 1.
    bool notSettleable;
};

// The case's barriers on the state, then the listing under the case's settings.
AdjacencyListing List(const AdjacencyCase& c, int32_t hierarchy, ForwardStarState* state) {
    // The barriers go in before ListAdjacencies runs, because the listing reads them from the
    // state. They are added to what the state already holds, so the caller has to pass a new one
    // for each row.
    for (const int32_t j : c.junctionBarriers) {
        state->AddJunctionBarrier(j);
    }
    for (const EdgeBarrier& b : c.edgeBarriers) {
        state->AddEdgeBarrier(b.edge, b.from, b.to);
    }
    TraversalSettings settings;
    settings.forward = c.forward;
    settings.uturnPolicy = c.policy;
    settings.restrictions = c.restrictions;
    settings.hierarchy = hierarchy;
    settings.maxHierarchyLevel = c.maxLevel;
    AdjacencyListing listing;
    // Real edge ids start at 1, so a row can write {} for "no edge". That value has eid 0 and
    // becomes nullopt here instead of being looked up as an edge.
    const auto given = [](DirectedEdge d) {
        return d.eid == 0 ? std::nullopt : std::optional<DirectedEdge>(d);
    };
    ListAdjacencies(*state, settings, c.junction, given(c.arrival), given(c.turnFrom), &listing);
    return listing;
}

// The hierarchy argument is an attribute index, or -1 for networks that have no hierarchy
// attribute. The checks are EXPECT rather than ASSERT, so one wrong row does not hide the rows
// after it.
void RunCases(const std::shared_ptr<const NetworkModel>& model,
              const std::vector<AdjacencyCase>& cases,
              int32_t hierarchy) {
    for (const AdjacencyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new state for each row keeps barriers apart. With a shared one, the barrier on edge 5
        // from one row would still mark junction 7 as restricted in the next.
        ForwardStarState state(model);
        const AdjacencyListing listing = List(c, hierarchy, &state);
        EXPECT_EQ(Describe(listing), c.expected);
        EXPECT_EQ(listing.junctionNotSettleable, c.notSettleable);
    }
}

constexpr int32_t kAll = kAllHierarchyLevels;
// These hold attribute indices, not COM ids. The shorter list leaves out the turn restriction, so
// a row can show turn 1 as "+t1" where the full list removes the entry.
const std::vector<int32_t> kBoth = {kHandOneway, kHandNoTurn};
const std::vector<int32_t> kOnewayOnly = {kHandOneway};

// Take the row that arrives at 6 over edge 8 along with U-turns always allowed. Going on to edge 5
// would pass turn 1, which is forbidden, so edge 5 is absent; edge 8 back to 2 stays because
// policy 1 permits it; edges 4 and 11 need no stored turn. The result is "4/2>5 8/2>2 11/1>9".
// Policy 0 then also removes 8/2.
TEST(AdjacencyListing, HandNetworkCases) {
    // clang-format off
    const std::vector<AdjacencyCase> cases = {
        // Junction 6 has four edges; turn 1 (8 -> 5) is forbidden, turn 2 (4 -> 11) costs.
        {"leaving 6 without an arrival edge", 6, true, 1, {}, {}, kBoth, kAll, {}, {},
         "4/2>5 5/1>7 8/2>2 11/1>9", false},
        {"U-turns always: the forbidden turn is removed", 6, true, 1, {8, kAlong}, {}, kBoth, kAll, {}, {},
         "4/2>5 8/2>2 11/1>9", true},
        {"U-turns never", 6, true, 0, {8, kAlong}, {}, kBoth, kAll, {}, {}, "4/2>5 11/1>9", true},
        {"U-turns at dead ends: 6 is none", 6, true, 2, {8, kAlong}, {}, kBoth, kAll, {}, {}, "4/2>5 11/1>9",
         true},
        {"U-turns at intersections: 6 is one", 6, true, 3, {8, kAlong}, {}, kBoth, kAll, {}, {},
         "4/2>5 8/2>2 11/1>9", true},
        {"the forbidden turn stays without its restriction", 6, true, 1, {8, kAlong}, {}, kOnewayOnly, kAll, {},
         {}, "4/2>5 5/1>7+t1 8/2>2 11/1>9", true},
        {"turn 2 matched", 6, true, 1, {4, kAlong}, {}, kBoth, kAll, {}, {}, "4/2>5 5/1>7 8/2>2 11/1>9+t2", true},
        // Junction 9 has two edges and no stored turns.
        {"U-turns at intersections: 9 is none", 9, true, 3, {11, kAlong}, {}, kBoth, kAll, {}, {}, "13/1>10",
         true},
        {"U-turns always at 9: settleable", 9, true, 1, {11, kAlong}, {}, kBoth, kAll, {}, {},
         "11/2>6 13/1>10", false},
        {"one-way 13 is not left against its direction", 10, true, 1, {}, {}, kBoth, kAll, {}, {}, "12/2>7",
         false},
        {"one-way 13 without its restriction", 10, true, 1, {}, {}, {}, kAll, {}, {}, "12/2>7 13/2>9", false},
        // Edges 4, 5 and 6 are level 1, the others level 2.
        {"hierarchy limit 1 at 6", 6, true, 1, {}, {}, kBoth, 1, {}, {}, "4/2>5 5/1>7", false},
        {"hierarchy limit 1 at 2", 2, true, 1, {}, {}, kBoth, 1, {}, {}, "", false},
        {"hierarchy limit 2 keeps all", 2, true, 1, {}, {}, kBoth, 2, {}, {}, "1/2>1 2/1>3 8/1>6", false},
        // Backward traversal lists the edges arriving at the junction.
        {"backward into 10", 10, false, 1, {}, {}, kBoth, kAll, {}, {}, "12/1>7 13/1>9", false},
        {"backward: one-way 13 cannot arrive at 9", 9, false, 1, {}, {}, kBoth, kAll, {}, {}, "11/1>6", false},
        {"backward through the forbidden turn", 6, false, 1, {5, kAlong}, {}, kBoth, kAll, {}, {},
         "4/1>5 5/2>7 11/2>9", true},
        {"backward: turn 2 read from its end", 6, false, 1, {11, kAlong}, {}, kBoth, kAll, {}, {},
         "4/1>5+t2 5/2>7 8/1>2 11/2>9", true},
        {"backward U-turns never", 6, false, 0, {11, kAlong}, {}, kBoth, kAll, {}, {}, "4/1>5+t2 5/2>7 8/1>2",
         true},
        // Barriers.
        {"a point barrier halfway: the far junction is out of reach", 6, true, 1, {}, {}, kBoth, kAll, {},
         {{{5, kAlong}, 0.5, 0.5}}, "4/2>5 5/1>7! 8/2>2 11/1>9", false},
        {"a barrier in the other direction changes nothing", 6, true, 1, {}, {}, kBoth, kAll, {},
         {{{5, kAgainst}, 0.5, 0.5}}, "4/2>5 5/1>7 8/2>2 11/1>9", false},
        {"a barrier at the junction end drops the entry", 6, true, 1, {}, {}, kBoth, kAll, {},
         {{{11, kAlong}, 0.0, 0.0}}, "4/2>5 5/1>7 8/2>2", false},
        {"a whole-edge barrier drops the entry", 6, true, 1, {}, {}, kBoth, kAll, {}, {{{8, kAgainst}, 0.0, 1.0}},
         "4/2>5 5/1>7 11/1>9", false},
        {"a barrier at the far end only restricts the far junction", 6, true, 1, {}, {}, kBoth, kAll, {},
         {{{11, kAlong}, 1.0, 1.0}}, "4/2>5 5/1>7 8/2>2 11/1>9!", false},
        {"a junction barrier restricts the far junction", 6, true, 1, {}, {}, kBoth, kAll, {9}, {},
         "4/2>5 5/1>7 8/2>2 11/1>9!", false},
        {"a barrier junction still lists its own adjacencies", 9, true, 1, {}, {}, kBoth, kAll, {9}, {},
         "11/2>6 13/1>10", false},
        {"backward: the piece next to 7 stops at the barrier", 7, false, 1, {}, {}, kBoth, kAll, {},
         {{{5, kAlong}, 0.5, 0.5}}, "5/1>6! 6/2>8 9/1>3 12/2>10", false},
    };
    // clang-format on
    RunCases(Hand(), cases, kHandRoadClass);
}

// A barrier from 0.5 to 0.6 cuts edge 5 into two open pieces, and the listing has to return the
// piece that touches the junction being expanded: 0 to 0.5 seen from junction 6, and 0.6 to 1 seen
// backward from junction 7. Edges without barriers keep the full range from 0 to 1.
TEST(AdjacencyListing, PiecesFollowTheBarriers) {
    ForwardStarState state(Hand());
    state.AddEdgeBarrier({5, kAlong}, 0.5, 0.6);
    TraversalSettings settings;
    AdjacencyListing listing;
    ListAdjacencies(state, settings, 6, std::nullopt, std::nullopt, &listing);
    ASSERT_EQ(Describe(listing), "4/2>5 5/1>7! 8/2>2 11/1>9");
    EXPECT_EQ(listing.entries[0].from, 0.0);
    EXPECT_EQ(listing.entries[0].to, 1.0);
    // Entry 1 is edge 5, since the entries are sorted by edge id and edge 4 comes first.
    EXPECT_EQ(listing.entries[1].from, 0.0);
    EXPECT_EQ(listing.entries[1].to, 0.5);

    // The same listing object is passed again on purpose: the second call has to replace the
    // forward entries, or the whole-string comparison below fails.
    settings.forward = false;
    ListAdjacencies(state, settings, 7, std::nullopt, std::nullopt, &listing);
    ASSERT_EQ(Describe(listing), "5/1>6! 6/2>8 9/1>3 12/2>10");
    EXPECT_EQ(listing.entries[0].from, 0.6);
    EXPECT_EQ(listing.entries[0].to, 1.0);
}

// Turn choice at junction 3 after e2: with e1 as the turn-from edge, turn 1 (e1, e2, e3) fits and
// beats the shorter turn 2. With edge 5 as the turn-from edge, or none, only turn 2 fits. Backward
// at junction 2, arriving over e2 from e3, the same turn 1 is found for e1; without e3 nothing
// matches, because turn 2 begins with e2 and does not contain e1.
TEST(AdjacencyListing, DeadEndsAndLongTurns) {
    const std::shared_ptr<const NetworkModel> small = BuildSmall(false);
    ASSERT_TRUE(small);
    const std::vector<int32_t> noTurn = {kSmallNoTurn};
    // clang-format off
    const std::vector<AdjacencyCase> cases = {
        // Junction 6 is a dead end, junction 2 has three edges.
        {"dead end, U-turns at dead ends", 6, true, 2, {5, kAlong}, {}, noTurn, kAll, {}, {}, "5/2>2", true},
        {"dead end, U-turns at intersections too", 6, true, 3, {5, kAlong}, {}, noTurn, kAll, {}, {}, "5/2>2",
         true},
        {"dead end, U-turns never", 6, true, 0, {5, kAlong}, {}, noTurn, kAll, {}, {}, "", true},
        {"dead end without arrival", 6, true, 0, {}, {}, noTurn, kAll, {}, {}, "5/2>2", false},
        {"three edges, U-turns at dead ends", 2, true, 2, {1, kAlong}, {}, noTurn, kAll, {}, {}, "2/1>3 5/1>6",
         true},
        {"three edges, U-turns at intersections", 2, true, 3, {1, kAlong}, {}, noTurn, kAll, {}, {},
         "1/2>1 2/1>3 5/1>6", true},
        // Turn 1 (e1, e2, e3) needs e1 as the turn-from edge; turn 2 (e2, e3) does not.
        {"the longer turn wins", 3, true, 0, {2, kAlong}, {1, kAlong}, noTurn, kAll, {}, {}, "3/1>4+t1 4/1>5",
         true},
        {"another turn-from edge", 3, true, 0, {2, kAlong}, {5, kAgainst}, noTurn, kAll, {}, {},
         "3/1>4+t2 4/1>5", true},
        {"no turn-from edge", 3, true, 0, {2, kAlong}, {}, noTurn, kAll, {}, {}, "3/1>4+t2 4/1>5", true},
        {"backward: the long turn read from its end", 2, false, 0, {2, kAlong}, {3, kAlong}, noTurn, kAll, {}, {},
         "1/1>1+t1 5/2>6", true},
        {"backward without the turn-from edge", 2, false, 0, {2, kAlong}, {}, noTurn, kAll, {}, {},
         "1/1>1 5/2>6", true},
    };
    // clang-format on
    RunCases(small, cases, -1);
}

TEST(AdjacencyListing, OfTwoMatchingTurnsOfOneLengthTheLowerEidWins) {
    // The small network's edges with each turn stored twice: turns 1 and 2 are e2, e3; 3 and 4 are e1, e2,
    // e3.
    NetworkBuilder b("Twice");
    // The sources are added in the same order as in BuildSmall. The junctions lie on one line, so
    // no stored turn depends on an angle.
    b.AddSource("Streets", SourceType::EdgeFeatures);
    b.AddSource("Turns", SourceType::TurnFeatures);
    b.AddSource("SystemJunctions", SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    for (int32_t j = 0; j < 5; ++j) {
        b.AddJunction(100.0 * j, 0);
    }
    // The loop starts at 1 because junction ids do. Edge j then joins junctions j and j + 1, so an
    // edge has the same id as its start junction.
    for (int32_t j = 1; j < 5; ++j) {
        b.AddEdge(j, j + 1, {{minutes, 1.0, 1.0}});
    }
    // The short turns go in first and so take the lower ids 1 and 2. That separates the two rules
    // under test: if length did not come before id, the calls with a turn-from edge would also
    // answer 1 instead of 3.
    for (int32_t copy = 0; copy < 2; ++copy) {
        b.AddTurn({{2, kAlong}, {3, kAlong}}, {{minutes, 1.0}});
    }
    for (int32_t copy = 0; copy < 2; ++copy) {
        b.AddTurn({{1, kAlong}, {2, kAlong}, {3, kAlong}}, {{minutes, 2.0}});
    }
    const NetworkResult result = b.Build();
    ASSERT_TRUE(result.ok()) << result.error.message;
    const NetworkModel& model = *result.network;
    const DirectedEdge e1{1, kAlong};
    const DirectedEdge e2{2, kAlong};
    const DirectedEdge e3{3, kAlong};
    // The arguments are the arrival edge, the turn-from edge, the next edge and the search
    // direction. Without a turn-from edge only turns 1 and 2 can fit, and the lower id is taken.
    EXPECT_EQ(MatchStoredTurn(model, e2, std::nullopt, e3, true), 1);
    // With e1 known, all four turns fit this move. The three-edge turns 3 and 4 win by length, and
    // 3 wins over 4 by id.
    EXPECT_EQ(MatchStoredTurn(model, e2, e1, e3, true), 3);
    // In a backward search the arrival edge comes after the next edge in travel order. Arriving
    // over e3 and going on to e2 is therefore the turn e2, e3 read from its end, and gives the
    // same id as the forward call.
    EXPECT_EQ(MatchStoredTurn(model, e3, std::nullopt, e2, false), 1);
    // In travel order this is e1, e2, e3: the next edge, the arrival edge, then the turn-from
    // edge.
    EXPECT_EQ(MatchStoredTurn(model, e2, e3, e1, false), 3);
}

// An implicit turn appears only when there is an arrival edge and the network has some default
// turn value other than zero. It is then listed for straight moves too, although their value is 0,
// as "4/1>5+ti" after e2 shows. Where a stored turn matches, no implicit one is added, so the two
// marks do not occur on one entry.
TEST(AdjacencyListing, ImplicitTurnsWhenSomeDefaultIsNotZero) {
    const std::shared_ptr<const NetworkModel> small = BuildSmall(true);
    ASSERT_TRUE(small);
    const std::vector<int32_t> noTurn = {kSmallNoTurn};
    // clang-format off
    const std::vector<AdjacencyCase> cases = {
        {"no arrival: no turns", 2, true, 1, {}, {}, noTurn, kAll, {}, {}, "1/2>1 2/1>3 5/1>6", false},
        {"the implicit U-turn is restricted", 2, true, 1, {1, kAlong}, {}, noTurn, kAll, {}, {},
         "2/1>3+ti 5/1>6+ti", true},
        {"without the restriction the U-turn is listed", 2, true, 1, {1, kAlong}, {}, {}, kAll, {}, {},
         "1/2>1+ti 2/1>3+ti 5/1>6+ti", true},
        {"a stored turn wins over the implicit one", 3, true, 1, {2, kAlong}, {1, kAlong}, noTurn, kAll, {}, {},
         "3/1>4+t1 4/1>5+ti", true},
    };
    // clang-format on
    RunCases(small, cases, -1);

    // East, then south: a right turn; east, then north: a left turn.
    EXPECT_EQ(small->ImplicitTurnValue(kSmallMinutes, {1, kAlong}, {5, kAlong}), 2.0);
    EXPECT_EQ(small->ImplicitTurnValue(kSmallMinutes, {2, kAlong}, {3, kAlong}), 1.0);
    // Straight on along the line is neither left, right nor reverse, so it gets the rule's
    // untouched zero. The next check goes back along e1 and gets the reverse value of 5.
    EXPECT_EQ(small->ImplicitTurnValue(kSmallMinutes, {1, kAlong}, {2, kAlong}), 0.0);
    EXPECT_EQ(small->ImplicitTurnValue(kSmallMinutes, {1, kAlong}, {1, kAgainst}), 5.0);
    // One nonzero angle value is enough for true. The hand-built network has none, which is why
    // its expected strings contain no "+ti".
    EXPECT_TRUE(HasImplicitTurnValues(*small));
    EXPECT_FALSE(HasImplicitTurnValues(*Hand()));
}

// The loop touches junction 2 with both ends but counts as one edge. Under policy 3 junction 2
// therefore has two edges and is no intersection, so turning back over edge 1 is dropped; counting
// loop ends would give three and allow it. When arriving over the loop along with U-turns never
// allowed, only the loop's other direction is dropped, and going round once more is still listed.
TEST(AdjacencyListing, SelfLoopsCountOnceAndListBothDirections) {
    // Junction 2 ends edge 1 and carries the loop 2, which leaves and returns in either direction.
    NetworkBuilder b("Loop");
    b.AddSource("Streets", SourceType::EdgeFeatures);
    b.AddSource("SystemJunctions", SourceType::SystemJunctions);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddEdge(1, 2, {{minutes, 1.0, 1.0}});
    platform::geom::Geometry loop;
    // The path starts and ends at (100, 0), the position of junction 2. An explicit shape is
    // needed because a straight line between two equal ends would have no length.
    loop.parts.push_back(platform::geom::Path{platform::geom::Vertex{100, 0}, platform::geom::Vertex{150, 50},
                                              platform::geom::Vertex{100, 100},
                                              platform::geom::Vertex{100, 0}});
    b.AddEdge(2, 2, {{minutes, 1.0, 1.0}}, loop);
    const NetworkResult result = b.Build();
    ASSERT_TRUE(result.ok()) << result.error.message;
    // clang-format off
    const std::vector<AdjacencyCase> cases = {
        {"two incident edges: no intersection", 2, true, 3, {1, kAlong}, {}, {}, kAll, {}, {}, "2/1>2 2/2>2",
         true},
        {"U-turns always", 2, true, 1, {1, kAlong}, {}, {}, kAll, {}, {}, "1/2>1 2/1>2 2/2>2", false},
        {"back along the loop is its U-turn", 2, true, 0, {2, kAlong}, {}, {}, kAll, {}, {}, "1/2>1 2/1>2",
         true},
        {"backward", 2, false, 1, {}, {}, {}, kAll, {}, {}, "1/1>1 2/1>2 2/2>2", false},
    };
    // clang-format on
    RunCases(result.network, cases, -1);
}

// ---- The COM forward star and adjacencies object

// An attribute object answering only its id, as the dataset's attributes do.
class IdAttribute final : public HostObject<IdAttribute, INetworkAttribute> {
public:
    // Callers pass a COM attribute id, as IdOf computes it, and not a bare index.
    explicit IdAttribute(LONG id) noexcept : id_(id) {}

    HRESULT Refresh() noexcept override { return S_OK; }

    HRESULT get_Name(BSTR*) noexcept override { return E_NOTIMPL; }

    HRESULT get_ID(LONG* id) noexcept override {
        *id = id_;
        return S_OK;
    }

    // This getter fails, so a star cannot learn from the object whether it is a cost or a
    // restriction. It has to look the id up in its own model, and the test that offers a cost as a
    // restriction relies on that.
    HRESULT get_UsageType(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Units(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_DataType(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_UseByDefault(VARIANT_BOOL*) noexcept override { return E_NOTIMPL; }

private:
    LONG id_;
};

// Makes an element that has no position yet; a query of a star or of an adjacencies object sets
// one. The returned pointer holds its own reference, so the object outlives the local base
// pointer.
template <typename T>
ComPtr<T> MakeElement(ElementType type) {
    ComPtr<INetworkElement> element;
    EXPECT_EQ(CreateElementObject(static_cast<LONG>(type), element.GetAddressOf()), S_OK);
    ComPtr<T> typed;
    // After a failed creation the function returns an empty pointer instead of calling through
    // null. SetUp turns that into a fatal failure before a test body uses it.
    if (element) {
        EXPECT_EQ(element->QueryInterface(IID_PPV_ARGS(typed.GetAddressOf())), S_OK);
    }
    return typed;
}

// COM ids are the model's attribute indices shifted by a base, while the listing tests above use
// the bare indices. The base is read from the shared model, so tests on the small network write
// their ids out instead.
LONG IdOf(int32_t attribute) {
    return attribute + Hand()->AttributeIdBase();
}

// For another variant type the function returns -1.0 rather than reading the wrong member of the
// union, so the caller's comparison with a positive value fails as well.
double DoubleOf(const VARIANT& v) {
    EXPECT_EQ(v.vt, VT_R8);
    return v.vt == VT_R8 ? v.dblVal : -1.0;
}

// Common objects for the COM tests. GoogleTest makes a new fixture for each test, so restrictions,
// barriers and positions do not pass from one to the next. Within a test the same element objects
// are reused, and each successful query moves them to a new position.
class ForwardStarTest : public testing::HostTest {
protected:
    void SetUp() override {
        // The null argument means that this star has no network object behind it. Queries on the
        // model work all the same, but get_Network and get_AttributeCollection fail. A fatal
        // failure in SetUp keeps the test body from running.
        ASSERT_EQ(CreateForwardStarObject(Hand(), nullptr, star_.GetAddressOf()), S_OK);
        ASSERT_EQ(CreateAdjacenciesObject(adjacencies_.GetAddressOf()), S_OK);
        junction_ = MakeElement<INetworkJunction>(ElementType::Junction);
        edge_ = MakeElement<INetworkEdge>(ElementType::Edge);
        turn_ = MakeElement<INetworkTurn>(ElementType::Turn);
        ASSERT_TRUE(junction_ && edge_ && turn_);
    }

    // ASSERT_EQ can only be used in a function that returns void, and it leaves only this helper:
    // the failure is recorded, but the calling test goes on.
    void AddRestriction(int32_t attribute) {
        ComPtr<IdAttribute> a = IdAttribute::Make(IdOf(attribute));
        ASSERT_EQ(star_->AddRestrictionAttribute(a.Get()), S_OK);
    }

    ComPtr<IForwardStar> star_;
    ComPtr<IForwardStarAdjacencies> adjacencies_;
    ComPtr<INetworkJunction> junction_;
    ComPtr<INetworkEdge> edge_;
    ComPtr<INetworkTurn> turn_;
};

// The output variables start with values other than the expected ones, so a getter that returns
// S_OK without writing its result is noticed.
TEST_F(ForwardStarTest, StartsWithTheDefaultSettings) {
    LONG policy = -1;
    VARIANT_BOOL forward = VARIANT_FALSE;
    LONG level = 0;
    LONG count = -1;
    LONG mode = -1;
    ComPtr<INetworkAttribute> hierarchy;
    EXPECT_EQ(star_->get_Backtrack(&policy), S_OK);
    EXPECT_EQ(policy, UTurnPolicy::kAlways);
    EXPECT_EQ(star_->get_IsForwardTraversal(&forward), S_OK);
    EXPECT_EQ(forward, VARIANT_TRUE);
    EXPECT_EQ(star_->get_MaxTraversableHierarchyLevel(&level), S_OK);
    EXPECT_EQ(level, kAllHierarchyLevels);
    EXPECT_EQ(star_->get_RestrictionAttributeCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    // Having no hierarchy attribute is a normal state: the call succeeds and leaves the pointer
    // empty.
    EXPECT_EQ(star_->get_HierarchyAttribute(hierarchy.GetAddressOf()), S_OK);
    EXPECT_FALSE(hierarchy);
    ComPtr<IForwardStarAuxiliary> auxiliary;
    ASSERT_EQ(star_->QueryInterface(IID_PPV_ARGS(auxiliary.GetAddressOf())), S_OK);
    EXPECT_EQ(auxiliary->get_AuxiliaryMode(&mode), S_OK);
    EXPECT_EQ(mode, 0);
    // The mode is kept as given and read back. It belongs to a second interface of the same star
    // object, reached through QueryInterface.
    EXPECT_EQ(auxiliary->put_AuxiliaryMode(7), S_OK);
    EXPECT_EQ(auxiliary->get_AuxiliaryMode(&mode), S_OK);
    EXPECT_EQ(mode, 7);
}

TEST_F(ForwardStarTest, RefusesBadArguments) {
    ComPtr<IdAttribute> minutes = IdAttribute::Make(IdOf(kHandMinutes));
    // Attribute indices run from 0, so the attribute count is the first index past the end and its
    // id belongs to no attribute.
    ComPtr<IdAttribute> unknown = IdAttribute::Make(IdOf(Hand()->AttributeCount()));
    ComPtr<IDoubleArray> intervals = testing::Create<IDoubleArray>(CLSID_DoubleArray);
    VARIANT v;
    VariantInit(&v);
    VARIANT_BOOL flag = VARIANT_FALSE;

    // The calls run while this array is being initialised, in row order and all on the same star;
    // the loop below only compares the results. A row that wrongly succeeded would leave its
    // setting or barrier in place for the rows after it.
    const struct {
        const char* name;
        HRESULT actual;
        HRESULT expected;
    } cases[] = {
        {"U-turn policy 4", star_->put_Backtrack(4), E_INVALIDARG},
        {"U-turn policy -1", star_->put_Backtrack(-1), E_INVALIDARG},
        {"negative level limit", star_->put_MaxTraversableHierarchyLevel(-1), E_INVALIDARG},
        {"a cost as restriction", star_->AddRestrictionAttribute(minutes.Get()), E_INVALIDARG},
        {"an unknown attribute", star_->AddRestrictionAttribute(unknown.Get()), E_INVALIDARG},
        {"a null restriction", star_->AddRestrictionAttribute(nullptr), E_POINTER},
        {"a cost as hierarchy", star_->putref_HierarchyAttribute(minutes.Get()), E_INVALIDARG},
        {"junction 0", star_->QueryJunction(0, junction_.Get()), kElementIdDoesNotExist},
        {"junction 11", star_->QueryJunction(11, junction_.Get()), kElementIdDoesNotExist},
        {"edge direction 0", star_->QueryEdge(1, 0, edge_.Get()), E_INVALIDARG},
        {"turn 3", star_->QueryTurn(3, turn_.Get()), kElementIdDoesNotExist},
        {"barrier on junction 11", star_->AddJunctionBarrier(11), kElementIdDoesNotExist},
        {"barrier on edge 14", star_->AddEdgeBarrier(14, 1, 0.0, 1.0), kElementIdDoesNotExist},
        {"barrier direction 3", star_->AddEdgeBarrier(1, 3, 0.0, 1.0), E_INVALIDARG},
        {"barrier beyond the edge", star_->AddEdgeBarrier(1, 1, 0.0, 1.5), E_INVALIDARG},
        {"scale by NaN", star_->ScaleEdgeValue(1, 1, 0.0, 1.0, IdOf(kHandMinutes), std::nan("")),
         E_INVALIDARG},
        {"scale by a negative factor", star_->ScaleJunctionValue(1, IdOf(kHandMinutes), -2.0), E_INVALIDARG},
        {"add to an unknown attribute", star_->AddJunctionValue(1, 0, 1.0), E_INVALIDARG},
        {"intervals of edge 0", star_->QueryEdgeIntervals(0, 1, IdOf(kHandMinutes), intervals.Get()),
         kElementIdDoesNotExist},
        {"intervals into null", star_->QueryEdgeIntervals(1, 1, IdOf(kHandMinutes), nullptr), E_POINTER},
        {"default turn of an unknown attribute", star_->DefaultTurnValue(99, &v), E_INVALIDARG},
        {"an unpositioned junction",
         star_->QueryAdjacencies(junction_.Get(), nullptr, nullptr, adjacencies_.Get()), E_INVALIDARG},
        {"a null junction", star_->QueryAdjacencies(nullptr, nullptr, nullptr, adjacencies_.Get()),
         E_POINTER},
        {"a null answer", star_->IsBarrier(edge_.Get(), nullptr), E_POINTER},
        {"an unpositioned edge", star_->IsBarrier(edge_.Get(), &flag), E_INVALIDARG},
        {"no network", star_->get_Network(nullptr), E_POINTER},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
    // The pointer is valid this time, so the call gets past the null check of the last row and
    // fails for the other reason: the fixture created the star without a network object.
    ComPtr<INetwork> network;
    EXPECT_EQ(star_->get_Network(network.GetAddressOf()), E_FAIL);
    EXPECT_EQ(TakeThreadError().description, u"The forward star has no network.");
    ComPtr<IObjectArray> attributes;
    EXPECT_EQ(star_->get_AttributeCollection(attributes.GetAddressOf()), E_FAIL);
    EXPECT_FALSE(attributes);
}

// Arriving at junction 6 over edge 4 along gives the listing "4/2>5 5/1>7 8/2>2 11/1>9+t2", so the
// valid indices are 0 to 3. The test takes entry 3 apart through the COM calls and uses entry 0 as
// the one without a turn.
TEST_F(ForwardStarTest, AdjacenciesPositionElementsOnTheirEntries) {
    AddRestriction(kHandOneway);
    AddRestriction(kHandNoTurn);
    ASSERT_EQ(star_->QueryJunction(6, junction_.Get()), S_OK);
    ASSERT_EQ(star_->QueryEdge(4, 1, edge_.Get()), S_OK);
    ASSERT_EQ(star_->QueryAdjacencies(junction_.Get(), edge_.Get(), nullptr, adjacencies_.Get()), S_OK);

    LONG count = 0;
    ASSERT_EQ(adjacencies_->get_Count(&count), S_OK);
    ASSERT_EQ(count, 4);
    VARIANT_BOOL notSettleable = VARIANT_FALSE;
    EXPECT_EQ(adjacencies_->get_JunctionNotSettleable(&notSettleable), S_OK);
    EXPECT_EQ(notSettleable, VARIANT_TRUE);

    // Entry 3 is edge 11 along through turn 2, to junction 9.
    ComPtr<INetworkEdge> next = MakeElement<INetworkEdge>(ElementType::Edge);
    double from = -1.0;
    double to = -1.0;
    ASSERT_EQ(adjacencies_->QueryEdge(3, next.Get(), &from, &to), S_OK);
    LONG eid = 0;
    LONG direction = 0;
    EXPECT_EQ(next->get_EID(&eid), S_OK);
    EXPECT_EQ(next->get_Direction(&direction), S_OK);
    EXPECT_EQ(eid, 11);
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(from, 0.0);
    EXPECT_EQ(to, 1.0);

    VARIANT_BOOL hasTurn = VARIANT_FALSE;
    EXPECT_EQ(adjacencies_->HasTurn(3, &hasTurn), S_OK);
    EXPECT_EQ(hasTurn, VARIANT_TRUE);
    ASSERT_EQ(adjacencies_->QueryTurn(3, turn_.Get()), S_OK);
    EXPECT_EQ(turn_->get_EID(&eid), S_OK);
    EXPECT_EQ(eid, 2);
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(turn_->AttributeValue(IdOf(kHandMinutes), &value), S_OK);
    EXPECT_EQ(DoubleOf(value), 0.5);

    // Entry 0 goes back over edge 4 and passes no turn. QueryTurn then fails instead of returning
    // an empty element, so a caller asks HasTurn first.
    EXPECT_EQ(adjacencies_->HasTurn(0, &hasTurn), S_OK);
    EXPECT_EQ(hasTurn, VARIANT_FALSE);
    EXPECT_EQ(adjacencies_->QueryTurn(0, turn_.Get()), E_FAIL);

    ComPtr<INetworkJunction> far = MakeElement<INetworkJunction>(ElementType::Junction);
    VARIANT_BOOL restricted = VARIANT_TRUE;
    ASSERT_EQ(adjacencies_->QueryToJunction(3, far.Get(), &restricted), S_OK);
    EXPECT_EQ(far->get_EID(&eid), S_OK);
    EXPECT_EQ(eid, 9);
    EXPECT_EQ(restricted, VARIANT_FALSE);

    // Index 4 is the first past the last entry, and -1 lies below the range. Both are refused as
    // bad arguments.
    EXPECT_EQ(adjacencies_->QueryEdge(4, next.Get(), &from, &to), E_INVALIDARG);
    EXPECT_EQ(adjacencies_->QueryToJunction(-1, far.Get(), &restricted), E_INVALIDARG);
}

TEST_F(ForwardStarTest, ElementsOfTheAdjacenciesSeeTheAdjustments) {
    // Edge 5 costs 1 minute, so the factor 3 makes it 3 minutes over its whole length. The barrier
    // at 0.5 leaves a piece from 0 to 0.5, and that half costs 1.5.
    ASSERT_EQ(star_->ScaleEdgeValue(5, 1, 0.0, 1.0, IdOf(kHandMinutes), 3.0), S_OK);
    ASSERT_EQ(star_->AddEdgeBarrier(5, 1, 0.5, 0.5), S_OK);
    ASSERT_EQ(star_->QueryJunction(6, junction_.Get()), S_OK);
    ASSERT_EQ(star_->QueryAdjacencies(junction_.Get(), nullptr, nullptr, adjacencies_.Get()), S_OK);
    double from = -1.0;
    double to = -1.0;
    ASSERT_EQ(adjacencies_->QueryEdge(1, edge_.Get(), &from, &to), S_OK);
    EXPECT_EQ(to, 0.5);
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(edge_->AttributeValueOverPortion(IdOf(kHandMinutes), from, to, &value), S_OK);
    EXPECT_DOUBLE_EQ(DoubleOf(value), 1.5);
    VARIANT_BOOL restricted = VARIANT_FALSE;
    // The junction object that served as input now receives the far end of entry 1. That junction
    // counts as restricted because the point barrier lies between it and junction 6.
    ASSERT_EQ(adjacencies_->QueryToJunction(1, junction_.Get(), &restricted), S_OK);
    EXPECT_EQ(restricted, VARIANT_TRUE);

    // Clearing the edge barriers removes the adjustments as well.
    ASSERT_EQ(star_->ClearEdgeBarriers(), S_OK);
    // The edge element is not queried again after the barriers are cleared. That it now answers
    // the plain cost of 1.0 shows that it reads the star's present state and not values stored
    // when it was positioned.
    ASSERT_EQ(edge_->AttributeValueOverPortion(IdOf(kHandMinutes), 0.0, 1.0, &value), S_OK);
    EXPECT_DOUBLE_EQ(DoubleOf(value), 1.0);
}

TEST_F(ForwardStarTest, TraversableRangesAroundABarrier) {
    // Equal ends give a point barrier, which blocks passage without taking up any length. The
    // ranges on both sides therefore meet at 0.5, and a position exactly on it gets the empty
    // range from 0.5 to 0.5.
    ASSERT_EQ(star_->AddEdgeBarrier(7, 1, 0.5, 0.5), S_OK);

    const struct {
        const char* name;
        LONG direction;
        double p;
        double low;
        double high;
        // True when that end of the range is the end of the edge itself, false when a barrier cuts
        // it off. For position 0.2 the range is 0 to 0.5, so the low flag is true and the high
        // flag false.
        VARIANT_BOOL lowFlag;
        VARIANT_BOOL highFlag;
    } cases[] = {
        {"before the barrier", 1, 0.2, 0.0, 0.5, VARIANT_TRUE, VARIANT_FALSE},
        {"on the barrier", 1, 0.5, 0.5, 0.5, VARIANT_FALSE, VARIANT_FALSE},
        {"after the barrier", 1, 0.8, 0.5, 1.0, VARIANT_FALSE, VARIANT_TRUE},
        {"the other direction is open", 2, 0.5, 0.0, 1.0, VARIANT_TRUE, VARIANT_TRUE},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(star_->QueryEdge(7, c.direction, edge_.Get()), S_OK);
        double low = -1.0;
        double high = -1.0;
        // The value 1 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, which is 0. The
        // comparisons below can pass only if the call wrote both flags.
        VARIANT_BOOL lowFlag = 1;
        VARIANT_BOOL highFlag = 1;
        ASSERT_EQ(star_->QueryTraversableRange(edge_.Get(), c.p, &low, &high, &lowFlag, &highFlag), S_OK);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
        EXPECT_EQ(lowFlag, c.lowFlag);
        EXPECT_EQ(highFlag, c.highFlag);
    }
    double low = 0.0;
    double high = 0.0;
    VARIANT_BOOL flag = 0;
    // A position has to lie between 0 and 1. The edge element is still validly positioned from the
    // last row, so the refusal is about 1.5 alone.
    EXPECT_EQ(star_->QueryTraversableRange(edge_.Get(), 1.5, &low, &high, &flag, &flag), E_INVALIDARG);
}

// Restricted and barrier are separate answers. A one-way edge against its direction is restricted
// but no barrier; an edge blocked over its whole length is a barrier but not restricted; a
// junction barrier is both. A barrier from 0.2 to 0.4 is neither, because parts of the edge can
// still be travelled.
TEST_F(ForwardStarTest, RestrictedAndBarrierElements) {
    AddRestriction(kHandOneway);
    AddRestriction(kHandNoTurn);
    ASSERT_EQ(star_->AddJunctionBarrier(3), S_OK);
    ASSERT_EQ(star_->AddEdgeBarrier(2, 1, 0.0, 1.0), S_OK);
    ASSERT_EQ(star_->AddEdgeBarrier(3, 1, 0.2, 0.4), S_OK);

    const struct {
        const char* name;
        ElementType type;
        LONG eid;
        LONG direction;
        VARIANT_BOOL restricted;
        VARIANT_BOOL barrier;
    } cases[] = {
        {"a plain junction", ElementType::Junction, 2, 0, VARIANT_FALSE, VARIANT_FALSE},
        {"a barrier junction", ElementType::Junction, 3, 0, VARIANT_TRUE, VARIANT_TRUE},
        {"one-way 13 along", ElementType::Edge, 13, 1, VARIANT_FALSE, VARIANT_FALSE},
        {"one-way 13 against", ElementType::Edge, 13, 2, VARIANT_TRUE, VARIANT_FALSE},
        {"a fully blocked edge", ElementType::Edge, 2, 1, VARIANT_FALSE, VARIANT_TRUE},
        {"its other direction", ElementType::Edge, 2, 2, VARIANT_FALSE, VARIANT_FALSE},
        {"a partly blocked edge", ElementType::Edge, 3, 1, VARIANT_FALSE, VARIANT_FALSE},
        {"the forbidden turn", ElementType::Turn, 1, 0, VARIANT_TRUE, VARIANT_FALSE},
        {"the costly turn", ElementType::Turn, 2, 0, VARIANT_FALSE, VARIANT_FALSE},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // IsRestricted and IsBarrier take the common base interface, so one pointer serves all
        // three kinds. It only borrows the object; the fixture members keep the references.
        INetworkElement* element = nullptr;
        if (c.type == ElementType::Junction) {
            ASSERT_EQ(star_->QueryJunction(c.eid, junction_.Get()), S_OK);
            element = junction_.Get();
        } else if (c.type == ElementType::Edge) {
            ASSERT_EQ(star_->QueryEdge(c.eid, c.direction, edge_.Get()), S_OK);
            element = edge_.Get();
        } else {
            ASSERT_EQ(star_->QueryTurn(c.eid, turn_.Get()), S_OK);
            element = turn_.Get();
        }
        VARIANT_BOOL restricted = 1;
        VARIANT_BOOL barrier = 1;
        EXPECT_EQ(star_->IsRestricted(element, &restricted), S_OK);
        EXPECT_EQ(star_->IsBarrier(element, &barrier), S_OK);
        EXPECT_EQ(restricted, c.restricted);
        EXPECT_EQ(barrier, c.barrier);
    }

    // Removing the restriction attributes keeps the barriers.
    ASSERT_EQ(star_->RemoveRestrictionAttributes(), S_OK);
    ASSERT_EQ(star_->QueryJunction(3, junction_.Get()), S_OK);
    VARIANT_BOOL restricted = VARIANT_FALSE;
    EXPECT_EQ(star_->IsRestricted(junction_.Get(), &restricted), S_OK);
    EXPECT_EQ(restricted, VARIANT_TRUE);
    // Only now does junction 3 become free. The junction element keeps its position, so it can be
    // asked again without another query.
    ASSERT_EQ(star_->ClearJunctionBarriers(), S_OK);
    EXPECT_EQ(star_->IsRestricted(junction_.Get(), &restricted), S_OK);
    EXPECT_EQ(restricted, VARIANT_FALSE);
}

TEST_F(ForwardStarTest, PositionAtValueInvertsThePortionValue) {
    // Edge 3 costs 2 minutes; along it 1 minute is added at 0.4.
    ASSERT_EQ(star_->AddEdgeValue(3, 1, 0.4, 0.4, IdOf(kHandMinutes), 1.0), S_OK);
    ASSERT_EQ(star_->QueryEdge(3, 1, edge_.Get()), S_OK);

    // Each amount is turned back into a position. The plain rate is 2 minutes for the whole edge,
    // so 0.5 minutes reaches 0.25. Point 0.4 is reached at 0.8 minutes and left at 1.8, so 0.9
    // stops there. Of 2.0 minutes, 0.2 remain after the added cost, which buys another 0.1 and
    // gives 0.5. The edge holds 3 minutes in all, so 10 ends at 1.0.
    const struct {
        const char* name;
        double from;
        double amount;
        double expected;
    } cases[] = {
        {"within the first stretch", 0.0, 0.5, 0.25},
        {"the added cost is reached at its point", 0.0, 0.9, 0.4},
        {"beyond the added cost", 0.0, 2.0, 0.5},
        {"from past the added cost", 0.5, 0.5, 0.75},
        {"nothing to travel", 0.3, 0.0, 0.3},
        {"more than the edge holds", 0.0, 10.0, 1.0},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT amount;
        VariantInit(&amount);
        amount.vt = VT_R8;
        amount.dblVal = c.amount;
        double position = -1.0;
        ASSERT_EQ(star_->PositionAtValue(edge_.Get(), c.from, IdOf(kHandMinutes), amount, &position), S_OK);
        // The position comes from floating-point arithmetic, so it is compared with a small
        // tolerance instead of exactly.
        EXPECT_NEAR(position, c.expected, 1e-12);
    }
    VARIANT amount;
    VariantInit(&amount);
    // The amount may also be an integer variant. From 0.6 the rest of the edge costs 0.8 minutes,
    // less than the 1 minute given, so the answer stops at the end of the edge.
    amount.vt = VT_I4;
    amount.lVal = 1;
    double position = -1.0;
    ASSERT_EQ(star_->PositionAtValue(edge_.Get(), 0.6, IdOf(kHandMinutes), amount, &position), S_OK);
    EXPECT_NEAR(position, 1.0, 1e-12);
    // A restriction has no value that adds up along an edge, so no position can be derived from
    // it.
    EXPECT_EQ(star_->PositionAtValue(edge_.Get(), 0.0, IdOf(kHandOneway), amount, &position), E_INVALIDARG);
}

TEST_F(ForwardStarTest, EdgeIntervalsCoverTheEdge) {
    ComPtr<IDoubleArray> intervals = testing::Create<IDoubleArray>(CLSID_DoubleArray);
    ASSERT_TRUE(intervals);
    // A leftover value is put in so that the first query has something to clear. An edge without
    // adjustments gives an empty array, not one interval from 0 to 1.
    ASSERT_EQ(intervals->Add(7.0), S_OK);
    ASSERT_EQ(star_->QueryEdgeIntervals(3, 1, IdOf(kHandMinutes), intervals.Get()), S_OK);
    LONG count = -1;
    EXPECT_EQ(intervals->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(star_->AddEdgeValue(3, 1, 0.4, 0.4, IdOf(kHandMinutes), 1.0), S_OK);
    ASSERT_EQ(star_->QueryEdgeIntervals(3, 1, IdOf(kHandMinutes), intervals.Get()), S_OK);
    std::vector<double> positions;
    ASSERT_EQ(intervals->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        double p = 0.0;
        ASSERT_EQ(intervals->get_Element(i, &p), S_OK);
        positions.push_back(p);
    }
    // The numbers are pairs of from and to: 0 to 0.4, 0.4 to 0.4, and 0.4 to 1. The cost added at
    // a single point gets an interval of zero length between its neighbours, which is why 0.4
    // appears four times.
    EXPECT_EQ(positions, (std::vector<double>{0.0, 0.4, 0.4, 0.4, 0.4, 1.0}));
}

// The variant type follows the kind of attribute: a double for a cost, a boolean for a restriction
// and a long for a hierarchy. In this network the defaults are zero for all three.
TEST_F(ForwardStarTest, DefaultTurnValues) {
    const struct {
        const char* name;
        int32_t attribute;
        VARTYPE vt;
    } cases[] = {
        {"a cost", kHandMinutes, VT_R8},
        {"a restriction", kHandNoTurn, VT_BOOL},
        {"a hierarchy", kHandRoadClass, VT_I4},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT value;
        VariantInit(&value);
        ASSERT_EQ(star_->DefaultTurnValue(IdOf(c.attribute), &value), S_OK);
        EXPECT_EQ(value.vt, c.vt);
        // The member of the union that is read has to match the type of the variant. Zero fits all
        // three kinds, since VARIANT_FALSE is 0 as well.
        EXPECT_EQ(c.vt == VT_R8 ? value.dblVal : c.vt == VT_BOOL ? value.boolVal : value.lVal, 0);
    }

    // An angle rule has no single value.
    ComPtr<IForwardStar> small;
    ASSERT_EQ(CreateForwardStarObject(BuildSmall(true), nullptr, small.GetAddressOf()), S_OK);
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(small->DefaultTurnValue(kSmallMinutes + 1, &value), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

// The fixture's elements are positioned here by the star of the small network. An element belongs
// to the network that positioned it last and is not tied to the star it was first used with.
TEST_F(ForwardStarTest, ImplicitTurnsArePositionedBetweenTheirEdges) {
    ComPtr<IForwardStar> small;
    ASSERT_EQ(CreateForwardStarObject(BuildSmall(true), nullptr, small.GetAddressOf()), S_OK);
    ASSERT_EQ(small->QueryJunction(2, junction_.Get()), S_OK);
    ASSERT_EQ(small->QueryEdge(1, 1, edge_.Get()), S_OK);
    ASSERT_EQ(small->QueryAdjacencies(junction_.Get(), edge_.Get(), nullptr, adjacencies_.Get()), S_OK);
    LONG count = 0;
    ASSERT_EQ(adjacencies_->get_Count(&count), S_OK);
    // Arriving over e1 with U-turns allowed and no restrictions set, the entries are e1 back, e2
    // and e5, at indices 0 to 2.
    ASSERT_EQ(count, 3);
    // Entry 2 turns right onto e5.
    ASSERT_EQ(adjacencies_->QueryTurn(2, turn_.Get()), S_OK);
    LONG kind = 0;
    LONG eid = -1;
    EXPECT_EQ(turn_->get_TurnKind(&kind), S_OK);
    EXPECT_EQ(kind, TurnKind::kImplicit);
    EXPECT_EQ(turn_->get_EID(&eid), S_OK);
    // An implicit turn is not stored in the network, so its id is 0, which no stored turn has. Its
    // value comes from the angle between the two edges, here the right-turn cost of 2.
    EXPECT_EQ(eid, 0);
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(turn_->AttributeValue(kSmallMinutes + 1, &value), S_OK);
    EXPECT_EQ(DoubleOf(value), 2.0);
}

TEST_F(ForwardStarTest, BackwardTraversalThroughCom) {
    ASSERT_EQ(star_->put_IsForwardTraversal(VARIANT_FALSE), S_OK);
    ASSERT_EQ(star_->QueryJunction(6, junction_.Get()), S_OK);
    // Edge 11 along leads from 6 to 9. A backward search reaches 6 over it by following it from
    // its end to its start, so it is a proper arrival edge here, and entry 0, edge 4, passes turn
    // 2.
    ASSERT_EQ(star_->QueryEdge(11, 1, edge_.Get()), S_OK);
    ASSERT_EQ(star_->QueryAdjacencies(junction_.Get(), edge_.Get(), nullptr, adjacencies_.Get()), S_OK);
    LONG count = 0;
    ASSERT_EQ(adjacencies_->get_Count(&count), S_OK);
    EXPECT_EQ(count, 4);
    VARIANT_BOOL hasTurn = VARIANT_FALSE;
    ASSERT_EQ(adjacencies_->HasTurn(0, &hasTurn), S_OK);
    EXPECT_EQ(hasTurn, VARIANT_TRUE);

    // An arrival edge that does not touch the junction in travel terms is refused.
    ASSERT_EQ(star_->QueryEdge(4, 1, edge_.Get()), S_OK);
    EXPECT_EQ(star_->QueryAdjacencies(junction_.Get(), edge_.Get(), nullptr, adjacencies_.Get()),
              E_INVALIDARG);
}

TEST_F(ForwardStarTest, ThroughTheNetworkDataset) {
    ComPtr<INetworkDataset> dataset;
    ASSERT_EQ(CreateNetworkDataset(Hand(), nullptr, u"HandForwardStar", dataset.GetAddressOf()), S_OK);
    ComPtr<INetwork> network;
    ASSERT_EQ(dataset->QueryInterface(IID_PPV_ARGS(network.GetAddressOf())), S_OK);
    ComPtr<IForwardStar> star;
    // This star is created by the dataset and therefore has a network behind it, so the attribute
    // collection that fails for the fixture's star is available here.
    ASSERT_EQ(network->CreateForwardStar(star.GetAddressOf()), S_OK);

    ComPtr<IObjectArray> attributes;
    ASSERT_EQ(star->get_AttributeCollection(attributes.GetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(attributes->get_Count(&count), S_OK);
    EXPECT_EQ(count, Hand()->AttributeCount());

    // The dataset's own attribute objects set restrictions and the hierarchy, and are handed back as given.
    ComPtr<INetworkAttribute> oneway;
    ComPtr<INetworkAttribute> roadClass;
    ASSERT_EQ(network->get_AttributeByID(IdOf(kHandOneway), oneway.GetAddressOf()), S_OK);
    ASSERT_EQ(network->get_AttributeByID(IdOf(kHandRoadClass), roadClass.GetAddressOf()), S_OK);
    ASSERT_EQ(star->AddRestrictionAttribute(oneway.Get()), S_OK);
    ASSERT_EQ(star->putref_HierarchyAttribute(roadClass.Get()), S_OK);
    ComPtr<INetworkAttribute> kept;
    ASSERT_EQ(star->get_RestrictionAttribute(0, kept.GetAddressOf()), S_OK);
    // Pointer equality shows that the star returns the very object it was given and not a new one
    // for the same attribute.
    EXPECT_EQ(kept.Get(), oneway.Get());
    // The pointer already holds the restriction attribute, so its reference has to be released
    // before the call writes a new one; otherwise that reference would leak.
    ASSERT_EQ(star->get_HierarchyAttribute(kept.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(kept.Get(), roadClass.Get());
    ASSERT_EQ(star->put_MaxTraversableHierarchyLevel(1), S_OK);

    ComPtr<INetworkQuery> query;
    ASSERT_EQ(dataset->QueryInterface(IID_PPV_ARGS(query.GetAddressOf())), S_OK);
    ASSERT_EQ(query->CreateAdjacencies(adjacencies_.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(star->QueryJunction(6, junction_.Get()), S_OK);
    ASSERT_EQ(star->QueryAdjacencies(junction_.Get(), nullptr, nullptr, adjacencies_.Get()), S_OK);
    ASSERT_EQ(adjacencies_->get_Count(&count), S_OK);
    // With the level limit of 1 only edges 4 and 5 are left of the four at junction 6, the same
    // result as the plain listing row for that limit.
    EXPECT_EQ(count, 2);
    VARIANT_BOOL reports = VARIANT_FALSE;
    EXPECT_EQ(star->get_ReportsTurns(&reports), S_OK);
    EXPECT_EQ(reports, VARIANT_TRUE);
}

TEST_F(ForwardStarTest, QueryAdjacenciesSurvivesAllocationFailures) {
    ASSERT_EQ(star_->QueryJunction(6, junction_.Get()), S_OK);
    // The first query succeeds and shows how many allocations one query makes. The loop then
    // repeats it that many times and lets a different allocation fail each time, so the failure
    // passes through every step that allocates.
    const uint64_t before = platform::mem::AllocationCount();
    ASSERT_EQ(star_->QueryAdjacencies(junction_.Get(), nullptr, nullptr, adjacencies_.Get()), S_OK);
    const uint64_t needed = platform::mem::AllocationCount() - before;
    ASSERT_GT(needed, 0u);
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        // A new object for each round, made before the failure is armed, so that memory kept from
        // an earlier query cannot reduce the number of allocations.
        ComPtr<IForwardStarAdjacencies> fresh;
        ASSERT_EQ(CreateAdjacenciesObject(fresh.GetAddressOf()), S_OK);
        HRESULT hr = S_OK;
        {
            // The inner block ends the forced failure before the checks run, since they may
            // allocate memory themselves.
            platform::mem::ScopedAllocationFailure failure({k, false});
            hr = star_->QueryAdjacencies(junction_.Get(), nullptr, nullptr, fresh.Get());
            // If the chosen allocation was not reached, the round would test nothing, so this has
            // to hold as well.
            EXPECT_TRUE(failure.Triggered());
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_EQ(TakeThreadError().description, u"Out of memory.");
        LONG count = -1;
        EXPECT_EQ(fresh->get_Count(&count), S_OK);
        EXPECT_EQ(count, 0);
        // The same object is used again after the failure and has to give the full four entries,
        // so the failed query must leave it usable.
        EXPECT_EQ(star_->QueryAdjacencies(junction_.Get(), nullptr, nullptr, fresh.Get()), S_OK);
        EXPECT_EQ(fresh->get_Count(&count), S_OK);
        EXPECT_EQ(count, 4);
    }
}

TEST_F(ForwardStarTest, PlannedFailuresAreAnswered) {
    ASSERT_EQ(star_->QueryJunction(6, junction_.Get()), S_OK);
    testing::FailAt("IForwardStar.QueryAdjacencies", 1, E_OUTOFMEMORY);
    EXPECT_EQ(star_->QueryAdjacencies(junction_.Get(), nullptr, nullptr, adjacencies_.Get()), E_OUTOFMEMORY);
    EXPECT_EQ(star_->QueryAdjacencies(junction_.Get(), nullptr, nullptr, adjacencies_.Get()), S_OK);
    // The failed call is counted too, which makes two with the successful one.
    EXPECT_EQ(testing::CallCount("IForwardStar.QueryAdjacencies"), 2u);
}

// A junction object the network did not make.
class ForeignJunction final : public testing::ForeignElement<INetworkJunction> {
public:
    HRESULT QueryPoint(IPoint*) noexcept override { return E_NOTIMPL; }

    HRESULT FillDetailList(ILongArray*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Degree(LONG*) noexcept override { return E_NOTIMPL; }
};

LONG CountOf(IForwardStarAdjacencies* adjacencies) {
    // The start value of -1 matches no real count, so a getter that writes nothing fails the
    // caller's comparison.
    LONG count = -1;
    EXPECT_EQ(adjacencies->get_Count(&count), S_OK);
    return count;
}

// An engine that misses a failed HRESULT must not expand the junction listed before.
TEST_F(ForwardStarTest, AFailedQueryLeavesNoEntries) {
    ComPtr<INetworkJunction> unpositioned = MakeElement<INetworkJunction>(ElementType::Junction);
    ComPtr<INetworkEdge> elsewhere = MakeElement<INetworkEdge>(ElementType::Edge);
    // Edge 1 along runs from junction 1 to junction 2. At the time of the failing query the
    // junction element stands on 1, where a forward search cannot arrive over this edge.
    ASSERT_EQ(star_->QueryEdge(1, 1, elsewhere.Get()), S_OK);

    const struct {
        const char* name;
        // The query is stored as a function so that it runs inside the loop, after the adjacencies
        // object has been filled. The lambdas capture by reference and so see the junction as it
        // is positioned at that moment.
        std::function<HRESULT()> query;
        HRESULT expected;
    } cases[] = {
        {"a planned failure",
         [&] {
             // The failure is armed right before the call it is meant for. Armed any earlier, it
             // would hit the query that fills the object in the loop.
             testing::FailAt("IForwardStar.QueryAdjacencies", 1, E_OUTOFMEMORY);
             return star_->QueryAdjacencies(junction_.Get(), nullptr, nullptr, adjacencies_.Get());
         },
         E_OUTOFMEMORY},
        {"a null junction",
         [&] { return star_->QueryAdjacencies(nullptr, nullptr, nullptr, adjacencies_.Get()); }, E_POINTER},
        {"an unpositioned junction",
         [&] { return star_->QueryAdjacencies(unpositioned.Get(), nullptr, nullptr, adjacencies_.Get()); },
         E_INVALIDARG},
        {"an arrival edge that does not reach the junction",
         [&] {
             return star_->QueryAdjacencies(junction_.Get(), elsewhere.Get(), nullptr, adjacencies_.Get());
         },
         E_INVALIDARG},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round fills the object with the four entries of junction 6 first, so a count of 0
        // afterwards shows that the failed query removed them.
        ASSERT_EQ(star_->QueryJunction(6, junction_.Get()), S_OK);
        ASSERT_EQ(star_->QueryAdjacencies(junction_.Get(), nullptr, nullptr, adjacencies_.Get()), S_OK);
        ASSERT_EQ(CountOf(adjacencies_.Get()), 4);
        // Then a query about another junction fails.
        ASSERT_EQ(star_->QueryJunction(1, junction_.Get()), S_OK);
        EXPECT_EQ(c.query(), c.expected);
        EXPECT_EQ(TakeThreadError().source, u"MeridaneHost");
        EXPECT_EQ(CountOf(adjacencies_.Get()), 0);
        // The flag starts as true to prove that the failed query also resets it, and not only the
        // list of entries.
        VARIANT_BOOL notSettleable = VARIANT_TRUE;
        EXPECT_EQ(adjacencies_->get_JunctionNotSettleable(&notSettleable), S_OK);
        EXPECT_EQ(notSettleable, VARIANT_FALSE);
    }
}

// Only the EID range of a foreign element was checked, so junction 6 of another network passed for this
// network's junction 6.
TEST_F(ForwardStarTest, ElementsOfAnotherNetworkAreRefused) {
    // A second model from the same builder has the same ids throughout, so junction 6 exists in
    // both. Only the identity of the model can tell them apart.
    const std::shared_ptr<const NetworkModel> other = testing::BuildHandNetwork().network;
    ASSERT_TRUE(other);
    ComPtr<IForwardStar> otherStar;
    ASSERT_EQ(CreateForwardStarObject(other, nullptr, otherStar.GetAddressOf()), S_OK);
    ComPtr<INetworkJunction> foreignJunction = MakeElement<INetworkJunction>(ElementType::Junction);
    ComPtr<INetworkEdge> foreignEdge = MakeElement<INetworkEdge>(ElementType::Edge);
    ASSERT_EQ(otherStar->QueryJunction(6, foreignJunction.Get()), S_OK);
    ASSERT_EQ(otherStar->QueryEdge(4, 1, foreignEdge.Get()), S_OK);
    // Valid elements with the same ids are prepared as well, so that each row has one foreign
    // argument and the refusal can come from nothing else.
    ASSERT_EQ(star_->QueryJunction(6, junction_.Get()), S_OK);
    ASSERT_EQ(star_->QueryEdge(4, 1, edge_.Get()), S_OK);

    double low = 0.0;
    double high = 0.0;
    VARIANT_BOOL lowFlag = VARIANT_FALSE;
    VARIANT_BOOL highFlag = VARIANT_FALSE;
    VARIANT_BOOL flag = VARIANT_FALSE;

    const struct {
        const char* name;
        std::function<HRESULT()> call;
    } cases[] = {
        {"adjacencies of a foreign junction",
         [&] {
             return star_->QueryAdjacencies(foreignJunction.Get(), nullptr, nullptr, adjacencies_.Get());
         }},
        {"a foreign arrival edge",
         [&] {
             return star_->QueryAdjacencies(junction_.Get(), foreignEdge.Get(), nullptr, adjacencies_.Get());
         }},
        {"a foreign turn-from edge",
         [&] {
             return star_->QueryAdjacencies(junction_.Get(), edge_.Get(), foreignEdge.Get(),
                                            adjacencies_.Get());
         }},
        {"a foreign junction restricted",
         [&] {
             return star_->IsRestricted(foreignJunction.Get(), &flag);
         }},
        {"a foreign edge a barrier",
         [&] {
             return star_->IsBarrier(foreignEdge.Get(), &flag);
         }},
        {"the range of a foreign edge",
         [&] {
             return star_->QueryTraversableRange(foreignEdge.Get(), 0.5, &low, &high, &lowFlag, &highFlag);
         }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), E_INVALIDARG);
        // E_INVALIDARG is also the answer for an unpositioned element, so the description is what
        // proves the reason. The guid names the interface that raised the error.
        const platform::testing::ThreadError error = TakeThreadError();
        EXPECT_EQ(error.source, u"MeridaneHost");
        EXPECT_EQ(error.description, u"The element is not of this network.");
        EXPECT_EQ(error.guid, IForwardStar::kIid);
    }
    // The same elements of this network are taken.
    EXPECT_EQ(star_->QueryAdjacencies(junction_.Get(), edge_.Get(), nullptr, adjacencies_.Get()), S_OK);
    EXPECT_EQ(CountOf(adjacencies_.Get()), 4);
}

// Every failure of the adjacencies object sets the thread's error information under its own interface.
TEST_F(ForwardStarTest, AdjacenciesRaiseTheirFailures) {
    ASSERT_EQ(star_->QueryJunction(6, junction_.Get()), S_OK);
    ASSERT_EQ(star_->QueryEdge(4, 1, edge_.Get()), S_OK);
    // This leaves entries 0 to 3 in the object, and entry 0, the way back over edge 4, passes no
    // turn. The rows below rely on both facts.
    ASSERT_EQ(star_->QueryAdjacencies(junction_.Get(), edge_.Get(), nullptr, adjacencies_.Get()), S_OK);
    ForeignJunction foreign;
    // No query fills this object, so even index 0 is out of range in it.
    ComPtr<IForwardStarAdjacencies> empty;
    ASSERT_EQ(CreateAdjacenciesObject(empty.GetAddressOf()), S_OK);
    double from = 0.0;
    double to = 0.0;
    VARIANT_BOOL flag = VARIANT_FALSE;

    const struct {
        const char* name;
        // A thread holds only one error object at a time, so each call runs in the loop and its
        // error is taken before the next call can replace it.
        std::function<HRESULT()> call;
        HRESULT expected;
        const char16_t* description;
    } cases[] = {
        {"count into null", [&] { return adjacencies_->get_Count(nullptr); }, E_POINTER, u"Null pointer."},
        {"settleable into null", [&] { return adjacencies_->get_JunctionNotSettleable(nullptr); }, E_POINTER,
         u"Null pointer."},
        {"turn flag into null", [&] { return adjacencies_->HasTurn(0, nullptr); }, E_POINTER,
         u"Null pointer."},
        {"turn flag past the end", [&] { return adjacencies_->HasTurn(4, &flag); }, E_INVALIDARG,
         u"The index is out of range."},
        {"negative index", [&] { return adjacencies_->QueryEdge(-1, edge_.Get(), &from, &to); }, E_INVALIDARG,
         u"The index is out of range."},
        {"an entry of an empty object", [&] { return empty->QueryToJunction(0, junction_.Get(), &flag); },
         E_INVALIDARG, u"The index is out of range."},
        {"an edge into null", [&] { return adjacencies_->QueryEdge(0, nullptr, &from, &to); }, E_POINTER,
         u"Null pointer."},
        {"a turn where there is none", [&] { return adjacencies_->QueryTurn(0, turn_.Get()); }, E_FAIL,
         u"The entry passes no turn."},
        {"a foreign far junction", [&] { return adjacencies_->QueryToJunction(0, &foreign, &flag); },
         E_INVALIDARG, u"The element object was not made by the network."},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
        const platform::testing::ThreadError error = TakeThreadError();
        EXPECT_TRUE(error.present);
        EXPECT_EQ(error.source, u"MeridaneHost");
        EXPECT_EQ(error.description, c.description);
        EXPECT_EQ(error.guid, IForwardStarAdjacencies::kIid);
    }
}

}  // namespace
}  // namespace host
