#pragma once

// The serialisation interfaces: IXMLSerialize over the XML serialize data (one element of a document), and
// IJSONObjectSerialize and IJSONArraySerialize over the JSON writers and readers (views of one JSON object or
// array). platform/xml/serialize.h and platform/json/json.h make the documents.
//
// Out-parameters: BSTR and interface outputs are plain outputs (never freed by the callee); VARIANT outputs
// must hold an initialised VARIANT, which the callee clears before it stores a new value. Keys and texts are
// BSTRs (read with their length prefix); a null BSTR is the empty text.

#include <cstdint>

#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct IXMLSerializeData;
struct IJSONObjectWriter;
struct IJSONObjectReader;
struct IJSONArrayWriter;
struct IJSONArrayReader;

// An object that writes itself into, and reads itself from, one element of an XML document.
struct IXMLSerialize : IUnknown {
    MERIDANE_INTERFACE(IXMLSerialize, "{9E289588-5936-4500-BAE2-62E23424B2EB}");
    virtual HRESULT Serialize(IXMLSerializeData* data) noexcept = 0;    // slot 3
    virtual HRESULT Deserialize(IXMLSerializeData* data) noexcept = 0;  // slot 4
};

// One element of an XML document: the type name and namespace of the object it holds, and its values as
// child elements named by key, in write order. Reads address the child elements by index; Find gives the
// first child of a name. Typed reads of a text that does not parse give DISP_E_TYPEMISMATCH, of a number
// beyond the target's range DISP_E_OVERFLOW, of an index outside 0 .. count-1 E_INVALIDARG.
struct IXMLSerializeData : IUnknown {
    MERIDANE_INTERFACE(IXMLSerializeData, "{3E919F58-8657-4773-9783-4CC2AA1E5B96}");
    virtual HRESULT put_TypeName(BSTR typeName) noexcept = 0;   // slot 3
    virtual HRESULT get_TypeName(BSTR* typeName) noexcept = 0;  // slot 4
    // The element's namespace; reading gives the namespace in effect, inherited from the parents.
    virtual HRESULT put_TypeNamespaceURI(BSTR ns) noexcept = 0;   // slot 5
    virtual HRESULT get_TypeNamespaceURI(BSTR* ns) noexcept = 0;  // slot 6
    // The default namespace of the document's root element.
    virtual HRESULT get_DocumentNamespace(BSTR* ns) noexcept = 0;  // slot 7

    // Writing: each call appends one child element named key. A key must be an XML name without a colon.
    virtual HRESULT AddString(BSTR key, BSTR value) noexcept = 0;           // slot 8
    virtual HRESULT AddBoolean(BSTR key, VARIANT_BOOL value) noexcept = 0;  // slot 9
    virtual HRESULT AddInteger(BSTR key, LONG value) noexcept = 0;          // slot 10
    virtual HRESULT AddDouble(BSTR key, DOUBLE value) noexcept = 0;         // slot 11
    virtual HRESULT AddDate(BSTR key, DATE value) noexcept = 0;             // slot 12
    virtual HRESULT AddVariant(BSTR key, VARIANT value) noexcept = 0;       // slot 13
    // An enumeration value by its name; read back with GetString.
    virtual HRESULT AddEnumName(BSTR key, BSTR name) noexcept = 0;  // slot 14
    // A nested element that the object (answering IXMLSerialize) writes itself.
    virtual HRESULT AddObject(BSTR key, IUnknown* object) noexcept = 0;  // slot 15

    // Reading. Find gives S_FALSE and -1 when no child has that name.
    virtual HRESULT Find(BSTR key, LONG* index) noexcept = 0;                  // slot 16
    virtual HRESULT get_Count(LONG* count) noexcept = 0;                       // slot 17
    virtual HRESULT GetName(LONG index, BSTR* name) noexcept = 0;              // slot 18
    virtual HRESULT GetString(LONG index, BSTR* value) noexcept = 0;           // slot 19
    virtual HRESULT GetBoolean(LONG index, VARIANT_BOOL* value) noexcept = 0;  // slot 20
    virtual HRESULT GetInteger(LONG index, LONG* value) noexcept = 0;          // slot 21
    virtual HRESULT GetDouble(LONG index, DOUBLE* value) noexcept = 0;         // slot 22
    virtual HRESULT GetDate(LONG index, DATE* value) noexcept = 0;             // slot 23
    virtual HRESULT GetVariant(LONG index, VARIANT* value) noexcept = 0;       // slot 24
    // The nested object at index, created through the class registry's XML type names. typeName is the type
    // expected (E_FAIL when the element names another; an element without a type takes it); ns is the
    // namespace the caller expects, which documents of older versions do not carry, so it is not compared.
    virtual HRESULT GetObject(LONG index, BSTR ns, BSTR typeName, IUnknown** object) noexcept = 0;  // slot 25
};

