// One OR-Library p-median instance solved as minimize weighted impedance: the instance's network (one
// junction per vertex, on a circle, a repeated edge taking its last cost), a facility and a unit-weight
// demand point on every vertex, the default 128 iterations. Prints n, p, the objective, its gap to the
// published optimum, and the inputs-and-OD, edit and search seconds.
//
//     pmedian INSTANCE     (a path to pmedK.txt; pmedopt.txt beside it gives the optimum)

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/interfaces/host_guids.h"
#include "host/model/NetworkBuilder.h"
#include "platform/com/bstr.h"
#include "platform/com/errorinfo.h"
#include "platform/com/testing.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/module.h"
#include "platform/text/utf.h"

#include "com/ClassFactory.h"
#include "com/Module.h"
#include "com/clsids.h"
#include "locationallocation/TQLocationAllocationSolver.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "solver/TQAttributeParameterValue.h"
#include "solver/TQAttributeParameterValueArray.h"
#include "solver/TQNavigator.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "tools/CommandOptions.h"
#include "tools/PointLoader.h"
#include "tools/PointTable.h"
#include "tools/SolverSettings.h"

namespace {

using meridane::ClassFactory;
using platform::com::testing::ScopedClassRegistration;

struct PMedianInstance {
    int vertices = 0;
    int p = 0;
    std::map<std::pair<int, int>, double> edges;
};

void Anchor() {}

// The program's module attached as the library's own attach does, so that its string table gives the
// solver's texts (domain names, messages).
struct ModuleAttachment {
    ModuleAttachment() : module(platform::os::ModuleOfAddress(reinterpret_cast<const void*>(&Anchor))) {
        meridane::ModuleMain(module, meridane::DLL_PROCESS_ATTACH);
    }

    ~ModuleAttachment() { meridane::ModuleMain(module, meridane::DLL_PROCESS_DETACH); }

    HMODULE module;
};

template <typename T>
HRESULT CreateLibraryObject(IUnknown* outer, REFIID iid, void** object) {
    static IClassFactory* const factory = ClassFactory<T>::Create();
    return factory->CreateInstance(outer, iid, object);
}

// The thread's error text, taken.
std::string ThreadErrorText() {
    ComPtr<IErrorInfo> info;
    BSTR text = nullptr;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK || !info || FAILED(info->GetDescription(&text))) {
        return {};
    }
    HxCore::BString description;
    description.Attach(text);
    return platform::text::ToUtf8(description.View());
}

std::optional<PMedianInstance> ReadInstance(const std::filesystem::path& path, std::string* error) {
    std::ifstream in(path);
    PMedianInstance instance;
    long long edges = 0;
    if (!(in >> instance.vertices >> edges >> instance.p) || instance.vertices < 1 || instance.p < 1 ||
        instance.p > instance.vertices || edges < 0) {
        *error = "the first line is not n m p";
        return std::nullopt;
    }
    for (long long k = 0; k < edges; ++k) {
        int i = 0;
        int j = 0;
        double cost = 0.0;
        if (!(in >> i >> j >> cost) || i < 1 || j < 1 || i > instance.vertices || j > instance.vertices ||
            cost < 0.0) {
            *error = "edge " + std::to_string(k + 1) + " is not i j cost within the vertices";
            return std::nullopt;
        }
        instance.edges[{std::min(i, j), std::max(i, j)}] = cost;
    }
    return instance;
}

