#pragma once

#include <cstdint>
#include <vector>

#include "vrp/engine/Owned.h"
#include "vrp/engine/Status.h"

namespace meridane::VRP {

class Folder;
class Folder_objective;
class Order;
class Order_stop;
class Route;
class Stop;
struct Insertion_context;
struct Route_eval;

// One waiting order during the insertion: per route whether and at what cost it can be inserted there, its
// best route (and, for the regret kind, its second best), and its rank against other candidates. Costs and
// secondary values per route are its memory of earlier evaluations: after an insertion only the changed
// route is evaluated again.
class Candidate {
public:
    virtual ~Candidate();
    Candidate(const Candidate&) = delete;
    Candidate& operator=(const Candidate&) = delete;

    // A candidate of the list's mode (0 Solomon, 1 cluster, 2 regret); null when memory fails.
    static Candidate* create(int32_t mode, Folder& folder, Order& order, Insertion_context& context) noexcept;

    bool is_feasible_on(const Route& route) const noexcept { return cost_at(route) < kOpen; }

    double best_cost() const noexcept { return best_ ? cost_at(*best_) : kOpen; }

    virtual bool is_better_than(const Candidate& other) const noexcept = 0;

    bool is_valid() const noexcept { return check_valid(); }

    virtual bool keeps_second_best() const noexcept { return false; }

    // Negative when route a is better for this order, positive otherwise (never 0).
    virtual int32_t compare_routes(const Route& a, const Route& b) const noexcept = 0;

    // Evaluates the order on every route; the number of routes that can take it.
    int32_t evaluate_all_routes() noexcept;
    // Re-evaluates the route that changed (and, when the estimates changed, the empty routes it fits) and
    // selects its best route again where needed; the feasible count.
    int32_t route_changed(Route& route, bool beyondLimit, bool estimatesChanged) noexcept;
    bool check_valid() const noexcept;

    Order& order() const noexcept { return *order_; }

    Order_stop* order_stop() const noexcept { return order_stop_; }

    Stop* related_stop() const noexcept { return related_stop_; }

    Route* best_route() const noexcept { return best_; }

    Route* second_route() const noexcept { return second_; }

    int32_t feasible_count() const noexcept { return feasible_count_; }

    int32_t first_position() const noexcept { return first_position_; }

    int32_t second_position() const noexcept { return second_position_; }

    Stop* renewal_stop() const noexcept { return renewal_stop_.get(); }

    // The order stop's object id, the last tie-break of the rankings.
    int32_t order_id() const noexcept;

    double cost_at(const Route& route) const noexcept;
    double secondary_at(const Route& route) const noexcept;

protected:
    Candidate(Folder& folder, Order& order, Insertion_context& context, double secondaryStart);

    // Evaluates the insertion into one route; false when the route cannot take the order (its cost is then
    // open). worse tells whether the cost rose from what it was.
    [[nodiscard]] bool evaluate_on_route(Route& route,
                                         bool beyondLimit,
                                         int32_t& firstPosition,
                                         int32_t& secondPosition,
                                         Ref<Stop>& renewal,
                                         bool& worse) noexcept;
    // The kind's secondary value of an evaluated insertion.
    virtual double secondary_value(const Route& route, const Route_eval& record) const noexcept = 0;

    // The count rule that every ranking applies first: 1 when this one fits exactly one route and the other
    // several, -1 the other way round, 0 otherwise.
    int32_t count_rule(const Candidate& other) const noexcept;
    bool best_holds_orders() const noexcept;

    double best_secondary() const noexcept { return best_ ? secondary_at(*best_) : secondary_start_; }

private:
    void take_best(Route& route, int32_t first, int32_t second, Ref<Stop> renewal) noexcept;
    void clear_selection() noexcept;
    int32_t reselect() noexcept;

    Order* order_;
    Order_stop* order_stop_;
    Stop* related_stop_;
    Insertion_context* context_;
    Route* best_ = nullptr;
    Route* second_ = nullptr;
    Folder* folder_;
    Folder_objective* objective_;
    int32_t feasible_count_ = kNoIndex;
    int32_t first_position_ = kNoIndex;
    int32_t second_position_ = kNoIndex;
    Ref<Stop> renewal_stop_;
    double secondary_start_;
    std::vector<double> cost_;
    std::vector<double> secondary_;
};

// Cheapest route first; then more waiting; then a route in use; then the lower route id.
class Solomon_cand final : public Candidate {
public:
    Solomon_cand(Folder& folder, Order& order, Insertion_context& context)
        : Candidate(folder, order, context, 0.0) {}

    bool is_better_than(const Candidate& other) const noexcept override;
    int32_t compare_routes(const Route& a, const Route& b) const noexcept override;

protected:
    double secondary_value(const Route& route, const Route_eval& record) const noexcept override;
};

// A route in use first; between routes in use the smaller rise of the zone penalty; then cost; then id.
class Cluster_cand final : public Candidate {
public:
    Cluster_cand(Folder& folder, Order& order, Insertion_context& context)
        : Candidate(folder, order, context, kOpen) {}

    bool is_better_than(const Candidate& other) const noexcept override;
    int32_t compare_routes(const Route& a, const Route& b) const noexcept override;

protected:
    double secondary_value(const Route& route, const Route_eval& record) const noexcept override;
};

// Regret: keeps a second-best route and ranks first the order that loses most by missing its best route.
class Differential_cand final : public Candidate {
public:
    Differential_cand(Folder& folder, Order& order, Insertion_context& context)
        : Candidate(folder, order, context, 0.0) {}

    bool is_better_than(const Candidate& other) const noexcept override;

    bool keeps_second_best() const noexcept override { return true; }

    int32_t compare_routes(const Route& a, const Route& b) const noexcept override;

    // Cost at the best route minus cost at the second: open without a best route, -FLT_MAX without a
    // second.
    double regret() const noexcept;

protected:
    double secondary_value(const Route& route, const Route_eval& record) const noexcept override;
};

}  // namespace meridane::VRP
