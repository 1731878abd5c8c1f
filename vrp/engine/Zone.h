#pragma once

#include <cstdint>

namespace meridane::VRP {

class Order;
class Stop;

// A route zone: the seed zone of the engine or a polygon zone of the VRP solver. Each stop sequence owns its
// own copy.
class Zone {
public:
    virtual ~Zone() = default;

    // A copy for a trial sequence; null when it cannot be made (the trial copy then fails as well).
    virtual Zone* clone() const = 0;

    // True only for a dynamic seed zone.
    virtual bool is_dynamic_seed() const = 0;

    // False when a hard zone excludes the stop.
    virtual bool admits(const Stop* stop) const = 0;

    // Penalty of a sequence of stops (depots not counted); value1 and value2 carry the zone's running values.
    virtual double evaluate(Stop* const* stops, int32_t count, double& value1, double& value2) const = 0;

    // Penalty of the sequence with count further stops added; stores nothing.
    virtual double evaluate_with(Stop* const* stops, int32_t count, double& value1, double& value2) const = 0;

    // Distance of an order from the zone's seed.
    virtual double distance(const Order* order) const = 0;
};

}  // namespace meridane::VRP
