// Solomon instances as rows on the real host, over an external matrix of their Euclidean distances in
// seconds and metres: the solver's loading, set-up and run give the routes of the engine's Solomon program
// on the same problem (SolomonSetup with the solver's terms), customer for customer.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/network.h"
#include "platform/hxcore/variant.h"

#include "tests/support/SharedData.h"
#include "tests/support/ThreadError.h"
#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/SolomonSetup.h"
#include "tests/support/vrp/VRPCostTables.h"
#include "tests/support/vrp/VRPSolutionChecker.h"
#include "tests/vrp/solver/VRPLoaderFixture.h"
#include "vrp/engine/model/Folder.h"

namespace meridane::testing {
namespace {

using HxCore::Variant;
using platform::testing::QueryAs;

constexpr double kDay = 44927.0;  // 2023-01-01
constexpr LONG kMeters = 9;

std::filesystem::path InstancePath(const std::string& name) {
    return testsupport::SharedDataFolder() / "vrptw" / "solomon_100" / (name + ".txt");
}

class VRPSolomonTest : public VRPClassLoadersTest, public ::testing::WithParamInterface<const char*> {
protected:
    ITQVRPSolver* Settings() { return QueryAs<ITQVRPSolver>(solverObject_.Get()).Get(); }

    // Point i of the instance on edge 1 of the line, at a position of its own.
    static double PositionOf(size_t i) { return static_cast<double>(i + 1) / 256.0; }

    // The rows of the instance and the matrix between their locations, with seconds and metres as units.
    void LoadInstance(const vrptest::SolomonInstance& instance) {
        ASSERT_EQ(Settings()->put_DefaultDate(kDay), S_OK);
        ASSERT_EQ(Settings()->put_TimeFieldUnits(host::AttributeUnits::kSeconds), S_OK);
        ASSERT_EQ(Settings()->put_DistanceFieldUnits(kMeters), S_OK);
        ASSERT_EQ(Settings()->put_InternalODCostMatrixType(TQVRPSolver::kMatrixNone), S_OK);
        ASSERT_EQ(Settings()->put_OutputLines(zantTQOutputLineStraight), S_OK);
        ASSERT_EQ(solver_->TQSolver::put_ImpedanceAttributeName(HxCore::BString(u"Seconds")), S_OK);
        ASSERT_EQ(solver_->TQSolver::put_AccumulateAttributeNames(StringArray({u"Meters"}).Get()), S_OK);

        const size_t points = instance.customers.size();
        std::vector<std::vector<double>> distances(points, std::vector<double>(points, 0.0));
        for (size_t o = 0; o < points; ++o) {
            for (size_t d = 0; d < points; ++d) {
                distances[o][d] = instance.distance(static_cast<int32_t>(o), static_cast<int32_t>(d));
            }
        }
        matrix_ = MakeMatrixAt(distances);
        ASSERT_EQ(Settings()->putref_ExternalODCostMatrix(matrix_.Get()), S_OK);
        VARIANT_BOOL valid = VARIANT_FALSE;
        ASSERT_EQ(solver_->ValidateVRPSettings(context_.Get(), &valid), S_OK);
        ASSERT_EQ(valid, VARIANT_TRUE);

        const vrptest::SolomonCustomer& home = instance.customers[0];
        Insert(u"Depots",
               Located(u"Depot", 0, home,
                       {{u"TimeWindowStart1", Date(home.ready)}, {u"TimeWindowEnd1", Date(home.due)}}));
        const std::u16string capacity = Text(instance.capacity);
        for (int32_t v = 1; v <= instance.vehicles; ++v) {
            Insert(u"Routes", {{u"Name", Variant(Text(v))},
                               {u"StartDepotName", Variant(u"Depot")},
                               {u"EndDepotName", Variant(u"Depot")},
                               {u"Capacities", Variant(capacity)},
                               {u"FixedCost", Variant(vrptest::SolomonSetup::kFixedCost)},
                               {u"CostPerUnitTime", Variant(vrptest::SolverTerms{}.costPerUnitTime)},
                               {u"CostPerUnitDistance", Variant(1.0)},
                               {u"MaxOrderCount", Variant(int32_t(instance.customer_count()))},
                               {u"EarliestStartTime", Date(home.ready)},
                               {u"LatestStartTime", Date(home.due)}});
        }
        for (size_t c = 1; c < points; ++c) {
            const vrptest::SolomonCustomer& customer = instance.customers[c];
            Insert(u"Orders", Located(Text(customer.id), c, customer,
                                      {{u"ServiceTime", Variant(customer.service)},
                                       {u"TimeWindowStart1", Date(customer.ready)},
                                       {u"TimeWindowEnd1", Date(customer.due)},
                                       {u"MaxViolationTime1", Variant(0.0)},
                                       {u"DeliveryQuantities", Variant(Text(customer.demand))}}));
        }
    }

    using Values = std::vector<std::pair<std::u16string_view, Variant>>;

    static Variant Date(double seconds) { return Variant::Date(kDay + seconds / 86400.0); }

    static std::u16string Text(double value) {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%.17g", value);
        return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
    }

    static Values Located(std::u16string name, size_t i, const vrptest::SolomonCustomer& point, Values more) {
        Values values = {{u"Name", Variant(std::u16string_view(name))},
                         {u"Shape", Point(point.x, point.y)},
                         {u"SourceID", Variant(int32_t{1})},
                         {u"SourceOID", Variant(int32_t{1})},
                         {u"PosAlong", Variant(PositionOf(i))},
                         {u"SideOfEdge", Variant(int32_t{1})}};
        for (auto& value : more) {
            values.push_back(std::move(value));
        }
        return values;
    }

