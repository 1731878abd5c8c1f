#pragma once

// Shape values of rows: the geometry object a shape field holds, read as a kernel value.

#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/geometry/model.h"

namespace host {

// The kernel value of a geometry object: the host's own points, polylines and polygons directly, an
// envelope as its rectangle (a polygon, built in *scratch), any other geometry through its shape buffer
// (read into *scratch). Null when the object is no geometry that can be read. The value lives as long as
// the object and *scratch.
const platform::geom::Geometry* ReadGeometry(IUnknown* object, platform::geom::Geometry* scratch) noexcept;

// The value of a host point, polyline or polygon object, which is marked so that its later edits are counted
// (IndexedGeometryEdits); null for any other object, whose value a reader takes anew each time.
const platform::geom::Geometry* ReadIndexedGeometry(IUnknown* object) noexcept;

// The envelope of a shape value (a geometry object in a VARIANT); empty for null, empty or unreadable
// shapes.
platform::geom::Envelope ShapeEnvelope(const VARIANT& value) noexcept;

}  // namespace host
