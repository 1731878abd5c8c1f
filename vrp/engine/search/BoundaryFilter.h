#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vrp/engine/search/NeighborFilter.h"

namespace meridane::VRP {

// Neighbours across route boundaries for problems of local orders: per pair of routes (a, b) the stop of a
// with the strongest affinity to b is a's boundary stop towards b, and only boundary stops get neighbours:
// the stops of their distance list that lie on the route they face.
class Boundary_filter final : public Neighbor_filter {
public:
    static constexpr int32_t kMaxAffinities = 4;

    struct Cell {
        Stop* stop = nullptr;
        double weight = 0.0;
    };

    struct Affinity {
        int32_t route[kMaxAffinities] = {kNoIndex, kNoIndex, kNoIndex, kNoIndex};
        double weight[kMaxAffinities] = {-kOpen, -kOpen, -kOpen, -kOpen};
        uint64_t count = 0;
        int32_t refreshed = kNoIndex;
    };

    using Neighbor_filter::Neighbor_filter;

    void get_neighbors_to(const Stop& stop, Stop** out) const noexcept override { collect(stop, out); }

    void get_neighbors_from(const Stop& stop, Stop** out) const noexcept override { collect(stop, out); }

    int32_t build(int32_t maxSlotId,
                  int32_t minimumCount,
                  double maximumDistance,
                  double threshold) noexcept override;
    void update(const Move_record& record) noexcept override;

    const Affinity* affinity(int32_t slot) const noexcept {
        return slot >= 0 && size_t(slot) < affinities_.size() ? &affinities_[size_t(slot)] : nullptr;
    }

    // The boundary stop of route a towards route b (a = INT_MIN: the stops on no route); null when none.
    Stop* boundary(int32_t a, int32_t b) const noexcept;

private:
    void collect(const Stop& stop, Stop** out) const noexcept;
    void update_affinity(Stop& s);
    bool is_boundary_candidate(const Stop& s, int32_t route) const noexcept;
    void rebuild_boundaries() noexcept;
    Cell* cell(const Stop& s, int32_t route) noexcept;
    double distance(const Stop& a, const Stop& b) const noexcept;

    int32_t routes_ = 0;
    std::vector<Cell> boundary_cells_;
    std::vector<Cell> unassigned_cells_;
    std::vector<Affinity> affinities_;
    std::vector<double> weights_;
    std::vector<std::pair<uint32_t, int32_t>> locations_;
    Impedance_calc* calc_ = nullptr;
};

}  // namespace meridane::VRP
