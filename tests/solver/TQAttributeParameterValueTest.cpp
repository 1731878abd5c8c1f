/*
 * Exercises a single attribute parameter value, an object with two names, a declared variant type
 * and a value of that type. Much of it is about conversion: a value put in is brought to the
 * declared type, and one that cannot be converted leaves the value null. The persistence tests
 * save a value made by the fixture's Make, load it into another object, and compare types, values
 * or saved bytes. Stream and XML loads must succeed as a whole or leave the object unchanged,
 * while JSON keeps what it can read and sets the value to null otherwise.
 */
#include "solver/TQAttributeParameterValue.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/interfaces/collections.h"
#include "host/interfaces/host_guids.h"
#include "platform/com/bstr.h"
#include "platform/com/interfaces.h"
#include "platform/com/memstream.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/persist.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/json/json.h"
#include "platform/os/memory.h"
#include "platform/xml/serialize.h"
#include "platform/xml/xmlns.h"

#include "tests/solver/AttributeParameterClasses.h"
#include "tests/support/FailureSweep.h"
#include "tests/support/QueryAs.h"

namespace meridane {
namespace {

using HxCore::BString;
using HxCore::Variant;
using platform::testing::QueryAs;

// The helpers check each COM result themselves, so a test that uses them compares plain values.
// Like other functions that return something, they can use EXPECT but not ASSERT.
class TQAttributeParameterValueTest : public testing::AttributeParameterTest {
protected:
    static Variant ValueOf(ITQAttributeParameterValue* value) {
        Variant stored;
        EXPECT_EQ(value->get_Value(&stored), S_OK);
        return stored;
    }

    static VARTYPE TypeOf(ITQAttributeParameterValue* value) {
        // VT_EMPTY is not accepted as a declared type, so seeing it returned means that the call
        // wrote nothing.
        VARTYPE type = VT_EMPTY;
        EXPECT_EQ(value->get_VarType(&type), S_OK);
        return type;
    }

    static std::u16string Text(const OLECHAR* text) { return text; }

    // A value named Height/Limit of the given type and value.
    static ComPtr<ITQAttributeParameterValue> Make(VARTYPE type, const VARIANT& input) {
        ComPtr<ITQAttributeParameterValue> value = NewValue();
        EXPECT_EQ(value->put_AttributeName(BString(u"Height")), S_OK);
        EXPECT_EQ(value->put_ParameterName(BString(u"Limit")), S_OK);
        // Either success code is fine here: a new object is already VT_I4, and setting the type it
        // has answers S_FALSE. The type must come before the value, which is converted to it.
        EXPECT_TRUE(SUCCEEDED(value->put_VarType(type)));
        EXPECT_EQ(value->put_Value(input), S_OK);
        return value;
    }

    // Wraps plain elements in an array variant. The pointer carries no type, so the caller must
    // match it to the type argument: LONG for VT_I4, double for VT_R8, VARIANT_BOOL for VT_BOOL. A
    // mismatch would compile and read the memory wrongly.
    static Variant Vector(VARTYPE type, const void* elements, ULONG count) {
        Variant array;
        SAFEARRAY* data = nullptr;
        EXPECT_EQ(platform::com::SafeArrayFromElements(type, elements, count, &data), S_OK);
        array.vt = static_cast<VARTYPE>(VT_ARRAY | type);
        array.parray = data;
        return array;
    }

    // The texts "a", "b c" and "d" as a vector.
    static Variant Texts() {
        Variant array;
        array.vt = VT_ARRAY | VT_BSTR;
        array.parray = SafeArrayCreateVector(VT_BSTR, 0, 3);
        const char16_t* texts[] = {u"a", u"b c", u"d"};
        for (LONG i = 0; i < 3; ++i) {
            // SafeArrayPutElement stores its own copy of a string, so the temporary may be freed
            // right afterwards. The space in "b c" checks that a text is not split when an array
            // is written out and read back.
            EXPECT_EQ(SafeArrayPutElement(array.parray, &i, BString(texts[i]).Get()), S_OK);
        }
        return array;
    }

    static Variant Booleans() {
        const VARIANT_BOOL flags[] = {VARIANT_TRUE, VARIANT_FALSE};
        return Vector(VT_BOOL, flags, 2);
    }

