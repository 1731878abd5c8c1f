/*
 * Checks VariantInit, VariantClear, VariantCopy and IsSupportedVariantType on plain VARIANT
 * structures. Such a structure has no destructor, so the tests initialize each one before use and
 * clear by hand what it owns. Ownership is observed from outside, through reference counts,
 * pointer comparisons and injected allocation failures.
 */
#include "platform/com/variant.h"

#include <cstring>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/os/memory.h"

#include "tests/platform/com/CountedUnknown.h"

namespace {

using platform::com::BstrView;

// The returned variant owns a newly allocated string, which the caller must release with
// VariantClear.
VARIANT TextVariant(const char16_t* text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(text);
    return v;
}

TEST(Variant, InitClearsEveryByte) {
    VARIANT v;
    // A non-zero pattern, so that any byte VariantInit skips shows up in the loop below.
    std::memset(&v, 0xAB, sizeof(v));
    VariantInit(&v);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&v);
    for (size_t k = 0; k < sizeof(v); ++k) {
        EXPECT_EQ(bytes[k], 0) << k;
    }
}

TEST(Variant, ClearReleasesWhatTheValueOwns) {
    platform::testing::CountedUnknown object;
    VARIANT unknown;
    VariantInit(&unknown);
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = &object;
    // Assigning punkVal takes no reference, so the variant's share is added by hand. Clearing
    // gives it back and the count falls from 2 to 1.
    object.AddRef();
    ASSERT_EQ(VariantClear(&unknown), S_OK);
    EXPECT_EQ(object.References(), 1u);
    EXPECT_EQ(unknown.vt, VT_EMPTY);

    VARIANT text = TextVariant(u"freed");
    ASSERT_EQ(VariantClear(&text), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);
    // The pointer is reset along with the type, so nothing is left pointing at the freed string.
    EXPECT_EQ(text.bstrVal, nullptr);

    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_BSTR;
    array.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    LONG index = 0;
    BSTR element = SysAllocString(u"element");
    ASSERT_EQ(SafeArrayPutElement(array.parray, &index, element), S_OK);
    // The array stored its own copy of the string, so this one is still the test's to free.
    SysFreeString(element);
    ASSERT_EQ(VariantClear(&array), S_OK);

    // A reference to an array owns nothing.
    SAFEARRAY* owned = SafeArrayCreateVector(VT_I4, 0, 1);
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_ARRAY | VT_I4;
    reference.pparray = &owned;
    ASSERT_EQ(VariantClear(&reference), S_OK);
    // Destroying the array succeeds only because clearing the reference left it alone.
    EXPECT_EQ(SafeArrayDestroy(owned), S_OK);
}

