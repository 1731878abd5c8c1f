// Points, envelopes, polylines and polygons through their COM interfaces: creation by CLSID, awareness and
// measures, curve operations, clone and equality, projection and the planned failures.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::Answers;
using platform::testing::ClonesEqual;
using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::Create;

// Stands for a z or m that is not set, and for a result that must be overwritten before it can
// pass a check.
const double kNaN = std::nan("");

class GeometryObjectsTest : public testing::HostTest {
protected:
    // Without z and m the point gets NaN for both, the same as a new point has.
    static ComPtr<IPoint> Point(double x, double y, double z = kNaN, double m = kNaN) {
        ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
        EXPECT_EQ(point->PutCoords(x, y), S_OK);
        EXPECT_EQ(point->put_Z(z), S_OK);
        EXPECT_EQ(point->put_M(m), S_OK);
        return point;
    }

    // A polyline through (x, y, z) triples.
    static ComPtr<IPolyline> Line(const std::vector<double>& xyz) {
        // The count is the number of whole triples, so {0, 0, 0, 10, 10, 0} makes two points.
        // SetPointsZ also makes the line z-aware.
        ComPtr<IPolyline> line = Create<IPolyline>(CLSID_Polyline);
        ComPtr<IPointCollection> points;
        EXPECT_EQ(line.As(&points), S_OK);
        EXPECT_EQ(points->SetPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data()), S_OK);
        return line;
    }

    // The L-shaped polyline (0,0) -> (10,0) -> (10,5), z rising 0, 10, 15.
    static ComPtr<IPolyline> Elbow() { return Line({0, 0, 0, 10, 0, 10, 10, 5, 15}); }

    // ASSERT_EQ leaves this helper but not the test that called it. The coordinates start as NaN,
    // which is near no number, so values that were not written fail the checks.
    static void ExpectPoint(IPoint* point, double x, double y) {
        double px = kNaN;
        double py = kNaN;
        ASSERT_EQ(point->QueryCoords(&px, &py), S_OK);
        EXPECT_NEAR(px, x, 1e-12);
        EXPECT_NEAR(py, y, 1e-12);
    }
};

