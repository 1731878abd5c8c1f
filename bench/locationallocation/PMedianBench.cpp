// One OR-Library p-median instance solved as minimize weighted impedance: the instance's network (one
// junction per vertex, on a circle, a repeated edge taking its last cost), a facility and a unit-weight
// demand point on every vertex, the default 128 iterations. Prints n, p, the objective, its gap to the
// published optimum, and the inputs-and-OD, edit and search seconds.
//
//     pmedian INSTANCE     (a path to pmedK.txt; pmedopt.txt beside it gives the optimum)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/testing.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/module.h"
#include "platform/text/utf.h"

#include "bench/locationallocation/LibraryInProcess.h"
#include "com/ClassFactory.h"
#include "com/Module.h"
#include "com/clsids.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "solver/TQAttributeParameterValue.h"
#include "solver/TQAttributeParameterValueArray.h"
#include "solver/TQNavigator.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "tests/locationallocation/PMedianLibrary.h"
#include "tools/CommandOptions.h"
#include "tools/PointLoader.h"
#include "tools/PointTable.h"
#include "tools/SolverSettings.h"

using meridane::bench::CreateLibraryObject;
using meridane::bench::ModuleAttachment;
using meridane::bench::ThreadErrorText;

int main(int argc, char** argv) {
    using namespace meridane;
    using namespace meridane::tools;
    if (argc != 2) {
        std::fprintf(stderr, "usage: pmedian INSTANCE\n");
        return 2;
    }
    const std::filesystem::path path = argv[1];
    const std::optional<meridane::testing::PMedianInstance> instance =
        meridane::testing::ReadPMedianInstance(path);
    if (!instance) {
        std::fprintf(stderr,
                     "%s: not a p-median instance (n m p, then m lines i j cost within the vertices)\n",
                     argv[1]);
        return 1;
    }
    const double optimum =
        meridane::testing::ReadPMedianOptimum(path.parent_path() / "pmedopt.txt", path.stem().string())
            .value_or(NAN);
    host::NetworkResult built = meridane::testing::BuildPMedianNetwork(*instance);
    if (!built.ok()) {
        std::fprintf(stderr, "%s: the network cannot be built: %s\n", argv[1], built.error.message.c_str());
        return 1;
    }
    StartHost();
    static const ModuleAttachment attachment;
    const meridane::bench::LibraryClassRegistrations classes;
    if (!classes.Registered()) {
        std::fprintf(stderr, "the library classes cannot be registered\n");
        return 1;
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pmedian-" + path.stem().string());
    std::filesystem::create_directories(folder);
    {
        std::ofstream csv(folder / "vertices.csv");
        csv << "Name,X,Y\n";
        csv.precision(17);
        for (int32_t v = 1; v <= instance->vertices; ++v) {
            const auto [x, y] = meridane::testing::PMedianVertexPoint(v, instance->vertices);
            csv << "V" << v << "," << x << "," << y << "\n";
        }
    }
    const PointTable vertices = ReadPointTable(folder / "vertices.csv", {});
    ComPtr<INetworkDataset> dataset = PublishNetwork(std::move(built.network), "pmedian");
    ComPtr<ITQSolver> solver;
    ComPtr<ISolveContext> context;
    ComPtr<IGPMessages> messages;
    HRESULT hr = CreateLibraryObject<TQLocationAllocationSolver>(
        nullptr, ITQSolver::kIid, reinterpret_cast<void**>(solver.GetAddressOf()));
    TQLocationAllocationSolver* const la =
        SUCCEEDED(hr) ? TQLocationAllocationSolver::From(solver.Get()) : nullptr;
    if (la) {
        hr = la->put_ImpedanceAttributeName(HxCore::BString(u"Minutes"));
    }
    if (SUCCEEDED(hr)) {
        hr = la->put_NumberFacilitiesToLocate(instance->p);
    }
    if (SUCCEEDED(hr)) {
        hr = la->BuildContext(dataset.Get(), HxCore::BString(u"LA"), TQSolver::kCurrentSchemaVersion,
                              VARIANT_FALSE, context.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = platform::com::CreateRunning(CLSID_GPMessages, &messages);
    }
    if (FAILED(hr) || !la) {
        std::fprintf(stderr, "the solver or its context cannot be made (0x%08X: %s)\n",
                     static_cast<unsigned>(hr), ThreadErrorText().c_str());
        return 1;
    }
    std::FILE* quiet = std::fopen("/dev/null", "w");
    LoadPoints(context.Get(), u"Facilities", vertices, nullptr, quiet);
    LoadPoints(context.Get(), u"DemandPoints", vertices, nullptr, quiet);
    std::fclose(quiet);
    std::filesystem::remove_all(folder);
    VARIANT_BOOL partial = VARIANT_FALSE;
    hr = solver->Solve(context.Get(), messages.Get(), nullptr, &partial);
    if (hr != S_OK) {
        std::fprintf(stderr, "the solve failed (0x%08X: %s)\n", static_cast<unsigned>(hr),
                     ThreadErrorText().c_str());
        return 1;
    }
    const double objective = la->Objective();
    std::printf("%s n %d p %d objective %.0f optimum %.0f gap %.3f%% od %.3f s edit %.3f s search %.3f s\n",
                path.stem().string().c_str(), instance->vertices, instance->p, objective, optimum,
                (objective - optimum) / optimum * 100.0, la->ODTime(), la->EditTime(),
                la->Statistics().totalTime);
    return 0;
}
