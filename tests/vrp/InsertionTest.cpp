#include "vrp/engine/Insertion.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/vrp/support/CountdownInterrupt.h"
#include "tests/vrp/support/FolderBuilder.h"
#include "tests/vrp/support/Instances.h"
#include "tests/vrp/support/MatrixImpedance.h"
#include "tests/vrp/support/RectangleZone.h"
#include "tests/vrp/support/RouteChecker.h"
#include "tests/vrp/support/SearchFixture.h"
#include "vrp/engine/Candidate.h"
#include "vrp/engine/ChoiceCandidateList.h"
#include "vrp/engine/Depot.h"
#include "vrp/engine/Folder.h"
#include "vrp/engine/FolderObjective.h"
#include "vrp/engine/InsertionContext.h"
#include "vrp/engine/Order.h"
#include "vrp/engine/Route.h"
#include "vrp/engine/RouteSegment.h"
#include "vrp/engine/SearchHeuristic.h"
#include "vrp/engine/Status.h"

using namespace meridane::VRP;
using vrptest::FolderFixture;
using vrptest::FolderTable;
using vrptest::MatrixImpedance;

namespace {

// Activates every route and gives it its empty sequence, as the front end does before the insertion.
void PrepareRoutes(FolderFixture& f) {
    Folder& folder = f.folder();
    for (int32_t i = 0; i < folder.routes().count(); ++i) {
        f.route(i)->active = 1;
        Route_segment& sequence = *f.route(i)->sequence();
        if (sequence.count() == 0) {
            ASSERT_EQ(sequence.init_empty(), 0u);
        }
    }
    for (int32_t i = 0; i < folder.routes().count(); ++i) {
        folder.objective().evaluate_route(*f.route(i));
    }
    folder.objective().recompute();
}

void MarkAll(FolderFixture& f, const std::vector<int32_t>& ids) {
    for (const int32_t id : ids) {
        f.order(id)->marked = 1;
    }
}

std::vector<int32_t> Range(int32_t first, int32_t last) {
    std::vector<int32_t> ids;
    for (int32_t id = first; id <= last; ++id) {
        ids.push_back(id);
    }
    return ids;
}

MatrixImpedance PointsOf(const vrptest::SolomonInstance& instance) {
    std::vector<double> xs, ys;
    for (const auto& c : instance.customers) {
        xs.push_back(c.x);
        ys.push_back(c.y);
    }
    return MatrixImpedance::FromPoints(xs, ys);
}

}  // namespace

// The construction alone routes every customer of the first 25 and 50 of each instance, under each strategy
// it can choose for one depot, and the routes pass a checker that knows only the instance file.
TEST(Insertion, RoutesEveryCustomerOfSolomonPrefixesFeasibly) {
    enum Variant {
        kCheapest,
        kCheapestSeeded,
        kRegret
    };

    struct Case {
        const char* file;
        int32_t customers;
        Variant variant;
    };

    const Case cases[] = {
        {"C101.txt", 25, kCheapest},        {"C101.txt", 50, kCheapest},
        {"R101.txt", 25, kCheapest},        {"R101.txt", 50, kCheapest},
        {"RC201.txt", 25, kCheapest},       {"RC201.txt", 50, kCheapest},
        {"C101.txt", 50, kRegret},          {"R101.txt", 25, kRegret},
        {"R101.txt", 50, kRegret},          {"RC201.txt", 50, kRegret},
        {"R101.txt", 50, kCheapestSeeded},  {"C101.txt", 25, kCheapestSeeded},
        {"RC201.txt", 25, kCheapestSeeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.customers) + " variant " +
                     std::to_string(int(c.variant)));
        std::string error;
        const auto instance = vrptest::ReadSolomon(vrptest::DataFile(c.file), error, c.customers);
        ASSERT_TRUE(instance) << error;
        FolderTable table = vrptest::SolomonTable(*instance);
        if (c.variant == kRegret) {
            // A second depot at the same place makes the fleet's start depots differ.
            table.depots.push_back({.id = 1, .node = 0, .x = table.depots[0].x, .y = table.depots[0].y});
            table.routes[0].start_depot = 1;
        }
        MatrixImpedance calc = PointsOf(*instance);
        FolderFixture f(table, calc);
        Folder& folder = f.folder();
        folder.homogeneous = c.variant == kCheapestSeeded ? 1 : 0;
        for (int32_t i = 0; i < folder.routes().count(); ++i) {
            // Back at the depot by the end of the horizon.
            f.route(i)->MaxTotalTime = instance->customers[0].due;
            f.route(i)->FixedCost = 1000.0;
        }
        PrepareRoutes(f);
        MarkAll(f, Range(1, instance->customer_count()));
        const Insertion_mode mode = ChooseInsertionMode(folder);
        EXPECT_EQ(mode.mode, c.variant == kRegret ? 2 : 0);
        EXPECT_EQ(mode.seeded, c.variant == kCheapestSeeded);

        Insertion_stats stats;
        ASSERT_EQ(Insertion(stats, folder), kOk);
        EXPECT_EQ(stats.steps, instance->customer_count());
        EXPECT_EQ(folder.count_orders_to_insert(), 0);
        std::vector<std::vector<int32_t>> routes;
        for (int32_t i = 0; i < folder.routes().count(); ++i) {
            const std::vector<int32_t> ids = vrptest::OrderIds(*f.route(i));
            if (!ids.empty()) {
                routes.push_back(ids);
            }
            EXPECT_EQ(f.route(i)->sequence()->summary().times.total_violation, 0.0);
        }
        const vrptest::RouteCheck check = vrptest::CheckSolomonRoutes(*instance, routes);
        EXPECT_TRUE(check.feasible()) << (check.faults.empty() ? "" : check.faults.front());
        EXPECT_LE(int32_t(routes.size()), instance->vehicles);
        EXPECT_EQ(folder.objective().exclude_service_time, 0);
    }
}
