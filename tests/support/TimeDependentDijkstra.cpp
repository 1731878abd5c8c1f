/*
 * Finds earliest arrivals on a network whose costs and restrictions change with time, in two ways:
 * a label-setting search that prices each edge at the moment it is entered, and Boost's static
 * Dijkstra over a graph with one copy of the junctions per minute. Both take their prices from
 * EdgeCostAt, so they differ in the search and not in the cost rules. Times are UTC dates in days,
 * turned into local time for profile lookups.
 */
#include "tests/support/TimeDependentDijkstra.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <queue>
#include <stdexcept>
#include <utility>

#include <boost/graph/dijkstra_shortest_paths.hpp>

#include "host/model/TimeZoneRules.h"

namespace host::oracle {
namespace {

constexpr double kMinutesPerDay = 1440.0;

// Dates count days, so a cost must become days before it is added to one: 90 minutes times 1/1440
// is 0.0625.
double DaysPerUnitOf(Units units) {
    switch (units) {
        case Units::Seconds:
            return 1.0 / 86400.0;
        case Units::Minutes:
            return 1.0 / kMinutesPerDay;
        case Units::Hours:
            return 1.0 / 24.0;
        case Units::Days:
            return 1.0;
        default:
            throw std::invalid_argument("the cost attribute is not a time");
    }
}

// The minute of the local week (Sunday 00:00 = 0) of an OLE date. Below 0 the time of day counts away from
// day 0 (-1.25 is 06:00 of day -1), so the date part and the fraction are taken apart first.
double MinuteOfWeek(double oleDate) {
    // For -1.25 the parts are -1 and 0.25, so linear is -0.75; less 1 gives -1.75, raised by 7 to
    // 5.25, which is minute 7560, Friday 06:00.
    const double day = std::trunc(oleDate);
    const double linear = day + std::abs(oleDate - day);
    // Day 1 (1899-12-31) was a Sunday.
    double week = std::fmod(linear - 1.0, 7.0);
    if (week < 0.0) {
        week += 7.0;
    }
    const double minute = week * kMinutesPerDay;
    const double whole = std::round(minute);
    // A time of day such as 08:00 is not an exact binary fraction of a day; a hair below minute
    // 480 it would fall into the slice before.
    return std::abs(minute - whole) < 1e-6 ? whole : minute;
}

// The factor of the first profile covering the element at a local time; none when no profile covers it.
std::optional<double> FactorAt(const NetworkAttribute& attribute,
                               ElementType type,
                               int32_t eid,
                               double localDate) {
    for (const TimeProfile& profile : attribute.profiles) {
        if (profile.elementType != type) {
            continue;
        }
        if (!profile.elements.empty() &&
            std::find(profile.elements.begin(), profile.elements.end(), eid) == profile.elements.end()) {
            continue;
        }
        // A covering profile without usable slices still ends the search, with factor 1, so later
        // profiles are not consulted.
        if (profile.factors.empty() || profile.sliceMinutes <= 0) {
            return 1.0;
        }
        const double minute = MinuteOfWeek(localDate);
        const auto slice = static_cast<int64_t>(std::floor(minute / profile.sliceMinutes));
        const auto count = static_cast<int64_t>(profile.factors.size());
        // Factors repeat when they span less than a week: with 24 slices of 60 minutes, minute
        // 1500 is slice 25 and takes the factor at index 1.
        return profile.factors[static_cast<size_t>(slice % count)];
    }
    return std::nullopt;
}

}  // namespace

TimeDependentDijkstra::TimeDependentDijkstra(const NetworkModel& network, const OracleOptions& options)
    : network_(network) {
    cost_ = network.FindAttribute(options.costAttribute);
    if (cost_ < 0) {
        throw std::invalid_argument("the network has no attribute " + options.costAttribute);
    }
    daysPerUnit_ = DaysPerUnitOf(network.Attribute(cost_).units);
    restrictions_ = BarringRestrictions(network, options);
    hierarchy_ = FirstHierarchyAttribute(network);
    maxHierarchyLevel_ = options.maxHierarchyLevel;
    junctionBarriers_ = options.junctionBarriers;
    edgeBarriers_ = options.edgeBarriers;
}

// Zone values count from 1, so 2 picks index 1 of the zone list. Without a zone attribute, or with
// a value outside the list, the UTC date itself serves as local time.
double TimeDependentDijkstra::LocalTime(ElementType type,
                                        int32_t eid,
                                        Direction direction,
                                        double utc) const {
    const int32_t zoneAttribute = network_.TimeZoneAttribute();
    if (zoneAttribute < 0) {
        return utc;
    }
    const auto zone = static_cast<int32_t>(network_.Value(zoneAttribute, type, eid, direction));
    const auto zones = network_.TimeZones();
    if (zone < 1 || zone > static_cast<int32_t>(zones.size())) {
        return utc;
    }
    return UtcToLocal(zones[static_cast<size_t>(zone - 1)], utc);
}

double TimeDependentDijkstra::ValueAt(
    int32_t attribute, ElementType type, int32_t eid, Direction direction, double utc) const {
    const NetworkAttribute& a = network_.Attribute(attribute);
    const double base = network_.Value(attribute, type, eid, direction);
    const std::optional<double> factor = FactorAt(a, type, eid, LocalTime(type, eid, direction, utc));
    if (!factor) {
        return base;
    }
    // For a restriction a factor can only add a bar: a nonzero base gives 1 whatever the factor,
    // and a zero base gives 1 while the factor is nonzero.
    if (a.usage == AttributeUsage::Restriction) {
        return base != 0.0 || *factor != 0.0 ? 1.0 : 0.0;
    }
    // A negative cost means no travel and is kept as it is; multiplied by a factor of 0 it would
    // become -0.0 and pass the >= 0 test in EdgeCostAt.
    return base < 0.0 ? base : base * *factor;
}

// Gives the cost in the attribute's own units, or -1 when the edge cannot be taken. It includes
// the end junction's cost but not the start junction's, so the junction a search departs from
// costs nothing. The edge is read at the entry time and its end at the arrival time: entered at
// 08:55 with a cost of 10 minutes, the junction is read at 09:05.
double TimeDependentDijkstra::EdgeCostAt(DirectedEdge d, double utc) const {
    const Edge& edge = network_.EdgeAt(d.eid);
    if (edge.fromJunction == edge.toJunction ||
        std::find(edgeBarriers_.begin(), edgeBarriers_.end(), d) != edgeBarriers_.end()) {
        return -1.0;
    }
    // Levels below 1 count as level 1.
    if (hierarchy_ >= 0 && std::max(1.0, network_.Value(hierarchy_, ElementType::Edge, d.eid, d.direction)) >
                               maxHierarchyLevel_) {
        return -1.0;
    }
    for (const int32_t r : restrictions_) {
        if (ValueAt(r, ElementType::Edge, d.eid, d.direction, utc) != 0.0) {
            return -1.0;
        }
    }
    const double cost = ValueAt(cost_, ElementType::Edge, d.eid, d.direction, utc);
    // Written this way round so that NaN is refused along with negative costs.
    if (!(cost >= 0.0)) {
        return -1.0;
    }
    const int32_t end = network_.EndJunction(d);
    // A barrier closes a junction to arrivals only; a search may still start on one.
    if (std::find(junctionBarriers_.begin(), junctionBarriers_.end(), end) != junctionBarriers_.end()) {
        return -1.0;
    }
    const double arrival = utc + cost * daysPerUnit_;
    for (const int32_t r : restrictions_) {
        if (ValueAt(r, ElementType::Junction, end, Direction::None, arrival) != 0.0) {
            return -1.0;
        }
    }
    const double junctionCost = ValueAt(cost_, ElementType::Junction, end, Direction::None, arrival);
    if (!(junctionCost >= 0.0)) {
        return -1.0;
    }
    return cost + junctionCost;
}

// Dijkstra's search, expanding each junction once, when it is first settled. The result is the
// earliest arrival as long as entering an edge later never means leaving it earlier. The junction
// is a 1-based EID that must lie in the network, since it indexes the arrays unchecked.
std::vector<double> TimeDependentDijkstra::ElapsedFrom(int32_t junction, double departureUtc) const {
    // Labels hold the elapsed time, so that costs are exact sums; only lookups use the absolute date.
    const auto n = static_cast<size_t>(network_.JunctionCount());
    std::vector<double> elapsed(n, kUnreachable);
    std::vector<bool> settled(n, false);
    using Label = std::pair<double, int32_t>;
    std::priority_queue<Label, std::vector<Label>, std::greater<>> queue;
    elapsed[static_cast<size_t>(junction - 1)] = 0.0;
    queue.push({0.0, junction});
    while (!queue.empty()) {
        const auto [spent, j] = queue.top();
        queue.pop();
        // A better label is pushed beside the old one, not in its place, so a settled junction can
        // come up again.
        if (settled[static_cast<size_t>(j - 1)]) {
            continue;
        }
        settled[static_cast<size_t>(j - 1)] = true;
        for (const int32_t eid : network_.IncidentEdges(j)) {
            for (const Direction direction : {Direction::Along, Direction::Against}) {
                const DirectedEdge d{eid, direction};
                if (network_.StartJunction(d) != j) {
                    continue;
                }
                const double cost = EdgeCostAt(d, departureUtc + spent);
                if (cost < 0.0) {
                    continue;
                }
                const int32_t next = network_.EndJunction(d);
                const double reached = spent + cost * daysPerUnit_;
                if (reached < elapsed[static_cast<size_t>(next - 1)]) {
                    elapsed[static_cast<size_t>(next - 1)] = reached;
                    queue.push({reached, next});
                }
            }
        }
    }
    return elapsed;
}

std::vector<double> TimeDependentDijkstra::ArrivalsFrom(int32_t junction, double departureUtc) const {
    std::vector<double> arrivals = ElapsedFrom(junction, departureUtc);
    for (double& a : arrivals) {
        // The marker stays exact, so that callers can compare with it.
        if (a != kUnreachable) {
            a += departureUtc;
        }
    }
    return arrivals;
}

std::vector<double> TimeDependentDijkstra::CostsFrom(int32_t junction, double departureUtc) const {
    std::vector<double> costs = ElapsedFrom(junction, departureUtc);
    for (double& c : costs) {
        if (c != kUnreachable) {
            // Days back to cost units: for a cost in minutes, 0.25 days become 360.
            c /= daysPerUnit_;
        }
    }
    return costs;
}

// Copies the junctions once per minute from 0 to the horizon and prices every edge anew in each
// layer, so changing costs become fixed arcs. An arc's weight is the number of layers it climbs.
TimeExpandedGraph::TimeExpandedGraph(const TimeDependentDijkstra& search,
                                     const NetworkModel& network,
                                     double departureUtc,
                                     int32_t horizonMinutes)
    : junctions_(network.JunctionCount()),
      horizon_(horizonMinutes) {
    const auto vertex = [&](int32_t j, int32_t minute) {
        // With 4 junctions, junction 2 at minute 3 is vertex 3 * 4 + 1 = 13; MinutesFrom relies on
        // the same numbering.
        return static_cast<size_t>(minute) * static_cast<size_t>(junctions_) + static_cast<size_t>(j - 1);
    };
    const double minutesPerUnit = search.DaysPerUnit() * kMinutesPerDay;
    for (int32_t minute = 0; minute <= horizon_; ++minute) {
        const double utc = departureUtc + minute / kMinutesPerDay;
        for (int32_t j = 1; j <= junctions_; ++j) {
            if (minute < horizon_) {
                boost::add_edge(vertex(j, minute), vertex(j, minute + 1), WeightProperty(1.0), graph_);
            }
        }
        for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
            for (const Direction direction : {Direction::Along, Direction::Against}) {
                const DirectedEdge d{eid, direction};
                const double cost = search.EdgeCostAt(d, utc);
                if (cost < 0.0) {
                    continue;
                }
                const double minutes = cost * minutesPerUnit;
                const double whole = std::round(minutes);
                // An arc must end on a layer, so a cost of 2.5 minutes throws; the tolerance only
                // absorbs rounding from the unit conversion.
                if (std::abs(minutes - whole) > 1e-9) {
                    throw std::invalid_argument("edge costs must be whole minutes in a time-expanded graph");
                }
                const auto reached = minute + static_cast<int32_t>(whole);
                // Arcs past the horizon are dropped, so a junction reachable only later stays
                // kUnreachable.
                if (reached > horizon_) {
                    continue;
                }
                boost::add_edge(vertex(network.StartJunction(d), minute),
                                vertex(network.EndJunction(d), reached), WeightProperty(whole), graph_);
            }
        }
    }
}

