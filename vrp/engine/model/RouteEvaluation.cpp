// The route's evaluations for insertion and moves: where, and at what cost, a stop can join the route.
#include <algorithm>

#include "route/types/TimeWindowPair.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/RouteTrial.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

namespace {

// Every same_as comparison below is made only after one of the two stops passes this test, so a
// stop without windows is never used to skip a position as a repeat.
bool HasWindows(const Stop* stop) noexcept {
    return stop->time_windows()->count > 0;
}

// The cast is unchecked, so the stop must be an order stop. AnchorOf passes it the stops named by
// first_order_stop and last_order_stop, which evaluate picks from order stops only.
Order& OrderOf(const Stop* stop) noexcept {
    return static_cast<const Order_stop*>(stop)->order();
}

int32_t AnchorOf(const Stop* stop) noexcept {
    return OrderOf(stop).anchor;
}

// The stop at k is an order identical to the one before it: inserting between them repeats an evaluation.
bool BetweenIdentical(const Route_segment& q, int32_t k) noexcept {
    // Needs k of at least 1. At k = 1 this is the start depot, which the kind test rejects before
    // the cast to an order stop can happen.
    const Stop* before = q.stop_at(k - 1);
    return before->kind() == kOrderStop && HasWindows(before) &&
           static_cast<const Order_stop*>(before)->same_as(*q.stop_at(k));
}

bool SameAs(const Order_stop& stop, const Route_segment& q, int32_t k) noexcept {
    return stop.same_as(*q.stop_at(k));
}

// The comparison is per dimension and an exact fit passes: (3, 2) fits into (3, 2), but not into
// (3, 1), where the second dimension fails.
bool Fits(const Qty_vector& quantity, const Qty_vector& free) noexcept {
    for (int32_t d = 0; d < quantity.dimensions(); ++d) {
        if (quantity[d] > free[d]) {
            return false;
        }
    }
    return true;
}

// An unheld stop takes its order's service time only when a sequence takes it: the evaluations need it
// before.
void Prepare(Order_stop& stop) noexcept {
    stop.prepare_for_route();
    // summary_with_stops adds the service time of both stops of a pair, so an unheld partner must
    // be prepared too. A held one was prepared by take when its sequence took it.
    if (stop.related_before_stop && !stop.related_before_stop->owner()) {
        stop.related_before_stop->prepare_for_route();
    }
}

// Whether a trial copy's evaluation got through its schedule, so that its summary can be evaluated on: only
// the trip-time limit or the loads (which a renewal visit is to cure) may have failed.
bool Scheduled(uint32_t bits) noexcept {
    // schedule raises the trip-time bit as its last step and the loads are worked out after it, so
    // with only these two bits set the time block is complete. Any other bit, such as the transit
    // one, means that schedule returned early and left later fields unset.
    return (bits & ~(violation::kTripTime | violation::kCapacity)) == 0;
}

// The unheld related-before stop of a pair's second stop; null for a stop without one.
Order_stop* UnheldPartner(const Order_stop& stop) noexcept {
    // A partner that some sequence already holds counts as none here, so the second stop of such a
    // pair is evaluated like a single stop.
    Order_stop* partner = stop.related_before_stop;
    return partner && !partner->owner() ? partner : nullptr;
}

}  // namespace

bool IsBetter(double cost,
              double plainCost,
              int32_t legs,
              double bestCost,
              double bestPlain,
              int32_t bestLegs) noexcept {
    const bool open = cost >= kOpen;
    const bool bestOpen = bestCost >= kOpen;
    // Open costs are settled before the relative comparisons, which are left to finite numbers. A
    // finite 120 replaces an open best, an open trial loses to a finite 120, and two open ones
    // with 4 and 6 legs go to the one with 4.
    if (open || bestOpen) {
        return open && bestOpen ? legs < bestLegs : bestOpen;
    }
    // Costs within the tolerance count as equal and fall through, so rounding noise cannot outvote
    // the plain cost or the legs.
    if (const int32_t c = CompareDoublesRelative(cost, bestCost); c != 0) {
        return c < 0;
    }
    if (const int32_t c = CompareDoublesRelative(plainCost, bestPlain); c != 0) {
        return c < 0;
    }
    return legs < bestLegs;
}