// A refused type is reported and its tag left as it was. VT_BYREF is refused on a plain VT_I4 but
// accepted in front of an array, and VT_VARIANT is accepted only as an element type.
TEST(Variant, ClearRefusesTypesOutsideTheModel) {
    const VARTYPE refused[] = {VT_CY,          VT_DISPATCH,      VT_DECIMAL,          VT_RECORD,
                               VT_VARIANT,     VT_BYREF | VT_I4, VT_ARRAY | VT_EMPTY, VT_ARRAY | VT_CY,
                               0x1000 | VT_I4, 0x8000 | VT_I4};
    for (const VARTYPE vt : refused) {
        SCOPED_TRACE(vt);
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
        EXPECT_EQ(v.vt, vt);
        EXPECT_FALSE(platform::com::IsSupportedVariantType(vt));
    }
    const VARTYPE accepted[] = {VT_EMPTY,
                                VT_NULL,
                                VT_I1,
                                VT_UI8,
                                VT_ERROR,
                                VT_ARRAY | VT_I2,
                                VT_ARRAY | VT_VARIANT,
                                VT_BYREF | VT_ARRAY | VT_BSTR};
    for (const VARTYPE vt : accepted) {
        SCOPED_TRACE(vt);
        EXPECT_TRUE(platform::com::IsSupportedVariantType(vt));
    }
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, CopyIsDeep) {
    // An odd byte length survives the copy.
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    // Three bytes are one and a half 16-bit units, so a copy made by character count would lose
    // the last byte.
    text.bstrVal = SysAllocStringByteLen("abc", 3);
    VARIANT copy;
    VariantInit(&copy);
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(SysStringByteLen(copy.bstrVal), 3u);
    EXPECT_EQ(std::memcmp(copy.bstrVal, "abc", 3), 0);

    // Copying over a value frees the old one; copying onto itself changes nothing.
    platform::testing::CountedUnknown object;
    VARIANT unknown;
    VariantInit(&unknown);
    unknown.vt = VT_UNKNOWN;
    // Stored without AddRef, so unknown only borrows the object and is left out of the clearing at
    // the end. The copy takes a reference of its own, which makes 2.
    unknown.punkVal = &object;
    ASSERT_EQ(VariantCopy(&copy, &unknown), S_OK);
    EXPECT_EQ(object.References(), 2u);
    ASSERT_EQ(VariantCopy(&copy, &copy), S_OK);
    EXPECT_EQ(object.References(), 2u);
    ASSERT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(object.References(), 1u);

    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_VARIANT;
    array.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(array.parray, &index, &text), S_OK);
    ASSERT_EQ(VariantCopy(&copy, &array), S_OK);
    ASSERT_NE(copy.parray, array.parray);
    // pvData points at the array's single VARIANT. Its text must be a new allocation as well, or
    // clearing both arrays would free one string twice.
    const VARIANT* inner = static_cast<const VARIANT*>(copy.parray->pvData);
    EXPECT_EQ(inner->vt, VT_BSTR);
    EXPECT_NE(inner->bstrVal, static_cast<const VARIANT*>(array.parray->pvData)->bstrVal);

    // A reference is copied as a reference.
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
    reference.pparray = &array.parray;
    VARIANT referenceCopy;
    VariantInit(&referenceCopy);
    ASSERT_EQ(VariantCopy(&referenceCopy, &reference), S_OK);
    // Both references hold the same address, so no array was copied.
    EXPECT_EQ(referenceCopy.pparray, &array.parray);

    for (VARIANT* v : {&text, &copy, &array, &referenceCopy}) {
        EXPECT_EQ(VariantClear(v), S_OK);
    }
    EXPECT_EQ(VariantCopy(nullptr, &text), E_INVALIDARG);
    VARIANT currency;
    VariantInit(&currency);
    currency.vt = VT_CY;
    EXPECT_EQ(VariantCopy(&copy, &currency), DISP_E_BADVARTYPE);
}

// Makes the copy fail at each of its allocations in turn, so that failures partway through a
// nested copy are covered as well as one at the start.
TEST(Variant, FailedCopyLeavesTheDestinationUnchanged) {
    VARIANT array;
    VariantInit(&array);
    array.vt = VT_ARRAY | VT_BSTR;
    array.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    for (LONG i = 0; i < 2; ++i) {
        BSTR element = SysAllocString(u"element");
        ASSERT_EQ(SafeArrayPutElement(array.parray, &i, element), S_OK);
        SysFreeString(element);
    }
    VARIANT destination = TextVariant(u"keep");
    const BSTR kept = destination.bstrVal;
    // The successful probe copy measures how many allocations the copy makes, which sets the
    // loop's upper limit without a fixed number here.
    const uint64_t before = platform::mem::AllocationCount();
    VARIANT probe;
    VariantInit(&probe);
    ASSERT_EQ(VariantCopy(&probe, &array), S_OK);
    const uint64_t needed = platform::mem::AllocationCount() - before;
    ASSERT_EQ(VariantClear(&probe), S_OK);
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        platform::mem::ScopedAllocationFailure fail({.failAt = k});
        EXPECT_EQ(VariantCopy(&destination, &array), E_OUTOFMEMORY);
        EXPECT_TRUE(fail.Triggered());
        EXPECT_EQ(destination.vt, VT_BSTR);
        // The same pointer as before shows that the old text was not released ahead of a copy that
        // then failed.
        EXPECT_EQ(destination.bstrVal, kept);
    }
    EXPECT_EQ(BstrView(destination.bstrVal), u"keep");
    EXPECT_EQ(VariantClear(&destination), S_OK);
    EXPECT_EQ(VariantClear(&array), S_OK);
}

}  // namespace
