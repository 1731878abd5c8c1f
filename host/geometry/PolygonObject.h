#pragma once

// The host's polygon: closed rings over a kernel polygon value, with area, boundary length, ring access,
// appending, reversal and generalization, the region algebra (Simplify as the union under positive winding,
// Difference, Intersect, Buffer), the predicates on regions and the nearest boundary point. Rings read from a
// shape buffer come from outside and are oriented by their nesting. One thread at a time.

#include "host/geometry/MultipartObject.h"
#include "host/interfaces/data.h"
#include "platform/geometry/areas.h"

namespace host {

class PolygonObject final
    : public MultipartObject<PolygonObject, IPolygon, IRelationalOperator, IProximityOperator> {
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

    // IRelationalOperator
    HRESULT Contains(IGeometry* other, VARIANT_BOOL* result) noexcept override;
    HRESULT Disjoint(IGeometry* other, VARIANT_BOOL* result) noexcept override;
    HRESULT Overlaps(IGeometry* other, VARIANT_BOOL* result) noexcept override;
    HRESULT Touches(IGeometry* other, VARIANT_BOOL* result) noexcept override;
    HRESULT Intersects(IGeometry* other, VARIANT_BOOL* result) noexcept override;
    HRESULT Crosses(IGeometry* other, VARIANT_BOOL* result) noexcept override;

    // IProximityOperator
    HRESULT NearestBoundaryPoint(IPoint* point,
                                 IPoint* nearest,
                                 double* distance,
                                 VARIANT_BOOL* rightSide) noexcept override;

    // IShapeBuffer: the base's import, then the rings oriented by nesting.
    HRESULT Import(LONG size, const BYTE* buffer) noexcept override;
};

// The region operations of polygons and polylines, shared by both: each reads the other geometry through
// ReadGeometry, runs the kernel operation on value and raises its failures with iid.

// Relation of value to other into *result.
[[nodiscard]] HRESULT RelateGeometry(const platform::geom::Geometry& value,
                                     IGeometry* other,
                                     platform::geom::Relation relation,
                                     REFIID iid,
                                     VARIANT_BOOL* result) noexcept;

// value minus other, value intersected with other (components of dimension), value buffered by distance:
// a new point, polyline or polygon with the reference (a point result holds the first point only; the host
// has no multipoint).
[[nodiscard]] HRESULT DifferenceGeometry(const platform::geom::Geometry& value,
                                         ISpatialReference* reference,
                                         IGeometry* other,
                                         IGeometry** result) noexcept;

[[nodiscard]] HRESULT IntersectGeometry(const platform::geom::Geometry& value,
                                        ISpatialReference* reference,
                                        IGeometry* other,
                                        LONG dimension,
                                        IGeometry** result) noexcept;

[[nodiscard]] HRESULT BufferGeometry(const platform::geom::Geometry& value,
                                     ISpatialReference* reference,
                                     double distance,
                                     IGeometry** result) noexcept;

}  // namespace host
