// The allocation polygon generator's set-up and edge preparation against the in-memory host: the refusals
// raised with the generator's interface and texts, the stop before the facility surfaces, the warnings with
// the partial flag, cancellation, the per-edge piece lookups, a fresh start for every call, every run of a
// facility's rows, end points that never come from another row, and an allocation sweep.

#include "servicearea/tin/AllocationPolygonGenerator.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/messages/CancelTracker.h"
#include "host/model/GridGenerator.h"
#include "host/model/NetworkBuilder.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"

#include "com/clsids.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ServiceAreaTraversal.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using host::testing::CreateObject;
using host::testing::EdgeRowSpec;
using host::testing::MessageRecord;
using host::testing::ReadMessages;
using host::testing::ServiceAreaTraversal;
using platform::testing::TakeThreadError;

// Returned when the array of range sets is empty, and the next code when the partition field isn't
// of an integer type. The cast is needed because a literal with the top bit set doesn't fit a
// signed HRESULT without a narrowing conversion.
constexpr HRESULT kNoRangeSets = static_cast<HRESULT>(0x80045012u);
constexpr HRESULT kNotInteger = static_cast<HRESULT>(0x80045013u);
// The quotation marks are part of the source text that is compared, not decoration.
constexpr const char16_t* kSource = u"\"zantMeridane.AllocationPolygonGenerator\"";

// A 3 x 3 grid of 100 m with unit costs of 0.2 minutes per edge: edges 1 .. 12.
class AllocationPolygonGeneratorTest : public ::testing::Test {
protected:
    // Order matters here: the traversal needs the fixture's context and model, and impl_ is
    // queried from generator_, so the generator must exist first. A fatal assertion in SetUp makes
    // the framework skip the test body, so the cases can use these members without checking them
    // again.
    void SetUp() override {
        host::GridOptions options;
        options.randomCosts = false;
        ASSERT_EQ(
            host::testing::ContextFixture::CreateOnGrid({.rows = 3, .cols = 3, .spacing = 100.0, .seed = 1},
                                                        options, u"ServiceArea", &fixture_),
            S_OK);
        ASSERT_EQ(ServiceAreaTraversal::Create(fixture_->Context(), fixture_->Model(), &traversal_), S_OK);
        ASSERT_EQ(CreateObject(CLSID_AllocationPolygonGenerator, &generator_), S_OK);
        ASSERT_TRUE(generator_);
        impl_ = QueryImpl();
        // These cases end where the surfaces begin.
        Own()->StopBeforeSurfaces(true);
        messages_ = host::testing::NewMessageList();
    }

    // Asks the same object for its second interface. The public interface runs whole generations;
    // this one gives access to the edge preparation and to the piece lookups.
    ComPtr<IAllocationPolygonGeneratorImpl> QueryImpl() {
        ComPtr<IAllocationPolygonGeneratorImpl> impl;
        EXPECT_EQ(generator_->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf())), S_OK);
        return impl;
    }

    // Downcasts to the concrete class to reach the inspection methods that neither interface
    // offers. This holds only because the object came from CLSID_AllocationPolygonGenerator in
    // this same process. The pointer owns nothing; impl_ keeps the object alive.
    AllocationPolygonGenerator* Own() { return static_cast<AllocationPolygonGenerator*>(impl_.Get()); }

    // Range sets of the facilities, each with breaks 1 and 2.
    ComPtr<IObjectArray> RangeSets(const std::vector<uint32_t>& facilities) {
        ComPtr<IObjectArray> sets;
        EXPECT_EQ(CreateObject(CLSID_ObjectArray, &sets), S_OK);
        // One entry is added per id, in the order given, and the index set on each entry ties it
        // to its facility. The local pointers end with each pass, so from then on the arrays alone
        // hold the objects. An empty list gives a valid, empty array rather than null.
        for (const uint32_t id : facilities) {
            ComPtr<IPartitionAccumulationRanges> ranges;
            ComPtr<IDoubleArray> values;
            EXPECT_EQ(CreateObject(CLSID_PartitionAccumulationRanges, &ranges), S_OK);
            EXPECT_EQ(CreateObject(CLSID_DoubleArray, &values), S_OK);
            values->Add(1.0);
            values->Add(2.0);
            ranges->SetIndex(id);
            ranges->SetRanges(values.Get());
            sets->Add(ranges.Get());
        }
        return sets;
    }

    // Everything a generation takes, valid for an exclusive generation of facilities 1 and 2.
    struct Call {
        // Borrowed from traversal_, as messages below is borrowed from messages_; both members
        // must outlive the call. The remaining objects are held by reference-counted pointers, so
        // a copy of a Call shares them.
        ITraversalResult* result = nullptr;
        std::u16string attr = u"Attr_Minutes";
        std::u16string cumul = u"Cumul_Minutes";
        VARIANT_BOOL overlap = VARIANT_FALSE;
        VARIANT_BOOL merge = VARIANT_FALSE;
        std::u16string partition = u"FacilityID";
        ComPtr<IObjectArray> rangeSets;
        ComPtr<ILongArray> excluded;
        ComPtr<ITrackCancel> tracker;
        IGPMessages* messages = nullptr;
        double generalization = 0.0;
        double trimMeters = 0.0;
        // These two switches replace the output pointers by null in Run, since a Call has no
        // pointers of its own for the outputs.
        bool nullFlag = false;
        bool nullPolygons = false;
    };

    // Each caller gets a new object with new range sets, so a case can spoil one argument without
    // touching the next case. The message list is the exception: it is the fixture's and collects
    // over all calls of a test.
    Call ValidCall() {
        Call c;
        c.result = traversal_->Result();
        c.rangeSets = RangeSets({1, 2});
        c.messages = messages_.Get();
        return c;
    }

    // The texts and arrays of a call, made before it runs (and so outside an allocation sweep).
    struct Args {
        HxCore::BString attr;
        HxCore::BString cumul;
        HxCore::BString partition;
        HxCore::BString output{u"SAPolygons"};
        HxCore::BString facilities{u"Facilities"};
        ComPtr<IStringArray> names;
        ComPtr<ILongArray> ids;
    };

    // The names and ids are parallel arrays: entry 0 is facility 1 and entry 1 is facility 2, so a
    // name and its id must be added together.
    Args MakeArgs(const Call& c) {
        Args a;
        a.attr.Assign(c.attr);
        a.cumul.Assign(c.cumul);
        a.partition.Assign(c.partition);
        EXPECT_EQ(CreateObject(CLSID_StringArray, &a.names), S_OK);
        EXPECT_EQ(CreateObject(CLSID_LongArray, &a.ids), S_OK);
        a.names->Add(HxCore::BString(u"Store 1"));
        a.ids->Add(1);
        a.names->Add(HxCore::BString(u""));
        a.ids->Add(2);
        return a;
    }

    // Clears the outputs of an earlier call first, so a later check can't pass on old values. The
    // reset of polygons_ also matters for ownership: GetAddressOf hands out the raw slot without
    // releasing what it holds, so a leftover enumerator would be leaked.
    HRESULT Run(const Call& c, const Args& a) {
        polygons_.Reset();
        partial_ = VARIANT_FALSE;
        return generator_->GeneratePolygons(
            c.result, a.attr, a.cumul, c.overlap, c.merge, a.partition, c.trimMeters, a.names.Get(),
            a.ids.Get(), c.rangeSets.Get(), VARIANT_TRUE, VARIANT_FALSE, c.excluded.Get(), c.tracker.Get(),
            c.messages, a.output, a.facilities, c.generalization, c.nullFlag ? nullptr : &partial_,
            c.nullPolygons ? nullptr : polygons_.GetAddressOf());
    }

    // Builds the arguments and runs in one step. An allocation sweep that must fail only the
    // generator's own allocations calls MakeArgs beforehand and then Run.
    HRESULT Generate(const Call& c) { return Run(c, MakeArgs(c)); }

    // Runs the edge preparation alone, without a generation. Both messages and flag may be null.
    // It uses the fixture's ready-made field names, so a swept call allocates no strings for its
    // arguments, and it checks for every caller that an extent comes back exactly when the call
    // succeeds.
    HRESULT Prepare(IGPMessages* messages, VARIANT_BOOL* flag) {
        ComPtr<IEnvelope> extent;
        const HRESULT hr = impl_->PrepareEdgePieces(traversal_->Result(), attr_, cumul_, facility_,
                                                    VARIANT_TRUE, flag, messages, extent.GetAddressOf());
        EXPECT_EQ(extent != nullptr, SUCCEEDED(hr));
        return hr;
    }

    // The pieces of one traversal edge row as {from, to, fromCost, toCost}.
    std::vector<std::vector<double>> Pieces(LONG oid) {
        LONG count = -1;
        EXPECT_EQ(impl_->GetEdgePieceCount(static_cast<uint32_t>(oid), &count), S_OK);
        std::vector<std::vector<double>> pieces;
        for (LONG i = 0; i < count; ++i) {
            double v[4] = {};
            EXPECT_EQ(impl_->GetEdgePiece(static_cast<uint32_t>(oid), i, &v[0], &v[1], &v[2], &v[3]), S_OK);
            pieces.push_back({v[0], v[1], v[2], v[3]});
        }
        return pieces;
    }

    // Edge 1 runs from junction 1 (0, 0) to junction 2 (100, 0).
    std::vector<EdgeRowSpec> HeadOnRows() {
        // The values are facility, edge, start position, end position, accumulated cost at the
        // end, and cost of the row itself. The cost at the start is the difference: 10 - 10 = 0
        // for facility 1 and 14 - 10 = 4 for facility 2, which runs backwards from position 1 to
        // 0. The costs are equal where 10t = 4 + 10(1 - t), so at t = 0.7 with a cost of 7.
        return {{1, 1, 0.0, 1.0, 10.0, 10.0}, {2, 1, 1.0, 0.0, 14.0, 10.0}};
    }

    std::unique_ptr<host::testing::ContextFixture> fixture_;
    std::unique_ptr<ServiceAreaTraversal> traversal_;
    ComPtr<IAllocationPolygonGenerator> generator_;
    ComPtr<IAllocationPolygonGeneratorImpl> impl_;
    ComPtr<IGPMessages> messages_;
    ComPtr<IEnumAllocationPolygon> polygons_;
    // Receives the partial-result mark of both Run and Prepare. Run clears it before its call,
    // Prepare leaves that to the caller.
    VARIANT_BOOL partial_ = VARIANT_FALSE;
    // Carries the result from the swept action to the check that follows it, since these are
    // separate lambdas.
    HRESULT hr_ = S_OK;
    // Made before any allocation sweep.
    const HxCore::BString attr_{u"Attr_Minutes"};
    const HxCore::BString cumul_{u"Cumul_Minutes"};
    const HxCore::BString facility_{u"FacilityID"};
};

