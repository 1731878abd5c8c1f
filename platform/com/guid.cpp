/*
 * Converts GUIDs to and from their registry text. Both formatters share one digit writer, and the
 * wide one widens the narrow result. Both parsers end in ParseGuidText, the wide one after
 * narrowing its text into a fixed buffer.
 */
#include "platform/com/guid.h"

#include <array>

namespace platform::com {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& out, uint64_t value, int digits) {
    // Highest digit first, leading zeros kept: 0x2B with 4 digits starts at shift 12 and gives
    // "002B".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out.push_back(kHex[(value >> shift) & 0xF]);
    }
}

}  // namespace

std::string GuidToString(REFGUID guid) {
    std::string out;
    out.reserve(38);
    out.push_back('{');
    AppendHex(out, guid.Data1, 8);
    out.push_back('-');
    AppendHex(out, guid.Data2, 4);
    out.push_back('-');
    AppendHex(out, guid.Data3, 4);
    out.push_back('-');
    AppendHex(out, guid.Data4[0], 2);
    AppendHex(out, guid.Data4[1], 2);
    out.push_back('-');
    for (int i = 2; i < 8; ++i) {
        AppendHex(out, guid.Data4[i], 2);
    }
    out.push_back('}');
    return out;
}

std::u16string GuidToWideString(REFGUID guid) {
    const std::string narrow = GuidToString(guid);
    return std::u16string(narrow.begin(), narrow.end());
}

std::optional<GUID> GuidFromString(std::string_view text) noexcept {
    return detail::ParseGuidText(text);
}

std::optional<GUID> GuidFromString(std::u16string_view text) noexcept {
    if (text.size() > 38) {
        return std::nullopt;
    }
    std::array<char, 38> narrow{};
    for (size_t i = 0; i < text.size(); ++i) {
        // Checked before the cast, which would otherwise cut U+0141 down to 0x41 and accept it as
        // 'A'.
        if (text[i] > 0x7F) {
            return std::nullopt;
        }
        narrow[i] = static_cast<char>(text[i]);
    }
    return detail::ParseGuidText(std::string_view(narrow.data(), text.size()));
}

}  // namespace platform::com
