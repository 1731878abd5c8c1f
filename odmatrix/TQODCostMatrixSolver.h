#pragma once

// TQODCostMatrixSolver: the origin-destination cost matrix solver. It finds, from every origin, the costs to
// its nearest destinations and writes them as ODLines rows or keeps them in a TQODCostMatrixResult, which
// the route, vehicle-routing and location-allocation solvers also use as their inner cost matrix. The
// shared settings, the solve skeleton and the persistence of the base part are TQSolver's; this class adds
// the target counts and cutoffs, the line shape, the matrix result type and the time of day, its context
// classes (Origins, Destinations, ODLines and the barriers) and the preparation entry of the inner solves.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "containers/ElementIdHashTable.h"
#include "containers/HeapArray.h"
#include "resources/messages.h"
#include "solver/LocationLoader.h"
#include "solver/SchemaTables.h"
#include "solver/SearchLocation.h"
#include "solver/TQSolver.h"
#include "solver/TQSolverClass.h"
#include "solver/interfaces/enumerations.h"
#include "solver/interfaces/od_cost_matrix.h"
#include "solver/interfaces/time_aware_solver.h"

namespace meridane {

class TQODCostMatrixSolver final
    : public TQSolverClass<TQODCostMatrixSolver>,
      public DelegatingInterface<TQODCostMatrixSolver, ITQODCostMatrixSolver2>,
      public DelegatingInterface<TQODCostMatrixSolver, ITQTimeAwareSolverSettings2>,
      public DelegatingInterface<TQODCostMatrixSolver, ITQDateTimeSynchronizeSolverDefinition>,
      public DelegatingInterface<TQODCostMatrixSolver, ITQODCostMatrixSolverImpl> {
public:
    static constexpr const OLECHAR* kClassName = u"TQODCostMatrixSolver";
    static constexpr const CLSID& kClsid = CLSID_TQODCostMatrixSolver;
    static constexpr const OLECHAR* kName = u"OD Cost Matrix Solver";
    static constexpr uint16_t kDisplayNameMessage = kMsgODCostMatrixDisplayName;
    static constexpr ConstantBstr kOutputClass{u"ODLines"};
    // The stream versions Save writes and Load reads.
    static constexpr int16_t kStreamVersion = 6;
    // The lowest schema version the solver's classes are built at.
    static constexpr int32_t kMinimumSchemaVersion = 1;

    enum MatrixResultType : LONG {
        kMatrixNone = 0,
        kMatrixFull = 1,
        kMatrixUpdate = 2,
    };

    // 08:00 of the generic today.
    static constexpr double kDefaultTimeOfDay = 1.0 / 3.0;

    // The classes: Origins, Destinations, ODLines and the three barrier classes.
    static const SchemaDescriptor& Schema() noexcept;

    // outer: the aggregating object, or null. Throws std::bad_alloc.
    explicit TQODCostMatrixSolver(IUnknown* outer);
    ~TQODCostMatrixSolver() override;

    using TQSolver::AddRef;
    using TQSolver::QueryInterface;
    using TQSolver::Release;

    // Primary slots
    HRESULT SolveBody(ISolveContext* context,
                      IGPMessages* messages,
                      ITrackCancel* cancelTracker,
                      VARIANT_BOOL* isPartialSolution) noexcept override;
    void ResetSettings() noexcept override;

    bool UsesTimeOfDay() const noexcept override { return timeOfDayUsage_ != zantTQTimeOfDayNotUsed; }

    // ITQODCostMatrixSolver2
    HRESULT get_DefaultTargetDestinationCount(VARIANT* count) noexcept override;
    HRESULT put_DefaultTargetDestinationCount(VARIANT count) noexcept override;
    HRESULT get_DefaultCutoff(VARIANT* cutoff) noexcept override;
    HRESULT put_DefaultCutoff(VARIANT cutoff) noexcept override;
    HRESULT get_OutputLines(LONG* lines) noexcept override;
    HRESULT put_OutputLines(LONG lines) noexcept override;
    HRESULT get_MatrixResultType(LONG* type) noexcept override;
    HRESULT put_MatrixResultType(LONG type) noexcept override;
    HRESULT get_PopulateODLines(VARIANT_BOOL* populate) noexcept override;
    HRESULT put_PopulateODLines(VARIANT_BOOL populate) noexcept override;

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

    // ITQODCostMatrixSolverImpl
    HRESULT Reserved() noexcept override;
    HRESULT Deprecated() noexcept override;
    HRESULT PrepareSolve(ISolveContext* context,
                         IGPMessages* messages,
                         ITrackCancel* cancelTracker,
                         VARIANT_BOOL* isPartialSolution) noexcept override;
    HRESULT GetOriginCurbApproach(LONG objectId, LONG* curbApproach) noexcept override;
    HRESULT GetOriginTimeZone(LONG objectId, LONG* timeZone) noexcept override;
    HRESULT CheckRouteIndexUse(INetworkDataset* network, IGPMessages* messages) noexcept override;
    HRESULT put_UseRouteIndex(VARIANT_BOOL use) noexcept override;

    // IDocumentVersionSupport: from document version 1 on.
    HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept override;
    HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept override;

    // IPersistStream: the version, the base part with this solver's property set, then the fields of the
    // version.
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // IXMLSerialize: the base part, then the settings under PascalCase keys, enumerations by name.
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;

    // IJSONObjectSerialize: "type", the base part, then the settings under camelCase keys.
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override;

    bool UseRouteIndex() const noexcept { return useRouteIndex_ != VARIANT_FALSE; }

    // The sources the engine searched from and the targets of those searches, counted over the solver's
    // life: Update mode searches only what is new.
    uint64_t SearchedSources() const noexcept { return searchedSources_; }

    // Whether the last solve searched from the origins.
    bool SearchedFromOrigins() const noexcept { return fromOrigins_; }

private:
    // The OD solver's own XML elements and JSON members, after the base settings.
    HRESULT SerializeODElements(IXMLSerializeData* data) noexcept;
    HRESULT DeserializeODElements(IXMLSerializeData* data) noexcept;
    HRESULT SerializeODMembers(IJSONObjectWriter* writer) noexcept;
    HRESULT DeserializeODMembers(IJSONObjectReader* reader) noexcept;
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

    // The settings of this class as the stream's property set carries them, and back.
    [[nodiscard]] HRESULT BuildSettingsPropertySet(IPropertySet** settings) const noexcept;
    [[nodiscard]] HRESULT ApplySettingsPropertySet(IPropertySet* settings) noexcept;
    // Load after the version: the base part, the property set and the fields of version.
    [[nodiscard]] HRESULT LoadVersion(int16_t version, IStream* stream) noexcept;
    // The default VARIANTs as the documents write them: a VT_EMPTY one becomes VT_NULL, and a VT_NULL one
    // is not written.
    void NormalizeEmptyDefaults() noexcept;
    // The setters' rules for the two default VARIANTs, which every load path applies too: VT_EMPTY and
    // VT_NULL are kept; any other value is converted (0x8004502E when it does not convert) and must be at
    // least 0 (E_INVALIDARG). No error information is raised and a refused value leaves stored as it was.
    [[nodiscard]] static HRESULT NormalizeDefaultTargetCount(const VARIANT& count,
                                                             HxCore::Variant* stored) noexcept;
    [[nodiscard]] static HRESULT NormalizeDefaultCutoff(const VARIANT& cutoff,
                                                        HxCore::Variant* stored) noexcept;

    // ---- Settings.
    HxCore::Variant defaultTargetDestinationCount_;
    HxCore::Variant defaultCutoff_;
    LONG outputLines_ = zantTQOutputLineStraight;
    LONG matrixResultType_ = kMatrixNone;
    VARIANT_BOOL populateODLines_ = VARIANT_TRUE;
    double timeOfDay_ = kDefaultTimeOfDay;
    LONG timeOfDayUsage_ = zantTQTimeOfDayNotUsed;
    VARIANT_BOOL timeOfDayIsUTC_ = VARIANT_FALSE;
    LONG dateTimeSynchronizeUsage_ = 0;
    VARIANT_BOOL useRouteIndex_ = VARIANT_TRUE;

    // ---- The solve (defined in TQODCostMatrixSolver_solve.cpp).
    using LocationArray = HeapArray<solver::SearchLocation>;
    using LocationTable = ElementIdHashTable<int32_t>;

    [[nodiscard]] HRESULT SetUpCutoffFields(VARIANT_BOOL* ok) noexcept;
    [[nodiscard]] HRESULT AddFieldMissing(std::u16string_view field) noexcept;
    [[nodiscard]] HRESULT LoadInputs(bool onForwardStar, VARIANT_BOOL* partial) noexcept;
    [[nodiscard]] HRESULT CheckTimeZones() noexcept;
    [[nodiscard]] HRESULT LocationName(ITable* table, LONG objectId, HxCore::String* name) noexcept;
    // The route-index decision after the barriers are loaded, with its notes.
    [[nodiscard]] HRESULT DecideRouteIndexUse() noexcept;
    // The impedance, then every other accumulate attribute once: the attributes of the result.
    [[nodiscard]] HRESULT SolveAttributeIds(std::vector<int32_t>* attributes) noexcept;
    // The many-to-many search over the route index, into the result.
    [[nodiscard]] HRESULT RunRouteIndex(ITQODCostMatrixResult2Impl* result,
                                        LocationTable* originMap,
                                        LocationTable* destinationMap) noexcept;
    bool ChooseDirection() noexcept;
    [[nodiscard]] HRESULT IsResultReusable(ISolveContext* context,
                                           ITQODCostMatrix* result,
                                           bool* reusable) noexcept;
    [[nodiscard]] HRESULT CreateResult(ISolveContext* context,
                                       ComPtr<ITQODCostMatrixResult2Impl>* result) noexcept;
    [[nodiscard]] HRESULT InitializeResult(ISolveContext* context,
                                           ITQODCostMatrixResult2Impl* result) noexcept;
    [[nodiscard]] HRESULT AddResultLocations(ITQODCostMatrixResult2Impl* result,
                                             LocationTable* originMap,
                                             LocationTable* destinationMap) noexcept;
    [[nodiscard]] HRESULT PartitionKnownLocations(bool isOrigin,
                                                  ITQODCostMatrix* result,
                                                  int32_t* known) noexcept;
    // One flag per matrix index of the origins (or destinations): set for the indexes the first `known`
    // locations hold.
    [[nodiscard]] HRESULT FlagKnownIndexes(bool isOrigin,
                                           int32_t known,
                                           ITQODCostMatrix* matrix,
                                           std::vector<uint8_t>* kept) noexcept;
    // Whether the matrix holds an origin (or destination) that none of the first `known` locations is.
    [[nodiscard]] HRESULT HoldsStaleLocations(bool isOrigin,
                                              int32_t known,
                                              ITQODCostMatrix* matrix,
                                              bool* stale) noexcept;
    [[nodiscard]] HRESULT SyncResultLocations(bool isOrigin,
                                              int32_t known,
                                              ITQODCostMatrixResult2Impl* result,
                                              LocationTable* map) noexcept;
    // The location's index in the matrix (-1 when the matrix does not hold it).
    [[nodiscard]] HRESULT ResultIndexOf(bool isOrigin,
                                        const solver::SearchLocation& location,
                                        ITQODCostMatrix* matrix,
                                        LONG* index) noexcept;
    [[nodiscard]] HRESULT NetworkLocationOf(bool isOrigin,
                                            const solver::SearchLocation& location,
                                            ComPtr<INetworkLocation>* networkLocation,
                                            LONG* curbApproach) noexcept;
    [[nodiscard]] HRESULT SolveCore(ISolveContext* context,
                                    ITQODCostMatrixResult2Impl* result,
                                    int32_t knownOrigins,
                                    LocationTable* originMap,
                                    int32_t knownDestinations,
                                    LocationTable* destinationMap,
                                    VARIANT_BOOL* partial) noexcept;
    // The engine's start time: 0 without a time of day, else the resolved time of day in UTC (converted at
    // the first origin when given in local time); the network is prepared for it.
    [[nodiscard]] HRESULT PrepareStartTime(DATE* startTime) noexcept;
    [[nodiscard]] HRESULT RunEngine(ITQODCostMatrixResult2Impl* result,
                                    int32_t knownOrigins,
                                    LocationTable* originMap,
                                    int32_t knownDestinations,
                                    LocationTable* destinationMap) noexcept;
    // Takes the cancel tracker's step progressor for the core, or gives it back hidden.
    void TakeProgressor(ITrackCancel* cancelTracker) noexcept;
    void ReturnProgressor(ITrackCancel* cancelTracker) noexcept;
    // The progressor's range: one step per search source and one for the output, with the hierarchy's
    // steps per search target.
    [[nodiscard]] HRESULT SetUpProgressor(int32_t knownOrigins, int32_t knownDestinations) noexcept;
    // The progressor texts of the sources ("Computing" the ODLines for each location's name) and of the
    // targets ("Processing" the class, k of count).
    [[nodiscard]] HRESULT SourceTexts(bool isOrigin,
                                      std::span<const solver::SearchLocation> locations,
                                      ComPtr<IStringArray>* texts) noexcept;
    [[nodiscard]] HRESULT TargetTexts(std::u16string_view className,
                                      int32_t first,
                                      int32_t count,
                                      int32_t of,
                                      ComPtr<IStringArray>* texts) noexcept;
    // The names of the Origins, Destinations and ODLines classes of the context, for the core's texts.
    [[nodiscard]] HRESULT ReadClassNames(ISolveContext* context) noexcept;
    // With performance metrics on, the solve's diagnostics record as message 30210; with WriteLog on, the
    // solve's line appended to LogFile.
    [[nodiscard]] HRESULT WriteSolveDiagnostics(IGPMessages* messages) noexcept;
    void WriteLogLine() noexcept;
    [[nodiscard]] HRESULT ReportOriginsWithoutLines(ISolveContext* context,
                                                    VARIANT_BOOL* partial,
                                                    bool* noLines) noexcept;

    // ---- Per-solve state.
    ComPtr<ITable> origins_;
    ComPtr<ITable> destinations_;
    LocationValueFields originFields_;
    LocationDefaults originDefaults_;
    double totalCost_ = 0.0;
    uint8_t prepared_ = 0;
    uint8_t routeIndexChecked_ = 0;
    uint8_t routeIndexUsable_ = 0;
    // The route-index notes of a solve, added to the caller's messages at its end.
    ComPtr<IGPMessages> routeIndexNotes_;
    // The index weight of each result attribute (SolveAttributeIds' order) when the index serves.
    std::vector<uint32_t> routeIndexLayers_;
    bool fromOrigins_ = true;
    LocationArray originLocations_;
    LocationArray destinationLocations_;
    // Object id to position in originLocations_.
    std::unique_ptr<LocationTable> originIndexMap_;
    uint64_t searchedSources_ = 0;
    // The adjacency queries of the last solve's searches.
    int64_t adjacencyQueryCount_ = 0;
    // The cancel tracker's step progressor while the core runs, or null.
    ComPtr<IStepProgressor> progressor_;
    HxCore::String originsClassName_;
    HxCore::String destinationsClassName_;
    HxCore::String linesClassName_;
};

}  // namespace meridane
