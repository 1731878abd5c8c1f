#pragma once

// A Solomon instance as the rows of a VRP context, and routes of its customers written as a solve's output
// rows, so that the VRP output checker can judge published tours and the engine's Solomon routes. Times are
// minutes from midnight of a fixed day; travel times and distances are the Euclidean distances.

#include <cstdint>
#include <vector>

#include "host/interfaces/context.h"

#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/VRPSolutionChecker.h"

namespace vrptest {

struct SolomonRows {
    // The day the instance's times count from (an OLE date).
    static constexpr double kDay = 46000.0;

    int32_t depot = -1;
    // The Orders ObjectID of customer c at [c]; [0] unused.
    std::vector<int32_t> orders;
    // The Routes ObjectIDs, one per vehicle, named "Vehicle 1", "Vehicle 2", ...
    std::vector<int32_t> routes;
};

// Adds the depot, one route per vehicle (capacity, a fixed cost of fixedCost, a cost of 1 per unit of
// distance and of time, starts within the depot window, no maximum total time) and one order per customer
// (demand as delivery, hard window, service time). Raises std::runtime_error when a host call fails.
SolomonRows AddSolomonRows(ISolveContext* context, const SolomonInstance& instance, double fixedCost);

// Writes the routes (customer numbers in order) on the first vehicles as output rows: each visit served as
// early as its window allows after leaving the depot at time 0, with its figures, depot visits, totals
// and costs; customers on no route are written unrouted (Status 5).
void WriteSolomonSolution(ISolveContext* context,
                          const SolomonInstance& instance,
                          const SolomonRows& rows,
                          const std::vector<std::vector<int32_t>>& routes,
                          double fixedCost);

// The Euclidean cost table of the instance's places.
VRPCostTable SolomonCostTable(const SolomonInstance& instance, const SolomonRows& rows);

// The units the rows are written in.
VRPCheckUnits SolomonUnits();

}  // namespace vrptest
