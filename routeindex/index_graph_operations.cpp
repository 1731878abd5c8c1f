/*
 * Turns the adjacency entries of an edge element into arcs, prices edges, connectors and junctions
 * with barriers applied, and unfolds bypass paths. A weight whose sign bit is set is not a cost
 * but a label, through which the two part costs of a bypass path are looked up. Expansion yields
 * the arcs a search follows; unpack_path then takes the found path and asks find_bypass_middle
 * about neighbouring nodes until no pair has a middle left. Functions that take a mutable location
 * set share its scratch buffers, so data held there lasts only until the same buffer is used
 * again.
 */
#include "routeindex/index_graph_operations.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/RI_network_helper.h"
#include "routeindex/RouteIndexBarrierTable.h"

namespace meridane {

namespace {

// An adjacency entry packs the connector id in bits 0 to 31, the connector type in bits 32 and 33,
// the neighbour in bits 34 to 61 and the two direction flags in bits 62 and 63.
constexpr uint64_t kDirection1 = uint64_t{1} << 62;
constexpr uint64_t kDirection2 = uint64_t{1} << 63;
constexpr uint32_t kReferenceBit = 0x80000000u;
constexpr float kNoCost = FLT_MAX;
constexpr uint8_t kPlainLeg = 5;
// 9.894371e-6: the tolerance below which two costs count as equal.
constexpr float kCostTolerance = std::bit_cast<float>(0x37260000u);

bool IsReference(float value) noexcept {
    // The bit itself is tested because label 0 has the pattern of -0.0, which does not compare
    // less than zero.
    return (std::bit_cast<uint32_t>(value) & kReferenceBit) != 0;
}

uint32_t ReferenceLabel(float value) noexcept {
    return std::bit_cast<uint32_t>(value) & ~kReferenceBit;
}

float SaturatingAdd(float a, float b) noexcept {
    // An impassable operand gives back exactly kNoCost, even with a negative addend, because
    // callers recognise it by equality.
    if (a >= kNoCost || b >= kNoCost) {
        return kNoCost;
    }
    return std::min(a + b, kNoCost);
}

double SaturatingAdd(double a, double b) noexcept {
    if (a >= kRouteIndexNoCost || b >= kRouteIndexNoCost) {
        return kRouteIndexNoCost;
    }
    // In double, two passable costs can add up to more than FLT_MAX without becoming infinite,
    // 3e38 + 1e38 for one, so the sum is capped here.
    return std::min(a + b, kRouteIndexNoCost);
}

uint32_t Neighbour(uint64_t entry) noexcept {
    return static_cast<uint32_t>((entry >> 34) & 0x0FFFFFFF);
}

uint64_t ConnectorType(uint64_t entry) noexcept {
    return (entry >> 32) & 3;
}

// The connector of an adjacency entry: a bypass path for type 1, else the kind the type names.
RouteIndexElement ConnectorOf(uint64_t entry) noexcept {
    const uint64_t type = ConnectorType(entry);
    const auto id = static_cast<uint32_t>(entry);
    return {type == 1 ? kRouteIndexBypassPath : static_cast<uint32_t>(type), id};
}

// The first part of a weight that may be a bypass reference.
float FirstPart(const Memory_mapped_graph& graph, float value, uint32_t weightId) {
    return IsReference(value) ? graph.get_path_weight_for_label(0, weightId, ReferenceLabel(value)) : value;
}

float SecondPart(const Memory_mapped_graph& graph, float value, uint32_t weightId) {
    return IsReference(value) ? graph.get_path_weight_for_label(1, weightId, ReferenceLabel(value)) : value;
}

uint32_t ConnectorIdOf(const IndexArc& arc) noexcept {
    // An arc splits its connector id over two fields by kind, while the barrier table is asked
    // with a single id and the kind.
    return arc.connector_kind == kRouteIndexBypassPath ? arc.bypass_id : arc.connector_id;
}

}  // namespace

void expand_edge(const Memory_mapped_graph& graph,
                 uint32_t e,
                 const ExpansionRequest& request,
                 std::vector<IndexArc>& out,
                 std::vector<uint64_t>& scratch) {
    out.clear();
    out.reserve(2048);
    // An arc has three cost slots, so further weights are dropped; with no weight the result is
    // empty.
    const uint32_t count = std::min<uint32_t>(request.weight_count, 3);
    if (count == 0) {
        return;
    }
    const uint32_t set = request.adjacency_set == 0 ? 0 : 1;
    const uint32_t* ids = request.weight_ids;
    for (const uint64_t entry : graph.get_adjacencies({kRouteIndexEdge, e}, set, scratch)) {
        if (request.direction_mask != 3) {
            // Mask 3 skips this test and so also passes entries with neither flag. Mask 1 keeps an
            // entry that has both flags, since 1 & 3 is not 0.
            const uint32_t flags =
                ((entry & kDirection1) != 0 ? 1u : 0u) | ((entry & kDirection2) != 0 ? 2u : 0u);
            if ((request.direction_mask & flags) == 0) {
                continue;
            }
        }
        const uint32_t n = Neighbour(entry);
        // The first weight alone decides whether an arc exists; the other weights may be
        // impassable in an arc that is kept.
        if (graph.get_element_weight({kRouteIndexEdge, n}, ids[0]) == kNoCost) {
            continue;
        }
        const RouteIndexElement connector = ConnectorOf(entry);
        const float c = graph.get_element_weight(connector, ids[0]);
        // An arc dropped here cannot come back through a barrier cost, because
        // expand_edge_with_barriers reprices only what is already in out.
        if (c == kNoCost &&
            !(request.keep_impassable_connectors != 0 && connector.kind != kRouteIndexJunction)) {
            continue;
        }
        const uint8_t label = graph.get_element_label({kRouteIndexEdge, n}, ids[0]);
        if (request.label_filter != 0 && (label == 0 || IsReference(c))) {
            continue;
        }
        IndexArc arc;
        arc.connector_kind = connector.kind;
        arc.connector_id = connector.kind == kRouteIndexBypassPath ? kNoIndexElement : connector.id;
        arc.bypass_id = connector.kind == kRouteIndexBypassPath ? connector.id : kNoIndexElement;
        arc.neighbour = n;
        arc.neighbour_label = label;
        arc.bypass_flag = ConnectorType(entry) == 1 ? 1 : 0;
        for (uint32_t i = 0; i < 3; ++i) {
            arc.neighbour_costs[i] =
                i < count ? graph.get_element_weight({kRouteIndexEdge, n}, ids[i]) : kNoCost;
            arc.connector_costs[i] = kNoCost;
        }
        if (!IsReference(c)) {
            for (uint32_t i = 0; i < count; ++i) {
                // The first weight is plain here, but another one may be a reference and then
                // contributes its first part.
                arc.connector_costs[i] =
                    FirstPart(graph, graph.get_element_weight(connector, ids[i]), ids[i]);
            }
            arc.leg_category = kPlainLeg;
            out.push_back(arc);
            continue;
        }
        // A bypass reference: the second leg first, then the first leg unless it is impassable.
        for (uint32_t i = 0; i < count; ++i) {
            arc.connector_costs[i] = SecondPart(graph, graph.get_element_weight(connector, ids[i]), ids[i]);
        }
        arc.leg_category = 1;
        out.push_back(arc);
        // One reference yields up to two arcs to the same neighbour, category 1 ahead of category
        // 0. The arc is reused: only its connector costs and category change, and a weight that is
        // plain for this connector goes into both legs unchanged.
        if (graph.get_path_weight_for_label(0, ids[0], ReferenceLabel(c)) != kNoCost) {
            for (uint32_t i = 0; i < count; ++i) {
                arc.connector_costs[i] =
                    FirstPart(graph, graph.get_element_weight(connector, ids[i]), ids[i]);
            }
            arc.leg_category = 0;
            out.push_back(arc);
        }
    }
}

void expand_edge_with_barriers(RouteIndexLocationSet& set,
                               uint32_t e,
                               const ExpansionRequest& request,
                               std::vector<IndexArc>& out) {
    expand_edge(set.graph(), e, request, out, set.scratch().adjacencies);
    const RouteIndexBarrierTable& table = set.barrier_table();
    if (!table.has_any_cost()) {
        return;
    }
    const uint32_t count = std::min<uint32_t>(request.weight_count, 3);
    bool changed = false;
    for (IndexArc& arc : out) {
        // Connector and neighbour are looked up separately, so a side without a barrier cost keeps
        // the index's value.
        const bool cb = table.has_cost(ConnectorIdOf(arc), arc.connector_kind);
        const bool nb = table.has_cost(arc.neighbour, kRouteIndexEdge);
        if (!cb && !nb) {
            continue;
        }
        changed = true;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t w = request.weight_ids[i];
            if (cb) {
                // The leg category selects the part again, because both arcs of a bypass path
                // carry the same id.
                arc.connector_costs[i] =
                    get_connector_weight(set, arc.connector_kind, ConnectorIdOf(arc), w, arc.leg_category);
            }
            if (nb) {
                arc.neighbour_costs[i] = get_edge_weight_with_barriers(set, arc.neighbour, w);
            }
        }
    }
    if (!changed) {
        return;
    }
    const bool keep = request.keep_impassable_connectors != 0;
    std::erase_if(out, [&](const IndexArc& arc) {
        // An edge closed as a whole can still be usable up to a location on it: with a single
        // closing barrier at 0.8, get_partial_edge_weight still gives a finite cost for 0 to 0.5
        // of a passable edge. Dropping the arc would lose that way to the location.
        const bool located =
            set.source_edges().contains(arc.neighbour) || set.target_edges().contains(arc.neighbour);
        if (!located && arc.neighbour_costs[0] == kRouteIndexNoCost) {
            return true;
        }
        // This repeats the junction exception of expand_edge, now on the costs with barriers.
        return arc.connector_costs[0] == kRouteIndexNoCost &&
               (!keep || arc.connector_kind == kRouteIndexJunction);
    });
}

