// The allocation generator's cost surface of one facility over the in-memory host TIN: straight pieces pulled
// in at their costs, markers past the ends at the largest cost, walls of the other facilities inside the
// extent, the buffer fence and its extent fallback, the extent itself, the uncovered stretches of a feature,
// cancellation and allocation failures with the edit switch off on every way out.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/tin.h"
#include "host/messages/CancelTracker.h"
#include "host/model/GridGenerator.h"
#include "platform/hxcore/string.h"

#include "com/clsids.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ServiceAreaTraversal.h"
#include "tests/support/SharedData.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using host::testing::CreateObject;
using host::testing::EdgeRowSpec;
using host::testing::ServiceAreaTraversal;
using platform::testing::TakeThreadError;

constexpr HRESULT kCannotCreateTin = static_cast<HRESULT>(0x80045015u);

struct Node {
    double x;
    double y;
    double z;
};

// A 3 x 3 grid of 100 m: junction r * 3 + c + 1 at (100 c, 100 r); edge 1 runs (0, 0)-(100, 0), 3 (100, 0)-
// (200, 0), 4 (100, 0)-(100, 100), 5 (200, 0)-(200, 100), 9 (100, 100)-(100, 200), 11 (0, 200)-(100, 200).
class FacilityCostSurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::testing::Reset();
        host::GridOptions options;
        options.randomCosts = false;
        ASSERT_EQ(
            host::testing::ContextFixture::CreateOnGrid({.rows = 3, .cols = 3, .spacing = 100.0, .seed = 1},
                                                        options, u"ServiceArea", &fixture_),
            S_OK);
        ASSERT_EQ(ServiceAreaTraversal::Create(fixture_->Context(), fixture_->Model(), &traversal_), S_OK);
        ASSERT_EQ(CreateObject(CLSID_AllocationPolygonGenerator, &generator_), S_OK);
        ASSERT_EQ(generator_->QueryInterface(IID_PPV_ARGS(impl_.GetAddressOf())), S_OK);
        // The surfaces are built one by one, after the edges are prepared.
        Own()->StopBeforeSurfaces(true);
        messages_ = host::testing::NewMessageList();
        ASSERT_EQ(CreateObject(CLSID_StringArray, &names_), S_OK);
        ASSERT_EQ(CreateObject(CLSID_LongArray, &ids_), S_OK);
        ASSERT_EQ(CreateObject(CLSID_ObjectArray, &rangeSets_), S_OK);
        for (const uint32_t id : {1u, 2u}) {
            names_->Add(HxCore::BString(id == 1 ? u"Store 1" : u"Store 2"));
            ids_->Add(static_cast<LONG>(id));
            ComPtr<IPartitionAccumulationRanges> ranges;
            ComPtr<IDoubleArray> values;
            ASSERT_EQ(CreateObject(CLSID_PartitionAccumulationRanges, &ranges), S_OK);
            ASSERT_EQ(CreateObject(CLSID_DoubleArray, &values), S_OK);
            values->Add(10.0);
            values->Add(20.0);
            ranges->SetIndex(id);
            ranges->SetRanges(values.Get());
            rangeSets_->Add(ranges.Get());
        }
    }

    void TearDown() override { host::testing::Reset(); }

    AllocationPolygonGenerator* Own() { return static_cast<AllocationPolygonGenerator*>(impl_.Get()); }

    // An exclusive generation's set-up and edge division; it stops before the surfaces.
    void Prepare(const std::vector<EdgeRowSpec>& rows,
                 double trimMeters,
                 ITrackCancel* tracker = nullptr,
                 VARIANT_BOOL detailed = VARIANT_FALSE) {
        ASSERT_EQ(traversal_->Write(rows, nullptr), S_OK);
        ComPtr<IEnumAllocationPolygon> polygons;
        VARIANT_BOOL partial = VARIANT_FALSE;
        ASSERT_EQ(generator_->GeneratePolygons(
                      traversal_->Result(), attr_, cumul_, VARIANT_FALSE, VARIANT_FALSE, facility_,
                      trimMeters, names_.Get(), ids_.Get(), rangeSets_.Get(), VARIANT_TRUE, detailed, nullptr,
                      tracker, messages_.Get(), output_, facilities_, 0.0, &partial, polygons.GetAddressOf()),
                  S_FALSE);
        TakeThreadError();
    }

    ComPtr<ITin> Tin() {
        ComPtr<ITin> tin;
        EXPECT_EQ(impl_->GetTin(tin.GetAddressOf()), S_OK);
        return tin;
    }

    static std::vector<Node> Nodes(ITin* tin) {
        std::vector<Node> nodes;
        LONG count = 0;
        EXPECT_EQ(tin->get_NodeCount(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<ITinNode> node;
            EXPECT_EQ(tin->GetNode(i, node.GetAddressOf()), S_OK);
            Node n{};
            EXPECT_EQ(node->QueryCoords(&n.x, &n.y, &n.z), S_OK);
            if (!std::isnan(n.z)) {
                nodes.push_back(n);
            }
        }
        return nodes;
    }

    // The z of the node at (x, y) within 1e-6, NaN when there is none.
    static double NodeZ(const std::vector<Node>& nodes, double x, double y) {
        for (const Node& n : nodes) {
            if (std::fabs(n.x - x) < 1e-6 && std::fabs(n.y - y) < 1e-6) {
                return n.z;
            }
        }
        return std::nan("");
    }

    static double Height(ITin* tin, double x, double y) {
        ComPtr<ITinSurface> surface;
        EXPECT_EQ(tin->QueryInterface(IID_PPV_ARGS(surface.GetAddressOf())), S_OK);
        double z = std::nan("");
        EXPECT_EQ(surface->GetHeight(x, y, &z), S_OK);
        return z;
    }

    static bool IsEditing(ITin* tin) {
        ComPtr<ITinEdit> edit;
        EXPECT_EQ(tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())), S_OK);
        VARIANT_BOOL editing = VARIANT_TRUE;
        EXPECT_EQ(edit->get_IsEditing(&editing), S_OK);
        return editing != VARIANT_FALSE;
    }

    // Facility 1 over edges 1 (costs 0 to 10), 3 (10 to 20, ending at the largest cost) and 5 (20 all along,
    // starting at the largest cost); facility 2 over edge 4 inside facility 1's extent and edge 9 leaving it.
    static std::vector<EdgeRowSpec> TwoFacilityRows() {
        return {{1, 1, 0.0, 1.0, 10.0, 10.0},
                {1, 3, 0.0, 1.0, 20.0, 10.0},
                {1, 5, 0.0, 1.0, 20.0, 0.0},
                {2, 4, 0.0, 1.0, 5.0, 5.0},
                {2, 9, 0.0, 1.0, 10.0, 5.0}};
    }

    std::unique_ptr<host::testing::ContextFixture> fixture_;
    std::unique_ptr<ServiceAreaTraversal> traversal_;
    ComPtr<IAllocationPolygonGenerator> generator_;
    ComPtr<IAllocationPolygonGeneratorImpl> impl_;
    ComPtr<IGPMessages> messages_;
    ComPtr<IStringArray> names_;
    ComPtr<ILongArray> ids_;
    ComPtr<IObjectArray> rangeSets_;
    const HxCore::BString attr_{u"Attr_Minutes"};
    const HxCore::BString cumul_{u"Cumul_Minutes"};
    const HxCore::BString facility_{u"FacilityID"};
    const HxCore::BString output_{u"SAPolygons"};
    const HxCore::BString facilities_{u"Facilities"};
};

