// The VRP solver's whole solve of each Solomon instance, as rows over an external matrix of its distances
// in seconds and metres, against the engine's Solomon program on the same problem (SolomonSetup with the
// solver's terms: its set-up and run), in alternating rounds. Per class of instances: the minimum and
// median of the instances' ratios of the two sides' best CPU seconds.
//   MERIDANE_DATA_DIR names the shared data folder.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "host/core/ClassRegistrar.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/messages.h"
#include "host/interfaces/network.h"
#include "host/model/NetworkBuilder.h"
#include "host/solve/ContextReference.h"
#include "platform/com/classregistry.h"
#include "platform/com/testing.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/module.h"

#include "com/ClassFactory.h"
#include "com/Module.h"
#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "solver/TQNavigator.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "solver/interfaces/od_cost_matrix.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/SharedDataFolder.h"
#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/SolomonSetup.h"
#include "vrp/solver/TQVRPResult.h"
#include "vrp/solver/TQVRPSolver.h"

namespace meridane {
namespace {

using HxCore::Variant;

// Midnight of this day is time 0 of every instance. DefaultDate and Date() both build on it, so
// they must keep using the same value.
constexpr double kDay = 44927.0;  // 2023-01-01
constexpr LONG kMeters = 9;
// Each side is timed this many times per instance, and its best time is kept.
constexpr int kRounds = 3;

// Ends the program on a failed call, after naming the step and its HRESULT, so that a half-built
// problem never gets as far as being timed.
void Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) {
        std::fprintf(stderr, "VRPSolomonBench: %s failed (0x%08x)\n", what, static_cast<unsigned>(hr));
        std::abort();
    }
}

// The static gives each class T one factory, made on the first call and used for every later
// object of that class.
template <typename T>
HRESULT CreateLibraryObject(IUnknown* outer, REFIID iid, void** object) {
    static IClassFactory* const factory = ClassFactory<T>::Create();
    return factory->CreateInstance(outer, iid, object);
}

template <typename T>
void Register(REFCLSID clsid) {
    // The registration object is never deleted, so it stays in force until the process ends.
    const auto* registration =
        new platform::com::testing::ScopedClassRegistration(clsid, CreateLibraryObject<T>);
    Check(registration->Result(), "a class registration");
}

template <typename T>
ComPtr<T> Make(REFCLSID clsid) {
    ComPtr<T> object;
    Check(HxCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_PPV_ARGS(object.GetAddressOf())), "an object");
    return object;
}

// The network the rows lie on: one edge, costs in seconds and metres.
std::shared_ptr<const host::NetworkModel> Network() {
    // The lambda runs once, on the first call. Later instances share the model, and the module
    // start and the class registrations are not repeated.
    static std::shared_ptr<const host::NetworkModel> model = [] {
        // Starts the library as if the module holding this function had just been loaded, before
        // any of its classes is registered or created.
        ModuleMain(platform::os::ModuleOfAddress(reinterpret_cast<const void*>(&Network)),
                   DLL_PROCESS_ATTACH);
        // A value already set by the caller wins; the build folder is only the fallback.
        if (!std::getenv("MERIDANE_HOME")) {
            setenv("MERIDANE_HOME", MERIDANE_BUILD_DIR, 0);
        }
        Check(host::RegisterClasses(), "the host's classes");
        Register<TQSolverConfiguration>(CLSID_TQSolverConfiguration);
        Register<TQVRPResult>(CLSID_TQVRPResult);
        Register<TQODCostMatrixResult>(CLSID_TQODCostMatrixResult);
        Register<TransactionInSnapshotIsolationMode>(CLSID_TransactionInSnapshotIsolationMode);
        Register<TQNavigator>(CLSID_TQNavigator);
        host::NetworkBuilder b("Fleet");
        b.AddSource("Streets", host::SourceType::EdgeFeatures);
        b.AddCostAttribute("Seconds", host::Units::Seconds, true);
        b.AddCostAttribute("Meters", host::Units::Meters, false);
        b.AddJunction(0.0, 0.0);
        b.AddJunction(1000.0, 0.0);
        // Joins the two junctions above. This single edge of the single source is the one that the
        // rows and the matrix locations name with SourceID 1 and SourceOID 1.
        b.AddEdge(1, 2);
        host::NetworkResult result = b.Build();
        if (!result.ok()) {
            std::abort();
        }
        return result.network;
    }();
    return model;
}

