#include "solver/TQNavigator.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/model/NetworkBuilder.h"
#include "platform/geometry/model.h"

#include "com/FractionAlongByBisection.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"

namespace meridane {
namespace {

constexpr double kBoundOffset = 1.0 / 2097152.0;  // 2^-21

// A navigator on a network, with locations given by edge and position along it.
class NavigatorTest : public ::testing::Test {
protected:
    void Bind(const host::NetworkResult& built) {
        ASSERT_TRUE(built.ok()) << built.error.message;
        network_ = built.network;
        ASSERT_EQ(host::testing::ContextFixture::Create(network_, u"Navigate", u"Roads", &fixture_), S_OK);
        ASSERT_EQ(fixture_->CreateForwardStar(forwardStar_.ReleaseAndGetAddressOf()), S_OK);
        // As a solver hands it out: no U-turns.
        ASSERT_EQ(forwardStar_->put_Backtrack(host::UTurnPolicy::kNever), S_OK);
        navigator_ = MakeNavigator();
        ASSERT_EQ(navigator_->Initialize(forwardStar_.Get(), MinutesId(), 30.0), S_OK);
    }

    static ComPtr<ITQNavigator> MakeNavigator() {
        auto* object = new TQNavigator(nullptr);
        ComPtr<ITQNavigator> navigator;
        EXPECT_EQ(object->InnerUnknown()->QueryInterface(IID_PPV_ARGS(navigator.GetAddressOf())), S_OK);
        object->InnerUnknown()->Release();
        return navigator;
    }

    LONG MinutesId() const { return network_->FindAttribute("Minutes") + network_->AttributeIdBase(); }

    // A location on the edge's feature at a fraction of the edge in its digitised direction.
    ComPtr<INetworkLocation> OnEdge(int32_t eid, double fraction, LONG side = host::SideOfEdge::kRight) {
        const host::Edge& edge = network_->EdgeAt(eid);
        ComPtr<INetworkLocation> location;
        EXPECT_EQ(host::testing::CreateObject(CLSID_NetworkLocation, &location), S_OK);
        EXPECT_EQ(location->put_SourceID(edge.sourceId), S_OK);
        EXPECT_EQ(location->put_SourceOID(edge.featureOid), S_OK);
        EXPECT_EQ(
            location->put_PosAlong(edge.fromPosition + fraction * (edge.toPosition - edge.fromPosition)),
            S_OK);
        EXPECT_EQ(location->put_SideOfEdge(side), S_OK);
        return location;
    }

    ComPtr<INetworkLocation> OnJunction(int32_t eid) {
        const host::Junction& junction = network_->JunctionAt(eid);
        ComPtr<INetworkLocation> location;
        EXPECT_EQ(host::testing::CreateObject(CLSID_NetworkLocation, &location), S_OK);
        EXPECT_EQ(location->put_SourceID(junction.sourceId), S_OK);
        EXPECT_EQ(location->put_SourceOID(junction.featureOid), S_OK);
        EXPECT_EQ(location->put_PosAlong(0.0), S_OK);
        return location;
    }

    // The edge a location lies on (by its feature) and its position.
    struct Place {
        LONG oid = -1;
        double position = -1.0;
        LONG side = 0;
    };

    static Place Read(INetworkLocation* location) {
        Place place;
        EXPECT_EQ(location->get_SourceOID(&place.oid), S_OK);
        EXPECT_EQ(location->get_PosAlong(&place.position), S_OK);
        EXPECT_EQ(location->get_SideOfEdge(&place.side), S_OK);
        return place;
    }

    LONG FeatureOf(int32_t eid) const { return network_->EdgeAt(eid).featureOid; }

