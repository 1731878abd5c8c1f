/*
 * Implements the polygon's COM methods, together with free functions for relations, difference,
 * intersection and buffering that work on whichever kernel value they are given. Those functions
 * clear the result, read the other geometry through ReadOther where there is one, run the kernel
 * operation, and report failure through OperationFailed. New geometries leave through HandOut,
 * which picks the object class from the kind of the value. The free functions do not enter an
 * operation themselves, while the methods that change the polygon call NoteEdit before they touch
 * geometry_.
 */
#include "host/geometry/PolygonObject.h"

#include <cmath>
#include <utility>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/geometry/PointObject.h"
#include "host/geometry/PolylineObject.h"
#include "host/geometry/ShapeValue.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace geom = platform::geom;

namespace {

// Constructed during static initialization, it pairs the class id with the factory for this class.
const ClassRegistrar kRegistrar({CLSID_Polygon, &CreateInstance<PolygonObject>});

// Raises a failed kernel operation with iid.
HRESULT OperationFailed(HRESULT hr, REFIID iid) noexcept {
    // The kernel's codes are sorted into three texts: memory, a bad coordinate for E_INVALIDARG,
    // and a general one that still carries the original code. Callers must therefore catch other
    // invalid arguments themselves, or they would be reported as a bad coordinate.
    if (hr == E_OUTOFMEMORY) {
        return RaiseOutOfMemory(iid);
    }
    if (hr == E_INVALIDARG) {
        return RaiseError(hr, iid, u"The geometry has a coordinate that is not a finite number.");
    }
    return RaiseError(hr, iid, u"The geometry operation failed.");
}

// The kernel value of the other geometry, into *scratch when it must be built; null after raising the
// failure with iid.
const geom::Geometry* ReadOther(IGeometry* other, REFIID iid, geom::Geometry* scratch, HRESULT* hr) noexcept {
    if (!other) {
        *hr = RaiseError(E_POINTER, iid, u"Null pointer.");
        return nullptr;
    }
    // The returned pointer may refer to *scratch, so the caller has to keep scratch alive until
    // the kernel call is done. *hr is written only on failure, when null is returned.
    const geom::Geometry* value = ReadGeometry(other, scratch);
    if (!value) {
        *hr = RaiseError(E_INVALIDARG, iid, u"The other geometry cannot be read.");
    }
    return value;
}

// A new geometry object of the value's kind, with the reference.
HRESULT HandOut(geom::Geometry&& value,
                ISpatialReference* reference,
                REFIID iid,
                IGeometry** result) noexcept {
    // The kind of the value, not the operation that made it, chooses the class. *result is written
    // only once the new object is complete, and Detach passes its reference to the caller, who
    // must release it.
    switch (value.kind) {
        case geom::Kind::Polygon: {
            ComPtr<PolygonObject> made = PolygonObject::Make();
            if (!made) {
                return RaiseOutOfMemory(iid);
            }
            // The value is moved only after the object exists, so a failed allocation has not
            // consumed it.
            made->AdoptValue(std::move(value), reference);
            *result = static_cast<IPolygon*>(made.Detach());
            return S_OK;
        }
        case geom::Kind::Polyline: {
            ComPtr<PolylineObject> made = PolylineObject::Make();
            if (!made) {
                return RaiseOutOfMemory(iid);
            }
            made->AdoptValue(std::move(value), reference);
            *result = static_cast<IPolyline*>(made.Detach());
            return S_OK;
        }
        case geom::Kind::Point:
        case geom::Kind::Multipoint: {
            // Both kinds end as a point object holding the value's first vertex. The outcome of
            // GetFromPoint is ignored, so a value with no vertex still produces an object.
            geom::Vertex first;
            (void)geom::GetFromPoint(value, &first);
            ComPtr<PointObject> made = PointObject::Make();
            // SetValue fails only when memory runs out, which is why both conditions share one
            // error.
            if (!made || FAILED(made->SetValue(first, reference))) {
                return RaiseOutOfMemory(iid);
            }
            *result = static_cast<IPoint*>(made.Detach());
            return S_OK;
        }
    }
    // Reached only when the kind matches none of the cases, since each case returns.
    return RaiseError(E_FAIL, iid, u"The geometry operation failed.");
}

}  // namespace

HRESULT PolygonObject::get_Area(double* area) noexcept {
    return AnswerValue<"IPolygon.get_Area", IPolygon>(area, geom::Area(geometry_));
}

