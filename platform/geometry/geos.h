#pragma once

// The GEOS adapter of the kernel, over the reentrant C API. Each thread has its own context, made on first
// use and finished when the thread ends; its notice and error handlers keep the last message. Polygons reach
// GEOS as the exteriors and holes of their Clipper union, so GEOS never sees self-overlapping rings;
// polylines go as multi-line strings, points and multipoints as multipoints. Only the kernel's own .cpp files
// include this header.

#include <string>
#include <utility>

#include <geos_c.h>

#include "platform/com/hresult.h"
#include "platform/geometry/model.h"

namespace platform::geom::geos {

// This thread's context; null when it cannot be made.
GEOSContextHandle_t Context() noexcept;

// The last notice or error GEOS reported on this thread (empty when none).
const std::string& LastMessage() noexcept;

// Owns a GEOS geometry of this thread's context.
class Owned {
public:
    Owned() noexcept = default;

    explicit Owned(GEOSGeometry* geometry) noexcept : geometry_(geometry) {}

    ~Owned() { Reset(nullptr); }

    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    Owned(Owned&& other) noexcept : geometry_(std::exchange(other.geometry_, nullptr)) {}

    Owned& operator=(Owned&& other) noexcept {
        Reset(std::exchange(other.geometry_, nullptr));
        return *this;
    }

    GEOSGeometry* Get() const noexcept { return geometry_; }

    GEOSGeometry* Release() noexcept { return std::exchange(geometry_, nullptr); }

    void Reset(GEOSGeometry* geometry) noexcept;

private:
    GEOSGeometry* geometry_ = nullptr;
};

// The geometry in GEOS form (an empty collection for an empty geometry). E_INVALIDARG for a coordinate that
// is not finite, E_OUTOFMEMORY, E_FAIL when GEOS refuses (its message kept).
[[nodiscard]] HRESULT ToGeos(const Geometry& geometry, Owned* made) noexcept;

// The components of a GEOS geometry, sorted by dimension. Polygon rings come out closed, exteriors clockwise
// and holes counter-clockwise; coordinates only (z and m NaN, id 0).
struct Components {
    Geometry points{.kind = Kind::Multipoint};
    Geometry lines{.kind = Kind::Polyline};
    Geometry areas{.kind = Kind::Polygon};
};

[[nodiscard]] HRESULT FromGeos(const GEOSGeometry* geometry, Components* components) noexcept;

}  // namespace platform::geom::geos
