// The allocation generator's polygons from exact expansions on a uniform grid, where the reach of a junction
// is an L1 ball: every mode, split or not, straight or detailed, trimmed or not, generalized or not, checked
// with GEOS against the balls; exclusive polygons disjoint and together the merged ones; the breaks settled
// against the reach; the warning for a facility without polygons; the failure after the polygons when no
// edge has a length; cancellation; and allocation failures, each either reported or absorbed without a
// polygon lost.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/messages/CancelTracker.h"
#include "host/model/GridGenerator.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/GeosShapes.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ServiceAreaTraversal.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using host::testing::CreateObject;
using host::testing::EdgeRowSpec;
using host::testing::MessageRecord;
using host::testing::OracleFacility;
using host::testing::ReadMessages;
using host::testing::ServiceAreaTraversal;
using platform::testing::TakeThreadError;

constexpr HRESULT kCannotCreateTin = static_cast<HRESULT>(0x80045015u);

// Every edge of the grid costs 0.2 minutes per 100 m.
constexpr double kMetresPerMinute = 500.0;
constexpr double kSpacing = 100.0;

struct Site {
    int32_t id;
    double x;
    double y;
};

// Junction r * 11 + c + 1 lies at (100 c, 100 r).
constexpr Site kLower{3, 300.0, 300.0};
constexpr Site kUpper{5, 700.0, 700.0};

int32_t JunctionOf(const Site& s) {
    return static_cast<int32_t>(s.y / kSpacing) * 11 + static_cast<int32_t>(s.x / kSpacing) + 1;
}

struct Entry {
    ComPtr<IGeometry> polygon;
    double value = 0.0;
    VARTYPE facilityType = VT_EMPTY;
    LONG facility = -1;
};

enum class Mode {
    kExclusive,
    kOverlapping,
    kMerged
};

const char* ModeName(Mode m) {
    return m == Mode::kExclusive ? "exclusive" : (m == Mode::kOverlapping ? "overlapping" : "merged");
}

struct Options {
    Mode mode = Mode::kMerged;
    bool split = true;
    bool detailed = false;
    double trimMeters = 0.0;
    double generalization = 0.0;
};

