/*
 * Checks the JSON writers, the parser and the readers, mostly as a round trip: a test builds a
 * tree of writers, turns it into text with ToText and reads it back through Parse. Other tests pin
 * the exact text of values, the answer of each typed read, and the limits on depth and size. Reads
 * report through an HRESULT, an output and an optional found flag, and the tests prefill outputs
 * to see whether they were written. The last two tests make each counted allocation fail in turn.
 */
#include "platform/json/json.h"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/serialize_interfaces.h"
#include "platform/hxcore/string.h"
#include "platform/hxcore/variant.h"
#include "platform/os/memory.h"
#include "platform/text/utf.h"

#include "tests/support/FailureSweep.h"

namespace platform::json {
namespace {

using HxCore::BString;
using platform::com::BstrView;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The temporary this returns lives until the end of the full expression, long enough for the call
// it is passed to. Do not keep a raw BSTR taken from it.
BString B(std::u16string_view text) {
    return BString(text);
}

// Uses EXPECT because ASSERT can only be used in a function that returns void. A failure is
// recorded, but the caller still gets the pointer, which may then be null.
ComPtr<IJSONObjectWriter> NewWriter() {
    ComPtr<IJSONObjectWriter> writer;
    EXPECT_EQ(CreateWriter(writer.GetAddressOf()), S_OK);
    return writer;
}

// An indent of -1 gives compact text on one line; 2 puts each member on its own line with two
// spaces for each level.
std::string TextOf(IUnknown* writer, int32_t indent = -1) {
    std::string text;
    EXPECT_EQ(ToText(writer, indent, &text), S_OK);
    return text;
}

// The parser's message is added to the failure output, so a bad test text shows where it went
// wrong.
ComPtr<IJSONObjectReader> ParseObject(std::string_view text) {
    ComPtr<IJSONObjectReader> reader;
    std::string error;
    EXPECT_EQ(Parse(text, reader.GetAddressOf(), &error), S_OK) << error;
    return reader;
}

TEST(JsonWriter, MembersKeepWriteOrderAndARewrittenKeyItsPlace) {
    ComPtr<IJSONObjectWriter> writer = NewWriter();
    writer->WriteInteger(B(u"b"), 1);
    writer->WriteInteger(B(u"a"), 2);
    ComPtr<IJSONObjectWriter> nested;
    ASSERT_EQ(writer->CreateObject(B(u"c"), nested.GetAddressOf()), S_OK);
    nested->WriteBoolean(B(u"x"), VARIANT_TRUE);
    // b was written first, so its new value stays ahead of a even though its kind changes from
    // integer to text.
    writer->WriteString(B(u"b"), B(u"again"));
    // Replacing a nested object detaches the old writer: it stays usable but is no longer written.
    writer->WriteNull(B(u"c"));
    EXPECT_EQ(nested->WriteInteger(B(u"late"), 3), S_OK);
    EXPECT_EQ(TextOf(writer.Get()), R"({"b":"again","a":2,"c":null})");
    EXPECT_EQ(TextOf(nested.Get()), R"({"x":true,"late":3})");
    EXPECT_EQ(TextOf(writer.Get(), 2), "{\n  \"b\": \"again\",\n  \"a\": 2,\n  \"c\": null\n}");
}

TEST(JsonWriter, ValuesAreWrittenByKind) {
    ComPtr<IJSONObjectWriter> writer = NewWriter();
    writer->WriteString(B(u"text"), B(u"x"));
    // A null BSTR is written as an empty text, not as null; WriteNull is the call for null.
    writer->WriteString(B(u"null text"), nullptr);
    writer->WriteBoolean(B(u"no"), VARIANT_FALSE);
    writer->WriteInteger(B(u"min"), std::numeric_limits<LONG>::min());
    writer->WriteDouble(B(u"tenth"), 0.1);
    // A whole double keeps its ".0", so the text still tells it from an integer and a variant read
    // gives VT_R8.
    writer->WriteDouble(B(u"whole"), 3.0);
    writer->WriteDate(B(u"date"), 45000.5);
    ComPtr<IJSONArrayWriter> array;
    ASSERT_EQ(writer->CreateArray(B(u"list"), array.GetAddressOf()), S_OK);
    array->AddInteger(1);
    array->AddString(B(u"two"));
    array->AddNull();
    ComPtr<IJSONArrayWriter> inner;
    ASSERT_EQ(array->AddArray(inner.GetAddressOf()), S_OK);
    ComPtr<IJSONObjectWriter> element;
    ASSERT_EQ(array->AddObject(element.GetAddressOf()), S_OK);
    element->WriteDouble(B(u"v"), -2.5);
    LONG length = 0;
    EXPECT_EQ(array->get_Length(&length), S_OK);
    // Nested containers count as one element each: 1, "two", null, the empty array and the object
    // make five.
    EXPECT_EQ(length, 5);
    EXPECT_EQ(TextOf(writer.Get()),
              R"({"text":"x","null text":"","no":false,"min":-2147483648,"tenth":0.1,"whole":3.0,)"
              R"("date":45000.5,"list":[1,"two",null,[],{"v":-2.5}]})");
}

// JSON has no text for NaN or infinity. Writing null keeps the document valid, but the value is
// lost: a typed read then answers that nothing was found.
TEST(JsonWriter, NonFiniteNumbersAreWrittenAsNull) {
    ComPtr<IJSONObjectWriter> writer = NewWriter();
    writer->WriteDouble(B(u"nan"), std::nan(""));
    writer->WriteDouble(B(u"inf"), kInf);
    writer->WriteDate(B(u"date"), -kInf);
    HxCore::Variant single(std::numeric_limits<float>::infinity());
    writer->WriteVariant(B(u"r4"), single);
    HxCore::Variant dbl(std::nan(""));
    writer->WriteVariant(B(u"r8"), dbl);
    ComPtr<IJSONArrayWriter> array;
    ASSERT_EQ(writer->CreateArray(B(u"a"), array.GetAddressOf()), S_OK);
    array->AddDouble(kInf);
    array->AddDate(std::nan(""));
    EXPECT_EQ(TextOf(writer.Get()),
              R"({"nan":null,"inf":null,"date":null,"r4":null,"r8":null,"a":[null,null]})");
}

TEST(JsonWriter, NamesAndTextsAreEscaped) {
    ComPtr<IJSONObjectWriter> writer = NewWriter();
    // The same text serves as key and as value, so both ways of writing it are checked, and
    // reading it back shows that nothing was lost.
    const std::u16string awkward = u"q\"b\\s/\n\r\t\b\f\x01\x1f\x7f\u00e9\U0001F600";
    writer->WriteString(B(awkward), B(awkward));
    const std::string text = TextOf(writer.Get());
    const std::string escaped = "\"q\\\"b\\\\s/\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\xC3\xA9\xF0\x9F\x98\x80\"";
    EXPECT_EQ(text, "{" + escaped + ":" + escaped + "}");
    BString read;
    VARIANT_BOOL found = VARIANT_FALSE;
    ASSERT_EQ(ParseObject(text)->ReadString(B(awkward), &read, &found), S_OK);
    EXPECT_EQ(found, VARIANT_TRUE);
    EXPECT_EQ(read.View(), awkward);
}

TEST(JsonText, QuoteStringAndNumberTextKeepTheirForms) {
    struct QuoteCase {
        std::string_view text;
        std::string_view quoted;
    };

    // The nul case passes a length of 4, since a view made from the bare literal would stop before
    // the nul.
    const QuoteCase quotes[] = {
        {"Route", R"("Route")"},
        {"", R"("")"},
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nfeed\ttab", R"("line\nfeed\ttab")"},
        {std::string_view("nul\0", 4), R"("nul\u0000")"},
        {"\x1b", R"("\u001b")"},
        {"\xC3\xA9", "\"\xC3\xA9\""},
        // bytes that are not UTF-8 become U+FFFD, so the text stays valid JSON
        {"bad\xFF", "\"bad\xEF\xBF\xBD\""},
    };
    for (const QuoteCase& c : quotes) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QuoteString(c.text), c.quoted);
    }

