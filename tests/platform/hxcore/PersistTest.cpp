/*
 * Checks how values, strings, objects and variants are turned into stream bytes and back. Small
 * helpers spell out the expected bytes by hand, and the tests compare them with what the writers
 * produced, then rewind or open a fresh stream over chosen bytes to exercise the readers. Two tiny
 * COM classes, one persistable and one not, are registered by a fixture so that object records can
 * be created again from their CLSID. Besides round trips, the tests pin what failure leaves
 * behind: result codes, output values, stream position, live objects and allocation counts.
 */
#include "platform/hxcore/persist.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/classregistry.h"
#include "platform/com/comobject.h"
#include "platform/com/memstream.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"

#include "tests/platform/com/HeapObject.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr CLSID kTallyClsid = platform::com::MakeGuid("{6C1E0D4A-3B7F-4E21-9A55-0F3D2B8C7E11}");
constexpr CLSID kOpaqueClsid = platform::com::MakeGuid("{6C1E0D4A-3B7F-4E21-9A55-0F3D2B8C7E12}");
constexpr CLSID kUnknownClsid = platform::com::MakeGuid("{6C1E0D4A-3B7F-4E21-9A55-0F3D2B8C7E13}");

// A value whose Load reads its fields and then fails, to show what a failing object leaves behind.
constexpr int32_t kFailingValue = -999;

// A small persistable class: a number and a label. It notes the document version of the streams it is
// saved to and loaded from, and how it was asked to treat its dirty flag.
class Tally final : public platform::testing::HeapObject<Tally, IPersistStream> {
public:
    // Counts the Tally objects now alive: the constructor adds one and the destructor takes it
    // away. The fixture and the failing-load test compare it before and after to find references
    // that were not released.
    static inline std::atomic<int> live{0};

    Tally() { ++live; }

    ~Tally() { --live; }

    HRESULT GetClassID(CLSID* clsid) noexcept override {
        *clsid = kTallyClsid;
        return S_OK;
    }

    // S_FALSE is also a success code, so SUCCEEDED cannot tell clean from dirty; a caller has to
    // compare with S_OK.
    HRESULT IsDirty() noexcept override { return dirty ? S_OK : S_FALSE; }

    // Reads the fields in the order Save writes them, number first and then label. The fields are
    // filled in as they arrive, so a failed load can leave the object partly changed.
    HRESULT Load(IStream* stream) noexcept override {
        loadedAtVersion = HxStreamGetDocumentVersion(stream);
        HRESULT hr = HxStreamRead(stream, &value);
        if (SUCCEEDED(hr)) {
            hr = ReadString(stream, &label);
        }
        // The check comes after both reads, so this failure happens with the object's data fully
        // consumed, unlike a failure caused by missing bytes.
        if (SUCCEEDED(hr) && value == kFailingValue) {
            hr = E_UNEXPECTED;
        }
        return hr;
    }

    // Writes the number as four bytes and then the counted label. The document version is noted
    // before the first write, so it is recorded even when writing fails.
    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override {
        savedAtVersion = HxStreamGetDocumentVersion(stream);
        HRESULT hr = HxStreamWrite(stream, value);
        if (SUCCEEDED(hr)) {
            hr = WriteString(stream, label);
        }
        // The flag is cleared only after both writes succeeded and only on request; an object
        // whose save failed stays dirty.
        if (SUCCEEDED(hr) && clearDirty) {
            dirty = false;
        }
        return hr;
    }

    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override {
        // Four bytes for the number, four for the label's count and two for each UTF-16 unit. For
        // the label "ab" this gives 8 + 2 * 2 = 12, exactly what Save writes.
        size->QuadPart = 8 + 2 * label.size();
        return S_OK;
    }

    int32_t value = 0;
    std::u16string label;
    bool dirty = true;
    // Both versions start at -1, which no stream in these tests carries, so an object that was not
    // saved or loaded can be told from one that was.
    LONG savedAtVersion = -1;
    LONG loadedAtVersion = -1;
};

// An object that cannot be persisted.
class Opaque final : public platform::testing::HeapObject<Opaque, IUnknown> {};

// Makes a new T for each request. One instance per class has static storage duration, so the
// pointer handed to the registry stays valid for the whole run.
template <typename T>
class Factory final : public platform::com::StaticComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) noexcept override {
        *object = nullptr;
        // The output pointer is already null here, so a refused aggregation leaves the caller with
        // null. The loading test relies on this exact code coming back through LoadObject.
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        // The creator holds one reference. QueryInterface adds the caller's on success, and
        // Release then drops the creator's. If the interface is missing, that Release is the last
        // one and destroys the object, so nothing leaks.
        T* created = new T;
        const HRESULT hr = created->QueryInterface(iid, object);
        created->Release();
        return hr;
    }

    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

Factory<Tally> tallyFactory;
Factory<Opaque> opaqueFactory;

ComPtr<Tally> MakeTally(int32_t value, std::u16string label) {
    ComPtr<Tally> tally;
    // Attach takes over the reference the new object starts with. Assigning the raw pointer
    // instead would add a second one and leave the object alive after the test.
    tally.Attach(new Tally);
    tally->value = value;
    tally->label = std::move(label);
    return tally;
}

// An empty object stream that carries the given document version. Failures are reported with
// EXPECT because gtest's ASSERT macros return without a value and cannot be used in a function
// that returns one.
ComPtr<IObjectStream> NewStream(LONG documentVersion = kCurrentDocumentVersion) {
    ComPtr<IObjectStream> stream;
    EXPECT_EQ(CreateMemoryStream(nullptr, stream.GetAddressOf(), 1), S_OK);
    EXPECT_EQ(stream->put_DocumentVersion(documentVersion), S_OK);
    return stream;
}

// A stream holding exactly these bytes, at the current document version. The final seek matters:
// writing leaves the position at the end, where the first read would find nothing.
ComPtr<IObjectStream> StreamOver(const Bytes& bytes) {
    ComPtr<IObjectStream> stream = NewStream();
    ULONG written = 0;
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    return stream;
}

// Returns the whole content whatever the current position, then puts the position back. Tests can
// therefore inspect a stream between two writes and the next write still appends.
Bytes ContentOf(IStream* stream) {
    STATSTG stat{};
    // STATFLAG_NONAME keeps Stat from returning a name string that the caller would have to free.
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    Bytes bytes(stat.cbSize.QuadPart);
    ULARGE_INTEGER position{};
    // Moving by zero from the current position changes nothing and reports where the stream
    // stands.
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG read = 0;
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
    LARGE_INTEGER back{};
    back.QuadPart = static_cast<int64_t>(position.QuadPart);
    EXPECT_EQ(stream->Seek(back, STREAM_SEEK_SET, nullptr), S_OK);
    return bytes;
}

void Rewind(IStream* stream) {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on from wherever
    // the stream stands.
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
}

uint64_t PositionOf(IStream* stream) {
    ULARGE_INTEGER position{};
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &position), S_OK);
    return position.QuadPart;
}

// Joins pieces of a record. Mind the two ways of writing a piece: {5, 0} is the two bytes 5 and 0,
// while Bytes(8) is eight zero bytes.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Takes the low size bytes of value, lowest first, by shifting, so the result does not depend on
// the host's byte order. LittleEndian(0x1234, 2) gives 34 12. Higher bytes are dropped, which is
// why negative numbers are cast to the unsigned type of the right width first.
Bytes LittleEndian(uint64_t value, int size) {
    Bytes bytes;
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    return bytes;
}

// The record bytes of a GUID: Data1, Data2 and Data3 little-endian, then Data4.
Bytes GuidBytes(const GUID& g) {
    Bytes bytes = Concat({LittleEndian(g.Data1, 4), LittleEndian(g.Data2, 2), LittleEndian(g.Data3, 2)});
    bytes.insert(bytes.end(), g.Data4, g.Data4 + 8);
    return bytes;
}

