// The host TIN's building and querying: random points and a road network's reach as points, each beside
// GEOS's Delaunay triangulation of the same points; and two-point lines each followed by a height beside
// the same lines queried once at the end.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/tin.h"
#include "platform/com/classregistry.h"

#include "bench/host/RoadData.h"
#include "bench/host/RoadSearches.h"

namespace host::bench {
namespace {

// The status of the creation is dropped, and NewTin and TimeLines use the pointer without testing
// it, so the class must be creatable in this process before they run.
template <typename T>
ComPtr<T> Create(REFCLSID clsid) {
    ComPtr<T> object;
    (void)platform::com::CreateRunning(clsid, &object, 23);
    return object;
}

// (x, y, z) triples.
std::vector<double> RandomPoints(size_t count) {
    // The fixed seed gives the same points on every run, which keeps timings comparable.
    std::mt19937_64 random(200);
    std::uniform_real_distribution<double> coordinate(0.0, 10000.0);
    std::vector<double> xyz;
    xyz.reserve(3 * count);
    for (size_t i = 0; i < count; ++i) {
        const double x = coordinate(random);
        const double y = coordinate(random);
        // The heights form a cone with its tip at the centre: (5000, 5000) gets 0 and (8000, 9000)
        // gets hypot(3000, 4000) = 5000.
        xyz.insert(xyz.end(), {x, y, std::hypot(x - 5000.0, y - 5000.0)});
    }
    return xyz;
}

struct Bounds {
    double xmin = 0.0;
    double ymin = 0.0;
    double xmax = 0.0;
    double ymax = 0.0;
};

// Needs at least one triple, since the first is read before the loop. Starting from that point and
// not from zero keeps the origin out of the bounds of points that lie far from it.
Bounds BoundsOf(const std::vector<double>& xyz) {
    Bounds b{xyz[0], xyz[1], xyz[0], xyz[1]};
    for (size_t i = 0; i + 2 < xyz.size(); i += 3) {
        b.xmin = std::min(b.xmin, xyz[i]);
        b.ymin = std::min(b.ymin, xyz[i + 1]);
        b.xmax = std::max(b.xmax, xyz[i]);
        b.ymax = std::max(b.ymax, xyz[i + 1]);
    }
    return b;
}

// A TIN over the points' bounds, editing.
ComPtr<ITinEdit> NewTin(const Bounds& b) {
    ComPtr<ITinEdit> edit = Create<ITinEdit>(CLSID_Tin);
    ComPtr<IEnvelope> extent = Create<IEnvelope>(CLSID_Envelope);
    // Five percent of the longer side plus one: bounds of 0 to 10000 give a margin of 501 and an
    // extent of -501 to 10501. The added one leaves the extent an area even when all points
    // coincide.
    const double margin = 0.05 * std::max(b.xmax - b.xmin, b.ymax - b.ymin) + 1.0;
    (void)extent->PutCoords(b.xmin - margin, b.ymin - margin, b.xmax + margin, b.ymax + margin);
    (void)edit->put_IsEditing(VARIANT_TRUE);
    (void)edit->InitNew(extent.Get());
    return edit;
}

// AddPointsZ and one query.
void TimeTin(benchmark::State& state, const std::vector<double>& xyz) {
    const Bounds b = BoundsOf(xyz);
    for (auto _ : state) {
        // A new TIN for each iteration, so none starts with the points of the one before; its
        // creation and release are part of the time. The height is asked at the middle of the
        // bounds, so work put off until the first query is timed too.
        ComPtr<ITinEdit> edit = NewTin(b);
        (void)edit->AddPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data());
        ComPtr<ITinSurface> surface;
        (void)edit->QueryInterface(IID_PPV_ARGS(surface.GetAddressOf()));
        double z = 0.0;
        (void)surface->GetHeight(0.5 * (b.xmin + b.xmax), 0.5 * (b.ymin + b.ymax), &z);
        benchmark::DoNotOptimize(z);
    }
    state.counters["points"] = static_cast<double>(xyz.size() / 3);
}

void TimeGeos(benchmark::State& state, const std::vector<double>& xyz) {
    GEOSContextHandle_t handle = GEOS_init_r();
    const auto count = static_cast<unsigned>(xyz.size() / 3);
    for (auto _ : state) {
        // Filling the sequence is timed, as handing over the points is for the TIN.
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(handle, count, 3);
        for (unsigned i = 0; i < count; ++i) {
            GEOSCoordSeq_setXYZ_r(handle, sequence, i, xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
        }
        // The line string is only a carrier for the vertices, which are all the triangulation
        // uses. It takes ownership of the sequence, so destroying the geometry frees both.
        GEOSGeometry* points = GEOSGeom_createLineString_r(handle, sequence);
        // Zero tolerance snaps no points together, and the last 0 asks for triangles instead of
        // edges only.
        GEOSGeometry* triangles = GEOSDelaunayTriangulation_r(handle, points, 0.0, 0);
        benchmark::DoNotOptimize(triangles);
        GEOSGeom_destroy_r(handle, triangles);
        GEOSGeom_destroy_r(handle, points);
    }
    GEOS_finish_r(handle);
    state.counters["points"] = static_cast<double>(count);
}

const std::vector<double>& Random200k() {
    // Made on the first call, while the argument of the timing function is evaluated and so before
    // its loop; both random benchmarks then read the same vector.
    static const std::vector<double> points = RandomPoints(200000);
    return points;
}

// The junctions within 3 km (network cost) of one junction, at their costs from it.
const std::vector<double>* PortoReach(std::string* error) {
    static std::vector<double> points;
    static std::string failure;
    // The lambda fills the two statics above, which must therefore be declared before it. It runs
    // once, so a failed load is not tried again.
    static const bool made = [] {
        Road();
        const std::shared_ptr<const NetworkModel> model = Road().model;
        if (!model) {
            failure = Road().error;
            return false;
        }
        BoostSearch search(*model);
        // The middle id, counted from 1: 100000 junctions give 50001, and a single junction gives
        // 1.
        const int32_t source = model->JunctionCount() / 2 + 1;
        search.Run(source);
        for (int32_t j = 1; j <= model->JunctionCount(); ++j) {
            const double cost = search.Distances()[size_t(j - 1)];
            // Junctions the search did not reach hold a huge distance and drop out here, while the
            // source itself stays with cost 0.
            if (cost <= 3000.0) {
                const Junction& junction = model->JunctionAt(j);
                points.insert(points.end(), {junction.x, junction.y, cost});
            }
        }
        // Nine numbers are three points, the fewest that can form a triangle.
        return points.size() >= 9;
    }();
    *error = failure.empty() ? "too few junctions within reach" : failure;
    // The error text is filled in even on success, so callers must test the pointer and not the
    // string.
    return made ? &points : nullptr;
}

void BM_TinRandomPoints(benchmark::State& state) {
    TimeTin(state, Random200k());
}

void BM_GeosDelaunayRandomPoints(benchmark::State& state) {
    TimeGeos(state, Random200k());
}

void BM_TinPortoReach(benchmark::State& state) {
    std::string error;
    const std::vector<double>* points = PortoReach(&error);
    if (!points) {
        // SkipWithError does not leave the function, so the return is needed to keep the null
        // pointer from being used.
        state.SkipWithError(error.c_str());
        return;
    }
    TimeTin(state, *points);
}

void BM_GeosDelaunayPortoReach(benchmark::State& state) {
    std::string error;
    const std::vector<double>* points = PortoReach(&error);
    if (!points) {
        state.SkipWithError(error.c_str());
        return;
    }
    TimeGeos(state, *points);
}

// 20k two-point lines of the plane z = x + y, a height after each (interleaved) or one at the end.
void TimeLines(benchmark::State& state, bool interleaved) {
    constexpr int kLines = 20000;
    std::mt19937_64 random(20);
    std::uniform_real_distribution<double> coordinate(0.0, 10000.0);
    std::vector<ComPtr<IPolyline>> lines;
    for (int i = 0; i < kLines; ++i) {
        const double x0 = coordinate(random);
        const double y0 = coordinate(random);
        // The second end lies less than 100 beyond the first on each axis, so no coordinate passes
        // 10100, the upper bound given to NewTin below.
        const double x1 = x0 + coordinate(random) * 0.01;
        const double y1 = y0 + coordinate(random) * 0.01;
        // With both ends on one plane, lines that cross agree on the height where they meet.
        const double xyz[] = {x0, y0, x0 + y0, x1, y1, x1 + y1};
        ComPtr<IPolyline> line = Create<IPolyline>(CLSID_Polyline);
        ComPtr<IPointCollection> points;
        (void)line->QueryInterface(IID_PPV_ARGS(points.GetAddressOf()));
        (void)points->SetPointsZ(2, xyz);
        // The lines are built before the timed loop and reused by each iteration, so only adding
        // and querying them is measured.
        lines.push_back(line);
    }
    for (auto _ : state) {
        ComPtr<ITinEdit> edit = NewTin({0.0, 0.0, 10100.0, 10100.0});
        ComPtr<ITinSurface> surface;
        (void)edit->QueryInterface(IID_PPV_ARGS(surface.GetAddressOf()));
        double z = 0.0;
        for (const ComPtr<IPolyline>& line : lines) {
            (void)edit->AddShapeZ(line.Get(), TinAddition::kSoftLine, 0);
            // Interleaved, an iteration asks for 20001 heights against a single one otherwise; the
            // gap between the two timings is the price of querying between additions.
            if (interleaved) {
                (void)surface->GetHeight(5000.0, 5000.0, &z);
            }
        }
        (void)surface->GetHeight(5000.0, 5000.0, &z);
        benchmark::DoNotOptimize(z);
    }
}

void BM_TinLinesInterleavedWithHeights(benchmark::State& state) {
    TimeLines(state, true);
}

void BM_TinLinesQueriedOnce(benchmark::State& state) {
    TimeLines(state, false);
}

// The benchmarks run in the order of registration, so in a full run the first of the Porto pair
// loads the road network, outside its timed loop, and the second finds the points ready.
BENCHMARK(BM_TinRandomPoints)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeosDelaunayRandomPoints)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinPortoReach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeosDelaunayPortoReach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinLinesInterleavedWithHeights)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinLinesQueriedOnce)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace host::bench
