/*
 * Searches for and carries out relocations of single orders or pairs between routes, working on
 * copies until a move is chosen. After set_up has sized the tables, first_candidate and
 * next_candidate step through the movable stops, and evaluate_candidate prices the current one by
 * combining a removal value with one insertion value per target route. An admissible result is
 * left in candidate_, passes to held_ when the caller keeps it, and only apply_move changes the
 * real sequences. The tables are indexed by the stops' slot ids and are reused between
 * evaluations, so a changed route has to be reported through on_route_changed before the next
 * evaluation that involves it.
 */
#include "vrp/engine/search/Transfer.h"

#include <algorithm>
#include <tuple>

#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/NeighborFilter.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/PairClone.h"

namespace meridane::VRP {

namespace {

bool HasWindows(const Stop& stop) noexcept {
    return stop.time_windows() && stop.time_windows()->count > 0;
}

bool Identical(const Order_stop& stop, const Stop& other) noexcept {
    return stop.same_as(other);
}

// Inserting between an order with windows and an identical stop after it repeats the position before.
bool RepeatsPrevious(const Route_segment& q, int32_t k) noexcept {
    // Reads the stop at k - 1, so k must be at least 1; the callers start their ranges at 1, the
    // place just after the first depot.
    const Stop* before = q.stop_at(k - 1);
    return before->kind() == kOrderStop && HasWindows(*before) &&
           static_cast<const Order_stop*>(before)->same_as(*q.stop_at(k));
}

// Accepts null and stops that are not orders, and reports both as having no anchor, so callers can
// pass the result of a lookup directly.
int32_t AnchorOf(const Stop* stop) noexcept {
    return stop && stop->kind() == kOrderStop ? static_cast<const Order_stop*>(stop)->order().anchor
                                              : int32_t(Order::kNoAnchor);
}

// A cost of kOpen serves both as the mark of an empty cache entry and as the starting record that
// a feasible result has to beat.
Folder_obj NotComputed() noexcept {
    Folder_obj share;
    share.cost = kOpen;
    return share;
}

}  // namespace

Transfer::~Transfer() {
    empty(held_);
    empty(candidate_);
    free_tables();
}

void Transfer::free_tables() noexcept {
    HeapFreeTable(heap_, list_);
    HeapFreeTable(heap_, orders_);
    HeapFreeTable(heap_, positions_);
    HeapFreeTable(heap_, best_route_);
    HeapFreeTable(heap_, removal_);
    HeapFreeTable(heap_, insertion_);
    HeapFreeTable(heap_, to_list_);
    HeapFreeTable(heap_, from_list_);
    HeapFreeTable(heap_, gathered_);
    list_count_ = 0;
    // With a negative cursor next_candidate returns false, so enumeration cannot run on freed
    // tables until first_candidate starts it again.
    cursor_ = kNoIndex;
    current_ = nullptr;
}

// Can be called repeatedly: held and candidate moves are released first, then the old tables, and
// everything cached is lost. When an allocation fails, the tables already made stay in place until
// the next call or the destructor frees them.
Status Transfer::set_up() noexcept {
    reset_counts();
    empty(held_);
    empty(candidate_);
    free_tables();
    const int32_t marked = std::max(folder_->count_marked_orders(), 1);
    // The list holds the stops of one source at a time. The unassigned orders may include all
    // marked ones, so with second_ set the capacity is the full marked count; otherwise the
    // largest route bounds it. The lower limit of 1 avoids an empty table.
    list_capacity_ = second_ ? marked : std::max(std::min(neighborhood_->most_orders(), marked), 1);
    list_ = HeapTable<Stop*>(heap_, list_capacity_, nullptr);
    if (second_) {
        orders_ = HeapTable<Order*>(heap_, marked, nullptr);
    }
    position_capacity_ = std::max(neighborhood_->most_stops(), 1);
    positions_ = HeapTable<int32_t>(heap_, position_capacity_, 0);
    slot_count_ = std::max(neighborhood_->next_id(), 0);
    best_route_ = HeapTable<int32_t>(heap_, slot_count_, kNoIndex);
    removal_ = HeapTable(heap_, slot_count_, Removal_entry{{kNoIndex, kNoIndex}, NotComputed()});
    // Computed in 64 bits because the product can exceed int32_t: 3,000 routes times 1,000,000
    // slots gives 3,000,000,000 entries.
    insertion_size_ = int64_t(route_count_) * slot_count_;
    insertion_ = HeapTable(heap_, insertion_size_, Insertion_entry{});
    bool filtered = true;
    if (const Neighbor_filter* filter = neighborhood_->filter()) {
        // The extra element leaves room for the null that ends each list; filter_positions scans
        // until it meets that null.
        const int64_t n = int64_t(filter->candidates().size()) + 1;
        to_list_ = HeapTable<Stop*>(heap_, n, nullptr);
        from_list_ = HeapTable<Stop*>(heap_, n, nullptr);
        gathered_ = HeapTable<int32_t>(heap_, position_capacity_, 0);
        filtered = to_list_ && from_list_ && gathered_;
    }
    const bool made = list_ && (orders_ || !second_) && positions_ && best_route_ && removal_ && insertion_;
    return made && filtered ? kOk : kOutOfMemory;
}

uint32_t Transfer::kind() const noexcept {
    return first_ && second_ ? 14u : (first_ ? 10u : 12u);
}

void Transfer::empty(Move& move) noexcept {
    if (move.added) {
        move.added->drop_ref();
    }
    // Only the added visit is owned by a move; the stops and routes are plain pointers, so
    // resetting the fields is enough for them.
    move = Move{};
}

const Transfer::Removal_entry* Transfer::removal_entry(int32_t slot) const noexcept {
    return removal_ && slot >= 0 && slot < slot_count_ ? &removal_[slot] : nullptr;
}

const Transfer::Insertion_entry* Transfer::insertion_entry(int32_t slot,
                                                           int32_t routePosition) const noexcept {
    if (!insertion_ || slot < 0 || slot >= slot_count_ || routePosition < 0 ||
        routePosition >= route_count_) {
        return nullptr;
    }
    // One row per slot and one column per route: with 4 routes, slot 3 and route position 2 give
    // index 14.
    return &insertion_[int64_t(slot) * route_count_ + routePosition];
}

int32_t Transfer::best_route(int32_t slot) const noexcept {
    return best_route_ && slot >= 0 && slot < slot_count_ ? best_route_[slot] : kNoIndex;
}

// Enumeration.

void Transfer::fill_list(int32_t position) noexcept {
    list_count_ = collect_movable(position, list_, list_capacity_, orders_, list_capacity_);
}

bool Transfer::first_candidate(Move_record&, const Folder_obj&, bool) noexcept {
    if (route_count_ == 0 || !list_) {
        return false;
    }
    // Positions 0 to route_count_ - 1 stand for routes and route_count_ for the unassigned orders,
    // so a search without routes as sources starts at the latter.
    cursor_ = first_ ? 0 : route_count_;
    fill_list(cursor_);
    current_ = nullptr;
    return true;
}

bool Transfer::next_candidate() noexcept {
    if (cursor_ < 0) {
        return false;
    }
    // Empty sources are skipped. With 3 routes and both kinds of source, the cursor runs through
    // 0, 1, 2 and 3 and stops after 3; without the unassigned orders it stops on reaching 3.
    while (list_count_ == 0) {
        const int32_t previous = cursor_;
        ++cursor_;
        if (previous == route_count_ || (cursor_ == route_count_ && !second_)) {
            cursor_ = kNoIndex;
            current_ = nullptr;
            return false;
        }
        fill_list(cursor_);
    }
    // Stops are taken from the back of the list, so list_count_ is also the number still to be
    // tried from this source.
    current_ = list_[--list_count_];
    current_slot_ = current_->slot_id;
    current_row_ = int64_t(route_count_) * current_slot_;
    return true;
}

// Notifications.

void Transfer::on_stop_unassigned(Stop* stop) noexcept {
    if (stop && stop->kind() == kOrderStop && stop->slot_id >= 0 && stop->slot_id < slot_count_) {
        // Only the removal value depends on the route the order has left. Its insertion values
        // belong to the target routes and stay valid until those change.
        removal_[stop->slot_id].share.cost = kOpen;
    }
}

void Transfer::on_route_changed(int32_t position) noexcept {
    if (position < 0 || position >= route_count_ || !removal_) {
        return;
    }
    const Route_segment& sequence = *neighborhood_->route_at(position)->sequence();
    // The first and last stops are the depots, which have no removal value to reset.
    for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
        const int32_t slot = sequence.stop_at(p)->slot_id;
        if (is_movable(sequence.stop_at(p)) && slot >= 0 && slot < slot_count_) {
            removal_[slot].share.cost = kOpen;
        }
    }
    // Clears one column of the insertion table, for every slot. A best route equal to this
    // position is forgotten too, which makes evaluate_candidate compare all cached routes again; a
    // best route elsewhere still holds against the unchanged ones.
    for (int64_t slot = 0; slot < slot_count_; ++slot) {
        insertion_[slot * route_count_ + position].position = kNoIndex;
        if (best_route_[slot] == position) {
            best_route_[slot] = kNoIndex;
        }
    }
}