    struct NumberCase {
        double value;
        std::string_view text;
    };

    // NumberText writes exactly six decimals, unlike WriteDouble, which writes 0.1 as "0.1".
    // Digits beyond the sixth are rounded, so 2.0000005 becomes 2.000001 and a very small value
    // would lose all its digits.
    const NumberCase numbers[] = {
        {0.25, "0.250000"},
        {0.0, "0.000000"},
        {-2.5, "-2.500000"},
        {1.0 / 3, "0.333333"},
        {1e20, "100000000000000000000.000000"},
        {2.0000005, "2.000001"},
        {std::nan(""), "null"},
        {kInf, "null"},
        {-kInf, "null"},
    };
    for (const NumberCase& c : numbers) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(NumberText(c.value), c.text);
    }
}

TEST(JsonReader, EveryValueKindRoundTrips) {
    ComPtr<IJSONObjectWriter> writer = NewWriter();
    writer->WriteString(B(u"s"), B(u"Stra\u00dfe"));
    writer->WriteBoolean(B(u"b"), VARIANT_TRUE);
    writer->WriteInteger(B(u"i"), -123456789);
    // The smallest positive double, the largest one and negative zero are the values that a loose
    // number format would damage first.
    writer->WriteDouble(B(u"d"), 5e-324);
    writer->WriteDouble(B(u"max"), std::numeric_limits<double>::max());
    writer->WriteDouble(B(u"negative zero"), -0.0);
    writer->WriteDate(B(u"t"), -1.25);
    // The text holds only the number -7, not its 16-bit type, so the variant read below gives
    // VT_I4.
    writer->WriteVariant(B(u"v"), HxCore::Variant(int16_t{-7}));
    ComPtr<IJSONArrayWriter> array;
    ASSERT_EQ(writer->CreateArray(B(u"a"), array.GetAddressOf()), S_OK);
    array->AddString(B(u"x"));
    array->AddBoolean(VARIANT_FALSE);
    array->AddInteger(7);
    array->AddDouble(0.5);
    array->AddDate(45000.5);

    const ComPtr<IJSONObjectReader> reader = ParseObject(TextOf(writer.Get()));
    VARIANT_BOOL found = VARIANT_FALSE;
    BString text;
    EXPECT_EQ(reader->ReadString(B(u"s"), &text, &found), S_OK);
    EXPECT_EQ(text.View(), u"Stra\u00dfe");
    VARIANT_BOOL flag = VARIANT_FALSE;
    EXPECT_EQ(reader->ReadBoolean(B(u"b"), &flag, &found), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    LONG integer = 0;
    EXPECT_EQ(reader->ReadInteger(B(u"i"), &integer, &found), S_OK);
    EXPECT_EQ(integer, -123456789);
    for (const auto& [key, expected] :
         {std::pair{u"d", 5e-324}, std::pair{u"max", std::numeric_limits<double>::max()},
          std::pair{u"negative zero", -0.0}}) {
        // Starts at 1, which none of the three expected values equals, so an output that was not
        // written shows up.
        double value = 1;
        EXPECT_EQ(reader->ReadDouble(B(key), &value, &found), S_OK);
        // Compares bits because -0.0 == 0.0 is true in C++, so a lost sign would pass a plain
        // comparison.
        EXPECT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(expected)) << value;
    }
    DATE date = 0;
    EXPECT_EQ(reader->ReadDate(B(u"t"), &date, &found), S_OK);
    EXPECT_EQ(date, -1.25);
    HxCore::Variant variant;
    EXPECT_EQ(reader->ReadVariant(B(u"v"), &variant, &found), S_OK);
    EXPECT_EQ(variant.vt, VT_I4);
    EXPECT_EQ(variant.lVal, -7);

    ComPtr<IJSONArrayReader> items;
    ASSERT_EQ(reader->ReadArray(B(u"a"), items.GetAddressOf(), &found), S_OK);
    LONG length = 0;
    EXPECT_EQ(items->get_Length(&length), S_OK);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(items->ReadString(0, &text, &found), S_OK);
    EXPECT_EQ(text.View(), u"x");
    EXPECT_EQ(items->ReadBoolean(1, &flag, &found), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    EXPECT_EQ(items->ReadInteger(2, &integer, &found), S_OK);
    EXPECT_EQ(integer, 7);
    double half = 0;
    EXPECT_EQ(items->ReadDouble(3, &half, &found), S_OK);
    EXPECT_EQ(half, 0.5);
    EXPECT_EQ(items->ReadDate(4, &date, &found), S_OK);
    EXPECT_EQ(date, 45000.5);
    // Index 5 equals the length. An array index out of range is an error, while a missing object
    // key answers S_OK with found false.
    EXPECT_EQ(items->ReadInteger(5, &integer, &found), E_INVALIDARG);
    EXPECT_EQ(found, VARIANT_FALSE);
}

TEST(JsonWriter, VariantsAreWrittenByType) {
    // Builds a variant of a type that has no constructor in use here: vt is set first, then the
    // setter fills the matching field of the union. The two must agree, because the destructor
    // clears the value by its vt.
    const auto make = [](VARTYPE vt, auto set) {
        HxCore::Variant value;
        value.vt = vt;
        set(value);
        return value;
    };

    struct Case {
        const char* name;
        HxCore::Variant value;
        std::string_view json;
        HRESULT result;
    };

    // The 64-bit cases have no exact double (the negative one is 2^53 + 1 without its sign), so
    // they show that integers do not pass through one. The float 0.1f is written as "0.1", not
    // with the extra digits it gains when widened to double.
    const Case cases[] = {
        {"empty", HxCore::Variant(), "null", S_OK},
        {"null", make(VT_NULL, [](VARIANT&) {}), "null", S_OK},
        {"error", make(VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_PARAMNOTFOUND; }), "null", S_OK},
        {"i1", make(VT_I1, [](VARIANT& v) { v.cVal = -5; }), "-5", S_OK},
        {"ui8", make(VT_UI8, [](VARIANT& v) { v.ullVal = 18446744073709551615ull; }), "18446744073709551615",
         S_OK},
        {"i8", make(VT_I8, [](VARIANT& v) { v.llVal = -9007199254740993; }), "-9007199254740993", S_OK},
        {"r4 as its shortest text", HxCore::Variant(0.1f), "0.1", S_OK},
        {"date as its number", make(VT_DATE, [](VARIANT& v) { v.date = 2.5; }), "2.5", S_OK},
        {"bool", HxCore::Variant(true), "true", S_OK},
        {"bstr", HxCore::Variant(std::u16string_view(u"t")), "\"t\"", S_OK},
        {"unknown that does not serialise", make(VT_UNKNOWN, [](VARIANT& v) { v.punkVal = nullptr; }), "null",
         S_OK},
        {"array", make(VT_ARRAY | VT_I4, [](VARIANT& v) { v.parray = nullptr; }), "", DISP_E_BADVARTYPE},
        {"currency", make(VT_CY, [](VARIANT&) {}), "", DISP_E_BADVARTYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IJSONObjectWriter> writer = NewWriter();
        EXPECT_EQ(writer->WriteVariant(B(u"v"), c.value), c.result);
        ComPtr<IJSONArrayWriter> array;
        ASSERT_EQ(writer->CreateArray(B(u"a"), array.GetAddressOf()), S_OK);
        EXPECT_EQ(array->AddVariant(c.value), c.result);
        if (SUCCEEDED(c.result)) {
            const std::string json(c.json);
            EXPECT_EQ(TextOf(writer.Get()), "{\"v\":" + json + ",\"a\":[" + json + "]}");
        } else {
            // A refused variant must leave nothing behind: no member v without a value and no
            // element in the array. Both would make the text differ from this.
            EXPECT_EQ(TextOf(writer.Get()), R"({"a":[]})");
        }
    }
}

// One document for the read rules: every key holds one kind of value.
constexpr std::string_view kKinds = R"({
    "text": "x", "yes": true, "null": null, "three": 3, "threePointZero": 3.0, "threeAndAHalf": 3.5,
    "big": 2147483648, "low": -2147483649, "huge": 1e10, "unsigned": 18446744073709551615,
    "object": {"k": 1}, "array": [1], "iso": "2023-03-15T12:30:45", "badIso": "2023-02-30T00:00:00",
    "shortIso": "2023-03-15"
})";

