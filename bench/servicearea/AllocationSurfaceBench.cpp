// The allocation generator on 10 porto facilities, timed beside GEOS's Delaunay triangulation of TIN nodes,
// alternating in one run: its exclusive, trimmed (100 m) cost surfaces against their own nodes, and whole
// generations of polygons at 1, 2 and 3 km, merged and exclusive, against the merged TIN's nodes.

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
#include "servicearea/tin/TinInMemoryFeatureClass.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/ServiceAreaTraversal.h"
#include "tests/support/SharedDataFolder.h"

namespace {

// Runs the allocation generator over a shortest-path expansion from ten porto facilities and sets
// its time against GEOS triangulating the nodes of the TIN it has just built. Both benchmarks
// publish the classes, load the network, fill parallel arrays of names, ids and ranges, write the
// traversal and then enter the timed loop. The surface benchmark prepares the generator once and
// times one surface per facility; the polygon benchmark times the whole generation call. Facility
// numbers 11 to 20 link the traversal rows, the id array and the range sets, so a change to one
// must be made in all three.
constexpr int32_t kFacilities = 10;

// The generator creates its enumerator, break ranges and contour receiver by CLSID: they must be published to
// this program.
const meridane::ClassObjectMapEntry kEntries[] = {
    meridane::ClassEntry<meridane::AllocationPolygon>(meridane::CLSID_AllocationPolygon,
                                                      u"AllocationPolygon"),
    meridane::ClassEntry<meridane::EnumAllocationPolygon>(meridane::CLSID_EnumAllocationPolygon,
                                                          u"EnumAllocationPolygon"),
    meridane::ClassEntry<meridane::AllocationPolygonGenerator>(meridane::CLSID_AllocationPolygonGenerator,
                                                               u"AllocationPolygonGenerator"),
    meridane::ClassEntry<meridane::PartitionAccumulationRanges>(meridane::CLSID_PartitionAccumulationRanges,
                                                                u"PartitionAccumulationRanges"),
    meridane::ClassEntry<meridane::TinInMemoryFeatureClass>(meridane::CLSID_TinInMemoryFeatureClass,
                                                            u"TinInMemoryFeatureClass"),
    {},
};

// GEOS's Delaunay triangulation of the TIN's visible nodes, in seconds.
double TimeDelaunay(GEOSContextHandle_t geos, ITin* tin, LONG* nodes) {
    // The count handed back covers the nodes skipped as hidden below too, so it can be larger than
    // the number of points GEOS receives.
    tin->get_NodeCount(nodes);
    std::vector<double> xy;
    for (LONG i = 0; i < *nodes; ++i) {
        ComPtr<ITinNode> node;
        VARIANT_BOOL hidden = VARIANT_TRUE;
        double x = 0.0, y = 0.0, z = 0.0;
        // The order of the tests matters: the node is touched only after GetNode returns exactly
        // S_OK, and its coordinates count only once it is known to be visible. A node that fails a
        // test is left out and the loop goes on.
        if (tin->GetNode(i, node.GetAddressOf()) == S_OK && SUCCEEDED(node->get_IsHidden(&hidden)) &&
            hidden == VARIANT_FALSE && SUCCEEDED(node->QueryCoords(&x, &y, &z))) {
            // Coordinates lie flat, x then y, so point i is at 2i and 2i + 1. The height is
            // dropped because the triangulation is planar.
            xy.push_back(x);
            xy.push_back(y);
        }
    }
    // Two values make a point: six values in the vector give a count of 3.
    const unsigned count = static_cast<unsigned>(xy.size() / 2);
    // A line string cannot be made of a single point, so fewer than two points end here with a
    // time of zero and no GEOS object created.
    if (count < 2) {
        return 0.0;
    }
    GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(geos, count, 2);
    for (unsigned i = 0; i < count; ++i) {
        GEOSCoordSeq_setXY_r(geos, sequence, i, xy[2 * i], xy[2 * i + 1]);
    }
    // The line string only carries the vertices, since GEOS triangulates the vertices of whatever
    // geometry it is given. It takes ownership of the sequence, which is why the sequence is not
    // destroyed separately.
    GEOSGeometry* points = GEOSGeom_createLineString_r(geos, sequence);
    // The clock starts after the nodes have been read and copied, so only the triangulation itself
    // is measured.
    const auto begin = std::chrono::steady_clock::now();
    // A tolerance of 0.0 snaps no vertices together, and the last 0 asks for triangles instead of
    // edges alone.
    GEOSGeometry* triangles = GEOSDelaunayTriangulation_r(geos, points, 0.0, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Both geometries are released after the clock has been read, through the same context handle
    // that made them.
    GEOSGeom_destroy_r(geos, triangles);
    GEOSGeom_destroy_r(geos, points);
    return seconds;
}

// Everything up to the loop is untimed preparation. The generator is stopped before its surfaces
// there, so that the loop can build them one facility at a time and clock each on its own.
void BM_AllocationSurfacesPorto(benchmark::State& state) {
    using namespace meridane;
    ClassObjectMap classMap{kEntries};
    if (FAILED(classMap.Publish())) {
        state.SkipWithError("the generator's classes cannot be published");
        return;
    }

    // Takes the classes down again on every return after a successful Publish. Locals are
    // destroyed in reverse order, so the arrays, generator and fixture declared further down are
    // released before the classes are revoked.
    struct Revoke {
        ClassObjectMap& map;

        ~Revoke() { map.Revoke(); }
    } revoke{classMap};

    const std::filesystem::path base = testsupport::SharedDataFolder() / "roads" / "porto";
    std::unique_ptr<host::testing::ContextFixture> fixture;
    std::unique_ptr<host::testing::ServiceAreaTraversal> traversal;
    // The tests run left to right and stop at the first failure, so the fixture is dereferenced
    // for the traversal only after it has been made.
    if (!std::filesystem::exists(base.string() + ".gr") ||
        FAILED(host::testing::ContextFixture::CreateOnDimacs(base.string() + ".gr", base.string() + ".co",
                                                             u"Porto", &fixture)) ||
        FAILED(
            host::testing::ServiceAreaTraversal::Create(fixture->Context(), fixture->Model(), &traversal))) {
        state.SkipWithError("porto cannot be loaded (MERIDANE_DATA_DIR)");
        return;
    }
    // The model belongs to the fixture, so this reference is good only while the fixture lives.
    const host::NetworkModel& model = *fixture->Model();
    std::vector<host::testing::OracleFacility> facilities;
    // Integer division spreads the facilities evenly over the junction numbers.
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
        // The remainder keeps the junction within the network and the added 1 makes numbering
        // start at 1. With 1005 junctions the stride is 100, so k = 9 gives 1 + 917 % 1005 = 918,
        // and its facility number is 20.
        facilities.push_back({1 + (17 + k * stride) % model.JunctionCount(), 11 + k});
        ComPtr<IPartitionAccumulationRanges> ranges;
        ComPtr<IDoubleArray> values;
        if (FAILED(CreateRunningInstance(CLSID_PartitionAccumulationRanges, &ranges)) ||
            FAILED(CreateRunningInstance(CLSID_DoubleArray, &values))) {
            state.SkipWithError("no ranges");
            return;
        }
        // The single break equals the limit given to ExpansionRows below, so the rows reach as far
        // as the surface needs and no further.
        values->Add(1000.0);
        // The range set carries the same number as its facility in the traversal and in the id
        // array.
        ranges->SetIndex(static_cast<uint32_t>(11 + k));
        ranges->SetRanges(values.Get());
        // The three arrays grow in step: element k of each one describes facility 11 + k.
        rangeSets->Add(ranges.Get());
        names->Add(HxCore::BString(u"Facility"));
        ids->Add(11 + k);
    }
    const host::testing::EdgeWeights weights = host::testing::ReadEdgeWeights(model, "Weight");
    const auto costs = host::testing::FacilityCosts(model, weights, facilities, true);
    // The facility list given here must be the one the costs were computed for. The row ids are
    // not needed in this benchmark, hence the null second argument.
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
    // StopBeforeSurfaces and BuildFacilitySurface are called on the concrete class. The downcast
    // holds because the CLSID was published above with this very class. The raw pointer owns
    // nothing and relies on impl to keep the object alive.
    auto* own = static_cast<AllocationPolygonGenerator*>(impl.Get());
    // Has to be set before GeneratePolygons runs, because that call is the one it cuts short.
    own->StopBeforeSurfaces(true);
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

    // The handle is a plain C resource with no guard, so each exit from here on has to finish it
    // by hand.
    GEOSContextHandle_t geos = GEOS_init_r();
    std::vector<double> ratios;
    double built = 0.0;
    double delaunay = 0.0;
    LONG nodes = 0;
    LONG allNodes = 0;
    for (auto _ : state) {
        double surfaces = 0.0;
        double triangulations = 0.0;
        // Reset in each iteration so that the printed total is the node count of one pass over the
        // facilities, not of all the passes.
        allNodes = 0;
        for (int32_t k = 0; k < kFacilities; ++k) {
            // Only the surface build lies inside this span; fetching the TIN and triangulating it
            // come after the second clock reading.
            const auto start = std::chrono::steady_clock::now();
            const HRESULT hr = own->BuildFacilitySurface(11 + k);
            surfaces += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ComPtr<ITin> tin;
            // The TIN is fetched before the next facility is built, so it belongs to facility 11 +
            // k. A success code with a null TIN is treated as a failure too.
            if (FAILED(hr) || FAILED(impl->GetTin(tin.GetAddressOf())) || !tin) {
                state.SkipWithError("a surface failed");
                GEOS_finish_r(geos);
                return;
            }
            // Triangulating straight after each build puts both measurements under nearly the same
            // machine load.
            triangulations += TimeDelaunay(geos, tin.Get(), &nodes);
            allNodes += nodes;
        }
        built += surfaces;
        delaunay += triangulations;
        // This divides the two sums over all facilities and does not average ten separate ratios:
        // 0.30 s of surfaces against 0.10 s of triangulation gives 3.0.
        ratios.push_back(surfaces / triangulations);
    }
    GEOS_finish_r(geos);
    // Guards the front() and index reads below, which need at least one finished iteration.
    if (ratios.empty()) {
        return;
    }
    // Sorting puts the minimum first and the median in the middle; with five iterations the median
    // is element 2.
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

// With a fixed count the library does not call the function again with growing counts, which would
// repeat the whole set-up. Its own time per iteration includes the GEOS runs, so the counters are
// what separates the two.
BENCHMARK(BM_AllocationSurfacesPorto)->Unit(benchmark::kMillisecond)->Iterations(5);

// Whole generations, merged and exclusive, for breaks 1, 2 and 3 km, each beside GEOS's Delaunay
// triangulation of the merged TIN's nodes.
void BM_AllocationPolygonsPorto(benchmark::State& state) {
    using namespace meridane;
    ClassObjectMap classMap{kEntries};
    if (FAILED(classMap.Publish())) {
        state.SkipWithError("the generator's classes cannot be published");
        return;
    }

    // The same guard as in the surface benchmark: it must follow classMap, whose reference it
    // keeps, and precede the objects created from the published classes.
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
    // Two alternative inputs for the same generator: one range set per facility for the exclusive
    // run, and a single set for the merged run.
    ComPtr<IObjectArray> perFacility;
    ComPtr<IObjectArray> merged;
    ComPtr<IStringArray> names;
    ComPtr<ILongArray> ids;
    if (FAILED(CreateRunningInstance(CLSID_ObjectArray, &perFacility)) ||
        FAILED(CreateRunningInstance(CLSID_ObjectArray, &merged)) ||
        FAILED(CreateRunningInstance(CLSID_StringArray, &names)) ||
        FAILED(CreateRunningInstance(CLSID_LongArray, &ids))) {
        state.SkipWithError("no arrays");
        return;
    }
    // Appends one set with all three breaks under the given index. False means that an object
    // could not be created or that the set could not be added.
    const auto addRanges = [](IObjectArray* sets, uint32_t index) {
        ComPtr<IPartitionAccumulationRanges> ranges;
        ComPtr<IDoubleArray> values;
        if (FAILED(CreateRunningInstance(CLSID_PartitionAccumulationRanges, &ranges)) ||
            FAILED(CreateRunningInstance(CLSID_DoubleArray, &values))) {
            return false;
        }
        for (const double b : {1000.0, 2000.0, 3000.0}) {
            values->Add(b);
        }
        ranges->SetIndex(index);
        ranges->SetRanges(values.Get());
        return SUCCEEDED(sets->Add(ranges.Get()));
    };
    for (int32_t k = 0; k < kFacilities; ++k) {
        facilities.push_back({1 + (17 + k * stride) % model.JunctionCount(), 11 + k});
        if (!addRanges(perFacility.Get(), static_cast<uint32_t>(11 + k))) {
            state.SkipWithError("no ranges");
            return;
        }
        names->Add(HxCore::BString(u"Facility"));
        ids->Add(11 + k);
    }
    // The merged run has one set for all facilities together, so it is added once, outside the
    // loop, under an all-ones index instead of a facility number.
    if (!addRanges(merged.Get(), 0xFFFFFFFFu)) {
        state.SkipWithError("no ranges");
        return;
    }
    const host::testing::EdgeWeights weights = host::testing::ReadEdgeWeights(model, "Weight");
    const auto costs = host::testing::FacilityCosts(model, weights, facilities, true);
    // The expansion goes to 3000, the largest break, so a single traversal serves all three rings
    // of both kinds of run.
    if (FAILED(traversal->Write(host::testing::ExpansionRows(model, weights, facilities, costs, 3000.0, true),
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
    const HxCore::BString attr(u"Attr_Minutes");
    const HxCore::BString cumul(u"Cumul_Minutes");
    const HxCore::BString facility(u"FacilityID");
    const HxCore::BString output(u"AllocationPolygons");
    ComPtr<IGPMessages> messages = host::testing::NewMessageList();
    // Runs one complete generation and returns its seconds, or -1.0 on failure. Since no duration
    // is negative, the callers need only test the sign.
    const auto generate = [&](bool mergeAll, LONG* count) {
        ComPtr<IEnumAllocationPolygon> polygons;
        VARIANT_BOOL partial = VARIANT_FALSE;
        const auto start = std::chrono::steady_clock::now();
        // The merge flag, the facility field and the range sets change together: a merged run
        // passes no facility field and the single set, an exclusive run passes the field and one
        // set per facility.
        const HRESULT hr = generator->GeneratePolygons(
            traversal->Result(), attr, cumul, VARIANT_FALSE, mergeAll ? VARIANT_TRUE : VARIANT_FALSE,
            mergeAll ? nullptr : facility.Get(), 100.0, names.Get(), ids.Get(),
            mergeAll ? merged.Get() : perFacility.Get(), VARIANT_TRUE, VARIANT_FALSE, nullptr, nullptr,
            messages.Get(), output, output, 0.0, &partial, polygons.GetAddressOf());
        // The span closes before the polygons are counted, so reading the enumerator is not
        // charged to the generator.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        *count = 0;
        // The code is printed here because the caller sees only -1.0 and reports a general
        // message.
        if (FAILED(hr)) {
            std::printf("generation failed: 0x%08X\n", static_cast<unsigned>(hr));
        }
        if (SUCCEEDED(hr) && polygons) {
            polygons->GetCount(count);
        }
        return FAILED(hr) ? -1.0 : seconds;
    };

    GEOSContextHandle_t geos = GEOS_init_r();
    std::vector<double> mergedRatios;
    std::vector<double> exclusiveRatios;
    double mergedTime = 0.0;
    double exclusiveTime = 0.0;
    LONG nodes = 0;
    LONG mergedCount = 0;
    LONG exclusiveCount = 0;
    for (auto _ : state) {
        const double m = generate(true, &mergedCount);
        ComPtr<ITin> tin;
        // The TIN is taken after the merged run and before the exclusive one, so that GEOS gets
        // the nodes of the merged surface.
        if (m < 0.0 || FAILED(impl->GetTin(tin.GetAddressOf())) || !tin) {
            state.SkipWithError("a merged generation failed");
            GEOS_finish_r(geos);
            return;
        }
        const double triangulation = TimeDelaunay(geos, tin.Get(), &nodes);
        const double e = generate(false, &exclusiveCount);
        if (e < 0.0) {
            state.SkipWithError("an exclusive generation failed");
            GEOS_finish_r(geos);
            return;
        }
        mergedTime += m;
        exclusiveTime += e;
        // One triangulation is the divisor for both runs of the iteration, which makes the two
        // ratios directly comparable.
        mergedRatios.push_back(m / triangulation);
        exclusiveRatios.push_back(e / triangulation);
    }
    GEOS_finish_r(geos);
    // Both ratio vectors grow in the same step, so testing one of them covers both.
    if (mergedRatios.empty()) {
        return;
    }
    // The vectors are sorted independently, so afterwards equal positions no longer mean the same
    // iteration.
    std::sort(mergedRatios.begin(), mergedRatios.end());
    std::sort(exclusiveRatios.begin(), exclusiveRatios.end());
    const double iterations = static_cast<double>(mergedRatios.size());
    state.counters["merged_ratio_min"] = mergedRatios.front();
    state.counters["exclusive_ratio_min"] = exclusiveRatios.front();
    // Times are means over the iterations, whereas the polygon and node counts are those of the
    // last one.
    std::printf(
        "Polygons at 1, 2, 3 km of %d porto facilities: merged %.4f s (%ld polygons), exclusive %.4f s "
        "(%ld); "
        "GEOS Delaunay of the merged TIN's %ld nodes: merged min %.2fx median %.2fx, exclusive min %.2fx "
        "median %.2fx\n",
        kFacilities, mergedTime / iterations, static_cast<long>(mergedCount), exclusiveTime / iterations,
        static_cast<long>(exclusiveCount), static_cast<long>(nodes), mergedRatios.front(),
        mergedRatios[mergedRatios.size() / 2], exclusiveRatios.front(),
        exclusiveRatios[exclusiveRatios.size() / 2]);
}

BENCHMARK(BM_AllocationPolygonsPorto)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