HRESULT PolygonObject::get_BoundaryLength(double* length) noexcept {
    return AnswerValue<"IPolygon.get_BoundaryLength", IPolygon>(length, geom::BoundaryLength(geometry_));
}

HRESULT PolygonObject::get_RingCount(LONG* count) noexcept {
    // Every part counts as a ring, with no regard to orientation: an outer ring with one hole
    // gives 2.
    return AnswerValue<"IPolygon.get_RingCount", IPolygon>(count, static_cast<LONG>(geometry_.parts.size()));
}

HRESULT PolygonObject::AppendParts(IPolygon* other) noexcept {
    if (const HRESULT hr = EnterChecked<"IPolygon.AppendParts", IPolygon>(other); FAILED(hr)) {
        return hr;
    }
    // The kernel value is read straight from the other object's geometry_, which only this class
    // has, so another implementation of IPolygon is turned down even if it is valid.
    const PolygonObject* source = dynamic_cast<const PolygonObject*>(other);
    if (!source) {
        return Fail(E_INVALIDARG, u"The other polygon is not a host polygon.");
    }
    // Checked before NoteEdit and the append, so a refused call leaves the polygon unchanged. A
    // total equal to kMaxPointCount is still accepted.
    if (geom::PointCount(geometry_) + geom::PointCount(source->geometry_) > geom::kMaxPointCount) {
        return Fail(E_INVALIDARG, u"The polygon would have too many vertices.");
    }
    NoteEdit();
    if (FAILED(geom::AppendParts(&geometry_, source->geometry_))) {
        return RaiseOutOfMemory(IPolygon::kIid);
    }
    return S_OK;
}

HRESULT PolygonObject::ReverseOrientation() noexcept {
    if (const HRESULT hr = EnterOperation<"IPolygon.ReverseOrientation">(); FAILED(hr)) {
        return hr;
    }
    NoteEdit();
    geom::Reverse(&geometry_);
    return S_OK;
}

HRESULT PolygonObject::Generalize(double maxOffset) noexcept {
    return GeneralizeValue<"IPolygon.Generalize">(maxOffset);
}

