#pragma once

// TQAttributeParameterValueArray: an ordered list of attribute parameter values, with look-up and update by
// attribute and parameter name (ignoring case; a null name equals an empty one), persisted to a stream, XML
// and JSON. Every element is a non-null object holding one reference. One thread at a time.

#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/os/memory.h"

#include "com/HXClone.h"
#include "com/Unknown.h"
#include "solver/interfaces/framework.h"

namespace meridane {

class TQAttributeParameterValueArray final
    : public HXClone,
      public DelegatingInterface<TQAttributeParameterValueArray, ITQAttributeParameterValueArray>,
      public DelegatingInterface<TQAttributeParameterValueArray, IXMLSerialize>,
      public DelegatingInterface<TQAttributeParameterValueArray, IDocumentVersionSupport>,
      public DelegatingInterface<TQAttributeParameterValueArray, IXMLVersionSupport>,
      public DelegatingInterface<TQAttributeParameterValueArray, IJSONArraySerialize>,
      public DelegatingInterface<TQAttributeParameterValueArray, IXMLObjectArrayImpl> {
public:
    explicit TQAttributeParameterValueArray(IUnknown* outer) noexcept;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"ARRAY_INTERFACE"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // ITQAttributeParameterValueArray. Add, Insert and PutElement refuse a null element with E_POINTER.
    HRESULT get_Count(LONG* count) noexcept override;
    HRESULT get_Element(LONG index, ITQAttributeParameterValue** element) noexcept override;
    HRESULT Remove(LONG index) noexcept override;
    HRESULT RemoveAll() noexcept override;
    HRESULT Add(ITQAttributeParameterValue* element) noexcept override;
    HRESULT Insert(LONG index, ITQAttributeParameterValue* element) noexcept override;
    HRESULT GetValue(BSTR attributeName, BSTR parameterName, VARIANT* value) noexcept override;
    HRESULT PutValue(BSTR attributeName, BSTR parameterName, VARIANT value) noexcept override;

    // Replaces the element at index (E_INVALIDARG outside 0 .. count-1).
    HRESULT PutElement(LONG index, ITQAttributeParameterValue* element) noexcept;

    // IXMLObjectArrayImpl
    HRESULT get_Element(LONG index, IUnknown** element) noexcept override;
    HRESULT RemoveObject(IUnknown* object) noexcept override;

    // IPersistStream: version 1, the count and an object record per element. Load checks the count against
    // the bytes left before it takes room, and leaves the array as it was when any part fails.
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // IXMLSerialize
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;

    // IDocumentVersionSupport: documents from version 2.
    HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept override;
    HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept override;

    // IXMLVersionSupport
    HRESULT get_MinNamespaceSupported(BSTR* ns) noexcept override;

    // IJSONArraySerialize
    HRESULT Serialize(IUnknown* context, IJSONArrayWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONArrayReader* reader) noexcept override;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    using Elements = std::vector<ComPtr<ITQAttributeParameterValue>,
                                 platform::mem::Allocator<ComPtr<ITQAttributeParameterValue>>>;

    // Inserts element before position (count: at the end); E_OUTOFMEMORY with the list unchanged.
    HRESULT InsertAt(size_t position, ITQAttributeParameterValue* element) noexcept;
    // The first element whose names equal the given ones, or null.
    ITQAttributeParameterValue* Find(BSTR attributeName, BSTR parameterName) const noexcept;

    bool InRange(LONG index) const noexcept {
        return index >= 0 && static_cast<size_t>(index) < elements_.size();
    }

    // Room for count elements (none for a negative count) in a list being read; E_OUTOFMEMORY.
    static HRESULT Reserve(Elements* elements, LONG count) noexcept;
    // Takes elements read by a reader in place of the current ones.
    void TakeElements(Elements* read) noexcept;

    Elements elements_;
};

}  // namespace meridane
