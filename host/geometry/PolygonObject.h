#pragma once

// The host's polygon: closed rings over a kernel polygon value, with area, boundary length, ring access,
// appending, reversal and generalization. The region algebra (Simplify as a union under positive winding,
// Difference, Intersect, Buffer) is not available and answers E_NOTIMPL. One thread at a time.

#include "host/geometry/MultipartObject.h"
#include "host/interfaces/data.h"

namespace host {

class PolygonObject final : public MultipartObject<PolygonObject, IPolygon> {
public:
    static constexpr LONG kGeometryType = ShapeType::kPolygon;

    PolygonObject() noexcept : MultipartObject(platform::geom::Kind::Polygon) {}

    ~PolygonObject() = default;

    // IPolygon
    HRESULT get_Area(double* area) noexcept override;
    HRESULT get_BoundaryLength(double* length) noexcept override;
    HRESULT get_RingCount(LONG* count) noexcept override;
    HRESULT AppendParts(IPolygon* other) noexcept override;
    HRESULT ReverseOrientation() noexcept override;
    HRESULT Generalize(double maxOffset) noexcept override;

    // ITopologicalOperator
    HRESULT Simplify() noexcept override;
    HRESULT Difference(IGeometry* other, IGeometry** result) noexcept override;
    HRESULT Intersect(IGeometry* other, LONG dimension, IGeometry** result) noexcept override;
    HRESULT Buffer(double distance, IGeometry** result) noexcept override;
};

}  // namespace host