// Fills the whole record from the same two blocks that were priced, so that a later IsBetter
// compares legs that belong to the cost. The return value is the penalised cost, which callers
// test against their limit.
double Route::price(const Order_block& orders, const Time_block& times, Route_eval& record) const noexcept {
    double costs[2];
    objective_->calculator().compute(*this, orders, times, costs);
    record.orders = orders;
    record.times = times;
    record.cost = costs[0];
    record.plain_cost = costs[1];
    return costs[0];
}

double Route::price(const Route_segment& q, Route_eval& record) const noexcept {
    return price(q.summary().orders, q.summary().times, record);
}

// Candidate positions.

bool Route::candidate_range(const Route_segment& q, Order_stop& s, int32_t& lo, int32_t& hi) noexcept {
    // Positions are insertion slots: slot k puts the new stop before the one now held at k. With 5
    // stops held the slots are 1 to 4, so nothing goes before the start depot or after the end
    // depot.
    lo = 1;
    hi = q.count() - 1;
    const int32_t anchor = s.order().anchor;
    if (const Stop* first = q.first_order_stop()) {
        if (AnchorOf(first) == Order::kAnchorFirst) {
            if (anchor == Order::kAnchorFirst) {
                // Two orders that both demand to be first cannot share a route. The reason is
                // recorded on the order because no position could help.
                s.order().mark(violation::kAnchor);
                return false;
            }
            lo = std::max(first->position + 1, 1);
        } else if (anchor == Order::kAnchorFirst) {
            // The new stop must come before every held order but may follow a leading break: with
            // the first order at 2, slots 1 and 2 remain.
            hi = std::min(hi, first->position);
        }
    }
    if (const Stop* last = q.last_order_stop()) {
        if (AnchorOf(last) == Order::kAnchorLast) {
            if (anchor == Order::kAnchorLast) {
                s.order().mark(violation::kAnchor);
                return false;
            }
            // Slot last->position is still allowed, since inserting there pushes the last-anchored
            // stop up by one and keeps it last.
            hi = std::min(hi, last->position);
        } else if (anchor == Order::kAnchorLast) {
            lo = std::max(lo, last->position + 1);
        }
    }
    // The anchors of both ends can leave an empty range. That also returns false, but without a
    // mark on the order.
    return lo <= hi;
}

// Writes the slots worth evaluating into positions_a_ and returns their count, 0 when the anchors
// leave none. best_insertion then reads exactly that many entries, so the two calls must follow
// each other without another use of the array.
int32_t Route::collect_candidates(const Route_segment& q, Order_stop& s) noexcept {
    int32_t lo = 0;
    int32_t hi = 0;
    if (!candidate_range(q, s, lo, hi)) {
        return 0;
    }
    int32_t n = 0;
    auto add = [&](int32_t k) {
        if (n < position_capacity_) {
            positions_a_[n++] = k;
        }
    };
    if (const Order_stop* partner = UnheldPartner(s)) {
        // The pair's first stop goes before the second: past every stop identical to it.
        if (HasWindows(partner)) {
            // k runs on from the original lo while lo itself moves, so lo ends one past the last
            // match: identical stops at 3 and 5 give lo = 6. If that passes hi, no candidate is
            // left.
            for (int32_t k = lo; k <= hi; ++k) {
                if (SameAs(*partner, q, k)) {
                    lo = k + 1;
                }
            }
        }
        // Next to stops identical to the second stop only the position that starts their run counts.
        if (HasWindows(&s)) {
            for (int32_t k = lo; k <= hi; ++k) {
                // With identical stops at 4, 5 and 6 only slot 4 is added, because stop 3 differs.
                // Slots 5 and 6 would give the same order of visits.
                if (SameAs(s, q, k) && !SameAs(s, q, k - 1)) {
                    add(k);
                }
            }
            // Without such a run the general scan below still has to offer every slot, so an empty
            // result here does not end the search.
            if (n > 0) {
                return n;
            }
        }
    }
    for (int32_t k = lo; k <= hi; ++k) {
        if (!BetweenIdentical(q, k)) {
            add(k);
        }
    }
    return n;
}

// Evaluation at one position.

