#pragma once

// The inner origin-destination solve that a solver runs inside its own solve when it needs the travel costs
// between its own locations (the route solver's best sequence, the vehicle-routing and location-allocation
// solvers): an OD cost matrix solver created by class id, carrying the outer solver's definition settings,
// and its context "Internal OD" bound to the outer context's network, with the outer context's barrier
// classes and location settings. The caller fills the inner Origins and Destinations and solves through the
// inner solver's ITQSolverImpl.

#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "solver/interfaces/solver.h"

struct ISolveContext;
struct IStringArray;

namespace meridane::solver {

// What each outer solver sets on the inner solver after its own definition settings are copied.
struct InternalODSettings {
    BSTR impedanceAttributeName = nullptr;
    // Null: none.
    IStringArray* accumulateAttributeNames = nullptr;
    VARIANT_BOOL ignoreInvalidLocations = VARIANT_TRUE;
};

struct InternalODContext {
    ComPtr<ITQSolver> solver;
    ComPtr<ISolveContext> context;
};

// Creates the inner solver and its context for the outer solver's context. The inner solver keeps a full
// matrix result and writes neither OD lines nor line shapes. Any failing call ends the step with its
// HRESULT and leaves *inner empty.
[[nodiscard]] HRESULT CreateInternalODContext(ITQSolverImpl* outerSolver,
                                              ISolveContext* outerContext,
                                              const InternalODSettings& settings,
                                              InternalODContext* inner) noexcept;

}  // namespace meridane::solver
