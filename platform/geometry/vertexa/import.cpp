#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/geometry/model.h"
#include "platform/geometry/shapebuffer.h"
#include "platform/geometry/vertexa/vertexa.h"

namespace ZANT::Vertexa {

Polygon* Operator_import_from_zant_shape::execute(int32_t flags,
                                                  int32_t type,
                                                  const void* buffer,
                                                  size_t size) const noexcept {
    if (flags != 0 || type != k_polygon_type || !buffer) {
        return nullptr;
    }
    // The codec checks every count and offset against the size before it reads; only polygon buffers
    // (of any awareness) are taken.
    platform::geom::Geometry value;
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(buffer), size);
    if (FAILED(platform::geom::ImportShapeBuffer(bytes, &value)) ||
        value.kind != platform::geom::Kind::Polygon) {
        return nullptr;
    }
    try {
        return new Polygon(std::move(value));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace ZANT::Vertexa
