#include "platform/geometry/areas.h"

namespace platform::geom {

HRESULT SimplifyPolygon(const Geometry&, Geometry*) noexcept {
    return E_NOTIMPL;
}

HRESULT Difference(const Geometry&, const Geometry&, Geometry*) noexcept {
    return E_NOTIMPL;
}

HRESULT Buffer(const Geometry&, double, Geometry*) noexcept {
    return E_NOTIMPL;
}

HRESULT Relate(const Geometry&, const Geometry&, Relation, bool*) noexcept {
    return E_NOTIMPL;
}

HRESULT Intersection(const Geometry&, const Geometry&, int32_t, Geometry*) noexcept {
    return E_NOTIMPL;
}

HRESULT NearestBoundaryPoint(const Geometry&, const Vertex&, Vertex*, double*, bool*) noexcept {
    return E_NOTIMPL;
}

}  // namespace platform::geom
