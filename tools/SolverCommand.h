#pragma once

// What every solver sub-command does once its options are parsed: it reads and checks all of its inputs
// (the network, the settings against it, the point and barrier files, the output folder; exit code 2),
// then makes the solver through the library's exports (exit code 1 when it cannot be made or lacks the
// solver's interfaces) and runs the solve through the solver's session.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/unknown.h"

#include "tools/CommandOptions.h"
#include "tools/PointTable.h"
#include "tools/SolverSession.h"
#include "tools/SolverSettings.h"

struct INetworkDataset;

namespace meridane::tools {

class SolverLibrary;

// An input class of the solver and the file its rows come from.
struct InputFile {
    std::u16string className;
    std::filesystem::path path;
    ShapeKind kind = ShapeKind::Point;
};

// The solver a sub-command runs: its class, its names for messages and the session over its interfaces.
struct SolverClass {
    CLSID clsid;
    // "TQODCostMatrixSolver".
    std::string className;
    // "the OD cost matrix solver".
    std::string description;
    // Null when the object does not answer the solver's interfaces.
    std::function<std::unique_ptr<SolverSession>(IUnknown*)> createSession;
};

// CSV has no column for a line's shape: the solver is told to make none, which for a large OD cost matrix is
// most of its memory; a --output-lines the user gave is warned about on stderr.
void DropShapesCsvCannotWrite(OutputFormat format, SolverSettings* settings);

// Work on the published network before the solve, with the library the solver comes from (such as the
// index tables a host builds for a network).
using PrepareNetwork = std::function<void(INetworkDataset* dataset, const SolverLibrary& library)>;

// inputs are the solver's own input classes; the barrier files of common follow them.
void RunSolverCommand(const CommandOptions& common,
                      const SolverSettings& settings,
                      const std::vector<InputFile>& inputs,
                      const SolverClass& solver,
                      bool writeTraversal,
                      const PrepareNetwork& prepareNetwork = {});

}  // namespace meridane::tools
