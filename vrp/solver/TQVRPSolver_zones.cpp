// The loader of RouteZones: a polygon per route that keeps its orders inside (hard) or charges the
// distance of each order outside (soft).

#include <new>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/solver/PolygonZones.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPRowRules.h"

namespace meridane {

// Each row passes through all its checks before a zone is built, so one row can draw several
// messages. A row that breaks a rule only sets routeZonesInvalid and the loop goes on, while a
// failed call ends the load. Routes must be loaded first, as rows find their route record by name.
HRESULT TQVRPSolver::ProcessRouteZones(InputFlags* flags) noexcept {
    flags->routeZonesInvalid = false;
    flags->routeZonesNonEmpty = false;
    RowReader rows(*this, VRPClass::kRouteZones);
    HRESULT hr = rows.Open();
    if (FAILED(hr)) {
        return hr;
    }
    while ((hr = rows.Next()) == S_OK) {
        // A zone's distances need a known coordinate system: said once, and the rows still read.
        if (!flags->routeZonesNonEmpty && unitFactor_ < 0.0) {
            flags->routeZonesInvalid = true;
            if (FAILED(hr = AddClassMessage(kMsgClassNeedsKnownCoordinateSystem, rows.ClassName()))) {
                return hr;
            }
        }
        // Set only after the test above, which uses it to recognise the first row; set earlier,
        // the coordinate system message would never be given.
        flags->routeZonesNonEmpty = true;
        const LONG oid = rows.ObjectId();
        VRPRouteRecord* record = nullptr;
        if (FAILED(hr = ReadRowRoute(rows, kRouteZonesRouteName,
                                     "ProcessRouteZones: route hash table lookup failure", &record))) {
            return hr;
        }
        if (record) {
            // The row claims the route before its shape is checked, so a second row is refused
            // even if the first turns out invalid. With rows 4 and 9 for one route, 4 stays and
            // the message on 9 names both.
            if (record->routeZoneObjectId < 0) {
                record->routeZoneObjectId = oid;
            } else {
                // The first row of a route stays its zone.
                rows.SetInvalid(true);
                hr = AddRowMessage(kMsgSecondRouteZone, rows.ClassName(), static_cast<int32_t>(oid),
                                   record->routeZoneObjectId);
            }
        }
        if (FAILED(hr)) {
            return hr;
        }

        ComPtr<IFeature> feature;
        ComPtr<IGeometry> shape;
        // Starts as true so that a row that is no feature, or has no shape, counts as empty below.
        VARIANT_BOOL empty = VARIANT_TRUE;
        if (SUCCEEDED(rows.Row()->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf())))) {
            if (FAILED(hr = feature->get_Shape(shape.GetAddressOf())) ||
                (shape && FAILED(hr = shape->get_IsEmpty(&empty)))) {
                return hr;
            }
        }
        if (!shape || empty != VARIANT_FALSE) {
            if (FAILED(hr = rows.Fault(kMsgRowEmptyGeometry))) {
                return hr;
            }
        }
        HxCore::Variant hardValue;
        if (FAILED(hr = rows.Read(kRouteZonesIsHardZone, &hardValue))) {
            return hr;
        }
        if (rows.Invalid()) {
            flags->routeZonesInvalid = true;
            continue;
        }
        // Relies on a row left without a record having been marked invalid. An excluded or invalid
        // route has no engine object, so its zone is checked but not built.
        if (!record->route) {
            continue;
        }
        // Converted without a type test: a value with no integer builds a soft zone.
        VRP::Zone* zone = nullptr;
        // A null falls back to 0 and is soft; any nonzero integer is hard.
        if (VariantAsInteger(hardValue, 0) == 0) {
            ComPtr<IProximityOperator> polygon;
            if (FAILED(hr = shape->QueryInterface(IID_PPV_ARGS(polygon.GetAddressOf())))) {
                return hr;
            }
            auto* soft =
                new (std::nothrow) SoftPolygonZone(polygon.Get(), coordinateSystemKind_, unitFactor_);
            if (!soft) {
                return FormatVRPError(E_OUTOFMEMORY, "ProcessRouteZones: out of memory for soft zone",
                                      __LINE__);
            }
            // Until set_zone is called the new zone belongs to this function, so a failed
            // Initialize must delete it.
            if (FAILED(hr = soft->Initialize())) {
                delete soft;
                return hr;
            }
            zone = soft;
        } else {
            ComPtr<IRelationalOperator> polygon;
            if (FAILED(hr = shape->QueryInterface(IID_PPV_ARGS(polygon.GetAddressOf())))) {
                return hr;
            }
            auto* hard = new (std::nothrow) HardPolygonZone(polygon.Get(), unitFactor_);
            if (!hard) {
                return FormatVRPError(E_OUTOFMEMORY, "ProcessRouteZones: out of memory for hard zone",
                                      __LINE__);
            }
            if (FAILED(hr = hard->Initialize())) {
                delete hard;
                return hr;
            }
            zone = hard;
        }
        record->route->sequence()->set_zone(zone);
    }
    // The loop also ends on a success code other than S_OK when the rows run out; callers get
    // plain S_OK for that.
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace meridane
