#pragma once

// JSON documents behind the writer and reader interfaces of platform/com/serialize_interfaces.h.
//
// A writer is a tree of object and array writers, each a counted view that keeps its own part alive: a
// member replaced by a later write of its key detaches the old part, which stays valid but is no longer in
// the document. ToText renders the tree; members appear in write order. A reader views one parsed document,
// which every reader taken from it keeps alive; readers never change it.
//
// Limits: a text larger than kMaxTextBytes or nested deeper than kMaxDepth levels is refused, with a message
// naming the byte offset; writers refuse to nest deeper, so every text they make can be read back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/serialize_interfaces.h"
#include "platform/com/types.h"

namespace platform::json {

inline constexpr size_t kMaxTextBytes = size_t{64} << 20;
inline constexpr int32_t kMaxDepth = 256;

// An empty JSON object or array to write into.
HRESULT CreateWriter(IJSONObjectWriter** writer) noexcept;
HRESULT CreateArrayWriter(IJSONArrayWriter** writer) noexcept;

// The UTF-8 text of what writer (an object or array writer made here) holds: compact for a negative indent,
// else indent spaces per level. E_INVALIDARG for a writer made elsewhere.
HRESULT ToText(IUnknown* writer, int32_t indent, std::string* text) noexcept;

// Parses UTF-8 text whose top level is an object (Parse) or an array (ParseArray). Invalid JSON, invalid
// UTF-8, a text past the limits or of another top level give E_FAIL and, when errorText is given, a message
// with the byte offset.
HRESULT Parse(std::string_view text, IJSONObjectReader** reader, std::string* errorText = nullptr) noexcept;
HRESULT ParseArray(std::string_view text,
                   IJSONArrayReader** reader,
                   std::string* errorText = nullptr) noexcept;
// UTF-16 text (a BSTR holding JSON); a lone surrogate is an error.
HRESULT Parse(std::u16string_view text,
              IJSONObjectReader** reader,
              std::string* errorText = nullptr) noexcept;

// text between double quotes, escaped for JSON (quote, backslash, control characters); invalid UTF-8 becomes
// U+FFFD. Throws std::bad_alloc only.
std::string QuoteString(std::string_view text);

// value with six decimals ("0.250000"), or "null" for NaN and the infinities, which JSON cannot hold.
// Throws std::bad_alloc only.
std::string NumberText(double value);

}  // namespace platform::json
