#pragma once

// UTF-8 <-> UTF-16. Invalid UTF-8 becomes U+FFFD; a lone surrogate in UTF-16 becomes U+FFFD in UTF-8.

#include <string>
#include <string_view>

namespace platform::text {

std::string ToUtf8(std::u16string_view text);
// ToUtf8's text appended to out, for writers of many texts.
void AppendToUtf8(std::string& out, std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

// Strict form: false at the first lone surrogate, with out holding the whole characters before it.
bool ToUtf8Strict(std::u16string_view text, std::string& out);
// Strict form: false at the first invalid or truncated sequence, with out holding the characters before it.
bool FromUtf8Strict(std::string_view text, std::u16string& out);

// The length of the longest prefix of text made of whole, valid UTF-8 characters (text.size() when all of
// it is valid), as FromUtf8Strict judges them: where a reader of outside text names the first bad byte.
size_t ValidUtf8Length(std::string_view text) noexcept;

}  // namespace platform::text
