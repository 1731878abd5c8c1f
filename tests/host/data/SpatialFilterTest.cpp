// Spatial filters on in-memory feature classes: intersection with point, polyline, polygon and envelope
// query geometries, the envelope relation, the where clause beside the geometry, every table operation
// that takes a filter, the refusals of bad filters, and the extent of a class.

#include "host/data/SpatialFilter.h"

#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "host/data/InMemoryTable.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/host/data/CursorOids.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using testing::Create;
using testing::CursorOids;
using testing::MakeFields;

ComPtr<IGeometry> Point(double x, double y) {
    ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
    EXPECT_EQ(point->PutCoords(x, y), S_OK);
    return QueryAs<IGeometry>(point.Get());
}

// A one-part polyline or one-ring polygon through the (x, y) pairs.
ComPtr<IGeometry> Multipart(REFCLSID clsid, std::initializer_list<double> xy) {
    std::vector<double> xyz;
    for (auto it = xy.begin(); it != xy.end(); it += 2) {
        xyz.insert(xyz.end(), {it[0], it[1], 0.0});
    }
    ComPtr<IPointCollection> points = Create<IPointCollection>(clsid);
    EXPECT_EQ(points->SetPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data()), S_OK);
    return QueryAs<IGeometry>(points.Get());
}

ComPtr<IGeometry> Line(std::initializer_list<double> xy) {
    return Multipart(CLSID_Polyline, xy);
}

// The clockwise square [x0, x1] x [y0, y1].
ComPtr<IGeometry> Square(double x0, double y0, double x1, double y1) {
    return Multipart(CLSID_Polygon, {x0, y0, x0, y1, x1, y1, x1, y0, x0, y0});
}

ComPtr<IGeometry> Box(double x0, double y0, double x1, double y1) {
    ComPtr<IEnvelope> envelope = Create<IEnvelope>(CLSID_Envelope);
    EXPECT_EQ(envelope->PutCoords(x0, y0, x1, y1), S_OK);
    return QueryAs<IGeometry>(envelope.Get());
}

// A feature class "Places" (ObjectID, Name, Shape) of these rows, in object-id order:
//   1 point (1, 1) "a"            2 point (5, 5) "b"           3 line (0, 3)-(4, 3) "b"
//   4 square [10, 12]^2 "c"        5 no shape "b"               6 line (6, 0)-(9, 3) "c"
//   7 point (11, 11) "a"
class SpatialFilterTest : public testing::HostTest {
protected:
    void SetUp() override {
        ComPtr<IFields> fields = MakeFields({{u"ObjectID", FieldType::kOID},
                                             {u"Name", FieldType::kString},
                                             {u"Shape", FieldType::kGeometry, ShapeType::kPolyline}});
        ComPtr<InMemoryTable> table;
        ASSERT_EQ(InMemoryTable::Create(u"Places", fields.Get(), CLSID_Feature, &table), S_OK);
        places_ = QueryAs<IFeatureClass>(static_cast<IFeatureClass*>(table.Get()));
    }

    void AddRow(const char16_t* name, IGeometry* shape) {
        ComPtr<IFeature> feature;
        ASSERT_EQ(places_->CreateFeature(feature.GetAddressOf()), S_OK);
        ASSERT_EQ(feature->put_Value(1, HxCore::Variant(std::u16string_view(name))), S_OK);
        ASSERT_EQ(feature->putref_Shape(shape), S_OK);
        ASSERT_EQ(feature->Store(), S_OK);
    }

    void AddRows() {
        AddRow(u"a", Point(1, 1).Get());
        AddRow(u"b", Point(5, 5).Get());
        AddRow(u"b", Line({0, 3, 4, 3}).Get());
        AddRow(u"c", Square(10, 10, 12, 12).Get());
        AddRow(u"b", nullptr);
        AddRow(u"c", Line({6, 0, 9, 3}).Get());
        AddRow(u"a", Point(11, 11).Get());
    }

