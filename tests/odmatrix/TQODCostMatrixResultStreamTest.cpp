/*
 * Checks how an OD cost matrix result is saved to a stream and loaded back: the byte layout, both
 * stream versions, the size taken, and what happens with damaged input or failing allocations.
 * Most tests start from one sample result with gaps in its keys, turn it into bytes, and load
 * those bytes into another result. Offsets are not fixed numbers but are measured from the end of
 * a save without the matrix, then stepped forward by record sizes. Tests of a failed load compare
 * the target's saved bytes before and after, so a partial change shows up.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/network.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/string.h"
#include "platform/os/memory.h"

#include "odmatrix/StreamSizes.h"
#include "odmatrix/TQODCostMatrixResult.h"
#include "tests/odmatrix/ResultFixture.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/StreamBytes.h"
#include "tests/support/ThreadError.h"

namespace meridane {
namespace {

using testsupport::LoadForm;
using testsupport::SavedForm;
using Bytes = std::vector<uint8_t>;

// The document version picks the stream version: 3 gives stream version 0, which lacks the side of
// edge, and the current one gives stream version 1.
constexpr LONG kVersionZeroDocument = 3;
constexpr LONG kVersionOneDocument = kCurrentDocumentVersion;

// The width written is that of T, so integer fields must be exactly int32_t and a plain 0.5 takes
// eight bytes. Successive calls pack without padding, as the stream does.
template <typename T>
void Put(Bytes* bytes, T value) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes->insert(bytes->end(), raw, raw + sizeof(T));
}

// Overwrites in place, so the length and all later offsets stay as they were. The ASSERT returns
// from this helper only; the calling test goes on.
template <typename T>
void Poke(Bytes* bytes, size_t offset, T value) {
    ASSERT_LE(offset + sizeof(T), bytes->size());
    std::memcpy(bytes->data() + offset, &value, sizeof(T));
}

// Copies instead of casting because fields are not aligned: the name's length, for example, is an
// int32 at offset 2. There is no bounds check, so the caller must know that the bytes exist.
template <typename T>
T Peek(const Bytes& bytes, size_t offset) {
    T value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Adds to the shared result fixture a sample with known keys and the means to find its fields in
// the saved bytes. The key values matter, since several tests edit them by position.
class TQODCostMatrixResultStreamTest : public testing::ResultTest {
protected:
    // Three origins and four destinations with gaps in both key sequences (one of each removed), two
    // attributes, the second origin on the left side, costs dense or sparse, saved with the matrix.
    ComPtr<ITQODCostMatrixResult2Impl> Sample(bool dense) {
        ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised();
        // Origins get keys 0 to 4 (four here and one below) and destinations 0 to 4. Removing
        // origins 1 and then 0 leaves keys 2, 3, 4; going from the higher index down keeps the
        // second removal from hitting a shifted row. Removing destination 2 leaves 0, 1, 3, 4.
        // Indexes and keys therefore differ, and code that mixes them up fails.
        AddPlaces(result.Get(), 4, 5);
        EXPECT_EQ(AddOrigin(result.Get(), {.sourceId = 6, .sourceOid = 6, .position = 0.75, .side = 2}), 4);
        EXPECT_EQ(result->RemoveOrigin(1), S_OK);
        EXPECT_EQ(result->RemoveOrigin(0), S_OK);
        EXPECT_EQ(result->RemoveDestination(2), S_OK);
        if (dense) {
            // The argument after the origin is the attribute. Only origin 0 gets costs for
            // attribute 1; the other rows keep its default, yet their entries are still saved with
            // both attributes.
            SetRow(result.Get(), 0, 0, {1.0, 2.0, 3.0, 4.0});
            SetRow(result.Get(), 1, 0, {5.0, 6.0, 7.0, 8.0});
            SetRow(result.Get(), 2, 0, {0.5, 0.25, 0.125, 9.0});
            SetRow(result.Get(), 0, 1, {10.0, 20.0, 30.0, 40.0});
        } else {
            // The -1.0 cells equal the default of attribute 0 and leave no entry. With the pair
            // set below, three entries in two rows remain, and origin 1 has no row at all.
            SetRow(result.Get(), 0, 0, {-1.0, 2.0, -1.0, -1.0});
            SetRow(result.Get(), 2, 0, {-1.0, -1.0, -1.0, 9.0});
            // Column 0 is set after column 3, so this row is not filled in column order.
            EXPECT_EQ(result->SetPair(2, 0, Doubles({3.0, 33.0}).Get()), S_OK);
        }
        EXPECT_EQ(As<ITQODCostMatrixResult>(result.Get())->put_SaveMatrix(VARIANT_TRUE), S_OK);
        EXPECT_EQ(As<ITQResult>(result.Get())->put_IsValid(VARIANT_TRUE), S_OK);
        return result;
    }

    // The offset of the origin count: the header of a result saved without its matrix ends with the three
    // zero counts.
    static size_t LocationsOffset(ITQODCostMatrixResult2Impl* result, LONG documentVersion) {
        // Each of the three counts takes 4 bytes, hence the 12. The flags have a fixed width, so
        // the header is as long as in a save with the matrix. The save flag is left at
        // VARIANT_TRUE whatever it was before, so this suits only results meant to be saved with
        // their matrix.
        ComPtr<ITQODCostMatrixResult> flags = As<ITQODCostMatrixResult>(result);
        EXPECT_EQ(flags->put_SaveMatrix(VARIANT_FALSE), S_OK);
        const size_t offset = SavedForm(result, documentVersion).size() - 12;
        EXPECT_EQ(flags->put_SaveMatrix(VARIANT_TRUE), S_OK);
        return offset;
    }

    // The records start after the 4-byte count. The key lies 20 bytes into a record, behind source
    // (4), OID (4), position (8) and curb approach (4); a side of edge after it brings a version 1
    // record to 28 bytes.
    static std::vector<LONG> KeysOf(const Bytes& bytes, size_t countOffset, size_t recordBytes) {
        std::vector<LONG> keys;
        const auto count = Peek<int32_t>(bytes, countOffset);
        for (int32_t i = 0; i < count; ++i) {
            keys.push_back(Peek<int32_t>(bytes, countOffset + 4 + i * recordBytes + 20));
        }
        return keys;
    }
};

TEST_F(TQODCostMatrixResultStreamTest, RoundTripsAtBothVersionsDenseAndSparse) {
    struct Case {
        const char* name;
        bool dense;
        LONG documentVersion;
    };

    const Case cases[] = {
        {"dense, version 1", true, kVersionOneDocument},
        {"sparse, version 1", false, kVersionOneDocument},
        {"dense, version 0", true, kVersionZeroDocument},
        {"sparse, version 0", false, kVersionZeroDocument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<ITQODCostMatrixResult2Impl> original = Sample(c.dense);
        const Bytes saved = SavedForm(original.Get(), c.documentVersion);
        // The stream's own version comes first as an int16, so the version chosen for the document
        // can be checked before anything is loaded.
        EXPECT_EQ(Peek<int16_t>(saved, 0), c.documentVersion == kVersionZeroDocument ? 0 : 1);
        ComPtr<ITQODCostMatrixResult2Impl> loaded = NewResult();
        ASSERT_EQ(LoadForm(loaded.Get(), saved), S_OK);

        EXPECT_EQ(Costs(loaded.Get()), Costs(original.Get()));
        ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(loaded.Get());
        LONG value = 0;
        EXPECT_EQ(matrix->get_ImpedanceIndex(&value), S_OK);
        EXPECT_EQ(value, 0);
        double defaultCost = 0.0;
        EXPECT_EQ(matrix->GetDefaultCost(1, &defaultCost), S_OK);
        // Attribute 1 has a default of its own, -2.0, which shows that the defaults are stored per
        // attribute.
        EXPECT_EQ(defaultCost, -2.0);
        VARIANT_BOOL flag = VARIANT_FALSE;
        EXPECT_EQ(As<ITQResult>(loaded.Get())->get_IsValid(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_TRUE);
        EXPECT_EQ(As<ITQODCostMatrixResult>(loaded.Get())->get_SaveMatrix(&flag), S_OK);
        EXPECT_EQ(flag, VARIANT_TRUE);
        HxCore::BString name;
        EXPECT_EQ(As<ITQResult>(loaded.Get())->get_ContextName(&name), S_OK);
        EXPECT_EQ(name.View(), u"OD");
        ComPtr<INetworkDataset> dataset;
        ASSERT_EQ(matrix->get_NetworkDataset(dataset.GetAddressOf()), S_OK);
        ASSERT_TRUE(dataset);
        HxCore::BString datasetName;
        HxCore::BString expectedName;
        EXPECT_EQ(dataset->get_Name(&datasetName), S_OK);
        EXPECT_EQ(fixture_->Dataset()->get_Name(&expectedName), S_OK);
        EXPECT_EQ(datasetName.View(), expectedName.View());

        // Locations come back in order; a version 0 stream has no side of edge and reads side 1.
        const LONG leftSide = c.documentVersion == kVersionZeroDocument ? 1 : 2;
        // The left-side origin is the last of the three, so index 2 is expected at both versions.
        // At version 0 it must be looked up with side 1, since its side 2 was not saved.
        LONG index = -1;
        EXPECT_EQ(matrix->GetOriginIndex(Location({6, 6, 0.75, leftSide}).Get(), 0, &index), S_OK);
        EXPECT_EQ(index, 2);
        // OID 4 was the fourth destination added. It moved from index 3 to index 2 when the one
        // before it was removed, and the load has to keep that order.
        EXPECT_EQ(matrix->GetDestinationIndex(Location({2, 4}).Get(), 0, &index), S_OK);
        EXPECT_EQ(index, 2);
        // Keys continue where the saved lists ended, and the ranks are there.
        EXPECT_EQ(AddDestination(loaded.Get(), {9, 9}), 4);
        // The new column has no stored cost and reads the default of attribute 0.
        EXPECT_EQ(GetRow(loaded.Get(), 0, 0).back(), -1.0);
        LONG reachable = 0;
        EXPECT_EQ(matrix->GetReachableCount(2, &reachable), S_OK);
        // In the sparse sample origin 2 reaches two destinations, at costs 3.0 and 9.0; in the
        // dense one it reaches all four.
        EXPECT_EQ(reachable, c.dense ? 4 : 2);
        // Dense rows save in index order; a hash row's entries follow its table, which a loaded row may
        // not share.
        if (c.dense && c.documentVersion == kVersionOneDocument) {
            // The result gained a destination above, so it is loaded afresh before its bytes are
            // compared with the saved ones.
            ASSERT_EQ(LoadForm(loaded.Get(), saved), S_OK);
            EXPECT_EQ(SavedForm(loaded.Get(), c.documentVersion), saved);
        }
    }
}

// Builds the expected bytes by hand, so a change that alters saving and loading in the same way,
// which a round trip would miss, still fails here. From the origin count on there are 32 bytes for
// one origin, 60 for two destinations and 24 for the row block, 116 in all.
TEST_F(TQODCostMatrixResultStreamTest, WritesTheDocumentedLayout) {
    ComPtr<ITQODCostMatrixResult2Impl> result = NewInitialised({-1.0});
    AddOrigin(result.Get(), {.sourceId = 5, .sourceOid = 6, .position = 0.5, .side = 2, .curbApproach = 3});
    AddDestination(result.Get(), {.sourceId = 7, .sourceOid = 8, .position = 0.25, .side = 1});
    AddDestination(result.Get(), {.sourceId = 7, .sourceOid = 9, .position = 1.0, .side = 1});
    // Column 0 gets the default and so has no entry; the one entry saved is that of destination
    // key 1.
    SetRow(result.Get(), 0, 0, {-1.0, 4.5});
    const size_t offset = LocationsOffset(result.Get(), kVersionOneDocument);
    const Bytes saved = SavedForm(result.Get(), kVersionOneDocument);
    Bytes expected;
    Put<int32_t>(&expected, 1);
    for (int32_t field : {5, 6}) {
        Put(&expected, field);
    }
    Put(&expected, 0.5);
    // Curb approach 3, key 0, side 2. The key sits between two fields the caller supplied,
    // although the result assigns it.
    for (int32_t field : {3, 0, 2}) {
        Put(&expected, field);
    }
    Put<int32_t>(&expected, 2);
    for (const auto& [oid, position, key] : {std::tuple{8, 0.25, 0}, {9, 1.0, 1}}) {
        Put<int32_t>(&expected, 7);
        Put<int32_t>(&expected, oid);
        Put(&expected, position);
        Put<int32_t>(&expected, 0);
        Put<int32_t>(&expected, key);
        Put<int32_t>(&expected, 1);
    }
    // One row: origin key 0, one entry, destination key 1 and its cost.
    for (int32_t field : {1, 0, 1, 1}) {
        Put(&expected, field);
    }
    Put(&expected, 4.5);
    ASSERT_EQ(saved.size(), offset + expected.size());
    EXPECT_EQ(Bytes(saved.begin() + static_cast<ptrdiff_t>(offset), saved.end()), expected);
    // The header: the version, the name "OD", the valid flag (not set) and the save flag.
    EXPECT_EQ(Peek<int16_t>(saved, 0), 1);
    // The name is stored as a count of characters, not bytes, followed by 16-bit units. Two
    // characters fill offsets 6 to 9, which puts the valid flag at 10 and the save flag at 12;
    // VARIANT_TRUE is -1.
    EXPECT_EQ(Peek<int32_t>(saved, 2), 2);
    EXPECT_EQ(Peek<char16_t>(saved, 6), u'O');
    EXPECT_EQ(Peek<int16_t>(saved, 10), 0);
    EXPECT_EQ(Peek<int16_t>(saved, 12), -1);
    // The impedance index and the default just before the locations.
    EXPECT_EQ(Peek<int32_t>(saved, offset - 12), 0);
    EXPECT_EQ(Peek<double>(saved, offset - 8), -1.0);
}

TEST_F(TQODCostMatrixResultStreamTest, WithoutTheMatrixSavesNamesAndDefaultsOnly) {
    ComPtr<ITQODCostMatrixResult2Impl> original = Sample(true);
    EXPECT_EQ(As<ITQODCostMatrixResult>(original.Get())->put_SaveMatrix(VARIANT_FALSE), S_OK);
    const Bytes saved = SavedForm(original.Get());
    // Valid is written as 0 when the matrix is not saved.
    EXPECT_EQ(Peek<int16_t>(saved, 10), 0);
    ComPtr<ITQODCostMatrixResult2Impl> loaded = NewResult();
    ASSERT_EQ(LoadForm(loaded.Get(), saved), S_OK);
    ComPtr<ITQODCostMatrix> matrix = As<ITQODCostMatrix>(loaded.Get());
    LONG count = -1;
    EXPECT_EQ(matrix->get_OriginCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(matrix->get_DestinationCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    double defaultCost = 0.0;
    EXPECT_EQ(matrix->GetDefaultCost(1, &defaultCost), S_OK);
    EXPECT_EQ(defaultCost, -2.0);
    VARIANT_BOOL valid = VARIANT_TRUE;
    EXPECT_EQ(As<ITQResult>(loaded.Get())->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    // A result never initialised round-trips too.
    ComPtr<ITQODCostMatrixResult2Impl> empty = NewResult();
    // The target still holds the two attributes from the load above. The empty form has to replace
    // them, which is why even attribute 0 is out of range afterwards.
    ASSERT_EQ(LoadForm(loaded.Get(), SavedForm(empty.Get())), S_OK);
    EXPECT_EQ(matrix->GetDefaultCost(0, &defaultCost), E_INVALIDARG);
}

TEST_F(TQODCostMatrixResultStreamTest, DocumentsBeforeVersionThreeGetNothing) {
    ComPtr<ITQODCostMatrixResult2Impl> result = Sample(true);
    // Version 2 is the last one before results were stored; nothing is written for it, not even a
    // header.
    for (LONG version : {0, 2}) {
        EXPECT_EQ(SavedForm(result.Get(), version), Bytes{}) << version;
    }
    ComPtr<IPersistStream> persist = As<IPersistStream>(result.Get());
    EXPECT_EQ(persist->Save(nullptr, FALSE), E_POINTER);
    EXPECT_EQ(persist->Load(nullptr), E_POINTER);
    // S_OK means dirty in IPersistStream, and this holds for a result that has just been saved.
    // The maximum size is not offered.
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ULARGE_INTEGER size{};
    EXPECT_EQ(persist->GetSizeMax(&size), E_NOTIMPL);
}

// The stream grows to what the rows take. Sized by origins x destinations x attributes x 8 bytes, a sparse
// 40000 x 40000 matrix would ask for 25.6 GB before writing its few rows.
TEST_F(TQODCostMatrixResultStreamTest, SaveGrowsTheStreamByTheStoredEntriesOnly) {
    for (const bool dense : {true, false}) {
        SCOPED_TRACE(dense);
        ComPtr<ITQODCostMatrixResult2Impl> result = Sample(dense);
        const size_t offset = LocationsOffset(result.Get(), kVersionOneDocument);
        const Bytes saved = SavedForm(result.Get(), kVersionOneDocument);
        // The dense sample has 3 rows of 4 entries, the sparse one 3 entries in 2 rows. With two
        // attributes an entry takes 4 + 16 bytes, so the rows need 3 x 8 + 12 x 20 = 264 bytes or
        // 2 x 8 + 3 x 20 = 76.
        const uint64_t entries = dense ? 12 : 3;
        uint64_t rows = 0;
        ASSERT_TRUE(RowRecordBytes(dense ? 3 : 2, entries, 2, &rows));
        EXPECT_EQ(saved.size(), offset + 4 + 3 * 28 + 4 + 4 * 28 + 4 + rows);
    }

    ComPtr<ITQODCostMatrixResult2Impl> large = NewInitialised();
    ComPtr<INetworkLocation> location = Location({});
    constexpr LONG kLocations = 40000;
    for (LONG i = 0; i < kLocations; ++i) {
        ASSERT_EQ(location->put_SourceOID(i), S_OK);
        LONG index = -1;
        ASSERT_EQ(large->AddOrigin(location.Get(), 0, &index), S_OK);
        ASSERT_EQ(large->AddDestination(location.Get(), 0, &index), S_OK);
    }
    // Two pairs in opposite corners give two rows of one entry each: 2 x 8 + 2 x 20 = 56 bytes.
    // The rest of the size is the 80000 location records of 28 bytes and the three counts.
    EXPECT_EQ(large->SetPair(7, 39999, Doubles({1.0, 2.0}).Get()), S_OK);
    EXPECT_EQ(large->SetPair(39999, 7, Doubles({3.0, 4.0}).Get()), S_OK);
    EXPECT_EQ(As<ITQODCostMatrixResult>(large.Get())->put_SaveMatrix(VARIANT_TRUE), S_OK);
    const Bytes saved = SavedForm(large.Get());
    const size_t offset = LocationsOffset(large.Get(), kVersionOneDocument);
    uint64_t rows = 0;
    ASSERT_TRUE(RowRecordBytes(2, 2, 2, &rows));
    EXPECT_EQ(saved.size(), offset + 4 + 2 * kLocations * 28 + 4 + 4 + rows);
    ComPtr<ITQODCostMatrixResult2Impl> loaded = NewResult();
    ASSERT_EQ(LoadForm(loaded.Get(), saved), S_OK);
    double cost = 0.0;
    EXPECT_EQ(As<ITQODCostMatrix>(loaded.Get())->GetCost(39999, 7, 1, &cost), S_OK);
    EXPECT_EQ(cost, 4.0);
}

// The size is rows x 8 + entries x (4 + attributes x 8). Both failing cases are chosen so that
// wrapped arithmetic would look harmless: 2^62 attributes x 8 and 2^62 entries x 12 both come to 0
// modulo 2^64.
TEST_F(TQODCostMatrixResultStreamTest, RowRecordSizesAreCountedWithoutWrapping) {
    struct Case {
        const char* name;
        uint64_t rows;
        uint64_t entries;
        uint64_t attributes;
        bool fits;
        uint64_t bytes;
    };

    // clang-format off
    const Case cases[] = {
        {"empty", 0, 0, 3, true, 0},
        {"one row, one entry, two attributes", 1, 1, 2, true, 8 + 4 + 16},
        // 70000 x 70000 entries of 3 attributes: 28 bytes each, far past 32 bits.
        {"a full 70000 x 70000 matrix", 70000, 4900000000ull, 3, true, 70000ull * 8 + 4900000000ull * 28},
        {"attributes past 64 bits", 1, 1, 1ull << 62, false, 0},
        {"entries past 64 bits", 0, 1ull << 62, 1, false, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t bytes = 0;
        EXPECT_EQ(RowRecordBytes(c.rows, c.entries, c.attributes, &bytes), c.fits);
        // The output is compared only on success; nothing is required of it when the size does not
        // fit.
        if (c.fits) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

// Every stream that is short, claims more than it holds, or names keys the look-ups cannot find is refused
// whole: E_FAIL, and the result keeps what it had.
TEST_F(TQODCostMatrixResultStreamTest, RefusesUnsoundStreamsAndKeepsTheResult) {
    ComPtr<ITQODCostMatrixResult2Impl> sample = Sample(true);
    const Bytes saved = SavedForm(sample.Get());
    const size_t origins = LocationsOffset(sample.Get(), kVersionOneDocument);
    // The edits below rely on these keys, so they are asserted first. Otherwise a changed sample
    // could turn a damaged stream into a sound one, or make a case fail for another reason.
    ASSERT_EQ(KeysOf(saved, origins, 28), (std::vector<LONG>{2, 3, 4}));
    const size_t destinations = origins + 4 + 3 * 28;
    ASSERT_EQ(KeysOf(saved, destinations, 28), (std::vector<LONG>{0, 1, 3, 4}));
    const size_t rows = destinations + 4 + 4 * 28;
    const size_t firstRow = rows + 4;
    // A row starts with 8 bytes, its origin key and its entry count. An entry is a destination key
    // and one double per attribute, 20 bytes here, so the second row begins after four such
    // entries.
    const size_t firstEntry = firstRow + 8;
    const size_t entryBytes = 4 + 2 * 8;
    const size_t secondRow = firstRow + 8 + 4 * entryBytes;
    // Two attributes put 16 bytes of defaults and the 4-byte index before the origin count.
    const size_t impedance = origins - 20;

    struct Case {
        const char* name;
        std::function<void(Bytes*)> edit;
    };

    const Case cases[] = {
        {"version 2",
         [](Bytes* b) {
             Poke<int16_t>(b, 0, 2);
         }},
        {"negative version",
         [](Bytes* b) {
             Poke<int16_t>(b, 0, -1);
         }},
        {"impedance past the attributes",
         [&](Bytes* b) {
             // With two attributes, 2 is the first index out of range.
             Poke<int32_t>(b, impedance, 2);
         }},
        {"negative impedance",
         [&](Bytes* b) {
             Poke<int32_t>(b, impedance, -1);
         }},
        {"origin count past the stream",
         [&](Bytes* b) {
             Poke<int32_t>(b, origins, 0x7FFFFFFF);
         }},
        {"negative origin count",
         [&](Bytes* b) {
             Poke<int32_t>(b, origins, -3);
         }},
        {"destination count past the stream",
         [&](Bytes* b) {
             // 0x40000000 records of 28 bytes are 7 x 2^32 bytes, which is 0 in 32 bits. A length
             // check done at that width would let the count through.
             Poke<int32_t>(b, destinations, 0x40000000);
         }},
        {"row count past the origins",
         [&](Bytes* b) {
             // One more than the three origins. Rows are named by distinct origins, so there
             // cannot be more of them.
             Poke<int32_t>(b, rows, 4);
         }},
        {"row count past the stream",
         [&](Bytes* b) {
             Poke<int32_t>(b, rows, 0x7FFFFFFF);
         }},
        {"entry count past the destinations",
         [&](Bytes* b) {
             Poke<int32_t>(b, firstRow + 4, 5);
         }},
        {"entry count past the stream",
         [&](Bytes* b) {
             Poke<int32_t>(b, firstRow + 4, 0x7FFFFFFF);
         }},
        {"negative entry count",
         [&](Bytes* b) {
             Poke<int32_t>(b, firstRow + 4, -1);
         }},
        {"destination keys descending",
         [&](Bytes* b) {
             // The keys become 2, 1, 3, 4. The look-ups need them strictly ascending, so the
             // repeated keys in the next case, 0, 0, 3, 4, are refused too.
             Poke<int32_t>(b, destinations + 4 + 20, 2);
         }},
        {"destination keys repeated",
         [&](Bytes* b) {
             Poke<int32_t>(b, destinations + 4 + 28 + 20, 0);
         }},
        {"negative destination key",
         [&](Bytes* b) {
             // The list -5, 1, 3, 4 still ascends, so the order check alone would not catch it.
             Poke<int32_t>(b, destinations + 4 + 20, -5);
         }},
        {"origin keys repeated",
         [&](Bytes* b) {
             Poke<int32_t>(b, origins + 4 + 28 + 20, 2);
         }},
        {"a row of an unknown origin",
         [&](Bytes* b) {
             Poke<int32_t>(b, firstRow, 7);
         }},
        {"a row of a removed origin",
         [&](Bytes* b) {
             // Key 1 belonged to an origin that Sample removed, and it lies below the first key in
             // the list; the case before tries one above the last.
             Poke<int32_t>(b, firstRow, 1);
         }},
        {"a row named twice",
         [&](Bytes* b) {
             // The key itself is known, so looking it up succeeds; the load has to notice that the
             // row was already filled.
             Poke<int32_t>(b, secondRow, Peek<int32_t>(*b, firstRow));
         }},
        {"an entry of an unknown destination",
         [&](Bytes* b) {
             // Key 2 is the gap left by the removed destination. It lies between the first and
             // last key, so a range check would accept it.
             Poke<int32_t>(b, firstEntry, 2);
         }},
        {"an entry named twice",
         [&](Bytes* b) {
             Poke<int32_t>(b, firstEntry + entryBytes, Peek<int32_t>(*b, firstEntry));
         }},
    };
    // The target holds the sparse sample while the streams come from the dense one, so even a
    // partly applied load would change its bytes.
    ComPtr<ITQODCostMatrixResult2Impl> result = Sample(false);
    const Bytes before = SavedForm(result.Get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy, so the damage of one does not carry over to the next.
        Bytes edited = saved;
        c.edit(&edited);
        EXPECT_EQ(LoadForm(result.Get(), edited), E_FAIL);
        EXPECT_EQ(SavedForm(result.Get()), before);
    }
    // Cut anywhere, the stream is refused the same way.
    for (size_t length = 0; length < saved.size(); ++length) {
        SCOPED_TRACE(length);
        ASSERT_EQ(
            LoadForm(result.Get(), Bytes(saved.begin(), saved.begin() + static_cast<ptrdiff_t>(length))),
            E_FAIL);
    }
    EXPECT_EQ(SavedForm(result.Get()), before);
}

// A list whose last key is the largest a key can be has no key for a new location.
TEST_F(TQODCostMatrixResultStreamTest, AListWithoutAFreeKeyRefusesNewLocations) {
    ComPtr<ITQODCostMatrixResult2Impl> sample = Sample(true);
    Bytes saved = SavedForm(sample.Get());
    const size_t destinations = LocationsOffset(sample.Get(), kVersionOneDocument) + 4 + 3 * 28;
    // This is the key of the fourth and last destination. Raising it keeps the list ascending, so
    // the load accepts it, but the next key would overflow.
    Poke<int32_t>(&saved, destinations + 4 + 3 * 28 + 20, 0x7FFFFFFF);
    // The rows name the old key 4 of the last destination: drop them.
    const size_t rows = destinations + 4 + 4 * 28;
    // Cutting at the row count and appending a zero leaves a complete stream with all its
    // locations and no rows.
    saved.resize(rows);
    Put<int32_t>(&saved, 0);
    ComPtr<ITQODCostMatrixResult2Impl> result = NewResult();
    ASSERT_EQ(LoadForm(result.Get(), saved), S_OK);
    LONG index = -1;
    // The refusal must come before the list is changed: the count below is still 4.
    EXPECT_EQ(result->AddDestination(Location({8, 8}).Get(), 0, &index), E_OUTOFMEMORY);
    EXPECT_EQ(platform::testing::TakeThreadError().description, u"Out of memory.");
    LONG count = 0;
    EXPECT_EQ(As<ITQODCostMatrix>(result.Get())->get_DestinationCount(&count), S_OK);
    EXPECT_EQ(count, 4);
    // The row of the last destination still holds costs at that key.
    EXPECT_EQ(AddOrigin(result.Get(), {8, 8}), 3);
    SetRow(result.Get(), 3, 0, {1.0, 2.0, 3.0, 4.0});
    EXPECT_EQ(GetRow(result.Get(), 3, 0), (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
}

// Repeats the load with allocations made to fail. It must either leave the target's bytes
// unchanged or complete fully, with no state between the two.
TEST_F(TQODCostMatrixResultStreamTest, LoadThatRunsOutOfMemoryLeavesTheResultAsItWas) {
    for (const bool dense : {true, false}) {
        SCOPED_TRACE(dense);
        const Bytes saved = SavedForm(Sample(dense).Get());
        ComPtr<ITQODCostMatrixResult2Impl> result;
        ComPtr<IPersistStream> persist;
        ComPtr<IStream> stream;
        Bytes before;
        HRESULT hr = S_OK;
        const uint64_t failures = testsupport::SweepAllocations(
            [&] {
                // Runs before each attempt, so every load starts with an untouched result and a
                // stream at its beginning. The target has the other density, which keeps its bytes
                // distinct from the saved ones.
                result = Sample(!dense);
                persist = As<IPersistStream>(result.Get());
                before = SavedForm(result.Get());
                ASSERT_EQ(platform::stream::CreateReadOnlyStream(saved, stream.ReleaseAndGetAddressOf()),
                          S_OK);
            },
            [&] { hr = persist->Load(stream.Get()); },
            [&](bool triggered) {
                // A triggered failure need not fail the load. When the load gets past it, the
                // result has to match the saved bytes just as in a run without failures.
                if (triggered && FAILED(hr)) {
                    EXPECT_EQ(hr, E_OUTOFMEMORY);
                    EXPECT_EQ(SavedForm(result.Get()), before);
                } else {
                    EXPECT_EQ(hr, S_OK);
                    EXPECT_EQ(SavedForm(result.Get()), saved);
                }
            });
        // Guards against a sweep in which no allocation failed, which would have tested nothing.
        EXPECT_GT(failures, 0u);
    }
}

}  // namespace
}  // namespace meridane
