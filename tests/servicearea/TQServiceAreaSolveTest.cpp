// The service area solver's Solve on a grid network of the host: the refusals in their order, the warning
// of a solve that only keeps its traversal result, the two settings the solve rewrites, the time-zone and
// excluded-source checks, the dispatch to the solve paths (which this build does not have yet), the
// diagnostics record and the context's result and progressor around the solve.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/model/GridGenerator.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "solver/TQSolverConfiguration.h"
#include "tests/host/solve/SolveFakes.h"
#include "tests/servicearea/ServiceAreaSolverFixture.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::TakeThreadError;

// Solves on a grid of 5 by 5 junctions. Tests with several cases call SetUpGrid again for each
// one, which replaces the solver, the grid, the context and the message list, so no case sees the
// settings, rows or messages of the one before.
class ServiceAreaSolveTest : public ServiceAreaSolverTest {
protected:
    ServiceAreaSolveTest()
        : configuration_(CLSID_TQSolverConfiguration, CreateThroughFactory<TQSolverConfiguration>) {}

    void SetUp() override { SetUpGrid(0); }

    // A grid of two hierarchy levels, with timeZoneBands time zones (0: none).
    void SetUpGrid(int32_t timeZoneBands) {
        // Runs the base set-up again on every call, because that is where the new solver comes
        // from; the steps below then prepare that solver.
        ServiceAreaSolverTest::SetUp();
        // The registration is made in the constructor, where ASSERT cannot be used, so its outcome
        // is checked here.
        ASSERT_EQ(configuration_.Result(), S_OK);
        host::GridOptions options;
        options.timeZoneBands = timeZoneBands;
        options.hierarchyLevels = 2;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 5, .cols = 5, .spacing = 100.0, .seed = 3}, options, u"Grid", &grid_),
                  S_OK);
        // The impedance name also shows up in the context: the Facilities table built below has a
        // field Breaks_Minutes, which a later test deletes.
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())
                      ->put_ImpedanceAttributeName(HxCore::BString(u"Minutes")),
                  S_OK);
        ASSERT_EQ(
            QueryAs<ITQSolverImpl>(solver_.Get())
                ->BuildContext(grid_->Dataset(), HxCore::BString(u"SA"), TQSolver::kCurrentSchemaVersion,
                               VARIANT_TRUE, context_.ReleaseAndGetAddressOf()),
            S_OK);
        // The impedance was named before the building, so the building leaves the breaks to the test.
        ASSERT_EQ(solver_->put_DefaultBreaks(Doubles({5.0, 10.0}).Get()), S_OK);
        // A new list for each grid, so that a test which looks at the last message cannot find one
        // from an earlier solve.
        messages_ = host::testing::NewMessageList();
    }

    ComPtr<ITable> Class(std::u16string_view name) const {
        ComPtr<IClassContainer> classes;
        EXPECT_EQ(context_->get_Classes(classes.GetAddressOf()), S_OK);
        ComPtr<IUnknown> table;
        EXPECT_EQ(classes->get_ClassByName(HxCore::BString(name), table.GetAddressOf()), S_OK);
        return QueryAs<ITable>(table.Get());
    }

    // Facilities at the junctions, named F<junction>, located.
    void PlaceFacilities(const std::vector<int32_t>& junctions) {
        // All names are made before the first point, and the vector outlives the points, so a
        // point may refer to its name without the string moving. Junction 12 gives the name F12,
        // which the time-zone refusal quotes.
        std::vector<std::u16string> names;
        names.reserve(junctions.size());
        std::vector<host::testing::NamedPoint> points;
        for (const int32_t j : junctions) {
            names.push_back(u"F" + platform::text::FromUtf8(std::to_string(j)));
        }
        for (size_t i = 0; i < junctions.size(); ++i) {
            const auto& junction = grid_->Model()->JunctionAt(junctions[i]);
            points.push_back({names[i], junction.x, junction.y});
        }
        const ComPtr<ITable> table = Class(u"Facilities");
        std::vector<LONG> oids;
        ASSERT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        // Inserting only stores names and coordinates. This call works on the whole table, so rows
        // placed earlier are handed to it as well.
        ASSERT_EQ(grid_->LocateRows(table.Get(), nullptr), S_OK);
    }

    // A facility far off the network: it gets no location.
    void PlaceUnlocatedFacility() {
        // The grid spans about 400 units each way, four gaps of 100, and this point lies at
        // 10,000,000. The tests that use it call PlaceFacilities first, so the row is added after
        // LocateRows has run.
        const ComPtr<ITable> table = Class(u"Facilities");
        std::vector<LONG> oids;
        const std::vector<host::testing::NamedPoint> away = {{u"Away", 1e7, 1e7}};
        ASSERT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), away, &oids), S_OK);
    }

    // Calls SolveBody on the class behind the interface, with the fixture's context and messages.
    // A caller that does not care about the partial flag still has a real variable passed for it.
    HRESULT Solve(VARIANT_BOOL* partial = nullptr, ITrackCancel* cancel = nullptr) {
        VARIANT_BOOL ignored = VARIANT_FALSE;
        return TQServiceAreaSolver::From(QueryAs<ITQSolver>(solver_.Get()).Get())
            ->SolveBody(context_.Get(), messages_.Get(), cancel, partial ? partial : &ignored);
    }

    // Only the traversal result is asked for: a solve that reaches the paths succeeds.
    void AskForNoOutput() {
        // The traversal result is on in a fresh solver, so it is the one thing still produced
        // after these two calls. Any output a test wants has to be set after this helper, which
        // would otherwise switch it off again.
        ASSERT_EQ(solver_->put_OutputPolygons(zantTQOutputPolygonNone), S_OK);
        ASSERT_EQ(solver_->put_OutputLines(zantTQOutputLineNone), S_OK);
    }

    std::vector<host::testing::MessageRecord> Messages() const {
        return host::testing::ReadMessages(messages_.Get());
    }

    std::unique_ptr<host::testing::ContextFixture> grid_;
    ComPtr<ISolveContext> context_;
    ComPtr<IGPMessages> messages_;

