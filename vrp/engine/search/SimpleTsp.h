#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "solver/DiagnosticsRecord.h"
#include "vrp/engine/search/ThreeOptAlgo.h"
#include "vrp/engine/search/TspNeighborLists.h"
#include "vrp/engine/search/TspNodeSet.h"

namespace meridane::VRP {

class Route;

// Orders a set of network nodes into a short path, in travel time, from a route's start-depot node to its
// end-depot node: one of four constructions, then the iterated 3-opt. Set up once for a family of routes
// (same settings and provider) and solved any number of times; its buffers are reused. Allocation failures
// throw std::bad_alloc, which the owners report as out of memory.
class Simple_TSP {
public:
    // Builds a path s, nodes..., e of local indices; the travel time of that path.
    class Construction_algo {
    public:
        virtual ~Construction_algo() = default;
        virtual double construct(const Tsp_node_set& nodes,
                                 const Tsp_neighbor_lists* nearest,
                                 Tsp_vector<int32_t>& tour) = 0;
        virtual std::string_view name() const = 0;
        // The algorithm's name, caller "SimpleTSP", with its last travel time.
        virtual DiagnosticsRecord write_diagnostics() const;

        double travel_time() const noexcept { return travel_time_; }

        double elapsed() const noexcept { return elapsed_; }

    protected:
        double travel_time_ = 0.0;
        double elapsed_ = 0.0;
    };

    // Code 0: each node in list order at the cheapest leg of the path so far.
    class Sequential_insertion_algo final : public Construction_algo {
    public:
        double construct(const Tsp_node_set& nodes,
                         const Tsp_neighbor_lists* nearest,
                         Tsp_vector<int32_t>& tour) override;

        std::string_view name() const override { return "Sequential_insertion_algo"; }

    private:
        Tsp_vector<double> legs_;
    };

    // Code 1: the cheapest directed edges that keep every fragment a path and close s to e only last.
    class Greedy_algo final : public Construction_algo {
    public:
        double construct(const Tsp_node_set& nodes,
                         const Tsp_neighbor_lists* nearest,
                         Tsp_vector<int32_t>& tour) override;

        std::string_view name() const override { return "Greedy_algo"; }

    private:
        struct Edge {
            int32_t from;
            int32_t to;
            double time;
        };

        void build_edges(const Tsp_node_set& nodes);
        double select_edges(const Tsp_node_set& nodes);

        Tsp_vector<Edge> edges_;
        // Travel time from the start to each node, the start itself 0.
        Tsp_vector<double> from_start_;
        Tsp_vector<int32_t> successor_;
        Tsp_vector<int32_t> predecessor_;
        Tsp_vector<int32_t> fragment_;
        Tsp_vector<int32_t> fragment_start_;
        Tsp_vector<int32_t> fragment_end_;
        Tsp_vector<double> fragment_cost_;
    };

    // Codes 2 and 3: always to the nearest unvisited node, or to the best pair of the next two.
    class Nearest_neighbor_algo final : public Construction_algo {
    public:
        void set_two_step(bool twoStep) noexcept { two_step_ = twoStep; }

        double construct(const Tsp_node_set& nodes,
                         const Tsp_neighbor_lists* nearest,
                         Tsp_vector<int32_t>& tour) override;

        std::string_view name() const override { return "Nearest_neighbor_algo"; }

    private:
        bool extend(const Tsp_node_set& nodes, const Tsp_neighbor_lists& nearest, Tsp_vector<int32_t>& tour);
        bool extend_pair(const Tsp_node_set& nodes,
                         const Tsp_neighbor_lists& nearest,
                         Tsp_vector<int32_t>& tour);
        int32_t first_unvisited(std::span<const Tsp_neighbor_lists::Entry> list) const noexcept;
        void visit(const Tsp_node_set& nodes, Tsp_vector<int32_t>& tour, int32_t node);

        bool two_step_ = false;
        double total_ = 0.0;
        Tsp_vector<uint8_t> visited_;
    };

    Simple_TSP() = default;
    // The construction in use is one of the object's own members.
    Simple_TSP(const Simple_TSP&) = delete;
    Simple_TSP& operator=(const Simple_TSP&) = delete;

    // 0, or 2 when SimpleTSPConstructionAlgo is not 0 to 3. The route gives the settings (its folder's), the
    // provider, the depots and the maximum order count; it must outlive the solves.
    int32_t init(Route& route);

    // Solves for another route of the family set up by init: its depots and provider.
    void use_route(Route& route) noexcept { route_ = &route; }

    // The path of node ids from the start-depot node to the end-depot node through the distinct nodes of the
    // list; a node at a depot is visited once more right after the start (or, at the end depot only, before
    // the end). Returns the path's travel time. A positive target below FLT_MAX may end the search early.
    double solve(std::span<const uint32_t> nodes, Tsp_vector<uint32_t>& tour, double target);

    // "SimpleTSP", caller "MST_Clustering": the last solve with the settings, the construction's record and
    // the improver's.
    DiagnosticsRecord write_diagnostics() const;

    double travel_time() const noexcept { return travel_time_; }

    double elapsed() const noexcept { return elapsed_; }

    int64_t node_count() const noexcept { return node_count_; }

    const Construction_algo* construction() const noexcept { return construction_; }

    const Three_opt_algo* improver() const noexcept { return improver_ ? &*improver_ : nullptr; }

private:
    // The settings the record names, as init found them.
    struct Reported_settings {
        bool skip_duplicate_moves = false;
        bool first_improving = false;
        bool dont_look_bits = false;
        int32_t list_size = 0;
        int32_t step_size = 0;
        int32_t loop_factor = 0;
    };

    Route* route_ = nullptr;
    Reported_settings reported_;
    Tsp_node_set set_;
    Tsp_vector<uint32_t> nodes_;
    std::optional<Tsp_neighbor_lists> nearest_;
    std::optional<Tsp_neighbor_lists> three_opt_lists_;
    Sequential_insertion_algo sequential_;
    Greedy_algo greedy_;
    Nearest_neighbor_algo nearest_neighbor_;
    Construction_algo* construction_ = nullptr;
    std::optional<Three_opt_algo> improver_;
    Tsp_vector<int32_t> path_;
    int64_t node_count_ = 0;
    double travel_time_ = 0.0;
    double elapsed_ = 0.0;
};

}  // namespace meridane::VRP
