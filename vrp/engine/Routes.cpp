/*
 * Keeps the ordered list of routes and the list of improvement steps, and runs one such step over
 * a set of routes. A route's route_index mirrors its slot in the list, so appending and removing
 * both write it. AddImproveStep builds a step from a cloned heuristic and a new neighborhood and
 * hands both to the folder's Routes, which deletes them at the end. A run first searches or
 * resequences the routes one by one, then improves their sequences, and recomputes the folder's
 * objective last.
 */
#include "vrp/engine/Routes.h"

#include <cstring>

#include "platform/os/memory.h"

#include "vrp/engine/Folder.h"
#include "vrp/engine/Interrupt.h"
#include "vrp/engine/Neighborhood.h"
#include "vrp/engine/Route.h"
#include "vrp/engine/RouteSegment.h"
#include "vrp/engine/SearchHeuristic.h"
#include "vrp/engine/Stop.h"
#include "vrp/engine/TourResequencer.h"

namespace meridane::VRP {

// Only the pointer array of the routes is freed, since the Route objects are not owned here. The
// heuristic and neighborhood of a step are owned and must go before the array that holds their
// pointers.
Routes::~Routes() {
    platform::mem::Free(routes_);
    for (int32_t i = 0; i < step_count_; ++i) {
        platform::mem::Delete(steps_[i].heuristic);
        platform::mem::Delete(steps_[i].neighborhood);
    }
    platform::mem::Free(steps_);
}

bool Routes::reset() noexcept {
    auto* fresh = static_cast<Route**>(platform::mem::Allocate(sizeof(Route*) * kGrowth));
    if (!fresh) {
        // The routes are gone either way: the old array stays, empty, so that no one meets them again.
        count_ = 0;
        return false;
    }
    platform::mem::Free(routes_);
    routes_ = fresh;
    count_ = 0;
    capacity_ = kGrowth;
    return true;
}

// The list grows by kGrowth slots when full. A failed allocation returns before anything is
// changed, so the list and the route's index stay as they were.
bool Routes::append(Route& route) noexcept {
    if (count_ == capacity_) {
        const int32_t grown = capacity_ + kGrowth;
        auto* array = static_cast<Route**>(platform::mem::Allocate(sizeof(Route*) * size_t(grown)));
        if (!array) {
            return false;
        }
        // memcpy must not get a null pointer even for zero bytes, so an empty list skips the copy.
        if (count_ > 0) {
            std::memcpy(array, routes_, sizeof(Route*) * size_t(count_));
        }
        platform::mem::Free(routes_);
        routes_ = array;
        capacity_ = grown;
    }
    route.route_index = count_;
    routes_[count_++] = &route;
    return true;
}

// Closes the gap by shifting, which keeps the order of the remaining routes: removing index 1 from
// A, B, C, D moves C to 1 and D to 2. The index must lie within the list.
void Routes::remove_at(int32_t index) noexcept {
    routes_[index]->route_index = kNoIndex;
    for (int32_t i = index; i + 1 < count_; ++i) {
        routes_[i] = routes_[i + 1];
        routes_[i]->route_index = i;
    }
    --count_;
}

// Improvement steps.

bool Routes::add_step(const Improve_step& step) noexcept {
    if (step_count_ == step_capacity_) {
        const int32_t grown = step_capacity_ + kGrowth;
        auto* array = static_cast<Improve_step*>(
            platform::mem::Reallocate(steps_, sizeof(Improve_step) * size_t(grown)));
        // steps_ is replaced only after success, so on failure the existing steps stay reachable
        // for the destructor.
        if (!array) {
            return false;
        }
        steps_ = array;
        step_capacity_ = grown;
    }
    steps_[step_count_++] = step;
    return true;
}

int32_t AddImproveStep(Folder& folder,
                       uint8_t perRoute,
                       const Search_heuristic& heuristic,
                       int32_t kindCount,
                       const uint32_t* kinds,
                       uint8_t balance) noexcept {
    if (kindCount < 1 || !kinds) {
        return kBadArgument;
    }
    Improve_step step{perRoute, heuristic.clone(), Greedy_nbr_hood::create(folder, kindCount, kinds),
                      balance};
    // Until add_step succeeds the two objects belong to this function, so any failure deletes
    // whichever was made.
    if (!step.heuristic || !step.neighborhood || !folder.routes().add_step(step)) {
        platform::mem::Delete(step.heuristic);
        platform::mem::Delete(step.neighborhood);
        return kOutOfMemory;
    }
    return kOk;
}

// Averages travel between neighbouring orders, leaving out the depot legs: with four stops, only
// the leg from position 1 to 2 is looked at. False means no such leg exists, and average is left
// untouched.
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
                // A single break between two orders counts as one leg, using the break's whole
                // placed leg. With two breaks in a row, next is a break and the pair is skipped.
                // This relies on the breaks having been placed.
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

int32_t Routes::run_per_route_step(std::span<Route* const> routes,
                                   Search_heuristic& heuristic,
                                   Neighborhood& neighborhood,
                                   Tour_resequencer* resequencer) noexcept {
    if (routes.empty()) {
        return kOk;
    }
    Folder& folder = *routes.front()->folder();
    int32_t result = kOk;
    if (resequencer) {
        for (Route* route : routes) {
            if (route->sequence()->order_count() > 0) {
                if (const int32_t status = resequencer->resequence_route(*route); status != kOk) {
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
            // The threshold scales with the route's own legs: a factor of 2 and an average of 15
            // give 30. Without an order-to-order leg the initial values stay.
            if (settings.NListIntraTravTimeFactor < kOpen && AverageOrderLeg({&route, 1}, average)) {
                threshold = settings.NListIntraTravTimeFactor * average;
                minimumCount = settings.NListMinCount;
            }
            int32_t status = neighborhood.set_up(heuristic, 1, &route, minimumCount, threshold, kOpen);
            if (status == kOk) {
                status = heuristic.run(neighborhood);
            } else if (status == kNothingToSearch) {
                status = kOk;
            }
            // Runs after every set_up, even one that failed or found nothing, before the status is
            // examined.
            neighborhood.tear_down();
            if (status != kOk) {
                return status;
            }
            result = status;
        }
    }
    Interrupt* interrupt = folder.interrupt();
    for (Route* route : routes) {
        route->improve_sequence();
        // Polled after a route is finished, so at least one is improved. Cancelling leaves the
        // loop rather than the function, so the objective still takes in the changes made so far.
        if (interrupt && interrupt->poll()) {
            result = kCancelled;
            break;
        }
    }
    folder.objective().recompute();
    return result;
}

}  // namespace meridane::VRP
