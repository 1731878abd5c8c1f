/*
 * Turns COM objects that implement IXMLSerialize into indented UTF-8 XML and rebuilds them from
 * it. The public functions set up a reference-counted document, wrap its root element in a
 * serialize data object and hand that to the object, which adds or reads its properties as child
 * elements named by key. A property that is itself an object gets a data object of its own, one
 * level deeper over the same document, so writing and reading recurse. A data object is closed as
 * soon as the call it was made for returns, and a property whose writing fails is taken out of the
 * tree again.
 */
#include "platform/xml/serialize.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/comobject.h"
#include "platform/com/hresult.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/com/variant.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"
#include "platform/xml/internal.h"
#include "platform/xml/xmlns.h"

namespace platform::xml {

namespace {

using detail::Guarded;
using detail::HasNul;
using platform::com::BstrFromUtf8;

// Comments, processing instructions and the DOCTYPE are skipped; line ends are kept as written, so a text
// value holding "\r" reads back unchanged; a value of white space only stays a value.
constexpr unsigned kReadFlags = (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;

constexpr const char* kTypeAttribute = "type";
constexpr const char* kNamespaceAttribute = "xmlns";
// Holds the VARTYPE as a decimal number: a VT_I4 of 42 is written as an element with vt "3" and
// the text "42".
constexpr const char* kVarTypeAttribute = "vt";
constexpr const char* kKindAttribute = "kind";
constexpr const char* kDateKind = "date";

// Strips the four characters XML counts as white space, whatever the locale. The result is a view
// into the same buffer, and a text of white space only becomes empty, which the number and boolean
// parsers refuse.
std::string_view TrimXmlSpace(std::string_view text) noexcept {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Folds only A to Z, so the result does not depend on the locale and the bytes of multi-byte UTF-8
// characters are compared as they are.
bool EqualsAsciiNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The result code of to_chars needs no check: the longest 64-bit values, such as
// -9223372036854775808, take 20 characters and the buffer has 24.
template <typename T>
std::string IntegerText(T value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// Without a precision argument to_chars gives the shortest text that reads back as the same value
// of type T (0.1 gives "0.1"), so a float or double survives a write and a read unchanged. The
// three special values are spelled out first, because to_chars would write them in its own
// spelling.
template <typename T>
std::string FloatText(T value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "INF" : "-INF";
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// Decimal only, with white space allowed around the number. *value is written on success alone.
// For a 16-bit T, "70000" gives DISP_E_OVERFLOW, while "12a", "+5" and an empty text give
// DISP_E_TYPEMISMATCH.
template <typename T>
HRESULT ParseInteger(std::string_view text, T* value) noexcept {
    text = TrimXmlSpace(text);
    T parsed{};
    const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
    if (result.ec == std::errc::result_out_of_range) {
        return DISP_E_OVERFLOW;
    }
    // from_chars stops quietly at the first character it cannot use, so the end pointer has to be
    // compared too; otherwise "12a" would pass as 12.
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return DISP_E_TYPEMISMATCH;
    }
    *value = parsed;
    return S_OK;
}

// Decimal and exponent forms, "INF", "-INF" and "NaN" in any letter case.
template <typename T>
HRESULT ParseFloat(std::string_view text, T* value) noexcept {
    text = TrimXmlSpace(text);
    T parsed{};
    // from_chars ignores the locale, so the decimal point is "." everywhere, matching what
    // FloatText writes. "1e400" is too large for a double and ends in DISP_E_OVERFLOW.
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        return DISP_E_OVERFLOW;
    }
    if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        return DISP_E_TYPEMISMATCH;
    }
    *value = parsed;
    return S_OK;
}

// "true" and "false" in any letter case, and the numbers 1, 0 and -1.
HRESULT ParseBoolean(std::string_view text, VARIANT_BOOL* value) noexcept {
    text = TrimXmlSpace(text);
    // VARIANT_TRUE is -1, so a boolean that was stored as its number reads as true as well.
    if (EqualsAsciiNoCase(text, "true") || text == "1" || text == "-1") {
        *value = VARIANT_TRUE;
        return S_OK;
    }
    if (EqualsAsciiNoCase(text, "false") || text == "0") {
        *value = VARIANT_FALSE;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

// The text of a value element: its text and CDATA children; DISP_E_TYPEMISMATCH for an element with
// element children.
HRESULT ValueText(pugi::xml_node element, std::string* text) {
    text->clear();
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            // Text met before the element child may already be in *text, so the content counts
            // only when S_OK is returned.
            return DISP_E_TYPEMISMATCH;
        }
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            // One value can be spread over several nodes: the text "a", a CDATA section "b" and
            // the text "c" are joined in order to "abc".
            text->append(child.value());
        }
    }
    return S_OK;
}

// An empty text adds no node, and ValueText reads the childless element back as an empty text.
// set_value takes a NUL-terminated string, so callers with arbitrary text must refuse U+0000 first
// or the value would be cut there. False means that memory ran out.
bool SetText(pugi::xml_node element, const std::string& text) noexcept {
    if (text.empty()) {
        return true;
    }
    pugi::xml_node child = element.append_child(pugi::node_pcdata);
    return child && child.set_value(text.c_str());
}

// Reuses an attribute of that name when there is one, so that the name does not appear twice on
// the element, which would not be well-formed.
bool SetAttribute(pugi::xml_node element, const char* name, const std::string& value) noexcept {
    pugi::xml_attribute attribute = element.attribute(name);
    if (!attribute) {
        attribute = element.append_attribute(name);
    }
    return attribute && attribute.set_value(value.c_str());
}

// The shared part of one document: the pugixml tree, kept alive by every data object over it.
class XmlDocument {
public:
    // The count starts at 1 for the creator, so the pointer is attached rather than assigned; one
    // more AddRef here would keep the document from ever being freed. The result is null when the
    // allocation fails, and callers test for that.
    static ComPtr<XmlDocument> Make() noexcept {
        ComPtr<XmlDocument> made;
        made.Attach(platform::mem::New<XmlDocument>());
        return made;
    }

