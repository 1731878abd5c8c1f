#pragma once

// The locations of an OD cost matrix result: one OdLocation per origin and per destination, drawn from a
// record pool that both lists share, and per list the array in list order with a skip list in identity
// order for the look-ups. One owner, one thread.

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

#include "containers/HeapArray.h"
#include "containers/RecordPool.h"
#include "containers/SkipList.h"

struct INetworkLocation;

namespace meridane {

struct OdLocation {
    // The network location, read from the host's location object in this order.
    uint32_t SourceID = 0;
    uint32_t SourceOID = 0;
    double PosAlong = 0.0;
    uint32_t SideOfEdge = 0;
    uint32_t curbApproach = 0;
    // The position in its list, kept dense by renumbering after removals.
    int32_t index = 0;
    // The id in the cost stores: the row id of an origin, the destination index of a destination. Keys grow
    // along a list.
    uint32_t key = 0;
};

// The identity order: SourceID, SourceOID and curb approach (as signed 32-bit values), then PosAlong, then
// SideOfEdge. Negative, zero or positive.
int CompareLocationIdentity(const OdLocation& a, const OdLocation& b) noexcept;

// The location's network fields and curb approach; the index and key are left as they are.
HRESULT ReadNetworkLocation(INetworkLocation* location, LONG curbApproach, OdLocation* record) noexcept;

// The largest key a location can have: keys are read back as non-negative 32-bit values.
inline constexpr uint32_t kMaxLocationKey = 0x7FFFFFFF;

// One list of locations (the origins or the destinations).
class OdLocationList {
public:
    // Search-list nodes are carved from blocks of this many.
    static constexpr int32_t kNodesPerBlock = 100;

    // Throws std::bad_alloc when the array cannot be made.
    explicit OdLocationList(RecordPool& pool);
    ~OdLocationList();

    OdLocationList(const OdLocationList&) = delete;
    OdLocationList& operator=(const OdLocationList&) = delete;

    int32_t count() const noexcept { return locations_.count(); }

    OdLocation* at(int32_t index) const noexcept { return locations_[index]; }

    // The key a new location gets: 0 for an empty list, else the last key plus one. E_OUTOFMEMORY when the
    // last key is already kMaxLocationKey.
    HRESULT NextKey(uint32_t* key) const noexcept;

    // The position of the location with that key, -1 when there is none (a binary search: keys grow along
    // the list).
    int32_t IndexOfKey(uint32_t key) const noexcept;

    // The position of the earliest equal location, -1 when there is none.
    int32_t Find(const OdLocation& identity) noexcept;

    // Appends a copy of record with the next index; record's key is used as given. E_OUTOFMEMORY leaves the
    // list as it was.
    HRESULT Append(const OdLocation& record) noexcept;

    // Removes the location at index and renumbers the ones after it.
    void Remove(int32_t index) noexcept;

    // Gives every location back to the pool.
    void Clear() noexcept;

private:
    RecordPool& pool_;
    HeapArray<OdLocation*> locations_;
    SkipList<OdLocation> search_;
};

}  // namespace meridane
