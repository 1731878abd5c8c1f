#pragma once

#include <cstdint>

#include "route/types/TimeWindowPair.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/QtyVector.h"

namespace meridane::VRP {

class Break;
class Depot;
class Impedance_calc;
class Folder;
class Order;
class Renewal;
class Route;
class Route_segment;

enum Stop_kind : uint32_t {
    kOrderStop = 0,
    kDepotStop = 1,
    kBreakStop = 2,
    kRenewalStop = 3,
};

// A visit of a route's stop sequence. Stops come from the folder's pools and are reference counted: the maker
// holds the first reference, each holder one more, and whoever drops the last calls release, which returns
// the stop to its pool. The schedule fields are written by the stop sequence.
class Stop {
public:
    virtual ~Stop();
    Stop(const Stop&) = delete;
    Stop& operator=(const Stop&) = delete;

    // A copy from the kind's pool held by the new owner (null: the source's); null when the pool is
    // exhausted.
    virtual Stop* clone(Route_segment* owner) const = 0;
    virtual uint32_t object_id() const = 0;
    virtual uint32_t node_id() const = 0;
    virtual bool has_location() const = 0;
    virtual double x() const = 0;
    virtual double y() const = 0;
    virtual const TimeWindowPair* time_windows() const = 0;

    virtual double earliest_route_start() const { return 0.0; }

    virtual double latest_route_end() const { return kOpen; }

    virtual bool is_marked() const { return false; }

    virtual bool is_locked() const { return true; }

    virtual Stop* related_before() const { return nullptr; }

    virtual Stop* related_after() const { return nullptr; }

    virtual double max_transit_time() const { return kOpen; }

    virtual double transit_penalty(const Route& route, double transitTime) const;

    virtual const Qty_vector* pickup_quantity() const { return zero_; }

    virtual const Qty_vector* dropoff_quantity() const { return zero_; }

    virtual const Qty_vector* pair_pickup_quantity() const { return zero_; }

    virtual const Qty_vector* pair_dropoff_quantity() const { return zero_; }

    virtual bool pair_routed() const { return false; }

    virtual bool prepare_for_route() { return true; }

    virtual bool is_consistent() const;

    virtual bool set_trip_load(const Qty_vector&) { return false; }

    virtual bool set_trip_unload(const Qty_vector&) { return false; }

    // Runs the destructor without freeing and gives the slot back to the kind's pool.
    void release() noexcept;

    void add_ref() noexcept { ++refs_; }

    // Drops one reference and releases the stop at 0.
    void drop_ref() noexcept;

    // The index of the route whose sequence holds the stop, INT_MIN when none.
    int32_t route_index() const noexcept;

    Folder* folder() const noexcept { return folder_; }

    Stop_kind kind() const noexcept { return kind_; }

    uint32_t refs() const noexcept { return refs_; }

    Route_segment* owner() const noexcept { return owner_; }

    Route_segment* owner_ = nullptr;
    double service_time = kUnset;
    int32_t position = kNoIndex;
    double service_start = kUnset;
    double wait_time = kUnset;
    double violation_time = kUnset;
    double leg_time = 0.0;
    double leg_distance = 0.0;
    // Free capacity on arrival, running minimum since the last depot or renewal visit, minimum to the end of
    // the trip, and the renewal-placement vector.
    Qty_vector work[4];
    int32_t recorded_position = kNoIndex;
    int32_t slot_id = kNoIndex;

protected:
    Stop(Folder& folder, Stop_kind kind, Route_segment* owner) noexcept;
    // Copies everything but the reference count and the work vectors; owner null keeps the source's.
    Stop(const Stop& source, Route_segment* owner) noexcept;

    // Makes the work vectors (and a subclass's own); false when the quantity pool is exhausted.
    virtual bool make_vectors() noexcept;
    bool base_consistent() const;

    friend class Folder;

    Folder* folder_;
    const Qty_vector* zero_;
    Stop_kind kind_;
    uint32_t refs_ = 1;
};

// The visit of an order.
class Order_stop final : public Stop {
public:
    Order_stop(Folder& folder, Order& order, Route_segment* owner) noexcept;
    Order_stop(const Order_stop& source, Route_segment* owner) noexcept;

    Stop* clone(Route_segment* owner) const override;
    uint32_t object_id() const override;
    uint32_t node_id() const override;

    bool has_location() const override { return true; }

    double x() const override;
    double y() const override;
    const TimeWindowPair* time_windows() const override;
    double earliest_route_start() const override;
    double latest_route_end() const override;
    bool is_marked() const override;
    bool is_locked() const override;

    Stop* related_before() const override { return related_before_stop; }

    Stop* related_after() const override { return related_after_stop; }

    double max_transit_time() const override;
    double transit_penalty(const Route& route, double transitTime) const override;
    const Qty_vector* pickup_quantity() const override;
    const Qty_vector* dropoff_quantity() const override;
    const Qty_vector* pair_pickup_quantity() const override;
    const Qty_vector* pair_dropoff_quantity() const override;
    bool pair_routed() const override;
    bool prepare_for_route() override;
    bool is_consistent() const override;

    // True when b may be skipped once this stop has been evaluated.
    bool same_as(const Stop& b) const;

    Order& order() const noexcept { return *order_; }

    Order_stop* related_before_stop = nullptr;
    Order_stop* related_after_stop = nullptr;

private:
    Order* order_;
};

// A visit at a depot that ends one trip and starts the next: it records what the vehicle unloads from the
// trip before and loads for the trip after.
class Trip_stop : public Stop {
public:
    bool has_location() const override { return true; }

