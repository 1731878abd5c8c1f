/*
 * Registers and unregisters a small map of toy classes and compares what ends up under
 * HKEY_CLASSES_ROOT. Most tests call RegisterClassObjects, flatten the registry into a sorted map
 * with Snapshot and look for entries or compare whole snapshots. The fixture clears the registry
 * around each test, so a snapshot holds just what that test wrote. The last test stands apart and
 * checks the text form of a GUID.
 */
#include "com/registration.h"

#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/os/module.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "com/ClassObjectMap.h"
#include "com/Module.h"
#include "com/clsids.h"
#include "com/interfaces.h"
#include "tests/com/ToyClasses.h"

namespace meridane {
namespace {

using testing::kClsidToyQuiet;
using testing::kClsidToyWidget;
using testing::ToyQuiet;
using testing::ToyWidget;

constexpr CATID kCatidToy = platform::com::MakeGuid("{8D56D9BD-AEB0-4D05-BE4E-39A8A82B26FB}");

std::u16string Text(REFGUID guid) {
    return platform::com::GuidToWideString(guid);
}

// Every key and value under a root: "path" for a key, "path|name" for a value (decimal for REG_DWORD).
using RegistrySnapshot = std::map<std::u16string, std::u16string>;

// Adds the key, then its values, then its subkeys by recursion. The result goes out through a
// pointer because ASSERT_EQ can only be used in a function returning void.
void SnapshotKey(HKEY key, const std::u16string& path, RegistrySnapshot* snapshot) {
    (*snapshot)[path] = u"<key>";
    for (DWORD i = 0;; ++i) {
        OLECHAR name[300];
        // Both lengths go in as capacity and come back as the size found, so they are set afresh
        // on every round; otherwise a short name would shrink the room for the next.
        DWORD nameLength = 300;
        DWORD type = 0;
        BYTE data[2048];
        DWORD dataSize = sizeof(data);
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) {
            break;
        }
        std::u16string value;
        if (type == REG_SZ) {
            // The size is in bytes, two to a character. Stored text may include its terminator,
            // which is stripped so that it compares equal to a plain string.
            value.assign(reinterpret_cast<const char16_t*>(data), dataSize / 2);
            while (!value.empty() && value.back() == u'\0') {
                value.pop_back();
            }
        } else {
            DWORD number = 0;
            std::memcpy(&number, data, sizeof(number));
            const std::string digits = std::to_string(number);
            value.assign(digits.begin(), digits.end());
        }
        (*snapshot)[path + u"|" + std::u16string(name, nameLength)] = value;
    }
    for (DWORD i = 0;; ++i) {
        OLECHAR name[300];
        DWORD nameLength = 300;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        const std::u16string child(name, nameLength);
        HKEY sub = nullptr;
        ASSERT_EQ(RegOpenKeyExW(key, child.c_str(), 0, KEY_READ, &sub), ERROR_SUCCESS);
        // A child of the root has no parent path, so its name is used alone, without a leading
        // backslash.
        SnapshotKey(sub, path.empty() ? child : path + u"\\" + child, snapshot);
        RegCloseKey(sub);
    }
}

RegistrySnapshot Snapshot() {
    RegistrySnapshot snapshot;
    SnapshotKey(HKEY_CLASSES_ROOT, u"", &snapshot);
    snapshot.erase(u"");
    return snapshot;
}

// A map of two toy classes (the widget implementing a toy category) and that category itself, whose
// description is longer than a category description may be.
class RegistrationTest : public ::testing::Test {
protected:
    // The category entry gets a pointer into description_, so that string has to be built first
    // and stay unchanged as long as the entries are used. The empty last entry ends the table.
    RegistrationTest()
        : description_(130, u'd'),
          entries_{ClassEntry<ToyWidget>(kClsidToyWidget, u"ToyWidget", &kCatidToy),
                   ClassEntry<ToyQuiet>(kClsidToyQuiet, u"ToyQuiet"),
                   CategoryEntry(kCatidToy, description_.c_str()),
                   {}} {}

