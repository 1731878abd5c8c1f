// The location-allocation matrix editing: the internal OD matrix turned into the stores the optimisers of
// the problem type read. Types 0 to 3 get the weighted-cost store (transformed and weighted costs, demand
// groups merged, uncoverable demand of type 2 neutralised), types 4 and 5 the attractiveness store, type 6
// the coverage-cost store with the facility overlap bitmap. Every facility first gets its reach map from
// whole matrix rows, so a pair the matrix cannot join is never read from it and takes its row's default.
// The stores belong to the solver; the OD result is only read.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/os/clock.h"
#include "platform/os/memory.h"

#include "com/error_helpers.h"
#include "com/utilities.h"
#include "locationallocation/FacilityOverlap.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "resources/messages.h"
#include "solver/LocationUtilities.h"
#include "solver/solver_messages.h"

namespace meridane {

namespace {

// The least weight used to derive the infinite cost of type 6. With weights up to 500 the floor
// applies, which keeps that cost lower than the weights alone would.
constexpr double kCoverageWeightFloor = 10000000.0;
constexpr double kOverlapCellShare = 0.2;

HRESULT RaiseUnexpected() noexcept {
    return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQSolver);
}

HRESULT RaiseOutOfMemory() noexcept {
    return RaiseSolverErrorById(E_OUTOFMEMORY, kMsgOutOfMemory, &IID_ITQSolver);
}

// A store's failure raised with its message; success passes through.
HRESULT Checked(HRESULT hr) noexcept {
    // Failures other than a lack of memory are all raised as unexpected, so the store's own code
    // does not reach the caller.
    if (SUCCEEDED(hr)) {
        return hr;
    }
    return hr == E_OUTOFMEMORY ? RaiseOutOfMemory() : RaiseUnexpected();
}

// A cost that exceeds the cutoff by the tolerance or less still counts as within it, so rounding
// does not cut off a pair lying exactly on the limit.
bool IsBeyondCutoff(double cost, double cutoff) noexcept {
    return cost > cutoff && std::fabs(cost - cutoff) > TQLocationAllocationSolver::kCostTolerance;
}

// The exact opposite of IsBeyondCutoff for ordinary numbers. The two must change together:
// otherwise a pair could set withinCutoff_ while TransformCost treats it as unreachable.
bool CostWithinCutoff(double cost, double cutoff) noexcept {
    return cost <= cutoff || std::fabs(cost - cutoff) <= TQLocationAllocationSolver::kCostTolerance;
}

bool IsMarketShare(LONG problemType) noexcept {
    return problemType == zantTQLAPTMaximizeMarketShare || problemType == zantTQLAPTTargetMarketShare;
}

// Buffers for one row of n pairs, indices 0 to n - 1.
bool PrepareRow(int32_t n, HeapArray<uint32_t>* indices, HeapArray<double>* costs) noexcept {
    if (!indices->reset(n) || !costs->reset(n)) {
        return false;
    }
    // Both arrays are filled to full length so that callers can write by subscript.
    // BuildWeightedCostStore keeps the running indices for its full rows; the sparse builders
    // overwrite the first entries of both arrays for each row.
    for (int32_t i = 0; i < n; ++i) {
        (void)indices->append(static_cast<uint32_t>(i));
        (void)costs->append(0.0);
    }
    return true;
}

// The code goes into the message and is not what this returns. A caller that adds an error message
// must still raise its own failure, as ReportUnreachableLocations and EditStores do.
template <typename... Args>
HRESULT AddFormattedMessage(
    IGPMessages* messages, uint32_t code, LONG type, uint16_t id, const Args&... args) noexcept {
    HxCore::String text;
    HxCore::BString description;
    if (!text.FormatMessage(LoadMessageText(id), args...) || FAILED(description.Assign(text.View()))) {
        return RaiseOutOfMemory();
    }
    return AddSolverMessage(messages, code, description, static_cast<uint32_t>(type));
}

}  // namespace

// Looks up the cutoff by object ID and leaves the rest to TransformCost. An ID without a record is
// treated as having no cutoff and is not an error.
double TQLocationAllocationSolver::TransformImpedance(LONG problemType,
                                                      double cost,
                                                      double weight,
                                                      double attraction,
                                                      int32_t demandObjectId,
                                                      int32_t kind,
                                                      double lambda,
                                                      double* unreachable) noexcept {
    DemandPointRecord record;
    const double cutoff =
        demandRecords_.find(static_cast<uint32_t>(demandObjectId), &record) ? record.cutoff : kNoCutoff;
    return TransformCost(problemType, cost, weight, attraction, cutoff, kind, lambda, unreachable);
}

