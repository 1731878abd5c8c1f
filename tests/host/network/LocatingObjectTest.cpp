/*
 * Drives the object made by CreateLocatingObject through its ILocator and ILocatingSwitch
 * interfaces, from binding to located points, rows and ranges. Fakes stand in for the solve
 * context, the network dataset and the feature row, while the settings, points, shapes and
 * locations are real objects. Each test starts with a locator that is not bound yet and a context
 * holding a small hand-built network; most bind first, and some swap the network or settings or
 * plant a failure afterwards. A bound locator goes back to its context at each call, so what a
 * test changes on the fake context shows in the next result. Other tests cover unbinding, a
 * locator that outlives its context, and allocations that fail one after another.
 */
#include "host/network/LocatingObject.h"

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/HostObject.h"
#include "host/core/testing.h"
#include "host/geometry/ShapeBufferCodec.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/model/NetworkBuilder.h"
#include "host/network/Locator.h"
#include "host/network/NetworkHandle.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/host/StubObjects.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::TakeThreadError;
using platform::testing::ThreadError;

namespace geom = platform::geom;

// The part of a network dataset the locating object reads: the model behind IHostNetwork.
class FakeNetwork final : public HostObject<FakeNetwork, IHostNetwork> {
public:
    explicit FakeNetwork(std::shared_ptr<const NetworkModel> model) noexcept : model_(std::move(model)) {}

    std::shared_ptr<const NetworkModel> Model() const noexcept override { return model_; }

    // Succeeds with an empty pointer, so success alone does not mean that there is a shared
    // locator to use. The locating object has to manage without one in the tests that use this
    // fake.
    HRESULT SharedLocator(std::shared_ptr<const NetworkLocator>* locator) noexcept override {
        locator->reset();
        return S_OK;
    }

private:
    std::shared_ptr<const NetworkModel> model_;
};

// A context that answers only its network dataset and its location settings. The locating object reaches
// the dataset through IUnknown alone (QueryInterface for IHostNetwork), so the fake network stands in for
// the dataset.
class FakeContext final : public testing::SolveContextStub<FakeContext> {
public:
    // Starts with a real settings object instead of a stub, so a test that changes nothing sees
    // the class's own defaults.
    FakeContext() noexcept : settings_(testing::Create<ILocationSettings>(CLSID_LocationSettings)) {}

    void SetNetwork(ComPtr<FakeNetwork> network) noexcept { network_ = std::move(network); }

    // The code stays in force for later calls until it is set back to a success code. Planting it
    // after Bind lets the binding itself go through undisturbed.
    void FailDataset(HRESULT hr) noexcept { datasetFailure_ = hr; }

    // The pointer is borrowed, without a reference for the caller. SetSettings drops the context's
    // own reference, so a pointer taken earlier should not be used after it.
    ILocationSettings* Settings() const noexcept { return settings_.Get(); }

    void SetSettings(ComPtr<ILocationSettings> settings) noexcept { settings_ = std::move(settings); }

    void FailSettings(HRESULT hr) noexcept { settingsFailure_ = hr; }

    HRESULT get_LocationSettings(ILocationSettings** settings) noexcept override {
        if (FAILED(settingsFailure_)) {
            return settingsFailure_;
        }
        return settings_.CopyTo(settings);
    }

    // A planted failure returns before the out parameter is touched. With no network set, the
    // answer is S_OK and a null dataset, so callers have to check both.
    HRESULT get_NetworkDataset(INetworkDataset** dataset) noexcept override {
        if (FAILED(datasetFailure_)) {
            return datasetFailure_;
        }
        *dataset = nullptr;
        if (network_) {
            // The caller receives a counted reference, as from any COM getter. The cast only
            // satisfies the signature: the pointer is the fake's IUnknown identity, so
            // QueryInterface, AddRef and Release work on it, but calling a dataset method through
            // it would be undefined.
            network_->AddRef();
            *dataset = reinterpret_cast<INetworkDataset*>(network_->Identity());
        }
        return S_OK;
    }

private:
    ComPtr<FakeNetwork> network_;
    ComPtr<ILocationSettings> settings_;
    HRESULT datasetFailure_ = S_OK;
    HRESULT settingsFailure_ = S_OK;
};

// A feature row with a shape and, when given one, a network location.
class FakeRow final : public HostObject<FakeRow, IFeature, INetworkLocationRow> {
public:
    FakeRow() noexcept = default;

    // A row offers INetworkLocationRow only once SetLocation has run. One class thus serves both
    // as a row with a stored location and as a row that lacks the interface.
    bool OffersInterface(REFIID iid) const noexcept {
        return iid != INetworkLocationRow::kIid || hasLocation_;
    }

    void SetShape(ComPtr<IGeometry> shape) noexcept { shape_ = std::move(shape); }

    // The flag is kept apart from the pointer, so even a null location makes the row offer the
    // interface.
    void SetLocation(ComPtr<INetworkLocation> location) noexcept {
        location_ = std::move(location);
        hasLocation_ = true;
    }

    // The tests need only the row's shape and stored location. The other members answer E_NOTIMPL,
    // so a locating call that came to depend on one of them would get an error instead of invented
    // data.
    HRESULT get_Value(LONG, VARIANT*) noexcept override { return E_NOTIMPL; }

    HRESULT put_Value(LONG, VARIANT) noexcept override { return E_NOTIMPL; }

    HRESULT get_Fields(IFields**) noexcept override { return E_NOTIMPL; }

    HRESULT get_HasOID(VARIANT_BOOL*) noexcept override { return E_NOTIMPL; }

