#pragma once

// Builds spatial references: an unknown coordinate system whose XY domain is centred on an extent, with the
// default resolution of its precision. Stateless.

#include "host/core/HostObject.h"
#include "host/interfaces/geometry.h"

namespace host {

class SpatialReferenceEnvironment final
    : public HostObject<SpatialReferenceEnvironment, ISpatialReferenceEnvironment> {
public:
    SpatialReferenceEnvironment() noexcept = default;
    ~SpatialReferenceEnvironment() = default;

    // ISpatialReferenceEnvironment
    HRESULT CreateWithDefaultResolution(IEnvelope* extent,
                                        VARIANT_BOOL highPrecision,
                                        ISpatialReference** reference) noexcept override;
};

}  // namespace host
