/*
 * Converts geometries to GEOS objects and back, using one GEOS context per thread. On the way in,
 * points and lines are copied directly, while polygons first pass through the clipper to become
 * exteriors with their own holes. On the way out, a recursive walk sorts what GEOS returns into
 * points, lines and areas. Only x and y cross in either direction. GEOS objects are raw pointers,
 * so each step settles who destroys them when a later one fails.
 */
#include "platform/geometry/geos.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/geometry/clip.h"

namespace platform::geom::geos {

namespace {

// The context of one thread and the last message its handlers received.
class ThreadContext {
public:
    // GEOS keeps the address of this object as the handlers' user data, so it must stay in place
    // for as long as the handle lives. A failed start leaves the handle null, which ToGeos and
    // FromGeos check.
    ThreadContext() noexcept : handle_(GEOS_init_r()) {
        if (handle_) {
            (void)GEOSContext_setNoticeMessageHandler_r(handle_, &Keep, this);
            (void)GEOSContext_setErrorMessageHandler_r(handle_, &Keep, this);
        }
    }

    ~ThreadContext() {
        if (handle_) {
            GEOS_finish_r(handle_);
        }
    }

    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;

    GEOSContextHandle_t Handle() const noexcept { return handle_; }

    const std::string& Message() const noexcept { return message_; }

private:
    // GEOS calls this from inside its own code, so no exception may leave it. Notices and errors
    // share one string, and each message replaces the one before.
    static void Keep(const char* message, void* self) {
        try {
            static_cast<ThreadContext*>(self)->message_.assign(message ? message : "");
        } catch (...) {
            // An unkept message only loses its text; the failure itself is still reported.
            static_cast<ThreadContext*>(self)->message_.clear();
        }
    }

    GEOSContextHandle_t handle_;
    std::string message_;
};

ThreadContext& Current() noexcept {
    // Created on a thread's first use and finished when that thread ends, so threads share neither
    // handle nor message.
    thread_local ThreadContext context;
    return context;
}

// The path's (x, y) as a coordinate sequence; null on failure.
template <typename Vertices>
GEOSCoordSequence* Sequence(GEOSContextHandle_t handle, const Vertices& path) noexcept {
    // Two dimensions: z, m and id are not passed on.
    GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(handle, static_cast<unsigned>(path.size()), 2);
    if (!sequence) {
        return nullptr;
    }
    for (size_t i = 0; i < path.size(); ++i) {
        if (!GEOSCoordSeq_setXY_r(handle, sequence, static_cast<unsigned>(i), path[i].x, path[i].y)) {
            // No geometry has taken the sequence yet, so it must be destroyed here.
            GEOSCoordSeq_destroy_r(handle, sequence);
            return nullptr;
        }
    }
    return sequence;
}

GEOSGeometry* LinearRing(GEOSContextHandle_t handle, const clip::Ring& ring) noexcept {
    GEOSCoordSequence* sequence = Sequence(handle, ring);
    // The ring takes over the sequence, so it is not destroyed here.
    return sequence ? GEOSGeom_createLinearRing_r(handle, sequence) : nullptr;
}

// Destroys the members that were not handed to GEOS.
class Members {
public:
    explicit Members(GEOSContextHandle_t handle) noexcept : handle_(handle) {}

    // Covers early returns while members are being gathered. Collect and Single empty the list
    // first, so nothing they passed on is destroyed twice.
    ~Members() {
        for (GEOSGeometry* member : members_) {
            GEOSGeom_destroy_r(handle_, member);
        }
    }

    Members(const Members&) = delete;
    Members& operator=(const Members&) = delete;

    // False (the member destroyed) when it is null or cannot be kept.
    bool Add(GEOSGeometry* member) noexcept {
        // Accepting null lets callers pass a creation call's result straight in and test for
        // failure once.
        if (!member) {
            return false;
        }
        try {
            members_.push_back(member);
        } catch (...) {
            GEOSGeom_destroy_r(handle_, member);
            return false;
        }
        return true;
    }

    size_t Size() const noexcept { return members_.size(); }

    // A collection of the members; GEOS owns them from here on, also when it fails.
    GEOSGeometry* Collect(int type) noexcept {
        GEOSGeometry* made = GEOSGeom_createCollection_r(handle_, type, members_.data(),
                                                         static_cast<unsigned>(members_.size()));
        // Cleared whatever the outcome, because ownership has already passed and the destructor
        // must not touch these pointers.
        members_.clear();
        return made;
    }

