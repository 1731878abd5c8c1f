/*
 * Serves travel-time neighbour lists by a stop's slot id; the base class builds, stores and
 * re-sorts them, while this layer picks the primary record for incoming and the secondary for
 * outgoing neighbours.
 */
#include "vrp/engine/search/ImpedanceFilter.h"

#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

void Impedance_filter::get_neighbors_to(const Stop& stop, Stop** out) const noexcept {
    write_list(primary(stop.slot_id), out);
}

void Impedance_filter::get_neighbors_from(const Stop& stop, Stop** out) const noexcept {
    write_list(secondary(stop.slot_id), out);
}

int32_t Impedance_filter::build(int32_t maxSlotId,
                                int32_t minimumCount,
                                double maximumDistance,
                                double threshold) noexcept {
    const int32_t status = build_lists(List_kind::kTime, maxSlotId, minimumCount, maximumDistance, threshold);
    // The counter restarts here only after a successful build; a failure passes through unchanged.
    if (status == kOk) {
        move_counter_ = 0;
    }
    return status;
}

void Impedance_filter::update(const Move_record& record) noexcept {
    resort_lists(record);
}

}  // namespace meridane::VRP
