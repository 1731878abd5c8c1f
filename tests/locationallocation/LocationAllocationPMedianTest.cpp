// OR-Library p-median instances 1 to 5 solved as minimize weighted impedance: a facility and a demand point
// of weight 1 on every vertex of the instance's network, and the objective at the published optimum.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/locationallocation/LocationAllocationSolveFixture.h"
#include "tests/locationallocation/PMedianLibrary.h"

namespace meridane::testing {
namespace {

// Drives the complete solver against known answers. Each parameter names an instance whose text
// file is turned into a network, and the solve on that network must reach the value listed for the
// name in pmedopt.txt. The steps depend on each other: Open needs the network, Place needs the
// context Open builds, and Solve reads the placed rows.
class PMedianLibraryTest : public LocationAllocationSolveTest,
                           public ::testing::WithParamInterface<std::string> {};

TEST_P(PMedianLibraryTest, ReachesThePublishedOptimum) {
    const std::string name = GetParam();
    const std::optional<PMedianInstance> instance = ReadPMedianInstance(kData / "pmedian" / (name + ".txt"));
    ASSERT_TRUE(instance);
    const std::optional<double> optimum = ReadPMedianOptimum(kData / "pmedian" / "pmedopt.txt", name);
    ASSERT_TRUE(optimum);
    host::NetworkResult built = BuildPMedianNetwork(*instance);
    ASSERT_TRUE(built.ok()) << built.error.message;
    std::unique_ptr<host::testing::ContextFixture> network;
    ASSERT_EQ(host::testing::ContextFixture::Create(std::move(built.network), u"LA", u"PMedian", &network),
              S_OK);
    // A failed ASSERT inside Open returns from Open alone, so the wrapper is what ends this test.
    ASSERT_NO_FATAL_FAILURE(Open(std::move(network), u"Minutes"));
    std::vector<Spot> vertices;
    for (int32_t v = 1; v <= instance->vertices; ++v) {
        vertices.push_back({true, v});
    }
    Place(u"Facilities", vertices);
    Place(u"DemandPoints", vertices);
    ASSERT_EQ(solver_->put_NumberFacilitiesToLocate(instance->p), S_OK);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const TQLocationAllocationSolver& s = *Solver();
    // A missing facility or demand point would change the problem, so the objective is compared
    // only once both counts are right.
    ASSERT_EQ(s.MatrixFacilities().count(), instance->vertices);
    ASSERT_EQ(s.MatrixDemandPoints().count(), instance->vertices);
    // The tolerance is relative: an optimum of 5000 allows a difference of 0.005.
    EXPECT_NEAR(s.Objective(), *optimum, 1e-6 * *optimum);
    EXPECT_EQ(s.ChosenFacilities().count(), instance->p);
}

INSTANTIATE_TEST_SUITE_P(ORLibrary,
                         PMedianLibraryTest,
                         ::testing::Values("pmed1", "pmed2", "pmed3", "pmed4", "pmed5"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace meridane::testing
