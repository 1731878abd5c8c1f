/*
 * Checks that HxCore::SafeArray gives a view of an array and keeps a SAFEARRAY locked for as long
 * as the view lives. It can be built from a type and pointer or from a VARIANT, and ToVariant
 * makes an independent copy. The holder does not own the array: the tests destroy it themselves,
 * after the holder has gone, because a locked array cannot be destroyed.
 */
#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "platform/hxcore/safearray_holder.h"

namespace {

TEST(SafeArrayHolder, KeepsAnArrayLockedWhileItLives) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 3);
    ASSERT_NE(array, nullptr);
    {
        // The count argument is 0, yet Count gives 3: for a SAFEARRAY the size comes from the
        // array itself.
        const HxCore::SafeArray holder(VT_ARRAY | VT_I4, array, 0);
        EXPECT_EQ(array->cLocks, 1u);
        EXPECT_EQ(holder.Count(), 3u);
        EXPECT_EQ(holder.Array(), array);
        EXPECT_EQ(holder.Data(), array->pvData);
        EXPECT_EQ(holder.ElementType(), VT_I4);
        EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    }
    EXPECT_EQ(array->cLocks, 0u);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(SafeArrayHolder, ReachesAReferencedArrayThroughOneMoreIndirection) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 1, 2);
    // Keeps the array reachable after the referenced pointer is set to null below.
    SAFEARRAY* const locked = array;
    {
        const HxCore::SafeArray holder(VT_BYREF | VT_ARRAY | VT_BSTR, &array, 0);
        EXPECT_EQ(locked->cLocks, 1u);
        EXPECT_EQ(holder.Array(), locked);
        EXPECT_EQ(holder.Count(), 2u);
        // The owner letting go of its pointer does not keep the holder from unlocking the array it locked.
        array = nullptr;
    }
    EXPECT_EQ(locked->cLocks, 0u);
    EXPECT_EQ(SafeArrayDestroy(locked), S_OK);
}

TEST(SafeArrayHolder, BuildsFromArrayVariantsOnly) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_ARRAY | VT_R8;
    value.parray = SafeArrayCreateVector(VT_R8, 0, 4);
    {
        const HxCore::SafeArray holder(value);
        EXPECT_EQ(holder.Count(), 4u);
        EXPECT_EQ(value.parray->cLocks, 1u);
        VARIANT copy;
        ASSERT_EQ(holder.ToVariant(&copy), S_OK);
        EXPECT_EQ(copy.vt, VT_ARRAY | VT_R8);
        EXPECT_NE(copy.parray, value.parray);
        // The copy has its own array without the holder's lock, so it can be cleared while the
        // holder lives. The source has to wait for the end of the scope.
        EXPECT_EQ(VariantClear(&copy), S_OK);
    }
    EXPECT_EQ(VariantClear(&value), S_OK);

    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    const HxCore::SafeArray empty(number);
    EXPECT_EQ(empty.Type(), VT_EMPTY);
    EXPECT_EQ(empty.Count(), 0u);
    EXPECT_EQ(empty.Data(), nullptr);
    // An array type with a null pointer ends up as empty as a VARIANT that holds no array.
    const HxCore::SafeArray nothing(VT_ARRAY | VT_I4, nullptr, 0);
    EXPECT_EQ(nothing.Type(), VT_EMPTY);
}

TEST(SafeArrayHolder, PlainArraysAreViewedWithoutALock) {
    SHORT numbers[3] = {1, 2, 3};
    // A plain C array carries no size, so here the count argument is what Count returns.
    const HxCore::SafeArray holder(VT_I2, numbers, 3);
    EXPECT_EQ(holder.Array(), nullptr);
    EXPECT_EQ(holder.Data(), numbers);
    EXPECT_EQ(holder.Count(), 3u);
    VARIANT copy;
    ASSERT_EQ(holder.ToVariant(&copy), S_OK);
    ASSERT_EQ(copy.vt, VT_ARRAY | VT_I2);
    // The copy is indexed from 0, so index 2 is the third element.
    LONG index = 2;
    SHORT value = 0;
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &index, &value), S_OK);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(holder.ToVariant(nullptr), E_POINTER);
}

}  // namespace