    std::shared_ptr<const host::NetworkModel> network_;
    std::unique_ptr<host::testing::ContextFixture> fixture_;
    ComPtr<IForwardStar> forwardStar_;
    ComPtr<ITQNavigator> navigator_;
};

// J1 -> J2 along the x axis, then edges leaving J2 at the given angles (degrees, counter-clockwise from
// east), 100 m and one minute each; e1 is 100 m and one minute.
host::NetworkResult StarNetwork(const std::vector<double>& angles) {
    host::NetworkBuilder b("Star");
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    b.AddJunction(-100, 0);
    b.AddJunction(0, 0);
    b.AddEdge(1, 2, {{minutes, 1, 1}});
    for (const double angle : angles) {
        const double radians = angle * std::numbers::pi / 180.0;
        const int32_t far = b.AddJunction(100 * std::cos(radians), 100 * std::sin(radians));
        b.AddEdge(2, far, {{minutes, 1, 1}});
    }
    return b.Build();
}

TEST_F(NavigatorTest, CrossesAJunctionOnlyWhereTheWayOnIsUnambiguous) {
    struct Case {
        const char* name;
        std::vector<double> angles;
        // The edge (index into angles) the move continues on; -1: it stops at J2.
        int32_t continuesOn;
    };

    // clang-format off
    const Case cases[] = {
        {"two within 30 degrees", {0, 20}, -1},
        {"one at 90 degrees, nothing else", {90}, 0},
        {"350 degrees is 10 off straight", {40, 350}, 1},
        {"straight beats a turn", {90, 0}, 1},
        {"29 degrees is straight, 31 a turn", {31, 29}, 1},
        {"two turns", {90, 270}, -1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Bind(StarNetwork(c.angles)));
        ComPtr<INetworkLocation> location = OnEdge(1, 0.5);
        double moved = 0.0;
        ASSERT_EQ(navigator_->MoveAlong(location.Get(), host::EdgeDirection::kAlong, 0, 0.75, &moved), S_OK);
        const Place place = Read(location.Get());
        if (c.continuesOn < 0) {
            EXPECT_DOUBLE_EQ(moved, 0.5);
            EXPECT_EQ(place.oid, FeatureOf(1));
            EXPECT_DOUBLE_EQ(place.position, 1.0);
        } else {
            EXPECT_DOUBLE_EQ(moved, 0.75);
            EXPECT_EQ(place.oid, FeatureOf(2 + c.continuesOn));
            EXPECT_NEAR(place.position, 0.25, 1e-9);
        }
    }
}

// J1 -e1- J2 -e2- J3 -e3- J4 on a line, one minute per edge; J2 costs 0.3 minutes, e3 is one way, and the
// turn from e2 onto e3 costs 0.5 minutes.
host::NetworkResult LineNetwork() {
    host::NetworkBuilder b("Line");
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    for (int i = 0; i < 4; ++i) {
        b.AddJunction(100.0 * i, 0);
    }
    b.SetJunctionValue(2, minutes, 0.3);
    b.AddEdge(1, 2, {{minutes, 1, 1}});
    b.AddEdge(2, 3, {{minutes, 1, 1}});
    b.AddEdge(3, 4, {{minutes, 1, -1}});
    b.AddTurn({{2, host::Direction::Along}, {3, host::Direction::Along}}, {{minutes, 0.5}});
    return b.Build();
}

TEST_F(NavigatorTest, MovesByTheAmountAndStopsWhereTheRoadEnds) {
    struct Case {
        const char* name;
        int32_t edge;
        double fraction;
        LONG direction;
        double amount;
        int32_t barrierEdge;  // a point barrier along this edge; 0: none
        double barrierAt;
        double moved;
        int32_t endEdge;
        double endFraction;
    };

    // clang-format off
    const Case cases[] = {
        // Within the start edge, at the position the forward star gives for the amount.
        {"partial edge", 1, 0.2, 1, 0.5, 0, 0, 0.5, 1, 0.7},
        // J2's cost is not below what is left: the move ends at the junction.
        {"stops before a junction cost", 1, 0.5, 1, 0.7, 0, 0, 0.5, 1, 1.0},
        {"pays the junction cost", 1, 0.5, 1, 1.0, 0, 0, 1.0, 2, 0.2},
        // The turn onto e3 counts with J3's own cost.
        {"stops before a turn cost", 2, 0.5, 1, 0.9, 0, 0, 0.5, 2, 1.0},
        {"pays the turn cost", 2, 0.5, 1, 1.5, 0, 0, 1.5, 3, 0.5},
        // A barrier ahead on the start edge: the move backs off its position.
        {"stops at a closed part", 1, 0.5, 1, 5.0, 1, 0.8, 0.3 - kBoundOffset, 1, 0.8 - kBoundOffset},
        // A way on that does not reach its far junction is not taken.
        {"partly closed way on", 1, 0.5, 1, 5.0, 2, 0.5, 0.5, 1, 1.0},
        // The end of the road: e3 leads to a dead end.
        {"dead end", 1, 0.0, 1, 10.0, 0, 0, 3.8, 3, 1.0},
        // Against the digitised direction from e2 back to J2, whose cost stops it.
        {"against", 2, 0.5, 2, 0.75, 0, 0, 0.5, 2, 0.0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Bind(LineNetwork()));
        if (c.barrierEdge > 0) {
            ASSERT_EQ(forwardStar_->AddEdgeBarrier(c.barrierEdge, host::EdgeDirection::kAlong, c.barrierAt,
                                                   c.barrierAt),
                      S_OK);
        }
        ComPtr<INetworkLocation> location = OnEdge(c.edge, c.fraction);
        double moved = 0.0;
        ASSERT_EQ(navigator_->MoveAlong(location.Get(), c.direction, 0, c.amount, &moved), S_OK);
        EXPECT_NEAR(moved, c.moved, 1e-9);
        const Place place = Read(location.Get());
        EXPECT_EQ(place.oid, FeatureOf(c.endEdge));
        EXPECT_NEAR(place.position, c.endFraction, 1e-9);
    }
}

TEST_F(NavigatorTest, SideFollowsTheDirectionOfTheEdgeItEndsOn) {
    ASSERT_NO_FATAL_FAILURE(Bind(LineNetwork()));
    for (const auto& [side, expected] : {std::pair<LONG, LONG>{0, 2}, {1, 1}, {2, 2}}) {
        ComPtr<INetworkLocation> location = OnEdge(2, 0.5, host::SideOfEdge::kLeft);
        double moved = 0.0;
        ASSERT_EQ(navigator_->MoveAlong(location.Get(), host::EdgeDirection::kAlong, side, 0.25, &moved),
                  S_OK);
        EXPECT_EQ(Read(location.Get()).side, expected) << "side " << side;
    }
}

TEST_F(NavigatorTest, MovesNothingWhereItCannotStart) {
    ASSERT_NO_FATAL_FAILURE(Bind(LineNetwork()));
    ASSERT_EQ(forwardStar_->AddEdgeBarrier(2, host::EdgeDirection::kAlong, 0.4, 0.6), S_OK);
    ComPtr<INetworkLocation> unlocated;
    ASSERT_EQ(host::testing::CreateObject(CLSID_NetworkLocation, &unlocated), S_OK);

    struct Case {
        const char* name;
        ComPtr<INetworkLocation> location;
        LONG direction;
        double amount;
    };

    const Case cases[] = {
        {"zero amount", OnEdge(1, 0.5), 1, 0.0},
        {"negative amount", OnEdge(1, 0.5), 1, -1.0},
        {"no direction", OnEdge(1, 0.5), 0, 1.0},
        {"unlocated", unlocated, 1, 1.0},
        {"on a closed part", OnEdge(2, 0.5), 1, 1.0},
        {"on a one-way edge's closed direction", OnEdge(3, 0.5), 2, 1.0},
        {"on a junction", OnJunction(2), 1, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double before = -1.0;
        ASSERT_EQ(c.location->get_PosAlong(&before), S_OK);
        double moved = -1.0;
        EXPECT_EQ(navigator_->MoveAlong(c.location.Get(), c.direction, 0, c.amount, &moved), S_FALSE);
        EXPECT_EQ(moved, 0.0);
        double after = -1.0;
        ASSERT_EQ(c.location->get_PosAlong(&after), S_OK);
        EXPECT_EQ(after, before);
    }
    double moved = 0.0;
    EXPECT_EQ(navigator_->MoveAlong(nullptr, 1, 0, 1.0, &moved), S_FALSE);
    EXPECT_EQ(navigator_->MoveAlong(OnEdge(1, 0.5).Get(), 1, 0, 1.0, nullptr), E_POINTER);
    // Before Initialize the navigator has no attribute to move by.
    EXPECT_EQ(MakeNavigator()->MoveAlong(OnEdge(1, 0.5).Get(), 1, 0, 1.0, &moved), S_FALSE);
}

TEST_F(NavigatorTest, InitializeChecksItsArgumentsAndBindsOnce) {
    ASSERT_NO_FATAL_FAILURE(Bind(LineNetwork()));
    ComPtr<ITQNavigator> fresh = MakeNavigator();
    EXPECT_EQ(fresh->Initialize(nullptr, MinutesId(), 30.0), E_INVALIDARG);
    EXPECT_EQ(fresh->Initialize(forwardStar_.Get(), -1, 30.0), E_INVALIDARG);
    EXPECT_EQ(navigator_->Initialize(forwardStar_.Get(), MinutesId(), 10.0), E_UNEXPECTED);
}

// A one-way loop of edges that cost nothing, each with a single way on: the remaining amount never falls,
// so the move ends when it would enter an edge a second time.
TEST_F(NavigatorTest, ALoopOfFreeEdgesEndsTheMove) {
    host::NetworkBuilder b("Loop");
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddJunction(200, 0);
    b.AddJunction(150, 100);
    b.AddEdge(1, 2, {{minutes, 1, -1}});
    b.AddEdge(2, 3, {{minutes, 0, -1}});
    b.AddEdge(3, 4, {{minutes, 0, -1}});
    b.AddEdge(4, 2, {{minutes, 0, -1}});
    ASSERT_NO_FATAL_FAILURE(Bind(b.Build()));
    ComPtr<INetworkLocation> location = OnEdge(1, 0.5);
    double moved = 0.0;
    ASSERT_EQ(navigator_->MoveAlong(location.Get(), host::EdgeDirection::kAlong, 0, 5.0, &moved), S_OK);
    EXPECT_DOUBLE_EQ(moved, 0.5);
    const Place place = Read(location.Get());
    EXPECT_EQ(place.oid, FeatureOf(4));
    EXPECT_DOUBLE_EQ(place.position, 1.0);
}

TEST_F(NavigatorTest, TraversableDirectionsOfALocation) {
    struct Case {
        const char* name;
        bool onJunction;
        LONG mode;
        bool along;
        bool against;
        bool expectAlong;
        bool expectAgainst;
    };

    // clang-format off
    const Case cases[] = {
        {"edge, both ways", false, 2, true, true, true, true},
        {"edge, along only", false, 2, true, false, true, false},
        {"edge, nothing asked", false, 2, false, false, false, false},
        {"junction, both ways", true, 1, true, true, true, true},
        {"junction, one way asked", true, 1, true, false, false, false},
        {"unknown mode", false, 3, true, true, false, false},
    };
    // clang-format on
    ASSERT_NO_FATAL_FAILURE(Bind(LineNetwork()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkLocation> location = c.onJunction ? OnJunction(3) : OnEdge(2, 0.25);
        VARIANT_BOOL along = c.along ? VARIANT_TRUE : VARIANT_FALSE;
        VARIANT_BOOL against = c.against ? VARIANT_TRUE : VARIANT_FALSE;
        ASSERT_EQ(navigator_->CheckTraversableDirections(location.Get(), c.mode, &along, &against), S_OK);
        EXPECT_EQ(along, c.expectAlong ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(against, c.expectAgainst ? VARIANT_TRUE : VARIANT_FALSE);
    }
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(navigator_->CheckTraversableDirections(OnEdge(2, 0.25).Get(), 2, &flag, nullptr), E_POINTER);
}

TEST_F(NavigatorTest, ClosedPartsAreLeftForTheNearestOpenPiece) {
    ASSERT_NO_FATAL_FAILURE(Bind(LineNetwork()));
    // A barrier over [0.2, 0.28] of e2 along: the open piece after it is nearer than the one before.
    ASSERT_EQ(forwardStar_->AddEdgeBarrier(2, host::EdgeDirection::kAlong, 0.2, 0.28), S_OK);
    // A junction barrier on J3 closes a location there.
    ASSERT_EQ(forwardStar_->AddJunctionBarrier(3), S_OK);

    ComPtr<INetworkLocation> location = OnEdge(2, 0.25);
    VARIANT_BOOL along = VARIANT_TRUE;
    VARIANT_BOOL against = VARIANT_TRUE;
    ASSERT_EQ(navigator_->CheckTraversableDirections(location.Get(), 2, &along, &against), S_OK);
    EXPECT_EQ(along, VARIANT_TRUE);
    EXPECT_EQ(against, VARIANT_TRUE);
    EXPECT_NEAR(Read(location.Get()).position, 0.28 + kBoundOffset, 1e-12);

    // e3 cannot be travelled against its digitised direction at all.
    location = OnEdge(3, 0.5);
    along = VARIANT_TRUE;
    against = VARIANT_TRUE;
    ASSERT_EQ(navigator_->CheckTraversableDirections(location.Get(), 2, &along, &against), S_OK);
    EXPECT_EQ(along, VARIANT_TRUE);
    EXPECT_EQ(against, VARIANT_FALSE);
    EXPECT_DOUBLE_EQ(Read(location.Get()).position, 0.5);

    location = OnJunction(3);
    along = VARIANT_TRUE;
    against = VARIANT_TRUE;
    ASSERT_EQ(navigator_->CheckTraversableDirections(location.Get(), 1, &along, &against), S_OK);
    EXPECT_EQ(along, VARIANT_FALSE);
    EXPECT_EQ(against, VARIANT_FALSE);
}

// A kind-3 edge maps fractions to source positions non-linearly: (0, 0), (0.5, 0.2), (1, 1).
host::NetworkResult KindThreeNetwork() {
    host::NetworkBuilder b("KindThree");
    b.SetKind(host::kKindCompanions);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    host::EdgeSpec edge;
    edge.fromJunction = 1;
    edge.toJunction = 2;
    edge.values = {{minutes, 1, 1}};
    edge.positionMap = {{0.0, 0.0}, {0.5, 0.2}, {1.0, 1.0}};
    b.AddEdge(std::move(edge));
    return b.Build();
}

// Against its digitised direction the map falls: the bisection must follow the map's direction to reach the
// host's own inverse.
TEST_F(NavigatorTest, FractionsOnAFallingPositionMap) {
    ASSERT_NO_FATAL_FAILURE(Bind(KindThreeNetwork()));
    ComPtr<INetworkQuery> query;
    ASSERT_EQ(fixture_->Dataset()->QueryInterface(IID_PPV_ARGS(query.GetAddressOf())), S_OK);
    for (const LONG direction : {host::EdgeDirection::kAlong, host::EdgeDirection::kAgainst}) {
        ComPtr<INetworkElement> element;
        ASSERT_EQ(query->CreateNetworkElement(host::ElementTypeCode::kEdge, element.GetAddressOf()), S_OK);
        ComPtr<INetworkEdge> directed;
        ASSERT_EQ(element.As(&directed), S_OK);
        ASSERT_EQ(query->QueryEdge(1, direction, directed.Get()), S_OK);
        double from = 0.0;
        double to = 0.0;
        ASSERT_EQ(directed->get_FromPosition(&from), S_OK);
        ASSERT_EQ(directed->get_ToPosition(&to), S_OK);
        for (const double target : {0.1, 0.2, 0.35, 0.9}) {
            SCOPED_TRACE(::testing::Message() << "direction " << direction << ", position " << target);
            double expected = -1.0;
            ASSERT_EQ(directed->FractionAtSourcePosition(target, &expected), S_OK);
            double fraction = -1.0;
            ASSERT_EQ(FractionAlongByBisection(true, directed.Get(), from, to, target, &fraction), S_OK);
            EXPECT_NEAR(fraction, expected, 1e-12);
        }
    }

    // Source position 0.35 is fraction 0.59375 along and 0.40625 against: a barrier against over
    // [0.3, 0.5] holds the location, which leaves it for the nearer open piece, beyond 0.5 against.
    ASSERT_EQ(forwardStar_->AddEdgeBarrier(1, host::EdgeDirection::kAgainst, 0.3, 0.5), S_OK);
    ComPtr<INetworkLocation> location;
    ASSERT_EQ(host::testing::CreateObject(CLSID_NetworkLocation, &location), S_OK);
    ASSERT_EQ(location->put_SourceID(network_->EdgeAt(1).sourceId), S_OK);
    ASSERT_EQ(location->put_SourceOID(FeatureOf(1)), S_OK);
    ASSERT_EQ(location->put_PosAlong(0.35), S_OK);
    VARIANT_BOOL along = VARIANT_FALSE;
    VARIANT_BOOL against = VARIANT_TRUE;
    ASSERT_EQ(navigator_->CheckTraversableDirections(location.Get(), 2, &along, &against), S_OK);
    EXPECT_EQ(against, VARIANT_TRUE);
    // Against, fraction 0.5 + 2^-21 is fraction 0.5 - 2^-21 along, on the map's lower segment.
    EXPECT_NEAR(Read(location.Get()).position, 0.4 * (0.5 - kBoundOffset), 1e-12);
}

}  // namespace
}  // namespace meridane
