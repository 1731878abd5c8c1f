#include "vrp/engine/search/ThreeOptAlgo.h"

#include <algorithm>
#include <string>

#include "containers/Stopwatch.h"
#include "route/types/TimeWindowPair.h"
#include "vrp/engine/model/Folder.h"

namespace meridane::VRP {

namespace {

constexpr double kNoGain = -kOpen;

// Counts run in 64 bits, since totals accumulate over every run of the object; records hold 32.
int32_t Clamped(int64_t count) noexcept {
    return static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
}

struct Leg {
    int32_t from;
    double time;
};

}  // namespace

void Three_opt_algo::Counters::add(const Counters& other) noexcept {
    seconds += other.seconds;
    descents += other.descents;
    evaluated += other.evaluated;
    improving += other.improving;
    applied += other.applied;
}

Three_opt_algo::Three_opt_algo(const Algo_params& settings) noexcept
    : skip_duplicate_moves_(settings.SimpleTSP3OptSkipDuplicateMoves != 0),
      first_improving_(settings.SimpleTSP3OptApplyFirstImproving != 0),
      use_dont_look_bits_(settings.SimpleTSP3OptUseDontLookBits != 0),
      step_size_(settings.SimpleTSP4OptStepSize),
      loop_factor_(settings.SimpleTSPIterated3OptLoopFactor),
      target_factor_(settings.target_factor),
      diagnostic_level_(settings.DiagnosticLevel) {}

// Loading.

void Three_opt_algo::reset(std::span<const int32_t> tour) {
    n_ = static_cast<int32_t>(tour.size()) - 2;
    tour_.assign(tour.begin(), tour.end());
    current_ = tour_travel_time();
    position_.assign(size_t(n_) + 2, INT32_MIN);
    rebuild_positions();
    // The queue starts with the tails of the longest legs.
    Tsp_vector<Leg> legs;
    legs.reserve(size_t(n_) + 1);
    for (int32_t k = 0; k <= n_; ++k) {
        legs.push_back({tour_[size_t(k)], time(tour_[size_t(k)], tour_[size_t(k) + 1])});
    }
    std::stable_sort(legs.begin(), legs.end(), [](const Leg& a, const Leg& b) { return a.time > b.time; });
    queue_.clear();
    for (const Leg& leg : legs) {
        queue_.push_back(leg.from);
    }
    head_ = 0;
    active_ = static_cast<int32_t>(queue_.size());
    dont_look_.assign(size_t(n_) + 2, 0);
    last_ = Counters{};
    generator_.seed(kSeed);
    permutation_.resize(size_t(n_) + 1);
    for (int32_t k = 0; k <= n_; ++k) {
        permutation_[size_t(k)] = uint32_t(k);
    }
}

void Three_opt_algo::rebuild_positions() noexcept {
    for (int32_t k = 0; k < n_ + 2; ++k) {
        position_[size_t(tour_[size_t(k)])] = k;
    }
}

// A move improves when the new travel time is below the current one beyond the engine's tolerance, so that
// rounding can never make two paths improve on each other in turn.
bool Three_opt_algo::improves(double gain) const noexcept {
    return gain > 0.0 && CompareDoublesRelative(current_ - gain, current_) < 0;
}

// Segment insertion.

// Moves the segment of positions i + 1 .. j (ending before the neighbour that will follow tour[i]) between
// tour[c] and tour[c + 1], for c from the segment end's neighbour list. When j < i the segment runs around
// the path's closing leg from e to s: on the closed cycle that is still a segment insertion, and it leaves
// the closing leg in place, so the result is again a path from s to e (the blocks j + 1 .. c and c + 1 .. i
// trade places).
Three_opt_algo::Move Three_opt_algo::evaluate_segment_move(int32_t i, int32_t j) noexcept {
    const int32_t a = tour_[size_t(i)];
    const int32_t first = tour_[size_t(i) + 1];
    const int32_t last = tour_[size_t(j)];
    const int32_t after = tour_[size_t(j) + 1];
    const double g0 = time(a, first) - time(a, after) + time(last, after);
    Move best{i, j, 0, kNoGain};
    for (const Tsp_neighbor_lists::Entry& x : lists_->of(last)) {
        const int32_t c = position_[size_t(x.node)] - 1;
        if (i <= j ? (c >= i && c <= j) : (c >= i || c <= j)) {
            continue;
        }
        const int32_t before = tour_[size_t(c)];
        const double gain = g0 + time(before, x.node) - time(before, first) - time(last, x.node);
        ++last_.evaluated;
        const bool improving = improves(gain);
        if (improving) {
            ++last_.improving;
        }
        if (first_improving_ && improving) {
            return {i, j, c, gain};
        }
        if (gain > best.gain) {
            best = {i, j, c, gain};
        }
    }
    return best;
}

void Three_opt_algo::activate(int32_t node) noexcept {
    if (dont_look_[size_t(node)]) {
        dont_look_[size_t(node)] = 0;
        ++active_;
    }
}

void Three_opt_algo::apply_segment_move(const Move& move) {
    if (use_dont_look_bits_) {
        activate(tour_[size_t(move.i)]);
        activate(tour_[size_t(move.j)]);
        activate(tour_[size_t(move.c)]);
    } else {
        active_ = static_cast<int32_t>(queue_.size());
    }
    if (move.i < move.j) {
        move_segment(move.i, move.j, move.c);
    } else {
        // Around the closing leg: the block c + 1 .. i moves, in its order, between tour[j] and tour[j + 1].
        move_segment(move.c, move.i, move.j);
    }
    ++last_.applied;
    current_ = tour_travel_time();
}

void Three_opt_algo::move_segment(int32_t i, int32_t j, int32_t c) {
    const auto tour = tour_.begin();
    segment_.assign(tour + i + 1, tour + j + 1);
    const int32_t length = j - i;
    int32_t from = 0;
    int32_t to = 0;
    if (c > j) {
        std::copy(tour + j + 1, tour + c + 1, tour + i + 1);
        std::copy(segment_.begin(), segment_.end(), tour + c - length + 1);
        from = i + 1;
        to = c;
    } else {
        std::copy_backward(tour + c + 1, tour + i + 1, tour + j + 1);
        std::copy(segment_.begin(), segment_.end(), tour + c + 1);
        from = c + 1;
        to = j;
    }
    for (int32_t k = from; k <= to; ++k) {
        position_[size_t(tour_[size_t(k)])] = k;
    }
}

// Descent.

void Three_opt_algo::descend(double target) {
    Stopwatch watch;
    watch.Start();
    last_ = Counters{};
    const int32_t queueLength = static_cast<int32_t>(queue_.size());
    while (active_ > 0) {
        ++last_.descents;
        if (use_dont_look_bits_) {
            // The active count is the number of clear bits, so a clear entry lies within one lap.
            for (int32_t lap = 0; lap < queueLength && dont_look_[size_t(queue_[size_t(head_)])]; ++lap) {
                head_ = (head_ + 1) % queueLength;
            }
            dont_look_[size_t(queue_[size_t(head_)])] = 1;
        }
        const int32_t v = queue_[size_t(head_)];
        --active_;
        head_ = (head_ + 1) % queueLength;
        const int32_t i = position_[size_t(v)];
        const double outgoing = time(v, tour_[size_t(i) + 1]);
        Move best{i, 0, 0, kNoGain};
        for (const Tsp_neighbor_lists::Entry& c1 : lists_->of(v)) {
            const int32_t j = position_[size_t(c1.node)] - 1;
            // c1 is v itself or already follows it: no segment to move.
            if (j == i - 1 || j == i) {
                continue;
            }
            if (skip_duplicate_moves_ && best.gain / 3.0 > outgoing - c1.time) {
                continue;
            }
            const Move move = evaluate_segment_move(i, j);
            if (first_improving_ && improves(move.gain)) {
                best = move;
                break;
            }
            if (move.gain > best.gain) {
                best = move;
            }
        }
        if (improves(best.gain)) {
            apply_segment_move(best);
            if (target > current_) {
                break;
            }
        }
    }
    watch.Stop();
    last_.seconds = watch.Seconds();
    totals_.add(last_);
}

// Kicks.

// A uniform integer in [0, m] from the generator's 32-bit outputs, by rejection of the biased top range.
uint32_t Three_opt_algo::draw(uint32_t m) {
    if (m == 0) {
        return 0;
    }
    const uint32_t range = m + 1;
    const uint32_t q = 0xFFFFFFFFu / range;
    const uint32_t rem = 0xFFFFFFFFu % range;
    uint32_t w = 0;
    do {
        w = static_cast<uint32_t>(generator_());
    } while (w / range >= q && rem != m);
    return w % range;
}

void Three_opt_algo::kick() {
    int32_t p[4];
    for (int32_t k = 0; k < 4; ++k) {
        const uint32_t m = uint32_t(n_ - k);
        const uint32_t r = draw(m);
        p[k] = int32_t(permutation_[r]);
        std::swap(permutation_[r], permutation_[m]);
    }
    std::sort(p, p + 4);
    apply_double_bridge(p);
    ++kicks_;
}

// Cuts after positions p0 < p1 < p2 < p3 and reorders A B C D E into A D C B E; the tails of the cut legs
// become active again.
void Three_opt_algo::apply_double_bridge(const int32_t (&p)[4]) {
    for (const int32_t cut : p) {
        if (use_dont_look_bits_) {
            activate(tour_[size_t(cut)]);
        }
    }
    if (!use_dont_look_bits_) {
        active_ = static_cast<int32_t>(queue_.size());
    }
    const auto tour = tour_.begin();
    segment_.assign(tour + p[2] + 1, tour + p[3] + 1);
    segment_.insert(segment_.end(), tour + p[1] + 1, tour + p[2] + 1);
    segment_.insert(segment_.end(), tour + p[0] + 1, tour + p[1] + 1);
    std::copy(segment_.begin(), segment_.end(), tour + p[0] + 1);
    for (int32_t k = p[0] + 1; k <= p[3]; ++k) {
        position_[size_t(tour_[size_t(k)])] = k;
    }
    current_ = tour_travel_time();
}

// Iterated descent.

double Three_opt_algo::run(const Tsp_node_set& nodes,
                           Tsp_vector<int32_t>& tour,
                           const Tsp_neighbor_lists& lists,
                           double target) {
    Stopwatch watch;
    watch.Start();
    nodes_ = &nodes;
    lists_ = &lists;
    reset(tour);
    initial_ = current_;
    descend(0.0);
    champion_ = current_;
    champion_tour_ = tour_;
    champion_count_ = 1;
    last_champion_iteration_ = 0;
    record(0, false, initial_);
    iterations_ =
        static_cast<int32_t>(std::min<int64_t>(int64_t(loop_factor_) * (int64_t(n_) + 1), INT32_MAX));
    const bool skip = target >= kOpen ||
                      (target > 0.0 && (champion_ < target || champion_ >= target * target_factor_)) ||
                      n_ < 8 || iterations_ < 1;
    for (int32_t it = 1; !skip && it <= iterations_; ++it) {
        for (int32_t k = 0; k < step_size_; ++k) {
            kick();
        }
        const double before = current_;
        descend(target);
        if (CompareDoublesRelative(current_, champion_) < 0) {
            champion_ = current_;
            champion_tour_ = tour_;
            ++champion_count_;
            last_champion_iteration_ = it;
            record(it, true, before);
            if (target > champion_) {
                break;
            }
        } else {
            record(it % (n_ + 1) == 0 ? it : -1, false, before);
            tour_ = champion_tour_;
            current_ = champion_;
            rebuild_positions();
        }
    }
    watch.Stop();
    elapsed_ = watch.Seconds();
    tour.assign(champion_tour_.begin(), champion_tour_.end());
    return champion_;
}

// Diagnostics.

// Keeps the counters of a descent when diagnostics ask for them; a negative iteration keeps nothing.
void Three_opt_algo::record(int32_t iteration, bool champion, double before) {
    if (diagnostic_level_ > 1 && iteration >= 0) {
        records_.push_back({iteration, champion, before, current_, last_});
    }
}

DiagnosticsRecord Three_opt_algo::write_diagnostics() const {
    DiagnosticsRecord out("Iterated_3opt_algo", "Simple_TSP");
    out.AddDouble("InitialTourTravelTime", initial_);
    out.AddDouble("FinalTourTravelTime", champion_);
    out.AddInt("ChampionTourCount", champion_count_);
    out.AddInt("LastChampionTourIteration", last_champion_iteration_);
    out.AddInt("Iterated3OptCount", iterations_);
    Tsp_vector<DiagnosticsRecord::Text> nested;
    for (const Iteration_record& r : records_) {
        std::string caller = "Iterated_3opt iteration " + std::to_string(r.iteration);
        if (r.champion) {
            caller += " (champion)";
        }
        DiagnosticsRecord entry("Three_opt_algo", caller);
        entry.AddDouble("BeforeTourTravelTime", r.before);
        entry.AddDouble("AfterTourTravelTime", r.after);
        entry.AddDouble("ElapsedSeconds", r.counters.seconds);
        entry.AddInt("IterationCount", Clamped(r.counters.descents));
        entry.AddInt("EvaluatedMoveCount", Clamped(r.counters.evaluated));
        entry.AddInt("ImprovingEvaluatedMoveCount", Clamped(r.counters.improving));
        entry.AddInt("AppliedMoveCount", Clamped(r.counters.applied));
        nested.push_back(entry.ToJSON());
    }
    out.InsertNested(0, nested);
    out.AddDouble("TotalElapsedSeconds", totals_.seconds);
    out.AddInt("TotalIterationCount", Clamped(totals_.descents));
    out.AddInt("TotalEvaluatedMoveCount", Clamped(totals_.evaluated));
    out.AddInt("TotalImprovingEvaluatedMoveCount", Clamped(totals_.improving));
    out.AddInt("TotalAppliedMoveCount", Clamped(totals_.applied));
    return out;
}

}  // namespace meridane::VRP
