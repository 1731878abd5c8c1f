#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vrp/engine/Status.h"

namespace meridane::VRP {

class Impedance_calc;
class Move_record;
class Neighborhood;
class Stop;

// The travel distance between two nodes taken the shorter way: 0 when either node is missing, else the
// smaller non-negative distance of the queries that succeed, FLT_MAX when none does.
double two_way_distance(Impedance_calc& calc, uint32_t a, uint32_t b) noexcept;

// The network node of a stop (an order stop's is its order's).
uint32_t StopNode(const Stop& stop) noexcept;

// Lists order: by route index (stops on no route first), then by position on a route and by slot id off
// one, so that the stops of one route form a run.
bool neighbor_order_less(const Stop* a, const Stop* b) noexcept;

// Restricts, per order stop, the stops next to which a move category tries to place it. Built by the
// neighbourhood's set-up over the candidate stops (the marked unassigned orders, then the order stops of the
// neighbourhood's routes) and refreshed after every applied move. Lists are indexed by slot id.
class Neighbor_filter {
public:
    struct Record {
        // Kept in neighbor_order_less order.
        std::vector<Stop*> main;
        // The stops of the nearest few locations, in distance order.
        std::vector<Stop*> short_list;
        Stop* owner = nullptr;
        double radius = kOpen;
        int32_t refreshed = kNoIndex;
    };

    explicit Neighbor_filter(Neighborhood& neighborhood) noexcept : neighborhood_(&neighborhood) {}

    virtual ~Neighbor_filter() = default;
    Neighbor_filter(const Neighbor_filter&) = delete;
    Neighbor_filter& operator=(const Neighbor_filter&) = delete;

    // The stop's neighbours before it (short travel towards it), then null; out has room for the longest
    // list and the terminator.
    virtual void get_neighbors_to(const Stop& stop, Stop** out) const noexcept = 0;
    // The stop's neighbours after it (short travel away from it), then null.
    virtual void get_neighbors_from(const Stop& stop, Stop** out) const noexcept = 0;
    // 0; 2 when the lists exist already; 3 when memory fails.
    virtual int32_t build(int32_t maxSlotId,
                          int32_t minimumCount,
                          double maximumDistance,
                          double threshold) noexcept = 0;
    virtual void update(const Move_record& record) noexcept = 0;

    // Copies the run of stops on a route from a list in neighbor_order_less order.
    static void stops_on_route(const std::vector<Stop*>& list, int32_t routeIndex, std::vector<Stop*>& out);

    const std::vector<Stop*>& candidates() const noexcept { return candidates_; }

    const Record* primary(int32_t slot) const noexcept {
        return slot_valid(slot) ? &primary_[slot] : nullptr;
    }

    const Record* secondary(int32_t slot) const noexcept {
        return slot >= 0 && size_t(slot) < secondary_.size() ? &secondary_[slot] : nullptr;
    }

    int32_t move_counter() const noexcept { return move_counter_; }

    uint8_t built = 0;

protected:
    enum class List_kind {
        kTime,
        kDistance
    };

    // Collects the candidates, sizes the tables and builds every candidate's lists.
    int32_t build_lists(List_kind kind,
                        int32_t maxSlotId,
                        int32_t minimumCount,
                        double maximumDistance,
                        double threshold) noexcept;
    // Bumps the move counter and restores the order of every main list that holds a moved order stop.
    void resort_lists(const Move_record& record) noexcept;

    bool slot_valid(int32_t slot) const noexcept { return slot >= 0 && size_t(slot) < primary_.size(); }

    // The record's main list and a terminating null (only the null without a record).
    static void write_list(const Record* record, Stop** out) noexcept;

    Neighborhood* neighborhood_;
    std::vector<Stop*> candidates_;
    std::vector<Record> primary_;
    std::vector<Record> secondary_;
    std::vector<std::vector<Record*>> reverse_;
    int32_t move_counter_ = kNoIndex;

private:
    void collect_candidates();
    void build_time_list(Stop& s,
                         bool incoming,
                         Record& record,
                         int32_t minimumCount,
                         double maximumDistance,
                         double threshold);
    void build_distance_list(Stop& s, Record& record, int32_t minimumCount);
    void index(Record& record);

    Impedance_calc* calc_ = nullptr;
};

}  // namespace meridane::VRP
