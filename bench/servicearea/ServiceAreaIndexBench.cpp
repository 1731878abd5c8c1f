// The service-area index of the largest shared road network (porto), published in a memory workspace of
// kind B (rows through an insert cursor): the rebuild of its index tables, and the sampling of every edge
// on the fly that a solve without tables makes instead. Both report the edge features and the stored bytes
// per feature at each level (25 m and 5 m cells).

#include <cstdint>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "host/interfaces/host_guids.h"
#include "host/network/NetworkHandle.h"
#include "platform/hxcore/string.h"

#include "bench/host/RoadData.h"
#include "servicearea/polygons/ServiceAreaIndexState.h"
#include "servicearea/polygons/index_tables.h"
#include "tests/support/CreateObject.h"

namespace {

using meridane::ServiceAreaIndexState;

// The road network as a dataset of its own memory workspace; with tables, its index tables and metadata made
// as a tool makes them before the first build.
ComPtr<INetworkDataset> PublishRoads(const std::shared_ptr<const host::NetworkModel>& network,
                                     bool tables,
                                     std::string* error) {
    ComPtr<IWorkspaceFactory> factory;
    ComPtr<IWorkspace> workspace;
    ComPtr<INetworkDataset> dataset;
    // The short-circuit matters here: each call uses the pointer filled by the one before, so the
    // first failure must stop the chain before an empty factory or workspace is used.
    if (FAILED(host::testing::CreateObject(CLSID_MemoryWorkspaceFactoryB, &factory)) ||
        FAILED(factory->Create(HxCore::BString(u"Roads"), workspace.GetAddressOf())) ||
        FAILED(host::CreateNetworkDataset(network, workspace.Get(), u"Roads", dataset.GetAddressOf()))) {
        *error = "the road network could not be published";
        return nullptr;
    }
    // A dataset returned here has no index tables or metadata. The on-the-fly benchmark depends on
    // that, since it accepts only a load that reports no index found.
    if (!tables) {
        return dataset;
    }
    LONG count = 0;
    (void)dataset->get_SourceCount(&count);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<INetworkSource> source;
        HxCore::BString name;
        // A source that can't be fetched or has no edge interface falls out of the && chain and is
        // passed over; only a failed table creation for an edge source aborts the publishing. The
        // name is an output that isn't needed afterwards, and std::addressof takes its real
        // address even if the string type overloads operator&.
        if (SUCCEEDED(dataset->get_Source(i, source.GetAddressOf())) &&
            QueryOrNull<IEdgeSource>(source.Get()) &&
            FAILED(meridane::CreateIndexTable(dataset.Get(), source.Get(), std::addressof(name)))) {
            *error = "an index table could not be made";
            return nullptr;
        }
    }
    ComPtr<INetworkDefinition> definition = QueryOrNull<INetworkDefinition>(dataset.Get());
    ComPtr<IFeatureWorkspace> features = QueryOrNull<IFeatureWorkspace>(workspace.Get());
    ComPtr<IPropertySet> metadata;
    // The test is against S_OK, not FAILED, so a success code such as S_FALSE also counts as no
    // metadata and the definition is left unchanged.
    if (meridane::CreateMetadata(definition.Get(), features.Get(), &metadata) != S_OK ||
        FAILED(definition->putref_MetadataProperties(metadata.Get()))) {
        *error = "the index metadata could not be made";
        return nullptr;
    }
    return dataset;
}

// The stored bytes of every feature at each level, as counters per feature.
void ReportBytes(benchmark::State& state, const uint64_t (&bytes)[2], uint64_t features) {
    state.counters["features"] = static_cast<double>(features);
    // With no features the two averages are left out, which avoids a division by zero. Otherwise
    // 1200 bytes over 100 features reports 12.
    if (features > 0) {
        state.counters["bytes/feature 25m"] = static_cast<double>(bytes[0]) / static_cast<double>(features);
        state.counters["bytes/feature 5m"] = static_cast<double>(bytes[1]) / static_cast<double>(features);
    }
}

