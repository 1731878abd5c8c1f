#pragma once

// Edits of geometry objects that a table's spatial index has read. An index keeps each shape's envelope as it
// was when the index was built; a shape is held by reference, so whoever holds it can still edit it. Such an
// object is marked when an index reads it, and each later edit of a marked object moves this count on, which
// tells the indexes that their envelopes may be out of date.

#include <cstdint>

namespace host {

uint64_t IndexedGeometryEdits() noexcept;

void CountIndexedGeometryEdit() noexcept;

}  // namespace host
