// The route's changes for insertion and moves: order stops in and out, renewal visits and breaks placed.
#include <algorithm>
#include <vector>

#include "vrp/engine/model/Folder.h"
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

// Also the number of entries remove_order_stop reads from a caller's extras array, null entries
// included.
constexpr int32_t kMaxExtras = 2;

// Loads are counted afresh from one such stop to the next.
bool TripEnd(const Stop* stop) noexcept {
    return stop->kind() == kDepotStop || stop->kind() == kRenewalStop;
}

}  // namespace

// Tests the stops in [from, to) as one trip, each dimension by itself. The vehicle leaves with all
// drop-offs aboard, then each stop frees its drop-off and takes its pickup. With capacity 10 and
// stops dropping 6 and 3, the second picking up 8, free space runs 1, 7, 2 and fits; in reverse
// order it runs 1, -4 and fails.
bool TripFits(const Route_segment& q, int32_t from, int32_t to) noexcept {
    const Qty_vector& capacity = q.route()->capacity;
    for (int32_t d = 0; d < capacity.dimensions(); ++d) {
        double free = capacity[d];
        for (int32_t k = from; k < to; ++k) {
            free -= (*q.stop_at(k)->dropoff_quantity())[d];
        }
        if (free < 0.0) {
            return false;
        }
        for (int32_t k = from; k < to; ++k) {
            const Stop* stop = q.stop_at(k);
            free += (*stop->dropoff_quantity())[d] - (*stop->pickup_quantity())[d];
            // A pair's quantities count from this stop on and are not part of the load at
            // departure.
            if (stop->pair_routed()) {
                free += (*stop->pair_dropoff_quantity())[d] - (*stop->pair_pickup_quantity())[d];
            }
            if (free < 0.0) {
                return false;
            }
        }
    }
    return true;
}

// Judges a visit placed before stop k by the two parts it would make of the trip. With depots at 0
// and 5 and k = 3, the parts are stops 1 to 2 and 3 to 4; the second is tested only when both is
// set. Sequences that do not track loads pass at once.
bool RenewalSplitFits(const Route_segment& q, int32_t k, bool both) noexcept {
    if (!q.tracks_loads()) {
        return true;
    }
    int32_t start = k - 1;
    while (start > 0 && !TripEnd(q.stop_at(start))) {
        --start;
    }
    int32_t end = k;
    while (end < q.count() - 1 && !TripEnd(q.stop_at(end))) {
        ++end;
    }
    return TripFits(q, start + 1, k) && (!both || TripFits(q, k, end));
}

// Prices the route only after a change without violations; otherwise the bits pass through and the
// cost keeps its former value.
uint32_t Route::finish_change(uint32_t bits) noexcept {
    if (bits == 0) {
        objective_->evaluate_route(*this);
    }
    return bits;
}

uint32_t Route::insert_order_stop(Order_stop* s, Stop* extra) noexcept {
    if (!s) {
        return violation::kInternal;
    }
    Order& order = s->order();
    // Cleared so that the marks afterwards describe this attempt only.
    order.violations = 0;
    if (const uint32_t bits = check_order_insertable(&order, nullptr)) {
        return bits;
    }
    Stop* stops[3] = {s, nullptr, nullptr};
    int32_t n = 1;
    // A related stop that already has an owner is in place and must not be inserted twice.
    if (s->related_before_stop && !s->related_before_stop->owner()) {
        stops[n++] = s->related_before_stop;
    }
    if (extra) {
        stops[n++] = extra;
    }
    // The positions are those of the finished sequence, so stops go in ascending. With stops meant
    // for 2 and 4, placing the latter first would let the other push it to 5.
    std::sort(stops, stops + n, [](const Stop* x, const Stop* y) { return x->position < y->position; });
    return finish_change(sequence_->insert_stops(n, stops));
}

