#include "vrp/engine/model/SoftTwAlgo.h"

#include <algorithm>
#include <new>

#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/model/TwView.h"

namespace meridane::VRP {

namespace {

// The first window's start and end; [0, open) without one.
double Opens(const TimeWindowPair& w) noexcept {
    return w.count > 0 ? w.start1 : 0.0;
}

double Ends(const TimeWindowPair& w) noexcept {
    return w.count > 0 ? w.end1 : kOpen;
}

// A stop reached at t: served at once (late past its window's end) or at its window's start.
struct Service {
    double start, wait, violation;
};

Service Serve(const TimeWindowPair& w, double t) noexcept {
    if (w.count > 0 && t < w.start1) {
        return Service{w.start1, w.start1 - t, 0.0};
    }
    return Service{t, 0.0, w.count > 0 && t > w.end1 ? t - w.end1 : 0.0};
}

// The pair of a position from the pair after it (next: the entry after the position).
Soft_tw_algo::Pair PairBefore(const Soft_tw_algo::Pair& after,
                              const Tw_view::Entry& e,
                              const Tw_view::Entry& next) noexcept {
    const double d = next.leg + e.service;
    const double a = Opens(*e.windows);
    const double h = after.hi - d;
    return Soft_tw_algo::Pair{std::max(a, after.lo - d), a < h ? std::min(h, Ends(*e.windows)) : a};
}

}  // namespace

Soft_tw_algo* Soft_tw_algo::create(Route_segment& sequence) noexcept {
    void* block = platform::mem::Allocate(sizeof(Soft_tw_algo));
    Soft_tw_algo* algo = block ? ::new (block) Soft_tw_algo(sequence) : nullptr;
    if (algo) {
        // Without pairs the first scheduling tries again.
        algo->reserve(sequence.capacity());
    }
    return algo;
}

bool Soft_tw_algo::reserve(int32_t stops) noexcept {
    if (pairs_ && pair_capacity_ >= stops + 1) {
        return true;
    }
    Work_array<Pair> pairs;
    if (!pairs.make(size_t(stops) + 1, Pair{kUnset, kUnset})) {
        return false;
    }
    std::copy_n(pairs_.get(), pairs_ ? paired_ : 0, pairs.get());
    pairs_.swap(pairs);
    pair_capacity_ = stops + 1;
    return true;
}

Tw_algo* Soft_tw_algo::clone(Route_segment& target) const noexcept {
    Soft_tw_algo* copy = create(target);
    if (!copy || !copy->reserve(std::max(target.capacity(), paired_))) {
        destroy(copy);
        return nullptr;
    }
    std::copy_n(pairs_.get(), pairs_ ? paired_ : 0, copy->pairs_.get());
    copy->paired_ = paired_;
    copy->start_ = start_;
    copy->timed_ = timed_;
    copy->timed_at_ = timed_at_;
    return copy;
}

uint32_t Soft_tw_algo::schedule() noexcept {
    Route_segment& seq = *sequence_;
    if (seq.count() == 0) {
        return 0;
    }
    if (!reserve(std::max(seq.capacity(), seq.count())) || seq.count() > pair_capacity_) {
        return violation::kInternal;
    }
    const Tw_view view(seq);
    double latestInbound, earliestOutbound, accumulated;
    view.totals(latestInbound, earliestOutbound, accumulated);
    paired_ = 0;
    const uint32_t bits = run(view, latestInbound, earliestOutbound, accumulated, pairs_.get(), nullptr);
    paired_ = seq.count();
    timed_ = bits == 0;
    timed_at_ = seq.schedule_count();
    return bits;
}

uint32_t Soft_tw_algo::evaluate_insertion(const Tw_insertion& trial) noexcept {
    Route_segment& seq = *sequence_;
    if (!trial.stop || !trial.result || trial.position < 1 || trial.position >= seq.count()) {
        return violation::kInternal;
    }
    const Tw_view view(seq, trial);
    Time_block& r = *trial.result;
    const double start = start_;
    const uint32_t bits =
        timed_ && timed_at_ == seq.schedule_count() && paired_ == seq.count()
            ? replay(view, trial)
            : run(view, r.latest_inbound, r.earliest_outbound, r.accumulated_time, nullptr, &r);
    start_ = start;
    return bits;
}

uint32_t Soft_tw_algo::replay(const Tw_view& view, const Tw_insertion& trial) noexcept {
    const int32_t p = trial.position;
    const int32_t n = view.count();
    // The view positions whose entries differ from the stops': the listed breaks, the stop and the stop
    // after it (its leg), in ascending order.
    int32_t changed[2 * Change_list::kMaxEntries + 2];
    int32_t m = 0;
    for (int32_t k = 0; trial.before && k < std::min(trial.before->count, Change_list::kMaxEntries); ++k) {
        changed[m++] = trial.before->entries[k].position;
    }
    changed[m++] = p;
    changed[m++] = p + 1;
    for (int32_t k = 0; trial.after && k < std::min(trial.after->count, Change_list::kMaxEntries); ++k) {
        changed[m++] = trial.after->entries[k].position + 1;
    }
    // Few entries: sorted by insertion, repeats dropped.
    int32_t k = 0;
    for (int32_t i = 0; i < m; ++i) {
        int32_t j = k;
        while (j > 0 && changed[j - 1] > changed[i]) {
            --j;
        }
        if (j > 0 && changed[j - 1] == changed[i]) {
            continue;
        }
        const int32_t x = changed[i];
        std::copy_backward(changed + j, changed + k, changed + k + 1);
        changed[j] = x;
        ++k;
    }
    m = k;
    const int32_t first = changed[0];
    const int32_t last = changed[m - 1];
    // Backward from the stored pair of the first unchanged position; below the change, a pair equal to the
    // stored one gives the stored pair of the start depot.
    // (The end depot's pair depends on its window alone, whatever its leg.)
    const int32_t from = std::min(last + 1, n - 1);
    Tw_view::Entry next = view.at(from);
    Pair pair = pairs_[from - 1];
    for (int32_t i = from - 1; i >= 0; --i) {
        const Tw_view::Entry e = view.at(i);
        pair = PairBefore(pair, e, next);
        if (i < first && pair.lo == pairs_[i].lo && pair.hi == pairs_[i].hi) {
            pair = pairs_[0];
            break;
        }
        next = e;
    }
    Time_block& r = *trial.result;
    const double current = start_;
    if (const uint32_t bits =
            choose_start(pair.lo, pair.hi, r.latest_inbound, r.earliest_outbound, r.accumulated_time)) {
        return bits;
    }
    // Forward by runs: a run of unchanged stops whose service start comes out as it is now keeps its times
    // up to the next changed position, and after the last one the rest of the route keeps them all.
    auto keep = [&](int32_t from, int32_t to) {
        for (int32_t v = from; v < to && (trial.arrivals || trial.departures); ++v) {
            const Stop& stop = *view.stop(v);
            view.write(v, stop.service_start, stop.wait_time, stop.violation_time, stop.service_time);
        }
    };
    int32_t v = 0;
    double t = start_;
    if (start_ == current) {
        keep(0, first);
        const Stop& before = *view.stop(first - 1);
        v = first;
        t = before.service_start + before.service_time;
    }
    double waitChange = 0.0;
    double lateChange = 0.0;
    int32_t lateStopsChange = 0;
    int32_t c = 0;
    double end = 0.0;
    while (v < n) {
        while (c < m && changed[c] < v) {
            ++c;
        }
        const bool listed = c < m && changed[c] == v;
        const Tw_view::Entry e = view.at(v);
        const Service served = Serve(*e.windows, v > 0 ? t + e.leg : t);
        const Stop* stop = view.stop(v);
        view.write(v, served.start, served.wait, served.violation, e.service);
        waitChange += served.wait - (stop ? stop->wait_time : 0.0);
        lateChange += served.violation - (stop ? stop->violation_time : 0.0);
        lateStopsChange += (served.violation > 0.0 ? 1 : 0) - (stop && stop->violation_time > 0.0 ? 1 : 0);
        t = served.start + e.service;
        end = t;
        ++v;
        if (!listed && stop->service_start == served.start) {
            // Its wait may differ, but the times after it stay up to the next changed position.
            const int32_t to = c < m ? changed[c] : n;
            keep(v, to);
            const Stop& back = *view.stop(to - 1);
            t = back.service_start + back.service_time;
            end = t;
            v = to;
        }
    }
    r.total_wait += waitChange;
    r.total_violation += lateChange;
    r.violated_stops += lateStopsChange;
    r.total_time = end - start_;
    return 0;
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
        const Pair pair = PairBefore(Pair{lo, hi}, e, next);
        lo = pair.lo;
        hi = pair.hi;
        if (pairs) {
            pairs[i] = pair;
        }
        next = e;
    }
    if (const uint32_t bits = choose_start(lo, hi, latestInbound, earliestOutbound, accumulated)) {
        return bits;
    }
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
        const Service served = Serve(*e.windows, t);
        view.write(i, served.start, served.wait, served.violation, e.service);
        wait += served.wait;
        late += served.violation;
        lateStops += served.violation > 0.0 ? 1 : 0;
        t = served.start + e.service;
        end = t;
    }
    if (result) {
        result->total_wait = wait;
        result->total_violation = late;
        result->violated_stops = lateStops;
        result->total_time = end - start_;
    }
    return 0;
}

uint32_t Soft_tw_algo::choose_start(
    double lo, double hi, double latestInbound, double earliestOutbound, double accumulated) noexcept {
    // The start bounds: waiting caused by starting before lo may not break MaxTotalTime.
    const Route& route = *sequence_->route();
    double low = std::max(route.earliest_start, latestInbound);
    const double end0 = lo + accumulated;
    if (low < lo && end0 - low > route.MaxTotalTime) {
        low += end0 - low - route.MaxTotalTime;
    }
    double highOutbound = kOpen;
    if (earliestOutbound < kOpen) {
        if (earliestOutbound < end0) {
            return violation::kInboundOutbound;
        }
        highOutbound = earliestOutbound - accumulated;
    }
    const double high = std::min(route.latest_start, highOutbound);
    if (low > high) {
        return highOutbound < low ? violation::kInboundOutbound : violation::kWindowDuration;
    }
    start_ = std::clamp(std::min(lo, hi), low, high);
    return 0;
}

bool Soft_tw_algo::check() const noexcept {
    for (int32_t i = 0; i < paired_; ++i) {
        if (!(pairs_[i].lo >= 0.0) || !(pairs_[i].hi >= 0.0)) {
            return false;
        }
    }
    return true;
}

}  // namespace meridane::VRP
