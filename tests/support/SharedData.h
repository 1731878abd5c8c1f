#pragma once

// The shared data beside the project (road networks, TSPLIB and VRP sets), which the oracle tests on real
// inputs read: the folder MERIDANE_DATA_DIR names, else ../shared/data beside the source tree. CI always has
// it, so there a missing file fails the test instead of skipping it.

#include <filesystem>
#include <string>

#include "tests/support/SharedDataFolder.h"

namespace testsupport {

// Why a test that needs file cannot run, naming the folder looked in and MERIDANE_DATA_DIR, for GTEST_SKIP;
// under CI=true it also adds a test failure.
std::string MissingSharedData(const std::filesystem::path& file);

}  // namespace testsupport
