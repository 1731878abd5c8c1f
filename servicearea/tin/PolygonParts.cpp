/*
 * Makes empty polygons in a given spatial reference and joins the parts of one polygon to another.
 * Subtraction rests on the same append: the area to remove is cloned, its rings are turned round,
 * and the clone goes in through a holder like other parts.
 */
#include "servicearea/tin/PolygonParts.h"

#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"

#include "com/clsids.h"
#include "com/utilities.h"

namespace meridane::polygonparts {

HRESULT NewPolygon(ISpatialReference* reference, ComPtr<IPolygon>* polygon) noexcept {
    if (FAILED(CreateRunningInstance(CLSID_Polygon, polygon)) || !*polygon) {
        return E_OUTOFMEMORY;
    }
    (*polygon)->putref_SpatialReference(reference);
    return S_OK;
}

HRESULT AppendPartsOf(ISpatialReference* reference, IPolygon* polygon, IPolygon* other) noexcept {
    ComPtr<IPolygon> holder;
    if (const HRESULT hr = NewPolygon(reference, &holder); FAILED(hr)) {
        return hr;
    }
    // The holder is filled first, so a failure here leaves polygon as it was.
    if (const HRESULT hr = holder->AppendParts(other); FAILED(hr)) {
        return hr;
    }
    return polygon->AppendParts(holder.Get());
}

HRESULT SubtractInto(ISpatialReference* reference, IPolygon* polygon, IPolygon* removed) noexcept {
    ComPtr<IClone> source;
    ComPtr<IClone> clone;
    ComPtr<IPolygon> reversed;
    if (FAILED(removed->QueryInterface(IID_PPV_ARGS(source.GetAddressOf()))) || !source) {
        return E_NOINTERFACE;
    }
    // ReverseOrientation changes its object in place; working on a clone keeps the ring direction
    // of the caller's removed.
    if (const HRESULT hr = source->Clone(clone.GetAddressOf()); FAILED(hr) || !clone) {
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    }
    if (const HRESULT hr = clone->QueryInterface(IID_PPV_ARGS(reversed.GetAddressOf())); FAILED(hr)) {
        return hr;
    }
    if (const HRESULT hr = reversed->ReverseOrientation(); FAILED(hr)) {
        return hr;
    }
    return AppendPartsOf(reference, polygon, reversed.Get());
}

}  // namespace meridane::polygonparts
