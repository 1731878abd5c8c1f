// The location-allocation solver's class and settings: its interfaces and names, the setters' refusals
// with their codes, texts and interfaces, what each accepted value becomes, and which setters mark the
// settings as changed.

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "tests/locationallocation/LocationAllocationFixture.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

// NaN compares false with everything, so a range check written as value <= 0 would let it through.
// The NaN rows in the refusal table catch that.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Expected by the rows whose ownSource is false, apart from the cutoff that cannot be converted,
// which has its own text.
const std::u16string kInvalidArgument = u"Invalid argument.";
// The quotation marks are part of the expected source text.
const std::u16string kOwnSource = u"\"zantMeridane.TQLocationAllocationSolver\"";

using SettingsTest = LocationAllocationSolverTest;

TEST_F(SettingsTest, AnswersItsInterfacesNamesAndDefaults) {
    for (const IID& iid : {IID_ITQLocationAllocationSolver, IID_ITQLocationAllocationSolver2,
                           IID_ITQTimeAwareSolverSettings, IID_ITQTimeAwareSolverSettings2,
                           IID_ITQDateTimeSynchronizeSolverDefinition, IID_ITQSolver, IPersistStream::kIid}) {
        // Declared inside the loop, so the reference that QueryInterface hands out is released
        // before the next interface is asked for.
        ComPtr<IUnknown> answer;
        EXPECT_EQ(solver_->QueryInterface(iid, reinterpret_cast<void**>(answer.GetAddressOf())), S_OK);
    }
    HxCore::BString name;
    ASSERT_EQ(QueryAs<ITQSolver>(solver_.Get())->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Location-Allocation Solver");
    ASSERT_EQ(QueryAs<ITQSolver>(solver_.Get())->get_DisplayName(&name), S_OK);
    EXPECT_EQ(name.View(), u"Location-Allocation");
    EXPECT_EQ(ReadLocationAllocationSettings(solver_.Get()), LocationAllocationDefaults());
    ULARGE_INTEGER size{};
    EXPECT_EQ(QueryAs<IPersistStream>(solver_.Get())->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 2u);
    // Starts as VARIANT_TRUE so that the VARIANT_FALSE expected for version 3 must have been
    // written by the call. The version 4 check then starts from that false value, so both answers
    // are seen to be written, and the border lies between 3 and 4.
    VARIANT_BOOL supported = VARIANT_TRUE;
    const auto versions = QueryAs<IDocumentVersionSupport>(solver_.Get());
    EXPECT_EQ(versions->IsSupportedAtVersion(3, &supported), S_OK);
    EXPECT_EQ(supported, VARIANT_FALSE);
    EXPECT_EQ(versions->IsSupportedAtVersion(4, &supported), S_OK);
    EXPECT_EQ(supported, VARIANT_TRUE);
}

TEST_F(SettingsTest, GettersRefuseANullOutPointer) {
    // std::function gives lambdas of different types one element type, so getters of three
    // interfaces can share the loop below.
    const std::function<HRESULT()> getters[] = {
        [&] { return solver_->get_TravelDirection(nullptr); },
        [&] { return solver_->get_DefaultCutoff(nullptr); },
        [&] { return solver_->get_DefaultCapacity(nullptr); },
        [&] { return QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get())->get_TimeOfDay(nullptr); },
        [&] { return QueryAs<IPersistStream>(solver_.Get())->GetSizeMax(nullptr); },
    };
    for (const auto& get : getters) {
        EXPECT_EQ(get(), E_POINTER);
        EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
    }
}

