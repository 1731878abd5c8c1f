// Whole solves of the route, closest facility and OD cost matrix solvers while each allocation of operator
// new fails once in turn: the standard library's own allocations in the library and in the host.

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host/model/GridGenerator.h"
#include "platform/text/utf.h"

#include "tests/closestfacility/ClosestFacilitySolveFixture.h"
#include "tests/newfail/NewFailure.h"
#include "tests/odmatrix/ODSolverFixture.h"
#include "tests/route/RouteSolveFixture.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/SolveSweep.h"

namespace meridane::testing {
namespace {

// The route solvers' answer when a route shape cannot be made.
constexpr HRESULT kRouteShapeOutOfMemory = static_cast<HRESULT>(0x80045030);

// Hands the shared sweep two callables, one that reads the allocation count and one that returns a
// guard for failing allocation k. It also passes the one extra failure code a route solver may
// answer with when memory runs out.
template <typename Solve, typename Outputs>
testsupport::SolveSweepResult SweepSolveNew(Solve&& solve, Outputs&& outputs) {
    return testsupport::SweepSolveFailures([] { return newfail::NewCount(); },
                                           [](uint64_t k) { return newfail::ScopedNewFailure(k); }, solve,
                                           outputs, kRouteShapeOutOfMemory);
}

using RouteSolveNewFailTest = RouteSolveFixture;

TEST_F(RouteSolveNewFailTest, EveryAllocationOfASolveCanFail) {
    ASSERT_NO_FATAL_FAILURE(OpenModel(LineNetwork()));
    Place({J(1, u"A"), E(1, 0.5, u"A"), J(3, u"A"), J(4, u"B"), J(5, u"B")});
    // The sweep compares solves through one text, so this reads both output classes anew on each
    // call. A difference in either the route totals or the stop rows changes the text.
    const auto outputs = [&] {
        return testsupport::RowsText(ReadRows(Class(u"Routes").Get(), {u"StopCount", u"Total_Minutes"})) +
               testsupport::RowsText(
                   ReadRows(Class(u"Stops").Get(), {u"Sequence", u"Status", u"Cumul_Minutes"}));
    };
    const testsupport::SolveSweepResult sweep = SweepSolveNew([&] { return Solve(); }, outputs);
    // Without a failed solve the sweep would have shown nothing, so a run in which no failure
    // reached the solver does not pass.
    EXPECT_GT(sweep.failed, 0u);
}

using ClosestFacilitySolveNewFailTest = ClosestFacilitySolveFixture;

TEST_F(ClosestFacilitySolveNewFailTest, EveryAllocationOfASolveCanFail) {
    Place(u"Incidents", {3, 25});
    Place(u"Facilities", {1, 14, 47});
    // Two of the three facilities are wanted for each of the two incidents, so the solver has to
    // rank facilities and leave one out.
    ASSERT_EQ(Settings()->put_DefaultTargetFacilityCount(2), S_OK);
    const auto outputs = [&] {
        std::ostringstream text;
        // Seventeen significant digits tell any two doubles apart. The stream's default of six
        // would hide small differences between totals.
        text.precision(17);
        for (const Route& route : Routes()) {
            text << route.incidentId << ' ' << route.facilityId << ' ' << route.rank << ' ' << route.total
                 << ' ' << platform::text::ToUtf8(route.name) << '\n';
        }
        return text.str();
    };
    const testsupport::SolveSweepResult sweep = SweepSolveNew([&] { return Solve(); }, outputs);
    EXPECT_GT(sweep.failed, 0u);
}

// Adds a located grid network to the OD fixture. SetUp must create the grid before BuildOn, which
// needs its dataset, and the solve needs both input classes placed first.
class ODSolveNewFailTest : public ODSolverTest {
protected:
    void SetUp() override {
        ODSolverTest::SetUp();
        // The fixed seed gives the same network on each run, and 49 junctions cover the highest
        // number the test places, 47.
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 7, .cols = 7, .spacing = 100.0, .seed = 3}, {}, u"Grid", &grid_),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(BuildOn(grid_->Dataset()));
        messages_ = host::testing::NewMessageList();
    }

    // Puts each point exactly on a junction's coordinates, then locates the rows on the grid. A
    // failed ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Place(std::u16string_view className, const std::vector<int32_t>& junctions) {
        std::vector<host::testing::NamedPoint> points;
        for (const int32_t j : junctions) {
            const auto& junction = grid_->Model()->JunctionAt(j);
            points.push_back({u"J", junction.x, junction.y});
        }
        const ComPtr<ITable> table = Class(className);
        std::vector<LONG> oids;
        ASSERT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        ASSERT_EQ(grid_->LocateRows(table.Get(), nullptr), S_OK);
    }

    // Calls SolveBody on the implementation object rather than going through the solver's
    // interface. The partial flag is required by the signature and is dropped here.
    HRESULT Solve() {
        VARIANT_BOOL partial = VARIANT_FALSE;
        return TQODCostMatrixSolver::From(solver_.Get())
            ->SolveBody(context_.Get(), messages_.Get(), nullptr, &partial);
    }

    std::unique_ptr<host::testing::ContextFixture> grid_;
    ComPtr<IGPMessages> messages_;
};

TEST_F(ODSolveNewFailTest, EveryAllocationOfASolveCanFail) {
    ASSERT_NO_FATAL_FAILURE(Place(u"Origins", {3, 25}));
    ASSERT_NO_FATAL_FAILURE(Place(u"Destinations", {1, 14, 47}));
    const auto outputs = [&] {
        std::ostringstream text;
        text.precision(17);
        for (const ODLine& line : Lines()) {
            text << line << '\n';
        }
        return text.str();
    };
    const testsupport::SolveSweepResult sweep = SweepSolveNew([&] { return Solve(); }, outputs);
    EXPECT_GT(sweep.failed, 0u);
}

}  // namespace
}  // namespace meridane::testing