    static std::vector<LONG> LongsOf(const VARIANT& value) {
        std::vector<LONG> longs;
        EXPECT_EQ(value.vt, VT_ARRAY | VT_I4);
        // The check above only reports a wrong type. Without this return, the loop would read a
        // union member that is not an array of LONG, or not an array at all.
        if (value.vt != (VT_ARRAY | VT_I4)) {
            return longs;
        }
        // Indexes run from zero, which fits because the value accepts only vectors with lower
        // bound 0.
        for (LONG i = 0; i < static_cast<LONG>(platform::com::SafeArrayElementCount(value.parray)); ++i) {
            LONG element = 0;
            EXPECT_EQ(SafeArrayGetElement(value.parray, &i, &element), S_OK);
            longs.push_back(element);
        }
        return longs;
    }

    // The namespace version decides how arrays are written, so the tests pass it explicitly.
    static std::string XmlOf(IUnknown* object, LONG namespaceVersion) {
        std::string text;
        EXPECT_EQ(platform::xml::SerializeToText(object, u"Value", namespaceVersion, &text), S_OK);
        return text;
    }

    static std::string JsonOf(ITQAttributeParameterValue* value) {
        ComPtr<IJSONObjectWriter> writer;
        EXPECT_EQ(platform::json::CreateWriter(writer.GetAddressOf()), S_OK);
        EXPECT_EQ(QueryAs<IJSONObjectSerialize>(value)->Serialize(nullptr, writer.Get()), S_OK);
        std::string text;
        EXPECT_EQ(platform::json::ToText(writer.Get(), -1, &text), S_OK);
        return text;
    }

