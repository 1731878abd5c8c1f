/*
 * Turns COM geometry objects into kernel geometries for readers of shape fields. A dynamic_cast
 * recognises the host's own classes and yields a pointer into the object, with no copy; for other
 * objects ReadGeometry builds a value in the caller's scratch, while ReadIndexedGeometry answers
 * null. ShapeEnvelope runs ReadGeometry on a VARIANT's object and measures the result. Failures
 * come back as null or empty bounds, without an error code.
 */
#include "host/geometry/ShapeValue.h"

#include <span>

#include "host/core/storage.h"
#include "host/geometry/PointObject.h"
#include "host/geometry/PolygonObject.h"
#include "host/geometry/PolylineObject.h"
#include "host/interfaces/geometry.h"
#include "platform/geometry/shapebuffer.h"

namespace host {

namespace {

namespace geom = platform::geom;

// The rectangle of bounds as a one-ring polygon, clockwise as simple polygons are; empty bounds give an
// empty polygon. Throws std::bad_alloc.
void RectangleOf(const geom::Envelope& bounds, geom::Geometry* polygon) {
    geom::Geometry made;
    made.kind = geom::Kind::Polygon;
    if (!bounds.IsEmpty()) {
        geom::Path ring;
        const auto corner = [](double x, double y) {
            geom::Vertex vertex;
            vertex.x = x;
            vertex.y = y;
            return vertex;
        };
        // Up the left side, along the top and down the right: bounds 0, 0 to 2, 1 give (0,0),
        // (0,1), (2,1), (2,0) and (0,0) again, since the ring repeats its first vertex to close.
        ring.push_back(corner(bounds.xmin, bounds.ymin));
        ring.push_back(corner(bounds.xmin, bounds.ymax));
        ring.push_back(corner(bounds.xmax, bounds.ymax));
        ring.push_back(corner(bounds.xmax, bounds.ymin));
        ring.push_back(corner(bounds.xmin, bounds.ymin));
        made.parts.push_back(std::move(ring));
    }
    *polygon = std::move(made);
}

}  // namespace

// The local reference ends on return, so the pointer is good only while the caller keeps its own
// reference to the object.
const geom::Geometry* ReadIndexedGeometry(IUnknown* object) noexcept {
    ComPtr<IGeometry> geometry;
    if (!object ||
        FAILED(object->QueryInterface(IGeometry::kIid, reinterpret_cast<void**>(geometry.GetAddressOf())))) {
        return nullptr;
    }
    const auto marked = [](const auto* held) {
        held->MarkIndexed();
        return &held->Value();
    };
    if (const auto* point = dynamic_cast<const PointObject*>(geometry.Get())) {
        return marked(point);
    }
    if (const auto* polyline = dynamic_cast<const PolylineObject*>(geometry.Get())) {
        return marked(polyline);
    }
    if (const auto* polygon = dynamic_cast<const PolygonObject*>(geometry.Get())) {
        return marked(polygon);
    }
    return nullptr;
}

const geom::Geometry* ReadGeometry(IUnknown* object, geom::Geometry* scratch) noexcept {
    if (!object) {
        return nullptr;
    }
    ComPtr<IGeometry> geometry;
    if (FAILED(object->QueryInterface(IGeometry::kIid, reinterpret_cast<void**>(geometry.GetAddressOf())))) {
        return nullptr;
    }
    if (const auto* point = dynamic_cast<const PointObject*>(geometry.Get())) {
        return &point->Value();
    }
    if (const auto* polyline = dynamic_cast<const PolylineObject*>(geometry.Get())) {
        return &polyline->Value();
    }
    if (const auto* polygon = dynamic_cast<const PolygonObject*>(geometry.Get())) {
        return &polygon->Value();
    }
    // Building the rectangle and the byte vector can throw on allocation; an exception leaving
    // this noexcept function would end the process.
    try {
        ComPtr<IEnvelope> envelope;
        if (SUCCEEDED(geometry->QueryInterface(IEnvelope::kIid,
                                               reinterpret_cast<void**>(envelope.GetAddressOf())))) {
            // An empty envelope skips QueryCoords, so bounds stays as constructed and RectangleOf
            // makes a polygon without parts.
            VARIANT_BOOL empty = VARIANT_TRUE;
            geom::Envelope bounds;
            if (FAILED(envelope->get_IsEmpty(&empty))) {
                return nullptr;
            }
            if (empty == VARIANT_FALSE &&
                FAILED(envelope->QueryCoords(&bounds.xmin, &bounds.ymin, &bounds.xmax, &bounds.ymax))) {
                return nullptr;
            }
            RectangleOf(bounds, scratch);
            return scratch;
        }
        ComPtr<IShapeBuffer> buffer;
        if (FAILED(geometry->QueryInterface(IShapeBuffer::kIid,
                                            reinterpret_cast<void**>(buffer.GetAddressOf())))) {
            return nullptr;
        }
        // The size is asked first and sizes the vector; Export then has to use the same option, or
        // the count may not fit.
        LONG size = 0;
        if (FAILED(buffer->get_ExportSize(ShapeExport::kPlain, &size)) || size < 0) {
            return nullptr;
        }
        if (size == 0) {
            geom::SetEmpty(scratch);
            return scratch;
        }
        Vector<BYTE> bytes(static_cast<size_t>(size));
        if (FAILED(buffer->Export(ShapeExport::kPlain, size, bytes.data())) ||
            FAILED(geom::ImportShapeBuffer(std::span<const uint8_t>(bytes.data(), bytes.size()), scratch))) {
            return nullptr;
        }
        return scratch;
    } catch (...) {
        return nullptr;
    }
}

geom::Envelope ShapeEnvelope(const VARIANT& value) noexcept {
    geom::Envelope bounds;
    // Both types keep an interface pointer in the same union and IDispatch derives from IUnknown,
    // so punkVal serves for either.
    if ((value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) || !value.punkVal) {
        return bounds;
    }
    geom::Geometry scratch;
    if (const geom::Geometry* shape = ReadGeometry(value.punkVal, &scratch)) {
        bounds = geom::QueryEnvelope(*shape);
    }
    return bounds;
}

}  // namespace host
