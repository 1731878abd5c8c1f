/*
 * Checks junction, edge and turn elements that are positioned on a network and then asked for
 * values, geometry and neighbours. The tests build a small network, wrap it in an ElementView,
 * with or without a ForwardStarState, create an empty element object and move it to an id. What
 * the element answers then depends on that view: without a state it reads the network's own
 * values, with one it also sees adjustments and barriers. Three networks carry much of the work: a
 * shared hand-made one, a cross for turns and time zones, and a line for chains and companions.
 * Failing calls are checked for their HRESULT, and in places for the thread's error text and for
 * what they leave in the out parameter.
 */
#include "host/network/NetworkElements.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "host/model/ForwardStarState.h"
#include "host/model/NetworkBuilder.h"
#include "host/network/ElementAccess.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/ForeignElement.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::TakeThreadError;
using testing::kHandMeters;
using testing::kHandMinutes;
using testing::kHandNoTurn;
using testing::kHandOneway;
using testing::kHandRoadClass;

constexpr LONG kAlong = EdgeDirection::kAlong;
constexpr LONG kAgainst = EdgeDirection::kAgainst;

// Attribute ids of a network numbered from 1.
constexpr LONG Id(int32_t index) {
    // Builder calls hand out attribute indexes from 0, while the elements of these networks take
    // ids from 1, so index 4 is asked for as id 5. The test with an id base of 0 passes raw ids
    // instead and must not go through here.
    return index + 1;
}

// A cross of four edges around junction 5 at the origin: 1 arrives from the west, 2 leaves east, 3 north
// and 4 south; turn 1 goes straight on from 1 to 2. Minutes values implicit turns by angle, NoLeft
// restricts left turns, Penalty is a constant; junction 5 lies in zone 2, every edge in zone 1.
struct Cross {
    // These indexes follow the order of the Add calls in Build. Inserting or moving an attribute
    // there shifts the later ones, and the expectations in Build then fail before a test reads the
    // wrong attribute.
    static constexpr int32_t kMinutes = 0;
    static constexpr int32_t kNoLeft = 1;
    static constexpr int32_t kPenalty = 2;
    static constexpr int32_t kOneway = 3;
    static constexpr int32_t kZone = 4;

    // Ids in the builder calls count from 1 in the order of addition, so the junction added last,
    // at the origin, is junction 5. Moving an AddJunction line would change the ends of the edges
    // and which junction gets zone 2.
    static NetworkResult Build() {
        NetworkBuilder b("Cross");
        const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
        const int32_t noLeft = b.AddRestriction("NoLeft");
        const int32_t penalty = b.AddCostAttribute("Penalty", Units::Minutes, false);
        const int32_t oneway = b.AddRestriction("Oneway");
        const int32_t zone = b.AddTimeZones("TimeZone", {TimeZoneRule{60, {}}, TimeZoneRule{-300, {}}});
        EXPECT_EQ(minutes, kMinutes);
        EXPECT_EQ(noLeft, kNoLeft);
        EXPECT_EQ(penalty, kPenalty);
        EXPECT_EQ(oneway, kOneway);
        EXPECT_EQ(zone, kZone);
        b.AddJunction(-100, 0);
        b.AddJunction(100, 0);
        b.AddJunction(0, 100);
        b.AddJunction(0, -100);
        b.AddJunction(0, 0);
        b.SetJunctionValue(5, zone, 2);
        // Edge 1 is digitised towards the centre and the other three away from it. Entering the
        // centre therefore means edge 1 along but edge 3 against, which the implicit turn cases
        // rely on.
        const int32_t ends[4][2] = {{1, 5}, {5, 2}, {5, 3}, {5, 4}};
        for (const auto& e : ends) {
            // The pairs after the attribute hold one value per direction. No edge gets a Oneway,
            // NoLeft or Penalty value, so what the turn tests read for those comes from the
            // default rules or from their absence.
            b.AddEdge(e[0], e[1], {{minutes, 1, 1}, {zone, 1, 1}});
        }
        // This stored turn covers the same movement as the implicit "straight" case. It has no
        // zone value of its own, which lets the time zone test see it take the zone of junction 5.
        b.AddTurn({{1, Direction::Along}, {2, Direction::Along}});
        DefaultTurnRule byAngle;
        byAngle.kind = DefaultTurnRule::Kind::ByAngle;
        byAngle.straight = 0.0;
        // The four amounts differ so that a wrongly classed angle shows up in the value. Entering
        // from the west and leaving north is a left turn and costs 0.2, leaving south is a right
        // turn and costs 0.3.
        byAngle.left = 0.2;
        byAngle.right = 0.3;
        byAngle.reverse = 1.0;
        b.SetDefaultTurn(minutes, byAngle);
        DefaultTurnRule leftOnly;
        leftOnly.kind = DefaultTurnRule::Kind::ByAngle;
        // A nonzero amount on a restriction reads as restricted. Straight, right and reverse keep
        // the rule's initial amounts, and the tests expect those movements to be open.
        leftOnly.left = 1.0;
        b.SetDefaultTurn(noLeft, leftOnly);
        DefaultTurnRule constant;
        // The kind is left at its initial value here, which applies the one constant whatever the
        // angle: straight on and reverse both read 0.7.
        constant.constant = 0.7;
        b.SetDefaultTurn(penalty, constant);
        return b.Build();
    }
};

// Five edges in a row from junction 1 to 4, then two branches from 4: 1 (1-2), 2 (2-3), 3 (3-4),
// 4 (4-5) and 5 (4-6). Edge 2 is skipped; turn 1 runs 1, 2, 3 along. In kind 3, edge 1 has edge 3 as its
// companion over [0.2, 0.6] and edge 2 a position map through (0.5, 0.2).
NetworkResult BuildLine(uint32_t kind) {
    // The same geometry is built for each kind, so tests can compare what a kind adds. Junctions 2
    // and 3 join two edges each, while junction 4 joins edges 3, 4 and 5 and so ends a chain.
    NetworkBuilder b("Line");
    b.SetKind(kind);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    const double points[6][2] = {{0, 0}, {100, 0}, {200, 0}, {300, 0}, {300, 100}, {400, 0}};
    for (const auto& p : points) {
        b.AddJunction(p[0], p[1]);
    }
    const int32_t ends[5][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {4, 6}};
    for (int32_t i = 0; i < 5; ++i) {
        // A fresh request per edge keeps the companion or position map of one edge from carrying
        // over to the next, and lets AddEdge take it by move.
        EdgeSpec request;
        request.fromJunction = ends[i][0];
        request.toJunction = ends[i][1];
        request.values = {{minutes, 1, 1}};
        request.skip = i == 1;
        if (kind == kKindCompanions && i == 0) {
            request.companion = 3;
            request.companionFrom = 0.2;
            request.companionTo = 0.6;
        }
        if (kind == kKindCompanions && i == 1) {
            // Pairs of fraction and source position with straight pieces between them. Fraction
            // 0.25 lies halfway to 0.5 and gives 0.1; fraction 0.75 lies halfway between 0.5 and 1
            // and gives (0.2 + 1.0) / 2 = 0.6.
            request.positionMap = {{0.0, 0.0}, {0.5, 0.2}, {1.0, 1.0}};
        }
        b.AddEdge(std::move(request));
    }
    // Three edges rather than two, so that the turn has a first, an inner and a last edge for the
    // participation test to tell apart.
    b.AddTurn({{1, Direction::Along}, {2, Direction::Along}, {3, Direction::Along}});
    return b.Build();
}

// Reports a failed build with its message but still returns the pointer, since a function with a
// return value cannot use the fatal ASSERT macros. Tests that build their own network therefore
// assert the pointer before they go on.
std::shared_ptr<const NetworkModel> Built(NetworkResult result) {
    EXPECT_TRUE(result.ok()) << result.error.message;
    return result.network;
}

