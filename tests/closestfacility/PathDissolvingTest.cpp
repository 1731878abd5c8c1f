// Dissolving hand-built edge rows into route polylines: where routes are cut, which edges without geometry
// spoil a route, how pieces join into parts, measures equal to the cumulative impedance, the backward walk
// and read failures. Lengths are checked against GEOS over the same edge coordinates.

#include <cmath>
#include <vector>

#include <geos_c.h>
#include <gtest/gtest.h>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/comobject.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "closestfacility/TQDissolvePathAgent.h"
#include "com/clsids.h"
#include "tests/closestfacility/MemoryFeatureClass.h"
#include "tests/support/CreateObject.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"

namespace meridane::testing {
namespace {

using host::FieldType;
using host::ShapeType;
using platform::testing::QueryAs;

// Marks an edge row without a source. Such a row may lack geometry without spoiling its route,
// whereas a row with kEdgeSourceId may not.
constexpr LONG kNoSourceId = -1;
constexpr LONG kEdgeSourceId = 3;

// One edge row to write. cumul is the impedance at the end of the edge and attr the edge's own
// share, so the edge starts at cumul - attr: cumul 5 with attr 3 covers the measures 2 to 5. xy
// holds x and y in turn.
struct Edge {
    LONG route;
    double cumul;
    double attr;
    LONG toJunction;
    LONG sourceId;
    std::vector<double> xy;  // empty: no geometry
};

// GEOS's length of the edges' lines.
double GeosLength(const std::vector<Edge>& edges) {
    GEOSContextHandle_t geos = GEOS_init_r();
    double total = 0.0;
    for (const Edge& e : edges) {
        if (e.xy.empty()) {
            // An edge without geometry adds no length, and there is no line to build from it.
            continue;
        }
        GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(geos, static_cast<unsigned>(e.xy.size() / 2), 2);
        for (size_t i = 0; i < e.xy.size() / 2; ++i) {
            GEOSCoordSeq_setXY_r(geos, sequence, static_cast<unsigned>(i), e.xy[2 * i], e.xy[2 * i + 1]);
        }
        // The line takes ownership of the sequence, so destroying the line below frees both.
        GEOSGeometry* line = GEOSGeom_createLineString_r(geos, sequence);
        double length = 0.0;
        GEOSLength_r(geos, line, &length);
        total += length;
        GEOSGeom_destroy_r(geos, line);
    }
    GEOS_finish_r(geos);
    return total;
}

// Fails the read of one object id and hands every other to the real reader.
class FailingReader final : public platform::com::ComObject<FailingReader, IRowReader> {
public:
    FailingReader(IRowReader* inner, LONG failing) : inner_(inner), failing_(failing) {}

    HRESULT GetRow(LONG oid, IRow** row) noexcept override {
        // The failing id is answered without asking the real reader, and row is left untouched.
        return oid == failing_ ? E_FAIL : inner_->GetRow(oid, row);
    }

private:
    ComPtr<IRowReader> inner_;
    LONG failing_;
};

// A test writes its edges, binds them and then calls Next once per route. Object ids are expected
// to run from 1 in the order written, since Bind picks the first row by number.
class PathDissolvingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of the fields fixes the indexes used in Write and Bind: ObjectID is 0, Shape
        // 1, RouteID 2 and so on to SourceID at 6. A field moved here must be moved there too.
        edges_ = MakeMemoryFeatureClass(u"Edges", {{u"ObjectID", FieldType::kOID},
                                                   {u"Shape", FieldType::kGeometry, ShapeType::kPolyline},
                                                   {u"RouteID", FieldType::kInteger},
                                                   {u"Cumul_Minutes", FieldType::kDouble},
                                                   {u"Attr_Minutes", FieldType::kDouble},
                                                   {u"ToJunctionID", FieldType::kInteger},
                                                   {u"SourceID", FieldType::kInteger}});
        ASSERT_TRUE(edges_);
        // ReleaseAndGetAddressOf lets SetUp run again within one test, which replaces the agent of
        // the case before.
        ASSERT_EQ(HxCreateInstance(CLSID_TQDissolvePathAgent, nullptr, CLSCTX_ALL,
                                   IID_PPV_ARGS(agent_.ReleaseAndGetAddressOf())),
                  S_OK);
        // Junction rows 1 to 4 stand for stops.
        for (int32_t stop = 1; stop <= 4; ++stop) {
            ASSERT_TRUE(Agent()->AddStopJunction(stop));
        }
    }

