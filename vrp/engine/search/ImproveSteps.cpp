// The route set's improvement steps: registering them, running one per route, and deleting what they own.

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

// Defined with the steps, whose heuristics and neighbourhoods the route set deletes.
Routes::~Routes() {
    for (const Improve_step& step : std::span(steps_.get(), size_t(step_count_))) {
        Engine_delete{}(step.heuristic);
        Engine_delete{}(step.neighborhood);
    }
}

// Improvement steps.

bool Routes::add_step(const Improve_step& step) noexcept {
    if (step_count_ == step_capacity_) {
        const int32_t grown = step_capacity_ + kGrowth;
        auto array = Engine_array<Improve_step>::allocate(size_t(grown));
        if (!array) {
            return false;
        }
        std::copy_n(steps_.get(), step_count_, array.get());
        steps_ = std::move(array);
        step_capacity_ = grown;
    }
    steps_[step_count_++] = step;
    return true;
}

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
    if (!clone || !neighborhood ||
        !folder.routes().add_step({perRoute, clone.get(), neighborhood.get(), balance})) {
        return kOutOfMemory;
    }
    // The route set owns both from here.
    clone.release();
    neighborhood.release();
    return kOk;
}

bool AverageOrderLeg(std::span<Route* const> routes, double& average) noexcept {
    double sum = 0.0;
    int64_t legs = 0;
    for (const Route* route : routes) {
        const Route_segment& sequence = *route->sequence();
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
        if (interrupt && interrupt->poll()) {
            result = kCancelled;
            break;
        }
    }
    folder.objective().recompute();
    return result;
}

}  // namespace meridane::VRP
