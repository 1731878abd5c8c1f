/*
 * Searches for moves that shift one stop within its own route: a marked order, a break or a
 * renewal visit. After set_up, first_candidate and next_candidate walk the routes and their stops,
 * and evaluate_candidate tries other places for the current stop without changing the real
 * sequence, leaving the best admissible result in candidate_. apply_move carries out the move in
 * held_ on the real sequence and reprices the route. The trials of a route share bound_, which
 * accepted offers tighten, and a kept copy of the sequence, which must be dropped before that
 * sequence changes.
 */
#include "vrp/engine/search/SingleIntra.h"

#include <algorithm>
#include <tuple>

#include "platform/os/memory.h"

#include "route/types/TimeWindowPair.h"
#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/RouteTrial.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Neighborhood.h"

namespace meridane::VRP {

namespace {

bool IsOrder(const Stop* stop) noexcept {
    return stop && stop->kind() == kOrderStop;
}

// The cast is unchecked, so the stop must be an order stop.
const Order& OrderOf(const Stop& stop) noexcept {
    return static_cast<const Order_stop&>(stop).order();
}

bool HasWindows(const Stop& stop) noexcept {
    return stop.time_windows() && stop.time_windows()->count > 0;
}

// A position whose stop repeats the order stop before it (same node and windows) gives the sequence that
// the position before it gave.
bool RepeatsPrevious(const Route_segment& sequence, int32_t k) noexcept {
    // k must be at least 1, since the stop before it is read.
    const Stop* before = sequence.stop_at(k - 1);
    return IsOrder(before) && HasWindows(*before) &&
           static_cast<const Order_stop*>(before)->same_as(*sequence.stop_at(k));
}

// Without a provider, or with a stop that has no node, the time is 0, so such a leg does not count
// as far.
double TravelTime(Impedance_calc* calc, uint32_t from, uint32_t to) noexcept {
    double time = 0.0;
    double distance = 0.0;
    if (calc && from != kNoNode && to != kNoNode) {
        calc->query(from, to, time, distance);
    }
    return time;
}

}  // namespace

Single_intra::~Single_intra() {
    drop_kept_copy();
    HeapRelease(heap_, list_);
}

Status Single_intra::set_up() noexcept {
    reset_counts();
    drop_kept_copy();
    held_ = Relocation{};
    candidate_ = Relocation{};
    HeapRelease(heap_, list_);
    // The first and last stops of a sequence are never listed, hence the 2; the floor of 1 keeps
    // the request from being empty. With at most 12 stops the list holds 10.
    list_capacity_ = std::max(neighborhood_->most_stops() - 2, 1);
    list_ = static_cast<Stop**>(HeapAllocate(heap_, sizeof(Stop*) * size_t(list_capacity_)));
    list_count_ = 0;
    return list_ ? kOk : kOutOfMemory;
}

void Single_intra::fill_list(int32_t position) noexcept {
    Route& route = *neighborhood_->route_at(position);
    const Route_segment& sequence = *route.sequence();
    drop_kept_copy();
    list_count_ = 0;
    // The list is filled from the back of the route and next_candidate takes from its end, so
    // stops come up in route order: with positions 1, 2 and 3 eligible the list is 3, 2, 1 and
    // position 1 is tried first. Breaks and renewal visits always qualify, orders only when
    // marked.
    for (int32_t p = sequence.count() - 2; p >= 1 && list_count_ < list_capacity_; --p) {
        Stop* stop = sequence.stop_at(p);
        if (stop->kind() == kBreakStop || stop->kind() == kRenewalStop ||
            (IsOrder(stop) && OrderOf(*stop).marked)) {
            list_[list_count_++] = stop;
        }
    }
    // The bound starts afresh for each route: its present cost if only improvements count,
    // otherwise no limit.
    bound_ = improving_only_ ? route.cost : kOpen;
}

bool Single_intra::first_candidate(Move_record&, const Folder_obj&, bool) noexcept {
    if (neighborhood_->route_count() == 0) {
        return false;
    }
    cursor_ = 0;
    fill_list(0);
    current_ = nullptr;
    // True says only that there are routes to look at; next_candidate may still find no stop in
    // them.
    return true;
}

bool Single_intra::next_candidate() noexcept {
    if (cursor_ < 0) {
        return false;
    }
    // Routes without an eligible stop are passed over. After the last route the cursor turns
    // negative, so further calls keep returning false.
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

bool Single_intra::evaluate_candidate(Move_record& record, Folder_obj& result) noexcept {
    result = Folder_obj{};
    // With the cost open, the first admissible result has only this placeholder to beat.
    result.cost = kOpen;
    empty(candidate_);
    if (!current_) {
        return false;
    }
    switch (current_->kind()) {
        case kOrderStop:
            // The first order of a pair moves alone, while its second stays. A single order or the
            // second of a pair goes to evaluate_order, which may move the first as well.
            return current_->related_after() ? evaluate_first_of_pair(*current_, record, result)
                                             : evaluate_order(*current_, record, result);
        case kBreakStop:
            return evaluate_break(*current_, record, result);
        case kRenewalStop:
            return evaluate_renewal(*current_, record, result);
        default:
            return false;
    }
}

void Single_intra::empty(Relocation& move) noexcept {
    move = Relocation{};
}

// The starting places are read from the stops themselves, so this must run before the real
// sequence changes. A removed stop has no destination and an added one no origin, both written as
// kNoIndex.
void Single_intra::describe(const Relocation& move, Move_record& record) noexcept {
    record.count = 0;
    const int32_t index = move.route->route_index;
    if (move.stop) {
        record.add(move.stop, index, move.stop->position, index, move.position);
    }
    if (move.first) {
        record.add(move.first, index, move.first->position, index, move.first_position);
    }
    for (Stop* removed : move.removed) {
        if (removed) {
            record.add(removed, index, removed->position, kNoIndex, kNoIndex);
        }
    }
    if (move.added) {
        record.add(move.added, kNoIndex, kNoIndex, index, move.added->position);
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
    empty(held_);
    return true;
}

bool Single_intra::offer(Relocation& move,
                         const Route_eval& after,
                         Move_record& record,
                         Folder_obj& result) noexcept {
    const Folder_obj totals = TotalsAfter(*objective_, *move.route, after);
    // admissible judges the move by its record, so the record has to be filled first.
    describe(move, record);
    if (!admissible(record, totals) || !better(totals, result)) {
        empty(move);
        return false;
    }
    result = totals;
    // Later trials on this route, including those of other stops, are now held to this cost as
    // well.
    bound_ = std::min(bound_, after.cost);
    // The candidate takes over the move together with its reference to an added stop; a refused
    // move was emptied above.
    candidate_ = std::move(move);
    return true;
}

bool Single_intra::beyond_threshold(const Route_segment& sequence,
                                    const Stop& stop,
                                    int32_t k) const noexcept {
    const double threshold = neighborhood_->threshold();
    // An open threshold switches the test off. Written this way, a NaN does so too.
    if (!(threshold < kOpen)) {
        return false;
    }
    Impedance_calc* calc = sequence.route()->impedance();
    const Stop* u = sequence.stop_at(k - 1);
    // A break is looked through to the stop beyond it, one stop deep. Only order neighbours count,
    // so a place between a depot and a renewal visit is never too far. With a threshold of 10,
    // legs of 12 and 3 rule the place out, since one long leg is enough.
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

namespace {

// The lowest and highest insertion positions of a sequence that its anchored first and last orders allow.
void AnchorBounds(const Route_segment& sequence, int32_t& lo, int32_t& hi) noexcept {
    if (const Stop* first = sequence.first_order_stop();
        IsOrder(first) && OrderOf(*first).anchor == Order::kAnchorFirst) {
        // Inserting at the position of the first order would push it back, so the lowest place is
        // the one after it.
        lo = std::max(lo, first->position + 1);
    }
    if (const Stop* last = sequence.last_order_stop();
        IsOrder(last) && OrderOf(*last).anchor == Order::kAnchorLast) {
        // Inserting at the position of the last order puts the stop before it: with the last order
        // at 5, place 5 is still allowed and 6 is not.
        hi = std::min(hi, last->position);
    }
}

// Whether some stop at positions lo to hi of a sequence is identical to the stop.
bool AnyIdentical(const Route_segment& sequence, const Stop& stop, int32_t lo, int32_t hi) noexcept {
    if (!IsOrder(&stop) || !HasWindows(stop)) {
        return false;
    }
    const auto& order = static_cast<const Order_stop&>(stop);
    for (int32_t k = std::max(lo, 0); k <= hi && k < sequence.count(); ++k) {
        if (order.same_as(*sequence.stop_at(k))) {
            return true;
        }
    }
    return false;
}

bool Identical(const Stop& a, const Stop& b) noexcept {
    return IsOrder(&a) && static_cast<const Order_stop&>(a).same_as(b);
}

}  // namespace

bool Single_intra::evaluate_order(Stop& s, Move_record& record, Folder_obj& result) noexcept {
    const Order& order = OrderOf(s);
    // An anchored order is tied to its end of the route, so no other place is tried.
    if (order.anchor != Order::kNoAnchor) {
        return false;
    }
    Route_segment& sequence = *s.owner();
    const int32_t p = s.position;
    // The cheap way: the stop is taken out of a copy shared by successive trials. It must be
    // handed back afterwards, whatever the outcome, so that the next trial can use the copy.
    if (Ref<Stop> clone = take_from_kept_copy(sequence, p)) {
        Stop* const none[2] = {nullptr, nullptr};
        const bool found = relocate_order(s, *kept_copy_, *clone, nullptr, nullptr, none, record, result);
        return_to_kept_copy(std::move(clone), p);
        return found;
    }
    // Otherwise a fresh copy is made with the stop removed, along with the first order of its
    // pair, if any, and the stops that the removal drops.
    Trial_removal trial;
    if (!trial.make(sequence, p)) {
        return false;
    }
    Stop* f = trial.first ? s.related_before() : nullptr;
    return relocate_order(s, *trial.copy, *trial.stop, f, trial.first, trial.dropped, record, result);
}

bool Single_intra::relocate_order(Stop& s,
                                  Route_segment& copy,
                                  Stop& clone,
                                  Stop* f,
                                  Stop* first,
                                  Stop* const* dropped,
                                  Move_record& record,
                                  Folder_obj& result) noexcept {
    Route& route = *s.owner()->route();
    const int32_t p = s.position;
    const int32_t fp = f ? f->position : kNoIndex;
    // An unmarked first order has to stay where it is, so the second can only go after it.
    const bool firstFixed = f && !OrderOf(*f).marked;
    int32_t lo = firstFixed ? fp + 1 : 1;
    int32_t hi = copy.count() - 1;
    AnchorBounds(copy, lo, hi);
    bool identical = false;
    if (f) {
        // The lowest position moves past every stop of the range identical to the first order, as in
        // transfer and insertion; the second goes directly before a run of stops identical to it.
        if (HasWindows(*first)) {
            for (int32_t k = lo; k <= hi; ++k) {
                if (Identical(*first, *copy.stop_at(k))) {
                    lo = k + 1;
                }
            }
        }
        identical = AnyIdentical(copy, clone, lo, hi);
    }
    auto* stop = static_cast<Order_stop*>(&clone);
    bool found = false;
    for (int32_t k = lo; k <= hi; ++k) {
        // Identical stops are interchangeable, so one place stands for a run of them. With A, X,
        // X, B at positions 1 to 4 and another X to insert as the second of a pair, only place 2,
        // directly before the run, is tried.
        if (!identical ? RepeatsPrevious(copy, k)
                       : !(Identical(clone, *copy.stop_at(k)) && !Identical(clone, *copy.stop_at(k - 1)))) {
            continue;
        }
        if (beyond_threshold(copy, s, k)) {
            continue;
        }
        ++evaluations_;
        Stop* extra = nullptr;
        Route_eval after;
        // bound_ lets the evaluation refuse places that cost too much; fp passes on where the
        // first order stands now.
        if (!route.eval_stop_insertion(&copy, stop, k, &extra, after, bound_, 0, fp)) {
            continue;
        }
        // Positions are read back from the clones, not taken from k, because the evaluation may
        // settle on others for the stop and its first order. The move itself names the real stops
        // s and f.
        Relocation move{&route,
                        kOrder,
                        &s,
                        f,
                        stop->position,
                        f ? first->position : kNoIndex,
                        {dropped[0], dropped[1]},
                        Ref<Stop>::adopt(extra)};
        if (firstFixed && first->position != fp) {
            empty(move);
            continue;
        }
        // Putting the stop back at p is still a change if a visit was added or dropped or the
        // first order moved.
        const bool changed = extra || dropped[0] || stop->position != p || (f && first->position != fp);
        if (!changed) {
            empty(move);
            continue;
        }
        // offer stands on the left so that it runs even when an earlier place was already
        // accepted.
        found = offer(move, after, record, result) || found;
    }
    return found;
}

Ref<Stop> Single_intra::take_from_kept_copy(const Route_segment& sequence, int32_t position) noexcept {
    // The kept copy serves only plain routes: with breaks, renewals, a zone or a first order in
    // play, one removal could alter more than the one stop that is put back later. An empty result
    // sends the caller to a fresh copy.
    if (sequence.break_count() > 0 || sequence.route()->renewal_count() > 0 || sequence.zone() ||
        sequence.stop_at(position)->related_before()) {
        return {};
    }
    // Every change of a sequence schedules it again: a copy made at the same schedule count is current.
    if (kept_copy_ && (kept_source_ != &sequence || kept_schedules_ != sequence.schedule_count() ||
                       kept_copy_->count() + (kept_out_ ? 1 : 0) != sequence.count())) {
        drop_kept_copy();
    }
    if (!kept_copy_) {
        kept_copy_.reset(Route_segment::clone(sequence));
        if (!kept_copy_) {
            return {};
        }
        kept_source_ = &sequence;
        kept_schedules_ = sequence.schedule_count();
    }
    // The copy's clone of the stop, counted in the whole sequence: the stop left out of it, if any, stands
    // in the copy's numbering at its position.
    const int32_t out = kept_out_ ? kept_out_->position : kNoIndex;
    // This stop is the one already out of the copy, so nothing has to change.
    if (position == out) {
        return std::move(kept_out_);
    }
    // Positions after the missing stop are one lower in the copy: with stop 2 out, stop 5 stands
    // at 4 while stop 1 is still at 1.
    Ref<Stop> clone =
        Ref<Stop>::share(kept_copy_->stop_at(kept_out_ && position > out ? position - 1 : position));
    uint32_t bits;
    if (kept_out_) {
        // The stop left out last time goes back in as the new one comes out, so the copy is again
        // one stop short.
        bits = kept_copy_->exchange_stop(kept_out_, clone);
        kept_out_.reset();
    } else {
        Stop* removed[1] = {clone};
        int32_t dropped[2] = {kNoIndex, kNoIndex};
        int32_t gap = position;
        bits = kept_copy_->remove_stop_set(1, removed, &gap, dropped, true);
        // A removal that also drops another stop is treated as a failure, since the copy would
        // then lack more than the one stop.
        bits |= dropped[0] != kNoIndex ? violation::kInternal : 0u;
    }
    // A removal that stops short of the loads leaves what a fresh copy would not: that stop is tried on one.
    if (bits != 0 || clone->owner()) {
        clone.reset();
        drop_kept_copy();
        return {};
    }
    return clone;
}

void Single_intra::return_to_kept_copy(Ref<Stop> clone, int32_t position) noexcept {
    // The stop goes back with the next stop's removal; a copy whose clone found a place elsewhere is let go.
    if (clone->owner()) {
        clone.reset();
        drop_kept_copy();
        return;
    }
    // The trials have changed the clone's position. The next call to take_from_kept_copy relies on
    // it to know which place in the whole sequence is empty.
    clone->position = position;
    kept_out_ = std::move(clone);
}

void Single_intra::drop_kept_copy() noexcept {
    kept_copy_.reset();
    kept_source_ = nullptr;
    kept_out_.reset();
}

bool Single_intra::evaluate_first_of_pair(Stop& s, Move_record& record, Folder_obj& result) noexcept {
    Route_segment& sequence = *s.owner();
    Route& route = *sequence.route();
    const int32_t p = s.position;
    // The first order carries its pair's load to the second: before the last stop that lacks the room for
    // it, it cannot stand.
    int32_t lo = 1;
    const Qty_vector* carried = s.pair_pickup_quantity();
    // Moving the first order forward puts the pair's load on board at the stops it passes. The
    // scan runs back from p and ends at the first stop too full for it: with p = 5, a load of 4
    // and room for 2 at stop 3, lo becomes 4.
    if (sequence.tracks_loads() && carried) {
        for (int32_t k = p - 1; k >= 1 && lo == 1; --k) {
            const Qty_vector& free = sequence.stop_at(k)->work[0];
            for (int32_t d = 0; d < free.dimensions(); ++d) {
                if (free[d] < (*carried)[d]) {
                    lo = k + 1;
                    break;
                }
            }
        }
    }
    const Engine_ptr<Route_segment> copy(Route_segment::clone(sequence));
    if (!copy) {
        return false;
    }
    // Dropped before the copy goes.
    const Ref<Stop> clone = Ref<Stop>::share(copy->stop_at(p));
    bool found = false;
    const Stop* second = clone->related_after();
    // A transit violation is tolerated here, because the pair is incomplete until its first order
    // goes back in. The second must still be in the copy, since its position limits the places.
    if ((copy->remove_stop_at(p) & ~violation::kTransit) == 0 && second && second->owner() == copy.get()) {
        int32_t hi = second->position;
        AnchorBounds(*copy, lo, hi);
        // The first order goes before a whole run of stops identical to its second: with the
        // second at 6 and such stops at 4 and 5, hi becomes 4.
        if (HasWindows(*second)) {
            while (hi > lo && Identical(*second, *copy->stop_at(hi - 1))) {
                --hi;
            }
        }
        // The mirror image of relocate_order: among stops identical to the first order, only the
        // place directly after a run is tried. The range starts one lower because the test looks
        // at the stop before each place.
        const bool identical = AnyIdentical(*copy, *clone, lo - 1, hi - 1);
        for (int32_t k = lo; k <= hi; ++k) {
            if (!identical
                    ? RepeatsPrevious(*copy, k)
                    : !(Identical(*clone, *copy->stop_at(k - 1)) && !Identical(*clone, *copy->stop_at(k)))) {
                continue;
            }
            // Place p would only restore the present sequence.
            if (k == p || beyond_threshold(*copy, s, k)) {
                continue;
            }
            ++evaluations_;
            // insert_stop takes the place from the stop itself, so it has to be set for each
            // trial.
            clone->position = k;
            if (copy->insert_stop(clone) == 0) {
                const Route_eval after = RouteValues(*objective_, route, copy->summary());
                // Costs equal to the bound within the relative tolerance still pass; offer has the
                // final say.
                if (CompareDoublesRelative(after.cost, bound_) <= 0) {
                    Relocation move{&route, kOrder, &s, nullptr, k, kNoIndex, {}, {}};
                    found = offer(move, after, record, result) || found;
                }
            }
            // Undoing the trial: what the copy evaluates to without the clone is known.
            if (clone->owner() == copy.get()) {
                std::ignore = copy->remove_stop_at(k);
            }
        }
    }
    return found;
}

bool Single_intra::evaluate_break(Stop& b, Move_record& record, Folder_obj& result) noexcept {
    Route& route = *b.owner()->route();
    ++evaluations_;
    Route_eval after;
    // The route itself picks the best place for the break. With this single proposal there is
    // nothing to compare, so offer is bypassed and bound_ is neither applied nor tightened.
    const int32_t position = route.eval_intra_relocation(static_cast<Break_stop*>(&b), after);
    if (position == b.position || position == kNoIndex) {
        return false;
    }
    Relocation move{&route, kBreak, &b, nullptr, position, kNoIndex, {}, {}};
    const Folder_obj totals = TotalsAfter(*objective_, route, after);
    describe(move, record);
    if (!admissible(record, totals)) {
        return false;
    }
    result = totals;
    candidate_ = std::move(move);
    return true;
}

bool Single_intra::evaluate_renewal(Stop& v, Move_record& record, Folder_obj& result) noexcept {
    Route_segment& sequence = *v.owner();
    Route& route = *sequence.route();
    const int32_t p = v.position;
    Route_trial copy(sequence);
    if (!copy) {
        return false;
    }
    const uint32_t bits = copy->remove_stop_at(p);
    // Only a capacity violation can be cured by placing a visit elsewhere; any other one ends the
    // attempt.
    if (bits & ~violation::kCapacity) {
        return false;
    }
    Relocation move{&route, kRenewal, nullptr, nullptr, kNoIndex, kNoIndex, {&v, nullptr}, {}};
    if (bits == 0 || !sequence.tracks_loads()) {
        // Without the visit no load exceeds the capacity: the route no longer needs it.
        ++evaluations_;
        return offer(move, RouteValues(*objective_, route, copy->summary()), record, result);
    }
    // The visit is needed between its neighbouring visits: try each place there that fits, latest first.
    int32_t lo = 0;
    for (int32_t k = p - 1; k >= 1; --k) {
        if (sequence.stop_at(k)->kind() == kRenewalStop) {
            lo = k;
            break;
        }
    }
    // Places before p are numbered alike in both sequences, but later ones moved down by one, so
    // the next visit is looked up in the copy. With visits at 2, 5 and 8 and the one at 5 removed,
    // lo is 2 and hi is 7. Without neighbouring visits the ends of the route take their place.
    int32_t hi = copy->count() - 1;
    for (int32_t k = lo + 1; k < copy->count() - 1; ++k) {
        if (copy->stop_at(k)->kind() == kRenewalStop) {
            hi = k;
            break;
        }
    }
    // The places where one visit leaves both parts of the trip within the capacity.
    int32_t first = -1;
    int32_t last = -1;
    if (copy->renewal_window_for_run(lo, hi, first, last) != 1) {
        return false;
    }
    const Renewal& current = static_cast<const Renewal_stop&>(v).renewal();
    bool found = false;
    for (int32_t k = last; k >= first; --k) {
        ++evaluations_;
        Route_eval timing;
        // The route picks the renewal to visit at k, which may differ from the present one; the
        // same renewal at the same place is no move.
        Renewal* entry = route.evaluate_sequence(*copy, k, timing);
        if (!entry || (entry == &current && k == p)) {
            continue;
        }
        const Ref<Stop> visit = Ref<Stop>::adopt(entry->make_stop(nullptr));
        if (!visit) {
            continue;
        }
        visit->position = k;
        // The visit is tried in place, so that loads, breaks and windows all have their say.
        if (copy->insert_stop(visit) == 0) {
            // Each place gets its own Relocation, because offer empties or takes over the one it
            // is given. The visit is shared, so the local reference stays valid beside the
            // candidate's.
            Relocation candidate{move.route,
                                 move.kind,
                                 move.stop,
                                 move.first,
                                 move.position,
                                 move.first_position,
                                 {move.removed[0], move.removed[1]},
                                 Ref<Stop>::share(visit)};
            const Route_eval after = RouteValues(*objective_, route, copy->summary());
            // Undoing the trial, as below.
            std::ignore = copy->remove_stop_at(k);
            // The record and apply_move take the visit's place from the stop itself, so it is set
            // again after the removal.
            visit->position = k;
            found = offer(candidate, after, record, result) || found;
        } else if (visit->owner() == &*copy) {
            std::ignore = copy->remove_stop_at(k);
        }
    }
    return found;
}

bool Single_intra::apply_move() noexcept {
    // The kept copy mirrors a sequence that is about to change.
    drop_kept_copy();
    found_ = 0;
    ++applied_;
    // The held move is taken out first, so the object holds none while the route changes.
    Relocation move = std::move(held_);
    held_ = Relocation{};
    if (move.kind == kNoIndex) {
        return false;
    }
    Route& route = *move.route;
    Route_segment& sequence = *route.sequence();
    // The move was evaluated on a copy; the changes' own evaluations are in the sequence's summary, from
    // which the route is repriced below.
    if (move.kind == kBreak) {
        std::ignore = sequence.move_stop(move.stop, move.position);
    } else if (move.kind == kRenewal) {
        // The new place was found with the old visit already gone, so the removal has to come
        // before the insertion.
        std::ignore = sequence.remove_stop_at(move.removed[0]->position);
        if (move.added) {
            std::ignore = sequence.insert_stop(move.added);
        }
    } else if (move.stop->related_after()) {
        std::ignore = sequence.remove_stop_at(move.stop->position);
        move.stop->position = move.position;
        // When a visit comes along, the two stops are handed over in ascending order of position.
        Stop* stops[2] = {move.stop, move.added.get()};
        if (move.added && move.added->position < move.position) {
            std::swap(stops[0], stops[1]);
        }
        std::ignore = sequence.insert_stops(move.added ? 2 : 1, stops);
    } else {
        auto* stop = static_cast<Order_stop*>(move.stop);
        // The removal needs the stop's old position, so the new positions are written only
        // afterwards, for the insertion to read.
        std::ignore = route.remove_order_stop(stop, move.removed);
        stop->position = move.position;
        if (move.first) {
            move.first->position = move.first_position;
        }
        std::ignore = route.insert_order_stop(stop, move.added);
    }
    // Repricing comes last because it reads the summary that the changes above leave behind.
    RepriceRoutes(*objective_, &route, nullptr);
    empty(move);
    return true;
}

}  // namespace meridane::VRP
