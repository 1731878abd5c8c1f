// The output checker on Solomon instances written as VRP rows: the published minimum-vehicle tours and the
// engine's Solomon routes are accepted with their distances; a customer moved into another route is not.

#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/vrp/Instances.h"
#include "tests/support/vrp/RouteChecker.h"
#include "tests/support/vrp/SolomonRows.h"
#include "tests/support/vrp/SolomonSetup.h"
#include "tests/support/vrp/VRPSolutionChecker.h"
#include "tests/vrp/solver/VRPSolverTesting.h"

namespace meridane::testing {
namespace {

// Puts one fault on each line and stops after ten, so a badly broken solution keeps the failure
// message short. No faults give an empty string.
std::string Joined(const std::vector<std::string>& faults) {
    std::string text;
    for (size_t i = 0; i < faults.size() && i < 10; ++i) {
        text += faults[i] + "\n";
    }
    return text;
}

// `instance` is a base name to which `Instance` adds ".txt", while `tour` is a complete file name.
// `distance` carries four decimals, which sets the tolerance of the comparison.
struct PublishedTour {
    const char* instance;
    const char* tour;
    double distance;
};

// GoogleTest finds this by argument-dependent lookup and names the instance in its output instead
// of dumping the struct's bytes.
void PrintTo(const PublishedTour& tour, std::ostream* out) {
    *out << tour.instance;
}

class VRPSolutionCheckerSolomonTest : public VRPContextTest {
protected:
    // The faults the checker finds in the routes written as the output of the instance, and the sum of
    // the Routes' TotalDistance.
    std::vector<std::string> Check(const vrptest::SolomonInstance& instance,
                                   const std::vector<std::vector<int32_t>>& routes,
                                   double* distance = nullptr) {
        constexpr double kFixedCost = vrptest::SolomonSetup::kFixedCost;
        const vrptest::SolomonRows rows = vrptest::AddSolomonRows(context_.Get(), instance, kFixedCost);
        // Must be read before the solution is written into the same context: the checker takes the
        // problem and its answer as two separate snapshots.
        const vrptest::VRPTables input = vrptest::ReadVRPTables(context_.Get());
        vrptest::WriteSolomonSolution(context_.Get(), instance, rows, routes, kFixedCost);
        const vrptest::VRPTables output = vrptest::ReadVRPTables(context_.Get());
        if (distance) {
            *distance = 0.0;
            // A route row without a total adds zero to the sum.
            for (const vrptest::VRPRow& route : output.Rows("Routes")) {
                *distance += route.Number("TOTALDISTANCE").value_or(0.0);
            }
        }
        return vrptest::CheckVRPSolution(input, output, vrptest::SolomonCostTable(instance, rows),
                                         vrptest::SolomonUnits());
    }

    // A read failure is recorded without stopping the test, since ASSERT macros cannot be used in
    // a function that returns a value. The caller then gets a default instance, which is why each
    // test asserts a positive customer count before going on.
    static vrptest::SolomonInstance Instance(const std::string& name, int32_t customers = INT_MAX) {
        std::string error;
        const auto instance = vrptest::ReadSolomon(vrptest::DataFile(name + ".txt"), error, customers);
        EXPECT_TRUE(instance) << error;
        return instance.value_or(vrptest::SolomonInstance{});
    }

    // An unreadable tour file is recorded as a failure and decoded as an empty node list.
    static std::vector<std::vector<int32_t>> Tour(const PublishedTour& tour,
                                                  const vrptest::SolomonInstance& instance) {
        std::string error;
        const auto nodes = vrptest::ReadTourSection(vrptest::DataFile(tour.tour), error);
        EXPECT_TRUE(nodes) << error;
        return vrptest::DecodeLkhRoutes(nodes.value_or(std::vector<int32_t>{}), instance.customer_count());
    }
};

class PublishedTours : public VRPSolutionCheckerSolomonTest,
                       public ::testing::WithParamInterface<PublishedTour> {};

TEST_P(PublishedTours, AreAcceptedWithTheirDistance) {
    const vrptest::SolomonInstance instance = Instance(GetParam().instance);
    ASSERT_GT(instance.customer_count(), 0);
    double distance = 0.0;
    const std::vector<std::string> faults = Check(instance, Tour(GetParam(), instance), &distance);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    // Half a unit of the fourth decimal: for 828.9369, sums from 828.93685 to 828.93695 pass.
    EXPECT_NEAR(distance, GetParam().distance, 5e-5);
}

TEST_P(PublishedTours, RejectACustomerMovedIntoAnotherRoute) {
    const vrptest::SolomonInstance instance = Instance(GetParam().instance);
    ASSERT_GT(instance.customer_count(), 0);
    std::vector<std::vector<int32_t>> routes = Tour(GetParam(), instance);
    ASSERT_GE(routes.size(), 2u);
    // The last customer of the first route becomes the second stop of the second, so {4, 7} and
    // {3, 5} turn into {4} and {3, 7, 5}. Each customer keeps its single visit, leaving the new
    // position as the only thing to fault. The insert comes first because it reads the element
    // that `pop_back` removes.
    routes[1].insert(routes[1].begin() + 1, routes[0].back());
    routes[0].pop_back();
    // A separate checker confirms that the move really breaks the instance; otherwise a missing
    // fault below would prove nothing.
    ASSERT_FALSE(vrptest::CheckSolomonRoutes(instance, routes).feasible());
    const std::string faults = Joined(Check(instance, routes));
    // Matches the checker's wording, so rewording that message means changing this text too.
    EXPECT_NE(faults.find("misses its hard time window"), std::string::npos) << faults;
}

INSTANTIATE_TEST_SUITE_P(MinimumVehicles,
                         PublishedTours,
                         ::testing::Values(PublishedTour{"C101", "C101.100.10.828937.tour", 828.9369},
                                           PublishedTour{"R101", "R101.100.19.1650798.tour", 1650.7992},
                                           PublishedTour{"RC201", "RC201.100.4.1406937.tour", 1406.9401}));

// The engine set up and run as the solver runs it on the first 25 customers of R101.
TEST_F(VRPSolutionCheckerSolomonTest, AcceptsTheEnginesSolomonRoutes) {
    const vrptest::SolomonInstance instance = Instance("R101", 25);
    ASSERT_GT(instance.customer_count(), 0);
    vrptest::SolomonSetup setup(instance);
    ASSERT_EQ(setup.status, 0);
    ASSERT_EQ(vrptest::SolveAsVrpSolver(*setup.folder), 0);
    const std::vector<std::vector<int32_t>> routes = vrptest::SolutionRoutes(*setup.folder);
    // Without routes the comparisons below would have nothing to judge.
    ASSERT_FALSE(routes.empty());
    const vrptest::RouteCheck independent = vrptest::CheckSolomonRoutes(instance, routes);
    ASSERT_TRUE(independent.feasible());
    double distance = 0.0;
    const std::vector<std::string> faults = Check(instance, routes, &distance);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
    // The tolerance is relative and far tighter than for the published tours, because neither side
    // is a rounded literal: a length of 500 may differ by 5e-7.
    EXPECT_NEAR(distance, independent.distance, 1e-9 * independent.distance);
}

}  // namespace
}  // namespace meridane::testing
