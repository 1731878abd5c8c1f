/*
 * Implements the part of a route that sets it up, loads it and answers simple questions about it.
 * The constructor only stores pointers; make_parts must then succeed before breaks, renewals or
 * stops are added, since those calls use the sequence and the renewal array. Stop counts, order
 * lookups and depot changes are delegated to the current sequence, which set_max_orders can
 * replace while it holds no order. Pre-assigned stops come in through begin_load_stops, repeated
 * LoadStop calls and EndLoadStops, which repairs overloads, places unloaded breaks and prices the
 * result. Constraint checks return violation bits and also mark them on the orders.
 */
#include "vrp/engine/model/Route.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "platform/os/memory.h"

#include "vrp/engine/Assert.h"
#include "vrp/engine/Zone.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

namespace {

// Sets bit in the order's violation word unless the order is routed and complete.
void Mark(Order* order, uint32_t bit) noexcept {
    // Null is accepted because callers pass a pair that may be absent.
    if (order) {
        order->mark(bit);
    }
}

// Compares dimension by dimension, and an equal value still fits. Quantity {4, 10} against
// capacity {5, 9} exceeds because of the second entry alone.
bool Exceeds(const Qty_vector& quantity, const Qty_vector& capacity) noexcept {
    for (int32_t i = 0; i < quantity.dimensions(); ++i) {
        if (quantity[i] > capacity[i]) {
            return true;
        }
    }
    return false;
}

}  // namespace

Route::Route(Folder& folder, int32_t id, Impedance_calc* calc) noexcept
    : start_depot(folder.default_depot()),
      end_depot(folder.default_depot()),
      folder_(&folder),
      objective_(&folder.objective()),
      calc_(calc),
      id_(id) {}

Route::~Route() {
    // The sequence goes first: its stops refer to the breaks and renewals freed after it.
    sequence_.reset();
    free_breaks();
    free_renewals();
}

// Runs the allocations that can fail, which the constructor could not report. After a false return
// the parts already made stay in the route and go with it. Breaks can be added only after this
// succeeds, because add_break uses the sequence.
bool Route::make_parts() noexcept {
    if (!capacity.make(folder_->quantity_pool(), folder_->zero_vector())) {
        return false;
    }
    renewals_ = Engine_array<Renewal*>::allocate(size_t(renewal_capacity_));
    if (!renewals_) {
        return false;
    }
    sequence_.reset(Route_segment::create(*this, 0));
    return sequence_ != nullptr;
}

// Each stop was made with a reference to its break, so the route's hold on the stop is dropped
// before the break returns to its pool.
void Route::free_breaks() noexcept {
    for (int32_t i = 0; i < break_count_; ++i) {
        Break* brk = breaks_[i];
        if (brk->stop) {
            brk->stop->drop_ref();
        }
        folder_->unmake(Folder::kBreakPool, brk);
        breaks_[i] = nullptr;
    }
    break_count_ = 0;
}

// Drops the reference each entry holds on its own stop, then deletes the entry.
void Route::free_renewals() noexcept {
    for (int32_t i = 0; i < renewal_count_; ++i) {
        if (renewals_[i]->stop) {
            renewals_[i]->stop->drop_ref();
        }
        platform::mem::Delete(renewals_[i]);
    }
    renewal_count_ = 0;
    renewals_ = {};
}

Status Route::set_max_orders(int32_t stopCapacity) noexcept {
    if (stopCapacity < 0) {
        return kBadArgument;
    }
    // A sequence with orders is refused because the replacement starts without them; depots or
    // breaks alone do not stop the change.
    if (sequence_ && sequence_->order_count() > 0) {
        return kFailure;
    }
    // Everything new is made before anything old goes, so a failure leaves the route as it was.
    Engine_ptr<Route_segment> sequence(Route_segment::create(*this, stopCapacity));
    auto a = Engine_array<int32_t>::allocate(size_t(stopCapacity));
    auto values = Engine_array<double>::allocate(size_t(stopCapacity));
    auto b = Engine_array<int32_t>::allocate(size_t(stopCapacity));
    auto c = Engine_array<int32_t>::allocate(size_t(stopCapacity));
    auto d = Engine_array<int32_t>::allocate(size_t(stopCapacity));
    if (!sequence || !a || !values || !b || !c || !d) {
        return kOutOfMemory;
    }
    // The breaks follow the route into its new sequence.
    for (int32_t i = 0; i < break_count_; ++i) {
        if (breaks_[i]->stop) {
            // The route holds at most as many breaks as a sequence takes.
            [[maybe_unused]] const bool added = sequence->add_break_stop(breaks_[i]->stop);
            MERIDANE_VRP_ASSERT(added);
        }
    }
    if (sequence_) {
        // A zone set before the rebuild stays with the route.
        sequence->set_zone(sequence_->release_zone());
    }
    // Nothing from here on can fail. The old sequence is given up by this assignment, so its zone
    // had to be released beforehand.
    sequence_ = std::move(sequence);
    positions_a_ = std::move(a);
    position_values_ = std::move(values);
    positions_b_ = std::move(b);
    positions_c_ = std::move(c);
    positions_d_ = std::move(d);
    // Kept equal to the length of the position arrays, which were allocated with the same number.
    position_capacity_ = stopCapacity;
    return kOk;
}

