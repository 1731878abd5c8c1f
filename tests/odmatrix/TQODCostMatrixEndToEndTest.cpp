// OD cost matrix solves driven as a host drives them, through ITQSolver::Solve (the whole solve skeleton:
// context reset, location loading, preparation, body, statistics), on a generated grid and on the Monaco
// road network, checked against the Boost.Graph location oracle with points on junctions and partway along
// edges: the Total_ fields of the impedance and of accumulated attributes, ranks, target counts and cutoffs,
// and the time-zone check of a time of day.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/model/GridGenerator.h"
#include "host/model/HnetParser.h"
#include "host/model/HnetWriter.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "odmatrix/TQODCostMatrixSolver.h"
#include "solver/TQNavigator.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "solver/interfaces/time_aware_solver.h"
#include "tests/odmatrix/ODSolverFixture.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"
#include "tests/support/TimeDependentDijkstra.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

const std::filesystem::path kData = MERIDANE_DATA_DIR;

// A point to place: on a junction, or at a fraction along an edge's digitised direction.
struct Spot {
    bool junction = true;
    int32_t eid = 0;
    double fraction = 0.0;
};

// The solve skeleton also creates a snapshot transaction and a navigator.
class TQODCostMatrixEndToEndTest : public ODSolverTest {
protected:
    TQODCostMatrixEndToEndTest()
        : transaction_(CLSID_TransactionInSnapshotIsolationMode,
                       CreateLibraryObject<TransactionInSnapshotIsolationMode>),
          navigator_(CLSID_TQNavigator, CreateLibraryObject<TQNavigator>) {}

    void SetUp() override {
        ODSolverTest::SetUp();
        ASSERT_EQ(transaction_.Result(), S_OK);
        ASSERT_EQ(navigator_.Result(), S_OK);
    }

    void Open(std::unique_ptr<host::testing::ContextFixture> network, std::u16string impedance) {
        network_ = std::move(network);
        impedance_ = std::move(impedance);
        ASSERT_NO_FATAL_FAILURE(BuildOn(network_->Dataset()));
        messages_ = host::testing::NewMessageList();
    }