uint32_t Route::remove_order_stop(Order_stop* s, Stop* const* extras) noexcept {
    if (!s || s->owner() != sequence_.get()) {
        return violation::kInternal;
    }
    // Room for the order stop, its related stop and the extras.
    Stop* stops[2 + kMaxExtras] = {s};
    int32_t n = 1;
    if (s->related_before_stop && s->related_before_stop->owner() == sequence_.get()) {
        stops[n++] = s->related_before_stop;
    }
    // A null extras array ends the loop at once; null entries and stops outside this sequence are
    // skipped.
    for (int32_t i = 0; extras && i < kMaxExtras; ++i) {
        if (extras[i] && extras[i]->owner() == sequence_.get()) {
            stops[n++] = extras[i];
        }
    }
    return finish_change(sequence_->remove_stop_set(n, stops, nullptr, nullptr, true));
}

uint32_t Route::remove_marked_orders() noexcept {
    // Marked stops are collected first and removed in one call, because removing during the scan
    // would shift the positions still to be read.
    std::vector<Stop*> marked;
    try {
        // The first and last stops are left out, so the ends of the sequence stay even if marked.
        for (int32_t i = 1; i < sequence_->count() - 1; ++i) {
            if (sequence_->stop_at(i)->is_marked()) {
                marked.push_back(sequence_->stop_at(i));
            }
        }
    } catch (const std::bad_alloc&) {
        return violation::kInternal;
    }
    if (marked.empty()) {
        return 0;
    }
    return finish_change(
        sequence_->remove_stop_set(int32_t(marked.size()), marked.data(), nullptr, nullptr, true));
}

int32_t Route::insert_renewals(Route_segment& q, int32_t k, Stop** out, double limit) noexcept {
    // Each visit adds a trip, so the trip limit caps the number as well: limit 4, one trip and k =
    // 5 allow 3. The result may be 0 or less, which fails only if a visit turns out to be needed.
    const int32_t allowed = std::min(k, trip_limit - q.summary().times.trips);
    int32_t placed = 0;
    auto fail = [&]() {
        std::fill_n(out, std::max(k, 0), nullptr);
        return -1;
    };
    // Walks the sequence trip by trip, each reaching to the next renewal stop or to the last stop.
    for (int32_t from = 0; from < q.count() - 1;) {
        int32_t to = from + 1;
        while (to < q.count() - 1 && q.stop_at(to)->kind() != kRenewalStop) {
            ++to;
        }
        int32_t first = -1;
        int32_t last = -1;
        // Negative means the trip cannot be helped, zero that it needs no visit; otherwise first
        // and last bound where the visit may go.
        const int32_t window = q.renewal_window(from, to, first, last);
        if (window < 0) {
            return fail();
        }
        if (window == 0) {
            from = to;
            continue;
        }
        if (placed >= allowed) {
            return fail();
        }
        Route_eval record;
        // Adopting takes over the reference that came with the new stop, so every exit below
        // releases it.
        Ref<Stop> visit = Ref<Stop>::adopt(make_best_renewal(q, first, last, limit, false, record));
        if (!visit) {
            return fail();
        }
        const uint32_t bits = q.insert_stop(visit);
        // The sequence holds its own reference to the visit it took.
        const bool held = visit->owner() == &q;
        // Other violation bits are tolerated here, since later visits may still be needed to
        // relieve the rest of the sequence.
        if (!held || (bits & violation::kInternal)) {
            return fail();
        }
        out[placed++] = visit;
        // Continues at the new visit, so the remainder of the split trip is examined as a trip of
        // its own and can be split again.
        from = visit->position;
    }
    return placed;
}