uint32_t Route::eval_insertion_at(Route_segment& q,
                                  Order_stop& s,
                                  int32_t p,
                                  double limit,
                                  const Order_block* orders,
                                  Route_eval& trial,
                                  bool* tripTime) noexcept {
    Order_block own;
    // A caller that must count more than this stop, as with a pair, hands in its own order block.
    // Otherwise the block is built here for this stop alone.
    if (!orders) {
        Stop* added = &s;
        q.summary_with_stops(1, &added, own);
        orders = &own;
    }
    // The travel part first: its price already bounds the whole. The evaluation starts from the sequence's
    // own block (a copy costs less than clearing one).
    Time_block times = q.summary().times;
    const uint32_t b1 = q.evaluate_insertion_times(&s, p, times);
    if (b1 == 0) {
        // Only a cost above the limit by more than the tolerance is cut. A tie goes on, since
        // plain cost or legs may still decide it in IsBetter. The cut returns kInternal and leaves
        // the order unmarked, because the position is merely too dear and not infeasible.
        if (limit < kOpen && CompareDoublesRelative(price(*orders, times, trial), limit) > 0) {
            return violation::kInternal;
        }
    } else if (b1 != violation::kTripTime) {
        // Real violations are recorded on the order, so that an order that finds no place can tell
        // why.
        s.order().mark(b1);
        return b1;
    }
    // Continues on the same block that the travel part filled, so the two calls must stay in this
    // order and share it.
    const uint32_t b2 = q.evaluate_stop_insertion(&s, p, times);
    if (b2 & ~violation::kTripTime) {
        s.order().mark(b2);
        return b2;
    }
    // A trip that is only too long does not fail the position. It is reported to the caller, which
    // can still split the trip with a renewal visit.
    if (tripTime) {
        *tripTime = b2 == violation::kTripTime;
    }
    // Prices again now that waits, violations and transit penalties are in the block. The trial is
    // filled even when the limit then refuses it.
    price(*orders, times, trial);
    return limit < kOpen && CompareDoublesRelative(trial.cost, limit) > 0 ? violation::kInternal : 0u;
}

// Evaluates slot p without changing the sequence. Returns -1 when the stop cannot go there, 0 when
// the trial is complete and s.position is set, and 1 when a trial copy is still needed for a
// partner or a renewal visit. With 1 the cost in the trial is only a lower bound, and bounds says
// where the missing stop may go.
int32_t Route::eval_at_position(Route_segment& q,
                                Order_stop& s,
                                int32_t p,
                                double limit,
                                Route_eval& trial,
                                Insertion_bounds& bounds) noexcept {
    Order_stop* partner = UnheldPartner(s);
    bounds = Insertion_bounds{};
    int32_t r = 0;
    if (!partner) {
        // A negative window means that no renewal visit can make the loads fit, a positive one
        // that a visit between the two returned bounds is required, and zero that none is needed.
        const int32_t window =
            q.renewal_window_for_insertion(&s, p, bounds.renewal_first, bounds.renewal_last);
        r = window < 0 ? -1 : (window > 0 ? 1 : 0);
    } else if (q.tracks_loads()) {
        // The pair's load rides from its first stop to its second: it must fit on arrival at every stop
        // in between.
        const Qty_vector& load = *s.pair_dropoff_quantity();
        // work[0] is the free capacity on arrival, as update_loads left it. On arrival at the new
        // stop it equals the value of the stop now at p, so that one is tested first.
        if (!Fits(load, q.stop_at(p)->work[0])) {
            r = -1;
        } else {
            int32_t k = p - 1;
            // Walks back while the load still fits. With p = 4 and room at stops 3 and 2 but not
            // at 1, k stops at 1 and the lowest slot for the first stop is 2.
            while (k >= 1 && Fits(load, q.stop_at(k)->work[0])) {
                --k;
            }
            bounds.lowest_related = k + 1;
        }
    }
    if (r < 0) {
        s.order().mark(violation::kCapacity);
        return -1;
    }
    if (partner && HasWindows(partner)) {
        // A stop identical to the first stop below its lowest position would have taken it.
        for (int32_t k = bounds.lowest_related - 1; k >= 2; --k) {
            // Finds the slot just after a run of stops identical to the partner. With a lowest
            // slot of 5, k takes 4, 3 and 2 and compares the held pairs 3/4, 2/3 and 1/2, so the
            // start depot is never compared.
            if (SameAs(*partner, q, k - 1) && !SameAs(*partner, q, k)) {
                return -1;
            }
        }
    }
    Order_block orders;
    // The partner may be null here. The count passed below is then 1, so that entry is not read.
    Stop* added[2] = {&s, partner};
    q.summary_with_stops(partner ? 2 : 1, added, orders);
    bool tripTime = false;
    // The order block already counts both stops of a pair while the times cover only the second
    // one. The price is therefore what the second pass uses as a bound.
    if (eval_insertion_at(q, s, p, limit, &orders, trial, &tripTime) != 0) {
        return -1;
    }
    if (partner || r > 0 || tripTime) {
        return 1;
    }
    s.position = p;
    return 0;
}

