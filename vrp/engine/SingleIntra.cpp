/*
 * Searches for better positions inside one route: a break, a marked order, or an order pair goes
 * elsewhere in the same sequence. Stops to move are popped route by route from a list, and
 * evaluate_candidate tries their positions on a copy of the sequence, so the real one stays
 * untouched until apply_move. Order trials are priced by offer, which stores the best one in
 * candidate_ and tightens bound_; breaks are compared in a loop of their own. describe_move,
 * discard_move and apply_move work on held_ instead. set_up must succeed before the first
 * candidate is drawn, because it allocates the list.
 */
#include "vrp/engine/SingleIntra.h"

#include <algorithm>

#include "platform/os/memory.h"

#include "route/ImpedanceCalc.h"
#include "route/TimeWindowPair.h"
#include "vrp/engine/Folder.h"
#include "vrp/engine/Neighborhood.h"
#include "vrp/engine/Order.h"
#include "vrp/engine/Route.h"
#include "vrp/engine/RouteSegment.h"
#include "vrp/engine/Stop.h"

namespace meridane::VRP {

namespace {

bool IsOrder(const Stop* stop) noexcept {
    return stop && stop->kind() == kOrderStop;
}

// The cast is unchecked, so IsOrder must have accepted the stop first.
const Order& OrderOf(const Stop& stop) noexcept {
    return static_cast<const Order_stop&>(stop).order();
}

bool HasWindows(const Stop& stop) noexcept {
    return stop.time_windows() && stop.time_windows()->count > 0;
}

// A position whose stop repeats the order stop before it (same node and windows) gives the sequence that
// the position before it gave.
bool RepeatsPrevious(const Route_segment& sequence, int32_t k) noexcept {
    // Needs k of at least 1, since the stop before it is read.
    const Stop* before = sequence.stop_at(k - 1);
    return IsOrder(before) && HasWindows(*before) &&
           static_cast<const Order_stop*>(before)->same_as(*sequence.stop_at(k));
}

// Stays 0 without a calculator or when either end has no node, so such a leg never exceeds a
// non-negative threshold.
double TravelTime(Impedance_calc* calc, uint32_t from, uint32_t to) noexcept {
    double time = 0.0;
    double distance = 0.0;
    if (calc && from != kNoNode && to != kNoNode) {
        calc->query(from, to, time, distance);
    }
    return time;
}

}  // namespace

// Only the array is released; the stops listed in it belong to the sequences.
Single_intra::~Single_intra() {
    HeapRelease(heap_, list_);
}

int32_t Single_intra::set_up() noexcept {
    Move_category::set_up();
    held_ = Relocation{};
    candidate_ = Relocation{};
    // Releasing the old list first lets set_up run again for another neighborhood. The two end
    // stops are never listed, hence the minus 2: 12 stops give 10 entries, and a 2-stop route
    // still gives 1, so the allocation is never of zero size.
    HeapRelease(heap_, list_);
    list_capacity_ = std::max(neighborhood_->most_stops() - 2, 1);
    list_ = static_cast<Stop**>(HeapAllocate(heap_, sizeof(Stop*) * size_t(list_capacity_)));
    list_count_ = 0;
    return list_ ? kOk : kOutOfMemory;
}

// Collects the route's movable stops from back to front. next_candidate pops from the end of the
// list, so they come out in ascending position.
void Single_intra::fill_list(int32_t position) noexcept {
    Route& route = *neighborhood_->route_at(position);
    const Route_segment& sequence = *route.sequence();
    list_count_ = 0;
    for (int32_t p = sequence.count() - 2; p >= 1 && list_count_ < list_capacity_; --p) {
        Stop* stop = sequence.stop_at(p);
        if (stop->kind() == kBreakStop || stop->kind() == kRenewalStop ||
            (IsOrder(stop) && OrderOf(*stop).marked)) {
            list_[list_count_++] = stop;
        }
    }
    // With improving_only_ set, a trial must not cost more than the route does now; otherwise the
    // first trial is unrestricted. The bound then holds for all order stops of this route until
    // the next fill.
    bound_ = improving_only_ ? route.cost : kOpen;
}

bool Single_intra::first_candidate(Move_record&, const Folder_obj&, bool) noexcept {
    if (neighborhood_->route_count() == 0) {
        return false;
    }
    cursor_ = 0;
    fill_list(0);
    current_ = nullptr;
    return true;
}

bool Single_intra::next_candidate() noexcept {
    // kNoIndex is negative, so once the routes are used up each further call ends here.
    if (cursor_ < 0) {
        return false;
    }
    // A loop rather than a single test, because several routes in a row may have nothing to move.
    while (list_count_ == 0) {
        if (++cursor_ >= neighborhood_->route_count()) {
            cursor_ = kNoIndex;
            current_ = nullptr;
            return false;
        }
        fill_list(cursor_);
    }
    current_ = list_[--list_count_];
    return true;
}

// Clears the result and candidate_ before anything is tried, so a false return leaves an open cost
// and no relocation. An order with a partner after it moves alone, ahead of that partner; any
// other order goes through evaluate_order, which may take its predecessor along.
bool Single_intra::evaluate_candidate(Move_record& record, Folder_obj& result) noexcept {
    result = Folder_obj{};
    result.cost = kOpen;
    candidate_ = Relocation{};
    if (!current_) {
        return false;
    }
    switch (current_->kind()) {
        case kOrderStop:
            return current_->related_after() ? evaluate_first_of_pair(*current_, record, result)
                                             : evaluate_order(*current_, record, result);
        case kBreakStop:
            return evaluate_break(*current_, record, result);
        default:
            // Renewal visits stay where the loading put them.
            return false;
    }
}

// Writes one entry per affected stop. The old positions are read from the stops themselves, so
// this must run before the move is applied.
void Single_intra::describe(const Relocation& move, Move_record& record) noexcept {
    record.count = 0;
    const int32_t index = move.route->route_index;
    if (move.stop) {
        record.append(move.stop, index, move.stop->position, index, move.position);
    }
    if (move.first) {
        record.append(move.first, index, move.first->position, index, move.first_position);
    }
    for (Stop* removed : move.removed) {
        if (removed) {
            record.append(removed, index, removed->position, kNoIndex, kNoIndex);
        }
    }
}

bool Single_intra::describe_move(Move_record& record) noexcept {
    if (held_.kind == kNoIndex) {
        return false;
    }
    describe(held_, record);
    return true;
}

bool Single_intra::discard_move() noexcept {
    found_ = 0;
    held_ = Relocation{};
    return true;
}

// Filters from cheap to dear: the route's own cost against bound_, then the folder totals, and
// only then the record with its admissibility test. The record is rewritten before the last tests,
// so a refused trial also leaves its mark there; describe_move rebuilds it from held_.
bool Single_intra::offer(const Relocation& move,
                         const Route_segment& trial,
                         Move_record& record,
                         Folder_obj& result) noexcept {
    double costs[2];
    const Sequence_summary& summary = trial.summary();
    objective_->evaluate_route(*move.route, summary.orders, summary.times, costs);
    // A relocation that cannot beat the best one of the route (or, improving only, the route as it is) is
    // not worth its record.
    if (CompareDoublesRelative(costs[0], bound_) > 0) {
        return false;
    }
    const Folder_obj totals = TotalsWithRoute(*objective_, *move.route, summary);
    describe(move, record);
    if (!admissible(record, totals) || !better(totals, result)) {
        return false;
    }
    // These three change together: later trials must beat both the totals and the route cost of
    // the candidate stored here.
    result = totals;
    bound_ = costs[0];
    candidate_ = move;
    return true;
}

// Tells whether placing the stop between k - 1 and k of the shortened copy makes a leg to a
// neighbouring order longer than the threshold. An open threshold switches the test off.
bool Single_intra::beyond_threshold(const Route_segment& sequence,
                                    const Stop& stop,
                                    int32_t k) const noexcept {
    const double threshold = neighborhood_->threshold();
    if (!(threshold < kOpen)) {
        return false;
    }
    Impedance_calc* calc = sequence.route()->impedance();
    const Stop* u = sequence.stop_at(k - 1);
    // A break is looked through to the stop beyond it, so that the leg is measured between places
    // actually driven to.
    if (u->kind() == kBreakStop && k >= 2) {
        u = sequence.stop_at(k - 2);
    }
    if (IsOrder(u) && TravelTime(calc, u->node_id(), stop.node_id()) > threshold) {
        return true;
    }
    const Stop* w = sequence.stop_at(k);
    if (w->kind() == kBreakStop && k + 1 < sequence.count()) {
        w = sequence.stop_at(k + 1);
    }
    return IsOrder(w) && TravelTime(calc, stop.node_id(), w->node_id()) > threshold;
}

// Moves an order, together with its predecessor if that stands on the same sequence. The stops are
// taken out of a copy once, then put in and taken out again for each position. Anchored orders
// never move.
bool Single_intra::evaluate_order(Stop& s, Move_record& record, Folder_obj& result) noexcept {
    const Order& order = OrderOf(s);
    if (order.anchor != Order::kNoAnchor) {
        return false;
    }
    Route_segment& sequence = *s.owner();
    Trial_removal trial;
    if (!trial.make(sequence, s.position)) {
        return false;
    }
    Route_segment& copy = *trial.copy;
    Stop* f = s.related_before() && s.related_before()->owner() == &sequence ? s.related_before() : nullptr;
    const int32_t p = s.position;
    const int32_t fp = f ? f->position : kNoIndex;
    int32_t lo = 1;
    // The highest insertion index puts the stop just before the last one. With stop 2 of a 5-stop
    // route removed, the copy has 4 stops, k runs from 1 to 3, and k = 2 is skipped as the old
    // place. Orders anchored first or last narrow this range so that they keep their ends.
    int32_t hi = copy.count() - 1;
    if (const Stop* first = copy.first_order_stop();
        IsOrder(first) && OrderOf(*first).anchor == Order::kAnchorFirst) {
        lo = std::max(lo, first->position + 1);
    }
    if (const Stop* last = copy.last_order_stop();
        IsOrder(last) && OrderOf(*last).anchor == Order::kAnchorLast) {
        hi = std::min(hi, last->position);
    }
    // The move names the real stops, not the copy's, because apply_move works on the real
    // sequence.
    Relocation move{
        sequence.route(), kOrder, &s, f, kNoIndex, kNoIndex, {trial.dropped[0], trial.dropped[1]}};
    // If a renewal was dropped along with the stop, going back to the old position gives a
    // different route, so that position must be tried too.
    const bool changedRenewals = trial.dropped[0] != nullptr;
    bool found = false;
    if (!f || !trial.first) {
        for (int32_t k = lo; k <= hi; ++k) {
            ++evaluations_;
            if ((k == p && !changedRenewals) || RepeatsPrevious(copy, k) || beyond_threshold(copy, s, k)) {
                continue;
            }
            trial.stop->position = k;
            if (copy.insert_stop(trial.stop) == 0) {
                move.position = k;
                // offer stands on the left so that it runs even after an earlier success.
                found = offer(move, copy, record, result) || found;
            }
            // A refused insertion may or may not leave the stop in the copy; ownership decides
            // whether it has to be taken out before the next position.
            if (trial.stop->owner() == &copy) {
                copy.remove_stop_at(k);
            }
        }
        return found;
    }
    // A pair: its first order goes to a, the second after it; an unmarked first order keeps its place.
    const bool firstFixed = !OrderOf(*f).marked;
    const int32_t aLo = firstFixed ? fp : lo;
    const int32_t aHi = firstFixed ? fp : hi;
    for (int32_t a = aLo; a <= aHi; ++a) {
        if (a > copy.count() - 1 || (!firstFixed && RepeatsPrevious(copy, a))) {
            continue;
        }
        trial.first->position = a;
        // Other violation bits are tolerated here, since only the complete pair is judged.
        if (copy.insert_stop(trial.first) & violation::kInternal) {
            continue;
        }
        // Inserting the first order shifts later positions by one, hence hi + 1. Take a pair at 1
        // and 3 of a 6-stop route: the copy keeps 4 stops, hi is 3, and with a = 1 back in place b
        // runs from 2 to 4, skipping 3 as the present arrangement.
        for (int32_t b = a + 1; b <= std::min(hi + 1, copy.count() - 1); ++b) {
            ++evaluations_;
            if ((a == fp && b == p && !changedRenewals) || beyond_threshold(copy, s, b)) {
                continue;
            }
            trial.stop->position = b;
            if (copy.insert_stop(trial.stop) == 0) {
                move.position = b;
                move.first_position = a;
                found = offer(move, copy, record, result) || found;
            }
            if (trial.stop->owner() == &copy) {
                copy.remove_stop_at(b);
            }
        }
        if (trial.first->owner() == &copy) {
            copy.remove_stop_at(trial.first->position);
        }
    }
    return found;
}

// Moves the first order of a pair while the second keeps its place. It uses its own clone of the
// sequence and bounds the search by the partner's position.
bool Single_intra::evaluate_first_of_pair(Stop& s, Move_record& record, Folder_obj& result) noexcept {
    Route_segment& sequence = *s.owner();
    const int32_t p = s.position;
    Route_segment* copy = Route_segment::clone(sequence);
    if (!copy) {
        return false;
    }
    Stop* clone = copy->stop_at(p);
    // This extra reference keeps the cloned stop alive while it is out of the copy; it is dropped
    // before the copy is deleted.
    clone->add_ref();
    bool found = false;
    if ((copy->remove_stop_at(p) & ~violation::kTransit) == 0 && clone->related_after() &&
        clone->related_after()->owner() == copy) {
        // Read after the removal, so inserting at hi lands directly before the partner. With the
        // pair at 1 and 4 the partner has moved to 3, and k runs from 1 to 3.
        int32_t hi = clone->related_after()->position;
        int32_t lo = 1;
        if (const Stop* first = copy->first_order_stop();
            IsOrder(first) && OrderOf(*first).anchor == Order::kAnchorFirst) {
            lo = std::max(lo, first->position + 1);
        }
        if (const Stop* last = copy->last_order_stop();
            IsOrder(last) && OrderOf(*last).anchor == Order::kAnchorLast) {
            hi = std::min(hi, last->position);
        }
        const Relocation base{sequence.route(), kOrder, &s, nullptr, kNoIndex, kNoIndex, {}};
        for (int32_t k = lo; k <= hi; ++k) {
            ++evaluations_;
            if (k == p || RepeatsPrevious(*copy, k) || beyond_threshold(*copy, s, k)) {
                continue;
            }
            clone->position = k;
            if (copy->insert_stop(clone) == 0) {
                Relocation move = base;
                move.position = k;
                found = offer(move, *copy, record, result) || found;
            }
            if (clone->owner() == copy) {
                copy->remove_stop_at(k);
            }
        }
    }
    clone->drop_ref();
    platform::mem::Delete(copy);
    return found;
}

// Slides the break through the inner positions of a single copy. Each move_stop starts from where
// the last trial left the break, so nothing is put back between trials.
bool Single_intra::evaluate_break(Stop& b, Move_record& record, Folder_obj& result) noexcept {
    Route_segment& sequence = *b.owner();
    const int32_t p = b.position;
    Route_segment* copy = Route_segment::clone(sequence);
    if (!copy) {
        return false;
    }
    Stop* clone = copy->stop_at(p);
    Route& route = *sequence.route();
    // The best position over the whole route, the current one included: only a strictly better one moves.
    Folder_obj best = objective_->totals;
    int32_t bestPosition = p;
    for (int32_t k = 1; k + 1 < copy->count(); ++k) {
        if (k == p) {
            continue;
        }
        ++evaluations_;
        const uint32_t bits = copy->move_stop(clone, k);
        if ((bits & violation::kInternal) || copy->evaluate(true) != 0) {
            continue;
        }
        const Folder_obj totals = TotalsWithRoute(*objective_, route, copy->summary());
        if (better(totals, best)) {
            best = totals;
            bestPosition = k;
        }
    }
    platform::mem::Delete(copy);
    // No position beat the current totals, so there is no move to report.
    if (bestPosition == p) {
        return false;
    }
    const Relocation move{&route, kBreak, &b, nullptr, bestPosition, kNoIndex, {}};
    describe(move, record);
    if (!admissible(record, best)) {
        return false;
    }
    result = best;
    candidate_ = move;
    return true;
}

// Carries out the held relocation on the real sequence and reprices the route. held_ is emptied
// first, so a repeated call finds nothing to apply.
bool Single_intra::apply_move() noexcept {
    found_ = 0;
    ++applied_;
    const Relocation move = held_;
    held_ = Relocation{};
    if (move.kind == kNoIndex) {
        return false;
    }
    Route_segment& sequence = *move.route->sequence();
    if (move.kind == kBreak) {
        sequence.move_stop(move.stop, move.position);
        sequence.evaluate(true);
    } else if (move.stop->related_after()) {
        sequence.remove_stop_at(move.stop->position);
        move.stop->position = move.position;
        sequence.insert_stop(move.stop);
    } else {
        Stop* stops[2] = {move.first, move.stop};
        // Without a first order the list starts at the second entry, so no null stop is passed on.
        Stop* const* moving = move.first ? stops : stops + 1;
        const int32_t n = move.first ? 2 : 1;
        sequence.remove_stop_set(n, moving, nullptr, nullptr, true);
        if (move.first) {
            // Positions are set only after the removal. They count in the finished sequence with
            // the first order already in, which is why it precedes its partner in the array.
            move.first->position = move.first_position;
        }
        move.stop->position = move.position;
        sequence.insert_stops(n, moving);
    }
    RepriceRoutes(*objective_, move.route, nullptr);
    return true;
}

}  // namespace meridane::VRP