uint8_t get_edge_data(const RouteIndexLocationSet& set, uint32_t e) {
    return set.graph().get_edge_data(e);
}

float get_element_weight_with_barriers(const RouteIndexLocationSet& set,
                                       uint32_t kind,
                                       uint32_t id,
                                       uint32_t weightId) {
    const RouteIndexBarrierTable& table = set.barrier_table();
    if (table.has_any_cost() && table.has_cost(id, kind)) {
        return table.get_stored_cost(id, kind, weightId);
    }
    return set.graph().get_element_weight({kind, id}, weightId);
}

double get_connector_weight(
    const RouteIndexLocationSet& set, uint32_t kind, uint32_t id, uint32_t weightId, uint8_t legCategory) {
    const float v = get_element_weight_with_barriers(set, kind, id, weightId);
    // A plain value is the cost for every leg category; only a reference has parts.
    if (!IsReference(v)) {
        return v;
    }
    const RouteIndexBarrierTable& table = set.barrier_table();
    // If the table has the element, the reference came from there and the table also resolves the
    // leg. Only a reference read from the index is looked up in the index by its label.
    if (table.has_cost(id, kind)) {
        return table.get_cost(id, kind, weightId, legCategory);
    }
    const uint32_t part = legCategory == kPlainLeg ? 0 : legCategory;
    return set.graph().get_path_weight_for_label(part, weightId, ReferenceLabel(v));
}

