/*
 * Turns a list of stops into a one-route engine problem, has the engine solve it and reads the
 * stop ids back in visiting order. Sequence checks the request, BuildProblem creates the folder,
 * objective, depots, orders and route in that order, and ExtractSequence solves and walks the
 * result. The folder owns what is built, and routes_ and route_ only borrow from it. One offset
 * from TimeOffset moves the windows and the start time alike, which keeps them comparable.
 */
#include "route/TourSequencer.h"

#include <algorithm>
#include <climits>

#include "host/interfaces/geometry.h"
#include "platform/os/memory.h"

#include "com/error_helpers.h"
#include "com/interfaces.h"
#include "resources/messages.h"
#include "route/engine_status.h"
#include "vrp/engine/model/Depot.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/FolderObjective.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Route.h"
#include "vrp/engine/model/RouteSegment.h"
#include "vrp/engine/model/Routes.h"
#include "vrp/engine/search/RoutesDriver.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace meridane {

namespace {

// The tour may start up to eleven days before the earliest time that matters, in each time unit.
double HorizonOfUnits(LONG units) noexcept {
    // Eleven days in each unit: 11 x 86400 = 950400 seconds, 11 x 1440 = 15840 minutes, 11 x 24 =
    // 264 hours. Real horizons are positive, so a negative result marks units that are not time
    // units.
    switch (units) {
        case 20:
            return 950400.0;
        case 21:
            return 15840.0;
        case 22:
            return 264.0;
        case 23:
            return 11.0;
        default:
            return -1.0;
    }
}

// The route solver's objective: lateness weighs eleven times a unit of travel.
constexpr VRP::Objective_params kObjective{1.0, 1.0, 11.0, 1.0, 1.0, 1.0, 1.0, 0.0, 0, 0};
// Relocation of one stop within the tour, and 2-opt.
constexpr uint32_t kMoveKinds[] = {0, 1};

// A window in engine time; without windows the whole horizon.
TourWindow Shifted(std::span<const TourWindow> windows, size_t i, double offset) noexcept {
    if (windows.empty()) {
        return {0.0, kOpenTime};
    }
    const TourWindow& window = windows[i];
    // A start of 0 or less and an open end mean no bound, so they must not move with the offset.
    // With an offset of -15240 minutes, a window from 600 to 700 becomes 15840 to 15940.
    return {window.start > 0.0 ? window.start - offset : 0.0,
            window.end < kOpenTime ? window.end - offset : kOpenTime};
}

// The pair of a window that passes the engine's bounds; none otherwise, which drops the window. False when
// the pair fails the engine's rules.
bool MakePair(TourWindow window, TimeWindowPair* pair) noexcept {
    *pair = TimeWindowPair{};
    // A window that fails here, such as one whose start exceeds its end, leaves the count at 0,
    // which Validate accepts, so the stop has no time restriction. A window that passes gets an
    // open latest start, so its end may be missed by any amount and lateness is left to the
    // objective.
    if (0.0 <= window.start && 0.0 <= window.end && window.start <= window.end && window.end <= kOpenTime) {
        (void)pair->SetTW1(window.start, window.end, kOpenTime);
    }
    return pair->Validate();
}

}  // namespace

void TourSequencer::FolderDeleter::operator()(VRP::Folder* folder) const noexcept {
    // Routes go first because they hold pointers to depots. The unique_ptr never calls this with
    // null, so the folder needs no check.
    folder->remove_all_routes();
    folder->remove_all_orders();
    folder->remove_all_depots();
    platform::mem::Delete(folder);
}

TourSequencer::TourSequencer() noexcept = default;

TourSequencer::~TourSequencer() {
    (void)Release();
}

HRESULT TourSequencer::Release() noexcept {
    // routes_ and route_ point into the folder, so they must be cleared with it.
    folder_.reset();
    routes_ = nullptr;
    route_ = nullptr;
    return S_OK;
}

double TourSequencer::TimeOffset(const Request& request) noexcept {
    double earliest = kOpenTime;
    if (request.useStartTime) {
        earliest = std::min(earliest, request.startTime);
    }
    for (const TourWindow& window : request.windows) {
        if (window.start > 0.0) {
            earliest = std::min(earliest, window.start);
        }
        // The end counts even when the window has no start, so that no shifted bound falls below
        // eleven days. In hours, a start time of 9 and a window from 8 to 17 give an earliest of 8
        // and an offset of 8 - 264 = -256, which moves the start time to 265.
        earliest = std::min(earliest, window.end);
    }
    if (earliest >= kOpenTime) {
        return 0.0;
    }
    const double horizon = HorizonOfUnits(request.timeUnits);
    return horizon < 0.0 ? -1.0 : earliest - horizon;
}

