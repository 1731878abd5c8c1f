/*
 * Drives one round of local search over a set of routes: it offers the best move among several
 * move categories, applies it, and tells the categories and the optional filter what changed. A
 * neighbourhood gets its kinds from init, is readied by set_up, and then alternates choose_move
 * with apply_move until tear_down. The choice passes between those two through chosen_, which
 * names the winning category, and through the shared move record, which lists the touched stops.
 * The rest is helpers for categories: heap allocation, trial removal of a stop on a cloned
 * sequence, and pricing of a hypothetical route against the folder totals.
 */
#include "vrp/engine/search/Neighborhood.h"

#include <algorithm>
#include <cstring>

#include "platform/os/heaps.h"
#include "platform/os/memory.h"

#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteEval.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/BoundaryFilter.h"
#include "vrp/engine/search/ImpedanceFilter.h"
#include "vrp/engine/search/MoveCategory.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace meridane::VRP {

// Move record.

Move_record* Move_record::create(int32_t capacity) noexcept {
    // A request for zero or fewer entries becomes one, so the arrays below have a positive size.
    capacity = std::max(capacity, 1);
    Engine_ptr<Move_record> record(platform::mem::New<Move_record>());
    if (!record) {
        return nullptr;
    }
    const size_t n = size_t(capacity);
    record->stops = Engine_array<Stop*>::allocate(n);
    // One block serves four arrays. With n = 6, source_route covers elements 0 to 5,
    // source_position 6 to 11, target_route 12 to 17 and target_position 18 to 23, so only
    // source_route may be released.
    record->source_route = Engine_array<int32_t>::allocate(n * 4);
    if (!record->stops || !record->source_route) {
        return nullptr;
    }
    record->source_position = record->source_route + n;
    record->target_route = record->source_position + n;
    record->target_position = record->target_route + n;
    record->capacity_ = capacity;
    return record.release();
}

// Stores the stop pointer without taking a reference; apply_move takes its own for the time it
// needs the stops. The count also serves as the write index, so resetting it to zero is enough to
// reuse the record.
bool Move_record::append(Stop* stop,
                         int32_t sourceRoute,
                         int32_t sourcePosition,
                         int32_t targetRoute,
                         int32_t targetPosition) noexcept {
    if (count >= capacity_) {
        return false;
    }
    stops[count] = stop;
    source_route[count] = sourceRoute;
    source_position[count] = sourcePosition;
    target_route[count] = targetRoute;
    target_position[count] = targetPosition;
    ++count;
    return true;
}

// The block is not zeroed, and it must go back through HeapRelease with the same heap argument,
// since that argument alone decides which allocator receives it.
void* HeapAllocate(HANDLE heap, size_t size) noexcept {
    return heap ? HeapAlloc(heap, 0, size) : platform::mem::Allocate(size);
}

void HeapRelease(HANDLE heap, void* block) noexcept {
    if (heap) {
        HeapFree(heap, 0, block);
    } else {
        platform::mem::Free(block);
    }
}

// Neighbourhood.

Neighborhood::Neighborhood(Folder& folder) noexcept : folder_(&folder), objective_(&folder.objective()) {}

bool Neighborhood::init(int32_t kindCount, const uint32_t* kinds) noexcept {
    kinds_ = Engine_array<uint32_t>::allocate(size_t(kindCount));
    // The slots need to start out null, because make_categories deletes what a slot holds before
    // filling it.
    categories_ = Engine_array<Move_category*>::allocate(size_t(kindCount), true);
    if (!kinds_ || !categories_) {
        return false;
    }
    std::memcpy(kinds_.get(), kinds, sizeof(uint32_t) * size_t(kindCount));
    // Set only after both arrays exist, so after a failed init the loops over the kinds run zero
    // times.
    kind_count_ = kindCount;
    return true;
}

Neighborhood::~Neighborhood() {
    tear_down();
}

// Empties the slots but keeps the array and the kinds, so that a later set_up can build the
// categories anew.
void Neighborhood::destroy_categories() noexcept {
    if (!categories_) {
        return;
    }
    for (int32_t i = 0; i < kind_count_; ++i) {
        platform::mem::Delete(categories_[i]);
        categories_[i] = nullptr;
    }
}

