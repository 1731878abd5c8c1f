#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/os/memory.h"

#include "vrp/engine/Status.h"

namespace meridane::VRP {

class Impedance_calc;

template <typename T>
using Tsp_vector = std::vector<T, platform::mem::Allocator<T>>;

// The nodes of one travelling-salesman solve under local indices: 0 to n - 1 the nodes of the list, n the
// start-depot node and n + 1 the end-depot node, so that a start and end at the same network node are still
// two ends of the path. Travel time is the provider's time; a leg with a missing node costs 0. Owned by
// Simple_TSP; allocation failures throw std::bad_alloc.
class Tsp_node_set {
public:
    void assign(Impedance_calc* calc, uint32_t start, uint32_t end, std::span<const uint32_t> nodes);

    int32_t count() const noexcept { return n_; }

    int32_t start() const noexcept { return n_; }

    int32_t end() const noexcept { return n_ + 1; }

    uint32_t node(int32_t local) const noexcept { return nodes_[size_t(local)]; }

    double time(int32_t from, int32_t to) const noexcept;

    // Sum of the travel times along a path of local indices.
    double path_time(std::span<const int32_t> path) const noexcept;

private:
    Impedance_calc* calc_ = nullptr;
    int32_t n_ = 0;
    Tsp_vector<uint32_t> nodes_;
};

}  // namespace meridane::VRP