void BM_RebuildPortoIndex(benchmark::State& state) {
    std::string error;
    const std::shared_ptr<const host::NetworkModel> network = host::bench::RoadNetwork(&error);
    // A null network skips publishing, so the message from loading the roads survives to the skip
    // below.
    ComPtr<INetworkDataset> dataset = network ? PublishRoads(network, true, &error) : nullptr;
    ServiceAreaIndexState index;
    VARIANT_BOOL found = VARIANT_FALSE;
    // The flag starts at the value this test rejects, so a load that succeeds without setting it
    // still counts as a failure.
    if (dataset && (FAILED(index.Load(dataset.Get(), &found)) || found != VARIANT_TRUE)) {
        error = "the index tables did not load";
        // Dropping the dataset sends a failed load through the same exit as a failed publish.
        dataset.Reset();
    }
    if (!dataset) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Only this loop is timed; publishing and loading came before it, and the rows are read back
    // after it.
    for (auto _ : state) {
        if (const HRESULT hr = index.RebuildAll(); hr != S_OK) {
            state.SkipWithError(("the rebuild failed: " + std::to_string(hr)).c_str());
            return;
        }
    }
    // The rows as a fresh load reads them back, level by level.
    uint64_t bytes[2] = {0, 0};
    uint64_t features = 0;
    ComPtr<IEnvelope> everywhere;
    (void)QueryOrNull<IGeoDataset>(dataset.Get())->get_Extent(everywhere.GetAddressOf());
    for (const meridane::ServiceAreaIndexRecord& record : index.Records()) {
        // Level 0 is the 25 m cells and level 1 the 5 m cells, the order ReportBytes labels them
        // in.
        for (int k = 0; k < 2; ++k) {
            // A new cache for each level and source keeps earlier rows out of the sums below.
            meridane::BlobCache cache;
            if (FAILED(meridane::ReadIndexRows(record.indexTable.Get(), everywhere.Get(),
                                               static_cast<LONG>(record.blobFieldPositions[k]),
                                               record.sourceOidField, cache))) {
                state.SkipWithError("the index rows could not be read");
                return;
            }
            for (const auto& [oid, path] : cache) {
                bytes[k] += path.size();
            }
            // Features are counted at the first level only. If 100 features have rows at both
            // levels, the total is 100, not 200, and both averages divide by it.
            features += k == 0 ? cache.size() : 0;
        }
    }
    ReportBytes(state, bytes, features);
}

void BM_SamplePortoOnTheFly(benchmark::State& state) {
    std::string error;
    const std::shared_ptr<const host::NetworkModel> network = host::bench::RoadNetwork(&error);
    ComPtr<INetworkDataset> dataset = network ? PublishRoads(network, false, &error) : nullptr;
    ServiceAreaIndexState index;
    // The starting value is the reverse of the rebuild benchmark's, because here finding an index
    // is the failure.
    VARIANT_BOOL found = VARIANT_TRUE;
    if (dataset && (FAILED(index.Load(dataset.Get(), &found)) || found != VARIANT_FALSE)) {
        error = "the index did not load for sampling on the fly";
        dataset.Reset();
    }
    if (!dataset) {
        state.SkipWithError(error.c_str());
        return;
    }
    ComPtr<IEnvelope> everywhere;
    (void)QueryOrNull<IGeoDataset>(dataset.Get())->get_Extent(everywhere.GetAddressOf());
    // The same lower-left corner goes to the sampling of every source at both levels.
    const ZANT::Vertexa::Envelope& area = index.IndexedArea();
    uint64_t bytes[2] = {0, 0};
    uint64_t features = 0;
    for (auto _ : state) {
        // The totals restart on each pass. Without this, three passes of 1000 bytes would report
        // 3000, and the averages would depend on the iteration count.
        bytes[0] = bytes[1] = features = 0;
        for (const meridane::ServiceAreaIndexRecord& record : index.Records()) {
            for (int k = 0; k < 2; ++k) {
                // Starting empty on every pass makes each iteration repeat the full sampling;
                // filling, summing and destroying the cache are all part of the measured time.
                meridane::BlobCache cache;
                if (FAILED(meridane::ComputeSourceCells(record.sourceClass.Get(), everywhere.Get(),
                                                        record.levelNative[k], area.xmin, area.ymin, false,
                                                        cache))) {
                    state.SkipWithError("the source features could not be sampled");
                    return;
                }
                for (const auto& [oid, path] : cache) {
                    bytes[k] += path.size();
                }
                features += k == 0 ? cache.size() : 0;
            }
        }
    }
    // These are the totals of the last pass alone.
    ReportBytes(state, bytes, features);
}

// The unit changes only how times are printed, and using the same one for both benchmarks lets
// their rows be compared directly.
BENCHMARK(BM_RebuildPortoIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplePortoOnTheFly)->Unit(benchmark::kMillisecond);

}  // namespace