    // Relaxed order is enough, since a new reference is made only from one that already keeps the
    // document alive.
    void AddRef() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }

    void Release() noexcept {
        // The release half publishes this thread's writes and the acquire half lets the last owner
        // see those of the others before it deletes the tree.
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            platform::mem::Delete(this);
        }
    }

    // Every pugi::xml_node is a bare handle into this tree and dangles once the tree is gone,
    // which is why the data objects hold a reference to the whole document.
    pugi::xml_document document;
    // The root element's namespace: the one asked for when writing, the one found when reading.
    std::u16string documentNamespace;

private:
    std::atomic<ULONG> refs_{1};
};

// The serialize data of one element. It serves only during the Serialize or Deserialize call it is handed
// to; afterwards every method answers E_UNEXPECTED, so an object that kept it cannot reach an element that
// was removed after a failed write.
class SerializeData final : public platform::com::ComObject<SerializeData, IXMLSerializeData> {
public:
    // The inherited namespace is a copy taken now: a later change of the parent's namespace does
    // not reach this object. The root passes an empty one, having no parent.
    SerializeData(ComPtr<XmlDocument> document,
                  pugi::xml_node element,
                  std::u16string inheritedNamespace,
                  bool root,
                  int32_t depth) noexcept
        : document_(std::move(document)),
          element_(element),
          inheritedNamespace_(std::move(inheritedNamespace)),
          root_(root),
          depth_(depth) {}

    // Must be called once Serialize or Deserialize has returned, whether it succeeded or not, and
    // before a failed element is removed. The object may still hold a reference, so releasing ours
    // would not be enough to cut it off. There is no way to open the data again.
    void Close() noexcept { closed_ = true; }

    // IXMLSerializeData

    HRESULT put_TypeName(BSTR typeName) noexcept override {
        const std::u16string_view name = platform::com::BstrView(typeName);
        if (closed_) {
            return E_UNEXPECTED;
        }
        // The value goes to pugixml as a NUL-terminated string, so a name with U+0000 inside would
        // be stored cut short.
        if (HasNul(name)) {
            return E_INVALIDARG;
        }
        return Guarded([&] {
            // An empty name takes the attribute away. Such an element can then be read only by a
            // caller that passes the expected type name to GetObject.
            if (name.empty()) {
                element_.remove_attribute(kTypeAttribute);
                return S_OK;
            }
            pugi::xml_attribute attribute = element_.attribute(kTypeAttribute);
            if (!attribute) {
                // Put in front of the attributes already there, such as the root's xmlns or a
                // variant's vt, so that the type comes first.
                attribute = element_.prepend_attribute(kTypeAttribute);
            }
            return attribute && attribute.set_value(platform::text::ToUtf8(name).c_str()) ? S_OK
                                                                                          : E_OUTOFMEMORY;
        });
    }

    HRESULT get_TypeName(BSTR* typeName) noexcept override {
        if (!typeName) {
            return E_POINTER;
        }
        *typeName = nullptr;
        if (closed_) {
            return E_UNEXPECTED;
        }
        // A missing attribute reads as "" in pugixml, so an absent type and an empty one give the
        // same result.
        return Guarded([&] { return BstrFromUtf8(element_.attribute(kTypeAttribute).value(), typeName); });
    }

