// libFuzzer target: shape buffers through import, then export and re-import of whatever was accepted.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/geometry/shapebuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::geom::Geometry geometry;
    if (FAILED(platform::geom::ImportShapeBuffer(std::span<const uint8_t>(data, size), &geometry))) {
        return 0;
    }
    platform::geom::ShapeBuffer bytes;
    if (SUCCEEDED(platform::geom::ExportShapeBuffer(geometry, 0, &bytes))) {
        platform::geom::Geometry again;
        (void)platform::geom::ImportShapeBuffer(bytes, &again);
    }
    return 0;
}