// Placing the related-before stop of a pair in a trial copy that holds its second stop.

int32_t Route::related_range_start(const Route_segment& trial, int32_t lowest) const noexcept {
    // The bound can lie below 1, and slot 0 belongs to the start depot. The start is also pushed
    // past a first-anchored order, but only one held by this copy, because its position means
    // nothing elsewhere.
    int32_t lo = std::max(lowest, 1);
    if (const Stop* first = trial.first_order_stop()) {
        if (first->owner() == &trial && AnchorOf(first) == Order::kAnchorFirst) {
            lo = std::max(lo, first->position + 1);
        }
    }
    return lo;
}

// Takes the first feasible slot, not the cheapest: the hint, or the slot after a matching stop,
// then the others from the second stop backwards. The second stop must already be in the copy,
// since its position is the upper end of the range.
bool Route::find_related_position(
    Route_segment& trial, Order_stop& related, int32_t lowest, int32_t hint, Route_eval& record) noexcept {
    const int32_t lo = related_range_start(trial, lowest);
    const int32_t hi = related.related_after_stop->position;
    int32_t tried = hint;
    bool fromIdentical = false;
    if (tried == kNoIndex) {
        for (int32_t k = hi; k >= lo && tried == kNoIndex; --k) {
            const Stop* before = trial.stop_at(k - 1);
            // With time windows only an identical stop will do. Without them another order at the
            // same node is enough, as stopping there again adds no travel. The scan runs
            // downwards, so the match nearest to the second stop wins.
            if (HasWindows(&related)
                    ? SameAs(related, trial, k - 1)
                    : before->kind() == kOrderStop && before->node_id() == related.node_id()) {
                tried = k;
                fromIdentical = HasWindows(&related);
            }
        }
    }
    // A hint outside the range is ignored and the full scan below takes over. The limit is open
    // because this search asks only for feasibility.
    if (tried != kNoIndex && tried >= lo && tried <= hi) {
        if (eval_insertion_at(trial, related, tried, kOpen, nullptr, record, nullptr) == 0) {
            related.position = tried;
            return true;
        }
        // A slot right after an identical stop stands for the others, so its failure ends the
        // search instead of starting the scan.
        if (fromIdentical) {
            return false;
        }
    }
    for (int32_t k = hi; k >= lo; --k) {
        if (k != tried && eval_insertion_at(trial, related, k, kOpen, nullptr, record, nullptr) == 0) {
            related.position = k;
            return true;
        }
    }
    return false;
}

// Prices the slots and keeps the best, where find_related_position stops at the first that works.
// On failure neither the record nor the position of the stop is touched.
bool Route::best_related_position(Route_segment& trial,
                                  Order_stop& related,
                                  int32_t lowest,
                                  Route_eval& record) noexcept {
    const int32_t lo = related_range_start(trial, lowest);
    const int32_t hi = related.related_after_stop->position;
    bool identical = false;
    if (HasWindows(&related)) {
        for (int32_t k = lo; k <= hi && !identical; ++k) {
            identical = SameAs(related, trial, k);
        }
    }
    Route_eval best = Route_eval::none();
    int32_t at = kNoIndex;
    for (int32_t k = hi; k >= lo; --k) {
        // Among identical stops only the position after the last of a run differs from the others.
        if (identical && !(SameAs(related, trial, k - 1) && !SameAs(related, trial, k))) {
            continue;
        }
        if (BetweenIdentical(trial, k)) {
            continue;
        }
        Route_eval candidate;
        // The best cost so far is the limit, so a slot whose travel alone is dearer is dropped
        // before its schedule is worked out. Until one slot succeeds the limit is open.
        if (eval_insertion_at(trial, related, k, best.cost, nullptr, candidate, nullptr) == 0 &&
            IsBetter(candidate, best)) {
            best = candidate;
            at = k;
        }
    }
    if (at == kNoIndex) {
        return false;
    }
    related.position = at;
    record = best;
    return true;
}