// Turns a raw matrix cost into the cost an optimiser reads. A negative cost or one beyond the
// cutoff gives the unreachable cost, which depends on the current unreachableMultiplier_, so the
// same pair can give another value once that has been raised. With weight 10 and multiplier 2 an
// unreachable pair costs 20, while in attendance it costs 0.
double TQLocationAllocationSolver::TransformCost(LONG problemType,
                                                 double cost,
                                                 double weight,
                                                 double attraction,
                                                 double cutoff,
                                                 int32_t kind,
                                                 double lambda,
                                                 double* unreachable) noexcept {
    double u = weight * unreachableMultiplier_;
    if (problemType == zantTQLAPTMaximizeAttendance) {
        u = 0.0;
    } else if (problemType == zantTQLAPTMaximizeCapacitatedCoverage) {
        u = infiniteCost_;
    }
    // Written before the early return below, so that a caller can pass a cost of -1 just to learn
    // the unreachable cost.
    if (unreachable) {
        *unreachable = u;
    }
    if (cost < 0.0 || IsBeyondCutoff(cost, cutoff)) {
        return u;
    }
    // Facility attraction enters the cost for the market share types alone; for the others the
    // divisor is 1 and the argument has no effect.
    const double divisor = IsMarketShare(problemType) ? attraction : 1.0;
    double t = 0.0;
    // With the power kind, cost 3, lambda 2 and weight 4 give 9 * 4 = 36. A kind that is neither
    // power nor exponential is taken as linear, which here gives 12.
    switch (kind) {
        case zantTQITTPower:
            t = std::pow(cost, lambda) * weight / divisor;
            break;
        case zantTQITTExponential:
            t = std::exp(lambda * cost) * weight / divisor;
            break;
        default:
            t = cost * weight / divisor;
            break;
    }
    // Overflow is noted in a flag and the work goes on; EditStores tests the flag at the end and
    // fails with a message. The test stands before the attendance branch, so attendance is also
    // held to a finite cost in the plain form computed above.
    if (!std::isfinite(t)) {
        overflow_ = 1;
        return infiniteCost_;
    }
    if (problemType != zantTQLAPTMaximizeAttendance) {
        return t;
    }
    // Attendance is maximised as a negative cost. A cutoff of 0 puts every pair it keeps at its cutoff,
    // where no one attends; c / 0 would make it NaN or infinite.
    switch (kind) {
        // Costs up to 1 get the full weight, because a positive lambda would otherwise push the
        // share above 1. With weight 10 and lambda 2, cost 2 gives -2.5 and cost 0.5 gives -10.
        case zantTQITTPower:
            t = cost > 1.0 ? -weight * std::pow(cost, -lambda) : -weight;
            break;
        case zantTQITTExponential:
            t = -weight * std::exp(-lambda * cost);
            break;
        // Attendance falls in a straight line to nothing at the cutoff: weight 10, cost 3 and
        // cutoff 12 give -10 * (1 - 0.25) = -7.5.
        default:
            t = -weight * (1.0 - (cutoff == 0.0 ? 1.0 : cost / cutoff));
            break;
    }
    // A cost slightly over the cutoff but within the tolerance makes the linear share negative and
    // t a small positive number. Turning the sign keeps attendance costs at or below 0, the value
    // that means no attendance.
    return t > 0.0 ? -t : t;
}

// Each entry owns its map through a plain pointer, so the maps are deleted before the array that
// holds them is released. A second call finds an empty array and does nothing.
void TQLocationAllocationSolver::FreeFacilityReach() noexcept {
    for (FacilityReach& entry : facilityReach_) {
        platform::mem::Delete(entry.reach);
    }
    facilityReach_.release();
}

HRESULT TQLocationAllocationSolver::ReadODMatrixRow(LONG origin, IDoubleArray* costs) noexcept {
    if (!costs || !matrixRows_) {
        return RaiseUnexpected();
    }
    return matrixRows_->GetRow(origin, 0, costs);
}

// Takes list positions, not matrix indices, and puts the origin first: the facility when
// travelling from facilities, else the demand point. The cost comes back raw, with no weight or
// cutoff applied, and a negative one means that the pair is not joined.
HRESULT TQLocationAllocationSolver::ReadPairCost(int32_t facility, int32_t demand, double* cost) noexcept {
    ++pairReads_;
    *cost = -1.0;
    const LONG f = matrixFacilities_[facility].matrixIndex;
    const LONG d = matrixDemandPoints_[demand].matrixIndex;
    return travelDirection_ == zantTQTravelDirectionFromFacility ? matrix_->GetCost(f, d, 0, cost)
                                                                 : matrix_->GetCost(d, f, 0, cost);
}

// Gives each facility a bitmap with one bit per demand point it is joined to, plus the lowest and
// highest such position. Cutoffs play no part here. The store builders consult it through Reaches
// before they read a pair.
HRESULT TQLocationAllocationSolver::BuildFacilityReach() noexcept {
    FreeFacilityReach();
    const int32_t n = matrixFacilities_.count();
    const int32_t m = matrixDemandPoints_.count();
    for (int32_t i = 0; i < n; ++i) {
        PagedBitMap* map = platform::mem::New<PagedBitMap>(static_cast<uint32_t>(m), nullptr);
        // A map that could not get its page table is useless, so it is treated like a failed
        // allocation.
        if (map && !map->has_page_table()) {
            platform::mem::Delete(map);
            map = nullptr;
        }
        // The array owns the map only once append has succeeded; until then it is deleted here.
        // The bounds start crossed, so the first demand point sets both, and a facility that
        // reaches nothing keeps its lowest above its highest.
        if (!map || !facilityReach_.append({0x7FFFFFFF, 0, map})) {
            platform::mem::Delete(map);
            return RaiseOutOfMemory();
        }
    }
    ComPtr<IDoubleArray> row;
    HRESULT hr = CreateRunningInstance(CLSID_DoubleArray, &row);
    if (FAILED(hr)) {
        return hr;
    }
    // One row per origin: the facilities' rows from a facility, the demand points' towards one.
    const bool fromFacility = travelDirection_ == zantTQTravelDirectionFromFacility;
    const int32_t origins = fromFacility ? n : m;
    const int32_t destinations = fromFacility ? m : n;
    for (int32_t o = 0; o < origins; ++o) {
        const LONG originIndex =
            fromFacility ? matrixFacilities_[o].matrixIndex : matrixDemandPoints_[o].matrixIndex;
        if (FAILED(hr = ReadODMatrixRow(originIndex, row.Get()))) {
            return hr;
        }
        for (int32_t k = 0; k < destinations; ++k) {
            // The row is addressed by matrix index, while the loop and the bitmap count list
            // positions; the two need not agree.
            const LONG at =
                fromFacility ? matrixDemandPoints_[k].matrixIndex : matrixFacilities_[k].matrixIndex;
            double cost = -1.0;
            if (FAILED(hr = row->get_Element(at, &cost))) {
                return hr;
            }
            // A negative cost marks an unjoined pair, so its bit stays clear. A cost of 0 does
            // count as reached.
            if (cost < 0.0) {
                continue;
            }
            const int32_t facility = fromFacility ? o : k;
            const int32_t demand = fromFacility ? k : o;
            FacilityReach& entry = facilityReach_[facility];
            if (!entry.reach->set(static_cast<uint32_t>(demand))) {
                return RaiseOutOfMemory();
            }
            // Demand points 4, 2 and 9 leave the bounds at 2 and 9.
            entry.lowest = std::min(entry.lowest, demand);
            entry.highest = std::max(entry.highest, demand);
        }
    }
    return S_OK;
}

