// One route through 100 stops on junctions of the largest shared road network (porto), drawn with a fixed
// seed, in their given order: the stops are loaded and located once, then the route solver (made by
// libmeridane.so through its exports) solves with a traversal result. With the argument 1 every stop may not
// be turned at (curb approach 3), so that the sides of the inner stops are chosen before the legs. It prints
// the solve's total time, the share of it spent outside the search engine (the solve's preparation, the
// writer's element values and its Stops, Routes and traversal rows) and the length of the route.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "bench/host/RoadData.h"
#include "com/clsids.h"
#include "solver/interfaces/solver.h"
#include "tools/CommandOptions.h"
#include "tools/PointLoader.h"
#include "tools/PointTable.h"
#include "tools/SolverLibrary.h"

namespace {

// 100 stops, or MERIDANE_ROUTE_STOPS.
int StopCount() {
    const char* named = std::getenv("MERIDANE_ROUTE_STOPS");
    const int count = named ? std::atoi(named) : 0;
    return count > 1 ? count : 100;
}

// The route's Total_ of the impedance, the first double field whose name starts with "Total_".
double RouteTotal(ISolveContext* context) {
    ComPtr<IClassContainer> classes;
    ComPtr<IUnknown> table;
    ComPtr<ITable> routes;
    if (FAILED(context->get_Classes(classes.GetAddressOf())) ||
        FAILED(classes->get_ClassByName(HxCore::BString(u"Routes"), table.GetAddressOf())) || !table ||
        FAILED(table->QueryInterface(ITable::kIid, reinterpret_cast<void**>(routes.GetAddressOf())))) {
        return -1.0;
    }
    ComPtr<IFields> fields;
    LONG count = 0;
    if (FAILED(routes->get_Fields(fields.GetAddressOf())) || FAILED(fields->get_FieldCount(&count))) {
        return -1.0;
    }
    LONG index = -1;
    for (LONG i = 0; i < count && index < 0; ++i) {
        ComPtr<IField> field;
        HxCore::BString name;
        if (SUCCEEDED(fields->get_Field(i, field.GetAddressOf())) && SUCCEEDED(field->get_Name(&name)) &&
            name.View().starts_with(u"Total_")) {
            index = i;
        }
    }
    ComPtr<IRow> row;
    HxCore::Variant value;
    if (index < 0 || FAILED(routes->GetRow(1, row.GetAddressOf())) || FAILED(row->get_Value(index, &value)) ||
        FAILED(value.ChangeType(VT_R8))) {
        return -1.0;
    }
    return value.dblVal;
}

void BM_RouteThroughPorto(benchmark::State& state) {
    using namespace meridane::tools;
    std::string error;
    const std::shared_ptr<const host::NetworkModel> network =
        host::bench::SolverBenchmarkNetwork(MERIDANE_BUILD_DIR, &error);
    if (!network) {
        state.SkipWithError(error.c_str());
        return;
    }
    StartHost();
    const std::filesystem::path folder = host::bench::BenchmarkFolder("route");
    const PointTable stops =
        ReadPointTable(host::bench::WriteJunctionPoints(folder / "stops.csv", *network, StopCount(), 7, 'S',
                                                        state.range(0) != 0 ? 3 : 0),
                       {});
    ComPtr<INetworkDataset> dataset = PublishNetwork(network, "porto.gr");
    SolverLibrary library(MERIDANE_LIBRARY_PATH);
    ComPtr<IUnknown> solver;
    ComPtr<ITQSolverImpl> impl;
    ComPtr<ITQSolver> solve;
    ComPtr<ISolveContext> context;
    if (FAILED(library.CreateInstance(meridane::CLSID_TQRouteSolver, IUnknown::kIid,
                                      reinterpret_cast<void**>(solver.GetAddressOf()))) ||
        FAILED(solver->QueryInterface(ITQSolverImpl::kIid, reinterpret_cast<void**>(impl.GetAddressOf()))) ||
        FAILED(solver->QueryInterface(ITQSolver::kIid, reinterpret_cast<void**>(solve.GetAddressOf()))) ||
        FAILED(impl->BuildContext(dataset.Get(), HxCore::BString(u"Route"), 202, VARIANT_TRUE,
                                  context.GetAddressOf()))) {
        state.SkipWithError("the route solver or its context cannot be made");
        return;
    }
    std::FILE* quiet = std::fopen("/dev/null", "w");
    const LoadedPoints loaded = LoadPoints(context.Get(), u"Stops", stops, nullptr, quiet);
    std::fclose(quiet);
    double totalSeconds = 0.0;
    double engineSeconds = 0.0;
    bool solved = true;
    for (auto _ : state) {
        ComPtr<IGPMessages> messages;
        if (FAILED(HxCreateInstance(CLSID_GPMessages, nullptr, CLSCTX_ALL, IGPMessages::kIid,
                                    reinterpret_cast<void**>(messages.GetAddressOf())))) {
            state.SkipWithError("no message list");
            return;
        }
        VARIANT_BOOL partial = VARIANT_FALSE;
        const auto start = std::chrono::steady_clock::now();
        solved = solved && SUCCEEDED(solve->Solve(context.Get(), messages.Get(), nullptr, &partial));
        totalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ULONG count = 0;
        double total = 0.0, write = 0.0, algorithm = 0.0, other = 0.0;
        if (SUCCEEDED(impl->GetSolveStatistics(&count, &total, &write, &algorithm, &other))) {
            engineSeconds += algorithm;
        }
    }
    std::filesystem::remove_all(folder);
    if (!solved) {
        state.SkipWithError("the route solve failed");
        return;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["total_s"] = totalSeconds / iterations;
    state.counters["outside_engine"] = 1.0 - engineSeconds / totalSeconds;
    std::printf(
        "%ld of %d stops located on %d junctions: route of %.0f, total %.3f s, outside the engine %.0f%%\n",
        loaded.located, StopCount(), network->JunctionCount(), RouteTotal(context.Get()),
        totalSeconds / iterations, 100.0 * (1.0 - engineSeconds / totalSeconds));
}

BENCHMARK(BM_RouteThroughPorto)->Arg(0)->Arg(1)->ArgName("no_uturn")->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace
