/*
 * Answers one source-to-target query with a forward and a backward search that share the members
 * run() clears at its start. The elements of both locations are filed first, then both heaps are
 * seeded, and the main loop pops the heap with the smaller key, settles the label and relaxes it.
 * Each join of the two sides goes to offer(), which keeps the least total and the labels where it
 * was met. build_path() then climbs from those labels to the starts, so the heaps must keep popped
 * labels until the run is over.
 */
#include "routeindex/RouteIndexPointToPointSearch.h"

#include <algorithm>
#include <cfloat>
#include <list>
#include <stdexcept>
#include <unordered_set>

#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/Memory_mapped_id_map.h"
#include "routeindex/RI_network_helper.h"
#include "routeindex/RouteIndexLocationSet.h"
#include "routeindex/RouteIndexSearchSteps.h"
#include "routeindex/turn_categories.h"

namespace meridane {
namespace {

using search_steps::Add;
using search_steps::EdgeLabel;
using search_steps::kNoCost;
constexpr size_t kHeapRoom = 5000;
constexpr size_t kArcRoom = 200;
constexpr uint32_t kPollInterval = 1024;

RouteIndexPointToPointSearch::Label MakeLabel(double cost,
                                              RouteIndexPointToPointSearch::Label* parent,
                                              uint32_t element,
                                              uint8_t category) {
    return search_steps::MakeLabel<1>(cost, parent, element, category);
}

}  // namespace

RouteIndexPointToPointSearch::RouteIndexPointToPointSearch(RouteIndexLocationSet& locations,
                                                           const Memory_mapped_id_map& ids)
    : locations_(&locations),
      ids_(&ids),
      forward_(false, kHeapRoom),
      backward_(false, kHeapRoom) {
    arcs_.reserve(kArcRoom);
    forwardSettled_.reserve(kHeapRoom);
    backwardSettled_.reserve(kHeapRoom);
}

// A cancel or a missing connection returns with cost at kNoCost and an empty path, because both
// are set at the start and filled only after the loop has ended by itself. best_ may already hold
// a total at a cancel, but it is not handed out.
void RouteIndexPointToPointSearch::run(const RouteIndexLocation& source,
                                       const RouteIndexLocation& target,
                                       uint32_t weightId,
                                       double& cost,
                                       std::vector<uint32_t>* path) {
    weightId_ = weightId;
    wantPath_ = path != nullptr;
    forward_.reset();
    backward_.reset();
    forwardSettledMap_.clear();
    backwardSettledMap_.clear();
    forwardSettled_.clear();
    backwardSettled_.clear();
    targetEdges_.clear();
    sourceEdges_.clear();
    forwardJunctionStarts_.clear();
    backwardJunctionStarts_.clear();
    meetingForward_ = nullptr;
    meetingBackward_ = nullptr;
    if (path != nullptr) {
        path->clear();
    }
    cost = kNoCost;
    best_ = kNoCost;

    bool allEdges = true;
    bool labelled = true;
    std::unordered_set<uint32_t> targetJunctions;
    for (const RouteIndexLocationElement& element : target.elements) {
        if (element.kind == kRouteIndexEdge) {
            targetEdges_[element.element_id] = element.position;
            labelled = labelled && EdgeLabel(*locations_, element.element_id, weightId) != 0;
        } else {
            targetJunctions.insert(element.element_id);
            allEdges = false;
        }
    }
    for (const RouteIndexLocationElement& element : source.elements) {
        if (element.kind == kRouteIndexEdge) {
            sourceEdges_[element.element_id] = element.position;
            labelled = labelled && EdgeLabel(*locations_, element.element_id, weightId) != 0;
        } else {
            allEdges = false;
        }
    }
    // The label filter is used only when both locations consist of edges with a nonzero label for
    // this weight; one junction or one unlabelled edge turns it off for the whole run.
    labelFilter_ = allEdges && labelled;

    // Both edge maps must be complete by now: a start made from a junction on one side is compared
    // at once with the edges of the other side.
    start_labels(target, 2);
    start_labels(source, 1);
    for (const RouteIndexLocationElement& element : source.elements) {
        if (element.kind == kRouteIndexEdge) {
            same_edge(element.element_id, element.position);
        } else if (targetJunctions.count(element.element_id) != 0) {
            offer(get_junction_weight(*locations_, element.element_id, 0), nullptr, nullptr);
        }
    }

    while (!forward_.empty() || !backward_.empty()) {
        const double fk = forward_.empty() ? kNoCost : forward_.top()->key;
        const double bk = backward_.empty() ? kNoCost : backward_.top()->key;
        // A total is not below the cost of either label in it, so a side can improve nothing once
        // its top key reaches best_. Both sides have to get there: with best_ at 10 and tops of 11
        // and 7 the search goes on.
        if (best_ <= fk && best_ <= bk) {
            break;
        }
        if (steps_++ % kPollInterval == 0 && locations_->adapter().is_cancelled()) {
            return;
        }
        if (bk <= fk) {
            Label* label = backward_.pop();
            settle(label, 2);
            relax(label, 2, 0);
        } else {
            Label* label = forward_.pop();
            settle(label, 1);
            relax(label, 1, 0);
            // Forward starts also take the arcs of set 1; labels with a parent and all backward
            // labels go on through set 0 alone.
            if (label->parent == nullptr) {
                relax(label, 1, 1);
            }
        }
    }
    if (best_ >= kNoCost) {
        return;
    }
    if (path != nullptr) {
        build_path(*path);
    }
    cost = best_;
}

// The comparison is strict, so among equal totals the first one offered stays. A null label means
// that side adds no elements to the path.
void RouteIndexPointToPointSearch::offer(double total, Label* forward, Label* backward) {
    if (total < best_) {
        best_ = total;
        meetingForward_ = forward;
        meetingBackward_ = backward;
    }
}

void RouteIndexPointToPointSearch::start_labels(const RouteIndexLocation& location, uint32_t direction) {
    LabelHeap<Label>& h = heap(direction);
    for (const RouteIndexLocationElement& element : location.elements) {
        if (element.kind != kRouteIndexEdge) {
            start_from_junction(element.element_id, direction);
            continue;
        }
        const uint32_t e = element.element_id;
        const double p = element.position;
        // A forward start pays for the edge from the position to its end, a backward start from
        // the beginning to the position. At 0.25 that is 0.25 to 1.0 forward and 0.0 to 0.25
        // backward.
        const double c = direction == 1 ? get_partial_edge_weight(*locations_, e, weightId_, p, 1.0)
                                        : get_partial_edge_weight(*locations_, e, weightId_, 0.0, p);
        if (c >= kNoCost) {
            continue;
        }
        const Label start = MakeLabel(c, nullptr, e, EdgeLabel(*locations_, e, weightId_));
        Label* pushed = h.push_or_decrease(start, c);
        if (pushed != nullptr) {
            pushed->costs[0] = c;
        } else {
            pushed = h.find(start.lookup_key());
        }
        // An edge whose end meets its start leads round to a target behind the source.
        if (direction != 1 || (get_edge_data(*locations_, e) & 0x40) == 0) {
            continue;
        }
        const auto target = targetEdges_.find(e);
        if (target == targetEdges_.end() || !(target->second < p)) {
            continue;
        }
        // With the source at 0.7 and the target at 0.2 the way is 0.7 to 1.0, already in c, and
        // then 0.0 to 0.2, half the edge in all.
        const double c2 = Add(get_partial_edge_weight(*locations_, e, weightId_, 0.0, target->second), c);
        if (c2 >= kNoCost) {
            continue;
        }
        const Label round = MakeLabel(c2, pushed, e, kTurnCategoryNeutral);
        Label* roundLabel = h.push_or_decrease(round, c2);
        if (roundLabel != nullptr) {
            roundLabel->costs[0] = c2;
            roundLabel->parent = pushed;
        } else {
            roundLabel = h.find(round.lookup_key());
        }
        offer(c2, roundLabel, nullptr);
    }
}

// Expands the one element that stands for the junction and turns its neighbours into starts that
// carry the neighbour's whole weight plus the junction's. The connector from that element to the
// neighbour is not charged, since the route begins at the junction and not on the element.
void RouteIndexPointToPointSearch::start_from_junction(uint32_t junction, uint32_t direction) {
    const double jc = get_junction_weight(*locations_, junction, 0);
    if (jc >= kNoCost) {
        return;
    }
    // A junction that no edge element reaches starts nothing.
    const uint32_t x = search_steps::JunctionStartElement(*locations_, *ids_, junction, direction);
    if (x == kNoIndexElement) {
        return;
    }
    LabelHeap<Label>& h = heap(direction);
    std::unordered_map<uint32_t, double>& starts =
        direction == 1 ? forwardJunctionStarts_ : backwardJunctionStarts_;
    ExpansionRequest request;
    request.weight_ids[0] = weightId_;
    request.weight_ids[1] = 0xFFFFFFFF;
    request.weight_ids[2] = 0xFFFFFFFF;
    request.direction_mask = direction;
    request.weight_count = 1;
    request.label_filter = labelFilter_ ? 1 : 0;
    // The turn out of the substitute element is not part of any route, so an impassable one must
    // not hide a neighbour that can still be a start.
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
            const auto [filed, added] = starts.try_emplace(n, c);
            if (!added) {
                filed->second = std::min(filed->second, c);
            }
            const Label start = MakeLabel(c, nullptr, n, arc.neighbour_label);
            Label* pushed = h.push_or_decrease(start, c);
            if (pushed != nullptr) {
                pushed->costs[0] = c;
            } else {
                pushed = h.find(start.lookup_key());
            }
            if (direction == 1) {
                if (const auto t = targetEdges_.find(n); t != targetEdges_.end()) {
                    // A source junction next to the target edge pays only the part up to the
                    // target, in place of the whole edge in c. With the target at 0.4 that is 0.0
                    // to 0.4 plus the junction.
                    offer(Add(get_partial_edge_weight(*locations_, n, weightId_, 0.0, t->second), jc), pushed,
                          nullptr);
                }
            } else if (const auto s = sourceEdges_.find(n); s != sourceEdges_.end()) {
                offer(Add(get_partial_edge_weight(*locations_, n, weightId_, s->second, 1.0), jc), nullptr,
                      pushed);
            }
        }
    }
}