TEST_F(AllocationPolygonGeneratorTest, SetUpRefusalsAreRaisedWithTheGeneratorsInterface) {
    // The rows are needed for the two merging cases, which are not refused and must find edges to
    // get as far as S_FALSE.
    ASSERT_EQ(traversal_->Write(HeadOnRows(), nullptr), S_OK);
    ComPtr<IObjectArray> none;
    ASSERT_EQ(CreateObject(CLSID_ObjectArray, &none), S_OK);

    const struct {
        const char* label;
        // A plain function pointer, so the lambdas in the table can't capture anything. The empty
        // array is therefore handed in as a parameter and used by only one case.
        void (*change)(Call&, IObjectArray* none);
        HRESULT hr;
        // Null marks a case that is accepted; its error record and enumerator are not compared.
        const char16_t* text;
        // Tells on which side of the enumerator's creation the refusal comes. Null pointers and
        // missing objects are refused before it, so nothing is handed out; the number, the field
        // names and the contents of the range sets are checked after it, so the caller already
        // holds an enumerator.
        bool enumerator;
    } kCases[] = {
        {"no enumerator pointer", [](Call& c, IObjectArray*) { c.nullPolygons = true; }, E_POINTER,
         u"Invalid pointer.", false},
        {"no partial flag", [](Call& c, IObjectArray*) { c.nullFlag = true; }, E_POINTER, u"Invalid pointer.",
         false},
        {"no traversal result", [](Call& c, IObjectArray*) { c.result = nullptr; }, E_INVALIDARG,
         u"Invalid argument.", false},
        {"no range sets", [](Call& c, IObjectArray*) { c.rangeSets.Reset(); }, E_INVALIDARG,
         u"Invalid argument.", false},
        {"no message list", [](Call& c, IObjectArray*) { c.messages = nullptr; }, E_INVALIDARG,
         u"Invalid argument.", false},
        {"negative generalization", [](Call& c, IObjectArray*) { c.generalization = -1.0; }, E_INVALIDARG,
         u"Invalid argument.", true},
        {"no attribute field", [](Call& c, IObjectArray*) { c.attr.clear(); }, E_INVALIDARG,
         u"Invalid argument.", true},
        {"no cumulative field", [](Call& c, IObjectArray*) { c.cumul.clear(); }, E_INVALIDARG,
         u"Invalid argument.", true},
        {"no partition without merging", [](Call& c, IObjectArray*) { c.partition.clear(); }, E_INVALIDARG,
         u"Invalid argument.", true},
        {"no range set at all", [](Call& c, IObjectArray* n) { c.rangeSets = n; }, kNoRangeSets,
         u"No accumulation ranges were provided.", true},
        {"a partition field of doubles", [](Call& c, IObjectArray*) { c.partition = u"Attr_Minutes"; },
         kNotInteger, u"The network partition attribute must be of type integer.", true},
        // Merging needs no partition field and checks none.
        {"merged without partition",
         [](Call& c, IObjectArray*) {
             c.merge = VARIANT_TRUE;
             c.partition.clear();
         },
         S_FALSE, nullptr, true},
        {"merged with a partition of doubles",
         [](Call& c, IObjectArray*) {
             c.merge = VARIANT_TRUE;
             c.partition = u"Attr_Minutes";
         },
         S_FALSE, nullptr, true},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // Starts from a valid call every time, so the one change is the only reason for a refusal.
        Call call = ValidCall();
        c.change(call, none.Get());
        EXPECT_EQ(Generate(call), c.hr);
        // Taken before the accepted cases leave the loop, so that no error record remains on the
        // thread to be mistaken for the next case's.
        const platform::testing::ThreadError error = TakeThreadError();
        if (!c.text) {
            continue;
        }
        EXPECT_EQ(error.description, c.text);
        EXPECT_EQ(error.guid, IAllocationPolygonGenerator::kIid);
        EXPECT_EQ(error.source, kSource);
        // From its creation on the enumerator is the caller's, empty.
        EXPECT_EQ(polygons_ != nullptr, c.enumerator);
        if (polygons_) {
            // Starting at -1 tells a count that was really written as 0 from one that was never
            // written.
            LONG count = -1;
            EXPECT_EQ(polygons_->GetCount(&count), S_OK);
            EXPECT_EQ(count, 0);
        }
    }
}

