#pragma once

// The route lists that stop grouping builds for the route solves: one entry per route in output order, each
// with its name, its located stops in route order, their time windows (parallel to the stops, filled only
// with time windows in use) and whether some stop of the route has a time window with a date.

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "containers/HeapArray.h"
#include "solver/SearchLocation.h"

struct ISolveContext;
struct IStepProgressor;

namespace meridane {

// A stop's time window as OLE dates; no start reads 0.0, no end the largest float.
struct StopTimeWindow {
    static constexpr double kNoEnd = static_cast<double>(FLT_MAX);
    double start = 0.0;
    double end = kNoEnd;
};

struct RouteStops {
    std::u16string name;  // empty for the one unnamed route
    HeapArray<solver::SearchLocation> stops;
    HeapArray<StopTimeWindow> timeWindows;
    uint8_t dated = 0;
};

// Growing it throws std::bad_alloc.
using RouteStopLists = std::vector<RouteStops>;

// What the route solve of the routes is given: the context, the route lists, whether scaled or additive
// barriers are present, and the step progressor (or null).
struct RouteSolveArguments {
    ISolveContext* context = nullptr;
    const RouteStopLists* routes = nullptr;
    bool scaledOrAdditiveBarriers = false;
    IStepProgressor* progressor = nullptr;
};

}  // namespace meridane