// Pieces pulled in by 4 x 0.05 m carry their own costs (by direction), a piece ending at the largest cost M
// keeps its length and gets a marker 1 % past that end at 1.2 M, one starting at M a marker 1 % before its
// start; facility 2's edge inside the extent is a wall at 1.1 M pulled in by 3 x 0.05 m, its edge leaving the
// extent none.
TEST_F(FacilityCostSurfaceTest, StraightPiecesMarkersAndWalls) {
    const struct {
        const char16_t* direction;
        bool from;
        double maxCost;
        std::vector<Node> expected;  // nodes and their z
        std::vector<Node> markers;   // at 1.2 M
    } kCases[] = {
        // Edge 1 pulled in; edge 3 ends at M (full length, marker at (201, 0)); edge 5 starts at M (its
        // marker 1 m before its start).
        {u"TRAVEL_FROM",
         true,
         20.0,
         {{0.2, 0.0, 0.0}, {99.8, 0.0, 10.0}, {100.0, 0.0, 10.0}, {200.0, 0.0, 20.0}},
         {{201.0, 0.0, 24.0}, {200.0, -1.0, 24.0}}},
        // Toward the facility only edge 1 is kept, ending at M = 10 (edge 9's cost): its first vertex is
        // (X2, Y2) with the from-cost, its marker 1 m past (0, 0).
        {u"TRAVEL_TO", false, 10.0, {{100.0, 0.0, 0.0}, {0.0, 0.0, 10.0}}, {{-1.0, 0.0, 12.0}}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.from ? "from" : "to");
        ASSERT_EQ(traversal_->Clear(), S_OK);
        ASSERT_EQ(traversal_->SetTravelDirection(c.direction), S_OK);
        std::vector<EdgeRowSpec> rows = TwoFacilityRows();
        if (!c.from) {
            rows.erase(rows.begin() + 1, rows.begin() + 3);
        }
        Prepare(rows, 0.0);
        ASSERT_EQ(Own()->BuildFacilitySurface(1), S_OK);
        ComPtr<ITin> tin = Tin();
        ASSERT_TRUE(tin);
        EXPECT_FALSE(IsEditing(tin.Get()));
        const std::vector<Node> nodes = Nodes(tin.Get());
        const double m = c.maxCost;
        for (const Node& e : c.expected) {
            EXPECT_NEAR(NodeZ(nodes, e.x, e.y), e.z, 1e-9) << e.x << ", " << e.y;
        }
        for (const Node& e : c.markers) {
            EXPECT_NEAR(NodeZ(nodes, e.x, e.y), e.z, 1e-9) << e.x << ", " << e.y;
        }
        EXPECT_NEAR(Height(tin.Get(), 50.0, 0.0), 5.0, 1e-9);
        // The wall of edge 4, and nothing of edge 9.
        EXPECT_NEAR(NodeZ(nodes, 100.0, 0.15), 1.1 * m, 1e-9);
        EXPECT_NEAR(NodeZ(nodes, 100.0, 99.85), 1.1 * m, 1e-9);
        EXPECT_NEAR(Height(tin.Get(), 100.0, 50.0), 1.1 * m, 1e-9);
        EXPECT_TRUE(std::isnan(NodeZ(nodes, 100.0, 100.15)));
        // The buffer fence at 1.2 M rings the data about (w + h) / 2 x 1 % out: no fence point comes nearer
        // than 1 m to a node of the lines or the walls.
        const auto isMarker = [&](const Node& n) {
            for (const Node& e : c.markers) {
                if (std::fabs(n.x - e.x) < 1e-6 && std::fabs(n.y - e.y) < 1e-6) {
                    return true;
                }
            }
            return false;
        };
        int fence = 0;
        for (const Node& n : nodes) {
            if (std::fabs(n.z - 1.2 * m) > 1e-9 || isMarker(n)) {
                continue;
            }
            ++fence;
            for (const Node& other : nodes) {
                if (std::fabs(other.z - 1.2 * m) > 1e-9) {
                    EXPECT_GT(std::hypot(n.x - other.x, n.y - other.y), 1.0) << n.x << ", " << n.y;
                }
            }
        }
        EXPECT_GT(fence, 8);
    }
}

// With a trim distance there are no markers and the extent grows by 1.1 and the trim distance; without one
// by 1.025; a facility on one line gets an extent as high as it is wide.
TEST_F(FacilityCostSurfaceTest, TheExtentFollowsTheTrimDistanceAndGetsAnArea) {
    const struct {
        const char* label;
        std::vector<EdgeRowSpec> rows;
        double trim;
        std::vector<double> extent;  // xmin, ymin, xmax, ymax of the facility's extent
        bool marker;
    } kCases[] = {
        {"on one line",
         {{1, 1, 0.0, 1.0, 10.0, 10.0}, {1, 3, 0.0, 1.0, 20.0, 10.0}},
         0.0,
         {-207.5, -205.0, 407.5, 205.0},
         true},
        {"no trim",
         {{1, 1, 0.0, 1.0, 10.0, 10.0}, {1, 4, 0.0, 1.0, 20.0, 10.0}},
         0.0,
         {-1.25, -1.25, 101.25, 101.25},
         true},
        {"trim 50 m",
         {{1, 1, 0.0, 1.0, 10.0, 10.0}, {1, 4, 0.0, 1.0, 20.0, 10.0}},
         50.0,
         {-55.0, -55.0, 155.0, 155.0},
         false},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(traversal_->Clear(), S_OK);
        Prepare(c.rows, c.trim);
        ASSERT_EQ(Own()->BuildFacilitySurface(1), S_OK);
        ComPtr<ITin> tin = Tin();
        ASSERT_TRUE(Own()->Extent());
        std::vector<double> got(4);
        ASSERT_EQ(Own()->Extent()->QueryCoords(&got[0], &got[1], &got[2], &got[3]), S_OK);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(got[i], c.extent[i], 1e-9) << i;
        }
        const std::vector<Node> nodes = Nodes(tin.Get());
        const double markerZ = c.marker ? 24.0 : std::nan("");
        const double z = c.label[0] == 'o' ? NodeZ(nodes, 201.0, 0.0) : NodeZ(nodes, 100.0, 101.0);
        EXPECT_EQ(std::isnan(z), std::isnan(markerZ));
    }
}

// A failing buffer falls back to the eight points of the extent fence at 2 M; a failing fallback is the
// result. The edit switch is off afterwards either way.
TEST_F(FacilityCostSurfaceTest, AFailingBufferFenceFallsBackToTheExtentFence) {
    Prepare(TwoFacilityRows(), 0.0);
    host::testing::FailAt("ITopologicalOperator.Buffer", 1, E_FAIL);
    ASSERT_EQ(Own()->BuildFacilitySurface(1), S_OK);
    ComPtr<ITin> tin = Tin();
    int fence = 0;
    for (const Node& n : Nodes(tin.Get())) {
        fence += std::fabs(n.z - 40.0) < 1e-9 ? 1 : 0;
    }
    EXPECT_EQ(fence, 8);
    EXPECT_FALSE(IsEditing(tin.Get()));

    host::testing::FailAt("ITopologicalOperator.Buffer", 1, E_FAIL);
    host::testing::FailAt("ITinEdit.AddPointZ", 1, E_UNEXPECTED);
    EXPECT_EQ(Own()->BuildFacilitySurface(1), E_UNEXPECTED);
    TakeThreadError();
    EXPECT_FALSE(IsEditing(Tin().Get()));
}

// Cancelled at every poll in turn, the surface ends with E_ABORT and the edit switch off, until it is built.
TEST_F(FacilityCostSurfaceTest, CancellingAtEveryPollEndsWithAbortAndTheSwitchOff) {
    ComPtr<ITrackCancel> tracker;
    ASSERT_EQ(CreateObject(CLSID_CancelTracker, &tracker), S_OK);
    for (const VARIANT_BOOL detailed : {VARIANT_FALSE, VARIANT_TRUE}) {
        SCOPED_TRACE(detailed ? "detailed" : "straight");
        ASSERT_EQ(traversal_->Clear(), S_OK);
        Prepare(TwoFacilityRows(), 0.0, tracker.Get(), detailed);
        HRESULT hr = E_ABORT;
        LONG polls = 0;
        for (; hr == E_ABORT && polls < 100; ++polls) {
            ASSERT_EQ(tracker->Reset(), S_OK);
            host::CancelTracker::StopAfter(polls);
            hr = Own()->BuildFacilitySurface(1);
            host::CancelTracker::StopAfter(-1);
            if (ComPtr<ITin> tin = Tin()) {
                EXPECT_FALSE(IsEditing(tin.Get())) << polls;
            }
        }
        EXPECT_EQ(hr, S_OK);
        EXPECT_GT(polls, 3);
    }
}

// Under failing allocations the surface is built, or the call ends with an out-of-memory code or 221; the
// edit switch is off on every way out and the generator builds the surface again afterwards.
// One sweep for each kind of surface, each its own test: the detailed one fails at many more allocations.
class FacilityCostSurfaceSweep : public FacilityCostSurfaceTest,
                                 public ::testing::WithParamInterface<VARIANT_BOOL> {};

TEST_P(FacilityCostSurfaceSweep, BuildingUnderFailingAllocations) {
    const VARIANT_BOOL detailed = GetParam();
    Prepare(TwoFacilityRows(), 0.0, nullptr, detailed);
    HRESULT hr = S_OK;
    const uint64_t reached = testsupport::SweepAllocations(
        [] {}, [&] { hr = Own()->BuildFacilitySurface(1); },
        [&](bool triggered) {
            const platform::testing::ThreadError error = TakeThreadError();
            if (ComPtr<ITin> tin = Tin()) {
                EXPECT_FALSE(IsEditing(tin.Get()));
            }
            if (hr == S_OK) {
                return;
            }
            EXPECT_TRUE(triggered);
            // The host's spatial filter reports an envelope it could not copy as unreadable.
            const bool filterCopy =
                hr == E_INVALIDARG && error.description == u"The spatial filter's geometry cannot be read.";
            EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == AllocationPolygonGenerator::kOutOfMemory ||
                        hr == kCannotCreateTin || filterCopy)
                << std::hex << hr;
            if (hr == kCannotCreateTin) {
                EXPECT_EQ(error.description, u"Unable to create TIN.");
            }
        });
    EXPECT_GT(reached, 0u);
    ASSERT_EQ(Own()->BuildFacilitySurface(1), S_OK);
    // Straight pieces pulled in at both ends, or along the shape from 0.05 m to the end.
    EXPECT_NEAR(Height(Tin().Get(), 50.0, 0.0), detailed ? 10.0 * 49.95 / 99.95 : 5.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Surfaces,
                         FacilityCostSurfaceSweep,
                         ::testing::Values(VARIANT_FALSE, VARIANT_TRUE),
                         [](const ::testing::TestParamInfo<VARIANT_BOOL>& info) {
                             return info.param ? "Detailed" : "Straight";
                         });

// A facility built again gets the same surface: the TIN's tolerance starts from the spatial reference's
// each time, not from the last TIN's.
TEST_F(FacilityCostSurfaceTest, BuildingAFacilityAgainGivesTheSameSurface) {
    Prepare(TwoFacilityRows(), 0.0);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Own()->BuildFacilitySurface(1), S_OK);
        const std::vector<Node> nodes = Nodes(Tin().Get());
        EXPECT_NEAR(NodeZ(nodes, 0.2, 0.0), 0.0, 1e-9);
        EXPECT_NEAR(NodeZ(nodes, 99.8, 0.0), 10.0, 1e-9);
        EXPECT_NEAR(NodeZ(nodes, 100.0, 0.15), 22.0, 1e-9);
    }
}

// Trimmed by d = 20 m, edge 3 (costs 40 to M = 100) gets candidates 1.05 d before and beyond its ends and
// 1.05 d out on both sides, raised toward M (z 103 for 40, 101 for 100, 101.5 for 70); the surface at or
// below M stays within 1.05 d of the reached line, while without trimming it reaches much farther.
TEST_F(FacilityCostSurfaceTest, TrimmingKeepsTheReachedSurfaceNearTheLines) {
    const std::vector<EdgeRowSpec> rows = {{1, 3, 0.0, 1.0, 100.0, 60.0}, {2, 11, 0.0, 1.0, 5.0, 5.0}};
    const auto farthestReached = [&](ITin* tin) {
        double farthest = 0.0;
        for (double x = 40.0; x <= 260.0; x += 2.0) {
            for (double y = -60.0; y <= 60.0; y += 2.0) {
                const double z = Height(tin, x, y);
                if (z <= 100.0) {
                    const double along = std::clamp(x, 100.0, 200.0);
                    farthest = std::max(farthest, std::hypot(x - along, y));
                }
            }
        }
        return farthest;
    };
    Prepare(rows, 20.0);
    ASSERT_EQ(Own()->BuildFacilitySurface(1), S_OK);
    ComPtr<ITin> tin = Tin();
    const std::vector<Node> nodes = Nodes(tin.Get());
    const Node kCandidates[] = {{79.0, 0.0, 103.0},    {221.0, 0.0, 101.0},  {150.0, 21.0, 101.5},
                                {150.0, -21.0, 101.5}, {120.0, 21.0, 102.4}, {102.0, -21.0, 102.94}};
    for (const Node& c : kCandidates) {
        EXPECT_NEAR(NodeZ(nodes, c.x, c.y), c.z, 1e-9) << c.x << ", " << c.y;
    }
    EXPECT_FALSE(IsEditing(tin.Get()));
    EXPECT_LE(farthestReached(tin.Get()), 1.05 * 20.0);

    ASSERT_EQ(traversal_->Clear(), S_OK);
    Prepare(rows, 0.0);
    ASSERT_EQ(Own()->BuildFacilitySurface(1), S_OK);
    EXPECT_GT(farthestReached(Tin().Get()), 2.0 * 20.0);
}

// A wall or a trim line the TIN refuses is passed over; one that fails for want of memory ends the surface
// with that failure instead of leaving it without the wall or the trimming.
TEST_F(FacilityCostSurfaceTest, OnlyRunningOutOfMemoryEndsTheSurfaceAtAWallOrATrimLine) {
    const struct {
        const char* label;
        std::vector<EdgeRowSpec> rows;
        double trim;
        uint64_t call;  // the failing line addition
        HRESULT failure;
        HRESULT result;
    } kCases[] = {
        {"wall refused", TwoFacilityRows(), 0.0, 4, E_FAIL, S_OK},
        {"wall out of memory", TwoFacilityRows(), 0.0, 4, E_OUTOFMEMORY, E_OUTOFMEMORY},
        {"trim line refused",
         {{1, 3, 0.0, 1.0, 100.0, 60.0}, {2, 11, 0.0, 1.0, 5.0, 5.0}},
         20.0,
         2,
         E_FAIL,
         S_OK},
        {"trim line out of memory",
         {{1, 3, 0.0, 1.0, 100.0, 60.0}, {2, 11, 0.0, 1.0, 5.0, 5.0}},
         20.0,
         2,
         E_OUTOFMEMORY,
         E_OUTOFMEMORY},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(traversal_->Clear(), S_OK);
        Prepare(c.rows, c.trim);
        host::testing::FailAt("ITinEdit.AddShapeZ", c.call, c.failure);
        EXPECT_EQ(Own()->BuildFacilitySurface(1), c.result);
        host::testing::FailAt("ITinEdit.AddShapeZ", 0, S_OK);
        TakeThreadError();
        EXPECT_FALSE(IsEditing(Tin().Get()));
    }
}

