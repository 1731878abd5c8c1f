#pragma once

// TQRouteSolver: the creatable solver that finds routes through the ordered or re-sequenced stops of each
// route. Over the TQSolver base it adds its settings (best sequence, preserved ends, time windows, output
// lines, start time and its UTC and synchronisation settings), a table of start times of single routes and
// the check whether a route index may serve a time-dependent solve. Settings persist in the stream (inside
// the base's property set, then the start-time rows), in XML and in JSON. Its classes (Stops, Routes and
// the three barrier classes) are described by Schema().

#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/types.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/stringarray.h"

#include "com/ClassFactory.h"
#include "com/ConstantBstr.h"
#include "com/clsids.h"
#include "containers/ElementIdHashTable.h"
#include "containers/HeapArray.h"
#include "containers/Stopwatch.h"
#include "resources/messages.h"
#include "route/RouteStops.h"
#include "route/TQRouteOutput.h"
#include "solver/LocationLoader.h"
#include "solver/SchemaTables.h"
#include "solver/TQSolver.h"
#include "solver/TQSolverClass.h"
#include "solver/interfaces/route_solver.h"
#include "solver/interfaces/time_aware_solver.h"
#include "solver/solver_messages.h"

namespace meridane {

class InternalODCostMatrixProblem;
class MultiAStarEngine;
class TourSequencer;
struct TourWindow;

class TQRouteSolver final : public TQSolverClass<TQRouteSolver>,
                            public DelegatingInterface<TQRouteSolver, ITQRouteSolver2>,
                            public DelegatingInterface<TQRouteSolver, ITQTimeAwareSolverSettings3>,
                            public DelegatingInterface<TQRouteSolver, ITQDateTimeSynchronizeSolverDefinition>,
                            public DelegatingInterface<TQRouteSolver, ITQRouteSolverImpl> {
public:
    static constexpr const OLECHAR* kClassName = u"TQRouteSolver";
    static constexpr const CLSID& kClsid = CLSID_TQRouteSolver;
    static constexpr const OLECHAR* kName = u"Route Solver";
    static constexpr uint16_t kDisplayNameMessage = kMsgRouteSolverDisplayName;
    // Bind sets the Routes class's storage; a context built anew keeps it in memory until then.
    static constexpr ConstantBstr kOutputClass{u"Routes"};
    static constexpr bool kOutputClassOnBuild = false;
    // The highest stream version.
    static constexpr uint16_t kStreamVersion = 4;
    // 1/3, 08:00 of generic day 0.
    static constexpr double kDefaultStartTime = 1.0 / 3.0;
    // The code of the route-index answer "no index will serve".
    static constexpr HRESULT kNoRouteIndex = 0x45002;

    // Throws std::bad_alloc.
    explicit TQRouteSolver(IUnknown* outer);
    ~TQRouteSolver() override;

    // The classes: Stops, Routes, Barriers, PolylineBarriers and PolygonBarriers.
    static const SchemaDescriptor& Schema() noexcept;

    using Unknown::AddRef;
    using Unknown::QueryInterface;
    using Unknown::Release;

    // The route solve of the routes; it sets *unsolvedRoute when a route could not be solved.
    using RouteSolve = std::function<HRESULT(
        TQRouteSolver& solver, const RouteSolveArguments& arguments, VARIANT_BOOL* unsolvedRoute)>;

    // Primary slots. The solve: time settings, stops and routes checked, the route index decided, the route
    // solve in the given or the best sequence, then the index notes and diagnostics.
    HRESULT SolveBody(ISolveContext* context,
                      IGPMessages* messages,
                      ITrackCancel* cancelTracker,
                      VARIANT_BOOL* isPartialSolution) noexcept override;
    // The base's defaults, then every route setting's; the route start times and the route-index switch
    // stay.
    void ResetSettings() noexcept override;

    bool UsesTimeOfDay() const noexcept override { return useStartTime_ == VARIANT_TRUE; }

    // ITQSolverImpl
    // The field collections of the traversal classes the route writer fills (its attribute fields and
    // "RouteID"); nulls when neither a traversal result nor route shapes are made.
    HRESULT GetTraversalResultClasses(ISolveContext* context,
                                      IUnknown** junctions,
                                      IUnknown** edges,
                                      IUnknown** turns) noexcept override;

    // IDocumentVersionSupport: documents of version 1 and later hold the solver.
    HRESULT IsSupportedAtVersion(LONG version, VARIANT_BOOL* supported) noexcept override;
    HRESULT ConvertToSupportedObject(LONG version, IUnknown** object) noexcept override;

    // IPersistStream (defined in TQRouteSolver_persistence.cpp)
    HRESULT Load(IStream* stream) noexcept override;
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override;

    // IXMLSerialize: the base part, then the route elements; nothing below namespace version 5.
    HRESULT Serialize(IXMLSerializeData* data) noexcept override;
    HRESULT Deserialize(IXMLSerializeData* data) noexcept override;

    // IJSONObjectSerialize: "type", the base part, then the route members.
    HRESULT Serialize(IUnknown* context, IJSONObjectWriter* writer) noexcept override;
    HRESULT Deserialize(IUnknown* context, IJSONObjectReader* reader) noexcept override;

    // ITQRouteSolver2
    HRESULT get_FindBestSequence(VARIANT_BOOL* find) noexcept override;
    HRESULT put_FindBestSequence(VARIANT_BOOL find) noexcept override;
    HRESULT get_PreserveFirstStop(VARIANT_BOOL* preserve) noexcept override;
    HRESULT put_PreserveFirstStop(VARIANT_BOOL preserve) noexcept override;
    HRESULT get_PreserveLastStop(VARIANT_BOOL* preserve) noexcept override;
    HRESULT put_PreserveLastStop(VARIANT_BOOL preserve) noexcept override;
    HRESULT get_UseTimeWindows(VARIANT_BOOL* use) noexcept override;
    HRESULT put_UseTimeWindows(VARIANT_BOOL use) noexcept override;
    HRESULT get_CreateTraversalResult(VARIANT_BOOL* create) noexcept override;
    HRESULT put_CreateTraversalResult(VARIANT_BOOL create) noexcept override;
    HRESULT get_OutputLines(ULONG* lines) noexcept override;
    HRESULT put_OutputLines(ULONG lines) noexcept override;
    HRESULT put_UseStartTime(VARIANT_BOOL use) noexcept override;
    HRESULT get_UseStartTime(VARIANT_BOOL* use) noexcept override;
    HRESULT put_StartTime(DATE startTime) noexcept override;
    HRESULT get_StartTime(DATE* startTime) noexcept override;

    // ITQTimeAwareSolverSettings3
    HRESULT get_TimeOfDay(DATE* timeOfDay) noexcept override;
    HRESULT put_TimeOfDay(DATE timeOfDay) noexcept override;
    HRESULT get_TimeOfDayUsage(ULONG* usage) noexcept override;
    HRESULT put_TimeOfDayUsage(ULONG usage) noexcept override;
    HRESULT get_TimeOfDayIsUTC(VARIANT_BOOL* isUTC) noexcept override;
    HRESULT put_TimeOfDayIsUTC(VARIANT_BOOL isUTC) noexcept override;
    HRESULT get_InputDateTimeFieldsAreUTC(VARIANT_BOOL* areUTC) noexcept override;
    HRESULT put_InputDateTimeFieldsAreUTC(VARIANT_BOOL areUTC) noexcept override;

    // ITQDateTimeSynchronizeSolverDefinition
    HRESULT get_DateTimeSynchronizeUsage(ULONG* usage) noexcept override;
    HRESULT put_DateTimeSynchronizeUsage(ULONG usage) noexcept override;

    // ITQRouteSolverImpl
    HRESULT ClearRouteStartTimes() noexcept override;
    HRESULT AddRouteStartTime(BSTR routeName, DATE startTime) noexcept override;
    HRESULT GetRouteStartTime(BSTR routeName, DATE* startTime) noexcept override;
    HRESULT PutStartTimeParts(LONG weekday, double date, double time) noexcept override;
    HRESULT GetStartTimeParts(LONG* weekday, double* date, double* time) noexcept override;
    HRESULT CheckRouteIndexEligibility(INetworkDataset* network, IGPMessages* messages) noexcept override;
    HRESULT SetAllowRouteIndex(VARIANT_BOOL allow) noexcept override;

    // The internal-error routine of the best-sequence code: "<text> (TQRouteSolver, line <line>)" raised
    // with hr against ITQSolver; a null text reads "Error encountered". Returns hr.
    static HRESULT RaiseRouteSolverError(HRESULT hr, const char* text, int32_t line) noexcept;

    // ---- Stops (RouteStopGrouping.cpp). Data problems add messages (type warning) to the solve's message
    // list and never fail; failures of the host are returned.
    // Whether the Stops class can be used: its Sequence and "Attr_" impedance fields, and with time windows
    // a time impedance and the two time-window fields. *usable is cleared with the reasons as messages.
    [[nodiscard]] HRESULT CheckStopsClass(ISolveContext* context, VARIANT_BOOL* usable) noexcept;
    // Reads the Stops rows in route order (RouteName ignoring case, unnamed rows last; Sequence; ObjectID),
    // renumbers each route's rows 1, 2, 3 ..., nulls the Sequence of unlocated rows and appends every route
    // that can be solved to routes. *stopsLeftOut tells that located stops or routes were dropped.
    [[nodiscard]] HRESULT GroupStopsIntoRoutes(const HeapArray<solver::SearchLocation>& locations,
                                               RouteStopLists* routes,
                                               VARIANT_BOOL* stopsLeftOut) noexcept;
    // The stop's time window from its row; an invalid window sets *invalid, Status 4 on the row and a
    // message. routeStartDate gives the date of a window without one.
    [[nodiscard]] HRESULT ReadStopTimeWindows(double routeStartDate,
                                              IRow* row,
                                              const solver::SearchLocation& location,
                                              std::u16string_view className,
                                              StopTimeWindow* window,
                                              VARIANT_BOOL* dated,
                                              VARIANT_BOOL* undated,
                                              VARIANT_BOOL* invalid) noexcept;
    // Replaces the route solve of the routes (none: SolveWithBestSequence with FindBestSequence, else
    // SolveRoutesInFixedOrder).
    void SetRouteSolve(RouteSolve solve) noexcept;

    // ---- The fixed-order path solve (TQRouteSolver_path.cpp).
    // Every route through its stops in their order: one shortest path per leg, the stops scheduled against
    // their windows, the routes written. *unsolvedRoute tells that a leg had no path (its route is dropped
    // with Status 5 on the stop not reached); no route written at all fails with 0x80045035 (1075).
    [[nodiscard]] HRESULT SolveRoutesInFixedOrder(const RouteSolveArguments& arguments,
                                                  VARIANT_BOOL* unsolvedRoute) noexcept;
    // One route: first and last stops without U-turn rules, then its legs. *solved when it was written.
    [[nodiscard]] HRESULT SolveRouteInFixedOrder(const RouteStops& route,
                                                 TQRouteOutput* writer,
                                                 IStepProgressor* progressor,
                                                 bool* solved,
                                                 VARIANT_BOOL* unsolvedRoute) noexcept;
    // The legs of one route, its schedule and its writing; windows is parallel to stops or empty.
    [[nodiscard]] HRESULT SolveRoutePath(std::u16string_view routeName,
                                         std::span<const solver::SearchLocation> stops,
                                         std::span<const StopTimeWindow> windows,
                                         bool dated,
                                         TQRouteOutput* writer,
                                         IStepProgressor* progressor,
                                         bool* solved,
                                         VARIANT_BOOL* unsolvedRoute) noexcept;
    // The stops' arrival and departure dates, in solve time and local at each stop; *sameDay when every
    // local arrival and departure falls on the day of the first arrival.
    [[nodiscard]] HRESULT ComputeStopLocalTimes(std::span<const solver::SearchLocation> stops,
                                                std::span<StopSchedule> schedule,
                                                bool* sameDay) noexcept;

    // ---- Sides of the stops that may not be turned at (TQRouteSolver_curb.cpp). A stop with curb approach
    // 3 inside a route is met and left in one direction; these choose whether that is on its left (2) or its
    // right (1) side and set the stop's curb approach and directions to the side chosen.
    // The costs of the leg from one stop of an order to the next: from its first state (either side, or
    // left) or its right state to the next stop's first or right state. The service time at the stop left
    // is in them; -1.0 stands for a state a stop does not have or a leg without a route.
    struct SideLegCosts {
        double firstToFirst = -1.0;
        double firstToRight = -1.0;
        double rightToFirst = -1.0;
        double rightToRight = -1.0;
    };
    // The engine that ComputeSideCosts searches with, built at its first use and kept for a route.
    struct SideCostSearch;
    // Costs from every from stop to every to stop into costs[i x to count + j], the from stops' service
    // times included; -1.0 where no route leads.
    [[nodiscard]] HRESULT ComputeSideCosts(SideCostSearch* search,
                                           std::span<const solver::SearchLocation> from,
                                           std::span<const solver::SearchLocation> to,
                                           std::span<double> costs) noexcept;
    // For a fixed order without time windows: each run of consecutive no-U-turn stops takes the sides of the
    // cheapest way through it. legs holds the costs of every leg of the order, or is empty and the costs are
    // searched. *failing is -1, or the first position that no side combination reaches from the stop before.
    [[nodiscard]] HRESULT ResolveCurbApproachWithoutWindows(std::span<solver::SearchLocation> stops,
                                                            std::span<const SideLegCosts> legs,
                                                            int32_t* failing) noexcept;
    // For a fixed order with time windows (windows: their starts and ends in impedance units, parallel to
    // the stops): the sides through the piecewise-linear scheduler from the start (-1: free), after the
    // sides that the reachable legs force. A schedule that cannot be found leaves the stops undecided.
    [[nodiscard]] HRESULT ResolveCurbApproachForPath(double start,
                                                     std::span<solver::SearchLocation> stops,
                                                     std::span<const StopSchedule> windows,
                                                     std::span<const SideLegCosts> legs,
                                                     int32_t* failing) noexcept;

    // ---- The best-sequence solve (TQRouteSolver_sequence.cpp).
    // Every route in its best order: the costs between its stops from an inner OD solve, the order from the
    // tour sequencer, the path through the stops in that order; then the order goes to the Stops' Sequence
    // field (unreached stops numbered after it with Status 5). *unsolvedRoute tells that a route or a stop
    // was left out; no route solved fails with 0x80045035 (1075) after the sequences are written.
    [[nodiscard]] HRESULT SolveWithBestSequence(const RouteSolveArguments& arguments,
                                                VARIANT_BOOL* unsolvedRoute) noexcept;
    // Whether the preserved ends can be kept: the first stop reaches another stop, the last is reached
    // from another, or with both the first reaches the last. indices are the stops' matrix rows; an end that
    // cannot be kept adds its message.
    [[nodiscard]] HRESULT CheckPreservedStopsReachable(std::u16string_view routeName,
                                                       LONG firstId,
                                                       LONG lastId,
                                                       std::span<const int32_t> indices,
                                                       const InternalODCostMatrixProblem& problem,
                                                       bool* reachable) noexcept;

    // ---- Route shapes (TQRouteSolver_shapes.cpp).
    // The shapes step of a route solve when it makes output lines: timed with the write-results and
    // write-shape stopwatches and, for true shapes, announced on the progressor (1112) and counted as one
    // step.
    [[nodiscard]] HRESULT WriteShapesOfSolve(ISolveContext* context,
                                             IStepProgressor* progressor,
                                             RouteShapePairing* pairing) noexcept;
    // Gives every Routes row its geometry: the straight line through its route's stops in sequence, or the
    // dissolved path of its traversed edges (with measures when asked), each paired with its row by route.
    // A row without a shape gets an empty one and the solve a warning (1128 straight, 1127 true shapes).
    [[nodiscard]] HRESULT WriteRouteShapes(ISolveContext* context, RouteShapePairing* pairing) noexcept;

    // The stop's Name, or "Unnamed (ObjectID = n)". A failing fetch or read leaves *name unchanged.
    [[nodiscard]] HRESULT GetStopDisplayName(LONG objectId, HxCore::String* name) noexcept;

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override;

private:
    // ---- Persistence (TQRouteSolver_persistence.cpp).
    struct FlagSetting;
    static constexpr size_t kFlagSettingCount = 5;
    static const FlagSetting kFlagSettings[kFlagSettingCount];

    // E_INVALIDARG with "Invalid argument." when OutputLines has no name to be saved under.
    [[nodiscard]] HRESULT CheckSavable() const noexcept;
    [[nodiscard]] HRESULT BuildRoutePropertySet(LONG documentVersion, IPropertySet** settings) const noexcept;
    [[nodiscard]] HRESULT ApplyRoutePropertySet(bool versionZero, IPropertySet* settings) noexcept;
    [[nodiscard]] HRESULT LoadStartTimeRows(int16_t version, IStream* stream) noexcept;
    // The route solver's own XML elements, after the base settings.
    HRESULT SerializeRouteElements(IXMLSerializeData* data) noexcept;
    [[nodiscard]] HRESULT DeserializeRouteElements(IXMLSerializeData* data) noexcept;
    [[nodiscard]] HRESULT SerializeRouteMembers(IJSONObjectWriter* writer) const noexcept;
    void DeserializeRouteMembers(IJSONObjectReader* reader) noexcept;
    // A document without a synchronisation usage takes the one its start time implies.
    void DeriveMissingDateTimeSynchronizeUsage() noexcept;

    // Clears the thread's error information and raises E_INVALIDARG with "Invalid argument." against iid.
    static HRESULT RaiseInvalidArgument(const IID& iid) noexcept;

    // ---- The solve body (TQRouteSolver_solve.cpp).
    // What one solve holds for its length.
    struct SolveState {
        HeapArray<solver::SearchLocation> locations;
        RouteStopLists routes;
        bool stopsLeftOut = false;
    };

    // ---- The best-sequence solve's steps (TQRouteSolver_sequence.cpp).
    struct BestSequenceSolve;
    struct Tour;
    struct SideIndices;
    class SidePasses;
    // The route writer of a solve, bound to the context.
    [[nodiscard]] HRESULT CreateRouteWriter(const RouteSolveArguments& arguments,
                                            std::unique_ptr<TQRouteOutput>* writer) noexcept;
    // "Computing" the routes, or one route of them, on the progressor.
    [[nodiscard]] static HRESULT PostComputingMessage(IStepProgressor* progressor,
                                                      std::u16string_view routesName,
                                                      std::u16string_view routeName) noexcept;
    [[nodiscard]] HRESULT SolveOneTour(const RouteStops& route,
                                       BestSequenceSolve* solve,
                                       bool* solved,
                                       VARIANT_BOOL* unsolvedRoute) noexcept;
    // The route's windows in time units; empty without time windows or when every window is open.
    [[nodiscard]] HRESULT TourWindowsOf(const RouteStops& route, std::vector<TourWindow>* windows) noexcept;
    // The inner problem refilled with the tour's stops (a stop that may not be turned at also on each side).
    [[nodiscard]] HRESULT FillTourProblem(InternalODCostMatrixProblem* problem, Tour* tour) noexcept;
    [[nodiscard]] static const solver::SearchLocation* StopById(const Tour& tour, int32_t id) noexcept;
    // One ordering of the tour at its current matrix indices, timed as sequencing.
    [[nodiscard]] HRESULT SequenceTour(BestSequenceSolve* solve,
                                       const Tour& tour,
                                       TourSequencer* sequencer,
                                       HeapArray<uint32_t>* order) noexcept;
    // The order's sequence numbers, the unreached stops numbered after it, and the ordered stops and windows.
    [[nodiscard]] HRESULT RecordOrder(const RouteStops& route,
                                      const Tour& tour,
                                      const HeapArray<uint32_t>& order,
                                      ElementIdHashTable<int32_t>* sequences,
                                      std::vector<solver::SearchLocation>* ordered,
                                      std::vector<StopTimeWindow>* orderedWindows) noexcept;
    // With stops that may not be turned at: orderings in passes, each fixing the sides that gain most, then
    // the sides left inside the order resolved over the matrix's legs. *fromId and *toId name a leg
    // without a route (else -1).
    [[nodiscard]] HRESULT SequenceAndResolveCurbApproachForTour(BestSequenceSolve* solve,
                                                                Tour* tour,
                                                                HeapArray<uint32_t>* order,
                                                                int32_t* fromId,
                                                                int32_t* toId) noexcept;
    [[nodiscard]] HRESULT ResolveSidesInOrder(BestSequenceSolve* solve,
                                              Tour* tour,
                                              std::span<const SideIndices> sides,
                                              std::span<const int32_t> side,
                                              const HeapArray<uint32_t>& order,
                                              int32_t* fromId,
                                              int32_t* toId) noexcept;
    [[nodiscard]] static HRESULT ApplyDecidedSides(Tour* tour,
                                                   std::span<const SideIndices> sides,
                                                   std::span<const size_t> at,
                                                   std::span<const solver::SearchLocation> ordered) noexcept;
    // The Sequence values of the Stops rows; a row that was not grouped follows its solved route's stops.
    [[nodiscard]] HRESULT WriteSequences(const RouteStopLists& routes,
                                         const ElementIdHashTable<int32_t>& sequences,
                                         std::vector<int32_t>* solvedCounts) noexcept;
    // The route of a row by its trimmed RouteName, ignoring case; -1 when none.
    [[nodiscard]] HRESULT FindRouteOfRow(IRow* row, const RouteStopLists& routes, int32_t* route) noexcept;

    // ---- The fixed-order path solve's steps (TQRouteSolver_path.cpp).
    // The engine and leg settings, read once per route.
    struct LegSearchSettings {
        int32_t hierarchyHint = 1;
        double hierarchyScaleFactor = 10.0;
        int32_t numTransitions = 16;
        int32_t minScannedEdgesFactor = 2000;
        double minCosts = 0.0;
        int32_t topHierarchyLevel = 1;
        uint8_t inputInvariantSearch = 0;
        int32_t barrierMinScannedEdges = 100;
        double routeCutoff = DBL_MAX;
    };

    [[nodiscard]] LegSearchSettings ReadLegSearchSettings() const noexcept;
    // An engine initialised for the route searches: the impedance alone, the scaled restrictions, the
    // hierarchy settings.
    [[nodiscard]] HRESULT CreateLegEngine(const LegSearchSettings& settings,
                                          std::unique_ptr<MultiAStarEngine>* engine) noexcept;
    // One search from the origins to the destinations past the solve's barriers.
    [[nodiscard]] HRESULT SearchBetween(MultiAStarEngine* engine,
                                        const LegSearchSettings& settings,
                                        std::span<const solver::SearchLocation> origins,
                                        std::span<const solver::SearchLocation> destinations) noexcept;
    // The route's start time as a date in solve time (resolved, converted at the first stop).
    [[nodiscard]] HRESULT RouteStartTime(std::u16string_view routeName,
                                         const solver::SearchLocation& first,
                                         double* start) noexcept;
    // The start of a schedule without a start time: the solve's reference date at the first stop, in the
    // impedance's units.
    [[nodiscard]] HRESULT ReferenceStart(const solver::SearchLocation& first, double* start) noexcept;
    // The route start as a date in solve time, the network prepared for it; 0 without a start time.
    [[nodiscard]] HRESULT PrepareRouteStart(std::u16string_view routeName,
                                            const solver::SearchLocation& first,
                                            double* start) noexcept;
    // The sides of the route's no-U-turn stops, through the scheduler from the start its schedule is
    // written from when its stops have time windows; *failing as the resolvers give it.
    [[nodiscard]] HRESULT ResolveCurbApproaches(std::u16string_view routeName,
                                                std::span<const StopTimeWindow> windows,
                                                std::span<solver::SearchLocation> stops,
                                                int32_t* failing) noexcept;
    // Status 5 on the stop not reached and message 210, or 1076 for a named route.
    [[nodiscard]] HRESULT ReportLegWithoutRoute(std::u16string_view routeName,
                                                const solver::SearchLocation& from,
                                                const solver::SearchLocation& to) noexcept;
    [[nodiscard]] HRESULT AddMultiDayNote(std::u16string_view routeName) noexcept;

    // Raises hr with the message text as the literal description against ITQRouteSolver.
    [[nodiscard]] HRESULT RaiseRouteError(HRESULT hr, uint16_t id) const noexcept;
    [[nodiscard]] HRESULT CheckStartTime() const noexcept;
    void SetOutputFlags() noexcept;
    [[nodiscard]] HRESULT LoadStops(bool onForwardStar,
                                    HeapArray<solver::SearchLocation>* locations,
                                    bool* stopsLeftOut) noexcept;
    // Stops left out fail the solve with 1056 unless invalid locations are ignored.
    [[nodiscard]] HRESULT LeaveOutOrFail(VARIANT_BOOL leftOut, bool* stopsLeftOut) noexcept;
    [[nodiscard]] HRESULT PrepareRouteIndex(ISolveContext* context) noexcept;
    [[nodiscard]] HRESULT AddRouteIndexNotes() noexcept;
    [[nodiscard]] HRESULT RaiseNoRoute() noexcept;
    [[nodiscard]] HRESULT WriteRouteDiagnostics(IGPMessages* messages) noexcept;
    [[nodiscard]] HRESULT CheckAndGroupStops(ISolveContext* context,
                                             IGPMessages* messages,
                                             ITrackCancel* cancelTracker,
                                             SolveState* state) noexcept;
    [[nodiscard]] HRESULT RunRouteSolve(const RouteSolveArguments& arguments,
                                        VARIANT_BOOL* unsolvedRoute) noexcept;

    // The route-index notes of the last solve; appended to the solve's messages after the route solve.
    ComPtr<IGPMessages> routeIndexNotes_;
    uint8_t scaledOrAdditiveBarriers_ = 0;
    RouteSolve routeSolve_;

    // ---- Stop grouping (RouteStopGrouping.cpp).
    struct RouteInProgress;
    [[nodiscard]] HRESULT FindStopsField(std::u16string_view name,
                                         LONG* index,
                                         VARIANT_BOOL* usable) noexcept;
    // A message of the id with FormatMessage inserts, printf-style with printfStyle.
    template <typename... Texts>
    [[nodiscard]] HRESULT AddStopMessage(uint32_t code,
                                         uint16_t id,
                                         bool printfStyle,
                                         const Texts&... texts) noexcept;
    [[nodiscard]] HRESULT StartRoute(RouteInProgress* route, std::u16string_view name) noexcept;
    [[nodiscard]] HRESULT AddStopRow(RouteInProgress* route,
                                     IRow* row,
                                     const ElementIdHashTable<int32_t>& located,
                                     const HeapArray<solver::SearchLocation>& locations,
                                     VARIANT_BOOL* stopsLeftOut) noexcept;
    [[nodiscard]] HRESULT EndRoute(RouteInProgress* route,
                                   RouteStopLists* routes,
                                   VARIANT_BOOL* stopsLeftOut) noexcept;
    [[nodiscard]] HRESULT CheckPreservedEnds(RouteInProgress* route, VARIANT_BOOL* stopsLeftOut) noexcept;
    [[nodiscard]] HRESULT CheckStartTimeZones(RouteInProgress* route, VARIANT_BOOL* stopsLeftOut) noexcept;
    [[nodiscard]] HRESULT CheckWindowDates(RouteInProgress* route, VARIANT_BOOL* stopsLeftOut) noexcept;
    [[nodiscard]] HRESULT ReadWindowValue(double routeStartDate,
                                          const VARIANT& value,
                                          bool isStart,
                                          double* time,
                                          bool* dated,
                                          uint16_t* error) const noexcept;

    ComPtr<ITable> stops_;
    LONG stopNameField_ = -1;
    LONG stopRouteNameField_ = -1;
    LONG stopSequenceField_ = -1;
    LONG stopWindowStartField_ = -1;
    LONG stopWindowEndField_ = -1;
    // Handed to the stops' location loading: the per-stop added cost from "Attr_" + impedance.
    LocationValueFields stopFields_;
    LocationDefaults stopDefaults_;

    Stopwatch bestSequenceStopwatch_;
    VARIANT_BOOL findBestSequence_ = VARIANT_FALSE;
    VARIANT_BOOL preserveFirstStop_ = VARIANT_TRUE;
    VARIANT_BOOL preserveLastStop_ = VARIANT_TRUE;
    VARIANT_BOOL createTraversalResult_ = VARIANT_TRUE;
    VARIANT_BOOL useTimeWindows_ = VARIANT_FALSE;
    ULONG outputLines_ = zantTQOutputLineTrueShapeWithMeasure;
    // Set by each solve from OutputLines (false for straight and true-shape lines).
    VARIANT_BOOL outputMeasures_ = VARIANT_TRUE;
    // Also TimeOfDayUsage (VARIANT_TRUE: 1).
    VARIANT_BOOL useStartTime_ = VARIANT_FALSE;
    // Also TimeOfDay.
    double startTime_ = kDefaultStartTime;
    VARIANT_BOOL timeOfDayIsUTC_ = VARIANT_FALSE;
    VARIANT_BOOL inputDateTimeFieldsAreUTC_ = VARIANT_FALSE;
    ULONG dateTimeSynchronizeUsage_ = 0;
    // The start times of single routes, by name, in parallel.
    HxCore::StringArray routeStartTimeNames_;
    HeapArray<double> routeStartTimes_;
    // Set by each solve: 0 when OutputLines is None, and 0 when it is Straight.
    uint8_t outputGeometry_ = 1;
    uint8_t trueShape_ = 1;
    LONG impedanceUnits_ = 0;
    VARIANT_BOOL allowRouteIndex_ = VARIANT_TRUE;
    // CheckRouteIndexEligibility has run since the last solve.
    uint8_t routeIndexCheckDone_ = 0;
    uint8_t routeIndexInUse_ = 0;
};

template <typename... Texts>
inline HRESULT TQRouteSolver::AddStopMessage(uint32_t code,
                                             uint16_t id,
                                             bool printfStyle,
                                             const Texts&... texts) noexcept {
    if (!messages_) {
        return S_OK;
    }
    HxCore::String text;
    const bool formatted = printfStyle ? text.Format(LoadMessageText(id), texts...)
                                       : text.FormatMessage(LoadMessageText(id), texts...);
    HxCore::BString description;
    if (!formatted || FAILED(description.Assign(text.View()))) {
        return E_OUTOFMEMORY;
    }
    return AddSolverMessage(messages_.Get(), code, description,
                            static_cast<uint32_t>(host::MessageType::kWarning));
}

}  // namespace meridane
