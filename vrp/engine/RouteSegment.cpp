/*
 * Keeps the stops of a route in order, in a fixed-size array with a depot stop at each end. The
 * array holds a reference to each stop in it, apart from the references the segment keeps to its
 * depots and breaks, so emptying the array does not destroy those. After create, init_empty must
 * lay down depots and breaks before insert_stop can work. Each change keeps a stop's position
 * equal to its index.
 */
#include "vrp/engine/RouteSegment.h"

#include <algorithm>
#include <new>

#include "platform/os/memory.h"

#include "vrp/engine/Depot.h"
#include "vrp/engine/Order.h"
#include "vrp/engine/Route.h"
#include "vrp/engine/Stop.h"
#include "vrp/solver/Zone.h"

namespace meridane::VRP {

namespace {

// Room for the two depot stops and one stop between them.
constexpr int32_t kMinimumCapacity = 3;

}  // namespace

Route_segment* Route_segment::create(Route& route, int32_t stopCapacity) noexcept {
    void* block = platform::mem::Allocate(sizeof(Route_segment));
    if (!block) {
        return nullptr;
    }
    auto* sequence = ::new (block) Route_segment(route);
    const int32_t capacity = std::max(stopCapacity, kMinimumCapacity);
    sequence->stops_ = static_cast<Stop**>(platform::mem::AllocateZeroed(sizeof(Stop*) * size_t(capacity)));
    // On failure, Delete runs the destructor, which releases whatever was made so far.
    if (!sequence->stops_ || !sequence->replace_depot_stops()) {
        platform::mem::Delete(sequence);
        return nullptr;
    }
    sequence->capacity_ = capacity;
    return sequence;
}

Route_segment::~Route_segment() {
    // Must come before the array is freed, since it walks stops_ to drop the references.
    clear();
    for (Break_stop*& b : breaks_) {
        if (b) {
            b->drop_ref();
            b = nullptr;
        }
    }
    if (start_depot_) {
        start_depot_->drop_ref();
    }
    if (end_depot_) {
        end_depot_->drop_ref();
    }
    platform::mem::Free(stops_);
    delete zone_;
}

// Makes both new stops before dropping the old pair, so a failure leaves the segment as it was.
// The array still shows the old stops until init_empty runs again.
bool Route_segment::replace_depot_stops() noexcept {
    Depot_stop* start = route_->start_depot->make_stop(route_->start_service_time);
    Depot_stop* end = start ? route_->end_depot->make_stop(route_->end_service_time) : nullptr;
    if (!end) {
        if (start) {
            start->drop_ref();
        }
        return false;
    }
    if (start_depot_) {
        start_depot_->drop_ref();
    }
    if (end_depot_) {
        end_depot_->drop_ref();
    }
    start_depot_ = start;
    end_depot_ = end;
    return true;
}

// Overwrites the slot without shifting anything or changing count_; callers do both.
void Route_segment::take(Stop* stop, int32_t position) noexcept {
    stop->add_ref();
    stop->owner_ = this;
    stop->position = position;
    stops_[position] = stop;
    if (stop->kind() == kOrderStop) {
        stop->prepare_for_route();
        ++order_count_;
    } else if (stop->kind() == kRenewalStop) {
        stop->prepare_for_route();
    }
}

void Route_segment::renumber(int32_t from) noexcept {
    for (int32_t i = from; i < count_; ++i) {
        stops_[i]->position = i;
    }
}

uint32_t Route_segment::init_empty() noexcept {
    if (order_count_ > 0) {
        return violation::kInternal;
    }
    // The 2 stands for the depots: with capacity 3 one break fits (1 + 2), while two need 4 slots
    // and are refused.
    if (break_count_ + 2 > capacity_) {
        return violation::kInternal;
    }
    clear();
    // clear has set count_ to 0, so with two breaks the start depot gets 0, the breaks 1 and 2,
    // and the end depot 3.
    take(start_depot_, count_++);
    for (int32_t i = 0; i < break_count_; ++i) {
        take(breaks_[i], count_++);
    }
    take(end_depot_, count_++);
    return 0;
}

void Route_segment::clear() noexcept {
    for (int32_t i = 0; i < count_; ++i) {
        Stop* stop = stops_[i];
        stops_[i] = nullptr;
        stop->owner_ = nullptr;
        stop->position = kNoIndex;
        // Comes last because this may be the stop's final reference.
        stop->drop_ref();
    }
    count_ = 0;
    order_count_ = 0;
}

uint32_t Route_segment::insert_stop(Stop* stop) noexcept {
    // The wanted place arrives in stop->position and must lie from 1 to count_ - 1, which keeps
    // the depots at the ends.
    if (!stop || stop->owner() || count_ < 2 || count_ >= capacity_ || stop->position < 1 ||
        stop->position > count_ - 1) {
        return violation::kInternal;
    }
    const int32_t at = stop->position;
    // Shifts from the back so nothing is overwritten: with 4 stops and at = 2, slot 3 moves to 4
    // and 2 to 3, then renumber(3) corrects both.
    for (int32_t i = count_; i > at; --i) {
        stops_[i] = stops_[i - 1];
    }
    ++count_;
    take(stop, at);
    renumber(at + 1);
    return 0;
}

uint32_t Route_segment::remove_stop_at(int32_t position) noexcept {
    if (position < 1 || position >= count_ - 1) {
        return violation::kInternal;
    }
    Stop* stop = stops_[position];
    for (int32_t i = position; i + 1 < count_; ++i) {
        stops_[i] = stops_[i + 1];
    }
    --count_;
    // After the shift the end depot stands in two slots; the surplus one is emptied without
    // dropping a reference, as the pointer only moved.
    stops_[count_] = nullptr;
    renumber(position);
    if (stop->kind() == kOrderStop) {
        --order_count_;
    }
    stop->owner_ = nullptr;
    stop->position = kNoIndex;
    stop->drop_ref();
    return 0;
}

// Takes its own reference, but the break enters the stop array only at the next init_empty.
bool Route_segment::add_break_stop(Break_stop* stop) noexcept {
    if (!stop || break_count_ >= kMaxBreaks) {
        return false;
    }
    stop->add_ref();
    breaks_[break_count_++] = stop;
    return true;
}

// Takes ownership of the zone, which must come from new; null just removes the current one.
void Route_segment::set_zone(Zone* zone) noexcept {
    delete zone_;
    zone_ = zone;
}

}  // namespace meridane::VRP
