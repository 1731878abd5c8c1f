/*
 * Keeps the ordered stops of a route, or of a trial copy of it, together with their legs, times,
 * loads and summary. An edit shifts the stop array, renumbers it, refreshes the legs whose
 * predecessor changed and places the breaks, and then runs schedule, usually through evaluate,
 * which adds sums and loads. A held stop has a reference, an owner and a position, set by take and
 * cleared by let_go. Insertions can be priced without an edit from the last summary and the
 * workspace. Loading goes from begin_load_stops over stop_for_load to end_load_stops.
 */
#include "vrp/engine/model/RouteSegment.h"

#include <algorithm>
#include <new>
#include <tuple>

#include "platform/os/memory.h"

#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/engine/Zone.h"
#include "vrp/engine/model/Break.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/HardTwAlgo.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Renewal.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/SoftTwAlgo.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/model/TwoTwAlgo.h"

namespace meridane::VRP {

namespace {

// Both depots and one more stop, so a request for 0 still allocates 3.
constexpr int32_t kMinimumCapacity = 3;

// Depots and renewal visits divide the sequence into trips. The load passes restart their running
// values at these stops.
bool TripEnd(const Stop* stop) noexcept {
    return stop->kind() == kDepotStop || stop->kind() == kRenewalStop;
}

// An order whose pair failed its transit limit records the reason unless it is already routed complete.
void MarkTransit(Stop* stop) noexcept {
    if (stop->kind() != kOrderStop) {
        return;
    }
    Order& order = static_cast<Order_stop*>(stop)->order();
    if (!order.is_routed_and_complete()) {
        order.violations |= violation::kTransit;
    }
}

void Subtract(double* f, const Qty_vector* q, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        f[i] -= (*q)[i];
    }
}

void Add(double* f, const Qty_vector* q, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        f[i] += (*q)[i];
    }
}

// Keeps the smaller value in each dimension, so the result can combine different stops: (5, 2) and
// (3, 4) give (3, 2).
void Min(double* m, const double* f, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        m[i] = std::min(m[i], f[i]);
    }
}

// A free capacity of exactly zero is a full vehicle and passes. Only a value below it counts as an
// overload.
bool AnyNegative(const double* f, int32_t n) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        if (f[i] < 0.0) {
            return true;
        }
    }
    return false;
}

void Zero(Qty_vector& v) noexcept {
    std::fill_n(v.values(), v.dimensions(), 0.0);
}

// The leg a stop stands for: a break's whole leg between the non-break stops around it.
double WholeLegTime(const Stop* stop) noexcept {
    return stop->kind() == kBreakStop ? static_cast<const Break_stop*>(stop)->placed_leg_time
                                      : stop->leg_time;
}

double WholeLegDistance(const Stop* stop) noexcept {
    return stop->kind() == kBreakStop ? static_cast<const Break_stop*>(stop)->placed_leg_distance
                                      : stop->leg_distance;
}

}  // namespace

// Builds a sequence that has its depot stops and buffers but holds no stop yet; init_empty or the
// loading calls fill it. The smart pointer destroys the half-built object if a step fails, and the
// caller owns the result after release.
Route_segment* Route_segment::create(Route& route, int32_t stopCapacity) noexcept {
    void* block = platform::mem::Allocate(sizeof(Route_segment));
    if (!block) {
        return nullptr;
    }
    Engine_ptr<Route_segment> sequence(::new (block) Route_segment(route));
    // With a single tour the load passes are switched off for the whole life of the sequence, and
    // update_loads then returns without touching the work vectors.
    sequence->no_loads_ = route.folder()->routes().single_tour;
    if (!sequence->make_vectors() || !sequence->reserve(std::max(stopCapacity, kMinimumCapacity)) ||
        !sequence->replace_depot_stops()) {
        return nullptr;
    }
    sequence->make_tw_algo();
    return sequence.release();
}

namespace {

// The algorithm of a time-window kind on a sequence: null for kind 0 or when memory fails.
Tw_algo* CreateTwAlgo(uint32_t kind, Route_segment& sequence) noexcept {
    switch (kind) {
        case 1:
            return Soft_tw_algo::create(sequence);
        case 2:
            return Hard_tw_algo::create(sequence);
        case 3:
            return Two_tw_algo::create(sequence);
        default:
            return nullptr;
    }
}

}  // namespace

// Without memory for its algorithm the sequence simply has none.
void Route_segment::make_tw_algo() noexcept {
    tw_algo_.reset(CreateTwAlgo(route_->folder()->routes().tw_kind(), *this));
}

// The new algorithm is created before the old one is replaced, so a failure leaves the sequence
// with the one it had. A kind outside 1 to 3 rightly gives null, which removes the old algorithm
// and counts as success.
bool Route_segment::renew_tw_algo() noexcept {
    const uint32_t kind = route_->folder()->routes().tw_kind();
    Tw_algo* const algo = CreateTwAlgo(kind, *this);
    if (!algo && kind >= 1 && kind <= 3) {
        return false;
    }
    tw_algo_.reset(algo);
    return true;
}

bool Route_segment::make_vectors() noexcept {
    Folder& folder = *route_->folder();
    Object_pool& pool = folder.quantity_pool();
    const Qty_vector& zero = folder.zero_vector();
    // The zero vector supplies the number of dimensions. The real starting values come from clear,
    // which sets the least free capacity to that of the route.
    return loaded_total_.make(pool, zero) && unloaded_total_.make(pool, zero) &&
           paired_total_.make(pool, zero) && minimum_free_.make(pool, zero);
}

Route_segment::~Route_segment() {
    // Runs first because letting the stops go clears their owner and position, which needs them
    // alive.
    clear();
    // The breaks and depot stops go before the order stops a trial copy cloned, which stay alive while it
    // lives so that its pair links never dangle.
    for (Ref<Break_stop>& b : breaks_) {
        b.reset();
    }
    start_depot_.reset();
    end_depot_.reset();
    for (int32_t i = 0; i < kept_count_; ++i) {
        kept_[i]->drop_ref();
    }
}

bool Route_segment::reserve(int32_t capacity) noexcept {
    // Capacity only grows, so a smaller request succeeds without doing anything.
    if (capacity <= capacity_) {
        return true;
    }
    // All three arrays are obtained before any member changes. If one is missing, the sequence
    // keeps its old arrays and capacity.
    auto stops = Engine_array<Stop*>::allocate(size_t(capacity), true);
    auto arrival = Engine_array<double>::allocate(size_t(capacity));
    auto departure = Engine_array<double>::allocate(size_t(capacity));
    if (!stops || !arrival || !departure) {
        return false;
    }
    // The stops move along so that a held sequence stays intact.
    std::copy_n(stops_.get(), count_, stops.get());
    // The arrival and departure arrays are scratch space for trial insertions, refilled by each
    // use, so their old contents are not copied.
    stops_ = std::move(stops);
    arrival_ = std::move(arrival);
    departure_ = std::move(departure);
    capacity_ = capacity;
    return true;
}

