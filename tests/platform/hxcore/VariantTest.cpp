/*
 * Checks Variant, an owning wrapper over the VARIANT structure, whose public fields the tests read
 * directly. The cases follow a value through construction, copying, moving, Attach, Detach and
 * type conversion. Ownership is made visible by the reference count of a test object and by the
 * addresses of the texts. Conversions depend on the user locale, so the tests that convert fix it
 * with a scoped setting.
 */
#include "platform/hxcore/variant.h"

#include <utility>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/locale/locale.h"
#include "platform/os/memory.h"

#include "tests/platform/com/CountedUnknown.h"

namespace {

using HxCore::Variant;
using platform::com::BstrView;

TEST(HxCoreVariant, ConstructorsGiveTheirTypes) {
    EXPECT_EQ(Variant().vt, VT_EMPTY);
    EXPECT_EQ(Variant::Null().vt, VT_NULL);
    const Variant i2(int16_t{-3});
    EXPECT_EQ(i2.vt, VT_I2);
    EXPECT_EQ(i2.iVal, -3);
    const Variant i4(int32_t{7});
    EXPECT_EQ(i4.vt, VT_I4);
    EXPECT_EQ(i4.lVal, 7);
    const Variant r4(1.5f);
    EXPECT_EQ(r4.vt, VT_R4);
    const Variant r8(2.5);
    EXPECT_EQ(r8.vt, VT_R8);
    const Variant yes(true);
    EXPECT_EQ(yes.vt, VT_BOOL);
    // VARIANT_TRUE is -1, not 1, so boolVal must not be filled with a plain C++ bool.
    EXPECT_EQ(yes.boolVal, VARIANT_TRUE);
    const Variant date = Variant::Date(45000.5);
    EXPECT_EQ(date.vt, VT_DATE);
    EXPECT_EQ(date.date, 45000.5);
    const Variant text(u"text");
    EXPECT_EQ(text.vt, VT_BSTR);
    EXPECT_EQ(BstrView(text.bstrVal), u"text");
    // 24 bytes is the size of VARIANT on a 64-bit platform; a field or virtual method added to
    // Variant would break this.
    static_assert(sizeof(Variant) == 24);
}

TEST(HxCoreVariant, OwnsItsReferencesAndTexts) {
    platform::testing::CountedUnknown object;
    {
        Variant held(static_cast<IUnknown*>(&object));
        // object starts with one reference of its own and held adds the second.
        EXPECT_EQ(object.References(), 2u);
        Variant copy(held);
        EXPECT_EQ(object.References(), 3u);
        Variant moved(std::move(copy));
        // A move hands the reference over: the count stays 3, for object itself, held and moved.
        EXPECT_EQ(copy.vt, VT_EMPTY);
        EXPECT_EQ(object.References(), 3u);
        // Assigning an integer must first release the object that moved held, so the count drops
        // from 3 to 2.
        moved = Variant(int32_t{1});
        EXPECT_EQ(object.References(), 2u);
    }
    EXPECT_EQ(object.References(), 1u);

    const Variant text(u"deep");
    Variant copy = text;
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    // Clearing the target before copying would destroy the only text here, so self-assignment
    // needs its own care.
    copy = copy;
    EXPECT_EQ(BstrView(copy.bstrVal), u"deep");
}

TEST(HxCoreVariant, FailedCopyIsVisibleAsAnError) {
    const Variant text(u"deep");
    Variant target(int32_t{5});
    platform::mem::ScopedAllocationFailure fail({.failAt = 1, .persistent = true});
    // The copy constructor cannot return an HRESULT, so a failed copy becomes a VT_ERROR value
    // that carries the code. Copy returns the code and leaves its target alone.
    const Variant copy(text);
    EXPECT_TRUE(fail.Triggered());
    EXPECT_EQ(copy.vt, VT_ERROR);
    EXPECT_EQ(copy.scode, E_OUTOFMEMORY);
    EXPECT_EQ(target.Copy(&text), E_OUTOFMEMORY);
    EXPECT_EQ(target.vt, VT_I4);
    EXPECT_EQ(target.lVal, 5);
}

TEST(HxCoreVariant, AttachAndDetachMoveOwnership) {
    VARIANT raw;
    VariantInit(&raw);
    raw.vt = VT_BSTR;
    raw.bstrVal = SysAllocString(u"moved");
    Variant owner;
    ASSERT_EQ(owner.Attach(&raw), S_OK);
    // The source must end up empty, or both variants would free the same BSTR.
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(BstrView(owner.bstrVal), u"moved");
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(owner.Detach(&out), S_OK);
    EXPECT_EQ(owner.vt, VT_EMPTY);
    EXPECT_EQ(BstrView(out.bstrVal), u"moved");
    // After Detach the text belongs to out, a raw VARIANT without a destructor, so it has to be
    // cleared by hand.
    EXPECT_EQ(VariantClear(&out), S_OK);
    EXPECT_EQ(owner.Attach(nullptr), E_POINTER);
    EXPECT_EQ(owner.Detach(nullptr), E_POINTER);
}

TEST(HxCoreVariant, ChangeTypeConvertsInPlaceUnderTheUserLocale) {
    // 1031 is German, with a decimal comma. A ChangeType without a locale argument uses it; the
    // call with 1033 (US English) writes a decimal point instead.
    platform::locale::ScopedUserLocale german(1031);
    Variant value(u"2,5");
    ASSERT_EQ(value.ChangeType(VT_R8), S_OK);
    EXPECT_EQ(value.vt, VT_R8);
    EXPECT_EQ(value.dblVal, 2.5);
    ASSERT_EQ(value.ChangeType(VT_BSTR, 1033), S_OK);
    EXPECT_EQ(BstrView(value.bstrVal), u"2.5");
    // The German locale applies again here and "2.5" is refused; a failed conversion in place must
    // keep the old value.
    EXPECT_EQ(value.ChangeType(VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(BstrView(value.bstrVal), u"2.5");
}

TEST(HxCoreVariant, ToLongGivesZeroForWhatDoesNotConvert) {
    platform::locale::ScopedUserLocale english(1033);

    struct Case {
        const char* name;
        Variant value;
        LONG expected;
    };

    // 2.5 rounds to the even neighbour 2, true gives -1 because that is VARIANT_TRUE, and 1e12
    // does not fit a 32-bit LONG.
    const Case cases[] = {
        {"integer", Variant(int32_t{5}), 5}, {"text", Variant(u"12"), 12},
        {"half to even", Variant(2.5), 2},   {"true", Variant(true), -1},
        {"letters", Variant(u"abc"), 0},     {"too large", Variant(1e12), 0},
        {"null", Variant::Null(), 0},        {"empty", Variant(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.ToLong(), c.expected);
    }
}

}  // namespace
