/*
 * Exercises the in-process class registry: registering creation functions and metadata, creating
 * objects by CLSID, ProgID or type name, listing categories and revoking. The fixture registers
 * Toy for the length of each test, and scoped registrations add further classes that vanish at the
 * end of their block. Toy and Outer implement both halves of COM aggregation, so that identity and
 * reference counts can be checked on real objects. A threaded test then runs these operations
 * against each other, and a last test covers OleRun and the task allocator.
 */
#include "platform/com/classregistry.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/testing.h"
#include "platform/os/memory.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "tests/support/Threads.h"

namespace {

using platform::com::ClassInfo;
using platform::com::testing::ScopedClassRegistration;

constexpr CLSID kToyClsid = platform::com::MakeGuid("{252D8592-096B-4EC0-87CE-A06834150BB4}");
// Not registered by the fixture, so tests can register it themselves.
constexpr CLSID kOtherClsid = platform::com::MakeGuid("{3F54A39D-CB97-4697-8261-4755A39030D1}");
// Never registered: it stands for a missing class, and in one test for a category without members.
constexpr CLSID kUnknownClsid = platform::com::MakeGuid("{9404C9CE-24F5-463E-8042-A350383B2C97}");
constexpr CATID kToyCategory = platform::com::MakeGuid("{99F9DCDA-E07F-4419-B4DC-28F94533A483}");

struct IToy : IUnknown {
    MERIDANE_INTERFACE(IToy, "{B8EAEC3F-7F89-48BF-AA43-ED3103B3A39B}");
    virtual int Value() noexcept = 0;  // slot 3
};

// A class that can be aggregated: its IUnknown is non-delegating, its IToy delegates to the controlling
// unknown (the outer one when aggregated, its own otherwise).
class Toy final : public IToy {
public:
    // Creates a Toy with one reference, asks it for iid and then drops that first reference. On
    // success the caller's reference remains: for IToy without an outer object the count goes 1,
    // 2, 1. If the interface is unknown, the count goes from 1 to 0 and the Toy is deleted. With
    // an outer object only IUnknown may be asked for, since the outer object must receive the
    // non-delegating unknown to control the Toy's lifetime.
    static HRESULT Create(IUnknown* outer, REFIID iid, void** object) noexcept {
        if (outer && iid != IID_IUnknown) {
            return CLASS_E_NOAGGREGATION;
        }
        Toy* toy = new Toy(outer);
        const HRESULT hr = toy->inner_.QueryInterface(iid, object);
        // Goes to inner_ and not through toy, whose Release would count on the outer object when
        // there is one.
        toy->inner_.Release();
        return hr;
    }

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        return controlling_->QueryInterface(iid, object);
    }

    ULONG AddRef() noexcept override { return controlling_->AddRef(); }

    ULONG Release() noexcept override { return controlling_->Release(); }

    int Value() noexcept override { return 7; }

private:
    // The non-delegating IUnknown. It holds the Toy's own count and knows its interfaces, whether
    // or not the Toy is aggregated. Being a member of Toy, it lives exactly as long as the Toy.
    struct Inner final : IUnknown {
        HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
            if (iid == IID_IUnknown) {
                *object = static_cast<IUnknown*>(this);
            } else if (iid == IToy::kIid) {
                *object = static_cast<IToy*>(self);
            } else {
                *object = nullptr;
                return E_NOINTERFACE;
            }
            // Counted through the interface handed out: IToy counts on the controlling unknown.
            static_cast<IUnknown*>(*object)->AddRef();
            return S_OK;
        }

        ULONG AddRef() noexcept override { return ++refs; }

        ULONG Release() noexcept override {
            // The result is kept in a local because deleting self also destroys refs.
            const ULONG left = --refs;
            if (left == 0) {
                delete self;
            }
            return left;
        }

        Toy* self = nullptr;
        // Starts at one for the reference that Create holds and releases.
        std::atomic<ULONG> refs{1};
    };

    // Without an outer object the Toy controls itself through inner_, so the delegating methods
    // need no special case.
    explicit Toy(IUnknown* outer) noexcept {
        inner_.self = this;
        controlling_ = outer ? outer : &inner_;
    }

    Inner inner_;
    // Not counted: the outer object holds the reference to inner_, and counting back would keep
    // both alive forever. The outer object must therefore outlive the Toy.
    IUnknown* controlling_;
};

// An outer object that hands IToy out from the Toy it aggregates.
class Outer final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (inner && iid == IToy::kIid) {
            // The reference gained here lands on this object, not on the Toy: Inner counts through
            // the IToy it hands out, and that delegates to the controlling unknown.
            return inner->QueryInterface(iid, object);
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() noexcept override { return ++refs; }

