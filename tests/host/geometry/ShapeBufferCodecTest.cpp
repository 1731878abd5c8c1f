// Shape-buffer export and import of the host geometries: sizes, round trips, the empty geometry and refused
// buffers.

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/testing.h"
#include "host/interfaces/geometry.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::ClonesEqual;
using platform::testing::TakeThreadError;
using testing::Create;

// Checks the byte form of points, polylines and polygons by writing a geometry out through
// IShapeBuffer and reading it back into another. The static helpers wrap the two-step export (ask
// for the size, then fill a buffer of that size) and the import, so the tests work on plain byte
// vectors. The expected sizes fix the layout, and the refusal test damages a good buffer at
// offsets taken from that same layout. A refused import must leave its target as it was.
class ShapeBufferCodecTest : public testing::HostTest {
protected:
    // EXPECT is used rather than ASSERT because a gtest ASSERT returns from the function without a
    // value, which a helper returning a vector cannot do.
    static std::vector<BYTE> Export(IUnknown* geometry, LONG option) {
        ComPtr<IShapeBuffer> buffer;
        EXPECT_EQ(geometry->QueryInterface(IID_PPV_ARGS(buffer.ReleaseAndGetAddressOf())), S_OK);
        // Starting at -1 keeps a call that writes nothing from passing as the valid size 0 of an
        // empty geometry.
        LONG size = -1;
        EXPECT_EQ(buffer->get_ExportSize(option, &size), S_OK);
        std::vector<BYTE> bytes(static_cast<size_t>(size));
        EXPECT_EQ(buffer->Export(option, size, bytes.data()), S_OK);
        return bytes;
    }

    // Returns the HRESULT unchecked, so the same helper serves both the round trips and the
    // refusals.
    static HRESULT Import(IUnknown* geometry, const std::vector<BYTE>& bytes) {
        ComPtr<IShapeBuffer> buffer;
        EXPECT_EQ(geometry->QueryInterface(IID_PPV_ARGS(buffer.ReleaseAndGetAddressOf())), S_OK);
        return buffer->Import(static_cast<LONG>(bytes.size()), bytes.data());
    }

    // A two-part polyline with z and measures.
    static ComPtr<IPolyline> MeasuredLine() {
        ComPtr<IPolyline> line = Create<IPolyline>(CLSID_Polyline);
        ComPtr<IPointCollection> points;
        EXPECT_EQ(line.As(&points), S_OK);
        // Three x, y, z triples: (0,0,1), (3,4,2) and (3,8,3).
        const double xyz[] = {0, 0, 1, 3, 4, 2, 3, 8, 3};
        EXPECT_EQ(points->SetPointsZ(3, xyz), S_OK);
        ComPtr<IMAware> mAware;
        EXPECT_EQ(line.As(&mAware), S_OK);
        EXPECT_EQ(mAware->put_MAware(VARIANT_TRUE), S_OK);
        ComPtr<IMRange> range;
        EXPECT_EQ(line.As(&range), S_OK);
        // The upper measure, 90, is what the round-trip test later reads back as the maximum.
        EXPECT_EQ(range->InterpolateMs(0.0, 90.0), S_OK);
        return line;
    }

    // Reads the leading four bytes, so the buffer must hold at least that many. Copying avoids an
    // unaligned read through a cast pointer.
    static LONG TypeOf(const std::vector<BYTE>& bytes) {
        int32_t type = 0;
        std::memcpy(&type, bytes.data(), sizeof type);
        return type;
    }
};

