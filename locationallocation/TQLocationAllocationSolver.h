#pragma once

// TQLocationAllocationSolver: the location-allocation solver. It chooses facilities among the rows of
// Facilities and allocates the rows of DemandPoints to them for one of seven problem types, over the costs
// of an origin-destination cost matrix that it computes on an inner context "Internal OD". The shared
// settings, the solve skeleton and the base part of the persistence are TQSolver's; this class adds the
// location-allocation settings with their stream, XML and JSON forms, its six context classes, the loading
// and checking of its input rows and the internal matrix.

#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/messages.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/bitset.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/libs/ravel.h"
#include "platform/os/file.h"

#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "containers/ElementIdHashTable.h"
#include "containers/HeapArray.h"
#include "locationallocation/LocationAllocationInterfaces.h"
#include "locationallocation/LocationAllocationRecords.h"
#include "locationallocation/LocationAllocationSolution.h"
#include "odmatrix/SparseODCostStore.h"
#include "resources/messages.h"
#include "solver/SchemaTables.h"
#include "solver/TQSolver.h"
#include "solver/TQSolverClass.h"
#include "solver/interfaces/enumerations.h"
#include "solver/interfaces/od_cost_matrix.h"
#include "solver/interfaces/time_aware_solver.h"

namespace meridane {

class TQLocationAllocationSolver final
    : public TQSolverClass<TQLocationAllocationSolver>,
      public DelegatingInterface<TQLocationAllocationSolver, ITQLocationAllocationSolver2>,
      public DelegatingInterface<TQLocationAllocationSolver, ITQTimeAwareSolverSettings2>,
      public DelegatingInterface<TQLocationAllocationSolver, ITQDateTimeSynchronizeSolverDefinition> {
public:
    static constexpr const OLECHAR* kClassName = u"TQLocationAllocationSolver";
    static constexpr const CLSID& kClsid = CLSID_TQLocationAllocationSolver;
    static constexpr const OLECHAR* kName = u"Location-Allocation Solver";
    static constexpr uint16_t kDisplayNameMessage = kMsgLocationAllocationDisplayName;
    static constexpr ConstantBstr kOutputClass{u"LALines"};
    // The highest stream version; Save writes 2, 4 or 5 by document version.
    static constexpr int16_t kStreamVersion = 5;
    // Contexts below this schema version get no classes.
    static constexpr int32_t kMinimumSchemaVersion = 4;

    // 08:00 of the generic today.
    static constexpr double kDefaultTimeOfDay = 1.0 / 3.0;
    static constexpr double kDefaultTargetMarketSharePercentage = 10.0;
    // DefaultCutoff and a demand point's cutoff when none is set.
    static constexpr double kNoCutoff = DBL_MAX;
    // The unreachable multiplier each edit starts from: a weight times it exceeds every network cost.
    static constexpr double kStartingUnreachableMultiplier = 99999999999.0;
    // Costs this close count as equal (2^-41).
    static constexpr double kCostTolerance = 4.547473508864641e-13;

    // Facilities, DemandPoints, LALines and the three barrier classes, with their domains.
    static const SchemaDescriptor& Schema() noexcept;

    // outer: the aggregating object, or null. Throws std::bad_alloc.
    explicit TQLocationAllocationSolver(IUnknown* outer);
    ~TQLocationAllocationSolver() override;

    using TQSolver::AddRef;
    using TQSolver::QueryInterface;
    using TQSolver::Release;

    // Primary slots.
    HRESULT SolveBody(ISolveContext* context,
                      IGPMessages* messages,
                      ITrackCancel* cancelTracker,
                      VARIANT_BOOL* isPartialSolution) noexcept override;
    void ResetSettings() noexcept override;

    bool UsesTimeOfDay() const noexcept override { return timeOfDayUsage_ != zantTQTimeOfDayNotUsed; }

    // ITQLocationAllocationSolver2. The setters do not mark the settings as changed.
    HRESULT put_TravelDirection(LONG direction) noexcept override;
    HRESULT get_TravelDirection(LONG* direction) noexcept override;
    HRESULT put_OutputLines(LONG lines) noexcept override;
    HRESULT get_OutputLines(LONG* lines) noexcept override;
    HRESULT put_ProblemType(LONG type) noexcept override;
    HRESULT get_ProblemType(LONG* type) noexcept override;
    HRESULT get_NumberFacilitiesToLocate(LONG* count) noexcept override;
    HRESULT put_NumberFacilitiesToLocate(LONG count) noexcept override;
    // NULL when no cutoff is set, else a double.
    HRESULT get_DefaultCutoff(VARIANT* cutoff) noexcept override;
    // Empty or NULL clears the cutoff; anything else must convert to a number above 0.
    HRESULT put_DefaultCutoff(VARIANT cutoff) noexcept override;
    HRESULT get_ImpedanceTransformation(LONG* transformation) noexcept override;
    HRESULT put_ImpedanceTransformation(LONG transformation) noexcept override;
    HRESULT get_TransformationParameter(double* parameter) noexcept override;
    HRESULT put_TransformationParameter(double parameter) noexcept override;
    HRESULT get_TargetMarketSharePercentage(double* percentage) noexcept override;
    HRESULT put_TargetMarketSharePercentage(double percentage) noexcept override;
    HRESULT get_DefaultCapacity(double* capacity) noexcept override;
    HRESULT put_DefaultCapacity(double capacity) noexcept override;

    // ITQTimeAwareSolverSettings2
    HRESULT get_TimeOfDay(DATE* timeOfDay) noexcept override;
    HRESULT put_TimeOfDay(DATE timeOfDay) noexcept override;
    HRESULT get_TimeOfDayUsage(ULONG* usage) noexcept override;
    HRESULT put_TimeOfDayUsage(ULONG usage) noexcept override;
    HRESULT get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept override;
    HRESULT put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept override;

    // ITQDateTimeSynchronizeSolverDefinition
    HRESULT get_DateTimeSynchronizeUsage(ULONG* usage) noexcept override;
    HRESULT put_DateTimeSynchronizeUsage(ULONG usage) noexcept override;

    // IDocumentVersionSupport: from document version 4 on.
    HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept override;
    HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept override;

    // IPersistStream: the version, the base part with TimeOfDayIsUTC in its property set, then the fields of
    // the version.
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // IXMLSerialize: the base part, then the settings under PascalCase keys, enumerations by name.
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;

    // IJSONObjectSerialize: "type", the base part, then the settings under camelCase keys.
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override;

    // ---- What a solve loaded, for the steps after the matrix and for tests.
    const FacilityTable& Facilities() const noexcept { return facilityRecords_; }

    const DemandPointTable& DemandPoints() const noexcept { return demandRecords_; }

    // The valid facilities and demand points the matrix holds, in matrix order.
    const HeapArray<MatrixFacility>& MatrixFacilities() const noexcept { return matrixFacilities_; }

    const HeapArray<MatrixDemandPoint>& MatrixDemandPoints() const noexcept { return matrixDemandPoints_; }

    int32_t DemandGroupCount() const noexcept { return demandGroupCount_; }

    // The largest cutoff among the valid demand points (the internal matrix's cutoff).
    double LargestDemandCutoff() const noexcept { return largestDemandCutoff_; }

    // The matrix of the last solve's internal OD, until the next solve.
    ITQODCostMatrix* Matrix() const noexcept { return matrix_.Get(); }

    // ---- What the matrix editing built, until the next edit.
    // Rows by demand position, destinations by facility position (problem types 0 to 3).
    const SparseODCostStore& WeightedCosts() const noexcept { return weightedCosts_; }

    // Rows by demand position, destinations by facility position (types 4 and 5).
    const SparseODCostStore& Attractiveness() const noexcept { return attractiveness_; }

    // Rows by facility position, destinations by demand position (type 6).
    const SparseODCostStore& CoverageCosts() const noexcept { return coverageCosts_; }

    // One entry per facility position.
    const HeapArray<FacilityReach>& FacilityReachTable() const noexcept { return facilityReach_; }

    // Bit i * n + k: facility k's envelope meets facility i's grid cells; null when every pair may overlap.
    const RV::Bitmap* FacilityOverlap() const noexcept { return facilityOverlap_.get(); }

    double UnreachableMultiplier() const noexcept { return unreachableMultiplier_; }

    double InfiniteCost() const noexcept { return infiniteCost_; }

    double LargestCost() const noexcept { return largestCost_; }

    double CoverageCostLimit() const noexcept { return coverageCostLimit_; }

    // Seconds of the last solve's inputs and internal OD, and of its matrix editing.
    double ODTime() const noexcept { return odTime_; }

    double EditTime() const noexcept { return editTime_; }

    // The pair costs read from the matrix since the solve began (rows are read whole, pairs one by one).
    int64_t PairReads() const noexcept { return pairReads_; }

    // ---- What the optimisation left, until the next solve.
    // DBL_MAX before a driver ran or when none found a solution.
    double Objective() const noexcept { return objective_; }

    // Facility positions.
    const HeapArray<uint32_t>& ChosenFacilities() const noexcept { return chosenFacilities_; }

    // Per demand position its nearest and (p > 1) second-nearest chosen facility.
    const HeapArray<FacilityAssignment>& BestAllocation() const noexcept { return bestAllocation_; }

    const HeapArray<FacilityAssignment>& SecondAllocation() const noexcept { return secondAllocation_; }

    const LocationAllocationStatistics& Statistics() const noexcept { return statistics_; }

    uint32_t IterationCount() const noexcept { return iterationCount_; }

    // The allocations the output wrote, sorted by facility and then demand object id.
    const HeapArray<AllocationRecord>& AllocationList() const noexcept { return allocationList_; }

    // Keeps the internal matrix after a solve (normally released once the output is written), for tests and
    // benchmarks that read it or rebuild the stores from it.
    void KeepMatrixAfterSolve(bool keep) noexcept { keepMatrix_ = keep; }

    // The iteration count of the problem type from the registry, for p facilities to locate. E_POINTER
    // 1473, E_INVALIDARG 1052 for a negative p, E_UNEXPECTED 1054 for an unknown type.
    [[nodiscard]] HRESULT LocationAllocationIterations(int32_t p, uint32_t* count) noexcept;

    // The weighted-cost store rebuilt as for maximize coverage over the demand positions of the subset only
    // (every other row costs 0.0), with the infinite cost twice its largest cost: the coverage re-location
    // of the market-share search.
    [[nodiscard]] HRESULT EditWeightedCostsForSubset(const HxCore::BitSet& subset) noexcept;

    // Rebuilds the stores, the reach table and the overlap bitmap of the problem type from the matrix the
    // last solve kept, with its records and messages: the editing of a solve after it took the matrix.
    [[nodiscard]] HRESULT EditStores(IGPMessages* messages) noexcept;

    // The transformed and weighted cost of one pair for the problem type: c the network cost (negative:
    // unreachable), w the demand weight, a the facility's attractiveness (types 4 and 5), kind and lambda
    // the demand point's transformation. *unreachable receives the value an unreachable pair takes.
    double TransformImpedance(LONG problemType,
                              double cost,
                              double weight,
                              double attraction,
                              int32_t demandObjectId,
                              int32_t kind,
                              double lambda,
                              double* unreachable) noexcept;

private:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

    // Raises one of the solver's own setting errors against ITQLocationAllocationSolver (or ...2).
    HRESULT RaiseSettingError(HRESULT hr, uint16_t id, const IID& iid) noexcept;
    // The location-allocation settings at their defaults.
    void SetDefaultSettings() noexcept;
    // Whether every stored setting lies in its setter's range (loading stores enumerations and numbers as
    // read).
    bool SettingsInRange() const noexcept;

    // ---- Persistence (TQLocationAllocationSolver_persistence.cpp).
    [[nodiscard]] HRESULT LoadVersion(int16_t version, IStream* stream) noexcept;
    [[nodiscard]] HRESULT SerializeOwnElements(IXMLSerializeData* data) noexcept;
    [[nodiscard]] HRESULT DeserializeOwnElements(IXMLSerializeData* data) noexcept;
    [[nodiscard]] HRESULT SerializeOwnMembers(IJSONObjectWriter* writer) noexcept;
    [[nodiscard]] HRESULT DeserializeOwnMembers(IJSONObjectReader* reader) noexcept;

    // ---- Input loading and validation (TQLocationAllocationSolver_inputs.cpp).
    [[nodiscard]] HRESULT PrepareLocationAllocationSolve(ISolveContext* context,
                                                         IGPMessages* messages,
                                                         ITrackCancel* cancelTracker) noexcept;
    [[nodiscard]] HRESULT InitializeSolveState(ISolveContext* context) noexcept;
    [[nodiscard]] HRESULT LoadClassRecords(ITable* table, bool facilities) noexcept;
    [[nodiscard]] HRESULT LoadLocationRecords(ICursor* cursor, bool facilities) noexcept;
    [[nodiscard]] HRESULT ValidateLocationAllocationInputs(IGPMessages* messages) noexcept;
    // The texts queued for the rows, demand points first, as warnings with IgnoreInvalidLocations, else as
    // errors; *reported counts them.
    [[nodiscard]] HRESULT ReportRowMessages(IGPMessages* messages, int32_t* reported) noexcept;

    // ---- The internal OD cost matrix (TQLocationAllocationSolver_internalod.cpp).
    [[nodiscard]] HRESULT CreateInternalODContext(ISolveContext* context) noexcept;
    [[nodiscard]] HRESULT CopyLocationsToInternalOD() noexcept;
    [[nodiscard]] HRESULT OpenInputCursor(ITable* input, ICursor** cursor) noexcept;
    [[nodiscard]] HRESULT CopyRowsToODClass(ICursor* input,
                                            ITable* internalClass,
                                            LONG curbField,
                                            bool facilities) noexcept;
    [[nodiscard]] HRESULT SolveInternalOD(IGPMessages* messages,
                                          ITrackCancel* cancelTracker,
                                          VARIANT_BOOL* isPartialSolution) noexcept;
    [[nodiscard]] HRESULT CollectRouteIndexMessages(IGPMessages* inner) noexcept;
    [[nodiscard]] HRESULT CopyInternalODStatus() noexcept;
    [[nodiscard]] HRESULT MapMatrixIndices(IGPMessages* messages) noexcept;
    void WriteODLog(double seconds) noexcept;
    void CloseLogFile() noexcept;
    void ReleaseInternalOD() noexcept;

    // ---- Matrix editing (TQLocationAllocationSolver_edit.cpp).
    [[nodiscard]] HRESULT EditODMatrixForLocationAllocation(IGPMessages* messages,
                                                            ITrackCancel* cancelTracker) noexcept;
    // TransformImpedance with the demand point's cutoff in hand.
    double TransformCost(LONG problemType,
                         double cost,
                         double weight,
                         double attraction,
                         double cutoff,
                         int32_t kind,
                         double lambda,
                         double* unreachable) noexcept;
    [[nodiscard]] HRESULT BuildFacilityReach() noexcept;
    void FreeFacilityReach() noexcept;
    [[nodiscard]] HRESULT ReadODMatrixRow(LONG origin, IDoubleArray* costs) noexcept;
    // The matrix cost between the facility and the demand point at their list positions, by
    // TravelDirection; -1.0 when the matrix gives none.
    [[nodiscard]] HRESULT ReadPairCost(int32_t facility, int32_t demand, double* cost) noexcept;

    // ---- Optimisation drivers (TQLocationAllocationSolver_drivers.cpp).
    // One p-median search's answer.
    struct PMedianResult {
        double objective = DBL_MAX;
        HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
        HeapArray<FacilityAssignment> best{HeapArray<FacilityAssignment>::NoBuffer{}};
        HeapArray<FacilityAssignment> second{HeapArray<FacilityAssignment>::NoBuffer{}};
    };

    // One market-share search's answer: the weight it captures, its chosen list with the competitors and
    // its allocation lines.
    struct MarketShareResult {
        double captured = -1.0;
        HeapArray<uint32_t> chosen{HeapArray<uint32_t>::NoBuffer{}};
        HeapArray<AllocationRecord> allocation{HeapArray<AllocationRecord>::NoBuffer{}};
    };

    [[nodiscard]] HRESULT LocationAllocationDriver(ITrackCancel* cancelTracker,
                                                   IGPMessages* messages) noexcept;
    [[nodiscard]] HRESULT SetUpStepProgressor(ITrackCancel* cancelTracker,
                                              int32_t steps,
                                              std::u16string_view text) noexcept;
    // The required facilities are those of fixed when given, else the facilities of type required.
    [[nodiscard]] HRESULT SolvePMedian(ITrackCancel* cancelTracker,
                                       int32_t iterations,
                                       uint32_t seedBase,
                                       int32_t p,
                                       const HeapArray<uint32_t>* fixed,
                                       bool useElitePool,
                                       double coverageTarget,
                                       PMedianResult* result) noexcept;
    [[nodiscard]] HRESULT SolveCoverage(ITrackCancel* cancelTracker, int32_t iterations) noexcept;
    // Whether every demand point not pruned is allocated to a facility that reaches it (within its cutoff
    // for the fewest-facilities type).
    [[nodiscard]] HRESULT AllocationCoversDemand(const HeapArray<FacilityAssignment>& best,
                                                 bool* covers) noexcept;
    void KeepPMedianResult(PMedianResult& result) noexcept;
    // The capacitated coverage driver (TQLocationAllocationSolver_capacitated.cpp): the best of iterations
    // engine runs choosing p facilities; keeps the chosen list, the allocation (weighted costs) and the
    // weighted cost as the objective.
    [[nodiscard]] HRESULT SolveCapacitatedCoverage(ITrackCancel* cancelTracker,
                                                   int32_t iterations,
                                                   uint32_t seedBase,
                                                   int32_t p) noexcept;

    // ---- Market-share drivers (TQLocationAllocationSolver_marketshare.cpp).
    [[nodiscard]] HRESULT SolveMarketShare(ITrackCancel* cancelTracker,
                                           IGPMessages* messages,
                                           int32_t iterations) noexcept;
    // The least number of facilities whose share reaches the target, by a bisection of short searches and
    // a refinement downwards from the count it found.
    [[nodiscard]] HRESULT SolveTargetMarketShare(ITrackCancel* cancelTracker,
                                                 int32_t iterations,
                                                 const HeapArray<double>& weights,
                                                 double total) noexcept;
    // The best of iterations random starts of p facilities besides the competitors, each improved by swaps
    // and a coverage re-location while below the target weight; a start reaching the target ends the runs.
    [[nodiscard]] HRESULT MaximizeMarketShare(ITrackCancel* cancelTracker,
                                              int32_t iterations,
                                              uint32_t seedBase,
                                              int32_t p,
                                              const HeapArray<double>& weights,
                                              double target,
                                              MarketShareResult* result) noexcept;
    // Re-locates the chosen facilities outside fixed by a coverage solve over the demand subset, then
    // evaluates the list.
    [[nodiscard]] HRESULT RefineMarketShareByCoverage(ITrackCancel* cancelTracker,
                                                      const HeapArray<uint32_t>& chosen,
                                                      const HeapArray<uint32_t>& fixed,
                                                      const HeapArray<uint32_t>& subset,
                                                      const HeapArray<double>& weights,
                                                      MarketShareResult* result) noexcept;
    void KeepMarketShareResult(MarketShareResult& result) noexcept;
    // Empties the weighted-cost and attractiveness stores, the reach table and the overlap bitmap.
    void ReleaseSolveMatrices() noexcept;
    // Gives the step progressor back to the cancellation object and hides it.
    void ReturnStepProgressor(ITrackCancel* cancelTracker) noexcept;

    // ---- Output (TQLocationAllocationSolver_output.cpp): LALines, then DemandPoints, then Facilities, then
    // the warnings about the solution. LALines answers S_FALSE, and stays as it was, when nothing was chosen.
    struct AccumulateField {
        LONG field;
        // The attribute's column in the internal matrix.
        LONG attribute;
    };

    [[nodiscard]] HRESULT WriteLocationAllocationOutput() noexcept;
    [[nodiscard]] HRESULT WriteLALines() noexcept;
    [[nodiscard]] HRESULT WriteDemandPointResults() noexcept;
    [[nodiscard]] HRESULT WriteFacilityResults() noexcept;
    HRESULT ReportSolutionWarnings() noexcept;
    [[nodiscard]] HRESULT FindAccumulateFields(HeapArray<AccumulateField>* fields) noexcept;
    [[nodiscard]] HRESULT BuildAllocationList() noexcept;
    [[nodiscard]] HRESULT BuildLALineShape(const FacilityRecord& facility,
                                           const DemandPointRecord& demand,
                                           IPolyline** line) noexcept;
    [[nodiscard]] HRESULT ReadPairAttributeCost(int32_t facility,
                                                int32_t demand,
                                                LONG attribute,
                                                double* cost) noexcept;
    [[nodiscard]] HRESULT ReportSummary(uint16_t id, const HxCore::Variant& number) noexcept;
    [[nodiscard]] HRESULT ReportAllocatedTotals(double weightedSum, double weightSum) noexcept;
    [[nodiscard]] HRESULT ReportUnallocatedWeight(double sum) noexcept;
    [[nodiscard]] HRESULT ReportChosenFacilityCount(int32_t count) noexcept;
    bool IsMarketShareProblem() const noexcept;
    // Whether a weighted cost marks the pair unreachable: 0.0 for attendance, else at least factor times the
    // unreachable multiplier (within the cost tolerance).
    bool IsUnreachableCost(double cost, double factor) const noexcept;
    // Whether the cost is not negative and not above the demand point's cutoff (within the tolerance).
    bool IsWithinCutoff(double cost, uint32_t demandObjectId) const noexcept;
    // The weight an attendance allocation at cost keeps, by the solver-wide transformation.
    double AttendanceWeight(double cost, const DemandPointRecord& demand) const noexcept;

    // ---- The statistics log (TQLocationAllocationSolver_log.cpp): appended to the file the OD part opened,
    // which it closes.
    void WriteLocationAllocationLog(ISolveContext* context) noexcept;
    void WriteCutoffLogLine(ISolveContext* context) noexcept;

    bool Reaches(int32_t facility, int32_t demand) const noexcept {
        return facilityReach_[facility].reach->test(static_cast<uint32_t>(demand));
    }

    // The records of the facility and demand lists, in list order.
    [[nodiscard]] HRESULT ListFacilityRecords(HeapArray<FacilityRecord>* records) noexcept;
    [[nodiscard]] HRESULT ListDemandRecords(HeapArray<DemandPointRecord>* records) noexcept;
    [[nodiscard]] HRESULT ComputeUnreachableMultiplier(LONG problemType,
                                                       const HeapArray<FacilityRecord>& facilities,
                                                       const HeapArray<DemandPointRecord>& demand,
                                                       double* largestWeight,
                                                       const HxCore::BitSet* subset) noexcept;
    [[nodiscard]] HRESULT BuildWeightedCostStore(LONG problemType, const HxCore::BitSet* subset) noexcept;
    [[nodiscard]] HRESULT BuildAttractivenessStore() noexcept;
    [[nodiscard]] HRESULT BuildCoverageCostStore() noexcept;
    [[nodiscard]] HRESULT BuildFacilityOverlap(const HxCore::WKSEnvelope& extent,
                                               double widthSum,
                                               double heightSum,
                                               const HeapArray<FacilityRecord>& facilities) noexcept;
    [[nodiscard]] HRESULT MergeDemandGroups() noexcept;
    [[nodiscard]] HRESULT PruneUncoverableDemand() noexcept;
    [[nodiscard]] HRESULT ReportUnreachableLocations(IGPMessages* messages) noexcept;

    // The class that holds the facilities (or demand points) in the internal context, by TravelDirection.
    ITable* InternalClass(bool facilities) const noexcept {
        const bool asOrigins = facilities == (travelDirection_ == zantTQTravelDirectionFromFacility);
        return asOrigins ? internalOrigins_.Get() : internalDestinations_.Get();
    }

    // ---- Settings.
    LONG travelDirection_ = zantTQTravelDirectionFromFacility;
    LONG problemType_ = zantTQLAPTMinimizeWeightedImpedance;
    LONG impedanceTransformation_ = zantTQITTLinear;
    LONG outputLines_ = zantTQOutputLineStraight;
    double targetMarketSharePercentage_ = kDefaultTargetMarketSharePercentage;
    double defaultCutoff_ = kNoCutoff;
    // As set (persisted), and its absolute value (the demand points' default).
    double transformationParameter_ = 1.0;
    double absoluteTransformationParameter_ = 1.0;
    LONG numberFacilitiesToLocate_ = 1;
    double timeOfDay_ = kDefaultTimeOfDay;
    LONG timeOfDayUsage_ = zantTQTimeOfDayNotUsed;
    VARIANT_BOOL timeOfDayIsUTC_ = VARIANT_FALSE;
    LONG dateTimeSynchronizeUsage_ = zantTQDateTimeSynchronizeToNone;
    double defaultCapacity_ = 1.0;

    // ---- Per-solve state.
    ComPtr<ITable> facilities_;
    ComPtr<ITable> demandPoints_;
    ComPtr<ITable> lines_;
    ComPtr<ITable> barriers_;
    ComPtr<ISpatialReference> linesSpatialReference_;
    LONG linesNameField_ = -1;
    LONG facilityNameField_ = -1;
    LONG demandNameField_ = -1;
    HxCore::String facilitiesClassName_;
    HxCore::String demandPointsClassName_;
    HxCore::String linesClassName_;
    FacilityTable facilityRecords_;
    DemandPointTable demandRecords_;
    int32_t demandGroupCount_ = 0;
    RowMessages facilityMessages_;
    RowMessages demandMessages_;
    double largestDemandCutoff_ = 0.0;
    // Set by the matrix editing of later steps; cleared before each solve loads its rows.
    uint8_t overflow_ = 0;
    uint8_t withinCutoff_ = 0;

    ComPtr<ITQSolver> internalSolver_;
    ComPtr<ISolveContext> internalContext_;
    ComPtr<ITable> internalOrigins_;
    ComPtr<ITable> internalDestinations_;
    ComPtr<ITQODCostMatrix> matrix_;
    // Internal row's object id to its input row's.
    ElementIdHashTable<int32_t> facilityRowMap_;
    ElementIdHashTable<int32_t> demandRowMap_;
    HeapArray<MatrixFacility> matrixFacilities_;
    HeapArray<MatrixDemandPoint> matrixDemandPoints_;
    // A demand point's object id to its position in matrixDemandPoints_.
    ElementIdHashTable<int32_t> demandPositions_;

    // The matrix editing's stores and tables.
    ComPtr<ITQODCostMatrixResult2Impl> matrixRows_;
    HeapArray<FacilityReach> facilityReach_{HeapArray<FacilityReach>::NoBuffer{}};
    SparseODCostStore weightedCosts_;
    SparseODCostStore attractiveness_;
    SparseODCostStore coverageCosts_;
    std::unique_ptr<RV::Bitmap> facilityOverlap_;
    double unreachableMultiplier_ = kStartingUnreachableMultiplier;
    // Scale values of the stores: after an edit the infinite cost is twice the largest cost.
    double infiniteCost_ = DBL_MAX;
    double largestCost_ = DBL_MAX;
    double coverageCostLimit_ = 0.0;
    double odTime_ = 0.0;
    double editTime_ = 0.0;
    int64_t pairReads_ = 0;
    ComPtr<IGPMessages> routeIndexMessages_;
    // The optimisation's results and statistics.
    uint32_t iterationCount_ = 0;
    double objective_ = DBL_MAX;
    HeapArray<uint32_t> chosenFacilities_{HeapArray<uint32_t>::NoBuffer{}};
    HeapArray<FacilityAssignment> bestAllocation_{HeapArray<FacilityAssignment>::NoBuffer{}};
    HeapArray<FacilityAssignment> secondAllocation_{HeapArray<FacilityAssignment>::NoBuffer{}};
    LocationAllocationStatistics statistics_;
    // What the output writes; the market-share drivers fill it, the output rebuilds it for the other types.
    HeapArray<AllocationRecord> allocationList_{HeapArray<AllocationRecord>::NoBuffer{}};
    bool keepMatrix_ = false;
    // The caller's progressor while the optimisation steps it.
    ComPtr<IStepProgressor> stepProgressor_;
    // Open from the OD part of the log until the statistics are written, the next solve or the destructor.
    platform::os::File logFile_;
};

}  // namespace meridane
