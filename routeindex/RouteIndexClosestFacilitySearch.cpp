/*
 * Finds the cheapest facilities for each incident, up to its target count, by searching the index
 * from both ends. run seeds a label heap per facility and reuses those searches for all incidents,
 * while the incident's heap and result slots start afresh. run_incident pops the cheaper side,
 * settles the label and relaxes it; settling joins it with what the other side left on the same
 * element and hands the total to offer. Joins take the cost of a label with a parent to leave out
 * its own element, and a start's to include it. build_path follows the parents of the kept
 * meetings.
 */
#include "routeindex/RouteIndexClosestFacilitySearch.h"

#include <algorithm>
#include <list>
#include <numeric>

#include "routeindex/RI_network_helper.h"
#include "routeindex/RouteIndexSearchSteps.h"

namespace meridane {
namespace {

using search_steps::Add;
using search_steps::EdgeLabel;
using search_steps::kNoCost;
using search_steps::MakeLabel;
using search_steps::PushStart;

constexpr size_t kHeapRoom = 5000;
constexpr size_t kFacilitySettledRoom = 65536;
constexpr size_t kArcRoom = 200;
constexpr uint32_t kPollInterval = 1024;

}  // namespace

RouteIndexClosestFacilitySearch::RouteIndexClosestFacilitySearch(RouteIndexLocationSet& locations,
                                                                 const Memory_mapped_id_map& ids)
    : locations_(&locations),
      ids_(&ids) {
    arcs_.reserve(kArcRoom);
    facilitySettled_.reserve(kFacilitySettledRoom);
    incidentSettled_.reserve(kHeapRoom);
}

// Whatever points into the heaps, such as settled labels, meetings and queue entries, is dropped
// in the same call as the heaps, so nothing is left naming a freed label. steps_ keeps its count.
void RouteIndexClosestFacilitySearch::reset() {
    facilityEdges_.clear();
    incidentEdges_.clear();
    facilityBuckets_.clear();
    incidentSettledMap_.clear();
    incidentJunctionStarts_.clear();
    facilityJunctionStarts_.clear();
    resultSlots_.clear();
    slotCosts_.clear();
    slotMeetings_.clear();
    slotFacilities_.clear();
    incidentSettled_.clear();
    facilitySettled_.clear();
    facilitySearches_.reset();
    heaps_.clear();
    parked_.clear();
    incident_ = nullptr;
}

// Cost of the stretch of e between the incident and the end by which its search leaves: with p =
// 0.25 that is 0.25 to 1.0 when searching forward and 0.0 to 0.25 otherwise. facility_part takes
// the opposite side of its position.
double RouteIndexClosestFacilitySearch::incident_part(uint32_t e, double p) {
    return forward_ ? get_partial_edge_weight(*locations_, e, weightId_, p, 1.0)
                    : get_partial_edge_weight(*locations_, e, weightId_, 0.0, p);
}

double RouteIndexClosestFacilitySearch::facility_part(uint32_t e, double q) {
    return forward_ ? get_partial_edge_weight(*locations_, e, weightId_, 0.0, q)
                    : get_partial_edge_weight(*locations_, e, weightId_, q, 1.0);
}

// Fills results with one list per incident, in incident order, each sorted by cost. When the
// caller cancels, the lists of the incidents finished so far stay and the current one adds none.
// With forward false the travel is from facility to incident.
void RouteIndexClosestFacilitySearch::run(const std::vector<RouteIndexLocation>& sources,
                                          const std::vector<RouteIndexLocation>& targets,
                                          bool searchFromIncidents,
                                          bool forward,
                                          uint32_t weightId,
                                          std::vector<std::vector<RouteIndexFacilityResult>>& results) {
    reset();
    results.clear();
    weightId_ = weightId;
    forward_ = forward;
    incidents_ = searchFromIncidents ? sources : targets;
    facilities_ = searchFromIncidents ? targets : sources;

    std::unordered_map<uint32_t, std::vector<uint32_t>> facilityJunctions;
    for (uint32_t f = 0; f < facilities_.size(); ++f) {
        heaps_.push_back(std::make_unique<LabelHeap<Label>>(false, kHeapRoom));
        for (const RouteIndexLocationElement& element : facilities_[f].elements) {
            if (element.kind == kRouteIndexEdge) {
                facilityEdges_.emplace(element.element_id, std::pair{f, element.position});
            } else {
                facilityJunctions[element.element_id].push_back(f);
            }
        }
        seed(facilities_[f], f, false);
    }
    // A parked facility has no entry in facilitySearches_. All start parked, and the loop below
    // queues them with the first incident.
    parked_.assign(facilities_.size(), true);
    heaps_.push_back(std::make_unique<LabelHeap<Label>>(false, kHeapRoom));
    facilitySearches_ =
        std::make_unique<LabelHeap<FacilityEntry>>(true, std::max<size_t>(facilities_.size(), 1));
    // The stopping test does not know which facility a later join would reach, so it may count on
    // no more than the lowest added cost.
    leastFacilityAddedCost_ = kNoCost;
    for (const RouteIndexLocation& facility : facilities_) {
        leastFacilityAddedCost_ = std::min(leastFacilityAddedCost_, facility.added_cost);
    }

    for (uint32_t i = 0; i < incidents_.size(); ++i) {
        incident_ = &incidents_[i];
        // Only the incident's side is cleared. Facility heaps, buckets and settled labels carry
        // over, as their costs do not depend on the incident, and the next incident goes on from
        // where they stopped.
        incident_heap().reset();
        incidentSettledMap_.clear();
        incidentSettled_.clear();
        incidentJunctionStarts_.clear();
        incidentEdges_.clear();
        resultSlots_.clear();
        slotCosts_.clear();
        slotMeetings_.clear();
        slotFacilities_.clear();
        targetCount_ = incident_->target_count;
        for (const RouteIndexLocationElement& element : incident_->elements) {
            if (element.kind == kRouteIndexEdge) {
                incidentEdges_.emplace(element.element_id, element.position);
                continue;
            }
            const auto at = facilityJunctions.find(element.element_id);
            if (at != facilityJunctions.end()) {
                const double jc = get_junction_weight(*locations_, element.element_id, 0);
                // Incident and facility at one junction cost just the junction; the empty meeting
                // gives an empty path.
                for (const uint32_t f : at->second) {
                    offer(f, jc, {});
                }
            }
        }
        // seed comes first because same_edge and junction_start_joins look up the start labels it
        // puts in the heap. All three run before run_incident, since settling does not join one
        // side's start with the other's.
        seed(*incident_, i, true);
        for (const RouteIndexLocationElement& element : incident_->elements) {
            if (element.kind == kRouteIndexEdge) {
                same_edge(element.element_id, element.position);
            }
        }
        junction_start_joins();
        // Facilities parked against the last incident's costs come back into the queue at their
        // present top key. Unparked ones are still queued from before, and one with an empty heap
        // has nothing left to expand.
        for (uint32_t f = 0; f < facilities_.size(); ++f) {
            if (parked_[f] && !heaps_[f]->empty()) {
                const double key = heaps_[f]->top()->key;
                facilitySearches_->push_or_decrease({heaps_[f].get(), f, key, -1}, key);
            }
            parked_[f] = false;
        }
        if (!run_incident()) {
            return;
        }
        std::vector<uint32_t> order(slotCosts_.size());
        std::iota(order.begin(), order.end(), 0u);
        // Slots are in order of arrival; the facility index settles equal costs, so ties do not
        // depend on which facility was found first.
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return slotCosts_[a] != slotCosts_[b] ? slotCosts_[a] < slotCosts_[b]
                                                  : slotFacilities_[a] < slotFacilities_[b];
        });
        std::vector<RouteIndexFacilityResult>& kept = results.emplace_back();
        for (const uint32_t slot : order) {
            RouteIndexFacilityResult result;
            result.facility = slotFacilities_[slot];
            result.cost = slotCosts_[slot];
            build_path(slotMeetings_[slot], result.path);
            kept.push_back(std::move(result));
        }
    }
}