    const Qty_vector* pickup_quantity() const override { return &loaded; }

    const Qty_vector* dropoff_quantity() const override { return &unloaded; }

    bool set_trip_load(const Qty_vector& values) override;
    bool set_trip_unload(const Qty_vector& values) override;

    // Loaded here for the next trip; unloaded here from the previous one.
    Qty_vector loaded;
    Qty_vector unloaded;

protected:
    using Stop::Stop;

    bool make_vectors() noexcept override;
    // The base checks and no negative trip value.
    bool trip_consistent() const;
    // A clone from the kind's pool with the trip vectors copied.
    template <typename T>
    Stop* clone_trip(const T& source, Route_segment* owner) const;
};

// The start or end visit of a route at a depot.
class Depot_stop final : public Trip_stop {
public:
    Depot_stop(Folder& folder, Depot& depot, double serviceTime) noexcept;
    Depot_stop(const Depot_stop& source, Route_segment* owner) noexcept;

    Stop* clone(Route_segment* owner) const override;
    uint32_t object_id() const override;
    uint32_t node_id() const override;
    double x() const override;
    double y() const override;
    const TimeWindowPair* time_windows() const override;
    bool is_consistent() const override;

    Depot& depot() const noexcept { return *depot_; }

private:
    Depot* depot_;
};

// A capacity renewal at a depot along the route.
class Renewal_stop final : public Trip_stop {
public:
    Renewal_stop(Folder& folder, Renewal& renewal, Route_segment* owner) noexcept;
    Renewal_stop(const Renewal_stop& source, Route_segment* owner) noexcept;

    Stop* clone(Route_segment* owner) const override;
    uint32_t object_id() const override;
    uint32_t node_id() const override;
    double x() const override;
    double y() const override;
    const TimeWindowPair* time_windows() const override;
    bool prepare_for_route() override;
    bool is_consistent() const override;

    Renewal& renewal() const noexcept { return *renewal_; }

private:
    Renewal* renewal_;
};

// A driver break; has no location of its own and is placed on a leg by the break scheduling.
class Break_stop final : public Stop {
public:
    Break_stop(Folder& folder, Break& brk) noexcept;
    Break_stop(const Break_stop& source, Route_segment* owner) noexcept;

    Stop* clone(Route_segment* owner) const override;
    uint32_t object_id() const override;

    uint32_t node_id() const override { return kNoNode; }

    bool has_location() const override { return false; }

    double x() const override { return 0.0; }

    double y() const override { return 0.0; }

    const TimeWindowPair* time_windows() const override { return &fitted_windows; }

    bool is_consistent() const override;

    Break& brk() const noexcept { return *break_; }

    // Travel between two stops.
    struct Leg {
        double time = 0.0;
        double distance = 0.0;
    };

    // What an allowance break (kinds 2 and 3) that ends its run contributes, from its run, the time
    // accumulated when the leg starts and the leg.
    struct Run_end {
        double run_duration = 0.0;
        double run_unpaid = 0.0;
        double allowance = 0.0;
        double duration_taken = 0.0;
        double unpaid = 0.0;
        double service = 0.0;
        double time_after_break = 0.0;
        double slack = 0.0;
        // 0x40000 (kind 2) or 0x80000 (kind 3) when the run was due before its leg started.
        uint32_t due = 0;
    };

    // The leg between two stops through a provider; false and a zero leg when either stop has no node or
    // there is no provider.
    static bool leg_between(Impedance_calc* calc, const Stop& from, const Stop& to, Leg& leg) noexcept;
    // Bits of a leg that cannot be travelled: 0x1000000 negative time, 0x2000000 negative distance.
    static uint32_t leg_bits(const Leg& leg) noexcept;
    // A time-window break on its leg: the first of a run carries the leg's travel in its service time and
    // may start that much before its window; a later one may end that much after it. 0x40000000 when the
    // fitted window is refused.
    uint32_t fit_on_leg(bool firstOfRun,
                        double legTime,
                        double& service,
                        TimeWindowPair& windows) const noexcept;
    // The run end of an allowance break: run[0..n-1] its run, the last entry the break itself.
    static Run_end end_run(
        const Break_stop* const* run, int32_t n, double acc, double legTime, bool endsAtDepot) noexcept;

    // Whether the schedule counts the break's leg: the first break of a time-window run, the last of an
    // allowance run.
    bool at_stop_boundary() const noexcept;

    // The share of its leg travelled before the break, in [0, 1], from the placement fields.
    double leg_fraction() const noexcept;
    // The fraction of the leg the break lies on and the point it stands for: interpolated between its
    // neighbours in the sequence. Fraction 1 when the leg starts at a stop without node, 0 when it ends at
    // one; all 0 for a break that no sequence holds.
    void get_partway_position(double& fraction, double& x, double& y) const noexcept;

    // Placement on the leg, written by the break scheduling.
    Stop* previous = nullptr;
    Stop* next = nullptr;
    Stop* previous_located = nullptr;
    Stop* next_located = nullptr;
    Break_stop* first_of_run = nullptr;
    double duration_taken = 0.0;
    double unpaid_duration = 0.0;
    double placed_leg_time = 0.0;
    double placed_leg_distance = 0.0;
    TimeWindowPair fitted_windows;
    double run_duration = 0.0;
    double run_unpaid = 0.0;
    double allowance = 0.0;
    double time_at_leg_start = 0.0;
    double time_after_break = 0.0;
    double slack = 0.0;
    double time_to_end = 0.0;

private:
    Break* break_;
};

}  // namespace meridane::VRP