    HRESULT get_OID(LONG*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Table(ITable**) noexcept override { return E_NOTIMPL; }

    HRESULT Store() noexcept override { return E_NOTIMPL; }

    HRESULT Delete() noexcept override { return E_NOTIMPL; }

    HRESULT get_ShapeCopy(IGeometry**) noexcept override { return E_NOTIMPL; }

    HRESULT putref_Shape(IGeometry*) noexcept override { return E_NOTIMPL; }

    HRESULT get_Shape(IGeometry** shape) noexcept override { return shape_.CopyTo(shape); }

    HRESULT putref_NetworkLocation(INetworkLocation*) noexcept override { return E_NOTIMPL; }

    HRESULT get_NetworkLocation(INetworkLocation** location) noexcept override {
        return location_.CopyTo(location);
    }

private:
    ComPtr<IGeometry> shape_;
    ComPtr<INetworkLocation> location_;
    bool hasLocation_ = false;
};

// A location's values copied out, so that they can be compared after the object is gone. The
// default counts as unlocated, which is what the locate helpers return when no location came back.
struct LocationValues {
    LONG sourceId = 0;
    LONG oid = 0;
    double position = 0.0;
    LONG side = 0;
    VARIANT_BOOL located = VARIANT_FALSE;
};

// Needs a location that is not null. All five getters must succeed on an unlocated location too,
// since the tests read those the same way.
LocationValues Read(INetworkLocation* location) {
    LocationValues v;
    EXPECT_EQ(location->get_SourceID(&v.sourceId), S_OK);
    EXPECT_EQ(location->get_SourceOID(&v.oid), S_OK);
    EXPECT_EQ(location->get_PosAlong(&v.position), S_OK);
    EXPECT_EQ(location->get_SideOfEdge(&v.side), S_OK);
    EXPECT_EQ(location->get_IsLocated(&v.located), S_OK);
    return v;
}

ComPtr<IPoint> MakePointShape(double x, double y) {
    ComPtr<IPoint> point = testing::Create<IPoint>(CLSID_Point);
    // If creation failed, null goes back to the caller instead of being dereferenced here.
    if (point) {
        EXPECT_EQ(point->PutCoords(x, y), S_OK);
    }
    return point;
}

// Builds a shape by writing the geometry to shape-buffer bytes and importing them into a new
// object of the given class. The class must therefore offer IShapeBuffer and suit the kind.
// Vertices are passed on as listed, so the caller closes a polygon's ring itself by repeating the
// first vertex.
ComPtr<IGeometry> MakeShape(REFCLSID clsid,
                            geom::Kind kind,
                            std::initializer_list<std::vector<std::pair<double, double>>> parts) {
    geom::Geometry value;
    value.kind = kind;
    for (const auto& part : parts) {
        geom::Path path;
        for (const auto& [x, y] : part) {
            path.push_back(geom::Vertex{x, y});
        }
        value.parts.push_back(std::move(path));
    }
    // The size is asked for first because Export fills a buffer the caller provides. Both calls
    // need the same geometry and flags, or the size would not fit the bytes.
    LONG size = 0;
    EXPECT_EQ(ShapeBufferCodec::ExportSize(value, false, ShapeExport::kDefault, &size), S_OK);
    std::vector<BYTE> bytes(static_cast<size_t>(size));
    EXPECT_EQ(ShapeBufferCodec::Export(value, false, ShapeExport::kDefault, size, bytes.data()), S_OK);
    ComPtr<IShapeBuffer> buffer = testing::Create<IShapeBuffer>(clsid);
    ComPtr<IGeometry> shape;
    if (buffer) {
        EXPECT_EQ(buffer->Import(size, bytes.data()), S_OK);
        EXPECT_EQ(buffer->QueryInterface(IID_PPV_ARGS(shape.GetAddressOf())), S_OK);
    }
    return shape;
}

// A null shape is allowed and makes a row without a shape, which the locator treats as unlocated
// and not as an error.
ComPtr<FakeRow> RowWithShape(ComPtr<IGeometry> shape) {
    ComPtr<FakeRow> row = FakeRow::Make();
    row->SetShape(std::move(shape));
    return row;
}

ComPtr<IGeometry> AsGeometry(IPoint* point) {
    ComPtr<IGeometry> geometry;
    EXPECT_EQ(point->QueryInterface(IID_PPV_ARGS(geometry.GetAddressOf())), S_OK);
    return geometry;
}

// Prepares an unbound locator and a context that already holds the hand network. The locator keeps
// no reference to the context it is bound to, so context_ has to stay alive while a bound locator
// is in use.
class LocatingObjectTest : public testing::HostTest {
protected:
    void SetUp() override {
        ASSERT_EQ(CreateLocatingObject(locator_.GetAddressOf()), S_OK);
        ASSERT_TRUE(locator_);
        NetworkResult hand = testing::BuildHandNetwork();
        ASSERT_TRUE(hand.ok()) << hand.error.message;
        hand_ = hand.network;
        context_ = FakeContext::Make();
        context_->SetNetwork(FakeNetwork::Make(hand_));
    }

    // Kept out of SetUp because some tests look at the unbound locator or replace the network
    // before binding.
    void Bind() { ASSERT_EQ(locator_->Bind(context_.Get()), S_OK); }

