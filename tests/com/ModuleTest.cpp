/*
 * Runs ModuleMain through detach and attach to check which module LoadMessageText draws on: the
 * library's own, or a localised one while a table file is in force.
 */
#include "com/Module.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/hxcore/resources.h"
#include "platform/os/module.h"

#include "com/error_helpers.h"
#include "resources/messages.h"

namespace meridane {
namespace {

TEST(Module, AttachUsesTheLocalisedTableWhenThereIsOneAndTheOwnTableOtherwise) {
    const HMODULE own = ModuleInstance();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(ResourceModule(), own);
    EXPECT_EQ(LoadMessageText(kMsgInvalidArgument), u"Invalid argument.");

    const std::string path = ::testing::TempDir() + "meridane_strings.json";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("{\"1052\": \"Argument non valide.\"}", file);
        std::fclose(file);
    }
    {
        platform::resources::ScopedLocalizedTableFile localized(path);
        // The module is already attached when the test starts, so it is detached first; the attach
        // that follows then chooses a table again, this time with the file in place.
        ModuleMain(own, DLL_PROCESS_DETACH);
        ModuleMain(own, DLL_PROCESS_ATTACH);
        EXPECT_NE(ResourceModule(), own);
        EXPECT_EQ(LoadMessageText(kMsgInvalidArgument), u"Argument non valide.");
        // An id the localised table lacks keeps the library's own text.
        EXPECT_EQ(LoadMessageText(kMsgOutOfMemory), u"Out of memory.");
        ModuleMain(own, DLL_PROCESS_DETACH);
        EXPECT_EQ(ModuleInstance(), nullptr);
    }
    // By now the scope has ended the override, so this attach goes back to the own table and
    // leaves the module attached for later tests.
    ModuleMain(own, DLL_PROCESS_ATTACH);
    EXPECT_EQ(ResourceModule(), own);
    std::remove(path.c_str());

    // Thread notifications change nothing.
    EXPECT_EQ(ModuleMain(own, DLL_THREAD_ATTACH), TRUE);
    EXPECT_EQ(ModuleInstance(), own);
}

}  // namespace
}  // namespace meridane