// Evaluation.

const Transfer::Removal_entry* Transfer::removal_values(Route& source) noexcept {
    // Returns the cached entry when its cost is below kOpen. Otherwise the removal is tried on a
    // copy of the sequence and the difference is stored. A failed trial leaves the entry open, so
    // it is tried again at the next evaluation.
    Removal_entry& entry = removal_[current_slot_];
    if (entry.share.cost < kOpen) {
        return &entry;
    }
    Trial_removal trial;
    if (!trial.make(*current_->owner(), current_->position) || trial.bits != 0) {
        return nullptr;
    }
    entry.dropped[0] = trial.dropped_positions[0];
    entry.dropped[1] = trial.dropped_positions[1];
    entry.share = ShareOf(RouteValues(*objective_, source, trial.copy->summary()));
    return &entry;
}

// Fills positions_ and returns how many it wrote. A position k means insertion before the stop now
// at k, so the range runs from 1 to count() - 1, directly before the end depot. Anchors narrow the
// range first, then the pair rules, then the neighbour filter or the check for repeated positions.
int32_t Transfer::candidate_positions(const Route_segment& q, const Order_stop& s) noexcept {
    int32_t n = 0;
    auto add = [&](int32_t k) {
        if (n < position_capacity_) {
            positions_[n++] = k;
        }
    };
    // Without orders there is nothing to be anchored against or identical to, so every place
    // between the depots is offered, even when a filter is set.
    if (!q.first_order_stop()) {
        for (int32_t k = 1; k <= q.count() - 1; ++k) {
            add(k);
        }
        return n;
    }
    int32_t lo = 1;
    int32_t hi = q.count() - 1;
    const int32_t anchor = s.order().anchor;
    const Stop* first = q.first_order_stop();
    // Nothing may go before an order anchored first. If it stands at 1, lo becomes 2; a second
    // order with the same anchor has no place at all. An order anchored first that enters a route
    // without one must go at or before the first order's position.
    if (AnchorOf(first) == Order::kAnchorFirst) {
        if (anchor == Order::kAnchorFirst) {
            return 0;
        }
        lo = std::max(lo, first->position + 1);
    } else if (anchor == Order::kAnchorFirst) {
        hi = std::min(hi, first->position);
    }
    const Stop* last = q.last_order_stop();
    // The mirror case: inserting at the position of the order anchored last still puts the new
    // stop before it, so hi may equal that position, while a new order anchored last needs a place
    // after the last order.
    if (AnchorOf(last) == Order::kAnchorLast) {
        if (anchor == Order::kAnchorLast) {
            return 0;
        }
        hi = std::min(hi, last->position);
    } else if (anchor == Order::kAnchorLast) {
        lo = std::max(lo, last->position + 1);
    }
    if (lo > hi) {
        return 0;
    }
    if (const Order_stop* pairFirst = s.related_before_stop) {
        if (HasWindows(*pairFirst)) {
            // The loop keeps going after a match, so lo ends just past the last identical stop:
            // matches at 3 and 5 give lo = 6. The second stop of the pair is then placed after all
            // of them.
            for (int32_t k = lo; k <= hi; ++k) {
                if (Identical(*pairFirst, *q.stop_at(k))) {
                    lo = k + 1;
                }
            }
        }
        if (lo > hi) {
            return 0;
        }
        if (HasWindows(s)) {
            for (int32_t k = lo; k <= hi; ++k) {
                // Takes just the head of each run of stops identical to this one: for a run at 4,
                // 5 and 6 only 4 is added. If at least one head is found, these are the only
                // positions tried; otherwise the general choice below applies.
                if (Identical(s, *q.stop_at(k)) && !Identical(s, *q.stop_at(k - 1))) {
                    add(k);
                }
            }
            if (n > 0) {
                return n;
            }
        }
    }
    if (neighborhood_->filter()) {
        return filter_positions(q, lo, hi);
    }
    for (int32_t k = lo; k <= hi; ++k) {
        if (!RepeatsPrevious(q, k)) {
            add(k);
        }
    }
    return n;
}

