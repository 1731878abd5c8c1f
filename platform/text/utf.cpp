/*
 * Converts between UTF-16 and UTF-8 by decoding one code point at a time and re-encoding it. The
 * lenient entry points put U+FFFD in place of malformed input and carry on, while the strict ones
 * stop at the first fault and return false. Each direction has one worker that appends to its
 * output, so the strict wrappers clear the output first. ValidUtf8Length applies the decoder's
 * validity rules without producing text.
 */
#include "platform/text/utf.h"

#include <cstdint>

namespace platform::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Picks the shortest form by range: U+20AC takes three bytes, E2 82 AC. The value is not checked
// here, so callers must pass neither a surrogate nor anything above U+10FFFF.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Above U+FFFF the remaining 20 bits are split in two halves: U+1F600 leaves 0xF600, giving D83D
// DE00. Callers must have excluded values above U+10FFFF.
void AppendUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Converts UTF-16 to UTF-8; a lone surrogate is replaced, or stops the conversion when strict.
bool Convert(std::u16string_view text, std::string& out, bool strict) {
    // A lower bound, since each unit yields at least one byte; text beyond ASCII may still make
    // the string grow.
    out.reserve(out.size() + text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // A high surrogate in the last position fails the bounds test and falls through to the
        // lone surrogate branch.
        if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            if (strict) {
                return false;
            }
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, u);
        }
    }
    return true;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    Convert(text, out, false);
    return out;
}

void AppendToUtf8(std::string& out, std::u16string_view text) {
    Convert(text, out, false);
}

// On failure out is not restored: it holds the text converted before the lone surrogate.
bool ToUtf8Strict(std::u16string_view text, std::string& out) {
    out.clear();
    return Convert(text, out, true);
}

namespace {

// Converts UTF-8 to UTF-16; an invalid or truncated sequence is replaced, or stops the conversion when
// strict.
bool Decode(std::string_view text, std::u16string& out, bool strict) {
    // An upper bound: no sequence yields more units than it has bytes, and four bytes give at most
    // two units.
    out.reserve(out.size() + text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<uint8_t>(text[i]);
        int extra = 0;
        char32_t c = 0;
        // The smallest code point that needs this length; anything below it is an overlong form,
        // such as C0 80 for zero.
        char32_t minimum = 0;
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        } else if ((b0 & 0xE0) == 0xC0) {
            extra = 1;
            c = b0 & 0x1F;
            minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2;
            c = b0 & 0x0F;
            minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3;
            c = b0 & 0x07;
            minimum = 0x10000;
        } else {
            if (strict) {
                return false;
            }
            out.push_back(static_cast<char16_t>(kReplacement));
            ++i;
            continue;
        }
        // j ends as the number of bytes accepted, lead included. For E2 82 41 it stops at 2, so
        // the 41 is not swallowed and is decoded next as a letter.
        size_t j = 1;
        for (; j <= static_cast<size_t>(extra); ++j) {
            if (i + j >= text.size() || (static_cast<uint8_t>(text[i + j]) & 0xC0) != 0x80) {
                break;
            }
            c = (c << 6) | (static_cast<uint8_t>(text[i + j]) & 0x3F);
        }
        if (j <= static_cast<size_t>(extra)) {
            if (strict) {
                return false;
            }
            // Truncated sequence: one replacement for the bytes consumed so far.
            out.push_back(static_cast<char16_t>(kReplacement));
            i += j;
            continue;
        }
        i += j;
        // The lead byte test admits F5 to F7, so the upper limit is needed here: F5 80 80 80 gives
        // 0x140000. A complete but invalid sequence is skipped whole, so ED A0 80, which decodes
        // to D800, becomes a single replacement.
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            if (strict) {
                return false;
            }
            out.push_back(static_cast<char16_t>(kReplacement));
        } else {
            AppendUtf16(out, c);
        }
    }
    return true;
}

}  // namespace

std::u16string FromUtf8(std::string_view text) {
    std::u16string out;
    Decode(text, out, false);
    return out;
}

// As with ToUtf8Strict, a false result leaves the part decoded before the fault in out.
bool FromUtf8Strict(std::string_view text, std::u16string& out) {
    out.clear();
    return Decode(text, out, true);
}

// Returns the length in bytes of the longest prefix that FromUtf8Strict would accept. The index
// moves only past complete, checked sequences, so the result never splits a character: "a"
// followed by E2 82 gives 1.
size_t ValidUtf8Length(std::string_view text) noexcept {
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<uint8_t>(text[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        char32_t c = 0;
        char32_t minimum = 0;
        if ((b0 & 0xE0) == 0xC0) {
            extra = 1;
            c = b0 & 0x1F;
            minimum = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            extra = 2;
            c = b0 & 0x0F;
            minimum = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            extra = 3;
            c = b0 & 0x07;
            minimum = 0x10000;
        } else {
            return i;
        }
        // Makes sure the whole sequence lies within text, so the loop below can index without its
        // own bounds check.
        if (i + static_cast<size_t>(extra) >= text.size()) {
            return i;
        }
        for (int j = 1; j <= extra; ++j) {
            const auto b = static_cast<uint8_t>(text[i + static_cast<size_t>(j)]);
            if ((b & 0xC0) != 0x80) {
                return i;
            }
            c = (c << 6) | (b & 0x3F);
        }
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return i;
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return i;
}

}  // namespace platform::text
