// The location-allocation matrix editing on the largest shared road network (porto): 1,000 facilities by
// 10,000 demand points on junctions drawn with fixed seeds, solved in this process so that the solver's
// timings can be read. Each iteration is one solve; the edit's time is set beside the inputs and internal OD
// of the same solve. Prints the minimum and median of both and of their ratio, the stored cells, and for the
// capacitated coverage problem whether the facility overlap bitmap survived.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/testing.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/module.h"
#include "platform/text/utf.h"

#include "bench/host/RoadData.h"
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
#include "tools/CommandOptions.h"
#include "tools/PointLoader.h"
#include "tools/PointTable.h"
#include "tools/SolverSettings.h"

namespace {

using meridane::bench::CreateLibraryObject;
using meridane::bench::ModuleAttachment;
using meridane::bench::ThreadErrorText;

// Together they make 10,000,000 pairs, the upper bound of the stored cells when no cutoff thins
// them out.
constexpr int kFacilities = 1000;
constexpr int kDemandPoints = 10000;

// Takes a copy, so sorting leaves the caller's order alone. Of three values it returns the middle
// one, of four the third, as nothing is averaged. The list must not be empty; TimeEdit returns
// before calling it in that case.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Common body of both benchmarks. A cutoff of 0 means that none is set and the solver keeps its
// own default.
void TimeEdit(benchmark::State& state, LONG problemType, double cutoff) {
    using namespace meridane;
    using namespace meridane::tools;
    std::string error;
    const std::shared_ptr<const host::NetworkModel> network =
        host::bench::SolverBenchmarkNetwork(MERIDANE_BUILD_DIR, &error);
    if (!network) {
        state.SkipWithError(error.c_str());
        return;
    }
    StartHost();
    // The attachment is static and made once for the process, whereas the registrations below
    // belong to this call and are made again for the second benchmark.
    static const ModuleAttachment attachment;
    // The library classes the solve creates by CLSID.
    const meridane::bench::LibraryClassRegistrations classes;
    if (!classes.Registered()) {
        state.SkipWithError("the library classes cannot be registered");
        return;
    }
    const std::filesystem::path folder = host::bench::BenchmarkFolder("la");
    const PointTable facilities = ReadPointTable(
        host::bench::WriteJunctionPoints(folder / "facilities.csv", *network, kFacilities, 1, 'F'), {});
    const PointTable demand = ReadPointTable(
        host::bench::WriteJunctionPoints(folder / "demand.csv", *network, kDemandPoints, 2, 'D'), {});
    const ResolvedSettings settings = ResolveSettings(SolverSettings{}, *network);
    ComPtr<INetworkDataset> dataset = PublishNetwork(network, "porto.gr");
    // Opened once for all iterations and closed after the loop.
    std::FILE* quiet = std::fopen("/dev/null", "w");
    // One entry per completed solve in each of the three lists, always added together, so equal
    // positions belong to the same solve.
    std::vector<double> od;
    std::vector<double> edit;
    std::vector<double> ratio;
    int64_t cells = 0;
    bool overlap = false;
    for (auto _ : state) {
        // Solver, context and messages are declared inside the loop and released at the end of
        // each pass, so every solve starts from a new solver and newly loaded points.
        ComPtr<ITQSolver> solver;
        ComPtr<ISolveContext> context;
        ComPtr<IGPMessages> messages;
        HRESULT hr = CreateLibraryObject<TQLocationAllocationSolver>(
            nullptr, ITQSolver::kIid, reinterpret_cast<void**>(solver.GetAddressOf()));
        TQLocationAllocationSolver* const la =
            SUCCEEDED(hr) ? TQLocationAllocationSolver::From(solver.Get()) : nullptr;
        if (la) {
            hr =
                la->put_ImpedanceAttributeName(HxCore::BString(platform::text::FromUtf8(settings.impedance)));
        }
        if (SUCCEEDED(hr)) {
            hr = la->put_IgnoreInvalidLocations(VARIANT_TRUE);
        }
        if (SUCCEEDED(hr)) {
            hr = la->put_ProblemType(problemType);
        }
        // Set before BuildContext, like the other settings, and only when the benchmark asks for
        // one.
        if (SUCCEEDED(hr) && cutoff > 0.0) {
            hr = la->put_DefaultCutoff(HxCore::Variant(cutoff));
        }
        if (SUCCEEDED(hr)) {
            hr = la->BuildContext(dataset.Get(), HxCore::BString(u"LA"), TQSolver::kCurrentSchemaVersion,
                                  VARIANT_FALSE, context.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = platform::com::CreateRunning(CLSID_GPMessages, &messages);
        }
        if (FAILED(hr) || !la) {
            char text[300];
            std::snprintf(text, sizeof text, "the solver or its context cannot be made (0x%08X: %s)",
                          static_cast<unsigned>(hr), ThreadErrorText().c_str());
            state.SkipWithError(text);
            // Leaves the loop instead of returning, so that the stream is still closed and the
            // folder removed below.
            break;
        }
        // Loading counts in the benchmark's own time but not in the reported figures, which come
        // from the solver's timers.
        LoadPoints(context.Get(), u"Facilities", facilities, nullptr, quiet);
        LoadPoints(context.Get(), u"DemandPoints", demand, nullptr, quiet);
        VARIANT_BOOL partial = VARIANT_FALSE;
        // A solve frees its stores; a rebuild from the kept matrix counts them. The capacitated problem has
        // no driver yet: its solve ends with E_NOTIMPL after the edit.
        la->KeepMatrixAfterSolve(true);
        hr = solver->Solve(context.Get(), messages.Get(), nullptr, &partial);
        // The stores are rebuilt only after a solve with one of the two accepted results, because
        // the second operand is not evaluated otherwise. The cell count and the overlap below need
        // this rebuild.
        if ((hr != S_OK && hr != E_NOTIMPL) || FAILED(la->EditStores(nullptr))) {
            state.SkipWithError("the solve failed before the end of the matrix editing");
            break;
        }
        od.push_back(la->ODTime());
        edit.push_back(la->EditTime());
        // The floor of one millisecond keeps the ratio finite: an edit of 0.2 s beside an OD time
        // of 0 gives 200.
        ratio.push_back(la->EditTime() / std::max(la->ODTime(), 1e-3));
        // The capacitated coverage count is taken from the coverage costs and that of the other
        // type from the weighted costs. Cells and overlap keep the values of the last solve only,
        // unlike the lists.
        cells = problemType == zantTQLAPTMaximizeCapacitatedCoverage ? la->CoverageCosts().CountEntries()
                                                                     : la->WeightedCosts().CountEntries();
        overlap = la->FacilityOverlap() != nullptr;
    }
    std::fclose(quiet);
    std::filesystem::remove_all(folder);
    // Empty when the first solve already failed; the medians and minimums below need at least one
    // value. After a failure in a later pass the solves completed before it are still reported.
    if (od.empty()) {
        return;
    }
    state.counters["od_s"] = Median(od);
    state.counters["edit_s"] = Median(edit);
    // The median of the ratios, not the ratio of the medians. Edits of 1, 2 and 9 s beside ODs of
    // 10, 4 and 30 s give ratios 0.1, 0.5 and 0.3, so 0.3, while the medians 2 and 10 would give
    // 0.2.
    state.counters["edit_to_od"] = Median(ratio);
    std::printf(
        "problem type %ld, %d x %d on %d junctions: inputs and OD min %.3f s median %.3f s, edit min "
        "%.3f s median %.3f s, edit / OD min %.3f median %.3f, %lld stored cells%s\n",
        static_cast<long>(problemType), kFacilities, kDemandPoints, network->JunctionCount(),
        *std::min_element(od.begin(), od.end()), Median(od), *std::min_element(edit.begin(), edit.end()),
        Median(edit), *std::min_element(ratio.begin(), ratio.end()), Median(ratio),
        static_cast<long long>(cells),
        problemType == zantTQLAPTMaximizeCapacitatedCoverage
            ? (overlap ? ", overlap bitmap kept" : ", overlap bitmap deleted")
            : "");
}

// Without a cutoff set here, this is the run for the dense case, beside the sparse coverage rows
// of the other benchmark.
void BM_EditWeightedImpedancePorto(benchmark::State& state) {
    TimeEdit(state, zantTQLAPTMinimizeWeightedImpedance, 0.0);
}

// A cutoff of about a tenth of the network's span keeps the coverage rows sparse.
void BM_EditCapacitatedCoveragePorto(benchmark::State& state) {
    TimeEdit(state, zantTQLAPTMaximizeCapacitatedCoverage, 20000.0);
}

// Three solves are the fewest for which the median can discard one outlier on either side.
BENCHMARK(BM_EditWeightedImpedancePorto)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_EditCapacitatedCoveragePorto)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
