#pragma once

// TQVRPSolver::ODImpedanceCalc: the travel times and distances of one engine route, read from the solve's
// OD cost matrix (node n is origin n and destination n). Every time is rounded up to the grid of 2^-k
// impedance units, and a leg between two different nodes carries the route's ArriveDepartDelay. Each
// route owns one; it holds a reference on the matrix from Initialize on. Used on the solve's thread only.

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "solver/interfaces/od_cost_matrix.h"
#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

class TQVRPSolver::ODImpedanceCalc final : public VRP::Impedance_calc {
public:
    ODImpedanceCalc() noexcept = default;
    ~ODImpedanceCalc() override = default;

    ODImpedanceCalc(const ODImpedanceCalc&) = delete;
    ODImpedanceCalc& operator=(const ODImpedanceCalc&) = delete;

    // Takes the matrix (replacing an earlier one), the delay (already on the grid) and k, and finds the
    // attributes among the matrix's cost attributes ignoring case (the last of equal names wins). E_FAIL
    // raised through FormatVRPError when the matrix has no attributes or lacks one asked for; distanceName
    // may be null (no distance).
    [[nodiscard]] HRESULT Initialize(ITQODCostMatrix* matrix,
                                     BSTR impedanceName,
                                     BSTR distanceName,
                                     double delay,
                                     uint32_t gridExponent) noexcept;

    // VRP::Impedance_calc
    bool no_per_stop_delay() override { return delay_ == 0.0; }

    // Both outputs 0.0 first; false before Initialize and when the matrix refuses the pair (the outputs keep
    // what was read).
    bool query(uint32_t from, uint32_t to, double& time, double& distance) override;

    LONG ImpedanceIndex() const noexcept { return impedanceIndex_; }

    LONG DistanceIndex() const noexcept { return distanceIndex_; }

private:
    ComPtr<ITQODCostMatrix> matrix_;
    LONG impedanceIndex_ = -1;
    LONG distanceIndex_ = -1;
    double delay_ = 0.0;
    uint32_t gridExponent_ = 0xFFFFFFFFu;
};

}  // namespace meridane