// The kind of a JSON value, for readers that branch on it.
enum class JsonValueKind : int32_t {
    Missing = 0,
    Null = 1,
    Boolean = 2,
    Number = 3,
    String = 4,
    Object = 5,
    Array = 6,
};

// A JSON object being written: members appear in write order; writing a key again replaces its value in
// place. Non-finite doubles are written as null; dates as the OLE date number.
struct IJSONObjectWriter : IUnknown {
    MERIDANE_INTERFACE(IJSONObjectWriter, "{A3BA80BD-8A8A-48EF-AF01-7600178A498A}");
    virtual HRESULT WriteString(BSTR key, BSTR value) noexcept = 0;           // slot 3
    virtual HRESULT WriteBoolean(BSTR key, VARIANT_BOOL value) noexcept = 0;  // slot 4
    virtual HRESULT WriteInteger(BSTR key, LONG value) noexcept = 0;          // slot 5
    virtual HRESULT WriteDouble(BSTR key, DOUBLE value) noexcept = 0;         // slot 6
    virtual HRESULT WriteDate(BSTR key, DATE value) noexcept = 0;             // slot 7
    // EMPTY, NULL and ERROR as null; an UNKNOWN as the object or array it writes (null context), else null;
    // arrays and other types are DISP_E_BADVARTYPE.
    virtual HRESULT WriteVariant(BSTR key, VARIANT value) noexcept = 0;               // slot 8
    virtual HRESULT WriteNull(BSTR key) noexcept = 0;                                 // slot 9
    virtual HRESULT CreateObject(BSTR key, IJSONObjectWriter** object) noexcept = 0;  // slot 10
    virtual HRESULT CreateArray(BSTR key, IJSONArrayWriter** array) noexcept = 0;     // slot 11
};

// A JSON array being written.
struct IJSONArrayWriter : IUnknown {
    MERIDANE_INTERFACE(IJSONArrayWriter, "{9D082F19-5D77-4F15-83D7-AF688A416343}");
    virtual HRESULT AddString(BSTR value) noexcept = 0;                  // slot 3
    virtual HRESULT AddBoolean(VARIANT_BOOL value) noexcept = 0;         // slot 4
    virtual HRESULT AddInteger(LONG value) noexcept = 0;                 // slot 5
    virtual HRESULT AddDouble(DOUBLE value) noexcept = 0;                // slot 6
    virtual HRESULT AddDate(DATE value) noexcept = 0;                    // slot 7
    virtual HRESULT AddVariant(VARIANT value) noexcept = 0;              // slot 8
    virtual HRESULT AddNull() noexcept = 0;                              // slot 9
    virtual HRESULT AddObject(IJSONObjectWriter** object) noexcept = 0;  // slot 10
    virtual HRESULT AddArray(IJSONArrayWriter** array) noexcept = 0;     // slot 11
    virtual HRESULT get_Length(LONG* length) noexcept = 0;               // slot 12
};

// A JSON object being read. Each typed read answers (HRESULT, found): a missing key or a null gives S_OK,
// found false and the output untouched; a value of another kind DISP_E_TYPEMISMATCH (an integer beyond the
// target's range DISP_E_OVERFLOW), found false, the output untouched. found may be null.
struct IJSONObjectReader : IUnknown {
    MERIDANE_INTERFACE(IJSONObjectReader, "{35177D39-3BAB-499F-9960-1E54055AC952}");
    virtual HRESULT ReadString(BSTR key, BSTR* value, VARIANT_BOOL* found) noexcept = 0;           // slot 3
    virtual HRESULT ReadBoolean(BSTR key, VARIANT_BOOL* value, VARIANT_BOOL* found) noexcept = 0;  // slot 4
    // A JSON integer, or a number with an integral value, within 32 bits.
    virtual HRESULT ReadInteger(BSTR key, LONG* value, VARIANT_BOOL* found) noexcept = 0;   // slot 5
    virtual HRESULT ReadDouble(BSTR key, DOUBLE* value, VARIANT_BOOL* found) noexcept = 0;  // slot 6
    // A number (the OLE date), or a text yyyy-mm-ddThh:mm:ss.
    virtual HRESULT ReadDate(BSTR key, DATE* value, VARIANT_BOOL* found) noexcept = 0;  // slot 7
    // VT_NULL for null (found true), VT_BOOL, VT_BSTR, VT_I4 for integers within 32 bits, VT_R8 for other
    // numbers; objects and arrays are DISP_E_TYPEMISMATCH.
    virtual HRESULT ReadVariant(BSTR key, VARIANT* value, VARIANT_BOOL* found) noexcept = 0;  // slot 8
    virtual HRESULT ReadObject(BSTR key, IJSONObjectReader** object, VARIANT_BOOL* found) noexcept = 0;  // 9
    virtual HRESULT ReadArray(BSTR key, IJSONArrayReader** array, VARIANT_BOOL* found) noexcept = 0;     // 10
    virtual HRESULT GetValueKind(BSTR key, JsonValueKind* kind) noexcept = 0;  // slot 11
    // The members in document order (a duplicated key counts once, at its first place, with its last value).
    virtual HRESULT get_Count(LONG* count) noexcept = 0;         // slot 12
    virtual HRESULT GetKey(LONG index, BSTR* key) noexcept = 0;  // slot 13
};

