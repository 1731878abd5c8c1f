// The pre-assignment lists and their check. Orders pre-assigned to a route (RouteName and Sequence),
// breaks with a Sequence and the Sequences of renewals share one sequence of stop positions per route: no
// two may claim the same position. The sorted order list is what the engine run loads the pre-assigned
// orders from.

#include <algorithm>
#include <new>
#include <tuple>

#include "host/interfaces/data.h"
#include "platform/hxcore/string.h"

#include "com/error_helpers.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

namespace {

constexpr int32_t kNoUTurn = 3;

// Orders without a route carry a negative routeObjectId and so sort to the front, which is what
// lets CheckPreAssigned find where the pre-assigned part begins. The objectId settles ties, as
// std::sort does not keep equal elements in place: messages about a shared position then come out
// the same on each run.
bool PrecedesOrder(const VRPOrderRecord* a, const VRPOrderRecord* b) noexcept {
    return std::tie(a->routeObjectId, a->sequence, a->objectId) <
           std::tie(b->routeObjectId, b->sequence, b->objectId);
}

// Entries equal in route and position may end up in either order; the check only needs them to be
// neighbours.
bool PrecedesRenewal(const VRPRenewalSequence& a, const VRPRenewalSequence& b) noexcept {
    return std::tie(a.routeObjectId, a.sequence) < std::tie(b.routeObjectId, b.sequence);
}

// The Precedence (1 to 5) of the first break of the route with that Sequence, or 0.
int32_t BreakWithSequence(const VRPRouteRecord& route, int32_t sequence) noexcept {
    // The breaks fill the array from the front, so a negative object id ends the scan. A match at
    // index 1 returns 2, which leaves 0 free to mean no match.
    for (int32_t i = 0; i < VRPRouteRecord::kMaxBreaks && route.breakObjectIds[i] >= 0; ++i) {
        if (route.breakSequences[i] == sequence) {
            return i + 1;
        }
    }
    return 0;
}

}  // namespace

// Rebuilds the order list from orderRecords_. It holds addresses of the records, not copies, so it
// can be used only while those entries stay where they are.
HRESULT TQVRPSolver::SortPreAssignments() noexcept {
    noUTurnOrders_ = false;
    // Emptied first, or a second call would list the orders twice.
    preAssignedOrders_.release();
    const bool internalMatrix = !externalODCostMatrix_;
    for (const auto& [oid, record] : orderRecords_) {
        // A record without an engine order takes no part. Orders without a route do enter the
        // list, and CheckPreAssigned later sets firstPreAssigned_ past them.
        if (!record.order) {
            continue;
        }
        // An order left out of the list would escape the checks and the pre-assigned loading.
        if (!preAssignedOrders_.append(&record)) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        // The curb approach matters here only when costs are not taken from an external matrix.
        if (internalMatrix && record.effectiveCurbApproach == kNoUTurn) {
            noUTurnOrders_ = true;
        }
    }
    std::sort(preAssignedOrders_.begin(), preAssignedOrders_.end(), PrecedesOrder);
    std::sort(renewalSequences_.begin(), renewalSequences_.end(), PrecedesRenewal);
    return S_OK;
}

// Sorting has to come first: CheckPreAssigned compares neighbours and merges the two lists, and
// would miss conflicts in unsorted ones.
HRESULT TQVRPSolver::CheckPreAssignments(InputFlags* flags) noexcept {
    HRESULT hr = SortPreAssignments();
    if (FAILED(hr)) {
        return hr;
    }
    return CheckPreAssigned(&flags->preAssignmentInvalid);
}

