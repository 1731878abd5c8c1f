/*
 * Turns an extent into a new spatial reference by computing grid units and a false origin from it.
 * The extent is checked first, then the units are chosen, and the reference is made and filled in
 * last. Nothing is kept between calls, and the caller receives a reference only when each step has
 * succeeded.
 */
#include "host/geometry/SpatialReferenceEnvironment.h"

#include <algorithm>
#include <cmath>

#include "host/core/ClassRegistrar.h"
#include "host/core/operations.h"
#include "host/geometry/SpatialReference.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace {

const ClassRegistrar kRegistrar({CLSID_SpatialReferenceEnvironment,
                                 &CreateInstance<SpatialReferenceEnvironment>});

// High precision: 10,000 steps per unit while the domain stays at least twice the extent. Low precision has
// too few steps for a fixed resolution: its domain is twice the extent's longer side.
constexpr double kHighPrecisionUnits = 10000.0;

}  // namespace

HRESULT SpatialReferenceEnvironment::CreateWithDefaultResolution(IEnvelope* extent,
                                                                 VARIANT_BOOL highPrecision,
                                                                 ISpatialReference** reference) noexcept {
    if (const HRESULT hr = EnterOperation<"ISpatialReferenceEnvironment.CreateWithDefaultResolution">();
        FAILED(hr)) {
        return hr;
    }
    if (!extent || !reference) {
        return NullPointer();
    }
    *reference = nullptr;
    double xMin = 0.0;
    double yMin = 0.0;
    double xMax = 0.0;
    double yMax = 0.0;
    VARIANT_BOOL empty = VARIANT_TRUE;
    HRESULT hr = extent->get_IsEmpty(&empty);
    if (FAILED(hr)) {
        return hr;
    }
    if (empty != VARIANT_FALSE) {
        return Fail(E_INVALIDARG, u"The extent is empty.");
    }
    hr = extent->QueryCoords(&xMin, &yMin, &xMax, &yMax);
    if (FAILED(hr)) {
        return hr;
    }
    // Checked before the arithmetic because NaN compares false and could slip through std::max and
    // the range test below.
    if (!std::isfinite(xMin) || !std::isfinite(yMin) || !std::isfinite(xMax) || !std::isfinite(yMax)) {
        return Fail(E_INVALIDARG, u"The extent is not finite.");
    }
    const bool high = highPrecision != VARIANT_FALSE;
    const double range = SpatialReference::GridRange(high);
    // The floor of 1.0 keeps the divisor above zero for an extent that is a single point.
    const double side = std::max({xMax - xMin, yMax - yMin, 1.0});
    double units = high ? kHighPrecisionUnits : range / (2.0 * side);
    // Reached in high precision once the side exceeds about 4.5e11, half of (2^53 - 2) / 10000.
    // The units then drop so that the domain is exactly twice the side.
    if (range / units < 2.0 * side) {
        units = range / (2.0 * side);
    }
    const double width = range / units;
    ComPtr<SpatialReference> made = SpatialReference::Make(CoordinateSystemKind::Unknown);
    if (!made) {
        return RaiseOutOfMemory(ISpatialReferenceEnvironment::kIid);
    }
    // Precision goes first, since the domain that an origin and units describe spans that
    // precision's range. In low precision, x 0 to 1000 and y 0 to 500 give side 1000, width 2000
    // and false origin (-500, -750), so x runs from -500 to 1500.
    hr = made->put_IsHighPrecision(high ? VARIANT_TRUE : VARIANT_FALSE);
    if (SUCCEEDED(hr)) {
        hr = made->SetFalseOriginAndUnits((xMin + xMax) / 2.0 - width / 2.0,
                                          (yMin + yMax) / 2.0 - width / 2.0, units);
    }
    if (SUCCEEDED(hr)) {
        hr = made->SetDefaultTolerances();
    }
    if (FAILED(hr)) {
        return hr;
    }
    *reference = static_cast<ISpatialReference*>(made.Detach());
    return S_OK;
}

}  // namespace host
