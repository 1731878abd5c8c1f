#pragma once

#include <cstdint>

#include "vrp/engine/Owned.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/QtyVector.h"
#include "vrp/engine/model/Specialty.h"

namespace meridane::VRP {

class Break;
class Break_stop;
class Depot;
class Folder;
class Folder_objective;
class Impedance_calc;
class Order;
class Order_stop;
class Renewal;
class Route_segment;
class Stop;
struct Order_block;
struct Route_eval;
struct Time_block;

// A vehicle of the problem: its limits, costs, depots, capacities, breaks and renewals, and the stop
// sequence it currently drives. Made by Folder::add_route, torn down by the folder.
class Route {
public:
    static constexpr int32_t kMaxBreaks = 5;

    Route(Folder& folder, int32_t id, Impedance_calc* calc) noexcept;
    ~Route();
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;

    // The capacity vector and an empty sequence of stop capacity 0; false when memory fails.
    [[nodiscard]] bool make_parts() noexcept;

    // 9 when negative, 2 when the sequence holds an order, 3 when memory fails (the route is unchanged);
    // else a new sequence of that stop capacity and position arrays of that many entries.
    Status set_max_orders(int32_t stopCapacity) noexcept;
    // 9 when a value is negative (nothing changed); else copies the values.
    Status set_capacity(const Qty_vector* capacity) noexcept;

    [[nodiscard]] int32_t add_spec(const Specialty* specialty) noexcept {
        return specialties.add_spec(specialty);
    }

    // The new break, or null when refused (five breaks, or a kind other than the first break's) or when
    // memory fails.
    [[nodiscard]] Break* add_break(uint32_t id, int32_t kind) noexcept;
    // The new renewal entry, or null for a null depot, a depot already listed (by id or object), or when
    // memory fails.
    [[nodiscard]] Renewal* add_renewal(int32_t renewalId, Depot* depot) noexcept;
    // The entry of that id, scanning in insertion order; null when absent.
    Renewal* get_renewal(int32_t renewalId) noexcept;

    // Replaces the sequence's depot stops after the front end set the depots or their service times.
    [[nodiscard]] bool update_depot_stops() noexcept;

    // A new null-terminated array of the sequence's orders in sequence order; empty when memory fails.
    [[nodiscard]] Engine_array<Order*> collect_orders() const noexcept;
    const Qty_vector* get_stop_quantities1(int32_t position) const noexcept;
    const Qty_vector* get_stop_quantities2(int32_t position) const noexcept;

    // The position of the route's i-th break stop (0 to 4) in the sequence, the fraction of its leg travelled
    // before it and the point it stands for; 0.
    int32_t GetBreakStopPosition(
        int32_t breakIndex, int32_t& position, double& fraction, double& x, double& y) const noexcept;

    // Violation bits 0x4, 0x200, 0x1000, 0x2000; marks the order (and with pair its related-before order).
    [[nodiscard]] uint32_t check_order_constraints(Order* order, bool withPair) noexcept;
    // Bit 0x1 and the bits of check_order_constraints with pair, against a sequence (null: the route's).
    [[nodiscard]] uint32_t check_order_insertable(Order* order, const Route_segment* sequence) noexcept;

    // Loading of pre-assigned stops: begin, one call per item (0 order, 2 break, 3 renewal), end.
    [[nodiscard]] bool begin_load_stops() noexcept;
    // 0x40000000 when the sequence cannot take the item; for an order the bits of its constraint check
    // (the order then stays off the route), else the order is routed; 0.
    [[nodiscard]] uint32_t LoadStop(uint32_t kind, uint32_t id) noexcept;
    // Closes the loaded sequence, re-prices the route and the folder totals; the violation bits.
    [[nodiscard]] uint32_t EndLoadStops(bool allowBreaks, bool allowRenewals) noexcept;

    // Takes an order's stop off the sequence; 5 when the sequence does not hold it.
    Status remove_order(Order* order) noexcept;

    // Evaluations for insertion and moves. They never change the route; on success the evaluated stops
    // carry their positions (in the sequence with every evaluated stop in place) in their position fields.
    // A null sequence is the route's own.

