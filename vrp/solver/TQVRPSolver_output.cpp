// The output of a VRP solve: unrouted orders given their final values, then every route of the engine's
// solution walked stop by stop into Orders, DepotVisits, Breaks, RouteRenewals and Routes (and, with an
// internal route context, into its Stops, whose solve gives the routes their true shapes), dynamic seed
// points moved to the centre of their orders, and the engine's violation bits turned into the values of the
// ViolatedConstraints fields.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/result.h"
#include "host/interfaces/solver_contract.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/interfaces/route_solver.h"
#include "solver/solver_messages.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/SeedZone.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPRowRules.h"

namespace meridane {

namespace {

// Orders get this Status in InitializeOrdersOutput when no route serves them. Routed orders get
// kTimeWindowViolationStatus or 0 in PopulateOrdersRow, chosen by whether the visit has a
// violation time above zero.
constexpr int32_t kNotReachedStatus = 5;
constexpr int32_t kTimeWindowViolationStatus = 6;
// This is already a value of the ViolatedConstraints field, not an engine bit, so it must not be
// passed through ViolatedConstraintsFromEngineBits. There the engine's own 0x200 becomes 0x8000,
// and no entry of the table yields 0x200.
constexpr int32_t kOrderPairViolation = 0x200;
constexpr int32_t kDynamicSeedPoint = 1;
// CopyStopOutput picks the VisitType from the stop: a renewal stop gives 3, a depot stop at
// position 0 gives 1, and a depot stop at a later position gives 2.
constexpr int32_t kVisitStart = 1;
constexpr int32_t kVisitEnd = 2;
constexpr int32_t kVisitRenewal = 3;
// Failures of the internal route's feed, solve or shape copy are reported under this one code,
// whatever the underlying HRESULT was. A cancel during the internal solve is the exception and
// stays E_ABORT.
constexpr HRESULT kInternalRouteFailure = static_cast<HRESULT>(0x800450E5);
// A route's internal start lies this much before its first arrival: 2^-30 day.
constexpr double kStartLead = 9.313225746154785e-10;
constexpr ConstantBstr kRouteCaller(u"TQVRPSolver::SolveRouteContext()");

HRESULT OutOfMemory() noexcept {
    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
}

// An engine query's status as the solve's failure: 3 is memory, anything else the engine error of text.
HRESULT EngineQueryError(int32_t status, const char* text, int32_t line) noexcept {
    if (status == VRP::kOutOfMemory) {
        return OutOfMemory();
    }
    return TQVRPSolver::FormatVRPEngineError(status, text, line);
}

// The test looks at the variant's type and not its value, so an integer 0 counts as held while a
// null or empty field does not. CopyRouteOutput uses it on a route's ViolatedConstraints, where
// the mere presence of a number means that the route is to be left alone.
bool HoldsInteger(const VARIANT& value) noexcept {
    return value.vt == VT_I4 || value.vt == VT_I2 || value.vt == VT_UI1;
}

// The first value of a stop's visit whose engine window applies: 1 when the stop has two windows and its
// service starts in the second, else 0.
int32_t ApplicableWindow(const TimeWindowPair& windows, double serviceStart) noexcept {
    // With a second window starting at 780, a service that starts at 780 or 800 gives 1 and one
    // that starts at 700 gives 0. A stop without exactly two windows gives 0 whatever its service
    // start.
    return windows.count == 2 && serviceStart >= windows.start2 ? 1 : 0;
}

}  // namespace

// The loaders forget their folder when they return; the engine routes they made still know it.
VRP::Folder* TQVRPSolver::SolvedFolder() const noexcept {
    // Records without an engine route are passed over, and the first route found supplies the
    // folder. The answer is null when no record has a route, so each caller has to test it before
    // use.
    for (const auto& [oid, record] : routeRecords_) {
        if (record.route) {
            return record.route->folder();
        }
    }
    return nullptr;
}

// Translates a set of engine bits into a set of field values by OR-ing together the outputs of the
// matching table entries. Example: 0x15 holds 0x1, 0x4 and 0x10, which match the entries 0x1, 0x4
// and 0x18 and give 0x1 | 0x2 | 0x4 = 0x7.
int32_t TQVRPSolver::ViolatedConstraintsFromEngineBits(uint32_t bits) noexcept {
    // The two numberings are independent, so an engine bit must not be written to the field
    // directly. The entries 0x18, 0x180 and 0x3000000 each gather two engine bits under one output
    // value.
    static constexpr struct {
        uint32_t engine;
        int32_t output;
    } kTable[] = {
        {0x1, 0x1},        {0x4, 0x2},         {0x18, 0x4},        {0x20, 0x8},
        {0x40, 0x10},      {0x180, 0x20},      {0x1000, 0x40},     {0x2000, 0x80},
        {0x10000, 0x100},  {0x3000000, 0x400}, {0x4000000, 0x800}, {0x8000000, 0x1000},
        {0x40000, 0x2000}, {0x80000, 0x4000},  {0x200, 0x8000},    {0x800, 0x10000},
    };

    int32_t output = 0;
    for (const auto& entry : kTable) {
        // One bit of a two-bit entry is enough for a match, and both together still set the output
        // value just once. Engine bits that no entry names leave no trace in the result.
        if ((bits & entry.engine) != 0) {
            output |= entry.output;
        }
    }
    return output;
}

// ---- InitializeOutput

HRESULT TQVRPSolver::InitializeOutput(bool preAssignmentFailed,
                                      bool* someOrderRouted,
                                      bool* someOrderUnrouted) noexcept {
    *someOrderRouted = false;
    *someOrderUnrouted = false;
    // The folder is looked up before a row is touched, so a solve without engine routes fails here
    // with the classes unchanged.
    VRP::Folder* const folder = SolvedFolder();
    if (!folder) {
        return FormatVRPError(E_UNEXPECTED, "InitializeOutput: no routes", __LINE__);
    }
    // Orders come first because their pass also settles the two flags the caller reads. Renewals
    // come last and depend on the route records only, not on what the two earlier passes wrote.
    HRESULT hr = InitializeOrdersOutput(preAssignmentFailed, someOrderRouted, someOrderUnrouted);
    if (FAILED(hr) || FAILED(hr = InitializeRoutesOutput(*folder))) {
        return hr;
    }
    return InitializeRenewalsOutput();
}

// Gives final values to the unrouted orders and reports through the flags whether routed and
// unrouted ones were seen. Both flags can end up true, and both stay false when preAssignedOrders_
// is empty.
HRESULT TQVRPSolver::InitializeOrdersOutput(bool preAssignmentFailed,
                                            bool* someOrderRouted,
                                            bool* someOrderUnrouted) noexcept {
    ITable* const orders = VRPClassTable(VRPClass::kOrders);
    HRESULT hr = S_OK;
    for (int32_t i = 0; i < preAssignedOrders_.count(); ++i) {
        const VRPOrderRecord& record = *preAssignedOrders_[i];
        const VRP::Order* const order = record.order;
        // A routed order's row is left for CopyStopOutput, which fills it from the route walk. A
        // record without an engine order counts as unrouted, so its row gets the not-reached
        // Status too.
        if (order && order->is_routed()) {
            *someOrderRouted = true;
            continue;
        }
        *someOrderUnrouted = true;
        ComPtr<IRow> row;
        if (FAILED(hr = orders->GetRow(record.objectId, row.GetAddressOf())) ||
            FAILED(hr = row->put_Value(FieldIndex(kOrdersStatus), HxCore::Variant(kNotReachedStatus)))) {
            return hr;
        }
        // After failed pre-assignments the row keeps its other values but its Status is stored too, so
        // that the class says which orders no route serves.
        if (!preAssignmentFailed) {
            // The order's own bits take precedence. Only when it has none does a violation on the
            // related order before or after it count, reported as the pair value. With neither,
            // the field becomes null, which also removes a value left in the row earlier.
            HxCore::Variant violated = HxCore::Variant::Null();
            if (order && order->violations != 0) {
                violated = HxCore::Variant(ViolatedConstraintsFromEngineBits(order->violations));
            } else if (order && ((order->related_before && order->related_before->violations != 0) ||
                                 (order->related_after && order->related_after->violations != 0))) {
                violated = HxCore::Variant(kOrderPairViolation);
            }
            // RouteName and Sequence are set to null so that an unrouted order does not go on
            // naming a route and a place on it.
            if (FAILED(hr = row->put_Value(FieldIndex(kOrdersViolatedConstraints), violated)) ||
                FAILED(hr = row->put_Value(FieldIndex(kOrdersRouteName), HxCore::Variant::Null())) ||
                FAILED(hr = row->put_Value(FieldIndex(kOrdersSequence), HxCore::Variant::Null()))) {
                return hr;
            }
        }
        if (FAILED(hr = row->Store())) {
            return hr;
        }
    }
    return S_OK;
}

// Prepares the seed points and breaks of the engine's routes before the walk fills them. The
// engine route's id is the key of routeRecords_, and a route without a record stops the output as
// an internal error.
HRESULT TQVRPSolver::InitializeRoutesOutput(const VRP::Folder& folder) noexcept {
    const VRP::Routes& routes = folder.routes();
    HRESULT hr = S_OK;
    for (int32_t i = 0; i < routes.count(); ++i) {
        const VRP::Route* const route = routes.get_route(i);
        const auto found = routeRecords_.find(route->id());
        if (found == routeRecords_.end()) {
            return FormatVRPError(E_UNEXPECTED, "InitializeOutput: routes hash table failure", __LINE__);
        }
        const VRPRouteRecord& record = found->second;
        // A seed point object id of 0 or below means that the route has no seed point row to
        // reset. This step stands ahead of the violatedConstraints test, so it applies to routes
        // with violations as well.
        if (record.seedPointObjectId > 0) {
            ComPtr<IRow> row;
            HxCore::Variant type;
            if (FAILED(hr = VRPClassTable(VRPClass::kRouteSeedPoints)
                                ->GetRow(record.seedPointObjectId, row.GetAddressOf())) ||
                FAILED(hr = row->get_Value(FieldIndex(kRouteSeedPointsSeedPointType), &type))) {
                return hr;
            }
            // The old shape of a dynamic seed point is dropped here, and UpdateDynamicSeedPoint
            // sets a new one at the end of the route's walk. A route that CopyRouteOutput passes
            // over, for instance one without stops, therefore keeps a seed point without a shape.
            if (VariantAsInteger(type, -1) == kDynamicSeedPoint) {
                ComPtr<IFeature> feature;
                if (FAILED(hr = row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) ||
                    FAILED(hr = feature->putref_Shape(nullptr)) || FAILED(hr = feature->Store())) {
                    return hr;
                }
            }
        }
        // The Sequence values of the breaks are kept as they are for a route whose record carries
        // violated constraints.
        if (record.violatedConstraints != 0) {
            continue;
        }
        // The ids fill the list from the front, and the first one below 1 ends it; entries after
        // that are not looked at.
        for (const int32_t breakOid : record.breakObjectIds) {
            if (breakOid < 1) {
                break;
            }
            ComPtr<IRow> row;
            // Clearing Sequence here means that a break the walk does not write, such as one
            // flagged end_of_route_break, ends with null instead of an old number.
            if (FAILED(hr = VRPClassTable(VRPClass::kBreaks)->GetRow(breakOid, row.GetAddressOf())) ||
                FAILED(hr = row->put_Value(FieldIndex(kBreaksSequence), HxCore::Variant::Null())) ||
                FAILED(hr = row->Store())) {
                return hr;
            }
        }
    }
    return S_OK;
}

// Empties the Sequences text of the renewals. This has to happen before the route walk, because
// AppendRenewalSequence adds to whatever text it finds: with an old "3" left in place, a visit at
// 5 would give "3 5" instead of "5".
HRESULT TQVRPSolver::InitializeRenewalsOutput() noexcept {
    ITable* const renewals = VRPClassTable(VRPClass::kRouteRenewals);
    HRESULT hr = S_OK;
    // A renewal row names its route by text and not by object id, so the record is reached in two
    // steps: upper-cased name to route object id through routeNames_, then id to record through
    // routeRecords_.
    for (const int32_t oid : renewalObjectIds_) {
        ComPtr<IRow> row;
        HxCore::Variant name;
        if (FAILED(hr = renewals->GetRow(oid, row.GetAddressOf())) ||
            FAILED(hr = row->get_Value(FieldIndex(kRouteRenewalsRouteName), &name))) {
            return hr;
        }
        HxCore::String upper;
        BSTR text = nullptr;
        // A false result is treated as a lack of memory. A row without a usable name is a
        // different case: it leaves text null and fails at the lookup below.
        if (!ReadUpperCaseName(name, &upper, &text)) {
            return OutOfMemory();
        }
        int32_t routeOid = -1;
        // The test of text comes first so that no lookup is tried without a name. A missing name,
        // an unknown name and an id without a record all lead to the same end iterator and so to
        // one error.
        const auto record = text && routeNames_.find(upper.c_str(), &routeOid) ? routeRecords_.find(routeOid)
                                                                               : routeRecords_.end();
        if (record == routeRecords_.end()) {
            return FormatVRPError(E_UNEXPECTED, "InitializeOutput: route hash table lookup failure",
                                  __LINE__);
        }
        // As with the breaks, the renewals of a route with violated constraints keep their values.
        if (record->second.violatedConstraints != 0) {
            continue;
        }
        if (FAILED(hr = row->put_Value(FieldIndex(kRouteRenewalsSequences), HxCore::Variant::Null())) ||
            FAILED(hr = row->Store())) {
            return hr;
        }
    }
    return S_OK;
}

// ---- Formatting helpers

HRESULT TQVRPSolver::FormatQuantities(const VRP::Qty_vector& vector, HxCore::String* text) noexcept {
    // The quantities become one text with a space between dimensions and the six decimals that %lf
    // prints. Example: the values 10 and 2.5 give "10.000000 2.500000". A vector without
    // dimensions gives an empty text. The string's growth can throw, so bad_alloc is turned into
    // an HRESULT before it could leave this noexcept method.
    try {
        std::u16string out;
        // The buffer is sized for the longest number %lf can print: a separating space, a sign,
        // 309 digits before the point, the point, six decimals and the terminator come to 319
        // characters.
        char digits[400];
        for (int32_t i = 0; i < vector.dimensions(); ++i) {
            const int n = std::snprintf(digits, sizeof digits, i == 0 ? "%lf" : " %lf", vector[i]);
            // A negative count from snprintf adds nothing, and the second bound keeps the copy
            // inside the buffer if the count should ever exceed its size. The digits are plain
            // ASCII, so widening them one by one gives valid UTF-16.
            for (int k = 0; k < n && k < int(sizeof digits); ++k) {
                out.push_back(char16_t(static_cast<unsigned char>(digits[k])));
            }
        }
        if (!text->Assign(out)) {
            return OutOfMemory();
        }
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    return S_OK;
}

// A renewal can be visited more than once on a route, so its row keeps a list of sequence numbers.
// Visits at 3 and 7 leave "3" after the first call and "3 7" after the second. The method only
// puts the value; the caller must store the row, or the next call would not find it.
HRESULT TQVRPSolver::AppendRenewalSequence(int32_t sequence, IRow* row) noexcept {
    HxCore::Variant value;
    HRESULT hr = row->get_Value(FieldIndex(kRouteRenewalsSequences), &value);
    if (FAILED(hr)) {
        return hr;
    }
    HxCore::String text;
    // The text belongs to the variant read above, which therefore has to stay alive until the new
    // text has been formatted.
    const BSTR current = NonBlankText(value);
    const bool made = current ? text.Format(u"%s %ld", platform::com::BstrView(current), long(sequence))
                              : text.Format(u"%ld", long(sequence));
    if (!made) {
        return OutOfMemory();
    }
    HxCore::Variant next(text.View());
    // A string variant that could not be made does not have the type VT_BSTR, so the type check is
    // how a failed allocation is noticed.
    if (next.vt != VT_BSTR) {
        return OutOfMemory();
    }
    return row->put_Value(FieldIndex(kRouteRenewalsSequences), next);
}

// ---- The visit values

HRESULT TQVRPSolver::ToOutputDates(double engineTime,
                                   LONG timeZone,
                                   std::u16string_view className,
                                   LONG objectId,
                                   double* local,
                                   double* utc) noexcept {
    *utc = engineTime / engineTimeUnitsPerDay_ + engineBaseDate_;
    *local = *utc;
    // The UTC date is days since the engine's base date plus that date: with 1440 engine units per
    // day, an engine time of 540 gives the base date plus 0.375. Without a time zone attribute the
    // local date stays equal to it, and timeZone, className and objectId are not used.
    if (timeZoneAttributeId_ < 0) {
        return S_OK;
    }
    return ConvertTimeZone(timeZone, className, objectId, local, *utc);
}

// The from-previous values are replaced and the cumulative ones are added to, in the same
// VisitValues that RouteWalk carries from stop to stop. The method must therefore run exactly once
// for each stop that is output, in route order; a second call for a stop would count its leg, wait
// and service twice.
HRESULT TQVRPSolver::ComputeVisitValues(const VRP::Stop_info& info,
                                        LONG timeZone,
                                        std::u16string_view className,
                                        LONG objectId,
                                        VisitValues* visit) noexcept {
    const double timeFactor = engineTimeDivisor_;
    // A factor that is not positive makes the distances come out as 0 instead of failing.
    const double distanceFactor =
        distanceFieldUnitsPerEngineUnit_ > 0.0 ? distanceFieldUnitsPerEngineUnit_ : 0.0;
    visit->fromPrevTravelTime = info.leg_time * timeFactor;
    visit->fromPrevDistance = info.leg_distance * distanceFactor;
    visit->cumulTravelTime += visit->fromPrevTravelTime;
    visit->cumulDistance += visit->fromPrevDistance;
    // Cumulative time takes in travel, wait and service, while cumulative travel time takes the
    // leg alone. With a leg of 30, a wait of 5, a service of 10 and a time factor of 1, they grow
    // by 45 and 30. Violation time has its own sum and is not added here.
    visit->cumulTime += (info.service_time + info.wait_time) * timeFactor + visit->fromPrevTravelTime;
    visit->waitTime = info.wait_time * timeFactor;
    visit->violationTime = info.violation_time * timeFactor;
    visit->cumulWaitTime += visit->waitTime;
    visit->cumulViolationTime += visit->violationTime;
    visit->serviceTime = info.service_time * timeFactor;
    // The engine gives the start of service, so arrival lies the wait before it and departure the
    // service time after it. Example: service start 600, wait 15 and service 20 give an arrival at
    // 585 and a departure at 620, before conversion to dates.
    HRESULT hr = ToOutputDates(info.service_start - info.wait_time, timeZone, className, objectId,
                               &visit->arriveTime, &visit->arriveTimeUTC);
    if (FAILED(hr)) {
        return hr;
    }
    return ToOutputDates(info.service_start + info.service_time, timeZone, className, objectId,
                         &visit->departTime, &visit->departTimeUTC);
}

// ---- The rows

HRESULT TQVRPSolver::PopulateOrdersRow(IRow* row,
                                       const VARIANT& routeName,
                                       int32_t sequence,
                                       const VisitValues& visit,
                                       const VRPOrderRecord& record,
                                       bool diagnostics) noexcept {
    // The values are built completely before the first one is put. An order has one effective curb
    // approach, which serves for arrival and departure alike.
    const struct {
        VRPField field;
        HxCore::Variant value;
    } values[] = {
        {kOrdersRouteName, HxCore::Variant(routeName)},
        {kOrdersSequence, HxCore::Variant(sequence)},
        {kOrdersStatus, HxCore::Variant(visit.violationTime > 0.0 ? kTimeWindowViolationStatus : 0)},
        {kOrdersFromPrevTravelTime, HxCore::Variant(visit.fromPrevTravelTime)},
        {kOrdersFromPrevDistance, HxCore::Variant(visit.fromPrevDistance)},
        {kOrdersCumulTravelTime, HxCore::Variant(visit.cumulTravelTime)},
        {kOrdersCumulDistance, HxCore::Variant(visit.cumulDistance)},
        {kOrdersCumulTime, HxCore::Variant(visit.cumulTime)},
        {kOrdersArriveCurbApproach, HxCore::Variant(record.effectiveCurbApproach)},
        {kOrdersDepartCurbApproach, HxCore::Variant(record.effectiveCurbApproach)},
        {kOrdersArriveTime, HxCore::Variant::Date(visit.arriveTime)},
        {kOrdersDepartTime, HxCore::Variant::Date(visit.departTime)},
        {kOrdersArriveTimeUTC, HxCore::Variant::Date(visit.arriveTimeUTC)},
        {kOrdersDepartTimeUTC, HxCore::Variant::Date(visit.departTimeUTC)},
        {kOrdersWaitTime, HxCore::Variant(visit.waitTime)},
        {kOrdersViolationTime, HxCore::Variant(visit.violationTime)},
        {kOrdersCumulWaitTime, HxCore::Variant(visit.cumulWaitTime)},
        {kOrdersCumulViolationTime, HxCore::Variant(visit.cumulViolationTime)},
    };

    HRESULT hr = S_OK;
    for (const auto& entry : values) {
        // Copying the route name needs memory, and a variant that could not be made carries
        // VT_ERROR. Stopping here keeps that error value out of the field.
        if (entry.value.vt == VT_ERROR) {
            return OutOfMemory();
        }
        if (FAILED(hr = row->put_Value(FieldIndex(entry.field), entry.value))) {
            return hr;
        }
    }
    // The diagnostics put the construction step that inserted the order where the violation sum was; an
    // order the construction did not insert (step -1) keeps the sum, which the field's domain admits.
    if (diagnostics && record.order && record.order->insertion_rank >= 0) {
        return row->put_Value(FieldIndex(kOrdersCumulViolationTime),
                              HxCore::Variant(record.order->insertion_rank));
    }
    return S_OK;
}

// Fills a Breaks row without storing it. Sequence continues the numbering of the route's other
// stops, and relativePosition is the fraction that GetBreakStopPosition returned. The values are
// numbers and dates only, so there is no check for a failed string copy as there is for orders and
// depot visits.
HRESULT TQVRPSolver::PopulateBreaksRow(IRow* row,
                                       int32_t sequence,
                                       double relativePosition,
                                       const VisitValues& visit) noexcept {
    const struct {
        VRPField field;
        HxCore::Variant value;
    } values[] = {
        {kBreaksSequence, HxCore::Variant(sequence)},
        {kBreaksRelativePosition, HxCore::Variant(relativePosition)},
        {kBreaksFromPrevTravelTime, HxCore::Variant(visit.fromPrevTravelTime)},
        {kBreaksFromPrevDistance, HxCore::Variant(visit.fromPrevDistance)},
        {kBreaksCumulTravelTime, HxCore::Variant(visit.cumulTravelTime)},
        {kBreaksCumulDistance, HxCore::Variant(visit.cumulDistance)},
        {kBreaksCumulTime, HxCore::Variant(visit.cumulTime)},
        {kBreaksArriveTime, HxCore::Variant::Date(visit.arriveTime)},
        {kBreaksDepartTime, HxCore::Variant::Date(visit.departTime)},
        {kBreaksArriveTimeUTC, HxCore::Variant::Date(visit.arriveTimeUTC)},
        {kBreaksDepartTimeUTC, HxCore::Variant::Date(visit.departTimeUTC)},
        {kBreaksWaitTime, HxCore::Variant(visit.waitTime)},
        {kBreaksViolationTime, HxCore::Variant(visit.violationTime)},
        {kBreaksCumulWaitTime, HxCore::Variant(visit.cumulWaitTime)},
        {kBreaksCumulViolationTime, HxCore::Variant(visit.cumulViolationTime)},
    };

    HRESULT hr = S_OK;
    for (const auto& entry : values) {
        if (FAILED(hr = row->put_Value(FieldIndex(entry.field), entry.value))) {
            return hr;
        }
    }
    return S_OK;
}

// Fills the row buffer that is reused for depot visits of every route in the output. Each field is
// put on each call, null ones included, since a field left out would carry the previous visit's
// value into the next inserted row.
HRESULT TQVRPSolver::PopulateDepotVisitsRow(IRowBuffer* buffer,
                                            const VARIANT& depotName,
                                            int32_t visitType,
                                            const VARIANT& routeName,
                                            int32_t sequence,
                                            const VisitValues& visit,
                                            const VRP::Qty_vector& loaded,
                                            const VRP::Qty_vector& unloaded) noexcept {
    // The quantity texts are made before the table because its variants are built from views of
    // them.
    HxCore::String loadedText;
    HxCore::String unloadedText;
    HRESULT hr = FormatQuantities(loaded, &loadedText);
    if (FAILED(hr) || FAILED(hr = FormatQuantities(unloaded, &unloadedText))) {
        return hr;
    }

    const struct {
        VRPField field;
        HxCore::Variant value;
    } values[] = {
        {kDepotVisitsDepotName, HxCore::Variant(depotName)},
        {kDepotVisitsVisitType, HxCore::Variant(visitType)},
        {kDepotVisitsRouteName, HxCore::Variant(routeName)},
        {kDepotVisitsSequence, HxCore::Variant(sequence)},
        {kDepotVisitsServiceTime, HxCore::Variant(visit.serviceTime)},
        {kDepotVisitsFromPrevTravelTime, HxCore::Variant(visit.fromPrevTravelTime)},
        {kDepotVisitsFromPrevDistance, HxCore::Variant(visit.fromPrevDistance)},
        {kDepotVisitsCumulTravelTime, HxCore::Variant(visit.cumulTravelTime)},
        {kDepotVisitsCumulDistance, HxCore::Variant(visit.cumulDistance)},
        {kDepotVisitsCumulTime, HxCore::Variant(visit.cumulTime)},
        {kDepotVisitsArriveTime, HxCore::Variant::Date(visit.arriveTime)},
        {kDepotVisitsDepartTime, HxCore::Variant::Date(visit.departTime)},
        {kDepotVisitsArriveTimeUTC, HxCore::Variant::Date(visit.arriveTimeUTC)},
        {kDepotVisitsDepartTimeUTC, HxCore::Variant::Date(visit.departTimeUTC)},
        {kDepotVisitsWaitTime, HxCore::Variant(visit.waitTime)},
        {kDepotVisitsCumulWaitTime, HxCore::Variant(visit.cumulWaitTime)},
        {kDepotVisitsCumulViolationTime, HxCore::Variant(visit.cumulViolationTime)},
        {kDepotVisitsTotalLoadedQuantities, HxCore::Variant(loadedText.View())},
        {kDepotVisitsTotalUnloadedQuantities, HxCore::Variant(unloadedText.View())},
    };

    for (const auto& entry : values) {
        if (entry.value.vt == VT_ERROR) {
            return OutOfMemory();
        }
        if (FAILED(hr = buffer->put_Value(FieldIndex(entry.field), entry.value))) {
            return hr;
        }
    }
    return S_OK;
}

// Reads what the walk needs from one Depots row: shape, name, curb approach and, on request, the
// network location and one time window. The two window outputs are written only when window is 0
// or 1, so a caller that passes another number gets its variants back as they were.
HRESULT TQVRPSolver::ReadDepotsRow(int32_t depotOid,
                                   int32_t window,
                                   ComPtr<IGeometry>* shape,
                                   HxCore::Variant* name,
                                   ComPtr<INetworkLocation>* location,
                                   HxCore::Variant* curbApproach,
                                   HxCore::Variant* windowStart,
                                   HxCore::Variant* windowEnd) noexcept {
    ComPtr<IRow> row;
    // The host answers E_FAIL for a row it does not hold; its other failures are passed on.
    HRESULT hr = VRPClassTable(VRPClass::kDepots)->GetRow(depotOid, row.GetAddressOf());
    if (hr == E_FAIL || (SUCCEEDED(hr) && !row)) {
        return FormatVRPError(E_FAIL, "ReadDepotsRow: cannot find depot feature", __LINE__);
    }
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IFeature> feature;
    if (FAILED(hr = row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) ||
        FAILED(hr = feature->get_ShapeCopy(shape->ReleaseAndGetAddressOf())) ||
        FAILED(hr = row->get_Value(FieldIndex(kDepotsName), name)) ||
        FAILED(hr = row->get_Value(FieldIndex(kDepotsCurbApproach), curbApproach))) {
        return hr;
    }
    bool located = false;
    // The location matters only to the internal route's stops, so the caller passes null for it
    // when no stops are being fed.
    if (location && FAILED(hr = ReadRowLocation(row.Get(), location, &located))) {
        return hr;
    }
    // The number comes from ApplicableWindow, so the fields read are those of the window in which
    // the engine started the service, and the internal route is given that same window.
    if (window == 0 || window == 1) {
        const VRPField start = window == 0 ? kDepotsTimeWindowStart1 : kDepotsTimeWindowStart2;
        const VRPField end = window == 0 ? kDepotsTimeWindowEnd1 : kDepotsTimeWindowEnd2;
        if (FAILED(hr = row->get_Value(FieldIndex(start), windowStart)) ||
            FAILED(hr = row->get_Value(FieldIndex(end), windowEnd))) {
            return hr;
        }
    }
    return S_OK;
}

// Derives the route's totals from the engine's summary and the sums collected on the walk, so it
// must run after the last stop has been copied. It puts values but does not store the feature;
// CopyRouteOutput does that once the shape is set too.
HRESULT TQVRPSolver::PopulateRoutesRow(const VRPRouteRecord& record,
                                       const RouteSums& sums,
                                       LONG startZone,
                                       LONG endZone,
                                       IFeature* feature) noexcept {
    const VRP::Route& route = *record.route;
    const VRP::Route_segment* const sequence = route.sequence();
    const VRP::Time_block& times = sequence->summary().times;
    // Only the two end stops are queried, for the route's start and end dates. The other totals
    // come from the summary, the route's cost or the walk's sums.
    VRP::Stop_info first;
    VRP::Stop_info last;
    int32_t status = sequence->GetStopInfo(0, first);
    if (status != VRP::kOk) {
        return EngineQueryError(status, "PopulateRoutesRow: pRte->GetStartStopInfo", __LINE__);
    }
    if ((status = sequence->GetStopInfo(sequence->count() - 1, last)) != VRP::kOk) {
        return EngineQueryError(status, "PopulateRoutesRow: pRte->GetEndStopInfo", __LINE__);
    }
    const double timeFactor = engineTimeDivisor_;
    const double distanceFactor =
        distanceFieldUnitsPerEngineUnit_ > 0.0 ? distanceFieldUnitsPerEngineUnit_ : 0.0;
    // Unpaid breaks do not count as paid time, which is then split at OvertimeStartTime. Example:
    // a total of 600 with 30 unpaid and overtime from 480 gives 570 paid, 480 regular and 90
    // overtime; with only 400 paid, regular is 400 and overtime 0.
    const double paid = times.total_time - times.unpaid_break_time;
    const double regular = paid < route.OvertimeStartTime ? paid : route.OvertimeStartTime;
    const double overtime = paid - route.OvertimeStartTime > 0.0 ? paid - route.OvertimeStartTime : 0.0;
    double start = 0.0;
    double startUTC = 0.0;
    double end = 0.0;
    double endUTC = 0.0;
    // The route starts with the arrival at its first stop, ahead of any wait there, and ends when
    // the service at its last stop is done. Each end is converted with its own zone, since the two
    // may differ.
    HRESULT hr = ToOutputDates(first.service_start - first.wait_time, startZone,
                               VRPClassName(VRPClass::kRoutes), record.objectId, &start, &startUTC);
    if (FAILED(hr) ||
        FAILED(hr = ToOutputDates(last.service_start + last.service_time, endZone,
                                  VRPClassName(VRPClass::kRoutes), record.objectId, &end, &endUTC))) {
        return hr;
    }

    // Costs multiply engine quantities by the engine's unit costs, so regular, overtime and
    // total_distance go in unscaled there. The time and distance fields apply timeFactor and
    // distanceFactor. The sums from the walk were scaled by ComputeVisitValues already and must
    // not be scaled again.
    const struct {
        VRPField field;
        HxCore::Variant value;
    } values[] = {
        {kRoutesOrderCount, HxCore::Variant(sequence->order_count())},
        {kRoutesTotalCost, HxCore::Variant(route.cost)},
        {kRoutesRegularTimeCost, HxCore::Variant(regular * route.CostPerUnitTime)},
        {kRoutesOvertimeCost, HxCore::Variant(overtime * route.CostPerUnitOvertime)},
        {kRoutesDistanceCost, HxCore::Variant(times.total_distance * route.CostPerUnitDistance)},
        {kRoutesTotalTime, HxCore::Variant(times.total_time * timeFactor)},
        {kRoutesTotalTravelTime, HxCore::Variant(times.total_travel_time * timeFactor)},
        {kRoutesTotalWaitTime, HxCore::Variant(times.total_wait * timeFactor)},
        {kRoutesTotalViolationTime, HxCore::Variant(times.total_violation * timeFactor)},
        {kRoutesTotalDistance, HxCore::Variant(times.total_distance * distanceFactor)},
        {kRoutesTotalOrderServiceTime, HxCore::Variant(sums.orderService)},
        {kRoutesTotalBreakServiceTime, HxCore::Variant(sums.breakService)},
        {kRoutesTotalRenewalServiceTime, HxCore::Variant(sums.renewalService)},
        {kRoutesRenewalCount, HxCore::Variant(sums.renewalCount)},
        {kRoutesStartTime, HxCore::Variant::Date(start)},
        {kRoutesStartTimeUTC, HxCore::Variant::Date(startUTC)},
        {kRoutesEndTime, HxCore::Variant::Date(end)},
        {kRoutesEndTimeUTC, HxCore::Variant::Date(endUTC)},
    };

    for (const auto& entry : values) {
        if (FAILED(hr = feature->put_Value(FieldIndex(entry.field), entry.value))) {
            return hr;
        }
    }
    return S_OK;
}

// ---- The route walk

HRESULT TQVRPSolver::StopZone(const VRP::Route& route, const VRP::Stop_info& info, LONG* zone) noexcept {
    // Callers may pass order and renewal stops only: whatever is not an order is looked up as a
    // renewal below.
    if (info.kind == VRP::kOrderStop) {
        const auto order = orderRecords_.find(info.object_id);
        if (order == orderRecords_.end()) {
            return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: orders hash table failure", __LINE__);
        }
        *zone = order->second.timeZone;
        return S_OK;
    }
    // For a renewal stop object_id is the renewal's id and not a depot's. The depot has to be
    // reached through the renewal before depotRecords_ can be asked for its zone.
    const VRP::Renewal* const renewal = const_cast<VRP::Route&>(route).get_renewal(info.object_id);
    if (!renewal) {
        return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: could not find renewal", __LINE__);
    }
    const auto depot = depotRecords_.find(renewal->depot->id());
    if (depot == depotRecords_.end()) {
        return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: could not find depot for renewal", __LINE__);
    }
    *zone = depot->second.timeZone;
    return S_OK;
}

// Finds the zone in which the route's start or end dates are expressed. A real depot at that end
// decides it; for a virtual one the search moves inward to the first stop that StopZone can answer
// for.
HRESULT TQVRPSolver::FindRouteZone(const VRP::Route& route, bool atStart, LONG* zone) noexcept {
    const VRP::Route_segment& sequence = *route.sequence();
    const int32_t n = sequence.count();
    VRP::Stop_info info;
    int32_t status = sequence.GetStopInfo(atStart ? 0 : n - 1, info);
    if (status != VRP::kOk) {
        return EngineQueryError(status, "CopyVRPOutput: pRte->GetStopInfo", __LINE__);
    }
    // A negative object id marks a virtual depot, one without a row in Depots and without a record
    // here.
    if (info.object_id >= 0) {
        const auto depot = depotRecords_.find(info.object_id);
        if (depot == depotRecords_.end()) {
            return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: depot hash table failure", __LINE__);
        }
        *zone = depot->second.timeZone;
        return S_OK;
    }
    // A virtual depot takes the zone of the nearest order or renewal visit.
    for (int32_t k = 1; k <= n - 2; ++k) {
        const int32_t i = atStart ? k : n - 1 - k;
        if ((status = sequence.GetStopInfo(i, info)) != VRP::kOk) {
            return EngineQueryError(status, "CopyVRPOutput: pRte->GetStopInfo", __LINE__);
        }
        if (info.kind == VRP::kOrderStop || info.kind == VRP::kRenewalStop) {
            return StopZone(route, info, zone);
        }
    }
    return FormatVRPError(E_UNEXPECTED,
                          atStart ? "CopyVRPOutput: could not find first order/renewal"
                                  : "CopyVRPOutput: could not find last order/renewal",
                          __LINE__);
}

// The output has two phases that share one OutputState: preparing opens the cursors and buffers
// and solves the internal route, and writing fills the rows. Writing starts only if the
// preparation succeeded.
HRESULT TQVRPSolver::CopyVRPOutput(ISolveContext* context) noexcept {
    OutputState state;
    const HRESULT hr = PrepareVRPOutput(context, &state);
    return FAILED(hr) ? hr : WriteVRPOutput(&state);
}

// The internal route is fed and solved on a pass that writes no row, so that a cancel during its solve
// leaves the classes as they were.
HRESULT TQVRPSolver::PrepareVRPOutput(ISolveContext* context, OutputState* state) noexcept {
    VRP::Folder* const folder = SolvedFolder();
    if (!folder || !context) {
        return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: no routes", __LINE__);
    }
    // A cancel that comes while the output is opened gets the same message as one during the
    // internal solve. Other failures are returned as they are.
    HRESULT hr = OpenOutput(context, state);
    if (hr == E_ABORT) {
        return RaiseSolverErrorById(E_ABORT, kMsgSolveCancelled, &IID_ITQSolver);
    }
    // Without a stops cursor there is no internal route to feed, so the output goes straight to
    // the writing phase.
    if (FAILED(hr) || !state->stops) {
        return hr;
    }
    const VRP::Routes& routes = folder->routes();
    // The first pass makes the same walk as the second, with the same lookups and checks, but
    // CopyRouteOutput and CopyStopOutput hold back their row writes while this is false.
    state->writeRows = false;
    for (int32_t i = 0; i < routes.count(); ++i) {
        if (FAILED(hr = CopyRouteOutput(*routes.get_route(i), state))) {
            return hr;
        }
    }
    state->writeRows = true;
    // The walk takes breaks from the shared placement list through this index. It has to start
    // over, because the second pass meets the same breaks again and would otherwise run past the
    // end of the list and fail.
    state->nextBreak = 0;
    // The buffered inserts must have reached the Stops class before it is solved, since
    // SolveRouteContext first counts its rows.
    if (FAILED(state->stops->Flush())) {
        return RaiseSolverErrorById(kInternalRouteFailure, kMsgInternalRouteProblemFailed, &IID_ITQVRPSolver);
    }
    // Letting go of the cursor ends the feeding too: the walk inserts internal stops only while
    // stops is set, so the writing pass does not add them a second time.
    state->stops.Reset();
    hr = SolveRouteContext();
    if (hr == E_ABORT) {
        return RaiseSolverErrorById(E_ABORT, kMsgSolveCancelled, &IID_ITQSolver);
    }
    if (FAILED(hr)) {
        return RaiseSolverErrorById(kInternalRouteFailure, kMsgInternalRouteProblemFailed, &IID_ITQVRPSolver);
    }
    // SolveRouteContext answers S_FALSE when there were no stops and nothing was solved. That is a
    // success, but it leaves no shapes to fetch, and WriteVRPOutput skips that step.
    state->routeContextSolved = hr == S_OK;
    return S_OK;
}

// Walks the routes with row writes on and then fetches the internal route's shapes. It expects a
// state that PrepareVRPOutput has filled, as it uses the depot visits cursor without testing it.
HRESULT TQVRPSolver::WriteVRPOutput(OutputState* state) noexcept {
    VRP::Folder* const folder = SolvedFolder();
    if (!folder) {
        return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: no routes", __LINE__);
    }
    const VRP::Routes& routes = folder->routes();
    HRESULT hr = S_OK;
    for (int32_t i = 0; i < routes.count(); ++i) {
        if (FAILED(hr = CopyRouteOutput(*routes.get_route(i), state))) {
            return hr;
        }
    }
    // The depot visits of the routes go through one insert cursor, which is flushed once after the
    // last route. Its failure has to be reported, because inserts still held in the buffer may
    // fail only at this point.
    if (FAILED(hr = state->depotVisits->Flush())) {
        return hr;
    }
    if (!state->routeContextSolved) {
        return S_OK;
    }
    // The shapes must come after the walk. CopyRouteOutput sets the route's shape to null unless
    // straight lines are wanted, and would wipe out true shapes that had been copied earlier.
    if (FAILED(hr = CopyRouteContextShapes(state->routeIds, state->firstStops))) {
        return RaiseSolverErrorById(kInternalRouteFailure, kMsgInternalRouteProblemFailed, &IID_ITQVRPSolver);
    }
    return S_OK;
}

// Places the breaks, opens the DepotVisits cursor with its buffer and, when the internal route is
// to be solved, the same for its Stops. On return, a set state->stops is the sign that the
// internal route must be fed.
HRESULT TQVRPSolver::OpenOutput(ISolveContext* context, OutputState* state) noexcept {
    HRESULT hr = S_OK;
    // The breaks are placed first: partway breaks use the internal route context, which the feed then
    // takes empty.
    ComPtr<ITQRouteSolverImpl> routeSolver;
    // The start times are cleared because FeedInternalStop adds one per route, and times from an
    // earlier solve would otherwise remain beside the new ones. A missing internal solver is an
    // error only when there is an internal route context.
    if (internalRouteContext_ &&
        (!internalRouteSolver_ ||
         FAILED(internalRouteSolver_->QueryInterface(IID_PPV_ARGS(routeSolver.GetAddressOf()))) ||
         FAILED(routeSolver->ClearRouteStartTimes()))) {
        return RaiseSolverErrorById(kInternalRouteFailure, kMsgInternalRouteProblemFailed, &IID_ITQVRPSolver);
    }
    if (FAILED(hr = FindBreaksTQLocation(&state->breaks))) {
        return hr;
    }
    ITable* const depotVisits = VRPClassTable(VRPClass::kDepotVisits);
    if (FAILED(hr = context->get_SpatialReference(state->reference.GetAddressOf())) ||
        FAILED(hr = depotVisits->Insert(VARIANT_TRUE, state->depotVisits.GetAddressOf())) ||
        FAILED(hr = depotVisits->CreateRowBuffer(state->depotVisitsBuffer.GetAddressOf())) ||
        FAILED(hr = state->depotVisitsBuffer->QueryInterface(
                   IID_PPV_ARGS(state->depotVisitsFeature.GetAddressOf())))) {
        return hr;
    }
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    // Levels above 1 switch the diagnostics on. Without the setting the level is 0, and
    // CumulViolationTime keeps its sum.
    state->diagnostics = lookup.GetSolverSettingInt(kVrpSolverSettingsKey, u"DiagnosticLevel", 0) > 1;
    if (!internalRouteContext_) {
        return S_OK;
    }
    // Without line output the internal solve is not needed. Its objects are released and stops
    // stays unset, which makes PrepareVRPOutput return without a feeding pass.
    if (outputLines_ == zantTQOutputLineNone) {
        return ReleaseInternalObjects();
    }
    if (!internalStops_ || FAILED(internalStops_->Insert(VARIANT_TRUE, state->stops.GetAddressOf())) ||
        FAILED(internalStops_->CreateRowBuffer(state->stopsBuffer.GetAddressOf())) ||
        FAILED(state->stopsBuffer->QueryInterface(IID_PPV_ARGS(state->stopsFeature.GetAddressOf()))) ||
        FAILED(state->stopsBuffer->QueryInterface(IID_PPV_ARGS(state->stopsLocation.GetAddressOf())))) {
        state->stops.Reset();
        return RaiseSolverErrorById(kInternalRouteFailure, kMsgInternalRouteProblemFailed, &IID_ITQVRPSolver);
    }
    // The solver interface is handed to the state only here, where the stops cursor is open as
    // well, so FeedInternalStop can rely on having both.
    state->routeSolver = std::move(routeSolver);
    return S_OK;
}

// Handles one route on either pass: checks its ends, finds their zones, walks its stops and, when
// rows are being written, completes the Routes row and the seed point. The order matters because
// the route's sums and straight line are by-products of the walk.
HRESULT TQVRPSolver::CopyRouteOutput(const VRP::Route& route, OutputState* state) noexcept {
    const VRP::Route_segment* const sequence = route.sequence();
    // A route without stops is passed over without an error and its Routes row is not touched.
    if (!sequence || sequence->count() == 0) {
        return S_OK;
    }
    ComPtr<IRow> routeRow;
    ComPtr<IFeature> routeFeature;
    HxCore::Variant violated;
    HxCore::Variant routeName;
    HRESULT hr = VRPClassTable(VRPClass::kRoutes)->GetRow(route.id(), routeRow.GetAddressOf());
    if (FAILED(hr) || FAILED(hr = routeRow->QueryInterface(IID_PPV_ARGS(routeFeature.GetAddressOf()))) ||
        FAILED(hr = routeRow->get_Value(FieldIndex(kRoutesViolatedConstraints), &violated))) {
        return hr;
    }
    // A route the solve marked unusable keeps its rows as they are.
    if (HoldsInteger(violated)) {
        return S_OK;
    }
    if (FAILED(hr = routeRow->get_Value(FieldIndex(kRoutesName), &routeName))) {
        return hr;
    }
    const auto found = routeRecords_.find(route.id());
    if (found == routeRecords_.end()) {
        return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: routes hash table failure", __LINE__);
    }
    const VRPRouteRecord& record = found->second;
    const int32_t n = sequence->count();
    VRP::Stop_info info;
    // The walk tells the start depot from the end depot by position alone, so a depot at both ends
    // is required before the first row of the route is written.
    int32_t status = sequence->GetStopInfo(0, info);
    if (status != VRP::kOk) {
        return EngineQueryError(status, "CopyVRPOutput: pRte->GetStopInfo", __LINE__);
    }
    if (info.kind != VRP::kDepotStop) {
        return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: first stop is not depot", __LINE__);
    }
    if ((status = sequence->GetStopInfo(n - 1, info)) != VRP::kOk) {
        return EngineQueryError(status, "CopyVRPOutput: pRte->GetStopInfo", __LINE__);
    }
    if (info.kind != VRP::kDepotStop) {
        return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: last stop is not depot", __LINE__);
    }
    LONG startZone = -1;
    LONG endZone = -1;
    // The zones are settled before the walk because its first stop already needs one. For a
    // virtual start the zone comes from a later stop, which the walk has not reached by then.
    if (FAILED(hr = FindRouteZone(route, true, &startZone)) ||
        FAILED(hr = FindRouteZone(route, false, &endZone))) {
        return hr;
    }

    // RouteName is put into the shared stops buffer once and holds for the route's stops, as
    // PopulateInternalStopRow does not touch that field. On the writing pass stops is unset and
    // this is skipped.
    if (state->stops && FAILED(state->stopsBuffer->put_Value(stopFields_[kStopRouteName], routeName))) {
        return RaiseSolverErrorById(kInternalRouteFailure, kMsgInternalRouteProblemFailed, &IID_ITQVRPSolver);
    }
    // info still holds the last stop from the check above, so the first one is read again before
    // the start values are taken from it.
    if ((status = sequence->GetStopInfo(0, info)) != VRP::kOk) {
        return EngineQueryError(status, "CopyVRPOutput: pRte->GetStopInfo", __LINE__);
    }
    RouteWalk walk;
    walk.virtualStart = info.object_id < 0;
    // The route's start is kept in engine time, ahead of any wait at the first stop, and is turned
    // into a date when the first internal stop is fed.
    walk.routeStart = info.service_start - info.wait_time;
    walk.route = &route;
    walk.record = &record;
    walk.routeName = &routeName;
    walk.startZone = startZone;
    walk.endZone = endZone;
    for (int32_t i = 0; i < n; ++i) {
        if ((status = sequence->GetStopInfo(i, info)) != VRP::kOk) {
            return EngineQueryError(status, "CopyVRPOutput: pRte->GetStopInfo", __LINE__);
        }
        if (info.end_of_route_break != 0) {
            // A passed-over break still counts among the route's breaks.
            walk.breakIndex += info.kind == VRP::kBreakStop ? 1 : 0;
            continue;
        }
        // Position and sequence are different counts: i also covers passed-over stops and is what
        // engine queries take, while sequence numbers only the stops that are output and is what
        // the rows show.
        ++walk.sequence;
        if (FAILED(hr = CopyStopOutput(i, info, state, &walk))) {
            return hr;
        }
    }

    // The feeding pass ends here. Its line points and sums are dropped with the walk, and the
    // writing pass gathers them anew.
    if (!state->writeRows) {
        return S_OK;
    }
    // The shape stays null for other line types, and putting it clears whatever shape the row had.
    // CopyRouteContextShapes fills in the true shapes later.
    ComPtr<IGeometry> shape;
    if (outputLines_ == zantTQOutputLineStraight &&
        FAILED(hr = MakeStraightLines(walk.points, state, &shape))) {
        return hr;
    }
    if (FAILED(hr = routeFeature->putref_Shape(shape.Get())) ||
        FAILED(hr = PopulateRoutesRow(record, walk.sums, startZone, endZone, routeFeature.Get())) ||
        FAILED(hr = routeFeature->Store())) {
        return hr;
    }
    // The walk ends with the seed point, which may move to the centre of the orders just output.
    // UpdateDynamicSeedPoint leaves seed points of other types as they are.
    if (record.seedPointObjectId > 0) {
        ComPtr<IRow> seedRow;
        ComPtr<IFeature> seedFeature;
        if (FAILED(hr = VRPClassTable(VRPClass::kRouteSeedPoints)
                            ->GetRow(record.seedPointObjectId, seedRow.GetAddressOf())) ||
            FAILED(hr = seedRow->QueryInterface(IID_PPV_ARGS(seedFeature.GetAddressOf()))) ||
            FAILED(hr = UpdateDynamicSeedPoint(route, state->reference.Get(), seedFeature.Get()))) {
            return hr;
        }
    }
    return S_OK;
}

// Handles one stop by its kind: computes the visit, writes its rows on the writing pass, feeds the
// internal route while stops is set and collects the point for straight lines. position must be
// the stop's index in the engine's sequence, as the quantities and the delay share are looked up
// by it.
HRESULT TQVRPSolver::CopyStopOutput(int32_t position,
                                    const VRP::Stop_info& info,
                                    OutputState* state,
                                    RouteWalk* walk) noexcept {
    const VRP::Route& route = *walk->route;
    HRESULT hr = S_OK;
    ComPtr<IGeometry> shape;
    switch (info.kind) {
        case VRP::kOrderStop: {
            const auto found = orderRecords_.find(info.object_id);
            if (found == orderRecords_.end()) {
                return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: orders hash table failure", __LINE__);
            }
            const VRPOrderRecord& record = found->second;
            ComPtr<IRow> row;
            ComPtr<IFeature> feature;
            // The visit is computed before the row is filled because PopulateOrdersRow takes its
            // values from walk->visit. The computing runs on both passes and depends on the stops
            // being met in order.
            if (FAILED(hr = ComputeVisitValues(info, record.timeZone, VRPClassName(VRPClass::kOrders),
                                               info.object_id, &walk->visit)) ||
                FAILED(hr = VRPClassTable(VRPClass::kOrders)->GetRow(info.object_id, row.GetAddressOf())) ||
                FAILED(hr = row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf()))) ||
                FAILED(hr = feature->get_ShapeCopy(shape.GetAddressOf()))) {
                return hr;
            }
            if (state->writeRows &&
                (FAILED(hr = PopulateOrdersRow(row.Get(), *walk->routeName, walk->sequence, walk->visit,
                                               record, state->diagnostics)) ||
                 FAILED(hr = row->Store()))) {
                return hr;
            }
            walk->sums.orderService += walk->visit.serviceTime;
            if (state->stops) {
                // The internal route gets only the window that the engine used. Giving it the
                // first window of an order served in the second would describe a visit the engine
                // did not plan.
                const int32_t window = ApplicableWindow(record.order->windows, info.service_start);
                HxCore::Variant name;
                HxCore::Variant windowStart;
                HxCore::Variant windowEnd;
                ComPtr<INetworkLocation> location;
                bool located = false;
                if (FAILED(hr = row->get_Value(FieldIndex(kOrdersName), &name)) ||
                    FAILED(hr = row->get_Value(
                               FieldIndex(window == 0 ? kOrdersTimeWindowStart1 : kOrdersTimeWindowStart2),
                               &windowStart)) ||
                    FAILED(hr = row->get_Value(
                               FieldIndex(window == 0 ? kOrdersTimeWindowEnd1 : kOrdersTimeWindowEnd2),
                               &windowEnd)) ||
                    FAILED(hr = ReadRowLocation(row.Get(), &location, &located)) ||
                    FAILED(hr = FeedInternalStop(position, info, shape.Get(), location.Get(),
                                                 HxCore::Variant(record.effectiveCurbApproach), name,
                                                 windowStart, windowEnd, state, walk))) {
                    return hr;
                }
            }
            break;
        }
        case VRP::kDepotStop:
        case VRP::kRenewalStop: {
            const bool renewal = info.kind == VRP::kRenewalStop;
            int32_t depotOid = info.object_id;
            // This zone holds for the two ends of the route. A renewal stop replaces it below with
            // the zone of its own depot.
            LONG zone = position == 0 ? walk->startZone : walk->endZone;
            if (renewal) {
                const VRP::Renewal* const entry = const_cast<VRP::Route&>(route).get_renewal(info.object_id);
                if (!entry) {
                    return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: could not find renewal", __LINE__);
                }
                // From here on a renewal is treated as a visit to its depot, while info.object_id
                // goes on naming the renewal for its own row.
                depotOid = entry->depot->id();
            }
            HxCore::Variant name = HxCore::Variant::Null();
            HxCore::Variant curbApproach;
            HxCore::Variant windowStart;
            HxCore::Variant windowEnd;
            ComPtr<INetworkLocation> location;
            // A virtual depot skips this block. Its DepotVisits row is still inserted, with a null
            // name and no shape, so the route's numbering has no gap. A renewal, in contrast, must
            // have a real depot and fails otherwise.
            if (depotOid >= 0) {
                const auto depot = depotRecords_.find(depotOid);
                if (depot == depotRecords_.end() || !depot->second.depot) {
                    return FormatVRPError(E_UNEXPECTED,
                                          renewal ? "CopyVRPOutput: could not find depot for renewal"
                                                  : "CopyVRPOutput: depot hash table failure",
                                          __LINE__);
                }
                if (renewal) {
                    zone = depot->second.timeZone;
                }
                const int32_t window = ApplicableWindow(depot->second.depot->windows, info.service_start);
                if (FAILED(hr = ReadDepotsRow(depotOid, window, &shape, &name,
                                              state->stops ? &location : nullptr, &curbApproach, &windowStart,
                                              &windowEnd))) {
                    return hr;
                }
            } else if (renewal) {
                return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: could not find depot for renewal",
                                      __LINE__);
            }
            const std::u16string_view className =
                VRPClassName(renewal ? VRPClass::kRouteRenewals : VRPClass::kRoutes);
            const LONG objectId = renewal ? info.object_id : walk->record->objectId;
            const int32_t visitType = renewal ? kVisitRenewal : position == 0 ? kVisitStart : kVisitEnd;
            if (FAILED(hr = ComputeVisitValues(info, zone, className, objectId, &walk->visit))) {
                return hr;
            }
            HxCore::Variant oid;
            // Shape and values go into one buffer before the insert. The shape is put even when it
            // is null, so that a virtual depot does not take over the shape of the visit inserted
            // before it.
            if (state->writeRows &&
                (FAILED(hr = state->depotVisitsFeature->putref_Shape(shape.Get())) ||
                 FAILED(hr = PopulateDepotVisitsRow(state->depotVisitsBuffer.Get(), name, visitType,
                                                    *walk->routeName, walk->sequence, walk->visit,
                                                    *route.get_stop_quantities1(position),
                                                    *route.get_stop_quantities2(position))) ||
                 FAILED(hr = state->depotVisits->InsertRow(state->depotVisitsBuffer.Get(), &oid)))) {
                return hr;
            }
            // The row is fetched afresh and stored at once, so that a later visit to the same
            // renewal finds the number appended here.
            if (renewal && state->writeRows) {
                ComPtr<IRow> row;
                if (FAILED(hr = VRPClassTable(VRPClass::kRouteRenewals)
                                    ->GetRow(info.object_id, row.GetAddressOf())) ||
                    FAILED(hr = AppendRenewalSequence(walk->sequence, row.Get())) ||
                    FAILED(hr = row->Store())) {
                    return hr;
                }
                ++walk->sums.renewalCount;
                walk->sums.renewalService += walk->visit.serviceTime;
            }
            // A virtual depot has no place to route to and is not fed. FeedInternalStop makes up
            // for a virtual start in its numbering.
            if (depotOid >= 0 && state->stops &&
                FAILED(hr = FeedInternalStop(position, info, shape.Get(), location.Get(), curbApproach, name,
                                             windowStart, windowEnd, state, walk))) {
                return hr;
            }
            break;
        }
        case VRP::kBreakStop: {
            // The index is moved on before the stop is fed. LegDelayShare relies on this: it finds
            // the current break at breakIndex - 1 and the next one at breakIndex.
            const int32_t index = walk->breakIndex++;
            if (index >= route.break_count()) {
                return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: too many breaks", __LINE__);
            }
            // The break's place from the break placement; without any the route's zone and no shape.
            LONG zone = walk->record->timeZone;
            ComPtr<INetworkLocation> location;
            // The placement list is one run over the breaks of successive routes, so its index
            // lives in the state and not in the walk. Each entry's object id is compared with the
            // stop's, which catches a list and a walk that have drifted apart before a break gets
            // another's place.
            if (!state->breaks.objectIds.empty()) {
                const size_t next = state->nextBreak++;
                if (next >= state->breaks.objectIds.size()) {
                    return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: too many breaks", __LINE__);
                }
                if (state->breaks.objectIds[next] != info.object_id) {
                    return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: mismatch in breakID", __LINE__);
                }
                zone = state->breaks.timeZones[next];
                location = state->breaks.locations[next];
                shape = state->breaks.shapes[next];
            }
            int32_t breakPosition = -1;
            double fraction = 0.0;
            double x = 0.0;
            double y = 0.0;
            // Only the fraction is used here, as the break's RelativePosition. The position and
            // coordinates are required by the call and then ignored.
            const int32_t status = route.GetBreakStopPosition(index, breakPosition, fraction, x, y);
            if (status != VRP::kOk) {
                return EngineQueryError(status, "CopyVRPOutput: pRte->GetBreakStopPosition1", __LINE__);
            }
            ComPtr<IRow> row;
            HxCore::Variant windowStart;
            HxCore::Variant windowEnd;
            // The conditions run from left to right and stop at the first failure: the visit is
            // computed before the row is written, and the window is read on both passes because
            // the feed needs it.
            if (FAILED(hr = ComputeVisitValues(info, zone, VRPClassName(VRPClass::kRoutes),
                                               walk->record->objectId, &walk->visit)) ||
                FAILED(hr = VRPClassTable(VRPClass::kBreaks)->GetRow(info.object_id, row.GetAddressOf())) ||
                (state->writeRows &&
                 (FAILED(hr = PopulateBreaksRow(row.Get(), walk->sequence, fraction, walk->visit)) ||
                  FAILED(hr = row->Store()))) ||
                FAILED(hr = row->get_Value(FieldIndex(kBreaksTimeWindowStart), &windowStart)) ||
                FAILED(hr = row->get_Value(FieldIndex(kBreaksTimeWindowEnd), &windowEnd))) {
                return hr;
            }
            walk->sums.breakService += walk->visit.serviceTime;
            if (state->stops) {
                // Breaks are fed under a name from the message resources and with curb approach 0,
                // since neither is read from the Breaks row.
                HxCore::String name;
                if (!name.Assign(LoadMessageText(kMsgBreakStopName))) {
                    return OutOfMemory();
                }
                HxCore::Variant nameValue(name.View());
                if (nameValue.vt != VT_BSTR) {
                    return OutOfMemory();
                }
                if (FAILED(hr = FeedInternalStop(position, info, shape.Get(), location.Get(),
                                                 HxCore::Variant(int32_t{0}), nameValue, windowStart,
                                                 windowEnd, state, walk))) {
                    return hr;
                }
            }
            // A break adds no leg to straight lines.
            return S_OK;
        }
        default:
            return FormatVRPError(E_FAIL, "CopyOutput: unexpected error", __LINE__);
    }
    // Orders, depots and renewals reach this point with the shape just read. A virtual depot has
    // none, so the straight line begins or ends at the nearest stop that has one.
    if (outputLines_ == zantTQOutputLineStraight && shape) {
        VARIANT_BOOL empty = VARIANT_TRUE;
        ComPtr<IPoint> point;
        double x = 0.0;
        double y = 0.0;
        if (FAILED(hr = shape->get_IsEmpty(&empty))) {
            return hr;
        }
        // An empty shape or one that is not a point is left out without an error, and the line
        // then joins its neighbours directly.
        if (!empty && SUCCEEDED(shape->QueryInterface(IID_PPV_ARGS(point.GetAddressOf())))) {
            if (FAILED(hr = point->QueryCoords(&x, &y))) {
                return hr;
            }
            try {
                // The coordinates lie flat as x, y, x, y, the order MakeStraightLines expects.
                walk->points.push_back(x);
                walk->points.push_back(y);
            } catch (const std::bad_alloc&) {
                return OutOfMemory();
            }
        }
    }
    return S_OK;
}

