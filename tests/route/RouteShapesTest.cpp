// The shapes of the Routes rows, as a host gets them through ITQSolver::Solve: true shapes are the union of
// each route's traversed edges (lengths against GEOS over the edge rows' own geometry), with measures equal
// to the Cumul_ values when asked; straight lines run through each route's stops in sequence. Every row gets
// the shape of its own route, also when routes before it have no line or were dropped.

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/context.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/result.h"
#include "host/interfaces/solver_contract.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/text/utf.h"

#include "route/TQRouteSolver.h"
#include "tests/route/RouteSolverTesting.h"
#include "tests/solver/OutputWriterFixture.h"
#include "tests/support/ContextFixture.h"
#include "tests/support/CreateObject.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/MessageRecords.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SolveContext.h"
#include "tests/support/ThreadError.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;

constexpr int32_t kOffNetwork = -1;

// A stop on a grid junction (kOffNetwork: far off the network, so unlocated) in a route (empty: none).
struct StopAt {
    int32_t junction;
    std::u16string_view route;
};

struct Vertex {
    double x;
    double y;
    double m;
};

std::vector<Vertex> Vertices(IGeometry* shape) {
    std::vector<Vertex> vertices;
    const ComPtr<IPointCollection> points = QueryAs<IPointCollection>(shape);
    LONG count = 0;
    EXPECT_EQ(points->get_PointCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IPoint> point;
        EXPECT_EQ(points->get_Point(i, point.GetAddressOf()), S_OK);
        Vertex v{};
        EXPECT_EQ(point->QueryCoords(&v.x, &v.y), S_OK);
        EXPECT_EQ(point->get_M(&v.m), S_OK);
        vertices.push_back(v);
    }
    return vertices;
}

// GEOS's length of a line through the vertices.
double GeosLength(const std::vector<Vertex>& vertices) {
    if (vertices.size() < 2) {
        return 0.0;
    }
    GEOSContextHandle_t geos = GEOS_init_r();
    GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(geos, static_cast<unsigned>(vertices.size()), 2);
    for (size_t i = 0; i < vertices.size(); ++i) {
        GEOSCoordSeq_setXY_r(geos, sequence, static_cast<unsigned>(i), vertices[i].x, vertices[i].y);
    }
    GEOSGeometry* line = GEOSGeom_createLineString_r(geos, sequence);
    double length = 0.0;
    GEOSLength_r(geos, line, &length);
    GEOSGeom_destroy_r(geos, line);
    GEOS_finish_r(geos);
    return length;
}

ComPtr<IGeometry> ShapeOf(IRow* row) {
    ComPtr<IGeometry> shape;
    EXPECT_EQ(QueryAs<IFeature>(row)->get_ShapeCopy(shape.GetAddressOf()), S_OK);
    return shape;
}

bool IsEmpty(IGeometry* shape) {
    VARIANT_BOOL empty = VARIANT_FALSE;
    return !shape || (shape->get_IsEmpty(&empty) == S_OK && empty != VARIANT_FALSE);
}

class RouteShapesTest : public RouteSolveClassesTest {
protected:
    void SetUp() override {
        RouteSolveClassesTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(Open());
    }

    // A new grid, solver and context.
    void Open() {
        ASSERT_EQ(
            host::testing::ContextFixture::CreateOnGrid({.rows = 6, .cols = 6, .spacing = 100.0, .seed = 4},
                                                        {.asymmetry = 0.3}, u"Grid", &grid_),
            S_OK);
        settings_ = NewRouteSolver<ITQRouteSolver2>();
        ASSERT_TRUE(settings_);
        ASSERT_EQ(
            QueryAs<ITQSolverImpl>(settings_.Get())
                ->BuildContext(grid_->Dataset(), HxCore::BString(u"Route"), TQSolver::kCurrentSchemaVersion,
                               VARIANT_TRUE, context_.ReleaseAndGetAddressOf()),
            S_OK);
        messages_ = host::testing::NewMessageList();
    }