void RouteIndexPointToPointSearch::same_edge(uint32_t e, double p) {
    const auto target = targetEdges_.find(e);
    if (target == targetEdges_.end() || !(p <= target->second)) {
        return;
    }
    const double c = get_partial_edge_weight(*locations_, e, weightId_, p, target->second);
    if (!(c < best_)) {
        return;
    }
    Label* label = nullptr;
    // Only a path needs a label here. One pushed now has key c, and the forward side pops only
    // keys below best_, which is c or less from here on, so with that key it stays out of the
    // search.
    if (wantPath_) {
        const Label start = MakeLabel(c, nullptr, e, 2);
        label = forward_.find(start.lookup_key());
        if (label == nullptr) {
            label = forward_.push_or_decrease(start, c);
        }
    }
    offer(c, label, nullptr);
}

// Tests the popped label against what the other side has so far, then files it. Labels reached
// over an arc hold the cost up to their element without its own weight, while starts already
// include their share of it; the sums below differ for that reason.
void RouteIndexPointToPointSearch::settle(Label* label, uint32_t direction) {
    const uint32_t e = label->element;
    const double cost = label->costs[0];
    const bool forward = direction == 1;
    const std::unordered_map<uint32_t, double>& otherStarts =
        forward ? backwardJunctionStarts_ : forwardJunctionStarts_;
    const auto otherStart = otherStarts.find(e);
    if (label->parent == nullptr) {
        // Junction starts of both sides on one element: the element is counted in both, so its weight is
        // taken off once. (Edge locations meet junction starts when the starts are made.)
        const auto& ownStarts = forward ? forwardJunctionStarts_ : backwardJunctionStarts_;
        const auto ownStart = ownStarts.find(e);
        if (otherStart != otherStarts.end() && ownStart != ownStarts.end()) {
            // With an edge weight of 6 and free junctions both starts cost 6, and the total is 6 +
            // 6 - 6 = 6.
            const double t = Add(ownStart->second, otherStart->second) -
                             get_edge_weight_with_barriers(*locations_, e, weightId_);
            offer(t, forward ? label : nullptr, forward ? nullptr : label);
        }
    } else {
        const std::unordered_map<uint32_t, double>& locations = forward ? targetEdges_ : sourceEdges_;
        double t = kNoCost;
        if (const auto at = locations.find(e); at != locations.end()) {
            t = forward ? Add(get_partial_edge_weight(*locations_, e, weightId_, 0.0, at->second), cost)
                        : Add(get_partial_edge_weight(*locations_, e, weightId_, at->second, 1.0), cost);
        }
        if (otherStart != otherStarts.end()) {
            t = std::min(t, Add(cost, otherStart->second));
        }
        offer(t, forward ? label : nullptr, forward ? nullptr : label);

        const double x = get_edge_weight_with_barriers(*locations_, e, weightId_);
        const uint8_t le = EdgeLabel(*locations_, e, weightId_);
        const auto& otherMap = forward ? backwardSettledMap_ : forwardSettledMap_;
        const std::vector<Label*>& otherList = forward ? backwardSettled_ : forwardSettled_;
        const auto [first, last] = otherMap.equal_range(e);
        for (auto it = first; it != last; ++it) {
            Label* other = otherList[it->second];
            // A start of the other side on this element has been counted above, through its
            // location edge or its junction start.
            if (other->parent == nullptr) {
                continue;
            }
            Label* f = forward ? label : other;
            Label* b = forward ? other : label;
            if (CombineTurnCategories(CombineTurnCategories(f->turn_category, le), b->turn_category) ==
                kTurnCategoryForbidden) {
                continue;
            }
            // Neither half includes the element, so its weight goes in once: 4 before it, 3 on it
            // and 5 after it make 12.
            offer(Add(Add(x, f->costs[0]), b->costs[0]), f, b);
        }
    }
    // An element can be filed more than once, under different places in the list. Each side looks
    // only at the other's entries, so a pair is tested once, when the later of its two labels
    // settles.
    std::vector<Label*>& settled = forward ? forwardSettled_ : backwardSettled_;
    (forward ? forwardSettledMap_ : backwardSettledMap_).emplace(e, static_cast<uint32_t>(settled.size()));
    settled.push_back(label);
}

