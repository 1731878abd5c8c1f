/*
 * Runs one set of tests over the text, integer and floating-point arrays, then checks details of
 * single kinds. A small traits struct per kind supplies the class, the samples and the calls that
 * differ, so the typed fixture can fill an array, read it back and compare without knowing the
 * element type. The typed tests send the samples through cloning, streams, JSON and XML and expect
 * them back in order. The plain tests after them fix the exact texts of the forms, and check that
 * refused input or a failed allocation leaves the array as it was.
 */
#include "host/collections/ValueArray.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/memstream.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/json/json.h"
#include "platform/json/olm.h"
#include "platform/xml/serialize.h"

#include "tests/host/HostTestSupport.h"
#include "tests/support/ThreadError.h"

namespace host {
namespace {

using platform::testing::TakeThreadError;
using testing::Create;

// What the typed tests need of each array kind: its interface and class, three sample values (the last one
// awkward for some form), and how to add and read values through the interface.
struct StringKind {
    using Interface = IStringArray;
    using Value = std::u16string;
    static constexpr const CLSID& kClsid = CLSID_StringArray;
    // The name that stands for the class in the JSON and XML forms. It must match what the array
    // writes, as the reading side uses it to find the class.
    static constexpr const char16_t* kTypeName = u"ArrayOfString";

    // The empty text must survive as an element of its own. The last one needs escaping in JSON
    // (the quote) and in XML (the brackets and the ampersand), and its accented letter takes more
    // than one byte in UTF-8.
    static std::vector<Value> Samples() { return {u"alpha", u"", u"quote \" and <tag> & \u00e9"}; }

    static HRESULT Add(IStringArray* array, const Value& value) {
        HxCore::BString text(value);
        return array->Add(text);
    }

    // Moves the result from a BString into a plain string, so that the tests can hold and compare
    // values without owning BSTRs. The result code is passed on for the tests that expect a
    // refusal.
    static HRESULT Get(IStringArray* array, LONG index, Value* value) {
        HxCore::BString text;
        const HRESULT hr = array->get_Element(index, &text);
        *value = text.View();
        return hr;
    }

    static bool Same(const Value& a, const Value& b) { return a == b; }
};

struct LongKind {
    using Interface = ILongArray;
    using Value = LONG;
    static constexpr const CLSID& kClsid = CLSID_LongArray;
    static constexpr const char16_t* kTypeName = u"ArrayOfInt";

    // The minimum is -2147483648, whose digits alone exceed the largest LONG, 2147483647. A reader
    // that parses the digits first and negates afterwards would overflow. The tests index up to
    // samples[2], so each kind needs exactly three samples.
    static std::vector<Value> Samples() { return {7, -1, std::numeric_limits<LONG>::min()}; }

    static HRESULT Add(ILongArray* array, Value value) { return array->Add(value); }

    static HRESULT Get(ILongArray* array, LONG index, Value* value) {
        return array->get_Element(index, value);
    }

    static bool Same(Value a, Value b) { return a == b; }
};

struct DoubleKind {
    using Interface = IDoubleArray;
    using Value = double;
    static constexpr const CLSID& kClsid = CLSID_DoubleArray;
    static constexpr const char16_t* kTypeName = u"ArrayOfDouble";

    // 0.1 needs enough digits to come back unchanged, -2.5e300 lies far outside the range of
    // float, and 5e-324 is the smallest positive double, which careless conversion turns into 0.
    static std::vector<Value> Samples() { return {0.1, -2.5e300, 5e-324}; }

    static HRESULT Add(IDoubleArray* array, Value value) { return array->Add(value); }

    static HRESULT Get(IDoubleArray* array, LONG index, Value* value) {
        return array->get_Element(index, value);
    }

