#pragma once

// Helpers shared by the host geometry objects: new points and envelopes handed out, points read and written
// through IPoint, value equality of geometries and the identity projection.

#include "host/interfaces/geometry.h"
#include "platform/com/types.h"
#include "platform/geometry/model.h"

namespace host {

// A new point object holding the vertex, with the reference (may be null).
[[nodiscard]] HRESULT MakePoint(const platform::geom::Vertex& vertex,
                                ISpatialReference* reference,
                                IPoint** point) noexcept;

// A new envelope object with the bounds and the reference (may be null).
[[nodiscard]] HRESULT MakeEnvelope(const platform::geom::Envelope& bounds,
                                   ISpatialReference* reference,
                                   IEnvelope** envelope) noexcept;

// The coordinates, z, m and id of any point through IPoint.
[[nodiscard]] HRESULT ReadVertex(IPoint* point, platform::geom::Vertex* vertex) noexcept;

// Writes the coordinates, z, m and id of the vertex and the reference into any point through IPoint.
[[nodiscard]] HRESULT WriteVertex(const platform::geom::Vertex& vertex,
                                  ISpatialReference* reference,
                                  IPoint* point) noexcept;

// Equal kinds, awareness, parts and vertices (NaN equal to NaN).
bool SameGeometry(const platform::geom::Geometry& a, const platform::geom::Geometry& b) noexcept;

// Both null, or equal references.
[[nodiscard]] HRESULT SameReference(ISpatialReference* a, ISpatialReference* b, bool* same) noexcept;

// Project of a geometry with reference own onto target: S_OK when they are equal; E_NOTIMPL otherwise
// (only the identity projection exists), raised with iid.
[[nodiscard]] HRESULT ProjectOnto(ISpatialReference* own, ISpatialReference* target, REFIID iid) noexcept;

}  // namespace host
