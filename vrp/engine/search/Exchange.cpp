/*
 * Searches for the best swap of two orders between two routes, or between a route and the
 * unassigned orders, which stand at position route_count_. A table of half exchanges prices each
 * order in the gap another one leaves, so a swap is read from one or two entries. set_up makes the
 * tables, first_candidate fills missing rows and finds the first pair of positions, next_candidate
 * steps on, and evaluate_candidate finds the pair's best move. Pair results are cached;
 * on_route_changed and on_tabu_released keep them in step with the routes, and apply_move carries
 * out the held move.
 */
#include "vrp/engine/search/Exchange.h"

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

bool IsOrder(const Stop* stop) noexcept {
    return stop && stop->kind() == kOrderStop;
}

bool Identical(const Stop* a, const Stop& b) noexcept {
    return IsOrder(a) && static_cast<const Order_stop*>(a)->same_as(b);
}

// INT32_MAX marks a combination that was not tried or did not fit, so an entry can exist and still
// offer no move. A null entry means that the row was never made or a slot id lies outside the
// table.
bool Feasible(const Exchange::Half_entry* entry) noexcept {
    return entry && entry->position != kNoIndex && entry->position != INT32_MAX;
}

// An open cost stands for no result yet.
Folder_obj NoRecord() noexcept {
    Folder_obj record;
    record.cost = kOpen;
    return record;
}

}  // namespace

Exchange::~Exchange() {
    empty(held_);
    empty(candidate_);
    free_tables();
}

// The inner rows go first, while the outer tables and table_size_ still describe them.
void Exchange::free_tables() noexcept {
    if (rows_) {
        for (int32_t s = 0; s < table_size_; ++s) {
            HeapFreeTable(heap_, rows_[s]);
        }
    }
    if (renewal_rows_) {
        for (int32_t s = 0; s < table_size_; ++s) {
            HeapFreeTable(heap_, renewal_rows_[s]);
        }
    }
    HeapFreeTable(heap_, rows_);
    HeapFreeTable(heap_, renewal_rows_);
    HeapFreeTable(heap_, row_valid_);
    HeapFreeTable(heap_, dropped_);
    HeapFreeTable(heap_, first_list_);
    HeapFreeTable(heap_, second_list_);
    HeapFreeTable(heap_, orders_);
    HeapFreeTable(heap_, pair_valid_);
    HeapFreeTable(heap_, pairs_);
    HeapFreeTable(heap_, movable_);
    HeapFreeTable(heap_, movable_position_);
    HeapFreeTable(heap_, targets_);
    HeapFreeTable(heap_, to_list_);
    HeapFreeTable(heap_, from_list_);
    rows_allocated_ = 0;
    table_size_ = 0;
    pair_count_ = 0;
    first_count_ = second_count_ = movable_count_ = 0;
    i_ = j_ = kNoIndex;
}

