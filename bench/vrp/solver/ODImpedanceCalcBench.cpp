// A route's travel-cost queries over an OD cost matrix result, as the engine makes them on its innermost
// path: every ordered pair of n nodes, time and distance, with the route's delay.

#include <cstdint>
#include <cstdlib>
#include <random>

#include <benchmark/benchmark.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "host/solve/ContextReference.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"

#include "odmatrix/TQODCostMatrixResult.h"
#include "vrp/solver/ODImpedanceCalc.h"

namespace meridane {
namespace {

// Makes a host object from its class id. A failure ends the program, so callers use the pointer
// without a null check.
template <typename T>
ComPtr<T> Create(REFCLSID clsid) {
    ComPtr<T> object;
    if (FAILED(HxCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(object.GetAddressOf())))) {
        std::abort();
    }
    return object;
}

// "Minutes" and "Miles" between every pair of n nodes.
ComPtr<ITQODCostMatrix> Matrix(int32_t n) {
    // Has to come before the Create calls below, which find the host's classes by id.
    host::RegisterClasses();
    ComPtr<ITQODCostMatrixResult2Impl> result;
    if (FAILED(TQODCostMatrixResult::Create(result.GetAddressOf()))) {
        std::abort();
    }
    ComPtr<IContextReference> holder;
    host::CreateContextReference(nullptr, holder.GetAddressOf());
    ComPtr<IStringArray> names = Create<IStringArray>(CLSID_StringArray);
    // The order of the names sets the attribute index that SetRow takes: 0 is Minutes, 1 is Miles.
    names->Add(HxCore::BString(u"Minutes"));
    names->Add(HxCore::BString(u"Miles"));
    ComPtr<IDoubleArray> defaults = Create<IDoubleArray>(CLSID_DoubleArray);
    // One default per name, in the same order.
    defaults->Add(-1.0);
    defaults->Add(-1.0);
    result->InitMatrix(HxCore::BString(u"OD"), holder.Get(), names.Get(), 0, defaults.Get());
    ComPtr<INetworkLocation> location = Create<INetworkLocation>(CLSID_NetworkLocation);
    for (int32_t i = 0; i < n; ++i) {
        LONG index = 0;
        // Node i is source object i + 1, as origin and as destination, so both sides of the matrix
        // number the nodes alike.
        location->put_SourceOID(i + 1);
        result->AddOrigin(location.Get(), 0, &index);
        result->AddDestination(location.Get(), 0, &index);
    }
    // The fixed seed gives each run of the same build the same costs.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> minutes(0.0, 90.0);
    ComPtr<IDoubleArray> row = Create<IDoubleArray>(CLSID_DoubleArray);
    for (LONG attribute = 0; attribute < 2; ++attribute) {
        for (int32_t o = 0; o < n; ++o) {
            // The row object is reused. Without this, the second origin's row for n = 100 would
            // hold 200 values.
            row->RemoveAll();
            for (int32_t d = 0; d < n; ++d) {
                // The diagonal is zero and takes no draw, so n = 100 uses 9,900 draws per
                // attribute.
                row->Add(o == d ? 0.0 : minutes(random));
            }
            result->SetRow(o, attribute, row.Get());
        }
    }
    ComPtr<ITQODCostMatrix> matrix;
    result->QueryInterface(IID_PPV_ARGS(matrix.GetAddressOf()));
    return matrix;
}

void BM_QueryEveryPair(benchmark::State& state) {
    const auto n = static_cast<int32_t>(state.range(0));
    // Matrix and calculator are set up before the loop, so only the queries are timed.
    const ComPtr<ITQODCostMatrix> matrix = Matrix(n);
    TQVRPSolver::ODImpedanceCalc calc;
    if (FAILED(
            calc.Initialize(matrix.Get(), HxCore::BString(u"Minutes"), HxCore::BString(u"Miles"), 0.5, 29))) {
        std::abort();
    }
    for (auto _ : state) {
        double total = 0.0;
        for (int32_t from = 0; from < n; ++from) {
            for (int32_t to = 0; to < n; ++to) {
                double time = 0.0;
                double distance = 0.0;
                calc.query(static_cast<uint32_t>(from), static_cast<uint32_t>(to), time, distance);
                total += time + distance;
            }
        }
        // Keeps the sum in use, so the compiler cannot drop the queries.
        benchmark::DoNotOptimize(total);
    }
    // An item is one query: n = 1000 gives 1,000,000 per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n) * n);
}

BENCHMARK(BM_QueryEveryPair)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace meridane
