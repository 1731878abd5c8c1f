/*
 * Picks, for the candidate order stops, the other candidates closest by travel time or distance,
 * and keeps those lists grouped by route while stops move. build_lists gathers the candidates,
 * sizes the tables and fills one record per stop for distance, or an incoming and an outgoing one
 * for time. It then notes in reverse_ which records hold a stop, and resort_lists follows these
 * links after a move. Moves change only the order of a main list; its members stay as built. The
 * links are raw pointers into the record tables, so those tables must not be resized once filled.
 */
#include "vrp/engine/search/NeighborFilter.h"

#include <algorithm>
#include <new>
#include <utility>

#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Stop.h"
#include "vrp/engine/search/Neighborhood.h"

namespace meridane::VRP {

namespace {

// Locations counted by the short list of a distance list.
constexpr int32_t kShortLocations = 6;

// The key is a travel time in time lists and a two-way distance in distance lists; only the latter
// use the node, to bring stops at one location together.
struct Scored {
    Stop* stop;
    double key;
    uint32_t node;
};

}  // namespace

double two_way_distance(Impedance_calc& calc, uint32_t a, uint32_t b) noexcept {
    if (a == kNoNode || b == kNoNode) {
        return 0.0;
    }
    double best = kOpen;
    for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, a}}) {
        double time = 0.0;
        double distance = 0.0;
        if (calc.query(from, to, time, distance) && distance >= 0.0) {
            best = std::min(best, distance);
        }
    }
    return best;
}

uint32_t StopNode(const Stop& stop) noexcept {
    return stop.node_id();
}

bool neighbor_order_less(const Stop* a, const Stop* b) noexcept {
    const int32_t ra = a->route_index();
    const int32_t rb = b->route_index();
    if (ra != rb) {
        // Positions shift as stops are inserted and removed, so a list sorted by this rule goes
        // stale after a move until it is sorted again.
        return ra < rb;
    }
    return ra == kNoIndex ? a->slot_id < b->slot_id : a->position < b->position;
}

void Neighbor_filter::stops_on_route(const std::vector<Stop*>& list,
                                     int32_t routeIndex,
                                     std::vector<Stop*>& out) {
    // The binary search relies on the list being sorted by route index. Matches are appended, so
    // what out already holds stays.
    auto it = std::partition_point(list.begin(), list.end(),
                                   [&](const Stop* s) { return s->route_index() < routeIndex; });
    for (; it != list.end() && (*it)->route_index() == routeIndex; ++it) {
        out.push_back(*it);
    }
}

void Neighbor_filter::write_list(const Record* record, Stop** out) noexcept {
    if (record) {
        out = std::copy(record->main.begin(), record->main.end(), out);
    }
    *out = nullptr;
}

void Neighbor_filter::collect_candidates() {
    Folder& folder = neighborhood_->folder();
    folder.unassigned().for_each([&](Order* order) {
        if (order->marked && order->stop) {
            candidates_.push_back(order->stop);
        }
    });
    for (int32_t r = 0; r < neighborhood_->route_count(); ++r) {
        const Route_segment& sequence = *neighborhood_->route_at(r)->sequence();
        // The first and last stops of the sequence are left out: with a count of 5, positions 1 to
        // 3 are looked at.
        for (int32_t p = 1; p + 1 < sequence.count(); ++p) {
            if (sequence.stop_at(p)->kind() == kOrderStop) {
                candidates_.push_back(sequence.stop_at(p));
            }
        }
    }
}