// Every mode prepares its edges and then stops where the facility surfaces begin; the caller's tracker
// has its progressor back afterwards, also after a cancelled run.
TEST_F(AllocationPolygonGeneratorTest, GenerationStopsBeforeTheSurfacesAndHandsTheProgressorBack) {
    ASSERT_EQ(traversal_->Write(HeadOnRows(), nullptr), S_OK);
    ComPtr<ITrackCancel> tracker;
    ComPtr<IStepProgressor> progressor;
    ASSERT_EQ(CreateObject(CLSID_CancelTracker, &tracker), S_OK);
    ASSERT_EQ(CreateObject(CLSID_StepProgressor, &progressor), S_OK);
    // The progressor is attached by the caller, and its identity is compared after every run. A
    // generation that works with the tracker must put this same object back on success and on
    // cancellation alike.
    ASSERT_EQ(tracker->putref_Progressor(progressor.Get()), S_OK);

    const struct {
        const char* label;
        VARIANT_BOOL overlap;
        VARIANT_BOOL merge;
        // The number of polls that are let through before the tracker reports a cancel. With the
        // two rows written above, 0 stops at the first row and 1 at the second; in the merged mode
        // 2 lets both rows pass and stops at the extent.
        LONG stopAfter;  // -1: never
        HRESULT hr;
    } kCases[] = {
        {"exclusive", VARIANT_FALSE, VARIANT_FALSE, -1, S_FALSE},
        {"overlapping", VARIANT_TRUE, VARIANT_FALSE, -1, S_FALSE},
        {"merged", VARIANT_FALSE, VARIANT_TRUE, -1, S_FALSE},
        {"exclusive, cancelled at the first row", VARIANT_FALSE, VARIANT_FALSE, 0, E_ABORT},
        {"exclusive, cancelled at the second row", VARIANT_FALSE, VARIANT_FALSE, 1, E_ABORT},
        {"merged, cancelled at the extent", VARIANT_FALSE, VARIANT_TRUE, 2, E_ABORT},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // The stop count is set through a static function and not on this tracker, so it would
        // outlive the case. The host is reset before each case, and the tracker is reset
        // separately because it is one object reused by all of them.
        host::testing::Reset();
        tracker->Reset();
        if (c.stopAfter >= 0) {
            host::CancelTracker::StopAfter(c.stopAfter);
        }
        Call call = ValidCall();
        call.overlap = c.overlap;
        call.merge = c.merge;
        call.tracker = tracker;
        EXPECT_EQ(Generate(call), c.hr);
        // Empties the thread's error record, which is not compared here, so that a cancelled case
        // leaves nothing behind for later checks.
        TakeThreadError();
        ComPtr<IStepProgressor> back;
        ASSERT_EQ(tracker->get_Progressor(back.GetAddressOf()), S_OK);
        // Compares the object itself: another progressor, or none, would mean that the caller's
        // own was not restored.
        EXPECT_EQ(back.Get(), progressor.Get());
    }
    // The last case sets a stop count, so one more reset is needed to keep it from the tests that
    // follow.
    host::testing::Reset();
}

// One generator serves all cases, so each set-up must read the direction anew. The order of the
// cases matters: the empty direction follows a TRAVEL_TO, and its result of true shows that an
// absent direction means travel from the facility and not the value used before.
TEST_F(AllocationPolygonGeneratorTest, TravelDirectionAndCurveGeneralizationOfEachSetUp) {
    ASSERT_EQ(traversal_->Write(HeadOnRows(), nullptr), S_OK);

    const struct {
        const char* label;
        const char16_t* direction;
        bool from;
    } kCases[] = {
        {"lower case towards", u"travel_to", false},
        {"from", u"TRAVEL_FROM", true},
        {"towards", u"TRAVEL_TO", false},
        // Nothing carries the last result's direction over.
        {"none", u"", true},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(traversal_->SetTravelDirection(c.direction), S_OK);
        EXPECT_EQ(Generate(ValidCall()), S_FALSE);
        EXPECT_EQ(Own()->TravelFromFacility(), c.from);
        // The direction is checked after a generation and again after a bare edge preparation,
        // because both entry points read it for themselves.
        EXPECT_EQ(Prepare(messages_.Get(), &partial_), S_OK);
        EXPECT_EQ(Own()->TravelFromFacility(), c.from);
    }
    // The grid is in metres: a new generator generalizes curves by 5 m unless the registry says otherwise.
    EXPECT_EQ(Own()->CurveGeneralizeDistance(), 5.0);
    // Set only after the default has been seen, and limited to this scope. The same generator then
    // changes from 5 to 12, which shows that the registry is read at each generation and not once
    // at creation.
    const platform::registry::ScopedValue setting(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane\\ServiceArea",
                                                  u"GeneralizeCurveDistanceInMeters", 12);
    EXPECT_EQ(Generate(ValidCall()), S_FALSE);
    EXPECT_EQ(Own()->CurveGeneralizeDistance(), 12.0);
}

// Without a registry value the default follows an earlier generation's trim distance: 5 m for a new
// generator, a fifth of the trim distance once an extent was trimmed.
TEST_F(AllocationPolygonGeneratorTest, CurveGeneralizationDefaultFollowsAnEarlierTrim) {
    ASSERT_EQ(traversal_->Write(HeadOnRows(), nullptr), S_OK);
    Call call = ValidCall();
    call.merge = VARIANT_TRUE;
    // The call's own trim distance doesn't affect its own default: the first run still gives 5.
    // The second run finds the 100 m left by the first and gives 100 / 5 = 20. Merging is switched
    // on so that the run computes and trims an extent.
    call.trimMeters = 100.0;
    EXPECT_EQ(Generate(call), S_FALSE);
    EXPECT_EQ(Own()->CurveGeneralizeDistance(), 5.0);
    EXPECT_EQ(Generate(call), S_FALSE);
    EXPECT_EQ(Own()->CurveGeneralizeDistance(), 20.0);
}

// Metres become degrees with a tenth added on a geographic network.
TEST(AllocationPolygonGeneratorUnits, MetresToDegreesAddATenth) {
    host::GridOptions options;
    // The geographic grid has degrees as its unit, so a distance given in metres has to be
    // converted before it can be used on coordinates.
    options.geographic = true;
    std::unique_ptr<host::testing::ContextFixture> fixture;
    ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid({.rows = 3, .cols = 3, .spacing = 100.0, .seed = 1},
                                                          options, u"Geographic", &fixture),
              S_OK);
    std::unique_ptr<ServiceAreaTraversal> traversal;
    ASSERT_EQ(ServiceAreaTraversal::Create(fixture->Context(), fixture->Model(), &traversal), S_OK);
    ASSERT_EQ(traversal->Write({{1, 1, 0.0, 1.0, 1.0, 1.0}}, nullptr), S_OK);
    ComPtr<IAllocationPolygonGeneratorImpl> impl;
    ASSERT_EQ(CreateObject(CLSID_AllocationPolygonGenerator, &impl), S_OK);
    ComPtr<IAllocationPolygonGenerator> generator;
    ASSERT_EQ(impl->QueryInterface(IID_PPV_ARGS(generator.GetAddressOf())), S_OK);
    ComPtr<IObjectArray> sets;
    ComPtr<IPartitionAccumulationRanges> ranges;
    ASSERT_EQ(CreateObject(CLSID_ObjectArray, &sets), S_OK);
    ASSERT_EQ(CreateObject(CLSID_PartitionAccumulationRanges, &ranges), S_OK);
    // The range set has neither an index nor ranges. That is enough here, because the array only
    // has to be non-empty and the generation stops before the surfaces.
    sets->Add(ranges.Get());
    ComPtr<IGPMessages> messages = host::testing::NewMessageList();
    ComPtr<IEnumAllocationPolygon> polygons;
    VARIANT_BOOL partial = VARIANT_FALSE;
    auto* own = static_cast<AllocationPolygonGenerator*>(impl.Get());
    own->StopBeforeSurfaces(true);
    // The partition field, the names, the ids and the texts are null; merging makes the missing
    // partition field acceptable.
    EXPECT_EQ(generator->GeneratePolygons(traversal->Result(), HxCore::BString(u"Attr_Minutes"),
                                          HxCore::BString(u"Cumul_Minutes"), VARIANT_FALSE, VARIANT_TRUE,
                                          nullptr, 0.0, nullptr, nullptr, sets.Get(), VARIANT_TRUE,
                                          VARIANT_FALSE, nullptr, nullptr, messages.Get(), nullptr, nullptr,
                                          0.0, &partial, polygons.GetAddressOf()),
              S_FALSE);
    TakeThreadError();
    // Worked through: 5 m / 111111.11 m per degree = 0.000045 degrees, and a tenth more gives
    // 0.0000495. The tight bound tells this from the value without the added tenth.
    EXPECT_NEAR(own->CurveGeneralizeDistance(), 5.0 / 111111.11111111 * 1.1, 1e-15);
}