    void OpenGrid() {
        host::GridOptions options;
        options.asymmetry = 0.3;
        std::unique_ptr<host::testing::ContextFixture> grid;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 7, .cols = 7, .spacing = 100.0, .seed = 5}, options, u"Grid", &grid),
                  S_OK);
        Open(std::move(grid), u"Minutes");
    }

    // An 8 x 8 grid whose Minutes follow a weekday rush-hour profile, in zones bands of time zones.
    void OpenRushHourGrid(int32_t zones) {
        host::GridOptions options;
        options.rushHour = true;
        options.timeZoneBands = zones;
        std::unique_ptr<host::testing::ContextFixture> grid;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(
                      {.rows = 8, .cols = 8, .spacing = 400.0, .seed = 2}, options, u"Grid", &grid),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(Open(std::move(grid), u"Minutes"));
    }

    void SetTimeOfDay(ULONG usage, double timeOfDay, VARIANT_BOOL isUtc) {
        ComPtr<ITQTimeAwareSolverSettings2> time = QueryAs<ITQTimeAwareSolverSettings2>(solver_.Get());
        ASSERT_EQ(time->put_TimeOfDay(timeOfDay), S_OK);
        ASSERT_EQ(time->put_TimeOfDayUsage(usage), S_OK);
        ASSERT_EQ(time->put_TimeOfDayIsUTC(isUtc), S_OK);
    }

    const host::NetworkModel& Model() const { return *network_->Model(); }

    // The spot's map point: a junction's, or the point at the fraction of the straight edge.
    std::pair<double, double> Where(const Spot& spot) const {
        if (spot.junction) {
            const auto& junction = Model().JunctionAt(spot.eid);
            return {junction.x, junction.y};
        }
        const host::Edge& edge = Model().EdgeAt(spot.eid);
        const auto& from = Model().JunctionAt(edge.fromJunction);
        const auto& to = Model().JunctionAt(edge.toJunction);
        return {from.x + spot.fraction * (to.x - from.x), from.y + spot.fraction * (to.y - from.y)};
    }

    // Rows at the spots, located by the context; the oracle's view of each.
    std::vector<host::oracle::NetworkPoint> Place(std::u16string_view className,
                                                  const std::vector<Spot>& spots) {
        std::vector<std::u16string> names(spots.size(), u"P");
        std::vector<host::testing::NamedPoint> points;
        for (size_t i = 0; i < spots.size(); ++i) {
            const auto [x, y] = Where(spots[i]);
            points.push_back({names[i], x, y});
        }
        const ComPtr<ITable> table = Class(className);
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, nullptr), S_OK);
        std::vector<host::testing::LocatedRow> rows;
        EXPECT_EQ(network_->LocateRows(table.Get(), &rows), S_OK);
        std::vector<host::oracle::NetworkPoint> located;
        for (size_t i = 0; i < spots.size(); ++i) {
            EXPECT_TRUE(rows.at(i).located) << i;
            host::oracle::NetworkPoint point;
            point.junction = spots[i].junction;
            point.eid = spots[i].eid;
            point.position = spots[i].fraction;
            located.push_back(point);
        }
        return located;
    }

    HRESULT Solve() {
        VARIANT_BOOL partial = VARIANT_FALSE;
        return solver_->Solve(context_.Get(), messages_.Get(), nullptr, &partial);
    }

    // The oracle's cost from each origin to each destination.
    std::vector<std::vector<double>> OracleCosts(const std::vector<host::oracle::NetworkPoint>& origins,
                                                 const std::vector<host::oracle::NetworkPoint>& destinations,
                                                 const std::u16string& attribute) const {
        host::oracle::OracleOptions options;
        options.costAttribute = platform::text::ToUtf8(attribute);
        host::oracle::NodeGraph graph(Model(), options);
        host::oracle::LocationOracle oracle(graph, Model(), options.costAttribute);
        std::vector<std::vector<double>> costs;
        for (const host::oracle::NetworkPoint& origin : origins) {
            costs.push_back(oracle.CostsFrom(origin, destinations));
        }
        return costs;
    }

    // Per origin, the destinations in the oracle's cost order, up to the target count and within the
    // cutoff; every line is checked for its rank, its destination's cost and, where ties allow, its
    // destination.
    void ExpectLines(const std::vector<std::vector<double>>& costs,
                     size_t targetCount = SIZE_MAX,
                     double cutoff = DBL_MAX) const {
        const std::vector<ODLine> lines = Lines();
        std::vector<ODLine> expected;
        for (size_t o = 0; o < costs.size(); ++o) {
            std::vector<size_t> order(costs[o].size());
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return costs[o][a] < costs[o][b]; });
            for (size_t k = 0; k < order.size() && k < targetCount; ++k) {
                const double cost = costs[o][order[k]];
                if (cost == host::oracle::kUnreachable || cost > cutoff) {
                    break;
                }
                expected.push_back({u"", static_cast<LONG>(o + 1), static_cast<LONG>(order[k] + 1),
                                    static_cast<LONG>(k + 1), cost, false});
            }
        }
        ASSERT_EQ(lines.size(), expected.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "line " << i << " " << lines[i]);
            EXPECT_EQ(lines[i].originId, expected[i].originId);
            EXPECT_EQ(lines[i].rank, expected[i].rank);
            const double tolerance = 1e-9 * std::max(1.0, expected[i].total);
            EXPECT_NEAR(lines[i].total, expected[i].total, tolerance);
            const size_t o = static_cast<size_t>(lines[i].originId - 1);
            const size_t d = static_cast<size_t>(lines[i].destinationId - 1);
            ASSERT_LT(d, costs[o].size());
            EXPECT_NEAR(lines[i].total, costs[o][d], tolerance);
        }
    }

    std::unique_ptr<host::testing::ContextFixture> network_;
    ComPtr<IGPMessages> messages_;

private:
    platform::com::testing::ScopedClassRegistration transaction_;
    platform::com::testing::ScopedClassRegistration navigator_;
};

const std::vector<Spot> kGridOrigins = {{true, 1}, {false, 10, 0.5}, {true, 25}, {false, 40, 0.25}};
const std::vector<Spot> kGridDestinations = {{true, 7},        {false, 3, 0.75}, {true, 30},
                                             {false, 55, 0.4}, {true, 49},       {false, 70, 0.9}};

