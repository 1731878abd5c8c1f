#include "platform/libs/stratum.h"

#include <array>
#include <cmath>

namespace StratumLib {

namespace {

struct LinearUnit {
    int32_t code;
    double metres;
};

// The linear units of the unit conversion; the decimal degree is left out because only a geographic reference
// measures in degrees.
constexpr std::array<LinearUnit, 11> kLinearUnits = {{
    {1, 0.0254},
    {2, 0.0254 / 72.0},
    {3, 0.3048},
    {4, 0.9144},
    {5, 1609.344},
    {6, 1852.0},
    {7, 0.001},
    {8, 0.01},
    {9, 1.0},
    {10, 1000.0},
    {12, 0.1},
}};

constexpr double kRelativeTolerance = 1e-5;

constexpr int32_t kUnknownUnit = 0;
constexpr int32_t kDecimalDegrees = 11;

}  // namespace

int32_t LookupUnitCode(SpatialReferenceKind kind, double metresPerUnit) noexcept {
    switch (kind) {
        case SpatialReferenceKind::Geographic:
            return kDecimalDegrees;
        case SpatialReferenceKind::Projected:
            break;
        case SpatialReferenceKind::Unknown:
        default:
            return kUnknownUnit;
    }
    // NaN fails every comparison below and so matches nothing.
    for (const LinearUnit& unit : kLinearUnits) {
        if (std::fabs(metresPerUnit - unit.metres) <= kRelativeTolerance * unit.metres) {
            return unit.code;
        }
    }
    return kUnknownUnit;
}

}  // namespace StratumLib
