/*
 * Tests the in-memory streams: the growable one from CreateStream, read-only ones over a fixed run
 * of bytes, and the object stream from CreateMemoryStream, which forwards to a raw stream and adds
 * a document version. The helpers wrap Seek, Stat, Read and Write, and SizeOf, PositionOf and
 * ContentOf leave the position where it was, so a test can inspect a stream between steps. Clones
 * share bytes and size but each has its own position. Out-of-memory paths are driven by
 * ScopedAllocationFailure, which acts until its scope ends.
 */
#include "platform/com/memstream.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/interfaces.h"
#include "platform/com/unknown.h"
#include "platform/os/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

ComPtr<IStream> NewStream() {
    ComPtr<IStream> stream;
    EXPECT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
    return stream;
}

HRESULT SeekTo(IStream* stream, int64_t offset, DWORD origin, uint64_t* position = nullptr) {
    LARGE_INTEGER move{};
    move.QuadPart = offset;
    ULARGE_INTEGER at{};
    const HRESULT hr = stream->Seek(move, origin, &at);
    // Stored even when Seek failed; it is then whatever Seek left in at, which starts as zero. To
    // learn the position after a refused seek, use PositionOf.
    if (position) {
        *position = at.QuadPart;
    }
    return hr;
}

uint64_t SizeOf(IStream* stream) {
    // With STATFLAG_NONAME no name is returned, so there is no string to free.
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    return stat.cbSize.QuadPart;
}

uint64_t PositionOf(IStream* stream) {
    uint64_t position = 0;
    // Moving by zero from the current position changes nothing and reports where the stream
    // stands.
    EXPECT_EQ(SeekTo(stream, 0, STREAM_SEEK_CUR, &position), S_OK);
    return position;
}

// The whole content, read from the start; the position is restored.
Bytes ContentOf(IStream* stream) {
    const uint64_t position = PositionOf(stream);
    Bytes bytes(SizeOf(stream));
    EXPECT_EQ(SeekTo(stream, 0, STREAM_SEEK_SET), S_OK);
    ULONG read = 0;
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
    // The buffer was sized from Stat, so a shorter read means that Stat and Read disagree about
    // the end.
    EXPECT_EQ(read, bytes.size());
    EXPECT_EQ(SeekTo(stream, static_cast<int64_t>(position), STREAM_SEEK_SET), S_OK);
    return bytes;
}

// Writes at the current position and leaves the stream just after the last byte written. A failed
// ASSERT returns from this helper only, not from the test.
void WriteBytes(IStream* stream, const Bytes& bytes) {
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    ASSERT_EQ(written, bytes.size());
}

TEST(MemoryStream, ReadsWhatWasWrittenAndStopsAtTheEnd) {
    ComPtr<IStream> stream = NewStream();
    WriteBytes(stream.Get(), {1, 2, 3, 4, 5});
    EXPECT_EQ(SizeOf(stream.Get()), 5u);
    EXPECT_EQ(PositionOf(stream.Get()), 5u);

    uint64_t position = 0;
    ASSERT_EQ(SeekTo(stream.Get(), 1, STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position, 1u);
    uint8_t buffer[8] = {};
    ULONG read = 0;
    ASSERT_EQ(stream->Read(buffer, 2, &read), S_OK);
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[1], 3);

    // A read across the end gives what there is and succeeds; past the end it gives nothing.
    ASSERT_EQ(stream->Read(buffer, 8, &read), S_OK);
    // The first read ended at position 3, so of the 8 bytes asked for only those at 3 and 4 are
    // left: the values 4 and 5.
    EXPECT_EQ(read, 2u);
    EXPECT_EQ(buffer[1], 5);
    ASSERT_EQ(SeekTo(stream.Get(), 10, STREAM_SEEK_END, &position), S_OK);
    // 5 + 10 = 15. Seeking past the end is allowed and does not grow the stream: the size is still
    // 5 at the end of the test.
    EXPECT_EQ(position, 15u);
    ASSERT_EQ(stream->Read(buffer, 8, &read), S_OK);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(SizeOf(stream.Get()), 5u);
}

