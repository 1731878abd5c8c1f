// Stop-sequence lines from a hand-built stops class: one line per route in sequence order, keyed by the
// route's normalised name, and the routes that hold a stop which was not located or not reached get none.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/data.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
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

// Fills an in-memory stops class, has the dissolve path agent build lines from it, and reads them
// back as pairs of key and point count. Write has to run before Build, since Build hands the stops
// class to the agent as it then stands. The agent keeps the built lines, so a test can go on
// reading them after Build returns. A filled agent refuses another build, which is why the fixture
// makes a new agent and a new class for each test.
struct Stop {
    std::u16string route;
    LONG sequence;
    // Zero marks a usable stop. Any other value used here (1 and 5) costs the whole route its
    // line, not just the one stop.
    LONG status;
    double x;  // NaN: an empty point
};

// A built line cut down to what the tests compare. Zero points means the line is in the list but
// its geometry is empty.
struct Line {
    std::u16string key;
    LONG points;
};

class StopSequenceLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of the fields matters: Write addresses RouteName, Sequence and Status by the
        // indices 2, 3 and 4 that follow from it.
        stops_ = MakeMemoryFeatureClass(u"Stops", {{u"ObjectID", FieldType::kOID},
                                                   {u"Shape", FieldType::kGeometry, ShapeType::kPoint},
                                                   {u"RouteName", FieldType::kString},
                                                   {u"Sequence", FieldType::kInteger},
                                                   {u"Status", FieldType::kInteger}});
        ASSERT_TRUE(stops_);
        ASSERT_EQ(HxCreateInstance(CLSID_TQDissolvePathAgent, nullptr, CLSCTX_ALL,
                                   IID_PPV_ARGS(agent_.GetAddressOf())),
                  S_OK);
    }

    // Returns void because the ASSERT macros return from the function they stand in. A failure
    // ends the writing, not the calling test.
    void Write(const std::vector<Stop>& stops) {
        for (const Stop& s : stops) {
            ComPtr<IFeature> feature;
            ASSERT_EQ(stops_->CreateFeature(feature.GetAddressOf()), S_OK);
            ASSERT_EQ(feature->put_Value(2, HxCore::Variant(std::u16string_view(s.route))), S_OK);
            ASSERT_EQ(feature->put_Value(3, HxCore::Variant(s.sequence)), S_OK);
            ASSERT_EQ(feature->put_Value(4, HxCore::Variant(s.status)), S_OK);
            ComPtr<IPoint> point;
            ASSERT_EQ(host::testing::CreateObject(CLSID_Point, &point), S_OK);
            // Skipping PutCoords leaves the new point empty. It is still set as the shape, so the
            // row has an empty point rather than no shape.
            if (!std::isnan(s.x)) {
                ASSERT_EQ(point->PutCoords(s.x, 0.0), S_OK);
            }
            ASSERT_EQ(feature->putref_Shape(point.Get()), S_OK);
            ASSERT_EQ(feature->Store(), S_OK);
        }
    }

    std::vector<Line> Build(VARIANT_BOOL* emptyPoint) {
        // The build step is called on the concrete class, which takes a stops class directly and
        // needs no solve context. The cast is valid only while the CLSID creates exactly this
        // class.
        auto* agent = static_cast<TQDissolvePathAgent*>(agent_.Get());
        EXPECT_EQ(agent->BuildLinesFromStops(stops_.Get(), HxCore::BString(u"Sequence"), emptyPoint), S_OK);
        std::vector<Line> lines;
        LONG count = 0;
        EXPECT_EQ(agent_->GetLineCount(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            HxCore::Variant key;
            ComPtr<IGeometry> line;
            EXPECT_EQ(agent_->GetLine(i, &key, line.GetAddressOf()), S_OK);
            // Starts at -1 so that a failed read cannot pass for an empty line, whose count is 0.
            LONG points = -1;
            EXPECT_EQ(QueryAs<IPointCollection>(line.Get())->get_PointCount(&points), S_OK);
            // A key that is not a string becomes "?", which matches no expected key.
            lines.push_back(
                {key.vt == VT_BSTR ? std::u16string(platform::com::BstrView(key.bstrVal)) : u"?", points});
        }
        return lines;
    }

    ComPtr<IFeatureClass> stops_;
    ComPtr<ITQDissolvePathAgent> agent_;
};