// False when the caller cancelled.
bool RouteIndexClosestFacilitySearch::run_incident() {
    const uint32_t incidentDirection = forward_ ? 1 : 2;
    const uint32_t facilityDirection = forward_ ? 2 : 1;
    LabelHeap<Label>& incidentHeap = incident_heap();
    while (!incidentHeap.empty() || !facilitySearches_->empty()) {
        if (steps_++ % kPollInterval == 0 && locations_->adapter().is_cancelled()) {
            return false;
        }
        const double ik = incidentHeap.empty() ? kNoCost : incidentHeap.top()->key;
        const double hk = facilitySearches_->empty() ? kNoCost : facilitySearches_->top()->key;
        const double m = ik <= hk ? ik : hk;
        // An empty side counts as kNoCost, so past this test the side chosen below has a label to
        // give; a tie goes to the facility.
        if (m >= kNoCost) {
            return true;
        }
        // A join still to come includes a label of key m or more, so its total is at least this.
        // With m = 7 and added costs 1 and 2 the bound is 10: a cutoff of 9 ends the search, as
        // does a full list whose dearest is 10. Both exits come before a facility entry is popped,
        // which leaves the queue complete for the next incident.
        const double least = m + incident_->added_cost + leastFacilityAddedCost_;
        if (incident_->cutoff < least || (full() && worst() <= least)) {
            return true;
        }
        if (ik < hk) {
            Label* label = incidentHeap.pop();
            settle_incident(label);
            search_steps::RelaxLabel<1>(*locations_, incidentHeap, label, incidentDirection, 0, {weightId_},
                                        false, arcs_);
            if (label->parent == nullptr) {
                search_steps::RelaxLabel<1>(*locations_, incidentHeap, label, incidentDirection, 1,
                                            {weightId_}, false, arcs_);
            }
            continue;
        }
        const FacilityEntry* entry = facilitySearches_->pop();
        const uint32_t f = entry->target;
        LabelHeap<Label>& heap = *entry->heap;
        const double added = incident_->added_cost + facilities_[f].added_cost;
        const auto slot = resultSlots_.find(f);
        const double sum = hk + added;
        // At hk = 6 and added costs of 2, this facility cannot improve if it is kept at 8 or less,
        // nor enter a full list whose dearest is 8. It is parked with its heap untouched: the
        // dearest cost of a full list only falls, so it stays beaten for this incident, but the
        // next may need it.
        if ((full() && worst() <= sum) || (slot != resultSlots_.end() && slotCosts_[slot->second] <= sum)) {
            parked_[f] = true;
            continue;
        }
        Label* label = heap.pop();
        settle_facility(label, f);
        search_steps::RelaxLabel<1>(*locations_, heap, label, facilityDirection, 0, {weightId_}, false,
                                    arcs_);
        // An exhausted facility is not marked as parked, so it is not queued again; its settled
        // labels go on serving joins.
        if (heap.empty()) {
            continue;
        }
        const double key = heap.top()->key;
        // settle_facility may just have added this facility or made it cheaper, so the slot found
        // before it is looked up again.
        const auto kept = resultSlots_.find(f);
        if (kept != resultSlots_.end() && slotCosts_[kept->second] <= key + added) {
            parked_[f] = true;
        } else {
            facilitySearches_->push_or_decrease({&heap, f, key, -1}, key);
        }
    }
    return true;
}

