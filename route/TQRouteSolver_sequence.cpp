// The route solve in the best sequence: per route the costs between its stops from an inner OD solve, the
// order from the tour sequencer (the sides of the stops that may not be turned at fixed on the way), the
// path through the stops in that order, and at the end the new order written to the Stops' Sequence field.

#include <algorithm>
#include <cfloat>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/traversal.h"
#include "platform/com/bstr.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/case.h"

#include "com/error_helpers.h"
#include "resources/messages.h"
#include "route/InternalODCostMatrixProblem.h"
#include "route/TQRouteOutput.h"
#include "route/TQRouteSolver.h"
#include "route/TourSequencer.h"
#include "route/time_units.h"
#include "route/types/TimeWindowPair.h"
#include "solver/LocationUtilities.h"
#include "solver/interfaces/solver.h"

namespace meridane {

namespace {

using solver::SearchLocation;

// This is the same number as kNoRouteBetweenStopsCode below, in another role: here it is the
// failing result of a solve that solved no route, there it is the code of a message about a single
// route.
constexpr HRESULT kNoSolution = static_cast<HRESULT>(0x80045035);
constexpr HRESULT kInnerSolveFailed = static_cast<HRESULT>(0x800450EC);
constexpr uint32_t kNoRouteCode = 0x8004500A;
constexpr uint32_t kNoRouteBetweenStopsCode = 0x80045035;
constexpr uint32_t kFirstToLastCode = 0x8004502B;
constexpr uint32_t kEndUnreachableCode = 0x8004501B;
constexpr int32_t kNotReachedStatus = 5;
// These four values are compared with SearchLocation::CurbApproach and are also passed to the
// matrix problem, where approach and network location together identify a row. They must therefore
// mean the same in both places.
constexpr int32_t kEitherSide = 0;
constexpr int32_t kRightSide = 1;
constexpr int32_t kLeftSide = 2;
constexpr int32_t kNoUTurn = 3;
constexpr double kSequenceLoadFactor = 0.667;
constexpr std::u16string_view kRoutesClass = u"Routes";

// The approach and both direction flags have to change together. Once the approach is no longer
// kNoUTurn, the stop is passed over by the side passes and by ApplyDecidedSides, so this call
// settles its side for good.
void MakeEitherSide(SearchLocation* stop) noexcept {
    stop->CurbApproach = kEitherSide;
    stop->SideAlong = 1;
    stop->SideAgainst = 1;
}

// The curb approach of a side and the directions it leaves, as the curb-approach resolution sets them.
void SetSide(SearchLocation* stop, int32_t side) noexcept {
    stop->CurbApproach = side;
    stop->SideAlong = 1;
    stop->SideAgainst = 1;
    // Which direction is closed depends on the side of the edge the stop lies on. With SideOfEdge
    // 1, the right approach clears SideAgainst and the left one clears SideAlong; with another
    // SideOfEdge the two are swapped.
    const bool rightOfEdge = stop->SideOfEdge == 1;
    if (side == kRightSide) {
        (rightOfEdge ? stop->SideAgainst : stop->SideAlong) = 0;
    } else if (side == kLeftSide) {
        (rightOfEdge ? stop->SideAlong : stop->SideAgainst) = 0;
    }
}

// A start time can be put on the same scale as the matrix costs only if the impedance is itself a
// time, so SolveOneTour leaves the start time out when this is false.
bool IsTimeUnit(LONG units) noexcept {
    return units >= 20 && units <= 23;
}

}  // namespace

// The matrix rows of one stop: as added with its own curb approach, on its left and on its right side; -1
// where the stop was not added that way.
struct TQRouteSolver::SideIndices {
    // Despite its name, this holds the row under the stop's own approach, whatever that is. A stop
    // approached on its right has the same row in either and right, and -1 in left; a stop that
    // may not be turned at has three different rows.
    int32_t either = -1;
    int32_t left = -1;
    int32_t right = -1;
};

// What the routes of one best-sequence solve share.
struct TQRouteSolver::BestSequenceSolve {
    // The table is sized for the stops of the whole solve, because the routes share it: object ids
    // are unique within the Stops class, so entries of different routes do not collide.
    explicit BestSequenceSolve(int32_t stopCount) : sequences(stopCount, kSequenceLoadFactor) {}

