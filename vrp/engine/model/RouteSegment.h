#pragma once

#include <cstdint>
#include <memory>
#include <tuple>

#include "route/types/TimeWindowPair.h"
#include "vrp/engine/Owned.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/Zone.h"
#include "vrp/engine/model/QtyVector.h"
#include "vrp/engine/model/TwAlgo.h"

namespace meridane::VRP {

class Break_stop;
class Depot_stop;
class Route;
class Stop;

// Violation bits of the sequence's evaluations.
namespace violation {
inline constexpr uint32_t kMaxTotalTime = 0x8;
inline constexpr uint32_t kMaxTotalTravelTime = 0x20;
inline constexpr uint32_t kMaxTotalDistance = 0x40;
inline constexpr uint32_t kTripTime = 0x400;
inline constexpr uint32_t kAnchor = 0x800;
inline constexpr uint32_t kPairApart = 0x4000;
inline constexpr uint32_t kTransit = 0x10000;
inline constexpr uint32_t kBreakTravelTime = 0x40000;
inline constexpr uint32_t kBreakWorkTime = 0x80000;
inline constexpr uint32_t kNegativeTime = 0x1000000;
inline constexpr uint32_t kNegativeDistance = 0x2000000;
inline constexpr uint32_t kBreaksNotPlaced = 0x4000000;
inline constexpr uint32_t kRenewalsNotPlaced = 0x8000000;
}  // namespace violation

// What the orders of a sequence add up to; the objective reads it with the time block.
struct Order_block {
    int32_t order_count = 0;
    double service_sum = 0.0;
    double revenue_sum = 0.0;
    int32_t routed_pairs = 0;
    double zone_value1 = 0.0;
    double zone_value2 = 0.0;
    double zone_penalty = 0.0;
};

// The schedule of a sequence as a whole; also the layout of an insertion evaluation's result.
struct Time_block {
    double total_time = 0.0;
    double total_distance = 0.0;
    double stem_time = 0.0;
    double stem_distance = 0.0;
    double total_travel_time = 0.0;
    double accumulated_time = 0.0;
    double total_violation = 0.0;
    double total_wait = 0.0;
    double transit_penalty = 0.0;
    double unpaid_break_time = 0.0;
    double break_slack = 0.0;
    int32_t violated_stops = 0;
    int32_t moving_legs = 0;
    int32_t trips = 0;
    double longest_trip_time = 0.0;
    double longest_trip_distance = 0.0;
    double latest_inbound = 0.0;
    double earliest_outbound = kOpen;
};

struct Sequence_summary {
    Order_block orders;
    Time_block times;
};

// What GetStopInfo reports about one stop of a sequence.
struct Stop_info {
    uint8_t end_of_route_break = 0;
    uint32_t kind = 0;
    int32_t object_id = 0;
    uint32_t node_id = 0;
    int32_t route_id = kNoIndex;
    int32_t position = kNoIndex;
    double service_time = 0.0;
    double service_start = 0.0;
    double wait_time = 0.0;
    double violation_time = 0.0;
    double leg_time = 0.0;
    double leg_distance = 0.0;
};

// A stop (a break) whose windows and service time a trial insertion changes.
struct Stop_change {
    int32_t position = kNoIndex;
    TimeWindowPair windows;
    double service_time = 0.0;
};

struct Change_list {
    static constexpr int32_t kMaxEntries = 5;
    int32_t count = 0;
    Stop_change entries[kMaxEntries];
};

// What a trial insertion of one stop needs besides the sequence: the legs into and out of the stop and the
// breaks it changes, sorted by position.
struct Insertion_workspace {
    double leg_in_time = 0.0;
    double leg_in_distance = 0.0;
    double leg_out_time = 0.0;
    double leg_out_distance = 0.0;
    Change_list changes[2];

    // Empties it for the next trial: no reader looks past a list's count, so its entries stay as they are.
    void clear() noexcept {
        leg_in_time = leg_in_distance = leg_out_time = leg_out_distance = 0.0;
        changes[0].count = changes[1].count = 0;
    }
};

// The stop sequence of a route: start depot stop, orders, breaks and renewal visits, end depot stop. Each
// held stop carries one reference taken by the sequence. Every changing operation ends by evaluating the
// sequence and returns its violation bits (0: feasible): legs, schedule, limits, transit, trips and loads.
class Route_segment {
public:
    static constexpr int32_t kMaxBreaks = 5;

