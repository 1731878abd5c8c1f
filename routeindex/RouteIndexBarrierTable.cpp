/*
 * Keeps barriers by element and, apart from them, the costs stored for index elements, one slot
 * per weight id. add_cost appends slots in the order of the weight ids and writes either a number
 * or a reference into the pair list of that weight; get_cost follows the reference back. A slot's
 * position is all that ties it to its weight, so an element's costs must be added weight by
 * weight. clear_costs lets the costs be filled again without touching the barriers.
 */
#include "routeindex/RouteIndexBarrierTable.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace meridane {

namespace {

// The sign bit of a 4-byte float: it is clear in a non-negative cost, so it is free to mark a
// reference.
constexpr uint32_t kPairBit = 0x80000000u;

bool IsPair(uint32_t slot) noexcept {
    return (slot & kPairBit) != 0;
}

}  // namespace

RouteIndexBarrierTable::RouteIndexBarrierTable(const std::vector<uint32_t>& weightIds)
    : weightIds_(weightIds.begin(), weightIds.begin() + std::min(weightIds.size(), kMaxWeightIds)),
      pairs_(weightIds_.size()) {}

void RouteIndexBarrierTable::add_barrier(uint32_t kind, const RouteIndexBarrierLocation& location) {
    auto& barriers = kind == kRouteIndexJunction ? junctionBarriers_ : edgeBarriers_;
    barriers[location.element_id].push_back(location);
}

void RouteIndexBarrierTable::get_barriers(uint32_t kind,
                                          uint32_t elementId,
                                          std::vector<RouteIndexBarrierLocation>& out) const {
    if (kind >= kRouteIndexTurn) {
        throw std::invalid_argument(kNoBarrierKind);
    }
    out.clear();
    const auto& barriers = kind == kRouteIndexJunction ? junctionBarriers_ : edgeBarriers_;
    if (const auto found = barriers.find(elementId); found != barriers.end()) {
        out = found->second;
    }
}

bool RouteIndexBarrierTable::has_cost(uint32_t elementId, uint32_t kind) const {
    if (kind >= storedCosts_.size()) {
        throw std::out_of_range(kInvalidKind);
    }
    return storedCosts_[kind].contains(elementId);
}

bool RouteIndexBarrierTable::has_any_cost() const noexcept {
    return std::any_of(storedCosts_.begin(), storedCosts_.end(),
                       [](const auto& map) { return !map.empty(); });
}

size_t RouteIndexBarrierTable::weight_index(uint32_t weightId) const {
    const auto found = std::find(weightIds_.begin(), weightIds_.end(), weightId);
    if (found == weightIds_.end()) {
        throw std::runtime_error(kUnknownWeightId);
    }
    return static_cast<size_t>(found - weightIds_.begin());
}

const std::vector<uint32_t>& RouteIndexBarrierTable::slots_of(uint32_t elementId, uint32_t kind) const {
    if (kind >= storedCosts_.size()) {
        throw std::out_of_range(kInvalidKind);
    }
    const auto found = storedCosts_[kind].find(elementId);
    if (found == storedCosts_[kind].end()) {
        throw std::out_of_range(kMissingElement);
    }
    return found->second;
}

float RouteIndexBarrierTable::get_stored_cost(uint32_t elementId, uint32_t kind, uint32_t weightId) const {
    const std::vector<uint32_t>& slots = slots_of(elementId, kind);
    const size_t w = weight_index(weightId);
    if (w >= slots.size()) {
        throw std::out_of_range(kMissingElement);
    }
    return std::bit_cast<float>(slots[w]);
}

double RouteIndexBarrierTable::get_cost(uint32_t elementId,
                                        uint32_t kind,
                                        uint32_t weightId,
                                        uint32_t label) const {
    const std::vector<uint32_t>& slots = slots_of(elementId, kind);
    const size_t w = weight_index(weightId);
    if (w >= slots.size()) {
        throw std::out_of_range(kMissingElement);
    }
    const uint32_t slot = slots[w];
    if (!IsPair(slot)) {
        return static_cast<double>(std::bit_cast<float>(slot));
    }
    // n counts from 1, so slot 0x80000003 names entry 2 of the list. A bare 0x80000000, the bits
    // of -0.0, gives n = 0 and is refused before n - 1 can wrap.
    const uint32_t n = slot & ~kPairBit;
    if (n == 0 || n > pairs_[w].size()) {
        throw std::out_of_range(kInvalidPair);
    }
    const CostPair& pair = pairs_[w][n - 1];
    if (label == 0 || label == 5) {
        return static_cast<double>(static_cast<float>(pair.first));
    }
    if (label == 1) {
        return static_cast<double>(static_cast<float>(pair.second));
    }
    throw std::runtime_error(kUnsupportedLabel);
}

void RouteIndexBarrierTable::add_cost(uint32_t elementId, uint32_t kind, uint32_t weightId, CostPair costs) {
    if (kind >= storedCosts_.size()) {
        throw std::out_of_range(kInvalidKind);
    }
    const size_t w = weight_index(weightId);
    std::vector<uint32_t>& slots = storedCosts_[kind][elementId];
    // Slots are positional: the one of weight index w must be the element's w-th.
    if (slots.size() != w) {
        // The subscript above has just created this empty list; left in place it would make
        // has_cost true for an element without costs.
        if (slots.empty()) {
            storedCosts_[kind].erase(elementId);
        }
        throw std::logic_error(kSlotsOutOfOrder);
    }
    // The first slot decides for the rest: costs {4, 7} for weight 0 store a pair, and {5,
    // kRouteIndexNoCost} for weight 1 then becomes a pair too, though alone it would be a plain 5.
    const bool pair = costs.second != kRouteIndexNoCost || (w > 0 && IsPair(slots[0]));
    if (pair) {
        std::vector<CostPair>& list = pairs_[w];
        if (list.size() >= kPairBit - 1) {
            throw std::length_error("RouteIndexBarrierTable pair list too long");
        }
        // Room for the slot is made first, so its push cannot throw once the pair is in the list
        // and leave a pair that no slot names.
        slots.reserve(slots.size() + 1);
        list.push_back(costs);
        slots.push_back(kPairBit | static_cast<uint32_t>(list.size()));
    } else {
        slots.push_back(std::bit_cast<uint32_t>(static_cast<float>(costs.first)));
    }
}

// Slots name pairs by position, so both are emptied together; an old slot would otherwise point at
// whatever pair is added there next.
void RouteIndexBarrierTable::clear_costs() noexcept {
    for (auto& map : storedCosts_) {
        map.clear();
    }
    for (auto& list : pairs_) {
        list.clear();
    }
}

}  // namespace meridane
