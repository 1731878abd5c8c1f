#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/types.h"

#include "vrp/engine/Assert.h"
#include "vrp/engine/Owned.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/FolderObjective.h"

namespace meridane::VRP {

class Folder;
class Move_category;
class Neighbor_filter;
class Route;
class Route_segment;
class Search_heuristic;
class Stop;
struct Route_eval;

// A chosen move as the world outside its category sees it: per touched stop, the stop and its source and
// target route index and position. Route index INT_MAX is the unassigned orders, INT_MIN none (a stop the
// move creates has no source, one it drops no target); positions are INT_MIN where there is none.
class Move_record {
public:
    Move_record() noexcept = default;
    // A record with room for that many entries; null when memory fails.
    [[nodiscard]] static Move_record* create(int32_t capacity) noexcept;
    Move_record(const Move_record&) = delete;
    Move_record& operator=(const Move_record&) = delete;

    // False (nothing written) when the record is full.
    [[nodiscard]] bool append(Stop* stop,
                              int32_t sourceRoute,
                              int32_t sourcePosition,
                              int32_t targetRoute,
                              int32_t targetPosition) noexcept;

    // Appends an entry of a move's description. The neighbourhood's record holds twice the stops of its
    // longest route, which every description fits: a full record is a fault of the caller.
    void add(Stop* stop,
             int32_t sourceRoute,
             int32_t sourcePosition,
             int32_t targetRoute,
             int32_t targetPosition) noexcept {
        [[maybe_unused]] const bool added =
            append(stop, sourceRoute, sourcePosition, targetRoute, targetPosition);
        MERIDANE_VRP_ASSERT(added);
    }

    int32_t capacity() const noexcept { return capacity_; }

    int32_t count = 0;
    Engine_array<Stop*> stops;
    // The four position arrays in one block: source_route owns it, the other three point into it.
    Engine_array<int32_t> source_route;
    int32_t* source_position = nullptr;
    int32_t* target_route = nullptr;
    int32_t* target_position = nullptr;

private:
    int32_t capacity_ = 0;
};

// Allocation from a neighbourhood's private heap when one is given, else from the ordinary allocator.
void* HeapAllocate(HANDLE heap, size_t size) noexcept;
void HeapRelease(HANDLE heap, void* block) noexcept;

// A table of n entries (at least one) of a plain type from the heap, each set to the value; null when
// memory fails.
template <typename T>
T* HeapTable(HANDLE heap, int64_t n, const T& value) noexcept {
    const int64_t size = n < 1 ? 1 : n;
    auto* table = static_cast<T*>(HeapAllocate(heap, sizeof(T) * size_t(size)));
    if (table) {
        for (int64_t i = 0; i < size; ++i) {
            table[i] = value;
        }
    }
    return table;
}

// Releases a table of HeapTable (null allowed) and clears the pointer.
template <typename T>
void HeapFreeTable(HANDLE heap, T*& table) noexcept {
    if (table) {
        HeapRelease(heap, table);
        table = nullptr;
    }
}

// The moves an improvement step may apply: one move category per registered kind over a list of routes and
// the folder's unassigned orders, with the dense numbering of stops (slot ids) that the tabu search and the
// neighbour filters index by, a private heap for the categories and the optional neighbour filter.
class Neighborhood {
public:
    static constexpr int32_t kFreeGrowth = 10;

    virtual ~Neighborhood();
    Neighborhood(const Neighborhood&) = delete;
    Neighborhood& operator=(const Neighborhood&) = delete;

    bool is_set_up() const noexcept { return routes_ != nullptr; }

    // The best move on offer written into the move record (null when none, or when a chosen move still
    // waits); result receives the totals the move would give.
    virtual Move_record* choose_move(Folder_obj& result, bool improvingOnly) noexcept = 0;

    // 0 ready; 1 nothing to search; 2 already set up; 3 out of memory; or a category's or the filter's
    // status.
    Status set_up(Search_heuristic& heuristic,
                  int32_t routeCount,
                  Route* const* routes,
                  int32_t minimumCount,
                  double threshold,
                  double maximumDistance) noexcept;
    // Applies the chosen move and tells the categories and the filter what changed; false when none waits.
    [[nodiscard]] bool apply_move() noexcept;
    // Releases everything the set-up made.
    void tear_down() noexcept;

    // Slot 6 of every category with the route's position (INT_MAX: the unassigned orders).
    void notify_route_changed(int32_t routeIndex) noexcept;
    // The position of the route of that folder index in the route list; the route count when not listed.
    int32_t position_of(int32_t routeIndex) const noexcept;
    int32_t position_of(const Stop& stop) const noexcept;

    // Slot ids released by dropped stops go on a stack and are handed out again last in, first out, before
    // ids never used; -1 when the stack cannot grow (the id is then lost).
    [[nodiscard]] bool release_slot_id(int32_t id) noexcept;
    int32_t take_slot_id() noexcept;

    Folder& folder() const noexcept { return *folder_; }

    Folder_objective& objective() const noexcept { return *objective_; }

    int32_t kind_count() const noexcept { return kind_count_; }

    uint32_t kind(int32_t i) const noexcept { return kinds_[i]; }

    Move_category* category(int32_t i) const noexcept { return categories_ ? categories_[i] : nullptr; }

    Move_record* move_record() const noexcept { return record_.get(); }