bool Route_segment::replace_depot_stops() noexcept {
    Depot_stop* start = route_->start_depot->make_stop(route_->start_service_time);
    // The end stop is made only when the start stop exists. Members are replaced once both are
    // there, so a failure keeps the old pair and drops the new start stop.
    Depot_stop* end = start ? route_->end_depot->make_stop(route_->end_service_time) : nullptr;
    if (!end) {
        if (start) {
            start->drop_ref();
        }
        return false;
    }
    start_depot_ = Ref<Depot_stop>::adopt(start);
    end_depot_ = Ref<Depot_stop>::adopt(end);
    return true;
}

// Copies.

Route_segment* Route_segment::clone(const Route_segment& source) noexcept {
    // Makes an independent copy for trials. The summary, totals and schedule count are taken over
    // instead of being computed again, so the source should be evaluated before it is cloned. A
    // failure at any step returns null and destroys the partial copy.
    void* block = platform::mem::Allocate(sizeof(Route_segment));
    if (!block) {
        return nullptr;
    }
    Engine_ptr<Route_segment> copy(::new (block) Route_segment(*source.route_));
    copy->no_loads_ = source.no_loads_;
    copy->last_loaded_break_ = source.last_loaded_break_;
    copy->summary_ = source.summary_;
    copy->schedules_ = source.schedules_;
    // A held stop can add two entries, its own clone and a clone of an unheld partner. For 5 stops
    // that is room for 11, and the extra one keeps the size above zero.
    copy->kept_ = Engine_array<Stop*>::allocate(size_t(2 * source.count_ + 1));
    if (!copy->kept_ || !copy->make_vectors() || !copy->reserve(source.capacity_) ||
        !copy->copy_stops_from(source)) {
        return nullptr;
    }
    // The copied breaks point at the source's stops until they are placed in the copy; the bits were the
    // source's to report.
    std::ignore = copy->update_break_positions();
    copy->loaded_total_.copy_from(source.loaded_total_);
    copy->unloaded_total_.copy_from(source.unloaded_total_);
    copy->paired_total_.copy_from(source.paired_total_);
    copy->minimum_free_.copy_from(source.minimum_free_);
    // A copy without its zone or its time-window algorithm would price its changes wrongly: it fails
    // instead.
    if (source.tw_algo_) {
        copy->tw_algo_.reset(source.tw_algo_->clone(*copy));
        if (!copy->tw_algo_) {
            return nullptr;
        }
    }
    if (source.zone_) {
        copy->zone_.reset(source.zone_->clone());
        if (!copy->zone_) {
            return nullptr;
        }
    }
    return copy.release();
}

// Clones the depots, then all breaks, then the stops in order, and finally ties the pairs together
// inside the copy. On false the partial copy is left to the destructor.
bool Route_segment::copy_stops_from(const Route_segment& source) noexcept {
    start_depot_ = Ref<Depot_stop>::adopt(static_cast<Depot_stop*>(source.start_depot_->clone(this)));
    end_depot_ = Ref<Depot_stop>::adopt(
        start_depot_ ? static_cast<Depot_stop*>(source.end_depot_->clone(this)) : nullptr);
    if (!end_depot_) {
        return false;
    }
    // The breaks that the source does not hold are cloned too, in the same order, so that an index
    // into the breaks means the same one in both sequences.
    for (int32_t i = 0; i < source.break_count_; ++i) {
        breaks_[i] = Ref<Break_stop>::adopt(static_cast<Break_stop*>(source.breaks_[i]->clone(this)));
        if (!breaks_[i]) {
            return false;
        }
        // Only the breaks the copy takes below are held by it; the others stay free to insert.
        breaks_[i]->owner_ = nullptr;
        breaks_[i]->position = kNoIndex;
        ++break_count_;
    }
    int32_t nextBreak = 0;
    for (int32_t i = 0; i < source.count_; ++i) {
        const Stop* original = source.stops_[i];
        Stop* copy = nullptr;
        if (original == source.start_depot_) {
            copy = start_depot_;
        } else if (original == source.end_depot_) {
            // Depots and breaks already have their clones, so the copy only takes them. Each break
            // met in the sequence uses up the next entry of the break array.
            copy = end_depot_;
        } else if (original->kind() == kBreakStop && nextBreak < break_count_) {
            copy = breaks_[nextBreak++];
        } else {
            copy = original->clone(this);
            if (!copy) {
                return false;
            }
            // take adds a reference of its own. The one from cloning then goes to keep, which
            // stores it for order stops and drops it for others.
            take(copy, i);
            ++count_;
            keep(copy);
            continue;
        }
        take(copy, i);
        ++count_;
    }
    // Pairs are relinked inside the copy: a partner held at the same position gets the clone there,
    // one that the source did not hold gets a fresh unheld clone.
    for (int32_t i = 0; i < count_; ++i) {
        if (stops_[i]->kind() == kOrderStop) {
            static_cast<Order_stop*>(stops_[i])->related_after_stop = nullptr;
        }
    }
    for (int32_t i = 0; i < count_; ++i) {
        if (stops_[i]->kind() != kOrderStop) {
            continue;
        }
        auto* copy = static_cast<Order_stop*>(stops_[i]);
        const Order_stop* partner = static_cast<const Order_stop*>(source.stops_[i])->related_before_stop;
        if (!partner) {
            continue;
        }
        Order_stop* linked = nullptr;
        // Positions agree in both sequences, so a partner held at 2 in the source is represented
        // by the copy's stop at 2. It is used only if no other stop was linked to it.
        if (partner->owner() == &source && stops_[partner->position]->kind() == kOrderStop &&
            !static_cast<Order_stop*>(stops_[partner->position])->related_after_stop) {
            linked = static_cast<Order_stop*>(stops_[partner->position]);
        } else {
            linked = static_cast<Order_stop*>(partner->clone(nullptr));
            if (!linked) {
                return false;
            }
            linked->owner_ = nullptr;
            linked->position = kNoIndex;
            linked->related_before_stop = nullptr;
            linked->related_after_stop = nullptr;
            keep(linked);
        }
        // Both directions are set so that neither stop of the pair points out of the copy.
        copy->related_before_stop = linked;
        linked->related_after_stop = copy;
    }
    if (source.first_order_) {
        // The end markers are carried over by position, since pointers of the source would name
        // stops that the copy does not hold.
        first_order_ = stops_[source.first_order_->position];
        last_order_ = stops_[source.last_order_->position];
    }
    return true;
}

// Holding stops.

void Route_segment::keep(Stop* stop) noexcept {
    // Order stops stay alive until the copy is destroyed, even after a trial removes them, because
    // a partner may still point at them. Other stops live only as long as the sequence holds them.
    if (stop->kind() == kOrderStop) {
        kept_[kept_count_++] = stop;
    } else {
        stop->drop_ref();
    }
}

// Puts a stop into an entry that must be free already. It does not move the others or change the
// count, which is left to the caller.
void Route_segment::take(Stop* stop, int32_t position) noexcept {
    stop->add_ref();
    stop->owner_ = this;
    stop->position = position;
    stops_[position] = stop;
    stop->prepare_for_route();
}