    // A sequence of at least three stop slots with depot stops made from the route's depots and service
    // times; null when memory fails.
    [[nodiscard]] static Route_segment* create(Route& route, int32_t stopCapacity) noexcept;
    // A trial copy of a sequence with its own stops; null when memory fails.
    [[nodiscard]] static Route_segment* clone(const Route_segment& source) noexcept;
    ~Route_segment();
    Route_segment(const Route_segment&) = delete;
    Route_segment& operator=(const Route_segment&) = delete;

    // Grows the stop array and the two time arrays to that length (contents not kept); never shrinks.
    [[nodiscard]] bool reserve(int32_t capacity) noexcept;

    // Lays out start depot, the breaks and end depot and evaluates; 0x40000000 when the sequence holds
    // orders.
    [[nodiscard]] uint32_t init_empty() noexcept;
    // Releases every held stop and zeroes the summary; the sequence is then empty.
    void clear() noexcept;
    // Inserts a stop at its position field (between the depots of a laid-out sequence), takes a reference
    // and evaluates; 0x40000000 when the sequence is full, not laid out or the position is out of range.
    [[nodiscard]] uint32_t insert_stop(Stop* stop) noexcept;
    // Takes the stop at a position between the depots out, drops redundant renewal visits (their former
    // positions go to the array when given) and evaluates.
    [[nodiscard]] uint32_t remove_stop_at(int32_t position, int32_t* renewalPositions = nullptr) noexcept;
    // Inserts stops at their position fields (ascending, each counted in the final sequence) in one pass.
    [[nodiscard]] uint32_t insert_stops(int32_t n, Stop* const* stops) noexcept;
    // Inserts a run of stops at one position; reschedules without recomputing loads (the run takes the
    // quantity vectors of the stop after it).
    [[nodiscard]] uint32_t insert_stop_run(int32_t n, Stop* const* stops, int32_t position) noexcept;
    // Puts an unheld stop back at its position field and takes out a held one, evaluating once: what
    // removing the held stop from the sequence with the other in place leaves, for a sequence without
    // breaks or renewal visits, whose legs are all its impedance's (only the changed ones are asked
    // again); 0x40000000 when the stops or the sequence do not allow it.
    [[nodiscard]] uint32_t exchange_stop(Stop* back, Stop* out) noexcept;
    // Removes the given stops wherever they are; the caller's position is lowered for each removed stop
    // before it. Former positions of dropped renewal visits go to the array when given.
    [[nodiscard]] uint32_t remove_stop_set(int32_t n,
                                           Stop* const* stops,
                                           int32_t* callerPosition,
                                           int32_t* renewalPositions,
                                           bool sums) noexcept;
    // Removes every renewal visit; 0 when there was none.
    [[nodiscard]] uint32_t remove_renewals() noexcept;
    // Moves a held stop to a new position and reschedules (loads not recomputed); 0 when unchanged.
    [[nodiscard]] uint32_t move_stop(Stop* stop, int32_t position) noexcept;
    // Exchanges the stops at two positions between the depots (positions updated); legs, breaks and the
    // schedule are left to the caller. False for a position outside that range.
    [[nodiscard]] bool swap_stops(int32_t i, int32_t j) noexcept;
    // The timing and transit part of inserting a stop before a position, without changing the sequence: the
    // record gets the sequence's violation, wait and trip values and the transit penalties; 0x200 when the
    // end bound (the record's earliest outbound) is passed, 0x10000 when a pair's transit limit is.
    [[nodiscard]] uint32_t evaluate_stop_insertion(Stop* stop, int32_t position, Time_block& record) noexcept;
    // Places every break of the sequence on its leg (the placement fields of its break stops); the bits of
    // legs that cannot be travelled, 0x40000 / 0x80000 for a break due before its leg starts or a last
    // travel-time break too far from the end depot, 0x40000000 when a fitted window is refused.
    [[nodiscard]] uint32_t update_break_positions() noexcept;
    // The legs, breaks and limits of inserting a stop before a position, without changing the sequence:
    // the workspace gets the legs into and out of the stop and the breaks whose windows and service times
    // change; the record gets the time block with the stop's travel, service and breaks (waiting, violation
    // and trips left to the time-window part). Bits as the schedule's limits and the break placement give.
    [[nodiscard]] uint32_t evaluate_insertion_times(Stop* stop,
                                                    int32_t position,
                                                    Time_block& record) noexcept;
    // The breaks and limits of moving one of the sequence's breaks before a position (of the sequence as it
    // is), without changing the sequence: the record gets the time block with the changes of duration
    // taken, unpaid time and slack; 0x40000 / 0x80000 when more breaks become due before their legs (or, for
    // travel time, too far from the end depot) than are now, and the limits' bits. 0, with nothing
    // evaluated, for a position inside a run of breaks or one that leaves the break where it is.
    [[nodiscard]] uint32_t evaluate_break_relocation(Break_stop* brk,
                                                     int32_t position,
                                                     Time_block& record) noexcept;
    // Where a renewal visit would let a stop be inserted before a position: 0 when none is needed (or
    // loads are not tracked), 1 with the window of positions [first, last], -1 when no renewal can help.
    [[nodiscard]] int32_t renewal_window_for_insertion(Stop* stop,
                                                       int32_t position,
                                                       int32_t& first,
                                                       int32_t& last) noexcept;
    // Where a renewal visit may cut the trip from a trip start a to its end b (its next depot or renewal
    // visit), so that the stops before the visit fit the capacity as a trip of their own (the rest is a trip
    // of its own to be cut again): 0 when the trip fits (or loads are not tracked), 1 with the window of
    // positions [first, last] (first = a + 2), -1 when no visit can help (a single overloaded stop, no
    // renewal entries, every trip used, or no position that fits). Reads the loads of the last evaluation.
    [[nodiscard]] int32_t renewal_window(int32_t a, int32_t b, int32_t& first, int32_t& last) noexcept;
    // The same for a run whose stops one visit must cure at once: the window holds the positions where
    // both the part before the visit and the part after it fit.
    [[nodiscard]] int32_t renewal_window_for_run(int32_t a,
                                                 int32_t b,
                                                 int32_t& first,
                                                 int32_t& last) noexcept;