    // The best position of an order stop (with the related-before stop of its pair, and with a renewal visit
    // when it needs one); false when no position is feasible, the causes then marked on the order. The extra
    // stop is a new renewal stop whose one reference the caller holds, or null.
    [[nodiscard]] bool eval_order_insertion(Route_segment* sequence,
                                            Order_stop* stop,
                                            Stop** extra,
                                            Route_eval& record) noexcept;
    // Whether an order stop fits before one position within a cost limit; a pair's related-before stop is
    // placed too, at its latest feasible position (pair flag 0, tried first at the hint when one is given)
    // or its cheapest (flag 1); a needed renewal visit is made as the extra stop.
    [[nodiscard]] bool eval_stop_insertion(Route_segment* sequence,
                                           Order_stop* stop,
                                           int32_t position,
                                           Stop** extra,
                                           Route_eval& record,
                                           double costLimit,
                                           int32_t pairFlag,
                                           int32_t partnerHint) noexcept;
    // The renewal entry whose visit before a position of the sequence is cheapest, with that evaluation; null
    // when no visit fits there.
    Renewal* evaluate_sequence(Route_segment& sequence, int32_t position, Route_eval& record) noexcept;
    // One step of a stretch reversal on a trial sequence: swaps the stops at i <= j, re-times and evaluates
    // it; false when refused for its breaks or infeasible.
    [[nodiscard]] bool eval_reversal(Route_segment& trial, int32_t i, int32_t j, Route_eval& record) noexcept;
    // The best position of one of the sequence's breaks between its neighbouring breaks; its own position
    // when none is better than the route as it is.
    [[nodiscard]] int32_t eval_intra_relocation(Break_stop* stop, Route_eval& record) noexcept;
    // The cheapest feasible position in [lowest, highest] for a break stop of the sequence, held or not;
    // INT_MIN when none.
    [[nodiscard]] int32_t best_break_position(Route_segment& sequence,
                                              Break_stop* stop,
                                              int32_t lowest,
                                              int32_t highest) noexcept;

    // Changes; each re-prices the route when its result is 0.

    // Inserts an order stop, its related-before stop and the extra stop at the positions they carry; the
    // bits of the order's insertability check, else those of the insertion.
    [[nodiscard]] uint32_t insert_order_stop(Order_stop* stop, Stop* extra) noexcept;
    // Removes an order stop, its related-before stop and up to two extra stops (either may be null).
    [[nodiscard]] uint32_t remove_order_stop(Order_stop* stop, Stop* const* extras) noexcept;
    // Removes every stop that answers is_marked.
    [[nodiscard]] uint32_t remove_marked_orders() noexcept;
    // Places up to k renewal visits into a sequence whose trips exceed the capacity (the stops go to the out
    // array, held by the sequence); their number, or -1 (out array cleared) when a needed one cannot be
    // placed.
    [[nodiscard]] int32_t insert_renewals(Route_segment& sequence,
                                          int32_t k,
                                          Stop** out,
                                          double costLimit) noexcept;
    // Inserts the route's unheld break stops, in their order, each at its best position; positions gets
    // where they went. 0, or 2 when a break fits nowhere or cannot be inserted.
    [[nodiscard]] int32_t insert_breaks(Route_segment& sequence,
                                        int32_t n,
                                        Break_stop* const* breaks,
                                        int32_t* positions) noexcept;
    // Re-plans the renewal visits of a route of two trips or more and keeps the plan when it is better; 0,
    // or 2 when a trial copy or its plan fails.
    [[nodiscard]] int32_t improve_sequence() noexcept;
    // Clears a sequence that holds stops but no order, and re-prices the route.
    void reset_if_empty() noexcept;

    int32_t id() const noexcept { return id_; }

    Folder* folder() const noexcept { return folder_; }

    Impedance_calc* impedance() const noexcept { return calc_; }

    Route_segment* sequence() const noexcept { return sequence_.get(); }

    int32_t break_count() const noexcept { return break_count_; }

    Break* break_at(int32_t i) const noexcept { return breaks_[i]; }

    int32_t renewal_count() const noexcept { return renewal_count_; }

    int32_t renewal_capacity() const noexcept { return renewal_capacity_; }

    Renewal* renewal_at(int32_t i) const noexcept { return renewals_[i]; }

    int32_t position_capacity() const noexcept { return position_capacity_; }

    int32_t route_index = kNoIndex;
    double FixedCost = 0.0;
    double CostPerUnitTime = 1.0;
    double CostPerUnitOvertime = 1.0;
    double CostPerUnitDistance = 0.0;
    double earliest_start = 0.0;
    double latest_start = 0.0;
    double OvertimeStartTime = kOpen;
    double MaxTotalTime = kOpen;
    double MaxTotalTravelTime = kOpen;
    double MaxTotalDistance = kOpen;
    int32_t trip_limit = INT32_MAX;
    double trip_time_limit = kOpen;
    // A second double limit that both front ends write; no engine operation reads it.
    double second_limit = kOpen;
    int32_t MaxOrderCount = 0;
    Qty_vector capacity;
    Specialty_set specialties;
    Depot* start_depot;
    Depot* end_depot;
    double start_service_time = 0.0;
    double end_service_time = 0.0;
    double cost = 0.0;
    double plain_cost = 0.0;
    uint8_t active = 0;

private:
    friend class Folder;