    // AddStopJunction and BindEdgeRows are called on the class and not through the interface. The
    // cast holds because SetUp makes the object from this class's own CLSID.
    TQDissolvePathAgent* Agent() { return static_cast<TQDissolvePathAgent*>(agent_.Get()); }

    void Write(const std::vector<Edge>& edges) {
        for (const Edge& e : edges) {
            ComPtr<IFeature> feature;
            ASSERT_EQ(edges_->CreateFeature(feature.GetAddressOf()), S_OK);
            ASSERT_EQ(feature->put_Value(2, HxCore::Variant(static_cast<LONG>(e.route))), S_OK);
            ASSERT_EQ(feature->put_Value(3, HxCore::Variant(e.cumul)), S_OK);
            ASSERT_EQ(feature->put_Value(4, HxCore::Variant(e.attr)), S_OK);
            ASSERT_EQ(feature->put_Value(5, HxCore::Variant(static_cast<LONG>(e.toJunction))), S_OK);
            ASSERT_EQ(feature->put_Value(6, HxCore::Variant(static_cast<LONG>(e.sourceId))), S_OK);
            // A row with empty xy is stored without a shape, which is how the tests make an edge
            // that lacks geometry.
            if (!e.xy.empty()) {
                ComPtr<IGeometry> line;
                ASSERT_EQ(host::testing::CreateObject(CLSID_Polyline, &line), S_OK);
                std::vector<double> xyz;
                for (size_t i = 0; i < e.xy.size(); i += 2) {
                    // SetPointsZ takes three doubles per point, so {0, 0, 3, 0} becomes {0, 0, 0,
                    // 3, 0, 0}, which is 6 / 3 = 2 points with z 0.
                    xyz.insert(xyz.end(), {e.xy[i], e.xy[i + 1], 0.0});
                }
                ASSERT_EQ(QueryAs<IPointCollection>(line.Get())
                              ->SetPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data()),
                          S_OK);
                ASSERT_EQ(feature->putref_Shape(line.Get()), S_OK);
            }
            ASSERT_EQ(feature->Store(), S_OK);
        }
    }

    // Call it after Write, because the backward walk starts at the number of rows found here.
    // Without a reader the table's own is used; a test passes one to make reads fail.
    void Bind(bool measures, bool forward, IRowReader* reader = nullptr) {
        ComPtr<IRowReader> rows(reader);
        if (!rows) {
            ASSERT_EQ(QueryAs<IRowReaderFactory>(edges_.Get())
                          ->CreateRowReader(HxCore::BString(u"*"), rows.GetAddressOf()),
                      S_OK);
        }
        LONG count = 0;
        ASSERT_EQ(edges_->RowCount(nullptr, &count), S_OK);
        TQDissolvePathAgent::EdgeRowBinding binding;
        binding.rows = rows.Get();
        binding.keyField = 2;
        binding.cumulField = 3;
        binding.attrField = 4;
        binding.toJunctionField = 5;
        binding.sourceIdField = 6;
        // The last value is 2 to the power of -41, about 4.5e-13, far below the gap of 1 in the
        // measures that the join test uses.
        binding.tolerances = {1e-9, 1e-9, std::ldexp(1.0, -41)};
        binding.measures = measures;
        binding.forward = forward;
        // The count serves as the last object id, which holds as long as the ids run from 1
        // without gaps.
        binding.firstRow = forward ? 1 : count;
        Agent()->BindEdgeRows(binding);
    }

    struct Route {
        // Starts as a failure, so a route that was not filled in cannot pass for a good one.
        HRESULT hr = E_FAIL;
        HxCore::Variant key;
        ComPtr<IGeometry> line;

        LONG PointCount() const {
            LONG count = -1;
            EXPECT_EQ(QueryAs<IPointCollection>(line.Get())->get_PointCount(&count), S_OK);
            return count;
        }

        double Length() const {
            double length = -1.0;
            EXPECT_EQ(QueryAs<IPolyline>(line.Get())->get_Length(&length), S_OK);
            return length;
        }

        double M(LONG vertex) const {
            ComPtr<IPoint> point;
            EXPECT_EQ(QueryAs<IPointCollection>(line.Get())->get_Point(vertex, point.GetAddressOf()), S_OK);
            // NaN equals nothing, so if get_M fails the comparison in the test fails as well.
            double m = NAN;
            EXPECT_EQ(point->get_M(&m), S_OK);
            return m;
        }

        bool Empty() const {
            VARIANT_BOOL empty = VARIANT_FALSE;
            EXPECT_EQ(line->get_IsEmpty(&empty), S_OK);
            return empty != VARIANT_FALSE;
        }
    };

    // Moves the agent on by one route, so the order of the calls matters. The result is kept in hr
    // unchecked, because some tests expect S_FALSE or E_FAIL.
    Route Next() {
        Route route;
        route.hr = agent_->GetNextDissolvedPath(nullptr, &route.key, route.line.GetAddressOf());
        return route;
    }

    ComPtr<IFeatureClass> edges_;
    ComPtr<ITQDissolvePathAgent> agent_;
};