    Neighbor_filter* filter() const noexcept { return filter_.get(); }

    HANDLE heap() const noexcept { return heap_; }

    int32_t route_count() const noexcept { return route_count_; }

    Route* route_at(int32_t position) const noexcept { return routes_[position]; }

    Route* const* routes() const noexcept { return routes_; }

    int32_t highest_route_index() const noexcept { return highest_route_index_; }

    int32_t most_orders() const noexcept { return most_orders_; }

    int32_t most_stops() const noexcept { return most_stops_; }

    int32_t next_id() const noexcept { return next_id_; }

    int32_t changed_count() const noexcept { return changed_count_; }

    bool changed(int32_t routeIndex) const noexcept { return changed_ && changed_[routeIndex] != 0; }

    double threshold() const noexcept { return threshold_; }

protected:
    Neighborhood(Folder& folder) noexcept;
    // Copies the kinds; false when memory fails.
    [[nodiscard]] bool init(int32_t kindCount, const uint32_t* kinds) noexcept;

    void destroy_categories() noexcept;

    int32_t kind_count_ = 0;
    Engine_array<uint32_t> kinds_;
    // The categories are the neighbourhood's own, deleted when it is torn down.
    Engine_array<Move_category*> categories_;
    Engine_ptr<Move_record> record_;
    Engine_ptr<Neighbor_filter> filter_;
    int32_t chosen_ = kNoIndex;
    Folder* folder_;
    Folder_objective* objective_;
    uint8_t set_up_ = 0;
    HANDLE heap_ = nullptr;
    int32_t route_count_ = 0;
    int32_t highest_route_index_ = kNoIndex;
    Route** routes_ = nullptr;
    int32_t changed_count_ = 0;
    uint8_t* changed_ = nullptr;
    int32_t changed_size_ = 0;
    int32_t most_orders_ = 0;
    int32_t most_stops_ = 0;
    int32_t* free_ids_ = nullptr;
    int32_t free_top_ = -1;
    int32_t free_capacity_ = 0;
    int32_t next_id_ = 0;
    double threshold_ = kOpen;

private:
    void number_stops() noexcept;
    int32_t make_filter(int32_t minimumCount, double threshold, double maximumDistance) noexcept;
    int32_t make_categories(Search_heuristic& heuristic) noexcept;
};

// The neighbourhood that offers the best move of all its categories; on equal totals the earlier kind wins.
class Greedy_nbr_hood : public Neighborhood {
public:
    // A neighbourhood over the folder with its own copy of the kinds; null when memory fails.
    static Greedy_nbr_hood* create(Folder& folder, int32_t kindCount, const uint32_t* kinds) noexcept;

    explicit Greedy_nbr_hood(Folder& folder) noexcept : Neighborhood(folder) {}

    Move_record* choose_move(Folder_obj& result, bool improvingOnly) noexcept override;
};

// Services the move categories share.

// Re-prices the given routes (either may be null) and refreshes the folder totals.
void RepriceRoutes(Folder_objective& objective, Route* a, Route* b) noexcept;
// Takes the stop's order, and its paired order when the stop has one, out of the unassigned orders.
void MarkRouted(Folder& folder, Stop& stop) noexcept;
// Returns the stop's order and its paired order to the unassigned orders.
void ReturnToUnassigned(Folder& folder, Stop& stop) noexcept;

// A trial copy of a sequence without the stop at a position and its paired first order's stop.
struct Trial_removal {
    Route_segment* copy = nullptr;
    // The copy's clones of the stop and of its pair's first stop (null when none), one reference each.
    Stop* stop = nullptr;
    Stop* first = nullptr;
    // The stops of the unchanged sequence that the removal dropped as redundant renewal visits, and their
    // positions there (INT_MIN none).
    Stop* dropped[2] = {};
    int32_t dropped_positions[2] = {kNoIndex, kNoIndex};
    // The copy's evaluation bits and the position of the gap the stop left in it.
    uint32_t bits = 0;
    int32_t gap = kNoIndex;

    Trial_removal() noexcept = default;
    Trial_removal(const Trial_removal&) = delete;
    Trial_removal& operator=(const Trial_removal&) = delete;
    ~Trial_removal();

    // False (nothing held) when the copy cannot be made or the removal fails.
    [[nodiscard]] bool make(const Route_segment& sequence, int32_t position) noexcept;
    void reset() noexcept;
};

// -1 when a is better, 1 when b is, 0 when neither: the standard order with margin 0, else the folder's
// comparator with the margin.
int32_t CompareObjs(const Folder_objective& objective,
                    const Folder_obj& a,
                    const Folder_obj& b,
                    double margin) noexcept;
// A route's share of the folder totals if its sequence ended as evaluated.
Folder_obj ShareOf(const Route_eval& values) noexcept;
// The folder totals with one route's stored values replaced by its values after a move.
Folder_obj TotalsAfter(const Folder_objective& objective, Route& route, const Route_eval& after) noexcept;
// A route's values (costs and summary) if its sequence had that summary.
Route_eval RouteValues(const Folder_objective& objective,
                       const Route& route,
                       const struct Sequence_summary& summary) noexcept;
// The same with the route's values priced from a sequence summary.
Folder_obj TotalsWithRoute(const Folder_objective& objective,
                           Route& route,
                           const struct Sequence_summary& summary) noexcept;

}  // namespace meridane::VRP