Status Route::set_capacity(const Qty_vector* values) noexcept {
    if (!values) {
        return kNullArgument;
    }
    // Tested before the copy, so a refused vector leaves the old capacity in force. Zero is
    // accepted.
    if (values->any_negative()) {
        return kBadArgument;
    }
    capacity.copy_from(*values);
    return kOk;
}

// The first break fixes the kind for the others. With four breaks of that kind a fifth goes into
// slot 4; the next call is refused.
Break* Route::add_break(uint32_t id, int32_t kind) noexcept {
    if (break_count_ >= kMaxBreaks || (break_count_ > 0 && breaks_[0]->kind() != kind)) {
        return nullptr;
    }
    Break* brk = folder_->make<Break>(Folder::kBreakPool, *folder_, id, kind);
    if (!brk) {
        return nullptr;
    }
    brk->stop = folder_->make_stop<Break_stop>(Folder::kBreakStopPool, *folder_, *brk);
    if (!brk->stop) {
        // A break without its stop could never be scheduled: give it back and report out of memory.
        folder_->unmake(Folder::kBreakPool, brk);
        return nullptr;
    }
    breaks_[break_count_++] = brk;
    // Checked above: the route had room for one more break, and so has its sequence.
    [[maybe_unused]] const bool added = sequence_->add_break_stop(brk->stop);
    MERIDANE_VRP_ASSERT(added);
    return brk;
}

// Ids and depots are both unique in the list, so get_renewal can match at most one entry.
Renewal* Route::add_renewal(int32_t renewalId, Depot* depot) noexcept {
    if (!depot) {
        return nullptr;
    }
    for (int32_t i = 0; i < renewal_count_; ++i) {
        if (renewals_[i]->renewal_id == renewalId || renewals_[i]->depot == depot) {
            return nullptr;
        }
    }
    auto* renewal = platform::mem::New<Renewal>(renewalId, *depot, *this);
    if (!renewal) {
        return nullptr;
    }
    // The entry keeps this stop's reference until free_renewals drops it, or until a failed growth
    // below does.
    renewal->stop = renewal->make_stop(nullptr);
    if (!renewal->stop) {
        platform::mem::Delete(renewal);
        return nullptr;
    }
    // With the starting capacity of 16, the seventeenth entry triggers growth to 32.
    if (renewal_count_ == renewal_capacity_) {
        // Doubles the list; on failure the entry is undone so that the caller reports out of memory.
        auto grown = Engine_array<Renewal*>::allocate(size_t(renewal_capacity_) * 2);
        if (!grown) {
            renewal->stop->drop_ref();
            platform::mem::Delete(renewal);
            return nullptr;
        }
        // Entries are plain pointers, so a byte copy moves the list without touching the renewals;
        // addresses already handed to callers stay good.
        std::memcpy(grown.get(), renewals_.get(), sizeof(Renewal*) * size_t(renewal_count_));
        renewals_ = std::move(grown);
        renewal_capacity_ *= 2;
    }
    renewals_[renewal_count_++] = renewal;
    return renewal;
}

// The scan runs on a member, so the call changes the route: the cursor stays on the entry found,
// or ends at renewal_count_ when none matches. Each call restarts at 0.
Renewal* Route::get_renewal(int32_t renewalId) noexcept {
    for (renewal_cursor_ = 0; renewal_cursor_ < renewal_count_; ++renewal_cursor_) {
        if (renewals_[renewal_cursor_]->renewal_id == renewalId) {
            return renewals_[renewal_cursor_];
        }
    }
    return nullptr;
}

bool Route::update_depot_stops() noexcept {
    return sequence_->replace_depot_stops();
}