    // NaN differs from itself under ==, so without the second test an array holding NaN could not
    // match its own copy.
    static bool Same(Value a, Value b) { return a == b || (std::isnan(a) && std::isnan(b)); }
};

// Kind is one of the traits structs above. The base class depends on it, so the tests must write
// this-> to reach the helpers; a bare name would not be looked up there.
template <typename Kind>
class ValueArrayTest : public testing::HostTest {
protected:
    using Interface = typename Kind::Interface;
    using Value = typename Kind::Value;

    // Fills through the public Add, one call per value, so the order of the vector becomes the
    // order of the array.
    ComPtr<Interface> Filled(const std::vector<Value>& values) {
        ComPtr<Interface> array = Create<Interface>(Kind::kClsid);
        for (const Value& value : values) {
            EXPECT_EQ(Kind::Add(array.Get(), value), S_OK);
        }
        return array;
    }

    std::vector<Value> Read(Interface* array) {
        // Starts at -1, so a get_Count that fails without writing is not mistaken for an empty
        // array.
        LONG count = -1;
        EXPECT_EQ(array->get_Count(&count), S_OK);
        // Clamps a negative count to 0. Converted directly, -1 would become the largest size_t and
        // the vector could not be created.
        std::vector<Value> values(size_t(std::max(count, LONG{0})));
        for (LONG i = 0; i < count; ++i) {
            EXPECT_EQ(Kind::Get(array, i, &values[size_t(i)]), S_OK);
        }
        return values;
    }