Status Exchange::set_up() noexcept {
    reset_counts();
    empty(held_);
    empty(candidate_);
    // Must come before the sizes below change, because the old rows are released by the old
    // table_size_.
    free_tables();
    // At least 1, so that the lists have room for an entry even when no order is marked.
    const int32_t marked = std::max(folder_->count_marked_orders(), 1);
    first_capacity_ = std::max(std::min(neighborhood_->most_orders(), marked), 1);
    second_capacity_ = marked;
    first_list_ = HeapTable<Stop*>(heap_, first_capacity_, nullptr);
    second_list_ = HeapTable<Stop*>(heap_, second_capacity_, nullptr);
    orders_ = HeapTable<Order*>(heap_, marked, nullptr);
    movable_ = HeapTable<Stop*>(heap_, marked, nullptr);
    movable_position_ = HeapTable<int32_t>(heap_, marked, 0);
    targets_ = HeapTable<Stop*>(heap_, marked, nullptr);
    const int64_t n = route_count_;
    // One entry for each i < j, where j may also be n, the position of the unassigned orders.
    // Three routes give 3 * 4 / 2 = 6 pairs.
    pair_count_ = n * (n + 1) / 2;
    pair_valid_ = HeapTable<uint8_t>(heap_, pair_count_, 0);
    pairs_ = HeapTable(heap_, pair_count_, Pair_entry{});
    // Rows and columns are both indexed by slot id. Only the array of row pointers is made here;
    // compute_row adds a row when a stop first needs one.
    table_size_ = std::max(neighborhood_->next_id(), 0) + 1;
    rows_ = HeapTable<Half_entry*>(heap_, table_size_, nullptr);
    row_valid_ = HeapTable<uint8_t>(heap_, table_size_, 0);
    renewals_ = 0;
    for (int32_t r = 0; r < route_count_; ++r) {
        renewals_ = neighborhood_->route_at(r)->renewal_count() > 0 ? 1 : renewals_;
    }
    bool made = first_list_ && second_list_ && orders_ && movable_ && movable_position_ && targets_ &&
                pair_valid_ && pairs_ && rows_ && row_valid_;
    if (renewals_) {
        // Two positions for each slot id, at 2 * id and 2 * id + 1: the renewal visits that fall
        // away when the stop is taken out.
        dropped_ = HeapTable<int32_t>(heap_, 2 * int64_t(table_size_), kNoIndex);
        renewal_rows_ = HeapTable<Renewal_cell*>(heap_, table_size_, nullptr);
        made = made && dropped_ && renewal_rows_;
    }
    if (const Neighbor_filter* filter = neighborhood_->filter()) {
        // One more than the filter's candidates, because row_targets reads these lists up to a
        // null pointer.
        const int64_t size = int64_t(filter->candidates().size()) + 1;
        to_list_ = HeapTable<Stop*>(heap_, size, nullptr);
        from_list_ = HeapTable<Stop*>(heap_, size, nullptr);
        made = made && to_list_ && from_list_;
    }
    return made ? kOk : kOutOfMemory;
}

uint32_t Exchange::kind() const noexcept {
    return first_ && second_ ? 15u : (first_ ? 11u : 13u);
}

// A move owns references only to its added renewal visits; the other stops it merely points to.
// Overwriting a move that still holds visits without this call would leak them.
void Exchange::empty(Move& move) noexcept {
    for (Stop* added : move.added) {
        if (added) {
            added->drop_ref();
        }
    }
    move = Move{};
}

// Numbers the pairs row by row without gaps and needs i < j. With three routes (0,1), (0,2), (0,3)
// give 0, 1, 2, then (1,2), (1,3) give 3, 4, and (2,3) gives 2 * 2 - 1 - 1 + 3 = 5.
int64_t Exchange::pair_index(int32_t i, int32_t j) const noexcept {
    const int64_t n = route_count_;
    return (n - 1) * i - (int64_t(i) - 1) * i / 2 - 1 + j;
}

Exchange::Half_entry* Exchange::row(int32_t slot) const noexcept {
    return rows_ && slot >= 0 && slot < table_size_ ? rows_[slot] : nullptr;
}

const Exchange::Half_entry* Exchange::half_entry(int32_t s, int32_t t) const noexcept {
    const Half_entry* entries = row(s);
    return entries && t >= 0 && t < table_size_ ? &entries[t] : nullptr;
}

bool Exchange::row_valid(int32_t s) const noexcept {
    return row_valid_ && s >= 0 && s < table_size_ && row_valid_[s] != 0;
}

bool Exchange::pair_valid(int32_t i, int32_t j) const noexcept {
    return pair_valid_ && i >= 0 && i < j && j <= route_count_ && pair_valid_[pair_index(i, j)] != 0;
}

const Exchange::Pair_entry* Exchange::pair_entry(int32_t i, int32_t j) const noexcept {
    return pair_valid(i, j) ? &pairs_[pair_index(i, j)] : nullptr;
}

