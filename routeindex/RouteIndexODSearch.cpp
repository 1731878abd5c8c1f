/*
 * Fills a cost matrix from many sources to many targets by searching from both ends. Target
 * searches run backward first, as far as the bound allows, and leave their settled labels in
 * buckets by element; then the sources run one at a time, each alternating between its forward
 * heap and the target searches that can still help. A total arises wherever the two sides meet on
 * an element, and goes into the matrix through update. Backward heaps and buckets live on from
 * source to source, while the forward state is cleared for each one. Layer 0 steers the search,
 * and the further layers are carried along.
 */
#include "routeindex/RouteIndexODSearch.h"

#include <algorithm>
#include <stdexcept>

#include "routeindex/RI_network_helper.h"
#include "routeindex/RouteIndexSearchSteps.h"
#include "routeindex/SegmentTree.h"
#include "routeindex/TargetLimitedODMatrix.h"

namespace meridane {
namespace {

using search_steps::Add;
using search_steps::EdgeLabel;
using search_steps::kNoCost;

constexpr size_t kHeapRoom = 5000;
// The settled, arc and bucket rooms are passed to reserve: they save reallocations and do not
// limit how much can be stored.
constexpr size_t kSettledForwardRoom = 5000;
constexpr size_t kSettledBackwardRoom = 0x20000;
constexpr size_t kArcRoom = 200;
constexpr size_t kPhase1BucketRoom = 5000;
constexpr size_t kPhase2BucketRoom = 10000;
constexpr uint32_t kPollInterval = 1024;

}  // namespace

template <uint32_t N>
RouteIndexODSearch<N>::RouteIndexODSearch(RouteIndexLocationSet& locations, const Memory_mapped_id_map& ids)
    : locations_(&locations),
      ids_(&ids) {
    settledForward_.reserve(kSettledForwardRoom);
    settledBackward_.reserve(kSettledBackwardRoom);
    arcs_.reserve(kArcRoom);
}

template <uint32_t N>
void RouteIndexODSearch<N>::reset() {
    targetEdges_.clear();
    sourceEdges_.clear();
    buckets_.clear();
    forwardSettled_.clear();
    sourceJunctionStarts_.clear();
    targetJunctionStarts_.clear();
    settledForward_.clear();
    settledBackward_.clear();
    // Its entries hold bare pointers to the heaps, so it goes before the heaps do.
    targetSearches_.reset();
    heaps_.clear();
    parked_.clear();
    targetCounts_.clear();
}

template <uint32_t N>
typename RouteIndexODSearch<N>::Costs RouteIndexODSearch<N>::Sum(const Costs& a, const Costs& b) {
    Costs sum;
    for (uint32_t k = 0; k < N; ++k) {
        sum[k] = Add(a[k], b[k]);
    }
    return sum;
}

template <uint32_t N>
typename RouteIndexODSearch<N>::Costs RouteIndexODSearch<N>::CostsOf(const Label& label) {
    Costs costs;
    std::copy(std::begin(label.costs), std::end(label.costs), costs.begin());
    return costs;
}

// Positions are fractions of the element, 0.0 at its start and 1.0 at its end. A source at p pays
// for p to 1.0, a target at q for 0.0 to q.
template <uint32_t N>
typename RouteIndexODSearch<N>::Costs RouteIndexODSearch<N>::part(uint32_t e, double from, double to) {
    Costs costs;
    for (uint32_t k = 0; k < N; ++k) {
        costs[k] = get_partial_edge_weight(*locations_, e, weightIds_[k], from, to);
    }
    return costs;
}

template <uint32_t N>
typename RouteIndexODSearch<N>::Costs RouteIndexODSearch<N>::edge_weight(uint32_t e) {
    Costs costs;
    for (uint32_t k = 0; k < N; ++k) {
        costs[k] = get_edge_weight_with_barriers(*locations_, e, weightIds_[k]);
    }
    return costs;
}

// Layer 0 decides; the other layers follow only when it took the cost, and the row's tree follows it.
template <uint32_t N>
void RouteIndexODSearch<N>::update(uint32_t s, uint32_t t, const Costs& totals) {
    RouteIndexLocation& source = sources_[s];
    if (!matrix_->update(s, t, totals[0], 0, source.cutoff, source.target_count, targetCounts_[s])) {
        return;
    }
    for (uint32_t k = 1; k < N; ++k) {
        matrix_->update(s, t, totals[k], k, source.cutoff, source.target_count, targetCounts_[s]);
    }
    // tree_ is null outside run_source, so totals found earlier reach the matrix alone; run copies
    // the row into the tree before it sets the pointer.
    if (tree_ != nullptr && t < tree_->leaf_count()) {
        tree_->update(t, totals[0]);
    }
}

// Reads the first N weight ids and needs at least N matrix layers, but exactly one row per source
// and one column per target. On cancellation it returns early without a signal, leaving the matrix
// as filled so far.
template <uint32_t N>
void RouteIndexODSearch<N>::run(const std::vector<RouteIndexLocation>& sources,
                                const std::vector<RouteIndexLocation>& targets,
                                const std::vector<uint32_t>& weightIds,
                                TargetLimitedODMatrix& matrix,
                                double bound) {
    if (weightIds.size() < N || matrix.layer_count() < N || matrix.rows() != sources.size() ||
        matrix.columns() != targets.size()) {
        throw std::invalid_argument("The matrix or the weight ids do not fit the many-to-many search.");
    }
    reset();
    matrix_ = &matrix;
    tree_ = nullptr;
    std::copy(weightIds.begin(), weightIds.begin() + N, weightIds_.begin());
    sources_ = sources;
    targets_ = targets;

    std::unordered_map<uint32_t, std::vector<uint32_t>> targetJunctions;
    for (uint32_t t = 0; t < targets_.size(); ++t) {
        // Held by unique_ptr, so a heap keeps its address while the vector grows; the queue
        // entries made later point straight to it.
        heaps_.push_back(std::make_unique<LabelHeap<Label>>(false, kHeapRoom));
        // Parked means not in the queue of target searches. All targets begin that way, and the
        // first source that is searched brings in those with labels left.
        parked_.push_back(t);
        for (uint32_t k = 0; k < targets_[t].elements.size(); ++k) {
            const RouteIndexLocationElement& element = targets_[t].elements[k];
            if (element.kind == kRouteIndexEdge) {
                targetEdges_.emplace(element.element_id, std::pair{t, k});
            } else {
                targetJunctions[element.element_id].push_back(t);
            }
        }
    }
    for (uint32_t s = 0; s < sources_.size(); ++s) {
        // Must be there before same_location, because update reads the count of this source.
        targetCounts_.push_back(sources_[s].target_count);
        for (uint32_t k = 0; k < sources_[s].elements.size(); ++k) {
            if (sources_[s].elements[k].kind == kRouteIndexEdge) {
                // For now the map holds the edges of all sources, as the target start labels made
                // below may join any of them. Phase 2 narrows it to the current source.
                sourceEdges_.emplace(sources_[s].elements[k].element_id, std::pair{s, k});
            }
        }
        same_location(s, targetJunctions);
    }
    // Targets come before sources: this fills targetJunctionStarts_, which the source start labels
    // look up later to join two junction locations that share an element.
    for (uint32_t t = 0; t < targets_.size(); ++t) {
        init_start_labels(targets_[t], t, 2, *heaps_[t]);
    }
    targetSearches_ =
        std::make_unique<LabelHeap<TargetSearchEntry<N>>>(true, std::max<size_t>(targets_.size(), 1));
    heaps_.push_back(std::make_unique<LabelHeap<Label>>(false, kHeapRoom));
    double maxCutoff = 0.0;
    for (const RouteIndexLocation& source : sources_) {
        // Phase 1 serves all sources at once, so the widest cutoff applies: with cutoffs 10 and
        // 30, backward labels are settled up to and including 30.
        maxCutoff = std::max(maxCutoff, source.cutoff);
    }

    // Phase 1: the backward work every source shares.
    for (uint32_t t = 0; t < targets_.size(); ++t) {
        LabelHeap<Label>& heap = *heaps_[t];
        while (!heap.empty()) {
            const double k = heap.top()->key;
            // Looks at the top without popping, so the label that ends phase 1 stays in the heap
            // and phase 2 can go on from it. Written as !(k < bound), the test also stops on a NaN
            // bound.
            if (!(k < bound) || k > maxCutoff) {
                break;
            }
            if (locations_->adapter().is_cancelled()) {
                return;
            }
            Label* label = heap.pop();
            // Start labels stay out of the buckets: they cover part of their element or a junction
            // start, and are met through targetEdges_ and targetJunctionStarts_ instead.
            if (label->parent != nullptr) {
                record_backward(label, t, kPhase1BucketRoom);
            }
            relax_edges(heap, 2, label, 0);
        }
    }
    if (targets_.empty()) {
        return;
    }

    // Phase 2: the sources one by one.
    SegmentTree tree(targets_.size());
    for (uint32_t s = 0; s < sources_.size(); ++s) {
        forward_heap().reset();
        forwardSettled_.clear();
        sourceJunctionStarts_.clear();
        // forwardSettled_ holds indices into settledForward_, so the two are cleared together. The
        // backward buckets are kept, which lets later sources reuse work done for earlier ones.
        settledForward_.clear();
        sourceEdges_.clear();
        if (targetCounts_[s] == 0) {
            continue;
        }
        for (uint32_t k = 0; k < sources_[s].elements.size(); ++k) {
            if (sources_[s].elements[k].kind == kRouteIndexEdge) {
                sourceEdges_.emplace(sources_[s].elements[k].element_id, std::pair{s, k});
            }
        }
        init_start_labels(sources_[s], s, 1, forward_heap());
        // Parking depended on the previous source's costs, so each parked target gets another
        // chance. Targets still queued keep their place, and an exhausted heap is dropped, as its
        // labels are already in the buckets.
        for (const uint32_t t : parked_) {
            if (!heaps_[t]->empty()) {
                const double key = heaps_[t]->top()->key;
                targetSearches_->push_or_decrease({heaps_[t].get(), t, key, -1}, key);
            }
        }
        parked_.clear();
        // Loaded after the source's start labels, whose totals were written while tree_ was null.
        // Filling it earlier would leave the stop rule with outdated costs.
        tree.reset(targets_.size(), 0.0);
        for (uint32_t c = 0; c < targets_.size(); ++c) {
            tree.update(c, matrix.cell(s, c, 0));
        }
        tree_ = &tree;
        const bool finished = run_source(s);
        tree_ = nullptr;
        if (!finished) {
            return;
        }
    }
}

// False when the caller cancelled.
template <uint32_t N>
bool RouteIndexODSearch<N>::run_source(uint32_t s) {
    LabelHeap<Label>& forward = forward_heap();
    const uint32_t k = targetCounts_[s];
    // With k equal to the number of targets, the maximum of the row already says the same. A count
    // of 0 does not get here, because run skips such a source.
    const bool kthRule = k < targets_.size();
    while (!forward.empty() || !targetSearches_->empty()) {
        // The counter is not restarted for a new source, so many short searches are polled at the
        // same rhythm as one long search.
        if (iterations_++ % kPollInterval == 0 && locations_->adapter().is_cancelled()) {
            return false;
        }
        const double fk = forward.empty() ? kNoCost : forward.top()->key;
        const double hk = targetSearches_->empty() ? kNoCost : targetSearches_->top()->key;
        const double m = fk <= hk ? fk : hk;
        // With weights not below zero, a join only adds to a label's cost, so no new total can
        // fall below m. If 2 of 5 targets are wanted and the row holds 4, 7, 9, 12 and 15, the
        // search ends once m reaches 7.
        if (m > sources_[s].cutoff || m >= tree_->max() ||
            (kthRule && m >= matrix_->cell(s, matrix_->kth_smallest_column(s, k), 0))) {
            return true;
        }
        if (fk < hk) {
            Label* label = forward.pop();
            settle_label(label, 1, s);
            relax_edges(forward, 1, label, 0);
            if (label->parent == nullptr) {
                relax_edges(forward, 1, label, 1);
            }
            continue;
        }
        // Here fk is not below hk, so neither side has a reachable label left.
        if (hk >= kNoCost) {
            return true;
        }
        const TargetSearchEntry<N>* entry = targetSearches_->pop();
        const uint32_t t = entry->target;
        LabelHeap<Label>& heap = *entry->heap;
        // This target can gain nothing more for this source: with a cell of 8 and a next key of 9
        // it is set aside. Its heap is left untouched, since another source may have a worse cell
        // there.
        if (hk >= matrix_->cell(s, t, 0)) {
            parked_.push_back(t);
            continue;
        }
        Label* label = heap.pop();
        settle_label(label, 2, t);
        relax_edges(heap, 2, label, 0);
        // An exhausted target is neither queued nor parked, so it does not come back; what it
        // settled stays available in the buckets.
        if (heap.empty()) {
            continue;
        }
        const double next = heap.top()->key;
        if (next < matrix_->cell(s, t, 0)) {
            targetSearches_->push_or_decrease({&heap, t, next, -1}, next);
        } else {
            parked_.push_back(t);
        }
    }
    return true;
}

template <uint32_t N>
double RouteIndexODSearch<N>::position(const RouteIndexLocation& location, uint32_t element) const {
    return location.elements[element].position;
}

template <uint32_t N>
void RouteIndexODSearch<N>::same_location(
    uint32_t s, const std::unordered_map<uint32_t, std::vector<uint32_t>>& junctions) {
    for (const RouteIndexLocationElement& element : sources_[s].elements) {
        if (element.kind == kRouteIndexEdge) {
            const auto [first, last] = targetEdges_.equal_range(element.element_id);
            for (auto it = first; it != last; ++it) {
                const double q = position(targets_[it->second.first], it->second.second);
                if (element.position <= q) {
                    update(s, it->second.first, part(element.element_id, element.position, q));
                }
            }
            continue;
        }
        const auto at = junctions.find(element.element_id);
        if (at == junctions.end()) {
            continue;
        }
        Costs jc;
        for (uint32_t k = 0; k < N; ++k) {
            jc[k] = get_junction_weight(*locations_, element.element_id, k);
        }
        for (const uint32_t t : at->second) {
            update(s, t, jc);
        }
    }
}

// Puts the first labels of a location into its heap, with direction 1 for a source and 2 for a
// target. A start's cost already covers its element, from the position to the end or from the
// start to the position. Start labels have no parent, and the join methods use that to tell them
// from reached ones.
template <uint32_t N>
void RouteIndexODSearch<N>::init_start_labels(const RouteIndexLocation& location,
                                              uint32_t i,
                                              uint32_t direction,
                                              LabelHeap<Label>& heap) {
    const bool forward = direction == 1;
    for (const RouteIndexLocationElement& element : location.elements) {
        if (element.kind == kRouteIndexEdge) {
            const uint32_t e = element.element_id;
            const double p = element.position;
            const Costs c = forward ? part(e, p, 1.0) : part(e, 0.0, p);
            if (c[0] >= kNoCost) {
                continue;
            }
            Label start =
                search_steps::MakeLabel<N>(c[0], nullptr, e, EdgeLabel(*locations_, e, weightIds_[0]));
            std::copy(c.begin(), c.end(), std::begin(start.costs));
            // Writing the costs into the label that the heap hands back keeps its layers from this
            // same start, whichever fields the heap took over itself.
            if (Label* pushed = heap.push_or_decrease(start, c[0])) {
                std::copy(c.begin(), c.end(), std::begin(pushed->costs));
            }
            // Done for sources only, so that a pair is not joined twice. With the source at 0.75
            // and the target at 0.25, the total is 0.75 to 1.0 plus 0.0 to 0.25.
            if (!forward || (get_edge_data(*locations_, e) & 0x40) == 0) {
                continue;
            }
            // An element whose end meets its start leads round to a target behind the source.
            const auto [first, last] = targetEdges_.equal_range(e);
            for (auto it = first; it != last; ++it) {
                const double q = position(targets_[it->second.first], it->second.second);
                if (q < p) {
                    update(i, it->second.first, Sum(part(e, 0.0, q), c));
                }
            }
            continue;
        }
        const uint32_t j = element.element_id;
        Costs jc;
        for (uint32_t k = 0; k < N; ++k) {
            jc[k] = get_junction_weight(*locations_, j, k);
        }
        if (jc[0] >= kNoCost) {
            continue;
        }
        const uint32_t x = search_steps::JunctionStartElement(*locations_, *ids_, j, direction);
        if (x == kNoIndexElement) {
            continue;
        }
        ExpansionRequest request;
        for (uint32_t k = 0; k < 3; ++k) {
            // The request has three weight slots; those beyond N get 0xFFFFFFFF. With N = 2, slot
            // 2 is filled that way.
            request.weight_ids[k] = k < N ? weightIds_[k] : 0xFFFFFFFF;
        }
        request.direction_mask = direction;
        request.weight_count = N;
        request.keep_impassable_connectors = 1;
        for (const uint64_t set : {uint64_t{0}, uint64_t{1}}) {
            request.adjacency_set = set;
            expand_edge_with_barriers(*locations_, x, request, arcs_);
            // The expansion refills arcs_: take the starts out before joining anything.
            const std::vector<IndexArc> starts = arcs_;
            for (const IndexArc& arc : starts) {
                if (arc.connector_kind == kRouteIndexBypassPath && arc.bypass_flag == 0) {
                    continue;
                }
                const uint32_t n = arc.neighbour;
                Costs c;
                for (uint32_t k = 0; k < N; ++k) {
                    // Layer 0 decides here too: if it has no cost, the other layers are given
                    // none, and the arc is dropped below.
                    c[k] = arc.neighbour_costs[0] >= kNoCost ? kNoCost : Add(arc.neighbour_costs[k], jc[k]);
                }
                if (c[0] >= kNoCost) {
                    continue;
                }
                (forward ? sourceJunctionStarts_ : targetJunctionStarts_).emplace(n, std::pair{i, c});
                Label start = search_steps::MakeLabel<N>(c[0], nullptr, n, arc.neighbour_label);
                std::copy(c.begin(), c.end(), std::begin(start.costs));
                if (Label* pushed = heap.push_or_decrease(start, c[0])) {
                    std::copy(c.begin(), c.end(), std::begin(pushed->costs));
                }
                if (forward) {
                    const auto [first, last] = targetEdges_.equal_range(n);
                    for (auto it = first; it != last; ++it) {
                        const double q = position(targets_[it->second.first], it->second.second);
                        // Uses jc and not c, because c already contains the cost of the neighbour.
                        // With jc = 1 and a span up to q that costs 3, the total is 4.
                        update(i, it->second.first, Sum(part(n, 0.0, q), jc));
                    }
                    const auto [jFirst, jLast] = targetJunctionStarts_.equal_range(n);
                    for (auto it = jFirst; it != jLast; ++it) {
                        update(i, it->second.first, Sum(it->second.second, jc));
                    }
                } else {
                    const auto [first, last] = sourceEdges_.equal_range(n);
                    for (auto it = first; it != last; ++it) {
                        const double q = position(sources_[it->second.first], it->second.second);
                        update(it->second.first, i, Sum(part(n, q, 1.0), jc));
                    }
                }
            }
        }
    }
}

template <uint32_t N>
void RouteIndexODSearch<N>::relax_edges(LabelHeap<Label>& heap,
                                        uint32_t direction,
                                        Label* label,
                                        uint64_t set) {
    search_steps::RelaxLabel<N>(*locations_, heap, label, direction, set, weightIds_, false, arcs_);
}

template <uint32_t N>
void RouteIndexODSearch<N>::record_backward(Label* label, uint32_t t, size_t bucketRoom) {
    auto [bucket, added] = buckets_.try_emplace(label->element);
    if (added) {
        bucket->second.reserve(bucketRoom);
    }
    // The index is taken before the push, so it names the slot the label is about to fill: with 7
    // labels stored it is 7. An index stays valid when the vector reallocates, which a pointer
    // would not.
    bucket->second.push_back({t, static_cast<uint32_t>(settledBackward_.size())});
    settledBackward_.push_back({CostsOf(*label), label->turn_category});
}

// Joins first and records afterwards. A label looks only at what the other side has already
// settled, so a meeting of two reached labels is found by whichever settles second.
template <uint32_t N>
void RouteIndexODSearch<N>::settle_label(Label* label, uint32_t direction, uint32_t i) {
    join_locations(label, direction, i);
    join_buckets(label, direction, i);
    if (label->parent == nullptr) {
        return;
    }
    if (direction == 2) {
        record_backward(label, i, kPhase2BucketRoom);
    } else {
        forwardSettled_.emplace(label->element, std::pair{i, static_cast<uint32_t>(settledForward_.size())});
        settledForward_.push_back({CostsOf(*label), label->turn_category});
    }
}

// Joins a reached label with the starting points of the other side. A reached label's cost leaves
// out its own element, so the part up to the target, or from the source on, is added. Start labels
// are skipped, since init_start_labels and same_location pair them.
template <uint32_t N>
void RouteIndexODSearch<N>::join_locations(Label* label, uint32_t direction, uint32_t i) {
    if (label->parent == nullptr) {
        return;
    }
    const uint32_t e = label->element;
    const Costs costs = CostsOf(*label);
    if (direction == 2) {
        const auto [first, last] = sourceEdges_.equal_range(e);
        for (auto it = first; it != last; ++it) {
            const double q = position(sources_[it->second.first], it->second.second);
            update(it->second.first, i, Sum(part(e, q, 1.0), costs));
        }
        const auto [jFirst, jLast] = sourceJunctionStarts_.equal_range(e);
        for (auto it = jFirst; it != jLast; ++it) {
            update(it->second.first, i, Sum(it->second.second, costs));
        }
        return;
    }
    const auto [first, last] = targetEdges_.equal_range(e);
    for (auto it = first; it != last; ++it) {
        const double q = position(targets_[it->second.first], it->second.second);
        update(i, it->second.first, Sum(costs, part(e, 0.0, q)));
    }
    const auto [jFirst, jLast] = targetJunctionStarts_.equal_range(e);
    for (auto it = jFirst; it != jLast; ++it) {
        update(i, it->second.first, Sum(costs, it->second.second));
    }
}

template <uint32_t N>
void RouteIndexODSearch<N>::join_buckets(Label* label, uint32_t direction, uint32_t i) {
    const uint32_t e = label->element;
    const Costs costs = CostsOf(*label);
    if (label->parent == nullptr) {
        // A target's start label needs no join here: forward labels that reach its element find it
        // in join_locations.
        if (direction == 2) {
            return;
        }
        const auto bucket = buckets_.find(e);
        if (bucket == buckets_.end()) {
            return;
        }
        for (const BucketEntry& entry : bucket->second) {
            // No element weight is added, because the source's start label has paid for the rest
            // of its element: 3 + 5 gives 8.
            update(i, entry.target, Sum(costs, settledBackward_[entry.settled].costs));
        }
        return;
    }
    const uint8_t el = EdgeLabel(*locations_, e, weightIds_[0]);
    if (direction == 2) {
        const auto [first, last] = forwardSettled_.equal_range(e);
        if (first == last) {
            return;
        }
        // Both labels leave out the shared element, so its full weight is added once: forward 3,
        // element 2 and backward 5 give 10.
        const Costs through = Sum(edge_weight(e), costs);
        for (auto it = first; it != last; ++it) {
            const SettledLabel& f = settledForward_[it->second.second];
            // The categories are combined in order of travel, forward label, element, backward
            // label, in both branches, so a pair is judged alike whichever side settles last. A
            // forbidden combination gives no total, however cheap.
            if (CombineTurnCategories(CombineTurnCategories(f.category, el), label->turn_category) !=
                kTurnCategoryForbidden) {
                update(it->second.first, i, Sum(through, f.costs));
            }
        }
        return;
    }
    const auto bucket = buckets_.find(e);
    if (bucket == buckets_.end()) {
        return;
    }
    const Costs through = Sum(edge_weight(e), costs);
    for (const BucketEntry& entry : bucket->second) {
        const SettledLabel& b = settledBackward_[entry.settled];
        if (CombineTurnCategories(CombineTurnCategories(label->turn_category, el), b.category) !=
            kTurnCategoryForbidden) {
            update(i, entry.target, Sum(through, b.costs));
        }
    }
}

// The template bodies are in this source file, so other files can link only against these three
// widths. A fourth would need its own line here and a case in the switch below.
template class RouteIndexODSearch<1>;
template class RouteIndexODSearch<2>;
template class RouteIndexODSearch<3>;

void RunRouteIndexODSearch(RouteIndexLocationSet& locations,
                           const Memory_mapped_id_map& ids,
                           const std::vector<RouteIndexLocation>& sources,
                           const std::vector<RouteIndexLocation>& targets,
                           const std::vector<uint32_t>& weightIds,
                           TargetLimitedODMatrix& matrix,
                           double bound) {
    switch (weightIds.size()) {
        case 0:
            throw std::invalid_argument("The many-to-many search needs a weight id.");
        case 1:
            RouteIndexODSearch<1>(locations, ids).run(sources, targets, weightIds, matrix, bound);
            return;
        case 2:
            RouteIndexODSearch<2>(locations, ids).run(sources, targets, weightIds, matrix, bound);
            return;
        // Three or more ids end up here, and those after the third are not used.
        default:
            RouteIndexODSearch<3>(locations, ids).run(sources, targets, weightIds, matrix, bound);
            return;
    }
}

}  // namespace meridane
