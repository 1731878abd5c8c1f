// The internal OD cost matrix of a VRP solve on Porto, 5 depots and 1,000 orders at junctions, against the
// OD cost matrix solver alone on the same 1,005 points. The VRP side is the whole input driver (loading the
// rows, inserting them into the inner problem, its locate step, the statuses copied back, the matrix solve
// and the node ids); the OD side is one solve of a context whose origins and destinations are the points.
// Porto's DIMACS weights are read as minutes.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/model/DimacsParser.h"
#include "platform/com/classregistry.h"
#include "platform/com/testing.h"
#include "platform/hxcore/string.h"
#include "platform/os/module.h"
#include "platform/text/utf.h"

#include "bench/host/RoadData.h"
#include "com/ClassFactory.h"
#include "com/Module.h"
#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "route/TQRouteSolver.h"
#include "solver/TQNavigator.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "solver/interfaces/od_cost_matrix.h"
#include "tests/support/ContextFixture.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/solver/ODImpedanceCalc.h"
#include "vrp/solver/TQVRPResult.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {
namespace {

constexpr int32_t kDepots = 5;
constexpr int32_t kOrders = 1000;

// A library object made by the class factory of its class.
template <typename T>
HRESULT CreateLibraryObject(IUnknown* outer, REFIID iid, void** object) {
    static IClassFactory* const factory = ClassFactory<T>::Create();
    return factory->CreateInstance(outer, iid, object);
}

// Registered for the life of the process.
template <typename T>
void Register(REFCLSID clsid) {
    const auto* registration =
        new platform::com::testing::ScopedClassRegistration(clsid, CreateLibraryObject<T>);
    if (FAILED(registration->Result())) {
        std::abort();
    }
}

// Porto with Minutes, the library classes the solves create, and the points: junctions spread over the
// network by a fixed stride.
struct Setup {
    std::shared_ptr<const host::NetworkModel> model;
    std::vector<host::testing::NamedPoint> depots;
    std::vector<host::testing::NamedPoint> orders;
    std::vector<std::u16string> names;
    std::string error;
};

const Setup& Shared() {
    static Setup* made = [] {
        auto* setup = new Setup;
        host::bench::RoadFiles files;
        if (!host::bench::FindRoadFiles(&files, &setup->error)) {
            return setup;
        }
        // The program stands as the library's module: raised errors take the texts of its string table.
        ModuleMain(platform::os::ModuleOfAddress(reinterpret_cast<const void*>(&Shared)), DLL_PROCESS_ATTACH);
        if (!std::getenv("MERIDANE_HOME")) {
            setenv("MERIDANE_HOME", MERIDANE_BUILD_DIR, 0);
        }
        host::DimacsOptions options;
        options.costAttribute = "Minutes";
        options.costUnits = host::Units::Minutes;
        host::NetworkResult roads = host::LoadDimacsFiles(files.graph, files.coordinates, options);
        if (!roads.ok() || FAILED(host::RegisterClasses())) {
            setup->error = "the road network cannot be loaded";
            return setup;
        }
        Register<TQSolverConfiguration>(CLSID_TQSolverConfiguration);
        Register<TQVRPResult>(CLSID_TQVRPResult);
        Register<TQODCostMatrixResult>(CLSID_TQODCostMatrixResult);
        Register<TQODCostMatrixSolver>(CLSID_TQODCostMatrixSolver);
        Register<TQRouteSolver>(CLSID_TQRouteSolver);
        Register<TransactionInSnapshotIsolationMode>(CLSID_TransactionInSnapshotIsolationMode);
        Register<TQNavigator>(CLSID_TQNavigator);
        setup->model = std::move(roads.network);
        const int32_t junctions = setup->model->JunctionCount();
        const int32_t stride = junctions / (kDepots + kOrders);
        setup->names.reserve(kDepots + kOrders);
        for (int32_t i = 0; i < kDepots + kOrders; ++i) {
            const auto& junction = setup->model->JunctionAt(1 + i * stride);
            setup->names.push_back((i < kDepots ? u"D" : u"O") +
                                   platform::text::FromUtf8(std::to_string(i + 1)));
            (i < kDepots ? setup->depots : setup->orders)
                .push_back({setup->names.back(), junction.x, junction.y});
        }
        return setup;
    }();
    return *made;
}

ComPtr<ITable> ContextClass(ISolveContext* context, std::u16string_view name) {
    ComPtr<IClassContainer> classes;
    ComPtr<IUnknown> found;
    ComPtr<ITable> table;
    if (FAILED(context->get_Classes(classes.GetAddressOf())) ||
        FAILED(classes->get_ClassByName(HxCore::BString(name), found.GetAddressOf())) || !found ||
        FAILED(found->QueryInterface(IID_PPV_ARGS(table.GetAddressOf())))) {
        std::abort();
    }
    return table;
}

void Place(host::testing::ContextFixture& network,
           ISolveContext* context,
           std::u16string_view className,
           const std::vector<host::testing::NamedPoint>& points) {
    const ComPtr<ITable> table = ContextClass(context, className);
    if (FAILED(host::testing::ContextFixture::InsertPoints(table.Get(), points, nullptr)) ||
        FAILED(network.LocateRows(table.Get(), nullptr))) {
        std::abort();
    }
}

void BM_VRPInternalODMatrix(benchmark::State& state) {
    const Setup& setup = Shared();
    if (!setup.model) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    std::unique_ptr<host::testing::ContextFixture> network;
    if (const HRESULT hr = host::testing::ContextFixture::Create(setup.model, u"Porto", u"Roads", &network);
        FAILED(hr)) {
        static char text[64];
        std::snprintf(text, sizeof(text), "the context cannot be made: 0x%08X", static_cast<unsigned>(hr));
        state.SkipWithError(text);
        return;
    }
    ComPtr<ITQSolverImpl> object;
    ComPtr<ISolveContext> context;
    ComPtr<IGPMessages> messages;
    ComPtr<ITQSolverDefinition> vrpDefinition;
    if (FAILED(CreateLibraryObject<TQVRPSolver>(nullptr, ITQSolverImpl::kIid,
                                                reinterpret_cast<void**>(object.GetAddressOf()))) ||
        FAILED(object->QueryInterface(IID_PPV_ARGS(vrpDefinition.GetAddressOf()))) ||
        FAILED(vrpDefinition->put_ImpedanceAttributeName(HxCore::BString(u"Minutes"))) ||
        FAILED(
            HxCreateInstance(CLSID_GPMessages, nullptr, CLSCTX_ALL, IID_PPV_ARGS(messages.GetAddressOf())))) {
        std::abort();
    }
    if (const HRESULT hr = object->BuildContext(network->Dataset(), HxCore::BString(u"VRP"), 202,
                                                VARIANT_TRUE, context.GetAddressOf());
        FAILED(hr)) {
        static char text[64];
        std::snprintf(text, sizeof(text), "the VRP context cannot be built: 0x%08X",
                      static_cast<unsigned>(hr));
        state.SkipWithError(text);
        return;
    }
    ComPtr<ITQSolver> publicSolver;
    if (FAILED(object->QueryInterface(IID_PPV_ARGS(publicSolver.GetAddressOf())))) {
        std::abort();
    }
    TQVRPSolver* const vrp = TQVRPSolver::From(publicSolver.Get());
    Place(*network, context.Get(), u"Depots", setup.depots);
    Place(*network, context.Get(), u"Orders", setup.orders);
    {
        const ComPtr<ITable> routes = ContextClass(context.Get(), u"Routes");
        ComPtr<IRow> row;
        LONG name = -1;
        LONG start = -1;
        if (FAILED(routes->CreateRow(row.GetAddressOf())) ||
            FAILED(routes->FindField(HxCore::BString(u"Name"), &name)) ||
            FAILED(routes->FindField(HxCore::BString(u"StartDepotName"), &start)) ||
            FAILED(row->put_Value(name, HxCore::Variant(u"R"))) ||
            FAILED(row->put_Value(start, HxCore::Variant(u"D1"))) || FAILED(row->Store())) {
            std::abort();
        }
    }
    VARIANT_BOOL valid = VARIANT_FALSE;
    if (FAILED(vrp->BindVRPClasses(context.Get())) ||
        FAILED(vrp->BeginSolve(context.Get(), messages.Get(), nullptr)) ||
        FAILED(vrp->ValidateVRPSettings(context.Get(), &valid)) || !valid ||
        FAILED(vrp->SetSpatialUnitFactor(context.Get()))) {
        std::abort();
    }
    for (auto _ : state) {
        state.PauseTiming();
        // A new inner problem each time: the context keeps no result between the runs.
        if (FAILED(vrp->PrepareInternalContexts(context.Get()))) {
            std::abort();
        }
        VRP::Folder folder(VRP::Folder::kPlanar, 1, 0, nullptr);
        TQVRPSolver::RouteCalculators calculators;
        bool leftOut = false;
        state.ResumeTiming();
        if (FAILED(vrp->ProcessTQClasses(&folder, &leftOut, &calculators))) {
            state.SkipWithError("the input driver failed");
            return;
        }
    }
    state.counters["points"] = kDepots + kOrders;
}

void BM_ODCostMatrixSolverAlone(benchmark::State& state) {
    const Setup& setup = Shared();
    if (!setup.model) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    std::unique_ptr<host::testing::ContextFixture> network;
    if (FAILED(host::testing::ContextFixture::Create(setup.model, u"Porto", u"Roads", &network))) {
        std::abort();
    }
    ComPtr<ITQSolverImpl> object;
    ComPtr<ISolveContext> context;
    ComPtr<IGPMessages> messages;
    ComPtr<ITQSolverDefinition> definition;
    ComPtr<ITQODCostMatrixSolver2> od;
    if (FAILED(CreateLibraryObject<TQODCostMatrixSolver>(nullptr, ITQSolverImpl::kIid,
                                                         reinterpret_cast<void**>(object.GetAddressOf()))) ||
        FAILED(object->BuildContext(network->Dataset(), HxCore::BString(u"OD"),
                                    TQSolver::kCurrentSchemaVersion, VARIANT_FALSE,
                                    context.GetAddressOf())) ||
        FAILED(
            HxCreateInstance(CLSID_GPMessages, nullptr, CLSCTX_ALL, IID_PPV_ARGS(messages.GetAddressOf()))) ||
        FAILED(object->QueryInterface(IID_PPV_ARGS(definition.GetAddressOf()))) ||
        FAILED(object->QueryInterface(IID_PPV_ARGS(od.GetAddressOf()))) ||
        FAILED(definition->put_ImpedanceAttributeName(HxCore::BString(u"Minutes"))) ||
        FAILED(definition->put_IgnoreInvalidLocations(VARIANT_TRUE)) || FAILED(od->put_MatrixResultType(1)) ||
        FAILED(od->put_PopulateODLines(VARIANT_FALSE)) || FAILED(od->put_OutputLines(0))) {
        std::abort();
    }
    std::vector<host::testing::NamedPoint> points = setup.depots;
    points.insert(points.end(), setup.orders.begin(), setup.orders.end());
    Place(*network, context.Get(), u"Origins", points);
    Place(*network, context.Get(), u"Destinations", points);
    ComPtr<ITQSolver> publicSolver;
    if (FAILED(object->QueryInterface(IID_PPV_ARGS(publicSolver.GetAddressOf())))) {
        std::abort();
    }
    for (auto _ : state) {
        VARIANT_BOOL partial = VARIANT_FALSE;
        if (FAILED(publicSolver->Solve(context.Get(), messages.Get(), nullptr, &partial))) {
            state.SkipWithError("the OD solve failed");
            return;
        }
    }
    state.counters["points"] = kDepots + kOrders;
}

BENCHMARK(BM_VRPInternalODMatrix)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_ODCostMatrixSolverAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace
}  // namespace meridane
