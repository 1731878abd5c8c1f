// The facility overlap bitmap through the grid index.

#include "locationallocation/FacilityOverlap.h"

#include "platform/libs/keston.h"

namespace meridane {

namespace {

constexpr double kGridTolerance = 1e-6;

KestonLib::Envelope GridEnvelope(const HxCore::WKSEnvelope& e) noexcept {
    return {e.XMin, e.YMin, e.XMax, e.YMax};
}

}  // namespace

HRESULT MarkOverlappingEnvelopes(const HxCore::WKSEnvelope* envelopes,
                                 int32_t count,
                                 const HxCore::WKSEnvelope& extent,
                                 double cellSize,
                                 RV::Bitmap* bitmap) noexcept {
    KestonLib::GridIndex grid;
    // Writing the test as a negation also turns away a NaN cell size, which a plain "cellSize <=
    // 0.0" would let through.
    if (!(cellSize > 0.0) || FAILED(grid.Initialize(GridEnvelope(extent), cellSize, kGridTolerance))) {
        return S_FALSE;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (FAILED(grid.AddIdFromEnvelope(i, GridEnvelope(envelopes[i])))) {
            return E_OUTOFMEMORY;
        }
    }
    // Clearing waits until every envelope is registered, so a failure up to this point leaves the
    // bitmap as the caller passed it.
    bitmap->ClearAll();
    KestonLib::IdList ids;
    for (int32_t i = 0; i < count; ++i) {
        if (FAILED(grid.GetIDsInEnvelope(GridEnvelope(envelopes[i]), &ids))) {
            return E_OUTOFMEMORY;
        }
        for (const int32_t k : ids) {
            // The product is formed in 64 bits because it can pass the int32_t range: with 50,000
            // envelopes, the last row starts at 49,999 * 50,000 = 2,499,950,000.
            bitmap->Set(static_cast<uint32_t>(int64_t{i} * count + k));
        }
    }
    return S_OK;
}

}  // namespace meridane