int32_t Transfer::filter_positions(const Route_segment& q, int32_t lo, int32_t hi) noexcept {
    const int32_t index = q.route()->route_index;
    // The runs of the two lists on the target route, in sequence order.
    auto run = [index](Stop** list, Stop**& end) {
        Stop** begin = list;
        while (*begin && (*begin)->route_index() < index) {
            ++begin;
        }
        end = begin;
        while (*end && (*end)->route_index() == index) {
            ++end;
        }
        return begin;
    };
    Stop** toEnd = nullptr;
    Stop** fromEnd = nullptr;
    Stop** to = run(to_list_, toEnd);
    Stop** from = run(from_list_, fromEnd);
    int32_t gathered = 0;
    auto gather = [&](int32_t a, int32_t b) {
        for (int32_t k = a; k <= b && gathered < position_capacity_; ++k) {
            // Keeps the positions strictly ascending, so overlapping ranges add no duplicates:
            // after 4 to 6, a range of 5 to 7 adds only 7.
            if (gathered == 0 || gathered_[gathered - 1] < k) {
                gathered_[gathered++] = k;
            }
        }
    };
    while (to != toEnd || from != fromEnd) {
        if (to != toEnd && (from == fromEnd || (*to)->position <= (*from)->position)) {
            const Stop* u = *to++;
            int32_t v = u->position + 1;
            // Breaks are not neighbours of interest, so the search looks past them to the next
            // real stop. With u at 3, breaks at 4 and 5 and a depot at 6, positions 4, 5 and 6 are
            // all gathered, one for each place around the breaks.
            while (v < q.count() - 1 && q.stop_at(v)->kind() == kBreakStop) {
                ++v;
            }
            const Stop* next = q.stop_at(v);
            bool take = next->kind() == kDepotStop || next->kind() == kRenewalStop;
            if (!take && from != fromEnd && *from == next) {
                take = true;
                ++from;
            }
            if (take) {
                gather(u->position + 1, v);
            }
        } else {
            const Stop* w = *from++;
            int32_t v = w->position - 1;
            while (v > 0 && q.stop_at(v)->kind() == kBreakStop) {
                --v;
            }
            // Here the nearest stop before w that is not a break is a depot or a renewal visit, so
            // w alone qualifies the places between them.
            if (q.stop_at(v)->kind() != kOrderStop) {
                gather(v + 1, w->position);
            }
        }
    }
    int32_t n = 0;
    for (int32_t i = 0; i < gathered; ++i) {
        const int32_t k = gathered_[i];
        // The range from the anchors and the pair is applied only now, since the neighbour lists
        // know nothing of it. No capacity check is needed, because gathered never exceeds
        // position_capacity_.
        if (k >= lo && k <= hi && !RepeatsPrevious(q, k)) {
            positions_[n++] = k;
        }
    }
    return n;
}