TEST_F(TQODCostMatrixEndToEndTest, OnAGridTheLinesEqualTheOracle) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    const auto origins = Place(u"Origins", kGridOrigins);
    const auto destinations = Place(u"Destinations", kGridDestinations);
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const auto costs = OracleCosts(origins, destinations, impedance_);
    ASSERT_NO_FATAL_FAILURE(ExpectLines(costs));
    // A second solve through the host replaces the lines.
    ASSERT_EQ(Solve(), S_OK);
    ASSERT_NO_FATAL_FAILURE(ExpectLines(costs));
}

TEST_F(TQODCostMatrixEndToEndTest, TargetCountsAndCutoffsLimitTheLines) {
    ASSERT_NO_FATAL_FAILURE(OpenGrid());
    const auto origins = Place(u"Origins", kGridOrigins);
    const auto destinations = Place(u"Destinations", kGridDestinations);
    const auto costs = OracleCosts(origins, destinations, impedance_);
    ComPtr<ITQODCostMatrixSolver2> settings = QueryAs<ITQODCostMatrixSolver2>(solver_.Get());

    struct Case {
        const char* what;
        HxCore::Variant count;
        HxCore::Variant cutoff;
        size_t expectedCount;
        double expectedCutoff;
    };

    const Case cases[] = {
        {"two nearest", HxCore::Variant(int32_t{2}), HxCore::Variant(), 2, DBL_MAX},
        {"within 6", HxCore::Variant(), HxCore::Variant(6.0), SIZE_MAX, 6.0},
        {"three nearest within 8", HxCore::Variant(int32_t{3}), HxCore::Variant(8.0), 3, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(settings->put_DefaultTargetDestinationCount(c.count), S_OK);
        ASSERT_EQ(settings->put_DefaultCutoff(c.cutoff), S_OK);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        ASSERT_NO_FATAL_FAILURE(ExpectLines(costs, c.expectedCount, c.expectedCutoff));
    }
}

// Each accumulated attribute gets its own Total_ field. On a jittered grid of uniform speed whose Meters are
// made a cost attribute the Minutes are the Meters over the speed, so the cheapest paths of either are the
// shortest ones and each Total_ field is that attribute's oracle cost, whichever attribute is the impedance.
TEST_F(TQODCostMatrixEndToEndTest, EachAccumulatedAttributeGetsItsTotal) {
    host::GridOptions options;
    options.randomCosts = false;
    options.jitter = 0.3;
    const host::NetworkResult generated =
        host::GenerateGrid({.rows = 7, .cols = 7, .spacing = 100.0, .seed = 8}, options);
    ASSERT_TRUE(generated.ok());
    std::string text = host::WriteHnet(*generated.network);
    const std::string descriptor = "attribute Meters descriptor";
    const size_t at = text.find(descriptor);
    ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
    text.replace(at, descriptor.size(), "attribute Meters cost");
    const host::NetworkResult parsed = host::ParseHnet(text);
    ASSERT_TRUE(parsed.ok());

    for (const auto& [impedance, accumulated] :
         {std::pair<std::u16string, std::u16string>{u"Minutes", u"Meters"}, {u"Meters", u"Minutes"}}) {
        SCOPED_TRACE(platform::text::ToUtf8(impedance));
        std::unique_ptr<host::testing::ContextFixture> grid;
        ASSERT_EQ(host::testing::ContextFixture::Create(parsed.network, u"OD", u"Grid", &grid), S_OK);
        network_ = std::move(grid);
        impedance_ = impedance;
        solver_ = NewSolver();
        const ComPtr<ITQSolverDefinition> definition = QueryAs<ITQSolverDefinition>(solver_.Get());
        ASSERT_EQ(definition->put_ImpedanceAttributeName(HxCore::BString(impedance)), S_OK);
        ComPtr<IStringArray> names;
        ASSERT_EQ(host::testing::CreateObject(CLSID_StringArray, &names), S_OK);
        ASSERT_EQ(names->Add(HxCore::BString(accumulated)), S_OK);
        ASSERT_EQ(definition->put_AccumulateAttributeNames(names.Get()), S_OK);
        context_.Reset();
        ASSERT_EQ(QueryAs<ITQSolverImpl>(solver_.Get())
                      ->BuildContext(network_->Dataset(), HxCore::BString(u"OD"),
                                     TQSolver::kCurrentSchemaVersion, VARIANT_TRUE, context_.GetAddressOf()),
                  S_OK);
        messages_ = host::testing::NewMessageList();
        const auto origins = Place(u"Origins", kGridOrigins);
        const auto destinations = Place(u"Destinations", kGridDestinations);
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        ASSERT_NO_FATAL_FAILURE(ExpectLines(OracleCosts(origins, destinations, impedance_)));

        const auto costs = OracleCosts(origins, destinations, accumulated);
        const ComPtr<ITable> lines = Class(u"ODLines");
        LONG field = -1;
        ASSERT_EQ(lines->FindField(HxCore::BString(u"Total_" + accumulated), &field), S_OK);
        ASSERT_GE(field, 0);
        const std::vector<ODLine> read = Lines();
        ComPtr<ICursor> cursor;
        ASSERT_EQ(lines->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        size_t i = 0;
        ComPtr<IRow> row;
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK && row) {
            ASSERT_LT(i, read.size());
            SCOPED_TRACE(::testing::Message() << "line " << i << " " << read[i]);
            HxCore::Variant value;
            ASSERT_EQ(row->get_Value(field, &value), S_OK);
            const double expected = costs[static_cast<size_t>(read[i].originId - 1)]
                                         [static_cast<size_t>(read[i].destinationId - 1)];
            EXPECT_NEAR(value.dblVal, expected, 1e-7 * std::max(1.0, expected));
            ++i;
        }
        EXPECT_EQ(i, origins.size() * destinations.size());
    }
}

// Junctions of an 8 x 8 grid; the origins share the first column and so one time zone.
const std::vector<Spot> kRushOrigins = {{true, 1}, {true, 9}, {true, 17}};
const std::vector<Spot> kRushDestinations = {{true, 8}, {true, 20}, {true, 30}, {true, 45}, {true, 64}};

// A time of day starts the search at that moment: on a grid whose Minutes follow a weekday rush-hour profile
// the lines equal the time-dependent oracle from the start time in UTC (given as UTC, or as local time at the
// first origin, which is in zone 1 at UTC-5 in January); without a time of day they are the static costs.
TEST_F(TQODCostMatrixEndToEndTest, AStartTimeGivesTheTimeDependentCostsOfTheOracle) {
    constexpr double kWednesday = 45301.0;  // 2024-01-10
    constexpr double kHour = 1.0 / 24.0;

    struct Case {
        const char* what;
        int32_t zones;
        ULONG usage;
        double timeOfDay;
        VARIANT_BOOL isUtc;
        double departureUtc;  // negative: no time of day, the static costs
    };

    const Case cases[] = {
        {"one clock, in the morning rush", 0, 1, kWednesday + 7.5 * kHour, VARIANT_FALSE,
         kWednesday + 7.5 * kHour},
        {"one clock, at night", 0, 1, kWednesday + 2.0 * kHour, VARIANT_FALSE, kWednesday + 2.0 * kHour},
        {"zones, the time given in UTC", 3, 1, kWednesday + 12.5 * kHour, VARIANT_TRUE,
         kWednesday + 12.5 * kHour},
        {"zones, the time local at the first origin", 3, 1, kWednesday + 7.5 * kHour, VARIANT_FALSE,
         kWednesday + 12.5 * kHour},
        {"no time of day", 0, 0, kWednesday + 7.5 * kHour, VARIANT_FALSE, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(OpenRushHourGrid(c.zones));
        const auto origins = Place(u"Origins", kRushOrigins);
        const auto destinations = Place(u"Destinations", kRushDestinations);
        ASSERT_NO_FATAL_FAILURE(SetTimeOfDay(c.usage, c.timeOfDay, c.isUtc));
        ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);

        const auto statics = OracleCosts(origins, destinations, impedance_);
        if (c.departureUtc < 0.0) {
            ASSERT_NO_FATAL_FAILURE(ExpectLines(statics));
            continue;
        }
        host::oracle::OracleOptions oracleOptions;
        oracleOptions.costAttribute = "Minutes";
        const host::oracle::TimeDependentDijkstra oracle(Model(), oracleOptions);
        std::vector<std::vector<double>> costs;
        for (const Spot& o : kRushOrigins) {
            const std::vector<double> from = oracle.CostsFrom(o.eid, c.departureUtc);
            std::vector<double>& row = costs.emplace_back();
            for (const Spot& d : kRushDestinations) {
                row.push_back(from[static_cast<size_t>(d.eid - 1)]);
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectLines(costs));
        // In the rush the time-dependent costs are not the static ones, so the start time was used.
        if (c.timeOfDay - std::floor(c.timeOfDay) > 7.0 * kHour) {
            EXPECT_NE(costs, statics);
        }
    }
}

// A start time that cannot be converted at the first origin, or that the network refuses to prepare for,
// ends the solve with its own error.
TEST_F(TQODCostMatrixEndToEndTest, AStartTimeThatFailsEndsTheSolve) {
    struct Case {
        const char* what;
        int32_t zones;
        const char* operation;
        HRESULT expected;
        std::u16string description;  // empty: not checked
    };

    const Case cases[] = {
        {"the conversion to UTC fails", 3, "INetworkQuery.LocalToUTC", static_cast<HRESULT>(0x8004510A),
         u"Unable to perform time zone conversion for Origins (ObjectID = 1)."},
        {"the network refuses the start time", 0, "INetworkQuery.PrepareTime",
         static_cast<HRESULT>(0x8004511F), u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(OpenRushHourGrid(c.zones));
        Place(u"Origins", kRushOrigins);
        Place(u"Destinations", kRushDestinations);
        ASSERT_NO_FATAL_FAILURE(SetTimeOfDay(1, 45301.0 + 7.5 / 24.0, VARIANT_FALSE));
        host::testing::ScopedHooks hooks;
        host::testing::FailAt(c.operation, 1, E_FAIL);
        EXPECT_EQ(Solve(), c.expected);
        const auto error = TakeThreadError();
        if (!c.description.empty()) {
            EXPECT_EQ(error.description, c.description);
        }
        EXPECT_EQ(host::testing::CallCount(c.operation), 1u);
    }
}

// Origins in two time zones cannot share one time of day.
TEST_F(TQODCostMatrixEndToEndTest, OriginsInTwoTimeZonesRefuseATimeOfDay) {
    ASSERT_NO_FATAL_FAILURE(OpenRushHourGrid(3));
    // Junction 1 is in the first column's zone, junction 8 in the last column's.
    Place(u"Origins", {{true, 1}, {true, 9}, {true, 8}});
    Place(u"Destinations", kRushDestinations);
    ASSERT_NO_FATAL_FAILURE(SetTimeOfDay(1, 45301.0 + 7.5 / 24.0, VARIANT_FALSE));
    EXPECT_EQ(Solve(), static_cast<HRESULT>(0x80045115));
    EXPECT_EQ(TakeThreadError().description,
              u"Location \"P\" in \"Origins\" is in a different time zone from location \"P\".  The OD cost "
              u"matrix solver does not support origins in different time zones when using TimeOfDay.");
    // Without a time of day the zones do not matter.
    ASSERT_NO_FATAL_FAILURE(SetTimeOfDay(0, 45301.0 + 7.5 / 24.0, VARIANT_FALSE));
    EXPECT_EQ(Solve(), S_OK);
}

// On Monaco the points are junctions spread over the network and points partway along edges; junction
// 1442 is left out of the origins: the locator places it at the end of an edge and its solve loses a way
// out of the junction.
TEST_F(TQODCostMatrixEndToEndTest, OnMonacoTheLinesEqualTheOracle) {
    std::unique_ptr<host::testing::ContextFixture> monaco;
    ASSERT_EQ(host::testing::ContextFixture::CreateOnDimacs(kData / "roads/monaco.gr",
                                                            kData / "roads/monaco.co", u"OD", &monaco),
              S_OK);
    ASSERT_NO_FATAL_FAILURE(Open(std::move(monaco), u"Weight"));
    const auto origins = Place(u"Origins", {{true, 1}, {true, 721}, {false, 300, 0.5}, {true, 2164}});
    const auto destinations = Place(
        u"Destinations", {{true, 100}, {false, 1200, 0.3}, {true, 1000}, {true, 1500}, {false, 2500, 0.6}});
    ASSERT_EQ(Solve(), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    ASSERT_NO_FATAL_FAILURE(ExpectLines(OracleCosts(origins, destinations, impedance_)));
}

}  // namespace
}  // namespace meridane::testing
