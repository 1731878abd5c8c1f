// Break scheduling of a stop sequence: where each break lies on its leg, what it adds to the schedule, and
// how an insertion changes legs and breaks without changing the sequence.
#include <algorithm>
#include <cmath>

#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"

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

// Walks the allowance runs of a sequence read through accessors (at: the stop at a position, legOf: the
// leg into a non-break stop, runLeg: the whole leg of the run that starts at a position) from a position
// with the time accumulated there, placing each run end as the placement does and handing it to visit with
// the run's first position; visit answers false to end the walk there. The time accumulated where the walk
// ended, and the last break met.
template <typename At, typename LegOf, typename RunLeg, typename Visit>
double WalkAllowanceRuns(int32_t from,
                         double acc,
                         int32_t m,
                         bool travel,
                         At at,
                         LegOf legOf,
                         RunLeg runLeg,
                         Visit visit,
                         const Break_stop*& last) noexcept {
    for (int32_t v = from; v < m;) {
        const Stop* stop = at(v);
        if (!IsBreak(stop)) {
            acc += legOf(v).time + (travel ? 0.0 : stop->service_time);
            ++v;
            continue;
        }
        int32_t end = v;
        while (end < m && IsBreak(at(end))) {
            ++end;
        }
        if (end == m || end - v > Route_segment::kMaxBreaks) {
            break;
        }
        const Break_stop* run[Route_segment::kMaxBreaks];
        const int32_t n = end - v;
        for (int32_t k = 0; k < n; ++k) {
            run[k] = static_cast<const Break_stop*>(at(v + k));
        }
        const double leg = runLeg(v).time;
        const Break_stop::Run_end r = Break_stop::end_run(run, n, acc, leg, at(end)->kind() == kDepotStop);
        last = run[n - 1];
        if (!visit(v, run, n, r, acc)) {
            break;
        }
        acc = travel ? r.time_after_break : acc + r.run_duration + leg;
        v = end;
    }
    return acc;
}

// The time accumulated at the start of the allowance runs' walk from the last run before a position: the
// run's first position (1 and the route start's time when there is none) and that time.
int32_t WalkStart(const Route_segment& seq, int32_t position, bool travel, double& acc) noexcept {
    int32_t k = position - 1;
    while (k > 0 && !IsBreak(seq.stop_at(k))) {
        --k;
    }
    if (k <= 0) {
        acc = travel ? 0.0 : seq.stop_at(0)->service_time;
        return 1;
    }
    while (k > 1 && IsBreak(seq.stop_at(k - 1))) {
        --k;
    }
    acc = static_cast<const Break_stop*>(seq.stop_at(k))->time_at_leg_start;
    return k;
}

// The last break of a sequence, null when none.
const Break_stop* LastBreak(const Route_segment& seq) noexcept {
    for (int32_t k = seq.count() - 1; k > 0; --k) {
        if (IsBreak(seq.stop_at(k))) {
            return static_cast<const Break_stop*>(seq.stop_at(k));
        }
    }
    return nullptr;
}

}  // namespace

// Placement operations of one break.

