// The internal OD cost matrix of a VRP solve on Porto, 5 depots and 1,000 orders at junctions, against the
// OD cost matrix solver alone on the same 1,005 points, in alternating rounds of one run. The VRP side is
// the whole input driver (loading the rows, inserting them into the inner problem, its locate step, the
// statuses copied back, the matrix solve and the node ids); the OD side is one solve of a context whose
// origins and destinations are the points. Porto's DIMACS weights are read as minutes.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// The VRP side: a context with the depots, the orders and one route, bound for a solve; each pass runs the
// input driver on a new inner problem.
struct VRPSide {
    std::unique_ptr<host::testing::ContextFixture> network;
    ComPtr<ITQSolverImpl> object;
    ComPtr<ISolveContext> context;
    ComPtr<IGPMessages> messages;
    TQVRPSolver* vrp = nullptr;

    // Empty, or what failed.
    std::string Open(const Setup& setup) {
        ComPtr<ITQSolverDefinition> definition;
        ComPtr<ITQSolver> publicSolver;
        if (FAILED(host::testing::ContextFixture::Create(setup.model, u"Porto", u"Roads", &network)) ||
            FAILED(CreateLibraryObject<TQVRPSolver>(nullptr, ITQSolverImpl::kIid,
                                                    reinterpret_cast<void**>(object.GetAddressOf()))) ||
            FAILED(object->QueryInterface(IID_PPV_ARGS(definition.GetAddressOf()))) ||
            FAILED(definition->put_ImpedanceAttributeName(HxCore::BString(u"Minutes"))) ||
            FAILED(HxCreateInstance(CLSID_GPMessages, nullptr, CLSCTX_ALL,
                                    IID_PPV_ARGS(messages.GetAddressOf()))) ||
            FAILED(object->BuildContext(network->Dataset(), HxCore::BString(u"VRP"), 202, VARIANT_TRUE,
                                        context.GetAddressOf())) ||
            FAILED(object->QueryInterface(IID_PPV_ARGS(publicSolver.GetAddressOf())))) {
            return "the VRP context cannot be built";
        }
        vrp = TQVRPSolver::From(publicSolver.Get());
        Place(*network, context.Get(), u"Depots", setup.depots);
        Place(*network, context.Get(), u"Orders", setup.orders);
        const ComPtr<ITable> routes = ContextClass(context.Get(), u"Routes");
        ComPtr<IRow> row;
        LONG name = -1;
        LONG start = -1;
        VARIANT_BOOL valid = VARIANT_FALSE;
        if (FAILED(routes->CreateRow(row.GetAddressOf())) ||
            FAILED(routes->FindField(HxCore::BString(u"Name"), &name)) ||
            FAILED(routes->FindField(HxCore::BString(u"StartDepotName"), &start)) ||
            FAILED(row->put_Value(name, HxCore::Variant(u"R"))) ||
            FAILED(row->put_Value(start, HxCore::Variant(u"D1"))) || FAILED(row->Store()) ||
            FAILED(vrp->BindVRPClasses(context.Get())) ||
            FAILED(vrp->BeginSolve(context.Get(), messages.Get(), nullptr)) ||
            FAILED(vrp->ValidateVRPSettings(context.Get(), &valid)) || !valid ||
            FAILED(vrp->SetSpatialUnitFactor(context.Get()))) {
            return "the VRP solve cannot be prepared";
        }
        return {};
    }

    // A new inner problem: the context keeps no result between the passes.
    HRESULT Prepare() { return vrp->PrepareInternalContexts(context.Get()); }

    HRESULT Run() {
        VRP::Folder folder(VRP::Folder::kPlanar, 1, 0, nullptr);
        TQVRPSolver::RouteCalculators calculators;
        bool leftOut = false;
        return vrp->ProcessTQClasses(&folder, &leftOut, &calculators);
    }
};

// The OD side: a context whose origins and destinations are the same points, solved with the settings the
// VRP solver gives its inner solver.
struct ODSide {
    std::unique_ptr<host::testing::ContextFixture> network;
    ComPtr<ITQSolverImpl> object;
    ComPtr<ITQSolver> solver;
    ComPtr<ISolveContext> context;
    ComPtr<IGPMessages> messages;

