// The TIN service-area polygons of all facilities merged on porto: the records of the network search of 10
// facilities (drawn as in the search benchmark) to 3.6 km, made once, then the merged generation with breaks
// of 1, 2 and 3 km (TIN, densification, contours, rows), alternating in the same run with GEOS's Delaunay
// triangulation of the merged TIN's nodes. Prints both times and their ratio (min and median).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <geos_c.h>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/network.h"
#include "platform/hxcore/string.h"

#include "bench/host/RoadData.h"
#include "com/ClassObjectMap.h"
#include "com/clsids.h"
#include "com/utilities.h"
#include "servicearea/ServiceAreaHierarchicalSearch.h"
#include "servicearea/tin/TinInMemoryFeatureClass.h"
#include "servicearea/tin/TinServiceAreaPolygonGenerator.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/SchemaBuilder.h"

namespace {

// Compares the time to generate merged polygons with that of a bare Delaunay triangulation of the
// same points. An unmeasured setup publishes the contour class, opens the network, runs one search
// and adds an output class; the search records, source arrays and break table are then shared by
// the iterations. An iteration copies the records, times the generator, reads the nodes back from
// the TIN it left, times GEOS on them and deletes the rows written. A failing setup step skips the
// benchmark with a message, and after the loop the totals become counters and one printed line.
constexpr int kFacilities = 10;
// Equals the largest break. The search runs to 1.2 * 3000 = 3600 m and the loop passes the same
// 1.2 to the generator as breakFactor, so these values have to change together.
constexpr double kReach = 3000.0;

// The class into which the TIN extracts its contours, created by CLSID as the generator creates it.
const meridane::ClassObjectMapEntry kEntries[] = {
    meridane::ClassEntry<meridane::TinInMemoryFeatureClass>(meridane::CLSID_TinInMemoryFeatureClass,
                                                            u"TinInMemoryFeatureClass"),
    {},
};

// The two compared spans are taken with steady_clock inside the loop, because the benchmark's own
// time per iteration also covers copying the records, reading the nodes and deleting the rows. The
// counters, not that time, carry the comparison.
void BM_TinPolygonsMergedPorto(benchmark::State& state) {
    using namespace meridane;
    ClassObjectMap classMap{kEntries};
    if (FAILED(classMap.Publish())) {
        state.SkipWithError("the in-memory contour class cannot be published");
        return;
    }

    // Created only after Publish succeeded, and it covers the early returns below. Locals are
    // destroyed in reverse order, so the fixture, records and tables declared later are gone
    // before Revoke runs, while the map itself still exists.
    struct Revoke {
        ClassObjectMap& map;

        ~Revoke() { map.Revoke(); }
    } revoke{classMap};

    std::string error;
    const std::shared_ptr<const host::NetworkModel> network = host::bench::LevelledRoadNetwork(false, &error);
    if (!network) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::unique_ptr<host::testing::ContextFixture> fixture;
    if (FAILED(host::testing::ContextFixture::Create(network, u"ServiceArea", u"Porto", &fixture))) {
        state.SkipWithError("the context cannot be made");
        return;
    }
    INetworkDataset* dataset = fixture->Dataset();
    // The fixed seed repeats the same draws from run to run. Two draws may name the same junction,
    // which then stands for two facilities with different Index values.
    std::mt19937 draw(3);
    std::uniform_int_distribution<int32_t> junction(1, network->JunctionCount());
    HeapArray<solver::SearchLocation> facilities;
    for (int i = 0; i < kFacilities; ++i) {
        solver::SearchLocation f;
        f.ElementType = solver::SearchLocation::kJunction;
        f.ElementEID = junction(draw);
        f.Index = i + 1;
        f.SideAlong = f.SideAgainst = 1;
        f.Cutoff = 1.2 * kReach;
        if (!facilities.append(f)) {
            state.SkipWithError("no memory for the facilities");
            return;
        }
    }
    ComPtr<INetwork> net;
    ComPtr<IForwardStar> star;
    ComPtr<INetworkAttribute> oneway;
    ComPtr<IGeoDataset> geo;
    ComPtr<ISpatialReference> reference;
    // The order matters: net has to exist before it can make the star, and the Oneway attribute
    // before the star can take it as a restriction. The first failure stops the chain, so no later
    // call uses a pointer that was not filled.
    if (FAILED(dataset->QueryInterface(IID_PPV_ARGS(net.GetAddressOf()))) ||
        FAILED(net->CreateForwardStar(star.GetAddressOf())) ||
        FAILED(dataset->get_AttributeByName(HxCore::BString(u"Oneway"), oneway.GetAddressOf())) ||
        FAILED(star->AddRestrictionAttribute(oneway.Get())) ||
        FAILED(dataset->QueryInterface(IID_PPV_ARGS(geo.GetAddressOf()))) ||
        FAILED(geo->get_SpatialReference(reference.GetAddressOf()))) {
        state.SkipWithError("the network cannot be searched");
        return;
    }
    PagedTable<ServiceAreaSearchRecord> records;
    {
        // The inner scope destroys the search object before the measured loop; records, declared
        // outside, carries the result on.
        ServiceAreaHierarchicalSearch search;
        if (FAILED(search.Search(facilities, network->AttributeIdBase(), -1, -1, nullptr, 2, 1.2 * kReach, {},
                                 {}, star.Get(), 0, 0, 16, 2000, nullptr, nullptr, 0, &records))) {
            state.SkipWithError("the search failed");
            return;
        }
    }
    ComPtr<IObjectArray> classes;
    ComPtr<ILongArray> ids;
    LONG sources = 0;
    if (FAILED(CreateRunningInstance(CLSID_ObjectArray, &classes)) ||
        FAILED(CreateRunningInstance(CLSID_LongArray, &ids)) || FAILED(dataset->get_SourceCount(&sources))) {
        state.SkipWithError("no arrays");
        return;
    }
    for (LONG i = 0; i < sources; ++i) {
        ComPtr<INetworkSource> source;
        ComPtr<IFeatureClass> featureClass;
        LONG type = 0;
        LONG id = 0;
        if (SUCCEEDED(dataset->get_Source(i, source.GetAddressOf())) &&
            SUCCEEDED(source->get_ElementType(&type)) && type == host::ElementTypeCode::kEdge &&
            SUCCEEDED(source->get_ID(&id)) &&
            SUCCEEDED(source->get_FeatureClass(featureClass.GetAddressOf()))) {
            // Both arrays grow together, and only once the ID and the class have both been read,
            // so position i in ids belongs to position i in classes. A source that is not an edge
            // source, or fails one of the calls, is left out of both.
            classes->Add(featureClass.Get());
            ids->Add(id);
        }
    }
    ComPtr<ITable> table;
    ComPtr<IFeatureClass> output;
    // The field names must match those in the FindField calls of the loop, which turn them into
    // indexes for the generator.
    if (FAILED(fixture->AddClass(
            host::testing::MakeDefinition(u"SAPolygons", CLSID_Feature, host::ShapeType::kPolygon,
                                          {{u"FacilityID", host::FieldType::kInteger},
                                           {u"Name", host::FieldType::kString},
                                           {u"FromBreak", host::FieldType::kDouble},
                                           {u"ToBreak", host::FieldType::kDouble}})
                .Get(),
            table.GetAddressOf())) ||
        FAILED(table->QueryInterface(IID_PPV_ARGS(output.GetAddressOf())))) {
        state.SkipWithError("no output class");
        return;
    }
    const std::vector<double> breakValues = {1000.0, 2000.0, 3000.0};
    ElementIdHashTable<FacilityBreakList> breaks;
    ElementIdHashTable<std::u16string_view> names;
    // The count 3 is written by hand and has to equal the size of breakValues. The list is given a
    // pointer to that vector's storage, so the vector is declared first and outlives the table.
    breaks.set(kAllFacilitiesKey, FacilityBreakList{3, breakValues.data()});

    // Released by GEOS_finish_r after the loop, so nothing in between may return; a failing
    // iteration leaves with break instead.
    GEOSContextHandle_t geos = GEOS_init_r();
    std::vector<double> ratios;
    double generation = 0.0;
    double delaunay = 0.0;
    LONG nodes = 0;
    for (auto _ : state) {
        // Generate takes a non-const pointer, so each iteration works on its own copy and the
        // search's records stay as they were. The copy is made before the clock starts.
        PagedTable<ServiceAreaSearchRecord> list;
        for (uint32_t i = 0; i < records.count(); ++i) {
            static_cast<void>(list.append(records[i]));
        }
        TinServiceAreaPolygonGenerator generator;
        TinServiceAreaPolygonGenerator::Inputs in;
        in.spatialReference = reference.Get();
        in.edgeSourceClasses = classes.Get();
        in.edgeSourceIds = ids.Get();
        in.mode = TinServiceAreaPolygonGenerator::kMerged;
        in.polygonClass = output.Get();
        output->FindField(HxCore::BString(u"FacilityID"), &in.facilityIdField);
        output->FindField(HxCore::BString(u"FromBreak"), &in.fromBreakField);
        output->FindField(HxCore::BString(u"ToBreak"), &in.toBreakField);
        output->FindField(HxCore::BString(u"Name"), &in.nameField);
        in.breakFactor = 1.2;
        in.facilityNames = &names;
        in.facilityBreaks = &breaks;
        const auto start = std::chrono::steady_clock::now();
        // Initialize belongs to the measured span. A result other than S_OK, even a success code
        // such as S_FALSE, counts as a failure and Generate is not called.
        const HRESULT hr = generator.Initialize(in) == S_OK ? generator.Generate(&list) : E_FAIL;
        const double generated =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Held as a raw pointer and used only within the iteration, while the generator is in
        // scope.
        ITin* tin = generator.LastTin();
        if (FAILED(hr) || !tin) {
            state.SkipWithError("the generation failed");
            break;
        }
        // The merged TIN's nodes, triangulated by GEOS.
        tin->get_NodeCount(&nodes);
        // One slot per TIN node, though hidden nodes are skipped below; used counts the slots
        // really filled.
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(geos, static_cast<unsigned>(nodes), 2);
        unsigned used = 0;
        for (LONG i = 0; i < nodes; ++i) {
            ComPtr<ITinNode> node;
            VARIANT_BOOL hidden = VARIANT_TRUE;
            double x = 0.0, y = 0.0, z = 0.0;
            if (tin->GetNode(i, node.GetAddressOf()) == S_OK && SUCCEEDED(node->get_IsHidden(&hidden)) &&
                hidden == VARIANT_FALSE && SUCCEEDED(node->QueryCoords(&x, &y, &z))) {
                GEOSCoordSeq_setXY_r(geos, sequence, used++, x, y);
            }
        }
        // Fills the slots left by skipped nodes with the first point. With 1000 nodes and 996
        // visible, slots 996 to 999 repeat slot 0; repeated points add no vertex to the
        // triangulation.
        for (unsigned i = used; i < static_cast<unsigned>(nodes); ++i) {
            double x = 0.0, y = 0.0;
            GEOSCoordSeq_getXY_r(geos, sequence, 0, &x, &y);
            GEOSCoordSeq_setXY_r(geos, sequence, i, x, y);
        }
        // The line string only carries the points to GEOS. It takes ownership of the sequence, so
        // destroying points frees both.
        GEOSGeometry* points = GEOSGeom_createLineString_r(geos, sequence);
        const auto begin = std::chrono::steady_clock::now();
        // Tolerance 0.0 snaps no points together, and the last 0 asks for triangles instead of
        // edges.
        GEOSGeometry* triangles = GEOSDelaunayTriangulation_r(geos, points, 0.0, 0);
        const double triangulated =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        GEOSGeom_destroy_r(geos, triangles);
        GEOSGeom_destroy_r(geos, points);
        generation += generated;
        delaunay += triangulated;
        // Dividing within the iteration pairs two times measured close together, so slow drift of
        // the machine affects both sides of a ratio.
        ratios.push_back(generated / triangulated);
        // The rows go before the next generation writes its own.
        ComPtr<ICursor> cursor;
        ComPtr<IRow> row;
        output->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf());
        while (cursor && cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            row->Delete();
        }
    }
    GEOS_finish_r(geos);
    // Empty when the very first iteration failed; front() and the divisions below need at least
    // one entry.
    if (ratios.empty()) {
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    // Counts completed iterations, so the averages hold even if a later one broke off the loop.
    const double iterations = static_cast<double>(ratios.size());
    state.counters["generate_s"] = generation / iterations;
    state.counters["ratio_min"] = ratios.front();
    // The upper middle of the sorted ratios: with 5 iterations, index 2, the third smallest.
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    std::printf(
        "Merged TIN polygons, %d facilities, breaks 1, 2, 3 km, %u records: %.4f s; GEOS Delaunay of the "
        "TIN's %ld "
        "nodes %.4f s; generation / Delaunay: min %.2fx, median %.2fx\n",
        kFacilities, records.count(), generation / iterations, static_cast<long>(nodes),
        delaunay / iterations, ratios.front(), ratios[ratios.size() / 2]);
}

// A fixed count keeps the library from calling the function repeatedly to find one, which would
// redo the network setup and the search.
BENCHMARK(BM_TinPolygonsMergedPorto)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