// One two-point path per leg between consecutive stops with a shape, in the shape buffer's layout.
HRESULT TQVRPSolver::MakeStraightLines(const std::vector<double>& points,
                                       OutputState* state,
                                       ComPtr<IGeometry>* line) noexcept {
    // The polyline is created and given its spatial reference before the points are counted. With
    // fewer than two points the route therefore gets an empty line, not a null shape.
    HRESULT hr =
        HxCreateInstance(CLSID_Polyline, nullptr, CLSCTX_ALL, IID_PPV_ARGS(line->ReleaseAndGetAddressOf()));
    if (FAILED(hr) || FAILED(hr = (*line)->putref_SpatialReference(state->reference.Get()))) {
        return hr;
    }
    const size_t stops = points.size() / 2;
    if (stops < 2) {
        return S_OK;
    }
    const size_t legs = stops - 1;
    const size_t vertices = 2 * legs;
    // A leg takes 4 bytes for its part start and 32 for its two vertices, 36 in all. Allowing at
    // most a 64th of the int32 range keeps the byte count and the 32-bit counts below from
    // overflowing.
    if (legs > size_t(std::numeric_limits<int32_t>::max() / 64)) {
        return OutOfMemory();
    }
    try {
        // The fixed part is 44 bytes: 4 for the type, 32 for the box and 4 each for the two
        // counts. Three stops make 2 legs and 4 vertices, so the buffer has 44 + 8 + 64 = 116
        // bytes, and the writes below fill it exactly.
        std::vector<uint8_t> bytes(44 + 4 * legs + 16 * vertices);
        size_t at = 0;
        const auto put = [&](const void* value, size_t size) {
            std::memcpy(bytes.data() + at, value, size);
            at += size;
        };
        // The box is kept as minimum x, minimum y, maximum x, maximum y, and starts from the first
        // point so that no artificial limits are needed.
        double box[4] = {points[0], points[1], points[0], points[1]};
        for (size_t i = 0; i < stops; ++i) {
            box[0] = std::min(box[0], points[2 * i]);
            box[1] = std::min(box[1], points[2 * i + 1]);
            box[2] = std::max(box[2], points[2 * i]);
            box[3] = std::max(box[3], points[2 * i + 1]);
        }
        const int32_t type = 3;
        const int32_t parts = int32_t(legs);
        const int32_t count = int32_t(vertices);
        put(&type, 4);
        put(box, sizeof box);
        put(&parts, 4);
        put(&count, 4);
        // Each part has two vertices, so the parts start at vertices 0, 2, 4 and so on.
        for (int32_t p = 0; p < parts; ++p) {
            const int32_t start = 2 * p;
            put(&start, 4);
        }
        // Inner stops are written twice, as the end of one leg and the start of the next: stops A,
        // B, C give the vertices A, B, B, C. Each put copies x and y together, which works because
        // the vector keeps them side by side.
        for (size_t leg = 0; leg < legs; ++leg) {
            put(&points[2 * leg], 16);
            put(&points[2 * leg + 2], 16);
        }
        ComPtr<IShapeBuffer> buffer;
        if (FAILED(hr = (*line)->QueryInterface(IID_PPV_ARGS(buffer.GetAddressOf())))) {
            return hr;
        }
        return buffer->Import(LONG(bytes.size()), bytes.data());
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
}

// One stop of the internal route: its place, name, curb approach, sequence on the internal route, the window
// that applied and its service time with the share of the route's delay charged to it.
HRESULT TQVRPSolver::FeedInternalStop(int32_t position,
                                      const VRP::Stop_info& info,
                                      IGeometry* shape,
                                      INetworkLocation* location,
                                      const VARIANT& curbApproach,
                                      const VARIANT& name,
                                      const VARIANT& windowStart,
                                      const VARIANT& windowEnd,
                                      OutputState* state,
                                      RouteWalk* walk) noexcept {
    double service = info.service_time;
    HRESULT hr = S_OK;
    // The internal route is given the delay as extra service time at its stops. With a delay of 5,
    // a share of 0.4 and a service of 10, the stop is fed with 12. Routes without a delay skip the
    // share and its engine queries.
    if (walk->record->arriveDepartDelay > 0.0) {
        double share = 0.0;
        if (FAILED(hr = LegDelayShare(position, info, *walk, &share))) {
            return hr;
        }
        service += share * walk->record->arriveDepartDelay;
    }
    const auto dated = [this](const VARIANT& value) {
        HxCore::Variant out(value);
        // A date below 1.0 is a time of day without a day, so the default date is added: 0.375,
        // which is 09:00, becomes 09:00 on that day. Full dates and values that are not dates,
        // such as null, pass unchanged.
        if (out.vt == VT_DATE && out.date < 1.0) {
            out.date += resolvedDefaultDate_;
        }
        return out;
    };
    // A virtual start took number 1 on the walk but was not fed, so the numbers move down by one
    // and the first fed stop is always 1. Example: with a virtual start, the stop at walk sequence
    // 2 becomes internal stop 1.
    const int32_t internalSequence = walk->sequence - (walk->virtualStart ? 1 : 0);
    const HxCore::Variant start = dated(windowStart);
    const HxCore::Variant end = dated(windowEnd);
    HxCore::Variant oid;
    if (FAILED(state->stopsFeature->putref_Shape(shape)) ||
        FAILED(PopulateInternalStopRow(location, curbApproach, name, internalSequence, start, end, service,
                                       state->stopsBuffer.Get())) ||
        FAILED(state->stops->InsertRow(state->stopsBuffer.Get(), &oid))) {
        return RaiseSolverErrorById(kInternalRouteFailure, kMsgInternalRouteProblemFailed, &IID_ITQVRPSolver);
    }
    // The rest concerns the route as a whole and runs once, at its first fed stop, whose object id
    // also serves later to find the route among the internal results.
    if (internalSequence != 1) {
        return S_OK;
    }
    double local = 0.0;
    double utc = 0.0;
    double arriveLocal = 0.0;
    double arriveUTC = 0.0;
    hr = ToOutputDates(walk->routeStart, walk->startZone, VRPClassName(VRPClass::kRoutes),
                       walk->record->objectId, &local, &utc);
    if (FAILED(hr) || FAILED(hr = ToOutputDates(info.service_start - info.wait_time, walk->startZone,
                                                VRPClassName(VRPClass::kRoutes), walk->record->objectId,
                                                &arriveLocal, &arriveUTC))) {
        return hr;
    }
    // The start time follows the same choice of local or UTC as the input date fields, so that it
    // can be compared with the time windows fed above.
    const bool asUTC = inputDateTimeFieldsAreUTC_ != VARIANT_FALSE;
    const double routeStart = asUTC ? utc : local;
    // With a real start depot this stop is the route's start, so routeStart is the later value and
    // is used. With a virtual start an earlier routeStart gives way to a moment just before the
    // arrival at the first fed stop.
    const double arrival = (asUTC ? arriveUTC : arriveLocal) - kStartLead;
    HxCore::Variant stopOid(oid);
    if (FAILED(hr = stopOid.ChangeType(VT_I4))) {
        return hr;
    }
    try {
        // The two lists are parallel: entry i of each belongs to the same route, and
        // CopyRouteContextShapes pairs them by index.
        state->routeIds.push_back(walk->record->objectId);
        state->firstStops.push_back(stopOid.lVal);
    } catch (const std::bad_alloc&) {
        return OutOfMemory();
    }
    const BSTR routeName = walk->routeName->vt == VT_BSTR ? walk->routeName->bstrVal : nullptr;
    if (FAILED(
            state->routeSolver->AddRouteStartTime(routeName, routeStart > arrival ? routeStart : arrival))) {
        return RaiseSolverErrorById(kInternalRouteFailure, kMsgInternalRouteProblemFailed, &IID_ITQVRPSolver);
    }
    return S_OK;
}

// The share of the following leg's ArriveDepartDelay that the stop at position carries: the delay of a leg
// between two different nodes goes to the stops before it, split at the breaks on the leg by their
// relative positions.
HRESULT TQVRPSolver::LegDelayShare(int32_t position,
                                   const VRP::Stop_info& info,
                                   const RouteWalk& walk,
                                   double* share) noexcept {
    *share = 0.0;
    const VRP::Route& route = *walk.route;
    const VRP::Route_segment& sequence = *route.sequence();
    // The last stop has no leg after it and keeps a share of 0.
    if (position + 1 >= sequence.count()) {
        return S_OK;
    }
    const bool isBreak = info.kind == VRP::kBreakStop;
    double own = 0.0;
    int32_t status = VRP::kOk;
    uint32_t node = info.node_id;
    // A break's own node does not tell where its leg begins, so the search goes back to the
    // nearest stop that is not a break. In own the break's relative position is kept, the point
    // from which its share counts.
    if (isBreak) {
        int32_t at = -1;
        double x = 0.0;
        double y = 0.0;
        if ((status = route.GetBreakStopPosition(walk.breakIndex - 1, at, own, x, y)) != VRP::kOk) {
            return EngineQueryError(status, "CopyVRPOutput: pRte->GetBreakStopPosition2", __LINE__);
        }
        VRP::Stop_info before;
        int32_t i = position - 1;
        for (; i >= 0; --i) {
            if ((status = sequence.GetStopInfo(i, before)) != VRP::kOk) {
                return EngineQueryError(status, "CopyVRPOutput: pRte->GetStopInfo2", __LINE__);
            }
            if (before.kind != VRP::kBreakStop) {
                break;
            }
        }
        if (i < 0) {
            return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: no before non-break stop", __LINE__);
        }
        node = before.node_id;
    }
    VRP::Stop_info after;
    int32_t next = position + 1;
    // The leg ends at the next stop that is not a break, however many breaks lie in front of it.
    for (; next < sequence.count(); ++next) {
        if ((status = sequence.GetStopInfo(next, after)) != VRP::kOk) {
            return EngineQueryError(status, "CopyVRPOutput: pRte->GetStopInfo3", __LINE__);
        }
        if (after.kind != VRP::kBreakStop) {
            break;
        }
    }
    if (next >= sequence.count()) {
        return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: no after non-break stop", __LINE__);
    }
    // There is no delay when either end has no node or when both stops share one, because the leg
    // then does not lead from one node to a different one.
    if (node == VRP::kNoNode || after.node_id == VRP::kNoNode || node == after.node_id) {
        return S_OK;
    }
    // No break follows on this leg, so the stop carries the remainder: the whole delay for an
    // ordinary stop, and for a break the part after its own position.
    if (next == position + 1) {
        *share = isBreak ? 1.0 - own : 1.0;
        return S_OK;
    }
    // Breaks lie between: this stop's share runs up to the next break.
    int32_t at = -1;
    double following = 0.0;
    double x = 0.0;
    double y = 0.0;
    // breakIndex already points past a break that is being fed, so for either kind of stop it
    // names the next break of the route.
    if (walk.breakIndex >= route.break_count()) {
        return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: incorrect next break rank", __LINE__);
    }
    if ((status = route.GetBreakStopPosition(walk.breakIndex, at, following, x, y)) != VRP::kOk) {
        return EngineQueryError(status, "CopyVRPOutput: pRte->GetBreakStopPosition2", __LINE__);
    }
    // The break found must be the very next stop, otherwise the shares would be split at the wrong
    // place. Example: breaks at 0.3 and 0.8 give the stop before them 0.3, the first break 0.8 -
    // 0.3 = 0.5 and the second 1 - 0.8 = 0.2, which add up to 1.
    if (at != position + 1) {
        return FormatVRPError(E_UNEXPECTED, "CopyVRPOutput: incorrect next break rank", __LINE__);
    }
    *share = isBreak ? following - own : following;
    return S_OK;
}

// Fills the reused stops buffer except for the shape, which FeedInternalStop puts, and RouteName,
// which CopyRouteOutput sets once per route. The location is put even when it is null, so that a
// break without a placement does not keep the previous stop's location.
HRESULT TQVRPSolver::PopulateInternalStopRow(INetworkLocation* location,
                                             const VARIANT& curbApproach,
                                             const VARIANT& name,
                                             int32_t sequence,
                                             const VARIANT& windowStart,
                                             const VARIANT& windowEnd,
                                             double service,
                                             IRowBuffer* buffer) noexcept {
    ComPtr<INetworkLocationRow> locationRow;
    HRESULT hr = buffer->QueryInterface(IID_PPV_ARGS(locationRow.GetAddressOf()));
    if (FAILED(hr) || FAILED(hr = locationRow->putref_NetworkLocation(location)) ||
        FAILED(hr = buffer->put_Value(stopFields_[kStopCurbApproach], curbApproach)) ||
        FAILED(hr = buffer->put_Value(stopFields_[kStopName], name)) ||
        FAILED(hr = buffer->put_Value(stopFields_[kStopSequence], HxCore::Variant(sequence))) ||
        FAILED(hr = buffer->put_Value(stopFields_[kStopTimeWindowStart], windowStart)) ||
        FAILED(hr = buffer->put_Value(stopFields_[kStopTimeWindowEnd], windowEnd))) {
        return hr;
    }
    // The service time, with any delay share already added, goes in as the stop's own impedance in
    // engine time units.
    return buffer->put_Value(stopFields_[kStopImpedance], HxCore::Variant(service));
}

// Solves the fed stops as ordinary routes. S_OK means solved and S_FALSE that there was nothing to
// solve; PrepareVRPOutput tells the two apart, and also picks out E_ABORT, so these codes must be
// passed on unchanged.
HRESULT TQVRPSolver::SolveRouteContext() noexcept {
    LONG count = 0;
    HRESULT hr = internalStops_->RowCount(nullptr, &count);
    if (FAILED(hr)) {
        return hr;
    }
    if (count == 0) {
        return S_FALSE;
    }
    ComPtr<IGPMessages> messages;
    ComPtr<ITQSolverImpl> impl;
    VARIANT_BOOL partial = VARIANT_FALSE;
    // The line type goes to the internal solver before it runs, because CopyRouteContextShapes
    // later copies the shapes of its routes as they are.
    if (FAILED(hr = internalRouteSolver_->put_OutputLines(static_cast<ULONG>(outputLines_))) ||
        FAILED(hr = CreateRunningInstance(CLSID_GPMessages, &messages)) ||
        FAILED(hr = internalRouteSolver_->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf()))) ||
        FAILED(hr = impl->put_Caller(kRouteCaller))) {
        return hr;
    }
    if (FAILED(hr = impl->ExecuteSolve(internalRouteContext_.Get(), messages.Get(), cancelTracker_.Get(),
                                       &partial))) {
        return hr;
    }
    // A partial solution is treated as a failure, although the call itself succeeded, so the
    // output does not continue with only some of the routes solved.
    if (partial != VARIANT_FALSE) {
        return FormatVRPError(E_UNEXPECTED, "SolveRouteContext: partial solution", __LINE__);
    }
    return S_OK;
}