    void free_renewals() noexcept;
    void free_breaks() noexcept;

    // What the evaluation at one position found besides its cost: the lowest position for a pair's
    // related-before stop and the window of a needed renewal visit.
    struct Insertion_bounds {
        int32_t lowest_related = 1;
        int32_t renewal_first = -1;
        int32_t renewal_last = -1;
    };

    double price(const Order_block& orders, const Time_block& times, Route_eval& record) const noexcept;
    // The price of a sequence as its summary stands.
    double price(const Route_segment& sequence, Route_eval& record) const noexcept;
    bool candidate_range(const Route_segment& sequence, Order_stop& stop, int32_t& lo, int32_t& hi) noexcept;
    int32_t collect_candidates(const Route_segment& sequence, Order_stop& stop) noexcept;
    int32_t eval_at_position(Route_segment& sequence,
                             Order_stop& stop,
                             int32_t position,
                             double costLimit,
                             Route_eval& trial,
                             Insertion_bounds& bounds) noexcept;
    // The times and price of a stop in place (orders: the order sums with it, null for the sequence's and
    // the stop's): 0 within the cost limit, 0x40000000 beyond it, else the refusing bits (marked on the
    // order). tripTime tells whether only the trip-time limit was passed.
    uint32_t eval_insertion_at(Route_segment& sequence,
                               Order_stop& stop,
                               int32_t position,
                               double costLimit,
                               const Order_block* orders,
                               Route_eval& trial,
                               bool* tripTime) noexcept;
    int32_t related_range_start(const Route_segment& trial, int32_t lowest) const noexcept;
    bool find_related_position(
        Route_segment& trial, Order_stop& related, int32_t lowest, int32_t hint, Route_eval& record) noexcept;
    bool best_related_position(Route_segment& trial,
                               Order_stop& related,
                               int32_t lowest,
                               Route_eval& record) noexcept;
    bool eval_pair_insertion(Route_segment& sequence,
                             Order_stop& stop,
                             int32_t position,
                             int32_t lowest,
                             int32_t pairFlag,
                             int32_t hint,
                             Route_eval& record) noexcept;
    // The visit of the cheapest renewal entry at the first position from the window's end where one fits, the
    // loads of its trip split there fitting too (both parts when wholeTrip, else the part before it).
    Stop* make_best_renewal(Route_segment& sequence,
                            int32_t first,
                            int32_t last,
                            double costLimit,
                            bool wholeTrip,
                            Route_eval& record) noexcept;
    bool eval_renewal_insertion(Route_segment& sequence,
                                Order_stop& stop,
                                int32_t position,
                                int32_t first,
                                int32_t last,
                                double costLimit,
                                Stop** extra,
                                Route_eval& record) noexcept;
    bool best_insertion(Route_segment& sequence,
                        Order_stop& stop,
                        int32_t candidates,
                        Stop** extra,
                        Route_eval& record) noexcept;
    // The position in [lo, hi] other than skip where a break stop of the sequence (held or not) gives a
    // trial better than best, which it then holds; INT_MIN when none.
    int32_t best_break_move(Route_segment& sequence,
                            Break_stop* stop,
                            int32_t lo,
                            int32_t hi,
                            int32_t skip,
                            Route_eval& best) noexcept;
    uint32_t finish_change(uint32_t bits) noexcept;

    Folder* folder_;
    Folder_objective* objective_;
    Impedance_calc* calc_;
    int32_t id_;
    int32_t break_count_ = 0;
    Break* breaks_[kMaxBreaks] = {};
    Engine_array<Renewal*> renewals_;
    int32_t renewal_capacity_ = 16;
    int32_t renewal_count_ = 0;
    int32_t renewal_cursor_ = 0;
    Engine_ptr<Route_segment> sequence_;
    // Work arrays of the insertion evaluation, one entry per stop position.
    int32_t position_capacity_ = 0;
    Engine_array<int32_t> positions_a_;
    Engine_array<double> position_values_;
    Engine_array<int32_t> positions_b_;
    Engine_array<int32_t> positions_c_;
    Engine_array<int32_t> positions_d_;
};

}  // namespace meridane::VRP