// Enumeration of route pairs.

bool Exchange::fill_first(int32_t i) noexcept {
    // orders_ is scratch space shared with fill_second and precompute, so its content does not
    // outlast the call.
    first_count_ = collect_movable(i, first_list_, first_capacity_, orders_, second_capacity_);
    return first_count_ > 0;
}

bool Exchange::fill_second(int32_t j) noexcept {
    second_count_ = collect_movable(j, second_list_, second_capacity_, orders_, second_capacity_);
    return second_count_ > 0;
}

bool Exchange::first_candidate(Move_record&, const Folder_obj&, bool) noexcept {
    i_ = j_ = kNoIndex;
    if (route_count_ == 0 || !pairs_) {
        return false;
    }
    const int32_t last = last_position();
    for (int32_t i = 0; i < last && i_ < 0; ++i) {
        if (fill_first(i)) {
            i_ = i;
        }
    }
    if (i_ < 0) {
        return false;
    }
    for (int32_t j = first_ ? i_ + 1 : route_count_; j <= last && j_ < 0; ++j) {
        if (fill_second(j)) {
            j_ = j;
        }
    }
    // No further i needs trying. With first_ set, a later position with movable orders would
    // already have served as j; without it, j is route_count_ for every i.
    if (j_ < 0) {
        i_ = kNoIndex;
        return false;
    }
    // The pair found here has not been delivered yet; the flag makes the first next_candidate
    // return it instead of stepping past it.
    fresh_ = 1;
    // The rows must be current before any evaluation, because exchange reads them without checking
    // row_valid_.
    precompute();
    return true;
}

bool Exchange::next_candidate() noexcept {
    if (i_ < 0) {
        return false;
    }
    if (fresh_) {
        fresh_ = 0;
    } else {
        const int32_t last = last_position();
        bool found = false;
        for (int32_t j = j_ + 1; j <= last && !found; ++j) {
            if (fill_second(j)) {
                j_ = j;
                found = true;
            }
        }
        // The first list is collected again although i_ stays the same, since the orders at that
        // position may have changed after the previous pair.
        found = found && fill_first(i_);
        if (!found) {
            int32_t i = i_ + 1;
            while (i < last && !fill_first(i)) {
                ++i;
            }
            // Without first_ the only partner is position route_count_, so each step moves on to
            // the next i.
            int32_t j = first_ ? i + 1 : route_count_;
            while (i < last && j <= last && !fill_second(j)) {
                ++j;
            }
            if (i >= last || j > last) {
                i_ = j_ = kNoIndex;
                first_count_ = second_count_ = 0;
                return false;
            }
            i_ = i;
            j_ = j;
        }
    }
    current_pair_ = pair_index(i_, j_);
    return true;
}

// The half-exchange table.

void Exchange::precompute() noexcept {
    movable_count_ = 0;
    const int32_t capacity = second_capacity_;
    // The unassigned orders are collected too, because they can fill a gap. They get no rows of
    // their own in the loop below, since taking them out leaves no gap in a route.
    for (int32_t p = 0; p <= route_count_ && movable_count_ < capacity; ++p) {
        const int32_t n =
            collect_movable(p, movable_ + movable_count_, capacity - movable_count_, orders_, capacity);
        std::fill_n(movable_position_ + movable_count_, n, p);
        movable_count_ += n;
    }
    for (int32_t k = 0; k < movable_count_; ++k) {
        const int32_t r = movable_position_[k];
        Stop* s = movable_[k];
        // Rows still valid from an earlier scan are kept, so only the stops of changed routes are
        // priced again.
        if (r < route_count_ && s->slot_id >= 0 && s->slot_id < table_size_ && !row_valid_[s->slot_id]) {
            compute_row(r, static_cast<Order_stop&>(*s));
        }
    }
}