TEST_F(ShapeBufferCodecTest, SizesAndTypesFollowTheAwarenessAndTheOption) {
    ComPtr<IPolyline> line = MeasuredLine();
    std::vector<BYTE> full = Export(line.Get(), ShapeExport::kDefault);
    // 76 fixed bytes, 4 for one part start and 32 for each of three points (x, y, z, m as doubles)
    // make 176.
    EXPECT_EQ(full.size(), 76u + 4 + 32 * 3);
    EXPECT_EQ(TypeOf(full), 13);
    std::vector<BYTE> plain = Export(line.Get(), ShapeExport::kPlain);
    // The plain option drops z and m even though the line has both: 16 bytes a point and 32 fewer
    // fixed bytes, 96 in total.
    EXPECT_EQ(plain.size(), 44u + 4 + 16 * 3);
    EXPECT_EQ(TypeOf(plain), 3);
    ComPtr<IZAware> zAware;
    ASSERT_EQ(line.As(&zAware), S_OK);
    // Turning z awareness off changes the default export from type 13 to type 23. The 24 bytes a
    // point are x, y and m, giving 136.
    ASSERT_EQ(zAware->put_ZAware(VARIANT_FALSE), S_OK);
    std::vector<BYTE> measured = Export(line.Get(), ShapeExport::kDefault);
    EXPECT_EQ(measured.size(), 60u + 4 + 24 * 3);
    EXPECT_EQ(TypeOf(measured), 23);

    ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
    ASSERT_EQ(point->PutCoords(1.0, 2.0), S_OK);
    // A point has no box or counts: 4 bytes of type and two doubles.
    EXPECT_EQ(Export(point.Get(), ShapeExport::kDefault).size(), 20u);
}

TEST_F(ShapeBufferCodecTest, RoundTripKeepsTheValue) {
    ComPtr<IPolyline> line = MeasuredLine();
    ComPtr<IPolyline> loaded = Create<IPolyline>(CLSID_Polyline);
    ASSERT_EQ(Import(loaded.Get(), Export(line.Get(), ShapeExport::kDefault)), S_OK);
    EXPECT_TRUE(ClonesEqual(line.Get(), loaded.Get()));
    ComPtr<IMRange> range;
    ASSERT_EQ(loaded.As(&range), S_OK);
    double mMax = 0.0;
    ASSERT_EQ(range->get_MMax(&mMax), S_OK);
    // Exact equality is meant here, since the double should pass through the buffer without any
    // arithmetic.
    EXPECT_EQ(mMax, 90.0);

    ComPtr<IPolygon> polygon = Create<IPolygon>(CLSID_Polygon);
    ComPtr<IPointCollection> points;
    ASSERT_EQ(polygon.As(&points), S_OK);
    // A closed 4 by 4 square whose fifth point repeats the first. The plain export loses z, so the
    // area of 16 is compared instead of the whole value.
    const double ring[] = {0, 0, 0, 0, 4, 0, 4, 4, 0, 4, 0, 0, 0, 0, 0};
    ASSERT_EQ(points->SetPointsZ(5, ring), S_OK);
    ComPtr<IPolygon> polygonLoaded = Create<IPolygon>(CLSID_Polygon);
    ASSERT_EQ(Import(polygonLoaded.Get(), Export(polygon.Get(), ShapeExport::kPlain)), S_OK);
    double area = 0.0;
    ASSERT_EQ(polygonLoaded->get_Area(&area), S_OK);
    EXPECT_EQ(area, 16.0);

    ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
    ASSERT_EQ(point->PutCoords(1.5, -2.5), S_OK);
    ASSERT_EQ(point->put_Z(3.0), S_OK);
    ComPtr<IZAware> zAware;
    ASSERT_EQ(point.As(&zAware), S_OK);
    ASSERT_EQ(zAware->put_ZAware(VARIANT_TRUE), S_OK);
    ComPtr<IPoint> pointLoaded = Create<IPoint>(CLSID_Point);
    ASSERT_EQ(Import(pointLoaded.Get(), Export(point.Get(), ShapeExport::kDefault)), S_OK);
    double z = 0.0;
    ASSERT_EQ(pointLoaded->get_Z(&z), S_OK);
    EXPECT_EQ(z, 3.0);
}