// Copies the records into matrix order, so that position i here, in matrixFacilities_ and in the
// reach array is the same facility. They are copies: a change has to be filed back with set. A
// matrix facility without a record is an error.
HRESULT TQLocationAllocationSolver::ListFacilityRecords(HeapArray<FacilityRecord>* records) noexcept {
    if (!records->reset(matrixFacilities_.count())) {
        return RaiseOutOfMemory();
    }
    for (const MatrixFacility& f : matrixFacilities_) {
        FacilityRecord record;
        if (!facilityRecords_.find(static_cast<uint32_t>(f.objectId), &record)) {
            return RaiseUnexpected();
        }
        (void)records->append(record);
    }
    return S_OK;
}

// The demand side works the same way: position j matches matrixDemandPoints_ and the demand bits
// of the reach maps.
HRESULT TQLocationAllocationSolver::ListDemandRecords(HeapArray<DemandPointRecord>* records) noexcept {
    if (!records->reset(matrixDemandPoints_.count())) {
        return RaiseOutOfMemory();
    }
    for (const MatrixDemandPoint& d : matrixDemandPoints_) {
        DemandPointRecord record;
        if (!demandRecords_.find(static_cast<uint32_t>(d.objectId), &record)) {
            return RaiseUnexpected();
        }
        (void)records->append(record);
    }
    return S_OK;
}

// Finds the multiplier that makes weight times multiplier exceed the costs of the pairs that can
// be used. If the largest transformed cost is 500 and the smallest weight 2, it is 1.1 * 500 / 2 =
// 275, and even the lightest demand point pays 550 when unreached. Pairs beyond their cutoff enter
// with the multiplier in force at the call.
HRESULT TQLocationAllocationSolver::ComputeUnreachableMultiplier(LONG problemType,
                                                                 const HeapArray<FacilityRecord>& facilities,
                                                                 const HeapArray<DemandPointRecord>& demand,
                                                                 double* largestWeight,
                                                                 const HxCore::BitSet* subset) noexcept {
    double weightSum = 0.0;
    double smallestWeight = DBL_MAX;
    double largestT = 0.0;
    *largestWeight = 0.0;
    for (int32_t j = 0; j < demand.count(); ++j) {
        if (subset && !subset->Test(j)) {
            continue;
        }
        const DemandPointRecord& d = demand[j];
        weightSum += d.weight;
        *largestWeight = std::max(*largestWeight, d.weight);
        smallestWeight = std::min(smallestWeight, d.weight);
        for (int32_t i = 0; i < facilities.count(); ++i) {
            if (!Reaches(i, j)) {
                continue;
            }
            double cost = -1.0;
            const HRESULT hr = ReadPairCost(i, j, &cost);
            if (FAILED(hr)) {
                return hr;
            }
            if (cost < 0.0) {
                continue;
            }
            const double t = TransformCost(problemType, cost, d.weight, facilities[i].weight, d.cutoff,
                                           d.transformation, d.transformationParameter, nullptr);
            // Stopping early is reported as success: overflow_ carries the news and EditStores
            // fails on it later.
            if (overflow_ != 0) {
                return S_OK;
            }
            // Attendance costs are never positive, so for that type largestT stays 0 and the
            // multiplier keeps its starting value.
            largestT = std::max(largestT, t);
        }
    }
    const double multiplier = 1.1 * largestT / smallestWeight;
    if (!std::isfinite(multiplier)) {
        overflow_ = 1;
    }
    // The multiplier is only ever raised here, so a caller wanting a fresh value resets it first,
    // as BuildWeightedCostStore does.
    if (multiplier > unreachableMultiplier_) {
        unreachableMultiplier_ = multiplier;
    }
    // Leaves headroom for sums: even three times the cost of having the whole demand unreached
    // must be a finite number.
    if (!std::isfinite(3.0 * weightSum * unreachableMultiplier_)) {
        overflow_ = 1;
    }
    return S_OK;
}

