// The OD cost matrix over the route index: one many-to-many search from every origin to every destination,
// bounded by two thirds of the cost between the origin and the destination that lie farthest apart, its
// layers written into the result as the result's attributes.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>
#include <new>
#include <span>
#include <vector>

#include "com/error_helpers.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "resources/messages.h"
#include "routeindex/RouteIndexBarrierTable.h"
#include "routeindex/RouteIndexLocationSet.h"
#include "routeindex/RouteIndexNetworkHelper.h"
#include "routeindex/RouteIndexODSearch.h"
#include "routeindex/RouteIndexPointToPointSearch.h"
#include "routeindex/RouteIndexQuery.h"
#include "routeindex/RouteIndexRegistry.h"
#include "routeindex/TargetLimitedODMatrix.h"

namespace meridane {

namespace {

using solver::SearchLocation;

// Fills the matrix result from the route index. The two location lists become index locations, a
// single search between the farthest pair yields the bound, and the many-to-many search writes
// into a matrix that is then handed on to the result through the caller's location maps. The
// barrier table and the network adapter serve both searches, so the barriers have to be filed and
// prepared first. Cancellation is polled on the adapter after each long step.
const IID* const kSolverIid = &IID_ITQODCostMatrixSolver2;

// The first origin-destination pair of the greatest straight-line distance between their points.
std::pair<size_t, size_t> FarthestPair(std::span<const SearchLocation> origins,
                                       std::span<const SearchLocation> destinations) noexcept {
    // An empty list would leave {0, 0}, which the caller uses as indexes without a check.
    // PrepareSolve refuses the solve earlier unless both classes pass its one-valid-location
    // check.
    std::pair<size_t, size_t> farthest{0, 0};
    double best = -1.0;
    for (size_t i = 0; i < origins.size(); ++i) {
        for (size_t j = 0; j < destinations.size(); ++j) {
            const double d = std::hypot(origins[i].X - destinations[j].X, origins[i].Y - destinations[j].Y);
            if (d > best) {
                best = d;
                farthest = {i, j};
            }
        }
    }
    return farthest;
}

}  // namespace

HRESULT TQODCostMatrixSolver::RunRouteIndex(ITQODCostMatrixResult2Impl* result,
                                            LocationTable* originMap,
                                            LocationTable* destinationMap) noexcept {
    const RouteIndexEntry* index = RouteIndexInUse();
    std::vector<int32_t> attributes;
    // The choice of the index was made in DecideRouteIndexUse, so a missing entry is an internal
    // error here and no reason to fall back to the engine.
    HRESULT hr = index ? SolveAttributeIds(&attributes) : E_UNEXPECTED;
    if (FAILED(hr)) {
        return hr;
    }
    // Equal sizes also guarantee at least one layer, which the front() call below relies on, since
    // SolveAttributeIds always puts the impedance in first.
    if (routeIndexLayers_.size() != attributes.size()) {
        return E_UNEXPECTED;
    }
    const std::span<const SearchLocation> origins(originLocations_.data(),
                                                  static_cast<size_t>(originLocations_.count()));
    const std::span<const SearchLocation> destinations(destinationLocations_.data(),
                                                       static_cast<size_t>(destinationLocations_.count()));
    timers_[kAlgorithmTimer].Start();
    // Exits through this helper stop the algorithm timer themselves, because they return before
    // the common stop at the end.
    const auto cancelled = [&]() noexcept {
        timers_[kAlgorithmTimer].Stop();
        return RaiseSolverErrorById(E_ABORT, kMsgSolveCancelled, kSolverIid);
    };
    try {
        const std::pair<size_t, size_t> farthest = FarthestPair(origins, destinations);
        std::vector<RouteIndexLocation> sources;
        std::vector<RouteIndexLocation> targets;
        if (FAILED(hr = ToRouteIndexLocations(origins, &sources)) ||
            FAILED(hr = ToRouteIndexLocations(destinations, &targets))) {
            timers_[kAlgorithmTimer].Stop();
            return hr;
        }
        std::vector<uint32_t> adapterAttributes(attributes.begin(), attributes.end());
        RouteIndexNetworkHelper adapter(&index->id_map, std::move(adapterAttributes), forwardStar_.Get(),
                                        networkQuery_.Get(), cancelTracker_.Get());
        RouteIndexQuery query(index->graph, index->id_map, adapter);
        RouteIndexBarrierTable table(routeIndexLayers_);
        if (FAILED(hr = FileRouteIndexBarriers(query, table))) {
            timers_[kAlgorithmTimer].Stop();
            return hr;
        }
        query.prepare_barriers(routeIndexLayers_, table);
        if (adapter.is_cancelled()) {
            return cancelled();
        }

        // An origin's own cutoff wins when it is below kRouteIndexNoCost; otherwise the solver's
        // default applies. With a default of 30, an origin without a value gets 30, while one with
        // 45 keeps 45.
        double cap = kRouteIndexNoCost;
        if (defaultCutoff_.vt == VT_R8 && defaultCutoff_.dblVal < kRouteIndexNoCost) {
            cap = defaultCutoff_.dblVal;
        }
        for (size_t i = 0; i < sources.size(); ++i) {
            sources[i].cutoff = origins[i].Cutoff < kRouteIndexNoCost ? origins[i].Cutoff : cap;
            // Clamped before the unsigned cast, so that a negative count cannot wrap: with 5
            // destinations, 8 becomes 5 and -1 becomes 0.
            sources[i].target_count = static_cast<uint32_t>(
                std::min<int64_t>(std::max(origins[i].TargetCount, 0), static_cast<int64_t>(targets.size())));
        }

        double bound = 0.0;
        {
            // The trial search runs on the first layer alone, the impedance, and on a location set
            // of its own that is gone before the full set is built.
            const std::vector<RouteIndexLocation> one{sources[farthest.first]};
            const std::vector<RouteIndexLocation> other{targets[farthest.second]};
            RouteIndexLocationSet pair(index->graph, table, adapter, one, other);
            RouteIndexPointToPointSearch search(pair, index->id_map);
            double cost = kRouteIndexNoCost;
            search.run(one.front(), other.front(), routeIndexLayers_.front(), cost, nullptr);
            if (adapter.is_cancelled()) {
                return cancelled();
            }
            // A cost of 30 gives a bound of 20. If the cost does not come back below
            // kRouteIndexNoCost, the bound is 0.0 instead.
            bound = cost < kRouteIndexNoCost ? cost * 2.0 / 3.0 : 0.0;
        }

        TargetLimitedODMatrix matrix(routeIndexLayers_.size(), sources.size(), targets.size(),
                                     kRouteIndexNoCost);
        RouteIndexLocationSet set(index->graph, table, adapter, sources, targets);
        RunRouteIndexODSearch(set, index->id_map, sources, targets, routeIndexLayers_, matrix, bound);
        // Checked before writing, so a search that was cut short puts nothing into the result.
        if (adapter.is_cancelled()) {
            return cancelled();
        }
        searchedSources_ += origins.size();
        hr = WriteRouteIndexResults(origins, destinations, *originMap, *destinationMap, matrix, result);
    } catch (const std::bad_alloc&) {
        // The method is noexcept, so both handlers turn the exception into a failure code and fall
        // through to the timer stop below.
        hr = E_OUTOFMEMORY;
    } catch (const std::exception&) {
        // The index searches report a broken index or network through exceptions.
        hr = RaiseSolverErrorById(E_FAIL, kMsgUnexpectedError, kSolverIid);
    }
    timers_[kAlgorithmTimer].Stop();
    return hr;
}

}  // namespace meridane
