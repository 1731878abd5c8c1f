#pragma once

// What a solver sub-command asks of its solver, in the host's terms: build the solve context with the
// solver's classes on the network dataset, take the settings, and solve with a message list and a cancel
// tracker. Each solver has its session over the solver's own COM interfaces; RunSolve, which drives any
// session, fills the input classes, runs the solve and writes the output classes, so every solver shares the
// same input, message and output handling.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/interfaces/context.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/model/NetworkModel.h"

#include "tools/OutputFolder.h"
#include "tools/OutputWriter.h"
#include "tools/PointTable.h"
#include "tools/SolverSettings.h"
#include "tools/StderrProgressor.h"

namespace meridane::tools {

class SolverSession {
public:
    virtual ~SolverSession() = default;

    // The solver's solve context on the dataset, with its input and output classes.
    virtual HRESULT CreateContext(INetworkDataset* dataset, ISolveContext** context) = 0;
    virtual HRESULT ApplySettings(const ResolvedSettings& settings) = 0;
    virtual HRESULT Solve(ISolveContext* context,
                          IGPMessages* messages,
                          ITrackCancel* cancel,
                          VARIANT_BOOL* partial) = 0;

    // A solve that failed with hr still left output worth writing (the command fails all the same).
    virtual bool KeepsOutputOf(HRESULT /*hr*/) const { return false; }

    // Whether the context's output classes are written; a session may write classes of its own instead.
    virtual bool WritesContextOutput() const { return true; }

    // The classes the session makes itself after the solve, written after the context's.
    virtual std::vector<WrittenClass> WriteOwnOutput(ISolveContext* /*context*/,
                                                     OutputFormat /*format*/,
                                                     OutputFolder& /*folder*/) {
        return {};
    }
};

struct SolveInputs {
    // The points of each input class, by class name.
    std::vector<std::pair<std::u16string, PointTable>> points;
    ResolvedSettings settings;
    OutputFormat format = OutputFormat::Csv;
    // How far from the network a point may be and still be located, in map units; unset: the host's.
    std::optional<double> searchTolerance;
    // The traversal classes of the solve's traversal result are written too.
    bool writeTraversal = false;
};

struct SolveStreams {
    // The summary.
    std::FILE* out = stdout;
    // Messages, warnings and progress.
    std::FILE* err = stderr;
};

// Runs the solve and commits the output folder. Exit code 1 (ToolError) when the solver cannot build its
// context or the solve fails, with the solver's message (the output written first when the session keeps
// that failure's output); 2 when an input value or a setting is refused.
void RunSolve(SolverSession& session,
              INetworkDataset* dataset,
              const SolveInputs& inputs,
              OutputFolder& output,
              StderrProgressor* progress,
              const SolveStreams& streams);

// The description of the calling thread's error information, taken from it; empty when there is none.
std::string TakeErrorDescription();

}  // namespace meridane::tools
