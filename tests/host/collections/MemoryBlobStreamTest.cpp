// Memory-blob streams: the stream operations over the platform memory stream, copies of whole streams, and
// the BLOB field of a table, which keeps its own copy of a stream and hands out a new copy on every read.

#include "host/collections/MemoryBlobStream.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "host/core/HostObject.h"
#include "host/core/testing.h"
#include "host/data/InMemoryTable.h"
#include "host/interfaces/data.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/com/variant.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/QueryAs.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::QueryAs;
using platform::testing::TakeThreadError;
using testing::Create;

using Bytes = std::vector<uint8_t>;

// Moves to an absolute byte offset and passes null because the new position is not wanted. The
// helpers around it differ in where they leave a stream: WriteAll writes at the current position
// and stops after the last byte, while ContentOf rewinds first and ends at the end of the content.
// The tests therefore check PositionOf before ContentOf, and rewind before they overwrite from the
// front.
HRESULT SeekSet(IStream* stream, int64_t position) {
    LARGE_INTEGER move{};
    move.QuadPart = position;
    return stream->Seek(move, STREAM_SEEK_SET, nullptr);
}

// A move of zero bytes from the current position changes nothing and reports where the stream
// stands.
uint64_t PositionOf(IStream* stream) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &position), S_OK);
    return position.QuadPart;
}

// Every byte of stream, read from its start.
Bytes ContentOf(IStream* stream) {
    // STATFLAG_NONAME leaves the name out of the answer, so there is no string for the caller to
    // free.
    STATSTG stat{};
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    Bytes bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    EXPECT_EQ(SeekSet(stream, 0), S_OK);
    ULONG read = 0;
    // An empty vector may have a null data pointer, so nothing is read; read then stays 0 and
    // still matches the size below.
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
    }
    EXPECT_EQ(read, bytes.size());
    return bytes;
}

// ASSERT needs a function returning void and leaves only this helper, so after a failed write the
// calling test is marked as failed but runs on.
void WriteAll(IStream* stream, const Bytes& bytes) {
    ULONG written = 0;
    ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    ASSERT_EQ(written, bytes.size());
}

// A foreign stream that reports a size and delivers fewer bytes, or none, or fails its reads.
class ScriptedStream final : public HostObject<ScriptedStream, IStream> {
public:
    // The size and the bytes are given separately and never reconciled, which lets a test script a
    // stream whose Stat disagrees with its content.
    ScriptedStream(uint64_t reportedSize, Bytes bytes)
        : reportedSize_(reportedSize),
          bytes_(std::move(bytes)) {}

    // Gives what is left, at most size bytes, and answers S_OK even when that is fewer. With bytes
    // {1, 2} a read of 100 delivers 2 and moves to 2; the next read delivers 0, again with S_OK. A
    // caller must go by the count, not by the result.
    HRESULT Read(void* buffer, ULONG size, ULONG* read) noexcept override {
        if (failReads) {
            return STG_E_READFAULT;
        }
        const size_t count =
            std::min<size_t>(size, position_ < bytes_.size() ? bytes_.size() - position_ : 0);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count,
                    static_cast<uint8_t*>(buffer));
        position_ += count;
        *read = static_cast<ULONG>(count);
        return S_OK;
    }

    HRESULT Write(const void*, ULONG, ULONG*) noexcept override { return STG_E_ACCESSDENIED; }

    // Only an absolute seek moves. With another origin the offset is not applied and the current
    // position is reported, which is enough for a query by a zero move from STREAM_SEEK_CUR.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) noexcept override {
        if (origin == STREAM_SEEK_SET) {
            position_ = static_cast<size_t>(move.QuadPart);
        }
        if (newPosition) {
            newPosition->QuadPart = position_;
        }
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER) noexcept override { return STG_E_ACCESSDENIED; }

    // With this call and Clone not implemented, the scripted bytes can leave the stream only
    // through Read.
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) noexcept override {
        return E_NOTIMPL;
    }

    HRESULT Commit(DWORD) noexcept override { return S_OK; }

    HRESULT Revert() noexcept override { return S_OK; }

    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override { return E_NOTIMPL; }

    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) noexcept override { return E_NOTIMPL; }

    // Answers the scripted size, not bytes_.size(); the bounds that CopyOf is tested for depend on
    // this difference.
    HRESULT Stat(STATSTG* stat, DWORD) noexcept override {
        *stat = STATSTG{};
        stat->cbSize.QuadPart = reportedSize_;
        return S_OK;
    }

    HRESULT Clone(IStream**) noexcept override { return E_NOTIMPL; }

    size_t Position() const { return position_; }

    // Checked before anything else in Read, so a failing read neither delivers bytes nor moves the
    // position.
    bool failReads = false;

