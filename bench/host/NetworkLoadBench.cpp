// Loading the largest road network: the DIMACS reader on the files (read and parsed each time), and the
// ".hnet" reader on the same network written as text; then publishing it as a dataset, building the locator's
// index and locating points on it. Counters: the network's size, the resident growth of
// the first load (the memory the network holds) and the process's resident set after the runs.
//
// The graph is the largest of the shared road data (porto, 62,456 nodes and 145,975 arcs) or the one the
// environment names (bench/host/RoadData.h); without it the benchmarks are skipped with an error.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "host/interfaces/data.h"
#include "host/interfaces/network.h"
#include "host/model/DimacsParser.h"
#include "host/model/HnetParser.h"
#include "host/model/HnetWriter.h"
#include "host/model/NetworkLocator.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/random.h"
#include "platform/hxcore/string.h"
#include "platform/text/utf.h"

#include "bench/host/RoadData.h"

namespace host {
namespace {

struct Input {
    bench::RoadFiles files;
    // Why there is no input, when there is none.
    std::string error;
};

Input FindInput() {
    Input input;
    if (!bench::FindRoadFiles(&input.files, &input.error)) {
        input.files = {};
    }
    return input;
}

// The resident set of the process in kilobytes, 0 when unknown.
int64_t ResidentKilobytes() {
    return bench::ProcessStatusKilobytes("VmRSS");
}

NetworkResult LoadInput(const Input& input) {
    if (input.files.graph.empty()) {
        NetworkResult missing;
        missing.error.message = input.error;
        return missing;
    }
    return LoadDimacsFiles(input.files.graph, input.files.coordinates);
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
    state.SetLabel(input.files.graph.filename().string());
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