Folder_obj Transfer::evaluate_insertion(Order_stop& clone,
                                        Route* source,
                                        const Folder_obj& removal,
                                        Route& target,
                                        int32_t n,
                                        Insertion_entry& entry) noexcept {
    Folder_obj record = NotComputed();
    entry = Insertion_entry{};
    // INT32_MAX records that the route was tried and nothing fitted, which also covers n = 0. Left
    // at kNoIndex, the entry would be evaluated again on each visit.
    entry.position = INT32_MAX;
    double bound = kOpen;
    for (int32_t i = 0; i < n; ++i) {
        ++evaluations_;
        Stop* extra = nullptr;
        Route_eval values;
        if (!target.eval_stop_insertion(nullptr, &clone, positions_[i], &extra, values, bound, 0, kNoIndex)) {
            continue;
        }
        const Folder_obj share = ShareOf(values);
        const Folder_obj totals = source ? totals_after(source, removal, &target, share)
                                         : totals_after(&target, share, nullptr, share);
        if (better(totals, record)) {
            record = totals;
            // The positions are read back from the clones after the evaluation, because the first
            // stop of a pair has its own position that positions_ does not contain.
            entry.position = clone.position;
            entry.first_position = clone.related_before_stop ? clone.related_before_stop->position : kNoIndex;
            // The entry remembers the renewal and its position, not the stop: the reference to
            // extra is dropped at the end of each round, and evaluate_candidate makes a new stop
            // if this insertion wins.
            entry.renewal = extra ? &static_cast<Renewal_stop*>(extra)->renewal() : nullptr;
            entry.renewal_position = extra ? extra->position : kNoIndex;
            entry.share = share;
            // Later positions are evaluated against the cost of the best one so far.
            bound = values.cost;
        }
        if (extra) {
            extra->drop_ref();
        }
    }
    return record;
}

