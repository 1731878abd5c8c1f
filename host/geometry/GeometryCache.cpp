/*
 * Checks arguments and state for the cache, then leaves loading and copying to the functions it
 * shares with the geometry loader. Initialize has to succeed before Load, because it sets the
 * geometry type that each class is compared with. The tracker can be attached before or after
 * Initialize, which leaves it in place. GetGeometry reads just the map of loaded shapes, so before
 * the first load an id is simply not found.
 */
#include "host/geometry/GeometryCache.h"

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_GeometryCache, &CreateInstance<GeometryCache>});

}  // namespace

HRESULT GeometryCache::Initialize(IGeometryDef* definition, LONG reserved) noexcept {
    if (const HRESULT hr = EnterChecked<"IGeometryCache.Initialize", IGeometryCache>(definition);
        FAILED(hr)) {
        return hr;
    }
    if (reserved != kReserved) {
        return Fail(E_INVALIDARG, u"The reserved argument must be -1.");
    }
    // The type is read and checked before a member changes, so a failed call keeps the earlier
    // definition and its shapes.
    LONG type = ShapeType::kNull;
    if (const HRESULT hr = definition->get_GeometryType(&type); FAILED(hr)) {
        return hr;
    }
    if (type != ShapeType::kPoint && type != ShapeType::kPolyline && type != ShapeType::kPolygon) {
        return Fail(E_INVALIDARG, u"The geometry definition has no geometry type.");
    }
    definition_ = definition;
    // Load compares with this stored type and does not ask the definition again.
    geometryType_ = type;
    // Shapes loaded under the earlier definition may be of another type and must not be handed out
    // under the new one.
    shapes_.clear();
    return S_OK;
}

HRESULT GeometryCache::putref_TrackCancel(ITrackCancel* tracker) noexcept {
    if (const HRESULT hr = EnterOperation<"IGeometryCache.putref_TrackCancel">(); FAILED(hr)) {
        return hr;
    }
    tracker_ = tracker;
    return S_OK;
}

HRESULT GeometryCache::Load(IFeatureClass* featureClass, IOidSet* oids) noexcept {
    if (const HRESULT hr = EnterOperation<"IGeometryCache.Load">(); FAILED(hr)) {
        return hr;
    }
    if (!featureClass || !oids) {
        return NullPointer();
    }
    if (!definition_) {
        return Fail(E_FAIL, u"The geometry cache is not initialized.");
    }
    LONG type = ShapeType::kNull;
    if (const HRESULT hr = featureClass->get_ShapeType(&type); FAILED(hr)) {
        return hr;
    }
    if (type != geometryType_) {
        return Fail(E_INVALIDARG, u"The class's shapes are not of the cache's geometry type.");
    }
    return LoadShapes(featureClass, oids, tracker_.Get(), IGeometryCache::kIid, &shapes_);
}

HRESULT GeometryCache::GetGeometry(LONG oid, IGeometry** geometry) noexcept {
    if (const HRESULT hr = EnterChecked<"IGeometryCache.GetGeometry", IGeometryCache>(geometry); FAILED(hr)) {
        return hr;
    }
    return CopyLoadedShape(shapes_, oid, IGeometryCache::kIid, geometry);
}

}  // namespace host