// Puts the second stop at p in a trial copy and then looks for a place for the first stop in front
// of it. On success both stops carry the positions they will have in the merged sequence, as
// insert_stops expects, and the given sequence is unchanged.
bool Route::eval_pair_insertion(Route_segment& q,
                                Order_stop& s,
                                int32_t p,
                                int32_t lowest,
                                int32_t pairFlag,
                                int32_t hint,
                                Route_eval& record) noexcept {
    Order_stop& related = *s.related_before_stop;
    Route_trial trial(q);
    if (!trial || !trial.put(&s, p) || !Scheduled(trial.bits())) {
        return false;
    }
    const bool placed = pairFlag == 0 ? find_related_position(*trial, related, lowest, hint, record)
                                      : best_related_position(*trial, related, lowest, record);
    // let_go clears the position of a stop it releases, so the place found is saved before the
    // copy goes and both positions are written only afterwards.
    const int32_t at = related.position;
    trial.reset();
    if (!placed) {
        return false;
    }
    related.position = at;
    // The first stop pushes the second up by one: with p = 4 and the first stop placed at 2, the
    // final positions are 2 and 5. Placed at 4 itself, the result is 4 and 5.
    s.position = at <= p ? p + 1 : p;
    // The pair counts in the order sums as the first pass counted it.
    Stop* added[2] = {&s, &related};
    q.summary_with_stops(2, added, record.orders);
    return true;
}

// Renewal visits.

Renewal* Route::evaluate_sequence(Route_segment& q, int32_t p, Route_eval& record) noexcept {
    // Tries each renewal of the route at slot p, without a copy, and returns the cheapest one, or
    // null when none fits. Entries without a stop are passed over.
    Renewal* best = nullptr;
    record = Route_eval::none();
    for (int32_t i = 0; i < renewal_count_; ++i) {
        Renewal* entry = renewals_[i];
        Stop* visit = entry->stop;
        if (!visit) {
            continue;
        }
        visit->prepare_for_route();
        Time_block times;
        const uint32_t b1 = q.evaluate_insertion_times(visit, p, times);
        // A trip that stays too long is tolerated in both steps, so such a visit is still priced
        // and can be chosen.
        if (b1 & ~violation::kTripTime) {
            continue;
        }
        const uint32_t b2 = q.evaluate_stop_insertion(visit, p, times);
        if (b2 & ~violation::kTripTime) {
            continue;
        }
        Route_eval candidate;
        // The order block of the sequence is used as it is, because a renewal visit adds time and
        // travel but no order. sum_orders leaves such visits out in the same way.
        price(q.summary().orders, times, candidate);
        if (IsBetter(candidate, record)) {
            record = candidate;
            best = entry;
        }
    }
    return best;
}

// Goes from the last slot of the window to the first and takes the first one where a visit fits
// and keeps to the limit. Renewals compete with each other at one slot, but slots are not
// compared. The caller receives the reference to the returned stop and must place it or drop it.
Stop* Route::make_best_renewal(Route_segment& q,
                               int32_t first,
                               int32_t last,
                               double limit,
                               bool wholeTrip,
                               Route_eval& record) noexcept {
    for (int32_t k = last; k >= first && k >= 1; --k) {
        // A visit that would leave a trip over the capacity cures nothing.
        if (k > q.count() - 1 || !RenewalSplitFits(q, k, wholeTrip)) {
            continue;
        }
        Route_eval candidate;
        Renewal* entry = evaluate_sequence(q, k, candidate);
        if (!entry || (limit < kOpen && CompareDoublesRelative(candidate.cost, limit) > 0)) {
            continue;
        }
        Stop* visit = entry->make_stop(nullptr);
        if (!visit) {
            return nullptr;
        }
        // The position is in terms of the copy that already holds the order stop, which the caller
        // accounts for when it sets the position of that stop.
        visit->position = k;
        record = candidate;
        return visit;
    }
    return nullptr;
}

