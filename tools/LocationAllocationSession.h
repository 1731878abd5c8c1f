#pragma once

// The session over the location-allocation solver: the shared solver settings, then its problem type,
// number of facilities, cutoff, travel direction, impedance transformation, market share, capacity and
// output lines through ITQLocationAllocationSolver2. A setting left unset keeps the solver's own.

#include <memory>
#include <optional>

#include "platform/com/unknown.h"

#include "locationallocation/LocationAllocationInterfaces.h"
#include "tools/TQSolverSession.h"

namespace meridane::tools {

struct LocationAllocationSettings {
    // The solver's enumeration codes.
    LONG problemType = 0;
    std::optional<LONG> facilitiesToChoose;
    std::optional<LONG> travelDirection;
    std::optional<LONG> impedanceTransformation;
    std::optional<double> transformationParameter;
    std::optional<double> targetMarketShare;
    std::optional<double> defaultCapacity;
};

class LocationAllocationSession : public TQSolverSession {
public:
    explicit LocationAllocationSession(const LocationAllocationSettings& settings)
        : TQSolverSession(u"LocationAllocation"),
          settings_(settings) {}

    // Null when the object is not a location-allocation solver.
    static std::unique_ptr<LocationAllocationSession> Create(IUnknown* solver,
                                                             const LocationAllocationSettings& settings);

protected:
    HRESULT ApplySolverSettings(const ResolvedSettings& settings) override;

private:
    LocationAllocationSettings settings_;
    ComPtr<ITQLocationAllocationSolver2> la_;
};

}  // namespace meridane::tools
