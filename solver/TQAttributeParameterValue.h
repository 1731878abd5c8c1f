#pragma once

// TQAttributeParameterValue: one value of one parameter of one network attribute. The value is kept converted
// to its declared variant type: VT_I2, VT_I4, VT_R4, VT_R8, VT_DATE, VT_BSTR or VT_BOOL, each also as a
// one-dimensional array (lower bound 0, at least one element), or VT_UNKNOWN for a persistable object. It
// persists itself to a stream, to XML and to JSON. One thread at a time.

#include "platform/com/hresult.h"
#include "platform/com/interfaces.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/HXClone.h"
#include "com/Unknown.h"
#include "solver/interfaces/framework.h"

namespace meridane {

class TQAttributeParameterValue final
    : public HXClone,
      public DelegatingInterface<TQAttributeParameterValue, ITQAttributeParameterValue>,
      public DelegatingInterface<TQAttributeParameterValue, IXMLSerialize>,
      public DelegatingInterface<TQAttributeParameterValue, IDocumentVersionSupport>,
      public DelegatingInterface<TQAttributeParameterValue, IXMLVersionSupport>,
      public DelegatingInterface<TQAttributeParameterValue, IJSONObjectSerialize> {
public:
    // Throws std::bad_alloc.
    explicit TQAttributeParameterValue(IUnknown* outer);

    // A new object as its ITQAttributeParameterValue: S_OK or E_OUTOFMEMORY.
    static HRESULT Create(ITQAttributeParameterValue** object) noexcept;

    // The declared types the class accepts.
    static bool IsSupportedVarType(VARTYPE type) noexcept;

    // IZANTInternalUnknown
    const OLECHAR* ClassName() const noexcept override { return u"TQAttributeParameterValue"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override;

    // UnknownErrorBase
    const OLECHAR* GetErrorSource() const noexcept override {
        return u"\"zantMeridane.TQAttributeParameterValue\"";
    }

    const OLECHAR* GetHelpFile() const noexcept override { return u"\"Meridane.hlp\""; }

    // ITQAttributeParameterValue
    HRESULT put_AttributeName(BSTR name) noexcept override;
    HRESULT get_AttributeName(BSTR* name) noexcept override;
    HRESULT put_ParameterName(BSTR name) noexcept override;
    HRESULT get_ParameterName(BSTR* name) noexcept override;
    HRESULT put_VarType(VARTYPE type) noexcept override;
    HRESULT get_VarType(VARTYPE* type) noexcept override;
    HRESULT put_Value(VARIANT value) noexcept override;
    HRESULT get_Value(VARIANT* value) noexcept override;

    // IPersistStream: version 0, the two names, the declared type and the variant record. Load takes only
    // what the setters would accept, and leaves the object as it was when it fails.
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

    // IJSONObjectSerialize
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    // Everything the object persists, so that a reader can build the new state aside and take it only when
    // the whole read succeeded.
    struct State {
        HxCore::BString attributeName;
        HxCore::BString parameterName;
        VARTYPE varType = VT_I4;
        HxCore::Variant value;
    };

    // The stored value of state from input, converted to state's declared type. The stored value is VT_NULL
    // whenever the input is rejected.
    HRESULT SetValue(State* state, const VARIANT& input) const noexcept;
    // The declared type of state, its value converted to it (VT_NULL when it does not convert, VT_BOOL false
    // for VT_BOOL). S_FALSE for the type already declared.
    HRESULT SetVarType(State* state, VARTYPE type) const noexcept;
    // A copy of the current state: S_OK or E_OUTOFMEMORY.
    HRESULT CopyState(State* copy) const noexcept;
    void TakeState(State* state) noexcept;

    HRESULT ReadXmlValue(IXMLSerializeData* data, LONG index, State* state) const noexcept;
    HRESULT WriteJsonValue(IUnknown* context, IJSONObjectWriter* writer) const noexcept;
    void ReadJsonValue(IUnknown* context, IJSONObjectReader* reader, VARIANT* value) const noexcept;

    State state_;
};

}  // namespace meridane
