// Network locations and location ranges by CLSID: the located rules, the order ranges keep, copies, and the
// "Locations" BLOB layout with its refusal of malformed bytes.

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "host/interfaces/traversal.h"
#include "host/location/LocationRanges.h"
#include "host/location/NetworkLocation.h"
#include "platform/com/interfaces.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/QueryAs.h"
#include "tests/support/SchemaBuilder.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using testing::Create;

class LocationObjectsTest : public testing::HostTest {};

TEST_F(LocationObjectsTest, NetworkLocationIsLocatedOnlyWithASourceAFeatureAndAFraction) {
    // NaN compares false with everything, so it fails a check written as position >= 0 and
    // position <= 1, but would slip past one written as position < 0 or position > 1.
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

    struct Case {
        const char* name;
        LONG sourceId;
        LONG sourceOid;
        double posAlong;
        VARIANT_BOOL located;
    };

    // Each unlocated row changes one value of a combination that is located elsewhere in the
    // table, so its result points at one rule. The rows with -1e-12 and 1.0000001 show that the
    // range 0 to 1 includes both ends and has no tolerance.
    static constexpr Case kCases[] = {
        {"interior", 1, 1, 0.5, VARIANT_TRUE},
        {"at the start", 3, 9, 0.0, VARIANT_TRUE},
        {"at the end", 3, 9, 1.0, VARIANT_TRUE},
        // Each value on its own can make it unlocated.
        {"source 0", 0, 9, 0.5, VARIANT_FALSE},
        {"feature 0", 3, 0, 0.5, VARIANT_FALSE},
        {"negative feature", 3, -1, 0.5, VARIANT_FALSE},
        {"before the start", 3, 9, -1e-12, VARIANT_FALSE},
        {"past the end", 3, 9, 1.0000001, VARIANT_FALSE},
        {"no position", 3, 9, kNaN, VARIANT_FALSE},
    };
    ComPtr<INetworkLocation> location = Create<INetworkLocation>(CLSID_NetworkLocation);
    // Starting from VARIANT_TRUE means the first check can't pass on an output the getter left
    // unwritten.
    VARIANT_BOOL located = VARIANT_TRUE;
    ASSERT_EQ(location->get_IsLocated(&located), S_OK);
    EXPECT_EQ(located, VARIANT_FALSE) << "a new location";
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.name);
        // One object serves all rows, so every row puts all three values and inherits nothing from
        // the row before. The setters must accept bad values with S_OK, because it is
        // get_IsLocated that judges them. The side of edge is still unset here, so it has no part
        // in being located.
        ASSERT_EQ(location->put_SourceID(row.sourceId), S_OK);
        ASSERT_EQ(location->put_SourceOID(row.sourceOid), S_OK);
        ASSERT_EQ(location->put_PosAlong(row.posAlong), S_OK);
        ASSERT_EQ(location->get_IsLocated(&located), S_OK);
        EXPECT_EQ(located, row.located);
    }
    // The side is checked in its setter, unlike the source, feature and position: 0 is refused at
    // once and leaves its text as the thread error.
    EXPECT_EQ(location->put_SideOfEdge(0), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The side of edge must be 1 (right) or 2 (left).");
    ASSERT_EQ(location->put_SideOfEdge(SideOfEdge::kLeft), S_OK);
    LONG side = 0;
    ASSERT_EQ(location->get_SideOfEdge(&side), S_OK);
    EXPECT_EQ(side, SideOfEdge::kLeft);
}

