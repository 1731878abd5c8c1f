#include "vrp/engine/model/TwoTwAlgo.h"

#include <algorithm>
#include <new>

#include "route/types/TimeWindowPair.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/model/TwView.h"

namespace meridane::VRP {

namespace {

bool Near(double a, double b) noexcept {
    return CompareDoublesRelative(a, b) == 0;
}

// A clock time relative to a base; an open end stays open.
double Relative(double value, double base) noexcept {
    return value >= kOpen ? kOpen : value - base;
}

// A window's start as an admissible earliest time, at most its end.
double Earliest(double t, double a, double b) noexcept {
    return std::min(std::max(t, a), b);
}

constexpr double kTolerance = 4.547473508864641e-13;

}  // namespace

Two_tw_algo* Two_tw_algo::create(Route_segment& sequence) noexcept {
    void* block = platform::mem::Allocate(sizeof(Two_tw_algo));
    return block ? ::new (block) Two_tw_algo(sequence) : nullptr;
}

Tw_algo* Two_tw_algo::clone(Route_segment& target) const noexcept {
    Two_tw_algo* copy = create(target);
    if (!copy) {
        return nullptr;
    }
    copy->base_ = base_;
    copy->chosen_ = chosen_;
    copy->timed_count_ = timed_count_;
    copy->timed_at_ = timed_at_;
    // The work arrays are made at the copy's first use; the per-stop times come along.
    if (earliest_) {
        const int32_t n = std::min(sequence_->count(), stop_capacity_);
        if (!copy->earliest_.make(size_t(n) + 1, kUnset) || !copy->latest_.make(size_t(n) + 1, kOpen)) {
            destroy(copy);
            return nullptr;
        }
        std::copy_n(earliest_.get(), n, copy->earliest_.get());
        std::copy_n(latest_.get(), n, copy->latest_.get());
    }
    return copy;
}

// Sized for one stop more than asked (an insertion's virtual stop). A fold adds at most three nodes a
// window (at its latest start, its end and its start), so six nodes a stop and two more always suffice.
bool Two_tw_algo::reserve(int32_t stops) noexcept {
    if (records_ && nodes_ && stop_capacity_ >= stops) {
        return true;
    }
    const int32_t records = stops + 1;
    const int32_t nodes = 6 * records + 2;
    Work_array<Record> r;
    Work_array<double> e, l;
    Work_array<Node> pool;
    if (!r.make(size_t(records), Record{}) || !e.make(size_t(records), kUnset) ||
        !l.make(size_t(records), kOpen) || !pool.make(size_t(nodes), Node{})) {
        return false;
    }
    records_.swap(r);
    earliest_.swap(e);
    latest_.swap(l);
    nodes_.swap(pool);
    stop_capacity_ = stops;
    node_capacity_ = nodes;
    free_ = -1;
    unused_ = 0;
    f_ = Function{};
    return true;
}

double Two_tw_algo::weight() const noexcept {
    const Route& route = *sequence_->route();
    const Objective_params& p = route.folder()->objective().params();
    // A route that costs nothing per unit of time weighs lateness above any waiting.
    if (!(route.CostPerUnitTime > 0.0)) {
        return kOpen;
    }
    return p.violation_factor * p.time_cost_rate / route.CostPerUnitTime;
}

// Nodes.

int32_t Two_tw_algo::take(const Node& node) noexcept {
    int32_t i = -1;
    if (free_ >= 0) {
        i = free_;
        free_ = nodes_[i].next;
    } else if (unused_ < node_capacity_) {
        i = unused_++;
    } else {
        return -1;
    }
    nodes_[i] = node;
    return i;
}

void Two_tw_algo::give_back(int32_t node) noexcept {
    nodes_[node].next = free_;
    free_ = node;
    upper_hint_ = lower_hint_ = -1;
}

void Two_tw_algo::clear(Function& f) noexcept {
    upper_hint_ = lower_hint_ = -1;
    for (int32_t n = f.head; n >= 0;) {
        const int32_t next = nodes_[n].next;
        give_back(n);
        n = next;
    }
    f = Function{};
}

// Links a node in below another (toward smaller x).
void Two_tw_algo::link_below(Function& f, int32_t above, int32_t node) noexcept {
    Node& n = nodes_[node];
    n.prev = above;
    n.next = nodes_[above].next;
    if (n.next >= 0) {
        nodes_[n.next].prev = node;
    } else {
        f.tail = node;
    }
    nodes_[above].next = node;
}

// Gives back every node below a node, which becomes the tail.
void Two_tw_algo::cut_below(Function& f, int32_t node) noexcept {
    for (int32_t n = nodes_[node].next; n >= 0;) {
        const int32_t next = nodes_[n].next;
        give_back(n);
        n = next;
    }
    nodes_[node].next = -1;
    f.tail = node;
}

// The node at x, inserted with the function's values there when there is none; -1 when the pool is
// exhausted. The search starts from the node the same kind of operation found last (folds of neighbouring
// stops work at neighbouring times), else from the nearer end, and the hint follows.
int32_t Two_tw_algo::node_at(Function& f, double x, int32_t& hint) noexcept {
    const Node& head = nodes_[f.head];
    if (x > head.x && !Near(x, head.x)) {
        // Beyond the head the lateness grows at the state's slope.
        const int32_t i =
            take(Node{x, head.v + f.state * (x - head.x), head.w, f.state, f.state, false, f.head, -1});
        if (i >= 0) {
            nodes_[f.head].prev = i;
            f.head = i;
        }
        hint = i;
        return i;
    }
    int32_t n = hint >= 0 ? hint : x - nodes_[f.tail].x < head.x - x ? f.tail : f.head;
    if (nodes_[n].x < x && !Near(nodes_[n].x, x)) {
        while (!Near(nodes_[n].x, x) && nodes_[n].x < x && nodes_[n].prev >= 0) {
            n = nodes_[n].prev;
        }
    } else {
        for (int32_t next = nodes_[n].next;
             !Near(nodes_[n].x, x) && next >= 0 && (nodes_[next].x > x || Near(nodes_[next].x, x));
             next = nodes_[n].next) {
            n = next;
        }
    }
    if (Near(nodes_[n].x, x)) {
        hint = n;
        return n;
    }
    // Inside the segment below n, or below the tail, where the tail's segment goes on.
    const Node& above = nodes_[n];
    const double d = above.x - x;
    const int32_t i = take(Node{x, above.v - above.k * d, above.w + (above.waiting ? d : 0.0), above.late,
                                above.k, above.waiting, -1, -1});
    if (i >= 0) {
        link_below(f, n, i);
    }
    hint = i;
    return i;
}

// Starts beyond c are infeasible.
bool Two_tw_algo::cap(Function& f, double c) noexcept {
    if (c >= kOpen) {
        return true;
    }
    while (nodes_[f.head].next >= 0 &&
           (nodes_[nodes_[f.head].next].x > c || Near(nodes_[nodes_[f.head].next].x, c))) {
        const int32_t next = nodes_[f.head].next;
        give_back(f.head);
        f.head = next;
        nodes_[next].prev = -1;
    }
    Node& head = nodes_[f.head];
    if (Near(head.x, c)) {
    } else if (head.x > c) {
        const double d = head.x - c;
        head.v -= head.k * d;
        head.w += head.waiting ? d : 0.0;
        head.x = c;
    } else if (f.state >= 0 && node_at(f, c, upper_hint_) < 0) {
        return false;
    }
    f.state = -1;
    return true;
}

// Starts beyond b, up to a node (all when from is the head), make the stop late by the excess.
bool Two_tw_algo::lateness(Function& f, double b, int32_t from) noexcept {
    if (b >= kOpen) {
        return true;
    }
    const double fromX = nodes_[from].x;
    if (b > fromX || Near(b, fromX)) {
        if (from == f.head && f.state >= 0) {
            if (!Near(b, fromX) && node_at(f, b, upper_hint_) < 0) {
                return false;
            }
            ++f.state;
        }
        return true;
    }
    if (node_at(f, b, upper_hint_) < 0) {
        return false;
    }
    for (int32_t n = from; n >= 0 && nodes_[n].x > b && !Near(nodes_[n].x, b); n = nodes_[n].next) {
        Node& node = nodes_[n];
        node.v += node.x - b;
        ++node.k;
        ++node.late;
    }
    if (from == f.head && f.state >= 0) {
        ++f.state;
    }
    return true;
}

// Starts before a wait for it; the node at a becomes the tail. Its index, -1 when the pool is exhausted.
int32_t Two_tw_algo::opening(Function& f, double a) noexcept {
    const int32_t at = node_at(f, a, lower_hint_);
    if (at < 0) {
        return -1;
    }
    Node& node = nodes_[at];
    node.k = 0;
    node.waiting = true;
    if (node.v <= kTolerance) {
        node.late = 0;
    }
    cut_below(f, at);
    return at;
}

bool Two_tw_algo::reaches(const Function& f, double a) const noexcept {
    const double headX = nodes_[f.head].x;
    return f.state != -1 || headX >= a || Near(headX, a);
}

// A stop's windows folded into the function of the stops after it; feasible false when no start reaches
// any of them.
bool Two_tw_algo::fold(const Record& r, bool& feasible) noexcept {
    feasible = true;
    if (r.windows == 0) {
        return true;
    }
    if (r.windows == 2 && reaches(f_, r.a2)) {
        // The second window above its start; below it, down to the first window's latest start, the
        // vehicle waits for it; the first window below that.
        if (!cap(f_, r.c2) || !lateness(f_, r.b2, f_.head)) {
            return false;
        }
        const int32_t second = node_at(f_, r.a2, lower_hint_);
        const int32_t first = second >= 0 ? node_at(f_, r.c1, lower_hint_) : -1;
        if (first < 0) {
            return false;
        }
        for (int32_t n = nodes_[second].next; n >= 0 && n != first;) {
            const int32_t next = nodes_[n].next;
            give_back(n);
            n = next;
        }
        if (first != second) {
            nodes_[second].next = first;
            nodes_[first].prev = second;
            Node& opens = nodes_[second];
            opens.k = 0;
            opens.waiting = true;
            if (opens.v <= kTolerance) {
                opens.late = 0;
            }
        }
        return lateness(f_, r.b1, first) && opening(f_, r.a1) >= 0;
    }
    if (!cap(f_, r.c1) || !lateness(f_, r.b1, f_.head)) {
        return false;
    }
    if (!reaches(f_, r.a1)) {
        feasible = false;
        return true;
    }
    return opening(f_, r.a1) >= 0;
}

// Scheduling.

uint32_t Two_tw_algo::forward(const Tw_view& view, bool keep) noexcept {
    const Route& route = *sequence_->route();
    const double E = route.earliest_start;
    const double L = route.latest_start;
    base_ = E;
    const int32_t n = view.count();
    // The start depot: its windows met with the route's start window.
    const Tw_view::Entry depot = view.at(0);
    const TimeWindowPair& w = *depot.windows;
    Record& r0 = records_[0];
    r0 = Record{1, 0.0, 0.0, L - E, L - E, kUnset, kUnset, kUnset};
    auto within = [&](double a, double b, double c, double& ra, double& rb, double& rc) {
        if (a < L) {
            ra = Earliest(E, a, b) - E;
            rb = Relative(std::min(b, L), E);
            rc = Relative(std::min(c, L), E);
        } else {
            ra = rb = rc = a - E;
        }
    };
    if (w.count > 0) {
        if (E <= w.latest1) {
            if (w.count == 2 && w.end1 < L) {
                r0.windows = 2;
                r0.a1 = Earliest(E, w.start1, w.end1) - E;
                r0.b1 = Relative(w.end1, E);
                r0.c1 = Relative(w.latest1, E);
                within(w.start2, w.end2, w.latest2, r0.a2, r0.b2, r0.c2);
            } else {
                within(w.start1, w.end1, w.latest1, r0.a1, r0.b1, r0.c1);
            }
        } else {
            if (w.count < 2 || w.latest2 < E) {
                return violation::kMissedWindows;
            }
            within(w.start2, w.end2, w.latest2, r0.a1, r0.b1, r0.c1);
        }
    }
    double t = r0.a1;
    if (keep) {
        earliest_[0] = t + depot.service + E;
    }
    t += depot.service;
    double o = depot.service;
    for (int32_t i = 1; i < n; ++i) {
        const Tw_view::Entry e = view.at(i);
        t += e.leg;
        o += e.leg;
        const TimeWindowPair& x = *e.windows;
        Record& r = records_[i];
        r = Record{0, o, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
        if (x.count > 0) {
            // In clock time less the base: the earliest admissible start of the window the stop can use.
            const double a1 = x.start1 == 0.0 ? kUnset : x.start1 - E;
            const double b1 = Relative(x.end1, E);
            const double c1 = Relative(x.latest1, E);
            if (t <= c1) {
                const double a = Earliest(t, a1, b1);
                r.windows = x.count == 2 ? 2 : 1;
                r.a1 = a - o;
                r.b1 = Relative(b1, o);
                r.c1 = Relative(c1, o);
                if (x.count == 2) {
                    r.a2 = x.start2 - E - o;
                    r.b2 = Relative(Relative(x.end2, E), o);
                    r.c2 = Relative(Relative(x.latest2, E), o);
                }
                t = std::max(t, a);
            } else {
                const double c2 = x.count == 2 ? Relative(x.latest2, E) : kUnset;
                if (x.count < 2 || t > c2) {
                    return violation::kMissedWindows;
                }
                const double b2 = Relative(x.end2, E);
                const double a = Earliest(t, x.start2 - E, b2);
                r.windows = 1;
                r.a1 = a - o;
                r.b1 = Relative(b2, o);
                r.c1 = Relative(c2, o);
                t = std::max(t, a);
            }
        }
        if (keep) {
            earliest_[i] = t + e.service + E;
        }
        t += e.service;
        o += e.service;
    }
    return 0;
}

uint32_t Two_tw_algo::fold_all(int32_t n, bool keep) noexcept {
    clear(f_);
    const int32_t identity = take(Node{0.0, 0.0, 0.0, 0, 0, false, -1, -1});
    if (identity < 0) {
        return violation::kInternal;
    }
    f_ = Function{identity, identity, 0};
    for (int32_t i = n - 1; i >= 0; --i) {
        bool feasible = true;
        if (!fold(records_[i], feasible)) {
            return violation::kInternal;
        }
        if (!feasible) {
            return violation::kHardWindow;
        }
        if (keep) {
            latest_[i] = f_.state == -1 ? nodes_[f_.head].x + records_[i].offset + base_ : kOpen;
        }
    }
    return 0;
}

uint32_t Two_tw_algo::choose(double latestInbound,
                             double earliestOutbound,
                             double accumulated,
                             Choice& choice) const noexcept {
    const Route& route = *sequence_->route();
    const double lo = std::max(route.earliest_start, latestInbound) - base_;
    const double hi = route.latest_start - base_;
    const double cap = earliestOutbound < kOpen ? earliestOutbound - base_ - accumulated : kOpen;
    const double W = route.MaxTotalTime - accumulated;
    const double weight = this->weight();
    if (cap < lo || hi < lo) {
        return violation::kInboundOutbound;
    }
    const Node& head = nodes_[f_.head];
    if (head.x < lo) {
        if (f_.state == -1) {
            return violation::kMissedWindows;
        }
        // Beyond the head nobody waits; the lateness grows at the state's slope.
        choice = Choice{lo, f_.state * (lo - head.x) + head.v, head.w, f_.state};
        return head.w > W ? violation::kWindowDuration : 0u;
    }
    bool found = false;
    double best = kOpen;
    for (int32_t n = f_.head; n >= 0 && nodes_[n].x >= lo; n = nodes_[n].next) {
        const Node& node = nodes_[n];
        const int32_t next = node.next;
        double right = std::min(node.x, hi);
        double left = next >= 0 ? std::max(nodes_[next].x, lo) : lo;
        if (node.waiting) {
            // Waiting keeps the end time where it is and may not exceed what MaxTotalTime leaves.
            if (node.x + node.w > cap) {
                continue;
            }
            left = std::max(left, node.x + node.w - W);
        } else {
            if (node.w > W) {
                continue;
            }
            right = std::min(right, cap - node.w);
        }
        if (right < left) {
            continue;
        }
        auto consider = [&](double t) {
            const double d = node.x - t;
            const double v = node.v - node.k * d;
            const double w = node.w + (node.waiting ? d : 0.0);
            const double cost = weight * v + std::min(w, W);
            if (!found || cost <= best + (std::abs(cost) + std::abs(best)) * kTolerance) {
                found = true;
                best = cost;
                choice = Choice{t, v, std::min(w, W), node.late};
            }
        };
        // The node itself is a start of its own, also where the segment below it rises: below the start
        // that serves a stop in its second window, the function jumps to the first.
        const double slope = weight * node.k - (node.waiting ? 1.0 : 0.0);
        if (slope >= 0.0 && right == node.x) {
            consider(right);
        }
        const double t = slope < 0.0 ? right : left;
        if (slope >= 0.0 && next >= 0 && t == nodes_[next].x) {
            continue;
        }
        consider(t);
    }
    return found ? 0u : violation::kWindowDuration;
}

uint32_t Two_tw_algo::apply(const Tw_view& view, double s, Time_block* result) const noexcept {
    double wait = 0.0;
    double late = 0.0;
    int32_t lateStops = 0;
    for (int32_t i = 0; i < view.count(); ++i) {
        const Record& r = records_[i];
        double stopWait = 0.0;
        double violation = 0.0;
        if (r.windows > 0) {
            for (const double bound : {r.a1, r.b1, r.c1, r.a2, r.b2, r.c2}) {
                if (bound != kUnset && bound < kOpen && Near(s, bound)) {
                    s = bound;
                }
            }
            double a = r.a1, b = r.b1, c = r.c1;
            if (s > c) {
                if (r.windows < 2 || s > r.c2) {
                    return violation::kHardWindow;
                }
                a = r.a2;
                b = r.b2;
            }
            if (s < a) {
                stopWait = a - s;
                s = a;
            } else if (s > b) {
                violation = s - b;
            }
        }
        view.write(i, s + r.offset + base_, stopWait, violation, view.at(i).service);
        wait += stopWait;
        late += violation;
        lateStops += violation > 0.0 ? 1 : 0;
    }
    if (result) {
        result->total_wait = wait;
        result->total_violation = late;
        result->violated_stops = lateStops;
    }
    return 0;
}

uint32_t Two_tw_algo::run(const Tw_view& view,
                          double latestInbound,
                          double earliestOutbound,
                          double accumulated,
                          Choice& choice,
                          bool keep) noexcept {
    const int32_t n = view.count();
    if (!reserve(std::max(sequence_->capacity(), n))) {
        return violation::kInternal;
    }
    if (n > stop_capacity_ + 1) {
        return violation::kInternal;
    }
    if (keep) {
        timed_count_ = -1;
    }
    uint32_t bits = forward(view, keep);
    if (bits == 0) {
        bits = fold_all(n, keep);
    }
    if (keep && bits == 0) {
        timed_count_ = n;
        timed_at_ = sequence_->schedule_count();
    }
    return bits ? bits : choose(latestInbound, earliestOutbound, accumulated, choice);
}

uint32_t Two_tw_algo::schedule() noexcept {
    Route_segment& seq = *sequence_;
    if (seq.count() == 0) {
        return 0;
    }
    const Tw_view view(seq);
    double latestInbound, earliestOutbound, accumulated;
    view.totals(latestInbound, earliestOutbound, accumulated);
    Choice choice{};
    const uint32_t bits = run(view, latestInbound, earliestOutbound, accumulated, choice, true);
    if (bits) {
        return bits;
    }
    chosen_ = choice.start + base_;
    return apply(view, choice.start, nullptr);
}

uint32_t Two_tw_algo::evaluate_insertion(const Tw_insertion& trial) noexcept {
    Route_segment& seq = *sequence_;
    if (!trial.stop || !trial.result || trial.position < 1 || trial.position >= seq.count()) {
        return violation::kInternal;
    }
    const Tw_view view(seq, trial);
    if (misses_windows(view, trial)) {
        return violation::kHardWindow;
    }
    Time_block& r = *trial.result;
    Choice choice{};
    const uint32_t bits = run(view, r.latest_inbound, r.earliest_outbound, r.accumulated_time, choice, false);
    if (bits) {
        return bits;
    }
    r.violated_stops = choice.late;
    r.total_violation = choice.violation;
    r.total_wait = choice.wait;
    r.total_time = r.accumulated_time + choice.wait;
    if (trial.arrivals && trial.departures) {
        return apply(view, choice.start, nullptr);
    }
    return 0;
}

bool Two_tw_algo::misses_windows(const Tw_view& view, const Tw_insertion& trial) const noexcept {
    const int32_t p = trial.position;
    if (timed_count_ != sequence_->count() || timed_at_ != sequence_->schedule_count() || !earliest_ ||
        !latest_) {
        return false;
    }
    // The changed view positions: the listed stops before p, the stop, the listed stops after it.
    int32_t from = p;
    int32_t to = p;
    for (int32_t k = 0; trial.before && k < std::min(trial.before->count, Change_list::kMaxEntries); ++k) {
        from = std::min(from, trial.before->entries[k].position);
    }
    for (int32_t k = 0; trial.after && k < std::min(trial.after->count, Change_list::kMaxEntries); ++k) {
        to = std::max(to, trial.after->entries[k].position + 1);
    }
    if (from < 1) {
        return false;
    }
    // The earliest service rule gives lower bounds: late up to the first window's latest start, else the
    // second window when it is still ahead. A bound passed by more than the tolerance is missed for sure.
    auto beyond = [](double t, double bound) {
        return bound < kOpen && t > bound + (std::abs(t) + std::abs(bound)) * kTolerance;
    };
    double t = earliest_[from - 1];
    for (int32_t i = from; i <= to; ++i) {
        const Tw_view::Entry e = view.at(i);
        t += e.leg;
        const TimeWindowPair& w = *e.windows;
        if (w.count > 0) {
            if (!beyond(t, w.latest1)) {
                t = std::max(t, w.start1);
            } else if (w.count == 2 && !beyond(t, w.latest2)) {
                t = std::max(t, w.start2);
            } else {
                return true;
            }
        }
        t += e.service;
    }
    // The first unchanged stop: reached after its stored latest start, the rest of the route fails.
    if (to + 1 < view.count()) {
        const double arrival = t + view.at(to + 1).leg;
        return beyond(arrival, latest_[to]);
    }
    return false;
}

bool Two_tw_algo::check() const noexcept {
    if (!records_ || !earliest_ || !latest_ || !nodes_) {
        return false;
    }
    int32_t previous = -1;
    for (int32_t n = f_.head; n >= 0; n = nodes_[n].next) {
        const Node& node = nodes_[n];
        const int32_t next = node.next;
        if (node.prev != previous || node.v < -1e-9 || node.w < -1e-9 || node.late < 0 || node.k < 0 ||
            (next >= 0 && !(nodes_[next].x < node.x))) {
            return false;
        }
        previous = n;
    }
    return previous == f_.tail;
}

}  // namespace meridane::VRP
