#pragma once

// The route sub-command: routes through stops in their given order over a network.

#include <filesystem>

#include "tools/CommandOptions.h"
#include "tools/RouteSession.h"
#include "tools/SolverSettings.h"

namespace CLI {
class App;
}  // namespace CLI

namespace meridane::tools {

struct RouteOptions {
    CommandOptions common;
    SolverSettings settings;
    RouteSettings route;
    std::filesystem::path stops;
};

// Adds the sub-command; it runs RunRoute with options when chosen.
CLI::App* AddRouteCommand(CLI::App& app, RouteOptions& options);

// As RunOD, with the route solver.
void RunRoute(const RouteOptions& options);

}  // namespace meridane::tools
