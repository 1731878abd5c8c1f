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
#include "host/interfaces/messages.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/os/file.h"

#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "containers/ElementIdHashTable.h"
#include "containers/HeapArray.h"
#include "locationallocation/LocationAllocationInterfaces.h"
#include "locationallocation/LocationAllocationRecords.h"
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
    ComPtr<IGPMessages> routeIndexMessages_;
    // Open from the OD part of the log until the statistics are written, the next solve or the destructor.
    platform::os::File logFile_;
};

}  // namespace meridane
