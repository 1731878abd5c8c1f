// The service area lines solve on the largest shared road network (porto): 10 facilities on junctions drawn
// with a fixed seed, true-shape SALines split at breaks of 1, 2 and 3 km, through libmeridane.so's exports.
// Alternating with it in the same run, Boost.Graph's dijkstra_shortest_paths from the same junctions (one
// multi-source run and one run per facility) stopped at 3 km, the exact expansion the lines need. The solve
// prints its time, the share of it outside the expansion (loading, the traversal rows, the SALines) and its
// ratio to the per-facility Boost runs. Each iteration also solves with lines that must not overlap (the
// edges divided among the facilities), alternating which of the two goes first, and prints the ratio of the
// two solve times. The simplified polygon solve of the same facilities runs beside its searches alone.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include "host/interfaces/context.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/network/NetworkHandle.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "bench/host/RoadData.h"
#include "com/clsids.h"
#include "containers/HeapArray.h"
#include "containers/PagedTable.h"
#include "servicearea/ServiceAreaHierarchicalSearch.h"
#include "servicearea/ServiceAreaInterfaces.h"
#include "solver/interfaces/solver.h"
#include "tests/support/BoostGraphOracle.h"
#include "tools/CommandOptions.h"
#include "tools/PointLoader.h"
#include "tools/PointTable.h"
#include "tools/SolverLibrary.h"
#include "tools/SolverSettings.h"

namespace {

// Times service area solves on a road network against plain searches from the same facilities, so
// that the cost beyond pathfinding becomes visible. The lines and polygons benchmarks create a new
// solver for each solve, load the facilities and solve inside one timed span, and switch the order
// of the compared solves or searches from one iteration to the next. The search benchmark calls
// the search class directly, with and without the hierarchy, and checks both results against
// Boost. Facilities come from a generator seeded with 3, and this seed has to stay the same
// wherever junctions are drawn, or the compared runs would start from different places.
constexpr int kFacilities = 10;
// The limit of the searches and also the largest break, in the units of the network's cost
// attribute.
constexpr double kReach = 3000.0;

// Stops the search at the first junction beyond the reach.
struct StopBeyond : boost::default_dijkstra_visitor {
    // A type of its own, so that the catch around the search ends only this deliberate stop and
    // lets other exceptions through.
    struct Done {};

    // Boost passes visitors by value, so a pointer is kept: each copy then reads the same live
    // distances.
    const std::vector<double>* distances = nullptr;

