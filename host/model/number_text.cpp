/*
 * Turns doubles into text and whole tokens into numbers with to_chars and from_chars. AppendNumber
 * does the formatting for NumberText, and ParseInt32 narrows what ParseInt64 read. Each parser
 * writes its output only on success, so a caller's value survives a failed parse.
 */
#include "host/model/number_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace host {
namespace {

// from_chars accepts "inf", "nan" and hexadecimal only with flags we never pass, except the first two, which
// it always takes; a number starts with a sign, a digit or a point.
bool LooksDecimal(std::string_view token) noexcept {
    if (token.empty()) {
        return false;
    }
    // A lone sign is refused here, while a lone point passes and is left for from_chars to refuse.
    size_t i = token[0] == '-' || token[0] == '+' ? 1 : 0;
    return i < token.size() && ((token[i] >= '0' && token[i] <= '9') || token[i] == '.');
}

}  // namespace

void AppendNumber(std::string& text, double value) {
    // The shortest form of a double takes at most 24 characters, as in "-2.2250738585072014e-308",
    // so the conversion always fits. to_chars writes no terminator; result.ptr marks the end.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    text.append(buffer, result.ptr);
}

std::string NumberText(double value) {
    std::string text;
    AppendNumber(text, value);
    return text;
}

bool ParseDouble(std::string_view token, double* value) noexcept {
    if (!LooksDecimal(token)) {
        return false;
    }
    // from_chars takes no leading "+".
    if (token[0] == '+') {
        token.remove_prefix(1);
        if (token.empty() || token[0] == '-' || token[0] == '+') {
            return false;
        }
    }
    double parsed = 0.0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), parsed);
    // A token such as "1.5x" parses without an error but stops before the x, so the end pointer
    // has to be compared too.
    if (result.ec != std::errc() || result.ptr != token.data() + token.size() || !std::isfinite(parsed)) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseInt64(std::string_view token, int64_t* value) noexcept {
    if (!token.empty() && token[0] == '+') {
        token.remove_prefix(1);
    }
    if (token.empty() || token[0] == '+') {
        return false;
    }
    int64_t parsed = 0;
    const auto result = std::from_chars(token.data(), token.data() + token.size(), parsed);
    if (result.ec != std::errc() || result.ptr != token.data() + token.size()) {
        return false;
    }
    *value = parsed;
    return true;
}

bool ParseInt32(std::string_view token, int32_t* value) noexcept {
    int64_t parsed = 0;
    // 2147483648 fits 64 bits and parses, then fails the range test instead of wrapping to a
    // negative number in the cast.
    if (!ParseInt64(token, &parsed) || parsed < INT32_MIN || parsed > INT32_MAX) {
        return false;
    }
    *value = static_cast<int32_t>(parsed);
    return true;
}

}  // namespace host