    // Should be set before nested objects are added: each of them compares its namespace with the
    // one in effect when its data object was made, and leaves out its own declaration when the two
    // are equal.
    HRESULT put_TypeNamespaceURI(BSTR ns) noexcept override {
        const std::u16string_view uri = platform::com::BstrView(ns);
        if (closed_) {
            return E_UNEXPECTED;
        }
        if (HasNul(uri)) {
            return E_INVALIDARG;
        }
        return Guarded([&] {
            // The root always declares its namespace; a nested element only where it changes.
            if (root_ ? uri.empty() : uri == inheritedNamespace_) {
                // With "A" inherited, putting "A" on a nested element drops the attribute and the
                // element still resolves to "A"; putting "B" declares "B"; putting an empty one
                // declares xmlns as empty, which cancels "A" for that element.
                element_.remove_attribute(kNamespaceAttribute);
                return S_OK;
            }
            pugi::xml_attribute attribute = element_.attribute(kNamespaceAttribute);
            if (!attribute) {
                // Placing it right behind the type gives the order type, xmlns whichever of the
                // two the object sets first, so the same object yields the same text.
                const pugi::xml_attribute type = element_.attribute(kTypeAttribute);
                attribute = type ? element_.insert_attribute_after(kNamespaceAttribute, type)
                                 : element_.prepend_attribute(kNamespaceAttribute);
            }
            return attribute && attribute.set_value(platform::text::ToUtf8(uri).c_str()) ? S_OK
                                                                                         : E_OUTOFMEMORY;
        });
    }

    HRESULT get_TypeNamespaceURI(BSTR* ns) noexcept override {
        if (!ns) {
            return E_POINTER;
        }
        *ns = nullptr;
        if (closed_) {
            return E_UNEXPECTED;
        }
        return Guarded([&] {
            *ns = platform::com::AllocBstr(EffectiveNamespace());
            return *ns ? S_OK : E_OUTOFMEMORY;
        });
    }

    // The answer is the same at every depth, because the data objects of one document share it. It
    // stays what it was at the start even if the root object puts another type namespace.
    HRESULT get_DocumentNamespace(BSTR* ns) noexcept override {
        if (!ns) {
            return E_POINTER;
        }
        *ns = nullptr;
        if (closed_) {
            return E_UNEXPECTED;
        }
        *ns = platform::com::AllocBstr(document_->documentNamespace);
        return *ns ? S_OK : E_OUTOFMEMORY;
    }

    // The Add methods check the key and the closed state further down, in AppendElement. A key
    // that was used before is not refused: a second element of that name is added, and Find then
    // gives the first.
    HRESULT AddString(BSTR key, BSTR value) noexcept override {
        const std::u16string_view text = platform::com::BstrView(value);
        if (HasNul(text)) {
            return E_INVALIDARG;
        }
        // The conversion to UTF-8 allocates and so may throw; Guarded keeps the exception from
        // leaving a noexcept method.
        return Guarded([&] { return AddValue(key, platform::text::ToUtf8(text), nullptr); });
    }

    HRESULT AddBoolean(BSTR key, VARIANT_BOOL value) noexcept override {
        // Any nonzero value counts as true, not only VARIANT_TRUE.
        return Guarded([&] { return AddValue(key, value ? "true" : "false", nullptr); });
    }

    HRESULT AddInteger(BSTR key, LONG value) noexcept override {
        return Guarded([&] { return AddValue(key, IntegerText(value), nullptr); });
    }

    HRESULT AddDouble(BSTR key, DOUBLE value) noexcept override {
        return Guarded([&] { return AddValue(key, FloatText(value), nullptr); });
    }

    HRESULT AddDate(BSTR key, DATE value) noexcept override {
        // The date is kept as its plain DATE number, written like a double. The kind attribute
        // marks it for a reader of the XML; GetDate relies on the number alone.
        return Guarded([&] { return AddValue(key, FloatText(value), kDateKind); });
    }

    HRESULT AddVariant(BSTR key, VARIANT value) noexcept override {
        return Guarded([&] { return AddVariantValue(key, value); });
    }

    // An enumeration value is stored by its name as an ordinary text, so GetString reads it back.
    HRESULT AddEnumName(BSTR key, BSTR name) noexcept override { return AddString(key, name); }

    HRESULT AddObject(BSTR key, IUnknown* object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        return Guarded([&] {
            // Asked for before the element is appended, so an object that cannot be serialized
            // leaves no trace in the tree.
            ComPtr<IXMLSerialize> serialize;
            if (FAILED(object->QueryInterface(IID_PPV_ARGS(serialize.GetAddressOf())))) {
                return E_INVALIDARG;
            }
            pugi::xml_node element;
            HRESULT hr = AppendElement(key, &element);
            if (FAILED(hr)) {
                return hr;
            }
            hr = WriteObject(element, serialize.Get());
            if (FAILED(hr)) {
                // Takes out whatever the object wrote before it failed. WriteObject has closed the
                // child's data by now, so a reference the object kept cannot reach the removed
                // element.
                element_.remove_child(element);
            }
            return hr;
        });
    }