// Works in two passes over the pairs. The first settles the multiplier, since the cost of an
// unreachable pair depends on it; the second writes one full row per demand point. With a subset,
// rows outside it are neutral and the reach counts are neither raised nor filed.
HRESULT TQLocationAllocationSolver::BuildWeightedCostStore(LONG problemType,
                                                           const HxCore::BitSet* subset) noexcept {
    // Relies on the numeric order of the problem types: those up to attendance use this store, the
    // higher ones leave here with success.
    if (problemType > zantTQLAPTMaximizeAttendance) {
        return S_OK;
    }
    const int32_t n = matrixFacilities_.count();
    const int32_t m = matrixDemandPoints_.count();
    if (n == 0 || m == 0) {
        return RaiseUnexpected();
    }
    // A rebuild for a subset starts empty too, so that rows outside it read their 0.0 default only.
    weightedCosts_.Clear();
    HeapArray<FacilityRecord> facilities(HeapArray<FacilityRecord>::NoBuffer{});
    HeapArray<DemandPointRecord> demand(HeapArray<DemandPointRecord>::NoBuffer{});
    HRESULT hr = S_OK;
    if (FAILED(hr = BuildFacilityReach()) || FAILED(hr = ListFacilityRecords(&facilities)) ||
        FAILED(hr = ListDemandRecords(&demand))) {
        return hr;
    }
    unreachableMultiplier_ = kStartingUnreachableMultiplier;
    double largestWeight = 0.0;
    if (FAILED(hr = ComputeUnreachableMultiplier(problemType, facilities, demand, &largestWeight, subset))) {
        return hr;
    }
    // Chosen so that sums stay finite: if each demand point had the largest weight and the
    // infinite cost, the weighted total would be DBL_MAX / 2.
    infiniteCost_ = DBL_MAX / (2.0 * largestWeight * static_cast<double>(demandRecords_.count()));
    weightedCosts_.SetDefaultCost(infiniteCost_);
    largestCost_ = 0.0;

    HeapArray<uint32_t> indices(HeapArray<uint32_t>::NoBuffer{});
    HeapArray<double> costs(HeapArray<double>::NoBuffer{});
    if (!PrepareRow(n, &indices, &costs)) {
        return RaiseOutOfMemory();
    }
    const bool fromFacility = travelDirection_ == zantTQTravelDirectionFromFacility;
    for (int32_t j = 0; j < m; ++j) {
        // A row default of 0 makes these demand points cost the same with each facility, so they
        // do not sway the choice.
        if (subset && !subset->Test(j)) {
            if (FAILED(hr = Checked(weightedCosts_.SetRowDefaultCost(j, 0.0)))) {
                return hr;
            }
            continue;
        }
        DemandPointRecord& d = demand[j];
        // The cost of -1 makes TransformCost treat the pair as unreachable, and only the value
        // left in u is used.
        double u = 0.0;
        (void)TransformCost(problemType, -1.0, d.weight, 1.0, d.cutoff, d.transformation,
                            d.transformationParameter, &u);
        for (int32_t i = 0; i < n; ++i) {
            if (!Reaches(i, j)) {
                costs[i] = u;
                continue;
            }
            double cost = -1.0;
            if (FAILED(hr = ReadPairCost(i, j, &cost))) {
                return hr;
            }
            // Joined pairs are counted whether or not they lie within the cutoff. From facilities,
            // a demand point counts the facilities that reach it; otherwise a facility counts the
            // demand points.
            if (cost >= 0.0 && !subset) {
                ++(fromFacility ? d.reachCount : facilities[i].reachCount);
            }
            // One pair within its cutoff is enough to set this flag for the whole matrix, and
            // ReportUnreachableLocations reads it.
            if (cost >= 0.0 && CostWithinCutoff(cost, d.cutoff)) {
                withinCutoff_ = 1;
            }
            const double t = TransformCost(problemType, cost, d.weight, facilities[i].weight, d.cutoff,
                                           d.transformation, d.transformationParameter, nullptr);
            costs[i] = t;
            // The absolute value is needed for attendance, whose costs are negative. Later steps
            // derive the coverage limit and the final infinite cost from this maximum.
            largestCost_ = std::max(largestCost_, std::fabs(t));
        }
        if (FAILED(hr = Checked(weightedCosts_.SetRowDefaultCost(j, u))) ||
            FAILED(hr = Checked(weightedCosts_.SetRow(j, n, indices.data(), costs.data())))) {
            return hr;
        }
    }
    if (subset) {
        return S_OK;
    }
    // The reach counts go back to the records.
    HRESULT filed = S_OK;
    // Only the side whose counts were raised in the loop differs from its stored records, so only
    // that side is written back.
    if (fromFacility) {
        for (int32_t j = 0; j < m && SUCCEEDED(filed); ++j) {
            demandRecords_.set(static_cast<uint32_t>(matrixDemandPoints_[j].objectId), demand[j], &filed);
        }
    } else {
        for (int32_t i = 0; i < n && SUCCEEDED(filed); ++i) {
            facilityRecords_.set(static_cast<uint32_t>(matrixFacilities_[i].objectId), facilities[i], &filed);
        }
    }
    return FAILED(filed) ? RaiseOutOfMemory() : S_OK;
}

// Stores, per demand point, the facility weight divided by the transformed cost. Rows are sparse:
// pairs that are unjoined or beyond the cutoff are left out and read the default of -1, which no
// non-negative weight could give.
HRESULT TQLocationAllocationSolver::BuildAttractivenessStore() noexcept {
    if (!IsMarketShare(problemType_)) {
        return S_OK;
    }
    const int32_t n = matrixFacilities_.count();
    const int32_t m = matrixDemandPoints_.count();
    attractiveness_.Clear();
    attractiveness_.SetDefaultCost(-1.0);
    HeapArray<FacilityRecord> facilities(HeapArray<FacilityRecord>::NoBuffer{});
    HeapArray<DemandPointRecord> demand(HeapArray<DemandPointRecord>::NoBuffer{});
    HeapArray<uint32_t> indices(HeapArray<uint32_t>::NoBuffer{});
    HeapArray<double> costs(HeapArray<double>::NoBuffer{});
    HRESULT hr = S_OK;
    if (FAILED(hr = BuildFacilityReach()) || FAILED(hr = ListFacilityRecords(&facilities)) ||
        FAILED(hr = ListDemandRecords(&demand))) {
        return hr;
    }
    if (!PrepareRow(n, &indices, &costs)) {
        return RaiseOutOfMemory();
    }
    for (int32_t j = 0; j < m; ++j) {
        const DemandPointRecord& d = demand[j];
        int32_t count = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (!Reaches(i, j)) {
                continue;
            }
            double cost = -1.0;
            if (FAILED(hr = ReadPairCost(i, j, &cost))) {
                return hr;
            }
            if (cost < 0.0 || IsBeyondCutoff(cost, d.cutoff)) {
                continue;
            }
            withinCutoff_ = 1;
            const double w = facilities[i].weight;
            // This is the linear form, and it stands unless a branch below replaces it. At a cost
            // of 0 the quotient is unusable, which is why the near-zero test comes first.
            double attraction = w / cost;
            if (cost <= kCostTolerance) {
                attraction = w * unreachableMultiplier_;
            } else if (d.transformation == zantTQITTPower) {
                // A weight of 100 at cost 5 with parameter 2 gives 100 / 25 = 4; the linear form
                // would give 20.
                attraction = w / std::pow(cost, d.transformationParameter);
            } else if (d.transformation == zantTQITTExponential) {
                attraction = w / std::exp(d.transformationParameter * cost);
            }
            // Kept pairs are packed at the front, so from here on a position in the two arrays is
            // no longer the facility's own index.
            indices[count] = static_cast<uint32_t>(i);
            costs[count++] = attraction;
        }
        if (FAILED(hr = Checked(attractiveness_.SetRow(j, count, indices.data(), costs.data())))) {
            return hr;
        }
    }
    return S_OK;
}