    static ComPtr<ISpatialFilter> Filter(IGeometry* geometry, LONG relation, const char16_t* where = u"") {
        ComPtr<ISpatialFilter> filter = Create<ISpatialFilter>(CLSID_SpatialFilter);
        EXPECT_EQ(filter->putref_Geometry(geometry), S_OK);
        EXPECT_EQ(filter->put_SpatialRel(relation), S_OK);
        EXPECT_EQ(filter->put_WhereClause(HxCore::BString(where)), S_OK);
        return filter;
    }

    std::vector<LONG> Search(IQueryFilter* filter) {
        ComPtr<ICursor> cursor;
        EXPECT_EQ(places_->Search(filter, VARIANT_TRUE, cursor.GetAddressOf()), S_OK);
        return cursor ? CursorOids(cursor.Get()) : std::vector<LONG>{};
    }

    ComPtr<IFeatureClass> places_;
};

TEST_F(SpatialFilterTest, SearchKeepsRowsWhoseShapeMeetsTheGeometry) {
    AddRows();
    // A polygon with a hole around (11, 11).
    ComPtr<IGeometry> holed = Square(9, 9, 13, 13);
    ComPtr<IGeometry> hole =
        Multipart(CLSID_Polygon, {10.5, 10.5, 11.5, 10.5, 11.5, 11.5, 10.5, 11.5, 10.5, 10.5});
    ASSERT_EQ(QueryAs<IPolygon>(holed.Get())->AppendParts(QueryAs<IPolygon>(hole.Get()).Get()), S_OK);

    constexpr LONG kMeets = SpatialRelation::kIntersects;
    constexpr LONG kEnvelopes = SpatialRelation::kEnvelopeIntersects;

    const struct {
        const char* label;
        ComPtr<IGeometry> geometry;
        LONG relation;
        const char16_t* where;
        std::vector<LONG> expected;
    } kCases[] = {
        // Point queries: on a line, on a polygon's boundary, inside a line's envelope only.
        {"a point on a line", Point(2, 3), kMeets, u"", {3}},
        {"a point on a square's corner", Point(12, 12), kMeets, u"", {4}},
        {"a point beside a diagonal line", Point(8.5, 0.5), kMeets, u"", {}},
        {"the same point by envelopes", Point(8.5, 0.5), kEnvelopes, u"", {6}},
        // Polyline queries: through a point, crossing a line, touching a square's edge.
        {"a line through a point", Line({5, 0, 5, 10}), kMeets, u"", {2}},
        {"a line crossing the diagonal", Line({6, 3, 9, 0}), kMeets, u"", {6}},
        {"a line along a square's edge", Line({10, 0, 10, 20}), kMeets, u"", {4}},
        // Polygon queries: a point inside, a hole leaving a point out, overlap with a line.
        {"a square around a point", Square(4, 4, 6, 6), kMeets, u"", {2}},
        {"a polygon whose hole holds a point", holed, kMeets, u"", {4}},
        {"a square over a line and a corner on the diagonal", Square(3, 1, 7, 4), kMeets, u"", {3, 6}},
        {"a square missing the diagonal", Square(6, 2, 6.5, 3), kMeets, u"", {}},
        {"the same square by envelopes", Square(6, 2, 6.5, 3), kEnvelopes, u"", {6}},
        // Envelope queries, and the where clause beside the geometry.
        {"an envelope", Box(0, 0, 4, 4), kMeets, u"", {1, 3}},
        {"an envelope and a clause", Box(0, 0, 20, 20), kMeets, u"Name = 'b'", {2, 3}},
        {"nothing near", Box(100, 100, 101, 101), kMeets, u"", {}},
        {"an empty geometry", Create<IGeometry>(CLSID_Polygon), kMeets, u"", {}},
    };

    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        ComPtr<ISpatialFilter> filter = Filter(c.geometry.Get(), c.relation, c.where);
        EXPECT_EQ(Search(filter.Get()), c.expected);
        LONG count = -1;
        ASSERT_EQ(places_->FeatureCount(filter.Get(), &count), S_OK);
        EXPECT_EQ(count, static_cast<LONG>(c.expected.size()));
    }
}

