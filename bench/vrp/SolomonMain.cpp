// Solves one Solomon instance with the VRP solver's folder set-up, step schedule and run, prints the
// vehicles, the total distance and the solve time, and writes the routes one line each:
//   solomon INSTANCE.txt [--solution FILE]

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/RouteChecker.h"
#include "tests/support/vrp/SolomonSetup.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Routes.h"

// Exit status 2 means wrong arguments. Status 1 means that reading, set-up, solving or writing
// failed, or that the routes broke a rule of the instance.
int main(int argc, char** argv) {
    const char* instancePath = nullptr;
    const char* solutionPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--solution") == 0 && i + 1 < argc) {
            solutionPath = argv[++i];
        } else if (!instancePath && argv[i][0] != '-') {
            instancePath = argv[i];
        } else {
            // Reached by a second file name, an unknown option, or --solution with nothing after
            // it. Clearing the path sends all three to the usage message below.
            instancePath = nullptr;
            break;
        }
    }
    if (!instancePath) {
        std::fprintf(stderr, "usage: solomon INSTANCE.txt [--solution FILE]\n");
        return 2;
    }
    std::string error;
    const auto instance = vrptest::ReadSolomon(instancePath, error);
    if (!instance) {
        std::fprintf(stderr, "solomon: %s: %s\n", instancePath, error.c_str());
        return 1;
    }
    // The clock starts before the set-up, so the printed time covers building the folder as well
    // as solving, but neither reading the instance nor checking the routes.
    const auto start = std::chrono::steady_clock::now();
    vrptest::SolomonSetup setup(*instance);
    if (setup.status != 0) {
        std::fprintf(stderr, "solomon: set-up failed with status %d\n", setup.status);
        return 1;
    }
    const int32_t status = vrptest::SolveAsVrpSolver(*setup.folder);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 0) {
        std::fprintf(stderr, "solomon: solve failed with status %d\n", status);
        return 1;
    }
    const auto routes = vrptest::SolutionRoutes(*setup.folder);
    // The printed distance and verdict come from this check of the routes against the instance,
    // not from the engine's own totals.
    const vrptest::RouteCheck check = vrptest::CheckSolomonRoutes(*instance, routes);
    std::printf("%s vehicles %zu distance %.2f time %.2f s unrouted %d %s\n", instance->name.c_str(),
                routes.size(), check.distance, seconds, setup.folder->unassigned().count(),
                check.feasible() ? "feasible" : "INFEASIBLE");
    // Faults go to standard error, so standard output keeps its single result line.
    for (const std::string& fault : check.faults) {
        std::fprintf(stderr, "solomon: %s\n", fault.c_str());
    }
    // The routes are written even when the check found faults, so that a bad solution can be
    // looked at.
    if (solutionPath) {
        std::ofstream out(solutionPath);
        vrptest::WriteSolution(out, routes);
        // A failed open also shows here, because the stream stays in its failed state through the
        // writes.
        if (!out) {
            std::fprintf(stderr, "solomon: cannot write %s\n", solutionPath);
            return 1;
        }
    }
    return check.feasible() ? 0 : 1;
}