void Route_segment::let_go(Stop* stop) noexcept {
    stop->owner_ = nullptr;
    stop->position = kNoIndex;
    // The reference goes last, since it may be the final one and the stop must not be written to
    // afterwards.
    stop->drop_ref();
}

void Route_segment::renumber(int32_t from) noexcept {
    for (int32_t i = from; i < count_; ++i) {
        stops_[i]->position = i;
    }
}

// Inserts the stop at the position written on it, which the caller must have checked, along with
// room for one more. With 4 stops and position 2, entries 2 and 3 move to 3 and 4.
void Route_segment::take_in(Stop* stop) noexcept {
    const int32_t at = stop->position;
    std::copy_backward(stops_ + at, stops_ + count_, stops_ + count_ + 1);
    ++count_;
    take(stop, at);
    renumber(at + 1);
}

// The array is closed and renumbered before the stop is let go, so no entry refers to a stop that
// may be gone.
void Route_segment::take_out(int32_t position) noexcept {
    Stop* stop = stops_[position];
    std::copy(stops_ + position + 1, stops_ + count_, stops_ + position);
    --count_;
    stops_[count_] = nullptr;
    renumber(position);
    let_go(stop);
}

// Resets the sequence to its depots and breaks. A sequence whose summary still counts orders is
// refused, since clearing it would silently unroute them.
uint32_t Route_segment::init_empty() noexcept {
    if (summary_.orders.order_count > 0) {
        return violation::kInternal;
    }
    if (break_count_ + 2 > capacity_) {
        return violation::kInternal;
    }
    clear();
    take(start_depot_, count_++);
    for (int32_t i = 0; i < break_count_; ++i) {
        take(breaks_[i], count_++);
    }
    take(end_depot_, count_++);
    for (int32_t i = 0; i < count_; ++i) {
        stops_[i]->leg_time = 0.0;
        stops_[i]->leg_distance = 0.0;
    }
    // Without breaks the only leg is the one into the end depot. With breaks this query is skipped
    // and only update_break_positions is called.
    uint32_t bits = break_count_ == 0 ? update_stop_times(count_ - 1) : 0;
    bits |= update_break_positions();
    return bits ? bits : evaluate(true);
}

void Route_segment::clear() noexcept {
    for (int32_t i = 0; i < count_; ++i) {
        Stop* stop = stops_[i];
        // The entry is emptied before the stop is released, so that the array never holds a
        // released stop.
        stops_[i] = nullptr;
        let_go(stop);
    }
    count_ = 0;
    summary_ = Sequence_summary{};
    summary_.times.earliest_outbound = 0.0;
    first_order_ = nullptr;
    last_order_ = nullptr;
    // The destructor also comes through here when create failed before the vectors were made, so
    // they are tested first.
    if (loaded_total_.made()) {
        Zero(loaded_total_);
        Zero(unloaded_total_);
        Zero(paired_total_);
        minimum_free_.copy_from(route_->capacity);
    }
}

// Takes an unheld stop whose position the caller has set, between 1 and the position of the end
// depot. A nonzero result other than from the entry test leaves the stop in place, so the caller
// must remove it to undo the insertion.
uint32_t Route_segment::insert_stop(Stop* stop) noexcept {
    if (!stop || stop->owner() || count_ < 2 || count_ >= capacity_ || stop->position < 1 ||
        stop->position > count_ - 1) {
        return violation::kInternal;
    }
    const int32_t at = stop->position;
    take_in(stop);
    // Only the legs into the new stop and into its successor have a new predecessor. Breaks are
    // placed after that, and evaluation runs only if all of this is clean of violations.
    const uint32_t bits = update_stop_times(at) | update_stop_times(at + 1) | update_break_positions();
    return bits ? bits : evaluate(true);
}

uint32_t Route_segment::remove_stop_at(int32_t position, int32_t* renewalPositions) noexcept {
    if (position < 1 || position >= count_ - 1) {
        return violation::kInternal;
    }
    if (renewalPositions) {
        for (int32_t i = 0; i < count_; ++i) {
            if (stops_[i]->kind() == kRenewalStop) {
                // Remembers the positions before the removal, because drop_redundant_renewals
                // reports visits by where the caller last saw them.
                stops_[i]->slot_id = i;
            }
        }
    }
    take_out(position);
    if (renewalPositions) {
        renewalPositions[0] = kNoIndex;
    }
    int32_t at = position;
    // Taking a stop out can leave a trip with nothing in it, and the renewal that closed it is
    // then dropped too.
    const int32_t dropped = drop_redundant_renewals(position, renewalPositions, &at);
    const uint32_t bits =
        (dropped == 0 ? update_stop_times(position) : recompute_legs(std::min(at, count_ - 1))) |
        update_break_positions();
    return bits ? bits : evaluate(true);
}

// Inserts several stops in one pass, each at its position in the finished sequence. All stops are
// checked before the first is taken, so kInternal from the checks means that nothing changed.
uint32_t Route_segment::insert_stops(int32_t n, Stop* const* stops) noexcept {
    if (n <= 0) {
        return 0;
    }
    if (count_ < 2 || count_ + n > capacity_) {
        return violation::kInternal;
    }
    // Final positions, ascending, between the depots of the merged sequence.
    for (int32_t k = 0; k < n; ++k) {
        if (!stops[k] || stops[k]->owner() || stops[k]->position < 1 || stops[k]->position > count_ + n - 2 ||
            (k > 0 && stops[k]->position <= stops[k - 1]->position)) {
            return violation::kInternal;
        }
    }
    // Backward merge: each stop lands on its final position, the held ones fill the rest in order.
    int32_t source = count_ - 1;
    int32_t next = n - 1;
    for (int32_t target = count_ + n - 1; target >= 0; --target) {
        if (next >= 0 && stops[next]->position == target) {
            Stop* stop = stops[next--];
            stops_[target] = stop;
            take(stop, target);
        } else {
            stops_[target] = stops_[source--];
        }
    }
    count_ += n;
    renumber(0);
    // The new stops may lie anywhere, so all legs are queried again instead of working out which
    // ones changed.
    const uint32_t bits = recompute_legs(1) | update_break_positions();
    return bits ? bits : evaluate(true);
}

void Route_segment::copy_quantities(Stop* to, const Stop* from) noexcept {
    for (int32_t v = 0; v < 4; ++v) {
        to->work[v].copy_from(from->work[v]);
    }
}

// Inserts neighbouring stops with no travel between them: only the legs into the run and out of it
// are queried. The order sums and loads are not recomputed, so the result holds only for stops
// that change neither.
uint32_t Route_segment::insert_stop_run(int32_t n, Stop* const* stops, int32_t position) noexcept {
    if (n <= 0 || count_ < 2 || count_ + n > capacity_ || position < 1 || position > count_ - 1) {
        return violation::kInternal;
    }
    std::copy_backward(stops_ + position, stops_ + count_, stops_ + count_ + n);
    for (int32_t k = 0; k < n; ++k) {
        take(stops[k], position + k);
        stops[k]->leg_time = 0.0;
        stops[k]->leg_distance = 0.0;
    }
    count_ += n;
    renumber(position + n);
    const uint32_t bits =
        update_stop_times(position) | update_stop_times(position + n) | update_break_positions();
    // The new stops take the load values of the stop after the run, since update_loads is not
    // called here. This needs that stop to have valid values from an earlier evaluation.
    for (int32_t k = 0; k < n; ++k) {
        copy_quantities(stops[k], stops_[position + n]);
    }
    return bits | schedule();
}

