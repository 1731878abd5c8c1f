// The service area lines solve on the largest shared road network (porto): 10 facilities on junctions drawn
// with a fixed seed, true-shape SALines split at breaks of 1, 2 and 3 km, through libmeridane.so's exports.
// Alternating with it in the same run, Boost.Graph's dijkstra_shortest_paths from the same junctions (one
// multi-source run and one run per facility) stopped at 3 km, the exact expansion the lines need. The solve
// prints its time, the share of it outside the expansion (loading, the traversal rows, the SALines) and its
// ratio to the per-facility Boost runs. Each iteration also solves with lines that must not overlap (the
// edges divided among the facilities), alternating which of the two goes first, and prints the ratio of the
// two solve times.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "bench/host/RoadData.h"
#include "com/clsids.h"
#include "servicearea/ServiceAreaInterfaces.h"
#include "solver/interfaces/solver.h"
#include "tests/support/BoostGraphOracle.h"
#include "tools/CommandOptions.h"
#include "tools/PointLoader.h"
#include "tools/PointTable.h"
#include "tools/SolverLibrary.h"
#include "tools/SolverSettings.h"

namespace {

constexpr int kFacilities = 10;
constexpr double kReach = 3000.0;

// Stops the search at the first junction beyond the reach.
struct StopBeyond : boost::default_dijkstra_visitor {
    struct Done {};

    const std::vector<double>* distances = nullptr;

    template <typename Vertex, typename Graph>
    void examine_vertex(Vertex v, const Graph&) const {
        if ((*distances)[v] > kReach) {
            throw Done{};
        }
    }
};

// The network's traversable directed edges, with a super-source (the last vertex) joined to the sources.
host::oracle::BoostGraph BuildGraph(const host::NetworkModel& network, const std::vector<int32_t>& sources) {
    host::oracle::OracleOptions options;
    options.costAttribute = "Weight";
    const host::oracle::NodeGraph oracle(network, options);
    host::oracle::BoostGraph graph(static_cast<size_t>(network.JunctionCount()) + 1);
    for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
        const host::Edge& edge = network.EdgeAt(eid);
        const auto from = static_cast<size_t>(edge.fromJunction - 1);
        const auto to = static_cast<size_t>(edge.toJunction - 1);
        if (const auto w = oracle.Weight({eid, host::Direction::Along})) {
            boost::add_edge(from, to, host::oracle::WeightProperty(*w), graph);
        }
        if (const auto w = oracle.Weight({eid, host::Direction::Against})) {
            boost::add_edge(to, from, host::oracle::WeightProperty(*w), graph);
        }
    }
    for (const int32_t j : sources) {
        boost::add_edge(static_cast<size_t>(network.JunctionCount()), static_cast<size_t>(j - 1),
                        host::oracle::WeightProperty(0.0), graph);
    }
    return graph;
}

// Seconds of one stopped Dijkstra from the vertex (the super-source reaches every facility at 0);
// *settled counts the junctions within the reach.
double TimeDijkstra(const host::oracle::BoostGraph& graph, size_t source, size_t* settled) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> distances(boost::num_vertices(graph), host::oracle::kUnreachable);
    StopBeyond visitor;
    visitor.distances = &distances;
    try {
        boost::dijkstra_shortest_paths(graph, source, boost::distance_map(distances.data()).visitor(visitor));
    } catch (const StopBeyond::Done&) {
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *settled = static_cast<size_t>(
        std::count_if(distances.begin(), distances.end() - 1, [](double d) { return d <= kReach; }));
    return seconds;
}

