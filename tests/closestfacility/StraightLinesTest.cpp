// Straight lines from hand-built incidents, facilities and routes: one line per routes row at the row's
// position, empty where a named stop has no shape, with the flag of the side that is missing.

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"

#include "closestfacility/TQDissolvePathAgent.h"
#include "com/clsids.h"
#include "tests/closestfacility/MemoryFeatureClass.h"
#include "tests/support/CreateObject.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {
namespace {

using host::FieldType;
using host::ShapeType;
using platform::testing::QueryAs;

// Checks the length of the straight line that the dissolve path agent makes for each routes row.
// PointClass builds both stop classes, with all points at y = 1, and stores a row even for a NaN
// coordinate, so the rows after it keep their ObjectIDs. Routes rows name their stops by those
// IDs, which count from 1 in the order of the coordinates passed in. The agent fills its list
// once; the test then reads the lines by position and uses the same filled agent to see which
// calls it refuses.
ComPtr<IFeatureClass> PointClass(std::u16string_view name, const std::vector<double>& xs) {
    ComPtr<IFeatureClass> points = MakeMemoryFeatureClass(
        name, {{u"ObjectID", FieldType::kOID}, {u"Shape", FieldType::kGeometry, ShapeType::kPoint}});
    for (double x : xs) {
        ComPtr<IFeature> feature;
        EXPECT_EQ(points->CreateFeature(feature.GetAddressOf()), S_OK);
        ComPtr<IPoint> point;
        EXPECT_EQ(host::testing::CreateObject(CLSID_Point, &point), S_OK);
        if (!std::isnan(x)) {
            EXPECT_EQ(point->PutCoords(x, 1.0), S_OK);
        }
        EXPECT_EQ(feature->putref_Shape(point.Get()), S_OK);
        EXPECT_EQ(feature->Store(), S_OK);
    }
    return points;
}

TEST(StraightLinesTest, EveryRoutesRowGetsItsOwnLineAtItsPosition) {
    // Incident 2 has an empty shape.
    const ComPtr<IFeatureClass> incidents = PointClass(u"Incidents", {0.0, NAN, 2.0});
    const ComPtr<IFeatureClass> facilities = PointClass(u"Facilities", {10.0, 20.0});
    const ComPtr<IFeatureClass> routes =
        MakeMemoryFeatureClass(u"CFRoutes", {{u"ObjectID", FieldType::kOID},
                                             {u"Shape", FieldType::kGeometry, ShapeType::kPolyline},
                                             {u"IncidentID", FieldType::kInteger},
                                             {u"FacilityID", FieldType::kInteger}});
    // Incident and facility IDs. The pairs cover two complete rows, one whose incident has an
    // empty point, and one whose IDs exist in neither class.
    const std::vector<std::pair<LONG, LONG>> ids = {{1, 2}, {2, 1}, {3, 1}, {9, 7}};
    for (const auto& [incident, facility] : ids) {
        ComPtr<IFeature> row;
        ASSERT_EQ(routes->CreateFeature(row.GetAddressOf()), S_OK);
        ASSERT_EQ(row->put_Value(2, HxCore::Variant(incident)), S_OK);
        ASSERT_EQ(row->put_Value(3, HxCore::Variant(facility)), S_OK);
        // The row is stored without a shape, so the lines can come only from the points of the
        // stops that it names.
        ASSERT_EQ(row->Store(), S_OK);
    }
    ComPtr<ITQDissolvePathAgent> agent;
    ASSERT_EQ(
        HxCreateInstance(CLSID_TQDissolvePathAgent, nullptr, CLSCTX_ALL, IID_PPV_ARGS(agent.GetAddressOf())),
        S_OK);
    // Both flags start as false, so a true value afterwards must come from the build.
    VARIANT_BOOL fromMissing = VARIANT_FALSE;
    VARIANT_BOOL toMissing = VARIANT_FALSE;
    // Called on the concrete class because this step takes the three classes directly, without a
    // solve context. The two names tell it which routes fields hold the IDs.
    ASSERT_EQ(static_cast<TQDissolvePathAgent*>(agent.Get())
                  ->BuildLinesBetweenStops(incidents.Get(), facilities.Get(), routes.Get(),
                                           HxCore::BString(u"IncidentID"), HxCore::BString(u"FacilityID"),
                                           &fromMissing, &toMissing),
              S_OK);
    // Row 4 names neither stop: only the from side is reported.
    EXPECT_EQ(fromMissing, VARIANT_TRUE);
    // Facility 1 in row 2 has a point, so that row gives no cause to raise this flag either.
    EXPECT_EQ(toMissing, VARIANT_FALSE);
    LONG count = 0;
    ASSERT_EQ(agent->GetLineCount(&count), S_OK);
    // Rows without a usable stop still take a place in the list. This has to be an ASSERT, since
    // the loop below uses the count to index an array of four lengths.
    ASSERT_EQ(count, 4);
    // Row 1 runs from x = 0 to x = 20, length 20. Row 3 runs from x = 2 to x = 10, length 8. Rows
    // 2 and 4 lack a stop and stay empty, length 0. The shared y adds nothing.
    const double lengths[] = {std::hypot(20.0, 0.0), 0.0, 8.0, 0.0};
    for (LONG i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        HxCore::Variant key;
        ComPtr<IGeometry> line;
        ASSERT_EQ(agent->GetLine(i, &key, line.GetAddressOf()), S_OK);
        // These lines carry no key; the position alone ties a line to its routes row.
        EXPECT_EQ(key.vt, VT_EMPTY);
        // An empty line has to report length 0 itself, as the starting value of -1 would fail the
        // comparison.
        double length = -1.0;
        ASSERT_EQ(QueryAs<IPolyline>(line.Get())->get_Length(&length), S_OK);
        EXPECT_DOUBLE_EQ(length, lengths[i]);
    }
    // A built list is not built again.
    auto* anyContext = reinterpret_cast<ISolveContext*>(agent.Get());
    // The context pointer is really the agent and only has to be non-null. The call must be
    // refused before anything uses it, and the null arguments after it do not change the result.
    EXPECT_EQ(agent->BuildStraightLines(anyContext, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, &fromMissing, &toMissing),
              E_UNEXPECTED);
    // One null flag pointer is enough for E_POINTER, even though the list is already filled.
    EXPECT_EQ(agent->BuildStraightLines(anyContext, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, &toMissing),
              E_POINTER);
    // With both flag pointers valid, a null context is refused ahead of the check for a filled
    // list.
    EXPECT_EQ(agent->BuildStraightLines(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, &fromMissing, &toMissing),
              E_INVALIDARG);
}

}  // namespace
}  // namespace meridane::testing
