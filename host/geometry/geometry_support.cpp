/*
 * Bridges the host's COM geometry objects and the plain geometry model. Values cross in both
 * directions through vertices and envelopes, while the comparison helpers decide equality exactly,
 * without a tolerance. The projection check builds on the same reference comparison and moves no
 * coordinates. The functions share no state.
 */
#include "host/geometry/geometry_support.h"

#include <cmath>

#include "host/core/errors.h"
#include "host/geometry/EnvelopeObject.h"
#include "host/geometry/PointObject.h"
#include "host/geometry/SpatialReference.h"

namespace host {

namespace geom = platform::geom;

namespace {

// Two NaNs are unequal under ==, so without the second test a vertex with a NaN z would differ
// from its own copy. 0.0 and -0.0 count as equal.
bool SameNumber(double a, double b) noexcept {
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool SameVertex(const geom::Vertex& a, const geom::Vertex& b) noexcept {
    return SameNumber(a.x, b.x) && SameNumber(a.y, b.y) && SameNumber(a.z, b.z) && SameNumber(a.m, b.m) &&
           a.id == b.id;
}

}  // namespace

HRESULT MakePoint(const geom::Vertex& vertex, ISpatialReference* reference, IPoint** point) noexcept {
    ComPtr<PointObject> made = PointObject::Make();
    if (!made) {
        return RaiseOutOfMemory(IPoint::kIid);
    }
    // Whatever code SetValue fails with, the caller sees out of memory. The point is released by
    // its ComPtr and the output is left unwritten.
    const HRESULT hr = made->SetValue(vertex, reference);
    if (FAILED(hr)) {
        return RaiseOutOfMemory(IPoint::kIid);
    }
    *point = static_cast<IPoint*>(made.Detach());
    return S_OK;
}

HRESULT MakeEnvelope(const geom::Envelope& bounds,
                     ISpatialReference* reference,
                     IEnvelope** envelope) noexcept {
    ComPtr<EnvelopeObject> made = EnvelopeObject::Make();
    if (!made) {
        return RaiseOutOfMemory(IEnvelope::kIid);
    }
    made->SetValue(bounds, reference);
    *envelope = static_cast<IEnvelope*>(made.Detach());
    return S_OK;
}

// Values are gathered in a local and copied out only after the last read succeeds, so a failure
// leaves the caller's vertex as it was.
HRESULT ReadVertex(IPoint* point, geom::Vertex* vertex) noexcept {
    geom::Vertex read;
    HRESULT hr = point->QueryCoords(&read.x, &read.y);
    if (SUCCEEDED(hr)) {
        hr = point->get_Z(&read.z);
    }
    if (SUCCEEDED(hr)) {
        hr = point->get_M(&read.m);
    }
    if (SUCCEEDED(hr)) {
        hr = point->get_ID(&read.id);
    }
    if (FAILED(hr)) {
        return hr;
    }
    *vertex = read;
    return S_OK;
}

// Stops at the first failing call and returns its code. Values written before that stay in the
// point: if put_M fails, x, y and z are already new while the id and reference are still old.
HRESULT WriteVertex(const geom::Vertex& vertex, ISpatialReference* reference, IPoint* point) noexcept {
    HRESULT hr = point->PutCoords(vertex.x, vertex.y);
    if (SUCCEEDED(hr)) {
        hr = point->put_Z(vertex.z);
    }
    if (SUCCEEDED(hr)) {
        hr = point->put_M(vertex.m);
    }
    if (SUCCEEDED(hr)) {
        hr = point->put_ID(vertex.id);
    }
    if (SUCCEEDED(hr)) {
        hr = point->putref_SpatialReference(reference);
    }
    return hr;
}

// Order matters: parts and vertices are compared index by index, so the same ring started at
// another vertex is different. Sizes are compared before the loops, which keeps the indexing into
// b within bounds.
bool SameGeometry(const geom::Geometry& a, const geom::Geometry& b) noexcept {
    if (a.kind != b.kind || a.zAware != b.zAware || a.mAware != b.mAware || a.idAware != b.idAware ||
        a.parts.size() != b.parts.size()) {
        return false;
    }
    for (size_t i = 0; i < a.parts.size(); ++i) {
        const geom::Path& pa = a.parts[i];
        const geom::Path& pb = b.parts[i];
        if (pa.size() != pb.size()) {
            return false;
        }
        for (size_t k = 0; k < pa.size(); ++k) {
            if (!SameVertex(pa[k], pb[k])) {
                return false;
            }
        }
    }
    return true;
}

HRESULT SameReference(ISpatialReference* a, ISpatialReference* b, bool* same) noexcept {
    // Nulls are settled here, so AreEqual gets two real references. One null against one reference
    // is an ordinary false with S_OK, not an error.
    if (!a || !b) {
        *same = !a && !b;
        return S_OK;
    }
    return SpatialReference::AreEqual(a, b, same);
}

HRESULT ProjectOnto(ISpatialReference* own, ISpatialReference* target, REFIID iid) noexcept {
    if (!target) {
        return RaiseError(E_POINTER, iid, u"Null pointer.");
    }
    if (!own) {
        return RaiseError(E_NOTIMPL, iid, u"A geometry without a spatial reference cannot be projected.");
    }
    bool same = false;
    // A failed comparison returns its own code, so callers can tell it from the E_NOTIMPL given
    // for references that differ.
    const HRESULT hr = SpatialReference::AreEqual(own, target, &same);
    if (FAILED(hr)) {
        return hr;
    }
    if (!same) {
        return RaiseError(E_NOTIMPL, iid,
                          u"Only the projection onto the same spatial reference is supported.");
    }
    return S_OK;
}

}  // namespace host