// The tolerance is a power of ten that grows with the number of digits before the decimal point,
// regardless of sign. An exact power of ten stays in the lower step: 10 gives 1e-13 like 3.5,
// while 10.5 already gives 1e-12. Six digits, as in 250000, give 1e-8. Zero has no magnitude and
// gets the smallest value, 1e-14.
TEST(AllocationPolygonGeneratorUnits, CoordinateToleranceFollowsTheMagnitude) {
    const struct {
        double x;
        double tolerance;
    } kCases[] = {{0.0, 1e-14},  {-10.0, 1e-13},    {3.5, 1e-13},
                  {10.5, 1e-12}, {-250000.0, 1e-8}, {999.0, 1e-11}};

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.x);
        EXPECT_DOUBLE_EQ(AllocationPolygonGenerator::CoordinateTolerance(c.x), c.tolerance);
    }
}

// The warnings of a generation and of an edge preparation mark the caller's result partial; without a list
// or a flag the preparation still fails as it must.
TEST_F(AllocationPolygonGeneratorTest, WarningsGoToTheListAndMarkTheResultPartial) {
    // Every edge row belongs to an excluded source: the exclusive generation ends at once, without polygons.
    ASSERT_EQ(traversal_->Write(HeadOnRows(), nullptr), S_OK);
    Call call = ValidCall();
    ASSERT_EQ(CreateObject(CLSID_LongArray, &call.excluded), S_OK);
    // Source 1 is the one that the edge of both rows belongs to, so nothing remains to work on.
    // That explains the S_OK below: the run ends before it reaches the stop that would give
    // S_FALSE.
    call.excluded->Add(1);
    EXPECT_EQ(Generate(call), S_OK);
    // The run succeeds and yet is marked partial; the caller learns of the left-out edges only
    // from this flag and the warning.
    EXPECT_EQ(partial_, VARIANT_TRUE);
    EXPECT_EQ(ReadMessages(messages_.Get()),
              (std::vector<MessageRecord>{
                  {50, 0,
                   u"All network edges were excluded from line/polygon generation for \"all facilities\" in "
                   u"\"Facilities\"."}}));
    LONG count = -1;
    // An early end still delivers an enumerator, empty but not null, so a caller may count it
    // without a check.
    ASSERT_TRUE(polygons_);
    EXPECT_EQ(polygons_->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0);

    // No edge row at all.
    ASSERT_EQ(traversal_->Clear(), S_OK);

    const struct {
        const char* label;
        bool list;
        bool flag;
    } kCases[] = {
        {"list and flag", true, true},
        {"list only", true, false},
        {"flag only", false, true},
        {"neither", false, false},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own list and flag, so that a count of 1 can only come from this case.
        // In the cases that pass no list or no flag, the local ones must stay as they were made.
        ComPtr<IGPMessages> list = host::testing::NewMessageList();
        VARIANT_BOOL flag = VARIANT_FALSE;
        // The failure doesn't depend on where the warning can go: the code and the error text are
        // the same with both receivers, with one, and with none.
        EXPECT_EQ(Prepare(c.list ? list.Get() : nullptr, c.flag ? &flag : nullptr), E_FAIL);
        const platform::testing::ThreadError error = TakeThreadError();
        EXPECT_EQ(error.description, u"No edges were traversed.");
        EXPECT_EQ(error.guid, IAllocationPolygonGenerator::kIid);
        EXPECT_EQ(flag, c.flag ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(ReadMessages(list.Get()).size(), c.list ? 1u : 0u);
    }
}

TEST_F(AllocationPolygonGeneratorTest, EdgePiecesAreFoundByTheirRow) {
    // Facility 1 along edge 1 for 0 .. 10, facility 2 against it from 4: they meet at 0.7. Edge 2 is
    // reached by facility 2 alone.
    std::vector<EdgeRowSpec> rows = HeadOnRows();
    // Facility 2 has this edge to itself, so its piece must stay uncut, from cost 20 - 10 = 10 to
    // 20.
    rows.push_back({2, 2, 0.0, 1.0, 20.0, 10.0});
    std::vector<LONG> oids;
    // The object ids given to the rows are the keys for all lookups below; they name traversal
    // rows, not network edges.
    ASSERT_EQ(traversal_->Write(rows, &oids), S_OK);
    ASSERT_EQ(Prepare(messages_.Get(), &partial_), S_OK);
    EXPECT_EQ(partial_, VARIANT_FALSE);

    const double kTolerance = 1e-9;
    const auto expectPieces = [&](LONG oid, const std::vector<std::vector<double>>& want) {
        const auto got = Pieces(oid);
        // The sizes must agree before the loop indexes want. A fatal assertion leaves only this
        // lambda, so the later rows are still compared.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            for (size_t k = 0; k < 4; ++k) {
                EXPECT_NEAR(got[i][k], want[i][k], kTolerance) << "piece " << i << " value " << k;
            }
        }
    };
    // Both pieces end at the meeting point, each seen from its own side: facility 1 reaches 0.7 at
    // 0 + 0.7 * 10 = 7, and facility 2 goes from 1.0 back to 0.7 and arrives at 4 + 0.3 * 10 = 7.
    // A piece keeps the direction of its row, so its from position may be the larger one.
    expectPieces(oids[0], {{0.0, 0.7, 0.0, 7.0}});
    expectPieces(oids[1], {{1.0, 0.7, 4.0, 7.0}});
    expectPieces(oids[2], {{0.0, 1.0, 10.0, 20.0}});

    VARIANT_BOOL missing = VARIANT_FALSE;
    double v[4] = {-1, -1, -1, -1};
    ASSERT_EQ(impl_->GetFirstEdgePiece(static_cast<uint32_t>(oids[1]), &missing, &v[0], &v[1], &v[2], &v[3]),
              S_OK);
    EXPECT_EQ(missing, VARIANT_FALSE);
    EXPECT_NEAR(v[1], 0.7, kTolerance);
    // An unknown row: missing, and the values untouched.
    ASSERT_EQ(impl_->GetFirstEdgePiece(999, &missing, &v[0], &v[1], &v[2], &v[3]), S_OK);
    EXPECT_EQ(missing, VARIANT_TRUE);
    EXPECT_NEAR(v[1], 0.7, kTolerance);
    LONG count = -1;
    // The count treats an unknown row the same way, as S_OK with 0, so a loop over its pieces
    // simply doesn't run.
    ASSERT_EQ(impl_->GetEdgePieceCount(999, &count), S_OK);
    EXPECT_EQ(count, 0);

    // An index past the pieces, or negative, and null pointers.
    EXPECT_EQ(impl_->GetEdgePiece(static_cast<uint32_t>(oids[0]), 1, &v[0], &v[1], &v[2], &v[3]),
              E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    // A refused index sets the four outputs to zero, unlike the lookup of the first piece, which
    // leaves them alone for an unknown row. The 0.7 read earlier would show if they had not been
    // written.
    EXPECT_EQ((std::vector<double>{v[0], v[1], v[2], v[3]}), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(impl_->GetEdgePiece(static_cast<uint32_t>(oids[0]), -1, &v[0], &v[1], &v[2], &v[3]),
              E_INVALIDARG);
    // Index 0 exists for this row, so the null output pointer alone causes the refusal.
    EXPECT_EQ(impl_->GetEdgePiece(static_cast<uint32_t>(oids[0]), 0, nullptr, &v[1], &v[2], &v[3]),
              E_INVALIDARG);
    EXPECT_EQ(impl_->GetFirstEdgePiece(1, &missing, &v[0], &v[1], &v[2], nullptr), E_INVALIDARG);
    // The codes differ by method: a null count is E_POINTER, while null value pointers of the
    // piece lookups are E_INVALIDARG.
    EXPECT_EQ(impl_->GetEdgePieceCount(1, nullptr), E_POINTER);
    ComPtr<IEnvelope> extent;
    // For the preparation a missing result or field name is E_INVALIDARG, whereas a missing place
    // for the extent is E_POINTER.
    EXPECT_EQ(
        impl_->PrepareEdgePieces(nullptr, HxCore::BString(u"Attr_Minutes"), HxCore::BString(u"Cumul_Minutes"),
                                 nullptr, 0, nullptr, nullptr, extent.GetAddressOf()),
        E_INVALIDARG);
    EXPECT_EQ(impl_->PrepareEdgePieces(traversal_->Result(), nullptr, HxCore::BString(u"Cumul_Minutes"),
                                       nullptr, 0, nullptr, nullptr, extent.GetAddressOf()),
              E_INVALIDARG);
    EXPECT_EQ(
        impl_->PrepareEdgePieces(traversal_->Result(), HxCore::BString(u"Attr_Minutes"),
                                 HxCore::BString(u"Cumul_Minutes"), nullptr, 0, nullptr, nullptr, nullptr),
        E_POINTER);
    ComPtr<ITin> tin;
    // Preparing the edges builds no surface, so the call succeeds and hands out null. A caller has
    // to test the pointer and not only the HRESULT.
    EXPECT_EQ(impl_->GetTin(tin.GetAddressOf()), S_OK);
    EXPECT_FALSE(tin);
}

// The facilities per feature of an exclusive caching: several facilities on edge 1, one on edges 2 and 3,
// the first feature of the source counted like every other.
TEST_F(AllocationPolygonGeneratorTest, FeaturesCountTheFacilitiesThatReachThem) {
    std::vector<EdgeRowSpec> rows = HeadOnRows();
    rows.push_back({2, 2, 0.0, 1.0, 20.0, 10.0});
    // Facility 1 gets two rows on edge 3, in opposite directions. The expected count there is 1,
    // because facilities are counted and not rows.
    rows.push_back({1, 3, 0.0, 1.0, 20.0, 10.0});
    rows.push_back({1, 3, 1.0, 0.0, 20.0, 10.0});
    ASSERT_EQ(traversal_->Write(rows, nullptr), S_OK);
    ASSERT_EQ(Prepare(messages_.Get(), &partial_), S_OK);
    const host::NetworkModel& model = *fixture_->Model();

    const struct {
        int32_t eid;
        uint32_t count;
    } kCases[] = {{1, 2}, {2, 1}, {3, 1}, {4, 0}};

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.eid);
        // The counts are kept by source and feature id, so the network's edge id is first
        // translated through the model.
        const host::Edge& edge = model.EdgeAt(c.eid);
        EXPECT_EQ(Own()->SourceFeatureFacilityCount(static_cast<uint32_t>(edge.sourceId),
                                                    static_cast<uint32_t>(edge.featureOid)),
                  c.count);
    }
}

