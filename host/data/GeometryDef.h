#pragma once

// The geometry definition of a shape field: geometry type, Z and M awareness, spatial reference and up to
// three grid sizes. Stored values only; a new definition is a point definition without Z, M or grids.

#include <array>

#include "host/core/HostObject.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"

namespace host {

class GeometryDef final : public HostObject<GeometryDef, IGeometryDef> {
public:
    static constexpr LONG kMaxGrids = 3;

    GeometryDef() noexcept = default;
    ~GeometryDef() = default;

    // IGeometryDef
    HRESULT put_GeometryType(LONG type) noexcept override;
    HRESULT get_GeometryType(LONG* type) noexcept override;
    HRESULT put_HasZ(VARIANT_BOOL hasZ) noexcept override;
    HRESULT get_HasZ(VARIANT_BOOL* hasZ) noexcept override;
    HRESULT put_HasM(VARIANT_BOOL hasM) noexcept override;
    HRESULT get_HasM(VARIANT_BOOL* hasM) noexcept override;
    HRESULT putref_SpatialReference(ISpatialReference* reference) noexcept override;
    HRESULT get_SpatialReference(ISpatialReference** reference) noexcept override;
    HRESULT put_GridCount(LONG count) noexcept override;
    HRESULT get_GridCount(LONG* count) noexcept override;
    HRESULT put_GridSize(LONG index, double size) noexcept override;
    HRESULT get_GridSize(LONG index, double* size) noexcept override;

private:
    LONG geometryType_ = ShapeType::kPoint;
    bool hasZ_ = false;
    bool hasM_ = false;
    ComPtr<ISpatialReference> reference_;
    LONG gridCount_ = 0;
    std::array<double, kMaxGrids> gridSizes_{};
};

}  // namespace host
