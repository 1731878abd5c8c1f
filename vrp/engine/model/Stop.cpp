/*
 * Implements the visits of a route, from their life in the folder's pools to the checks on their
 * schedule fields. Order, depot and renewal stops read node, coordinates and windows from the
 * object behind them at each call, whereas service_time is a copy held in the stop. Clones are
 * drawn from the pool of their kind, and release hands the slot back there. Breaks have no node:
 * leg_fraction works out where they lie from placement fields that must be written first.
 */
#include "vrp/engine/model/Stop.h"

#include <algorithm>
#include <cmath>

#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"

namespace meridane::VRP {

namespace {

// Names the pool that release returns a slot to, so it has to agree with the pool each clone
// method draws from. Renewals leave the switch for the last return, which also serves a value
// outside the enum.
Folder::Pool_kind PoolOf(Stop_kind kind) noexcept {
    switch (kind) {
        case kOrderStop:
            return Folder::kOrderStopPool;
        case kDepotStop:
            return Folder::kDepotStopPool;
        case kBreakStop:
            return Folder::kBreakStopPool;
        case kRenewalStop:
            break;
    }
    return Folder::kRenewalStopPool;
}

// Travel time between two stops through the route's provider; 0 when either has no node.
double TravelTime(const Route& route, const Stop& from, const Stop& to) {
    double time = 0.0;
    double distance = 0.0;
    if (from.node_id() != kNoNode && to.node_id() != kNoNode && route.impedance()) {
        route.impedance()->query(from.node_id(), to.node_id(), time, distance);
    }
    return time;
}

}  // namespace

// zero_ points at the folder's shared zero vector, which quantity getters return in place of null,
// so the folder must outlive its stops.
Stop::Stop(Folder& folder, Stop_kind kind, Route_segment* owner) noexcept
    : owner_(owner),
      folder_(&folder),
      zero_(&folder.zero_vector()),
      kind_(kind) {}

Stop::Stop(const Stop& source, Route_segment* owner) noexcept
    : owner_(owner ? owner : source.owner_),
      service_time(source.service_time),
      position(source.position),
      service_start(source.service_start),
      wait_time(source.wait_time),
      violation_time(source.violation_time),
      leg_time(source.leg_time),
      leg_distance(source.leg_distance),
      recorded_position(source.recorded_position),
      slot_id(source.slot_id),
      folder_(source.folder_),
      zero_(source.zero_),
      kind_(source.kind_) {}

Stop::~Stop() = default;

bool Stop::make_vectors() noexcept {
    for (Qty_vector& v : work) {
        if (!v.make(folder_->quantity_pool(), *zero_)) {
            return false;
        }
    }
    return true;
}

void Stop::release() noexcept {
    // Folder and pool are read first because the destructor ends the life of the members. It is
    // virtual, so a subclass's own vectors are destroyed too before the slot goes back.
    Folder* folder = folder_;
    const Folder::Pool_kind pool = PoolOf(kind_);
    this->~Stop();
    folder->give(pool, this);
}

// When the count reaches 0 the stop is gone on return, so the caller must not touch it afterwards.
// The count is a plain integer without locking.
void Stop::drop_ref() noexcept {
    if (--refs_ == 0) {
        release();
    }
}

int32_t Stop::route_index() const noexcept {
    return owner_ && owner_->route() ? owner_->route()->route_index : kNoIndex;
}

double Stop::transit_penalty(const Route&, double) const {
    return 0.0;
}

// A stop without owner passes on its reference count alone, since its schedule fields may still be
// unset. For an owned stop the times, legs and quantities are checked as well.
bool Stop::base_consistent() const {
    if (refs_ == 0) {
        return false;
    }
    if (!owner_) {
        return true;
    }
    if (position < 0 || service_time < 0.0 || service_start < 0.0 || wait_time < 0.0 ||
        violation_time < 0.0) {
        return false;
    }
    const TimeWindowPair* tw = time_windows();
    if (tw && tw->count > 0 && service_start < tw->start1) {
        return false;
    }
    // Written as a negated test so that a NaN leg fails too; leg_time < 0.0 would let it through.
    if (!(leg_time >= 0.0) || !(leg_distance >= 0.0)) {
        return false;
    }
    // A stop may carry a pair pickup or a pair dropoff, not both, and neither together with a
    // plain quantity.
    const bool pairPickup = pair_pickup_quantity()->is_nonzero();
    const bool pairDropoff = pair_dropoff_quantity()->is_nonzero();
    const bool plain = pickup_quantity()->is_nonzero() || dropoff_quantity()->is_nonzero();
    return !(pairPickup && pairDropoff) && !((pairPickup || pairDropoff) && plain);
}

bool Stop::is_consistent() const {
    return base_consistent();
}

// Order stops.

Order_stop::Order_stop(Folder& folder, Order& order, Route_segment* owner) noexcept
    : Stop(folder, kOrderStop, owner),
      order_(&order) {}

Order_stop::Order_stop(const Order_stop& source, Route_segment* owner) noexcept
    : Stop(source, owner),
      related_before_stop(source.related_before_stop),
      related_after_stop(source.related_after_stop),
      order_(source.order_) {}

Stop* Order_stop::clone(Route_segment* owner) const {
    return folder_->make_stop<Order_stop>(Folder::kOrderStopPool, *this, owner);
}

uint32_t Order_stop::object_id() const {
    return static_cast<uint32_t>(order_->id());
}

uint32_t Order_stop::node_id() const {
    return static_cast<uint32_t>(order_->node);
}

double Order_stop::x() const {
    return order_->x;
}

double Order_stop::y() const {
    return order_->y;
}

const TimeWindowPair* Order_stop::time_windows() const {
    return &order_->windows;
}

double Order_stop::earliest_route_start() const {
    return order_->inbound_arrive_time;
}

double Order_stop::latest_route_end() const {
    return order_->outbound_depart_time;
}

bool Order_stop::is_marked() const {
    return order_->marked != 0;
}

bool Order_stop::is_locked() const {
    return order_->locked != 0;
}

double Order_stop::max_transit_time() const {
    return order_->max_transit_time;
}

// Charges a pair's transit time beyond its direct travel time, growing with the power 1.5 of the
// excess. With direct 40, a transit of 50 has excess 10 and costs 10 * sqrt(10 / 10) = 10, while a
// transit of 80 has excess 40 and costs 40 * sqrt(40 / 10) = 80.
double Order_stop::transit_penalty(const Route& route, double transitTime) const {
    double direct = 0.0;
    if (related_before_stop) {
        direct = TravelTime(route, *related_before_stop, *this);
    } else if (related_after_stop) {
        direct = TravelTime(route, *this, *related_after_stop);
    } else {
        return 0.0;
    }
    if ((related_before_stop && related_before_stop->node_id() == kNoNode) || node_id() == kNoNode) {
        return transitTime;
    }
    // TravelTime also gives 0 without a provider or when the related stop has no node. The full
    // transit time is charged then, which keeps the division below from meeting a direct time of
    // 0.
    if (direct == 0.0) {
        return transitTime;
    }
    const double excess = transitTime - direct;
    return excess <= 0.0 ? 0.0 : excess * std::sqrt(excess / (0.25 * direct));
}

// An order with related_after shows its pickup through pair_pickup_quantity and zero here, so one
// amount is not counted as both plain and paired. The delivery is split the same way on
// related_before.
const Qty_vector* Order_stop::pickup_quantity() const {
    return order_->related_after ? zero_ : &order_->pickup;
}

const Qty_vector* Order_stop::dropoff_quantity() const {
    return order_->related_before ? zero_ : &order_->delivery;
}

const Qty_vector* Order_stop::pair_pickup_quantity() const {
    return order_->related_after ? &order_->pickup : zero_;
}

const Qty_vector* Order_stop::pair_dropoff_quantity() const {
    return order_->related_before ? &order_->delivery : zero_;
}

bool Order_stop::pair_routed() const {
    const Stop* related =
        related_before_stop ? static_cast<const Stop*>(related_before_stop) : related_after_stop;
    return related && related->owner();
}

bool Order_stop::prepare_for_route() {
    service_time = order_->service_time;
    return true;
}

bool Order_stop::is_consistent() const {
    if (!base_consistent()) {
        return false;
    }
    // Pair links must be mutual, and a stop takes one side only: if A names B as
    // related_before_stop, B has to name A as related_after_stop, and A may not have a
    // related_after_stop of its own.
    if (related_before_stop && (related_after_stop || related_before_stop->related_after_stop != this)) {
        return false;
    }
    return !related_after_stop || related_after_stop->related_before_stop == this;
}

// Holds only between two order stops on the same side of their pairs, with equal node and windows
// and an equal maximum transit time other than kOpen. A stop with no related stop does not even
// match itself.
bool Order_stop::same_as(const Stop& b) const {
    if (b.kind() != kOrderStop) {
        return false;
    }
    const auto& other = static_cast<const Order_stop&>(b);
    if (node_id() != other.node_id()) {
        return false;
    }
    const TimeWindowPair& wa = *time_windows();
    const TimeWindowPair& wb = *other.time_windows();
    if (wa.count != wb.count) {
        return false;
    }
    const bool sameFirst = wa.start1 == wb.start1 && wa.end1 == wb.end1 && wa.latest1 == wb.latest1;
    const bool sameSecond = wa.start2 == wb.start2 && wa.end2 == wb.end2 && wa.latest2 == wb.latest2;
    if ((wa.count > 0 && !sameFirst) || (wa.count > 1 && !sameSecond)) {
        return false;
    }
    const bool bothBefore = related_before_stop && other.related_before_stop;
    const bool bothAfterOnly =
        !related_before_stop && !other.related_before_stop && related_after_stop && other.related_after_stop;
    if (!bothBefore && !bothAfterOnly) {
        return false;
    }
    if (max_transit_time() == kOpen || max_transit_time() != other.max_transit_time()) {
        return false;
    }
    return (dropoff_quantity()->all_zero() && other.dropoff_quantity()->all_zero()) ||
           (pickup_quantity()->all_zero() && other.pickup_quantity()->all_zero());
}

// Trip stops.

bool Trip_stop::make_vectors() noexcept {
    return Stop::make_vectors() && loaded.make(folder_->quantity_pool(), *zero_) &&
           unloaded.make(folder_->quantity_pool(), *zero_);
}

// True tells the caller that the values were kept; stop kinds without trip vectors inherit a
// version that stores nothing and returns false.
bool Trip_stop::set_trip_load(const Qty_vector& values) {
    loaded.copy_from(values);
    return true;
}

bool Trip_stop::set_trip_unload(const Qty_vector& values) {
    unloaded.copy_from(values);
    return true;
}

bool Trip_stop::trip_consistent() const {
    return base_consistent() && !loaded.any_negative() && !unloaded.any_negative();
}

// The copy constructors pass through Stop's, which knows nothing of the trip vectors, so those are
// copied here once the new stop exists. A null from the pool is passed on.
template <typename T>
Stop* Trip_stop::clone_trip(const T& source, Route_segment* owner) const {
    const Folder::Pool_kind pool =
        source.kind() == kDepotStop ? Folder::kDepotStopPool : Folder::kRenewalStopPool;
    T* copy = folder_->make_stop<T>(pool, source, owner);
    if (copy) {
        copy->loaded.copy_from(loaded);
        copy->unloaded.copy_from(unloaded);
    }
    return copy;
}

// Depot stops.

Depot_stop::Depot_stop(Folder& folder, Depot& depot, double serviceTime) noexcept
    : Trip_stop(folder, kDepotStop, nullptr),
      depot_(&depot) {
    service_time = serviceTime;
}

Depot_stop::Depot_stop(const Depot_stop& source, Route_segment* owner) noexcept
    : Trip_stop(source, owner),
      depot_(source.depot_) {}

Stop* Depot_stop::clone(Route_segment* owner) const {
    return clone_trip(*this, owner);
}

uint32_t Depot_stop::object_id() const {
    return static_cast<uint32_t>(depot_->id());
}

uint32_t Depot_stop::node_id() const {
    return static_cast<uint32_t>(depot_->node);
}

double Depot_stop::x() const {
    return depot_->x;
}

double Depot_stop::y() const {
    return depot_->y;
}

const TimeWindowPair* Depot_stop::time_windows() const {
    return &depot_->windows;
}

bool Depot_stop::is_consistent() const {
    return trip_consistent();
}

// Renewal stops.

Renewal_stop::Renewal_stop(Folder& folder, Renewal& renewal, Route_segment* owner) noexcept
    : Trip_stop(folder, kRenewalStop, owner),
      renewal_(&renewal) {
    service_time = renewal.service_time;
}

Renewal_stop::Renewal_stop(const Renewal_stop& source, Route_segment* owner) noexcept
    : Trip_stop(source, owner),
      renewal_(source.renewal_) {}

Stop* Renewal_stop::clone(Route_segment* owner) const {
    return clone_trip(*this, owner);
}

uint32_t Renewal_stop::object_id() const {
    return static_cast<uint32_t>(renewal_->renewal_id);
}

uint32_t Renewal_stop::node_id() const {
    return static_cast<uint32_t>(renewal_->depot->node);
}

double Renewal_stop::x() const {
    return renewal_->depot->x;
}

double Renewal_stop::y() const {
    return renewal_->depot->y;
}

const TimeWindowPair* Renewal_stop::time_windows() const {
    return &renewal_->depot->windows;
}

// Has to run again after the renewal's service time changes, because is_consistent compares the
// stop's copy for exact equality.
bool Renewal_stop::prepare_for_route() {
    service_time = renewal_->service_time;
    return true;
}

bool Renewal_stop::is_consistent() const {
    if (!trip_consistent() || service_time != renewal_->service_time) {
        return false;
    }
    return !owner_ || owner_->route() == renewal_->route;
}

// Break stops.

Break_stop::Break_stop(Folder& folder, Break& brk) noexcept
    : Stop(folder, kBreakStop, nullptr),
      break_(&brk) {
    service_time = brk.duration;
}

// The copy's previous, next and two located links stay null until it is placed; is_consistent
// accepts that because it wants all four set or none.
Break_stop::Break_stop(const Break_stop& source, Route_segment* owner) noexcept
    : Stop(source, owner),
      first_of_run(source.first_of_run),
      duration_taken(source.duration_taken),
      unpaid_duration(source.unpaid_duration),
      placed_leg_time(source.placed_leg_time),
      placed_leg_distance(source.placed_leg_distance),
      fitted_windows(source.fitted_windows),
      run_duration(source.run_duration),
      run_unpaid(source.run_unpaid),
      allowance(source.allowance),
      time_at_leg_start(source.time_at_leg_start),
      time_after_break(source.time_after_break),
      slack(source.slack),
      time_to_end(source.time_to_end),
      break_(source.break_) {}

Stop* Break_stop::clone(Route_segment* owner) const {
    return folder_->make_stop<Break_stop>(Folder::kBreakStopPool, *this, owner);
}

uint32_t Break_stop::object_id() const {
    return break_->id();
}

// An allowance break lies where the accumulated time uses up its run's allowance, a time-window
// break after the travel that fits in before the windows of its run open. A break without
// first_of_run counts as its own first.
double Break_stop::leg_fraction() const noexcept {
    const Break_stop* first = first_of_run ? first_of_run : this;
    const double leg = placed_leg_time;
    if (break_->kind() != Break::kTimeWindow) {
        if (time_at_leg_start > first->allowance) {
            return 0.0;
        }
        if (first->allowance >= time_at_leg_start + leg) {
            return 1.0;
        }
        // With an allowance of 240 and a leg of 80 starting at 200, the break falls at 40 / 80 =
        // 0.5. The leg cannot be 0 here, as one of the two tests above would have returned.
        return (first->allowance - time_at_leg_start) / leg;
    }
    // Time before a break's window opens is spent travelling.
    double t = first->service_start;
    double travelled = 0.0;
    // Example for a leg of 100: service starts at 700 and the first window opens at 720, so 20 is
    // travelled. A break of 30 then ends at 750 and the second window opens at 780, so 30 more is
    // travelled. The first break lies at 0.2, the second at 50 / 100 = 0.5.
    for (const Stop* s = first; s && s->kind() == kBreakStop;) {
        const auto* b = static_cast<const Break_stop*>(s);
        const TimeWindowPair& w = b->fitted_windows;
        if (w.count > 0 && w.start1 > t) {
            travelled += std::min(w.start1 - t, leg - travelled);
            t = w.start1;
        }
        if (b == this) {
            break;
        }
        t += b->duration_taken;
        const Route_segment* seq = b->owner();
        s = seq && b->position + 1 < seq->count() ? seq->stop_at(b->position + 1) : nullptr;
    }
    const double covered = std::min(leg, travelled);
    return covered > 0.0 && leg > 0.0 ? covered / leg : 0.0;
}

void Break_stop::get_partway_position(double& fraction, double& x, double& y) const noexcept {
    fraction = 0.0;
    x = 0.0;
    y = 0.0;
    const Route_segment* seq = owner();
    if (!seq || position <= 0 || position + 1 >= seq->count()) {
        return;
    }
    const Stop* before = seq->stop_at(position - 1);
    const Stop* after = seq->stop_at(position + 1);
    const Stop* start = before;
    // Breaks have no node, so the walk passes over them to the stop the leg starts from; otherwise
    // the kNoNode test below would take a neighbouring break for the leg's end point.
    for (int32_t i = position - 1; i > 0 && start->kind() == kBreakStop; --i) {
        start = seq->stop_at(i - 1);
    }
    const Stop* end = after;
    for (int32_t i = position + 1; i + 1 < seq->count() && end->kind() == kBreakStop; ++i) {
        end = seq->stop_at(i + 1);
    }
    if (start->node_id() == kNoNode) {
        fraction = 1.0;
    } else if (end->node_id() == kNoNode) {
        fraction = 0.0;
    } else {
        fraction = leg_fraction();
    }
    x = after->x() * fraction + before->x() * (1.0 - fraction);
    y = after->y() * fraction + before->y() * (1.0 - fraction);
}

bool Break_stop::is_consistent() const {
    if (!base_consistent()) {
        return false;
    }
    if (!owner_) {
        return true;
    }
    const bool allSet = previous && next && previous_located && next_located;
    const bool noneSet = !previous && !next && !previous_located && !next_located;
    if (!allSet && !noneSet) {
        return false;
    }
    if (allSet && (previous_located->kind() == kBreakStop || next_located->kind() == kBreakStop)) {
        return false;
    }
    // A break's own leg fields stay 0 because the leg it lies on is kept in placed_leg_time and
    // placed_leg_distance. The two bounds on time_at_leg_start refuse an open value and NaN.
    return leg_time == 0.0 && leg_distance == 0.0 && duration_taken >= 0.0 && unpaid_duration >= 0.0 &&
           unpaid_duration <= duration_taken && fitted_windows.Validate() && time_at_leg_start >= 0.0 &&
           time_at_leg_start < kOpen;
}

}  // namespace meridane::VRP
