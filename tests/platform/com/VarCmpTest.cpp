/*
 * Pins down three comparisons: VarCmp, which orders two variants, VarBstrCmp, which orders two
 * texts, and VariantValuesEqual, which must agree with the == operator of Variant. Small helpers
 * build the operands and tables of named cases state the results. Ordering and equality follow
 * different rules: VarCmp treats EMPTY as 0 or as an empty text, finds two NaNs equal and answers
 * VARCMP_NULL for NULL, whereas VariantValuesEqual keeps EMPTY apart from both, finds NaN unequal
 * to itself and two NULLs equal.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "platform/hxcore/variant.h"

#include "tests/platform/com/CountedUnknown.h"

namespace {

using HxCore::Variant;

Variant I4(int32_t value) {
    return Variant(value);
}

// Sets the type tag and the matching union member by hand; the two must agree, since the tag
// decides which member is read.
Variant I8(int64_t value) {
    Variant v;
    v.vt = VT_I8;
    v.llVal = value;
    return v;
}

Variant UI8(uint64_t value) {
    Variant v;
    v.vt = VT_UI8;
    v.ullVal = value;
    return v;
}

Variant R8(double value) {
    return Variant(value);
}

Variant Text(std::u16string_view text) {
    return Variant(text);
}

// A text variant whose pointer is null. Both comparisons are expected to treat it as the empty
// text.
Variant NullText() {
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = nullptr;
    return v;
}

// Two to the power 53. Above it doubles are 2 apart, so the integer 9007199254740993 has no double
// of its own and rounds to this value.
constexpr double kTwo53 = 9007199254740992.0;

// Converting both sides to double would make 9007199254740993 equal to kTwo53, and casting -1 to
// unsigned would make it equal to the largest UI8; the cases require GT for both. The float 0.1 is
// about 0.1000000015 once widened, hence above the double 0.1. Among texts, B is 0x42 and a is
// 0x61, so B sorts first until case is ignored.
TEST(VarCmp, ComparesNumbersExactlyAndTextsByUnits) {
    // Declared before the table so that it outlives the variants that refer to it.
    platform::testing::CountedUnknown object;

    struct Case {
        const char* name;
        Variant left;
        Variant right;
        ULONG flags;
        HRESULT expected;
    };

    // clang-format off
    const std::vector<Case> cases = {
        // NULL on either side.
        {"null left", Variant::Null(), I4(1), 0, VARCMP_NULL},
        {"null right", Text(u"a"), Variant::Null(), 0, VARCMP_NULL},
        {"null and null", Variant::Null(), Variant::Null(), 0, VARCMP_NULL},
        // Numbers of any kind, exactly.
        {"integer and equal double", I4(1), R8(1.0), 0, VARCMP_EQ},
        {"integer below a fraction", I4(1), R8(1.5), 0, VARCMP_LT},
        {"negative integer and fraction", I4(-2), R8(-1.5), 0, VARCMP_LT},
        {"integer above a rounded double", I8(9007199254740993), R8(kTwo53), 0, VARCMP_GT},
        {"double below an integer", R8(kTwo53), I8(9007199254740993), 0, VARCMP_LT},
        {"unsigned max above -1", UI8(std::numeric_limits<uint64_t>::max()), I8(-1), 0, VARCMP_GT},
        {"-1 below unsigned zero", I8(-1), UI8(0), 0, VARCMP_LT},
        {"unsigned against a huge double", UI8(std::numeric_limits<uint64_t>::max()), R8(1e20), 0, VARCMP_LT},
        {"TRUE is -1", Variant(true), I4(-1), 0, VARCMP_EQ},
        {"EMPTY is 0", Variant(), I4(0), 0, VARCMP_EQ},
        {"EMPTY above -1", Variant(), I4(-1), 0, VARCMP_GT},
        {"empty and empty", Variant(), Variant(), 0, VARCMP_EQ},
        {"date as its number", Variant::Date(2.5), R8(2.5), 0, VARCMP_EQ},
        {"float tenth above double tenth", Variant(0.1f), R8(0.1), 0, VARCMP_GT},
        {"NaN above numbers", R8(std::nan("")), R8(1e308), 0, VARCMP_GT},
        {"numbers below NaN", I4(5), R8(std::nan("")), 0, VARCMP_LT},
        {"NaN and NaN", R8(std::nan("")), R8(std::nan("")), 0, VARCMP_EQ},
        // Texts by units; EMPTY is the empty text there.
        {"texts", Text(u"a"), Text(u"b"), 0, VARCMP_LT},
        {"upper case sorts first", Text(u"B"), Text(u"a"), 0, VARCMP_LT},
        {"ignoring case", Text(u"B"), Text(u"a"), NORM_IGNORECASE, VARCMP_GT},
        {"equal ignoring case", Text(u"abc"), Text(u"ABC"), NORM_IGNORECASE, VARCMP_EQ},
        {"empty and empty text", Variant(), Text(u""), 0, VARCMP_EQ},
        {"empty below a text", Variant(), Text(u"a"), 0, VARCMP_LT},
        {"null text is empty", NullText(), Text(u""), 0, VARCMP_EQ},
        // A text is greater than any number.
        {"text against number", Text(u"1"), I4(5), 0, VARCMP_GT},
        {"number against text", R8(1e300), Text(u""), 0, VARCMP_LT},
        // Anything else does not compare.
        {"unknown", Variant(static_cast<IUnknown*>(&object)), I4(1), 0, DISP_E_TYPEMISMATCH},
        {"unknown and text", Text(u"a"), Variant(static_cast<IUnknown*>(&object)), 0, DISP_E_TYPEMISMATCH},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VarCmp(&c.left, &c.right, LOCALE_USER_DEFAULT, c.flags), c.expected);
    }
}

TEST(VarCmp, RefusesBadArguments) {
    const Variant one = I4(1);
    Variant currency;
    currency.vt = VT_CY;
    EXPECT_EQ(VarCmp(nullptr, &one, LOCALE_USER_DEFAULT, 0), E_INVALIDARG);
    EXPECT_EQ(VarCmp(&one, &currency, LOCALE_USER_DEFAULT, 0), DISP_E_BADVARTYPE);
    // The operands are equal and valid, so the error comes from the locale: 1036 is refused,
    // although 1031 is accepted by VarBstrCmp below.
    EXPECT_EQ(VarCmp(&one, &one, 1036, 0), E_INVALIDARG);
    // Restores a plain tag, so that the variant does not reach its destructor with a type that was
    // just refused.
    currency.vt = VT_EMPTY;
    Variant error;
    error.vt = VT_ERROR;
    // VT_ERROR is a known type without an order, so the answer is a type mismatch, not
    // DISP_E_BADVARTYPE as for VT_CY.
    EXPECT_EQ(VarCmp(&error, &error, LOCALE_USER_DEFAULT, 0), DISP_E_TYPEMISMATCH);
}

TEST(VarBstrCmp, ComparesCodeUnitsWithoutCollation) {
    BSTR empty = SysAllocString(u"");
    BSTR a = SysAllocString(u"a");
    BSTR acute = SysAllocString(u"\u00E9");
    BSTR upperAcute = SysAllocString(u"\u00C9");
    BSTR z = SysAllocString(u"z");
    // A null BSTR counts as the empty text: equal to it here, and below any text with characters
    // in the next two lines.
    EXPECT_EQ(VarBstrCmp(nullptr, empty, LOCALE_USER_DEFAULT, 0), VARCMP_EQ);
    EXPECT_EQ(VarBstrCmp(nullptr, a, LOCALE_USER_DEFAULT, 0), VARCMP_LT);
    EXPECT_EQ(VarBstrCmp(a, nullptr, LOCALE_USER_DEFAULT, 0), VARCMP_GT);
    // The unit 0xE9 is greater than z at 0x7A. A German collation would put the accented e before
    // z, so this shows that the locale does not change the order.
    EXPECT_EQ(VarBstrCmp(acute, z, 1031, 0), VARCMP_GT);
    EXPECT_EQ(VarBstrCmp(upperAcute, acute, 1031, 0), VARCMP_LT);
    // Ignoring case also folds letters outside ASCII: 0xC9 and 0xE9 become equal.
    EXPECT_EQ(VarBstrCmp(upperAcute, acute, 1031, NORM_IGNORECASE), VARCMP_EQ);
    // Even a text compared with itself is refused when the locale is not accepted.
    EXPECT_EQ(VarBstrCmp(a, a, 1036, 0), E_INVALIDARG);
    for (BSTR text : {empty, a, acute, upperAcute, z}) {
        SysFreeString(text);
    }
}

// Numbers of different types are equal when their values are, so TRUE equals -1 and a date equals
// its number. Interfaces are never equal here, not even the same object on both sides.
TEST(VariantValuesEqual, FollowsTheFoundationEquality) {
    platform::testing::CountedUnknown object;

    struct Case {
        const char* name;
        Variant a;
        Variant b;
        bool equal;
    };

    // clang-format off
    const std::vector<Case> cases = {
        {"null and null", Variant::Null(), Variant::Null(), true},
        {"empty and empty", Variant(), Variant(), true},
        {"empty and null", Variant(), Variant::Null(), false},
        {"empty and zero", Variant(), I4(0), false},
        {"empty and empty text", Variant(), Text(u""), false},
        {"integer and double", I4(1), R8(1.0), true},
        {"integer and other double", I4(1), R8(1.5), false},
        {"TRUE and -1", Variant(true), Variant(int16_t{-1}), true},
        {"date and double", Variant::Date(2.5), R8(2.5), true},
        {"texts", Text(u"a"), Text(u"a"), true},
        {"null text and empty text", NullText(), Text(u""), true},
        {"texts differing in case", Text(u"a"), Text(u"A"), false},
        {"text and number", Text(u"1"), I4(1), false},
        {"NaN and NaN", R8(std::nan("")), R8(std::nan("")), false},
        // Exact, so integers beyond 2^53 stay apart from the double they round to.
        {"integer above a rounded double", I8(9007199254740993), R8(kTwo53), false},
        {"same object", Variant(static_cast<IUnknown*>(&object)), Variant(static_cast<IUnknown*>(&object)), false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::com::VariantValuesEqual(c.a, c.b), c.equal);
        // Swapping the operands must not change the answer, so each case also covers the opposite
        // order of types.
        EXPECT_EQ(platform::com::VariantValuesEqual(c.b, c.a), c.equal);
        EXPECT_EQ(c.a == c.b, c.equal);
    }
}

}  // namespace
