// A one-to-all Dijkstra that reads the largest road network only through the host's COM forward star, as
// the library's searches do: position the junction, list its adjacencies, read each piece's value and the
// far junction's value. The time per settled junction is the host's share of every search.
//
// The graph comes from MERIDANE_DIMACS_GR, else the largest file of the shared road data (porto); without
// either, a generated 250 x 250 grid.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <queue>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/interfaces/network.h"
#include "host/interfaces/traversal.h"
#include "host/model/DimacsParser.h"
#include "host/model/GridGenerator.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/variant.h"

namespace host {
namespace {

constexpr char kLargestGraph[] = "/work/shared/data/roads/porto.gr";

std::shared_ptr<const NetworkModel> LargestNetwork() {
    const char* path = std::getenv("MERIDANE_DIMACS_GR");
    const std::filesystem::path graph = path != nullptr ? path : kLargestGraph;
    NetworkResult result;
    if (std::filesystem::exists(graph)) {
        std::filesystem::path co = std::filesystem::path(graph).replace_extension(".co");
        result = LoadDimacsFiles(graph, std::filesystem::exists(co) ? co : std::filesystem::path());
    } else {
        result = GenerateGrid({250, 250, 100.0, 1});
    }
    return result.network;
}

template <typename T>
ComPtr<T> MakeElement(INetworkQuery* query, LONG type) {
    ComPtr<INetworkElement> element;
    ComPtr<T> typed;
    if (SUCCEEDED(query->CreateNetworkElement(type, element.GetAddressOf()))) {
        element->QueryInterface(IID_PPV_ARGS(typed.GetAddressOf()));
    }
    return typed;
}

double AsDouble(const VARIANT& value) {
    return value.vt == VT_R8 ? value.dblVal : std::numeric_limits<double>::quiet_NaN();
}

void BM_ForwardStarDijkstra_Largest(benchmark::State& state) {
    const std::shared_ptr<const NetworkModel> network = LargestNetwork();
    ComPtr<INetworkDataset> dataset;
    if (!network || FAILED(CreateNetworkDataset(network, nullptr, u"Largest", dataset.GetAddressOf()))) {
        state.SkipWithError("the network could not be loaded");
        return;
    }
    ComPtr<INetwork> net;
    ComPtr<INetworkQuery> query;
    ComPtr<IForwardStar> star;
    ComPtr<IForwardStarAdjacencies> adjacencies;
    dataset->QueryInterface(IID_PPV_ARGS(net.GetAddressOf()));
    dataset->QueryInterface(IID_PPV_ARGS(query.GetAddressOf()));
    if (!net || !query || FAILED(net->CreateForwardStar(star.GetAddressOf())) ||
        FAILED(query->CreateAdjacencies(adjacencies.GetAddressOf()))) {
        state.SkipWithError("no forward star");
        return;
    }
    const ComPtr<INetworkJunction> at =
        MakeElement<INetworkJunction>(query.Get(), ElementTypeCode::kJunction);
    const ComPtr<INetworkJunction> far =
        MakeElement<INetworkJunction>(query.Get(), ElementTypeCode::kJunction);
    const ComPtr<INetworkEdge> edge = MakeElement<INetworkEdge>(query.Get(), ElementTypeCode::kEdge);
    const LONG cost = network->AttributeIdBase();
    const auto junctions = static_cast<size_t>(network->JunctionCount());

    int64_t settled = 0;
    for (auto _ : state) {
        std::vector<double> distance(junctions, std::numeric_limits<double>::infinity());
        using Item = std::pair<double, LONG>;
        std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
        distance[0] = 0.0;
        queue.push({0.0, 1});
        while (!queue.empty()) {
            const auto [d, j] = queue.top();
            queue.pop();
            if (d > distance[static_cast<size_t>(j - 1)]) {
                continue;
            }
            ++settled;
            star->QueryJunction(j, at.Get());
            star->QueryAdjacencies(at.Get(), nullptr, nullptr, adjacencies.Get());
            LONG count = 0;
            adjacencies->get_Count(&count);
            for (LONG i = 0; i < count; ++i) {
                double from = 0.0;
                double to = 0.0;
                VARIANT_BOOL restricted = VARIANT_TRUE;
                adjacencies->QueryEdge(i, edge.Get(), &from, &to);
                adjacencies->QueryToJunction(i, far.Get(), &restricted);
                if (restricted != VARIANT_FALSE) {
                    continue;
                }
                HxCore::Variant edgeValue;
                HxCore::Variant junctionValue;
                edge->AttributeValueOverPortion(cost, from, to, &edgeValue);
                far->AttributeValue(cost, &junctionValue);
                const double step = AsDouble(edgeValue) + AsDouble(junctionValue);
                LONG next = 0;
                far->get_EID(&next);
                if (step >= 0.0 && d + step < distance[static_cast<size_t>(next - 1)]) {
                    distance[static_cast<size_t>(next - 1)] = d + step;
                    queue.push({d + step, next});
                }
            }
        }
        benchmark::DoNotOptimize(distance.data());
    }
    state.counters["junctions"] = static_cast<double>(junctions);
    state.counters["settled_per_s"] =
        benchmark::Counter(static_cast<double>(settled), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ForwardStarDijkstra_Largest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace host
