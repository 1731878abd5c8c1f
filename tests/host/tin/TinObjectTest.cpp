/*
 * Exercises a TIN through its COM interfaces, from editing to queries, file output and polygon
 * extraction. A typical test switches editing on, calls InitNew with an extent, adds points or
 * lines, and then reads nodes, edges, triangles or heights back. InitNew makes the four corner
 * nodes 0 to 3, so added nodes are numbered from 4 and the expected counts are written as 4 plus
 * the additions. Queries see additions at once, while some tests call FinishEdits first. Refusals
 * are checked by HRESULT and, in places, by the thread's error text, and the allocation tests make
 * each allocation fail in turn.
 */
#include "host/tin/TinObject.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "host/interfaces/tin.h"
#include "platform/com/bstr.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"
#include "platform/os/paths.h"
#include "platform/text/utf.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::TakeThreadError;
using platform::testing::ThreadError;
using testing::Create;
using testing::MakeFields;

// Holds one TIN through three of its interfaces: edits made through edit_ show up in what tin_ and
// surface_ answer.
class TinObjectTest : public testing::HostTest {
protected:
    // Some tests call this again in a loop to start each case with a new TIN, so it must replace
    // what the members already hold; ReleaseAndGetAddressOf drops the previous interface before
    // the new one is stored.
    void SetUp() override {
        tin_ = Create<ITin>(CLSID_Tin);
        ASSERT_TRUE(tin_);
        ASSERT_EQ(tin_->QueryInterface(IID_PPV_ARGS(edit_.ReleaseAndGetAddressOf())), S_OK);
        ASSERT_EQ(tin_->QueryInterface(IID_PPV_ARGS(surface_.ReleaseAndGetAddressOf())), S_OK);
    }

    static ComPtr<IEnvelope> Envelope(double xmin, double ymin, double xmax, double ymax) {
        ComPtr<IEnvelope> envelope = Create<IEnvelope>(CLSID_Envelope);
        EXPECT_EQ(envelope->PutCoords(xmin, ymin, xmax, ymax), S_OK);
        return envelope;
    }

    // The default z of NaN stands for a point without a height, which AddPointZ accepts as long as
    // its variant supplies one.
    static ComPtr<IPoint> Point(double x, double y, double z = std::nan("")) {
        ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
        EXPECT_EQ(point->PutCoords(x, y), S_OK);
        EXPECT_EQ(point->put_Z(z), S_OK);
        return point;
    }

    // Takes x, y, z triples in one flat list and makes a single part of them, so consecutive
    // points are joined by segments.
    static ComPtr<IPolyline> Line(const std::vector<double>& xyz) {
        ComPtr<IPolyline> line = Create<IPolyline>(CLSID_Polyline);
        ComPtr<IPointCollection> points;
        EXPECT_EQ(line->QueryInterface(IID_PPV_ARGS(points.GetAddressOf())), S_OK);
        EXPECT_EQ(points->SetPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data()), S_OK);
        return line;
    }

    // Editing on, InitNew over the extent.
    void Begin(double xmin, double ymin, double xmax, double ymax) {
        // Editing comes first because InitNew is refused with E_UNEXPECTED while it is off.
        ASSERT_EQ(edit_->put_IsEditing(VARIANT_TRUE), S_OK);
        ASSERT_EQ(edit_->InitNew(Envelope(xmin, ymin, xmax, ymax).Get()), S_OK);
    }

    void AddPoints(const std::vector<double>& xyz) {
        ASSERT_EQ(edit_->AddPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data()), S_OK);
    }

    // Outside the data area GetHeight still succeeds and gives NaN, so callers there test the
    // result with isnan and not the HRESULT.
    double Height(double x, double y) {
        double z = 0.0;
        EXPECT_EQ(surface_->GetHeight(x, y, &z), S_OK);
        return z;
    }

    // Takes a pointer to one of the ITin getters, so node, edge and triangle counts share this
    // check. The count starts at -1, which no real count equals, to expose a getter that wrote
    // nothing.
    LONG Count(HRESULT (ITin::*getter)(LONG*)) {
        LONG count = -1;
        EXPECT_EQ((tin_.Get()->*getter)(&count), S_OK);
        return count;
    }

    // A plain copy of what one directed edge reports, so that edges can be compared after the TIN
    // has changed. Each side shared by two triangles appears as two such edges, one per triangle,
    // running in opposite directions.
    struct EdgeView {
        LONG index = -1;
        LONG from = -1;
        LONG to = -1;
        LONG type = -1;
        LONG triangle = -1;
        LONG across = -1;  // -1 on the border
        LONG twin = -1;    // -1 on the border
    };

    EdgeView ReadEdge(ITinEdge* edge) {
        EdgeView view;
        EXPECT_EQ(edge->get_Index(&view.index), S_OK);
        EXPECT_EQ(edge->get_Type(&view.type), S_OK);
        ComPtr<ITinNode> from;
        ComPtr<ITinNode> to;
        EXPECT_EQ(edge->get_FromNode(from.GetAddressOf()), S_OK);
        EXPECT_EQ(edge->get_ToNode(to.GetAddressOf()), S_OK);
        EXPECT_EQ(from->get_Index(&view.from), S_OK);
        EXPECT_EQ(to->get_Index(&view.to), S_OK);
        ComPtr<ITinTriangle> triangle;
        EXPECT_EQ(edge->get_Triangle(triangle.GetAddressOf()), S_OK);
        EXPECT_EQ(triangle->get_Index(&view.triangle), S_OK);
        ComPtr<ITinTriangle> across;
        // The border has no triangle across, so the result is not asserted here and the field
        // simply keeps its -1.
        if (edge->get_TriangleAcross(across.GetAddressOf()) == S_OK) {
            EXPECT_EQ(across->get_Index(&view.across), S_OK);
        }
        ComPtr<ITinEdge> twin;
        const HRESULT hr = edge->get_Twin(twin.GetAddressOf());
        if (hr == S_OK) {
            EXPECT_EQ(twin->get_Index(&view.twin), S_OK);
        } else {
            // A missing twin is reported as S_FALSE with a null pointer, and not as an error.
            EXPECT_EQ(hr, S_FALSE);
            EXPECT_FALSE(twin);
        }
        return view;
    }

    EdgeView ReadEdge(LONG index) {
        ComPtr<ITinEdge> edge;
        EXPECT_EQ(tin_->GetEdge(index, edge.GetAddressOf()), S_OK);
        // If the edge could not be fetched, the failure is already recorded, and the view of all
        // -1 avoids a call through null.
        return edge ? ReadEdge(edge.Get()) : EdgeView{};
    }

    ComPtr<ITin> tin_;
    ComPtr<ITinEdit> edit_;
    ComPtr<ITinSurface> surface_;
};

// The cone z = r sampled on the integer grid of [-10, 10] x [-10, 10].
std::vector<double> ConeGrid() {
    // Gives 21 x 21 = 441 nodes, a number the cone tests rely on.
    std::vector<double> xyz;
    for (int i = -10; i <= 10; ++i) {
        for (int j = -10; j <= 10; ++j) {
            xyz.insert(xyz.end(), {double(i), double(j), std::hypot(double(i), double(j))});
        }
    }
    return xyz;
}