void RouteIndexClosestFacilitySearch::seed(const RouteIndexLocation& location,
                                           uint32_t index,
                                           bool incident) {
    LabelHeap<Label>& heap = incident ? incident_heap() : *heaps_[index];
    for (const RouteIndexLocationElement& element : location.elements) {
        if (element.kind != kRouteIndexEdge) {
            seed_junction(element.element_id, index, incident);
            continue;
        }
        const uint32_t e = element.element_id;
        const double p = element.position;
        const double c = incident ? incident_part(e, p) : facility_part(e, p);
        if (c >= kNoCost) {
            continue;
        }
        Label* start = PushStart<1>(heap, MakeLabel<1>(c, nullptr, e, EdgeLabel(*locations_, e, weightId_)));
        if (!incident || (get_edge_data(*locations_, e) & 0x40) == 0) {
            continue;
        }
        // An element whose end meets its start leads round to a facility behind the incident.
        const auto [first, last] = facilityEdges_.equal_range(e);
        for (auto it = first; it != last; ++it) {
            const auto [f, q] = it->second;
            // Forward with p = 0.75 and q = 0.25 on an element of even weight 8, the path leaves
            // over the last quarter and returns over the first, 2 + 2 = 4. A facility ahead of the
            // incident is left to same_edge.
            if (!(forward_ ? q < p : q > p)) {
                continue;
            }
            const double c2 = Add(facility_part(e, q), c);
            if (c2 >= kNoCost) {
                continue;
            }
            Label* round = heap.push_or_decrease(MakeLabel<1>(c2, start, e, kTurnCategoryNeutral), c2);
            if (round != nullptr) {
                round->costs[0] = c2;
                round->parent = start;
            } else {
                round = heap.find(MakeLabel<1>(c2, start, e, kTurnCategoryNeutral).lookup_key());
            }
            offer(f, c2, {round, nullptr});
        }
    }
}

