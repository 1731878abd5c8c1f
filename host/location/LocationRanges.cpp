/*
 * Holds the junctions and edge ranges of a line or polygon location in sorted order and converts
 * them to and from a flat byte value. The add methods check their input, then leave sorting to
 * LocationRangesValues. The decoder tests the same rules, and the order too, on stored bytes.
 * Assign and IsEqual read the other object through ILocationRanges and rebuild a sorted set from
 * it. Decoding and reading both fill a local set and move it out at the end, so a failure leaves
 * the caller's values as they were.
 */
#include "host/location/LocationRanges.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "host/core/ClassRegistrar.h"
#include "host/core/answers.h"
#include "host/core/clone_support.h"
#include "host/core/errors.h"
#include "host/core/operations.h"
#include "host/interfaces/host_guids.h"

namespace host {

namespace {

// Append and BlobReader copy the memory of each number as it is, so the machine's byte order
// becomes the byte order of the stored value.
static_assert(std::endian::native == std::endian::little, "the Locations BLOB is written in native order");

const ClassRegistrar kRegistrar({CLSID_LocationRanges, &CreateInstance<LocationRanges>});

// Encoded bytes per entry. They must match what EncodeLocationRanges appends, because the decoder
// divides the bytes left by them to test a count: a range is two 4-byte integers and two doubles,
// 24 bytes.
constexpr size_t kJunctionSize = 4;
constexpr size_t kEdgeRangeSize = 4 + 4 + 8 + 8;

// A NaN bound fails these comparisons and is refused. from == to passes, so a range may be a
// single point.
bool ValidEdgeRange(const EdgeRange& range) noexcept {
    return range.eid >= 1 &&
           (range.direction == EdgeDirection::kAlong || range.direction == EdgeDirection::kAgainst) &&
           range.from >= 0.0 && range.from <= range.to && range.to <= 1.0;
}

// The end of the range takes no part: [0.2, 0.5] and [0.2, 0.9] on the same directed edge count as
// equal in order. Bounds must be checked for NaN beforehand, since NaN would break the ordering
// that the binary search relies on.
bool EdgeRangeBefore(const EdgeRange& left, const EdgeRange& right) noexcept {
    if (left.eid != right.eid) {
        return left.eid < right.eid;
    }
    if (left.direction != right.direction) {
        return left.direction < right.direction;
    }
    return left.from < right.from;
}

// Callers name T explicitly, which fixes the stored width whatever the type of the argument.
template <typename T>
void Append(Vector<uint8_t>& bytes, T value) {
    uint8_t raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    bytes.insert(bytes.end(), raw, raw + sizeof(T));
}

// Reads the blob front to back; every read checks what is left first.
class BlobReader {
public:
    explicit BlobReader(std::span<const uint8_t> bytes) noexcept : bytes_(bytes) {}

    // A failed read changes neither the output nor the position.
    template <typename T>
    bool Read(T* value) noexcept {
        if (bytes_.size() < sizeof(T)) {
            return false;
        }
        std::memcpy(value, bytes_.data(), sizeof(T));
        bytes_ = bytes_.subspan(sizeof(T));
        return true;
    }

