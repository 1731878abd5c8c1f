/*
 * Runs the search step that the kinds of local move share: a derived category enumerates and
 * prices candidates, and the loop here keeps the best of them by the folder objective. Control
 * goes from first_candidate through next_candidate and evaluate_candidate to keep_candidate or
 * reject_candidate, and found_ then tells whether a move is held. The helpers for movable stops
 * read the route count taken at set-up, so set-up must run again when the route list changes. A
 * factory at the end turns a numeric kind into its derived category.
 */
#include "vrp/engine/search/MoveCategory.h"

#include <utility>

#include "platform/os/memory.h"

#include "vrp/engine/Interrupt.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Exchange.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SearchHeuristic.h"
#include "vrp/engine/search/SingleIntra.h"
#include "vrp/engine/search/Transfer.h"
#include "vrp/engine/search/TwoOpt.h"

namespace meridane::VRP {

namespace {

// A folder without an interrupt cannot be cancelled.
bool Cancelled(const Folder& folder) noexcept {
    Interrupt* interrupt = folder.interrupt();
    return interrupt && interrupt->poll();
}

}  // namespace

Move_category::Move_category(Neighborhood& neighborhood, Search_heuristic& heuristic, HANDLE heap) noexcept
    : neighborhood_(&neighborhood),
      folder_(&neighborhood.folder()),
      heap_(heap),
      objective_(&neighborhood.objective()),
      heuristic_(&heuristic) {}

void Move_category::reset_counts() noexcept {
    route_count_ = neighborhood_->route_count();
    evaluations_ = 0;
    applied_ = 0;
}

Status Move_category::set_up() noexcept {
    reset_counts();
    return kOk;
}

bool Move_category::discard_move() noexcept {
    const bool held = found_ != 0;
    found_ = 0;
    return held;
}

// The base version changes no route or total; it just clears the held flag and reports it.
bool Move_category::apply_move() noexcept {
    return discard_move();
}

// A cancelled search returns false even after a candidate was kept, so best counts only after a
// true result.
bool Move_category::find_best_move(Move_record& record, Folder_obj& best, bool improvingOnly) noexcept {
    improving_only_ = improvingOnly ? 1 : 0;
    best.cost = kOpen;
    best.orders_routed = 0;
    best.revenue = 0.0;
    if (!first_candidate(record, best, improvingOnly)) {
        return false;
    }
    bool foundSoFar = false;
    while (next_candidate()) {
        if (Cancelled(*folder_)) {
            return false;
        }
        Folder_obj candidate{};
        // A candidate that fails here is skipped without a call to keep_candidate or
        // reject_candidate; after a success exactly one of them follows.
        if (!evaluate_candidate(record, candidate)) {
            continue;
        }
        if (better(candidate, best)) {
            best = candidate;
            foundSoFar = true;
            keep_candidate();
        } else {
            reject_candidate();
        }
    }
    // Polled once more because the loop also ends when next_candidate runs out, and a cancel may
    // have come in meanwhile.
    if (Cancelled(*folder_)) {
        return false;
    }
    found_ = foundSoFar ? 1 : 0;
    return foundSoFar;
}

bool Move_category::admissible(Move_record& record, const Folder_obj& totals) noexcept {
    return heuristic_->is_admissible(record, totals);
}

// Equal totals give false, which leaves the earlier candidate in place.
bool Move_category::better(const Folder_obj& a, const Folder_obj& b) const noexcept {
    return CompareObjs(*objective_, a, b, 0.0) < 0;
}

bool Move_category::is_movable(const Stop* stop) noexcept {
    if (!stop || stop->kind() != kOrderStop) {
        return false;
    }
    // The cast is valid only after the kind test above.
    const auto* order = static_cast<const Order_stop*>(stop);
    return order->order().marked && !order->order().locked && !order->related_after_stop;
}

int32_t Move_category::collect_movable(
    int32_t position, Stop** out, int32_t capacity, Order** scratch, int32_t scratchCapacity) const noexcept {
    int32_t n = 0;
    if (position < route_count_) {
        const Route_segment& sequence = *neighborhood_->route_at(position)->sequence();
        // The first and last positions are left out: a sequence of 5 stops is read at 3, 2 and 1.
        for (int32_t p = sequence.count() - 2; p >= 1 && n < capacity; --p) {
            if (is_movable(sequence.stop_at(p))) {
                out[n++] = sequence.stop_at(p);
            }
        }
        return n;
    }
    const int32_t waiting = folder_->count_orders_to_insert();
    // Must precede the collecting call, which is not told how large the scratch array is.
    if (!scratch || waiting > scratchCapacity) {
        return 0;
    }
    folder_->collect_orders_to_insert(scratch);
    for (int32_t i = 0; i < waiting && n < capacity; ++i) {
        if (scratch[i]->stop) {
            out[n++] = scratch[i]->stop;
        }
    }
    return n;
}

// Sums the shares of the routes given and lets the objective swap them for the stored ones in a
// copy of its totals. With a null, b alone fills routes[0] and n is 1.
Folder_obj Move_category::totals_after(Route* a,
                                       const Folder_obj& shareA,
                                       Route* b,
                                       const Folder_obj& shareB) const noexcept {
    Route* routes[2];
    int32_t n = 0;
    Folder_obj after;
    for (const auto& [route, share] : {std::pair{a, &shareA}, std::pair{b, &shareB}}) {
        if (!route) {
            continue;
        }
        routes[n++] = route;
        after.cost += share->cost;
        after.plain_cost += share->plain_cost;
        after.routes_used += share->routes_used;
        after.orders_routed += share->orders_routed;
        after.revenue += share->revenue;
        after.violation += share->violation;
        after.slack += share->slack;
    }
    Folder_obj totals = objective_->totals;
    objective_->totals_after_move(n, routes, after, totals);
    return totals;
}

Move_category* make_move_category(uint32_t kind,
                                  Search_heuristic& heuristic,
                                  Neighborhood& neighborhood,
                                  HANDLE heap) noexcept {
    // The two flags follow from the kind: 10 and 11 give true and false, 12 and 13 give false and
    // true, 14 and 15 give true for both.
    switch (kind) {
        case 0:
            return platform::mem::New<Single_intra>(neighborhood, heuristic, heap);
        case 1:
            return platform::mem::New<Two_opt>(neighborhood, heuristic, heap);
        case 10:
        case 12:
        case 14:
            return platform::mem::New<Transfer>(neighborhood, heuristic, heap, kind != 12, kind != 10);
        case 11:
        case 13:
        case 15:
            return platform::mem::New<Exchange>(neighborhood, heuristic, heap, kind != 13, kind != 11);
        default:
            return nullptr;
    }
}

}  // namespace meridane::VRP
