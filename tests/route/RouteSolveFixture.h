/*
 * Builds a solver context over a network, fills its Stops class and runs the solver through its
 * interface, so that a test can set the output columns against costs computed without the solver.
 * One of the opening methods comes first: it sets the network, solver, context and message list
 * that the other methods work on. Place then writes the stop rows, Solve runs, and the readers
 * pick up what the solve left. The same list of stops goes to Place and to OracleCumulative, which
 * keeps the solved input and the expected costs in step. The impedance name ties the two sides
 * together: it picks the cost field written on the stops and the attribute the oracle sums.
 */
#pragma once

// What the route solve suites share: a route solver on a context over a grid, a road network or a hand-built
// network, stops placed on junctions or partway along edges, solves driven through ITQSolver::Solve, the
// output columns read back, and the running sums of the Boost.Graph oracle's leg costs.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/solver_contract.h"
#include "host/model/GridGenerator.h"
#include "host/model/NetworkBuilder.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "com/clsids.h"
#include "route/TQRouteSolver.h"
#include "solver/TQNavigator.h"
#include "solver/TQSolverConfiguration.h"
#include "solver/TransactionInSnapshotIsolationMode.h"
#include "solver/interfaces/time_aware_solver.h"
#include "tests/route/RouteSolverTesting.h"
#include "tests/solver/AttributeParameterClasses.h"
#include "tests/solver/OutputWriterFixture.h"
#include "tests/solver/SolverNetworks.h"
#include "tests/support/BoostGraphOracle.h"
#include "tests/support/CreateObject.h"
#include "tests/support/LocationOracle.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {

using platform::testing::QueryAs;

inline const std::filesystem::path kData = MERIDANE_DATA_DIR;
// One minute as a fraction of a day, the unit dates are counted in: kWednesday + 30 * kMinute is
// half past midnight on that day.
inline constexpr double kMinute = 1.0 / 1440.0;
inline constexpr double kWednesday = 45301.0;  // 2024-01-10

// A stop to place: on a junction or at a fraction along an edge's digitised direction, moved off the edge
// by offset (to its left for a positive one), in a route, with an added cost.
struct Stop {
    // Says whether eid names a junction or an edge. Place reads fraction and offset for an edge
    // alone.
    bool junction = true;
    int32_t eid = 0;
    double fraction = 0.0;
    std::u16string_view route;
    // Counted in the unit of the impedance, since Place writes it to the field "Attr_" plus the
    // impedance name.
    double added = 0.0;
    double offset = 0.0;
};

// The values follow the member order of Stop. Swapping two members of one type there, such as
// added and offset, would still compile here and in E but fill the wrong ones. The route is a
// view, so its text must outlive the stop, as a literal does.
inline Stop J(int32_t eid, std::u16string_view route = u"", double added = 0.0) {
    return {true, eid, 0.0, route, added, 0.0};
}

inline Stop E(
    int32_t eid, double fraction, std::u16string_view route = u"", double added = 0.0, double offset = 0.0) {
    return {false, eid, fraction, route, added, offset};
}

// A network: a line J1 - J2 - J3 of two 10-minute edges, and apart from it J4 - J5.
inline host::NetworkResult LineNetwork() {
    host::NetworkBuilder b("Line");
    const int32_t minutes = b.AddCostAttribute("Minutes", host::Units::Minutes);
    // AddEdge below refers to the junctions by number, in the order they are added here, so a
    // junction put in between would shift the edges.
    b.AddJunction(0, 0);
    b.AddJunction(1000, 0);
    b.AddJunction(2000, 0);
    b.AddJunction(10000, 0);
    b.AddJunction(11000, 0);
    b.AddEdge(1, 2, {{minutes, 10, 10}});
    b.AddEdge(2, 3, {{minutes, 10, 10}});
    // Nothing joins this edge to the line, so a route with stops on J1 and J5 has no path between
    // them.
    b.AddEdge(4, 5, {{minutes, 10, 10}});
    return b.Build();
}

class RouteSolveFixture : public RouteSolveClassesTest {
protected:
    // The solver comes before the context, which is built from it. The impedance is just
    // remembered here for the stop fields and the oracle; no call in this method puts it on the
    // solver.
    void Open(std::unique_ptr<host::testing::ContextFixture> network, std::u16string impedance) {
        network_ = std::move(network);
        impedance_ = std::move(impedance);
        settings_ = NewRouteSolver<ITQRouteSolver2>();
        ASSERT_TRUE(settings_);
        context_ = testsupport::BuildSolverContext(settings_.Get(), network_->Dataset(), u"Route",
                                                   TQSolver::kCurrentSchemaVersion);
        ASSERT_TRUE(context_);
        messages_ = host::testing::NewMessageList();
    }

