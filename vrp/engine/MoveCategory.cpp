/*
 * Searches for the best move of one kind. find_best_move walks the candidates that the derived
 * class supplies, has each evaluated and compared, and records in found_ whether one is held;
 * apply_move and discard_move then use up that flag. make_move_category picks the derived class.
 */
#include "vrp/engine/MoveCategory.h"

#include "platform/os/memory.h"

#include "vrp/engine/Folder.h"
#include "vrp/engine/Neighborhood.h"
#include "vrp/engine/SearchHeuristic.h"
#include "vrp/engine/SingleIntra.h"
#include "vrp/engine/TwoOpt.h"
#include "vrp/solver/Interrupt.h"

namespace meridane::VRP {

namespace {

// A folder without an interrupt is never cancelled.
bool Cancelled(const Folder& folder) noexcept {
    Interrupt* interrupt = folder.interrupt();
    return interrupt && interrupt->poll();
}

}  // namespace

Move_category::Move_category(Neighborhood& neighborhood, Search_heuristic& heuristic, HANDLE heap) noexcept
    : neighborhood_(&neighborhood),
      folder_(&neighborhood.folder()),
      heap_(heap),
      objective_(&neighborhood.objective()),
      heuristic_(&heuristic) {}

int32_t Move_category::set_up() noexcept {
    route_count_ = neighborhood_->route_count();
    evaluations_ = 0;
    applied_ = 0;
    return kOk;
}

bool Move_category::discard_move() noexcept {
    const bool held = found_ != 0;
    found_ = 0;
    return held;
}

// The base version just clears the held flag and answers whether a move was held; it changes no
// route.
bool Move_category::apply_move() noexcept {
    return discard_move();
}

bool Move_category::find_best_move(Move_record& record, Folder_obj& best, bool improvingOnly) noexcept {
    improving_only_ = improvingOnly ? 1 : 0;
    best.cost = kOpen;
    best.orders_routed = 0;
    best.revenue = 0.0;
    if (!first_candidate(record, best, improvingOnly)) {
        return false;
    }
    bool foundSoFar = false;
    while (next_candidate()) {
        if (Cancelled(*folder_)) {
            // A cancelled search answers false even if a better candidate was already kept, so
            // callers must go by the return value and not by what is in best.
            return false;
        }
        Folder_obj candidate{};
        // A candidate that fails evaluation gets neither keep_candidate nor reject_candidate.
        if (!evaluate_candidate(record, candidate)) {
            continue;
        }
        // The comparison is strict, so ties keep the earlier candidate: if the first and third
        // compare equal, the first stays.
        if (better(candidate, best)) {
            best = candidate;
            foundSoFar = true;
            keep_candidate();
        } else {
            reject_candidate();
        }
    }
    // Polls once more for a cancel that came during the last candidate; with no candidates at all
    // this is the sole poll.
    if (Cancelled(*folder_)) {
        return false;
    }
    found_ = foundSoFar ? 1 : 0;
    return foundSoFar;
}

bool Move_category::admissible(Move_record& record, const Folder_obj& totals) noexcept {
    return heuristic_->is_admissible(record, totals);
}

bool Move_category::better(const Folder_obj& a, const Folder_obj& b) const noexcept {
    return CompareObjs(*objective_, a, b, 0.0) < 0;
}

// Returns null for an unknown kind. The object comes from platform::mem::New, so it must be
// released with platform::mem::Delete; heap is merely passed on to it.
Move_category* make_move_category(uint32_t kind,
                                  Search_heuristic& heuristic,
                                  Neighborhood& neighborhood,
                                  HANDLE heap) noexcept {
    switch (kind) {
        case 0:
            return platform::mem::New<Single_intra>(neighborhood, heuristic, heap);
        case 1:
            return platform::mem::New<Two_opt>(neighborhood, heuristic, heap);
        default:
            return nullptr;
    }
}

}  // namespace meridane::VRP
