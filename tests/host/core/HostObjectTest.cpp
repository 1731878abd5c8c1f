/*
 * Exercises the shared object base through a probe class: interface lookup, reference counting,
 * error raising, factory creation and the translation of exceptions into result codes. The probe
 * lists three interfaces, two of which share a base, and adds one more through its extra-query
 * hook, so lookups can take each of these routes. Two static values connect the probe to the
 * tests: a counter of destroyed probes and the result its final construction step returns. The
 * fixture resets both before each test, and the expected counts depend on that.
 */
#include "host/core/HostObject.h"

#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include "host/core/errors.h"
#include "platform/com/unknown.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::TakeThreadError;
using platform::testing::ThreadError;

struct ITestAlpha : IUnknown {
    MERIDANE_INTERFACE(ITestAlpha, "{2A8FB542-7818-49AE-8102-4476370621BD}");
    virtual HRESULT Alpha() noexcept = 0;
};

struct ITestBeta : ITestAlpha {
    MERIDANE_INTERFACE(ITestBeta, "{2322DE1B-33AE-476D-9D7A-2C992451D12F}");
    virtual HRESULT Beta() noexcept = 0;
};

// A second interface over ITestAlpha, so that the base comes from two listed interfaces.
struct ITestEpsilon : ITestAlpha {
    MERIDANE_INTERFACE(ITestEpsilon, "{5B0E2C7A-9D41-4F3B-A6E8-1C7D2F90B354}");
    virtual HRESULT Epsilon() noexcept = 0;
};

struct ITestGamma : IUnknown {
    MERIDANE_INTERFACE(ITestGamma, "{9D00F0FF-FD7C-4E2E-9252-4E26A90C637F}");
    virtual HRESULT Gamma() noexcept = 0;
};

// Answered only through QueryExtraInterface.
struct ITestDelta : IUnknown {
    MERIDANE_INTERFACE(ITestDelta, "{098AA89B-FBEE-4B13-89CF-3AC8F139C5F5}");
};

// Never answered.
constexpr IID kUnknownIid = platform::com::MakeGuid("{903E1D49-91EC-4951-BE20-652C868DE7A2}");

// Counted by the probe's destructor, so tests can see an object's end even when the factory never
// handed them a pointer to it.
int destroyed = 0;

// The order of the list matters. ITestGamma comes first and is the primary interface; ITestBeta
// comes before ITestEpsilon, which decides whose ITestAlpha is answered. Inheritance is not
// virtual, so the object holds two ITestAlpha sub-objects, and the single Alpha below overrides
// both.
class Probe final : public HostObject<Probe, ITestGamma, ITestBeta, ITestEpsilon> {
public:
    Probe() noexcept = default;

    ~Probe() { ++destroyed; }

    HRESULT Alpha() noexcept override { return S_OK; }

    // Fail both raises the error information, tagged with the IID of its template argument, and
    // returns the given code, so it can be the whole return statement.
    HRESULT Beta() noexcept override { return Fail<ITestBeta>(E_INVALIDARG, u"Bad beta."); }

    HRESULT Gamma() noexcept override { return S_OK; }

    HRESULT Epsilon() noexcept override { return S_OK; }

    // Can only narrow what the class lists: it turns away ITestBeta while the flag is set and says
    // yes to anything else, even an interface the probe does not have.
    bool OffersInterface(REFIID iid) const noexcept { return !(refuseBeta && iid == ITestBeta::kIid); }