double Optimum(const std::filesystem::path& table, const std::string& name) {
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        double value = 0.0;
        if (fields >> key >> value && key == name) {
            return value;
        }
    }
    return NAN;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace meridane;
    using namespace meridane::tools;
    if (argc != 2) {
        std::fprintf(stderr, "usage: pmedian INSTANCE\n");
        return 2;
    }
    const std::filesystem::path path = argv[1];
    std::string error;
    const std::optional<PMedianInstance> instance = ReadInstance(path, &error);
    if (!instance) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const double optimum = Optimum(path.parent_path() / "pmedopt.txt", path.stem().string());
    host::NetworkBuilder b("PMedian");
    const int32_t streets = b.AddSource("Streets", host::SourceType::EdgeFeatures);
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    const double radius = 100000.0;
    std::vector<std::pair<double, double>> points;
    for (int v = 1; v <= instance->vertices; ++v) {
        const double angle = 2.0 * 3.14159265358979323846 * (v - 1) / instance->vertices;
        points.emplace_back(radius * std::cos(angle), radius * std::sin(angle));
        b.AddJunction(points.back().first, points.back().second);
    }
    for (const auto& [ends, cost] : instance->edges) {
        if (ends.first != ends.second) {
            host::EdgeSpec edge;
            edge.fromJunction = ends.first;
            edge.toJunction = ends.second;
            edge.sourceId = streets;
            edge.values = {{minutes, cost, cost}};
            b.AddEdge(std::move(edge));
        }
    }
    host::NetworkResult built = b.Build();
    if (!built.ok()) {
        std::fprintf(stderr, "%s: the network cannot be built: %s\n", argv[1], built.error.message.c_str());
        return 1;
    }
    StartHost();
    static const ModuleAttachment attachment;
    const ScopedClassRegistration registrations[] = {
        {CLSID_TQSolverConfiguration, CreateLibraryObject<TQSolverConfiguration>},
        {CLSID_TQODCostMatrixSolver, CreateLibraryObject<TQODCostMatrixSolver>},
        {CLSID_TQODCostMatrixResult,
         CreateLibraryObject<TQODCostMatrixResult>,
         {CLSID_TQODCostMatrixResult,
          u"zantMeridane.TQODCostMatrixResult.1",
          {},
          u"TQODCostMatrixResult",
          {}}},
        {CLSID_TransactionInSnapshotIsolationMode, CreateLibraryObject<TransactionInSnapshotIsolationMode>},
        {CLSID_TQNavigator, CreateLibraryObject<TQNavigator>},
        {CLSID_TQAttributeParameterValue, CreateLibraryObject<TQAttributeParameterValue>},
        {CLSID_TQAttributeParameterValueArray, CreateLibraryObject<TQAttributeParameterValueArray>},
    };
    for (const ScopedClassRegistration& registration : registrations) {
        if (FAILED(registration.Result())) {
            std::fprintf(stderr, "the library classes cannot be registered\n");
            return 1;
        }
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pmedian-" + path.stem().string());
    std::filesystem::create_directories(folder);
    {
        std::ofstream csv(folder / "vertices.csv");
        csv << "Name,X,Y\n";
        csv.precision(17);
        for (size_t v = 0; v < points.size(); ++v) {
            csv << "V" << v + 1 << "," << points[v].first << "," << points[v].second << "\n";
        }
    }
    const PointTable vertices = ReadPointTable(folder / "vertices.csv", {});
    ComPtr<INetworkDataset> dataset = PublishNetwork(std::move(built.network), "pmedian");
    ComPtr<ITQSolver> solver;
    ComPtr<ISolveContext> context;
    ComPtr<IGPMessages> messages;
    HRESULT hr = CreateLibraryObject<TQLocationAllocationSolver>(
        nullptr, ITQSolver::kIid, reinterpret_cast<void**>(solver.GetAddressOf()));
    TQLocationAllocationSolver* const la =
        SUCCEEDED(hr) ? TQLocationAllocationSolver::From(solver.Get()) : nullptr;
    if (la) {
        hr = la->put_ImpedanceAttributeName(HxCore::BString(u"Minutes"));
    }
    if (SUCCEEDED(hr)) {
        hr = la->put_NumberFacilitiesToLocate(instance->p);
    }
    if (SUCCEEDED(hr)) {
        hr = la->BuildContext(dataset.Get(), HxCore::BString(u"LA"), TQSolver::kCurrentSchemaVersion,
                              VARIANT_FALSE, context.GetAddressOf());
    }
    if (SUCCEEDED(hr)) {
        hr = platform::com::CreateRunning(CLSID_GPMessages, &messages);
    }
    if (FAILED(hr) || !la) {
        std::fprintf(stderr, "the solver or its context cannot be made (0x%08X: %s)\n",
                     static_cast<unsigned>(hr), ThreadErrorText().c_str());
        return 1;
    }
    std::FILE* quiet = std::fopen("/dev/null", "w");
    LoadPoints(context.Get(), u"Facilities", vertices, nullptr, quiet);
    LoadPoints(context.Get(), u"DemandPoints", vertices, nullptr, quiet);
    std::fclose(quiet);
    std::filesystem::remove_all(folder);
    VARIANT_BOOL partial = VARIANT_FALSE;
    // The output is not built yet: a solve whose optimisation succeeded ends with E_NOTIMPL.
    hr = solver->Solve(context.Get(), messages.Get(), nullptr, &partial);
    if (hr != E_NOTIMPL) {
        std::fprintf(stderr, "the solve failed (0x%08X: %s)\n", static_cast<unsigned>(hr),
                     ThreadErrorText().c_str());
        return 1;
    }
    const double objective = la->Objective();
    std::printf("%s n %d p %d objective %.0f optimum %.0f gap %.3f%% od %.3f s edit %.3f s search %.3f s\n",
                path.stem().string().c_str(), instance->vertices, instance->p, objective, optimum,
                (objective - optimum) / optimum * 100.0, la->ODTime(), la->EditTime(),
                la->Statistics().totalTime);
    return 0;
}
