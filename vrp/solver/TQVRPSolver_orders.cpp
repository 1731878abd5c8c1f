// The loaders of Orders and OrderPairs. An order gets a record by Name; one that takes part in the solve
// gets an engine order with its location, service time, quantities, revenue and specialties. A pair links
// a pickup order to its delivery order on the same route.

#include <cfloat>
#include <cmath>
#include <new>

#include "host/interfaces/data.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "containers/HeapArray.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPRowRules.h"

namespace meridane {

namespace {

// Returned, through RaiseInputError, when a location can't be looked up in the earlier matrix or
// added to the inner origin-destination problem. It ends the whole load, unlike the faults of a
// single row.
constexpr HRESULT kInternalODFailure = static_cast<HRESULT>(0x800450D4);
constexpr int32_t kNotLocatedStatus = 1;
constexpr int32_t kInvalidValueStatus = 4;
constexpr double kOneBillion = 1e9;
// The two upper limits below are unsigned because the values are cast before the comparison: -1
// becomes 4294967295 and fails the same test as a value that is too large.
constexpr uint32_t kLastAssignmentRule = 5;
constexpr uint32_t kLastCurbApproach = 3;
// A curb approach that is valid with the inner matrix but refused when the caller supplies an
// external one.
constexpr int32_t kNoUTurn = 3;

// The order of the values matters. The loader tests ranges: up to kPreserveRoute an order's
// pre-assignment is read, and from kOverride on an unlocated order may be left out. A new value
// must fall on the right side of both tests.
enum OrderRule : int32_t {
    kExclude = 0,
    kPreserveRouteAndSequence = 1,
    kPreserveRoute = 2,
    kOverride = 3,
    kAnchorFirst = 4,
    kAnchorLast = 5,
};

}  // namespace

// Loads the Orders rows one by one. Routes and specialties must be loaded before, since rows are
// resolved against their tables, and ProcessOrderPairs must come after. A fault in a row's data
// sets a flag and adds a message, and the loop goes on so that later rows are checked too; a
// failed HRESULT means the load itself broke and stops at once. A caller must therefore look at
// the flags even when S_OK comes back.
HRESULT TQVRPSolver::ProcessOrders(InputFlags* flags) noexcept {
    flags->ordersLeftOut = false;
    flags->ordersInvalid = false;
    flags->ordersDated = flags->ordersUndated = -1;
    RowReader rows(*this, VRPClass::kOrders);
    HRESULT hr = rows.Open();
    if (FAILED(hr)) {
        return hr;
    }
    const bool external = externalODCostMatrix_ != nullptr;
    VARIANT_BOOL ignoreInvalid = VARIANT_FALSE;
    if (FAILED(get_IgnoreInvalidLocations(&ignoreInvalid))) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    // The matrix an earlier solve kept: an excluded order it holds stays in the inner problem, so that an
    // updated matrix keeps its rows.
    ComPtr<ITQODCostMatrix> earlierMatrix;
    // Needed only when the inner problem builds the matrix and doesn't build a full one. A result
    // that isn't a cost matrix leaves earlierMatrix null, since the failed query is ignored, and
    // excluded orders are then not looked up.
    if (!external && internalODCostMatrixType_ != kMatrixFull && internalODContext_) {
        ComPtr<ITQResult> result;
        if (FAILED(hr = internalODContext_->get_Result(result.GetAddressOf()))) {
            return hr;
        }
        if (result) {
            (void)result->QueryInterface(IID_PPV_ARGS(earlierMatrix.GetAddressOf()));
        }
    }
    // Next gives S_OK for each row. Both the end of the rows and a failure leave the loop, so hr
    // has to be tested again after it.
    while ((hr = rows.Next()) == S_OK) {
        IRow* const row = rows.Row();
        const LONG oid = rows.ObjectId();
        bool accepted = false;
        if (FAILED(hr = rows.TakeName(kOrdersName, true, false, &orderNames_, &accepted))) {
            return hr;
        }
        // A row whose name is refused gets no record. Each accepted one ends with a record, even
        // if it is excluded or invalid, unless the load stops; ProcessOrderPairs relies on this
        // and treats a known name without a record as an internal error.
        if (!accepted) {
            flags->ordersInvalid = true;
            continue;
        }
        VRPOrderRecord record;
        record.objectId = oid;
        // The checks before the row's other fields mark the order here, not the reader's row: only the
        // faults of those fields give the row Status 4.
        bool invalid = false;
        HxCore::Variant value;
        if (FAILED(hr = rows.Read(kOrdersAssignmentRule, &value))) {
            return hr;
        }
        record.assignmentRule = VariantAsInteger(value, kOverride);
        // A rule outside 0 to 5, such as 9 or -1, is replaced by override. The order gets a
        // message but isn't marked invalid for it, and the rest of the row is handled as for rule
        // 3.
        if (static_cast<uint32_t>(record.assignmentRule) > kLastAssignmentRule) {
            record.assignmentRule = kOverride;
            if (FAILED(hr = rows.Message(kMsgOrderInvalidAssignmentRule))) {
                return hr;
            }
        }
        // Taken after the fallback above, so the later tests see a value within the enum.
        const int32_t rule = record.assignmentRule;

        // The pre-assignment of rules 0 to 2; the others read neither RouteName nor Sequence.
        if (rule <= kPreserveRoute) {
            HxCore::Variant routeName;
            HxCore::String upper;
            BSTR text = nullptr;
            if (FAILED(hr = rows.Read(kOrdersRouteName, &routeName))) {
                return hr;
            }
            // The route is looked up by its upper-cased name, which makes the match independent of
            // case as long as routeNames_ has upper-case keys. A null text means that no route is
            // named.
            if (!ReadUpperCaseName(routeName, &upper, &text)) {
                return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
            }
            if (text) {
                int32_t routeOid = -1;
                if (!routeNames_.find(upper.c_str(), &routeOid)) {
                    invalid = true;
                    hr = rows.Message(kMsgOrderUnknownRoute);
                } else {
                    record.routeObjectId = routeOid;
                    const auto route = routeRecords_.find(routeOid);
                    // A name that resolves to an ObjectID without a record means the two route
                    // tables disagree. That is no fault of the row, so the load fails.
                    if (route == routeRecords_.end()) {
                        return FormatVRPError(E_UNEXPECTED,
                                              "Process Orders: route hash table lookup failure.", __LINE__);
                    }
                    // Order and route must both be excluded or both take part. An order with rule
                    // 1 on a route with rule 0 is invalid, and so is an order with rule 0 on a
                    // route with rule 2. The route stays in the record in either case.
                    const bool excludedRoute = route->second.assignmentRule == kExclude;
                    if (rule != kExclude && excludedRoute) {
                        invalid = true;
                        hr = rows.Message(kMsgOrderIncludedOnExcludedRoute);
                    } else if (rule == kExclude && !excludedRoute) {
                        invalid = true;
                        hr = rows.Message(kMsgOrderExcludedOnIncludedRoute);
                    }
                }
            } else if (rule != kExclude) {
                invalid = true;
                hr = rows.Message(kMsgOrderPreservedWithoutRoute);
            }
            HxCore::Variant sequence;
            // hr still holds the outcome of a message sent above, so it is tested before the read
            // overwrites it.
            if (FAILED(hr) || FAILED(hr = rows.Read(kOrdersSequence, &sequence))) {
                return hr;
            }
            // RouteName and Sequence must be given together. Sequence 0 passes, -1 doesn't, and a
            // route with a null Sequence is refused. An unknown route still counts as given here,
            // so it brings no second message about the sequence.
            if (sequence.vt == VT_I4) {
                record.sequence = sequence.lVal;
                if (sequence.lVal < 0) {
                    invalid = true;
                    hr = rows.Message(kMsgOrderNegativeSequence);
                } else if (!text) {
                    invalid = true;
                    hr = rows.Message(kMsgOrderSequenceWithoutRoute);
                }
            } else if (text) {
                invalid = true;
                hr = rows.Message(kMsgOrderRouteWithoutSequence);
            }
            if (FAILED(hr)) {
                return hr;
            }
        }

        // The location and its curb approach.
        ComPtr<INetworkLocation> location;
        bool located = false;
        if (FAILED(hr = ReadRowLocation(row, &location, &located))) {
            return hr;
        }
        // Leaving out an unlocated order needs all three: the property is set, the matrix is built
        // here, and the order isn't preserved on a route. With rules 1 and 2, or with an external
        // matrix, an unlocated order is invalid instead.
        const bool mayLeaveOut = ignoreInvalid != VARIANT_FALSE && !external && rule >= kOverride;
        if (rule != kExclude && !located) {
            // Keeps a fault found earlier: being allowed to leave an order out doesn't clear it.
            // The location status and the message are written in both cases, so a left-out order
            // is still reported.
            invalid = invalid || !mayLeaveOut;
            if (FAILED(hr = StoreLocationStatus(row, kNotLocatedStatus)) ||
                FAILED(hr = rows.Message(kMsgRowUnlocated))) {
                return hr;
            }
        }
        HxCore::Variant curbApproach;
        HxCore::Variant name;
        if (FAILED(hr = rows.Read(kOrdersCurbApproach, &curbApproach)) ||
            FAILED(hr = rows.Read(kOrdersName, &name))) {
            return hr;
        }
        // Without an integer here the record keeps its default curb approach. An excluded order
        // stores even an out-of-range value without a message.
        if (curbApproach.vt == VT_I4) {
            record.curbApproach = record.effectiveCurbApproach = curbApproach.lVal;
            const bool beyond = static_cast<uint32_t>(curbApproach.lVal) > kLastCurbApproach;
            if (rule != kExclude && (beyond || (curbApproach.lVal == kNoUTurn && external))) {
                // Clearing located keeps the refused curb approach away from both matrix branches
                // below. As invalid is set too, the order isn't taken for one that may be left
                // out.
                located = false;
                invalid = true;
                if (FAILED(hr = StoreLocationStatus(row, kInvalidValueStatus)) ||
                    FAILED(hr = rows.Message(beyond ? kMsgRowInvalidCurbApproach
                                                    : kMsgNoUTurnWithExternalMatrix))) {
                    return hr;
                }
            }
        }

        // An excluded order takes no part and gets no further check.
        if (rule == kExclude) {
            // An excluded order reaches the inner problem only if the earlier matrix has an origin
            // for the same location and curb approach, that is, an index of 0 or more. If not,
            // nothing is added. The index itself isn't used afterwards.
            LONG earlierIndex = -1;
            if (earlierMatrix && located &&
                (FAILED(earlierMatrix->GetOriginIndex(location.Get(), record.curbApproach, &earlierIndex)) ||
                 (earlierIndex >= 0 &&
                  FAILED(AddInternalODLocation(row, location.Get(), curbApproach, name, &earlierIndex))))) {
                return RaiseInputError(kInternalODFailure, kMsgInternalODProblemFailed);
            }
            // The method is noexcept, so an exception that left it would end the process. An
            // insertion that runs out of memory is turned into an HRESULT here.
            try {
                orderRecords_[oid] = record;
            } catch (const std::bad_alloc&) {
                return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
            }
            // Excluded orders can be invalid as well, for instance through a negative Sequence or
            // a route that takes part in the solve.
            if (invalid) {
                flags->ordersInvalid = true;
            }
            continue;
        }

        LONG matrixIndex = -1;
        int32_t originOid = -1;
        if (located && external) {
            if (FAILED(hr = externalODCostMatrix_->GetOriginIndex(location.Get(), record.curbApproach,
                                                                  &matrixIndex))) {
                return hr;
            }
            // A negative index means that the external matrix has no origin for this location and
            // curb approach. The order becomes invalid, yet its location is still recorded below.
            if (matrixIndex < 0) {
                invalid = true;
                if (FAILED(hr = StoreLocationStatus(row, kInvalidValueStatus)) ||
                    FAILED(hr = rows.Message(kMsgLocationNotInExternalMatrix))) {
                    return hr;
                }
            }
            if (FAILED(hr = AddExternalLocationRecord(-1, oid, location.Get(), record.curbApproach))) {
                return hr;
            }
        } else if (located &&
                   FAILED(AddInternalODLocation(row, location.Get(), curbApproach, name, &originOid))) {
            return RaiseInputError(kInternalODFailure, kMsgInternalODProblemFailed);
        }

        // An order that already has a fault gets no engine order, but its fields are still checked
        // below, so one run can report several faults. An unlocated order that may be left out
        // does get one here, and loses it again after the checks.
        if (!invalid) {
            record.order = folder_->add_order(oid);
            if (!record.order) {
                return FormatVRPError(E_OUTOFMEMORY, "ProcessOrders: out of memory", __LINE__);
            }
            if (rule == kAnchorFirst) {
                record.order->anchor = VRP::Order::kAnchorFirst;
            } else if (rule == kAnchorLast) {
                record.order->anchor = VRP::Order::kAnchorLast;
            }
        }
        bool dated = false;
        bool undated = false;
        if (FAILED(hr = PopulateOrderFromRow(rows, &record, &dated, &undated))) {
            return hr;
        }
        // Set by faults in the fields just read. The engine order made above is taken out again
        // and the pointer cleared, because the record is kept and ProcessOrderPairs would
        // otherwise follow a pointer to a removed order.
        if (rows.Invalid()) {
            if (record.order) {
                (void)folder_->remove_order(record.order);
                record.order = nullptr;
            }
            invalid = true;
            if (FAILED(hr = StoreLocationStatus(row, kInvalidValueStatus))) {
                return hr;
            }
        } else if (FAILED(hr = rows.NoteDates(dated, undated, &flags->ordersDated, &flags->ordersUndated))) {
            return hr;
        }

        if (!invalid) {
            if (external) {
                // A valid order is located at this point, since an external matrix rules out
                // leaving orders out, so the index is 0 or more. With the inner matrix no node is
                // set here; originOrders_ keeps the link instead.
                record.order->node = matrixIndex;
            } else if (!located) {
                // Left out under IgnoreInvalidLocations: the row no longer names a route position.
                flags->ordersLeftOut = true;
                (void)folder_->remove_order(record.order);
                record.order = nullptr;
                const HxCore::Variant null = HxCore::Variant::Null();
                if (FAILED(hr = row->put_Value(FieldIndex(kOrdersRouteName), null)) ||
                    FAILED(hr = row->put_Value(FieldIndex(kOrdersSequence), null)) ||
                    FAILED(hr = row->Store())) {
                    return hr;
                }
            }
        }
        // The map receives a copy, so the record is stored only after its engine order has been
        // set, removed or cleared. A left-out order has a record with a null engine order, and a
        // pair can still find it by name.
        try {
            orderRecords_[oid] = record;
            if (!invalid && !external && located) {
                originOrders_[originOid] = oid;
            }
        } catch (const std::bad_alloc&) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        if (invalid) {
            flags->ordersInvalid = true;
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Mixing dated and undated times can only be judged once all rows are read. This check can
    // still mark the orders invalid.
    return rows.CheckMixedDates(flags->ordersDated, flags->ordersUndated, &flags->ordersInvalid);
}

// Checks the fields that need no route or matrix, and copies the good values into the engine order
// if there is one. With a null record->order it only checks. Bad data is noted on the reader and
// S_OK is returned, so the caller must ask rows.Invalid() afterwards; a failed HRESULT ends the
// load. The two output flags tell whether the row holds times with a date and times without one.
HRESULT TQVRPSolver::PopulateOrderFromRow(RowReader& rows,
                                          VRPOrderRecord* record,
                                          bool* hasDated,
                                          bool* hasUndated) noexcept {
    *hasDated = *hasUndated = false;
    IRow* const row = rows.Row();
    const std::u16string_view className = rows.ClassName();
    const std::u16string_view label = rows.Label().View();
    VRP::Order* const order = record->order;
    HRESULT hr = S_OK;

    double x = 0.0;
    double y = 0.0;
    bool empty = true;
    if (FAILED(hr = ReadRowPoint(row, &empty, &x, &y))) {
        return hr;
    }
    // An empty geometry is a fault even for an order that could be left out as unlocated, so
    // IgnoreInvalidLocations doesn't cover it.
    if (empty) {
        if (FAILED(hr = rows.Fault(kMsgRowEmptyGeometry))) {
            return hr;
        }
    } else if (order) {
        order->x = x;
        order->y = y;
    }

    HxCore::Variant value;
    if (FAILED(hr = rows.Read(kOrdersServiceTime, &value))) {
        return hr;
    }
    // A null service time leaves the engine order's default. Exactly one year is accepted. The
    // duration is rounded up, while the transit limit of a pair is rounded down, so neither
    // rounding makes a plan look more feasible than it is.
    if (value.vt == VT_R8) {
        // NaN fails every range test: refused with the negative values.
        if (!(value.dblVal >= 0.0)) {
            hr = rows.Fault(kMsgOrderNegativeServiceTime);
        } else if (value.dblVal > oneYearInTimeUnits_) {
            hr = rows.Fault(kMsgOrderServiceTimeOverOneYear);
        } else if (order) {
            (void)order->SetSvcTime(ToEngineDurationCeil(value.dblVal));
        }
        if (FAILED(hr)) {
            return hr;
        }
    }

    HxCore::Variant start1, end1, violation1, start2, end2, violation2;
    if (FAILED(hr = rows.Read(kOrdersTimeWindowStart1, &start1)) ||
        FAILED(hr = rows.Read(kOrdersTimeWindowEnd1, &end1)) ||
        FAILED(hr = rows.Read(kOrdersMaxViolationTime1, &violation1)) ||
        FAILED(hr = rows.Read(kOrdersTimeWindowStart2, &start2)) ||
        FAILED(hr = rows.Read(kOrdersTimeWindowEnd2, &end2)) ||
        FAILED(hr = rows.Read(kOrdersMaxViolationTime2, &violation2))) {
        return hr;
    }
    TimeWindowValues window1;
    TimeWindowValues window2;
    bool windowsInvalid = false;
    if (FAILED(hr = ValidateTimeWindowPair(className, label, start1, end1, violation1, start2, end2,
                                           violation2, u"MaxViolationTime1", u"MaxViolationTime2", &window1,
                                           &window2, &windowsInvalid, hasDated, hasUndated))) {
        return hr;
    }
    // The validator doesn't get the reader, so its verdict has to be carried over for the caller
    // to see it.
    if (windowsInvalid) {
        rows.SetInvalid(true);
    }

    // The inbound and outbound times: checked here, handed to the engine with the windows.
    struct Moment {
        VRPField field;
        const char16_t* name;
        uint16_t before;
        uint16_t after;
        bool valid = false;
        bool timeOnly = false;
        double classified = 0.0;
    };

    Moment moments[2] = {
        {kOrdersInboundArriveTime, u"InboundArriveTime", kMsgInboundBefore1970, kMsgInboundAfter9999},
        {kOrdersOutboundDepartTime, u"OutboundDepartTime", kMsgOutboundBefore1970, kMsgOutboundAfter9999},
    };
    for (Moment& m : moments) {
        if (FAILED(hr = rows.Read(m.field, &value))) {
            return hr;
        }
        if (value.vt != VT_DATE) {
            continue;
        }
        // An automation date counts days from 30 December 1899. A negative one lies before that
        // day and is given -1.0 without being classified, which the next test takes as too early.
        // FLT_MAX or more stands for too late.
        m.classified =
            value.date < 0.0 ? -1.0 : ClassifyInputDate(className, label, m.name, &m.timeOnly, value.date);
        if (m.classified < 0.0) {
            hr = rows.Fault(m.before);
        } else if (m.classified >= FLT_MAX) {
            hr = rows.Fault(m.after);
        } else {
            m.valid = true;
            (m.timeOnly ? *hasUndated : *hasDated) = true;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    // A time without a date can't be ordered against a full date, so the kinds are compared first
    // and the values only if they agree. Equal moments pass. If either one is absent or was
    // refused, there is nothing to compare.
    if (moments[0].valid && moments[1].valid) {
        if (moments[0].timeOnly != moments[1].timeOnly) {
            hr = rows.Fault(moments[0].timeOnly ? kMsgInboundUndatedOutboundDated
                                                : kMsgOutboundUndatedInboundDated);
        } else if (moments[0].classified > moments[1].classified) {
            hr = rows.Fault(kMsgInboundAfterOutbound);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }

    // Quantities, one component per dimension, missing ones 0.
    struct Quantities {
        VRPField field;
        uint16_t nonNumeric;
        uint16_t tooMany;
        uint16_t negative;
        bool delivery;
    };

    const Quantities quantities[2] = {
        {kOrdersDeliveryQuantities, kMsgDeliveryNonNumeric, kMsgDeliveryTooMany, kMsgDeliveryNegative, true},
        {kOrdersPickupQuantities, kMsgPickupNonNumeric, kMsgPickupTooMany, kMsgPickupNegative, false},
    };
    for (const Quantities& q : quantities) {
        // Each list starts from a fresh zero vector, so no component is carried over from the
        // delivery list to the pickup list.
        VRP::Qty_vector vector;
        if (!vector.make(folder_->quantity_pool(), folder_->zero_vector())) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        if (FAILED(hr = rows.Read(q.field, &value))) {
            return hr;
        }
        uint16_t problem = 0;
        if (const BSTR text = NonBlankText(value)) {
            int32_t count = 0;
            if (FAILED(ParseQuantityList(
                    platform::com::BstrView(text),
                    std::span<double>(vector.values(), static_cast<size_t>(vector.dimensions())), &count))) {
                return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
            }
            // The count is judged before the values. With two dimensions, a count of 3 is too
            // many, a count of 1 leaves the second component 0, and a negative count reports text
            // that isn't numeric. Only a list of fitting length is searched for negative values.
            problem = count < 0                     ? q.nonNumeric
                      : count > vector.dimensions() ? q.tooMany
                      : vector.any_negative()       ? q.negative
                                                    : 0;
        }
        if (problem != 0) {
            if (FAILED(hr = rows.Fault(problem))) {
                return hr;
            }
        } else if (order) {
            (void)(q.delivery ? order->set_dropoff_qty(vector.values())
                              : order->set_pickup_qty(vector.values()));
        }
    }

    if (FAILED(hr = rows.Read(kOrdersRevenue, &value))) {
        return hr;
    }
    if (value.vt == VT_R8) {
        // Written as a negated comparison so that NaN is refused along with negative values. Zero
        // and exactly one billion are accepted.
        if (!(value.dblVal >= 0.0)) {
            hr = rows.Fault(kMsgOrderNegativeRevenue);
        } else if (value.dblVal > kOneBillion) {
            hr = rows.Fault(kMsgOrderRevenueOverBillion);
        } else if (order) {
            order->revenue = value.dblVal;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }

    if (FAILED(hr = rows.Read(kOrdersSpecialtyNames, &value))) {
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
        if (FAILED(ParseSpecialtyNames(upper.View(), specialtyNames_, &ids, &count))) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        // One unknown name refuses the whole list, so no specialty is added. This is the last
        // check, so the result of the fault can be returned directly.
        if (count < 0) {
            return rows.Fault(kMsgOrderUnknownSpecialties);
        }
        for (int32_t i = 0; order && i < count; ++i) {
            const VRP::Specialty* specialty = folder_->specialties().find(ids[i]);
            // The identifiers come from specialtyNames_, so one that the folder lacks means the
            // two tables disagree. The load fails rather than the row.
            if (!specialty) {
                return FormatVRPEngineError(VRP::kNullArgument, "PopulateOrderFromRow: pOrd->add_spec",
                                            __LINE__);
            }
            const int32_t status = order->add_spec(specialty);
            if (status == VRP::kOutOfMemory) {
                return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
            }
        }
    }
    return S_OK;
}

// Resolves each pair's two names to the records that ProcessOrders stored, checks that the orders
// fit together, and links their engine orders. Faults are collected per row, so one pair can get
// several messages, and only a pair without any is linked. The records are changed in place: each
// order notes the pair that claimed it.
HRESULT TQVRPSolver::ProcessOrderPairs(InputFlags* flags) noexcept {
    flags->orderPairsInvalid = false;
    // Opened for the inbound and outbound times, which the pair checks read again from the order's
    // own row.
    ITable* const orders = VRPClassTable(VRPClass::kOrders);
    if (!orders) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    RowReader rows(*this, VRPClass::kOrderPairs);
    HRESULT hr = rows.Open();
    if (FAILED(hr)) {
        return hr;
    }
    while ((hr = rows.Next()) == S_OK) {
        const LONG oid = rows.ObjectId();
        HxCore::Variant names[2];
        if (FAILED(hr = rows.Read(kOrderPairsFirstOrderName, &names[0])) ||
            FAILED(hr = rows.Read(kOrderPairsSecondOrderName, &names[1]))) {
            return hr;
        }
        HxCore::String upper[2];
        BSTR texts[2] = {nullptr, nullptr};
        // A pair has no Name: its label names both orders, or its ObjectID.
        HxCore::String& label = rows.Label();
        bool labelled = false;
        if (!ReadUpperCaseName(names[0], &upper[0], &texts[0]) ||
            !ReadUpperCaseName(names[1], &upper[1], &texts[1])) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        // The label is built before the first fault can be raised for this row.
        if (texts[0] && texts[1]) {
            labelled = label.Format(u"%s = \"%s\", %s = \"%s\"", u"FirstOrderName",
                                    platform::com::BstrView(texts[0]), u"SecondOrderName",
                                    platform::com::BstrView(texts[1]));
        } else {
            labelled = FormatRowLabel(u"", HxCore::Variant(), oid, &label);
        }
        if (!labelled) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }

        const uint16_t missing[2] = {kMsgPairWithoutFirstOrder, kMsgPairWithoutSecondOrder};
        const uint16_t unknown[2] = {kMsgPairUnknownFirstOrder, kMsgPairUnknownSecondOrder};
        const uint16_t paired[2] = {kMsgPairFirstOrderPaired, kMsgPairSecondOrderPaired};
        VRPOrderRecord* records[2] = {nullptr, nullptr};
        for (int i = 0; i < 2; ++i) {
            int32_t orderOid = -1;
            if (!texts[i]) {
                hr = rows.Fault(missing[i]);
            } else if (!orderNames_.find(upper[i].c_str(), &orderOid)) {
                hr = rows.Fault(unknown[i]);
            } else {
                const auto found = orderRecords_.find(orderOid);
                if (found == orderRecords_.end()) {
                    return FormatVRPError(E_UNEXPECTED, "ProcessOrderPairs: order hash table lookup failure",
                                          __LINE__);
                }
                records[i] = &found->second;
                // An order can belong to one pair, and the first pair to name it claims it. If
                // pair 7 names the same order twice, the first pass stores 7 and the second finds
                // it taken. The claim stays even if pair 7 is refused later, so pair 8 naming that
                // order gets a fault too.
                if (records[i]->orderPairObjectId > 0) {
                    hr = rows.Fault(paired[i]);
                } else {
                    records[i]->orderPairObjectId = oid;
                }
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
        // Null if the name wasn't resolved, or if the order is excluded, left out or invalid. The
        // checks on engine orders below skip such a side.
        VRP::Order* const first = records[0] ? records[0]->order : nullptr;
        VRP::Order* const second = records[1] ? records[1]->order : nullptr;

        // A pickup then its delivery of the same load.
        bool quantityFault = false;
        if (first && first->delivery.is_nonzero()) {
            quantityFault = true;
            if (FAILED(hr = rows.Fault(kMsgPairFirstOrderDelivers))) {
                return hr;
            }
        }
        if (second && second->pickup.is_nonzero()) {
            quantityFault = true;
            if (FAILED(hr = rows.Fault(kMsgPairSecondOrderPicksUp))) {
                return hr;
            }
        }
        // Compared only if neither order had the wrong kind of quantity, as a second message would
        // have the same cause. A pickup of (5, 0) matches a delivery of (5, 0) but not one of (3,
        // 0).
        if (!quantityFault && first && second && first->pickup.differs(second->delivery) &&
            FAILED(hr = rows.Fault(kMsgPairQuantitiesDiffer))) {
            return hr;
        }

        // Paired orders have no inbound or outbound times and no anchor.
        const uint16_t inOut[2] = {kMsgPairFirstOrderInboundOutbound, kMsgPairSecondOrderInboundOutbound};
        const uint16_t anchored[2] = {kMsgPairFirstOrderAnchored, kMsgPairSecondOrderAnchored};
        VRP::Order* const engineOrders[2] = {first, second};
        for (int i = 0; i < 2; ++i) {
            if (!engineOrders[i]) {
                continue;
            }
            ComPtr<IRow> orderRow;
            HxCore::Variant inbound;
            HxCore::Variant outbound;
            if (FAILED(hr = orders->GetRow(records[i]->objectId, orderRow.GetAddressOf())) ||
                FAILED(hr = orderRow->get_Value(FieldIndex(kOrdersInboundArriveTime), &inbound)) ||
                FAILED(hr = orderRow->get_Value(FieldIndex(kOrdersOutboundDepartTime), &outbound))) {
                return hr;
            }
            // One fault covers both times of an order, so having inbound and outbound together
            // gives a single message.
            if ((inbound.vt == VT_DATE || outbound.vt == VT_DATE) && FAILED(hr = rows.Fault(inOut[i]))) {
                return hr;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (engineOrders[i] && engineOrders[i]->anchor != VRP::Order::kNoAnchor &&
                FAILED(hr = rows.Fault(anchored[i]))) {
                return hr;
            }
        }

        // Both pre-assigned to one route, the first before the second, or neither.
        if (records[0] && records[1]) {
            // Uses the records, not the engine orders, so excluded orders are compared too. A
            // negative ObjectID means no pre-assignment. With -1 and 5 only the second is
            // assigned; with 5 and 6 the routes differ; with 5 and 5 the sequences must rise, so 3
            // and 3 is refused while 3 and 4 passes.
            const int32_t r1 = records[0]->routeObjectId;
            const int32_t r2 = records[1]->routeObjectId;
            uint16_t problem = 0;
            if (r1 < 0 && r2 > 0) {
                problem = kMsgPairOnlySecondPreassigned;
            } else if (r1 >= 1 && r2 < 0) {
                problem = kMsgPairOnlyFirstPreassigned;
            } else if (r1 >= 1 && r2 >= 1 && r1 != r2) {
                problem = kMsgPairSeparateRoutes;
            } else if (r1 == r2 && r1 >= 1 && records[0]->sequence >= records[1]->sequence) {
                problem = kMsgPairPrecedenceViolated;
            }
            if (problem != 0 && FAILED(hr = rows.Fault(problem))) {
                return hr;
            }
        }

        HxCore::Variant transit;
        if (FAILED(hr = rows.Read(kOrderPairsMaxTransitTime, &transit))) {
            return hr;
        }
        // FLT_MAX stands for no limit and is kept when MaxTransitTime is null. A given limit must
        // be above 0, so 0 is refused, as is NaN, and exactly one year is accepted.
        double maxTransit = FLT_MAX;
        if (transit.vt == VT_R8) {
            if (!(transit.dblVal > 0.0)) {
                hr = rows.Fault(kMsgPairTransitTimeNotPositive);
            } else if (transit.dblVal > oneYearInTimeUnits_) {
                hr = rows.Fault(kMsgPairTransitTimeOverOneYear);
            } else {
                maxTransit = ToEngineDurationFloor(transit.dblVal);
            }
            if (FAILED(hr)) {
                return hr;
            }
        }
        // Covers the faults raised since this row was read. The pair isn't linked, but the loop
        // goes on to check the others.
        if (rows.Invalid()) {
            flags->orderPairsInvalid = true;
            continue;
        }
        // A pair with an excluded or left-out order can pass the checks with one side null. It is
        // then accepted without a link, and the remaining order isn't bound to the other. If the
        // engine refuses the link, the whole load ends.
        if (first && second && second->set_before_related_order(first, maxTransit) != VRP::kOk) {
            return FormatVRPEngineError(VRP::kBadArgument,
                                        "ProcessOrderPairs: pSecondOrd->set_before_related_order", __LINE__);
        }
    }
    // The end of the rows is a success code other than S_OK, so it is turned into S_OK here.
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace meridane