Bytes TextBytes(std::u16string_view text) {
    Bytes bytes = LittleEndian(static_cast<uint32_t>(text.size()), 4);
    for (char16_t unit : text) {
        const Bytes unitBytes = LittleEndian(unit, 2);
        bytes.insert(bytes.end(), unitBytes.begin(), unitBytes.end());
    }
    return bytes;
}

// Registers the test classes for one test; Opaque is registered, kUnknownClsid never is.
class ObjectRecords : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CoRegisterClassObject(kTallyClsid, &tallyFactory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                        &tallyCookie_),
                  S_OK);
        ASSERT_EQ(CoRegisterClassObject(kOpaqueClsid, &opaqueFactory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &opaqueCookie_),
                  S_OK);
        // The baseline is taken before the test body runs, so the comparison in TearDown covers
        // only objects this test made.
        liveBefore_ = Tally::live;
    }

    // Runs after the test body has returned, when its local ComPtrs have already let go. A Tally
    // still counted here is held by a reference somebody forgot.
    void TearDown() override {
        EXPECT_EQ(CoRevokeClassObject(tallyCookie_), S_OK);
        EXPECT_EQ(CoRevokeClassObject(opaqueCookie_), S_OK);
        EXPECT_EQ(Tally::live, liveBefore_) << "a loaded object was leaked";
    }

private:
    // The cookies returned by registration, needed to revoke exactly these entries afterwards.
    DWORD tallyCookie_ = 0;
    DWORD opaqueCookie_ = 0;
    int liveBefore_ = 0;
};

TEST(HxStreamValues, AreWrittenLittleEndianAndReadBack) {
    ComPtr<IObjectStream> stream = NewStream();
    // The braces fix the argument's type, and the type decides the width: int8_t{-2} writes the
    // single byte FE, whereas a plain -2 would be an int.
    ASSERT_EQ(HxStreamWrite(stream.Get(), int8_t{-2}), S_OK);
    ASSERT_EQ(HxStreamWrite(stream.Get(), uint8_t{0xAB}), S_OK);
    // VARIANT_TRUE is -1 in a 16-bit type, so it is written as FF FF and not as a single 1.
    ASSERT_EQ(HxStreamWrite(stream.Get(), VARIANT_TRUE), S_OK);
    ASSERT_EQ(HxStreamWrite(stream.Get(), uint16_t{0x1234}), S_OK);
    ASSERT_EQ(HxStreamWrite(stream.Get(), int32_t{-2}), S_OK);
    ASSERT_EQ(HxStreamWrite(stream.Get(), uint32_t{0x01020304}), S_OK);
    ASSERT_EQ(HxStreamWrite(stream.Get(), int64_t{-3}), S_OK);
    ASSERT_EQ(HxStreamWrite(stream.Get(), uint64_t{0x0102030405060708}), S_OK);
    ASSERT_EQ(HxStreamWrite(stream.Get(), 1.5f), S_OK);
    ASSERT_EQ(HxStreamWrite(stream.Get(), -2.0), S_OK);
    ASSERT_EQ(HxStreamWrite(stream.Get(), kTallyClsid), S_OK);

    // Written as literal bytes instead of through the helpers, so the byte order is pinned
    // independently of them. The GUID shows the mixed form: its first field 6C1E0D4A becomes 4A 0D
    // 1E 6C, while the last eight bytes keep the order of the text. The whole stream is 58 bytes.
    const Bytes expected = Concat({
        {0xFE, 0xAB, 0xFF, 0xFF, 0x34, 0x12},
        {0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01},
        {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
        {0x00, 0x00, 0xC0, 0x3F},                          // 1.5f
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0},  // -2.0
        {0x4A, 0x0D, 0x1E, 0x6C, 0x7F, 0x3B, 0x21, 0x4E, 0x9A, 0x55, 0x0F, 0x3D, 0x2B, 0x8C, 0x7E, 0x11},
    });
    EXPECT_EQ(ContentOf(stream.Get()), expected);

    Rewind(stream.Get());
    // Each variable starts with a value different from the one expected, so a read that reported
    // success without storing anything would be noticed.
    int8_t i8 = 0;
    uint8_t u8 = 0;
    VARIANT_BOOL flag = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    float f32 = 0;
    double f64 = 0;
    GUID guid{};
    ASSERT_EQ(HxStreamRead(stream.Get(), &i8), S_OK);
    ASSERT_EQ(HxStreamRead(stream.Get(), &u8), S_OK);
    ASSERT_EQ(HxStreamRead(stream.Get(), &flag), S_OK);
    ASSERT_EQ(HxStreamRead(stream.Get(), &u16), S_OK);
    ASSERT_EQ(HxStreamRead(stream.Get(), &i32), S_OK);
    ASSERT_EQ(HxStreamRead(stream.Get(), &u32), S_OK);
    ASSERT_EQ(HxStreamRead(stream.Get(), &i64), S_OK);
    ASSERT_EQ(HxStreamRead(stream.Get(), &u64), S_OK);
    ASSERT_EQ(HxStreamRead(stream.Get(), &f32), S_OK);
    ASSERT_EQ(HxStreamRead(stream.Get(), &f64), S_OK);
    ASSERT_EQ(HxStreamRead(stream.Get(), &guid), S_OK);
    EXPECT_EQ(i8, -2);
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(i64, -3);
    EXPECT_EQ(u64, 0x0102030405060708u);
    EXPECT_EQ(f32, 1.5f);
    EXPECT_EQ(f64, -2.0);
    EXPECT_EQ(guid, kTallyClsid);
}

TEST(HxStreamValues, AShortReadFailsAndLeavesTheValue) {
    ComPtr<IObjectStream> stream = StreamOver({1, 2, 3});
    int32_t value = 77;
    // Only three of the four bytes are there. The typed read reports a fault and does not store a
    // partly filled number, so the caller's 77 survives.
    EXPECT_EQ(HxStreamRead(stream.Get(), &value), STG_E_READFAULT);
    EXPECT_EQ(value, 77);

    uint8_t buffer[4] = {};
    ULONG read = 0;
    Rewind(stream.Get());
    // The buffer form fails in the same way but still tells how many bytes it got, here three of
    // four.
    EXPECT_EQ(HxStreamRead(stream.Get(), buffer, 4, &read), STG_E_READFAULT);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(HxStreamRead(nullptr, &value), E_POINTER);
    EXPECT_EQ(HxStreamWrite(nullptr, value), E_POINTER);
}

TEST(StreamTexts, KeepNullEmptyAndTextApart) {
    ComPtr<IObjectStream> stream = NewStream();
    BSTR text = SysAllocString(u"A\u00e9\U0001F600");
    BSTR empty = SysAllocString(u"");
    // A null BSTR is written as count -1 and an empty one as count 0, which is how a reader can
    // tell them apart. The cast picks the BSTR overload, since a bare nullptr has no string type
    // of its own.
    ASSERT_EQ(WriteString(stream.Get(), static_cast<BSTR>(nullptr)), S_OK);
    ASSERT_EQ(WriteString(stream.Get(), empty), S_OK);
    ASSERT_EQ(WriteString(stream.Get(), text), S_OK);
    ASSERT_EQ(WriteString(stream.Get(), std::u16string_view(u"xy")), S_OK);
    SysFreeString(text);
    SysFreeString(empty);
    EXPECT_EQ(
        ContentOf(stream.Get()),
        Concat(
            {{0xFF, 0xFF, 0xFF, 0xFF}, TextBytes(u""), TextBytes(u"A\u00e9\U0001F600"), TextBytes(u"xy")}));

    Rewind(stream.Get());
    BSTR read = SysAllocString(u"stale");
    // ReadString overwrites the BSTR it is given without freeing it, so the old pointer is kept
    // aside and freed by the test. Freeing it inside ReadString as well would free it twice.
    BSTR previous = read;
    ASSERT_EQ(ReadString(stream.Get(), &read), S_OK);
    EXPECT_EQ(read, nullptr);
    SysFreeString(previous);
    ASSERT_EQ(ReadString(stream.Get(), &read), S_OK);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(SysStringLen(read), 0u);
    SysFreeString(read);
    ASSERT_EQ(ReadString(stream.Get(), &read), S_OK);
    EXPECT_EQ(platform::com::BstrView(read), u"A\u00e9\U0001F600");
    SysFreeString(read);
    std::u16string value = u"stale";
    ASSERT_EQ(ReadString(stream.Get(), &value), S_OK);
    EXPECT_EQ(value, u"xy");

    // The null text reads as empty into a string.
    Rewind(stream.Get());
    ASSERT_EQ(ReadString(stream.Get(), &value), S_OK);
    EXPECT_EQ(value, u"");
}

