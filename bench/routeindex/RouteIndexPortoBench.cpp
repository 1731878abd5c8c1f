// The contracted route index of porto beside the search engine's exact mode: the index is built once (its
// build time and file size printed), then, in alternated rounds through the index and through the engine:
// 1,000 random junction pairs (the point-to-point search, one origin and one destination per solve); 100 x
// 100 and 1,000 x 1,000 matrices of random junctions (the many-to-many search, one full-matrix solve); 1,000
// incidents against 50 facilities (the closest-facility search, the nearest of a full-matrix solve). The
// roads cost their integer lengths, exact in single precision, so both must give identical costs; the
// minimum and median round times of each and their ratio are printed.

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "host/network/NetworkHandle.h"
#include "host/routeindex/ContractedRouteIndex.h"
#include "host/routeindex/RouteIndexWriter.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "bench/host/RoadData.h"
#include "routeindex/Memory_mapped_graph.h"
#include "routeindex/Memory_mapped_id_map.h"
#include "routeindex/RouteIndexBarrierTable.h"
#include "routeindex/RouteIndexClosestFacilitySearch.h"
#include "routeindex/RouteIndexLocationSet.h"
#include "routeindex/RouteIndexNetworkHelper.h"
#include "routeindex/RouteIndexODSearch.h"
#include "routeindex/RouteIndexPointToPointSearch.h"
#include "routeindex/RouteIndexRegistry.h"
#include "routeindex/TargetLimitedODMatrix.h"
#include "search/MultiAStarEngine.h"
#include "solver/SearchLocation.h"