    ComPtr<ITable> Class(std::u16string_view name) const { return ContextClass(context_.Get(), name); }

    // Inserts and locates the stops S1, S2, ... in the given order, which is each route's sequence.
    void Place(const std::vector<StopAt>& stops) {
        std::vector<std::u16string> names;
        for (size_t i = 0; i < stops.size(); ++i) {
            names.push_back(u"S" + platform::text::FromUtf8(std::to_string(i + 1)));
        }
        std::vector<host::testing::NamedPoint> points;
        for (size_t i = 0; i < stops.size(); ++i) {
            const std::u16string& name = names[i];
            if (stops[i].junction == kOffNetwork) {
                points.push_back({name, 1.0e7, 1.0e7});
            } else {
                const auto& junction = grid_->Model()->JunctionAt(stops[i].junction);
                points.push_back({name, junction.x, junction.y});
            }
        }
        const ComPtr<ITable> table = Class(u"Stops");
        std::vector<LONG> oids;
        ASSERT_EQ(host::testing::ContextFixture::InsertPoints(table.Get(), points, &oids), S_OK);
        std::vector<host::testing::LocatedRow> located;
        ASSERT_EQ(grid_->LocateRows(table.Get(), &located), S_OK);
        LONG routeName = -1;
        ASSERT_EQ(table->FindField(HxCore::BString(u"RouteName"), &routeName), S_OK);
        for (size_t i = 0; i < stops.size(); ++i) {
            if (stops[i].route.empty()) {
                continue;
            }
            ComPtr<IRow> row;
            ASSERT_EQ(table->GetRow(oids[i], row.GetAddressOf()), S_OK);
            ASSERT_EQ(row->put_Value(routeName, HxCore::Variant(stops[i].route)), S_OK);
            ASSERT_EQ(row->Store(), S_OK);
        }
        stops_ = stops;
    }

    HRESULT Solve(ULONG lines) {
        EXPECT_EQ(settings_->put_OutputLines(lines), S_OK);
        VARIANT_BOOL partial = VARIANT_FALSE;
        (void)messages_->RemoveAll();
        return QueryAs<ITQSolver>(settings_.Get())->Solve(context_.Get(), messages_.Get(), nullptr, &partial);
    }

    // Each Routes row's Name and shape, in ObjectID order.
    std::vector<std::pair<std::u16string, ComPtr<IGeometry>>> Routes() const {
        const ComPtr<ITable> routes = Class(u"Routes");
        LONG name = -1;
        EXPECT_EQ(routes->FindField(HxCore::BString(u"Name"), &name), S_OK);
        std::vector<std::pair<std::u16string, ComPtr<IGeometry>>> rows;
        ComPtr<ICursor> cursor;
        EXPECT_EQ(routes->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        ComPtr<IRow> row;
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK) {
            HxCore::Variant value;
            EXPECT_EQ(row->get_Value(name, &value), S_OK);
            rows.emplace_back(
                value.vt == VT_BSTR ? std::u16string(platform::com::BstrView(value.bstrVal)) : u"",
                ShapeOf(row.Get()));
        }
        return rows;
    }

    // Per RouteID, the GEOS length of its edge rows' shapes, and the first and last edge's measures
    // (Cumul_ - Attr_ of the first, Cumul_ of the last).
    struct TraversedRoute {
        double length = 0.0;
        double firstMeasure = NAN;
        double lastMeasure = NAN;
        int edges = 0;
    };