Engine_array<Order*> Route::collect_orders() const noexcept {
    const int32_t n = sequence_->order_count();
    // One slot more than the orders, for the terminator: three orders need four slots, with null
    // at index 3. A route without orders thus returns an array holding one null, which differs
    // from the empty array of a failed allocation.
    auto orders = Engine_array<Order*>::allocate(size_t(n) + 1);
    if (!orders) {
        return orders;
    }
    int32_t k = 0;
    for (int32_t i = 0; i < sequence_->count(); ++i) {
        Stop* stop = sequence_->stop_at(i);
        if (stop->kind() == kOrderStop) {
            orders[k++] = &static_cast<Order_stop*>(stop)->order();
        }
    }
    orders[k] = nullptr;
    return orders;
}

// Returns the pickup quantity of the stop, or the folder's zero vector past the end, so callers
// need no null test there. The result belongs to the stop or the folder, and position must be 0 or
// more.
const Qty_vector* Route::get_stop_quantities1(int32_t position) const noexcept {
    if (position >= sequence_->count() || !sequence_->stop_at(position)) {
        return &folder_->zero_vector();
    }
    return sequence_->stop_at(position)->pickup_quantity();
}

// The drop-off counterpart of get_stop_quantities1, with the same fallback and ownership.
const Qty_vector* Route::get_stop_quantities2(int32_t position) const noexcept {
    if (position >= sequence_->count() || !sequence_->stop_at(position)) {
        return &folder_->zero_vector();
    }
    return sequence_->stop_at(position)->dropoff_quantity();
}

// The break stop is used directly, so breakIndex must name one the sequence has.
int32_t Route::GetBreakStopPosition(
    int32_t breakIndex, int32_t& position, double& fraction, double& x, double& y) const noexcept {
    const Break_stop* stop = sequence_->break_stop(breakIndex);
    position = stop->position;
    stop->get_partway_position(fraction, x, y);
    return kOk;
}

// No test returns early, so one call collects all the reasons against the order. The returned bits
// decide; the marks are a record on the orders.
uint32_t Route::check_order_constraints(Order* order, bool withPair) noexcept {
    Order* pair = withPair ? order->related_before : nullptr;
    uint32_t bits = 0;
    // Delivery and pickup are each held against the whole capacity, not summed and not combined
    // with loads already on the route. With capacity 10, a delivery of 8 and a pickup of 7 both
    // pass.
    if (Exceeds(order->delivery, capacity) || Exceeds(order->pickup, capacity)) {
        bits |= violation::kCapacity;
        Mark(order, violation::kCapacity);
        Mark(pair, violation::kCapacity);
    }
    // An arrival exactly at latest_start passes.
    if (order->inbound_arrive_time > latest_start) {
        bits |= violation::kInboundOutbound;
        Mark(order, violation::kInboundOutbound);
    }
    // A sequence without a zone admits every stop. The two stops of a pair are tested separately
    // so that the mark lands on the one outside.
    if (const Zone* zone = sequence_->zone()) {
        if (!zone->admits(order->stop)) {
            bits |= violation::kHardZone;
            Mark(order, violation::kHardZone);
        }
        if (pair && !zone->admits(pair->stop)) {
            bits |= violation::kHardZone;
            Mark(pair, violation::kHardZone);
        }
    }
    if (!Specialty_set::compatible(order->specialties, specialties)) {
        bits |= violation::kSpecialty;
        Mark(order, violation::kSpecialty);
    }
    if (pair && !Specialty_set::compatible(pair->specialties, specialties)) {
        bits |= violation::kSpecialty;
        Mark(pair, violation::kSpecialty);
    }
    return bits;
}

// The count limit comes first, but the constraint check runs whatever it says, so the order
// collects both kinds of bits.
uint32_t Route::check_order_insertable(Order* order, const Route_segment* sequence) noexcept {
    const int64_t n = (sequence ? sequence : sequence_.get())->order_count();
    const int64_t m = MaxOrderCount;
    uint32_t bits = 0;
    if (order->related_before) {
        // A pair takes two places. With MaxOrderCount 10, a route of 8 orders can take it and one
        // of 9 cannot. The 64-bit values keep m - 1 from overflowing.
        if (n >= m - 1) {
            bits |= violation::kMaxOrderCount;
            Mark(order, violation::kMaxOrderCount);
            Mark(order->related_before, violation::kMaxOrderCount);
        }
    } else if (n == m) {
        bits |= violation::kMaxOrderCount;
        Mark(order, violation::kMaxOrderCount);
    }
    return bits | check_order_constraints(order, true);
}