double get_edge_weight_with_barriers(const RouteIndexLocationSet& set, uint32_t e, uint32_t weightId) {
    const RouteIndexBarrierTable& table = set.barrier_table();
    if (table.has_cost(e, kRouteIndexEdge)) {
        return table.get_cost(e, kRouteIndexEdge, weightId, kPlainLeg);
    }
    return set.graph().get_element_weight({kRouteIndexEdge, e}, weightId);
}

double get_partial_edge_weight(
    RouteIndexLocationSet& set, uint32_t e, uint32_t weightId, double from, double to) {
    // The whole element takes its stored total; anything else is put together barrier by barrier
    // below.
    if (from == 0.0 && to == 1.0) {
        return get_edge_weight_with_barriers(set, e, weightId);
    }
    // This weight comes from the index without barriers, since those on the part are applied one
    // by one below and would otherwise count twice.
    const double w = set.graph().get_element_weight({kRouteIndexEdge, e}, weightId);
    // A part of an impassable element is impassable, not a finite share of FLT_MAX.
    if (w >= kRouteIndexNoCost && to > from) {
        return kRouteIndexNoCost;
    }
    double cost = (to - from) * w;
    const RouteIndexBarrierTable& table = set.barrier_table();
    if (!table.has_cost(e, kRouteIndexEdge)) {
        return cost;
    }
    std::vector<RouteIndexBarrierLocation>& barriers = set.scratch().barriers;
    table.get_barriers(kRouteIndexEdge, e, barriers);
    // The order by start lets the loop stop at the first barrier that begins beyond the part.
    std::stable_sort(barriers.begin(), barriers.end(),
                     [](const RouteIndexBarrierLocation& a, const RouteIndexBarrierLocation& b) {
                         return a.from_position < b.from_position;
                     });
    for (const RouteIndexBarrierLocation& barrier : barriers) {
        // Both range tests are strict, so a barrier that only touches an end of the part still
        // counts: a closing one that starts exactly at to makes the part impassable.
        if (barrier.from_position > to) {
            break;
        }
        if (barrier.to_position < from) {
            continue;
        }
        if (barrier.type == 0) {
            return kRouteIndexNoCost;
        }
        // The share under the barrier is taken out and replaced. With w = 10, a part from 0.2 to
        // 0.8 costs 6; a barrier from 0.5 to 1.0 covers 3 of it. Type 1 with value 4 gives 6 - 3 +
        // 4 = 7, a fixed amount that is not scaled to the overlap; a scaling barrier with value 2
        // gives 6 - 3 + 6 = 9.
        const double seg = (std::min(to, barrier.to_position) - std::max(from, barrier.from_position)) * w;
        cost -= seg;
        cost += barrier.type == 1 ? barrier.value : seg * barrier.value;
    }
    return cost;
}