// Rows here belong to facilities, not to demand points as in the other two stores, and hold only
// pairs within the cutoff. The same pass raises the reach counts, grows each facility's envelope
// and adds up the sizes from which BuildFacilityOverlap derives its cell.
HRESULT TQLocationAllocationSolver::BuildCoverageCostStore() noexcept {
    if (problemType_ != zantTQLAPTMaximizeCapacitatedCoverage) {
        return S_OK;
    }
    const int32_t n = matrixFacilities_.count();
    const int32_t m = matrixDemandPoints_.count();
    HeapArray<FacilityRecord> facilities(HeapArray<FacilityRecord>::NoBuffer{});
    HeapArray<DemandPointRecord> demand(HeapArray<DemandPointRecord>::NoBuffer{});
    HeapArray<uint32_t> indices(HeapArray<uint32_t>::NoBuffer{});
    HeapArray<double> costs(HeapArray<double>::NoBuffer{});
    HRESULT hr = S_OK;
    if (FAILED(hr = BuildFacilityReach()) || FAILED(hr = ListFacilityRecords(&facilities)) ||
        FAILED(hr = ListDemandRecords(&demand))) {
        return hr;
    }
    double largestWeight = kCoverageWeightFloor;
    uint32_t key = 0;
    DemandPointRecord record;
    for (bool more = demandRecords_.first(&key, &record); more; more = demandRecords_.next(&key, &record)) {
        if (record.valid != 0) {
            largestWeight = std::max(largestWeight, record.weight);
        }
    }
    coverageCosts_.Clear();
    // The same bound as in the weighted store, with the weight floor included; the count takes in
    // all demand records, while invalid ones had no say in the weight.
    infiniteCost_ = DBL_MAX / (2.0 * largestWeight * static_cast<double>(demandRecords_.count()));
    coverageCosts_.SetDefaultCost(infiniteCost_);
    // A row runs over the demand points, so the buffers are m long and not n.
    if (!PrepareRow(m, &indices, &costs)) {
        return RaiseOutOfMemory();
    }
    const bool fromFacility = travelDirection_ == zantTQTravelDirectionFromFacility;
    HxCore::WKSEnvelope extent;
    double widthSum = 0.0;
    double heightSum = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        FacilityRecord& f = facilities[i];
        int32_t count = 0;
        for (int32_t j = 0; j < m; ++j) {
            DemandPointRecord& d = demand[j];
            // Every demand point widens the envelope, reachable or not.
            f.envelope.Widen(d.x, d.y);
            if (!Reaches(i, j)) {
                continue;
            }
            double cost = -1.0;
            if (FAILED(hr = ReadPairCost(i, j, &cost))) {
                return hr;
            }
            if (cost < 0.0) {
                continue;
            }
            // Counted before the cutoff test, so that the counts tell which locations are joined
            // at all, not which are near enough.
            ++(fromFacility ? d.reachCount : f.reachCount);
            if (IsBeyondCutoff(cost, d.cutoff)) {
                continue;
            }
            withinCutoff_ = 1;
            // Weight and attraction are both 1, so the store holds the transformed cost alone and
            // demand weight is not part of it.
            const double t = TransformCost(zantTQLAPTMaximizeCapacitatedCoverage, cost, 1.0, 1.0, d.cutoff,
                                           d.transformation, d.transformationParameter, nullptr);
            indices[count] = static_cast<uint32_t>(j);
            costs[count++] = t;
        }
        if (FAILED(hr = Checked(coverageCosts_.SetRow(i, count, indices.data(), costs.data())))) {
            return hr;
        }
        extent.Union(f.envelope);
        widthSum += f.envelope.Width();
        heightSum += f.envelope.Height();
    }
    // Both sides go back: the facilities changed at least through their envelopes, and the reach
    // counts may sit on either side.
    HRESULT filed = S_OK;
    for (int32_t i = 0; i < n && SUCCEEDED(filed); ++i) {
        facilityRecords_.set(static_cast<uint32_t>(matrixFacilities_[i].objectId), facilities[i], &filed);
    }
    for (int32_t j = 0; j < m && SUCCEEDED(filed); ++j) {
        demandRecords_.set(static_cast<uint32_t>(matrixDemandPoints_[j].objectId), demand[j], &filed);
    }
    if (FAILED(filed)) {
        return RaiseOutOfMemory();
    }
    return BuildFacilityOverlap(extent, widthSum, heightSum, facilities);
}

// Prepares an n by n bitmap of facilities whose demand envelopes overlap. It is optional: leaving
// it empty with success is a normal outcome, and only a failure is returned as an error.
HRESULT TQLocationAllocationSolver::BuildFacilityOverlap(
    const HxCore::WKSEnvelope& extent,
    double widthSum,
    double heightSum,
    const HeapArray<FacilityRecord>& facilities) noexcept {
    facilityOverlap_.reset();
    const int64_t n = facilities.count();
    // The bit count must fit in 32 bits: 65,535 facilities just fit, while 65,536 give exactly
    // 2^32 and do without. The product is taken in 64 bits so that it cannot wrap before the test.
    if (defaultCutoff_ == kNoCutoff || n * n >= (int64_t{1} << 32)) {
        return S_OK;
    }
    // make_unique throws when memory runs out, and this function is noexcept, so an exception that
    // got past here would end the process.
    try {
        facilityOverlap_ = std::make_unique<RV::Bitmap>(static_cast<uint32_t>(n * n));
    } catch (const std::bad_alloc&) {
        return RaiseOutOfMemory();
    }
    // The cell is the smaller of the mean envelope width and height. Four facilities with widths
    // adding to 40 and heights to 20 give 10 and 5, so 5; with an extent of 100 by 60 the limit is
    // 12 and the bitmap is kept.
    const double cell = std::min(widthSum / static_cast<double>(n), heightSum / static_cast<double>(n));
    // Cells above a fifth of the extent tell too little to be worth the bitmap; a grid of no cell size
    // (every envelope a point or a line) cannot be laid. Without the bitmap every pair may overlap.
    if (cell > kOverlapCellShare * std::min(extent.Height(), extent.Width())) {
        facilityOverlap_.reset();
        return S_OK;
    }
    HeapArray<HxCore::WKSEnvelope> envelopes(HeapArray<HxCore::WKSEnvelope>::NoBuffer{});
    if (!envelopes.reset(static_cast<int32_t>(n))) {
        facilityOverlap_.reset();
        return RaiseOutOfMemory();
    }
    for (const FacilityRecord& f : facilities) {
        (void)envelopes.append(f.envelope);
    }
    const HRESULT hr = MarkOverlappingEnvelopes(envelopes.data(), static_cast<int32_t>(n), extent, cell,
                                                facilityOverlap_.get());
    // The comparison is with S_OK on purpose: another success code also means that the bitmap was
    // not properly laid, so it is dropped, but only a failure becomes an error.
    if (hr != S_OK) {
        facilityOverlap_.reset();
    }
    return FAILED(hr) ? RaiseOutOfMemory() : S_OK;
}

