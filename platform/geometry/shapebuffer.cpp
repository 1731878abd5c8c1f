/*
 * Converts geometries to and from the packed shape buffer. On export, ShapeBufferSize picks a
 * layout through ExportLayout, refuses counts and sizes past 32 bits and gives the byte count;
 * ExportShapeBuffer then checks the room and lets WritePoint or WriteMultipart fill it front to
 * back. On import, LayoutOf turns the type code into the same Layout, and ImportPoint or
 * ImportMultipart checks sizes, counts and part starts before building a geometry, which reaches
 * the caller only when complete. Sizing and writing share the Layout and must agree byte for byte,
 * because ByteWriter checks no bounds.
 */
#include "platform/geometry/shapebuffer.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

namespace platform::geom {

// ByteWriter and the Read functions copy object bytes with memcpy and never swap them, so the
// packed form comes out little-endian only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "shape buffers are written in the native byte order");

namespace {

// Fixed byte counts of the multipart layout: type, box, P and N; then each range (min and max).
constexpr size_t kMultipartHeaderSize = 4 + 32 + 4 + 4;
constexpr size_t kRangeSize = 16;
// The smallest ring that encloses anything: three corners and the closing vertex.
constexpr size_t kMinRingPoints = 4;

// What a shape type holds.
struct Layout {
    Kind kind;
    // Set only together with hasM: neither LayoutOf nor ExportLayout yields Z without M, and
    // TypeOf relies on that.
    bool hasZ;
    bool hasM;
};

bool LayoutOf(int32_t type, Layout* layout) noexcept {
    switch (type) {
        case kShapePoint:
            *layout = {Kind::Point, false, false};
            return true;
        case kShapePolyline:
            *layout = {Kind::Polyline, false, false};
            return true;
        case kShapePolygon:
            *layout = {Kind::Polygon, false, false};
            return true;
        case kShapePointZM:
            *layout = {Kind::Point, true, true};
            return true;
        case kShapePolylineZM:
            *layout = {Kind::Polyline, true, true};
            return true;
        case kShapePolygonZM:
            *layout = {Kind::Polygon, true, true};
            return true;
        case kShapePointM:
            *layout = {Kind::Point, false, true};
            return true;
        case kShapePolylineM:
            *layout = {Kind::Polyline, false, true};
            return true;
        case kShapePolygonM:
            *layout = {Kind::Polygon, false, true};
            return true;
        default:
            return false;
    }
}

// The inverse of LayoutOf. Adding 10 selects the Z-and-M type and 20 the M-only type, so a polygon
// (5) becomes 15 or 25. Z is tested first because a layout with Z also has M.
int32_t TypeOf(const Layout& layout) noexcept {
    const int32_t base = layout.kind == Kind::Point      ? kShapePoint
                         : layout.kind == Kind::Polyline ? kShapePolyline
                                                         : kShapePolygon;
    if (layout.hasZ) {
        return base + 10;
    }
    return layout.hasM ? base + 20 : base;
}

// The layout a geometry is exported in; false for a multipoint.
bool ExportLayout(const Geometry& geometry, uint32_t options, Layout* layout) noexcept {
    if (geometry.kind == Kind::Multipoint) {
        return false;
    }
    layout->kind = geometry.kind;
    const bool plain = (options & kShapeExport2D) != 0;
    layout->hasZ = !plain && geometry.zAware;
    // Z-awareness alone turns M on, as there is no type code for Z without M; the writers then
    // fill the measures with NaN.
    layout->hasM = !plain && (geometry.zAware || geometry.mAware);
    return true;
}

// Type and x, y take 20 bytes; M makes it 28, Z and M 36.
uint64_t PointSize(const Layout& layout) noexcept {
    return 4 + 16 + (layout.hasZ ? 8 : 0) + (layout.hasM ? 8 : 0);
}

// Never overflows for 32-bit counts.
uint64_t MultipartSize(const Layout& layout, uint64_t parts, uint64_t points) noexcept {
    // The arithmetic is 64-bit because the parameters are. One ring of 4 points takes 44 + 4 + 64
    // = 112 bytes in 2-D; Z and M add 16 + 32 each, giving 208.
    uint64_t size = kMultipartHeaderSize + 4 * parts + 16 * points;
    if (layout.hasZ) {
        size += kRangeSize + 8 * points;
    }
    if (layout.hasM) {
        size += kRangeSize + 8 * points;
    }
    return size;
}

// Sizing and writing must both count parts this way. An empty part would otherwise get a start
// equal to the next one's, which ImportMultipart refuses.
size_t NonEmptyPartCount(const Geometry& geometry) noexcept {
    size_t count = 0;
    for (const Path& part : geometry.parts) {
        count += part.empty() ? 0 : 1;
    }
    return count;
}

// Skips leading empty parts, so a point geometry counts as empty only when no part holds a vertex.
// The pointer refers into the geometry and lives no longer than its parts.
const Vertex* FirstVertex(const Geometry& geometry) noexcept {
    for (const Path& part : geometry.parts) {
        if (!part.empty()) {
            return &part.front();
        }
    }
    return nullptr;
}

// Sequential little-endian writes into a buffer whose size has been checked.
class ByteWriter {
public:
    explicit ByteWriter(uint8_t* bytes) noexcept : next_(bytes) {}