double get_junction_weight(RouteIndexLocationSet& set, uint32_t junction, uint32_t attributeIndex) {
    double w = set.adapter().query_element_weight(kRouteIndexJunction, junction, attributeIndex);
    std::vector<RouteIndexBarrierLocation>& barriers = set.scratch().barriers;
    set.barrier_table().get_barriers(kRouteIndexJunction, junction, barriers);
    for (const RouteIndexBarrierLocation& barrier : barriers) {
        if (barrier.type == 0) {
            return kRouteIndexNoCost;
        }
        // Barriers apply in the order get_barriers returns them, and that order matters: 10 plus
        // 5, then times 2, is 30, while 10 times 2, then plus 5, is 25.
        w = barrier.type == 2 ? w * barrier.value : w + barrier.value;
    }
    return std::min(w, kRouteIndexNoCost);
}

std::pair<uint32_t, uint32_t> find_turn(
    const Memory_mapped_graph& graph, uint32_t a, uint32_t m, uint32_t b, IndexGraphScratch& scratch) {
    const std::pair<uint32_t, uint32_t> none{kRouteIndexTurn, kNoIndexElement};
    // Bits 4 and 5 of the edge data give an element's role: both ends must hold 0x20 and the
    // middle 0x10, or no turn list is read.
    if ((graph.get_edge_data(a) & 0x30) != 0x20 || (graph.get_edge_data(m) & 0x30) != 0x10 ||
        (graph.get_edge_data(b) & 0x30) != 0x20) {
        return none;
    }
    const std::span<const uint32_t> from = graph.get_edge_turns(a, scratch.turns_from);
    // The second list gets a buffer of its own, because the first one is still needed for the
    // merge.
    const std::span<const uint32_t> to = graph.get_edge_turns(b, scratch.turns_to);
    size_t i = 0;
    size_t j = 0;
    // The merge finds turn ids present in both lists and relies on both being in ascending order.
    while (i < from.size() && j < to.size()) {
        if (from[i] < to[j]) {
            ++i;
        } else if (to[j] < from[i]) {
            ++j;
        } else {
            const uint32_t t = from[i];
            const uint64_t data = graph.get_turn_data(t);
            // The turn data hold the start in the low 32 bits and the end in bits 32 to 62, so a
            // shared turn that runs from b to a is passed over and the merge goes on.
            if (static_cast<uint32_t>(data) == a && static_cast<uint32_t>((data >> 32) & 0x7FFFFFFF) == b) {
                return {kRouteIndexTurn, t};
            }
            ++i;
            ++j;
        }
    }
    return none;
}

