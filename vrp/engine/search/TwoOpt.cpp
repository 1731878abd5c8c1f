/*
 * Searches for a stretch of one route to reverse. first_candidate and next_candidate step sum_
 * through the position sums of one eligible route after another, and evaluate_candidate tries the
 * nested reversals of that sum and leaves the best in candidate_. keep_candidate moves it to
 * held_, from where describe_move lists it and apply_move carries it out on the real sequence. A
 * held reversal stores positions, not stops, so it is valid only while its sequence keeps its
 * order.
 */
#include "vrp/engine/search/TwoOpt.h"

#include "platform/os/memory.h"

#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Neighborhood.h"

namespace meridane::VRP {

namespace {

bool IsOrder(const Stop* stop) noexcept {
    return stop->kind() == kOrderStop;
}

bool Unmarked(const Stop* stop) noexcept {
    return IsOrder(stop) && !static_cast<const Order_stop*>(stop)->order().marked;
}

bool Anchored(const Stop* stop, int32_t anchor) noexcept {
    return IsOrder(stop) && static_cast<const Order_stop*>(stop)->order().anchor == anchor;
}

// The travel time of the leg into a stop; for a break, of the leg it splits.
double LegTime(const Stop* stop) noexcept {
    return stop->kind() == kBreakStop ? static_cast<const Break_stop*>(stop)->placed_leg_time
                                      : stop->leg_time;
}

}  // namespace

uint32_t ReverseStretch(Route_segment& sequence, int32_t i, int32_t j) noexcept {
    // Swaps pairs from both ends inwards: for i = 2 and j = 5 these are (2, 5) and (3, 4).
    for (int32_t t = 0; i + t < j - t; ++t) {
        if (!sequence.swap_stops(i + t, j - t)) {
            return violation::kInternal;
        }
    }
    uint32_t bits = 0;
    // The leg into j + 1 now starts from another stop, so it is re-timed as well; the bound on k
    // covers a stretch that ends at the last stop.
    for (int32_t k = i; k <= j + 1 && k < sequence.count(); ++k) {
        bits |= sequence.update_stop_times(k);
    }
    bits |= sequence.update_break_positions();
    return bits ? bits : sequence.evaluate(true);
}

Status Two_opt::set_up() noexcept {
    reset_counts();
    held_ = Reversal{};
    candidate_ = Reversal{};
    return kOk;
}

bool Two_opt::eligible(const Route_segment& sequence) const noexcept {
    // Two interior stops are the least that can be swapped, as the first and last stops stay in
    // place.
    if (sequence.count() < 4) {
        return false;
    }
    for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
        const Stop* stop = sequence.stop_at(p);
        if (stop->kind() == kRenewalStop || (IsOrder(stop) && stop->related_after())) {
            return false;
        }
    }
    return true;
}

bool Two_opt::seek_route(int32_t from) noexcept {
    for (int32_t r = from; r < neighborhood_->route_count(); ++r) {
        Route_segment* sequence = neighborhood_->route_at(r)->sequence();
        if (eligible(*sequence)) {
            cursor_ = r;
            sequence_ = sequence;
            // The highest sum belongs to the last two interior positions, count - 3 and count - 2:
            // with 6 stops, 3 + 4 = 7.
            last_sum_ = 2 * sequence->count() - 5;
            return true;
        }
    }
    cursor_ = kNoIndex;
    sequence_ = nullptr;
    last_sum_ = kNoIndex;
    sum_ = kNoIndex;
    return false;
}

bool Two_opt::first_candidate(Move_record&, const Folder_obj&, bool) noexcept {
    if (neighborhood_->route_count() == 0 || !seek_route(0)) {
        return false;
    }
    sum_ = 2;
    return true;
}

bool Two_opt::next_candidate() noexcept {
    if (cursor_ < 0) {
        return false;
    }
    const int32_t previous = sum_++;
    if (previous < last_sum_) {
        return true;
    }
    if (!seek_route(cursor_ + 1)) {
        return false;
    }
    // Positions 1 and 2 are the first interior pair, so 3 is the smallest sum with a reversal to
    // try.
    sum_ = 3;
    return true;
}

