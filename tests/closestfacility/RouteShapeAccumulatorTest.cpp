// The route polyline built piece by piece: which vertices stay, where parts start, and the exact bytes of its
// shape buffer, which the host's polyline must import.

#include "closestfacility/RouteShapeAccumulator.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"

#include "tests/support/CreateObject.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;

// The z of points in shapes without z, and of the points that test how a missing z compares.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Appends little-endian values to an expected buffer.
class Bytes {
public:
    // Copies the value's bytes as they lie in memory, so the order is little-endian on a
    // little-endian machine. The argument's type sets the width: int32_t{0} adds four bytes and
    // 0.0 adds eight.
    template <typename T>
    Bytes& operator<<(T value) {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
        return *this;
    }

    const std::vector<uint8_t>& Get() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

bool AddPiece(RouteShapeAccumulator* shape, const std::vector<PiecePoint>& points) {
    PagedTable<PiecePoint> piece;
    PagedTable<PiecePoint> kept;
    for (const PiecePoint& p : points) {
        piece.append(p);
    }
    return shape->AddPiece(piece, &kept);
}

TEST(RouteShapeAccumulatorTest, AMeasuredPolylineWithoutZHasTheExactBytesOfType23) {
    RouteShapeAccumulator shape(false, true, {0.001, 0.001, 0.001});
    ASSERT_TRUE(AddPiece(&shape, {{0, 0, kNaN, 0}, {3, 4, kNaN, 5}}));
    // Starts where the first piece ended: it continues the part, and its repeated vertex is dropped.
    ASSERT_TRUE(AddPiece(&shape, {{3, 4, kNaN, 5}, {3, 4, kNaN, 5}, {3, -1, kNaN, 10}}));
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(shape.BuildShapeBuffer(&buffer));
    Bytes expected;
    // The header holds the type, the box as least x, least y, greatest x and greatest y, the
    // number of parts, the number of points and the index where the part starts. The points
    // follow, then the range of m and the m values.
    expected << int32_t{23} << 0.0 << -1.0 << 3.0 << 4.0 << int32_t{1} << int32_t{3} << int32_t{0};
    expected << 0.0 << 0.0 << 3.0 << 4.0 << 3.0 << -1.0;
    expected << 0.0 << 10.0 << 0.0 << 5.0 << 10.0;
    EXPECT_EQ(buffer, expected.Get());
    // The fixed 60 bytes are 4 for the type, 32 for the box, 8 for the two counts and 16 for the
    // range of m. A part adds 4 and a point 16 + 8, so the buffer has 136 bytes.
    EXPECT_EQ(buffer.size(), 60u + 4 * 1 + 24 * 3);
}

TEST(RouteShapeAccumulatorTest, AMeasuredPolylineWithZHasTheExactBytesOfType13) {
    RouteShapeAccumulator shape(true, true, {0.001, 0.001, 0.001});
    ASSERT_TRUE(AddPiece(&shape, {{1, 2, 7, 0}, {4, 6, 9, 5}}));
    // Same x, y and m but another z: a new part.
    ASSERT_TRUE(AddPiece(&shape, {{4, 6, 8, 5}, {4, 9, 8, 8}}));
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(shape.BuildShapeBuffer(&buffer));
    Bytes expected;
    // The second part starts at point 2, so (4, 6) is written twice, once with z 9 and once with z
    // 8.
    expected << int32_t{13} << 1.0 << 2.0 << 4.0 << 9.0 << int32_t{2} << int32_t{4} << int32_t{0}
             << int32_t{2};
    expected << 1.0 << 2.0 << 4.0 << 6.0 << 4.0 << 6.0 << 4.0 << 9.0;
    expected << 7.0 << 9.0 << 7.0 << 9.0 << 8.0 << 8.0;
    expected << 0.0 << 8.0 << 0.0 << 5.0 << 5.0 << 8.0;
    EXPECT_EQ(buffer, expected.Get());
    // The range of z adds 16 fixed bytes and z itself 8 per point: 76 + 8 + 128 = 212.
    EXPECT_EQ(buffer.size(), 76u + 4 * 2 + 32 * 4);
}

TEST(RouteShapeAccumulatorTest, PiecesMeetingAtAStopFormOnePartOnlyWithContinuousMeasures) {
    const double tinyM = std::ldexp(1.0, -41);

    struct Case {
        const char* name;
        bool measures;
        double mTolerance;
        double secondStartM;
        int32_t parts;
        int32_t points;
    };

    // The first piece ends at measure 5. A start at 5 joins even with tolerance 0, so equal values
    // pass; a start at 6 opens a second part and repeats the shared point. Half of tinyM is still
    // large enough to change 5.0 as a double, so the third case really tests the tolerance.
    const Case cases[] = {
        {"equal cumulative impedance", true, 0.0, 5.0, 1, 3},
        {"a gap in the measures", true, 0.0, 6.0, 2, 4},
        {"within the tolerance a NaN tolerance becomes", true, tinyM, 5.0 + tinyM / 2, 1, 3},
        {"without measures every piece is a part", false, 0.0, 5.0, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouteShapeAccumulator shape(false, c.measures, {0.0, 0.0, c.mTolerance});
        ASSERT_TRUE(AddPiece(&shape, {{0, 0, kNaN, 0}, {5, 0, kNaN, 5}}));
        ASSERT_TRUE(AddPiece(&shape, {{5, 0, kNaN, c.secondStartM}, {5, 5, kNaN, 10}}));
        EXPECT_EQ(shape.PartCount(), c.parts);
        EXPECT_EQ(shape.PointCount(), c.points);
    }
}

TEST(RouteShapeAccumulatorTest, PointsEqualComparesZOnlyWhenTheShapeHasZ) {
    const ShapeTolerances tolerances{0.5, 0.5, 0.5};

    struct Case {
        PiecePoint p;
        PiecePoint q;
        bool hasZ;
        bool equal;
    };

    // With tolerance 0.5, a difference of 0.4 passes and 0.6 fails in x, z or m. The first pair
    // has z 1 and 9 but is equal because the shape has no z. Two NaN z values count as equal,
    // which a plain == would deny, while NaN and a number differ.
    const Case cases[] = {
        {{0, 0, 1, 0}, {0.4, -0.4, 9, 0.4}, false, true}, {{0, 0, 1, 0}, {0.6, 0, 1, 0}, true, false},
        {{0, 0, 1, 0}, {0, 0, 1, 0.6}, true, false},      {{0, 0, 1, 0}, {0, 0, 1.4, 0}, true, true},
        {{0, 0, 1, 0}, {0, 0, 1.6, 0}, true, false},      {{0, 0, kNaN, 0}, {0, 0, 1, 0}, true, false},
        {{0, 0, kNaN, 0}, {0, 0, kNaN, 0}, true, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PointsEqual(cases[i].p, cases[i].q, tolerances, cases[i].hasZ), cases[i].equal);
    }
}

TEST(RouteShapeAccumulatorTest, TheHostPolylineImportsTheBuffer) {
    RouteShapeAccumulator shape(false, true, {});
    ASSERT_TRUE(AddPiece(&shape, {{0, 0, kNaN, 0}, {3, 4, kNaN, 5}}));
    // Starts at the same place but at measure 7, not 5, so it opens a second part. That gives the
    // 4 points and the length 5 + 6 = 11 expected below.
    ASSERT_TRUE(AddPiece(&shape, {{3, 4, kNaN, 7}, {3, 10, kNaN, 13}}));
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(shape.BuildShapeBuffer(&buffer));
    ComPtr<IPolyline> line;
    ASSERT_EQ(host::testing::CreateObject(CLSID_Polyline, &line), S_OK);
    ASSERT_EQ(QueryAs<IShapeBuffer>(line.Get())->Import(static_cast<LONG>(buffer.size()), buffer.data()),
              S_OK);
    double length = 0.0;
    ASSERT_EQ(line->get_Length(&length), S_OK);
    EXPECT_DOUBLE_EQ(length, 11.0);
    LONG count = 0;
    ASSERT_EQ(QueryAs<IPointCollection>(line.Get())->get_PointCount(&count), S_OK);
    EXPECT_EQ(count, 4);
    double mMax = 0.0;
    ASSERT_EQ(QueryAs<IMRange>(line.Get())->get_MMax(&mMax), S_OK);
    EXPECT_EQ(mMax, 13.0);
}

}  // namespace
}  // namespace meridane::testing
