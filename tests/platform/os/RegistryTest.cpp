/*
 * Checks the Win32 registry calls and the platform::registry helpers that read, seed, override and
 * write-protect the same tree. The Key guard owns an opened handle, and Create, SetText and
 * SetNumber shorten the calls that most tests begin with. The fixture clears the tree around each
 * test and requires that no handle is still open at the end, so guards have to end within the test
 * body. Failures are told apart by their exact Win32 error code, not just as failures.
 */
#include "platform/os/registry.h"

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/utf.h"

#include "tests/support/Threads.h"

namespace {

using platform::registry::Value;

// An open key, closed when the guard ends.
class Key {
public:
    Key() = default;
    // Two guards with the same handle would close it twice, and the second close would fail with
    // ERROR_INVALID_HANDLE.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    ~Key() {
        // A guard that was never filled, or whose open failed, holds null and has nothing to
        // close.
        if (key_) {
            RegCloseKey(key_);
        }
    }

    // Lets a registry call write the handle straight into the guard. Use it for one successful
    // open only: a second would overwrite the first handle without closing it, and TearDown would
    // count it as left open.
    HKEY* Out() { return &key_; }

    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Opens the key, or makes it along with any missing parents; disposition, where given, tells which
// happened. Pass a Key that holds no handle yet.
LONG Create(HKEY parent,
            const char16_t* path,
            Key& key,
            REGSAM access = KEY_READ | KEY_WRITE,
            DWORD* disposition = nullptr) {
    return RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.Out(),
                           disposition);
}

// The size is in bytes and covers just the units of the view, so a terminator is passed only if
// the view includes it: abc as three units gives 6 bytes, as four units 8.
LONG SetText(HKEY key, const char16_t* name, std::u16string_view text) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size() * sizeof(char16_t)));
}

LONG SetNumber(HKEY key, const char16_t* name, DWORD number) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
}

// The subkey names of a key, in enumeration order.
std::vector<std::u16string> SubkeyNames(HKEY key) {
    std::vector<std::u16string> names;
    // Asks for index 0, 1, 2 and so on until a call fails. An error other than the end of the list
    // is reported and also ends the loop, so it cannot run forever.
    for (DWORD index = 0;; ++index) {
        char16_t name[kMaxRegistryKeyNameLength + 1];
        // Set anew for each call, because it goes in as the room for the name with its terminator
        // and comes out as the length without it. Left over from a short name, it would make a
        // longer one fail with ERROR_MORE_DATA.
        DWORD length = kMaxRegistryKeyNameLength + 1;
        const LONG error = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (error != ERROR_SUCCESS) {
            EXPECT_EQ(error, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.emplace_back(name, length);
    }
}

// The same walk as in SubkeyNames, but names are limited to 63 units and a terminator. A longer
// one would end the list early and be reported as an unexpected error.
std::vector<std::u16string> ValueNames(HKEY key) {
    std::vector<std::u16string> names;
    for (DWORD index = 0;; ++index) {
        char16_t name[64];
        DWORD length = 64;
        const LONG error = RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (error != ERROR_SUCCESS) {
            EXPECT_EQ(error, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.emplace_back(name, length);
    }
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { platform::registry::Clear(); }

    void TearDown() override {
        // The guards in the test body have ended by now, so a handle still counted here was leaked
        // by the test. This has to be read before Clear resets the tree.
        EXPECT_EQ(platform::registry::OpenHandleCount(), 0u);
        platform::registry::Clear();
    }
};

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirFirstSpelling) {
    {
        Key key;
        DWORD disposition = 0;
        ASSERT_EQ(
            Create(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane", key, KEY_READ | KEY_WRITE, &disposition),
            ERROR_SUCCESS);
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
        ASSERT_EQ(SetNumber(key.Get(), u"NumTransitions", 24), ERROR_SUCCESS);
        // A second write under another spelling replaces the value and keeps the first name.
        ASSERT_EQ(SetNumber(key.Get(), u"NUMTRANSITIONS", 25), ERROR_SUCCESS);
        EXPECT_EQ(ValueNames(key.Get()), std::vector<std::u16string>{u"NumTransitions"});
    }
    Key again;
    DWORD disposition = 0;
    // The same path in other letters has to open the key made above, not make a second one beside
    // it.
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"SOFTWARE\\zant\\MERIDANE", again, KEY_READ, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER), std::vector<std::u16string>{u"Software"});
    DWORD type = REG_NONE;
    DWORD number = 0;
    DWORD size = sizeof number;
    ASSERT_EQ(RegQueryValueExW(again.Get(), u"numtransitions", nullptr, &type,
                               reinterpret_cast<BYTE*>(&number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(number, 25u);
    // The roots are separate trees.
    Key other;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, KEY_READ, other.Out()), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SubkeysAndValuesEnumerateInCaseInsensitiveNameOrder) {
    Key parent;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"CLSID", parent), ERROR_SUCCESS);
    // The names go in unsorted, each as a subkey and as a value, so insertion order cannot pass
    // for name order. A compare by upper-cased units would also show: A to Z are 0x41 to 0x5A,
    // which would put _ last.
    for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"alpha2", u"_under"}) {
        Key child;
        ASSERT_EQ(Create(parent.Get(), name, child), ERROR_SUCCESS);
        ASSERT_EQ(SetText(parent.Get(), name, u"x"), ERROR_SUCCESS);
    }
    // Case-insensitive order compares lower-cased units, so "_" (0x5F) comes before the letters.
    const std::vector<std::u16string> expected = {u"_under", u"Alpha", u"alpha2", u"beta", u"gamma"};
    EXPECT_EQ(SubkeyNames(parent.Get()), expected);
    EXPECT_EQ(ValueNames(parent.Get()), expected);
}

