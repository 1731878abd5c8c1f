#pragma once

// The part of a solver session that every solver of the library shares through its TQSolver base: the solve
// context built from the solver's class definitions, the settings of ITQSolverDefinition (impedance,
// accumulated attributes, restrictions, invalid locations, U-turns, hierarchy) and of the time-aware
// interface (time of day), and the solve through ITQSolver. A solver's session adds its own settings in
// ApplySolverSettings.

#include <string>

#include "platform/com/unknown.h"

#include "solver/interfaces/solver.h"
#include "solver/interfaces/time_aware_solver.h"
#include "tools/SolverSession.h"

namespace meridane::tools {

class TQSolverSession : public SolverSession {
public:
    HRESULT CreateContext(INetworkDataset* dataset, ISolveContext** context) override;
    HRESULT ApplySettings(const ResolvedSettings& settings) override;
    HRESULT Solve(ISolveContext* context,
                  IGPMessages* messages,
                  ITrackCancel* cancel,
                  VARIANT_BOOL* partial) override;

protected:
    // contextName names the solve context the solver builds.
    explicit TQSolverSession(std::u16string contextName) : contextName_(std::move(contextName)) {}

    // Takes the shared interfaces of the object; false when it lacks one of them.
    bool Attach(IUnknown* solver);

    // The solver's own settings, after the shared ones and before the time of day.
    virtual HRESULT ApplySolverSettings(const ResolvedSettings& settings) = 0;

private:
    HRESULT ApplyDefinitionSettings(const ResolvedSettings& settings);
    HRESULT ApplyTimeOfDay(const ResolvedSettings& settings);

    std::u16string contextName_;
    ComPtr<ITQSolver> solver_;
    ComPtr<ITQSolverDefinition> definition_;
    ComPtr<ITQTimeAwareSolverSettings2> time_;
};

inline VARIANT_BOOL AsVariantBool(bool value) noexcept {
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace meridane::tools