namespace {

int64_t UlpDistance(float a, float b) noexcept {
    // For floats of equal sign, neighbouring values differ by 1 as integers; across signs the
    // number is no such distance, so both callers also compare the signs. Widening to 64 bits
    // keeps the subtraction from overflowing.
    return std::llabs(int64_t{std::bit_cast<int32_t>(a)} - int64_t{std::bit_cast<int32_t>(b)});
}

}  // namespace

bool float_definitely_less(float a, float b) noexcept {
    // Both tolerances must be exceeded. Just above 1000, adjacent floats are about 0.00006 apart,
    // so four steps make about 0.00024: more than the absolute tolerance, but within the five
    // steps allowed, and the two do not count as different. Two finite values are nearly equal
    // exactly when neither is definitely less.
    if (!(b > a) || !(std::fabs(a - b) > kCostTolerance)) {
        return false;
    }
    return std::signbit(a) != std::signbit(b) || UlpDistance(a, b) > 5;
}

bool float_nearly_equal(float a, float b) noexcept {
    if (std::fabs(a - b) <= kCostTolerance) {
        return true;
    }
    return std::signbit(a) == std::signbit(b) && UlpDistance(a, b) <= 5;
}

namespace {

// One way from an end of the bypass path to a possible middle. Ids can repeat, since one element
// may be reached over several connectors or legs.
struct Candidate {
    uint32_t id;
    float cost;
};

// The parts (0, 1) of a candidate's connector, kept in exact mode.
using PartMap = std::unordered_map<uint32_t, std::pair<float, float>>;

// The candidates of a bypass path's end: the entries of its run in set 1 with the direction flag, whose
// neighbour's label is not the excluded one and whose connector can be passed.
void CollectCandidates(RouteIndexLocationSet& set,
                       uint32_t element,
                       uint64_t flag,
                       uint8_t excluded,
                       bool exact,
                       uint32_t w,
                       std::vector<Candidate>& out,
                       PartMap& parts) {
    const Memory_mapped_graph& graph = set.graph();
    // The connector weights below read no adjacencies, so the run stays valid in the scratch.
    for (const uint64_t entry :
         graph.get_adjacencies({kRouteIndexEdge, element}, 1, set.scratch().adjacencies)) {
        if ((entry & flag) == 0) {
            continue;
        }
        const uint32_t m = Neighbour(entry);
        if (graph.get_element_label({kRouteIndexEdge, m}, w) == excluded) {
            continue;
        }
        const RouteIndexElement connector = ConnectorOf(entry);
        const float c = get_element_weight_with_barriers(set, connector.kind, connector.id, w);
        if (c == kNoCost) {
            continue;
        }
        if (!IsReference(c)) {
            out.push_back({m, c});
            if (exact) {
                // A plain connector has no second part; kNoCost in its place makes PartClass
                // return 2 for it.
                parts[m] = {c, kNoCost};
            }
            continue;
        }
        const auto part0 = static_cast<float>(get_connector_weight(set, connector.kind, connector.id, w, 0));
        // Only exact mode offers the second part as well; otherwise the first part is the sole
        // cost tried for a reference.
        if (exact) {
            const auto part1 =
                static_cast<float>(get_connector_weight(set, connector.kind, connector.id, w, 1));
            out.push_back({m, part1});
            parts[m] = {part0, part1};
        }
        if (part0 != kNoCost) {
            out.push_back({m, part0});
        }
    }
}

// excluded is the label a middle must not have; exact asks for both connector parts, to tell which
// of them a matching cost stands for.
struct MiddleRule {
    uint8_t excluded;
    bool exact;
};

// The conditions are tried from the top and the last return covers the remaining pairs. Categories
// 2 and 4 exclude label 5 without comparing parts, 0 and 4 exclude label 5 and compare them, and 4
// and 4 fall through to excluding label 2.
MiddleRule RuleOf(uint8_t a, uint8_t b) noexcept {
    if (a == 2 && b == 2) {
        return {0, false};
    }
    if ((a == 2 && (b == 4 || b == 0)) || (a == 0 && b == 2) || (a == 3 && b == 2)) {
        return {5, false};
    }
    if ((a == 0 && b == 4) || (a == 3 && b == 0)) {
        return {5, true};
    }
    return {2, false};
}

// The result becomes the category of the inserted node, so it also picks the rule when that node
// is paired in turn. For 2 and 4, a middle of label 2 gives 2 and one of another label gives 4.
uint8_t CategoryOf(uint8_t a, uint8_t b, uint8_t lm) noexcept {
    if (a == 2 && b == 2) {
        return 2;
    }
    if (a == 2 && b == 4) {
        return lm == 2 ? 2 : 4;
    }
    if ((a == 2 && b == 0) || (a == 0 && b == 2) || (a == 0 && b == 4) || (a == 3 && b == 0)) {
        return lm;
    }
    if (a == 0 && b == 0) {
        return 0;
    }
    if (a == 3 && b == 2) {
        return lm == 2 ? 2 : 3;
    }
    return 4;
}

// 1: cost is not the first part; 3: it is and both parts agree; 2: it is the first part only.
int PartClass(float cost, const std::pair<float, float>& parts) noexcept {
    // With parts 3 and 7, a cost of 7 gives 1 and a cost of 3 gives 2; with parts 3 and 3, a cost
    // of 3 gives 3.
    if (!float_nearly_equal(cost, parts.first)) {
        return 1;
    }
    return float_nearly_equal(parts.first, parts.second) ? 3 : 2;
}

}  // namespace

