#include "tools/SolverCommand.h"

#include "tools/InterruptibleCancelTracker.h"
#include "tools/NetworkLoader.h"
#include "tools/OutputFolder.h"
#include "tools/SolverLibrary.h"
#include "tools/ToolError.h"

namespace meridane::tools {

namespace {

// The solver's inputs and the barrier files that are given.
std::vector<InputFile> AllInputs(const std::vector<InputFile>& inputs, const BarrierFiles& barriers) {
    std::vector<InputFile> all = inputs;
    const InputFile barrierFiles[] = {{u"Barriers", barriers.points, ShapeKind::Point},
                                      {u"PolylineBarriers", barriers.lines, ShapeKind::Polyline},
                                      {u"PolygonBarriers", barriers.polygons, ShapeKind::Polygon}};
    for (const InputFile& file : barrierFiles) {
        if (!file.path.empty()) {
            all.push_back(file);
        }
    }
    return all;
}

}  // namespace

void RunSolverCommand(const CommandOptions& common,
                      const SolverSettings& settings,
                      const std::vector<InputFile>& inputs,
                      const SolverClass& solver,
                      bool writeTraversal) {
    StartHost();
    SeedRegistry(common.registry);
    ComPtr<StderrProgressor> progress = MakeProgressor(common.quiet);
    std::shared_ptr<const host::NetworkModel> network = LoadNetwork(common.network, progress.Get());
    SolveInputs solveInputs;
    solveInputs.settings = ResolveSettings(settings, *network);
    solveInputs.format = common.format;
    solveInputs.searchTolerance = common.searchTolerance;
    solveInputs.writeTraversal = writeTraversal;
    for (const InputFile& input : AllInputs(inputs, common.barriers)) {
        solveInputs.points.emplace_back(input.className,
                                        ReadPointTable(input.path, common.columns, input.kind));
    }
    OutputFolder output(common.output);
    InterruptibleCancelTracker::ThrowIfInterrupted();

    ComPtr<INetworkDataset> dataset = PublishNetwork(network, common.network.network);
    SolverLibrary library;
    {
        ComPtr<IUnknown> object;
        const HRESULT hr = library.CreateInstance(solver.clsid, IUnknown::kIid,
                                                  reinterpret_cast<void**>(object.GetAddressOf()));
        if (FAILED(hr) || !object) {
            ThrowSolveFailed(solver.description + " (" + solver.className + ") cannot be created from " +
                             library.Path().string() + ": " + DescribeHResult(hr));
        }
        std::unique_ptr<SolverSession> session = solver.createSession(object.Get());
        if (!session) {
            ThrowSolveFailed("the object that " + library.Path().string() + " made as " + solver.className +
                             " does not answer " + solver.description + "'s interfaces");
        }
        RunSolve(*session, dataset.Get(), solveInputs, output, progress.Get(), SolveStreams{});
    }
}

}  // namespace meridane::tools
