/*
 * Builds a timetable in which arriving early means waiting and arriving late is allowed but
 * measured. run first goes backward through the stops to find a good start interval, then fits the
 * start to the route's limits, then goes forward to write service starts, waits and lateness.
 * schedule does this for the bound sequence and keeps the interval pairs, while evaluate_insertion
 * does it for a trial stop and leaves the stored pairs and start as they were. Only the first
 * window of a stop is used.
 */
#include "vrp/engine/SoftTwAlgo.h"

#include <algorithm>
#include <new>

#include "vrp/engine/Route.h"
#include "vrp/engine/RouteSegment.h"
#include "vrp/engine/Stop.h"
#include "vrp/engine/TwView.h"

namespace meridane::VRP {

namespace {

// The first window's start and end; [0, open) without one.
double Opens(const TimeWindowPair& w) noexcept {
    return w.count > 0 ? w.start1 : 0.0;
}

double Ends(const TimeWindowPair& w) noexcept {
    return w.count > 0 ? w.end1 : kOpen;
}

}  // namespace

Soft_tw_algo* Soft_tw_algo::create(Route_segment& sequence) noexcept {
    Soft_tw_algo* algo = new (std::nothrow) Soft_tw_algo(sequence);
    if (algo) {
        // Without pairs the first scheduling tries again.
        algo->reserve(sequence.capacity());
    }
    return algo;
}

// Grows the pair array to stops + 1 entries and never shrinks it, so the paired_ entries in use
// fit the new one. When memory fails the old array stays in place.
bool Soft_tw_algo::reserve(int32_t stops) noexcept {
    if (pairs_ && pair_capacity_ >= stops + 1) {
        return true;
    }
    std::unique_ptr<Pair[]> pairs(new (std::nothrow) Pair[size_t(stops) + 1]);
    if (!pairs) {
        return false;
    }
    std::fill_n(pairs.get(), stops + 1, Pair{kUnset, kUnset});
    std::copy_n(pairs_.get(), pairs_ ? paired_ : 0, pairs.get());
    pairs_ = std::move(pairs);
    pair_capacity_ = stops + 1;
    return true;
}

Tw_algo* Soft_tw_algo::clone(Route_segment& target) const noexcept {
    Soft_tw_algo* copy = new (std::nothrow) Soft_tw_algo(target);
    // The larger of the two sizes is reserved because the target may have less capacity than there
    // are pairs to copy.
    if (!copy || !copy->reserve(std::max(target.capacity(), paired_))) {
        delete copy;
        return nullptr;
    }
    std::copy_n(pairs_.get(), pairs_ ? paired_ : 0, copy->pairs_.get());
    copy->paired_ = paired_;
    copy->start_ = start_;
    return copy;
}

uint32_t Soft_tw_algo::schedule() noexcept {
    Route_segment& seq = *sequence_;
    if (seq.count() == 0) {
        return 0;
    }
    if (!reserve(seq.capacity())) {
        return violation::kInternal;
    }
    const Tw_view view(seq);
    double latestInbound, earliestOutbound, accumulated;
    view.totals(latestInbound, earliestOutbound, accumulated);
    paired_ = 0;
    const uint32_t bits = run(view, latestInbound, earliestOutbound, accumulated, pairs_.get(), nullptr);
    // run fills the pairs before any of its early returns, so they count as valid even when
    // violation bits come back.
    paired_ = seq.count();
    return bits;
}

// The caller must have set latest_inbound, earliest_outbound and accumulated_time in the result
// block. The insertion must fall between the end stops, and start_ is restored because run
// overwrites it.
uint32_t Soft_tw_algo::evaluate_insertion(const Tw_insertion& trial) noexcept {
    Route_segment& seq = *sequence_;
    if (!trial.stop || !trial.result || trial.position < 1 || trial.position >= seq.count()) {
        return violation::kInternal;
    }
    const Tw_view view(seq, trial);
    Time_block& r = *trial.result;
    const double start = start_;
    const uint32_t bits = run(view, r.latest_inbound, r.earliest_outbound, r.accumulated_time, nullptr, &r);
    start_ = start;
    return bits;
}

uint32_t Soft_tw_algo::run(const Tw_view& view,
                           double latestInbound,
                           double earliestOutbound,
                           double accumulated,
                           Pair* pairs,
                           Time_block* result) noexcept {
    const int32_t n = view.count();
    // Backward: the pair of each position from the pair after it.
    Tw_view::Entry next = view.at(n - 1);
    double lo = Opens(*next.windows);
    double hi = Ends(*next.windows);
    if (pairs) {
        pairs[n - 1] = Pair{lo, hi};
    }
    for (int32_t i = n - 2; i >= 0; --i) {
        const Tw_view::Entry e = view.at(i);
        const double d = next.leg + e.service;
        const double a = Opens(*e.windows);
        // lo is the earliest service start that causes no waiting further on, hi the latest that
        // causes no lateness, or the window's opening if none exists. With a next stop of 100 to
        // 120, leg 20, service 10 and own window 0 to 60, d is 30, lo becomes 70 and hi min(90,
        // 60) = 60.
        lo = std::max(a, lo - d);
        const double h = hi - d;
        hi = a < h ? std::min(h, Ends(*e.windows)) : a;
        if (pairs) {
            pairs[i] = Pair{lo, hi};
        }
        next = e;
    }
    // The start bounds: waiting caused by starting before lo may not break MaxTotalTime.
    const Route& route = *sequence_->route();
    double low = std::max(route.earliest_start, latestInbound);
    const double end0 = lo + accumulated;
    if (low < lo && end0 - low > route.MaxTotalTime) {
        // With lo 70, accumulated 100, low 0 and MaxTotalTime 150, the end is 170, so low rises to
        // 20 and the route lasts exactly 150.
        low += end0 - low - route.MaxTotalTime;
    }
    double highOutbound = kOpen;
    if (earliestOutbound < kOpen) {
        if (earliestOutbound < end0) {
            return violation::kInboundOutbound;
        }
        // The route must end by the earliest outbound time, so its start may be no later than that
        // time less the accumulated time.
        highOutbound = earliestOutbound - accumulated;
    }
    const double high = std::min(route.latest_start, highOutbound);
    if (low > high) {
        return highOutbound < low ? violation::kInboundOutbound : violation::kWindowDuration;
    }
    // The check above guarantees low <= high, which std::clamp requires.
    start_ = std::clamp(std::min(lo, hi), low, high);
    // Forward: each stop served on arrival or at its window start.
    double wait = 0.0;
    double late = 0.0;
    int32_t lateStops = 0;
    double t = start_;
    double end = start_;
    for (int32_t i = 0; i < n; ++i) {
        const Tw_view::Entry e = view.at(i);
        if (i > 0) {
            t += e.leg;
        }
        double serviceStart = t;
        double stopWait = 0.0;
        double violation = 0.0;
        if (e.windows->count > 0) {
            if (t >= e.windows->start1) {
                // Late service starts on arrival: reaching a 100 to 120 window at 130 gives 10 of
                // violation and no wait, while reaching it at 90 gives a wait of 10.
                violation = t > e.windows->end1 ? t - e.windows->end1 : 0.0;
            } else {
                serviceStart = e.windows->start1;
                stopWait = serviceStart - t;
            }
        }
        view.write(i, serviceStart, stopWait, violation, e.service);
        wait += stopWait;
        late += violation;
        lateStops += violation > 0.0 ? 1 : 0;
        t = serviceStart + e.service;
        end = t;
    }
    // Totals are written only on this path; after an early return with bits the block keeps its
    // former totals.
    if (result) {
        result->total_wait = wait;
        result->total_violation = late;
        result->violated_stops = lateStops;
        result->total_time = end - start_;
    }
    // Lateness sets no bit; it is reported only as an amount.
    return 0;
}

bool Soft_tw_algo::check() const noexcept {
    for (int32_t i = 0; i < paired_; ++i) {
        // Written as negated comparisons so that NaN fails as well as the negative kUnset.
        if (!(pairs_[i].lo >= 0.0) || !(pairs_[i].hi >= 0.0)) {
            return false;
        }
    }
    return true;
}

}  // namespace meridane::VRP
