// The side of the street of No U-turn orders. Such an order is three locations of the internal matrix (No
// U-turn, left and right); between engine passes the solve fixes the side the vehicle arrives on, either
// for a whole route at once through the time-window scheduler or order by order by the shorter detour, and
// the chosen side's node becomes the engine order's node for the passes that follow.

#include <cfloat>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

#include "host/interfaces/data.h"
#include "host/interfaces/network.h"

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "route/PiecewiseLinearScheduler.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/solver/ODImpedanceCalc.h"
#include "vrp/solver/TQVRPSolver.h"
#include "vrp/solver/VRPMatrixNodes.h"

namespace meridane {

namespace {

constexpr int32_t kEitherSide = 0;
constexpr int32_t kRightSide = 1;
constexpr int32_t kLeftSide = 2;
constexpr int32_t kNoUTurn = 3;
// A stop without a node: its legs cost no travel.
constexpr int32_t kNoNode = -1;
// A side the stop does not offer.
constexpr int32_t kAbsent = INT_MIN;
// Two ways whose difference is within this share of their sizes are equally long.
constexpr double kTieTolerance = 4.547473508864641e-13;  // 2^-41

// The status of a GetStopInfo call: memory as the solve reports it, anything else as the step's engine
// error.
HRESULT StopInfoStatus(int32_t status, const char* step, int32_t line) noexcept {
    // Callers pass their own step text and line number, so an engine error names the place in the
    // solve where it arose.
    if (status == VRP::kOk) {
        return S_OK;
    }
    if (status == VRP::kOutOfMemory) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    return TQVRPSolver::FormatVRPEngineError(status, step, line);
}

// The matrix the route's calculator reads; null when the route has no bound calculator.
ITQODCostMatrix* MatrixOf(const VRP::Route& route) noexcept {
    // The cast gives null both for a route without a calculator and for one whose calculator is of
    // another class. Callers treat either as an error.
    const auto* calculator = dynamic_cast<const TQVRPSolver::ODImpedanceCalc*>(route.impedance());
    return calculator ? calculator->Matrix() : nullptr;
}

// A node id as the stop reports it, -1 for a stop without one.
int32_t NodeOf(uint32_t nodeId) noexcept {
    return nodeId == VRP::kNoNode ? kNoNode : static_cast<int32_t>(nodeId);
}

// The travel time between two nodes through the route's calculator, 0 when either has no node; false when
// the calculator refuses the pair.
bool TravelTime(VRP::Route& route, int32_t from, int32_t to, double* time) noexcept {
    *time = 0.0;
    // A virtual depot or a break has no node, so its legs count as free instead of being looked
    // up. kAbsent is not caught here; callers have to skip it first.
    if (from == kNoNode || to == kNoNode) {
        return true;
    }
    double distance = 0.0;
    return route.impedance() &&
           route.impedance()->query(static_cast<uint32_t>(from), static_cast<uint32_t>(to), *time, distance);
}

void CopyWindows(const TimeWindowPair& windows, SchedulerStop* record) noexcept {
    // Both slots are copied whatever the count, so windowCount alone says how many of them hold.
    record->windowCount = static_cast<int32_t>(windows.count);
    record->windowStarts[0] = windows.start1;
    record->windowStarts[1] = windows.start2;
    record->windowEnds[0] = windows.end1;
    record->windowEnds[1] = windows.end2;
    record->windowLatest[0] = windows.latest1;
    record->windowLatest[1] = windows.latest2;
}

// One stop of the route as the scheduler sees it: its first node (either side or left), its second node
// (right), its service time and its record.
struct SideEntry {
    // Both sides start as not offered, and a stop fills in just the nodes it has. An order bound
    // to the right side keeps first at kAbsent, while a depot or a break uses first alone.
    int32_t first = kAbsent;
    int32_t second = kAbsent;
    double service = 0.0;
    SchedulerStop record;
};

// The row's network location, read from the class's row of that ObjectID.
HRESULT FetchLocation(ITable* table, int32_t objectId, ComPtr<INetworkLocation>* location) noexcept {
    ComPtr<IRow> row;
    HRESULT hr = table->GetRow(objectId, row.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    // The pointer is released before it is filled, so callers can use one variable through a whole
    // loop.
    return ReadLocation(row.Get(), location->ReleaseAndGetAddressOf());
}

// The location's origin index with exactly that curb approach; -1 when the matrix has none.
HRESULT SideIndex(ITQODCostMatrix* matrix, INetworkLocation* location, LONG side, LONG* index) noexcept {
    *index = -1;
    return matrix->GetOriginIndex(location, side, index);
}

}  // namespace

// Looks for the first order on each route that is still No U-turn and then hands over the whole
// route. changed is only ever raised, never cleared, so the caller must start it at false.
HRESULT TQVRPSolver::ResolveNoUTurnAssignedOrders(VRP::Folder& folder, bool* changed) noexcept {
    VRP::Routes& routes = folder.routes();
    for (int32_t r = 0; r < routes.count(); ++r) {
        VRP::Route& route = *routes.get_route(r);
        const VRP::Route_segment& sequence = *route.sequence();
        if (sequence.count() == 0) {
            continue;
        }
        const auto record = routeRecords_.find(route.id());
        if (record == routeRecords_.end()) {
            return FormatVRPError(E_UNEXPECTED, "ResolveNoUTurnAssignedOrders: routes hash table failure",
                                  __LINE__);
        }
        // The stops of a route whose pre-assignment was refused are not the solve's to move.
        if (record->second.violatedConstraints > 0) {
            continue;
        }
        for (int32_t i = 0; i < sequence.count(); ++i) {
            VRP::Stop_info info;
            HRESULT hr = StopInfoStatus(sequence.GetStopInfo(i, info),
                                        "CheckHasNoUTurnOrderOnRoute: pRte->GetStopInfo", __LINE__);
            if (FAILED(hr)) {
                return hr;
            }
            if (info.kind != VRP::kOrderStop) {
                continue;
            }
            const auto order = orderRecords_.find(info.object_id);
            if (order == orderRecords_.end()) {
                return FormatVRPError(E_UNEXPECTED, "CheckHasNoUTurnOrderOnRoute: orders hash table failure",
                                      __LINE__);
            }
            // Orders already narrowed to one side no longer count, so a route settled in an
            // earlier pass is not scheduled again.
            if (order->second.effectiveCurbApproach != kNoUTurn) {
                continue;
            }
            bool routeChanged = false;
            if (FAILED(hr = ResolveNoUTurnOrdersOnRoute(route, &routeChanged))) {
                return hr;
            }
            *changed = *changed || routeChanged;
            // One call deals with all No U-turn orders of the route, so the search ends at the
            // first.
            break;
        }
    }
    return S_OK;
}

// Works in three steps: each stop becomes an entry with its nodes and windows, each pair of
// neighbours gets its leg costs, and the scheduler's choice of side is carried back to the orders.
// The route must hold at least one No U-turn order. Nothing on the orders changes until the
// scheduler has succeeded.
HRESULT TQVRPSolver::ResolveNoUTurnOrdersOnRoute(VRP::Route& route, bool* changed) noexcept {
    *changed = false;
    ITable* const orders = VRPClassTable(VRPClass::kOrders);
    ITQODCostMatrix* const matrix = MatrixOf(route);
    if (!orders || !matrix) {
        return FormatVRPError(E_UNEXPECTED, "ResolveNoTurnOrdersOnRoute: no matrix object", __LINE__);
    }
    const VRP::Route_segment& sequence = *route.sequence();
    // n counts the stops of the sequence, m further down the entries made from them. They differ
    // by the breaks that are skipped, so an index into one does not fit the other.
    const int32_t n = sequence.count();
    std::vector<SideEntry> entries;
    bool noUTurnSeen = false;
    ComPtr<INetworkLocation> location;
    HRESULT hr = S_OK;
    try {
        entries.reserve(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            VRP::Stop_info info;
            if (FAILED(hr = StopInfoStatus(sequence.GetStopInfo(i, info),
                                           "ResolveNoTurnOrdersOnRoute: pRte->GetStopInfo1", __LINE__))) {
                return hr;
            }
            SideEntry entry;
            entry.service = info.service_time;
            switch (info.kind) {
                case VRP::kOrderStop: {
                    const auto found = orderRecords_.find(info.object_id);
                    if (found == orderRecords_.end() || !found->second.order) {
                        return FormatVRPError(
                            E_UNEXPECTED, "ResolveNoTurnOrdersOnRoute: orders hash table failure", __LINE__);
                    }
                    const int32_t c = found->second.effectiveCurbApproach;
                    if (c < kEitherSide || c > kNoUTurn) {
                        return FormatVRPError(
                            E_UNEXPECTED, "ResolveNoTurnOrdersOnRoute: unexpected curb approach", __LINE__);
                    }
                    CopyWindows(found->second.order->windows, &entry.record);
                    // The option keeps the approach the order came with. The last step reads it to
                    // tell the orders whose side was open from those with a fixed one.
                    entry.record.option = c;
                    noUTurnSeen = noUTurnSeen || c == kNoUTurn;
                    if (FAILED(hr = FetchLocation(orders, info.object_id, &location))) {
                        return hr;
                    }
                    LONG index = -1;
                    if (c == kEitherSide) {
                        if (FAILED(hr = MatrixIndexOf(matrix, location.Get(), kEitherSide, &index))) {
                            return hr;
                        }
                        if (index < 0) {
                            return FormatVRPError(
                                E_UNEXPECTED,
                                "ResolveNoTurnOrdersOnRoute: cannot find either-side order in matrix object",
                                __LINE__);
                        }
                        entry.first = index;
                    }
                    // A No U-turn order passes both this test and the next: first becomes its left
                    // node and second its right one. A left-side order fills first only, a
                    // right-side order second only.
                    if (c == kLeftSide || c == kNoUTurn) {
                        if (FAILED(hr = SideIndex(matrix, location.Get(), kLeftSide, &index))) {
                            return hr;
                        }
                        if (index < 0) {
                            return FormatVRPError(
                                E_UNEXPECTED,
                                "ResolveNoTurnOrdersOnRoute: cannot find left-side order in matrix object",
                                __LINE__);
                        }
                        entry.first = index;
                    }
                    if (c == kRightSide || c == kNoUTurn) {
                        if (FAILED(hr = SideIndex(matrix, location.Get(), kRightSide, &index))) {
                            return hr;
                        }
                        if (index < 0) {
                            return FormatVRPError(
                                E_UNEXPECTED,
                                "ResolveNoTurnOrdersOnRoute: cannot find right-side order in matrix object",
                                __LINE__);
                        }
                        entry.second = index;
                    }
                    break;
                }
                case VRP::kDepotStop: {
                    // The virtual depot has a negative id and no record, so it must be caught
                    // before the lookup below, which would fail on it.
                    if (info.object_id < 0) {
                        // The folder's virtual depot: no node and no windows.
                        entry.first = kNoNode;
                        break;
                    }
                    const auto found = depotRecords_.find(info.object_id);
                    if (found == depotRecords_.end() || !found->second.depot) {
                        return FormatVRPError(
                            E_UNEXPECTED, "ResolveNoTurnOrdersOnRoute: depot hash table failure", __LINE__);
                    }
                    entry.first = found->second.depot->node;
                    CopyWindows(found->second.depot->windows, &entry.record);
                    break;
                }
                case VRP::kBreakStop: {
                    // A break the route ends before taking has no place in the schedule.
                    if (info.end_of_route_break != 0) {
                        // This continues the loop over the stops, not the switch, so no entry is
                        // added. The write-back at the end has to skip the same breaks.
                        continue;
                    }
                    // The break stop's own service time carries the travel of the leg it lies on.
                    const VRP::Stop& stop = *sequence.stop_at(i);
                    entry.first = kNoNode;
                    entry.service = stop.service_time;
                    CopyWindows(*stop.time_windows(), &entry.record);
                    break;
                }
                case VRP::kRenewalStop: {
                    const VRP::Renewal* renewal = nullptr;
                    // The id of a renewal stop names the renewal and not its depot, so the depot
                    // is reached through the route's own list; the first match ends the search.
                    for (int32_t k = 0; k < route.renewal_count() && !renewal; ++k) {
                        if (route.renewal_at(k)->renewal_id == info.object_id) {
                            renewal = route.renewal_at(k);
                        }
                    }
                    if (!renewal || !renewal->depot) {
                        return FormatVRPError(E_UNEXPECTED,
                                              "ResolveNoTurnOrdersOnRoute: could not find renewal", __LINE__);
                    }
                    entry.first = renewal->depot->node;
                    CopyWindows(renewal->depot->windows, &entry.record);
                    break;
                }
                default:
                    return FormatVRPError(E_UNEXPECTED, "ResolveNoTurnOrdersOnRoute: unexpected stop type",
                                          __LINE__);
            }
            // The scheduler starts from the present approach. A cost of -1 marks a leg that cannot
            // be used and stays wherever one of the two stops does not offer that side.
            entry.record.chosenSide = entry.record.option;
            entry.record.costFirstToFirst = -1.0;
            entry.record.costFirstToRight = -1.0;
            entry.record.costRightToFirst = -1.0;
            entry.record.costRightToRight = -1.0;
            entries.push_back(entry);
        }
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    // A No U-turn order seen also means at least one entry, so entries[m - 1] below exists.
    if (n < 1 || !noUTurnSeen) {
        return FormatVRPError(E_UNEXPECTED, "ResolveNoTurnOrdersOnRoute: no noUTurn order", __LINE__);
    }

    // The legs of every pair of sides, each with the service at the stop it leaves. A leg whose travel
    // time is negative cannot be driven, whatever the service adds to it.
    static constexpr const char* kQuerySteps[] = {
        "ResolveNoUTurnOrdersOnRoute: QueryImpedance1", "ResolveNoUTurnOrdersOnRoute: QueryImpedance2",
        "ResolveNoUTurnOrdersOnRoute: QueryImpedance3", "ResolveNoUTurnOrdersOnRoute: QueryImpedance4"};
    const size_t m = entries.size();
    for (size_t j = 0; j + 1 < m; ++j) {
        SideEntry& from = entries[j];
        const SideEntry& to = entries[j + 1];
        // The three arrays run in step: left to left, left to right, right to left, right to
        // right, where "left" stands for the first node whatever it is. Changing the order in one
        // means changing it in all, the step texts included.
        double* const costs[] = {&from.record.costFirstToFirst, &from.record.costFirstToRight,
                                 &from.record.costRightToFirst, &from.record.costRightToRight};
        const int32_t fromNodes[] = {from.first, from.first, from.second, from.second};
        const int32_t toNodes[] = {to.first, to.second, to.first, to.second};
        for (int q = 0; q < 4; ++q) {
            // The pair is skipped before the query because kAbsent is not a node; its cost stays
            // at -1.
            if (fromNodes[q] == kAbsent || toNodes[q] == kAbsent) {
                continue;
            }
            // A travel time of 7 and a service of 5 cost 12. With a travel time of -1 the sum
            // would be 4 and look like a normal leg, so the sign is tested before the service is
            // added.
            double time = 0.0;
            if (!TravelTime(route, fromNodes[q], toNodes[q], &time)) {
                return FormatVRPError(E_UNEXPECTED, kQuerySteps[q], __LINE__);
            }
            *costs[q] = time < 0.0 ? -1.0 : time + from.service;
        }
    }
    // Nothing follows the last stop, so its costs are 0; left at -1 they would mark the end of the
    // route as a dead end.
    SchedulerStop& last = entries[m - 1].record;
    last.costFirstToFirst = last.costFirstToRight = last.costRightToFirst = last.costRightToRight = 0.0;

    // The scheduler takes a plain run of records, so these are copied out of the entries in the
    // same order. Index k therefore means the same stop in both, which the write-back uses.
    std::vector<SchedulerStop> records;
    try {
        records.reserve(m);
        for (const SideEntry& entry : entries) {
            records.push_back(entry.record);
        }
    } catch (const std::bad_alloc&) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
    }
    // The chosen sides come back in the records. The number passed is m, not n, because skipped
    // breaks have no record.
    if (FAILED(hr = PiecewiseLinearScheduler::Solve(timeWindowViolationPenaltyFactor_, route.earliest_start,
                                                    route.latest_start, static_cast<int32_t>(m),
                                                    records.data(), changed))) {
        return hr;
    }
    // A sequence of two stops or fewer has nothing between its ends, so there is no order to write
    // back.
    if (!*changed || n <= 2) {
        return S_OK;
    }

    // The chosen sides back to their orders: the records of the stops between the depot stops, in order,
    // past the breaks that got none.
    size_t k = 0;
    // Take a depot, order A, a skipped break, order B and a depot: n is 5 and m is 4. Stop 1 takes
    // record 1, stop 2 takes none and stop 3 takes record 2. Entry 0 belongs to the first stop,
    // which is why k is raised before use.
    for (int32_t i = 1; i < n - 1; ++i) {
        VRP::Stop_info info;
        if (FAILED(hr = StopInfoStatus(sequence.GetStopInfo(i, info),
                                       "ResolveNoUTurnOrdersOnRoute: pRte->GetStopInfo2", __LINE__))) {
            return hr;
        }
        if (info.kind == VRP::kBreakStop && info.end_of_route_break != 0) {
            continue;
        }
        // Guards against the two walks over the stops disagreeing, which would give one order the
        // side of another.
        if (++k >= m) {
            return FormatVRPError(E_UNEXPECTED, "ResolveNoUTurnOrdersOnRoute: records out of step", __LINE__);
        }
        const SchedulerStop& record = records[k];
        if (record.option != kNoUTurn) {
            continue;
        }
        // Only order stops are given this option when the entries are built, so any other kind
        // here means the records have slipped.
        if (info.kind != VRP::kOrderStop) {
            return FormatVRPError(E_UNEXPECTED,
                                  "ResolveNoUTurnOrdersOnRoute: noUTurn curb approach on non-order stop",
                                  __LINE__);
        }
        const auto found = orderRecords_.find(info.object_id);
        if (found == orderRecords_.end() || !found->second.order) {
            return FormatVRPError(E_UNEXPECTED, "ResolveNoUTurnOrdersOnRoute: orders hash table failure",
                                  __LINE__);
        }
        // From here on the order counts as left or right, so later calls no longer treat its side
        // as open.
        found->second.effectiveCurbApproach = record.chosenSide;
        // The node was already looked up for the entry, so no second query is needed. Approach and
        // node change together; otherwise the engine would travel to one side while the record
        // names the other.
        found->second.order->node = record.chosenSide == kLeftSide ? entries[k].first : entries[k].second;
    }
    return S_OK;
}

// Fixes sides one order at a time by comparing the way through the left node with the way through
// the right one, between the stops before and after. With all set, every candidate is fixed, ties
// included; without it, only those with the clearest difference. count is added to and never
// reset, so the caller must initialise it.
HRESULT TQVRPSolver::LockDownNoUTurnAssignedOrders(bool all, int32_t* count) noexcept {
    ITable* const orders = VRPClassTable(VRPClass::kOrders);
    if (!orders) {
        return FormatVRPError(E_UNEXPECTED, "LockDownNoUTurnAssignedOrders: no orders class", __LINE__);
    }

    // Candidates are kept until all gains are known, because the threshold depends on the smallest
    // and the largest. The record pointers hold since nothing is added to or erased from
    // orderRecords_ in this method.
    struct Candidate {
        VRPOrderRecord* record;
        int32_t side;
        double gain;
    };

    std::vector<Candidate> candidates;
    double smallest = DBL_MAX;
    double largest = 0.0;
    ComPtr<INetworkLocation> location;
    HRESULT hr = S_OK;
    static constexpr const char* kQuerySteps[] = {
        "LockDownNoUTurnAssignedOrders: QueryImpedance1", "LockDownNoUTurnAssignedOrders: QueryImpedance2",
        "LockDownNoUTurnAssignedOrders: QueryImpedance3", "LockDownNoUTurnAssignedOrders: QueryImpedance4"};

    const int32_t listed = preAssignedOrders_.count();
    for (int32_t p = 0; p < listed; ++p) {
        const auto found = orderRecords_.find(preAssignedOrders_[p]->objectId);
        if (found == orderRecords_.end()) {
            return FormatVRPError(E_UNEXPECTED, "LockDownNoUTurnAssignedOrders: orders hash table failure",
                                  __LINE__);
        }
        VRPOrderRecord& record = found->second;
        // The routed test comes before any use of the order's stop, because the stop's owner and
        // its route are followed right after it.
        if (!record.order || record.effectiveCurbApproach != kNoUTurn || !record.order->is_routed()) {
            continue;
        }
        // The matrix belongs to the route's calculator, so it is fetched for each order anew;
        // orders on different routes need not share one.
        const VRP::Order_stop& stop = *record.order->stop;
        const VRP::Route_segment& sequence = *stop.owner();
        VRP::Route& route = *sequence.route();
        ITQODCostMatrix* const matrix = MatrixOf(route);
        if (!matrix) {
            return FormatVRPError(E_UNEXPECTED, "LockDownNoUTurnAssignedOrders: no matrix object", __LINE__);
        }
        if (FAILED(hr = FetchLocation(orders, record.objectId, &location))) {
            return hr;
        }
        LONG left = -1;
        LONG right = -1;
        if (FAILED(hr = SideIndex(matrix, location.Get(), kLeftSide, &left))) {
            return hr;
        }
        if (left < 0) {
            return FormatVRPError(
                E_UNEXPECTED, "LockDownNoUTurnAssignedOrders: cannot find left-side order in matrix object",
                __LINE__);
        }
        if (FAILED(hr = SideIndex(matrix, location.Get(), kRightSide, &right))) {
            return hr;
        }
        if (right < 0) {
            return FormatVRPError(
                E_UNEXPECTED, "LockDownNoUTurnAssignedOrders: cannot find right-side order in matrix object",
                __LINE__);
        }

        // The nearest stops before and after the order that the route takes.
        VRP::Stop_info info;
        int32_t previous = kNoNode;
        int32_t next = kNoNode;
        // An order needs a stop on either side. The search goes outwards past breaks that the
        // route ends before taking, and running off an end of the sequence is an error.
        int32_t i = stop.position - 1;
        for (;; --i) {
            if (i < 0) {
                return FormatVRPError(E_UNEXPECTED, "LockDownNoUTurnAssignedOrders: no previous stop",
                                      __LINE__);
            }
            if (FAILED(hr = StopInfoStatus(sequence.GetStopInfo(i, info),
                                           "LockDownNoUTurnAssignedOrders: GetStopInfo1", __LINE__))) {
                return hr;
            }
            if (info.end_of_route_break == 0) {
                // A neighbour may have no node, for example a virtual depot. Both of its legs then
                // count as 0, and the stop on the other side alone decides.
                previous = NodeOf(info.node_id);
                break;
            }
        }
        for (i = stop.position + 1;; ++i) {
            if (i >= sequence.count()) {
                return FormatVRPError(E_UNEXPECTED, "LockDownNoUTurnAssignedOrders: no next stop", __LINE__);
            }
            if (FAILED(hr = StopInfoStatus(sequence.GetStopInfo(i, info),
                                           "LockDownNoUTurnAssignedOrders: GetStopInfo2", __LINE__))) {
                return hr;
            }
            // The same rule as for the stop before, so both searches pass over the same kind of
            // break.
            if (info.end_of_route_break == 0) {
                next = NodeOf(info.node_id);
                break;
            }
        }

        // Legs 0 and 2 form the way through the left node, legs 1 and 3 the way through the right
        // one. The sums below rely on this pairing.
        const int32_t from[] = {previous, previous, static_cast<int32_t>(left), static_cast<int32_t>(right)};
        const int32_t to[] = {static_cast<int32_t>(left), static_cast<int32_t>(right), next, next};
        double t[4] = {};
        for (int q = 0; q < 4; ++q) {
            if (!TravelTime(route, from[q], to[q], &t[q])) {
                return FormatVRPError(E_UNEXPECTED, kQuerySteps[q], __LINE__);
            }
        }
        // Legs of 4 and 6 through the left make 10, and 5 and 8 through the right make 13, a gain
        // of 3. A single negative leg blocks its whole way, and DBL_MAX then makes the open side
        // win by a huge gain.
        const double viaLeft = t[0] < 0.0 || t[2] < 0.0 ? DBL_MAX : t[0] + t[2];
        const double viaRight = t[1] < 0.0 || t[3] < 0.0 ? DBL_MAX : t[1] + t[3];
        const double gain = std::fabs(viaLeft - viaRight);
        // Without all, an order is passed over when both ways are blocked or equally long, as
        // neither side is better; it stays No U-turn for a later call. Testing for two blocked
        // ways first also keeps the sum of two DBL_MAX values out of the comparison.
        if (!all && ((viaLeft == DBL_MAX && viaRight == DBL_MAX) ||
                     gain <= (std::fabs(viaLeft) + std::fabs(viaRight)) * kTieTolerance)) {
            continue;
        }
        try {
            // The right side wins when both ways are equal, which also covers two blocked ways
            // when all is set.
            candidates.push_back({&record, viaRight <= viaLeft ? kRightSide : kLeftSide, gain});
        } catch (const std::bad_alloc&) {
            return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
        }
        // Only real candidates take part, so a tie that was passed over does not pull the smallest
        // gain towards 0.
        smallest = std::fmin(smallest, gain);
        largest = std::fmax(largest, gain);
    }
    // Finding nothing to fix is a success, and count then stays as the caller passed it.
    if (candidates.empty()) {
        return S_OK;
    }

    // The first mode fixes only the orders whose side matters most; the largest gain always reaches the
    // threshold, so a call that found a candidate fixes at least one.
    const double threshold = std::fmin(largest * 0.5, smallest * 2.0);
    // The gains were measured before any side was fixed in this call. Neighbouring orders are
    // therefore judged by the nodes they had at the start, and fixing one does not change the gain
    // of the next.
    for (const Candidate& candidate : candidates) {
        if (!all && candidate.gain < threshold) {
            continue;
        }
        VRPOrderRecord& record = *candidate.record;
        ++*count;
        // The approach alone is not enough, as the engine travels by node. The rest of the loop
        // finds the node of the chosen side and sets it on the order.
        record.effectiveCurbApproach = candidate.side;
        ITQODCostMatrix* const matrix = MatrixOf(*record.order->stop->owner()->route());
        if (!matrix) {
            return FormatVRPError(E_UNEXPECTED, "LockDownNoUTurnAssignedOrders: no matrix object", __LINE__);
        }
        LONG index = -1;
        if (FAILED(hr = FetchLocation(orders, record.objectId, &location)) ||
            FAILED(hr = SideIndex(matrix, location.Get(), candidate.side, &index))) {
            return hr;
        }
        if (index < 0) {
            return FormatVRPError(
                E_UNEXPECTED, "LockDownNoUTurnAssignedOrders: cannot find order in matrix object", __LINE__);
        }
        record.order->node = index;
    }
    return S_OK;
}

// Uses the same three conditions as LockDownNoUTurnAssignedOrders, so true means that method has
// an order to weigh. Without all it may still fix none, if each of them is a tie or blocked on
// both sides.
bool TQVRPSolver::HasRoutedNoUTurnOrders() const noexcept {
    const int32_t listed = preAssignedOrders_.count();
    for (int32_t p = 0; p < listed; ++p) {
        const VRPOrderRecord& record = *preAssignedOrders_[p];
        // The order pointer is tested first because an order dropped for its location keeps its
        // record with a null pointer.
        if (record.order && record.effectiveCurbApproach == kNoUTurn && record.order->is_routed()) {
            return true;
        }
    }
    return false;
}

}  // namespace meridane
