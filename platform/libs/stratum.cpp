#include "platform/libs/stratum.h"

#include <cmath>

#include "platform/hxcore/units.h"

namespace StratumLib {

namespace {

constexpr double kRelativeTolerance = 1e-5;

constexpr int32_t kUnknownUnit = 0;
constexpr int32_t kFirstUnit = 1;
constexpr int32_t kLastUnit = 12;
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
    // The decimal degree is skipped: only a geographic reference measures in degrees.
    for (int32_t code = kFirstUnit; code <= kLastUnit; ++code) {
        const double metres = platform::units::MetersPerUnit(code);
        if (code != kDecimalDegrees && std::fabs(metresPerUnit - metres) <= kRelativeTolerance * metres) {
            return code;
        }
    }
    return kUnknownUnit;
}

}  // namespace StratumLib
