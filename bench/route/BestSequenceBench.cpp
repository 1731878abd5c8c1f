// The route solver's best sequence on the TSPLIB instances of the shared data with up to 442 cities: each
// instance a complete network of its rounded distances and one closed route (city 1 first and last, both
// kept), solved by libmeridane.so through its exports. The tour's TSPLIB length is recomputed from the
// Sequence the solve writes; each instance reports its length, the optimum and the excess over it beside the
// time of the solve and the two parts of it that the solver's statistics name: the inner OD matrix and the
// sequencing. The junctions lie on a circle, so that no edge passes through another city and every stop is
// located on its own junction; the distances alone make the costs.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/model/NetworkBuilder.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/registry.h"
#include "platform/text/utf.h"

#include "bench/host/RoadData.h"
#include "bench/vrp/TsplibCases.h"
#include "com/clsids.h"
#include "solver/interfaces/route_solver.h"
#include "solver/interfaces/solver.h"
#include "tools/CommandOptions.h"
#include "tools/PointLoader.h"
#include "tools/PointTable.h"
#include "tools/SolverLibrary.h"

namespace {

using vrptest::TspInstance;

constexpr int32_t kMaxCities = 442;

// Every pair of cities joined both ways at its TSPLIB distance; city i is junction i + 1.
std::shared_ptr<const host::NetworkModel> CompleteNetwork(const TspInstance& instance, std::string* error) {
    host::NetworkBuilder builder(instance.name);
    const int32_t minutes = builder.AddCostAttribute("Minutes", host::Units::Minutes);
    const int32_t n = instance.size();
    const double radius = 1.0e6;
    for (int32_t i = 0; i < n; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / n;
        builder.AddJunction(radius * std::cos(angle), radius * std::sin(angle));
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = i + 1; j < n; ++j) {
            const double d = static_cast<double>(instance.distance(i, j));
            builder.AddEdge(i + 1, j + 1, {{minutes, d, d}});
        }
    }
    host::NetworkResult built = builder.Build();
    if (!built.ok()) {
        *error = built.error.message;
        return nullptr;
    }
    return built.network;
}

// The closed route's stops: city 1, every other city, city 1 again, each at its junction.
std::filesystem::path WriteStops(const std::filesystem::path& file,
                                 const host::NetworkModel& network,
                                 int32_t n) {
    std::ofstream out(file);
    out << "Name,X,Y\n";
    for (int32_t k = 0; k <= n; ++k) {
        const auto& junction = network.JunctionAt(k % n + 1);
        char line[96];
        std::snprintf(line, sizeof(line), "c%d,%.6f,%.6f\n", k % n + 1, junction.x, junction.y);
        out << line;
    }
    return file;
}

// The Sequence values of the Stops rows in object-id order; empty when they cannot be read.
std::vector<int32_t> Sequences(ISolveContext* context) {
    ComPtr<IClassContainer> classes;
    ComPtr<IUnknown> table;
    ComPtr<ITable> stops;
    LONG field = -1;
    ComPtr<ICursor> cursor;
    if (FAILED(context->get_Classes(classes.GetAddressOf())) ||
        FAILED(classes->get_ClassByName(HxCore::BString(u"Stops"), table.GetAddressOf())) || !table ||
        FAILED(table->QueryInterface(ITable::kIid, reinterpret_cast<void**>(stops.GetAddressOf()))) ||
        FAILED(stops->FindField(HxCore::BString(u"Sequence"), &field)) || field < 0 ||
        FAILED(stops->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()))) {
        return {};
    }
    std::vector<int32_t> sequences;
    ComPtr<IRow> row;
    while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
        HxCore::Variant value;
        if (FAILED(row->get_Value(field, &value)) || FAILED(value.ChangeType(VT_I4))) {
            return {};
        }
        sequences.push_back(value.lVal);
    }
    return sequences;
}

// A value of the solver's statistics file ("<label> <seconds>" lines); -1 when absent.
double Statistic(const std::filesystem::path& file, const std::string& label) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.size() > label.size() && line.compare(0, label.size(), label) == 0 &&
            line[label.size()] == ' ') {
            return std::stod(line.substr(label.size() + 1));
        }
    }
    return -1.0;
}

