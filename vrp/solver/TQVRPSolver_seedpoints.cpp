// The loader of RouteSeedPoints. A route's seed point pulls its orders towards a fixed point (static) or
// towards their own centre (dynamic); the rule is all or nothing: when one route has a seed point, every
// route has one, and all are of one type.

#include "host/interfaces/data.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/SeedZone.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPRowRules.h"

namespace meridane {

HRESULT TQVRPSolver::ProcessRouteSeedPoints(InputFlags* flags) noexcept {
    flags->seedPointsInvalid = false;
    flags->seedPointsNonEmpty = false;
    RowReader rows(*this, VRPClass::kRouteSeedPoints);
    HRESULT hr = rows.Open();
    if (FAILED(hr)) {
        return hr;
    }
    size_t routesWithSeedPoint = 0;
    bool seenType[2] = {false, false};
    while ((hr = rows.Next()) == S_OK) {
        // A seed point's distances need a known coordinate system: said once, and the rows still read.
        if (!flags->seedPointsNonEmpty && unitFactor_ < 0.0) {
            flags->seedPointsInvalid = true;
            if (FAILED(hr = AddClassMessage(kMsgClassNeedsKnownCoordinateSystem, rows.ClassName()))) {
                return hr;
            }
        }
        flags->seedPointsNonEmpty = true;
        const LONG oid = rows.ObjectId();
        VRPRouteRecord* record = nullptr;
        if (FAILED(hr = ReadRowRoute(rows, kRouteSeedPointsRouteName,
                                     "ProcessRouteSeedPoints: route hash table lookup failure", &record))) {
            return hr;
        }
        if (record) {
            if (record->seedPointObjectId < 0) {
                record->seedPointObjectId = oid;
                ++routesWithSeedPoint;
            } else {
                // The first row of a route stays its seed point.
                rows.SetInvalid(true);
                hr = AddRowMessage(kMsgSecondSeedPoint, rows.ClassName(), static_cast<int32_t>(oid),
                                   record->seedPointObjectId);
            }
        }
        if (FAILED(hr)) {
            return hr;
        }

        HxCore::Variant typeValue;
        if (FAILED(hr = rows.Read(kRouteSeedPointsSeedPointType, &typeValue))) {
            return hr;
        }
        // Converted without a type test: a value with no integer counts as static.
        const int32_t type = VariantAsInteger(typeValue, VRP::Seed_zone::kStatic);
        if (type == VRP::Seed_zone::kStatic || type == VRP::Seed_zone::kDynamic) {
            seenType[type] = true;
        } else if (FAILED(hr = rows.Fault(kMsgInvalidSeedPointType))) {
            return hr;
        }
        double x = 0.0;
        double y = 0.0;
        if (type == VRP::Seed_zone::kStatic) {
            bool empty = true;
            if (FAILED(hr = ReadRowPoint(rows.Row(), &empty, &x, &y))) {
                return hr;
            }
            if (empty) {
                flags->seedPointsInvalid = true;
                if (FAILED(hr = rows.Message(kMsgStaticSeedPointWithoutGeometry))) {
                    return hr;
                }
                continue;
            }
        }
        if (rows.Invalid()) {
            flags->seedPointsInvalid = true;
            continue;
        }
        if (!record || !record->route) {
            continue;
        }
        VRP::Seed_zone* const zone = VRP::Seed_zone::create(*folder_, type, record->route->MaxOrderCount);
        if (!zone) {
            return FormatVRPError(E_OUTOFMEMORY, "ProcessRouteSeedPoints: out of memory", __LINE__);
        }
        // A dynamic seed point follows its orders: its geometry is not read.
        zone->set_seed(x, y);
        record->route->sequence()->set_zone(zone);
    }
    if (FAILED(hr)) {
        return hr;
    }

    if (routesWithSeedPoint > 0 && routesWithSeedPoint < routeRecords_.size()) {
        flags->seedPointsInvalid = true;
        const std::u16string_view routesClass = VRPClassName(VRPClass::kRoutes);
        for (const auto& [routeOid, record] : routeRecords_) {
            if (record.seedPointObjectId >= 0) {
                continue;
            }
            HxCore::String name;
            if (FAILED(hr = ReadStoredText(VRPClass::kRoutes, routeOid, kRoutesName, &name)) ||
                FAILED(hr = AddRowMessage(kMsgRouteWithoutSeedPoint, routesClass, name.View()))) {
                return hr;
            }
        }
    }
    if (seenType[0] && seenType[1]) {
        flags->seedPointsInvalid = true;
        return AddRowMessage(kMsgMixedSeedPointTypes, VRPClassName(VRPClass::kRouteSeedPoints));
    }
    return S_OK;
}

}  // namespace meridane
