#pragma once

// Nested serialisable objects in JSON documents.

#include "platform/com/serialize_interfaces.h"
#include "platform/com/types.h"

namespace OLM {

// Writes object under key: as a nested object through its IJSONObjectSerialize, else as a nested array
// through its IJSONArraySerialize; E_INVALIDARG for an object answering neither. When the object's own
// Serialize fails, key holds null and its failure is returned.
HRESULT JSONSerializeAddObject(IJSONObjectWriter* writer,
                               BSTR key,
                               IUnknown* object,
                               IUnknown* context) noexcept;

// Reads the object under key into a new object of the class registered for the JSON type name typeName
// ("ArrayOfString", ...), which deserialises itself from the nested object or array. A missing key or null:
// S_OK with found false and a null object; an unknown type name: REGDB_E_CLASSNOTREG; a value that is not an
// object or array: DISP_E_TYPEMISMATCH. found may be null.
HRESULT JSONSerializeGetObject(IJSONObjectReader* reader,
                               BSTR key,
                               BSTR typeName,
                               IUnknown* context,
                               IUnknown** object,
                               VARIANT_BOOL* found) noexcept;

}  // namespace OLM
