/*
 * Reads whole files into memory, shortens file text for messages and derives a build time from
 * file dates. ReadTextFile opens the file, checks its size, then reads into a local buffer that is
 * handed over only when complete, so a failure leaves the caller's content unchanged and sets the
 * error text.
 */
#include "host/model/text_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

#include "platform/os/filemap.h"

namespace host {
namespace {

constexpr uint64_t kMaxTextFileBytes = uint64_t{1} << 31;

// Bytes 0x80 to 0xBF, whose top two bits are 10, continue a UTF-8 sequence begun earlier.
bool IsUtf8Continuation(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string CutToken(std::string_view text, std::string_view quote) {
    std::string cut(quote);
    if (text.size() <= kMaxQuotedBytes) {
        cut.append(text);
        cut.append(quote);
        return cut;
    }
    // The kept bytes and "..." fill kMaxQuotedBytes; the cut never falls inside a UTF-8 sequence.
    size_t keep = kMaxQuotedBytes - 3;
    // text[keep] is the first byte dropped. If it continues a character, keep moves back to that
    // character's lead byte, which is then dropped as well: a two-byte character at bytes 36 and
    // 37 leaves 36 bytes.
    while (keep > 0 && IsUtf8Continuation(text[keep])) {
        --keep;
    }
    cut.append(text.substr(0, keep));
    cut.append("...");
    cut.append(quote);
    cut.append(" (" + std::to_string(text.size()) + " bytes)");
    return cut;
}

bool ReadTextFile(const std::filesystem::path& path, std::string* content, std::string* error) {
    const platform::os::OpenedFile opened = platform::os::OpenRegularFile(path.string());
    switch (opened.status) {
        case platform::os::OpenStatus::Ok:
            break;
        case platform::os::OpenStatus::NotRegularFile:
            *error = "cannot read " + path.string() + ": not a regular file";
            return false;
        case platform::os::OpenStatus::StatFailed:
            *error = "cannot read " + path.string();
            return false;
        case platform::os::OpenStatus::OpenFailed:
            *error = "cannot open " + path.string();
            return false;
    }
    // Tested before the buffer is allocated, so a huge file costs no memory.
    if (opened.size >= kMaxTextFileBytes) {
        *error = path.string() + " is larger than 2 GiB";
        return false;
    }
    std::string bytes(static_cast<size_t>(opened.size), '\0');
    size_t done = 0;
    while (done < bytes.size()) {
        // One read may return fewer bytes than asked for, so each call continues at done. Bytes
        // added to the file after it was opened are not read.
        const ssize_t got = ::read(opened.file.Get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A file cut shorter while it is read ends early.
        if (got <= 0) {
            *error = "cannot read " + path.string();
            return false;
        }
        done += static_cast<size_t>(got);
    }
    *content = std::move(bytes);
    return true;
}

}  // namespace host

namespace host {

uint32_t FilesBuildTime(std::initializer_list<std::filesystem::path> paths) noexcept {
    // Starting from 0 also means that a file dated before 1970 counts as 0.
    int64_t latest = 0;
    for (const std::filesystem::path& path : paths) {
        std::error_code error;
        if (path.empty()) {
            continue;
        }
        // The error_code overload reports a missing file without throwing, which this noexcept
        // function relies on.
        const std::filesystem::file_time_type written = std::filesystem::last_write_time(path, error);
        if (error) {
            continue;
        }
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::file_clock::to_sys(written).time_since_epoch());
        latest = std::max<int64_t>(latest, seconds.count());
    }
    return static_cast<uint32_t>(latest);
}

}  // namespace host
