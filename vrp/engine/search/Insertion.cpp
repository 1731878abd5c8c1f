/*
 * Builds routes by inserting waiting orders one by one. The fleet decides the mode, the mode
 * decides the candidate list, and a loop then asks that list for the next choice, has it insert
 * the order and lets it update itself. Beside the list runs a context with per-route estimates of
 * how many waiting orders fit, which must be sized and filled before the loop starts.
 */
#include "vrp/engine/search/Insertion.h"

#include <memory>
#include <new>
#include <vector>

#include "platform/os/memory.h"

#include "vrp/engine/Status.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/search/Candidate.h"
#include "vrp/engine/search/ChoiceCandidateList.h"
#include "vrp/engine/search/InsertionContext.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SearchHeuristic.h"
#include "vrp/engine/search/SequencedCandidateList.h"

namespace meridane::VRP {

namespace {

// The resequencing search after an insertion: short, and ending after few iterations without a new best.
constexpr int32_t kTabuIterations = 300;
constexpr int32_t kTabuTenure = 8;
constexpr int32_t kTabuNonImproving = 8;

Status Run(Candidate_list& list, Insertion_stats& stats, Insertion_context& context) noexcept {
    if (const Status status = list.prepare(); status != kOk) {
        return status;
    }
    if (list.count() <= 0) {
        return kOk;
    }
    Candidate* chosen = nullptr;
    while (list.next(chosen)) {
        bool changed = false;
        // The list may report a step without naming a candidate; the insertion still runs, but no
        // estimate is counted down.
        if (chosen) {
            changed = context.count_down(*chosen);
        }
        // The minimum estimate cached for an order may rest on the old figures, so it is dropped
        // before the list prices anything again.
        if (changed) {
            context.reset_cache();
        }
        Route* receiving = nullptr;
        if (const Status status = list.insert_next(receiving); status != kOk) {
            return status;
        }
        ++stats.steps;
        if (const Status status = list.update(receiving, changed); status != kOk) {
            return status;
        }
    }
    return kOk;
}

}  // namespace

// A homogeneous folder is decided first and counts as seeded whatever allSeeded says. Otherwise
// differing start or end depots select mode 2, and only shared depots at both ends let allSeeded
// through.
Insertion_mode ChooseInsertionMode(const Folder& folder) noexcept {
    const bool sharedStart = folder.routes_share_start_depot();
    const bool sharedEnd = folder.routes_share_end_depot();
    const bool allSeeded = folder.all_routes_seeded();
    if (folder.homogeneous) {
        return {folder.settings().local_orders ? 3 : 0, true};
    }
    if (!sharedStart || !sharedEnd) {
        return {2, false};
    }
    return {0, allSeeded};
}

Status Insertion(Insertion_stats& stats, Folder& folder) noexcept {
    Tabu_search tabu(kTabuIterations, kTabuTenure, kTabuNonImproving, 0.0, 0.0);
    const uint32_t kinds[1] = {0};
    Engine_ptr<Greedy_nbr_hood> neighborhood(Greedy_nbr_hood::create(folder, 1, kinds));
    if (!neighborhood) {
        return kOutOfMemory;
    }
    const bool allSeeded = folder.all_routes_seeded();
    const Insertion_mode mode = ChooseInsertionMode(folder);
    Insertion_context context(folder, mode.mode);
    if (!context.size_routes()) {
        return kOutOfMemory;
    }
    {
        std::vector<Order*> orders;
        // The function is noexcept, so an escaping bad_alloc would end the process; it becomes a
        // status instead.
        try {
            orders.resize(size_t(folder.count_orders_to_insert()));
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        }
        folder.collect_orders_to_insert(orders.data());
        // Each route is measured against the full set of waiting orders, as if it were the only
        // one to take them.
        for (int32_t i = 0; i < folder.routes().count(); ++i) {
            context.route_estimates[size_t(i)] = context.estimate_route(orders, *folder.routes().get_route(i),
                                                                        context.route_counts[size_t(i)]);
        }
    }
    Engine_ptr<Candidate_list> list;
    // The tabu search, neighbourhood and context are declared before the list and so outlive it,
    // which keeps any references it holds valid.
    if (mode.mode == 3) {
        list.reset(platform::mem::New<Sequenced_candidate_list>(folder));
    } else {
        list.reset(platform::mem::New<Choice_candidate_list>(folder, mode.seeded, mode.mode, tabu,
                                                             *neighborhood, context));
    }
    if (!list) {
        return kOutOfMemory;
    }
    stats.steps = 0;
    Folder_objective& objective = folder.objective();
    // Changing the flag alone would leave the schedules as they were, so the routes are
    // rescheduled with it. While it is set, empty-route pricing counts service time as 0.
    if (allSeeded) {
        objective.exclude_service_time = 1;
        objective.reschedule_routes();
    }
    const Status status = Run(*list, stats, context);
    if (status != kOk) {
        return status;
    }
    if (allSeeded) {
        objective.exclude_service_time = 0;
        objective.reschedule_routes();
    }
    return kOk;
}

}  // namespace meridane::VRP