// Takes s out of a copy of its route and tries each target in the gap. Entry [s][t] thus rests on
// the route of s and on the order of t, not on where t stands, which is why a route change clears
// only the rows of that route's own stops.
void Exchange::compute_row(int32_t r, Order_stop& s) noexcept {
    const int32_t slot = s.slot_id;
    Half_entry*& entries = rows_[slot];
    if (!entries) {
        entries = HeapTable(heap_, table_size_, Half_entry{});
        // When memory fails the row stays null, half_entry finds nothing in it, and the swaps with
        // s are passed over while the search goes on.
        if (!entries) {
            return;
        }
        ++rows_allocated_;
    }
    std::fill_n(entries, table_size_, Half_entry{INT32_MAX, kNoIndex, Folder_obj{}});
    if (renewals_) {
        Renewal_cell*& cells = renewal_rows_[slot];
        if (!cells) {
            cells = HeapTable(heap_, table_size_, Renewal_cell{});
            if (!cells) {
                return;
            }
        }
        std::fill_n(cells, table_size_, Renewal_cell{});
        dropped_[2 * slot] = dropped_[2 * slot + 1] = kNoIndex;
    }
    // Set before the trial removal: if the stop cannot be taken out, a row full of INT32_MAX is
    // already the full answer and need not be worked out again.
    row_valid_[slot] = 1;
    Route& route = *neighborhood_->route_at(r);
    Trial_removal trial;
    if (!trial.make(*s.owner(), s.position) || trial.bits != 0) {
        return;
    }
    if (renewals_) {
        dropped_[2 * slot] = trial.dropped_positions[0];
        dropped_[2 * slot + 1] = trial.dropped_positions[1];
    }
    const int32_t n = row_targets(*trial.copy, trial.gap, r);
    for (int32_t k = 0; k < n; ++k) {
        half_exchange(route, *trial.copy, trial.gap, s, static_cast<Order_stop&>(*targets_[k]));
    }
}

// Fills targets_ with the orders to try in the gap that position r offers and returns their
// number. With a filter, a target must be listed as a neighbor of the order stops on both sides of
// the gap, or of the one side that has an order.
int32_t Exchange::row_targets(const Route_segment& trial, int32_t gap, int32_t r) noexcept {
    const Neighbor_filter* filter = neighborhood_->filter();
    const Stop* u = nullptr;
    const Stop* w = nullptr;
    if (filter) {
        // A break stands for the stop on its far side.
        int32_t before = gap - 1;
        while (before > 0 && trial.stop_at(before)->kind() == kBreakStop) {
            --before;
        }
        int32_t after = gap;
        while (after < trial.count() - 1 && trial.stop_at(after)->kind() == kBreakStop) {
            ++after;
        }
        u = IsOrder(trial.stop_at(before)) ? trial.stop_at(before) : nullptr;
        w = IsOrder(trial.stop_at(after)) ? trial.stop_at(after) : nullptr;
    }
    int32_t n = 0;
    // Without a filter, or in a gap that no order stop borders, nothing narrows the choice, and
    // the movable orders of all other positions are tried.
    if (!u && !w) {
        for (int32_t k = 0; k < movable_count_; ++k) {
            if (movable_position_[k] != r) {
                targets_[n++] = movable_[k];
            }
        }
        return n;
    }
    // A listed stop counts when it is movable and stands on another position of the list.
    auto take = [&](Stop* t) {
        if (!is_movable(t) || n >= second_capacity_) {
            return;
        }
        const int32_t position = neighborhood_->position_of(*t);
        // Position route_count_ is meant for unassigned orders, so a stop that maps to it and yet
        // has an owner lies on a route outside this neighborhood and is skipped.
        if (position == r || (t->owner() && position == route_count_)) {
            return;
        }
        targets_[n++] = t;
    };
    if (w) {
        filter->get_neighbors_to(*w, to_list_);
    }
    if (u) {
        filter->get_neighbors_from(*u, from_list_);
    }
    if (!u || !w) {
        for (Stop** t = w ? to_list_ : from_list_; *t; ++t) {
            take(*t);
        }
        return n;
    }
    Stop** a = to_list_;
    Stop** b = from_list_;
    // Intersects the two lists in one pass, which needs both sorted by neighbor_order_less. With
    // A, C, D in one and B, C, D in the other it takes C and D; in unsorted lists it would miss
    // matches.
    while (*a && *b) {
        if (*a == *b) {
            take(*a);
            ++a;
            ++b;
        } else if (neighbor_order_less(*a, *b)) {
            ++a;
        } else {
            ++b;
        }
    }
    return n;
}

