#include "vrp/engine/FolderObjective.h"

#include "vrp/engine/Folder.h"
#include "vrp/engine/RouteSegment.h"

namespace meridane::VRP {

void Folder_objective::evaluate_route(Route& route) noexcept {
    // An empty route costs nothing; routes with stops are priced by the cost model over their schedule.
    if (route.sequence()->order_count() == 0) {
        route.cost = 0.0;
        route.plain_cost = 0.0;
    }
}

void Folder_objective::recompute(const Folder& folder) noexcept {
    total_cost = 0.0;
    total_plain_cost = 0.0;
    routed_orders = 0;
    const Routes& routes = folder.routes();
    for (int32_t i = 0; i < routes.count(); ++i) {
        const Route* route = routes.get_route(i);
        total_cost += route->cost;
        total_plain_cost += route->plain_cost;
        routed_orders += route->sequence()->order_count();
    }
    unassigned_orders = folder.unassigned().count();
}

}  // namespace meridane::VRP