    void OpenGrid(const host::GridSpec& layout, const host::GridOptions& options) {
        std::unique_ptr<host::testing::ContextFixture> grid;
        ASSERT_EQ(host::testing::ContextFixture::CreateOnGrid(layout, options, u"Grid", &grid), S_OK);
        // A failed ASSERT inside Open returns from Open alone; the wrapper makes this method stop
        // as well.
        ASSERT_NO_FATAL_FAILURE(Open(std::move(grid), u"Minutes"));
    }

    void OpenModel(const host::NetworkResult& built) {
        ASSERT_TRUE(built.ok()) << built.error.message;
        std::unique_ptr<host::testing::ContextFixture> fixture;
        ASSERT_EQ(host::testing::ContextFixture::Create(built.network, u"Route", u"Line", &fixture), S_OK);
        ASSERT_NO_FATAL_FAILURE(Open(std::move(fixture), u"Minutes"));
    }

    const host::NetworkModel& Model() const { return *network_->Model(); }

    ComPtr<ITable> Class(std::u16string_view name) const { return ContextClass(context_.Get(), name); }

    // Inserts, locates and names the stops S1, S2, ...; their object ids.
    std::vector<LONG> Place(const std::vector<Stop>& stops) {
        // The names are complete before the first point is made from one, so the vector no longer
        // grows and moves its strings while the points are being built.
        std::vector<std::u16string> names;
        for (size_t i = 0; i < stops.size(); ++i) {
            names.push_back(u"S" + platform::text::FromUtf8(std::to_string(i + 1)));
        }
        std::vector<host::testing::NamedPoint> points;
        for (size_t i = 0; i < stops.size(); ++i) {
            const Stop& stop = stops[i];
            if (stop.junction) {
                const auto& junction = Model().JunctionAt(stop.eid);
                points.push_back({names[i], junction.x, junction.y});
                continue;
            }
            const host::Edge& edge = Model().EdgeAt(stop.eid);
            const auto& from = Model().JunctionAt(edge.fromJunction);
            const auto& to = Model().JunctionAt(edge.toJunction);
            const double dx = to.x - from.x;
            const double dy = to.y - from.y;
            const double length = std::hypot(dx, dy);
            // The point lies on the straight line between the end junctions, shifted along the
            // left normal (-dy, dx) / length. On an edge from (0, 0) to (1000, 0), fraction 0.25
            // and offset 5 give (250, 5). The two ends must not coincide, because the length is a
            // divisor even when the offset is 0.
            points.push_back({names[i], from.x + stop.fraction * dx - stop.offset * dy / length,
                              from.y + stop.fraction * dy + stop.offset * dx / length});
        }
        const ComPtr<ITable> table = Class(u"Stops");
        std::vector<LONG> oids;
        EXPECT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        std::vector<host::testing::LocatedRow> rows;
        EXPECT_EQ(network_->LocateRows(table.Get(), &rows), S_OK);
        for (size_t i = 0; i < stops.size(); ++i) {
            // Rows, object ids and stops are matched by position. The checked at() throws if fewer
            // rows came back than stops went in.
            EXPECT_TRUE(rows.at(i).located) << i;
            if (!stops[i].route.empty()) {
                SetStop(oids[i], u"RouteName", HxCore::Variant(stops[i].route));
            }
            // Written for a cost of 0 too. The Stops class must have this field for the impedance
            // in use, or SetStop reports it by name.
            SetStop(oids[i], u"Attr_" + impedance_, HxCore::Variant(stops[i].added));
        }
        return oids;
    }

