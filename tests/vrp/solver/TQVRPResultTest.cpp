// The vehicle-routing result: its slots over real host contexts (the inner contexts, their results and
// the context reference), and its stream form.

#include "vrp/solver/TQVRPResult.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/ClassRegistrar.h"
#include "host/core/testing.h"
#include "host/interfaces/host_guids.h"
#include "host/solve/ContextReference.h"
#include "platform/com/classregistry.h"
#include "platform/com/memstream.h"
#include "platform/com/testing.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"

#include "com/ClassFactory.h"
#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/QueryAs.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using host::testing::ContextFixture;
using platform::testing::QueryAs;

// Creation function handed to the class registrations. The static gives each T one factory, made
// on the first call and reused by later ones.
template <typename T>
HRESULT CreateThroughFactory(IUnknown* outer, REFIID iid, void** object) {
    static IClassFactory* const factory = ClassFactory<T>::Create();
    return factory->CreateInstance(outer, iid, object);
}

// COM requires an object to answer IUnknown with the same pointer every time, so two interface
// pointers belong to one object exactly when these results match. The reference taken here is
// released on return: use the result only for comparing, and only while something else keeps the
// object alive. Null stands for no object.
const IUnknown* IdentityOf(IUnknown* object) {
    ComPtr<IUnknown> identity;
    return object && SUCCEEDED(object->QueryInterface(IID_PPV_ARGS(identity.GetAddressOf()))) ? identity.Get()
                                                                                              : nullptr;
}

// Sets up what a result needs around it: both result classes registered, a main context reached
// through reference_, and two further contexts to serve as the internal OD and route contexts. The
// static helpers turn getters into plain values that can be compared in one line.
class TQVRPResultTest : public ::testing::Test {
protected:
    // Only stores the registrations; their outcome is asserted in SetUp, because fatal gtest
    // assertions cannot be used in a constructor.
    TQVRPResultTest()
        : vrpResult_(CLSID_TQVRPResult,
                     CreateThroughFactory<TQVRPResult>,
                     {CLSID_TQVRPResult, u"zantMeridane.TQVRPResult.1", {}, u"TQVRPResult", {}}),
          odResult_(CLSID_TQODCostMatrixResult,
                    CreateThroughFactory<TQODCostMatrixResult>,
                    {CLSID_TQODCostMatrixResult,
                     u"zantMeridane.TQODCostMatrixResult.1",
                     {},
                     u"TQODCostMatrixResult",
                     {}}) {}

    // One test calls this again for each of its cases, so it must be repeatable: every call
    // replaces the three contexts and the reference.
    void SetUp() override {
        ASSERT_EQ(host::RegisterClasses(), S_OK);
        ASSERT_EQ(vrpResult_.Result(), S_OK);
        ASSERT_EQ(odResult_.Result(), S_OK);
        ASSERT_EQ(ContextFixture::CreateOnGrid({.rows = 2, .cols = 2}, {}, u"VRP", &main_), S_OK);
        ASSERT_EQ(ContextFixture::CreateOnGrid({.rows = 2, .cols = 3}, {}, u"Internal OD", &od_), S_OK);
        ASSERT_EQ(ContextFixture::CreateOnGrid({.rows = 3, .cols = 3}, {}, u"Internal Route", &route_), S_OK);
        ASSERT_EQ(host::CreateContextReference(main_->Context(), reference_.ReleaseAndGetAddressOf()), S_OK);
    }

    // Creates the object by class id, so it passes through the registration above. The checks here
    // are non-fatal because a function that returns a value cannot use ASSERT.
    static ComPtr<ITQResult2> NewResult() {
        ComPtr<ITQResult2> result;
        EXPECT_EQ(
            HxCreateInstance(CLSID_TQVRPResult, nullptr, CLSCTX_ALL, IID_PPV_ARGS(result.GetAddressOf())),
            S_OK);
        return result;
    }