void BM_BestSequence_ClosedTour(benchmark::State& state, const TspInstance& instance, int64_t optimum) {
    using namespace meridane::tools;
    std::string error;
    const std::shared_ptr<const host::NetworkModel> network = CompleteNetwork(instance, &error);
    if (!network) {
        state.SkipWithError(error.c_str());
        return;
    }
    StartHost();
    const std::filesystem::path folder = host::bench::BenchmarkFolder("best-sequence");
    const int32_t n = instance.size();
    const PointTable stops = ReadPointTable(WriteStops(folder / "stops.csv", *network, n), {});
    ComPtr<INetworkDataset> dataset = PublishNetwork(network, instance.name + ".hnet");
    SolverLibrary library(MERIDANE_LIBRARY_PATH);
    ComPtr<IUnknown> solver;
    ComPtr<ITQSolver> solve;
    ComPtr<ITQSolverImpl> impl;
    ComPtr<ITQRouteSolver2> route;
    ComPtr<ISolveContext> context;
    if (FAILED(library.CreateInstance(meridane::CLSID_TQRouteSolver, IUnknown::kIid,
                                      reinterpret_cast<void**>(solver.GetAddressOf()))) ||
        FAILED(solver->QueryInterface(ITQSolverImpl::kIid, reinterpret_cast<void**>(impl.GetAddressOf()))) ||
        FAILED(solver->QueryInterface(ITQSolver::kIid, reinterpret_cast<void**>(solve.GetAddressOf()))) ||
        FAILED(
            solver->QueryInterface(ITQRouteSolver2::kIid, reinterpret_cast<void**>(route.GetAddressOf()))) ||
        FAILED(route->put_FindBestSequence(VARIANT_TRUE)) ||
        FAILED(route->put_PreserveFirstStop(VARIANT_TRUE)) ||
        FAILED(route->put_PreserveLastStop(VARIANT_TRUE)) || FAILED(route->put_OutputLines(0)) ||
        FAILED(route->put_CreateTraversalResult(VARIANT_FALSE)) ||
        FAILED(impl->BuildContext(dataset.Get(), HxCore::BString(u"Route"), 202, VARIANT_TRUE,
                                  context.GetAddressOf()))) {
        state.SkipWithError("the route solver or its context cannot be made");
        return;
    }
    std::FILE* quiet = std::fopen("/dev/null", "w");
    const LoadedPoints loaded = LoadPoints(context.Get(), u"Stops", stops, nullptr, quiet);
    std::fclose(quiet);
    if (loaded.located != n + 1) {
        state.SkipWithError("not every stop was located");
        return;
    }
    // The solver writes its statistics into the benchmark's folder.
    const platform::registry::ScopedValue stats(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane", u"WriteStats",
                                                1);
    const platform::registry::ScopedValue where(HKEY_CURRENT_USER, u"Software\\ZANT\\Meridane", u"LogFolder",
                                                platform::text::FromUtf8(folder.string() + "/"));
    bool solved = true;
    double seconds = 0.0;
    for (auto _ : state) {
        ComPtr<IGPMessages> messages;
        if (FAILED(HxCreateInstance(CLSID_GPMessages, nullptr, CLSCTX_ALL, IGPMessages::kIid,
                                    reinterpret_cast<void**>(messages.GetAddressOf())))) {
            state.SkipWithError("no message list");
            return;
        }
        VARIANT_BOOL partial = VARIANT_FALSE;
        const auto start = std::chrono::steady_clock::now();
        solved = solved && SUCCEEDED(solve->Solve(context.Get(), messages.Get(), nullptr, &partial)) &&
                 partial == VARIANT_FALSE;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double od = Statistic(folder / "stats.txt", "ODMatrix computation time");
    const double sequencing = Statistic(folder / "stats.txt", "Finding best sequence Time");
    const std::vector<int32_t> sequences = Sequences(context.Get());
    std::filesystem::remove_all(folder);
    if (!solved || sequences.size() != static_cast<size_t>(n) + 1) {
        state.SkipWithError("the route solve failed");
        return;
    }
    // Stop k visits city k % n; the path lists the cities in sequence.
    std::vector<uint32_t> path(sequences.size(), 0);
    for (size_t k = 0; k < sequences.size(); ++k) {
        const int32_t position = sequences[k] - 1;
        if (position < 0 || static_cast<size_t>(position) >= path.size()) {
            state.SkipWithError("a Sequence value is out of range");
            return;
        }
        path[static_cast<size_t>(position)] = static_cast<uint32_t>(k % static_cast<size_t>(n));
    }
    meridane::VRP::ReportClosedTour(state, instance, optimum, path);
    state.counters["solve_s"] = seconds;
    state.counters["od_s"] = od;
    state.counters["sequencing_s"] = sequencing;
}

const bool kRegistered = [] {
    meridane::VRP::RegisterTsplibBenchmarks("BM_BestSequence_ClosedTour", BM_BestSequence_ClosedTour,
                                            kMaxCities);
    return true;
}();

}  // namespace