// An 11 x 11 grid of 100 m with uniform costs; the traversal rows of exact expansions of the facilities.
class AllocationPolygonContoursTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::testing::Reset();
        host::GridOptions options;
        options.randomCosts = false;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 11, .cols = 11, .spacing = kSpacing, .seed = 1}, options, u"Grid", &fixture_),
                  S_OK);
        ASSERT_EQ(ServiceAreaTraversal::Create(fixture_->Context(), fixture_->Model(), &traversal_), S_OK);
        ASSERT_EQ(CreateObject(CLSID_AllocationPolygonGenerator, &generator_), S_OK);
        messages_ = host::testing::NewMessageList();
    }

    void TearDown() override {
        host::CancelTracker::StopAfter(-1);
        host::testing::Reset();
    }

    // The rows of each site's expansion up to the cutoff.
    void Expand(const std::vector<Site>& sites, double cutoff) {
        const host::NetworkModel& model = *fixture_->Model();
        std::vector<OracleFacility> facilities;
        for (const Site& s : sites) {
            facilities.push_back({JunctionOf(s), s.id});
        }
        const host::testing::EdgeWeights weights = host::testing::ReadEdgeWeights(model, "Minutes");
        const auto costs = host::testing::FacilityCosts(model, weights, facilities, true);
        ASSERT_EQ(traversal_->Write(
                      host::testing::ExpansionRows(model, weights, facilities, costs, cutoff, true), nullptr),
                  S_OK);
    }

    // One range set per facility id (the first for all when merged), the names beside them.
    void SetBreaks(const std::vector<std::pair<int32_t, std::vector<double>>>& sets,
                   const std::vector<std::u16string>& names = {}) {
        ASSERT_EQ(CreateObject(CLSID_ObjectArray, &rangeSets_), S_OK);
        ASSERT_EQ(CreateObject(CLSID_StringArray, &names_), S_OK);
        ASSERT_EQ(CreateObject(CLSID_LongArray, &ids_), S_OK);
        for (size_t k = 0; k < sets.size(); ++k) {
            ComPtr<IPartitionAccumulationRanges> ranges;
            ComPtr<IDoubleArray> values;
            ASSERT_EQ(CreateObject(CLSID_PartitionAccumulationRanges, &ranges), S_OK);
            ASSERT_EQ(CreateObject(CLSID_DoubleArray, &values), S_OK);
            for (const double b : sets[k].second) {
                values->Add(b);
            }
            ranges->SetIndex(static_cast<uint32_t>(sets[k].first));
            ranges->SetRanges(values.Get());
            rangeSets_->Add(ranges.Get());
            names_->Add(HxCore::BString(k < names.size() ? names[k] : u"Store"));
            ids_->Add(sets[k].first);
        }
    }

    HRESULT Generate(const Options& o, ITrackCancel* tracker = nullptr) {
        polygons_.Reset();
        partial_ = VARIANT_FALSE;
        return generator_->GeneratePolygons(
            traversal_->Result(), attr_, cumul_, o.mode == Mode::kOverlapping ? VARIANT_TRUE : VARIANT_FALSE,
            o.mode == Mode::kMerged ? VARIANT_TRUE : VARIANT_FALSE,
            o.mode == Mode::kMerged ? nullptr : facility_.Get(), o.trimMeters, names_.Get(), ids_.Get(),
            rangeSets_.Get(), o.split ? VARIANT_TRUE : VARIANT_FALSE,
            o.detailed ? VARIANT_TRUE : VARIANT_FALSE, nullptr, tracker, messages_.Get(), output_,
            facilities_, o.generalization, &partial_, polygons_.GetAddressOf());
    }

    std::vector<Entry> Entries() {
        std::vector<Entry> entries;
        if (!polygons_) {
            return entries;
        }
        EXPECT_EQ(polygons_->Reset(), S_OK);
        for (;;) {
            ComPtr<IAllocationPolygon> next;
            if (polygons_->Next(next.GetAddressOf()) != S_OK || !next) {
                break;
            }
            Entry e;
            EXPECT_EQ(next->GetGeometry(e.polygon.GetAddressOf()), S_OK);
            EXPECT_EQ(next->GetBreakValue(&e.value), S_OK);
            HxCore::Variant facility;
            EXPECT_EQ(next->GetFacility(&facility), S_OK);
            e.facilityType = facility.vt;
            e.facility = facility.vt == VT_I4 ? facility.lVal : -1;
            entries.push_back(std::move(e));
        }
        return entries;
    }

    std::unique_ptr<host::testing::ContextFixture> fixture_;
    std::unique_ptr<ServiceAreaTraversal> traversal_;
    ComPtr<IAllocationPolygonGenerator> generator_;
    ComPtr<IGPMessages> messages_;
    ComPtr<IObjectArray> rangeSets_;
    ComPtr<IStringArray> names_;
    ComPtr<ILongArray> ids_;
    ComPtr<IEnumAllocationPolygon> polygons_;
    VARIANT_BOOL partial_ = VARIANT_FALSE;
    const HxCore::BString attr_{u"Attr_Minutes"};
    const HxCore::BString cumul_{u"Cumul_Minutes"};
    const HxCore::BString facility_{u"FacilityID"};
    const HxCore::BString output_{u"AllocationPolygons"};
    const HxCore::BString facilities_{u"Facilities"};
};

// The region a site reaches within the break, less what it reaches within the break before when split.
GEOSGeometry* Band(Geos& geos, const Site& s, double to, double from) {
    GEOSGeometry* ball = geos.Diamond(s.x, s.y, to * kMetresPerMinute);
    return from > 0.0 ? geos.Difference(ball, geos.Diamond(s.x, s.y, from * kMetresPerMinute)) : ball;
}