void RouteIndexPointToPointSearch::relax(Label* label, uint32_t direction, uint64_t adjacencySet) {
    search_steps::RelaxLabel<1>(*locations_, heap(direction), label, direction, adjacencySet, {weightId_},
                                labelFilter_, arcs_);
}

// Climbing the parents runs from the meeting to a start, so forward nodes are put in front and
// backward nodes behind, which leaves both lists in travel order. Each label is looked up again by
// its key, and a missing record is an error rather than a shortened path.
void RouteIndexPointToPointSearch::build_path(std::vector<uint32_t>& path) {
    std::list<PathNode> forward;
    for (const Label* label = meetingForward_; label != nullptr; label = label->parent) {
        const Label* record = forward_.find(label->lookup_key());
        if (record == nullptr) {
            throw std::runtime_error(kForwardRecordMissing);
        }
        forward.push_front({record->element, record->key, record->turn_category});
    }
    std::list<PathNode> backward;
    for (const Label* label = meetingBackward_; label != nullptr; label = label->parent) {
        const Label* record = backward_.find(label->lookup_key());
        if (record == nullptr) {
            throw std::runtime_error(kBackwardRecordMissing);
        }
        backward.push_back({record->element, record->key, record->turn_category});
    }
    unpack_path(*locations_, weightId_, 1, forward);
    unpack_path(*locations_, weightId_, 2, backward);
    for (const PathNode& node : forward) {
        path.push_back(node.id);
    }
    // The meeting element is in both lists but is written once: forward 4, 7 and backward 7, 9
    // give 4, 7, 9. With one list empty nothing is left out.
    const bool skipFirst = !forward.empty() && !backward.empty();
    for (auto it = backward.begin(); it != backward.end(); ++it) {
        if (skipFirst && it == backward.begin()) {
            continue;
        }
        path.push_back(it->id);
    }
}

}  // namespace meridane
