#pragma once

// The host side of the shape buffer: the kernel's codec under the host's rules. An empty geometry answers
// size 0 and exports nothing; importing size 0 empties the geometry. A buffer of another geometry kind than
// the target's is refused, and a refused buffer leaves the target unchanged.

#include "platform/com/types.h"
#include "platform/geometry/model.h"

namespace host {

class ShapeBufferCodec {
public:
    // The export size for option (host::ShapeExport), 0 when empty.
    [[nodiscard]] static HRESULT ExportSize(const platform::geom::Geometry& geometry,
                                            bool empty,
                                            LONG option,
                                            LONG* size) noexcept;

    // Writes the buffer into size bytes; E_INVALIDARG when they are too few.
    [[nodiscard]] static HRESULT Export(
        const platform::geom::Geometry& geometry, bool empty, LONG option, LONG size, BYTE* buffer) noexcept;

    // Reads size bytes into target, which must be of the buffer's kind.
    [[nodiscard]] static HRESULT Import(LONG size,
                                        const BYTE* buffer,
                                        platform::geom::Geometry* target) noexcept;
};

}  // namespace host