// A BSTR keeps its byte length, odd ones too; texts of whole units keep their unit-count form.
TEST(StreamTexts, KeepTheExactByteLengthOfABstr) {
    struct Case {
        const char* name;
        Bytes content;  // the BSTR's bytes
        Bytes record;   // what WriteString writes
    };

    // An odd length of n bytes is stored as the negative count -(n + 2): one byte gives -3 and
    // three bytes give -5. This keeps clear of -1, which means null. An even length is stored as
    // units, so two bytes have count 1.
    const Case cases[] = {
        {"one byte", {0x41}, Concat({LittleEndian(static_cast<uint32_t>(-3), 4), {0x41}})},
        {"three bytes",
         {0x41, 0x00, 0x42},
         Concat({LittleEndian(static_cast<uint32_t>(-5), 4), {0x41, 0, 0x42}})},
        {"two bytes", {0x41, 0x00}, Concat({LittleEndian(1, 4), {0x41, 0}})},
        {"no bytes", {}, LittleEndian(0, 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built by byte length because SysAllocStringLen can only make whole units. For no bytes
        // this still gives a non-null, empty BSTR, whose record is count 0 rather than -1.
        BSTR text = SysAllocStringByteLen(reinterpret_cast<const char*>(c.content.data()),
                                          static_cast<UINT>(c.content.size()));
        ComPtr<IObjectStream> stream = NewStream();
        ASSERT_EQ(WriteString(stream.Get(), text), S_OK);
        SysFreeString(text);
        EXPECT_EQ(ContentOf(stream.Get()), c.record);

        Rewind(stream.Get());
        BSTR read = nullptr;
        ASSERT_EQ(ReadString(stream.Get(), &read), S_OK);
        ASSERT_NE(read, nullptr);
        // Compared by byte length: SysStringLen counts whole units, so it would drop the last byte
        // of an odd text.
        EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t*>(read),
                        reinterpret_cast<const uint8_t*>(read) + SysStringByteLen(read)),
                  c.content);
        SysFreeString(read);
        // The stream ends with the record.
        uint8_t extra = 0;
        // One more byte cannot be read, so the writer added no padding after odd texts and the
        // reader consumed the record to its end.
        EXPECT_EQ(HxStreamRead(stream.Get(), &extra, 1, nullptr), STG_E_READFAULT);
    }

    // Bytes that are not whole units are no std::u16string; an even length in the odd form is malformed.
    ComPtr<IObjectStream> odd = StreamOver(Concat({LittleEndian(static_cast<uint32_t>(-3), 4), {0x41}}));
    std::u16string value = u"stale";
    // On failure the string is emptied, so the stale text is gone. This differs from the typed
    // number reads, which leave the caller's value alone.
    EXPECT_EQ(ReadString(odd.Get(), &value), E_FAIL);
    EXPECT_TRUE(value.empty());
    // Count -4 would stand for two bytes by the odd-length rule, but two bytes are one whole unit
    // and must use count 1. Refusing it leaves each text with a single valid form.
    ComPtr<IObjectStream> even =
        StreamOver(Concat({LittleEndian(static_cast<uint32_t>(-4), 4), {0x41, 0x42}}));
    BSTR read = nullptr;
    EXPECT_EQ(ReadString(even.Get(), &read), E_FAIL);
    EXPECT_EQ(read, nullptr);
}

// Counts that no stream could satisfy fail before anything is allocated for them.
TEST(StreamTexts, RefuseBadCountsBeforeAllocating) {
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT expected;
    };

    // Each count is checked against what is left in the stream: 3 units need six bytes and only
    // five follow. 0x7FFFFFFF units would need 0xFFFFFFFE bytes, more than a signed 32-bit size
    // can hold, so the comparison must not overflow. When the count itself is incomplete the
    // result is a read fault instead of E_FAIL.
    const Case cases[] = {
        {"below -1", Concat({LittleEndian(static_cast<uint32_t>(-2), 4), Bytes(8)}), E_FAIL},
        {"most negative", Concat({LittleEndian(0x80000000u, 4), Bytes(8)}), E_FAIL},
        {"one unit more than remains", Concat({LittleEndian(3, 4), Bytes(5)}), E_FAIL},
        {"huge", Concat({LittleEndian(0x7FFFFFFFu, 4), Bytes(8)}), E_FAIL},
        {"no count", Bytes{1, 2}, STG_E_READFAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IObjectStream> stream = StreamOver(c.bytes);
        BSTR text = nullptr;
        std::u16string value;
        // Sampled after the stream has been built, so that only allocations made by ReadString
        // could change it.
        const uint64_t before = platform::mem::AllocationCount();
        EXPECT_EQ(ReadString(stream.Get(), &text), c.expected);
        EXPECT_EQ(platform::mem::AllocationCount(), before);
        EXPECT_EQ(text, nullptr);
        Rewind(stream.Get());
        EXPECT_EQ(ReadString(stream.Get(), &value), c.expected);
        EXPECT_TRUE(value.empty());
    }

    // The largest count that fits is read.
    ComPtr<IObjectStream> stream = StreamOver(Concat({LittleEndian(2, 4), {0x61, 0, 0x62, 0, 0x63}}));
    std::u16string value;
    EXPECT_EQ(ReadString(stream.Get(), &value), S_OK);
    EXPECT_EQ(value, u"ab");
}

TEST_F(ObjectRecords, SaveWritesTheClsidAMarkerAndTheObjectsData) {
    ComPtr<Tally> tally = MakeTally(42, u"ab");
    ComPtr<IObjectStream> stream = NewStream();
    ASSERT_EQ(SaveObject(tally.Get(), stream.Get(), FALSE), S_OK);
    // The record is the 16-byte CLSID, a four-byte marker of 1, then whatever the object itself
    // writes: 16 + 4 + 4 + 8 = 32 bytes here.
    EXPECT_EQ(ContentOf(stream.Get()),
              Concat({GuidBytes(kTallyClsid), LittleEndian(1, 4), LittleEndian(42, 4), TextBytes(u"ab")}));
    EXPECT_TRUE(tally->dirty);
    // The second save appends to the same stream; only its effect on the dirty flag is of
    // interest.
    ASSERT_EQ(SaveObject(tally.Get(), stream.Get(), TRUE), S_OK);
    EXPECT_FALSE(tally->dirty);

    // An absent object is a null CLSID and marker 0.
    ComPtr<IObjectStream> absent = NewStream();
    ASSERT_EQ(SaveObject(nullptr, absent.Get(), FALSE), S_OK);
    EXPECT_EQ(ContentOf(absent.Get()), Bytes(20, 0));

    // An object that cannot be persisted writes nothing.
    ComPtr<IUnknown> opaque;
    opaque.Attach(new Opaque);
    ComPtr<IObjectStream> refused = NewStream();
    // The stream stays empty after the refusal, with not even a CLSID in it, so a caller may go on
    // writing without having left half a record behind.
    EXPECT_EQ(SaveObject(opaque.Get(), refused.Get(), FALSE), E_NOINTERFACE);
    EXPECT_TRUE(ContentOf(refused.Get()).empty());
}

