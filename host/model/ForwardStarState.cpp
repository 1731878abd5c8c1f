/*
 * Holds the barriers and cost changes of directed edges and junctions in hash tables and applies
 * them to plain attribute values. Each direction of an edge has its own entry, which keeps
 * barriers as merged ranges and adjustments by attribute. The adding methods do the sorting and
 * merging, so that the const queries can walk short ordered lists without allocating;
 * EdgeIntervals is the exception, as it builds a list. Plain values come from the caller, and the
 * model is asked only for an attribute's usage and type.
 */
#include "host/model/ForwardStarState.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace host {

namespace {

// A closed range [from, to] of a directed edge, from <= to.
struct Range {
    double from = 0.0;
    double to = 0.0;
};

struct ScaledRange {
    double from = 0.0;
    double to = 0.0;
    double factor = 1.0;
};

struct AddedPoint {
    double at = 0.0;
    double value = 0.0;
};

// The adjustments of one attribute on one directed edge. The scale factor is kept as a step function:
// cuts runs from 0 to 1 through every scaled-range bound, and factors[i] is the product of the factors of
// the ranges covering [cuts[i], cuts[i + 1]], so a value needs no allocation.
struct EdgeAdjustment {
    int32_t attribute = 0;
    std::vector<ScaledRange> scales;
    std::vector<AddedPoint> additions;
    // With n factors there are n + 1 cuts, sorted and without duplicates. The starting state is
    // one piece [0, 1] with factor 1, which leaves a value unchanged.
    std::vector<double> cuts{0.0, 1.0};
    std::vector<double> factors{1.0};

    // Rebuilds the step function from all ranges given so far. Scaling [0.2, 0.6] by 2 and then
    // [0.5, 1] by 3 gives cuts 0, 0.2, 0.5, 0.6, 1 and factors 1, 2, 6, 3: overlapping factors
    // multiply. The bounds must already lie in [0, 1] and be in order, which OrderedRange sees to.
    void AddScale(const ScaledRange& range) {
        std::vector<double> newCuts = cuts;
        newCuts.push_back(range.from);
        newCuts.push_back(range.to);
        std::sort(newCuts.begin(), newCuts.end());
        newCuts.erase(std::unique(newCuts.begin(), newCuts.end()), newCuts.end());
        std::vector<double> newFactors(newCuts.size() - 1, 1.0);
        // Appended after both new vectors are allocated, so an allocation that throws leaves
        // scales, cuts and factors in step with each other.
        scales.push_back(range);
        for (size_t i = 0; i + 1 < newCuts.size(); ++i) {
            // No bound lies inside the piece, so its midpoint tells which ranges cover all of it.
            const double mid = newCuts[i] + (newCuts[i + 1] - newCuts[i]) / 2;
            for (const ScaledRange& s : scales) {
                if (s.from <= mid && mid <= s.to) {
                    newFactors[i] *= s.factor;
                }
            }
        }
        cuts.swap(newCuts);
        factors.swap(newFactors);
    }