// Candidates from both ends are joined on the element they share, and a pair fits when near cost,
// first leg, middle, second leg and turn add up to the far cost. With near 10, legs 2 and 3,
// middle 4 and turn 1, far has to be 20. The first fit in id order is returned.
MiddleRecord find_bypass_middle(RouteIndexLocationSet& set,
                                uint32_t a,
                                uint32_t b,
                                uint8_t categoryA,
                                uint8_t categoryB,
                                float nearCost,
                                float farCost,
                                uint32_t direction,
                                uint32_t weightId) {
    const MiddleRecord none;
    if (categoryA == 5 || categoryB == 5) {
        return none;
    }
    const MiddleRule rule = RuleOf(categoryA, categoryB);
    std::vector<Candidate> u;
    std::vector<Candidate> v;
    PartMap partsU;
    PartMap partsV;
    // The a side uses the first flag and the b side the second, whatever the direction. In this
    // function direction matters only for the category of a crossed pair below.
    CollectCandidates(set, a, kDirection1, rule.excluded, rule.exact, weightId, u, partsU);
    CollectCandidates(set, b, kDirection2, rule.excluded, rule.exact, weightId, v, partsV);
    // float_definitely_less has a tolerance, so ties of nearly equal costs keep their order.
    const auto byIdThenCost = [](const Candidate& x, const Candidate& y) {
        return x.id != y.id ? x.id < y.id : float_definitely_less(x.cost, y.cost);
    };
    std::stable_sort(u.begin(), u.end(), byIdThenCost);
    std::stable_sort(v.begin(), v.end(), byIdThenCost);

    const Memory_mapped_graph& graph = set.graph();
    size_t i = 0;
    size_t j = 0;
    while (i < u.size() && j < v.size()) {
        // Both lists ascend by id, so the smaller id can have no partner further on and is
        // skipped.
        if (u[i].id < v[j].id) {
            ++i;
            continue;
        }
        if (v[j].id < u[i].id) {
            ++j;
            continue;
        }
        const uint32_t m = u[i].id;
        // An id can fill several entries on either side, so both runs are measured first and their
        // legs are then tried in every pairing.
        size_t iEnd = i;
        while (iEnd < u.size() && u[iEnd].id == m) {
            ++iEnd;
        }
        size_t jEnd = j;
        while (jEnd < v.size() && v[jEnd].id == m) {
            ++jEnd;
        }
        const auto wm = static_cast<float>(get_edge_weight_with_barriers(set, m, weightId));
        if (wm != kNoCost) {
            const uint8_t lm = graph.get_element_label({kRouteIndexEdge, m}, weightId);
            const uint32_t turn = find_turn(graph, a, m, b, set.scratch()).second;
            const float tw = turn == kNoIndexElement
                                 ? kNoCost
                                 : get_element_weight_with_barriers(set, kRouteIndexTurn, turn, weightId);
            for (size_t x = i; x < iEnd; ++x) {
                for (size_t y = j; y < jEnd; ++y) {
                    float s = SaturatingAdd(wm, u[x].cost);
                    s = SaturatingAdd(s, v[y].cost);
                    // kNoCost means there is no turn cost to add; adding it would saturate the
                    // sum, and no finite far cost could match.
                    if (tw != kNoCost) {
                        s = SaturatingAdd(s, tw);
                    }
                    s = SaturatingAdd(s, nearCost);
                    // The far cost may have been summed in another order and is rounded to float,
                    // so an exact comparison could miss the right pair.
                    if (!float_nearly_equal(s, farCost)) {
                        continue;
                    }
                    if (!rule.exact || lm != 0) {
                        return {u[x].cost, m, v[y].cost, tw, CategoryOf(categoryA, categoryB, lm)};
                    }
                    const int classU = PartClass(u[x].cost, partsU.at(m));
                    const int classV = PartClass(v[y].cost, partsV.at(m));
                    // Equal classes are refused, except 3 and 3, where the cost cannot tell the
                    // parts apart. Classes 1 and 2 are crossed and give category 4 in direction 1
                    // and 3 otherwise; 2 and 1, or 3 and 3, give 0.
                    if (classU == classV && classU != 3) {
                        continue;
                    }
                    const bool crossed = classU == 1 || (classU == 3 && classV == 2);
                    const uint8_t category = crossed ? (direction == 1 ? 4 : 3) : 0;
                    return {u[x].cost, m, v[y].cost, tw, category};
                }
            }
        }
        // No pairing over this element fits, so both runs are passed over together.
        i = iEnd;
        j = jEnd;
    }
    return none;
}