// Removes a group of held stops together with the renewals that become pointless. Every stop is
// checked before the first entry changes. With sums false the order sums keep their old values,
// which the caller must then deal with.
uint32_t Route_segment::remove_stop_set(
    int32_t n, Stop* const* stops, int32_t* callerPosition, int32_t* renewalPositions, bool sums) noexcept {
    for (int32_t k = 0; k < n; ++k) {
        if (!stops[k] || stops[k]->owner() != this || stops[k]->position < 1 ||
            stops[k]->position >= count_ - 1) {
            return violation::kInternal;
        }
    }
    if (renewalPositions) {
        for (int32_t i = 0; i < count_; ++i) {
            if (stops_[i]->kind() == kRenewalStop) {
                stops_[i]->slot_id = i;
            }
        }
    }
    int32_t first = count_;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t at = stops[k]->position;
        first = std::min(first, at);
        if (callerPosition && at < *callerPosition) {
            --*callerPosition;
        }
        // An empty entry marks a removed stop for the compaction below, so no second list is
        // needed.
        stops_[at] = nullptr;
    }
    // Compacts in one pass; the removed stops were marked by an empty entry.
    int32_t kept = first;
    // With 7 stops and 2 and 4 removed, the stops 3, 5 and 6 slide to 2, 3 and 4. Entries before
    // the first removal are not touched.
    for (int32_t i = first; i < count_; ++i) {
        if (stops_[i]) {
            stops_[kept++] = stops_[i];
        }
    }
    // Releasing clears the position of a stop, so it waits until the positions have been read and
    // the array closed.
    for (int32_t k = 0; k < n; ++k) {
        let_go(stops[k]);
    }
    for (int32_t i = kept; i < count_; ++i) {
        stops_[i] = nullptr;
    }
    count_ = kept;
    renumber(first);
    if (renewalPositions) {
        std::fill_n(renewalPositions, n, kNoIndex);
    }
    drop_redundant_renewals(first, renewalPositions, callerPosition);
    const uint32_t bits = recompute_legs(std::min(first, count_ - 1)) | update_break_positions();
    return bits ? bits : evaluate(sums);
}

// Puts one stop in and takes another out with a single evaluation. The position of the stop put
// back counts while the other is still held, and one spare entry is needed because both are held
// for a moment. Sequences with breaks or renewals are refused, as this path neither moves breaks
// nor drops visits.
uint32_t Route_segment::exchange_stop(Stop* back, Stop* out) noexcept {
    if (!back || back->owner() || !out || out->owner() != this || break_count_ > 0 ||
        route_->renewal_count() > 0 || count_ < 3 || count_ >= capacity_ || back->position < 1 ||
        back->position > count_ - 1 || out->position < 1 || out->position >= count_ - 1) {
        return violation::kInternal;
    }
    take_in(back);
    // Read after the insertion, which may have moved this stop up by one.
    const int32_t gone = out->position;
    take_out(gone);
    // Only the legs into the stop put back, out of it and across the gap change: every other stop follows
    // the stop it followed before.
    const int32_t b = back->position;
    uint32_t bits = update_stop_times(b) | update_stop_times(b + 1);
    // If the stop put back ends at 2 and the gap is at 5, the legs 2, 3 and 5 are refreshed. A gap
    // at 3 is already covered by the leg into its successor.
    if (gone != b + 1) {
        bits |= update_stop_times(gone);
    }
    bits |= update_break_positions();
    return bits ? bits : evaluate(true);
}

uint32_t Route_segment::remove_renewals() noexcept {
    int32_t first = count_;
    // Going backwards keeps the positions still to be visited unchanged by each removal, and
    // leaves first at the lowest one removed.
    for (int32_t i = count_ - 2; i > 0; --i) {
        if (stops_[i]->kind() == kRenewalStop) {
            take_out(i);
            first = i;
        }
    }
    // After a removal first is below the new count, because the end depot still follows it.
    // Equality therefore means that nothing was removed, and the last evaluation still stands.
    if (first == count_) {
        return 0;
    }
    const uint32_t bits = recompute_legs(std::min(first, count_ - 1)) | update_break_positions();
    return bits ? bits : evaluate(true);
}

// Moves a held stop so that it ends at q, a position in the finished order. Equal positions return
// 0 without a new schedule.
uint32_t Route_segment::move_stop(Stop* stop, int32_t q) noexcept {
    const int32_t p = stop->position;
    if (stop->owner() != this || q < 1 || q > count_ - 2 || p < 1 || p > count_ - 2) {
        return violation::kInternal;
    }
    if (p == q) {
        return 0;
    }
    if (p < q) {
        std::copy(stops_ + p + 1, stops_ + q + 1, stops_ + p);
    } else {
        std::copy_backward(stops_ + q, stops_ + p, stops_ + p + 1);
    }
    stops_[q] = stop;
    renumber(std::min(p, q));
    // These four cover both directions. From 2 to 5 the changed legs are 5, 6 and the gap at 2;
    // from 5 to 2 they are 2, 3 and the gap at 6. Refreshing one that did not change does no harm.
    for (int32_t at : {p, p + 1, q, q + 1}) {
        if (at >= 1 && at < count_) {
            refresh_leg(at);
        }
    }
    const uint32_t bits = update_break_positions();
    // Loads are not recomputed: the moved stop takes over the values of its new successor, and
    // only the times are redone. That is right only for a stop that carries no load, such as a
    // break.
    copy_quantities(stop, stops_[q + 1]);
    return bits | schedule();
}

// Changes nothing but the two entries and their positions. Legs, times and summary are stale
// afterwards until the caller refreshes them, as eval_reversal does.
bool Route_segment::swap_stops(int32_t i, int32_t j) noexcept {
    if (i < 1 || j < 1 || i > count_ - 2 || j > count_ - 2) {
        return false;
    }
    std::swap(stops_[i], stops_[j]);
    stops_[i]->position = i;
    stops_[j]->position = j;
    return true;
}

// Gives the order block the sequence would have with the extra stops, built on the last sums and
// without changing anything. Each stop passed in raises the order count, so only order stops
// should be given.
void Route_segment::summary_with_stops(int32_t n, Stop* const* stops, Order_block& record) const noexcept {
    record = summary_.orders;
    record.order_count += n;
    if (zone_) {
        record.zone_penalty = zone_->evaluate_with(stops, n, record.zone_value1, record.zone_value2);
    }
    for (int32_t k = 0; k < n; ++k) {
        record.service_sum += stops[k]->service_time;
        if (stops[k]->kind() == kOrderStop) {
            record.revenue_sum += static_cast<const Order_stop*>(stops[k])->order().revenue;
        }
        // Only the second stop of a pair has a related stop before it, so a pair adds two orders
        // but one routed pair.
        if (stops[k]->related_before()) {
            ++record.routed_pairs;
        }
    }
}

