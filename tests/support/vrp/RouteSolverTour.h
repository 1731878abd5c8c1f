#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/vrp/FolderBuilder.h"
#include "vrp/engine/Status.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Route.h"

namespace vrptest {

// A stop of a tour: its id, its node and, when it has one, its window in engine time.
struct TourStop {
    int32_t id;
    int32_t node;
    double service = 0.0;
    double ready = 0.0;
    double due = meridane::VRP::kOpen;
};

// A tour whose first and last stops stay in place, as the route solver's sequencer hands it to the engine:
// those two stops are the route's depots, the stops between them its orders (each with its window, or an
// open one), three quantity dimensions left empty, soft windows when any stop has one, the route solver's
// objective, single-tour mode and its one improvement step, a tabu search over relocation and 2-opt.
class RouteSolverTour {
public:
    RouteSolverTour(meridane::VRP::Impedance_calc& calc, const std::vector<TourStop>& stops);

    meridane::VRP::Folder& folder() { return fixture_.folder(); }

    meridane::VRP::Route& route() { return *fixture_.route(0); }

    // Loads the orders in that order and marks them all, ready for an improvement of the active route.
    void load(const std::vector<int32_t>& orderIds);

private:
    FolderFixture fixture_;
};

}  // namespace vrptest
