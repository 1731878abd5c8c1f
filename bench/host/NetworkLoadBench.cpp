// Loading the largest road network: the DIMACS reader on the files (read and parsed each time), and the
// ".hnet" reader on the same network written as text; then publishing it as a dataset, building the locator's
// index and locating points on it. Counters: the network's size, the resident growth of
// the first load (the memory the network holds) and the process's resident set after the runs.
//
// The graph comes from MERIDANE_DIMACS_GR (coordinates from MERIDANE_DIMACS_CO, else the ".co" beside the
// graph when there is one), else from the largest file of the shared road data (porto, 62,456 nodes and
// 145,975 arcs); without either, a generated 250 x 250 grid of comparable size is written to DIMACS text.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "host/interfaces/data.h"
#include "host/interfaces/network.h"
#include "host/model/DimacsParser.h"
#include "host/model/DimacsWriter.h"
#include "host/model/GridGenerator.h"
#include "host/model/HnetParser.h"
#include "host/model/HnetWriter.h"
#include "host/model/NetworkLocator.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/random.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

namespace host {
namespace {

constexpr char kLargestGraph[] = "/work/shared/data/roads/porto.gr";

struct Input {
    std::filesystem::path graph;
    std::filesystem::path coordinates;
    // Set when no file was found: the generated grid's DIMACS text.
    std::string generated;
};

Input FindInput() {
    Input input;
    const char* graph = std::getenv("MERIDANE_DIMACS_GR");
    input.graph = graph != nullptr ? graph : kLargestGraph;
    if (!std::filesystem::exists(input.graph)) {
        input.graph.clear();
        const NetworkResult grid = GenerateGrid({250, 250, 100.0, 1});
        std::string error;
        DimacsWriteOptions write;
        write.costAttribute = "Minutes";
        if (grid.ok()) {
            (void)WriteDimacs(*grid.network, write, &input.generated, nullptr, &error);
        }
        return input;
    }
    const char* coordinates = std::getenv("MERIDANE_DIMACS_CO");
    std::filesystem::path co = coordinates != nullptr
                                   ? std::filesystem::path(coordinates)
                                   : std::filesystem::path(input.graph).replace_extension(".co");
    if (std::filesystem::exists(co)) {
        input.coordinates = co;
    }
    return input;
}

// The resident set of the process in kilobytes ("VmRSS" of /proc/self/status), 0 when unknown.
int64_t ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtoll(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

NetworkResult LoadInput(const Input& input) {
    if (input.graph.empty()) {
        return ParseDimacs(input.generated);
    }
    return LoadDimacsFiles(input.graph, input.coordinates);
}

// The input and its first load, made before any timing so that the resident growth it causes is the
// network's own (the read buffers are large enough to go back to the system when freed).
struct FirstLoad {
    Input input;
    NetworkResult result;
    int64_t residentGrowthKilobytes = 0;
};

const FirstLoad& TheFirstLoad() {
    static const FirstLoad first = [] {
        FirstLoad load;
        load.input = FindInput();
        const int64_t before = ResidentKilobytes();
        load.result = LoadInput(load.input);
        load.residentGrowthKilobytes = ResidentKilobytes() - before;
        return load;
    }();
    return first;
}

void ReportNetwork(benchmark::State& state, const NetworkModel& network) {
    state.counters["junctions"] = static_cast<double>(network.JunctionCount());
    state.counters["edges"] = static_cast<double>(network.EdgeCount());
    state.counters["network_MB"] = static_cast<double>(TheFirstLoad().residentGrowthKilobytes) / 1024.0;
    state.counters["rss_MB"] = static_cast<double>(ResidentKilobytes()) / 1024.0;
}

void BM_LoadDimacs_Largest(benchmark::State& state) {
    const FirstLoad& first = TheFirstLoad();
    if (!first.result.ok()) {
        state.SkipWithError(first.result.error.message.c_str());
        return;
    }
    const Input& input = first.input;
    state.SetLabel(input.graph.empty() ? "generated 250 x 250 grid" : input.graph.filename().string());
    std::shared_ptr<const NetworkModel> kept;
    for (auto _ : state) {
        NetworkResult result = LoadInput(input);
        if (!result.ok()) {
            state.SkipWithError(result.error.message.c_str());
            return;
        }
        benchmark::DoNotOptimize(result.network.get());
        kept = std::move(result.network);
    }
    ReportNetwork(state, *kept);
}

void BM_LoadHnet_Largest(benchmark::State& state) {
    const FirstLoad& first = TheFirstLoad();
    if (!first.result.ok()) {
        state.SkipWithError(first.result.error.message.c_str());
        return;
    }
    const std::string text = WriteHnet(*first.result.network);
    std::shared_ptr<const NetworkModel> kept;
    for (auto _ : state) {
        NetworkResult result = ParseHnet(text);
        if (!result.ok()) {
            state.SkipWithError(result.error.message.c_str());
            return;
        }
        benchmark::DoNotOptimize(result.network.get());
        kept = std::move(result.network);
    }
    state.counters["text_MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    ReportNetwork(state, *kept);
}

// Publishing the network as a dataset, with the feature classes of its sources made from the model.
void BM_PublishDataset_Largest(benchmark::State& state) {
    const FirstLoad& first = TheFirstLoad();
    if (!first.result.ok()) {
        state.SkipWithError(first.result.error.message.c_str());
        return;
    }
    const NetworkModel& network = *first.result.network;
    for (auto _ : state) {
        ComPtr<INetworkDataset> dataset;
        if (FAILED(CreateNetworkDataset(first.result.network, nullptr, u"Largest", dataset.GetAddressOf()))) {
            state.SkipWithError("the dataset could not be made");
            return;
        }
        for (const NetworkSource& source : network.Sources()) {
            ComPtr<IFeatureClass> features;
            const std::u16string name = platform::text::FromUtf8(source.name);
            HxCore::BString sourceName(name.c_str());
            (void)dataset->get_FeatureClassByName(sourceName, features.GetAddressOf());
            benchmark::DoNotOptimize(features.Get());
        }
    }
    ReportNetwork(state, network);
}

// The locator's spatial index over every edge segment and junction of the network.
void BM_LocatorIndex_Largest(benchmark::State& state) {
    const FirstLoad& first = TheFirstLoad();
    if (!first.result.ok()) {
        state.SkipWithError(first.result.error.message.c_str());
        return;
    }
    for (auto _ : state) {
        NetworkLocator locator(first.result.network);
        benchmark::DoNotOptimize(&locator);
    }
    ReportNetwork(state, *first.result.network);
}

// Locating points spread over the network's extent, each within a tenth of the extent's width.
void BM_LocatePoint_Largest(benchmark::State& state) {
    const FirstLoad& first = TheFirstLoad();
    if (!first.result.ok()) {
        state.SkipWithError(first.result.error.message.c_str());
        return;
    }
    const NetworkLocator locator(first.result.network);
    const platform::geom::Envelope& extent = first.result.network->Extent();
    const double width = extent.xmax - extent.xmin;
    const double height = extent.ymax - extent.ymin;
    HxCore::RandomGenerator random(7);
    int64_t found = 0;
    for (auto _ : state) {
        const double x = extent.xmin + random.Uniform() * width;
        const double y = extent.ymin + random.Uniform() * height;
        found += locator.LocatePoint(x, y, width / 10.0, 0.0).found ? 1 : 0;
    }
    state.counters["found"] = static_cast<double>(found);
}

BENCHMARK(BM_LoadDimacs_Largest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadHnet_Largest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishDataset_Largest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocatorIndex_Largest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocatePoint_Largest)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace host
