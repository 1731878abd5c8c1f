// The polygon builder's raster routines on one large region: a disc of the given radius in 5 m cells with a
// ragged edge, traced around its outside and filled, then turned into a thinned, simplified polygon. The
// counters give the outline's cells and the ring's points before and after thinning.

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/interfaces/host_guids.h"
#include "host/model/NetworkBuilder.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/string.h"

#include "containers/HybridBitSet.h"
#include "servicearea/polygons/ServiceAreaIndexState.h"
#include "servicearea/polygons/ServiceAreaPolygonBuilder.h"
#include "tests/support/CreateObject.h"

namespace {

using meridane::ServiceAreaIndexState;
using meridane::ServiceAreaPolygonBuilder;

// The routines the build entries call, opened to the benchmark.
class RasterBuilder : public ServiceAreaPolygonBuilder {
public:
    using ServiceAreaPolygonBuilder::RingToPolygon;
    using ServiceAreaPolygonBuilder::ServiceAreaPolygonBuilder;
    using ServiceAreaPolygonBuilder::TraceOuterOutline;
    using ServiceAreaPolygonBuilder::TraceOutline;

    using ServiceAreaPolygonBuilder::ringPoints_;
    using ServiceAreaPolygonBuilder::startCell_;
    using ServiceAreaPolygonBuilder::thinDecisions_;
    using ServiceAreaPolygonBuilder::windowCellCount_;
    using ServiceAreaPolygonBuilder::workingExtent_;
};

// A one-edge network 20 km across in a memory workspace, enough to give the index state its grid.
ComPtr<INetworkDataset> SquareNetwork() {
    host::NetworkBuilder b("Square");
    b.AddSource("Streets", host::SourceType::EdgeFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    host::EdgeSpec edge;
    edge.fromJunction = b.AddJunction(0.0, 0.0);
    edge.toJunction = b.AddJunction(20000.0, 20000.0);
    edge.values = {{minutes, 1.0, 1.0}};
    b.AddEdge(std::move(edge));
    host::NetworkResult built = b.Build();
    ComPtr<IWorkspaceFactory> factory;
    ComPtr<IWorkspace> workspace;
    ComPtr<INetworkDataset> dataset;
    if (!built.ok() || FAILED(host::testing::CreateObject(CLSID_MemoryWorkspaceFactoryA, &factory)) ||
        FAILED(factory->Create(HxCore::BString(u"Square"), workspace.GetAddressOf())) ||
        FAILED(
            host::CreateNetworkDataset(built.network, workspace.Get(), u"Square", dataset.GetAddressOf()))) {
        return nullptr;
    }
    return dataset;
}

void BM_TraceAndThin_RaggedDisc(benchmark::State& state) {
    const int64_t radius = state.range(0);
    ComPtr<INetworkDataset> dataset = SquareNetwork();
    ServiceAreaIndexState index;
    VARIANT_BOOL found = VARIANT_FALSE;
    if (!dataset || FAILED(index.Load(dataset.Get(), &found))) {
        state.SkipWithError("the network could not be loaded");
        return;
    }
    index.SelectSamplingLevel(5.0);
    const double half = 5.0 * static_cast<double>(radius);
    uint64_t count = 0;
    uint64_t columns = 0;
    index.SetWindowFromEnvelope(
        ZANT::Vertexa::Envelope(10000.0 - half, 10000.0 - half, 10000.0 + half, 10000.0 + half), 0, &count,
        &columns);
    meridane::HybridBitSet region;
    region.reset(static_cast<int64_t>(count));
    region.set_row_width(static_cast<int64_t>(columns));
    // Every row's edge moves by up to three cells, so the outline has steps everywhere.
    std::mt19937 random(11);
    std::uniform_int_distribution<int64_t> ragged(-3, 3);
    const int64_t centre = static_cast<int64_t>(columns) / 2;
    for (int64_t dy = -radius; dy <= radius; ++dy) {
        const auto reach = static_cast<int64_t>(std::sqrt(static_cast<double>(radius * radius - dy * dy)));
        const int64_t row = centre + dy;
        region.set_range(row * static_cast<int64_t>(columns) + centre - reach + ragged(random),
                         row * static_cast<int64_t>(columns) + centre + reach + ragged(random));
    }
    // The highest cell starts the trace: its north neighbour is outside.
    meridane::HybridBitSetIterator downwards(false);
    downwards.reset(region);
    const auto top = static_cast<uint64_t>(downwards.next());
    const ZANT::Vertexa::Envelope extent(
        index.Window().originX, index.Window().originY,
        index.Window().originX + static_cast<double>(columns) * 5.0,
        index.Window().originY + static_cast<double>(index.Window().rows) * 5.0);

    RasterBuilder builder(&index, {}, -1.0, 0.0);
    meridane::HybridBitSet bits;
    std::vector<uint64_t> outline;
    size_t ringPoints = 0;
    int32_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        bits.assign(region);
        builder.windowCellCount_ = static_cast<uint64_t>(region.count());
        builder.startCell_ = top;
        builder.workingExtent_ = extent;
        builder.thinDecisions_.clear();
        state.ResumeTiming();
        builder.TraceOuterOutline(bits, top, true, outline, nullptr);
        builder.TraceOutline(bits, top, ServiceAreaPolygonBuilder::kTraceVertices, outline);
        const meridane::VertexaPolygonRef polygon = builder.RingToPolygon(builder.ringPoints_, true, nullptr);
        ringPoints = builder.ringPoints_.size();
        kept = polygon ? polygon->get_point_count() : 0;
        benchmark::DoNotOptimize(polygon.get());
    }
    state.counters["outline cells"] = static_cast<double>(outline.size());
    state.counters["ring points"] = static_cast<double>(ringPoints);
    state.counters["kept points"] = static_cast<double>(kept);
}

BENCHMARK(BM_TraceAndThin_RaggedDisc)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