TEST_F(ObjectRecords, RoundTripThroughTheClassRegistry) {
    ComPtr<IObjectStream> stream = NewStream(8);
    ComPtr<Tally> first = MakeTally(7, u"seven");
    ASSERT_EQ(SaveObject(first.Get(), stream.Get(), FALSE), S_OK);
    ASSERT_EQ(SaveObject(nullptr, stream.Get(), FALSE), S_OK);
    // A plain number after the two records. Reading 99 back later shows that both loads stopped
    // exactly at the end of their records.
    ASSERT_EQ(HxStreamWrite(stream.Get(), int32_t{99}), S_OK);
    EXPECT_EQ(first->savedAtVersion, 8);

    Rewind(stream.Get());
    ComPtr<IPersistStream> loaded;
    ASSERT_EQ(LoadObject(loaded.GetAddressOf(), stream.Get()), S_OK);
    ASSERT_TRUE(loaded);
    // The cast is valid because the registered factory runs in this process and creates a real
    // Tally, not a proxy.
    const Tally* tally = static_cast<Tally*>(loaded.Get());
    EXPECT_EQ(tally->value, 7);
    EXPECT_EQ(tally->label, u"seven");
    EXPECT_EQ(tally->loadedAtVersion, 8);

    // A non-null start value that is not dereferenced. It shows that loading an absent object
    // succeeds and stores null, rather than leaving the output as it was.
    IUnknown* none = reinterpret_cast<IUnknown*>(uintptr_t{1});
    ASSERT_EQ(LoadObject(&none, IID_IUnknown, stream.Get(), nullptr), S_OK);
    EXPECT_EQ(none, nullptr);
    int32_t after = 0;
    ASSERT_EQ(HxStreamRead(stream.Get(), &after), S_OK);
    EXPECT_EQ(after, 99);
}