// Used when the stop fits at p only together with a renewal visit. The stop goes into a trial copy
// first, and the visit is then searched for in that copy.
bool Route::eval_renewal_insertion(Route_segment& q,
                                   Order_stop& s,
                                   int32_t p,
                                   int32_t first,
                                   int32_t last,
                                   double limit,
                                   Stop** extra,
                                   Route_eval& record) noexcept {
    Route_trial trial(q);
    if (!trial || !trial.put(&s, p) || !Scheduled(trial.bits())) {
        return false;
    }
    // The window counts positions of the sequence without the stop; after it, they move up by one.
    Stop* visit = make_best_renewal(*trial, first, last >= p ? last + 1 : last, limit, true, record);
    trial.reset();
    if (!visit) {
        // No visit could cure the overload within the window, so the order records the capacity as
        // the reason.
        s.order().mark(violation::kCapacity);
        return false;
    }
    // A visit at or before p pushes the stop up: with p = 3, a visit at 3 leaves the stop at 4,
    // while one at 4 leaves it at 3. Both positions are then final ones in the merged sequence.
    s.position = visit->position <= p ? p + 1 : p;
    *extra = visit;
    return true;
}

// Best insertion.

bool Route::best_insertion(
    Route_segment& q, Order_stop& s, int32_t n, Stop** extra, Route_eval& record) noexcept {
    Order_stop* partner = UnheldPartner(s);
    Route_eval best = Route_eval::none();
    int32_t bestStop = kNoIndex;
    int32_t bestPartner = kNoIndex;
    // First pass: every candidate in place, without copies; a position that needs more work keeps its cost
    // as a lower bound.
    for (int32_t i = 0; i < n; ++i) {
        Route_eval trial;
        Insertion_bounds bounds;
        const int32_t r = eval_at_position(q, s, positions_a_[i], best.cost, trial, bounds);
        // Only results that still need a copy keep their cost. Infeasible and already complete
        // positions are stored as open, which makes the second pass skip them.
        position_values_[i] = r == 1 ? trial.cost : kOpen;
        positions_b_[i] = bounds.lowest_related;
        positions_c_[i] = bounds.renewal_first;
        positions_d_[i] = bounds.renewal_last;
        // A stop with an unheld partner never yields 0 here, so for a pair the best can only come
        // from the second pass.
        if (r == 0 && IsBetter(trial, best)) {
            best = trial;
            bestStop = positions_a_[i];
        }
    }
    // Second pass: the copies, only where the bound can still beat the best.
    for (int32_t i = 0; i < n; ++i) {
        const double bound = position_values_[i];
        // A bound equal to the best cost within the tolerance is still worked out, because plain
        // cost or legs may decide. The best cost falls as the pass goes on, so later bounds are
        // cut more often.
        if (bound >= kOpen || (best.cost < kOpen && CompareDoublesRelative(bound, best.cost) > 0)) {
            continue;
        }
        const int32_t p = positions_a_[i];
        Route_eval trial;
        Stop* visit = nullptr;
        const bool feasible =
            partner ? eval_pair_insertion(q, s, p, positions_b_[i], 1, kNoIndex, trial)
                    : eval_renewal_insertion(q, s, p, positions_c_[i], positions_d_[i], kOpen, &visit, trial);
        if (!feasible) {
            continue;
        }
        // A losing trial may own a renewal visit that nobody else refers to, so its reference is
        // dropped here.
        if (!IsBetter(trial, best)) {
            if (visit) {
                visit->drop_ref();
            }
            continue;
        }
        best = trial;
        bestStop = s.position;
        bestPartner = partner ? partner->position : kNoIndex;
        // The visit of the previous best is replaced, and its reference must go first. A pair
        // brings no visit, so the pointer then stays null.
        if (*extra) {
            (*extra)->drop_ref();
        }
        *extra = visit;
    }
    if (bestStop == kNoIndex) {
        return false;
    }
    // The evaluations write the positions of the stops as they go, so those of the winner are put
    // back before returning.
    s.position = bestStop;
    if (partner) {
        partner->position = bestPartner;
    }
    record = best;
    return true;
}

// Finds the best place for an order stop in the given sequence, or in the route's own when it is
// null. On success the positions on the stops, the record and the optional renewal visit describe
// the insertion, which is not carried out. The caller then owns a reference to that visit.
bool Route::eval_order_insertion(Route_segment* sequence,
                                 Order_stop* s,
                                 Stop** extra,
                                 Route_eval& record) noexcept {
    Route_segment& q = sequence ? *sequence : *sequence_;
    *extra = nullptr;
    // Both depots must be present, and there must be room for three more stops than are held: 10
    // held stops need a capacity of at least 13.
    if (!s || q.count() < 2 || q.count() + 3 > q.capacity()) {
        return false;
    }
    Prepare(*s);
    const int32_t n = collect_candidates(q, *s);
    return n > 0 && best_insertion(q, *s, n, extra, record);
}

