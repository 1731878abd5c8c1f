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
constexpr int32_t kMaxOrderCountLimit = 1000;
constexpr int32_t kExcludeRule = 0;
constexpr int32_t kIncludeRule = 1;

bool IsDouble(const VARIANT& value) noexcept {
    return value.vt == VT_R8;
}

// The value as a double whatever its type, as the platform's conversion gives it; NaN when it has none.
double AsDouble(const VARIANT& value) noexcept {
    HxCore::Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_R8))) {
        return std::nan("");
    }
    return converted.dblVal;
}

// The value as a 32-bit integer whatever its type; fallback when it converts to none.
int32_t AsInteger(const VARIANT& value, int32_t fallback) noexcept {
    HxCore::Variant converted;
    if (FAILED(VariantChangeType(&converted, &value, 0, VT_I4))) {
        return fallback;
    }
    return converted.lVal;
}

}  // namespace

HRESULT TQVRPSolver::ProcessSpecialties(InputFlags* flags) noexcept {
    flags->specialtiesInvalid = false;
    ITable* const specialties = VRPClassTable(VRPClass::kSpecialties);
    if (!specialties || !folder_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    const std::u16string_view className = VRPClassName(VRPClass::kSpecialties);
    ComPtr<ICursor> cursor;
    HRESULT hr = specialties->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    for (;;) {
        ComPtr<IRow> row;
        if ((hr = cursor->NextRow(row.GetAddressOf())) != S_OK || !row) {
            return FAILED(hr) ? hr : S_OK;
        }
        LONG oid = 0;
        if (FAILED(hr = row->get_OID(&oid))) {
            return hr;
        }
        // A specialty list is split at spaces, so a name with white space could never be matched.
        HxCore::String label;
        bool accepted = false;
        if (FAILED(hr = TakeRowName(row.Get(), oid, kSpecialtiesName, className, false, true,
                                    &specialtyNames_, &label, &accepted))) {
            return hr;
        }
        if (!accepted) {
            flags->specialtiesInvalid = true;
        } else if (!folder_->add_specialty(oid)) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
    }
}

HRESULT TQVRPSolver::ProcessRoutes(RouteCalculators* calculators, InputFlags* flags) noexcept {
    flags->routesInvalid = false;
    flags->routesDated = flags->routesUndated = -1;
    ITable* const routes = VRPClassTable(VRPClass::kRoutes);
    if (!routes || !folder_) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    const std::u16string_view className = VRPClassName(VRPClass::kRoutes);
    HxCore::String datedLabel;
    HxCore::String undatedLabel;
    ComPtr<ICursor> cursor;
    HRESULT hr = routes->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    for (;;) {
        ComPtr<IRow> row;
        if ((hr = cursor->NextRow(row.GetAddressOf())) != S_OK || !row) {
            break;
        }
        LONG oid = 0;
        if (FAILED(hr = row->get_OID(&oid))) {
            return hr;
        }
        HxCore::String label;
        bool accepted = false;
        if (FAILED(hr = TakeRowName(row.Get(), oid, kRoutesName, className, false, false, &routeNames_,
                                    &label, &accepted))) {
            return hr;
        }
        if (!accepted) {
            flags->routesInvalid = true;
            continue;
        }
        VRPRouteRecord record;
        record.objectId = oid;
        HxCore::Variant rule;
        if (FAILED(hr = row->get_Value(FieldIndex(kRoutesAssignmentRule), &rule))) {
            return hr;
        }
        record.assignmentRule = AsInteger(rule, kIncludeRule);
        if (record.assignmentRule != kExcludeRule) {
            if (record.assignmentRule != kIncludeRule) {
                record.assignmentRule = kIncludeRule;
                if (FAILED(hr = AddRowMessage(kMsgRouteInvalidAssignmentRule, className, label.View()))) {
                    return hr;
                }
            }
            ODImpedanceCalc* calculator = nullptr;
            try {
                calculators->push_back(std::make_unique<ODImpedanceCalc>());
                calculator = calculators->back().get();
            } catch (const std::bad_alloc&) {
                return FormatVRPError(E_OUTOFMEMORY, "ProcessRoutes: out of memory", __LINE__);
            }
            record.route = folder_->add_route(oid, calculator);
            if (!record.route) {
                return FormatVRPError(E_OUTOFMEMORY, "ProcessRoutes: out of memory", __LINE__);
            }
            bool invalid = false;
            bool dated = false;
            bool undated = false;
            if (FAILED(hr = PopulateRouteFromRow(row.Get(), &record, label.View(), &invalid, &dated,
                                                 &undated))) {
                return hr;
            }
            if (invalid) {
                // The calculator stays in the list; the folder forgets the route.
                (void)folder_->remove_route(record.route);
                record.route = nullptr;
                flags->routesInvalid = true;
            } else {
                if (dated && flags->routesDated == -1) {
                    flags->routesDated = oid;
                    if (!datedLabel.Assign(label.View())) {
                        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
                    }
                }
                if (undated && flags->routesUndated == -1) {
                    flags->routesUndated = oid;
                    if (!undatedLabel.Assign(label.View())) {
                        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
                    }
                }
            }
        }
        try {
            routeRecords_[oid] = record;
        } catch (const std::bad_alloc&) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (flags->routesDated >= 0 && flags->routesUndated >= 0) {
        flags->routesInvalid = true;
        return AddRowMessage(kMsgClassMixedDatedWindows, className, datedLabel.View(), undatedLabel.View());
    }
    return S_OK;
}

HRESULT TQVRPSolver::PopulateRouteFromRow(IRow* row,
                                          VRPRouteRecord* record,
                                          std::u16string_view label,
                                          bool* invalid,
                                          bool* hasDated,
                                          bool* hasUndated) noexcept {
    *invalid = *hasDated = *hasUndated = false;
    const std::u16string_view className = VRPClassName(VRPClass::kRoutes);
    HRESULT hr = S_OK;
    // Every fault adds its message and marks the row; reading goes on with the next field.
    const auto fault = [&](uint16_t id) -> HRESULT {
        *invalid = true;
        return AddRowMessage(id, className, label);
    };
    const auto read = [&](VRPField field, HxCore::Variant* value) -> HRESULT {
        // get_Value overwrites its output: what a reused value held is released first.
        (void)value->Clear();
        return row->get_Value(FieldIndex(field), value);
    };

    // Depots by name; a name of an unknown depot still counts as given.
    bool hasDepot[2] = {false, false};
    const VRPField depotFields[2] = {kRoutesStartDepotName, kRoutesEndDepotName};
    const uint16_t unknownDepot[2] = {kMsgUnknownStartDepot, kMsgUnknownEndDepot};
    int32_t* const depotOids[2] = {&record->startDepotObjectId, &record->endDepotObjectId};
    for (int i = 0; i < 2; ++i) {
        HxCore::Variant name;
        HxCore::String upper;
        BSTR text = nullptr;
        if (FAILED(hr = read(depotFields[i], &name))) {
            return hr;
        }
        if (!ReadUpperCaseName(name, &upper, &text)) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        hasDepot[i] = text != nullptr;
        if (text && !depotNames_.find(upper.c_str(), depotOids[i]) && FAILED(hr = fault(unknownDepot[i]))) {
            return hr;
        }
    }
    if (!hasDepot[0] && !hasDepot[1] && FAILED(hr = fault(kMsgRouteWithoutDepots))) {
        return hr;
    }

    // A duration in TimeFieldUnits: NaN counts as negative, as it fails every range test.
    const auto duration = [&](HxCore::Variant& value, uint16_t negative, uint16_t overOneYear, bool ceil,
                              double* engine) -> HRESULT {
        const double v = value.dblVal;
        if (!(v >= 0.0)) {
            return fault(negative);
        }
        if (v > oneYearInTimeUnits_) {
            return fault(overOneYear);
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
        if (FAILED(hr = read(serviceFields[i], &value))) {
            return hr;
        }
        *serviceTimes[i] = 0.0;
        if (!IsDouble(value)) {
            continue;
        }
        if (!hasDepot[i]) {
            hr = fault(serviceMessages[i][0]);
        } else {
            hr = duration(value, serviceMessages[i][1], serviceMessages[i][2], true, serviceTimes[i]);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    HxCore::Variant delay;
    record->arriveDepartDelay = 0.0;
    if (FAILED(hr = read(kRoutesArriveDepartDelay, &delay)) ||
        (IsDouble(delay) &&
         FAILED(hr = duration(delay, kMsgNegativeArriveDepartDelay, kMsgArriveDepartDelayOverOneYear, true,
                              &record->arriveDepartDelay)))) {
        return hr;
    }

    // The start-time window: read as a double whatever its type, classified like a window value.
    HxCore::Variant earliestValue;
    HxCore::Variant latestValue;
    if (FAILED(hr = read(kRoutesEarliestStartTime, &earliestValue)) ||
        FAILED(hr = read(kRoutesLatestStartTime, &latestValue))) {
        return hr;
    }
    const auto startTime = [&](const VARIANT& value, std::u16string_view field, uint16_t before,
                               uint16_t after, double* classified, bool* timeOnly) -> HRESULT {
        const double v = AsDouble(value);
        *classified = v < 0.0 ? -1.0 : ClassifyInputDate(className, label, field, timeOnly, v);
        if (*classified < 0.0) {
            return fault(before);
        }
        if (*classified >= FLT_MAX) {
            return fault(after);
        }
        (*timeOnly ? *hasUndated : *hasDated) = true;
        return S_OK;
    };
    double earliest = 0.0;
    double latest = 0.0;
    bool earliestTimeOnly = false;
    bool latestTimeOnly = false;
    const bool faultyBefore = *invalid;
    *invalid = false;
    if (FAILED(hr = startTime(earliestValue, u"EarliestStartTime", kMsgEarliestStartBefore1970,
                              kMsgEarliestStartAfter9999, &earliest, &earliestTimeOnly))) {
        return hr;
    }
    const bool earliestValid = !*invalid;
    *invalid = false;
    if (FAILED(hr = startTime(latestValue, u"LatestStartTime", kMsgLatestStartBefore1970,
                              kMsgLatestStartAfter9999, &latest, &latestTimeOnly))) {
        return hr;
    }
    const bool latestValid = !*invalid;
    *invalid = faultyBefore || !earliestValid || !latestValid;
    if (earliestValid && latestValid) {
        if (earliestTimeOnly != latestTimeOnly) {
            hr = fault(earliestTimeOnly ? kMsgEarliestUndatedLatestDated : kMsgLatestUndatedEarliestDated);
        } else if (earliest > latest) {
            hr = fault(kMsgEarliestStartAfterLatest);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }

    // Capacities, one component per dimension, missing ones 0.
    VRP::Qty_vector capacity;
    if (!capacity.make(folder_->quantity_pool(), folder_->zero_vector())) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    HxCore::Variant capacities;
    if (FAILED(hr = read(kRoutesCapacities, &capacities))) {
        return hr;
    }
    bool capacityValid = true;
    if (const BSTR text = NonBlankText(capacities)) {
        int32_t count = 0;
        if (FAILED(hr = ParseQuantityList(
                       platform::com::BstrView(text),
                       std::span<double>(capacity.values(), static_cast<size_t>(capacity.dimensions())),
                       &count))) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        const uint16_t message = count < 0                       ? kMsgCapacitiesNonNumeric
                                 : count > capacity.dimensions() ? kMsgCapacitiesTooMany
                                 : capacity.any_negative()       ? kMsgCapacitiesNegative
                                                                 : 0;
        if (message != 0) {
            capacityValid = false;
            if (FAILED(hr = fault(message))) {
                return hr;
            }
        }
    }
    if (capacityValid && record->route) {
        const VRP::Status status = record->route->set_capacity(&capacity);
        if (status == VRP::kOutOfMemory) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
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
    if (FAILED(hr = read(kRoutesFixedCost, &value))) {
        return hr;
    }
    if (IsDouble(value)) {
        if (!(value.dblVal >= 0.0)) {
            hr = fault(kMsgNegativeFixedCost);
        } else if (value.dblVal > kOneBillion) {
            hr = fault(kMsgFixedCostOverBillion);
        } else {
            fixedCost = value.dblVal;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (FAILED(hr = read(kRoutesCostPerUnitTime, &value))) {
        return hr;
    }
    const double rawCostPerTime = AsDouble(value);
    bool timeCostValid = false;
    if (!(rawCostPerTime > 0.0)) {
        hr = fault(kMsgCostPerUnitTimeNotPositive);
    } else if (rawCostPerTime > kOneBillion) {
        hr = fault(kMsgCostPerUnitTimeOverBillion);
    } else {
        costPerTime = rawCostPerTime * engineTimeDivisor_;
        timeCostValid = true;
    }
    if (FAILED(hr) || FAILED(hr = read(kRoutesCostPerUnitDistance, &value))) {
        return hr;
    }
    const bool hasDistance = distanceAttributeName_.Get() != nullptr;
    if (IsDouble(value)) {
        if (!hasDistance) {
            hr = fault(kMsgCostPerUnitDistanceWithoutAttribute);
        } else if (!(value.dblVal >= 0.0)) {
            hr = fault(kMsgNegativeCostPerUnitDistance);
        } else if (value.dblVal > kOneBillion) {
            hr = fault(kMsgCostPerUnitDistanceOverBillion);
        } else {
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
    if (FAILED(hr = read(kRoutesOvertimeStartTime, &value)) ||
        (IsDouble(value) && FAILED(hr = duration(value, kMsgNegativeOvertimeStartTime,
                                                 kMsgOvertimeStartTimeOverOneYear, false, &overtimeStart))) ||
        FAILED(hr = read(kRoutesCostPerUnitOvertime, &value))) {
        return hr;
    }
    if (IsDouble(value)) {
        if (!(value.dblVal >= 0.0)) {
            hr = fault(kMsgNegativeCostPerUnitOvertime);
        } else if (value.dblVal > kOneBillion) {
            hr = fault(kMsgCostPerUnitOvertimeOverBillion);
        } else if (timeCostValid && value.dblVal < rawCostPerTime) {
            hr = fault(kMsgOvertimeCostBelowTimeCost);
        } else {
            costPerOvertime = value.dblVal * engineTimeDivisor_;
        }
        if (FAILED(hr)) {
            return hr;
        }
    } else {
        costPerOvertime = costPerTime;
    }
    if (FAILED(hr = read(kRoutesMaxOrderCount, &value))) {
        return hr;
    }
    const int32_t maxOrders = AsInteger(value, 0);
    if (maxOrders <= 0) {
        hr = fault(kMsgMaxOrderCountNotPositive);
    } else if (maxOrders > kMaxOrderCountLimit) {
        hr = fault(kMsgMaxOrderCountOverThousand);
    } else if (record->route) {
        record->route->MaxOrderCount = maxOrders;
        const VRP::Status status = record->route->set_max_orders(2 * maxOrders + 7);
        if (status == VRP::kOutOfMemory) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        if (status != VRP::kOk) {
            return FormatVRPEngineError(status, "PopulateRouteFromRow: pRte->set_max_orders", __LINE__);
        }
    }
    if (FAILED(hr) || FAILED(hr = read(kRoutesMaxTotalTravelTime, &value))) {
        return hr;
    }
    if (IsDouble(value)) {
        if (!(value.dblVal > 0.0)) {
            hr = fault(kMsgMaxTotalTravelTimeNotPositive);
        } else {
            hr = duration(value, kMsgMaxTotalTravelTimeNotPositive, kMsgMaxTotalTravelTimeOverOneYear, false,
                          &maxTotalTravelTime);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (FAILED(hr = read(kRoutesMaxTotalDistance, &value))) {
        return hr;
    }
    if (IsDouble(value)) {
        if (!hasDistance) {
            hr = fault(kMsgMaxTotalDistanceWithoutAttribute);
        } else if (!(value.dblVal > 0.0)) {
            hr = fault(kMsgMaxTotalDistanceNotPositive);
        } else if (value.dblVal > millionKilometersInDistanceUnits_) {
            hr = fault(kMsgMaxTotalDistanceTooLarge);
        } else {
            maxTotalDistance = value.dblVal / distanceFieldUnitsPerEngineUnit_;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (FAILED(hr = read(kRoutesMaxTotalTime, &value))) {
        return hr;
    }
    if (IsDouble(value)) {
        if (!(value.dblVal > 0.0)) {
            hr = fault(kMsgMaxTotalTimeNotPositive);
        } else if (SUCCEEDED(hr = duration(value, kMsgMaxTotalTimeNotPositive, kMsgMaxTotalTimeOverOneYear,
                                           false, &maxTotalTime)) &&
                   maxTotalTravelTime < FLT_MAX && maxTotalTravelTime > maxTotalTime) {
            hr = fault(kMsgMaxTotalTimeBelowTravelTime);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }

    // Specialties from the registry, in the order named.
    if (FAILED(hr = read(kRoutesSpecialtyNames, &value))) {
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
        if (count < 0) {
            if (FAILED(hr = fault(kMsgRouteUnknownSpecialties))) {
                return hr;
            }
        } else if (record->route) {
            for (int32_t i = 0; i < count; ++i) {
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

    if (!*invalid && record->route) {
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
        route.trip_limit = INT_MAX;
        route.trip_time_limit = FLT_MAX;
        route.second_limit = FLT_MAX;
    }
    return S_OK;
}

}  // namespace meridane