// The right cell of the grid is bounded by facility 1's edges 3 and 5 and facility 2's walls on edges 4 and
// 8 (M = 40 from facility 2's edge 11). At junction 2 edge 3's reached end and wall 4's end are joined by a
// short ordinary edge, at junction 6 edge 5's and wall 8's: the gap is closed by a line between the two
// reached ends, so the surface across the cell runs from 10 to 30 along it.
TEST_F(FacilityCostSurfaceTest, AGapBetweenTheReachedEndsAndTheWallsIsClosedByALine) {
    Prepare({{1, 1, 0.0, 1.0, 10.0, 10.0},
             {1, 3, 0.0, 1.0, 20.0, 10.0},
             {1, 5, 0.0, 1.0, 30.0, 10.0},
             {2, 4, 0.0, 1.0, 5.0, 5.0},
             {2, 8, 0.0, 1.0, 10.0, 5.0},
             {2, 11, 0.0, 1.0, 40.0, 5.0}},
            0.0);
    ASSERT_EQ(Own()->BuildFacilitySurface(1), S_OK);
    ComPtr<ITin> tin = Tin();
    const std::vector<Node> nodes = Nodes(tin.Get());
    ASSERT_NEAR(NodeZ(nodes, 100.0, 0.15), 44.0, 1e-9);
    ASSERT_NEAR(NodeZ(nodes, 200.0, 99.8), 30.0, 1e-9);
    for (const double t : {0.25, 0.5, 0.75}) {
        EXPECT_NEAR(Height(tin.Get(), 100.2 + t * 99.8, t * 99.8), 10.0 + t * 20.0, 1e-9) << t;
    }
    // The closing line is a constraint of the TIN, not an edge the triangulation happened to draw.
    LONG count = 0;
    ASSERT_EQ(tin->get_EdgeCount(&count), S_OK);
    const auto at = [](ITinNode* node, double x, double y) {
        double nx = 0.0;
        double ny = 0.0;
        double nz = 0.0;
        node->QueryCoords(&nx, &ny, &nz);
        return std::fabs(nx - x) < 1e-6 && std::fabs(ny - y) < 1e-6;
    };
    LONG closing = -1;
    for (LONG i = 0; i < count && closing < 0; ++i) {
        ComPtr<ITinEdge> edge;
        ComPtr<ITinNode> from;
        ComPtr<ITinNode> to;
        ASSERT_EQ(tin->GetEdge(i, edge.GetAddressOf()), S_OK);
        ASSERT_EQ(edge->get_FromNode(from.GetAddressOf()), S_OK);
        ASSERT_EQ(edge->get_ToNode(to.GetAddressOf()), S_OK);
        if ((at(from.Get(), 100.2, 0.0) && at(to.Get(), 200.0, 99.8)) ||
            (at(to.Get(), 100.2, 0.0) && at(from.Get(), 200.0, 99.8))) {
            ASSERT_EQ(edge->get_Type(&closing), S_OK);
        }
    }
    EXPECT_EQ(closing, host::TinEdgeType::kConstraint1);
    EXPECT_FALSE(IsEditing(tin.Get()));
}

// On Porto (geographic coordinates), ten facilities expanded to 1000 cost units: every facility's exclusive,
// trimmed surface is built, with walls, gap closing and trimming, and its switch is off.
// Along the features' own shapes (exclusive, no trim, tolerance 0.05 m, feature tolerance 1 m): facility 1's
// edge 1 from 0.05 m to its end with costs 0 to 10 by length, and edge 3 over [0, 0.5] from 10 to 15 = M,
// the rest of edge 3 (reached by facility 1 only) 3 m in from both ends at 1.2 M; edge 4, which facility 2
// reaches, untraversed here at 1.1 M 5 m in from its ends; edge 2, which no facility reaches, at 1.2 M.
TEST_F(FacilityCostSurfaceTest, DetailedSurfacesFollowTheFeatureShapes) {
    const struct {
        const char16_t* direction;
        std::vector<Node> expected;
        double heightAt50;
    } kCases[] = {
        {u"TRAVEL_FROM",
         {{0.05, 0.0, 0.0}, {100.0, 0.0, 10.0}, {100.05, 0.0, 10.0}, {150.0, 0.0, 15.0}},
         5.0},
        // Toward the facilities each kept curve is reversed: its first vertex carries the from-cost.
        {u"TRAVEL_TO", {{100.0, 0.0, 0.0}, {0.05, 0.0, 10.0}, {150.0, 0.0, 10.0}, {100.05, 0.0, 15.0}}, 5.0},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.direction[9] == u'F' ? "from" : "to");
        ASSERT_EQ(traversal_->Clear(), S_OK);
        ASSERT_EQ(traversal_->SetTravelDirection(c.direction), S_OK);
        Prepare({{1, 1, 0.0, 1.0, 10.0, 10.0}, {1, 3, 0.0, 0.5, 15.0, 5.0}, {2, 4, 0.0, 1.0, 5.0, 5.0}}, 0.0,
                nullptr, VARIANT_TRUE);
        ASSERT_EQ(Own()->BuildFacilitySurface(1), S_OK);
        ComPtr<ITin> tin = Tin();
        ASSERT_TRUE(tin);
        EXPECT_FALSE(IsEditing(tin.Get()));
        const std::vector<Node> nodes = Nodes(tin.Get());
        for (const Node& e : c.expected) {
            EXPECT_NEAR(NodeZ(nodes, e.x, e.y), e.z, 1e-6) << e.x << ", " << e.y;
        }
        EXPECT_NEAR(Height(tin.Get(), 50.0, 0.0), c.heightAt50, 0.01);
        const double m = 15.0;
        EXPECT_NEAR(NodeZ(nodes, 153.0, 0.0), 1.2 * m, 1e-6);
        EXPECT_NEAR(NodeZ(nodes, 197.0, 0.0), 1.2 * m, 1e-6);
        EXPECT_NEAR(NodeZ(nodes, 100.0, 5.0), 1.1 * m, 1e-6);
        EXPECT_NEAR(NodeZ(nodes, 100.0, 95.0), 1.1 * m, 1e-6);
        EXPECT_NEAR(NodeZ(nodes, 0.0, 5.0), 1.2 * m, 1e-6);
        // Nothing of the features closer to the ends than their margins.
        EXPECT_TRUE(std::isnan(NodeZ(nodes, 100.0, 0.15)));
        EXPECT_TRUE(std::isnan(NodeZ(nodes, 200.0, 0.0)));
    }
}