bool Transfer::evaluate_candidate(Move_record& record, Folder_obj& result) noexcept {
    result = NotComputed();
    result.orders_routed = 0;
    result.revenue = 0.0;
    empty(candidate_);
    if (!current_ || current_slot_ < 0 || current_slot_ >= slot_count_) {
        return false;
    }
    auto& s = static_cast<Order_stop&>(*current_);
    Route* source = s.owner() ? s.owner()->route() : nullptr;
    // An unassigned order gets route_count_, which no r reaches, so every route counts as a
    // possible target.
    const int32_t own = source ? neighborhood_->position_of(s) : route_count_;
    const Removal_entry* removal = nullptr;
    if (source) {
        removal = removal_values(*source);
        if (!removal) {
            return false;
        }
    }
    const Folder_obj removalShare = removal ? removal->share : Folder_obj{};
    // Insertions are evaluated with clones, so the real stop can remain in its source route
    // meanwhile.
    Pair_clone clone;
    if (!clone.make(s)) {
        return false;
    }
    if (const Neighbor_filter* filter = neighborhood_->filter()) {
        filter->get_neighbors_to(s, to_list_);
        filter->get_neighbors_from(s, from_list_);
    }
    int32_t best = INT32_MAX;
    const int32_t known = best_route_[current_slot_];
    for (int32_t r = 0; r < route_count_; ++r) {
        if (r == own) {
            continue;
        }
        Insertion_entry& entry = insertion_[current_row_ + r];
        Route& target = *neighborhood_->route_at(r);
        if (entry.position == kNoIndex) {
            // A refused order leaves the entry at kNoIndex, so this check is repeated at each
            // evaluation instead of being cached.
            if (target.check_order_insertable(&s.order(), nullptr) != 0) {
                continue;
            }
            const int32_t n = candidate_positions(*target.sequence(), *clone.stop);
            const Folder_obj totals = evaluate_insertion(*clone.stop, source, removalShare, target, n, entry);
            if (better(totals, result)) {
                result = totals;
                // Cached entries are compared only when no best route is known or this is that
                // route. If route 2 was best and route 5 has changed, route 5 is recomputed, 2 is
                // compared from the cache and the others are skipped. A known value of INT32_MAX,
                // no route found, also skips all cached ones.
                best = r;
            }
        } else if (entry.position != INT32_MAX && (known < 0 || r == known)) {
            const Folder_obj totals = source ? totals_after(source, removalShare, &target, entry.share)
                                             : totals_after(&target, entry.share, nullptr, entry.share);
            ++evaluations_;
            if (better(totals, result)) {
                result = totals;
                best = r;
            }
        }
    }
    // Stored before the admissibility test, since the best target depends on the cached values and
    // not on whether the move is accepted this time.
    best_route_[current_slot_] = best;
    if (best == INT32_MAX) {
        return false;
    }
    const Insertion_entry& entry = insertion_[current_row_ + best];
    Move move;
    move.source = source;
    move.stop = &s;
    move.target = neighborhood_->route_at(best);
    move.position = entry.position;
    move.first_position = entry.first_position;
    if (removal) {
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t at = removal->dropped[k];
            // The cached positions are turned into stops of the current source sequence; unused
            // ones are negative and become null.
            move.removed[k] = at >= 0 && at < s.owner()->count() ? s.owner()->stop_at(at) : nullptr;
        }
    }
    if (entry.renewal) {
        move.added = entry.renewal->make_stop(nullptr);
        if (!move.added) {
            return false;
        }
        move.added->position = entry.renewal_position;
        move.added->prepare_for_route();
    }
    describe(move, record);
    if (!admissible(record, result)) {
        empty(move);
        return false;
    }
    // Move has no destructor, so this plain copy hands the reference to the added visit over to
    // candidate_.
    candidate_ = move;
    return true;
}

