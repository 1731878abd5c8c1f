/*
 * Keeps network locations in an array that can be searched by index, by key or by identity. The
 * records live in a pool, and both the array and a skip list ordered by identity point at them, so
 * adding and removing must keep the two in step. Keys have to ascend along the array: a caller
 * takes one from NextKey, stores it in the record and then calls Append, and IndexOfKey relies on
 * that order.
 */
#include "odmatrix/OdLocation.h"

#include "host/interfaces/traversal.h"

namespace meridane {

namespace {

template <typename T>
int Order(T a, T b) noexcept {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareNodes(const OdLocation* key,
                 const OdLocation* nodeKey,
                 const SkipList<OdLocation>::CursorRecord*) {
    return CompareLocationIdentity(*key, *nodeKey);
}

}  // namespace

// Key and index take no part, so two records can be equal here and still be separate entries.
// Positions are compared exactly, without a tolerance.
int CompareLocationIdentity(const OdLocation& a, const OdLocation& b) noexcept {
    if (const int order = Order(static_cast<int32_t>(a.SourceID), static_cast<int32_t>(b.SourceID))) {
        return order;
    }
    if (const int order = Order(static_cast<int32_t>(a.SourceOID), static_cast<int32_t>(b.SourceOID))) {
        return order;
    }
    if (const int order = Order(static_cast<int32_t>(a.curbApproach), static_cast<int32_t>(b.curbApproach))) {
        return order;
    }
    if (const int order = Order(a.PosAlong, b.PosAlong)) {
        return order;
    }
    return Order(a.SideOfEdge, b.SideOfEdge);
}

// Values go into locals first, so a failed read leaves the record untouched. Key and index remain
// the caller's to set.
HRESULT ReadNetworkLocation(INetworkLocation* location, LONG curbApproach, OdLocation* record) noexcept {
    LONG sourceId = 0;
    LONG sourceOid = 0;
    double position = 0.0;
    LONG side = 0;
    HRESULT hr = location->get_SourceID(&sourceId);
    if (SUCCEEDED(hr)) {
        hr = location->get_SourceOID(&sourceOid);
    }
    if (SUCCEEDED(hr)) {
        hr = location->get_PosAlong(&position);
    }
    if (SUCCEEDED(hr)) {
        hr = location->get_SideOfEdge(&side);
    }
    if (FAILED(hr)) {
        return hr;
    }
    record->SourceID = static_cast<uint32_t>(sourceId);
    record->SourceOID = static_cast<uint32_t>(sourceOid);
    record->PosAlong = position;
    record->SideOfEdge = static_cast<uint32_t>(side);
    record->curbApproach = static_cast<uint32_t>(curbApproach);
    return S_OK;
}

OdLocationList::OdLocationList(RecordPool& pool)
    : pool_(pool),
      search_(kNodesPerBlock, CompareNodes, /*keysHeldElsewhere=*/true) {}

OdLocationList::~OdLocationList() {
    Clear();
}

HRESULT OdLocationList::NextKey(uint32_t* key) const noexcept {
    if (locations_.count() == 0) {
        *key = 0;
        return S_OK;
    }
    const uint32_t last = locations_[locations_.count() - 1]->key;
    // Stops at the limit instead of wrapping to a small key, which would break the ascending
    // order.
    if (last >= kMaxLocationKey) {
        return E_OUTOFMEMORY;
    }
    *key = last + 1;
    return S_OK;
}

// Binary search for the first key not below the wanted one. With keys 0, 2, 5, looking for 3 ends
// at index 2, whose key 5 differs, so the result is -1.
int32_t OdLocationList::IndexOfKey(uint32_t key) const noexcept {
    int32_t low = 0;
    int32_t high = locations_.count();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        if (locations_[middle]->key < key) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < locations_.count() && locations_[low]->key == key ? low : -1;
}

int32_t OdLocationList::Find(const OdLocation& identity) noexcept {
    bool found = false;
    const SkipList<OdLocation>::Node* node = search_.find(&identity, &found);
    if (!found) {
        return -1;
    }
    // Locations added while the look-up was off may repeat an identity: the earliest of them answers.
    int32_t index = node->key->index;
    for (node = search_.next();
         node != search_.header() && CompareLocationIdentity(*node->key, identity) == 0;
         node = search_.next()) {
        index = node->key->index < index ? node->key->index : index;
    }
    return index;
}

HRESULT OdLocationList::Append(const OdLocation& record) noexcept {
    auto* location = static_cast<OdLocation*>(pool_.allocate());
    if (!location) {
        return E_OUTOFMEMORY;
    }
    *location = record;
    location->index = locations_.count();
    bool appended = false;
    try {
        appended = locations_.append(location);
    } catch (...) {
        appended = false;
    }
    // The node comes last; if it can't be had, the array entry and the record are undone, leaving
    // the list as it was.
    SkipList<OdLocation>::Node* node = appended ? search_.allocate_node() : nullptr;
    if (!node) {
        if (appended) {
            locations_.remove(1, -1);
        }
        pool_.release(location);
        return E_OUTOFMEMORY;
    }
    node->key = location;
    search_.insert(node);
    return S_OK;
}

// The index must be valid, as it is not checked.
void OdLocationList::Remove(int32_t index) noexcept {
    OdLocation* location = locations_[index];
    // Equal identities may sit side by side (the no-lookup flag lets them in): step to this very record.
    SkipList<OdLocation>::Node* node = search_.find(location);
    while (node != search_.header() && node->key != location) {
        node = search_.next();
    }
    if (node != search_.header()) {
        search_.erase_current();
    }
    locations_.remove(1, index);
    // Closes the gap in the indices: removing 1 of 4 turns 2 and 3 into 1 and 2. Keys stay as they
    // are.
    for (int32_t i = index; i < locations_.count(); ++i) {
        locations_[i]->index = i;
    }
    // Released last, because the skip list search above still reads the record.
    pool_.release(location);
}

void OdLocationList::Clear() noexcept {
    for (OdLocation* location : locations_) {
        pool_.release(location);
    }
    locations_.release();
    search_.clear();
}

}  // namespace meridane