private:
    platform::com::testing::ScopedClassRegistration configuration_;
};

TEST_F(ServiceAreaSolveTest, RefusalsComeInTheirOrder) {
    struct Case {
        const char* what;
        // Runs after the new set-up, so it changes only what the case is about. An ASSERT inside
        // it leaves just this function, which is why the loop wraps the call in
        // ASSERT_NO_FATAL_FAILURE.
        std::function<void()> arrange;
        HRESULT hr;
        std::u16string description;
    };

    // The order of the checks shows in cases that break two rules at once. The first ones have no
    // facility either, yet they expect the output or the break error, so those checks must come
    // before the facility count.
    const Case kCases[] = {
        {"no output at all",
         [this] {
             // Switching polygons and lines off is not enough for this refusal, because the
             // traversal result alone still counts as something to solve for.
             AskForNoOutput();
             ASSERT_EQ(solver_->put_CreateTraversalResult(VARIANT_FALSE), S_OK);
         },
         static_cast<HRESULT>(0x80045071),
         u"No output options have been set on the service area solver.  The solver must return polygons, "
         u"lines "
         u"or both."},
        {"no default breaks, before the facilities",
         [this] { ASSERT_EQ(solver_->put_DefaultBreaks(Doubles({}).Get()), S_OK); },
         static_cast<HRESULT>(0x8004502F), u"Invalid break values."},
        {"no positive default break",
         [this] {
             // Together with the zero case below, this shows that a break has to be greater than 0
             // to count, and that a list without one is refused like an empty list.
             ASSERT_EQ(solver_->put_DefaultBreaks(Doubles({-1, -2}).Get()), S_OK);
         },
         static_cast<HRESULT>(0x8004502F), u"Invalid break values."},
        {"a zero default break",
         [this] { ASSERT_EQ(solver_->put_DefaultBreaks(Doubles({0.0}).Get()), S_OK); },
         static_cast<HRESULT>(0x8004502F), u"Invalid break values."},
        {"no facility", [] {}, static_cast<HRESULT>(0x8004501D),
         u"Insufficient number of valid locations in \"Facilities\"."},
        {"an unlocated facility",
         [this] {
             PlaceFacilities({12});
             PlaceUnlocatedFacility();
             // With invalid locations ignored, the same mix of located and unlocated facilities is
             // solved and reported as partial, as a later test shows. Turning that off makes the
             // one unlocated row a refusal.
             ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_IgnoreInvalidLocations(VARIANT_FALSE),
                       S_OK);
         },
         static_cast<HRESULT>(0x8004502C), u"Invalid locations detected."},
        {"detailed polygons over the hierarchy, after the facilities",
         [this] {
             // The facility has to be there: without it the solve would stop earlier, at the
             // facility count, and never reach the check of polygon type against hierarchy.
             PlaceFacilities({12});
             ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_UseHierarchy(VARIANT_TRUE), S_OK);
             ASSERT_EQ(solver_->put_OutputPolygons(zantTQOutputPolygonDetailed), S_OK);
         },
         E_INVALIDARG, u"Unable to solve because polygon type is detailed and hierarchy is enabled."},
        {"every edge source excluded",
         [this] {
             PlaceFacilities({12});
             ASSERT_EQ(
                 solver_->put_ExcludeSourcesFromPolygons(Strings({u"Grid", u"Streets", u"Edges"}).Get()),
                 S_OK);
         },
         E_INVALIDARG, u"All edge sources are excluded from polygon generation."},
        {"polygons go to their path", [this] { PlaceFacilities({12}); }, S_OK, u""},
        {"simplified polygons over the hierarchy go to the TIN path",
         [this] {
             // The polygon type stays at its default, simplified, so the hierarchy alone separates
             // this case from the successful polygon case above.
             PlaceFacilities({12});
             ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver_.Get())->put_UseHierarchy(VARIANT_TRUE), S_OK);
         },
         E_NOTIMPL, u"Service-area polygons over the hierarchy are not available in this build."},
        {"lines go to theirs",
         [this] {
             // The order matters, since AskForNoOutput sets the lines to none as well. Lines asked
             // for before it would be lost, leaving a solve for the traversal result only.
             PlaceFacilities({12});
             AskForNoOutput();
             ASSERT_EQ(solver_->put_OutputLines(zantTQOutputLineTrueShape), S_OK);
         },
         S_OK, u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(SetUpGrid(0));
        ASSERT_NO_FATAL_FAILURE(c.arrange());
        EXPECT_EQ(Solve(), c.hr);
        // Successful cases expect an empty description, so this also shows that a solve which
        // returns S_OK leaves no error text behind.
        EXPECT_EQ(TakeThreadError().description, c.description);
    }
}