void BM_ServiceAreaLinesPorto(benchmark::State& state) {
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
    const std::filesystem::path folder = host::bench::BenchmarkFolder("sa");
    const std::filesystem::path pointsFile =
        host::bench::WriteJunctionPoints(folder / "facilities.csv", *network, kFacilities, 3, 'F');
    const PointTable points = ReadPointTable(pointsFile, {});
    // The junctions WriteJunctionPoints draws with the same seed.
    std::vector<int32_t> junctions;
    {
        std::mt19937 draw(3);
        std::uniform_int_distribution<int32_t> junction(1, network->JunctionCount());
        for (int i = 0; i < kFacilities; ++i) {
            junctions.push_back(junction(draw));
        }
    }
    const host::oracle::BoostGraph graph = BuildGraph(*network, junctions);
    const size_t superSource = static_cast<size_t>(network->JunctionCount());
    const ResolvedSettings settings = ResolveSettings(SolverSettings{}, *network);
    ComPtr<INetworkDataset> dataset = PublishNetwork(network, "porto.gr");
    SolverLibrary library(MERIDANE_LIBRARY_PATH);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    std::vector<double> solves;
    std::vector<double> perFacility;
    double multiSource = 0.0;
    double outside = 0.0;
    size_t settled = 0;
    // Seconds of one lines solve (negative when it fails); *share is the part outside the expansion.
    const auto solveLines = [&](bool overlap, double* share) {
        ComPtr<ITQSolver> solver;
        ComPtr<ITQSolverDefinition> definition;
        ComPtr<ITQServiceAreaSolver2> serviceArea;
        ComPtr<ITQSolverImpl> impl;
        ComPtr<ISolveContext> context;
        ComPtr<IGPMessages> messages;
        ComPtr<IDoubleArray> breaks;
        HRESULT hr = library.CreateInstance(CLSID_TQServiceAreaSolver, ITQSolver::kIid,
                                            reinterpret_cast<void**>(solver.GetAddressOf()));
        if (SUCCEEDED(hr)) {
            hr = solver->QueryInterface(ITQSolverDefinition::kIid,
                                        reinterpret_cast<void**>(definition.GetAddressOf()));
        }
        if (SUCCEEDED(hr)) {
            hr = solver->QueryInterface(ITQServiceAreaSolver2::kIid,
                                        reinterpret_cast<void**>(serviceArea.GetAddressOf()));
        }
        if (SUCCEEDED(hr)) {
            hr = definition->put_ImpedanceAttributeName(
                HxCore::BString(platform::text::FromUtf8(settings.impedance)));
        }
        if (SUCCEEDED(hr)) {
            hr = solver->CreateContextFromDefinitions(dataset.Get(), HxCore::BString(u"ServiceArea"),
                                                      context.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = platform::com::CreateRunning(CLSID_DoubleArray, &breaks);
        }
        for (const double b : {1000.0, 2000.0, 3000.0}) {
            if (SUCCEEDED(hr)) {
                hr = breaks->Add(b);
            }
        }
        if (SUCCEEDED(hr)) {
            hr = serviceArea->put_DefaultBreaks(breaks.Get());
        }
        if (SUCCEEDED(hr)) {
            hr = serviceArea->put_OutputPolygons(zantTQOutputPolygonNone);
        }
        if (SUCCEEDED(hr)) {
            hr = serviceArea->put_OutputLines(zantTQOutputLineTrueShape);
        }
        if (SUCCEEDED(hr)) {
            hr = serviceArea->put_SplitLinesAtBreaks(VARIANT_TRUE);
        }
        if (SUCCEEDED(hr)) {
            hr = serviceArea->put_OverlapLines(overlap ? VARIANT_TRUE : VARIANT_FALSE);
        }
        if (SUCCEEDED(hr)) {
            hr = platform::com::CreateRunning(CLSID_GPMessages, &messages);
        }
        if (FAILED(hr)) {
            state.SkipWithError("the solver or its context cannot be made");
            return -1.0;
        }
        const auto start = std::chrono::steady_clock::now();
        LoadPoints(context.Get(), u"Facilities", points, nullptr, quiet);
        VARIANT_BOOL partial = VARIANT_FALSE;
        hr = solver->Solve(context.Get(), messages.Get(), nullptr, &partial);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (FAILED(hr)) {
            state.SkipWithError("the solve failed");
            return -1.0;
        }
        ULONG count = 0;
        double solve = 0.0, write = 0.0, algorithm = 0.0, other = 0.0;
        if (SUCCEEDED(
                solver->QueryInterface(ITQSolverImpl::kIid, reinterpret_cast<void**>(impl.GetAddressOf()))) &&
            SUCCEEDED(impl->GetSolveStatistics(&count, &solve, &write, &algorithm, &other))) {
            // Everything the timed span holds but the traversal's expansion: loading the facilities, the
            // solve's setup and the writing of the traversal result and the SALines.
            *share = seconds > 0.0 ? std::clamp((seconds - algorithm) / seconds, 0.0, 1.0) : 0.0;
        }
        return seconds;
    };
    std::vector<double> separate;  // the solves whose lines must not overlap
    for (auto _ : state) {
        // Alternate which of the two solves goes first.
        const bool overlapFirst = solves.size() % 2 == 0;
        double share = 0.0;
        double ignored = 0.0;
        const double first = solveLines(overlapFirst, overlapFirst ? &share : &ignored);
        const double second =
            first < 0.0 ? -1.0 : solveLines(!overlapFirst, overlapFirst ? &ignored : &share);
        if (second < 0.0) {
            break;
        }
        solves.push_back(overlapFirst ? first : second);
        separate.push_back(overlapFirst ? second : first);
        outside += share;
        // The oracle in the same run, alternating with the solve.
        multiSource += TimeDijkstra(graph, superSource, &settled);
        double each = 0.0;
        for (const int32_t j : junctions) {
            size_t ignored = 0;
            each += TimeDijkstra(graph, static_cast<size_t>(j - 1), &ignored);
        }
        perFacility.push_back(each);
    }
    std::fclose(quiet);
    std::filesystem::remove_all(folder);
    if (solves.empty()) {
        return;
    }
    std::vector<double> ratios;
    std::vector<double> overlapRatios;
    for (size_t i = 0; i < solves.size(); ++i) {
        ratios.push_back(solves[i] / perFacility[i]);
        overlapRatios.push_back(separate[i] / solves[i]);
    }
    std::sort(overlapRatios.begin(), overlapRatios.end());
    std::sort(ratios.begin(), ratios.end());
    const double iterations = static_cast<double>(solves.size());
    state.counters["solve_s"] = std::accumulate(solves.begin(), solves.end(), 0.0) / iterations;
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["no_overlap_s"] = std::accumulate(separate.begin(), separate.end(), 0.0) / iterations;
    state.counters["no_overlap_ratio_median"] = overlapRatios[overlapRatios.size() / 2];
    std::printf(
        "Service area lines, %d facilities to 3 km on %d junctions: solve %.3f s, Boost multi-source "
        "%.4f s (%zu junctions), per facility %.4f s; solve / per-facility Boost: min %.1fx, median "
        "%.1fx; outside the expansion %.0f%%\n",
        kFacilities, network->JunctionCount(), state.counters["solve_s"].value, multiSource / iterations,
        settled, std::accumulate(perFacility.begin(), perFacility.end(), 0.0) / iterations, ratios.front(),
        ratios[ratios.size() / 2], 100.0 * outside / iterations);
    std::printf("Without overlapping lines: solve %.3f s; without / with overlap: min %.2fx, median %.2fx\n",
                state.counters["no_overlap_s"].value, overlapRatios.front(),
                overlapRatios[overlapRatios.size() / 2]);
}

BENCHMARK(BM_ServiceAreaLinesPorto)->Unit(benchmark::kSecond)->Iterations(5);

}  // namespace