// Every refusal: its HRESULT, its text, the interface it is raised against, and no setting changed.
TEST_F(SettingsTest, SettersRefuseOutOfRangeValuesWithTheirCodesAndChangeNothing) {
    // One row of the refusal table. The setter receives a plain IUnknown, so each row queries the
    // interface it needs.
    struct Case {
        const char* what;
        std::function<HRESULT(IUnknown*)> put;
        HRESULT hr;
        std::u16string text;
        const IID* iid;
        // When false, the error's source is left unchecked; it does not mean that the source must
        // differ from kOwnSource.
        bool ownSource;
    };

    // The interface used for the call does not decide the one reported: the market share is set
    // through this newer interface too, yet its refusal must name IID_ITQLocationAllocationSolver.
    const auto la = [](IUnknown* o) {
        return QueryAs<ITQLocationAllocationSolver2>(o);
    };
    const auto time = [](IUnknown* o) {
        return QueryAs<ITQTimeAwareSolverSettings2>(o);
    };
    const std::u16string kMarketShare = u"The target market share must be greater than 0.0 and up to 100.0.";
    const std::u16string kCapacity = u"The default capacity must be greater than 0.0.";
    // The values sit on or just past each limit: 0.0 is excluded for share and capacity, and
    // 100.000001 is just over the inclusive 100.0. Times are day counts from 30 December 1899, so
    // 25569 is 1 January 1970 and 25568.9 falls on the day before it; 2958465 is 31 December 9999,
    // so 2958466.0 is the first value past that day. 8.0 is refused as a date before 1970, while
    // 7.5 is accepted in a later test.
    const Case cases[] = {
        {"direction 2", [&](IUnknown* o) { return la(o)->put_TravelDirection(2); }, E_INVALIDARG,
         kInvalidArgument, &IID_ITQSolver, false},
        {"true-shape lines", [&](IUnknown* o) { return la(o)->put_OutputLines(zantTQOutputLineTrueShape); },
         static_cast<HRESULT>(0x8004506E),
         u"The OD Cost Matrix solver only supports no line shape or straight line shape",
         &IID_ITQLocationAllocationSolver, true},
        {"problem type 7", [&](IUnknown* o) { return la(o)->put_ProblemType(7); }, E_INVALIDARG,
         kInvalidArgument, &IID_ITQSolver, false},
        {"problem type -1", [&](IUnknown* o) { return la(o)->put_ProblemType(-1); }, E_INVALIDARG,
         kInvalidArgument, &IID_ITQSolver, false},
        {"no facilities", [&](IUnknown* o) { return la(o)->put_NumberFacilitiesToLocate(0); }, E_INVALIDARG,
         kInvalidArgument, &IID_ITQSolver, false},
        {"cutoff 0", [&](IUnknown* o) { return la(o)->put_DefaultCutoff(HxCore::Variant(0.0)); },
         E_INVALIDARG, kInvalidArgument, &IID_ITQSolver, false},
        {"cutoff NaN", [&](IUnknown* o) { return la(o)->put_DefaultCutoff(HxCore::Variant(kNaN)); },
         E_INVALIDARG, kInvalidArgument, &IID_ITQSolver, false},
        {"cutoff text", [&](IUnknown* o) { return la(o)->put_DefaultCutoff(HxCore::Variant(u"five")); },
         static_cast<HRESULT>(0x8004502E), u"Unable to convert solver input to type required by the solver.",
         &IID_ITQSolver, false},
        {"transformation 3", [&](IUnknown* o) { return la(o)->put_ImpedanceTransformation(3); }, E_INVALIDARG,
         kInvalidArgument, &IID_ITQSolver, false},
        {"parameter 0", [&](IUnknown* o) { return la(o)->put_TransformationParameter(0.0); },
         static_cast<HRESULT>(0x800450EA),
         u"The location-allocation transformation parameter cannot be zero.",
         &IID_ITQLocationAllocationSolver, true},
        {"share 0", [&](IUnknown* o) { return la(o)->put_TargetMarketSharePercentage(0.0); }, E_INVALIDARG,
         kMarketShare, &IID_ITQLocationAllocationSolver, true},
        {"share above 100", [&](IUnknown* o) { return la(o)->put_TargetMarketSharePercentage(100.000001); },
         E_INVALIDARG, kMarketShare, &IID_ITQLocationAllocationSolver, true},
        {"share NaN", [&](IUnknown* o) { return la(o)->put_TargetMarketSharePercentage(kNaN); }, E_INVALIDARG,
         kMarketShare, &IID_ITQLocationAllocationSolver, true},
        {"capacity 0", [&](IUnknown* o) { return la(o)->put_DefaultCapacity(0.0); }, E_INVALIDARG, kCapacity,
         &IID_ITQLocationAllocationSolver2, true},
        {"capacity NaN", [&](IUnknown* o) { return la(o)->put_DefaultCapacity(kNaN); }, E_INVALIDARG,
         kCapacity, &IID_ITQLocationAllocationSolver2, true},
        {"time 8.0", [&](IUnknown* o) { return time(o)->put_TimeOfDay(8.0); },
         static_cast<HRESULT>(0x8004510F), u"TimeOfDay value is before Jan. 1, 1970.",
         &IID_ITQTimeAwareSolverSettings2, true},
        {"time 25568.9", [&](IUnknown* o) { return time(o)->put_TimeOfDay(25568.9); },
         static_cast<HRESULT>(0x8004510F), u"TimeOfDay value is before Jan. 1, 1970.",
         &IID_ITQTimeAwareSolverSettings2, true},
        {"time after 9999", [&](IUnknown* o) { return time(o)->put_TimeOfDay(2958466.0); },
         static_cast<HRESULT>(0x80045110), u"TimeOfDay value is after Dec. 31, 9999.",
         &IID_ITQTimeAwareSolverSettings2, true},
        {"usage 3", [&](IUnknown* o) { return time(o)->put_TimeOfDayUsage(3); }, E_INVALIDARG,
         kInvalidArgument, &IID_ITQTimeAwareSolverSettings2, false},
        {"synchronize 6",
         [&](IUnknown* o) {
             // Queried in place because neither helper above returns the interface that has this
             // setter.
             return QueryAs<ITQDateTimeSynchronizeSolverDefinition>(o)->put_DateTimeSynchronizeUsage(6);
         },
         E_INVALIDARG, kInvalidArgument, &IID_ITQDateTimeSynchronizeSolverDefinition, false},
    };
    // Customising first means that a refused setter which fell back to a default would show up as
    // a change, where a fresh solver could hide it.
    CustomiseLocationAllocationSolver(solver_.Get());
    // Taken once, before the loop, so every row is compared with the same state and a change
    // slipped in by one row keeps failing in the rows after it.
    const LocationAllocationSettings before = ReadLocationAllocationSettings(solver_.Get());
    for (const Case& c : cases) {
        // All rows fail at the same source lines, so the trace is what tells which one did.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.put(solver_.Get()), c.hr);
        // The error is taken straight after the setter, before the settings are read back, because
        // those calls on the solver could replace the thread's error.
        const platform::testing::ThreadError error = TakeThreadError();
        EXPECT_EQ(error.description, c.text);
        EXPECT_EQ(error.guid, *c.iid);
        if (c.ownSource) {
            EXPECT_EQ(error.source, kOwnSource);
        }
        EXPECT_EQ(ReadLocationAllocationSettings(solver_.Get()), before);
    }
}