TEST_F(LocationObjectsTest, NetworkLocationCopiesAreEqualAndIndependent) {
    ComPtr<INetworkLocation> location = Create<INetworkLocation>(CLSID_NetworkLocation);
    ASSERT_EQ(location->put_SourceID(2), S_OK);
    ASSERT_EQ(location->put_SourceOID(5), S_OK);
    ASSERT_EQ(location->put_PosAlong(0.25), S_OK);
    ASSERT_EQ(location->put_SideOfEdge(SideOfEdge::kLeft), S_OK);
    // The same object is used through two interfaces: a value put through location is what source
    // compares and copies.
    ComPtr<IClone> source = QueryAs<IClone>(location.Get());
    ComPtr<IClone> clone;
    ASSERT_EQ(source->Clone(clone.GetAddressOf()), S_OK);
    VARIANT_BOOL equal = VARIANT_FALSE;
    ASSERT_EQ(source->IsEqual(clone.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    // Changing the original after the clone was made must make them differ while the clone keeps
    // 0.25; a clone sharing state with it would read 0.75.
    ASSERT_EQ(location->put_PosAlong(0.75), S_OK);
    ASSERT_EQ(source->IsEqual(clone.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);
    double position = 0.0;
    ASSERT_EQ(QueryAs<INetworkLocation>(clone.Get())->get_PosAlong(&position), S_OK);
    EXPECT_EQ(position, 0.25);
    // The object Assign is called on receives the values, so the clone takes over 0.75 and equals
    // the original again.
    ASSERT_EQ(clone->Assign(source.Get()), S_OK);
    ASSERT_EQ(source->IsEqual(clone.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    // A ranges object also offers IClone, so the pointer is valid but of the wrong class, and
    // Assign has to check what stands behind the interface.
    ComPtr<IClone> ranges = Create<IClone>(CLSID_LocationRanges);
    EXPECT_EQ(source->Assign(ranges.Get()), E_INVALIDARG);
}

// The junctions and edge ranges of a ranges object, read back through its interface.
struct ReadRanges {
    std::vector<LONG> junctions;
    std::vector<EdgeRange> edges;
};

// The checks here are EXPECT, since a gtest ASSERT returns without a value and can't be used in a
// function that returns one. A failing getter is therefore recorded and reading goes on. Entries
// keep their index order, which is what the order tests compare.
ReadRanges Read(ILocationRanges* ranges) {
    ReadRanges read;
    LONG count = 0;
    EXPECT_EQ(ranges->get_JunctionCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        LONG eid = 0;
        EXPECT_EQ(ranges->get_Junction(i, &eid), S_OK);
        read.junctions.push_back(eid);
    }
    EXPECT_EQ(ranges->get_EdgeRangeCount(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        EdgeRange range;
        EXPECT_EQ(ranges->get_EdgeRange(i, &range.eid, &range.direction, &range.from, &range.to), S_OK);
        read.edges.push_back(range);
    }
    return read;
}

TEST_F(LocationObjectsTest, RangesKeepJunctionsAscendingAndEdgeRangesByElementThenDirection) {
    ComPtr<ILocationRanges> ranges = Create<ILocationRanges>(CLSID_LocationRanges);
    VARIANT_BOOL located = VARIANT_TRUE;
    ASSERT_EQ(ranges->get_IsLocated(&located), S_OK);
    EXPECT_EQ(located, VARIANT_FALSE);
    // Junction 2 is added twice; the second call also succeeds, but the junction is kept once, so
    // {7, 2, 9, 2} reads back as {2, 7, 9}.
    for (const LONG eid : {7, 2, 9, 2}) {
        ASSERT_EQ(ranges->AddJunction(eid), S_OK);
    }
    // The calls are deliberately out of order. Element 3 moves ahead of element 5, the two ranges
    // along 5 come before the one against it, and with element and direction equal the start
    // decides, so 0.1 precedes 0.6 although it was added later.
    ASSERT_EQ(ranges->AddEdgeRange(5, EdgeDirection::kAgainst, 0.0, 0.5), S_OK);
    ASSERT_EQ(ranges->AddEdgeRange(3, EdgeDirection::kAlong, 0.5, 1.0), S_OK);
    ASSERT_EQ(ranges->AddEdgeRange(5, EdgeDirection::kAlong, 0.6, 0.7), S_OK);
    ASSERT_EQ(ranges->AddEdgeRange(5, EdgeDirection::kAlong, 0.1, 0.2), S_OK);
    const ReadRanges read = Read(ranges.Get());
    EXPECT_EQ(read.junctions, (std::vector<LONG>{2, 7, 9}));
    EXPECT_EQ(read.edges, (std::vector<EdgeRange>{{3, EdgeDirection::kAlong, 0.5, 1.0},
                                                  {5, EdgeDirection::kAlong, 0.1, 0.2},
                                                  {5, EdgeDirection::kAlong, 0.6, 0.7},
                                                  {5, EdgeDirection::kAgainst, 0.0, 0.5}}));
    ASSERT_EQ(ranges->get_IsLocated(&located), S_OK);
    EXPECT_EQ(located, VARIANT_TRUE);

    struct Case {
        const char* name;
        LONG eid;
        LONG direction;
        double from;
        double to;
    };

    // Each row breaks one rule for a range. The directions 1 and 2 appear in rows refused for
    // another reason, while 0 and 3 are refused as directions.
    static constexpr Case kRefused[] = {
        {"element 0", 0, 1, 0.0, 1.0},
        {"no direction", 4, 0, 0.0, 1.0},
        {"direction 3", 4, 3, 0.0, 1.0},
        {"from after to", 4, 1, 0.6, 0.5},
        {"before the start", 4, 1, -0.1, 0.5},
        {"past the end", 4, 2, 0.5, 1.5},
        {"NaN", 4, 1, std::numeric_limits<double>::quiet_NaN(), 0.5},
    };
    for (const Case& row : kRefused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ranges->AddEdgeRange(row.eid, row.direction, row.from, row.to), E_INVALIDARG);
    }
    EXPECT_EQ(ranges->AddJunction(-3), E_INVALIDARG);
    LONG eid = 0;
    // With three junctions the valid indexes are 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(ranges->get_Junction(3, &eid), E_INVALIDARG);
    // Still four ranges: a refused AddEdgeRange must not leave anything behind.
    EXPECT_EQ(Read(ranges.Get()).edges.size(), 4u);

    ComPtr<IClone> clone;
    ASSERT_EQ(QueryAs<IClone>(ranges.Get())->Clone(clone.GetAddressOf()), S_OK);
    // Added after cloning, so junction 1 may appear in the original but not in the clone.
    ASSERT_EQ(ranges->AddJunction(1), S_OK);
    EXPECT_EQ(Read(QueryAs<ILocationRanges>(clone.Get()).Get()).junctions, (std::vector<LONG>{2, 7, 9}));
}

// Element 6 is added before element 2 so that the layout test can see the ranges come out sorted.
// The byte offsets used in both BLOB tests depend on there being exactly two junctions and two
// ranges here.
LocationRangesValues SampleValues() {
    LocationRangesValues values;
    values.AddJunction(4);
    values.AddJunction(11);
    values.AddEdgeRange({6, EdgeDirection::kAgainst, 0.125, 0.75});
    values.AddEdgeRange({2, EdgeDirection::kAlong, 0.0, 1.0});
    return values;
}

TEST_F(LocationObjectsTest, LocationsBlobRoundTripsInItsDocumentedLayout) {
    const LocationRangesValues values = SampleValues();
    const Vector<uint8_t> bytes = EncodeLocationRanges(values);
    // In order: version, junction count, two junctions of 4 bytes, range count, two ranges of 24
    // bytes (element, direction and two doubles) and the located flag, 72 bytes in all.
    ASSERT_EQ(bytes.size(), 4u + 4u + 2u * 4u + 4u + 2u * 24u + 4u);
    // Spot checks of the little-endian layout: the version, the first junction, the second range's
    // direction and the located flag.
    auto u32At = [&](size_t offset) {
        uint32_t value = 0;
        // The copy avoids reading through a misaligned or wrongly typed pointer. It takes the
        // bytes in the order of the machine, so the expected values hold on a little-endian host.
        std::memcpy(&value, bytes.data() + offset, 4);
        return value;
    };
    EXPECT_EQ(u32At(0), 1u);
    EXPECT_EQ(u32At(4), 2u);
    EXPECT_EQ(u32At(8), 4u);
    // The junctions fill offsets 8 to 15, so the range count is at 16 and the first range starts
    // at 20.
    EXPECT_EQ(u32At(16), 2u);
    EXPECT_EQ(u32At(20), 2u) << "ranges are stored in order, element 2 first";
    // The second range starts at 20 + 24 = 44 and its direction follows the 4-byte element, at 48.
    EXPECT_EQ(u32At(20 + 24 + 4), static_cast<uint32_t>(EdgeDirection::kAgainst));
    EXPECT_EQ(u32At(bytes.size() - 4), 1u);

    LocationRangesValues decoded;
    const char16_t* error = nullptr;
    ASSERT_EQ(DecodeLocationRanges(bytes, &decoded, &error), S_OK);
    EXPECT_EQ(decoded, values);

    // An empty location has the located flag 0.
    const Vector<uint8_t> empty = EncodeLocationRanges(LocationRangesValues());
    // The output still holds the sample decoded above, so being unlocated afterwards shows that
    // decoding replaces the old contents instead of adding to them.
    ASSERT_EQ(DecodeLocationRanges(empty, &decoded, &error), S_OK);
    EXPECT_FALSE(decoded.IsLocated());
    // What remains is four 32-bit fields: the version, two zero counts and the flag.
    EXPECT_EQ(empty.size(), 16u);
}

TEST_F(LocationObjectsTest, MalformedLocationsBlobsAreRefused) {
    const Vector<uint8_t> good = EncodeLocationRanges(SampleValues());
    LocationRangesValues decoded = SampleValues();
    const char16_t* error = nullptr;
    // Every truncation is refused without touching the output.
    for (size_t size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        LocationRangesValues untouched = SampleValues();
        EXPECT_EQ(DecodeLocationRanges(std::span(good.data(), size), &untouched, &error), E_FAIL);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(untouched, decoded);
    }

    // Overwrites one 32-bit field in a copy of the valid bytes, so each case is wrong in a single
    // place. The offset must leave 4 bytes before the end.
    auto patched = [&](size_t offset, uint32_t value) {
        Vector<uint8_t> bytes(good);
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };

    struct Case {
        const char* name;
        Vector<uint8_t> bytes;
        const char16_t* error;
    };

    Vector<uint8_t> trailing(good);
    trailing.push_back(0);
    // The counts are chosen to defeat 32-bit arithmetic: 0x40000000 ranges of 24 bytes wrap to 0,
    // which would seem to fit. For the order cases, 12 in place of junction 4 stands before 11,
    // and element 9 in place of 2 stands before 6. The flag case clears the flag of a value that
    // does have contents.
    const Case cases[] = {
        {"version 2", patched(0, 2), u"The Locations value has an unknown version."},
        // A count far beyond the bytes is caught before anything is allocated.
        {"huge junction count", patched(4, 0xFFFFFFFFu), u"The Locations value is truncated."},
        {"huge range count", patched(16, 0x40000000u), u"The Locations value is truncated."},
        {"junction 0", patched(8, 0), u"The Locations value holds an invalid or unordered junction."},
        {"junctions out of order", patched(8, 12),
         u"The Locations value holds an invalid or unordered junction."},
        {"direction 0", patched(24, 0), u"The Locations value holds an invalid or unordered edge range."},
        {"ranges out of order", patched(20, 9),
         u"The Locations value holds an invalid or unordered edge range."},
        {"flag does not match", patched(good.size() - 4, 0),
         u"The Locations value has a located flag that does not match its contents."},
        {"bytes after the end", trailing, u"The Locations value has bytes after its end."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DecodeLocationRanges(row.bytes, &decoded, &error), E_FAIL);
        // A null error is compared as an empty text, so a missing message shows as a failed check
        // rather than a crash.
        EXPECT_EQ(std::u16string_view(error ? error : u""), row.error);
    }
}

}  // namespace
}  // namespace host
