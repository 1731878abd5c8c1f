#pragma once

#include <cstdint>

#include "vrp/engine/Zone.h"

namespace vrptest {

// An axis-aligned rectangle standing in for the VRP solver's polygon zones. A hard zone admits only stops
// inside it (stops without a location always); a soft zone admits every stop and charges the L1 distance of
// each outside order stop to the rectangle.
class RectangleZone final : public meridane::VRP::Zone {
public:
    // dynamicSeed makes the zone answer as a dynamic seed zone does, for the checks that only ask that.
    RectangleZone(double xmin, double ymin, double xmax, double ymax, bool hard, bool dynamicSeed = false)
        : xmin_(xmin),
          ymin_(ymin),
          xmax_(xmax),
          ymax_(ymax),
          hard_(hard),
          dynamic_seed_(dynamicSeed) {}

    Zone* clone() const override { return new RectangleZone(*this); }

    bool is_dynamic_seed() const override { return dynamic_seed_; }

    bool admits(const meridane::VRP::Stop* stop) const override;
    double evaluate(meridane::VRP::Stop* const* stops,
                    int32_t count,
                    double& value1,
                    double& value2) const override;
    double evaluate_with(meridane::VRP::Stop* const* stops,
                         int32_t count,
                         double& value1,
                         double& value2) const override;
    double distance(const meridane::VRP::Order* order) const override;

    // L1 distance of a point to the rectangle; 0 inside.
    double outside_by(double x, double y) const;

private:
    double xmin_, ymin_, xmax_, ymax_;
    bool hard_;
    bool dynamic_seed_;
};

}  // namespace vrptest