TEST_F(SpatialFilterTest, EveryFilteredOperationHonoursTheGeometry) {
    AddRows();
    ComPtr<ISpatialFilter> filter = Filter(Box(0, 0, 4, 4).Get(), SpatialRelation::kIntersects);

    ComPtr<ICursor> update;
    ASSERT_EQ(places_->Update(filter.Get(), VARIANT_FALSE, update.GetAddressOf()), S_OK);
    EXPECT_EQ(CursorOids(update.Get()), (std::vector<LONG>{1, 3}));
    LONG count = 0;
    ASSERT_EQ(places_->RowCount(filter.Get(), &count), S_OK);
    EXPECT_EQ(count, 2);

    ComPtr<ISelectionSet> selection;
    ASSERT_EQ(places_->Select(filter.Get(), selection.GetAddressOf()), S_OK);
    ASSERT_EQ(selection->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);

    // The geometry is read when a search is prepared, so moving it moves the next search.
    ComPtr<IEnvelope> box;
    ComPtr<IGeometry> geometry;
    ASSERT_EQ(filter->get_Geometry(geometry.GetAddressOf()), S_OK);
    box = QueryAs<IEnvelope>(geometry.Get());
    ASSERT_EQ(box->PutCoords(4, 4, 6, 6), S_OK);
    EXPECT_EQ(Search(filter.Get()), (std::vector<LONG>{2}));

    ASSERT_EQ(places_->DeleteSearchedRows(filter.Get()), S_OK);
    EXPECT_EQ(Search(nullptr), (std::vector<LONG>{1, 3, 4, 5, 6, 7}));

    // Without a geometry the filter is a query filter.
    ASSERT_EQ(filter->putref_Geometry(nullptr), S_OK);
    ASSERT_EQ(filter->put_WhereClause(HxCore::BString(u"Name = 'c'")), S_OK);
    EXPECT_EQ(Search(filter.Get()), (std::vector<LONG>{4, 6}));
}

TEST_F(SpatialFilterTest, BadFiltersAreRefused) {
    AddRows();
    ComPtr<ISpatialFilter> filter = Filter(Point(1, 1).Get(), SpatialRelation::kIntersects);
    EXPECT_EQ(filter->put_SpatialRel(3), E_INVALIDARG);
    EXPECT_EQ(filter->put_SpatialRel(0), E_INVALIDARG);
    LONG relation = 0;
    ASSERT_EQ(filter->get_SpatialRel(&relation), S_OK);
    EXPECT_EQ(relation, SpatialRelation::kIntersects);

    const struct {
        const char* label;
        const char16_t* field;
    } kFields[] = {
        {"a field that is no geometry", u"Name"},
        {"no such field", u"Where"},
    };

    for (const auto& c : kFields) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(filter->put_GeometryField(HxCore::BString(c.field)), S_OK);
        ComPtr<ICursor> cursor;
        EXPECT_EQ(places_->Search(filter.Get(), VARIANT_FALSE, cursor.GetAddressOf()), E_INVALIDARG);
        EXPECT_FALSE(cursor);
        EXPECT_EQ(TakeThreadError().description, u"The spatial filter names no geometry field of the table.");
    }
    // The shape field named as such, ignoring case, is accepted.
    ASSERT_EQ(filter->put_GeometryField(HxCore::BString(u"SHAPE")), S_OK);
    EXPECT_EQ(Search(filter.Get()), (std::vector<LONG>{1}));
}

