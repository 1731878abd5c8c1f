#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/MatrixImpedance.h"
#include "vrp/engine/model/Folder.h"

namespace vrptest {

// A Solomon instance set up as the VRP solver sets up its folder: hard time windows, one capacity
// dimension, Euclidean distances in double precision as travel times and distances, a fixed cost per used
// vehicle large enough that the vehicle count ranks first, cost 1 per unit distance and 0 per unit time,
// the optimisation for local orders off, and the solver's six improvement steps registered.
//
// With the VRP solver's terms the folder is the one the solver makes of the instance's rows (a depot, a
// route per vehicle and an order per customer, with seconds as time units and metres as distance units):
// times counted from the engine base date, travel times rounded up to the solver's grid, a per-unit-time
// cost beside the per-unit-distance one, the objective the solver derives from them, and the hard-window
// algorithm chosen after loading.
struct SolverTerms {
    // The routes' CostPerUnitTime (and overtime), per second.
    double costPerUnitTime = 1.0 / 1024.0;
    // Travel times are rounded up to a multiple of 2^-gridExponent.
    int32_t gridExponent = 23;
    // The instance's time 0 in engine time: eleven days of seconds.
    double timeOffset = 11 * 86400.0;
    // The depot's id: the ObjectID of its row.
    int32_t depotId = 1;
};

struct SolomonSetup {
    // The fixed cost of a used vehicle: more than any total distance of a 100-customer instance.
    static constexpr double kFixedCost = 100000.0;

    explicit SolomonSetup(const SolomonInstance& instance,
                          meridane::VRP::Interrupt* interrupt = nullptr,
                          const SolverTerms* terms = nullptr);

    // The status of the first set-up call that failed (0 when all succeeded).
    int32_t status = 0;
    MatrixImpedance calc;
    std::unique_ptr<meridane::VRP::Folder> folder;
};

// Registers the VRP solver's improvement schedule for a problem without local-orders optimisation: six
// steps over a tabu search (300 iterations, tenure 8, 50 without a new best) and a local search. The
// status of the first refused registration, or 0.
int32_t RegisterVrpSteps(meridane::VRP::Folder& folder);

// Solves the folder as the VRP solver runs its engine for a problem without pre-assigned stops: the routes
// checked in their empty state, every order unassigned, unmarked and unlocked; the insertion of every order
// with every route active; then the improvement with every route active, empty ones included. Leaves no
// order marked or locked and no route active. The first failing status (2 when a route is infeasible
// empty), or 0.
int32_t SolveAsVrpSolver(meridane::VRP::Folder& folder);

// The customers of every used route in sequence order (order ids are the customer numbers).
std::vector<std::vector<int32_t>> SolutionRoutes(const meridane::VRP::Folder& folder);

// One line per used route, numbered from 1: "Route N : c1 c2 ...".
void WriteSolution(std::ostream& out, const std::vector<std::vector<int32_t>>& routes);

}  // namespace vrptest