    // The order sums of the sequence with n further stops, into a record; the sequence is unchanged.
    void summary_with_stops(int32_t n, Stop* const* stops, Order_block& record) const noexcept;
    // Removes renewal visits that follow a depot or renewal visit, and a renewal visit that ends the
    // sequence, walking from a position; each removed visit's noted position is written to the array (when
    // given) and the caller's position lowered when it lay after the removed visit. The number removed.
    int32_t drop_redundant_renewals(int32_t from, int32_t* positions, int32_t* callerPosition) noexcept;

    // Loading of pre-assigned stops: begin, append per item, end.
    [[nodiscard]] bool begin_load_stops() noexcept;
    // The stop appended for an item (0 order, 2 break, 3 renewal), or null when refused.
    [[nodiscard]] Stop* stop_for_load(uint32_t kind, uint32_t id) noexcept;
    [[nodiscard]] uint32_t end_load_stops() noexcept;
    // Takes the last appended stop back off a loading sequence (a break's turn stays consumed).
    void unload_last() noexcept;

    // The leg into the stop at a position from its predecessor; bits for a negative time or distance.
    [[nodiscard]] uint32_t update_stop_times(int32_t position) noexcept;

    // The same without bits.
    void refresh_leg(int32_t position) noexcept { std::ignore = update_stop_times(position); }

    // Order sums (with the flag), schedule and loads; 0 when feasible.
    [[nodiscard]] uint32_t evaluate(bool sums) noexcept;
    [[nodiscard]] uint32_t schedule() noexcept;

    // How many schedulings the sequence has begun (a copy starts with its source's count): what a
    // time-window algorithm stored at one is current while the count stays.
    uint32_t schedule_count() const noexcept { return schedules_; }

    // Free capacities along the sequence; 4 when some falls below 0.
    [[nodiscard]] uint32_t update_loads() noexcept;
    void sum_depot_quantities() noexcept;
    // 1 when the route has no breaks, else the first break's kind.
    uint32_t break_kind() const noexcept;

    // The report of the stop at a position; 9 when the position is outside the sequence.
    [[nodiscard]] int32_t GetStopInfo(int32_t position, Stop_info& info) const noexcept;

    // Appends a break stop to the break list (at most five) and takes a reference; false when full.
    [[nodiscard]] bool add_break_stop(Break_stop* stop) noexcept;

    // Replaces the two depot stops by new ones made from the route's current depots; false when memory
    // fails (the old stops are kept then).
    [[nodiscard]] bool replace_depot_stops() noexcept;

    // Takes ownership of a zone (the previous one is deleted).
    void set_zone(Zone* zone) noexcept;

    // Gives up the zone without deleting it.
    Zone* release_zone() noexcept { return zone_.release(); }

    Route* route() const noexcept { return route_; }

    int32_t capacity() const noexcept { return capacity_; }

    int32_t count() const noexcept { return count_; }

    int32_t order_count() const noexcept { return summary_.orders.order_count; }

    Stop* stop_at(int32_t position) const noexcept { return stops_[position]; }