TEST_F(ShapeBufferCodecTest, EmptyGeometryHasSizeZeroAndImportingNothingEmpties) {
    for (const CLSID& clsid : {CLSID_Point, CLSID_Polyline, CLSID_Polygon}) {
        ComPtr<IShapeBuffer> buffer = Create<IShapeBuffer>(clsid);
        LONG size = -1;
        ASSERT_EQ(buffer->get_ExportSize(ShapeExport::kDefault, &size), S_OK);
        EXPECT_EQ(size, 0);
        // A null buffer is accepted when there is nothing to write.
        EXPECT_EQ(buffer->Export(ShapeExport::kDefault, 0, nullptr), S_OK);
    }
    ComPtr<IPolyline> line = MeasuredLine();
    ComPtr<IShapeBuffer> buffer;
    ASSERT_EQ(line.As(&buffer), S_OK);
    // Size 0 makes the null pointer legal and clears a line that had points; with size 8 the last
    // test expects E_POINTER.
    ASSERT_EQ(buffer->Import(0, nullptr), S_OK);
    VARIANT_BOOL empty = VARIANT_FALSE;
    ASSERT_EQ(line->get_IsEmpty(&empty), S_OK);
    EXPECT_EQ(empty, VARIANT_TRUE);
}

TEST_F(ShapeBufferCodecTest, RefusedBuffersLeaveTheGeometryUnchanged) {
    ComPtr<IPolyline> line = MeasuredLine();
    const std::vector<BYTE> good = Export(line.Get(), ShapeExport::kDefault);
    ComPtr<IPoint> point = Create<IPoint>(CLSID_Point);
    ASSERT_EQ(point->PutCoords(7.0, 8.0), S_OK);
    const std::vector<BYTE> pointBytes = Export(point.Get(), ShapeExport::kDefault);

    // One byte short and, below, one byte long: the size must match the content exactly, not
    // merely suffice.
    std::vector<BYTE> truncated(good.begin(), good.end() - 1);
    std::vector<BYTE> longer = good;
    longer.push_back(0);
    std::vector<BYTE> unknownType = good;
    unknownType[0] = 99;
    std::vector<BYTE> negativeParts = good;
    const int32_t minusOne = -1;
    // Offset 36 follows the 4-byte type and the 32-byte box and holds the part count.
    std::memcpy(negativeParts.data() + 36, &minusOne, sizeof minusOne);
    std::vector<BYTE> badStart = good;
    const int32_t five = 5;
    // Offset 44 is the first part start, right after the point count. Index 5 lies outside the
    // three points.
    std::memcpy(badStart.data() + 44, &five, sizeof five);

    struct Case {
        const char* name;
        const std::vector<BYTE>* bytes;
    };

    const Case cases[] = {
        {"truncated", &truncated},
        {"longer", &longer},
        {"unknown type", &unknownType},
        {"negative parts", &negativeParts},
        {"part start beyond the points", &badStart},
        {"a point into a polyline", &pointBytes},
    };
    // One target goes through the whole loop, so a partial write by any refused case shows up
    // against the untouched reference.
    ComPtr<IPolyline> target = MeasuredLine();
    ComPtr<IPolyline> reference = MeasuredLine();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Import(target.Get(), *c.bytes), E_INVALIDARG);
        EXPECT_EQ(TakeThreadError().source, u"MeridaneHost");
        EXPECT_TRUE(ClonesEqual(target.Get(), reference.Get()));
    }

    ComPtr<IShapeBuffer> buffer;
    ASSERT_EQ(line.As(&buffer), S_OK);
    EXPECT_EQ(buffer->Import(-4, good.data()), E_INVALIDARG);
    EXPECT_EQ(buffer->Import(8, nullptr), E_POINTER);
    // One byte less than the export needs; it must be refused rather than cut short.
    std::vector<BYTE> small(good.size() - 1);
    EXPECT_EQ(buffer->Export(ShapeExport::kDefault, static_cast<LONG>(small.size()), small.data()),
              E_INVALIDARG);
    EXPECT_EQ(buffer->get_ExportSize(0, nullptr), E_POINTER);
}

}  // namespace
}  // namespace host
