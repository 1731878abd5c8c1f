/*
 * Works out the temporary and install folders from the environment, and turns outside text into
 * names and paths that stay within a folder. SafeFileName cleans a single component, while
 * JoinUnder accepts several components and judges the normalised result. InstallFolder depends on
 * the module registered through module.h when its environment variable gives no answer.
 */
#include "platform/os/paths.h"

#include <cstdlib>

#include "platform/os/module.h"
#include "platform/text/utf.h"

namespace platform::os {

namespace {

bool IsReplacedInFileName(char16_t unit) noexcept {
    return unit == u'/' || unit == u'\\' || unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

// The length of the longest prefix of at most limit bytes that ends at a character boundary.
size_t Utf8PrefixLength(std::string_view text, size_t limit) noexcept {
    if (text.size() <= limit) {
        return text.size();
    }
    // text is longer than limit here, so text[length] is in range. With limit 200 and a three-byte
    // character starting at byte 199, the length steps back from 200 to 199.
    size_t length = limit;
    // Continuation bytes are 10xxxxxx: step back to the first byte of the character that would be cut.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        --length;
    }
    return length;
}

}  // namespace

std::string TempFolder() {
    const char* value = std::getenv("TMPDIR");
    std::string folder = value && value[0] == '/' ? std::string(value) : std::string("/tmp");
    // One character is always left, so "/" stays "/" and the later check adds nothing;
    // "/var/tmp//" becomes "/var/tmp" and then gets its single slash.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    if (folder.back() != '/') {
        folder.push_back('/');
    }
    return folder;
}

std::string InstallFolder() {
    const char* home = std::getenv("MERIDANE_HOME");
    if (home && home[0] != '\0') {
        return std::string(home);
    }
    const std::string module = ModuleFilePath(ProductModule());
    if (module.empty()) {
        return std::string();
    }
    return std::filesystem::path(module).parent_path().string();
}

std::string SafeFileName(std::u16string_view text) {
    std::u16string cleaned(text);
    for (char16_t& unit : cleaned) {
        if (IsReplacedInFileName(unit)) {
            unit = u'_';
        }
    }
    // Units are replaced before the conversion, and the byte limit is applied after it, since one
    // UTF-16 unit can take up to three bytes.
    std::string name = platform::text::ToUtf8(cleaned);
    name.resize(Utf8PrefixLength(name, kMaxSafeFileNameBytes));
    if (name.empty() || name == "." || name == "..") {
        return "_";
    }
    return name;
}

std::string SafeFileName(std::string_view text) {
    return SafeFileName(platform::text::FromUtf8(text));
}

std::optional<std::filesystem::path> JoinUnder(const std::filesystem::path& folder,
                                               std::string_view component) {
    if (component.empty() || component.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::filesystem::path relative(component);
    if (relative.is_absolute() || relative.has_root_path()) {
        return std::nullopt;
    }
    const std::filesystem::path base = folder.lexically_normal();
    std::filesystem::path joined = (base / relative).lexically_normal();
    // With folder "/srv/data", "a/../b" gives "b" and is accepted; "a/../../x" gives "../x" and is
    // refused. A result equal to the folder itself gives "." and is refused too.
    const std::filesystem::path inside = joined.lexically_relative(base);
    if (inside.empty() || *inside.begin() == "." || *inside.begin() == "..") {
        return std::nullopt;
    }
    return joined;
}

}  // namespace platform::os
