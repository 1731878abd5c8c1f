// Where the output puts each driver break of the solution. A break at a stop takes the place of its
// neighbouring stop; a break partway along a leg is placed on the street network: a two-stop route from the
// stop before it to the stop after it is solved in the internal route context, and the break stands where
// that route's cumulative impedance reaches the break's share of the leg.

#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/result.h"
#include "host/interfaces/solver_contract.h"
#include "host/interfaces/traversal.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/LocationUtilities.h"
#include "solver/interfaces/route_solver.h"
#include "solver/solver_messages.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/solver/TQVRPResult.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPRowRules.h"

namespace meridane {

namespace {

// The literal is too large for a signed 32-bit integer, hence the cast. Its top bit is set, so
// FAILED is true for it.
constexpr HRESULT kInternalRouteFailure = static_cast<HRESULT>(0x800450E5);
constexpr ConstantBstr kBreaksCaller(u"TQVRPSolver::FindBreaksTQLocation()");
// Serves twice: it selects the edge class of the traversal result and the kind of network element
// created for the time zone query.
constexpr LONG kEdgeElement = 2;
constexpr LONG kAlongDirection = 1;
constexpr LONG kRightSide = 1;

// Stands in for whatever went wrong while the internal stops were written or the internal context
// was cleared; the HRESULT of the failing call is not passed on.
HRESULT InternalRouteFailure() noexcept {
    return RaiseSolverErrorById(kInternalRouteFailure, kMsgInternalRouteProblemFailed, &IID_ITQVRPSolver);
}

HRESULT OutOfMemory() noexcept {
    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
}

// Turns an engine status into an HRESULT. Running out of memory keeps its own code, while other
// failures carry the given text and source line.
HRESULT StopQueryError(int32_t status, const char* text, int32_t line) noexcept {
    if (status == VRP::kOutOfMemory) {
        return OutOfMemory();
    }
    return TQVRPSolver::FormatVRPEngineError(status, text, line);
}

// Recognised by a negative object id on a depot stop. FindBreakPlace refuses such a neighbour
// before a depot record or row would be looked up under that id.
bool IsVirtualDepot(const VRP::Stop_info& info) noexcept {
    return info.kind == VRP::kDepotStop && info.object_id < 0;
}

// A value that cannot be converted, such as Null, gives the fallback, but an Empty variant
// converts to 0 and does not. Callers choose the fallback so that a missing value fails their next
// test.
double AsDouble(const VARIANT& value, double otherwise) noexcept {
    HxCore::Variant number;
    if (FAILED(VariantChangeType(&number, &value, 0, VT_R8))) {
        return otherwise;
    }
    return number.dblVal;
}

}  // namespace

// The neighbouring stop of the break at position that is not a break: the next one (forward) or the
// previous one; S_FALSE when there is none.
HRESULT TQVRPSolver::FindNonBreakStop(const VRP::Route& route,
                                      int32_t position,
                                      bool forward,
                                      VRP::Stop_info* info) noexcept {
    // The route must have a sequence. FindBreaksTQLocation skips routes without one, so it is not
    // tested again here.
    const VRP::Route_segment& sequence = *route.sequence();
    // From position 4 the walk visits 5, 6 and so on when going forward, or 3, 2, 1, 0 when going
    // back, and ends at either end of the sequence.
    for (int32_t i = forward ? position + 1 : position - 1; i >= 0 && i < sequence.count();
         i += forward ? 1 : -1) {
        const int32_t status = sequence.GetStopInfo(i, *info);
        if (status != VRP::kOk) {
            return StopQueryError(status, "FindBreaksTQLocation: pRte->GetStopInfo", __LINE__);
        }
        // Breaks can stand next to each other, so the walk goes on past them until it meets a stop
        // of another kind.
        if (info->kind != VRP::kBreakStop) {
            return S_OK;
        }
    }
    // S_FALSE passes a FAILED test, so callers must compare for it explicitly. In that case info
    // may hold the last break looked at and must not be used.
    return S_FALSE;
}

// Reads what a break needs from its neighbouring stop: shape, name, curb approach, network
// location and time zone. The stop's kind decides which table and which solver record they come
// from.
HRESULT TQVRPSolver::ReadRowAroundBreak(const VRP::Route& route,
                                        const VRP::Stop_info& stop,
                                        ComPtr<IGeometry>* shape,
                                        HxCore::Variant* name,
                                        HxCore::Variant* curbApproach,
                                        ComPtr<INetworkLocation>* location,
                                        LONG* zone) noexcept {
    // The depot reader requires places for the time window; the values are not used here.
    HxCore::Variant windowStart;
    HxCore::Variant windowEnd;
    HRESULT hr = S_OK;
    switch (stop.kind) {
        case VRP::kDepotStop: {
            const auto depot = depotRecords_.find(stop.object_id);
            if (depot == depotRecords_.end()) {
                return FormatVRPError(E_UNEXPECTED, "ReadRowAroundBreak: depots hash table failure",
                                      __LINE__);
            }
            *zone = depot->second.timeZone;
            return ReadDepotsRow(stop.object_id, -1, shape, name, location, curbApproach, &windowStart,
                                 &windowEnd);
        }
        case VRP::kOrderStop: {
            // The time zone and the curb approach come from the solver's own record of the order,
            // while the shape, name and location are read from its table row.
            const auto order = orderRecords_.find(stop.object_id);
            if (order == orderRecords_.end()) {
                return FormatVRPError(E_UNEXPECTED, "ReadRowAroundBreak: orders hash table failure",
                                      __LINE__);
            }
            ComPtr<IRow> row;
            ComPtr<IFeature> feature;
            bool located = false;
            if (FAILED(hr = VRPClassTable(VRPClass::kOrders)->GetRow(stop.object_id, row.GetAddressOf())) ||
                FAILED(hr = row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) ||
                FAILED(hr = feature->get_ShapeCopy(shape->ReleaseAndGetAddressOf())) ||
                FAILED(hr = row->get_Value(FieldIndex(kOrdersName), name)) ||
                FAILED(hr = ReadRowLocation(row.Get(), location, &located))) {
                return hr;
            }
            *curbApproach = HxCore::Variant(int32_t(order->second.effectiveCurbApproach));
            *zone = order->second.timeZone;
            return S_OK;
        }
        case VRP::kRenewalStop: {
            // The stop's object id names a renewal, not a depot. The renewal leads to its depot,
            // whose record and row then supply the same values as for a depot stop. The cast is
            // there because the route is const and get_renewal is called on it as non-const.
            const VRP::Renewal* const renewal = const_cast<VRP::Route&>(route).get_renewal(stop.object_id);
            if (!renewal) {
                return FormatVRPError(E_UNEXPECTED, "ReadRowAroundBreak: pRte->get_renewal", __LINE__);
            }
            const auto depot = depotRecords_.find(renewal->depot->id());
            if (depot == depotRecords_.end()) {
                return FormatVRPError(E_UNEXPECTED, "ReadRowAroundBreak: renewal depots hash table failure",
                                      __LINE__);
            }
            *zone = depot->second.timeZone;
            return ReadDepotsRow(renewal->depot->id(), -1, shape, name, location, curbApproach, &windowStart,
                                 &windowEnd);
        }
        // A break would end up here, but FindNonBreakStop does not return one with S_OK, so
        // reaching this is an internal error.
        default:
            return FormatVRPError(E_FAIL, "ReadRowAroundBreak: unexpected error", __LINE__);
    }
}

HRESULT TQVRPSolver::FindBreaksTQLocation(BreakPlaces* places) noexcept {
    *places = BreakPlaces();
    // Without a solved folder there are no breaks to place, and the caller gets empty lists with a
    // success code.
    VRP::Folder* const folder = SolvedFolder();
    if (!folder) {
        return S_OK;
    }
    // Shared by all breaks of this run: the insert cursor and row buffer for the internal stops,
    // and the list of partway breaks whose routes are still to be solved.
    BreakFeed feed;
    // Without an internal route context the feed stays empty. FindBreakPlace then puts each break
    // at a stop, so nothing touches the missing cursor or buffer.
    if (internalRouteContext_) {
        if (!internalStops_ || FAILED(internalStops_->Insert(VARIANT_TRUE, feed.stops.GetAddressOf())) ||
            FAILED(internalStops_->CreateRowBuffer(feed.buffer.GetAddressOf())) ||
            FAILED(feed.buffer->QueryInterface(IID_PPV_ARGS(feed.feature.GetAddressOf())))) {
            return InternalRouteFailure();
        }
    }
    const VRP::Routes& routes = folder->routes();
    HRESULT hr = S_OK;
    for (int32_t i = 0; i < routes.count(); ++i) {
        const VRP::Route& route = *routes.get_route(i);
        if (!route.sequence() || route.sequence()->count() == 0 || route.break_count() == 0) {
            continue;
        }
        ComPtr<IRow> routeRow;
        HxCore::Variant violated;
        if (FAILED(hr = VRPClassTable(VRPClass::kRoutes)->GetRow(route.id(), routeRow.GetAddressOf())) ||
            FAILED(hr = routeRow->get_Value(FieldIndex(kRoutesViolatedConstraints), &violated))) {
            return hr;
        }
        // An integer in this field marks the route as having violated constraints, and its breaks
        // get no place. Null means none were recorded and lets the route through.
        if (violated.vt == VT_I4 || violated.vt == VT_I2 || violated.vt == VT_UI1) {
            continue;
        }
        for (int32_t b = 0; b < route.break_count(); ++b) {
            if (FAILED(hr = FindBreakPlace(route, b, &feed, places))) {
                return hr;
            }
        }
    }
    // When no break lies partway along a leg, no stops were written, so the route solve and the
    // clean-up after it are left out.
    if (feed.partway.empty()) {
        return S_OK;
    }
    // Stops are inserted through a cursor that may still hold rows, so they are flushed and the
    // cursor is released before the solver reads the table. A failed flush would otherwise show up
    // only as missing routes.
    if (FAILED(feed.stops->Flush())) {
        return InternalRouteFailure();
    }
    feed.stops.Reset();
    // One solve covers the routes of all partway breaks. Placing reads the traversal result of
    // that solve, so the order is fixed.
    if (FAILED(hr = SolveBreakRoutes()) || FAILED(hr = PlacePartwayBreaks(feed.partway, places))) {
        return hr;
    }
    // The temporary stops and the traversal are removed so that the next use of the internal
    // context does not meet rows of this run.
    ComPtr<ISolveContextEdit> edit;
    if (FAILED(EditOf(internalRouteContext_.Get(), &edit)) || FAILED(edit->ClearRows()) ||
        FAILED(edit->ClearTraversalResult())) {
        return InternalRouteFailure();
    }
    return S_OK;
}

HRESULT TQVRPSolver::FindBreakPlace(const VRP::Route& route,
                                    int32_t index,
                                    BreakFeed* feed,
                                    BreakPlaces* places) noexcept {
    int32_t position = -1;
    double fraction = 0.0;
    double x = 0.0;
    double y = 0.0;
    // Gives the break's position in the sequence and the share of the leg, from 0 to 1, at which
    // it falls. The coordinates are required by the call and not used.
    int32_t status = route.GetBreakStopPosition(index, position, fraction, x, y);
    if (status != VRP::kOk) {
        return StopQueryError(status, "FindBreaksTQLocation: pRte->GetBreakStopPosition", __LINE__);
    }
    VRP::Stop_info info;
    if ((status = route.sequence()->GetStopInfo(position, info)) != VRP::kOk) {
        return StopQueryError(status, "FindBreaksTQLocation: pRte->GetStopInfo1", __LINE__);
    }
    // A break at the end of the route gets no entry in the places at all, so the lists can be
    // shorter than the number of breaks.
    if (info.end_of_route_break != 0) {
        return S_OK;
    }
    const int32_t breakOid = info.object_id;
    HRESULT hr = S_OK;
    // Exact comparison is meant here: 0 and 1 stand for the two ends of the leg. Without an
    // internal route context any other share is rounded to a stop as well: 0.7 takes the next
    // stop, while 0.3 and exactly 0.5 take the previous one.
    if (fraction == 0.0 || fraction == 1.0 || !internalRouteContext_) {
        // At a stop: the next stop from beyond half the leg, else the previous one.
        const bool after = fraction > 0.5;
        VRP::Stop_info neighbour;
        if (FAILED(hr = FindNonBreakStop(route, position, after, &neighbour))) {
            return hr;
        }
        // S_FALSE means the sequence holds no stop other than breaks on that side, which leaves
        // nothing to place the break at.
        if (hr == S_FALSE) {
            return FormatVRPError(E_UNEXPECTED,
                                  after ? "FindBreaksTQLocation: no after non-break stop"
                                        : "FindBreaksTQLocation: no before non-break stop",
                                  __LINE__);
        }
        if (IsVirtualDepot(neighbour)) {
            return FormatVRPError(E_UNEXPECTED, "FindBreaksTQLocation: break between virtual depots",
                                  __LINE__);
        }
        // The name and curb approach are read along with the rest but dropped; a break at a stop
        // takes over only the location, shape and time zone.
        ComPtr<IGeometry> shape;
        ComPtr<INetworkLocation> location;
        HxCore::Variant name;
        HxCore::Variant curbApproach;
        LONG zone = -1;
        if (FAILED(
                hr = ReadRowAroundBreak(route, neighbour, &shape, &name, &curbApproach, &location, &zone))) {
            return hr;
        }
        return AppendBreakPlace(breakOid, std::move(location), std::move(shape), zone, places);
    }

    // Partway: an empty place now, found once the two-stop route is solved.
    ComPtr<INetworkLocation> location;
    // The empty point and location are entered in the places now, and PlacePartwayBreak later
    // writes into these same objects. The time zone of -1 is overwritten at that time too.
    ComPtr<IPoint> point;
    if (FAILED(hr = CreateRunningInstance(CLSID_NetworkLocation, &location)) ||
        FAILED(hr = HxCreateInstance(CLSID_Point, nullptr, CLSCTX_ALL, IID_PPV_ARGS(point.GetAddressOf())))) {
        return hr;
    }
    if (FAILED(hr = AppendBreakPlace(breakOid, std::move(location), ComPtr<IGeometry>(point.Get()), -1,
                                     places))) {
        return hr;
    }
    // The break's object id serves as the route name. Both stops of the break carry it, so break
    // 17 gets a route "17" of its own and many breaks can share one solve.
    HxCore::String routeName;
    if (!routeName.Format(u"%ld", long(breakOid))) {
        return OutOfMemory();
    }
    // A failed string allocation leaves a variant of another type, so the type is checked before
    // the value goes into the buffer.
    HxCore::Variant routeNameValue(routeName.View());
    if (routeNameValue.vt != VT_BSTR) {
        return OutOfMemory();
    }
    // Set once before the loop, because both stops are inserted from this buffer and belong to the
    // same route.
    if (FAILED(feed->buffer->put_Value(stopFields_[kStopRouteName], routeNameValue))) {
        return InternalRouteFailure();
    }
    // The object id of the row inserted for the stop before the break. It is the key by which
    // PlacePartwayBreaks finds the break of a solved route.
    int32_t firstStop = -1;

    static constexpr struct {
        bool forward;
        const char* missing;
        const char* virtualDepot;
    } kEnds[] = {
        {false, "FindBreaksTQLocation: no before stop for partway break",
         "FindBreaksTQLocation: virtual depot before partway break"},
        {true, "FindBreaksTQLocation: no after stop for partway break",
         "FindBreaksTQLocation: virtual depot after partway break"},
    };

    // Sequence 1 is the stop before the break and sequence 2 the stop after it, so the internal
    // route runs in the direction of the leg and the share can be measured from its start.
    for (int32_t sequence = 1; sequence <= 2; ++sequence) {
        const auto& end = kEnds[sequence - 1];
        VRP::Stop_info neighbour;
        if (FAILED(hr = FindNonBreakStop(route, position, end.forward, &neighbour))) {
            return hr;
        }
        if (hr == S_FALSE) {
            return FormatVRPError(E_UNEXPECTED, end.missing, __LINE__);
        }
        if (IsVirtualDepot(neighbour)) {
            return FormatVRPError(E_UNEXPECTED, end.virtualDepot, __LINE__);
        }
        ComPtr<IGeometry> shape;
        ComPtr<INetworkLocation> stopLocation;
        HxCore::Variant name;
        HxCore::Variant curbApproach;
        LONG zone = -1;
        if (FAILED(hr = ReadRowAroundBreak(route, neighbour, &shape, &name, &curbApproach, &stopLocation,
                                           &zone))) {
            return hr;
        }
        HxCore::Variant oid;
        const HxCore::Variant none = HxCore::Variant::Null();
        // The feature is another interface of the row buffer, so the shape set through it is
        // inserted together with the values written to the buffer.
        if (FAILED(feed->feature->putref_Shape(shape.Get())) ||
            FAILED(PopulateInternalStopRow(stopLocation.Get(), curbApproach, name, sequence, none, none, 0.0,
                                           feed->buffer.Get())) ||
            FAILED(feed->stops->InsertRow(feed->buffer.Get(), &oid))) {
            return InternalRouteFailure();
        }
        // Only the first stop's id is kept. It is converted to a 32-bit integer to be comparable
        // with the first-stop field of the solved routes.
        if (sequence == 1) {
            HxCore::Variant stopOid(oid);
            if (FAILED(hr = stopOid.ChangeType(VT_I4))) {
                return hr;
            }
            firstStop = stopOid.lVal;
        }
    }
    try {
        // Recorded only after both stops have been inserted, so each entry stands for a complete
        // two-stop route.
        feed->partway.push_back(PartwayBreak{breakOid, fraction, firstStop});
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    return S_OK;
}

// Adds one break to the four parallel lists; the same index in each belongs to the same break. If
// memory runs out between two of them their lengths can differ, so the places must not be read
// after a failure.
HRESULT TQVRPSolver::AppendBreakPlace(int32_t breakOid,
                                      ComPtr<INetworkLocation> location,
                                      ComPtr<IGeometry> shape,
                                      LONG zone,
                                      BreakPlaces* places) noexcept {
    try {
        places->objectIds.push_back(breakOid);
        places->locations.push_back(std::move(location));
        places->shapes.push_back(std::move(shape));
        places->timeZones.push_back(zone);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    return S_OK;
}

HRESULT TQVRPSolver::SolveBreakRoutes() noexcept {
    ComPtr<IGPMessages> messages;
    ComPtr<ITQSolverImpl> impl;
    VARIANT_BOOL partial = VARIANT_FALSE;
    HRESULT hr = S_OK;
    // No output lines are requested, because the break's point is computed from the source
    // features of the traversed edges. The messages of this solve go to an object of its own, not
    // to the user's messages.
    if (FAILED(hr = internalRouteSolver_->put_OutputLines(static_cast<ULONG>(zantTQOutputLineNone))) ||
        FAILED(hr = CreateRunningInstance(CLSID_GPMessages, &messages)) ||
        FAILED(hr = internalRouteSolver_->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf()))) ||
        FAILED(hr = impl->put_Caller(kBreaksCaller))) {
        return hr;
    }
    // The cancel tracker of the outer solve is passed on, so cancelling reaches this inner solve
    // as well.
    if (FAILED(hr = impl->ExecuteSolve(internalRouteContext_.Get(), messages.Get(), cancelTracker_.Get(),
                                       &partial))) {
        return hr;
    }
    // A partial solution may lack the route of some break, and that break would keep its empty
    // point, so it is treated as an error.
    if (partial != VARIANT_FALSE) {
        return FormatVRPError(E_UNEXPECTED, "FindBreaksTQLocation: partial solution", __LINE__);
    }
    return S_OK;
}

// The fields of the traversal edges that placing a break reads.
HRESULT TQVRPSolver::FindTraversalFields(ITraversalResult* traversal,
                                         IFeatureClass* edges,
                                         TraversalFields* fields) noexcept {
    HRESULT hr = S_OK;
    try {
        // The field names depend on the impedance attribute: for one called "Minutes" they are
        // Attr_Minutes and Cumul_Minutes. The cumulative name is kept because PlacePartwayBreak
        // also needs it for its where clause.
        const std::u16string attribute(impedanceAttributeName_.View());
        fields->cumulName = u"Cumul_" + attribute;
        const std::u16string named[] = {u"RouteID", u"EID", u"Attr_" + attribute, fields->cumulName};
        // Runs parallel to the names above: position i of one belongs to position i of the other,
        // so an added field needs an entry in both.
        LONG* const indexes[] = {&fields->routeId, &fields->eid, &fields->attr, &fields->cumul};
        for (size_t i = 0; i < std::size(named); ++i) {
            if (FAILED(hr = FindFieldIndex(edges, named[i], indexes[i]))) {
                return hr;
            }
        }
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    // These four field names are not fixed here. The traversal result is asked for the name it
    // uses for each role, and that name is then looked up in the edge class.
    const LONG roles[] = {host::TraversalField::kSourceID, host::TraversalField::kSourceOID,
                          host::TraversalField::kFromPosition, host::TraversalField::kToPosition};
    LONG* const roleIndexes[] = {&fields->sourceId, &fields->sourceOid, &fields->fromPosition,
                                 &fields->toPosition};
    for (size_t i = 0; i < std::size(roles); ++i) {
        HxCore::BString name;
        if (FAILED(hr = traversal->get_FieldName(roles[i], &name)) ||
            FAILED(hr = FindFieldIndex(edges, name.View(), roleIndexes[i]))) {
            return hr;
        }
    }
    // An absent field gives a negative index rather than a failure, so all eight are checked here
    // once and the code that reads edge rows can rely on them.
    for (const LONG index : {fields->routeId, fields->eid, fields->attr, fields->cumul, fields->sourceId,
                             fields->sourceOid, fields->fromPosition, fields->toPosition}) {
        if (index < 0) {
            return FormatVRPError(E_UNEXPECTED, "FindBreaksTQLocation: cannot find traversal edge element",
                                  __LINE__);
        }
    }
    return S_OK;
}

// Goes through the solved internal routes and matches each to its break by the object id of its
// first stop, then turns the break's share of the leg into an impedance to look for along that
// route.
HRESULT TQVRPSolver::PlacePartwayBreaks(const std::vector<PartwayBreak>& partway,
                                        BreakPlaces* places) noexcept {
    ComPtr<ITraversalResult> traversal;
    ComPtr<IFeatureClass> edges;
    ComPtr<ILocator> locator;
    HRESULT hr = internalRouteContext_->get_TraversalResult(traversal.GetAddressOf());
    if (SUCCEEDED(hr) && !traversal) {
        return FormatVRPError(E_UNEXPECTED, "FindBreaksTQLocation: cannot find traversal edge element",
                              __LINE__);
    }
    if (FAILED(hr) || FAILED(hr = traversal->get_ElementClass(kEdgeElement, edges.GetAddressOf())) ||
        FAILED(hr = internalRouteContext_->get_Locating(locator.GetAddressOf()))) {
        return hr;
    }
    if (!edges || !locator) {
        return E_UNEXPECTED;
    }
    TraversalFields fields;
    LONG totalField = -1;
    HxCore::String totalName;
    // The route's total follows the same naming as the edge fields, for example Total_Minutes.
    if (!totalName.Assign(u"Total_") || !totalName.Append(impedanceAttributeName_.View())) {
        return OutOfMemory();
    }
    if (FAILED(hr = FindTraversalFields(traversal.Get(), edges.Get(), &fields))) {
        return hr;
    }
    if (FAILED(hr = FindFieldIndex(internalRoutes_.Get(), totalName.View(), &totalField))) {
        return hr;
    }
    if (totalField < 0) {
        return FormatVRPError(E_UNEXPECTED, "FindBreaksTQLocation: totalImp == 0.0", __LINE__);
    }
    ComPtr<ICursor> cursor;
    ComPtr<IRow> row;
    // No filter is given, so the loop sees every row of the internal routes. That is why a route
    // that matches no partway break is an error below.
    if (FAILED(hr = internalRoutes_->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()))) {
        return hr;
    }
    while ((hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
        HxCore::Variant first;
        HxCore::Variant total;
        LONG routeOid = -1;
        if (FAILED(hr = row->get_Value(routesFirstStopField_, &first)) ||
            FAILED(hr = row->get_Value(totalField, &total)) || FAILED(hr = row->get_OID(&routeOid))) {
            return hr;
        }
        const int32_t firstStop = VariantAsInteger(first, -1);
        const PartwayBreak* found = nullptr;
        for (const PartwayBreak& entry : partway) {
            if (entry.firstStop == firstStop) {
                found = &entry;
                break;
            }
        }
        if (!found) {
            return FormatVRPError(E_UNEXPECTED, "FindBreaksTQLocation: cannot find break", __LINE__);
        }
        const double totalImpedance = AsDouble(total, 0.0);
        // Without impedance the share has no point to refer to. A total that is Null was read as 0
        // and ends here too.
        if (totalImpedance == 0.0) {
            return FormatVRPError(E_UNEXPECTED, "FindBreaksTQLocation: totalImp == 0.0", __LINE__);
        }
        // The share becomes a cumulative impedance: with a total of 20 and a share of 0.25, the
        // break stands where the route reaches 5.
        if (FAILED(hr = PlacePartwayBreak(*found, routeOid, totalImpedance * found->fraction, traversal.Get(),
                                          edges.Get(), locator.Get(), fields, places))) {
            return hr;
        }
    }
    // The cursor ends with a success code other than S_OK, which must not reach the caller; only
    // real failures are passed on.
    return FAILED(hr) ? hr : S_OK;
}

HRESULT TQVRPSolver::PlacePartwayBreak(const PartwayBreak& entry,
                                       LONG routeOid,
                                       double target,
                                       ITraversalResult* traversal,
                                       IFeatureClass* edges,
                                       ILocator* locator,
                                       const TraversalFields& fields,
                                       BreakPlaces* places) noexcept {
    // The edges of the route that reach the target; the one with the smallest cumulative impedance (the
    // earliest in traversal order on ties) is where the route reaches it, whatever order the rows come in.
    HxCore::String where;
    HxCore::String value;
    try {
        value = ValueToUSString(target);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    // For route 3 and a target of 5 on the attribute "Minutes" the clause reads "RouteID = 3 AND
    // Cumul_Minutes >= 5". An empty number would make it malformed, so that is caught first.
    if (value.IsEmpty() ||
        !where.Format(u"%s = %ld AND %s >= %s", std::u16string_view(u"RouteID"), long(routeOid),
                      std::u16string_view(fields.cumulName), value.View())) {
        return OutOfMemory();
    }
    // A clause that cannot be made must not reach the filter as none, which would select every edge.
    const HxCore::BString clause(where.View());
    if (clause.IsNull()) {
        return OutOfMemory();
    }
    ComPtr<IQueryFilter> filter;
    ComPtr<ICursor> cursor;
    HRESULT hr = CreateRunningInstance(CLSID_QueryFilter, &filter);
    if (FAILED(hr) || FAILED(hr = filter->put_WhereClause(clause)) ||
        FAILED(hr = edges->Search(filter.Get(), VARIANT_FALSE, cursor.GetAddressOf()))) {
        return hr;
    }
    ComPtr<IRow> best;
    double bestCumul = std::numeric_limits<double>::infinity();
    for (ComPtr<IRow> row; (hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row;) {
        HxCore::Variant cumul;
        if (FAILED(hr = row->get_Value(fields.cumul, &cumul))) {
            return hr;
        }
        // A cumulative value that cannot be read counts as infinite, so such an edge is not
        // chosen.
        const double c = AsDouble(cumul, std::numeric_limits<double>::infinity());
        // The comparison is strict, so of two edges with the same cumulative impedance the one
        // read first is kept.
        if (c < bestCumul) {
            bestCumul = c;
            // The chosen row is held while the cursor moves on and is read after the loop, so the
            // cursor must hand out a separate row object at each step.
            best = row;
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (!best) {
        return FormatVRPError(E_UNEXPECTED, "FindBreaksTQLocation: cannot find traversal edge element",
                              __LINE__);
    }
    // The order of the indexes fixes the meaning of values[0] to values[5], which are picked out
    // by number below; both must be changed together.
    HxCore::Variant values[6];
    const LONG indexes[6] = {fields.attr,     fields.fromPosition, fields.toPosition,
                             fields.sourceId, fields.sourceOid,    fields.eid};
    for (int32_t i = 0; i < 6; ++i) {
        if (FAILED(hr = best->get_Value(indexes[i], &values[i]))) {
            return hr;
        }
    }
    const double impedance = AsDouble(values[0], 0.0);
    const double p0 = AsDouble(values[1], 0.0);
    const double p1 = AsDouble(values[2], 0.0);
    const int32_t sourceId = VariantAsInteger(values[3], -1);
    const int32_t sourceOid = VariantAsInteger(values[4], -1);
    const int32_t eid = VariantAsInteger(values[5], -1);

    ComPtr<IPolyline> sourceShape;
    if (FAILED(hr = ReadTraversedSource(traversal, sourceId, sourceOid, &sourceShape))) {
        return hr;
    }
    // Zone 0 applies when the network has no time zone attribute. Otherwise the zone comes from
    // the edge on which the break stands.
    LONG zone = 0;
    if (timeZoneAttributeId_ >= 0) {
        ComPtr<INetworkElement> element;
        ComPtr<INetworkEdge> edge;
        if (!networkQuery_) {
            return E_UNEXPECTED;
        }
        // The element and the edge are two interfaces of one object: QueryEdge fills it through
        // the edge, and the time zone is then asked for through the element.
        if (FAILED(hr = networkQuery_->CreateNetworkElement(kEdgeElement, element.GetAddressOf())) ||
            FAILED(hr = element->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf()))) ||
            FAILED(hr = networkQuery_->QueryEdge(eid, kAlongDirection, edge.Get())) ||
            FAILED(hr = networkQuery_->get_TimeZoneIndex(element.Get(), &zone))) {
            return hr;
        }
    }
    // Finds the entry FindBreakPlace appended for this break. An index equal to the list's size
    // means none was found.
    size_t at = places->objectIds.size();
    for (size_t i = 0; i < places->objectIds.size(); ++i) {
        if (places->objectIds[i] == entry.objectId) {
            at = i;
            break;
        }
    }
    if (at == places->objectIds.size()) {
        return FormatVRPError(E_UNEXPECTED, "FindBreaksTQLocation: cannot find partway break route ID",
                              __LINE__);
    }
    places->timeZones[at] = zone;

    // The share of the edge still ahead of the target, measured back from the edge's end; an edge without
    // impedance is all at its end.
    const double ahead = impedance > 0.0 ? (bestCumul - target) / impedance : 0.0;
    // With positions 0.2 to 0.8 and a share of 0.25 this gives 0.65. An edge travelled from 1 to 0
    // works as well and gives 0.25. A share of 1 or more, where the target lies before the edge,
    // is held at the edge's start.
    const double along = ahead < 1.0 ? p1 - (p1 - p0) * ahead : p0;
    ComPtr<IPoint> point;
    // The point is the one already stored in the places, so the query fills the break's shape
    // directly and nothing has to be put back into the list.
    if (FAILED(hr = places->shapes[at]->QueryInterface(IID_PPV_ARGS(point.GetAddressOf()))) ||
        FAILED(hr = sourceShape->QueryPoint(along, VARIANT_TRUE, host::CurveExtension::kNone, point.Get()))) {
        return hr;
    }
    ComPtr<INetworkLocation> located;
    ComPtr<IPoint> snapped;
    VARIANT_BOOL onClosest = VARIANT_FALSE;
    VARIANT_BOOL isLocated = VARIANT_FALSE;
    // The computed point is located on the network again to get a proper network location. The
    // snapped point and the closest flag are not used, so the break's shape stays where the edge
    // position put it.
    if (FAILED(hr = locator->LocatePoint(point.Get(), 0, located.GetAddressOf(), snapped.GetAddressOf(),
                                         &onClosest)) ||
        (located && FAILED(hr = located->get_IsLocated(&isLocated)))) {
        return hr;
    }
    if (!located || isLocated == VARIANT_FALSE) {
        return FormatVRPError(E_UNEXPECTED, "FindBreaksTQLocation: cannot locate break geometry", __LINE__);
    }
    LONG locatedSource = -1;
    LONG locatedOid = -1;
    double locatedAlong = 0.0;
    // The location object created by FindBreakPlace is filled in rather than replaced. Source,
    // feature and position come from the located result, while the side of the edge is always set
    // to the right.
    INetworkLocation* const target_location = places->locations[at].Get();
    if (FAILED(hr = located->get_SourceID(&locatedSource)) ||
        FAILED(hr = located->get_SourceOID(&locatedOid)) ||
        FAILED(hr = located->get_PosAlong(&locatedAlong)) ||
        FAILED(hr = target_location->put_SourceID(locatedSource)) ||
        FAILED(hr = target_location->put_SourceOID(locatedOid)) ||
        FAILED(hr = target_location->put_PosAlong(locatedAlong)) ||
        FAILED(hr = target_location->put_SideOfEdge(kRightSide))) {
        return hr;
    }
    return S_OK;
}

// The shape of the source feature a traversal edge row names: the traversal source of that id, the network
// source of its name less the "ND_" prefix, and its feature.
HRESULT TQVRPSolver::ReadTraversedSource(ITraversalResult* traversal,
                                         int32_t sourceId,
                                         int32_t sourceOid,
                                         ComPtr<IPolyline>* shape) noexcept {
    LONG count = 0;
    HRESULT hr = traversal->get_SourceCount(&count);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::BString sourceName;
    bool found = false;
    // Stops at the first source whose class id matches. If none does, the name stays empty and
    // found stays false, which leads to the error below.
    for (LONG i = 0; i < count && !found; ++i) {
        ComPtr<ITraversalSource> source;
        LONG classId = -1;
        if (FAILED(hr = traversal->get_Source(i, source.GetAddressOf())) || !source ||
            FAILED(hr = source->get_ClassID(&classId))) {
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
        if (classId == sourceId) {
            if (FAILED(hr = source->get_Name(&sourceName))) {
                return hr;
            }
            found = true;
        }
    }
    const std::u16string_view prefix(host::kTraversalSourcePrefix);
    const std::u16string_view name = sourceName.View();
    ComPtr<INetworkSource> networkSource;
    // The name must be longer than the prefix, so that something is left to look up: "ND_Streets"
    // becomes "Streets".
    if (found && name.size() > prefix.size() && networkDataset_) {
        const HxCore::BString networkName(name.substr(prefix.size()));
        if (networkName.IsNull()) {
            return OutOfMemory();
        }
        if (FAILED(hr = networkDataset_->get_SourceByName(networkName, networkSource.GetAddressOf()))) {
            return hr;
        }
    }
    // The different ways of not finding a source meet here: no matching id, a name that is too
    // short, no network dataset, or a dataset that returned no source for the name.
    if (!networkSource) {
        return FormatVRPError(E_UNEXPECTED, "FindBreaksTQLocation: cannot find network source", __LINE__);
    }
    ComPtr<IFeatureClass> featureClass;
    ComPtr<IFeature> feature;
    ComPtr<IGeometry> geometry;
    // Each step needs the object from the one before, so a call that succeeds without giving one
    // is stopped as well and reported as E_UNEXPECTED. Asking for the polyline interface last
    // refuses features that are not lines.
    if (FAILED(hr = networkSource->get_FeatureClass(featureClass.GetAddressOf())) || !featureClass ||
        FAILED(hr = featureClass->GetFeature(sourceOid, feature.GetAddressOf())) || !feature ||
        FAILED(hr = feature->get_ShapeCopy(geometry.GetAddressOf())) || !geometry ||
        FAILED(hr = geometry->QueryInterface(IID_PPV_ARGS(shape->ReleaseAndGetAddressOf())))) {
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    return S_OK;
}

}  // namespace meridane
