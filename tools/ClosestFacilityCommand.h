#pragma once

// The closest-facility sub-command: for every incident, the nearest facilities over a network.

#include <filesystem>

#include "tools/ClosestFacilitySession.h"
#include "tools/CommandOptions.h"
#include "tools/SolverSettings.h"

namespace CLI {
class App;
}  // namespace CLI

namespace meridane::tools {

struct ClosestFacilityOptions {
    CommandOptions common;
    SolverSettings settings;
    ClosestFacilitySettings closest;
    std::filesystem::path facilities;
    std::filesystem::path incidents;
};

// Adds the sub-command; it runs RunClosestFacility with options when chosen.
CLI::App* AddClosestFacilityCommand(CLI::App& app, ClosestFacilityOptions& options);

// As RunOD, with the closest facility solver.
void RunClosestFacility(const ClosestFacilityOptions& options);

}  // namespace meridane::tools