    // Boost calls this when a vertex leaves the queue. Its distance is then final and vertices
    // leave in ascending order, so once one lies beyond the reach all remaining ones do too. A
    // vertex at exactly 3000 is still expanded.
    template <typename Vertex, typename Graph>
    void examine_vertex(Vertex v, const Graph&) const {
        if ((*distances)[v] > kReach) {
            // An exception is the way to leave a Boost search early, as the algorithm offers no
            // stop flag.
            throw Done{};
        }
    }
};

// The network's traversable directed edges, with a super-source (the last vertex) joined to the sources.
host::oracle::BoostGraph BuildGraph(const host::NetworkModel& network, const std::vector<int32_t>& sources) {
    host::oracle::OracleOptions options;
    options.costAttribute = "Weight";
    const host::oracle::NodeGraph oracle(network, options);
    // Junction j becomes vertex j - 1, and one more vertex is added for the super-source. Five
    // junctions give vertices 0 to 4 and the super-source at 5.
    host::oracle::BoostGraph graph(static_cast<size_t>(network.JunctionCount()) + 1);
    for (int32_t eid = 1; eid <= network.EdgeCount(); ++eid) {
        const host::Edge& edge = network.EdgeAt(eid);
        const auto from = static_cast<size_t>(edge.fromJunction - 1);
        const auto to = static_cast<size_t>(edge.toJunction - 1);
        // An empty weight means that the edge cannot be travelled in this direction. Each
        // direction is tested separately, so a one-way edge yields a single arc.
        if (const auto w = oracle.Weight({eid, host::Direction::Along})) {
            boost::add_edge(from, to, host::oracle::WeightProperty(*w), graph);
        }
        if (const auto w = oracle.Weight({eid, host::Direction::Against})) {
            boost::add_edge(to, from, host::oracle::WeightProperty(*w), graph);
        }
    }
    for (const int32_t j : sources) {
        // Arcs of zero cost make the distance from the super-source the distance from the nearest
        // facility. No arc leads back to it, so runs that start at a single junction are not
        // affected by it.
        boost::add_edge(static_cast<size_t>(network.JunctionCount()), static_cast<size_t>(j - 1),
                        host::oracle::WeightProperty(0.0), graph);
    }
    return graph;
}

// Seconds of one stopped Dijkstra from the vertex (the super-source reaches every facility at 0);
// *settled counts the junctions within the reach.
double TimeDijkstra(const host::oracle::BoostGraph& graph, size_t source, size_t* settled) {
    const auto start = std::chrono::steady_clock::now();
    // Allocating and filling the distances is part of the measured time.
    std::vector<double> distances(boost::num_vertices(graph), host::oracle::kUnreachable);
    StopBeyond visitor;
    visitor.distances = &distances;
    try {
        // The call ends in one of two ways: the visitor throws at the first junction beyond the
        // reach, or the queue runs empty. The distances up to the reach are final in both cases.
        boost::dijkstra_shortest_paths(graph, source, boost::distance_map(distances.data()).visitor(visitor));
    } catch (const StopBeyond::Done&) {
    }
    // The clock is read before the junctions are counted. The count leaves out the last entry,
    // which is the super-source and no junction.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *settled = static_cast<size_t>(
        std::count_if(distances.begin(), distances.end() - 1, [](double d) { return d <= kReach; }));
    return seconds;
}

