#pragma once

#include <cstdint>

namespace meridane {

template <typename Entry>
class LabelHeap;

// A label of a route-index search on one edge element, with N cost layers (cost 0 the impedance). Its
// lookup key in its heap is the element id with bit 30 set for turn categories 3 and 4 and bit 31 when it
// has a parent, so one heap holds up to four labels per element (element ids fit in 28 bits).
template <uint32_t N>
struct RouteIndexLabel {
    double costs[N];
    RouteIndexLabel* parent;
    uint32_t element;
    uint8_t turn_category;
    double key;
    int32_t heap_position;

    uint32_t lookup_key() const noexcept {
        uint32_t value = element;
        if (turn_category == 3 || turn_category == 4) {
            value |= 0x40000000u;
        }
        if (parent != nullptr) {
            value |= 0x80000000u;
        }
        return value;
    }
};

// The heap entry of one paused backward search of the many-to-many search: the target's label heap (not
// owned) and the target's index, which is its lookup key.
template <uint32_t N>
struct TargetSearchEntry {
    LabelHeap<RouteIndexLabel<N>>* heap;
    uint32_t target;
    double key;
    int32_t heap_position;

    uint32_t lookup_key() const noexcept { return target; }
};

}  // namespace meridane
