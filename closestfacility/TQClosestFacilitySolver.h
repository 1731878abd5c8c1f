#pragma once

// TQClosestFacilitySolver: the closest facility solver. For every incident it finds the nearest facilities
// over the network, travelling to them or coming from them, up to a target count and within a cutoff, and
// writes one CFRoutes row per incident-facility pair. This class holds the solver's settings with their
// defaults and checks, the synchronisation of its time of day with the clock, its persistence (stream,
// XML, JSON) and its context building over the closest facility schema.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "resources/messages.h"
#include "solver/LocationLoader.h"
#include "solver/SchemaTables.h"
#include "solver/SearchLocation.h"
#include "solver/TQSolver.h"
#include "solver/TQSolverClass.h"
#include "solver/interfaces/closest_facility_solver.h"
#include "solver/interfaces/time_aware_solver.h"

namespace meridane {

class MultiAStarEngine;
class TQClosestFacilityOutput;

class TQClosestFacilitySolver final
    : public TQSolverClass<TQClosestFacilitySolver>,
      public DelegatingInterface<TQClosestFacilitySolver, ITQClosestFacilitySolver>,
      public DelegatingInterface<TQClosestFacilitySolver, ITQTimeAwareSolverSettings2>,
      public DelegatingInterface<TQClosestFacilitySolver, ITQDateTimeSynchronizeSolverDefinition> {
public:
    static constexpr const OLECHAR* kClassName = u"TQClosestFacilitySolver";
    static constexpr const CLSID& kClsid = CLSID_TQClosestFacilitySolver;
    static constexpr const OLECHAR* kName = u"Closest Facility Solver";
    static constexpr uint16_t kDisplayNameMessage = kMsgClosestFacilityDisplayName;
    static constexpr ConstantBstr kOutputClass{u"CFRoutes"};
    // The newest stream version; versions 0 .. kStreamVersion load.
    static constexpr uint16_t kStreamVersion = 5;
    // The lowest schema version the solver's classes can be built at.
    static constexpr int32_t kMinimumSchemaVersion = 1;

    static constexpr LONG kDefaultTargetFacilityCount = 1;
    // Generic weekday 0 (the reference date) at 08:00.
    static constexpr double kDefaultTimeOfDay = 1.0 / 3.0;

    // outer: the aggregating object, or null. Throws std::bad_alloc like the base.
    explicit TQClosestFacilitySolver(IUnknown* outer);

    // Facilities, Incidents, CFRoutes and the three barrier classes.
    static const SchemaDescriptor& Schema() noexcept;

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

    // ITQSolverImpl
    // The fields the routes' traversal classes take: "RouteID" and the output writer's attribute fields.
    HRESULT GetTraversalResultClasses(ISolveContext* context,
                                      IUnknown** junctions,
                                      IUnknown** edges,
                                      IUnknown** turns) noexcept override;

    // ITQClosestFacilitySolver
    HRESULT get_DefaultTargetFacilityCount(LONG* count) noexcept override;
    HRESULT put_DefaultTargetFacilityCount(LONG count) noexcept override;
    HRESULT get_DefaultCutoff(VARIANT* cutoff) noexcept override;
    HRESULT put_DefaultCutoff(VARIANT cutoff) noexcept override;
    HRESULT get_TravelDirection(LONG* direction) noexcept override;
    HRESULT put_TravelDirection(LONG direction) noexcept override;
    HRESULT get_CreateTraversalResult(VARIANT_BOOL* create) noexcept override;
    HRESULT put_CreateTraversalResult(VARIANT_BOOL create) noexcept override;
    HRESULT get_OutputLines(LONG* lines) noexcept override;
    HRESULT put_OutputLines(LONG lines) noexcept override;

    // ITQTimeAwareSolverSettings2
    HRESULT get_TimeOfDay(DATE* value) noexcept override;
    HRESULT put_TimeOfDay(DATE value) noexcept override;
    HRESULT get_TimeOfDayUsage(ULONG* usage) noexcept override;
    HRESULT put_TimeOfDayUsage(ULONG usage) noexcept override;
    HRESULT get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept override;
    HRESULT put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept override;

    // ITQDateTimeSynchronizeSolverDefinition
    HRESULT get_DateTimeSynchronizeUsage(ULONG* usage) noexcept override;
    HRESULT put_DateTimeSynchronizeUsage(ULONG usage) noexcept override;

    // IDocumentVersionSupport: every document version from 1.
    HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept override;
    HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept override;

    // IPersistStream: the version, the base part with the solver's property set, then the time settings.
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // IXMLSerialize and IJSONObjectSerialize: the base part, then the solver's keys.
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override;

    // The solve's forward-star direction (VARIANT_TRUE after construction and reset).
    VARIANT_BOOL ForwardStarDirection() const noexcept { return forwardStarDirection_; }

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    ~TQClosestFacilitySolver() override = default;

    // The settings a document or a host may give, back at their defaults.
    void ResetOwnSettings() noexcept;

    // S_OK when every enumeration setting has a name the readers take back; else E_INVALIDARG with 1052.
    [[nodiscard]] HRESULT CheckSavedEnumerations() const noexcept;

    // Stream form.
    [[nodiscard]] HRESULT BuildPropertySet(LONG documentVersion,
                                           ComPtr<IPropertySet>* settings) const noexcept;
    [[nodiscard]] HRESULT ApplyPropertySet(IPropertySet* settings, bool versionZero) noexcept;
    [[nodiscard]] HRESULT LoadTimeSettings(IStream* stream, uint16_t version) noexcept;
    // Where the cutoff, the enumerations and the time settings are written and read by name.
    [[nodiscard]] HRESULT SerializeOwnKeys(IXMLSerializeData* data) noexcept;
    [[nodiscard]] HRESULT DeserializeOwnKeys(IXMLSerializeData* data) noexcept;
    [[nodiscard]] HRESULT SerializeOwnKeys(IJSONObjectWriter* writer) noexcept;
    [[nodiscard]] HRESULT DeserializeOwnKeys(IJSONObjectReader* reader) noexcept;
    // A document without a synchronisation usage takes the one its time settings imply.
    void DeriveMissingSynchronizeUsage() noexcept;
    // The stored cutoff as the persisters write it: VT_EMPTY becomes VT_NULL in place.
    void NormalizeEmptyCutoff() noexcept;

    // Persisted settings.
    int32_t defaultTargetFacilityCount_ = kDefaultTargetFacilityCount;
    // VT_EMPTY or VT_NULL (no cutoff), else VT_R8 of at least 0.
    HxCore::Variant defaultCutoff_;
    LONG travelDirection_ = zantTQTravelDirectionToFacility;
    VARIANT_BOOL createTraversalResult_ = VARIANT_TRUE;
    LONG outputLines_ = zantTQOutputLineTrueShapeWithMeasure;
    double timeOfDay_ = kDefaultTimeOfDay;
    ULONG timeOfDayUsage_ = zantTQTimeOfDayNotUsed;
    VARIANT_BOOL timeOfDayIsUTC_ = VARIANT_FALSE;
    ULONG dateTimeSynchronizeUsage_ = zantTQDateTimeSynchronizeToNone;

    // ---- The solve (TQClosestFacilitySolver_solve.cpp).
    // The class's "Attr_", "Cutoff_" (and for incidents "TargetFacilityCount") fields into fields; each
    // missing one adds 213 and clears ok.
    [[nodiscard]] HRESULT BindLocationFields(ITable* table,
                                             std::u16string_view className,
                                             bool withTargetCount,
                                             LocationValueFields* fields,
                                             VARIANT_BOOL* ok) noexcept;
    // Both classes' records, on the network query or on the forward star; invalid ones raise 1056 unless
    // they are ignored, which makes the solution partial.
    [[nodiscard]] HRESULT LoadSolveLocations(bool onForwardStar,
                                             const LocationDefaults& incidentDefaults,
                                             const LocationDefaults& facilityDefaults,
                                             VARIANT_BOOL* partial) noexcept;
    // With a local time of day: the locations of the side where it applies in one time zone (1492 to 1495).
    [[nodiscard]] HRESULT CheckTimeZones(bool searchFromIncidents) noexcept;
    // The chunk sizes from the registry, both 0x7FFFFFFF when the solve runs in one piece.
    void DecideChunking(int32_t* incidentChunk, int32_t* facilityChunk) const noexcept;
    [[nodiscard]] HRESULT InitializeEngine(MultiAStarEngine* engine, bool travelFromSources) noexcept;

    // What the checks of the inputs hand to the core.
    struct SolvePlan {
        bool searchFromIncidents = true;
        // Invalid locations were left out.
        bool partial = false;
        int32_t incidentChunk = 0x7FFFFFFF;
        int32_t facilityChunk = 0x7FFFFFFF;
    };

    // Binds the context and checks and loads the inputs, up to the chunking decision.
    [[nodiscard]] HRESULT PrepareSolve(ISolveContext* context,
                                       IGPMessages* messages,
                                       ITrackCancel* cancelTracker,
                                       SolvePlan* plan) noexcept;
    // Whether a route index serves the solve, with its notes; then the forward star with the barriers.
    [[nodiscard]] HRESULT PrepareRouteIndex(ISolveContext* context) noexcept;
    [[nodiscard]] HRESULT CheckRouteIndexUsage(INetworkDataset* network, IGPMessages* notes) noexcept;
    // The step progressor's range for the whole core, shown.
    [[nodiscard]] HRESULT ShowProgress(IStepProgressor* progressor,
                                       const SolvePlan& plan,
                                       int32_t incidentChunks,
                                       int32_t facilityChunks,
                                       bool trueShapes) noexcept;
    // One progress text per location of the chunk [begin, end) of incidents or facilities: by its name
    // (1113) or by its running number (1125).
    [[nodiscard]] HRESULT MakeProgressTexts(bool incidents,
                                            bool byName,
                                            const HxCore::String& routesTable,
                                            int32_t begin,
                                            int32_t end,
                                            ComPtr<IStringArray>* texts) noexcept;
    // The diagnostics record (performance metrics) and the stats log's lines.
    HRESULT WriteDiagnostics(IGPMessages* messages) noexcept;
    // Searches chunk by chunk, writes each chunk's rows and shapes, and ranks the chunks' rows at the end.
    [[nodiscard]] HRESULT SolveCore(ISolveContext* context,
                                    const SolvePlan& plan,
                                    IStepProgressor* progressor,
                                    VARIANT_BOOL* missing) noexcept;
    // 1060 for every incident without a CFRoutes row; noneFound when no incident has one.
    [[nodiscard]] HRESULT ReportIncidentsWithoutRoutes(ITable* routes,
                                                       VARIANT_BOOL* someMissing,
                                                       bool* noneFound) noexcept;
    // The solve's time of day as a date, in UTC when the search side's zone converts it; -1 without one.
    [[nodiscard]] HRESULT PrepareStartTime(bool searchFromIncidents, DATE* startTime) noexcept;
    bool ImpedanceInTimeUnits() const noexcept;
    // 1128 for each side whose locations left a straight line empty.
    [[nodiscard]] HRESULT ReportEmptyGeometries(ITable* routes,
                                                VARIANT_BOOL fromEmpty,
                                                VARIANT_BOOL toEmpty) noexcept;

    // What the shapes of one chunk's rows are stored with.
    struct RouteShapeContext {
        LONG nameField = -1;
        bool measures = false;
        bool checkMeasures = false;
        double mMin = 0.0;
        double mMax = 0.0;
        HxCore::String tableName;
    };

    // The shapes of the rows the writer made in this chunk, straight or dissolved; 1127 once per solve
    // when a path could not be made.
    [[nodiscard]] HRESULT WriteRouteShapes(ISolveContext* context,
                                           TQClosestFacilityOutput& writer,
                                           bool trueShapes,
                                           bool measures,
                                           VARIANT_BOOL* fromEmpty,
                                           VARIANT_BOOL* toEmpty) noexcept;
    [[nodiscard]] HRESULT StoreRouteShape(ITable* routes,
                                          const RouteShapeContext& shapes,
                                          LONG objectId,
                                          IGeometry* shape) noexcept;

    // Solve time: recomputed by every solve.
    VARIANT_BOOL forwardStarDirection_ = VARIANT_TRUE;
    // Message 1127 was given in this solve.
    bool geometryWarningGiven_ = false;
    // The notes of the route-index check, added to the messages after the search.
    ComPtr<IGPMessages> routeIndexNotes_;
    bool routeIndexUsable_ = false;
    ComPtr<ITable> incidents_;
    ComPtr<ITable> facilities_;
    LocationValueFields incidentFields_;
    LocationValueFields facilityFields_;
    HeapArray<solver::SearchLocation> incidentLocations_;
    HeapArray<solver::SearchLocation> facilityLocations_;
};

// The stored form of a default cutoff: VT_EMPTY and VT_NULL as given, else the value as a VT_R8 of at least
// 0 (converted under the user locale). 0x8004502E when it does not convert, E_INVALIDARG below 0 or not a
// number; nothing is raised and stored is left as it was.
[[nodiscard]] HRESULT NormalizeDefaultCutoff(const VARIANT& value, HxCore::Variant* stored) noexcept;

}  // namespace meridane