void RouteIndexClosestFacilitySearch::seed_junction(uint32_t junction, uint32_t index, bool incident) {
    const double jc = get_junction_weight(*locations_, junction, 0);
    if (jc >= kNoCost) {
        return;
    }
    const uint32_t direction = incident == forward_ ? 1 : 2;
    // The junction itself gets no label. Element x is expanded and its neighbours become the
    // starts, at the junction's cost plus the arc's.
    const uint32_t x = search_steps::JunctionStartElement(*locations_, *ids_, junction, direction);
    if (x == kNoIndexElement) {
        return;
    }
    LabelHeap<Label>& heap = incident ? incident_heap() : *heaps_[index];
    ExpansionRequest request;
    request.weight_ids[0] = weightId_;
    request.weight_ids[1] = 0xFFFFFFFF;
    request.weight_ids[2] = 0xFFFFFFFF;
    request.direction_mask = direction;
    request.weight_count = 1;
    request.keep_impassable_connectors = 1;
    for (const uint64_t set : {uint64_t{0}, uint64_t{1}}) {
        request.adjacency_set = set;
        expand_edge_with_barriers(*locations_, x, request, arcs_);
        for (const IndexArc& arc : arcs_) {
            if (arc.connector_kind == kRouteIndexBypassPath && arc.bypass_flag == 0) {
                continue;
            }
            const uint32_t n = arc.neighbour;
            const double c = Add(arc.neighbour_costs[0], jc);
            if (c >= kNoCost) {
                continue;
            }
            // Noted apart from the heap, since joins need to know that such a start counts element
            // n whole and not just a part of it.
            if (incident) {
                incidentJunctionStarts_.emplace(n, c);
            } else {
                facilityJunctionStarts_.emplace(n, std::pair{index, c});
            }
            PushStart<1>(heap, MakeLabel<1>(c, nullptr, n, arc.neighbour_label));
        }
    }
}

// Joins facilities that lie ahead of the incident on its own element, or at the same position. The
// label only supplies e for the path; the cost offered is that of the stretch between the two
// positions, 0.2 to 0.7 for p = 0.2 and q = 0.7 when searching forward.
void RouteIndexClosestFacilitySearch::same_edge(uint32_t e, double p) {
    const auto [first, last] = facilityEdges_.equal_range(e);
    for (auto it = first; it != last; ++it) {
        const auto [f, q] = it->second;
        if (!(forward_ ? p <= q : q <= p)) {
            continue;
        }
        const double c = get_partial_edge_weight(*locations_, e, weightId_, std::min(p, q), std::max(p, q));
        if (c >= kNoCost) {
            continue;
        }
        const Label start = MakeLabel<1>(c, nullptr, e, 2);
        Label* label = incident_heap().find(start.lookup_key());
        if (label == nullptr) {
            label = PushStart<1>(incident_heap(), start);
        }
        offer(f, c, {label, nullptr});
    }
}