// An insertion can change the service time of held stops, and the workspace lists those changes.
// If a position is listed more than once the last entry wins; a position that is not listed keeps
// the time on the stop.
double Route_segment::trial_service_time(int32_t position) const noexcept {
    double service = stops_[position]->service_time;
    for (const Change_list& list : workspace.changes) {
        for (int32_t k = 0; k < list.count; ++k) {
            if (list.entries[k].position == position) {
                service = list.entries[k].service_time;
            }
        }
    }
    return service;
}

// Second step of a trial insertion: time windows and transit limits. It reads the legs and service
// changes from the workspace, which must belong to the same stop and position, and leaves the
// sequence itself unchanged.
uint32_t Route_segment::evaluate_stop_insertion(Stop* stop, int32_t position, Time_block& record) noexcept {
    const Time_block& t = summary_.times;
    // These fields start again from the last summary, so what an earlier step left in them does
    // not count.
    record.violated_stops = t.violated_stops;
    record.total_violation = t.total_violation;
    record.total_wait = t.total_wait;
    record.trips = t.trips;
    record.longest_trip_time = t.longest_trip_time;
    record.longest_trip_distance = t.longest_trip_distance;
    const Stop* before = stop->related_before();
    const Stop* after = stop->related_after();
    Tw_insertion trial;
    trial.stop = stop;
    trial.position = position;
    trial.leg_in = workspace.leg_in_time;
    trial.leg_out = workspace.leg_out_time;
    trial.before = &workspace.changes[0];
    trial.after = &workspace.changes[1];
    trial.result = &record;
    // Without a routed pair, and with no partner of the new stop in this sequence, no transit time
    // can be exceeded. The arrival and departure arrays are then not needed.
    if (summary_.orders.routed_pairs == 0 && !(before && before->owner() == this) &&
        !(after && after->owner() == this)) {
        // Only the time-window algorithm, when the sequence has one, looks further.
        return tw_algo_ ? tw_algo_->evaluate_insertion(trial) : 0u;
    }
    if (position < 1 || position >= count_) {
        return violation::kInternal;
    }
    double arrival = 0.0;
    double departure = 0.0;
    if (tw_algo_) {
        // The arrays hold the sequence with the stop in place, which a full sequence cannot take.
        if (count_ + 1 > capacity_) {
            return violation::kInternal;
        }
        trial.arrivals = arrival_;
        trial.departures = departure_;
        trial.stop_arrival = &arrival;
        trial.stop_departure = &departure;
        const uint32_t bits = tw_algo_->evaluate_insertion(trial);
        if (bits) {
            return bits;
        }
        // The arrays include the new stop, so its position is passed on for the index shift.
        return check_trial_transit(stop, arrival, departure, record, position);
    }
    // Times along the sequence with the stop virtually before the position.
    double time = std::max(route_->earliest_start, record.latest_inbound);
    for (int32_t i = 0; i < count_; ++i) {
        double leg = stops_[i]->leg_time;
        // The new stop comes before the held stop at this position: its own leg and service
        // advance the clock, and the held stop is then reached by the outgoing leg instead of its
        // stored one.
        if (i == position) {
            arrival = time + workspace.leg_in_time;
            departure = arrival + stop->service_time;
            time = departure;
            leg = workspace.leg_out_time;
        }
        // A break adds only its service time here. Its leg is not added to the clock, just as in
        // schedule.
        arrival_[i] = stops_[i]->kind() == kBreakStop ? time : time + leg;
        departure_[i] = arrival_[i] + trial_service_time(i);
        time = departure_[i];
    }
    if (departure_[count_ - 1] > record.earliest_outbound) {
        return violation::kInboundOutbound;
    }
    // These arrays are indexed by held positions only, which kNoIndex tells the check.
    return check_trial_transit(stop, arrival, departure, record, kNoIndex);
}

uint32_t Route_segment::check_trial_transit(
    Stop* stop, double arrival, double departure, Time_block& record, int32_t inserted) noexcept {
    // The arrays are indexed by the position with the stop in place when it was inserted there.
    const int32_t shift = inserted == kNoIndex ? count_ : inserted;
    auto arrivalAt = [&](int32_t j) {
        return arrival_[j < shift ? j : j + 1];
    };
    auto departureAt = [&](int32_t j) {
        return departure_[j < shift ? j : j + 1];
    };
    // Adds the penalty of one pair or refuses it beyond its limit; a transit time equal to the
    // limit passes. The orders are marked only for pairs that the new stop belongs to.
    auto limit = [&](Stop* later, double transit, Stop* mark) {
        if (transit > later->max_transit_time()) {
            if (mark) {
                MarkTransit(later);
                MarkTransit(mark);
            }
            return false;
        }
        record.transit_penalty += later->transit_penalty(*route_, transit);
        return true;
    };
    Stop* before = stop->related_before();
    if (before && before->owner() == this && !limit(stop, arrival - departureAt(before->position), before)) {
        return violation::kTransit;
    }
    Stop* after = stop->related_after();
    if (after && after->owner() == this && !limit(after, arrivalAt(after->position) - departure, stop)) {
        return violation::kTransit;
    }
    // The new stop also delays the stops behind it, so a pair that encloses it can break its limit
    // although the stop itself is in no pair. All pairs held here are checked again.
    for (int32_t i = 0; i < count_; ++i) {
        Stop* held = stops_[i];
        Stop* first = held->related_before();
        if (first && first->owner() == this &&
            !limit(held, arrivalAt(i) - departureAt(first->position), nullptr)) {
            return violation::kTransit;
        }
    }
    return 0;
}

int32_t Route_segment::drop_redundant_renewals(int32_t from,
                                               int32_t* positions,
                                               int32_t* callerPosition) noexcept {
    if (route_->renewal_count() == 0) {
        return 0;
    }
    int32_t removed = 0;
    auto drop = [&](int32_t i) {
        if (positions) {
            positions[removed] = stops_[i]->slot_id;
        }
        if (callerPosition && *callerPosition > i) {
            --*callerPosition;
        }
        take_out(i);
        ++removed;
    };
    // Breaks do not make a trip, so they are skipped when looking back for the end of the previous
    // one.
    auto previousTripEnd = [&](int32_t i) {
        for (int32_t k = i - 1; k >= 0; --k) {
            if (stops_[k]->kind() != kBreakStop) {
                return TripEnd(stops_[k]);
            }
        }
        return false;
    };
    // After a drop the next stop has slid into i, so the index stays. A renewal right after the
    // start depot goes too, as does the second of two with only breaks between them.
    for (int32_t i = std::max(from, 1); i < count_ - 1;) {
        if (stops_[i]->kind() == kRenewalStop && previousTripEnd(i)) {
            drop(i);
        } else {
            ++i;
        }
    }
    // Looks back from the end depot to the last stop that is no break. If it is a renewal, the
    // trip after it would be empty and it is dropped.
    for (int32_t k = count_ - 2; k > 0; --k) {
        if (stops_[k]->kind() == kBreakStop) {
            continue;
        }
        if (stops_[k]->kind() == kRenewalStop) {
            drop(k);
        }
        break;
    }
    return removed;
}

