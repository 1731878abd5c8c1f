#pragma once

#include <cstdint>

#include "vrp/engine/Status.h"

namespace meridane::VRP {

class Break_stop;
class Depot_stop;
class Route;
class Stop;
class Zone;

// The stop sequence of a route: start depot stop, orders, breaks and renewal visits, end depot stop. Each
// held stop carries one reference taken by the sequence. This is the sequence's holding part: laying out,
// inserting and clearing stops; scheduling and evaluation build on it.
class Route_segment {
public:
    static constexpr int32_t kMaxBreaks = 5;

    // A sequence of at least three stop slots with depot stops made from the route's depots and service
    // times; null when memory fails.
    static Route_segment* create(Route& route, int32_t stopCapacity) noexcept;
    ~Route_segment();
    Route_segment(const Route_segment&) = delete;
    Route_segment& operator=(const Route_segment&) = delete;

    // Lays out start depot, the breaks and end depot; 0x40000000 when the sequence holds orders.
    uint32_t init_empty() noexcept;
    // Releases every held stop; the sequence is then empty.
    void clear() noexcept;
    // Inserts a stop at its position field (between the depots of a laid-out sequence) and takes a reference;
    // 0x40000000 when the sequence is full, not laid out or the position is out of range.
    uint32_t insert_stop(Stop* stop) noexcept;
    // Takes the stop at a position between the depots out and drops the sequence's reference.
    uint32_t remove_stop_at(int32_t position) noexcept;

    // Appends a break stop to the break list (at most five) and takes a reference; false when full.
    bool add_break_stop(Break_stop* stop) noexcept;

    // Replaces the two depot stops by new ones made from the route's current depots; false when memory
    // fails (the old stops are kept then).
    bool replace_depot_stops() noexcept;

    // Takes ownership of a zone (the previous one is deleted).
    void set_zone(Zone* zone) noexcept;

    // Gives up the zone without deleting it.
    Zone* release_zone() noexcept {
        Zone* zone = zone_;
        zone_ = nullptr;
        return zone;
    }

    Route* route() const noexcept { return route_; }

    int32_t capacity() const noexcept { return capacity_; }

    int32_t count() const noexcept { return count_; }

    int32_t order_count() const noexcept { return order_count_; }

    Stop* stop_at(int32_t position) const noexcept { return stops_[position]; }

    Zone* zone() const noexcept { return zone_; }

    int32_t break_count() const noexcept { return break_count_; }

    Break_stop* break_stop(int32_t i) const noexcept { return breaks_[i]; }

    Depot_stop* start_depot_stop() const noexcept { return start_depot_; }

    Depot_stop* end_depot_stop() const noexcept { return end_depot_; }

private:
    explicit Route_segment(Route& route) noexcept : route_(&route) {}

    void take(Stop* stop, int32_t position) noexcept;
    void renumber(int32_t from) noexcept;

    Route* route_;
    int32_t capacity_ = 0;
    int32_t count_ = 0;
    Stop** stops_ = nullptr;
    Depot_stop* start_depot_ = nullptr;
    Depot_stop* end_depot_ = nullptr;
    int32_t break_count_ = 0;
    Break_stop* breaks_[kMaxBreaks] = {};
    Zone* zone_ = nullptr;
    int32_t order_count_ = 0;
};

}  // namespace meridane::VRP
