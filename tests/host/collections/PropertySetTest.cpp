/*
 * Drives the property set purely through its COM interfaces: properties go in and come out as
 * VARIANTs, and whole sets pass through cloning, binary streams, XML and JSON. The fixture's
 * helpers wrap these calls, and its sample set, which has a set nested inside it, is the common
 * input of the round trips. Most round trips judge the result by IClone equality, which also
 * compares value types; the JSON one checks types one by one because that form widens them. The
 * failure tests feed malformed input or make allocations fail, then check that the target set
 * still holds what it held before the call.
 */
#include "host/collections/PropertySet.h"

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/memstream.h"
#include "platform/com/variant.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/json.h"
#include "platform/json/olm.h"
#include "platform/xml/serialize.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using testing::Create;

class PropertySetTest : public testing::HostTest {
protected:
    // An ASSERT needs a function returning void and leaves just that function, so a failed Set
    // marks the test as failed but the caller runs on.
    static void Set(IPropertySet* set, std::u16string_view name, const VARIANT& value) {
        HxCore::BString key(name);
        ASSERT_EQ(set->SetProperty(key, value), S_OK);
    }

    // Returns a value, so it can use EXPECT but not ASSERT. After a failed call the caller gets
    // whatever the fresh Variant holds, and the failure is already recorded.
    static HxCore::Variant Get(IPropertySet* set, std::u16string_view name) {
        HxCore::BString key(name);
        HxCore::Variant value;
        EXPECT_EQ(set->GetProperty(key, &value), S_OK);
        return value;
    }

    // Lists the names in the order in which the set reports them, so tests can compare both
    // content and order. GetAllProperties gives two parallel arrays; the values are used here just
    // for their count.
    static std::vector<std::u16string> Names(IPropertySet* set) {
        HxCore::Variant names;
        HxCore::Variant values;
        EXPECT_EQ(set->GetAllProperties(&names, &values), S_OK);
        std::vector<std::u16string> result;
        // parray shares a union with the other value kinds, so it may be read as an array of texts
        // only after the type has been checked.
        if (names.vt != (VT_ARRAY | VT_BSTR)) {
            ADD_FAILURE() << "names are not a text array";
            return result;
        }
        const ULONG count = platform::com::SafeArrayElementCount(names.parray);
        // Name i belongs to value i, so arrays of different length would mean a name without a
        // value or the reverse.
        EXPECT_EQ(count, platform::com::SafeArrayElementCount(values.parray));
        for (ULONG i = 0; i < count; ++i) {
            const LONG index = LONG(i);
            HxCore::BString name;
            // SafeArrayGetElement hands out a copy of a BSTR element, which the caller must free;
            // a new BString per pass takes each copy. Indexes start at 0, so the array needs a
            // lower bound of 0.
            EXPECT_EQ(SafeArrayGetElement(names.parray, &index, &name), S_OK);
            result.emplace_back(name.View());
        }
        return result;
    }

    // Asks a's own IsEqual, reached through IClone. The flag starts as VARIANT_FALSE, so a call
    // that fails without writing it counts as unequal.
    static bool Equal(IPropertySet* a, IPropertySet* b) {
        ComPtr<IClone> left;
        ComPtr<IClone> right;
        EXPECT_EQ(ComPtr<IPropertySet>(a).As(&left), S_OK);
        EXPECT_EQ(ComPtr<IPropertySet>(b).As(&right), S_OK);
        VARIANT_BOOL equal = VARIANT_FALSE;
        EXPECT_EQ(left->IsEqual(right.Get(), &equal), S_OK);
        // VARIANT_TRUE is -1, not 1, so the result is compared with the constant and not with a
        // C++ bool.
        return equal == VARIANT_TRUE;
    }

