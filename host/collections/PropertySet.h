#pragma once

// The host's property set: VARIANT values by exact (case-sensitive) name, in insertion order. Values are
// copied in and out; a name that is not there reads as VT_EMPTY. Clone is deep: object values that answer
// IClone are cloned, other objects are shared.
//
// Forms:
//   - stream: i16 version 0, i32 count, then per property its name (a text) and its Variant record (object
//     values as object records, so they must be persistable);
//   - XML: an element of type "PropertySet" whose children are, per property, "Key" (the name) followed by
//     "Value" (a variant element, object values nested);
//   - JSON: {"type": "PropertySet", "properties": [{"key": name, "value": value}, ...]}; JSON cannot tell an
//     empty value from a null one, nor integer widths apart, so VT_EMPTY reads back as VT_NULL, integers as
//     VT_I4 (VT_R8 beyond 32 bits) and dates as VT_R8; an object value must write a "type" member.
// Array values persist in streams; the XML and JSON forms refuse them (DISP_E_BADVARTYPE). One thread at a
// time.

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/collections.h"
#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/variant.h"

namespace host {

class PropertySet final : public HostObject<PropertySet,
                                            IPropertySet,
                                            IClone,
                                            IPersistStream,
                                            IXMLSerialize,
                                            IJSONObjectSerialize> {
public:
    static constexpr const char16_t* kTypeName = u"PropertySet";

    PropertySet() noexcept = default;
    ~PropertySet() = default;

    // IPropertySet
    HRESULT SetProperty(BSTR name, VARIANT value) noexcept override;
    HRESULT GetProperty(BSTR name, VARIANT* value) noexcept override;
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT GetAllProperties(VARIANT* names, VARIANT* values) noexcept override;
    HRESULT RemoveProperty(BSTR name) noexcept override;

    // IClone
    HRESULT Clone(IClone** clone) noexcept override;
    HRESULT Assign(IClone* source) noexcept override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept override;

    // IPersist
    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // IPersistStream
    HRESULT IsDirty() noexcept override;
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // IXMLSerialize
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;

    // IJSONObjectSerialize
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override;

private:
    struct Property {
        String name;
        HxCore::Variant value;
    };

    using Properties = Vector<Property>;

    // The index of the property of that name, or -1.
    static ptrdiff_t Find(const Properties& properties, std::u16string_view name) noexcept;

    // Inserts or replaces in place; the value is copied. Throws std::bad_alloc only.
    static HRESULT Put(Properties* properties, std::u16string_view name, const VARIANT& value);

    // The properties of any object answering IPropertySet; E_NOINTERFACE when it does not.
    static HRESULT ReadOther(IUnknown* other, Properties* properties);

    Properties properties_;
    bool dirty_ = false;
};

}  // namespace host