    // The integral of the scale factor over [a, b].
    double ScaledLength(double a, double b) const noexcept {
        double total = 0.0;
        for (size_t i = 0; i < factors.size(); ++i) {
            // Negative when the piece and [a, b] do not meet, hence the test below. With cuts 0,
            // 0.2, 0.5, 0.6, 1 and factors 1, 2, 6, 3, the length over [0.5, 1] is 6 x 0.1 + 3 x
            // 0.4 = 1.8.
            const double overlap = std::min(b, cuts[i + 1]) - std::max(a, cuts[i]);
            if (overlap > 0.0) {
                total += factors[i] * overlap;
            }
        }
        return total;
    }
};

struct EdgeEntry {
    // Merged: sorted by from, pairwise disjoint (touching ranges merge, as they share a point).
    std::vector<Range> barriers;
    std::vector<EdgeAdjustment> adjustments;
};

struct JunctionAdjustment {
    double scale = 1.0;
    double added = 0.0;
};

// Directed edges and (junction, attribute) pairs as hash keys.
uint64_t EdgeKey(DirectedEdge edge) noexcept {
    // The direction takes the lowest bit: edge 5 has key 10 along and 11 against.
    return (static_cast<uint64_t>(static_cast<uint32_t>(edge.eid)) << 1) |
           (edge.direction == Direction::Against ? 1u : 0u);
}

// The junction fills the upper 32 bits and the attribute the lower. Both pass through uint32_t
// first, so that a negative number cannot spread its sign over the other half.
uint64_t JunctionKey(int32_t eid, int32_t attribute) noexcept {
    return (static_cast<uint64_t>(static_cast<uint32_t>(eid)) << 32) | static_cast<uint32_t>(attribute);
}

// A range can be stored for the directed edge: a real direction and bounds that are numbers (a NaN bound
// would otherwise turn into a range from an end).
bool Storable(DirectedEdge edge, double from, double to) noexcept {
    return (edge.direction == Direction::Along || edge.direction == Direction::Against) &&
           !std::isnan(from) && !std::isnan(to);
}

// Positions are fractions of [0, 1]; NaN counts as the start.
double ClampFraction(double p) noexcept {
    // The negated comparison is what sends NaN to 0 together with the negative numbers.
    if (!(p >= 0.0)) {
        return 0.0;
    }
    return p > 1.0 ? 1.0 : p;
}

// A range with its bounds clamped into [0, 1] and put in order.
Range OrderedRange(double from, double to) noexcept {
    from = ClampFraction(from);
    to = ClampFraction(to);
    if (from > to) {
        std::swap(from, to);
    }
    return {from, to};
}

}  // namespace

// Barriers and adjustments of an edge share one entry, so an entry in edges may hold just one of
// the two kinds.
struct ForwardStarState::Data {
    std::unordered_set<int32_t> junctionBarriers;
    std::unordered_map<uint64_t, JunctionAdjustment> junctionAdjustments;
    std::unordered_map<uint64_t, EdgeEntry> edges;

    // Most forward stars hold no edge barrier or adjustment: an empty table answers without hashing.
    const EdgeEntry* FindEdge(DirectedEdge edge) const noexcept {
        if (edges.empty()) {
            return nullptr;
        }
        const auto it = edges.find(EdgeKey(edge));
        return it == edges.end() ? nullptr : &it->second;
    }

    // Finds the attribute's adjustment or creates it, along with the edge's entry. The reference
    // is good only until another adjustment is added to the same edge, since the vector may then
    // move.
    EdgeAdjustment& AdjustmentOf(DirectedEdge edge, int32_t attribute) {
        EdgeEntry& entry = edges[EdgeKey(edge)];
        for (EdgeAdjustment& a : entry.adjustments) {
            if (a.attribute == attribute) {
                return a;
            }
        }
        // The members not listed keep their initializers, so cuts and factors start as the single
        // piece with factor 1.
        entry.adjustments.push_back(EdgeAdjustment{attribute, {}, {}});
        return entry.adjustments.back();
    }

    const EdgeAdjustment* FindAdjustment(DirectedEdge edge, int32_t attribute) const noexcept {
        const EdgeEntry* entry = FindEdge(edge);
        if (entry == nullptr) {
            return nullptr;
        }
        for (const EdgeAdjustment& a : entry->adjustments) {
            if (a.attribute == attribute) {
                return &a;
            }
        }
        return nullptr;
    }
};

ForwardStarState::ForwardStarState(std::shared_ptr<const NetworkModel> model)
    : model_(std::move(model)),
      data_(std::make_unique<Data>()) {}

// Defined here because destroying the unique_ptr needs Data as a complete type, and the header
// only declares it.
ForwardStarState::~ForwardStarState() = default;

void ForwardStarState::AddJunctionBarrier(int32_t eid) {
    data_->junctionBarriers.insert(eid);
}

