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
struct SolomonSetup {
    // The fixed cost of a used vehicle: more than any total distance of a 100-customer instance.
    static constexpr double kFixedCost = 100000.0;

    explicit SolomonSetup(const SolomonInstance& instance, meridane::VRP::Interrupt* interrupt = nullptr);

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