TEST_F(TinObjectTest, EditsAreRefusedWhenNotEditing) {
    const ComPtr<IEnvelope> extent = Envelope(0, 0, 10, 10);
    const double xyz[3] = {1, 1, 1};
    VARIANT z;
    VariantInit(&z);

    struct Case {
        const char* name;
        bool editing;
        bool initialized;
        const char16_t* text;
    };

    // The texts tell the two reasons for refusal apart: an addition needs editing switched on and,
    // beyond that, an earlier InitNew.
    const Case cases[] = {
        {"never edited", false, false, u"The TIN is not being edited."},
        {"editing before InitNew", true, false, u"The TIN has not been initialized."},
        {"editing switched off again", false, true, u"The TIN is not being edited."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new TIN for each case, or the state of the case before would decide the answer.
        SetUp();
        if (c.initialized) {
            ASSERT_EQ(edit_->put_IsEditing(VARIANT_TRUE), S_OK);
            // InitNew itself needs editing on, so it is switched on here and set to the state of
            // the case afterwards.
            ASSERT_EQ(edit_->InitNew(extent.Get()), S_OK);
        }
        ASSERT_EQ(edit_->put_IsEditing(c.editing ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        // The three calls run while the array is built; the error text is taken after the last of
        // them.
        const HRESULT results[] = {
            edit_->AddPointsZ(1, xyz),
            edit_->AddShapeZ(Line({1, 1, 1, 2, 2, 2}).Get(), TinAddition::kHardLine, 1),
            edit_->AddPointZ(Point(1, 1, 1).Get(), TinAddition::kMassPoint, 0, z),
        };
        for (const HRESULT hr : results) {
            EXPECT_EQ(hr, E_UNEXPECTED);
        }
        const ThreadError error = TakeThreadError();
        EXPECT_EQ(error.source, u"MeridaneHost");
        EXPECT_EQ(error.description, c.text);
        // With editing on InitNew would succeed, so its refusal is tested just for the cases with
        // editing off.
        if (!c.editing) {
            EXPECT_EQ(edit_->InitNew(extent.Get()), E_UNEXPECTED);
        }
        LONG nodes = -1;
        EXPECT_EQ(tin_->get_NodeCount(&nodes), S_OK);
        // InitNew alone makes 4 corner nodes; before it the count is 0 and not an error.
        EXPECT_EQ(nodes, c.initialized ? 4 : 0);
    }
}

TEST_F(TinObjectTest, BadArgumentsAreRefused) {
    Begin(0, 0, 10, 10);
    const double nanPoint[3] = {1, std::nan(""), 1};
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"high");

    struct Case {
        const char* name;
        HRESULT hr;
        HRESULT expected;
    };

    // The calls are made in this order on the same TIN while the array is initialized; the loop
    // below compares results already obtained.
    const Case cases[] = {
        {"negative count", edit_->AddPointsZ(-1, nanPoint), E_INVALIDARG},
        {"null array", edit_->AddPointsZ(2, nullptr), E_POINTER},
        {"coordinate not finite", edit_->AddPointsZ(1, nanPoint), E_INVALIDARG},
        {"unknown line code", edit_->AddShapeZ(Line({1, 1, 1, 2, 2, 2}).Get(), 5, 0), E_INVALIDARG},
        {"vertex without z", edit_->AddShapeZ(Line({1, 1, std::nan(""), 2, 2, 2}).Get(), 9, 0), E_INVALIDARG},
        {"null shape", edit_->AddShapeZ(nullptr, 9, 0), E_POINTER},
        {"z not a number", edit_->AddPointZ(Point(1, 1).Get(), 18, 0, text), E_INVALIDARG},
        {"empty extent", edit_->InitNew(Create<IEnvelope>(CLSID_Envelope).Get()), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hr, c.expected);
    }
    // The string must outlive the calls above, which have all run by now.
    VariantClear(&text);
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    // The four corners are all there is, so no refused call left a node behind.
    EXPECT_EQ(Count(&ITin::get_NodeCount), 4);
    // A zero-width extent still makes two triangles: it is widened by half a unit on each side.
    ASSERT_EQ(edit_->InitNew(Envelope(3, 0, 3, 10).Get()), S_OK);
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(tin_->get_Extent(extent.GetAddressOf()), S_OK);
    double width = 0.0;
    ASSERT_EQ(extent->get_Width(&width), S_OK);
    // The x range 3 to 3 becomes 2.5 to 3.5, values that doubles hold exactly, hence the exact
    // comparison.
    EXPECT_EQ(width, 1.0);
    EXPECT_EQ(Count(&ITin::get_TriangleCount), 2);
}

TEST_F(TinObjectTest, PointsWithinTheXYResolutionOfTheExtentsReferenceMerge) {
    ComPtr<ISpatialReference> reference = Create<ISpatialReference>(CLSID_UnknownCoordinateSystem);
    ASSERT_EQ(reference->SetFalseOriginAndUnits(0.0, 0.0, 100.0), S_OK);  // resolution 0.01
    ComPtr<IEnvelope> extent = Envelope(0, 0, 10, 10);
    // The reference has to be on the extent before InitNew, since that call is the one place where
    // the TIN is given it.
    ASSERT_EQ(extent->putref_SpatialReference(reference.Get()), S_OK);
    ASSERT_EQ(edit_->put_IsEditing(VARIANT_TRUE), S_OK);
    ASSERT_EQ(edit_->InitNew(extent.Get()), S_OK);
    // The second point is 0.005 from the first and merges with it; the third is 0.02 away and
    // stays. Five points thus make four nodes.
    AddPoints({5, 5, 3, 5.005, 5, 1, 5.02, 5, 2, 2, 2, 0, 8, 8, 0});
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    EXPECT_EQ(Count(&ITin::get_NodeCount), 4 + 4);
    EXPECT_DOUBLE_EQ(Height(5, 5), 1.0);  // the lower z, at the first point's place
    ComPtr<IEnvelope> copy;
    ASSERT_EQ(tin_->get_Extent(copy.GetAddressOf()), S_OK);
    ComPtr<ISpatialReference> kept;
    ASSERT_EQ(copy->get_SpatialReference(kept.GetAddressOf()), S_OK);
    // Compares pointers: the extent handed out carries the very reference object that was passed
    // in, not an equal one.
    EXPECT_EQ(kept.Get(), reference.Get());
}

TEST_F(TinObjectTest, ConeHeightsInterpolateLinearly) {
    Begin(-12, -12, 12, 12);
    AddPoints(ConeGrid());
    EXPECT_EQ(edit_->Prepare(), S_OK);
    // Queries see the additions without a FinishEdits.
    EXPECT_NEAR(Height(3, 4), 5.0, 0.1);
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    // The four corners of the extent count as nodes beside the 441 samples.
    EXPECT_EQ(Count(&ITin::get_NodeCount), 4 + 441);
    // A rectangle cut by its diagonal has 2 triangles, and each node added strictly inside brings
    // 2 more: 2 * 441 + 2 = 884.
    EXPECT_EQ(Count(&ITin::get_TriangleCount), 2 * 441 + 2);
    // Edges are counted per triangle, so a side shared by two triangles counts twice.
    EXPECT_EQ(Count(&ITin::get_EdgeCount), 3 * Count(&ITin::get_TriangleCount));

    struct Case {
        const char* name;
        double x, y;
        double expected;  // NaN: outside the data area
    };

    // On the hull, (10, 0.25) lies a quarter of the way from the node (10, 0) to (10, 1), so its
    // height is weighted 0.75 to 0.25. The point (11, 0) is within the extent but beyond the
    // samples, and gives NaN just as one outside the extent does.
    const Case cases[] = {
        {"apex", 0, 0, 0.0},
        {"node", 3, 4, 5.0},
        {"on a grid edge", 3.5, 0, 3.5},
        {"on the hull", 10, 0.25, 10.0 * 0.75 + std::hypot(10.0, 1.0) * 0.25},
        {"outside the data area", 11, 0, std::nan("")},
        {"outside the extent", 20, 0, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double z = Height(c.x, c.y);
        // NaN compares unequal to everything, itself included, so it needs a check of its own.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(z)) << z;
        } else {
            EXPECT_NEAR(z, c.expected, 1e-12);
        }
    }
    // Away from the apex the linear surface stays close to the cone.
    for (double x = -9.7; x < 9.7; x += 0.9) {
        for (double y = -9.7; y < 9.7; y += 1.3) {
            const double r = std::hypot(x, y);
            // The cone curves by 1 / r across its slope, so linear interpolation is worst near the
            // apex. Over a grid diagonal of length sqrt(2) at r = 3 the error is about 2 / (8 * 3)
            // = 0.083, still under the 0.1 allowed.
            if (r >= 3.0) {
                EXPECT_NEAR(Height(x, y), r, 0.1) << x << ", " << y;
            }
        }
    }
}

TEST_F(TinObjectTest, DataAreaIsTheClockwiseHullOfTheRealNodes) {
    Begin(-5, -5, 15, 15);
    std::vector<double> xyz;
    // Six by six nodes over [0, 10], with 5 units between them and the extent on each side.
    for (int i = 0; i <= 10; i += 2) {
        for (int j = 0; j <= 10; j += 2) {
            xyz.insert(xyz.end(), {double(i), double(j), 1.0});
        }
    }
    AddPoints(xyz);
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    ComPtr<IPolygon> area;
    ASSERT_EQ(tin_->get_DataArea(area.GetAddressOf()), S_OK);
    double size = 0.0;
    ASSERT_EQ(area->get_Area(&size), S_OK);
    EXPECT_DOUBLE_EQ(size, 100.0);  // positive: clockwise
    LONG rings = 0;
    ASSERT_EQ(area->get_RingCount(&rings), S_OK);
    EXPECT_EQ(rings, 1);
    ComPtr<IPointCollection> points;
    ASSERT_EQ(area->QueryInterface(IID_PPV_ARGS(points.GetAddressOf())), S_OK);
    LONG count = 0;
    ASSERT_EQ(points->get_PointCount(&count), S_OK);
    // Each side of the hull carries four more nodes between its corners; they lie on a straight
    // line and are left out of the ring.
    EXPECT_EQ(count, 5);  // the four corners and the closing vertex
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(tin_->get_Extent(extent.GetAddressOf()), S_OK);
    double bounds[4] = {};
    ASSERT_EQ(extent->QueryCoords(&bounds[0], &bounds[1], &bounds[2], &bounds[3]), S_OK);
    // The extent stays as InitNew received it and does not shrink to the nodes.
    EXPECT_EQ(bounds[0], -5.0);
    EXPECT_EQ(bounds[3], 15.0);

    // The triangles outside the hull are the empty ones.
    const struct {
        double x, y;
        VARIANT_BOOL empty;
    } probes[] = {
        {5, 5, VARIANT_FALSE}, {9, 9.5, VARIANT_FALSE}, {-1, 5, VARIANT_TRUE}, {14, 14, VARIANT_TRUE}};

    for (const auto& probe : probes) {
        ComPtr<ITinTriangle> triangle;
        ASSERT_EQ(surface_->FindTriangle(Point(probe.x, probe.y).Get(), triangle.GetAddressOf()), S_OK);
        VARIANT_BOOL empty = 0;
        ASSERT_EQ(triangle->get_IsEmpty(&empty), S_OK);
        EXPECT_EQ(empty, probe.empty) << probe.x << ", " << probe.y;
    }
    // Beyond the extent there is no triangle to return, so the answer is S_FALSE and null. Between
    // the hull and the extent, as at (14, 14) above, a triangle exists but is empty.
    ComPtr<ITinTriangle> outside;
    EXPECT_EQ(surface_->FindTriangle(Point(16, 0).Get(), outside.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(outside);
}

TEST_F(TinObjectTest, EveryEdgeButTheBorderHasATwin) {
    Begin(0, 0, 10, 10);
    // The last point lies on the extent's left side and splits it, while the other four are
    // inside.
    AddPoints({2, 2, 1, 8, 3, 2, 5, 8, 3, 5, 5, 4, 0, 5, 1});
    // Both ends are nodes already and no other node lies on the line, so the constraint is a
    // single edge.
    ASSERT_EQ(edit_->AddShapeZ(Line({2, 2, 1, 5, 8, 3}).Get(), TinAddition::kHardLine, 7), S_OK);
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    const LONG edges = Count(&ITin::get_EdgeCount);
    int border = 0;
    int constraints = 0;
    for (LONG e = 0; e < edges; ++e) {
        SCOPED_TRACE(e);
        const EdgeView edge = ReadEdge(e);
        EXPECT_EQ(edge.index, e);
        // Edges are numbered three to a triangle: edge 7 belongs to triangle 7 / 3 = 2. Other
        // tests use the same rule to go from a triangle to its edges.
        EXPECT_EQ(edge.triangle, e / 3);
        constraints += edge.type == TinEdgeType::kConstraint2 ? 1 : 0;
        if (edge.twin < 0) {
            ++border;
            // An edge without a twin must have no triangle across either; the two answers have to
            // agree.
            EXPECT_EQ(edge.across, -1);
            continue;
        }
        const EdgeView twin = ReadEdge(edge.twin);
        // The relation holds both ways: the twin leads back to this edge, runs between the same
        // nodes in reverse, belongs to the triangle across and has the same type.
        EXPECT_EQ(twin.twin, e);
        EXPECT_EQ(twin.from, edge.to);
        EXPECT_EQ(twin.to, edge.from);
        EXPECT_EQ(twin.triangle, edge.across);
        EXPECT_EQ(twin.type, edge.type);
    }
    // The rectangle's sides, one split by the node at (0, 5); the constraint seen from both sides.
    EXPECT_EQ(border, 5);
    EXPECT_EQ(constraints, 2);
    ComPtr<ITinEdge> missing;
    // An index equal to the count is one past the last. It is answered with S_FALSE and null, as
    // is a negative index, instead of an error code.
    EXPECT_EQ(tin_->GetEdge(edges, missing.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(missing);
    EXPECT_EQ(tin_->GetEdge(-1, missing.GetAddressOf()), S_FALSE);
    ComPtr<ITinTriangle> noTriangle;
    EXPECT_EQ(tin_->GetTriangle(Count(&ITin::get_TriangleCount), noTriangle.GetAddressOf()), S_FALSE);
}

TEST_F(TinObjectTest, QueriesSeeEveryAdditionAndIndexesStayStableBetweenAdditions) {
    Begin(0, 0, 10, 10);
    AddPoints({2, 2, 1, 8, 3, 2, 5, 8, 3});
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    const LONG triangles = Count(&ITin::get_TriangleCount);
    // A copy of every edge before the additions, against which the edge kept below is compared at
    // the end.
    std::vector<EdgeView> before;
    for (LONG e = 0; e < Count(&ITin::get_EdgeCount); ++e) {
        before.push_back(ReadEdge(e));
    }
    ComPtr<ITinEdge> kept;
    // This edge object is held across the additions on purpose.
    ASSERT_EQ(tin_->GetEdge(4, kept.GetAddressOf()), S_OK);
    // Additions are seen by the next query, with no FinishEdits.
    AddPoints({5, 5, 9, 3, 7, 1});
    // The line joins two existing nodes and passes through no other, so it adds no node and leaves
    // the triangle count alone.
    ASSERT_EQ(edit_->AddShapeZ(Line({2, 2, 1, 5, 8, 3}).Get(), TinAddition::kSoftLine, 0), S_OK);
    // Two new nodes strictly inside the extent bring two triangles each.
    EXPECT_EQ(Count(&ITin::get_TriangleCount), triangles + 4);
    EXPECT_EQ(Height(5, 5), 9.0);
    // Between additions every query reads the same indexes, FinishEdits included.
    std::vector<EdgeView> after;
    for (LONG e = 0; e < Count(&ITin::get_EdgeCount); ++e) {
        after.push_back(ReadEdge(e));
    }
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    // Asserted because the loop below indexes the earlier list by the current edge numbers.
    ASSERT_EQ(Count(&ITin::get_EdgeCount), LONG(after.size()));
    for (LONG e = 0; e < LONG(after.size()); ++e) {
        const EdgeView now = ReadEdge(e);
        EXPECT_EQ(now.from, after[size_t(e)].from);
        EXPECT_EQ(now.to, after[size_t(e)].to);
        EXPECT_EQ(now.twin, after[size_t(e)].twin);
    }
    // An edge handed out before keeps reading the state it came from.
    const EdgeView old = ReadEdge(kept.Get());
    EXPECT_EQ(old.from, before[4].from);
    EXPECT_EQ(old.twin, before[4].twin);
}

TEST_F(TinObjectTest, HeightsBetweenLineAdditionsSeeEveryLineSoFar) {
    // Lines on the plane z = 2x - y + 3, each followed by heights: any triangulation of points of a plane
    // interpolates the plane exactly, so the heights show which lines the query saw.
    const auto plane = [](double x, double y) {
        // Heights where lines cross are interpolated along the lines and so lie on this plane too,
        // whichever line supplies them.
        return 2.0 * x - y + 3.0;
    };
    Begin(0, 0, 100, 100);
    // The data area: the square of these four nodes, every line inside it.
    AddPoints({8, 8, plane(8, 8), 92, 8, plane(92, 8), 92, 92, plane(92, 92), 8, 92, plane(8, 92)});
    // A fixed seed repeats the same 60 lines on every run with the same library.
    std::mt19937 random(62);
    std::uniform_real_distribution<double> coordinate(10.0, 90.0);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        const double x0 = coordinate(random);
        const double y0 = coordinate(random);
        const double x1 = coordinate(random);
        const double y1 = coordinate(random);
        ASSERT_EQ(edit_->AddShapeZ(Line({x0, y0, plane(x0, y0), x1, y1, plane(x1, y1)}).Get(),
                                   TinAddition::kHardLine, i),
                  S_OK);
        // Both ends and two points in between: the ends show that the nodes were added, the inner
        // ones that the surface along the line is right.
        for (const double f : {0.0, 0.3, 0.5, 1.0}) {
            const double x = x0 + f * (x1 - x0);
            const double y = y0 + f * (y1 - y0);
            // The plane passes through zero within this range, where a purely relative tolerance
            // would shrink to nothing; the second term keeps a floor.
            EXPECT_NEAR(Height(x, y), plane(x, y), 1e-9 * std::fabs(plane(x, y)) + 1e-9);
        }
        // (5, 5) is inside the extent but outside the square of nodes from 8 to 92, so it must
        // stay without a height however many lines are added.
        EXPECT_TRUE(std::isnan(Height(5.0, 5.0)));
    }
    // The triangles that the additions made, without a FinishEdits: a walk by twins visits each once.
    const LONG triangles = Count(&ITin::get_TriangleCount);
    // A triangle is marked when it is put on the list, not when it is taken off, so one reached
    // from several neighbours is listed just once.
    std::vector<bool> seen(size_t(triangles), false);
    std::vector<LONG> pending{0};
    seen[0] = true;
    LONG visited = 0;
    while (!pending.empty()) {
        const LONG t = pending.back();
        pending.pop_back();
        ++visited;
        for (LONG k = 0; k < 3; ++k) {
            const EdgeView edge = ReadEdge(3 * t + k);
            // The twin is tested first because across is -1 on the border and must not be used as
            // an index.
            if (edge.twin >= 0 && !seen[size_t(edge.across)]) {
                seen[size_t(edge.across)] = true;
                pending.push_back(edge.across);
            }
        }
    }
    // A smaller number would mean triangles that no chain of twins reaches from triangle 0. The
    // empty triangles outside the hull belong to the walk as well.
    EXPECT_EQ(visited, triangles);
}

TEST_F(TinObjectTest, FindTriangleOnTheDataAreasBoundaryAnswersTheNonEmptyTriangle) {
    Begin(-5, -5, 15, 15);
    // No FinishEdits follows, so the searches below work on the additions as they stand.
    AddPoints({0, 0, 1, 10, 0, 2, 10, 10, 3, 0, 10, 4, 5, 0, 5, 4, 6, 6});

    struct Case {
        const char* name;
        double x;
        double y;
    };

    // The first four points lie on the hull, where empty and non-empty triangles meet and either
    // would contain the point; the search has to settle on a non-empty one.
    const Case cases[] = {
        {"a hull corner", 0, 0},           {"another hull corner", 10, 10}, {"a node on a hull side", 5, 0},
        {"a point on a hull side", 10, 4}, {"an inner point", 4, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ITinTriangle> triangle;
        ASSERT_EQ(surface_->FindTriangle(Point(c.x, c.y).Get(), triangle.GetAddressOf()), S_OK);
        VARIANT_BOOL empty = VARIANT_TRUE;
        ASSERT_EQ(triangle->get_IsEmpty(&empty), S_OK);
        EXPECT_EQ(empty, VARIANT_FALSE);
        // GetHeight has to make the same choice, or a point on the boundary would have a triangle
        // but no height.
        EXPECT_FALSE(std::isnan(Height(c.x, c.y)));
    }
    // Outside the data area the triangle is empty.
    ComPtr<ITinTriangle> outside;
    // (-2, -2) is outside the square of nodes but inside the extent, so a triangle is still found.
    ASSERT_EQ(surface_->FindTriangle(Point(-2, -2).Get(), outside.GetAddressOf()), S_OK);
    VARIANT_BOOL empty = VARIANT_FALSE;
    ASSERT_EQ(outside->get_IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_TRUE);
}

TEST_F(TinObjectTest, LinesBecomeConstraintEdgesOfTheirCodeType) {
    struct Case {
        const char* name;
        LONG code;
        LONG type;
    };

    const Case cases[] = {
        {"hard line", TinAddition::kHardLine, TinEdgeType::kConstraint2},
        {"soft line", TinAddition::kSoftLine, TinEdgeType::kConstraint1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each code gets its own TIN, so the edges of the first type cannot be counted in the
        // second pass.
        SetUp();
        Begin(0, 0, 10, 10);
        // The crossing diagonals of a square would not both be edges without the constraints.
        AddPoints({5, 3, 0, 7, 5, 0, 5, 7, 0, 3, 5, 0});
        // On this line z equals x, while the next one is 5 throughout; both give 5 where they
        // cross.
        ASSERT_EQ(edit_->AddShapeZ(Line({1, 1, 1, 9, 9, 9}).Get(), c.code, 3), S_OK);
        ASSERT_EQ(edit_->AddShapeZ(Line({1, 9, 5, 9, 1, 5}).Get(), c.code, 3), S_OK);
        ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
        // The two lines cross at (5, 5): a node with the lower interpolated z (5 on the first line).
        ComPtr<ITinNode> crossing;
        // The crossing node was made by the TIN and not added by the test, so its index is found
        // by position.
        ASSERT_EQ(surface_->NearestNode(5, 5, crossing.GetAddressOf()), S_OK);
        double x = 0, y = 0, z = 0;
        ASSERT_EQ(crossing->QueryCoords(&x, &y, &z), S_OK);
        EXPECT_DOUBLE_EQ(x, 5.0);
        EXPECT_DOUBLE_EQ(y, 5.0);
        EXPECT_DOUBLE_EQ(z, 5.0);
        LONG crossingIndex = -1;
        ASSERT_EQ(crossing->get_Index(&crossingIndex), S_OK);
        int typed = 0;
        for (LONG e = 0; e < Count(&ITin::get_EdgeCount); ++e) {
            const EdgeView edge = ReadEdge(e);
            if (edge.type != TinEdgeType::kPlain) {
                EXPECT_EQ(edge.type, c.type);
                // Both lines are cut at the crossing, so each constraint edge must have that node
                // at one end; a piece that ran across it would fail here.
                EXPECT_TRUE(edge.from == crossingIndex || edge.to == crossingIndex);
                ++typed;
            }
        }
        EXPECT_EQ(typed, 8);  // four pieces, each seen from both sides
        // (3, 3) lies halfway along the piece from (1, 1, 1) to (5, 5, 5), so the height comes
        // from that edge and not from the surrounding nodes at 0.
        EXPECT_DOUBLE_EQ(Height(3, 3), 3.0);
    }
}

// Two parts: (1, 5) - (4, 5) and (6, 5) - (9, 5). No constraint joins the end of one to the start of the
// next.
TEST_F(TinObjectTest, PartsOfALineAreNotJoined) {
    // Line makes one part of the four points. The exported bytes are then edited into two parts
    // and imported again.
    const ComPtr<IPolyline> single = Line({1, 5, 1, 4, 5, 1, 6, 5, 1, 9, 5, 1});
    ComPtr<IShapeBuffer> codec;
    ASSERT_EQ(single->QueryInterface(IID_PPV_ARGS(codec.GetAddressOf())), S_OK);
    LONG size = 0;
    ASSERT_EQ(codec->get_ExportSize(ShapeExport::kDefault, &size), S_OK);
    // The buffer has to be as large as the size asked for just before with the same export flag.
    std::vector<BYTE> bytes(size_t(size), 0);
    ASSERT_EQ(codec->Export(ShapeExport::kDefault, size, bytes.data()), S_OK);
    // Type, box, part count and point count, one part start, then the points and the z (and m) blocks:
    // a second part start goes in after the first, and the part count becomes 2.
    constexpr size_t kPartCount = 4 + 32;
    // Offset 36 holds the part count and 40 the point count, so the part starts begin at 44.
    constexpr size_t kFirstStart = kPartCount + 8;
    const int32_t two = 2;
    // Parts are given by the index of their first point: point 2 is (6, 5).
    const int32_t second = 2;
    std::memcpy(bytes.data() + kPartCount, &two, 4);
    // Four bytes go in at offset 48, right behind the first start, and move the points and the
    // blocks after them along.
    bytes.insert(bytes.begin() + kFirstStart + 4, 4, 0);
    // The insertion can move the buffer, so data() is called again here instead of reusing an
    // earlier pointer.
    std::memcpy(bytes.data() + kFirstStart + 4, &second, 4);
    const ComPtr<IPolyline> parts = Create<IPolyline>(CLSID_Polyline);
    ComPtr<IShapeBuffer> importer;
    ASSERT_EQ(parts->QueryInterface(IID_PPV_ARGS(importer.GetAddressOf())), S_OK);
    ASSERT_EQ(importer->Import(static_cast<LONG>(bytes.size()), bytes.data()), S_OK);
    LONG segments = 0;
    ASSERT_EQ(parts->get_SegmentCount(&segments), S_OK);
    // Four points in one part would have three segments; two show that the import really separated
    // the parts.
    ASSERT_EQ(segments, 2);

    Begin(0, 0, 10, 10);
    ASSERT_EQ(edit_->AddShapeZ(parts.Get(), TinAddition::kHardLine, 0), S_OK);
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    int constraints = 0;
    for (LONG e = 0; e < Count(&ITin::get_EdgeCount); ++e) {
        const EdgeView edge = ReadEdge(e);
        if (edge.type != TinEdgeType::kPlain) {
            ++constraints;
            // Nodes 4, 5 form the first part, 6, 7 the second.
            EXPECT_EQ(std::min(edge.from, edge.to) / 2, std::max(edge.from, edge.to) / 2);
        }
    }
    // One edge per part, each seen from both sides.
    EXPECT_EQ(constraints, 4);
}

TEST_F(TinObjectTest, AddPointZTakesTheVariantOrThePointsZ) {
    Begin(0, 0, 10, 10);
    VARIANT z;
    VariantInit(&z);
    // The variant is still empty, so the height is the point's own 7.
    ASSERT_EQ(edit_->AddPointZ(Point(2, 2, 7).Get(), TinAddition::kMassPoint, 0, z), S_OK);
    z.vt = VT_R8;
    z.dblVal = 3.5;
    // The variant now holds a number and wins over the point's z of 7.
    ASSERT_EQ(edit_->AddPointZ(Point(8, 2, 7).Get(), TinAddition::kMassPoint, 0, z), S_OK);
    z.vt = VT_I4;
    z.lVal = 4;
    // An integer variant is converted, and it supplies the height of a point that has none itself.
    ASSERT_EQ(edit_->AddPointZ(Point(5, 8).Get(), 0, 0, z), S_OK);
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    EXPECT_DOUBLE_EQ(Height(2, 2), 7.0);
    EXPECT_DOUBLE_EQ(Height(8, 2), 3.5);
    EXPECT_DOUBLE_EQ(Height(5, 8), 4.0);
}

TEST_F(TinObjectTest, PointsBeyondTheExtentGrowItAtFinishEdits) {
    Begin(0, 0, 10, 10);
    // These two nodes and the line below form the crossing diagonals of a square, at heights 1 and
    // 0.
    AddPoints({2, 2, 1, 8, 8, 1});
    ASSERT_EQ(edit_->AddShapeZ(Line({2, 8, 0, 8, 2, 0}).Get(), TinAddition::kHardLine, 0), S_OK);
    // One point lies beyond the left side; the other is beyond both the right and the top.
    AddPoints({-5, 5, 6, 15, 11, 6});
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    ComPtr<IEnvelope> extent;
    ASSERT_EQ(tin_->get_Extent(extent.GetAddressOf()), S_OK);
    double bounds[4] = {};
    ASSERT_EQ(extent->QueryCoords(&bounds[0], &bounds[1], &bounds[2], &bounds[3]), S_OK);
    // Each side that grew moves beyond its point by a twentieth of the larger size (20).
    EXPECT_EQ(bounds[0], -6.0);
    // No point lies below 0, so this side does not move. The others go to -5 - 1, 15 + 1 and 11 +
    // 1.
    EXPECT_EQ(bounds[1], 0.0);
    EXPECT_EQ(bounds[2], 16.0);
    EXPECT_EQ(bounds[3], 12.0);
    EXPECT_DOUBLE_EQ(Height(-5, 5), 6.0);
    EXPECT_DOUBLE_EQ(Height(15, 11), 6.0);
    // The constraint survived the new triangulation.
    EXPECT_DOUBLE_EQ(Height(5, 5), 0.0);
    // Two points, two line ends and the two points beyond the extent; the four corners are counted
    // once, not once per extent.
    EXPECT_EQ(Count(&ITin::get_NodeCount), 4 + 6);
}

TEST_F(TinObjectTest, NearestNodeTakesTheLastOfEqualDistances) {
    Begin(0, 0, 10, 10);
    ComPtr<ITinNode> node;
    // The corner nodes exist at this stage but are not candidates, so nothing is found.
    EXPECT_EQ(surface_->NearestNode(5, 5, node.GetAddressOf()), S_FALSE);
    EXPECT_FALSE(node);
    AddPoints({4, 5, 1, 6, 5, 2, 5, 9, 3});
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);

    struct Case {
        double x, y;
        LONG index;
    };

    // The added nodes are 4, 5 and 6. (5, 5) is 1 away from both 4 and 5 and takes the later;
    // (4.9, 5) is 0.9 from node 4 and 1.1 from node 5. (0, 0) coincides with corner 0, yet the
    // answer is node 4.
    const Case cases[] = {{5, 5, 5}, {4.9, 5, 4}, {5, 10, 6}, {0, 0, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        ASSERT_EQ(surface_->NearestNode(c.x, c.y, node.ReleaseAndGetAddressOf()), S_OK);
        LONG index = -1;
        ASSERT_EQ(node->get_Index(&index), S_OK);
        EXPECT_EQ(index, c.index);
        VARIANT_BOOL hidden = VARIANT_TRUE;
        ASSERT_EQ(node->get_IsHidden(&hidden), S_OK);
        EXPECT_EQ(hidden, VARIANT_FALSE);
    }
    ComPtr<ITinNode> corner;
    // Corners can still be fetched by index, and their height is NaN.
    ASSERT_EQ(tin_->GetNode(0, corner.GetAddressOf()), S_OK);
    // The starting values differ from the expected ones, so a call that wrote nothing would fail
    // the checks.
    double x = 1, y = 1, z = 0;
    ASSERT_EQ(corner->QueryCoords(&x, &y, &z), S_OK);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_TRUE(std::isnan(z));
}

TEST_F(TinObjectTest, SelectEdgesInEnvelopeListsTheEdgesMeetingIt) {
    Begin(0, 0, 10, 10);
    // A single node inside the rectangle is joined to its four corners.
    AddPoints({5, 5, 1});
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    // Around the single node: its four edges, each from both sides, in index order.
    ComPtr<IObjectArray> edges;
    ASSERT_EQ(tin_->SelectEdgesInEnvelope(Envelope(4.9, 4.9, 5.1, 5.1).Get(), edges.GetAddressOf()), S_OK);
    LONG count = 0;
    ASSERT_EQ(edges->get_Count(&count), S_OK);
    EXPECT_EQ(count, 8);
    LONG previous = -1;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IUnknown> element;
        ASSERT_EQ(edges->get_Element(i, element.GetAddressOf()), S_OK);
        ComPtr<ITinEdge> edge;
        ASSERT_EQ(element->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf())), S_OK);
        const EdgeView view = ReadEdge(edge.Get());
        // Strictly increasing indexes show both the order and that no edge is listed twice.
        EXPECT_GT(view.index, previous);
        previous = view.index;
        EXPECT_TRUE(view.from == 4 || view.to == 4);
    }
    // An envelope that holds no node meets the edge passing through it: the diagonal from (0, 0) to the
    // node, seen from both sides.
    ASSERT_EQ(tin_->SelectEdgesInEnvelope(Envelope(1, 0.5, 2, 2.5).Get(), edges.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_EQ(edges->get_Count(&count), S_OK);
    // The box spans y from 0.5 to 2.5 and x from 1 to 2, so it stays clear of the rectangle's
    // sides at 0 and meets just the line y = x.
    EXPECT_EQ(count, 2);
}

// Over a few hundred random nodes and lines, each selection lists exactly the edges whose segments meet the
// envelope, by a test of every edge, in index order; after further additions the new state is selected.
TEST_F(TinObjectTest, SelectEdgesInEnvelopeMatchesATestOfEveryEdge) {
    Begin(0, 0, 100, 100);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(1.0, 99.0);
    // Points, boxes and sizes are drawn from one generator, so adding or removing a draw anywhere
    // changes all the cases after it.
    const auto addRandomPoints = [&](int n) {
        std::vector<double> xyz;
        for (int i = 0; i < n; ++i) {
            // A braced list is evaluated from left to right, so x is drawn before y whatever the
            // compiler.
            xyz.insert(xyz.end(), {coordinate(random), coordinate(random), 1.0});
        }
        AddPoints(xyz);
    };
    addRandomPoints(300);
    ASSERT_EQ(edit_->AddShapeZ(Line({5, 5, 1, 95, 60, 2}).Get(), TinAddition::kHardLine, 0), S_OK);
    // Whether the segment meets the closed box: its part inside the box's x range, clipped, overlaps in y.
    const auto meets = [](double ax, double ay, double bx, double by, const double* box) {
        // t0 and t1 bound the stretch of the segment still inside the box, as fractions of its
        // length. From (0, 0) to (10, 0) against x from 2 to 4 and y from -1 to 1, the x pass
        // leaves 0.2 to 0.4 and the y pass changes nothing, so they meet.
        double t0 = 0.0;
        double t1 = 1.0;
        const double d[2] = {bx - ax, by - ay};
        const double p[2] = {ax, ay};
        for (int k = 0; k < 2; ++k) {
            // The box is stored as xmin, ymin, xmax, ymax, so the upper bound of axis k is two
            // places on.
            const double lo = box[k];
            const double hi = box[k + 2];
            // A segment parallel to this axis's bounds cannot be divided by its length along the
            // axis. It is either outside the range for good or not limited by it.
            if (d[k] == 0.0) {
                if (p[k] < lo || p[k] > hi) {
                    return false;
                }
                continue;
            }
            double s0 = (lo - p[k]) / d[k];
            double s1 = (hi - p[k]) / d[k];
            // A segment running towards smaller coordinates reaches the upper bound first.
            if (s0 > s1) {
                std::swap(s0, s1);
            }
            t0 = std::max(t0, s0);
            t1 = std::min(t1, s1);
        }
        // The slack accepts a segment that just touches the box at a corner when rounding has left
        // t0 a hair above t1.
        return t0 <= t1 + 1e-12;
    };
    // The corners range beyond the extent of 0 to 100, so some boxes lie partly or wholly outside
    // it.
    std::uniform_real_distribution<double> corner(-10.0, 110.0);
    std::uniform_real_distribution<double> size(0.0, 20.0);
    // The second round selects from the state with 50 more nodes, which shows that the selection
    // follows the additions.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        LONG edgeCount = Count(&ITin::get_EdgeCount);
        // Each edge's end coordinates, read once.
        std::vector<std::array<double, 4>> ends(static_cast<size_t>(edgeCount));
        for (LONG e = 0; e < edgeCount; ++e) {
            ComPtr<ITinEdge> edge;
            ASSERT_EQ(tin_->GetEdge(e, edge.GetAddressOf()), S_OK);
            ComPtr<ITinNode> from;
            ComPtr<ITinNode> to;
            ASSERT_EQ(edge->get_FromNode(from.GetAddressOf()), S_OK);
            ASSERT_EQ(edge->get_ToNode(to.GetAddressOf()), S_OK);
            double z = 0.0;
            from->QueryCoords(&ends[e][0], &ends[e][1], &z);
            to->QueryCoords(&ends[e][2], &ends[e][3], &z);
        }
        for (int query = 0; query < 60; ++query) {
            const double x = corner(random);
            const double y = corner(random);
            // Every seventh box has no height, so a selection by a horizontal segment is covered
            // too.
            const double box[4] = {x, y, x + size(random), y + (query % 7 == 0 ? 0.0 : size(random))};
            std::vector<LONG> expected;
            // Edges are tested in ascending index, so the expected list is already in the order
            // that the selection must have.
            for (LONG e = 0; e < edgeCount; ++e) {
                if (meets(ends[e][0], ends[e][1], ends[e][2], ends[e][3], box)) {
                    expected.push_back(e);
                }
            }
            ComPtr<IObjectArray> edges;
            ASSERT_EQ(tin_->SelectEdgesInEnvelope(Envelope(box[0], box[1], box[2], box[3]).Get(),
                                                  edges.GetAddressOf()),
                      S_OK);
            LONG count = 0;
            ASSERT_EQ(edges->get_Count(&count), S_OK);
            std::vector<LONG> got;
            for (LONG i = 0; i < count; ++i) {
                ComPtr<IUnknown> element;
                ASSERT_EQ(edges->get_Element(i, element.GetAddressOf()), S_OK);
                ComPtr<ITinEdge> edge;
                ASSERT_EQ(element->QueryInterface(IID_PPV_ARGS(edge.GetAddressOf())), S_OK);
                got.push_back(ReadEdge(edge.Get()).index);
            }
            // Comparing whole lists catches missing, extra, repeated and misplaced edges at once;
            // the box is printed to reproduce the case.
            EXPECT_EQ(got, expected) << box[0] << " " << box[1] << " " << box[2] << " " << box[3];
        }
        addRandomPoints(50);
    }
}

TEST_F(TinObjectTest, FinishEditsSurvivesAllocationFailure) {
    Begin(0, 0, 10, 10);
    AddPoints({2, 2, 1, 8, 3, 2, 5, 8, 3, 5, 5, 4});
    ASSERT_EQ(edit_->AddShapeZ(Line({2, 2, 1, 5, 8, 3}).Get(), TinAddition::kHardLine, 0), S_OK);
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    // The allocations are counted on a second FinishEdits, with nothing added since the first,
    // because that is the state in which the loop repeats the call.
    const uint64_t start = platform::mem::AllocationCount();
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    const uint64_t needed = platform::mem::AllocationCount() - start;
    // With a count of 0 the loop would not run and the test would pass without testing anything.
    ASSERT_GT(needed, 0u);
    const LONG triangles = Count(&ITin::get_TriangleCount);
    // Each round makes a different allocation fail, from the first to the last, so every point at
    // which the call can run out of memory is visited.
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        HRESULT hr = S_OK;
        {
            // The failure is confined to this block, so the checks after it can allocate again.
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = edit_->FinishEdits(0, -1);
            // The k-th allocation must be reached, since the same call needed at least that many
            // when measured.
            EXPECT_TRUE(failure.Triggered());
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_EQ(TakeThreadError().description, u"Out of memory.");
        // The published state is the last complete one, and the TIN rebuilds afterwards.
        EXPECT_EQ(Count(&ITin::get_TriangleCount), triangles);
        // Rebuilding here also brings the TIN back to the state that the next round starts from.
        ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
        EXPECT_DOUBLE_EQ(Height(5, 5), 4.0);
    }
}

// An addition that runs out of memory may have added some of its points, but the TIN stays consistent: the
// next FinishEdits succeeds and adding the points again completes it.
TEST_F(TinObjectTest, AddPointsZSurvivesAllocationFailure) {
    std::vector<double> xyz;
    for (int i = 0; i < 20; ++i) {
        // The x values rise by 0.4 from 1 to 8.6 and the y values stay from 1 to below 9, so the
        // points are distinct and strictly inside the extent.
        xyz.insert(xyz.end(), {1.0 + 0.4 * i, 1.0 + std::fmod(3.7 * i, 8.0), double(i)});
    }
    Begin(0, 0, 10, 10);
    const uint64_t start = platform::mem::AllocationCount();
    AddPoints(xyz);
    const uint64_t needed = platform::mem::AllocationCount() - start;
    ASSERT_GT(needed, 0u);
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        // The count above was taken on a TIN that had just been initialized, so each round starts
        // from one as well.
        SetUp();
        Begin(0, 0, 10, 10);
        HRESULT hr = S_OK;
        {
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = edit_->AddPointsZ(static_cast<LONG>(xyz.size() / 3), xyz.data());
            // Either outcome is accepted as long as the result matches it. The check sits inside
            // the block because it has to ask the failure object.
            EXPECT_EQ(hr, failure.Triggered() ? E_OUTOFMEMORY : S_OK);
        }
        ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
        // Points that got in before the failure are given again at the same place and merge, so
        // the counts below are exact whatever k was.
        AddPoints(xyz);
        ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
        EXPECT_EQ(Count(&ITin::get_NodeCount), 4 + 20);
        // All 20 points are strictly inside, which gives 2 * 20 + 2 = 42 triangles.
        EXPECT_EQ(Count(&ITin::get_TriangleCount), 2 * 20 + 2);
        // Elements 30 to 32 are the point with i = 10, at x = 5 and y of about 6, with the height
        // 10.
        EXPECT_DOUBLE_EQ(Height(xyz[30], xyz[31]), xyz[32]);
    }
}

TEST_F(TinObjectTest, SaveAsWritesTheDumpUnderASafeNameInsideTheFolder) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // folder.
    const std::filesystem::path folder =
        std::filesystem::path(platform::os::TempFolder()) / ("meridane-tin-" + std::to_string(getpid()));
    // A folder left by an earlier run with the same id would upset the file count at the end.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    Begin(0, 0, 10, 10);
    AddPoints({2, 2, 1.5, 8, 3, 2, 5, 8, 3});
    // The line runs between two existing nodes, so the dump has one constraint and still 4 + 3
    // nodes.
    ASSERT_EQ(edit_->AddShapeZ(Line({2, 2, 1.5, 8, 3, 2}).Get(), TinAddition::kHardLine, 0), S_OK);
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    VARIANT options;
    VariantInit(&options);

    struct Case {
        const char* name;
        std::u16string leaf;  // after the folder and its separator
        const char* file;     // expected inside the folder, or null when refused
    };

    // The leaf gets the ending .tin.txt. A leaf of two dots becomes an underscore, so the file
    // stays in the folder instead of stepping out of it, and an empty leaf is refused.
    const Case cases[] = {
        {"plain name", u"Merged_SA_Layer", "Merged_SA_Layer.tin.txt"},
        {"name with a step up", u"..", "_.tin.txt"},
        {"no name", u"", nullptr},
    };
    const std::u16string base = platform::text::FromUtf8(folder.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both separators must split off the leaf on any platform. The second pass writes the same
        // file again, so overwriting is covered as well.
        for (const char16_t* separator : {u"/", u"\\"}) {
            const std::u16string path = base + separator + c.leaf;
            // The path is passed with its length and freed right after the call, before any check
            // can leave the test.
            BSTR text = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
            const HRESULT hr = tin_->SaveAs(text, options);
            SysFreeString(text);
            if (!c.file) {
                EXPECT_EQ(hr, E_INVALIDARG);
                continue;
            }
            ASSERT_EQ(hr, S_OK);
            std::ifstream in(folder / c.file);
            std::stringstream content;
            content << in.rdbuf();
            const std::string dump = content.str();
            // Searching backwards from position 0 can match just at the start, so this tests that
            // the dump begins with the text.
            EXPECT_EQ(dump.rfind("tin 1\nextent 0 0 10 10\nnodes 7\n", 0), 0u) << dump;
            // The line breaks on both sides make each search match a whole line, so a count of 8
            // cannot be found inside 80. The added node 4 ends in 0, and corner 0 has nan for its
            // height and ends in 1.
            EXPECT_NE(dump.find("\n4 2 2 1.5 0\n"), std::string::npos);
            EXPECT_NE(dump.find("\n0 0 0 nan 1\n"), std::string::npos);
            EXPECT_NE(dump.find("\ntriangles 8\n"), std::string::npos);
            EXPECT_NE(dump.find("\nconstraints 1\n"), std::string::npos);
        }
    }
    const std::u16string missing = base + u"/absent/Layer";
    BSTR text = SysAllocStringLen(missing.data(), static_cast<UINT>(missing.size()));
    // SaveAs does not create the missing folder but fails with its own error text.
    EXPECT_EQ(tin_->SaveAs(text, options), E_FAIL);
    SysFreeString(text);
    EXPECT_EQ(TakeThreadError().description, u"The TIN could not be written.");
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        (void)entry;
        ++files;
    }
    // Four successful saves under two names leave two files, so the refused and failed calls left
    // nothing in the folder.
    EXPECT_EQ(files, 2u);
    std::filesystem::remove_all(folder);
}

TEST_F(TinObjectTest, ExtractPolygonsWritesOneTaggedPolygonPerRing) {
    Begin(-12, -12, 12, 12);
    AddPoints(ConeGrid());
    ASSERT_EQ(edit_->FinishEdits(0, -1), S_OK);
    ComPtr<IWorkspaceFactory> factory = Create<IWorkspaceFactory>(CLSID_MemoryWorkspaceFactoryA);
    ComPtr<IWorkspace> workspace;
    ASSERT_EQ(factory->Create(HxCore::BString(u"Contours"), workspace.GetAddressOf()), S_OK);
    ComPtr<IFeatureWorkspace> features;
    ASSERT_EQ(workspace->QueryInterface(IID_PPV_ARGS(features.GetAddressOf())), S_OK);
    // The class starts without a Break field, so finding it later shows that the extraction added
    // it.
    ComPtr<IFields> fields =
        MakeFields({{u"ObjectID", FieldType::kOID}, {u"Shape", FieldType::kGeometry, ShapeType::kPolygon}});
    ComPtr<IFeatureClass> target;
    ASSERT_EQ(features->CreateFeatureClass(HxCore::BString(u"Areas"), fields.Get(), nullptr, nullptr,
                                           FeatureType::kSimple, HxCore::BString(u"Shape"),
                                           HxCore::BString(u""), target.GetAddressOf()),
              S_OK);
    ComPtr<IDoubleArray> values = Create<IDoubleArray>(CLSID_DoubleArray);
    // The values are given in falling order to show that the rows follow the list and are not
    // sorted.
    ASSERT_EQ(values->Add(8.0), S_OK);
    ASSERT_EQ(values->Add(6.0), S_OK);
    const HxCore::BString field(u"Break");
    // Without the flag for the region below, the call is refused. It must write no rows either, or
    // the cursor below would meet them first.
    EXPECT_EQ(tin_->ExtractPolygons(values.Get(), target.Get(), field, 0), E_INVALIDARG);
    ASSERT_EQ(tin_->ExtractPolygons(values.Get(), target.Get(), field, kTinExtractBelow), S_OK);
    LONG index = -1;
    ASSERT_EQ(target->FindField(field, &index), S_OK);
    // The index is used to read each row, and a field that was not found would leave it negative.
    ASSERT_GE(index, 0);
    ComPtr<ICursor> cursor;
    ASSERT_EQ(target->Search(nullptr, VARIANT_FALSE, cursor.GetAddressOf()), S_OK);
    // In list order, one disc each; the linear surface lies a little above the cone between the nodes.
    for (const double v : {8.0, 6.0}) {
        SCOPED_TRACE(v);
        ComPtr<IRow> row;
        ASSERT_EQ(cursor->NextRow(row.GetAddressOf()), S_OK);
        VARIANT tag;
        VariantInit(&tag);
        ASSERT_EQ(row->get_Value(index, &tag), S_OK);
        // The type is asserted before dblVal is read, because the variant is a union.
        ASSERT_EQ(tag.vt, VT_R8);
        EXPECT_EQ(tag.dblVal, v);
        ComPtr<IFeature> feature;
        ASSERT_EQ(row->QueryInterface(IID_PPV_ARGS(feature.GetAddressOf())), S_OK);
        ComPtr<IGeometry> geometry;
        ASSERT_EQ(feature->get_Shape(geometry.GetAddressOf()), S_OK);
        ComPtr<IPolygon> polygon;
        ASSERT_EQ(geometry->QueryInterface(IID_PPV_ARGS(polygon.GetAddressOf())), S_OK);
        double area = 0.0;
        ASSERT_EQ(polygon->get_Area(&area), S_OK);
        // For 6 the area is about 113.1 and may differ by about 2.3, which leaves room for circles
        // cut into straight pieces on a grid of step 1.
        EXPECT_NEAR(area, std::numbers::pi * v * v, 0.02 * std::numbers::pi * v * v);
    }
    ComPtr<IRow> end;
    // The two rows are all there is: one ring, and so one polygon, for each value.
    EXPECT_EQ(cursor->NextRow(end.GetAddressOf()), S_FALSE);
}

}  // namespace
}  // namespace host