// Inserts the range in one pass and keeps the list sorted and disjoint. With [0.1, 0.2] and [0.5,
// 0.6] held, adding [0.2, 0.4] first grows to [0.1, 0.4] by the touching range, then goes in
// before [0.5, 0.6].
void ForwardStarState::AddEdgeBarrier(DirectedEdge edge, double from, double to) {
    if (!Storable(edge, from, to)) {
        return;
    }
    Range added = OrderedRange(from, to);
    std::vector<Range>& barriers = data_->edges[EdgeKey(edge)].barriers;
    std::vector<Range> merged;
    merged.reserve(barriers.size() + 1);
    bool placed = false;
    for (const Range& r : barriers) {
        if (r.to < added.from) {
            merged.push_back(r);
        } else if (r.from > added.to) {
            if (!placed) {
                merged.push_back(added);
                placed = true;
            }
            merged.push_back(r);
        } else {
            // The grown range is not stored yet, because it may still reach the next one.
            added.from = std::min(added.from, r.from);
            added.to = std::max(added.to, r.to);
        }
    }
    // Nothing held lies beyond the added range, or the list was empty, so it goes last.
    if (!placed) {
        merged.push_back(added);
    }
    barriers.swap(merged);
}

bool ForwardStarState::IsJunctionBarrier(int32_t eid) const noexcept {
    return !data_->junctionBarriers.empty() && data_->junctionBarriers.count(eid) != 0;
}

bool ForwardStarState::HasJunctionBarriers() const noexcept {
    return !data_->junctionBarriers.empty();
}

bool ForwardStarState::HasEdgeEntries() const noexcept {
    return !data_->edges.empty();
}

bool ForwardStarState::IsEdgeBlocked(DirectedEdge edge) const noexcept {
    const EdgeEntry* entry = data_->FindEdge(edge);
    if (entry == nullptr) {
        return false;
    }
    for (const Range& r : entry->barriers) {
        // One range is enough to test: ranges that together cover the whole edge touch, and were
        // merged into one when added.
        if (r.from <= 0.0 && r.to >= 1.0) {
            return true;
        }
    }
    return false;
}

TraversableRange ForwardStarState::RangeAround(DirectedEdge edge, double p) const noexcept {
    // Clamped as the barriers were, so a position outside the edge is judged at its nearest end.
    p = ClampFraction(p);
    TraversableRange range;
    const EdgeEntry* entry = data_->FindEdge(edge);
    if (entry == nullptr) {
        return range;
    }
    // Walks up to the first barrier beyond p. With [0.1, 0.2] and [0.6, 0.7], p = 0.4 gives 0.2 to
    // 0.6 with both flags false, while p = 0.8 gives 0.7 to 1 with only the high flag true.
    for (const Range& r : entry->barriers) {
        if (r.from <= p && p <= r.to) {
            return {p, p, false, false};
        }
        if (r.to < p) {
            // Sorted and disjoint: the last range below p bounds the piece from below.
            range.low = r.to;
            range.lowReachesEnd = false;
        } else {
            range.high = r.from;
            range.highReachesEnd = false;
            break;
        }
    }
    return range;
}

void ForwardStarState::ScaleJunctionValue(int32_t eid, int32_t attribute, double factor) {
    // A missing entry is created with scale 1 and nothing added, so the first factor is taken as
    // given and later ones multiply it.
    data_->junctionAdjustments[JunctionKey(eid, attribute)].scale *= factor;
}

void ForwardStarState::AddJunctionValue(int32_t eid, int32_t attribute, double value) {
    data_->junctionAdjustments[JunctionKey(eid, attribute)].added += value;
}

void ForwardStarState::ScaleEdgeValue(
    DirectedEdge edge, double from, double to, int32_t attribute, double factor) {
    if (!Storable(edge, from, to)) {
        return;
    }
    const Range r = OrderedRange(from, to);
    data_->AdjustmentOf(edge, attribute).AddScale(ScaledRange{r.from, r.to, factor});
}

void ForwardStarState::AddEdgeValue(
    DirectedEdge edge, double from, double to, int32_t attribute, double value) {
    if (!Storable(edge, from, to)) {
        return;
    }
    // An added cost sits at a point; one given over a range is charged once, where the range begins.
    const Range r = OrderedRange(from, to);
    // Additions are kept one by one, even at equal positions, and EdgeValue sums those within its
    // portion.
    data_->AdjustmentOf(edge, attribute).additions.push_back(AddedPoint{r.from, value});
}

