#pragma once

// The host's polygon: closed rings over a kernel polygon value, with area, boundary length, ring access,
// appending, reversal and generalization, the region algebra (Simplify as the union under positive winding,
// Difference, Intersect, Buffer), the predicates on regions and the nearest boundary point. Rings read from a
// shape buffer come from outside and are oriented by their nesting. One thread at a time.

#include "host/geometry/MultipartObject.h"
#include "host/interfaces/data.h"
#include "platform/geometry/areas.h"

namespace host {

class PolygonObject final : public MultipartObject<PolygonObject, IPolygon, IProximityOperator> {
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

    // IProximityOperator
    HRESULT NearestBoundaryPoint(IPoint* point,
                                 IPoint* nearest,
                                 double* distance,
                                 VARIANT_BOOL* rightSide) noexcept override;

    // IShapeBuffer: the base's import, then the rings oriented by nesting.
    HRESULT Import(LONG size, const BYTE* buffer) noexcept override;
};

}  // namespace host