    size_t Left() const noexcept { return bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace

// Keeps the list ascending and free of duplicates. With {3, 7}, adding 5 finds the place of 7 and
// gives {3, 5, 7}; adding 7 again changes nothing. The EID is not checked here, so callers do that
// first.
void LocationRangesValues::AddJunction(LONG eid) {
    const auto at = std::lower_bound(junctions.begin(), junctions.end(), eid);
    if (at == junctions.end() || *at != eid) {
        junctions.insert(at, eid);
    }
}

// Overlapping or identical ranges are kept side by side, not merged. The range must already have
// passed ValidEdgeRange.
void LocationRangesValues::AddEdgeRange(const EdgeRange& range) {
    // After every range that does not sort after it, so equal ranges keep their insertion order.
    const auto at = std::upper_bound(edges.begin(), edges.end(), range, EdgeRangeBefore);
    edges.insert(at, range);
}

// Layout: version, junction count, EIDs, range count, ranges, located flag. The reserved size is
// exact: an empty set takes 16 bytes, two junctions and one range take 16 + 8 + 24 = 48. Both
// lists must be in order, or the decoder will refuse the result.
Vector<uint8_t> EncodeLocationRanges(const LocationRangesValues& values) {
    Vector<uint8_t> bytes;
    bytes.reserve(4 + 4 + values.junctions.size() * kJunctionSize + 4 + values.edges.size() * kEdgeRangeSize +
                  4);
    Append<uint32_t>(bytes, kLocationsBlobVersion);
    Append<uint32_t>(bytes, static_cast<uint32_t>(values.junctions.size()));
    for (const LONG eid : values.junctions) {
        Append<int32_t>(bytes, eid);
    }
    Append<uint32_t>(bytes, static_cast<uint32_t>(values.edges.size()));
    for (const EdgeRange& range : values.edges) {
        Append<int32_t>(bytes, range.eid);
        Append<int32_t>(bytes, range.direction);
        Append<double>(bytes, range.from);
        Append<double>(bytes, range.to);
    }
    Append<int32_t>(bytes, values.IsLocated() ? 1 : 0);
    return bytes;
}

// On E_FAIL, error points to a constant text that the caller must not free; on E_OUTOFMEMORY it
// stays null. The version is tested before anything else is interpreted, as the rest of the layout
// depends on it.
HRESULT DecodeLocationRanges(std::span<const uint8_t> bytes,
                             LocationRangesValues* values,
                             const char16_t** error) noexcept {
    *error = nullptr;
    BlobReader reader(bytes);
    uint32_t version = 0;
    if (!reader.Read(&version)) {
        *error = u"The Locations value is truncated.";
        return E_FAIL;
    }
    if (version != kLocationsBlobVersion) {
        *error = u"The Locations value has an unknown version.";
        return E_FAIL;
    }
    try {
        LocationRangesValues read;
        uint32_t junctionCount = 0;
        // Dividing avoids the overflow that multiplying a large count could cause, and it limits
        // the reserve below to what the data can hold: 10 bytes left allow 10 / 4 = 2 junctions.
        // It also means the reads in the loop cannot run short, so their results are dropped.
        if (!reader.Read(&junctionCount) || junctionCount > reader.Left() / kJunctionSize) {
            *error = u"The Locations value is truncated.";
            return E_FAIL;
        }
        read.junctions.reserve(junctionCount);
        for (uint32_t i = 0; i < junctionCount; ++i) {
            int32_t eid = 0;
            (void)reader.Read(&eid);
            if (eid < 1 || (!read.junctions.empty() && eid <= read.junctions.back())) {
                *error = u"The Locations value holds an invalid or unordered junction.";
                return E_FAIL;
            }
            read.junctions.push_back(eid);
        }
        uint32_t rangeCount = 0;
        // The same bound for ranges. It does not count the flag that follows: one range with
        // exactly 24 bytes left passes here and fails at the flag.
        if (!reader.Read(&rangeCount) || rangeCount > reader.Left() / kEdgeRangeSize) {
            *error = u"The Locations value is truncated.";
            return E_FAIL;
        }
        read.edges.reserve(rangeCount);
        for (uint32_t i = 0; i < rangeCount; ++i) {
            EdgeRange range;
            (void)reader.Read(&range.eid);
            (void)reader.Read(&range.direction);
            (void)reader.Read(&range.from);
            (void)reader.Read(&range.to);
            // Only a range sorting before its predecessor is out of order. Ranges with equal keys
            // pass, unlike repeated junctions, because AddEdgeRange stores them too.
            if (!ValidEdgeRange(range) ||
                (!read.edges.empty() && EdgeRangeBefore(range, read.edges.back()))) {
                *error = u"The Locations value holds an invalid or unordered edge range.";
                return E_FAIL;
            }
            read.edges.push_back(range);
        }
        int32_t located = 0;
        if (!reader.Read(&located)) {
            *error = u"The Locations value is truncated.";
            return E_FAIL;
        }
        // The flag is redundant and serves as a consistency check; it is compared with the decoded
        // contents and not stored.
        if (located != (read.IsLocated() ? 1 : 0)) {
            *error = u"The Locations value has a located flag that does not match its contents.";
            return E_FAIL;
        }
        // With counts, order and flag already checked, refusing extra bytes means that an accepted
        // value encodes back to the same bytes.
        if (reader.Left() != 0) {
            *error = u"The Locations value has bytes after its end.";
            return E_FAIL;
        }
        *values = std::move(read);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Relies on nothing about the order the source reports: the add calls sort again and drop repeated
// junctions. Failures of the source are returned unchanged. Allocation may throw, so noexcept
// callers run this inside Guarded.
HRESULT ReadLocationRanges(ILocationRanges* ranges, LocationRangesValues* values) {
    LocationRangesValues read;
    LONG count = 0;
    if (const HRESULT hr = ranges->get_JunctionCount(&count); FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        LONG eid = 0;
        if (const HRESULT hr = ranges->get_Junction(i, &eid); FAILED(hr)) {
            return hr;
        }
        if (eid < 1) {
            return RaiseError(E_INVALIDARG, ILocationRanges::kIid, u"A junction EID must be at least 1.");
        }
        read.AddJunction(eid);
    }
    if (const HRESULT hr = ranges->get_EdgeRangeCount(&count); FAILED(hr)) {
        return hr;
    }
    for (LONG i = 0; i < count; ++i) {
        EdgeRange range;
        if (const HRESULT hr = ranges->get_EdgeRange(i, &range.eid, &range.direction, &range.from, &range.to);
            FAILED(hr)) {
            return hr;
        }
        if (!ValidEdgeRange(range)) {
            return RaiseError(E_INVALIDARG, ILocationRanges::kIid, u"An edge range is invalid.");
        }
        read.AddEdgeRange(range);
    }
    *values = std::move(read);
    return S_OK;
}

// The values are taken over without a check, so they must already be valid and sorted. On success
// the caller owns the one reference released by Detach; on failure the output is null.
HRESULT MakeLocationRanges(LocationRangesValues values, ILocationRanges** ranges) noexcept {
    *ranges = nullptr;
    ComPtr<LocationRanges> made = LocationRanges::Make();
    if (!made) {
        return RaiseOutOfMemory(ILocationRanges::kIid);
    }
    made->SetValues(std::move(values));
    *ranges = static_cast<ILocationRanges*>(made.Detach());
    return S_OK;
}

HRESULT LocationRanges::get_JunctionCount(LONG* count) noexcept {
    return AnswerValue<"ILocationRanges.get_JunctionCount", ILocationRanges>(
        count, static_cast<LONG>(values_.junctions.size()));
}

HRESULT LocationRanges::AddJunction(LONG eid) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocationRanges.AddJunction">(); FAILED(hr)) {
        return hr;
    }
    if (eid < 1) {
        return Fail(E_INVALIDARG, u"A junction EID must be at least 1.");
    }
    // The insertion can allocate and throw, which must not leave a noexcept method.
    return Guarded(ILocationRanges::kIid, [&] {
        values_.AddJunction(eid);
        return S_OK;
    });
}

// The index is a place in sorted order, not in order of addition, so adding can shift it: in {3,
// 7} index 1 is 7, and after adding 5 it is 5.
HRESULT LocationRanges::get_Junction(LONG index, LONG* eid) noexcept {
    if (const HRESULT hr = EnterChecked<"ILocationRanges.get_Junction", ILocationRanges>(eid); FAILED(hr)) {
        return hr;
    }
    if (index < 0 || static_cast<size_t>(index) >= values_.junctions.size()) {
        return Fail(E_INVALIDARG, u"Junction index out of range.");
    }
    *eid = values_.junctions[static_cast<size_t>(index)];
    return S_OK;
}

HRESULT LocationRanges::get_EdgeRangeCount(LONG* count) noexcept {
    return AnswerValue<"ILocationRanges.get_EdgeRangeCount", ILocationRanges>(
        count, static_cast<LONG>(values_.edges.size()));
}

HRESULT LocationRanges::AddEdgeRange(LONG eid, LONG direction, double from, double to) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocationRanges.AddEdgeRange">(); FAILED(hr)) {
        return hr;
    }
    const EdgeRange range{eid, direction, from, to};
    if (!ValidEdgeRange(range)) {
        return Fail(E_INVALIDARG,
                    u"An edge range needs an EID of at least 1, direction 1 or 2 and 0 <= from <= to <= 1.");
    }
    return Guarded(ILocationRanges::kIid, [&] {
        values_.AddEdgeRange(range);
        return S_OK;
    });
}

HRESULT LocationRanges::get_EdgeRange(
    LONG index, LONG* eid, LONG* direction, double* from, double* to) noexcept {
    if (const HRESULT hr = EnterOperation<"ILocationRanges.get_EdgeRange">(); FAILED(hr)) {
        return hr;
    }
    if (!eid || !direction || !from || !to) {
        return NullPointer();
    }
    if (index < 0 || static_cast<size_t>(index) >= values_.edges.size()) {
        return Fail(E_INVALIDARG, u"Edge range index out of range.");
    }
    // Outputs are written only after every check has passed, so a failed call leaves all four
    // untouched.
    const EdgeRange& range = values_.edges[static_cast<size_t>(index)];
    *eid = range.eid;
    *direction = range.direction;
    *from = range.from;
    *to = range.to;
    return S_OK;
}

HRESULT LocationRanges::get_IsLocated(VARIANT_BOOL* located) noexcept {
    return AnswerValue<"ILocationRanges.get_IsLocated", ILocationRanges>(
        located, values_.IsLocated() ? VARIANT_TRUE : VARIANT_FALSE);
}

HRESULT LocationRanges::Clone(IClone** clone) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Clone", IClone>(clone); FAILED(hr)) {
        return hr;
    }
    *clone = nullptr;
    return Guarded(IClone::kIid, [&] {
        ComPtr<LocationRanges> copy = Make();
        if (!copy) {
            return RaiseOutOfMemory(IClone::kIid);
        }
        // If this copy throws, the smart pointer releases the new object and the output stays
        // null.
        copy->values_ = values_;
        *clone = static_cast<IClone*>(copy.Detach());
        return S_OK;
    });
}