    // The bytes of the object record of object.
    static std::vector<uint8_t> Record(IUnknown* object) {
        // The record begins with 20 bytes of class id and marker, followed by the object's own
        // data. Tests cut it at these places, so a change to the record layout must be followed
        // there.
        ComPtr<IStream> saved;
        EXPECT_EQ(platform::stream::CreateStream(saved.GetAddressOf()), S_OK);
        EXPECT_EQ(SaveObject(object, saved.Get(), FALSE), S_OK);
        STATSTG stat{};
        // STATFLAG_NONAME leaves out the stream's name, which the caller would otherwise have to
        // free. The size alone is needed, to allocate the buffer.
        EXPECT_EQ(saved->Stat(&stat, STATFLAG_NONAME), S_OK);
        std::vector<uint8_t> bytes(stat.cbSize.QuadPart);
        // Saving leaves the stream position behind the last byte written; without the rewind the
        // read would find nothing.
        EXPECT_EQ(saved->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
        EXPECT_EQ(saved->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
        return bytes;
    }

    // One value of every kind the library stores, with a nested set and an array.
    ComPtr<IPropertySet> Sample() {
        // Each call builds new, independent sets with equal content, so one sample can serve as
        // the untouched reference for another. Text must stay the first property, because the JSON
        // test compares the start of the written text with it.
        ComPtr<IPropertySet> set = Create<IPropertySet>(CLSID_PropertySet);
        ComPtr<IPropertySet> nested = Create<IPropertySet>(CLSID_PropertySet);
        Set(nested.Get(), u"Inner", HxCore::Variant(u"deep"));
        Set(set.Get(), u"Text", HxCore::Variant(u"RouteName"));
        Set(set.Get(), u"EmptyText", HxCore::Variant(u""));
        Set(set.Get(), u"Int", HxCore::Variant(int32_t{-30210}));
        Set(set.Get(), u"Short", HxCore::Variant(int16_t{12}));
        // 0.1 has no exact binary form, so a text form that writes too few digits would read back
        // as a different double. The 2.5f below is exact as float and as double, so it keeps its
        // value when widened.
        Set(set.Get(), u"Double", HxCore::Variant(0.1));
        Set(set.Get(), u"Single", HxCore::Variant(2.5f));
        Set(set.Get(), u"Bool", HxCore::Variant(true));
        // The fraction is the time of day: .75 of a day is 18:00. A form that kept whole days
        // alone would lose it.
        Set(set.Get(), u"Date", HxCore::Variant::Date(45000.75));
        Set(set.Get(), u"Null", HxCore::Variant::Null());
        Set(set.Get(), u"Empty", HxCore::Variant());
        // The VARIANT carries an interface pointer, not the content of the nested set, so cloning,
        // comparing and saving have to go through the object behind it.
        Set(set.Get(), u"Nested", HxCore::Variant(static_cast<IUnknown*>(nested.Get())));
        return set;
    }
};

// B is set first and again last: its value changes but it stays in front, giving B, a, A and not
// a, A, B. The names a and A differ in case and are two properties.
TEST_F(PropertySetTest, KeepsInsertionOrderAndReplacesInPlace) {
    ComPtr<IPropertySet> set = Create<IPropertySet>(CLSID_PropertySet);
    Set(set.Get(), u"B", HxCore::Variant(int32_t{1}));
    Set(set.Get(), u"a", HxCore::Variant(int32_t{2}));
    Set(set.Get(), u"A", HxCore::Variant(int32_t{3}));
    Set(set.Get(), u"B", HxCore::Variant(u"replaced"));
    EXPECT_EQ(Names(set.Get()), (std::vector<std::u16string>{u"B", u"a", u"A"}));
    EXPECT_EQ(Get(set.Get(), u"B"), HxCore::Variant(u"replaced"));
    EXPECT_EQ(Get(set.Get(), u"a").lVal, 2);
    EXPECT_EQ(Get(set.Get(), u"A").lVal, 3);

    // An absent name (names compare exactly) is not an error: it reads as VT_EMPTY.
    EXPECT_EQ(Get(set.Get(), u"b").vt, VT_EMPTY);
    // Removing an absent name gives S_FALSE, which SUCCEEDED also accepts; a caller that must know
    // whether something was removed has to compare with S_OK.
    HxCore::BString missing(u"missing");
    EXPECT_EQ(set->RemoveProperty(missing), S_FALSE);
    HxCore::BString b(u"B");
    EXPECT_EQ(set->RemoveProperty(b), S_OK);
    EXPECT_EQ(Names(set.Get()), (std::vector<std::u16string>{u"a", u"A"}));
}

TEST_F(PropertySetTest, ValuesAreCopiedInAndOut) {
    ComPtr<IPropertySet> set = Create<IPropertySet>(CLSID_PropertySet);
    HxCore::Variant text(u"original");
    Set(set.Get(), u"Text", text);
    // Writes into the caller's own text buffer after the set has taken the value. If the set
    // shared that buffer, the next read would give "Xriginal".
    text.bstrVal[0] = u'X';
    HxCore::Variant read = Get(set.Get(), u"Text");
    EXPECT_EQ(read, HxCore::Variant(u"original"));
    // The same check for the way out: changing the text just read must not reach the stored one.
    read.bstrVal[0] = u'Y';
    EXPECT_EQ(Get(set.Get(), u"Text"), HxCore::Variant(u"original"));

    // A reference to someone else's array is refused.
    VARIANT byReference;
    // Nothing here gives the array pointer a value, so the refusal has to come from the type bits
    // alone, before the pointer is followed.
    VariantInit(&byReference);
    byReference.vt = VT_ARRAY | VT_I4 | VT_BYREF;
    HxCore::BString key(u"Ref");
    EXPECT_EQ(set->SetProperty(key, byReference), E_INVALIDARG);
    // The refused value was not stored under Ref, yet the answer is E_POINTER: the null result
    // pointer is reported even for an absent name.
    EXPECT_EQ(set->GetProperty(key, nullptr), E_POINTER);
}

// Walks from the clone down into its nested set, changes a text there and looks at both sides. A
// shallow clone would pass the first equality check but share the inner set, so the change would
// show in the original too.
TEST_F(PropertySetTest, CloneIsDeepAndEqualUntilEitherChanges) {
    ComPtr<IPropertySet> set = Sample();
    ComPtr<IClone> original;
    ASSERT_EQ(set.As(&original), S_OK);
    ComPtr<IClone> cloned;
    ASSERT_EQ(original->Clone(cloned.GetAddressOf()), S_OK);
    ComPtr<IPropertySet> copy;
    ASSERT_EQ(cloned.As(&copy), S_OK);
    EXPECT_TRUE(Equal(set.Get(), copy.Get()));

    // The nested set was cloned, not shared.
    HxCore::Variant nestedOriginal = Get(set.Get(), u"Nested");
    HxCore::Variant nestedCopy = Get(copy.Get(), u"Nested");
    ASSERT_EQ(nestedCopy.vt, VT_UNKNOWN);
    EXPECT_NE(nestedOriginal.punkVal, nestedCopy.punkVal);
    ComPtr<IPropertySet> innerCopy;
    ASSERT_EQ(nestedCopy.punkVal->QueryInterface(IID_PPV_ARGS(innerCopy.GetAddressOf())), S_OK);
    // Get returned a pointer to the nested set that copy holds, not a duplicate of it. The change
    // therefore reaches copy, and the next check shows that comparing descends into nested sets.
    Set(innerCopy.Get(), u"Inner", HxCore::Variant(u"changed"));
    EXPECT_FALSE(Equal(set.Get(), copy.Get()));

    ComPtr<IPropertySet> innerOriginal;
    ASSERT_EQ(nestedOriginal.punkVal->QueryInterface(IID_PPV_ARGS(innerOriginal.GetAddressOf())), S_OK);
    EXPECT_EQ(Get(innerOriginal.Get(), u"Inner"), HxCore::Variant(u"deep"));

    // Same names and values but of another type are not equal.
    ComPtr<IPropertySet> a = Create<IPropertySet>(CLSID_PropertySet);
    // VT_I4 1 and VT_R8 1.0 are the same number, but IsEqual also compares the types.
    ComPtr<IPropertySet> b = Create<IPropertySet>(CLSID_PropertySet);
    Set(a.Get(), u"N", HxCore::Variant(int32_t{1}));
    Set(b.Get(), u"N", HxCore::Variant(1.0));
    EXPECT_FALSE(Equal(a.Get(), b.Get()));
}

TEST_F(PropertySetTest, AssignTakesAnyPropertySet) {
    ComPtr<IPropertySet> source = Sample();
    ComPtr<IPropertySet> target = Create<IPropertySet>(CLSID_PropertySet);
    // The target starts with a property that the source lacks. Equality after Assign therefore
    // proves that the old content was replaced and not merged.
    Set(target.Get(), u"Gone", HxCore::Variant(int32_t{1}));
    ComPtr<IClone> targetClone;
    ComPtr<IClone> sourceClone;
    ASSERT_EQ(target.As(&targetClone), S_OK);
    ASSERT_EQ(source.As(&sourceClone), S_OK);
    ASSERT_EQ(targetClone->Assign(sourceClone.Get()), S_OK);
    EXPECT_TRUE(Equal(source.Get(), target.Get()));
    // A UID object also offers IClone, so it gets past the parameter type and must be refused by
    // looking at what it is. The target has to keep the content of the earlier Assign.
    ComPtr<IClone> uid = Create<IClone>(CLSID_UID);
    EXPECT_EQ(targetClone->Assign(uid.Get()), E_INVALIDARG);
    EXPECT_TRUE(Equal(source.Get(), target.Get()));
}

TEST_F(PropertySetTest, SurvivesAStreamRoundTripWithEveryValueType) {
    ComPtr<IPropertySet> set = Sample();
    LONG numbers[] = {4, 5, 6};
    HxCore::Variant array;
    // The type is set in a separate step once the array exists; until then the Variant still reads
    // as VT_EMPTY and claims no array.
    ASSERT_EQ(platform::com::SafeArrayFromElements(VT_I4, numbers, 3, &array.parray), S_OK);
    array.vt = VT_ARRAY | VT_I4;
    Set(set.Get(), u"Array", array);

    ComPtr<IStream> stream;
    ASSERT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
    ASSERT_EQ(SaveObject(set.Get(), stream.Get(), TRUE), S_OK);
    // LoadObject reads from the current position, which is at the end after saving.
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<IPropertySet> loaded;
    ASSERT_EQ(LoadObject(loaded.GetAddressOf(), stream.Get()), S_OK);
    EXPECT_TRUE(Equal(set.Get(), loaded.Get()));
    EXPECT_EQ(Names(loaded.Get()), Names(set.Get()));
    // The binary form keeps the exact types: Short stays VT_I2, Date stays VT_DATE and Empty stays
    // VT_EMPTY. The JSON form turns these three into VT_I4, VT_R8 and VT_NULL.
    EXPECT_EQ(Get(loaded.Get(), u"Short").vt, VT_I2);
    EXPECT_EQ(Get(loaded.Get(), u"Date").vt, VT_DATE);
    EXPECT_EQ(Get(loaded.Get(), u"Empty").vt, VT_EMPTY);
    EXPECT_EQ(Get(loaded.Get(), u"Array").vt, VT_ARRAY | VT_I4);

    ComPtr<IPersistStream> persist;
    ASSERT_EQ(loaded.As(&persist), S_OK);
    // IsDirty answers S_FALSE for unchanged and S_OK for changed. Both are success codes, so
    // SUCCEEDED could not tell them apart. Loading must leave the set unchanged, and the next Set
    // must mark it.
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    Set(loaded.Get(), u"Text", HxCore::Variant(u"new"));
    EXPECT_EQ(persist->IsDirty(), S_OK);
}

TEST_F(PropertySetTest, CorruptStreamsFailAndLeaveTheSetAsItWas) {
    ComPtr<IPropertySet> set = Create<IPropertySet>(CLSID_PropertySet);
    Set(set.Get(), u"Kept", HxCore::Variant(int32_t{1}));
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(set.As(&persist), S_OK);
    // A property: text "A" (count 1, one unit), then the Variant record VT_I4 7.
    const std::vector<uint8_t> property = {1, 0, 0, 0, 'A', 0, 3, 0, 7, 0, 0, 0};
    // Appends the 12-byte property the given number of times to a 6-byte head: two bytes of
    // version, then a four-byte count, low byte first. The head is taken by value, so extending it
    // touches no other case. For example, count 2 with two properties gives 6 + 24 = 30 bytes.
    auto stream = [&](std::vector<uint8_t> head, int properties) {
        for (int i = 0; i < properties; ++i) {
            head.insert(head.end(), property.begin(), property.end());
        }
        return head;
    };

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT expected;
    };

    // The counts are 0x0FFFFFFF with one property present, and -1. Both must fail as bad data and
    // not as a huge allocation or a read error. The cut stream has 17 of 18 bytes, so its last
    // VT_I4 lacks one byte; there the stream runs dry and the read fault itself comes back.
    const Case cases[] = {
        {"newer version", stream({1, 0, 0, 0, 0, 0}, 0), E_FAIL},
        {"count beyond the bytes", stream({0, 0, 0xFF, 0xFF, 0xFF, 0x0F}, 1), E_FAIL},
        {"negative count", stream({0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0), E_FAIL},
        {"a name twice", stream({0, 0, 2, 0, 0, 0}, 2), E_FAIL},
        {"cut inside a value", {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'A', 0, 3, 0, 7, 0, 0}, STG_E_READFAULT},
    };
    // One set serves all cases, so a refused Load that changed it would show up at once and also
    // spoil the cases after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IStream> input;
        ASSERT_EQ(platform::stream::CreateReadOnlyStream(c.bytes, input.GetAddressOf()), S_OK);
        EXPECT_EQ(persist->Load(input.Get()), c.expected);
        EXPECT_EQ(Names(set.Get()), (std::vector<std::u16string>{u"Kept"}));
    }
    // The well-formed stream of the same pieces loads.
    ComPtr<IStream> good;
    // Proves that the property bytes themselves are valid, so the refusals above come from the
    // changed head, the repeated name or the missing byte.
    ASSERT_EQ(platform::stream::CreateReadOnlyStream(stream({0, 0, 1, 0, 0, 0}, 1), good.GetAddressOf()),
              S_OK);
    ASSERT_EQ(persist->Load(good.Get()), S_OK);
    EXPECT_EQ(Get(set.Get(), u"A").lVal, 7);
}

// Each property set of a chain holds the next under "A": every level is one object record and one VARIANT
// record. Far deeper than any document, the chain is refused instead of exhausting the stack.
TEST_F(PropertySetTest, LoadRefusesSetsNestedBeyondTheLimit) {
    ComPtr<IPropertySet> outer = Create<IPropertySet>(CLSID_PropertySet);
    // The temporary ComPtr lives until the end of the whole statement, so the inner set exists for
    // as long as the call that stores it runs.
    Set(outer.Get(), u"A",
        HxCore::Variant(static_cast<IUnknown*>(Create<IPropertySet>(CLSID_PropertySet).Get())));
    const std::vector<uint8_t> bytes = Record(outer.Get());
    // Outer record head (CLSID and marker, 20 bytes); the level (set header, name, VARIANT type and the
    // inner record head); the innermost set's header (6 bytes).
    ASSERT_GT(bytes.size(), 26u);
    // The record has 60 bytes: 20 of head, 34 for the level (6 of set header, 6 of name, 2 of
    // type, 20 of inner head) and 6 for the empty innermost set. A level ends with the head of the
    // next record, so copies of it can be placed one after another.
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 20);
    const std::vector<uint8_t> level(bytes.begin() + 20, bytes.end() - 6);
    const std::vector<uint8_t> innermost(bytes.end() - 6, bytes.end());
    // Builds a deep chain from bytes, without creating the objects. chain(2) is 20 + 2 * 34 + 6 =
    // 94 bytes and describes three sets, two of which hold another.
    const auto chain = [&](int levels) {
        std::vector<uint8_t> result = head;
        for (int i = 0; i < levels; ++i) {
            result.insert(result.end(), level.begin(), level.end());
        }
        result.insert(result.end(), innermost.begin(), innermost.end());
        return result;
    };

