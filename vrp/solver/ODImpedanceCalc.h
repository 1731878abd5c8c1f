#pragma once

// TQVRPSolver::ODImpedanceCalc: the travel times and distances of one engine route, read from the solve's
// OD cost matrix (node n is origin n and destination n). Every time is rounded up to the grid of 2^-k
// impedance units, and a leg between two different nodes carries the route's ArriveDepartDelay. Each
// route owns one; it holds a reference on the matrix from Initialize on. Used on the solve's thread only.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"

#include "solver/interfaces/od_cost_matrix.h"
#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {

class TQVRPSolver::ODImpedanceCalc final : public VRP::Impedance_calc {
public:
    // The matrix's legs as a calculator reads them, before the route's delay: the rounded time, the
    // distance and whether a read failed. The engine asks for a leg many times over; the solve's calculators
    // share one table made when they are bound.
    class LegTable {
    public:
        // The legs of every pair of the first nodes of the matrix, read through calculator; null when the
        // matrix has more nodes than kMaxNodes or memory fails (the calculators then read the matrix).
        static std::shared_ptr<const LegTable> Make(ODImpedanceCalc& calculator, LONG nodes) noexcept;

        static constexpr LONG kMaxNodes = 1024;

        struct Leg {
            double time;
            double distance;
            bool read;
        };

        LONG Nodes() const noexcept { return nodes_; }

        const Leg& At(uint32_t from, uint32_t to) const noexcept {
            return legs_[static_cast<size_t>(from) * static_cast<size_t>(nodes_) + to];
        }

    private:
        LONG nodes_ = 0;
        std::vector<Leg> legs_;
    };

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

    // The legs this calculator reads instead of the matrix, for nodes the table holds.
    void UseLegTable(std::shared_ptr<const LegTable> table) noexcept { legs_ = std::move(table); }

    // The matrix the calculator reads; null before Initialize.
    ITQODCostMatrix* Matrix() const noexcept { return matrix_.Get(); }

    LONG ImpedanceIndex() const noexcept { return impedanceIndex_; }

    LONG DistanceIndex() const noexcept { return distanceIndex_; }

private:
    // One leg from the matrix, the time rounded up, without the delay.
    bool ReadLeg(uint32_t from, uint32_t to, double& time, double& distance) noexcept;

    ComPtr<ITQODCostMatrix> matrix_;
    std::shared_ptr<const LegTable> legs_;
    LONG impedanceIndex_ = -1;
    LONG distanceIndex_ = -1;
    double delay_ = 0.0;
    uint32_t gridExponent_ = 0xFFFFFFFFu;
};

}  // namespace meridane