private:
    uint64_t reportedSize_;
    Bytes bytes_;
    size_t position_ = 0;
};

class MemoryBlobStreamTest : public testing::HostTest {};

TEST_F(MemoryBlobStreamTest, StreamByClassIdReadsWritesSeeksAndAnswersItsSize) {
    ComPtr<IMemoryBlobStream> stream = Create<IMemoryBlobStream>(CLSID_MemoryBlobStream);
    ASSERT_TRUE(stream);
    // Starts at a value that is not the expected one, so the check below shows that get_Size
    // really wrote 0.
    ULONG size = 99;
    ASSERT_EQ(stream->get_Size(&size), S_OK);
    EXPECT_EQ(size, 0u);

    // The way the library fills a BLOB value: size it, write the bytes, rewind.
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7};
    ULARGE_INTEGER wanted{};
    wanted.QuadPart = bytes.size();
    ASSERT_EQ(stream->SetSize(wanted), S_OK);
    WriteAll(stream.Get(), bytes);
    // The write left the position at 7. Rewinding before get_Size also shows that the size does
    // not depend on the position.
    ASSERT_EQ(SeekSet(stream.Get(), 0), S_OK);
    ASSERT_EQ(stream->get_Size(&size), S_OK);
    EXPECT_EQ(size, 7u);
    Bytes read(4);
    ULONG count = 0;
    ASSERT_EQ(stream->Read(read.data(), 4, &count), S_OK);
    EXPECT_EQ(read, (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(PositionOf(stream.Get()), 4u);

    // A clone shares the bytes and keeps its own position.
    ComPtr<IStream> clone;
    ASSERT_EQ(stream->Clone(clone.GetAddressOf()), S_OK);
    // The clone starts where the original stood when it was cloned, after the 4 bytes read above.
    EXPECT_EQ(PositionOf(clone.Get()), 4u);
    // Offset 6 is the last of the 7 bytes, so writing two bytes replaces the 7 and adds one more:
    // the shared content grows to 8 bytes, and the original must see both changes.
    ASSERT_EQ(SeekSet(clone.Get(), 6), S_OK);
    WriteAll(clone.Get(), {9, 9});
    EXPECT_EQ(PositionOf(stream.Get()), 4u);
    EXPECT_EQ(ContentOf(stream.Get()), (Bytes{1, 2, 3, 4, 5, 6, 9, 9}));
    EXPECT_TRUE(QueryAs<IMemoryBlobStream>(clone.Get()));

    // Cutting keeps the front.
    wanted.QuadPart = 2;
    // ContentOf left the position at 8, beyond the new end. The check below rewinds first, so it
    // tests the content and says nothing about where a cut leaves the position.
    ASSERT_EQ(stream->SetSize(wanted), S_OK);
    EXPECT_EQ(ContentOf(stream.Get()), (Bytes{1, 2}));

    // One object answers the stream interfaces with one identity.
    ComPtr<IUnknown> viaStream = QueryAs<IUnknown>(QueryAs<IStream>(stream.Get()).Get());
    ComPtr<IUnknown> viaSequential = QueryAs<IUnknown>(QueryAs<ISequentialStream>(stream.Get()).Get());
    EXPECT_EQ(viaStream.Get(), viaSequential.Get());

    EXPECT_EQ(stream->get_Size(nullptr), E_POINTER);
    EXPECT_EQ(TakeThreadError().description, u"Null pointer.");
}

TEST_F(MemoryBlobStreamTest, CopyOfTakesTheWholeStreamAndLeavesTheSourceWhereItWas) {
    ComPtr<IStream> source;
    ASSERT_EQ(platform::stream::CreateStream(source.GetAddressOf()), S_OK);
    WriteAll(source.Get(), {10, 20, 30, 40});
    // Offset 3 is neither the start nor the end, so a copy that began at the current position
    // would hold only {40}, and a source left rewound or at its end would show up too.
    ASSERT_EQ(SeekSet(source.Get(), 3), S_OK);

    ComPtr<MemoryBlobStream> copy;
    ASSERT_EQ(MemoryBlobStream::CopyOf(source.Get(), &copy), S_OK);
    // Both positions are checked before ContentOf, which moves the stream it reads.
    EXPECT_EQ(PositionOf(source.Get()), 3u);
    EXPECT_EQ(PositionOf(copy.Get()), 0u) << "a copy starts at its first byte";
    EXPECT_EQ(ContentOf(copy.Get()), (Bytes{10, 20, 30, 40}));

    // The copy and the source are independent.
    WriteAll(copy.Get(), {1});
    // ContentOf had left the copy at offset 4, so the write above added a fifth byte to the copy.
    // The source must still hold its four.
    EXPECT_EQ(ContentOf(source.Get()), (Bytes{10, 20, 30, 40}));

    ComPtr<MemoryBlobStream> fromBytes;
    const Bytes bytes = {7, 8};
    ASSERT_EQ(MemoryBlobStream::FromBytes(bytes, &fromBytes), S_OK);
    EXPECT_EQ(ContentOf(fromBytes.Get()), bytes);
}

TEST_F(MemoryBlobStreamTest, CopyOfAForeignStreamIsBoundedByWhatItHolds) {
    struct Case {
        const char* name;
        // What Stat will claim, whatever bytes holds. The "too large" row claims 8 << 30 =
        // 8589934592 bytes, more than the 4294967295 a ULONG size can express, while holding a
        // single byte: the refusal must come from the claim.
        uint64_t reportedSize;
        Bytes bytes;
        bool failReads;
        HRESULT expected;
        Bytes copied;
    };

    // clang-format off
    const Case cases[] = {
        {"exact", 3, {1, 2, 3}, false, S_OK, {1, 2, 3}},
        // A stream that ends before its reported size gives what it held.
        {"ends early", 100, {1, 2}, false, S_OK, {1, 2}},
        // Bytes beyond the reported size are not read.
        {"more than reported", 2, {1, 2, 3}, false, S_OK, {1, 2}},
        {"empty", 0, {}, false, S_OK, {}},
        // A size no memory stream can hold is refused.
        {"too large", 8ull << 30, {1}, false, STG_E_MEDIUMFULL, {}},
        {"read fails", 4, {1, 2, 3, 4}, true, STG_E_READFAULT, {}},
    };
    // clang-format on
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ComPtr<ScriptedStream> source = ScriptedStream::Make(row.reportedSize, row.bytes);
        // Set after Make, which takes only the constructor's arguments, and before CopyOf does its
        // first read.
        source->failReads = row.failReads;
        ComPtr<MemoryBlobStream> copy;
        EXPECT_EQ(MemoryBlobStream::CopyOf(source.Get(), &copy), row.expected);
        // A refused copy must leave the output empty and an error description on the thread; a
        // partial copy is not handed out. Ending early is no failure: 2 bytes out of a claimed 100
        // give a copy of 2.
        if (SUCCEEDED(row.expected)) {
            ASSERT_TRUE(copy);
            EXPECT_EQ(ContentOf(copy.Get()), row.copied);
        } else {
            EXPECT_FALSE(copy);
            EXPECT_FALSE(TakeThreadError().description.empty());
        }
    }
}

