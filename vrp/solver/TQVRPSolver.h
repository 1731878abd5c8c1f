#pragma once

// TQVRPSolver: the vehicle-routing solver. It loads the VRP classes of a solve context (Orders, Depots,
// Routes, Breaks, zones, seed points, renewals, specialties and order pairs) into a problem of the VRP
// engine, runs the engine over an origin-destination cost matrix that it builds on an inner context or takes
// from its caller, and writes the solution back into the context. The shared settings, the solve skeleton
// and the base part of the persistence are TQSolver's; this class adds the VRP settings, their stream, XML
// and JSON forms, its thirteen context classes, and the engine's cancellation poll.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/interfaces/agents.h"
#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "com/clsids.h"
#include "containers/HeapArray.h"
#include "containers/Stopwatch.h"
#include "containers/StringKeyHashTable.h"
#include "resources/messages.h"
#include "route/types/TimeWindowPair.h"
#include "solver/SchemaTables.h"
#include "solver/TQSolver.h"
#include "solver/TQSolverClass.h"
#include "solver/interfaces/enumerations.h"
#include "solver/interfaces/od_cost_matrix.h"
#include "solver/interfaces/route_solver.h"
#include "solver/interfaces/time_aware_solver.h"
#include "solver/solver_messages.h"
#include "vrp/engine/ImpedanceCalc.h"
#include "vrp/engine/Interrupt.h"
#include "vrp/solver/VRPFieldIndexes.h"
#include "vrp/solver/VRPInputRecords.h"
#include "vrp/solver/VRPSolverInterfaces.h"

struct IPolyline;