// A generation after another sees only its own result: a facility that the new result lacks has no rows,
// although the last result had some for it.
TEST_F(AllocationPolygonGeneratorTest, ASecondGenerationStartsAfresh) {
    ASSERT_EQ(traversal_->Write(HeadOnRows(), nullptr), S_OK);
    Call call = ValidCall();
    call.overlap = VARIANT_TRUE;
    call.rangeSets = RangeSets({2});
    EXPECT_EQ(Generate(call), S_FALSE);
    // Two rows were written, but only facility 2 has a range set, so only its row becomes a piece.
    ASSERT_EQ(Own()->EdgePieces().count(), 1);
    EXPECT_EQ(Own()->EdgePieces().at(0)->FacilityID, 2);
    EXPECT_EQ(Own()->FacilityOidRangeCount(2), 1);

    // The second result is written into the same traversal and contains rows of facility 1 only.
    // The call still asks for facility 2, so pieces or row ranges kept from the first run would
    // show up at once.
    ASSERT_EQ(traversal_->Clear(), S_OK);
    ASSERT_EQ(traversal_->Write({{1, 1, 0.0, 1.0, 10.0, 10.0}, {1, 2, 0.0, 1.0, 20.0, 10.0}}, nullptr), S_OK);
    EXPECT_EQ(Generate(call), S_FALSE);
    EXPECT_EQ(Own()->EdgePieces().count(), 0);
    EXPECT_EQ(Own()->FacilityOidRangeCount(2), 0);
}

// A facility whose rows come in several runs keeps every run.
TEST_F(AllocationPolygonGeneratorTest, EveryRunOfAFacilitysRowsIsCached) {
    // Facility 1 has rows 1 and 2, then row 3 belongs to facility 2, then rows 4 and 5 are
    // facility 1's again. Its object ids therefore form two ranges, 1 to 2 and 4 to 5, and a cache
    // with one range per facility would lose one of them or take in row 3.
    const std::vector<EdgeRowSpec> rows = {
        {1, 1, 0.0, 1.0, 10.0, 10.0}, {1, 2, 0.0, 1.0, 20.0, 10.0}, {2, 3, 0.0, 1.0, 10.0, 10.0},
        {1, 4, 0.0, 1.0, 30.0, 10.0}, {1, 5, 0.0, 1.0, 40.0, 10.0},
    };
    ASSERT_EQ(traversal_->Write(rows, nullptr), S_OK);
    Call call = ValidCall();
    call.overlap = VARIANT_TRUE;
    call.rangeSets = RangeSets({1});
    EXPECT_EQ(Generate(call), S_FALSE);
    EXPECT_EQ(Own()->FacilityOidRangeCount(1), 2);
    // The range is recorded for facility 2 although the call has no range set for it; the range
    // set decides only which rows become pieces.
    EXPECT_EQ(Own()->FacilityOidRangeCount(2), 1);
    std::vector<uint32_t> edges;
    for (int32_t i = 0; i < Own()->EdgePieces().count(); ++i) {
        edges.push_back(Own()->EdgePieces().at(i)->EdgeOID);
    }
    // Sorted because the order of the pieces isn't part of what is checked, only which rows are
    // present.
    std::sort(edges.begin(), edges.end());
    EXPECT_EQ(edges, (std::vector<uint32_t>{1, 2, 4, 5}));
}

