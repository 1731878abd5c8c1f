/*
 * Checks the binary shape buffer in both directions. Export is compared with sizes and offsets
 * worked out by hand, import is fed byte sequences assembled by ByteBuilder and Multipart, and a
 * round trip joins the two. Line, Rings and Point supply shapes whose z and m flags can be set
 * freely, since those flags, with the export options, decide which type code and layout are
 * written. Int32At and DoubleAt read single fields by offset, so the expected layout stands in the
 * tests and is not taken from the code under test.
 */
#include "platform/geometry/shapebuffer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/geometry/model.h"

#include "tests/platform/geometry/Builders.h"

namespace {

using platform::geom::ExportShapeBuffer;
using platform::geom::Geometry;
using platform::geom::ImportShapeBuffer;
using platform::geom::Kind;
using platform::geom::kShapeExport2D;
using platform::geom::ShapeBuffer;
using platform::geom::ShapeBufferSize;
using platform::geom::Vertex;
using namespace platform::geom::testing;

using Bytes = std::vector<uint8_t>;

// The offset is not checked, so at least 4 bytes must follow it in the buffer.
int32_t Int32At(const ShapeBuffer& bytes, size_t offset) {
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Copies the bytes because the doubles are not aligned: the first one in a buffer starts at offset
// 4, which is no multiple of 8. The offset is not checked here either.
double DoubleAt(const ShapeBuffer& bytes, size_t offset) {
    double value = 0.0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Hand-written buffers, little-endian like the kernel's.
class ByteBuilder {
public:
    ByteBuilder& Int32(int32_t value) { return Put(&value, sizeof value); }

    ByteBuilder& Double(double value) { return Put(&value, sizeof value); }

    // Adds nothing for a count of 0, which Multipart relies on for buffers without points.
    ByteBuilder& Doubles(size_t count, double value) {
        for (size_t i = 0; i < count; ++i) {
            Double(value);
        }
        return *this;
    }

    // Returns a copy, so the builder keeps its bytes and may be extended further.
    Bytes Take() { return bytes_; }

private:
    // Appends the bytes as they lie in memory, without padding: on a little-endian machine
    // Int32(3) adds 3, 0, 0, 0. Both typed methods return the builder from here, which allows the
    // chained calls.
    ByteBuilder& Put(const void* value, size_t size) {
        const auto* first = static_cast<const uint8_t*>(value);
        bytes_.insert(bytes_.end(), first, first + size);
        return *this;
    }

    Bytes bytes_;
};

// A multipart buffer with the given header and part starts and N zero points, of the size the type needs.
Bytes Multipart(int32_t type, int32_t parts, int32_t points, const std::vector<int32_t>& starts) {
    // The tens give the kind of values: 1x Z and M, 2x M only.
    const bool hasZ = type / 10 == 1;
    // The division drops the units: 13 gives 1 and 23 gives 2, while 3, 5, 8 and also -3 give 0
    // and so get the plain 2-D layout.
    const bool hasM = type / 10 == 1 || type / 10 == 2;
    ByteBuilder builder;
    // Type, box and the two counts take 4 + 32 + 4 + 4 = 44 bytes, so the part starts begin at
    // offset 44.
    builder.Int32(type).Doubles(4, 0.0).Int32(parts).Int32(points);
    // The starts are written as given and not compared with the counts, which lets a test build
    // lists that are out of order or out of range.
    for (const int32_t start : starts) {
        builder.Int32(start);
    }
    // A negative count would turn into a huge size_t and ask for that many doubles. It counts as 0
    // for the data, while the header above still carries the negative number.
    const size_t n = points > 0 ? static_cast<size_t>(points) : 0;
    builder.Doubles(2 * n, 0.0);
    if (hasZ) {
        // Two doubles for the range, then one for each point.
        builder.Doubles(2 + n, 0.0);
    }
    if (hasM) {
        builder.Doubles(2 + n, 0.0);
    }
    return builder.Take();
}

// Sets the flags alone and leaves the vertices as they are. Line(false, false) therefore still
// holds z and m values, which export has to leave out.
Geometry Aware(Geometry geometry, bool z, bool m) {
    geometry.zAware = z;
    geometry.mAware = m;
    return geometry;
}

// Two parts, 2 and 3 points.
Geometry Line(bool z, bool m) {
    // The extremes sit at different vertices, so a range taken from the first and last vertex
    // would be wrong: z runs from -2 in the fourth vertex to 7 in the second.
    return Aware(Make(Kind::Polyline, {{XYZM(1, 2, 3, 4), XYZM(5, 6, 7, 8)},
                                       {XYZM(-1, 0, 0.5, 10), XYZM(0, 9, -2, 11), XYZM(3, 3, 1, 12)}}),
                 z, m);
}

// Two closed rings of 5 points.
Geometry Rings(bool z, bool m) {
    Geometry polygon = Make(Kind::Polygon, {Square(0, 0, 10, true), Square(2, 2, 3, false)});
    for (auto& ring : polygon.parts) {
        for (Vertex& vertex : ring) {
            // The shifts keep z and m apart from each other and from x and y. The corner (10, 0)
            // gets z 110 and m -100, so mixed-up values would show.
            vertex.z = vertex.x + 100;
            vertex.m = vertex.y - 100;
        }
    }
    return Aware(polygon, z, m);
}

Geometry Point(const Vertex& vertex, bool z, bool m) {
    return Aware(Make(Kind::Point, {{vertex}}), z, m);
}

TEST(ShapeBuffer, SizesFollowTheLayoutOfEachType) {
    struct Case {
        const char* name;
        Geometry geometry;
        uint32_t options;
        int32_t type;
        size_t size;
    };

    // Sizes are written as header, 4 bytes per part and bytes per point. The header grows from 44
    // by 16 for each range, and a point from 16 by 8 for each further value. A polyline with Z and
    // M thus takes 76 + 4 * 2 + 32 * 5 = 244 bytes. An empty point is no shorter than a filled
    // one: 4 + 16 = 20.
    const Case cases[] = {
        // P = 2, N = 5.
        {"polyline", Line(false, false), 0, 3, 44 + 4 * 2 + 16 * 5},
        {"polyline with M", Line(false, true), 0, 23, 60 + 4 * 2 + 24 * 5},
        {"polyline with Z and M", Line(true, true), 0, 13, 76 + 4 * 2 + 32 * 5},
        {"polyline with Z only takes the Z and M type", Line(true, false), 0, 13, 76 + 4 * 2 + 32 * 5},
        {"option 2048 writes the 2-D type", Line(true, true), kShapeExport2D, 3, 44 + 4 * 2 + 16 * 5},
        {"other option bits change nothing", Line(false, true), 1, 23, 60 + 4 * 2 + 24 * 5},
        // P = 2, N = 10.
        {"polygon", Rings(false, false), 0, 5, 44 + 4 * 2 + 16 * 10},
        {"polygon with M", Rings(false, true), 0, 25, 60 + 4 * 2 + 24 * 10},
        {"polygon with Z and M", Rings(true, true), 0, 15, 76 + 4 * 2 + 32 * 10},
        {"polygon exported 2-D", Rings(true, false), kShapeExport2D, 5, 44 + 4 * 2 + 16 * 10},
        // Empty geometries have P = N = 0.
        {"empty polyline", Make(Kind::Polyline, {}), 0, 3, 44},
        {"empty polyline with Z", Aware(Make(Kind::Polyline, {}), true, false), 0, 13, 76},
        {"empty polygon with M", Aware(Make(Kind::Polygon, {}), false, true), 0, 25, 60},
        // Parts without vertices are not written.
        {"empty parts left out", Make(Kind::Polyline, {{}, {XY(0, 0), XY(1, 1)}, {}}), 0, 3, 44 + 4 + 32},
        {"point", Point(XY(1, 2), false, false), 0, 1, 20},
        {"point with Z and M", Point(XY(1, 2), true, true), 0, 11, 36},
        {"point with M", Point(XY(1, 2), false, true), 0, 21, 28},
        {"empty point", Make(Kind::Point, {}), 0, 1, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t size = 0;
        // The size query and the real export must agree, since a caller may use the first to
        // provide the memory for the second.
        ASSERT_EQ(ShapeBufferSize(c.geometry, c.options, &size), S_OK);
        EXPECT_EQ(size, c.size);
        ShapeBuffer bytes;
        ASSERT_EQ(ExportShapeBuffer(c.geometry, c.options, &bytes), S_OK);
        // Stops here on a mismatch, because reading the type below does not check the length.
        ASSERT_EQ(bytes.size(), c.size);
        EXPECT_EQ(Int32At(bytes, 0), c.type);
    }
}

TEST(ShapeBuffer, WritesEachFieldAtItsOffset) {
    // Type 13: box, counts, starts, the points, then the z range and zs, then the m range and ms.
    ShapeBuffer zm;
    ASSERT_EQ(ExportShapeBuffer(Line(true, true), 0, &zm), S_OK);
    // The values of both parts in one run: points are stored one after another, and the part
    // starts alone tell where a part begins.
    const double xs[] = {1, 5, -1, 0, 3};
    const double ys[] = {2, 6, 0, 9, 3};
    const double zs[] = {3, 7, 0.5, -2, 1};
    const double ms[] = {4, 8, 10, 11, 12};
    // The box follows the type as xmin, ymin, xmax, ymax.
    EXPECT_EQ(DoubleAt(zm, 4), -1.0);
    EXPECT_EQ(DoubleAt(zm, 12), 0.0);
    EXPECT_EQ(DoubleAt(zm, 20), 5.0);
    EXPECT_EQ(DoubleAt(zm, 28), 9.0);
    EXPECT_EQ(Int32At(zm, 36), 2);
    EXPECT_EQ(Int32At(zm, 40), 5);
    // Part starts are point indices, not byte offsets. The second part begins at 2 because the
    // first has two points.
    EXPECT_EQ(Int32At(zm, 44), 0);
    EXPECT_EQ(Int32At(zm, 48), 2);
    // The points begin after the header and two starts, at 44 + 4 * 2 = 52. That puts the z block
    // at 52 + 80 = 132 and the m block at 132 + 16 + 40 = 188.
    const size_t xy = 52;
    const size_t z = xy + 16 * 5;
    const size_t m = z + 16 + 8 * 5;
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DoubleAt(zm, xy + 16 * i), xs[i]);
        EXPECT_EQ(DoubleAt(zm, xy + 16 * i + 8), ys[i]);
        EXPECT_EQ(DoubleAt(zm, z + 16 + 8 * i), zs[i]);
        EXPECT_EQ(DoubleAt(zm, m + 16 + 8 * i), ms[i]);
    }
    // The ranges cover both parts together: -2 and 7 for z, 4 and 12 for m.
    EXPECT_EQ(DoubleAt(zm, z), -2.0);
    EXPECT_EQ(DoubleAt(zm, z + 8), 7.0);
    EXPECT_EQ(DoubleAt(zm, m), 4.0);
    EXPECT_EQ(DoubleAt(zm, m + 8), 12.0);

    // Type 23: the m range follows the points directly.
    ShapeBuffer measured;
    ASSERT_EQ(ExportShapeBuffer(Line(false, true), 0, &measured), S_OK);
    // Without a z block the measures move up to offset 132. The last of them is at 132 + 16 + 32 =
    // 180, the final 8 bytes of a 188-byte buffer.
    EXPECT_EQ(DoubleAt(measured, z), 4.0);
    EXPECT_EQ(DoubleAt(measured, z + 8), 12.0);
    EXPECT_EQ(DoubleAt(measured, z + 16 + 8 * 4), 12.0);

    // A Z-aware geometry without M-awareness writes NaN measures; an empty one a NaN box.
    ShapeBuffer unmeasured;
    ASSERT_EQ(ExportShapeBuffer(Line(true, false), 0, &unmeasured), S_OK);
    // The vertices do hold measures, 4 for the first one, so NaN shows that the flag decides and
    // not the values.
    EXPECT_TRUE(std::isnan(DoubleAt(unmeasured, m)));
    EXPECT_TRUE(std::isnan(DoubleAt(unmeasured, m + 16)));
    ShapeBuffer empty;
    ASSERT_EQ(ExportShapeBuffer(Make(Kind::Polyline, {}), 0, &empty), S_OK);
    // Visits offsets 4, 12, 20 and 28, the four doubles of the box.
    for (size_t offset = 4; offset < 36; offset += 8) {
        EXPECT_TRUE(std::isnan(DoubleAt(empty, offset)));
    }
    EXPECT_EQ(Int32At(empty, 36), 0);
    EXPECT_EQ(Int32At(empty, 40), 0);
}

TEST(ShapeBuffer, ImportReadsBackWhatExportWrote) {
    struct Case {
        const char* name;
        Geometry geometry;
        uint32_t options;
        Kind kind;
        bool zAware;
        bool mAware;
        // The two flags above are what the imported geometry must claim, and these say whether the
        // values themselves must come back. Where they do not, NaN is expected.
        bool keepsZ;
        bool keepsM;
    };

    const Case cases[] = {
        {"polyline", Line(false, false), 0, Kind::Polyline, false, false, false, false},
        {"polyline with M", Line(false, true), 0, Kind::Polyline, false, true, false, true},
        {"polyline with Z and M", Line(true, true), 0, Kind::Polyline, true, true, true, true},
        {"polyline exported 2-D", Line(true, true), kShapeExport2D, Kind::Polyline, false, false, false,
         false},
        {"polygon with Z and M", Rings(true, true), 0, Kind::Polygon, true, true, true, true},
        {"polygon with M", Rings(false, true), 0, Kind::Polygon, false, true, false, true},
        {"point with Z and M", Point(XYZM(1, 2, 3, 4), true, true), 0, Kind::Point, true, true, true, true},
        {"point with M", Point(XYZM(1, 2, 3, 4), false, true), 0, Kind::Point, false, true, false, true},
        {"empty point", Make(Kind::Point, {}), 0, Kind::Point, false, false, false, false},
        {"empty polygon", Make(Kind::Polygon, {}), 0, Kind::Polygon, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeBuffer bytes;
        ASSERT_EQ(ExportShapeBuffer(c.geometry, c.options, &bytes), S_OK);
        Geometry imported;
        ASSERT_EQ(ImportShapeBuffer(bytes, &imported), S_OK);
        EXPECT_EQ(imported.kind, c.kind);
        EXPECT_EQ(imported.zAware, c.zAware);
        EXPECT_EQ(imported.mAware, c.mAware);
        // Stops on a mismatch because the loops index both geometries in step. For the empty point
        // this also requires that no part comes back, although the buffer has room for
        // coordinates.
        ASSERT_EQ(imported.parts.size(), c.geometry.parts.size());
        for (size_t p = 0; p < imported.parts.size(); ++p) {
            ASSERT_EQ(imported.parts[p].size(), c.geometry.parts[p].size());
            for (size_t i = 0; i < imported.parts[p].size(); ++i) {
                const Vertex& in = c.geometry.parts[p][i];
                const Vertex& out = imported.parts[p][i];
                EXPECT_EQ(out.x, in.x);
                EXPECT_EQ(out.y, in.y);
                // The layout has no field for ids, so an imported vertex gets 0.
                EXPECT_EQ(out.id, 0);
                if (c.keepsZ) {
                    EXPECT_EQ(out.z, in.z);
                } else {
                    // The vertices of Line and Rings have real z values, so NaN here means that z
                    // was left out of the buffer.
                    EXPECT_TRUE(std::isnan(out.z));
                }
                if (c.keepsM) {
                    EXPECT_EQ(out.m, in.m);
                } else {
                    EXPECT_TRUE(std::isnan(out.m));
                }
            }
        }
    }
}

TEST(ShapeBuffer, ImportRefusesMalformedBuffers) {
    struct Case {
        const char* name;
        Bytes bytes;
    };

    // Both buffers are sound until a byte is removed or added, so the length is the one thing
    // wrong with them.
    Bytes oneShort = Multipart(3, 1, 2, {0});
    oneShort.pop_back();
    Bytes oneLong = Multipart(13, 1, 2, {0});
    oneLong.push_back(0);
    // Each row breaks a rule. The M type with the 2-D size has 80 bytes where 60 + 4 + 24 * 2 =
    // 112 are due, and the point of type 11 has 28 instead of 36. With N = INT32_MAX the points
    // alone would need 16 * N bytes, which no longer fits 32 bits. Starts {0, 5} with N = 8 leave
    // 3 points for the second ring, and with N = 5 none.
    const Case cases[] = {
        // Too short to say anything.
        {"no bytes", {}},
        {"truncated type", {3, 0, 0}},
        {"truncated header", ByteBuilder().Int32(3).Doubles(4, 0.0).Int32(1).Take()},
        {"unknown type", Multipart(8, 1, 2, {0})},
        {"negative type", Multipart(-3, 1, 2, {0})},
        // The size must be exactly what the type, P and N require.
        {"one byte short", oneShort},
        {"one byte long", oneLong},
        {"M type with the 2-D size",
         ByteBuilder().Int32(23).Doubles(4, 0.0).Int32(1).Int32(2).Int32(0).Doubles(4, 0.0).Take()},
        {"N far beyond the bytes",
         ByteBuilder().Int32(3).Doubles(4, 0.0).Int32(1).Int32(INT32_MAX).Int32(0).Take()},
        {"point of the wrong size", ByteBuilder().Int32(11).Double(1).Double(2).Double(3).Take()},
        // Counts.
        {"P > N", Multipart(3, 3, 2, {0, 1, 1})},
        {"negative P", Multipart(3, -1, 2, {})},
        {"negative N", Multipart(3, 0, -2, {})},
        {"points without parts", Multipart(3, 0, 2, {})},
        // Part starts.
        {"first start not 0", Multipart(3, 2, 4, {1, 2})},
        {"negative first start", Multipart(3, 1, 2, {-1})},
        {"unordered starts", Multipart(3, 3, 6, {0, 4, 2})},
        {"repeated start", Multipart(3, 2, 4, {0, 0})},
        {"start at N", Multipart(3, 2, 4, {0, 4})},
        {"start beyond N", Multipart(23, 2, 4, {0, 9})},
        // Rings.
        {"ring of 3 points", Multipart(5, 1, 3, {0})},
        {"second ring of 3 points", Multipart(15, 2, 8, {0, 5})},
        {"empty second ring", Multipart(25, 2, 5, {0, 5})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with a known vertex, so a refused import can be seen to leave its output alone.
        Geometry geometry = Make(Kind::Polyline, {{XY(7, 7)}});
        EXPECT_EQ(ImportShapeBuffer(c.bytes, &geometry), E_INVALIDARG);
        ASSERT_EQ(geometry.parts.size(), 1u);
        EXPECT_EQ(geometry.parts[0][0].x, 7.0);
    }

    // The same shapes with sound counts are read.
    const Bytes sound[] = {Multipart(3, 2, 4, {0, 2}), Multipart(5, 1, 4, {0}), Multipart(15, 2, 9, {0, 5}),
                           Multipart(23, 1, 1, {0}), Multipart(13, 0, 0, {})};
    // These lie at or near the limits. A polyline part may have a single point, a ring needs four,
    // starts {0, 5} with N = 9 give rings of 5 and 4, and P = N = 0 is an empty geometry.
    for (const Bytes& bytes : sound) {
        Geometry geometry;
        EXPECT_EQ(ImportShapeBuffer(bytes, &geometry), S_OK);
    }
}

TEST(ShapeBuffer, ImportIgnoresTheStoredBox) {
    // A box that lies is not trusted: the geometry and the next export follow the points.
    Bytes bytes = ByteBuilder()
                      .Int32(3)
                      .Double(100)
                      .Double(100)
                      .Double(-100)
                      .Double(-100)
                      .Int32(1)
                      .Int32(2)
                      .Int32(0)
                      .Double(1)
                      .Double(2)
                      .Double(3)
                      .Double(4)
                      .Take();
    Geometry geometry;
    ASSERT_EQ(ImportShapeBuffer(bytes, &geometry), S_OK);
    // The points run from (1, 2) to (3, 4), so 1 and 4 cannot come from the stored bounds of 100
    // and -100.
    const platform::geom::Envelope box = platform::geom::QueryEnvelope(geometry);
    EXPECT_EQ(box.xmin, 1.0);
    EXPECT_EQ(box.ymax, 4.0);
    ShapeBuffer again;
    ASSERT_EQ(ExportShapeBuffer(geometry, 0, &again), S_OK);
    // Offsets 4 and 28 hold xmin and ymax, so the wrong box is not carried over into the new
    // buffer.
    EXPECT_EQ(DoubleAt(again, 4), 1.0);
    EXPECT_EQ(DoubleAt(again, 28), 4.0);
}

TEST(ShapeBuffer, ExportRefusesMultipointsAndShortBuffers) {
    const Geometry multipoint = Make(Kind::Multipoint, {{XY(0, 0), XY(1, 1)}});
    size_t size = 0;
    // The size query and the export both refuse the kind, so neither can be used to get around the
    // other.
    EXPECT_EQ(ShapeBufferSize(multipoint, 0, &size), E_INVALIDARG);
    ShapeBuffer buffer;
    EXPECT_EQ(ExportShapeBuffer(multipoint, 0, &buffer), E_INVALIDARG);

    const Geometry line = Line(false, false);
    // The line needs 44 + 8 + 80 = 132 bytes and gets one less. The filler makes a write visible.
    std::vector<uint8_t> bytes(44 + 8 + 80 - 1, 0xAB);
    size_t written = 0;
    EXPECT_EQ(ExportShapeBuffer(line, 0, bytes, &written), E_INVALIDARG);
    // A buffer begins with its type, 3 for this line, so the filler in byte 0 shows that writing
    // did not start.
    EXPECT_EQ(bytes[0], 0xAB);
    // One more byte makes the buffer exactly large enough, and the reported length must then be
    // all of it.
    bytes.push_back(0xAB);
    EXPECT_EQ(ExportShapeBuffer(line, 0, bytes, &written), S_OK);
    EXPECT_EQ(written, bytes.size());
}

}  // namespace
