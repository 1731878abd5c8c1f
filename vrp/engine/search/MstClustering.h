#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/os/memory.h"

#include "solver/DiagnosticsRecord.h"
#include "vrp/engine/search/SimpleTsp.h"

namespace meridane::VRP {

class Impedance_calc;
class Order;
class Route;
struct Algo_params;

template <typename T>
using Cluster_vector = std::vector<T, platform::mem::Allocator<T>>;

// Cuts the waiting orders of a problem whose routes are all alike into clusters of nearby locations that one
// route can serve, and lists them in visiting order: the orders of each cluster in the order of a tour
// through its locations, a null entry after each cluster. Locations are joined along a maximum-weight
// spanning forest of a sparse neighbour graph (weights grow with closeness); the outermost stars of the
// forest merge into their centres while the merged group still fits the route's order count, first capacity
// and total time, and a group goes out as a cluster once it stands alone or can grow no further.
class MST_Clustering {
public:
    // The limits, provider and depots of the route (every route of the problem is alike) and its folder's
    // settings; the route must outlive the object.
    explicit MST_Clustering(Route& route) noexcept;
    MST_Clustering(const MST_Clustering&) = delete;
    MST_Clustering& operator=(const MST_Clustering&) = delete;

    // Clears the sequence and fills it. 0; 2 when the tour solver cannot be set up (the sequence then holds
    // the full one-location clusters made before); 3 when memory fails.
    int32_t run(std::span<Order* const> orders, Cluster_vector<Order*>& sequence) noexcept;

    // "MST_Clustering": the component count, the tour settings and the tour solver's own record.
    DiagnosticsRecord::Text write_diagnostics() const;

    // Trees of the spanning forest; -1 until a run built it.
    int32_t component_count() const noexcept { return component_count_; }

private:
    struct Tree_link {
        int32_t location;
        double weight;
    };

    struct Location {
        int32_t node = INT32_MIN;
        double x = 0.0;
        double y = 0.0;
        // The location's orders: [first, first + own_count) of the sorted order array.
        int32_t first = 0;
        int32_t own_count = 0;
        Cluster_vector<int32_t> graph_neighbours;
        int32_t count = 0;
        double quantity = 0.0;
        double service = 0.0;
        int32_t root_node = INT32_MIN;
        Cluster_vector<Tree_link> tree_neighbours;
        int32_t parent = -1;
        double parent_weight = -static_cast<double>(FLT_MAX);
        Cluster_vector<int32_t> absorbed;
        bool full_tour = false;
        double tour_time = 0.0;
        Cluster_vector<int32_t> tour;
        int32_t sequence = -1;
    };

    struct Edge {
        int32_t a;
        int32_t b;
        double weight;
    };

    // A group's tour: its time (travel and service) and the location indices in visiting order.
    struct Timed_tour {
        double time = 0.0;
        Cluster_vector<int32_t> locations;
    };

    // What a split chooses: a pair of pieces of two members (u, v, cut along the graph edge x-y) or one
    // member alone, with the best time so far and whether it came from a full tour.
    struct Choice {
        int32_t u = -1;
        int32_t v = -1;
        int32_t x = -1;
        int32_t y = -1;
        int32_t member = -1;
        double best = -1.0;
        bool full = false;
        Timed_tour tour;
    };

    void build_locations(Cluster_vector<Order*>& sequence);
    void build_edges();
    static void merge_edges(Cluster_vector<Edge>& edges);
    void spanning_forest();
    void link_neighbours();
    int32_t merge_stars(Cluster_vector<Order*>& sequence);
    void emit_isolated(Cluster_vector<Order*>& sequence);
    void mark_debug_weights();
    void write_debug_files() const;

    void collect_stars(Cluster_vector<Tree_link>& stars) const;
    // False when the star has no member left (nothing changed).
    bool process_star(int32_t star, Cluster_vector<Order*>& sequence);
    void absorb(int32_t star, std::span<const Tree_link> members, const Timed_tour& tour, bool full);
    void split_star(int32_t star, std::span<const int32_t> members, Cluster_vector<Order*>& sequence);
    void best_pair(std::span<const int32_t> members, Choice& choice);
    void walk_pair(int32_t u, int32_t other, const Edge& pair, Choice& choice);
    void best_member(std::span<const int32_t> members, Choice& choice);
    int32_t cut_point(int32_t location) const;
    void remove_from_tree(int32_t star, int32_t location);
    void emit(std::span<const int32_t> tour,
              std::span<const int32_t> group,
              Cluster_vector<Order*>& sequence);
    void make_full_tour(int32_t location);

    // Tours of a group of locations, each followed by everything it absorbed; times include service.
    void expand(std::span<const int32_t> group);
    // The network nodes of the expanded group, for the tour solvers.
    void load_tour_nodes();
    double group_service(std::span<const int32_t> group) const;
    Timed_tour quick_tour(std::span<const int32_t> group);
    Timed_tour tour_time(std::span<const int32_t> group, bool full);
    bool fits(int32_t a, int32_t b) const;

    double time(int32_t fromNode, int32_t toNode) const;
    double two_way(int32_t a, int32_t b, bool distance) const;
    int32_t location_of(int32_t node) const;

    // Limits and links of the route.
    int32_t order_limit_;
    double capacity_limit_;
    double time_limit_;
    Impedance_calc* calc_;
    int32_t start_node_;
    int32_t end_node_;
    const Algo_params* settings_;
    Route* route_;
    int32_t component_count_ = -1;

    // Working lists of one run.
    Cluster_vector<Order*> orders_;
    Cluster_vector<Location> locations_;
    // Node of every location, ascending: the location index of a node.
    Cluster_vector<int32_t> nodes_;
    Cluster_vector<Edge> edges_;
    Cluster_vector<Edge> graph_edges_;
    Cluster_vector<Edge> forest_;
    Cluster_vector<int32_t> expanded_;
    Cluster_vector<int32_t> owner_;
    Cluster_vector<Edge> cut_pairs_;
    // The running step counter of the merge: the sequence of each absorbed or emitted location.
    int32_t counter_ = 0;
    Simple_TSP tsp_;
    Simple_TSP::Sequential_insertion_algo quick_algo_;
    Tsp_node_set quick_set_;
    Tsp_vector<int32_t> quick_path_;
    Tsp_vector<uint32_t> tsp_nodes_;
    Tsp_vector<uint32_t> tsp_tour_;
};

}  // namespace meridane::VRP
