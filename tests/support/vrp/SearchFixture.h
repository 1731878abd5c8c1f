#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/os/memory.h"

#include "tests/support/vrp/FolderBuilder.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/search/Neighborhood.h"
#include "vrp/engine/search/SearchHeuristic.h"

namespace vrptest {

// Frees an engine object made through the allocation hook.
struct EngineDelete {
    template <typename T>
    void operator()(T* object) const {
        platform::mem::Delete(object);
    }
};

template <typename T>
using EnginePtr = std::unique_ptr<T, EngineDelete>;

// Customers scattered by a fixed linear congruential walk over [0, 100)^2, the depot at node 0 in the middle.
struct Scatter {
    std::vector<double> xs{50.0};
    std::vector<double> ys{50.0};

    explicit Scatter(int32_t customers, uint32_t seed = 12345u);
};

// Orders 1..n at nodes 1..n with service time 1, routes 1..m at the depot of node 0.
FolderTable ScatterTable(int32_t customers, int32_t routes);

// The ids of the stops between the depots in sequence order (-1 for a stop that is not an order).
std::vector<int32_t> OrderIds(const meridane::VRP::Route& route);

// The route's cost with its orders loaded in that order through the loading calls alone, the oracle that
// the moves are checked against; 1e300 when the loading reports a violation.
double LoadedCost(meridane::VRP::Folder& folder,
                  meridane::VRP::Route& route,
                  const std::vector<int32_t>& ids);

// A scatter problem with orders placed on routes (route r gets placement[r] in that order) and marked, the
// routes priced.
struct SearchProblem {
    Scatter scatter;
    MatrixImpedance calc;
    FolderFixture fixture;

    SearchProblem(int32_t customers,
                  int32_t routes,
                  const std::vector<std::vector<int32_t>>& placement,
                  meridane::VRP::Interrupt* interrupt = nullptr);

    meridane::VRP::Folder& folder() { return fixture.folder(); }

    meridane::VRP::Route& route(int32_t r) { return *fixture.route(r); }

    meridane::VRP::Order& order(int32_t id) { return *fixture.order(id); }

    // Re-prices every route and the totals after a test changed orders in place.
    void reprice();
};

// A greedy neighbourhood of the kinds over the folder.
EnginePtr<meridane::VRP::Greedy_nbr_hood> MakeNeighborhood(meridane::VRP::Folder& folder,
                                                           std::vector<uint32_t> kinds);

// Runs a heuristic over the given routes with the given kinds, no neighbour lists; the run's status.
int32_t RunOnRoutes(meridane::VRP::Folder& folder,
                    std::vector<meridane::VRP::Route*> routes,
                    meridane::VRP::Search_heuristic& heuristic,
                    std::vector<uint32_t> kinds);

}  // namespace vrptest
