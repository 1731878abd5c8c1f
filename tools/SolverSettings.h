#pragma once

// The solver properties a command takes as options, shared by every solver sub-command, and their
// resolution against the loaded network: the impedance defaults to the network's first cost attribute and
// the restrictions to the network's restriction attributes that are used by default (so one-way streets are
// respected unless --no-restrictions or --restriction says otherwise). A name the network does not have, or
// an attribute of the wrong kind, ends the command with exit code 2.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/model/NetworkModel.h"

namespace CLI {
class App;
}  // namespace CLI

namespace meridane::tools {

struct SolverSettings {
    std::string impedance;
    std::vector<std::string> accumulate;
    std::vector<std::string> restrictions;
    bool noRestrictions = false;
    std::optional<double> defaultCutoff;
    std::optional<int> targetCount;
    std::optional<bool> useHierarchy;
    // RestrictUTurns: 0 no U-turns, 1 allowed, 2 at dead ends only, 3 at dead ends and intersections.
    std::optional<int> uturns;
    // OutputLines: 0 none, 1 straight lines, 2 true shapes, 3 true shapes with measures.
    std::optional<int> outputLines;
    bool ignoreInvalidLocations = false;
    // TimeOfDay as "YYYY-MM-DD HH:MM[:SS]" (or with a T), and whether it is UTC.
    std::string timeOfDay;
    bool timeOfDayIsUtc = false;
};

// The settings with every attribute name resolved, in the network's spelling.
struct ResolvedSettings {
    SolverSettings options;
    std::string impedance;
    std::vector<std::string> accumulate;
    std::vector<std::string> restrictions;
    // The OLE date of timeOfDay, when one is given.
    std::optional<double> timeOfDay;
};

// Adds the options every solver takes to a sub-command, in the group "Solver": impedance, accumulated
// attributes, restrictions, hierarchy, U-turns, invalid locations and the time of day.
void AddSolverOptions(CLI::App& command, SolverSettings& settings);

// Adds --default-cutoff and --target-count, with the help texts of the solver that has them.
void AddSearchLimitOptions(CLI::App& command,
                           SolverSettings& settings,
                           const std::string& cutoffHelp,
                           const std::string& targetCountHelp);

// Adds --traversal, which asks for the traversed junctions, edges and turns.
void AddTraversalOption(CLI::App& command, bool& traversal);

// Adds --output-lines: none and straight, and with trueShapes true-shape and true-shape-with-measure.
void AddOutputLinesOption(CLI::App& command,
                          SolverSettings& settings,
                          const std::string& help,
                          bool trueShapes);

// An ISO date and time ("YYYY-MM-DD HH:MM[:SS]", or with a T; a date alone is midnight) as an OLE date,
// read as the platform reads date texts under the invariant locale; exit code 2 naming option otherwise.
double OleDateOf(const std::string& text, std::string_view option);

ResolvedSettings ResolveSettings(const SolverSettings& settings, const host::NetworkModel& network);

}  // namespace meridane::tools