// Covers the accepted side of the limits: 100.0 is the inclusive top of the market share, a
// negative transformation parameter passes since just zero is refused, and the text "5" converts
// where "five" does not.
TEST_F(SettingsTest, AcceptedValuesAreStoredAsTheGettersAnswerThem) {
    ASSERT_EQ(solver_->put_TargetMarketSharePercentage(100.0), S_OK);
    ASSERT_EQ(solver_->put_TransformationParameter(-2.0), S_OK);
    ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant(u"5")), S_OK);
    ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get())->put_TimeOfDay(7.5), S_OK);
    // Starting from the defaults and changing four fields lets one comparison prove both that the
    // values were stored and that the other settings compared stayed as they were.
    LocationAllocationSettings expected = LocationAllocationDefaults();
    expected.marketShare = 100.0;
    expected.parameter = -2.0;
    expected.cutoff = 5.0;
    expected.timeOfDay = 7.5;
    EXPECT_EQ(ReadLocationAllocationSettings(solver_.Get()), expected);
    HxCore::Variant cutoff;
    ASSERT_EQ(solver_->get_DefaultCutoff(&cutoff), S_OK);
    // The cutoff was given as text, so VT_R8 shows that the setter keeps the converted number and
    // not the VARIANT it received.
    EXPECT_EQ(cutoff.vt, VT_R8);

    // An empty VARIANT clears the cutoff, which then reads as NULL.
    ASSERT_EQ(solver_->put_DefaultCutoff(HxCore::Variant()), S_OK);
    // The variable still holds the 5.0 read above. Clearing it leaves VT_EMPTY, so the VT_NULL
    // expected below can come from nothing but the getter.
    cutoff.Clear();
    ASSERT_EQ(solver_->get_DefaultCutoff(&cutoff), S_OK);
    EXPECT_EQ(cutoff.vt, VT_NULL);
}

