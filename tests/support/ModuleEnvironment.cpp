// Attaches the COM frame's module state to the test program for the whole run, as the library's own attach
// does for libmeridane.so: the program's handle becomes the module, its string table the library's, so raised
// errors carry the texts of the string table.

#include <gtest/gtest.h>

#include "platform/os/module.h"

#include "com/Module.h"

namespace meridane::testing {
namespace {

void Anchor() {}

class ModuleEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        module_ = platform::os::ModuleOfAddress(reinterpret_cast<const void*>(&Anchor));
        ASSERT_NE(module_, nullptr);
        ModuleMain(module_, DLL_PROCESS_ATTACH);
    }

    void TearDown() override { ModuleMain(module_, DLL_PROCESS_DETACH); }

private:
    HMODULE module_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ModuleEnvironment());

}  // namespace
}  // namespace meridane::testing
