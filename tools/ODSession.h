#pragma once

// The session over the OD cost matrix solver: its context comes from the solver's class definitions, the
// settings go to its definition, OD and time-aware interfaces, and the solve runs through ITQSolver.

#include <memory>

#include "platform/com/unknown.h"

#include "solver/ODCostMatrixInterfaces.h"
#include "solver/TQSolverInterfaces.h"
#include "solver/TimeAwareSolverInterfaces.h"
#include "tools/SolverSession.h"

namespace meridane::tools {

class ODSession : public SolverSession {
public:
    // Null when the object is not an OD cost matrix solver.
    static std::unique_ptr<ODSession> Create(IUnknown* solver);

    HRESULT CreateContext(INetworkDataset* dataset, ISolveContext** context) override;
    HRESULT ApplySettings(const ResolvedSettings& settings) override;
    HRESULT Solve(ISolveContext* context,
                  IGPMessages* messages,
                  ITrackCancel* cancel,
                  VARIANT_BOOL* partial) override;

private:
    HRESULT ApplyODSettings(const SolverSettings& options);
    HRESULT ApplyTimeOfDay(const ResolvedSettings& settings);

    ComPtr<ITQSolver> solver_;
    ComPtr<ITQSolverDefinition> definition_;
    ComPtr<ITQODCostMatrixSolver2> od_;
    ComPtr<ITQTimeAwareSolverSettings2> time_;
};

}  // namespace meridane::tools