TEST_F(GeometryObjectsTest, EveryGeometryClassAnswersItsInterfaces) {
    struct Case {
        const char* name;
        CLSID clsid;
        LONG type;
        bool collection;
        bool shapeBuffer;
        bool relational;
        bool proximity;
    };

    // The envelope answers kNull as its type and has no shape buffer. The collection column stands
    // for two interfaces, IPointCollection and ITopologicalOperator, and the polygon alone has the
    // proximity operator.
    const Case cases[] = {
        {"point", CLSID_Point, ShapeType::kPoint, false, true, false, false},
        {"envelope", CLSID_Envelope, ShapeType::kNull, false, false, false, false},
        {"polyline", CLSID_Polyline, ShapeType::kPolyline, true, true, true, false},
        {"polygon", CLSID_Polygon, ShapeType::kPolygon, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IGeometry> geometry = Create<IGeometry>(c.clsid);
        ASSERT_TRUE(geometry);
        // Starts from a value that is none of the expected types, as empty below starts as false,
        // so an answer that was not written shows up.
        LONG type = -1;
        ASSERT_EQ(geometry->get_GeometryType(&type), S_OK);
        EXPECT_EQ(type, c.type);
        VARIANT_BOOL empty = VARIANT_FALSE;
        ASSERT_EQ(geometry->get_IsEmpty(&empty), S_OK);
        EXPECT_EQ(empty, VARIANT_TRUE);
        EXPECT_TRUE(Answers<IClone>(geometry.Get()));
        EXPECT_TRUE(Answers<IZAware>(geometry.Get()));
        EXPECT_TRUE(Answers<IMAware>(geometry.Get()));
        EXPECT_EQ(Answers<IShapeBuffer>(geometry.Get()), c.shapeBuffer);
        EXPECT_EQ(Answers<IPointCollection>(geometry.Get()), c.collection);
        EXPECT_EQ(Answers<ITopologicalOperator>(geometry.Get()), c.collection);
        EXPECT_EQ(Answers<IRelationalOperator>(geometry.Get()), c.relational);
        EXPECT_EQ(Answers<IProximityOperator>(geometry.Get()), c.proximity);
        // Identity holds through every interface.
        ComPtr<IUnknown> viaGeometry;
        ComPtr<IClone> clone;
        // COM requires that asking for IUnknown gives the same pointer whichever interface of the
        // object is asked. Comparing those two pointers is how a caller finds out whether two
        // interfaces belong to one object.
        ASSERT_EQ(geometry->QueryInterface(IID_PPV_ARGS(viaGeometry.ReleaseAndGetAddressOf())), S_OK);
        ASSERT_EQ(geometry.As(&clone), S_OK);
        ComPtr<IUnknown> viaClone;
        ASSERT_EQ(clone->QueryInterface(IID_PPV_ARGS(viaClone.ReleaseAndGetAddressOf())), S_OK);
        EXPECT_EQ(viaGeometry.Get(), viaClone.Get());
    }
}

TEST_F(GeometryObjectsTest, PointKeepsCoordinatesAndIsEmptyUntilXAndYAreSet) {
    ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
    double z = 0.0;
    ASSERT_EQ(point->get_Z(&z), S_OK);
    EXPECT_TRUE(std::isnan(z));
    // With x set and y still missing, the point stays empty. It takes both to make it non-empty,
    // while m and the id play no part.
    ASSERT_EQ(point->put_X(3.0), S_OK);
    VARIANT_BOOL empty = VARIANT_FALSE;
    ASSERT_EQ(point->get_IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_TRUE);
    ASSERT_EQ(point->put_Y(4.0), S_OK);
    ASSERT_EQ(point->put_M(7.5), S_OK);
    ASSERT_EQ(point->put_ID(42), S_OK);
    ASSERT_EQ(point->get_IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_FALSE);
    ExpectPoint(point.Get(), 3.0, 4.0);
    double m = 0.0;
    LONG id = 0;
    ASSERT_EQ(point->get_M(&m), S_OK);
    ASSERT_EQ(point->get_ID(&id), S_OK);
    EXPECT_EQ(m, 7.5);
    EXPECT_EQ(id, 42);
    ASSERT_EQ(point->SetEmpty(), S_OK);
    ASSERT_EQ(point->get_IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_TRUE);
    EXPECT_EQ(point->QueryCoords(nullptr, &m), E_POINTER);
}

TEST_F(GeometryObjectsTest, EnvelopeExpandsUnionsAndDefinesFromPoints) {
    ComPtr<IEnvelope> envelope = Create<IEnvelope>(CLSID_Envelope);
    ASSERT_EQ(envelope->PutCoords(0.0, 0.0, 10.0, 4.0), S_OK);
    // With VARIANT_TRUE the arguments are factors: width 10 x 1.25 = 12.5 and height 4 x 1.5 = 6.
    // The box grows about its centre, so half of the added 2.5 goes to the left and xMin becomes
    // -1.25.
    ASSERT_EQ(envelope->Expand(1.25, 1.5, VARIANT_TRUE), S_OK);
    double width = 0.0;
    double height = 0.0;
    ASSERT_EQ(envelope->get_Width(&width), S_OK);
    ASSERT_EQ(envelope->get_Height(&height), S_OK);
    EXPECT_DOUBLE_EQ(width, 12.5);
    EXPECT_DOUBLE_EQ(height, 6.0);
    double xMin = 0.0;
    ASSERT_EQ(envelope->get_XMin(&xMin), S_OK);
    EXPECT_DOUBLE_EQ(xMin, -1.25);
    // With VARIANT_FALSE the arguments are distances added on each side, so the width grows by
    // twice the 1.0, from 12.5 to 14.5.
    ASSERT_EQ(envelope->Expand(1.0, 2.0, VARIANT_FALSE), S_OK);
    ASSERT_EQ(envelope->get_Width(&width), S_OK);
    EXPECT_DOUBLE_EQ(width, 14.5);

    // A union into an empty envelope takes the other's bounds.
    ComPtr<IEnvelope> total = Create<IEnvelope>(CLSID_Envelope);
    ComPtr<IEnvelope> part = Create<IEnvelope>(CLSID_Envelope);
    ASSERT_EQ(part->PutCoords(5.0, 5.0, 6.0, 6.0), S_OK);
    ASSERT_EQ(total->Union(part.Get()), S_OK);
    // The same envelope object is given new bounds after the first union. The xMax of 6 in the
    // result can come only from its old bounds, so the total must have taken the values and not
    // kept the object.
    ASSERT_EQ(part->PutCoords(-1.0, 2.0, 0.0, 8.0), S_OK);
    ASSERT_EQ(total->Union(part.Get()), S_OK);
    double b[4] = {};
    ASSERT_EQ(total->QueryCoords(&b[0], &b[1], &b[2], &b[3]), S_OK);
    EXPECT_EQ(b[0], -1.0);
    EXPECT_EQ(b[1], 2.0);
    EXPECT_EQ(b[2], 6.0);
    EXPECT_EQ(b[3], 8.0);

    ComPtr<IPoint> p1 = Point(3.0, -2.0);
    ComPtr<IPoint> p2 = Point(-4.0, 9.0);
    IPoint* const points[] = {p1.Get(), p2.Get()};
    // The old bounds are discarded and not extended. The two expansions had brought yMin down to
    // -3, yet the lower-left corner becomes (-4, -2), the least x of one point and the least y of
    // the other.
    ASSERT_EQ(envelope->DefineFromPoints(2, points), S_OK);
    ComPtr<IPoint> lowerLeft;
    ASSERT_EQ(envelope->get_LowerLeft(lowerLeft.ReleaseAndGetAddressOf()), S_OK);
    ExpectPoint(lowerLeft.Get(), -4.0, -2.0);
    EXPECT_EQ(envelope->DefineFromPoints(-1, points), E_INVALIDARG);
    // A null inside the array is refused like a null argument, while a negative count is an
    // invalid argument.
    IPoint* const withNull[] = {p1.Get(), nullptr};
    EXPECT_EQ(envelope->DefineFromPoints(2, withNull), E_POINTER);
    // A zero-width envelope is not empty.
    ASSERT_EQ(envelope->PutCoords(1.0, 1.0, 1.0, 3.0), S_OK);
    VARIANT_BOOL empty = VARIANT_TRUE;
    ASSERT_EQ(envelope->get_IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_FALSE);
}

TEST_F(GeometryObjectsTest, MRangeIsAnsweredOnlyWhileMAware) {
    ComPtr<IPolyline> line = Elbow();
    // What QueryInterface answers for IMRange follows the line's m-awareness at that moment, so a
    // caller has to ask again after the flag has changed.
    EXPECT_FALSE(Answers<IMRange>(line.Get()));
    ComPtr<IMAware> mAware;
    ASSERT_EQ(line.As(&mAware), S_OK);
    ASSERT_EQ(mAware->put_MAware(VARIANT_TRUE), S_OK);
    ComPtr<IMRange> range;
    ASSERT_EQ(line.As(&range), S_OK);
    // Spreads 100 to 250 over the length of 15, which is 10 per unit. The corner at distance 10
    // therefore gets 100 + 10 x 10 = 200.
    ASSERT_EQ(range->InterpolateMs(100.0, 250.0), S_OK);
    double mMin = 0.0;
    double mMax = 0.0;
    ASSERT_EQ(range->get_MMin(&mMin), S_OK);
    ASSERT_EQ(range->get_MMax(&mMax), S_OK);
    EXPECT_EQ(mMin, 100.0);
    EXPECT_EQ(mMax, 250.0);
    // Measures follow the 2-D length: the corner lies at 10 of 15.
    ComPtr<IPointCollection> points;
    ASSERT_EQ(line.As(&points), S_OK);
    ComPtr<IPoint> corner;
    ASSERT_EQ(points->get_Point(1, corner.ReleaseAndGetAddressOf()), S_OK);
    double m = 0.0;
    ASSERT_EQ(corner->get_M(&m), S_OK);
    EXPECT_DOUBLE_EQ(m, 200.0);

    ASSERT_EQ(mAware->DropMs(), S_OK);
    // Dropping the measures leaves the IMRange pointer from before in working order. It answers
    // S_OK with NaN, as there is no measure left to take the minimum of.
    ASSERT_EQ(range->get_MMin(&mMin), S_OK);
    EXPECT_TRUE(std::isnan(mMin));
    ASSERT_EQ(mAware->put_MAware(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(Answers<IMRange>(line.Get()));

    ComPtr<IZAware> zAware;
    ASSERT_EQ(line.As(&zAware), S_OK);
    VARIANT_BOOL aware = VARIANT_FALSE;
    ASSERT_EQ(zAware->get_ZAware(&aware), S_OK);
    EXPECT_EQ(aware, VARIANT_TRUE);  // set by SetPointsZ
}

TEST_F(GeometryObjectsTest, PolylineLengthEndsAndSegments) {
    ComPtr<IPolyline> line = Elbow();
    double length = 0.0;
    ASSERT_EQ(line->get_Length(&length), S_OK);
    EXPECT_DOUBLE_EQ(length, 15.0);
    ComPtr<IPoint> from;
    ComPtr<IPoint> to;
    ASSERT_EQ(line->get_FromPoint(from.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(line->get_ToPoint(to.ReleaseAndGetAddressOf()), S_OK);
    ExpectPoint(from.Get(), 0.0, 0.0);
    ExpectPoint(to.Get(), 10.0, 5.0);

    LONG count = 0;
    ASSERT_EQ(line->get_SegmentCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    double coordinates[8] = {};
    LONG returned = 0;
    // Asks for up to 100 segments from index 1 on, and the count is cut to the one that is there.
    // A segment takes four doubles, from x, from y, to x and to y, so this one is 10, 0, 10, 5.
    ASSERT_EQ(line->QuerySegments(1, 100, coordinates, &returned), S_OK);
    ASSERT_EQ(returned, 1);
    EXPECT_EQ(coordinates[0], 10.0);
    EXPECT_EQ(coordinates[3], 5.0);
    // A start index past the two segments is an error, whereas too large a count is not.
    EXPECT_EQ(line->QuerySegments(3, 1, coordinates, &returned), E_INVALIDARG);
    VARIANT_BOOL nonLinear = VARIANT_TRUE;
    ASSERT_EQ(line->get_HasNonLinearSegments(&nonLinear), S_OK);
    EXPECT_EQ(nonLinear, VARIANT_FALSE);

    // Setting both ends of a new polyline makes the line between them.
    ComPtr<IPolyline> segment = Create<IPolyline>(CLSID_Polyline);
    // The end is set before the start, so either can come first on an empty line. From (0, 0) to
    // (3, 4) the length is 5.
    ASSERT_EQ(segment->put_ToPoint(Point(3.0, 4.0).Get()), S_OK);
    ASSERT_EQ(segment->put_FromPoint(Point(0.0, 0.0).Get()), S_OK);
    ASSERT_EQ(segment->get_Length(&length), S_OK);
    EXPECT_DOUBLE_EQ(length, 5.0);

    ASSERT_EQ(line->ReverseOrientation(), S_OK);
    ASSERT_EQ(line->get_FromPoint(from.ReleaseAndGetAddressOf()), S_OK);
    ExpectPoint(from.Get(), 10.0, 5.0);

    ComPtr<IPointCollection> points;
    ASSERT_EQ(line.As(&points), S_OK);
    ComPtr<IPoint> missing;
    // The line has the vertices 0 to 2, so 3 is the first index past the end.
    EXPECT_EQ(points->get_Point(3, missing.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(points->get_Point(-1, missing.ReleaseAndGetAddressOf()), E_INVALIDARG);
    // The negative count is reported as an invalid argument, although the pointer is null as well.
    EXPECT_EQ(points->SetPointsZ(-1, nullptr), E_INVALIDARG);
    double xy[2] = {};
    // One vertex is left from index 2 on, but two are asked for. Unlike QuerySegments, this
    // refuses the call and does not cut the count, so the array with room for one point is not
    // overrun.
    EXPECT_EQ(points->QueryPoints(2, 2, xy), E_INVALIDARG);
}

TEST_F(GeometryObjectsTest, SubcurveAndPointAlongFollowTheCurve) {
    ComPtr<IPolyline> line = Elbow();

    struct Piece {
        double from;
        double to;
        VARIANT_BOOL asRatio;
        double length;
        double startX;
        double startY;
    };

    // Ratios are parts of the length 15: 0.2 to 0.8 means 3 to 12, so the piece is 9 long and
    // starts at (3, 0). The piece from 5 to 12 goes round the corner, with 5 on the first side and
    // 2 on the second. A range of no length gives an empty line, not an error.
    const Piece pieces[] = {
        {5.0, 12.0, VARIANT_FALSE, 7.0, 5.0, 0.0},
        {12.0, 5.0, VARIANT_FALSE, 7.0, 5.0, 0.0},  // swapped, still the curve's way
        {0.2, 0.8, VARIANT_TRUE, 9.0, 3.0, 0.0},
        {-4.0, 40.0, VARIANT_FALSE, 15.0, 0.0, 0.0},  // clamped
        {6.0, 6.0, VARIANT_FALSE, 0.0, kNaN, kNaN},   // empty
    };
    for (const Piece& p : pieces) {
        SCOPED_TRACE(::testing::Message() << p.from << ".." << p.to);
        ComPtr<IPolyline> piece;
        ASSERT_EQ(line->GetSubcurve(p.from, p.to, p.asRatio, piece.ReleaseAndGetAddressOf()), S_OK);
        double length = -1.0;
        ASSERT_EQ(piece->get_Length(&length), S_OK);
        EXPECT_NEAR(length, p.length, 1e-12);
        ComPtr<IPoint> start;
        ASSERT_EQ(piece->get_FromPoint(start.ReleaseAndGetAddressOf()), S_OK);
        // NaN in the table marks the row whose piece must be empty. get_FromPoint still answers
        // S_OK on such a piece, so the row is checked by its emptiness and not by its start.
        if (std::isnan(p.startX)) {
            VARIANT_BOOL empty = VARIANT_FALSE;
            ASSERT_EQ(piece->get_IsEmpty(&empty), S_OK);
            EXPECT_EQ(empty, VARIANT_TRUE);
        } else {
            ExpectPoint(start.Get(), p.startX, p.startY);
        }
    }
    ComPtr<IPolyline> piece;
    EXPECT_EQ(line->GetSubcurve(kNaN, 1.0, VARIANT_FALSE, piece.ReleaseAndGetAddressOf()), E_INVALIDARG);

    struct Along {
        double distance;
        VARIANT_BOOL asRatio;
        LONG extension;
        double x;
        double y;
        double z;
    };

    // Distance 12 lies 2 beyond the corner, at (10, 2). Ratio 1.1 is 16.5, which is 1.5 beyond the
    // end, and extending the last side gives (10, 6.5). Without an extension flag the distance -2
    // stays at the start. The z values continue along the extension too, down to -2 and up to
    // 16.5.
    const Along alongs[] = {
        {12.0, VARIANT_FALSE, CurveExtension::kNone, 10.0, 2.0, 12.0},
        {0.5, VARIANT_TRUE, CurveExtension::kNone, 7.5, 0.0, 7.5},
        {-2.0, VARIANT_FALSE, CurveExtension::kNone, 0.0, 0.0, 0.0},
        {-2.0, VARIANT_FALSE, CurveExtension::kAtStart, -2.0, 0.0, -2.0},
        {1.1, VARIANT_TRUE, CurveExtension::kAtEnd, 10.0, 6.5, 16.5},
        // Extended at the start only, a ratio above 1 lands that far before the start.
        {1.1, VARIANT_TRUE, CurveExtension::kAtStart, -1.5, 0.0, -1.5},
        {1.01, VARIANT_TRUE, CurveExtension::kAtStart, -0.15, 0.0, -0.15},
        {1.1, VARIANT_TRUE, CurveExtension::kAtStart | CurveExtension::kAtEnd, 10.0, 6.5, 16.5},
    };
    // QueryPoint writes into a point that the caller supplies, so one object serves all rows.
    ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
    for (const Along& a : alongs) {
        SCOPED_TRACE(::testing::Message() << a.distance << " ext " << a.extension);
        ASSERT_EQ(line->QueryPoint(a.distance, a.asRatio, a.extension, point.Get()), S_OK);
        ExpectPoint(point.Get(), a.x, a.y);
        double z = kNaN;
        ASSERT_EQ(point->get_Z(&z), S_OK);
        EXPECT_NEAR(z, a.z, 1e-12);
    }
    EXPECT_EQ(line->QueryPoint(1.0, VARIANT_FALSE, 0, nullptr), E_POINTER);
    ComPtr<IPolyline> empty = Create<IPolyline>(CLSID_Polyline);
    // The point still holds the last row's position. On an empty line the answer is S_FALSE, and
    // the point is emptied so that the old coordinates cannot be mistaken for a result.
    EXPECT_EQ(empty->QueryPoint(1.0, VARIANT_FALSE, 0, point.Get()), S_FALSE);
    VARIANT_BOOL isEmpty = VARIANT_FALSE;
    ASSERT_EQ(point->get_IsEmpty(&isEmpty), S_OK);
    EXPECT_EQ(isEmpty, VARIANT_TRUE);
}

TEST_F(GeometryObjectsTest, NormalPointsLeftAndDensifyGeneralizeSimplifyChangeVertices) {
    ComPtr<IPolyline> line = Elbow();
    ComPtr<IPolyline> normal;
    // Ratio 0.2 of the length 15 is the point (3, 0) on the first side, where the line runs
    // towards +x. Left is therefore +y, and a normal of length 2 ends at (3, 2). A negative length
    // points to the right, to (3, -2).
    ASSERT_EQ(line->QueryNormal(0.2, 2.0, normal.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IPoint> end;
    ASSERT_EQ(normal->get_ToPoint(end.ReleaseAndGetAddressOf()), S_OK);
    ExpectPoint(end.Get(), 3.0, 2.0);
    ASSERT_EQ(line->QueryNormal(0.2, -2.0, normal.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(normal->get_ToPoint(end.ReleaseAndGetAddressOf()), S_OK);
    ExpectPoint(end.Get(), 3.0, -2.0);

    ComPtr<IPointCollection> points;
    ASSERT_EQ(line.As(&points), S_OK);
    ASSERT_EQ(line->Densify(2.5, 0.0), S_OK);
    LONG count = 0;
    ASSERT_EQ(points->get_PointCount(&count), S_OK);
    EXPECT_EQ(count, 7);  // 4 pieces of 2.5 and 2 of 2.5
    // The four vertices that Densify added lie exactly on the sides and go again. The corner
    // stays, because it is about 4.5 away from the straight line between the ends, far more than
    // the tolerance of 0.1.
    ASSERT_EQ(line->Generalize(0.1), S_OK);
    ASSERT_EQ(points->get_PointCount(&count), S_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(line->Generalize(-1.0), E_INVALIDARG);

    // The points (0, 0) and (5, 0), each given twice in a row.
    ComPtr<IPolyline> repeated = Line({0, 0, 0, 0, 0, 0, 5, 0, 0, 5, 0, 0});
    ComPtr<ITopologicalOperator> topology;
    ASSERT_EQ(repeated.As(&topology), S_OK);
    // The flag is cleared first, so finding it set afterwards is the work of Simplify.
    ASSERT_EQ(topology->put_IsKnownSimple(VARIANT_FALSE), S_OK);
    ASSERT_EQ(topology->Simplify(), S_OK);
    VARIANT_BOOL simple = VARIANT_FALSE;
    ASSERT_EQ(topology->get_IsKnownSimple(&simple), S_OK);
    EXPECT_EQ(simple, VARIANT_TRUE);
    // From here on points refers to the simplified line and no longer to the elbow. Of its four
    // vertices the two repeated ones are gone.
    ASSERT_EQ(repeated.As(&points), S_OK);
    ASSERT_EQ(points->get_PointCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    ComPtr<IGeometry> result;
    // Buffering a line gives an area, so the result is a polygon and not a polyline.
    ASSERT_EQ(topology->Buffer(1.0, result.ReleaseAndGetAddressOf()), S_OK);
    LONG type = 0;
    ASSERT_EQ(result->get_GeometryType(&type), S_OK);
    EXPECT_EQ(type, ShapeType::kPolygon);
}

TEST_F(GeometryObjectsTest, CloneIsAnEqualValueCopy) {
    ComPtr<ISpatialReference> reference = Create<ISpatialReference>(CLSID_ProjectedCoordinateSystem);
    ComPtr<IPolyline> line = Elbow();
    ASSERT_EQ(line->putref_SpatialReference(reference.Get()), S_OK);
    ComPtr<IClone> source;
    ASSERT_EQ(line.As(&source), S_OK);
    ComPtr<IClone> copy;
    ASSERT_EQ(source->Clone(copy.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(ClonesEqual(line.Get(), copy.Get()));
    // IsIdentical asks whether both are the same object, IsEqual-style comparison whether they
    // hold the same value. The copy is equal but not identical, and same starts as true so that
    // the call has to write its answer.
    VARIANT_BOOL same = VARIANT_TRUE;
    ASSERT_EQ(source->IsIdentical(copy.Get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_FALSE);
    ComPtr<IGeometry> copyGeometry;
    ASSERT_EQ(copy.As(&copyGeometry), S_OK);
    ComPtr<ISpatialReference> copyReference;
    ASSERT_EQ(copyGeometry->get_SpatialReference(copyReference.ReleaseAndGetAddressOf()), S_OK);
    // The vertices are copied but the spatial reference is shared: the clone points to the same
    // reference object.
    EXPECT_EQ(copyReference.Get(), reference.Get());

    // Changing the copy leaves the original alone.
    ComPtr<IPointCollection> points;
    ASSERT_EQ(copy.As(&points), S_OK);
    const double xy[2] = {1.0, 1.0};
    // Replaces the first vertex of the copy with (1, 1). If the copy shared its vertices with the
    // original, the two would still compare equal afterwards.
    ASSERT_EQ(points->ReplacePoints(0, 1, xy), S_OK);
    EXPECT_FALSE(ClonesEqual(line.Get(), copy.Get()));
    ASSERT_EQ(copy->Assign(source.Get()), S_OK);
    EXPECT_TRUE(ClonesEqual(line.Get(), copy.Get()));

    // Another kind of geometry is never equal and cannot be assigned.
    ComPtr<IClone> polygon = Create<IClone>(CLSID_Polygon);
    EXPECT_FALSE(ClonesEqual(line.Get(), polygon.Get()));
    // An empty polygon cannot be assigned to a polyline: Assign copies values within one kind of
    // geometry and does not convert.
    EXPECT_EQ(source->Assign(polygon.Get()), E_INVALIDARG);

    // Here z and m are set, so the comparison of the copy covers them as numbers and not as NaN.
    ComPtr<IPoint> point = Point(1.0, 2.0, 3.0, 4.0);
    ComPtr<IClone> pointClone;
    ASSERT_EQ(point.As(&pointClone), S_OK);
    ComPtr<IClone> pointCopy;
    ASSERT_EQ(pointClone->Clone(pointCopy.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(ClonesEqual(point.Get(), pointCopy.Get()));
    ComPtr<IEnvelope> envelope = Create<IEnvelope>(CLSID_Envelope);
    ASSERT_EQ(envelope->PutCoords(0.0, 0.0, 1.0, 1.0), S_OK);
    ComPtr<IClone> envelopeClone;
    ASSERT_EQ(envelope.As(&envelopeClone), S_OK);
    ComPtr<IClone> envelopeCopy;
    ASSERT_EQ(envelopeClone->Clone(envelopeCopy.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_TRUE(ClonesEqual(envelope.Get(), envelopeCopy.Get()));
}

TEST_F(GeometryObjectsTest, ProjectIsTheIdentityOnEqualReferencesOnly) {
    ComPtr<ISpatialReference> reference = Create<ISpatialReference>(CLSID_ProjectedCoordinateSystem);
    ComPtr<IClone> referenceClone;
    ASSERT_EQ(reference.As(&referenceClone), S_OK);
    ComPtr<IClone> equalCopy;
    // A clone gives a second reference object with an equal value, so the projection below can
    // tell equality from being the same object.
    ASSERT_EQ(referenceClone->Clone(equalCopy.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<ISpatialReference> equalReference;
    ASSERT_EQ(equalCopy.As(&equalReference), S_OK);
    ComPtr<ISpatialReference> geographic = Create<ISpatialReference>(CLSID_GeographicCoordinateSystem);

    ComPtr<IPoint> point = Point(5.0, 6.0);
    // The target is the same reference that succeeds two lines further down. What is missing is
    // the point's own reference.
    EXPECT_EQ(point->Project(reference.Get()), E_NOTIMPL);  // no reference to project from
    ASSERT_EQ(point->putref_SpatialReference(reference.Get()), S_OK);
    EXPECT_EQ(point->Project(reference.Get()), S_OK);
    EXPECT_EQ(point->Project(equalReference.Get()), S_OK);
    ExpectPoint(point.Get(), 5.0, 6.0);
    // No coordinates are converted between different references. The call is refused, and the
    // point keeps (5, 6), as the last check shows.
    EXPECT_EQ(point->Project(geographic.Get()), E_NOTIMPL);
    EXPECT_EQ(TakeThreadError().source, u"MeridaneHost");
    EXPECT_EQ(point->Project(nullptr), E_POINTER);
    ExpectPoint(point.Get(), 5.0, 6.0);
}

TEST_F(GeometryObjectsTest, HandedOutGeometriesCarryTheSpatialReference) {
    ComPtr<ISpatialReference> reference = Create<ISpatialReference>(CLSID_ProjectedCoordinateSystem);
    ComPtr<IPolyline> line = Elbow();
    ASSERT_EQ(line->putref_SpatialReference(reference.Get()), S_OK);
    // Collects results of different kinds as IGeometry, so one loop can check the reference they
    // carry. The pointers in the list keep the objects alive after piece, from and the others are
    // reused.
    std::vector<ComPtr<IGeometry>> handedOut;
    ComPtr<IPolyline> piece;
    ASSERT_EQ(line->GetSubcurve(1.0, 2.0, VARIANT_FALSE, piece.ReleaseAndGetAddressOf()), S_OK);
    handedOut.emplace_back(piece);
    ComPtr<IPoint> from;
    ASSERT_EQ(line->get_FromPoint(from.ReleaseAndGetAddressOf()), S_OK);
    handedOut.emplace_back(from);
    // This point is created by the test without a reference, so the one found on it later was put
    // there by QueryPoint.
    ComPtr<IPoint> along = Create<IPoint>(CLSID_Point);
    ASSERT_EQ(line->QueryPoint(3.0, VARIANT_FALSE, CurveExtension::kNone, along.Get()), S_OK);
    handedOut.emplace_back(along);
    ComPtr<IEnvelope> envelope;
    ASSERT_EQ(line->get_Envelope(envelope.ReleaseAndGetAddressOf()), S_OK);
    handedOut.emplace_back(envelope);
    ComPtr<IPoint> lowerLeft;
    // One step further from the line: the corner comes from the envelope, which must pass on the
    // reference it was given itself.
    ASSERT_EQ(envelope->get_LowerLeft(lowerLeft.ReleaseAndGetAddressOf()), S_OK);
    ExpectPoint(lowerLeft.Get(), 0.0, 0.0);
    handedOut.emplace_back(lowerLeft);
    for (size_t i = 0; i < handedOut.size(); ++i) {
        SCOPED_TRACE(i);
        ComPtr<ISpatialReference> carried;
        ASSERT_EQ(handedOut[i]->get_SpatialReference(carried.ReleaseAndGetAddressOf()), S_OK);
        // Compares pointers, so the results must carry the line's own reference object and not an
        // equal copy.
        EXPECT_EQ(carried.Get(), reference.Get());
    }

    // An empty geometry has an empty envelope.
    ComPtr<IPolygon> polygon = Create<IPolygon>(CLSID_Polygon);
    ASSERT_EQ(polygon->get_Envelope(envelope.ReleaseAndGetAddressOf()), S_OK);
    VARIANT_BOOL empty = VARIANT_FALSE;
    ASSERT_EQ(envelope->get_IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_TRUE);
}

TEST_F(GeometryObjectsTest, PolygonMeasuresAndAppendsRings) {
    // A clockwise 10 x 10 square and a counter-clockwise 6 x 6 hole.
    ComPtr<IPolygon> square = Create<IPolygon>(CLSID_Polygon);
    ComPtr<IPointCollection> points;
    ASSERT_EQ(square.As(&points), S_OK);
    // Five (x, y, z) points with the first repeated at the end to close the ring. It runs up the
    // left side first, which is clockwise.
    const double outer[] = {0, 0, 0, 0, 10, 0, 10, 10, 0, 10, 0, 0, 0, 0, 0};
    ASSERT_EQ(points->SetPointsZ(5, outer), S_OK);
    ComPtr<IPolygon> hole = Create<IPolygon>(CLSID_Polygon);
    ComPtr<IPointCollection> holePoints;
    ASSERT_EQ(hole.As(&holePoints), S_OK);
    const double inner[] = {2, 2, 0, 8, 2, 0, 8, 8, 0, 2, 8, 0, 2, 2, 0};
    ASSERT_EQ(holePoints->SetPointsZ(5, inner), S_OK);

    double area = 0.0;
    ASSERT_EQ(square->get_Area(&area), S_OK);
    EXPECT_DOUBLE_EQ(area, 100.0);
    // Areas are signed, clockwise rings positive and counter-clockwise ones negative, so 100 - 36
    // = 64. The boundary adds the lengths of both rings, 40 + 24, which happens to be 64 as well.
    ASSERT_EQ(square->AppendParts(hole.Get()), S_OK);
    LONG rings = 0;
    ASSERT_EQ(square->get_RingCount(&rings), S_OK);
    EXPECT_EQ(rings, 2);
    ASSERT_EQ(square->get_Area(&area), S_OK);
    EXPECT_DOUBLE_EQ(area, 64.0);
    double boundary = 0.0;
    ASSERT_EQ(square->get_BoundaryLength(&boundary), S_OK);
    EXPECT_DOUBLE_EQ(boundary, 64.0);
    LONG count = 0;
    ASSERT_EQ(points->get_PointCount(&count), S_OK);
    // Both rings keep their five points, closing points included.
    EXPECT_EQ(count, 10);
    ComPtr<IEnvelope> envelope;
    ASSERT_EQ(square->get_Envelope(envelope.ReleaseAndGetAddressOf()), S_OK);
    double width = 0.0;
    ASSERT_EQ(envelope->get_Width(&width), S_OK);
    EXPECT_EQ(width, 10.0);

    // Turns both rings around, so both signs change: -100 + 36 = -64.
    ASSERT_EQ(square->ReverseOrientation(), S_OK);
    ASSERT_EQ(square->get_Area(&area), S_OK);
    EXPECT_DOUBLE_EQ(area, -64.0);
    EXPECT_EQ(square->AppendParts(nullptr), E_POINTER);

    // Reversed, the rings wind against each other and no point has positive winding.
    ComPtr<ITopologicalOperator> topology;
    ASSERT_EQ(square.As(&topology), S_OK);
    // The outer ring now counts -1 and the inner one +1. Between the rings the winding is -1 and
    // inside the inner ring it is -1 + 1 = 0, so nothing positive is left and the polygon ends up
    // without rings.
    ASSERT_EQ(topology->Simplify(), S_OK);
    ASSERT_EQ(square->get_Area(&area), S_OK);
    EXPECT_DOUBLE_EQ(area, 0.0);
    ASSERT_EQ(square->get_RingCount(&rings), S_OK);
    EXPECT_EQ(rings, 0);
}

// A polygon of one ring through (x, y) pairs, as given.
ComPtr<IPolygon> RingPolygon(const std::vector<double>& xy) {
    // Adds z 0 to each pair, because SetPointsZ takes triples. The ring is not closed here, so the
    // caller has to repeat the first point at the end.
    std::vector<double> xyz;
    for (size_t i = 0; i + 1 < xy.size(); i += 2) {
        xyz.insert(xyz.end(), {xy[i], xy[i + 1], 0.0});
    }
    ComPtr<IPolygon> polygon = testing::Create<IPolygon>(CLSID_Polygon);
    ComPtr<IPointCollection> points;
    EXPECT_EQ(polygon.As(&points), S_OK);
    EXPECT_EQ(points->SetPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data()), S_OK);
    return polygon;
}

// A clockwise square with its lower-left corner at (x, y).
ComPtr<IPolygon> SquarePolygon(double x, double y, double side) {
    // Starts at the lower-left corner and goes up first. Clockwise rings have positive area, so a
    // side of 10 gives +100.
    return RingPolygon({x, y, x, y + side, x + side, y + side, x + side, y, x, y});
}

// A geometry that is not a polygon fails the first expectation and gives NaN, which matches no
// area the caller expects. The helper therefore does not need to stop the test.
double AreaOf(IGeometry* geometry) {
    ComPtr<IPolygon> polygon;
    EXPECT_EQ(geometry->QueryInterface(IID_PPV_ARGS(polygon.GetAddressOf())), S_OK);
    double area = kNaN;
    if (polygon) {
        EXPECT_EQ(polygon->get_Area(&area), S_OK);
    }
    return area;
}

bool IsEmptyGeometry(IGeometry* geometry) {
    VARIANT_BOOL empty = VARIANT_FALSE;
    EXPECT_EQ(geometry->get_IsEmpty(&empty), S_OK);
    return empty == VARIANT_TRUE;
}

TEST_F(GeometryObjectsTest, PolygonRegionAlgebraFollowsPositiveWinding) {
    // The squares overlap from (5, 5) to (10, 10), an area of 25. The difference is thus 100 - 25
    // = 75 and the intersection 25. The operations return new geometries and leave a as it is, so
    // the calls can follow one another.
    ComPtr<IPolygon> a = SquarePolygon(0, 0, 10);
    ComPtr<IPolygon> b = SquarePolygon(5, 5, 10);
    ComPtr<ITopologicalOperator> topology;
    ASSERT_EQ(a.As(&topology), S_OK);

    ComPtr<IGeometry> result;
    ASSERT_EQ(topology->Difference(b.Get(), result.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_DOUBLE_EQ(AreaOf(result.Get()), 75.0);
    ASSERT_EQ(topology->Intersect(b.Get(), ResultDimension::kAreas, result.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_DOUBLE_EQ(AreaOf(result.Get()), 25.0);
    ASSERT_EQ(topology->Buffer(1.0, result.ReleaseAndGetAddressOf()), S_OK);
    // The buffer adds a strip of 1 along the perimeter of 40 and four quarter circles of radius 1
    // at the corners: 100 + 40 + pi. acos(-1) is pi, and the 0.03 leaves room for corners that are
    // not exact arcs.
    EXPECT_NEAR(AreaOf(result.Get()), 140.0 + std::acos(-1.0), 0.03);

    // Appending a reversed copy of b and simplifying takes b away.
    ASSERT_EQ(b->ReverseOrientation(), S_OK);
    ASSERT_EQ(a->AppendParts(b.Get()), S_OK);
    ASSERT_EQ(topology->Simplify(), S_OK);
    VARIANT_BOOL simple = VARIANT_FALSE;
    ASSERT_EQ(topology->get_IsKnownSimple(&simple), S_OK);
    EXPECT_EQ(simple, VARIANT_TRUE);
    double area = 0.0;
    ASSERT_EQ(a->get_Area(&area), S_OK);
    EXPECT_DOUBLE_EQ(area, 75.0);
    // Vertices that stay keep their z; those made where the rings cross have none.
    ComPtr<IPointCollection> points;
    ASSERT_EQ(a.As(&points), S_OK);
    LONG count = 0;
    ASSERT_EQ(points->get_PointCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IPoint> vertex;
        ASSERT_EQ(points->get_Point(i, vertex.GetAddressOf()), S_OK);
        double x = 0.0;
        double y = 0.0;
        double z = 0.0;
        ASSERT_EQ(vertex->QueryCoords(&x, &y), S_OK);
        ASSERT_EQ(vertex->get_Z(&z), S_OK);
        // The outlines cross at (10, 5) and (5, 10), and neither point is a corner of a or b. The
        // corner (5, 5) of b does stay in the result and keeps its z of 0, so it does not count as
        // made.
        const bool made = (x == 10 && y == 5) || (x == 5 && y == 10);
        EXPECT_EQ(std::isnan(z), made) << x << ", " << y;
    }
}

TEST_F(GeometryObjectsTest, PolylineIntersectBufferAndDifference) {
    ComPtr<IPolyline> diagonal = Line({0, 0, 0, 10, 10, 0});
    ComPtr<IPolyline> antidiagonal = Line({0, 10, 0, 10, 0, 0});
    ComPtr<ITopologicalOperator> topology;
    ASSERT_EQ(diagonal.As(&topology), S_OK);

    // Two crossing segments meet in a point.
    ComPtr<IGeometry> result;
    // Both lines pass through the middle (5, 5). Asked for points, the operator returns a single
    // point geometry here, which the next query for IPoint depends on.
    ASSERT_EQ(
        topology->Intersect(antidiagonal.Get(), ResultDimension::kPoints, result.ReleaseAndGetAddressOf()),
        S_OK);
    ComPtr<IPoint> meeting;
    ASSERT_EQ(result.As(&meeting), S_OK);
    ExpectPoint(meeting.Get(), 5.0, 5.0);
    // This line runs parallel to the diagonal, one unit higher, so they do not meet. The call
    // still succeeds and hands out an empty geometry, not a null pointer.
    ASSERT_EQ(topology->Intersect(Line({0, 1, 0, 10, 11, 0}).Get(), ResultDimension::kPoints,
                                  result.ReleaseAndGetAddressOf()),
              S_OK);
    EXPECT_TRUE(IsEmptyGeometry(result.Get()));

    ASSERT_EQ(topology->Buffer(1.0, result.ReleaseAndGetAddressOf()), S_OK);
    // The line is sqrt(200) long and the strip is 2 wide, and the two round ends together make one
    // full circle of radius 1, which is pi.
    EXPECT_NEAR(AreaOf(result.Get()), 2.0 * std::sqrt(200.0) + std::acos(-1.0), 0.03);

    // This square covers the diagonal from (0, 0) to (5, 5). The rest up to (10, 10) is sqrt(50)
    // long.
    ComPtr<IPolygon> lowerHalf = SquarePolygon(0, 0, 5);
    ASSERT_EQ(topology->Difference(lowerHalf.Get(), result.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IPolyline> rest;
    ASSERT_EQ(result.As(&rest), S_OK);
    double length = 0.0;
    ASSERT_EQ(rest->get_Length(&length), S_OK);
    EXPECT_NEAR(length, std::sqrt(50.0), 1e-12);
}

TEST_F(GeometryObjectsTest, RelationalOperatorAnswersOnRegions) {
    ComPtr<IPolygon> square = SquarePolygon(0, 0, 10);
    ComPtr<IEnvelope> farBox = Create<IEnvelope>(CLSID_Envelope);
    ASSERT_EQ(farBox->PutCoords(20, 20, 30, 30), S_OK);
    ComPtr<IEnvelope> nearBox = Create<IEnvelope>(CLSID_Envelope);
    ASSERT_EQ(nearBox->PutCoords(8, 8, 30, 30), S_OK);

    using Predicate = HRESULT (IRelationalOperator::*)(IGeometry*, VARIANT_BOOL*);

    struct Case {
        const char* name;
        ComPtr<IGeometry> other;
        // A pointer to a member function lets one loop call different predicates with the same
        // signature.
        Predicate predicate;
        bool holds;
    };

    // The boundary does not belong to what the square contains: (10, 5) touches it but is not
    // contained. The near box shares the area from (8, 8) to (10, 10) with the square, and the
    // neighbour square shares only the side x = 10. The line passes through at y = 5 and sticks
    // out at both ends.
    const Case cases[] = {
        {"inner point is contained", Point(5, 5), &IRelationalOperator::Contains, true},
        {"boundary point is not contained", Point(10, 5), &IRelationalOperator::Contains, false},
        {"boundary point touches", Point(10, 5), &IRelationalOperator::Touches, true},
        {"outside point is disjoint", Point(11, 5), &IRelationalOperator::Disjoint, true},
        {"far envelope is disjoint", farBox, &IRelationalOperator::Disjoint, true},
        {"near envelope overlaps", nearBox, &IRelationalOperator::Overlaps, true},
        {"inner square is contained", SquarePolygon(1, 1, 2), &IRelationalOperator::Contains, true},
        {"neighbour square touches", SquarePolygon(10, 0, 10), &IRelationalOperator::Touches, true},
        {"line through crosses", Line({-5, 5, 0, 15, 5, 0}), &IRelationalOperator::Crosses, true},
        {"line through intersects", Line({-5, 5, 0, 15, 5, 0}), &IRelationalOperator::Intersects, true},
    };
    ComPtr<IRelationalOperator> relation;
    ASSERT_EQ(square.As(&relation), S_OK);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Starts as the opposite of the expected answer, so a predicate that does not write its
        // result fails the check.
        VARIANT_BOOL holds = row.holds ? VARIANT_FALSE : VARIANT_TRUE;
        ASSERT_EQ((relation.Get()->*row.predicate)(row.other.Get(), &holds), S_OK);
        EXPECT_EQ(holds, row.holds ? VARIANT_TRUE : VARIANT_FALSE);
    }

    // Polylines answer the predicates too: crossing segments meet.
    ComPtr<IRelationalOperator> lineRelation;
    // The polyline is a temporary, but As takes a reference of its own, so the line lives on
    // through lineRelation.
    ASSERT_EQ(Line({0, 0, 0, 10, 10, 0}).As(&lineRelation), S_OK);
    VARIANT_BOOL crosses = VARIANT_FALSE;
    ASSERT_EQ(lineRelation->Crosses(Line({0, 10, 0, 10, 0, 0}).Get(), &crosses), S_OK);
    EXPECT_EQ(crosses, VARIANT_TRUE);

    VARIANT_BOOL holds = VARIANT_FALSE;
    EXPECT_EQ(relation->Contains(nullptr, &holds), E_POINTER);
    EXPECT_EQ(relation->Contains(square.Get(), nullptr), E_POINTER);
}

TEST_F(GeometryObjectsTest, NearestBoundaryPointGivesDistanceAndSide) {
    ComPtr<IProximityOperator> proximity;
    ASSERT_EQ(SquarePolygon(0, 0, 10).As(&proximity), S_OK);

    struct Case {
        const char* name;
        double x;
        double y;
        double nearestX;
        double nearestY;
        double distance;
        bool rightSide;
    };

    // The ring is clockwise, so its inside lies on the right of its sides. The point (1, 3) is 1
    // away from the left side and on the right; (5, 12) is 2 above the top side and on the left. A
    // point on the boundary has distance 0 and counts as not on the right. The side x = 0 comes
    // first in the ring, which is why the centre is given (0, 5).
    const Case cases[] = {
        {"inside", 1, 3, 0, 3, 1, true},
        {"outside", 5, 12, 5, 10, 2, false},
        {"on the boundary", 10, 7, 10, 7, 0, false},
        // The centre is as far from every side: the first side in ring order wins.
        {"centre", 5, 5, 0, 5, 5, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ComPtr<IPoint> nearest = Create<IPoint>(CLSID_Point);
        double distance = -1.0;
        // Starts as the opposite of the expected side, and the distance as -1, so outputs that
        // were not written are noticed.
        VARIANT_BOOL rightSide = row.rightSide ? VARIANT_FALSE : VARIANT_TRUE;
        ASSERT_EQ(
            proximity->NearestBoundaryPoint(Point(row.x, row.y).Get(), nearest.Get(), &distance, &rightSide),
            S_OK);
        ExpectPoint(nearest.Get(), row.nearestX, row.nearestY);
        EXPECT_DOUBLE_EQ(distance, row.distance);
        EXPECT_EQ(rightSide, row.rightSide ? VARIANT_TRUE : VARIANT_FALSE);
    }
    ComPtr<IPoint> nearest = Create<IPoint>(CLSID_Point);
    double distance = 0.0;
    VARIANT_BOOL rightSide = VARIANT_FALSE;
    EXPECT_EQ(proximity->NearestBoundaryPoint(nullptr, nearest.Get(), &distance, &rightSide), E_POINTER);
    // An empty point has no position to measure from, so it is an invalid argument, whereas a null
    // point is a pointer error.
    EXPECT_EQ(proximity->NearestBoundaryPoint(Create<IPoint>(CLSID_Point).Get(), nearest.Get(), &distance,
                                              &rightSide),
              E_INVALIDARG);
}

TEST_F(GeometryObjectsTest, ImportedPolygonRingsAreOrientedByNesting) {
    // A counter-clockwise exterior around a clockwise hole, as a file may hold it.
    ComPtr<IPolygon> drawn = RingPolygon({0, 0, 10, 0, 10, 10, 0, 10, 0, 0});
    // The outer ring counts -100 and the inner one +36, so the polygon as drawn has the area -64.
    // The wrong way round is kept when points are set or parts are appended.
    ASSERT_EQ(drawn->AppendParts(SquarePolygon(2, 2, 6).Get()), S_OK);
    double area = 0.0;
    ASSERT_EQ(drawn->get_Area(&area), S_OK);
    EXPECT_DOUBLE_EQ(area, -64.0);

    ComPtr<IShapeBuffer> source;
    ASSERT_EQ(drawn.As(&source), S_OK);
    LONG size = 0;
    // The size is asked first, the buffer is made that large, and then the export fills it. The
    // same size is passed on to Import.
    ASSERT_EQ(source->get_ExportSize(ShapeExport::kPlain, &size), S_OK);
    std::vector<BYTE> bytes(static_cast<size_t>(size));
    ASSERT_EQ(source->Export(ShapeExport::kPlain, size, bytes.data()), S_OK);

    ComPtr<IPolygon> imported = Create<IPolygon>(CLSID_Polygon);
    ComPtr<IShapeBuffer> target;
    ASSERT_EQ(imported.As(&target), S_OK);
    ASSERT_EQ(target->Import(size, bytes.data()), S_OK);
    ASSERT_EQ(imported->get_Area(&area), S_OK);
    // The sign has changed: the import turned the outer ring clockwise and the inner one
    // counter-clockwise, so the area is 100 - 36.
    EXPECT_DOUBLE_EQ(area, 64.0);
}

TEST_F(GeometryObjectsTest, RegionOperationsRefuseBadArguments) {
    ComPtr<ITopologicalOperator> topology;
    ASSERT_EQ(SquarePolygon(0, 0, 10).As(&topology), S_OK);
    ComPtr<IGeometry> result;
    // The value 3 would be 1 and 2 combined. Just one of the three dimensions can be asked for at
    // a time.
    EXPECT_EQ(topology->Intersect(SquarePolygon(5, 5, 10).Get(), 3, result.ReleaseAndGetAddressOf()),
              E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The result dimension must be 1, 2 or 4.");
    EXPECT_EQ(topology->Buffer(kNaN, result.ReleaseAndGetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The buffer distance is NaN.");
    EXPECT_EQ(topology->Difference(nullptr, result.ReleaseAndGetAddressOf()), E_POINTER);
    EXPECT_EQ(topology->Difference(SquarePolygon(5, 5, 10).Get(), nullptr), E_POINTER);
    // No refused call has written anything into the out pointer.
    EXPECT_FALSE(result);

    // A vertex at infinity cannot enter the region algebra.
    ComPtr<IPolygon> broken = RingPolygon({0, 0, 0, HUGE_VAL, 10, 10, 0, 0});
    ComPtr<ITopologicalOperator> brokenTopology;
    ASSERT_EQ(broken.As(&brokenTopology), S_OK);
    EXPECT_EQ(brokenTopology->Simplify(), E_INVALIDARG);
    // Kept in a variable because both the description and the source of the same error are
    // checked.
    const ThreadError error = TakeThreadError();
    EXPECT_EQ(error.description, u"The geometry has a coordinate that is not a finite number.");
    EXPECT_EQ(error.source, u"MeridaneHost");
}

TEST_F(GeometryObjectsTest, AllocationFailureGivesOutOfMemoryAndKeepsTheValue) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing and get the line as
        // their argument.
        HRESULT (*call)(IPolyline*);
    };

    const Case cases[] = {
        {"Clone",
         [](IPolyline* l) {
             ComPtr<IClone> clone;
             ComPtr<IClone> copy;
             l->QueryInterface(IID_PPV_ARGS(clone.ReleaseAndGetAddressOf()));
             return clone->Clone(copy.ReleaseAndGetAddressOf());
         }},
        {"GetSubcurve",
         [](IPolyline* l) {
             ComPtr<IPolyline> piece;
             return l->GetSubcurve(1.0, 12.0, VARIANT_FALSE, piece.ReleaseAndGetAddressOf());
         }},
        {"Densify",
         [](IPolyline* l) {
             return l->Densify(0.5, 0.0);
         }},
        {"Buffer",
         [](IPolyline* l) {
             ComPtr<ITopologicalOperator> topology;
             ComPtr<IGeometry> buffer;
             l->QueryInterface(IID_PPV_ARGS(topology.ReleaseAndGetAddressOf()));
             return topology->Buffer(1.0, buffer.ReleaseAndGetAddressOf());
         }},
        {"SetPointsZ",
         [](IPolyline* l) {
             ComPtr<IPointCollection> points;
             l->QueryInterface(IID_PPV_ARGS(points.ReleaseAndGetAddressOf()));
             const double xyz[] = {0, 0, 0, 1, 1, 1};
             return points->SetPointsZ(2, xyz);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool succeeded = false;
        int failures = 0;
        // Pass k lets the k-th allocation of the call fail, until a pass ends without the failure
        // being triggered. By then each allocation of the operation has failed once. The limit of
        // 50 keeps the loop finite.
        for (uint64_t k = 1; k < 50 && !succeeded; ++k) {
            SCOPED_TRACE(k);
            // Both lines are made anew on each pass and before the failure is set up. A call that
            // changed the line cannot influence the next pass, and the untouched one serves as the
            // value to compare with.
            ComPtr<IPolyline> line = Elbow();
            ComPtr<IPolyline> original = Elbow();
            HRESULT hr = S_OK;
            bool triggered = false;
            {
                // The failure is confined to this block, because the comparison below may allocate
                // too. Its Triggered must be read before the block ends.
                platform::mem::ScopedAllocationFailure failure({.failAt = k});
                hr = c.call(line.Get());
                triggered = failure.Triggered();
            }
            if (!triggered) {
                EXPECT_EQ(hr, S_OK);
                succeeded = true;
            } else {
                EXPECT_EQ(hr, E_OUTOFMEMORY);
                // A call that ran out of memory must leave the line as it was. This matters most
                // for Densify and SetPointsZ, which change the line itself.
                EXPECT_TRUE(ClonesEqual(line.Get(), original.Get()));
                ++failures;
            }
        }
        // The loop must have ended with a successful call and not at its limit. At least one
        // failure is required too, since otherwise the operation allocated nothing and the case
        // would have tested nothing.
        EXPECT_TRUE(succeeded);
        EXPECT_GT(failures, 0);
    }
}

TEST_F(GeometryObjectsTest, PlannedFailuresReachTheMethods) {
    ComPtr<IPolyline> line = Elbow();

    struct Case {
        const char* operation;
        HRESULT (*call)(IPolyline*);
    };

    const Case cases[] = {
        {"IPolyline.get_Length",
         [](IPolyline* l) {
             double v = 0;
             return l->get_Length(&v);
         }},
        {"IPolyline.GetSubcurve",
         [](IPolyline* l) {
             ComPtr<IPolyline> piece;
             return l->GetSubcurve(0.0, 1.0, VARIANT_FALSE, piece.ReleaseAndGetAddressOf());
         }},
        {"IClone.Clone",
         [](IPolyline* l) {
             ComPtr<IClone> clone;
             ComPtr<IClone> copy;
             l->QueryInterface(IID_PPV_ARGS(clone.ReleaseAndGetAddressOf()));
             return clone->Clone(copy.ReleaseAndGetAddressOf());
         }},
        {"IShapeBuffer.get_ExportSize",
         [](IPolyline* l) {
             ComPtr<IShapeBuffer> buffer;
             l->QueryInterface(IID_PPV_ARGS(buffer.ReleaseAndGetAddressOf()));
             LONG size = 0;
             return buffer->get_ExportSize(0, &size);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Plans the failure for the next call of this operation, by its name. The call after that
        // must succeed again on the same line, so the plan is used up by one call.
        testing::FailAt(c.operation, 1, E_OUTOFMEMORY);
        EXPECT_EQ(c.call(line.Get()), E_OUTOFMEMORY);
        EXPECT_TRUE(TakeThreadError().present);
        EXPECT_EQ(c.call(line.Get()), S_OK);
    }
    double length = 0.0;
    ASSERT_EQ(line->get_Length(&length), S_OK);
    // The failed calls and the successful ones alike have left the elbow at its length of 15.
    EXPECT_EQ(length, 15.0);
}

}  // namespace
}  // namespace host
