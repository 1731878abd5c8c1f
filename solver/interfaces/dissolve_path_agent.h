#pragma once

// The interface of the dissolve-path agent, which makes the route geometries of the route and
// closest-facility solvers: straight lines through a route's stops, or the dissolved true shape of its
// traversed edges. Declared here, below both solvers, so that each can drive an agent it creates by CLSID.

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/messages.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

struct ITQDissolvePathAgent : IUnknown {
    MERIDANE_INTERFACE(ITQDissolvePathAgent, "{7C2E91A4-5B3D-4F08-A6E1-D94B2C7F3A15}");
    // E_NOTIMPL.
    virtual HRESULT Reserved() noexcept = 0;  // slot 3
    // One polyline per route through the route's stops in sequence order. The out flag is only ever set.
    virtual HRESULT BuildStopSequenceLines(ISolveContext* context,
                                           BSTR stopsClassName,
                                           BSTR sequenceFieldName,
                                           LONG unused,
                                           IUnknown* unusedObject,
                                           VARIANT_BOOL* emptyPoint) noexcept = 0;  // slot 4
    // One two-point line per row of the routes class, from its from-stop to its to-stop. The out flags are
    // only ever set.
    virtual HRESULT BuildStraightLines(ISolveContext* context,
                                       IFeatureClass* routesClass,
                                       BSTR fromClassName,
                                       BSTR toClassName,
                                       BSTR routesClassName,
                                       BSTR unusedName1,
                                       BSTR unusedName2,
                                       BSTR fromIdFieldName,
                                       BSTR toIdFieldName,
                                       IUnknown* unusedObject,
                                       VARIANT_BOOL* fromMissing,
                                       VARIANT_BOOL* toMissing) noexcept = 0;  // slot 5
    virtual HRESULT GetLineCount(LONG* count) noexcept = 0;                    // slot 6
    // A copy of the line's key and the line with one reference added; E_INVALIDARG outside the line list.
    virtual HRESULT GetLine(LONG index, VARIANT* key, IGeometry** geometry) noexcept = 0;  // slot 7
    virtual HRESULT PrepareDissolve(ISolveContext* context,
                                    BSTR keyFieldName,
                                    VARIANT_BOOL measures,
                                    VARIANT_BOOL forward,
                                    ITrackCancel* cancel) noexcept = 0;  // slot 8
    // S_OK with the next route's polyline and key; S_FALSE with an empty polyline when an edge of the route
    // had no geometry; E_ABORT when the cancel object said stop.
    virtual HRESULT GetNextDissolvedPath(ITrackCancel* cancel,
                                         VARIANT* key,
                                         IGeometry** geometry) noexcept = 0;  // 9
};