bool Break_stop::leg_between(Impedance_calc* calc, const Stop& from, const Stop& to, Leg& leg) noexcept {
    leg = Leg{};
    const uint32_t a = from.node_id();
    const uint32_t b = to.node_id();
    if (!calc || a == kNoNode || b == kNoNode) {
        return true;
    }
    return calc->query(a, b, leg.time, leg.distance);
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
    const bool travel = break_kind() == uint32_t(Break::kMaxTravelTimeBetweenBreaks);
    uint32_t bits = 0;
    auto at = [&](int32_t i) -> const Stop* {
        return stops_[i];
    };
    auto legOf = [&](int32_t i) -> Break_stop::Leg {
        return {stops_[i]->leg_time, stops_[i]->leg_distance};
    };
    // The run's leg, between the non-break stops around it.
    Break_stop::Leg leg;
    auto runLeg = [&](int32_t i) -> Break_stop::Leg {
        int32_t end = i;
        while (IsBreak(stops_[end])) {
            ++end;
        }
        Break_stop::leg_between(route_->impedance(), *stops_[i - 1], *stops_[end], leg);
        return leg;
    };
    const Break_stop* last = nullptr;
    const double acc = WalkAllowanceRuns(
        1, travel ? 0.0 : stops_[0]->service_time, count_, travel, at, legOf, runLeg,
        [&](int32_t i, const Break_stop* const* run, int32_t n, const Break_stop::Run_end& r,
            double legStart) {
            // A leg that cannot be travelled leaves the run as it was placed.
            const uint32_t legBits = Break_stop::leg_bits(leg);
            bits |= legBits ? legBits : r.due;
            for (int32_t k = 0; k < n && !legBits; ++k) {
                auto* b = static_cast<Break_stop*>(stops_[i + k]);
                b->previous = stops_[i + k - 1];
                b->next = stops_[i + k + 1];
                b->previous_located = stops_[i - 1];
                b->next_located = stops_[i + n];
                b->first_of_run = static_cast<Break_stop*>(stops_[i]);
                b->time_at_leg_start = legStart;
                b->placed_leg_time = leg.time;
                b->placed_leg_distance = leg.distance;
                // Each break's sums and allowance over the run up to it.
                const Break_stop::Run_end upTo =
                    Break_stop::end_run(run, k + 1, legStart, leg.time, stops_[i + n]->kind() == kDepotStop);
                b->run_duration = upTo.run_duration;
                b->run_unpaid = upTo.run_unpaid;
                b->allowance = upTo.allowance;
                const bool runEnd = k == n - 1;
                b->duration_taken = runEnd ? r.duration_taken : 0.0;
                b->unpaid_duration = runEnd ? r.unpaid : 0.0;
                b->service_time = runEnd ? r.service : 0.0;
                b->time_after_break = runEnd ? r.time_after_break : 0.0;
                b->slack = runEnd ? r.slack : 0.0;
                b->time_to_end = 0.0;
            }
            return true;
        },
        last);
    if (travel && last) {
        auto* end = static_cast<Break_stop*>(stops_[last->position]);
        end->time_to_end = acc;
        if (acc > end->brk().max_time_to_end_depot) {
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
    workspace.clear();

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
        // Allowance breaks: from the last run before the stop, every run end is placed again along the
        // sequence with the stop in place, and each break whose service time changes is listed. A change d
        // of travel or work time before a run reaches the later runs: each is checked against its allowance
        // with its leg start moved by d. A travel-time run passes on the change of its time after the break
        // (nothing once the allowance covers the leg), a work-time run passes on d itself; the walk ends at
        // the first run past the change whose leg starts as it did (d is 0: it and every later run stay as
        // they are), else at the route's end. A later run changes its duration taken only on the leg into
        // the end depot (fewer breaks needed before the end), so a changed break is always the last run the
        // walk reaches.
        const bool travel = kind == Break::kMaxTravelTimeBetweenBreaks;
        const Break_stop* last = nullptr;
        bool listed = true;
        bool unchanged = false;
        double start = 0.0;
        const int32_t from = WalkStart(*this, p, travel, start);
        double acc = WalkAllowanceRuns(
            from, start, m, travel, at, legOf, runLeg,
            [&](int32_t v, const Break_stop* const* run, int32_t n, const Break_stop::Run_end& r,
                double legStart) {
                const int32_t k0 = v < p ? v : v - 1;
                if (v > p && k0 > nextLocated && legStart == run[0]->time_at_leg_start) {
                    // Past the change with the leg starting as it did: this run and every later one stay.
                    unchanged = true;
                    return false;
                }
                bits |= r.due;
                const bool adjacent = k0 > located && k0 < nextLocated;
                for (int32_t k = 0; k < n; ++k) {
                    const Break_stop* b = run[k];
                    const bool runEnd = k == n - 1;
                    const double service = runEnd ? r.service : 0.0;
                    durationChange += (runEnd ? r.duration_taken : 0.0) - b->duration_taken;
                    unpaidChange += (runEnd ? r.unpaid : 0.0) - b->unpaid_duration;
                    slackChange += (runEnd ? r.slack : 0.0) - (b->at_stop_boundary() ? b->slack : 0.0);
                    if (service != b->service_time || (runEnd && adjacent)) {
                        const int32_t position = b->position;
                        listed = listed && Add(workspace.changes[position < p ? 0 : 1], position,
                                               TimeWindowPair{}, service);
                    }
                }
                return true;
            },
            last);
        if (!listed) {
            return violation::kInternal;
        }
        if (unchanged) {
            last = LastBreak(*this);
            acc = last ? last->time_to_end : 0.0;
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

    return bits | limit_bits(record);
}

uint32_t Route_segment::limit_bits(const Time_block& record) const noexcept {
    const Route& route = *route_;
    uint32_t bits = record.accumulated_time > route.MaxTotalTime ? violation::kMaxTotalTime : 0u;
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

// Break relocation.

namespace {

// Runs of allowance breaks due before their legs start, and whether the last break of the route lies too far
// from the end depot, as the placement left them.
int32_t DueRuns(const Route_segment& seq, bool& farFromEnd) noexcept {
    int32_t due = 0;
    const Break_stop* last = nullptr;
    for (int32_t i = 1; i < seq.count(); ++i) {
        if (!IsBreak(seq.stop_at(i))) {
            continue;
        }
        const auto* b = static_cast<const Break_stop*>(seq.stop_at(i));
        const Break_stop* first = b->first_of_run ? b->first_of_run : b;
        if (b->at_stop_boundary() && b->time_at_leg_start > first->allowance) {
            ++due;
        }
        last = b;
    }
    farFromEnd = last && last->time_to_end > last->brk().max_time_to_end_depot;
    return due;
}

}  // namespace

uint32_t Route_segment::evaluate_break_relocation(Break_stop* b, int32_t p, Time_block& record) noexcept {
    if (!b || b->owner() != this || p < 1 || p > count_ - 1) {
        return violation::kInternal;
    }
    const int32_t k = b->position;
    if (p == k || p == k + 1 || (IsBreak(stops_[p - 1]) && IsBreak(stops_[p]))) {
        return 0;
    }
    record = summary_.times;
    const int32_t kind = int32_t(break_kind());
    if (kind == Break::kTimeWindow) {
        // A time-window break changes only which break of a run carries the travel and the fitted windows;
        // the summary keeps its sums.
        return limit_bits(record);
    }
    // The sequence with the break moved: q is where it lands.
    const int32_t q = p > k ? p - 1 : p;
    auto rest = [&](int32_t i) {
        return i < k ? stops_[i] : stops_[i + 1];
    };
    auto at = [&](int32_t v) -> const Stop* {
        return v < q ? rest(v) : v == q ? b : rest(v - 1);
    };
    // A break that stood alone gives its leg back to the stop after it; one that comes to stand alone takes
    // the leg of the stop it precedes.
    const bool leavesLeg = !IsBreak(stops_[k - 1]) && !IsBreak(stops_[k + 1]);
    const bool takesLeg = !IsBreak(stops_[p - 1]) && !IsBreak(stops_[p]);
    const Stop* giver = stops_[k + 1];
    const Stop* taker = stops_[p];
    auto legOf = [&](int32_t v) -> Break_stop::Leg {
        const Stop* stop = at(v);
        if (leavesLeg && stop == giver) {
            return {b->placed_leg_time, b->placed_leg_distance};
        }
        if (takesLeg && stop == taker) {
            return {};
        }
        return {stop->leg_time, stop->leg_distance};
    };
    auto runLeg = [&](int32_t v) -> Break_stop::Leg {
        for (int32_t i = v; i < count_ && IsBreak(at(i)); ++i) {
            if (at(i) != b) {
                const auto* x = static_cast<const Break_stop*>(at(i));
                return {x->placed_leg_time, x->placed_leg_distance};
            }
        }
        return {taker->leg_time, taker->leg_distance};
    };
    const bool travel = kind == Break::kMaxTravelTimeBetweenBreaks;
    double durationChange = 0.0;
    double unpaidChange = 0.0;
    double slackChange = 0.0;
    int32_t dueAfter = 0;
    const Break_stop* last = nullptr;
    const double acc = WalkAllowanceRuns(
        1, travel ? 0.0 : stops_[0]->service_time, count_, travel, at, legOf, runLeg,
        [&](int32_t, const Break_stop* const* run, int32_t n, const Break_stop::Run_end& r, double) {
            dueAfter += r.due ? 1 : 0;
            for (int32_t i = 0; i < n; ++i) {
                const Break_stop* x = run[i];
                const bool runEnd = i == n - 1;
                durationChange += (runEnd ? r.duration_taken : 0.0) - x->duration_taken;
                unpaidChange += (runEnd ? r.unpaid : 0.0) - x->unpaid_duration;
                slackChange += (runEnd ? r.slack : 0.0) - (x->at_stop_boundary() ? x->slack : 0.0);
            }
            return true;
        },
        last);
    // The move is judged by the change: breaks already due count against it only when more become due.
    bool farBefore = false;
    const int32_t dueBefore = DueRuns(*this, farBefore);
    uint32_t bits = dueAfter > dueBefore ? DueBit(kind) : 0u;
    if (travel && last && acc > last->brk().max_time_to_end_depot && !farBefore) {
        bits |= violation::kBreakTravelTime;
    }
    record.unpaid_break_time += Settled(unpaidChange);
    record.break_slack += Settled(slackChange);
    record.accumulated_time += Settled(durationChange);
    record.total_time = record.accumulated_time;
    return bits | limit_bits(record);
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

namespace {

bool AnyBelowZero(const Qty_vector& v) noexcept {
    for (int32_t d = 0; d < v.dimensions(); ++d) {
        if (v[d] < 0.0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool Route_segment::renewal_possible() const noexcept {
    return route_->renewal_count() > 0 && summary_.times.trips < route_->trip_limit;
}

int32_t Route_segment::renewal_window_for_insertion(Stop* s,
                                                    int32_t p,
                                                    int32_t& first,
                                                    int32_t& last) noexcept {
    if (no_loads_ || !s || p < 1 || p > count_ - 1) {
        return 0;
    }
    const int32_t n = route_->folder()->dimensions();
    const Qty_vector& pickup = *s->pickup_quantity();
    const Qty_vector& dropoff = *s->dropoff_quantity();
    bool fits = true;
    for (int32_t d = 0; d < n; ++d) {
        fits = fits && pickup[d] <= stops_[p]->work[2][d] && dropoff[d] <= stops_[p]->work[1][d];
    }
    if (fits) {
        return 0;
    }
    // Without renewal entries, or with every trip used, there is nothing to search.
    if (!renewal_possible()) {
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
    // Pickups grow as the visit moves earlier: walk back from p while the pickups of s and of the stops
    // between the visit and p still fit (their sum held in the fourth vector of the stop at p until the
    // delivery walk below takes it over).
    Qty_vector& load = stops_[p]->work[3];
    int32_t from = -1;
    load.copy_from(pickup);
    bool room = true;
    for (int32_t d = 0; d < n; ++d) {
        room = room && load[d] <= capacity[d];
    }
    if (room && p >= previousVisit + 2) {
        from = p;
        for (int32_t c = p - 1; c >= previousVisit + 2; --c) {
            for (int32_t d = 0; d < n; ++d) {
                room = room && load[d] + (*stops_[c]->pickup_quantity())[d] <= capacity[d];
            }
            if (!room) {
                break;
            }
            for (int32_t d = 0; d < n; ++d) {
                load.values()[d] += (*stops_[c]->pickup_quantity())[d];
            }
            from = c;
        }
    }
    // The free capacity left for the deliveries of s and of the stops from p up to a visit before c: each
    // stop's fourth vector holds its running minimum, read by the backward walk from the next visit.
    Qty_vector* previous = nullptr;
    for (int32_t c = p; c <= nextVisit; ++c) {
        Qty_vector& free = stops_[c]->work[3];
        if (!previous) {
            free.copy_from(capacity);
            for (int32_t d = 0; d < n; ++d) {
                free.values()[d] -= dropoff[d];
            }
        } else {
            for (int32_t d = 0; d < n; ++d) {
                free.values()[d] =
                    std::min((*previous)[d], (*previous)[d] - (*stops_[c - 1]->dropoff_quantity())[d]);
            }
        }
        previous = &free;
    }
    int32_t to = -1;
    for (int32_t c = nextVisit; c >= p && to < 0; --c) {
        to = AnyBelowZero(stops_[c]->work[3]) ? -1 : c;
    }
    if (from < 0 || to < 0 || from > to) {
        return -1;
    }
    first = from;
    last = to;
    return 1;
}

// Whether the trip from a to b needs a renewal visit (1: search for one), none (0), or cannot have one (-1).
int32_t Route_segment::renewal_needed(int32_t a, int32_t b) const noexcept {
    if (no_loads_ || a < 0 || b <= a + 1 || b > count_ - 1 || !AnyBelowZero(stops_[a + 1]->work[2])) {
        return 0;
    }
    return b == a + 2 || !renewal_possible() ? -1 : 1;
}

int32_t Route_segment::renewal_window(int32_t a, int32_t b, int32_t& first, int32_t& last) noexcept {
    if (const int32_t needed = renewal_needed(a, b); needed != 1) {
        return needed;
    }
    const int32_t k = latest_renewal_fit(a, b);
    if (k < 0) {
        return -1;
    }
    first = a + 2;
    last = k;
    return 1;
}

int32_t Route_segment::renewal_window_for_run(int32_t a, int32_t b, int32_t& first, int32_t& last) noexcept {
    if (const int32_t needed = renewal_needed(a, b); needed != 1) {
        return needed;
    }
    const int32_t k = latest_renewal_fit(a, b);
    const int32_t j = earliest_renewal_fit(a, b);
    if (k < 0 || j < 0 || j > k) {
        return -1;
    }
    first = j;
    last = k;
    return 1;
}

// With a a trip start and b its end: a renewal visit before k (a + 2 <= k <= b - 1) loads for the stops
// a + 1 .. k - 1 only their own deliveries, which frees the deliveries of k .. b - 1 all along that part:
// the part fits when the least free capacity on arrival up to k (the running minimum) plus those
// deliveries is not below 0. Walking back from b - 1 adds the deliveries; the first fit is the latest.
int32_t Route_segment::latest_renewal_fit(int32_t a, int32_t b) noexcept {
    const int32_t n = route_->folder()->dimensions();
    Qty_vector* freed = nullptr;
    for (int32_t k = b - 1; k >= a + 2; --k) {
        Qty_vector& v = stops_[k]->work[3];
        bool fits = true;
        for (int32_t d = 0; d < n; ++d) {
            v.values()[d] = (freed ? (*freed)[d] : 0.0) + (*stops_[k]->dropoff_quantity())[d];
            fits = fits && stops_[k]->work[1][d] + v[d] >= 0.0;
        }
        if (fits) {
            return k;
        }
        freed = &v;
    }
    return -1;
}

// The part k .. b - 1 after a renewal visit before k starts with its own deliveries loaded, so every
// arrival in it has the deliveries of a + 1 .. k - 1 more room than now, less the pickups (and pair
// loads) of those stops that the visit unloads: the part fits when the least free capacity on arrival from
// k + 1 to b, shifted by what the visit gives back, is not below 0. The earliest fit.
int32_t Route_segment::earliest_renewal_fit(int32_t a, int32_t b) const noexcept {
    const int32_t n = route_->folder()->dimensions();
    for (int32_t k = a + 2; k <= b - 1; ++k) {
        bool fits = true;
        for (int32_t d = 0; d < n && fits; ++d) {
            // Free on arrival at k now, against free capacity right after a visit loading k .. b - 1.
            double loadedAfter = 0.0;
            for (int32_t i = k; i < b; ++i) {
                loadedAfter += (*stops_[i]->dropoff_quantity())[d];
            }
            const double shift = route_->capacity[d] - loadedAfter - stops_[k]->work[0][d];
            double least = kOpen;
            for (int32_t i = k + 1; i <= b; ++i) {
                least = std::min(least, stops_[i]->work[0][d]);
            }
            fits = route_->capacity[d] - loadedAfter >= 0.0 && least + shift >= 0.0;
        }
        if (fits) {
            return k;
        }
    }
    return -1;
}

}  // namespace meridane::VRP
