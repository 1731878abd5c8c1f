// The engine run over the set-up problem: the routes checked in their empty state, the pre-assigned stops
// loaded as the initial solution, the remaining orders inserted and the solution improved, with the engine's
// statuses turned into the solve's errors and its violations written into the Orders and Routes rows.

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "platform/com/errorinfo.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "resources/messages.h"
#include "resources/string_table.h"
#include "solver/SolverSettingsLookup.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/search/Insertion.h"
#include "vrp/engine/search/RoutesDriver.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

namespace {

// The top bit makes FAILED true for these codes. The literals do not fit a signed 32-bit value,
// hence the casts.
constexpr HRESULT kEmptyRouteViolations = static_cast<HRESULT>(0x800450DA);
constexpr HRESULT kPreAssignedViolations = static_cast<HRESULT>(0x800450DB);

// ViolatedConstraints values the loading adds itself.
constexpr int32_t kMaxOrderCountExceeded = 0x1;
// Set while planning, when Reaches finds no way along a leg. It is combined by OR with the values
// converted from engine bits.
constexpr int32_t kUnreachable = 0x400;

// Stop kinds of the loading lists.
constexpr uint32_t kOrderKind = 0;
constexpr uint32_t kBreakKind = 2;
constexpr uint32_t kRenewalKind = 3;

// EndLoadStops: the sequence could not take what was listed.
constexpr uint32_t kLoadRefused = VRP::violation::kInternal;

// One message for any of several bits. A mask of 0x18 covers 0x8 and 0x10, and a result with
// either or both adds the message once.
struct BitMessage {
    uint32_t bits;
    uint16_t message;
};

// Sets every route of the folder to the same state. The search steps switch the routes on just
// before they run and off again before they look at the status.
void SetActive(VRP::Folder& folder, uint8_t active) noexcept {
    for (int32_t r = 0; r < folder.routes().count(); ++r) {
        folder.routes().get_route(r)->active = active;
    }
}

// A node of the route's travel query; -1 for none.
int32_t NodeOf(const VRP::Depot* depot) noexcept {
    return depot ? depot->node : -1;
}

// Whether the route reaches one node from another; a stop without a node is reached.
bool Reaches(VRP::Route& route, int32_t from, int32_t to) noexcept {
    if (from < 0 || to < 0) {
        return true;
    }
    double time = 0.0;
    double distance = 0.0;
    // A route without travel data reaches nothing, and a query that succeeds with a negative time
    // or distance counts as no connection.
    return route.impedance() &&
           route.impedance()->query(static_cast<uint32_t>(from), static_cast<uint32_t>(to), time, distance) &&
           time >= 0.0 && distance >= 0.0;
}

// The text of a list's message at a position, and the message when asked for.
HRESULT MessageText(IGPMessages* messages,
                    LONG index,
                    ComPtr<IGPMessage>* out,
                    HxCore::BString& text) noexcept {
    ComPtr<IGPMessage> message;
    HRESULT hr = messages->get_Message(index, message.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    BSTR description = nullptr;
    if (FAILED(hr = message->get_Description(&description))) {
        return hr;
    }
    // Attach hands the returned string to text, which then frees it. *out is filled last, so a
    // caller gets no message object when the description could not be read.
    text.Attach(description);
    if (out) {
        *out = std::move(message);
    }
    return S_OK;
}

// The engine's status of a search step: memory and cancellation as the solve reports them, anything else as
// the step's engine error.
HRESULT SearchStatus(int32_t status, const char* step, int32_t line) noexcept {
    if (status == VRP::kOk) {
        return S_OK;
    }
    if (status == VRP::kOutOfMemory) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    if (status == VRP::kCancelled) {
        return RaiseSolverErrorById(E_ABORT, kMsgSolveCancelled, &IID_ITQSolver);
    }
    // step and line are used just here, to name the engine call that failed. Memory and
    // cancellation errors carry no such detail.
    return TQVRPSolver::FormatVRPEngineError(status, step, line);
}

// A progress message of the string table; the display is advisory, so its failures are ignored.
void ShowProgress(IStepProgressor* progressor, uint16_t message, bool step) noexcept {
    // A solve without a progress display passes null, and callers need not test for it. A message
    // of 0 moves the bar and keeps the text.
    if (!progressor) {
        return;
    }
    if (step) {
        (void)progressor->Step();
    }
    if (message != 0) {
        HxCore::BString text;
        if (SUCCEEDED(text.Assign(LoadMessageText(message)))) {
            (void)progressor->put_Message(text.Get());
        }
    }
}

}  // namespace

// Checks the empty routes once, then repeats RunPass for as long as it returns S_FALSE. S_OK means
// the solution stands, and a failure ends the solve at once. The timers are reset here and not per
// pass, so that one solve covers its passes together.
HRESULT TQVRPSolver::SolveVRP(VRP::Folder& folder, IStepProgressor* progressor) noexcept {
    insertionTimer_.Reset();
    improvementTimer_.Reset();
    // The range of 3 matches the three calls in RunPass that advance the bar: before insertion,
    // before improvement and after it.
    if (progressor) {
        (void)progressor->put_MinRange(0);
        (void)progressor->put_MaxRange(3);
        (void)progressor->put_StepValue(1);
        (void)progressor->put_Position(0);
        (void)progressor->Show();
    }
    // Comes before any stops are loaded, because a route that breaks its limits while empty cannot
    // be mended by assigning orders.
    HRESULT hr = CheckRoutesInEmptyState(folder);
    if (FAILED(hr)) {
        return hr;
    }
    // One pass per round of No U-turn sides fixed; without such orders exactly one. Each further pass
    // follows a call that moved a routed order off the No U-turn curb approach, so the passes end.
    for (bool first = true;; first = false) {
        // The flag picks the loader: the first pass adds its row messages directly, later ones go
        // through ReloadPreAssigned to avoid repeating them.
        if (FAILED(hr = RunPass(folder, progressor, first))) {
            return hr;
        }
        if (hr == S_OK) {
            return S_OK;
        }
    }
}

// One full attempt: load, insert, improve. S_OK ends the solve, and S_FALSE asks for another pass
// because the curb approach of some No U-turn order was settled and the routes must be rebuilt
// with it.
HRESULT TQVRPSolver::RunPass(VRP::Folder& folder, IStepProgressor* progressor, bool first) noexcept {
    HRESULT hr = S_OK;
    // Removes the assignments, marks and locks that an earlier pass may have left, since the
    // loading below builds the routes anew.
    if (FAILED(hr = SearchStatus(folder.UnassignAll(), "SolveVRP: UnassignAll", __LINE__)) ||
        FAILED(hr = SearchStatus(folder.UnmarkAllOrders(), "SolveVRP: UnmarkAllOrders", __LINE__)) ||
        FAILED(hr = SearchStatus(folder.UnlockAllOrders(), "SolveVRP: UnlockAllOrders", __LINE__))) {
        return hr;
    }
    // Routes stay inactive during the loading; InsertNonPreAssigned and ImproveRoutes switch them
    // on for their own search.
    SetActive(folder, 0);

    ShowProgress(progressor, kMsgLoadingInitialSolution, false);
    // A failure is held back and not returned yet. If the No U-turn step below changes a side, the
    // stops are loaded again and the result of this load no longer counts.
    const HRESULT loaded = first ? LoadPreAssigned() : ReloadPreAssigned();
    const bool noUTurn = HasNoUTurnOrders();
    if (noUTurn) {
        bool changed = false;
        if (FAILED(hr = ResolveNoUTurnAssignedOrders(folder, &changed))) {
            return hr;
        }
        // Nothing has been inserted yet, so the pass is given up early, before the costly search
        // steps.
        if (changed) {
            return S_FALSE;
        }
    }
    if (FAILED(loaded)) {
        return loaded;
    }

    ShowProgress(progressor, kMsgInsertingOrders, true);
    insertionTimer_.Start();
    hr = InsertNonPreAssigned(folder);
    // Stopped before the result is tested, so the time of a failed step is counted as well. The
    // improvement timer is handled the same way.
    insertionTimer_.Stop();
    if (FAILED(hr)) {
        return hr;
    }

    ShowProgress(progressor, kMsgImprovingSolution, true);
    const SolverSettingsLookup lookup(solverOverrides_.Get(), nullptr);
    // Improvement runs unless the override sets InsertionOnly to something other than 0; with no
    // such setting the default of 0 applies.
    if (lookup.GetSolverSettingInt(kVrpSolverSettingsKey, u"InsertionOnly", 0) == 0) {
        improvementTimer_.Start();
        hr = ImproveRoutes(folder);
        improvementTimer_.Stop();
        if (FAILED(hr)) {
            return hr;
        }
    }
    ShowProgress(progressor, 0, true);
    // The usual way out. What follows matters only while routed orders still have the No U-turn
    // approach.
    if (!noUTurn || !HasRoutedNoUTurnOrders()) {
        return S_OK;
    }

    // The routed No U-turn orders whose side matters most first; when none is clear, the routes as a
    // whole; when that fixes nothing either, every routed one.
    int32_t locked = 0;
    if (FAILED(hr = LockDownNoUTurnAssignedOrders(false, &locked))) {
        return hr;
    }
    // At least one order was fixed, so the stages below are left for a later pass, should they
    // still be needed.
    if (locked > 0) {
        return S_FALSE;
    }
    bool changed = false;
    if (FAILED(hr = ResolveNoUTurnAssignedOrders(folder, &changed))) {
        return hr;
    }
    if (changed) {
        return S_FALSE;
    }
    if (FAILED(hr = LockDownNoUTurnAssignedOrders(true, &locked))) {
        return hr;
    }
    // Returning S_FALSE with nothing fixed would make SolveVRP repeat the same pass without end,
    // so this case is an error.
    if (locked == 0) {
        return FormatVRPError(E_UNEXPECTED, "SolveVRP: no orders locked down", __LINE__);
    }
    return S_FALSE;
}

// Swaps the solve's message list for a scratch one during the load, then copies over the messages
// whose text is new. The result is that of the load, unless the merge itself fails.
HRESULT TQVRPSolver::ReloadPreAssigned() noexcept {
    // A later pass loads the same stops again: of its row messages only those the list lacks are added, so
    // that a violation found on every pass is reported once.
    if (!messages_) {
        // Without a message list there is nothing to merge.
        return LoadPreAssigned();
    }
    ComPtr<IGPMessages> scratch;
    if (FAILED(CreateRunningInstance(CLSID_GPMessages, &scratch))) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    // Holds a reference to the solve's own list while messages_ points at the scratch one.
    const ComPtr<IGPMessages> kept = messages_;
    messages_ = scratch;
    const HRESULT loaded = LoadPreAssigned();
    // Put back before anything below can return, so that no path leaves the solver writing to the
    // scratch list.
    messages_ = kept;
    // The loading's own error stands over what the merge below may raise.
    ComPtr<IErrorInfo> loadError;
    (void)GetErrorInfo(0, loadError.GetAddressOf());
    // GetErrorInfo takes the thread's error object away, and loadError keeps it until SetErrorInfo
    // restores it before the last return. An early return from the merge leaves the merge's own
    // error in place instead.
    HRESULT hr = S_OK;
    std::vector<std::u16string> known;
    try {
        LONG count = 0;
        if (FAILED(hr = kept->get_Count(&count))) {
            return hr;
        }
        for (LONG i = 0; i < count; ++i) {
            HxCore::BString text;
            if (FAILED(hr = MessageText(kept.Get(), i, nullptr, text))) {
                return hr;
            }
            // Copies the characters, because text is freed at the end of each turn of the loop.
            known.emplace_back(text.View());
        }
        if (FAILED(hr = scratch->get_Count(&count))) {
            return hr;
        }
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IGPMessage> message;
            HxCore::BString text;
            if (FAILED(hr = MessageText(scratch.Get(), i, &message, text))) {
                return hr;
            }
            // Messages are compared by their full text. With A and B in the kept list and B and C
            // in the scratch one, C alone is added.
            if (std::find(known.begin(), known.end(), text.View()) == known.end() &&
                FAILED(hr = kept->Add(message.Get()))) {
                return hr;
            }
        }
    } catch (const std::bad_alloc&) {
        // Growing the vector or copying a string can throw, and an exception leaving a noexcept
        // method would end the process.
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    (void)SetErrorInfo(0, loadError.Get());
    return loaded;
}

// Tries each route without orders in its empty state and reports the engine's violations in the
// route's row and in messages. The routes are gone through to the end before one error is raised,
// so the user sees the faulty routes together.
HRESULT TQVRPSolver::CheckRoutesInEmptyState(VRP::Folder& folder) noexcept {
    static constexpr BitMessage kMessages[] = {
        {0x18, kMsgEmptyRouteMaxTotalTime},
        {0x20, kMsgEmptyRouteMaxTotalTravelTime},
        {0x40, kMsgEmptyRouteMaxTotalDistance},
        {0x180, kMsgEmptyRouteHardTimeWindow},
        {0x3000000, kMsgEmptyRouteEndDepotUnreachable},
    };
    const std::u16string_view routes = VRPClassName(VRPClass::kRoutes);
    bool violated = false;
    for (int32_t r = 0; r < folder.routes().count(); ++r) {
        VRP::Route& route = *folder.routes().get_route(r);
        VRP::Route_segment& sequence = *route.sequence();
        // A route that already has orders is not in its empty state and would lose them to the
        // trial below.
        if (sequence.order_count() > 0) {
            continue;
        }
        const uint32_t bits = sequence.init_empty();
        // Undoes the trial whatever it found. The bits are taken first, as they are all that the
        // rest of the loop needs.
        sequence.clear();
        if (bits == 0) {
            continue;
        }
        violated = true;
        HxCore::String name;
        // The name is read only for a route that failed, which spares a table access for the
        // others.
        HRESULT hr = ReadStoredText(VRPClass::kRoutes, route.id(), kRoutesName, &name);
        if (FAILED(hr) ||
            FAILED(hr = WriteViolatedConstraints(VRPClass::kRoutes, route.id(), kRoutesViolatedConstraints,
                                                 ViolatedConstraintsFromEngineBits(bits)))) {
            return hr;
        }
        for (const BitMessage& m : kMessages) {
            if ((bits & m.bits) == 0) {
                continue;
            }
            // The time window text takes two more class names than the rest, so it has its own
            // call.
            hr = m.message == kMsgEmptyRouteHardTimeWindow
                     ? AddRowMessage(m.message, routes, name.View(), VRPClassName(VRPClass::kDepots),
                                     VRPClassName(VRPClass::kBreaks))
                     : AddRowMessage(m.message, routes, name.View());
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    if (!violated) {
        return S_OK;
    }
    HxCore::String text;
    // A false result from Format is treated as lack of memory; the routes' class name is the
    // text's one argument.
    if (!text.Format(LoadMessageText(kMsgRoutesEmptyStateViolations), routes)) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return RaiseSolverError(kEmptyRouteViolations, text.View(), &IID_ITQSolver);
}

// Looks the row up by object ID and writes a single field. The value given replaces what the field
// held, so callers must combine their bits beforehand.
HRESULT TQVRPSolver::WriteViolatedConstraints(VRPClass vrpClass,
                                              int32_t objectId,
                                              VRPField field,
                                              int32_t value) noexcept {
    ITable* const table = VRPClassTable(vrpClass);
    if (!table) {
        return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
    }
    ComPtr<IRow> row;
    HRESULT hr = table->GetRow(objectId, row.GetAddressOf());
    // Store is what saves the row; put_Value alone changes just the row object in memory.
    if (FAILED(hr) || FAILED(hr = row->put_Value(FieldIndex(field), HxCore::Variant(value))) ||
        FAILED(hr = row->Store())) {
        return hr;
    }
    return S_OK;
}

// The stops of one route's pre-assignment, in loading order, and what their checks found.
struct TQVRPSolver::PreAssignedRoute {
    // Points into routeRecords_, which owns the record.
    VRPRouteRecord* record = nullptr;
    HxCore::String name;
    // kinds and ids run in parallel: entry i of one belongs to entry i of the other, so they must
    // be extended together. Breaks and renewals are listed by their object ID, orders by the
    // engine's order.id().
    std::vector<uint32_t> kinds;
    std::vector<uint32_t> ids;
    // In the terms of the ViolatedConstraints field, not as engine bits. Anything but 0 after
    // planning keeps the route from being loaded.
    int32_t violation = 0;
    int32_t orderCount = 0;
    int32_t renewalCount = 0;
    // The next of the route's breaks by precedence.
    int32_t nextBreak = 0;
    // Where the next leg starts. It is -1 after a stop without a node, and Reaches then accepts
    // the following leg.
    int32_t previousNode = -1;
};

// Handles the pre-assigned orders route by route: plan, load if the plan is clean, write the
// violations found. The list must keep the orders of one route together and in Sequence order, as
// a route is taken to be one unbroken run of equal routeObjectId. Violations are gathered over the
// routes and raised as one error at the end.
HRESULT TQVRPSolver::LoadPreAssigned() noexcept {
    const size_t count = static_cast<size_t>(preAssignedOrders_.count());
    // Entries before firstPreAssigned_ are the orders left to insertion. When it equals the count,
    // nothing is pre-assigned.
    if (firstPreAssigned_ >= count) {
        return S_OK;
    }
    bool violated = false;
    size_t o = firstPreAssigned_;
    try {
        while (o < count) {
            const int32_t routeOid = preAssignedOrders_[static_cast<int32_t>(o)]->routeObjectId;
            size_t end = o;
            // With route IDs 7, 7, 9 from index 3, the first run is 3 to 5 exclusive and the
            // second 5 to 6. A route split into two runs would be loaded twice.
            while (end < count && preAssignedOrders_[static_cast<int32_t>(end)]->routeObjectId == routeOid) {
                ++end;
            }
            const auto found = routeRecords_.find(routeOid);
            if (found == routeRecords_.end() || !found->second.route) {
                return FormatVRPError(E_UNEXPECTED, "LoadPreAssigned: routes hash table failure", __LINE__);
            }
            PreAssignedRoute plan;
            plan.record = &found->second;
            HRESULT hr = PlanPreAssignedRoute(o, end, &plan);
            if (FAILED(hr)) {
                return hr;
            }
            // The load can find violations of its own, which is why plan.violation is tested again
            // right after it.
            if (plan.violation == 0 && FAILED(hr = LoadPreAssignedRoute(&plan))) {
                return hr;
            }
            if (plan.violation != 0) {
                // The loop goes on to the next route, so that its violations are reported in the
                // same solve.
                violated = true;
                plan.record->violatedConstraints = plan.violation;
                if (FAILED(hr = WriteViolatedConstraints(VRPClass::kRoutes, routeOid,
                                                         kRoutesViolatedConstraints, plan.violation))) {
                    return hr;
                }
            }
            o = end;
        }
    } catch (const std::bad_alloc&) {
        // PlanPreAssignedRoute and AddBreaksBefore extend vectors and may throw; their exceptions
        // are turned into an error here.
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    if (!violated) {
        return S_OK;
    }
    return RaiseFormattedSolverError(kPreAssignedViolations, &IID_ITQSolver, kMsgPreAssignedViolations,
                                     VRPClassName(VRPClass::kOrders), VRPClassName(VRPClass::kBreaks),
                                     VRPClassName(VRPClass::kRouteRenewals));
}

// The route's sequenced breaks due before a stop of that Sequence, in precedence order.
void TQVRPSolver::AddBreaksBefore(int32_t sequence, PreAssignedRoute* plan) {
    const VRPRouteRecord& record = *plan->record;
    // Stops at the first break that is missing, has no positive Sequence or is not due yet.
    // nextBreak keeps the place between calls, so no break is listed twice. With breaks at 2 and 5
    // and a stop at 5, the break at 2 is added and the one at 5 waits, because a break with the
    // same Sequence follows the stop.
    while (plan->nextBreak < VRPRouteRecord::kMaxBreaks && record.breakObjectIds[plan->nextBreak] >= 0 &&
           record.breakSequences[plan->nextBreak] > 0 && record.breakSequences[plan->nextBreak] < sequence) {
        plan->kinds.push_back(kBreakKind);
        plan->ids.push_back(static_cast<uint32_t>(record.breakObjectIds[plan->nextBreak]));
        ++plan->nextBreak;
    }
}

// Builds the stop list of one route and checks its orders and legs, without loading anything into
// the engine. Violations go into the plan, the rows and the messages; the result reports failures
// of the calls themselves.
HRESULT TQVRPSolver::PlanPreAssignedRoute(size_t first, size_t end, PreAssignedRoute* plan) {
    VRPRouteRecord& record = *plan->record;
    VRP::Route& route = *record.route;
    const int32_t routeOid = record.objectId;
    HRESULT hr = ReadStoredText(VRPClass::kRoutes, routeOid, kRoutesName, &plan->name);
    if (FAILED(hr)) {
        return hr;
    }
    const std::u16string_view routes = VRPClassName(VRPClass::kRoutes);
    const std::u16string_view orders = VRPClassName(VRPClass::kOrders);
    plan->previousNode = NodeOf(route.start_depot);

    // The route's sequenced renewals, merged with its orders by Sequence, a renewal first on a tie.
    auto renewal = std::lower_bound(
        renewalSequences_.begin(), renewalSequences_.end(), routeOid,
        [](const VRPRenewalSequence& entry, int32_t oid) { return entry.routeObjectId < oid; });
    // The search needs renewalSequences_ sorted by route ID, and the merge below needs each
    // route's entries in Sequence order. The range is empty for a route without renewals.
    const auto renewalsEnd = std::find_if(renewal, renewalSequences_.end(), [routeOid](const auto& entry) {
        return entry.routeObjectId != routeOid;
    });
    size_t o = first;
    while (o < end || renewal != renewalsEnd) {
        // The test for the end of the orders comes before the list is indexed, so the last
        // renewals do not read beyond it. With a renewal at 3 and orders at 1, 3 and 4, the result
        // is order 1, the renewal, order 3, order 4.
        const bool takeRenewal =
            renewal != renewalsEnd &&
            (o == end || renewal->sequence <= preAssignedOrders_[static_cast<int32_t>(o)]->sequence);
        if (takeRenewal) {
            // Breaks due earlier go in before the stop itself, which keeps the list in visiting
            // order.
            AddBreaksBefore(renewal->sequence, plan);
            VRP::Renewal* const entry = route.get_renewal(renewal->renewalObjectId);
            if (!entry) {
                return FormatVRPError(E_UNEXPECTED, "LoadPreAssigned: pRte->get_renewal", __LINE__);
            }
            const int32_t node = NodeOf(entry->depot);
            // An unreachable stop is still listed and becomes the start of the next leg, so the
            // remaining legs are checked too.
            if (!Reaches(route, plan->previousNode, node)) {
                plan->violation |= kUnreachable;
                HxCore::String depotName;
                if (FAILED(hr = ReadStoredText(VRPClass::kRouteRenewals, renewal->renewalObjectId,
                                               kRouteRenewalsDepotName, &depotName)) ||
                    FAILED(hr = AddRowMessage(kMsgPreAssignedRenewalUnreachable, routes, plan->name.View(),
                                              VRPClassName(VRPClass::kRouteRenewals), plan->name.View(),
                                              depotName.View(), renewal->sequence))) {
                    return hr;
                }
            }
            plan->kinds.push_back(kRenewalKind);
            plan->ids.push_back(static_cast<uint32_t>(renewal->renewalObjectId));
            plan->previousNode = node;
            ++plan->renewalCount;
            ++renewal;
            continue;
        }

        // o moves on here, so from this point the loop has already left this order behind.
        const VRPOrderRecord& orderRecord = *preAssignedOrders_[static_cast<int32_t>(o++)];
        AddBreaksBefore(orderRecord.sequence, plan);
        VRP::Order& order = *orderRecord.order;
        HxCore::String orderName;
        if (FAILED(hr = ReadStoredText(VRPClass::kOrders, orderRecord.objectId, kOrdersName, &orderName))) {
            return hr;
        }
        static constexpr BitMessage kOrderMessages[] = {
            {VRP::violation::kCapacity, kMsgPreAssignedOrderCapacity},
            {VRP::violation::kInboundOutbound, kMsgPreAssignedOrderInboundOutbound},
            {VRP::violation::kSpecialty, kMsgPreAssignedOrderSpecialty},
            {VRP::violation::kHardZone, kMsgPreAssignedOrderRouteZone},
        };
        const uint32_t bits = route.check_order_constraints(&order, false);
        // The whole set of bits is converted for the field, although just the four kinds in the
        // table have a message at this stage.
        int32_t orderViolation = ViolatedConstraintsFromEngineBits(bits);
        for (const BitMessage& m : kOrderMessages) {
            if ((bits & m.bits) != 0 &&
                FAILED(hr = AddRowMessage(m.message, routes, plan->name.View(), orders, orderName.View()))) {
                return hr;
            }
        }
        if (!Reaches(route, plan->previousNode, order.node)) {
            orderViolation |= kUnreachable;
            if (FAILED(hr = AddRowMessage(kMsgPreAssignedOrderUnreachable, routes, plan->name.View(), orders,
                                          orderName.View()))) {
                return hr;
            }
        }
        // The route collects the violations of its orders, so one bad order is enough to keep the
        // route from being loaded.
        plan->violation |= orderViolation;
        plan->kinds.push_back(kOrderKind);
        plan->ids.push_back(static_cast<uint32_t>(order.id()));
        // An order's row is touched only when it has a violation of its own.
        if (orderViolation != 0 &&
            FAILED(hr = WriteViolatedConstraints(VRPClass::kOrders, orderRecord.objectId,
                                                 kOrdersViolatedConstraints, orderViolation))) {
            return hr;
        }
        plan->previousNode = order.node;
        ++plan->orderCount;
    }

    // Closes the chain with the leg from the last listed stop, or from the start depot if there
    // was none, to the end depot.
    if (!Reaches(route, plan->previousNode, NodeOf(route.end_depot))) {
        plan->violation |= kUnreachable;
        if (FAILED(hr = AddRowMessage(kMsgPreAssignedEndDepotUnreachable, routes, plan->name.View()))) {
            return hr;
        }
    }
    // Counts orders alone, not breaks or renewals. A limit of 30 accepts 30 orders and refuses 31.
    if (plan->orderCount > route.MaxOrderCount) {
        plan->violation |= kMaxOrderCountExceeded;
        if (FAILED(hr = AddRowMessage(kMsgPreAssignedMaxOrderCount, routes, plan->name.View()))) {
            return hr;
        }
    }
    return S_OK;
}

// Feeds a clean plan to the engine in the required order: begin_load_stops, LoadStop for each
// stop, then EndLoadStops, which returns the violations of the route as a whole. A refused step is
// an engine error, while violations are left in plan->violation for the caller.
HRESULT TQVRPSolver::LoadPreAssignedRoute(PreAssignedRoute* plan) noexcept {
    VRPRouteRecord& record = *plan->record;
    VRP::Route& route = *record.route;
    if (!route.begin_load_stops()) {
        return FormatVRPEngineError(VRP::kFailure, "LoadPreAssigned: pRte->begin_load_stops", __LINE__);
    }
    for (size_t i = 0; i < plan->kinds.size(); ++i) {
        // LoadStop reports success as 0, unlike begin_load_stops above, which returns true.
        if (route.LoadStop(plan->kinds[i], plan->ids[i]) != 0) {
            return FormatVRPEngineError(VRP::kFailure, "LoadPreAssigned: pRte->LoadStop", __LINE__);
        }
    }
    // The breaks whose Sequence follows every stop close the route.
    for (; plan->nextBreak < VRPRouteRecord::kMaxBreaks && record.breakObjectIds[plan->nextBreak] >= 0;
         ++plan->nextBreak) {
        // nextBreak starts where planning left off, so breaks already listed are not loaded again.
        // An unsequenced break is passed over here.
        if (record.breakSequences[plan->nextBreak] > 0 &&
            route.LoadStop(kBreakKind, static_cast<uint32_t>(record.breakObjectIds[plan->nextBreak])) != 0) {
            return FormatVRPEngineError(VRP::kFailure, "LoadPreAssigned: end break pRte->LoadStop", __LINE__);
        }
    }
    // The first break stands for the route's breaks: the flag is set when it exists and has a
    // negative Sequence.
    const bool unsequencedBreaks = record.breakObjectIds[0] >= 0 && record.breakSequences[0] < 0;
    const uint32_t bits = route.EndLoadStops(unsequencedBreaks, plan->renewalCount == 0);
    // Tested ahead of the violations, because after a refusal the remaining bits do not describe a
    // loaded route.
    if ((bits & kLoadRefused) != 0) {
        return FormatVRPEngineError(VRP::kFailure, "LoadPreAssigned: pRte->EndLoadStops", __LINE__);
    }
    if (bits == 0) {
        return S_OK;
    }
    // Assigned and not combined, since the caller loads a route only while its violation is still
    // 0.
    plan->violation = ViolatedConstraintsFromEngineBits(bits);

    static constexpr BitMessage kRouteMessages[] = {
        {0x4, kMsgPreAssignedCapacities},
        {0x18, kMsgPreAssignedMaxTotalTime},
        {0x20, kMsgPreAssignedMaxTotalTravelTime},
        {0x40, kMsgPreAssignedMaxTotalDistance},
        {0x180, kMsgPreAssignedHardTimeWindows},
        {0x200, kMsgPreAssignedInboundOutbound},
        {0x10000, kMsgPreAssignedMaxTransitTime},
        {0x4000000, kMsgPreAssignedBreakViolations},
        {0x8000000, kMsgPreAssignedRenewalViolations},
        {0x40000, kMsgPreAssignedMaxTravelTimeBetweenBreaks},
        {0x80000, kMsgPreAssignedMaxCumulWorkTime},
    };
    const std::u16string_view routes = VRPClassName(VRPClass::kRoutes);
    const std::u16string_view name = plan->name.View();
    // Messages come in the order of the table, one per entry that matches, so a route can get
    // several.
    for (const BitMessage& m : kRouteMessages) {
        if ((bits & m.bits) == 0) {
            continue;
        }
        HRESULT hr = S_OK;
        // The texts name different classes, so each group passes the names its text has room for.
        switch (m.message) {
            case kMsgPreAssignedHardTimeWindows:
                hr = AddRowMessage(m.message, routes, name, VRPClassName(VRPClass::kDepots),
                                   VRPClassName(VRPClass::kOrders), VRPClassName(VRPClass::kBreaks),
                                   VRPClassName(VRPClass::kRouteRenewals));
                break;
            case kMsgPreAssignedInboundOutbound:
                hr = AddRowMessage(m.message, routes, name, VRPClassName(VRPClass::kOrders));
                break;
            case kMsgPreAssignedMaxTransitTime:
                hr = AddRowMessage(m.message, routes, name, VRPClassName(VRPClass::kOrderPairs));
                break;
            case kMsgPreAssignedRenewalViolations:
                hr = AddRowMessage(m.message, routes, name, VRPClassName(VRPClass::kRouteRenewals));
                break;
            case kMsgPreAssignedBreakViolations:
            case kMsgPreAssignedMaxTravelTimeBetweenBreaks:
            case kMsgPreAssignedMaxCumulWorkTime:
                hr = AddRowMessage(m.message, routes, name, VRPClassName(VRPClass::kBreaks));
                break;
            default:
                hr = AddRowMessage(m.message, routes, name);
                break;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Inserts the orders that no route has yet. Marked orders are what the search works on, so the
// marks are set first and removed on every path that ran the search.
HRESULT TQVRPSolver::InsertNonPreAssigned(VRP::Folder& folder) noexcept {
    // With no entries before firstPreAssigned_ there is nothing to insert, and the assignments
    // stay as loaded.
    if (firstPreAssigned_ == 0) {
        return S_OK;
    }
    const size_t count = static_cast<size_t>(preAssignedOrders_.count());
    for (size_t i = 0; i < count; ++i) {
        const VRPOrderRecord& record = *preAssignedOrders_[static_cast<int32_t>(i)];
        // With firstPreAssigned_ at 3 and five orders, the first three are marked, and the last
        // two only if their rule is 2.
        if (i < firstPreAssigned_ || record.assignmentRule == 2) {
            record.order->marked = 1;
        }
    }
    SetActive(folder, 1);
    VRP::Routes& routes = folder.routes();
    (void)folder.clear_marked_order_violations();
    // The search starts only if the empty routes could be prepared. Both branches call
    // reset_unused_routes, so a failed preparation does not stay behind on the routes.
    int32_t status = routes.prepare_empty_routes();
    if (status == VRP::kOk) {
        VRP::Insertion_stats stats;
        status = VRP::Insertion(stats, folder);
        routes.reset_unused_routes();
        (void)folder.clear_assigned_order_violations();
    } else {
        routes.reset_unused_routes();
    }
    // Done before the status is examined, so that a failed search leaves the routes inactive too.
    SetActive(folder, 0);
    const HRESULT hr = SearchStatus(status, "InsertNonPreAssigned: pRoutes->Insertion", __LINE__);
    // The search's own error is the one reported, so the outcome of unmarking is ignored here.
    if (FAILED(hr)) {
        (void)folder.UnmarkAllOrders();
        return hr;
    }
    return SearchStatus(folder.UnmarkAllOrders(), "InsertNonPreAssigned: pRoutes->UnmarkAllOrders", __LINE__);
}

// Improves the routes over the marked orders. Rule 3 marks a pre-assigned order, rule 2 marks and
// locks it, and one with another rule is left out. An order before firstPreAssigned_ is marked
// without a lock whatever its rule.
HRESULT TQVRPSolver::ImproveRoutes(VRP::Folder& folder) noexcept {
    bool marked = false;
    const size_t count = static_cast<size_t>(preAssignedOrders_.count());
    for (size_t i = 0; i < count; ++i) {
        const VRPOrderRecord& record = *preAssignedOrders_[static_cast<int32_t>(i)];
        VRP::Order& order = *record.order;
        if (i < firstPreAssigned_ || record.assignmentRule == 3) {
            order.marked = 1;
            marked = true;
        } else if (record.assignmentRule == 2) {
            order.marked = 1;
            order.locked = 1;
            marked = true;
        }
    }
    // Returns before the routes are activated, as the search would have no order to work on.
    if (!marked) {
        return S_OK;
    }
    SetActive(folder, 1);
    const int32_t status = VRP::ImproveActive(folder);
    SetActive(folder, 0);
    HRESULT hr = SearchStatus(status, "ImproveRoutes: pRoutes->ImproveActive", __LINE__);
    // Marks and locks are both removed before any status is judged, so an error in the search or
    // in the first clean-up does not leave them on the orders. The first failure in the order
    // search, unmark, unlock is the one returned.
    const int32_t unmarked = folder.UnmarkAllOrders();
    const int32_t unlocked = folder.UnlockAllOrders();
    if (FAILED(hr) ||
        FAILED(hr = SearchStatus(unmarked, "ImproveRoutes: pRoutes->UnmarkAllOrders", __LINE__)) ||
        FAILED(hr = SearchStatus(unlocked, "ImproveRoutes: pRoutes->UnlockAllOrders", __LINE__))) {
        return hr;
    }
    return S_OK;
}

}  // namespace meridane