    // Levels count the sets that hold another one, so 16 levels mean 17 sets. The pair 16 and 17
    // fixes the exact limit; the last case is about 3.4 MB of input that must be refused early in
    // the descent.
    const struct {
        const char* name;
        int levels;
        HRESULT expected;
    } cases[] = {
        {"a few levels", 8, S_OK},
        {"at the limit", 16, S_OK},
        {"just beyond the limit", 17, E_FAIL},
        {"100,000 levels", 100000, E_FAIL},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IStream> input;
        ASSERT_EQ(platform::stream::CreateReadOnlyStream(chain(c.levels), input.GetAddressOf()), S_OK);
        ComPtr<IPropertySet> loaded;
        EXPECT_EQ(LoadObject(loaded.GetAddressOf(), input.Get()), c.expected);
        // A refused load must not hand out a partly built set, so the pointer has to stay null.
        EXPECT_EQ(loaded != nullptr, c.expected == S_OK);
    }
}

TEST_F(PropertySetTest, XmlFormRoundTripsTypesAndNestedSets) {
    ComPtr<IPropertySet> set = Sample();
    std::string text;
    ASSERT_EQ(platform::xml::SerializeToText(set.Get(), u"Properties", 11, &text), S_OK);
    ComPtr<IPropertySet> read;
    // Just the interface id is passed, so the class to create has to come from the text, where the
    // type attribute of the root names it.
    ASSERT_EQ(platform::xml::CreateFromText(text, IPropertySet::kIid,
                                            reinterpret_cast<void**>(read.GetAddressOf())),
              S_OK)
        << text;
    EXPECT_TRUE(Equal(set.Get(), read.Get())) << text;

    // A hand-written document: pairs of Key and Value.
    ComPtr<IPropertySet> hand;
    // vt="3" is VT_I4, so 12 is read as a number; a Value without vt is read as text.
    ASSERT_EQ(
        platform::xml::CreateFromText(R"(<Root type="PropertySet"><Key>Name</Key><Value vt="3">12</Value>)"
                                      R"(<Key>Text</Key><Value>plain</Value></Root>)",
                                      IPropertySet::kIid, reinterpret_cast<void**>(hand.GetAddressOf())),
        S_OK);
    EXPECT_EQ(Names(hand.Get()), (std::vector<std::u16string>{u"Name", u"Text"}));
    EXPECT_EQ(Get(hand.Get(), u"Name").lVal, 12);
    EXPECT_EQ(Get(hand.Get(), u"Text"), HxCore::Variant(u"plain"));

    // In turn: a Key without its Value, a Value ahead of its Key, and the same Key twice.
    const char* refused[] = {
        R"(<Root type="PropertySet"><Key>A</Key></Root>)",
        R"(<Root type="PropertySet"><Value>1</Value><Key>A</Key></Root>)",
        R"(<Root type="PropertySet"><Key>A</Key><Value>1</Value><Key>A</Key><Value>2</Value></Root>)",
    };
    for (const char* document : refused) {
        SCOPED_TRACE(document);
        ComPtr<IXMLSerialize> xml;
        ASSERT_EQ(set.As(&xml), S_OK);
        // Reads into the existing set, not a new one. The set read earlier from the XML text has
        // equal content and serves as the picture of the state before.
        EXPECT_EQ(platform::xml::DeserializeFromText(document, xml.Get()), E_INVALIDARG);
        EXPECT_TRUE(Equal(set.Get(), read.Get()));
    }
}