    // Gives the position of the first element with that name, comparing case and all, or S_FALSE
    // with -1. The index counts elements only and is the one the Get methods take.
    HRESULT Find(BSTR key, LONG* index) noexcept override {
        if (!index) {
            return E_POINTER;
        }
        *index = -1;
        if (closed_) {
            return E_UNEXPECTED;
        }
        return Guarded([&] {
            const std::string name = platform::text::ToUtf8(platform::com::BstrView(key));
            const std::vector<pugi::xml_node>& items = Items();
            for (size_t i = 0; i < items.size(); ++i) {
                if (name == items[i].name()) {
                    *index = static_cast<LONG>(i);
                    return S_OK;
                }
            }
            return S_FALSE;
        });
    }

    HRESULT get_Count(LONG* count) noexcept override {
        if (!count) {
            return E_POINTER;
        }
        if (closed_) {
            return E_UNEXPECTED;
        }
        // Guarded because the first call after a write rebuilds the item vector, which may run out
        // of memory.
        return Guarded([&] {
            *count = static_cast<LONG>(Items().size());
            return S_OK;
        });
    }

    HRESULT GetName(LONG index, BSTR* name) noexcept override {
        if (!name) {
            return E_POINTER;
        }
        *name = nullptr;
        return Guarded([&] {
            pugi::xml_node item;
            // ItemAt also does the closed and range checks for this method and for the other
            // readers by index.
            const HRESULT hr = ItemAt(index, &item);
            return FAILED(hr) ? hr : BstrFromUtf8(item.name(), name);
        });
    }

    // Reads the text of any element without element children, whatever its vt says: a variant
    // written as VT_I4 42 gives "42". White space is kept, unlike in the number and boolean
    // readers.
    HRESULT GetString(LONG index, BSTR* value) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        *value = nullptr;
        return Guarded([&] {
            std::string text;
            const HRESULT hr = ItemText(index, &text);
            return FAILED(hr) ? hr : BstrFromUtf8(text, value);
        });
    }

    HRESULT GetBoolean(LONG index, VARIANT_BOOL* value) noexcept override {
        return ReadTyped(index, value,
                         [](std::string_view text, VARIANT_BOOL* out) { return ParseBoolean(text, out); });
    }

    HRESULT GetInteger(LONG index, LONG* value) noexcept override {
        return ReadTyped(index, value,
                         [](std::string_view text, LONG* out) { return ParseInteger(text, out); });
    }

    HRESULT GetDouble(LONG index, DOUBLE* value) noexcept override {
        return ReadTyped(index, value,
                         [](std::string_view text, DOUBLE* out) { return ParseFloat(text, out); });
    }

    HRESULT GetDate(LONG index, DATE* value) noexcept override {
        return ReadTyped(index, value, [](std::string_view text, DATE* out) {
            DATE date = 0;
            const HRESULT hr = ParseFloat(text, &date);
            if (FAILED(hr)) {
                return hr;
            }
            // ParseFloat accepts INF and NaN, which are no dates. Parsing into a local first
            // leaves the caller's value untouched when they are refused.
            if (!std::isfinite(date)) {
                return DISP_E_TYPEMISMATCH;
            }
            *out = date;
            return S_OK;
        });
    }

    HRESULT GetVariant(LONG index, VARIANT* value) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        return Guarded([&] {
            pugi::xml_node item;
            HRESULT hr = ItemAt(index, &item);
            if (FAILED(hr)) {
                return hr;
            }
            // Filled apart from the caller's variant, so that a failed read leaves the caller's
            // old value whole.
            VARIANT read;
            VariantInit(&read);
            hr = ReadVariant(item, &read);
            if (FAILED(hr)) {
                return hr;
            }
            // The caller must have initialised *value, since its old content is released here. The
            // plain copy below then hands over the BSTR or object reference, so read must not be
            // cleared afterwards.
            VariantClear(value);
            *value = read;
            return S_OK;
        });
    }

    // The expected namespace is not compared: documents of older versions carry their own.
    HRESULT GetObject(LONG index, BSTR /*ns*/, BSTR typeName, IUnknown** object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        *object = nullptr;
        return Guarded([&] {
            pugi::xml_node item;
            // The type name passed in is what the caller expects; ReadObject compares it with the
            // one in the element.
            const HRESULT hr = ItemAt(index, &item);
            return FAILED(hr) ? hr : ReadObject(item, platform::com::BstrView(typeName), object);
        });
    }

