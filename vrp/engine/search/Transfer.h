#pragma once

#include <cstdint>

#include "vrp/engine/Status.h"
#include "vrp/engine/search/MoveCategory.h"

namespace meridane::VRP {

class Order;
class Order_stop;
class Renewal;
class Route;
class Route_segment;
class Stop;

// Moves one order (a pair through its second order's stop) from its route, or from the unassigned orders, to
// its best position in another route of the list. The value of the source route without the order and the
// best insertion of the order into each route are cached until a notification says that the route changed,
// and so is the order's best target route, so that an unchanged order is re-compared only with the routes
// that changed.
class Transfer final : public Move_category {
public:
    // The source route without the order; a cost of FLT_MAX marks it not computed.
    struct Removal_entry {
        int32_t dropped[2] = {kNoIndex, kNoIndex};
        Folder_obj share;
    };

    // The order's best insertion into one route: position INT_MIN not computed, INT_MAX none feasible.
    struct Insertion_entry {
        int32_t position = kNoIndex;
        int32_t first_position = kNoIndex;
        Renewal* renewal = nullptr;
        int32_t renewal_position = kNoIndex;
        Folder_obj share;
    };

    struct Move {
        Route* source = nullptr;
        Order_stop* stop = nullptr;
        Route* target = nullptr;
        int32_t position = kNoIndex;
        int32_t first_position = kNoIndex;
        Stop* removed[2] = {};
        // A new renewal visit for the target; the move holds one reference.
        Stop* added = nullptr;
    };

    Transfer(Neighborhood& neighborhood,
             Search_heuristic& heuristic,
             HANDLE heap,
             bool fromRoutes,
             bool fromUnassigned) noexcept
        : Move_category(neighborhood, heuristic, heap),
          first_(fromRoutes ? 1 : 0),
          second_(fromUnassigned ? 1 : 0) {}

    ~Transfer() override;

    Status set_up() noexcept override;
    bool describe_move(Move_record& record) noexcept override;
    bool discard_move() noexcept override;
    bool apply_move() noexcept override;
    void on_stop_unassigned(Stop* stop) noexcept override;
    void on_route_changed(int32_t position) noexcept override;
    bool first_candidate(Move_record& record, const Folder_obj& best, bool improvingOnly) noexcept override;
    bool next_candidate() noexcept override;

    void reject_candidate() noexcept override { empty(candidate_); }

    void keep_candidate() noexcept override {
        empty(held_);
        held_ = candidate_;
        candidate_ = Move{};
    }

    bool evaluate_candidate(Move_record& record, Folder_obj& result) noexcept override;
    uint32_t kind() const noexcept override;

    const Move& held() const noexcept { return held_; }

    // The cached values of the stop of a slot id (null when out of range), for the checks of the caches.
    const Removal_entry* removal_entry(int32_t slot) const noexcept;
    const Insertion_entry* insertion_entry(int32_t slot, int32_t routePosition) const noexcept;
    int32_t best_route(int32_t slot) const noexcept;

private:
    static void empty(Move& move) noexcept;
    void free_tables() noexcept;
    void fill_list(int32_t position) noexcept;
    static void describe(const Move& move, Move_record& record) noexcept;
    // The removal entry of the current stop, computed when absent; null when the removal fails.
    const Removal_entry* removal_values(Route& source) noexcept;
    // The candidate positions of the stop (a clone, with its pair's first clone) in a target sequence.
    int32_t candidate_positions(const Route_segment& target, const Order_stop& stop) noexcept;
    int32_t filter_positions(const Route_segment& target, int32_t lo, int32_t hi) noexcept;
    // The best insertion of the clone into the target over the candidate positions into the entry; the
    // totals it gives (cost FLT_MAX when none is feasible).
    Folder_obj evaluate_insertion(Order_stop& clone,
                                  Route* source,
                                  const Folder_obj& removal,
                                  Route& target,
                                  int32_t n,
                                  Insertion_entry& entry) noexcept;

    uint8_t first_;
    uint8_t second_;
    int32_t cursor_ = kNoIndex;
    Stop** list_ = nullptr;
    int32_t list_capacity_ = 0;
    int32_t list_count_ = 0;
    Stop* current_ = nullptr;
    Order** orders_ = nullptr;
    int32_t* positions_ = nullptr;
    int32_t position_capacity_ = 0;
    int32_t slot_count_ = 0;
    int32_t current_slot_ = kNoIndex;
    int32_t* best_route_ = nullptr;
    Removal_entry* removal_ = nullptr;
    int64_t insertion_size_ = 0;
    int64_t current_row_ = 0;
    Insertion_entry* insertion_ = nullptr;
    Stop** to_list_ = nullptr;
    Stop** from_list_ = nullptr;
    int32_t* gathered_ = nullptr;
    Move held_;
    Move candidate_;
};

}  // namespace meridane::VRP
