// The route set's improvement steps: registering them and running one per route.

#include <algorithm>
#include <tuple>

#include "platform/os/memory.h"

#include "vrp/engine/Assert.h"
#include "vrp/engine/Interrupt.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/RoutesDriver.h"
#include "vrp/engine/search/SearchHeuristic.h"
#include "vrp/engine/search/TourResequencer.h"

namespace meridane::VRP {

// Improvement steps.

bool Routes::add_step(Improve_step step) noexcept {
    // The array grows by a fixed kGrowth when full. A failed allocation returns before steps_ is
    // touched, so the steps already registered survive; they are moved across before the
    // assignment drops the old array.
    if (step_count_ == step_capacity_) {
        const int32_t grown = step_capacity_ + kGrowth;
        auto array = Engine_objects<Improve_step>::make(size_t(grown));
        if (!array) {
            return false;
        }
        for (int32_t i = 0; i < step_count_; ++i) {
            array[size_t(i)] = std::move(steps_[size_t(i)]);
        }
        steps_ = std::move(array);
        step_capacity_ = grown;
    }
    steps_[size_t(step_count_++)] = std::move(step);
    return true;
}

// Gives the step its own clone of the heuristic and its own neighbourhood, so the caller's
// heuristic stays the caller's and need not outlive the step.
Status AddImproveStep(Folder& folder,
                      uint8_t perRoute,
                      const Search_heuristic& heuristic,
                      int32_t kindCount,
                      const uint32_t* kinds,
                      uint8_t balance) noexcept {
    if (kindCount < 1 || !kinds) {
        return kBadArgument;
    }
    Engine_ptr<Search_heuristic> clone(heuristic.clone());
    Engine_ptr<Greedy_nbr_hood> neighborhood(Greedy_nbr_hood::create(folder, kindCount, kinds));
    // Both allocations are tested together; if just one succeeded, its Engine_ptr frees it on
    // return.
    if (!clone || !neighborhood) {
        return kOutOfMemory;
    }
    Improve_step step{perRoute, Engine_handle<Search_heuristic>(std::move(clone)),
                      Engine_handle<Greedy_nbr_hood>(std::move(neighborhood)), balance};
    return folder.routes().add_step(std::move(step)) ? kOk : kOutOfMemory;
}

// Averages the travel legs between consecutive orders over all the given routes. Without such a
// leg it returns false and leaves average untouched, which also avoids dividing by zero.
bool AverageOrderLeg(std::span<Route* const> routes, double& average) noexcept {
    double sum = 0.0;
    int64_t legs = 0;
    for (const Route* route : routes) {
        const Route_segment& sequence = *route->sequence();
        // Keeps both stops of a pair off the first and last positions: with 5 stops, p takes 1 and
        // 2, giving the pairs (1,2) and (2,3).
        for (int32_t p = 1; p + 2 < sequence.count(); ++p) {
            const Stop* first = sequence.stop_at(p);
            const Stop* second = sequence.stop_at(p + 1);
            if (first->kind() != kOrderStop) {
                continue;
            }
            if (second->kind() == kOrderStop) {
                sum += second->leg_time;
                ++legs;
            } else if (second->kind() == kBreakStop) {
                // A break after an order still counts as one leg when its next link is an order;
                // the time then comes from the break, not from the second stop.
                const auto* brk = static_cast<const Break_stop*>(second);
                if (brk->next && brk->next->kind() == kOrderStop) {
                    sum += brk->placed_leg_time;
                    ++legs;
                }
            }
        }
    }
    if (legs == 0) {
        return false;
    }
    average = sum / double(legs);
    return true;
}

// Improves each route on its own, by the resequencer if given and by the heuristic otherwise, then
// re-plans every route and recomputes the objective. A failing search returns at once, before
// those last two stages.
Status Routes::run_per_route_step(std::span<Route* const> routes,
                                  Search_heuristic& heuristic,
                                  Neighborhood& neighborhood,
                                  Tour_resequencer* resequencer) noexcept {
    if (routes.empty()) {
        return kOk;
    }
    Folder& folder = *routes.front()->folder();
    Status result = kOk;
    if (resequencer) {
        for (Route* route : routes) {
            if (route->sequence()->order_count() > 0) {
                if (const Status status = AsStatus(resequencer->resequence_route(*route)); status != kOk) {
                    return status;
                }
            }
        }
    } else {
        const Algo_params& settings = folder.settings();
        for (Route* route : routes) {
            if (route->sequence()->order_count() == 0) {
                continue;
            }
            // These defaults stand when the factor is kOpen or the route has no leg between
            // orders, as with a single order. Otherwise the threshold scales with the route
            // itself: factor 1.5 and an average leg of 10 give 15.
            int32_t minimumCount = INT32_MAX;
            double threshold = kOpen;
            double average = 0.0;
            if (settings.NListIntraTravTimeFactor < kOpen && AverageOrderLeg({&route, 1}, average)) {
                threshold = settings.NListIntraTravTimeFactor * average;
                minimumCount = settings.NListMinCount;
            }
            Status status =
                AsStatus(neighborhood.set_up(heuristic, 1, &route, minimumCount, threshold, kOpen));
            if (status == kOk) {
                status = AsStatus(heuristic.run(neighborhood));
            } else if (status == kNothingToSearch) {
                status = kOk;
            }
            // One neighbourhood serves all routes in turn, so it is torn down whatever the
            // outcome, before the status can end the loop.
            neighborhood.tear_down();
            if (status != kOk) {
                return status;
            }
            result = status;
        }
    }
    Interrupt* interrupt = folder.interrupt();
    for (Route* route : routes) {
        // A re-plan that fails keeps the route's current plan.
        std::ignore = route->improve_sequence();
        // Polled after the re-plan, so at least one route is re-planned even when cancelled; the
        // objective is still recomputed below to take in what changed.
        if (interrupt && interrupt->poll()) {
            result = kCancelled;
            break;
        }
    }
    folder.objective().recompute();
    return result;
}

}  // namespace meridane::VRP
