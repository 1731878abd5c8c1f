/*
 * Looks up integer and text settings in the registry and falls back to the caller's default. Both
 * getters go through one helper that opens, queries and closes the key on each call, so no handle
 * or value is kept between calls. The helper reports which form it found, and the getters convert:
 * text is parsed for the integer getter, a number is formatted for the string getter. A missing
 * value gives the default silently, while text that is no whole number is also logged as refused.
 */
#include "platform/hxcore/registry_access.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/hxcore/serverlog.h"
#include "platform/text/case.h"
#include "platform/text/numparse.h"

namespace {

// A decimal integer with an optional sign that fits 32 signed bits; nullopt for anything else.
std::optional<int32_t> ParseDecimal(std::u16string_view text) noexcept {
    int32_t value = 0;
    return platform::text::ParseInt32(text, value) ? std::optional<int32_t>(value) : std::nullopt;
}

// Tells the caller which out parameter of ReadSetting was filled; with Missing neither may be
// used.
enum class Read {
    Missing,
    Number,
    Text
};

// Reads one value through a handle that is closed again before returning: REG_DWORD into *number, REG_SZ into
// *text; any other type reads as missing.
Read ReadSetting(HKEY root, const OLECHAR* key, const OLECHAR* name, DWORD* number, std::u16string* text) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) {
        return Read::Missing;
    }
    Read result = Read::Missing;
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first query passes no buffer and fetches just the type and byte size, which decide how
    // the data is read below.
    if (RegQueryValueExW(handle, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        if (type == REG_DWORD) {
            // The size is in and out: it must hold the capacity of *number before the second
            // query.
            size = sizeof *number;
            if (RegQueryValueExW(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(number), &size) ==
                ERROR_SUCCESS) {
                result = Read::Number;
            }
        } else if (type == REG_SZ) {
            std::u16string buffer(size / sizeof(char16_t), u'\0');
            if (RegQueryValueExW(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                                 &size) == ERROR_SUCCESS) {
                // The data ends with its terminator.
                buffer.resize(size / sizeof(char16_t) - 1);
                *text = std::move(buffer);
                result = Read::Text;
            }
        }
    }
    RegCloseKey(handle);
    return result;
}

}  // namespace

void LogRegistryValueRefused(const OLECHAR* key,
                             const OLECHAR* name,
                             std::u16string_view what,
                             int32_t def) noexcept {
    try {
        std::u16string text = u"The registry value ";
        text += key ? key : u"";
        text += u"\\";
        text += name ? name : u"(default)";
        text += u" ";
        text += what;
        text += u"; ";
        const std::string digits = std::to_string(def);
        // The digits are ASCII, so widening each char to a UTF-16 unit keeps the text intact.
        text.append(digits.begin(), digits.end());
        text += u" is used instead.";
        HxCore::ServerLogger::LogMessage(kRegistryWarningLevel, kRegistryLogSource, 0, 0.0, text);
    } catch (...) {
        // Logging never fails the caller.
    }
}

int32_t GetRegInt(const OLECHAR* key, const OLECHAR* name, int32_t def, HKEY root) noexcept {
    try {
        DWORD number = 0;
        std::u16string text;
        switch (ReadSetting(root, key, name, &number, &text)) {
            case Read::Number:
                // The 32 bits are taken as signed: a stored 0xFFFFFFFF gives -1.
                return static_cast<int32_t>(number);
            case Read::Text: {
                // Blanks around the number are tolerated, but the log message quotes the text
                // untrimmed, as stored.
                const std::optional<int32_t> value = ParseDecimal(platform::text::Trim(text));
                if (!value) {
                    LogRegistryValueRefused(key, name, u"'" + text + u"' is not a whole number", def);
                }
                return value.value_or(def);
            }
            case Read::Missing:
                break;
        }
        return def;
    } catch (const std::bad_alloc&) {
        // This function is noexcept, so running out of memory has to end in the default here.
        return def;
    }
}

std::u16string GetRegString(const OLECHAR* key, const OLECHAR* name, const OLECHAR* def, HKEY root) {
    DWORD number = 0;
    std::u16string text;
    switch (ReadSetting(root, key, name, &number, &text)) {
        case Read::Number: {
            // The decimal text of the value taken as signed, so a stored -3 reads back as "-3".
            const auto value = static_cast<int32_t>(number);
            // Widened before negation because -2147483648 has no positive counterpart in 32 bits.
            int64_t magnitude = value < 0 ? -int64_t{value} : int64_t{value};
            std::u16string digits;
            // Digits come out lowest first and go in at the front: 305 builds "5", "05", "305".
            // Testing after the step lets 0 give "0".
            do {
                digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
                magnitude /= 10;
            } while (magnitude != 0);
            if (value < 0) {
                digits.insert(digits.begin(), u'-');
            }
            return digits;
        }
        case Read::Text:
            // A stored empty text is returned as empty; it does not select the default.
            return text;
        case Read::Missing:
            break;
    }
    return def ? std::u16string(def) : std::u16string();
}