    // Gives the context a new OD cost matrix result and answers it.
    static ComPtr<ITQResult> GiveResult(ISolveContext* context) {
        // The context and the caller end up holding the same object, which lets a test check its
        // identity or flag without going through the context.
        ComPtr<ITQResult> result;
        EXPECT_EQ(HxCreateInstance(CLSID_TQODCostMatrixResult, nullptr, CLSCTX_ALL,
                                   IID_PPV_ARGS(result.GetAddressOf())),
                  S_OK);
        EXPECT_EQ(QueryAs<ISolveContextEdit>(context)->putref_Result(result.Get()), S_OK);
        return result;
    }

    // A result holding both inner contexts, each with a result of its own.
    ComPtr<ITQResult2> ResultWithInnerContexts() {
        // The order matters: Create drops any inner contexts, so it has to run before they are
        // set, and putref_InternalODContext refuses a context without a result, so GiveResult has
        // to run before that.
        ComPtr<ITQResult2> result = NewResult();
        EXPECT_EQ(result->Create(HxCore::BString(u"VRP"), reference_.Get()), S_OK);
        odInner_ = GiveResult(od_->Context());
        routeInner_ = GiveResult(route_->Context());
        ComPtr<ITQVRPResultImpl> impl = QueryAs<ITQVRPResultImpl>(result.Get());
        EXPECT_EQ(impl->putref_InternalODContext(od_->Context()), S_OK);
        EXPECT_EQ(impl->putref_InternalRouteContext(route_->Context()), S_OK);
        return result;
    }

    // Starts from 1, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that
    // writes nothing cannot pass for either answer.
    static VARIANT_BOOL ValidOf(ITQResult* result) {
        VARIANT_BOOL valid = 1;
        EXPECT_EQ(result->get_IsValid(&valid), S_OK);
        return valid;
    }

    // Null means that no route context is held; the getter is expected to succeed even then.
    static const IUnknown* RouteContextOf(IUnknown* result) {
        ComPtr<ISolveContext> context;
        EXPECT_EQ(QueryAs<ITQVRPResult>(result)->get_InternalRouteContext(context.GetAddressOf()), S_OK);
        return IdentityOf(context.Get());
    }

    // Unlike the route getter, this one fails when there is no matrix, so the failure is turned
    // into null instead of being reported.
    static const IUnknown* MatrixOf(IUnknown* result) {
        ComPtr<ITQODCostMatrix> matrix;
        const HRESULT hr = QueryAs<ITQVRPResult>(result)->get_InternalODCostMatrix(matrix.GetAddressOf());
        return SUCCEEDED(hr) ? IdentityOf(matrix.Get()) : nullptr;
    }

    // Members are destroyed in reverse order, so declaring the registrations first keeps them in
    // place until the contexts and results below are gone.
    platform::com::testing::ScopedClassRegistration vrpResult_;
    platform::com::testing::ScopedClassRegistration odResult_;
    std::unique_ptr<ContextFixture> main_;
    std::unique_ptr<ContextFixture> od_;
    std::unique_ptr<ContextFixture> route_;
    ComPtr<IContextReference> reference_;
    // Set only by ResultWithInnerContexts; both stay null in tests that start from NewResult.
    ComPtr<ITQResult> odInner_;
    ComPtr<ITQResult> routeInner_;
};