// IsDirty answers S_OK for changed and S_FALSE for unchanged. Both are success codes, so the test
// compares exact values; a SUCCEEDED check would pass either way.
TEST_F(SettingsTest, OnlyTheTimeSettersMarkTheSettingsChanged) {
    const auto persist = QueryAs<IPersistStream>(solver_.Get());
    ASSERT_EQ(persist->IsDirty(), S_FALSE);
    CustomiseLocationAllocationSolver(solver_.Get());
    // The customisation ends with the time setters: the flag is theirs. A fresh solver with only the
    // location-allocation setters stays clean.
    EXPECT_EQ(persist->IsDirty(), S_OK);
    // The first solver is already marked as changed, so it could no longer show that these setters
    // leave the flag alone.
    const auto other = NewLocationAllocationSolver();
    ASSERT_EQ(other->put_ProblemType(zantTQLAPTMaximizeCoverage), S_OK);
    ASSERT_EQ(other->put_DefaultCapacity(3.0), S_OK);
    ASSERT_EQ(other->put_DefaultCutoff(HxCore::Variant(3.0)), S_OK);
    EXPECT_EQ(QueryAs<IPersistStream>(other.Get())->IsDirty(), S_FALSE);
    // A single time setter is enough to turn the answer from S_FALSE to S_OK, on the same object
    // that the three setters above left unchanged.
    ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings2>(other.Get())->put_TimeOfDayIsUTC(VARIANT_TRUE), S_OK);
    EXPECT_EQ(QueryAs<IPersistStream>(other.Get())->IsDirty(), S_OK);
}

// The synchronize setting and the time-of-day usage belong to different interfaces of one object,
// and writing the first must rewrite the second. Each step is checked twice, through the public
// getter and through the implementation's own UsesTimeOfDay.
TEST_F(SettingsTest, SynchronizingTurnsTheTimeOfDayOnAndOff) {
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get());
    const auto sync = QueryAs<ITQDateTimeSynchronizeSolverDefinition>(solver_.Get());
    ASSERT_EQ(sync->put_DateTimeSynchronizeUsage(zantTQDateTimeSynchronizeToMapDateAndTimeOfDay), S_OK);
    ULONG usage = 0;
    ASSERT_EQ(time->get_TimeOfDayUsage(&usage), S_OK);
    EXPECT_EQ(usage, static_cast<ULONG>(zantTQTimeOfDayUseAsStartTime));
    EXPECT_TRUE(SolverOf(solver_.Get())->UsesTimeOfDay());
    // Has to follow the step that turned the usage on; otherwise the not-used answer could be just
    // the state the solver began with.
    ASSERT_EQ(sync->put_DateTimeSynchronizeUsage(zantTQDateTimeSynchronizeToNone), S_OK);
    ASSERT_EQ(time->get_TimeOfDayUsage(&usage), S_OK);
    EXPECT_EQ(usage, static_cast<ULONG>(zantTQTimeOfDayNotUsed));
    EXPECT_FALSE(SolverOf(solver_.Get())->UsesTimeOfDay());
}

TEST_F(SettingsTest, TheResetRestoresEveryDefault) {
    // Without this step the comparison would pass even if the reset did nothing, because a fresh
    // solver already reads as the defaults.
    CustomiseLocationAllocationSolver(solver_.Get());
    SolverOf(solver_.Get())->ResetSettings();
    EXPECT_EQ(ReadLocationAllocationSettings(solver_.Get()), LocationAllocationDefaults());
}

}  // namespace
}  // namespace meridane::testing