    // The three pointers are borrowed. SolveWithBestSequence owns the writer and keeps it until
    // the last route is done.
    ISolveContext* context = nullptr;
    IStepProgressor* progressor = nullptr;
    TQRouteOutput* writer = nullptr;
    // One problem serves all the routes: it is initialized once, and FillTourProblem begins new
    // inputs for each tour. Its rows and costs therefore belong to the current route.
    InternalODCostMatrixProblem problem;
    // Stop object id -> its new sequence; -k marks an unreached stop numbered k.
    ElementIdHashTable<int32_t> sequences;
};

// One route as its tour is being found: its stops (curb approaches changed as decided), their network
// locations, their windows in time units (empty without windows) and their matrix indices.
struct TQRouteSolver::Tour {
    // Stops, locations and indices are parallel and keep the order of the input; windows is
    // parallel too unless empty. The order found by the sequencer is kept apart from them and
    // holds object ids, not positions in these vectors.
    std::vector<SearchLocation> stops;
    std::vector<ComPtr<INetworkLocation>> locations;
    std::vector<TourWindow> windows;
    std::vector<int32_t> indices;
    double startTime = -1.0;  // none
};

// The write timer is stopped on each way out, also when memory runs out, so that it does not go on
// counting during the solve. The writer is already handed over when Bind fails, so the caller has
// to go by the result and not by the pointer.
HRESULT TQRouteSolver::CreateRouteWriter(const RouteSolveArguments& arguments,
                                         std::unique_ptr<TQRouteOutput>* writer) noexcept {
    timers_[kWriteResultsTimer].Start();
    try {
        *writer = std::make_unique<TQRouteOutput>();
    } catch (const std::bad_alloc&) {
        timers_[kWriteResultsTimer].Stop();
        return E_OUTOFMEMORY;
    }
    // Asking for output geometry turns the traversal on even if no traversal result was requested.
    // Scaled or additive barriers are passed on only together with a traversal.
    const bool traversal = createTraversalResult_ != VARIANT_FALSE || outputGeometry_ != 0;
    const HRESULT hr = (*writer)->Bind(arguments.context, forwardStar_.Get(), traversal,
                                       useStartTime_ != VARIANT_FALSE, useTimeWindows_ != VARIANT_FALSE,
                                       traversal && arguments.scaledOrAdditiveBarriers ? 1 : 0);
    timers_[kWriteResultsTimer].Stop();
    return hr;
}

// Without a progressor no text is built at all. A failure to build the text is reported as lack of
// memory, while a progressor that refuses the message does not stop the solve.
HRESULT TQRouteSolver::PostComputingMessage(IStepProgressor* progressor,
                                            std::u16string_view routesName,
                                            std::u16string_view routeName) noexcept {
    if (!progressor) {
        return S_OK;
    }
    HxCore::String text;
    // An unnamed route gets the shorter text, which has a place for the class name alone, so that
    // no empty route name shows up in the message.
    const bool formatted = routeName.empty()
                               ? text.Format(LoadMessageText(kMsgComputing), routesName)
                               : text.FormatMessage(LoadMessageText(kMsgComputingFor), routesName, routeName);
    HxCore::BString message;
    if (!formatted || FAILED(message.Assign(text.View()))) {
        return E_OUTOFMEMORY;
    }
    (void)progressor->put_Message(message);
    return S_OK;
}

// Each route goes through SolveOneTour, which leaves its order in the shared sequence table. After
// the last route the Stops rows are updated in one run, then the traversal is completed and the
// shapes are written. A route that cannot be solved does not stop the others; a failing result
// ends the whole solve.
HRESULT TQRouteSolver::SolveWithBestSequence(const RouteSolveArguments& arguments,
                                             VARIANT_BOOL* unsolvedRoute) noexcept {
    *unsolvedRoute = VARIANT_FALSE;
    const RouteStopLists& lists = *arguments.routes;
    int32_t stopCount = 0;
    for (const RouteStops& route : lists) {
        stopCount += route.stops.count();
    }
    std::unique_ptr<BestSequenceSolve> solve;
    std::vector<int32_t> solvedCounts;
    std::unique_ptr<TQRouteOutput> writer;
    try {
        solve = std::make_unique<BestSequenceSolve>(stopCount);
        // The value -1 marks a route that was not solved. A solved route gets its number of
        // grouped stops, from which WriteSequences goes on counting.
        solvedCounts.assign(lists.size(), -1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = CreateRouteWriter(arguments, &writer);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<ITable> routes;
    HxCore::String routesName;
    if (FAILED(hr = GetContextClass(arguments.context, kRoutesClass, routes.GetAddressOf())) ||
        FAILED(hr = GetClassTableName(routes.Get(), &routesName))) {
        return hr;
    }
    IStepProgressor* progressor = arguments.progressor;
    if (progressor) {
        // Three steps are planned for a route: the matrix, the order and the path. One more is
        // planned for the true shapes, so four routes with true shapes make 3 * 4 + 1 = 13.
        // SolveOneTour makes up the steps it skips when it gives up a route for an unreachable end
        // or leg.
        const LONG steps =
            3 * static_cast<LONG>(lists.size()) + (outputGeometry_ != 0 && trueShape_ != 0 ? 1 : 0);
        (void)progressor->put_MinRange(0);
        (void)progressor->put_MaxRange(steps);
        (void)progressor->put_StepValue(1);
        (void)progressor->put_Position(0);
        (void)progressor->Show();
    }
    solve->context = arguments.context;
    solve->progressor = progressor;
    solve->writer = writer.get();
    if (FAILED(hr = solve->problem.Initialize(static_cast<ITQSolverImpl*>(this), impedanceAttributeName_,
                                              arguments.context))) {
        return hr;
    }
    int32_t solvedRoutes = 0;
    for (size_t r = 0; r < lists.size(); ++r) {
        bool solved = false;
        if (FAILED(hr = PostComputingMessage(progressor, routesName.View(), lists[r].name)) ||
            FAILED(hr = SolveOneTour(lists[r], solve.get(), &solved, unsolvedRoute))) {
            return hr;
        }
        if (solved) {
            ++solvedRoutes;
            solvedCounts[r] = lists[r].stops.count();
        }
    }
    // This comes before the test for solved routes on purpose of order: stops already marked as
    // unreached get their status and number even when the solve then ends with the no-solution
    // error.
    if (FAILED(hr = WriteSequences(lists, solve->sequences, &solvedCounts))) {
        return hr;
    }
    if (solvedRoutes == 0) {
        return RaiseRouteError(kNoSolution, kMsgNoSolutionFound);
    }
    // The traversal has to be complete before the shapes are written, because the shape pairing
    // handed over here comes from the same writer.
    if (FAILED(hr = writer->CompleteTraversalResult()) ||
        FAILED(hr = WriteShapesOfSolve(arguments.context, progressor, &writer->ShapePairing()))) {
        return hr;
    }
    return ReportTraversedSoftRestrictions(writer->TraversalResult());
}

HRESULT TQRouteSolver::WriteSequences(const RouteStopLists& routes,
                                      const ElementIdHashTable<int32_t>& sequences,
                                      std::vector<int32_t>* solvedCounts) noexcept {
    ComPtr<ICursor> cursor;
    // No filter is given, so the cursor visits rows that belong to no solved route as well; the
    // code below decides row by row whether to touch them.
    HRESULT hr = stops_->Update(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IRow> row;
    while ((hr = cursor->NextRow(row.ReleaseAndGetAddressOf())) == S_OK && row) {
        LONG oid = 0;
        if (FAILED(hr = row->get_OID(&oid))) {
            return hr;
        }
        int32_t sequence = 0;
        if (sequences.find(static_cast<uint32_t>(oid), &sequence)) {
            // RecordOrder stores a stop left out of the order with a negative number. After an
            // order of three stops the first one left out has -4: its row gets the sequence 4 and
            // the status for not reached.
            if (sequence < 0) {
                sequence = -sequence;
                if (FAILED(hr = StoreLocationStatus(row.Get(), kNotReachedStatus))) {
                    return hr;
                }
            }
        } else {
            // A row that was not grouped follows the grouped stops of its solved route.
            int32_t route = -1;
            if (FAILED(hr = FindRouteOfRow(row.Get(), routes, &route))) {
                return hr;
            }
            // A row that matches no route, or one whose route was not solved, keeps the sequence
            // it had.
            if (route < 0 || (*solvedCounts)[static_cast<size_t>(route)] < 0) {
                continue;
            }
            // The count is raised in place, so several such rows get successive numbers in cursor
            // order. In a solved route with five grouped stops the first gets 6 and the next 7.
            sequence = ++(*solvedCounts)[static_cast<size_t>(route)];
        }
        if (FAILED(hr = row->put_Value(stopSequenceField_, HxCore::Variant(sequence))) ||
            FAILED(hr = cursor->UpdateRow(row.Get()))) {
            return hr;
        }
    }
    // The loop normally ends with a success code other than S_OK when the rows run out. It is
    // turned into S_OK here so that the caller does not see the end of the cursor as a result.
    return FAILED(hr) ? hr : S_OK;
}

// The name of the row decides, compared without regard to case, and the first route that matches
// wins. Finding none is not an error: the route stays -1.
HRESULT TQRouteSolver::FindRouteOfRow(IRow* row, const RouteStopLists& routes, int32_t* route) noexcept {
    *route = -1;
    HxCore::Variant value;
    // A Stops class without the route name field leaves the variant empty. The name is then empty
    // too and matches the unnamed route, if there is one.
    HRESULT hr = stopRouteNameField_ >= 0 ? row->get_Value(stopRouteNameField_, &value) : S_OK;
    if (FAILED(hr)) {
        return hr;
    }
    std::u16string_view name;
    // The view points into the string held by the variant, so value has to live as long as name is
    // used. A null or a value of another type counts as an empty name.
    if (value.vt == VT_BSTR) {
        name = platform::text::Trim(platform::com::BstrView(value.bstrVal));
    }
    for (size_t r = 0; r < routes.size(); ++r) {
        if (platform::text::EqualsNoCase(routes[r].name, name)) {
            *route = static_cast<int32_t>(r);
            return S_OK;
        }
    }
    return S_OK;
}

// Adds the stops of one tour as matrix rows and keeps their network locations. The order in which
// rows are added is not relied on later: SolveOneTour and SidePasses look the rows up again by
// location and curb approach.
HRESULT TQRouteSolver::FillTourProblem(InternalODCostMatrixProblem* problem, Tour* tour) noexcept {
    HRESULT hr = problem->BeginInputs();
    if (FAILED(hr)) {
        return hr;
    }
    for (size_t i = 0; i < tour->stops.size(); ++i) {
        const SearchLocation& stop = tour->stops[i];
        ComPtr<IFeature> feature;
        ComPtr<IGeometry> shape;
        ComPtr<INetworkLocationRow> locationRow;
        // The location is kept in the tour because it is half of the key for GetOriginIndex after
        // the solve.
        ComPtr<INetworkLocation>& location = tour->locations[i];
        if (FAILED(hr = stops_->GetFeature(stop.Index, feature.GetAddressOf())) ||
            FAILED(hr = feature->get_Shape(shape.GetAddressOf())) ||
            FAILED(hr = feature->QueryInterface(IID_PPV_ARGS(locationRow.GetAddressOf()))) ||
            FAILED(hr = locationRow->get_NetworkLocation(location.ReleaseAndGetAddressOf()))) {
            return hr;
        }
        LONG id = -1;
        // The approach given here is the other half of the key, so it must not change before the
        // rows have been looked up. With five stops, two of which may not be turned at, this loop
        // adds 5 + 2 * 2 = 9 rows.
        if (FAILED(hr = problem->AddLocation(shape.Get(), location.Get(), stop.CurbApproach, &id))) {
            return hr;
        }
        // A stop that may not be turned at is also a row on each of its sides.
        if (stop.CurbApproach == kNoUTurn &&
            (FAILED(hr = problem->AddLocation(shape.Get(), location.Get(), kLeftSide, &id)) ||
             FAILED(hr = problem->AddLocation(shape.Get(), location.Get(), kRightSide, &id)))) {
            return hr;
        }
    }
    return S_OK;
}

// Takes one route from its grouped stops to a solved path. S_OK does not mean that the route was
// solved: a route without a result posts a message, sets the partial flag and returns S_OK with
// solved still false, so that the next route gets its turn.
HRESULT TQRouteSolver::SolveOneTour(const RouteStops& route,
                                    BestSequenceSolve* solve,
                                    bool* solved,
                                    VARIANT_BOOL* unsolvedRoute) noexcept {
    *solved = false;
    const size_t n = static_cast<size_t>(route.stops.count());
    Tour tour;
    try {
        // The stops are copied because their curb approaches are changed while the tour is worked
        // out, and the grouped input must keep the approaches it came with.
        tour.stops.assign(route.stops.begin(), route.stops.end());
        tour.locations.resize(n);
        tour.indices.assign(n, -1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // 1, 3. Preserved ends may be turned at; a stop on a junction has no side to keep.
    bool noUTurnStops = false;
    for (size_t i = 0; i < n; ++i) {
        SearchLocation& stop = tour.stops[i];
        // An end that is not preserved may move to the inside of the tour, so it keeps its
        // restriction until the order is known. ResolveSidesInOrder then frees whichever stops
        // have become the ends.
        const bool preservedEnd = (i == 0 && preserveFirstStop_ != VARIANT_FALSE) ||
                                  (i == n - 1 && preserveLastStop_ != VARIANT_FALSE);
        if (stop.CurbApproach == kNoUTurn &&
            (preservedEnd || stop.ElementType == SearchLocation::kJunction)) {
            MakeEitherSide(&stop);
        }
        // One restricted stop that is left sends the whole tour through the repeated passes;
        // otherwise a single sequencing is enough.
        noUTurnStops = noUTurnStops || stop.CurbApproach == kNoUTurn;
    }
    // 2.
    HRESULT hr = TourWindowsOf(route, &tour.windows);
    if (FAILED(hr)) {
        return hr;
    }
    // 4, 5.
    if (FAILED(hr = FillTourProblem(&solve->problem, &tour))) {
        return hr;
    }
    VARIANT_BOOL innerPartial = VARIANT_FALSE;
    timers_[kAlgorithmTimer].Start();
    // The partial flag of the inner solve is not passed on to the caller. Pairs without a route
    // show up later as negative costs, and those decide what becomes of this route.
    hr = solve->problem.Solve(cancelTracker_.Get(), &innerPartial);
    timers_[kAlgorithmTimer].Stop();
    // Cancelling is passed on unchanged so that the caller can tell it from a failure. Other
    // failures are replaced by the general error of the inner solve.
    if (hr == E_ABORT) {
        return hr;
    }
    if (FAILED(hr)) {
        return RaiseSolverErrorById(kInnerSolveFailed, kMsgInternalODSolveFailed, &IID_ITQVRPSolver);
    }
    IStepProgressor* progressor = solve->progressor;
    if (progressor) {
        (void)progressor->Step();
    }
    // 6.
    for (size_t i = 0; i < n; ++i) {
        LONG index = -1;
        // The lookup uses the approach under which FillTourProblem added the stop. For a
        // restricted stop this is its row for kNoUTurn; the side passes replace the index later.
        if (FAILED(hr = solve->problem.GetOriginIndex(tour.locations[i].Get(), tour.stops[i].CurbApproach,
                                                      &index))) {
            return hr;
        }
        if (index < 0) {
            return RaiseRouteSolverError(E_UNEXPECTED, "SolveOneTour: Cannot find stop in matrix object",
                                         __LINE__);
        }
        tour.indices[i] = index;
    }
    // 7.
    bool reachable = true;
    // This runs before sequencing because the sequencer has to keep a preserved end in its place,
    // and a tour is pointless if that end has no connection.
    if (FAILED(hr =
                   CheckPreservedStopsReachable(route.name, tour.stops.front().Index, tour.stops.back().Index,
                                                tour.indices, solve->problem, &reachable))) {
        return hr;
    }
    if (!reachable) {
        // A route left without a result makes the solution partial, as every route the solve drops does.
        *unsolvedRoute = VARIANT_TRUE;
        if (progressor) {
            (void)progressor->Step();
            (void)progressor->Step();
        }
        return S_OK;
    }
    // 8.
    if (useStartTime_ != VARIANT_FALSE && IsTimeUnit(impedanceUnits_)) {
        // The start is taken from the first stop of the input, since the order is not known yet.
        // It is converted to the impedance units so that it can be added to matrix costs and
        // compared with the windows, which are in the same units.
        DATE start = 0.0;
        if (FAILED(hr = RouteStartTime(route.name, tour.stops.front(), &start))) {
            return hr;
        }
        tour.startTime = DayFractionToTimeUnits(impedanceUnits_, start);
    }
    // 9.
    HeapArray<uint32_t> order(HeapArray<uint32_t>::NoBuffer{});
    // Either way the order comes back as object ids of stops, and it may hold fewer stops than the
    // tour.
    if (!noUTurnStops) {
        TourSequencer sequencer;
        if (FAILED(hr = SequenceTour(solve, tour, &sequencer, &order))) {
            return hr;
        }
    } else {
        int32_t fromId = -1;
        int32_t toId = -1;
        if (FAILED(hr = SequenceAndResolveCurbApproachForTour(solve, &tour, &order, &fromId, &toId))) {
            return hr;
        }
        // A pair of ids means that an order was found but one of its legs has no route once the
        // sides are taken into account. The first id is the stop the leg leaves and the second the
        // stop it should reach.
        if (fromId >= 0) {
            *unsolvedRoute = VARIANT_TRUE;
            if (FAILED(
                    hr = ReportLegWithoutRoute(route.name, *StopById(tour, fromId), *StopById(tour, toId)))) {
                return hr;
            }
            if (progressor) {
                (void)progressor->Step();
                (void)progressor->Step();
            }
            return S_OK;
        }
    }
    // 10.
    if (progressor) {
        (void)progressor->Step();
    }
    const auto m = static_cast<size_t>(order.count());
    if (m < n) {
        *unsolvedRoute = VARIANT_TRUE;
    }
    // A path needs two stops. This return comes before RecordOrder, so the stops of such a route
    // get no entry in the sequence table and WriteSequences leaves their numbers alone.
    if (m < 2) {
        return route.name.empty()
                   ? AddStopMessage(kNoRouteBetweenStopsCode, kMsgNoRouteBetweenAllStops, true)
                   : AddStopMessage(kNoRouteBetweenStopsCode, kMsgNoRouteBetweenAllStopsOfRoute, true,
                                    std::u16string_view(route.name));
    }
    // 11, 12.
    std::vector<SearchLocation> ordered;
    std::vector<StopTimeWindow> orderedWindows;
    // This has to come after the sides are decided, because the ordered stops are copied from the
    // tour together with their curb approaches.
    if (FAILED(hr = RecordOrder(route, tour, order, &solve->sequences, &ordered, &orderedWindows))) {
        return hr;
    }
    // 13.
    return SolveRoutePath(route.name, ordered, orderedWindows, route.dated != 0, solve->writer, progressor,
                          solved, unsolvedRoute);
}

// Windows are converted from days to the impedance units that the matrix costs use. The result
// stays empty when windows are off or when the number of windows does not match the stops, which
// callers take as a tour without windows.
HRESULT TQRouteSolver::TourWindowsOf(const RouteStops& route, std::vector<TourWindow>* windows) noexcept {
    windows->clear();
    const auto n = static_cast<size_t>(route.stops.count());
    if (useTimeWindows_ == VARIANT_FALSE || static_cast<size_t>(route.timeWindows.count()) != n) {
        return S_OK;
    }
    std::vector<TourWindow> inUnits;
    try {
        inUnits.resize(n);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        const StopTimeWindow& window = route.timeWindows[static_cast<int32_t>(i)];
        // A start at or below zero is no limit and becomes 0. A missing end becomes kOpenTime
        // instead of being converted, since it is a marker and not a time.
        inUnits[i].start = window.start > 0.0 ? DayFractionToTimeUnits(impedanceUnits_, window.start) : 0.0;
        inUnits[i].end = window.end == StopTimeWindow::kNoEnd
                             ? kOpenTime
                             : DayFractionToTimeUnits(impedanceUnits_, window.end);
        // One real limit is enough to keep the windows of the whole tour. If every start is 0 and
        // every end is open, the vector stays empty, and the sides are later resolved by the
        // simpler method without windows.
        any = any || inUnits[i].start > 0.0 || inUnits[i].end < kOpenTime;
    }
    if (any) {
        *windows = std::move(inUnits);
    }
    return S_OK;
}

// The result is not null: an unknown id gives the first stop, so the tour must have at least one.
// SolveOneTour relies on this when it dereferences the result without a test.
const SearchLocation* TQRouteSolver::StopById(const Tour& tour, int32_t id) noexcept {
    for (const SearchLocation& stop : tour.stops) {
        if (stop.Index == id) {
            return &stop;
        }
    }
    return &tour.stops.front();
}

// Runs the sequencer once on the tour as it stands. The side passes steer it through the matrix
// indices alone: with another row for a stop, the same request gives costs for another side.
HRESULT TQRouteSolver::SequenceTour(BestSequenceSolve* solve,
                                    const Tour& tour,
                                    TourSequencer* sequencer,
                                    HeapArray<uint32_t>* order) noexcept {
    ComPtr<ISpatialReference> reference;
    HRESULT hr = solve->context->get_SpatialReference(reference.GetAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    TourSequencer::Request request;
    request.spatialReference = reference.Get();
    // The request refers to the tour and the matrix of the current route, and to the spatial
    // reference held by the local pointer above, so all three have to outlive the call to
    // Sequence.
    request.stops = tour.stops;
    // The negative value that stands for no start time is still copied in the next line, so this
    // flag has to be tested before the time is used.
    request.useStartTime = tour.startTime >= 0.0;
    request.startTime = tour.startTime;
    request.windows = tour.windows;
    request.timeUnits = impedanceUnits_;
    request.preserveFirst = preserveFirstStop_ != VARIANT_FALSE;
    request.preserveLast = preserveLastStop_ != VARIANT_FALSE;
    request.travelCosts = &solve->problem;
    request.matrixIndices = tour.indices;
    bestSequenceStopwatch_.Start();
    // The result is kept across the stopwatch and the release, so both also happen when sequencing
    // fails.
    hr = sequencer->Sequence(request, order);
    bestSequenceStopwatch_.Stop();
    (void)sequencer->Release();
    return hr;
}

// Turns the order of ids into numbers for WriteSequences and into stops and windows for the path
// solve. It also numbers and reports the stops that the order leaves out.
HRESULT TQRouteSolver::RecordOrder(const RouteStops& route,
                                   const Tour& tour,
                                   const HeapArray<uint32_t>& order,
                                   ElementIdHashTable<int32_t>* sequences,
                                   std::vector<SearchLocation>* ordered,
                                   std::vector<StopTimeWindow>* orderedWindows) noexcept {
    const size_t n = tour.stops.size();
    const auto m = static_cast<size_t>(order.count());
    // The route's own windows are tested here and not those of the tour. The latter are dropped
    // when they are all open, while the path solve is still given one window per ordered stop.
    const bool withWindows =
        useTimeWindows_ != VARIANT_FALSE && static_cast<size_t>(route.timeWindows.count()) == n;
    HRESULT hr = S_OK;
    try {
        ElementIdHashTable<int32_t> positions(static_cast<int32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            positions.set(static_cast<uint32_t>(tour.stops[i].Index), static_cast<int32_t>(i), &hr);
            if (FAILED(hr)) {
                return hr;
            }
        }
        ordered->reserve(m);
        for (size_t k = 0; k < m; ++k) {
            // Numbers start at 1. An order of 12, 7, 9 stores 1 for stop 12, 2 for stop 7 and 3
            // for stop 9.
            sequences->set(order[static_cast<int32_t>(k)], static_cast<int32_t>(k + 1), &hr);
            int32_t at = -1;
            if (FAILED(hr)) {
                return hr;
            }
            if (!positions.find(order[static_cast<int32_t>(k)], &at)) {
                return RaiseSolverErrorById(E_UNEXPECTED, kMsgUnexpectedError, &IID_ITQRouteSolver);
            }
            ordered->push_back(tour.stops[static_cast<size_t>(at)]);
            if (withWindows) {
                orderedWindows->push_back(route.timeWindows[at]);
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The stops the order does not reach are numbered after it, in their own order.
    int32_t next = static_cast<int32_t>(m);
    // Stops in the order already have an entry, so the lookup, which asks for presence and not for
    // the value, skips them.
    for (const SearchLocation& stop : tour.stops) {
        if (sequences->find(static_cast<uint32_t>(stop.Index), nullptr)) {
            continue;
        }
        // The sign carries the news that the stop was not reached, and since numbers start at 1 no
        // entry is 0, which would have no sign. With three stops in the order, those left out get
        // -4, -5 and so on.
        sequences->set(static_cast<uint32_t>(stop.Index), -(++next), &hr);
        HxCore::String name;
        if (FAILED(hr) || FAILED(hr = GetStopDisplayName(stop.Index, &name))) {
            return hr;
        }
        hr = route.name.empty() ? AddStopMessage(kNoRouteCode, kMsgLocationUnreached, true, name.View())
                                : AddStopMessage(kNoRouteCode, kMsgLocationOfRouteUnreached, false,
                                                 std::u16string_view(route.name), name.View());
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Looks for at least one connection that the preserved ends need, and posts a message if there is
// none. The result is then still a success, with reachable false; a failing code means that a
// cost, a name or the message could not be handled.
HRESULT TQRouteSolver::CheckPreservedStopsReachable(std::u16string_view routeName,
                                                    LONG firstId,
                                                    LONG lastId,
                                                    std::span<const int32_t> indices,
                                                    const InternalODCostMatrixProblem& problem,
                                                    bool* reachable) noexcept {
    *reachable = true;
    const bool first = preserveFirstStop_ != VARIANT_FALSE;
    const bool last = preserveLastStop_ != VARIANT_FALSE;
    if (!first && !last) {
        return S_OK;
    }
    const size_t n = indices.size();
    double cost = -1.0;
    HRESULT hr = S_OK;
    // With both ends preserved, the direct cost from first to last is what counts. The stops
    // between them are not looked at.
    if (first && last) {
        if (FAILED(hr = problem.GetCost(indices.front(), indices.back(), &cost))) {
            return hr;
        }
        *reachable = cost >= 0.0;
    } else {
        *reachable = false;
        // The search stops at the first connection it finds. With four stops and a preserved first
        // one it tries 0 to 1, 0 to 2 and 0 to 3; with a preserved last one it tries 0 to 3, 1 to
        // 3 and 2 to 3. A single stop gives no pair and counts as unreachable.
        for (size_t i = 0; i + 1 < n && !*reachable; ++i) {
            const int32_t from = first ? indices.front() : indices[i];
            const int32_t to = first ? indices[i + 1] : indices.back();
            if (FAILED(hr = problem.GetCost(from, to, &cost))) {
                return hr;
            }
            *reachable = cost >= 0.0;
        }
    }
    if (*reachable) {
        return S_OK;
    }
    HxCore::String firstName;
    HxCore::String lastName;
    // Names are looked up only now, for the message, and only for an end that is preserved.
    if ((first && FAILED(hr = GetStopDisplayName(firstId, &firstName))) ||
        (last && FAILED(hr = GetStopDisplayName(lastId, &lastName)))) {
        return hr;
    }
    if (first && last) {
        return routeName.empty() ? AddStopMessage(kFirstToLastCode, kMsgNoRouteFirstToLast, false,
                                                  firstName.View(), lastName.View())
                                 : AddStopMessage(kFirstToLastCode, kMsgNoRouteFirstToLastOfRoute, false,
                                                  routeName, firstName.View(), lastName.View());
    }
    if (first) {
        return routeName.empty()
                   ? AddStopMessage(kEndUnreachableCode, kMsgFirstStopReachesNoStop, true, firstName.View())
                   : AddStopMessage(kEndUnreachableCode, kMsgFirstStopOfRouteReachesNoStop, false, routeName,
                                    firstName.View());
    }
    return routeName.empty()
               ? AddStopMessage(kEndUnreachableCode, kMsgNoStopReachesLastStop, true, lastName.View())
               : AddStopMessage(kEndUnreachableCode, kMsgNoStopReachesLastStopOfRoute, false, routeName,
                                lastName.View());
}

// The passes over the sides of a tour's stops that may not be turned at: each stop's matrix rows, the side
// assumed so far (its curb approach, or right or left once fixed), and per pass the side each stop inside
// the order would gain most by, of which the largest gains are fixed.
class TQRouteSolver::SidePasses {
public:
    // The problem is held by reference, so it must outlive this object and keep its solved costs
    // while the passes run.
    explicit SidePasses(const InternalODCostMatrixProblem& problem) noexcept : problem_(problem) {}

    // The rows of every stop and its position by object id.
    [[nodiscard]] HRESULT Initialize(const Tour& tour) noexcept {
        const size_t n = tour.stops.size();
        try {
            sides_.resize(n);
            side_.resize(n);
            gains_.resize(n);
            candidates_.resize(n);
            positions_ = std::make_unique<ElementIdHashTable<int32_t>>(static_cast<int32_t>(n));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        HRESULT hr = S_OK;
        for (size_t i = 0; i < n; ++i) {
            const SearchLocation& stop = tour.stops[i];
            // A side recorded here is changed by FixSides alone, and only from kNoUTurn to right
            // or left, so a fixed side is not taken back in a later pass.
            side_[i] = stop.CurbApproach;
            if (FAILED(hr = FindRows(tour.locations[i].Get(), stop.CurbApproach, &sides_[i]))) {
                return hr;
            }
            positions_->set(static_cast<uint32_t>(stop.Index), static_cast<int32_t>(i), &hr);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }

    // The matrix row of a stop at the side assumed now.
    int32_t Current(size_t i) const noexcept {
        // A restricted stop that is still open falls to the last case and gives its own row, as
        // does a stop that may be approached on either side.
        return side_[i] == kRightSide  ? sides_[i].right
               : side_[i] == kLeftSide ? sides_[i].left
                                       : sides_[i].either;
    }

    // Orders hold object ids, while the vectors here are indexed by position in the tour. An id
    // that is not in the table means that order and tour do not belong together, which is raised
    // as an internal error with the caller's text.
    [[nodiscard]] HRESULT Position(uint32_t id, const char* missing, size_t* at) const noexcept {
        int32_t found = -1;
        if (!positions_->find(id, &found)) {
            return RaiseRouteSolverError(E_UNEXPECTED, missing, __LINE__);
        }
        *at = static_cast<size_t>(found);
        return S_OK;
    }

    // One pass over an order: every stop inside it that may still be turned either way gets the side it
    // gains most by; those whose gain reaches min(half the largest, twice the smallest) are fixed. *fixed
    // tells that one was. The first position that neither side of its stop serves is remembered.
    [[nodiscard]] HRESULT FixSides(const HeapArray<uint32_t>& order, bool* fixed) noexcept {
        *fixed = false;
        const auto m = static_cast<size_t>(order.count());
        HRESULT hr = S_OK;
        // The ids are checked up front so that an order with a foreign stop fails even if no side
        // is evaluated below.
        for (size_t k = 0; k < m; ++k) {
            size_t at = 0;
            if (FAILED(hr = Position(order[static_cast<int32_t>(k)], kNotInIds, &at))) {
                return hr;
            }
        }
        // Candidates are cleared for each pass because the neighbours, and with them the better
        // side, may have changed. The gains are not cleared: they count only where a candidate is
        // set.
        std::fill(candidates_.begin(), candidates_.end(), -1);
        double smallest = DBL_MAX;
        double largest = 0.0;
        bool any = false;
        // Sides are weighed only when the order holds every stop of the tour. A shorter order
        // yields no candidate, so fixed stays false and the passes end. The two ends are left out
        // because a detour needs a neighbour on both sides: with five stops, positions 1 to 3 are
        // looked at.
        for (size_t p = 1; m == side_.size() && p + 1 < m; ++p) {
            size_t at = 0;
            bool candidate = false;
            if (FAILED(hr = Evaluate(order, p, &at, &candidate))) {
                return hr;
            }
            if (candidate) {
                smallest = std::min(smallest, gains_[at]);
                largest = std::max(largest, gains_[at]);
                any = true;
            }
        }
        if (!any) {
            return S_OK;
        }
        // Gains of 10, 4 and 3 give min(5, 6) = 5, so the stop with 10 is fixed and the others
        // wait for the next order. Gains of 10, 8 and 2 give min(5, 4) = 4, which fixes two. The
        // largest gain reaches half of itself, so at least one stop is fixed whenever there is a
        // candidate.
        const double threshold = std::min(0.5 * largest, 2.0 * smallest);
        for (size_t i = 0; i < side_.size(); ++i) {
            if (candidates_[i] >= 0 && gains_[i] >= threshold) {
                side_[i] = candidates_[i];
                *fixed = true;
            }
        }
        return S_OK;
    }

    // The first position of all passes that neither side of its stop serves; -1 when none.
    int32_t unserved() const noexcept { return unserved_; }

    // This span and the next one point into the vectors of this object, so they are valid only
    // while it lives. The second shows the sides as the last pass left them.
    std::span<const SideIndices> sides() const noexcept { return sides_; }

    std::span<const int32_t> side() const noexcept { return side_; }

private:
    static constexpr const char* kNotInIds =
        "SequenceAndResolveCurbApproachForTour: Cannot find stop in ID hash";

    [[nodiscard]] HRESULT FindRows(INetworkLocation* location,
                                   int32_t curbApproach,
                                   SideIndices* rows) const noexcept {
        // Fills the rows to match what FillTourProblem added: one lookup for an ordinary stop,
        // three for a restricted one. A row that should be there and is not is an internal error,
        // not a missing route.
        LONG index = -1;
        HRESULT hr = problem_.GetOriginIndex(location, curbApproach, &index);
        if (FAILED(hr)) {
            return hr;
        }
        if (index < 0) {
            return RaiseRouteSolverError(
                E_UNEXPECTED, "SequenceAndResolveCurbApproachForTour: Cannot find stop in matrix object",
                __LINE__);
        }
        rows->either = index;
        if (curbApproach == kRightSide) {
            rows->right = index;
        } else if (curbApproach == kLeftSide) {
            rows->left = index;
        }
        if (curbApproach != kNoUTurn) {
            return S_OK;
        }
        LONG left = -1;
        LONG right = -1;
        if (FAILED(hr = problem_.GetOriginIndex(location, kLeftSide, &left))) {
            return hr;
        }
        if (left < 0) {
            return RaiseRouteSolverError(
                E_UNEXPECTED,
                "SequenceAndResolveCurbApproachForTour: Cannot find LeftSide stop in matrix object",
                __LINE__);
        }
        if (FAILED(hr = problem_.GetOriginIndex(location, kRightSide, &right))) {
            return hr;
        }
        if (right < 0) {
            return RaiseRouteSolverError(
                E_UNEXPECTED,
                "SequenceAndResolveCurbApproachForTour: Cannot find RightSide stop in matrix object",
                __LINE__);
        }
        rows->left = left;
        rows->right = right;
        return S_OK;
    }

    // The detour from prev through a row of a stop to next; DBL_MAX when a part has no route.
    [[nodiscard]] HRESULT Via(size_t prev, int32_t via, size_t next, double* total) const noexcept {
        // The neighbours count with the side assumed for them now, so fixing a neighbour can
        // change this detour in the next pass. Costs of 4 and 6 give 10; if either part is
        // negative the total is DBL_MAX, which loses against a real detour.
        double in = -1.0;
        double out = -1.0;
        HRESULT hr = problem_.GetCost(Current(prev), via, &in);
        if (SUCCEEDED(hr)) {
            hr = problem_.GetCost(via, Current(next), &out);
        }
        *total = in >= 0.0 && out >= 0.0 ? in + out : DBL_MAX;
        return hr;
    }

    // The candidate side of the stop at position p of the order and its gain over the other side.
    [[nodiscard]] HRESULT Evaluate(const HeapArray<uint32_t>& order,
                                   size_t p,
                                   size_t* at,
                                   bool* candidate) noexcept {
        *candidate = false;
        size_t prev = 0;
        size_t next = 0;
        HRESULT hr = S_OK;
        if (FAILED(hr = Position(order[static_cast<int32_t>(p)], kNotInIds, at)) ||
            FAILED(hr = Position(order[static_cast<int32_t>(p - 1)],
                                 "SequenceAndResolveCurbApproachForTour: Cannot find prev stop in ID hash",
                                 &prev)) ||
            FAILED(hr = Position(order[static_cast<int32_t>(p + 1)],
                                 "SequenceAndResolveCurbApproachForTour: Cannot find next stop in ID hash",
                                 &next))) {
            return hr;
        }
        const size_t i = *at;
        // Stops that were not restricted, or whose side an earlier pass fixed, have nothing left
        // to choose.
        if (side_[i] != kNoUTurn) {
            return S_OK;
        }
        double dLeft = DBL_MAX;
        double dRight = DBL_MAX;
        if (FAILED(hr = Via(prev, sides_[i].left, next, &dLeft)) ||
            FAILED(hr = Via(prev, sides_[i].right, next, &dRight))) {
            return hr;
        }
        // This is not a failure. The position is noted for cutting the order later, and a position
        // noted earlier is kept.
        if (dLeft == DBL_MAX && dRight == DBL_MAX) {
            if (unserved_ < 0) {
                unserved_ = static_cast<int32_t>(p);
            }
            return S_OK;
        }
        // Sides that cost the same within the tolerance are left to the resolution inside the order.
        if (CompareDoublesRelative(dLeft, dRight) == 0) {
            // Without a clear gain a choice here would be arbitrary. The stop stays open and is
            // decided in ResolveSidesInOrder, which weighs the whole order and not just two
            // neighbours.
            return S_OK;
        }
        double toEither = -1.0;
        double fromEither = -1.0;
        if (FAILED(hr = problem_.GetCost(Current(prev), sides_[i].either, &toEither)) ||
            FAILED(hr = problem_.GetCost(sides_[i].either, Current(next), &fromEither))) {
            return hr;
        }
        // At this point one side has a route both in and out, so the stop's own row is expected to
        // have one too. A negative cost therefore means an inconsistent matrix and is raised as an
        // error.
        if (toEither < 0.0) {
            return RaiseRouteSolverError(
                E_UNEXPECTED, "SequenceAndResolveCurbApproachForTour: Negative fromPrev eitherSide cost",
                __LINE__);
        }
        if (fromEither < 0.0) {
            return RaiseRouteSolverError(
                E_UNEXPECTED, "SequenceAndResolveCurbApproachForTour: Negative toNext eitherSide cost",
                __LINE__);
        }
        const bool right = dRight <= dLeft;
        candidates_[i] = right ? kRightSide : kLeftSide;
        // Detours of 18 on the left and 12 on the right choose the right with a gain of 6. If the
        // left has no route, the gain is about DBL_MAX, so the stop with a single usable side is
        // among the first to be fixed.
        gains_[i] = right ? dLeft - dRight : dRight - dLeft;
        *candidate = true;
        return S_OK;
    }

    const InternalODCostMatrixProblem& problem_;
    // These vectors and the three below are indexed by the position of the stop in the tour, not
    // in the order, so they keep their meaning when an order changes from one pass to the next.
    std::vector<SideIndices> sides_;
    std::vector<int32_t> side_;
    std::vector<double> gains_;
    // The side proposed in the current pass, or -1 where there is none.
    std::vector<int32_t> candidates_;
    std::unique_ptr<ElementIdHashTable<int32_t>> positions_;
    int32_t unserved_ = -1;
};

// Sequences the tour again and again, fixing the sides that matter most after each run, until a
// run fixes none. The sides still open are then resolved along the final order. Two ids of -1 mean
// success; otherwise they name the leg without a route.
HRESULT TQRouteSolver::SequenceAndResolveCurbApproachForTour(BestSequenceSolve* solve,
                                                             Tour* tour,
                                                             HeapArray<uint32_t>* order,
                                                             int32_t* fromId,
                                                             int32_t* toId) noexcept {
    *fromId = -1;
    *toId = -1;
    SidePasses passes(solve->problem);
    HRESULT hr = passes.Initialize(*tour);
    if (FAILED(hr)) {
        return hr;
    }
    // Each pass fixes at least one side, so the passes end.
    for (bool fixed = true; fixed;) {
        // This is how the fixed sides reach the sequencer: SequenceTour passes these indices on,
        // so the next order is found with the costs of the sides chosen so far.
        for (size_t i = 0; i < tour->stops.size(); ++i) {
            tour->indices[i] = passes.Current(i);
        }
        TourSequencer sequencer;
        // The order that is kept comes from a run after which no side changed, so it matches the
        // sides assumed. With three restricted stops there are at most four runs: three that fix
        // one stop each and a last one that fixes none.
        if (FAILED(hr = SequenceTour(solve, *tour, &sequencer, order)) ||
            FAILED(hr = passes.FixSides(*order, &fixed))) {
            return hr;
        }
    }
    // A stop that neither side serves ends the order.
    const int32_t unserved = passes.unserved();
    // The stop at the noted position is kept as the new end, where it may be turned at, and the
    // ones behind it go. With six stops and position 2, three are removed from position 3 on.
    // RecordOrder then reports those as unreached.
    if (unserved >= 0 && unserved + 1 < order->count()) {
        (void)order->remove(order->count() - unserved - 1, unserved + 1);
    }
    return ResolveSidesInOrder(solve, tour, passes.sides(), passes.side(), *order, fromId, toId);
}

// Decides the sides that the passes left open, for the order as a whole. It works on ordered
// copies of the stops, and the tour takes over the decided sides only if the whole order has a
// route.
HRESULT TQRouteSolver::ResolveSidesInOrder(BestSequenceSolve* solve,
                                           Tour* tour,
                                           std::span<const SideIndices> sides,
                                           std::span<const int32_t> side,
                                           const HeapArray<uint32_t>& order,
                                           int32_t* fromId,
                                           int32_t* toId) noexcept {
    const InternalODCostMatrixProblem& problem = solve->problem;
    const auto m = static_cast<size_t>(order.count());
    // Maps a position in the order to the position in the tour, which the sides, the windows and
    // the final update need.
    std::vector<size_t> at;
    std::vector<SearchLocation> ordered;
    std::vector<int32_t> rows;  // the rows of the ordered stops: either, left, right
    try {
        at.resize(m);
        ordered.resize(m);
        rows.resize(3 * m);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // 6. The ordered copies with the sides fixed so far; the ends of the order may be turned at.
    bool inner = false;
    for (size_t k = 0; k < m; ++k) {
        size_t i = 0;
        while (i < tour->stops.size() &&
               tour->stops[i].Index != static_cast<int32_t>(order[static_cast<int32_t>(k)])) {
            ++i;
        }
        if (i == tour->stops.size()) {
            return RaiseRouteSolverError(
                E_UNEXPECTED, "SequenceAndResolveCurbApproachForTour: Cannot find stop in ID hash", __LINE__);
        }
        at[k] = i;
        SearchLocation& copy = ordered[k];
        copy = tour->stops[i];
        // The fixed side goes into the copy alone. The stop in the tour stays at kNoUTurn, the
        // mark by which ApplyDecidedSides finds the stops it still has to update.
        if (copy.CurbApproach == kNoUTurn && side[i] != kNoUTurn) {
            SetSide(&copy, side[i]);
        }
        rows[3 * k] = sides[i].either;
        rows[3 * k + 1] = sides[i].left;
        rows[3 * k + 2] = sides[i].right;
        // The path starts or ends here and does not pass through, so no turn is needed. The tour
        // is changed at once together with the copy, which makes ApplyDecidedSides skip this stop;
        // its side rows are cleared so that no leg is built from them.
        if (copy.CurbApproach == kNoUTurn && (k == 0 || k + 1 == m)) {
            MakeEitherSide(&copy);
            MakeEitherSide(&tour->stops[i]);
            tour->indices[i] = sides[i].either;
            rows[3 * k + 1] = rows[3 * k + 2] = -1;
        }
        inner = inner || copy.CurbApproach == kNoUTurn;
    }
    // When no open stop is left inside the order, the sides are known and the leg costs are not
    // needed. Past this point the order has at least three stops, so m - 1 below cannot wrap
    // around.
    if (!inner) {
        return ApplyDecidedSides(tour, sides, at, ordered);
    }
    // 7. The legs of the order from the matrix, the service time at the stop left included.
    std::vector<SideLegCosts> legs;
    try {
        legs.resize(m - 1);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // A stop has up to two states in the leg table. The first is its own row if both sides are
    // open to it, or else its left row; the second is its right row, which is -1 for a stop open
    // to both sides.
    auto first = [&](size_t k) noexcept {
        return ordered[k].CurbApproach == kEitherSide ? rows[3 * k] : rows[3 * k + 1];
    };
    auto right = [&](size_t k) noexcept {
        return rows[3 * k + 2];
    };
    HRESULT hr = S_OK;
    for (size_t k = 0; k + 1 < m; ++k) {
        const double service = ordered[k].StartCost;
        auto leg = [&](int32_t from, int32_t to, double* cost) noexcept -> HRESULT {
            *cost = -1.0;
            // A state that the stop does not have gives the cost -1, the same as a missing route,
            // so the resolution need not tell the two apart.
            if (from < 0 || to < 0) {
                return S_OK;
            }
            double found = -1.0;
            // The service time is added to found costs only. A cost of 7 with a service of 5 gives
            // 12, but -1 with 5 added would give 4 and pass for a real leg.
            const HRESULT got = problem.GetCost(from, to, &found);
            *cost = found >= 0.0 ? found + service : -1.0;
            return got;
        };
        if (FAILED(hr = leg(first(k), first(k + 1), &legs[k].firstToFirst)) ||
            FAILED(hr = leg(first(k), right(k + 1), &legs[k].firstToRight)) ||
            FAILED(hr = leg(right(k), first(k + 1), &legs[k].rightToFirst)) ||
            FAILED(hr = leg(right(k), right(k + 1), &legs[k].rightToRight))) {
            return hr;
        }
    }
    int32_t failing = -1;
    // Without windows the time of arrival does not matter, so the start time is passed only to the
    // other method.
    if (tour->windows.empty()) {
        hr = ResolveCurbApproachWithoutWindows(ordered, legs, &failing);
    } else {
        std::vector<StopSchedule> windows;
        try {
            windows.resize(m);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // The windows of the tour are in input order and are brought into the order of the path
        // through at.
        for (size_t k = 0; k < m; ++k) {
            windows[k].windowStart = tour->windows[at[k]].start;
            windows[k].windowEnd = tour->windows[at[k]].end;
        }
        hr = ResolveCurbApproachForPath(tour->startTime, ordered, windows, legs, &failing);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // 8.
    if (failing >= 1) {
        *fromId = ordered[static_cast<size_t>(failing - 1)].Index;
        *toId = ordered[static_cast<size_t>(failing)].Index;
        // The ids are enough for the caller to report the leg, so the decided sides are not
        // written to the tour in this case.
        return S_OK;
    }
    return ApplyDecidedSides(tour, sides, at, ordered);
}

// Copies the decided stops back into the tour and points their matrix indices to the rows of their
// sides, so that RecordOrder hands stops with final approaches to the path solve.
HRESULT TQRouteSolver::ApplyDecidedSides(Tour* tour,
                                         std::span<const SideIndices> sides,
                                         std::span<const size_t> at,
                                         std::span<const SearchLocation> ordered) noexcept {
    for (size_t k = 0; k < ordered.size(); ++k) {
        SearchLocation& stop = tour->stops[at[k]];
        // Stops that never were restricted, and ends freed by ResolveSidesInOrder, already hold
        // their final approach and index.
        if (stop.CurbApproach != kNoUTurn) {
            continue;
        }
        stop = ordered[k];
        const SideIndices& rows = sides[at[k]];
        // By now the choice is between left and right, so whatever is not left takes the right
        // row.
        tour->indices[at[k]] = stop.CurbApproach == kLeftSide ? rows.left : rows.right;
    }
    return S_OK;
}

}  // namespace meridane