// Evaluates a single slot chosen by the caller. The anchor tests follow the rules of
// candidate_range, but applied to p. pairFlag 0 takes the first feasible place for the partner and
// any other value the best one.
bool Route::eval_stop_insertion(Route_segment* sequence,
                                Order_stop* s,
                                int32_t p,
                                Stop** extra,
                                Route_eval& record,
                                double limit,
                                int32_t pairFlag,
                                int32_t hint) noexcept {
    Route_segment& q = sequence ? *sequence : *sequence_;
    *extra = nullptr;
    if (!s || q.count() < 2 || q.count() + 3 > q.capacity() || p < 1 || p > q.count() - 1) {
        return false;
    }
    Prepare(*s);
    const int32_t anchor = s->order().anchor;
    if (const Stop* first = q.first_order_stop()) {
        if (AnchorOf(first) == Order::kAnchorFirst) {
            if (anchor == Order::kAnchorFirst) {
                s->order().mark(violation::kAnchor);
                return false;
            }
            // With the first-anchored stop at 1, slot 1 would put the new stop in front of it, so
            // the lowest usable slot is 2.
            if (p <= first->position) {
                return false;
            }
        } else if (anchor == Order::kAnchorFirst && p > first->position) {
            return false;
        }
    }
    if (const Stop* last = q.last_order_stop()) {
        if (AnchorOf(last) == Order::kAnchorLast) {
            if (anchor == Order::kAnchorLast) {
                s->order().mark(violation::kAnchor);
                return false;
            }
            // With the last-anchored stop at 5, slot 5 is fine, as that stop moves to 6, but slot
            // 6 would come after it.
            if (p > last->position) {
                return false;
            }
        } else if (anchor == Order::kAnchorLast && p <= last->position) {
            return false;
        }
    }
    Insertion_bounds bounds;
    const int32_t r = eval_at_position(q, *s, p, limit, record, bounds);
    if (r <= 0) {
        return r == 0;
    }
    // The search for a partner takes no limit, so its cost is compared afterwards. The renewal
    // search gets the limit and applies it slot by slot.
    if (UnheldPartner(*s)) {
        return eval_pair_insertion(q, *s, p, bounds.lowest_related, pairFlag, hint, record) &&
               (limit >= kOpen || CompareDoublesRelative(record.cost, limit) <= 0);
    }
    return eval_renewal_insertion(q, *s, p, bounds.renewal_first, bounds.renewal_last, limit, extra, record);
}

// Moves inside a route.

bool Route::eval_reversal(Route_segment& q, int32_t i, int32_t j, Route_eval& record) noexcept {
    auto breaksWithin = [i, j](const Route_segment& seq) {
        int32_t n = 0;
        for (int32_t k = i; k <= j && k < seq.count(); ++k) {
            n += seq.stop_at(k)->kind() == kBreakStop ? 1 : 0;
        }
        return n;
    };
    // Two or more breaks between i and j refuse the move, counted both in the route's own sequence
    // and in the given one, which may already differ from it.
    if ((break_count_ > 1 && breaksWithin(*sequence_) > 1) || (q.break_count() >= 2 && breaksWithin(q) > 1)) {
        return false;
    }
    if (i > j || !q.swap_stops(i, j)) {
        return false;
    }
    // Each exchanged stop changes the leg into itself and the leg into its successor. For i = 2
    // and j = 5 these are legs 2, 3, 5 and 6. For neighbours 2 and 3 they are 2, 3 and 4, so leg j
    // needs no second query.
    uint32_t bits = q.update_stop_times(i) | q.update_stop_times(i + 1) | q.update_stop_times(j + 1);
    if (j > i + 1) {
        bits |= q.update_stop_times(j);
    }
    bits |= q.update_break_positions();
    // The same stops are still held, so the order sums need not be redone.
    if (bits || q.evaluate(false)) {
        return false;
    }
    price(q, record);
    return true;
}