TEST_F(ServiceAreaSolveTest, AMissingBreaksFieldWarnsThenRefusesTheContext) {
    PlaceFacilities({12});
    const ComPtr<ITable> facilities = Class(u"Facilities");
    LONG index = -1;
    ASSERT_EQ(facilities->FindField(HxCore::BString(u"Breaks_Minutes"), &index), S_OK);
    // The index starts at -1 and must have become a real one, because it is passed to get_Field
    // next.
    ASSERT_GE(index, 0);
    ComPtr<IFields> fields;
    ASSERT_EQ(facilities->get_Fields(fields.GetAddressOf()), S_OK);
    ComPtr<IField> field;
    ASSERT_EQ(fields->get_Field(index, field.GetAddressOf()), S_OK);
    ASSERT_EQ(facilities->DeleteField(field.Get()), S_OK);
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045023));
    EXPECT_EQ(TakeThreadError().description, u"Invalid context.");
    // Two codes are involved: the solve returns 0x80045023 for the context, while the message that
    // names the missing field carries 0x8004500D. The message is looked for at the end of the
    // list, as the last thing written before the refusal.
    const auto messages = Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, u"Field Breaks_Minutes missing in Facilities.");
    // The code has its top bit set and would be negative as a signed 32-bit number, so both sides
    // are compared as unsigned.
    EXPECT_EQ(static_cast<uint32_t>(messages.back().code), 0x8004500Du);
}

