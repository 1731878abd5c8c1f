/*
 * Answers the engine's requests for the time and distance of a leg from an OD cost matrix.
 * Initialize binds the matrix and finds the attribute indices; ReadLeg then fetches and rounds one
 * leg, and query adds the route's delay to it. LegTable::Make runs ReadLeg over all pairs in
 * advance, so that query can take a leg from the table instead. Because the table holds times
 * without delay, routes with different delays can share it, provided they read the same matrix and
 * attributes on the same grid.
 */
#include "vrp/solver/ODImpedanceCalc.h"

#include <cmath>
#include <new>

#include "host/interfaces/collections.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"

namespace meridane {

HRESULT TQVRPSolver::ODImpedanceCalc::Initialize(ITQODCostMatrix* matrix,
                                                 BSTR impedanceName,
                                                 BSTR distanceName,
                                                 double delay,
                                                 uint32_t gridExponent) noexcept {
    matrix_ = matrix;
    delay_ = delay;
    gridExponent_ = gridExponent;
    // Old indices must not survive a second call, since -1 is how the checks below tell that a
    // name was not found.
    impedanceIndex_ = -1;
    distanceIndex_ = -1;
    if (!matrix_) {
        return FormatVRPError(E_FAIL, "ODImpedanceCalc: OD matrix has no cost attributes", __LINE__);
    }
    ComPtr<IStringArray> names;
    HRESULT hr = matrix_->get_AttributeNames(names.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    LONG count = 0;
    if (names && FAILED(hr = names->get_Count(&count))) {
        return hr;
    }
    if (count <= 0) {
        return FormatVRPError(E_FAIL, "ODImpedanceCalc: OD matrix has no cost attributes", __LINE__);
    }
    const std::u16string_view impedance = platform::com::BstrView(impedanceName);
    const std::u16string_view distance = platform::com::BstrView(distanceName);
    // The loop runs on after a match, and one attribute may serve as both impedance and distance.
    for (LONG i = 0; i < count; ++i) {
        HxCore::BString name;
        if (FAILED(hr = names->get_Element(i, &name))) {
            return hr;
        }
        const HxCore::String text(name.View());
        if (text.EqualsNoCase(impedance)) {
            impedanceIndex_ = i;
        }
        if (distanceName && text.EqualsNoCase(distance)) {
            distanceIndex_ = i;
        }
    }
    if (impedanceIndex_ < 0) {
        return FormatVRPError(E_FAIL, "ODImpedanceCalc: Cannot find impedance attribute", __LINE__);
    }
    if (distanceName && distanceIndex_ < 0) {
        return FormatVRPError(E_FAIL, "ODImpedanceCalc: Cannot find accumulate attribute", __LINE__);
    }
    return S_OK;
}

bool TQVRPSolver::ODImpedanceCalc::ReadLeg(uint32_t from,
                                           uint32_t to,
                                           double& time,
                                           double& distance) noexcept {
    time = 0.0;
    distance = 0.0;
    if (!matrix_) {
        return false;
    }
    const LONG origin = static_cast<LONG>(from);
    const LONG destination = static_cast<LONG>(to);
    double cost = 0.0;
    if (FAILED(matrix_->GetCost(origin, destination, impedanceIndex_, &cost))) {
        return false;
    }
    const int k = static_cast<int>(gridExponent_);
    // Scales by 2^k, rounds up and scales back, so that the time does not fall below the matrix
    // cost: with k = 2, 2.3 becomes 9.2, then 10, then 2.5.
    time = std::ldexp(std::ceil(std::ldexp(cost, k)), -k);
    if (distanceIndex_ >= 0) {
        double value = 0.0;
        if (FAILED(matrix_->GetCost(origin, destination, distanceIndex_, &value))) {
            return false;
        }
        distance = value;
    }
    return true;
}

bool TQVRPSolver::ODImpedanceCalc::query(uint32_t from, uint32_t to, double& time, double& distance) {
    bool read = false;
    // A node beyond the table's range is still answered, straight from the matrix.
    if (legs_ && from < static_cast<uint32_t>(legs_->Nodes()) && to < static_cast<uint32_t>(legs_->Nodes())) {
        const LegTable::Leg& leg = legs_->At(from, to);
        time = leg.time;
        distance = leg.distance;
        read = leg.read;
    } else {
        read = ReadLeg(from, to, time, distance);
    }
    // A refused distance leaves the time as read, without the delay.
    if (read && from != to) {
        time += delay_;
    }
    return read;
}

std::shared_ptr<const TQVRPSolver::ODImpedanceCalc::LegTable> TQVRPSolver::ODImpedanceCalc::LegTable::Make(
    ODImpedanceCalc& calculator, LONG nodes) noexcept {
    // The table grows with the square of the node count, so the limit of 1024 means at most
    // 1048576 legs.
    if (nodes <= 0 || nodes > kMaxNodes) {
        return nullptr;
    }
    try {
        auto table = std::make_shared<LegTable>();
        table->nodes_ = nodes;
        table->legs_.resize(static_cast<size_t>(nodes) * static_cast<size_t>(nodes));
        for (uint32_t from = 0; from < static_cast<uint32_t>(nodes); ++from) {
            for (uint32_t to = 0; to < static_cast<uint32_t>(nodes); ++to) {
                Leg& leg = table->legs_[static_cast<size_t>(from) * static_cast<size_t>(nodes) + to];
                // A failed read is stored as well, so query goes on reporting that leg as failed
                // without asking the matrix again.
                leg.read = calculator.ReadLeg(from, to, leg.time, leg.distance);
            }
        }
        return table;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace meridane
