/*
 * Expands numbered inserts in one left-to-right pass: text is copied up to the next percent sign,
 * then the sequence there is parsed and either replaced through AppendConversion or copied as
 * written. Both public overloads run the same template, for wide or narrow units. Formatted
 * inserts go straight to the output and are not scanned again, so a percent sign inside an insert
 * stays literal.
 */
#include "platform/text/message.h"

namespace platform::text {

namespace {

template <typename CharT>
bool IsDigit(CharT unit) {
    return unit >= static_cast<CharT>('0') && unit <= static_cast<CharT>('9');
}

template <typename CharT>
std::basic_string<CharT> Plain() {
    return std::basic_string<CharT>(1, static_cast<CharT>('s'));
}

template <typename CharT>
std::basic_string<CharT> FormatInserts(std::basic_string_view<CharT> pattern,
                                       std::span<const FormatArg> inserts) {
    constexpr CharT kPercent = static_cast<CharT>('%');
    constexpr CharT kMark = static_cast<CharT>('!');
    const std::basic_string<CharT> plain = Plain<CharT>();
    std::basic_string<CharT> out;
    out.reserve(pattern.size() + 16);
    size_t pos = 0;
    while (pos < pattern.size()) {
        const size_t percent = pattern.find(kPercent, pos);
        if (percent == std::basic_string_view<CharT>::npos) {
            out.append(pattern.substr(pos));
            break;
        }
        out.append(pattern.substr(pos, percent - pos));
        size_t at = percent + 1;
        if (at < pattern.size() && pattern[at] == kPercent) {
            out.push_back(kPercent);
            pos = at + 1;
            continue;
        }
        // Inserts count from 1, so "%0" is not one; refusing it here also keeps number - 1 below
        // from wrapping. Only the percent sign is written, and what follows is scanned as ordinary
        // text.
        if (at >= pattern.size() || !IsDigit(pattern[at]) || pattern[at] == static_cast<CharT>('0')) {
            out.push_back(kPercent);
            pos = at;
            continue;
        }
        size_t number = static_cast<size_t>(pattern[at] - static_cast<CharT>('0'));
        ++at;
        // At most two digits belong to the number: "%123" is insert 12 followed by "3".
        if (at < pattern.size() && IsDigit(pattern[at])) {
            number = number * 10 + static_cast<size_t>(pattern[at] - static_cast<CharT>('0'));
            ++at;
        }
        std::basic_string_view<CharT> directive = plain;
        if (at < pattern.size() && pattern[at] == kMark) {
            const size_t close = pattern.find(kMark, at + 1);
            if (close != std::basic_string_view<CharT>::npos) {
                // In "%1!5.1f!" the marks are at 2 and 7, so the candidate is the four units
                // "5.1f".
                const auto candidate = pattern.substr(at + 1, close - at - 1);
                if (IsConversion(candidate)) {
                    directive = candidate;
                    at = close + 1;
                }
            }
        }
        const auto sequence = pattern.substr(percent, at - percent);
        // The range check must come first, and copying the sequence relies on AppendConversion
        // leaving out unchanged when it fails.
        if (number > inserts.size() || !AppendConversion(out, directive, inserts[number - 1])) {
            out.append(sequence);
        }
        pos = at;
    }
    return out;
}

}  // namespace

std::u16string FormatMessageText(std::u16string_view pattern, std::span<const FormatArg> inserts) {
    return FormatInserts(pattern, inserts);
}

std::string FormatMessageText(std::string_view pattern, std::span<const FormatArg> inserts) {
    return FormatInserts(pattern, inserts);
}

}  // namespace platform::text
