/*
 * Matches Routes rows to two kinds of agent output. Stop-sequence lines go through two maps,
 * ObjectID to normalised name and name to line index, so LineOf can answer only after RecordRoute
 * and IndexLines have filled them. Dissolved paths are merged from a forward walk instead:
 * ShapeFor pulls them through FetchNext into a single pending slot and compares the slot's key
 * with the row asked for, which relies on ascending keys on both sides.
 */
#include "route/RouteShapePairing.h"

#include <new>

#include "platform/com/variant.h"
#include "platform/text/case.h"

namespace meridane {

std::u16string NormalizedRouteName(std::u16string_view name) {
    return platform::text::ToLower(platform::text::Trim(name));
}

HRESULT RouteShapePairing::RecordRoute(LONG objectId, std::u16string_view groupedName) noexcept {
    try {
        routeNames_.insert_or_assign(objectId, NormalizedRouteName(groupedName));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT RouteShapePairing::IndexLines(ITQDissolvePathAgent* agent) noexcept {
    if (agent == nullptr) {
        return E_POINTER;
    }
    LONG count = 0;
    HRESULT hr = agent->GetLineCount(&count);
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        HxCore::Variant key;
        ComPtr<IGeometry> line;
        hr = agent->GetLine(i, &key, line.GetAddressOf());
        if (FAILED(hr)) {
            break;
        }
        if (key.vt != VT_BSTR) {
            // A line whose key is not text names no route. The other lines keep their own agent
            // index, since i is stored and not a running count.
            continue;
        }
        try {
            lines_.try_emplace(NormalizedRouteName(platform::com::BstrView(key.bstrVal)), i);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

LONG RouteShapePairing::LineOf(LONG objectId) const noexcept {
    const auto route = routeNames_.find(objectId);
    if (route == routeNames_.end()) {
        return -1;
    }
    const auto line = lines_.find(route->second);
    return line == lines_.end() ? -1 : line->second;
}

HRESULT DissolvedPathPairing::FetchNext(ITrackCancel* cancel) noexcept {
    HxCore::Variant key;
    ComPtr<IGeometry> shape;
    const HRESULT hr = agent_->GetNextDissolvedPath(cancel, &key, shape.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // An empty key with S_OK: the edge rows are used up. A path without geometry that carries no key names no
    // row and is passed over.
    if (key.vt == VT_EMPTY || key.vt == VT_NULL) {
        exhausted_ = hr == S_OK;
        return S_OK;
    }
    HxCore::Variant id;
    if (FAILED(VariantChangeType(&id, &key, 0, VT_I4))) {
        // A key that is no RouteID names no Routes row; the path is passed over.
        hasPending_ = false;
        return S_OK;
    }
    hasPending_ = true;
    pendingKey_ = id.lVal;
    // A success code other than S_OK is kept with the key, so that ShapeFor can report this route
    // as having a path without geometry.
    pendingResult_ = hr;
    pendingShape_ = std::move(shape);
    return S_OK;
}

HRESULT DissolvedPathPairing::ShapeFor(LONG objectId,
                                       ITrackCancel* cancel,
                                       ComPtr<IGeometry>* shape,
                                       bool* unmade) noexcept {
    if (agent_ == nullptr || shape == nullptr) {
        return E_POINTER;
    }
    shape->Reset();
    if (unmade) {
        *unmade = false;
    }
    // With paths 2, 5 and 9, a request for 3 drops 2, stops at 5 and gets S_FALSE; a later request
    // for 5 is then met from the slot without a fetch.
    while (!exhausted_ && (!hasPending_ || pendingKey_ < objectId)) {
        hasPending_ = false;
        const HRESULT hr = FetchNext(cancel);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (!hasPending_ || pendingKey_ != objectId) {
        return S_FALSE;
    }
    // The slot is emptied on a match, so a second request for the same ObjectID gets S_FALSE.
    hasPending_ = false;
    if (pendingResult_ != S_OK) {
        pendingShape_.Reset();
        if (unmade) {
            *unmade = true;
        }
        return S_FALSE;
    }
    *shape = std::move(pendingShape_);
    return S_OK;
}

}  // namespace meridane
