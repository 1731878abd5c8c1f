/*
 * Implements a point whose state is one kernel vertex plus a spatial reference. Each IPoint setter
 * first passes its operation check, then goes through Change, which copies the vertex, edits the
 * copy and gives it to Store. The single-field getters take a fresh copy from Vertex and pass one
 * field of it to AnswerValue. No coordinate is cached here, so geometry_ alone decides both the
 * values and whether the point is empty.
 */
#include "host/geometry/PointObject.h"

#include <cmath>
#include <new>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace geom = platform::geom;

namespace {

const ClassRegistrar kRegistrar({CLSID_Point, &CreateInstance<PointObject>});

}  // namespace

bool PointObject::ValueIsEmpty() const noexcept {
    // A point without a vertex needs no test of its own, because Vertex yields NaN for it; z, m
    // and id have no say.
    const geom::Vertex vertex = Vertex();
    return std::isnan(vertex.x) || std::isnan(vertex.y);
}

geom::Vertex PointObject::Vertex() const noexcept {
    geom::Vertex vertex;
    (void)geom::GetVertex(geometry_, 0, &vertex);
    return vertex;
}

HRESULT PointObject::SetValue(const geom::Vertex& vertex, ISpatialReference* reference) noexcept {
    const HRESULT hr = Store(vertex);
    if (FAILED(hr)) {
        return hr;
    }
    // Assigned only after Store succeeded, so a failure cannot pair the old vertex with the new
    // reference.
    reference_ = reference;
    return S_OK;
}

HRESULT PointObject::Store(const geom::Vertex& vertex) noexcept {
    NoteEdit();
    if (geom::SetVertex(&geometry_, 0, vertex)) {
        return S_OK;
    }
    try {
        // The one-vertex part is built in a local and moved in last, so running out of memory
        // leaves geometry_ as it was. The catch also keeps the exception from crossing noexcept,
        // which would end the process.
        geom::PathList parts;
        parts.emplace_back(1, vertex);
        NoteEdit();
        geometry_.parts = std::move(parts);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

template <typename Edit>
HRESULT PointObject::Change(Edit&& edit) noexcept {
    // Editing a full copy keeps the other fields: put_X(5) on an empty point stores x = 5 with y
    // still NaN, so the point stays empty until y is set.
    geom::Vertex vertex = Vertex();
    edit(vertex);
    if (FAILED(Store(vertex))) {
        return RaiseOutOfMemory(IPoint::kIid);
    }
    return S_OK;
}

HRESULT PointObject::put_X(double x) noexcept {
    if (const HRESULT hr = EnterOperation<"IPoint.put_X">(); FAILED(hr)) {
        return hr;
    }
    return Change([&](geom::Vertex& v) { v.x = x; });
}

HRESULT PointObject::get_X(double* x) noexcept {
    return AnswerValue<"IPoint.get_X", IPoint>(x, Vertex().x);
}

HRESULT PointObject::put_Y(double y) noexcept {
    if (const HRESULT hr = EnterOperation<"IPoint.put_Y">(); FAILED(hr)) {
        return hr;
    }
    return Change([&](geom::Vertex& v) { v.y = y; });
}

HRESULT PointObject::get_Y(double* y) noexcept {
    return AnswerValue<"IPoint.get_Y", IPoint>(y, Vertex().y);
}

HRESULT PointObject::put_Z(double z) noexcept {
    if (const HRESULT hr = EnterOperation<"IPoint.put_Z">(); FAILED(hr)) {
        return hr;
    }
    return Change([&](geom::Vertex& v) { v.z = z; });
}

HRESULT PointObject::get_Z(double* z) noexcept {
    return AnswerValue<"IPoint.get_Z", IPoint>(z, Vertex().z);
}

HRESULT PointObject::put_M(double m) noexcept {
    if (const HRESULT hr = EnterOperation<"IPoint.put_M">(); FAILED(hr)) {
        return hr;
    }
    return Change([&](geom::Vertex& v) { v.m = m; });
}

HRESULT PointObject::get_M(double* m) noexcept {
    return AnswerValue<"IPoint.get_M", IPoint>(m, Vertex().m);
}

HRESULT PointObject::put_ID(LONG id) noexcept {
    if (const HRESULT hr = EnterOperation<"IPoint.put_ID">(); FAILED(hr)) {
        return hr;
    }
    return Change([&](geom::Vertex& v) { v.id = id; });
}

HRESULT PointObject::get_ID(LONG* id) noexcept {
    return AnswerValue<"IPoint.get_ID", IPoint>(id, Vertex().id);
}

HRESULT PointObject::PutCoords(double x, double y) noexcept {
    if (const HRESULT hr = EnterOperation<"IPoint.PutCoords">(); FAILED(hr)) {
        return hr;
    }
    return Change([&](geom::Vertex& v) {
        v.x = x;
        v.y = y;
    });
}

HRESULT PointObject::QueryCoords(double* x, double* y) noexcept {
    if (const HRESULT hr = EnterOperation<"IPoint.QueryCoords">(); FAILED(hr)) {
        return hr;
    }
    // Both pointers are checked before either is written, so a failed call changes neither output.
    if (!x || !y) {
        return NullPointer();
    }
    const geom::Vertex vertex = Vertex();
    *x = vertex.x;
    *y = vertex.y;
    return S_OK;
}

}  // namespace host
