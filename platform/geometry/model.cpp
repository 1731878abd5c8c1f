/*
 * Reads, edits and copies the vertices of a geometry, which are stored as a list of parts. Indexed
 * access turns an index over all parts into a part and an offset, while access to the ends
 * searches for the outermost part that holds a vertex, so empty parts are tolerated in both.
 * Functions that allocate catch std::bad_alloc and answer E_OUTOFMEMORY, and they clear the
 * known-simple flag only after the change has succeeded.
 */
#include "platform/geometry/model.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace platform::geom {

namespace {

// The part and the offset in it of a vertex index over all parts; false past the last vertex.
bool Locate(const PathList& parts, size_t index, size_t* part, size_t* offset) noexcept {
    for (size_t i = 0; i < parts.size(); ++i) {
        if (index < parts[i].size()) {
            *part = i;
            *offset = index;
            return true;
        }
        // Cannot wrap, since index is at least the part's size here. With part sizes 3, 0 and 2,
        // index 3 becomes 0 after the first part, passes the empty one and ends as part 2, offset
        // 0.
        index -= parts[i].size();
    }
    return false;
}

// The first and the last part that holds a vertex, or null; Parts is PathList or const PathList.
template <typename Parts>
auto FirstNonEmptyPart(Parts& parts) noexcept -> decltype(&parts.front()) {
    for (auto& part : parts) {
        if (!part.empty()) {
            return &part;
        }
    }
    return nullptr;
}

// The return type follows the constness of the list, so the getters receive a const Path* and the
// setters a Path* they may write through.
template <typename Parts>
auto LastNonEmptyPart(Parts& parts) noexcept -> decltype(&parts.front()) {
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!it->empty()) {
            return &*it;
        }
    }
    return nullptr;
}

// An empty geometry gets the part [vertex, vertex].
HRESULT MakeDegenerateLine(Geometry* geometry, const Vertex& vertex) noexcept {
    try {
        // Built aside, then moved in, which also discards any empty parts. The doubled vertex lets
        // the setter for the other end overwrite its copy: from A, then to B, gives [A, A] and
        // then [A, B].
        PathList parts;
        parts.emplace_back(2, vertex);
        geometry->parts = std::move(parts);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    geometry->knownSimple = false;
    return S_OK;
}

}  // namespace