    std::map<LONG, TraversedRoute> Traversed() const {
        ComPtr<ITraversalResult> traversal;
        EXPECT_EQ(context_->get_TraversalResult(traversal.GetAddressOf()), S_OK);
        ComPtr<IFeatureClass> edges;
        EXPECT_EQ(traversal->get_ElementClass(2, edges.GetAddressOf()), S_OK);
        LONG fields[3] = {-1, -1, -1};
        const std::u16string_view names[3] = {u"RouteID", u"Cumul_Minutes", u"Attr_Minutes"};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(edges->FindField(HxCore::BString(names[i]), &fields[i]), S_OK);
        }
        std::map<LONG, TraversedRoute> routes;
        ComPtr<ICursor> cursor;
        EXPECT_EQ(edges->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
        ComPtr<IRow> row;
        while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK) {
            double values[3] = {};
            for (int i = 0; i < 3; ++i) {
                HxCore::Variant raw;
                HxCore::Variant number;
                EXPECT_EQ(row->get_Value(fields[i], &raw), S_OK);
                EXPECT_EQ(VariantChangeType(&number, &raw, 0, VT_R8), S_OK);
                values[i] = number.dblVal;
            }
            TraversedRoute& route = routes[static_cast<LONG>(values[0])];
            route.length += GeosLength(Vertices(ShapeOf(row.Get()).Get()));
            if (route.edges++ == 0) {
                route.firstMeasure = values[1] - values[2];
            }
            route.lastMeasure = values[1];
        }
        return routes;
    }

    // The stops' Cumul_Minutes by their junction, for the stops of the route named.
    std::vector<std::pair<int32_t, double>> StopMeasures(std::u16string_view route) const {
        const std::vector<std::vector<double>> rows = ReadRows(Class(u"Stops").Get(), {u"Cumul_Minutes"});
        std::vector<std::pair<int32_t, double>> measures;
        for (size_t i = 0; i < stops_.size(); ++i) {
            if (stops_[i].route == route && stops_[i].junction != kOffNetwork) {
                measures.emplace_back(stops_[i].junction, rows.at(i)[0]);
            }
        }
        return measures;
    }

    bool HasMessage(std::u16string_view text) const {
        return testsupport::HasMessage(messages_.Get(), text, 0);
    }

    std::unique_ptr<host::testing::ContextFixture> grid_;
    ComPtr<ITQRouteSolver2> settings_;
    ComPtr<ISolveContext> context_;
    ComPtr<IGPMessages> messages_;
    std::vector<StopAt> stops_;
};

const std::u16string kEmptyLineWarning =
    u"One or more \"Routes\" has an empty geometry due to an empty geometry in \"Stops\".";

// Routes A (an unlocated stop between two located ones: solved, without a line), B, C (a single stop: dropped
// by the grouping, yet given a line) and D: rows A, B and D. Paired by position, A would take B's line and
// B C's.
const std::vector<StopAt> kMixedRoutes = {
    {1, u"A"},  {kOffNetwork, u"A"}, {36, u"A"}, {6, u"B"},  {9, u"B"},
    {31, u"B"}, {14, u"C"},          {2, u"D"},  {29, u"D"},
};

