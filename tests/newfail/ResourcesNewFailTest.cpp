#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/hxcore/resources.h"

#include "tests/newfail/NewFailure.h"

namespace {

using platform::resources::StringEntry;

constexpr StringEntry kTable[] = {{1, u"Out of memory."}, {2, u"Network %1 is missing."}};

// Every operator new of loading a localised table fails in turn: the load gives no module or the whole
// table, and the process survives freeing what the failed load had read.
TEST(ResourcesUnderNewFailure, LocalizedTableLoadsWholeOrNotAtAll) {
    static int anchor = 0;
    const HMODULE module = reinterpret_cast<HMODULE>(&anchor);
    ASSERT_EQ(platform::resources::RegisterModuleTable(module, kTable), S_OK);
    // A file of its own for every run, since a table loaded once is kept and found again by its path.
    std::vector<std::string> files;
    const auto nextFile = [&] {
        const std::string path = ::testing::TempDir() + "newfail-strings-" + std::to_string(getpid()) + "-" +
                                 std::to_string(files.size()) + ".json";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(
            R"({"1": "Plus de m\u00e9moire, a text longer than a short string.", "2": "R\u00e9seau %1"})",
            file);
        std::fclose(file);
        files.push_back(path);
        platform::resources::SetLocalizedTableFile(path);
    };
    HMODULE localized = nullptr;
    const uint64_t steps = newfail::SweepNew(
        nextFile, [&] { localized = HxCore::ZANTLocale::LoadLocalizedRes(module); },
        [&](bool triggered) {
            if (!localized) {
                EXPECT_TRUE(triggered);
                return;
            }
            char16_t buffer[64];
            EXPECT_EQ(LoadStringW(localized, 2, reinterpret_cast<LPWSTR>(buffer), 64), 9);
        });
    EXPECT_GT(steps, 5u);
    platform::resources::SetLocalizedTableFile("");
    platform::resources::UnregisterModuleTable(module);
    for (const std::string& file : files) {
        std::remove(file.c_str());
    }
}

}  // namespace