TEST(MemoryStream, SeekRefusesPositionsBeforeTheStartAndUnknownOrigins) {
    struct Case {
        const char* name;
        int64_t offset;
        DWORD origin;
        HRESULT expected;
        // Where the stream must stand after the call; a refused seek leaves it at 2.
        uint64_t position;
    };

    // clang-format off
    const Case cases[] = {
        {"set", 3, STREAM_SEEK_SET, S_OK, 3},
        {"set negative", -1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 2},
        {"current back", -2, STREAM_SEEK_CUR, S_OK, 0},
        {"current before start", -3, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 2},
        {"end back", -4, STREAM_SEEK_END, S_OK, 0},
        {"end before start", -5, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 2},
        {"end forward", 6, STREAM_SEEK_END, S_OK, 10},
        {"current overflowing", INT64_MAX, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 2},
        {"unknown origin", 0, 3, STG_E_INVALIDFUNCTION, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new stream of 4 bytes at position 2, so rows do not affect one another.
        // "end forward" gives 4 + 6 = 10, "current before start" would give 2 - 3 = -1 and is
        // refused, and "current overflowing" would pass the largest signed 64-bit value by 2.
        ComPtr<IStream> stream = NewStream();
        WriteBytes(stream.Get(), {1, 2, 3, 4});
        ASSERT_EQ(SeekTo(stream.Get(), 2, STREAM_SEEK_SET), S_OK);
        EXPECT_EQ(SeekTo(stream.Get(), c.offset, c.origin), c.expected);
        EXPECT_EQ(PositionOf(stream.Get()), c.position);
    }
}

TEST(MemoryStream, SetSizeGrowsWithZerosAndShrinksKeepingThePosition) {
    ComPtr<IStream> stream = NewStream();
    WriteBytes(stream.Get(), {7, 8, 9});
    ULARGE_INTEGER size{};
    size.QuadPart = 6;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    EXPECT_EQ(ContentOf(stream.Get()), (Bytes{7, 8, 9, 0, 0, 0}));
    // SetSize does not move the position: it stays at 3, where the write left it, and not at the
    // new end.
    EXPECT_EQ(PositionOf(stream.Get()), 3u);

    size.QuadPart = 2;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    EXPECT_EQ(ContentOf(stream.Get()), (Bytes{7, 8}));
    // Position 3 now lies past the end, at 2, and is kept rather than pulled back.
    EXPECT_EQ(PositionOf(stream.Get()), 3u);

    // Bytes cut off do not come back when the stream grows again, and a write past the end fills the gap
    // with zeros.
    size.QuadPart = 3;
    ASSERT_EQ(stream->SetSize(size), S_OK);
    // The size is 3 and the position 5, so bytes 3 and 4 are the gap and the one-byte write makes
    // the size 6. Byte 2 reads 0, not the old 9.
    ASSERT_EQ(SeekTo(stream.Get(), 5, STREAM_SEEK_SET), S_OK);
    WriteBytes(stream.Get(), {1});
    EXPECT_EQ(ContentOf(stream.Get()), (Bytes{7, 8, 0, 0, 0, 1}));
}

TEST(MemoryStream, RefusesToGrowPastItsLimit) {
    ComPtr<IStream> stream = NewStream();
    ULARGE_INTEGER size{};
    size.QuadPart = platform::stream::kMaxMemoryStreamSize + 1;
    EXPECT_EQ(stream->SetSize(size), STG_E_MEDIUMFULL);
    // Seeking to the limit itself succeeds because a seek needs no storage. One byte written there
    // would end at the limit plus 1, so the write is refused.
    ASSERT_EQ(
        SeekTo(stream.Get(), static_cast<int64_t>(platform::stream::kMaxMemoryStreamSize), STREAM_SEEK_SET),
        S_OK);
    const uint8_t byte = 1;
    // Starts non-zero so that the 0 checked below must have been stored by the failing Write.
    ULONG written = 7;
    EXPECT_EQ(stream->Write(&byte, 1, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(SizeOf(stream.Get()), 0u);
}

TEST(MemoryStream, CloneSharesTheBytesAndKeepsItsOwnPosition) {
    ComPtr<IStream> stream = NewStream();
    WriteBytes(stream.Get(), {1, 2, 3});
    ComPtr<IStream> clone;
    ASSERT_EQ(stream->Clone(clone.GetAddressOf()), S_OK);
    // A clone starts at the position its source had when it was cloned.
    EXPECT_EQ(PositionOf(clone.Get()), 3u);

    WriteBytes(clone.Get(), {4, 5});
    // The clone's write extended the shared bytes from 3 to 5 but did not move the original's
    // position.
    EXPECT_EQ(PositionOf(stream.Get()), 3u);
    EXPECT_EQ(ContentOf(stream.Get()), (Bytes{1, 2, 3, 4, 5}));

    // The bytes live as long as any stream over them.
    stream.Reset();
    EXPECT_EQ(ContentOf(clone.Get()), (Bytes{1, 2, 3, 4, 5}));
}

TEST(MemoryStream, CopyToCopiesFromThePositionAndCountsBothSides) {
    ComPtr<IStream> source = NewStream();
    Bytes payload(10000);
    for (size_t i = 0; i < payload.size(); ++i) {
        // The values repeat only every 256 bytes, as 7 is odd, so a copy that is off by fewer
        // bytes than that does not match.
        payload[i] = static_cast<uint8_t>(i * 7);
    }
    WriteBytes(source.Get(), payload);
    ASSERT_EQ(SeekTo(source.Get(), 100, STREAM_SEEK_SET), S_OK);

    ComPtr<IStream> target = NewStream();
    ULARGE_INTEGER size{};
    size.QuadPart = 9000;
    ULARGE_INTEGER read{};
    ULARGE_INTEGER written{};
    ASSERT_EQ(source->CopyTo(target.Get(), size, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 9000u);
    EXPECT_EQ(written.QuadPart, 9000u);
    EXPECT_EQ(PositionOf(source.Get()), 9100u);
    EXPECT_EQ(ContentOf(target.Get()), Bytes(payload.begin() + 100, payload.begin() + 9100));

    // Asking for more than is left copies what is left.
    size.QuadPart = 5000;
    ASSERT_EQ(source->CopyTo(target.Get(), size, &read, &written), S_OK);
    // The first copy moved the source from 100 to 9100, which leaves 10000 - 9100 = 900 of the
    // 5000 asked for.
    EXPECT_EQ(read.QuadPart, 900u);
    EXPECT_EQ(written.QuadPart, 900u);

    // Into a clone of itself: the bytes read stay valid while the clone's writes grow the shared buffer.
    ComPtr<IStream> clone;
    // Cloned while the source stands at its end, 10000, so that the clone's writes append. Cloning
    // after the seek below would start the clone at 0, on top of the bytes being read.
    ASSERT_EQ(source->Clone(clone.GetAddressOf()), S_OK);
    ASSERT_EQ(SeekTo(source.Get(), 0, STREAM_SEEK_SET), S_OK);
    size.QuadPart = payload.size();
    ASSERT_EQ(source->CopyTo(clone.Get(), size, &read, &written), S_OK);
    Bytes doubled = payload;
    doubled.insert(doubled.end(), payload.begin(), payload.end());
    // 10000 bytes read from the front and appended at the back make 20000, seen through the source
    // because both streams share them.
    EXPECT_EQ(ContentOf(source.Get()), doubled);

    EXPECT_EQ(source->CopyTo(nullptr, size, &read, &written), STG_E_INVALIDPOINTER);
}

TEST(MemoryStream, HasNoTransactionsOrRegionLocks) {
    ComPtr<IStream> stream = NewStream();
    EXPECT_EQ(stream->Commit(0), S_OK);
    EXPECT_EQ(stream->Revert(), S_OK);
    const ULARGE_INTEGER offset{};
    const ULARGE_INTEGER size{};
    EXPECT_EQ(stream->LockRegion(offset, size, 0), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->UnlockRegion(offset, size, 0), STG_E_INVALIDFUNCTION);
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(stat.type, STGTY_STREAM);
    // STATFLAG_DEFAULT does ask for a name; the stream has none, so the pointer is null and there
    // is nothing to free.
    EXPECT_EQ(stat.pwcsName, nullptr);
}

TEST(MemoryStream, FailedGrowthLeavesTheStreamAsItWas) {
    ComPtr<IStream> stream = NewStream();
    WriteBytes(stream.Get(), {1, 2, 3});
    const Bytes big(100000, 9);
    {
        // The failure has to outlast the first allocation, since both the Write and the SetSize in
        // this block must run out of memory.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
        ULONG written = 5;
        EXPECT_EQ(stream->Write(big.data(), static_cast<ULONG>(big.size()), &written), E_OUTOFMEMORY);
        EXPECT_EQ(written, 0u);
        ULARGE_INTEGER size{};
        size.QuadPart = 200000;
        EXPECT_EQ(stream->SetSize(size), E_OUTOFMEMORY);
        EXPECT_TRUE(fail.Triggered());
    }
    EXPECT_EQ(ContentOf(stream.Get()), (Bytes{1, 2, 3}));
    EXPECT_EQ(PositionOf(stream.Get()), 3u);
    // With memory available again the stream still works, and the byte lands at the unchanged
    // position 3.
    WriteBytes(stream.Get(), {4});
    EXPECT_EQ(ContentOf(stream.Get()), (Bytes{1, 2, 3, 4}));
}

TEST(MemoryStream, CreationReportsEveryAllocationFailure) {
    uint64_t allocations = 0;
    {
        // A first run that succeeds counts the allocations creation makes. The loop below then
        // fails the first, the second and so on up to that count, so a failure at each of them is
        // tried once.
        const uint64_t before = platform::mem::AllocationCount();
        ComPtr<IObjectStream> stream;
        ASSERT_EQ(CreateMemoryStream(nullptr, stream.GetAddressOf(), 1), S_OK);
        allocations = platform::mem::AllocationCount() - before;
    }
    // With a count of zero the loop would not run and the test would pass without checking
    // anything.
    ASSERT_GT(allocations, 0u);
    for (uint64_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        platform::mem::ScopedAllocationFailure fail({.failAt = k});
        // A raw pointer with a dummy non-null value, so that the null checked below must come from
        // the call. A ComPtr would try to release the dummy.
        IObjectStream* stream = reinterpret_cast<IObjectStream*>(uintptr_t{1});
        EXPECT_EQ(CreateMemoryStream(nullptr, &stream, 1), E_OUTOFMEMORY);
        EXPECT_EQ(stream, nullptr);
        EXPECT_TRUE(fail.Triggered());
    }
}

TEST(ObjectStream, ForwardsToItsRawStreamAndCarriesADocumentVersion) {
    ComPtr<IObjectStream> stream;
    ASSERT_EQ(CreateMemoryStream(nullptr, stream.GetAddressOf(), 1), S_OK);
    LONG version = 0;
    ASSERT_EQ(stream->get_DocumentVersion(&version), S_OK);
    EXPECT_EQ(version, kCurrentDocumentVersion);
    ASSERT_EQ(stream->put_DocumentVersion(4), S_OK);
    ASSERT_EQ(stream->get_DocumentVersion(&version), S_OK);
    EXPECT_EQ(version, 4);

    ComPtr<IStream> asStream;
    ASSERT_EQ(stream.As(&asStream), S_OK);
    WriteBytes(asStream.Get(), {1, 2, 3, 4, 5});
    ASSERT_EQ(SeekTo(stream.Get(), 1, STREAM_SEEK_SET), S_OK);

    // The raw stream is the same stream under the object stream: one position for both.
    ComPtr<IStream> raw;
    ASSERT_EQ(stream->get_Stream(raw.GetAddressOf()), S_OK);
    ASSERT_TRUE(raw);
    ComPtr<IObjectStream> rawAsObjectStream;
    // The raw stream is an object of its own that does not lead back to the object stream around
    // it.
    EXPECT_EQ(raw.As(&rawAsObjectStream), E_NOINTERFACE);
    uint8_t byte = 0;
    ULONG read = 0;
    // The seek through the object stream put the shared position at 1, so this read gives 2 and
    // the next one, through the object stream, gives 3.
    ASSERT_EQ(raw->Read(&byte, 1, &read), S_OK);
    EXPECT_EQ(byte, 2);
    ASSERT_EQ(stream->Read(&byte, 1, &read), S_OK);
    EXPECT_EQ(byte, 3);

    ComPtr<IStream> clone;
    ASSERT_EQ(stream->Clone(clone.GetAddressOf()), S_OK);
    ComPtr<IObjectStream> cloneAsObjectStream;
    // Cloning an object stream gives another object stream, with the version (4) and the position
    // (3) of its source.
    ASSERT_EQ(clone.As(&cloneAsObjectStream), S_OK);
    ASSERT_EQ(cloneAsObjectStream->get_DocumentVersion(&version), S_OK);
    EXPECT_EQ(version, 4);
    EXPECT_EQ(PositionOf(clone.Get()), 3u);

    // Another raw stream can be put under it.
    ComPtr<IStream> other = NewStream();
    WriteBytes(other.Get(), {9});
    ASSERT_EQ(stream->putref_Stream(other.Get()), S_OK);
    // Size calls now reach the new raw stream, which holds one byte instead of five.
    EXPECT_EQ(SizeOf(stream.Get()), 1u);
    EXPECT_EQ(stream->putref_Stream(nullptr), E_POINTER);
}

TEST(ReadOnlyStream, ReadsItsBytesAndRefusesChanges) {
    const uint8_t bytes[] = {5, 6, 7};
    ComPtr<IStream> stream;
    ASSERT_EQ(platform::stream::CreateReadOnlyStream(bytes, stream.GetAddressOf()), S_OK);
    EXPECT_EQ(ContentOf(stream.Get()), (Bytes{5, 6, 7}));
    EXPECT_EQ(PositionOf(stream.Get()), 0u);
    ULONG written = 0;
    EXPECT_EQ(stream->Write(bytes, 1, &written), STG_E_ACCESSDENIED);
    ULARGE_INTEGER size{};
    EXPECT_EQ(stream->SetSize(size), STG_E_ACCESSDENIED);

    ComPtr<IStream> clone;
    ASSERT_EQ(stream->Clone(clone.GetAddressOf()), S_OK);
    // The clone refuses writes too, so cloning is no way round the read-only rule.
    EXPECT_EQ(clone->Write(bytes, 1, &written), STG_E_ACCESSDENIED);
}

TEST(ReadOnlyStream, TakesExactlyTheBytesAskedForFromASource) {
    ComPtr<IStream> source = NewStream();
    WriteBytes(source.Get(), {1, 2, 3, 4});
    ASSERT_EQ(SeekTo(source.Get(), 1, STREAM_SEEK_SET), S_OK);
    ComPtr<IStream> bounded;
    ASSERT_EQ(platform::stream::ReadIntoReadOnlyStream(source.Get(), 2, bounded.GetAddressOf()), S_OK);
    EXPECT_EQ(ContentOf(bounded.Get()), (Bytes{2, 3}));
    // Two bytes were taken from position 1, so the source is left at 3, ready for whatever follows
    // them.
    EXPECT_EQ(PositionOf(source.Get()), 3u);

    // Only one byte is left and two are asked for: the call fails instead of giving a shorter
    // stream. ReleaseAndGetAddressOf drops the earlier result first, so the empty pointer below
    // shows that nothing was stored.
    EXPECT_EQ(platform::stream::ReadIntoReadOnlyStream(source.Get(), 2, bounded.ReleaseAndGetAddressOf()),
              STG_E_READFAULT);
    EXPECT_FALSE(bounded);
}

TEST(StreamRemaining, IsSizeMinusPositionAndZeroPastTheEnd) {
    ComPtr<IStream> stream = NewStream();
    WriteBytes(stream.Get(), {1, 2, 3, 4, 5});
    // Starts at 99 so that the zero below must come from the call; after the write the position is
    // at the end, 5 - 5 = 0.
    uint64_t remaining = 99;
    ASSERT_EQ(platform::stream::Remaining(stream.Get(), &remaining), S_OK);
    EXPECT_EQ(remaining, 0u);
    ASSERT_EQ(SeekTo(stream.Get(), 2, STREAM_SEEK_SET), S_OK);
    ASSERT_EQ(platform::stream::Remaining(stream.Get(), &remaining), S_OK);
    EXPECT_EQ(remaining, 3u);
    // Remaining gave 5 - 2 = 3 without moving the stream.
    EXPECT_EQ(PositionOf(stream.Get()), 2u);
    ASSERT_EQ(SeekTo(stream.Get(), 50, STREAM_SEEK_SET), S_OK);
    ASSERT_EQ(platform::stream::Remaining(stream.Get(), &remaining), S_OK);
    // Position 50 is past the size of 5; the answer is 0, not an unsigned 5 - 50 that wraps to a
    // huge number.
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(platform::stream::Remaining(nullptr, &remaining), E_POINTER);
}

}  // namespace
