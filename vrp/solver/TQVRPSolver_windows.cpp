// The engine's time windows and the route calculators. Once every class is loaded and located, the time
// fields of orders, depots, routes and time-window breaks are read again and handed to the engine in
// engine time, counted from a base date eleven days before the solve's earliest day.

#include <algorithm>
#include <cfloat>

#include "host/interfaces/data.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/Window.h"
#include "vrp/solver/ODImpedanceCalc.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPRowRules.h"

namespace meridane {

namespace {

// FLT_MAX held as a double: the end a window gets when its row gives none, and the ceiling for its
// hard end.
constexpr double kOpenEnd = FLT_MAX;
// With an earliest day of 45000 the base date is 44989, so times up to eleven days before that day
// still count forward from the base.
constexpr double kDaysBeforeEarliestDay = 11.0;

// Nothing is converted here: a null, a number or a text all count as a date that is not set.
bool IsDate(const VARIANT& value) noexcept {
    return value.vt == VT_DATE;
}

// The pair's windows as the engine objects take them.
uint32_t EngineWindows(const TimeWindowPair& pair, VRP::Window (&windows)[2]) noexcept {
    // Both entries are written whatever the count, so the returned count alone tells how many of
    // them apply.
    windows[0] = VRP::Window{pair.start1, pair.end1, pair.latest1};
    windows[1] = VRP::Window{pair.start2, pair.end2, pair.latest2};
    return pair.count;
}

}  // namespace

// Each window is worked out on its own in three steps: defaults, then the dates and the violation
// that the fields hold, then the pair's setters. A missing start means 0.0, the base date itself,
// and a missing end means kOpenEnd. When a date fails to convert, the call returns before *pair is
// touched. className and objectId serve only the conversions.
HRESULT TQVRPSolver::PopulateTimeWindow(LONG timeZone,
                                        const VARIANT& start1,
                                        const VARIANT& end1,
                                        const VARIANT& duration1,
                                        const VARIANT& start2,
                                        const VARIANT& end2,
                                        const VARIANT& duration2,
                                        std::u16string_view className,
                                        LONG objectId,
                                        TimeWindowPair* pair) noexcept {
    struct Values {
        double start = 0.0;
        double end = kOpenEnd;
        double hardEnd = kOpenEnd;
    } windows[2];

    // Laid out as a table so that both windows pass through the same loop: start, end, violation.
    const VARIANT* fields[2][3] = {{&start1, &end1, &duration1}, {&start2, &end2, &duration2}};
    HRESULT hr = S_OK;
    for (int i = 0; i < 2; ++i) {
        Values& w = windows[i];
        // The end is not converted once the start has failed, so hr holds the first failure.
        if ((IsDate(*fields[i][0]) &&
             FAILED(hr = ToEngineTime(timeZone, fields[i][0]->date, className, objectId, &w.start))) ||
            (IsDate(*fields[i][1]) &&
             FAILED(hr = ToEngineTime(timeZone, fields[i][1]->date, className, objectId, &w.end)))) {
            return hr;
        }
        // With an end of 1000 and a violation that comes to 300 engine units, the hard end is
        // 1300. Without a number here the hard end stays at kOpenEnd, which lets lateness run
        // without limit. The minimum keeps an open end plus a violation from passing kOpenEnd.
        if (fields[i][2]->vt == VT_R8) {
            w.hardEnd = std::min(kOpenEnd, w.end + ToEngineDurationFloor(fields[i][2]->dblVal));
        }
    }
    // A first window followed by a second one and given no violation is hard.
    if (IsDate(end1) && IsDate(start2) && duration1.vt == VT_NULL) {
        // Without this the first window's hard end would stay at kOpenEnd and run across the
        // second window. With an end of 1000 and a second start of 1200, the hard end becomes
        // 1000. Only VT_NULL counts as no violation here; a number has already set the hard end
        // above.
        windows[0].hardEnd = windows[0].end;
    }
    *pair = TimeWindowPair{};
    // One date is enough to make a window: a start alone runs to kOpenEnd, an end alone begins at
    // 0.0. A violation without either date makes none.
    if ((IsDate(start1) || IsDate(end1)) &&
        !pair->SetTW1(windows[0].start, windows[0].end, windows[0].hardEnd)) {
        return FormatVRPError(E_UNEXPECTED, "PopulateTimeWindow: tw.SetTW1", __LINE__);
    }
    // Tested apart from the first window, so a row with only second dates still reaches SetTW2.
    if ((IsDate(start2) || IsDate(end2)) &&
        !pair->SetTW2(windows[1].start, windows[1].end, windows[1].hardEnd)) {
        return FormatVRPError(E_UNEXPECTED, "PopulateTimeWindow: tw.SetTW2", __LINE__);
    }
    return S_OK;
}

// Goes through orders, depots and then routes with their breaks, each read again from its table
// and converted in the time zone kept in its record, which must therefore be known by now. The
// base date is set first because engine times are counted from it. The first failure ends the
// whole call, and objects handled before it keep the times they were given.
HRESULT TQVRPSolver::SetEngineTimeWindows() noexcept {
    engineBaseDate_ = earliestDay_.day - kDaysBeforeEarliestDay;
    HRESULT hr = S_OK;
    // The fields of one row, fetched by ObjectID.
    const auto readRow = [&](VRPClass vrpClass, int32_t oid, std::initializer_list<VRPField> fields,
                             HxCore::Variant* values) -> HRESULT {
        ITable* const table = VRPClassTable(vrpClass);
        ComPtr<IRow> row;
        // A class without a table gives E_UNEXPECTED. The loop below tests this result before it
        // touches the row, so a failed fetch reads no field.
        HRESULT readHr = table ? table->GetRow(oid, row.GetAddressOf()) : E_UNEXPECTED;
        for (const VRPField field : fields) {
            if (FAILED(readHr)) {
                break;
            }
            // Values are stored in the order of the field list, so the caller's array must have at
            // least as many elements as the list and be indexed in that order.
            readHr = row->get_Value(FieldIndex(field), values++);
        }
        return readHr;
    };
    // Scratch space for all three classes; EngineWindows overwrites both entries each time, so
    // nothing carries over from one object to the next.
    VRP::Window engine[2];

    const std::u16string_view orders = VRPClassName(VRPClass::kOrders);
    for (const auto& [oid, record] : orderRecords_) {
        VRP::Order* const order = record.order;
        if (!order) {
            continue;
        }
        HxCore::Variant v[8];
        if (FAILED(hr = readRow(VRPClass::kOrders, oid,
                                {kOrdersTimeWindowStart1, kOrdersTimeWindowEnd1, kOrdersMaxViolationTime1,
                                 kOrdersTimeWindowStart2, kOrdersTimeWindowEnd2, kOrdersMaxViolationTime2,
                                 kOrdersInboundArriveTime, kOrdersOutboundDepartTime},
                                v))) {
            return hr;
        }
        TimeWindowPair pair;
        // v[0] to v[2] are the first window and v[3] to v[5] the second, following the field list
        // above.
        if (FAILED(hr = PopulateTimeWindow(record.timeZone, v[0], v[1], v[2], v[3], v[4], v[5], orders, oid,
                                           &pair))) {
            return hr;
        }
        const uint32_t count = EngineWindows(pair, engine);
        // Reached also by an order without dates. The pair is validated first, so a pair that
        // fails never gets to the order.
        if (!pair.Validate() || order->SetTW(count, engine) != VRP::kOk) {
            return FormatVRPEngineError(VRP::kBadArgument, "SetEngineTimeWindows: pOrd->SetTW", __LINE__);
        }
        double time = 0.0;
        // Without a date the setter is not called, and the order keeps the arrival time it already
        // had.
        if (IsDate(v[6])) {
            if (FAILED(hr = ToEngineTime(record.timeZone, v[6].date, orders, oid, &time))) {
                return hr;
            }
            if (order->set_inbound_arrive_time(time) != VRP::kOk) {
                return FormatVRPEngineError(VRP::kBadArgument,
                                            "SetEngineTimeWindows: pOrd->set_inbound_arrive_time", __LINE__);
            }
        }
        if (IsDate(v[7])) {
            if (FAILED(hr = ToEngineTime(record.timeZone, v[7].date, orders, oid, &time))) {
                return hr;
            }
            if (order->set_outbound_depart_time(time) != VRP::kOk) {
                return FormatVRPEngineError(VRP::kBadArgument,
                                            "SetEngineTimeWindows: pOrd->set_outbound_depart_time", __LINE__);
            }
        }
    }

    // A depot's windows are hard: no violation extends them.
    const std::u16string_view depots = VRPClassName(VRPClass::kDepots);
    // A violation of 0.0 puts the hard end at the end itself, 1000 for an end of 1000. A null
    // would instead leave a lone window's hard end open.
    const HxCore::Variant hard(0.0);
    for (const auto& [oid, record] : depotRecords_) {
        if (!record.depot) {
            continue;
        }
        HxCore::Variant v[4];
        if (FAILED(hr = readRow(VRPClass::kDepots, oid,
                                {kDepotsTimeWindowStart1, kDepotsTimeWindowEnd1, kDepotsTimeWindowStart2,
                                 kDepotsTimeWindowEnd2},
                                v))) {
            return hr;
        }
        TimeWindowPair pair;
        // Depots have no violation fields, so the second window starts at v[2] here, not at v[3]
        // as for orders.
        if (FAILED(hr = PopulateTimeWindow(record.timeZone, v[0], v[1], hard, v[2], v[3], hard, depots, oid,
                                           &pair))) {
            return hr;
        }
        const uint32_t count = EngineWindows(pair, engine);
        if (!pair.Validate() || record.depot->SetTW(count, engine) != VRP::kOk) {
            return FormatVRPEngineError(VRP::kBadArgument, "SetEngineTimeWindows: pDepot->SetTW", __LINE__);
        }
    }

    const std::u16string_view routes = VRPClassName(VRPClass::kRoutes);
    for (const auto& [oid, record] : routeRecords_) {
        VRP::Route* const route = record.route;
        if (!route) {
            continue;
        }
        HxCore::Variant v[2];
        // The two start times are converted straight into the route's own fields. VariantAsDouble
        // takes a date as its day number, the form ToEngineTime is given elsewhere.
        if (FAILED(hr = readRow(VRPClass::kRoutes, oid, {kRoutesEarliestStartTime, kRoutesLatestStartTime},
                                v)) ||
            FAILED(hr = ToEngineTime(record.timeZone, VariantAsDouble(v[0]), routes, oid,
                                     &route->earliest_start)) ||
            FAILED(hr = ToEngineTime(record.timeZone, VariantAsDouble(v[1]), routes, oid,
                                     &route->latest_start))) {
            return hr;
        }
        // Breaks of another kind have no window to set, so the route is finished here.
        if (record.breakKind != VRP::Break::kTimeWindow) {
            continue;
        }
        // The time-window breaks in Precedence order, in the route's time zone.
        const HxCore::Variant none;
        // The ids fill the array from the front, so the first negative one ends the list. k also
        // indexes the engine route's breaks, so both must hold them in the same order.
        for (int32_t k = 0; k < VRPRouteRecord::kMaxBreaks && record.breakObjectIds[k] >= 0; ++k) {
            HxCore::Variant b[3];
            TimeWindowPair pair;
            if (FAILED(hr = readRow(VRPClass::kBreaks, record.breakObjectIds[k],
                                    {kBreaksTimeWindowStart, kBreaksTimeWindowEnd, kBreaksMaxViolationTime},
                                    b)) ||
                FAILED(hr = PopulateTimeWindow(record.timeZone, b[0], b[1], b[2], none, none, none, routes,
                                               oid, &pair))) {
                return hr;
            }
            // An engine route with fewer breaks than the record yields null, which the test below
            // turns into an error.
            VRP::Break* const engineBreak = k < route->break_count() ? route->break_at(k) : nullptr;
            const uint32_t count = EngineWindows(pair, engine);
            // A break takes exactly one window; a pair with any other count ends the call.
            if (!engineBreak || engineBreak->kind() != VRP::Break::kTimeWindow || count != 1 ||
                engineBreak->SetTW(count, engine) != VRP::kOk) {
                return FormatVRPEngineError(VRP::kBadArgument, "SetEngineTimeWindows: pBreak->SetTW",
                                            __LINE__);
            }
        }
    }
    return S_OK;
}

// Gives each engine route's calculator the same matrix and attributes but the route's own
// arrive-depart delay, then one shared leg table.
HRESULT TQVRPSolver::InitializeRouteCalculators(ITQODCostMatrix* matrix) noexcept {
    std::shared_ptr<const ODImpedanceCalc::LegTable> legs;
    for (const auto& [oid, record] : routeRecords_) {
        if (!record.route) {
            continue;
        }
        // The cast is not checked at run time: every route's impedance object must be an
        // ODImpedanceCalc.
        auto* const calculator = static_cast<ODImpedanceCalc*>(record.route->impedance());
        if (!calculator) {
            return FormatVRPError(E_UNEXPECTED, "InitializeRouteCalculators: route without calculator",
                                  __LINE__);
        }
        const HRESULT hr =
            calculator->Initialize(matrix, impedanceAttributeName_.Get(), distanceAttributeName_.Get(),
                                   record.arriveDepartDelay, static_cast<uint32_t>(gridExponent_));
        if (FAILED(hr)) {
            return hr;
        }
        // Every calculator reads the same attributes: the first one's legs serve them all.
        LONG nodes = 0;
        // Made after Initialize because the table is built from a calculator that is already set
        // up. A failed origin count is not an error: legs stays null, this calculator is given
        // null, and the next route tries again.
        if (!legs && matrix && SUCCEEDED(matrix->get_OriginCount(&nodes))) {
            legs = ODImpedanceCalc::LegTable::Make(*calculator, nodes);
        }
        calculator->UseLegTable(legs);
    }
    return S_OK;
}

}  // namespace meridane
