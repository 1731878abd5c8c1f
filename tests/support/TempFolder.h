#pragma once

// A folder of its own for one test (ctest runs tests in parallel processes), removed with everything in it
// when the object goes; and whole-file reads and writes inside it.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace host::testing {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "meridane-test-XXXXXX").string();
        if (::mkdtemp(pattern.data())) {
            path_ = pattern;
        } else {
            ADD_FAILURE() << "cannot make a temporary folder";
        }
    }

    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const noexcept { return path_; }

    std::filesystem::path File(std::string_view name) const { return path_ / name; }

    // Writes the whole file and returns its path.
    std::filesystem::path Write(std::string_view name, std::string_view text) const {
        const std::filesystem::path file = File(name);
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    static std::string Read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The names in the folder, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

}  // namespace host::testing