TEST(JsonReader, TypedReadsAnswerFoundAndLeaveTheOutputOnFailure) {
    const ComPtr<IJSONObjectReader> reader = ParseObject(kKinds);

    // One row holds the expected answers of three reads of the same key: ReadInteger, ReadDouble
    // and ReadString. For example "big" is 2147483648, one above the largest LONG, so the integer
    // read overflows while the double read succeeds.
    struct Case {
        const char* key;
        HRESULT integer;  // with the value read when S_OK
        LONG value;
        HRESULT number;
        HRESULT text;
    };

    // clang-format off
    const Case cases[] = {
        {"missing",        S_OK,                0, S_OK,                S_OK},
        {"null",           S_OK,                0, S_OK,                S_OK},
        {"text",           DISP_E_TYPEMISMATCH, 0, DISP_E_TYPEMISMATCH, S_OK},
        {"yes",            DISP_E_TYPEMISMATCH, 0, DISP_E_TYPEMISMATCH, DISP_E_TYPEMISMATCH},
        {"three",          S_OK,                3, S_OK,                DISP_E_TYPEMISMATCH},
        // a float with an integral value is an integer; a fraction is not
        {"threePointZero", S_OK,                3, S_OK,                DISP_E_TYPEMISMATCH},
        {"threeAndAHalf",  DISP_E_TYPEMISMATCH, 0, S_OK,                DISP_E_TYPEMISMATCH},
        {"big",            DISP_E_OVERFLOW,     0, S_OK,                DISP_E_TYPEMISMATCH},
        {"low",            DISP_E_OVERFLOW,     0, S_OK,                DISP_E_TYPEMISMATCH},
        {"huge",           DISP_E_OVERFLOW,     0, S_OK,                DISP_E_TYPEMISMATCH},
        {"unsigned",       DISP_E_OVERFLOW,     0, S_OK,                DISP_E_TYPEMISMATCH},
        {"object",         DISP_E_TYPEMISMATCH, 0, DISP_E_TYPEMISMATCH, DISP_E_TYPEMISMATCH},
        {"array",          DISP_E_TYPEMISMATCH, 0, DISP_E_TYPEMISMATCH, DISP_E_TYPEMISMATCH},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A missing key and a null value get the same answer from the typed reads: S_OK, found
        // false and an untouched output. Callers who must tell them apart need ReadVariant or
        // GetValueKind.
        const bool present = std::string_view(c.key) != "missing" && std::string_view(c.key) != "null";
        // Starts as true, so the false expected after a missing or refused value has to be written
        // by the read.
        VARIANT_BOOL found = VARIANT_TRUE;
        LONG integer = -99;
        EXPECT_EQ(reader->ReadInteger(B(platform::text::FromUtf8(c.key)), &integer, &found), c.integer);
        EXPECT_EQ(found, present && c.integer == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
        // -99 must survive whenever no value was read, so a caller can put its default in the
        // output before the call.
        EXPECT_EQ(integer, present && c.integer == S_OK ? c.value : -99);

        found = VARIANT_TRUE;
        double number = -99;
        EXPECT_EQ(reader->ReadDouble(B(platform::text::FromUtf8(c.key)), &number, &found), c.number);
        EXPECT_EQ(found, present && c.number == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
        if (!(present && c.number == S_OK)) {
            EXPECT_EQ(number, -99);
        }

        found = VARIANT_TRUE;
        BSTR text = nullptr;
        EXPECT_EQ(reader->ReadString(B(platform::text::FromUtf8(c.key)), &text, &found), c.text);
        EXPECT_EQ(found, present && c.text == S_OK ? VARIANT_TRUE : VARIANT_FALSE);
        // A text is handed out only together with S_OK and found. SysFreeString below accepts
        // null, so the other rows need no branch.
        EXPECT_EQ(text != nullptr, present && c.text == S_OK);
        SysFreeString(text);
    }
    // found may be left out
    LONG three = 0;
    EXPECT_EQ(reader->ReadInteger(B(u"three"), &three, nullptr), S_OK);
    EXPECT_EQ(three, 3);
}

TEST(JsonReader, VariantsAndDatesFollowTheValueKind) {
    const ComPtr<IJSONObjectReader> reader = ParseObject(kKinds);

    struct Case {
        const char* key;
        HRESULT result;
        VARTYPE vt;
        bool found;
    };

    // A number written as an integer gives VT_I4 while it fits 32 bits, so 2147483648 comes back
    // as VT_R8. 3.0 stays VT_R8 although ReadInteger accepts it as 3.
    const Case variants[] = {
        {"missing", S_OK, VT_EMPTY, false},
        // null is a value for a variant
        {"null", S_OK, VT_NULL, true},
        {"yes", S_OK, VT_BOOL, true},
        {"text", S_OK, VT_BSTR, true},
        {"three", S_OK, VT_I4, true},
        {"threePointZero", S_OK, VT_R8, true},
        {"big", S_OK, VT_R8, true},
        {"object", DISP_E_TYPEMISMATCH, VT_EMPTY, false},
        {"array", DISP_E_TYPEMISMATCH, VT_EMPTY, false},
    };
    for (const Case& c : variants) {
        SCOPED_TRACE(c.key);
        HxCore::Variant value;
        VARIANT_BOOL found = VARIANT_TRUE;
        EXPECT_EQ(reader->ReadVariant(B(platform::text::FromUtf8(c.key)), &value, &found), c.result);
        EXPECT_EQ(value.vt, c.vt);
        EXPECT_EQ(found == VARIANT_TRUE, c.found);
    }

    struct DateCase {
        const char* key;
        HRESULT result;
        DATE date;
    };

    // A number is taken as a day count. A text needs a real calendar date and a time: 30 February
    // is refused, and so is a date alone. The -1 in the refused rows is the starting value, left
    // unwritten.
    const DateCase dates[] = {
        {"three", S_OK, 3.0},
        // 2023-03-15 is day 45000; 12:30:45 is 45045 seconds
        {"iso", S_OK, 45000.0 + 45045.0 / 86400.0},
        {"badIso", DISP_E_TYPEMISMATCH, -1},
        {"shortIso", DISP_E_TYPEMISMATCH, -1},
        {"yes", DISP_E_TYPEMISMATCH, -1},
    };
    for (const DateCase& c : dates) {
        SCOPED_TRACE(c.key);
        DATE date = -1;
        EXPECT_EQ(reader->ReadDate(B(platform::text::FromUtf8(c.key)), &date, nullptr), c.result);
        // The tolerance of 1e-9 days is a little under 0.1 milliseconds, enough for rounding in
        // the day fraction but far less than one second.
        EXPECT_NEAR(date, c.date, 1e-9);
    }
}

// The second "a" replaces the value 1 with an object but adds no entry, so the count is 2 and "a"
// is still key 0.
TEST(JsonReader, ADuplicatedKeyReadsAsItsLastValueAtItsFirstPlace) {
    const ComPtr<IJSONObjectReader> reader = ParseObject(R"({"a": 1, "b": 2, "a": {"x": 3}})");
    LONG count = 0;
    EXPECT_EQ(reader->get_Count(&count), S_OK);
    EXPECT_EQ(count, 2);
    BString key;
    EXPECT_EQ(reader->GetKey(0, &key), S_OK);
    EXPECT_EQ(key.View(), u"a");
    EXPECT_EQ(reader->GetKey(2, &key), E_INVALIDARG);
    JsonValueKind kind = JsonValueKind::Missing;
    EXPECT_EQ(reader->GetValueKind(B(u"a"), &kind), S_OK);
    EXPECT_EQ(kind, JsonValueKind::Object);
    EXPECT_EQ(reader->GetValueKind(B(u"c"), &kind), S_OK);
    // kind still holds Object from the call before, so Missing has to be written. Asking for an
    // absent key is not an error.
    EXPECT_EQ(kind, JsonValueKind::Missing);
}

TEST(JsonReader, LargeObjectsFindEveryKey) {
    ComPtr<IJSONObjectWriter> writer = NewWriter();
    for (LONG i = 0; i < 200; ++i) {
        writer->WriteInteger(B(u"k" + platform::text::FromUtf8(std::to_string(i))), i);
    }
    const ComPtr<IJSONObjectReader> reader = ParseObject(TextOf(writer.Get()));
    // Reads from the last key to the first, so finding a key cannot depend on asking in the order
    // of writing.
    for (LONG i = 199; i >= 0; --i) {
        LONG value = -1;
        VARIANT_BOOL found = VARIANT_FALSE;
        ASSERT_EQ(reader->ReadInteger(B(u"k" + platform::text::FromUtf8(std::to_string(i))), &value, &found),
                  S_OK);
        ASSERT_EQ(found, VARIANT_TRUE);
        EXPECT_EQ(value, i);
    }
    LONG value = -1;
    VARIANT_BOOL found = VARIANT_TRUE;
    // k200 is one past the last key written. It also shares its beginning with k20 and k2, which
    // must not count as a match.
    EXPECT_EQ(reader->ReadInteger(B(u"k200"), &value, &found), S_OK);
    EXPECT_EQ(found, VARIANT_FALSE);
}

TEST(JsonReader, ReadersKeepTheDocumentAlive) {
    // Declared outside the block because reader and outer are released at its end. The read after
    // it works only if inner itself keeps the parsed document alive.
    ComPtr<IJSONArrayReader> inner;
    {
        const ComPtr<IJSONObjectReader> reader = ParseObject(R"({"a": [[1, 2], "x"]})");
        ComPtr<IJSONArrayReader> outer;
        ASSERT_EQ(reader->ReadArray(B(u"a"), outer.GetAddressOf(), nullptr), S_OK);
        ASSERT_EQ(outer->ReadArray(0, inner.GetAddressOf(), nullptr), S_OK);
        ComPtr<IJSONObjectReader> notAnObject;
        VARIANT_BOOL found = VARIANT_TRUE;
        // Element 1 is the text "x". A read of the wrong kind must give no reader and clear found,
        // which starts as true.
        EXPECT_EQ(outer->ReadObject(1, notAnObject.GetAddressOf(), &found), DISP_E_TYPEMISMATCH);
        EXPECT_FALSE(notAnObject);
        EXPECT_EQ(found, VARIANT_FALSE);
    }
    LONG second = 0;
    EXPECT_EQ(inner->ReadInteger(1, &second, nullptr), S_OK);
    EXPECT_EQ(second, 2);
}

// Gives depth opening brackets followed by as many closing ones, so Nested(3) is "[[[]]]".
std::string Nested(int depth) {
    return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

TEST(JsonParse, HostileTextsAreRefusedWithTheirByteOffset) {
    struct Case {
        const char* name;
        std::string text;
        std::string_view message;  // a part of the error text
    };

    // In the first row the object is level 1 and 255 arrays reach level 256. The next bracket is
    // one too many; it stands after the 5 bytes of {"a": and 255 brackets, at offset 260. In the
    // syntax errors the offset counts the bytes read: the stray x is the tenth byte. The end of
    // the text counts as one more, so an empty text gives 1 and the unterminated one, 11 bytes
    // long, gives 12.
    const Case cases[] = {
        {"nested one level too deep", "{\"a\":" + Nested(kMaxDepth) + "}",
         "byte offset 260: nested deeper than 256"},
        {"nested far too deep", "{\"a\":" + Nested(1000000) + "}", "byte offset 260"},
        {"unterminated", R"({"a": [1, 2)", "byte offset 12"},
        {"trailing text", R"({"a": 1} x)", "byte offset 10"},
        {"invalid UTF-8", "{\"a\": \"\xC3\x28\"}", "byte offset 9"},
        {"a lone UTF-16 escape", R"({"a": "\ud800"})", "byte offset"},
        {"a comment", "{\"a\": 1 /* c */}", "byte offset 9"},
        {"empty", "", "byte offset 1"},
        {"not an object", "[1, 2]", "not an object"},
        {"a scalar", "12", "not an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IJSONObjectReader> reader;
        std::string error;
        EXPECT_EQ(Parse(c.text, reader.GetAddressOf(), &error), E_FAIL);
        EXPECT_FALSE(reader);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST(JsonParse, LimitsAreInclusive) {
    ComPtr<IJSONObjectReader> reader;
    // The object itself is one level, so kMaxDepth - 1 arrays inside it reach the limit exactly.
    EXPECT_EQ(Parse("{\"a\":" + Nested(kMaxDepth - 1) + "}", reader.GetAddressOf()), S_OK);
    // Brackets inside texts do not nest.
    EXPECT_EQ(Parse("{\"a\":\"" + std::string(1000, '[') + "\\\"\"}", reader.ReleaseAndGetAddressOf()), S_OK);

    // The 8 bytes taken off are the six of {"a":" and the two of "}, so the whole text is exactly
    // at the limit.
    std::string large = "{\"a\":\"" + std::string(kMaxTextBytes - 8, 'x') + "\"}";
    ASSERT_EQ(large.size(), kMaxTextBytes);
    EXPECT_EQ(Parse(large, reader.ReleaseAndGetAddressOf()), S_OK);
    // A space after the object is valid JSON, so only the size can be the reason for the refusal.
    large.push_back(' ');
    std::string error;
    EXPECT_EQ(Parse(large, reader.ReleaseAndGetAddressOf(), &error), E_FAIL);
    EXPECT_NE(error.find("byte offset 67108864"), std::string::npos) << error;
}

TEST(JsonParse, ArraysAndUtf16Texts) {
    ComPtr<IJSONArrayReader> array;
    ASSERT_EQ(ParseArray("[1, {\"a\": 2}]", array.GetAddressOf()), S_OK);
    JsonValueKind kind = JsonValueKind::Missing;
    EXPECT_EQ(array->GetValueKind(1, &kind), S_OK);
    EXPECT_EQ(kind, JsonValueKind::Object);
    EXPECT_EQ(array->GetValueKind(2, &kind), E_INVALIDARG);
    // ParseArray accepts only an array at the top, just as Parse accepts only an object.
    EXPECT_EQ(ParseArray("{}", array.ReleaseAndGetAddressOf()), E_FAIL);

    ComPtr<IJSONObjectReader> reader;
    ASSERT_EQ(Parse(std::u16string_view(u"{\"\u00e9\": \"\U0001F600\"}"), reader.GetAddressOf()), S_OK);
    BString text;
    EXPECT_EQ(reader->ReadString(B(u"\u00e9"), &text, nullptr), S_OK);
    EXPECT_EQ(text.View(), u"\U0001F600");
    const char16_t lone[] = {u'{', u'"', 0xD800, u'"', u':', u'1', u'}'};
    std::string error;
    EXPECT_EQ(Parse(std::u16string_view(lone, 7), reader.ReleaseAndGetAddressOf(), &error), E_FAIL);
    EXPECT_NE(error.find("lone surrogate"), std::string::npos);
}

TEST(JsonWriter, NestingStopsAtTheLimitSoEveryTextReadsBack) {
    ComPtr<IJSONObjectWriter> writer = NewWriter();
    // level walks down to the innermost object while writer keeps the root, which is needed for
    // the text at the end.
    ComPtr<IJSONObjectWriter> level = writer;
    // The root is level 1, so this adds kMaxDepth - 1 objects and the innermost sits at the limit.
    // One more container of either kind must fail.
    for (int depth = 1; depth < kMaxDepth; ++depth) {
        ComPtr<IJSONObjectWriter> next;
        ASSERT_EQ(level->CreateObject(B(u"n"), next.GetAddressOf()), S_OK) << depth;
        level = next;
    }
    ComPtr<IJSONObjectWriter> tooDeep;
    EXPECT_EQ(level->CreateObject(B(u"n"), tooDeep.GetAddressOf()), E_FAIL);
    ComPtr<IJSONArrayWriter> tooDeepArray;
    EXPECT_EQ(level->CreateArray(B(u"n"), tooDeepArray.GetAddressOf()), E_FAIL);
    EXPECT_FALSE(tooDeep);
    ComPtr<IJSONObjectReader> reader;
    // Shows that writer and parser count levels alike: if the writer allowed one more, its own
    // output could not be read back.
    EXPECT_EQ(Parse(TextOf(writer.Get()), reader.GetAddressOf()), S_OK);
}

TEST(JsonWriter, ForeignWritersAndNullArgumentsAreRefused) {
    std::string text;
    EXPECT_EQ(ToText(nullptr, -1, &text), E_INVALIDARG);
    const ComPtr<IJSONObjectReader> reader = ParseObject("{}");
    // A reader is a valid COM object but not one of the writers, so ToText must recognise its own
    // kind and not trust the pointer type.
    EXPECT_EQ(ToText(reader.Get(), -1, &text), E_INVALIDARG);
    EXPECT_EQ(CreateWriter(nullptr), E_POINTER);
    ComPtr<IJSONObjectWriter> writer = NewWriter();
    EXPECT_EQ(writer->CreateObject(B(u"x"), nullptr), E_POINTER);
    // The output pointer is required even though the key is absent; only the found pointer may be
    // null.
    EXPECT_EQ(reader->ReadInteger(B(u"x"), nullptr, nullptr), E_POINTER);
}

TEST(JsonWriter, WritersUnderAllocationFailureFailCleanly) {
    // Keys are made before counting, so only the writers' own allocations are swept.
    const BString objectKey = B(u"o");
    const BString arrayKey = B(u"a");
    // Builds an object that holds an object that holds an array, then writes the text. Each step
    // runs only if the one before succeeded, so hr keeps the first failure and no null writer is
    // used.
    const auto build = [&](std::string* text) {
        ComPtr<IJSONObjectWriter> writer;
        HRESULT hr = CreateWriter(writer.GetAddressOf());
        ComPtr<IJSONObjectWriter> nested;
        ComPtr<IJSONArrayWriter> array;
        if (SUCCEEDED(hr)) {
            hr = writer->CreateObject(objectKey, nested.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = nested->CreateArray(arrayKey, array.GetAddressOf());
        }
        if (SUCCEEDED(hr)) {
            hr = ToText(writer.Get(), -1, text);
        }
        return hr;
    };
    std::string expected;
    const uint64_t before = platform::mem::AllocationCount();
    ASSERT_EQ(build(&expected), S_OK);
    EXPECT_EQ(expected, R"({"o":{"a":[]}})");
    const uint64_t needed = platform::mem::AllocationCount() - before;
    // Three allocations match the three writers that build creates. A change here means that the
    // writers allocate differently and the sweep below covers other steps.
    ASSERT_EQ(needed, 3u);
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        std::string text;
        // Only allocation k fails and later ones succeed, so an error that was swallowed would
        // show as S_OK or as a filled text.
        platform::mem::ScopedAllocationFailure failure({k, false});
        EXPECT_EQ(build(&text), E_OUTOFMEMORY);
        EXPECT_TRUE(failure.Triggered());
        EXPECT_TRUE(text.empty());
    }
}

// Every hooked allocation of a parse and of the reads over it fails in turn: the failing call answers
// E_OUTOFMEMORY and leaves its output untouched, and the document is still there for the next read.
TEST(JsonReader, ParseAndReadsUnderAllocationFailureFailCleanly) {
    constexpr std::string_view kText =
        R"({"name": "route", "stops": [{"id": 7, "label": "first"}], "mode": "car"})";
    // The keys are made once, before any allocation is counted, so the sweep meets only the parse
    // and the reads.
    const BString name = B(u"name");
    const BString stops = B(u"stops");
    const BString label = B(u"label");
    const BString mode = B(u"mode");

    struct Outputs {
        BString name;
        BString label;
        HxCore::Variant mode;
        BString firstKey;
    };

    // The reads stop at the first failure, whose output must then still be empty.
    const auto read = [&](Outputs& out) {
        // Each condition stores its result in hr and the chain stops at the first failure, so each
        // branch checks the output of just the call that failed. If all succeed, no branch runs
        // and hr is the result of the last read.
        ComPtr<IJSONObjectReader> reader;
        HRESULT hr = Parse(kText, reader.GetAddressOf(), nullptr);
        if (FAILED(hr)) {
            EXPECT_FALSE(reader);
            return hr;
        }
        ComPtr<IJSONArrayReader> array;
        ComPtr<IJSONObjectReader> stop;
        VARIANT_BOOL found = VARIANT_FALSE;
        if (FAILED(hr = reader->ReadString(name, &out.name, &found))) {
            EXPECT_TRUE(out.name.IsNull());
        } else if (FAILED(hr = reader->ReadArray(stops, array.GetAddressOf(), &found))) {
            EXPECT_FALSE(array);
        } else if (FAILED(hr = array->ReadObject(0, stop.GetAddressOf(), &found))) {
            EXPECT_FALSE(stop);
        } else if (FAILED(hr = stop->ReadString(label, &out.label, &found))) {
            EXPECT_TRUE(out.label.IsNull());
        } else if (FAILED(hr = reader->ReadVariant(mode, &out.mode, &found))) {
            EXPECT_EQ(out.mode.vt, VT_EMPTY);
        } else if (FAILED(hr = reader->GetKey(0, &out.firstKey))) {
            EXPECT_TRUE(out.firstKey.IsNull());
        }
        if (FAILED(hr)) {
            // The document outlives the failure: the first read works again.
            BString again;
            // The result is not stored in hr, which must still carry the first failure to the
            // caller. This repeat can work only if a single allocation fails, not all that follow.
            EXPECT_EQ(reader->ReadString(name, &again, &found), S_OK);
            EXPECT_EQ(again.View(), u"route");
        }
        return hr;
    };
    Outputs expected;
    // One run without failures first, so a wrong key or text shows up here and not as a confusing
    // result in the sweep.
    ASSERT_EQ(read(expected), S_OK);
    EXPECT_EQ(expected.label.View(), u"first");
    EXPECT_EQ(expected.firstKey.View(), u"name");
    // An optional lets each round start with newly built outputs, so the checks for null cannot
    // see a text left from an earlier round.
    std::optional<Outputs> out;
    HRESULT hr = S_OK;
    // Each round resets the outputs, runs the reads and compares hr with whether a failure was
    // triggered. A round without one must succeed.
    const uint64_t failures = testsupport::SweepAllocations(
        [&] { out.emplace(); }, [&] { hr = read(*out); },
        [&](bool triggered) { EXPECT_EQ(hr, triggered ? E_OUTOFMEMORY : S_OK); });
    // The document, three readers and four texts.
    EXPECT_EQ(failures, 8u);
}

}  // namespace
}  // namespace platform::json
