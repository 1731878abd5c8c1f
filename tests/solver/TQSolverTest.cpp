// The solver base's object model through the test solver: the defaults of a fresh solver, the interfaces it
// answers, the reset, the statistics, the bound network objects and barrier classes, and the copy of a
// definition onto another solver.

#include <cmath>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/com/errorinfo.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/Module.h"
#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/SolverSettings.h"
#include "tests/solver/TestSolver.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/HandNetwork.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::IdentityOf;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// Each test creates its own TestSolver and looks at it from two sides: through the COM interfaces
// that callers use, and through TestSolver::From, which gives direct access to members such as
// timers_ and accumulateAttributeNames_. ReadSettings turns a solver into a SolverSettings value,
// so whole states can be compared at once; Customise moves a solver off its defaults and
// FreshSettings is the baseline to compare with. Failing calls are checked by their HRESULT and,
// in several tests, by the description that TakeThreadError returns. The lifetime tests compare
// ModuleLockCount before and after instead of expecting zero.
class TQSolverTest : public AttributeParameterTest {
protected:
    // A context on the hand network.
    static std::unique_ptr<host::testing::ContextFixture> HandContext(std::u16string_view dataset) {
        // Stays null when Create fails, because EXPECT_EQ records the failure and carries on.
        // ASSERT_EQ cannot be used here, since it needs a function returning void, so callers must
        // check the returned pointer before using it.
        std::unique_ptr<host::testing::ContextFixture> fixture;
        EXPECT_EQ(host::testing::ContextFixture::Create(host::testing::BuildHandNetwork().network, u"Test",
                                                        dataset, &fixture),
                  S_OK);
        return fixture;
    }
};

// The settings of a solver nobody has touched.
SolverSettings FreshSettings() {
    // Only the four fields below are set by hand; the others keep what SolverSettings starts with.
    // A solver default that differs from that starting value has to be added here, or the fresh,
    // reset and copy tests all fail on the comparison.
    SolverSettings s;
    s.restrictUTurns = 1;
    s.ignoreInvalidLocations = VARIANT_TRUE;
    s.resetHierarchyRangesOnBind = VARIANT_TRUE;
    s.testValue = TestSolver::kDefaultTestValue;
    return s;
}

