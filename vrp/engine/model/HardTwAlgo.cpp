/*
 * Times a route against hard windows, either from a fixed start or by choosing the start with the
 * least waiting. In flexible mode forward turns each stop's windows into route start times,
 * backward trims them from the end of the route, and fold then walks from the last record to the
 * first, shrinking a linked list of candidate starts, from which schedule_flexible picks one for
 * apply to write out. Records, nodes and the route start are shared by schedule and
 * evaluate_insertion, so a flexible evaluation overwrites the records and nodes of the last
 * schedule and restores just the start.
 */
#include "vrp/engine/model/HardTwAlgo.h"

#include <algorithm>
#include <new>

#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/model/TwView.h"

namespace meridane::VRP {

namespace {

// A stop's windows as (a1, c1, a2, c2); no window gives [0, open], one window an unset second.
struct Windows {
    double a1 = 0.0, c1 = kOpen, a2 = kUnset, c2 = kUnset;
    bool two = false;
};

Windows windows_of(const TimeWindowPair* pair) {
    Windows w;
    if (!pair || pair->count == 0) {
        return w;
    }
    w.a1 = pair->start1;
    w.c1 = pair->latest1;
    if (pair->count >= 2) {
        w.a2 = pair->start2;
        w.c2 = pair->latest2;
        w.two = true;
    }
    return w;
}

// A clock time as a route start time; an open end stays open.
double shifted(double value, double offset) {
    // fold compares window ends with kOpen to skip trimming, and a reduced open end could no
    // longer match.
    return value >= kOpen ? kOpen : value - offset;
}

}  // namespace

Hard_tw_algo* Hard_tw_algo::create(Route_segment& sequence) noexcept {
    void* block = platform::mem::Allocate(sizeof(Hard_tw_algo));
    return block ? ::new (block) Hard_tw_algo(sequence) : nullptr;
}

// Copies the route start and the array sizes, not the contents: the copy's records stay at their
// fill values and its candidate list stays empty until it is scheduled or evaluates an insertion.
Tw_algo* Hard_tw_algo::clone(Route_segment& target) const noexcept {
    Hard_tw_algo* copy = create(target);
    if (!copy) {
        return nullptr;
    }
    copy->route_start_ = route_start_;
    if (records_ && !copy->allocate(stop_capacity_)) {
        destroy(copy);
        return nullptr;
    }
    return copy;
}

// Sized for one stop more than asked, so that an insertion evaluation's virtual stop fits; the node pool
// takes two nodes for the last record and one per fold.
bool Hard_tw_algo::allocate(int32_t stops) noexcept {
    if (records_ && stop_capacity_ >= stops) {
        return true;
    }
    release();
    // For 10 stops this makes 11 records, 12 nodes and 22 bounds, a low and a high bound per
    // record.
    const int32_t records = stops + 1;
    if (!records_.make(size_t(records), Record{kUnset, kUnset, kUnset, kUnset, kUnset}) ||
        !nodes_.make(size_t(records) + 1, Node{kUnset, kUnset, kUnset, nullptr}) ||
        !bounds_.make(2 * size_t(records), kUnset)) {
        release();
        return false;
    }
    stop_capacity_ = stops;
    node_capacity_ = records + 1;
    return true;
}

void Hard_tw_algo::release() noexcept {
    records_.reset();
    nodes_.reset();
    bounds_.reset();
    head_ = nullptr;
    next_free_ = 0;
    stop_capacity_ = 0;
    node_capacity_ = 0;
}

uint32_t Hard_tw_algo::schedule() noexcept {
    Route_segment& seq = *sequence_;
    const int32_t n = seq.count();
    if (n == 0) {
        return 0;
    }
    const Tw_view view(seq);
    double latestInbound, earliestOutbound, accumulated;
    view.totals(latestInbound, earliestOutbound, accumulated);
    const Route& route = *seq.route();
    // A fixed start needs no candidates, so the flexible state is dropped and records() and head()
    // turn null.
    if (fixed_start(route)) {
        release();
        route_start_ = route.earliest_start;
        if (route_start_ < latestInbound) {
            return violation::kInboundOutbound;
        }
        return schedule_fixed(view, route_start_, earliestOutbound, nullptr);
    }
    route_start_ = kUnset;
    if (!allocate(seq.capacity())) {
        return violation::kInternal;
    }
    return schedule_flexible(view, latestInbound, earliestOutbound, accumulated, nullptr);
}

uint32_t Hard_tw_algo::evaluate_insertion(const Tw_insertion& trial) noexcept {
    Route_segment& seq = *sequence_;
    Time_block& result = *trial.result;
    // The stop goes between two existing ones, at position 1 up to count - 1, so the first and
    // last stops keep their roles.
    if (!trial.stop || trial.position < 1 || trial.position >= seq.count()) {
        return violation::kInternal;
    }
    const Tw_view view(seq, trial);
    const Route& route = *seq.route();
    double wait = 0.0;
    uint32_t bits;
    if (fixed_start(route)) {
        if (route.earliest_start < result.latest_inbound) {
            return violation::kInboundOutbound;
        }
        bits = schedule_fixed(view, route.earliest_start, result.earliest_outbound, &wait);
    } else {
        if (!allocate(std::max(seq.capacity(), seq.count() + 1))) {
            return violation::kInternal;
        }
        // schedule_flexible overwrites route_start_ with the trial's start, so the sequence's own
        // is put back whatever the outcome.
        const double start = route_start_;
        bits = schedule_flexible(view, result.latest_inbound, result.earliest_outbound,
                                 result.accumulated_time, &wait);
        route_start_ = start;
    }
    if (bits == 0) {
        result.total_wait = wait;
        result.total_violation = 0.0;
        result.violated_stops = 0;
        result.total_time = result.accumulated_time + wait;
    }
    return bits;
}

bool Hard_tw_algo::fixed_start(const Route& route) noexcept {
    return route.earliest_start == route.latest_start && route.earliest_start >= 0.0;
}

uint32_t Hard_tw_algo::schedule_fixed(const Tw_view& view,
                                      double start,
                                      double earliestOutbound,
                                      double* totalWait) noexcept {
    double t = start;
    for (int32_t i = 0; i < view.count(); ++i) {
        const Tw_view::Entry e = view.at(i);
        if (i > 0) {
            t += e.leg;
        }
        const Windows w = windows_of(e.windows);
        double serviceStart;
        // With windows [10, 20] and [30, 40], arriving at 5 waits until 10, at 20 starts at once,
        // at 25 waits until 30, and at 45 is refused.
        if (w.c1 < t) {
            if (!w.two || w.c2 < t) {
                return violation::kHardWindow;
            }
            serviceStart = std::max(t, w.a2);
        } else {
            serviceStart = std::max(t, w.a1);
        }
        view.write(i, serviceStart, serviceStart - t, 0.0, e.service);
        if (totalWait) {
            *totalWait += serviceStart - t;
        }
        t = serviceStart + e.service;
    }
    if (t - start > sequence_->route()->MaxTotalTime) {
        return violation::kWindowDuration;
    }
    return t > earliestOutbound ? violation::kInboundOutbound : 0u;
}

// The route's start window met with the start depot's windows.
bool Hard_tw_algo::start_record(const Tw_view& view, Record& r) const noexcept {
    const Route& route = *sequence_->route();
    const double E = route.earliest_start;
    const double L = route.latest_start;
    r = Record{0.0, E, L, kUnset, kUnset};
    // Stop 0 can be read from the sequence even for a trial, because evaluate_insertion refuses
    // positions below 1.
    const TimeWindowPair* pair = sequence_->stop_at(0)->time_windows();
    if (!pair || pair->count == 0) {
        return true;
    }
    const Windows w = windows_of(view.at(0).windows);
    if (E <= w.c1) {
        if (w.two && w.c1 < L) {
            // A window that opens at or after L shrinks to its opening time, which keeps the
            // record's end from falling before its start.
            r = Record{0.0, std::max(E, w.a1), w.c1, w.a2, w.a2 >= L ? w.a2 : std::min(L, w.c2)};
        } else {
            r = Record{0.0, std::max(E, w.a1), w.a1 < L ? std::min(L, w.c1) : w.a1, kUnset, kUnset};
        }
        return true;
    }
    if (!w.two || w.c2 < E) {
        return false;
    }
    r = Record{0.0, std::max(E, w.a2), w.a2 < L ? std::min(L, w.c2) : w.a2, kUnset, kUnset};
    return true;
}

// Offsets and windows of positions 1..n-1 from the earliest clock times; false when a window cannot be met.
bool Hard_tw_algo::forward(const Tw_view& view) noexcept {
    // o is the time from the route start with no waiting, e the earliest clock time. A start
    // window [0, 10], no service there, a leg of 5 and a stop window [20, 30] give offset 5, a1 =
    // 20 - 5 = 15 and c1 = 30 - 5 = 25; an a1 above the latest start of 10 means that at least 5
    // of waiting is unavoidable.
    double o = view.at(0).service;
    double e = o + records_[0].a1;
    for (int32_t i = 1; i < view.count(); ++i) {
        const Tw_view::Entry entry = view.at(i);
        o += entry.leg;
        e += entry.leg;
        const Windows w = windows_of(entry.windows);
        Record& r = records_[i];
        if (w.two) {
            if (w.c2 < e) {
                return false;
            }
            if (e <= w.c1) {
                r = Record{o, std::max(w.a1, e) - o, shifted(w.c1, o), w.a2 - o, shifted(w.c2, o)};
            } else {
                // With the first window missed, the second takes its slot, so a record with c2
                // unset has its single window in a1 and c1.
                r = Record{o, std::max(w.a2, e) - o, shifted(w.c2, o), kUnset, kUnset};
            }
        } else {
            if (w.c1 < e) {
                return false;
            }
            r = Record{o, std::max(w.a1, e) - o, shifted(w.c1, o), kUnset, kUnset};
        }
        e = r.a1 + o + entry.service;
        o += entry.service;
    }
    return true;
}

// Narrows every record's latest start to what the stops after it allow; fills the service bounds.
void Hard_tw_algo::backward(int32_t n) noexcept {
    auto lastEnd = [](const Record& r) {
        return r.c2 != kUnset ? r.c2 : r.c1;
    };
    // The records share one scale, service start less offset, which waiting can only raise along
    // the route; a stop therefore may not exceed the latest value L of the stop after it.
    double L = lastEnd(records_[n - 1]);
    bounds_[2 * (n - 1)] = records_[n - 1].offset + records_[n - 1].a1;
    bounds_[2 * (n - 1) + 1] = records_[n - 1].offset + L;
    for (int32_t i = n - 2; i >= 0; --i) {
        Record& r = records_[i];
        if (r.c2 != kUnset) {
            if (L < r.c2) {
                // With windows [0, 10] and [20, 30], L = 15 drops the second and leaves c1 at 10,
                // while L = 25 shortens the second to [20, 25].
                if (L < r.a2) {
                    r.a2 = r.c2 = kUnset;
                    r.c1 = std::min(r.c1, L);
                } else {
                    r.c2 = L;
                }
            }
        } else {
            r.c1 = std::min(r.c1, L);
        }
        L = lastEnd(r);
        bounds_[2 * i] = r.offset + r.a1;
        bounds_[2 * i + 1] = r.offset + L;
    }
}

Hard_tw_algo::Node* Hard_tw_algo::take_node(double start, double end, double cost, Node* next) noexcept {
    if (next_free_ >= node_capacity_) {
        return nullptr;
    }
    Node* node = &nodes_[next_free_++];
    *node = Node{start, end, cost, next};
    return node;
}

namespace {

// Cuts a node at a latest start: it ends there, or becomes that point with the waiting it then costs.
void cut(Hard_tw_algo::Node& node, double latest) {
    // Cutting the interval [15, 25] at 10 gives the point 10 with cost 5: leave at 10, wait 5.
    // Start plus cost stays 15, and the nodes behind are unlinked.
    if (node.start >= latest) {
        node.cost += node.start - latest;
        node.start = latest;
    }
    node.end = latest;
    node.next = nullptr;
}

Hard_tw_algo::Node* first_ending_at_or_after(Hard_tw_algo::Node* node, double time) {
    while (node && node->end < time) {
        node = node->next;
    }
    return node;
}

}  // namespace

// Folds one record into the candidate list; false when the list runs empty or the pool is exhausted.
bool Hard_tw_algo::fold(const Record& r) noexcept {
    while (head_ && head_->end < r.a1) {
        head_ = head_->next;
    }
    if (!head_) {
        return false;
    }
    head_->start = std::max(head_->start, r.a1);
    if (r.c1 >= kOpen) {
        return true;
    }
    // p is the first node that reaches the end of the first window; those before it end inside the
    // window and stay as they are.
    Node* p = first_ending_at_or_after(head_, r.c1);
    if (!p) {
        return true;
    }
    Node* q = r.c2 != kUnset ? first_ending_at_or_after(p, r.a2) : nullptr;
    // When no node reaches a second window, the nodes behind p can go: they too would have to
    // leave at c1, but with longer waiting.
    if (!q) {
        cut(*p, r.c1);
        return true;
    }
    // A p that starts at or after a2 needs no part in the first window, since the second gives a
    // later start with less waiting.
    if (p->start < r.a2) {
        // Node [5, 25] against windows [0, 10] and [20, 30] becomes [5, 10] and [20, 25]. The
        // second part has to be taken before the cut, which overwrites p's end and next.
        if (q == p) {
            q = take_node(r.a2, p->end, 0.0, p->next);
            if (!q) {
                return false;
            }
        } else {
            q->start = std::max(q->start, r.a2);
        }
        cut(*p, r.c1);
        p->next = q;
    }
    if (r.c2 >= kOpen) {
        return true;
    }
    Node* last = first_ending_at_or_after(q, r.c2);
    if (last) {
        cut(*last, r.c2);
    }
    return true;
}

uint32_t Hard_tw_algo::schedule_flexible(const Tw_view& view,
                                         double latestInbound,
                                         double earliestOutbound,
                                         double accumulated,
                                         double* totalWait) noexcept {
    const int32_t n = view.count();
    if (n > stop_capacity_ + 1) {
        return violation::kInternal;
    }
    if (!start_record(view, records_[0]) || !forward(view)) {
        return violation::kHardWindow;
    }
    backward(n);
    next_free_ = 0;
    const Record& last = records_[n - 1];
    head_ = nullptr;
    if (last.c2 != kUnset) {
        head_ = take_node(last.a2, last.c2, 0.0, nullptr);
    }
    head_ = take_node(last.a1, last.c1, 0.0, head_);
    for (int32_t i = n - 2; i >= 0; --i) {
        if (!fold(records_[i])) {
            // fold fails in two ways: an emptied list means that no start meets the windows, a
            // remaining one that the node pool ran out.
            return head_ ? violation::kInternal : violation::kHardWindow;
        }
    }
    // The first candidate with the least waiting that still ends by the end bound.
    const double endLimit = earliestOutbound - sequence_->route()->end_service_time - last.offset;
    double bestCost = kOpen;
    route_start_ = kUnset;
    for (const Node* node = head_; node; node = node->next) {
        if (node->end < latestInbound) {
            continue;
        }
        const double candidate = std::max(node->start, latestInbound);
        // Start plus cost is the last stop's service start less its offset. With an outbound time
        // of 100, an end service of 5 and an offset of 60 the limit is 35: a start at 30 that
        // waits 4 passes, one that waits 6 does not. The sum does not shrink along the list, so
        // later nodes would fail too.
        if (candidate + node->cost > endLimit) {
            break;
        }
        // The strict comparison keeps the earliest start among equal costs, and a cost of 0 cannot
        // be beaten.
        if (node->cost < bestCost) {
            bestCost = node->cost;
            route_start_ = candidate;
            if (bestCost == 0.0) {
                break;
            }
        }
    }
    // route_start_ still holds kUnset when no candidate was taken; the test relies on that value
    // being negative.
    if (route_start_ < 0.0) {
        return violation::kInboundOutbound;
    }
    if (bestCost > sequence_->route()->MaxTotalTime - accumulated) {
        return violation::kWindowDuration;
    }
    apply(view, route_start_, totalWait);
    return 0;
}

// Writes the timetable for a route start through the records.
void Hard_tw_algo::apply(const Tw_view& view, double s, double* totalWait) noexcept {
    for (int32_t i = 0; i < view.count(); ++i) {
        const Record& r = records_[i];
        double wait = 0.0;
        // s is the route start plus the waiting so far, so s + offset is the service start. A
        // start at 10 with a1 = 15 and offset 5 waits 5 and is served at 20.
        if (s < r.a1) {
            wait = r.a1 - s;
            s = r.a1;
        } else if (s > r.c1) {
            if (r.c2 == kUnset) {
                s = r.c1;
            } else if (s < r.a2) {
                wait = r.a2 - s;
                s = r.a2;
            } else if (s > r.c2) {
                s = r.c2;
            }
        }
        view.write(i, s + r.offset, wait, 0.0, view.at(i).service);
        if (totalWait) {
            *totalWait += wait;
        }
    }
}

bool Hard_tw_algo::check() const noexcept {
    if (!nodes_ || !head_) {
        return true;
    }
    if (node_capacity_ <= 0) {
        return false;
    }
    const Node* previous = nullptr;
    for (const Node* node = head_; node; node = node->next) {
        if (node->start < 0.0 || node->end < 0.0 || node->start >= kOpen || node->end < node->start ||
            node->cost < 0.0 || (node->start < node->end && node->cost != 0.0)) {
            return false;
        }
        // Nodes must ascend without touching, which the searches in fold and the early break in
        // schedule_flexible rely on.
        if (previous && node->start <= previous->end) {
            return false;
        }
        previous = node;
    }
    return true;
}

}  // namespace meridane::VRP