    std::string Open(const Setup& setup) {
        ComPtr<ITQSolverDefinition> definition;
        ComPtr<ITQODCostMatrixSolver2> od;
        if (FAILED(host::testing::ContextFixture::Create(setup.model, u"Porto", u"Roads", &network)) ||
            FAILED(CreateLibraryObject<TQODCostMatrixSolver>(
                nullptr, ITQSolverImpl::kIid, reinterpret_cast<void**>(object.GetAddressOf()))) ||
            FAILED(object->BuildContext(network->Dataset(), HxCore::BString(u"OD"),
                                        TQSolver::kCurrentSchemaVersion, VARIANT_FALSE,
                                        context.GetAddressOf())) ||
            FAILED(HxCreateInstance(CLSID_GPMessages, nullptr, CLSCTX_ALL,
                                    IID_PPV_ARGS(messages.GetAddressOf()))) ||
            FAILED(object->QueryInterface(IID_PPV_ARGS(definition.GetAddressOf()))) ||
            FAILED(object->QueryInterface(IID_PPV_ARGS(od.GetAddressOf()))) ||
            FAILED(object->QueryInterface(IID_PPV_ARGS(solver.GetAddressOf()))) ||
            FAILED(definition->put_ImpedanceAttributeName(HxCore::BString(u"Minutes"))) ||
            FAILED(definition->put_IgnoreInvalidLocations(VARIANT_TRUE)) ||
            FAILED(od->put_MatrixResultType(1)) || FAILED(od->put_PopulateODLines(VARIANT_FALSE)) ||
            FAILED(od->put_OutputLines(0))) {
            return "the OD context cannot be built";
        }
        std::vector<host::testing::NamedPoint> points = setup.depots;
        points.insert(points.end(), setup.orders.begin(), setup.orders.end());
        Place(*network, context.Get(), u"Origins", points);
        Place(*network, context.Get(), u"Destinations", points);
        return {};
    }

    HRESULT Run() {
        VARIANT_BOOL partial = VARIANT_FALSE;
        return solver->Solve(context.Get(), messages.Get(), nullptr, &partial);
    }
};

double Seconds(std::clock_t from, std::clock_t to) {
    return static_cast<double>(to - from) / CLOCKS_PER_SEC;
}

// Both sides in alternating rounds, so that the load of a shared machine falls on both alike: the minimum
// and median CPU seconds of each and their ratios.
void BM_InternalODAgainstODSolverAlone(benchmark::State& state) {
    const Setup& setup = Shared();
    if (!setup.model) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    VRPSide vrp;
    ODSide od;
    static std::string error;
    if (!(error = vrp.Open(setup)).empty() || !(error = od.Open(setup)).empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int64_t rounds = state.range(0);
    std::vector<double> vrpSeconds;
    std::vector<double> odSeconds;
    for (auto _ : state) {
        for (int64_t round = 0; round < rounds; ++round) {
            if (FAILED(vrp.Prepare())) {
                state.SkipWithError("the inner problem cannot be prepared");
                return;
            }
            std::clock_t start = std::clock();
            if (FAILED(vrp.Run())) {
                state.SkipWithError("the input driver failed");
                return;
            }
            vrpSeconds.push_back(Seconds(start, std::clock()));
            start = std::clock();
            if (FAILED(od.Run())) {
                state.SkipWithError("the OD solve failed");
                return;
            }
            odSeconds.push_back(Seconds(start, std::clock()));
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double vrpMin = *std::min_element(vrpSeconds.begin(), vrpSeconds.end());
    const double odMin = *std::min_element(odSeconds.begin(), odSeconds.end());
    state.counters["vrp_min_s"] = vrpMin;
    state.counters["vrp_median_s"] = median(vrpSeconds);
    state.counters["od_min_s"] = odMin;
    state.counters["od_median_s"] = median(odSeconds);
    state.counters["ratio_min"] = vrpMin / odMin;
    state.counters["ratio_median"] = median(vrpSeconds) / median(odSeconds);
    state.counters["points"] = kDepots + kOrders;
}

BENCHMARK(BM_InternalODAgainstODSolverAlone)->Arg(5)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace meridane