TEST_F(TQSolverTest, FreshSolverHasTheDefaults) {
    const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
    ASSERT_TRUE(solver);
    // One comparison covers every field that SolverSettings compares, so a failure here means that
    // either the constructor's defaults or FreshSettings has changed.
    EXPECT_EQ(ReadSettings(solver.Get()), FreshSettings());
    // The accumulate names are an empty list, not a missing one.
    EXPECT_TRUE(TestSolver::From(solver.Get())->accumulateAttributeNames_);
    // S_FALSE is the IPersistStream answer for an object with nothing to save, so setting the
    // defaults during construction must not mark the solver as changed.
    EXPECT_EQ(QueryAs<IPersistStream>(solver.Get())->IsDirty(), S_FALSE);
    // Starts at the opposite of the expected answer, so a getter that returns S_OK without writing
    // its result is caught.
    VARIANT_BOOL flag = VARIANT_FALSE;
    EXPECT_EQ(solver->get_SupportsHierarchy(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    flag = VARIANT_FALSE;
    EXPECT_EQ(solver->get_AlwaysTrueFlag(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    ComPtr<ITravelMode> mode;
    // S_FALSE is a success code. A caller that tests only with SUCCEEDED gets a null mode here and
    // has to check the pointer as well.
    EXPECT_EQ(
        QueryAs<ITQSolverTravelModeDefinition>(solver.Get())->get_AppliedTravelMode(mode.GetAddressOf()),
        S_FALSE);
    EXPECT_FALSE(mode);
    // The reference date is a whole day.
    const double reference = TestSolver::From(solver.Get())->ReferenceDate();
    EXPECT_GT(reference, 25569.0);
    // A date with a time of day has a fraction: 30000.5 would be compared with its floor, 30000.0,
    // and fail.
    EXPECT_EQ(reference, std::floor(reference));
}

TEST_F(TQSolverTest, AnswersTheSharedInterfacesOnOneIdentity) {
    const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
    ASSERT_TRUE(solver);
    // COM promises a stable pointer only for IUnknown. Other interface pointers of one object may
    // differ from each other, so sameness is judged by comparing identities.
    const ComPtr<IUnknown> identity = IdentityOf(solver.Get());
    const IID shared[] = {
        ITQSolver::kIid,
        IID_ITQSolverImpl,
        IID_ITQSolverDefinition,
        IID_ITQSolverTravelModeDefinition,
        IID_ITQSolverDefinitionImpl,
        IID_ITQSolverOutputGeneralization,
        IID_ITQSolverOutputGeneralizationImpl,
        IID_ITQSolverOverrides,
        IPersistStream::kIid,
        IPersist::kIid,
        IDocumentVersionSupport::kIid,
        IID_ITQSolverForwardStar,
        IID_IXMLSerialize,
        IID_IJSONObjectSerialize,
        IID_ITQSolverOutputSettings,
        IID_IClassID,
    };
    for (const IID& iid : shared) {
        ComPtr<IUnknown> answer;
        // A failed query ends the test here, before the null answer could reach IdentityOf.
        ASSERT_EQ(solver->QueryInterface(iid, reinterpret_cast<void**>(answer.GetAddressOf())), S_OK);
        EXPECT_EQ(IdentityOf(answer.Get()), identity);
    }
    // IPersist is the IPersistStream table itself.
    void* persist = nullptr;
    // Kept as raw void pointers so that the comparison sees the exact addresses QueryInterface
    // handed out, without any conversion between interface types.
    void* persistStream = nullptr;
    ASSERT_EQ(solver->QueryInterface(IPersist::kIid, &persist), S_OK);
    ASSERT_EQ(solver->QueryInterface(IPersistStream::kIid, &persistStream), S_OK);
    EXPECT_EQ(persist, persistStream);
    // Each successful QueryInterface added a reference that no smart pointer owns, so both must be
    // released by hand. The cast works for either interface because every COM interface begins
    // with the IUnknown methods.
    static_cast<IUnknown*>(persist)->Release();
    static_cast<IUnknown*>(persistStream)->Release();

    ComPtr<IUnknown> none;
    // The negative case: an interface outside the solver's set must be refused with E_NOINTERFACE
    // and not with some other failure.
    EXPECT_EQ(solver->QueryInterface(IStringArray::kIid, reinterpret_cast<void**>(none.GetAddressOf())),
              E_NOINTERFACE);
    CLSID clsid{};
    EXPECT_EQ(QueryAs<IPersist>(solver.Get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestSolver);

    // The output writers read the impedance through their own interface, answered by the definition getter.
    HxCore::BString impedance;
    // The test asks only that the two interfaces agree, not for a particular name. The text is
    // compared through View because each BString holds its own string.
    ASSERT_EQ(QueryAs<ITQSolverOutputSettings>(solver.Get())->get_ImpedanceAttributeName(&impedance), S_OK);
    HxCore::BString expected;
    ASSERT_EQ(QueryAs<ITQSolverDefinition>(solver.Get())->get_ImpedanceAttributeName(&expected), S_OK);
    EXPECT_EQ(impedance.View(), expected.View());
}

// The reset covers the settings that SolverSettings describes, while the overrides and the caller
// name survive it. Code that reuses a solver after a reset must therefore clear those two itself
// if it wants them gone.
TEST_F(TQSolverTest, ResetPutsTheSettingsBackButKeepsTheFlagOverridesAndCaller) {
    const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
    ASSERT_TRUE(solver);
    // Moves the settings off their defaults first; on an untouched solver a reset that did nothing
    // would pass.
    Customise(solver.Get());
    // Built in a lambda that is called on the spot, so the pointer can be const although filling
    // the set takes several steps.
    const ComPtr<IPropertySet> overrides = [] {
        ComPtr<IPropertySet> set;
        EXPECT_EQ(HxCreateInstance(CLSID_PropertySet, nullptr, CLSCTX_ALL, IID_PPV_ARGS(set.GetAddressOf())),
                  S_OK);
        EXPECT_EQ(set->SetProperty(HxCore::BString(u"WriteStats"), HxCore::Variant(int32_t{1})), S_OK);
        return set;
    }();
    ASSERT_EQ(QueryAs<ITQSolverOverrides>(solver.Get())->put_SolverOverrides(overrides.Get()), S_OK);
    ASSERT_EQ(QueryAs<ITQSolverImpl>(solver.Get())->put_Caller(HxCore::BString(u"Tests")), S_OK);
    TestSolver* test = TestSolver::From(solver.Get());
    // A plain address without a reference of its own, used only for comparison after the reset and
    // never dereferenced. Anyone holding the array from before the reset sees it become empty.
    IStringArray* const accumulate = test->accumulateAttributeNames_.Get();

    test->ResetSettings();

    EXPECT_EQ(ReadSettings(solver.Get()), FreshSettings());
    // The lists are emptied in place.
    EXPECT_EQ(test->accumulateAttributeNames_.Get(), accumulate);
    EXPECT_EQ(test->hierarchyMaxValues_.count(), 0);
    // S_OK means changed. Going back to the defaults still leaves the solver with something to
    // save, so the reset must not clear the flag.
    EXPECT_EQ(QueryAs<IPersistStream>(solver.Get())->IsDirty(), S_OK);
    ComPtr<IPropertySet> kept;
    EXPECT_EQ(QueryAs<ITQSolverOverrides>(solver.Get())->get_SolverOverrides(kept.GetAddressOf()), S_OK);
    EXPECT_TRUE(kept);
    EXPECT_EQ(test->caller_.View(), u"Tests");
}

TEST_F(TQSolverTest, DeprecatedAndOptionalObjectsAnswerNothing) {
    const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
    ASSERT_TRUE(solver);
    ComPtr<IUnknown> object;
    EXPECT_EQ(solver->DeprecatedMethod(object.GetAddressOf()), E_NOTIMPL);
    // Takes the message of the deprecated call right away, before the later calls in this test can
    // leave messages of their own.
    EXPECT_EQ(TakeThreadError().description,
              u"This method has been deprecated and should no longer be used.");
    EXPECT_FALSE(object);
    // S_FALSE with a null object means that there is no such optional object, which is not an
    // error, unlike the E_NOTIMPL above.
    EXPECT_EQ(solver->QueryOptionalObject(HxCore::Variant(int32_t{3}), object.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(object);

    // Every null out-pointer of these is "Invalid pointer.".
    const HRESULT results[] = {
        solver->DeprecatedMethod(nullptr),
        solver->QueryOptionalObject(HxCore::Variant(), nullptr),
        solver->get_SupportsHierarchy(nullptr),
        solver->get_AlwaysTrueFlag(nullptr),
    };
    // The HRESULT is checked for each of the four calls, but the thread's message is read once
    // after the loop, so it is the one left standing at the end.
    for (const HRESULT hr : results) {
        EXPECT_EQ(hr, E_POINTER);
    }
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
}

TEST_F(TQSolverTest, StatisticsReportSolveWriteAndAlgorithmTimers) {
    const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
    ASSERT_TRUE(solver);
    TestSolver* test = TestSolver::From(solver.Get());
    // Each timer runs for a different number of back-to-back intervals, so the mapping shows in the totals.
    const auto run = [](Stopwatch& timer, int intervals) {
        for (int i = 0; i < intervals; ++i) {
            timer.Start();
            // The volatile variable forces the compiler to keep every addition. Without it the
            // loop could be removed and the intervals would measure almost nothing.
            volatile double sink = 0.0;
            for (int k = 0; k < 20000; ++k) {
                sink = sink + k;
            }
            timer.Stop();
        }
    };
    // The interval counts 40, 10, 3 and 5 are far enough apart that two swapped outputs would show
    // up as different totals. The solve timer gets the most, so the remainder computed below stays
    // positive in practice.
    run(test->timers_[TQSolver::kSolveTimer], 40);
    run(test->timers_[TQSolver::kAlgorithmTimer], 10);
    run(test->timers_[TQSolver::kLocateTimer], 3);
    run(test->timers_[TQSolver::kWriteResultsTimer], 5);
    // Set directly to a number unrelated to the interval counts, which shows that the reported
    // count comes from this member and not from the timers.
    test->statisticsCount_ = 17;

    ULONG count = 0;
    double solve = 0.0;
    double write = 0.0;
    double algorithm = 0.0;
    double other = 0.0;
    const ComPtr<ITQSolverImpl> impl = QueryAs<ITQSolverImpl>(solver.Get());
    ASSERT_EQ(impl->GetSolveStatistics(&count, &solve, &write, &algorithm, &other), S_OK);
    EXPECT_EQ(count, 17u);
    // Exact equality on doubles is fine here because the timers are stopped and both sides read
    // the same accumulated time.
    EXPECT_EQ(solve, test->timers_[TQSolver::kSolveTimer].Seconds());
    EXPECT_EQ(write, test->timers_[TQSolver::kWriteResultsTimer].Seconds());
    EXPECT_EQ(algorithm, test->timers_[TQSolver::kAlgorithmTimer].Seconds());
    // The remainder is what the write and algorithm times leave of the solve time: in intervals,
    // roughly 40 - 5 - 10 = 25. The locate timer's 3 are not subtracted. The order of the
    // subtractions matters to the exact comparison, since floating-point results can differ in the
    // last bit when regrouped.
    EXPECT_EQ(other, solve - write - algorithm);
    EXPECT_EQ(impl->GetSolveStatistics(&count, &solve, nullptr, &algorithm, &other), E_POINTER);
}

TEST_F(TQSolverTest, NetworkObjectsAndBarrierClassesAreHeldUntilReplaced) {
    const auto fixture = HandContext(u"HandNetworkObjects");
    ASSERT_TRUE(fixture);
    const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
    ASSERT_TRUE(solver);
    TestSolver* test = TestSolver::From(solver.Get());
    const ComPtr<ITQSolverImpl> impl = QueryAs<ITQSolverImpl>(solver.Get());
    // Borrowed from the fixture, which is declared first and so outlives both the solver and this
    // pointer.
    INetworkDataset* const network = fixture->Dataset();
    const ComPtr<INetworkQuery> query = QueryAs<INetworkQuery>(network);
    ComPtr<IForwardStar> forwardStar;
    ASSERT_EQ(fixture->CreateForwardStar(forwardStar.GetAddressOf()), S_OK);

    EXPECT_EQ(impl->SetNetworkObjects(forwardStar.Get(), network, query.Get()), S_OK);
    EXPECT_EQ(test->forwardStar_.Get(), forwardStar.Get());
    EXPECT_EQ(test->networkDataset_.Get(), network);
    EXPECT_EQ(test->networkQuery_.Get(), query.Get());
    // A null argument clears its slot; it does not mean "keep the old one". Callers that want to
    // change one object must pass the other two again.
    EXPECT_EQ(impl->SetNetworkObjects(nullptr, network, nullptr), S_OK);
    EXPECT_FALSE(test->forwardStar_);
    EXPECT_EQ(test->networkDataset_.Get(), network);
    EXPECT_FALSE(test->networkQuery_);

    ComPtr<ITable> points;
    ASSERT_EQ(fixture->AddPointLocationClass(u"Barriers", points.GetAddressOf()), S_OK);
    // The null in the middle shows that a missing class leaves only its own slot empty and does
    // not shift the others.
    EXPECT_EQ(impl->SetBarrierClasses(points.Get(), nullptr, points.Get()), S_OK);
    EXPECT_EQ(test->pointBarrierClass_.Get(), points.Get());
    EXPECT_FALSE(test->polylineBarrierClass_);
    EXPECT_EQ(test->polygonBarrierClass_.Get(), points.Get());
    // Clearing follows the same rule as the network objects: passing null drops the class held
    // before.
    EXPECT_EQ(impl->SetBarrierClasses(nullptr, nullptr, nullptr), S_OK);
    EXPECT_FALSE(test->pointBarrierClass_);
    EXPECT_FALSE(test->polygonBarrierClass_);
}

TEST_F(TQSolverTest, TraversalResultClassesOfTheBaseAreNone) {
    const auto fixture = HandContext(u"HandTraversal");
    ASSERT_TRUE(fixture);
    const ComPtr<ITQSolverImpl> impl = TestSolver::New<ITQSolverImpl>();
    ASSERT_TRUE(impl);
    ComPtr<IUnknown> junctions;
    ComPtr<IUnknown> edges;
    ComPtr<IUnknown> turns;
    EXPECT_EQ(impl->GetTraversalResultClasses(fixture->Context(), junctions.GetAddressOf(),
                                              edges.GetAddressOf(), turns.GetAddressOf()),
              S_OK);
    // S_OK with three null results is the base's normal answer, so a caller must check each
    // pointer even after success.
    EXPECT_FALSE(junctions || edges || turns);
    // The two kinds of bad argument have different codes: a null context is E_INVALIDARG, while a
    // null place for a result is E_POINTER.
    EXPECT_EQ(impl->GetTraversalResultClasses(nullptr, junctions.GetAddressOf(), edges.GetAddressOf(),
                                              turns.GetAddressOf()),
              E_INVALIDARG);
    EXPECT_EQ(impl->GetTraversalResultClasses(fixture->Context(), nullptr, edges.GetAddressOf(),
                                              turns.GetAddressOf()),
              E_POINTER);
}

TEST_F(TQSolverTest, CopyDefinitionToGivesTheTargetEveryCopiedSetting) {
    const ComPtr<ITQSolver> source = TestSolver::New<ITQSolver>();
    const ComPtr<ITQSolver> target = TestSolver::New<ITQSolver>();
    ASSERT_TRUE(source && target);
    Customise(source.Get());
    ASSERT_EQ(QueryAs<ITQSolverImpl>(source.Get())
                  ->CopyDefinitionTo(QueryAs<ITQSolverDefinition>(target.Get()).Get()),
              S_OK);

    // The precision, its units, the build hash, the travel mode and the derived settings are not copied;
    // neither are the network's attribute names.
    SolverSettings expected = ReadSettings(source.Get());
    // The expectation starts as the source's settings and takes the fresh value for each field
    // that is not copied. When CopyDefinitionTo starts or stops copying a setting, this list has
    // to change with it.
    const SolverSettings fresh = FreshSettings();
    expected.precisionType = fresh.precisionType;
    expected.precision = fresh.precision;
    expected.precisionUnits = fresh.precisionUnits;
    expected.buildHash = fresh.buildHash;
    expected.appliedTravelMode = fresh.appliedTravelMode;
    expected.testValue = fresh.testValue;
    expected.attributeNames = fresh.attributeNames;
    EXPECT_EQ(ReadSettings(target.Get()), expected);
    // The attribute parameter values are the source's own array.
    ComPtr<ITQAttributeParameterValueArray> sourceValues;
    ComPtr<ITQAttributeParameterValueArray> targetValues;
    QueryAs<ITQSolverDefinitionImpl>(source.Get())->get_AttributeParameterValues(sourceValues.GetAddressOf());
    QueryAs<ITQSolverDefinitionImpl>(target.Get())->get_AttributeParameterValues(targetValues.GetAddressOf());
    // Equal addresses mean that the array is shared, not cloned, so a change made to it through
    // one solver is visible through the other.
    EXPECT_EQ(sourceValues.Get(), targetValues.Get());
}

TEST_F(TQSolverTest, CopyDefinitionToStopsAtTheFirstRefusedSetter) {
    // A target without hierarchy refuses UseHierarchy: the settings before it are copied, those after not.
    const ComPtr<ITQSolver> source = TestSolver::New<ITQSolver>();
    const ComPtr<ITQSolver> target = TestSolver::New<ITQSolver>();
    ASSERT_TRUE(source && target);
    Customise(source.Get());
    // Only the target loses hierarchy. The source was customised while it still supported it, so
    // the refusal comes from the target's setter in the middle of the copy.
    TestSolver::From(target.Get())->SetSupportsHierarchy(false);

    EXPECT_EQ(QueryAs<ITQSolverImpl>(source.Get())
                  ->CopyDefinitionTo(QueryAs<ITQSolverDefinition>(target.Get()).Get()),
              static_cast<HRESULT>(0x8004506F));
    EXPECT_EQ(TakeThreadError().description, u"The Test Solver does not use hierarchy");
    // A failed copy is not rolled back. The target is left with a mixture, and the checks below
    // fix where the line runs: the names and the U-turn setting are before UseHierarchy, the level
    // count, the range reset flag and the parameter values after it.
    const SolverSettings copied = ReadSettings(target.Get());
    const SolverSettings from = ReadSettings(source.Get());
    EXPECT_EQ(copied.impedance, from.impedance);
    EXPECT_EQ(copied.accumulate, from.accumulate);
    EXPECT_EQ(copied.restrictions, from.restrictions);
    EXPECT_EQ(copied.restrictUTurns, from.restrictUTurns);
    EXPECT_EQ(copied.ignoreInvalidLocations, from.ignoreInvalidLocations);
    // The hierarchy attribute's name is accepted even by a target without hierarchy; only
    // switching its use on is refused.
    EXPECT_EQ(copied.hierarchyName, from.hierarchyName);
    EXPECT_EQ(copied.useHierarchy, VARIANT_FALSE);
    EXPECT_EQ(copied.levelCount, 0);
    EXPECT_EQ(copied.resetHierarchyRangesOnBind, VARIANT_TRUE);
    EXPECT_TRUE(copied.parameterValues.empty());
}

TEST_F(TQSolverTest, CopyDefinitionToWithOneLevelCopiesNoLevelValues) {
    // Both counts are edge cases in which there are no level maximums to carry over. Each pass
    // uses a new pair of solvers, so nothing from count 0 can affect count 1.
    for (const LONG levels : {0, 1}) {
        SCOPED_TRACE(levels);
        const ComPtr<ITQSolver> source = TestSolver::New<ITQSolver>();
        const ComPtr<ITQSolver> target = TestSolver::New<ITQSolver>();
        ASSERT_TRUE(source && target);
        ASSERT_EQ(QueryAs<ITQSolverDefinition>(source.Get())->put_HierarchyLevelCount(levels), S_OK);
        ASSERT_EQ(QueryAs<ITQSolverImpl>(source.Get())
                      ->CopyDefinitionTo(QueryAs<ITQSolverDefinition>(target.Get()).Get()),
                  S_OK);
        // The count itself is still copied, so a target can report one level while its array of
        // maximums is empty.
        EXPECT_EQ(ReadSettings(target.Get()).levelCount, levels);
        EXPECT_EQ(TestSolver::From(target.Get())->hierarchyMaxValues_.count(), 0);
    }
}

TEST_F(TQSolverTest, DestroyingAnUnusedSolverReleasesWhatItCreated) {
    // The module's object count comes back once the last reference goes.
    const LONG before = ModuleLockCount();
    {
        const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
        ASSERT_TRUE(solver);
        EXPECT_GT(ModuleLockCount(), before);
    }
    EXPECT_EQ(ModuleLockCount(), before);
}

// Runs creation again and again under failing allocations. Two outcomes are allowed: a clean
// failure that leaves nothing behind, or a usable solver that lacks some member.
TEST_F(TQSolverTest, CreationWithoutMemoryFailsOrLeavesTheMissingMembersNull) {
    const LONG before = ModuleLockCount();
    ComPtr<ITQSolver> solver;
    HRESULT hr = S_OK;
    // The three callbacks drop the previous round's solver, create a new one and judge the result.
    // Dropping it first matters because the leak check compares with a count taken when no solver
    // existed.
    const uint64_t failures = testsupport::SweepAllocations(
        [&] { solver.Reset(); },
        [&] { hr = TestSolver::Create(ITQSolver::kIid, reinterpret_cast<void**>(solver.GetAddressOf())); },
        [&](bool) {
            if (FAILED(hr)) {
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                EXPECT_FALSE(solver);
                // A failed creation must release whatever it had already built; a member left
                // alive would keep the module's count above the starting value.
                EXPECT_EQ(ModuleLockCount(), before);
                return;
            }
            // A member that could not be created is missing, and what needs it says so.
            ComPtr<IStringArray> names;
            // E_POINTER is the answer when the name list could not be created. The getter must
            // report that and not crash on the null member.
            const HRESULT read = QueryAs<ITQSolverDefinition>(solver.Get())
                                     ->get_AccumulateAttributeNames(names.GetAddressOf());
            EXPECT_TRUE(read == S_OK || read == E_POINTER) << std::hex << read;
            // Setting the level count has to work whichever member is missing.
            EXPECT_EQ(QueryAs<ITQSolverDefinition>(solver.Get())->put_HierarchyLevelCount(2), S_OK);
        });
    // Guards the test itself: if no allocation had been made to fail, the checks above would have
    // shown nothing.
    EXPECT_GT(failures, 0u);
    // The last round may have left a live solver, which has to go before the count is compared.
    solver.Reset();
    EXPECT_EQ(ModuleLockCount(), before);
}

TEST_F(TQSolverTest, IsOwnContextNeedsALayerWithAContext) {
    const ComPtr<ITQSolver> solver = TestSolver::New<ITQSolver>();
    ASSERT_TRUE(solver);
    ComPtr<IContextLayer> layer;
    ASSERT_EQ(HxCreateInstance(CLSID_ContextLayer, nullptr, CLSCTX_ALL, IID_PPV_ARGS(layer.GetAddressOf())),
              S_OK);
    // Starts at true so that the false checked at the end proves that a failing call writes the
    // result too.
    VARIANT_BOOL own = VARIANT_TRUE;
    EXPECT_EQ(solver->IsOwnContext(nullptr, &own), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
    EXPECT_EQ(solver->IsOwnContext(layer.Get(), nullptr), E_POINTER);
    // A layer that holds no context.
    EXPECT_EQ(solver->IsOwnContext(layer.Get(), &own), E_UNEXPECTED);
    // The earlier message was already taken above, so this text can only come from the later
    // calls.
    EXPECT_EQ(TakeThreadError().description, u"Unexpected error.");
    EXPECT_EQ(own, VARIANT_FALSE);
}

}  // namespace
}  // namespace meridane::testing
