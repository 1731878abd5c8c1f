/*
 * Builds the reason a test cannot run and, when CI is exactly "true", records it as a non-fatal
 * failure too, so the caller still gets the text.
 */
#include "tests/support/SharedData.h"

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace testsupport {

std::string MissingSharedData(const std::filesystem::path& file) {
    const std::string reason = file.string() + " is not there: the shared data was looked for in " +
                               SharedDataFolder().string() + " (set MERIDANE_DATA_DIR to its folder)";
    const char* ci = std::getenv("CI");
    if (ci && std::string_view(ci) == "true") {
        ADD_FAILURE() << reason;
    }
    return reason;
}

}  // namespace testsupport