// Moves the internal routes' shapes to the rows in Routes and then reports the soft restrictions
// the routes travelled on. The two lists must come from the feeding pass of the same solve, since
// they are the only link between an internal route and its VRP route.
HRESULT TQVRPSolver::CopyRouteContextShapes(const std::vector<int32_t>& routeIds,
                                            const std::vector<int32_t>& firstStops) noexcept {
    HRESULT hr = S_OK;
    // Straight lines were already built and stored by the walk, so the copying is for the two
    // true-shape types only. The report on restrictions at the end runs for straight lines as
    // well.
    if (outputLines_ == zantTQOutputLineTrueShape || outputLines_ == zantTQOutputLineTrueShapeWithMeasure) {
        ComPtr<ICursor> cursor;
        ComPtr<IRow> row;
        if (FAILED(hr = internalRoutes_->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()))) {
            return hr;
        }
        while ((hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
            HxCore::Variant first;
            if (FAILED(hr = row->get_Value(routesFirstStopField_, &first))) {
                return hr;
            }
            // An internal route is recognised by the object id of its first stop, which was noted
            // when that stop was fed. A field without an integer reads as -1 and, if it matches no
            // noted id, ends in the error below.
            const int32_t firstStop = VariantAsInteger(first, -1);
            int32_t routeOid = -1;
            for (size_t i = 0; i < firstStops.size(); ++i) {
                if (firstStops[i] == firstStop) {
                    routeOid = routeIds[i];
                    break;
                }
            }
            if (routeOid < 0) {
                return FormatVRPError(E_UNEXPECTED, "SolveRouteContext: cannot find route", __LINE__);
            }
            ComPtr<IFeature> internal;
            ComPtr<IGeometry> shape;
            ComPtr<IRow> vrpRow;
            ComPtr<IFeature> vrpFeature;
            if (FAILED(hr = row->QueryInterface(IID_PPV_ARGS(internal.GetAddressOf()))) ||
                FAILED(hr = internal->get_ShapeCopy(shape.GetAddressOf())) ||
                FAILED(hr = VRPClassTable(VRPClass::kRoutes)->GetRow(routeOid, vrpRow.GetAddressOf())) ||
                FAILED(hr = vrpRow->QueryInterface(IID_PPV_ARGS(vrpFeature.GetAddressOf()))) ||
                FAILED(hr = vrpFeature->putref_Shape(shape.Get())) || FAILED(hr = vrpFeature->Store())) {
                return hr;
            }
        }
        // The loop also ends when the cursor runs out, which is a success code. Only a real
        // failure of NextRow is returned here.
        if (FAILED(hr)) {
            return hr;
        }
    }
    ComPtr<ITraversalResult> traversal;
    if (FAILED(hr = internalRouteContext_->get_TraversalResult(traversal.GetAddressOf()))) {
        return hr;
    }
    return ReportTraversedSoftRestrictions(traversal.Get());
}

