// One OR-Library p-median instance solved as minimize weighted impedance: the instance's network (one
// junction per vertex, on a circle, a repeated edge taking its last cost), a facility and a unit-weight
// demand point on every vertex, the default 128 iterations. Prints n, p, the objective, its gap to the
// published optimum, the inputs-and-OD, edit and search seconds and the whole solve's wall-clock seconds.
//
//     pmedian INSTANCE [--type 0|1|2] [--cutoff C] [--matrix FILE]
//
// INSTANCE is a path to pmedK.txt (pmedopt.txt beside it gives the optimum). --type 1 (maximize coverage) and
// 2 (fewest facilities covering all demand) take the cutoff C and print the covered demand points and the
// chosen facilities instead. --matrix writes the solve's vertex-to-vertex costs: a line "n p", then n lines
// of n costs (row i from vertex i), for a peer program to solve the same problem.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

namespace {

// The kept matrix by vertex: the facilities and demand points carry the vertex numbers as object ids.
bool WriteMatrix(const meridane::TQLocationAllocationSolver& la,
                 int32_t p,
                 const std::filesystem::path& file) {
    // The file is a square table over the vertices, so it needs as many demand points as
    // facilities; a different count, or no matrix, ends here.
    ITQODCostMatrix* const matrix = la.Matrix();
    const int32_t n = la.MatrixFacilities().count();
    if (!matrix || la.MatrixDemandPoints().count() != n) {
        return false;
    }
    // One slot more than n, because object ids start at 1 and slot 0 stays unused. The -1 marks a
    // vertex that no facility or demand point has filled.
    std::vector<LONG> facilityIndex(static_cast<size_t>(n) + 1, -1);
    std::vector<LONG> demandIndex(static_cast<size_t>(n) + 1, -1);
    for (const meridane::MatrixFacility& f : la.MatrixFacilities()) {
        // The id is used as an index on the next step, so one outside 1 to n would write beyond
        // the vector.
        if (f.objectId < 1 || f.objectId > n) {
            return false;
        }
        // The matrix keeps its own order, so the vertex is mapped to its position: if the facility
        // of vertex 5 has matrix index 2, row 5 of the file is read from origin 2.
        facilityIndex[static_cast<size_t>(f.objectId)] = f.matrixIndex;
    }
    for (const meridane::MatrixDemandPoint& d : la.MatrixDemandPoints()) {
        if (d.objectId < 1 || d.objectId > n) {
            return false;
        }
        demandIndex[static_cast<size_t>(d.objectId)] = d.matrixIndex;
    }
    // Opening truncates the file, so it waits until the checks have passed; a matrix that cannot
    // be written by vertex leaves an existing file as it was.
    std::FILE* out = std::fopen(file.string().c_str(), "w");
    if (!out) {
        return false;
    }
    std::fprintf(out, "%d %d\n", n, p);
    for (int32_t i = 1; i <= n; ++i) {
        for (int32_t j = 1; j <= n; ++j) {
            double cost = -1.0;
            // A pair whose cost cannot be read is written as -1, set again here in case the failed
            // call changed the variable. Every row thus keeps its n values.
            if (FAILED(matrix->GetCost(facilityIndex[i], demandIndex[j], 0, &cost))) {
                cost = -1.0;
            }
            // 17 significant digits let the reader recover exactly the same double. The format
            // puts a space before every value but the first of a row.
            std::fprintf(out, j == 1 ? "%.17g" : " %.17g", cost);
        }
        std::fputc('\n', out);
    }
    // Buffered output may reach the disk only on closing, so a late write error shows up in this
    // result.
    return std::fclose(out) == 0;
}

}  // namespace