// Each iteration makes two lines solves, with and without overlap, then one multi-source Boost run
// and one Boost run per facility. The main ratio uses the per-facility runs, because overlapping
// lines need each facility expanded separately.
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
    // The 3 is the seed of the draw, and it must match the generator below.
    const std::filesystem::path pointsFile =
        host::bench::WriteJunctionPoints(folder / "facilities.csv", *network, kFacilities, 3, 'F');
    const PointTable points = ReadPointTable(pointsFile, {});
    // The junctions WriteJunctionPoints draws with the same seed.
    std::vector<int32_t> junctions;
    {
        // Engine, seed, range and order of draws all have to agree with the points file. Otherwise
        // the Boost runs would start from other junctions than the solve does.
        std::mt19937 draw(3);
        std::uniform_int_distribution<int32_t> junction(1, network->JunctionCount());
        for (int i = 0; i < kFacilities; ++i) {
            junctions.push_back(junction(draw));
        }
    }
    const host::oracle::BoostGraph graph = BuildGraph(*network, junctions);
    // The index of the extra vertex BuildGraph puts after the junctions.
    const size_t superSource = static_cast<size_t>(network->JunctionCount());
    const ResolvedSettings settings = ResolveSettings(SolverSettings{}, *network);
    ComPtr<INetworkDataset> dataset = PublishNetwork(network, "porto.gr");
    SolverLibrary library(MERIDANE_LIBRARY_PATH);
    // LoadPoints is handed this stream, so whatever it writes there stays out of the benchmark's
    // output.
    std::FILE* quiet = std::fopen("/dev/null", "w");
    std::vector<double> solves;
    std::vector<double> perFacility;
    double multiSource = 0.0;
    double outside = 0.0;
    size_t settled = 0;
    // Seconds of one lines solve (negative when it fails); *share is the part outside the expansion.
    const auto solveLines = [&](bool overlap, double* share) {
        // Solver, context and messages are new in each call, so no solve can profit from the state
        // of an earlier one.
        ComPtr<ITQSolver> solver;
        ComPtr<ITQSolverDefinition> definition;
        ComPtr<ITQServiceAreaSolver2> serviceArea;
        ComPtr<ITQSolverImpl> impl;
        ComPtr<ISolveContext> context;
        ComPtr<IGPMessages> messages;
        ComPtr<IDoubleArray> breaks;
        // From here each step runs only if hr still holds success. The first failure is therefore
        // kept and reported once, after the last step.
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
            // The impedance is set on the definition before the context is created from the
            // definitions.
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
            // The check sits inside the loop so that a failed Add is not overwritten by a later
            // one that succeeds.
            if (SUCCEEDED(hr)) {
                hr = breaks->Add(b);
            }
        }
        if (SUCCEEDED(hr)) {
            hr = serviceArea->put_DefaultBreaks(breaks.Get());
        }
        // Polygons are switched off, which leaves the lines as the only output to pay for.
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
            // The one setting in which the two compared solves differ.
            hr = serviceArea->put_OverlapLines(overlap ? VARIANT_TRUE : VARIANT_FALSE);
        }
        if (SUCCEEDED(hr)) {
            hr = platform::com::CreateRunning(CLSID_GPMessages, &messages);
        }
        if (FAILED(hr)) {
            state.SkipWithError("the solver or its context cannot be made");
            return -1.0;
        }
        // Creating and configuring the solver is not timed, but loading the facilities is.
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
        // Only the algorithm time is used. A span of 2.0 s with 0.5 s of expansion gives a share
        // of 0.75, and the clamp holds the result between 0 and 1 should the two clocks disagree.
        // If the statistics cannot be had, the share stays as the caller set it.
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
        // Only the solve with overlapping lines reports its share; the other one writes into the
        // variable that is thrown away.
        double share = 0.0;
        double ignored = 0.0;
        const double first = solveLines(overlapFirst, overlapFirst ? &share : &ignored);
        // A failed first solve passes its failure on and the second is not run, so the single test
        // below covers both.
        const double second =
            first < 0.0 ? -1.0 : solveLines(!overlapFirst, overlapFirst ? &ignored : &share);
        if (second < 0.0) {
            // Leaves by break and not by return, so that the stream is closed and the folder
            // removed after the loop.
            break;
        }
        // Puts the two times back under their own names: solves has the overlapping solve and
        // separate the other, whichever ran first.
        solves.push_back(overlapFirst ? first : second);
        separate.push_back(overlapFirst ? second : first);
        outside += share;
        // The oracle in the same run, alternating with the solve.
        multiSource += TimeDijkstra(graph, superSource, &settled);
        // The sum of ten separate searches. Junctions within reach of several facilities are
        // settled again for each of them, as overlapping lines require.
        double each = 0.0;
        for (const int32_t j : junctions) {
            size_t ignored = 0;
            each += TimeDijkstra(graph, static_cast<size_t>(j - 1), &ignored);
        }
        perFacility.push_back(each);
    }
    // The clean-up stands before the early return so that it also happens when no iteration
    // finished.
    std::fclose(quiet);
    std::filesystem::remove_all(folder);
    if (solves.empty()) {
        return;
    }
    std::vector<double> ratios;
    std::vector<double> overlapRatios;
    for (size_t i = 0; i < solves.size(); ++i) {
        // Position i means the same iteration in all three vectors, so each ratio compares runs
        // made close together. The sorting has to wait until the ratios are formed.
        ratios.push_back(solves[i] / perFacility[i]);
        overlapRatios.push_back(separate[i] / solves[i]);
    }
    std::sort(overlapRatios.begin(), overlapRatios.end());
    std::sort(ratios.begin(), ratios.end());
    const double iterations = static_cast<double>(solves.size());
    state.counters["solve_s"] = std::accumulate(solves.begin(), solves.end(), 0.0) / iterations;
    state.counters["ratio_min"] = ratios.front();
    // The middle element after sorting: index 2 of five. An even number of ratios would give the
    // upper of the two middle ones.
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["no_overlap_s"] = std::accumulate(separate.begin(), separate.end(), 0.0) / iterations;
    state.counters["no_overlap_ratio_median"] = overlapRatios[overlapRatios.size() / 2];
    // Boost times and the share are sums until here and are divided by the iterations; the
    // junction count is that of the last multi-source run.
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