void unpack_path(RouteIndexLocationSet& set,
                 uint32_t weightId,
                 uint32_t direction,
                 std::list<PathNode>& path) {
    if (path.size() < 2) {
        return;
    }
    // A sound index inserts fewer nodes than it has edge elements; more means its bypass paths loop.
    const uint64_t limit = set.graph().count(kRouteIndexEdge);
    uint64_t inserted = 0;
    auto x = path.begin();
    auto y = std::next(x);
    while (y != path.end()) {
        float nearCost;
        float farCost;
        // A node's cost leaves out its own edge weight, which is added here to get the cost on
        // leaving it. The node at the search's starting end, the first in direction 1 and the last
        // otherwise, is taken as it stands.
        if (direction == 1) {
            nearCost = static_cast<float>(x->cost);
            if (x != path.begin()) {
                nearCost = SaturatingAdd(
                    nearCost, get_element_weight_with_barriers(set, kRouteIndexEdge, x->id, weightId));
            }
            farCost = static_cast<float>(y->cost);
        } else {
            nearCost = static_cast<float>(y->cost);
            if (std::next(y) != path.end()) {
                nearCost = SaturatingAdd(
                    nearCost, get_element_weight_with_barriers(set, kRouteIndexEdge, y->id, weightId));
            }
            farCost = static_cast<float>(x->cost);
        }
        const MiddleRecord r = find_bypass_middle(set, x->id, y->id, x->category, y->category, nearCost,
                                                  farCost, direction, weightId);
        // x moves on only when its pair has no middle. After an insertion the same x is paired
        // with the new node, so nested bypass paths unfold from front to back.
        if (r.middle == kNoIndexElement) {
            x = y;
            ++y;
            continue;
        }
        if (++inserted > limit) {
            throw std::runtime_error("unpack_path: the bypass paths of the route index do not unfold");
        }
        if (r.turn_cost != kNoCost) {
            PathNode& farNode = direction == 1 ? *y : *x;
            // The turn cost belongs to neither half and would keep the remaining pair from
            // matching. With near 10, legs 2 and 3, middle 4 and turn 1 in direction 1, far drops
            // from 20 to 19; the new node costs 10 + 2 = 12, and 12 + 4 + 3 is again 19.
            farNode.cost -= r.turn_cost;
        }
        // The new node's cost includes only the half next to the near node: the first half in
        // direction 1, the second otherwise.
        const float half = direction == 1 ? r.first_half : r.second_half;
        const double cost = SaturatingAdd(static_cast<double>(nearCost), static_cast<double>(half));
        // insert returns the new node, so y is now the middle and the former y follows it for a
        // later round.
        y = path.insert(y, PathNode{r.middle, cost, r.category});
    }
}

}  // namespace meridane