TEST_F(PropertySetTest, JsonFormRoundTripsWithItsDocumentedWidening) {
    ComPtr<IPropertySet> set = Sample();
    ComPtr<IJSONObjectWriter> writer;
    ASSERT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
    ComPtr<IJSONObjectSerialize> serialize;
    ASSERT_EQ(set.As(&serialize), S_OK);
    ASSERT_EQ(serialize->Serialize(nullptr, writer.Get()), S_OK);
    std::string text;
    ASSERT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
    // rfind with position 0 can match at the very start alone, so this is a test for a prefix. The
    // rest of the text is checked by reading it back.
    EXPECT_EQ(text.rfind(R"({"type":"PropertySet","properties":[{"key":"Text","value":"RouteName"},)", 0), 0u)
        << text;

    ComPtr<IJSONObjectReader> reader;
    ASSERT_EQ(platform::json::Parse(std::string_view(text), reader.GetAddressOf()), S_OK);
    ComPtr<IPropertySet> read = Create<IPropertySet>(CLSID_PropertySet);
    ComPtr<IJSONObjectSerialize> deserialize;
    ASSERT_EQ(read.As(&deserialize), S_OK);
    ASSERT_EQ(deserialize->Deserialize(nullptr, reader.Get()), S_OK);
    EXPECT_EQ(Names(read.Get()), Names(set.Get()));

    struct Case {
        const char16_t* name;
        VARTYPE vt;
    };

    // JSON has one kind of number and one null, so narrower types cannot come back: Short returns
    // as VT_I4, Single and Date as VT_R8, Empty as VT_NULL.
    const Case widened[] = {
        {u"Text", VT_BSTR},  {u"Int", VT_I4},         {u"Short", VT_I4}, {u"Double", VT_R8},
        {u"Single", VT_R8},  {u"Bool", VT_BOOL},      {u"Date", VT_R8},  {u"Null", VT_NULL},
        {u"Empty", VT_NULL}, {u"Nested", VT_UNKNOWN},
    };
    for (const Case& c : widened) {
        // Narrows each char16_t to a char, which is enough for the trace because these names are
        // plain ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        const HxCore::Variant original = Get(set.Get(), c.name);
        const HxCore::Variant value = Get(read.Get(), c.name);
        EXPECT_EQ(value.vt, c.vt);
        // Here == has to match across types, for example VT_I4 12 with VT_I2 12 for Short. The
        // nested set is left out because it is another object, and the nulls because Empty was
        // VT_EMPTY before.
        if (c.vt != VT_UNKNOWN && c.vt != VT_NULL) {
            EXPECT_EQ(value, original);
        }
    }
    HxCore::Variant nested = Get(read.Get(), u"Nested");
    ComPtr<IPropertySet> inner;
    ASSERT_EQ(nested.punkVal->QueryInterface(IID_PPV_ARGS(inner.GetAddressOf())), S_OK);
    EXPECT_EQ(Get(inner.Get(), u"Inner"), HxCore::Variant(u"deep"));
}