int32_t Neighbor_filter::build_lists(List_kind kind,
                                     int32_t maxSlotId,
                                     int32_t minimumCount,
                                     double maximumDistance,
                                     double threshold) noexcept {
    if (!candidates_.empty()) {
        return kFailure;
    }
    try {
        collect_candidates();
        // A highest slot id of 9 gives 10 records; -1 or less gives none, and then no stop gets a
        // list.
        const size_t slots = size_t(std::max(maxSlotId, -1) + 1);
        primary_.assign(slots, Record{});
        if (kind == List_kind::kTime) {
            secondary_.assign(slots, Record{});
        }
        reverse_.assign(slots, {});
        // Only a capacity hint, computed in 64 bits so that tripling cannot overflow: a minimum of
        // 20 with 50 candidates reserves min(60, 50) = 50.
        const size_t reserve =
            size_t(std::min<int64_t>(3 * int64_t(minimumCount), int64_t(candidates_.size())));
        for (Stop* s : candidates_) {
            if (slot_valid(s->slot_id)) {
                reverse_[size_t(s->slot_id)].reserve(reserve);
            }
        }
        Folder& folder = neighborhood_->folder();
        // The first route's provider serves the lists of all stops. Without a route it is null,
        // and times and distances count as 0.
        calc_ = folder.routes().count() > 0 ? folder.routes().get_route(0)->impedance() : nullptr;
        for (Stop* s : candidates_) {
            if (!slot_valid(s->slot_id)) {
                continue;
            }
            Record& record = primary_[size_t(s->slot_id)];
            record.owner = s;
            record.refreshed = 0;
            if (kind == List_kind::kTime) {
                Record& outgoing = secondary_[size_t(s->slot_id)];
                outgoing.owner = s;
                outgoing.refreshed = 0;
                build_time_list(*s, true, record, minimumCount, maximumDistance, threshold);
                build_time_list(*s, false, outgoing, minimumCount, maximumDistance, threshold);
                index(record);
                index(outgoing);
            } else {
                build_distance_list(*s, record, minimumCount);
                index(record);
            }
        }
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    return kOk;
}

// Only main lists are linked: the short list is in distance order, which a move does not disturb.
// The slot ids need no check because the list builders skip invalid ones.
void Neighbor_filter::index(Record& record) {
    for (Stop* t : record.main) {
        reverse_[size_t(t->slot_id)].push_back(&record);
    }
}

void Neighbor_filter::build_time_list(
    Stop& s, bool incoming, Record& record, int32_t minimumCount, double maximumDistance, double threshold) {
    std::vector<Scored> kept;
    const uint32_t sn = StopNode(s);
    for (Stop* t : candidates_) {
        if (t == &s || !slot_valid(t->slot_id)) {
            continue;
        }
        const uint32_t tn = StopNode(*t);
        double time = 0.0;
        double distance = 0.0;
        if (sn != kNoNode && tn != kNoNode && calc_) {
            if (incoming) {
                calc_->query(tn, sn, time, distance);
            } else {
                calc_->query(sn, tn, time, distance);
            }
        }
        if (distance < maximumDistance) {
            kept.push_back({t, time, tn});
        }
    }
    std::sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) {
        return a.key != b.key ? a.key < b.key : a.stop->slot_id < b.stop->slot_id;
    });
    for (const Scored& entry : kept) {
        // The minimum count is filled whatever the times are; beyond it, only stops within the
        // threshold join. With times 4, 8, 9, 12 and a minimum of 2, a threshold of 10 keeps 4, 8
        // and 9, while a threshold of 5 keeps 4 and 8.
        if (int64_t(record.main.size()) >= int64_t(minimumCount) && !(entry.key <= threshold)) {
            break;
        }
        record.main.push_back(entry.stop);
    }
    // Time order has served its purpose once the members are chosen; lookups by route need the
    // route order.
    std::sort(record.main.begin(), record.main.end(), neighbor_order_less);
}

void Neighbor_filter::build_distance_list(Stop& s, Record& record, int32_t minimumCount) {
    std::vector<Scored> all;
    const uint32_t sn = StopNode(s);
    for (Stop* t : candidates_) {
        if (t == &s || !slot_valid(t->slot_id)) {
            continue;
        }
        const uint32_t tn = StopNode(*t);
        all.push_back({t, calc_ ? two_way_distance(*calc_, sn, tn) : 0.0, tn});
    }
    std::sort(all.begin(), all.end(), [](const Scored& a, const Scored& b) {
        if (a.key != b.key) {
            return a.key < b.key;
        }
        return a.node != b.node ? a.node < b.node : a.stop->slot_id < b.stop->slot_id;
    });
    // Stops at one location are adjacent now; count locations as the walk meets them.
    int32_t locations = 0;
    size_t shortEnd = 0;
    size_t mainEnd = 0;
    for (size_t k = 0; k < all.size(); ++k) {
        // The limits count locations, not stops, so a location is never split. For nodes 7, 7, 9,
        // 4 and a minimum of 2, the count runs 1, 1, 2, 3 and the main list takes the first three
        // stops.
        if (k == 0 || all[k].node != all[k - 1].node || all[k].key != all[k - 1].key) {
            ++locations;
        }
        if (locations <= kShortLocations) {
            shortEnd = k + 1;
        }
        if (locations <= minimumCount) {
            mainEnd = k + 1;
        }
    }
    for (size_t k = 0; k < shortEnd; ++k) {
        record.short_list.push_back(all[k].stop);
    }
    // The radius is the distance of the farthest short-listed stop, and is left open when the
    // short list is empty or already holds every other candidate.
    record.radius = shortEnd > 0 && shortEnd < all.size() ? all[shortEnd - 1].key : kOpen;
    for (size_t k = 0; k < mainEnd; ++k) {
        record.main.push_back(all[k].stop);
    }
    std::sort(record.main.begin(), record.main.end(), neighbor_order_less);
}

void Neighbor_filter::resort_lists(const Move_record& record) noexcept {
    ++move_counter_;
    for (int32_t k = 0; k < record.count; ++k) {
        const Stop* moved = record.stops[k];
        // Stops other than order stops, and slots outside the table, are in no list.
        if (moved->kind() != kOrderStop || moved->slot_id < 0 || size_t(moved->slot_id) >= reverse_.size()) {
            continue;
        }
        for (Record* list : reverse_[size_t(moved->slot_id)]) {
            // A list holding several moved stops is reached once for each; the stamp lets it be
            // sorted once per move.
            if (list->refreshed == move_counter_) {
                continue;
            }
            list->refreshed = move_counter_;
            // A move displaces few stops, so passes of adjacent swaps restore the order quickly.
            bool swapped = true;
            while (swapped) {
                swapped = false;
                // Positions 1, 5, 3, 4 become 1, 3, 4, 5 in one pass, and a second pass without
                // swaps ends the loop. The comparison is strict, so equal entries cannot swap
                // forever.
                for (size_t i = 1; i < list->main.size(); ++i) {
                    if (neighbor_order_less(list->main[i], list->main[i - 1])) {
                        std::swap(list->main[i], list->main[i - 1]);
                        swapped = true;
                    }
                }
            }
        }
    }
}

}  // namespace meridane::VRP
