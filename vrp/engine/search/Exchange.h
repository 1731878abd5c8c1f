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

// Swaps two orders: one of a route with one of a later route, or one of a route with an unassigned order;
// each takes the other's place. A half-exchange table holds, per ordered pair of movable stops (s, t), the
// value of s's route with t in s's place, so that an exchange is priced from two entries; its rows are
// allocated when first computed and recomputed only when their route changed. A route-pair cache keeps the
// best admissible exchange of a pair of routes and the best inadmissible one that beats it, so that a pair
// whose routes did not change is re-checked with a few evaluations.
class Exchange final : public Move_category {
public:
    // s's route without s and with t in its place: position INT_MIN never computed, INT_MAX infeasible.
    struct Half_entry {
        int32_t position = kNoIndex;
        int32_t first_position = kNoIndex;
        Folder_obj share;
    };

    // The renewal visit that putting t in s's place needs.
    struct Renewal_cell {
        Renewal* renewal = nullptr;
        int32_t position = kNoIndex;
    };

    struct Pair_entry {
        Stop* a = nullptr;
        Stop* b = nullptr;
        Stop* inadmissible_a = nullptr;
        Stop* inadmissible_b = nullptr;
        Stop* released_i = nullptr;
        Stop* released_j = nullptr;
    };

    struct Move {
        Route* route_a = nullptr;
        // Null for the unassigned orders.
        Route* route_b = nullptr;
        Order_stop* a = nullptr;
        Order_stop* b = nullptr;
        // a and its pair's first in B, b and its pair's first in A.
        int32_t a_position = kNoIndex;
        int32_t b_position = kNoIndex;
        int32_t a_first_position = kNoIndex;
        int32_t b_first_position = kNoIndex;
        // Two renewal visits dropped from A, two from B.
        Stop* removed[4] = {};
        // New renewal visits into A and B; the move holds one reference to each.
        Stop* added[2] = {};
    };

    Exchange(Neighborhood& neighborhood,
             Search_heuristic& heuristic,
             HANDLE heap,
             bool betweenRoutes,
             bool withUnassigned) noexcept
        : Move_category(neighborhood, heuristic, heap),
          first_(betweenRoutes ? 1 : 0),
          second_(withUnassigned ? 1 : 0) {}

    ~Exchange() override;

    Status set_up() noexcept override;
    bool describe_move(Move_record& record) noexcept override;
    bool discard_move() noexcept override;
    bool apply_move() noexcept override;
    void on_route_changed(int32_t position) noexcept override;
    void on_tabu_released(Stop* stop, int32_t position) noexcept override;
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

    // The entry (s, t) by slot ids; null when its row was never computed or the ids are out of range.
    const Half_entry* half_entry(int32_t s, int32_t t) const noexcept;
    // Whether the row of a slot id holds current values.
    bool row_valid(int32_t s) const noexcept;
    // Whether the route-pair cache of positions i < j is valid, and the entry.
    bool pair_valid(int32_t i, int32_t j) const noexcept;
    const Pair_entry* pair_entry(int32_t i, int32_t j) const noexcept;

    // Rows allocated so far.
    int32_t rows_allocated() const noexcept { return rows_allocated_; }

private:
    static void empty(Move& move) noexcept;
    void free_tables() noexcept;
    int64_t pair_index(int32_t i, int32_t j) const noexcept;
    bool fill_first(int32_t i) noexcept;
    bool fill_second(int32_t j) noexcept;

    int32_t last_position() const noexcept { return second_ ? route_count_ : route_count_ - 1; }

    // Recomputes the rows of the movable stops of the routes whose rows are marked.
    void precompute() noexcept;
    void compute_row(int32_t r, Order_stop& s) noexcept;
    // Which movable stops the row of s tries: all, or those near both neighbours of its gap.
    int32_t row_targets(const Route_segment& trial, int32_t gap, int32_t r) noexcept;
    void half_exchange(
        Route& route, Route_segment& trial, int32_t gap, Order_stop& s, Order_stop& t) noexcept;
    void exchange(Order_stop& a, Order_stop& b, Move_record& record, Folder_obj& result) noexcept;
    static void describe(const Move& move, Move_record& record) noexcept;
    Half_entry* row(int32_t slot) const noexcept;

    uint8_t first_;
    uint8_t second_;
    uint8_t fresh_ = 0;
    uint8_t renewals_ = 0;
    int32_t i_ = kNoIndex;
    int32_t j_ = kNoIndex;
    Stop** first_list_ = nullptr;
    Stop** second_list_ = nullptr;
    int32_t first_capacity_ = 0;
    int32_t second_capacity_ = 0;
    int32_t first_count_ = 0;
    int32_t second_count_ = 0;
    Order** orders_ = nullptr;
    int64_t pair_count_ = 0;
    int64_t current_pair_ = 0;
    uint8_t* pair_valid_ = nullptr;
    Pair_entry* pairs_ = nullptr;
    int32_t table_size_ = 0;
    Half_entry** rows_ = nullptr;
    uint8_t* row_valid_ = nullptr;
    int32_t rows_allocated_ = 0;
    int32_t* dropped_ = nullptr;
    Renewal_cell** renewal_rows_ = nullptr;
    // Every movable stop of the list's positions with its position, and the ones a row tries.
    Stop** movable_ = nullptr;
    int32_t* movable_position_ = nullptr;
    int32_t movable_count_ = 0;
    Stop** targets_ = nullptr;
    Stop** to_list_ = nullptr;
    Stop** from_list_ = nullptr;
    // The best inadmissible exchange of the current evaluation.
    Folder_obj inadmissible_;
    Stop* inadmissible_a_ = nullptr;
    Stop* inadmissible_b_ = nullptr;
    Move held_;
    Move candidate_;
};

}  // namespace meridane::VRP
