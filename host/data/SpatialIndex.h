#pragma once

// A packed R-tree over the envelopes of a table's shapes, built in one go (sort-tile-recursive) and never
// edited: its table builds a new one when rows or their shapes change. Query walks the tree with its own
// stack, so no shape data can make it recurse.

#include <cstdint>

#include "host/core/storage.h"
#include "platform/com/types.h"
#include "platform/geometry/model.h"

namespace host {

class SpatialIndex {
public:
    struct Entry {
        platform::geom::Envelope bounds;  // never empty
        LONG oid = 0;
    };

    // Builds the tree over entries, replacing what it held. Throws std::bad_alloc (the index then holds
    // nothing).
    void Build(Vector<Entry> entries);

    // Appends to *oids the object id of every entry whose envelope intersects bounds (closed bounds, as
    // platform::geom::Envelope::IsIntersecting), in no particular order. Throws std::bad_alloc.
    void Query(const platform::geom::Envelope& bounds, Vector<LONG>* oids) const;

    size_t Size() const noexcept { return entries_.size(); }

private:
    static constexpr size_t kFanOut = 16;

    struct Node {
        platform::geom::Envelope bounds;
        uint32_t first = 0;  // the first child: a node of the level below, or an entry for a leaf
        uint32_t count = 0;
    };

    Vector<Entry> entries_;
    // levels_[0] holds the leaves over entries_, each further level the nodes over the one below; the last
    // holds the root alone.
    Vector<Vector<Node>> levels_;
};

}  // namespace host