TEST_F(SpatialFilterTest, SearchAndSelectSurviveEveryAllocationFailure) {
    AddRows();
    ComPtr<ISpatialFilter> filter =
        Filter(Square(3, 1, 7, 4).Get(), SpatialRelation::kIntersects, u"Name <> 'a'");
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        HRESULT searched = S_OK;
        HRESULT selected = S_OK;
        ComPtr<ICursor> cursor;
        ComPtr<ISelectionSet> selection;
        bool triggered = false;
        {
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            searched = places_->Search(filter.Get(), VARIANT_TRUE, cursor.GetAddressOf());
            if (SUCCEEDED(searched)) {
                selected = places_->Select(filter.Get(), selection.GetAddressOf());
            }
            triggered = failure.Triggered();
        }
        if (!triggered) {
            ASSERT_EQ(searched, S_OK);
            ASSERT_EQ(selected, S_OK);
            EXPECT_EQ(CursorOids(cursor.Get()), (std::vector<LONG>{3, 6}));
            LONG count = 0;
            ASSERT_EQ(selection->get_Count(&count), S_OK);
            EXPECT_EQ(count, 2);
            EXPECT_GT(k, 2u);
            break;
        }
        if (FAILED(searched)) {
            EXPECT_EQ(searched, E_OUTOFMEMORY);
            EXPECT_FALSE(cursor);
        } else {
            EXPECT_EQ(selected, E_OUTOFMEMORY);
            EXPECT_FALSE(selection);
        }
        ASSERT_LT(k, 1000u);
    }
}