// Can be repeated, and works after a set_up that stopped halfway, because each pointer is cleared
// once released. The categories must go before the heap: they were given it to allocate from, and
// HeapDestroy takes all its blocks at once.
void Neighborhood::tear_down() noexcept {
    destroy_categories();
    filter_.reset();
    record_.reset();
    platform::mem::Free(routes_);
    routes_ = nullptr;
    platform::mem::Free(changed_);
    changed_ = nullptr;
    changed_size_ = 0;
    changed_count_ = 0;
    platform::mem::Free(free_ids_);
    free_ids_ = nullptr;
    free_top_ = -1;
    free_capacity_ = 0;
    next_id_ = 0;
    route_count_ = 0;
    chosen_ = kNoIndex;
    if (heap_) {
        HeapDestroy(heap_);
        heap_ = nullptr;
    }
    // Lets set_up run again; until this point a second call returns kFailure.
    set_up_ = 0;
}

// Builds in dependency order: heap, route list, slot ids, filter, record, categories. Any early
// return leaves set_up_ at 1 and the parts made so far in place, so the caller has to call
// tear_down even after a failure or kNothingToSearch.
Status Neighborhood::set_up(Search_heuristic& heuristic,
                            int32_t routeCount,
                            Route* const* routes,
                            int32_t minimumCount,
                            double threshold,
                            double maximumDistance) noexcept {
    if (set_up_) {
        return kFailure;
    }
    set_up_ = 1;
    // HEAP_NO_SERIALIZE turns off the heap's locking, so a neighbourhood and its categories must
    // not use this heap from two threads at once.
    heap_ = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
    if (!heap_) {
        return kOutOfMemory;
    }
    const int32_t folderRoutes = folder_->routes().count();
    // Flags are indexed by a route's index in the folder, not by its position in routes_, hence
    // the size taken from the folder.
    changed_ = static_cast<uint8_t*>(platform::mem::AllocateZeroed(size_t(std::max(folderRoutes, 1))));
    routes_ = static_cast<Route**>(platform::mem::Allocate(sizeof(Route*) * size_t(std::max(routeCount, 1))));
    if (!changed_ || !routes_) {
        return kOutOfMemory;
    }
    changed_size_ = folderRoutes;
    // Routes without orders offer nothing to a problem of local orders on interchangeable routes.
    const bool skipEmpty = folder_->homogeneous && folder_->settings().local_orders;
    highest_route_index_ = kNoIndex;
    route_count_ = 0;
    most_orders_ = 0;
    most_stops_ = 0;
    // The maxima and the highest index take in skipped routes as well; only routes_ leaves them
    // out. After skipping, a position in routes_ can differ from the position in the caller's
    // list.
    for (int32_t i = 0; i < routeCount; ++i) {
        Route* route = routes[i];
        highest_route_index_ = std::max(highest_route_index_, route->route_index);
        most_orders_ = std::max(most_orders_, route->MaxOrderCount);
        most_stops_ = std::max(most_stops_, route->sequence()->capacity());
        if (!skipEmpty || route->sequence()->order_count() > 0) {
            routes_[route_count_++] = route;
        }
    }
    if (route_count_ == 0) {
        return kNothingToSearch;
    }
    // Must precede the filter, which is built with next_id_ - 1 as the highest slot id in use.
    number_stops();
    if (folder_->homogeneous) {
        threshold_ = threshold;
        if (const Status status = AsStatus(make_filter(minimumCount, threshold, maximumDistance));
            status != kOk) {
            return status;
        }
    }
    record_.reset(Move_record::create(2 * most_stops_));
    if (!record_) {
        return kOutOfMemory;
    }
    return AsStatus(make_categories(heuristic));
}

// Numbers the unassigned orders first, then the stops between the two ends of each listed route.
// With 3 unassigned orders and one route of 4 stops, the orders get 0 to 2, the route's inner
// stops 3 and 4, and next_id_ becomes 5. The free stack is emptied because its ids belong to the
// previous numbering.
void Neighborhood::number_stops() noexcept {
    free_top_ = -1;
    int32_t id = 0;
    folder_->unassigned().for_each([&](Order* order) {
        if (order->stop) {
            order->stop->slot_id = id;
        }
        // An order without a stop still uses up an id.
        ++id;
    });
    for (int32_t r = 0; r < route_count_; ++r) {
        const Route_segment& sequence = *routes_[r]->sequence();
        for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
            sequence.stop_at(p)->slot_id = id++;
        }
    }
    next_id_ = id;
}