TEST_F(ObjectRecords, LoadRefusesRecordsItCannotHonour) {
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT expected;
    };

    const Bytes tallyData = Concat({LittleEndian(5, 4), TextBytes(u"x")});
    // Marker and CLSID must agree: 1 goes with a class, 0 with the null CLSID, and other
    // combinations are refused with E_FAIL. The two short cases stop at different points: {5, 0}
    // is half of the object's own number, whose read error is passed on, and Bytes(10) ends inside
    // the CLSID.
    const Case cases[] = {
        {"class not registered", Concat({GuidBytes(kUnknownClsid), LittleEndian(1, 4), tallyData}),
         REGDB_E_CLASSNOTREG},
        {"class without persistence", Concat({GuidBytes(kOpaqueClsid), LittleEndian(1, 4)}), E_NOINTERFACE},
        {"marker 0 with a class", Concat({GuidBytes(kTallyClsid), LittleEndian(0, 4), tallyData}), E_FAIL},
        {"marker 2", Concat({GuidBytes(kTallyClsid), LittleEndian(2, 4), tallyData}), E_FAIL},
        {"null class with marker 1", Concat({Bytes(16), LittleEndian(1, 4)}), E_FAIL},
        {"the object's load fails",
         Concat({GuidBytes(kTallyClsid), LittleEndian(1, 4),
                 LittleEndian(static_cast<uint32_t>(kFailingValue), 4), TextBytes(u"")}),
         E_UNEXPECTED},
        {"data cut short", Concat({GuidBytes(kTallyClsid), LittleEndian(1, 4), {5, 0}}), STG_E_READFAULT},
        {"clsid cut short", Bytes(10), STG_E_READFAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IObjectStream> stream = StreamOver(c.bytes);
        // Taken for each case, so a leak is reported under the name of the record that caused it.
        const int liveBefore = Tally::live;
        IUnknown* object = reinterpret_cast<IUnknown*>(uintptr_t{1});
        EXPECT_EQ(LoadObject(&object, IID_IUnknown, stream.Get(), nullptr), c.expected);
        EXPECT_EQ(object, nullptr);
        // In the cases where the Tally is created before its load fails, this shows that
        // LoadObject released it instead of returning or leaking it.
        EXPECT_EQ(Tally::live, liveBefore);
    }

    // The interface asked for must be there.
    ComPtr<IObjectStream> stream =
        StreamOver(Concat({GuidBytes(kTallyClsid), LittleEndian(1, 4), tallyData}));
    ComPtr<IClone> clone;
    // The record itself is sound and Tally is registered; the call fails because Tally does not
    // implement IClone.
    EXPECT_EQ(LoadObject(clone.GetAddressOf(), stream.Get()), E_NOINTERFACE);
    EXPECT_FALSE(clone);

    // The class decides whether it can be aggregated.
    Rewind(stream.Get());
    ComPtr<IUnknown> outer;
    // Any non-null outer object will do here. Tally's factory refuses it, and LoadObject hands
    // that result on unchanged.
    outer.Attach(new Opaque);
    IUnknown* object = nullptr;
    EXPECT_EQ(LoadObject(&object, IID_IUnknown, stream.Get(), outer.Get()), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
}

TEST_F(ObjectRecords, ExtraSafeRecordsCarryTheirLengthAndTheDocumentVersion) {
    ComPtr<IObjectStream> stream = NewStream(5);
    ComPtr<Tally> tally = MakeTally(3, u"abc");
    ASSERT_EQ(ExtraSafeWriteObject(tally.Get(), stream.Get(), TRUE), S_OK);
    ASSERT_EQ(ExtraSafeWriteObject(nullptr, stream.Get(), FALSE), S_OK);
    EXPECT_EQ(tally->savedAtVersion, 5);
    EXPECT_FALSE(tally->dirty);
    // The record inside is the same as SaveObject writes: 16 + 4 + 4 + 10 = 34 bytes. In front
    // goes its length as four bytes, and an absent object is just a length of 0, without CLSID or
    // marker.
    const Bytes record =
        Concat({GuidBytes(kTallyClsid), LittleEndian(1, 4), LittleEndian(3, 4), TextBytes(u"abc")});
    EXPECT_EQ(ContentOf(stream.Get()), Concat({LittleEndian(record.size(), 4), record, LittleEndian(0, 4)}));

    Rewind(stream.Get());
    ComPtr<IPersistStream> loaded;
    ASSERT_EQ(ExtraSafeReadObject(loaded.GetAddressOf(), stream.Get()), S_OK);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(static_cast<Tally*>(loaded.Get())->label, u"abc");
    // The object sees the document version of the stream that holds the record, so it can choose
    // its data format just as in a plain load.
    EXPECT_EQ(static_cast<Tally*>(loaded.Get())->loadedAtVersion, 5);
    ComPtr<IPersistStream> absent;
    ASSERT_EQ(ExtraSafeReadObject(absent.GetAddressOf(), stream.Get()), S_OK);
    EXPECT_FALSE(absent);
    // 34 bytes of record, four for its length and four for the zero length of the absent object:
    // the position is 42, the end of the stream.
    EXPECT_EQ(PositionOf(stream.Get()), record.size() + 8);
}

TEST_F(ObjectRecords, ExtraSafeReadStepsOverWhatItCannotLoad) {
    struct Case {
        const char* name;
        Bytes record;
        HRESULT expected;
    };

    // An unregistered class gives S_FALSE, where LoadObject gives REGDB_E_CLASSNOTREG. S_FALSE
    // passes SUCCEEDED although no object was made, so callers must also test the pointer. The
    // other failures keep their own codes.
    const Case cases[] = {
        {"class not registered",
         Concat({GuidBytes(kUnknownClsid), LittleEndian(1, 4), LittleEndian(5, 4), TextBytes(u"x")}),
         S_FALSE},
        {"the object's load fails",
         Concat({GuidBytes(kTallyClsid), LittleEndian(1, 4),
                 LittleEndian(static_cast<uint32_t>(kFailingValue), 4), TextBytes(u"")}),
         E_UNEXPECTED},
        // The object would read past its record: it meets the record's end, not the next field.
        {"record shorter than its object",
         Concat({GuidBytes(kTallyClsid), LittleEndian(1, 4), LittleEndian(5, 4)}), STG_E_READFAULT},
        {"bad marker", Concat({GuidBytes(kTallyClsid), LittleEndian(7, 4)}), E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number 1234 follows each record as a sentinel. It can only be read back if the
        // reader moved on by the stored length, whatever happened to the object inside.
        ComPtr<IObjectStream> stream =
            StreamOver(Concat({LittleEndian(c.record.size(), 4), c.record, LittleEndian(1234, 4)}));
        IUnknown* object = reinterpret_cast<IUnknown*>(uintptr_t{1});
        EXPECT_EQ(ExtraSafeReadObject(&object, IID_IUnknown, stream.Get(), nullptr), c.expected);
        EXPECT_EQ(object, nullptr);
        int32_t next = 0;
        ASSERT_EQ(HxStreamRead(stream.Get(), &next), S_OK);
        EXPECT_EQ(next, 1234);
    }
}

TEST_F(ObjectRecords, ExtraSafeReadRefusesALengthBeyondTheStreamBeforeAllocating) {
    // Eight bytes follow the length, so 9 is the smallest value that is too large. The other two
    // are the largest positive signed number and the value that would turn into -1 if it were
    // taken as signed.
    for (uint32_t length : {9u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        ComPtr<IObjectStream> stream = StreamOver(Concat({LittleEndian(length, 4), Bytes(8)}));
        IUnknown* object = nullptr;
        const uint64_t before = platform::mem::AllocationCount();
        EXPECT_EQ(ExtraSafeReadObject(&object, IID_IUnknown, stream.Get(), nullptr), E_FAIL);
        EXPECT_EQ(platform::mem::AllocationCount(), before);
        EXPECT_EQ(object, nullptr);
    }
}

TEST_F(ObjectRecords, ExtraSafeRoundTripReportsEveryAllocationFailure) {
    ComPtr<Tally> tally = MakeTally(11, u"eleven");
    // The outer stream has its room already, so only the record's own allocations are counted.
    ComPtr<IObjectStream> outer = NewStream();
    ULARGE_INTEGER room{};
    room.QuadPart = 4096;
    ASSERT_EQ(outer->SetSize(room), S_OK);
    // From here on room stays 0, and the write loop uses it to empty the stream before each
    // attempt.
    room.QuadPart = 0;
    ASSERT_EQ(outer->SetSize(room), S_OK);

    // A first run without failures counts its allocations. The loop then fails the first, the
    // second and so on up to that count, so each allocation of the write is the failing one once.
    uint64_t before = platform::mem::AllocationCount();
    ASSERT_EQ(ExtraSafeWriteObject(tally.Get(), outer.Get(), FALSE), S_OK);
    const uint64_t writeAllocations = platform::mem::AllocationCount() - before;
    // Read after the count has been taken, so the helper's own work is not included. The bytes are
    // kept as input for the reading half.
    const Bytes written = ContentOf(outer.Get());
    ASSERT_GT(writeAllocations, 0u);
    for (uint64_t k = 1; k <= writeAllocations; ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(outer->SetSize(room), S_OK);
        // SetSize does not move the stream position. Without the rewind, the next write would
        // start past the end of the emptied stream and leave a gap in front.
        Rewind(outer.Get());
        // Armed only after the stream has been reset, so that the k-th allocation counted from
        // here belongs to ExtraSafeWriteObject.
        platform::mem::ScopedAllocationFailure fail({.failAt = k});
        EXPECT_EQ(ExtraSafeWriteObject(tally.Get(), outer.Get(), FALSE), E_OUTOFMEMORY);
        EXPECT_TRUE(fail.Triggered());
        // A failed write leaves nothing in the outer stream, not even the length, so a reader
        // cannot meet a length without its record.
        EXPECT_TRUE(ContentOf(outer.Get()).empty());
    }

    // The number 55 behind the record serves as the sentinel for the read loop.
    ComPtr<IObjectStream> source = StreamOver(Concat({written, LittleEndian(55, 4)}));
    before = platform::mem::AllocationCount();
    {
        ComPtr<IPersistStream> loaded;
        ASSERT_EQ(ExtraSafeReadObject(loaded.GetAddressOf(), source.Get()), S_OK);
    }
    // The loaded object is already released at this point, yet the difference must be above zero:
    // the counter adds up allocations made and does not go down when memory is freed.
    const uint64_t readAllocations = platform::mem::AllocationCount() - before;
    ASSERT_GT(readAllocations, 0u);
    for (uint64_t k = 1; k <= readAllocations; ++k) {
        SCOPED_TRACE(k);
        Rewind(source.Get());
        platform::mem::ScopedAllocationFailure fail({.failAt = k});
        ComPtr<IPersistStream> loaded;
        // Running out of memory is reported as such and not as S_FALSE, so it cannot be mistaken
        // for a class that is not registered.
        EXPECT_EQ(ExtraSafeReadObject(loaded.GetAddressOf(), source.Get()), E_OUTOFMEMORY);
        EXPECT_TRUE(fail.Triggered());
        EXPECT_FALSE(loaded);
        int32_t next = 0;
        // Even when memory ran out, the position is behind the record, so the caller can go on
        // with the next field.
        ASSERT_EQ(HxStreamRead(source.Get(), &next), S_OK);
        EXPECT_EQ(next, 55);
    }
}

TEST(DocumentVersion, ComesFromObjectStreamsOnly) {
    // The temporary ComPtr lives until the end of the full expression, so the raw pointer stays
    // valid during the call.
    EXPECT_EQ(HxStreamGetDocumentVersion(NewStream().Get()), kCurrentDocumentVersion);
    EXPECT_EQ(HxStreamGetDocumentVersion(NewStream(3).Get()), 3);
    // A plain IStream carries no document version, so it is treated as current; a null stream
    // gives the same answer instead of an error.
    ComPtr<IStream> raw;
    ASSERT_EQ(platform::stream::CreateStream(raw.GetAddressOf()), S_OK);
    EXPECT_EQ(HxStreamGetDocumentVersion(raw.Get()), kCurrentDocumentVersion);
    EXPECT_EQ(HxStreamGetDocumentVersion(nullptr), kCurrentDocumentVersion);
}

TEST(SaveVersion, FollowsTheTablesAtEveryDocumentVersion) {
    struct Case {
        const char* name;
        std::vector<LONG> current;
        std::vector<LONG> older;  // empty: the one-table form
        LONG expected[12];        // at document versions 0 .. 11
    };

    // clang-format off
    const Case cases[] = {
        // One table: the document version indexes it, its last entry serving every later version.
        {"five entries", {-1, -1, -1, 0, 1}, {}, {-1, -1, -1, 0, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"four entries", {-1, -1, -1, 0}, {}, {-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Two tables: versions 0 to 6 index the older documents' table, 7 to 11 the current one.
        {"a gap at version 0", {4, 4, 4, 4, 4}, {65535, 0, 2, 2, 3, 3, 3},
         {65535, 0, 2, 2, 3, 3, 3, 4, 4, 4, 4, 4}},
        {"nothing below version 3", {3, 3, 3, 3, 3}, {-1, -1, -1, 1, 2, 2, 2},
         {-1, -1, -1, 1, 2, 2, 2, 3, 3, 3, 3, 3}},
        {"distinct current entries", {10, 11, 12, 13, 14}, {0, 1, 2, 3, 4, 5, 6},
         {0, 1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 14}},
        {"short current table", {20, 21}, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2, 3, 4, 5, 6, 20, 21, 21, 21, 21}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (LONG dv = 0; dv <= 11; ++dv) {
            SCOPED_TRACE(dv);
            // The one-table form uses entry min(dv, count - 1). The two-table form uses the older
            // table for dv up to 6 and entry min(dv - 7, count - 1) of the current table above
            // that. For dv 9, {10, 11, 12, 13, 14} gives entry 2, which is 12, while {20, 21} is
            // clamped to entry 1, which is 21.
            const LONG got =
                c.older.empty()
                    ? HxStreamGetSaveVersion(dv, static_cast<LONG>(c.current.size()), c.current.data())
                    : HxStreamGetVornSaveVersion(dv, static_cast<LONG>(c.current.size()), c.current.data(),
                                                 static_cast<LONG>(c.older.size()), c.older.data());
            EXPECT_EQ(got, c.expected[dv]);
        }
    }

    // Out-of-range versions clamp; an empty table cannot hold anything.
    const LONG one[] = {-1, -1, -1, 0, 1};
    const LONG older[] = {65535, 0, 2, 2, 3, 3, 3};
    const LONG current[] = {10, 11, 12, 13, 14};
    // Version -5 is treated as 0 and gives the first entry, -1; version 40 is clamped to the last
    // entry, 1.
    EXPECT_EQ(HxStreamGetSaveVersion(-5, 5, one), -1);
    EXPECT_EQ(HxStreamGetSaveVersion(40, 5, one), 1);
    // With five entries version 3 would give 0. A count of 0 gives -1 although the pointer is
    // valid, so the count alone decides whether the table is read.
    EXPECT_EQ(HxStreamGetSaveVersion(3, 0, one), -1);
    EXPECT_EQ(HxStreamGetVornSaveVersion(-5, 5, current, 7, older), 65535);
    EXPECT_EQ(HxStreamGetVornSaveVersion(40, 5, current, 7, older), 14);
    // Version 9 belongs to the current table, which is empty here, so the result is -1 even though
    // the older table has entries.
    EXPECT_EQ(HxStreamGetVornSaveVersion(9, 0, current, 7, older), -1);

    // Two values mean that the object cannot be stored: -1 and 65535, which is -1 seen as an
    // unsigned 16-bit number. Their neighbours 0 and 65534 are ordinary versions.
    EXPECT_TRUE(platform::stream::CannotHoldObject(-1));
    EXPECT_TRUE(platform::stream::CannotHoldObject(65535));
    EXPECT_FALSE(platform::stream::CannotHoldObject(0));
    EXPECT_FALSE(platform::stream::CannotHoldObject(65534));
}

// A one-dimensional array of type vt over copies of values (plain elements, BSTRs, IUnknown* or VARIANTs).
template <typename T>
SAFEARRAY* MakeArray(VARTYPE vt, LONG lowerBound, std::initializer_list<T> values) {
    SAFEARRAY* array = SafeArrayCreateVector(vt, lowerBound, static_cast<ULONG>(values.size()));
    EXPECT_NE(array, nullptr);
    // Indexes start at the array's lower bound, not at zero: with lower bound -2, three values go
    // to -2, -1 and 0.
    LONG index = lowerBound;
    for (T value : values) {
        // SafeArrayPutElement wants the pointer itself for BSTRs and interfaces but the address of
        // the element for other types. It stores its own copy of a BSTR and its own reference to
        // an interface, so the caller still owns what it passed in.
        if constexpr (std::is_pointer_v<T>) {
            EXPECT_EQ(SafeArrayPutElement(array, &index, static_cast<void*>(value)), S_OK);
        } else {
            EXPECT_EQ(SafeArrayPutElement(array, &index, &value), S_OK);
        }
        ++index;
    }
    return array;
}

// Stores the array pointer without copying the array. The callers hand the array over and do not
// destroy it themselves. A null array is allowed and keeps its element type.
HxCore::Variant ArrayVariant(VARTYPE element, SAFEARRAY* array) {
    HxCore::Variant value;
    value.vt = static_cast<VARTYPE>(VT_ARRAY | element);
    value.parray = array;
    return value;
}

template <typename T>
HxCore::Variant Scalar(VARTYPE vt, T bits) {
    // Copies the raw bits of a number into the union, whose members share one address, so it works
    // for types that have no constructor of their own. The other bytes are zeroed first. T must
    // not be larger than the eight bytes of llVal.
    HxCore::Variant value;
    value.vt = vt;
    value.llVal = 0;
    std::memcpy(&value.llVal, &bits, sizeof(T));
    return value;
}

Bytes RecordOf(const VARIANT& value) {
    ComPtr<IObjectStream> stream = NewStream();
    // The downcast needs value to be a real HxCore::Variant, which holds for each caller in these
    // tests; a bare VARIANT from an array slot should not be passed here.
    EXPECT_EQ(static_cast<const HxCore::Variant&>(value).Write(stream.Get()), S_OK);
    return ContentOf(stream.Get());
}

// The two-byte type tag that opens each variant record. Flags are part of it, so an array of
// numbers has VT_ARRAY and VT_I4 in the same tag.
Bytes Vt(VARTYPE vt) {
    return LittleEndian(vt, 2);
}

TEST(VariantRecord, HasTheByteFormOfEachType) {
    struct Case {
        const char* name;
        HxCore::Variant value;
        Bytes expected;
    };

    BSTR text = SysAllocString(u"h\u00e9");
    HxCore::Variant textValue;
    textValue.vt = VT_BSTR;
    // The value holds this very string, not a copy. The text array further down is given the same
    // pointer, but SafeArrayPutElement duplicates it there.
    textValue.bstrVal = text;
    HxCore::Variant nullText;
    nullText.vt = VT_BSTR;
    nullText.bstrVal = nullptr;
    // A simple value is its tag and its bytes. An array has its tag, the dimension count 1, the
    // lower bound, the element count and then the elements without tags of their own: the i4 array
    // takes 2 + 4 + 4 + 4 + 3 * 4 = 26 bytes. A null object is its tag followed by the 20 zero
    // bytes of an absent object record.
    const Case cases[] = {
        {"empty", HxCore::Variant(), Vt(VT_EMPTY)},
        {"null", HxCore::Variant::Null(), Vt(VT_NULL)},
        {"i1", Scalar(VT_I1, int8_t{-1}), Concat({Vt(VT_I1), {0xFF}})},
        {"ui1", Scalar(VT_UI1, uint8_t{200}), Concat({Vt(VT_UI1), {200}})},
        {"i2", Scalar(VT_I2, int16_t{-2}), Concat({Vt(VT_I2), {0xFE, 0xFF}})},
        {"ui2", Scalar(VT_UI2, uint16_t{0x1234}), Concat({Vt(VT_UI2), {0x34, 0x12}})},
        {"bool", HxCore::Variant(true), Concat({Vt(VT_BOOL), {0xFF, 0xFF}})},
        {"i4", HxCore::Variant(int32_t{5}), Concat({Vt(VT_I4), LittleEndian(5, 4)})},
        {"ui4", Scalar(VT_UI4, uint32_t{0xDEADBEEF}), Concat({Vt(VT_UI4), LittleEndian(0xDEADBEEF, 4)})},
        {"int", Scalar(VT_INT, int32_t{-7}),
         Concat({Vt(VT_INT), LittleEndian(static_cast<uint32_t>(-7), 4)})},
        {"uint", Scalar(VT_UINT, uint32_t{9}), Concat({Vt(VT_UINT), LittleEndian(9, 4)})},
        {"error", Scalar(VT_ERROR, E_FAIL), Concat({Vt(VT_ERROR), LittleEndian(0x80004005u, 4)})},
        {"r4", HxCore::Variant(1.5f), Concat({Vt(VT_R4), {0x00, 0x00, 0xC0, 0x3F}})},
        {"r8", HxCore::Variant(-2.0), Concat({Vt(VT_R8), {0, 0, 0, 0, 0, 0, 0, 0xC0}})},
        {"date", HxCore::Variant::Date(1.0), Concat({Vt(VT_DATE), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}})},
        {"i8", Scalar(VT_I8, int64_t{-2}), Concat({Vt(VT_I8), LittleEndian(static_cast<uint64_t>(-2), 8)})},
        {"ui8", Scalar(VT_UI8, uint64_t{1} << 40), Concat({Vt(VT_UI8), LittleEndian(uint64_t{1} << 40, 8)})},
        {"text", textValue, Concat({Vt(VT_BSTR), TextBytes(u"h\u00e9")})},
        {"null text", nullText, Concat({Vt(VT_BSTR), {0xFF, 0xFF, 0xFF, 0xFF}})},
        {"null object", HxCore::Variant(static_cast<IUnknown*>(nullptr)),
         Concat({Vt(VT_UNKNOWN), Bytes(20)})},
        {"i4 array", ArrayVariant(VT_I4, MakeArray<int32_t>(VT_I4, -2, {1, 2, 3})),
         Concat({Vt(VT_ARRAY | VT_I4), LittleEndian(1, 4), LittleEndian(static_cast<uint32_t>(-2), 4),
                 LittleEndian(3, 4), LittleEndian(1, 4), LittleEndian(2, 4), LittleEndian(3, 4)})},
        {"empty bool array", ArrayVariant(VT_BOOL, MakeArray<VARIANT_BOOL>(VT_BOOL, 0, {})),
         Concat({Vt(VT_ARRAY | VT_BOOL), LittleEndian(1, 4), LittleEndian(0, 4), LittleEndian(0, 4)})},
        {"text array", ArrayVariant(VT_BSTR, MakeArray<BSTR>(VT_BSTR, 0, {text, nullptr})),
         Concat({Vt(VT_ARRAY | VT_BSTR),
                 LittleEndian(1, 4),
                 LittleEndian(0, 4),
                 LittleEndian(2, 4),
                 TextBytes(u"h\u00e9"),
                 {0xFF, 0xFF, 0xFF, 0xFF}})},
        // A null array keeps its type and has dimension count 0.
        {"null array", ArrayVariant(VT_R8, nullptr), Concat({Vt(VT_ARRAY | VT_R8), LittleEndian(0, 4)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes record = RecordOf(c.value);
        EXPECT_EQ(record, c.expected);

        ComPtr<IObjectStream> stream = StreamOver(record);
        // Starts out holding a number, so Read has to replace both the type and the value, even
        // for the empty case.
        HxCore::Variant read(int32_t{77});
        ASSERT_EQ(read.Read(stream.Get()), S_OK);
        EXPECT_EQ(read.vt, c.value.vt);
        // Writing the value again and comparing bytes checks the content of any type, arrays
        // included, without a comparison for each.
        EXPECT_EQ(RecordOf(read), record);
        EXPECT_EQ(PositionOf(stream.Get()), record.size());
    }
}

TEST(VariantRecord, NestedArraysRoundTrip) {
    HxCore::Variant inner = ArrayVariant(VT_I2, MakeArray<int16_t>(VT_I2, 0, {7, 8}));
    HxCore::Variant text(u"x");
    HxCore::Variant number(2.5);
    // Lower bound 1 instead of the usual 0, so that a reader which ignored the stored bound would
    // be caught.
    SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 1, 3);
    ASSERT_NE(outer, nullptr);
    VARIANT* slots = nullptr;
    ASSERT_EQ(SafeArrayAccessData(outer, reinterpret_cast<void**>(&slots)), S_OK);
    // The slots of a new array are empty variants, which VariantCopy needs because it clears its
    // target first. It copies deeply, so number, inner and text stay usable for the expected bytes
    // below.
    ASSERT_EQ(VariantCopy(&slots[0], &number), S_OK);
    ASSERT_EQ(VariantCopy(&slots[1], &inner), S_OK);
    ASSERT_EQ(VariantCopy(&slots[2], &text), S_OK);
    // Ends the lock taken by SafeArrayAccessData; a locked array cannot be destroyed.
    ASSERT_EQ(SafeArrayUnaccessData(outer), S_OK);
    HxCore::Variant value = ArrayVariant(VT_VARIANT, outer);

    const Bytes record = RecordOf(value);
    // In an array of variants each element is a complete record with its own tag, unlike the
    // elements of typed arrays. The expected bytes can therefore be put together from the records
    // of the three values.
    EXPECT_EQ(record, Concat({Vt(VT_ARRAY | VT_VARIANT), LittleEndian(1, 4), LittleEndian(1, 4),
                              LittleEndian(3, 4), RecordOf(number), RecordOf(inner), RecordOf(text)}));

    ComPtr<IObjectStream> stream = StreamOver(record);
    HxCore::Variant read;
    ASSERT_EQ(read.Read(stream.Get()), S_OK);
    ASSERT_EQ(read.vt, VT_ARRAY | VT_VARIANT);
    LONG lowerBound = 0;
    ASSERT_EQ(SafeArrayGetLBound(read.parray, 1, &lowerBound), S_OK);
    EXPECT_EQ(lowerBound, 1);
    EXPECT_EQ(platform::com::SafeArrayElementCount(read.parray), 3u);
    EXPECT_EQ(RecordOf(read), record);

    // A reference to an array is written as the array itself.
    SAFEARRAY* referenced = MakeArray<int32_t>(VT_I4, 0, {4});
    HxCore::Variant byRef;
    byRef.vt = VT_ARRAY | VT_I4 | VT_BYREF;
    byRef.pparray = &referenced;
    EXPECT_EQ(RecordOf(byRef), RecordOf(ArrayVariant(VT_I4, MakeArray<int32_t>(VT_I4, 0, {4}))));
    // Makes the value forget the array before it is destroyed, so that byRef does not keep
    // pointing at freed memory.
    byRef.vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayDestroy(referenced), S_OK);
}

TEST_F(ObjectRecords, VariantRecordHoldsObjects) {
    ComPtr<Tally> tally = MakeTally(12, u"twelve");
    HxCore::Variant value(static_cast<IUnknown*>(tally.Get()));
    const Bytes record = RecordOf(value);
    EXPECT_EQ(record, Concat({Vt(VT_UNKNOWN), GuidBytes(kTallyClsid), LittleEndian(1, 4), LittleEndian(12, 4),
                              TextBytes(u"twelve")}));
    HxCore::Variant objects = ArrayVariant(
        VT_UNKNOWN, MakeArray<IUnknown*>(VT_UNKNOWN, 0, {static_cast<IUnknown*>(tally.Get()), nullptr}));
    const Bytes arrayRecord = RecordOf(objects);

    // Two records in one stream with nothing between them: the second Read works only if the first
    // stopped exactly at its end.
    ComPtr<IObjectStream> stream = StreamOver(Concat({record, arrayRecord}));
    HxCore::Variant read;
    ASSERT_EQ(read.Read(stream.Get()), S_OK);
    ASSERT_EQ(read.vt, VT_UNKNOWN);
    ASSERT_NE(read.punkVal, nullptr);
    // A different pointer shows that the object was created anew from the record and is not the
    // one that was saved.
    EXPECT_NE(read.punkVal, static_cast<IUnknown*>(tally.Get()));
    EXPECT_EQ(static_cast<Tally*>(read.punkVal)->label, u"twelve");
    HxCore::Variant readArray;
    ASSERT_EQ(readArray.Read(stream.Get()), S_OK);
    EXPECT_EQ(RecordOf(readArray), arrayRecord);

    // An object of a class that is not registered fails the record.
    Bytes unknown = record;
    const Bytes unknownClsid = GuidBytes(kUnknownClsid);
    // Skips the two-byte type tag and overwrites the 16 bytes of the CLSID; marker and data stay
    // as they were, so only the class is unknown.
    std::copy(unknownClsid.begin(), unknownClsid.end(), unknown.begin() + 2);
    ComPtr<IObjectStream> refused = StreamOver(unknown);
    EXPECT_EQ(read.Read(refused.Get()), REGDB_E_CLASSNOTREG);
    // The failed read leaves the variant with the object it loaded before.
    EXPECT_EQ(read.vt, VT_UNKNOWN);
}

// Nested arrays of VARIANTs, depth levels deep, around one empty value.
Bytes NestedRecord(int depth) {
    Bytes bytes;
    for (int i = 0; i < depth; ++i) {
        // Adds a header of 14 bytes per level: tag, dimension count 1, lower bound 0 and element
        // count 1. The single element of each array is the next header, so a plain row of headers
        // is already a nesting. Ten levels with the empty value at the end take 142 bytes.
        bytes = Concat(
            {bytes, Vt(VT_ARRAY | VT_VARIANT), LittleEndian(1, 4), LittleEndian(0, 4), LittleEndian(1, 4)});
    }
    return Concat({bytes, Vt(VT_EMPTY)});
}

TEST(VariantRecord, ReadRefusesMalformedRecordsAndKeepsTheValue) {
    struct Case {
        const char* name;
        Bytes bytes;
        HRESULT expected;
    };

    // Counts are judged by the least space their elements can take. Three numbers need 12 bytes
    // and 8 follow; two objects need at least 20 each, and 39 bytes are one short. Lower bound
    // 0x7FFFFFFF with two elements would put the upper bound past the largest LONG. In "element
    // cut short" the 8 bytes left are enough for two text counts, so the failure comes only while
    // the second text is read.
    const Case cases[] = {
        {"unsupported type", Concat({Vt(VT_CY), Bytes(8)}), E_FAIL},
        {"reference", Concat({Vt(VT_BYREF | VT_I4), Bytes(8)}), E_FAIL},
        {"array of empties", Concat({Vt(VT_ARRAY | VT_EMPTY), LittleEndian(1, 4), Bytes(8)}), E_FAIL},
        {"two dimensions", Concat({Vt(VT_ARRAY | VT_I4), LittleEndian(2, 4), Bytes(24)}), E_FAIL},
        {"count beyond the stream",
         Concat({Vt(VT_ARRAY | VT_I4), LittleEndian(1, 4), LittleEndian(0, 4), LittleEndian(3, 4), Bytes(8)}),
         E_FAIL},
        {"huge count of variants",
         Concat({Vt(VT_ARRAY | VT_VARIANT), LittleEndian(1, 4), LittleEndian(0, 4),
                 LittleEndian(0xFFFFFFFFu, 4), Bytes(16)}),
         E_FAIL},
        {"huge count of objects",
         Concat({Vt(VT_ARRAY | VT_UNKNOWN), LittleEndian(1, 4), LittleEndian(0, 4), LittleEndian(2, 4),
                 Bytes(39)}),
         E_FAIL},
        {"upper bound overflowing",
         Concat({Vt(VT_ARRAY | VT_UI1), LittleEndian(1, 4), LittleEndian(0x7FFFFFFFu, 4), LittleEndian(2, 4),
                 Bytes(2)}),
         E_FAIL},
        {"text count beyond the stream", Concat({Vt(VT_BSTR), LittleEndian(10, 4), Bytes(4)}), E_FAIL},
        {"nested too deep", NestedRecord(40), E_FAIL},
        {"cut short", Concat({Vt(VT_I4), {1, 2}}), STG_E_READFAULT},
        {"element cut short",
         Concat({Vt(VT_ARRAY | VT_BSTR),
                 LittleEndian(1, 4),
                 LittleEndian(0, 4),
                 LittleEndian(2, 4),
                 TextBytes(u"a"),
                 {0, 0}}),
         STG_E_READFAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IObjectStream> stream = StreamOver(c.bytes);
        HxCore::Variant value(int32_t{77});
        const uint64_t before = platform::mem::AllocationCount();
        EXPECT_EQ(value.Read(stream.Get()), c.expected);
        // Deep nesting is left out because outer arrays may already exist when the depth limit is
        // met. The read-fault cases are left out as well, since elements can have been read before
        // the data ends.
        if (c.expected == E_FAIL && std::string_view(c.name) != "nested too deep") {
            EXPECT_EQ(platform::mem::AllocationCount(), before);
        }
        // Type and number are unchanged, so a failed Read does not leave the value half replaced.
        EXPECT_EQ(value.vt, VT_I4);
        EXPECT_EQ(value.lVal, 77);
    }

    // A nesting within the limit is read.
    ComPtr<IObjectStream> stream = StreamOver(NestedRecord(10));
    HxCore::Variant value;
    EXPECT_EQ(value.Read(stream.Get()), S_OK);
    EXPECT_EQ(value.vt, VT_ARRAY | VT_VARIANT);
}

TEST(VariantRecord, WriteRefusesWhatItCannotRecord) {
    HxCore::Variant currency;
    currency.vt = VT_CY;
    currency.llVal = 10000;
    ComPtr<IObjectStream> stream = NewStream();
    EXPECT_EQ(currency.Write(stream.Get()), DISP_E_BADVARTYPE);
    // The type is refused before its tag is written, so the stream holds no start of a record.
    EXPECT_TRUE(ContentOf(stream.Get()).empty());
    currency.vt = VT_EMPTY;

    // Two dimensions of two elements each, starting at 0. The record format stores one lower bound
    // and one count, so such an array has no form in it.
    const SAFEARRAYBOUND bounds[] = {{2, 0}, {2, 0}};
    HxCore::Variant matrix = ArrayVariant(VT_I4, SafeArrayCreate(VT_I4, 2, bounds));
    EXPECT_EQ(matrix.Write(stream.Get()), E_INVALIDARG);

    // The deepest record a reader takes is written; one level more is refused, so every record written can
    // be read back.
    ComPtr<IObjectStream> deep = StreamOver(NestedRecord(32));
    HxCore::Variant nested;
    // Reading is the short way to build a value 32 levels deep, and it shows at the same time that
    // the reader accepts that depth.
    ASSERT_EQ(nested.Read(deep.Get()), S_OK);
    EXPECT_EQ(nested.Write(NewStream().Get()), S_OK);
    HxCore::Variant deeper;
    deeper.vt = VT_ARRAY | VT_VARIANT;
    deeper.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    VARIANT* slot = nullptr;
    ASSERT_EQ(SafeArrayAccessData(deeper.parray, reinterpret_cast<void**>(&slot)), S_OK);
    // Puts a deep copy of the 32 levels into a one-element array, which makes 33.
    ASSERT_EQ(VariantCopy(slot, &nested), S_OK);
    ASSERT_EQ(SafeArrayUnaccessData(deeper.parray), S_OK);
    EXPECT_EQ(deeper.Write(NewStream().Get()), E_INVALIDARG);
    EXPECT_EQ(HxCore::Variant().Write(nullptr), E_POINTER);
}

}  // namespace