TEST_F(TQVRPResultTest, AnswersItsInterfacesAsOneObjectWithItsClassAndSource) {
    ComPtr<ITQResult2> result = NewResult();
    const IUnknown* identity = IdentityOf(result.Get());
    for (const IID& iid :
         {ITQResult::kIid, ITQResult2::kIid, IID_ITQVRPResult, IID_ITQVRPResultImpl, IPersistStream::kIid,
          IPersist::kIid, IDocumentVersionSupport::kIid, ISupportErrorInfo::kIid}) {
        ComPtr<IUnknown> answer;
        ASSERT_EQ(result->QueryInterface(iid, reinterpret_cast<void**>(answer.GetAddressOf())), S_OK);
        // Each interface, asked again for IUnknown, has to lead back to the same object.
        EXPECT_EQ(IdentityOf(answer.Get()), identity);
    }
    CLSID clsid{};
    EXPECT_EQ(QueryAs<IPersistStream>(result.Get())->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TQVRPResult);
    EXPECT_EQ(QueryAs<IPersistStream>(result.Get())->GetClassID(nullptr), E_POINTER);

    // Initialize is deprecated: its message, from the result's own source.
    EXPECT_EQ(result->Initialize(nullptr), E_NOTIMPL);
    // Taken straight after the failing call, so that no later call can replace the error.
    const platform::testing::ThreadError error = platform::testing::TakeThreadError();
    EXPECT_EQ(error.description,
              u"ITQResult.Initialize has been deprecated and should not be called.  Use ITQResult2.Create "
              u"instead.");
    // The quotation marks are part of the source string itself.
    EXPECT_EQ(error.source, u"\"zantMeridane.TQVRPResult\"");

    // A new property set on every call.
    ComPtr<IPropertySet> first;
    ComPtr<IPropertySet> second;
    // A null out-pointer is E_INVALIDARG here, while the getters below answer E_POINTER.
    EXPECT_EQ(result->CreateEmptyObject(nullptr), E_INVALIDARG);
    ASSERT_EQ(result->CreateEmptyObject(first.GetAddressOf()), S_OK);
    ASSERT_EQ(result->CreateEmptyObject(second.GetAddressOf()), S_OK);
    EXPECT_NE(first.Get(), second.Get());

    // Null out-pointers.
    EXPECT_EQ(result->get_IsValid(nullptr), E_POINTER);
    EXPECT_EQ(result->get_ContextName(nullptr), E_POINTER);
    EXPECT_EQ(result->get_Context(nullptr), E_POINTER);
    EXPECT_EQ(QueryAs<ITQVRPResult>(result.Get())->get_InternalODCostMatrix(nullptr), E_POINTER);
    EXPECT_EQ(QueryAs<ITQVRPResult>(result.Get())->get_InternalRouteContext(nullptr), E_POINTER);
    // Not implemented at all, so a null pointer makes no difference to the answer.
    EXPECT_EQ(QueryAs<IPersistStream>(result.Get())->GetSizeMax(nullptr), E_NOTIMPL);
    // S_OK from IsDirty means the object has changes to save, which a new result already reports.
    EXPECT_EQ(QueryAs<IPersistStream>(result.Get())->IsDirty(), S_OK);
}

TEST_F(TQVRPResultTest, CreateNamesTheResultAndDropsItsInnerContexts) {
    ComPtr<ITQResult2> result = ResultWithInnerContexts();
    // Both contexts must be present at the start; otherwise their absence after the second Create
    // would prove nothing.
    ASSERT_NE(MatrixOf(result.Get()), nullptr);
    ASSERT_NE(RouteContextOf(result.Get()), nullptr);
    ASSERT_EQ(result->put_IsValid(VARIANT_TRUE), S_OK);

    // A null reference changes nothing.
    EXPECT_EQ(result->Create(HxCore::BString(u"Other"), nullptr), E_INVALIDARG);
    HxCore::BString name;
    EXPECT_EQ(result->get_ContextName(&name), S_OK);
    EXPECT_EQ(name.View(), u"VRP");
    // The refused call left the name at "VRP" rather than "Other" and kept the inner OD context,
    // so the reference is checked before anything is written.
    EXPECT_EQ(MatrixOf(result.Get()), IdentityOf(odInner_.Get()));

    // A valid one renames, re-references and drops both inner contexts; the valid flag stays.
    ComPtr<IContextReference> other;
    ASSERT_EQ(host::CreateContextReference(route_->Context(), other.GetAddressOf()), S_OK);
    // A null name is accepted and stored as an empty one; only the reference is required.
    EXPECT_EQ(result->Create(nullptr, other.Get()), S_OK);
    EXPECT_EQ(result->get_ContextName(&name), S_OK);
    EXPECT_EQ(name.View(), u"");
    ComPtr<ISolveContext> context;
    EXPECT_EQ(result->get_Context(context.GetAddressOf()), S_OK);
    EXPECT_EQ(IdentityOf(context.Get()), IdentityOf(route_->Context()));
    ComPtr<ITQODCostMatrix> matrix;
    EXPECT_EQ(QueryAs<ITQVRPResult>(result.Get())->get_InternalODCostMatrix(matrix.GetAddressOf()),
              E_UNEXPECTED);
    EXPECT_FALSE(matrix);
    // With both contexts dropped the two getters differ: the matrix getter fails with
    // E_UNEXPECTED, the route getter succeeds with null.
    EXPECT_EQ(RouteContextOf(result.Get()), nullptr);
    EXPECT_EQ(ValidOf(result.Get()), VARIANT_TRUE);
}