    ComPtr<ILocator> locator_;
    std::shared_ptr<const NetworkModel> hand_;
    ComPtr<FakeContext> context_;
};

TEST_F(LocatingObjectTest, SwitchAndTolerancesHaveDefaultsAndRoundTrip) {
    ComPtr<ILocatingSwitch> locatingSwitch;
    ASSERT_EQ(locator_->QueryInterface(IID_PPV_ARGS(locatingSwitch.GetAddressOf())), S_OK);
    VARIANT_BOOL check = VARIANT_FALSE;
    ASSERT_EQ(locatingSwitch->get_CheckExisting(&check), S_OK);
    EXPECT_EQ(check, VARIANT_TRUE);
    EXPECT_EQ(locatingSwitch->put_CheckExisting(VARIANT_FALSE), S_OK);
    EXPECT_EQ(locatingSwitch->get_CheckExisting(&check), S_OK);
    EXPECT_EQ(check, VARIANT_FALSE);
    // VARIANT_TRUE is -1, but callers may pass another nonzero value for true. Reading back
    // VARIANT_TRUE shows that the stored value is normalised and that 1 is not handed out again.
    EXPECT_EQ(locatingSwitch->put_CheckExisting(VARIANT_BOOL(1)), S_OK);
    EXPECT_EQ(locatingSwitch->get_CheckExisting(&check), S_OK);
    EXPECT_EQ(check, VARIANT_TRUE);
    EXPECT_EQ(locatingSwitch->get_CheckExisting(nullptr), E_POINTER);

    // Unbound: the metre values.
    double search = 0.0;
    // The expected default is 0, so the variable starts at another value; otherwise a getter that
    // wrote nothing would pass.
    double snap = -1.0;
    double ranges = 0.0;
    EXPECT_EQ(locator_->get_SearchTolerance(&search), S_OK);
    EXPECT_EQ(locator_->get_JunctionSnapTolerance(&snap), S_OK);
    EXPECT_EQ(locator_->get_RangesTolerance(&ranges), S_OK);
    EXPECT_EQ(search, 5000.0);
    EXPECT_EQ(snap, 0.0);
    EXPECT_EQ(ranges, 0.01);

    // Bound to a network in kilometres: converted.
    NetworkBuilder b("Kilometres");
    b.SetSpatialReference({SpatialReferenceKind::Projected, static_cast<int32_t>(Units::Kilometers), 1e-6});
    b.AddSource("Streets", SourceType::EdgeFeatures);
    b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(1, 0);
    // Junctions are numbered from 1 in the order they were added, so this edge runs from (0, 0) to
    // (1, 0).
    b.AddEdge(1, 2);
    NetworkResult km = b.Build();
    ASSERT_TRUE(km.ok()) << km.error.message;
    context_->SetNetwork(FakeNetwork::Make(km.network));
    Bind();
    EXPECT_EQ(locator_->get_SearchTolerance(&search), S_OK);
    // The 5000 m default divided by 1000 m per kilometre gives 5, and the ranges tolerance of 0.01
    // m becomes 0.00001. The snap tolerance is left out because 0 is the same in either unit.
    EXPECT_DOUBLE_EQ(search, 5.0);
    EXPECT_EQ(locator_->get_RangesTolerance(&ranges), S_OK);
    EXPECT_DOUBLE_EQ(ranges, 0.00001);

    // Put values are map units and stay.
    EXPECT_EQ(locator_->put_SearchTolerance(12.5), S_OK);
    EXPECT_EQ(locator_->put_JunctionSnapTolerance(0.5), S_OK);
    // Zero is the lowest value accepted. It has to count as a value that was put: if it were taken
    // for "not set", the getter would answer the converted default of 0.00001 again.
    EXPECT_EQ(locator_->put_RangesTolerance(0.0), S_OK);
    EXPECT_EQ(locator_->get_SearchTolerance(&search), S_OK);
    EXPECT_EQ(locator_->get_JunctionSnapTolerance(&snap), S_OK);
    EXPECT_EQ(locator_->get_RangesTolerance(&ranges), S_OK);
    EXPECT_EQ(search, 12.5);
    EXPECT_EQ(snap, 0.5);
    EXPECT_EQ(ranges, 0.0);

    // One value for each way to be out of range. NaN makes every ordered comparison false and
    // infinity is not below 0, so a plain check for negative values would let both through.
    const double bad[] = {-1.0, std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
    for (const double value : bad) {
        SCOPED_TRACE(value);
        EXPECT_EQ(locator_->put_SearchTolerance(value), E_INVALIDARG);
        // Only the first setter's error details are taken and compared; for the other two setters
        // the return code is enough.
        const ThreadError error = TakeThreadError();
        EXPECT_EQ(error.source, u"MeridaneHost");
        EXPECT_EQ(error.description, u"A tolerance must be a finite value of at least 0.");
        EXPECT_EQ(error.guid, ILocator::kIid);
        EXPECT_EQ(locator_->put_JunctionSnapTolerance(value), E_INVALIDARG);
        EXPECT_EQ(locator_->put_RangesTolerance(value), E_INVALIDARG);
    }
    // A refused put must leave the earlier value in place, here the 12.5 put before the loop.
    EXPECT_EQ(locator_->get_SearchTolerance(&search), S_OK);
    EXPECT_EQ(search, 12.5);
    EXPECT_EQ(locator_->get_SearchTolerance(nullptr), E_POINTER);
}

// A street of one edge along the equator from (0, 0) to (0.01, 0) degrees, about 1113 m long.
std::shared_ptr<const NetworkModel> EquatorStreet() {
    NetworkBuilder b("Equator");
    b.SetSpatialReference(
        {SpatialReferenceKind::Geographic, static_cast<int32_t>(Units::DecimalDegrees), 1e-9});
    b.AddSource("Streets", SourceType::EdgeFeatures);
    b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(0.01, 0);
    b.AddEdge(1, 2);
    NetworkResult built = b.Build();
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed build is only
    // recorded here and the test goes on.
    EXPECT_TRUE(built.ok()) << built.error.message;
    return built.network;
}

TEST_F(LocatingObjectTest, TolerancesFollowTheContextsSettingsInMetres) {
    // The street lies on the equator, where a degree of longitude is about as long as a degree of
    // latitude, so one factor serves both along and across it.
    constexpr double kMetresPerDegree = 111320.0;
    context_->SetNetwork(FakeNetwork::Make(EquatorStreet()));
    Bind();
    // A borrowed pointer, used only up to the point where the context is given other settings.
    ILocationSettings* settings = context_->Settings();
    const auto locate = [&](double x, double y) {
        const ComPtr<IPoint> point = MakePointShape(x, y);
        ComPtr<INetworkLocation> location;
        EXPECT_EQ(locator_->LocatePoint(point.Get(), 0, location.GetAddressOf(), nullptr, nullptr), S_OK);
        return location ? Read(location.Get()) : LocationValues{};
    };

    // 0.001 degrees (111.32 m) north of the street: within 200 m, beyond 100 m. A change of the settings
    // counts from the next call.
    ASSERT_EQ(settings->put_SearchTolerance(200.0), S_OK);
    EXPECT_EQ(locate(0.005, 0.001).located, VARIANT_TRUE);
    ASSERT_EQ(settings->put_SearchTolerance(100.0), S_OK);
    EXPECT_EQ(locate(0.005, 0.001).located, VARIANT_FALSE);
    double search = 0.0;
    ASSERT_EQ(locator_->get_SearchTolerance(&search), S_OK);
    // 100 m come to about 0.000898 degrees, less than the point's 0.001 degrees from the street,
    // which agrees with the failed location just before. The getter answers in map units although
    // the settings hold metres.
    EXPECT_DOUBLE_EQ(search, 100.0 / kMetresPerDegree);

    // Junction snapping: 65 m from the first junction and 56 m from the street.
    ASSERT_EQ(settings->put_SearchTolerance(5000.0), S_OK);
    // With the snap tolerance still at its default of 0, the point drops straight onto the street
    // at x = 0.0003, and 0.0003 / 0.01 gives 0.03.
    EXPECT_NEAR(locate(0.0003, 0.0005).position, 0.03, 1e-9);
    ASSERT_EQ(settings->put_JunctionSnapTolerance(100.0), S_OK);
    // The junction 65 m away is now within the 100 m, so the location moves to the start of the
    // street and its position is exactly 0.
    EXPECT_EQ(locate(0.0003, 0.0005).position, 0.0);

    // Ranges: a line 0.0005 degrees (55.66 m) beside the street meets it within 60 m, not within 50 m.
    const ComPtr<FakeRow> beside =
        RowWithShape(MakeShape(CLSID_Polyline, geom::Kind::Polyline, {{{0.002, 0.0005}, {0.004, 0.0005}}}));
    const auto rangeCount = [&] {
        ComPtr<ILocationRanges> ranges;
        EXPECT_EQ(locator_->LocateRanges(beside.Get(), ranges.GetAddressOf()), S_OK);
        LONG count = -1;
        EXPECT_EQ(ranges->get_EdgeRangeCount(&count), S_OK);
        return count;
    };
    ASSERT_EQ(settings->put_RangesTolerance(50.0), S_OK);
    EXPECT_EQ(rangeCount(), 0);
    ASSERT_EQ(settings->put_RangesTolerance(60.0), S_OK);
    // One edge is met, and it counts once for each direction of travel, so the number goes from 0
    // to 2.
    EXPECT_EQ(rangeCount(), 2);

    // Settings the context is given in place of its own are followed.
    ComPtr<ILocationSettings> other = testing::Create<ILocationSettings>(CLSID_LocationSettings);
    // 100 m is chosen to differ from the 5000 m now in the context's first settings. The point
    // 111.32 m away is found under those but not under these.
    ASSERT_EQ(other->put_SearchTolerance(100.0), S_OK);
    context_->SetSettings(other);
    EXPECT_EQ(locate(0.005, 0.001).located, VARIANT_FALSE);

    // A tolerance put on the locator is in map units and wins over the settings.
    ASSERT_EQ(locator_->put_SearchTolerance(0.002), S_OK);
    EXPECT_EQ(locate(0.005, 0.001).located, VARIANT_TRUE);

    // Unbound, the settings of the last binding serve; settings given to the context since are not seen.
    ComPtr<ILocator> fresh;
    // A new locator is needed because locator_ now has a search tolerance of its own, which would
    // hide the settings. Nothing is located between binding and unbinding, so the settings and the
    // network's units must have been noted by the Bind calls themselves.
    ASSERT_EQ(CreateLocatingObject(fresh.GetAddressOf()), S_OK);
    ASSERT_EQ(fresh->Bind(context_.Get()), S_OK);
    ASSERT_EQ(fresh->Bind(nullptr), S_OK);
    context_->SetSettings(testing::Create<ILocationSettings>(CLSID_LocationSettings));
    ASSERT_EQ(fresh->get_SearchTolerance(&search), S_OK);
    EXPECT_DOUBLE_EQ(search, 100.0 / kMetresPerDegree);

    // The settings' failure comes back as it is.
    context_->FailSettings(E_ACCESSDENIED);
    const ComPtr<IPoint> point = MakePointShape(0.005, 0.001);
    ComPtr<INetworkLocation> location;
    ComPtr<ILocator> bound;
    ASSERT_EQ(CreateLocatingObject(bound.GetAddressOf()), S_OK);
    // Bind succeeds although the settings already fail. The error comes out of the calls that need
    // a tolerance, both locating and reading the tolerance back.
    ASSERT_EQ(bound->Bind(context_.Get()), S_OK);
    EXPECT_EQ(bound->LocatePoint(point.Get(), 0, location.GetAddressOf(), nullptr, nullptr), E_ACCESSDENIED);
    EXPECT_FALSE(location);
    EXPECT_EQ(bound->get_SearchTolerance(&search), E_ACCESSDENIED);
}

TEST_F(LocatingObjectTest, LocatePointAnswersLocationSnappedPointAndOnClosest) {
    Bind();
    const ComPtr<IPoint> point = MakePointShape(300, 30);
    ASSERT_TRUE(point);
    // The curb approach does not change the choice.
    for (const LONG curb : {CurbApproach::kEitherSide, CurbApproach::kRightSide, CurbApproach::kLeftSide,
                            CurbApproach::kNoUTurn}) {
        SCOPED_TRACE(curb);
        // Declared inside the loop, so each curb approach starts with empty results and nothing is
        // left over from the one before.
        ComPtr<INetworkLocation> location;
        ComPtr<IPoint> snapped;
        VARIANT_BOOL onClosest = VARIANT_FALSE;
        ASSERT_EQ(locator_->LocatePoint(point.Get(), curb, location.GetAddressOf(), snapped.GetAddressOf(),
                                        &onClosest),
                  S_OK);
        ASSERT_TRUE(location);
        const LocationValues v = Read(location.Get());
        EXPECT_EQ(v.sourceId, 1);
        EXPECT_EQ(v.oid, 1);
        // The position is measured along the whole street feature and not along a single edge. The
        // feature runs from x = 0 to x = 400, so 300 / 400 gives 0.75.
        EXPECT_DOUBLE_EQ(v.position, 0.75);
        // The point lies north of a street that runs east, which puts it on the left. The answer
        // stays the left side even when the curb approach asks for the right.
        EXPECT_EQ(v.side, SideOfEdge::kLeft);
        EXPECT_EQ(v.located, VARIANT_TRUE);
        ASSERT_TRUE(snapped);
        double x = 0.0;
        double y = 0.0;
        EXPECT_EQ(snapped->QueryCoords(&x, &y), S_OK);
        EXPECT_DOUBLE_EQ(x, 300.0);
        EXPECT_DOUBLE_EQ(y, 0.0);
        EXPECT_EQ(onClosest, VARIANT_TRUE);
    }

    // Beyond the search tolerance: an unlocated location and no snapped point.
    ASSERT_EQ(locator_->put_SearchTolerance(10.0), S_OK);
    const ComPtr<IPoint> far = MakePointShape(300, 50);
    ComPtr<INetworkLocation> location;
    ComPtr<IPoint> snapped;
    // Starts as VARIANT_TRUE so that the expected VARIANT_FALSE has to be written by the call.
    VARIANT_BOOL onClosest = VARIANT_TRUE;
    ASSERT_EQ(
        locator_->LocatePoint(far.Get(), 0, location.GetAddressOf(), snapped.GetAddressOf(), &onClosest),
        S_OK);
    ASSERT_TRUE(location);
    EXPECT_EQ(Read(location.Get()).located, VARIANT_FALSE);
    EXPECT_FALSE(snapped);
    EXPECT_EQ(onClosest, VARIANT_FALSE);

    // An empty point is not located either.
    const ComPtr<IPoint> empty = testing::Create<IPoint>(CLSID_Point);
    location.Reset();
    ASSERT_EQ(locator_->LocatePoint(empty.Get(), 0, location.GetAddressOf(), nullptr, nullptr), S_OK);
    EXPECT_EQ(Read(location.Get()).located, VARIANT_FALSE);

    EXPECT_EQ(locator_->LocatePoint(nullptr, 0, location.GetAddressOf(), nullptr, nullptr), E_POINTER);
    EXPECT_EQ(locator_->LocatePoint(far.Get(), 0, nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(LocatingObjectTest, BindingKeepsNoReferenceAndFollowsTheContextsNetwork) {
    const ComPtr<IPoint> point = MakePointShape(50, 8);
    ComPtr<INetworkLocation> location;
    // Never bound: no network to locate on.
    EXPECT_EQ(locator_->LocatePoint(point.Get(), 0, location.GetAddressOf(), nullptr, nullptr), E_FAIL);
    EXPECT_EQ(TakeThreadError().description, u"The locator is not bound to a network.");

    // AddRef returns the count after adding, so one less is the count as it stood, and Release
    // restores it. Equal counts before and after Bind show that the locator holds no reference, so
    // a context that goes away must unbind it first.
    const ULONG before = context_->AddRef() - 1;
    context_->Release();
    Bind();
    const ULONG after = context_->AddRef() - 1;
    context_->Release();
    EXPECT_EQ(after, before);

    ASSERT_EQ(locator_->LocatePoint(point.Get(), 0, location.GetAddressOf(), nullptr, nullptr), S_OK);
    EXPECT_EQ(Read(location.Get()).oid, 1);

    // A network with a nearer unlocatable ferry: the context's dataset is read at each call.
    NetworkBuilder b("Ferry");
    const int32_t streets = b.AddSource("Streets", SourceType::EdgeFeatures);
    // The last argument makes the source one that cannot be located on. The ferry at y = 10 is 2
    // units from the point at y = 8 and the street is 8 units away, so the nearest edge has to be
    // passed over.
    const int32_t ferries = b.AddSource("Ferries", SourceType::EdgeFeatures, false);
    b.AddCostAttribute("Minutes", Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(100, 0);
    b.AddJunction(0, 10);
    b.AddJunction(100, 10);
    EdgeSpec street;
    street.fromJunction = 1;
    street.toJunction = 2;
    street.sourceId = streets;
    b.AddEdge(std::move(street));
    EdgeSpec ferry;
    ferry.fromJunction = 3;
    ferry.toJunction = 4;
    ferry.sourceId = ferries;
    b.AddEdge(std::move(ferry));
    NetworkResult ferryNetwork = b.Build();
    ASSERT_TRUE(ferryNetwork.ok()) << ferryNetwork.error.message;
    context_->SetNetwork(FakeNetwork::Make(ferryNetwork.network));

    VARIANT_BOOL onClosest = VARIANT_TRUE;
    location.Reset();
    ASSERT_EQ(locator_->LocatePoint(point.Get(), 0, location.GetAddressOf(), nullptr, &onClosest), S_OK);
    LocationValues v = Read(location.Get());
    EXPECT_EQ(v.sourceId, streets);
    // The new street is 100 long, so x = 50 gives 0.5. On the hand network's street of 400 the
    // same point would be at 0.125, so the value also shows which network was read.
    EXPECT_DOUBLE_EQ(v.position, 0.5);
    EXPECT_EQ(v.side, SideOfEdge::kLeft);
    // The location is valid, but it is not on the closest edge, because that one is the ferry.
    EXPECT_EQ(onClosest, VARIANT_FALSE);

    // Unbound, the last network still serves.
    ASSERT_EQ(locator_->Bind(nullptr), S_OK);
    context_->SetNetwork(FakeNetwork::Make(hand_));
    location.Reset();
    ASSERT_EQ(locator_->LocatePoint(point.Get(), 0, location.GetAddressOf(), nullptr, &onClosest), S_OK);
    EXPECT_EQ(onClosest, VARIANT_FALSE);

    // The context's failure comes back as it is.
    Bind();
    context_->FailDataset(E_ACCESSDENIED);
    location.Reset();
    EXPECT_EQ(locator_->LocatePoint(point.Get(), 0, location.GetAddressOf(), nullptr, nullptr),
              E_ACCESSDENIED);
    EXPECT_FALSE(location);
}

TEST_F(LocatingObjectTest, LocateRowReadsThePointShape) {
    Bind();
    ComPtr<INetworkLocation> location;
    const ComPtr<FakeRow> row = RowWithShape(AsGeometry(MakePointShape(150, 50).Get()));
    ASSERT_EQ(locator_->LocateRow(row.Get(), location.GetAddressOf()), S_OK);
    LocationValues v = Read(location.Get());
    EXPECT_EQ(v.oid, 1);
    // The street feature is 400 long, so x = 150 gives 150 / 400 = 0.375.
    EXPECT_DOUBLE_EQ(v.position, 0.375);
    EXPECT_EQ(v.located, VARIANT_TRUE);

    // Without a shape: unlocated.
    location.Reset();
    ASSERT_EQ(locator_->LocateRow(RowWithShape(nullptr).Get(), location.GetAddressOf()), S_OK);
    EXPECT_EQ(Read(location.Get()).located, VARIANT_FALSE);

    // Not a point: refused.
    location.Reset();
    const auto line = MakeShape(CLSID_Polyline, geom::Kind::Polyline, {{{0, 0}, {10, 0}}});
    EXPECT_EQ(locator_->LocateRow(RowWithShape(line).Get(), location.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The row's shape is not a point.");
    EXPECT_EQ(locator_->LocateRow(nullptr, location.GetAddressOf()), E_POINTER);

    // Planned failures of the operation.
    testing::FailAt("ILocator.LocateRow", 1, E_OUTOFMEMORY);
    EXPECT_EQ(locator_->LocateRow(row.Get(), location.GetAddressOf()), E_OUTOFMEMORY);
    // Located, without a shape, not a point, null row and planned failure make five. Calls that
    // are refused or made to fail are counted too.
    EXPECT_EQ(testing::CallCount("ILocator.LocateRow"), 5u);
}

TEST_F(LocatingObjectTest, LocateRangesOfPolylineAndPolygonRows) {
    Bind();
    // In map units. At 1 unit either side, a line crossing a street gives a short range instead of
    // a single point.
    ASSERT_EQ(locator_->put_RangesTolerance(1.0), S_OK);

    struct Expected {
        LONG eid;
        LONG direction;
        double from;
        double to;
    };

    // Compares in order, so junctions and ranges have to come in the sequence listed, with edges
    // ascending and direction 1 before direction 2. The sizes are asserted before the loops
    // because the expected lists are indexed by the returned count.
    const auto check = [&](IRow* row, const std::vector<LONG>& junctions,
                           const std::vector<Expected>& edges) {
        ComPtr<ILocationRanges> ranges;
        ASSERT_EQ(locator_->LocateRanges(row, ranges.GetAddressOf()), S_OK);
        ASSERT_TRUE(ranges);
        LONG count = 0;
        ASSERT_EQ(ranges->get_JunctionCount(&count), S_OK);
        ASSERT_EQ(count, static_cast<LONG>(junctions.size()));
        for (LONG i = 0; i < count; ++i) {
            LONG eid = 0;
            EXPECT_EQ(ranges->get_Junction(i, &eid), S_OK);
            EXPECT_EQ(eid, junctions[size_t(i)]);
        }
        ASSERT_EQ(ranges->get_EdgeRangeCount(&count), S_OK);
        ASSERT_EQ(count, static_cast<LONG>(edges.size()));
        for (LONG i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            LONG eid = 0;
            LONG direction = 0;
            double from = 0.0;
            double to = 0.0;
            EXPECT_EQ(ranges->get_EdgeRange(i, &eid, &direction, &from, &to), S_OK);
            EXPECT_EQ(eid, edges[size_t(i)].eid);
            EXPECT_EQ(direction, edges[size_t(i)].direction);
            EXPECT_NEAR(from, edges[size_t(i)].from, 1e-9);
            EXPECT_NEAR(to, edges[size_t(i)].to, 1e-9);
        }
    };

    // Edge 2 runs from x = 100 to x = 200 and the line crosses it at x = 150. One unit either side
    // is 149 to 151, or 0.49 to 0.51 of the edge. Both ends of the edge are 50 units away, so no
    // junction is listed.
    const auto crossing = MakeShape(CLSID_Polyline, geom::Kind::Polyline, {{{150, -50}, {150, 50}}});
    check(RowWithShape(crossing).Get(), {}, {{2, 1, 0.49, 0.51}, {2, 2, 0.49, 0.51}});

    // The square holds one junction and half of each of the four edges that meet there. The ranges
    // end at exactly 0.5 and not at 0.49 or 0.51, so the tolerance of 1 does not widen a polygon.
    // Direction 2 is measured from the other end: 0.5 to 1.0 in direction 1 becomes 0.0 to 0.5.
    const auto square = MakeShape(CLSID_Polygon, geom::Kind::Polygon,
                                  {{{50, 50}, {50, 150}, {150, 150}, {150, 50}, {50, 50}}});
    check(RowWithShape(square).Get(), {6},
          {{4, 1, 0.5, 1.0},
           {4, 2, 0.0, 0.5},
           {5, 1, 0.0, 0.5},
           {5, 2, 0.5, 1.0},
           {8, 1, 0.5, 1.0},
           {8, 2, 0.0, 0.5},
           {11, 1, 0.0, 0.5},
           {11, 2, 0.5, 1.0}});

    // A row without a shape gives empty ranges; a point shape is refused.
    check(RowWithShape(nullptr).Get(), {}, {});
    ComPtr<ILocationRanges> ranges;
    EXPECT_EQ(locator_->LocateRanges(RowWithShape(AsGeometry(MakePointShape(1, 1).Get())).Get(),
                                     ranges.GetAddressOf()),
              E_INVALIDARG);
    EXPECT_EQ(locator_->LocateRanges(nullptr, ranges.GetAddressOf()), E_POINTER);
}

TEST_F(LocatingObjectTest, LocateFromLocationRevalidatesTheRowsLocation) {
    Bind();

    struct Case {
        const char* name;
        LONG sourceId;
        LONG oid;
        double position;
        LONG side;
        bool kept;
    };

    // The hand network: source 1 streets (OIDs 1 to 11), 2 turns, 3 system junctions.
    const Case cases[] = {
        {"on the street", 1, 1, 0.3, SideOfEdge::kLeft, true},
        {"at a feature's end", 1, 11, 1.0, SideOfEdge::kRight, true},
        {"a system junction", 3, 4, 0.0, SideOfEdge::kRight, true},
        {"unknown source", 9, 1, 0.5, SideOfEdge::kRight, false},
        {"a turn source", 2, 1, 0.5, SideOfEdge::kRight, false},
        {"OID 0", 1, 0, 0.5, SideOfEdge::kRight, false},
        {"OID beyond the features", 1, 12, 0.5, SideOfEdge::kRight, false},
        {"position beyond 1", 1, 1, 1.5, SideOfEdge::kRight, false},
        {"negative position", 1, 1, -0.1, SideOfEdge::kRight, false},
        {"NaN position", 1, 1, std::numeric_limits<double>::quiet_NaN(), SideOfEdge::kRight, false},
    };
    // Both limits are inclusive: OID 11 and position 1.0 are kept, while 0, 12, 1.5 and -0.1 are
    // not. A location that no longer fits the network is not an error; the call still returns S_OK
    // with an unlocated result.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<INetworkLocation> stored = testing::Create<INetworkLocation>(CLSID_NetworkLocation);
        ASSERT_TRUE(stored);
        // The setters take out-of-range values and even NaN without complaint, so a stored
        // location may hold anything and the check has to happen when the locator reads it.
        ASSERT_EQ(stored->put_SourceID(c.sourceId), S_OK);
        ASSERT_EQ(stored->put_SourceOID(c.oid), S_OK);
        ASSERT_EQ(stored->put_PosAlong(c.position), S_OK);
        ASSERT_EQ(stored->put_SideOfEdge(c.side), S_OK);
        ComPtr<FakeRow> row = FakeRow::Make();
        row->SetLocation(stored);
        ComPtr<INetworkLocation> location;
        ASSERT_EQ(locator_->LocateFromLocation(row.Get(), location.GetAddressOf()), S_OK);
        ASSERT_TRUE(location);
        // The answer is a separate object, so changing it leaves the row's stored location alone.
        EXPECT_NE(location.Get(), stored.Get());
        const LocationValues v = Read(location.Get());
        EXPECT_EQ(v.located, c.kept ? VARIANT_TRUE : VARIANT_FALSE);
        if (c.kept) {
            EXPECT_EQ(v.sourceId, c.sourceId);
            EXPECT_EQ(v.oid, c.oid);
            // Compared exactly, because a kept position is carried over as stored and not computed
            // again from the geometry.
            EXPECT_EQ(v.position, c.position);
            EXPECT_EQ(v.side, c.side);
        }
    }

    // A row without the location interface is refused.
    ComPtr<INetworkLocation> location;
    // This row never had SetLocation called, so it does not offer INetworkLocationRow. That is
    // refused, unlike a stored location that is merely out of date.
    EXPECT_EQ(locator_->LocateFromLocation(FakeRow::Make().Get(), location.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The row has no network location.");
    EXPECT_EQ(locator_->LocateFromLocation(nullptr, location.GetAddressOf()), E_POINTER);
}

TEST_F(LocatingObjectTest, ServesTheContextThatMadeItAndOutlivesIt) {
    ComPtr<INetworkDataset> dataset;
    // Here the dataset and the context are the real ones, so the locator comes bound by the
    // context and the test never calls Bind.
    const HRESULT made = CreateNetworkDataset(hand_, nullptr, u"Hand", dataset.GetAddressOf());
    ASSERT_EQ(made, S_OK);
    ComPtr<ISolveContextSetup> setup = testing::Create<ISolveContextSetup>(CLSID_SolveContext);
    ASSERT_TRUE(setup);
    ASSERT_EQ(setup->Initialize(HxCore::BString(u"Route"), dataset.Get()), S_OK);
    ComPtr<ISolveContext> context;
    ASSERT_EQ(setup->QueryInterface(IID_PPV_ARGS(context.GetAddressOf())), S_OK);
    ComPtr<ILocator> locator;
    ASSERT_EQ(context->get_Locating(locator.GetAddressOf()), S_OK);
    ASSERT_TRUE(locator);

    const ComPtr<IPoint> point = MakePointShape(150, 50);
    const auto locate = [&] {
        ComPtr<INetworkLocation> location;
        EXPECT_EQ(locator->LocatePoint(point.Get(), 0, location.GetAddressOf(), nullptr, nullptr), S_OK);
        return location ? Read(location.Get()) : LocationValues{};
    };
    LocationValues v = locate();
    EXPECT_EQ(v.oid, 1);
    EXPECT_DOUBLE_EQ(v.position, 0.375);

    // The context unbinds its locator when it goes; the locator keeps the network it last saw.
    context.Reset();
    setup.Reset();
    v = locate();
    EXPECT_EQ(v.oid, 1);
    EXPECT_EQ(v.located, VARIANT_TRUE);
}

TEST_F(LocatingObjectTest, AllocationFailuresLeaveNoResult) {
    Bind();
    const ComPtr<IPoint> point = MakePointShape(300, 30);
    const ComPtr<FakeRow> row =
        RowWithShape(MakeShape(CLSID_Polyline, geom::Kind::Polyline, {{{150, -50}, {150, 50}}}));

    // Lets one sweep run over calls with different result types. A call without a second result
    // leaves that argument untouched.
    struct Case {
        const char* name;
        std::function<HRESULT(IUnknown**, IUnknown**)> call;
    };

    const Case cases[] = {
        {"LocatePoint",
         [&](IUnknown** location, IUnknown** snapped) {
             // The cast passes the caller's slot straight through, so the location written there
             // can later be released as the IUnknown it derives from.
             return locator_->LocatePoint(point.Get(), 0, reinterpret_cast<INetworkLocation**>(location),
                                          reinterpret_cast<IPoint**>(snapped), nullptr);
         }},
        {"LocateRanges",
         [&](IUnknown** ranges, IUnknown**) {
             return locator_->LocateRanges(row.Get(), reinterpret_cast<ILocationRanges**>(ranges));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A first call outside the sweep builds the index and the operations' counters.
        ComPtr<IUnknown> warm;
        ComPtr<IUnknown> warmSnapped;
        ASSERT_EQ(c.call(warm.GetAddressOf(), warmSnapped.GetAddressOf()), S_OK);
        bool succeeded = false;
        int failures = 0;
        // Each round fails the k-th allocation of the call, until k is past the last one and the
        // call runs through. The limit of 40 only stops a sweep that would never end; reaching it
        // leaves succeeded false and fails the test.
        for (uint64_t k = 1; k < 40 && !succeeded; ++k) {
            SCOPED_TRACE(k);
            // Starting from a value that is not null shows whether a failing call really clears
            // its result. Null here would look cleared even if the call had never written it.
            IUnknown* out = reinterpret_cast<IUnknown*>(1);
            IUnknown* snapped = reinterpret_cast<IUnknown*>(1);
            HRESULT hr = S_OK;
            bool triggered = false;
            {
                // The inner scope keeps the planted failure to the call alone, so the allocations
                // of the checks below are not hit. Whether it was triggered has to be read before
                // the scope ends.
                platform::mem::ScopedAllocationFailure failure({.failAt = k});
                hr = c.call(&out, &snapped);
                triggered = failure.Triggered();
            }
            ComPtr<IUnknown> result;
            result.Attach(out);
            ComPtr<IUnknown> snappedResult;
            // LocateRanges has no second result, so the marker may still be there and must not be
            // released as an object. The first result is adopted without such a check because both
            // calls have to write it.
            if (snapped != reinterpret_cast<IUnknown*>(1)) {
                snappedResult.Attach(snapped);
            }
            if (!triggered) {
                EXPECT_EQ(hr, S_OK);
                EXPECT_TRUE(result);
                succeeded = true;
            } else {
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                EXPECT_EQ(out, nullptr);
                EXPECT_FALSE(snappedResult);
                EXPECT_EQ(TakeThreadError().description, u"Out of memory.");
                ++failures;
            }
        }
        EXPECT_TRUE(succeeded);
        // Without at least one failure the sweep would have tested nothing, for instance if the
        // call's allocations no longer went through the hook.
        EXPECT_GT(failures, 0);
    }
}

}  // namespace
}  // namespace host