int32_t Route::insert_breaks(Route_segment& q,
                             int32_t n,
                             Break_stop* const* breaks,
                             int32_t* positions) noexcept {
    if (n < 0 || n > kMaxBreaks) {
        return kFailure;
    }
    for (int32_t i = 0; i < n; ++i) {
        // Breaks keep their order: after one at position 4 the next may start at 5. The first
        // starts behind the opening stop. The upper end is read again each round because every
        // insertion lengthens the sequence.
        const int32_t lo = i == 0 ? 1 : breaks[i - 1]->position + 1;
        const int32_t k = best_break_position(q, breaks[i], lo, q.count() - 1);
        if (k == kNoIndex) {
            return kFailure;
        }
        // Later breaks must follow this one and nothing but the end depot does, so no search is
        // left for them.
        if (k == q.count() - 1) {
            // Directly before the end depot the remaining breaks go in as one run.
            Stop* run[kMaxBreaks];
            std::copy(breaks + i, breaks + n, run);
            const uint32_t bits = q.insert_stop_run(n - i, run, k);
            for (int32_t j = i; j < n; ++j) {
                if (breaks[j]->owner() != &q) {
                    return kFailure;
                }
                positions[j] = breaks[j]->position;
            }
            return bits ? kFailure : kOk;
        }
        // insert_stop gets no position argument, so the stop has to carry it.
        breaks[i]->position = k;
        if (q.insert_stop(breaks[i]) || breaks[i]->owner() != &q) {
            return kFailure;
        }
        positions[i] = k;
    }
    return kOk;
}

int32_t Route::improve_sequence() noexcept {
    const Sequence_summary& summary = sequence_->summary();
    if (renewal_count_ == 0 || summary.times.trips < 2) {
        return kOk;
    }
    // The present number of visits is the ceiling for the new plan: three trips mean two visits.
    const int32_t k = summary.times.trips - 1;
    // Planning happens on a copy, so the route is untouched unless the plan wins.
    Route_trial plan(*sequence_);
    if (!plan || (plan->remove_renewals() & violation::kInternal)) {
        return kFailure;
    }
    std::vector<Stop*> out;
    try {
        out.resize(size_t(k));
    } catch (const std::bad_alloc&) {
        return kFailure;
    }
    if (insert_renewals(*plan, k, out.data(), kOpen) < 0) {
        return kFailure;
    }
    Route_eval planned;
    price(*plan, planned);
    Route_eval current;
    // The present state is not priced again; the stored costs stand in for it in the comparison.
    current.cost = cost;
    current.plain_cost = plain_cost;
    current.times.moving_legs = summary.times.moving_legs;
    if (!IsBetter(planned, current)) {
        return kOk;
    }
    // The route takes the plan's visits: new stops of the same entries at the same positions.
    std::vector<Stop*> visits;
    bool made = true;
    try {
        // Reserving the plan's full length keeps push_back from allocating, so no visit can be
        // lost to an exception midway.
        visits.reserve(size_t(plan->count()));
    } catch (const std::bad_alloc&) {
        return kFailure;
    }
    for (int32_t i = 1; i < plan->count() - 1 && made; ++i) {
        const Stop* stop = plan->stop_at(i);
        if (stop->kind() == kRenewalStop) {
            Stop* visit = static_cast<const Renewal_stop*>(stop)->renewal().make_stop(nullptr);
            made = visit != nullptr;
            if (made) {
                // The scan runs upwards, so the visits are already in the ascending order of their
                // final positions.
                visit->position = i;
                visits.push_back(visit);
            }
        }
    }
    plan.reset();
    // Starts as a failure and is replaced only when the visits were made and the old ones removed.
    uint32_t bits = violation::kInternal;
    if (made && !(sequence_->remove_renewals() & violation::kInternal)) {
        bits = sequence_->insert_stops(int32_t(visits.size()), visits.data());
    }
    // Drops the references from make_stop, whether or not the sequence took the visits.
    for (Stop* visit : visits) {
        visit->drop_ref();
    }
    if (!made) {
        return kFailure;
    }
    finish_change(bits);
    return bits & violation::kInternal ? kFailure : kOk;
}

}  // namespace meridane::VRP