Status Route::remove_order(Order* order) noexcept {
    // Comparing the owner proves the stop is in this sequence, which makes its position usable as
    // an index below.
    if (!order || !order->stop || order->stop->owner() != sequence_.get()) {
        return kIdAbsent;
    }
    // The stop leaves whatever the evaluation of the rest says; only a refused removal fails.
    std::ignore = sequence_->remove_stop_at(order->stop->position);
    return order->stop->owner() ? kFailure : kOk;
}

bool Route::begin_load_stops() noexcept {
    return sequence_->begin_load_stops();
}

uint32_t Route::LoadStop(uint32_t kind, uint32_t id) noexcept {
    Stop* stop = sequence_->stop_for_load(kind, id);
    if (!stop) {
        return violation::kInternal;
    }
    // Breaks and renewals stay as loaded; only orders go through the constraint check.
    if (kind != kOrderStop) {
        return 0;
    }
    Order& order = static_cast<Order_stop*>(stop)->order();
    // The check runs with the stop off the sequence again, so that a refusal marks the order and leaves
    // it unrouted; an accepted order is appended anew.
    sequence_->unload_last();
    // Only this order is tested, not its pair. The order count is not tested here either;
    // EndLoadStops does that for the whole sequence.
    const uint32_t bits = check_order_constraints(&order, false);
    if (bits) {
        return bits;
    }
    // The same stop was just loaded in the same place, so it loads again.
    [[maybe_unused]] Stop* const reloaded = sequence_->stop_for_load(kind, id);
    MERIDANE_VRP_ASSERT(reloaded == stop);
    folder_->mark_order_routed(&order);
    return 0;
}

uint32_t Route::EndLoadStops(bool allowBreaks, bool allowRenewals) noexcept {
    uint32_t bits = sequence_->end_load_stops();
    const Sequence_summary& summary = sequence_->summary();
    // Equality, not a bit test: capacity must be the only complaint, since renewal visits would
    // not cure others. At least two orders are needed for a visit to split them.
    if (bits == violation::kCapacity && renewal_count_ > 0 && summary.times.trips == 1 &&
        summary.orders.order_count > 1 && allowRenewals) {
        // A single overloaded trip may be cured by renewal visits, as many as trips and orders allow.
        const int32_t k = std::min(trip_limit, summary.orders.order_count) - 1;
        auto visits = k > 0 ? Engine_array<Stop*>::allocate(size_t(k)) : Engine_array<Stop*>();
        // A successful placement clears the capacity bit; no memory, no room or no visit placed
        // replaces it with kRenewalsNotPlaced.
        bits =
            visits && insert_renewals(*sequence_, k, visits, kOpen) > 0 ? 0u : violation::kRenewalsNotPlaced;
    }
    if (sequence_->order_count() > MaxOrderCount) {
        bits |= violation::kMaxOrderCount;
    }
    // Leaves before breaks are placed and before pricing, so a refused load does not refresh the
    // costs.
    if (bits) {
        return bits;
    }
    if (break_count_ > 0 && breaks_[0]->stop && breaks_[0]->stop->owner() != sequence_.get()) {
        // The breaks that were not loaded go where they fit best, in their order.
        if (!allowBreaks) {
            return violation::kBreaksNotPlaced;
        }
        // These fixed arrays suffice because add_break stops at kMaxBreaks.
        Break_stop* stops[kMaxBreaks];
        int32_t positions[kMaxBreaks];
        int32_t n = 0;
        for (int32_t i = 0; i < break_count_; ++i) {
            if (breaks_[i]->stop && breaks_[i]->stop->owner() != sequence_.get()) {
                stops[n++] = breaks_[i]->stop;
            }
        }
        if (insert_breaks(*sequence_, n, stops, positions) != kOk) {
            return violation::kBreaksNotPlaced;
        }
    }
    // The route is priced first, then the folder totals are recomputed.
    objective_->evaluate_route(*this);
    objective_->recompute();
    return 0;
}

// Without orders the remaining stops serve nothing, so they are cleared and the route is priced
// anew. A sequence with no stops is left alone and costs no evaluation.
void Route::reset_if_empty() noexcept {
    if (sequence_->order_count() == 0 && sequence_->count() > 0) {
        sequence_->clear();
        objective_->evaluate_route(*this);
    }
}

}  // namespace meridane::VRP