TEST_F(RouteShapesTest, TrueShapesAreEachRoutesTraversedEdgesWithMeasuresEqualToCumul) {
    for (const ULONG lines : {zantTQOutputLineTrueShapeWithMeasure, zantTQOutputLineTrueShape}) {
        SCOPED_TRACE(lines);
        ASSERT_NO_FATAL_FAILURE(Open());
        Place(kMixedRoutes);
        ASSERT_EQ(Solve(lines), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        const auto routes = Routes();
        ASSERT_EQ(routes.size(), 3U);
        const std::map<LONG, TraversedRoute> traversed = Traversed();
        const char16_t* names[] = {u"A", u"B", u"D"};
        for (size_t i = 0; i < routes.size(); ++i) {
            SCOPED_TRACE(platform::text::ToUtf8(routes[i].first));
            EXPECT_EQ(routes[i].first, names[i]);
            IGeometry* shape = routes[i].second.Get();
            const auto edges = traversed.find(static_cast<LONG>(i + 1));
            ASSERT_NE(edges, traversed.end());
            ASSERT_FALSE(IsEmpty(shape));
            double length = 0.0;
            ASSERT_EQ(QueryAs<IPolyline>(shape)->get_Length(&length), S_OK);
            EXPECT_NEAR(length, edges->second.length, 1e-9 * edges->second.length);
            const std::vector<Vertex> vertices = Vertices(shape);
            if (lines == zantTQOutputLineTrueShape) {
                for (const Vertex& v : vertices) {
                    EXPECT_TRUE(std::isnan(v.m));
                }
                continue;
            }
            EXPECT_DOUBLE_EQ(vertices.front().m, edges->second.firstMeasure);
            EXPECT_DOUBLE_EQ(vertices.back().m, edges->second.lastMeasure);
            for (size_t k = 1; k < vertices.size(); ++k) {
                EXPECT_GE(vertices[k].m, vertices[k - 1].m - 1e-9);
            }
            // At each stop the measure is the stop's Cumul_.
            for (const auto& [junction, cumul] : StopMeasures(routes[i].first)) {
                const auto& at = grid_->Model()->JunctionAt(junction);
                bool found = false;
                for (const Vertex& v : vertices) {
                    if (std::hypot(v.x - at.x, v.y - at.y) < 1e-9) {
                        found = true;
                        EXPECT_NEAR(v.m, cumul, 1e-9 * std::max(1.0, cumul)) << "junction " << junction;
                    }
                }
                EXPECT_TRUE(found) << "junction " << junction;
            }
        }
        // Every drawn route had geometry: no warning that some could not be made.
        for (const host::testing::MessageRecord& message : host::testing::ReadMessages(messages_.Get())) {
            EXPECT_FALSE(message.text.starts_with(u"The solver could not generate the geometry"));
        }
    }
}

TEST_F(RouteShapesTest, StraightLinesRunThroughEachRoutesStopsInSequence) {
    Place(kMixedRoutes);
    ASSERT_EQ(Solve(zantTQOutputLineStraight), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const auto routes = Routes();
    ASSERT_EQ(routes.size(), 3U);
    // A holds an unlocated stop, so it has no line: its row gets an empty shape.
    const std::vector<std::vector<int32_t>> expected = {{}, {6, 9, 31}, {2, 29}};
    for (size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(platform::text::ToUtf8(routes[i].first));
        IGeometry* shape = routes[i].second.Get();
        ASSERT_TRUE(shape);
        if (expected[i].empty()) {
            EXPECT_TRUE(IsEmpty(shape));
            continue;
        }
        const std::vector<Vertex> vertices = Vertices(shape);
        ASSERT_EQ(vertices.size(), expected[i].size());
        for (size_t k = 0; k < vertices.size(); ++k) {
            const auto& at = grid_->Model()->JunctionAt(expected[i][k]);
            EXPECT_DOUBLE_EQ(vertices[k].x, at.x);
            EXPECT_DOUBLE_EQ(vertices[k].y, at.y);
        }
    }
    EXPECT_TRUE(HasMessage(kEmptyLineWarning));
}

// The grouping takes route names trimmed and without regard to case, so the line does too, whatever name
// sorts between the spellings.
TEST_F(RouteShapesTest, ARoutesLineHoldsItsStopsWhateverTheirNamesLetterCaseAndBlanks) {
    Place({{6, u"b"}, {21, u"C"}, {9, u"B "}, {24, u"c"}, {31, u" b"}});
    ASSERT_EQ(Solve(zantTQOutputLineStraight), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const auto routes = Routes();
    ASSERT_EQ(routes.size(), 2U);
    const std::vector<std::vector<int32_t>> expected = {{6, 9, 31}, {21, 24}};
    for (size_t i = 0; i < routes.size(); ++i) {
        SCOPED_TRACE(platform::text::ToUtf8(routes[i].first));
        const std::vector<Vertex> vertices = Vertices(routes[i].second.Get());
        ASSERT_EQ(vertices.size(), expected[i].size());
        for (size_t k = 0; k < vertices.size(); ++k) {
            EXPECT_DOUBLE_EQ(vertices[k].x, grid_->Model()->JunctionAt(expected[i][k]).x);
            EXPECT_DOUBLE_EQ(vertices[k].y, grid_->Model()->JunctionAt(expected[i][k]).y);
        }
    }
    EXPECT_FALSE(HasMessage(kEmptyLineWarning));
}

// The unnamed route's row is named after its end stops, and still gets its own line; with every line made
// no warning is given.
TEST_F(RouteShapesTest, TheUnnamedRouteGetsItsLine) {
    Place({{8, u""}, {23, u""}, {11, u""}});
    ASSERT_EQ(Solve(zantTQOutputLineStraight), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const auto routes = Routes();
    ASSERT_EQ(routes.size(), 1U);
    EXPECT_EQ(routes[0].first, u"S1 - S3");
    const std::vector<Vertex> vertices = Vertices(routes[0].second.Get());
    ASSERT_EQ(vertices.size(), 3U);
    EXPECT_DOUBLE_EQ(vertices[1].x, grid_->Model()->JunctionAt(23).x);
    EXPECT_DOUBLE_EQ(vertices[1].y, grid_->Model()->JunctionAt(23).y);
    EXPECT_FALSE(HasMessage(kEmptyLineWarning));
}

// An allocation that fails anywhere in the shapes step ends it with a failure, or is overcome and every row
// gets its shape: never a success with shapes missing (a name that could not be made read as no name).
TEST_F(RouteShapesTest, AFailedAllocationEndsTheShapesStepCleanly) {
    for (const ULONG lines : {zantTQOutputLineStraight, zantTQOutputLineTrueShapeWithMeasure}) {
        SCOPED_TRACE(lines);
        ASSERT_NO_FATAL_FAILURE(Open());
        Place({{1, u"A"}, {36, u"A"}, {6, u"B"}, {31, u"B"}});
        ASSERT_EQ(Solve(lines), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        TQRouteSolver* solver = RouteSolverOf(settings_.Get());
        HRESULT hr = S_OK;
        const auto writeShapes = [&] {
            RouteShapePairing pairing;
            hr = pairing.RecordRoute(1, u"A");
            if (SUCCEEDED(hr)) {
                hr = pairing.RecordRoute(2, u"B");
            }
            if (SUCCEEDED(hr)) {
                hr = solver->WriteRouteShapes(context_.Get(), &pairing);
            }
        };
        // Every run starts from rows without shapes.
        const auto clearShapes = [&] {
            ComPtr<ICursor> cursor;
            ASSERT_EQ(Class(u"Routes")->Update(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
            ComPtr<IRow> row;
            while (cursor->NextRow(row.ReleaseAndGetAddressOf()) == S_OK) {
                ASSERT_EQ(QueryAs<IFeature>(row.Get())->putref_Shape(nullptr), S_OK);
                ASSERT_EQ(cursor->UpdateRow(row.Get()), S_OK);
            }
        };
        const uint64_t failures =
            testsupport::SweepAllocations(clearShapes, writeShapes, [&](bool triggered) {
                EXPECT_TRUE(triggered || hr == S_OK) << platform::text::ToUtf8(TakeThreadError().description);
                (void)TakeThreadError();
                // A run that succeeds despite the failure made every shape.
                for (const auto& [name, shape] : hr == S_OK ? Routes() : decltype(Routes()){}) {
                    EXPECT_FALSE(IsEmpty(shape.Get())) << platform::text::ToUtf8(name);
                }
            });
        EXPECT_GT(failures, 0u);
        clearShapes();
        writeShapes();
        EXPECT_EQ(hr, S_OK) << platform::text::ToUtf8(TakeThreadError().description);
        for (const auto& [name, shape] : Routes()) {
            EXPECT_FALSE(IsEmpty(shape.Get())) << platform::text::ToUtf8(name);
        }
    }
}

TEST_F(RouteShapesTest, WithoutOutputLinesTheRowsKeepNoShape) {
    Place({{1, u""}, {36, u""}});
    ASSERT_EQ(Solve(zantTQOutputLineNone), S_OK) << platform::text::ToUtf8(TakeThreadError().description);
    const auto routes = Routes();
    ASSERT_EQ(routes.size(), 1U);
    EXPECT_TRUE(IsEmpty(routes[0].second.Get()));
}

}  // namespace
}  // namespace meridane::testing