// Gives point i its own place along the shared edge, which is all that tells the locations apart.
// Point 0 lies at 1/256 = 0.00390625 and point 100 at 101/256 = 0.39453125. Dividing by a power of
// two is exact, so the matrix and the rows carry identical values. The result stays within the
// edge up to i = 255; a larger instance needs a larger divisor.
double PositionOf(size_t i) {
    return static_cast<double>(i + 1) / 256.0;
}

std::u16string Text(double value) {
    char buffer[32];
    // Seventeen significant digits keep a double's exact value, while whole numbers still print
    // plainly: 200.0 becomes "200". The longest result fits the buffer, and being ASCII it can be
    // widened character by character.
    std::snprintf(buffer, sizeof(buffer), "%.17g", value);
    return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

// Turns instance seconds into a date, whose unit is the day: 43200 becomes 44927.5, noon of kDay.
Variant Date(double seconds) {
    return Variant::Date(kDay + seconds / 86400.0);
}

// One instance as the solver's rows, solved through ITQSolver::Solve.
class SolverSide {
public:
    // The order of the steps matters: the context is built on the network's dataset, Matrix()
    // refers to the context, and the rows go into the context's classes. All of this happens once
    // per instance, outside the timed part.
    explicit SolverSide(const vrptest::SolomonInstance& instance) {
        Check(host::testing::ContextFixture::Create(Network(), u"Context", u"Fleet", &network_),
              "the network");
        // Goes straight to the class factory, because Network() does not register TQVRPSolver by
        // class id.
        Check(CreateLibraryObject<TQVRPSolver>(nullptr, ITQSolverImpl::kIid,
                                               reinterpret_cast<void**>(object_.GetAddressOf())),
              "the solver");
        Check(object_->BuildContext(network_->Dataset(), HxCore::BString(u"VRP"), 202, VARIANT_FALSE,
                                    context_.GetAddressOf()),
              "the context");
        messages_ = Make<IGPMessages>(CLSID_GPMessages);
        // The public interface of the same object; Solve() runs through it, while object_ serves
        // to build the context and reach the settings.
        Check(object_->QueryInterface(IID_PPV_ARGS(solver_.GetAddressOf())), "ITQSolver");
        ComPtr<ITQVRPSolver> settings;
        ComPtr<ITQSolverDefinition> definition;
        ComPtr<ITQTimeAwareSolverSettings3> times;
        Check(object_->QueryInterface(IID_PPV_ARGS(settings.GetAddressOf())), "ITQVRPSolver");
        Check(object_->QueryInterface(IID_PPV_ARGS(definition.GetAddressOf())), "ITQSolverDefinition");
        Check(object_->QueryInterface(IID_PPV_ARGS(times.GetAddressOf())), "the time settings");
        const ComPtr<IStringArray> accumulate = Make<IStringArray>(CLSID_StringArray);
        Check(accumulate->Add(HxCore::BString(u"Meters")), "a name");
        // Seconds as impedance and Meters as accumulated attribute are the names that Matrix()
        // gives its two attributes. They have to stay the same in both places.
        Check(definition->put_ImpedanceAttributeName(HxCore::BString(u"Seconds")), "the impedance");
        Check(definition->put_AccumulateAttributeNames(accumulate.Get()), "the accumulation");
        Check(times->put_InputDateTimeFieldsAreUTC(VARIANT_TRUE), "UTC inputs");
        Check(settings->put_DefaultDate(kDay), "DefaultDate");
        // Service times and the other time fields are then plain instance seconds, with no
        // conversion in AddRows.
        Check(settings->put_TimeFieldUnits(host::AttributeUnits::kSeconds), "TimeFieldUnits");
        Check(settings->put_DistanceFieldUnits(kMeters), "DistanceFieldUnits");
        // No internal matrix is asked for, so the travel costs are those of the external matrix
        // set below.
        Check(settings->put_InternalODCostMatrixType(TQVRPSolver::kMatrixNone), "the matrix type");
        Check(settings->put_OutputLines(zantTQOutputLineStraight), "OutputLines");
        // The temporary pointer lets go at the end of this statement; from then on the matrix
        // lives by the reference the solver holds.
        Check(settings->putref_ExternalODCostMatrix(Matrix(instance).Get()), "the matrix");
        AddRows(instance);
    }

    // Can be called repeatedly on the same rows, once per round. The messages are emptied after
    // each solve so that they do not pile up over the rounds; that small cost falls inside the
    // measured time.
    void Solve() {
        VARIANT_BOOL partial = VARIANT_FALSE;
        Check(solver_->Solve(context_.Get(), messages_.Get(), nullptr, &partial), "the solve");
        (void)messages_->RemoveAll();
    }

private:
    ComPtr<ITQODCostMatrix> Matrix(const vrptest::SolomonInstance& instance) {
        ComPtr<ITQODCostMatrixResult2Impl> result;
        ComPtr<IContextReference> holder;
        Check(HxCreateInstance(CLSID_TQODCostMatrixResult, nullptr, CLSCTX_ALL,
                               IID_PPV_ARGS(result.GetAddressOf())),
              "the matrix");
        // Ties the result to this solver's context, so context_ must already be built.
        Check(host::CreateContextReference(context_.Get(), holder.GetAddressOf()), "a reference");
        const ComPtr<IStringArray> names = Make<IStringArray>(CLSID_StringArray);
        const ComPtr<IDoubleArray> cutoffs = Make<IDoubleArray>(CLSID_DoubleArray);
        // The loop order fixes the attribute index used by SetRow below, 0 for Seconds and 1 for
        // Meters, and keeps one cutoff beside each name.
        for (const char16_t* name : {u"Seconds", u"Meters"}) {
            Check(names->Add(HxCore::BString(name)), "a name");
            Check(cutoffs->Add(-1.0), "a cutoff");
        }
        Check(result->InitMatrix(HxCore::BString(u"OD"), holder.Get(), names.Get(), 0, cutoffs.Get()),
              "InitMatrix");
        // Counts the depot too: it is customers[0], and so origin and destination 0.
        const size_t points = instance.customers.size();
        for (size_t n = 0; n < points; ++n) {
            ComPtr<INetworkLocation> location = Make<INetworkLocation>(CLSID_NetworkLocation);
            Check(location->put_SourceID(1), "a location");
            Check(location->put_SourceOID(1), "a location");
            // Located() writes the same source, object, position and side into the row of point n,
            // so that row and matrix node describe one place.
            Check(location->put_PosAlong(PositionOf(n)), "a location");
            Check(location->put_SideOfEdge(1), "a location");
            LONG index = -1;
            // Points are added in instance order as origins and as destinations, and the SetRow
            // calls below rely on that: origin o is customers[o].
            Check(result->AddOrigin(location.Get(), 0, &index), "an origin");
            Check(result->AddDestination(location.Get(), 0, &index), "a destination");
        }
        for (LONG a = 0; a < 2; ++a) {
            for (size_t o = 0; o < points; ++o) {
                const ComPtr<IDoubleArray> row = Make<IDoubleArray>(CLSID_DoubleArray);
                for (size_t d = 0; d < points; ++d) {
                    // Both attributes get the same number, which amounts to a speed of one metre
                    // per second: a distance of 15 costs 15 seconds and 15 metres.
                    Check(row->Add(instance.distance(int32_t(o), int32_t(d))), "a cost");
                }
                Check(result->SetRow(static_cast<LONG>(o), a, row.Get()), "a row");
            }
        }
        ComPtr<ITQODCostMatrix> matrix;
        Check(result->QueryInterface(IID_PPV_ARGS(matrix.GetAddressOf())), "ITQODCostMatrix");
        return matrix;
    }

    using Values = std::vector<std::pair<const char16_t*, Variant>>;

    // Adds one row to the named class of the context. Fields are found by name, and those not
    // listed in values are left as CreateRow made them.
    void Insert(const char16_t* className, const Values& values) {
        ComPtr<IClassContainer> classes;
        ComPtr<IUnknown> found;
        ComPtr<ITable> table;
        Check(context_->get_Classes(classes.GetAddressOf()), "the classes");
        Check(classes->get_ClassByName(HxCore::BString(className), found.GetAddressOf()), "a class");
        Check(found->QueryInterface(IID_PPV_ARGS(table.GetAddressOf())), "ITable");
        ComPtr<IRow> row;
        Check(table->CreateRow(row.GetAddressOf()), "a row");
        for (const auto& [field, value] : values) {
            LONG index = -1;
            Check(table->FindField(HxCore::BString(field), &index), "a field");
            Check(row->put_Value(index, value), "a value");
        }
        // The values set above reach the table only with this call.
        Check(row->Store(), "a stored row");
    }

    // Puts the fields that place point i on the network in front of the caller's own. The index i
    // must be the point's index in the instance, since it picks the position that Matrix() used.
    Values Located(std::u16string name, size_t i, const vrptest::SolomonCustomer& point, Values more) {
        ComPtr<IPoint> shape = Make<IPoint>(CLSID_Point);
        Check(shape->PutCoords(point.x, point.y), "a point");
        Variant value;
        value.vt = VT_UNKNOWN;
        // Detach hands the pointer's reference over to the variant, so the local pointer does not
        // release the shape on return.
        value.punkVal = shape.Detach();
        Values values = {{u"Name", Variant(std::u16string_view(name))},
                         {u"Shape", std::move(value)},
                         {u"SourceID", Variant(int32_t{1})},
                         {u"SourceOID", Variant(int32_t{1})},
                         {u"PosAlong", Variant(PositionOf(i))},
                         {u"SideOfEdge", Variant(int32_t{1})}};
        for (auto& v : more) {
            values.push_back(std::move(v));
        }
        return values;
    }

    // Writes the instance as one depot, one route per vehicle and one order per customer. Entry 0
    // of customers is the depot, and its time window is the planning horizon.
    void AddRows(const vrptest::SolomonInstance& instance) {
        const vrptest::SolomonCustomer& home = instance.customers[0];
        Insert(u"Depots",
               Located(u"Depot", 0, home,
                       {{u"TimeWindowStart1", Date(home.ready)}, {u"TimeWindowEnd1", Date(home.due)}}));
        for (int32_t v = 1; v <= instance.vehicles; ++v) {
            // The cost terms come from SolomonSetup and SolverTerms, which also shape the other
            // side's problem; changing them here alone would make the two sides solve different
            // problems. Both depot names must match the Depots row above. The order limit is the
            // full customer count, which leaves capacity and time to bound a route.
            Insert(u"Routes", {{u"Name", Variant(std::u16string_view(Text(v)))},
                               {u"StartDepotName", Variant(u"Depot")},
                               {u"EndDepotName", Variant(u"Depot")},
                               {u"Capacities", Variant(std::u16string_view(Text(instance.capacity)))},
                               {u"FixedCost", Variant(vrptest::SolomonSetup::kFixedCost)},
                               {u"CostPerUnitTime", Variant(vrptest::SolverTerms{}.costPerUnitTime)},
                               {u"CostPerUnitDistance", Variant(1.0)},
                               {u"MaxOrderCount", Variant(int32_t(instance.customer_count()))},
                               {u"EarliestStartTime", Date(home.ready)},
                               {u"LatestStartTime", Date(home.due)}});
        }
        // Starts at 1 to pass over the depot. The index c selects the matrix position, while the
        // order's name comes from the customer's id.
        for (size_t c = 1; c < instance.customers.size(); ++c) {
            const vrptest::SolomonCustomer& customer = instance.customers[c];
            // A permitted violation of 0.0 makes the time window a hard one. The demand is written
            // as text, in the same form as the route's Capacities.
            Insert(u"Orders",
                   Located(Text(customer.id), c, customer,
                           {{u"ServiceTime", Variant(customer.service)},
                            {u"TimeWindowStart1", Date(customer.ready)},
                            {u"TimeWindowEnd1", Date(customer.due)},
                            {u"MaxViolationTime1", Variant(0.0)},
                            {u"DeliveryQuantities", Variant(std::u16string_view(Text(customer.demand)))}}));
        }
    }

    // Declared first and so destroyed last: the context below is built on this network's dataset.
    std::unique_ptr<host::testing::ContextFixture> network_;
    ComPtr<ITQSolverImpl> object_;
    ComPtr<ITQSolver> solver_;
    ComPtr<ISolveContext> context_;
    ComPtr<IGPMessages> messages_;
};

// Processor time of the process, not elapsed time, so waiting for a busy machine is not counted.
double Seconds(std::clock_t from, std::clock_t to) {
    return static_cast<double>(to - from) / CLOCKS_PER_SEC;
}

// Takes a copy, so the caller's order survives the sort. With an even count it returns the upper
// of the two middle values: the fifth smallest of 8, just as of 9. The list must not be empty.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_SolverAgainstSolomonProgram(benchmark::State& state) {
    const std::filesystem::path folder = testsupport::SharedDataFolder() / "vrptw" / "solomon_100";
    // Missing data skips the benchmark with a message instead of ending the program.
    if (!std::filesystem::exists(folder)) {
        state.SkipWithError("the Solomon instances are missing (MERIDANE_DATA_DIR)");
        return;
    }

    const struct {
        const char* prefix;
        int count;
    } classes[] = {{"C1", 9}, {"C2", 8}, {"R1", 12}, {"R2", 11}, {"RC1", 8}, {"RC2", 8}};

    std::map<std::string, std::vector<double>> ratios;
    for (auto _ : state) {
        for (const auto& c : classes) {
            for (int i = 1; i <= c.count; ++i) {
                char name[16];
                // Joins the class and a two-digit number: "C1" and 1 give C101, "R1" and 12 give
                // R112. The numbers run from 1 without gaps, so each count above must match the
                // files in the folder.
                std::snprintf(name, sizeof(name), "%s%02d", c.prefix, i);
                std::string error;
                const auto instance =
                    vrptest::ReadSolomon((folder / (std::string(name) + ".txt")).string(), error);
                if (!instance) {
                    state.SkipWithError(error.c_str());
                    return;
                }
                // Built before the clock starts: the solver's side is timed for its solve alone,
                // on rows that are already stored.
                SolverSide solver(*instance);
                // Larger than any real time, so the first round always replaces it.
                double solverBest = 1e300;
                double programBest = 1e300;
                for (int round = 0; round < kRounds; ++round) {
                    std::clock_t start = std::clock();
                    solver.Solve();
                    solverBest = std::min(solverBest, Seconds(start, std::clock()));
                    start = std::clock();
                    const vrptest::SolverTerms terms;
                    // Made anew in every round, inside the timed part, so each run starts from a
                    // fresh folder. The status is tested first, so the folder is used only after a
                    // set-up that reported 0.
                    vrptest::SolomonSetup setup(*instance, nullptr, &terms);
                    if (setup.status != 0 || vrptest::SolveAsVrpSolver(*setup.folder) != 0) {
                        state.SkipWithError("the Solomon program's solve failed");
                        return;
                    }
                    programBest = std::min(programBest, Seconds(start, std::clock()));
                }
                // Above 1 the solver took longer than the program: best times of 3.0 and 2.0
                // seconds give 1.5.
                ratios[c.prefix].push_back(solverBest / programBest);
            }
        }
    }
    // Only classes with at least one ratio are in the map, so neither the minimum nor the median
    // meets an empty list. The counters are named after the class, such as C1_min.
    for (const auto& [prefix, values] : ratios) {
        state.counters[prefix + "_min"] = *std::min_element(values.begin(), values.end());
        state.counters[prefix + "_median"] = Median(values);
    }
}

// One iteration already covers all 56 instances with three rounds each, 168 solves per side, and
// repeating it would only add more ratios to the same lists.
BENCHMARK(BM_SolverAgainstSolomonProgram)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace meridane
