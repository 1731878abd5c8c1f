/*
 * Checks a map from CLSIDs to class factories, built over an array of entries that ends with an
 * empty one. The map completes itself on Initialize or on the first look-up or unload query, and
 * then finds entries through a hash index or, when there are few or the index cannot be allocated,
 * by walking the array. Later tests cover concurrent first use, the unload answer, which depends
 * on the process-wide module lock count, and publishing in the process class registry. Entries are
 * finished before a map is built over them, since the map receives just their address.
 */
#include "com/ClassObjectMap.h"

#include <latch>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/unload.h"
#include "platform/com/classregistry.h"
#include "platform/com/guid.h"
#include "platform/com/interfaces.h"
#include "platform/hxcore/serverlog.h"
#include "platform/os/memory.h"

#include "com/Module.h"
#include "tests/com/ToyClasses.h"

namespace meridane {
namespace {

using testing::IToyMissing;
using testing::IToyWidget;
using testing::kClsidToyQuiet;
using testing::kClsidToyWidget;
using testing::ToyQuiet;
using testing::ToyWidget;

// Non-null and not dereferenced, so that an unwritten out pointer differs from one set to null.
void* const kUntouched = reinterpret_cast<void*>(0x1);

// CLSIDs that differ only in Data1, so that the hash index's home slots can be chosen.
constexpr CLSID WithData1(uint32_t data1) {
    CLSID clsid = platform::com::MakeGuid("{00000000-5EB4-4A90-A277-7C4AB4637BFD}");
    clsid.Data1 = data1;
    return clsid;
}

// Home slots with 16 slots (6 to 8 entries): 0x25 and 0x35 both go to 5; 0x1F and 0x2F both to 15, so the
// second wraps to slot 0; 0x40 has home 0 as well.
constexpr CLSID kColliding[] = {WithData1(0x25), WithData1(0x35), WithData1(0x1F), WithData1(0x2F),
                                WithData1(0x40)};
// By the pattern above, 0x77 has home slot 7, apart from the homes 5, 15 and 0 of the colliding
// entries.
constexpr CLSID kCategory = WithData1(0x77);
// Differs from a listed CLSID in a single bit of its last byte, so a look-up that compared just
// part of the GUID would wrongly match it.
constexpr CLSID kListedLastByteChanged = [] {
    CLSID clsid = kClsidToyWidget;
    clsid.Data4[7] ^= 1;
    return clsid;
}();

TEST(ClassObjectMap, IndexSizeFollowsTheEntryCount) {
    struct Case {
        const char* name;
        size_t entries;
        bool indexed;
        size_t slots;
    };

    // The slot counts fit the smallest power of two that is at least twice the entry count, with a
    // minimum of 16: 6 doubles to 12 and gets 16, 22 to 44 and gets 64, 32 to exactly 64, and 33
    // to 66, which needs 128.
    constexpr Case kCases[] = {
        {"five are walked", 5, false, 0},
        {"six get the minimum of sixteen", 6, true, 16},
        {"the library's twenty-two get sixty-four", 22, true, 64},
        {"thirty-two get sixty-four", 32, true, 64},
        {"thirty-three get one hundred twenty-eight", 33, true, 128},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Sized at once and not grown later, because an entry refers to its CLSID by pointer and
        // growth would move the CLSIDs already referred to.
        std::vector<CLSID> clsids(c.entries);
        std::vector<ClassObjectMapEntry> entries;
        entries.reserve(c.entries + 1);
        for (size_t i = 0; i < c.entries; ++i) {
            clsids[i] = WithData1(static_cast<uint32_t>(0x1000 + i));
            entries.push_back(UnavailableClassEntry(clsids[i], u"Filler"));
        }
        // The empty entry ends the array. The map is given no length, so without it the scan would
        // run past the last entry. It does not count towards the sizes above.
        entries.emplace_back();
        ClassObjectMap map(entries.data());
        map.Initialize();
        EXPECT_EQ(map.IsIndexed(), c.indexed);
        EXPECT_EQ(map.SlotCount(), c.slots);
        // Every entry is found, through the index or the walk.
        for (const CLSID& clsid : clsids) {
            ComPtr<IClassFactory> factory;
            EXPECT_EQ(map.GetClassObject(clsid, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
        }
    }
}

TEST(ClassObjectMap, IndexThatCannotBeAllocatedFallsBackToTheWalk) {
    std::vector<ClassObjectMapEntry> entries;
    for (const CLSID& clsid : kColliding) {
        entries.push_back(UnavailableClassEntry(clsid, u"Colliding"));
    }
    // Five colliding entries and this one make six, the smallest number that gets an index, so
    // Initialize does try to allocate one.
    entries.push_back(ClassEntry<ToyWidget>(kClsidToyWidget, u"ToyWidget"));
    entries.emplace_back();
    ClassObjectMap map(entries.data());
    {
        // Armed after the entries are built, so that the first allocation it sees, and fails, is
        // one made by Initialize.
        platform::mem::ScopedAllocationFailure failure({1});
        map.Initialize();
        EXPECT_TRUE(failure.Triggered());
    }
    // Lacking the index is no failure of the map: it still counts as complete and answers look-ups
    // more slowly.
    EXPECT_TRUE(map.IsComplete());
    EXPECT_FALSE(map.IsIndexed());
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(map.GetClassObject(kClsidToyWidget, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
}

// The same look-ups must hold through the hash index (eight entries, with colliding home slots) and through
// the walk (five entries).
class ClassObjectMapLookUp : public ::testing::TestWithParam<bool> {
protected:
    ClassObjectMapLookUp() {
        entries_.push_back(ClassEntry<ToyWidget>(kClsidToyWidget, u"ToyWidget"));
        entries_.push_back(ClassEntry<ToyQuiet>(kClsidToyQuiet, u"ToyQuiet"));
        entries_.push_back(CategoryEntry(kCategory, u"Toy category"));
        for (size_t i = 0; i < colliding_; ++i) {
            entries_.push_back(UnavailableClassEntry(kColliding[i], u"Colliding"));
        }
        entries_.emplace_back();
        // Built last, because adding another entry could move the vector's storage away from the
        // address given to the map.
        map_ = std::make_unique<ClassObjectMap>(entries_.data());
    }

    // Five colliding entries make eight in all; two keep the map at five.
    const size_t colliding_ = GetParam() ? 5 : 2;
    std::vector<ClassObjectMapEntry> entries_;
    // Declared after entries_ and therefore destroyed before it, so the entries outlive the map
    // built over them.
    std::unique_ptr<ClassObjectMap> map_;
};

TEST_P(ClassObjectMapLookUp, AnswersWithTheFactoryOfTheListedClass) {
    struct Case {
        const char* name;
        // The row with WithData1(0x45) binds this reference to a temporary. Brace initialisation
        // of an aggregate extends the temporary's life to that of kCases; giving Case a
        // constructor would end that and leave the reference dangling.
        const CLSID& clsid;
        const IID& iid;
        HRESULT expected;
        // True where a factory was found and refused the IID, which sets the out pointer to null.
        // A CLSID that is not found leaves the pointer untouched.
        bool writesNull;
    };

    // The unknown 0x45 has home slot 5, like the listed 0x25 and 0x35. In the indexed run its
    // search therefore has to pass entries that do not match and still end in a miss.
    const Case kCases[] = {
        {"listed class, IClassFactory", kClsidToyWidget, IClassFactory::kIid, S_OK, false},
        {"listed class, IUnknown", kClsidToyQuiet, IID_IUnknown, S_OK, false},
        {"colliding first", kColliding[0], IClassFactory::kIid, S_OK, false},
        {"colliding second", kColliding[1], IClassFactory::kIid, S_OK, false},
        // The factory refuses any other interface.
        {"listed class, another IID", kClsidToyWidget, IToyWidget::kIid, E_NOINTERFACE, true},
        // Not listed: the out pointer stays as it was.
        {"last byte differs", kListedLastByteChanged, IClassFactory::kIid, CLASS_E_CLASSNOTAVAILABLE, false},
        {"category-only entry", kCategory, IClassFactory::kIid, CLASS_E_CLASSNOTAVAILABLE, false},
        {"unknown in a colliding chain", WithData1(0x45), IClassFactory::kIid, CLASS_E_CLASSNOTAVAILABLE,
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        void* object = kUntouched;
        EXPECT_EQ(map_->GetClassObject(c.clsid, c.iid, &object), c.expected);
        if (c.expected == S_OK) {
            // A successful look-up hands out a reference of its own, which must be given back.
            static_cast<IUnknown*>(object)->Release();
        } else {
            EXPECT_EQ(object, c.writesNull ? nullptr : kUntouched);
        }
    }
    // Confirms that the parameter really selected the mechanism; otherwise both runs could pass
    // through the same one.
    EXPECT_EQ(map_->IsIndexed(), GetParam());
}

TEST_P(ClassObjectMapLookUp, EveryCollidingEntryResolves) {
    // The walked run has just the first two of these entries. In the indexed run 0x2F wraps from
    // slot 15 to slot 0, which is also the home of 0x40, so a search must go on past an occupied
    // home slot and past the end of the table.
    for (size_t i = 0; i < colliding_; ++i) {
        const CLSID& clsid = kColliding[i];
        SCOPED_TRACE(clsid.Data1);
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(map_->GetClassObject(clsid, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
    }
}

TEST_P(ClassObjectMapLookUp, IUnknownAndIClassFactoryGiveTheSameFactory) {
    ComPtr<IUnknown> unknown;
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(map_->GetClassObject(kClsidToyWidget, IID_PPV_ARGS(unknown.GetAddressOf())), S_OK);
    ASSERT_EQ(map_->GetClassObject(kClsidToyWidget, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
    // The first reference is still held during the second look-up, so equal addresses mean one
    // shared factory and not a new one placed in freed memory.
    EXPECT_EQ(unknown.Get(), static_cast<IUnknown*>(factory.Get()));
}

INSTANTIATE_TEST_SUITE_P(IndexedAndWalked,
                         ClassObjectMapLookUp,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Indexed" : "Walked";
                         });

TEST(ClassObjectMap, ConcurrentFirstCallsCompleteTheMapOnce) {
    std::vector<ClassObjectMapEntry> entries;
    entries.push_back(ClassEntry<ToyWidget>(kClsidToyWidget, u"ToyWidget"));
    for (const CLSID& clsid : kColliding) {
        entries.push_back(UnavailableClassEntry(clsid, u"Colliding"));
    }
    entries.emplace_back();
    ClassObjectMap map(entries.data());

    constexpr int kThreads = 8;
    // Holds each thread until all eight have arrived, so that their first calls overlap as closely
    // as possible. The map is deliberately not initialised beforehand.
    std::latch start(kThreads);
    // Each thread writes its own element, so no lock is needed. The E_FAIL start value exposes a
    // thread that stored nothing.
    std::vector<HRESULT> results(kThreads, E_FAIL);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            ComPtr<IClassFactory> factory;
            // Odd threads ask for the widget; threads 0, 2, 4 and 6 ask for the colliding entries
            // 0, 2, 4 and 1.
            results[t] = map.GetClassObject(t % 2 ? kClsidToyWidget : kColliding[t % 5],
                                            IID_PPV_ARGS(factory.GetAddressOf()));
        });
    }
    for (std::thread& thread : threads) {
        // Results may be read only after every thread has been joined.
        thread.join();
    }
    for (HRESULT hr : results) {
        EXPECT_EQ(hr, S_OK);
    }
    EXPECT_TRUE(map.IsComplete());
    EXPECT_EQ(map.CompletionCount(), 1u);
}

TEST(ClassObjectMap, CanUnloadOnlyWithoutLiveObjectsOrServerLocks) {
    ClassObjectMapEntry entries[] = {ClassEntry<ToyWidget>(kClsidToyWidget, u"ToyWidget"), {}};
    ClassObjectMap map(entries);
    // CanUnloadNow judges the whole module's count, so an object or lock left by an earlier test
    // would spoil the answers below. This check stops the test at once in that case.
    ASSERT_EQ(ModuleLockCount(), 0);
    EXPECT_EQ(map.CanUnloadNow(), S_OK);
    // No look-up has happened yet: the unload query completed the map by itself.
    EXPECT_TRUE(map.IsComplete());

    ComPtr<IClassFactory> factory;
    ASSERT_EQ(map.GetClassObject(kClsidToyWidget, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
    // A factory reference alone does not keep the module.
    EXPECT_EQ(map.CanUnloadNow(), S_OK);

    factory->LockServer(TRUE);
    EXPECT_EQ(map.CanUnloadNow(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(map.CanUnloadNow(), S_OK);

    ComPtr<IToyWidget> widget;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(widget.GetAddressOf())), S_OK);
    EXPECT_EQ(map.CanUnloadNow(), S_FALSE);
    widget = nullptr;
    // The factory is still held here, so the answer changed because the widget was destroyed.
    EXPECT_EQ(map.CanUnloadNow(), S_OK);
}

// A factory that answers the host's unload notification and counts the notifications.
class NotifiedFactory final : public ClassFactoryBase {
public:
    static NotifiedFactory* Create() { return new NotifiedFactory(); }

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        // Only this interface is handled here, by handing out the embedded notifier; the base
        // class answers the rest. The added reference goes on the factory, as the notifier has no
        // count of its own.
        if (object && iid == IUnloadNotification::kIid) {
            *object = &notifier_;
            AddRef();
            return S_OK;
        }
        return ClassFactoryBase::QueryInterface(iid, object);
    }

    HRESULT CreateInstance(IUnknown*, REFIID, void**) noexcept override { return E_NOTIMPL; }

    int notifications = 0;

private:
    // Forwards identity and counting to the factory that contains it, so a reference to the
    // notifier keeps the whole factory alive and a query through it reaches the factory's other
    // interfaces.
    struct Notifier final : IUnloadNotification {
        explicit Notifier(NotifiedFactory* owner) noexcept : owner_(owner) {}

        HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
            return owner_->QueryInterface(iid, object);
        }

        ULONG AddRef() noexcept override { return owner_->AddRef(); }

        ULONG Release() noexcept override { return owner_->Release(); }

        HRESULT NotifyUnload() noexcept override {
            ++owner_->notifications;
            return S_OK;
        }

        // A plain pointer is enough, since the notifier is a member of its owner. A counted one
        // would be a cycle that keeps the factory from ever being destroyed.
        NotifiedFactory* owner_;
    };

    NotifiedFactory() noexcept = default;

    // The factory is still under construction when this passes its address, which is fine because
    // Notifier's constructor merely stores it.
    Notifier notifier_{this};
};

TEST(ClassObjectMap, FlaggedFactoriesAreNotifiedOnUnloadQueries) {
    // Three elements for two classes: the last stays empty and ends the array.
    ClassObjectMapEntry entries[3];
    NotifiedFactory* notified = NotifiedFactory::Create();
    entries[0].clsid = &kColliding[0];
    entries[0].className = u"Notified";
    entries[0].factory = notified;
    // Marks this entry's factory for notification. The second entry leaves the flag unset, and its
    // plain factory does not have to support the interface.
    entries[0].unloadNotification = 1;
    entries[1].clsid = &kColliding[1];
    entries[1].className = u"Plain";
    entries[1].factory = UnavailableClassFactory::Create();
    ClassObjectMap map(entries);

    EXPECT_EQ(map.CanUnloadNow(), S_OK);
    EXPECT_EQ(map.CanUnloadNow(), S_OK);
    // Two queries give two notifications: the factory is told on each query, not once per map.
    EXPECT_EQ(notified->notifications, 2);
}

TEST(ClassObjectMap, ClassThatCannotBePublishedIsRecordedAndTheOthersStillAre) {
    ClassObjectMapEntry entries[] = {
        ClassEntry<ToyQuiet>(kClsidToyQuiet, u"ToyQuiet"),
        ClassEntry<ToyWidget>(kClsidToyWidget, u"ToyWidget"),
        {},
    };
    ClassObjectMap map(entries);
    // Another factory already holds the first class's CLSID in the process class registry.
    ComPtr<IClassFactory> squatter;
    squatter.Attach(UnavailableClassFactory::Create());
    DWORD cookie = 0;
    // Done before Publish, so that the map's first entry meets a CLSID already taken and the
    // second shows whether publishing carries on.
    ASSERT_EQ(CoRegisterClassObject(kClsidToyQuiet, squatter.Get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);

    std::vector<platform::ServerLogEntry> logged;
    {
        // Collects server log entries during Publish alone, which lets the test expect exactly
        // one.
        platform::ScopedServerLogSink sink(
            [&](const platform::ServerLogEntry& entry) { logged.push_back(entry); });
        // The failure is returned even though the remaining class is still published.
        EXPECT_EQ(map.Publish(), CO_E_OBJISREG);
    }
    ASSERT_EQ(map.PublishFailures().size(), 1u);
    EXPECT_EQ(map.PublishFailures()[0].clsid, kClsidToyQuiet);
    EXPECT_EQ(std::u16string_view(map.PublishFailures()[0].className), u"ToyQuiet");
    EXPECT_EQ(map.PublishFailures()[0].hr, CO_E_OBJISREG);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].code, static_cast<int32_t>(CO_E_OBJISREG));
    EXPECT_NE(logged[0].text.find(u"ToyQuiet"), std::u16string::npos);

    // The failed class has no metadata of its own but is still reached through the map; the next one was
    // published whole.
    EXPECT_FALSE(platform::com::FindClassInfo(kClsidToyQuiet).has_value());
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(map.GetClassObject(kClsidToyQuiet, IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
    const auto widget = platform::com::FindClassInfo(kClsidToyWidget);
    ASSERT_TRUE(widget.has_value());
    // The ProgID is made of a fixed prefix, the entry's class name and the suffix .1.
    EXPECT_EQ(widget->progId, u"zantMeridane.ToyWidget.1");
    ComPtr<IToyWidget> created;
    // Creates through the process registry and not through the map, which proves that the second
    // class was really registered.
    EXPECT_EQ(CoCreateInstance(kClsidToyWidget, nullptr, CLSCTX_INPROC_SERVER,
                               IID_PPV_ARGS(created.GetAddressOf())),
              S_OK);
    created = nullptr;

    map.Revoke();
    EXPECT_FALSE(platform::com::IsClassRegistered(kClsidToyWidget));
    // Revoking the map's classes must leave the other factory's registration in place: its cookie
    // is still valid and is revoked separately.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

}  // namespace
}  // namespace meridane