// Returns 2 for wrong arguments, 1 when reading, building, solving or writing fails, and 0 after
// printing the result line.
int main(int argc, char** argv) {
    using namespace meridane;
    using namespace meridane::tools;
    LONG problemType = zantTQLAPTMinimizeWeightedImpedance;
    double cutoff = 0.0;
    std::filesystem::path matrixFile;
    bool usage = argc < 2;
    // Options come in pairs after the instance. The condition amounts to k < argc, so an option
    // without its value still enters the loop: for "pmedian F --type" argc is 3 and k is 2, and
    // the first test inside reports the usage.
    for (int k = 2; k + 1 < argc + 1 && !usage; k += 2) {
        if (k + 1 >= argc) {
            usage = true;
        } else if (std::strcmp(argv[k], "--type") == 0) {
            problemType = std::atoi(argv[k + 1]);
            usage = problemType < 0 || problemType > 2;
        } else if (std::strcmp(argv[k], "--cutoff") == 0) {
            cutoff = std::atof(argv[k + 1]);
            // Written as a negation so that a NaN is refused along with zero and negative values;
            // text that is not a number reads as 0 and is refused too.
            usage = !(cutoff > 0.0);
        } else if (std::strcmp(argv[k], "--matrix") == 0) {
            matrixFile = argv[k + 1];
        } else {
            usage = true;
        }
    }
    // Checked after all options are read, since --cutoff may follow --type. A cutoff still at 0
    // means none was given, which only type 0 accepts.
    if (usage || (problemType != zantTQLAPTMinimizeWeightedImpedance && cutoff <= 0.0)) {
        std::fprintf(stderr, "usage: pmedian INSTANCE [--type 0|1|2] [--cutoff C] [--matrix FILE]\n");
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
    // The entry is looked up by the file name without its extension, such as pmed1. A missing
    // optimum does not stop the run: it becomes NaN, and the optimum and the gap then print as
    // nan.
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
    // Must stay alive through the solve, which creates library classes by CLSID; it lasts until
    // main returns.
    const meridane::bench::LibraryClassRegistrations classes;
    if (!classes.Registered()) {
        std::fprintf(stderr, "the library classes cannot be registered\n");
        return 1;
    }
    // Named after the instance, so runs on differently named instances do not share a folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pmedian-" + path.stem().string());
    std::filesystem::create_directories(folder);
    {
        // The inner scope closes the stream, and so flushes it, before the table is read from the
        // same file.
        std::ofstream csv(folder / "vertices.csv");
        csv << "Name,X,Y\n";
        // With 17 digits the coordinates read back as the same doubles, so each point lies exactly
        // on its vertex.
        csv.precision(17);
        // Rows are written in vertex order from 1, which is the numbering WriteMatrix expects to
        // find in the object ids.
        for (int32_t v = 1; v <= instance->vertices; ++v) {
            const auto [x, y] = meridane::testing::PMedianVertexPoint(v, instance->vertices);
            csv << "V" << v << "," << x << "," << y << "\n";
        }
    }
    const PointTable vertices = ReadPointTable(folder / "vertices.csv", {});
    // The network is moved out of the build result here, so built.network must not be used
    // afterwards.
    ComPtr<INetworkDataset> dataset = PublishNetwork(std::move(built.network), "pmedian");
    ComPtr<ITQSolver> solver;
    ComPtr<ISolveContext> context;
    ComPtr<IGPMessages> messages;
    HRESULT hr = CreateLibraryObject<TQLocationAllocationSolver>(
        nullptr, ITQSolver::kIid, reinterpret_cast<void**>(solver.GetAddressOf()));
    TQLocationAllocationSolver* const la =
        SUCCEEDED(hr) ? TQLocationAllocationSolver::From(solver.Get()) : nullptr;
    if (la) {
        // Named directly and not taken from resolved settings as in the other benchmarks, so it
        // has to match the cost attribute of the network built for the instance.
        hr = la->put_ImpedanceAttributeName(HxCore::BString(u"Minutes"));
    }
    if (SUCCEEDED(hr)) {
        hr = la->put_NumberFacilitiesToLocate(instance->p);
    }
    if (SUCCEEDED(hr)) {
        hr = la->put_ProblemType(problemType);
    }
    if (SUCCEEDED(hr) && cutoff > 0.0) {
        hr = la->put_DefaultCutoff(HxCore::Variant(cutoff));
    }
    if (la) {
        // Has to be decided before the solve, because WriteMatrix reads the matrix after it.
        // Without --matrix nothing needs it later.
        la->KeepMatrixAfterSolve(!matrixFile.empty());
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
    // The one table is loaded twice, so every vertex is both a candidate facility and a demand
    // point, and both sets get the same order.
    LoadPoints(context.Get(), u"Facilities", vertices, nullptr, quiet);
    LoadPoints(context.Get(), u"DemandPoints", vertices, nullptr, quiet);
    std::fclose(quiet);
    // The points are in the table and the context by now, so the CSV is no longer needed.
    std::filesystem::remove_all(folder);
    VARIANT_BOOL partial = VARIANT_FALSE;
    // Times the Solve call alone; reading the instance, building the network and loading the
    // points are not in the solve seconds.
    const auto start = std::chrono::steady_clock::now();
    hr = solver->Solve(context.Get(), messages.Get(), nullptr, &partial);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Only S_OK passes. Any other success code is reported as a failure too, because the figures
    // below are meant for a complete solve.
    if (hr != S_OK) {
        std::fprintf(stderr, "the solve failed (0x%08X: %s)\n", static_cast<unsigned>(hr),
                     ThreadErrorText().c_str());
        return 1;
    }
    // Written after the clock has been read, so the file does not add to the solve seconds.
    if (!matrixFile.empty() && !WriteMatrix(*la, instance->p, matrixFile)) {
        std::fprintf(stderr, "%s: the matrix cannot be written\n", matrixFile.string().c_str());
        return 1;
    }
    if (problemType != zantTQLAPTMinimizeWeightedImpedance) {
        int32_t covered = 0;
        for (const MatrixDemandPoint& d : la->MatrixDemandPoints()) {
            DemandPointRecord demand;
            // The condition is added as 0 or 1: a demand point counts when its record is found and
            // it has been allocated.
            covered +=
                la->DemandPoints().find(static_cast<uint32_t>(d.objectId), &demand) && demand.allocated != 0;
        }
        std::printf("%s n %d p %d type %ld cutoff %.17g covered %d chosen %d solve %.3f s\n",
                    path.stem().string().c_str(), instance->vertices, instance->p,
                    static_cast<long>(problemType), cutoff, covered,
                    static_cast<int>(la->ChosenFacilities().count()), seconds);
        return 0;
    }
    const double objective = la->Objective();
    // The gap is relative to the optimum: an objective of 5,050 against 5,000 prints 1.000%. The
    // solve seconds are measured from outside, so they can exceed the sum of the three times
    // reported by the solver.
    std::printf(
        "%s n %d p %d objective %.0f optimum %.0f gap %.3f%% od %.3f s edit %.3f s search %.3f s solve %.3f "
        "s\n",
        path.stem().string().c_str(), instance->vertices, instance->p, objective, optimum,
        (objective - optimum) / optimum * 100.0, la->ODTime(), la->EditTime(), la->Statistics().totalTime,
        seconds);
    return 0;
}