    // Does not delete at zero, because the tests keep Outer on the stack; they read refs instead.
    ULONG Release() noexcept override { return --refs; }

    // The Toy's non-delegating unknown. It stays empty until a test sets it, and until then IToy
    // is refused.
    ComPtr<IUnknown> inner;
    ULONG refs = 1;
};

class ClassRegistryTest : public ::testing::Test {
protected:
    // A member, so registration happens before the test body and is undone after it. Registered
    // ahead of a test's own classes, it also comes first in category listings.
    ScopedClassRegistration toy_{kToyClsid, &Toy::Create,
                                 ClassInfo{kToyClsid, u"Test.Toy", {kToyCategory}, u"typens:Toy", u"Toy"}};
};

TEST_F(ClassRegistryTest, PlainCreationGivesTheInterfaceAskedFor) {
    ASSERT_EQ(toy_.Result(), S_OK);
    ComPtr<IToy> toy;
    ASSERT_EQ(HxCreateInstance(kToyClsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(toy.GetAddressOf())), S_OK);
    EXPECT_EQ(toy->Value(), 7);
    // Identity: IUnknown from IToy is the object's one IUnknown.
    ComPtr<IUnknown> a;
    // One pointer is reached from IToy and the other from IUnknown; COM requires both to be the
    // same address.
    ComPtr<IUnknown> b;
    ASSERT_EQ(toy.As(&a), S_OK);
    ASSERT_EQ(a.As(&b), S_OK);
    EXPECT_EQ(a.Get(), b.Get());

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(
        CoGetClassObject(kToyClsid, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(factory.GetAddressOf())),
        S_OK);
    ComPtr<IToy> second;
    // Each call on the factory makes a new object, so the two pointers differ.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(second.GetAddressOf())), S_OK);
    EXPECT_NE(second.Get(), toy.Get());
}