HRESULT RelateGeometry(const geom::Geometry& value,
                       IGeometry* other,
                       geom::Relation relation,
                       REFIID iid,
                       VARIANT_BOOL* result) noexcept {
    // The result pointer is checked first and then set to VARIANT_FALSE, so each later failure
    // leaves a defined answer; the HRESULT tells "does not hold" from "could not be decided".
    if (!result) {
        return RaiseError(E_POINTER, iid, u"Null pointer.");
    }
    *result = VARIANT_FALSE;
    HRESULT hr = S_OK;
    geom::Geometry scratch;
    const geom::Geometry* that = ReadOther(other, iid, &scratch, &hr);
    if (!that) {
        return hr;
    }
    bool holds = false;
    hr = geom::Relate(value, *that, relation, &holds);
    if (FAILED(hr)) {
        return OperationFailed(hr, iid);
    }
    *result = holds ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT DifferenceGeometry(const geom::Geometry& value,
                           ISpatialReference* reference,
                           IGeometry* other,
                           IGeometry** result) noexcept {
    if (!result) {
        return RaiseError(E_POINTER, ITopologicalOperator::kIid, u"Null pointer.");
    }
    *result = nullptr;
    HRESULT hr = S_OK;
    geom::Geometry scratch;
    const geom::Geometry* that = ReadOther(other, ITopologicalOperator::kIid, &scratch, &hr);
    if (!that) {
        return hr;
    }
    // The kernel writes into a fresh value, so neither operand changes. The new object gets the
    // reference passed in; that of the other geometry is not consulted.
    geom::Geometry made;
    hr = geom::Difference(value, *that, &made);
    if (FAILED(hr)) {
        return OperationFailed(hr, ITopologicalOperator::kIid);
    }
    return HandOut(std::move(made), reference, ITopologicalOperator::kIid, result);
}

HRESULT IntersectGeometry(const geom::Geometry& value,
                          ISpatialReference* reference,
                          IGeometry* other,
                          LONG dimension,
                          IGeometry** result) noexcept {
    if (!result) {
        return RaiseError(E_POINTER, ITopologicalOperator::kIid, u"Null pointer.");
    }
    *result = nullptr;
    // Exactly one dimension may be asked for: 1, 2 and 4 look like flags, but a combination such
    // as 3 (1 and 2) is refused.
    if (dimension != ResultDimension::kPoints && dimension != ResultDimension::kLines &&
        dimension != ResultDimension::kAreas) {
        return RaiseError(E_INVALIDARG, ITopologicalOperator::kIid,
                          u"The result dimension must be 1, 2 or 4.");
    }
    HRESULT hr = S_OK;
    geom::Geometry scratch;
    const geom::Geometry* that = ReadOther(other, ITopologicalOperator::kIid, &scratch, &hr);
    if (!that) {
        return hr;
    }
    geom::Geometry made;
    hr = geom::Intersection(value, *that, dimension, &made);
    if (FAILED(hr)) {
        return OperationFailed(hr, ITopologicalOperator::kIid);
    }
    return HandOut(std::move(made), reference, ITopologicalOperator::kIid, result);
}

HRESULT BufferGeometry(const geom::Geometry& value,
                       ISpatialReference* reference,
                       double distance,
                       IGeometry** result) noexcept {
    if (!result) {
        return RaiseError(E_POINTER, ITopologicalOperator::kIid, u"Null pointer.");
    }
    *result = nullptr;
    // Tested here so that the error names the distance; an E_INVALIDARG from the kernel would be
    // reported as a bad coordinate. Negative and infinite distances go on to the kernel.
    if (std::isnan(distance)) {
        return RaiseError(E_INVALIDARG, ITopologicalOperator::kIid, u"The buffer distance is NaN.");
    }
    geom::Geometry made;
    const HRESULT hr = geom::Buffer(value, distance, &made);
    if (FAILED(hr)) {
        return OperationFailed(hr, ITopologicalOperator::kIid);
    }
    return HandOut(std::move(made), reference, ITopologicalOperator::kIid, result);
}

HRESULT PolygonObject::Simplify() noexcept {
    if (const HRESULT hr = EnterOperation<"ITopologicalOperator.Simplify">(); FAILED(hr)) {
        return hr;
    }
    NoteEdit();
    // geometry_ is both source and destination. Any success code from the kernel becomes S_OK.
    const HRESULT hr = geom::SimplifyPolygon(geometry_, &geometry_);
    return FAILED(hr) ? OperationFailed(hr, ITopologicalOperator::kIid) : S_OK;
}

HRESULT PolygonObject::NearestBoundaryPoint(IPoint* point,
                                            IPoint* nearest,
                                            double* distance,
                                            VARIANT_BOOL* rightSide) noexcept {
    if (const HRESULT hr = EnterOperation<"IProximityOperator.NearestBoundaryPoint">(); FAILED(hr)) {
        return hr;
    }
    if (!point || !nearest || !distance || !rightSide) {
        return NullPointer<IProximityOperator>();
    }
    // The query point is copied into a local and the search finishes before nearest is written, so
    // passing the same object for both does not disturb the search.
    geom::Vertex from;
    HRESULT hr = ReadVertex(point, &from);
    if (FAILED(hr)) {
        return hr;
    }
    geom::Vertex found;
    double away = 0.0;
    bool inside = false;
    const HRESULT searched = geom::NearestBoundaryPoint(geometry_, from, &found, &away, &inside);
    if (FAILED(searched)) {
        return Fail<IProximityOperator>(searched, u"The point has a coordinate that is not a finite number.");
    }
    // An empty polygon has no boundary: the nearest point stays empty.
    if (searched == S_FALSE) {
        hr = nearest->SetEmpty();
        if (SUCCEEDED(hr)) {
            hr = nearest->putref_SpatialReference(reference_.Get());
        }
    } else {
        hr = WriteVertex(found, reference_.Get(), nearest);
    }
    // The distance and the side are written only after the nearest point was, so a failure there
    // leaves both untouched.
    if (FAILED(hr)) {
        return hr;
    }
    *distance = away;
    *rightSide = inside ? VARIANT_TRUE : VARIANT_FALSE;
    return searched;
}

HRESULT PolygonObject::Import(LONG size, const BYTE* buffer) noexcept {
    // The rings are reoriented only after a successful import; the base's result is returned
    // unchanged in either case.
    const HRESULT hr = MultipartObject::Import(size, buffer);
    if (SUCCEEDED(hr)) {
        NoteEdit();
        geom::OrientRingsByNesting(&geometry_);
    }
    return hr;
}

}  // namespace host
