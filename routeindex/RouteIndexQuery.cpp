/*
 * Finds the index connectors whose costs change because of barriers and writes the new costs to a
 * barrier table. prepare_barriers() seeds a heap with the barred edges and the connectors at
 * barrier junctions, then works upwards by rank. process() re-evaluates an item, and only one that
 * has changed is passed on to the bypass paths that rest on it. The order matters because a bypass
 * path is priced from the table costs of its legs, which must be final by then. Arcs are expanded
 * through one shared request and cached for the run.
 */
#include "routeindex/RouteIndexQuery.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/Memory_mapped_id_map.h"
#include "routeindex/RI_network_helper.h"
#include "routeindex/RouteIndexBarrierTable.h"
#include "routeindex/turn_categories.h"

namespace meridane {

namespace {

constexpr double kNoCost = kRouteIndexNoCost;
// A stored weight with its sign bit set is not a cost but a label under which two path weights are
// kept. The other 31 bits are the label, so the bits 0x80000007 mean label 7.
constexpr uint32_t kReferenceBit = 0x80000000u;
// A bypass path with this leg category fits any combined category of its triangle.
constexpr uint8_t kPlainLeg = 5;
// Stands in a work item's position for a barred edge element, which has no ends. Connectors hold 1
// there when their first end ranks no higher than the second, and 0 otherwise.
constexpr uint8_t kEdgeBarrierItem = 2;
// The processed sets are reserved up to this many items, the heap up to half of it; a smaller index needs
// fewer.
constexpr size_t kProcessedReserve = 0x200000;

bool IsReference(float value) noexcept {
    return (std::bit_cast<uint32_t>(value) & kReferenceBit) != 0;
}

uint32_t ReferenceLabel(float value) noexcept {
    return std::bit_cast<uint32_t>(value) & ~kReferenceBit;
}

// kNoCost absorbs: a sum with it, or one that would pass it, is kNoCost again, so one comparison
// at the end tells whether any part was closed.
double Add(double a, double b) noexcept {
    if (a >= kNoCost || b >= kNoCost) {
        return kNoCost;
    }
    return std::min(a + b, kNoCost);
}

uint32_t IdOf(const IndexArc& arc) noexcept {
    return arc.connector_kind == kRouteIndexBypassPath ? arc.bypass_id : arc.connector_id;
}

// Sums are made in double while index weights are read as float, so both sides are narrowed before
// they are compared.
bool NearlyEqual(double a, double b) noexcept {
    return float_nearly_equal(static_cast<float>(a), static_cast<float>(b));
}

// Heap order: the smallest rank on top.
bool RankAfter(uint32_t a, uint32_t b) noexcept {
    return a > b;
}

uint8_t Combine(std::initializer_list<uint8_t> categories) noexcept {
    uint8_t c = kTurnCategoryNeutral;
    bool first = true;
    for (const uint8_t next : categories) {
        c = first ? next : CombineTurnCategories(c, next);
        first = false;
    }
    return c;
}

// The first arc of a sorted list whose neighbour is n.
std::vector<IndexArc>::const_iterator FirstWithNeighbour(const std::vector<IndexArc>& arcs, uint32_t n) {
    // Needs the order that arcs() leaves behind. Asked for n + 1 it gives the end of the run of n,
    // which is how reevaluate_bypass() finds its groups.
    return std::lower_bound(arcs.begin(), arcs.end(), n,
                            [](const IndexArc& arc, uint32_t id) { return arc.neighbour < id; });
}

}  // namespace

size_t RouteIndexQuery::ItemKeyHash::operator()(const ItemKey& key) const noexcept {
    uint64_t h = key.element;
    h = h * 0x9E3779B97F4A7C15ull ^ key.first;
    h = h * 0x9E3779B97F4A7C15ull ^ key.second;
    h = h * 0x9E3779B97F4A7C15ull ^ key.kind;
    return static_cast<size_t>(h ^ (h >> 29));
}

RouteIndexQuery::RouteIndexQuery(const Memory_mapped_graph& graph,
                                 const Memory_mapped_id_map& ids,
                                 RouteIndex::RI_network_helper& adapter)
    : graph_(&graph),
      ids_(&ids),
      adapter_(&adapter) {
    request_.weight_ids[0] = request_.weight_ids[1] = request_.weight_ids[2] = 0xFFFFFFFF;
    request_.adjacency_set = 0;
    request_.direction_mask = 3;
    request_.weight_count = 0;
    request_.label_filter = 0;
    request_.keep_impassable_connectors = 0;
}

bool RouteIndexQuery::poll() {
    return steps_++ % kPollInterval != 0 || !adapter_->is_cancelled();
}

// Expects the barrier locations in their members and, when there are some, at least one weight id,
// because the first one decides which connectors have changed. The table is emptied even when
// there is no barrier, and its address is kept. A cancel returns early with the table only partly
// filled.
void RouteIndexQuery::prepare_barriers(const std::vector<uint32_t>& weightIds,
                                       RouteIndexBarrierTable& table) {
    table_ = &table;
    reset(table);
    if (junctionLocations_.empty() && edgeLocations_.empty()) {
        return;
    }
    const auto byElement = [](const RouteIndexBarrierLocation& a, const RouteIndexBarrierLocation& b) {
        return a.element_id < b.element_id;
    };
    std::stable_sort(junctionLocations_.begin(), junctionLocations_.end(), byElement);
    std::stable_sort(edgeLocations_.begin(), edgeLocations_.end(), byElement);
    for (const RouteIndexBarrierLocation& location : junctionLocations_) {
        barrierJunctions_.emplace(location.element_id, kNoCost);
    }
    for (const RouteIndexBarrierLocation& location : edgeLocations_) {
        barrierEdges_.emplace(location.element_id, kNoCost);
    }

    weightIds_.assign(weightIds.begin(),
                      weightIds.begin() + static_cast<std::ptrdiff_t>(std::min(
                                              weightIds.size(), RouteIndexBarrierTable::kMaxWeightIds)));
    for (size_t i = 0; i < 3; ++i) {
        request_.weight_ids[i] = i < weightIds_.size() ? weightIds_[i] : 0xFFFFFFFF;
    }
    request_.weight_count = static_cast<uint32_t>(weightIds_.size());
    // Sized by the index rather than a fixed million: a small index never needs that many.
    const size_t connectors = static_cast<size_t>(graph_->adjacency(0).entries().size());
    const size_t reserve = std::min(kProcessedReserve, connectors + barrierEdges_.size());
    heap_.clear();
    heap_.reserve(reserve / 2);
    for (auto* set : {&processedEdges_, &processedBypassPaths_}) {
        set->reserve(reserve);
    }
    for (auto* set : {&processedJunctionItems_, &processedTurnItems_}) {
        set->reserve(reserve);
    }

    for (const auto& [edge, value] : barrierEdges_) {
        if (!poll()) {
            return;
        }
        const WorkItem item{edge,
                            kNoIndexElement,
                            kNoIndexElement,
                            graph_->get_element_rank(edge),
                            kRouteIndexEdge,
                            kEdgeBarrierItem};
        mark_processed(item);
        push(item);
        for (const uint32_t w : weightIds_) {
            table.add_cost(edge, kRouteIndexEdge, w, {kNoCost, kNoCost});
        }
    }
    for (const auto& [junction, value] : barrierJunctions_) {
        if (!poll()) {
            return;
        }
        table.get_barriers(kRouteIndexJunction, junction, scratchBarriers_);
        // One barrier of type 0 closes all connectors queued for the junction. Without one they
        // are queued with no table cost, and reevaluate() looks at them when their turn comes.
        const bool restricted =
            std::any_of(scratchBarriers_.begin(), scratchBarriers_.end(),
                        [](const RouteIndexBarrierLocation& barrier) { return barrier.type == 0; });
        queue_junction(junction, restricted);
    }

    produced_.reserve(200);
    // Lowest rank first: what an item passes on joins two elements above its lower end, so it
    // ranks higher and comes later. A change over an element of rank 3 with neighbours of rank 5
    // and 8 gives an item of rank 5. Once an item is popped, the costs it rests on no longer
    // change.
    while (!heap_.empty()) {
        if (!poll()) {
            return;
        }
        std::pop_heap(heap_.begin(), heap_.end(),
                      [](const WorkItem& a, const WorkItem& b) { return RankAfter(a.rank, b.rank); });
        const WorkItem item = heap_.back();
        heap_.pop_back();
        produced_.clear();
        process(item);
        for (const WorkItem& next : produced_) {
            push(next);
        }
    }
}

void RouteIndexQuery::reset(RouteIndexBarrierTable& table) {
    table.clear_costs();
    // Cached arcs carry costs for the weight ids of the run that fetched them, so they cannot be
    // kept for the next.
    for (auto& bySet : cache_) {
        for (ArcCache& cache : bySet) {
            cache.clear();
        }
    }
    barrierJunctions_.clear();
    barrierEdges_.clear();
    processedEdges_.clear();
    processedBypassPaths_.clear();
    processedJunctionItems_.clear();
    processedTurnItems_.clear();
    heap_.clear();
}

// Queues every connector at the junction: the transitions into each edge element leaving it. The element
// the junction data names arrives there; its arcs, impassable turns included, reach every leaving element.
void RouteIndexQuery::queue_junction(uint32_t junction, bool restricted) {
    const uint32_t v = graph_->get_node_data(junction);
    if (v == kNoIndexElement) {
        return;
    }
    std::vector<uint32_t> leaving;
    request_.direction_mask = 1;
    // An impassable turn from this one element says nothing about other arrivals, so it must not
    // hide an edge that leaves the junction.
    request_.keep_impassable_connectors = 1;
    for (const uint64_t set : {uint64_t{0}, uint64_t{1}}) {
        request_.adjacency_set = set;
        expand_edge(*graph_, v, request_, scratchArcs_, scratchEntries_);
        for (const IndexArc& a : scratchArcs_) {
            if (a.connector_kind != kRouteIndexBypassPath) {
                leaving.push_back(a.neighbour);
            }
        }
    }
    request_.keep_impassable_connectors = 0;
    std::sort(leaving.begin(), leaving.end());
    leaving.erase(std::unique(leaving.begin(), leaving.end()), leaving.end());
    request_.direction_mask = 2;
    for (const uint32_t to : leaving) {
        for (const uint64_t set : {uint64_t{0}, uint64_t{1}}) {
            request_.adjacency_set = set;
            expand_edge(*graph_, to, request_, scratchArcs_, scratchEntries_);
            for (const IndexArc& b : scratchArcs_) {
                if (b.connector_kind == kRouteIndexBypassPath) {
                    continue;
                }
                const WorkItem item = connector_item(b.connector_id, b.connector_kind, b.neighbour, to);
                if (restricted && !table_->has_cost(item.element, item.kind)) {
                    for (const uint32_t w : weightIds_) {
                        table_->add_cost(item.element, item.kind, w, {kNoCost, kNoCost});
                    }
                }
                // A barred lower end queues this connector itself when it is processed.
                const uint32_t lower = item.position == 1 ? item.first : item.second;
                if (barrierEdges_.contains(lower)) {
                    continue;
                }
                if (mark_processed(item)) {
                    push(item);
                }
            }
        }
    }
    request_.direction_mask = 3;
}

// Files a connector under the rank of its lower end: ends of rank 9 and 4 give rank 4 and position
// 0.
RouteIndexQuery::WorkItem RouteIndexQuery::connector_item(uint32_t element,
                                                          uint32_t kind,
                                                          uint32_t first,
                                                          uint32_t second) const {
    const uint32_t r1 = graph_->get_element_rank(first);
    const uint32_t r2 = graph_->get_element_rank(second);
    return {element, first, second, std::min(r1, r2), kind, static_cast<uint8_t>(r1 <= r2 ? 1 : 0)};
}

void RouteIndexQuery::push(const WorkItem& item) {
    heap_.push_back(item);
    std::push_heap(heap_.begin(), heap_.end(),
                   [](const WorkItem& a, const WorkItem& b) { return RankAfter(a.rank, b.rank); });
}

// True when the item was not processed before; it is from now on.
bool RouteIndexQuery::mark_processed(const WorkItem& item) {
    switch (item.kind) {
        case kRouteIndexEdge:
            return processedEdges_.insert(item.element).second;
        case kRouteIndexBypassPath:
            return processedBypassPaths_.insert(item.element).second;
        // The ends belong to the key here, so one element counts separately for each pair it
        // joins; edges and bypass paths go by their id alone.
        case kRouteIndexJunction:
            return processedJunctionItems_.insert({item.element, item.first, item.second, item.kind}).second;
        default:
            return processedTurnItems_.insert({item.element, item.first, item.second, item.kind}).second;
    }
}

// Gives the arcs of e sorted by neighbour, which the binary search and the merge in
// reevaluate_bypass() rely on; the stable sort leaves parallel connectors in expansion order. Mask
// 1 asks for leaving arcs, 2 for arriving ones. Callers go on using a returned list while they ask
// for others, so a growing cache must not move its lists.
const std::vector<IndexArc>& RouteIndexQuery::arcs(uint32_t set, uint32_t mask, uint32_t e) {
    ArcCache& cache = cache_[set][mask - 1];
    const auto found = cache.find(e);
    if (found != cache.end()) {
        return found->second;
    }
    request_.adjacency_set = set;
    request_.direction_mask = mask;
    expand_edge(*graph_, e, request_, scratchArcs_, scratchEntries_);
    request_.direction_mask = 3;
    std::stable_sort(scratchArcs_.begin(), scratchArcs_.end(),
                     [](const IndexArc& a, const IndexArc& b) { return a.neighbour < b.neighbour; });
    return cache.emplace(e, scratchArcs_).first->second;
}

const std::vector<IndexArc>& RouteIndexQuery::cached(uint32_t set, uint32_t mask, uint32_t e) const {
    const ArcCache& cache = cache_[set][mask - 1];
    const auto found = cache.find(e);
    if (found == cache.end()) {
        throw std::runtime_error(kMissingAdjacencies);
    }
    return found->second;
}

// An item whose cost stays as it was ends here, and nothing above it is looked at. A changed one
// is passed to upper_items() as a leg over its lower end.
void RouteIndexQuery::process(const WorkItem& item) {
    if (item.position == kEdgeBarrierItem) {
        process_edge_barrier(item);
        return;
    }
    if (!reevaluate(item)) {
        return;
    }
    // x is the lower end: the connector is a leg of the triangles over x that bypass paths above it rest on.
    const bool firstIsLower = item.position == 1;
    const uint32_t x = firstIsLower ? item.first : item.second;
    const uint32_t y = firstIsLower ? item.second : item.first;
    // A barred lower end has an item of its own, which covers the triangles over it.
    if (barrierEdges_.contains(x)) {
        return;
    }
    // In x's run the connector leaves x (flag 1) when x is its first end.
    const uint32_t mask = firstIsLower ? 1 : 2;
    const std::vector<IndexArc>& own = arcs(0, mask, x);
    for (auto it = FirstWithNeighbour(own, y); it != own.end() && it->neighbour == y; ++it) {
        if (it->connector_kind == item.kind && IdOf(*it) == item.element) {
            upper_items(*it, x, firstIsLower);
        }
    }
}

// Every bypass path over the barred element rests on one of its upward arcs in and one out.
void RouteIndexQuery::process_edge_barrier(const WorkItem& item) {
    // Each arriving arc is paired with the leaving ones in upper_items(), so the leaving arcs need
    // no loop of their own.
    const std::vector<IndexArc>& in = arcs(0, 2, item.element);
    for (const IndexArc& arc : in) {
        upper_items(arc, item.element, false);
    }
}

double RouteIndexQuery::stored_or_index_cost(const IndexArc& arc, uint32_t i) const {
    if (table_->has_cost(IdOf(arc), arc.connector_kind)) {
        return table_->get_cost(IdOf(arc), arc.connector_kind, weightIds_[i], arc.leg_category);
    }
    return arc.connector_costs[i];
}

// The bypass paths a -> b over x whose index cost is that of the triangle with the own arc as one leg: own
// leaves x towards b (ownLeaves) or arrives at x from a. They are produced once.
void RouteIndexQuery::upper_items(const IndexArc& own, uint32_t x, bool ownLeaves) {
    const std::vector<IndexArc>& others = arcs(0, ownLeaves ? 2 : 1, x);
    // These have to be the index's own weights even when x is barred: the sum is compared with the
    // cost the index holds for the bypass path, and a barrier cost would make that match fail.
    const double wx = graph_->get_element_weight({kRouteIndexEdge, x}, weightIds_[0]);
    const uint8_t lx = graph_->get_element_label({kRouteIndexEdge, x}, weightIds_[0]);
    for (const IndexArc& other : others) {
        const IndexArc& in = ownLeaves ? other : own;
        const IndexArc& out = ownLeaves ? own : other;
        const uint32_t a = in.neighbour;
        const uint32_t b = out.neighbour;
        if (a == b) {
            continue;
        }
        const uint8_t c =
            Combine({in.neighbour_label, in.leg_category, lx, out.leg_category, out.neighbour_label});
        double through = Add(Add(in.connector_costs[0], wx), out.connector_costs[0]);
        if ((graph_->get_edge_data(x) & 0x30) == 0x10 && (graph_->get_edge_data(a) & 0x30) == 0x20 &&
            (graph_->get_edge_data(b) & 0x30) == 0x20) {
            // The weight of a turn over all three elements has to be in the sum, or it would not
            // match the bypass path that rests on this triangle.
            const auto turn = find_turn(*graph_, a, x, b, turnScratch_);
            if (turn.second != kNoIndexElement) {
                through =
                    Add(through, graph_->get_element_weight({kRouteIndexTurn, turn.second}, weightIds_[0]));
            }
        }
        if (through >= kNoCost) {
            continue;
        }
        // A bypass path from rank 4 to rank 9 is listed at a in set 0, one from rank 9 to rank 4
        // in set 1.
        const uint32_t set = graph_->get_element_rank(a) < graph_->get_element_rank(b) ? 0 : 1;
        const std::vector<IndexArc>& from = arcs(set, 1, a);
        for (auto it = FirstWithNeighbour(from, b); it != from.end() && it->neighbour == b; ++it) {
            // Only a path whose index cost is that of this triangle rests on it. With legs of 5
            // and 4 and 3 for the middle, a path stored at 12 matches; one stored at 10 has a
            // cheaper way below it, which this change does not touch, and is passed over.
            if (it->connector_kind != kRouteIndexBypassPath ||
                (it->leg_category != kPlainLeg && it->leg_category != c) ||
                !NearlyEqual(it->connector_costs[0], through)) {
                continue;
            }
            const WorkItem item = connector_item(it->bypass_id, kRouteIndexBypassPath, a, b);
            if (mark_processed(item)) {
                produced_.push_back(item);
            }
            break;
        }
    }
}

// Tells whether the bypass paths above have to be looked at. Junction connectors are not priced
// here: a closed one got its cost in queue_junction().
bool RouteIndexQuery::reevaluate(const WorkItem& item) {
    if (item.kind == kRouteIndexJunction) {
        return barrierJunctions_.contains(item.element);
    }
    // A connector closed at its junction is in the table already. There is nothing to compute, but
    // the change still has to go upwards.
    if (table_->has_cost(item.element, item.kind)) {
        return true;
    }
    Costs costs;
    std::fill(std::begin(costs.first), std::end(costs.first), kNoCost);
    std::fill(std::begin(costs.second), std::end(costs.second), kNoCost);
    if (item.kind == kRouteIndexBypassPath) {
        reevaluate_bypass(item, costs);
    } else {
        reevaluate_turn(item, costs);
    }
    const float index = graph_->get_element_weight({item.kind, item.element}, weightIds_[0]);
    double oldFirst = index;
    double oldSecond = kNoCost;
    if (IsReference(index)) {
        oldFirst = graph_->get_path_weight_for_label(0, weightIds_[0], ReferenceLabel(index));
        oldSecond = graph_->get_path_weight_for_label(1, weightIds_[0], ReferenceLabel(index));
    }
    // With both costs as before no entry is written, so stored_or_index_cost() goes on reading the
    // index and the spread upwards stops here.
    if (NearlyEqual(oldFirst, costs.first[0]) && NearlyEqual(oldSecond, costs.second[0])) {
        return false;
    }
    for (size_t i = 0; i < weightIds_.size(); ++i) {
        table_->add_cost(item.element, item.kind, weightIds_[i], {costs.first[i], costs.second[i]});
    }
    return true;
}

// The cheapest triangle below the bypass path for the first weight; the other weights from the same one.
void RouteIndexQuery::reevaluate_bypass(const WorkItem& item, Costs& costs) {
    // Both lists are sorted by neighbour, so one pass finds the lower elements that the first end
    // leads to and that lead to the second: 3, 5, 8 against 5, 9 leaves 5.
    const std::vector<IndexArc>& down = arcs(1, 1, item.first);
    const std::vector<IndexArc>& up = arcs(1, 2, item.second);
    const uint8_t l1 = graph_->get_element_label({kRouteIndexEdge, item.first}, weightIds_[0]);
    const uint8_t l2 = graph_->get_element_label({kRouteIndexEdge, item.second}, weightIds_[0]);
    size_t i = 0;
    size_t j = 0;
    while (i < down.size() && j < up.size()) {
        if (down[i].neighbour < up[j].neighbour) {
            ++i;
            continue;
        }
        if (up[j].neighbour < down[i].neighbour) {
            ++j;
            continue;
        }
        // Every pair of legs through the same middle element: parallel connectors are all ways.
        const uint32_t t = down[i].neighbour;
        const size_t iEnd = FirstWithNeighbour(down, t + 1) - down.begin();
        const size_t jEnd = FirstWithNeighbour(up, t + 1) - up.begin();
        const uint8_t lt = graph_->get_element_label({kRouteIndexEdge, t}, weightIds_[0]);
        const double wt = down[i].neighbour_costs[0];
        for (size_t p = i; p < iEnd; ++p) {
            for (size_t q = j; q < jEnd; ++q) {
                const uint8_t c = Combine({l1, down[p].leg_category, lt, up[q].leg_category, l2});
                // Triangles that combine to category 1 compete for the second cost and the others
                // for the first, so neither kind displaces the other.
                double* slot = c == 1 ? costs.second : costs.first;
                // Barriers only raise costs: a triangle whose index cost cannot beat the best so far is
                // skipped before the table is asked.
                if (!(Add(Add(down[p].connector_costs[0], wt), up[q].connector_costs[0]) < slot[0])) {
                    continue;
                }
                const double cost = triangle_cost(item, down[p], up[q], 0);
                if (!(cost < slot[0])) {
                    continue;
                }
                slot[0] = cost;
                // The other weights are not minimised themselves: if one triangle costs 9 and 20
                // and the next 11 and 15, the result is 9 and 20.
                for (uint32_t k = 1; k < weightIds_.size(); ++k) {
                    slot[k] = triangle_cost(item, down[p], up[q], k);
                }
            }
        }
        i = iEnd;
        j = jEnd;
    }
}

// Prices the way from the item's first end over p, the middle element and q to its second end,
// with barriers applied. Both legs have the middle element as their lower end, so the heap order
// has settled their table costs before this item comes up. A barred middle element or one closed
// leg makes the whole triangle kNoCost.
double RouteIndexQuery::triangle_cost(const WorkItem& item,
                                      const IndexArc& p,
                                      const IndexArc& q,
                                      uint32_t i) {
    const uint32_t t = p.neighbour;
    const double wt =
        barrierEdges_.contains(t) ? kNoCost : graph_->get_element_weight({kRouteIndexEdge, t}, weightIds_[i]);
    if (wt >= kNoCost) {
        return kNoCost;
    }
    double cost = Add(Add(stored_or_index_cost(p, i), wt), stored_or_index_cost(q, i));
    if (cost >= kNoCost) {
        return kNoCost;
    }
    if ((graph_->get_edge_data(t) & 0x30) == 0x10 && (graph_->get_edge_data(item.first) & 0x30) == 0x20 &&
        (graph_->get_edge_data(item.second) & 0x30) == 0x20) {
        const auto turn = find_turn(*graph_, item.first, t, item.second, turnScratch_);
        if (turn.second != kNoIndexElement) {
            cost = Add(cost, graph_->get_element_weight({kRouteIndexTurn, turn.second}, weightIds_[i]));
        } else if (item.kind != kRouteIndexBypassPath) {
            cost = Add(cost, graph_->get_element_weight({item.kind, item.element}, weightIds_[i]));
        }
    }
    return cost;
}

// A turn's cost from the live network: a turn that maps to no network turn by passing from its first edge
// element to its last.
void RouteIndexQuery::reevaluate_turn(const WorkItem& item, Costs& costs) {
    const bool unmapped =
        item.element > ids_->turn_bound() || ids_->get_network_turn_id(item.element) == kNoIndexElement;
    // The low 32 bits hold the first edge element and the 31 bits above them the last, with the
    // top bit masked off: 0x8000000500000003 runs from 3 to 5.
    const uint64_t data = unmapped ? graph_->get_turn_data(item.element) : 0;
    // Both queries are given the position i in the weight list, not the weight id. Just the first
    // cost is filled; the second keeps the kNoCost set by reevaluate().
    for (uint32_t i = 0; i < weightIds_.size(); ++i) {
        costs.first[i] =
            unmapped ? adapter_->query_adjacencies(static_cast<uint32_t>(data),
                                                   static_cast<uint32_t>((data >> 32) & 0x7FFFFFFF), i)
                     : adapter_->query_element_weight(kRouteIndexTurn, item.element, i);
    }
}

}  // namespace meridane