    void SetStop(LONG oid, std::u16string_view field, const VARIANT& value) {
        const ComPtr<ITable> table = Class(u"Stops");
        // Starts at -1 so that a lookup which succeeds without finding the field is caught by the
        // check below.
        LONG index = -1;
        ASSERT_EQ(table->FindField(HxCore::BString(field), &index), S_OK);
        ASSERT_GE(index, 0) << platform::text::ToUtf8(field);
        ComPtr<IRow> row;
        ASSERT_EQ(table->GetRow(oid, row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->put_Value(index, value), S_OK);
        ASSERT_EQ(row->Store(), S_OK);
    }

    // A field of every row of a class, in object-id order (NaN for null).
    std::vector<double> Column(std::u16string_view className, const std::u16string& field) const {
        std::vector<double> column;
        for (const std::vector<double>& row : ReadRows(Class(className).Get(), {field})) {
            column.push_back(row[0]);
        }
        return column;
    }

    std::u16string RouteName(LONG oid) const {
        const ComPtr<ITable> routes = Class(u"Routes");
        LONG index = -1;
        // EXPECT rather than ASSERT, here and in Place, because ASSERT cannot be used in a method
        // that returns a value.
        EXPECT_EQ(routes->FindField(HxCore::BString(u"Name"), &index), S_OK);
        ComPtr<IRow> row;
        EXPECT_EQ(routes->GetRow(oid, row.GetAddressOf()), S_OK);
        HxCore::Variant value;
        EXPECT_EQ(row->get_Value(index, &value), S_OK);
        return value.vt == VT_BSTR ? std::u16string(platform::com::BstrView(value.bstrVal)) : u"<null>";
    }

    // Clears the messages first, so HasMessage speaks of the latest solve alone. A caller who
    // doesn't care about the partial flag may leave it out; the solver still gets a valid pointer.
    HRESULT Solve(VARIANT_BOOL* partial = nullptr, ITrackCancel* cancel = nullptr) {
        VARIANT_BOOL ignored = VARIANT_FALSE;
        (void)messages_->RemoveAll();
        return QueryAs<ITQSolver>(settings_.Get())
            ->Solve(context_.Get(), messages_.Get(), cancel, partial ? partial : &ignored);
    }

    bool HasMessage(std::u16string_view text, LONG code) const {
        return testsupport::HasMessage(messages_.Get(), text, code);
    }

    void UseStartTime(double start, VARIANT_BOOL isUtc) {
        ASSERT_EQ(settings_->put_UseStartTime(VARIANT_TRUE), S_OK);
        ASSERT_EQ(settings_->put_StartTime(start), S_OK);
        ASSERT_EQ(QueryAs<ITQTimeAwareSolverSettings3>(settings_.Get())->put_TimeOfDayIsUTC(isUtc), S_OK);
    }

    // The oracle's view of the stops: the points as placed, without added costs.
    std::vector<host::oracle::NetworkPoint> Points(const std::vector<Stop>& stops) const {
        std::vector<host::oracle::NetworkPoint> points;
        for (const Stop& stop : stops) {
            host::oracle::NetworkPoint point;
            point.junction = stop.junction;
            point.eid = stop.eid;
            // The offset is left out: it is perpendicular to the edge, so the nearest point of
            // that edge stays at the same fraction.
            point.position = stop.fraction;
            points.push_back(point);
        }
        return points;
    }

    // Per stop of one route, the running sum of the oracle's leg costs and the stops' added costs.
    std::vector<double> OracleCumulative(const std::vector<Stop>& stops) const {
        host::oracle::OracleOptions options;
        options.costAttribute = platform::text::ToUtf8(impedance_);
        host::oracle::NodeGraph graph(Model(), options);
        host::oracle::LocationOracle oracle(graph, Model(), options.costAttribute);
        const std::vector<host::oracle::NetworkPoint> points = Points(stops);
        std::vector<double> cumulative;
        // The stops must be in visiting order. On LineNetwork, J(1), J(2, u"", 5) and J(3) give 0,
        // then 0 + 10 + 5 = 15, then 15 + 10 = 25.
        double sum = 0.0;
        for (size_t i = 0; i < stops.size(); ++i) {
            if (i > 0) {
                const std::vector<host::oracle::NetworkPoint> to = {points[i]};
                sum += oracle.CostsFrom(points[i - 1], to)[0];
            }
            sum += stops[i].added;
            cumulative.push_back(sum);
        }
        return cumulative;
    }

    // Declared first and so destroyed last, after the context and the solver that were built on
    // its dataset.
    std::unique_ptr<host::testing::ContextFixture> network_;
    std::u16string impedance_ = u"Minutes";
    ComPtr<ITQRouteSolver2> settings_;
    ComPtr<ISolveContext> context_;
    ComPtr<IGPMessages> messages_;
};

// The tolerance is relative above 1 and absolute below it: 2.5e-6 for an expected 2500, 1e-9 for
// an expected 0.2. A null output, read as NaN, fails the comparison.
inline void ExpectNearRelative(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-9 * std::max(1.0, std::abs(expected[i]))) << "stop " << i + 1;
    }
}

// Dates compared in minutes from the first expected one.
inline void ExpectSameTimes(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The tolerance is a millionth of a minute, 0.06 milliseconds. It stays above the rounding
        // of a double holding a date near 45301, about 1e-8 minutes. The first time is checked
        // too, against 0.
        EXPECT_NEAR((actual[i] - expected[0]) * 1440.0, (expected[i] - expected[0]) * 1440.0, 1e-6)
            << "stop " << i + 1;
    }
}

}  // namespace meridane::testing