HRESULT LocationRanges::Assign(IClone* source) noexcept {
    if (const HRESULT hr = EnterChecked<"IClone.Assign", IClone>(source); FAILED(hr)) {
        return hr;
    }
    ComPtr<ILocationRanges> other;
    if (FAILED(source->QueryInterface(IID_PPV_ARGS(other.GetAddressOf())))) {
        return Fail<IClone>(E_INVALIDARG, u"The source is not a location ranges object.");
    }
    return Guarded(IClone::kIid, [&] {
        LocationRangesValues values;
        if (const HRESULT hr = ReadLocationRanges(other.Get(), &values); FAILED(hr)) {
            return hr;
        }
        // Replaced only after the whole source has been read, so a failed read keeps the old
        // contents and assigning an object to itself works.
        values_ = std::move(values);
        return S_OK;
    });
}

HRESULT LocationRanges::IsEqual(IClone* other, VARIANT_BOOL* equal) noexcept {
    if (const HRESULT hr = EnterOperation<"IClone.IsEqual">(); FAILED(hr)) {
        return hr;
    }
    if (!other || !equal) {
        return NullPointer<IClone>();
    }
    *equal = VARIANT_FALSE;
    ComPtr<ILocationRanges> ranges;
    // An object of another kind is simply unequal: the answer is FALSE with S_OK, where Assign
    // reports an error.
    if (FAILED(other->QueryInterface(IID_PPV_ARGS(ranges.GetAddressOf())))) {
        return S_OK;
    }
    return Guarded(IClone::kIid, [&] {
        LocationRangesValues values;
        if (const HRESULT hr = ReadLocationRanges(ranges.Get(), &values); FAILED(hr)) {
            return hr;
        }
        *equal = values == values_ ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT LocationRanges::IsIdentical(IClone* other, VARIANT_BOOL* same) noexcept {
    return IsIdenticalObject(Identity(), other, same);
}

}  // namespace host