// Five is odd, so the overlapping solve goes first in three iterations and second in two.
BENCHMARK(BM_ServiceAreaLinesPorto)->Unit(benchmark::kSecond)->Iterations(5);

// The simplified polygon solve on porto: the 10 facilities of the lines benchmark, overlapping rings of 1, 2
// and 3 km, through libmeridane.so's exports, alternating in one run with its network search alone (each
// facility searched to 3 km on a forward star with the network's one-way restriction, as the solve searches
// them). Prints the solve's time, the search's, and their ratio (min and median): the measure of the polygon
// builder's speed goal.
void BM_ServiceAreaPolygonsPorto(benchmark::State& state) {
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
    // A folder name different from that of the lines benchmark, since each benchmark removes its
    // folder at the end.
    const std::filesystem::path folder = host::bench::BenchmarkFolder("sa-polygons");
    const std::filesystem::path pointsFile =
        host::bench::WriteJunctionPoints(folder / "facilities.csv", *network, kFacilities, 3, 'F');
    const PointTable points = ReadPointTable(pointsFile, {});
    HeapArray<solver::SearchLocation> facilities;
    {
        // Repeats the draw behind the points file, so the bare searches start from the junctions
        // that the solver loads from that file.
        std::mt19937 draw(3);
        std::uniform_int_distribution<int32_t> junction(1, network->JunctionCount());
        for (int i = 0; i < kFacilities; ++i) {
            solver::SearchLocation f;
            f.ElementType = solver::SearchLocation::kJunction;
            f.ElementEID = junction(draw);
            // The index is the position in the draw counted from 1.
            f.Index = i + 1;
            f.SideAlong = f.SideAgainst = 1;
            f.Cutoff = kReach;
            // The array reports a failed allocation through its return value, so it has to be
            // tested at each append.
            if (!facilities.append(f)) {
                state.SkipWithError("no memory for the facilities");
                return;
            }
        }
    }
    const ResolvedSettings settings = ResolveSettings(SolverSettings{}, *network);
    ComPtr<INetworkDataset> dataset = PublishNetwork(network, "porto.gr");
    ComPtr<INetwork> net;
    ComPtr<IForwardStar> star;
    ComPtr<INetworkAttribute> oneway;
    // Stops at the first failing step. If the lookup of the one-way attribute succeeds but yields
    // none, the star is used without a restriction.
    if (FAILED(dataset->QueryInterface(IID_PPV_ARGS(net.GetAddressOf()))) ||
        FAILED(net->CreateForwardStar(star.GetAddressOf())) ||
        FAILED(dataset->get_AttributeByName(HxCore::BString(u"Oneway"), oneway.GetAddressOf())) ||
        (oneway && FAILED(star->AddRestrictionAttribute(oneway.Get())))) {
        state.SkipWithError("the forward star cannot be made");
        return;
    }
    // The solve and the search both read this list, so their breaks cannot drift apart; its last
    // value is the search limit.
    const std::vector<double> breaks = {1000.0, 2000.0, kReach};
    SolverLibrary library(MERIDANE_LIBRARY_PATH);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    // Written by solvePolygons through its capture; the printed number is that of the last solve
    // whose rows could be counted.
    size_t polygonCount = 0;
    // Seconds of one polygon solve, facility loading included; negative when it fails.
    const auto solvePolygons = [&] {
        ComPtr<ITQSolver> solver;
        ComPtr<ITQSolverDefinition> definition;
        ComPtr<ITQServiceAreaSolver2> serviceArea;
        ComPtr<ISolveContext> context;
        ComPtr<IGPMessages> messages;
        ComPtr<IDoubleArray> values;
        // The same chain as for the lines: later steps are skipped once hr fails, and the failure
        // is reported at the end.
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
            hr = platform::com::CreateRunning(CLSID_DoubleArray, &values);
        }
        for (const double b : breaks) {
            if (SUCCEEDED(hr)) {
                hr = values->Add(b);
            }
        }
        if (SUCCEEDED(hr)) {
            hr = serviceArea->put_DefaultBreaks(values.Get());
        }
        if (SUCCEEDED(hr)) {
            // The mirror image of the lines benchmark: polygons on and lines off, so that the
            // ratio reflects the building of polygons.
            hr = serviceArea->put_OutputPolygons(zantTQOutputPolygonSimplified);
        }
        if (SUCCEEDED(hr)) {
            hr = serviceArea->put_OutputLines(zantTQOutputLineNone);
        }
        if (SUCCEEDED(hr)) {
            hr = platform::com::CreateRunning(CLSID_GPMessages, &messages);
        }
        if (FAILED(hr)) {
            state.SkipWithError("the solver or its context cannot be made");
            return -1.0;
        }
        // The span covers loading the facilities and solving, but not the creation of the solver
        // above or the row count below.
        const auto start = std::chrono::steady_clock::now();
        LoadPoints(context.Get(), u"Facilities", points, nullptr, quiet);
        VARIANT_BOOL partial = VARIANT_FALSE;
        hr = solver->Solve(context.Get(), messages.Get(), nullptr, &partial);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ComPtr<IClassContainer> classes;
        ComPtr<IUnknown> item;
        ComPtr<ITable> polygons;
        LONG rows = 0;
        // The rows are counted after the clock has been read. If any of these steps fails, the
        // earlier count stays and the solve still counts as successful.
        if (SUCCEEDED(hr) && SUCCEEDED(context->get_Classes(classes.GetAddressOf())) &&
            SUCCEEDED(classes->get_ClassByName(HxCore::BString(u"SAPolygons"), item.GetAddressOf())) &&
            item &&
            SUCCEEDED(
                item->QueryInterface(ITable::kIid, reinterpret_cast<void**>(polygons.GetAddressOf()))) &&
            SUCCEEDED(polygons->RowCount(nullptr, &rows))) {
            polygonCount = static_cast<size_t>(rows);
        }
        if (FAILED(hr)) {
            state.SkipWithError("the solve failed");
            return -1.0;
        }
        return seconds;
    };
    // Seconds of the solve's searches alone: each facility to the last break.
    const auto searchAll = [&] {
        double seconds = 0.0;
        for (int32_t i = 0; i < facilities.count(); ++i) {
            // The search takes a list, so each facility gets a list of one. Searching them
            // together would settle shared junctions only once and understate the work of
            // overlapping rings.
            HeapArray<solver::SearchLocation> one;
            PagedTable<ServiceAreaSearchRecord> records;
            if (!one.append(facilities[i])) {
                return -1.0;
            }
            ServiceAreaHierarchicalSearch made;
            const auto start = std::chrono::steady_clock::now();
            // The -1 in the fourth place and the three kNoHierarchy values make this an exact
            // search without road levels.
            const HRESULT hr = made.Search(
                one, network->AttributeIdBase(), -1, -1, nullptr, 2, kReach, breaks, {}, star.Get(), 0,
                ServiceAreaHierarchicalSearch::kNoHierarchy, ServiceAreaHierarchicalSearch::kNoHierarchy,
                ServiceAreaHierarchicalSearch::kNoHierarchy, nullptr, nullptr, 1, &records);
            // Only the search calls are summed; building the list and the record table for each
            // facility is left out.
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (FAILED(hr)) {
                return -1.0;
            }
        }
        return seconds;
    };
    std::vector<double> solves;
    std::vector<double> searches;
    for (auto _ : state) {
        // Alternate which of the two goes first.
        const bool solveFirst = solves.size() % 2 == 0;
        const double first = solveFirst ? solvePolygons() : searchAll();
        // The second run is skipped when the first has failed. Otherwise it is whichever of the
        // two has not run yet.
        const double second = first < 0.0 ? -1.0 : solveFirst ? searchAll() : solvePolygons();
        if (first < 0.0 || second < 0.0) {
            state.SkipWithError("a solve or a search failed");
            // As in the lines benchmark, break leads to the clean-up that a return would pass by.
            break;
        }
        // Undoes the alternation, so that solves and searches each hold one kind of time.
        solves.push_back(solveFirst ? first : second);
        searches.push_back(solveFirst ? second : first);
    }
    std::fclose(quiet);
    std::filesystem::remove_all(folder);
    if (solves.empty()) {
        return;
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < solves.size(); ++i) {
        // Divides times of the same iteration. The solve's time contains the loading, so this is
        // not a ratio of algorithms alone.
        ratios.push_back(solves[i] / searches[i]);
    }
    std::sort(ratios.begin(), ratios.end());
    const double iterations = static_cast<double>(solves.size());
    state.counters["solve_s"] = std::accumulate(solves.begin(), solves.end(), 0.0) / iterations;
    state.counters["search_s"] = std::accumulate(searches.begin(), searches.end(), 0.0) / iterations;
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    std::printf(
        "Service area polygons, %d facilities, simplified rings to 1, 2 and 3 km on %d junctions: solve %.3f "
        "s (%zu polygons), its searches alone %.4f s; solve / search: min %.1fx, median %.1fx\n",
        kFacilities, network->JunctionCount(), state.counters["solve_s"].value, polygonCount,
        state.counters["search_s"].value, ratios.front(), ratios[ratios.size() / 2]);
}