namespace meridane {

namespace VRP {
class Folder;
class Qty_vector;
class Route;
struct Stop_info;
}  // namespace VRP

class TQVRPSolver final : public TQSolverClass<TQVRPSolver>,
                          public DelegatingInterface<TQVRPSolver, ITQVRPSolver>,
                          public DelegatingInterface<TQVRPSolver, ITQTimeAwareSolverSettings3>,
                          public DelegatingInterface<TQVRPSolver, ITQVRPSolverImpl> {
public:
    static constexpr const OLECHAR* kClassName = u"TQVRPSolver";
    static constexpr const CLSID& kClsid = CLSID_TQVRPSolver;
    static constexpr const OLECHAR* kName = u"Vehicle Routing Problem Solver";
    static constexpr uint16_t kDisplayNameMessage = kMsgVRPDisplayName;
    // The highest stream version Load reads (Save writes 1 to 3 by document version).
    static constexpr int16_t kStreamVersion = 3;

    enum InternalODCostMatrixType : LONG {
        kMatrixNone = 0,
        kMatrixFull = 1,
        kMatrixUpdate = 2,
    };

    // The settings' defaults.
    static constexpr LONG kDefaultTimeFieldUnits = 21;     // minutes
    static constexpr LONG kDefaultDistanceFieldUnits = 5;  // miles
    static constexpr double kDefaultRouteZonesDistancePenaltyFactor = 4.0;
    static constexpr double kDefaultRouteSeedPointsDistancePenaltyFactor = 50.0;

    // Orders, Depots, Routes, DepotVisits, Breaks, RouteZones, RouteSeedPoints, RouteRenewals, Specialties,
    // OrderPairs and the three barrier classes, with their domains.
    static const SchemaDescriptor& Schema() noexcept;

    // The engine's cancellation poll for one solve. Without a cancel tracker it never stops the engine;
    // once the tracker has answered false it stops without asking again.
    class TrackCancelInterrupt final : public VRP::Interrupt {
    public:
        explicit TrackCancelInterrupt(ITrackCancel* cancelTracker) noexcept : cancelTracker_(cancelTracker) {}

        bool poll() override;

    private:
        ComPtr<ITrackCancel> cancelTracker_;
        VARIANT_BOOL continue_ = VARIANT_TRUE;
    };

    // The code of the input rows' messages (E_FAIL).
    static constexpr uint32_t kRowMessageCode = 0x80004005;

    // The travel-cost provider of one route (ODImpedanceCalc.h).
    class ODImpedanceCalc;

    // The polygon route zones (PolygonZones.h).
    class HardPolygonZone;
    class SoftPolygonZone;

    // The calculators of the solve's routes, one per included route, owned by the solve.
    using RouteCalculators = std::vector<std::unique_ptr<ODImpedanceCalc>>;

    // What the loading steps of one solve report to the input driver. A marker holds the ObjectID of the
    // first row of its class with a dated (or an undated) time-window value, -1 for none.
    struct InputFlags {
        bool depotsInvalid = false;
        int32_t depotsDated = -1;
        int32_t depotsUndated = -1;
        bool specialtiesInvalid = false;
        bool routesInvalid = false;
        int32_t routesDated = -1;
        int32_t routesUndated = -1;
        bool routeZonesInvalid = false;
        bool routeZonesNonEmpty = false;
        bool seedPointsInvalid = false;
        bool seedPointsNonEmpty = false;
        bool ordersLeftOut = false;
        bool ordersInvalid = false;
        int32_t ordersDated = -1;
        int32_t ordersUndated = -1;
        bool barrierRowsInvalid = false;
        bool barrierLocationsInvalid = false;
        bool locatedOrdersLeftOut = false;
        bool locatedDepotsInvalid = false;
        bool locatedOrdersInvalid = false;
        // The one time zone of every depot and order, negative when they are in several.
        LONG singleTimeZone = 0;
        bool missingDepot = false;
        bool virtualStartDepot = false;
        bool breaksInvalid = false;
        int32_t breaksDated = -1;
        int32_t breaksUndated = -1;
        bool renewalsInvalid = false;
        bool orderPairsInvalid = false;
        bool preAssignmentInvalid = false;
    };

    // One end of the span of days a solve's dates cover, with the texts of the value that set it.
    struct DayRecord {
        double day = 0.0;
        HxCore::String className;
        HxCore::String rowLabel;
        HxCore::String fieldName;
    };

    // One time window as the row checks read it; the end of a window without one is the engine's open end.
    struct TimeWindowValues {
        bool hasStart = false;
        bool hasEnd = false;
        double start = 0.0;
        double end = 3.4028234663852886e38;
        double hardEnd = 3.4028234663852886e38;
    };

    // outer: the aggregating object, or null. Throws std::bad_alloc.
    explicit TQVRPSolver(IUnknown* outer);
    ~TQVRPSolver() override;

    using TQSolver::AddRef;
    using TQSolver::QueryInterface;
    using TQSolver::Release;

    // Primary slots. The solve (TQVRPSolver_solve.cpp): the classes bound and the settings checked, the
    // matrix prepared or taken, the input loaded, the engine set up and run, and the output written.
    HRESULT SolveBody(ISolveContext* context,
                      IGPMessages* messages,
                      ITrackCancel* cancelTracker,
                      VARIANT_BOOL* isPartialSolution) noexcept override;
    // Every setting to its default and the street-directions agent released; the external cost matrix stays.
    void ResetSettings() noexcept override;

    bool UsesTimeOfDay() const noexcept override { return false; }

    // ITQSolver: the base's binding, then the name references between the VRP classes registered anew.
    HRESULT Bind(ISolveContext* context, INetworkDataset* network, IGPMessages* messages) noexcept override;

    // ITQSolverImpl: a network dataset without a cost attribute in time units is refused before the context
    // is built.
    HRESULT BuildContext(INetworkDataset* network,
                         BSTR contextName,
                         LONG version,
                         VARIANT_BOOL hierarchyFlag,
                         ISolveContext** context) noexcept override;
    HRESULT BuildContext(INetworkDataset* network,
                         BSTR contextName,
                         IWorkspace* workspace,
                         ISolveContext* existing,
                         ISolveContext** context) noexcept override;

    // ITQSolverDefinition: at most one accumulate attribute; IgnoreInvalidLocations without the
    // settings-changed flag.
    HRESULT put_AccumulateAttributeNames(IStringArray* names) noexcept override;
    HRESULT put_IgnoreInvalidLocations(VARIANT_BOOL ignore) noexcept override;

    // ITQSolverTravelModeDefinition: the mode's distance attribute becomes the accumulate attribute.
    HRESULT ApplyTravelMode(ISolveContext* context, ITravelMode* travelMode) noexcept override;

    // ITQVRPSolver
    HRESULT get_InternalODCostMatrixType(LONG* type) noexcept override;
    HRESULT put_InternalODCostMatrixType(LONG type) noexcept override;
    HRESULT get_GenerateInternalRouteContext(VARIANT_BOOL* generate) noexcept override;
    HRESULT put_GenerateInternalRouteContext(VARIANT_BOOL generate) noexcept override;
    HRESULT get_ExternalODCostMatrix(ITQODCostMatrix** matrix) noexcept override;
    // A matrix whose origins and destinations differ is refused but stays set.
    HRESULT putref_ExternalODCostMatrix(ITQODCostMatrix* matrix) noexcept override;
    HRESULT get_TimeFieldUnits(LONG* units) noexcept override;
    HRESULT put_TimeFieldUnits(LONG units) noexcept override;
    HRESULT get_DistanceFieldUnits(LONG* units) noexcept override;
    HRESULT put_DistanceFieldUnits(LONG units) noexcept override;
    HRESULT get_DefaultDate(DATE* date) noexcept override;
    // Stores the whole day: a weekday 0 .. 7 or a date from 1970 to 9999.
    HRESULT put_DefaultDate(DATE date) noexcept override;
    HRESULT get_CapacityCount(LONG* count) noexcept override;
    HRESULT put_CapacityCount(LONG count) noexcept override;
    HRESULT get_TimeWindowViolationPenaltyFactor(double* factor) noexcept override;
    HRESULT put_TimeWindowViolationPenaltyFactor(double factor) noexcept override;
    HRESULT get_ExcessTransitTimePenaltyFactor(double* factor) noexcept override;
    HRESULT put_ExcessTransitTimePenaltyFactor(double factor) noexcept override;
    HRESULT get_OutputLines(LONG* lines) noexcept override;
    HRESULT put_OutputLines(LONG lines) noexcept override;

    // ITQTimeAwareSolverSettings3: only the input-date pair; the time of day is not the solver's (E_NOTIMPL).
    HRESULT get_TimeOfDay(DATE* timeOfDay) noexcept override;
    HRESULT put_TimeOfDay(DATE timeOfDay) noexcept override;
    HRESULT get_TimeOfDayUsage(ULONG* usage) noexcept override;
    HRESULT put_TimeOfDayUsage(ULONG usage) noexcept override;
    HRESULT get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept override;
    HRESULT put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept override;
    HRESULT get_InputDateTimeFieldsAreUTC(VARIANT_BOOL* areUTC) noexcept override;
    HRESULT put_InputDateTimeFieldsAreUTC(VARIANT_BOOL areUTC) noexcept override;

    // ITQVRPSolverImpl
    HRESULT GetStreetDirectionsAgent(ISolveContext* context,
                                     IStreetDirectionsAgent** agent) noexcept override;
    HRESULT get_DefaultDateWeekday(LONG* weekday) noexcept override;
    HRESULT put_DefaultDateWeekday(LONG weekday) noexcept override;

    // IDocumentVersionSupport: from document version 3 on.
    HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept override;
    HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept override;

    // IPersistStream: the version, the base part with InputDateTimeFieldsAreUTC in its property set, the VRP
    // settings and (from version 1) the street-directions agent.
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // IXMLSerialize: the base part, then the VRP settings, enumerations by name.
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;

    // IJSONObjectSerialize: "type", the base part, then the VRP settings under camelCase keys.
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override;

    // The time and distance unit checks: a unit of the right kind is taken with its factors and S_OK; any
    // other changes nothing and gives E_INVALIDARG with "Invalid argument.".
    [[nodiscard]] HRESULT ValidateTimeFieldUnits(LONG units) noexcept;
    [[nodiscard]] HRESULT ValidateDistanceFieldUnits(LONG units) noexcept;

    // The factors of the field units.
    double DaysPerTimeUnit() const noexcept { return daysPerTimeUnit_; }

    double SecondsPerTimeUnit() const noexcept { return secondsPerTimeUnit_; }

    // 365.25 days in time field units.
    double OneYearInTimeUnits() const noexcept { return oneYearInTimeUnits_; }

    double MetersPerDistanceUnit() const noexcept { return metersPerDistanceUnit_; }

    // One million kilometres in distance field units.
    double MillionKilometersInDistanceUnits() const noexcept { return millionKilometersInDistanceUnits_; }

    // ---- Input binding (TQVRPSolver_binding.cpp).
    // The first step of a solve: the context's result marked not valid, the classes and their fields
    // bound, DepotVisits emptied, and the outputs of the input rows reset (Orders and Routes only where
    // AssignmentRule is not 0). The first failure is returned; what was bound before it stays bound.
    [[nodiscard]] HRESULT BindVRPClasses(ISolveContext* context) noexcept;
    // Each class by name from the context's collection (its failure returned as given), with its table name
    // and the indexes of its fields (E_INVALIDARG with 1052 for a missing field).
    [[nodiscard]] HRESULT FindVRPClassesAndFields(ISolveContext* context) noexcept;
    // Drops the references every class of the context registered and registers the class reference table
    // on parents and children; S_FALSE without a class collection, E_INVALIDARG with 1052 for a missing
    // class, E_POINTER with 1473 for a null context.
    [[nodiscard]] HRESULT RegisterClassReferences(ISolveContext* context) noexcept;

    // The class bound last (null before the first bind), its table name and a field's index (-1 unbound).
    ITable* VRPClassTable(VRPClass vrpClass) const noexcept {
        return classes_[static_cast<size_t>(vrpClass)].Get();
    }

    std::u16string_view VRPClassName(VRPClass vrpClass) const noexcept {
        return classNames_[static_cast<size_t>(vrpClass)].View();
    }

    int32_t FieldIndex(VRPField field) const noexcept { return fieldIndexes_[field]; }

    // ---- Dates and durations in engine time (TQVRPSolver_time.cpp).
    // A date field's value v >= 0: -1.0 before 1970, 3.4028234663852886e38 after 9999, else v (a time of day
    // below 1 placed on the resolved default date, with timeOnly set) with its day widening the span of
    // the solve's days. NaN counts as before 1970.
    double ClassifyInputDate(std::u16string_view className,
                             std::u16string_view rowLabel,
                             std::u16string_view fieldName,
                             bool* timeOnly,
                             double value) noexcept;
    // A date (a time of day on the default date) in engine time: converted from local time in timeZone to
    // UTC when the input is local and the network has time zones, then rounded to the nearest whole second
    // from the engine base date. A failed conversion raises 0x8004510A with 1472 naming the row.
    [[nodiscard]] HRESULT ToEngineTime(LONG timeZone,
                                       double value,
                                       std::u16string_view className,
                                       LONG objectId,
                                       double* engineTime) noexcept;
    // The UTC date as local time in timeZone; failures as ToEngineTime's.
    [[nodiscard]] HRESULT ConvertTimeZone(
        LONG timeZone, std::u16string_view className, LONG objectId, double* local, double utc) noexcept;
    // A duration in TimeFieldUnits in engine time units, rounded up or down to the grid of 2^-k.
    double ToEngineDurationCeil(double duration) const noexcept;
    double ToEngineDurationFloor(double duration) const noexcept;

    // The date state of a solve: the default date with a weekday resolved, the span of days reset, the
    // engine base date 0.
    void BeginDateState() noexcept;

    double ResolvedDefaultDate() const noexcept { return resolvedDefaultDate_; }

    const DayRecord& EarliestDay() const noexcept { return earliestDay_; }

    const DayRecord& LatestDay() const noexcept { return latestDay_; }

    double EngineBaseDate() const noexcept { return engineBaseDate_; }

    void SetEngineBaseDate(double date) noexcept { engineBaseDate_ = date; }

    // ---- The input driver (TQVRPSolver_input.cpp).
    // Turns the input classes into the engine's problem in the folder: the per-solve state cleared, the
    // classes loaded in their order, the cross-class checks of dates and time zones, the engine windows and
    // pre-assignments, and with the internal matrix its solve. Row faults are messages; the driver fails
    // once at the end (0x800450D2 with 1165, 0x800450D3 with 1171, 0x800450D4 with 1173). ordersLeftOut
    // tells that orders were dropped under IgnoreInvalidLocations.
    [[nodiscard]] HRESULT ProcessTQClasses(VRP::Folder* folder,
                                           bool* ordersLeftOut,
                                           RouteCalculators* calculators) noexcept;
    // Step 2: 1166, 1167 and 1168 for each of Depots, Routes and Orders without rows, then 0x800450D3.
    [[nodiscard]] HRESULT CheckMandatoryClasses() noexcept;
    // Step 14: the loaders' invalid flags and zones together with seed points: 0x800450D2 with 1165.
    [[nodiscard]] HRESULT CheckInputFlags(const InputFlags& flags) noexcept;
    // Steps 15 to 17, in order, only the first failing one reporting: dated with undated windows (1172),
    // dated windows on a weekday DefaultDate (1417), dates over more than 365 days (1460), and local times
    // whose zone is ambiguous (1437, 1531).
    [[nodiscard]] HRESULT CheckDatesAndTimeZones(const InputFlags& flags) noexcept;
    // Step 18: 1169 without a route, 1170 without an order in the folder, then 0x800450D3.
    [[nodiscard]] HRESULT CheckEngineContent(const VRP::Folder& folder) noexcept;
    // The time-window pair of one row in engine time: a window from its start (0 when none) to its end
    // (open when none), the duration extending the end into a hard end (rounded down); a first window
    // followed by a second and given a null duration is hard. E_UNEXPECTED when a window is refused.
    [[nodiscard]] HRESULT PopulateTimeWindow(LONG timeZone,
                                             const VARIANT& start1,
                                             const VARIANT& end1,
                                             const VARIANT& duration1,
                                             const VARIANT& start2,
                                             const VARIANT& end2,
                                             const VARIANT& duration2,
                                             std::u16string_view className,
                                             LONG objectId,
                                             TimeWindowPair* pair) noexcept;
    // Binds the calculator of every included route to the matrix with the solve's attributes, the route's
    // delay and the time grid; the first failure is returned.
    [[nodiscard]] HRESULT InitializeRouteCalculators(ITQODCostMatrix* matrix) noexcept;

    // ---- The engine set-up (TQVRPSolver_engine.cpp).
    // The six improvement steps of the route set, the standard or the local-orders sequence by
    // OptimizeForLocalOrders; E_OUTOFMEMORY with 1042, or the engine error of the failing step.
    [[nodiscard]] HRESULT SetVRPRoutesHeuristic(VRP::Folder& folder) noexcept;
    // After loading: the folder's extent and uniform-problem flag, its objective and algorithm settings,
    // then the routes' time-window algorithm; the first failure is returned.
    [[nodiscard]] HRESULT FinishVRPFolderSetup(VRP::Folder& folder) noexcept;
    // The objective weights from the routes and the solver's factors, and the algorithm tuning from the
    // registry; an invalid record fails with the engine error of its setter.
    [[nodiscard]] HRESULT SetObjectiveParameters(VRP::Folder& folder) noexcept;
    // Every route's sequence emptied and given the algorithm its windows need; E_OUTOFMEMORY with 1042 when
    // one cannot be made (that route keeps its old algorithm).
    [[nodiscard]] HRESULT SetTimeWindowAlgorithm(VRP::Folder& folder) noexcept;
    // 0 none, 1 soft, 2 hard or 3 two-phase, from the windows of orders, depots and breaks.
    uint32_t ChooseTimeWindowAlgorithm(const VRP::Folder& folder) const noexcept;
    // Identical routes, and orders that only deliver in the first dimension, without windows or partners.
    static bool IsUniformProblem(const VRP::Folder& folder) noexcept;

    // ---- Solve statistics (TQVRPSolver_diagnostics.cpp).
    // After a solve that wrote its output: the phase times as performance metrics (30210, with the metrics
    // flag), a diagnostics record with the engine's records (30211, DiagnosticLevel >= 1), a line appended to
    // LogFolder + LogFile (>= 3) and the clustering debug classes (>= 4 with the local-orders mode). Every
    // failure is ignored.
    void WriteSolveDiagnostics(ISolveContext* context) noexcept;
    // The classes Nodes, Edges, MSTEdges and RNEdges made again in the log folder and filled from the
    // engine's nodes.txt, edges.txt, mst_edges.txt and rn_edges.txt there; the first failure is returned.
    [[nodiscard]] HRESULT WriteDebugClasses(ISolveContext* context) noexcept;

    // ---- The engine run (TQVRPSolver_run.cpp).
    // Runs the set-up problem: the routes checked in their empty state, the pre-assigned stops loaded as the
    // initial solution, the other orders inserted and the solution improved (not with InsertionOnly). The
    // progressor, when given, steps through 0 .. 3. 0x800450DB with 1307 when pre-assigned stops violate
    // constraints (routes without violations stay loaded), E_ABORT with 1053 when cancelled.
    [[nodiscard]] HRESULT SolveVRP(VRP::Folder& folder, IStepProgressor* progressor) noexcept;
    // One pass of the run from the unassigned folder: S_OK when it ends the run, S_FALSE when No U-turn
    // sides were fixed and the next pass must start.
    [[nodiscard]] HRESULT RunPass(VRP::Folder& folder, IStepProgressor* progressor, bool first) noexcept;
    // LoadPreAssigned for a pass after the first, whose row messages the first pass already added.
    [[nodiscard]] HRESULT ReloadPreAssigned() noexcept;
    // Each route without orders laid out empty and taken back; a violation marks its row and adds its
    // messages, and any gives 0x800450DA with 1300.
    [[nodiscard]] HRESULT CheckRoutesInEmptyState(VRP::Folder& folder) noexcept;
    // The pre-assigned orders, sequenced renewals and sequenced breaks of each route, checked and loaded; a
    // route with a violation is marked and left empty.
    [[nodiscard]] HRESULT LoadPreAssigned() noexcept;
    // The orders without a route, and those that keep only their route, inserted over every route.
    [[nodiscard]] HRESULT InsertNonPreAssigned(VRP::Folder& folder) noexcept;
    // The orders that may move, improved over every route; orders that keep their route locked to it.
    [[nodiscard]] HRESULT ImproveRoutes(VRP::Folder& folder) noexcept;

    // ---- The side of the street of No U-turn orders, fixed between passes (TQVRPSolver_nouturn.cpp).
    // Each route of the folder whose pre-assigned stops loaded and that holds a No U-turn order, scheduled
    // as a whole; changed is set when a side was fixed on any route (the caller clears it).
    [[nodiscard]] HRESULT ResolveNoUTurnAssignedOrders(VRP::Folder& folder, bool* changed) noexcept;
    // Chooses the side of every No U-turn order of the route at once through the time-window scheduler
    // over the legs of all side combinations; changed tells whether the sides and nodes were written.
    [[nodiscard]] HRESULT ResolveNoUTurnOrdersOnRoute(VRP::Route& route, bool* changed) noexcept;
    // Fixes routed No U-turn orders to the side with the shorter way between their neighbours: with all
    // false only those whose gain reaches the threshold, else every one. Adds the fixed orders to count.
    [[nodiscard]] HRESULT LockDownNoUTurnAssignedOrders(bool all, int32_t* count) noexcept;
    // Whether an order on a route still has the No U-turn curb approach.
    bool HasRoutedNoUTurnOrders() const noexcept;

    // The inner solvers' route-index messages under one heading, a repeat of the OD solver's left out.
    [[nodiscard]] HRESULT AddRouteIndexMessages() noexcept;

    // The time the last solve spent inserting and improving, over every pass.
    double InsertionSeconds() const noexcept { return insertionTimer_.Seconds(); }

    double ImprovementSeconds() const noexcept { return improvementTimer_.Seconds(); }

    // ---- The output entries the solve calls; the output writer defines them.
    // Unrouted orders given their final values and the rows the writer fills afresh cleared; tells whether
    // any order is routed and whether any stayed unrouted.
    [[nodiscard]] HRESULT InitializeOutput(bool preAssignmentFailed,
                                           bool* someOrderRouted,
                                           bool* someOrderUnrouted) noexcept;
    // The engine's solution written into the context's classes.
    [[nodiscard]] HRESULT CopyVRPOutput(ISolveContext* context) noexcept;

    // Where each reported break stands, one entry per break in output order: its ObjectID, network
    // location, point and time zone (TQVRPSolver_breakplacement.cpp).
    struct BreakPlaces {
        std::vector<int32_t> objectIds;
        std::vector<ComPtr<INetworkLocation>> locations;
        std::vector<ComPtr<IGeometry>> shapes;
        std::vector<LONG> timeZones;
    };

    // A break at a stop, or any break without an internal route context, takes the place of its neighbouring
    // stop; a break partway along a leg is placed where the internal route between the leg's stops reaches
    // the break's share of its impedance, and the internal route context is emptied again.
    [[nodiscard]] HRESULT FindBreaksTQLocation(BreakPlaces* places) noexcept;
    // The ViolatedConstraints value of engine violation bits.
    static int32_t ViolatedConstraintsFromEngineBits(uint32_t bits) noexcept;

    // ---- The output writer (TQVRPSolver_output.cpp).
    // The 13 values of one reported stop, with the route's running sums.
    struct VisitValues {
        double fromPrevTravelTime = 0.0;
        double fromPrevDistance = 0.0;
        double cumulTravelTime = 0.0;
        double cumulDistance = 0.0;
        double cumulTime = 0.0;
        double arriveTime = 0.0;
        double departTime = 0.0;
        double arriveTimeUTC = 0.0;
        double departTimeUTC = 0.0;
        double waitTime = 0.0;
        double violationTime = 0.0;
        double cumulWaitTime = 0.0;
        double cumulViolationTime = 0.0;
        double serviceTime = 0.0;
    };

    // A route's service times by kind of visit, in TimeFieldUnits, and its renewal visits.
    struct RouteSums {
        double orderService = 0.0;
        double breakService = 0.0;
        double renewalService = 0.0;
        int32_t renewalCount = 0;
    };

    // The text of a quantity vector: each entry "%lf", separated by single spaces.
    [[nodiscard]] static HRESULT FormatQuantities(const VRP::Qty_vector& vector,
                                                  HxCore::String* text) noexcept;
    // A renewal visit's sequence appended to its row's Sequences (the row not stored).
    [[nodiscard]] HRESULT AppendRenewalSequence(int32_t sequence, IRow* row) noexcept;
    // The visit values of a stop after the ones before it on its route; local times in timeZone.
    [[nodiscard]] HRESULT ComputeVisitValues(const VRP::Stop_info& info,
                                             LONG timeZone,
                                             std::u16string_view className,
                                             LONG objectId,
                                             VisitValues* visit) noexcept;
    // A dynamic seed point's feature moved to the centre of its route's orders (emptied without one) and
    // stored; a static one is left as it is.
    [[nodiscard]] HRESULT UpdateDynamicSeedPoint(const VRP::Route& route,
                                                 ISpatialReference* reference,
                                                 IFeature* feature) noexcept;

    // The specialty-name table of the solve: upper-case name to specialty id.
    const StringKeyHashTable<int32_t>& SpecialtyNames() const noexcept { return specialtyNames_; }

    // The insert cursors and row buffers of the internal OD Origins and Destinations, through which the
    // loaders add the located depots and orders; all null with an external matrix.
    struct InternalODInserts {
        ComPtr<ICursor> origins;
        ComPtr<IRowBuffer> originBuffer;
        ComPtr<ICursor> destinations;
        ComPtr<IRowBuffer> destinationBuffer;
    };

    void UseInternalODInserts(InternalODInserts inserts) noexcept { internalODInserts_ = std::move(inserts); }

    // The loaders' tables of one solve, by ObjectID; the location records ordered by source id, then source
    // ObjectID.
    using LocationKey = std::pair<int32_t, int32_t>;

    const std::map<int32_t, VRPDepotRecord>& DepotRecords() const noexcept { return depotRecords_; }

    const std::map<int32_t, VRPRouteRecord>& RouteRecords() const noexcept { return routeRecords_; }

    const std::map<int32_t, VRPOrderRecord>& OrderRecords() const noexcept { return orderRecords_; }

    const std::multimap<LocationKey, VRPLocationRecord>& LocationRecords() const noexcept {
        return locationRecords_;
    }

    // The RouteRenewals rows with valid Sequences, and one entry per position they name, in the order read.
    const std::vector<int32_t>& RenewalObjectIds() const noexcept { return renewalObjectIds_; }

    const std::vector<VRPRenewalSequence>& RenewalSequences() const noexcept { return renewalSequences_; }

    // The orders of the engine sorted for the pre-assigned loading, the index of the first with a route
    // (the list's length for none), and whether a No U-turn order is on the internal matrix.
    const HeapArray<const VRPOrderRecord*>& PreAssignedOrders() const noexcept { return preAssignedOrders_; }

    size_t FirstPreAssignedIndex() const noexcept { return firstPreAssigned_; }

    bool HasNoUTurnOrders() const noexcept { return noUTurnOrders_; }

    const StringKeyHashTable<int32_t>& DepotNames() const noexcept { return depotNames_; }

    const StringKeyHashTable<int32_t>& RouteNames() const noexcept { return routeNames_; }

    const StringKeyHashTable<int32_t>& OrderNames() const noexcept { return orderNames_; }

    // ObjectID of an internal OD origin row to the depot's or order's ObjectID.
    const std::map<int32_t, int32_t>& OriginDepots() const noexcept { return originDepots_; }

    const std::map<int32_t, int32_t>& OriginOrders() const noexcept { return originOrders_; }

    // Adds a located row to the internal OD inputs: an origin and a destination with its shape, location,
    // CurbApproach and Name, and for No U-turn (3) two more of each, with curb approaches 2 and 1. originOid
    // receives the first origin's ObjectID. A failing host call returns its HRESULT.
    [[nodiscard]] HRESULT AddInternalODLocation(IRow* row,
                                                INetworkLocation* location,
                                                const VARIANT& curbApproach,
                                                const VARIANT& name,
                                                int32_t* originOid) noexcept;
    // Every Barriers row whose location step found no network element (Status 2) gets 1175 and sets
    // notLocated; rows are not changed.
    [[nodiscard]] HRESULT CheckBarrierLocations(bool* notLocated) noexcept;
    // A location record of a depot (orderOid -1) or an order (depotOid -1) on the external matrix path.
    [[nodiscard]] HRESULT AddExternalLocationRecord(int32_t depotOid,
                                                    int32_t orderOid,
                                                    INetworkLocation* location,
                                                    int32_t curbApproach) noexcept;

    // ---- The inner solves (TQVRPSolver_internalod.cpp, TQVRPSolver_internalroute.cpp).
    // Bind's and BuildContext's agent step: the solver's street-directions agent, made on first use, bound
    // to the network and to a reference to the context. E_INVALIDARG with 1052 for a null argument; a
    // failure to make the agent is returned and leaves the solver without one.
    [[nodiscard]] HRESULT AttachStreetDirectionsAgent(INetworkDataset* network,
                                                      ISolveContext* context) noexcept;
    // Before the inner contexts are prepared: the state of the agent of the internal route context that
    // the context's earlier result keeps flows back into the solver's agent.
    [[nodiscard]] HRESULT PrepareStreetDirectionsAgent(ISolveContext* context) noexcept;
    // Creates or reuses (through the context's TQVRPResult) the internal OD and route contexts with their
    // solvers, empties both inner message lists, decides the route-index use for both solvers and marks
    // the earlier result not valid. 0x800450D4 with 1173 or 0x800450E5 with 1363 when an inner context
    // cannot be had.
    [[nodiscard]] HRESULT PrepareInternalContexts(ISolveContext* context) noexcept;
    // The external-matrix path: the context's result detached and every inner object released.
    [[nodiscard]] HRESULT ReleaseInternalContexts(ISolveContext* context) noexcept;
    // Copies the definition settings, barrier classes of context and overrides onto target.
    [[nodiscard]] HRESULT CopySolverDefinition(ISolveContext* context,
                                               ITQSolverDefinition* target,
                                               VARIANT_BOOL ignoreInvalidLocations,
                                               VARIANT_BOOL useHierarchy) noexcept;
    // After the matrix is bound: a new TQVRPResult on a context without one, not valid, holding the
    // internal OD context.
    [[nodiscard]] HRESULT CreateVRPResult(ISolveContext* context) noexcept;
    // After the output: the result valid, keeping the internal route context only when its Stops hold rows.
    [[nodiscard]] HRESULT MarkVRPResultAsValid(ISolveContext* context) noexcept;
    // The internal route solver, context, classes and field indexes released; always S_OK.
    HRESULT ReleaseInternalObjects() noexcept;

    ITQODCostMatrixSolverImpl* InternalODSolver() const noexcept { return internalODSolver_.Get(); }

    ISolveContext* InternalODContext() const noexcept { return internalODContext_.Get(); }

    ITable* InternalOrigins() const noexcept { return internalOrigins_.Get(); }

    ITable* InternalDestinations() const noexcept { return internalDestinations_.Get(); }

    IGPMessages* InternalODMessages() const noexcept { return internalODMessages_.Get(); }

    IGPMessages* InternalRouteMessages() const noexcept { return internalRouteMessages_.Get(); }

    ITQRouteSolver2* InternalRouteSolver() const noexcept { return internalRouteSolver_.Get(); }

    ISolveContext* InternalRouteContext() const noexcept { return internalRouteContext_.Get(); }

    ITable* InternalStops() const noexcept { return internalStops_.Get(); }

    ITable* InternalRoutes() const noexcept { return internalRoutes_.Get(); }

    ITable* InternalBarriers() const noexcept { return internalBarriers_.Get(); }

    // The internal Stops fields in the order of InternalStopField, the Routes' FirstStopID and the
    // Barriers' CurbApproach; -1 when unknown.
    enum InternalStopField : int32_t {
        kStopName,
        kStopCurbApproach,
        kStopRouteName,
        kStopSequence,
        kStopTimeWindowStart,
        kStopTimeWindowEnd,
        kStopImpedance,
        kStopFieldCount
    };

    int32_t InternalStopFieldIndex(InternalStopField field) const noexcept { return stopFields_[field]; }

    int32_t InternalRoutesFirstStopField() const noexcept { return routesFirstStopField_; }

    int32_t InternalBarriersCurbField() const noexcept { return barriersCurbField_; }

    // Whether both inner solvers may use the route index.
    bool RouteIndexUsed() const noexcept { return routeIndexUsed_; }

    // The located depots and orders after the inner OD solver's locate step: their statuses copied back
    // (1175, 1176), their time zones and the No U-turn orders' kept sides.
    [[nodiscard]] HRESULT CopyOriginsStatusToDepotsAndOrders(InputFlags* flags) noexcept;
    // Every engine depot and order takes its index in the matrix as its node.
    [[nodiscard]] HRESULT SetDepotNodeIDs(ITQODCostMatrix* matrix) noexcept;
    [[nodiscard]] HRESULT SetOrderNodeIDs(ITQODCostMatrix* matrix) noexcept;

    // ---- The row rules the loaders share (TQVRPSolver_rowrules.cpp).
    // A row's message: the string-table text with its inserts, code E_FAIL and type 50.
    template <typename... Args>
    [[nodiscard]] HRESULT AddRowMessage(uint16_t id, const Args&... inserts) noexcept {
        return AddFormattedSolverWarning(messages_.Get(), kRowMessageCode, id, inserts...);
    }

    // Reads the rows of one input class for its loader: each row's ObjectID and label, its fields (each read
    // releasing what the value held before), and its faults as row messages naming the class and the row.
    // It keeps the class's first rows with dated and with undated values for the mixed-dates message.
    class RowReader {
    public:
        RowReader(TQVRPSolver& solver, VRPClass vrpClass) noexcept;

        // The class's rows from the first; E_UNEXPECTED with its message without the table or the folder.
        [[nodiscard]] HRESULT Open() noexcept;
        // The next row with its ObjectID: S_OK, or S_FALSE after the last. The row's invalid mark cleared.
        [[nodiscard]] HRESULT Next() noexcept;
        // The Name step of the current row (TakeRowName), which sets the label.
        [[nodiscard]] HRESULT TakeName(VRPField nameField,
                                       bool storeStatus,
                                       bool refuseWhiteSpace,
                                       StringKeyHashTable<int32_t>* names,
                                       bool* accepted) noexcept;
        // One field of the current row.
        [[nodiscard]] HRESULT Read(VRPField field, HxCore::Variant* value) noexcept;
        // The row's message under the class name and label; Fault also marks the row invalid.
        [[nodiscard]] HRESULT Message(uint16_t id) noexcept;
        [[nodiscard]] HRESULT Fault(uint16_t id) noexcept;

        bool Invalid() const noexcept { return invalid_; }

        void SetInvalid(bool invalid) noexcept { invalid_ = invalid; }

        // Keeps the current row as the class's first dated or undated one, where the markers hold none yet.
        [[nodiscard]] HRESULT NoteDates(bool dated,
                                        bool undated,
                                        int32_t* firstDated,
                                        int32_t* firstUndated) noexcept;
        // After the last row: a class with both kinds gets the mixed-dates message (1416) naming the
        // two rows, and classInvalid set.
        [[nodiscard]] HRESULT CheckMixedDates(int32_t firstDated,
                                              int32_t firstUndated,
                                              bool* classInvalid) noexcept;

        IRow* Row() const noexcept { return row_.Get(); }

        LONG ObjectId() const noexcept { return oid_; }

        std::u16string_view ClassName() const noexcept { return solver_.VRPClassName(class_); }

        // The label the row's messages name; a class without a Name step writes its own.
        HxCore::String& Label() noexcept { return label_; }

    private:
        TQVRPSolver& solver_;
        VRPClass class_;
        ComPtr<ICursor> cursor_;
        ComPtr<IRow> row_;
        LONG oid_ = 0;
        HxCore::String label_;
        bool invalid_ = false;
        HxCore::String datedLabel_;
        HxCore::String undatedLabel_;
    };

    // Checks one window of a row: start (VT_DATE), end (VT_DATE) and, given as VT_R8 in TimeFieldUnits, the
    // duration that extends the end into a hard end. Each fault adds its message and sets invalid, which
    // is never cleared; a valid start or end names its field as dated or undated. Other Variant types are
    // absent. Fails only when a message cannot be added. Field names must outlive the caller's use of
    // datedField and undatedField.
    [[nodiscard]] HRESULT ValidateTimeWindowFields(std::u16string_view className,
                                                   std::u16string_view rowLabel,
                                                   const VARIANT& start,
                                                   const VARIANT& end,
                                                   const VARIANT& duration,
                                                   std::u16string_view startField,
                                                   std::u16string_view endField,
                                                   const char16_t* durationField,
                                                   TimeWindowValues* window,
                                                   bool* invalid,
                                                   std::u16string_view* datedField,
                                                   std::u16string_view* undatedField) noexcept;
    // The two windows of an order or a depot, then the rules between them (1190, 1513, 1193 and the
    // warning 1514). A depot passes 0.0 durations without field names.
    [[nodiscard]] HRESULT ValidateTimeWindowPair(std::u16string_view className,
                                                 std::u16string_view rowLabel,
                                                 const VARIANT& start1,
                                                 const VARIANT& end1,
                                                 const VARIANT& duration1,
                                                 const VARIANT& start2,
                                                 const VARIANT& end2,
                                                 const VARIANT& duration2,
                                                 const char16_t* duration1Field,
                                                 const char16_t* duration2Field,
                                                 TimeWindowValues* window1,
                                                 TimeWindowValues* window2,
                                                 bool* invalid,
                                                 bool* hasDated,
                                                 bool* hasUndated) noexcept;
    // The point barriers on the internal-matrix path: an unlocated row gets Status 1 and 1174, a
    // CurbApproach outside 0 .. 2 Status 4 and 1177; invalid tells whether any did.
    [[nodiscard]] HRESULT ValidateBarrierRows(bool* invalid) noexcept;

    // ---- Settings validation (TQVRPSolver_validation.cpp).
    // Checks what the base's attribute checks leave: a time impedance, one distance accumulate attribute,
    // DefaultDate, the choice of matrix and an external matrix's fit. Every problem adds its message and
    // clears valid; only host failures and failed messages end the step. Sets the engine's unit factors.
    [[nodiscard]] HRESULT ValidateVRPSettings(ISolveContext* context, VARIANT_BOOL* valid) noexcept;
    // The coordinate-system kind and unit factor of the context's spatial reference.
    [[nodiscard]] HRESULT SetSpatialUnitFactor(ISolveContext* context) noexcept;

    LONG ImpedanceUnits() const noexcept { return impedanceUnits_; }

    double EngineTimeUnitsPerDay() const noexcept { return engineTimeUnitsPerDay_; }

    double EngineTimeUnitsPerSecond() const noexcept { return engineTimeUnitsPerSecond_; }

    int32_t GridExponent() const noexcept { return gridExponent_; }

    double EngineTimeDivisor() const noexcept { return engineTimeDivisor_; }

    // Null when the solve has no accumulate attribute.
    BSTR DistanceAttributeName() const noexcept { return distanceAttributeName_.Get(); }

    LONG DistanceUnits() const noexcept { return distanceUnits_; }

    double DistanceFieldUnitsPerEngineUnit() const noexcept { return distanceFieldUnitsPerEngineUnit_; }

    double EngineDistanceUnitsPerMeter() const noexcept { return engineDistanceUnitsPerMeter_; }

    // 1 for a projected coordinate system, else 0.
    uint32_t CoordinateSystemKind() const noexcept { return coordinateSystemKind_; }

    // Metres (projected) or radians (geographic) per coordinate unit; -1.0 for any other reference.
    double UnitFactor() const noexcept { return unitFactor_; }

    // A network dataset (null passes) needs a cost attribute in seconds, minutes, hours or days; else
    // 0x800450E8 with its message.
    [[nodiscard]] HRESULT CheckTimeCostAttribute(INetworkDataset* network) noexcept;

    // The street-directions agent of a VRP result's internal route context (none for a null result or one
    // without that context).
    [[nodiscard]] HRESULT GetResultStreetDirectionsAgent(ITQVRPResult* result, ITQAgent** agent) noexcept;
    // The context's agent under the street-directions agent's name, or none.
    [[nodiscard]] HRESULT GetContextStreetDirectionsAgent(ISolveContext* context, ITQAgent** agent) noexcept;

    // An internal inconsistency: "<text> (TQVRPSolver, line <line>)" (text null: "Error encountered") raised
    // with hr against ITQSolver; returns hr.
    static HRESULT FormatVRPError(HRESULT hr, const char* text, int32_t line) noexcept;
    // A failure of the engine: "<text> (TQVRPSolver, line <line>, error status <status>)" (text null: "VRP
    // engine error encountered") raised with 0x800450D5 against ITQSolver; returns 0x800450D5.
    static HRESULT FormatVRPEngineError(int32_t status, const char* text, int32_t line) noexcept;

private:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

    // The output writer's steps (TQVRPSolver_output.cpp).
    struct OutputState {
        ComPtr<ISpatialReference> reference;
        ComPtr<ICursor> depotVisits;
        ComPtr<IRowBuffer> depotVisitsBuffer;
        ComPtr<IFeatureBuffer> depotVisitsFeature;
        bool diagnostics = false;
        // The internal route's feed: null without an internal route context or without output lines.
        ComPtr<ICursor> stops;
        ComPtr<IRowBuffer> stopsBuffer;
        ComPtr<IFeatureBuffer> stopsFeature;
        ComPtr<INetworkLocationRow> stopsLocation;
        ComPtr<ITQRouteSolverImpl> routeSolver;
        // Each fed route's ObjectID and its first internal stop's.
        std::vector<int32_t> routeIds;
        std::vector<int32_t> firstStops;
        // The places of the reported breaks and the next one to take.
        BreakPlaces breaks;
        size_t nextBreak = 0;
        // False on the pass that only feeds the internal route: the rows are written on a later pass.
        bool writeRows = true;
        // Whether the internal route was solved, so that its shapes go to the routes once written.
        bool routeContextSolved = false;
    };

    struct RouteWalk {
        const VRP::Route* route = nullptr;
        const VRPRouteRecord* record = nullptr;
        const VARIANT* routeName = nullptr;
        LONG startZone = -1;
        LONG endZone = -1;
        int32_t sequence = 0;
        int32_t breakIndex = 0;
        bool virtualStart = false;
        // Stop 0's arrival in engine time.
        double routeStart = 0.0;
        VisitValues visit;
        RouteSums sums;
        // The (x, y) of the stops with a shape, for straight lines.
        std::vector<double> points;
    };

    // Break placement (TQVRPSolver_breakplacement.cpp).
    struct PartwayBreak {
        int32_t objectId = -1;
        double fraction = 0.0;
        // The first stop row of the break's two-stop internal route.
        int32_t firstStop = -1;
    };

    struct BreakFeed {
        ComPtr<ICursor> stops;
        ComPtr<IRowBuffer> buffer;
        ComPtr<IFeatureBuffer> feature;
        std::vector<PartwayBreak> partway;
    };

    struct TraversalFields {
        std::u16string cumulName;
        LONG routeId = -1, eid = -1, attr = -1, cumul = -1;
        LONG sourceId = -1, sourceOid = -1, fromPosition = -1, toPosition = -1;
    };

    [[nodiscard]] HRESULT FindNonBreakStop(const VRP::Route& route,
                                           int32_t position,
                                           bool forward,
                                           VRP::Stop_info* info) noexcept;
    // What a break takes from the stop next to it: shape, name, curb approach, location and zone.
    [[nodiscard]] HRESULT ReadRowAroundBreak(const VRP::Route& route,
                                             const VRP::Stop_info& stop,
                                             ComPtr<IGeometry>* shape,
                                             HxCore::Variant* name,
                                             HxCore::Variant* curbApproach,
                                             ComPtr<INetworkLocation>* location,
                                             LONG* zone) noexcept;
    [[nodiscard]] HRESULT FindBreakPlace(const VRP::Route& route,
                                         int32_t index,
                                         BreakFeed* feed,
                                         BreakPlaces* places) noexcept;
    [[nodiscard]] HRESULT AppendBreakPlace(int32_t breakOid,
                                           ComPtr<INetworkLocation> location,
                                           ComPtr<IGeometry> shape,
                                           LONG zone,
                                           BreakPlaces* places) noexcept;
    [[nodiscard]] HRESULT SolveBreakRoutes() noexcept;
    [[nodiscard]] HRESULT FindTraversalFields(ITraversalResult* traversal,
                                              IFeatureClass* edges,
                                              TraversalFields* fields) noexcept;
    [[nodiscard]] HRESULT PlacePartwayBreaks(const std::vector<PartwayBreak>& partway,
                                             BreakPlaces* places) noexcept;
    [[nodiscard]] HRESULT PlacePartwayBreak(const PartwayBreak& entry,
                                            LONG routeOid,
                                            double target,
                                            ITraversalResult* traversal,
                                            IFeatureClass* edges,
                                            ILocator* locator,
                                            const TraversalFields& fields,
                                            BreakPlaces* places) noexcept;
    [[nodiscard]] HRESULT ReadTraversedSource(ITraversalResult* traversal,
                                              int32_t sourceId,
                                              int32_t sourceOid,
                                              ComPtr<IPolyline>* shape) noexcept;

    [[nodiscard]] HRESULT InitializeOrdersOutput(bool preAssignmentFailed,
                                                 bool* someOrderRouted,
                                                 bool* someOrderUnrouted) noexcept;
    VRP::Folder* SolvedFolder() const noexcept;
    [[nodiscard]] HRESULT InitializeRoutesOutput(const VRP::Folder& folder) noexcept;
    [[nodiscard]] HRESULT InitializeRenewalsOutput() noexcept;
    [[nodiscard]] HRESULT ToOutputDates(double engineTime,
                                        LONG timeZone,
                                        std::u16string_view className,
                                        LONG objectId,
                                        double* local,
                                        double* utc) noexcept;
    [[nodiscard]] HRESULT PopulateOrdersRow(IRow* row,
                                            const VARIANT& routeName,
                                            int32_t sequence,
                                            const VisitValues& visit,
                                            const VRPOrderRecord& record,
                                            bool diagnostics) noexcept;
    [[nodiscard]] HRESULT PopulateBreaksRow(IRow* row,
                                            int32_t sequence,
                                            double relativePosition,
                                            const VisitValues& visit) noexcept;
    [[nodiscard]] HRESULT PopulateDepotVisitsRow(IRowBuffer* buffer,
                                                 const VARIANT& depotName,
                                                 int32_t visitType,
                                                 const VARIANT& routeName,
                                                 int32_t sequence,
                                                 const VisitValues& visit,
                                                 const VRP::Qty_vector& loaded,
                                                 const VRP::Qty_vector& unloaded) noexcept;
    // The depot's shape, name, curb approach, location (when asked) and window (0 or 1; other values read
    // none); E_FAIL when the row is missing.
    [[nodiscard]] HRESULT ReadDepotsRow(int32_t depotOid,
                                        int32_t window,
                                        ComPtr<IGeometry>* shape,
                                        HxCore::Variant* name,
                                        ComPtr<INetworkLocation>* location,
                                        HxCore::Variant* curbApproach,
                                        HxCore::Variant* windowStart,
                                        HxCore::Variant* windowEnd) noexcept;
    [[nodiscard]] HRESULT FeedInternalStop(int32_t position,
                                           const VRP::Stop_info& info,
                                           IGeometry* shape,
                                           INetworkLocation* location,
                                           const VARIANT& curbApproach,
                                           const VARIANT& name,
                                           const VARIANT& windowStart,
                                           const VARIANT& windowEnd,
                                           OutputState* state,
                                           RouteWalk* walk) noexcept;
    [[nodiscard]] HRESULT LegDelayShare(int32_t position,
                                        const VRP::Stop_info& info,
                                        const RouteWalk& walk,
                                        double* share) noexcept;
    [[nodiscard]] HRESULT PopulateInternalStopRow(INetworkLocation* location,
                                                  const VARIANT& curbApproach,
                                                  const VARIANT& name,
                                                  int32_t sequence,
                                                  const VARIANT& windowStart,
                                                  const VARIANT& windowEnd,
                                                  double service,
                                                  IRowBuffer* buffer) noexcept;
    // Solves the internal route context fed from the solution.
    [[nodiscard]] HRESULT SolveRouteContext() noexcept;
    // For true shapes, gives each VRP route its internal route's shape, matched by the first internal stop;
    // then reports the soft restrictions the internal routes traversed.
    [[nodiscard]] HRESULT CopyRouteContextShapes(const std::vector<int32_t>& routeIds,
                                                 const std::vector<int32_t>& firstStops) noexcept;
    [[nodiscard]] HRESULT PopulateRoutesRow(const VRPRouteRecord& record,
                                            const RouteSums& sums,
                                            LONG startZone,
                                            LONG endZone,
                                            IFeature* feature) noexcept;
    [[nodiscard]] HRESULT StopZone(const VRP::Route& route, const VRP::Stop_info& info, LONG* zone) noexcept;
    [[nodiscard]] HRESULT FindRouteZone(const VRP::Route& route, bool atStart, LONG* zone) noexcept;
    [[nodiscard]] HRESULT OpenOutput(ISolveContext* context, OutputState* state) noexcept;
    // Everything of the output that can be cancelled, before any row is written: the break placement and
    // the internal route, fed from the solution and solved.
    [[nodiscard]] HRESULT PrepareVRPOutput(ISolveContext* context, OutputState* state) noexcept;
    // The rows written from the solution, then the internal route's shapes.
    [[nodiscard]] HRESULT WriteVRPOutput(OutputState* state) noexcept;
    [[nodiscard]] HRESULT CopyRouteOutput(const VRP::Route& route, OutputState* state) noexcept;
    [[nodiscard]] HRESULT CopyStopOutput(int32_t position,
                                         const VRP::Stop_info& info,
                                         OutputState* state,
                                         RouteWalk* walk) noexcept;
    [[nodiscard]] HRESULT MakeStraightLines(const std::vector<double>& points,
                                            OutputState* state,
                                            ComPtr<IGeometry>* line) noexcept;

    [[nodiscard]] HRESULT AttachBuiltContext(INetworkDataset* network, ISolveContext** context) noexcept;
    // Raises one of the solver's own setting errors against ITQVRPSolver.
    HRESULT RaiseSettingError(HRESULT hr, uint16_t id) noexcept;
    // The VRP settings at their defaults, with the factors of the default units.
    void SetDefaultSettings() noexcept;
    // The values of the settings validation and the date state at their unknown values.
    void ResetSolveValues() noexcept;
    // The driver's failure hr with its message against ITQVRPSolver.
    HRESULT RaiseInputError(HRESULT hr, uint16_t id) noexcept;
    // A printf-style text of the string table with one class name, as a row message.
    [[nodiscard]] HRESULT AddClassMessage(uint16_t id, std::u16string_view className) noexcept;
    // The solve's steps after loading: the input's failure with the context's result detached, the
    // features this build refuses (E_NOTIMPL), the routes' calculators bound to the matrix, and the
    // output with the solve's closing notes.
    [[nodiscard]] HRESULT DetachResultAfterFailedInput(ISolveContext* context, HRESULT failure) noexcept;
    [[nodiscard]] HRESULT BindMatrix(ISolveContext* context) noexcept;
    [[nodiscard]] HRESULT WriteSolveOutput(ISolveContext* context,
                                           bool preAssignmentFailed,
                                           bool partialInput,
                                           VARIANT_BOOL* isPartialSolution) noexcept;
    // A string-table text as a warning of the solve with that code.
    [[nodiscard]] HRESULT AddSolveNote(uint32_t code, uint16_t id) noexcept;
    // The engine run's steps: one route's pre-assigned stops listed and checked (the list may throw
    // std::bad_alloc), then loaded when they passed.
    struct PreAssignedRoute;
    void AddBreaksBefore(int32_t sequence, PreAssignedRoute* plan);
    [[nodiscard]] HRESULT PlanPreAssignedRoute(size_t first, size_t end, PreAssignedRoute* plan);
    [[nodiscard]] HRESULT LoadPreAssignedRoute(PreAssignedRoute* plan) noexcept;
    // Writes a ViolatedConstraints value into a row and stores it.
    [[nodiscard]] HRESULT WriteViolatedConstraints(VRPClass vrpClass,
                                                   int32_t objectId,
                                                   VRPField field,
                                                   int32_t value) noexcept;
    // The per-solve state of the loaders emptied.
    void ClearInputState() noexcept;
    // The loading steps of the classes. Those whose classes are not read yet leave the problem and the
    // flags as they are.
    [[nodiscard]] HRESULT ProcessDepots(InputFlags* flags) noexcept;
    [[nodiscard]] HRESULT ProcessSpecialties(InputFlags* flags) noexcept;
    [[nodiscard]] HRESULT ProcessRoutes(RouteCalculators* calculators, InputFlags* flags) noexcept;
    [[nodiscard]] HRESULT ProcessRouteZones(InputFlags* flags) noexcept;
    [[nodiscard]] HRESULT ProcessRouteSeedPoints(InputFlags* flags) noexcept;
    [[nodiscard]] HRESULT ProcessOrders(InputFlags* flags) noexcept;
    [[nodiscard]] HRESULT SetExternalTimeZonesForDepotsAndOrders(InputFlags* flags) noexcept;
    // The network elements of one source's locations and their time zones: the element under each location,
    // the lower EID where two edges share its position.
    [[nodiscard]] HRESULT FindExternalLocationElements(int32_t sourceId, IOidSet* oids) noexcept;
    [[nodiscard]] HRESULT PrepareInternalLocations(InputFlags* flags) noexcept;
    [[nodiscard]] HRESULT SetRouteDepotsAndTimeZones(InputFlags* flags) noexcept;
    [[nodiscard]] HRESULT ProcessBreaks(InputFlags* flags) noexcept;
    [[nodiscard]] HRESULT ProcessRouteRenewals(InputFlags* flags) noexcept;
    [[nodiscard]] HRESULT ProcessOrderPairs(InputFlags* flags) noexcept;
    [[nodiscard]] HRESULT SetEngineTimeWindows() noexcept;
    // The pre-assignment list and the renewal positions sorted, then CheckPreAssigned.
    [[nodiscard]] HRESULT CheckPreAssignments(InputFlags* flags) noexcept;
    // Every order with an engine order into the list, sorted by route, Sequence and ObjectID (orders
    // without a route first), and the renewal positions by route and position; notes No U-turn orders on
    // the internal matrix. E_OUTOFMEMORY with 1042 when the list cannot grow.
    [[nodiscard]] HRESULT SortPreAssignments() noexcept;
    // Every clash of two positions of one route (1280 and 1281 for renewals, 1201 and 1202 for orders,
    // then 1282 for orders against renewals only when nothing else clashed) sets invalid.
    [[nodiscard]] HRESULT CheckPreAssigned(bool* invalid) noexcept;
    [[nodiscard]] HRESULT OpenInternalODInserts() noexcept;
    // The row's network location and whether it is located.
    [[nodiscard]] HRESULT ReadRowLocation(IRow* row,
                                          ComPtr<INetworkLocation>* location,
                                          bool* located) noexcept;
    // The row's point in engine coordinates (times the spatial unit factor); empty for no or an empty shape.
    [[nodiscard]] HRESULT ReadRowPoint(IRow* row, bool* empty, double* x, double* y) noexcept;
    // The Name step of a row: a blank Name (1179, labelled by ObjectID), one with white space where it is
    // refused (1344) or one already in names after upper-casing (1180) leaves accepted false, with Status 4
    // when asked; otherwise the upper-cased name enters names. label names the row in its messages.
    [[nodiscard]] HRESULT TakeRowName(IRow* row,
                                      int32_t oid,
                                      VRPField nameField,
                                      std::u16string_view className,
                                      bool storeStatus,
                                      bool refuseWhiteSpace,
                                      StringKeyHashTable<int32_t>* names,
                                      HxCore::String* label,
                                      bool* accepted) noexcept;
    // The route a row names by its upper-cased RouteName (text null for none): without a name 1182, for an
    // unknown route 1183, each marking the reader's row, and record null. A name without a record fails
    // with E_UNEXPECTED and lookupFailure.
    [[nodiscard]] HRESULT FindRowRoute(RowReader& rows,
                                       BSTR text,
                                       const HxCore::String& upper,
                                       const char* lookupFailure,
                                       VRPRouteRecord** record) noexcept;
    // The RouteName of the reader's row from its field, the row labelled by it (or by ObjectID without
    // one), then FindRowRoute.
    [[nodiscard]] HRESULT ReadRowRoute(RowReader& rows,
                                       VRPField routeNameField,
                                       const char* lookupFailure,
                                       VRPRouteRecord** record) noexcept;
    // The text a row of the class holds in a field, fetched by ObjectID; empty when it holds no text.
    [[nodiscard]] HRESULT ReadStoredText(VRPClass vrpClass,
                                         int32_t objectId,
                                         VRPField field,
                                         HxCore::String* text) noexcept;
    // The field checks of one Breaks row: the service time, the window, the two maximum times and that
    // the row is of exactly one kind. Each fault marks the reader's row.
    [[nodiscard]] HRESULT ValidateBreakRow(
        RowReader& rows, bool* hasDated, bool* hasUndated, bool* hasMaxTravel, bool* hasMaxWork) noexcept;
    // The breaks of one route against each other in Precedence order, each fault setting invalid, and the
    // engine route's breaks.
    [[nodiscard]] HRESULT CreateRouteBreaks(const VRPRouteRecord& record, bool* invalid) noexcept;
    // One engine break of a route from its row: service in engine time rounded up, the maximum time
    // rounded down (also to the end depot for the last break), the paid flag.
    [[nodiscard]] HRESULT AddEngineBreak(
        VRP::Route& route, IRow* row, int32_t oid, int32_t kind, double service, bool lastSlot) noexcept;
    // The fields of the reader's row, an included route or order, validated: each fault marks the row
    // invalid. The engine object is written only when the record holds one.
    [[nodiscard]] HRESULT PopulateRouteFromRow(RowReader& rows,
                                               VRPRouteRecord* record,
                                               bool* hasDated,
                                               bool* hasUndated) noexcept;
    [[nodiscard]] HRESULT PopulateOrderFromRow(RowReader& rows,
                                               VRPOrderRecord* record,
                                               bool* hasDated,
                                               bool* hasUndated) noexcept;
    [[nodiscard]] HRESULT SolveInternalODMatrix() noexcept;
    [[nodiscard]] HRESULT CreateODCostMatrixContext(ISolveContext* context, ITQVRPResult* previous) noexcept;
    // A context named name from the inner solver's own definitions on network, bound to it; the caller
    // configures the inner solver and updates the context.
    [[nodiscard]] static HRESULT CreateBoundInnerContext(IUnknown* innerSolver,
                                                         std::u16string_view name,
                                                         INetworkDataset* network,
                                                         IGPMessages* messages,
                                                         ComPtr<ITQSolver>* solver,
                                                         ComPtr<ISolveContext>* context,
                                                         ComPtr<ISolveContextEdit>* edit) noexcept;
    [[nodiscard]] HRESULT ConfigureInternalODSolver(ISolveContext* context) noexcept;
    [[nodiscard]] HRESULT CreateInternalRouteContext(ISolveContext* context, ITQVRPResult* previous) noexcept;
    [[nodiscard]] HRESULT ConfigureInternalRouteSolver(ISolveContext* context) noexcept;
    [[nodiscard]] HRESULT FindInternalRouteFields() noexcept;
    [[nodiscard]] HRESULT DecideRouteIndexUse() noexcept;
    // The inner OD solver and its context, classes and field indexes released.
    void ReleaseInternalODObjects() noexcept;
    // A depot or order whose location the network cannot serve: its row's Status and message. An order the
    // solve may do without (mayLeaveOut, IgnoreInvalidLocations and rules 3 to 5) loses its RouteName and
    // Sequence, and the answer is S_FALSE.
    [[nodiscard]] HRESULT ReportOriginStatus(VRPClass vrpClass,
                                             int32_t oid,
                                             int32_t status,
                                             bool mayLeaveOut) noexcept;

    // Adds a message of the settings validation (type 50) and clears valid.
    [[nodiscard]] HRESULT ReportSettingsProblem(VARIANT_BOOL* valid, uint32_t code, uint16_t id) noexcept;
    [[nodiscard]] HRESULT ValidateExternalMatrix(ISolveContext* context, VARIANT_BOOL* valid) noexcept;
    [[nodiscard]] HRESULT FindAttributeUnits(BSTR name, LONG* units) noexcept;

    // The persistence steps (TQVRPSolver_persistence.cpp). A unit read is stored only when it passes its
    // check, whose E_INVALIDARG is returned otherwise.
    [[nodiscard]] HRESULT TakeTimeFieldUnits(LONG units) noexcept;
    [[nodiscard]] HRESULT TakeDistanceFieldUnits(LONG units) noexcept;
    [[nodiscard]] HRESULT LoadSettingsRows(int16_t version, IStream* stream) noexcept;
    [[nodiscard]] HRESULT SaveSettingsRows(int16_t version, IStream* stream, BOOL clearDirty) noexcept;
    [[nodiscard]] HRESULT ApplyStreamPropertySet(IPropertySet* settings) noexcept;
    [[nodiscard]] HRESULT SerializeVRPElements(IXMLSerializeData* data) noexcept;
    [[nodiscard]] HRESULT DeserializeVRPElements(IXMLSerializeData* data) noexcept;
    [[nodiscard]] HRESULT SerializeVRPMembers(IUnknown* context, IJSONObjectWriter* writer) noexcept;
    [[nodiscard]] HRESULT DeserializeVRPMembers(IUnknown* context, IJSONObjectReader* reader) noexcept;

    // ---- Settings.
    LONG internalODCostMatrixType_ = kMatrixFull;
    VARIANT_BOOL generateInternalRouteContext_ = VARIANT_FALSE;
    // The agent whose state the internal route context takes; persisted.
    ComPtr<IStreetDirectionsAgent> streetDirectionsAgent_;
    // Never persisted, and not touched by the reset.
    ComPtr<ITQODCostMatrix> externalODCostMatrix_;
    LONG timeFieldUnits_ = kDefaultTimeFieldUnits;
    LONG distanceFieldUnits_ = kDefaultDistanceFieldUnits;
    double defaultDate_ = 0.0;
    LONG capacityCount_ = 1;
    double timeWindowViolationPenaltyFactor_ = 1.0;
    double routeZonesDistancePenaltyFactor_ = kDefaultRouteZonesDistancePenaltyFactor;
    double routeSeedPointsDistancePenaltyFactor_ = kDefaultRouteSeedPointsDistancePenaltyFactor;
    double excessTransitTimePenaltyFactor_ = 1.0;
    LONG outputLines_ = zantTQOutputLineTrueShapeWithMeasure;
    VARIANT_BOOL inputDateTimeFieldsAreUTC_ = VARIANT_FALSE;

    // ---- The factors of the field units, always those of the stored units.
    double daysPerTimeUnit_ = 0.0;
    double secondsPerTimeUnit_ = 0.0;
    double oneYearInTimeUnits_ = 0.0;
    double metersPerDistanceUnit_ = 0.0;
    double millionKilometersInDistanceUnits_ = 0.0;

    // ---- The bound classes: one reference each, their table names and the field-index table.
    ComPtr<ITable> classes_[kVRPClassCount];
    HxCore::String classNames_[kVRPClassCount];
    int32_t fieldIndexes_[kVRPFieldCount];

    // ---- The values of the settings validation, recomputed by every solve.
    LONG impedanceUnits_ = -1;
    double engineTimeUnitsPerDay_ = -1.0;
    double engineTimeUnitsPerSecond_ = -1.0;
    int32_t gridExponent_ = -1;
    double engineTimeDivisor_ = -1.0;
    HxCore::BString distanceAttributeName_;
    LONG distanceUnits_ = 0;
    double distanceFieldUnitsPerEngineUnit_ = -1.0;
    double engineDistanceUnitsPerMeter_ = -1.0;
    uint32_t coordinateSystemKind_ = 0;
    double unitFactor_ = -1.0;

    // ---- The date state of a solve.
    double resolvedDefaultDate_ = 0.0;
    DayRecord earliestDay_;
    DayRecord latestDay_;
    double engineBaseDate_ = 0.0;

    // ---- The per-solve state of the loaders.
    // The folder ProcessTQClasses fills; null outside it.
    VRP::Folder* folder_ = nullptr;
    InternalODInserts internalODInserts_;
    StringKeyHashTable<int32_t> specialtyNames_;
    StringKeyHashTable<int32_t> depotNames_;
    StringKeyHashTable<int32_t> routeNames_;
    StringKeyHashTable<int32_t> orderNames_;
    std::map<int32_t, VRPDepotRecord> depotRecords_;
    std::map<int32_t, VRPRouteRecord> routeRecords_;
    std::map<int32_t, VRPOrderRecord> orderRecords_;
    std::multimap<LocationKey, VRPLocationRecord> locationRecords_;
    std::map<int32_t, int32_t> originDepots_;
    std::map<int32_t, int32_t> originOrders_;
    std::vector<int32_t> renewalObjectIds_;
    std::vector<VRPRenewalSequence> renewalSequences_;
    HeapArray<const VRPOrderRecord*> preAssignedOrders_;
    size_t firstPreAssigned_ = 0;
    bool noUTurnOrders_ = false;

    // ---- The inner solves: kept from one solve to the next, replaced by the next preparation.
    ComPtr<ITQODCostMatrixSolverImpl> internalODSolver_;
    ComPtr<ISolveContext> internalODContext_;
    ComPtr<ITable> internalOrigins_;
    ComPtr<ITable> internalDestinations_;
    int32_t originsStatusField_ = -1;
    int32_t originsCurbField_ = -1;
    int32_t originsNameField_ = -1;
    int32_t destinationsCurbField_ = -1;
    int32_t destinationsNameField_ = -1;
    ComPtr<IGPMessages> internalODMessages_;
    ComPtr<IGPMessages> internalRouteMessages_;
    ComPtr<ITQRouteSolver2> internalRouteSolver_;
    ComPtr<ISolveContext> internalRouteContext_;
    ComPtr<ITable> internalStops_;
    ComPtr<ITable> internalRoutes_;
    ComPtr<ITable> internalBarriers_;
    int32_t stopFields_[kStopFieldCount] = {-1, -1, -1, -1, -1, -1, -1};
    int32_t routesFirstStopField_ = -1;
    int32_t barriersCurbField_ = -1;
    bool routeIndexUsed_ = false;

    // ---- The engine run.
    Stopwatch internalODTimer_;
    Stopwatch insertionTimer_;
    Stopwatch improvementTimer_;
};

}  // namespace meridane