// Gives the members of a demand group the same cost for a facility, so that they favour the same
// one. A facility's cost becomes the mean over the members, or unreachable for all of them as soon
// as one member cannot use it. It edits weightedCosts_ in place and so has to follow
// BuildWeightedCostStore.
HRESULT TQLocationAllocationSolver::MergeDemandGroups() noexcept {
    if (demandGroupCount_ <= 0 || problemType_ > zantTQLAPTMaximizeAttendance) {
        return S_OK;
    }
    const int32_t n = matrixFacilities_.count();
    const int32_t m = matrixDemandPoints_.count();
    HeapArray<DemandPointRecord> demand(HeapArray<DemandPointRecord>::NoBuffer{});
    HRESULT hr = ListDemandRecords(&demand);
    if (FAILED(hr)) {
        return hr;
    }

    // One grouped demand point: its group and its position, which is also its row in the store.
    struct Member {
        int32_t group;
        int32_t position;
    };

    // The tally of one facility over the members of one group. Once flagged is set the cost sum
    // stops growing, because the mean will not be used.
    struct Accumulator {
        int32_t count;
        double costSum;
        double weightSum;
        uint8_t flagged;
    };

    HeapArray<Member> members(HeapArray<Member>::NoBuffer{});
    HeapArray<Accumulator> sums(HeapArray<Accumulator>::NoBuffer{});
    HeapArray<uint32_t> indices(HeapArray<uint32_t>::NoBuffer{});
    HeapArray<double> row(HeapArray<double>::NoBuffer{});
    if (!sums.reset(n)) {
        return RaiseOutOfMemory();
    }
    for (int32_t i = 0; i < n; ++i) {
        (void)sums.append({});
    }
    // A negative group means ungrouped; such demand points are left out and keep their rows.
    for (int32_t j = 0; j < m; ++j) {
        if (demand[j].group >= 0 && !members.append({demand[j].group, j})) {
            return RaiseOutOfMemory();
        }
    }
    // By group, ties by position: a total order, so the members of a group keep their list order.
    std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
        return a.group != b.group ? a.group < b.group : a.position < b.position;
    });
    const bool attendance = problemType_ == zantTQLAPTMaximizeAttendance;
    int32_t excluded = 0;
    // After the sort a group is one run from first up to but not including last. Groups 1, 1, 2,
    // 3, 3 give the runs 0 to 2, 2 to 3 and 3 to 5; the middle one has a single member and stays
    // as it is.
    for (int32_t first = 0; first < members.count();) {
        int32_t last = first + 1;
        while (last < members.count() && members[last].group == members[first].group) {
            ++last;
        }
        if (last - first > 1) {
            for (int32_t k = first; k < last; ++k) {
                const int32_t j = members[k].position;
                const double weight = demand[j].weight;
                const double unreachable = weight * unreachableMultiplier_;
                if (FAILED(hr = Checked(
                               weightedCosts_.GetRowCosts(static_cast<uint32_t>(j), indices, row, 1)))) {
                    return hr;
                }
                for (int32_t i = 0; i < n; ++i) {
                    Accumulator& a = sums[i];
                    a.count += 1;
                    a.weightSum += weight;
                    if (a.flagged != 0) {
                        continue;
                    }
                    double cost = 0.0;
                    // Facilities past the end of the returned row are read one at a time.
                    if (i < row.count()) {
                        cost = row[i];
                    } else {
                        (void)weightedCosts_.GetCost(static_cast<uint32_t>(j), i, &cost, nullptr);
                    }
                    // Recognises a pair that cannot be used from its stored cost: 0 in attendance,
                    // otherwise a cost at or above the member's own unreachable cost, give or take
                    // the tolerance.
                    const bool flag =
                        attendance ? cost == 0.0
                                   : cost > unreachable || std::fabs(cost - unreachable) <= kCostTolerance;
                    if (flag) {
                        a.flagged = 1;
                    } else {
                        a.costSum += cost;
                    }
                }
            }
            // Writing starts only after all members have been read, since it overwrites the very
            // rows the sums come from.
            bool allFlagged = true;
            for (int32_t k = first; k < last; ++k) {
                const int32_t j = members[k].position;
                const double v = attendance ? 0.0 : demand[j].weight * unreachableMultiplier_;
                for (int32_t i = 0; i < n; ++i) {
                    const Accumulator& a = sums[i];
                    allFlagged = allFlagged && a.flagged != 0;
                    if (a.flagged == 0) {
                        // Costs of 6 and 10 for a facility put 8 in both members' rows.
                        hr = weightedCosts_.SetCost(static_cast<uint32_t>(j), i, a.costSum / a.count);
                    } else if (SUCCEEDED(hr = weightedCosts_.SetCost(static_cast<uint32_t>(j), i, v))) {
                        // The row default follows the same value, and largestCost_ is kept up to
                        // date because PruneUncoverableDemand and EditStores derive their limits
                        // from it.
                        hr = weightedCosts_.SetRowDefaultCost(j, v);
                        largestCost_ = std::max(largestCost_, v);
                    }
                    if (FAILED(hr = Checked(hr))) {
                        return hr;
                    }
                }
            }
            // No facility can serve the whole group, so its rows are emptied and read 0
            // throughout. The group then adds nothing to a solution's cost and does not steer the
            // choice.
            if (allFlagged) {
                for (int32_t k = first; k < last; ++k) {
                    const int32_t j = members[k].position;
                    if (FAILED(hr = Checked(weightedCosts_.ResetRow(j))) ||
                        FAILED(hr = Checked(weightedCosts_.SetRowDefaultCost(j, 0.0)))) {
                        return hr;
                    }
                }
                excluded += last - first;
            }
            // The tallies are shared between groups, so they are cleared before the next run.
            for (Accumulator& a : sums) {
                a = {};
            }
        }
        first = last;
    }
    // Reached only when each demand point belongs to a group that no facility can serve; one
    // ungrouped point keeps the solve going.
    if (excluded == m) {
        return RaiseSolverErrorById(E_POINTER, kMsgGroupConstraintInfeasible, &IID_ITQSolver);
    }
    return S_OK;
}

