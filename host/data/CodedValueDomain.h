#pragma once

// A coded-value domain: codes with names, in insertion order. A value is a member when, converted to the
// domain's field type, it equals a code converted the same way; codes are unique by that comparison. A new
// domain holds integers. Its XML element holds DomainID, Name, Description, Owner, FieldType, MergePolicy
// and SplitPolicy once each, then a CodeValue and CodeName pair per code, in code order.

#include "host/core/storage.h"
#include "host/data/DomainBase.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/variant.h"

namespace host {

class CodedValueDomain final : public DomainBase<CodedValueDomain, ICodedValueDomain, IXMLSerialize> {
public:
    static constexpr LONG kDomainType = DomainType::kCodedValue;

    CodedValueDomain() noexcept : DomainBase(FieldType::kInteger) {}

    ~CodedValueDomain() = default;

    bool IsMemberValue(const VARIANT& value) const noexcept;
    void CopyDefinition(const CodedValueDomain& other);
    bool SameDefinition(const CodedValueDomain& other) const noexcept;

    // ICodedValueDomain
    HRESULT get_CodeCount(LONG* count) noexcept override;
    HRESULT get_Name(LONG index, BSTR* name) noexcept override;
    HRESULT get_Value(LONG index, VARIANT* value) noexcept override;
    // A value that does not convert to the field type, a code already present or an empty name is
    // E_INVALIDARG.
    HRESULT AddCode(VARIANT value, BSTR name) noexcept override;
    // S_FALSE when no code equals the value.
    HRESULT DeleteCode(VARIANT value) noexcept override;

    // IXMLSerialize: the element's type name is "CodedValueDomain"; reading takes any type name (a domain
    // class may write its definition through this one under its own name). A missing, repeated or
    // malformed item, an unknown element, a field type a domain cannot hold and codes that are refused
    // by AddCode give E_INVALIDARG and leave the domain unchanged.
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;

    // IDomain and IDomainImpl share get_Name; the domain's own name is IDomain's.
    using DomainBase::get_Name;

private:
    struct Code {
        HxCore::Variant value;
        String name;
    };

    // The index of the code equal to value, or -1 (also when value does not convert).
    LONG FindCode(const VARIANT& value) const noexcept;
    static LONG FindIn(const Vector<Code>& codes, LONG fieldType, const VARIANT& value) noexcept;

    Vector<Code> codes_;
};

}  // namespace host