// Fails the first allocation, then the second, and so on, until a run ends without the planned
// failure being reached. If a copy needs 3 allocations, rounds 1 to 3 must answer E_OUTOFMEMORY
// and round 4 must succeed.
TEST_F(MemoryBlobStreamTest, CopyOfSurvivesEveryAllocationFailure) {
    ComPtr<IStream> source;
    ASSERT_EQ(platform::stream::CreateStream(source.GetAddressOf()), S_OK);
    WriteAll(source.Get(), Bytes(5000, 0xAB));
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        ComPtr<MemoryBlobStream> copy;
        HRESULT hr = S_OK;
        bool triggered = false;
        {
            // Lives only around the call under test: the checks below allocate too and must
            // neither fail nor be counted. Triggered has to be read before the block ends and the
            // object is gone.
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = MemoryBlobStream::CopyOf(source.Get(), &copy);
            triggered = failure.Triggered();
        }
        // The copy finished before allocation k was reached, so each earlier allocation has had
        // its turn to fail and the sweep is complete.
        if (!triggered) {
            ASSERT_EQ(hr, S_OK);
            EXPECT_EQ(ContentOf(copy.Get()), Bytes(5000, 0xAB));
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        EXPECT_FALSE(copy);
        EXPECT_EQ(TakeThreadError().description, u"Out of memory.");
        // Keeps the loop finite if the failure keeps triggering.
        ASSERT_LT(k, 100u);
    }
}