// A JSON array being read; the reads follow IJSONObjectReader, and an index outside 0 .. length-1 is
// E_INVALIDARG.
struct IJSONArrayReader : IUnknown {
    MERIDANE_INTERFACE(IJSONArrayReader, "{3B75C0C3-5305-4F84-83D7-1CCB5E9C468C}");
    virtual HRESULT get_Length(LONG* length) noexcept = 0;                                           // slot 3
    virtual HRESULT ReadString(LONG index, BSTR* value, VARIANT_BOOL* found) noexcept = 0;           // slot 4
    virtual HRESULT ReadBoolean(LONG index, VARIANT_BOOL* value, VARIANT_BOOL* found) noexcept = 0;  // slot 5
    virtual HRESULT ReadInteger(LONG index, LONG* value, VARIANT_BOOL* found) noexcept = 0;          // slot 6
    virtual HRESULT ReadDouble(LONG index, DOUBLE* value, VARIANT_BOOL* found) noexcept = 0;         // slot 7
    virtual HRESULT ReadDate(LONG index, DATE* value, VARIANT_BOOL* found) noexcept = 0;             // slot 8
    virtual HRESULT ReadVariant(LONG index, VARIANT* value, VARIANT_BOOL* found) noexcept = 0;       // slot 9
    virtual HRESULT ReadObject(LONG index,
                               IJSONObjectReader** object,
                               VARIANT_BOOL* found) noexcept = 0;                                       // 10
    virtual HRESULT ReadArray(LONG index, IJSONArrayReader** array, VARIANT_BOOL* found) noexcept = 0;  // 11
    virtual HRESULT GetValueKind(LONG index, JsonValueKind* kind) noexcept = 0;  // slot 12
};

// An object that writes itself into, and reads itself from, a JSON object. context is the host's JSON
// context property set (may be null).
struct IJSONObjectSerialize : IUnknown {
    MERIDANE_INTERFACE(IJSONObjectSerialize, "{4264C437-FAEA-4699-ABE5-CBC8602CBD63}");
    virtual HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept = 0;    // slot 3
    virtual HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept = 0;  // slot 4
};

// An object that writes itself into, and reads itself from, a JSON array.
struct IJSONArraySerialize : IUnknown {
    MERIDANE_INTERFACE(IJSONArraySerialize, "{DD9637CF-0A5F-4781-84FD-03E71079E5DC}");
    virtual HRESULT Serialize(IUnknown* context, IJSONArrayWriter* writer) noexcept = 0;    // slot 3
    virtual HRESULT Deserialize(IUnknown* context, IJSONArrayReader* reader) noexcept = 0;  // slot 4
};

inline constexpr const IID& IID_IXMLSerialize = IXMLSerialize::kIid;
inline constexpr const IID& IID_IXMLSerializeData = IXMLSerializeData::kIid;
inline constexpr const IID& IID_IJSONObjectWriter = IJSONObjectWriter::kIid;
inline constexpr const IID& IID_IJSONArrayWriter = IJSONArrayWriter::kIid;
inline constexpr const IID& IID_IJSONObjectReader = IJSONObjectReader::kIid;
inline constexpr const IID& IID_IJSONArrayReader = IJSONArrayReader::kIid;
inline constexpr const IID& IID_IJSONObjectSerialize = IJSONObjectSerialize::kIid;
inline constexpr const IID& IID_IJSONArraySerialize = IJSONArraySerialize::kIid;
