/*
 * Loads the storages of one index from a shared base path, cross-checks their counts, and answers
 * lookups by element id. Loading must come first, and load_order after it, because the order file
 * is compared with the edge count that load has read. The accessors then check ids against those
 * counts before they touch mapped memory. Lists are copied into the caller's scratch vector, and
 * the returned span points into it.
 */
#include "routeindex/Memory_mapped_graph.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace meridane {

namespace {

std::u16string FilePath(std::u16string_view basePath, std::u16string_view extension) {
    std::u16string path(basePath);
    path.append(extension);
    return path;
}

}  // namespace

void Memory_mapped_graph::load(std::u16string_view basePath) {
    elements_.load(FilePath(basePath, kElementsExtension));
    weights_.load(FilePath(basePath, kWeightsExtension));
    for (uint32_t set = 0; set < 2; ++set) {
        // The set number becomes the last character of the name, so set 1 reads the adjacency file
        // ending in "1".
        adjacency_[set].load(FilePath(basePath, kAdjacencyExtension) + static_cast<char16_t>(u'0' + set));
    }
    labels_.load(FilePath(basePath, kLabelsExtension));
    pathWeights_.load(FilePath(basePath, kPathWeightsExtension));
    check_counts();
}

// The accessors rely on this agreement: get_element_weight, for one, checks an id only against the
// element count before it reads from the weight storage. Labels are stored by slot, not by kind,
// so the kind is translated first.
void Memory_mapped_graph::check_counts() const {
    for (uint32_t kind = 0; kind < kRouteIndexElementKindCount; ++kind) {
        if (weights_.count(kind) != elements_.count(kind)) {
            throw std::runtime_error(Memory_mapped_weight_storage::kInvalidFile);
        }
        if (labels_.slot_count(Memory_mapped_label_storage::kSlotOfKind[kind]) != elements_.count(kind)) {
            throw std::runtime_error(Memory_mapped_label_storage::kInvalidFile);
        }
    }
    for (const Memory_mapped_adjacency_storage& set : adjacency_) {
        if (set.offsets().size() != elements_.count(kRouteIndexEdge)) {
            throw std::runtime_error(Memory_mapped_adjacency_storage::kInvalidFile);
        }
    }
}

bool Memory_mapped_graph::load_order(std::u16string_view path) {
    // Any earlier order is dropped before the header is read, so a false return or an exception
    // leaves no stale ranks behind.
    order_.unmap();
    const uint64_t edges = elements_.count(kRouteIndexEdge);
    {
        const detail::RouteIndexHeader header(path, 12);
        for (size_t word = 0; word < 3; ++word) {
            if (header.u32(4 * word) != edges) {
                return false;
            }
        }
    }
    // The ranks start right after the three 4-byte header words, one per edge element.
    order_.map(path, 12, edges);
    return true;
}

uint32_t Memory_mapped_graph::get_element_rank(uint32_t id) const {
    if (id >= elements_.count(kRouteIndexEdge)) {
        throw std::out_of_range(kInvalidRankElement);
    }
    // The id is checked first, so a bad id reports out_of_range even when no order is mapped.
    if (!order_.is_mapped()) {
        throw std::runtime_error(kNoElementOrder);
    }
    return order_.at(id);
}

uint32_t Memory_mapped_graph::get_node_data(uint32_t id) const {
    uint32_t value = 0;
    // The array's own get does the bound check and leaves value untouched on failure; the edge and
    // turn accessors below work the same way.
    if (!elements_.node_data().get(id, &value)) {
        throw std::out_of_range(kInvalidNode);
    }
    return value;
}

uint8_t Memory_mapped_graph::get_edge_data(uint32_t id) const {
    uint8_t value = 0;
    if (!elements_.edge_data().get(id, &value)) {
        throw std::out_of_range(kInvalidEdge);
    }
    return value;
}

uint64_t Memory_mapped_graph::get_turn_data(uint32_t id) const {
    uint64_t value = 0;
    if (!elements_.turn_data().get(id, &value)) {
        throw std::out_of_range(kInvalidTurn);
    }
    return value;
}

float Memory_mapped_graph::get_element_weight(RouteIndexElement element, uint32_t w) const {
    if (element.id >= elements_.count(element.kind)) {
        throw std::out_of_range(kInvalidWeightElement);
    }
    // Callers pass weight ids of the matched travel mode; an id past the weights is still refused.
    if (w >= weights_.weight_count()) {
        throw std::out_of_range(kOutOfRange);
    }
    return weights_.weight(element.kind, w, element.id);
}