TEST_F(PropertySetTest, JsonTextsWithoutKeysOrWithUntypedObjectsAreRefused) {
    // In turn: the type name of another class, an entry without a key, an entry that is no object,
    // an object value without a type, an array as value, and a key used twice.
    const char* refused[] = {
        R"({"type":"ArrayOfString","properties":[]})",
        R"({"properties":[{"value":1}]})",
        R"({"properties":[1]})",
        R"({"properties":[{"key":"A","value":{"x":1}}]})",
        R"({"properties":[{"key":"A","value":[1,2]}]})",
        R"({"properties":[{"key":"A","value":1},{"key":"A","value":2}]})",
    };
    ComPtr<IPropertySet> set = Create<IPropertySet>(CLSID_PropertySet);
    Set(set.Get(), u"Kept", HxCore::Variant(int32_t{1}));
    ComPtr<IJSONObjectSerialize> serialize;
    ASSERT_EQ(set.As(&serialize), S_OK);
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        ComPtr<IJSONObjectReader> reader;
        // Each text is valid JSON and has to parse, so the refusal can come from Deserialize
        // alone.
        ASSERT_EQ(platform::json::Parse(std::string_view(text), reader.GetAddressOf()), S_OK);
        EXPECT_TRUE(FAILED(serialize->Deserialize(nullptr, reader.Get())));
        EXPECT_EQ(Names(set.Get()), (std::vector<std::u16string>{u"Kept"}));
    }
}