TEST_F(AllocationPolygonContoursTest, EveryModeFollowsTheL1Balls) {
    const std::vector<Site> sites = {kLower, kUpper};
    ASSERT_NO_FATAL_FAILURE(Expand(sites, 0.8));
    const std::vector<double> breaks = {0.3, 0.6};

    std::vector<Options> cases;
    for (const Mode mode : {Mode::kExclusive, Mode::kOverlapping, Mode::kMerged}) {
        for (const bool split : {true, false}) {
            cases.push_back({mode, split, false, 0.0, 0.0});
        }
        cases.push_back({mode, true, true, 0.0, 0.0});
        cases.push_back({mode, true, false, 100.0, 0.0});
        cases.push_back({mode, false, true, 100.0, 5.0});
    }
    for (const Options& o : cases) {
        SCOPED_TRACE(::testing::Message() << ModeName(o.mode) << (o.split ? " split" : " discs")
                                          << (o.detailed ? " detailed" : " straight") << " trim "
                                          << o.trimMeters << " generalized " << o.generalization);
        if (o.mode == Mode::kMerged) {
            ASSERT_NO_FATAL_FAILURE(SetBreaks({{0, breaks}}));
        } else {
            ASSERT_NO_FATAL_FAILURE(SetBreaks({{kLower.id, breaks}, {kUpper.id, breaks}}));
        }
        ASSERT_EQ(Generate(o), S_OK);
        EXPECT_EQ(partial_, VARIANT_FALSE);
        const std::vector<Entry> entries = Entries();
        ASSERT_EQ(entries.size(), o.mode == Mode::kMerged ? 2u : 4u);
        Geos geos;
        // Largest break first; the facility as VT_I4, VT_NULL when merged.
        for (size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            EXPECT_EQ(e.value, i < entries.size() / 2 ? 0.6 : 0.3) << i;
            EXPECT_EQ(e.facilityType, o.mode == Mode::kMerged ? VT_NULL : VT_I4);
            ASSERT_TRUE(e.polygon);
            EXPECT_TRUE(geos.Valid(e.polygon.Get())) << i;
        }
        for (const Entry& e : entries) {
            const double from = o.split && e.value == 0.6 ? 0.3 : 0.0;
            GEOSGeometry* actual = geos.FromShape(e.polygon.Get());
            GEOSGeometry* expected = nullptr;
            for (const Site& s : sites) {
                if (o.mode == Mode::kMerged || s.id == e.facility) {
                    GEOSGeometry* band = Band(geos, s, e.value, from);
                    expected = expected ? geos.Union(expected, band) : band;
                }
            }
            ASSERT_TRUE(expected);
            if (o.mode == Mode::kExclusive) {
                // Within the own band: what it lacks went to the other facility.
                EXPECT_LT(geos.Area(geos.Difference(actual, expected)), 0.05 * geos.Area(expected));
                continue;
            }
            EXPECT_NEAR(geos.Area(actual), geos.Area(expected), 0.05 * geos.Area(expected));
            EXPECT_LT(geos.Hausdorff(actual, expected), kSpacing);
        }
        if (o.mode != Mode::kExclusive) {
            continue;
        }
        // Disjoint between facilities, and together the merged region of each break.
        for (size_t a = 0; a < entries.size(); ++a) {
            for (size_t b = a + 1; b < entries.size(); ++b) {
                if (entries[a].facility != entries[b].facility) {
                    EXPECT_LT(geos.Area(geos.Intersection(geos.FromShape(entries[a].polygon.Get()),
                                                          geos.FromShape(entries[b].polygon.Get()))),
                              1.0)
                        << a << " " << b;
                }
            }
        }
        for (const double b : breaks) {
            GEOSGeometry* covered = nullptr;
            for (const Entry& e : entries) {
                if (e.value <= b && (o.split || e.value == b)) {
                    GEOSGeometry* shape = geos.FromShape(e.polygon.Get());
                    covered = covered ? geos.Union(covered, shape) : shape;
                }
            }
            GEOSGeometry* merged = geos.Union(Band(geos, kLower, b, 0.0), Band(geos, kUpper, b, 0.0));
            ASSERT_TRUE(covered);
            EXPECT_LT(geos.Hausdorff(covered, merged), kSpacing) << b;
        }
    }
}

// A split polygon is a ring around the breaks inside it, and never around a break two steps down.
TEST_F(AllocationPolygonContoursTest, SplitPolygonsAreRingsAroundTheNextBreakOnly) {
    ASSERT_NO_FATAL_FAILURE(Expand({kLower}, 0.9));
    ASSERT_NO_FATAL_FAILURE(SetBreaks({{0, {0.2, 0.4, 0.6}}}));
    for (const bool split : {true, false}) {
        SCOPED_TRACE(split ? "split" : "discs");
        ASSERT_EQ(Generate({Mode::kMerged, split}), S_OK);
        const std::vector<Entry> entries = Entries();
        ASSERT_EQ(entries.size(), 3u);
        Geos geos;
        for (const Entry& e : entries) {
            SCOPED_TRACE(e.value);
            const double from = split ? std::round((e.value - 0.2) * 10.0) / 10.0 : 0.0;
            GEOSGeometry* expected = Band(geos, kLower, e.value, from);
            GEOSGeometry* actual = geos.FromShape(e.polygon.Get());
            EXPECT_TRUE(geos.Valid(e.polygon.Get()));
            EXPECT_NEAR(geos.Area(actual), geos.Area(expected), 0.05 * geos.Area(expected));
            EXPECT_LT(geos.Hausdorff(actual, expected), kSpacing);
        }
    }
}