TEST_F(MemoryBlobStreamTest, FailAtReachesEveryStreamMethod) {
    ComPtr<IMemoryBlobStream> stream = Create<IMemoryBlobStream>(CLSID_MemoryBlobStream);
    uint8_t byte = 0;
    ULONG count = 0;
    LARGE_INTEGER zero{};
    ULARGE_INTEGER size{};
    STATSTG stat{};
    // Still empty when the CopyTo row passes it as the target, because the Clone row comes later
    // and is itself planned to fail. The planned error must come back even with that null target.
    ComPtr<IStream> clone;
    ULONG blobSize = 0;

    struct Case {
        const char* operation;
        std::function<HRESULT()> call;
    };

    // The lambdas capture by reference, so the variables above must outlive this table and are
    // read when a row runs, not when it is built.
    const Case cases[] = {
        {"IMemoryBlobStream.Read",
         [&] {
             return stream->Read(&byte, 1, &count);
         }},
        {"IMemoryBlobStream.Write",
         [&] {
             return stream->Write(&byte, 1, &count);
         }},
        {"IMemoryBlobStream.Seek",
         [&] {
             return stream->Seek(zero, STREAM_SEEK_SET, nullptr);
         }},
        {"IMemoryBlobStream.SetSize",
         [&] {
             return stream->SetSize(size);
         }},
        {"IMemoryBlobStream.CopyTo",
         [&] {
             return stream->CopyTo(clone.Get(), size, nullptr, nullptr);
         }},
        {"IMemoryBlobStream.Commit",
         [&] {
             return stream->Commit(0);
         }},
        {"IMemoryBlobStream.Revert",
         [&] {
             return stream->Revert();
         }},
        {"IMemoryBlobStream.LockRegion",
         [&] {
             return stream->LockRegion(size, size, 0);
         }},
        {"IMemoryBlobStream.UnlockRegion",
         [&] {
             return stream->UnlockRegion(size, size, 0);
         }},
        {"IMemoryBlobStream.Stat",
         [&] {
             return stream->Stat(&stat, STATFLAG_NONAME);
         }},
        {"IMemoryBlobStream.Clone",
         [&] {
             return stream->Clone(clone.ReleaseAndGetAddressOf());
         }},
        {"IMemoryBlobStream.get_Size",
         [&] {
             return stream->get_Size(&blobSize);
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.operation);
        // Taken just before the call, so that only the increase counts and earlier calls of the
        // same operation do not matter.
        const uint64_t before = host::testing::CallCount(row.operation);
        // The 1 means the next call of this operation, so the plan must be made right before
        // row.call().
        host::testing::FailAt(row.operation, 1, E_UNEXPECTED);
        EXPECT_EQ(row.call(), E_UNEXPECTED);
        EXPECT_EQ(host::testing::CallCount(row.operation), before + 1);
    }
}

// A table "Paths" of OID, Name (string) and Path (BLOB).
class BlobFieldTest : public testing::HostTest {
protected:
    // The order of the definitions fixes the field indexes: OID is 0, Name is 1 and Path is 2,
    // which kPath relies on. A field added before Path means changing kPath as well.
    void SetUp() override {
        ComPtr<IFields> fields = Create<IFields>(CLSID_Fields);
        const std::pair<const char16_t*, LONG> definitions[] = {
            {u"OID", FieldType::kOID}, {u"Name", FieldType::kString}, {u"Path", FieldType::kBlob}};
        for (const auto& [name, type] : definitions) {
            ComPtr<IField> field = Create<IField>(CLSID_Field);
            ASSERT_EQ(field->put_Name(HxCore::BString(name)), S_OK);
            ASSERT_EQ(field->put_Type(type), S_OK);
            ASSERT_EQ(fields->AddField(field.Get()), S_OK);
        }
        ComPtr<InMemoryTable> table;
        ASSERT_EQ(InMemoryTable::Create(u"Paths", fields.Get(), CLSID_Row, &table), S_OK);
        // The local pointer is released when SetUp returns; the reference in table_ keeps the
        // table alive for the test.
        table_ = QueryAs<ITable>(static_cast<ITable*>(table.Get()));
    }

    // Rewinds after writing, so the stream is handed over standing at its first byte and a later
    // write to it replaces content instead of adding to it.
    static ComPtr<IMemoryBlobStream> StreamOf(const Bytes& bytes) {
        ComPtr<IMemoryBlobStream> stream = Create<IMemoryBlobStream>(CLSID_MemoryBlobStream);
        WriteAll(stream.Get(), bytes);
        EXPECT_EQ(SeekSet(stream.Get(), 0), S_OK);
        return stream;
    }

    static HxCore::Variant AsValue(IUnknown* object) { return HxCore::Variant(object); }

    // The Path value of a row, which must be a memory-blob stream.
    static ComPtr<IMemoryBlobStream> PathOf(IRowBuffer* row) {
        // The expectations below do not stop the function, so the type is tested again before
        // punkVal is read: the variant's members share storage, and another type would make it a
        // meaningless pointer. The result is then empty.
        HxCore::Variant value;
        EXPECT_EQ(row->get_Value(kPath, &value), S_OK);
        EXPECT_EQ(value.vt, VT_UNKNOWN);
        ComPtr<IMemoryBlobStream> stream;
        if (value.vt == VT_UNKNOWN && value.punkVal) {
            EXPECT_EQ(value.punkVal->QueryInterface(IID_PPV_ARGS(stream.GetAddressOf())), S_OK);
        }
        return stream;
    }

    // Goes the full way through put_Value and Store, and returns the same row object that was
    // written, not one read back from the table.
    ComPtr<IRow> StoredRow(const Bytes& bytes) {
        ComPtr<IRow> row;
        EXPECT_EQ(table_->CreateRow(row.GetAddressOf()), S_OK);
        ComPtr<IMemoryBlobStream> stream = StreamOf(bytes);
        EXPECT_EQ(row->put_Value(kPath, AsValue(stream.Get())), S_OK);
        EXPECT_EQ(row->Store(), S_OK);
        return row;
    }

    static constexpr LONG kPath = 2;

    ComPtr<ITable> table_;
};

TEST_F(BlobFieldTest, EachReadHandsOutANewStreamOverACopy) {
    ComPtr<IRow> row;
    ASSERT_EQ(table_->CreateRow(row.GetAddressOf()), S_OK);
    ComPtr<IMemoryBlobStream> written = StreamOf({1, 2, 3});
    ASSERT_EQ(row->put_Value(kPath, AsValue(written.Get())), S_OK);
    ASSERT_EQ(row->Store(), S_OK);
    // The row copied the stream: writing to the caller's stream afterwards leaves it alone.
    WriteAll(written.Get(), {9, 9, 9, 9});

    ComPtr<IRow> reread;
    // Reads through a second row object, so the stored value is tested and not what the first row
    // may still have in memory. The first row stored in the new table has id 1.
    ASSERT_EQ(table_->GetRow(1, reread.GetAddressOf()), S_OK);
    ComPtr<IMemoryBlobStream> first = PathOf(reread.Get());
    ASSERT_TRUE(first);
    EXPECT_NE(QueryAs<IUnknown>(first.Get()).Get(), QueryAs<IUnknown>(written.Get()).Get());
    ULONG size = 0;
    ASSERT_EQ(first->get_Size(&size), S_OK);
    EXPECT_EQ(size, 3u);
    // Must come before ContentOf, which rewinds and would hide a stream handed out at another
    // position.
    EXPECT_EQ(PositionOf(first.Get()), 0u);
    EXPECT_EQ(ContentOf(first.Get()), (Bytes{1, 2, 3}));

    // Writing to a stream read from the row changes neither the row nor a second read.
    ASSERT_EQ(SeekSet(first.Get(), 0), S_OK);
    // Five bytes over three: if the storage were shared, both the length and the content of the
    // next read would change.
    WriteAll(first.Get(), {7, 7, 7, 7, 7});
    ComPtr<IMemoryBlobStream> second = PathOf(reread.Get());
    EXPECT_NE(QueryAs<IUnknown>(first.Get()).Get(), QueryAs<IUnknown>(second.Get()).Get());
    EXPECT_EQ(ContentOf(second.Get()), (Bytes{1, 2, 3}));
    // A row fetched anew also shows that the write did not pass through to the table, beyond the
    // row object it was read from.
    ComPtr<IRow> third;
    ASSERT_EQ(table_->GetRow(1, third.GetAddressOf()), S_OK);
    EXPECT_EQ(ContentOf(PathOf(third.Get()).Get()), (Bytes{1, 2, 3}));
}

TEST_F(BlobFieldTest, StreamsTravelThroughInsertAndSearchCursors) {
    ComPtr<ICursor> insert;
    ASSERT_EQ(table_->Insert(VARIANT_TRUE, insert.GetAddressOf()), S_OK);
    ComPtr<IRowBuffer> buffer;
    ASSERT_EQ(table_->CreateRowBuffer(buffer.GetAddressOf()), S_OK);
    // One buffer reused for every row, as a bulk writer does; each row keeps its own bytes.
    const Bytes paths[] = {{1}, {2, 2}, {}};
    for (const Bytes& bytes : paths) {
        // The test's own reference to the stream ends with this statement, and the next round
        // replaces the buffer's value. A row that had kept a link to the buffer would show the
        // last path.
        ASSERT_EQ(buffer->put_Value(kPath, AsValue(StreamOf(bytes).Get())), S_OK);
        HxCore::Variant oid;
        ASSERT_EQ(insert->InsertRow(buffer.Get(), &oid), S_OK);
    }
    // Completes the pending inserts before the search cursor is opened on the same table.
    ASSERT_EQ(insert->Flush(), S_OK);

    ComPtr<ICursor> search;
    // The null filter asks for all rows; the loop expects them in the order they were inserted.
    ASSERT_EQ(table_->Search(nullptr, VARIANT_TRUE, search.GetAddressOf()), S_OK);
    for (const Bytes& bytes : paths) {
        ComPtr<IRow> row;
        ASSERT_EQ(search->NextRow(row.GetAddressOf()), S_OK);
        EXPECT_EQ(ContentOf(PathOf(row.Get()).Get()), bytes);
    }
}

TEST_F(BlobFieldTest, ValuesThatAreNeitherBytesNorStreamsAreRefused) {
    ComPtr<IRow> row;
    ASSERT_EQ(table_->CreateRow(row.GetAddressOf()), S_OK);
    // An object that is no stream, so being an IUnknown value must not be enough to be accepted.
    ComPtr<IOidSet> notAStream = Create<IOidSet>(CLSID_OidSet);
    EXPECT_EQ(row->put_Value(kPath, AsValue(notAStream.Get())), E_INVALIDARG);
    EXPECT_EQ(TakeThreadError().description, u"The value does not convert to the field's type.");
    EXPECT_EQ(row->put_Value(kPath, HxCore::Variant(3.5)), E_INVALIDARG);
    HxCore::Variant value;
    ASSERT_EQ(row->get_Value(kPath, &value), S_OK);
    EXPECT_EQ(value.vt, VT_NULL) << "a refused value leaves the field as it was";

    // A byte array is kept as bytes, and null clears the field.
    const uint8_t raw[] = {4, 5};
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(platform::com::SafeArrayFromElements(VT_UI1, raw, 2, &array), S_OK);
    VARIANT bytes;
    VariantInit(&bytes);
    // The type tag has to match the array built above, since it tells readers that parray is the
    // valid member and that its elements are bytes.
    bytes.vt = VT_ARRAY | VT_UI1;
    bytes.parray = array;
    HxCore::Variant held;
    ASSERT_EQ(held.Attach(&bytes), S_OK);
    ASSERT_EQ(row->put_Value(kPath, held), S_OK);
    HxCore::Variant kept;
    ASSERT_EQ(row->get_Value(kPath, &kept), S_OK);
    // The value comes back in the form it was given: a byte array is not turned into a stream.
    EXPECT_EQ(kept.vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(row->put_Value(kPath, HxCore::Variant::Null()), S_OK);
    HxCore::Variant cleared;
    ASSERT_EQ(row->get_Value(kPath, &cleared), S_OK);
    EXPECT_EQ(cleared.vt, VT_NULL);
}

TEST_F(BlobFieldTest, ReadingABlobSurvivesEveryAllocationFailure) {
    // Built before any failure is planned, so that only the read is under test.
    ComPtr<IRow> row = StoredRow(Bytes(300, 0x5A));
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        // New in every round, so the check after a failure cannot be met or broken by a value left
        // from an earlier round.
        HxCore::Variant value;
        HRESULT hr = S_OK;
        bool triggered = false;
        {
            // Covers get_Value alone; Triggered is read while the plan is still in force, and the
            // checks run after it has ended.
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            hr = row->get_Value(kPath, &value);
            triggered = failure.Triggered();
        }
        if (!triggered) {
            ASSERT_EQ(hr, S_OK);
            ASSERT_EQ(value.vt, VT_UNKNOWN);
            break;
        }
        EXPECT_EQ(hr, E_OUTOFMEMORY);
        // A read that runs out of memory must not leave a half-built stream in the caller's
        // variant.
        EXPECT_TRUE(value.vt == VT_EMPTY || value.vt == VT_NULL);
        ASSERT_LT(k, 100u);
    }
    // The row still holds its bytes.
    EXPECT_EQ(ContentOf(PathOf(row.Get()).Get()), Bytes(300, 0x5A));
}

}  // namespace
}  // namespace host
