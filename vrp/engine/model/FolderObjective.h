#pragma once

#include <cstdint>

namespace meridane::VRP {

class Folder;
class Route;
struct Order_block;
struct Time_block;

// The totals of a solution: the folder's running ones, and those of candidates that searches compare.
struct Folder_obj {
    double cost = 0.0;
    double plain_cost = 0.0;
    int32_t routes_used = 0;
    int32_t orders_routed = 0;
    double revenue = 0.0;
    double violation = 0.0;
    double slack = 0.0;
};

// The weights that turn a route's summary into money.
struct Objective_params {
    double time_cost_rate = 1.0;
    double distance_cost_rate = 1.0;
    double violation_factor = 1.0;
    double transit_factor = 1.0;
    double slack_factor = 1.0;
    double zone_factor = 1.0;
    // Passed by the front end; nothing reads it.
    double spare_weight = 1.0;
    double zone_base = 0.0;
    uint8_t unpaid_stem_time = 0;
    uint8_t unpaid_stem_distance = 0;
};

class Folder_objective;

// Prices one route from its summary into (penalised cost, plain cost); returns the penalised cost.
class Route_obj_calc {
public:
    virtual double compute(const Route& route,
                           const Order_block& orders,
                           const Time_block& times,
                           double costs[2]) const noexcept = 0;

protected:
    ~Route_obj_calc() = default;
};

class Std_route_obj_calc final : public Route_obj_calc {
public:
    explicit Std_route_obj_calc(const Folder_objective& objective) noexcept : objective_(&objective) {}

    double compute(const Route& route,
                   const Order_block& orders,
                   const Time_block& times,
                   double costs[2]) const noexcept override;

private:
    const Folder_objective* objective_;
};

// Orders two sets of totals: -1 when the first is better, 1 when the second is, 0 when equal.
class Folder_obj_comparator {
public:
    virtual bool reset(Folder_obj& worst) const noexcept = 0;
    virtual int32_t compare(const Folder_obj& a, const Folder_obj& b) const noexcept = 0;
    virtual int32_t compare_with_margin(const Folder_obj& a,
                                        const Folder_obj& b,
                                        double margin) const noexcept = 0;

protected:
    ~Folder_obj_comparator() = default;
};

// Revenue, then routed orders (more is better), then cost, violation and slack (less is better), then the
// routes used (fewer is better); reals equal within a relative tolerance.
class Std_folder_obj_comparator final : public Folder_obj_comparator {
public:
    explicit Std_folder_obj_comparator(const Folder_objective& objective) noexcept : objective_(&objective) {}

    bool reset(Folder_obj& worst) const noexcept override;
    int32_t compare(const Folder_obj& a, const Folder_obj& b) const noexcept override;
    int32_t compare_with_margin(const Folder_obj& a,
                                const Folder_obj& b,
                                double margin) const noexcept override;

private:
    [[maybe_unused]] const Folder_objective* objective_;
};

// The objective of a folder: its parameters, the calculator and comparator in use, and the running totals.
class Folder_objective {
public:
    explicit Folder_objective(Folder& folder) noexcept
        : default_calc_(*this),
          default_comparator_(*this),
          folder_(&folder) {}

    Folder_objective(const Folder_objective&) = delete;
    Folder_objective& operator=(const Folder_objective&) = delete;

    // 9 (nothing changed) when a rate, factor or the zone base is negative; else copies the parameters and
    // re-prices the routes; 0.
    int32_t SetObjParams(const Objective_params& params) noexcept;

    // The route calculator's formula over a summary; costs receives (penalised cost, plain cost).
    double evaluate_route(const Route& route,
                          const Order_block& orders,
                          const Time_block& times,
                          double costs[2]) const noexcept;
    // A cost plus the penalty terms that the formula adds to a summary's plain cost, in its order:
    // violation, transit, zone (unless the orders are local) and break slack, each with its weights.
    double add_penalties(double cost, const Order_block& orders, const Time_block& times) const noexcept;
    // Re-prices a route from its own summary into its own costs.
    double evaluate_route(Route& route) const noexcept;
    // All seven totals from the routes' stored costs and summaries; the total cost.
    double recompute() noexcept;
    // Re-prices every route and refreshes cost, plain cost and routes used; the total cost.
    double reschedule_routes() noexcept;
    // The totals after replacing the touched routes' stored values by a move's values; the new cost.
    double totals_after_move(int32_t routeCount,
                             Route* const* routes,
                             const Folder_obj& after,
                             Folder_obj& totals) const noexcept;

    const Objective_params& params() const noexcept { return params_; }

    const Route_obj_calc& calculator() const noexcept { return *calc_; }

    const Folder_obj_comparator& comparator() const noexcept { return *comparator_; }

    const Folder& folder() const noexcept { return *folder_; }

    // Quadratic charge on paid time above it when positive (the route-set driver sets it).
    double balance_threshold = -1.0;
    // The orders' service time is not paid (insertion sets it while all routes are seeded).
    uint8_t exclude_service_time = 0;
    Folder_obj totals;

private:
    Objective_params params_;
    Std_route_obj_calc default_calc_;
    const Route_obj_calc* calc_ = &default_calc_;
    Std_folder_obj_comparator default_comparator_;
    const Folder_obj_comparator* comparator_ = &default_comparator_;
    Folder* folder_;
};

}  // namespace meridane::VRP