TEST_F(ClassRegistryTest, AggregatedCreationFollowsTheComRules) {
    Outer outer;
    ComPtr<IUnknown> inner;
    ASSERT_EQ(CoCreateInstance(kToyClsid, &outer, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(inner.GetAddressOf())),
              S_OK);
    // The non-delegating unknown is not the outer one.
    EXPECT_NE(inner.Get(), static_cast<IUnknown*>(&outer));
    // Outer can answer for IToy only from here on. The copy holds its own reference to the
    // non-delegating unknown beside the one in the local inner.
    outer.inner = inner;

    ComPtr<IToy> toy;
    ASSERT_EQ(outer.QueryInterface(IID_PPV_ARGS(toy.GetAddressOf())), S_OK);
    EXPECT_EQ(toy->Value(), 7);
    // The inner object's interfaces answer IUnknown with the outer object and count on it.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(toy.As(&identity), S_OK);
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    // Dropped before the count is read, since identity holds a reference on outer.
    identity = nullptr;
    const ULONG before = outer.refs;
    toy->AddRef();
    EXPECT_EQ(outer.refs, before + 1);
    toy->Release();
    // Must go before the last references to the inner unknown: releasing toy runs Toy's own code,
    // so the Toy has to exist still. This release brings outer.refs from 2 to 1, and the two
    // resets below then delete the Toy without changing that count.
    toy = nullptr;
    outer.inner = nullptr;
    inner = nullptr;
    EXPECT_EQ(outer.refs, 1u);

    // An outer unknown asking for another interface than IUnknown is refused.
    IToy* refused = nullptr;
    EXPECT_EQ(HxCreateInstance(kToyClsid, &outer, CLSCTX_ALL, IID_PPV_ARGS(&refused)), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
}

TEST_F(ClassRegistryTest, RegistrationErrors) {
    // Starts out non-null, so that finding null after the failed call proves the call cleared it.
    void* object = &object;
    EXPECT_EQ(HxCreateInstance(kUnknownClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CoGetClassObject(kUnknownClsid, CLSCTX_ALL, nullptr, IClassFactory::kIid, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(HxCreateInstance(kToyClsid, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    // The class exists but its object lacks the interface, which gives a different error from a
    // missing class.
    EXPECT_EQ(HxCreateInstance(kToyClsid, nullptr, CLSCTX_ALL, IClassFactory::kIid, &object), E_NOINTERFACE);

    // A second registration of a CLSID fails and keeps the first.
    {
        // Its creation function always fails, so the successful creation below shows that the
        // first registration is still in use.
        ScopedClassRegistration second(kToyClsid, [](IUnknown*, REFIID, void**) { return E_FAIL; });
        EXPECT_EQ(second.Result(), CO_E_OBJISREG);
        ComPtr<IToy> toy;
        EXPECT_EQ(HxCreateInstance(kToyClsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(toy.GetAddressOf())), S_OK);
    }
    // The failed registration has now gone out of scope, and its cleanup must not have revoked the
    // class of the first.
    EXPECT_TRUE(platform::com::IsClassRegistered(kToyClsid));

    // Non-zero at first, so the check below shows that a failed registration resets the cookie.
    DWORD cookie = 5;
    EXPECT_EQ(CoRegisterClassObject(kOtherClsid, nullptr, CLSCTX_ALL, REGCLS_MULTIPLEUSE, &cookie),
              E_INVALIDARG);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(CoRevokeClassObject(0), CO_E_OBJNOTREG);
    EXPECT_EQ(CoRevokeClassObject(0xFFFFFFF0u), CO_E_OBJNOTREG);
}

TEST_F(ClassRegistryTest, RevokedClassCannotBeCreated) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(kToyClsid, CLSCTX_ALL, nullptr, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
    DWORD cookie = 0;
    // The factory taken from kToyClsid is registered under a second CLSID, so creating by either
    // one gives a Toy.
    ASSERT_EQ(CoRegisterClassObject(kOtherClsid, factory.Get(), CLSCTX_ALL, REGCLS_MULTIPLEUSE, &cookie),
              S_OK);
    ComPtr<IToy> toy;
    EXPECT_EQ(HxCreateInstance(kOtherClsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(toy.GetAddressOf())), S_OK);
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    // A cookie is good for one revocation.
    EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
    EXPECT_FALSE(platform::com::IsClassRegistered(kOtherClsid));
    EXPECT_EQ(HxCreateInstance(kOtherClsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(toy.ReleaseAndGetAddressOf())),
              REGDB_E_CLASSNOTREG);
}

TEST_F(ClassRegistryTest, CreationByTypeNameReachesOnlyRegisteredNames) {
    ComPtr<IToy> toy;
    EXPECT_EQ(platform::com::CreateInstanceByXmlTypeName(u"typens:Toy", IID_PPV_ARGS(toy.GetAddressOf())),
              S_OK);
    ASSERT_TRUE(toy);
    EXPECT_EQ(platform::com::CreateInstanceByJsonTypeName(u"Toy", IID_PPV_ARGS(toy.ReleaseAndGetAddressOf())),
              S_OK);
    ASSERT_TRUE(toy);
    // Type names are exact; the empty name belongs to no class.
    for (const std::u16string_view name : {u"typens:toy", u"Toy ", u""}) {
        EXPECT_EQ(
            platform::com::CreateInstanceByXmlTypeName(name, IID_PPV_ARGS(toy.ReleaseAndGetAddressOf())),
            REGDB_E_CLASSNOTREG);
    }
    // XML and JSON names are looked up separately: the XML name of a class does not work as its
    // JSON name.
    EXPECT_EQ(platform::com::CreateInstanceByJsonTypeName(u"typens:Toy",
                                                          IID_PPV_ARGS(toy.ReleaseAndGetAddressOf())),
              REGDB_E_CLASSNOTREG);

    // A name that creates objects leads to one class only.
    EXPECT_EQ(platform::com::RegisterClassInfo(ClassInfo{kOtherClsid, u"", {}, u"typens:Toy", u""}),
              CO_E_OBJISREG);
    // ProgIDs are compared without regard to case, so this one collides with Test.Toy, unlike type
    // names, which are exact.
    EXPECT_EQ(platform::com::RegisterClassInfo(ClassInfo{kOtherClsid, u"TEST.TOY", {}, u"", u""}),
              CO_E_OBJISREG);
    // Both refusals must leave nothing of the rejected metadata behind.
    EXPECT_FALSE(platform::com::FindClassInfo(kOtherClsid).has_value());
    EXPECT_EQ(platform::com::RegisterClassInfo(ClassInfo{}), E_INVALIDARG);
}

TEST_F(ClassRegistryTest, CategoriesListClassesInRegistrationOrder) {
    constexpr CLSID kFirst = platform::com::MakeGuid("{90900297-0678-4E10-9880-25DE8E914557}");
    constexpr CLSID kLast = platform::com::MakeGuid("{00000001-0000-0000-0000-000000000000}");
    ScopedClassRegistration first(kFirst, &Toy::Create, ClassInfo{kFirst, u"", {kToyCategory}, u"", u""});
    // Registered between the two members but without the category, so it must be missing from the
    // list.
    ScopedClassRegistration other(kOtherClsid, &Toy::Create, ClassInfo{kOtherClsid, u"", {}, u"", u""});
    // The category wanted comes second in this list, so a lookup that checked only the first entry
    // would miss the class.
    ScopedClassRegistration last(kLast, &Toy::Create,
                                 ClassInfo{kLast, u"", {kOtherClsid, kToyCategory}, u"", u""});
    // Registration order, not GUID order: kLast sorts first by value.
    const std::vector<CLSID> expected = {kToyClsid, kFirst, kLast};
    EXPECT_EQ(platform::com::ClassesImplementingCategory(kToyCategory), expected);

    // Replacing the metadata keeps the class's place.
    ASSERT_EQ(platform::com::RegisterClassInfo(ClassInfo{kToyClsid, u"Test.Toy", {kToyCategory}, u"", u""}),
              S_OK);
    EXPECT_EQ(platform::com::ClassesImplementingCategory(kToyCategory), expected);
    EXPECT_TRUE(platform::com::ClassesImplementingCategory(kUnknownClsid).empty());
}

TEST_F(ClassRegistryTest, ProgIdsComeFromTheClassRegistryThenFromTheRegistry) {
    CLSID clsid{};
    // The spelling differs in case from the registered Test.Toy and still matches.
    EXPECT_EQ(CLSIDFromProgID(u"test.TOY", &clsid), S_OK);
    EXPECT_EQ(clsid, kToyClsid);

    // A ProgID known only to HKEY_CLASSES_ROOT.
    const std::u16string otherText = platform::com::GuidToWideString(kOtherClsid);
    {
        platform::registry::ScopedValue progIdKey(HKEY_CLASSES_ROOT, u"Other.Class.1\\CLSID", u"", otherText);
        EXPECT_EQ(CLSIDFromProgID(u"Other.Class.1", &clsid), S_OK);
        EXPECT_EQ(clsid, kOtherClsid);
    }

    struct Refused {
        const char* name;
        const char16_t* progId;
    };

    static const Refused kRefused[] = {
        {"unknown", u"Nobody.Here"},
        {"empty", u""},
        {"a path, not a name", u"CLSID\\x"},
    };
    for (const Refused& row : kRefused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CLSIDFromProgID(row.progId, &clsid), CO_E_CLASSSTRING);
        // clsid holds kOtherClsid from the lookup above when the first row runs, so this shows
        // that a failure clears it.
        EXPECT_EQ(clsid, CLSID_NULL);
    }
    {
        platform::registry::ScopedValue badClsid(HKEY_CLASSES_ROOT, u"Bad.Class\\CLSID", u"",
                                                 u"{not a guid}");
        // A ProgID that is present but leads to malformed text gives the same error as an unknown
        // one.
        EXPECT_EQ(CLSIDFromProgID(u"Bad.Class", &clsid), CO_E_CLASSSTRING);
    }
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);

    // ProgIDFromCLSID reads only the registry: the class registry's ProgID is not a registration.
    LPOLESTR progId = nullptr;
    EXPECT_EQ(ProgIDFromCLSID(kToyClsid, &progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);
    const std::u16string key = u"CLSID\\" + platform::com::GuidToWideString(kToyClsid) + u"\\ProgID";
    {
        // The text differs from the Test.Toy of the class metadata, so the check below can pass
        // only if it came from the registry.
        platform::registry::ScopedValue registered(HKEY_CLASSES_ROOT, key, u"", u"zantTest.Toy.1");
        ASSERT_EQ(ProgIDFromCLSID(kToyClsid, &progId), S_OK);
        EXPECT_EQ(std::u16string_view(progId), u"zantTest.Toy.1");
        // The caller owns the returned text and frees it here, before the failing call overwrites
        // the pointer.
        CoTaskMemFree(progId);
        // Declared after registered and so destroyed before it: the failures end before the
        // registry value is cleaned up.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
        EXPECT_EQ(ProgIDFromCLSID(kToyClsid, &progId), E_OUTOFMEMORY);
        EXPECT_EQ(progId, nullptr);
    }
    EXPECT_EQ(ProgIDFromCLSID(kToyClsid, nullptr), E_POINTER);
    EXPECT_EQ(platform::registry::OpenHandleCount(), 0u);
}

// Threads register, create, look up and revoke classes of their own while all of them create and look up
// one shared class and race to register one contested CLSID: every call sees a whole registry.
TEST_F(ClassRegistryTest, RegistrationCreationAndRevocationFromSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    constexpr CLSID kContested = platform::com::MakeGuid("{5B0A6E1D-7C43-4F8E-9D21-3A6B5C7D8E90}");
    std::atomic<int> contestedWins{0};
    std::atomic<int> failures{0};
    // Workers only count their failures, and the test thread checks the total at the end. The
    // counters are captured by reference, so the threads must be finished before this function
    // returns.
    const auto expect = [&](bool ok) {
        if (!ok) {
            ++failures;
        }
    };
    const auto work = [&](int thread) {
        {
            // Held only to the end of this block. The number of wins depends on timing: one if all
            // four attempts overlap, four if they run one after another. A loser must see
            // CO_E_OBJISREG and nothing else.
            ScopedClassRegistration contested(kContested, &Toy::Create);
            if (SUCCEEDED(contested.Result())) {
                ++contestedWins;
            } else {
                expect(contested.Result() == CO_E_OBJISREG);
            }
        }
        for (int round = 0; round < kRounds; ++round) {
            CLSID clsid = kOtherClsid;
            // Gives every thread and round its own CLSID, as long as kRounds stays at or below
            // 1000: thread 2 in round 5 gets 2005.
            clsid.Data1 = static_cast<uint32_t>(thread * 1000 + round);
            // The names are unique in the same way: thread 2 in round 5 gets ThreadC5. Without
            // this, threads would refuse each other's metadata as duplicates.
            const std::u16string name = u"Thread" + std::u16string(1, char16_t(u'A' + thread)) +
                                        platform::text::FromUtf8(std::to_string(round));
            {
                ScopedClassRegistration own(
                    clsid, &Toy::Create,
                    ClassInfo{clsid, u"Test." + name, {kToyCategory}, u"typens:" + name, name});
                expect(SUCCEEDED(own.Result()));
                // Declared after own, so both objects are released before the class is revoked.
                ComPtr<IToy> toy;
                expect(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IToy::kIid,
                                        reinterpret_cast<void**>(toy.GetAddressOf())) == S_OK &&
                       toy->Value() == 7);
                ComPtr<IToy> byName;
                expect(platform::com::CreateInstanceByJsonTypeName(
                           name, IToy::kIid, reinterpret_cast<void**>(byName.GetAddressOf())) == S_OK);
                const std::optional<ClassInfo> info = platform::com::FindClassInfo(clsid);
                expect(info && info->progId == u"Test." + name);
            }
            // Own has left its block, so the class and its metadata must both be gone, whatever
            // the other threads are doing.
            expect(!platform::com::IsClassRegistered(clsid));
            expect(!platform::com::FindClassInfo(clsid));
            ComPtr<IToy> shared;
            expect(CoCreateInstance(kToyClsid, nullptr, CLSCTX_INPROC_SERVER, IToy::kIid,
                                    reinterpret_cast<void**>(shared.GetAddressOf())) == S_OK);
            const std::vector<CLSID> members = platform::com::ClassesImplementingCategory(kToyCategory);
            // Classes of other threads may come and go in this list, so only its first entry is
            // certain: the shared class was registered before the threads started.
            expect(!members.empty() && members.front() == kToyClsid);
        }
    };
    testsupport::RunOnThreads(kThreads, work);
    EXPECT_EQ(failures.load(), 0);
    // Each thread held the contested CLSID for a moment; at least one held it, and it is free again.
    EXPECT_GE(contestedWins.load(), 1);
    EXPECT_FALSE(platform::com::IsClassRegistered(kContested));
    // Nothing of the threads' own classes may remain in the category.
    EXPECT_EQ(platform::com::ClassesImplementingCategory(kToyCategory), std::vector<CLSID>{kToyClsid});
}

TEST(ComRuntime, OleRunAndTaskMemory) {
    Outer object;
    // This object has no inner unknown and so offers only IUnknown; OleRun succeeds on it all the
    // same.
    EXPECT_EQ(OleRun(&object), S_OK);
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);

    auto* block = static_cast<char*>(CoTaskMemAlloc(4));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "abc", 4);
    // Growing may move the block, so the pointer is replaced; the four bytes already written,
    // including the terminator, must come along.
    block = static_cast<char*>(CoTaskMemRealloc(block, 4096));
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, "abc");
    CoTaskMemFree(block);
    // Freeing null is allowed and does nothing.
    CoTaskMemFree(nullptr);
    platform::mem::ScopedAllocationFailure fail({.failAt = 1});
    EXPECT_EQ(CoTaskMemAlloc(16), nullptr);
    EXPECT_TRUE(fail.Triggered());
}

}  // namespace