HRESULT TourSequencer::Sequence(const Request& request, HeapArray<uint32_t>* order) noexcept {
    order->release();
    const size_t n = request.stops.size();
    if (n < 2 || request.matrixIndices.size() != n ||
        (!request.windows.empty() && request.windows.size() != n)) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    // With an end fixed, two stops have only one possible order, so their ids are copied as given.
    // With neither fixed, the engine still has to choose a direction.
    if (n == 2 && (request.preserveFirst || request.preserveLast)) {
        for (const solver::SearchLocation& stop : request.stops) {
            if (!order->append(static_cast<uint32_t>(stop.Index))) {
                return E_OUTOFMEMORY;
            }
        }
        return S_OK;
    }
    const HRESULT hr = BuildProblem(request);
    return FAILED(hr) ? hr : ExtractSequence(request.preserveFirst, request.preserveLast, order);
}

HRESULT TourSequencer::BuildProblem(const Request& request) noexcept {
    // Repeated from Sequence because this method can be called directly. Windows are indexed by
    // stop further on, so they must be empty or as many as the stops.
    if (request.stops.size() < 2 || request.matrixIndices.size() != request.stops.size()) {
        return RaiseSolverErrorById(E_INVALIDARG, kMsgInvalidArgument, &IID_ITQSolver);
    }
    // The engine only learns whether the coordinates are planar.
    bool projected = false;
    if (request.spatialReference) {
        ComPtr<IProjectedCoordinateSystem> planar;
        projected = SUCCEEDED(request.spatialReference->QueryInterface(IID_PPV_ARGS(planar.GetAddressOf())));
    }
    const double offset = TimeOffset(request);
    (void)Release();
    folder_.reset(platform::mem::New<VRP::Folder>(projected ? VRP::Folder::kPlanar : VRP::Folder::kGeographic,
                                                  3, request.windows.empty() ? 0u : 1u, nullptr));
    if (!folder_) {
        return E_OUTOFMEMORY;
    }
    if (!folder_->usable()) {
        (void)Release();
        return E_OUTOFMEMORY;
    }
    int32_t status = folder_->objective().SetObjParams(kObjective);
    if (status != VRP::kOk) {
        return EngineStatusToHResult(status);
    }
    (void)folder_->objective().reschedule_routes();
    routes_ = &folder_->routes();
    // One tour: the improvement runs once and no routes are merged after it.
    routes_->single_tour = 1;
    status = VRP::AddImproveStep(*folder_, 1, VRP::Tabu_search(300, 8, 50, 0.0, 0.0),
                                 static_cast<int32_t>(std::size(kMoveKinds)), kMoveKinds, 0);
    if (status != VRP::kOk) {
        return EngineStatusToHResult(status);
    }
    const auto n = static_cast<int32_t>(request.stops.size());
    RouteEnds ends;
    HRESULT hr = S_OK;
    // A preserved first stop becomes the start depot and is left out of the orders, so the engine
    // cannot move it. Its service time travels in ends because AddRoute stores it on the route,
    // not on the depot.
    if (request.preserveFirst) {
        hr = AddStopDepot(request.stops[0], Shifted(request.windows, 0, offset), request.matrixIndices[0],
                          &ends.start);
        ends.startServiceTime = request.stops[0].StartCost;
    } else {
        hr = AddOpenDepot(&ends.start);
    }
    if (FAILED(hr)) {
        return hr;
    }
    const auto last = static_cast<size_t>(n - 1);
    if (request.preserveLast) {
        hr = AddStopDepot(request.stops[last], Shifted(request.windows, last, offset),
                          request.matrixIndices[last], &ends.end);
        ends.endServiceTime = request.stops[last].StartCost;
    } else {
        hr = AddOpenDepot(&ends.end);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Of five stops, two preserved ends leave orders 1 to 3, a count of 3, and no preserved end
    // leaves 0 to 4, a count of 5. With two stops, both preserved, the range is 1 to 0, so
    // AddOrders adds nothing and the count is 0.
    const int32_t firstOrder = request.preserveFirst ? 1 : 0;
    const int32_t lastOrder = request.preserveLast ? n - 2 : n - 1;
    if (FAILED(hr = AddOrders(request, offset, firstOrder, lastOrder))) {
        return hr;
    }
    return AddRoute(request, request.startTime - offset, ends, lastOrder - firstOrder + 1);
}

// The stop's Index becomes the object id that ExtractSequence reports, while the node is the
// matrix index used for travel costs. The two need not be equal.
HRESULT TourSequencer::AddStopDepot(const solver::SearchLocation& stop,
                                    TourWindow window,
                                    int32_t matrixIndex,
                                    VRP::Depot** depot) noexcept {
    *depot = folder_->add_depot(stop.Index);
    if (!*depot) {
        return E_OUTOFMEMORY;
    }
    (*depot)->node = matrixIndex;
    TimeWindowPair pair;
    if (!MakePair(window, &pair)) {
        return EngineStatusToHResult(VRP::kBadArgument);
    }
    (*depot)->windows = pair;
    return S_OK;
}

// Object id and node are both -1, so no stop is tied to this end of the tour.
HRESULT TourSequencer::AddOpenDepot(VRP::Depot** depot) noexcept {
    *depot = folder_->add_depot(-1);
    if (!*depot) {
        return E_OUTOFMEMORY;
    }
    (*depot)->node = -1;
    TimeWindowPair pair;
    if (!MakePair({0.0, kOpenTime}, &pair)) {
        return EngineStatusToHResult(VRP::kBadArgument);
    }
    (*depot)->windows = pair;
    return S_OK;
}

HRESULT TourSequencer::AddOrders(const Request& request,
                                 double offset,
                                 int32_t first,
                                 int32_t last) noexcept {
    for (int32_t i = first; i <= last; ++i) {
        const auto at = static_cast<size_t>(i);
        const solver::SearchLocation& stop = request.stops[at];
        VRP::Order* order = folder_->add_order(stop.Index);
        if (!order) {
            return E_OUTOFMEMORY;
        }
        order->node = request.matrixIndices[at];
        TimeWindowPair pair;
        if (!MakePair(Shifted(request.windows, at, offset), &pair) || stop.StartCost < 0.0) {
            return EngineStatusToHResult(VRP::kBadArgument);
        }
        order->windows = pair;
        order->service_time = stop.StartCost;
    }
    return S_OK;
}

HRESULT TourSequencer::AddRoute(const Request& request,
                                double startTime,
                                const RouteEnds& ends,
                                int32_t orderCount) noexcept {
    route_ = folder_->add_route(1, request.travelCosts);
    if (!route_) {
        return E_OUTOFMEMORY;
    }
    route_->start_depot = ends.start;
    route_->end_depot = ends.end;
    route_->start_service_time = ends.startServiceTime;
    route_->end_service_time = ends.endServiceTime;
    if (!route_->update_depot_stops()) {
        return EngineStatusToHResult(VRP::kOutOfMemory);
    }
    if (orderCount < 0) {
        return EngineStatusToHResult(VRP::kBadArgument);
    }
    // The order limit is exact, while the size requested next has slack: three orders ask for 2 x
    // 3 + 7 = 13.
    route_->MaxOrderCount = orderCount;
    // A sequence that could not be sized would leave the engine without room for the tour's stops.
    int32_t status = route_->set_max_orders(2 * orderCount + 7);
    if (status != VRP::kOk) {
        return EngineStatusToHResult(status);
    }
    // Equal bounds fix the departure at the shifted start time. Otherwise, windows leave the
    // departure free from 0 onwards, so the tour can leave later instead of waiting at a stop;
    // without windows it leaves at 0.
    if (request.useStartTime) {
        route_->earliest_start = route_->latest_start = startTime;
    } else {
        route_->earliest_start = 0.0;
        route_->latest_start = request.windows.empty() ? 0.0 : kOpenTime;
    }
    // The open values here and below keep these limits from ever binding.
    route_->OvertimeStartTime = kOpenTime;
    route_->MaxTotalTime = kOpenTime;
    route_->MaxTotalTravelTime = kOpenTime;
    route_->MaxTotalDistance = kOpenTime;
    route_->trip_limit = INT_MAX;
    route_->trip_time_limit = kOpenTime;
    route_->second_limit = kOpenTime;
    if ((status = route_->set_capacity(&folder_->zero_vector())) != VRP::kOk) {
        return EngineStatusToHResult(status);
    }
    // The tour costs its travel, service and waiting time; the objective weighs its lateness.
    route_->FixedCost = 0.0;
    route_->CostPerUnitTime = 1.0;
    route_->CostPerUnitOvertime = 1.0;
    route_->CostPerUnitDistance = 0.0;
    (void)folder_->objective().reschedule_routes();
    return S_OK;
}

HRESULT TourSequencer::ExtractSequence(bool preserveFirst,
                                       bool preserveLast,
                                       HeapArray<uint32_t>* order) noexcept {
    int32_t status = routes_->solve();
    if (status != VRP::kOk) {
        return EngineStatusToHResult(status);
    }
    const VRP::Route_segment& sequence = *route_->sequence();
    // The first and last positions are the depots. An open depot is skipped, since its id of -1
    // would come out as 4294967295, while a preserved stop's depot is kept. With five stops and
    // only the first preserved, four placed orders and two depots make six positions, and 0 to 4
    // yield the five ids.
    const int32_t first = preserveFirst ? 0 : 1;
    const int32_t last = preserveLast ? sequence.count() - 1 : sequence.count() - 2;
    for (int32_t position = first; position <= last; ++position) {
        VRP::Stop_info info;
        info.kind = static_cast<uint32_t>(INT_MIN);
        info.object_id = INT_MIN;
        info.node_id = static_cast<uint32_t>(INT_MIN);
        if ((status = sequence.GetStopInfo(position, info)) != VRP::kOk) {
            return EngineStatusToHResult(status);
        }
        if (!order->append(static_cast<uint32_t>(info.object_id))) {
            return E_OUTOFMEMORY;
        }
    }
    return S_OK;
}

}  // namespace meridane