// A row whose junction row is missing takes its end from its own shape, never from the row before it.
TEST_F(AllocationPolygonGeneratorTest, AMissingJunctionNeverLendsAnotherRowsPoint) {
    std::vector<EdgeRowSpec> rows = {{1, 1, 0.0, 1.0, 10.0, 10.0}, {1, 4, 0.0, 1.0, 10.0, 10.0}};
    // Only the second row loses its end junction. The row before it, on edge 1, ends at (100, 0),
    // so a point left over from that row would differ from the true end of edge 4.
    rows[1].missingToJunction = true;
    ASSERT_EQ(traversal_->Write(rows, nullptr), S_OK);
    // Both entry points are run, since each has to fill the end points. The generation needs the
    // overlapping mode and a range set for facility 1 to keep these rows.
    for (const bool generation : {false, true}) {
        SCOPED_TRACE(generation ? "generation" : "edge preparation");
        if (generation) {
            Call call = ValidCall();
            call.overlap = VARIANT_TRUE;
            call.rangeSets = RangeSets({1});
            EXPECT_EQ(Generate(call), S_FALSE);
        } else {
            ASSERT_EQ(Prepare(messages_.Get(), &partial_), S_OK);
        }
        const PagedArray<TraversedPiece>& pieces = Own()->EdgePieces();
        ASSERT_EQ(pieces.count(), 2);
        for (int32_t i = 0; i < pieces.count(); ++i) {
            const TraversedPiece& p = *pieces.at(i);
            // EdgeOID is the id of the traversal row and not of the network edge: row 1 lies on
            // edge 1 and row 2 on edge 4.
            const host::Edge& edge = fixture_->Model()->EdgeAt(p.EdgeOID == 1 ? 1 : 4);
            const host::Junction& from = fixture_->Model()->JunctionAt(edge.fromJunction);
            const host::Junction& to = fixture_->Model()->JunctionAt(edge.toJunction);
            SCOPED_TRACE(p.EdgeOID);
            // Both rows cover their whole edge from 0 to 1, so their ends must equal the junction
            // coordinates exactly and no tolerance is used.
            EXPECT_EQ((std::vector<double>{p.X1, p.Y1, p.X2, p.Y2}),
                      (std::vector<double>{from.x, from.y, to.x, to.y}));
        }
    }
}

// Rows whose positions fall outside [0, 1] or whose impedance cannot be read are left out without a message.
TEST_F(AllocationPolygonGeneratorTest, TheCacheLeavesOutRowsItCannotRead) {
    std::vector<LONG> oids;
    ASSERT_EQ(traversal_->Write({{1, 1, 0.0, 1.0, 10.0, 10.0},
                                 {1, 2, 0.0, 1.0, 20.0, 10.0},
                                 {1, 3, 0.0, 1.0, 30.0, 10.0},
                                 {1, 4, 0.0, 1.0, 40.0, 10.0}},
                                &oids),
              S_OK);
    ComPtr<IFeatureClass> edges;
    // Element class 2 holds the edge rows. Changing them there, after the write, produces stored
    // values that the preparation then meets as it reads.
    ASSERT_EQ(traversal_->Result()->get_ElementClass(2, edges.GetAddressOf()), S_OK);
    // A fatal assertion inside leaves only the lambda; the test is marked as failed but goes on.
    // Without Store the new value would stay in the row object.
    const auto change = [&](LONG oid, const char16_t* field, const HxCore::Variant& value) {
        ComPtr<IRow> row;
        LONG index = -1;
        ASSERT_EQ(edges->GetRow(oid, row.GetAddressOf()), S_OK);
        ASSERT_EQ(edges->FindField(HxCore::BString(field), &index), S_OK);
        ASSERT_EQ(row->put_Value(index, value), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    };
    // The start lies past the end of the edge, outside the valid range from 0 to 1.
    change(oids[1], u"FromPosition", HxCore::Variant(1.2));
    HxCore::Variant null;
    // The type is set by hand because a new variant is VT_EMPTY, while a missing database value is
    // VT_NULL.
    null.vt = VT_NULL;
    change(oids[2], u"Cumul_Minutes", null);

    ASSERT_EQ(Prepare(messages_.Get(), &partial_), S_OK);
    std::vector<uint32_t> kept;
    for (int32_t i = 0; i < Own()->EdgePieces().count(); ++i) {
        kept.push_back(Own()->EdgePieces().at(i)->EdgeOID);
    }
    std::sort(kept.begin(), kept.end());
    // The first and last rows remain, so an unreadable row is skipped on its own and doesn't end
    // the reading of the rows after it.
    EXPECT_EQ(kept, (std::vector<uint32_t>{static_cast<uint32_t>(oids[0]), static_cast<uint32_t>(oids[3])}));
    EXPECT_TRUE(ReadMessages(messages_.Get()).empty());
    // Rows left out in this way don't count as a partial result, in contrast to excluded sources.
    EXPECT_EQ(partial_, VARIANT_FALSE);
}

// Two rows of one facility on one edge, each with one end unknown at the middle: the known ends at 0.2 and
// 0.8 give the middle by interpolation.
TEST_F(AllocationPolygonGeneratorTest, UnknownEndsBetweenKnownOnesAreInterpolated) {
    // Edge 1 is 100 m long on the x axis, so the known ends are x = 20 and x = 80. The unknown
    // position 0.5 lies (0.5 - 0.2) / (0.8 - 0.2) = half way between them, which gives 20 + 0.5 *
    // 60 = 50 for both rows.
    std::vector<EdgeRowSpec> rows = {{1, 1, 0.2, 0.5, 10.0, 3.0}, {1, 1, 0.8, 0.5, 10.0, 3.0}};
    rows[0].missingToJunction = true;
    rows[1].missingToJunction = true;
    ASSERT_EQ(traversal_->Write(rows, nullptr), S_OK);
    ASSERT_EQ(Prepare(messages_.Get(), &partial_), S_OK);
    const PagedArray<TraversedPiece>& pieces = Own()->EdgePieces();
    ASSERT_EQ(pieces.count(), 2);
    for (int32_t i = 0; i < pieces.count(); ++i) {
        const TraversedPiece& p = *pieces.at(i);
        SCOPED_TRACE(p.EdgeOID);
        // X1 and Y1 belong to the from position and X2 and Y2 to the to position, so the second
        // piece has its larger x first.
        EXPECT_NEAR(p.X1, 100.0 * p.FromPosition, 1e-9);
        EXPECT_NEAR(p.X2, 50.0, 1e-9);
        EXPECT_EQ(p.Y1, 0.0);
        EXPECT_EQ(p.Y2, 0.0);
    }
}

// A failing host call ends the set-up or the preparation with its own HRESULT.
TEST_F(AllocationPolygonGeneratorTest, HostFailuresAreReturnedAsTheyFailed) {
    ASSERT_EQ(traversal_->Write(HeadOnRows(), nullptr), S_OK);

    const struct {
        const char* operation;
        bool generation;
    } kCases[] = {
        {"ITraversalResult.get_ElementClass", true},         {"ITraversalResult.get_FieldName", true},
        {"ITraversalResult.get_Properties", true},           {"ITraversalResult.get_ElementClass", false},
        {"ITraversalResultQuery.QueryEdgeJunctions", false},
    };

    // A code that no other check in these tests expects, so finding it in the return value shows
    // that the host's failure came through without being replaced.
    constexpr HRESULT kPlanned = static_cast<HRESULT>(0x80040E01u);
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.operation) + (c.generation ? ", generation" : ", preparation"));
        // Made inside the loop, so the planned failure ends with its case and can't reach the next
        // one or the final call below.
        const host::testing::ScopedHooks hooks;
        // The first call of the named operation fails. The cases that name get_ElementClass twice
        // differ in the entry point, since generation and preparation each call it.
        host::testing::FailAt(c.operation, 1, kPlanned);
        EXPECT_EQ(c.generation ? Generate(ValidCall()) : Prepare(messages_.Get(), &partial_), kPlanned);
        TakeThreadError();
    }
    // And the generator works again afterwards.
    EXPECT_EQ(Prepare(messages_.Get(), &partial_), S_OK);
}