    void ExpectValues(Interface* array, const std::vector<Value>& expected) {
        const std::vector<Value> actual = Read(array);
        // The sizes must agree before the loop, which indexes both vectors with the same i. As an
        // ASSERT it ends this helper, not the test that called it.
        ASSERT_EQ(actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i) {
            EXPECT_TRUE(Kind::Same(actual[i], expected[i])) << "at " << i;
        }
    }
};

using Kinds = ::testing::Types<StringKind, LongKind, DoubleKind>;
// Each TYPED_TEST below is compiled and run once per kind, so the six of them give 18 tests. A new
// kind needs just its traits struct and an entry in Kinds.
TYPED_TEST_SUITE(ValueArrayTest, Kinds);

TYPED_TEST(ValueArrayTest, KeepsOrderAndRefusesIndexesOutsideTheArray) {
    const auto samples = TypeParam::Samples();
    ComPtr<typename TypeParam::Interface> array = this->Filled(samples);
    this->ExpectValues(array.Get(), samples);

    typename TypeParam::Value value{};
    // The two nearest invalid indexes: -1, and 3 for three samples, since the last valid index is
    // 2. A check with > in place of >= would let 3 through.
    for (const LONG index : {LONG{-1}, LONG(samples.size())}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(TypeParam::Get(array.Get(), index, &value), E_INVALIDARG);
        // Read directly after the failing Get, before Remove fails in its turn and can set an
        // error of its own.
        EXPECT_EQ(TakeThreadError().description, u"Index out of range.");
        EXPECT_EQ(array->Remove(index), E_INVALIDARG);
    }
    // The elements behind the removed one move down, so the second sample is now at index 0.
    EXPECT_EQ(array->Remove(0), S_OK);
    this->ExpectValues(array.Get(), {samples[1], samples[2]});
    EXPECT_EQ(array->RemoveAll(), S_OK);
    this->ExpectValues(array.Get(), {});
}

TYPED_TEST(ValueArrayTest, SurvivesACloneAndAStreamRoundTrip) {
    const auto samples = TypeParam::Samples();
    ComPtr<typename TypeParam::Interface> array = this->Filled(samples);

    ComPtr<IClone> original;
    ASSERT_EQ(array.As(&original), S_OK);
    ComPtr<IClone> clone;
    ASSERT_EQ(original->Clone(clone.GetAddressOf()), S_OK);
    VARIANT_BOOL equal = VARIANT_FALSE;
    EXPECT_EQ(original->IsEqual(clone.Get(), &equal), S_OK);
    EXPECT_TRUE(equal);
    // IsIdentical asks whether both are the same object, while IsEqual compares the content. A
    // clone is therefore equal but not identical.
    EXPECT_EQ(original->IsIdentical(clone.Get(), &equal), S_OK);
    EXPECT_FALSE(equal);
    ComPtr<typename TypeParam::Interface> copy;
    ASSERT_EQ(clone.As(&copy), S_OK);
    // copy and clone are two interfaces of one object, so this removal is also what the comparison
    // through clone sees. The original must keep all three values.
    EXPECT_EQ(copy->Remove(0), S_OK);
    this->ExpectValues(array.Get(), samples);
    EXPECT_EQ(original->IsEqual(clone.Get(), &equal), S_OK);
    EXPECT_FALSE(equal);

    ComPtr<IStream> stream;
    ASSERT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
    ASSERT_EQ(SaveObject(array.Get(), stream.Get(), TRUE), S_OK);
    // Saving left the position at the end, and loading reads from the current position.
    ASSERT_EQ(stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr), S_OK);
    ComPtr<typename TypeParam::Interface> loaded;
    ASSERT_EQ(LoadObject(loaded.GetAddressOf(), stream.Get()), S_OK);
    this->ExpectValues(loaded.Get(), samples);
}

TYPED_TEST(ValueArrayTest, AssignTakesOnlyAnArrayOfTheSameKind) {
    const auto samples = TypeParam::Samples();
    ComPtr<typename TypeParam::Interface> source = this->Filled(samples);
    // The target begins with one value of its own, so an Assign that appended would end with four
    // values and not three.
    ComPtr<typename TypeParam::Interface> target = this->Filled({samples[1]});
    ComPtr<IClone> targetClone;
    ASSERT_EQ(target.As(&targetClone), S_OK);
    ComPtr<IClone> sourceClone;
    ASSERT_EQ(source.As(&sourceClone), S_OK);
    EXPECT_EQ(targetClone->Assign(sourceClone.Get()), S_OK);
    this->ExpectValues(target.Get(), samples);

    // Offers IClone as well but is no array. Assign treats it as an error, while IsEqual succeeds
    // and answers that the two are not equal.
    ComPtr<IClone> otherKind = Create<IClone>(CLSID_UID);
    EXPECT_EQ(targetClone->Assign(otherKind.Get()), E_INVALIDARG);
    // Starts as VARIANT_TRUE, so the check passes just when IsEqual really writes its answer.
    VARIANT_BOOL equal = VARIANT_TRUE;
    EXPECT_EQ(targetClone->IsEqual(otherKind.Get(), &equal), S_OK);
    EXPECT_FALSE(equal);
    this->ExpectValues(target.Get(), samples);
}

TYPED_TEST(ValueArrayTest, StreamsWithBadCountsOrVersionsAreRefusedWithoutChange) {
    ComPtr<typename TypeParam::Interface> array = this->Filled(TypeParam::Samples());
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(array.As(&persist), S_OK);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT expected;
    };

