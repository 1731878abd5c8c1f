#pragma once

// The vrp sub-command: routes a fleet from its depots through the orders, each order on at most one route,
// over a network.

#include <filesystem>

#include "tools/CommandOptions.h"
#include "tools/SolverSettings.h"
#include "tools/VRPSession.h"

namespace CLI {
class App;
}  // namespace CLI

namespace meridane::tools {

struct VRPOptions {
    CommandOptions common;
    SolverSettings settings;
    VRPSettings vrp;
    // Text, read into units codes when the command runs.
    std::string timeFieldUnits;
    std::string distanceFieldUnits;
    std::filesystem::path orders;
    std::filesystem::path depots;
    std::filesystem::path routes;
    std::filesystem::path breaks;
    std::filesystem::path specialties;
    std::filesystem::path orderPairs;
    std::filesystem::path routeRenewals;
    std::filesystem::path routeZones;
    std::filesystem::path routeSeedPoints;
    std::filesystem::path matrix;
};

// Adds the sub-command; it runs RunVRP with options when chosen.
CLI::App* AddVRPCommand(CLI::App& app, VRPOptions& options);

// As RunOD, with the vehicle-routing solver.
void RunVRP(const VRPOptions& options);

}  // namespace meridane::tools
