#pragma once

// The session over the closest facility solver: the shared solver settings, then its facility count,
// cutoff, travel direction, output lines and traversal result through ITQClosestFacilitySolver.

#include <memory>
#include <optional>

#include "platform/com/unknown.h"

#include "solver/interfaces/closest_facility_solver.h"
#include "tools/TQSolverSession.h"

namespace meridane::tools {

struct ClosestFacilitySettings {
    // TravelDirection: 0 from the facilities, 1 to them; unset: the solver's.
    std::optional<int> travelDirection;
    bool traversal = false;
};

class ClosestFacilitySession : public TQSolverSession {
public:
    explicit ClosestFacilitySession(const ClosestFacilitySettings& settings)
        : TQSolverSession(u"ClosestFacility"),
          settings_(settings) {}

    // Null when the object is not a closest facility solver.
    static std::unique_ptr<ClosestFacilitySession> Create(IUnknown* solver,
                                                          const ClosestFacilitySettings& settings);

protected:
    HRESULT ApplySolverSettings(const ResolvedSettings& settings) override;

private:
    ClosestFacilitySettings settings_;
    ComPtr<ITQClosestFacilitySolver> closest_;
};

}  // namespace meridane::tools
