/*
 * Holds the settings that describe a shape column and hands them back, with flags normalised on
 * the way in. Setters that check their argument do so before touching the member, so a refused
 * call leaves the earlier value in place. Grid sizes depend on order: the count has to be raised
 * first, because a size can be set or read only at an index below it.
 */
#include "host/data/GeometryDef.h"

#include <cmath>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_GeometryDef, &CreateInstance<GeometryDef>});

}  // namespace

HRESULT GeometryDef::put_GeometryType(LONG type) noexcept {
    if (const HRESULT hr = EnterOperation<"IGeometryDef.put_GeometryType">(); FAILED(hr)) {
        return hr;
    }
    // Null is an accepted type beside point, polyline and polygon. Other codes are refused, so the
    // stored type is one of these four.
    if (type != ShapeType::kNull && type != ShapeType::kPoint && type != ShapeType::kPolyline &&
        type != ShapeType::kPolygon) {
        return Fail(E_INVALIDARG, u"Unknown geometry type.");
    }
    geometryType_ = type;
    return S_OK;
}

HRESULT GeometryDef::get_GeometryType(LONG* type) noexcept {
    return AnswerValue<"IGeometryDef.get_GeometryType", IGeometryDef>(type, geometryType_);
}

HRESULT GeometryDef::put_HasZ(VARIANT_BOOL hasZ) noexcept {
    if (const HRESULT hr = EnterOperation<"IGeometryDef.put_HasZ">(); FAILED(hr)) {
        return hr;
    }
    // Any nonzero value counts as true: 1 is stored as true and reads back as VARIANT_TRUE, which
    // is -1.
    hasZ_ = hasZ != VARIANT_FALSE;
    return S_OK;
}

HRESULT GeometryDef::get_HasZ(VARIANT_BOOL* hasZ) noexcept {
    return AnswerValue<"IGeometryDef.get_HasZ", IGeometryDef>(hasZ, hasZ_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT GeometryDef::put_HasM(VARIANT_BOOL hasM) noexcept {
    if (const HRESULT hr = EnterOperation<"IGeometryDef.put_HasM">(); FAILED(hr)) {
        return hr;
    }
    hasM_ = hasM != VARIANT_FALSE;
    return S_OK;
}

HRESULT GeometryDef::get_HasM(VARIANT_BOOL* hasM) noexcept {
    return AnswerValue<"IGeometryDef.get_HasM", IGeometryDef>(hasM, hasM_ ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT GeometryDef::putref_SpatialReference(ISpatialReference* reference) noexcept {
    if (const HRESULT hr = EnterOperation<"IGeometryDef.putref_SpatialReference">(); FAILED(hr)) {
        return hr;
    }
    // The smart pointer takes its own reference and drops the one to the previous object; null is
    // accepted and clears the spatial reference.
    reference_ = reference;
    return S_OK;
}

HRESULT GeometryDef::get_SpatialReference(ISpatialReference** reference) noexcept {
    return AnswerHeldObject<"IGeometryDef.get_SpatialReference", IGeometryDef>(reference, reference_);
}

HRESULT GeometryDef::put_GridCount(LONG count) noexcept {
    if (const HRESULT hr = EnterOperation<"IGeometryDef.put_GridCount">(); FAILED(hr)) {
        return hr;
    }
    if (count < 0 || count > kMaxGrids) {
        return Fail(E_INVALIDARG, u"A geometry definition has at most three grids.");
    }
    // Sizes beyond a lowered count stay in the array: with three grids and size 50 at index 2,
    // going down to one grid and back to three shows 50 again.
    gridCount_ = count;
    return S_OK;
}

HRESULT GeometryDef::get_GridCount(LONG* count) noexcept {
    return AnswerValue<"IGeometryDef.get_GridCount", IGeometryDef>(count, gridCount_);
}

HRESULT GeometryDef::put_GridSize(LONG index, double size) noexcept {
    if (const HRESULT hr = EnterOperation<"IGeometryDef.put_GridSize">(); FAILED(hr)) {
        return hr;
    }
    if (index < 0 || index >= gridCount_) {
        return Fail(E_INVALIDARG, u"Grid index out of range.");
    }
    // The finite test is needed for NaN, since NaN < 0.0 is false and would pass the second test
    // alone.
    if (!std::isfinite(size) || size < 0.0) {
        return Fail(E_INVALIDARG, u"A grid size is a finite, non-negative number.");
    }
    gridSizes_[static_cast<size_t>(index)] = size;
    return S_OK;
}

HRESULT GeometryDef::get_GridSize(LONG index, double* size) noexcept {
    if (const HRESULT hr = EnterChecked<"IGeometryDef.get_GridSize", IGeometryDef>(size); FAILED(hr)) {
        return hr;
    }
    if (index < 0 || index >= gridCount_) {
        return Fail(E_INVALIDARG, u"Grid index out of range.");
    }
    *size = gridSizes_[static_cast<size_t>(index)];
    return S_OK;
}

}  // namespace host
