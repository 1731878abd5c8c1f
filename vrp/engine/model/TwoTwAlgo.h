#pragma once

#include <cstdint>

#include "vrp/engine/Status.h"
#include "vrp/engine/WorkArray.h"
#include "vrp/engine/model/TwAlgo.h"

namespace meridane::VRP {

class Route_segment;
class Tw_view;
struct Time_block;

// Up to two windows per stop, each (a, b, c): service should start in [a, b], may start up to c at the
// price of lateness, and an early arrival waits. Between the windows the vehicle serves late in the first
// while it can, else waits for the second. The route starts at the time that minimises weight x lateness +
// waiting, found on a piecewise-linear function of the start time folded backward over the stops.
class Two_tw_algo final : public Tw_algo {
public:
    // A stop's windows relative to the route's earliest start and reduced by the stop's offset (travel and
    // service from the route start to its arrival without waiting): route start times that reach it in
    // each window.
    struct Record {
        int32_t windows;
        double offset;
        double a1, b1, c1, a2, b2, c2;
    };

    // A breakpoint of the function: at start time x the total lateness v, waiting w and late stops; the
    // segment down to the next smaller node loses lateness at slope k and, when waiting, gains waiting at
    // slope 1.
    struct Node {
        double x, v, w;
        int32_t late, k;
        bool waiting;
        // Toward smaller x, toward larger x; -1 at the ends.
        int32_t next, prev;
    };

    // The start a choice found and its outcome, in start-time coordinates.
    struct Choice {
        double start;
        double violation;
        double wait;
        int32_t late;
    };

    // Null when memory fails.
    static Two_tw_algo* create(Route_segment& sequence) noexcept;

    Tw_algo* clone(Route_segment& target) const noexcept override;
    uint32_t schedule() noexcept override;
    uint32_t evaluate_insertion(const Tw_insertion& trial) noexcept override;
    // True when the work arrays exist (after the first scheduling) and every node of the function is in
    // order.
    bool check() const noexcept override;

    // The weight of lateness against waiting: violation factor x time-cost rate / the route's cost per
    // unit time.
    double weight() const noexcept;

    // The route start the last scheduling chose, clock time.
    double start() const noexcept { return chosen_; }

    const Record* records() const noexcept { return records_.get(); }

    const double* earliest_departures() const noexcept { return earliest_.get(); }

    const double* latest_starts() const noexcept { return latest_.get(); }

private:
    explicit Two_tw_algo(Route_segment& sequence) noexcept : sequence_(&sequence) {}

    bool reserve(int32_t stops) noexcept;
    uint32_t run(const Tw_view& view,
                 double latestInbound,
                 double earliestOutbound,
                 double accumulated,
                 Choice& choice,
                 bool keep) noexcept;
    uint32_t forward(const Tw_view& view, bool keep) noexcept;
    uint32_t fold_all(int32_t n, bool keep) noexcept;
    uint32_t choose(double latestInbound,
                    double earliestOutbound,
                    double accumulated,
                    Choice& choice) const noexcept;
    uint32_t apply(const Tw_view& view, double start, Time_block* result) const noexcept;
    // Whether the trial is sure to miss a window: the earliest times walked from the stored earliest
    // departure before the change through the changed stops, against the stored latest start after it.
    bool misses_windows(const Tw_view& view, const Tw_insertion& trial) const noexcept;

    // The function: a list of nodes in decreasing x from the head to the tail, and what lies beyond the
    // head: -1 infeasible, k >= 0 lateness growing at slope k. Below the tail its segment goes on.
    struct Function {
        int32_t head = -1;
        int32_t tail = -1;
        int32_t state = 0;
    };

    int32_t take(const Node& node) noexcept;
    void give_back(int32_t node) noexcept;
    void clear(Function& f) noexcept;
    void link_below(Function& f, int32_t above, int32_t node) noexcept;
    void cut_below(Function& f, int32_t node) noexcept;
    int32_t node_at(Function& f, double x, int32_t& hint) noexcept;
    bool cap(Function& f, double c) noexcept;
    bool lateness(Function& f, double b, int32_t from) noexcept;
    int32_t opening(Function& f, double a) noexcept;
    // Whether some start of the function reaches a window that opens at a.
    bool reaches(const Function& f, double a) const noexcept;
    bool fold(const Record& r, bool& feasible) noexcept;

    Route_segment* sequence_;
    int32_t stop_capacity_ = 0;
    Work_array<Record> records_;
    Work_array<double> earliest_;
    Work_array<double> latest_;
    int32_t node_capacity_ = 0;
    Work_array<Node> nodes_;
    int32_t free_ = -1;
    int32_t unused_ = 0;
    Function f_;
    // Where the last search for a window's end or latest start, and for a window's start, ended.
    int32_t upper_hint_ = -1;
    int32_t lower_hint_ = -1;
    double base_ = kUnset;
    double chosen_ = kOpen;
    // The stop count whose earliest departures and latest starts the last scheduling stored whole (-1 when
    // it stopped early), and the sequence's schedule count then: the arrays are current while it stays.
    int32_t timed_count_ = -1;
    uint32_t timed_at_ = 0;
};

}  // namespace meridane::VRP