    // The head is two bytes of version and a four-byte count, low byte first. The last count is
    // 0x40000000 with four bytes behind it; times 4 bytes per LONG that is 2^32, which becomes 0
    // in 32-bit arithmetic, so a size check done that way would accept it. An empty stream fails
    // earlier, as a read fault.
    const Case cases[] = {
        {"empty", {}, STG_E_READFAULT},
        {"newer version", {1, 0, 0, 0, 0, 0}, E_FAIL},
        {"negative count", {0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, E_FAIL},
        {"count beyond the bytes", {0, 0, 0x00, 0x00, 0x00, 0x40, 1, 2, 3, 4}, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IStream> stream;
        ASSERT_EQ(platform::stream::CreateReadOnlyStream(c.bytes, stream.GetAddressOf()), S_OK);
        EXPECT_EQ(persist->Load(stream.Get()), c.expected);
        // The same array is used for all cases, so it must hold the samples after each refusal.
        this->ExpectValues(array.Get(), TypeParam::Samples());
    }
}

TYPED_TEST(ValueArrayTest, JsonObjectAndArrayFormsRoundTrip) {
    const auto samples = TypeParam::Samples();
    ComPtr<typename TypeParam::Interface> array = this->Filled(samples);

    ComPtr<IJSONObjectWriter> writer;
    ASSERT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
    HxCore::BString key(u"value");
    // Puts the array as an object under a key, with its type name, so the reading side can create
    // the class itself.
    ASSERT_EQ(OLM::JSONSerializeAddObject(writer.Get(), key, array.Get(), nullptr), S_OK);
    std::string text;
    ASSERT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
    ComPtr<IJSONObjectReader> reader;
    ASSERT_EQ(platform::json::Parse(std::string_view(text), reader.GetAddressOf()), S_OK);
    HxCore::BString typeName(TypeParam::kTypeName);
    ComPtr<IUnknown> made;
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(OLM::JSONSerializeGetObject(reader.Get(), key, typeName, nullptr, made.GetAddressOf(), &found),
              S_OK);
    ComPtr<typename TypeParam::Interface> read;
    // made was created from the text alone, so finding the kind's interface on it shows that the
    // right class was chosen.
    ASSERT_EQ(made.As(&read), S_OK);
    this->ExpectValues(read.Get(), samples);

    ComPtr<IJSONArraySerialize> plain;
    ASSERT_EQ(array.As(&plain), S_OK);
    ComPtr<IJSONArrayWriter> arrayWriter;
    ASSERT_EQ(platform::json::CreateArrayWriter(arrayWriter.GetAddressOf()), S_OK);
    ASSERT_EQ(plain->Serialize(nullptr, arrayWriter.Get()), S_OK);
    ASSERT_EQ(platform::json::ToText(arrayWriter.Get(), -1, &text), S_OK);
    // The same string held the object form before, so a leading bracket also shows that ToText
    // replaced the old text and did not append to it.
    EXPECT_EQ(text.front(), '[');
    ComPtr<IJSONArrayReader> arrayReader;
    ASSERT_EQ(platform::json::ParseArray(text, arrayReader.GetAddressOf()), S_OK);
    // The plain form is a bare list without a type name. Nothing in it says which class to create,
    // so the reader has to make the array first and then fill it.
    ComPtr<typename TypeParam::Interface> fromPlain =
        Create<typename TypeParam::Interface>(TypeParam::kClsid);
    ComPtr<IJSONArraySerialize> plainRead;
    ASSERT_EQ(fromPlain.As(&plainRead), S_OK);
    ASSERT_EQ(plainRead->Deserialize(nullptr, arrayReader.Get()), S_OK);
    this->ExpectValues(fromPlain.Get(), samples);
}

TYPED_TEST(ValueArrayTest, XmlFormRoundTripsThroughTheRegistry) {
    const auto samples = TypeParam::Samples();
    ComPtr<typename TypeParam::Interface> array = this->Filled(samples);
    std::string text;
    ASSERT_EQ(platform::xml::SerializeToText(array.Get(), u"Values", 11, &text), S_OK);
    ComPtr<typename TypeParam::Interface> read;
    // No class id is given here: the type attribute in the text has to lead to the class, and the
    // interface id says how the result is returned.
    ASSERT_EQ(platform::xml::CreateFromText(text, TypeParam::Interface::kIid,
                                            reinterpret_cast<void**>(read.GetAddressOf())),
              S_OK)
        << text;
    this->ExpectValues(read.Get(), samples);
}

// The exact texts of the forms, and refusals of texts that are not arrays of the kind.
TEST(ValueArrayForms, JsonTextsAreTheDocumentedOnes) {
    // A plain TEST has no fixture behind it, so the hooks are a local here. Declared first, they
    // are destroyed last, after the arrays and readers of the test.
    testing::ScopedHooks hooks;
    ComPtr<IStringArray> strings = Create<IStringArray>(CLSID_StringArray);
    HxCore::BString a(u"a");
    HxCore::BString b(u"b \"q\"");
    strings->Add(a);
    strings->Add(b);
    ComPtr<IDoubleArray> doubles = Create<IDoubleArray>(CLSID_DoubleArray);
    doubles->Add(1.5);
    // JSON has no way to write an infinity, so the array writes null in its place, as the expected
    // texts below show.
    doubles->Add(std::numeric_limits<double>::infinity());
    ComPtr<ILongArray> longs = Create<ILongArray>(CLSID_LongArray);
    longs->Add(-3);

    // The pointers in the table are borrowed; the ComPtrs above own the arrays and outlive the
    // table. Each array is checked in both forms, the object with type and values, and the plain
    // list.
    struct Case {
        const char* name;
        IUnknown* array;
        const char* object;
        const char* plain;
    };

    const Case cases[] = {
        {"strings", strings.Get(), R"({"type":"ArrayOfString","values":["a","b \"q\""]})",
         R"(["a","b \"q\""])"},
        {"doubles", doubles.Get(), R"({"type":"ArrayOfDouble","values":[1.5,null]})", R"([1.5,null])"},
        {"longs", longs.Get(), R"({"type":"ArrayOfInt","values":[-3]})", R"([-3])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IJSONObjectSerialize> object;
        ASSERT_EQ(c.array->QueryInterface(IID_PPV_ARGS(object.GetAddressOf())), S_OK);
        ComPtr<IJSONObjectWriter> writer;
        platform::json::CreateWriter(writer.GetAddressOf());
        ASSERT_EQ(object->Serialize(nullptr, writer.Get()), S_OK);
        std::string text;
        platform::json::ToText(writer.Get(), -1, &text);
        // Compares the whole text, so the order of the keys, the spacing and the escaping are all
        // part of the expectation.
        EXPECT_EQ(text, c.object);

        ComPtr<IJSONArraySerialize> plain;
        ASSERT_EQ(c.array->QueryInterface(IID_PPV_ARGS(plain.GetAddressOf())), S_OK);
        ComPtr<IJSONArrayWriter> arrayWriter;
        platform::json::CreateArrayWriter(arrayWriter.GetAddressOf());
        ASSERT_EQ(plain->Serialize(nullptr, arrayWriter.Get()), S_OK);
        platform::json::ToText(arrayWriter.Get(), -1, &text);
        EXPECT_EQ(text, c.plain);
    }

    // The non-finite double came back as null, and null reads as NaN.
    ComPtr<IJSONArrayReader> reader;
    ASSERT_EQ(platform::json::ParseArray("[1.5,null]", reader.GetAddressOf()), S_OK);
    ComPtr<IJSONArraySerialize> doublesPlain;
    ASSERT_EQ(doubles.As(&doublesPlain), S_OK);
    // The array still holds 1.5 and infinity at this point. Reading NaN at index 1 therefore shows
    // that Deserialize replaced the old elements; appended ones would have left the infinity
    // there.
    ASSERT_EQ(doublesPlain->Deserialize(nullptr, reader.Get()), S_OK);
    double second = 0.0;
    ASSERT_EQ(doubles->get_Element(1, &second), S_OK);
    EXPECT_TRUE(std::isnan(second));
}