void Exchange::half_exchange(
    Route& route, Route_segment& trial, int32_t gap, Order_stop& s, Order_stop& t) noexcept {
    if (t.slot_id < 0 || t.slot_id >= table_size_ || route.check_order_insertable(&t.order(), &trial) != 0) {
        return;
    }
    int32_t p = gap;
    const Stop* before = trial.stop_at(p - 1);
    // Two identical stops with time windows on either side of the gap are not separated by a
    // different one.
    if (IsOrder(before) && HasWindows(*before) && Identical(before, *trial.stop_at(p)) &&
        !Identical(before, t)) {
        return;
    }
    if (const Order_stop* first = t.related_before_stop) {
        if (HasWindows(*first)) {
            // A stop identical to the pair's first one, standing at or behind the gap, rules the
            // pair out.
            for (int32_t k = p; k <= trial.count() - 2; ++k) {
                if (first->same_as(*trial.stop_at(k))) {
                    return;
                }
            }
        }
        if (HasWindows(t)) {
            // If t has an identical stop in the route but none beside the gap, it is refused,
            // which keeps identical stops together.
            if (!t.same_as(*trial.stop_at(p - 1)) && !t.same_as(*trial.stop_at(p))) {
                for (int32_t k = 1; k <= trial.count() - 2; ++k) {
                    if (t.same_as(*trial.stop_at(k))) {
                        return;
                    }
                }
            } else {
                // Beside identical stops the insertion moves to the front of their run: with the
                // gap at 5 and such stops at 3 and 4, p ends at 3. The bound keeps p behind the
                // route's first stop.
                while (p > 1 && t.same_as(*trial.stop_at(p - 1))) {
                    --p;
                }
            }
        }
    }
    // The evaluation leaves its resulting positions in the stops it is given, so it works on a
    // clone and t keeps the position it has in its own route.
    Pair_clone clone;
    if (!clone.make(t)) {
        return;
    }
    Stop* extra = nullptr;
    Route_eval values;
    if (route.eval_stop_insertion(&trial, clone.stop, p, &extra, values, kOpen, 0, kNoIndex)) {
        rows_[s.slot_id][t.slot_id] =
            Half_entry{clone.stop->position, clone.first ? clone.first->position : kNoIndex, ShareOf(values)};
        if (renewals_) {
            // Only the renewal and the position are kept, since the evaluated visit is released
            // below; exchange makes a new visit when a move needs one.
            renewal_rows_[s.slot_id][t.slot_id] =
                Renewal_cell{extra ? &static_cast<Renewal_stop*>(extra)->renewal() : nullptr,
                             extra ? extra->position : kNoIndex};
        }
    }
    if (extra) {
        extra->drop_ref();
    }
}

// Notifications.

