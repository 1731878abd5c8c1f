#pragma once

#include <cstdint>
#include <span>

#include "vrp/engine/Assert.h"
#include "vrp/engine/Owned.h"
#include "vrp/engine/Status.h"

namespace meridane::VRP {

class Folder;
class Greedy_nbr_hood;
class Neighborhood;
class Qty_vector;
class Route;
class Search_heuristic;
class Tour_resequencer;

// A registered improvement step: its own clone of a heuristic and its neighbourhood.
struct Improve_step {
    uint8_t per_route = 0;
    Engine_handle<Search_heuristic> heuristic;
    Engine_handle<Greedy_nbr_hood> neighborhood;
    uint8_t balance = 0;
};

// The folder's route set: the route array, grown by five entries at a time.
class Routes {
public:
    static constexpr int32_t kGrowth = 5;

    Routes(Folder& folder, uint32_t timeWindowKind, const Qty_vector& zero) noexcept
        : folder_(&folder),
          tw_kind_(timeWindowKind),
          zero_(&zero) {}

    ~Routes() = default;
    Routes(const Routes&) = delete;
    Routes& operator=(const Routes&) = delete;

    // A fresh empty array of five entries; false when memory fails, the old array then kept but empty.
    [[nodiscard]] bool reset() noexcept;
    // Appends and sets the route's index; false (nothing changed) when the array cannot grow.
    [[nodiscard]] bool append(Route& route) noexcept;
    // Closes the gap of the route at that index; later routes' indices decrease by 1.
    void remove_at(int32_t index) noexcept;

    int32_t count() const noexcept { return count_; }

    int32_t capacity() const noexcept { return capacity_; }

    // Null when the index is negative or not below the route count.
    Route* get_route(int32_t index) const noexcept {
        return index >= 0 && index < count_ ? routes_[index] : nullptr;
    }

    uint32_t tw_kind() const noexcept { return tw_kind_; }

    // The kind of the algorithm that sequences made from now on get: 0 none, 1 soft, 2 hard, 3 two-phase.
    void set_tw_kind(uint32_t kind) noexcept { tw_kind_ = kind; }

    // Appends a step (the array grows by five entries); false when memory fails, the step then deleted.
    [[nodiscard]] bool add_step(Improve_step step) noexcept;

    int32_t step_count() const noexcept { return step_count_; }

    int32_t step_capacity() const noexcept { return step_capacity_; }

    const Improve_step& step(int32_t i) const noexcept {
        MERIDANE_VRP_ASSERT(i >= 0 && i < step_count_);
        return steps_[i];
    }

    // Improves the routes one by one with the step's heuristic over a neighbourhood of that route alone, or
    // resequences each with the resequencer when one is given; 11 when the interrupt cancels, else the status
    // of the last route (a set-up with nothing to search counts as 0).
    Status run_per_route_step(std::span<Route* const> routes,
                              Search_heuristic& heuristic,
                              Neighborhood& neighborhood,
                              Tour_resequencer* resequencer) noexcept;

    // The driver of a solve over the route set.

    // Lays out and prices every route whose sequence holds no stops, then the totals; 2 when a layout fails.
    Status prepare_empty_routes() noexcept;
    // Clears and re-prices every route that holds stops but no orders, then the totals.
    void reset_unused_routes() noexcept;
    // Takes every marked order off its route and back to the unassigned orders; 0, 2 when a removal fails,
    // 3 when memory fails before any order left its route (no route is left active then).
    Status unroute_marked_orders() noexcept;
    // Empties one active route into an empty compatible one while that saves cost, the first of equal
    // savings winning; changed tells whether a route was merged. 0, 2 when a merge cannot load every order
    // onto its target (those it could not load stay unassigned), 3 when memory fails.
    Status merge_routes(bool& changed) noexcept;
    // Improves the routes together with the step's heuristic, with route durations priced against the
    // balance threshold when balance is set; 11 when the interrupt cancels, else the step's status (a set-up
    // with nothing to search counts as 0).
    Status run_group_step(std::span<Route* const> routes,
                          Search_heuristic& heuristic,
                          Neighborhood& neighborhood,
                          uint8_t balance) noexcept;
    // The mean less the standard deviation of the paid durations of the routes that hold orders; -1.0 (off)
    // when no route holds an order.
    double compute_balance_threshold() const noexcept;
    // The whole solve of one route set: every valid order that is not locked onto a route is taken off,
    // inserted anew and improved by the registered steps. Leaves every route inactive and every order
    // unmarked; the status of the improvement, or the first failing status before it.
    Status solve() noexcept;
    // Inserts the marked unassigned orders that can be placed; 0 also when none could be, else the
    // insertion's failing status (3 memory, 11 cancelled, 2 a failed insertion).
    Status insert_unassigned() noexcept;

    // Single-tour mode: the route solver's one tour, whose sequences track no loads.
    uint8_t single_tour = 0;

private:
    void set_active(uint8_t active) noexcept;

    Folder* folder_;
    uint32_t tw_kind_;
    const Qty_vector* zero_;
    Engine_array<Route*> routes_;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    Engine_objects<Improve_step> steps_;
    int32_t step_count_ = 0;
    int32_t step_capacity_ = 0;
};

}  // namespace meridane::VRP
