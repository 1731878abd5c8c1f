#pragma once

// A range domain: a value is a member when min <= value <= max after conversion to double. A bound not yet
// set leaves that side open. A new domain holds doubles.

#include "host/data/DomainBase.h"
#include "platform/hxcore/variant.h"

namespace host {

class RangeDomain final : public DomainBase<RangeDomain, IRangeDomain> {
public:
    static constexpr LONG kDomainType = DomainType::kRange;

    RangeDomain() noexcept : DomainBase(FieldType::kDouble) {}

    ~RangeDomain() = default;

    bool IsMemberValue(const VARIANT& value) const noexcept;
    void CopyDefinition(const RangeDomain& other);
    bool SameDefinition(const RangeDomain& other) const noexcept;

    // IRangeDomain: a bound that does not convert to a finite double is E_INVALIDARG; VT_EMPTY opens it.
    HRESULT get_MinValue(VARIANT* value) noexcept override;
    HRESULT put_MinValue(VARIANT value) noexcept override;
    HRESULT get_MaxValue(VARIANT* value) noexcept override;
    HRESULT put_MaxValue(VARIANT value) noexcept override;

private:
    HRESULT PutBound(const VARIANT& value, HxCore::Variant* bound) noexcept;

    HxCore::Variant min_;
    HxCore::Variant max_;
};

}  // namespace host
