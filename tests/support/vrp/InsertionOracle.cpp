/*
 * Finds the best insertion of an order by trying the candidates one after another, as a yardstick
 * for the engine's faster search. BruteForceInsertion() walks the positions the anchors allow,
 * BruteForceInsertionAt() handles one of them as a pair, a lone stop or a stop with a renewal
 * visit, and RealInsertion() performs and prices each trial on a copy of the sequence. The route's
 * own sequence is not changed, but the position fields of the tried stops are used as scratch
 * space.
 */
#include "tests/support/vrp/InsertionOracle.h"

#include <algorithm>

#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/RouteTrial.h"

namespace vrptest {

using namespace meridane::VRP;

namespace {

// The cast is valid only for order stops, so callers check kind() first.
int32_t Anchor(const Stop* stop) {
    return static_cast<const Order_stop*>(stop)->order().anchor;
}

// The insertion positions [lo, hi] that the anchors leave; false when none.
bool AnchorRange(const Route_segment& q, const Order_stop& s, int32_t& lo, int32_t& hi) {
    lo = 1;
    // Inserting at the end depot's position puts the stop just before it. A sequence that is not
    // laid out has count 0, which gives hi = -1 and thus no range.
    hi = q.count() - 1;
    const int32_t anchor = s.order().anchor;
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t k = 1; k < q.count() - 1; ++k) {
        if (q.stop_at(k)->kind() == kOrderStop) {
            first = first < 0 ? k : first;
            last = k;
        }
    }
    // Breaks and renewals are not counted as first or last. Without any order the whole range
    // stays open, whatever the anchor of s.
    if (first >= 0) {
        const bool firstAnchored = Anchor(q.stop_at(first)) == Order::kAnchorFirst;
        const bool lastAnchored = Anchor(q.stop_at(last)) == Order::kAnchorLast;
        if ((firstAnchored && anchor == Order::kAnchorFirst) ||
            (lastAnchored && anchor == Order::kAnchorLast)) {
            return false;
        }
        // For depot, A, B, depot the range starts as [1, 3]. A anchored first raises lo to 2, and
        // B anchored last lowers hi to 2. If neither is anchored, an s anchored first gets [1, 1]
        // and one anchored last gets [3, 3].
        lo = firstAnchored ? first + 1 : lo;
        hi = !firstAnchored && anchor == Order::kAnchorFirst ? std::min(hi, first) : hi;
        hi = lastAnchored ? std::min(hi, last) : hi;
        lo = !lastAnchored && anchor == Order::kAnchorLast ? std::max(lo, last + 1) : lo;
    }
    return lo <= hi;
}

// The position of the sequence's first order when it is anchored first, else 0.
int32_t FirstAnchoredAt(const Route_segment& q) {
    for (int32_t k = 1; k < q.count() - 1; ++k) {
        if (q.stop_at(k)->kind() == kOrderStop) {
            return Anchor(q.stop_at(k)) == Order::kAnchorFirst ? k : 0;
        }
    }
    return 0;
}

// Needs k >= 1, since it reads the stop before k; the lower bound from AnchorRange() ensures that.
// Orders without time windows are never treated as identical here.
bool Identical(const Route_segment& q, int32_t k) {
    const Stop* before = q.stop_at(k - 1);
    return before->kind() == kOrderStop && before->time_windows()->count > 0 &&
           static_cast<const Order_stop*>(before)->same_as(*q.stop_at(k));
}

void Keep(std::optional<Route_eval>& best, const std::optional<Route_eval>& trial) {
    if (trial && (!best || IsBetter(*trial, *best))) {
        best = trial;
    }
}

// The cheapest visit of some renewal entry at the first position from the window's end where one fits.
std::optional<Route_eval> WithRenewal(
    Route& route, Route_segment& q, Order_stop& s, int32_t p, int32_t first, int32_t last) {
    // k is the visit's final position, while the window counts positions before s is inserted;
    // behind s they shift by one. With p = 3 and the window [2, 4], k runs 5, 4, 3, 2: the first
    // two place the visit after s at 3, the others before s, which then ends at 4.
    const int32_t top = last >= p ? last + 1 : last;
    for (int32_t k = top; k >= first; --k) {
        std::optional<Route_eval> best;
        for (int32_t e = 0; e < route.renewal_count(); ++e) {
            Stop* visit = route.renewal_at(e)->make_stop(nullptr);
            visit->position = k;
            s.position = k <= p ? p + 1 : p;
            Keep(best, RealInsertion(route, q, {&s, visit}, violation::kTripTime));
            // RealInsertion() has already released its copy, so this gives up the reference taken
            // by make_stop().
            visit->drop_ref();
        }
        // All entries compete at one position, but the first position with a fit ends the search,
        // even if an earlier one were cheaper.
        if (best) {
            return best;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<Route_eval> RealInsertion(Route& route,
                                        const Route_segment& q,
                                        std::vector<Stop*> stops,
                                        uint32_t tolerated) {
    std::vector<std::pair<Stop*, int32_t>> positions;
    for (Stop* stop : stops) {
        positions.emplace_back(stop, stop->position);
    }
    // The stops go in by ascending final position, so each later one already counts those before
    // it. The vector is the caller's copy, so sorting it does not disturb the caller.
    std::sort(stops.begin(), stops.end(),
              [](const Stop* a, const Stop* b) { return a->position < b->position; });
    Route_trial trial(q);
    if (!trial) {
        return std::nullopt;
    }
    const uint32_t bits = trial->insert_stops(int32_t(stops.size()), stops.data());
    std::optional<Route_eval> result;
    if (!(bits & ~tolerated)) {
        Route_eval record;
        double costs[2];
        // The summary belongs to the copy and must be read before trial.reset().
        route.folder()->objective().calculator().compute(route, trial->summary().orders,
                                                         trial->summary().times, costs);
        record.cost = costs[0];
        record.plain_cost = costs[1];
        record.orders = trial->summary().orders;
        record.times = trial->summary().times;
        result = record;
    }
    // The copy is released first and the positions are written back last, so that nothing the
    // trial did to them remains.
    trial.reset();
    for (auto [stop, position] : positions) {
        stop->position = position;
    }
    return result;
}

std::optional<Route_eval> BruteForceInsertionAt(Route& route, Route_segment& q, Order_stop& s, int32_t p) {
    std::optional<Route_eval> best;
    if (Order_stop* partner = s.related_before_stop) {
        // Every position of the first stop up to the second, past an anchored-first first order (which
        // the second stop is when it is anchored first itself).
        const int32_t low = s.order().anchor == Order::kAnchorFirst ? p + 1 : FirstAnchoredAt(q) + 1;
        for (int32_t k = p; k >= low; --k) {
            // p counts without the partner, which stands at or before it and pushes s to p + 1.
            // For p = 3, k = 3 gives neighbours at 3 and 4, and k = 1 gives 1 and 4. When low is p
            // + 1 the loop does not run and the result is nullopt.
            partner->position = k;
            s.position = p + 1;
            Keep(best, RealInsertion(route, q, {partner, &s}, violation::kTripTime));
        }
        return best;
    }
    int32_t first = -1;
    int32_t last = -1;
    const int32_t window = q.renewal_window_for_insertion(&s, p, first, last);
    // 0 means that no renewal is needed, and then no violation bit is tolerated. A negative window
    // matches neither branch and yields nullopt.
    if (window == 0) {
        s.position = p;
        Keep(best, RealInsertion(route, q, {&s}));
    } else if (window > 0) {
        Keep(best, WithRenewal(route, q, s, p, first, last));
    }
    return best;
}

std::optional<Route_eval> BruteForceInsertion(Route& route, Route_segment& q, Order_stop& s) {
    int32_t lo = 0;
    int32_t hi = 0;
    if (!AnchorRange(q, s, lo, hi)) {
        return std::nullopt;
    }
    std::optional<Route_eval> best;
    for (int32_t p = lo; p <= hi; ++p) {
        if (!Identical(q, p)) {
            Keep(best, BruteForceInsertionAt(route, q, s, p));
        }
    }
    return best;
}

}  // namespace vrptest
