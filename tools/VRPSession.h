#pragma once

// The session over the vehicle-routing solver: the shared solver settings, then its units, default date,
// capacity count, penalty factors and output lines through ITQVRPSolver. A setting left unset keeps the
// solver's own.

#include <memory>
#include <optional>
#include <string>

#include "platform/com/unknown.h"

#include "tools/ExternalMatrix.h"
#include "tools/TQSolverSession.h"
#include "vrp/solver/VRPSolverInterfaces.h"

namespace meridane::tools {

struct VRPSettings {
    // Units codes of the host, as ITQVRPSolver takes them.
    std::optional<LONG> timeFieldUnits;
    std::optional<LONG> distanceFieldUnits;
    // "YYYY-MM-DD" (a time of day after it is allowed): the day the orders' and routes' times of day fall
    // on.
    std::string defaultDate;
    std::optional<LONG> capacityCount;
    std::optional<double> timeWindowViolationPenaltyFactor;
    std::optional<double> excessTransitTimePenaltyFactor;
    // The travel costs by depot and order name (ReadMatrixTable), given instead of the network's; null for
    // the network's own.
    std::shared_ptr<const PointTable> matrix;
    // Makes the library's objects the matrix needs.
    MatrixMaker maker;
};

class VRPSession : public TQSolverSession {
public:
    // defaultDate: the OLE date of settings.defaultDate, when one is given.
    VRPSession(const VRPSettings& settings, std::optional<double> defaultDate)
        : TQSolverSession(u"VRP"),
          settings_(settings),
          defaultDate_(defaultDate) {}

    // Null when the object is not a vehicle-routing solver.
    static std::unique_ptr<VRPSession> Create(IUnknown* solver,
                                              const VRPSettings& settings,
                                              std::optional<double> defaultDate);

    // Violations of pre-assigned orders, breaks and renewals fail the solve, yet the routes as loaded are
    // written for the user to see them.
    bool KeepsOutputOf(HRESULT hr) const override;

    // With a matrix table, the solver takes it as its external matrix (InternalODCostMatrixType none) on the
    // depots and orders as they were placed; then the solve.
    HRESULT Solve(ISolveContext* context,
                  IGPMessages* messages,
                  ITrackCancel* cancel,
                  VARIANT_BOOL* partial) override;

protected:
    HRESULT ApplySolverSettings(const ResolvedSettings& settings) override;

private:
    VRPSettings settings_;
    std::optional<double> defaultDate_;
    ComPtr<ITQVRPSolver> vrp_;
    std::string impedance_;
};

}  // namespace meridane::tools
