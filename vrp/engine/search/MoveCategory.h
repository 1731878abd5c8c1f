#pragma once

#include <cstdint>

#include "platform/com/types.h"

#include "vrp/engine/Status.h"
#include "vrp/engine/model/FolderObjective.h"

namespace meridane::VRP {

class Folder;
class Move_record;
class Neighborhood;
class Order;
class Route;
class Search_heuristic;
class Stop;

// One kind of local change that the improvement search may make. The search loop (find_best_move) walks
// the category's candidates, evaluates each and keeps the best admissible one as the held move; the
// neighbourhood then has the winning category describe and apply it, and tells every category what changed.
class Move_category {
public:
    Move_category(Neighborhood& neighborhood, Search_heuristic& heuristic, HANDLE heap) noexcept;
    virtual ~Move_category() = default;
    Move_category(const Move_category&) = delete;
    Move_category& operator=(const Move_category&) = delete;

    // (Re)builds the tables for the neighbourhood's route list; 0, or 3 when memory fails.
    virtual Status set_up() noexcept;
    // False without a held move; else writes it into the record.
    [[nodiscard]] virtual bool describe_move(Move_record& record) noexcept = 0;
    // Drops the held move; whether there was one.
    virtual bool discard_move() noexcept;
    // Performs the held move, re-prices the touched routes and the folder totals, and drops it.
    [[nodiscard]] virtual bool apply_move() noexcept;

    virtual void on_stop_unassigned(Stop*) noexcept {}

    virtual void on_route_changed(int32_t) noexcept {}

    virtual void on_tabu_released(Stop*, int32_t) noexcept {}

    // Starts the enumeration; false when there is no candidate. next_candidate yields each candidate.
    [[nodiscard]] virtual bool first_candidate(Move_record& record,
                                               const Folder_obj& best,
                                               bool improvingOnly) noexcept = 0;
    [[nodiscard]] virtual bool next_candidate() noexcept = 0;
    virtual void reject_candidate() noexcept = 0;
    virtual void keep_candidate() noexcept = 0;
    // True with the totals the candidate would give when it produced an admissible candidate move.
    [[nodiscard]] virtual bool evaluate_candidate(Move_record& record, Folder_obj& result) noexcept = 0;

    // The move kind code the factory made the category for.
    virtual uint32_t kind() const noexcept = 0;

    // The best admissible candidate becomes the held move, best its totals; false when there is none or the
    // folder's interrupt cancels the search. The first of equal candidates wins.
    [[nodiscard]] bool find_best_move(Move_record& record, Folder_obj& best, bool improvingOnly) noexcept;

    bool found() const noexcept { return found_ != 0; }

    int32_t route_count() const noexcept { return route_count_; }

    int32_t evaluations() const noexcept { return evaluations_; }

    int32_t applied() const noexcept { return applied_; }

protected:
    // The set-up every kind shares: the route count and fresh counters.
    void reset_counts() noexcept;

    // The folder totals if the candidate were applied, from the route's summary after it.
    bool admissible(Move_record& record, const Folder_obj& totals) noexcept;
    bool better(const Folder_obj& a, const Folder_obj& b) const noexcept;

    // Inter-route moves: an order stop of a route or the unassigned orders that they may move (marked, not
    // locked, not the first order of a pair: a pair moves through its second order's stop).
    static bool is_movable(const Stop* stop) noexcept;
    // The movable stops of a position of the route list, the route count standing for the unassigned orders:
    // a route's from its last order down to its first, the unassigned orders' in the folder's order (the
    // scratch array has room for that many orders); at most capacity of them. Their number; none when the
    // waiting orders would not fit the scratch array.
    int32_t collect_movable(int32_t position,
                            Stop** out,
                            int32_t capacity,
                            Order** scratch,
                            int32_t scratchCapacity) const noexcept;
    // The folder totals with the stored values of up to two routes (either may be null) replaced by shares.
    Folder_obj totals_after(Route* a,
                            const Folder_obj& shareA,
                            Route* b,
                            const Folder_obj& shareB) const noexcept;

    Neighborhood* neighborhood_;
    Folder* folder_;
    HANDLE heap_;
    uint8_t found_ = 0;
    int32_t route_count_ = 0;
    int32_t evaluations_ = 0;
    int32_t applied_ = 0;
    Folder_objective* objective_;
    Search_heuristic* heuristic_;
    uint8_t improving_only_ = 0;
};

// The category of a move kind: 0 relocation within a route, 1 reversal of a stretch of a route, 10, 12 and
// 14 transfers of routed orders, unassigned orders or both, 11, 13 and 15 exchanges between two routes,
// between a route and the unassigned orders or both; null for any other kind, or when memory fails.
Move_category* make_move_category(uint32_t kind,
                                  Search_heuristic& heuristic,
                                  Neighborhood& neighborhood,
                                  HANDLE heap) noexcept;

}  // namespace meridane::VRP