TEST_F(RegistryTest, TextValuesAreStoredWithoutTheirTerminator) {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Texts", key), ERROR_SUCCESS);

    struct Case {
        const char* name;
        std::u16string_view data;  // the bytes given, as units
        std::u16string expected;
    };

    // The lengths are explicit so that a row can reach past a zero: abc with length 4 takes in the
    // literal's own terminator.
    static const Case kCases[] = {
        {"without terminator", u"abc", u"abc"},
        {"with terminator", std::u16string_view(u"abc", 4), u"abc"},
        {"cut at the first zero", std::u16string_view(u"ab\0cd", 5), u"ab"},
        {"empty", u"", u""},
    };
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        // An empty name means the key's default value, the same one that the null name in the
        // query below reaches.
        ASSERT_EQ(SetText(key.Get(), u"", row.data), ERROR_SUCCESS);
        EXPECT_EQ(platform::registry::ReadValue(HKEY_CURRENT_USER, u"Texts", u""), Value(row.expected));
        // Reading gives the text with its terminator; a null buffer asks for the size.
        DWORD size = 0;
        ASSERT_EQ(RegQueryValueExW(key.Get(), nullptr, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        // Bytes, with the terminator that reading adds: abc gives (3 + 1) * 2 = 8, and the empty
        // text still gives 2.
        EXPECT_EQ(size, (row.expected.size() + 1) * sizeof(char16_t));
    }
    char16_t buffer[4] = {u'?', u'?', u'?', u'?'};
    ASSERT_EQ(SetText(key.Get(), nullptr, u"abc"), ERROR_SUCCESS);
    // Six bytes hold abc but not its terminator. The call refuses and puts the needed 8 into size,
    // which the second query then passes on as it is.
    DWORD size = 6;
    DWORD type = REG_NONE;
    EXPECT_EQ(RegQueryValueExW(key.Get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    // The type is filled in even though the data did not fit.
    EXPECT_EQ(type, REG_SZ);
    ASSERT_EQ(RegQueryValueExW(key.Get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_SUCCESS);
    // All four units are compared, so the last question mark must have been replaced by the
    // terminator.
    EXPECT_EQ(std::u16string_view(buffer, 4), std::u16string_view(u"abc", 4));
}

TEST_F(RegistryTest, ErrorsOfTheWin32Calls) {
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"A\\B", key), ERROR_SUCCESS);
    // A exists and is opened without KEY_WRITE, so the rows that write or create through this
    // handle fail on access and on nothing else.
    Key readOnly;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, readOnly.Out()), ERROR_SUCCESS);
    // Each call that could put a handle in here is expected to fail, so it can be shared by many
    // rows and must still be null after the loop.
    Key scratch;
    // Not a handle that any call gave out; it has to be refused by lookup and never followed as a
    // pointer.
    const HKEY bogus = reinterpret_cast<HKEY>(uintptr_t{0x1234});
    const DWORD number = 1;

    struct Case {
        const char* name;
        LONG result;
        LONG expected;
    };

    // The calls run while the table is being built, from top to bottom, before the loop compares
    // anything. They all expect the tree made above, where A holds B, so a new row must not change
    // it.
    const Case cases[] = {
        {"open a missing key", RegOpenKeyExW(HKEY_CURRENT_USER, u"A\\C", 0, KEY_READ, scratch.Out()),
         ERROR_FILE_NOT_FOUND},
        {"open under a handle that was never opened", RegOpenKeyExW(bogus, u"A", 0, KEY_READ, scratch.Out()),
         ERROR_INVALID_HANDLE},
        {"close a handle that was never opened", RegCloseKey(bogus), ERROR_INVALID_HANDLE},
        {"leading separator", RegOpenKeyExW(HKEY_CURRENT_USER, u"\\A", 0, KEY_READ, scratch.Out()),
         ERROR_BAD_PATHNAME},
        {"empty component", Create(HKEY_CURRENT_USER, u"A\\\\B", scratch), ERROR_BAD_PATHNAME},
        {"trailing separator", Create(HKEY_CURRENT_USER, u"A\\", scratch), ERROR_BAD_PATHNAME},
        {"component longer than 255 units",
         Create(HKEY_CURRENT_USER, std::u16string(256, u'k').c_str(), scratch), ERROR_BAD_PATHNAME},
        {"delete a key that has subkeys", RegDeleteKeyW(HKEY_CURRENT_USER, u"A"), ERROR_ACCESS_DENIED},
        {"delete a missing key", RegDeleteKeyW(HKEY_CURRENT_USER, u"A\\C"), ERROR_FILE_NOT_FOUND},
        {"delete with no name", RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_INVALID_PARAMETER},
        {"query a missing value", RegQueryValueExW(key.Get(), u"none", nullptr, nullptr, nullptr, nullptr),
         ERROR_FILE_NOT_FOUND},
        {"query into a buffer without a size",
         RegQueryValueExW(key.Get(), u"none", nullptr, nullptr, reinterpret_cast<BYTE*>(&scratch), nullptr),
         ERROR_INVALID_PARAMETER},
        {"delete a missing value", RegDeleteValueW(key.Get(), u"none"), ERROR_FILE_NOT_FOUND},
        {"write through a read-only handle", SetNumber(readOnly.Get(), u"n", 1), ERROR_ACCESS_DENIED},
        {"create through a read-only handle", Create(readOnly.Get(), u"D", scratch), ERROR_ACCESS_DENIED},
        {"binary data is not held",
         RegSetValueExW(key.Get(), u"b", 0, 3, reinterpret_cast<const BYTE*>(&number), sizeof number),
         ERROR_INVALID_PARAMETER},
        {"a number of the wrong size",
         RegSetValueExW(key.Get(), u"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 2),
         ERROR_INVALID_PARAMETER},
        {"data missing", RegSetValueExW(key.Get(), u"n", 0, REG_SZ, nullptr, 4), ERROR_INVALID_PARAMETER},
        {"enumerate without a name buffer",
         RegEnumKeyExW(HKEY_CURRENT_USER, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
         ERROR_INVALID_PARAMETER},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.result, row.expected);
    }
    EXPECT_EQ(scratch.Get(), nullptr);

    char16_t name[2];
    DWORD length = 2;
    // The root holds only A at index 0, so index 1 is already past the end.
    EXPECT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 1, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    // "A" needs two units with its terminator; one does not do.
    length = 1;
    EXPECT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    length = 2;
    EXPECT_EQ(RegEnumKeyExW(HKEY_CURRENT_USER, 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(name[0], u'A');
}

TEST_F(RegistryTest, HandlesOfADeletedKeyFailAndDeletedKeysComeBackEmpty) {
    // Stays open while its key is deleted, to show what an old handle does afterwards.
    Key key;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"CLSID\\{X}\\InprocServer32", key), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key.Get(), u"ThreadingModel", u"Apartment"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{X}\\InprocServer32"), ERROR_SUCCESS);
    // A deleted key is told apart from a bad handle. The handle itself still counts as open, and
    // its guard has to close it.
    EXPECT_EQ(SetText(key.Get(), u"ThreadingModel", u"Both"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExW(key.Get(), u"ThreadingModel", nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    Key recreated;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"CLSID\\{X}\\InprocServer32", recreated), ERROR_SUCCESS);
    // The new key at the old path does not inherit ThreadingModel.
    EXPECT_TRUE(ValueNames(recreated.Get()).empty());

    // RegDeleteTreeW takes a key with everything below it; with no name it empties the key.
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"clsid\\{x}"), ERROR_SUCCESS);
    EXPECT_FALSE(platform::registry::KeyExists(HKEY_CLASSES_ROOT, u"CLSID\\{X}"));
    EXPECT_TRUE(platform::registry::KeyExists(HKEY_CLASSES_ROOT, u"CLSID"));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{X}"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, nullptr), ERROR_SUCCESS);
    // The root itself is not deleted, so it can still be enumerated and is simply empty.
    EXPECT_TRUE(SubkeyNames(HKEY_CLASSES_ROOT).empty());
}

TEST_F(RegistryTest, ClosedHandleIsRefused) {
    // A bare handle instead of a Key, because the test closes it itself and goes on using it; a
    // guard would close it once more at the end.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(platform::registry::OpenHandleCount(), 1u);
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(platform::registry::OpenHandleCount(), 0u);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetNumber(key, u"n", 1), ERROR_INVALID_HANDLE);
    // The predefined roots need no closing.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ScopedValueRestoresThePreviousState) {
    {
        // In a block of its own, so the handle is closed before the scoped values start.
        Key key;
        ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\ZANT", key), ERROR_SUCCESS);
        ASSERT_EQ(SetText(key.Get(), u"LogFolder", u"/var/log/"), ERROR_SUCCESS);
    }
    {
        // The lower-case names must find LogFolder and override it, not add a value beside it.
        platform::registry::ScopedValue replaced(HKEY_CURRENT_USER, u"software\\zant", u"logfolder",
                                                 u"/tmp/");
        // This one has to make both Meridane and RouteIndex. nested then overrides the same value
        // and ends first, as locals are destroyed in reverse order: Enabled goes from -3 back to
        // 1, and then away with the keys.
        platform::registry::ScopedValue added(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane\\RouteIndex",
                                              u"Enabled", 1);
        platform::registry::ScopedValue nested(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane\\RouteIndex",
                                               u"Enabled", -3);
        EXPECT_EQ(platform::registry::ReadValue(HKEY_CURRENT_USER, u"Software\\ZANT", u"LogFolder"),
                  Value(u"/tmp/"));
        // Reading gives the inner guard's -3 as a DWORD with the same bits, 2^32 - 3.
        EXPECT_EQ(platform::registry::ReadValue(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane\\RouteIndex",
                                                u"Enabled"),
                  Value(DWORD{0xFFFFFFFDu}));
    }
    EXPECT_EQ(platform::registry::ReadValue(HKEY_CURRENT_USER, u"Software\\ZANT", u"LogFolder"),
              Value(u"/var/log/"));
    // The keys the guards made are gone again; the one that was there stays.
    EXPECT_FALSE(platform::registry::KeyExists(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane"));
    EXPECT_TRUE(platform::registry::KeyExists(HKEY_CURRENT_USER, u"Software\\ZANT"));

    // A created key that gained other content meanwhile is kept.
    {
        platform::registry::ScopedValue added(HKEY_CURRENT_USER, u"Software\\New", u"a", 1);
        Key key;
        // The guard above made this key, and b is now added to it from outside. At the end of the
        // block the handle is closed first, then the guard takes back a but has to leave the key
        // because of b.
        ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\New", key), ERROR_SUCCESS);
        ASSERT_EQ(SetNumber(key.Get(), u"b", 2), ERROR_SUCCESS);
    }
    EXPECT_EQ(platform::registry::ReadValue(HKEY_CURRENT_USER, u"Software\\New", u"a"), std::nullopt);
    EXPECT_EQ(platform::registry::ReadValue(HKEY_CURRENT_USER, u"Software\\New", u"b"), Value(DWORD{2}));
}

TEST_F(RegistryTest, DeniedWritesFailUnderTheirRootOnly) {
    // Opened for writing before the ban begins. The refusals through it below show that the ban is
    // checked at each write, not only when a handle is opened.
    Key existing;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, u"CLSID", existing), ERROR_SUCCESS);
    ASSERT_EQ(SetText(existing.Get(), u"v", u"old"), ERROR_SUCCESS);
    {
        platform::registry::ScopedDenyWrites deny(HKEY_CLASSES_ROOT);
        Key key;
        EXPECT_EQ(Create(HKEY_CLASSES_ROOT, u"CLSID\\{X}", key), ERROR_ACCESS_DENIED);
        EXPECT_EQ(SetText(existing.Get(), u"v", u"new"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteValueW(existing.Get(), u"v"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"CLSID"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID"), ERROR_ACCESS_DENIED);
        // Reading goes on, and the other roots are writable.
        Key read;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, read.Out()), ERROR_SUCCESS);
        Key user;
        EXPECT_EQ(Create(HKEY_CURRENT_USER, u"Software", user), ERROR_SUCCESS);
    }
    // The same handle works again as soon as the guard has ended, without being reopened.
    EXPECT_EQ(SetText(existing.Get(), u"v", u"new"), ERROR_SUCCESS);
}

// Threads create, write, read, enumerate and delete keys of their own and values of one shared key, seed
// the tree and hold scoped values, all at once: every call sees a whole tree, and each thread finds what it
// made.
TEST_F(RegistryTest, KeysAndValuesFromSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    // Atomic because all threads raise it. The checks made through expect are added up here and
    // judged once, after the threads are done.
    std::atomic<int> failures{0};
    const auto expect = [&](bool ok) {
        if (!ok) {
            ++failures;
        }
    };
    const auto work = [&](int thread) {
        // A single digit is appended, so kThreads must not go above 10. Thread 2 works under
        // Software\Threads\T2 and writes the value V2. The list V0 to V3 near the end is written
        // out for exactly four threads.
        const std::u16string mine = u"Software\\Threads\\T" + std::u16string(1, char16_t(u'0' + thread));
        const std::u16string valueName = u"V" + std::u16string(1, char16_t(u'0' + thread));
        for (int round = 0; round < kRounds; ++round) {
            {
                Key key;
                // Makes T, Deep and Er afresh in each round, since the deletion at the end of the
                // round takes them all.
                expect(Create(HKEY_CURRENT_USER, (mine + u"\\Deep\\Er").c_str(), key) == ERROR_SUCCESS);
                expect(SetNumber(key.Get(), u"Round", DWORD(round)) == ERROR_SUCCESS);
                Key shared;
                expect(Create(HKEY_CURRENT_USER, u"Software\\Threads", shared) == ERROR_SUCCESS);
                expect(SetText(shared.Get(), valueName.c_str(), u"text") == ERROR_SUCCESS);
                // Other threads add and remove their keys meanwhile.
                for (const std::u16string& name : SubkeyNames(shared.Get())) {
                    // Keys come and go between two enumeration calls, so a name may be missed or
                    // seen twice. Only its form can be checked: T and one digit, never a
                    // half-written name.
                    expect(name.size() == 2 && name[0] == u'T');
                }
                (void)ValueNames(shared.Get());
            }
            // Goes by path and not by handle; both guards above have already closed theirs.
            expect(platform::registry::ReadValue(HKEY_CURRENT_USER, mine + u"\\Deep\\Er", u"Round") ==
                   Value(DWORD(round)));
            {
                // Under HKEY_LOCAL_MACHINE, where mine does not exist yet, so the guard makes the
                // keys and removes them again in each round. The parents Software and Threads are
                // shared with the guards of the other threads; just the T keys are checked for
                // absence at the end.
                const platform::registry::ScopedValue scoped(HKEY_LOCAL_MACHINE, mine, u"Scoped", round);
                expect(platform::registry::ReadValue(HKEY_LOCAL_MACHINE, mine, u"Scoped") ==
                       Value(DWORD(round)));
            }
            // The four backslashes in the source are two in the JSON and one in the key path.
            // Thread 2 in round 7 loads {"HKCR": {"Threads\\T2": {"N": 7}}}.
            const std::string seed = "{\"HKCR\": {\"Threads\\\\T" + std::to_string(thread) +
                                     "\": {\"N\": " + std::to_string(round) + "}}}";
            std::string error;
            expect(platform::registry::LoadFromJsonText(seed, &error));
            // Removes only this thread's own branch; the shared key above it keeps the values of
            // all threads.
            expect(RegDeleteTreeW(HKEY_CURRENT_USER, mine.c_str()) == ERROR_SUCCESS);
            expect(!platform::registry::KeyExists(HKEY_CURRENT_USER, mine));
        }
    };
    // What follows relies on all threads having finished by the time this returns.
    testsupport::RunOnThreads(kThreads, work);
    EXPECT_EQ(failures.load(), 0);
    Key shared;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\Threads", shared), ERROR_SUCCESS);
    // The threads never delete their values on the shared key, so one from each remains, in name
    // order.
    EXPECT_EQ(ValueNames(shared.Get()), (std::vector<std::u16string>{u"V0", u"V1", u"V2", u"V3"}));
    EXPECT_TRUE(SubkeyNames(shared.Get()).empty());
    for (const char16_t* scoped : {u"Software\\Threads\\T0", u"Software\\Threads\\T3"}) {
        EXPECT_FALSE(platform::registry::KeyExists(HKEY_LOCAL_MACHINE, scoped));
    }
    // Each round's seed replaces N, so the last one stands: round 49 of 0 to 49.
    EXPECT_EQ(platform::registry::ReadValue(HKEY_CLASSES_ROOT, u"Threads\\T2", u"N"),
              Value(DWORD(kRounds - 1)));
}

}  // namespace
