#pragma once

// The session over the OD cost matrix solver: the shared solver settings, then its cutoff, destination count
// and output lines through ITQODCostMatrixSolver2.

#include <memory>

#include "platform/com/unknown.h"

#include "solver/interfaces/od_cost_matrix.h"
#include "tools/TQSolverSession.h"

namespace meridane::tools {

class ODSession : public TQSolverSession {
public:
    ODSession() : TQSolverSession(u"OD") {}

    // Null when the object is not an OD cost matrix solver.
    static std::unique_ptr<ODSession> Create(IUnknown* solver);

protected:
    HRESULT ApplySolverSettings(const ResolvedSettings& settings) override;

private:
    ComPtr<ITQODCostMatrixSolver2> od_;
};

}  // namespace meridane::tools