TEST_F(TQVRPResultTest, TheValidFlagReachesTheInnerResults) {
    ComPtr<ITQResult2> result = ResultWithInnerContexts();
    // Both inner flags start as true, so the false values read below can only come from the outer
    // call.
    ASSERT_EQ(odInner_->put_IsValid(VARIANT_TRUE), S_OK);
    ASSERT_EQ(routeInner_->put_IsValid(VARIANT_TRUE), S_OK);

    EXPECT_EQ(result->put_IsValid(VARIANT_FALSE), S_OK);
    EXPECT_EQ(ValidOf(result.Get()), VARIANT_FALSE);
    EXPECT_EQ(ValidOf(odInner_.Get()), VARIANT_FALSE);
    EXPECT_EQ(ValidOf(routeInner_.Get()), VARIANT_FALSE);
    EXPECT_EQ(result->put_IsValid(VARIANT_TRUE), S_OK);
    EXPECT_EQ(ValidOf(odInner_.Get()), VARIANT_TRUE);
    EXPECT_EQ(ValidOf(routeInner_.Get()), VARIANT_TRUE);

    // An inner context without a result is passed over.
    ASSERT_EQ(QueryAs<ISolveContextEdit>(route_->Context())->putref_Result(nullptr), S_OK);
    EXPECT_EQ(result->put_IsValid(VARIANT_FALSE), S_OK);
    EXPECT_EQ(ValidOf(odInner_.Get()), VARIANT_FALSE);
    // routeInner_ still points at the detached result, whose flag keeps the true set earlier. The
    // outer result therefore reaches inner results through their contexts at the time of the call,
    // not through pointers it has kept.
    EXPECT_EQ(ValidOf(routeInner_.Get()), VARIANT_TRUE);
}

TEST_F(TQVRPResultTest, TheInternalODContextMustHoldAResult) {
    ComPtr<ITQResult2> result = NewResult();
    ComPtr<ITQVRPResultImpl> impl = QueryAs<ITQVRPResultImpl>(result.Get());
    // A fresh result has no matrix.
    ComPtr<ITQODCostMatrix> matrix;
    // Having no OD context is an error for this getter, and the out-pointer stays null.
    EXPECT_EQ(QueryAs<ITQVRPResult>(result.Get())->get_InternalODCostMatrix(matrix.GetAddressOf()),
              E_UNEXPECTED);
    EXPECT_FALSE(matrix);

    ComPtr<ITQResult> first = GiveResult(od_->Context());
    ASSERT_EQ(impl->putref_InternalODContext(od_->Context()), S_OK);
    EXPECT_EQ(MatrixOf(result.Get()), IdentityOf(first.Get()));

    // A context without a result is refused; the one held stays.
    EXPECT_EQ(impl->putref_InternalODContext(route_->Context()), E_UNEXPECTED);
    // route_ has no result in this test because ResultWithInnerContexts was not used. The refusal
    // must come before the held context is replaced, so the first matrix is still found.
    EXPECT_EQ(MatrixOf(result.Get()), IdentityOf(first.Get()));

    // The held context's result going away leaves no matrix to hand out.
    ASSERT_EQ(QueryAs<ISolveContextEdit>(od_->Context())->putref_Result(nullptr), S_OK);
    // The matrix is looked up through the context on each call, so taking the result away from the
    // context shows at once.
    EXPECT_EQ(QueryAs<ITQVRPResult>(result.Get())->get_InternalODCostMatrix(matrix.GetAddressOf()),
              E_UNEXPECTED);

    // None clears either member.
    EXPECT_EQ(impl->putref_InternalODContext(nullptr), S_OK);
    // The route context has no such condition: route_ is accepted although it holds no result.
    EXPECT_EQ(impl->putref_InternalRouteContext(route_->Context()), S_OK);
    EXPECT_EQ(RouteContextOf(result.Get()), IdentityOf(route_->Context()));
    EXPECT_EQ(impl->putref_InternalRouteContext(nullptr), S_OK);
    EXPECT_EQ(RouteContextOf(result.Get()), nullptr);
}