TEST_F(ServiceAreaSolveTest, OnlyATraversalResultWarnsAndIgnoredLocationsMakeItPartial) {
    PlaceFacilities({12, 6});
    // Two facilities are located and this one is not. Ignoring invalid locations is left as the
    // fresh solver has it, so the solve goes on with the two and sets the partial flag.
    PlaceUnlocatedFacility();
    AskForNoOutput();
    VARIANT_BOOL partial = VARIANT_FALSE;
    ASSERT_EQ(Solve(&partial), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    EXPECT_EQ(partial, VARIANT_TRUE);
    // The whole list is searched, since the solve may write other messages before or after the
    // warning.
    bool warned = false;
    for (const auto& message : Messages()) {
        warned |=
            message.text == u"No polygon or line output options have been set on the service area solver.";
    }
    EXPECT_TRUE(warned);

    // All facilities located: a whole solution.
    ASSERT_NO_FATAL_FAILURE(SetUpGrid(0));
    PlaceFacilities({12});
    AskForNoOutput();
    // The flag still holds VARIANT_TRUE from the first solve, so reading VARIANT_FALSE afterwards
    // proves that the solve writes it in both cases.
    ASSERT_EQ(Solve(&partial), S_OK);
    EXPECT_EQ(partial, VARIANT_FALSE);
}

TEST_F(ServiceAreaSolveTest, TheSolveRewritesTheTimeUsageAndTheOverlapOfMergedPolygons) {
    const auto time = QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get());
    PlaceFacilities({12});
    ASSERT_EQ(solver_->put_TravelDirection(zantTQTravelDirectionToFacility), S_OK);
    // A start time does not fit travel towards the facility. The solve is expected to turn it into
    // an end time on the solver itself, not just for its own run, which is why the settings are
    // read back afterwards.
    ASSERT_EQ(time->put_TimeOfDayUsage(zantTQTimeOfDayUseAsStartTime), S_OK);
    // Overlap is on in a fresh solver, so the VARIANT_FALSE read below can only come from the
    // solve, which drops overlap when ranges are merged.
    ASSERT_EQ(solver_->put_MergeSimilarPolygonRanges(VARIANT_TRUE), S_OK);
    EXPECT_EQ(Solve(), S_OK);
    const ServiceAreaSettings s = ReadServiceAreaSettings(solver_.Get());
    EXPECT_EQ(s.timeOfDayUsage, zantTQTimeOfDayUseAsEndTime);
    EXPECT_EQ(s.overlapPolygons, VARIANT_FALSE);

    // Lines run with the polygons and the hierarchy switched off; the settings come back after.
    ASSERT_NO_FATAL_FAILURE(SetUpGrid(0));
    PlaceFacilities({12});
    AskForNoOutput();
    ASSERT_EQ(solver_->put_OutputLines(zantTQOutputLineTrueShapeWithMeasure), S_OK);
    EXPECT_EQ(Solve(), S_OK);
    EXPECT_EQ(ReadServiceAreaSettings(solver_.Get()).outputPolygons, zantTQOutputPolygonNone);
    // This new solver does not merge, so its overlap setting has to survive the solve unchanged.
    EXPECT_EQ(ReadServiceAreaSettings(solver_.Get()).overlapPolygons, VARIANT_TRUE);
}

TEST_F(ServiceAreaSolveTest, ExcludedSourcesCompareExactlyAndOnlyForPolygons) {
    // The name is read from the dataset, not written out here, so the test does not depend on what
    // the grid generator calls its source.
    HxCore::BString sourceName;
    {
        ComPtr<INetworkSource> source;
        ASSERT_EQ(grid_->Dataset()->get_Source(0, source.GetAddressOf()), S_OK);
        ASSERT_EQ(source->get_Name(&sourceName), S_OK);
    }
    const std::u16string name(sourceName.View());
    std::u16string upper = name;
    for (char16_t& c : upper) {
        // Changes only the letters a to z: 'd' is 0x64, and 0x64 - 0x61 + 0x41 gives 0x44, 'D'.
        // Other characters stay as they are.
        c = (c >= u'a' && c <= u'z') ? c - u'a' + u'A' : c;
    }
    // A name without lower-case letters would make the second case the same as the first, with the
    // opposite expectation.
    ASSERT_NE(upper, name);

    struct Case {
        std::u16string excluded;
        bool polygons;
        std::u16string description;
    };

    const Case kCases[] = {
        {name, true, u"All edge sources are excluded from polygon generation."},
        {upper, true, u""},
        {name, false, u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.excluded));
        ASSERT_NO_FATAL_FAILURE(SetUpGrid(0));
        PlaceFacilities({12});
        // The extra name matches no source in these cases, so the result depends on the second
        // entry alone and shows that an unmatched entry does no harm.
        ASSERT_EQ(solver_->put_ExcludeSourcesFromPolygons(Strings({u"Other", c.excluded}).Get()), S_OK);
        if (!c.polygons) {
            AskForNoOutput();
            ASSERT_EQ(solver_->put_OutputLines(zantTQOutputLineTrueShape), S_OK);
        }
        // Lines alone never look at the excluded sources; polygons compare their names exactly.
        EXPECT_EQ(SUCCEEDED(Solve()), c.description.empty());
        EXPECT_EQ(TakeThreadError().description, c.description);
    }
}

