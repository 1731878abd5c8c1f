#pragma once

#include <cstdint>
#include <vector>

#include "vrp/engine/ImpedanceCalc.h"

namespace vrptest {

// A travel-cost provider over dense time and distance matrices indexed by node id, with an optional delay
// added to every leg between two different nodes. Ids outside the matrix answer false with zero outs.
class MatrixImpedance final : public meridane::VRP::Impedance_calc {
public:
    explicit MatrixImpedance(int32_t nodes, double delay = 0.0);

    // Times and distances both the Euclidean distance between the points (node i at (xs[i], ys[i])).
    static MatrixImpedance FromPoints(const std::vector<double>& xs, const std::vector<double>& ys);
    // FromPoints over nodes points drawn uniformly in the square [0, side) x [0, side), x then y of each
    // point from std::mt19937(seed).
    static MatrixImpedance Scattered(int32_t nodes, uint32_t seed, double side);

    void set(uint32_t from, uint32_t to, double time, double distance);
    // The same time and distance both ways.
    void set_both(uint32_t a, uint32_t b, double time, double distance);

    bool no_per_stop_delay() override { return delay_ == 0.0; }

    bool query(uint32_t from, uint32_t to, double& time, double& distance) override;

    int64_t queries() const { return queries_; }

private:
    int32_t nodes_;
    double delay_;
    std::vector<double> time_;
    std::vector<double> distance_;
    int64_t queries_ = 0;
};

}  // namespace vrptest
