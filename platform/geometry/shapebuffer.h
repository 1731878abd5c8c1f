#pragma once

// The shape buffer: the little-endian packed byte form in which geometries leave and enter the host.
//
//   point types:     i32 type, f64 x, f64 y [, f64 z] [, f64 m]
//   multipart types: i32 type, f64 xmin, ymin, xmax, ymax, i32 P (parts), i32 N (points), P x i32 part start,
//                    N x (f64 x, f64 y) [, f64 zmin, zmax, N x f64 z] [, f64 mmin, mmax, N x f64 m]
//
// so a 2-D polyline takes 44 + 4P + 16N bytes, one with M 60 + 4P + 24N and one with Z and M 76 + 4P + 32N.
// An empty geometry has P = N = 0 and a NaN box (a point: NaN x and y). Multipoints have no shape type.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/geometry/model.h"
#include "platform/os/memory.h"

namespace platform::geom {

// Shape types: the plain 2-D ones, those with Z and M, and those with M only.
inline constexpr int32_t kShapePoint = 1;
inline constexpr int32_t kShapePolyline = 3;
inline constexpr int32_t kShapePolygon = 5;
inline constexpr int32_t kShapePointZM = 11;
inline constexpr int32_t kShapePolylineZM = 13;
inline constexpr int32_t kShapePolygonZM = 15;
inline constexpr int32_t kShapePointM = 21;
inline constexpr int32_t kShapePolylineM = 23;
inline constexpr int32_t kShapePolygonM = 25;

// Export option: write the plain 2-D type, dropping z and m. Without it the type follows the geometry: a
// Z-aware one gets the Z-and-M type (with NaN measures unless it is M-aware), an M-aware one the M type.
// Other option bits are ignored.
inline constexpr uint32_t kShapeExport2D = 2048;

using ShapeBuffer = std::vector<uint8_t, mem::Allocator<uint8_t>>;

// The byte count that ExportShapeBuffer writes. E_INVALIDARG for a multipoint or a geometry whose buffer
// would not have a 32-bit size.
[[nodiscard]] HRESULT ShapeBufferSize(const Geometry& geometry, uint32_t options, size_t* size) noexcept;

// Writes the buffer into the caller's bytes; E_INVALIDARG, with nothing written, when they are too few. Box
// and ranges are computed from the vertices (NaN coordinates left out); parts without vertices are left out.
[[nodiscard]] HRESULT ExportShapeBuffer(const Geometry& geometry,
                                        uint32_t options,
                                        std::span<uint8_t> bytes,
                                        size_t* written) noexcept;

[[nodiscard]] HRESULT ExportShapeBuffer(const Geometry& geometry,
                                        uint32_t options,
                                        ShapeBuffer* buffer) noexcept;

// Reads a buffer after checking all of it: a known type, the exact size that the type, P and N require,
// 0 <= P <= N with P = 0 only when N = 0, part starts that begin at 0, ascend and stay below N, and polygon
// rings of at least 4 points. Box and ranges are recomputed, never trusted. The geometry is Z-aware and
// M-aware as the type says, with ids 0. E_INVALIDARG for a refused buffer, E_OUTOFMEMORY; the geometry is
// unchanged on failure.
[[nodiscard]] HRESULT ImportShapeBuffer(std::span<const uint8_t> bytes, Geometry* geometry) noexcept;

}  // namespace platform::geom
