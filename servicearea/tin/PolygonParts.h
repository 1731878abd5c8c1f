#pragma once

// Polygon building blocks shared by the TIN polygon generators: a new polygon of a spatial reference, parts
// appended through a holder, and a polygon's area taken out of another by its reversed rings.

#include "host/interfaces/geometry.h"
#include "platform/com/types.h"

namespace meridane::polygonparts {

// A new empty polygon in reference; E_OUTOFMEMORY when none can be made.
[[nodiscard]] HRESULT NewPolygon(ISpatialReference* reference, ComPtr<IPolygon>* polygon) noexcept;

// Appends every part of other to polygon through a holder polygon of reference.
[[nodiscard]] HRESULT AppendPartsOf(ISpatialReference* reference,
                                    IPolygon* polygon,
                                    IPolygon* other) noexcept;

// polygon loses the area of removed: a reversed copy of its rings appended, to be simplified afterwards.
[[nodiscard]] HRESULT SubtractInto(ISpatialReference* reference,
                                   IPolygon* polygon,
                                   IPolygon* removed) noexcept;

}  // namespace meridane::polygonparts