// Joins of the incident's starts with the facilities' on the same element: a junction start of one side
// counts the element whole, so its weight is taken off before the other side's part is added.
void RouteIndexClosestFacilitySearch::junction_start_joins() {
    LabelHeap<Label>& heap = incident_heap();
    const auto startLabel = [&](uint32_t n) {
        return heap.find(n);
    };
    // A junction start of 9 on an element of weight 6 leaves d = 3 for reaching it; a facility
    // part of 2 on that element then makes 5.
    for (const auto& [n, s] : incidentJunctionStarts_) {
        Label* label = startLabel(n);
        if (label == nullptr) {
            continue;
        }
        const double d = s - get_edge_weight_with_barriers(*locations_, n, weightId_);
        const auto [first, last] = facilityEdges_.equal_range(n);
        for (auto it = first; it != last; ++it) {
            offer(it->second.first, Add(d, facility_part(n, it->second.second)), {label, nullptr});
        }
    }
    for (const auto& [n, start] : facilityJunctionStarts_) {
        const auto at = incidentEdges_.find(n);
        Label* label = at == incidentEdges_.end() ? nullptr : startLabel(n);
        if (label == nullptr) {
            continue;
        }
        const double d = start.second - get_edge_weight_with_barriers(*locations_, n, weightId_);
        offer(start.first, Add(d, incident_part(n, at->second)), {label, nullptr});
    }
    // Both sides start from junctions here and each has counted element n whole; d takes it off
    // one side so that it is paid once.
    for (const auto& [n, s] : incidentJunctionStarts_) {
        Label* label = startLabel(n);
        if (label == nullptr) {
            continue;
        }
        const double d = s - get_edge_weight_with_barriers(*locations_, n, weightId_);
        const auto [first, last] = facilityJunctionStarts_.equal_range(n);
        for (auto it = first; it != last; ++it) {
            offer(it->second.first, Add(d, it->second.second), {label, nullptr});
        }
    }
}

void RouteIndexClosestFacilitySearch::settle_incident(Label* label) {
    const uint32_t e = label->element;
    const double c = label->costs[0];
    // Start labels are passed over here since seed, same_edge and junction_start_joins have dealt
    // with the facilities' starts.
    if (label->parent != nullptr) {
        const auto [first, last] = facilityEdges_.equal_range(e);
        for (auto it = first; it != last; ++it) {
            offer(it->second.first, Add(facility_part(e, it->second.second), c), {label, nullptr});
        }
        const auto [jFirst, jLast] = facilityJunctionStarts_.equal_range(e);
        for (auto it = jFirst; it != jLast; ++it) {
            offer(it->second.first, Add(c, it->second.second), {label, nullptr});
        }
    }
    const auto bucket = facilityBuckets_.find(e);
    if (bucket != facilityBuckets_.end()) {
        // A start's cost already covers its way to the end of e, and a settled facility label
        // leaves e out, so nothing is added between them. For other labels the whole element comes
        // in: a label at 5, an element of 3 and a facility label at 4 make 12.
        const double x =
            label->parent == nullptr ? 0.0 : get_edge_weight_with_barriers(*locations_, e, weightId_);
        const uint8_t le = EdgeLabel(*locations_, e, weightId_);
        for (const auto& [f, k] : bucket->second) {
            const Settled& settled = facilitySettled_[k];
            // Two halves that are each allowed can still be forbidden together, with e between
            // them. A start has entered e by no turn, so only labels with a parent are tested.
            if (label->parent != nullptr &&
                CombineTurnCategories(CombineTurnCategories(label->turn_category, le), settled.category) ==
                    kTurnCategoryForbidden) {
                continue;
            }
            offer(f, Add(Add(x, c), settled.cost), {label, settled.label});
        }
    }
    if (label->parent != nullptr) {
        incidentSettledMap_[e].push_back(static_cast<uint32_t>(incidentSettled_.size()));
        incidentSettled_.push_back({label, c, label->turn_category});
    }
}

void RouteIndexClosestFacilitySearch::settle_facility(Label* label, uint32_t f) {
    // Facility starts go in no bucket: the incident's labels meet them through facilityEdges_ and
    // facilityJunctionStarts_.
    if (label->parent == nullptr) {
        return;
    }
    const uint32_t e = label->element;
    const double c = label->costs[0];
    const auto [first, last] = incidentEdges_.equal_range(e);
    for (auto it = first; it != last; ++it) {
        offer(f, Add(incident_part(e, it->second), c), {nullptr, label});
    }
    const auto [jFirst, jLast] = incidentJunctionStarts_.equal_range(e);
    for (auto it = jFirst; it != jLast; ++it) {
        offer(f, Add(c, it->second), {nullptr, label});
    }
    const auto settledHere = incidentSettledMap_.find(e);
    if (settledHere != incidentSettledMap_.end()) {
        const double x = get_edge_weight_with_barriers(*locations_, e, weightId_);
        const uint8_t le = EdgeLabel(*locations_, e, weightId_);
        for (const uint32_t k : settledHere->second) {
            const Settled& settled = incidentSettled_[k];
            if (CombineTurnCategories(CombineTurnCategories(settled.category, le), label->turn_category) ==
                kTurnCategoryForbidden) {
                continue;
            }
            offer(f, Add(Add(x, c), settled.cost), {settled.label, label});
        }
    }
    auto [bucket, added] = facilityBuckets_.try_emplace(e);
    if (added) {
        bucket->second.reserve(kHeapRoom);
    }
    // Buckets hold positions in facilitySettled_, not addresses, as the vector may move when it
    // grows. Later incidents join with this entry as well.
    bucket->second.push_back({f, static_cast<uint32_t>(facilitySettled_.size())});
    facilitySettled_.push_back({label, c, label->turn_category});
}