// Replaces the row of a demand point that no facility can cover with one constant cost, so that it
// weighs the same in each solution. Other problem types get S_FALSE, which the FAILED test in
// EditStores lets pass.
HRESULT TQLocationAllocationSolver::PruneUncoverableDemand() noexcept {
    if (problemType_ != zantTQLAPTMaximizeCoverageMinimizeFacilities) {
        return S_FALSE;
    }
    // Set above the stored costs so that it can serve as a mark. AllocationCoversDemand compares
    // with it for exact equality, so it must not be recomputed after the rows are written, and the
    // merge that can raise largestCost_ has to run first.
    coverageCostLimit_ = 3.0 * largestCost_;
    HeapArray<DemandPointRecord> demand(HeapArray<DemandPointRecord>::NoBuffer{});
    HeapArray<uint32_t> indices(HeapArray<uint32_t>::NoBuffer{});
    HeapArray<double> stored(HeapArray<double>::NoBuffer{});
    HRESULT hr = ListDemandRecords(&demand);
    if (FAILED(hr)) {
        return hr;
    }
    const int32_t n = matrixFacilities_.count();
    for (int32_t j = 0; j < demand.count(); ++j) {
        const DemandPointRecord& d = demand[j];
        const double unreachable = d.weight * unreachableMultiplier_;
        if (FAILED(hr = Checked(weightedCosts_.GetRowCosts(static_cast<uint32_t>(j), indices, stored, 0)))) {
            return hr;
        }
        bool coverable = false;
        for (int32_t k = 0; k < indices.count() && !coverable; ++k) {
            const int32_t i = static_cast<int32_t>(indices[k]);
            // The stored cost must be clearly below the unreachable one. After a merge this turns
            // down a facility that another member of the group cannot use, even if this demand
            // point lies within its own cutoff.
            if (i >= n || !Reaches(i, j) || !(unreachable - stored[k] > kCostTolerance)) {
                continue;
            }
            double cost = -1.0;
            if (FAILED(hr = ReadPairCost(i, j, &cost))) {
                return hr;
            }
            // The raw cost is tested again because a merged mean no longer tells whether this
            // demand point itself is within its cutoff. The first facility that passes ends the
            // loop.
            coverable = cost >= 0.0 && cost <= d.cutoff;
        }
        if (!coverable && (FAILED(hr = Checked(weightedCosts_.ResetRow(j))) ||
                           FAILED(hr = Checked(weightedCosts_.SetRowDefaultCost(j, coverageCostLimit_))))) {
            return hr;
        }
    }
    return S_OK;
}

