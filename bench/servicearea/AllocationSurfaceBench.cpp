// The allocation generator's exclusive, trimmed (100 m) cost surfaces of 10 porto facilities, each timed
// beside GEOS's Delaunay triangulation of the same TIN's nodes, alternating in one run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/tin.h"
#include "platform/hxcore/string.h"

#include "com/ClassObjectMap.h"
#include "com/clsids.h"
#include "com/utilities.h"
#include "servicearea/tin/AllocationPolygon.h"
#include "servicearea/tin/AllocationPolygonGenerator.h"
#include "servicearea/tin/PartitionAccumulationRanges.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ServiceAreaTraversal.h"
#include "tests/support/SharedDataFolder.h"

namespace {

constexpr int32_t kFacilities = 10;

// The generator creates its enumerator and break ranges by CLSID: they must be published to this program.
const meridane::ClassObjectMapEntry kEntries[] = {
    meridane::ClassEntry<meridane::AllocationPolygon>(meridane::CLSID_AllocationPolygon,
                                                      u"AllocationPolygon"),
    meridane::ClassEntry<meridane::EnumAllocationPolygon>(meridane::CLSID_EnumAllocationPolygon,
                                                          u"EnumAllocationPolygon"),
    meridane::ClassEntry<meridane::AllocationPolygonGenerator>(meridane::CLSID_AllocationPolygonGenerator,
                                                               u"AllocationPolygonGenerator"),
    meridane::ClassEntry<meridane::PartitionAccumulationRanges>(meridane::CLSID_PartitionAccumulationRanges,
                                                                u"PartitionAccumulationRanges"),
    {},
};

// GEOS's Delaunay triangulation of the TIN's visible nodes, in seconds.
double TimeDelaunay(GEOSContextHandle_t geos, ITin* tin, LONG* nodes) {
    tin->get_NodeCount(nodes);
    std::vector<double> xy;
    for (LONG i = 0; i < *nodes; ++i) {
        ComPtr<ITinNode> node;
        VARIANT_BOOL hidden = VARIANT_TRUE;
        double x = 0.0, y = 0.0, z = 0.0;
        if (tin->GetNode(i, node.GetAddressOf()) == S_OK && SUCCEEDED(node->get_IsHidden(&hidden)) &&
            hidden == VARIANT_FALSE && SUCCEEDED(node->QueryCoords(&x, &y, &z))) {
            xy.push_back(x);
            xy.push_back(y);
        }
    }
    const unsigned count = static_cast<unsigned>(xy.size() / 2);
    if (count < 2) {
        return 0.0;
    }
    GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(geos, count, 2);
    for (unsigned i = 0; i < count; ++i) {
        GEOSCoordSeq_setXY_r(geos, sequence, i, xy[2 * i], xy[2 * i + 1]);
    }
    GEOSGeometry* points = GEOSGeom_createLineString_r(geos, sequence);
    const auto begin = std::chrono::steady_clock::now();
    GEOSGeometry* triangles = GEOSDelaunayTriangulation_r(geos, points, 0.0, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    GEOSGeom_destroy_r(geos, triangles);
    GEOSGeom_destroy_r(geos, points);
    return seconds;
}

void BM_AllocationSurfacesPorto(benchmark::State& state) {
    using namespace meridane;
    ClassObjectMap classMap{kEntries};
    if (FAILED(classMap.Publish())) {
        state.SkipWithError("the generator's classes cannot be published");
        return;
    }

    struct Revoke {
        ClassObjectMap& map;

        ~Revoke() { map.Revoke(); }
    } revoke{classMap};

    const std::filesystem::path base = testsupport::SharedDataFolder() / "roads" / "porto";
    std::unique_ptr<host::testing::ContextFixture> fixture;
    std::unique_ptr<host::testing::ServiceAreaTraversal> traversal;
    if (!std::filesystem::exists(base.string() + ".gr") ||
        FAILED(host::testing::ContextFixture::CreateOnDimacs(base.string() + ".gr", base.string() + ".co",
                                                             u"Porto", &fixture)) ||
        FAILED(
            host::testing::ServiceAreaTraversal::Create(fixture->Context(), fixture->Model(), &traversal))) {
        state.SkipWithError("porto cannot be loaded (MERIDANE_DATA_DIR)");
        return;
    }
    const host::NetworkModel& model = *fixture->Model();
    std::vector<host::testing::OracleFacility> facilities;
    const int32_t stride = model.JunctionCount() / kFacilities;
    ComPtr<IObjectArray> rangeSets;
    ComPtr<IStringArray> names;
    ComPtr<ILongArray> ids;
    if (FAILED(CreateRunningInstance(CLSID_ObjectArray, &rangeSets)) ||
        FAILED(CreateRunningInstance(CLSID_StringArray, &names)) ||
        FAILED(CreateRunningInstance(CLSID_LongArray, &ids))) {
        state.SkipWithError("no arrays");
        return;
    }
    for (int32_t k = 0; k < kFacilities; ++k) {
        facilities.push_back({1 + (17 + k * stride) % model.JunctionCount(), 11 + k});
        ComPtr<IPartitionAccumulationRanges> ranges;
        ComPtr<IDoubleArray> values;
        if (FAILED(CreateRunningInstance(CLSID_PartitionAccumulationRanges, &ranges)) ||
            FAILED(CreateRunningInstance(CLSID_DoubleArray, &values))) {
            state.SkipWithError("no ranges");
            return;
        }
        values->Add(1000.0);
        ranges->SetIndex(static_cast<uint32_t>(11 + k));
        ranges->SetRanges(values.Get());
        rangeSets->Add(ranges.Get());
        names->Add(HxCore::BString(u"Facility"));
        ids->Add(11 + k);
    }
    const host::testing::EdgeWeights weights = host::testing::ReadEdgeWeights(model, "Weight");
    const auto costs = host::testing::FacilityCosts(model, weights, facilities, true);
    if (FAILED(traversal->Write(host::testing::ExpansionRows(model, weights, facilities, costs, 1000.0, true),
                                nullptr))) {
        state.SkipWithError("the traversal cannot be written");
        return;
    }
    ComPtr<IAllocationPolygonGenerator> generator;
    ComPtr<IAllocationPolygonGeneratorImpl> impl;
    if (FAILED(CreateRunningInstance(CLSID_AllocationPolygonGenerator, &generator)) ||
        FAILED(generator->QueryInterface(IID_PPV_ARGS(impl.GetAddressOf())))) {
        state.SkipWithError("no generator");
        return;
    }
    auto* own = static_cast<AllocationPolygonGenerator*>(impl.Get());
    const HxCore::BString attr(u"Attr_Minutes");
    const HxCore::BString cumul(u"Cumul_Minutes");
    const HxCore::BString facility(u"FacilityID");
    const HxCore::BString output(u"SAPolygons");
    ComPtr<IGPMessages> messages = host::testing::NewMessageList();
    ComPtr<IEnumAllocationPolygon> polygons;
    VARIANT_BOOL partial = VARIANT_FALSE;
    // The set-up and the edge division; the generation itself stops before the contours.
    generator->GeneratePolygons(traversal->Result(), attr, cumul, VARIANT_FALSE, VARIANT_FALSE, facility,
                                100.0, names.Get(), ids.Get(), rangeSets.Get(), VARIANT_TRUE, VARIANT_FALSE,
                                nullptr, nullptr, messages.Get(), output, output, 0.0, &partial,
                                polygons.GetAddressOf());

    GEOSContextHandle_t geos = GEOS_init_r();
    std::vector<double> ratios;
    double built = 0.0;
    double delaunay = 0.0;
    LONG nodes = 0;
    LONG allNodes = 0;
    for (auto _ : state) {
        double surfaces = 0.0;
        double triangulations = 0.0;
        allNodes = 0;
        for (int32_t k = 0; k < kFacilities; ++k) {
            const auto start = std::chrono::steady_clock::now();
            const HRESULT hr = own->BuildFacilitySurface(11 + k);
            surfaces += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ComPtr<ITin> tin;
            if (FAILED(hr) || FAILED(impl->GetTin(tin.GetAddressOf())) || !tin) {
                state.SkipWithError("a surface failed");
                GEOS_finish_r(geos);
                return;
            }
            triangulations += TimeDelaunay(geos, tin.Get(), &nodes);
            allNodes += nodes;
        }
        built += surfaces;
        delaunay += triangulations;
        ratios.push_back(surfaces / triangulations);
    }
    GEOS_finish_r(geos);
    if (ratios.empty()) {
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    const double iterations = static_cast<double>(ratios.size());
    state.counters["surfaces_s"] = built / iterations;
    state.counters["ratio_min"] = ratios.front();
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    std::printf(
        "Exclusive surfaces (trim 100 m) of %d porto facilities: %.4f s; GEOS Delaunay of their %ld TIN "
        "nodes %.4f s; surfaces / Delaunay: min %.2fx, median %.2fx\n",
        kFacilities, built / iterations, static_cast<long>(allNodes), delaunay / iterations, ratios.front(),
        ratios[ratios.size() / 2]);
}

BENCHMARK(BM_AllocationSurfacesPorto)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