// Allocation failures in the main writers: each reached failure gives E_OUTOFMEMORY and leaves the set as
// it was; the sweep ends once an operation needs no more allocations than were allowed.
TEST_F(PropertySetTest, AllocationFailuresLeaveTheSetUnchanged) {
    ComPtr<IPropertySet> set = Sample();
    ComPtr<IPropertySet> before = Sample();
    const std::u16string longName(100, u'n');
    // k is the number of the allocation that fails. As it grows, the failure moves through
    // SetProperty first and then through Clone, until neither reaches it.
    for (uint64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        HRESULT setResult = S_OK;
        HRESULT cloneResult = S_OK;
        bool triggered = false;
        ComPtr<IClone> cloned;
        {
            // The inputs are built before the failure is armed, so their own allocations are not
            // counted. The inner block ends the failure before the checks below, which allocate as
            // well.
            HxCore::BString name(longName);
            HxCore::Variant value{std::u16string_view(longName)};
            ComPtr<IClone> clone;
            ASSERT_EQ(set.As(&clone), S_OK);
            platform::mem::ScopedAllocationFailure failure({.failAt = k});
            setResult = set->SetProperty(name, value);
            if (SUCCEEDED(setResult)) {
                // Clone runs just after a successful SetProperty, so a single failure hits one of
                // the two calls and the results tell which.
                cloneResult = clone->Clone(cloned.GetAddressOf());
            }
            triggered = failure.Triggered();
        }
        if (!triggered) {
            EXPECT_EQ(setResult, S_OK);
            EXPECT_EQ(cloneResult, S_OK);
            // Both operations allocate several times, so several failures were reached.
            EXPECT_GT(k, 4u);
            break;
        }
        if (FAILED(setResult)) {
            EXPECT_EQ(setResult, E_OUTOFMEMORY);
            EXPECT_TRUE(Equal(set.Get(), before.Get()));
        } else {
            EXPECT_EQ(cloneResult, E_OUTOFMEMORY);
            EXPECT_FALSE(cloned);
            HxCore::BString name(longName);
            // SetProperty succeeded in this round and added the long name. It must go again, or
            // the next round would replace a property instead of adding one, and the comparison
            // with before would fail.
            ASSERT_EQ(set->RemoveProperty(name), S_OK);
        }
        // Stops a loop that would otherwise go on without end if the failure were triggered in
        // every round.
        ASSERT_LT(k, 1000u);
    }
}

