// The loaders of Specialties and Routes. Specialties only name the skills that routes offer and orders
// require; a route gets a record by Name, and when included an engine route with its own travel-cost
// calculator, its capacities, specialties, costs and limits.

#include <cfloat>
#include <climits>
#include <cmath>
#include <new>

#include "host/interfaces/data.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "containers/HeapArray.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/solver/ODImpedanceCalc.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPRowRules.h"

namespace meridane {

namespace {

constexpr double kOneBillion = 1e9;
// Bounds the engine's limit as well, which is derived from the count: 1000 orders give 2007.
constexpr int32_t kMaxOrderCountLimit = 1000;
constexpr int32_t kExcludeRule = 0;
constexpr int32_t kIncludeRule = 1;

// Tells whether an optional field was given. A value of another type, such as an empty one, leaves
// the default in place.
bool IsDouble(const VARIANT& value) noexcept {
    return value.vt == VT_R8;
}

}  // namespace

// Has to run before ProcessRoutes, which resolves the specialty names of a route through
// specialtyNames_ and then through the folder.
HRESULT TQVRPSolver::ProcessSpecialties(InputFlags* flags) noexcept {
    flags->specialtiesInvalid = false;
    RowReader rows(*this, VRPClass::kSpecialties);
    HRESULT hr = rows.Open();
    if (FAILED(hr)) {
        return hr;
    }
    while ((hr = rows.Next()) == S_OK) {
        // A specialty list is split at spaces, so a name with white space could never be matched.
        bool accepted = false;
        if (FAILED(hr = rows.TakeName(kSpecialtiesName, false, true, &specialtyNames_, &accepted))) {
            return hr;
        }
        if (!accepted) {
            // The flag is kept for the caller and the loop goes on, so the remaining rows are
            // checked too.
            flags->specialtiesInvalid = true;
        } else if (!folder_->add_specialty(rows.ObjectId())) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

// The calculators list owns the calculators and the engine is handed a bare pointer, so the list
// must live as long as the engine routes. Faulty rows set routesInvalid and loading continues; a
// failing HRESULT stops it.
HRESULT TQVRPSolver::ProcessRoutes(RouteCalculators* calculators, InputFlags* flags) noexcept {
    flags->routesInvalid = false;
    // Start values for NoteDates, which updates both from row to row; CheckMixedDates judges them
    // after the last row.
    flags->routesDated = flags->routesUndated = -1;
    RowReader rows(*this, VRPClass::kRoutes);
    HRESULT hr = rows.Open();
    if (FAILED(hr)) {
        return hr;
    }
    while ((hr = rows.Next()) == S_OK) {
        const LONG oid = rows.ObjectId();
        bool accepted = false;
        if (FAILED(hr = rows.TakeName(kRoutesName, false, false, &routeNames_, &accepted))) {
            return hr;
        }
        if (!accepted) {
            flags->routesInvalid = true;
            continue;
        }
        VRPRouteRecord record;
        record.objectId = oid;
        HxCore::Variant rule;
        if (FAILED(hr = rows.Read(kRoutesAssignmentRule, &rule))) {
            return hr;
        }
        // A row without a rule counts as included.
        record.assignmentRule = VariantAsInteger(rule, kIncludeRule);
        // An excluded route keeps a record with a null engine route, and its other fields are not
        // read.
        if (record.assignmentRule != kExcludeRule) {
            // A message but no fault: a rule of 7, for example, is taken as 1 and the route is
            // still loaded.
            if (record.assignmentRule != kIncludeRule) {
                record.assignmentRule = kIncludeRule;
                if (FAILED(hr = rows.Message(kMsgRouteInvalidAssignmentRule))) {
                    return hr;
                }
            }
            ODImpedanceCalc* calculator = nullptr;
            try {
                // The list holds pointers, so the calculator keeps its address when the list grows
                // with later routes.
                calculators->push_back(std::make_unique<ODImpedanceCalc>());
                calculator = calculators->back().get();
            } catch (const std::bad_alloc&) {
                return FormatVRPError(E_OUTOFMEMORY, "ProcessRoutes: out of memory", __LINE__);
            }
            record.route = folder_->add_route(oid, calculator);
            if (!record.route) {
                return FormatVRPError(E_OUTOFMEMORY, "ProcessRoutes: out of memory", __LINE__);
            }
            bool dated = false;
            bool undated = false;
            // Success does not mean that the row is valid: faults are found in rows.Invalid()
            // afterwards.
            if (FAILED(hr = PopulateRouteFromRow(rows, &record, &dated, &undated))) {
                return hr;
            }
            if (rows.Invalid()) {
                // The calculator stays in the list; the folder forgets the route.
                (void)folder_->remove_route(record.route);
                // The record is stored below and would otherwise carry a pointer to the removed
                // route. Later loaders take null to mean that there is no engine route.
                record.route = nullptr;
                flags->routesInvalid = true;
            } else if (FAILED(
                           hr = rows.NoteDates(dated, undated, &flags->routesDated, &flags->routesUndated))) {
                return hr;
            }
        }
        try {
            // Reached for excluded and refused routes as well, so rows of other classes can still
            // be matched to them. The record is copied only now, after its route pointer has its
            // final value.
            routeRecords_[oid] = record;
        } catch (const std::bad_alloc&) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Whether dated and undated routes are mixed can be told only when the rows have been read.
    return rows.CheckMixedDates(flags->routesDated, flags->routesUndated, &flags->routesInvalid);
}

// Returns S_OK for a faulty row too; the caller must ask rows.Invalid(). Costs and limits gather
// in locals and reach the engine route only at the end, while depots, service times, capacity,
// order limit and specialties are set on the way. That does no harm for a faulty row, as
// ProcessRoutes removes its engine route.
HRESULT TQVRPSolver::PopulateRouteFromRow(RowReader& rows,
                                          VRPRouteRecord* record,
                                          bool* hasDated,
                                          bool* hasUndated) noexcept {
    *hasDated = *hasUndated = false;
    const std::u16string_view className = rows.ClassName();
    // A view into the label, not a copy: the label must not be rewritten while this method runs.
    const std::u16string_view label = rows.Label().View();
    HRESULT hr = S_OK;
    // Every fault adds its message and marks the row; reading goes on with the next field.

    // Depots by name; a name of an unknown depot still counts as given.
    bool hasDepot[2] = {false, false};
    const VRPField depotFields[2] = {kRoutesStartDepotName, kRoutesEndDepotName};
    const uint16_t unknownDepot[2] = {kMsgUnknownStartDepot, kMsgUnknownEndDepot};
    int32_t* const depotOids[2] = {&record->startDepotObjectId, &record->endDepotObjectId};
    for (int i = 0; i < 2; ++i) {
        HxCore::Variant name;
        HxCore::String upper;
        BSTR text = nullptr;
        if (FAILED(hr = rows.Read(depotFields[i], &name))) {
            return hr;
        }
        if (!ReadUpperCaseName(name, &upper, &text)) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        // Set before the lookup, so a misspelt name gets the message about an unknown depot but
        // not the one about a route without depots as well.
        hasDepot[i] = text != nullptr;
        if (text && !depotNames_.find(upper.c_str(), depotOids[i]) &&
            FAILED(hr = rows.Fault(unknownDepot[i]))) {
            return hr;
        }
    }
    // One depot is enough: a route may lack its start or its end, but not both.
    if (!hasDepot[0] && !hasDepot[1] && FAILED(hr = rows.Fault(kMsgRouteWithoutDepots))) {
        return hr;
    }

    // A duration in TimeFieldUnits: NaN counts as negative, as it fails every range test.
    const auto duration = [&](HxCore::Variant& value, uint16_t negative, uint16_t overOneYear, bool ceil,
                              double* engine) -> HRESULT {
        const double v = value.dblVal;
        if (!(v >= 0.0)) {
            return rows.Fault(negative);
        }
        if (v > oneYearInTimeUnits_) {
            return rows.Fault(overOneYear);
        }
        *engine = ceil ? ToEngineDurationCeil(v) : ToEngineDurationFloor(v);
        return S_OK;
    };
    const VRPField serviceFields[2] = {kRoutesStartDepotServiceTime, kRoutesEndDepotServiceTime};
    const uint16_t serviceMessages[2][3] = {
        {kMsgStartServiceWithoutDepot, kMsgNegativeStartDepotServiceTime,
         kMsgStartDepotServiceTimeOverOneYear},
        {kMsgEndServiceWithoutDepot, kMsgNegativeEndDepotServiceTime, kMsgEndDepotServiceTimeOverOneYear}};
    double* const serviceTimes[2] = {&record->startDepotServiceTime, &record->endDepotServiceTime};
    for (int i = 0; i < 2; ++i) {
        HxCore::Variant value;
        if (FAILED(hr = rows.Read(serviceFields[i], &value))) {
            return hr;
        }
        *serviceTimes[i] = 0.0;
        if (!IsDouble(value)) {
            continue;
        }
        // Tested before the range: a service time of -5 at an end without a depot gets one
        // message, about the depot.
        if (!hasDepot[i]) {
            hr = rows.Fault(serviceMessages[i][0]);
        } else {
            hr = duration(value, serviceMessages[i][1], serviceMessages[i][2], true, serviceTimes[i]);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    HxCore::Variant delay;
    record->arriveDepartDelay = 0.0;
    // The chain stops at the first failure; a delay that is not a double leaves 0.
    if (FAILED(hr = rows.Read(kRoutesArriveDepartDelay, &delay)) ||
        (IsDouble(delay) &&
         FAILED(hr = duration(delay, kMsgNegativeArriveDepartDelay, kMsgArriveDepartDelayOverOneYear, true,
                              &record->arriveDepartDelay)))) {
        return hr;
    }

    // The start-time window: read as a double whatever its type, classified like a window value.
    HxCore::Variant earliestValue;
    HxCore::Variant latestValue;
    if (FAILED(hr = rows.Read(kRoutesEarliestStartTime, &earliestValue)) ||
        FAILED(hr = rows.Read(kRoutesLatestStartTime, &latestValue))) {
        return hr;
    }
    // Gives a negative result for a time that is too early and FLT_MAX or more for one that is too
    // late. Only an accepted time sets the dated or undated flag, and a row may set both.
    const auto startTime = [&](const VARIANT& value, std::u16string_view field, uint16_t before,
                               uint16_t after, double* classified, bool* timeOnly) -> HRESULT {
        const double v = VariantAsDouble(value);
        *classified = v < 0.0 ? -1.0 : ClassifyInputDate(className, label, field, timeOnly, v);
        if (*classified < 0.0) {
            return rows.Fault(before);
        }
        if (*classified >= FLT_MAX) {
            return rows.Fault(after);
        }
        (*timeOnly ? *hasUndated : *hasDated) = true;
        return S_OK;
    };
    double earliest = 0.0;
    double latest = 0.0;
    bool earliestTimeOnly = false;
    bool latestTimeOnly = false;
    // The row's mark is borrowed to learn the outcome of each start time by itself. Left set by an
    // earlier fault, such as an unknown depot, it would make both times look refused and the
    // comparison below would be skipped.
    const bool faultyBefore = rows.Invalid();
    rows.SetInvalid(false);
    if (FAILED(hr = startTime(earliestValue, u"EarliestStartTime", kMsgEarliestStartBefore1970,
                              kMsgEarliestStartAfter9999, &earliest, &earliestTimeOnly))) {
        return hr;
    }
    const bool earliestValid = !rows.Invalid();
    rows.SetInvalid(false);
    if (FAILED(hr = startTime(latestValue, u"LatestStartTime", kMsgLatestStartBefore1970,
                              kMsgLatestStartAfter9999, &latest, &latestTimeOnly))) {
        return hr;
    }
    const bool latestValid = !rows.Invalid();
    // Puts the earlier mark back together with the two new outcomes; without this the faults found
    // so far would be lost.
    rows.SetInvalid(faultyBefore || !earliestValid || !latestValid);
    // Two refused or half-refused times are not compared, as that would only add a second message
    // about the same value.
    if (earliestValid && latestValid) {
        // A time of day cannot be ordered against a full date, so this is tested before the order.
        // Equal times pass: the window may be a single moment.
        if (earliestTimeOnly != latestTimeOnly) {
            hr = rows.Fault(earliestTimeOnly ? kMsgEarliestUndatedLatestDated
                                             : kMsgLatestUndatedEarliestDated);
        } else if (earliest > latest) {
            hr = rows.Fault(kMsgEarliestStartAfterLatest);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }

    // Capacities, one component per dimension, missing ones 0.
    VRP::Qty_vector capacity;
    // Starts as a copy of the zero vector with the folder's number of dimensions, so a blank field
    // means zero capacity throughout.
    if (!capacity.make(folder_->quantity_pool(), folder_->zero_vector())) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    HxCore::Variant capacities;
    if (FAILED(hr = rows.Read(kRoutesCapacities, &capacities))) {
        return hr;
    }
    bool capacityValid = true;
    if (const BSTR text = NonBlankText(capacities)) {
        int32_t count = 0;
        // The result fails only for lack of memory. A negative count stands for text that is not
        // numeric.
        if (FAILED(hr = ParseQuantityList(
                       platform::com::BstrView(text),
                       std::span<double>(capacity.values(), static_cast<size_t>(capacity.dimensions())),
                       &count))) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        // The first problem found wins, so a list gets one message. With two dimensions, a list of
        // three numbers gives a count of 3 and is refused as too long.
        const uint16_t message = count < 0                       ? kMsgCapacitiesNonNumeric
                                 : count > capacity.dimensions() ? kMsgCapacitiesTooMany
                                 : capacity.any_negative()       ? kMsgCapacitiesNegative
                                                                 : 0;
        if (message != 0) {
            capacityValid = false;
            if (FAILED(hr = rows.Fault(message))) {
                return hr;
            }
        }
    }
    if (capacityValid && record->route) {
        const VRP::Status status = record->route->set_capacity(&capacity);
        if (status == VRP::kOutOfMemory) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        // The values were checked above, so another refusal by the engine is an internal error and
        // ends the load.
        if (status != VRP::kOk) {
            return FormatVRPEngineError(status, "PopulateRouteFromRow: pRte->set_capacity", __LINE__);
        }
    }

    // The cost block, in engine units.
    double fixedCost = 0.0;
    double costPerTime = 1.0;
    double costPerOvertime = 1.0;
    double costPerDistance = 0.0;
    HxCore::Variant value;
    if (FAILED(hr = rows.Read(kRoutesFixedCost, &value))) {
        return hr;
    }
    if (IsDouble(value)) {
        if (!(value.dblVal >= 0.0)) {
            hr = rows.Fault(kMsgNegativeFixedCost);
        } else if (value.dblVal > kOneBillion) {
            hr = rows.Fault(kMsgFixedCostOverBillion);
        } else {
            fixedCost = value.dblVal;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (FAILED(hr = rows.Read(kRoutesCostPerUnitTime, &value))) {
        return hr;
    }
    // The type is not tested as it is for the other costs, so the field is not optional: what does
    // not convert to a number above 0 is a fault.
    const double rawCostPerTime = VariantAsDouble(value);
    // Lets the overtime check below tell a usable cost from a refused one.
    bool timeCostValid = false;
    if (!(rawCostPerTime > 0.0)) {
        hr = rows.Fault(kMsgCostPerUnitTimeNotPositive);
    } else if (rawCostPerTime > kOneBillion) {
        hr = rows.Fault(kMsgCostPerUnitTimeOverBillion);
    } else {
        costPerTime = rawCostPerTime * engineTimeDivisor_;
        timeCostValid = true;
    }
    // A failure left by the chain above ends the method here, before the next field is read.
    if (FAILED(hr) || FAILED(hr = rows.Read(kRoutesCostPerUnitDistance, &value))) {
        return hr;
    }
    const bool hasDistance = distanceAttributeName_.Get() != nullptr;
    if (IsDouble(value)) {
        // Tested first, so even a cost of 0 is refused when no distance attribute is set.
        if (!hasDistance) {
            hr = rows.Fault(kMsgCostPerUnitDistanceWithoutAttribute);
        } else if (!(value.dblVal >= 0.0)) {
            hr = rows.Fault(kMsgNegativeCostPerUnitDistance);
        } else if (value.dblVal > kOneBillion) {
            hr = rows.Fault(kMsgCostPerUnitDistanceOverBillion);
        } else {
            // Costs are multiplied by the factor that distances are divided by, so their product
            // stays the same. With 0.001 field units per engine unit, a cost of 2 becomes 0.002
            // and a distance of 50 becomes 50000: both ways the product is 100.
            costPerDistance = value.dblVal * distanceFieldUnitsPerEngineUnit_;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }

    // The limit block.
    double overtimeStart = FLT_MAX;
    double maxTotalTime = FLT_MAX;
    double maxTotalTravelTime = FLT_MAX;
    double maxTotalDistance = FLT_MAX;
    if (FAILED(hr = rows.Read(kRoutesOvertimeStartTime, &value)) ||
        (IsDouble(value) && FAILED(hr = duration(value, kMsgNegativeOvertimeStartTime,
                                                 kMsgOvertimeStartTimeOverOneYear, false, &overtimeStart))) ||
        FAILED(hr = rows.Read(kRoutesCostPerUnitOvertime, &value))) {
        return hr;
    }
    if (IsDouble(value)) {
        if (!(value.dblVal >= 0.0)) {
            hr = rows.Fault(kMsgNegativeCostPerUnitOvertime);
        } else if (value.dblVal > kOneBillion) {
            hr = rows.Fault(kMsgCostPerUnitOvertimeOverBillion);
        } else if (timeCostValid && value.dblVal < rawCostPerTime) {
            hr = rows.Fault(kMsgOvertimeCostBelowTimeCost);
        } else {
            costPerOvertime = value.dblVal * engineTimeDivisor_;
        }
        if (FAILED(hr)) {
            return hr;
        }
    } else {
        // Without a cost of its own, overtime costs as much as regular time. This needs
        // costPerTime in its final form, so the time cost has to be read first.
        costPerOvertime = costPerTime;
    }
    if (FAILED(hr = rows.Read(kRoutesMaxOrderCount, &value))) {
        return hr;
    }
    // A missing count becomes 0 and is refused below, which makes the field mandatory.
    const int32_t maxOrders = VariantAsInteger(value, 0);
    if (maxOrders <= 0) {
        hr = rows.Fault(kMsgMaxOrderCountNotPositive);
    } else if (maxOrders > kMaxOrderCountLimit) {
        hr = rows.Fault(kMsgMaxOrderCountOverThousand);
    } else if (record->route) {
        record->route->MaxOrderCount = maxOrders;
        // The engine limit is wider than the count the user gave, which is kept in MaxOrderCount:
        // 30 orders give a limit of 67.
        const VRP::Status status = record->route->set_max_orders(2 * maxOrders + 7);
        if (status == VRP::kOutOfMemory) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        if (status != VRP::kOk) {
            return FormatVRPEngineError(status, "PopulateRouteFromRow: pRte->set_max_orders", __LINE__);
        }
    }
    if (FAILED(hr) || FAILED(hr = rows.Read(kRoutesMaxTotalTravelTime, &value))) {
        return hr;
    }
    if (IsDouble(value)) {
        // The duration check accepts 0, which is no valid limit, so 0 is refused here along with
        // negative values and NaN.
        if (!(value.dblVal > 0.0)) {
            hr = rows.Fault(kMsgMaxTotalTravelTimeNotPositive);
        } else {
            hr = duration(value, kMsgMaxTotalTravelTimeNotPositive, kMsgMaxTotalTravelTimeOverOneYear, false,
                          &maxTotalTravelTime);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (FAILED(hr = rows.Read(kRoutesMaxTotalDistance, &value))) {
        return hr;
    }
    if (IsDouble(value)) {
        if (!hasDistance) {
            hr = rows.Fault(kMsgMaxTotalDistanceWithoutAttribute);
        } else if (!(value.dblVal > 0.0)) {
            hr = rows.Fault(kMsgMaxTotalDistanceNotPositive);
        } else if (value.dblVal > millionKilometersInDistanceUnits_) {
            hr = rows.Fault(kMsgMaxTotalDistanceTooLarge);
        } else {
            maxTotalDistance = value.dblVal / distanceFieldUnitsPerEngineUnit_;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Read after the travel time limit, which the check below compares it with.
    if (FAILED(hr = rows.Read(kRoutesMaxTotalTime, &value))) {
        return hr;
    }
    if (IsDouble(value)) {
        if (!(value.dblVal > 0.0)) {
            hr = rows.Fault(kMsgMaxTotalTimeNotPositive);
        } else if (SUCCEEDED(hr = duration(value, kMsgMaxTotalTimeNotPositive, kMsgMaxTotalTimeOverOneYear,
                                           false, &maxTotalTime)) &&
                   maxTotalTravelTime < FLT_MAX && maxTotalTravelTime > maxTotalTime) {
            hr = rows.Fault(kMsgMaxTotalTimeBelowTravelTime);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }

    // Specialties from the registry, in the order named.
    if (FAILED(hr = rows.Read(kRoutesSpecialtyNames, &value))) {
        return hr;
    }
    HxCore::String upper;
    BSTR text = nullptr;
    if (!ReadUpperCaseName(value, &upper, &text)) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    if (text) {
        HeapArray<int32_t> ids;
        int32_t count = 0;
        if (FAILED(hr = ParseSpecialtyNames(upper.View(), specialtyNames_, &ids, &count))) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        // A negative count reports a name that is not in the registry; no specialty of the list is
        // then added.
        if (count < 0) {
            if (FAILED(hr = rows.Fault(kMsgRouteUnknownSpecialties))) {
                return hr;
            }
        } else if (record->route) {
            for (int32_t i = 0; i < count; ++i) {
                // The ids are row ids from the Specialties table, the same ones under which
                // ProcessSpecialties added them to the folder.
                const int32_t status = record->route->add_spec(folder_->specialties().find(ids[i]));
                if (status == VRP::kOutOfMemory) {
                    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
                }
                if (status != VRP::kOk) {
                    return FormatVRPEngineError(status, "PopulateRouteFromRow: pRte->add_spec", __LINE__);
                }
            }
        }
    }

    // Written in one go once the whole row has passed, so the engine route does not get a mix of
    // read values and the defaults of refused fields.
    if (!rows.Invalid() && record->route) {
        VRP::Route& route = *record->route;
        route.FixedCost = fixedCost;
        route.CostPerUnitTime = costPerTime;
        route.CostPerUnitOvertime = costPerOvertime;
        route.CostPerUnitDistance = costPerDistance;
        route.earliest_start = 0.0;
        route.latest_start = 0.0;
        route.OvertimeStartTime = overtimeStart;
        route.MaxTotalTime = maxTotalTime;
        route.MaxTotalTravelTime = maxTotalTravelTime;
        route.MaxTotalDistance = maxTotalDistance;
        // No field of the row feeds these three, so they get the largest values.
        route.trip_limit = INT_MAX;
        route.trip_time_limit = FLT_MAX;
        route.second_limit = FLT_MAX;
    }
    return S_OK;
}

}  // namespace meridane
