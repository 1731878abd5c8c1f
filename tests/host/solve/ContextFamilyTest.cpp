// The family around a solve context: the class container, the context reference (a weak reference), the
// context layer and the location settings.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/context.h"
#include "host/interfaces/host_guids.h"
#include "host/solve/ContextReference.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/host/solve/SolveFakes.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::OtherReferences;
using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::Create;
using testing::FakeResult;

class ContextFamilyTest : public testing::HostTest {};

// ---- Class container

std::vector<std::u16string> Names(IClassContainer* container) {
    std::vector<std::u16string> names;
    // Starts at 0, so if get_Count fails the loop is skipped and the caller compares an empty list
    // instead of reading a random number of names.
    LONG count = 0;
    EXPECT_EQ(container->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        EXPECT_EQ(container->get_Name(i, &name), S_OK);
        names.emplace_back(name.View());
    }
    return names;
}

// Four property sets serve only as distinct objects to store. Adding under a name already present
// must swap the object and leave the position alone: after the second "Barriers" the order is
// still Stops, Barriers, Routes, with newB at index 1.
TEST_F(ContextFamilyTest, ContainerKeepsInsertionOrderAndReplacesInPlace) {
    ComPtr<IClassContainer> container = Create<IClassContainer>(CLSID_ClassContainer);
    ComPtr<IUnknown> a = Create<IUnknown>(CLSID_PropertySet);
    ComPtr<IUnknown> b = Create<IUnknown>(CLSID_PropertySet);
    ComPtr<IUnknown> c = Create<IUnknown>(CLSID_PropertySet);
    ComPtr<IUnknown> newB = Create<IUnknown>(CLSID_PropertySet);
    ASSERT_EQ(container->Add(HxCore::BString(u"Stops"), a.Get()), S_OK);
    ASSERT_EQ(container->Add(HxCore::BString(u"Barriers"), b.Get()), S_OK);
    ASSERT_EQ(container->Add(HxCore::BString(u"Routes"), c.Get()), S_OK);
    ASSERT_EQ(container->Add(HxCore::BString(u"Barriers"), newB.Get()), S_OK);
    EXPECT_EQ(Names(container.Get()), (std::vector<std::u16string>{u"Stops", u"Barriers", u"Routes"}));
    // The replaced class is released.
    EXPECT_EQ(OtherReferences(b.Get()), 0u);

    ComPtr<IUnknown> got;
    ASSERT_EQ(container->get_Class(1, got.GetAddressOf()), S_OK);
    EXPECT_EQ(got.Get(), newB.Get());
    // ReleaseAndGetAddressOf drops the reference held from the previous call before the slot is
    // written again; with plain GetAddressOf that reference would be overwritten and leaked, and
    // the reference counts checked here would be wrong.
    ASSERT_EQ(container->get_ClassByName(HxCore::BString(u"Routes"), got.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(got.Get(), c.Get());
    // Names compare exactly.
    EXPECT_EQ(container->get_ClassByName(HxCore::BString(u"routes"), got.ReleaseAndGetAddressOf()), S_FALSE);
    // A name that is not found answers S_FALSE and leaves a null pointer. S_FALSE passes
    // SUCCEEDED, so callers must test the pointer or the exact code.
    EXPECT_FALSE(got);

    // Removing an unknown name is not an error either; the list checked below shows that only
    // "Stops" went.
    EXPECT_EQ(container->Remove(HxCore::BString(u"Orders")), S_FALSE);
    ASSERT_EQ(container->Remove(HxCore::BString(u"Stops")), S_OK);
    EXPECT_EQ(Names(container.Get()), (std::vector<std::u16string>{u"Barriers", u"Routes"}));
    EXPECT_EQ(OtherReferences(a.Get()), 0u);
}

TEST_F(ContextFamilyTest, ContainerRefusesBadArguments) {
    ComPtr<IClassContainer> container = Create<IClassContainer>(CLSID_ClassContainer);
    ComPtr<IUnknown> table = Create<IUnknown>(CLSID_PropertySet);
    // With one class in the container 0 is the only valid index, which makes 1 in the first case
    // the nearest index past the end.
    ASSERT_EQ(container->Add(HxCore::BString(u"Stops"), table.Get()), S_OK);
    HxCore::BString name;
    ComPtr<IUnknown> got;

    // The lambdas capture the container and the locals above by reference and run only in the loop
    // below, so those locals must be declared before the table. A null BSTR counts as an empty
    // string, which is why the "empty name" case expects E_INVALIDARG where a null object gives
    // E_POINTER.
    const struct {
        const char* name;
        std::function<HRESULT()> call;
        HRESULT expected;
        const char16_t* description;
    } kCases[] = {
        {"index past the end", [&] { return container->get_Class(1, got.ReleaseAndGetAddressOf()); },
         E_INVALIDARG, u"Index out of range."},
        {"negative index", [&] { return container->get_Name(-1, &name); }, E_INVALIDARG,
         u"Index out of range."},
        {"null class", [&] { return container->Add(HxCore::BString(u"Routes"), nullptr); }, E_POINTER,
         u"Null pointer."},
        {"empty name", [&] { return container->Add(nullptr, table.Get()); }, E_INVALIDARG,
         u"A class needs a name."},
        {"null count", [&] { return container->get_Count(nullptr); }, E_POINTER, u"Null pointer."},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.expected);
        // Taken right after the call, so that the description and the interface id belong to this
        // case and nothing is left over for the next one.
        const ThreadError error = TakeThreadError();
        EXPECT_EQ(error.description, c.description);
        EXPECT_EQ(error.guid, IClassContainer::kIid);
    }
    // None of the five refused calls may have changed the container, the two failed Add calls
    // included.
    EXPECT_EQ(Names(container.Get()), (std::vector<std::u16string>{u"Stops"}));
}

// ---- Context reference

TEST_F(ContextFamilyTest, ReferenceAnswersTheContextUntilItIsGone) {
    // Covers both ways to fill a reference: putref_Context on an existing object and the
    // CreateContextReference function.
    ComPtr<ISolveContext> context = Create<ISolveContext>(CLSID_SolveContext);
    ComPtr<IContextReference> reference = Create<IContextReference>(CLSID_ContextReference);
    ComPtr<ISolveContext> got;
    // Nothing set yet.
    EXPECT_EQ(reference->get_Context(got.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(got);

    ASSERT_EQ(QueryAs<IContextReferenceEdit>(reference.Get())->putref_Context(context.Get()), S_OK);
    ComPtr<IContextReference> second;
    ASSERT_EQ(CreateContextReference(context.Get(), second.GetAddressOf()), S_OK);
    // Weak: the references add nothing to the context's count.
    EXPECT_EQ(OtherReferences(context.Get()), 0u);
    ASSERT_EQ(reference->get_Context(got.GetAddressOf()), S_OK);
    EXPECT_EQ(got.Get(), context.Get());
    // got is a strong reference. If it were kept, the Reset below would not be the last release
    // and the context would still be found.
    got.Reset();

    context.Reset();
    for (IContextReference* each : {reference.Get(), second.Get()}) {
        EXPECT_EQ(each->get_Context(got.GetAddressOf()), S_FALSE);
        EXPECT_FALSE(got);
    }
}

// Walks one reference through second, null, second again and then a refused object, checking after
// each step what get_Context answers.
TEST_F(ContextFamilyTest, ReferenceCanBeRepointedAndCleared) {
    ComPtr<ISolveContext> first = Create<ISolveContext>(CLSID_SolveContext);
    ComPtr<ISolveContext> second = Create<ISolveContext>(CLSID_SolveContext);
    ComPtr<IContextReference> reference;
    ASSERT_EQ(CreateContextReference(first.Get(), reference.GetAddressOf()), S_OK);
    ComPtr<IContextReferenceEdit> edit = QueryAs<IContextReferenceEdit>(reference.Get());
    ASSERT_EQ(edit->putref_Context(second.Get()), S_OK);
    // Losing the first context no longer matters.
    first.Reset();
    ComPtr<ISolveContext> got;
    ASSERT_EQ(reference->get_Context(got.GetAddressOf()), S_OK);
    EXPECT_EQ(got.Get(), second.Get());
    // Null is a valid argument that clears the reference. Afterwards get_Context gives S_FALSE,
    // while a null out pointer is a caller's error and gives E_POINTER.
    ASSERT_EQ(edit->putref_Context(nullptr), S_OK);
    EXPECT_EQ(reference->get_Context(got.ReleaseAndGetAddressOf()), S_FALSE);
    EXPECT_EQ(reference->get_Context(nullptr), E_POINTER);

    // Only the host's contexts can be referred to weakly; the reference keeps what it had.
    ASSERT_EQ(edit->putref_Context(second.Get()), S_OK);
    // ForeignContext implements the context interface outside the host's own class, so the
    // reference has no way to watch its lifetime and refuses it.
    ComPtr<testing::ForeignContext> foreign = testing::ForeignContext::Make();
    EXPECT_EQ(edit->putref_Context(foreign.Get()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The context is not a host solve context.");
    ASSERT_EQ(reference->get_Context(got.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(got.Get(), second.Get());
}

TEST_F(ContextFamilyTest, CycleThroughTheResultKeepsNothingAlive) {
    // context -> result -> reference -> context: the last link is weak, so releasing the context frees
    // all three (and the result, while it goes, already finds the reference empty).
    bool resultGone = false;
    ComPtr<ISolveContext> context = Create<ISolveContext>(CLSID_SolveContext);
    ComPtr<IContextReference> reference;
    ASSERT_EQ(CreateContextReference(context.Get(), reference.GetAddressOf()), S_OK);
    {
        // The block ends the test's own hold on the result, leaving the context as its owner.
        // Without it resultGone would stay false after the context is released.
        ComPtr<FakeResult> result = FakeResult::Make(&resultGone);
        result->Hold(reference.Get());
        ASSERT_EQ(QueryAs<ISolveContextEdit>(context.Get())->putref_Result(result.Get()), S_OK);
    }
    context.Reset();
    EXPECT_TRUE(resultGone);
    ComPtr<ISolveContext> got;
    EXPECT_EQ(reference->get_Context(got.GetAddressOf()), S_FALSE);
}

// Fails the first allocation, then the second and so on, until a run finishes before reaching the
// chosen one. That run must succeed, and each earlier one must report E_OUTOFMEMORY and hand out
// nothing.
TEST_F(ContextFamilyTest, ReferenceSurvivesEveryAllocationFailure) {
    ComPtr<ISolveContext> context = Create<ISolveContext>(CLSID_SolveContext);
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        ComPtr<IContextReference> reference;
        HRESULT hr = S_OK;
        bool triggered = false;
        {
            // The injection lasts only for this block, so the checks that follow allocate
            // normally. Triggered has to be read before the block ends, while the object still
            // exists.
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = CreateContextReference(context.Get(), reference.GetAddressOf());
            triggered = failure.Triggered();
        }
        if (!triggered) {
            ASSERT_EQ(hr, S_OK);
            ComPtr<ISolveContext> got;
            ASSERT_EQ(reference->get_Context(got.GetAddressOf()), S_OK);
            EXPECT_EQ(got.Get(), context.Get());
            // The reference object and the shared anchor.
            EXPECT_GT(k, 2u);
            // The first k that does not trigger is one more than the number of allocations made:
            // stopping at k = 3 means two allocations, the least that the check above accepts.
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_FALSE(reference);
        // Bounds the loop, so a call that triggers the injection at each k ends the test rather
        // than running forever.
        ASSERT_LT(k, 100u);
    }
}

// ---- Context layer

TEST_F(ContextFamilyTest, LayerKeepsItsContextAndTakesItsName) {
    ComPtr<ISolveContext> context = Create<ISolveContext>(CLSID_SolveContext);
    ASSERT_EQ(QueryAs<ISolveContextSetup>(context.Get())->Initialize(HxCore::BString(u"Route"), nullptr),
              S_OK);
    // The weak reference acts as a probe: it shows whether the context is alive without adding to
    // its count.
    ComPtr<IContextReference> reference;
    ASSERT_EQ(CreateContextReference(context.Get(), reference.GetAddressOf()), S_OK);
    ComPtr<IContextLayer> layer = Create<IContextLayer>(CLSID_ContextLayer);
    HxCore::BString name;
    ASSERT_EQ(layer->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"");

    ASSERT_EQ(layer->putref_Context(context.Get()), S_OK);
    ASSERT_EQ(layer->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"Route");
    // Strong: the context lives on in the layer.
    context.Reset();
    ComPtr<ISolveContext> got;
    ASSERT_EQ(reference->get_Context(got.GetAddressOf()), S_OK);
    ComPtr<ISolveContext> fromLayer;
    ASSERT_EQ(layer->get_Context(fromLayer.GetAddressOf()), S_OK);
    EXPECT_EQ(fromLayer.Get(), got.Get());
    // Both pointers are strong and must go before the layer is cleared; otherwise they, and not
    // the layer, would keep the context alive in the last check.
    got.Reset();
    fromLayer.Reset();

    // Clearing the layer takes its name away with the context and gives up the last strong
    // reference, which the probe then confirms.
    ASSERT_EQ(layer->putref_Context(nullptr), S_OK);
    ASSERT_EQ(layer->get_Name(&name), S_OK);
    EXPECT_EQ(name.View(), u"");
    EXPECT_EQ(reference->get_Context(got.GetAddressOf()), S_FALSE);
}

// ---- Location settings

struct Tolerances {
    double search;
    double junctionSnap;
    double ranges;
};

Tolerances Read(ILocationSettings* settings) {
    // Starts from -1, a value the setters refuse, so a getter that writes nothing shows up as -1
    // and cannot pass for a real tolerance.
    Tolerances values{-1, -1, -1};
    EXPECT_EQ(settings->get_SearchTolerance(&values.search), S_OK);
    EXPECT_EQ(settings->get_JunctionSnapTolerance(&values.junctionSnap), S_OK);
    EXPECT_EQ(settings->get_RangesTolerance(&values.ranges), S_OK);
    return values;
}

TEST_F(ContextFamilyTest, SettingsHaveDefaultsAndRefuseBadTolerances) {
    ComPtr<ILocationSettings> settings = Create<ILocationSettings>(CLSID_LocationSettings);
    const Tolerances defaults = Read(settings.Get());
    EXPECT_EQ(defaults.search, 5000.0);
    EXPECT_EQ(defaults.junctionSnap, 0.0);
    EXPECT_EQ(defaults.ranges, 0.01);

    // These values differ from the defaults, so the final check can tell "kept what it had" from
    // "fell back to the default". The 0.0 also shows that the lower bound itself is accepted.
    ASSERT_EQ(settings->put_SearchTolerance(250.0), S_OK);
    ASSERT_EQ(settings->put_JunctionSnapTolerance(0.5), S_OK);
    ASSERT_EQ(settings->put_RangesTolerance(0.0), S_OK);

    // One value just below the bound and two that are not finite. NaN needs its own case because
    // each ordered comparison with it is false, so a plain "less than 0" test would let it
    // through.
    const double kRefused[] = {-0.001, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()};
    for (double value : kRefused) {
        SCOPED_TRACE(value);
        EXPECT_EQ(settings->put_SearchTolerance(value), E_INVALIDARG);
        EXPECT_EQ(settings->put_JunctionSnapTolerance(value), E_INVALIDARG);
        EXPECT_EQ(settings->put_RangesTolerance(value), E_INVALIDARG);
        // Reads the error of the last of the three calls, the ranges tolerance; the return codes
        // cover the other two.
        EXPECT_EQ(TakeThreadError().description, u"A tolerance must be a finite value of at least 0.");
    }
    const Tolerances kept = Read(settings.Get());
    EXPECT_EQ(kept.search, 250.0);
    EXPECT_EQ(kept.junctionSnap, 0.5);
    EXPECT_EQ(kept.ranges, 0.0);
    EXPECT_EQ(settings->get_SearchTolerance(nullptr), E_POINTER);
}

// IsEqual compares the values and IsIdentical asks whether both are the same object, so a fresh
// clone is equal but not identical.
TEST_F(ContextFamilyTest, SettingsCloneIsEqualAndIndependent) {
    ComPtr<ILocationSettings> settings = Create<ILocationSettings>(CLSID_LocationSettings);
    ASSERT_EQ(settings->put_SearchTolerance(80.0), S_OK);
    ComPtr<IClone> original = QueryAs<IClone>(settings.Get());
    ComPtr<IClone> copy;
    ASSERT_EQ(original->Clone(copy.GetAddressOf()), S_OK);
    VARIANT_BOOL flag = VARIANT_FALSE;
    ASSERT_EQ(original->IsEqual(copy.Get(), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    ASSERT_EQ(original->IsIdentical(copy.Get(), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);

    ComPtr<ILocationSettings> copied = QueryAs<ILocationSettings>(copy.Get());
    // Changing the copy to 2.0 must leave the source at 0.01; if the two shared their state, both
    // would read 2.0 and still be equal.
    ASSERT_EQ(copied->put_RangesTolerance(2.0), S_OK);
    ASSERT_EQ(original->IsEqual(copy.Get(), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(Read(settings.Get()).ranges, 0.01);

    // Assign copies in the other direction, from the argument into the object it is called on, so
    // the source now reads 2.0 as well.
    ASSERT_EQ(original->Assign(copy.Get()), S_OK);
    EXPECT_EQ(Read(settings.Get()).ranges, 2.0);
    ASSERT_EQ(original->IsIdentical(original.Get(), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);

    // Another kind of object is not equal and cannot be assigned.
    ComPtr<IClone> propertySet = Create<IClone>(CLSID_PropertySet);
    ASSERT_EQ(original->IsEqual(propertySet.Get(), &flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(original->Assign(propertySet.Get()), E_INVALIDARG);
    // The refused Assign must not have touched the settings: 80.0 was set before the clone and is
    // still there.
    EXPECT_EQ(Read(settings.Get()).search, 80.0);
}

}  // namespace
}  // namespace host