TEST(ValueArrayForms, XmlTextsAreTheDocumentedOnes) {
    testing::ScopedHooks hooks;
    ComPtr<IStringArray> strings = Create<IStringArray>(CLSID_StringArray);
    // The ampersand must be escaped in XML, so the text appears as "a &amp; b" in the expected
    // document.
    HxCore::BString text(u"a & b");
    strings->Add(text);
    ComPtr<ILongArray> longs = Create<ILongArray>(CLSID_LongArray);
    longs->Add(-3);
    longs->Add(40);
    ComPtr<IDoubleArray> doubles = Create<IDoubleArray>(CLSID_DoubleArray);
    doubles->Add(0.1);
    // Unlike JSON, the XML form has a spelling for infinities, -INF here, so this value is not
    // lost.
    doubles->Add(-std::numeric_limits<double>::infinity());

    struct Case {
        const char* name;
        IUnknown* array;
        const char* xml;
    };

    const Case cases[] = {
        {"strings", strings.Get(),
         "<?xml version=\"1.0\"?>\n<Values type=\"ArrayOfString\" xmlns=\"urn:zant:schemas:v11\">\n"
         "  <String>a &amp; b</String>\n</Values>\n"},
        {"longs", longs.Get(),
         "<?xml version=\"1.0\"?>\n<Values type=\"ArrayOfInt\" xmlns=\"urn:zant:schemas:v11\">\n"
         "  <Int>-3</Int>\n  <Int>40</Int>\n</Values>\n"},
        {"doubles", doubles.Get(),
         "<?xml version=\"1.0\"?>\n<Values type=\"ArrayOfDouble\" xmlns=\"urn:zant:schemas:v11\">\n"
         "  <Double>0.1</Double>\n  <Double>-INF</Double>\n</Values>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string xml;
        ASSERT_EQ(platform::xml::SerializeToText(c.array, u"Values", 11, &xml), S_OK);
        // An exact match, including the line breaks and the indent of two spaces. Elements are
        // named after the value kind: String, Int or Double.
        EXPECT_EQ(xml, c.xml);
    }
}

TEST(ValueArrayForms, TextsOfAnotherShapeAreRefusedAndChangeNothing) {
    testing::ScopedHooks hooks;

    // Each case sets one of the two texts and leaves the other null; the loop depends on this to
    // choose the reader.
    struct Case {
        const char* name;
        const char* json;  // an object form (starts with "{") or a plain array
        const char* xml;   // or null
    };

    // clang-format off
    const Case cases[] = {
        {"another type", R"({"type":"ArrayOfInt","values":["x"]})", nullptr},
        {"a number among texts", R"({"type":"ArrayOfString","values":["x",1]})", nullptr},
        {"null among texts", R"(["x",null])", nullptr},
        {"values not an array", R"({"values":{"a":1}})", nullptr},
        {"an unexpected element", nullptr, R"(<Root type="ArrayOfString"><String>x</String><Int>1</Int></Root>)"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new array for each case, with one element that no input contains, so that lost, added
        // and replaced elements can all be noticed.
        ComPtr<IStringArray> strings = Create<IStringArray>(CLSID_StringArray);
        HxCore::BString kept(u"kept");
        strings->Add(kept);
        HRESULT hr = S_OK;
        // The XML text is tested first, because json is null in that case and its first character
        // must not be read. Otherwise a leading brace selects the object form and anything else
        // the plain list.
        if (c.xml) {
            ComPtr<IXMLSerialize> xml;
            ASSERT_EQ(strings.As(&xml), S_OK);
            hr = platform::xml::DeserializeFromText(c.xml, xml.Get());
        } else if (c.json[0] == '{') {
            ComPtr<IJSONObjectReader> reader;
            ASSERT_EQ(platform::json::Parse(std::string_view(c.json), reader.GetAddressOf()), S_OK);
            ComPtr<IJSONObjectSerialize> object;
            ASSERT_EQ(strings.As(&object), S_OK);
            hr = object->Deserialize(nullptr, reader.Get());
        } else {
            ComPtr<IJSONArrayReader> reader;
            ASSERT_EQ(platform::json::ParseArray(c.json, reader.GetAddressOf()), S_OK);
            ComPtr<IJSONArraySerialize> plain;
            ASSERT_EQ(strings.As(&plain), S_OK);
            hr = plain->Deserialize(nullptr, reader.Get());
        }
        EXPECT_TRUE(FAILED(hr));
        LONG count = 0;
        strings->get_Count(&count);
        HxCore::BString first;
        strings->get_Element(0, &first);
        // Several inputs begin with a good "x" before the bad element. A count of 1 with "kept" in
        // front shows that neither the good part was taken over nor the old content cleared first.
        EXPECT_EQ(count, 1);
        EXPECT_EQ(first.View(), u"kept");
    }
}

TEST(ValueArrayForms, XmlItemsAreReadFromAHandWrittenDocument) {
    testing::ScopedHooks hooks;
    ComPtr<IDoubleArray> doubles;
    // The root names the class and each Double child is one value. It covers a fraction, the word
    // INF and a number without a decimal point.
    ASSERT_EQ(
        platform::xml::CreateFromText(R"(<Root type="ArrayOfDouble"><Double>0.25</Double>)"
                                      R"(<Double>INF</Double><Double>-3</Double></Root>)",
                                      IDoubleArray::kIid, reinterpret_cast<void**>(doubles.GetAddressOf())),
        S_OK);
    const double expected[] = {0.25, std::numeric_limits<double>::infinity(), -3.0};
    LONG count = 0;
    ASSERT_EQ(doubles->get_Count(&count), S_OK);
    ASSERT_EQ(count, 3);
    for (LONG i = 0; i < count; ++i) {
        double value = 0.0;
        ASSERT_EQ(doubles->get_Element(i, &value), S_OK);
        // Exact comparison is fine here, as 0.25 and -3 have exact binary forms and infinity
        // equals itself.
        EXPECT_EQ(value, expected[i]);
    }
}

TEST(ValueArrayForms, StringArrayInsertsBeforeAnIndex) {
    testing::ScopedHooks hooks;
    ComPtr<IStringArray> strings = Create<IStringArray>(CLSID_StringArray);
    HxCore::BString b(u"b");
    HxCore::BString a(u"a");
    HxCore::BString c(u"c");
    // An index equal to the count is allowed and appends. The steps give b, then a b, then a b c
    // with index 2 at a count of 2.
    ASSERT_EQ(strings->Insert(0, b), S_OK);
    ASSERT_EQ(strings->Insert(0, a), S_OK);
    ASSERT_EQ(strings->Insert(2, c), S_OK);
    // With three elements 3 would be the last valid place, so 4 is refused, as is -1.
    EXPECT_EQ(strings->Insert(4, c), E_INVALIDARG);
    EXPECT_EQ(strings->Insert(-1, c), E_INVALIDARG);
    // Joining the elements checks the order in a single comparison: "abc" means that a went in
    // front of b and c behind it.
    std::u16string joined;
    for (LONG i = 0; i < 3; ++i) {
        HxCore::BString element;
        ASSERT_EQ(strings->get_Element(i, &element), S_OK);
        joined += element.View();
    }
    EXPECT_EQ(joined, u"abc");
}

TEST(ValueArrayForms, AddReportsAnAllocationFailureAndKeepsTheArray) {
    testing::ScopedHooks hooks;
    ComPtr<IStringArray> strings = Create<IStringArray>(CLSID_StringArray);
    const std::u16string longText(200, u'x');
    // Built before the failure is armed, so the allocation that fails belongs to Add and not to
    // the test's own text.
    HxCore::BString text(longText);
    // Set to start at the first allocation and to persist, so Add cannot succeed by trying again.
    platform::mem::ScopedAllocationFailure failure({.failAt = 1, .persistent = true});
    EXPECT_EQ(strings->Add(text), E_OUTOFMEMORY);
    EXPECT_TRUE(failure.Triggered());
    LONG count = -1;
    // The failure object is still in scope, so reading the count has to work while allocations
    // fail. The 0 shows that no half-added element was left behind.
    EXPECT_EQ(strings->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace host
