#pragma once

// Comparing the names of fields, attributes and units as users type them: ignoring case, by the platform's
// case mapping.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/text/case.h"
#include "platform/text/utf.h"

namespace meridane::tools {

inline bool SameName(std::string_view a, std::string_view b) {
    return platform::text::EqualsNoCase(platform::text::FromUtf8(a), platform::text::FromUtf8(b));
}

// A key under which names that SameName takes for one are equal, for looking names up in a set or map.
inline std::u16string NameKey(std::string_view name) {
    return platform::text::ToLower(platform::text::FromUtf8(name));
}

// The file's extension in lower case (ASCII letters), dot included: ".csv".
inline std::string ExtensionOf(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension;
}

}  // namespace meridane::tools
