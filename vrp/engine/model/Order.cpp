/*
 * Checks and stores an order's times and quantities, ties two orders into a pair, and reports
 * whether the order is consistent and routed. The setters answer with a status code, and those for
 * times and quantities test their input before storing, so a refused value leaves the order as it
 * was.
 */
#include "vrp/engine/model/Order.h"

#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

namespace {

bool AnyNegative(const double* values, int32_t count) noexcept {
    for (int32_t i = 0; i < count; ++i) {
        if (values[i] < 0.0) {
            return true;
        }
    }
    return false;
}

// A stop whose owning sequence belongs to no route does not count as held.
bool HeldByRoute(const Order_stop* stop) noexcept {
    return stop && stop->owner() && stop->owner()->route();
}

}  // namespace

int32_t Order::SetSvcTime(double value) noexcept {
    if (value < 0.0) {
        return kBadArgument;
    }
    service_time = value;
    return kOk;
}

int32_t Order::SetTW(uint32_t count, const Window* values) noexcept {
    return MakeWindows(count, values, windows) ? kOk : kBadArgument;
}

int32_t Order::set_inbound_arrive_time(double time) noexcept {
    if (time < 0.0 || time > kOpen) {
        return kBadArgument;
    }
    inbound_arrive_time = time;
    return kOk;
}

int32_t Order::set_outbound_depart_time(double time) noexcept {
    if (time < 0.0 || time > kOpen) {
        return kBadArgument;
    }
    outbound_depart_time = time;
    return kOk;
}

int32_t Order::set_dropoff_qty(const double* values) noexcept {
    if (!values) {
        return kNullArgument;
    }
    // The array must supply as many values as the vector has dimensions.
    if (AnyNegative(values, delivery.dimensions())) {
        return kBadArgument;
    }
    delivery.copy_from(values);
    return kOk;
}

int32_t Order::set_pickup_qty(const double* values) noexcept {
    if (!values) {
        return kNullArgument;
    }
    if (AnyNegative(values, pickup.dimensions())) {
        return kBadArgument;
    }
    pickup.copy_from(values);
    return kOk;
}

int32_t Order::set_before_related_order(Order* first, double maxTransitTime) noexcept {
    if (!first || first == this) {
        return kBadArgument;
    }
    // What first picks up must be exactly what this order delivers: if first picks up (4, 0), this
    // order delivers (4, 0) and picks up nothing, while first delivers nothing. An order already
    // in a pair is refused as first.
    const bool accepted = !first->related_after && !first->related_before && maxTransitTime >= 0.0 &&
                          !related_after && pickup.all_zero() && first->delivery.all_zero() &&
                          !delivery.differs(first->pickup) && stop && first->stop &&
                          !first->stop->related_after_stop;
    if (!accepted) {
        return kBadArgument;
    }
    // The links are set on both sides together, because validate refuses an order whose partner
    // does not point back.
    related_before = first;
    first->related_after = this;
    stop->related_before_stop = first->stop;
    first->stop->related_after_stop = stop;
    max_transit_time = maxTransitTime;
    first->max_transit_time = maxTransitTime;
    return kOk;
}

bool Order::validate() const noexcept {
    if (!windows.Validate() || inbound_arrive_time > outbound_depart_time || delivery.any_negative() ||
        pickup.any_negative()) {
        return false;
    }
    if (!stop || &stop->order() != this) {
        return false;
    }
    // An order is either the first or the second of a pair, so pairs cannot form chains.
    if (related_before && (related_after || related_before->related_after != this)) {
        return false;
    }
    if (related_after && related_after->related_before != this) {
        return false;
    }
    return !(max_transit_time < 0.0);
}

bool Order::is_routed() const noexcept {
    return HeldByRoute(stop);
}

bool Order::is_routed_and_complete() const noexcept {
    // Looks back only: the first order of a pair counts as complete without its second.
    return is_routed() && (!related_before || HeldByRoute(related_before->stop));
}

}  // namespace meridane::VRP