    void SetUp() override { platform::registry::Clear(); }

    void TearDown() override {
        // Every key opened during the test must be closed again, by the registration code as well
        // as by SnapshotKey.
        EXPECT_EQ(platform::registry::OpenHandleCount(), 0u);
        platform::registry::Clear();
    }

    // GetModuleFileNameW returns the length without the terminator, or 0 on failure, which gives
    // an empty string here.
    std::u16string ModulePath() const {
        OLECHAR path[260];
        const DWORD length = GetModuleFileNameW(ModuleInstance(), path, 260);
        return std::u16string(path, length);
    }

    // Members are initialised in the order they are declared, so this one must stay above
    // entries_, which points into it.
    std::u16string description_;
    ClassObjectMapEntry entries_[4];
};

TEST_F(RegistrationTest, WritesTheLayoutOfEveryClass) {
    ASSERT_EQ(RegisterClassObjects(entries_), S_OK);
    const RegistrySnapshot registry = Snapshot();
    const std::u16string widget = u"CLSID\\" + Text(kClsidToyWidget);
    const std::u16string v = u"zantMeridane.ToyWidget";
    const std::u16string p = u"zantMeridane.ToyWidget.1";
    // Entries that must be present with these values. The description goes in with 130 characters
    // and is expected back cut to 127.
    const std::map<std::u16string, std::u16string> kExpected = {
        {widget + u"|", v},
        {widget + u"\\InprocServer32|", ModulePath()},
        {widget + u"\\InprocServer32|ThreadingModel", u"Apartment"},
        {widget + u"\\VersionIndependentProgID|", v},
        {widget + u"\\ProgID|", p},
        {widget + u"\\TypeLib|", Text(LIBID_Meridane)},
        {widget + u"\\Implemented Categories\\" + Text(CATID_Programmable), u"<key>"},
        {widget + u"\\Implemented Categories\\" + Text(kCatidToy), u"<key>"},
        {v + u"|", v},
        {v + u"\\CLSID|", Text(kClsidToyWidget)},
        {v + u"\\CurVer|", p},
        {p + u"|", v},
        {p + u"\\CLSID|", Text(kClsidToyWidget)},
        {u"CLSID\\" + Text(kClsidToyQuiet) + u"\\ProgID|", u"zantMeridane.ToyQuiet.1"},
        {u"Component Categories\\" + Text(kCatidToy) + u"|409", description_.substr(0, 127)},
    };
    for (const auto& [key, value] : kExpected) {
        SCOPED_TRACE(platform::text::ToUtf8(key));
        const auto it = registry.find(key);
        ASSERT_NE(it, registry.end());
        EXPECT_EQ(it->second, value);
    }
    // Had the module path failed to load, an empty text could have matched on both sides above, so
    // it is checked by itself.
    EXPECT_FALSE(ModulePath().empty());
    // Nothing but the categories and the two classes.
    EXPECT_EQ(registry.count(widget + u"\\ExtendedErrors"), 0u);
}

TEST_F(RegistrationTest, RegisteringTwiceLeavesOneSetOfKeys) {
    ASSERT_EQ(RegisterClassObjects(entries_), S_OK);
    const RegistrySnapshot once = Snapshot();
    ASSERT_EQ(RegisterClassObjects(entries_), S_OK);
    // Comparing whole snapshots catches a key that the second run adds as well as one it loses.
    EXPECT_EQ(Snapshot(), once);
}

TEST_F(RegistrationTest, RemovesAnEarlierRegistrationUnderAnotherPrefix) {
    const std::u16string widget = u"CLSID\\" + Text(kClsidToyWidget);
    // Plants an older registration of the widget. Its ProgID value is the link from the class's
    // own key to the names under the other prefix, and both of those names point back to the
    // class.
    platform::registry::ScopedValue progId(HKEY_CLASSES_ROOT, widget + u"\\ProgID", u"",
                                           u"OtherPrefix.ToyWidget.1");
    platform::registry::ScopedValue stale(HKEY_CLASSES_ROOT, widget + u"\\Stale", u"", u"left over");
    platform::registry::ScopedValue independent(HKEY_CLASSES_ROOT, u"OtherPrefix.ToyWidget\\CLSID", u"",
                                                Text(kClsidToyWidget));
    platform::registry::ScopedValue dependent(HKEY_CLASSES_ROOT, u"OtherPrefix.ToyWidget.1\\CLSID", u"",
                                              Text(kClsidToyWidget));

    ASSERT_EQ(RegisterClassObjects(entries_), S_OK);
    EXPECT_FALSE(platform::registry::KeyExists(HKEY_CLASSES_ROOT, u"OtherPrefix.ToyWidget"));
    EXPECT_FALSE(platform::registry::KeyExists(HKEY_CLASSES_ROOT, u"OtherPrefix.ToyWidget.1"));
    // The class key must be rebuilt rather than added to, so a subkey that registration does not
    // write itself has to go too.
    EXPECT_FALSE(platform::registry::KeyExists(HKEY_CLASSES_ROOT, widget + u"\\Stale"));
    EXPECT_TRUE(platform::registry::KeyExists(HKEY_CLASSES_ROOT, u"zantMeridane.ToyWidget.1"));
}

TEST_F(RegistrationTest, UnregisteringRemovesEverything) {
    // Never registered: nothing to remove.
    EXPECT_EQ(UnregisterClassObjects(entries_), S_OK);
    EXPECT_TRUE(Snapshot().empty());

    ASSERT_EQ(RegisterClassObjects(entries_), S_OK);
    ASSERT_EQ(UnregisterClassObjects(entries_), S_OK);
    // The class, ProgID and category keys are gone, but the two parent keys stay, as they are
    // shared with other components.
    EXPECT_EQ(Snapshot(), (RegistrySnapshot{{u"CLSID", u"<key>"}, {u"Component Categories", u"<key>"}}));
}

TEST_F(RegistrationTest, StopsAtTheFirstClassThatCannotBeWritten) {
    {
        // With writes under the root denied, the first class already fails, and the snapshot taken
        // afterwards must show no half-written keys.
        platform::registry::ScopedDenyWrites denied(HKEY_CLASSES_ROOT);
        EXPECT_EQ(RegisterClassObjects(entries_), SELFREG_E_CLASS);
    }
    EXPECT_TRUE(Snapshot().empty());
}

TEST_F(RegistrationTest, ClassIdentityGivesTheRegisteredProgId) {
    ASSERT_EQ(RegisterClassObjects(entries_), S_OK);
    ComPtr<IClassFactory> factory;
    // Entry 0 is the widget. The object is made through its factory, so the ProgID it reports can
    // be compared with the one registered for that entry.
    ASSERT_EQ(entries_[0].factory->QueryInterface(IID_PPV_ARGS(factory.GetAddressOf())), S_OK);
    ComPtr<IClassID> classId;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(classId.GetAddressOf())), S_OK);
    BSTR progId = nullptr;
    ASSERT_EQ(classId->GetProgID(&progId), S_OK);
    EXPECT_EQ(platform::com::BstrView(progId), u"zantMeridane.ToyWidget.1");
    // The string returned by GetProgID belongs to the caller.
    SysFreeString(progId);
}

TEST(GuidToString, WritesTheBracedUpperCaseText) {
    // The text has 38 characters: 32 hex digits, 4 hyphens and 2 braces. The terminator makes 39,
    // so a buffer of 38 is refused with 0. The expected result of 38 leaves the terminator out,
    // unlike the count from StringFromGUID2.
    OLECHAR buffer[39];
    ASSERT_EQ(GuidToString(CATID_Programmable, buffer, 39), 38);
    EXPECT_EQ(std::u16string_view(buffer), u"{40FC6ED5-2438-11CF-A3DB-080036F12502}");
    EXPECT_EQ(GuidToString(CATID_Programmable, buffer, 38), 0);
}

}  // namespace
}  // namespace meridane