// A shape that cannot be generalised leaves its feature out and the surface goes on; running out of memory
// there ends the surface.
TEST_F(FacilityCostSurfaceTest, OnlyRunningOutOfMemoryEndsTheSurfaceAtAGeneralisation) {
    const struct {
        HRESULT failure;
        HRESULT result;
    } kCases[] = {{E_FAIL, S_OK}, {E_OUTOFMEMORY, E_OUTOFMEMORY}};

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.failure);
        ASSERT_EQ(traversal_->Clear(), S_OK);
        Prepare({{1, 1, 0.0, 1.0, 10.0, 10.0}, {1, 3, 0.0, 1.0, 20.0, 10.0}}, 0.0, nullptr, VARIANT_TRUE);
        // Edge 1 is the first feature of the source.
        host::testing::FailAt("IPolyline.Generalize", 1, c.failure);
        EXPECT_EQ(Own()->BuildFacilitySurface(1), c.result);
        host::testing::FailAt("IPolyline.Generalize", 0, S_OK);
        TakeThreadError();
        ComPtr<ITin> tin = Tin();
        EXPECT_FALSE(IsEditing(tin.Get()));
        if (c.result == S_OK) {
            const std::vector<Node> nodes = Nodes(tin.Get());
            EXPECT_TRUE(std::isnan(NodeZ(nodes, 0.05, 0.0)));
            EXPECT_NEAR(NodeZ(nodes, 200.0, 0.0), 20.0, 1e-6);
        }
    }
}

// A facility without pieces has nothing to draw along the shapes.
TEST_F(FacilityCostSurfaceTest, ADetailedFacilityWithoutPiecesHasNothingToDraw) {
    Prepare({{1, 1, 0.0, 1.0, 10.0, 10.0}}, 0.0, nullptr, VARIANT_TRUE);
    EXPECT_EQ(Own()->BuildFacilitySurface(2), S_FALSE);
}