void Exchange::on_route_changed(int32_t position) noexcept {
    if (!pair_valid_ || position < 0 || position > route_count_) {
        return;
    }
    for (int32_t i = 0; i < position; ++i) {
        pair_valid_[pair_index(i, position)] = 0;
    }
    for (int32_t j = position + 1; j <= route_count_; ++j) {
        pair_valid_[pair_index(position, j)] = 0;
    }
    // The unassigned orders have no sequence and no rows, so clearing their pairs is enough.
    if (position == route_count_) {
        return;
    }
    // Covers the stops the sequence holds at the time of the call, without its two end stops.
    const Route_segment& sequence = *neighborhood_->route_at(position)->sequence();
    for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
        const Stop* stop = sequence.stop_at(p);
        if (is_movable(stop) && stop->slot_id >= 0 && stop->slot_id < table_size_) {
            row_valid_[stop->slot_id] = 0;
        }
    }
}

// A release changes which moves are admissible, not what they cost, so a valid pair stays valid
// and only notes the stop for a partial rescan. There is room for one stop on each side; a second,
// different one clears the pair and so brings on a full scan.
void Exchange::on_tabu_released(Stop* stop, int32_t position) noexcept {
    if (!IsOrder(stop) || !pair_valid_ || position < 0 || position > route_count_) {
        return;
    }
    auto note = [&](int64_t index, Stop* Pair_entry::*released) {
        if (!pair_valid_[index]) {
            return;
        }
        Stop*& held = pairs_[index].*released;
        if (!held || held == stop) {
            held = stop;
        } else {
            pair_valid_[index] = 0;
        }
    };
    for (int32_t j = position + 1; j <= route_count_; ++j) {
        note(pair_index(position, j), &Pair_entry::released_i);
    }
    for (int32_t i = 0; i < position; ++i) {
        note(pair_index(i, position), &Pair_entry::released_j);
    }
}

// Evaluation.

void Exchange::exchange(Order_stop& a, Order_stop& b, Move_record& record, Folder_obj& result) noexcept {
    Route_segment& sa = *a.owner();
    Route_segment* sb = b.owner();
    // An order anchored first or last may replace only the other route's first or last order stop.
    // For an unassigned b just its way into the route of a is tested.
    auto replaces = [](const Order_stop& mover, const Stop& replaced, const Route_segment& other) {
        const int32_t anchor = mover.order().anchor;
        return (anchor != Order::kAnchorFirst || other.first_order_stop() == &replaced) &&
               (anchor != Order::kAnchorLast || other.last_order_stop() == &replaced);
    };
    if ((sb && !replaces(a, b, *sb)) || !replaces(b, a, sa)) {
        return;
    }
    const Half_entry* e1 = half_entry(a.slot_id, b.slot_id);
    const Half_entry* e2 = sb ? half_entry(b.slot_id, a.slot_id) : nullptr;
    if (!Feasible(e1) || (sb && !Feasible(e2))) {
        return;
    }
    ++evaluations_;
    Route* routeA = sa.route();
    Route* routeB = sb ? sb->route() : nullptr;
    const Folder_obj totals = totals_after(routeA, e1->share, routeB, sb ? e2->share : e1->share);
    // Rejects a losing move before any renewal visit is created. While the result is still open
    // every move passes, since a refused one may be worth remembering.
    if (result.cost < kOpen && !better(totals, result)) {
        return;
    }
    Move move;
    move.route_a = routeA;
    move.route_b = routeB;
    move.a = &a;
    move.b = &b;
    move.b_position = e1->position;
    move.b_first_position = e1->first_position;
    if (sb) {
        move.a_position = e2->position;
        move.a_first_position = e2->first_position;
    }
    if (renewals_) {
        bool made = true;
        auto add = [&](int32_t s, int32_t t, Route_segment& into, int32_t k) {
            const Renewal_cell& cell = renewal_rows_[s][t];
            // The stored positions count in the sequence as it was when the row was computed, so
            // they name the right stops only while the route is unchanged since then.
            move.removed[2 * k] = dropped_[2 * s] >= 0 ? into.stop_at(dropped_[2 * s]) : nullptr;
            move.removed[2 * k + 1] = dropped_[2 * s + 1] >= 0 ? into.stop_at(dropped_[2 * s + 1]) : nullptr;
            if (cell.renewal) {
                Stop* visit = cell.renewal->make_stop(nullptr);
                made = made && visit;
                if (visit) {
                    visit->position = cell.position;
                    visit->prepare_for_route();
                    move.added[k] = visit;
                }
            }
        };
        add(a.slot_id, b.slot_id, sa, 0);
        if (sb) {
            add(b.slot_id, a.slot_id, *sb, 1);
        }
        // A move that lacks one of its renewal visits would not match its price, so it is given up
        // as a whole.
        if (!made) {
            empty(move);
            return;
        }
    }
    describe(move, record);
    if (!admissible(record, totals)) {
        // The best refused move is remembered because it may become admissible later without any
        // change of the routes; evaluate_candidate then tries it again.
        if (better(totals, inadmissible_)) {
            inadmissible_ = totals;
            inadmissible_a_ = &a;
            inadmissible_b_ = &b;
        }
        empty(move);
        return;
    }
    if (!better(totals, result)) {
        empty(move);
        return;
    }
    result = totals;
    // The old candidate releases its visits first. The plain copy then takes over the references
    // held by move, which is why move is not emptied on this path.
    empty(candidate_);
    candidate_ = move;
    // A refused move that does not beat the accepted one is forgotten, since admitting it later
    // would not change the choice.
    if (!better(inadmissible_, result)) {
        inadmissible_ = NoRecord();
        inadmissible_a_ = inadmissible_b_ = nullptr;
    }
}