// Registers a break for this sequence and shares its reference. The break is not held until
// init_empty or a loading or inserting call takes it.
bool Route_segment::add_break_stop(Break_stop* stop) noexcept {
    if (!stop || break_count_ >= kMaxBreaks) {
        return false;
    }
    breaks_[break_count_++] = Ref<Break_stop>::share(stop);
    return true;
}

// The sequence owns the zone from here on. The zone penalty in the order block stays that of the
// last sums until sum_orders runs again.
void Route_segment::set_zone(Zone* zone) noexcept {
    zone_.reset(zone);
}

uint32_t Route_segment::break_kind() const noexcept {
    return break_count_ == 0 ? 1u : uint32_t(breaks_[0]->brk().kind());
}

// Loading pre-assigned stops.

bool Route_segment::begin_load_stops() noexcept {
    // Loading starts only on an empty sequence and only once. The start depot goes in now, and
    // end_load_stops adds the end depot.
    if (loading_ || count_ > 0) {
        return false;
    }
    loading_ = 1;
    last_loaded_break_ = -1;
    take(start_depot_, 0);
    count_ = 1;
    return true;
}

// Appends the next stop by kind and id, and returns null when there is no such stop, when another
// sequence holds it, or when room runs out. Legs and times are not set until end_load_stops.
Stop* Route_segment::stop_for_load(uint32_t kind, uint32_t id) noexcept {
    // One entry is kept free for the end depot, so a capacity of 10 takes no further stop once 9
    // are held.
    if (count_ >= capacity_ - 1) {
        return nullptr;
    }
    Stop* stop = nullptr;
    bool made = false;
    switch (kind) {
        case kOrderStop: {
            const Order* order = route_->folder()->orders().find(int32_t(id));
            if (!order || !order->stop || order->stop->owner()) {
                return nullptr;
            }
            stop = order->stop;
            break;
        }
        case kBreakStop:
            // Breaks load in their own order: a break out of turn consumes that turn and is refused.
            if (last_loaded_break_ + 1 >= break_count_) {
                return nullptr;
            }
            ++last_loaded_break_;
            if (breaks_[last_loaded_break_]->object_id() != id) {
                return nullptr;
            }
            stop = breaks_[last_loaded_break_];
            break;
        case kRenewalStop: {
            Renewal* renewal = route_->get_renewal(int32_t(id));
            stop = renewal ? renewal->make_stop(this) : nullptr;
            if (!stop) {
                return nullptr;
            }
            made = true;
            break;
        }
        default:
            return nullptr;
    }
    take(stop, count_++);
    if (made) {
        // The maker's reference becomes the sequence's.
        stop->drop_ref();
    }
    return stop;
}

// Takes back the stop appended last. The start depot is never removed, as the count must stay
// above 1.
void Route_segment::unload_last() noexcept {
    if (loading_ && count_ > 1) {
        --count_;
        Stop* stop = stops_[count_];
        stops_[count_] = nullptr;
        let_go(stop);
    }
}

uint32_t Route_segment::check_loading_order() const noexcept {
    uint32_t bits = 0;
    bool orderSeen = false;
    bool lastAnchorSeen = false;
    for (int32_t i = 1; i < count_ - 1; ++i) {
        if (stops_[i]->kind() != kOrderStop) {
            continue;
        }
        const auto* stop = static_cast<const Order_stop*>(stops_[i]);
        const Order& order = stop->order();
        // A paired order needs its first order in this same sequence. Only its presence is
        // checked, not that it comes earlier.
        if (order.related_before &&
            (!order.related_before->stop || order.related_before->stop->owner() != this)) {
            bits |= violation::kPairApart;
        }
        // Wrong are a first-anchored order after any other order, and any order at all after a
        // last-anchored one. The scan goes on, so that the result reports both kinds of reason.
        if ((order.anchor == Order::kAnchorFirst && orderSeen) || lastAnchorSeen) {
            bits |= violation::kAnchor;
        }
        lastAnchorSeen = lastAnchorSeen || order.anchor == Order::kAnchorLast;
        orderSeen = true;
    }
    return bits;
}

uint32_t Route_segment::end_load_stops() noexcept {
    // If at least one break was loaded, the later ones are added before the end depot: with 3
    // breaks and only the first loaded, 2 are added and room for 3 more stops is needed. If none
    // was loaded, none is added.
    const int32_t laterBreaks = last_loaded_break_ >= 0 ? break_count_ - 1 - last_loaded_break_ : 0;
    if (count_ + laterBreaks + 1 > capacity_) {
        return violation::kInternal;
    }
    if (last_loaded_break_ >= 0) {
        for (int32_t i = last_loaded_break_ + 1; i < break_count_; ++i) {
            take(breaks_[i], count_++);
        }
    }
    take(end_depot_, count_++);
    // The order sums come first, so that the route's count check sees the loaded orders on every path.
    sum_orders();
    uint32_t bits = check_loading_order();
    start_depot_->leg_time = 0.0;
    start_depot_->leg_distance = 0.0;
    bits |= recompute_legs(1);
    bits |= update_break_positions();
    // With bad order, legs or breaks the sequence is not evaluated, but the stops stay loaded and
    // loading_ stays set.
    if (bits) {
        return bits;
    }
    bits = evaluate(true);
    loading_ = 0;
    return bits;
}

// Evaluation.

uint32_t Route_segment::update_stop_times(int32_t position) noexcept {
    // Needs a position of at least 1, because the leg runs from the stop before it.
    Stop* b = stops_[position];
    const uint32_t from = stops_[position - 1]->node_id();
    const uint32_t to = b->node_id();
    double time = 0.0;
    double distance = 0.0;
    // A stop without a node, or a route without impedances, gets a leg of zero instead of a
    // failure.
    if (from != kNoNode && to != kNoNode && route_->impedance()) {
        route_->impedance()->query(from, to, time, distance);
    }
    b->leg_time = time;
    b->leg_distance = distance;
    // Negative values are stored as well as reported, so callers must look at the bits before they
    // use the leg.
    return (time < 0.0 ? violation::kNegativeTime : 0u) |
           (distance < 0.0 ? violation::kNegativeDistance : 0u);
}

uint32_t Route_segment::recompute_legs(int32_t from) noexcept {
    uint32_t bits = 0;
    // The start depot has no leg into it, so the work begins at 1 even for a smaller argument.
    for (int32_t i = std::max(from, 1); i < count_; ++i) {
        bits |= update_stop_times(i);
    }
    return bits;
}

// Rebuilds the order block from nothing. The zone is evaluated after the reset, since its values
// are written into the same block.
void Route_segment::sum_orders() noexcept {
    Order_block& s = summary_.orders;
    s = Order_block{};
    if (zone_) {
        s.zone_penalty = zone_->evaluate(stops_, count_, s.zone_value1, s.zone_value2);
    }
    for (int32_t i = 1; i < count_ - 1; ++i) {
        if (stops_[i]->kind() != kOrderStop) {
            continue;
        }
        const auto* stop = static_cast<const Order_stop*>(stops_[i]);
        ++s.order_count;
        s.service_sum += stop->service_time;
        s.revenue_sum += stop->order().revenue;
        // The pair is counted at its second stop, so once, and only if the first stop is held by a
        // sequence.
        if (stop->related_before() && stop->related_before()->owner()) {
            ++s.routed_pairs;
        }
    }
}