int32_t Neighborhood::make_filter(int32_t minimumCount, double threshold, double maximumDistance) noexcept {
    // A caller passes INT32_MAX to ask for no filter. This is a success with filter_ left null, so
    // users of filter() must expect null.
    if (route_count_ < 2 || minimumCount == INT32_MAX) {
        return kOk;
    }
    if (folder_->settings().local_orders) {
        filter_.reset(platform::mem::New<Boundary_filter>(*this));
    } else {
        filter_.reset(platform::mem::New<Impedance_filter>(*this));
    }
    if (!filter_) {
        return kOutOfMemory;
    }
    const int32_t status = filter_->build(next_id_ - 1, minimumCount, maximumDistance, threshold);
    // Marked only after a successful build; a filter that failed stays owned until tear_down.
    if (status == kOk) {
        filter_->built = 1;
    }
    return status;
}

int32_t Neighborhood::make_categories(Search_heuristic& heuristic) noexcept {
    for (int32_t i = 0; i < kind_count_; ++i) {
        platform::mem::Delete(categories_[i]);
        // The category is stored before its own set_up runs, so one that fails there is still
        // deleted by tear_down.
        categories_[i] = make_move_category(kinds_[i], heuristic, *this, heap_);
        if (!categories_[i]) {
            return kOutOfMemory;
        }
        if (const int32_t status = categories_[i]->set_up(); status != kOk) {
            return status;
        }
    }
    return kOk;
}

// Works from the record that choose_move filled, so the record must not be altered between the two
// calls. The category changes the routes first; only then are routes flagged, categories notified
// and the filter updated, so that they see the new state.
bool Neighborhood::apply_move() noexcept {
    if (chosen_ == kNoIndex) {
        return false;
    }
    const Move_record& record = *record_;
    // The notifications and the filter read the moved stops; a stop the move drops must outlive them.
    for (int32_t k = 0; k < record.count; ++k) {
        record.stops[k]->add_ref();
    }
    categories_[chosen_]->apply_move();
    // Frees choose_move to offer another move; it returns null as long as a choice waits.
    chosen_ = kNoIndex;
    for (int32_t k = 0; k < record.count; ++k) {
        for (int32_t index : {record.source_route[k], record.target_route[k]}) {
            // The range test passes over INT_MIN (no route) and INT_MAX (unassigned orders), and
            // the flag test counts a route once however many moves touch it. An entry from route 3
            // to INT_MAX, with 8 routes, flags only route 3.
            if (index >= 0 && index < changed_size_ && !changed_[index]) {
                changed_[index] = 1;
                ++changed_count_;
            }
        }
    }
    for (int32_t k = 0; k < record.count; ++k) {
        // INT_MAX passes this test on purpose, so categories also hear that the unassigned orders
        // changed. A route named in several entries is notified for each of them.
        if (record.source_route[k] >= 0) {
            notify_route_changed(record.source_route[k]);
        }
        // A negative target means that the move dropped the stop, so there is no target route to
        // report and the categories are told about the stop itself.
        if (record.target_route[k] < 0) {
            for (int32_t i = 0; i < kind_count_; ++i) {
                categories_[i]->on_stop_unassigned(record.stops[k]);
            }
        } else {
            notify_route_changed(record.target_route[k]);
        }
    }
    if (filter_) {
        filter_->update(record);
    }
    for (int32_t k = 0; k < record.count; ++k) {
        record.stops[k]->drop_ref();
    }
    return true;
}

int32_t Neighborhood::position_of(int32_t routeIndex) const noexcept {
    for (int32_t i = 0; i < route_count_; ++i) {
        if (routes_[i]->route_index == routeIndex) {
            return i;
        }
    }
    // One past the last position doubles as the position of the unassigned orders in
    // notify_route_changed.
    return route_count_;
}

int32_t Neighborhood::position_of(const Stop& stop) const noexcept {
    const int32_t index = stop.route_index();
    return index == kNoIndex ? route_count_ : position_of(index);
}

void Neighborhood::notify_route_changed(int32_t routeIndex) noexcept {
    const int32_t position = routeIndex == INT32_MAX ? route_count_ : position_of(routeIndex);
    for (int32_t i = 0; i < kind_count_; ++i) {
        categories_[i]->on_route_changed(position);
    }
}