TEST(FacilityCostSurfaceRoads, EveryPortoFacilityGetsASurfaceWithTheSwitchOff) {
    const std::filesystem::path base = testsupport::SharedDataFolder() / "roads" / "porto";
    if (!std::filesystem::exists(base.string() + ".gr")) {
        GTEST_SKIP() << testsupport::MissingSharedData(base.string() + ".gr");
    }
    std::unique_ptr<host::testing::ContextFixture> fixture;
    ASSERT_EQ(host::testing::ContextFixture::CreateOnDimacs(base.string() + ".gr", base.string() + ".co",
                                                            u"Porto", &fixture),
              S_OK);
    std::unique_ptr<ServiceAreaTraversal> traversal;
    ASSERT_EQ(ServiceAreaTraversal::Create(fixture->Context(), fixture->Model(), &traversal), S_OK);
    const host::NetworkModel& model = *fixture->Model();
    std::vector<host::testing::OracleFacility> facilities;
    const int32_t stride = model.JunctionCount() / 10;
    ComPtr<IObjectArray> rangeSets;
    ComPtr<IStringArray> names;
    ComPtr<ILongArray> ids;
    ASSERT_EQ(CreateObject(CLSID_ObjectArray, &rangeSets), S_OK);
    ASSERT_EQ(CreateObject(CLSID_StringArray, &names), S_OK);
    ASSERT_EQ(CreateObject(CLSID_LongArray, &ids), S_OK);
    for (int32_t k = 0; k < 10; ++k) {
        facilities.push_back({1 + (17 + k * stride) % model.JunctionCount(), 11 + k});
        ComPtr<IPartitionAccumulationRanges> ranges;
        ComPtr<IDoubleArray> values;
        ASSERT_EQ(CreateObject(CLSID_PartitionAccumulationRanges, &ranges), S_OK);
        ASSERT_EQ(CreateObject(CLSID_DoubleArray, &values), S_OK);
        values->Add(1000.0);
        ranges->SetIndex(static_cast<uint32_t>(11 + k));
        ranges->SetRanges(values.Get());
        rangeSets->Add(ranges.Get());
        names->Add(HxCore::BString(u"Facility"));
        ids->Add(11 + k);
    }
    const host::testing::EdgeWeights weights = host::testing::ReadEdgeWeights(model, "Weight");
    const auto costs = host::testing::FacilityCosts(model, weights, facilities, true);
    ASSERT_EQ(traversal->Write(host::testing::ExpansionRows(model, weights, facilities, costs, 1000.0, true),
                               nullptr),
              S_OK);
    ComPtr<IAllocationPolygonGenerator> generator;
    ASSERT_EQ(CreateObject(CLSID_AllocationPolygonGenerator, &generator), S_OK);
    ComPtr<IAllocationPolygonGeneratorImpl> impl;
    ASSERT_EQ(generator->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf())), S_OK);
    auto* own = static_cast<AllocationPolygonGenerator*>(impl.Get());
    own->StopBeforeSurfaces(true);
    const HxCore::BString attr(u"Attr_Minutes");
    const HxCore::BString cumul(u"Cumul_Minutes");
    const HxCore::BString facility(u"FacilityID");
    const HxCore::BString output(u"SAPolygons");
    ComPtr<IGPMessages> messages = host::testing::NewMessageList();
    // Straight pieces, then the features' own shapes.
    for (const VARIANT_BOOL detailed : {VARIANT_FALSE, VARIANT_TRUE}) {
        SCOPED_TRACE(detailed ? "detailed" : "straight");
        ComPtr<IEnumAllocationPolygon> polygons;
        VARIANT_BOOL partial = VARIANT_FALSE;
        ASSERT_EQ(generator->GeneratePolygons(traversal->Result(), attr, cumul, VARIANT_FALSE, VARIANT_FALSE,
                                              facility, 100.0, names.Get(), ids.Get(), rangeSets.Get(),
                                              VARIANT_TRUE, detailed, nullptr, nullptr, messages.Get(),
                                              output, output, 0.0, &partial, polygons.GetAddressOf()),
                  S_FALSE);
        TakeThreadError();
        for (int32_t k = 0; k < 10; ++k) {
            SCOPED_TRACE(11 + k);
            ASSERT_EQ(own->BuildFacilitySurface(11 + k), S_OK);
            ComPtr<ITin> tin;
            ASSERT_EQ(impl->GetTin(tin.GetAddressOf()), S_OK);
            ComPtr<ITinEdit> edit;
            ASSERT_EQ(tin->QueryInterface(IID_PPV_ARGS(edit.GetAddressOf())), S_OK);
            VARIANT_BOOL editing = VARIANT_TRUE;
            ASSERT_EQ(edit->get_IsEditing(&editing), S_OK);
            EXPECT_EQ(editing, VARIANT_FALSE);
            LONG nodes = 0;
            ASSERT_EQ(tin->get_NodeCount(&nodes), S_OK);
            EXPECT_GT(nodes, 4);
        }
    }
}

TEST(UncoveredIntervals, AreWhatNoPieceCovers) {
    const struct {
        const char* label;
        std::vector<std::pair<double, double>> pieces;
        std::vector<std::pair<double, double>> uncovered;
    } kCases[] = {
        {"none", {}, {{0.0, 1.0}}},
        {"middle", {{0.2, 0.5}}, {{0.0, 0.2}, {0.5, 1.0}}},
        {"reversed", {{0.5, 0.2}}, {{0.0, 0.2}, {0.5, 1.0}}},
        {"a wider one after", {{0.2, 0.5}, {0.1, 0.6}}, {{0.0, 0.1}, {0.6, 1.0}}},
        {"from the start", {{0.0, 0.4}}, {{0.4, 1.0}}},
        {"to the end", {{0.7, 1.0}}, {{0.0, 0.7}}},
        {"all within 1e-6", {{0.0000005, 0.9999995}}, {}},
        {"two meeting", {{0.0, 0.5}, {0.5, 1.0}}, {}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        HeapArray<TraversedPiece> pieces;
        for (const auto& [from, to] : c.pieces) {
            TraversedPiece piece = TraversedPiece::Empty();
            piece.FromPosition = from;
            piece.ToPosition = to;
            ASSERT_TRUE(pieces.append(piece));
        }
        HeapArray<AllocationPolygonGenerator::CostInterval> intervals;
        AllocationPolygonGenerator::ComputeUncoveredIntervals(pieces, intervals);
        std::vector<std::pair<double, double>> got;
        for (const auto& interval : intervals) {
            got.emplace_back(interval.lo, interval.hi);
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.uncovered);
    }
}

}  // namespace
}  // namespace meridane::testing