class NetworkElementsTest : public testing::HostTest {
protected:
    // The view shares ownership of the hand network and has no state, so values read through it
    // are the unadjusted ones. It copies hand_, which is why hand_ must stay declared before
    // plain_: members are initialised in order of declaration.
    NetworkElementsTest() : hand_(Built(testing::BuildHandNetwork())), plain_{hand_, nullptr} {}

    // The object is created as a plain INetworkElement and then asked for the wanted interface, so
    // this also checks that each type answers its own interface. The element is unpositioned; if
    // creation fails, the result is an empty pointer.
    template <typename T>
    static ComPtr<T> Create(ElementType type) {
        ComPtr<INetworkElement> element;
        EXPECT_EQ(CreateElementObject(static_cast<LONG>(type), element.GetAddressOf()), S_OK);
        ComPtr<T> typed;
        if (element) {
            EXPECT_EQ(element.As(&typed), S_OK);
        }
        return typed;
    }

    // Gives a new object per call, so two elements obtained here can stand at different places or
    // views at the same time. A result used within a single expression lives until that full
    // expression ends.
    static ComPtr<INetworkEdge> EdgeOf(const ElementView& view, LONG eid, LONG direction) {
        ComPtr<INetworkEdge> edge = Create<INetworkEdge>(ElementType::Edge);
        EXPECT_EQ(PositionElement(edge.Get(), view, eid, direction), S_OK);
        return edge;
    }

    static ComPtr<INetworkJunction> JunctionOf(const ElementView& view, LONG eid) {
        ComPtr<INetworkJunction> junction = Create<INetworkJunction>(ElementType::Junction);
        // Junctions have no direction, so 0 is passed. PositionElement accepts it here, whereas an
        // edge with direction 0 is refused.
        EXPECT_EQ(PositionElement(junction.Get(), view, eid, 0), S_OK);
        return junction;
    }

    static ComPtr<INetworkTurn> TurnOf(const ElementView& view, LONG eid) {
        ComPtr<INetworkTurn> turn = Create<INetworkTurn>(ElementType::Turn);
        EXPECT_EQ(PositionElement(turn.Get(), view, eid, 0), S_OK);
        return turn;
    }

    // Describes a movement between two directed edges at a junction without needing a stored turn.
    // The first edge must end at the junction and the second must start there.
    static ComPtr<INetworkTurn> ImplicitTurn(const ElementView& view,
                                             DirectedEdge from,
                                             int32_t junction,
                                             DirectedEdge to) {
        ComPtr<INetworkTurn> turn = Create<INetworkTurn>(ElementType::Turn);
        EXPECT_EQ(PositionImplicitTurn(turn.Get(), view, from, junction, to), S_OK);
        return turn;
    }

    static double DoubleValue(INetworkElement* element, LONG id) {
        HxCore::Variant v;
        EXPECT_EQ(element->AttributeValue(id, &v), S_OK);
        EXPECT_EQ(v.vt, VT_R8);
        // NaN compares unequal to everything, so a value of the wrong type fails the caller's
        // comparison too, instead of other bytes of the variant being read as a double.
        return v.vt == VT_R8 ? v.dblVal : std::numeric_limits<double>::quiet_NaN();
    }

    static double PortionValue(INetworkEdge* edge, LONG id, double from, double to) {
        HxCore::Variant v;
        EXPECT_EQ(edge->AttributeValueOverPortion(id, from, to, &v), S_OK);
        EXPECT_EQ(v.vt, VT_R8);
        return v.vt == VT_R8 ? v.dblVal : std::numeric_limits<double>::quiet_NaN();
    }

    static LONG EidOf(INetworkElement* element) {
        // Starting at -1 keeps an unwritten answer apart from 0, which is a real answer for
        // implicit turns.
        LONG eid = -1;
        EXPECT_EQ(element->get_EID(&eid), S_OK);
        return eid;
    }

    static LONG DirectionOf(INetworkEdge* edge) {
        LONG direction = -1;
        EXPECT_EQ(edge->get_Direction(&direction), S_OK);
        return direction;
    }

