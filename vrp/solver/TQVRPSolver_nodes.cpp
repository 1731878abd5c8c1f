// What the solve learns about every depot and order once they are located: the internal OD's Status of
// each location carried back to its row, the time zone it lies in, the side the OD solver kept for a No
// U-turn order, the routes bound to their depots, and the node of the cost matrix that stands for each.

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPMatrixNodes.h"
#include "vrp/solver/VRPRowRules.h"

namespace meridane {

namespace {

// ReportOriginStatus words status 2 as a barrier without a network element and any other status it
// receives as a non-traversable element. CopyOriginsStatusToDepotsAndOrders lets only 0, 2 and 3
// through, so a further value needs handling in both places.
constexpr int32_t kLocatedStatus = 0;
constexpr int32_t kNoNetworkElementStatus = 2;
constexpr int32_t kNotTraversableStatus = 3;
constexpr int32_t kNoUTurn = 3;
// With ignoreInvalidLocations_ set, an order whose assignmentRule is 3 or higher is left out when
// it has no usable location; a lower rule makes the same order count as invalid.
constexpr int32_t kFirstLeftOutRule = 3;
constexpr LONG kJunctionElement = 1;
constexpr LONG kEdgeElement = 2;
constexpr LONG kAlongDirection = 1;
constexpr LONG kAgainstDirection = 2;

// Nothing is converted: a null, an empty value or an integer of another width gives the fallback.
// For a Status the fallback is -1, which stops the copy as unexpected; for a depot's curb approach
// it is 0.
int32_t AsInteger(const VARIANT& value, int32_t otherwise) noexcept {
    return value.vt == VT_I4 ? value.lVal : otherwise;
}

// The one zone of every location counted: the first zone seen, until a second, different one is seen.
struct ZoneCount {
    int32_t first = -1;
    int32_t second = -1;

    // Zones 5, 5, 7 leave first = 5 and second = 7, and later zones change nothing because two
    // different ones already settle the answer. Since -1 marks an empty slot, counting a zone of
    // -1 leaves no trace.
    void Count(int32_t zone) noexcept {
        if (first == -1) {
            first = zone;
        } else if (second == -1 && zone != first) {
            second = zone;
        }
    }