    void Int32(int32_t value) noexcept { Put(&value, sizeof value); }

    void Double(double value) noexcept { Put(&value, sizeof value); }

private:
    void Put(const void* value, size_t size) noexcept {
        // The packed fields need not be aligned for their type (x sits at offset 4), so the bytes
        // are copied instead of stored through a typed pointer.
        std::memcpy(next_, value, size);
        next_ += size;
    }

    uint8_t* next_;
};

// Reads at byte offsets that the caller has checked against the buffer's size.
int32_t ReadInt32(std::span<const uint8_t> bytes, size_t offset) noexcept {
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

double ReadDouble(std::span<const uint8_t> bytes, size_t offset) noexcept {
    double value = 0.0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// The smallest and largest value that is not NaN, both NaN when there is none.
class Range {
public:
    void Add(double value) noexcept {
        if (std::isnan(value)) {
            return;
        }
        // The NaN test lets the first real value in, since a comparison with NaN is false. Adding
        // 3, NaN, 1 leaves a minimum of 1 and a maximum of 3.
        if (std::isnan(min_) || value < min_) {
            min_ = value;
        }
        if (std::isnan(max_) || value > max_) {
            max_ = value;
        }
    }

    double Min() const noexcept { return min_; }

    double Max() const noexcept { return max_; }

private:
    double min_ = kNaN;
    double max_ = kNaN;
};

void WritePoint(const Geometry& geometry, const Layout& layout, ByteWriter* writer) noexcept {
    const Vertex* vertex = FirstVertex(geometry);
    // Stands in when there is no vertex, so an empty point still fills the full size that
    // PointSize announced.
    const Vertex empty;
    const Vertex& point = vertex ? *vertex : empty;
    writer->Int32(TypeOf(layout));
    writer->Double(point.x);
    writer->Double(point.y);
    if (layout.hasZ) {
        writer->Double(point.z);
    }
    if (layout.hasM) {
        // A stored m is not exported unless the geometry says its measures count.
        writer->Double(geometry.mAware ? point.m : kNaN);
    }
}

void WriteMultipart(const Geometry& geometry, const Layout& layout, ByteWriter* writer) noexcept {
    const Envelope box = QueryEnvelope(geometry);
    writer->Int32(TypeOf(layout));
    writer->Double(box.xmin);
    writer->Double(box.ymin);
    writer->Double(box.xmax);
    writer->Double(box.ymax);
    // The narrowing casts here and for the starts hold because ShapeBufferSize has already refused
    // more than INT32_MAX points, and there are never more non-empty parts than points.
    writer->Int32(static_cast<int32_t>(NonEmptyPartCount(geometry)));
    writer->Int32(static_cast<int32_t>(PointCount(geometry)));
    int32_t start = 0;
    for (const Path& part : geometry.parts) {
        if (!part.empty()) {
            // A start is the number of points in the parts before it. Parts of 4, 0 and 5 points
            // give P = 2, N = 9 and the starts 0 and 4.
            writer->Int32(start);
            start += static_cast<int32_t>(part.size());
        }
    }
    for (const Path& part : geometry.parts) {
        for (const Vertex& vertex : part) {
            writer->Double(vertex.x);
            writer->Double(vertex.y);
        }
    }
    if (layout.hasZ) {
        Range range;
        for (const Path& part : geometry.parts) {
            for (const Vertex& vertex : part) {
                range.Add(vertex.z);
            }
        }
        // The range precedes its values in the buffer, so the vertices are walked twice: once to
        // find the range, once to write them.
        writer->Double(range.Min());
        writer->Double(range.Max());
        for (const Path& part : geometry.parts) {
            for (const Vertex& vertex : part) {
                writer->Double(vertex.z);
            }
        }
    }
    if (layout.hasM) {
        // A Z-aware geometry without M-awareness has the Z-and-M layout with NaN measures.
        const bool measured = geometry.mAware;
        Range range;
        for (const Path& part : geometry.parts) {
            for (const Vertex& vertex : part) {
                range.Add(measured ? vertex.m : kNaN);
            }
        }
        writer->Double(range.Min());
        writer->Double(range.Max());
        for (const Path& part : geometry.parts) {
            for (const Vertex& vertex : part) {
                writer->Double(measured ? vertex.m : kNaN);
            }
        }
    }
}

HRESULT ImportPoint(std::span<const uint8_t> bytes, const Layout& layout, Geometry* geometry) noexcept {
    // An exact match, so trailing bytes are refused as well as missing ones; the fixed offsets
    // below rely on it.
    if (bytes.size() != PointSize(layout)) {
        return E_INVALIDARG;
    }
    Vertex point{.x = ReadDouble(bytes, 4), .y = ReadDouble(bytes, 12)};
    size_t offset = 20;
    if (layout.hasZ) {
        point.z = ReadDouble(bytes, offset);
        offset += 8;
    }
    if (layout.hasM) {
        point.m = ReadDouble(bytes, offset);
    }
    Geometry result{.kind = Kind::Point, .zAware = layout.hasZ, .mAware = layout.hasM};
    // Only a point with both coordinates NaN becomes a geometry without parts; with one NaN the
    // vertex is kept.
    if (!std::isnan(point.x) || !std::isnan(point.y)) {
        try {
            result.parts.emplace_back(1, point);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    *geometry = std::move(result);
    return S_OK;
}

HRESULT ImportMultipart(std::span<const uint8_t> bytes, const Layout& layout, Geometry* geometry) noexcept {
    if (bytes.size() < kMultipartHeaderSize) {
        return E_INVALIDARG;
    }
    const int32_t partCount = ReadInt32(bytes, 36);
    const int32_t pointCount = ReadInt32(bytes, 40);
    // A negative N is caught too, being less than a P that is at least 0. P = 3 with N = 2 is
    // refused, as is P = 0 with N = 5.
    if (partCount < 0 || pointCount < partCount || (partCount == 0) != (pointCount == 0)) {
        return E_INVALIDARG;
    }
    const size_t parts = static_cast<size_t>(partCount);
    const size_t points = static_cast<size_t>(pointCount);
    // Ties P and N to the bytes really present. Every later read stays inside the buffer, and the
    // allocations below stay in proportion to the input.
    if (bytes.size() != MultipartSize(layout, parts, points)) {
        return E_INVALIDARG;
    }
    const size_t startsOffset = kMultipartHeaderSize;
    const size_t minPartPoints = layout.kind == Kind::Polygon ? kMinRingPoints : 1;
    for (size_t i = 0; i < parts; ++i) {
        const int32_t start = ReadInt32(bytes, startsOffset + 4 * i);
        // A part ends where the next one starts, the last at N. For a polygon with N = 9, starts 0
        // and 4 give rings of 4 and 5 points and pass; starts 0 and 6 leave 3 for the second and
        // fail. The 64-bit end keeps the subtraction from overflowing on extreme starts.
        const int64_t end = i + 1 < parts ? ReadInt32(bytes, startsOffset + 4 * (i + 1)) : pointCount;
        if (i == 0 && start != 0) {
            return E_INVALIDARG;
        }
        // Also refuses a start at or beyond N, since the following start (or N) must lie minPartPoints
        // further.
        if (end - start < static_cast<int64_t>(minPartPoints)) {
            return E_INVALIDARG;
        }
    }

    // The arrays follow one another, each Z or M array after its range. With P = 1, N = 4, Z and
    // M, xy begins at 48, z at 48 + 64 + 16 = 128 and m at 128 + 32 + 16 = 176, ending at 208.
    // Without Z, zOffset is not used and the M range directly follows xy.
    const size_t xyOffset = startsOffset + 4 * parts;
    const size_t zOffset = xyOffset + 16 * points + kRangeSize;
    const size_t mOffset = (layout.hasZ ? zOffset + 8 * points : xyOffset + 16 * points) + kRangeSize;
    Geometry result{.kind = layout.kind, .zAware = layout.hasZ, .mAware = layout.hasM};
    try {
        result.parts.reserve(parts);
        // Runs on across the parts and is never reset: after one part it already stands at the
        // next part's start. The ascending starts checked above keep end - index from wrapping.
        size_t index = 0;
        for (size_t i = 0; i < parts; ++i) {
            const size_t end =
                i + 1 < parts ? static_cast<size_t>(ReadInt32(bytes, startsOffset + 4 * (i + 1))) : points;
            Path path;
            path.reserve(end - index);
            for (; index < end; ++index) {
                Vertex vertex{.x = ReadDouble(bytes, xyOffset + 16 * index),
                              .y = ReadDouble(bytes, xyOffset + 16 * index + 8)};
                if (layout.hasZ) {
                    vertex.z = ReadDouble(bytes, zOffset + 8 * index);
                }
                if (layout.hasM) {
                    vertex.m = ReadDouble(bytes, mOffset + 8 * index);
                }
                path.push_back(vertex);
            }
            result.parts.push_back(std::move(path));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    *geometry = std::move(result);
    return S_OK;
}

}  // namespace

HRESULT ShapeBufferSize(const Geometry& geometry, uint32_t options, size_t* size) noexcept {
    Layout layout{};
    if (!ExportLayout(geometry, options, &layout)) {
        return E_INVALIDARG;
    }
    if (layout.kind == Kind::Point) {
        *size = static_cast<size_t>(PointSize(layout));
        return S_OK;
    }
    const size_t points = PointCount(geometry);
    // Counts past 32 bits cannot be written; checked before the size computation so it cannot overflow.
    if (points > size_t{INT32_MAX}) {
        return E_INVALIDARG;
    }
    const uint64_t bytes = MultipartSize(layout, NonEmptyPartCount(geometry), points);
    // The byte limit bites long before the count limit. A 2-D polyline of one part may have
    // 134217724 points (2147483632 bytes); one more makes 2147483648 and is refused.
    if (bytes > uint64_t{INT32_MAX}) {
        return E_INVALIDARG;
    }
    *size = static_cast<size_t>(bytes);
    return S_OK;
}

HRESULT ExportShapeBuffer(const Geometry& geometry,
                          uint32_t options,
                          std::span<uint8_t> bytes,
                          size_t* written) noexcept {
    size_t size = 0;
    if (const HRESULT hr = ShapeBufferSize(geometry, options, &size); FAILED(hr)) {
        return hr;
    }
    // A larger span is accepted; the bytes past size are left alone, and written tells the caller
    // where the buffer ends.
    if (bytes.size() < size) {
        return E_INVALIDARG;
    }
    // The result can be dropped because ShapeBufferSize has just made the same call with the same
    // arguments and succeeded.
    Layout layout{};
    (void)ExportLayout(geometry, options, &layout);
    ByteWriter writer(bytes.data());
    if (layout.kind == Kind::Point) {
        WritePoint(geometry, layout, &writer);
    } else {
        WriteMultipart(geometry, layout, &writer);
    }
    *written = size;
    return S_OK;
}

HRESULT ExportShapeBuffer(const Geometry& geometry, uint32_t options, ShapeBuffer* buffer) noexcept {
    size_t size = 0;
    if (const HRESULT hr = ShapeBufferSize(geometry, options, &size); FAILED(hr)) {
        return hr;
    }
    // Filled locally and moved out at the end, so the caller's buffer keeps its content on
    // failure.
    ShapeBuffer bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    size_t written = 0;
    if (const HRESULT hr = ExportShapeBuffer(geometry, options, bytes, &written); FAILED(hr)) {
        return hr;
    }
    *buffer = std::move(bytes);
    return S_OK;
}

HRESULT ImportShapeBuffer(std::span<const uint8_t> bytes, Geometry* geometry) noexcept {
    // The type code must be readable before anything else; each import function then checks the
    // size its layout requires.
    if (bytes.size() < 4) {
        return E_INVALIDARG;
    }
    Layout layout{};
    if (!LayoutOf(ReadInt32(bytes, 0), &layout)) {
        return E_INVALIDARG;
    }
    if (layout.kind == Kind::Point) {
        return ImportPoint(bytes, layout, geometry);
    }
    return ImportMultipart(bytes, layout, geometry);
}

}  // namespace platform::geom
