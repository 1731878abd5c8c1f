/*
 * Checks how a module handle is found from an address and turned into a file path, by
 * ModuleFilePath and by the Win32 call GetModuleFileNameW. The tests start from an address inside
 * the platform library, so that library's file is the expected answer. The registered product
 * module is shared state, which the last test changes and then puts back.
 */
#include "platform/os/module.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/memory.h"
#include "platform/text/utf.h"

namespace {

// An address inside the platform library.
const void* PlatformAddress() {
    return reinterpret_cast<const void*>(&platform::mem::Allocate);
}

TEST(Module, FileNameOfAModuleIsTheFullPathOfItsLoadedFile) {
    const HMODULE module = platform::os::ModuleOfAddress(PlatformAddress());
    ASSERT_NE(module, nullptr);
    WCHAR buffer[260];
    const DWORD length = GetModuleFileNameW(module, buffer, 260);
    ASSERT_GT(length, 0u);
    // A length equal to the buffer size would mean a cut path. A smaller one also keeps
    // buffer[length] in range for the next check.
    ASSERT_LT(length, 260u);
    EXPECT_EQ(buffer[length], 0);
    const std::filesystem::path path(platform::text::ToUtf8(std::u16string_view(buffer, length)));
    EXPECT_TRUE(path.is_absolute());
    // Only the start of the name is compared, so a suffix after .so is accepted.
    EXPECT_EQ(path.filename().string().rfind("libmeridane_platform.so", 0), 0u) << path;
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(platform::os::ModuleFilePath(module), path.string());

    // Null is the executable, and an address of this program gives it too.
    const std::string executable = platform::os::ModuleFilePath(nullptr);
    EXPECT_EQ(std::filesystem::path(executable).filename(), "tests_platform");
    const HMODULE program = platform::os::ModuleOfAddress(reinterpret_cast<const void*>(&PlatformAddress));
    EXPECT_EQ(platform::os::ModuleFilePath(program), executable);
}

TEST(Module, FileNameIsCutToTheBufferAsOnWindows) {
    const HMODULE module = platform::os::ModuleOfAddress(PlatformAddress());
    WCHAR full[260];
    const DWORD length = GetModuleFileNameW(module, full, 260);
    ASSERT_GT(length, 5u);
    WCHAR small[5] = {u'?', u'?', u'?', u'?', u'?'};
    // A cut path returns the buffer size, not the four units of path copied. The question marks
    // show that the fifth unit was really overwritten with the terminator.
    EXPECT_EQ(GetModuleFileNameW(module, small, 5), 5u);
    EXPECT_EQ(std::u16string_view(small, 4), std::u16string_view(full, 4));
    EXPECT_EQ(small[4], 0);
    // A buffer of exactly the path and its terminator is enough.
    std::u16string exact(length + 1, u'?');
    // A path of 40 units needs a buffer of 41 and returns 40; being less than the size tells a
    // full copy from a cut one.
    EXPECT_EQ(GetModuleFileNameW(module, exact.data(), length + 1), length);
    EXPECT_EQ(GetModuleFileNameW(module, small, 0), 0u);
    EXPECT_EQ(GetModuleFileNameW(module, nullptr, 5), 0u);
    // An address that lies in no module.
    EXPECT_EQ(platform::os::ModuleOfAddress(reinterpret_cast<const void*>(uintptr_t{16})), nullptr);
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(uintptr_t{16}), small, 5), 0u);
}

TEST(Module, ProductModuleIsTheOneRegistered) {
    // Saved for the last line, which registers it again.
    const HMODULE previous = platform::os::ProductModule();
    const HMODULE module = platform::os::RegisterProductModule(PlatformAddress());
    EXPECT_EQ(module, platform::os::ModuleOfAddress(PlatformAddress()));
    EXPECT_EQ(platform::os::ProductModule(), module);
    EXPECT_EQ(DisableThreadLibraryCalls(module), TRUE);
    EXPECT_EQ(FreeLibrary(module), TRUE);
    // Still there after FreeLibrary, which unloads nothing.
    EXPECT_NE(platform::os::ModuleFilePath(module), "");
    // Registering null clears the product module.
    EXPECT_EQ(platform::os::RegisterProductModule(nullptr), nullptr);
    EXPECT_EQ(platform::os::ProductModule(), nullptr);
    platform::os::RegisterProductModule(previous);
}

}  // namespace