    // Copies the list into a vector so that order and length can be compared in one expectation.
    // The indexes of the list run from 0.
    static std::vector<LONG> Values(ILongArray* array) {
        std::vector<LONG> values;
        LONG count = 0;
        EXPECT_EQ(array->get_Count(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            LONG v = 0;
            EXPECT_EQ(array->get_Element(i, &v), S_OK);
            values.push_back(v);
        }
        return values;
    }

    std::shared_ptr<const NetworkModel> hand_;
    ElementView plain_;
};

TEST_F(NetworkElementsTest, NewElementsKnowTheirTypeButNoPosition) {
    const ElementType types[] = {ElementType::Junction, ElementType::Edge, ElementType::Turn};
    for (const ElementType type : types) {
        SCOPED_TRACE(static_cast<int>(type));
        ComPtr<INetworkElement> element = Create<INetworkElement>(type);
        ASSERT_TRUE(element);
        LONG answered = 0;
        EXPECT_EQ(element->get_ElementType(&answered), S_OK);
        EXPECT_EQ(answered, static_cast<LONG>(type));
        LONG eid = 0;
        // The outputs are valid here, so E_FAIL comes from the missing position alone.
        EXPECT_EQ(element->get_EID(&eid), E_FAIL);
        EXPECT_EQ(TakeThreadError().description, u"The element is not positioned.");
        HxCore::Variant v;
        EXPECT_EQ(element->AttributeValue(Id(kHandMinutes), &v), E_FAIL);
        LONG zone = 0;
        EXPECT_EQ(element->get_TimeZoneIndex(&zone), E_FAIL);
        // A null output is refused with E_POINTER even on an unpositioned element, so the pointer
        // check has to come before the position check.
        EXPECT_EQ(element->get_EID(nullptr), E_POINTER);
    }
    ComPtr<INetworkEdge> edge = Create<INetworkEdge>(ElementType::Edge);
    double position = 0.0;
    EXPECT_EQ(edge->SourcePositionAtFraction(0.5, &position), E_FAIL);
    ComPtr<INetworkJunction> junction = Create<INetworkJunction>(ElementType::Junction);
    LONG degree = 0;
    EXPECT_EQ(junction->get_Degree(&degree), E_FAIL);

    // A deliberately non-null start value shows that a refused creation resets the output to null.
    // After the first round the pointer is null already, so the first bad type, 0, is the one that
    // proves it.
    INetworkElement* element = reinterpret_cast<INetworkElement*>(1);
    for (const LONG bad : {0, 4, -1}) {
        EXPECT_EQ(CreateElementObject(bad, &element), E_INVALIDARG);
        EXPECT_EQ(element, nullptr);
    }
    // The type 1 is valid, which leaves the null output as the sole reason for the refusal.
    EXPECT_EQ(CreateElementObject(1, nullptr), E_POINTER);
}

struct PositionCase {
    const char* name;
    ElementType type;
    LONG eid;
    LONG direction;
    HRESULT expected;
};

// Ids run from 1 to the count of the type: 10 junctions, 13 edges and 2 turns. Ids outside that
// range give kElementIdDoesNotExist, while an existing edge with a direction other than along or
// against gives E_INVALIDARG. The cases take the last valid id and the one after it, so an
// off-by-one shows.
TEST_F(NetworkElementsTest, PositionElementChecksIdsAndDirections) {
    const PositionCase cases[] = {
        {"junction", ElementType::Junction, 10, 0, S_OK},
        {"junction zero", ElementType::Junction, 0, 0, kElementIdDoesNotExist},
        {"junction past count", ElementType::Junction, 11, 0, kElementIdDoesNotExist},
        {"junction negative", ElementType::Junction, INT_MIN, 0, kElementIdDoesNotExist},
        {"edge along", ElementType::Edge, 13, kAlong, S_OK},
        {"edge against", ElementType::Edge, 1, kAgainst, S_OK},
        {"edge past count", ElementType::Edge, 14, kAlong, kElementIdDoesNotExist},
        {"edge no direction", ElementType::Edge, 13, 0, E_INVALIDARG},
        {"edge bad direction", ElementType::Edge, 13, 3, E_INVALIDARG},
        {"turn", ElementType::Turn, 2, 0, S_OK},
        {"turn past count", ElementType::Turn, 3, 0, kElementIdDoesNotExist},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkElement> element = Create<INetworkElement>(c.type);
        // A failed positioning keeps the earlier position.
        ASSERT_EQ(PositionElement(element.Get(), plain_, 1, kAlong), S_OK);
        EXPECT_EQ(PositionElement(element.Get(), plain_, c.eid, c.direction), c.expected);
        // The element stood at id 1 before the call. A success must move it to the requested id
        // and a refusal must leave it at 1, so the checks have to finish before anything is
        // stored.
        EXPECT_EQ(EidOf(element.Get()), c.expected == S_OK ? c.eid : 1);
    }

    // Another implementation of the interface has no position that PositionElement could set. It
    // must be recognised and refused rather than cast to the host's own element class.
    testing::ForeignElement<INetworkElement> foreign;
    EXPECT_EQ(PositionElement(&foreign, plain_, 1, kAlong), E_INVALIDARG);
    EXPECT_EQ(PositionElement(nullptr, plain_, 1, kAlong), E_POINTER);
    ComPtr<INetworkEdge> edge = Create<INetworkEdge>(ElementType::Edge);
    // An empty view has no network to check the id against, so it is refused as an argument even
    // though edge 1 exists in the hand network.
    EXPECT_EQ(PositionElement(edge.Get(), ElementView{}, 1, kAlong), E_INVALIDARG);
    EXPECT_EQ(FindElementPosition(&foreign, nullptr), nullptr);

    // Starts as Junction so that the answer Edge can only have been written by
    // FindElementPosition.
    ElementType type = ElementType::Junction;
    ASSERT_EQ(PositionElement(edge.Get(), plain_, 13, kAgainst), S_OK);
    const ElementPosition* position = FindElementPosition(edge.Get(), &type);
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(type, ElementType::Edge);
    EXPECT_EQ(position->eid, 13);
    EXPECT_EQ(position->direction, Direction::Against);
}

struct ValueCase {
    const char* name;
    ElementType type;
    LONG eid;
    LONG direction;
    int32_t attribute;
    VARTYPE vt;
    // One column serves the three variant types and is cast when compared. VARIANT_TRUE is -1, so
    // it passes through the double as -1.0 and comes back unchanged.
    double value;
};

// The kind of attribute decides the variant type, so callers can rely on vt without looking the
// attribute up. A cost without a stored value, as on junction 9, reads as 0.0 and not as an error
// or an empty variant.
TEST_F(NetworkElementsTest, ValuesHaveTheTypeOfTheirAttribute) {
    const ValueCase cases[] = {
        // Costs and descriptors as doubles, per direction.
        {"edge minutes", ElementType::Edge, 3, kAlong, kHandMinutes, VT_R8, 2.0},
        {"edge meters against", ElementType::Edge, 3, kAgainst, kHandMeters, VT_R8, 200.0},
        {"junction minutes", ElementType::Junction, 10, 0, kHandMinutes, VT_R8, 0.25},
        {"junction without value", ElementType::Junction, 9, 0, kHandMinutes, VT_R8, 0.0},
        {"turn minutes", ElementType::Turn, 2, 0, kHandMinutes, VT_R8, 0.5},
        // Restrictions as VARIANT_BOOL.
        {"oneway open", ElementType::Edge, 13, kAlong, kHandOneway, VT_BOOL, 0.0},
        {"oneway closed", ElementType::Edge, 13, kAgainst, kHandOneway, VT_BOOL, VARIANT_TRUE},
        {"turn restricted", ElementType::Turn, 1, 0, kHandNoTurn, VT_BOOL, VARIANT_TRUE},
        {"turn allowed", ElementType::Turn, 2, 0, kHandNoTurn, VT_BOOL, 0.0},
        // Hierarchy levels as VT_I4.
        {"level 1", ElementType::Edge, 4, kAgainst, kHandRoadClass, VT_I4, 1},
        {"level 2", ElementType::Edge, 1, kAlong, kHandRoadClass, VT_I4, 2},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkElement> element = Create<INetworkElement>(c.type);
        ASSERT_EQ(PositionElement(element.Get(), plain_, c.eid, c.direction), S_OK);
        HxCore::Variant v;
        ASSERT_EQ(element->AttributeValue(Id(c.attribute), &v), S_OK);
        ASSERT_EQ(v.vt, c.vt);
        if (c.vt == VT_R8) {
            EXPECT_DOUBLE_EQ(v.dblVal, c.value);
        } else if (c.vt == VT_BOOL) {
            EXPECT_EQ(v.boolVal, static_cast<VARIANT_BOOL>(c.value));
        } else {
            EXPECT_EQ(v.lVal, static_cast<LONG>(c.value));
        }
    }

    ComPtr<INetworkEdge> edge = EdgeOf(plain_, 3, kAlong);
    // The hand network has the ids 1 to 5, so 0 and 6 are the nearest misses. The extremes matter
    // because turning INT_MIN into an index by subtracting the base of 1 would overflow and could
    // slip past a careless range check.
    for (const LONG bad : {0, 6, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(bad);
        HxCore::Variant v;
        EXPECT_EQ(edge->AttributeValue(bad, &v), E_INVALIDARG);
        EXPECT_EQ(TakeThreadError().description, u"The attribute id does not exist.");
        EXPECT_EQ(edge->AttributeValueOverPortion(bad, 0.0, 1.0, &v), E_INVALIDARG);
    }
    EXPECT_EQ(edge->AttributeValue(Id(kHandMinutes), nullptr), E_POINTER);
}

// A portion takes its share of a cost or length: 2 minutes over [0.25, 0.5] give 0.5, and 200
// meters over [0, 0.1] give 20. An empty portion is valid and gives 0.
TEST_F(NetworkElementsTest, PortionsOfThePlainNetworkAreLinear) {
    ComPtr<INetworkEdge> edge = EdgeOf(plain_, 3, kAgainst);
    EXPECT_DOUBLE_EQ(PortionValue(edge.Get(), Id(kHandMinutes), 0.25, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(PortionValue(edge.Get(), Id(kHandMeters), 0.0, 0.1), 20.0);
    EXPECT_DOUBLE_EQ(PortionValue(edge.Get(), Id(kHandMinutes), 0.3, 0.3), 0.0);
    // Restrictions and levels are the element's over any portion.
    ComPtr<INetworkEdge> oneway = EdgeOf(plain_, 13, kAgainst);
    HxCore::Variant v;
    ASSERT_EQ(oneway->AttributeValueOverPortion(Id(kHandOneway), 0.2, 0.3, &v), S_OK);
    EXPECT_EQ(v.vt, VT_BOOL);
    EXPECT_EQ(v.boolVal, VARIANT_TRUE);
    // Even an empty portion answers the full level 2. Scaling a level or a restriction by length
    // would give a meaningless number.
    ASSERT_EQ(oneway->AttributeValueOverPortion(Id(kHandRoadClass), 0.2, 0.2, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 2);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Covers a start below 0, a reversed portion, an end above 1 and NaN on either side. NaN makes
    // every ordered comparison false, so a check that looks only for values that are too small or
    // too large would let it through.
    const double bad[][2] = {{-0.1, 0.5}, {0.5, 0.4}, {0.2, 1.5}, {nan, 0.5}, {0.0, nan}};
    for (const auto& portion : bad) {
        SCOPED_TRACE(portion[0]);
        EXPECT_EQ(edge->AttributeValueOverPortion(Id(kHandMinutes), portion[0], portion[1], &v),
                  E_INVALIDARG);
        EXPECT_EQ(TakeThreadError().description, u"The portion is not within 0 .. 1.");
    }
}

TEST_F(NetworkElementsTest, ElementsThroughAStateSeeItsAdjustmentsAndBarriers) {
    auto state = std::make_shared<ForwardStarState>(hand_);
    // Doubles the first half of edge 3. Its 2 minutes become 1 * 2 + 1 = 3, and the amount added
    // below at the single point 0.75 brings the whole edge to 4.
    state->ScaleEdgeValue({3, Direction::Along}, 0.0, 0.5, kHandMinutes, 2.0);
    state->AddEdgeValue({3, Direction::Along}, 0.75, 0.75, kHandMinutes, 1.0);
    state->ScaleJunctionValue(10, kHandMinutes, 2.0);
    // Junction 10 has 0.25 minutes of its own, so it reads 0.25 * 2 + 1 = 1.5 through the state.
    // That differs clearly from the plain value, which the check of carried-over views further
    // down needs.
    state->AddJunctionValue(10, kHandMinutes, 1.0);
    // The barrier blocks a point and leaves the costs alone: the value checks that follow contain
    // no share for it, and it shows up only in the stretches.
    state->AddEdgeBarrier({3, Direction::Along}, 0.5, 0.5);
    const ElementView seen{hand_, state};

    ComPtr<INetworkEdge> adjusted = EdgeOf(seen, 3, kAlong);
    EXPECT_DOUBLE_EQ(DoubleValue(adjusted.Get(), Id(kHandMinutes)), 2.0 * (1.0 + 0.5) + 1.0);
    // The second half is not scaled and gives 1, and the addition at 0.75 falls inside it and
    // gives 1 more. The portion [0.25, 0.5] lies before that point, so it gets the scaling alone:
    // 0.5 * 2 = 1.
    EXPECT_DOUBLE_EQ(PortionValue(adjusted.Get(), Id(kHandMinutes), 0.5, 1.0), 2.0);
    EXPECT_DOUBLE_EQ(PortionValue(adjusted.Get(), Id(kHandMinutes), 0.25, 0.5), 1.0);
    // The adjustments belong to Minutes, so Meters stays linear: a quarter of 200 is 50.
    EXPECT_DOUBLE_EQ(PortionValue(adjusted.Get(), Id(kHandMeters), 0.25, 0.5), 50.0);
    // The other direction and the plain network are not adjusted.
    EXPECT_DOUBLE_EQ(DoubleValue(EdgeOf(seen, 3, kAgainst).Get(), Id(kHandMinutes)), 2.0);
    EXPECT_DOUBLE_EQ(DoubleValue(EdgeOf(plain_, 3, kAlong).Get(), Id(kHandMinutes)), 2.0);
    EXPECT_DOUBLE_EQ(DoubleValue(JunctionOf(seen, 10).Get(), Id(kHandMinutes)), 1.5);
    EXPECT_DOUBLE_EQ(DoubleValue(JunctionOf(plain_, 10).Get(), Id(kHandMinutes)), 0.25);

    // Junctions found through an element keep its view.
    ComPtr<INetworkEdge> toTen = EdgeOf(seen, 12, kAlong);
    ComPtr<INetworkJunction> from = Create<INetworkJunction>(ElementType::Junction);
    ComPtr<INetworkJunction> to = Create<INetworkJunction>(ElementType::Junction);
    // The caller supplies the two junction objects and the edge positions them. The value 1.5 read
    // from the second one proves that the state came along with the network; without it the
    // junction would answer 0.25.
    ASSERT_EQ(toTen->QueryJunctions(from.Get(), to.Get()), S_OK);
    EXPECT_EQ(EidOf(from.Get()), 7);
    EXPECT_EQ(EidOf(to.Get()), 10);
    EXPECT_DOUBLE_EQ(DoubleValue(to.Get(), Id(kHandMinutes)), 1.5);

    // Stretches end at the barrier; the plain network reaches the end.
    struct StretchCase {
        // A pointer lets the same table compare the view with the barrier and the plain one
        // without copying them.
        const ElementView* view;
        LONG direction;
        double q;
        double end;
        VARIANT_BOOL reaches;
    };

    // A start at 0.2 is stopped at 0.5, one at 0.8 lies behind the barrier and gets through, and
    // one exactly on it gets nowhere. The opposite direction is free because the barrier was added
    // for the along direction alone.
    const StretchCase stretches[] = {
        {&seen, kAlong, 0.2, 0.5, VARIANT_FALSE},  {&seen, kAlong, 0.8, 1.0, VARIANT_TRUE},
        {&seen, kAlong, 0.5, 0.5, VARIANT_FALSE},  {&seen, kAgainst, 0.2, 1.0, VARIANT_TRUE},
        {&plain_, kAlong, 0.2, 1.0, VARIANT_TRUE},
    };
    for (const StretchCase& c : stretches) {
        SCOPED_TRACE(c.q);
        ComPtr<INetworkEdge> edge = EdgeOf(*c.view, 3, c.direction);
        double end = -1.0;
        // 1 is neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, so a flag that was not
        // written fails both expectations.
        VARIANT_BOOL reaches = 1;
        ASSERT_EQ(edge->QueryStretch(c.q, &end, &reaches), S_OK);
        EXPECT_DOUBLE_EQ(end, c.end);
        EXPECT_EQ(reaches, c.reaches);
    }
    double end = 0.0;
    VARIANT_BOOL reaches = 0;
    EXPECT_EQ(adjusted->QueryStretch(1.5, &end, &reaches), E_INVALIDARG);
    EXPECT_EQ(adjusted->QueryStretch(0.5, nullptr, &reaches), E_POINTER);
}

struct TimeCase {
    const char* name;
    double hours;
    LONG usage;
    double expected;
};

// The usage says whether the time is a start or an arrival, and that matters exactly on a slice
// boundary: at 01:00 a start already pays the doubled 2.0 while an arrival still pays 1.0. Inside
// a slice both read the same.
TEST_F(NetworkElementsTest, ValuesByTimeReadTheProfileSlice) {
    // Edge 5's Minutes double from 01:00 to 02:00 local time of every day.
    constexpr double kDay = 45000.0;
    const TimeCase cases[] = {
        {"before", 0.5, TimeUsage::kStart, 1.0},
        {"inside", 1.5, TimeUsage::kStart, 2.0},
        {"inside as arrival", 1.5, TimeUsage::kEnd, 2.0},
        // On a slice boundary a start belongs to the later slice, an arrival to the earlier one.
        {"start at 01:00", 1.0, TimeUsage::kStart, 2.0},
        {"arrival at 01:00", 1.0, TimeUsage::kEnd, 1.0},
        {"start at 02:00", 2.0, TimeUsage::kStart, 1.0},
        {"arrival at 02:00", 2.0, TimeUsage::kEnd, 2.0},
        {"next day", 24.0 + 1.25, TimeUsage::kStart, 2.0},
    };
    ComPtr<INetworkEdge> edge = EdgeOf(plain_, 5, kAgainst);
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A DATE counts days, so the whole number is midnight and hours become a fraction of 24.
        // 1/24 has no exact binary form, so the boundary cases hold only if the conversion back
        // lands on the slice edge itself.
        const DATE t = kDay + c.hours / 24.0;
        HxCore::Variant v;
        ASSERT_EQ(edge->AttributeValueByTime(Id(kHandMinutes), t, c.usage, &v), S_OK);
        ASSERT_EQ(v.vt, VT_R8);
        EXPECT_DOUBLE_EQ(v.dblVal, c.expected);
        ASSERT_EQ(edge->AttributeValueOverPortionByTime(Id(kHandMinutes), 0.0, 0.5, t, c.usage, &v), S_OK);
        // Half of the edge costs half of the value at that time, so the 2.0 inside the slice
        // becomes 1.0. The profile is applied to the portion as well as to the whole.
        EXPECT_DOUBLE_EQ(v.dblVal, c.expected / 2);
    }
    const DATE inside = kDay + 1.5 / 24.0;
    HxCore::Variant v;
    // Other edges have no profile; descriptors are not scaled by it.
    ASSERT_EQ(EdgeOf(plain_, 4, kAlong)->AttributeValueByTime(Id(kHandMinutes), inside, 1, &v), S_OK);
    // Edge 4 costs 1 minute at a time when edge 5 reads 2, so the profile belongs to the edge and
    // not to the attribute as a whole.
    EXPECT_DOUBLE_EQ(v.dblVal, 1.0);
    ASSERT_EQ(edge->AttributeValueByTime(Id(kHandMeters), inside, 1, &v), S_OK);
    EXPECT_DOUBLE_EQ(v.dblVal, 100.0);
    // Adjustments apply to the value at the time.
    auto state = std::make_shared<ForwardStarState>(hand_);
    state->ScaleEdgeValue({5, Direction::Against}, 0.0, 1.0, kHandMinutes, 3.0);
    ComPtr<INetworkEdge> scaled = EdgeOf(ElementView{hand_, state}, 5, kAgainst);
    ASSERT_EQ(scaled->AttributeValueByTime(Id(kHandMinutes), inside, 1, &v), S_OK);
    // The profile turns 1 minute into 2 and the state's factor 3 makes 6. Scaling the timeless
    // value alone would give 3.
    EXPECT_DOUBLE_EQ(v.dblVal, 6.0);

    // Attribute, portion and time are valid here, so the usage code is the sole reason for the
    // refusal, for the whole edge and for a portion alike.
    for (const LONG usage : {0, 3}) {
        EXPECT_EQ(edge->AttributeValueByTime(Id(kHandMinutes), inside, usage, &v), E_INVALIDARG);
        EXPECT_EQ(edge->AttributeValueOverPortionByTime(Id(kHandMinutes), 0, 1, inside, usage, &v),
                  E_INVALIDARG);
    }
}

struct FractionCase {
    const char* name;
    LONG eid;
    LONG direction;
    double fraction;
    double position;
};

TEST_F(NetworkElementsTest, SourcePositionsRunWithTheDirection) {
    const std::shared_ptr<const NetworkModel> line = Built(BuildLine(kKindCompanions));
    ASSERT_TRUE(line);
    const ElementView lineView{line, nullptr};
    const FractionCase cases[] = {
        // Edge 2 of the hand network covers [0.25, 0.5] of feature 1.
        {"start", 2, kAlong, 0.0, 0.25},         {"end", 2, kAlong, 1.0, 0.5},
        {"middle", 2, kAlong, 0.5, 0.375},       {"against start", 2, kAgainst, 0.0, 0.5},
        {"against end", 2, kAgainst, 1.0, 0.25}, {"against inside", 2, kAgainst, 0.2, 0.45},
    };
    for (const FractionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkEdge> edge = EdgeOf(plain_, c.eid, c.direction);
        double position = -1.0;
        ASSERT_EQ(edge->SourcePositionAtFraction(c.fraction, &position), S_OK);
        EXPECT_DOUBLE_EQ(position, c.position);
        double fraction = -1.0;
        // The way back starts from the position in the table, not from the one just computed, so
        // an error in one conversion cannot cancel an error in the other.
        ASSERT_EQ(edge->FractionAtSourcePosition(c.position, &fraction), S_OK);
        EXPECT_NEAR(fraction, c.fraction, 1e-15);
    }
    // Edge 2 of the kind-3 line maps fraction 0.5 to position 0.2.
    const FractionCase mapped[] = {
        {"first piece", 2, kAlong, 0.25, 0.1},  {"bend", 2, kAlong, 0.5, 0.2},
        {"second piece", 2, kAlong, 0.75, 0.6}, {"against first piece", 2, kAgainst, 0.25, 0.6},
        {"against end", 2, kAgainst, 1.0, 0.0},
    };
    for (const FractionCase& c : mapped) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkEdge> edge = EdgeOf(lineView, c.eid, c.direction);
        double position = -1.0;
        ASSERT_EQ(edge->SourcePositionAtFraction(c.fraction, &position), S_OK);
        // On a mapped edge the fraction is mirrored before the map is read: 0.25 against is 0.75
        // along, which gives 0.6. Interpolation may round, so a tiny tolerance replaces the exact
        // comparison.
        EXPECT_NEAR(position, c.position, 1e-15);
        double fraction = -1.0;
        ASSERT_EQ(edge->FractionAtSourcePosition(c.position, &fraction), S_OK);
        EXPECT_NEAR(fraction, c.fraction, 1e-15);
    }

    ComPtr<INetworkEdge> against = EdgeOf(plain_, 2, kAgainst);
    double from = 0.0;
    double to = 0.0;
    ASSERT_EQ(against->get_FromPosition(&from), S_OK);
    ASSERT_EQ(against->get_ToPosition(&to), S_OK);
    // From is the larger position here because the edge is travelled against its digitising. Code
    // that takes positions from an element must not assume that from is less than to.
    EXPECT_DOUBLE_EQ(from, 0.5);
    EXPECT_DOUBLE_EQ(to, 0.25);
    double out = 0.0;
    EXPECT_EQ(against->SourcePositionAtFraction(1.5, &out), E_INVALIDARG);
    EXPECT_EQ(against->SourcePositionAtFraction(-0.1, &out), E_INVALIDARG);
    // 0.6 is a valid position on the feature but lies outside the [0.25, 0.5] that edge 2 covers,
    // so it is refused instead of being clamped to an end.
    EXPECT_EQ(against->FractionAtSourcePosition(0.6, &out), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The position is not on the edge.");
    EXPECT_EQ(against->FractionAtSourcePosition(0.4, nullptr), E_POINTER);
}

struct AngleCase {
    LONG eid;
    LONG direction;
    double start;
    double end;
};

// Angles are degrees counterclockwise from east, kept from 0 up to below 360. Reversing an edge
// swaps its ends and turns each by 180: the end angle 315 of edge 13 becomes the start angle 315 +
// 180 - 360 = 135, and its start angle 45 becomes the end angle 225.
TEST_F(NetworkElementsTest, AnglesFollowTheElementsDirection) {
    const AngleCase cases[] = {
        // Edge 13 bends up through (150, 250).
        {13, kAlong, 45.0, 315.0},   {13, kAgainst, 135.0, 225.0}, {1, kAlong, 0.0, 0.0},
        {1, kAgainst, 180.0, 180.0}, {7, kAlong, 90.0, 90.0},      {7, kAgainst, 270.0, 270.0},
    };
    for (const AngleCase& c : cases) {
        SCOPED_TRACE(c.eid * 10 + c.direction);
        ComPtr<INetworkEdge> edge = EdgeOf(plain_, c.eid, c.direction);
        double start = -1.0;
        double end = -1.0;
        ASSERT_EQ(edge->get_AngleAtStart(&start), S_OK);
        ASSERT_EQ(edge->get_AngleAtEnd(&end), S_OK);
        EXPECT_NEAR(start, c.start, 1e-12);
        EXPECT_NEAR(end, c.end, 1e-12);
    }
}

TEST_F(NetworkElementsTest, JunctionsAnswerPointDegreeAndAnEmptyDetailList) {
    const std::pair<LONG, LONG> degrees[] = {{6, 4}, {1, 2}, {4, 2}, {10, 2}, {7, 4}};
    for (const auto& [eid, degree] : degrees) {
        SCOPED_TRACE(eid);
        LONG answered = 0;
        ASSERT_EQ(JunctionOf(plain_, eid)->get_Degree(&answered), S_OK);
        EXPECT_EQ(answered, degree);
    }
    ComPtr<INetworkJunction> junction = JunctionOf(plain_, 6);
    ComPtr<IPoint> point = testing::Create<IPoint>(CLSID_Point);
    ASSERT_TRUE(point);
    // The point object belongs to the caller and is filled in place. Z is expected as NaN, so a
    // missing height cannot be mistaken for a height of 0.
    ASSERT_EQ(junction->QueryPoint(point.Get()), S_OK);
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    ASSERT_EQ(point->QueryCoords(&x, &y), S_OK);
    ASSERT_EQ(point->get_Z(&z), S_OK);
    EXPECT_DOUBLE_EQ(x, 100.0);
    EXPECT_DOUBLE_EQ(y, 100.0);
    EXPECT_TRUE(std::isnan(z));
    EXPECT_EQ(junction->QueryPoint(nullptr), E_POINTER);

    ComPtr<ILongArray> details = testing::Create<ILongArray>(CLSID_LongArray);
    ASSERT_TRUE(details);
    // The list is filled beforehand so that the test can tell clearing from leaving alone: after
    // the call it must be empty, with 4 and 5 gone.
    ASSERT_EQ(details->Add(4), S_OK);
    ASSERT_EQ(details->Add(5), S_OK);
    ASSERT_EQ(junction->FillDetailList(details.Get()), S_OK);
    EXPECT_TRUE(Values(details.Get()).empty());

    LONG source = 0;
    ASSERT_EQ(junction->get_SourceID(&source), S_OK);
    // Junction 6 belongs to the source that the network keeps for system junctions, whereas the
    // edge below reports the street source and the feature it was made from.
    EXPECT_EQ(source, hand_->SystemJunctionSource().id);
    ComPtr<INetworkEdge> edge = EdgeOf(plain_, 2, kAgainst);
    LONG oid = 0;
    ASSERT_EQ(edge->get_SourceID(&source), S_OK);
    ASSERT_EQ(edge->get_SourceOID(&oid), S_OK);
    EXPECT_EQ(source, hand_->FindSourceByName("Streets")->id);
    EXPECT_EQ(oid, 1);
}

// A stored turn moves edge and junction objects supplied by the caller to its parts, with edge
// indexes counted from 0. Turn 2 runs over edges 4 and 11 and crosses junction 6.
TEST_F(NetworkElementsTest, StoredTurnsPositionTheirEdgesAndJunction) {
    ComPtr<INetworkTurn> turn = TurnOf(plain_, 2);
    LONG kind = 0;
    LONG count = 0;
    ASSERT_EQ(turn->get_TurnKind(&kind), S_OK);
    ASSERT_EQ(turn->get_EdgeCount(&count), S_OK);
    EXPECT_EQ(kind, TurnKind::kStored);
    EXPECT_EQ(count, 2);
    ComPtr<INetworkEdge> edge = Create<INetworkEdge>(ElementType::Edge);
    ASSERT_EQ(turn->QueryEdge(0, edge.Get()), S_OK);
    EXPECT_EQ(EidOf(edge.Get()), 4);
    EXPECT_EQ(DirectionOf(edge.Get()), kAlong);
    ASSERT_EQ(turn->QueryEdge(1, edge.Get()), S_OK);
    EXPECT_EQ(EidOf(edge.Get()), 11);
    EXPECT_EQ(turn->QueryEdge(2, edge.Get()), E_INVALIDARG);
    EXPECT_EQ(turn->QueryEdge(-1, edge.Get()), E_INVALIDARG);
    // The two refused indexes must not have moved the edge, so it still stands at 11 from the last
    // successful query.
    EXPECT_EQ(EidOf(edge.Get()), 11);
    ComPtr<INetworkJunction> junction = Create<INetworkJunction>(ElementType::Junction);
    ASSERT_EQ(turn->QueryJunction(junction.Get()), S_OK);
    EXPECT_EQ(EidOf(junction.Get()), 6);
    LONG source = 0;
    ASSERT_EQ(turn->get_SourceID(&source), S_OK);
    EXPECT_EQ(source, hand_->FindSourceByName("Turns")->id);
    // Asking for its parts leaves the turn itself where it was.
    EXPECT_EQ(EidOf(turn.Get()), 2);
}

struct ImplicitCase {
    const char* name;
    DirectedEdge from;
    DirectedEdge to;
    double minutes;
    VARIANT_BOOL noLeft;
};

TEST_F(NetworkElementsTest, ImplicitTurnsAreValuedByTheDefaultRule) {
    const std::shared_ptr<const NetworkModel> cross = Built(Cross::Build());
    ASSERT_TRUE(cross);
    const ElementView view{cross, nullptr};
    constexpr DirectedEdge kFromWest{1, Direction::Along};
    // Edge 3 is digitised from the centre to the north, so going against it means arriving at the
    // centre while heading south. Relative to that heading east is on the left, which the second
    // group of cases depends on.
    constexpr DirectedEdge kFromNorth{3, Direction::Against};
    const ImplicitCase cases[] = {
        {"straight", kFromWest, {2, Direction::Along}, 0.0, VARIANT_FALSE},
        {"left", kFromWest, {3, Direction::Along}, 0.2, VARIANT_TRUE},
        {"right", kFromWest, {4, Direction::Along}, 0.3, VARIANT_FALSE},
        {"reverse", kFromWest, {1, Direction::Against}, 1.0, VARIANT_FALSE},
        // Heading south: east is a left turn, west a right one.
        {"south then east", kFromNorth, {2, Direction::Along}, 0.2, VARIANT_TRUE},
        {"south then west", kFromNorth, {1, Direction::Against}, 0.3, VARIANT_FALSE},
        {"south straight", kFromNorth, {4, Direction::Along}, 0.0, VARIANT_FALSE},
    };
    for (const ImplicitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rule depends on the heading of both edges, so the same exit can cost different
        // amounts: leaving on edge 2 is free from the west but costs 0.2 from the north.
        ComPtr<INetworkTurn> turn = ImplicitTurn(view, c.from, 5, c.to);
        ASSERT_TRUE(turn);
        EXPECT_DOUBLE_EQ(DoubleValue(turn.Get(), Id(Cross::kMinutes)), c.minutes);
        EXPECT_DOUBLE_EQ(DoubleValue(turn.Get(), Id(Cross::kPenalty)), 0.7);
        HxCore::Variant v;
        ASSERT_EQ(turn->AttributeValue(Id(Cross::kNoLeft), &v), S_OK);
        EXPECT_EQ(v.vt, VT_BOOL);
        EXPECT_EQ(v.boolVal, c.noLeft);
        // Without a default rule an implicit turn is free.
        ASSERT_EQ(turn->AttributeValueByTime(Id(Cross::kOneway), 45000.5, 1, &v), S_OK);
        // Oneway has no default rule in the cross, so it reads as not restricted, and asking by
        // time changes nothing about that.
        EXPECT_EQ(v.boolVal, VARIANT_FALSE);

        LONG kind = 0;
        LONG count = 0;
        ASSERT_EQ(turn->get_TurnKind(&kind), S_OK);
        ASSERT_EQ(turn->get_EdgeCount(&count), S_OK);
        EXPECT_EQ(kind, TurnKind::kImplicit);
        EXPECT_EQ(count, 2);
        // Stored turns are numbered from 1, so 0 marks a turn that has no record in the network.
        // It still counts as positioned: the getter succeeds.
        EXPECT_EQ(EidOf(turn.Get()), 0);
        ComPtr<INetworkEdge> edge = Create<INetworkEdge>(ElementType::Edge);
        ASSERT_EQ(turn->QueryEdge(1, edge.Get()), S_OK);
        EXPECT_EQ(EidOf(edge.Get()), c.to.eid);
        EXPECT_EQ(DirectionOf(edge.Get()), static_cast<LONG>(c.to.direction));
        ComPtr<INetworkJunction> junction = Create<INetworkJunction>(ElementType::Junction);
        ASSERT_EQ(turn->QueryJunction(junction.Get()), S_OK);
        EXPECT_EQ(EidOf(junction.Get()), 5);
        LONG zone = 0;
        ASSERT_EQ(turn->get_TimeZoneIndex(&zone), S_OK);
        // The edges lie in zone 1 and the junction in zone 2, so the answer 2 shows that the zone
        // comes from the junction and not from either edge.
        EXPECT_EQ(zone, 2);
    }

    ComPtr<INetworkTurn> turn = Create<INetworkTurn>(ElementType::Turn);
    // Edges that do not meet at the junction, bad edges, and objects that are no turn are refused.
    EXPECT_EQ(PositionImplicitTurn(turn.Get(), view, kFromWest, 5, kFromWest), E_INVALIDARG);
    // Edge 1 along ends at junction 5, so junction 1 is the wrong place to turn. The call before
    // it fails on the other side: edge 1 along does not start at junction 5.
    EXPECT_EQ(PositionImplicitTurn(turn.Get(), view, kFromWest, 1, {2, Direction::Along}), E_INVALIDARG);
    // An unknown edge id gives E_INVALIDARG here, not the kElementIdDoesNotExist that
    // PositionElement uses, so callers cannot tell it from edges that do not meet.
    EXPECT_EQ(PositionImplicitTurn(turn.Get(), view, kFromWest, 5, {9, Direction::Along}), E_INVALIDARG);
    EXPECT_EQ(PositionImplicitTurn(turn.Get(), view, kFromWest, 5, {2, Direction::None}), E_INVALIDARG);
    ComPtr<INetworkElement> junction = Create<INetworkElement>(ElementType::Junction);
    EXPECT_EQ(PositionImplicitTurn(junction.Get(), view, kFromWest, 5, {2, Direction::Along}), E_INVALIDARG);
    LONG eid = 0;
    // After all the refusals the turn is still unpositioned, so a failed call must not store a
    // part of the movement.
    EXPECT_EQ(turn->get_EID(&eid), E_FAIL);
}

TEST_F(NetworkElementsTest, TimeZonesComeFromTheZoneAttribute) {
    const std::shared_ptr<const NetworkModel> cross = Built(Cross::Build());
    ASSERT_TRUE(cross);
    const ElementView view{cross, nullptr};
    LONG zone = -1;
    ASSERT_EQ(EdgeOf(view, 2, kAgainst)->get_TimeZoneIndex(&zone), S_OK);
    EXPECT_EQ(zone, 1);
    ASSERT_EQ(JunctionOf(view, 5)->get_TimeZoneIndex(&zone), S_OK);
    EXPECT_EQ(zone, 2);
    HxCore::Variant v;
    // Read as an ordinary attribute, the zone is an integer variant with the same number that
    // get_TimeZoneIndex gives.
    ASSERT_EQ(JunctionOf(view, 5)->AttributeValue(Id(Cross::kZone), &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 2);
    // Turns without zones of their own lie in the zone of their junction.
    ASSERT_EQ(TurnOf(view, 1)->get_TimeZoneIndex(&zone), S_OK);
    EXPECT_EQ(zone, 2);
    // A network without a zone attribute answers "no zone".
    ASSERT_EQ(EdgeOf(plain_, 2, kAgainst)->get_TimeZoneIndex(&zone), S_OK);
    EXPECT_EQ(zone, kNoTimeZone);
}

struct ChainCase {
    LONG eid;
    LONG direction;
    std::vector<LONG> chain;
};

// A chain lists the edges that follow in the direction of travel, without the edge itself, and
// stops at a dead end or a fork. From edge 1 along it is 2, 3 and ends at junction 4, where three
// edges meet. Edge 2 is marked as skipped and still belongs to it.
TEST_F(NetworkElementsTest, ChainsContinueThroughJunctionsOfDegreeTwo) {
    const std::shared_ptr<const NetworkModel> line = Built(BuildLine(kKindChains));
    ASSERT_TRUE(line);
    const ElementView view{line, nullptr};
    const ChainCase cases[] = {
        {1, kAlong, {2, 3}}, {2, kAlong, {3}}, {3, kAgainst, {2, 1}},
        {4, kAlong, {}},     {3, kAlong, {}},  {1, kAgainst, {}},
    };
    for (const ChainCase& c : cases) {
        SCOPED_TRACE(c.eid * 10 + c.direction);
        ComPtr<ILongArray> chain;
        ASSERT_EQ(EdgeOf(view, c.eid, c.direction)->get_ContinuingChain(chain.GetAddressOf()), S_OK);
        ASSERT_TRUE(chain);
        EXPECT_EQ(Values(chain.Get()), c.chain);
    }

    // A ring stops before it comes back to the edge it started from.
    NetworkBuilder b("Ring");
    b.SetKind(kKindChains);
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddJunction(0, 100);
    b.AddEdge(1, 2);
    b.AddEdge(2, 3);
    // Digitised from 1 to 3, so travel round the ring passes this edge against its direction. The
    // chain gives ids without directions and lists it as a plain 3.
    b.AddEdge(1, 3);
    const std::shared_ptr<const NetworkModel> ring = Built(b.Build());
    ASSERT_TRUE(ring);
    ComPtr<ILongArray> chain;
    ASSERT_EQ(EdgeOf(ElementView{ring, nullptr}, 1, kAlong)->get_ContinuingChain(chain.GetAddressOf()), S_OK);
    // All three junctions have degree two, so degree alone would never end the walk. It has to
    // stop on meeting the starting edge.
    EXPECT_EQ(Values(chain.Get()), (std::vector<LONG>{2, 3}));

    // Other kinds answer an empty chain.
    const std::shared_ptr<const NetworkModel> plainLine = Built(BuildLine(kKindPlain));
    ASSERT_TRUE(plainLine);
    // Drops the ring's chain, so that the list checked next can only come from the call on the
    // plain line.
    chain.Reset();
    ASSERT_EQ(EdgeOf(ElementView{plainLine, nullptr}, 1, kAlong)->get_ContinuingChain(chain.GetAddressOf()),
              S_OK);
    EXPECT_TRUE(Values(chain.Get()).empty());
}

TEST_F(NetworkElementsTest, ParticipationSkipAndCompanionsFollowTheBuilder) {
    const std::shared_ptr<const NetworkModel> line = Built(BuildLine(kKindCompanions));
    ASSERT_TRUE(line);
    const ElementView view{line, nullptr};

    // Turn 1 runs 1, 2, 3 along.
    const struct {
        LONG eid;
        LONG direction;
        LONG participation;
        VARIANT_BOOL skip;
    } edges[] = {
        {1, kAlong, TurnParticipation::kFirst, VARIANT_FALSE},
        {2, kAlong, TurnParticipation::kInner, VARIANT_TRUE},
        {3, kAlong, TurnParticipation::kNone, VARIANT_FALSE},
        {1, kAgainst, TurnParticipation::kNone, VARIANT_FALSE},
        {2, kAgainst, TurnParticipation::kNone, VARIANT_TRUE},
    };

    for (const auto& c : edges) {
        SCOPED_TRACE(c.eid * 10 + c.direction);
        ComPtr<INetworkEdge> edge = EdgeOf(view, c.eid, c.direction);
        LONG participation = -1;
        VARIANT_BOOL skip = 1;
        ASSERT_EQ(edge->get_TurnParticipation(&participation), S_OK);
        ASSERT_EQ(edge->get_Skip(&skip), S_OK);
        EXPECT_EQ(participation, c.participation);
        EXPECT_EQ(skip, c.skip);
    }

    // Edge 1's companion is edge 3 over [0.2, 0.6] digitised, so [0.4, 0.8] in direction 2.
    const struct {
        LONG direction;
        double from;
        double to;
    } companions[] = {{kAlong, 0.2, 0.6}, {kAgainst, 0.4, 0.8}};

    for (const auto& c : companions) {
        SCOPED_TRACE(c.direction);
        ComPtr<INetworkEdge> companion;
        double from = -1.0;
        double to = -1.0;
        // The edge object is created by the call and handed to the caller, unlike QueryEdge and
        // QueryJunctions, which fill objects that are passed in.
        ASSERT_EQ(EdgeOf(view, 1, c.direction)->QueryCompanion(companion.GetAddressOf(), &from, &to), S_OK);
        ASSERT_TRUE(companion);
        EXPECT_EQ(EidOf(companion.Get()), 3);
        EXPECT_EQ(DirectionOf(companion.Get()), c.direction);
        EXPECT_DOUBLE_EQ(from, c.from);
        EXPECT_DOUBLE_EQ(to, c.to);
    }
    const ElementView views[] = {view, plain_};
    for (const ElementView& other : views) {
        ComPtr<INetworkEdge> companion;
        double from = -1.0;
        double to = -1.0;
        // Having no companion is an ordinary answer: S_FALSE passes a SUCCEEDED check, so callers
        // must compare with S_OK or test the pointer before using the result. It covers both a
        // network of the companion kind and the hand network.
        EXPECT_EQ(EdgeOf(other, 2, kAlong)->QueryCompanion(companion.GetAddressOf(), &from, &to), S_FALSE);
        EXPECT_FALSE(companion);
    }
}

TEST_F(NetworkElementsTest, AttributeIdsStartAtTheNetworksBase) {
    NetworkBuilder b("FromZero");
    b.SetAttributeIdBase(0);
    const int32_t minutes = b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddEdge(1, 2, {{minutes, 1.5, 2.5}});
    const std::shared_ptr<const NetworkModel> model = Built(b.Build());
    ASSERT_TRUE(model);
    ComPtr<INetworkEdge> edge = EdgeOf(ElementView{model, nullptr}, 1, kAgainst);
    // With a base of 0 the single attribute has the id 0, an id that the networks numbered from 1
    // refuse. The edge is read against its direction, so the second of its two values, 2.5, is
    // expected.
    EXPECT_DOUBLE_EQ(DoubleValue(edge.Get(), 0), 2.5);
    HxCore::Variant v;
    EXPECT_EQ(edge->AttributeValue(1, &v), E_INVALIDARG);
    EXPECT_EQ(edge->AttributeValue(-1, &v), E_INVALIDARG);
}

// Sweeps each operation that creates an object: its first allocation fails, then its second and so
// on, until a run gets through. Every failing run has to answer E_OUTOFMEMORY, a null output and
// the matching error text.
TEST_F(NetworkElementsTest, AllocationFailuresLeaveNoResult) {
    const std::shared_ptr<const NetworkModel> chains = Built(BuildLine(kKindChains));
    const std::shared_ptr<const NetworkModel> companions = Built(BuildLine(kKindCompanions));
    ASSERT_TRUE(chains && companions);
    // The elements are created and positioned ahead of the sweep, so the failures hit the chain or
    // companion call itself and not its preparation.
    ComPtr<INetworkEdge> chained = EdgeOf(ElementView{chains, nullptr}, 1, kAlong);
    ComPtr<INetworkEdge> accompanied = EdgeOf(ElementView{companions, nullptr}, 1, kAlong);

    struct Case {
        const char* name;
        // A common signature lets one loop drive calls that return different interfaces. The
        // caller owns whatever is written to the output.
        std::function<HRESULT(IUnknown**)> call;
    };

    const Case cases[] = {
        {"junction",
         [](IUnknown** out) {
             return CreateElementObject(1, reinterpret_cast<INetworkElement**>(out));
         }},
        {"edge",
         [](IUnknown** out) {
             return CreateElementObject(2, reinterpret_cast<INetworkElement**>(out));
         }},
        {"turn",
         [](IUnknown** out) {
             return CreateElementObject(3, reinterpret_cast<INetworkElement**>(out));
         }},
        {"chain",
         [&](IUnknown** out) {
             return chained->get_ContinuingChain(reinterpret_cast<ILongArray**>(out));
         }},
        {"companion",
         [&](IUnknown** out) {
             double from = 0.0;
             double to = 0.0;
             return accompanied->QueryCompanion(reinterpret_cast<INetworkEdge**>(out), &from, &to);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A first call outside the sweep sets up the operation's counter.
        ComPtr<IUnknown> warm;
        ASSERT_EQ(c.call(warm.GetAddressOf()), S_OK);
        bool succeeded = false;
        int failures = 0;
        // An operation with two allocations fails for k = 1 and k = 2 and succeeds for k = 3,
        // where the planned failure is no longer reached. The bound keeps the loop finite; an
        // operation with 19 or more allocations would need a higher one.
        for (uint64_t k = 1; k < 20 && !succeeded; ++k) {
            SCOPED_TRACE(k);
            IUnknown* out = reinterpret_cast<IUnknown*>(1);
            HRESULT hr = S_OK;
            bool triggered = false;
            {
                // The failure is armed for this block only, so the expectations and traces around
                // it can allocate freely. Whether it was hit has to be read before the guard goes
                // out of scope.
                platform::mem::ScopedAllocationFailure failure({.failAt = k});
                hr = c.call(&out);
                triggered = failure.Triggered();
            }
            ComPtr<IUnknown> result;
            // Attach takes over the reference the call returned without adding another, so a
            // successful result is released at the end of the round.
            result.Attach(out);
            if (!triggered) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_TRUE(result);
                succeeded = true;
            } else {
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                EXPECT_EQ(out, nullptr);
                EXPECT_EQ(TakeThreadError().description, u"Out of memory.");
                ++failures;
            }
        }
        EXPECT_TRUE(succeeded);
        // At least one failing run is required, because otherwise an operation that does not
        // allocate, or a hook that does not take effect, would pass without testing anything.
        EXPECT_GT(failures, 0);
    }
}

// A planned failure is addressed by interface and method name and by the number of the call. The
// first AttributeValue fails with the planned code, the second one works normally, and the counter
// includes the failed call.
TEST_F(NetworkElementsTest, PlannedFailuresAreAnswered) {
    ComPtr<INetworkEdge> edge = EdgeOf(plain_, 3, kAlong);
    testing::FailAt("INetworkElement.AttributeValue", 1, E_ACCESSDENIED);
    HxCore::Variant v;
    EXPECT_EQ(edge->AttributeValue(Id(kHandMinutes), &v), E_ACCESSDENIED);
    EXPECT_EQ(edge->AttributeValue(Id(kHandMinutes), &v), S_OK);
    EXPECT_EQ(testing::CallCount("INetworkElement.AttributeValue"), 2u);
    testing::FailAt("INetworkEdge.get_ContinuingChain", 1, E_OUTOFMEMORY);
    ILongArray* chain = reinterpret_cast<ILongArray*>(1);
    EXPECT_EQ(edge->get_ContinuingChain(&chain), E_OUTOFMEMORY);
}

}  // namespace
}  // namespace host
