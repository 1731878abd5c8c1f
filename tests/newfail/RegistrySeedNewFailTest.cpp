#include <string>

#include <gtest/gtest.h>

#include "platform/os/registry.h"

#include "tests/newfail/NewFailure.h"

namespace {

using platform::registry::KeyExists;
using platform::registry::ReadValue;
using platform::registry::Value;

// The tree the seed starts from: one value that the seed replaces.
void PutBack() {
    platform::registry::Clear();
    std::string error;
    ASSERT_TRUE(
        platform::registry::LoadFromJsonText(R"({"HKCU": {"Software\\Sweep\\Old": {"Kept": 1}}})", &error))
        << error;
}

bool Unchanged() {
    return ReadValue(HKEY_CURRENT_USER, u"Software\\Sweep\\Old", u"Kept") == Value(DWORD{1}) &&
           !ReadValue(HKEY_CURRENT_USER, u"Software\\Sweep\\Old", u"New") &&
           !KeyExists(HKEY_CURRENT_USER, u"Software\\Sweep\\Made") &&
           !KeyExists(HKEY_LOCAL_MACHINE, u"Software");
}

// A seed that replaces a value, adds one beside it, and makes keys under two roots: a load that fails at any
// allocation leaves the tree as it was, with the documented empty or out-of-memory message.
TEST(RegistrySeedUnderNewFailure, AFailedLoadChangesNothing) {
    const std::string_view seed = R"({"HKCU": {"Software\\Sweep\\Old": {"Kept": 2, "New": "text"},
                                                "Software\\Sweep\\Made\\Deep": {"N": 3}},
                                       "HKLM": {"Software\\Sweep": {"M": true}}})";
    bool loaded = false;
    std::string error;
    const uint64_t steps = newfail::SweepNew(
        PutBack, [&] { loaded = platform::registry::LoadFromJsonText(seed, &error); },
        [&](bool triggered) {
            if (!triggered) {
                EXPECT_TRUE(loaded) << error;
                return;
            }
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(error.empty() || error == "out of memory") << error;
            EXPECT_TRUE(Unchanged());
        });
    EXPECT_GT(steps, 10u);

    PutBack();
    ASSERT_TRUE(platform::registry::LoadFromJsonText(seed, &error)) << error;
    EXPECT_EQ(ReadValue(HKEY_CURRENT_USER, u"Software\\Sweep\\Old", u"Kept"), Value(DWORD{2}));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\Sweep\\Made\\Deep"));
    platform::registry::Clear();
}

}  // namespace
