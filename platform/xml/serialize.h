#pragma once

// XML text of serialisable objects. A document is one root element that holds one object (answering
// IXMLSerialize); the object writes itself through the XML serialize data
// (platform/com/serialize_interfaces.h):
//
//   - an object is an element with the attribute "type" (its type name) and, when its namespace differs from
//     its parent's, "xmlns"; the root element always carries the document's namespace;
//   - its values are child elements named by key, in write order: texts as they are, booleans "true" and
//     "false", integers in decimal, doubles as the shortest text that reads back to the same value ("INF",
//     "-INF", "NaN"), dates as the OLE date number with kind="date";
//   - a variant element carries vt (the VARTYPE number) and the value text, an object value as nested
//     content; a variant element without vt reads as VT_BSTR.
//
// Objects are read back through the class registry's XML type names, so only registered classes are ever
// made. Nesting is limited to kMaxObjectDepth levels both ways.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/xml/dom.h"

namespace platform::xml {

inline constexpr int32_t kMaxObjectDepth = 256;

// The UTF-8 text (declaration, indented markup) of a document whose root element rootName holds object, in
// the namespace of namespaceVersion (0 .. 11; E_INVALIDARG for others). The object's failure is returned.
HRESULT SerializeToText(IUnknown* object,
                        std::u16string_view rootName,
                        LONG namespaceVersion,
                        std::string* text) noexcept;

// Reads object (answering IXMLSerialize) from the root element of text. A text that is not well-formed, or
// larger than kMaxDocumentBytes, gives E_FAIL, with error (when given) saying why and where.
HRESULT DeserializeFromText(std::string_view text, IUnknown* object, ParseError* error = nullptr) noexcept;

// Makes the object that the root element's type attribute names (through the class registry) and reads it;
// REGDB_E_CLASSNOTREG for a type that no class registered.
HRESULT CreateFromText(std::string_view text,
                       REFIID iid,
                       void** object,
                       ParseError* error = nullptr) noexcept;

}  // namespace platform::xml
