// The route index of a solve: the usage check with this solver's travel settings, and what every index
// branch of a solve core shares: its locations as index locations, its barriers as index barriers and the
// many-to-many results as rows of a cost matrix result.

#include <exception>
#include <new>
#include <vector>

#include "host/interfaces/host_guids.h"

#include "com/utilities.h"
#include "containers/ElementIdHashTable.h"
#include "routeindex/RouteIndexBarrierTable.h"
#include "routeindex/RouteIndexLocation.h"
#include "routeindex/RouteIndexQuery.h"
#include "routeindex/RouteIndexRegistry.h"
#include "routeindex/TargetLimitedODMatrix.h"
#include "solver/RouteIndexUsage.h"
#include "solver/SolverSettingsLookup.h"
#include "solver/TQSolver.h"
#include "solver/interfaces/od_cost_matrix.h"

namespace meridane {

using solver::SearchLocation;

// Carries a solve's data into a route index and brings the costs back out. The usage check
// receives the addresses of the entry number, weight ids and attribute ids, and RouteIndexInUse
// reads the first two, so the check has to run before locations are converted. Locations then
// become index elements with positions, barriers go into both a query and a barrier table, and a
// finished matrix is copied row by row into the cost matrix result. Failures come back as
// HRESULTs, and outputs filled before a failure are not rolled back.
HRESULT TQSolver::CheckSolverRouteIndexUsage(INetworkDataset* network, IGPMessages* messages) noexcept {
    const SolverSettingsLookup settings(solverOverrides_.Get(), nullptr);
    return CheckRouteIndexUsage(settings, network, static_cast<ITQSolverDefinition*>(this), messages,
                                &routeIndexEntry_, &routeIndexWeightIds_, &routeIndexAttributeIds_);
}

const RouteIndexEntry* TQSolver::RouteIndexInUse() const noexcept {
    // A negative entry number or an empty weight list means that no index is in use. Callers have
    // to test for null.
    if (routeIndexEntry_ < 0 || routeIndexWeightIds_.empty()) {
        return nullptr;
    }
    try {
        // A lookup that throws a standard exception is reported like an absent index, because
        // nothing may leave this noexcept method.
        return &RouteIndexRegistry::Instance().Entry(routeIndexEntry_);
    } catch (const std::exception&) {
        return nullptr;
    }
}

HRESULT TQSolver::ToRouteIndexLocations(std::span<const SearchLocation> locations,
                                        std::vector<RouteIndexLocation>* converted) noexcept {
    const RouteIndexEntry* index = RouteIndexInUse();
    if (!index) {
        return E_UNEXPECTED;
    }
    try {
        converted->clear();
        converted->reserve(locations.size());
        for (const SearchLocation& location : locations) {
            // The entry is added before the location is examined, so converted[i] always belongs
            // to locations[i]. An edge location with neither side set keeps an entry without
            // elements.
            RouteIndexLocation& made = converted->emplace_back();
            // The index's identifier map is asked with 32-bit ids. Without this range check the
            // cast below would wrap a larger or negative id onto some other element.
            if (location.ElementEID < 0 || location.ElementEID > UINT32_MAX) {
                return E_UNEXPECTED;
            }
            const auto eid = static_cast<uint32_t>(location.ElementEID);
            if (location.ElementType == SearchLocation::kJunction) {
                made.elements.push_back({index->id_map.get_index_junction_id(eid), kRouteIndexJunction, 0.0});
                continue;
            }
            if (location.SideAlong != 0) {
                made.elements.push_back(
                    {index->id_map.get_index_edge_id(eid, true), kRouteIndexEdge, location.Position});
            }
            // The position is measured from the start of the travel direction, so it is mirrored
            // here. A location at 0.3 with both sides set gives the along edge at 0.3 and the
            // against edge at 0.7.
            if (location.SideAgainst != 0) {
                made.elements.push_back(
                    {index->id_map.get_index_edge_id(eid, false), kRouteIndexEdge, 1.0 - location.Position});
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::exception&) {
        // An element beyond the index's identifier map.
        return E_UNEXPECTED;
    }
    return S_OK;
}

HRESULT TQSolver::FileRouteIndexBarriers(RouteIndexQuery& query, RouteIndexBarrierTable& table) noexcept {
    try {
        const auto file = [&](const HeapArray<RouteIndexBarrier>& barriers, uint32_t kind,
                              std::vector<RouteIndexBarrierLocation>& into) {
            for (const RouteIndexBarrier& barrier : barriers) {
                // The same record goes to the query's list and to the table, so the two agree
                // unless memory runs out between the two steps.
                const RouteIndexBarrierLocation location{barrier.cost, barrier.fromPosition,
                                                         barrier.toPosition, barrier.elementId, 0};
                into.push_back(location);
                table.add_barrier(kind, location);
            }
        };
        file(routeIndexEdgeBarriers_, kRouteIndexEdge, query.edge_barrier_locations());
        file(routeIndexJunctionBarriers_, kRouteIndexJunction, query.junction_barrier_locations());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT TQSolver::WriteRouteIndexResults(std::span<const SearchLocation> origins,
                                         std::span<const SearchLocation> destinations,
                                         const ElementIdHashTable<int32_t>& originTable,
                                         const ElementIdHashTable<int32_t>& destinationTable,
                                         const TargetLimitedODMatrix& matrix,
                                         ITQODCostMatrixResultImpl* result) noexcept {
    // Matrix row i stands for origins[i] and column j for destinations[j], so the sizes must match
    // exactly.
    if (!result || matrix.rows() != origins.size() || matrix.columns() != destinations.size()) {
        return E_UNEXPECTED;
    }
    ComPtr<IDoubleArray> row;
    HRESULT hr = CreateRunningInstance(CLSID_DoubleArray, &row);
    if (FAILED(hr)) {
        return hr;
    }
    std::vector<int32_t> columns;
    try {
        columns.resize(destinations.size());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Result columns are looked up once, before any row is touched, so an unknown destination
    // fails without a partly written result.
    for (size_t j = 0; j < destinations.size(); ++j) {
        if (!destinationTable.find(static_cast<uint32_t>(destinations[j].Index), &columns[j])) {
            return E_UNEXPECTED;
        }
    }
    for (size_t i = 0; i < origins.size(); ++i) {
        int32_t rowIndex = 0;
        if (!originTable.find(static_cast<uint32_t>(origins[i].Index), &rowIndex)) {
            return E_UNEXPECTED;
        }
        // The row is read before it is changed, since SetRow stores it whole. One array object
        // serves as the buffer for all rows and layers.
        for (uint64_t k = 0; k < matrix.layer_count(); ++k) {
            if (FAILED(hr = result->GetRow(rowIndex, static_cast<LONG>(k), row.Get()))) {
                return hr;
            }
            for (size_t j = 0; j < destinations.size(); ++j) {
                const double cost = matrix.cell(i, j, k);
                // A cell at or above kRouteIndexNoCost is skipped, so that column keeps the value
                // GetRow delivered.
                if (cost < kRouteIndexNoCost && FAILED(hr = row->put_Element(columns[j], cost))) {
                    return hr;
                }
            }
            if (FAILED(hr = result->SetRow(rowIndex, static_cast<LONG>(k), row.Get()))) {
                return hr;
            }
        }
    }
    return S_OK;
}

}  // namespace meridane
