#pragma once

// The host's polyline: paths of straight segments over a kernel polyline value, with the kernel's curve
// operations (sub-curve, point along, normal, densify, generalize, simplify), the constructive operations
// (Difference, Intersect, Buffer) and the predicates. One thread at a time.

#include "host/geometry/MultipartObject.h"
#include "host/interfaces/data.h"

namespace host {

class PolylineObject final : public MultipartObject<PolylineObject, IPolyline> {
public:
    static constexpr LONG kGeometryType = ShapeType::kPolyline;

    PolylineObject() noexcept : MultipartObject(platform::geom::Kind::Polyline) {}

    ~PolylineObject() = default;

    // IPolyline
    HRESULT get_FromPoint(IPoint** point) noexcept override;
    HRESULT put_FromPoint(IPoint* point) noexcept override;
    HRESULT get_ToPoint(IPoint** point) noexcept override;
    HRESULT put_ToPoint(IPoint* point) noexcept override;
    HRESULT get_Length(double* length) noexcept override;
    HRESULT GetSubcurve(double from, double to, VARIANT_BOOL asRatio, IPolyline** piece) noexcept override;
    HRESULT QueryPoint(double distance,
                       VARIANT_BOOL asRatio,
                       LONG extension,
                       IPoint* point) noexcept override;
    HRESULT QueryNormal(double ratio, double length, IPolyline** normal) noexcept override;
    HRESULT ReverseOrientation() noexcept override;
    HRESULT Densify(double maxSegment, double maxDeviation) noexcept override;
    HRESULT Generalize(double maxOffset) noexcept override;
    HRESULT get_HasNonLinearSegments(VARIANT_BOOL* nonLinear) noexcept override;
    HRESULT get_SegmentCount(LONG* count) noexcept override;
    HRESULT QuerySegments(LONG index, LONG count, double* coordinates, LONG* returned) noexcept override;

    // ITopologicalOperator
    HRESULT Simplify() noexcept override;

private:
    // A new polyline holding the value, with this polyline's reference.
    HRESULT HandOut(platform::geom::Geometry&& value, IPolyline** polyline) noexcept;

    // Writes one end through IPoint.
    HRESULT GetEnd(bool from, IPoint** point) noexcept;
    HRESULT PutEnd(bool from, IPoint* point) noexcept;

    size_t SegmentCount() const noexcept;
};

}  // namespace host