// The chosen move.

void Transfer::describe(const Move& move, Move_record& record) noexcept {
    record.count = 0;
    // INT32_MAX stands for the unassigned orders as origin, whereas kNoIndex marks stops that the
    // move creates or discards, such as renewal visits.
    const int32_t from = move.source ? move.source->route_index : INT32_MAX;
    const int32_t to = move.target->route_index;
    Order_stop* first = move.stop->related_before_stop;
    record.add(move.stop, from, move.source ? move.stop->position : kNoIndex, to, move.position);
    if (first) {
        record.add(first, from, move.source ? first->position : kNoIndex, to, move.first_position);
    }
    for (Stop* removed : move.removed) {
        if (removed) {
            record.add(removed, from, removed->position, kNoIndex, kNoIndex);
        }
    }
    if (move.added) {
        record.add(move.added, kNoIndex, kNoIndex, to, move.added->position);
    }
}

bool Transfer::describe_move(Move_record& record) noexcept {
    if (!held_.stop) {
        return false;
    }
    describe(held_, record);
    return true;
}

bool Transfer::discard_move() noexcept {
    found_ = 0;
    empty(held_);
    return true;
}

bool Transfer::apply_move() noexcept {
    found_ = 0;
    Move move = held_;
    // Clearing held_ first passes its reference to the local move, which releases it at the end; a
    // second call finds no stop and returns false.
    held_ = Move{};
    if (!move.stop) {
        return false;
    }
    ++applied_;
    Order_stop& s = *move.stop;
    // The move was evaluated on copies; the changes' own evaluations are in the sequences' summaries, from
    // which the routes are repriced below.
    if (move.source) {
        std::ignore = move.source->remove_order_stop(&s, move.removed);
    }
    // The target positions were found with the order absent from its source, and the pair's first
    // stop gets its own position before both are inserted together.
    s.position = move.position;
    s.prepare_for_route();
    if (Order_stop* first = s.related_before_stop) {
        first->position = move.first_position;
        first->prepare_for_route();
    }
    std::ignore = move.target->insert_order_stop(&s, move.added);
    // The owner tells whether the insertion succeeded. An order that was unassigned and is refused
    // needs no action here, as it never left the unassigned orders.
    if (s.owner()) {
        if (!move.source) {
            MarkRouted(*folder_, s);
        }
    } else if (move.source) {
        // A refused insertion must not lose the order.
        ReturnToUnassigned(*folder_, s);
    }
    RepriceRoutes(*objective_, move.source, move.target);
    empty(move);
    return true;
}

}  // namespace meridane::VRP