bool ForwardStarState::HasEdgeAdjustment(DirectedEdge edge, int32_t attribute) const noexcept {
    return data_->FindAdjustment(edge, attribute) != nullptr;
}

void ForwardStarState::ClearJunctions() noexcept {
    data_->junctionBarriers.clear();
    data_->junctionAdjustments.clear();
}

void ForwardStarState::ClearEdges() noexcept {
    // This also resets HasEdgeEntries, as barriers and adjustments go together.
    data_->edges.clear();
}

double ForwardStarState::JunctionValue(int32_t eid, int32_t attribute, double plainValue) const noexcept {
    if (plainValue < 0.0 || attribute < 0 || attribute >= model_->AttributeCount() ||
        model_->Attribute(attribute).usage != AttributeUsage::Cost || data_->junctionAdjustments.empty()) {
        return plainValue;
    }
    const auto it = data_->junctionAdjustments.find(JunctionKey(eid, attribute));
    if (it == data_->junctionAdjustments.end()) {
        return plainValue;
    }
    // The added value is not scaled, whatever the order of the calls: a plain 10 with factor 2 and
    // 3 added gives 23.
    return plainValue * it->second.scale + it->second.added;
}

double ForwardStarState::EdgeValue(
    DirectedEdge edge, int32_t attribute, double plainValue, double from, double to) const noexcept {
    if (attribute < 0 || attribute >= model_->AttributeCount()) {
        return plainValue;
    }
    const NetworkAttribute& a = model_->Attribute(attribute);
    // Only these usages spread evenly over an edge, so half of it has half the value. Other
    // usages, and types other than Double, hold for any portion and are returned whole.
    const bool linear = a.usage == AttributeUsage::Cost || a.usage == AttributeUsage::Descriptor;
    if (!linear || a.dataType != AttributeDataType::Double || plainValue < 0.0) {
        return plainValue;
    }
    const Range portion = OrderedRange(from, to);
    const EdgeAdjustment* adjustment =
        a.usage == AttributeUsage::Cost ? data_->FindAdjustment(edge, attribute) : nullptr;
    if (adjustment == nullptr) {
        return plainValue * (portion.to - portion.from);
    }
    // A plain 10 on [0.5, 1] with a scaled length of 1.8 gives 18, and an added 4 at 0.5 makes it
    // 22. The added costs are neither scaled nor shortened with the portion.
    double value = plainValue * adjustment->ScaledLength(portion.from, portion.to);
    for (const AddedPoint& added : adjustment->additions) {
        if (portion.from <= added.at && added.at <= portion.to) {
            value += added.value;
        }
    }
    return value;
}

// Lists intervals as pairs of positions. With no scaling and one added cost at 0.3 the points are
// 0, 0.3 and 1, and the result is 0, 0.3, 0.3, 0.3, 0.3, 1: the piece before, the point itself,
// the piece after.
std::vector<double> ForwardStarState::EdgeIntervals(DirectedEdge edge, int32_t attribute) const {
    const EdgeAdjustment* adjustment = data_->FindAdjustment(edge, attribute);
    if (adjustment == nullptr) {
        return {};
    }
    std::vector<double> points = adjustment->cuts;
    std::vector<double> addedAt;
    for (const AddedPoint& added : adjustment->additions) {
        points.push_back(added.at);
        addedAt.push_back(added.at);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::sort(addedAt.begin(), addedAt.end());

    std::vector<double> intervals;
    intervals.reserve(4 * points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const double p = points[i];
        // Exact comparison works here, since the points are unchanged copies of the stored
        // positions.
        if (std::binary_search(addedAt.begin(), addedAt.end(), p)) {
            intervals.push_back(p);
            intervals.push_back(p);
        }
        if (i + 1 < points.size()) {
            intervals.push_back(p);
            intervals.push_back(points[i + 1]);
        }
    }
    return intervals;
}

}  // namespace host
