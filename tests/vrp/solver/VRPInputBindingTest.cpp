// The binding of a VRP solve to its context: classes and field indexes, the output reset of the input rows
// that take part, the name references a context binding registers, and the copy of persisted state.

#include "vrp/solver/VRPInputBinding.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/solver_contract.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "tests/support/ThreadError.h"
#include "tests/vrp/solver/VRPSolverTesting.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

// The host's contexts always hold a class collection: this one forwards to a real context but answers
// none. It lives on the stack (AddRef and Release count nothing).
class ContextWithoutClasses final : public ISolveContext {
public:
    // Stores a plain pointer and takes no reference, so the wrapped context must outlive this
    // object. The one test that uses it wraps the fixture's own context, which does.
    explicit ContextWithoutClasses(ISolveContext* inner) : inner_(inner) {}

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        // Only these two interfaces are answered, and other requests are not passed to the inner
        // context. Passing them on would hand the caller an object whose get_Classes still gives
        // the real collection. No AddRef is needed before returning, because the count is fixed.
        if (iid == IID_IUnknown || iid == ISolveContext::kIid) {
            *object = static_cast<ISolveContext*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // A constant count that never reaches zero, together with a Release that deletes nothing, lets
    // callers hold and drop references to an object the stack owns.
    ULONG AddRef() noexcept override { return 2; }

    ULONG Release() noexcept override { return 1; }

    HRESULT get_Name(BSTR* name) noexcept override { return inner_->get_Name(name); }

    HRESULT get_Solver(IUnknown** solver) noexcept override { return inner_->get_Solver(solver); }

    HRESULT putref_Solver(IUnknown* solver) noexcept override { return inner_->putref_Solver(solver); }

    HRESULT get_Agents(INamedSet** agents) noexcept override { return inner_->get_Agents(agents); }

    HRESULT get_Result(ITQResult** result) noexcept override { return inner_->get_Result(result); }

    // Answers success with a null pointer. A caller that checks only the HRESULT would go on with
    // null, so this is the case that makes the code under test look at the pointer as well.
    HRESULT get_Classes(IClassContainer** classes) noexcept override {
        *classes = nullptr;
        return S_OK;
    }

    HRESULT get_Locating(ILocator** locator) noexcept override { return inner_->get_Locating(locator); }

    HRESULT get_NetworkDataset(INetworkDataset** dataset) noexcept override {
        return inner_->get_NetworkDataset(dataset);
    }

    HRESULT get_TraversalResult(ITraversalResult** result) noexcept override {
        return inner_->get_TraversalResult(result);
    }

    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override {
        return inner_->get_SpatialReference(reference);
    }

    HRESULT get_Workspace(IWorkspace** workspace) noexcept override {
        return inner_->get_Workspace(workspace);
    }

    HRESULT get_ClassStore(IPerClassStore** store) noexcept override { return inner_->get_ClassStore(store); }

    HRESULT get_LocationSettings(ILocationSettings** settings) noexcept override {
        return inner_->get_LocationSettings(settings);
    }

private:
    ISolveContext* inner_;
};

// Tests work on the solver and context set up by the base fixture. Rows go in before a bind, and
// values, indexes or reference counts are read back from the context's tables afterwards.
class VRPInputBindingTest : public VRPContextTest {
protected:
    // The number of references each class of the context has registered, by name.
    std::map<std::u16string, LONG> ReferenceCounts() const {
        std::map<std::u16string, LONG> counts;
        // Walks the solver's class table, so the map holds one entry per class name in it.
        // Comparing whole maps then also catches a class that was added or dropped, not just a
        // wrong count.
        for (const VRPClassFields& fields : kVRPClassFields) {
            // Starting at -1 keeps an output that was never written from passing as a count of 0,
            // which is the value expected for Barriers.
            LONG count = -1;
            EXPECT_EQ(QueryAs<ITableReferences>(Class(fields.name).Get())->get_ReferenceCount(&count), S_OK);
            counts[fields.name] = count;
        }
        return counts;
    }
};

TEST_F(VRPInputBindingTest, BindsEveryClassAndFieldInTableOrder) {
    ASSERT_EQ(solver_->BindVRPClasses(context_.Get()), S_OK);
    for (size_t c = 0; c < kVRPClassCount; ++c) {
        const VRPClassFields& fields = kVRPClassFields[c];
        // Narrows the UTF-16 name one unit at a time for the trace label, which works only while
        // the class names are plain ASCII.
        SCOPED_TRACE(std::string(fields.name, fields.name + std::char_traits<char16_t>::length(fields.name)));
        const ComPtr<ITable> table = Class(fields.name);
        // The cast relies on the VRPClass values following the order of kVRPClassFields. Inserting
        // a class in one place but not the other makes the table or name comparison fail from that
        // position on.
        EXPECT_EQ(solver_->VRPClassTable(static_cast<VRPClass>(c)), table.Get());
        EXPECT_EQ(solver_->VRPClassName(static_cast<VRPClass>(c)), fields.name);
        // A class owns one unbroken run of field numbers. With first 10 and count 3, for example,
        // it would cover fields 10, 11 and 12 of kVRPFieldNames.
        for (size_t f = fields.first; f < fields.first + fields.count; ++f) {
            EXPECT_EQ(solver_->FieldIndex(static_cast<VRPField>(f)), Field(table.Get(), kVRPFieldNames[f]));
        }
    }
    // The loop uses the same number for the enumerator and for the name table, so it can't see the
    // two drifting apart. Checking one enumerator against a literal class and field name pins them
    // together.
    EXPECT_EQ(solver_->FieldIndex(kOrderPairsMaxTransitTime),
              Field(Class(u"OrderPairs").Get(), u"MaxTransitTime"));
}

TEST_F(VRPInputBindingTest, ResetsOnlyTheRowsThatTakePartAndEmptiesDepotVisits) {
    // Status 4 is an output that the reset clears; AssignmentRule 0 excludes a row from the solve.
    const LONG excludedOrder = Insert(u"Orders", {{u"Name", HxCore::Variant(u"A")},
                                                  {u"AssignmentRule", HxCore::Variant(int32_t{0})},
                                                  {u"Status", HxCore::Variant(int32_t{4})}});
    // AssignmentRule 3 makes this order take part, so its Status must be cleared while the order
    // with rule 0 keeps its 4.
    const LONG order = Insert(u"Orders", {{u"Name", HxCore::Variant(u"B")},
                                          {u"AssignmentRule", HxCore::Variant(int32_t{3})},
                                          {u"Status", HxCore::Variant(int32_t{4})}});
    const LONG excludedRoute = Insert(u"Routes", {{u"Name", HxCore::Variant(u"R0")},
                                                  {u"AssignmentRule", HxCore::Variant(int32_t{0})},
                                                  {u"OrderCount", HxCore::Variant(int32_t{9})}});
    const LONG route = Insert(u"Routes", {{u"Name", HxCore::Variant(u"R1")},
                                          {u"AssignmentRule", HxCore::Variant(int32_t{1})},
                                          {u"OrderCount", HxCore::Variant(int32_t{9})}});
    const LONG depot =
        Insert(u"Depots", {{u"Name", HxCore::Variant(u"D")}, {u"Status", HxCore::Variant(int32_t{4})}});
    // Gives the class a row, since a count of 0 after the bind would prove nothing if it had
    // started empty.
    Insert(u"DepotVisits", {{u"DepotName", HxCore::Variant(u"D")}});
    // A result on the context is marked not valid first.
    ComPtr<ITQResult> result;
    ASSERT_EQ(host::testing::CreateObject(CLSID_TQVRPResult, &result), S_OK);
    // The result must be on the context before the bind, because the bind can only reach it from
    // there.
    ASSERT_EQ(QueryAs<ISolveContextEdit>(context_.Get())->putref_Result(result.Get()), S_OK);
    // Set to true first, so that reading false later shows that the bind changed it.
    ASSERT_EQ(result->put_IsValid(VARIANT_TRUE), S_OK);

    // The output reset happens inside this call, so the rows above have to exist before it.
    ASSERT_EQ(solver_->BindVRPClasses(context_.Get()), S_OK);

    EXPECT_EQ(Value(u"Orders", excludedOrder, u"Status").lVal, 4);
    EXPECT_EQ(Value(u"Orders", order, u"Status").lVal, 0);
    // The type is checked before the value because lVal means nothing in a variant that holds null
    // or another type.
    EXPECT_EQ(Value(u"Routes", excludedRoute, u"OrderCount").vt, VT_I4);
    EXPECT_EQ(Value(u"Routes", excludedRoute, u"OrderCount").lVal, 9);
    // Requires only that the old integer 9 is gone. The test leaves open whether the reset writes
    // null or another value.
    const HxCore::Variant reset = Value(u"Routes", route, u"OrderCount");
    EXPECT_FALSE(reset.vt == VT_I4 && reset.lVal == 9);
    EXPECT_EQ(Value(u"Depots", depot, u"Status").lVal, 0);
    LONG visits = -1;
    ASSERT_EQ(Class(u"DepotVisits")->RowCount(nullptr, &visits), S_OK);
    EXPECT_EQ(visits, 0);
    VARIANT_BOOL valid = VARIANT_TRUE;
    ASSERT_EQ(result->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
}

TEST_F(VRPInputBindingTest, AMissingClassOrFieldFailsTheBind) {
    // A context of another kind: no VRP class at all.
    std::unique_ptr<host::testing::ContextFixture> plain = PublishRoads({}, u"Plain");
    // The failure comes from the missing classes, as the solver itself is the one that binds
    // successfully elsewhere.
    EXPECT_EQ(solver_->BindVRPClasses(plain->Context()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");

    // The collection's own failure comes back as it gave it.
    host::testing::ScopedHooks hooks;
    // Makes the third class lookup fail, so the bind is already under way. The expected
    // E_ACCESSDENIED differs from the solver's own E_INVALIDARG, which shows that the code is
    // passed through.
    host::testing::FailAt("IClassContainer.get_ClassByName", 3, E_ACCESSDENIED);
    EXPECT_EQ(solver_->BindVRPClasses(context_.Get()), E_ACCESSDENIED);
    // Ends the injected failure here, since the hooks object lives to the end of the test and the
    // steps below need lookups that work.
    host::testing::Reset();

    // OrderPairs without MaxTransitTime: the classes before it stay bound.
    const ComPtr<ITable> pairs = Class(u"OrderPairs");
    ComPtr<IFields> fields;
    ComPtr<IField> field;
    ASSERT_EQ(pairs->get_Fields(fields.GetAddressOf()), S_OK);
    ASSERT_EQ(fields->get_Field(Field(pairs.Get(), u"MaxTransitTime"), field.GetAddressOf()), S_OK);
    // Removes the field from the live table, so this context can't be bound successfully again in
    // this test.
    ASSERT_EQ(pairs->DeleteField(field.Get()), S_OK);
    EXPECT_EQ(solver_->BindVRPClasses(context_.Get()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    EXPECT_EQ(solver_->VRPClassTable(VRPClass::kSpecialties), Class(u"Specialties").Get());
    // A missing field leaves -1 as its index, not the position found by an earlier bind.
    EXPECT_EQ(solver_->FieldIndex(kOrderPairsMaxTransitTime), -1);

    // A usable entry, so that the first call below has only the null table wrong and the second
    // only the null entry pointer.
    const FieldIndexEntry entry{u"Name", nullptr};
    EXPECT_EQ(FindFieldIndexes(nullptr, 1, &entry), E_INVALIDARG);
    EXPECT_EQ(FindFieldIndexes(pairs.Get(), 1, nullptr), E_INVALIDARG);
}

TEST_F(VRPInputBindingTest, BindingAContextTwiceRegistersEachReferenceOnce) {
    // The exact counts matter on the second pass. If Bind added its references again without
    // dropping the old ones, Routes would read 18 instead of 9 and Orders 8 instead of 4.
    const std::map<std::u16string, LONG> expected = {
        {u"Barriers", 0},    {u"Orders", 4},     {u"Routes", 9},          {u"Depots", 4},
        {u"Breaks", 1},      {u"RouteZones", 1}, {u"RouteSeedPoints", 1}, {u"RouteRenewals", 2},
        {u"Specialties", 2}, {u"OrderPairs", 2}, {u"DepotVisits", 2},
    };
    ComPtr<ITQSolver> solver = QueryAs<ITQSolver>(solverObject_.Get());
    // Accepts success codes other than S_OK, because Bind may answer S_FALSE without having
    // failed.
    ASSERT_TRUE(SUCCEEDED(solver->Bind(context_.Get(), fleet_->Dataset(), messages_.Get())));
    EXPECT_EQ(ReferenceCounts(), expected);
    ASSERT_TRUE(SUCCEEDED(solver->Bind(context_.Get(), fleet_->Dataset(), messages_.Get())));
    EXPECT_EQ(ReferenceCounts(), expected);
}

TEST_F(VRPInputBindingTest, RegisteringReferencesNeedsEveryClass) {
    EXPECT_EQ(solver_->RegisterClassReferences(nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Invalid pointer.");
    EXPECT_EQ(ResetClassReferences(nullptr), E_POINTER);

    // A context without a class collection registers nothing.
    ContextWithoutClasses withoutClasses(context_.Get());
    // S_FALSE separates having nothing to register from a real failure, so a caller testing with
    // SUCCEEDED carries on.
    EXPECT_EQ(solver_->RegisterClassReferences(&withoutClasses), S_FALSE);

    ComPtr<IClassContainer> classes;
    ASSERT_EQ(context_->get_Classes(classes.GetAddressOf()), S_OK);
    // Takes the class out of the live context. From here on it lacks a class the registration
    // needs, so both remaining calls must fail.
    ASSERT_EQ(classes->Remove(HxCore::BString(u"OrderPairs")), S_OK);
    EXPECT_EQ(solver_->RegisterClassReferences(context_.Get()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"Invalid argument.");
    // The context binding fails with it.
    EXPECT_EQ(
        QueryAs<ITQSolver>(solverObject_.Get())->Bind(context_.Get(), fleet_->Dataset(), messages_.Get()),
        E_INVALIDARG);
}

TEST_F(VRPInputBindingTest, CopyObjectStateCopiesPersistedSettingsOfTheSameClassOnly) {
    ComPtr<ITQVRPSolver> source = NewVRPSolver();
    ComPtr<ITQVRPSolver> target = NewVRPSolver();
    ASSERT_EQ(source->put_CapacityCount(3), S_OK);
    ASSERT_EQ(source->put_TimeFieldUnits(22), S_OK);
    ASSERT_EQ(CopyObjectState(source.Get(), target.Get()), S_OK);
    LONG count = 0;
    LONG units = 0;
    ASSERT_EQ(target->get_CapacityCount(&count), S_OK);
    ASSERT_EQ(target->get_TimeFieldUnits(&units), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(units, 22);
    // Checks a derived value, not just the copied property: 365.25 days of 24 hours make 8766. It
    // holds only if the target's time units are really in effect after the copy.
    EXPECT_EQ(Of(target.Get())->OneYearInTimeUnits(), 365.25 * 24.0);

    // Another class, or an object that does not persist: nothing changes.
    ComPtr<ITQResult> result;
    ASSERT_EQ(host::testing::CreateObject(CLSID_TQVRPResult, &result), S_OK);
    // Makes source and target differ, 5 against 3, so that a refused copy that still wrote the
    // source's count would show up in the final check.
    ASSERT_EQ(source->put_CapacityCount(5), S_OK);
    EXPECT_EQ(CopyObjectState(result.Get(), target.Get()), E_INVALIDARG);
    EXPECT_EQ(CopyObjectState(source.Get(), messages_.Get()), E_INVALIDARG);
    EXPECT_EQ(CopyObjectState(nullptr, target.Get()), E_INVALIDARG);
    ASSERT_EQ(target->get_CapacityCount(&count), S_OK);
    EXPECT_EQ(count, 3);
}

}  // namespace
}  // namespace meridane::testing
