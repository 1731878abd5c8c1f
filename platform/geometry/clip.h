#pragma once

// The Clipper adapter of the kernel: union and difference of polygon regions (winding number, clockwise
// rings positive, at least 1) on 64-bit integers. Each call scales its operands by one power of two taken
// from their joint envelope, so that every coordinate stays below 2^52 in magnitude. Results come as pieces
// (an exterior ring and its holes) in the order Clipper's tree gives them: rings closed, exteriors clockwise,
// holes counter-clockwise, no self-intersection and no touching vertices. An output vertex whose (x, y)
// equals an input vertex is that input vertex (z, m and id kept); the others have z and m NaN and id 0.

#include <vector>

#include "platform/com/hresult.h"
#include "platform/geometry/model.h"

namespace platform::geom::clip {

// A ring of a result, on the standard allocator: results that only pass through (to GEOS, for a predicate)
// stay outside the allocation hook, so a predicate answers the same under an injected failure.
using Ring = std::vector<Vertex>;

// One exterior ring and the holes directly inside it.
struct Piece {
    Ring exterior;
    std::vector<Ring> holes;
};

using Pieces = std::vector<Piece>;

// The region of the polygon. E_INVALIDARG for a coordinate that is not finite; E_OUTOFMEMORY.
[[nodiscard]] HRESULT Union(const Geometry& polygon, Pieces* pieces) noexcept;

// region(a) minus region(b); both are polygons. Errors as Union.
[[nodiscard]] HRESULT Difference(const Geometry& a, const Geometry& b, Pieces* pieces) noexcept;

// The pieces as the rings of a polygon (each exterior followed by its holes) with the awareness of like;
// known simple. E_OUTOFMEMORY leaves result unchanged.
[[nodiscard]] HRESULT ToPolygon(const Pieces& pieces, const Geometry& like, Geometry* result) noexcept;

}  // namespace platform::geom::clip