// Leaves the pair's best admissible move in candidate_ and its value in result. The record is
// working space for the admissibility test and afterwards describes the last move tested, which
// need not be the best one.
bool Exchange::evaluate_candidate(Move_record& record, Folder_obj& result) noexcept {
    result = NoRecord();
    empty(candidate_);
    inadmissible_ = NoRecord();
    inadmissible_a_ = inadmissible_b_ = nullptr;
    if (i_ < 0 || current_pair_ < 0 || current_pair_ >= pair_count_) {
        return false;
    }
    auto pair = [&](Stop* a, Stop* b) {
        exchange(static_cast<Order_stop&>(*a), static_cast<Order_stop&>(*b), record, result);
    };
    // Without a valid cache every combination is priced, so 3 orders against 4 make 12 swaps.
    if (!pair_valid_[current_pair_]) {
        for (int32_t x = 0; x < first_count_; ++x) {
            for (int32_t y = 0; y < second_count_; ++y) {
                pair(first_list_[x], second_list_[y]);
            }
        }
    } else {
        pair_valid_[current_pair_] = 0;
        // The costs are as they were, so only admissibility can differ. The cached best move and
        // the best refused one are therefore tried first, and the entry is cleared so that the
        // outcome of this call can replace it.
        const Pair_entry cached = pairs_[current_pair_];
        pairs_[current_pair_] = Pair_entry{};
        if (cached.a) {
            pair(cached.a, cached.b);
        }
        if (cached.inadmissible_a) {
            pair(cached.inadmissible_a, cached.inadmissible_b);
        }
        // Further moves matter only if a refused one still leads, as there may be others between
        // it and the result. Of these only moves with a released stop can have become admissible,
        // so just those are scanned.
        if (inadmissible_a_ && better(inadmissible_, result)) {
            auto seen = [&](const Stop* a, const Stop* b) {
                return (a == cached.a && b == cached.b) ||
                       (a == cached.inadmissible_a && b == cached.inadmissible_b);
            };
            if (Stop* released = cached.released_i; is_movable(released)) {
                for (int32_t y = 0; y < second_count_; ++y) {
                    if (!seen(released, second_list_[y])) {
                        pair(released, second_list_[y]);
                    }
                }
            }
            if (Stop* released = cached.released_j; is_movable(released)) {
                for (int32_t x = 0; x < first_count_; ++x) {
                    if (!seen(first_list_[x], released)) {
                        pair(first_list_[x], released);
                    }
                }
            }
        }
    }
    pair_valid_[current_pair_] = 1;
    // Stored with no released stops, so later releases are noted against this outcome.
    pairs_[current_pair_] = Pair_entry{candidate_.a, candidate_.b, inadmissible_a_, inadmissible_b_};
    return candidate_.a != nullptr;
}

