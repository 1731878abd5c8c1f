/*
 * Keeps barred edges in two forms: one bit per edge and direction for whole edges, and sorted
 * triples for bars tied to a last external edge. add picks the form by that id, where 0 means the
 * whole edge. test reads only the bits and find only the triples, so a full answer needs both.
 * initialize replaces the maps but keeps the triples, while clear empties both.
 */
#include "containers/BarrierEdgeSet.h"

#include "platform/com/hresult.h"
#include "platform/os/memory.h"

#include "com/error_helpers.h"
#include "resources/messages.h"

namespace meridane {

namespace {

constexpr int32_t kNodesPerBlock = 100;

// For 5 and 3 the difference is 2, giving 1; for 0xFFFFFFFF and 0 it is -1, so the larger number
// sorts first.
int compare_field(uint32_t a, uint32_t b) noexcept {
    const auto difference = static_cast<int32_t>(a - b);  // wraps by intent: the kept order
    return (difference > 0) - (difference < 0);
}

}  // namespace

BarrierEdgeSet::BarrierEdgeSet() noexcept : triples_(kNodesPerBlock, &BarrierEdgeSet::compare_triples) {}

BarrierEdgeSet::~BarrierEdgeSet() {
    free_bit_maps();
}

int BarrierEdgeSet::compare_triples(const Triple* key,
                                    const Triple* nodeKey,
                                    const TripleList::CursorRecord*) {
    if (int c = compare_field(key->edge_id, nodeKey->edge_id)) {
        return c;
    }
    if (int c = compare_field(key->last_external_edge_id, nodeKey->last_external_edge_id)) {
        return c;
    }
    return compare_field(key->direction, nodeKey->direction);
}

HRESULT BarrierEdgeSet::initialize(INetworkQuery* query, HANDLE heap) noexcept {
    if (!query) {
        return E_POINTER;
    }
    LONG edgeCount = 0;
    if (const HRESULT hr = query->get_ElementCount(host::ElementTypeCode::kEdge, &edgeCount); FAILED(hr)) {
        return hr;
    }
    const HRESULT hr = initialize(edgeCount, heap);
    if (hr == E_OUTOFMEMORY) {
        return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, nullptr);
    }
    return hr;
}

HRESULT BarrierEdgeSet::initialize(int32_t edgeCount, HANDLE heap) noexcept {
    if (edgeCount < 0) {
        return E_INVALIDARG;
    }
    free_bit_maps();
    edge_count_ = static_cast<uint32_t>(edgeCount);
    // The extra bit lets the edge count itself serve as an id: with 10 edges, ids 0 to 10 pass the
    // range check in add.
    const uint32_t bitCount = edge_count_ + 1;
    along_map_ = platform::mem::New<PagedBitMap>(bitCount, heap);
    against_map_ = platform::mem::New<PagedBitMap>(bitCount, heap);
    // A map can exist without its page table, so both are checked. One bad map removes both, which
    // leaves no half-built set.
    if (!along_map_ || !along_map_->has_page_table() || !against_map_ || !against_map_->has_page_table()) {
        free_bit_maps();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT BarrierEdgeSet::add(uint32_t edgeId, uint32_t direction, uint32_t lastExternalEdgeId) noexcept {
    if (lastExternalEdgeId != 0) {
        TripleList::Node* node = triples_.prepared_node();
        if (!node) {
            node = triples_.allocate_node();
            if (!node) {
                return E_OUTOFMEMORY;
            }
        }
        *node->key = Triple{edgeId, lastExternalEdgeId, direction};
        // The key must be complete by now, as the list is ordered by it.
        triples_.insert(node);
        return S_OK;
    }
    // Applies to whole edges only; a triple is stored above with whatever direction it has.
    if (direction != kAlong && direction != kAgainst) {
        return S_OK;
    }
    PagedBitMap* map = direction == kAlong ? along_map_ : against_map_;
    if (!map) {
        return E_UNEXPECTED;
    }
    if (edgeId >= map->bit_count()) {
        return E_INVALIDARG;
    }
    return map->set(edgeId) ? S_OK : E_OUTOFMEMORY;
}

HRESULT BarrierEdgeSet::clear() noexcept {
    if (along_map_) {
        along_map_->clear();
    }
    if (against_map_) {
        against_map_->clear();
    }
    triples_.clear();
    return S_OK;
}

void BarrierEdgeSet::free_bit_maps() noexcept {
    platform::mem::Delete(along_map_);
    platform::mem::Delete(against_map_);
    // Null pointers make a repeated call harmless and let test answer false.
    along_map_ = nullptr;
    against_map_ = nullptr;
}

bool BarrierEdgeSet::find(uint32_t edgeId, uint32_t lastExternalEdgeId, uint32_t direction) noexcept {
    query_key_ = Triple{edgeId, lastExternalEdgeId, direction};
    bool found = false;
    triples_.find(&query_key_, &found);
    return found;
}

}  // namespace meridane
