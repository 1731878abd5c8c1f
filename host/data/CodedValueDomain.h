#pragma once

// A coded-value domain: codes with names, in insertion order. A value is a member when, converted to the
// domain's field type, it equals a code converted the same way; codes are unique by that comparison. A new
// domain holds integers.

#include "host/core/storage.h"
#include "host/data/DomainBase.h"
#include "platform/hxcore/variant.h"

namespace host {

class CodedValueDomain final : public DomainBase<CodedValueDomain, ICodedValueDomain> {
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

    // IDomain and IDomainImpl share get_Name; the domain's own name is IDomain's.
    using DomainBase::get_Name;

private:
    struct Code {
        HxCore::Variant value;
        String name;
    };

    // The index of the code equal to value, or -1 (also when value does not convert).
    LONG FindCode(const VARIANT& value) const noexcept;

    Vector<Code> codes_;
};

}  // namespace host