// The delivery of a generation's polygons: largest break first, 0.0001 as 0.0, the facility as VT_I4 per
// facility; a result whose pieces all lack length fails with 1463 after the enumerator has its polygons.
TEST_F(AllocationPolygonGeneratorTest, ResultsAreDeliveredLargestBreakFirst) {
    const struct {
        const char* label;
        std::vector<EdgeRowSpec> rows;
        HRESULT hr;
    } kCases[] = {
        {"traversed", HeadOnRows(), S_OK},
        {"no piece with a length", {{2, 1, 0.5, 0.5, 4.0, 0.0}}, E_FAIL},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(traversal_->Clear(), S_OK);
        ASSERT_EQ(traversal_->Write(c.rows, nullptr), S_OK);
        Call call = ValidCall();
        call.overlap = VARIANT_TRUE;
        call.rangeSets = RangeSets({2});
        // The stop leaves the work state in place, which lets polygons be added by hand and then
        // delivered without any surface being built.
        ASSERT_EQ(Generate(call), S_FALSE);
        ComPtr<IGeometry> polygon;
        ASSERT_EQ(CreateObject(CLSID_Polygon, &polygon), S_OK);
        // Deliberately unsorted, so that the order read back can only come from the delivery.
        for (const double value : {5.0, 0.0001, 10.0}) {
            ASSERT_TRUE(Own()->AddResult(polygon.Get(), 2, value));
        }
        // The check for usable pieces comes last: in the failing case the enumerator has been
        // filled all the same, and the loop below reads the same three values for both cases.
        EXPECT_EQ(Own()->FillPolygonEnumerator(polygons_.Get()), c.hr);
        if (FAILED(c.hr)) {
            EXPECT_EQ(TakeThreadError().description, u"No edges were traversed.");
        }
        std::vector<double> values;
        ComPtr<IAllocationPolygon> next;
        // ReleaseAndGetAddressOf frees the polygon of the previous round before the slot is
        // written again; plain GetAddressOf would leak one per round.
        while (polygons_->Next(next.ReleaseAndGetAddressOf()) == S_OK) {
            double value = -1;
            HxCore::Variant facility;
            ASSERT_EQ(next->GetBreakValue(&value), S_OK);
            ASSERT_EQ(next->GetFacility(&facility), S_OK);
            EXPECT_EQ(facility.vt, VT_I4);
            EXPECT_EQ(facility.lVal, 2);
            values.push_back(value);
        }
        EXPECT_EQ(values, (std::vector<double>{10.0, 5.0, 0.0}));
        // The work state has ended.
        EXPECT_EQ(Own()->EdgePieces().count(), 0);
    }
}

// A failing Add ends the delivery with its HRESULT, the work state ended all the same.
TEST_F(AllocationPolygonGeneratorTest, AFailingAddEndsTheDelivery) {
    ASSERT_EQ(traversal_->Write(HeadOnRows(), nullptr), S_OK);
    ComPtr<IGeometry> polygon;
    ASSERT_EQ(CreateObject(CLSID_Polygon, &polygon), S_OK);
    Call call = ValidCall();
    call.overlap = VARIANT_TRUE;
    // The sweep takes three steps: a preparation, the action whose allocations are made to fail,
    // and a check that learns whether a failure was triggered. Generation and AddResult belong to
    // the preparation, so only the delivery itself is put under failure.
    const uint64_t reached = testsupport::SweepAllocations(
        [&] {
            ASSERT_EQ(Generate(call), S_FALSE);
            TakeThreadError();
            for (const double value : {1.0, 2.0, 3.0}) {
                ASSERT_TRUE(Own()->AddResult(polygon.Get(), 1, value));
            }
        },
        [&] { hr_ = Own()->FillPolygonEnumerator(polygons_.Get()); },
        [&](bool triggered) {
            TakeThreadError();
            // Running out of memory is accepted only when a failure was really planned; success is
            // accepted either way, because a triggered failure need not be fatal to the delivery.
            EXPECT_TRUE(hr_ == S_OK || (triggered && hr_ == E_OUTOFMEMORY)) << std::hex << hr_;
            LONG count = -1;
            ASSERT_EQ(polygons_->GetCount(&count), S_OK);
            // All three polygons are there exactly when the call succeeded, so a shortened
            // delivery can't be reported as complete.
            EXPECT_EQ(count == 3, hr_ == S_OK);
            EXPECT_EQ(Own()->EdgePieces().count(), 0);
        });
    // Guards against a sweep that never met an allocation and would pass without having checked
    // anything.
    EXPECT_GT(reached, 0u);
}

TEST_F(AllocationPolygonGeneratorTest, EdgePreparationUnderFailingAllocations) {
    std::vector<EdgeRowSpec> rows = HeadOnRows();
    rows.push_back({2, 2, 0.0, 1.0, 20.0, 10.0});
    std::vector<LONG> oids;
    ASSERT_EQ(traversal_->Write(rows, &oids), S_OK);
    // No preparation step is needed, because each preparation of the edges starts afresh. The rows
    // were written beforehand, so the traversal's own allocations stay out of the sweep.
    const uint64_t reached = testsupport::SweepAllocations(
        [] {}, [&] { hr_ = Prepare(messages_.Get(), &partial_); },
        [&](bool triggered) {
            const platform::testing::ThreadError error = TakeThreadError();
            if (SUCCEEDED(hr_)) {
                return;
            }
            EXPECT_TRUE(triggered);
            // Two codes are possible, the usual one and the generator's own, depending on where
            // the allocation fails.
            EXPECT_TRUE(hr_ == E_OUTOFMEMORY || hr_ == AllocationPolygonGenerator::kOutOfMemory)
                << std::hex << hr_;
            // The generator stays usable.
            ASSERT_EQ(Prepare(messages_.Get(), &partial_), S_OK);
            // A full second preparation on the same object must find facility 1's single piece
            // again, so a failed attempt may leave neither lost nor doubled pieces.
            EXPECT_EQ(Pieces(oids[0]).size(), 1u);
        });
    EXPECT_GT(reached, 0u);
}

