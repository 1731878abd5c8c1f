#pragma once

// The facility overlap bitmap of the capacitated coverage problem: a uniform grid over the facilities'
// envelopes tells which pairs of facilities may serve the same area.

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/hxcore/envelope.h"
#include "platform/libs/ravel.h"

namespace meridane {

// Lays a grid of the cell size over the extent, registers each envelope under its position, clears the
// bitmap (count * count bits) and sets bit i * count + k for every envelope k registered in a cell that
// envelope i covers (envelopes grown by 1e-6). S_OK; S_FALSE when no grid can be laid (a cell size that is
// not positive, an extent that is empty or not finite), the bitmap then untouched; E_OUTOFMEMORY.
HRESULT MarkOverlappingEnvelopes(const HxCore::WKSEnvelope* envelopes,
                                 int32_t count,
                                 const HxCore::WKSEnvelope& extent,
                                 double cellSize,
                                 RV::Bitmap* bitmap) noexcept;

}  // namespace meridane