// A key that is not a long, such as the empty one after the last route, gives -1, which no test
// uses as a route id.
LONG KeyOf(const HxCore::Variant& key) {
    return key.vt == VT_I4 ? key.lVal : -1;
}

TEST_F(PathDissolvingTest, RoutesAreCutWhereverTheKeyChanges) {
    // The row of route 8 splits the rows of route 7, so four rows give three results.
    const std::vector<Edge> edges = {
        {7, 2, 2, 1, kEdgeSourceId, {0, 0, 2, 0}},
        {7, 5, 3, 2, kEdgeSourceId, {2, 0, 2, 3}},
        {8, 4, 4, 3, kEdgeSourceId, {10, 0, 10, 4}},
        {7, 9, 4, 4, kEdgeSourceId, {2, 3, 6, 3}},
    };
    Write(edges);
    Bind(true, true);
    const Route first = Next();
    ASSERT_EQ(first.hr, S_OK);
    EXPECT_EQ(KeyOf(first.key), 7);
    // The two edges share the point (2, 0), which is kept once: 3 points and not 4.
    EXPECT_EQ(first.PointCount(), 3);
    EXPECT_DOUBLE_EQ(first.Length(), GeosLength({edges[0], edges[1]}));
    EXPECT_DOUBLE_EQ(first.M(0), 0.0);
    EXPECT_DOUBLE_EQ(first.M(1), 2.0);
    EXPECT_DOUBLE_EQ(first.M(2), 5.0);
    const Route second = Next();
    ASSERT_EQ(second.hr, S_OK);
    EXPECT_EQ(KeyOf(second.key), 8);
    EXPECT_DOUBLE_EQ(second.Length(), GeosLength({edges[2]}));
    // The same key met again is a route result of its own.
    const Route third = Next();
    ASSERT_EQ(third.hr, S_OK);
    EXPECT_EQ(KeyOf(third.key), 7);
    EXPECT_DOUBLE_EQ(third.Length(), GeosLength({edges[3]}));
    // The measures carry on from the row's own values and do not restart at 0: the edge ends at 9
    // and costs 4, so it starts at 5.
    EXPECT_DOUBLE_EQ(third.M(0), 5.0);
    EXPECT_DOUBLE_EQ(third.M(1), 9.0);
    // Used up: an empty polyline, S_OK, and no key.
    const Route done = Next();
    EXPECT_EQ(done.hr, S_OK);
    EXPECT_TRUE(done.Empty());
    EXPECT_EQ(done.key.vt, VT_EMPTY);
}

