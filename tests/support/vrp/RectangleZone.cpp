/*
 * Measures how far a point lies outside a rectangle and answers the zone's questions from that one
 * number: admission, the penalty of a set of stops and the distance of an order.
 */
#include "tests/support/vrp/RectangleZone.h"

#include <algorithm>

#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Stop.h"

namespace vrptest {

using meridane::VRP::Stop;

double RectangleZone::outside_by(double x, double y) const {
    // For x from 0 to 10, x = 13 gives max(-13, 0, 3) = 3, and x = 4 gives 0.
    const double dx = std::max({xmin_ - x, 0.0, x - xmax_});
    const double dy = std::max({ymin_ - y, 0.0, y - ymax_});
    return dx + dy;
}

bool RectangleZone::admits(const Stop* stop) const {
    if (!hard_ || !stop || !stop->has_location()) {
        return true;
    }
    return outside_by(stop->x(), stop->y()) == 0.0;
}

double RectangleZone::evaluate(Stop* const* stops, int32_t count, double& value1, double& value2) const {
    value1 = 0.0;
    value2 = 0.0;
    return evaluate_with(stops, count, value1, value2);
}

double RectangleZone::evaluate_with(Stop* const* stops, int32_t count, double& value1, double&) const {
    // Adds to the value1 passed in, which is why evaluate clears it first. A hard zone drops the
    // sum and answers 0.
    double penalty = value1;
    for (int32_t i = 0; i < count; ++i) {
        if (stops[i]->kind() == meridane::VRP::kOrderStop) {
            penalty += outside_by(stops[i]->x(), stops[i]->y());
        }
    }
    return hard_ ? 0.0 : penalty;
}

double RectangleZone::distance(const meridane::VRP::Order* order) const {
    return outside_by(order->x, order->y);
}

}  // namespace vrptest
