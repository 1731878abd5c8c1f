#pragma once

#include <cstdint>
#include <span>

#include "vrp/engine/search/TspNodeSet.h"

namespace meridane::VRP {

// The nearest neighbours of the nodes of one solve, by travel time: the start node's list holds every node
// of the list, each node's list its K nearest other nodes and the end node at its place. Lists are rebuilt
// for every solve and hold local indices; equal times keep the order of the node list.
class Tsp_neighbor_lists {
public:
    struct Entry {
        int32_t node;
        double time;
    };

    // K is the smaller of the requested size and the route's maximum order count minus 1.
    Tsp_neighbor_lists(int32_t requested, int32_t maxOrderCount) noexcept;

    void build(const Tsp_node_set& nodes);

    // The list of a node of the list or of the start node; the end node has none.
    std::span<const Entry> of(int32_t local) const noexcept;

    int32_t size() const noexcept { return k_; }

private:
    int32_t k_;
    int32_t n_ = 0;
    // Length of one node's list: min(K, n - 1) nearest and the end node.
    int32_t stride_ = 0;
    Tsp_vector<Entry> start_list_;
    Tsp_vector<Entry> lists_;
    Tsp_vector<Entry> work_;
};

}  // namespace meridane::VRP