    void Insert(std::u16string_view className, const Values& values) {
        const ComPtr<ITable> table = Class(className);
        ComPtr<IRow> row;
        ASSERT_EQ(table->CreateRow(row.GetAddressOf()), S_OK);
        for (const auto& [field, value] : values) {
            ASSERT_EQ(row->put_Value(Field(table.Get(), field), value), S_OK)
                << std::string(field.begin(), field.end());
        }
        ASSERT_EQ(row->Store(), S_OK);
    }

    // Seconds and metres between the points, each at its position on edge 1.
    ComPtr<ITQODCostMatrix> MakeMatrixAt(const std::vector<std::vector<double>>& costs) {
        ComPtr<ITQODCostMatrixResult2Impl> result;
        ComPtr<IContextReference> holder;
        EXPECT_EQ(host::testing::CreateObject(CLSID_TQODCostMatrixResult, &result), S_OK);
        EXPECT_EQ(host::CreateContextReference(context_.Get(), holder.GetAddressOf()), S_OK);
        EXPECT_EQ(result->InitMatrix(HxCore::BString(u"OD"), holder.Get(),
                                     StringArray({u"Seconds", u"Meters"}).Get(), 0,
                                     DoubleArray({-1.0, -1.0}).Get()),
                  S_OK);
        for (size_t n = 0; n < costs.size(); ++n) {
            ComPtr<INetworkLocation> location;
            EXPECT_EQ(host::testing::CreateObject(CLSID_NetworkLocation, &location), S_OK);
            EXPECT_EQ(location->put_SourceID(1), S_OK);
            EXPECT_EQ(location->put_SourceOID(1), S_OK);
            EXPECT_EQ(location->put_PosAlong(PositionOf(n)), S_OK);
            EXPECT_EQ(location->put_SideOfEdge(1), S_OK);
            LONG index = -1;
            EXPECT_EQ(result->AddOrigin(location.Get(), 0, &index), S_OK);
            EXPECT_EQ(result->AddDestination(location.Get(), 0, &index), S_OK);
        }
        for (LONG a = 0; a < 2; ++a) {
            for (size_t o = 0; o < costs.size(); ++o) {
                EXPECT_EQ(result->SetRow(static_cast<LONG>(o), a, DoubleArray(costs[o]).Get()), S_OK);
            }
        }
        return QueryAs<ITQODCostMatrix>(result.Get());
    }
};

TEST_P(VRPSolomonTest, TheSolverRoutesAsTheSolomonProgram) {
    const std::filesystem::path path = InstancePath(GetParam());
    if (!std::filesystem::exists(path)) {
        GTEST_SKIP() << testsupport::MissingSharedData(path);
    }
    std::string error;
    const auto instance = vrptest::ReadSolomon(path.string(), error);
    ASSERT_TRUE(instance) << error;
    LoadInstance(*instance);

    // The solve's steps from the registered searches to the run, on the fixture's folder.
    ASSERT_EQ(solver_->SetVRPRoutesHeuristic(folder_), S_OK);
    ASSERT_EQ(Process(), S_OK);
    ASSERT_EQ(solver_->InitializeRouteCalculators(matrix_.Get()), S_OK);
    ASSERT_EQ(solver_->FinishVRPFolderSetup(folder_), S_OK);
    const vrptest::SolverTerms terms;
    vrptest::SolomonSetup setup(*instance, nullptr, &terms);
    ASSERT_EQ(setup.status, 0);
    ASSERT_EQ(solver_->SolveVRP(folder_, nullptr), S_OK);

    ASSERT_EQ(vrptest::SolveAsVrpSolver(*setup.folder), 0);

    EXPECT_EQ(vrptest::SolutionRoutes(folder_), vrptest::SolutionRoutes(*setup.folder));

    // The output written from the solve passes the independent checker, judged on the external matrix.
    const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());
    bool routed = false;
    bool unrouted = false;
    ASSERT_EQ(solver_->InitializeOutput(false, &routed, &unrouted), S_OK);
    ASSERT_EQ(solver_->CopyVRPOutput(context_.Get()), S_OK);
    vrptest::VRPCheckUnits units;
    units.timeUnitsPerDay = 86400.0;
    units.gridExponent = 23;
    units.defaultDate = kDay;
    // Dates near day 46000 hold seconds to about a microsecond.
    units.timeTolerance = 1e-4;
    std::string faults;
    for (const std::string& fault : vrptest::CheckVRPSolution(
             input, context_.Get(),
             vrptest::ExternalMatrixCostTable(matrix_.Get(), input, u"Seconds", u"Meters"), units)) {
        faults += fault + "\n";
    }
    EXPECT_EQ(faults, "");
}

// One instance of each class; all 56 when MERIDANE_VRP_SOLOMON_ALL is set (by hand, running the suite's
// program itself: ctest lists the tests without it).
std::vector<const char*> SolomonNames() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> names;
        const struct {
            const char* prefix;
            int count;
        } classes[] = {{"C1", 9}, {"C2", 8}, {"R1", 12}, {"R2", 11}, {"RC1", 8}, {"RC2", 8}};
        for (const auto& c : classes) {
            for (int i = 1; i <= c.count; ++i) {
                char name[16];
                std::snprintf(name, sizeof(name), "%s%02d", c.prefix, i);
                names.emplace_back(name);
            }
        }
        return names;
    }();
    if (!std::getenv("MERIDANE_VRP_SOLOMON_ALL")) {
        return {"C101", "C201", "R101", "R201", "RC101", "RC201"};
    }
    std::vector<const char*> names;
    for (const std::string& name : all) {
        names.push_back(name.c_str());
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(Classes,
                         VRPSolomonTest,
                         ::testing::ValuesIn(SolomonNames()),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
}  // namespace meridane::testing