    // The only member, handed out.
    GEOSGeometry* Single() noexcept {
        // Needs at least one member; ToGeos calls it only when Size() is 1.
        GEOSGeometry* only = members_.front();
        members_.clear();
        return only;
    }

private:
    GEOSContextHandle_t handle_;
    std::vector<GEOSGeometry*> members_;
};

// A polygon with its holes; null on failure.
GEOSGeometry* PolygonOf(GEOSContextHandle_t handle, const clip::Piece& piece) noexcept {
    std::vector<GEOSGeometry*> rings;
    const auto drop = [&]() noexcept {
        for (GEOSGeometry* ring : rings) {
            GEOSGeom_destroy_r(handle, ring);
        }
    };
    try {
        // Reserving room for every ring first means that push_back below cannot throw and lose a
        // ring just made.
        rings.reserve(piece.holes.size() + 1);
    } catch (...) {
        return nullptr;
    }
    for (size_t i = 0; i <= piece.holes.size(); ++i) {
        // Index 0 is the exterior and index i is hole i - 1, so the front of the list is the shell
        // and the rest are holes.
        GEOSGeometry* ring = LinearRing(handle, i == 0 ? piece.exterior : piece.holes[i - 1]);
        if (!ring) {
            drop();
            return nullptr;
        }
        rings.push_back(ring);
    }
    // The polygon owns its rings from here on.
    return GEOSGeom_createPolygon_r(handle, rings.front(), rings.data() + 1,
                                    static_cast<unsigned>(rings.size() - 1));
}

// Infinite x or y is refused for every kind. NaN is refused for lines and polygons only, because
// ToGeos skips points that have it.
bool AllUsable(const Geometry& geometry) noexcept {
    for (const Path& part : geometry.parts) {
        for (const Vertex& vertex : part) {
            if (std::isinf(vertex.x) || std::isinf(vertex.y)) {
                return false;
            }
            if (geometry.kind != Kind::Point && geometry.kind != Kind::Multipoint &&
                (std::isnan(vertex.x) || std::isnan(vertex.y))) {
                return false;
            }
        }
    }
    return true;
}

// Twice the signed area, counter-clockwise positive.
double TwiceArea(const Path& ring) noexcept {
    // Shoelace sum over a closed ring: (0,0), (1,0), (1,1), (0,0) gives 0 + 1 + 0 = 1, twice the
    // area of 0.5 and positive for counter-clockwise.
    double sum = 0.0;
    for (size_t i = 1; i < ring.size(); ++i) {
        sum += ring[i - 1].x * ring[i].y - ring[i].x * ring[i - 1].y;
    }
    return sum;
}

// Growing the path may throw bad_alloc, which passes through the callers up to FromGeos.
HRESULT ReadPath(GEOSContextHandle_t handle, const GEOSGeometry* geometry, Path* path) {
    const GEOSCoordSequence* sequence = GEOSGeom_getCoordSeq_r(handle, geometry);
    unsigned size = 0;
    if (!sequence || !GEOSCoordSeq_getSize_r(handle, sequence, &size)) {
        return E_FAIL;
    }
    path->reserve(size);
    for (unsigned i = 0; i < size; ++i) {
        Vertex vertex;
        if (!GEOSCoordSeq_getXY_r(handle, sequence, i, &vertex.x, &vertex.y)) {
            return E_FAIL;
        }
        path->push_back(vertex);
    }
    return S_OK;
}

HRESULT AddRing(GEOSContextHandle_t handle, const GEOSGeometry* ring, bool exterior, Geometry* areas) {
    Path path;
    if (const HRESULT hr = ReadPath(handle, ring, &path); FAILED(hr)) {
        return hr;
    }
    // A closed ring needs three corners and the repeated first vertex; a shorter one is skipped
    // without an error.
    if (path.size() < 4) {
        return S_OK;
    }
    const double twice = TwiceArea(path);
    // Gives exteriors clockwise and holes counter-clockwise order whichever way GEOS returned
    // them. A ring of zero area stays as it is.
    if ((exterior && twice > 0.0) || (!exterior && twice < 0.0)) {
        std::reverse(path.begin(), path.end());
    }
    areas->parts.push_back(std::move(path));
    return S_OK;
}

// Adds to components as it goes, so after a failure they hold a partial result. Geometries
// obtained from a parent still belong to it and are not destroyed here.
HRESULT Collect(GEOSContextHandle_t handle, const GEOSGeometry* geometry, Components* components) {
    // Comes before the type switch because an empty point has no coordinates to read.
    if (GEOSisEmpty_r(handle, geometry) == 1) {
        return S_OK;
    }
    switch (GEOSGeomTypeId_r(handle, geometry)) {
        case GEOS_POINT: {
            Vertex vertex;
            if (!GEOSGeomGetX_r(handle, geometry, &vertex.x) ||
                !GEOSGeomGetY_r(handle, geometry, &vertex.y)) {
                return E_FAIL;
            }
            // All points of the walk gather in one part, whereas each line below gets a part of
            // its own.
            if (components->points.parts.empty()) {
                components->points.parts.emplace_back();
            }
            components->points.parts.front().push_back(vertex);
            return S_OK;
        }
        case GEOS_LINESTRING:
        case GEOS_LINEARRING: {
            Path path;
            if (const HRESULT hr = ReadPath(handle, geometry, &path); FAILED(hr)) {
                return hr;
            }
            components->lines.parts.push_back(std::move(path));
            return S_OK;
        }
        case GEOS_POLYGON: {
            const GEOSGeometry* exterior = GEOSGetExteriorRing_r(handle, geometry);
            const int holes = GEOSGetNumInteriorRings_r(handle, geometry);
            if (!exterior || holes < 0) {
                return E_FAIL;
            }
            // The exterior goes in before its holes, since their order in the part list is what
            // keeps them together.
            if (const HRESULT hr = AddRing(handle, exterior, true, &components->areas); FAILED(hr)) {
                return hr;
            }
            for (int i = 0; i < holes; ++i) {
                const GEOSGeometry* hole = GEOSGetInteriorRingN_r(handle, geometry, i);
                if (!hole) {
                    return E_FAIL;
                }
                if (const HRESULT hr = AddRing(handle, hole, false, &components->areas); FAILED(hr)) {
                    return hr;
                }
            }
            return S_OK;
        }
        // Multi-geometries and collections are walked member by member, so nested ones are
        // flattened into the same three groups.
        default: {
            const int count = GEOSGetNumGeometries_r(handle, geometry);
            if (count < 0) {
                return E_FAIL;
            }
            for (int i = 0; i < count; ++i) {
                const GEOSGeometry* member = GEOSGetGeometryN_r(handle, geometry, i);
                if (!member) {
                    return E_FAIL;
                }
                if (const HRESULT hr = Collect(handle, member, components); FAILED(hr)) {
                    return hr;
                }
            }
            return S_OK;
        }
    }
}

}  // namespace

GEOSContextHandle_t Context() noexcept {
    return Current().Handle();
}

// The reference is to the calling thread's own string, which the next GEOS message overwrites;
// copy it to keep the text.
const std::string& LastMessage() noexcept {
    return Current().Message();
}

// The new pointer must not be the one already held, which is destroyed before the new one is
// stored. Passing null just releases.
void Owned::Reset(GEOSGeometry* geometry) noexcept {
    if (geometry_) {
        GEOSGeom_destroy_r(Context(), geometry_);
    }
    geometry_ = geometry;
}

// made is replaced only on success; on every error it keeps what it held.
HRESULT ToGeos(const Geometry& geometry, Owned* made) noexcept {
    const GEOSContextHandle_t handle = Context();
    if (!handle) {
        return E_OUTOFMEMORY;
    }
    if (!AllUsable(geometry)) {
        return E_INVALIDARG;
    }
    Members members(handle);
    // Point also starts from the multi type, so one without a usable vertex becomes an empty
    // multipoint.
    int type = GEOS_MULTIPOINT;
    switch (geometry.kind) {
        case Kind::Point:
        case Kind::Multipoint:
            for (const Path& part : geometry.parts) {
                for (const Vertex& vertex : part) {
                    if (std::isnan(vertex.x) || std::isnan(vertex.y)) {
                        continue;
                    }
                    if (!members.Add(GEOSGeom_createPointFromXY_r(handle, vertex.x, vertex.y))) {
                        return E_FAIL;
                    }
                }
            }
            break;
        case Kind::Polyline:
            type = GEOS_MULTILINESTRING;
            for (const Path& part : geometry.parts) {
                // A line string needs two points, so shorter parts are skipped rather than failing
                // the whole conversion.
                if (part.size() < 2) {
                    continue;
                }
                GEOSCoordSequence* sequence = Sequence(handle, part);
                // The line string takes over the sequence; a null sequence goes on as null, and
                // Add reports it.
                if (!members.Add(sequence ? GEOSGeom_createLineString_r(handle, sequence) : nullptr)) {
                    return E_FAIL;
                }
            }
            break;
        case Kind::Polygon: {
            type = GEOS_MULTIPOLYGON;
            clip::Pieces pieces;
            // The parts are a flat list of rings that may overlap, whereas GEOS expects each hole
            // under its own exterior. The union supplies that grouping.
            if (const HRESULT hr = clip::Union(geometry, &pieces); FAILED(hr)) {
                return hr;
            }
            for (const clip::Piece& piece : pieces) {
                if (!members.Add(PolygonOf(handle, piece))) {
                    return E_FAIL;
                }
            }
            break;
        }
    }
    GEOSGeometry* result = nullptr;
    // One point or one polygon piece goes out as a plain GEOS object. A polygon with no piece or
    // with several becomes a multipolygon, and polylines and multipoints stay multi even with one
    // member.
    if (members.Size() == 1 && (geometry.kind == Kind::Point || geometry.kind == Kind::Polygon)) {
        result = members.Single();
    } else {
        result = members.Collect(type);
    }
    if (!result) {
        return E_FAIL;
    }
    made->Reset(result);
    return S_OK;
}

// The caller keeps ownership of geometry. Reading into a local means that a failure half-way
// leaves components unchanged, and success replaces their earlier content.
HRESULT FromGeos(const GEOSGeometry* geometry, Components* components) noexcept {
    const GEOSContextHandle_t handle = Context();
    if (!handle || !geometry) {
        return E_FAIL;
    }
    try {
        Components read;
        if (const HRESULT hr = Collect(handle, geometry, &read); FAILED(hr)) {
            return hr;
        }
        *components = std::move(read);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace platform::geom::geos
