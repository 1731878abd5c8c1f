#pragma once

// The location-allocation sub-command: chooses facilities among candidates and allocates demand points to
// them, for one of the solver's problem types, over a network.

#include <filesystem>
#include <optional>

#include "tools/CommandOptions.h"
#include "tools/LocationAllocationSession.h"
#include "tools/SolverSettings.h"

namespace CLI {
class App;
}  // namespace CLI

namespace meridane::tools {

struct LocationAllocationOptions {
    CommandOptions common;
    SolverSettings settings;
    LocationAllocationSettings la;
    std::filesystem::path facilities;
    std::filesystem::path demandPoints;
};

// Adds the sub-command; it runs RunLocationAllocation with options when chosen.
CLI::App* AddLocationAllocationCommand(CLI::App& app, LocationAllocationOptions& options);

// As RunOD, with the location-allocation solver.
void RunLocationAllocation(const LocationAllocationOptions& options);

}  // namespace meridane::tools