int32_t Route::best_break_move(
    Route_segment& q, Break_stop* b, int32_t lo, int32_t hi, int32_t skip, Route_eval& best) noexcept {
    // The break is found by its index because the copies clone the breaks in the same order. The
    // copy's own break is at the same index, while the pointer belongs to the source.
    int32_t index = 0;
    while (index < q.break_count() && q.break_stop(index) != b) {
        ++index;
    }
    if (!b || index == q.break_count()) {
        return kNoIndex;
    }
    const bool held = b->owner() == &q;
    int32_t at = kNoIndex;
    for (int32_t k = std::max(lo, 1); k <= hi; ++k) {
        if (k == skip) {
            continue;
        }
        // A held break whose move the relocation evaluation already finds infeasible is not tried (the
        // evaluation's bits are bits the real move raises too); the real move prices the rest, waiting
        // included.
        Time_block moved;
        // The target k is a final position, but the evaluation counts slots while the break is
        // still held. A break at 3 that is to end at 5 must go before the stop now at 6, hence k +
        // 1 when it moves back.
        if (held && k != b->position &&
            q.evaluate_break_relocation(b, k > b->position ? k + 1 : k, moved) != 0) {
            continue;
        }
        // Each target starts from a fresh copy, since the move before it changed the last one.
        Route_trial trial(q);
        if (!trial) {
            return at;
        }
        Break_stop* copy = trial->break_stop(index);
        // A held break is moved within the copy and can reach count - 2 at most, just before the
        // end depot. An unheld one is inserted, which also allows the slot of the end depot.
        const uint32_t bits = held ? (k > q.count() - 2 ? violation::kInternal : trial->move_stop(copy, k))
                              : trial.put(copy, k) ? trial.bits()
                                                   : violation::kInternal;
        if (bits) {
            continue;
        }
        Route_eval candidate;
        price(*trial, candidate);
        // best comes in with the cost to beat, so kNoIndex means that no target improved on what
        // the caller had.
        if (IsBetter(candidate, best)) {
            best = candidate;
            at = k;
        }
    }
    return at;
}

int32_t Route::best_break_position(Route_segment& q, Break_stop* b, int32_t lo, int32_t hi) noexcept {
    // Starting from an empty record makes any feasible target acceptable, in contrast to
    // eval_intra_relocation, which starts from the cost of the route.
    Route_eval best = Route_eval::none();
    return best_break_move(q, b, lo, hi, kNoIndex, best);
}

int32_t Route::eval_intra_relocation(Break_stop* b, Route_eval& record) noexcept {
    Route_segment& q = *sequence_;
    // The record begins as the present state of the route. If no better place is found it stays
    // valid and the old position is returned with it.
    record.orders = q.summary().orders;
    record.times = q.summary().times;
    record.cost = cost;
    record.plain_cost = plain_cost;
    const int32_t p = b ? b->position : kNoIndex;
    if (!b || b->owner() != &q || p < 1 || p > q.count() - 2) {
        return p;
    }
    const bool breakBefore = q.stop_at(p - 1)->kind() == kBreakStop;
    const bool breakAfter = q.stop_at(p + 1)->kind() == kBreakStop;
    // With a break on both sides the range between the neighbouring breaks contains only p, so
    // there is nothing to try.
    if (breakBefore && breakAfter) {
        return p;
    }
    {
        // Without the break the rest must stand; only a break now due early is tolerated.
        Route_trial rest(q);
        // If the other stops fail even without the break, no new place for it can help, and the
        // copies below are saved.
        if (!rest || (rest->remove_stop_at(p) & ~violation::kBreakTravelTime)) {
            return p;
        }
    }
    // Between the nearest breaks on either side.
    int32_t lo = p - 1;
    // For breaks at 2 and 9 around one at 5, lo and hi become 2 and 9 and the targets are 3 to 8
    // without 5. Where no break is found the depots at 0 and count - 1 end the walk.
    while (lo >= 1 && q.stop_at(lo)->kind() != kBreakStop) {
        --lo;
    }
    int32_t hi = p + 1;
    while (hi < q.count() - 1 && q.stop_at(hi)->kind() != kBreakStop) {
        ++hi;
    }
    const int32_t at = best_break_move(q, b, lo + 1, hi - 1, p, record);
    return at == kNoIndex ? p : at;
}

}  // namespace meridane::VRP