// Lets EXPECT_EQ compare whole vectors of lines.
bool operator==(const Line& a, const Line& b) {
    return a.key == b.key && a.points == b.points;
}

// GoogleTest finds this by argument-dependent lookup and prints readable lines on a mismatch.
// Copying UTF-16 units into chars is enough for the ASCII names used here.
void PrintTo(const Line& line, std::ostream* out) {
    *out << std::string(line.key.begin(), line.key.end()) << ":" << line.points;
}

TEST_F(StopSequenceLinesTest, EachRouteGetsALineKeyedByItsNameUnlessAStopWasSkipped) {
    // Alpha is stored in the order 2, 1, 3, so its points come out as 1, 2, 3 only if the builder
    // sorts by Sequence.
    Write({
        {u"Alpha", 2, 0, 2.0},
        {u"Alpha", 1, 0, 1.0},
        {u"Alpha", 3, 0, 3.0},
        {u"Beta", 1, 0, 1.0},
        {u"Beta", 2, 5, 2.0},    // not reached: Beta gets no line
        {u"Delta ", 1, 0, 4.0},  // a single stop: an empty line
        {u"Gamma", 1, 1, 1.0},   // not located, before the valid stops
        {u"Gamma", 2, 0, 2.0},
        {u"Omega", 1, 0, 1.0},
        {u"Omega", 2, 0, 5.0},
    });
    VARIANT_BOOL emptyPoint = VARIANT_FALSE;
    // Keys are lower case and lose the trailing blank, so "Delta " becomes "delta". The skipped
    // Beta and Gamma leave no gaps: omega is the third line.
    EXPECT_EQ(Build(&emptyPoint), (std::vector<Line>{{u"alpha", 3}, {u"delta", 0}, {u"omega", 2}}));
    // A skipped stop does not raise this flag; it is about stops whose point is empty.
    EXPECT_EQ(emptyPoint, VARIANT_FALSE);
    // In sequence order.
    HxCore::Variant key;
    ComPtr<IGeometry> alpha;
    ASSERT_EQ(agent_->GetLine(0, &key, alpha.GetAddressOf()), S_OK);
    // QueryPoints writes x and y in turn, so three points need six doubles and the x values sit at
    // 0, 2 and 4.
    double xy[6] = {};
    ASSERT_EQ(QueryAs<IPointCollection>(alpha.Get())->QueryPoints(0, 3, xy), S_OK);
    EXPECT_EQ(std::vector<double>({xy[0], xy[2], xy[4]}), std::vector<double>({1.0, 2.0, 3.0}));
    // The list is filled once; the context is not looked at before that check.
    auto* anyContext = reinterpret_cast<ISolveContext*>(agent_.Get());
    // The list is already filled, yet the null flag pointer decides the result, so that check
    // comes first.
    EXPECT_EQ(agent_->BuildStopSequenceLines(anyContext, nullptr, nullptr, 1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(agent_->BuildStopSequenceLines(anyContext, nullptr, nullptr, 1, nullptr, &emptyPoint),
              E_UNEXPECTED);
    // A null context is also refused before the filled list is noticed.
    EXPECT_EQ(agent_->BuildStopSequenceLines(nullptr, nullptr, nullptr, 1, nullptr, &emptyPoint),
              E_INVALIDARG);
}

TEST_F(StopSequenceLinesTest, AStopWithAnEmptyPointIsReportedAndStillAdded) {
    Write({
        {u"", 1, 0, 1.0},
        {u"", 2, 0, NAN},
        {u"", 3, 0, 3.0},
    });
    VARIANT_BOOL emptyPoint = VARIANT_FALSE;
    const std::vector<Line> lines = Build(&emptyPoint);
    // Build has already expected S_OK, so an empty point is reported through the flag alone and
    // does not fail the call or drop the route.
    EXPECT_EQ(emptyPoint, VARIANT_TRUE);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].key, u"");
}

}  // namespace
}  // namespace meridane::testing