// Breaks above the reach give way to the reach itself, once; breaks not above 0 and repeated ones are
// dropped; merged breaks are those of the first range set.
TEST_F(AllocationPolygonContoursTest, BreaksAreSettledAgainstTheReach) {
    ASSERT_NO_FATAL_FAILURE(Expand({kLower}, 0.5));

    const struct {
        const char* label;
        std::vector<double> breaks;
        std::vector<double> delivered;
    } kCases[] = {
        {"one above the reach", {0.2, 0.4, 0.9}, {0.5, 0.4, 0.2}},
        {"two above it", {0.2, 0.7, 0.9}, {0.5, 0.2}},
        {"one equal to it", {0.2, 0.5, 0.9}, {0.5, 0.2}},
        {"zero and negative", {-1.0, 0.0, 0.3}, {0.3}},
        {"repeated, unsorted", {0.4, 0.2, 0.4}, {0.4, 0.2}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_NO_FATAL_FAILURE(SetBreaks({{0, c.breaks}, {9, {0.1}}}));
        ASSERT_EQ(Generate({Mode::kMerged, false}), S_OK);
        std::vector<double> values;
        for (const Entry& e : Entries()) {
            values.push_back(e.value);
        }
        ASSERT_EQ(values.size(), c.delivered.size());
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_NEAR(values[i], c.delivered[i], 1e-9);
        }
    }
}

// An exclusive facility without pieces is named in a warning (an unnamed one by its ObjectID), the others
// still get their polygons.
TEST_F(AllocationPolygonContoursTest, AFacilityWithoutPolygonsIsNamedInAWarning) {
    ASSERT_NO_FATAL_FAILURE(Expand({kLower}, 0.5));
    ASSERT_NO_FATAL_FAILURE(SetBreaks({{kLower.id, {0.3}}, {7, {0.3}}}, {u"Store 3", u""}));
    ASSERT_EQ(Generate({Mode::kExclusive, true}), S_OK);
    EXPECT_EQ(partial_, VARIANT_TRUE);
    EXPECT_EQ(
        ReadMessages(messages_.Get()),
        (std::vector<MessageRecord>{
            {50, 0, u"Unable to create service area polygon(s) for Location \"Unnamed (ObjectID = 7)\"."}}));
    const std::vector<Entry> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].facility, kLower.id);
}

// Pieces without length draw nothing worth having: the generation fails with 1463 once the enumerator has
// what was drawn.
TEST_F(AllocationPolygonContoursTest, NoTraversedLengthFailsAfterThePolygons) {
    ASSERT_EQ(traversal_->Write({{1, 2, 0.5, 0.5, 0.0, 0.0}, {1, 3, 0.5, 0.5, 0.0, 0.0}}, nullptr), S_OK);
    ASSERT_NO_FATAL_FAILURE(SetBreaks({{0, {0.3}}}));
    EXPECT_EQ(Generate({Mode::kMerged, true}), E_FAIL);
    const platform::testing::ThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, u"No edges were traversed.");
    EXPECT_EQ(error.guid, IAllocationPolygonGenerator::kIid);
    EXPECT_TRUE(polygons_);
}