// The chosen move.

void Exchange::describe(const Move& move, Move_record& record) noexcept {
    record.count = 0;
    const int32_t ia = move.route_a->route_index;
    const int32_t ib = move.route_b ? move.route_b->route_index : INT32_MAX;
    const bool routed = move.route_b != nullptr;
    Order_stop* af = move.a->related_before_stop;
    Order_stop* bf = move.b->related_before_stop;
    record.add(move.a, ia, move.a->position, ib, move.a_position);
    record.add(move.b, ib, routed ? move.b->position : kNoIndex, ia, move.b_position);
    if (af) {
        record.add(af, ia, af->position, ib, move.a_first_position);
    }
    if (bf) {
        record.add(bf, ib, routed ? bf->position : kNoIndex, ia, move.b_first_position);
    }
    for (int32_t k = 0; k < 4; ++k) {
        if (Stop* removed = move.removed[k]) {
            record.add(removed, k < 2 ? ia : ib, removed->position, kNoIndex, kNoIndex);
        }
    }
    for (int32_t k = 0; k < 2; ++k) {
        if (Stop* added = move.added[k]) {
            record.add(added, kNoIndex, kNoIndex, k == 0 ? ia : ib, added->position);
        }
    }
}

bool Exchange::describe_move(Move_record& record) noexcept {
    if (!held_.a) {
        return false;
    }
    describe(held_, record);
    return true;
}

bool Exchange::discard_move() noexcept {
    if (!held_.a) {
        return true;
    }
    found_ = 0;
    empty(held_);
    return true;
}

bool Exchange::apply_move() noexcept {
    found_ = 0;
    Move move = held_;
    // A plain reset instead of empty, because the references to the added visits now belong to the
    // local move and are dropped at the end.
    held_ = Move{};
    if (!move.a) {
        return false;
    }
    ++applied_;
    Order_stop& a = *move.a;
    Order_stop& b = *move.b;
    // The move was evaluated on copies; the changes' own evaluations are in the sequences' summaries, from
    // which the routes are repriced below.
    std::ignore = move.route_a->remove_order_stop(&a, move.removed);
    if (move.route_b) {
        std::ignore = move.route_b->remove_order_stop(&b, move.removed + 2);
    }
    auto place = [](Order_stop& stop, int32_t position, int32_t firstPosition, Route& into, Stop* added) {
        stop.position = position;
        stop.prepare_for_route();
        if (Order_stop* first = stop.related_before_stop) {
            first->position = firstPosition;
            first->prepare_for_route();
        }
        // A refusal is not read from the result here; the checks of owner() below find a stop that
        // ended up on no route.
        std::ignore = into.insert_order_stop(&stop, added);
    };
    place(b, move.b_position, move.b_first_position, *move.route_a, move.added[0]);
    if (move.route_b) {
        place(a, move.a_position, move.a_first_position, *move.route_b, move.added[1]);
    } else {
        ReturnToUnassigned(*folder_, a);
    }
    // An order that came from a route and found no place goes back to the unassigned ones. If b
    // was unassigned and is refused, nothing needs doing, as it was never marked as routed.
    if (b.owner()) {
        if (!move.route_b) {
            MarkRouted(*folder_, b);
        }
    } else if (move.route_b) {
        ReturnToUnassigned(*folder_, b);
    }
    if (move.route_b && !a.owner()) {
        ReturnToUnassigned(*folder_, a);
    }
    RepriceRoutes(*objective_, move.route_a, move.route_b);
    empty(move);
    return true;
}

}  // namespace meridane::VRP
