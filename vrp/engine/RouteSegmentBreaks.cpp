// Break scheduling of a stop sequence: where each break lies on its leg, what it adds to the schedule, and
// how an insertion changes legs and breaks without changing the sequence.
#include <algorithm>
#include <cmath>

#include "route/ImpedanceCalc.h"
#include "vrp/engine/Break.h"
#include "vrp/engine/Folder.h"
#include "vrp/engine/Route.h"
#include "vrp/engine/RouteSegment.h"
#include "vrp/engine/Stop.h"

namespace meridane::VRP {

namespace {

// Changes this close to 0 are rounding, not change.
constexpr double kNegligible = 4.547473508864641e-13;

double Settled(double change) noexcept {
    return std::fabs(change) <= kNegligible ? 0.0 : change;
}

uint32_t DueBit(int32_t kind) noexcept {
    return kind == Break::kMaxTravelTimeBetweenBreaks ? violation::kBreakTravelTime
                                                      : violation::kBreakWorkTime;
}

bool IsBreak(const Stop* stop) noexcept {
    return stop->kind() == kBreakStop;
}

bool Add(Change_list& list, int32_t position, const TimeWindowPair& windows, double service) noexcept {
    if (list.count >= Change_list::kMaxEntries) {
        return false;
    }
    list.entries[list.count++] = Stop_change{position, windows, service};
    return true;
}

}  // namespace

// Placement operations of one break.

bool Break_stop::leg_between(Impedance_calc* calc, const Stop& from, const Stop& to, Leg& leg) noexcept {
    leg = Leg{};
    if (!calc || from.node_id() == kNoNode || to.node_id() == kNoNode) {
        return true;
    }
    const bool answered = calc->query(from.node_id(), to.node_id(), leg.time, leg.distance);
    return answered;
}

uint32_t Break_stop::leg_bits(const Leg& leg) noexcept {
    return (leg.time < 0.0 ? violation::kNegativeTime : 0u) |
           (leg.distance < 0.0 ? violation::kNegativeDistance : 0u);
}

uint32_t Break_stop::fit_on_leg(bool firstOfRun,
                                double legTime,
                                double& service,
                                TimeWindowPair& windows) const noexcept {
    const Break& b = *break_;
    service = firstOfRun ? legTime + b.duration : b.duration;
    windows = TimeWindowPair{};
    if (b.window.count == 0) {
        return 0;
    }
    double start = b.window.start1;
    double end = b.window.end1;
    double latest = b.window.latest1;
    if (firstOfRun) {
        start = std::max(start - legTime, 0.0);
    } else {
        end = end >= kOpen ? end : end + legTime;
        latest = latest >= kOpen ? latest : latest + legTime;
    }
    return windows.SetTW1(start, end, latest) ? 0u : violation::kInternal;
}

bool Break_stop::at_stop_boundary() const noexcept {
    if (break_->kind() == Break::kTimeWindow) {
        return first_of_run == this;
    }
    return next != nullptr && next == next_located;
}

Break_stop::Run_end Break_stop::end_run(
    const Break_stop* const* run, int32_t n, double acc, double legTime, bool endsAtDepot) noexcept {
    Run_end r;
    const Break& last = run[n - 1]->brk();
    const bool travel = last.kind() == Break::kMaxTravelTimeBetweenBreaks;
    // The run's sums and the time allowed on the leg before the break is due.
    r.allowance = last.max_value;
    for (int32_t k = 0; k < n; ++k) {
        const Break& b = run[k]->brk();
        r.run_duration += b.duration;
        r.run_unpaid += b.paid ? 0.0 : b.duration;
        if (k < n - 1) {
            r.allowance += travel ? b.max_value : -b.duration;
        }
    }
    if (acc > run[0]->brk().max_value) {
        // Already due before the leg started: the whole run counts at the leg start.
        r.duration_taken = r.run_duration;
        r.unpaid = r.run_unpaid;
        r.time_after_break = legTime;
        r.service = legTime + r.run_duration;
        r.due = DueBit(last.kind());
        return r;
    }
    if (endsAtDepot) {
        // Only the breaks still due before the route ends are taken.
        double v = 0.0;
        for (int32_t k = 0; k < n; ++k) {
            const Break& b = run[k]->brk();
            v = travel ? v + b.max_value : b.max_value - r.duration_taken;
            if (v >= acc + legTime) {
                break;
            }
            r.duration_taken += b.duration;
            r.unpaid += b.paid ? 0.0 : b.duration;
        }
    } else {
        r.duration_taken = r.run_duration;
        r.unpaid = r.run_unpaid;
    }
    r.service = legTime + r.duration_taken;
    if (r.allowance >= acc + legTime) {
        r.slack = endsAtDepot ? 0.0 : r.allowance - (acc + legTime);
    } else {
        r.time_after_break = acc + legTime - r.allowance;
    }
    return r;
}

// Placement of the sequence's breaks.

uint32_t Route_segment::update_break_positions() noexcept {
    if (break_count_ == 0 || count_ < 3) {
        return 0;
    }
    return break_kind() == uint32_t(Break::kTimeWindow) ? place_window_breaks() : place_allowance_breaks();
}

uint32_t Route_segment::place_window_breaks() noexcept {
    uint32_t bits = 0;
    int32_t located = 0;
    for (int32_t i = 1; i < count_ - 1;) {
        if (!IsBreak(stops_[i])) {
            located = i++;
            continue;
        }
        int32_t end = i;
        while (end < count_ && IsBreak(stops_[end])) {
            ++end;
        }
        if (end == count_) {
            break;
        }
        Break_stop::Leg leg;
        Break_stop::leg_between(route_->impedance(), *stops_[located], *stops_[end], leg);
        const uint32_t legBits = Break_stop::leg_bits(leg);
        bits |= legBits;
        for (int32_t k = i; k < end; ++k) {
            auto* b = static_cast<Break_stop*>(stops_[k]);
            b->previous = stops_[k - 1];
            b->next = stops_[k + 1];
            b->previous_located = stops_[located];
            b->next_located = stops_[end];
            b->first_of_run = static_cast<Break_stop*>(stops_[i]);
            b->duration_taken = b->brk().duration;
            b->unpaid_duration = b->brk().paid ? 0.0 : b->brk().duration;
            if (legBits) {
                continue;
            }
            double service = 0.0;
            TimeWindowPair windows;
            const uint32_t fitted = b->fit_on_leg(k == i, leg.time, service, windows);
            bits |= fitted;
            if (fitted == 0) {
                b->placed_leg_time = leg.time;
                b->placed_leg_distance = leg.distance;
                b->service_time = service;
                b->fitted_windows = windows;
            }
        }
        i = end;
    }
    return bits;
}

uint32_t Route_segment::place_allowance_breaks() noexcept {
    const auto kind = int32_t(break_kind());
    const bool travel = kind == Break::kMaxTravelTimeBetweenBreaks;
    uint32_t bits = 0;
    double acc = travel ? 0.0 : stops_[0]->service_time;
    Break_stop* last = nullptr;
    for (int32_t i = 1; i < count_;) {
        if (!IsBreak(stops_[i])) {
            acc += stops_[i]->leg_time + (travel ? 0.0 : stops_[i]->service_time);
            ++i;
            continue;
        }
        int32_t end = i;
        while (end < count_ && IsBreak(stops_[end])) {
            ++end;
        }
        if (end == count_ || end - i > kMaxBreaks) {
            break;
        }
        Break_stop::Leg leg;
        Break_stop::leg_between(route_->impedance(), *stops_[i - 1], *stops_[end], leg);
        const uint32_t legBits = Break_stop::leg_bits(leg);
        bits |= legBits;
        const Break_stop* run[kMaxBreaks];
        const int32_t n = end - i;
        Break_stop::Run_end r;
        for (int32_t k = 0; k < n && !legBits; ++k) {
            auto* b = static_cast<Break_stop*>(stops_[i + k]);
            run[k] = b;
            b->previous = stops_[i + k - 1];
            b->next = stops_[i + k + 1];
            b->previous_located = stops_[i - 1];
            b->next_located = stops_[end];
            b->first_of_run = static_cast<Break_stop*>(stops_[i]);
            b->time_at_leg_start = acc;
            b->placed_leg_time = leg.time;
            b->placed_leg_distance = leg.distance;
            r = Break_stop::end_run(run, k + 1, acc, leg.time, stops_[end]->kind() == kDepotStop);
            b->run_duration = r.run_duration;
            b->run_unpaid = r.run_unpaid;
            b->allowance = r.allowance;
            const bool runEnd = k == n - 1;
            b->duration_taken = runEnd ? r.duration_taken : 0.0;
            b->unpaid_duration = runEnd ? r.unpaid : 0.0;
            b->service_time = runEnd ? r.service : 0.0;
            b->time_after_break = runEnd ? r.time_after_break : 0.0;
            b->slack = runEnd ? r.slack : 0.0;
            b->time_to_end = 0.0;
        }
        if (!legBits) {
            bits |= r.due;
            acc = travel ? r.time_after_break : acc + r.run_duration + leg.time;
            last = static_cast<Break_stop*>(stops_[end - 1]);
        }
        i = end;
    }
    if (travel && last) {
        last->time_to_end = acc;
        if (acc > last->brk().max_time_to_end_depot) {
            bits |= violation::kBreakTravelTime;
        }
    }
    return bits;
}

// Insertion evaluation.

uint32_t Route_segment::evaluate_insertion_times(Stop* s, int32_t p, Time_block& record) noexcept {
    if (!s || count_ < 2 || p < 1 || p > count_ - 1) {
        return violation::kInternal;
    }
    const Time_block& t = summary_.times;
    record = t;
    record.violated_stops = 0;
    record.total_wait = 0.0;
    record.total_violation = 0.0;
    record.trips = 1;
    record.longest_trip_time = 0.0;
    record.longest_trip_distance = 0.0;
    workspace = Insertion_workspace{};

    // The stop splits the leg between the non-break stops around it into two.
    int32_t located = p - 1;
    while (located > 0 && IsBreak(stops_[located])) {
        --located;
    }
    int32_t nextLocated = p;
    while (nextLocated < count_ - 1 && IsBreak(stops_[nextLocated])) {
        ++nextLocated;
    }
    Break_stop::Leg in, out;
    Break_stop::leg_between(route_->impedance(), *stops_[located], *s, in);
    Break_stop::leg_between(route_->impedance(), *s, *stops_[nextLocated], out);
    uint32_t bits = Break_stop::leg_bits(in) | Break_stop::leg_bits(out);
    const bool runBefore = IsBreak(stops_[p - 1]);
    const bool runAfter = IsBreak(stops_[p]);
    Break_stop::Leg old{stops_[nextLocated]->leg_time, stops_[nextLocated]->leg_distance};
    if (nextLocated > located + 1) {
        const auto* b = static_cast<const Break_stop*>(stops_[located + 1]);
        old = {b->placed_leg_time, b->placed_leg_distance};
    }
    workspace.leg_in_time = runBefore ? 0.0 : in.time;
    workspace.leg_in_distance = runBefore ? 0.0 : in.distance;
    workspace.leg_out_time = runAfter ? 0.0 : out.time;
    workspace.leg_out_distance = runAfter ? 0.0 : out.distance;

    // The sequence with the stop in place, by virtual position.
    const int32_t m = count_ + 1;
    auto at = [&](int32_t v) -> Stop* {
        return v < p ? stops_[v] : v == p ? s : stops_[v - 1];
    };
    auto legOf = [&](int32_t v) -> Break_stop::Leg {
        if (v == p) {
            return {workspace.leg_in_time, workspace.leg_in_distance};
        }
        if (v == p + 1) {
            return {workspace.leg_out_time, workspace.leg_out_distance};
        }
        return {at(v)->leg_time, at(v)->leg_distance};
    };
    // The whole leg a break lies on: one of the new ones for the breaks around the stop.
    auto runLeg = [&](int32_t v) -> Break_stop::Leg {
        const int32_t k = v < p ? v : v - 1;
        if (k > located && k < nextLocated) {
            return v < p ? in : out;
        }
        const auto* b = static_cast<const Break_stop*>(stops_[k]);
        return {b->placed_leg_time, b->placed_leg_distance};
    };

    double durationChange = 0.0;
    double unpaidChange = 0.0;
    double slackChange = 0.0;
    const int32_t kind = break_count_ > 0 ? int32_t(break_kind()) : 0;
    if (kind == Break::kTimeWindow) {
        // Each half of a split run is refitted on its new leg.
        for (int32_t k = located + 1; k < nextLocated; ++k) {
            const auto* b = static_cast<const Break_stop*>(stops_[k]);
            const bool before = k < p;
            Stop_change change{k, {}, 0.0};
            bits |= b->fit_on_leg(before ? k == located + 1 : k == p, before ? in.time : out.time,
                                  change.service_time, change.windows);
            if (!Add(workspace.changes[before ? 0 : 1], k, change.windows, change.service_time)) {
                return violation::kInternal;
            }
        }
    } else if (kind != 0) {
        // Allowance breaks: every run end is placed again along the sequence with the stop in place, and
        // each break whose service time changes is listed. A change d of travel or work time before a run
        // reaches the later runs: each is checked against its allowance with its leg start moved by d; a
        // travel-time run passes on the change of its time after the break (nothing once that change is 0),
        // a work-time run passes on d itself, so the check goes on to the last run. A later run changes
        // its duration taken only on the leg into the end depot (fewer breaks needed before the end), so a
        // changed break is always the last one checked. The walk is made from the start, on the stored legs,
        // which keeps it the same computation as the placement.
        const bool travel = kind == Break::kMaxTravelTimeBetweenBreaks;
        double acc = travel ? 0.0 : stops_[0]->service_time;
        const Break_stop* last = nullptr;
        for (int32_t v = 1; v < m;) {
            Stop* stop = at(v);
            if (!IsBreak(stop)) {
                acc += legOf(v).time + (travel ? 0.0 : stop->service_time);
                ++v;
                continue;
            }
            int32_t end = v;
            while (end < m && IsBreak(at(end))) {
                ++end;
            }
            if (end == m || end - v > kMaxBreaks) {
                break;
            }
            const Break_stop* run[kMaxBreaks];
            const int32_t n = end - v;
            for (int32_t k = 0; k < n; ++k) {
                run[k] = static_cast<const Break_stop*>(at(v + k));
            }
            const double leg = runLeg(v).time;
            const Break_stop::Run_end r =
                Break_stop::end_run(run, n, acc, leg, at(end)->kind() == kDepotStop);
            bits |= r.due;
            const bool adjacent = (v < p ? v : v - 1) > located && (v < p ? v : v - 1) < nextLocated;
            for (int32_t k = 0; k < n; ++k) {
                const Break_stop* b = run[k];
                const bool runEnd = k == n - 1;
                const double service = runEnd ? r.service : 0.0;
                durationChange += (runEnd ? r.duration_taken : 0.0) - b->duration_taken;
                unpaidChange += (runEnd ? r.unpaid : 0.0) - b->unpaid_duration;
                slackChange += (runEnd ? r.slack : 0.0) - (b->at_stop_boundary() ? b->slack : 0.0);
                if (service != b->service_time || (runEnd && adjacent)) {
                    const int32_t position = b->position;
                    if (!Add(workspace.changes[position < p ? 0 : 1], position, TimeWindowPair{}, service)) {
                        return violation::kInternal;
                    }
                }
            }
            acc = travel ? r.time_after_break : acc + r.run_duration + leg;
            last = run[n - 1];
            v = end;
        }
        if (travel && last && acc > last->brk().max_time_to_end_depot) {
            bits |= violation::kBreakTravelTime;
        }
    }

    // The record with the stop's travel, service and breaks.
    const double travelChange = in.time + out.time - old.time;
    record.transit_penalty = 0.0;
    record.total_travel_time += travelChange;
    record.total_distance += in.distance + out.distance - old.distance;
    record.moving_legs += (in.time > 0.0 ? 1 : 0) + (out.time > 0.0 ? 1 : 0) - (old.time > 0.0 ? 1 : 0);
    record.unpaid_break_time += Settled(unpaidChange);
    record.break_slack += Settled(slackChange);
    record.accumulated_time += travelChange + s->service_time + Settled(durationChange);
    record.total_time = record.accumulated_time;
    // The stems of the sequence with the stop: legs into its second and its last position, a break's
    // whole leg where a break stands there.
    const Break_stop::Leg first = IsBreak(at(1)) ? runLeg(1) : legOf(1);
    const Break_stop::Leg lastLeg = IsBreak(at(m - 2)) ? runLeg(m - 2) : legOf(m - 1);
    record.stem_time = first.time + lastLeg.time;
    record.stem_distance = first.distance + lastLeg.distance;
    record.latest_inbound = std::max(record.latest_inbound, s->earliest_route_start());
    record.earliest_outbound = std::min(record.earliest_outbound, s->latest_route_end());

    const Route& route = *route_;
    bits |= record.accumulated_time > route.MaxTotalTime ? violation::kMaxTotalTime : 0u;
    bits |= record.total_travel_time > route.MaxTotalTravelTime ? violation::kMaxTotalTravelTime : 0u;
    bits |= record.total_distance > route.MaxTotalDistance ? violation::kMaxTotalDistance : 0u;
    const double startBound = record.latest_inbound;
    const double endBound = record.earliest_outbound;
    if (startBound > endBound || startBound > route.latest_start || route.earliest_start > endBound ||
        std::max(route.earliest_start, startBound) + record.accumulated_time > endBound) {
        bits |= violation::kInboundOutbound;
    }
    return bits;
}

// The report of a stop next to breaks: the legs split where the breaks fall, a break's own times.

namespace {

// The share of a break's leg left after the breaks. An allowance break at the very end of the route stands
// where the breaks before it in its run stand; when they all do, the whole leg is reported.
double ShareAfter(const Route_segment& seq, const Break_stop& b) noexcept {
    double f = b.leg_fraction();
    if (b.brk().kind() == Break::kTimeWindow || b.next_located == nullptr ||
        b.next_located->kind() != kDepotStop) {
        return 1.0 - f;
    }
    for (int32_t k = b.position - 1; f == 1.0 && k > 0 && IsBreak(seq.stop_at(k)); --k) {
        f = static_cast<const Break_stop*>(seq.stop_at(k))->leg_fraction();
    }
    return f >= 1.0 ? 1.0 : 1.0 - f;
}

}  // namespace

void Route_segment::adjust_for_breaks(int32_t position, Stop_info& info) const noexcept {
    const Stop* stop = stops_[position];
    if (!IsBreak(stop)) {
        if (position > 0 && IsBreak(stops_[position - 1])) {
            const auto& b = *static_cast<const Break_stop*>(stops_[position - 1]);
            const double rest = ShareAfter(*this, b);
            info.leg_time = rest * b.placed_leg_time;
            info.leg_distance = rest * b.placed_leg_distance;
        }
        return;
    }
    const auto& b = *static_cast<const Break_stop*>(stop);
    const Break_stop* first = b.first_of_run ? b.first_of_run : &b;
    double f = b.leg_fraction();
    if (first != &b && IsBreak(stops_[position - 1])) {
        f -= static_cast<const Break_stop*>(stops_[position - 1])->leg_fraction();
    }
    info.leg_time = f * b.placed_leg_time;
    info.leg_distance = f * b.placed_leg_distance;
    if (b.brk().kind() == Break::kTimeWindow) {
        // The break starts once the travel before its window opens and the breaks before it are done.
        info.service_time = b.duration_taken;
        double t = first->service_start;
        double travelled = 0.0;
        for (int32_t k = first->position; k <= position; ++k) {
            const auto* x = static_cast<const Break_stop*>(stops_[k]);
            const TimeWindowPair& w = x->fitted_windows;
            if (w.count > 0 && w.start1 > t) {
                travelled += std::min(w.start1 - t, b.placed_leg_time - travelled);
                t = w.start1;
            }
            if (k < position) {
                t += x->duration_taken;
            }
        }
        info.service_start = t;
        return;
    }
    if (b.next_located && b.next_located->kind() == kDepotStop && b.leg_fraction() == 1.0) {
        // Falls at the end of the route: not taken.
        int32_t end = position;
        while (end + 1 < count_ && IsBreak(stops_[end + 1])) {
            ++end;
        }
        info.end_of_route_break = 1;
        info.service_time = 0.0;
        info.service_start =
            b.service_start + b.placed_leg_time + static_cast<const Break_stop*>(stops_[end])->duration_taken;
        return;
    }
    info.service_time = b.brk().duration;
    info.service_start =
        b.run_duration - b.brk().duration + b.leg_fraction() * b.placed_leg_time + b.service_start;
}

// Renewal windows.

int32_t Route_segment::renewal_window_for_insertion(Stop* s,
                                                    int32_t p,
                                                    int32_t& first,
                                                    int32_t& last) noexcept {
    if (no_loads_ || !s || p < 1 || p > count_ - 1) {
        return 0;
    }
    const int32_t n = route_->folder()->dimensions();
    const Qty_vector* pickup = s->pickup_quantity();
    const Qty_vector* dropoff = s->dropoff_quantity();
    bool fits = true;
    for (int32_t d = 0; d < n; ++d) {
        fits = fits && (*pickup)[d] <= stops_[p]->work[2][d] && (*dropoff)[d] <= stops_[p]->work[1][d];
    }
    if (fits) {
        return 0;
    }
    // Without renewal entries, or with every trip used, there is nothing to search.
    if (route_->renewal_count() == 0 || summary_.times.trips >= route_->trip_limit) {
        return -1;
    }
    // The window lies between the last renewal visit (or the start depot) before the position and the next
    // one after it: from the earliest position after which a renewal visit leaves room for the pickups
    // that follow it up to the position, to the latest one before the next visit that still leaves room for
    // the delivery.
    int32_t previousVisit = p - 1;
    while (previousVisit > 0 && stops_[previousVisit]->kind() != kRenewalStop) {
        --previousVisit;
    }
    int32_t nextVisit = p;
    while (nextVisit < count_ - 1 && stops_[nextVisit]->kind() != kRenewalStop) {
        ++nextVisit;
    }
    const Qty_vector& capacity = route_->capacity;
    int32_t from = -1;
    for (int32_t c = previousVisit + 2; c <= p && from < 0; ++c) {
        bool room = true;
        for (int32_t d = 0; d < n && room; ++d) {
            double load = (*pickup)[d];
            for (int32_t k = c; k < p; ++k) {
                load += (*stops_[k]->pickup_quantity())[d];
            }
            room = load <= capacity[d];
        }
        from = room ? c : -1;
    }
    int32_t to = -1;
    for (int32_t c = nextVisit; c >= p && to < 0; --c) {
        bool room = true;
        for (int32_t d = 0; d < n && room; ++d) {
            double load = (*dropoff)[d];
            for (int32_t k = p; k < c; ++k) {
                load += (*stops_[k]->dropoff_quantity())[d];
            }
            room = load <= capacity[d];
        }
        to = room ? c : -1;
    }
    if (from < 0 || to < 0 || from > to) {
        return -1;
    }
    first = from;
    last = to;
    return 1;
}

}  // namespace meridane::VRP