namespace meridane {
namespace {

// Sizes the pair list and both cost arrays of the point-to-point benchmark; the matrix and
// closest-facility benchmarks use their own counts and choose their own number of rounds.
constexpr int kPairs = 1000;
constexpr int kRounds = 5;

// The clock is steady, so an adjustment of the system time during a run cannot distort the result.
// The whole call is timed, which means that whatever a caller puts inside the function, set-up
// included, counts towards its round.
double MillisecondsOf(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's rounds keep their order. The list must not be empty. Five values
// give the third smallest; an even count gives the upper of the two middle ones, so four values
// also give index 2, and a single round is its own median.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Describes one junction to the search engine. The callers number the locations of a solve from 1
// and carry the numbering on from the origins into the destinations, so no index occurs twice in
// one solve.
solver::SearchLocation AtJunction(int32_t eid, int32_t index) {
    solver::SearchLocation location;
    location.ElementType = solver::SearchLocation::kJunction;
    location.ElementEID = eid;
    location.Index = index;
    location.SideAlong = location.SideAgainst = 1;
    return location;
}

HxCore::BString Text(const char16_t* text) {
    HxCore::BString value;
    (void)value.Assign(text);
    return value;
}

// Porto published as a dataset with its contracted index loaded and an exact-mode engine over the same
// forward star: built once for every benchmark of this file.
struct Porto {
    // The model is the common source of both sides: the dataset, and through it the forward star
    // of the engine, is published from it, and the route index is built from it. Equal costs can
    // be expected only while both describe the same roads and rules.
    std::shared_ptr<const host::NetworkModel> model;
    ComPtr<INetworkDataset> dataset;
    ComPtr<INetwork> network;
    ComPtr<INetworkQuery> query;
    ComPtr<IForwardStar> star;
    Memory_mapped_graph graph;
    Memory_mapped_id_map ids;
    MultiAStarEngine engine;
    // The id of the Weight attribute. The engine and the index's network helper both receive it,
    // so both sides work with the same cost.
    LONG costId = 0;
    // Empty when everything was loaded. Each benchmark must test it before touching the other
    // members, since a failed load leaves the later ones unset.
    std::string error;
};

// The static is initialised by the first call, so whichever benchmark runs first builds the index
// and the others reuse it. A failure is kept as well: later calls return the same object with its
// error and do not try again. The callers make this call before their timing loop, which keeps the
// build out of the measured time.
Porto* LoadPorto() {
    static Porto* porto = [] {
        // Never deleted: the object lives until the process ends, so its COM references and mapped
        // files are not torn down during static destruction.
        auto* p = new Porto;
        p->model = host::bench::RoadNetwork(&p->error);
        if (!p->model) {
            return p;
        }
        (void)host::RegisterClasses();
        ComPtr<INetworkAttribute> oneway;
        ComPtr<ITravelMode> mode;
        // The chain stops at its first failure, and its order matters: the dataset must exist
        // before its interfaces are queried, and the forward star before the restriction and the
        // backtrack policy are set on it. The travel mode names the same Oneway restriction for
        // the index; a rule given to one side alone would make the costs differ.
        if (FAILED(host::CreateNetworkDataset(p->model, nullptr, u"Road", p->dataset.GetAddressOf())) ||
            FAILED(p->dataset.As(&p->network)) || FAILED(p->dataset.As(&p->query)) ||
            FAILED(p->network->CreateForwardStar(p->star.GetAddressOf())) ||
            FAILED(p->dataset->get_AttributeByName(Text(u"Oneway"), oneway.GetAddressOf())) ||
            FAILED(p->star->AddRestrictionAttribute(oneway.Get())) ||
            FAILED(p->star->put_Backtrack(host::UTurnPolicy::kAlways)) ||
            FAILED(platform::com::CreateRunning(CLSID_TravelMode, &mode)) ||
            FAILED(
                mode->LoadFromJSON(Text(u"{\"name\":\"Road\",\"impedanceAttributeName\":\"Weight\","
                                        u"\"restrictionAttributeNames\":[\"Oneway\"],\"uTurnPolicy\":1}")))) {
            p->error = "the road network could not be published";
            return p;
        }
        // The folder has a fixed name and is left in place after the run, so a later run writes
        // its files to the same paths.
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / "meridane-routeindex-porto";
        std::filesystem::create_directories(folder);
        const std::string base = (folder / "Road").string();
        host::routeindex::RouteIndexDescription index;
        // The time covers both the contraction and the writing of the files. The description is
        // declared outside the lambda because its counts are printed afterwards.
        const double buildMs = MillisecondsOf([&] {
            index = host::routeindex::BuildContractedRouteIndex(p->model, mode.Get(), 1);
            host::routeindex::WriteRouteIndexFiles(index, base);
        });
        // Adds up the regular files directly inside the folder; anything else there counts as zero
        // bytes.
        uintmax_t bytes = 0;
        for (const auto& file : std::filesystem::directory_iterator(folder)) {
            bytes += file.is_regular_file() ? file.file_size() : 0;
        }
        std::printf(
            "porto index: %zu edge elements, %llu bypass paths, built and written in %.0f ms, %.1f MB\n",
            index.edgeData.size(), static_cast<unsigned long long>(index.bypassPathCount), buildMs,
            static_cast<double>(bytes) / 1e6);
        // Frees the description built in memory, which must wait until its counts are printed.
        // From here on the index is used only as loaded from its files, so the searches exercise
        // what was written.
        index = {};
        // The graph is loaded by the base path without an extension, the id map by its full file
        // name. Both must come from the same build, because the map translates junction ids into
        // the numbering of that graph.
        LoadRouteIndexGraph(p->graph, platform::text::FromUtf8(base));
        p->ids.load(platform::text::FromUtf8(base + ".iix"));
        // Weight is also the impedance named in the travel mode, so the index was contracted for
        // the cost that the engine is about to be initialised with.
        ComPtr<INetworkAttribute> weight;
        (void)p->dataset->get_AttributeByName(Text(u"Weight"), weight.GetAddressOf());
        (void)weight->get_ID(&p->costId);
        const int32_t engineIds[] = {static_cast<int32_t>(p->costId)};
        if (FAILED(p->engine.Initialize(p->star.Get(), engineIds, {}, {}, 1, 10.0, 16, 2000, 0.0, 100))) {
            p->error = "the engine did not initialise";
            return p;
        }
        // The solve's costs are read back afterwards.
        p->engine.FullMatrix = 1;
        return p;
    }();
    return porto;
}

// Makes a location of a single element. The network's junction id has to pass through the id map
// first, because the index numbers its junctions itself; the engine takes the network's id
// directly.
RouteIndexLocation IndexJunction(const Porto& porto, int32_t eid) {
    RouteIndexLocation location;
    location.elements.push_back(
        {porto.ids.get_index_junction_id(static_cast<uint32_t>(eid)), kRouteIndexJunction, 0.0});
    return location;
}

// Neither list may be empty, since the minimum is dereferenced. The text claims identical costs
// without testing them, so call this only after the comparison has passed. A ratio above 1 means
// that the index was faster: 300 ms for the engine against 3 ms for the index prints 100.0x.
void PrintRounds(const char* what, const std::vector<double>& indexMs, const std::vector<double>& engineMs) {
    const double indexMin = *std::min_element(indexMs.begin(), indexMs.end());
    const double engineMin = *std::min_element(engineMs.begin(), engineMs.end());
    std::printf(
        "%s, identical costs; per round of %zu alternated: index min %.1f ms, median %.1f ms; engine min "
        "%.1f ms, "
        "median %.1f ms; engine / index %.1fx (min), %.1fx (median)\n",
        what, indexMs.size(), indexMin, Median(indexMs), engineMin, Median(engineMs), engineMin / indexMin,
        Median(engineMs) / Median(indexMs));
}

// Both sides solve the same pairs one at a time and leave their costs in two parallel arrays.
// These are compared after the timing, and times are reported only if each pair agrees.
void BM_PortoIndexBesideExactEngine(benchmark::State& state) {
    Porto* porto = LoadPorto();
    if (!porto->error.empty()) {
        state.SkipWithError(porto->error.c_str());
        return;
    }
    const std::shared_ptr<const host::NetworkModel>& model = porto->model;
    Memory_mapped_graph& graph = porto->graph;
    Memory_mapped_id_map& ids = porto->ids;
    MultiAStarEngine& engine = porto->engine;
    ComPtr<IForwardStar>& star = porto->star;
    ComPtr<INetworkQuery>& query = porto->query;
    const LONG costId = porto->costId;

    // The fixed seed repeats the same draw on each run. Junction ids start at 1, so both ends of
    // the range are valid. A pair may name the same junction twice.
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> pick(1, model->JunctionCount());
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int i = 0; i < kPairs; ++i) {
        pairs.emplace_back(pick(random), pick(random));
    }
    // FLT_MAX stands for a pair without a route, on the index's side as well as in the comparison
    // below.
    std::vector<double> indexCosts(kPairs, FLT_MAX);
    std::vector<double> engineCosts(kPairs, FLT_MAX);
    RouteIndexBarrierTable table(std::vector<uint32_t>{0});
    RouteIndexNetworkHelper adapter(&ids, {static_cast<uint32_t>(costId)}, star.Get(), query.Get(), nullptr);
    // The location set and the search are made anew for each pair inside the timed function, so
    // the index's time includes its set-up per query, just as the engine's includes that of each
    // solve.
    const auto runIndex = [&] {
        for (int i = 0; i < kPairs; ++i) {
            RouteIndexLocation source;
            source.elements.push_back(
                {ids.get_index_junction_id(static_cast<uint32_t>(pairs[i].first)), kRouteIndexJunction, 0.0});
            RouteIndexLocation target;
            target.elements.push_back({ids.get_index_junction_id(static_cast<uint32_t>(pairs[i].second)),
                                       kRouteIndexJunction, 0.0});
            RouteIndexLocationSet set(graph, table, adapter, {source}, {target});
            RouteIndexPointToPointSearch search(set, ids);
            search.run(source, target, 0, indexCosts[i], nullptr);
        }
    };
    bool failed = false;
    const auto runEngine = [&] {
        for (int i = 0; i < kPairs; ++i) {
            // The two locations of the pair are numbered 1 and 2, and the solve gives a matrix of
            // one cell, which is read as row 0, column 0.
            const solver::SearchLocation origins[] = {AtJunction(pairs[i].first, 1)};
            const solver::SearchLocation destinations[] = {AtJunction(pairs[i].second, 2)};
            // The solve stands before the old flag on purpose. With the operands swapped, the
            // first failure would short-circuit all later solves and the engine's rounds would
            // look far too quick.
            failed = FAILED(engine.Solve(origins, nullptr, destinations, nullptr, nullptr, nullptr, 1, 0,
                                         nullptr, nullptr, nullptr, nullptr, nullptr)) ||
                     failed;
            uint64_t record = 0;
            // Starts as unreached, so a result that is not written counts as no route. The cost
            // must be read before the next pair is solved on the same engine.
            double cost = DBL_MAX;
            engine.GetResult(0, 0, &record, &cost);
            engineCosts[i] = cost;
        }
    };

    std::vector<double> indexMs;
    std::vector<double> engineMs;
    for (auto _ : state) {
        // The rounds alternate so that a slow drift of the machine, such as a changing clock rate,
        // falls on both sides alike. Each round overwrites the costs, so the comparison sees those
        // of the last one.
        for (int round = 0; round < kRounds; ++round) {
            indexMs.push_back(MillisecondsOf(runIndex));
            engineMs.push_back(MillisecondsOf(runEngine));
        }
    }
    int differing = 0;
    int reached = 0;
    for (int i = 0; i < kPairs; ++i) {
        const bool engineReached = engineCosts[i] < FLT_MAX;
        reached += engineReached ? 1 : 0;
        // A reached pair must match exactly, without a tolerance. For an unreached one the index
        // must hold FLT_MAX; the engine's DBL_MAX is not compared with it directly, as the two
        // values differ.
        if (engineReached ? indexCosts[i] != engineCosts[i] : indexCosts[i] != FLT_MAX) {
            // Each mismatch is counted but only the first is printed, which keeps a broad
            // disagreement from flooding the output.
            if (differing++ == 0) {
                std::printf("junction %d to %d: index %.17g, engine %.17g\n", pairs[i].first, pairs[i].second,
                            indexCosts[i], engineCosts[i]);
            }
        }
    }
    // Times of disagreeing searches would mean nothing, so the benchmark ends with an error before
    // any are printed.
    if (failed || differing != 0) {
        std::printf("%d of %d costs differ%s\n", differing, kPairs, failed ? ", an engine solve failed" : "");
        state.SkipWithError("the index and the engine disagree");
        return;
    }
    const double indexMin = *std::min_element(indexMs.begin(), indexMs.end());
    const double engineMin = *std::min_element(engineMs.begin(), engineMs.end());
    std::printf(
        "%d pairs (%d reached), identical costs; per round of %d alternated: index min %.1f ms, median "
        "%.1f ms; engine min %.1f ms, median %.1f ms; engine / index %.1fx (min), %.1fx (median)\n",
        kPairs, reached, kRounds, indexMin, Median(indexMs), engineMin, Median(engineMs),
        engineMin / indexMin, Median(engineMs) / Median(indexMs));
    state.counters["index ms"] = Median(indexMs);
    state.counters["engine ms"] = Median(engineMs);
}

// One iteration is enough because the rounds are repeated inside it; the library would otherwise
// choose the number of iterations itself and multiply them.
BENCHMARK(BM_PortoIndexBesideExactEngine)->Iterations(1)->Unit(benchmark::kMillisecond);

// n x n random junctions: the many-to-many search (bound: two thirds of the point-to-point cost of the pair
// farthest apart in a straight line, as the solve core passes it) beside one full-matrix engine solve.
void BM_PortoMatrixBesideExactEngine(benchmark::State& state) {
    Porto* porto = LoadPorto();
    if (!porto->error.empty()) {
        state.SkipWithError(porto->error.c_str());
        return;
    }
    const auto n = static_cast<size_t>(state.range(0));
    // The large matrix runs once only, so its printed minimum and median are the same number.
    const int rounds = n <= 100 ? 5 : 1;
    // The size is part of the seed: 100 draws with 111 and 1,000 with 1011, so each size has its
    // own junctions and still repeats them from run to run.
    std::mt19937 random(11 + static_cast<uint32_t>(n));
    std::uniform_int_distribution<int32_t> pick(1, porto->model->JunctionCount());
    std::vector<int32_t> origins(n);
    std::vector<int32_t> destinations(n);
    for (size_t i = 0; i < n; ++i) {
        origins[i] = pick(random);
        destinations[i] = pick(random);
    }
    std::vector<RouteIndexLocation> sources;
    std::vector<RouteIndexLocation> targets;
    for (size_t i = 0; i < n; ++i) {
        sources.push_back(IndexJunction(*porto, origins[i]));
        // Set on the sources only: each is to be matched with all n targets, whereas the
        // closest-facility benchmark sets 1.
        sources.back().target_count = static_cast<uint32_t>(n);
        targets.push_back(IndexJunction(*porto, destinations[i]));
    }
    RouteIndexBarrierTable table(std::vector<uint32_t>{0});
    RouteIndexNetworkHelper adapter(&porto->ids, {static_cast<uint32_t>(porto->costId)}, porto->star.Get(),
                                    porto->query.Get(), nullptr);
    // Built once before the timing, unlike in the point-to-point benchmark, so the index's rounds
    // here measure the search and the matrix but not the preparation of the locations.
    RouteIndexLocationSet set(porto->graph, table, adapter, sources, targets);
    size_t farO = 0;
    size_t farD = 0;
    // Below any real distance, so the first pair is always taken, even if its two junctions
    // coincide. On a tie the earlier pair stays.
    double farthest = -1.0;
    for (size_t o = 0; o < n; ++o) {
        for (size_t d = 0; d < n; ++d) {
            const host::Junction& a = porto->model->JunctionAt(origins[o]);
            const host::Junction& b = porto->model->JunctionAt(destinations[d]);
            const double dist = std::hypot(a.x - b.x, a.y - b.y);
            if (dist > farthest) {
                farthest = dist;
                farO = o;
                farD = d;
            }
        }
    }
    double probe = FLT_MAX;
    // Runs outside the timed rounds, so the cost of finding the bound is not part of the index's
    // time.
    RouteIndexPointToPointSearch(set, porto->ids).run(sources[farO], targets[farD], 0, probe, nullptr);
    // A probe of 900 gives a bound of 600. If the probe pair has no route, 0.0 is passed instead
    // of two thirds of FLT_MAX.
    const double bound = probe < FLT_MAX ? probe * 2.0 / 3.0 : 0.0;

    TargetLimitedODMatrix matrix(1, n, n, FLT_MAX);
    const auto runIndex = [&] {
        // A new matrix for each round, filled with FLT_MAX, so that no cell can keep a value from
        // the round before. Its allocation is part of the measured time.
        matrix = TargetLimitedODMatrix(1, n, n, FLT_MAX);
        RunRouteIndexODSearch(set, porto->ids, sources, targets, {0}, matrix, bound);
    };
    std::vector<solver::SearchLocation> engineOrigins;
    std::vector<solver::SearchLocation> engineDestinations;
    for (size_t i = 0; i < n; ++i) {
        // Origins take the indices 1 to n and destinations n + 1 to 2n: for n = 100, 1 to 100 and
        // 101 to 200.
        engineOrigins.push_back(AtJunction(origins[i], static_cast<int32_t>(i + 1)));
        engineDestinations.push_back(AtJunction(destinations[i], static_cast<int32_t>(n + i + 1)));
    }
    bool failed = false;
    const auto runEngine = [&] {
        failed = FAILED(porto->engine.Solve(engineOrigins, nullptr, engineDestinations, nullptr, nullptr,
                                            nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
                 failed;
    };
    std::vector<double> indexMs;
    std::vector<double> engineMs;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            indexMs.push_back(MillisecondsOf(runIndex));
            engineMs.push_back(MillisecondsOf(runEngine));
        }
    }
    int differing = 0;
    for (size_t o = 0; o < n; ++o) {
        for (size_t d = 0; d < n; ++d) {
            uint64_t record = 0;
            double cost = DBL_MAX;
            // The cells are read from the engine's last solve. The engine is shared by the
            // benchmarks, so nothing else may be solved on it between the rounds and this loop.
            porto->engine.GetResult(static_cast<int32_t>(o), static_cast<int32_t>(d), &record, &cost);
            // Brings the engine's DBL_MAX for an unreached cell down to the FLT_MAX that the
            // index's matrix holds, so that one exact comparison covers both cases.
            const double want = cost < FLT_MAX ? cost : FLT_MAX;
            // The counter advances only when the cells differ, because the right-hand side is not
            // evaluated otherwise; only the first difference is printed.
            if (matrix.cell(o, d, 0) != want && differing++ == 0) {
                std::printf("cell %zu, %zu: index %.17g, engine %.17g\n", o, d, matrix.cell(o, d, 0), cost);
            }
        }
    }
    if (failed || differing != 0) {
        std::printf("%d of %zu cells differ%s\n", differing, n * n, failed ? ", an engine solve failed" : "");
        state.SkipWithError("the index and the engine disagree");
        return;
    }
    const std::string what = std::to_string(n) + " x " + std::to_string(n) + " matrix";
    PrintRounds(what.c_str(), indexMs, engineMs);
    state.counters["index ms"] = Median(indexMs);
    state.counters["engine ms"] = Median(engineMs);
}

BENCHMARK(BM_PortoMatrixBesideExactEngine)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// 1,000 incidents against 50 facilities: the closest-facility search for the nearest facility beside the
// nearest of one full-matrix engine solve.
void BM_PortoClosestFacilityBesideExactEngine(benchmark::State& state) {
    Porto* porto = LoadPorto();
    if (!porto->error.empty()) {
        state.SkipWithError(porto->error.c_str());
        return;
    }
    constexpr size_t kIncidents = 1000;
    constexpr size_t kFacilities = 50;
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> pick(1, porto->model->JunctionCount());
    std::vector<int32_t> incidentEids(kIncidents);
    std::vector<int32_t> facilityEids(kFacilities);
    std::vector<RouteIndexLocation> incidents;
    std::vector<RouteIndexLocation> facilities;
    std::vector<solver::SearchLocation> engineIncidents;
    std::vector<solver::SearchLocation> engineFacilities;
    for (size_t i = 0; i < kIncidents; ++i) {
        incidentEids[i] = pick(random);
        incidents.push_back(IndexJunction(*porto, incidentEids[i]));
        // Asks for one facility per incident, where the matrix benchmark asks for all targets.
        incidents.back().target_count = 1;
        engineIncidents.push_back(AtJunction(incidentEids[i], static_cast<int32_t>(i + 1)));
    }
    for (size_t f = 0; f < kFacilities; ++f) {
        facilityEids[f] = pick(random);
        facilities.push_back(IndexJunction(*porto, facilityEids[f]));
        // The numbering continues after the incidents: these have 1 to 1000, the facilities 1001
        // to 1050.
        engineFacilities.push_back(AtJunction(facilityEids[f], static_cast<int32_t>(kIncidents + f + 1)));
    }
    RouteIndexBarrierTable table(std::vector<uint32_t>{0});
    RouteIndexNetworkHelper adapter(&porto->ids, {static_cast<uint32_t>(porto->costId)}, porto->star.Get(),
                                    porto->query.Get(), nullptr);
    RouteIndexLocationSet set(porto->graph, table, adapter, incidents, facilities);
    std::vector<std::vector<RouteIndexFacilityResult>> results;
    const auto runIndex = [&] {
        // The search object is made in each round, while the location set is shared by all of
        // them. The results are kept outside the lambda, so those of the last round remain for the
        // comparison.
        RouteIndexClosestFacilitySearch(set, porto->ids).run(incidents, facilities, true, true, 0, results);
    };
    bool failed = false;
    const auto runEngine = [&] {
        // The engine fills all 1,000 x 50 = 50,000 cells to answer the same question. Picking the
        // nearest of each row happens after the timing and is not charged to it.
        failed = FAILED(porto->engine.Solve(engineIncidents, nullptr, engineFacilities, nullptr, nullptr,
                                            nullptr, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr)) ||
                 failed;
    };
    std::vector<double> indexMs;
    std::vector<double> engineMs;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            indexMs.push_back(MillisecondsOf(runIndex));
            engineMs.push_back(MillisecondsOf(runEngine));
        }
    }
    int differing = 0;
    for (size_t i = 0; i < kIncidents; ++i) {
        // Starting at FLT_MAX also handles unreached cells: costs of 420, 310 and DBL_MAX give
        // 310, and a row of nothing but DBL_MAX stays at FLT_MAX, the value used for an incident
        // without a result.
        double nearest = FLT_MAX;
        for (size_t f = 0; f < kFacilities; ++f) {
            uint64_t record = 0;
            double cost = DBL_MAX;
            porto->engine.GetResult(static_cast<int32_t>(i), static_cast<int32_t>(f), &record, &cost);
            nearest = std::min(nearest, cost);
        }
        // Takes the first result of the incident as its nearest facility. Only costs are compared,
        // not facilities, so two equally near ones cannot cause a false mismatch.
        const double got = results.size() > i && !results[i].empty() ? results[i][0].cost : FLT_MAX;
        if (got != nearest && differing++ == 0) {
            std::printf("incident %zu: index %.17g, engine %.17g\n", i, got, nearest);
        }
    }
    if (failed || differing != 0) {
        std::printf("%d of %zu nearest costs differ%s\n", differing, kIncidents,
                    failed ? ", an engine solve failed" : "");
        state.SkipWithError("the index and the engine disagree");
        return;
    }
    // The counts in this label are plain text and must be changed together with kIncidents and
    // kFacilities.
    PrintRounds("1000 incidents, 50 facilities, the nearest", indexMs, engineMs);
    state.counters["index ms"] = Median(indexMs);
    state.counters["engine ms"] = Median(engineMs);
}

BENCHMARK(BM_PortoClosestFacilityBesideExactEngine)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace meridane
