#pragma once

// Reading a whole text file at once, and quoting its text in messages, for the network readers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace host {

// What a reader reports now and then while it reads a large text: how much of it is done, of the total, in
// any unit (bytes or features).
using ReadProgress = std::function<void(size_t done, size_t total)>;

// Readers report every this many lines.
inline constexpr int32_t kProgressLines = 1 << 16;

// The bytes of a regular file; false with a message naming the file when it cannot be opened or read, is not
// a regular file (a directory, FIFO or device: opened without blocking, then refused), or is larger
// than 2 GiB (line and column numbers are 32-bit).
bool ReadTextFile(const std::filesystem::path& path, std::string* content, std::string* error);

// The latest last-write time of the files (empty paths skipped), in seconds since 1970 cut to 32 bits; 0
// when none can be read. A network read from files takes it as its build time, so that reading unchanged
// files again gives the same build time and whatever was built for that build (a route index) still fits.
uint32_t FilesBuildTime(std::initializer_list<std::filesystem::path> paths) noexcept;

// Text from a file for an error message, between `quote`s. A token longer than kMaxQuotedBytes is cut at a
// character boundary and marked, with its length: "'12345...' (50000000 bytes)", so a huge token never makes
// a huge message.
constexpr size_t kMaxQuotedBytes = 40;

std::string CutToken(std::string_view text, std::string_view quote = {});

// CutToken in single quotes.
inline std::string QuotedToken(std::string_view text) {
    return CutToken(text, "'");
}

}  // namespace host
