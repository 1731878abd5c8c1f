/*
 * Improves a routing solution move by move: a run binds the folder and its objective, records the
 * routes of the neighbourhood, then repeatedly has the neighbourhood choose a move and apply it.
 * The local variant ends where its last move left it. The tabu variant walks on through worse
 * solutions, records the routes again at each new best and rebuilds them from those records at the
 * end. iteration_ counts the applied moves and is also the clock for tabu tenure. Records must be
 * sized before they are saved, and restoring uses them up.
 */
#include "vrp/engine/search/SearchHeuristic.h"

#include <algorithm>
#include <tuple>

#include "platform/os/memory.h"

#include "vrp/engine/Assert.h"
#include "vrp/engine/Interrupt.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/MoveCategory.h"
#include "vrp/engine/search/Neighborhood.h"

namespace meridane::VRP {

// Solution records.

Search_heuristic::~Search_heuristic() {
    clear_records();
}

// Restoring reads both pointers and size_records does not set them, so a run binds first. They
// stay set after the run.
void Search_heuristic::bind(Folder& folder) noexcept {
    folder_ = &folder;
    objective_ = &folder.objective();
}

void Search_heuristic::clear_records() noexcept {
    records_.reset();
    record_count_ = 0;
}

bool Search_heuristic::size_records(const Neighborhood* neighborhood, Folder& folder) noexcept {
    clear_records();
    const int32_t count = neighborhood ? neighborhood->route_count() : folder.routes().count();
    // Without routes one uncounted record is still allocated, so null here means failed memory.
    records_ = Engine_objects<Solution_record>::make(size_t(std::max(count, 1)));
    if (!records_) {
        return false;
    }
    record_count_ = count;
    for (int32_t i = 0; i < count; ++i) {
        Solution_record& record = records_[size_t(i)];
        record.route = neighborhood ? neighborhood->route_at(i) : folder.routes().get_route(i);
        // Buffers take the sequence's full capacity, so save_solution can run after every new best
        // without allocating.
        record.length = std::max(record.route->sequence()->capacity(), 1);
        record.kinds = Engine_array<uint32_t>::allocate(size_t(record.length), true);
        record.ids = Engine_array<int32_t>::allocate(size_t(record.length), true);
        if (!record.kinds || !record.ids) {
            clear_records();
            return false;
        }
    }
    return true;
}

void Search_heuristic::save_solution() noexcept {
    for (int32_t i = 0; i < record_count_; ++i) {
        Solution_record& record = records_[size_t(i)];
        const Route_segment& sequence = *record.route->sequence();
        record.stop_count = uint32_t(std::min(sequence.count(), record.length));
        // The two ends of the sequence are not recorded: of 5 stops, positions 1, 2 and 3 are
        // stored, while stop_count stays 5.
        for (int32_t p = 1; p + 1 < int32_t(record.stop_count); ++p) {
            Stop_info info;
            if (sequence.GetStopInfo(p, info) == kOk) {
                record.kinds[p] = info.kind;
                record.ids[p] = info.object_id;
            }
        }
    }
}

bool Search_heuristic::restore_route(Solution_record& record) noexcept {
    Route& route = *record.route;
    // Nothing was recorded between the ends, so the route stays empty and counts as restored.
    if (record.stop_count < 2) {
        return true;
    }
    if (route.sequence()->count() != 0 || route.sequence()->loading() || !route.begin_load_stops()) {
        return false;
    }
    bool complete = true;
    for (int32_t p = 1; p + 1 < int32_t(record.stop_count); ++p) {
        Route_segment& sequence = *route.sequence();
        Stop* stop = sequence.stop_for_load(record.kinds[p], uint32_t(record.ids[p]));
        if (!stop) {
            complete = false;
            continue;
        }
        // Only orders are checked. Each is taken off again so that the check sees the route with
        // just the stops loaded ahead of it: for recorded orders A, B, C, order B is checked on a
        // route holding A.
        if (stop->kind() != kOrderStop) {
            continue;
        }
        Order* order = &static_cast<Order_stop*>(stop)->order();
        // A refused order goes back off the sequence and waits unassigned; the rest of the route still loads.
        sequence.unload_last();
        if (route.check_order_constraints(order, false) != 0) {
            complete = false;
            continue;
        }
        // The stop loaded here a moment ago, so it loads again.
        [[maybe_unused]] Stop* const reloaded =
            sequence.stop_for_load(record.kinds[p], uint32_t(record.ids[p]));
        MERIDANE_VRP_ASSERT(reloaded == stop);
        folder_->mark_order_routed(order);
    }
    // The route held these stops when it was recorded; it is priced from its summary below.
    std::ignore = route.EndLoadStops(true, true);
    objective_->evaluate_route(route);
    return complete;
}

Status Search_heuristic::restore_solution() noexcept {
    for (int32_t i = 0; i < record_count_; ++i) {
        // All recorded routes are emptied before any is loaded, because an order may have changed
        // routes since the save: one recorded on the first route but now on the second must leave
        // the second before the first can take it back.
        folder_->unassign_route(records_[size_t(i)].route);
    }
    bool complete = true;
    for (int32_t i = 0; i < record_count_; ++i) {
        // restore_route stands left of the && so that an earlier failure does not skip the
        // remaining routes.
        complete = restore_route(records_[size_t(i)]) && complete;
    }
    objective_->recompute();
    clear_records();
    return complete ? kOk : kFailure;
}

// Local search.

Search_heuristic* Local_search::clone() const noexcept {
    return platform::mem::New<Local_search>(maximum_iterations_, margin_, second_limit_);
}

Status Local_search::run(Neighborhood& neighborhood) noexcept {
    bind(neighborhood.folder());
    // Failed memory is tolerated here because the loop never goes back to the records. When they
    // exist, they still hold the starting solution after the run.
    if (size_records(&neighborhood, *folder_)) {
        save_solution();
    }
    iteration_ = 0;
    while (iteration_ < maximum_iterations_) {
        Folder_obj result;
        if (!neighborhood.choose_move(result, true)) {
            break;
        }
        // A chosen move waits.
        [[maybe_unused]] const bool applied = neighborhood.apply_move();
        MERIDANE_VRP_ASSERT(applied);
        ++iteration_;
    }
    return kOk;
}

// Tabu search.

Tabu_search::~Tabu_search() {
    free_arrays();
}

Search_heuristic* Tabu_search::clone() const noexcept {
    return platform::mem::New<Tabu_search>(maximum_iterations_, tenure_, maximum_non_improving_, margin_,
                                           second_limit_);
}

bool Tabu_search::allocate(int32_t slots) noexcept {
    free_arrays();
    const size_t n = size_t(std::max(slots, 1));
    last_move_ = Engine_array<int32_t>::allocate(n);
    stop_by_slot_ = Engine_array<Stop*>::allocate(n, true);
    if (!last_move_ || !stop_by_slot_) {
        free_arrays();
        return false;
    }
    // No stop starts out tabu: with tenure 5 each slot holds -5, and -5 + 5 = 0 is not above
    // iteration 0.
    std::fill_n(last_move_.get(), n, -tenure_);
    slot_count_ = slots;
    return true;
}

void Tabu_search::free_arrays() noexcept {
    last_move_ = {};
    stop_by_slot_ = {};
    slot_count_ = 0;
}

bool Tabu_search::is_admissible(const Move_record& record, const Folder_obj& result) noexcept {
    if (!objective_) {
        return true;
    }
    // A result better than the best so far overrides tabu status. Otherwise a single stop still in
    // its tenure bars the whole move.
    if (CompareObjs(*objective_, result, best_, 0.0) < 0) {
        return true;
    }
    for (int32_t k = 0; k < record.count; ++k) {
        const int32_t slot = record.stops[k]->slot_id;
        // A stop moved at iteration 3 with tenure 5 is barred through iteration 7 and free at 8.
        // Slot ids outside the table bar nothing.
        if (slot >= 0 && slot < slot_count_ && last_move_[slot] + tenure_ > iteration_) {
            return false;
        }
    }
    return true;
}

void Tabu_search::release_tabu(Neighborhood& neighborhood) noexcept {
    for (int32_t slot = 0; slot < slot_count_; ++slot) {
        Stop* stop = stop_by_slot_[slot];
        // Equality picks the one iteration at which the tenure runs out, matching the strict
        // comparison in is_admissible. It relies on run calling this once per iteration; a stop
        // that moved again meanwhile has a later time and waits for that.
        if (!stop || last_move_[slot] + tenure_ != iteration_) {
            continue;
        }
        const int32_t position = neighborhood.position_of(*stop);
        for (int32_t i = 0; i < neighborhood.kind_count(); ++i) {
            neighborhood.category(i)->on_tabu_released(stop, position);
        }
    }
}

void Tabu_search::record_move(Neighborhood& neighborhood, const Move_record& record) noexcept {
    for (int32_t k = 0; k < record.count; ++k) {
        if (record.target_route[k] == kNoIndex && record.stops[k]->slot_id >= 0) {
            // An id the stack has no room for is lost: it is not handed out again.
            std::ignore = neighborhood.release_slot_id(record.stops[k]->slot_id);
        }
    }
    // Ids are taken only after the leaving stops have given theirs back, so a move that swaps
    // stops in and out can reuse them.
    for (int32_t k = 0; k < record.count; ++k) {
        if (record.source_route[k] == kNoIndex) {
            record.stops[k]->slot_id = neighborhood.take_slot_id();
        }
    }
    for (int32_t k = 0; k < record.count; ++k) {
        Stop* stop = record.stops[k];
        const int32_t slot = stop->slot_id;
        if (slot < 0 || slot >= slot_count_) {
            continue;
        }
        last_move_[slot] = iteration_;
        // Other kinds of stop become tabu through last_move_ too, but are not remembered for
        // release_tabu.
        if (stop->kind() == kOrderStop) {
            stop_by_slot_[slot] = stop;
        }
    }
}

Status Tabu_search::run(Neighborhood& neighborhood) noexcept {
    bind(neighborhood.folder());
    // Summed in 64 bits so that the limit is tested before narrowing. With 10 unassigned orders
    // and two routes of capacity 30, the table gets 20 + 60 = 80 slots.
    int64_t slots = 2 * int64_t(folder_->unassigned().count());
    for (int32_t i = 0; i < neighborhood.route_count(); ++i) {
        slots += neighborhood.route_at(i)->sequence()->capacity();
    }
    if (slots > INT32_MAX || !allocate(int32_t(slots))) {
        return kOutOfMemory;
    }
    best_ = objective_->totals;
    // Unlike in the local search, records are required, since the run ends by restoring from them.
    if (!size_records(&neighborhood, *folder_)) {
        free_arrays();
        return kOutOfMemory;
    }
    save_solution();
    iteration_ = 0;
    int32_t nonImproving = 0;
    while (iteration_ < maximum_iterations_ && nonImproving < maximum_non_improving_) {
        if (iteration_ > 0) {
            release_tabu(neighborhood);
        }
        Folder_obj result;
        const Move_record* record = neighborhood.choose_move(result, false);
        if (!record) {
            break;
        }
        record_move(neighborhood, *record);
        [[maybe_unused]] const bool applied = neighborhood.apply_move();
        MERIDANE_VRP_ASSERT(applied);
        const Folder_obj& now = objective_->totals;
        if (CompareObjs(*objective_, now, best_, 0.0) < 0) {
            // Compared before best_ is overwritten, or the gain would be measured against itself.
            // A gain that counts at tolerance 0 but not at margin_ is still saved, then ends the
            // search.
            const bool beyondMargin = CompareObjs(*objective_, now, best_, margin_) < 0;
            best_ = now;
            nonImproving = 0;
            save_solution();
            if (!beyondMargin) {
                ++iteration_;
                break;
            }
        } else {
            ++nonImproving;
        }
        ++iteration_;
    }
    // The search may be standing on a worse solution than its best, so the restore runs however
    // the loop ended.
    const Status restored = restore_solution();
    free_arrays();
    if (restored != kOk) {
        return restored;
    }
    Interrupt* interrupt = folder_->interrupt();
    // Cancellation is reported only after the best solution is back in place, and a failed restore
    // takes precedence over it.
    return interrupt && interrupt->poll() ? kCancelled : kOk;
}

}  // namespace meridane::VRP