// Brings the summary up to date after an edit: order sums, times, loads, then depot totals. The
// result is 0 for a feasible sequence, and otherwise the bits of what failed. With sums false the
// caller vouches that the order block still holds.
uint32_t Route_segment::evaluate(bool sums) noexcept {
    if (sums) {
        sum_orders();
    }
    // Only a feasible sequence names its first and last order stops; a failed evaluation names none, so
    // that no stop that has left the sequence stays named.
    first_order_ = nullptr;
    last_order_ = nullptr;
    const uint32_t timing = schedule();
    if (timing == violation::kInternal) {
        return timing;
    }
    // The loads are worked out even when the times failed, so that both kinds of reason reach the
    // caller. Only an internal failure returns at once.
    const uint32_t loads = update_loads();
    if (loads == violation::kInternal) {
        return loads;
    }
    if (timing | loads) {
        return timing | loads;
    }
    // Reached by feasible sequences only; after a failure the totals keep their previous values.
    sum_depot_quantities();
    for (int32_t i = 1; i < count_ - 1; ++i) {
        if (stops_[i]->kind() == kOrderStop) {
            first_order_ = first_order_ ? first_order_ : stops_[i];
            last_order_ = stops_[i];
        }
    }
    return 0;
}

// Sets the service starts and the time block from the stored legs. The checks run in stages and
// return at the first stage that fails, so the fields of later stages are filled only when the
// earlier ones passed.
uint32_t Route_segment::schedule() noexcept {
    ++schedules_;
    Time_block& t = summary_.times;
    // The two bounds survive the reset, so that an empty sequence keeps what clear gave it. With
    // stops held they are worked out again just below.
    const double inbound = t.latest_inbound;
    const double outbound = t.earliest_outbound;
    t = Time_block{};
    t.latest_inbound = inbound;
    t.earliest_outbound = outbound;
    if (count_ == 0) {
        return 0;
    }
    t.latest_inbound = 0.0;
    t.earliest_outbound = kOpen;
    for (int32_t i = 0; i < count_; ++i) {
        // The common window of all stops is the latest of their starts and the earliest of their
        // ends: starts of 8 and 9 give 9, ends of 17 and 16 give 16.
        t.latest_inbound = std::max(t.latest_inbound, stops_[i]->earliest_route_start());
        t.earliest_outbound = std::min(t.earliest_outbound, stops_[i]->latest_route_end());
    }
    const Route& route = *route_;
    if (t.latest_inbound > t.earliest_outbound || t.latest_inbound > route.latest_start ||
        t.earliest_outbound < route.earliest_start) {
        return violation::kInboundOutbound;
    }
    const double start = std::max(route.earliest_start, t.latest_inbound);
    double acc = 0.0;
    for (int32_t i = 0; i < count_; ++i) {
        Stop* stop = stops_[i];
        stop->wait_time = 0.0;
        stop->violation_time = 0.0;
        if (stop->kind() == kBreakStop) {
            const auto* b = static_cast<const Break_stop*>(stop);
            if (!tw_algo_) {
                stop->service_start = start + acc;
            }
            acc += stop->service_time;
            t.unpaid_break_time += b->unpaid_duration;
            // The duration of the break has already advanced the clock. Its placed leg enters the
            // distance and travel sums only if the break lies at a stop boundary.
            if (b->at_stop_boundary()) {
                t.moving_legs += b->placed_leg_time > 0.0 ? 1 : 0;
                t.total_distance += b->placed_leg_distance;
                t.total_travel_time += b->placed_leg_time;
                t.break_slack += b->slack;
            }
            continue;
        }
        if (stop->leg_time > 0.0) {
            ++t.moving_legs;
        }
        acc += stop->leg_time;
        if (!tw_algo_) {
            // With a start at 480, a leg of 20 and 10 of service, the first stop begins at 500,
            // and one a further 15 away begins at 525. With a time-window algorithm these times
            // are left to it.
            stop->service_start = start + acc;
        }
        t.total_distance += stop->leg_distance;
        t.total_travel_time += stop->leg_time;
        acc += stop->service_time;
    }
    t.accumulated_time = acc;
    t.total_time = acc;
    // With depots and breaks only there is no order to drive to, so the stem values stay at their
    // defaults.
    if (count_ > break_count_ + 2) {
        // A break at either end stands for the whole leg it lies on.
        const Stop* first = stops_[1];
        const Stop* last = stops_[count_ - 2]->kind() == kBreakStop ? stops_[count_ - 2] : stops_[count_ - 1];
        t.stem_time = WholeLegTime(first) + WholeLegTime(last);
        t.stem_distance = WholeLegDistance(first) + WholeLegDistance(last);
    }
    // A time-window algorithm tests the end bound on the times it computes.
    const Stop* end = stops_[count_ - 1];
    if (!tw_algo_ && end->service_start + end->service_time > t.earliest_outbound) {
        return violation::kInboundOutbound;
    }
    uint32_t bits = 0;
    // Reaching a limit exactly is allowed. The three are tested together, so that the result names
    // each one exceeded, and before the time-window algorithm, whose work would be wasted on a
    // sequence that fails here.
    bits |= t.accumulated_time > route.MaxTotalTime ? violation::kMaxTotalTime : 0u;
    bits |= t.total_travel_time > route.MaxTotalTravelTime ? violation::kMaxTotalTravelTime : 0u;
    bits |= t.total_distance > route.MaxTotalDistance ? violation::kMaxTotalDistance : 0u;
    if (bits) {
        return bits;
    }
    if (tw_algo_) {
        bits = tw_algo_->schedule();
        if (bits) {
            return bits;
        }
        for (int32_t i = 0; i < count_; ++i) {
            const Stop* stop = stops_[i];
            t.total_wait += stop->wait_time > 0.0 ? stop->wait_time : 0.0;
            if (stop->violation_time > 0.0) {
                ++t.violated_stops;
                t.total_violation += stop->violation_time;
            }
        }
        // Waiting is known only once the algorithm has run, so the total is corrected here from
        // the pure travel and service time.
        t.total_time = t.total_wait + t.accumulated_time;
    }
    // Transit times need the final service starts, so this must come after the time-window
    // algorithm.
    bits = check_transit();
    if (bits) {
        return bits;
    }
    count_trips();
    // Tested last, so that a sequence failing on trip time alone still has a complete summary. The
    // evaluation of renewal visits relies on this.
    return t.longest_trip_time > route.trip_time_limit ? violation::kTripTime : 0u;
}

