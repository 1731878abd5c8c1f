// The division of traversed edges among facilities, as a lines writer that must not overlap uses it: a
// Porto expansion of 10 facilities up to 3 km (the largest of breaks 1, 2, 3 km), written into a traversal
// result once, then divided by PrepareEdgePieces, and every row's pieces read back through the lookups.
// BM_ReadEdgeRows_Porto reads the same rows through a plain cursor: the work every lines writer does anyway,
// against which the division's cost is a ratio.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/data.h"
#include "host/interfaces/messages.h"
#include "platform/hxcore/string.h"

#include "bench/host/RoadData.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/ServiceAreaTraversal.h"

namespace {

// Measures how long it takes to divide traversed edges among ten facilities, and how that compares
// with simply reading the same rows. The expansion is built on first use and shared by the three
// benchmarks, which therefore work on identical rows. One benchmark repeats the division with a
// new generator each time, one divides once and times only the lookups by row id, and one scans
// the rows with a cursor. An error text in the shared expansion makes each of them skip.
constexpr int32_t kFacilities = 10;
constexpr double kBreakMeters = 3000.0;

// The traversal is made from the fixture's context and model, so the fixture is declared first and
// must live at least as long. The expansion is usable only while error is empty.
struct Expansion {
    std::unique_ptr<host::testing::ContextFixture> fixture;
    std::unique_ptr<host::testing::ServiceAreaTraversal> traversal;
    // The ids Write gave to the rows; the lookup benchmark uses them as keys for the pieces.
    std::vector<LONG> oids;
    std::string error;
};

// Built once per process.
Expansion& PortoExpansion() {
    // The initializer runs on the first call only, and a failed attempt is kept as well, so later
    // benchmarks see the same error without trying again. The object lives until the process ends.
    static Expansion* made = [] {
        auto* e = new Expansion();
        host::bench::RoadFiles files;
        // The finder is relied on to fill the error text, because that text is all the benchmarks
        // check.
        if (!host::bench::FindRoadFiles(&files, &e->error)) {
            return e;
        }
        // Registration comes first, then the fixture, then the traversal that dereferences it; the
        // chain stops at the first failure.
        if (FAILED(host::RegisterClasses()) ||
            FAILED(host::testing::ContextFixture::CreateOnDimacs(files.graph, files.coordinates, u"Porto",
                                                                 &e->fixture)) ||
            FAILED(host::testing::ServiceAreaTraversal::Create(e->fixture->Context(), e->fixture->Model(),
                                                               &e->traversal))) {
            e->error = "the expansion's context could not be made";
            return e;
        }
        const host::NetworkModel& model = *e->fixture->Model();
        std::vector<host::testing::OracleFacility> facilities;
        const int32_t stride = model.JunctionCount() / kFacilities;
        for (int32_t k = 0; k < kFacilities; ++k) {
            // Junction numbers start at 1. With 2000 junctions the stride is 200, so k = 3 starts
            // at 1 + 617 % 2000 = 618 as facility 14.
            facilities.push_back({1 + (17 + k * stride) % model.JunctionCount(), 11 + k});
        }
        const host::testing::EdgeWeights weights = host::testing::ReadEdgeWeights(model, "Weight");
        const auto costs = host::testing::FacilityCosts(model, weights, facilities, true);
        const auto rows = host::testing::ExpansionRows(model, weights, facilities, costs, kBreakMeters, true);
        // The travel direction is set before the rows are written, and a failure there leaves the
        // rows unwritten.
        if (FAILED(e->traversal->SetTravelDirection(u"TRAVEL_FROM")) ||
            FAILED(e->traversal->Write(rows, &e->oids))) {
            e->error = "the expansion's rows could not be written";
        }
        return e;
    }();
    return *made;
}

// A generator made directly, its construction reference held through the internal interface.
ComPtr<IAllocationPolygonGeneratorImpl> NewGenerator() {
    ComPtr<IAllocationPolygonGeneratorImpl> generator;
    // Attach takes over the existing reference without adding one. An ordinary assignment would
    // add a second reference that nothing releases.
    generator.Attach(
        static_cast<IAllocationPolygonGeneratorImpl*>(new meridane::AllocationPolygonGenerator(nullptr)));
    return generator;
}

// Divides the edges of one traversal result and leaves the pieces inside the generator, where the
// lookups find them. The partial flag and the extent are required outputs that end with this call.
HRESULT Prepare(IAllocationPolygonGeneratorImpl* generator, ITraversalResult* result) {
    ComPtr<IEnvelope> extent;
    VARIANT_BOOL partial = VARIANT_FALSE;
    const HxCore::BString attr(u"Attr_Minutes");
    const HxCore::BString cumul(u"Cumul_Minutes");
    const HxCore::BString facility(u"FacilityID");
    return generator->PrepareEdgePieces(result, attr, cumul, facility, VARIANT_TRUE, &partial, nullptr,
                                        extent.GetAddressOf());
}

void BM_PrepareEdgePieces_Porto(benchmark::State& state) {
    Expansion& e = PortoExpansion();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    for (auto _ : state) {
        // A new generator per iteration makes each division start from nothing. Its construction
        // and release fall inside the timed loop.
        ComPtr<IAllocationPolygonGeneratorImpl> generator = NewGenerator();
        if (FAILED(Prepare(generator.Get(), e.traversal->Result()))) {
            state.SkipWithError("PrepareEdgePieces failed");
            return;
        }
        benchmark::DoNotOptimize(generator.Get());
    }
    state.counters["rows"] = static_cast<double>(e.oids.size());
}

BENCHMARK(BM_PrepareEdgePieces_Porto)->Unit(benchmark::kMillisecond);

void BM_EdgePieceLookups_Porto(benchmark::State& state) {
    Expansion& e = PortoExpansion();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    // The division happens once, ahead of the loop, so the loop times the lookups alone.
    ComPtr<IAllocationPolygonGeneratorImpl> generator = NewGenerator();
    if (FAILED(Prepare(generator.Get(), e.traversal->Result()))) {
        state.SkipWithError("PrepareEdgePieces failed");
        return;
    }
    int64_t pieces = 0;
    for (auto _ : state) {
        for (const LONG oid : e.oids) {
            // Starting from zero means that a row for which the lookup writes no count is passed
            // over without asking for pieces.
            LONG count = 0;
            generator->GetEdgePieceCount(static_cast<uint32_t>(oid), &count);
            for (LONG i = 0; i < count; ++i) {
                double v[4];
                generator->GetEdgePiece(static_cast<uint32_t>(oid), i, &v[0], &v[1], &v[2], &v[3]);
                // Keeps the compiler from discarding the result of the lookup.
                benchmark::DoNotOptimize(v[3]);
                ++pieces;
            }
        }
    }
    state.counters["rows"] = static_cast<double>(e.oids.size());
    // The piece total grows over all iterations, so it is divided by rows times iterations: 6000
    // pieces from 1000 rows in 5 iterations are 1.2 per row.
    state.counters["pieces/row"] =
        static_cast<double>(pieces) /
        static_cast<double>(e.oids.size() * static_cast<size_t>(state.iterations()));
}

BENCHMARK(BM_EdgePieceLookups_Porto)->Unit(benchmark::kMillisecond);

void BM_ReadEdgeRows_Porto(benchmark::State& state) {
    Expansion& e = PortoExpansion();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    ComPtr<IFeatureClass> edges;
    e.traversal->Result()->get_ElementClass(2, edges.GetAddressOf());
    LONG attr = -1;
    LONG cumul = -1;
    // The field positions are looked up once here, so the loop pays only for the cursor and the
    // values.
    edges->FindField(HxCore::BString(u"Attr_Minutes"), &attr);
    edges->FindField(HxCore::BString(u"Cumul_Minutes"), &cumul);
    for (auto _ : state) {
        // A cursor is used up by one scan, so each iteration opens its own.
        ComPtr<ICursor> cursor;
        edges->Search(nullptr, VARIANT_TRUE, cursor.GetAddressOf());
        ComPtr<IRow> row;
        double sum = 0.0;
        // The previous row is released before the next one is fetched. Only S_OK continues, so a
        // success code such as S_FALSE ends the scan as well.
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK) {
            VARIANT a;
            VARIANT c;
            VariantInit(&a);
            VariantInit(&c);
            row->get_Value(attr, &a);
            row->get_Value(cumul, &c);
            // Reads the double member directly, which requires both columns to hold doubles. Such
            // values own no memory, so nothing has to be cleared.
            sum += a.dblVal + c.dblVal;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["rows"] = static_cast<double>(e.oids.size());
}

BENCHMARK(BM_ReadEdgeRows_Porto)->Unit(benchmark::kMillisecond);

}  // namespace