HRESULT CopyGeometry(const Geometry& source, Geometry* target) noexcept {
    if (&source == target) {
        return S_OK;
    }
    // The copy is finished before the target is assigned, so running out of memory while copying
    // leaves the target intact. The flags, known-simple included, come along because the vertices
    // are the same.
    try {
        Geometry copy = source;
        *target = std::move(copy);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

size_t PointCount(const Geometry& geometry) noexcept {
    size_t count = 0;
    for (const Path& part : geometry.parts) {
        count += part.size();
    }
    return count;
}

bool IsEmpty(const Geometry& geometry) noexcept {
    // A geometry whose parts are all empty counts as empty too; the search stops at the first part
    // with a vertex.
    return FirstNonEmptyPart(geometry.parts) == nullptr;
}

void SetEmpty(Geometry* geometry) noexcept {
    geometry->parts.clear();
    geometry->knownSimple = false;
}

Envelope QueryEnvelope(const Geometry& geometry) noexcept {
    Envelope envelope;
    for (const Path& part : geometry.parts) {
        for (const Vertex& vertex : part) {
            envelope.Merge(vertex.x, vertex.y);
        }
    }
    return envelope;
}

bool GetVertex(const Geometry& geometry, size_t index, Vertex* vertex) noexcept {
    size_t part = 0;
    size_t offset = 0;
    if (!Locate(geometry.parts, index, &part, &offset)) {
        return false;
    }
    *vertex = geometry.parts[part][offset];
    return true;
}

bool SetVertex(Geometry* geometry, size_t index, const Vertex& vertex) noexcept {
    size_t part = 0;
    size_t offset = 0;
    if (!Locate(geometry->parts, index, &part, &offset)) {
        return false;
    }
    geometry->parts[part][offset] = vertex;
    geometry->knownSimple = false;
    return true;
}

HRESULT AddVertex(Geometry* geometry, const Vertex& vertex) noexcept {
    try {
        if (geometry->parts.empty()) {
            PathList parts;
            parts.emplace_back(1, vertex);
            geometry->parts = std::move(parts);
        } else {
            // The last part takes the vertex even when it is empty, unlike the end getters, which
            // skip empty parts.
            geometry->parts.back().push_back(vertex);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    geometry->knownSimple = false;
    return S_OK;
}

bool GetFromPoint(const Geometry& geometry, Vertex* vertex) noexcept {
    const Path* part = FirstNonEmptyPart(geometry.parts);
    if (!part) {
        return false;
    }
    *vertex = part->front();
    return true;
}

bool GetToPoint(const Geometry& geometry, Vertex* vertex) noexcept {
    const Path* part = LastNonEmptyPart(geometry.parts);
    if (!part) {
        return false;
    }
    *vertex = part->back();
    return true;
}

HRESULT SetFromPoint(Geometry* geometry, const Vertex& vertex) noexcept {
    Path* part = FirstNonEmptyPart(geometry->parts);
    if (!part) {
        return MakeDegenerateLine(geometry, vertex);
    }
    // Overwriting a lone vertex would lose the other end, so it is kept: [B] with from point A
    // becomes [A, B].
    if (part->size() == 1) {
        try {
            part->insert(part->begin(), vertex);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    } else {
        part->front() = vertex;
    }
    geometry->knownSimple = false;
    return S_OK;
}

HRESULT SetToPoint(Geometry* geometry, const Vertex& vertex) noexcept {
    Path* part = LastNonEmptyPart(geometry->parts);
    if (!part) {
        return MakeDegenerateLine(geometry, vertex);
    }
    if (part->size() == 1) {
        try {
            part->push_back(vertex);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    } else {
        part->back() = vertex;
    }
    geometry->knownSimple = false;
    return S_OK;
}

void Reverse(Geometry* geometry) noexcept {
    if (geometry->kind != Kind::Polyline && geometry->kind != Kind::Polygon) {
        return;
    }
    for (Path& part : geometry->parts) {
        std::reverse(part.begin(), part.end());
    }
    // Parts [a, b], [c, d] of a polyline end as [d, c], [b, a]. Rings keep their places, and a
    // closed ring A B C A stays closed as A C B A.
    if (geometry->kind == Kind::Polyline) {
        std::reverse(geometry->parts.begin(), geometry->parts.end());
    }
    geometry->knownSimple = false;
}

HRESULT ReplacePoints(Geometry* geometry, std::span<const double> xy) noexcept {
    // Refused before anything changes; an even count also keeps xy[i + 1] in range below.
    if (xy.size() % 2 != 0) {
        return E_INVALIDARG;
    }
    // Stays without parts for an empty array, so the move below empties the geometry.
    PathList parts;
    if (!xy.empty()) {
        try {
            Path part;
            part.reserve(xy.size() / 2);
            for (size_t i = 0; i < xy.size(); i += 2) {
                part.push_back(Vertex{.x = xy[i], .y = xy[i + 1]});
            }
            parts.push_back(std::move(part));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    geometry->parts = std::move(parts);
    geometry->knownSimple = false;
    return S_OK;
}

HRESULT AppendParts(Geometry* geometry, const Geometry& source) noexcept {
    // Copies are made before the target grows, so appending a geometry to itself reads unchanged parts, and
    // a failure leaves the target as it was.
    try {
        PathList copies(source.parts.begin(), source.parts.end());
        // With the capacity reserved, the appends below only move paths and cannot allocate, so no
        // failure can leave the target half extended.
        geometry->parts.reserve(geometry->parts.size() + copies.size());
        for (Path& copy : copies) {
            geometry->parts.push_back(std::move(copy));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    geometry->knownSimple = false;
    return S_OK;
}

}  // namespace platform::geom