std::span<const uint64_t> Memory_mapped_graph::get_adjacencies(RouteIndexElement element,
                                                               uint32_t set,
                                                               std::vector<uint64_t>& scratch) const {
    if (set > 1) {
        throw std::out_of_range(kOutOfRange);
    }
    const Memory_mapped_adjacency_storage& storage = adjacency_[set];
    const uint64_t offsetCount = storage.offsets().size();
    const uint64_t entryCount = storage.entries().size();
    // The second test matters for kinds other than edges, whose count may exceed the number of
    // offsets.
    if (element.id >= elements_.count(element.kind) || element.id >= offsetCount) {
        throw std::out_of_range(kInvalidAdjacencyElement);
    }
    const uint64_t begin = storage.offsets().at(element.id);
    // The last element has no following offset, so its run ends at the entry count. With offsets
    // 0, 2, 5 and 9 entries, element 1 owns entries 2 to 4 and element 2 owns 5 to 8.
    const uint64_t end = element.id + 1 == offsetCount ? entryCount : storage.offsets().at(element.id + 1);
    // Offsets come from the file: a run that is reversed or ends past the entries is refused.
    if (begin > end || end > entryCount) {
        throw std::out_of_range(kInvalidAdjacencyElement);
    }
    // Equal offsets give an empty span. Earlier contents of scratch are overwritten, so a span
    // from a previous call with the same vector must no longer be used.
    scratch.resize(end - begin);
    for (uint64_t i = begin; i < end; ++i) {
        scratch[i - begin] = storage.entries().at(i);
    }
    return scratch;
}

uint8_t Memory_mapped_graph::get_element_label(RouteIndexElement element, uint32_t w) const {
    const std::vector<uint32_t>& thresholds = labels_.thresholds();
    // Picks the first column whose threshold is not below w. With thresholds 3 and 7, weight 5
    // uses column 1, weight 3 uses column 0, and weight 8 is refused.
    uint64_t column = 0;
    while (column < thresholds.size() && w > thresholds[column]) {
        ++column;
    }
    if (column >= thresholds.size() || element.kind >= kRouteIndexElementKindCount) {
        throw std::out_of_range(kInvalidLabelElement);
    }
    const uint32_t slot = Memory_mapped_label_storage::kSlotOfKind[element.kind];
    if (element.id >= labels_.slot_count(slot)) {
        throw std::out_of_range(kInvalidLabelElement);
    }
    // Labels lie row by row, one row per element: with 2 columns, element 4 and column 1 read
    // index 9.
    return labels_.labels(slot).at(element.id * labels_.column_count() + column);
}

float Memory_mapped_graph::get_path_weight_for_label(uint32_t part, uint32_t w, uint32_t label) const {
    if (w >= pathWeights_.weight_count()) {
        throw std::out_of_range(kOutOfRange);
    }
    uint64_t entry = 0;
    // Label 0 wraps to the largest index and is refused with every other label past the entries.
    if (!pathWeights_.entries(w).get(uint64_t{label} - 1, &entry)) {
        throw std::out_of_range(kInvalidPathWeightLabel);
    }
    // Each entry packs two floats. For 0x3F80000040000000, part 0 yields 2.0 and any other part
    // yields 1.0; memcpy reinterprets the bits without converting the number.
    const uint32_t bits = static_cast<uint32_t>(part == 0 ? entry : entry >> 32);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::span<const uint32_t> Memory_mapped_graph::get_edge_turns(uint32_t id,
                                                              std::vector<uint32_t>& scratch) const {
    const Memory_mapped_array<uint32_t>& offsets = elements_.turn_offsets();
    const Memory_mapped_array<uint32_t>& ids = elements_.turn_ids();
    if (id >= elements_.count(kRouteIndexEdge)) {
        throw std::out_of_range(kInvalidEdgeTurns);
    }
    scratch.clear();
    // An index may carry no turn offsets at all; each valid edge then has an empty list.
    if (offsets.size() == 0) {
        return scratch;
    }
    const uint64_t begin = offsets.at(id);
    // Reading id + 1 stays in bounds even for the last edge, because the element storage accepts
    // only one offset more than there are edges.
    const uint64_t end = offsets.at(id + 1);
    // The offsets themselves come from the file, so the run is checked before scratch is sized
    // from it.
    if (begin > end || end > ids.size()) {
        throw std::out_of_range(kInvalidEdgeTurns);
    }
    scratch.resize(end - begin);
    for (uint64_t i = begin; i < end; ++i) {
        scratch[i - begin] = ids.at(i);
    }
    return scratch;
}

}  // namespace meridane
