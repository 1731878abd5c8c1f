/*
 * Answers travel queries from two dense row-major matrices, one of times and one of distances,
 * that share one index. Both start at zero and are filled through set, directly or by way of the
 * factories, so a leg that nobody sets costs nothing. The delay is not stored in the matrix: it is
 * added when a query is answered.
 */
#include "tests/support/vrp/MatrixImpedance.h"

#include <cmath>
#include <random>

namespace vrptest {

MatrixImpedance::MatrixImpedance(int32_t nodes, double delay)
    : nodes_(nodes),
      delay_(delay),
      time_(size_t(nodes) * size_t(nodes)),
      distance_(size_t(nodes) * size_t(nodes)) {}

MatrixImpedance MatrixImpedance::FromPoints(const std::vector<double>& xs, const std::vector<double>& ys) {
    MatrixImpedance m(static_cast<int32_t>(xs.size()));
    for (size_t i = 0; i < xs.size(); ++i) {
        for (size_t j = 0; j < xs.size(); ++j) {
            const double d = std::hypot(xs[i] - xs[j], ys[i] - ys[j]);
            m.set(uint32_t(i), uint32_t(j), d, d);
        }
    }
    return m;
}

MatrixImpedance MatrixImpedance::Scattered(int32_t nodes, uint32_t seed, double side) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> coordinate(0.0, side);
    std::vector<double> xs(static_cast<size_t>(nodes));
    std::vector<double> ys(static_cast<size_t>(nodes));
    for (size_t i = 0; i < xs.size(); ++i) {
        xs[i] = coordinate(random);
        ys[i] = coordinate(random);
    }
    return FromPoints(xs, ys);
}

void MatrixImpedance::set(uint32_t from, uint32_t to, double time, double distance) {
    // With 4 nodes the leg from 2 to 3 is cell 2 * 4 + 3 = 11. The ids are not checked here, so
    // both must be below the node count.
    const size_t at = size_t(from) * size_t(nodes_) + to;
    time_[at] = time;
    distance_[at] = distance;
}

void MatrixImpedance::set_both(uint32_t a, uint32_t b, double time, double distance) {
    set(a, b, time, distance);
    set(b, a, time, distance);
}

bool MatrixImpedance::query(uint32_t from, uint32_t to, double& time, double& distance) {
    ++queries_;
    time = 0.0;
    distance = 0.0;
    // The call is already counted and the outs are zeroed, so a refused query shows in queries()
    // too.
    if (from >= uint32_t(nodes_) || to >= uint32_t(nodes_)) {
        return false;
    }
    const size_t at = size_t(from) * size_t(nodes_) + to;
    // With a delay of 5 a stored time of 12 answers 17; a node to itself answers its stored time
    // alone.
    time = time_[at] + (from != to ? delay_ : 0.0);
    distance = distance_[at];
    return true;
}

}  // namespace vrptest