TEST_F(PathDissolvingTest, PiecesJoinIntoOnePartOnlyWhenTheirMeasuresMeet) {
    struct Case {
        const char* name;
        bool measures;
        double secondCumul;
        LONG points;
    };

    // The first edge ends at measure 3. A second cumul of 7 with attr 4 starts at 3 too, so the
    // shared point is kept once, giving 3 points. A cumul of 8 starts at 4, so the second edge
    // opens a new part and the point appears twice.
    const Case cases[] = {
        {"equal cumulative impedance at the stop", true, 7.0, 3},
        {"a gap in the measures", true, 8.0, 4},
        {"without measures every piece is a part of its own", false, 7.0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives the case an empty table and a new agent; otherwise the rows of the case before
        // would come first.
        SetUp();
        const std::vector<Edge> edges = {
            {1, 3, 3, 1, kEdgeSourceId, {0, 0, 3, 0}},
            {1, c.secondCumul, 4, 2, kEdgeSourceId, {3, 0, 3, 4}},
        };
        Write(edges);
        Bind(c.measures, true);
        const Route route = Next();
        ASSERT_EQ(route.hr, S_OK);
        EXPECT_EQ(route.PointCount(), c.points);
        // The length is 3 + 4 = 7 in all three cases, as splitting a line into parts adds nothing
        // to it.
        EXPECT_DOUBLE_EQ(route.Length(), GeosLength(edges));
    }
}

TEST_F(PathDissolvingTest, EdgesWithoutGeometrySpoilARouteUnlessTheyHaveNoSource) {
    // Route 1 mixes a row without source or geometry with a drawn one, route 2 has a source but no
    // geometry, and route 3 has neither.
    Write({
        {1, 2, 2, 0, kNoSourceId, {}},
        {1, 5, 3, 1, kEdgeSourceId, {0, 0, 3, 0}},
        {2, 1, 1, 2, kEdgeSourceId, {}},
        {3, 1, 1, 3, kNoSourceId, {}},
    });
    Bind(true, true);
    const Route kept = Next();
    EXPECT_EQ(kept.hr, S_OK);
    EXPECT_EQ(KeyOf(kept.key), 1);
    EXPECT_DOUBLE_EQ(kept.Length(), 3.0);
    const Route missing = Next();
    // S_FALSE is a success code, so a caller must compare with S_OK to tell a spoilt route from
    // route 3 below, which is also empty but valid.
    EXPECT_EQ(missing.hr, S_FALSE);
    EXPECT_EQ(KeyOf(missing.key), 2);
    EXPECT_TRUE(missing.Empty());
    const Route shapeless = Next();
    EXPECT_EQ(shapeless.hr, S_OK);
    EXPECT_EQ(KeyOf(shapeless.key), 3);
    EXPECT_TRUE(shapeless.Empty());
}

TEST_F(PathDissolvingTest, TheBackwardWalkStartsAtTheLastRow) {
    Write({
        {1, 2, 2, 1, kEdgeSourceId, {0, 0, 2, 0}},
        {2, 3, 3, 2, kEdgeSourceId, {5, 0, 5, 3}},
    });
    // With two rows the walk starts at object id 2, so route 2 comes out before route 1.
    Bind(true, false);
    EXPECT_EQ(KeyOf(Next().key), 2);
    const Route last = Next();
    EXPECT_EQ(KeyOf(last.key), 1);
    EXPECT_DOUBLE_EQ(last.Length(), 2.0);
    EXPECT_EQ(Next().key.vt, VT_EMPTY);
}

TEST_F(PathDissolvingTest, AFailingRowReadIsReturnedNotTakenAsTheEnd) {
    Write({
        {1, 2, 2, 1, kEdgeSourceId, {0, 0, 2, 0}},
        {1, 4, 2, 2, kEdgeSourceId, {2, 0, 4, 0}},
    });
    ComPtr<IRowReader> rows;
    ASSERT_EQ(
        QueryAs<IRowReaderFactory>(edges_.Get())->CreateRowReader(HxCore::BString(u"*"), rows.GetAddressOf()),
        S_OK);
    // Row 2 belongs to the same route as row 1, so the failure comes when the route is half built.
    // Taken as the end of the rows, it would yield a route of length 2 with S_OK.
    const ComPtr<FailingReader> failing = FailingReader::Make(rows.Get(), 2);
    Bind(true, true, failing.Get());
    EXPECT_EQ(Next().hr, E_FAIL);
}

}  // namespace
}  // namespace meridane::testing
