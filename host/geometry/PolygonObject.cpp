#include "host/geometry/PolygonObject.h"

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace geom = platform::geom;

namespace {

const ClassRegistrar kRegistrar({CLSID_Polygon, &CreateInstance<PolygonObject>});

constexpr std::u16string_view kNoRegionAlgebra = u"Polygon region operations are not available yet.";

}  // namespace

HRESULT PolygonObject::get_Area(double* area) noexcept {
    if (const HRESULT hr = EnterOperation<"IPolygon.get_Area">(); FAILED(hr)) {
        return hr;
    }
    if (!area) {
        return NullPointer();
    }
    *area = geom::Area(geometry_);
    return S_OK;
}

HRESULT PolygonObject::get_BoundaryLength(double* length) noexcept {
    if (const HRESULT hr = EnterOperation<"IPolygon.get_BoundaryLength">(); FAILED(hr)) {
        return hr;
    }
    if (!length) {
        return NullPointer();
    }
    *length = geom::BoundaryLength(geometry_);
    return S_OK;
}

HRESULT PolygonObject::get_RingCount(LONG* count) noexcept {
    if (const HRESULT hr = EnterOperation<"IPolygon.get_RingCount">(); FAILED(hr)) {
        return hr;
    }
    if (!count) {
        return NullPointer();
    }
    *count = static_cast<LONG>(geometry_.parts.size());
    return S_OK;
}

HRESULT PolygonObject::AppendParts(IPolygon* other) noexcept {
    if (const HRESULT hr = EnterOperation<"IPolygon.AppendParts">(); FAILED(hr)) {
        return hr;
    }
    if (!other) {
        return NullPointer();
    }
    const PolygonObject* source = dynamic_cast<const PolygonObject*>(other);
    if (!source) {
        return Fail(E_INVALIDARG, u"The other polygon is not a host polygon.");
    }
    if (geom::PointCount(geometry_) + geom::PointCount(source->geometry_) > geom::kMaxPointCount) {
        return Fail(E_INVALIDARG, u"The polygon would have too many vertices.");
    }
    if (FAILED(geom::AppendParts(&geometry_, source->geometry_))) {
        return RaiseOutOfMemory(IPolygon::kIid);
    }
    return S_OK;
}

HRESULT PolygonObject::ReverseOrientation() noexcept {
    if (const HRESULT hr = EnterOperation<"IPolygon.ReverseOrientation">(); FAILED(hr)) {
        return hr;
    }
    geom::Reverse(&geometry_);
    return S_OK;
}

HRESULT PolygonObject::Generalize(double maxOffset) noexcept {
    if (const HRESULT hr = EnterOperation<"IPolygon.Generalize">(); FAILED(hr)) {
        return hr;
    }
    const HRESULT hr = geom::Generalize(geometry_, maxOffset, &geometry_);
    if (hr == E_OUTOFMEMORY) {
        return RaiseOutOfMemory(IPolygon::kIid);
    }
    if (FAILED(hr)) {
        return Fail(hr, u"The offset must be a number of at least 0.");
    }
    return S_OK;
}

HRESULT PolygonObject::Simplify() noexcept {
    if (const HRESULT hr = EnterOperation<"ITopologicalOperator.Simplify">(); FAILED(hr)) {
        return hr;
    }
    return Fail<ITopologicalOperator>(E_NOTIMPL, kNoRegionAlgebra);
}

HRESULT PolygonObject::Difference(IGeometry*, IGeometry** result) noexcept {
    if (const HRESULT hr = EnterOperation<"ITopologicalOperator.Difference">(); FAILED(hr)) {
        return hr;
    }
    if (result) {
        *result = nullptr;
    }
    return Fail<ITopologicalOperator>(E_NOTIMPL, kNoRegionAlgebra);
}

HRESULT PolygonObject::Intersect(IGeometry*, LONG, IGeometry** result) noexcept {
    if (const HRESULT hr = EnterOperation<"ITopologicalOperator.Intersect">(); FAILED(hr)) {
        return hr;
    }
    if (result) {
        *result = nullptr;
    }
    return Fail<ITopologicalOperator>(E_NOTIMPL, kNoRegionAlgebra);
}

HRESULT PolygonObject::Buffer(double, IGeometry** result) noexcept {
    if (const HRESULT hr = EnterOperation<"ITopologicalOperator.Buffer">(); FAILED(hr)) {
        return hr;
    }
    if (result) {
        *result = nullptr;
    }
    return Fail<ITopologicalOperator>(E_NOTIMPL, kNoRegionAlgebra);
}

}  // namespace host
