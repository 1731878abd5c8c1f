#pragma once

#include <cstdint>

#include "vrp/engine/Status.h"
#include "vrp/engine/WorkArray.h"
#include "vrp/engine/model/TwAlgo.h"

namespace meridane::VRP {

class Route;
class Route_segment;
class Tw_view;

// Every window hard: service starts within [start, latest] of one of a stop's windows, an early arrival
// waits. With a fixed route start the timetable follows; with a start window the route starts at the time
// that minimises total waiting, found over the candidate start intervals that the windows leave.
class Hard_tw_algo final : public Tw_algo {
public:
    // A stop's usable windows as route start times: (offset, a1, c1, a2, c2), a2 = c2 = unset with one.
    struct Record {
        double offset, a1, c1, a2, c2;
    };

    // A candidate interval of route start times; a single point may carry waiting cost.
    struct Node {
        double start, end, cost;
        Node* next;
    };

    // Null when memory fails.
    static Hard_tw_algo* create(Route_segment& sequence) noexcept;

    Tw_algo* clone(Route_segment& target) const noexcept override;
    uint32_t schedule() noexcept override;
    // The schedule's codes for the sequence with the stop virtually in place; on 0 the result's total
    // wait and total time are set, its violation and violated stops zeroed. The sequence is unchanged.
    uint32_t evaluate_insertion(const Tw_insertion& trial) noexcept override;
    bool check() const noexcept override;

    // Flexible-start state, for inspection: null in fixed mode.
    const Record* records() const noexcept { return records_.get(); }

    const Node* head() const noexcept { return head_; }

    // The earliest and latest service start of a position in clock time (flexible mode).
    const double* service_bounds() const noexcept { return bounds_.get(); }

    double route_start() const noexcept { return route_start_; }

private:
    explicit Hard_tw_algo(Route_segment& sequence) noexcept : sequence_(&sequence) {}

    static bool fixed_start(const Route& route) noexcept;
    bool allocate(int32_t stops) noexcept;
    void release() noexcept;
    uint32_t schedule_fixed(const Tw_view& view,
                            double start,
                            double earliestOutbound,
                            double* totalWait) noexcept;
    uint32_t schedule_flexible(const Tw_view& view,
                               double latestInbound,
                               double earliestOutbound,
                               double accumulated,
                               double* totalWait) noexcept;
    bool start_record(const Tw_view& view, Record& record) const noexcept;
    bool forward(const Tw_view& view) noexcept;
    void backward(int32_t n) noexcept;
    Node* take_node(double start, double end, double cost, Node* next) noexcept;
    bool fold(const Record& record) noexcept;
    void apply(const Tw_view& view, double start, double* totalWait) noexcept;

    Route_segment* sequence_;
    int32_t stop_capacity_ = 0;
    Work_array<Record> records_;
    int32_t node_capacity_ = 0;
    Work_array<Node> nodes_;
    Node* head_ = nullptr;
    int32_t next_free_ = 0;
    Work_array<double> bounds_;
    double route_start_ = kUnset;
};

}  // namespace meridane::VRP
