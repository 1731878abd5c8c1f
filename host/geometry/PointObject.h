#pragma once

// The host's point: one vertex (x, y, z, m, id) over a kernel point value. A point is empty while it has no
// vertex or its x or y is NaN; setting a coordinate of an empty point leaves the others NaN.

#include "host/geometry/GeometryObject.h"
#include "host/interfaces/data.h"

namespace host {

class PointObject final : public GeometryObject<PointObject, IPoint> {
public:
    static constexpr LONG kGeometryType = ShapeType::kPoint;

    PointObject() noexcept : GeometryObject(platform::geom::Kind::Point) {}

    ~PointObject() = default;

    bool ValueIsEmpty() const noexcept;

    // The vertex (all NaN for an empty point).
    platform::geom::Vertex Vertex() const noexcept;

    // Replaces the vertex and the reference; E_OUTOFMEMORY leaves both.
    [[nodiscard]] HRESULT SetValue(const platform::geom::Vertex& vertex,
                                   ISpatialReference* reference) noexcept;

    // IPoint
    HRESULT put_X(double x) noexcept override;
    HRESULT get_X(double* x) noexcept override;
    HRESULT put_Y(double y) noexcept override;
    HRESULT get_Y(double* y) noexcept override;
    HRESULT put_Z(double z) noexcept override;
    HRESULT get_Z(double* z) noexcept override;
    HRESULT put_M(double m) noexcept override;
    HRESULT get_M(double* m) noexcept override;
    HRESULT put_ID(LONG id) noexcept override;
    HRESULT get_ID(LONG* id) noexcept override;
    HRESULT PutCoords(double x, double y) noexcept override;
    HRESULT QueryCoords(double* x, double* y) noexcept override;

private:
    // Stores the vertex, making the point's part when it has none.
    [[nodiscard]] HRESULT Store(const platform::geom::Vertex& vertex) noexcept;

    // Changes the vertex through edit under the operation's rules.
    template <typename Edit>
    HRESULT Change(Edit&& edit) noexcept;
};

}  // namespace host