// The count is fixed so that the costly set-up runs once and is not repeated while the library
// looks for a suitable number.
BENCHMARK(BM_ServiceAreaPolygonsPorto)->Unit(benchmark::kSecond)->Iterations(5);

}  // namespace

namespace {

// The junction of each record that ends on one, at the cheapest cost a record reaches it for.
std::vector<double> JunctionCosts(const host::NetworkModel& network,
                                  const meridane::PagedTable<meridane::ServiceAreaSearchRecord>& records) {
    // Records name the source feature and not the network edge, so this index leads back from the
    // pair of source and feature number to the edge.
    std::map<std::pair<int32_t, int32_t>, int32_t> edgeOfFeature;
    // Counts down so that the lowest edge number is written last and wins when several edges share
    // a feature: with edges 4 and 9 on one feature, 9 is stored first and 4 replaces it.
    for (int32_t eid = network.EdgeCount(); eid >= 1; --eid) {
        edgeOfFeature[{network.EdgeAt(eid).sourceId, network.EdgeAt(eid).featureOid}] = eid;
    }
    // Junctions on which no record ends keep the unreachable value, which the comparison filters
    // out later.
    std::vector<double> costs(static_cast<size_t>(network.JunctionCount()), host::oracle::kUnreachable);
    for (uint32_t i = 0; i < records.count(); ++i) {
        const meridane::ServiceAreaSearchRecord& r = records[i];
        const auto found = edgeOfFeature.find({r.SourceID, r.SourceOID});
        if (found == edgeOfFeature.end()) {
            continue;
        }
        const host::Edge& edge = network.EdgeAt(found->second);
        // The record's end is compared exactly with the two end positions of the edge. A record
        // that stops partway, say at 0.4 on an edge from 0 to 1, matches neither and gives 0,
        // which is no junction number.
        const int32_t end = r.ToPosition == edge.toPosition     ? edge.toJunction
                            : r.ToPosition == edge.fromPosition ? edge.fromJunction
                                                                : 0;
        if (end > 0) {
            double& c = costs[static_cast<size_t>(end - 1)];
            // Several records can end on one junction, one for each edge or facility that reaches
            // it, so the smallest cost is kept.
            c = std::min(c, r.ToCost);
        }
    }
    return costs;
}

// The network search of the polygon paths on porto with its roads' levels by speed, the 10 facilities of
// the lines benchmark searched together to 3 km, alternating in one run with Boost.Graph's multi-source
// Dijkstra stopped at 3 km and with the search by the hierarchy (its default climbing settings). Prints
// the search's time, its ratio to Boost (min and median), the hierarchical search's time and, over the
// junctions both reach, the mean and worst excess of its costs over Boost's.
void BM_ServiceAreaSearchPorto(benchmark::State& state) {
    using namespace meridane;
    std::string error;
    const std::shared_ptr<const host::NetworkModel> network = host::bench::LevelledRoadNetwork(false, &error);
    if (!network) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<int32_t> junctions;
    std::mt19937 draw(3);
    std::uniform_int_distribution<int32_t> junction(1, network->JunctionCount());
    HeapArray<solver::SearchLocation> facilities;
    for (int i = 0; i < kFacilities; ++i) {
        // One draw feeds both the Boost graph and the search locations, so the two sides share
        // their starting points without a second generator.
        junctions.push_back(junction(draw));
        solver::SearchLocation f;
        f.ElementType = solver::SearchLocation::kJunction;
        f.ElementEID = junctions.back();
        f.Index = i + 1;
        f.SideAlong = f.SideAgainst = 1;
        f.Cutoff = kReach;
        if (!facilities.append(f)) {
            state.SkipWithError("no memory for the facilities");
            return;
        }
    }
    const host::oracle::BoostGraph graph = BuildGraph(*network, junctions);
    ComPtr<INetworkDataset> dataset;
    ComPtr<INetwork> net;
    // Two stars on one network: both get the one-way restriction, but only levelStar also gets the
    // road classes as its hierarchy.
    ComPtr<IForwardStar> exactStar;
    ComPtr<IForwardStar> levelStar;
    ComPtr<INetworkAttribute> oneway;
    ComPtr<INetworkAttribute> levels;
    if (FAILED(host::CreateNetworkDataset(network, nullptr, u"Levelled", dataset.GetAddressOf())) ||
        FAILED(dataset->QueryInterface(IID_PPV_ARGS(net.GetAddressOf()))) ||
        FAILED(net->CreateForwardStar(exactStar.GetAddressOf())) ||
        FAILED(net->CreateForwardStar(levelStar.GetAddressOf())) ||
        FAILED(dataset->get_AttributeByName(HxCore::BString(u"Oneway"), oneway.GetAddressOf())) ||
        FAILED(dataset->get_AttributeByName(HxCore::BString(u"RoadClass"), levels.GetAddressOf())) ||
        FAILED(exactStar->AddRestrictionAttribute(oneway.Get())) ||
        FAILED(levelStar->AddRestrictionAttribute(oneway.Get())) ||
        FAILED(levelStar->putref_HierarchyAttribute(levels.Get()))) {
        state.SkipWithError("the network or its forward stars cannot be made");
        return;
    }
    LONG hierarchyId = -1;
    static_cast<void>(levels->get_ID(&hierarchyId));
    const int32_t impedance = network->AttributeIdBase();
    // The tables are declared outside the loop because the cost comparison reads them after it.
    PagedTable<ServiceAreaSearchRecord> records;
    PagedTable<ServiceAreaSearchRecord> levelRecords;
    uint32_t labels = 0;
    uint32_t levelLabels = 0;
    // Runs one search over all facilities and returns its seconds, or -1.0 on failure. The flag
    // switches the hierarchy id, the star, the level argument and the record table together;
    // mixing them would pair a search with the wrong star or table.
    const auto search = [&](bool byLevels) {
        ServiceAreaHierarchicalSearch made;
        const auto start = std::chrono::steady_clock::now();
        const HRESULT hr =
            made.Search(facilities, impedance, -1, byLevels ? hierarchyId : -1, nullptr, 2, kReach, {}, {},
                        byLevels ? levelStar.Get() : exactStar.Get(), 0, byLevels ? 3 : 0, 16, 2000, nullptr,
                        nullptr, 0, byLevels ? &levelRecords : &records);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        (byLevels ? levelLabels : labels) = made.IterationCount();
        return SUCCEEDED(hr) ? seconds : -1.0;
    };
    std::vector<double> searches;
    std::vector<double> ratios;
    double boost = 0.0;
    double byLevels = 0.0;
    size_t settled = 0;
    for (auto _ : state) {
        const double exact = search(false);
        // The multi-source run is the fitting counterpart here, because the facilities are
        // searched together and not one by one.
        const double oracle = TimeDijkstra(graph, static_cast<size_t>(network->JunctionCount()), &settled);
        const double levelled = search(true);
        // Returning directly is fine in this benchmark, as it has opened no stream or folder that
        // would need closing by hand.
        if (exact < 0.0 || levelled < 0.0) {
            state.SkipWithError("a search failed");
            return;
        }
        searches.push_back(exact);
        ratios.push_back(exact / oracle);
        boost += oracle;
        byLevels += levelled;
    }
    // Excess over the exact costs at the junctions both searches end records on.
    std::vector<double> distances(boost::num_vertices(graph), host::oracle::kUnreachable);
    // The timed runs discard their distances, so one more run, without the stop and outside the
    // timing, supplies the exact costs for the comparison.
    boost::dijkstra_shortest_paths(graph, static_cast<size_t>(network->JunctionCount()),
                                   boost::distance_map(distances.data()));
    const std::vector<double> exactCosts = JunctionCosts(*network, records);
    const std::vector<double> levelCosts = JunctionCosts(*network, levelRecords);
    double exactWorst = 0.0;
    double excessSum = 0.0;
    double excessWorst = 0.0;
    size_t compared = 0;
    for (size_t j = 0; j < levelCosts.size(); ++j) {
        // Skips junctions beyond the reach and those at distance zero, such as the facilities
        // themselves, which would cause a division by zero. The bound of the loop also keeps the
        // super-source at the end of distances out.
        if (distances[j] > kReach || distances[j] <= 0.0) {
            continue;
        }
        // The exact search should agree with Boost, so its largest absolute difference is kept as
        // a check. Junctions without a cost are passed over.
        if (std::isfinite(exactCosts[j])) {
            exactWorst = std::max(exactWorst, std::abs(exactCosts[j] - distances[j]));
        }
        if (std::isfinite(levelCosts[j])) {
            // The relative excess: a cost of 1050 where Boost finds 1000 gives 0.05, printed as 5
            // percent.
            const double excess = levelCosts[j] / distances[j] - 1.0;
            excessSum += excess;
            excessWorst = std::max(excessWorst, excess);
            // Counts only the junctions that entered the sum, which makes it the right divisor for
            // the mean.
            ++compared;
        }
    }
    std::sort(ratios.begin(), ratios.end());
    const double iterations = static_cast<double>(searches.size());
    state.counters["search_s"] = std::accumulate(searches.begin(), searches.end(), 0.0) / iterations;
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["levels_s"] = byLevels / iterations;
    // Label and record counts come from the last search, while the times are means over all
    // iterations.
    std::printf(
        "Service-area search, %d facilities together to 3 km on %d junctions: %.4f s, %u labels taken, %u "
        "records; Boost multi-source %.4f s (%zu junctions); search / Boost: min %.2fx, median %.2fx; worst "
        "junction difference from Boost %.2g\n",
        kFacilities, network->JunctionCount(), state.counters["search_s"].value, labels, records.count(),
        boost / iterations, settled, ratios.front(), ratios[ratios.size() / 2], exactWorst);
    // The 16 and 2000 in the text repeat the literals passed to the search and must be changed
    // along with them. The mean is printed as zero when no junction could be compared.
    std::printf(
        "By the hierarchy (16 transitions, 2000 scanned): %.4f s, %u labels taken, %u records; cost excess "
        "over %zu junctions: mean %.2f%%, worst %.1f%%\n",
        state.counters["levels_s"].value, levelLabels, levelRecords.count(), compared,
        compared > 0 ? 100.0 * excessSum / static_cast<double>(compared) : 0.0, 100.0 * excessWorst);
}

// With 25 iterations the median is element 12 of the sorted ratios.
BENCHMARK(BM_ServiceAreaSearchPorto)->Unit(benchmark::kMillisecond)->Iterations(25);

}  // namespace