TEST_F(ServiceAreaSolveTest, FacilitiesComparedAcrossAreasMustLieInOneTimeZone) {
    struct Case {
        const char* what;
        VARIANT_BOOL overlapPolygons;
        VARIANT_BOOL merge;
        bool refused;
    };

    // Either switch is enough for the refusal: the first case turns only overlap off, the second
    // turns only merging on. The third has neither, and the same two facilities are accepted.
    const Case kCases[] = {
        {"non-overlapping polygons", VARIANT_FALSE, VARIANT_FALSE, true},
        {"merged polygons", VARIANT_TRUE, VARIANT_TRUE, true},
        {"overlapping polygons", VARIANT_TRUE, VARIANT_FALSE, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The other tests run on a grid without time zones, where facilities cannot differ in
        // theirs; this one needs two bands.
        ASSERT_NO_FATAL_FAILURE(SetUpGrid(2));
        // The first and the last column lie in different zones.
        PlaceFacilities({1, 25});
        ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get())->put_TimeOfDayUsage(1), S_OK);
        ASSERT_EQ(solver_->put_OverlapPolygons(c.overlapPolygons), S_OK);
        ASSERT_EQ(solver_->put_MergeSimilarPolygonRanges(c.merge), S_OK);
        const HRESULT hr = Solve();
        // Read straight after the solve and kept, because both branches below compare it.
        const std::u16string text = TakeThreadError().description;
        if (c.refused) {
            EXPECT_EQ(hr, static_cast<HRESULT>(0x80045114));
            EXPECT_EQ(
                text,
                u"Location \"F1\" in \"Facilities\" is in a different time zone from location \"F25\".  The "
                u"service area solver does not support facilities in different time zones when generating "
                u"non-overlapping polygons, merged polygons or non-overlapping lines.");
        } else {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(text, u"");
        }
    }
}

TEST_F(ServiceAreaSolveTest, TheDiagnosticsRecordAndTheResultAroundTheSolve) {
    PlaceFacilities({12});
    AskForNoOutput();
    ComPtr<IPropertySet> overrides;
    ASSERT_EQ(host::testing::CreateObject(CLSID_PropertySet, &overrides), S_OK);
    // This override asks for the diagnostics record, which the test then expects as the last
    // message, with code 30210 and text that opens with the component's name.
    ASSERT_EQ(
        overrides->SetProperty(HxCore::BString(u"ReturnPerformanceMetrics"), HxCore::Variant(int32_t{1})),
        S_OK);
    ASSERT_EQ(QueryAs<ITQSolverOverrides>(solver_.Get())->put_SolverOverrides(overrides.Get()), S_OK);
    const ComPtr<host::testing::FakeResult> result = host::testing::FakeResult::Make();
    ASSERT_EQ(QueryAs<ISolveContextEdit>(context_.Get())->putref_Result(result.Get()), S_OK);
    ComPtr<ITrackCancel> cancel;
    ASSERT_EQ(host::testing::CreateObject(CLSID_CancelTracker, &cancel), S_OK);
    ComPtr<IStepProgressor> progressor;
    ASSERT_EQ(host::testing::CreateObject(CLSID_StepProgressor, &progressor), S_OK);
    // The progressor is reached through the cancel tracker, so the solve can take it over and must
    // put the same object back; the pointer comparison below checks that.
    ASSERT_EQ(cancel->putref_Progressor(progressor.Get()), S_OK);
    ASSERT_EQ(Solve(nullptr, cancel.Get()), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

    const auto messages = Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().code, 30210);
    // A position of 0 means the text starts with this; find gives npos when it is absent, which
    // fails as well.
    EXPECT_EQ(messages.back().text.find(u"{\"Component\": \"TQServiceAreaSolver\""), 0U)
        << platform::text::ToUtf8(messages.back().text);
    // The result is back and the progressor handed back, hidden.
    ComPtr<ITQResult> current;
    ASSERT_EQ(context_->get_Result(current.GetAddressOf()), S_OK);
    EXPECT_EQ(current.Get(), static_cast<ITQResult*>(result.Get()));
    ComPtr<IStepProgressor> after;
    ASSERT_EQ(cancel->get_Progressor(after.GetAddressOf()), S_OK);
    EXPECT_EQ(after.Get(), progressor.Get());
    // Starts as VARIANT_TRUE, so VARIANT_FALSE has to come from the progressor.
    VARIANT_BOOL visible = VARIANT_TRUE;
    ASSERT_EQ(progressor->get_IsVisible(&visible), S_OK);
    EXPECT_EQ(visible, VARIANT_FALSE);

    // A refused solve leaves the result detached.
    ASSERT_EQ(Class(u"Facilities")->Truncate(), S_OK);
    EXPECT_EQ(Solve(nullptr, cancel.Get()), static_cast<HRESULT>(0x8004501D));
    // The pointer still holds the result from the check above and has to let go of it before it
    // receives the new value.
    ASSERT_EQ(context_->get_Result(current.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(current, nullptr);
    (void)TakeThreadError();
}

}  // namespace
}  // namespace meridane::testing
