#pragma once

#include <cstdint>

#include "route/types/TimeWindowPair.h"
#include "vrp/engine/Owned.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/QtyVector.h"
#include "vrp/engine/model/Specialty.h"
#include "vrp/engine/model/Window.h"

namespace meridane::VRP {

class Folder;
class Order_stop;

// An order of the problem with its one stop, from the folder's order pool.
class Order {
public:
    enum Anchor : int32_t {
        kNoAnchor = 0,
        kAnchorFirst = 1,
        kAnchorLast = 2
    };

    Order(Folder& folder, int32_t id) noexcept : folder_(&folder), id_(id) {}

    int32_t id() const noexcept { return id_; }

    Folder* folder() const noexcept { return folder_; }

    int32_t SetSvcTime(double serviceTime) noexcept;
    int32_t SetTW(uint32_t count, const Window* windows) noexcept;
    int32_t set_inbound_arrive_time(double time) noexcept;
    int32_t set_outbound_depart_time(double time) noexcept;
    // One value per quantity dimension; 9 when any is negative.
    int32_t set_dropoff_qty(const double* values) noexcept;
    int32_t set_pickup_qty(const double* values) noexcept;

    int32_t add_spec(const Specialty* specialty) noexcept { return specialties.add_spec(specialty); }

    // Called on the second order of a pair with the first; 9 when refused.
    int32_t set_before_related_order(Order* first, double maxTransitTime) noexcept;

    // False when the order breaks a rule of the model (windows, bounds, quantities, stop, pair links).
    bool validate() const noexcept;

    // The order's stop is held by a sequence of a route.
    bool is_routed() const noexcept;
    // Routed, and its related-before order (when it has one) is routed too.
    bool is_routed_and_complete() const noexcept;

    // ORs bits into the violation word unless the order is routed and complete, so that an order that fits
    // nowhere keeps the reasons of every refusal.
    void mark(uint32_t bits) noexcept {
        if (!is_routed_and_complete()) {
            violations |= bits;
        }
    }

    // The order's stop; one reference, dropped with the order.
    Ref<Order_stop> stop;
    int32_t node = INT32_MIN;
    double x = 0.0;
    double y = 0.0;
    double service_time = 0.0;
    TimeWindowPair windows;
    double inbound_arrive_time = 0.0;
    double outbound_depart_time = kOpen;
    Specialty_set specialties;
    Qty_vector delivery;
    Qty_vector pickup;
    double revenue = 0.0;
    int32_t anchor = kNoAnchor;
    Order* related_before = nullptr;
    Order* related_after = nullptr;
    double max_transit_time = 0.0;
    uint8_t locked = 0;
    uint8_t marked = 0;
    uint32_t violations = 0;
    int32_t insertion_rank = -1;

private:
    friend class Folder;

    Folder* folder_;
    int32_t id_;
    // Every order of the folder, mapped or not, so that the folder can tear each one down.
    Order* previous_in_folder_ = nullptr;
    Order* next_in_folder_ = nullptr;
};

}  // namespace meridane::VRP