// A stop at any poll ends the generation with E_ABORT; the caller's tracker has its progressor back.
TEST_F(AllocationPolygonContoursTest, CancellingAtEveryPollEndsWithAbort) {
    ASSERT_NO_FATAL_FAILURE(Expand({kLower, kUpper}, 0.5));
    ComPtr<ITrackCancel> tracker;
    ComPtr<IStepProgressor> progressor;
    ASSERT_EQ(CreateObject(CLSID_CancelTracker, &tracker), S_OK);
    ASSERT_EQ(CreateObject(CLSID_StepProgressor, &progressor), S_OK);
    ASSERT_EQ(tracker->putref_Progressor(progressor.Get()), S_OK);
    for (const Mode mode : {Mode::kExclusive, Mode::kMerged}) {
        SCOPED_TRACE(ModeName(mode));
        if (mode == Mode::kMerged) {
            ASSERT_NO_FATAL_FAILURE(SetBreaks({{0, {0.2, 0.4}}}));
        } else {
            ASSERT_NO_FATAL_FAILURE(SetBreaks({{kLower.id, {0.2, 0.4}}, {kUpper.id, {0.2, 0.4}}}));
        }
        HRESULT hr = E_ABORT;
        LONG stops = 0;
        for (; hr == E_ABORT && stops < 100000; ++stops) {
            tracker->Reset();
            host::CancelTracker::StopAfter(stops);
            hr = Generate({mode, true}, tracker.Get());
            TakeThreadError();
            ComPtr<IStepProgressor> back;
            ASSERT_EQ(tracker->get_Progressor(back.GetAddressOf()), S_OK);
            ASSERT_EQ(back.Get(), progressor.Get());
        }
        host::CancelTracker::StopAfter(-1);
        EXPECT_EQ(hr, S_OK);
        EXPECT_GT(stops, 3);
        EXPECT_EQ(Entries().size(), mode == Mode::kMerged ? 2u : 4u);
    }
}

// The allocations failing in turn: the generation reports it (E_OUTOFMEMORY, the generator's 0x80045014 or
// its TIN's 0x80045015), or absorbs it and delivers what the clean run delivers; no break, polygon or cut is
// lost on the way. About 400 failure points per mode, spread over the whole generation.
class AllocationPolygonContoursSweep : public AllocationPolygonContoursTest,
                                       public ::testing::WithParamInterface<Mode> {};

TEST_P(AllocationPolygonContoursSweep, AFailedAllocationIsReportedOrLosesNothing) {
    const Mode mode = GetParam();
    ASSERT_NO_FATAL_FAILURE(Expand({kLower, kUpper}, 0.3));
    if (mode == Mode::kMerged) {
        ASSERT_NO_FATAL_FAILURE(SetBreaks({{0, {0.1, 0.2}}}));
    } else {
        ASSERT_NO_FATAL_FAILURE(SetBreaks({{kLower.id, {0.1, 0.2}}, {kUpper.id, {0.1, 0.2}}}));
    }
    const Options o{mode, true};
    const uint64_t before = platform::mem::AllocationCount();
    ASSERT_EQ(Generate(o), S_OK);
    const uint64_t stride = std::max<uint64_t>(1, (platform::mem::AllocationCount() - before) / 400);
    Geos geos;
    std::vector<std::pair<double, double>> clean;
    for (const Entry& e : Entries()) {
        clean.emplace_back(e.value, geos.Area(geos.FromShape(e.polygon.Get())));
    }
    ASSERT_FALSE(clean.empty());
    HRESULT hr = S_OK;
    const uint64_t reached = testsupport::SweepFailures(
        [stride] { return platform::mem::AllocationCount() / stride; },
        [stride](uint64_t k) { return platform::mem::ScopedAllocationFailure({.failAt = k * stride}); },
        [] {}, [&] { hr = Generate(o); },
        [&](bool triggered) {
            const platform::testing::ThreadError error = TakeThreadError();
            if (FAILED(hr)) {
                EXPECT_TRUE(triggered);
                // The host's spatial filter reports an envelope it could not copy as unreadable.
                const bool filterCopy = hr == E_INVALIDARG &&
                                        error.description == u"The spatial filter's geometry cannot be read.";
                EXPECT_TRUE(hr == E_OUTOFMEMORY || hr == AllocationPolygonGenerator::kOutOfMemory ||
                            hr == kCannotCreateTin || filterCopy)
                    << std::hex << hr << " " << platform::text::ToUtf8(error.description);
                return;
            }
            ASSERT_EQ(hr, S_OK);
            const std::vector<Entry> entries = Entries();
            ASSERT_EQ(entries.size(), clean.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                EXPECT_EQ(entries[i].value, clean[i].first);
                EXPECT_NEAR(geos.Area(geos.FromShape(entries[i].polygon.Get())), clean[i].second,
                            1e-6 * clean[i].second)
                    << i;
            }
        });
    EXPECT_GT(reached, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes,
                         AllocationPolygonContoursSweep,
                         ::testing::Values(Mode::kExclusive, Mode::kMerged),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                             return std::string(info.param == Mode::kMerged ? "Merged" : "Exclusive");
                         });

}  // namespace
}  // namespace meridane::testing
