/*
 * Keeps, for one order waiting to be inserted, the price of putting it on each route and the route
 * that suits it best. A full evaluation fills the per-route memory and selects; later changes
 * re-evaluate only what they affect and fall back to a reselection from that memory when the old
 * choice may no longer hold. Positions and the renewal visit are kept for the best route only, so
 * choosing another route from memory means evaluating it again. The three kinds share this flow
 * and differ in their secondary value, their order of routes and their rank against other
 * candidates.
 */
#include "vrp/engine/search/Candidate.h"

#include <new>

#include "platform/os/memory.h"

#include "route/types/TimeWindowPair.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/InsertionContext.h"

namespace meridane::VRP {

namespace {

// Negative when a's id is lower, else positive: the last tie-break of every route order.
int32_t ById(const Route& a, const Route& b) noexcept {
    // Two different routes never compare as equal, so the selection does not depend on the order
    // in which they are visited, provided ids are unique.
    return a.id() < b.id() ? -1 : 1;
}

}  // namespace

// Both memories are sized by the route count at this moment. A route with an index beyond them
// reads as open, hence not feasible.
Candidate::Candidate(Folder& folder, Order& order, Insertion_context& context, double secondaryStart)
    : order_(&order),
      order_stop_(order.stop),
      related_stop_(order.stop ? order.stop->related_before_stop : nullptr),
      context_(&context),
      folder_(&folder),
      objective_(&folder.objective()),
      secondary_start_(secondaryStart),
      cost_(size_t(folder.routes().count()), kOpen),
      secondary_(size_t(folder.routes().count()), secondaryStart) {}

Candidate::~Candidate() = default;

Candidate* Candidate::create(int32_t mode,
                             Folder& folder,
                             Order& order,
                             Insertion_context& context) noexcept {
    // The constructors allocate the per-route vectors and may throw; the exception ends here
    // because create is noexcept.
    try {
        switch (mode) {
            case 0:
                return platform::mem::New<Solomon_cand>(folder, order, context);
            case 1:
                return platform::mem::New<Cluster_cand>(folder, order, context);
            default:
                return platform::mem::New<Differential_cand>(folder, order, context);
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int32_t Candidate::order_id() const noexcept {
    return order_stop_ ? int32_t(order_stop_->object_id()) : order_->id();
}

double Candidate::cost_at(const Route& route) const noexcept {
    const size_t i = size_t(route.route_index);
    return route.route_index >= 0 && i < cost_.size() ? cost_[i] : kOpen;
}

double Candidate::secondary_at(const Route& route) const noexcept {
    const size_t i = size_t(route.route_index);
    return route.route_index >= 0 && i < secondary_.size() ? secondary_[i] : secondary_start_;
}

bool Candidate::evaluate_on_route(Route& route,
                                  bool beyondLimit,
                                  int32_t& firstPosition,
                                  int32_t& secondPosition,
                                  Ref<Stop>& renewal,
                                  bool& worse) noexcept {
    const size_t i = size_t(route.route_index);
    firstPosition = secondPosition = kNoIndex;
    renewal.reset();
    if (route.route_index < 0 || i >= cost_.size()) {
        worse = false;
        return false;
    }
    const double old = cost_[i];
    // The old entry is erased before any check, so each early return leaves the route marked as
    // not feasible. Until a new cost is known, worse means that a feasible route has been lost.
    cost_[i] = kOpen;
    secondary_[i] = secondary_start_;
    worse = old < kOpen;
    if (beyondLimit || !route.active || !order_stop_ || !route.sequence()) {
        return false;
    }
    if (route.check_order_insertable(order_, nullptr) != 0) {
        return false;
    }
    // Both stops of a paired order must be ready before the evaluation; either one failing rules
    // the route out.
    if (!order_stop_->prepare_for_route() || (related_stop_ && !related_stop_->prepare_for_route())) {
        return false;
    }
    Route_eval record;
    Stop* visit = nullptr;
    const bool fits = route.eval_order_insertion(nullptr, order_stop_, &visit, record);
    // The renewal visit an evaluation makes is a new stop with its first reference.
    renewal = Ref<Stop>::adopt(visit);
    if (!fits) {
        renewal.reset();
        return false;
    }
    firstPosition = order_stop_->position;
    if (related_stop_) {
        secondPosition = related_stop_->position;
    }
    double cost;
    // A route in use is charged the rise: a cost of 100 growing to 130 gives 30. An empty route
    // has no comparable base, so the context prices it, and penalties are added when the evaluated
    // insertion holds orders.
    if (route.sequence()->order_count() > 0) {
        cost = record.cost - route.cost;
    } else {
        cost = context_->empty_route_cost(*this, route, record.orders, record.times);
        if (record.orders.order_count != 0) {
            cost = objective_->add_penalties(cost, record.orders, record.times);
        }
    }
    cost_[i] = cost;
    secondary_[i] = secondary_value(route, record);
    // A route that was open before cannot be worse, as any new cost lies at or below open. A rise
    // from 30 to 35 sets it, a fall to 25 does not.
    worse = cost > old;
    return true;
}

// Takes over the reference to the renewal visit and drops that of the previous best. The
// second-best route is left for the caller to set first.
void Candidate::take_best(Route& route, int32_t first, int32_t second, Ref<Stop> renewal) noexcept {
    best_ = &route;
    first_position_ = first;
    second_position_ = second;
    renewal_stop_ = std::move(renewal);
}

void Candidate::clear_selection() noexcept {
    best_ = second_ = nullptr;
    first_position_ = second_position_ = kNoIndex;
    renewal_stop_.reset();
}

// One pass finds both places. With a second best kept and costs 30, 20, 25, the first route leads,
// the second route pushes it to second place, and the third then replaces it there.
int32_t Candidate::evaluate_all_routes() noexcept {
    feasible_count_ = 0;
    for (int32_t k = 0; k < folder_->routes().count(); ++k) {
        Route& r = *folder_->routes().get_route(k);
        int32_t first, second;
        Ref<Stop> renewal;
        bool worse;
        if (!evaluate_on_route(r, false, first, second, renewal, worse)) {
            continue;
        }
        ++feasible_count_;
        if (!best_ || compare_routes(r, *best_) < 0) {
            // The old best must be saved before take_best overwrites it.
            if (keeps_second_best() && best_) {
                second_ = best_;
            }
            take_best(r, first, second, std::move(renewal));
            continue;
        }
        if (keeps_second_best() && (!second_ || compare_routes(r, *second_) < 0)) {
            second_ = &r;
        }
        renewal.reset();
    }
    return feasible_count_;
}

int32_t Candidate::route_changed(Route& route, bool beyondLimit, bool estimatesChanged) noexcept {
    // Read before any evaluation, which would overwrite the cost that tells whether the route was
    // feasible.
    const bool was = is_feasible_on(route);
    bool again = false;
    if (estimatesChanged) {
        // The empty routes' prices depend on the estimates.
        for (int32_t k = 0; k < folder_->routes().count(); ++k) {
            Route& r = *folder_->routes().get_route(k);
            // Only empty routes that could take the order are priced again; the estimates change
            // their price, while routes in use are charged by their own cost.
            if (HoldsOrders(&r) || !is_feasible_on(r)) {
                continue;
            }
            int32_t first, second;
            Ref<Stop> renewal;
            bool worse;
            if (evaluate_on_route(r, false, first, second, renewal, worse)) {
                // A new price may reorder routes other than the changed one, so the comparisons
                // below are skipped for a full reselection.
                again = true;
            } else {
                --feasible_count_;
            }
            renewal.reset();
        }
    }
    int32_t first, second;
    Ref<Stop> renewal;
    bool worse;
    const bool ok = evaluate_on_route(route, beyondLimit, first, second, renewal, worse);
    if (ok && !was) {
        ++feasible_count_;
    } else if (was && !ok) {
        --feasible_count_;
    }
    bool taken = false;
    if (!again) {
        const bool keeps = keeps_second_best();
        if (!ok) {
            // Losing a route matters only if it held one of the kept places; otherwise the
            // selection stands.
            again = best_ == &route || (keeps && second_ == &route);
        } else if (best_ == &route) {
            // The best keeps its place if its cost did not rise, or if it still beats the second.
            // With a second at 30, a rise from 20 to 25 keeps it and a rise to 35 does not.
            // Without a kept second, a rise leaves nothing to compare with and forces a
            // reselection.
            if (!worse || (keeps && (!second_ || compare_routes(route, *second_) < 0))) {
                take_best(route, first, second, std::move(renewal));
                taken = true;
            } else {
                again = true;
            }
        } else if (best_ && compare_routes(route, *best_) >= 0) {
            if (keeps && second_) {
                if (second_ == &route) {
                    // A second best that got dearer may now rank behind a third route, which only
                    // a full scan can tell.
                    again = worse;
                } else if (compare_routes(route, *second_) < 0) {
                    second_ = &route;
                }
            }
        } else {
            // The former best moves down to second place, also when the changed route held that
            // place before.
            if (keeps && best_) {
                second_ = best_;
            }
            take_best(route, first, second, std::move(renewal));
            taken = true;
        }
    }
    if (!taken) {
        renewal.reset();
    }
    return again ? reselect() : feasible_count_;
}

// Ranks the routes by their remembered costs and evaluates only the winner. With costs 30, open,
// 20, 25 the scan ends with the third route best and the fourth second.
int32_t Candidate::reselect() noexcept {
    clear_selection();
    if (feasible_count_ <= 0) {
        return feasible_count_;
    }
    for (int32_t k = 0; k < folder_->routes().count(); ++k) {
        Route& r = *folder_->routes().get_route(k);
        if (!is_feasible_on(r)) {
            continue;
        }
        if (!best_) {
            best_ = &r;
        } else if (compare_routes(r, *best_) < 0) {
            second_ = best_;
            best_ = &r;
        } else if (!second_ || compare_routes(r, *second_) < 0) {
            second_ = &r;
        }
    }
    // The scan tracks a runner-up for all kinds; those that do not use it must not be left holding
    // one.
    if (!keeps_second_best()) {
        second_ = nullptr;
    }
    if (!best_) {
        return feasible_count_;
    }
    // Positions and renewal visit of the chosen route, as it stands now.
    Route& chosen = *best_;
    int32_t first, second;
    Ref<Stop> renewal;
    bool worse;
    if (evaluate_on_route(chosen, false, first, second, renewal, worse)) {
        take_best(chosen, first, second, std::move(renewal));
    } else {
        // The route no longer takes the order: choose among the others.
        --feasible_count_;
        // The failed evaluation has set that route's cost to open, so the next scan passes over
        // it. The count drops by one with each retry, which bounds the recursion.
        return reselect();
    }
    return feasible_count_;
}

// Checks that the order still has the stops it had at construction and that count and selection
// agree: a positive count needs a best route with its positions, a zero count needs all of them
// cleared. A candidate not yet evaluated has a negative count and fails.
bool Candidate::check_valid() const noexcept {
    if (order_->stop != order_stop_ || !order_stop_ || order_stop_->related_before_stop != related_stop_ ||
        feasible_count_ < 0) {
        return false;
    }
    if (feasible_count_ > 0) {
        return best_ && first_position_ >= 0 && (!related_stop_ || second_position_ >= 0);
    }
    return !best_ && !renewal_stop_ && first_position_ < 0 && second_position_ < 0;
}

// An order with a single way in goes first, before it loses it. Counts 1 and 3 give 1, while 1 and
// 1, 2 and 5, or 0 and 3 give 0 and leave the decision to the kind's own ranking.
int32_t Candidate::count_rule(const Candidate& other) const noexcept {
    if (feasible_count_ == 1 && other.feasible_count_ > 1) {
        return 1;
    }
    if (feasible_count_ > 1 && other.feasible_count_ == 1) {
        return -1;
    }
    return 0;
}

bool Candidate::best_holds_orders() const noexcept {
    return HoldsOrders(best_);
}

// Solomon kind.

double Solomon_cand::secondary_value(const Route&, const Route_eval& record) const noexcept {
    return record.times.total_wait;
}

int32_t Solomon_cand::compare_routes(const Route& a, const Route& b) const noexcept {
    if (const int32_t c = CompareDoublesRelative(cost_at(a), cost_at(b)); c != 0) {
        return c;
    }
    if (const int32_t c = CompareDoublesRelative(secondary_at(a), secondary_at(b)); c != 0) {
        // The sign is turned because more waiting is preferred here: at equal cost, a wait of 12
        // beats one of 5.
        return -c;
    }
    if (HoldsOrders(&a) != HoldsOrders(&b)) {
        return HoldsOrders(&a) ? -1 : 1;
    }
    return ById(a, b);
}

bool Solomon_cand::is_better_than(const Candidate& other) const noexcept {
    if (const int32_t rule = count_rule(other); rule != 0) {
        return rule > 0;
    }
    // The cast is unchecked, so candidates may only be compared with others of the same kind.
    const auto& o = static_cast<const Solomon_cand&>(other);
    if (const int32_t c = CompareDoublesRelative(best_cost(), o.best_cost()); c != 0) {
        return c < 0;
    }
    if (const int32_t c = CompareDoublesRelative(best_secondary(), o.best_secondary()); c != 0) {
        return c > 0;
    }
    if (best_holds_orders() != o.best_holds_orders()) {
        return best_holds_orders();
    }
    return order_id() < o.order_id();
}

// Cluster kind.

double Cluster_cand::secondary_value(const Route& route, const Route_eval& record) const noexcept {
    // The rise of the penalty through the insertion, not its total, so a route already burdened is
    // not held back for it. The sequence exists here, as evaluate_on_route has checked it before.
    return record.orders.zone_penalty - route.sequence()->summary().orders.zone_penalty;
}

int32_t Cluster_cand::compare_routes(const Route& a, const Route& b) const noexcept {
    const bool aUsed = HoldsOrders(&a);
    const bool bUsed = HoldsOrders(&b);
    if (aUsed != bUsed) {
        return aUsed ? -1 : 1;
    }
    // Two empty routes skip the zone comparison and are ranked by cost at once.
    if (aUsed) {
        if (const int32_t c = CompareDoublesRelative(secondary_at(a), secondary_at(b)); c != 0) {
            return c;
        }
    }
    if (const int32_t c = CompareDoublesRelative(cost_at(a), cost_at(b)); c != 0) {
        return c;
    }
    return ById(a, b);
}

bool Cluster_cand::is_better_than(const Candidate& other) const noexcept {
    if (const int32_t rule = count_rule(other); rule != 0) {
        return rule > 0;
    }
    const auto& o = static_cast<const Cluster_cand&>(other);
    // The zone penalty decides before cost, and a smaller rise wins. Whether the best route is in
    // use plays no part between candidates.
    if (const int32_t c = CompareDoublesRelative(best_secondary(), o.best_secondary()); c != 0) {
        return c < 0;
    }
    if (const int32_t c = CompareDoublesRelative(best_cost(), o.best_cost()); c != 0) {
        return c < 0;
    }
    return order_id() < o.order_id();
}

// Regret kind.

double Differential_cand::secondary_value(const Route&, const Route_eval& record) const noexcept {
    return record.times.total_wait;
}

// Unlike the Solomon order, a route in use gets no preference over an empty one here; after cost
// and waiting the id decides.
int32_t Differential_cand::compare_routes(const Route& a, const Route& b) const noexcept {
    if (const int32_t c = CompareDoublesRelative(cost_at(a), cost_at(b)); c != 0) {
        return c;
    }
    if (const int32_t c = CompareDoublesRelative(secondary_at(a), secondary_at(b)); c != 0) {
        return -c;
    }
    return ById(a, b);
}

// Normally zero or negative, and the lower value is the more urgent: 20 against 35 gives -15 and
// ranks before 20 against 22 with -2. Without a second route the value is the lowest, without a
// best route the highest.
double Differential_cand::regret() const noexcept {
    if (!best_route()) {
        return kOpen;
    }
    if (!second_route()) {
        return -kOpen;
    }
    return cost_at(*best_route()) - cost_at(*second_route());
}

bool Differential_cand::is_better_than(const Candidate& other) const noexcept {
    if (const int32_t rule = count_rule(other); rule != 0) {
        return rule > 0;
    }
    const auto& o = static_cast<const Differential_cand&>(other);
    // Equal regrets are settled by the cheaper best route, then by more waiting, then by the lower
    // order id, which keeps the ranking repeatable.
    if (const int32_t c = CompareDoublesRelative(regret(), o.regret()); c != 0) {
        return c < 0;
    }
    if (const int32_t c = CompareDoublesRelative(best_cost(), o.best_cost()); c != 0) {
        return c < 0;
    }
    if (const int32_t c = CompareDoublesRelative(best_secondary(), o.best_secondary()); c != 0) {
        return c > 0;
    }
    return order_id() < o.order_id();
}

}  // namespace meridane::VRP