// A generation whose allocations fail ends with E_OUTOFMEMORY (no enumerator when it could not be made) or
// the generator's own out-of-memory code, and hands the caller's tracker its progressor back.
TEST_F(AllocationPolygonGeneratorTest, GenerationUnderFailingAllocations) {
    ASSERT_EQ(traversal_->Write(HeadOnRows(), nullptr), S_OK);
    ComPtr<ITrackCancel> tracker;
    ComPtr<IStepProgressor> progressor;
    ASSERT_EQ(CreateObject(CLSID_CancelTracker, &tracker), S_OK);
    ASSERT_EQ(CreateObject(CLSID_StepProgressor, &progressor), S_OK);
    ASSERT_EQ(tracker->putref_Progressor(progressor.Get()), S_OK);
    Call call = ValidCall();
    call.merge = VARIANT_TRUE;
    call.tracker = tracker;
    bool enumeratorRefused = false;
    // Made once for all runs: the strings and arrays would otherwise be allocated inside the sweep
    // and fail there in place of the generator's own.
    const Args args = MakeArgs(call);
    const uint64_t reached = testsupport::SweepAllocations(
        [&] { polygons_.Reset(); }, [&] { hr_ = Run(call, args); },
        [&](bool triggered) {
            const platform::testing::ThreadError error = TakeThreadError();
            ComPtr<IStepProgressor> back;
            ASSERT_EQ(tracker->get_Progressor(back.GetAddressOf()), S_OK);
            // Checked before the result is looked at, because the progressor has to be back after
            // every run, whether it succeeded or failed.
            EXPECT_EQ(back.Get(), progressor.Get());
            if (hr_ == S_FALSE) {
                return;
            }
            EXPECT_TRUE(triggered);
            EXPECT_TRUE(hr_ == E_OUTOFMEMORY || hr_ == AllocationPolygonGenerator::kOutOfMemory)
                << std::hex << hr_;
            // Collected over all runs, since only the failures that hit the enumerator's creation
            // leave polygons_ empty. Later failures return the same code but with an enumerator
            // present.
            enumeratorRefused = enumeratorRefused || (hr_ == E_OUTOFMEMORY && !polygons_);
        });
    EXPECT_GT(reached, 0u);
    // Shows that the sweep did reach the creation of the enumerator at least once.
    EXPECT_TRUE(enumeratorRefused);
}

// One bent street from (0, 0) up to (0, 100) and across to (100, 100), 200 m long: position 0.5 is the
// corner. Two rows of facility 1 come from positions 0.2 (0, 40) and 0.8 (60, 100) and meet at the corner,
// whose junction is missing. Between known ends the corner is interpolated on the straight line; a group
// that crosses a break value takes it from the feature's geometry.
TEST(AllocationPolygonGeneratorEnds, AGroupCrossingABreakTakesItsEndsFromTheGeometry) {
    host::NetworkBuilder b("Bent");
    const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
    b.AddSource("SystemJunctions", host::SourceType::SystemJunctions);
    b.AddCostAttribute("Minutes", host::Units::Minutes);
    b.AddJunction(0, 0);
    b.AddJunction(100, 100);
    host::EdgeSpec bent;
    // Junctions are numbered from 1 in the order they were added, so these are (0, 0) and (100,
    // 100).
    bent.fromJunction = 1;
    bent.toJunction = 2;
    bent.sourceId = streets;
    // The corner belongs to the geometry only and is no junction, so the model's junctions can't
    // supply its coordinates.
    bent.geometry.parts.push_back(platform::geom::Path{
        platform::geom::Vertex{0, 0}, platform::geom::Vertex{0, 100}, platform::geom::Vertex{100, 100}});
    b.AddEdge(std::move(bent));
    host::NetworkResult built = b.Build();
    ASSERT_TRUE(built.ok()) << built.error.message;
    std::unique_ptr<host::testing::ContextFixture> fixture;
    ASSERT_EQ(host::testing::ContextFixture::Create(built.network, u"Bent", u"Bent", &fixture), S_OK);
    std::unique_ptr<ServiceAreaTraversal> traversal;
    ASSERT_EQ(ServiceAreaTraversal::Create(fixture->Context(), fixture->Model(), &traversal), S_OK);
    // Both rows have a cost of 0.4 and end at 1.2, so they start at 0.8. A break at 1 therefore
    // falls within each of them.
    std::vector<EdgeRowSpec> rows = {{1, 1, 0.2, 0.5, 1.2, 0.4}, {1, 1, 0.8, 0.5, 1.2, 0.4}};
    rows[0].missingToJunction = true;
    rows[1].missingToJunction = true;
    ASSERT_EQ(traversal->Write(rows, nullptr), S_OK);

    ComPtr<IAllocationPolygonGeneratorImpl> impl;
    ASSERT_EQ(CreateObject(CLSID_AllocationPolygonGenerator, &impl), S_OK);
    auto* own = static_cast<AllocationPolygonGenerator*>(impl.Get());
    own->StopBeforeSurfaces(true);
    // Only the second end is compared, as that is the one whose junction is missing; the rows run
    // towards each other and must both end in the same point.
    const auto expectCorners = [&](double x, double y) {
        ASSERT_EQ(own->EdgePieces().count(), 2);
        for (int32_t i = 0; i < own->EdgePieces().count(); ++i) {
            EXPECT_NEAR(own->EdgePieces().at(i)->X2, x, 1e-9);
            EXPECT_NEAR(own->EdgePieces().at(i)->Y2, y, 1e-9);
        }
    };

    // No break values: interpolated.
    ComPtr<IEnvelope> extent;
    VARIANT_BOOL partial = VARIANT_FALSE;
    ASSERT_EQ(impl->PrepareEdgePieces(traversal->Result(), HxCore::BString(u"Attr_Minutes"),
                                      HxCore::BString(u"Cumul_Minutes"), HxCore::BString(u"FacilityID"), 0,
                                      &partial, nullptr, extent.GetAddressOf()),
              S_OK);
    // Half way on the straight line from (0, 40) to (60, 100) is (30, 70), a point that isn't on
    // the street.
    expectCorners(30, 70);

    // Facility 1's break at 1 lies inside both rows (0.8 to 1.2): the corner itself.
    ComPtr<IAllocationPolygonGenerator> generator;
    // The same object is used for both calls, so the generation must also replace the interpolated
    // ends that the preparation left behind.
    ASSERT_EQ(impl->QueryInterface(IID_PPV_ARGS(generator.GetAddressOf())), S_OK);
    ComPtr<IObjectArray> sets;
    ComPtr<IPartitionAccumulationRanges> ranges;
    ComPtr<IDoubleArray> values;
    ASSERT_EQ(CreateObject(CLSID_ObjectArray, &sets), S_OK);
    ASSERT_EQ(CreateObject(CLSID_PartitionAccumulationRanges, &ranges), S_OK);
    ASSERT_EQ(CreateObject(CLSID_DoubleArray, &values), S_OK);
    values->Add(1.0);
    // The index must match the facility of the rows; otherwise the break at 1 would not apply to
    // them.
    ranges->SetIndex(1);
    ranges->SetRanges(values.Get());
    sets->Add(ranges.Get());
    ComPtr<IGPMessages> messages = host::testing::NewMessageList();
    ComPtr<IEnumAllocationPolygon> polygons;
    EXPECT_EQ(generator->GeneratePolygons(traversal->Result(), HxCore::BString(u"Attr_Minutes"),
                                          HxCore::BString(u"Cumul_Minutes"), VARIANT_TRUE, VARIANT_FALSE,
                                          HxCore::BString(u"FacilityID"), 0.0, nullptr, nullptr, sets.Get(),
                                          VARIANT_TRUE, VARIANT_FALSE, nullptr, nullptr, messages.Get(),
                                          nullptr, nullptr, 0.0, &partial, polygons.GetAddressOf()),
              S_FALSE);
    TakeThreadError();
    // The corner lies 100 m along the 200 m street, which is position 0.5, so the geometry gives
    // (0, 100) where the straight line gave (30, 70).
    expectCorners(0, 100);
}

}  // namespace
}  // namespace meridane::testing