uint32_t Route_segment::check_transit() noexcept {
    Time_block& t = summary_.times;
    uint32_t bits = 0;
    for (int32_t i = 0; i < count_; ++i) {
        Stop* stop = stops_[i];
        Stop* before = stop->related_before();
        if (!before || !before->owner()) {
            continue;
        }
        // Runs from departure at the first stop to arrival at the second, without the wait there:
        // service starting at 600 after a wait of 15, against a start of 500 with 10 of service,
        // gives 585 - 510 = 75.
        const double transit =
            (stop->service_start - stop->wait_time) - (before->service_start + before->service_time);
        if (transit > stop->max_transit_time()) {
            // The loop does not stop at a failed pair, so each order that is too long under way
            // gets its mark.
            bits = violation::kTransit;
            MarkTransit(stop);
            MarkTransit(before);
        }
        t.transit_penalty += stop->transit_penalty(*route_, transit);
    }
    return bits;
}

// A trip lasts from the end of service at one depot or renewal to the start of service at the
// next. The longest time and the longest distance are taken separately and may come from different
// trips.
void Route_segment::count_trips() noexcept {
    Time_block& t = summary_.times;
    const Stop* first = stops_[0];
    double t0 = first->service_start + first->service_time;
    // Without renewals the whole route is one trip, so the totals already computed can be used.
    if (route_->renewal_count() == 0) {
        t.trips = 1;
        t.longest_trip_distance = t.total_distance;
        t.longest_trip_time = stops_[count_ - 1]->service_start - t0;
        return;
    }
    double d = 0.0;
    for (int32_t i = 1; i < count_; ++i) {
        const Stop* stop = stops_[i];
        d += stop->kind() != kBreakStop                                 ? stop->leg_distance
             : static_cast<const Break_stop*>(stop)->at_stop_boundary() ? WholeLegDistance(stop)
                                                                        : 0.0;
        if (i == count_ - 1 || stop->kind() == kRenewalStop) {
            ++t.trips;
            // Leaving at 480, a renewal begun at 600 that takes 20, and an end at 700 give trips
            // of 120 and 80, so the longest is 120.
            t.longest_trip_time = std::max(t.longest_trip_time, stop->service_start - t0);
            t.longest_trip_distance = std::max(t.longest_trip_distance, d);
            d = 0.0;
            t0 = stop->service_start + stop->service_time;
        }
    }
}

// Works out the trip loads and the free capacity at each stop, and returns the capacity bit if
// some dimension drops below zero. The work vectors are filled even then. The insertion checks
// read them, so they must be current before a trial.
uint32_t Route_segment::update_loads() noexcept {
    if (no_loads_ || count_ == 0) {
        return 0;
    }
    Folder& folder = *route_->folder();
    const int32_t n = folder.dimensions();
    Qty_vector l, p, f, r;
    if (!l.make(folder.quantity_pool(), folder.zero_vector()) ||
        !p.make(folder.quantity_pool(), folder.zero_vector()) ||
        !f.make(folder.quantity_pool(), route_->capacity) ||
        !r.make(folder.quantity_pool(), route_->capacity)) {
        return violation::kInternal;
    }
    // Trip loads: what each depot-like visit loads for the trip after it and unloads from the trip before.
    Stop* current = stops_[0];
    for (int32_t i = 1; i < count_; ++i) {
        Stop* stop = stops_[i];
        // Drop-offs between two trip ends are loaded at the first of them, and pickups are
        // unloaded at the second. Dropping 3 and 4 and picking up 2 gives a load of 7 and an
        // unload of 2. This pass runs first because the next one reads the quantities of the trip
        // ends as well.
        if (TripEnd(stop)) {
            current->set_trip_load(l);
            stop->set_trip_unload(p);
            Zero(l);
            Zero(p);
            current = stop;
        } else {
            Add(l.values(), stop->dropoff_quantity(), n);
            Add(p.values(), stop->pickup_quantity(), n);
        }
    }
    uint32_t bits = 0;
    minimum_free_.copy_from(route_->capacity);
    for (int32_t i = 0; i < count_; ++i) {
        Stop* stop = stops_[i];
        // Stored before the stop acts: work[0] is the free capacity on arrival and work[1] the
        // least since the trip began. With a capacity of 10 and 7 loaded at the start, a stop
        // dropping 3 finds 3 free and the next one finds 6.
        stop->work[0].copy_from(f);
        stop->work[1].copy_from(r);
        Subtract(f.values(), stop->pickup_quantity(), n);
        Add(f.values(), stop->dropoff_quantity(), n);
        // Goods that travel from one order to its partner take up room only if the pair is routed,
        // so they are added apart from the plain quantities.
        if (stop->pair_routed()) {
            Subtract(f.values(), stop->pair_pickup_quantity(), n);
            Add(f.values(), stop->pair_dropoff_quantity(), n);
        }
        bits |= AnyNegative(f.values(), n) ? violation::kCapacity : 0u;
        Min(minimum_free_.values(), f.values(), n);
        if (TripEnd(stop)) {
            // A new trip starts with the capacity left after this visit has unloaded and loaded,
            // so the tightness of the trip before is forgotten.
            r.copy_from(f);
        } else {
            Min(r.values(), f.values(), n);
        }
    }
    // Backward: the least free capacity from each stop to the end of its trip.
    Qty_vector& b = l;
    b.copy_from(route_->capacity);
    for (int32_t i = count_ - 1; i >= 0; --i) {
        Stop* stop = stops_[i];
        if (TripEnd(stop)) {
            // Arrival at the closing visit still belongs to the trip before it. For arrivals with
            // 3, 6 and finally 10 free, the backward values are 10, 6 and 3.
            b.copy_from(stop->work[0]);
        } else {
            Min(b.values(), stop->work[0].values(), n);
        }
        stop->work[2].copy_from(b);
    }
    return bits;
}

void Route_segment::sum_depot_quantities() noexcept {
    if (no_loads_) {
        return;
    }
    const int32_t n = route_->folder()->dimensions();
    Zero(loaded_total_);
    Zero(unloaded_total_);
    Zero(paired_total_);
    for (int32_t i = 0; i < count_; ++i) {
        const Stop* stop = stops_[i];
        if (TripEnd(stop)) {
            Add(loaded_total_.values(), stop->pickup_quantity(), n);
            Add(unloaded_total_.values(), stop->dropoff_quantity(), n);
        } else if (stop->kind() == kOrderStop && stop->related_after()) {
            Add(paired_total_.values(), stop->pair_pickup_quantity(), n);
        }
    }
}

int32_t Route_segment::GetStopInfo(int32_t position, Stop_info& info) const noexcept {
    // An invalid position returns before anything is written, so info keeps what the caller had in
    // it.
    if (position < 0 || position >= count_) {
        return kBadArgument;
    }
    const Stop* stop = stops_[position];
    info.end_of_route_break = 0;
    info.kind = stop->kind();
    info.object_id = int32_t(stop->object_id());
    info.node_id = stop->node_id();
    info.route_id = stop->owner() && stop->owner()->route() ? stop->owner()->route()->id() : kNoIndex;
    info.position = stop->position;
    info.service_time = stop->service_time;
    info.service_start = stop->service_start;
    info.wait_time = stop->wait_time;
    info.violation_time = stop->violation_time;
    info.leg_time = stop->leg_time;
    info.leg_distance = stop->leg_distance;
    // Comes last because it receives info with all other fields already filled in.
    adjust_for_breaks(position, info);
    return kOk;
}

}  // namespace meridane::VRP
