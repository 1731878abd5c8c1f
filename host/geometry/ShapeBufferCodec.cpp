/*
 * Answers the size query, the write and the read of a shape buffer by calling the kernel's codec,
 * after settling the empty and negative-size cases here. A caller asks ExportSize first, allocates
 * that many bytes and hands them to Export with the same option. Import decodes into a local
 * geometry and moves it to the target last.
 */
#include "host/geometry/ShapeBufferCodec.h"

#include <span>

#include "platform/geometry/shapebuffer.h"

namespace host {

namespace geom = platform::geom;

HRESULT ShapeBufferCodec::ExportSize(const geom::Geometry& geometry,
                                     bool empty,
                                     LONG option,
                                     LONG* size) noexcept {
    if (empty) {
        *size = 0;
        return S_OK;
    }
    size_t bytes = 0;
    const HRESULT hr = geom::ShapeBufferSize(geometry, static_cast<uint32_t>(option), &bytes);
    if (FAILED(hr)) {
        return hr;
    }
    // The kernel keeps every buffer below 2^31 bytes.
    *size = static_cast<LONG>(bytes);
    return S_OK;
}

HRESULT ShapeBufferCodec::Export(
    const geom::Geometry& geometry, bool empty, LONG option, LONG size, BYTE* buffer) noexcept {
    // Tested before the cast to size_t, where -1 would become an enormous span length.
    if (size < 0) {
        return E_INVALIDARG;
    }
    if (empty) {
        return S_OK;
    }
    if (!buffer) {
        return E_POINTER;
    }
    size_t written = 0;
    return geom::ExportShapeBuffer(geometry, static_cast<uint32_t>(option),
                                   std::span<uint8_t>(buffer, static_cast<size_t>(size)), &written);
}

HRESULT ShapeBufferCodec::Import(LONG size, const BYTE* buffer, geom::Geometry* target) noexcept {
    if (size < 0) {
        return E_INVALIDARG;
    }
    // Settled before the null test, so size 0 may come with a null buffer.
    if (size == 0) {
        geom::SetEmpty(target);
        return S_OK;
    }
    if (!buffer) {
        return E_POINTER;
    }
    geom::Geometry read;
    const HRESULT hr =
        geom::ImportShapeBuffer(std::span<const uint8_t>(buffer, static_cast<size_t>(size)), &read);
    if (FAILED(hr)) {
        return hr;
    }
    if (read.kind != target->kind) {
        return E_INVALIDARG;
    }
    *target = std::move(read);
    return S_OK;
}

}  // namespace host