    static HRESULT FromJson(ITQAttributeParameterValue* value, const std::string& text) {
        ComPtr<IJSONObjectReader> reader;
        // A failure here means that the test's own text is not valid JSON; the object's verdict on
        // the content is the returned result.
        EXPECT_EQ(platform::json::Parse(text, reader.GetAddressOf()), S_OK);
        return QueryAs<IJSONObjectSerialize>(value)->Deserialize(nullptr, reader.Get());
    }
};

TEST_F(TQAttributeParameterValueTest, NewObjectIsAnEmptyInt32ValueAndDirty) {
    ComPtr<ITQAttributeParameterValue> value = NewValue();
    ASSERT_TRUE(value);
    EXPECT_EQ(TypeOf(value.Get()), VT_I4);
    // A new object has a type but no value: VT_I4 is declared while the stored variant is VT_NULL.
    EXPECT_EQ(ValueOf(value.Get()).vt, VT_NULL);
    BSTR name = nullptr;
    ASSERT_EQ(value->get_AttributeName(&name), S_OK);
    // A name that was not set comes back as an allocated empty string, not as null, and the caller
    // has to free it.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(SysStringLen(name), 0u);
    SysFreeString(name);
    EXPECT_EQ(value->get_ParameterName(nullptr), E_POINTER);
    EXPECT_EQ(value->get_Value(nullptr), E_POINTER);
    EXPECT_EQ(QueryAs<IPersistStream>(value.Get())->IsDirty(), S_OK);
    ULARGE_INTEGER size{};
    EXPECT_EQ(QueryAs<IPersistStream>(value.Get())->GetSizeMax(&size), S_OK);
    EXPECT_EQ(size.QuadPart, 2u);
    // Starts as true so that the answer for version 1 must really have been written.
    VARIANT_BOOL supported = VARIANT_TRUE;
    EXPECT_EQ(QueryAs<IDocumentVersionSupport>(value.Get())->IsSupportedAtVersion(1, &supported), S_OK);
    EXPECT_EQ(supported, VARIANT_FALSE);
    EXPECT_EQ(QueryAs<IDocumentVersionSupport>(value.Get())->IsSupportedAtVersion(2, &supported), S_OK);
    EXPECT_EQ(supported, VARIANT_TRUE);
    BString ns;
    EXPECT_EQ(QueryAs<IXMLVersionSupport>(value.Get())->get_MinNamespaceSupported(&ns), S_OK);
    EXPECT_EQ(ns.View(), std::u16string_view(c_xml_ns_zant_92));
}

TEST_F(TQAttributeParameterValueTest, TextsConvertToTheDeclaredTypeWithEitherDecimalSeparator) {
    struct Case {
        VARTYPE type;
        const char16_t* text;
        double expected;
    };

    // Both separators are accepted. In "1.234,5" the point groups and the comma is the decimal
    // separator, giving 1234.5. A point that occurs twice, as in "1.500.000", can only group. A
    // single comma counts as decimal, so "1,234" is 1.234 and not 1234. A space may group as well.
    const Case cases[] = {
        {VT_R8, u"1.234,5", 1234.5},
        {VT_R8, u"3,5", 3.5},
        {VT_R8, u"1.500.000", 1500000.0},
        {VT_R8, u"12.5", 12.5},
        {VT_R8, u"1 234,5", 1234.5},
        {VT_R8, u"1,234", 1.234},
        {VT_R8, u"1.234.567,89", 1234567.89},
        {VT_R4, u"3,5", 3.5},
        {VT_I4, u"42", 42.0},
    };
    for (const Case& c : cases) {
        // Copies each 16-bit unit into a char, which keeps the text readable because the rows use
        // only ASCII.
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        ComPtr<ITQAttributeParameterValue> value = Make(c.type, Variant(c.text));
        Variant stored = ValueOf(value.Get());
        // The type is checked before the conversion to VT_R8 below, which would otherwise hide a
        // value stored under the wrong type. The conversion is there so that one expected column
        // serves the VT_R4 and VT_I4 rows too.
        ASSERT_EQ(stored.vt, c.type);
        ASSERT_EQ(stored.ChangeType(VT_R8), S_OK);
        EXPECT_DOUBLE_EQ(stored.dblVal, c.expected);
    }
}

TEST_F(TQAttributeParameterValueTest, ARejectedInputLeavesTheValueNull) {
    ComPtr<ITQAttributeParameterValue> value = Make(VT_I4, Variant(int32_t{7}));
    EXPECT_TRUE(FAILED(value->put_Value(Variant(u"abc"))));
    // The earlier 7 must not survive a refused input.
    EXPECT_EQ(ValueOf(value.Get()).vt, VT_NULL);
    // Empty and null inputs are accepted as no value.
    ASSERT_EQ(value->put_Value(Variant(int32_t{7})), S_OK);
    EXPECT_EQ(value->put_Value(Variant()), S_OK);
    EXPECT_EQ(ValueOf(value.Get()).vt, VT_NULL);
}

TEST_F(TQAttributeParameterValueTest, ChangingTheTypeConvertsTheValue) {
    ComPtr<ITQAttributeParameterValue> value = Make(VT_I4, Variant(int32_t{3}));
    // S_FALSE says that the type was already set; the stored 3 stays and is converted by the next
    // call.
    EXPECT_EQ(value->put_VarType(VT_I4), S_FALSE);
    ASSERT_EQ(value->put_VarType(VT_R8), S_OK);
    Variant stored = ValueOf(value.Get());
    ASSERT_EQ(stored.vt, VT_R8);
    EXPECT_EQ(stored.dblVal, 3.0);
    ASSERT_EQ(value->put_VarType(VT_BSTR), S_OK);
    EXPECT_EQ(ValueOf(value.Get()).vt, VT_BSTR);
    // A boolean starts false whatever was stored.
    ASSERT_EQ(value->put_VarType(VT_BOOL), S_OK);
    stored = ValueOf(value.Get());
    ASSERT_EQ(stored.vt, VT_BOOL);
    EXPECT_EQ(stored.boolVal, VARIANT_FALSE);
    // A text that is not a number gives no value.
    ASSERT_EQ(value->put_VarType(VT_BSTR), S_OK);
    ASSERT_EQ(value->put_Value(Variant(u"abc")), S_OK);
    ASSERT_EQ(value->put_VarType(VT_I4), S_OK);
    // The type change itself succeeds; only the value is lost.
    EXPECT_EQ(ValueOf(value.Get()).vt, VT_NULL);

    // Covers a variant inside a variant, a reference, an array of objects, a 64-bit integer and
    // the empty type. After each refusal the type must still be the VT_I4 set above.
    for (VARTYPE refused : {VARTYPE{VT_VARIANT}, VARTYPE{VT_BYREF | VT_I4}, VARTYPE{VT_ARRAY | VT_UNKNOWN},
                            VARTYPE{VT_I8}, VARTYPE{VT_EMPTY}}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(value->put_VarType(refused), E_INVALIDARG);
        EXPECT_EQ(TypeOf(value.Get()), VT_I4);
    }
}

TEST_F(TQAttributeParameterValueTest, ArrayValuesMustBeNonEmptyVectorsFromZero) {
    ComPtr<ITQAttributeParameterValue> value = NewValue();
    ASSERT_EQ(value->put_VarType(VT_ARRAY | VT_I4), S_OK);
    const LONG elements[] = {1, 2, 3};
    ASSERT_EQ(value->put_Value(Vector(VT_I4, elements, 3)), S_OK);
    EXPECT_EQ(LongsOf(ValueOf(value.Get())), (std::vector<LONG>{1, 2, 3}));

    // Each bound is a number of elements followed by a lower bound: square is 2 by 2 from zero,
    // fromOne has three elements starting at index 1, and none has no element at all.
    SAFEARRAYBOUND square[2] = {{2, 0}, {2, 0}};
    SAFEARRAYBOUND fromOne[1] = {{3, 1}};
    SAFEARRAYBOUND none[1] = {{0, 0}};

    struct Case {
        const char* name;
        UINT dims;
        SAFEARRAYBOUND* bounds;
    };

    for (const Case& c : {Case{"two dimensions", 2, square}, Case{"lower bound 1", 1, fromOne},
                          Case{"no element", 1, none}}) {
        SCOPED_TRACE(c.name);
        // A good vector is stored before each bad one, so the null at the end shows that the
        // refusal cleared it.
        ASSERT_EQ(value->put_Value(Vector(VT_I4, elements, 3)), S_OK);
        Variant array;
        array.vt = VT_ARRAY | VT_I4;
        array.parray = SafeArrayCreate(VT_I4, c.dims, c.bounds);
        ASSERT_NE(array.parray, nullptr);
        EXPECT_EQ(value->put_Value(array), E_INVALIDARG);
        EXPECT_EQ(ValueOf(value.Get()).vt, VT_NULL);
    }
}

TEST_F(TQAttributeParameterValueTest, ObjectValuesMustPersistAndNotBeTheValueItself) {
    ComPtr<ITQAttributeParameterValue> value = NewValue();
    ASSERT_EQ(value->put_VarType(VT_UNKNOWN), S_OK);
    ComPtr<ILongArray> longs;
    ASSERT_EQ(HxCreateInstance(CLSID_LongArray, nullptr, CLSCTX_ALL, IID_PPV_ARGS(longs.GetAddressOf())),
              S_OK);
    // This object is accepted and stored as VT_UNKNOWN; the stream round trip below saves and
    // loads an object of the same class.
    EXPECT_EQ(value->put_Value(Variant(static_cast<IUnknown*>(longs.Get()))), S_OK);
    EXPECT_EQ(ValueOf(value.Get()).vt, VT_UNKNOWN);

    // A value that held a reference to itself would keep itself alive, and saving it would lead
    // back to itself.
    EXPECT_EQ(value->put_Value(Variant(static_cast<IUnknown*>(value.Get()))), E_INVALIDARG);
    EXPECT_EQ(ValueOf(value.Get()).vt, VT_NULL);
    ComPtr<IStream> stream;
    ASSERT_EQ(platform::stream::CreateStream(stream.GetAddressOf()), S_OK);
    // A stream is a valid COM object and still refused, so being an IUnknown is not enough.
    EXPECT_EQ(value->put_Value(Variant(static_cast<IUnknown*>(stream.Get()))), E_INVALIDARG);
    Variant nothing;
    // An object variant with a null pointer is an error, unlike an empty variant, which is
    // accepted as no value.
    nothing.vt = VT_UNKNOWN;
    nothing.punkVal = nullptr;
    EXPECT_EQ(value->put_Value(nothing), E_INVALIDARG);
}

TEST_F(TQAttributeParameterValueTest, StreamRoundTripsEveryKindOfValue) {
    const LONG longs[] = {4, 5};
    ComPtr<ILongArray> object;
    ASSERT_EQ(HxCreateInstance(CLSID_LongArray, nullptr, CLSCTX_ALL, IID_PPV_ARGS(object.GetAddressOf())),
              S_OK);
    // One element, so that the saved object has content that could get lost.
    ASSERT_EQ(object->Add(9), S_OK);

    struct Case {
        VARTYPE type;
        Variant value;
    };

    // The VT_I4 row stores no value, so the type must survive without one. The date 45000.25 has a
    // time part, a quarter of a day or six hours, that must be kept. The last row nests another
    // object's stream within the value's own.
    Case cases[] = {
        {VT_R8, Variant(2.5)},
        {VT_BSTR, Variant(u"text")},
        {VT_I4, Variant::Null()},
        {VT_BOOL, Variant(true)},
        {VT_DATE, Variant::Date(45000.25)},
        {VT_ARRAY | VT_I4, Vector(VT_I4, longs, 2)},
        {VT_UNKNOWN, Variant(static_cast<IUnknown*>(object.Get()))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ComPtr<ITQAttributeParameterValue> value = Make(c.type, c.value);
        const std::vector<uint8_t> saved = testing::SavedBytes(value.Get());
        ComPtr<ITQAttributeParameterValue> copy = NewValue();
        ASSERT_EQ(testing::LoadBytes(copy.Get(), saved), S_OK);
        // Checked before the copy is saved below, so it is the load that cleared the flag.
        EXPECT_EQ(QueryAs<IPersistStream>(copy.Get())->IsDirty(), S_FALSE);
        EXPECT_EQ(TypeOf(copy.Get()), c.type);
        // Comparing saved bytes covers names, type and value in one step, for arrays and objects
        // as well.
        EXPECT_EQ(testing::SavedBytes(copy.Get()), saved);
        BString name;
        ASSERT_EQ(copy->get_ParameterName(&name), S_OK);
        EXPECT_EQ(name.View(), u"Limit");
    }
}

TEST_F(TQAttributeParameterValueTest, StreamLoadTakesOnlyWhatTheSettersAccept) {
    // Writes a record field by field in the order the object reads it: version, attribute name,
    // parameter name, type, value. This allows combinations that the setters would not let an
    // object reach.
    const auto record = [](uint16_t version, int32_t type, const Variant& value) {
        return testing::StreamBytes([&](IStream* stream) {
            ASSERT_EQ(HxStreamWrite(stream, version), S_OK);
            ASSERT_EQ(WriteString(stream, std::u16string_view(u"A")), S_OK);
            ASSERT_EQ(WriteString(stream, std::u16string_view(u"P")), S_OK);
            // The type takes 32 bits in the stream although a VARTYPE has 16. That is why 0x10003
            // is among the cases: cut to 16 bits it would be 3, which is VT_I4, and would wrongly
            // pass.
            ASSERT_EQ(HxStreamWrite(stream, type), S_OK);
            ASSERT_EQ(value.Write(stream), S_OK);
        });
    };

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT expected;
    };

    // Version 0 is the accepted one here, so 1 stands for a later format. The last two rows differ
    // only in their text: "abc" does not convert to VT_I4 and fails the load, while "42" does and
    // is stored as a number.
    const Case cases[] = {
        {"a later version", record(1, VT_I4, Variant(int32_t{1})), E_FAIL},
        {"an unsupported type", record(0, VT_VARIANT, Variant(int32_t{1})), E_FAIL},
        {"a by-reference type", record(0, VT_BYREF | VT_I4, Variant(int32_t{1})), E_FAIL},
        {"a type beyond 16 bits", record(0, 0x10003, Variant(int32_t{1})), E_FAIL},
        {"a value of another type", record(0, VT_I4, Variant(u"abc")), E_FAIL},
        {"a value that converts", record(0, VT_I4, Variant(u"42")), S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Type and value differ from those in the records, so a load that failed halfway would
        // change the saved bytes.
        ComPtr<ITQAttributeParameterValue> value = Make(VT_R8, Variant(1.5));
        const std::vector<uint8_t> before = testing::SavedBytes(value.Get());
        EXPECT_EQ(testing::LoadBytes(value.Get(), c.bytes), c.expected);
        if (FAILED(c.expected)) {
            EXPECT_EQ(testing::SavedBytes(value.Get()), before);
        } else {
            Variant stored = ValueOf(value.Get());
            ASSERT_EQ(stored.vt, VT_I4);
            EXPECT_EQ(stored.lVal, 42);
        }
    }
}

TEST_F(TQAttributeParameterValueTest, TruncatedStreamsFailAndLeaveTheValueAsItWas) {
    const LONG longs[] = {4, 5, 6};
    const std::vector<uint8_t> full =
        testing::SavedBytes(Make(VT_ARRAY | VT_I4, Vector(VT_I4, longs, 3)).Get());
    ComPtr<ITQAttributeParameterValue> value = Make(VT_BSTR, Variant(u"kept"));
    const std::vector<uint8_t> before = testing::SavedBytes(value.Get());
    // Every cut must fail, from the empty stream up to one byte short, whether it falls in the
    // names, the type or the array. The same object is used throughout, so it has to come through
    // each failed load unchanged.
    for (size_t length = 0; length < full.size(); ++length) {
        SCOPED_TRACE(length);
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_TRUE(FAILED(testing::LoadBytes(value.Get(), cut)));
        EXPECT_EQ(testing::SavedBytes(value.Get()), before);
    }
    EXPECT_EQ(QueryAs<IPersistStream>(value.Get())->Load(nullptr), E_POINTER);
    EXPECT_EQ(QueryAs<IPersistStream>(value.Get())->Save(nullptr, TRUE), E_POINTER);
}

TEST_F(TQAttributeParameterValueTest, LoadUnderAllocationFailuresLoadsAllOrNothing) {
    // An array is loaded over a text, so the load has to replace both type and value, which leaves
    // a visible trace if it stops in between.
    const LONG longs[] = {4, 5, 6};
    const std::vector<uint8_t> saved =
        testing::SavedBytes(Make(VT_ARRAY | VT_I4, Vector(VT_I4, longs, 3)).Get());
    ComPtr<ITQAttributeParameterValue> value;
    std::vector<uint8_t> before;
    ComPtr<IStream> stream;
    HRESULT hr = S_OK;
    const uint64_t failures = testsupport::SweepAllocations(
        [&] {
            // Value, reference bytes and stream are rebuilt here, outside the load itself, so that
            // every run starts from the same state.
            value = Make(VT_BSTR, Variant(u"kept"));
            before = testing::SavedBytes(value.Get());
            ASSERT_EQ(platform::stream::CreateReadOnlyStream(saved, stream.ReleaseAndGetAddressOf()), S_OK);
        },
        [&] { hr = QueryAs<IPersistStream>(value.Get())->Load(stream.Get()); },
        [&](bool triggered) {
            // A load that got past a failed allocation is held to the same standard as an
            // undisturbed one: S_OK and the complete content.
            if (triggered && FAILED(hr)) {
                EXPECT_EQ(testing::SavedBytes(value.Get()), before);
            } else {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(testing::SavedBytes(value.Get()), saved);
            }
        });
    // Makes sure that at least one allocation did fail, since otherwise the test would prove
    // nothing.
    EXPECT_GT(failures, 0u);
}

TEST_F(TQAttributeParameterValueTest, XmlWritesArraysAsTextBelowVersionFiveAndAsObjectsFromIt) {
    const LONG longs[] = {1, 2, 3};
    ComPtr<ITQAttributeParameterValue> value = Make(VT_ARRAY | VT_I4, Vector(VT_I4, longs, 3));
    // 4 and 5 sit on either side of the change of format.
    for (LONG version : {3, 4, 5, 11}) {
        SCOPED_TRACE(version);
        const std::string text = XmlOf(value.Get(), version);
        EXPECT_NE(text.find("TQAttributeParameterValue"), std::string::npos) << text;
        // Comparing two truth values checks both directions at once: the joined text must appear
        // below version 5 and must be absent from 5 on. The next line does the reverse for the
        // array element.
        EXPECT_EQ(text.find("1;2;3") != std::string::npos, version < 5) << text;
        EXPECT_EQ(text.find("ArrayOfInt") != std::string::npos, version >= 5) << text;
        ComPtr<ITQAttributeParameterValue> copy = NewValue();
        // The reader is not told the version, so it has to recognise either form from the
        // document.
        ASSERT_EQ(platform::xml::DeserializeFromText(text, copy.Get()), S_OK) << text;
        EXPECT_EQ(TypeOf(copy.Get()), VT_ARRAY | VT_I4);
        EXPECT_EQ(LongsOf(ValueOf(copy.Get())), (std::vector<LONG>{1, 2, 3}));
        BString name;
        ASSERT_EQ(copy->get_AttributeName(&name), S_OK);
        EXPECT_EQ(name.View(), u"Height");
    }
}

TEST_F(TQAttributeParameterValueTest, XmlRoundTripsTextAndBooleanArraysInEveryNamespace) {
    for (const Variant& input : {Texts(), Booleans()}) {
        // One version for each form of array: 3 writes joined text, 11 writes objects.
        for (LONG version : {3, 11}) {
            SCOPED_TRACE(version);
            // The variant's own type already includes VT_ARRAY, so it can serve as the declared
            // type.
            ComPtr<ITQAttributeParameterValue> value = Make(input.vt, input);
            const std::string text = XmlOf(value.Get(), version);
            ComPtr<ITQAttributeParameterValue> copy = NewValue();
            ASSERT_EQ(platform::xml::DeserializeFromText(text, copy.Get()), S_OK) << text;
            EXPECT_EQ(testing::SavedBytes(copy.Get()), testing::SavedBytes(value.Get())) << text;
        }
    }
}

TEST_F(TQAttributeParameterValueTest, XmlRoundTripsScalarsAndRefusesBadDocuments) {
    for (const Variant& input : {Variant(2.75), Variant(u"abc"), Variant::Null(), Variant(true)}) {
        // A null variant has no type of its own to declare, so that row declares VT_I2 and stores
        // no value.
        ComPtr<ITQAttributeParameterValue> value =
            Make(input.vt == VT_NULL ? VARTYPE{VT_I2} : input.vt, input);
        ComPtr<ITQAttributeParameterValue> copy = NewValue();
        const std::string text = XmlOf(value.Get(), 11);
        ASSERT_EQ(platform::xml::DeserializeFromText(text, copy.Get()), S_OK) << text;
        EXPECT_EQ(testing::SavedBytes(copy.Get()), testing::SavedBytes(value.Get())) << text;
    }
    // 2.75 has an exact binary form and is written with just these digits, which the replacement
    // of ">2.75<" below relies on.
    const std::string good = XmlOf(Make(VT_R8, Variant(2.75)).Get(), 11);

    struct Case {
        const char* name;
        std::string from;
        std::string to;
    };

    // VarType 5 is VT_R8. Changing it to 12, VT_VARIANT, gives a type that the object refuses. In
    // the last case the type is fine, but "abc" is no double, and in XML that fails the whole
    // load.
    const Case cases[] = {
        {"an unsupported type", "<VarType>5</VarType>", "<VarType>12</VarType>"},
        {"a type that is not a number", "<VarType>5</VarType>", "<VarType>x</VarType>"},
        {"a value that does not convert", ">2.75<", ">abc<"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = good;
        const size_t at = bad.find(c.from);
        // If the text were not found, replace would throw at that position, so the test stops here
        // and shows the document instead.
        ASSERT_NE(at, std::string::npos) << good;
        bad.replace(at, c.from.size(), c.to);
        ComPtr<ITQAttributeParameterValue> value = Make(VT_BSTR, Variant(u"kept"));
        const std::vector<uint8_t> before = testing::SavedBytes(value.Get());
        EXPECT_TRUE(FAILED(platform::xml::DeserializeFromText(bad, value.Get()))) << bad;
        EXPECT_EQ(testing::SavedBytes(value.Get()), before);
    }
}

TEST_F(TQAttributeParameterValueTest, JsonRoundTripsAndWritesEmptyValuesAsNull) {
    const LONG longs[] = {1, 2, 3};
    const double doubles[] = {0.5, 1.5};

    struct Case {
        VARTYPE type;
        Variant value;
    };

    // JSON has no form of its own for dates or for the different number types. The declared type
    // is written next to the value, and it is what brings a date back as a date.
    Case cases[] = {
        {VT_R8, Variant(2.5)},
        {VT_I4, Variant(int32_t{-7})},
        {VT_BSTR, Variant(u"a \"quoted\" text")},
        {VT_BOOL, Variant(true)},
        {VT_DATE, Variant::Date(45000.25)},
        {VT_ARRAY | VT_I4, Vector(VT_I4, longs, 3)},
        {VT_ARRAY | VT_R8, Vector(VT_R8, doubles, 2)},
        {VT_ARRAY | VT_BSTR, Texts()},
        {VT_ARRAY | VT_BOOL, Booleans()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ComPtr<ITQAttributeParameterValue> value = Make(c.type, c.value);
        const std::string text = JsonOf(value.Get());
        ComPtr<ITQAttributeParameterValue> copy = NewValue();
        ASSERT_EQ(FromJson(copy.Get(), text), S_OK);
        EXPECT_EQ(testing::SavedBytes(copy.Get()), testing::SavedBytes(value.Get())) << text;
    }
    // Fixes the exact text, including the order of the members. varType is written as its number,
    // and 3 is VT_I4.
    EXPECT_EQ(JsonOf(Make(VT_I4, Variant(int32_t{42})).Get()),
              R"({"type":"TQAttributeParameterValue","attributeName":"Height","parameterName":"Limit",)"
              R"("varType":3,"value":42})");
    // An empty text is written as null, the same as a missing value, so the two cannot be told
    // apart in the JSON.
    EXPECT_NE(JsonOf(Make(VT_BSTR, Variant(u"")).Get()).find(R"("value":null)"), std::string::npos);
    EXPECT_NE(JsonOf(Make(VT_I4, Variant::Null()).Get()).find(R"("value":null)"), std::string::npos);
}

TEST_F(TQAttributeParameterValueTest, JsonTakesWhatReadsAndLeavesTheRestNull) {
    ComPtr<ITQAttributeParameterValue> value = Make(VT_BSTR, Variant(u"old"));
    // The value arrives as text and is converted to VT_R8, type 5, with the comma as decimal
    // separator, giving 3.5.
    ASSERT_EQ(FromJson(value.Get(), R"({"attributeName":"A","varType":5,"value":"3,5"})"), S_OK);
    EXPECT_EQ(TypeOf(value.Get()), VT_R8);
    Variant stored = ValueOf(value.Get());
    ASSERT_EQ(stored.vt, VT_R8);
    EXPECT_EQ(stored.dblVal, 3.5);
    // Unlike the stream and XML loads, this one succeeds although "abc" is no integer: the new
    // type is taken and the value becomes null.
    ASSERT_EQ(FromJson(value.Get(), R"({"varType":3,"value":"abc"})"), S_OK);
    EXPECT_EQ(TypeOf(value.Get()), VT_I4);
    EXPECT_EQ(ValueOf(value.Get()).vt, VT_NULL);
    BString name;
    ASSERT_EQ(value->get_AttributeName(&name), S_OK);
    // The second text has no attributeName, so the "A" from the first load is reset to empty and
    // not kept.
    EXPECT_EQ(name.View(), u"");
    // 8195 is 8192 plus 3, that is VT_ARRAY combined with VT_I4. An object where a JSON array is
    // expected gives no value, and again no error.
    ASSERT_EQ(FromJson(value.Get(), R"({"varType":8195,"value":{"not":"an array"}})"), S_OK);
    EXPECT_EQ(ValueOf(value.Get()).vt, VT_NULL);
    EXPECT_EQ(QueryAs<IJSONObjectSerialize>(value.Get())->Deserialize(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(QueryAs<IJSONObjectSerialize>(value.Get())->Serialize(nullptr, nullptr), E_POINTER);
}

TEST_F(TQAttributeParameterValueTest, ClonesAreEqualByTheirSavedForm) {
    ComPtr<ITQAttributeParameterValue> value = Make(VT_R8, Variant(2.5));
    ComPtr<IClone> clone;
    ASSERT_EQ(QueryAs<IClone>(value.Get())->Clone(clone.GetAddressOf()), S_OK);
    VARIANT_BOOL equal = VARIANT_FALSE;
    // IsEqual answers S_OK whether or not the objects match; the verdict is in the second
    // argument.
    EXPECT_EQ(QueryAs<IClone>(value.Get())->IsEqual(clone.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_TRUE);
    // Changes only the clone. The original keeps 2.5, so the comparison turns false, which also
    // shows that the two do not share their value.
    ASSERT_EQ(QueryAs<ITQAttributeParameterValue>(clone.Get())->put_Value(Variant(3.0)), S_OK);
    EXPECT_EQ(QueryAs<IClone>(value.Get())->IsEqual(clone.Get(), &equal), S_OK);
    EXPECT_EQ(equal, VARIANT_FALSE);
}

}  // namespace
}  // namespace meridane
