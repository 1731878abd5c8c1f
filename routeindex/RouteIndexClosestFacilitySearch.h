#pragma once

// For every incident, the nearest facilities over the route index: at most the incident's target count,
// within the incident's and the facility's cutoffs, each with its cost and its index edge elements. Every
// facility has a search of its own that advances only as far as some incident needs it and keeps its
// settled labels, filed in buckets by element, from one incident to the next; each incident's search starts
// afresh. A heap of the facility searches by their least keys lets the incident's search and the facility
// searches advance in cost order.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "routeindex/LabelHeap.h"
#include "routeindex/RouteIndexLabel.h"
#include "routeindex/RouteIndexLocation.h"
#include "routeindex/index_graph_operations.h"

namespace meridane {

class Memory_mapped_id_map;
class RouteIndexLocationSet;

struct RouteIndexFacilityResult {
    // The facility's position in the facility list.
    uint32_t facility = 0;
    double cost = 0.0;
    // From the incident's edge element to the facility's.
    std::vector<uint32_t> path;
};

class RouteIndexClosestFacilitySearch {
public:
    using Label = RouteIndexLabel<1>;

    RouteIndexClosestFacilitySearch(RouteIndexLocationSet& locations, const Memory_mapped_id_map& ids);

    // Incidents are the sources when searchFromIncidents is set, else the targets; the location set must
    // have been built with the same sources and targets. forward set: travel from the incidents to the
    // facilities. results gets one list per finished incident, ordered by cost and then facility index; a
    // cancel stops the run with the lists of the incidents finished so far (the adapter's is_cancelled
    // tells).
    void run(const std::vector<RouteIndexLocation>& sources,
             const std::vector<RouteIndexLocation>& targets,
             bool searchFromIncidents,
             bool forward,
             uint32_t weightId,
             std::vector<std::vector<RouteIndexFacilityResult>>& results);

private:
    using FacilityEntry = TargetSearchEntry<1>;

    struct Meeting {
        Label* incident = nullptr;
        Label* facility = nullptr;
    };

    struct Settled {
        Label* label;
        double cost;
        uint8_t category;
    };

    void reset();
    void seed(const RouteIndexLocation& location, uint32_t index, bool incident);
    void seed_junction(uint32_t junction, uint32_t index, bool incident);
    void same_edge(uint32_t e, double p);
    void junction_start_joins();
    bool run_incident();
    void settle_incident(Label* label);
    void settle_facility(Label* label, uint32_t f);
    void offer(uint32_t f, double cost, Meeting meeting);
    double worst() const;

    bool full() const noexcept { return slotCosts_.size() >= targetCount_; }

    double incident_part(uint32_t e, double p);
    double facility_part(uint32_t e, double q);
    void build_path(const Meeting& meeting, std::vector<uint32_t>& path);

    LabelHeap<Label>& incident_heap() noexcept { return *heaps_.back(); }

    RouteIndexLocationSet* locations_;
    const Memory_mapped_id_map* ids_;
    // Edge element -> (facility, its position).
    std::unordered_multimap<uint32_t, std::pair<uint32_t, double>> facilityEdges_;
    std::unordered_multimap<uint32_t, double> incidentEdges_;
    // Edge element -> (facility, position in the facility-settled list).
    std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, uint32_t>>> facilityBuckets_;
    // Edge element -> positions in the incident-settled list.
    std::unordered_map<uint32_t, std::vector<uint32_t>> incidentSettledMap_;
    std::unordered_multimap<uint32_t, double> incidentJunctionStarts_;
    std::unordered_multimap<uint32_t, std::pair<uint32_t, double>> facilityJunctionStarts_;
    // The kept facilities: facility -> slot, and per slot its cost, meeting and facility.
    std::unordered_map<uint32_t, uint32_t> resultSlots_;
    std::vector<double> slotCosts_;
    std::vector<Meeting> slotMeetings_;
    std::vector<uint32_t> slotFacilities_;
    uint32_t targetCount_ = 0;
    std::vector<Settled> incidentSettled_;
    std::vector<Settled> facilitySettled_;
    std::vector<IndexArc> arcs_;
    std::vector<RouteIndexLocation> incidents_;
    std::vector<RouteIndexLocation> facilities_;
    // One per facility in facility order, then the incident's.
    std::vector<std::unique_ptr<LabelHeap<Label>>> heaps_;
    std::unique_ptr<LabelHeap<FacilityEntry>> facilitySearches_;
    std::vector<bool> parked_;
    const RouteIndexLocation* incident_ = nullptr;
    double leastFacilityAddedCost_ = 0.0;
    uint32_t weightId_ = 0xFFFFFFFF;
    bool forward_ = true;
    uint32_t steps_ = 0;
};

}  // namespace meridane
