#pragma once

// Time-dependent oracles over a network model (never a forward star):
//
// - TimeDependentDijkstra: a label-setting search that evaluates each directed edge at the moment it is
//   entered. The clock is UTC; an element's weekly profile is read at the element's local time (its zone from
//   the time-zone attribute, converted with the network's zone rules; without a time-zone attribute every
//   element shares one clock). Profile slices are looked up here once more, from the profile's factors, so
//   that the oracle does not borrow the model's lookup. With FIFO profiles (no edge can be left earlier by
//   entering it later) the search is exact.
// - TimeExpandedGraph: the same question answered by Boost's Dijkstra on a graph of (junction, minute)
//   vertices with waiting arcs, for tiny networks whose costs are whole minutes at every departure minute. It
//   checks the label-setting search.
//
// Costs are read in the cost attribute's units and turned into days by its time unit (seconds, minutes,
// hours or days). Restrictions that bar elements are those of OracleOptions; a restriction with a profile is
// TRUE in the slices whose factor is not 0. Junction costs are added on arrival, read at the arrival time.

#include <cstdint>
#include <vector>

#include "host/model/NetworkModel.h"

#include "tests/support/BoostGraphOracle.h"

namespace host::oracle {

class TimeDependentDijkstra {
public:
    TimeDependentDijkstra(const NetworkModel& network, const OracleOptions& options);

    // Earliest arrival (UTC OLE date) at every junction when leaving the junction at departureUtc, indexed by
    // EID - 1; kUnreachable where no path leads.
    std::vector<double> ArrivalsFrom(int32_t junction, double departureUtc) const;

    // Travel costs in the cost attribute's units (arrival - departure).
    std::vector<double> CostsFrom(int32_t junction, double departureUtc) const;

    // The cost of entering a directed edge at a UTC time, its end junction included; negative when the edge
    // cannot be entered then.
    double EdgeCostAt(DirectedEdge edge, double utc) const;

    // Days per unit of the cost attribute.
    double DaysPerUnit() const noexcept { return daysPerUnit_; }

private:
    std::vector<double> ElapsedFrom(int32_t junction, double departureUtc) const;

    double ValueAt(int32_t attribute, ElementType type, int32_t eid, Direction direction, double utc) const;

    double LocalTime(ElementType type, int32_t eid, Direction direction, double utc) const;

    const NetworkModel& network_;
    int32_t cost_ = -1;
    std::vector<int32_t> restrictions_;
    int32_t hierarchy_ = -1;
    int32_t maxHierarchyLevel_ = 0;
    std::vector<int32_t> junctionBarriers_;
    std::vector<DirectedEdge> edgeBarriers_;
    double daysPerUnit_ = 1.0;
};

class TimeExpandedGraph {
public:
    // horizonMinutes minutes from departureUtc; every edge cost at every departure minute must be a whole
    // number of minutes (std::invalid_argument otherwise).
    TimeExpandedGraph(const TimeDependentDijkstra& search,
                      const NetworkModel& network,
                      double departureUtc,
                      int32_t horizonMinutes);

    // Earliest arrival in minutes after the departure at every junction, indexed by EID - 1; kUnreachable
    // beyond the horizon.
    std::vector<double> MinutesFrom(int32_t junction);

private:
    int32_t junctions_ = 0;
    int32_t horizon_ = 0;
    BoostGraph graph_;
};

}  // namespace host::oracle