// Every hooked allocation of a stream Load (texts, arrays, the nested set) fails in turn: Load answers
// E_OUTOFMEMORY and the set keeps its properties.
TEST_F(PropertySetTest, StreamLoadUnderAllocationFailureLeavesTheSetUnchanged) {
    ComPtr<IPropertySet> source = Sample();
    const std::vector<uint8_t> record = Record(source.Get());
    // The set's own data, after the record's CLSID and marker.
    const std::span<const uint8_t> data(record.begin() + 20, record.end());

    // Each run loads into a set holding one property of its own.
    ComPtr<IPropertySet> set;
    ComPtr<IPersistStream> persist;
    ComPtr<IStream> input;
    // Every run needs a new set and a stream at its start, because the run before has consumed the
    // stream and may have changed the set.
    const auto setup = [&] {
        set = Create<IPropertySet>(CLSID_PropertySet);
        Set(set.Get(), u"Kept", HxCore::Variant(int32_t{1}));
        ASSERT_EQ(set.As(&persist), S_OK);
        ASSERT_EQ(platform::stream::CreateReadOnlyStream(data, input.ReleaseAndGetAddressOf()), S_OK);
    };
    // Declared outside the lambdas because the Load step writes it and the check step reads it.
    HRESULT hr = S_OK;
    const uint64_t failures = testsupport::SweepAllocations(
        setup, [&] { hr = persist->Load(input.Get()); },
        [&](bool triggered) {
            if (!triggered) {
                EXPECT_EQ(hr, S_OK);
                // Equality with the source also means that Kept is gone: a successful Load
                // replaces the content and does not add to it.
                EXPECT_TRUE(Equal(set.Get(), source.Get()));
                return;
            }
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(Names(set.Get()), (std::vector<std::u16string>{u"Kept"}));
            // Takes the thread's error so that it cannot be mistaken for one of the next run. No
            // error text at all is accepted, but a text about something else is not.
            const platform::testing::ThreadError error = platform::testing::TakeThreadError();
            EXPECT_TRUE(!error.present || error.description == u"Out of memory.");
        });
    // Texts, the nested set and its text at least.
    EXPECT_GT(failures, 10u);
}

}  // namespace
}  // namespace host
