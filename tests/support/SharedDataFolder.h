#pragma once

// The folder of the shared benchmark data (road networks, TSPLIB and VRP sets): the one MERIDANE_DATA_DIR
// names when a program runs, else the one the build was configured with (MERIDANE_SHARED_DATA_DIR, by default
// ../shared/data beside the source tree). Tests and benchmarks link meridane_shared_data for it.

#include <cstdlib>
#include <filesystem>

namespace testsupport {

inline std::filesystem::path SharedDataFolder() {
    if (const char* named = std::getenv("MERIDANE_DATA_DIR"); named != nullptr && *named != '\0') {
        return named;
    }
    return MERIDANE_SHARED_DATA_DIR;
}

}  // namespace testsupport
