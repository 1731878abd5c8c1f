#pragma once

// The location of a line or polygon on the network: the junctions it covers (ascending EIDs, each once) and
// the edge portions it covers (by EID, then direction, then start; positions in the directed element's
// coordinates, 0 <= from <= to <= 1). It is located when it covers anything. Line-and-polygon location rows
// keep it in their BLOB field "Locations" in the little-endian layout of EncodeLocationRanges. One thread at
// a time.

#include <cstdint>
#include <span>

#include "host/core/HostObject.h"
#include "host/core/storage.h"
#include "host/interfaces/traversal.h"
#include "platform/com/interfaces.h"

namespace host {

struct EdgeRange {
    LONG eid = 0;
    LONG direction = EdgeDirection::kAlong;
    double from = 0.0;
    double to = 1.0;

    bool operator==(const EdgeRange&) const noexcept = default;
};

struct LocationRangesValues {
    Vector<LONG> junctions;
    Vector<EdgeRange> edges;

    bool IsLocated() const noexcept { return !junctions.empty() || !edges.empty(); }

    bool operator==(const LocationRangesValues&) const noexcept = default;

    // Inserts in order; a junction already present is not added twice (throws std::bad_alloc).
    void AddJunction(LONG eid);
    void AddEdgeRange(const EdgeRange& range);
};

// The BLOB layout: u32 version (1), u32 junction count J, J x i32 junction EIDs, u32 range count R,
// R x {i32 eid, i32 direction, f64 from, f64 to}, i32 located flag (1 or 0); little-endian, no padding.
inline constexpr uint32_t kLocationsBlobVersion = 1;

// values in the BLOB layout (throws std::bad_alloc).
Vector<uint8_t> EncodeLocationRanges(const LocationRangesValues& values);

// The values of a BLOB into *values. E_FAIL with *error for a blob that is truncated, too long, of another
// version, or holds an invalid EID, direction, position or located flag; E_OUTOFMEMORY.
HRESULT DecodeLocationRanges(std::span<const uint8_t> bytes,
                             LocationRangesValues* values,
                             const char16_t** error) noexcept;

// The values of any location ranges object (throws std::bad_alloc; other failures returned).
HRESULT ReadLocationRanges(ILocationRanges* ranges, LocationRangesValues* values);

// A new location ranges object holding values into *ranges; raised E_OUTOFMEMORY when it cannot be made.
HRESULT MakeLocationRanges(LocationRangesValues values, ILocationRanges** ranges) noexcept;

class LocationRanges final : public HostObject<LocationRanges, ILocationRanges, IClone> {
public:
    LocationRanges() noexcept = default;
    ~LocationRanges() = default;

    const LocationRangesValues& Values() const noexcept { return values_; }

    void SetValues(LocationRangesValues values) noexcept { values_ = std::move(values); }

    // ILocationRanges: an EID below 1, a direction other than 1 or 2, or positions outside
    // 0 <= from <= to <= 1 are E_INVALIDARG.
    HRESULT get_JunctionCount(LONG* count) noexcept override;
    HRESULT AddJunction(LONG eid) noexcept override;
    HRESULT get_Junction(LONG index, LONG* eid) noexcept override;
    HRESULT get_EdgeRangeCount(LONG* count) noexcept override;
    HRESULT AddEdgeRange(LONG eid, LONG direction, double from, double to) noexcept override;
    HRESULT get_EdgeRange(LONG index, LONG* eid, LONG* direction, double* from, double* to) noexcept override;
    HRESULT get_IsLocated(VARIANT_BOOL* located) noexcept override;

    // IClone: Assign and IsEqual take any location ranges object.
    HRESULT Clone(IClone** clone) noexcept override;
    HRESULT Assign(IClone* source) noexcept override;
    HRESULT IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept override;
    HRESULT IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept override;

private:
    LocationRangesValues values_;
};

}  // namespace host