// Reports in one of two ways. With a cutoff in force it asks only whether some pair lies within
// it; without one it compares the reach counts and names the locations that fall short. When
// invalid locations are ignored the messages are warnings and the solve goes on, otherwise they
// are errors.
HRESULT TQLocationAllocationSolver::ReportUnreachableLocations(IGPMessages* messages) noexcept {
    const bool ignore = ignoreInvalidLocations_ != VARIANT_FALSE;
    const uint32_t code = ignore ? static_cast<uint32_t>(S_OK) : static_cast<uint32_t>(E_INVALIDARG);
    const LONG type = ignore ? host::MessageType::kWarning : host::MessageType::kError;
    const bool fromFacility = travelDirection_ == zantTQTravelDirectionFromFacility;
    // Here a is the class travel starts from and b the class it goes to, so the messages below
    // read correctly in both directions.
    const std::u16string_view a = fromFacility ? facilitiesClassName_.View() : demandPointsClassName_.View();
    const std::u16string_view b = fromFacility ? demandPointsClassName_.View() : facilitiesClassName_.View();
    HRESULT hr = S_OK;
    if (largestDemandCutoff_ != kNoCutoff) {
        if (withinCutoff_ != 0) {
            return S_OK;
        }
        if (FAILED(hr = AddFormattedMessage(messages, code, type, kMsgNoEntryWithinCutoff, a, b))) {
            return hr;
        }
        return ignore ? S_OK : RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    // The counted side holds the reach counts: the demand points from a facility, the facilities towards.
    int32_t best = 0;
    // total counts the valid locations of the other side, and best is the highest reach count
    // found. With 5 facilities and demand points reached by 4, 4 and 3 of them, best is 4, so not
    // one demand point is reached by all.
    int32_t total = 0;
    uint32_t key = 0;
    FacilityRecord facility;
    DemandPointRecord demand;
    for (bool more = facilityRecords_.first(&key, &facility); more;
         more = facilityRecords_.next(&key, &facility)) {
        if (facility.valid != 0) {
            fromFacility ? (void)++total : (void)(best = std::max(best, facility.reachCount));
        }
    }
    for (bool more = demandRecords_.first(&key, &demand); more; more = demandRecords_.next(&key, &demand)) {
        if (demand.valid != 0) {
            fromFacility ? (void)(best = std::max(best, demand.reachCount)) : (void)++total;
        }
    }
    if (best < total &&
        FAILED(hr = AddFormattedMessage(messages, code, type, kMsgLocationsNotReachedByAll, b, a))) {
        return hr;
    }
    ITable* const counted = fromFacility ? demandPoints_.Get() : facilities_.Get();
    const LONG nameField = fromFacility ? demandNameField_ : facilityNameField_;
    ComPtr<ICursor> cursor;
    if (FAILED(hr = counted->Search(nullptr, VARIANT_TRUE, cursor.GetAddressOf()))) {
        return hr;
    }
    ComPtr<IRow> row;
    // The loop ends on any code but S_OK. The end of the rows is a success code, and a real
    // failure is picked up by the test after the loop.
    while ((hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
        LONG oid = 0;
        HxCore::String label;
        if (FAILED(hr = GetLocationDisplayName(row.Get(), nameField, &label, &oid))) {
            return hr;
        }
        bool valid = false;
        int32_t reach = 0;
        // Each row of the table must have a record, even an invalid location; a missing one means
        // that the table and the records have drifted apart.
        if (fromFacility ? demandRecords_.find(static_cast<uint32_t>(oid), &demand)
                         : facilityRecords_.find(static_cast<uint32_t>(oid), &facility)) {
            valid = (fromFacility ? demand.valid : facility.valid) != 0;
            reach = fromFacility ? demand.reachCount : facility.reachCount;
        } else {
            return RaiseUnexpected();
        }
        // Compared with best and not with total: a location that does as well as the best is not
        // named, being covered by the general message above. With counts 4, 4 and 3 only the last
        // is named.
        if (valid && reach != best &&
            FAILED(hr = AddFormattedMessage(messages, code, type, kMsgLocationNotReachedByAll, label.View(),
                                            b, a))) {
            return hr;
        }
    }
    if (FAILED(hr)) {
        return hr;
    }
    return best < total && !ignore ? RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver)
                                   : S_OK;
}

// Runs the builders in a fixed order. Each acts only for its own problem types, so one of the
// three fills its store; merging and pruning then edit the weighted costs, and the report comes
// last because it reads the counts and the flag the builders leave behind.
HRESULT TQLocationAllocationSolver::EditStores(IGPMessages* messages) noexcept {
    if (!matrix_ || !matrixRows_ || matrixFacilities_.count() == 0 || matrixDemandPoints_.count() == 0) {
        return RaiseUnexpected();
    }
    // The counts and flags start clear, so that a rebuild from the same matrix gives the same stores.
    overflow_ = 0;
    // Cleared here because the builders can only set it; a value left from an earlier edit would
    // hide that nothing is within the cutoff.
    withinCutoff_ = 0;
    for (const bool facilities : {true, false}) {
        uint32_t key = 0;
        FacilityRecord facility;
        DemandPointRecord demand;
        HRESULT filed = S_OK;
        if (facilities) {
            for (bool more = facilityRecords_.first(&key, &facility); more && SUCCEEDED(filed);
                 more = facilityRecords_.next(&key, &facility)) {
                // The builders add to the stored count, so without this a second edit would double
                // it.
                facility.reachCount = 0;
                facilityRecords_.set(key, facility, &filed);
            }
        } else {
            for (bool more = demandRecords_.first(&key, &demand); more && SUCCEEDED(filed);
                 more = demandRecords_.next(&key, &demand)) {
                demand.reachCount = 0;
                demandRecords_.set(key, demand, &filed);
            }
        }
        if (FAILED(filed)) {
            return RaiseOutOfMemory();
        }
    }
    HRESULT hr = S_OK;
    // Each edit starts from the same multiplier: the attractions of types 4 and 5 use it as it stands.
    unreachableMultiplier_ = kStartingUnreachableMultiplier;
    if (FAILED(hr = BuildWeightedCostStore(problemType_, nullptr)) ||
        FAILED(hr = BuildAttractivenessStore()) || FAILED(hr = BuildCoverageCostStore()) ||
        FAILED(hr = MergeDemandGroups()) || FAILED(hr = PruneUncoverableDemand())) {
        return hr;
    }
    // From here on the member is twice the largest stored cost, no longer the huge value the
    // stores took as their default. It follows the merge, which can still raise largestCost_.
    infiniteCost_ = 2.0 * largestCost_;
    if (FAILED(hr = ReportUnreachableLocations(messages))) {
        return hr;
    }
    // Tested last because an overflow does not stop the builders; the stores they leave are then
    // not to be used, and the solve fails here.
    if (overflow_ != 0) {
        if (FAILED(hr = AddFormattedMessage(messages, static_cast<uint32_t>(E_INVALIDARG),
                                            host::MessageType::kError, kMsgWeightedImpedanceTooLarge))) {
            return hr;
        }
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    return S_OK;
}

// Takes the matrix and its row reader from the internal OD result, lets go of the internal solve
// and builds the stores from the two interfaces.
HRESULT TQLocationAllocationSolver::EditODMatrixForLocationAllocation(IGPMessages* messages,
                                                                      ITrackCancel* cancelTracker) noexcept {
    ComPtr<ITQResult> result;
    HRESULT hr = internalContext_ ? internalContext_->get_Result(result.GetAddressOf()) : E_UNEXPECTED;
    // Cleared before the query, so that a failure leaves no matrix from an earlier solve to be
    // mistaken for the new one.
    matrix_.Reset();
    matrixRows_.Reset();
    if (SUCCEEDED(hr) && result && SUCCEEDED(result->QueryInterface(IID_PPV_ARGS(matrix_.GetAddressOf())))) {
        (void)result->QueryInterface(IID_PPV_ARGS(matrixRows_.GetAddressOf()));
    }
    // Released on failure as well as on success. The references held in matrix_ and matrixRows_
    // keep the result alive for the editing.
    ReleaseInternalOD();
    // Both interfaces are needed: whole rows feed the reach maps and single pairs feed the stores.
    if (!matrix_ || !matrixRows_) {
        return RaiseUnexpected();
    }
    const int64_t start = platform::crt::clock();
    // The progress text is optional: no tracker or no progressor is passed over in silence, but a
    // progressor that refuses the message fails the edit.
    if (cancelTracker) {
        ComPtr<IStepProgressor> progressor;
        if (SUCCEEDED(cancelTracker->get_Progressor(progressor.GetAddressOf())) && progressor) {
            HxCore::BString text;
            if (FAILED(hr = text.Assign(LoadMessageText(kMsgEditingODMatrix))) ||
                FAILED(hr = progressor->put_Message(text))) {
                return hr;
            }
        }
    }
    if (FAILED(hr = EditStores(messages))) {
        return hr;
    }
    editTime_ = static_cast<double>(platform::crt::clock() - start) / 1000.0;
    return S_OK;
}

}  // namespace meridane