bool Neighborhood::release_slot_id(int32_t id) noexcept {
    // The first release grows the stack from 0 to 10 entries and the eleventh to 20. The members
    // change only after the reallocation succeeds, so a failure leaves the old stack usable.
    if (free_top_ + 1 >= free_capacity_) {
        const int32_t grown = free_capacity_ + kFreeGrowth;
        auto* ids =
            static_cast<int32_t*>(platform::mem::Reallocate(free_ids_, sizeof(int32_t) * size_t(grown)));
        if (!ids) {
            return false;
        }
        free_ids_ = ids;
        free_capacity_ = grown;
    }
    free_ids_[++free_top_] = id;
    return true;
}

// After releases of 7 and then 4, the next calls give 4, 7 and then next_id_. Reuse keeps the ids
// dense for the tables indexed by them.
int32_t Neighborhood::take_slot_id() noexcept {
    return free_top_ >= 0 ? free_ids_[free_top_--] : next_id_++;
}

// Greedy neighbourhood.

Greedy_nbr_hood* Greedy_nbr_hood::create(Folder& folder, int32_t kindCount, const uint32_t* kinds) noexcept {
    auto* neighborhood = platform::mem::New<Greedy_nbr_hood>(folder);
    // Copying the kinds can fail, which a constructor could not report here, so it is a separate
    // step and a half-made object is deleted.
    if (neighborhood && !neighborhood->init(kindCount, kinds)) {
        platform::mem::Delete(neighborhood);
        return nullptr;
    }
    return neighborhood;
}

// Keeps the best candidate so far in result and lets each category compete against it. If cost
// alone decides and the current totals are 100, offers of 98, 95 and 95 make the second category
// win: it displaces the first, and the third only ties. When null is returned, result holds a
// starting value rather than the totals of a move.
Move_record* Greedy_nbr_hood::choose_move(Folder_obj& result, bool improvingOnly) noexcept {
    result = Folder_obj{};
    result.cost = kOpen;
    if (!routes_ || chosen_ != kNoIndex) {
        return nullptr;
    }
    if (improvingOnly) {
        // Starting from the current totals means a candidate has to beat them strictly; an equal
        // one is discarded.
        result = objective_->totals;
    }
    int32_t best = kNoIndex;
    for (int32_t i = 0; i < kind_count_; ++i) {
        Folder_obj candidate;
        if (!categories_[i]->find_best_move(*record_, candidate, improvingOnly)) {
            continue;
        }
        if (CompareObjs(*objective_, candidate, result, 0.0) < 0) {
            result = candidate;
            if (best != kNoIndex) {
                // Each losing move is discarded, so only the winner still holds a move when the
                // loop ends.
                categories_[best]->discard_move();
            }
            best = i;
        } else {
            categories_[i]->discard_move();
        }
    }
    if (best == kNoIndex) {
        return nullptr;
    }
    // The record was lent to the searches and may hold older entries; append writes at count, so
    // the description has to start from zero.
    record_->count = 0;
    categories_[best]->describe_move(*record_);
    chosen_ = best;
    return record_.get();
}

// Shared services.

void RepriceRoutes(Folder_objective& objective, Route* a, Route* b) noexcept {
    for (Route* route : {a, b}) {
        if (route) {
            objective.evaluate_route(*route);
        }
    }
    // Runs after both routes are priced, so the totals are built from their new values.
    objective.recompute();
}

namespace {

// Calls f for the stop's order and, when the stop is the second of a pair, for its first order.
template <typename F>
void ForOrdersOf(Stop& stop, F&& f) noexcept {
    // Other kinds of stop carry no order, and this test is what makes the cast below valid.
    if (stop.kind() != kOrderStop) {
        return;
    }
    auto& orderStop = static_cast<Order_stop&>(stop);
    f(&orderStop.order());
    // The link is followed from the second stop to the first only. Called with the first stop of a
    // pair, this reaches just that stop's own order.
    if (orderStop.related_before_stop) {
        f(&orderStop.related_before_stop->order());
    }
}

}  // namespace

void MarkRouted(Folder& folder, Stop& stop) noexcept {
    ForOrdersOf(stop, [&](Order* order) { folder.mark_order_routed(order); });
}

void ReturnToUnassigned(Folder& folder, Stop& stop) noexcept {
    ForOrdersOf(stop, [&](Order* order) { folder.unassign_order(order); });
}

