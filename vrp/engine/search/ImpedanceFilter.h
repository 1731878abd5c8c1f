#pragma once

#include "vrp/engine/search/NeighborFilter.h"

namespace meridane::VRP {

// Neighbours by travel time: per stop the stops from which travel to it is short (incoming, the primary
// records) and those to which travel from it is short (outgoing, the secondary records).
class Impedance_filter final : public Neighbor_filter {
public:
    using Neighbor_filter::Neighbor_filter;

    void get_neighbors_to(const Stop& stop, Stop** out) const noexcept override;
    void get_neighbors_from(const Stop& stop, Stop** out) const noexcept override;
    int32_t build(int32_t maxSlotId,
                  int32_t minimumCount,
                  double maximumDistance,
                  double threshold) noexcept override;
    void update(const Move_record& record) noexcept override;
};

}  // namespace meridane::VRP