private:
    // A declaration on the element wins even when it is empty; only an element without one falls
    // back to its parent's namespace.
    std::u16string EffectiveNamespace() const {
        const pugi::xml_attribute declared = element_.attribute(kNamespaceAttribute);
        return declared ? platform::text::FromUtf8(declared.value()) : inheritedNamespace_;
    }

    // The child elements, computed once between writes.
    const std::vector<pugi::xml_node>& Items() {
        // Reading by index would otherwise walk the siblings again for each property. The handles
        // stay good until the next AppendElement, which clears the flag.
        if (!itemsValid_) {
            items_.clear();
            for (pugi::xml_node child = element_.first_child(); child; child = child.next_sibling()) {
                // Loose text between the elements is passed over, so it does not shift the
                // indexes.
                if (child.type() == pugi::node_element) {
                    items_.push_back(child);
                }
            }
            itemsValid_ = true;
        }
        return items_;
    }

    HRESULT ItemAt(LONG index, pugi::xml_node* item) {
        if (closed_) {
            return E_UNEXPECTED;
        }
        const std::vector<pugi::xml_node>& items = Items();
        // The -1 that Find stores for an absent key ends here as E_INVALIDARG, so a caller that
        // ignores S_FALSE does not read some other item.
        if (index < 0 || static_cast<size_t>(index) >= items.size()) {
            return E_INVALIDARG;
        }
        *item = items[static_cast<size_t>(index)];
        return S_OK;
    }

    HRESULT ItemText(LONG index, std::string* text) {
        pugi::xml_node item;
        const HRESULT hr = ItemAt(index, &item);
        return FAILED(hr) ? hr : ValueText(item, text);
    }

    // The parsers write their result only on success, so *value keeps its old content when the
    // index, the element or its text is wrong.
    template <typename T, typename Parse>
    HRESULT ReadTyped(LONG index, T* value, Parse parse) noexcept {
        if (!value) {
            return E_POINTER;
        }
        return Guarded([&] {
            std::string text;
            const HRESULT hr = ItemText(index, &text);
            return FAILED(hr) ? hr : parse(text, value);
        });
    }

    HRESULT AppendElement(BSTR key, pugi::xml_node* element) {
        if (closed_) {
            return E_UNEXPECTED;
        }
        const std::u16string_view name = platform::com::BstrView(key);
        // A colon is refused as well, since it would make part of the key look like a namespace
        // prefix.
        if (!IsXmlName(name, false)) {
            return E_INVALIDARG;
        }
        // Cleared before the tree changes, so the cached handles are dropped even when a step
        // below fails and the new element is removed again.
        itemsValid_ = false;
        *element = element_.append_child(pugi::node_element);
        if (!*element) {
            return E_OUTOFMEMORY;
        }
        if (!element->set_name(platform::text::ToUtf8(name).c_str())) {
            // Without this a failed call would leave a nameless element behind, which would count
            // as an item.
            element_.remove_child(*element);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    // One value element; kind, when given, is written as its "kind" attribute.
    HRESULT AddValue(BSTR key, const std::string& text, const char* kind) {
        pugi::xml_node element;
        const HRESULT hr = AppendElement(key, &element);
        if (FAILED(hr)) {
            return hr;
        }
        // Both calls fail only for lack of memory. The element is then removed, so a failed Add
        // leaves no half-written property.
        if ((kind && !SetAttribute(element, kKindAttribute, kind)) || !SetText(element, text)) {
            element_.remove_child(element);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT AddVariantValue(BSTR key, const VARIANT& value) {
        // The text or the object is worked out in full before the element is appended, so an
        // unsupported type or a bad string adds nothing.
        std::string text;
        ComPtr<IXMLSerialize> object;
        switch (value.vt) {
            // Neither has any content; the vt attribute alone, 0 or 1, tells them apart on
            // reading.
            case VT_EMPTY:
            case VT_NULL:
                break;
            case VT_I1:
                // Whether a plain char is signed depends on the platform; the cast makes the byte
                // 0xFF come out as "-1" on all of them.
                text = IntegerText(static_cast<int8_t>(value.cVal));
                break;
            case VT_I2:
                text = IntegerText(value.iVal);
                break;
            case VT_I4:
                text = IntegerText(value.lVal);
                break;
            case VT_INT:
                text = IntegerText(value.intVal);
                break;
            case VT_I8:
                text = IntegerText(value.llVal);
                break;
            case VT_UI1:
                text = IntegerText(value.bVal);
                break;
            case VT_UI2:
                text = IntegerText(value.uiVal);
                break;
            case VT_UI4:
                text = IntegerText(value.ulVal);
                break;
            case VT_UINT:
                text = IntegerText(value.uintVal);
                break;
            case VT_UI8:
                text = IntegerText(value.ullVal);
                break;
            case VT_ERROR:
                text = IntegerText(value.scode);
                break;
            case VT_R4:
                text = FloatText(value.fltVal);
                break;
            case VT_R8:
                text = FloatText(value.dblVal);
                break;
            case VT_DATE:
                text = FloatText(value.date);
                break;
            case VT_BOOL:
                text = value.boolVal ? "true" : "false";
                break;
            case VT_BSTR: {
                const std::u16string_view units = platform::com::BstrView(value.bstrVal);
                if (HasNul(units)) {
                    return E_INVALIDARG;
                }
                text = platform::text::ToUtf8(units);
                break;
            }
            case VT_UNKNOWN:
                // A null pointer is allowed and gives an element with vt but no type, which
                // ReadVariant turns back into a null object.
                if (value.punkVal &&
                    FAILED(value.punkVal->QueryInterface(IID_PPV_ARGS(object.GetAddressOf())))) {
                    return E_INVALIDARG;
                }
                break;
            // Also reached by arrays and by-reference values, because their flag bits make vt
            // differ from every case above.
            default:
                return DISP_E_BADVARTYPE;
        }
        pugi::xml_node element;
        HRESULT hr = AppendElement(key, &element);
        if (FAILED(hr)) {
            return hr;
        }
        // The object shares this element with the vt attribute: its type, namespace and properties
        // are written onto the same one.
        if (!SetAttribute(element, kVarTypeAttribute, IntegerText(value.vt)) || !SetText(element, text)) {
            hr = E_OUTOFMEMORY;
        } else if (object) {
            hr = WriteObject(element, object.Get());
        }
        // The one way out for a failed attribute, text or object, so that no partial element
        // remains.
        if (FAILED(hr)) {
            element_.remove_child(element);
        }
        return hr;
    }

    HRESULT WriteObject(pugi::xml_node element, IXMLSerialize* object) {
        // depth_ is the level of this element, 1 for the root, so the deepest data object made has
        // depth kMaxObjectDepth. An object that contains itself, directly or through others, ends
        // here with E_FAIL instead of using up the stack.
        if (depth_ >= kMaxObjectDepth) {
            return E_FAIL;
        }
        ComPtr<SerializeData> child = Make(document_, element, EffectiveNamespace(), false, depth_ + 1);
        if (!child) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = object->Serialize(child.Get());
        // Done before the result is looked at, because the callers remove the element on failure.
        child->Close();
        return hr;
    }

    // The object that element holds: its type attribute (or expected, when it has none) names the class.
    HRESULT ReadObject(pugi::xml_node element, std::u16string_view expected, IUnknown** object) {
        const std::u16string actual = platform::text::FromUtf8(element.attribute(kTypeAttribute).value());
        // One name is enough; with both given they must match exactly. Type "A" with "A" or
        // nothing expected is accepted, type "A" with "B" expected is E_FAIL, and so is no name on
        // either side. ReadVariant expects nothing, so there the attribute alone decides.
        if ((actual.empty() && expected.empty()) ||
            (!actual.empty() && !expected.empty() && actual != expected)) {
            return E_FAIL;
        }
        // Checked before the object is created, so that a text nested too deeply cannot drive the
        // recursion further.
        if (depth_ >= kMaxObjectDepth) {
            return E_FAIL;
        }
        ComPtr<IXMLSerialize> made;
        HRESULT hr = platform::com::CreateInstanceByXmlTypeName(actual.empty() ? expected : actual,
                                                                IID_PPV_ARGS(made.GetAddressOf()));
        if (FAILED(hr)) {
            return hr;
        }
        // The namespace handed down is that of this data object's element; one declared on the
        // child element itself takes precedence in EffectiveNamespace.
        ComPtr<SerializeData> child = Make(document_, element, EffectiveNamespace(), false, depth_ + 1);
        if (!child) {
            return E_OUTOFMEMORY;
        }
        hr = made->Deserialize(child.Get());
        child->Close();
        // The half-read object is dropped with its smart pointer, and *object keeps the null its
        // caller put there.
        if (FAILED(hr)) {
            return hr;
        }
        // Hands the caller a reference of its own; the one held by made is released on return.
        return made->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(object));
    }

    HRESULT ReadVariant(pugi::xml_node element, VARIANT* value) {
        const pugi::xml_attribute vtAttribute = element.attribute(kVarTypeAttribute);
        // An element written by AddString or another plain Add method has no vt, so it comes back
        // as a VT_BSTR holding its text.
        if (!vtAttribute) {
            std::string text;
            const HRESULT hr = ValueText(element, &text);
            return FAILED(hr) ? hr : StoreText(text, value);
        }
        VARTYPE vt = 0;
        // VARTYPE is an unsigned 16-bit number, so "70000", "-1" and "abc" all fail to parse and
        // are reported as a bad type.
        if (FAILED(ParseInteger(vtAttribute.value(), &vt))) {
            return DISP_E_BADVARTYPE;
        }
        // Has to come before ValueText, which refuses elements with element children, and the
        // properties of an object are just that.
        if (vt == VT_UNKNOWN) {
            value->vt = VT_UNKNOWN;
            value->punkVal = nullptr;
            // No type means a null object, the form AddVariantValue gives a null pointer. An
            // object kept in a variant must therefore put its type name, or it reads back as null.
            if (!element.attribute(kTypeAttribute)) {
                return S_OK;
            }
            return ReadObject(element, u"", &value->punkVal);
        }
        std::string text;
        HRESULT hr = ValueText(element, &text);
        if (FAILED(hr)) {
            return hr;
        }
        // Only plain values are stored here, as strings and objects return by other ways, so it
        // can be dropped on failure without a VariantClear.
        VARIANT read;
        VariantInit(&read);
        read.vt = vt;
        switch (vt) {
            case VT_EMPTY:
            case VT_NULL:
                break;
            case VT_I1: {
                // Parsed as int8_t for the same reason as in AddVariantValue: the range is then
                // -128 to 127 on every platform.
                int8_t parsed = 0;
                hr = ParseInteger(text, &parsed);
                read.cVal = static_cast<CHAR>(parsed);
                break;
            }
            case VT_I2:
                hr = ParseInteger(text, &read.iVal);
                break;
            case VT_I4:
                hr = ParseInteger(text, &read.lVal);
                break;
            case VT_INT:
                hr = ParseInteger(text, &read.intVal);
                break;
            case VT_I8:
                hr = ParseInteger(text, &read.llVal);
                break;
            case VT_UI1:
                hr = ParseInteger(text, &read.bVal);
                break;
            case VT_UI2:
                hr = ParseInteger(text, &read.uiVal);
                break;
            case VT_UI4:
                hr = ParseInteger(text, &read.ulVal);
                break;
            case VT_UINT:
                hr = ParseInteger(text, &read.uintVal);
                break;
            case VT_UI8:
                hr = ParseInteger(text, &read.ullVal);
                break;
            case VT_ERROR:
                hr = ParseInteger(text, &read.scode);
                break;
            case VT_R4:
                hr = ParseFloat(text, &read.fltVal);
                break;
            case VT_R8:
                hr = ParseFloat(text, &read.dblVal);
                break;
            case VT_DATE:
                hr = ParseFloat(text, &read.date);
                break;
            case VT_BOOL:
                hr = ParseBoolean(text, &read.boolVal);
                break;
            case VT_BSTR:
                // The text is taken as it stands, without trimming, and its BSTR goes straight
                // into the result.
                return StoreText(text, value);
            default:
                return DISP_E_BADVARTYPE;
        }
        if (FAILED(hr)) {
            return hr;
        }
        *value = read;
        return S_OK;
    }

    // The variant is touched only once the BSTR exists; from then on the variant owns it.
    static HRESULT StoreText(const std::string& text, VARIANT* value) {
        BSTR units = nullptr;
        const HRESULT hr = BstrFromUtf8(text, &units);
        if (FAILED(hr)) {
            return hr;
        }
        value->vt = VT_BSTR;
        value->bstrVal = units;
        return S_OK;
    }

    // Holds the tree that element_ points into, so it must live as long as this object.
    ComPtr<XmlDocument> document_;
    pugi::xml_node element_;
    std::u16string inheritedNamespace_;  // the parent's namespace in effect
    // Decides in put_TypeNamespaceURI whether a namespace equal to the inherited one may be left
    // out.
    bool root_;
    int32_t depth_;  // 1 for the root element
    bool closed_ = false;
    bool itemsValid_ = false;
    // Meaningful only while itemsValid_ is true.
    std::vector<pugi::xml_node> items_;
};

// Parses text into document; E_FAIL with error filled for text that is not well-formed.
HRESULT ParseDocument(std::string_view text, XmlDocument* document, ParseError* error) {
    ParseError failure{E_FAIL, {}, 0, 0};
    // Tested before anything is parsed or allocated for the tree. The line and position stay 0, as
    // there is no single place to point at.
    if (text.size() > kMaxDocumentBytes) {
        failure.reason = u"The document is larger than 64 MiB.";
    } else {
        // load_buffer parses a copy of its own, so text need not outlive the call. The bytes are
        // read as UTF-8 whatever encoding the XML declaration names.
        const pugi::xml_parse_result parsed =
            document->document.load_buffer(text.data(), text.size(), kReadFlags, pugi::encoding_utf8);
        // Kept apart from a malformed text: the caller gets E_OUTOFMEMORY and error is left as it
        // was.
        if (parsed.status == pugi::status_out_of_memory) {
            return E_OUTOFMEMORY;
        }
        if (parsed) {
            // With these flags pugixml reports a text without any element as an error, so a root
            // exists here.
            const pugi::xml_node root = document->document.document_element();
            document->documentNamespace =
                platform::text::FromUtf8(root.attribute(kNamespaceAttribute).value());
            // Clears what an earlier failure may have left in the caller's structure.
            if (error) {
                *error = ParseError{};
            }
            return S_OK;
        }
        failure.reason = platform::text::FromUtf8(parsed.description());
        LineAndPosition(text, static_cast<size_t>(parsed.offset), &failure.line, &failure.linepos);
    }
    if (error) {
        *error = std::move(failure);
    }
    return E_FAIL;
}

// Runs the object over the root element at depth 1. The data is closed even when Deserialize
// fails, since the object may have kept it.
HRESULT DeserializeRoot(XmlDocument* document, IXMLSerialize* object) {
    ComPtr<SerializeData> data = SerializeData::Make(
        ComPtr<XmlDocument>(document), document->document.document_element(), std::u16string(), true, 1);
    if (!data) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = object->Deserialize(data.Get());
    data->Close();
    return hr;
}

}  // namespace

HRESULT SerializeToText(IUnknown* object,
                        std::u16string_view rootName,
                        LONG namespaceVersion,
                        std::string* text) noexcept {
    // Checked ahead of the object, because text is emptied next; from there on every failure
    // returns with an empty text.
    if (!text) {
        return E_POINTER;
    }
    text->clear();
    if (!object) {
        return E_POINTER;
    }
    const std::u16string_view ns = HxCore::XmlNamespaceUtil::NamespaceOfVersion(namespaceVersion);
    // An empty namespace means the version is not a known one. The root name follows the same rule
    // as a property key, without a colon.
    if (ns.empty() || !IsXmlName(rootName, false)) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        ComPtr<IXMLSerialize> serialize;
        HRESULT hr = object->QueryInterface(IID_PPV_ARGS(serialize.GetAddressOf()));
        if (FAILED(hr)) {
            return hr;
        }
        ComPtr<XmlDocument> document = XmlDocument::Make();
        if (!document) {
            return E_OUTOFMEMORY;
        }
        document->documentNamespace = ns;
        pugi::xml_node root = document->document.append_child(pugi::node_element);
        // The root carries its namespace before the object is called, so nested objects compare
        // against it even when the object puts none itself.
        if (!root || !root.set_name(platform::text::ToUtf8(rootName).c_str()) ||
            !SetAttribute(root, kNamespaceAttribute, platform::text::ToUtf8(ns))) {
            return E_OUTOFMEMORY;
        }
        ComPtr<SerializeData> data = SerializeData::Make(document, root, std::u16string(), true, 1);
        if (!data) {
            return E_OUTOFMEMORY;
        }
        hr = serialize->Serialize(data.Get());
        data->Close();
        if (FAILED(hr)) {
            return hr;
        }
        detail::StringWriter writer(text);
        // Two spaces per level. The indentation is white space beside elements, which kReadFlags
        // drops on reading, so it does not turn into values.
        document->document.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
        // save returns nothing, so the writer remembers a failed append. The text collected up to
        // that point is cut off and must not be handed out.
        if (writer.Failed()) {
            text->clear();
            return E_OUTOFMEMORY;
        }
        return S_OK;
    });
}