TEST_F(TQVRPResultTest, ClearEmptiesTheRowsOfBothInnerContexts) {
    ComPtr<ITQResult2> result = ResultWithInnerContexts();
    std::vector<ComPtr<ITable>> tables(2);
    // Both tables get two rows, so a count of 0 after Clear shows that rows were really removed.
    const host::testing::NamedPoint points[] = {{u"a", 0.0, 0.0}, {u"b", 1.0, 0.0}};
    ASSERT_EQ(od_->AddPointLocationClass(u"Origins", tables[0].GetAddressOf()), S_OK);
    ASSERT_EQ(route_->AddPointLocationClass(u"Stops", tables[1].GetAddressOf()), S_OK);
    for (const ComPtr<ITable>& table : tables) {
        ASSERT_EQ(ContextFixture::InsertPoints(table.Get(), points, nullptr), S_OK);
    }

    EXPECT_EQ(result->Clear(), S_OK);
    for (const ComPtr<ITable>& table : tables) {
        // Starts at -1, so a count that was never written is not mistaken for an empty table.
        LONG count = -1;
        EXPECT_EQ(table->RowCount(nullptr, &count), S_OK);
        EXPECT_EQ(count, 0);
    }
    // The results stay with their contexts.
    EXPECT_EQ(MatrixOf(result.Get()), IdentityOf(odInner_.Get()));
}

TEST_F(TQVRPResultTest, TheFirstFailingInnerContextEndsClearAndAttach) {
    struct Case {
        // Name of the host call that is made to fail.
        const char* operation;
        // The call that fails: 1 the internal OD context's, 2 the internal route context's.
        uint64_t call;
        // How many Stops rows of the route context are left: 2 when its clearing never ran.
        LONG routeRowsLeft;
    };

    // The OD context is cleared before the route context, so the first call of each operation
    // belongs to the OD context and a failure there leaves the two Stops rows alone. In the third
    // case the route context's own ClearRows fails, which also leaves 2. In the last its rows are
    // already gone when ClearTraversalResult fails, which leaves 0.
    const Case kCases[] = {
        {"ISolveContextEdit.ClearRows", 1, 2},
        {"ISolveContextEdit.ClearTraversalResult", 1, 2},
        {"ISolveContextEdit.ClearRows", 2, 2},
        {"ISolveContextEdit.ClearTraversalResult", 2, 0},
    };
    const host::testing::NamedPoint points[] = {{u"a", 0.0, 0.0}, {u"b", 1.0, 0.0}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.operation << " call " << c.call);
        // Builds new contexts for every case, as the previous one left its tables filled or half
        // cleared.
        SetUp();
        ComPtr<ITQResult2> result = ResultWithInnerContexts();
        ComPtr<ITable> stops;
        ASSERT_EQ(route_->AddPointLocationClass(u"Stops", stops.GetAddressOf()), S_OK);
        ASSERT_EQ(ContextFixture::InsertPoints(stops.Get(), points, nullptr), S_OK);
        // Declared inside the loop, so a planned failure lasts for one case and does not reach the
        // next SetUp.
        host::testing::ScopedHooks hooks;
        host::testing::FailAt(c.operation, c.call, E_FAIL);
        EXPECT_EQ(result->Clear(), E_FAIL);
        LONG count = -1;
        EXPECT_EQ(stops->RowCount(nullptr, &count), S_OK);
        EXPECT_EQ(count, c.routeRowsLeft);
    }

    // A failing bind of the first inner context ends the attach before the second.
    ComPtr<ITQResult2> result = ResultWithInnerContexts();
    host::testing::ScopedHooks hooks;
    host::testing::FailAt("ISolveContextEdit.Bind", 1, E_FAIL);
    EXPECT_EQ(result->SetContextHolder(reference_.Get()), E_FAIL);
    // A single call means that the second inner context was never tried after the first one
    // failed.
    EXPECT_EQ(host::testing::CallCount("ISolveContextEdit.Bind"), 1u);
}