bool Two_opt::beyond_threshold(const Route_segment& copy, int32_t i, int32_t j) const noexcept {
    const double threshold = neighborhood_->threshold();
    if (!(threshold < kOpen)) {
        return false;
    }
    // A break between two orders is looked through, with the leg it splits tested instead. Reading
    // i + 2 or j - 2 stays inside the route, since i is at least 1 and j at most count - 2.
    if (IsOrder(copy.stop_at(i))) {
        const Stop* next = copy.stop_at(i + 1);
        if ((IsOrder(next) && next->leg_time > threshold) ||
            (next->kind() == kBreakStop && IsOrder(copy.stop_at(i + 2)) && LegTime(next) > threshold)) {
            return true;
        }
    }
    if (IsOrder(copy.stop_at(j))) {
        const Stop* before = copy.stop_at(j - 1);
        if ((IsOrder(before) && copy.stop_at(j)->leg_time > threshold) ||
            (before->kind() == kBreakStop && IsOrder(copy.stop_at(j - 2)) && LegTime(before) > threshold)) {
            return true;
        }
    }
    return false;
}

bool Two_opt::evaluate_candidate(Move_record& record, Folder_obj& result) noexcept {
    Route_segment* copy = Route_segment::clone(*sequence_);
    if (!copy) {
        return false;
    }
    Route& route = *sequence_->route();
    const int32_t index = route.route_index;
    const int32_t last = copy->count() - 2;
    const int32_t k = sum_;
    // An odd sum starts from two neighbours, an even one from the stops around a middle stop that
    // stays in place: sum 7 gives (3, 4), sum 8 gives (3, 5).
    int32_t i = k % 2 == 1 ? (k - 1) / 2 : k / 2 - 1;
    int32_t j = k % 2 == 1 ? i + 1 : i + 2;
    record.count = 0;
    result = Folder_obj{};
    result.cost = kOpen;
    bool found = false;
    int32_t breaks = 0;
    while (i >= 1 && j <= last) {
        ++evaluations_;
        Stop* left = sequence_->stop_at(i);
        Stop* right = sequence_->stop_at(j);
        if (!record.append(left, index, i, index, j) || !record.append(right, index, j, index, i)) {
            break;
        }
        // Each wider reversal would move this stop too, and to the same place, so the whole family
        // ends here.
        if (Unmarked(left) || Unmarked(right)) {
            break;
        }
        // With more than one break in the route, a stretch may contain one at most; the count
        // carries over as the stretch widens.
        if (route.break_count() > 1) {
            breaks += (left->kind() == kBreakStop) + (right->kind() == kBreakStop);
            if (breaks > 1) {
                break;
            }
        }
        if (Anchored(left, Order::kAnchorFirst) || Anchored(right, Order::kAnchorLast)) {
            break;
        }
        // The inner stretch is reversed already: swapping the two ends reverses i..j.
        const Stop* end = copy->stop_at(j);
        Route_eval after;
        const bool feasible = route.eval_reversal(*copy, i, j, after);
        if (copy->stop_at(i) != end) {
            break;  // refused before the swap: the copy no longer matches the next reversal
        }
        // An infeasible reversal is only skipped, as a wider one may still be feasible; an
        // inadmissible one ends the family.
        if (feasible) {
            const Folder_obj totals = TotalsAfter(*objective_, route, after);
            if (!admissible(record, totals)) {
                break;
            }
            if (better(totals, result)) {
                result = totals;
                candidate_ = Reversal{sequence_, i, j};
                found = true;
            }
        }
        // Wider swaps leave both legs, i to i + 1 and j - 1 to j, as they are, so a negative value
        // here would stay in every later reversal.
        const Stop* in1 = copy->stop_at(i + 1);
        const Stop* inj = copy->stop_at(j);
        if (in1->leg_time < 0.0 || in1->leg_distance < 0.0 || inj->leg_time < 0.0 ||
            inj->leg_distance < 0.0) {
            break;
        }
        if (beyond_threshold(*copy, i, j)) {
            break;
        }
        --i;
        ++j;
    }
    platform::mem::Delete(copy);
    return found;
}

bool Two_opt::describe_move(Move_record& record) noexcept {
    if (!held_.sequence) {
        return false;
    }
    // The record filled during evaluation may reach beyond the best reversal, so it is rebuilt
    // from the held positions. The middle stop of an odd stretch does not move and is left out.
    record.count = 0;
    const int32_t index = held_.sequence->route()->route_index;
    for (int32_t i = held_.first, j = held_.last; i < j; ++i, --j) {
        record.add(held_.sequence->stop_at(i), index, i, index, j);
        record.add(held_.sequence->stop_at(j), index, j, index, i);
    }
    return true;
}

bool Two_opt::discard_move() noexcept {
    found_ = 0;
    held_ = Reversal{};
    return true;
}

bool Two_opt::apply_move() noexcept {
    found_ = 0;
    ++applied_;
    if (held_.sequence && held_.first < held_.last) {
        ReverseStretch(*held_.sequence, held_.first, held_.last);
        RepriceRoutes(*objective_, held_.sequence->route(), nullptr);
    }
    held_ = Reversal{};
    return true;
}

}  // namespace meridane::VRP
