/*
 * Maps local indices to network nodes and prices the legs between them through the impedance
 * calculator. assign must come first, since the time lookups index the array it fills.
 */
#include "vrp/engine/search/TspNodeSet.h"

#include "vrp/engine/ImpedanceCalc.h"

namespace meridane::VRP {

void Tsp_node_set::assign(Impedance_calc* calc,
                          uint32_t start,
                          uint32_t end,
                          std::span<const uint32_t> nodes) {
    calc_ = calc;
    nodes_.assign(nodes.begin(), nodes.end());
    // The start has to be appended before the end, because start() and end() rely on that order.
    nodes_.push_back(start);
    nodes_.push_back(end);
    n_ = static_cast<int32_t>(nodes.size());
}

double Tsp_node_set::time(int32_t from, int32_t to) const noexcept {
    const uint32_t a = nodes_[size_t(from)];
    const uint32_t b = nodes_[size_t(to)];
    double time = 0.0;
    double distance = 0.0;
    if (a != kNoNode && b != kNoNode && calc_) {
        calc_->query(a, b, time, distance);
    }
    return time;
}

double Tsp_node_set::path_time(std::span<const int32_t> path) const noexcept {
    double total = 0.0;
    for (size_t k = 0; k + 1 < path.size(); ++k) {
        total += time(path[k], path[k + 1]);
    }
    return total;
}

}  // namespace meridane::VRP