TEST_F(TQVRPResultTest, AttachingBindsTheInnerContextsToTheContextsNetwork) {
    ComPtr<ITQResult2> result = ResultWithInnerContexts();
    EXPECT_EQ(result->SetContextHolder(nullptr), E_INVALIDARG);
    ASSERT_EQ(result->SetContextHolder(reference_.Get()), S_OK);
    // The three contexts were created on grids of their own, so sharing the main context's dataset
    // can only come from the attach.
    for (ISolveContext* inner : {od_->Context(), route_->Context()}) {
        ComPtr<INetworkDataset> dataset;
        EXPECT_EQ(inner->get_NetworkDataset(dataset.GetAddressOf()), S_OK);
        EXPECT_EQ(IdentityOf(dataset.Get()), IdentityOf(main_->Dataset()));
    }

    // Re-pointing follows the reference and always marks the result valid, with a reference or without.
    ASSERT_EQ(result->put_IsValid(VARIANT_FALSE), S_OK);
    EXPECT_EQ(result->SetContext(od_->Context()), S_OK);
    EXPECT_EQ(ValidOf(result.Get()), VARIANT_TRUE);
    ComPtr<ISolveContext> context;
    EXPECT_EQ(result->get_Context(context.GetAddressOf()), S_OK);
    EXPECT_EQ(IdentityOf(context.Get()), IdentityOf(od_->Context()));

    ComPtr<ITQResult2> unattached = NewResult();
    // Without a reference there is nothing to re-point, yet the call succeeds and still sets the
    // flag; get_Context then succeeds with null.
    EXPECT_EQ(unattached->SetContext(main_->Context()), S_OK);
    EXPECT_EQ(ValidOf(unattached.Get()), VARIANT_TRUE);
    // The pointer still holds the OD context from above, which has to be released before it is
    // filled again.
    EXPECT_EQ(unattached->get_Context(context.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_FALSE(context);
}

TEST_F(TQVRPResultTest, StreamRoundTripKeepsNameFlagAndInnerContexts) {
    ComPtr<ITQResult2> result = ResultWithInnerContexts();
    ASSERT_EQ(result->put_IsValid(VARIANT_TRUE), S_OK);
    const std::vector<uint8_t> bytes = testsupport::SavedForm(result.Get());
    ASSERT_GE(bytes.size(), 2u);
    // The stream opens with its version, 0 here; the last test sets the first byte to 1 and
    // expects Load to refuse it.
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 0);

    // Create is never called on this object, so the name and inner contexts found below can only
    // come from the stream.
    ComPtr<ITQResult2> loaded = NewResult();
    ASSERT_EQ(testsupport::LoadForm(loaded.Get(), bytes), S_OK);
    HxCore::BString name;
    EXPECT_EQ(loaded->get_ContextName(&name), S_OK);
    EXPECT_EQ(name.View(), u"VRP");
    EXPECT_EQ(ValidOf(loaded.Get()), VARIANT_TRUE);
    ComPtr<ISolveContext> route;
    ASSERT_EQ(QueryAs<ITQVRPResult>(loaded.Get())->get_InternalRouteContext(route.GetAddressOf()), S_OK);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->get_Name(&name), S_OK);
    // A context rebuilt from bytes cannot be matched with route_ by identity, so its own name is
    // checked.
    EXPECT_EQ(name.View(), u"Internal Route");
    ComPtr<ITQODCostMatrix> matrix;
    // This getter succeeds only if the OD context has a result, so the inner result has to survive
    // the stream together with its context.
    EXPECT_EQ(QueryAs<ITQVRPResult>(loaded.Get())->get_InternalODCostMatrix(matrix.GetAddressOf()), S_OK);
    EXPECT_TRUE(matrix);
    // The context reference is not persisted.
    ComPtr<ISolveContext> context;
    EXPECT_EQ(loaded->get_Context(context.GetAddressOf()), S_OK);
    EXPECT_FALSE(context);

    // Without an internal route context it loads back without one.
    ASSERT_EQ(QueryAs<ITQVRPResultImpl>(result.Get())->putref_InternalRouteContext(nullptr), S_OK);
    // Loaded into another new object, because the first one already holds a route context.
    ComPtr<ITQResult2> withoutRoute = NewResult();
    ASSERT_EQ(testsupport::LoadForm(withoutRoute.Get(), testsupport::SavedForm(result.Get())), S_OK);
    EXPECT_EQ(RouteContextOf(withoutRoute.Get()), nullptr);
}