std::vector<double> TimeExpandedGraph::MinutesFrom(int32_t junction) {
    std::vector<double> distances(boost::num_vertices(graph_), kUnreachable);
    // Vertex junction - 1 is the start's copy in layer 0, the departure. Unreached vertices must
    // hold kUnreachable, which the scan below tests for.
    boost::dijkstra_shortest_paths(
        graph_, static_cast<size_t>(junction - 1),
        boost::distance_map(
            boost::make_iterator_property_map(distances.begin(), boost::get(boost::vertex_index, graph_)))
            .distance_inf(kUnreachable));
    // The earliest minute at which each junction is reached: waiting arcs make any later minute reachable
    // too, so the first reached layer is the answer.
    std::vector<double> earliest(static_cast<size_t>(junctions_), kUnreachable);
    for (int32_t minute = 0; minute <= horizon_; ++minute) {
        for (int32_t j = 1; j <= junctions_; ++j) {
            const size_t v =
                static_cast<size_t>(minute) * static_cast<size_t>(junctions_) + static_cast<size_t>(j - 1);
            if (distances[v] != kUnreachable && earliest[static_cast<size_t>(j - 1)] == kUnreachable) {
                earliest[static_cast<size_t>(j - 1)] = minute;
            }
        }
    }
    return earliest;
}

}  // namespace host::oracle