// A conflict is no failure: it adds a message, sets invalid and the check goes on, so one run
// reports several. A failing HRESULT means that a lookup, a read or a message failed. As a
// by-product firstPreAssigned_ is set to the start of the pre-assigned orders.
HRESULT TQVRPSolver::CheckPreAssigned(bool* invalid) noexcept {
    *invalid = false;
    const std::u16string_view renewalsClass = VRPClassName(VRPClass::kRouteRenewals);
    const std::u16string_view breaksClass = VRPClassName(VRPClass::kBreaks);
    const std::u16string_view ordersClass = VRPClassName(VRPClass::kOrders);
    HRESULT hr = S_OK;
    const auto findRoute = [&](int32_t routeOid, const VRPRouteRecord** route) -> HRESULT {
        const auto found = routeRecords_.find(routeOid);
        if (found == routeRecords_.end()) {
            // The route ids come from rows already matched to a route, so a miss is an internal
            // error and not a fault of the input.
            return FormatVRPError(E_UNEXPECTED, "CheckPreAssigned: routes hash table failure", __LINE__);
        }
        *route = &found->second;
        return S_OK;
    };
    // The names a message gives of a renewal or an order, as its row holds them.
    const auto renewalNames = [&](int32_t oid, HxCore::String* routeName, HxCore::String* depotName) {
        HRESULT readHr = ReadStoredText(VRPClass::kRouteRenewals, oid, kRouteRenewalsRouteName, routeName);
        return FAILED(readHr)
                   ? readHr
                   : ReadStoredText(VRPClass::kRouteRenewals, oid, kRouteRenewalsDepotName, depotName);
    };
    const auto orderNames = [&](int32_t oid, HxCore::String* name, HxCore::String* routeName) {
        HRESULT readHr = ReadStoredText(VRPClass::kOrders, oid, kOrdersName, name);
        return FAILED(readHr) ? readHr : ReadStoredText(VRPClass::kOrders, oid, kOrdersRouteName, routeName);
    };

    // Renewal positions against each other and the route's breaks; a position equal to the one before is
    // named against that one only.
    const VRPRouteRecord* route = nullptr;
    // Three renewals at position 4 of one route give two messages, the second against the first
    // and the third against the second.
    for (size_t i = 0; i < renewalSequences_.size(); ++i) {
        const VRPRenewalSequence& entry = renewalSequences_[i];
        HxCore::String routeName;
        HxCore::String depotName;
        // The first entry of a route has no neighbour to compare with. The record is looked up
        // here once and kept for the route's following entries.
        if (i == 0 || entry.routeObjectId != renewalSequences_[i - 1].routeObjectId) {
            if (FAILED(hr = findRoute(entry.routeObjectId, &route))) {
                return hr;
            }
        } else if (entry.sequence == renewalSequences_[i - 1].sequence) {
            HxCore::String previousRoute;
            HxCore::String previousDepot;
            *invalid = true;
            if (FAILED(hr = renewalNames(entry.renewalObjectId, &routeName, &depotName)) ||
                FAILED(hr = renewalNames(renewalSequences_[i - 1].renewalObjectId, &previousRoute,
                                         &previousDepot)) ||
                FAILED(hr = AddRowMessage(kMsgRenewalSequenceOfRenewal, renewalsClass, routeName.View(),
                                          depotName.View(), routeName.View(), previousDepot.View()))) {
                return hr;
            }
        }
        if (!route) {
            return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
        }
        // Independent of the test above: an entry that repeats its neighbour's position and also
        // hits a break gets both messages.
        if (const int32_t precedence = BreakWithSequence(*route, entry.sequence); precedence > 0) {
            *invalid = true;
            if (FAILED(hr = renewalNames(entry.renewalObjectId, &routeName, &depotName)) ||
                FAILED(hr = AddRowMessage(kMsgRenewalSequenceOfBreak, renewalsClass, routeName.View(),
                                          depotName.View(), breaksClass, routeName.View(), precedence))) {
                return hr;
            }
        }
    }

    // Orders of one route by Sequence against each other and the route's breaks.
    const auto& orders = preAssignedOrders_;
    const size_t count = static_cast<size_t>(orders.count());
    // With negative route ids in front, a last entry without a route means that no order has one.
    // firstPreAssigned_ then equals the count, an empty range, and invalid keeps what the renewals
    // gave.
    if (count == 0 || orders[orders.count() - 1]->routeObjectId < 0) {
        firstPreAssigned_ = count;
        return S_OK;
    }
    firstPreAssigned_ = 0;
    // Needs no bounds test, as the last entry is known to have a route.
    while (orders[static_cast<int32_t>(firstPreAssigned_)]->routeObjectId < 0) {
        ++firstPreAssigned_;
    }
    for (size_t i = firstPreAssigned_; i < count; ++i) {
        const VRPOrderRecord& order = *orders[static_cast<int32_t>(i)];
        HxCore::String name;
        HxCore::String routeName;
        // The order before the first pre-assigned one has no route and must not be compared with.
        if (i == firstPreAssigned_ ||
            order.routeObjectId != orders[static_cast<int32_t>(i - 1)]->routeObjectId) {
            if (FAILED(hr = findRoute(order.routeObjectId, &route))) {
                return hr;
            }
        } else if (order.sequence == orders[static_cast<int32_t>(i - 1)]->sequence) {
            HxCore::String previous;
            HxCore::String unused;
            *invalid = true;
            if (FAILED(hr = orderNames(order.objectId, &name, &routeName)) ||
                FAILED(hr = orderNames(orders[static_cast<int32_t>(i - 1)]->objectId, &previous, &unused)) ||
                FAILED(hr =
                           AddRowMessage(kMsgOrderSameSequence, ordersClass, name.View(), previous.View()))) {
                return hr;
            }
        }
        // The route pointer is set here: the first pass through the loop looks it up or returns.
        if (const int32_t precedence = BreakWithSequence(*route, order.sequence); precedence > 0) {
            *invalid = true;
            if (FAILED(hr = orderNames(order.objectId, &name, &routeName)) ||
                FAILED(hr = AddRowMessage(kMsgOrderSequenceOfBreak, ordersClass, name.View(), breaksClass,
                                          routeName.View(), precedence))) {
                return hr;
            }
        }
    }
    // The merge below steps past both entries on a match, which is right only if a position occurs
    // once in each list. A repeated position has set invalid by now, so the merge is left out.
    if (*invalid) {
        return S_OK;
    }

    // Orders against renewals, both lists walked together in (route, position) order.
    size_t o = firstPreAssigned_;
    size_t r = 0;
    while (o < count && r < renewalSequences_.size()) {
        const VRPOrderRecord& order = *orders[static_cast<int32_t>(o)];
        const VRPRenewalSequence& renewal = renewalSequences_[r];
        const auto orderKey = std::tie(order.routeObjectId, order.sequence);
        const auto renewalKey = std::tie(renewal.routeObjectId, renewal.sequence);
        // The list with the smaller key moves on. With orders at 2 and 5 and renewals at 3 and 5
        // of one route, order 2 is passed, then renewal 3, and the two at 5 meet and give a
        // message.
        if (renewalKey > orderKey) {
            ++o;
            continue;
        }
        if (renewalKey < orderKey) {
            ++r;
            continue;
        }
        HxCore::String name;
        HxCore::String routeName;
        HxCore::String renewalRoute;
        HxCore::String depotName;
        *invalid = true;
        // Both rows name the same route, so the message takes the route name from the order and
        // only the depot name from the renewal.
        if (FAILED(hr = orderNames(order.objectId, &name, &routeName)) ||
            FAILED(hr = renewalNames(renewal.renewalObjectId, &renewalRoute, &depotName)) ||
            FAILED(hr = AddRowMessage(kMsgRenewalSequenceOfOrder, renewalsClass, routeName.View(),
                                      depotName.View(), ordersClass, name.View()))) {
            return hr;
        }
        ++o;
        ++r;
    }
    return S_OK;
}

}  // namespace meridane
