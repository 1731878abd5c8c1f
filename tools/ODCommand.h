#pragma once

// The od sub-command: an origin-destination cost matrix between the points of two files on a network.

#include <filesystem>
#include <memory>

#include "platform/com/unknown.h"

#include "tools/CommandOptions.h"
#include "tools/SolverSession.h"
#include "tools/SolverSettings.h"

namespace CLI {
class App;
}  // namespace CLI

namespace meridane::tools {

struct ODOptions {
    CommandOptions common;
    SolverSettings settings;
    std::filesystem::path origins;
    std::filesystem::path destinations;
};

// Adds the sub-command; it runs RunOD with options when chosen.
CLI::App* AddODCommand(CLI::App& app, ODOptions& options);

// Everything up to the solve reads and checks the inputs (exit code 2), then the solver is made through the
// library's exports (exit code 1 when it cannot be made) and run through its session.
void RunOD(const ODOptions& options);

// The session over the OD cost matrix solver's COM interfaces; null when the object does not answer them.
std::unique_ptr<SolverSession> CreateODSession(IUnknown* solver);

}  // namespace meridane::tools