// The table answers spatial searches from an index of its shapes' envelopes. Searches must find exactly what
// a test of every row finds while rows come and go, while a stored shape is moved through the object a row
// hands out (points are indexed, an envelope shape is read anew each time), and while a cursor is walking.
TEST_F(SpatialFilterTest, SearchesStayExactWhileRowsAndShapesChange) {
    struct Rect {
        double x0, y0, x1, y1;
    };

    std::map<LONG, Rect> model;  // every row's shape bounds, the oracle's view of the table
    LONG next = 1;
    const auto addPoint = [&](double x, double y) {
        AddRow(u"p", Point(x, y).Get());
        model[next++] = {x, y, x, y};
    };
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) {
            addPoint(i, j);
        }
    }
    AddRow(u"box", Box(30, 30, 31, 32).Get());
    model[next++] = {30, 30, 31, 32};
    AddRow(u"none", nullptr);
    ++next;

    const auto expected = [&](const Rect& q) {
        std::vector<LONG> oids;
        for (const auto& [oid, r] : model) {
            if (r.x0 <= q.x1 && q.x0 <= r.x1 && r.y0 <= q.y1 && q.y0 <= r.y1) {
                oids.push_back(oid);
            }
        }
        return oids;
    };
    const Rect kQueries[] = {{-1, -1, 2.5, 2.5}, {4.5, 4.5, 5.5, 5.5},   {18.5, 0, 40, 40},
                             {29, 31.5, 30, 50}, {-100, -100, 100, 100}, {50, 50, 60, 60},
                             {7.2, 3, 7.8, 19}};
    const auto checkAll = [&](const char* step) {
        SCOPED_TRACE(step);
        for (const Rect& q : kQueries) {
            ComPtr<ISpatialFilter> filter =
                Filter(Box(q.x0, q.y0, q.x1, q.y1).Get(), SpatialRelation::kIntersects);
            EXPECT_EQ(Search(filter.Get()), expected(q));
            LONG count = -1;
            ASSERT_EQ(places_->FeatureCount(filter.Get(), &count), S_OK);
            EXPECT_EQ(count, static_cast<LONG>(expected(q).size()));
        }
    };
    checkAll("as loaded");

    // A stored shape moved through the row's own object, with no store: the table holds that object.
    const auto moveShape = [&](LONG oid, double x0, double y0, double x1, double y1) {
        ComPtr<IFeature> feature;
        ASSERT_EQ(places_->GetFeature(oid, feature.GetAddressOf()), S_OK);
        ComPtr<IGeometry> shape;
        ASSERT_EQ(feature->get_Shape(shape.GetAddressOf()), S_OK);
        ComPtr<IPoint> point;
        if (SUCCEEDED(shape->QueryInterface(IPoint::kIid, reinterpret_cast<void**>(point.GetAddressOf())))) {
            ASSERT_EQ(point->PutCoords(x0, y0), S_OK);
        } else {
            ASSERT_EQ(QueryAs<IEnvelope>(shape.Get())->PutCoords(x0, y0, x1, y1), S_OK);
        }
        model[oid] = {x0, y0, x1, y1};
    };
    moveShape(1, 5, 5, 5, 5);
    moveShape(401, 0, 0, 1, 1);
    checkAll("after shapes moved");

    ComPtr<ISpatialFilter> all = Filter(Box(-1, -1, 2.5, 2.5).Get(), SpatialRelation::kIntersects);
    ASSERT_EQ(places_->DeleteSearchedRows(all.Get()), S_OK);
    for (const LONG oid : expected({-1, -1, 2.5, 2.5})) {
        model.erase(oid);
    }
    addPoint(1, 1);
    addPoint(19, 19);
    checkAll("after deletes and inserts");

    // A cursor walking a search sees rows added and shapes moved ahead of it, as a walk over every row does.
    ComPtr<ISpatialFilter> band = Filter(Box(4, 0, 6, 19).Get(), SpatialRelation::kIntersects);
    ComPtr<ICursor> cursor;
    ASSERT_EQ(places_->Search(band.Get(), VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
    ComPtr<IRow> row;
    ASSERT_EQ(cursor->NextRow(row.GetAddressOf()), S_OK);
    LONG first = 0;
    ASSERT_EQ(row->get_OID(&first), S_OK);
    EXPECT_EQ(first, expected({4, 0, 6, 19}).front());
    const std::vector<LONG> inBand = expected({4, 0, 6, 19});
    ASSERT_GT(inBand.size(), 2u);
    moveShape(inBand[1], 50, 50, 50, 50);  // leaves the band
    moveShape(350, 5, 10, 5, 10);          // enters it
    addPoint(4, 4);
    std::vector<LONG> rest;
    for (const LONG oid : expected({4, 0, 6, 19})) {
        if (oid > first) {
            rest.push_back(oid);
        }
    }
    EXPECT_EQ(CursorOids(cursor.Get()), rest);
    checkAll("after the walk");

    ASSERT_EQ(places_->Truncate(), S_OK);
    model.clear();
    next = 1;
    addPoint(2, 2);
    checkAll("after a truncate");
}

TEST_F(SpatialFilterTest, ExtentCoversEveryShape) {
    const auto bounds = [&] {
        ComPtr<IEnvelope> extent;
        EXPECT_EQ(places_->get_Extent(extent.GetAddressOf()), S_OK);
        std::vector<double> coords(4, 0.0);
        VARIANT_BOOL empty = VARIANT_FALSE;
        EXPECT_EQ(extent->get_IsEmpty(&empty), S_OK);
        if (empty != VARIANT_FALSE) {
            return std::vector<double>{};
        }
        EXPECT_EQ(extent->QueryCoords(&coords[0], &coords[1], &coords[2], &coords[3]), S_OK);
        return coords;
    };
    EXPECT_EQ(bounds(), std::vector<double>{});
    AddRow(u"none", nullptr);
    EXPECT_EQ(bounds(), std::vector<double>{});
    AddRow(u"one", Point(2, -1).Get());
    EXPECT_EQ(bounds(), (std::vector<double>{2, -1, 2, -1}));
    AddRows();
    EXPECT_EQ(bounds(), (std::vector<double>{0, -1, 12, 12}));
    EXPECT_EQ(places_->get_Extent(nullptr), E_POINTER);
}

}  // namespace
}  // namespace host