TEST_F(TQVRPResultTest, OlderDocumentsGetNothingAndLaterStreamVersionsAreRefused) {
    ComPtr<ITQResult2> result = NewResult();
    ASSERT_EQ(result->Create(HxCore::BString(u"VRP"), reference_.Get()), S_OK);
    ComPtr<IDocumentVersionSupport> support = QueryAs<IDocumentVersionSupport>(result.Get());
    // Walks across the boundary: versions 0 to 2 are unsupported and save no bytes at all, 3 and 4
    // are supported and do.
    for (LONG version = 0; version <= 4; ++version) {
        SCOPED_TRACE(version);
        VARIANT_BOOL supported = VARIANT_FALSE;
        EXPECT_EQ(support->IsSupportedAtVersion(version, &supported), S_OK);
        EXPECT_EQ(supported, version >= 3 ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(testsupport::SavedForm(result.Get(), version).empty(), version < 3);
    }
    EXPECT_EQ(support->IsSupportedAtVersion(3, nullptr), E_POINTER);
    ComPtr<IUnknown> standIn;
    // Success with a null object means that nothing takes the result's place in an older document.
    EXPECT_EQ(support->ConvertToSupportedObject(2, standIn.GetAddressOf()), S_OK);
    EXPECT_FALSE(standIn);

    // Version 1, a short stream and a null stream; Load keeps what it read before the failure.
    std::vector<uint8_t> bytes = testsupport::SavedForm(result.Get());
    // Changes only the version, so the rest of the stream stays valid and cannot be the cause of
    // the refusal.
    bytes[0] = 1;
    ComPtr<ITQResult2> target = NewResult();
    EXPECT_EQ(testsupport::LoadForm(target.Get(), bytes), E_FAIL);
    EXPECT_EQ(testsupport::LoadForm(target.Get(), {0}), E_FAIL);
    // Puts the version back and cuts the last byte, so Load gets past the header and the name
    // before it runs out of data.
    bytes[0] = 0;
    bytes.resize(bytes.size() - 1);
    EXPECT_TRUE(FAILED(testsupport::LoadForm(target.Get(), bytes)));
    HxCore::BString name;
    EXPECT_EQ(target->get_ContextName(&name), S_OK);
    // The name read from the cut stream stays although Load failed: a failed load is not rolled
    // back and leaves the object partly filled.
    EXPECT_EQ(name.View(), u"VRP");
    EXPECT_EQ(QueryAs<IPersistStream>(target.Get())->Load(nullptr), E_POINTER);
    EXPECT_EQ(QueryAs<IPersistStream>(target.Get())->Save(nullptr, FALSE), E_POINTER);
}

}  // namespace
}  // namespace meridane::testing