    Zone* zone() const noexcept { return zone_.get(); }

    // The time-window algorithm the folder's setting chose; null for none.
    Tw_algo* tw_algo() const noexcept { return tw_algo_.get(); }

    // Replaces the algorithm by a new one of the folder's current kind (none for kind 0); false when memory
    // fails, the old algorithm then kept, so that the sequence is never scheduled without its windows.
    [[nodiscard]] bool renew_tw_algo() noexcept;

    int32_t break_count() const noexcept { return break_count_; }

    Break_stop* break_stop(int32_t i) const noexcept { return breaks_[i].get(); }

    Depot_stop* start_depot_stop() const noexcept { return start_depot_.get(); }

    Depot_stop* end_depot_stop() const noexcept { return end_depot_.get(); }

    const Sequence_summary& summary() const noexcept { return summary_; }

    Stop* first_order_stop() const noexcept { return first_order_; }

    Stop* last_order_stop() const noexcept { return last_order_; }

    bool loading() const noexcept { return loading_ != 0; }

    // False in single-tour mode, where no loads are computed.
    bool tracks_loads() const noexcept { return no_loads_ == 0; }

    const Qty_vector& loaded_total() const noexcept { return loaded_total_; }

    const Qty_vector& unloaded_total() const noexcept { return unloaded_total_; }

    const Qty_vector& paired_total() const noexcept { return paired_total_; }

    const Qty_vector& minimum_free_capacity() const noexcept { return minimum_free_; }

    Insertion_workspace workspace;

private:
    explicit Route_segment(Route& route) noexcept : route_(&route) {}

    [[nodiscard]] bool make_vectors() noexcept;
    void make_tw_algo() noexcept;
    [[nodiscard]] bool copy_stops_from(const Route_segment& source) noexcept;
    void keep(Stop* stop) noexcept;
    void take(Stop* stop, int32_t position) noexcept;
    void let_go(Stop* stop) noexcept;
    void renumber(int32_t from) noexcept;
    void take_out(int32_t position) noexcept;
    // Takes an unheld stop into the sequence before its position field, moving the later stops up.
    void take_in(Stop* stop) noexcept;
    void copy_quantities(Stop* to, const Stop* from) noexcept;
    uint32_t recompute_legs(int32_t from) noexcept;
    void sum_orders() noexcept;
    void count_trips() noexcept;
    uint32_t check_transit() noexcept;
    uint32_t check_loading_order() const noexcept;
    double trial_service_time(int32_t position) const noexcept;
    uint32_t place_window_breaks() noexcept;
    uint32_t place_allowance_breaks() noexcept;
    void adjust_for_breaks(int32_t position, Stop_info& info) const noexcept;
    // The bits of the record's limits: totals over the route's maxima, bounds that leave no start.
    uint32_t limit_bits(const Time_block& record) const noexcept;
    // Renewal windows: whether a visit may be added at all, and the latest and earliest visit positions
    // that leave the part before, or after, the visit within the capacity (-1: none).
    bool renewal_possible() const noexcept;
    int32_t renewal_needed(int32_t a, int32_t b) const noexcept;
    int32_t latest_renewal_fit(int32_t a, int32_t b) noexcept;
    int32_t earliest_renewal_fit(int32_t a, int32_t b) const noexcept;
    uint32_t check_trial_transit(
        Stop* stop, double arrival, double departure, Time_block& record, int32_t inserted) noexcept;

    Route* route_;
    int32_t capacity_ = 0;
    int32_t count_ = 0;
    Engine_array<Stop*> stops_;
    Ref<Depot_stop> start_depot_;
    Ref<Depot_stop> end_depot_;
    int32_t break_count_ = 0;
    Ref<Break_stop> breaks_[kMaxBreaks];
    uint8_t no_loads_ = 0;
    Engine_ptr<Tw_algo> tw_algo_;
    Engine_array<double> arrival_;
    Engine_array<double> departure_;
    std::unique_ptr<Zone> zone_;
    uint8_t loading_ = 0;
    int32_t last_loaded_break_ = -1;
    Sequence_summary summary_;
    uint32_t schedules_ = 0;
    Qty_vector loaded_total_;
    Qty_vector unloaded_total_;
    Qty_vector paired_total_;
    Qty_vector minimum_free_;
    Stop* first_order_ = nullptr;
    Stop* last_order_ = nullptr;
    // A trial copy's own order stops (each with one reference of the copy), released with it.
    Engine_array<Stop*> kept_;
    int32_t kept_count_ = 0;
};

}  // namespace meridane::VRP