Trial_removal::~Trial_removal() {
    reset();
}

// Serves the destructor, the start of make and its failure path, so one object can be used for
// many trials.
void Trial_removal::reset() noexcept {
    for (Stop** held : {&stop, &first}) {
        if (*held) {
            (*held)->drop_ref();
            *held = nullptr;
        }
    }
    platform::mem::Delete(copy);
    copy = nullptr;
    dropped[0] = dropped[1] = nullptr;
    dropped_positions[0] = dropped_positions[1] = kNoIndex;
    bits = 0;
    gap = kNoIndex;
}

// Works on a clone, so the given sequence stays as it was. The dropped pointers refer to stops of
// that sequence and carry no reference, so they are good only while it keeps those stops.
bool Trial_removal::make(const Route_segment& sequence, int32_t position) noexcept {
    reset();
    copy = Route_segment::clone(sequence);
    if (!copy) {
        return false;
    }
    stop = copy->stop_at(position);
    // The reference keeps the clone alive once remove_stop_set has taken it out of the copy.
    stop->add_ref();
    Stop* pair = stop->related_before();
    // The first stop is removed too only if it sits in this same copy; one held elsewhere is left
    // alone.
    if (pair && pair->owner() == copy) {
        first = pair;
        first->add_ref();
    }
    Stop* removed[2] = {stop, first};
    int32_t positions[2] = {kNoIndex, kNoIndex};
    // Goes in as the stop's position and is passed by address, so the removal can adjust it.
    gap = position;
    bits = copy->remove_stop_set(first ? 2 : 1, removed, &gap, positions, true);
    // Only the internal bit counts as failure. Other violation bits are kept in bits for the
    // caller to judge.
    if (bits & violation::kInternal) {
        reset();
        return false;
    }
    for (int32_t k = 0; k < 2; ++k) {
        // Positions are looked up in the unchanged sequence, not in the shortened copy; kNoIndex
        // fails the range test and yields a null stop.
        const bool valid = positions[k] >= 0 && positions[k] < sequence.count();
        dropped[k] = valid ? sequence.stop_at(positions[k]) : nullptr;
        dropped_positions[k] = valid ? positions[k] : kNoIndex;
    }
    return true;
}

int32_t CompareObjs(const Folder_objective& objective,
                    const Folder_obj& a,
                    const Folder_obj& b,
                    double margin) noexcept {
    if (margin == 0.0) {
        return Std_folder_obj_comparator(objective).compare(a, b);
    }
    return objective.comparator().compare_with_margin(a, b, margin);
}

Folder_obj ShareOf(const Route_eval& values) noexcept {
    Folder_obj share;
    share.cost = values.cost;
    share.plain_cost = values.plain_cost;
    // A route counts as used once it holds an order: 4 orders give routes_used 1 and orders_routed
    // 4, an empty route gives 0 for both.
    share.routes_used = values.orders.order_count > 0 ? 1 : 0;
    share.orders_routed = values.orders.order_count;
    share.revenue = values.orders.revenue_sum;
    share.violation = values.times.total_violation;
    share.slack = values.times.break_slack;
    return share;
}

Folder_obj TotalsAfter(const Folder_objective& objective, Route& route, const Route_eval& values) noexcept {
    const Folder_obj after = ShareOf(values);
    // A copy is adjusted, so the folder's stored totals stay untouched while moves are being
    // compared.
    Folder_obj totals = objective.totals;
    Route* routes[] = {&route};
    objective.totals_after_move(1, routes, after, totals);
    return totals;
}

// Prices the summary as if it were the route's own; the route is const and its stored values do
// not change, which lets categories test sequences that are not in place.
Route_eval RouteValues(const Folder_objective& objective,
                       const Route& route,
                       const Sequence_summary& summary) noexcept {
    double costs[2];
    objective.evaluate_route(route, summary.orders, summary.times, costs);
    Route_eval values;
    values.cost = costs[0];
    values.plain_cost = costs[1];
    values.orders = summary.orders;
    values.times = summary.times;
    return values;
}

Folder_obj TotalsWithRoute(const Folder_objective& objective,
                           Route& route,
                           const Sequence_summary& summary) noexcept {
    return TotalsAfter(objective, route, RouteValues(objective, route, summary));
}

}  // namespace meridane::VRP
