/*
 * Checks what VariantChangeTypeEx returns and writes for pairs of source and target type, under
 * given locales, flags and user settings. Small builders make the source and expected variants;
 * the table tests hand rows of them to ExpectConversions, which converts into a fresh variant and
 * compares through SameValue. The remaining tests call the function directly, because there the
 * destination's earlier content, its ownership, the flags or the user settings matter. The user
 * locale and its overrides are set through scoped objects, which must stay alive while the
 * conversions that depend on them run.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/oledate.h"
#include "platform/com/variant.h"
#include "platform/hxcore/variant.h"
#include "platform/locale/locale.h"
#include "platform/os/memory.h"

#include "tests/platform/com/CountedUnknown.h"

namespace {

using HxCore::Variant;
using platform::com::BstrView;
using platform::locale::ScopedUserLocale;
using platform::locale::ScopedUserOverrides;
using platform::locale::UserOverrides;

// Expected when the source has no reading as the target, either because the type pair has no
// conversion or because the text does not parse. A number that is read but does not fit gives
// kOverflow instead.
constexpr HRESULT kMismatch = DISP_E_TYPEMISMATCH;
constexpr HRESULT kOverflow = DISP_E_OVERFLOW;

// Sets the type tag and the matching union member together. Nothing checks that vt and field
// belong together, so the caller must pair them. Field is deduced from both the member pointer and
// the value, so the value needs exactly the member's type; that is why I1 casts its int8_t to
// CHAR.
template <typename Field>
Variant Make(VARTYPE vt, Field VARIANT::*field, Field value) {
    Variant v;
    v.vt = vt;
    v.*field = value;
    return v;
}

Variant I1(int8_t value) {
    return Make(VT_I1, &VARIANT::cVal, static_cast<CHAR>(value));
}

Variant I2(int16_t value) {
    return Make(VT_I2, &VARIANT::iVal, value);
}

Variant I4(int32_t value) {
    return Make(VT_I4, &VARIANT::lVal, value);
}

Variant I8(int64_t value) {
    return Make(VT_I8, &VARIANT::llVal, value);
}

Variant UI1(uint8_t value) {
    return Make(VT_UI1, &VARIANT::bVal, value);
}

Variant UI4(uint32_t value) {
    return Make(VT_UI4, &VARIANT::ulVal, value);
}

Variant UI8(uint64_t value) {
    return Make(VT_UI8, &VARIANT::ullVal, value);
}

Variant R4(float value) {
    return Make(VT_R4, &VARIANT::fltVal, value);
}

Variant R8(double value) {
    return Make(VT_R8, &VARIANT::dblVal, value);
}

Variant Date(double value) {
    return Variant::Date(value);
}

Variant Bool(bool value) {
    return Variant(value);
}

Variant Text(std::u16string_view text) {
    return Variant(text);
}

Variant Error(SCODE code) {
    return Make(VT_ERROR, &VARIANT::scode, code);
}

Variant Empty() {
    return Variant();
}

Variant Null() {
    return Variant::Null();
}

// A vector of two VT_I4 elements with indexes 0 and 1. The copy test writes index 1 and expects a
// count of 2, so a change of size here breaks it.
Variant Array() {
    Variant v;
    v.vt = VT_ARRAY | VT_I4;
    v.parray = SafeArrayCreateVector(VT_I4, 0, 2);
    return v;
}

// Narrows each 16-bit unit to a char separately, which keeps ASCII text but no other characters.
// It serves only the failure messages.
std::string Narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

// Same type and same value; texts by their units, floating values by their bits.
::testing::AssertionResult SameValue(const VARIANT& actual, const VARIANT& expected) {
    // The type goes first, because the union can be read through one member for both sides only
    // when the tags agree.
    if (actual.vt != expected.vt) {
        return ::testing::AssertionFailure() << "type " << actual.vt << " instead of " << expected.vt;
    }
    switch (actual.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return ::testing::AssertionSuccess();
        case VT_BSTR:
            // Contents are compared, not pointers, since the actual and the expected text are
            // separate allocations.
            if (BstrView(actual.bstrVal) == BstrView(expected.bstrVal)) {
                return ::testing::AssertionSuccess();
            }
            return ::testing::AssertionFailure()
                   << "text \"" << Narrow(BstrView(actual.bstrVal)) << "\" instead of \""
                   << Narrow(BstrView(expected.bstrVal)) << "\"";
        case VT_R4:
            // Comparing bytes instead of using == makes 0.0f and -0.0f differ and lets a NaN match
            // the same NaN.
            if (std::memcmp(&actual.fltVal, &expected.fltVal, sizeof(float)) == 0) {
                return ::testing::AssertionSuccess();
            }
            return ::testing::AssertionFailure() << actual.fltVal << " instead of " << expected.fltVal;
        default:
            // llVal covers an eight-byte payload whole, so R8 and DATE are compared by their bits
            // too. The narrower clauses look only at the bytes that belong to the value. VT_UI4
            // and VT_ERROR have no such clause and match only when all eight bytes do. Arrays
            // would be compared by pointer, so a deep copy can't match here and needs a test of
            // its own.
            if (actual.llVal == expected.llVal || (actual.vt == VT_I4 && actual.lVal == expected.lVal) ||
                (actual.vt == VT_I2 && actual.iVal == expected.iVal) ||
                (actual.vt == VT_BOOL && actual.boolVal == expected.boolVal) ||
                ((actual.vt == VT_UI1 || actual.vt == VT_I1) && actual.bVal == expected.bVal)) {
                return ::testing::AssertionSuccess();
            }
            return ::testing::AssertionFailure()
                   << "value bits " << actual.llVal << " instead of " << expected.llVal;
    }
}

// One row of a table. The expected value is read only when hr is S_OK, so failing rows carry
// Empty() as a filler. Building the vector from an initializer list copies each row, so source and
// expected pass through Variant's copy constructor before the conversion sees them.
struct ConversionCase {
    const char* name;
    Variant source;
    VARTYPE target;
    HRESULT hr;
    Variant expected;
};

// Converts each row into its own new variant, so no row can see the result of another. A wrong
// HRESULT ends the table at that row, because ASSERT_EQ returns from this helper; a wrong value is
// reported and the loop goes on.
void ExpectConversions(const std::vector<ConversionCase>& cases, LCID lcid, USHORT flags = 0) {
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        Variant result;
        ASSERT_EQ(VariantChangeTypeEx(&result, &c.source, lcid, flags, c.target), c.hr);
        if (c.hr == S_OK) {
            EXPECT_TRUE(SameValue(result, c.expected));
        } else {
            // The result was empty before the call, so this shows that a failed conversion wrote
            // nothing into it.
            EXPECT_EQ(result.vt, VT_EMPTY);
        }
    }
}

// Under 1033 the point is the decimal mark and the comma groups digits; under 1031 the roles are
// swapped, and the invariant locale agrees with 1033 in every row. So "1,500" is 1500 in English
// but 1.5 in German. "1,23" fails in English, where a group of two digits is too short, and is
// 1.23 in German. A text that is a number but too large overflows under all three, which keeps it
// apart from text that is no number.
TEST(VariantConvert, TextsBecomeNumbersInTheResolvedLocale) {
    struct Case {
        const char* name;
        std::u16string_view text;
        HRESULT hr[3];  // en-US, de-DE, invariant
        // An entry counts only where hr at the same index is S_OK; the others are zero fillers.
        double value[3];
    };

    // clang-format off
    const Case cases[] = {
        {"integer", u"12", {S_OK, S_OK, S_OK}, {12, 12, 12}},
        {"exponent with blanks", u" -3e2 ", {S_OK, S_OK, S_OK}, {-300, -300, -300}},
        {"point", u"2.5", {S_OK, kMismatch, S_OK}, {2.5, 0, 2.5}},
        {"comma", u"2,5", {kMismatch, S_OK, kMismatch}, {0, 2.5, 0}},
        {"english grouping", u"1,234.5", {S_OK, kMismatch, S_OK}, {1234.5, 0, 1234.5}},
        {"german grouping", u"1.234,5", {kMismatch, S_OK, kMismatch}, {0, 1234.5, 0}},
        {"one group", u"1,500", {S_OK, S_OK, S_OK}, {1500, 1.5, 1500}},
        {"short group", u"1,23", {kMismatch, S_OK, kMismatch}, {0, 1.23, 0}},
        {"letters", u"abc", {kMismatch, kMismatch, kMismatch}, {0, 0, 0}},
        {"empty", u"", {kMismatch, kMismatch, kMismatch}, {0, 0, 0}},
        {"too large", u"1e999", {kOverflow, kOverflow, kOverflow}, {0, 0, 0}},
    };
    // clang-format on
    const LCID lcids[3] = {1033, 1031, LOCALE_INVARIANT};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Variant source = Text(c.text);
        // k picks the same column in lcids, hr and value, so the three must keep one order.
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(lcids[k]);
            Variant result;
            ASSERT_EQ(VariantChangeTypeEx(&result, &source, lcids[k], 0, VT_R8), c.hr[k]);
            if (c.hr[k] == S_OK) {
                EXPECT_EQ(result.dblVal, c.value[k]);
            }
            // The user default follows the user locale.
            ScopedUserLocale user(lcids[k]);
            // The user locale set just above lasts to the end of this iteration. The call with the
            // explicit LCID ran before it was set, so that call can't have got its separators from
            // it.
            Variant viaUser;
            ASSERT_EQ(VariantChangeTypeEx(&viaUser, &source, LOCALE_USER_DEFAULT, 0, VT_R8), c.hr[k]);
        }
    }
}

// A tie goes to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -1.5 gives -2, while 2.5000001 is
// past the tie and gives 3. Single precision, dates and texts follow the same rule, so the text
// "-3.5" becomes -4. For the unsigned byte, 254.5 goes down to 254 and still fits.
TEST(VariantConvert, FloatingValuesRoundHalfToEven) {
    // The rows run under LOCALE_USER_DEFAULT and two of them are texts with a decimal point. Under
    // a user locale such as 1031 those would be mismatches, so the locale is fixed here.
    ScopedUserLocale english(1033);
    // clang-format off
    const std::vector<ConversionCase> cases = {
        {"2.5 to 2", R8(2.5), VT_I4, S_OK, I4(2)},
        {"3.5 to 4", R8(3.5), VT_I4, S_OK, I4(4)},
        {"-2.5 to -2", R8(-2.5), VT_I4, S_OK, I4(-2)},
        {"0.5 to 0", R8(0.5), VT_I4, S_OK, I4(0)},
        {"-0.5 to 0", R8(-0.5), VT_I4, S_OK, I4(0)},
        {"1.5 to 2", R8(1.5), VT_I4, S_OK, I4(2)},
        {"-1.5 to -2", R8(-1.5), VT_I4, S_OK, I4(-2)},
        {"below half", R8(2.4999999), VT_I4, S_OK, I4(2)},
        {"above half", R8(2.5000001), VT_I4, S_OK, I4(3)},
        {"negative below half", R8(-0.4999999), VT_I4, S_OK, I4(0)},
        {"single precision", R4(6.5f), VT_I2, S_OK, I2(6)},
        {"date", Date(2.5), VT_I4, S_OK, I4(2)},
        {"text", Text(u"2.5"), VT_I4, S_OK, I4(2)},
        {"negative text", Text(u"-3.5"), VT_I8, S_OK, I8(-4)},
        {"unsigned", R8(254.5), VT_UI1, S_OK, UI1(254)},
    };
    // clang-format on
    ExpectConversions(cases, LOCALE_USER_DEFAULT);
}

TEST(VariantConvert, ValuesOutsideTheTargetOverflow) {
    // Exactly representable as a double, unlike the largest int64_t, 2^63 - 1, which rounds up to
    // this same value. A test for "greater than the maximum" made in doubles would therefore let
    // 2^63 through. Its negative is the I8 minimum and does fit.
    constexpr double kTwo63 = 9223372036854775808.0;
    // clang-format off
    const std::vector<ConversionCase> cases = {
        // Floating to integer, after rounding.
        {"rounds above I2", R8(32767.5), VT_I2, kOverflow, Empty()},
        {"rounds to I2 max", R8(32767.49), VT_I2, S_OK, I2(32767)},
        {"rounds to I2 min", R8(-32768.5), VT_I2, S_OK, I2(-32768)},
        {"below I2", R8(-32769.0), VT_I2, kOverflow, Empty()},
        {"NaN", R8(std::nan("")), VT_I4, kOverflow, Empty()},
        {"infinity", R8(std::numeric_limits<double>::infinity()), VT_I4, kOverflow, Empty()},
        {"2^63 is beyond I8", R8(kTwo63), VT_I8, kOverflow, Empty()},
        {"-2^63 is I8 min", R8(-kTwo63), VT_I8, S_OK, I8(std::numeric_limits<int64_t>::min())},
        {"negative to unsigned", R8(-0.6), VT_UI4, kOverflow, Empty()},
        {"negative half to unsigned is zero", R8(-0.5), VT_UI4, S_OK, UI4(0)},
        // Integer to a narrower integer.
        {"-1 to UI4", I4(-1), VT_UI4, kOverflow, Empty()},
        {"300 to UI1", I4(300), VT_UI1, kOverflow, Empty()},
        {"255 to UI1", I4(255), VT_UI1, S_OK, UI1(255)},
        {"200 to I1", UI1(200), VT_I1, kOverflow, Empty()},
        {"-128 to I1", I4(-128), VT_I1, S_OK, I1(-128)},
        {"UI8 max to I8", UI8(std::numeric_limits<uint64_t>::max()), VT_I8, kOverflow, Empty()},
        {"I8 max to UI8", I8(std::numeric_limits<int64_t>::max()), VT_UI8, S_OK,
         UI8(std::numeric_limits<int64_t>::max())},
        {"TRUE to UI1", Bool(true), VT_UI1, kOverflow, Empty()},
        {"TRUE to I2", Bool(true), VT_I2, S_OK, I2(-1)},
        // Texts keep their exact integer value.
        {"text beyond any integer", Text(u"99999999999999999999"), VT_I8, kOverflow, Empty()},
        {"text at UI8 max", Text(u"18446744073709551615"), VT_UI8, S_OK, UI8(std::numeric_limits<uint64_t>::max())},
        {"text above 2^53", Text(u"9007199254740993"), VT_I8, S_OK, I8(9007199254740993)},
        {"text at I8 min", Text(u"-9223372036854775808"), VT_I8, S_OK, I8(std::numeric_limits<int64_t>::min())},
        // Single precision and dates.
        {"beyond FLT_MAX", R8(1e39), VT_R4, kOverflow, Empty()},
        {"infinity stays infinite", R8(std::numeric_limits<double>::infinity()), VT_R4, S_OK,
         R4(std::numeric_limits<float>::infinity())},
        {"nearest float", R8(0.1), VT_R4, S_OK, R4(0.1f)},
        {"beyond the last date", R8(2958466.0), VT_DATE, kOverflow, Empty()},
        {"the first date bound", R8(-657435.0), VT_DATE, kOverflow, Empty()},
        {"inside the range", R8(2958465.5), VT_DATE, S_OK, Date(2958465.5)},
        {"integer beyond the dates", I4(3000000), VT_DATE, kOverflow, Empty()},
        {"NaN date", R8(std::nan("")), VT_DATE, kOverflow, Empty()},
    };
    // clang-format on
    ExpectConversions(cases, LOCALE_INVARIANT);
}

// Walks the table by source type. A pair without a conversion gives kMismatch, while a target type
// that is not supported at all gives DISP_E_BADVARTYPE. Some rows hinge on precision: 2^53 + 1
// lies halfway between two doubles and goes to the even one, and 0.1f widened to R8 is not the
// double 0.1, though its text is "0.1". A text becomes a BOOL by the words true and false, trimmed
// and in any case, or else as a number, so "2" is true and "yes" fails.
TEST(VariantConvert, ConversionTableRows) {
    // Declared before the variants that refer to it, so it is destroyed after they have released
    // their references.
    platform::testing::CountedUnknown object;
    Variant unknown(static_cast<IUnknown*>(&object));
    // clang-format off
    const std::vector<ConversionCase> cases = {
        // EMPTY gives zero values and is NULL's equal.
        {"empty to I4", Empty(), VT_I4, S_OK, I4(0)},
        {"empty to R8", Empty(), VT_R8, S_OK, R8(0.0)},
        {"empty to DATE", Empty(), VT_DATE, S_OK, Date(0.0)},
        {"empty to BSTR", Empty(), VT_BSTR, S_OK, Text(u"")},
        {"empty to BOOL", Empty(), VT_BOOL, S_OK, Bool(false)},
        {"empty to NULL", Empty(), VT_NULL, S_OK, Null()},
        {"empty to UNKNOWN", Empty(), VT_UNKNOWN, kMismatch, Empty()},
        {"empty to ERROR", Empty(), VT_ERROR, kMismatch, Empty()},
        {"empty to array", Empty(), VT_ARRAY | VT_I4, kMismatch, Empty()},
        // NULL converts to nothing but NULL and EMPTY.
        {"null to I4", Null(), VT_I4, kMismatch, Empty()},
        {"null to R8", Null(), VT_R8, kMismatch, Empty()},
        {"null to DATE", Null(), VT_DATE, kMismatch, Empty()},
        {"null to BSTR", Null(), VT_BSTR, kMismatch, Empty()},
        {"null to BOOL", Null(), VT_BOOL, kMismatch, Empty()},
        {"null to NULL", Null(), VT_NULL, S_OK, Null()},
        {"null to EMPTY", Null(), VT_EMPTY, S_OK, Empty()},
        // Integers.
        {"I4 to R8", I4(7), VT_R8, S_OK, R8(7.0)},
        {"I4 to R4", I4(7), VT_R4, S_OK, R4(7.0f)},
        {"I8 to R8 nearest", I8(9007199254740993), VT_R8, S_OK, R8(9007199254740992.0)},
        {"I4 to DATE", I4(7), VT_DATE, S_OK, Date(7.0)},
        {"I4 to BSTR", I4(-5), VT_BSTR, S_OK, Text(u"-5")},
        {"I8 min to BSTR", I8(std::numeric_limits<int64_t>::min()), VT_BSTR, S_OK, Text(u"-9223372036854775808")},
        {"UI8 max to BSTR", UI8(std::numeric_limits<uint64_t>::max()), VT_BSTR, S_OK, Text(u"18446744073709551615")},
        {"I4 to BOOL", I4(7), VT_BOOL, S_OK, Bool(true)},
        {"zero to BOOL", I4(0), VT_BOOL, S_OK, Bool(false)},
        {"I4 to NULL", I4(7), VT_NULL, kMismatch, Empty()},
        {"I4 to UNKNOWN", I4(7), VT_UNKNOWN, kMismatch, Empty()},
        {"I4 to ERROR", I4(7), VT_ERROR, kMismatch, Empty()},
        {"I4 to array", I4(7), VT_ARRAY | VT_I4, kMismatch, Empty()},
        // Booleans are -1 and 0.
        {"TRUE to BSTR", Bool(true), VT_BSTR, S_OK, Text(u"-1")},
        {"FALSE to BSTR", Bool(false), VT_BSTR, S_OK, Text(u"0")},
        {"TRUE to R8", Bool(true), VT_R8, S_OK, R8(-1.0)},
        {"TRUE to DATE", Bool(true), VT_DATE, S_OK, Date(-1.0)},
        // Floating values.
        {"R8 to BSTR", R8(2.5), VT_BSTR, S_OK, Text(u"2.5")},
        {"R8 third to BSTR", R8(1.0 / 3), VT_BSTR, S_OK, Text(u"0.333333333333333")},
        {"R4 to BSTR", R4(0.1f), VT_BSTR, S_OK, Text(u"0.1")},
        {"R4 to R8 exactly", R4(0.1f), VT_R8, S_OK, R8(static_cast<double>(0.1f))},
        {"NaN to BOOL", R8(std::nan("")), VT_BOOL, S_OK, Bool(true)},
        {"zero to BOOL", R8(0.0), VT_BOOL, S_OK, Bool(false)},
        {"R8 to NULL", R8(1.0), VT_NULL, kMismatch, Empty()},
        // Dates are numbers, except as texts.
        {"DATE to R8", Date(2.5), VT_R8, S_OK, R8(2.5)},
        {"DATE to BSTR", Date(2.5), VT_BSTR, S_OK, Text(u"1/1/1900 12:00:00 PM")},
        {"DATE to BOOL", Date(0.0), VT_BOOL, S_OK, Bool(false)},
        {"DATE to I4", Date(45000.75), VT_I4, S_OK, I4(45001)},
        // Texts.
        {"text to I4", Text(u"12"), VT_I4, S_OK, I4(12)},
        {"letters to I4", Text(u"abc"), VT_I4, kMismatch, Empty()},
        {"null text to I4", Make(VT_BSTR, &VARIANT::bstrVal, BSTR{nullptr}), VT_I4, kMismatch, Empty()},
        {"null text to BSTR", Make(VT_BSTR, &VARIANT::bstrVal, BSTR{nullptr}), VT_BSTR, S_OK, Text(u"")},
        {"text to R4", Text(u"0.1"), VT_R4, S_OK, R4(0.1f)},
        {"True to BOOL", Text(u"True"), VT_BOOL, S_OK, Bool(true)},
        {"false in any case, trimmed", Text(u" fALSE "), VT_BOOL, S_OK, Bool(false)},
        {"number text to BOOL", Text(u"2"), VT_BOOL, S_OK, Bool(true)},
        {"zero text to BOOL", Text(u"0"), VT_BOOL, S_OK, Bool(false)},
        {"other word to BOOL", Text(u"yes"), VT_BOOL, kMismatch, Empty()},
        {"date text to DATE", Text(u"3/15/2023"), VT_DATE, S_OK, Date(45000.0)},
        {"number text to DATE", Text(u"45000"), VT_DATE, kMismatch, Empty()},
        {"text to BSTR", Text(u"same"), VT_BSTR, S_OK, Text(u"same")},
        {"text to UNKNOWN", Text(u"x"), VT_UNKNOWN, kMismatch, Empty()},
        {"text to NULL", Text(u""), VT_NULL, kMismatch, Empty()},
        // UNKNOWN, ERROR and arrays only copy.
        {"unknown to I4", Variant(unknown), VT_I4, kMismatch, Empty()},
        {"unknown to BSTR", Variant(unknown), VT_BSTR, kMismatch, Empty()},
        {"unknown to EMPTY", Variant(unknown), VT_EMPTY, S_OK, Empty()},
        {"error to ERROR", Error(E_FAIL), VT_ERROR, S_OK, Error(E_FAIL)},
        {"error to I4", Error(E_FAIL), VT_I4, kMismatch, Empty()},
        {"array to BSTR", Array(), VT_BSTR, kMismatch, Empty()},
        {"array to another array", Array(), VT_ARRAY | VT_R8, kMismatch, Empty()},
        // Types outside the model.
        {"to CY", I4(1), VT_CY, DISP_E_BADVARTYPE, Empty()},
        {"to DECIMAL", I4(1), VT_DECIMAL, DISP_E_BADVARTYPE, Empty()},
        {"to DISPATCH", I4(1), VT_DISPATCH, DISP_E_BADVARTYPE, Empty()},
        {"to a reference", I4(1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, Empty()},
    };
    // clang-format on
    ExpectConversions(cases, 1033);
}

TEST(VariantConvert, CopiesKeepTheirOwnResources) {
    platform::testing::CountedUnknown object;
    {
        Variant source(static_cast<IUnknown*>(&object));
        Variant copy;
        ASSERT_EQ(VariantChangeTypeEx(&copy, &source, 1033, 0, VT_UNKNOWN), S_OK);
        EXPECT_EQ(copy.punkVal, &object);
        // One reference belongs to the object itself, one to source and one to copy. Both variants
        // give theirs up at the end of the block, which brings the count back to 1.
        EXPECT_EQ(object.References(), 3u);
    }
    EXPECT_EQ(object.References(), 1u);

    Variant array = Array();
    LONG index = 1;
    LONG seven = 7;
    // Written before the conversion, so that reading 7 from the copy proves the elements were
    // copied and not just the bounds.
    ASSERT_EQ(SafeArrayPutElement(array.parray, &index, &seven), S_OK);
    Variant copied;
    ASSERT_EQ(VariantChangeTypeEx(&copied, &array, 1033, 0, VT_ARRAY | VT_I4), S_OK);
    // Each variant destroys the array it holds, so one shared pointer would be destroyed twice.
    ASSERT_NE(copied.parray, array.parray);
    LONG read = 0;
    ASSERT_EQ(SafeArrayGetElement(copied.parray, &index, &read), S_OK);
    EXPECT_EQ(read, 7);

    // An array reached by reference converts to the array type as a copy.
    Variant reference;
    // pparray is the address of the pointer inside array, so array must stay alive and keep its
    // value while reference is in use. The target type has no VT_BYREF, which is what asks for a
    // copy in place of another reference.
    reference.vt = VT_BYREF | VT_ARRAY | VT_I4;
    reference.pparray = &array.parray;
    Variant fromReference;
    ASSERT_EQ(VariantChangeTypeEx(&fromReference, &reference, 1033, 0, VT_ARRAY | VT_I4), S_OK);
    EXPECT_NE(fromReference.parray, array.parray);
    EXPECT_EQ(platform::com::SafeArrayElementCount(fromReference.parray), 2u);
}

// Source and destination are one variant, so the new value must be complete before the old one is
// freed; otherwise the text "12" would be gone while it is still being read. The steps go from
// text to number, back to text, to the same text type again, and to empty.
TEST(VariantConvert, ConversionInPlaceReplacesTheSource) {
    Variant value = Text(u"12");
    ASSERT_EQ(VariantChangeTypeEx(&value, &value, 1033, 0, VT_I4), S_OK);
    EXPECT_TRUE(SameValue(value, I4(12)));
    ASSERT_EQ(VariantChangeTypeEx(&value, &value, 1033, 0, VT_BSTR), S_OK);
    EXPECT_TRUE(SameValue(value, Text(u"12")));
    // Here even the type stays the same. The text has to survive being both the value that is
    // copied and the value that is replaced.
    ASSERT_EQ(VariantChangeTypeEx(&value, &value, 1033, 0, VT_BSTR), S_OK);
    EXPECT_TRUE(SameValue(value, Text(u"12")));
    ASSERT_EQ(VariantChangeTypeEx(&value, &value, 1033, 0, VT_EMPTY), S_OK);
    EXPECT_EQ(value.vt, VT_EMPTY);
}

// A conversion must not touch the destination until nothing can fail any more. The test runs
// through the causes in turn: an unreadable text, an overflow, a refused locale, a failed
// allocation, a locked array and bad arguments.
TEST(VariantConvert, FailureLeavesTheDestinationUnchanged) {
    Variant destination = Text(u"keep");
    // Comparing the pointer later, and not only the text, shows that the string was not freed and
    // built anew.
    const BSTR kept = destination.bstrVal;
    const Variant letters = Text(u"abc");
    // 1e10 is a valid number but above the I4 maximum of 2147483647, so it overflows and is no
    // mismatch.
    const Variant tooBig = R8(1e10);
    EXPECT_EQ(VariantChangeTypeEx(&destination, &letters, 1033, 0, VT_I4), kMismatch);
    EXPECT_EQ(VariantChangeTypeEx(&destination, &tooBig, 1033, 0, VT_I4), kOverflow);
    // The same text is a mismatch under 1033. Under 1036 the call reports the argument instead, so
    // the refusal of the locale takes precedence over the text.
    EXPECT_EQ(VariantChangeTypeEx(&destination, &letters, 1036, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(destination.bstrVal, kept);
    EXPECT_EQ(BstrView(destination.bstrVal), u"keep");

    // In place as well.
    Variant inPlace = Text(u"abc");
    EXPECT_EQ(VariantChangeTypeEx(&inPlace, &inPlace, 1033, 0, VT_R8), kMismatch);
    EXPECT_TRUE(SameValue(inPlace, Text(u"abc")));

    // An allocation that fails on the way to a text.
    const Variant number = I4(42);
    {
        // Makes the first allocation inside this block fail, and writing 42 as text needs one. The
        // block must end before Array() below allocates. Triggered() confirms that the failure was
        // really injected, so the error can't have come from elsewhere.
        platform::mem::ScopedAllocationFailure fail({.failAt = 1});
        EXPECT_EQ(VariantChangeTypeEx(&destination, &number, 1033, 0, VT_BSTR), E_OUTOFMEMORY);
        EXPECT_TRUE(fail.Triggered());
    }
    EXPECT_EQ(destination.bstrVal, kept);

    // A destination that cannot be cleared (its array is locked) keeps its value too.
    Variant locked = Array();
    // Turning I4 into I4 can't fail by itself, so the error below comes from clearing the
    // destination: a locked array can't be destroyed.
    ASSERT_EQ(SafeArrayLock(locked.parray), S_OK);
    EXPECT_EQ(VariantChangeTypeEx(&locked, &number, 1033, 0, VT_I4), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(locked.vt, VT_ARRAY | VT_I4);
    // Must come before locked goes out of scope, since its array can be freed only once it is
    // unlocked.
    ASSERT_EQ(SafeArrayUnlock(locked.parray), S_OK);

    EXPECT_EQ(VariantChangeTypeEx(nullptr, &number, 1033, 0, VT_I4), E_INVALIDARG);
    EXPECT_EQ(VariantChangeTypeEx(&destination, nullptr, 1033, 0, VT_I4), E_INVALIDARG);
    Variant currency;
    // The tag alone is enough, because the type is refused without a look at the payload.
    currency.vt = VT_CY;
    EXPECT_EQ(VariantChangeTypeEx(&destination, &currency, 1033, 0, VT_I4), DISP_E_BADVARTYPE);
    // VariantClear refuses VT_CY, so the tag is set back to a type that can be cleared before the
    // variant is destroyed.
    currency.vt = VT_EMPTY;
}

TEST(VariantConvert, NoUserOverrideIgnoresTheUsersSeparators) {
    ScopedUserLocale english(1033);
    // Swaps the usual English roles of the two marks. In each case exactly one of "2,5" and "2.5"
    // is then a number: with the overrides the comma is the decimal mark, and the point in "2.5"
    // would start a group of one digit.
    ScopedUserOverrides overrides(UserOverrides{.decimal = u',', .group = u'.'});

    struct Case {
        const char* name;
        LCID lcid;
        USHORT flags;
        // The result expected for the text "2,5". The result for "2.5" is derived from it in the
        // loop, and text below is how the number 2.5 must be written under the same settings.
        HRESULT commaHr;
        std::u16string_view text;
    };

    // Naming the user locale by its number, 1033, brings in the overrides just as
    // LOCALE_USER_DEFAULT does. VARIANT_NOUSEROVERRIDE turns them off in both forms, and the
    // invariant locale ignores them even without the flag.
    const Case cases[] = {
        {"user default with overrides", LOCALE_USER_DEFAULT, 0, S_OK, u"2,5"},
        {"user default without", LOCALE_USER_DEFAULT, VARIANT_NOUSEROVERRIDE, kMismatch, u"2.5"},
        {"the user locale by number", 1033, 0, S_OK, u"2,5"},
        {"the user locale without overrides", 1033, VARIANT_NOUSEROVERRIDE, kMismatch, u"2.5"},
        {"invariant never sees them", LOCALE_INVARIANT, 0, kMismatch, u"2.5"},
    };
    const Variant comma = Text(u"2,5");
    const Variant point = Text(u"2.5");
    const Variant number = R8(2.5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Variant result;
        EXPECT_EQ(VariantChangeTypeEx(&result, &comma, c.lcid, c.flags, VT_R8), c.commaHr);
        // The opposite of commaHr: where "2,5" is accepted, "2.5" must be a mismatch, and the
        // other way round.
        const HRESULT pointHr = c.commaHr == S_OK ? kMismatch : S_OK;
        EXPECT_EQ(VariantChangeTypeEx(&result, &point, c.lcid, c.flags, VT_R8), pointHr);
        ASSERT_EQ(VariantChangeTypeEx(&result, &number, c.lcid, c.flags, VT_BSTR), S_OK);
        EXPECT_EQ(BstrView(result.bstrVal), c.text);
    }
}

TEST(VariantConvert, AlphaBoolAndIgnoredFlags) {
    const Variant yes = Bool(true);
    const Variant no = Bool(false);
    Variant result;
    // The German LCID is deliberate: the word comes out as "True" all the same, so these words
    // don't follow the locale. Adding VARIANT_LOCALBOOL in the next call doesn't change that
    // either.
    ASSERT_EQ(VariantChangeTypeEx(&result, &yes, 1031, VARIANT_ALPHABOOL, VT_BSTR), S_OK);
    EXPECT_EQ(BstrView(result.bstrVal), u"True");
    ASSERT_EQ(VariantChangeTypeEx(&result, &no, 1031, VARIANT_ALPHABOOL | VARIANT_LOCALBOOL, VT_BSTR), S_OK);
    EXPECT_EQ(BstrView(result.bstrVal), u"False");
    // Without VARIANT_ALPHABOOL the other flags have no effect, and TRUE is written as its number,
    // -1.
    ASSERT_EQ(VariantChangeTypeEx(&result, &yes, 1031, VARIANT_NOVALUEPROP | VARIANT_LOCALBOOL, VT_BSTR),
              S_OK);
    EXPECT_EQ(BstrView(result.bstrVal), u"-1");
    // "-1;0"-style joined booleans read back, since texts become booleans through numbers.
    const Variant minusOne = Text(u"-1");
    ASSERT_EQ(VariantChangeTypeEx(&result, &minusOne, 1031, 0, VT_BOOL), S_OK);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
}

// A date counts days from 30 December 1899, with the time of day as the fraction, so 2.5 is noon
// on 1 January 1900. Below zero the whole part counts back but the fraction still runs forward:
// -1.25 is 6:00 on 29 December, not 18:00 on the 28th. The text leaves out the time at midnight
// and leaves out the date on day 0; midnight on day 0 is written as a time.
TEST(VariantConvert, DatesBecomeTextsOfTheLocale) {
    struct Case {
        const char* name;
        DATE value;
        HRESULT hr;
        std::u16string_view english;
        std::u16string_view german;
    };

    // clang-format off
    const Case cases[] = {
        {"midnight: date alone", 2.0, S_OK, u"1/1/1900", u"01.01.1900"},
        {"noon", 2.5, S_OK, u"1/1/1900 12:00:00 PM", u"01.01.1900 12:00:00"},
        {"weekday value 4.5", 45000.5, S_OK, u"3/15/2023 12:00:00 PM", u"15.03.2023 12:00:00"},
        {"negative rule", -1.25, S_OK, u"12/29/1899 6:00:00 AM", u"29.12.1899 06:00:00"},
        {"last valid second", 2958465.99999, S_OK, u"12/31/9999 11:59:59 PM", u"31.12.9999 23:59:59"},
        {"day 0: time alone", 0.75, S_OK, u"6:00:00 PM", u"18:00:00"},
        {"day 0 from below zero", -0.5, S_OK, u"12:00:00 PM", u"12:00:00"},
        {"day 0 at midnight", 0.0, S_OK, u"12:00:00 AM", u"00:00:00"},
        {"before 1601", -109206.5, S_OK, u"12/31/1600 12:00:00 PM", u"31.12.1600 12:00:00"},
        {"outside the range", 3000000.0, kOverflow, u"", u""},
        {"below the range", -657435.0, kOverflow, u"", u""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Variant date = Date(c.value);
        Variant english;
        Variant german;
        ASSERT_EQ(VariantChangeTypeEx(&english, &date, 1033, 0, VT_BSTR), c.hr);
        ASSERT_EQ(VariantChangeTypeEx(&german, &date, 1031, 0, VT_BSTR), c.hr);
        if (c.hr != S_OK) {
            // A value outside the range has no text, so there is nothing to compare or read back.
            continue;
        }
        EXPECT_EQ(BstrView(english.bstrVal), c.english);
        EXPECT_EQ(BstrView(german.bstrVal), c.german);
        // Each reads back under its locale to the same second.
        for (auto [text, lcid] : {std::pair{&english, LCID{1033}}, std::pair{&german, LCID{1031}}}) {
            Variant back;
            ASSERT_EQ(VariantChangeTypeEx(&back, text, lcid, 0, VT_DATE), S_OK);
            SYSTEMTIME expected{};
            SYSTEMTIME actual{};
            // The comparison goes through SYSTEMTIME because the text holds whole seconds only.
            // 2958465.99999 is about 0.86 seconds before midnight and is written as 23:59:59, so
            // the date read back is a slightly different double.
            ASSERT_EQ(VariantTimeToSystemTime(c.value, &expected), TRUE);
            ASSERT_EQ(VariantTimeToSystemTime(back.date, &actual), TRUE);
            EXPECT_EQ(actual.wHour, expected.wHour);
            EXPECT_EQ(actual.wSecond, expected.wSecond);
            // Values between -1 and 1 lie on day 0 and are written as a time alone, so their texts
            // carry no date to check.
            if (c.value >= 1.0 || c.value <= -1.0) {
                EXPECT_EQ(actual.wDay, expected.wDay);
                EXPECT_EQ(actual.wYear, expected.wYear);
            }
        }
    }
}

// A number of at most 15 significant digits written under a locale reads back under it to the same value.
TEST(VariantConvert, NumbersReadBackUnderTheirLocale) {
    // None has more than 15 significant digits, which is as many as the conversion to text writes.
    // One third, written as 0.333333333333333, would not come back to the same double.
    // 123456789012345 and 999999999999999 use all 15, and the very large and small values bring in
    // exponents.
    const double values[] = {0.1,       -2.5, 1234567.125, 1e-7, 123456789012345.0, 6.02214076e23, 1e-300,
                             -0.000125, 42.0, 3.14159,     1e15, 999999999999999.0};
    ScopedUserLocale english(1033);
    // Applies to 1033 and to LOCALE_USER_DEFAULT, which are both the user locale here. 1031 and
    // the invariant locale keep their own decimal marks, so the loop covers three different ones.
    ScopedUserOverrides overrides(UserOverrides{.decimal = u'\''});
    for (const LCID lcid : {LCID{1033}, LCID{1031}, LCID{LOCALE_INVARIANT}, LCID{LOCALE_USER_DEFAULT}}) {
        SCOPED_TRACE(lcid);
        for (const double value : values) {
            SCOPED_TRACE(value);
            const Variant number = R8(value);
            Variant text;
            ASSERT_EQ(VariantChangeTypeEx(&text, &number, lcid, 0, VT_BSTR), S_OK);
            Variant back;
            ASSERT_EQ(VariantChangeTypeEx(&back, &text, lcid, 0, VT_R8), S_OK)
                << Narrow(BstrView(text.bstrVal));
            // Exact equality is intended: a decimal of up to 15 digits survives the way into a
            // double and back, so no tolerance is needed.
            EXPECT_EQ(back.dblVal, value);
        }
    }
}

}  // namespace