// Places a dynamic seed point from the solved route and stores it; other types are left untouched.
// The route must have a sequence, which CopyRouteOutput has checked before it calls.
HRESULT TQVRPSolver::UpdateDynamicSeedPoint(const VRP::Route& route,
                                            ISpatialReference* reference,
                                            IFeature* feature) noexcept {
    HxCore::Variant type;
    HRESULT hr = feature->get_Value(FieldIndex(kRouteSeedPointsSeedPointType), &type);
    if (FAILED(hr)) {
        return hr;
    }
    if (VariantAsInteger(type, -1) != kDynamicSeedPoint) {
        return S_OK;
    }
    // The route's zone has to be a seed zone when its seed point is dynamic. The cast gives null
    // for another kind of zone and for none at all, and both are reported as an error.
    const auto* const zone = dynamic_cast<const VRP::Seed_zone*>(route.sequence()->zone());
    if (!zone) {
        return FormatVRPError(E_UNEXPECTED, "UpdateDynamicSeedPoint: no seed zone", __LINE__);
    }
    // These coordinates stand when the zone does not treat its seed as dynamic. Otherwise the mean
    // of the orders replaces them.
    double x = zone->seed_x();
    double y = zone->seed_y();
    if (zone->is_dynamic_seed()) {
        // The centre of the orders the route serves, taken afresh from its stops.
        const VRP::Route_segment& sequence = *route.sequence();
        double sumX = 0.0;
        double sumY = 0.0;
        int32_t count = 0;
        for (int32_t i = 0; i < sequence.count(); ++i) {
            const VRP::Stop* const stop = sequence.stop_at(i);
            // Depots, renewals and breaks are left out, so they do not pull the centre away from
            // the orders.
            if (stop && stop->kind() == VRP::kOrderStop) {
                sumX += stop->x();
                sumY += stop->y();
                ++count;
            }
        }
        // Without orders there is no centre, and the test also guards the division below. The seed
        // point is stored without a shape.
        if (count == 0) {
            if (FAILED(hr = feature->putref_Shape(nullptr))) {
                return hr;
            }
            return feature->Store();
        }
        // The centre is the plain mean, in which each order weighs the same: x values of 10, 20
        // and 60 give 30.
        x = sumX / count;
        y = sumY / count;
    }
    ComPtr<IPoint> point;
    if (FAILED(hr = HxCreateInstance(CLSID_Point, nullptr, CLSCTX_ALL, IID_PPV_ARGS(point.GetAddressOf()))) ||
        FAILED(hr = point->putref_SpatialReference(reference)) ||
        FAILED(hr = point->PutCoords(x / unitFactor_, y / unitFactor_)) ||
        FAILED(hr = feature->putref_Shape(point.Get()))) {
        return hr;
    }
    return feature->Store();
}

}  // namespace meridane