    // Handles interfaces outside the class's list. It follows the QueryInterface contract itself:
    // a reference is added on success, and the out-pointer is null on refusal.
    HRESULT QueryExtraInterface(REFIID iid, void** object) noexcept {
        if (iid == ITestDelta::kIid) {
            // The primary interface stands in for the extra one: it carries no methods of its own.
            *object = static_cast<ITestGamma*>(this);
            // The caller receives an owned reference; without this its release would drop one that
            // belongs to somebody else.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    // A failure returned from here becomes the result of CreateInstance, and the half-made object
    // is destroyed.
    HRESULT FinalConstruct() noexcept { return finalResult; }

    bool refuseBeta = false;
    // Static because the factory both makes the object and runs its final step, leaving a test no
    // instance on which to set the value beforehand.
    static inline HRESULT finalResult = S_OK;
};

class HostObjectTest : public testing::HostTest {
protected:
    HostObjectTest() {
        destroyed = 0;
        Probe::finalResult = S_OK;
    }
};

TEST_F(HostObjectTest, QueryInterfaceKeepsOneIdentityAcrossEveryAnswer) {
    ComPtr<Probe> probe = Probe::Make();
    ASSERT_TRUE(probe);
    // Covers each route: IUnknown, the three listed interfaces, ITestAlpha as an unlisted base,
    // and ITestDelta through the extra hook.
    const IID answered[] = {IID_IUnknown,       ITestGamma::kIid, ITestBeta::kIid,
                            ITestEpsilon::kIid, ITestAlpha::kIid, ITestDelta::kIid};
    for (const IID& iid : answered) {
        SCOPED_TRACE(platform::com::GuidToString(iid));
        ComPtr<IUnknown> face;
        ASSERT_EQ(probe->QueryInterface(iid, reinterpret_cast<void**>(face.GetAddressOf())), S_OK);
        ASSERT_TRUE(face);
        ComPtr<IUnknown> identity;
        // COM identity rule: asking any interface of an object for IUnknown must give the same
        // pointer, whichever interface is asked.
        ASSERT_EQ(face->QueryInterface(IID_PPV_ARGS(identity.GetAddressOf())), S_OK);
        EXPECT_EQ(identity.Get(), probe->Identity());
    }
    // Every answer added one reference, every release took it back.
    EXPECT_EQ(probe->AddRef(), 2u);
    // One reference is left, the one held by probe. A reference leaked in the loop above would
    // make both numbers higher.
    EXPECT_EQ(probe->Release(), 1u);
}

// ITestAlpha is listed nowhere: it is answered as the base of ITestBeta, the first listed interface over it,
// and not through ITestEpsilon's sub-object.
TEST_F(HostObjectTest, SharedBaseInterfaceIsAnsweredThroughTheFirstListedDerivedOne) {
    ComPtr<Probe> probe = Probe::Make();
    ComPtr<ITestBeta> beta;
    ComPtr<ITestEpsilon> epsilon;
    ComPtr<ITestAlpha> alpha;
    ASSERT_EQ(probe->QueryInterface(IID_PPV_ARGS(beta.GetAddressOf())), S_OK);
    ASSERT_EQ(probe->QueryInterface(IID_PPV_ARGS(epsilon.GetAddressOf())), S_OK);
    ASSERT_EQ(probe->QueryInterface(IID_PPV_ARGS(alpha.GetAddressOf())), S_OK);
    // Both sides are the ITestAlpha inside ITestBeta. The next check needs ITestEpsilon's copy to
    // have another address, or the two routes could not be told apart.
    EXPECT_EQ(alpha.Get(), static_cast<ITestAlpha*>(beta.Get()));
    EXPECT_NE(alpha.Get(), static_cast<ITestAlpha*>(epsilon.Get()));
    EXPECT_EQ(alpha->Alpha(), S_OK);
}

TEST_F(HostObjectTest, RefusedAndUnknownInterfacesGiveNoInterfaceAndNull) {
    ComPtr<Probe> probe = Probe::Make();
    probe->refuseBeta = true;
    // The two IIDs fail for different reasons: ITestBeta is listed but refused by the flag, while
    // the other is known to neither the list nor the extra hook.
    for (const IID& iid : {ITestBeta::kIid, kUnknownIid}) {
        SCOPED_TRACE(platform::com::GuidToString(iid));
        void* object = reinterpret_cast<void*>(probe.Get());
        EXPECT_EQ(probe->QueryInterface(iid, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
    }
    // Narrowing one interface leaves its base answered through the same sub-object.
    ComPtr<ITestAlpha> alpha;
    EXPECT_EQ(probe->QueryInterface(IID_PPV_ARGS(alpha.GetAddressOf())), S_OK);
    // The out-pointer is checked even for IUnknown, an interface that is always available.
    EXPECT_EQ(probe->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(HostObjectTest, LastReleaseDestroysTheObject) {
    Probe* raw = nullptr;
    {
        ComPtr<Probe> probe = Probe::Make();
        // Kept without a reference, for comparing addresses only; it must not be followed once the
        // block has ended.
        raw = probe.Get();
        ComPtr<ITestGamma> gamma;
        ASSERT_EQ(probe->QueryInterface(IID_PPV_ARGS(gamma.GetAddressOf())), S_OK);
        // The count goes from 2 to 1 here, so gamma alone keeps the object alive. It reaches 0
        // when gamma leaves the block, and only then may the counter read 1.
        probe.Reset();
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(gamma.Get(), static_cast<ITestGamma*>(raw));
    }
    EXPECT_EQ(destroyed, 1);
}

TEST_F(HostObjectTest, FailRaisesTheHostErrorWithTheInterfaceIid) {
    ComPtr<Probe> probe = Probe::Make();
    EXPECT_EQ(probe->Beta(), E_INVALIDARG);
    const ThreadError error = TakeThreadError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.source, u"MeridaneHost");
    EXPECT_EQ(error.description, u"Bad beta.");
    EXPECT_EQ(error.guid, ITestBeta::kIid);
}

TEST_F(HostObjectTest, CreateInstanceFollowsTheFactoryRules) {
    ComPtr<Probe> outer = Probe::Make();
    // Seeded with a live address, so that the null check after the refusal has something to
    // detect.
    void* object = reinterpret_cast<void*>(outer.Get());
    EXPECT_EQ(CreateInstance<Probe>(outer->Identity(), ITestGamma::kIid, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CreateInstance<Probe>(nullptr, ITestGamma::kIid, nullptr), E_POINTER);

    EXPECT_EQ(CreateInstance<Probe>(nullptr, kUnknownIid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // Only the unknown-interface call built an object: it was made, could not answer the IID and
    // was destroyed. The aggregation and null-pointer refusals add nothing, and outer is still
    // alive.
    EXPECT_EQ(destroyed, 1);

    Probe::finalResult = E_ACCESSDENIED;
    EXPECT_EQ(CreateInstance<Probe>(nullptr, ITestGamma::kIid, &object), E_ACCESSDENIED);
    EXPECT_EQ(object, nullptr);
    // The object existed before its final step failed, so it is destroyed too and the count goes
    // from 1 to 2.
    EXPECT_EQ(destroyed, 2);

    Probe::finalResult = S_OK;
    ASSERT_EQ(CreateInstance<Probe>(nullptr, ITestGamma::kIid, &object), S_OK);
    // Cast back to the interface that was requested, since void* carries no type. The caller holds
    // the only reference, so this release destroys the object and brings the count to 3.
    static_cast<ITestGamma*>(object)->Release();
    EXPECT_EQ(destroyed, 3);
}

// No object exists to raise the error here, so the error information carries the IID the caller
// asked for.
TEST_F(HostObjectTest, CreateInstanceReportsAnObjectThatCannotBeAllocated) {
    void* object = nullptr;
    platform::mem::ScopedAllocationFailure failure({.failAt = 1});
    EXPECT_EQ(CreateInstance<Probe>(nullptr, ITestGamma::kIid, &object), E_OUTOFMEMORY);
    EXPECT_TRUE(failure.Triggered());
    EXPECT_EQ(object, nullptr);
    const ThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, u"Out of memory.");
    EXPECT_EQ(error.guid, ITestGamma::kIid);
}

// Guarded runs a body and turns what it throws into a result code plus error information under the
// given IID. Running out of memory has a code of its own; the other exception tried becomes E_FAIL
// with a fixed description, and its own text "x" is not passed on.
TEST_F(HostObjectTest, GuardedTurnsExceptionsIntoRaisedFailures) {
    struct Case {
        const char* name;
        void (*body)();
        HRESULT expected;
        const char16_t* description;
    };

    const Case cases[] = {
        {"allocation", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, u"Out of memory."},
        {"other", [] { throw std::runtime_error("x"); }, E_FAIL, u"Unexpected failure."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Guarded(ITestAlpha::kIid,
                          [&]() -> HRESULT {
                              // Both bodies throw, so the S_OK after this call is never reached
                              // and the expected code can only come from the translation.
                              c.body();
                              return S_OK;
                          }),
                  c.expected);
        const ThreadError error = TakeThreadError();
        EXPECT_EQ(error.description, c.description);
        EXPECT_EQ(error.guid, ITestAlpha::kIid);
    }
}

}  // namespace
}  // namespace host