    // Zones 5, 5 give 5; zones 5, 7 give -1. No counted zone gives -1 as well, so a caller cannot
    // tell "none" from "several".
    LONG Single() const noexcept { return first != -1 && second == -1 ? first : -1; }
};

}  // namespace

// Success has two meanings here: S_OK when the row was reported and the location still counts as
// invalid, S_FALSE when the order was left out instead. A failure code means the reporting itself
// broke down. Callers that pass mayLeaveOut must therefore compare with S_FALSE, as a plain
// success test hides the difference.
HRESULT TQVRPSolver::ReportOriginStatus(VRPClass vrpClass,
                                        int32_t oid,
                                        int32_t status,
                                        bool mayLeaveOut) noexcept {
    ITable* const table = VRPClassTable(vrpClass);
    const VRPField nameField = vrpClass == VRPClass::kDepots ? kDepotsName : kOrdersName;
    ComPtr<IRow> row;
    HxCore::Variant name;
    HxCore::String label;
    HRESULT hr = table->GetRow(oid, row.GetAddressOf());
    if (FAILED(hr) || FAILED(hr = row->get_Value(FieldIndex(nameField), &name))) {
        return hr;
    }
    if (!FormatRowLabel(u"Name", name, oid, &label)) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    const uint16_t message = status == kNoNetworkElementStatus ? kMsgBarrierWithoutNetworkElement
                                                               : kMsgLocationOnNonTraversableElement;
    // The status and the message go out before the decision on leaving the order out, so an order
    // that is left out still shows its reason.
    if (FAILED(hr = StoreLocationStatus(row.Get(), status)) ||
        FAILED(hr = AddRowMessage(message, VRPClassName(vrpClass), label.View()))) {
        return hr;
    }
    if (vrpClass != VRPClass::kOrders || !mayLeaveOut) {
        return S_OK;
    }
    // An order the solve may do without is left out and no longer names a route position.
    const auto record = orderRecords_.find(oid);
    // An order without a record fails this test and counts as invalid, since its assignment rule
    // is unknown.
    if (ignoreInvalidLocations_ != VARIANT_FALSE && record != orderRecords_.end() &&
        record->second.assignmentRule >= kFirstLeftOutRule) {
        const HxCore::Variant null = HxCore::Variant::Null();
        // Route name and sequence are cleared together and stored once, so the row is not left
        // with a sequence on no route.
        if (FAILED(hr = row->put_Value(FieldIndex(kOrdersRouteName), null)) ||
            FAILED(hr = row->put_Value(FieldIndex(kOrdersSequence), null)) || FAILED(hr = row->Store())) {
            return hr;
        }
        return S_FALSE;
    }
    return S_OK;
}

// Each internal origin leads back to its row through originDepots_ or originOrders_; an origin in
// neither map is passed over. Located rows get their time zone, the others lose their engine
// object and are reported. The boolean flags are only ever raised here, so the caller must have
// cleared them, while singleTimeZone is written once all origins are read.
HRESULT TQVRPSolver::CopyOriginsStatusToDepotsAndOrders(InputFlags* flags) noexcept {
    if (!internalOrigins_ || !internalODSolver_ || originsStatusField_ < 0 || !folder_) {
        return FormatVRPError(E_UNEXPECTED, "CopyOriginsStatusToDepotsAndOrders: no internal OD problem",
                              __LINE__);
    }
    ComPtr<ICursor> cursor;
    HRESULT hr = internalOrigins_->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ZoneCount zones;
    for (;;) {
        ComPtr<IRow> origin;
        // The end of the rows and a failed read both leave the loop. The check after the loop
        // tells them apart, because a normal end leaves a success code in hr.
        if ((hr = cursor->NextRow(origin.GetAddressOf())) != S_OK || !origin) {
            break;
        }
        LONG oid = -1;
        HxCore::Variant statusValue;
        if (FAILED(hr = origin->get_OID(&oid)) ||
            FAILED(hr = origin->get_Value(originsStatusField_, &statusValue))) {
            return hr;
        }
        const int32_t status = AsInteger(statusValue, -1);
        LONG zone = -1;
        // Only a located origin is asked for its time zone; for the two failure values zone stays
        // -1 and is not used.
        if (status == kLocatedStatus) {
            if (FAILED(internalODSolver_->GetOriginTimeZone(oid, &zone))) {
                return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
            }
        } else if (status != kNoNetworkElementStatus && status != kNotTraversableStatus) {
            return FormatVRPError(E_UNEXPECTED, "CopyOriginsStatusToDepotsAndOrders: unexpected Status value",
                                  __LINE__);
        }

        if (const auto depot = originDepots_.find(oid); depot != originDepots_.end()) {
            const auto record = depotRecords_.find(depot->second);
            if (record == depotRecords_.end()) {
                return FormatVRPError(
                    E_UNEXPECTED, "CopyOriginsStatusToDepotsAndOrders: depots hash table failure", __LINE__);
            }
            if (status == kLocatedStatus) {
                record->second.timeZone = zone;
                zones.Count(zone);
                continue;
            }
            // A depot the network cannot reach fails the solve whatever IgnoreInvalidLocations says.
            flags->locatedDepotsInvalid = true;
            if (record->second.depot) {
                (void)folder_->remove_depot(record->second.depot);
            }
            // The record goes last because it holds the pointer needed to remove the engine depot.
            // The ObjectID for the report comes from originDepots_, which the erase does not
            // touch. Routes that name this depot later find no record, and
            // SetRouteDepotsAndTimeZones raises missingDepot.
            depotRecords_.erase(record);
            if (FAILED(hr = ReportOriginStatus(VRPClass::kDepots, depot->second, status, false))) {
                return hr;
            }
        } else if (const auto order = originOrders_.find(oid); order != originOrders_.end()) {
            const auto record = orderRecords_.find(order->second);
            if (record == orderRecords_.end()) {
                return FormatVRPError(
                    E_UNEXPECTED, "CopyOriginsStatusToDepotsAndOrders: orders hash table failure", __LINE__);
            }
            VRPOrderRecord& values = record->second;
            if (status == kLocatedStatus) {
                values.timeZone = zone;
                zones.Count(zone);
                // On a one-way edge the OD solver keeps the one side a No U-turn order can be served from.
                LONG kept = kNoUTurn;
                // The && keeps the OD solver from being asked about orders with another curb
                // approach; for these kept stays 3 and the effective approach is untouched. An
                // answer of 3 does the same for a No U-turn order, whose side then remains open.
                if (values.curbApproach == kNoUTurn &&
                    FAILED(hr = internalODSolver_->GetOriginCurbApproach(oid, &kept))) {
                    return hr;
                }
                if (kept != kNoUTurn) {
                    values.effectiveCurbApproach = kept;
                }
                continue;
            }
            if (values.order) {
                (void)folder_->remove_order(values.order);
                // Unlike a depot's record, the order's stays in the table: ReportOriginStatus
                // still reads its assignmentRule, and the null pointer makes SetOrderNodeIDs skip
                // it.
                values.order = nullptr;
            }
            if (FAILED(hr = ReportOriginStatus(VRPClass::kOrders, order->second, status, true))) {
                return hr;
            }
            // hr still holds the result of ReportOriginStatus, so nothing may overwrite it between
            // that call and this test.
            if (hr == S_FALSE) {
                flags->locatedOrdersLeftOut = true;
            } else {
                flags->locatedOrdersInvalid = true;
            }
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    flags->singleTimeZone = zones.Single();
    return S_OK;
}

// The counterpart of CopyOriginsStatusToDepotsAndOrders for a matrix supplied from outside. It
// first has the network elements under all locations looked up, source by source, and then goes
// through the records once more to hand each zone to its depot or order. Without location records
// it returns at once and leaves the flags alone.
HRESULT TQVRPSolver::SetExternalTimeZonesForDepotsAndOrders(InputFlags* flags) noexcept {
    if (locationRecords_.empty()) {
        return S_OK;
    }
    if (!folder_ || !networkQuery_) {
        return FormatVRPError(E_UNEXPECTED, "SetExternalTimeZonesForDepotsAndOrders: no network", __LINE__);
    }
    // One element query per source, over the object ids of its locations.
    HRESULT hr = S_OK;
    // The outer loop has no step of its own because the inner one moves run to the first record of
    // the next source. This needs the records of one source to lie next to each other, and those
    // of one object id within it too.
    for (auto run = locationRecords_.begin(); run != locationRecords_.end();) {
        const int32_t sourceId = run->first.first;
        ComPtr<IOidSet> oids;
        if (FAILED(CreateRunningInstance(CLSID_OidSet, &oids))) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        int32_t last = -1;
        for (; run != locationRecords_.end() && run->first.first == sourceId; ++run) {
            // Several depots or orders may lie on the same network object; comparing with the
            // previous id adds it to the set once.
            if (run->first.second != last && FAILED(hr = oids->Add(run->first.second))) {
                return hr;
            }
            last = run->first.second;
        }
        if (FAILED(hr = FindExternalLocationElements(sourceId, oids.Get()))) {
            return hr;
        }
    }
    ZoneCount zones;
    for (auto& [key, record] : locationRecords_) {
        const bool depot = record.depotObjectId >= 1;
        if (!depot && record.orderObjectId < 1) {
            return FormatVRPError(E_UNEXPECTED, "SetExternalTimeZonesForDepotsAndOrders: unexpected flag",
                                  __LINE__);
        }
        // elementId is filled in by FindExternalLocationElements, so a value below 1 at this point
        // means that no returned element matched the record.
        if (record.elementId < 1) {
            // No network element lies under the location.
            if (depot) {
                flags->locatedDepotsInvalid = true;
                if (const auto found = depotRecords_.find(record.depotObjectId);
                    found != depotRecords_.end()) {
                    if (found->second.depot) {
                        (void)folder_->remove_depot(found->second.depot);
                    }
                    depotRecords_.erase(found);
                }
            } else {
                flags->locatedOrdersInvalid = true;
                if (const auto found = orderRecords_.find(record.orderObjectId);
                    found != orderRecords_.end() && found->second.order) {
                    (void)folder_->remove_order(found->second.order);
                    found->second.order = nullptr;
                }
            }
            // An order of an external matrix is never left out.
            if (FAILED(hr = ReportOriginStatus(depot ? VRPClass::kDepots : VRPClass::kOrders,
                                               depot ? record.depotObjectId : record.orderObjectId,
                                               kNoNetworkElementStatus, false))) {
                return hr;
            }
            continue;
        }
        if (depot) {
            // A depot without a record is passed over and its zone not counted, whereas an order
            // without one ends the solve with an error below.
            if (const auto found = depotRecords_.find(record.depotObjectId); found != depotRecords_.end()) {
                found->second.timeZone = record.timeZone;
                zones.Count(record.timeZone);
            }
            continue;
        }
        const auto found = orderRecords_.find(record.orderObjectId);
        if (found == orderRecords_.end()) {
            return FormatVRPError(
                E_UNEXPECTED, "SetExternalTimeZonesForDepotsAndOrders: orders hash table failure", __LINE__);
        }
        found->second.timeZone = record.timeZone;
        zones.Count(record.timeZone);
    }
    flags->singleTimeZone = zones.Single();
    return S_OK;
}

// Gives the location records of one source their elementId and timeZone. A junction matches by
// object id alone; an edge must also span the record's posAlong, since one source object can be
// split into several edges. Records that match nothing keep the elementId they came with.
HRESULT TQVRPSolver::FindExternalLocationElements(int32_t sourceId, IOidSet* oids) noexcept {
    ComPtr<IEnumNetworkElement> elements;
    ComPtr<INetworkElement> spare;
    ComPtr<INetworkEdge> otherDirection;
    HRESULT hr = S_OK;
    if (FAILED(hr = networkQuery_->EnumerateElements(sourceId, oids, elements.GetAddressOf())) ||
        FAILED(hr = networkQuery_->CreateNetworkElement(kEdgeElement, spare.GetAddressOf())) ||
        FAILED(hr = spare->QueryInterface(IID_PPV_ARGS(otherDirection.GetAddressOf())))) {
        return hr;
    }
    // Without a time zone attribute every matched location gets zone 0, so the count in the caller
    // ends with the single zone 0.
    const bool zoned = timeZoneAttributeId_ >= 0;
    const auto zoneOf = [&](INetworkElement* element, int32_t* zone) {
        LONG value = 0;
        const HRESULT found = zoned ? element->get_TimeZoneIndex(&value) : S_OK;
        *zone = value;
        return found;
    };
    for (;;) {
        ComPtr<INetworkElement> element;
        if ((hr = elements->Next(element.GetAddressOf())) != S_OK || !element) {
            break;
        }
        LONG type = 0;
        LONG oid = -1;
        LONG eid = -1;
        if (FAILED(hr = element->get_ElementType(&type)) || FAILED(hr = element->get_SourceOID(&oid)) ||
            FAILED(hr = element->get_EID(&eid))) {
            return hr;
        }
        // All records on this object are visited, because several depots and orders can share one
        // network object.
        const auto [first, end] = locationRecords_.equal_range(LocationKey{sourceId, oid});
        if (type == kJunctionElement) {
            for (auto it = first; it != end; ++it) {
                it->second.elementId = eid;
                if (FAILED(hr = zoneOf(element.Get(), &it->second.timeZone))) {
                    return hr;
                }
            }
            continue;
        }
        ComPtr<INetworkEdge> edge;
        LONG direction = 0;
        if (FAILED(hr = element->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf()))) ||
            FAILED(hr = edge->get_Direction(&direction))) {
            return hr;
        }
        // Only the along direction is worked on. The opposite one is fetched below for the same
        // EID, so handling it here as well would do the work twice.
        if (direction != kAlongDirection) {
            continue;
        }
        double from = 0.0;
        double to = 0.0;
        // otherDirection and spare are two interfaces of one object, so this query refills spare
        // with the opposite side of the current edge. It must come before the loop below, which
        // may read the zone from spare.
        if (FAILED(hr = networkQuery_->QueryEdge(eid, kAgainstDirection, otherDirection.Get())) ||
            FAILED(hr = edge->get_FromPosition(&from)) || FAILED(hr = edge->get_ToPosition(&to))) {
            return hr;
        }
        for (auto it = first; it != end; ++it) {
            VRPLocationRecord& record = it->second;
            // Where two edges share the position, the lower EID wins.
            if (record.posAlong < from || record.posAlong > to ||
                (record.elementId >= 0 && record.elementId <= eid)) {
                continue;
            }
            record.elementId = eid;
            // The two sides of an edge can lie in different zones, so the zone is read from the
            // side on which the location is served.
            INetworkElement* const side = record.curbAgreesWithSide ? element.Get() : spare.Get();
            if (FAILED(hr = zoneOf(side, &record.timeZone))) {
                return hr;
            }
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

// Must run after the step that fills the depots' time zones and singleTimeZone, as it reads both.
// A route takes the zone of its start depot; the end depot has no say in it.
HRESULT TQVRPSolver::SetRouteDepotsAndTimeZones(InputFlags* flags) noexcept {
    if (!folder_) {
        return FormatVRPError(E_UNEXPECTED, "SetRouteDepotsAndTimeZones: no folder", __LINE__);
    }
    for (auto& [oid, record] : routeRecords_) {
        if (!record.route) {
            continue;
        }
        // The folder's default depot stands in where the route names none, so both pointers are
        // set in all cases.
        VRP::Depot* start = folder_->default_depot();
        if (record.startDepotObjectId < 0) {
            flags->virtualStartDepot = true;
            record.timeZone = flags->singleTimeZone;
        } else if (const auto depot = depotRecords_.find(record.startDepotObjectId);
                   depot == depotRecords_.end() || !depot->second.depot) {
            // The depot was dropped for its location or its values.
            flags->missingDepot = true;
        } else {
            start = depot->second.depot;
            record.timeZone = depot->second.timeZone;
        }
        VRP::Depot* end = folder_->default_depot();
        if (record.endDepotObjectId >= 0) {
            const auto depot = depotRecords_.find(record.endDepotObjectId);
            // The same test as for the start depot: an erased record and a record without an
            // engine depot both count as missing.
            if (depot == depotRecords_.end() || !depot->second.depot) {
                flags->missingDepot = true;
                continue;
            }
            end = depot->second.depot;
        }
        // Once a depot is missing the solve fails; the remaining routes are left as they are.
        if (flags->missingDepot) {
            continue;
        }
        VRP::Route& route = *record.route;
        route.start_depot = start;
        route.start_service_time = record.startDepotServiceTime;
        route.end_depot = end;
        route.end_service_time = record.endDepotServiceTime;
        // The depot stops are brought up to date from the four fields just set, so this call has
        // to follow them.
        if (!route.update_depot_stops()) {
            return FormatVRPError(E_OUTOFMEMORY, "SetRouteDepotsAndTimeZones: out of memory", __LINE__);
        }
    }
    return S_OK;
}

// Runs over the rows rather than the records because the curb approach is read from the row
// itself. A depot the matrix does not hold is an error, since its routes would have no node to
// travel from.
HRESULT TQVRPSolver::SetDepotNodeIDs(ITQODCostMatrix* matrix) noexcept {
    ITable* const depots = VRPClassTable(VRPClass::kDepots);
    if (!matrix || !depots) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    ComPtr<ICursor> cursor;
    HRESULT hr = depots->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    for (;;) {
        ComPtr<IRow> row;
        if ((hr = cursor->NextRow(row.GetAddressOf())) != S_OK || !row) {
            break;
        }
        LONG oid = -1;
        if (FAILED(hr = row->get_OID(&oid))) {
            return hr;
        }
        const auto record = depotRecords_.find(oid);
        // Rows whose depot was dropped earlier are passed over, so their locations need not be in
        // the matrix.
        if (record == depotRecords_.end() || !record->second.depot) {
            continue;
        }
        ComPtr<INetworkLocation> location;
        HxCore::Variant curb;
        LONG index = -1;
        if (FAILED(hr = ReadLocation(row.Get(), location.GetAddressOf())) ||
            FAILED(hr = row->get_Value(FieldIndex(kDepotsCurbApproach), &curb)) ||
            FAILED(hr = MatrixIndexOf(matrix, location.Get(), AsInteger(curb, 0), &index))) {
            return hr;
        }
        if (index < 0) {
            return FormatVRPError(E_UNEXPECTED,
                                  "SetDepotNodeIDs: cannot find depot location in matrix object", __LINE__);
        }
        record->second.depot->node = index;
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT TQVRPSolver::SetOrderNodeIDs(ITQODCostMatrix* matrix) noexcept {
    ITable* const orders = VRPClassTable(VRPClass::kOrders);
    if (!matrix || !orders) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    // The location comes from the row but the side from the record, because effectiveCurbApproach
    // may have been narrowed to one side since the row was read. Looking up the row's own value
    // could pick another origin of the matrix.
    for (auto& [oid, record] : orderRecords_) {
        if (!record.order) {
            continue;
        }
        ComPtr<IRow> row;
        ComPtr<INetworkLocation> location;
        LONG index = -1;
        HRESULT hr = S_OK;
        if (FAILED(hr = orders->GetRow(oid, row.GetAddressOf())) ||
            FAILED(hr = ReadLocation(row.Get(), location.GetAddressOf())) ||
            FAILED(hr = MatrixIndexOf(matrix, location.Get(), record.effectiveCurbApproach, &index))) {
            return hr;
        }
        if (index < 0) {
            return FormatVRPError(E_UNEXPECTED, "SetOrderNodeIDs: cannot find order in matrix object",
                                  __LINE__);
        }
        record.order->node = index;
    }
    return S_OK;
}

}  // namespace meridane
