#pragma once

// InternalODCostMatrixProblem: the travel costs between the stops of one route, from an OD cost matrix solve
// that runs inside the route solve on the context "Internal OD". One problem serves a whole best-sequence
// solve: initialised once, then per route its inputs begun, the stops added (each to Origins and to
// Destinations, in the same order, so that a stop's origin index serves both ends of a query) and solved.
// It is also the engine's travel-cost provider of the route's sequencing problem, whose node ids are the
// stops' matrix indices. Used on the solving thread only.

#include <cstdint>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"

#include "solver/interfaces/od_cost_matrix.h"
#include "solver/interfaces/solver.h"
#include "vrp/engine/ImpedanceCalc.h"

struct INetworkLocation;
struct ITrackCancel;

namespace meridane {

class InternalODCostMatrixProblem final : public VRP::Impedance_calc {
public:
    InternalODCostMatrixProblem() noexcept = default;
    ~InternalODCostMatrixProblem() override;
    InternalODCostMatrixProblem(const InternalODCostMatrixProblem&) = delete;
    InternalODCostMatrixProblem& operator=(const InternalODCostMatrixProblem&) = delete;

    // The inner solver and its context for the route solver's context; the matrix gives the impedance.
    [[nodiscard]] HRESULT Initialize(ITQSolverImpl* routeSolver,
                                     BSTR impedanceAttributeName,
                                     ISolveContext* context) noexcept;
    // Empties the inner context's classes and opens them for one route's stops.
    [[nodiscard]] HRESULT BeginInputs() noexcept;
    // Adds a location to Origins and Destinations; *newRowId the Destinations row's object id (-1 on
    // failure).
    [[nodiscard]] HRESULT AddLocation(IGeometry* shape,
                                      INetworkLocation* location,
                                      LONG curbApproach,
                                      LONG* newRowId) noexcept;
    // Solves the inner problem (its messages are dropped) and binds its matrix. Failures of the inner solve,
    // cancellation among them, are returned unchanged.
    [[nodiscard]] HRESULT Solve(ITrackCancel* cancelTracker, VARIANT_BOOL* isPartialSolution) noexcept;
    // The impedance from one matrix index to another; a negative cost means no route.
    [[nodiscard]] HRESULT GetCost(LONG from, LONG to, double* cost) const noexcept;
    // The matrix index of a location added with that curb approach; -1 when it is not in the matrix.
    [[nodiscard]] HRESULT GetOriginIndex(INetworkLocation* location,
                                         LONG curbApproach,
                                         LONG* index) const noexcept;

    // VRP::Impedance_calc: the costs are the matrix's; the engine adds no delay of its own.
    bool no_per_stop_delay() override { return true; }

    bool query(uint32_t from, uint32_t to, double& time, double& distance) override;

private:
    // The insert side of one of the two inner classes.
    struct Inputs {
        ComPtr<ITable> table;
        LONG curbField = -1;
        ComPtr<ICursor> cursor;
        ComPtr<IFeatureBuffer> buffer;
        ComPtr<INetworkLocationRow> location;

        void Close() noexcept;
    };

    [[nodiscard]] HRESULT Open(Inputs* inputs) noexcept;
    [[nodiscard]] static HRESULT Insert(Inputs* inputs,
                                        IGeometry* shape,
                                        INetworkLocation* location,
                                        const VARIANT& curb,
                                        VARIANT* newRowId) noexcept;
    [[nodiscard]] HRESULT BindMatrix() noexcept;

    HxCore::BString impedanceAttributeName_;
    // A second attribute whose costs are the engine's distance; the route solver sets none.
    HxCore::BString accumulateAttributeName_;
    ComPtr<ISolveContext> innerContext_;
    ComPtr<ITQSolver> innerSolver_;
    Inputs origins_;
    Inputs destinations_;
    ComPtr<ITQODCostMatrix> matrix_;
    LONG impedanceIndex_ = -1;
    LONG accumulateIndex_ = -1;
};

}  // namespace meridane