double RouteIndexClosestFacilitySearch::worst() const {
    return slotCosts_.empty() ? -1.0 : *std::max_element(slotCosts_.begin(), slotCosts_.end());
}

// Keeps the facility when the cost with both added costs is within both cutoffs and beats what is kept: a
// kept facility only gets cheaper, a new one takes a free slot or the first of the dearest ones when it is
// strictly cheaper. A target count of 0 keeps nothing.
void RouteIndexClosestFacilitySearch::offer(uint32_t f, double cost, Meeting meeting) {
    // Written as negated comparisons, this and the cutoff test also turn away NaN. A total equal
    // to a cutoff is kept.
    if (!(cost < kNoCost)) {
        return;
    }
    const double t = cost + incident_->added_cost + facilities_[f].added_cost;
    if (!(t <= incident_->cutoff && t <= facilities_[f].cutoff)) {
        return;
    }
    if (const auto kept = resultSlots_.find(f); kept != resultSlots_.end()) {
        if (slotCosts_[kept->second] > t) {
            slotCosts_[kept->second] = t;
            slotMeetings_[kept->second] = meeting;
        }
        return;
    }
    if (slotCosts_.size() < targetCount_) {
        resultSlots_.emplace(f, static_cast<uint32_t>(slotCosts_.size()));
        slotCosts_.push_back(t);
        slotMeetings_.push_back(meeting);
        slotFacilities_.push_back(f);
        return;
    }
    if (slotCosts_.empty()) {
        return;
    }
    const auto slot =
        static_cast<uint32_t>(std::max_element(slotCosts_.begin(), slotCosts_.end()) - slotCosts_.begin());
    if (!(t < slotCosts_[slot])) {
        return;
    }
    // With two slots at 10 and 14, an offer of 12 takes over the slot of 14. The old facility must
    // leave resultSlots_ before slotFacilities_ is overwritten, as that is where its number is
    // read from.
    resultSlots_.erase(slotFacilities_[slot]);
    resultSlots_.emplace(f, slot);
    slotCosts_[slot] = t;
    slotMeetings_[slot] = meeting;
    slotFacilities_[slot] = f;
}

// Parents lead from the meeting back to each start, so one half is built from the front and the
// other from the back, which puts both in travel order for unpack_path.
void RouteIndexClosestFacilitySearch::build_path(const Meeting& meeting, std::vector<uint32_t>& path) {
    std::list<PathNode> a;
    std::list<PathNode> b;
    for (const Label* label = meeting.incident; label != nullptr; label = label->parent) {
        const PathNode node{label->element, label->costs[0], label->turn_category};
        forward_ ? a.push_front(node) : a.push_back(node);
    }
    for (const Label* label = meeting.facility; label != nullptr; label = label->parent) {
        const PathNode node{label->element, label->costs[0], label->turn_category};
        forward_ ? b.push_back(node) : b.push_front(node);
    }
    unpack_path(*locations_, weightId_, forward_ ? 1 : 2, a);
    unpack_path(*locations_, weightId_, forward_ ? 2 : 1, b);
    // Travel runs from facility to incident here; turning both halves round makes the path run
    // from incident to facility in either mode.
    if (!forward_) {
        a.reverse();
        b.reverse();
    }
    path.clear();
    for (const PathNode& node : a) {
        path.push_back(node.id);
    }
    // Both halves contain the element they met on: 4, 7 and 7, 9 give 4, 7, 9. With one half empty
    // nothing is repeated.
    const bool skipFirst = !a.empty() && !b.empty();
    for (auto it = b.begin(); it != b.end(); ++it) {
        if (!(skipFirst && it == b.begin())) {
            path.push_back(it->id);
        }
    }
}

}  // namespace meridane
