#pragma once

// Reading a whole text file at once, for the network readers.

#include <filesystem>
#include <string>

namespace host {

// The file's bytes; false with a message naming the file when it cannot be opened or read, or is larger
// than 2 GiB (line and column numbers are 32-bit).
bool ReadTextFile(const std::filesystem::path& path, std::string* content, std::string* error);

}  // namespace host