// A failed parse leaves E_FAIL in error, while a parse that went well resets it to S_OK. A caller
// can thus tell malformed text from an object that refused well-formed content, even if both calls
// return E_FAIL.
HRESULT DeserializeFromText(std::string_view text, IUnknown* object, ParseError* error) noexcept {
    if (!object) {
        return E_POINTER;
    }
    return Guarded([&] {
        // Comes before the parsing, so an object that cannot be deserialized is refused without
        // reading the text.
        ComPtr<IXMLSerialize> serialize;
        HRESULT hr = object->QueryInterface(IID_PPV_ARGS(serialize.GetAddressOf()));
        if (FAILED(hr)) {
            return hr;
        }
        ComPtr<XmlDocument> document = XmlDocument::Make();
        if (!document) {
            return E_OUTOFMEMORY;
        }
        hr = ParseDocument(text, document.Get(), error);
        return FAILED(hr) ? hr : DeserializeRoot(document.Get(), serialize.Get());
    });
}

HRESULT CreateFromText(std::string_view text, REFIID iid, void** object, ParseError* error) noexcept {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    return Guarded([&] {
        ComPtr<XmlDocument> document = XmlDocument::Make();
        if (!document) {
            return E_OUTOFMEMORY;
        }
        HRESULT hr = ParseDocument(text, document.Get(), error);
        if (FAILED(hr)) {
            return hr;
        }
        // The class is chosen by the root's type attribute alone. There is no expected name to
        // fall back on as in ReadObject, so a root without a type is E_FAIL.
        const std::u16string typeName =
            platform::text::FromUtf8(document->document.document_element().attribute(kTypeAttribute).value());
        if (typeName.empty()) {
            return E_FAIL;
        }
        ComPtr<IXMLSerialize> made;
        hr = platform::com::CreateInstanceByXmlTypeName(typeName, IID_PPV_ARGS(made.GetAddressOf()));
        if (FAILED(hr)) {
            return hr;
        }
        hr = DeserializeRoot(document.Get(), made.Get());
        // The caller's interface is asked for only after the content is read, so a half-read
        // object is not handed out. If the object lacks iid, it is released with made.
        return FAILED(hr) ? hr : made->QueryInterface(iid, object);
    });
}

}  // namespace platform::xml
