// The OD cost matrix result under its writers' load: the search engine's read-modify-write of one origin's
// row through host double arrays, and saving and loading whole matrices, dense and sparse.

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "host/solve/ContextReference.h"
#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/string.h"

#include "odmatrix/TQODCostMatrixResult.h"

namespace meridane {
namespace {

// Aborts on failure, so callers use the returned object without a check; there would be nothing to
// measure without it.
template <typename T>
ComPtr<T> Create(REFCLSID clsid) {
    ComPtr<T> object;
    if (FAILED(HxCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(object.GetAddressOf())))) {
        std::abort();
    }
    return object;
}

// One attribute (default -1.0), n origins and n destinations; reached is the share of pairs with a cost.
ComPtr<ITQODCostMatrixResult2Impl> Matrix(int32_t n, double reached) {
    // Comes first, because the arrays and the location below are created by CLSID.
    host::RegisterClasses();
    ComPtr<ITQODCostMatrixResult2Impl> result;
    if (FAILED(TQODCostMatrixResult::Create(result.GetAddressOf()))) {
        std::abort();
    }
    ComPtr<IContextReference> holder;
    host::CreateContextReference(nullptr, holder.GetAddressOf());
    ComPtr<IStringArray> names = Create<IStringArray>(CLSID_StringArray);
    names->Add(HxCore::BString(u"Minutes"));
    ComPtr<IDoubleArray> defaults = Create<IDoubleArray>(CLSID_DoubleArray);
    defaults->Add(-1.0);
    // The name and default lists run in parallel, one entry each, so Minutes gets the default
    // -1.0. The origins, destinations and rows are added after this call.
    result->InitMatrix(HxCore::BString(u"OD"), holder.Get(), names.Get(), 0, defaults.Get());
    ComPtr<INetworkLocation> location = Create<INetworkLocation>(CLSID_NetworkLocation);
    // Every i becomes both an origin and a destination, which makes the matrix n by n. The
    // returned index is not used.
    for (int32_t i = 0; i < n; ++i) {
        LONG index = 0;
        location->put_SourceOID(i);
        result->AddOrigin(location.Get(), 0, &index);
        result->AddDestination(location.Get(), 0, &index);
    }
    // A fixed seed gives the same pattern of reached pairs on every call, so timings of different
    // runs compare the same matrix.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    ComPtr<IDoubleArray> row = Create<IDoubleArray>(CLSID_DoubleArray);
    for (int32_t o = 0; o < n; ++o) {
        row->RemoveAll();
        for (int32_t d = 0; d < n; ++d) {
            // The draw lies in [0, 1), so a share of 1.0 reaches every pair, and 0.05 with n =
            // 1000 about 50 per row. Pairs that are not reached get the default value.
            row->Add(share(random) < reached ? 1.0 + d : -1.0);
        }
        result->SetRow(o, 0, row.Get());
    }
    return result;
}

// The engine's pattern for one origin: read the row, set the reached values, write it back.
void BM_RowReadModifyWrite(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    // The second argument is a percentage: 5 becomes 0.05.
    const double reached = static_cast<double>(state.range(1)) / 100.0;
    ComPtr<ITQODCostMatrixResult2Impl> result = Matrix(n, reached);
    ComPtr<IDoubleArray> row = Create<IDoubleArray>(CLSID_DoubleArray);
    int32_t origin = 0;
    for (auto _ : state) {
        result->GetRow(origin, 0, row.Get());
        // Changes the diagonal cell only. In a sparse row the first visit may turn a default into
        // a cost; after one lap over all origins the number of reached cells stays constant.
        row->put_Element(origin, 0.5);
        benchmark::DoNotOptimize(result->SetRow(origin, 0, row.Get()));
        origin = (origin + 1) % n;
    }
    // Counts n cells per iteration, since the whole row is read and written although one value
    // changes.
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_RowReadModifyWrite)
    ->Args({1000, 100})
    ->Args({1000, 5})
    ->Args({10000, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_SaveLoad(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    ComPtr<ITQODCostMatrixResult2Impl> result = Matrix(n, static_cast<double>(state.range(1)) / 100.0);
    ComPtr<IPersistStream> persist;
    // Persist and flags are further interfaces of the same result object, not copies of it.
    result->QueryInterface(IID_PPV_ARGS(persist.GetAddressOf()));
    ComPtr<ITQODCostMatrixResult> flags;
    result->QueryInterface(IID_PPV_ARGS(flags.GetAddressOf()));
    flags->put_SaveMatrix(VARIANT_TRUE);
    uint64_t bytes = 0;
    for (auto _ : state) {
        // A new stream for each pass, so the position after saving equals the size of this one
        // save.
        ComPtr<IStream> stream;
        platform::stream::CreateStream(stream.GetAddressOf());
        persist->Save(stream.Get(), FALSE);
        LARGE_INTEGER start{};
        ULARGE_INTEGER end{};
        // Moving by 0 from the current position only reports it, which gives the bytes written.
        // The second seek returns to the start, where Load has to begin.
        stream->Seek(start, STREAM_SEEK_CUR, &end);
        bytes = end.QuadPart;
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        // Loads into the object that was just saved, so the next pass saves what this one loaded.
        // The measured time covers both directions.
        benchmark::DoNotOptimize(persist->Load(stream.Get()));
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// The same size at 100 and 5 percent reached, so the time and the byte counter show what density
// alone changes.
BENCHMARK(BM_SaveLoad)->Args({1000, 100})->Args({1000, 5})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace meridane
