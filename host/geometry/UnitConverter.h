#pragma once

// The host's unit converter: ConvertUnits over the platform's table of the unit codes 1 to 12. Stateless.

#include "host/core/HostObject.h"
#include "host/interfaces/geometry.h"

namespace host {

class UnitConverter final : public HostObject<UnitConverter, IUnitConverter> {
public:
    UnitConverter() noexcept = default;
    ~UnitConverter() = default;

    // IUnitConverter
    HRESULT ConvertUnits(double value, LONG from, LONG to, double* converted) noexcept override;
};

}  // namespace host
