#pragma once

#include <cstdint>
#include <random>
#include <span>

#include "solver/DiagnosticsRecord.h"
#include "vrp/engine/search/TspNeighborLists.h"
#include "vrp/engine/search/TspNodeSet.h"

namespace meridane::VRP {

struct Algo_params;

// Improves a path from the start node to the end node of a solve: a descent over segment insertions drawn
// from the neighbour lists, driven by a queue of active nodes with optional don't-look bits, then iterated
// from double-bridge kicks, keeping the best path seen (the champion). The generator is reseeded at every
// load, so the same path, lists and settings always give the same result. Owned by Simple_TSP; allocation
// failures throw std::bad_alloc.
class Three_opt_algo {
public:
    static constexpr uint32_t kSeed = 5489;

    explicit Three_opt_algo(const Algo_params& settings) noexcept;

    // Replaces the path (local indices, start first and end last) by the champion and returns its travel
    // time. A positive target below FLT_MAX ends the search once the path is below it.
    double run(const Tsp_node_set& nodes,
               Tsp_vector<int32_t>& tour,
               const Tsp_neighbor_lists& lists,
               double target);

    // "Iterated_3opt_algo", caller "Simple_TSP"; the records of every run so far.
    DiagnosticsRecord write_diagnostics() const;

    double initial_travel_time() const noexcept { return initial_; }

    double champion_travel_time() const noexcept { return champion_; }

    int32_t champion_count() const noexcept { return champion_count_; }

    int32_t iterations() const noexcept { return iterations_; }

    // Double-bridge kicks made over every run.
    int64_t kicks() const noexcept { return kicks_; }

private:
    struct Move {
        int32_t i = 0;
        int32_t j = 0;
        int32_t c = 0;
        double gain = 0.0;
    };

    struct Counters {
        double seconds = 0.0;
        int64_t descents = 0;
        int64_t evaluated = 0;
        int64_t improving = 0;
        int64_t applied = 0;

        void add(const Counters& other) noexcept;
    };

    struct Iteration_record {
        int32_t iteration;
        bool champion;
        double before;
        double after;
        Counters counters;
    };

    void reset(std::span<const int32_t> tour);
    void rebuild_positions() noexcept;

    double time(int32_t from, int32_t to) const noexcept { return nodes_->time(from, to); }

    double tour_travel_time() const noexcept { return nodes_->path_time(tour_); }

    bool improves(double gain) const noexcept;
    Move evaluate_segment_move(int32_t i, int32_t j) noexcept;
    void apply_segment_move(const Move& move);
    void move_segment(int32_t i, int32_t j, int32_t c);
    void activate(int32_t node) noexcept;
    void descend(double target);
    void kick();
    void apply_double_bridge(const int32_t (&p)[4]);
    uint32_t draw(uint32_t m);
    void record(int32_t iteration, bool champion, double before);

    bool skip_duplicate_moves_;
    bool first_improving_;
    bool use_dont_look_bits_;
    int32_t step_size_;
    int32_t loop_factor_;
    double target_factor_;
    int32_t diagnostic_level_;

    const Tsp_node_set* nodes_ = nullptr;
    const Tsp_neighbor_lists* lists_ = nullptr;
    int32_t n_ = INT32_MIN;
    double initial_ = 0.0;
    double champion_ = 0.0;
    double elapsed_ = 0.0;
    Counters last_;
    Counters totals_;
    Tsp_vector<Iteration_record> records_;
    int32_t champion_count_ = 0;
    int32_t last_champion_iteration_ = 0;
    int32_t iterations_ = 0;
    int64_t kicks_ = 0;
    Tsp_vector<int32_t> queue_;
    int32_t head_ = 0;
    int32_t active_ = 0;
    Tsp_vector<uint8_t> dont_look_;
    double current_ = 0.0;
    Tsp_vector<int32_t> tour_;
    Tsp_vector<int32_t> champion_tour_;
    Tsp_vector<int32_t> position_;
    Tsp_vector<int32_t> segment_;
    Tsp_vector<uint32_t> permutation_;
    std::mt19937 generator_{kSeed};
};

}  // namespace meridane::VRP
