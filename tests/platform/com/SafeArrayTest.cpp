/*
 * Exercises the SAFEARRAY functions: creation, bounds, element access, locking, copying and
 * building arrays from plain C elements. An array owns what it stores: texts are duplicated,
 * interfaces are reference counted and variants are copied deeply, so the caller still releases
 * its own values. Lock and data access share one counter, and an array can be destroyed only when
 * that counter is back at zero. Allocation counts from platform::mem show that refused requests
 * allocate nothing, and injected failures show what a copy reports when memory runs out.
 */
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/variant.h"
#include "platform/os/memory.h"

#include "tests/platform/com/CountedUnknown.h"

namespace {

using platform::com::BstrView;

// Destroys an array at the end of a test (unlocking it first where a test left it locked).
struct ArrayOwner {
    // Owned by this struct. It may be null, because a test hands over the creation result before
    // checking it.
    SAFEARRAY* array;

    ~ArrayOwner() {
        if (array) {
            // A failed ASSERT returns from the test at once and can skip the matching unaccess
            // call. Without this loop the destroy below would then be refused with
            // DISP_E_ARRAYISLOCKED.
            while (array->cLocks > 0) {
                (void)SafeArrayUnlock(array);
            }
            EXPECT_EQ(SafeArrayDestroy(array), S_OK);
        }
    }
};

TEST(SafeArray, VectorHasItsBoundsTypeAndZeroedData) {
    // The arguments are the lower bound and the element count, so the upper bound is -2 + 5 - 1 =
    // 2.
    ArrayOwner owner{SafeArrayCreateVector(VT_R8, -2, 5)};
    SAFEARRAY* array = owner.array;
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    EXPECT_EQ(SafeArrayGetElemsize(array), 8u);
    LONG lower = 0;
    LONG upper = 0;
    // Dimensions are numbered from 1, which is why dimension 0 is refused further down.
    ASSERT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, -2);
    EXPECT_EQ(upper, 2);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(array, &vt), S_OK);
    EXPECT_EQ(vt, VT_R8);
    EXPECT_EQ(platform::com::SafeArrayElementCount(array), 5u);
    void* data = nullptr;
    // Access takes a lock on the array, so it has to be paired with SafeArrayUnaccessData.
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(static_cast<double*>(data)[k], 0.0);
    }
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);

    // Bounds of a dimension that does not exist.
    EXPECT_EQ(SafeArrayGetLBound(array, 0, &lower), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &lower), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);

    // Elements out of range.
    LONG index = 3;
    double value = 1.0;
    EXPECT_EQ(SafeArrayPutElement(array, &index, &value), DISP_E_BADINDEX);
    // The valid indices are -2 to 2, so 3 and -3 are the nearest misses on each side.
    index = -3;
    EXPECT_EQ(SafeArrayGetElement(array, &index, &value), DISP_E_BADINDEX);
    index = -2;
    ASSERT_EQ(SafeArrayPutElement(array, &index, &value), S_OK);
    double read = 0.0;
    ASSERT_EQ(SafeArrayGetElement(array, &index, &read), S_OK);
    EXPECT_EQ(read, 1.0);
}

TEST(SafeArray, SeveralDimensionsStoreTheLastOneFastest) {
    // Dimension 1: indices 1..3; dimension 2: indices 10..13.
    const SAFEARRAYBOUND bounds[2] = {{3, 1}, {4, 10}};
    // Each bound holds the element count first and the lower bound second: {4, 10} gives indices
    // 10 to 13. The two dimensions together hold 3 * 4 = 12 elements.
    ArrayOwner owner{SafeArrayCreate(VT_I4, 2, bounds)};
    SAFEARRAY* array = owner.array;
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array), 2u);
    LONG bound = 0;
    ASSERT_EQ(SafeArrayGetLBound(array, 1, &bound), S_OK);
    EXPECT_EQ(bound, 1);
    ASSERT_EQ(SafeArrayGetUBound(array, 1, &bound), S_OK);
    EXPECT_EQ(bound, 3);
    ASSERT_EQ(SafeArrayGetLBound(array, 2, &bound), S_OK);
    EXPECT_EQ(bound, 10);
    ASSERT_EQ(SafeArrayGetUBound(array, 2, &bound), S_OK);
    EXPECT_EQ(bound, 13);
    EXPECT_EQ(platform::com::SafeArrayElementCount(array), 12u);

    // Indices in the stored order: the last dimension first.
    for (LONG i = 1; i <= 3; ++i) {
        for (LONG j = 10; j <= 13; ++j) {
            const LONG indices[2] = {j, i};
            // The value encodes its own position, so a swapped index shows up: i = 2 and j = 11
            // store 211.
            LONG value = i * 100 + j;
            ASSERT_EQ(SafeArrayPutElement(array, indices, &value), S_OK);
        }
    }
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)), S_OK);
    for (LONG i = 1; i <= 3; ++i) {
        for (LONG j = 10; j <= 13; ++j) {
            // One step in dimension 1 skips the 4 elements of dimension 2. For i = 2 and j = 11
            // the offset is 1 * 4 + 1 = 5.
            EXPECT_EQ(data[(i - 1) * 4 + (j - 10)], i * 100 + j);
        }
    }
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
    // Only the dimension 2 index, 14, is out of range; the index 1 is valid for dimension 1.
    const LONG outside[2] = {14, 1};
    LONG value = 0;
    EXPECT_EQ(SafeArrayGetElement(array, outside, &value), DISP_E_BADINDEX);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
    ArrayOwner copyOwner{copy};
    EXPECT_EQ(SafeArrayGetDim(copy), 2u);
    ASSERT_EQ(SafeArrayGetUBound(copy, 2, &bound), S_OK);
    EXPECT_EQ(bound, 13);
    // The last element, with dimension 2 first again: 3 * 100 + 13 = 313.
    const LONG corner[2] = {13, 3};
    ASSERT_EQ(SafeArrayGetElement(copy, corner, &value), S_OK);
    EXPECT_EQ(value, 313);
}

TEST(SafeArray, CreationRefusesBadRequestsBeforeAllocating) {
    struct Case {
        const char* name;
        VARTYPE vt;
        UINT dims;
        SAFEARRAYBOUND bound;
    };

    // The size case asks for 0x10000000 * 8 = 0x80000000 bytes, one more than a signed 32-bit size
    // can hold. The last two cases fail on the upper bound, which is lower + count - 1: two
    // elements from the largest LONG end one above it, and no elements from the smallest LONG end
    // one below it.
    const Case cases[] = {
        {"empty elements", VT_EMPTY, 1, {1, 0}},
        {"null elements", VT_NULL, 1, {1, 0}},
        {"currency", VT_CY, 1, {1, 0}},
        {"arrays of arrays", VT_ARRAY | VT_I4, 1, {1, 0}},
        {"no dimension", VT_I4, 0, {1, 0}},
        {"more than two gigabytes", VT_R8, 1, {0x10000000, 0}},
        {"upper bound past LONG", VT_I4, 1, {2, std::numeric_limits<LONG>::max()}},
        {"empty below LONG", VT_I4, 1, {0, std::numeric_limits<LONG>::min()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t before = platform::mem::AllocationCount();
        EXPECT_EQ(SafeArrayCreate(c.vt, c.dims, &c.bound), nullptr);
        // An unchanged count proves that the request was refused before the descriptor or the data
        // was allocated.
        EXPECT_EQ(platform::mem::AllocationCount(), before);
    }
    EXPECT_EQ(SafeArrayCreate(VT_I4, 1, nullptr), nullptr);
    // An empty array is fine.
    ArrayOwner empty{SafeArrayCreateVector(VT_BSTR, 0, 0)};
    ASSERT_NE(empty.array, nullptr);
    LONG upper = 0;
    // With no elements the upper bound lies one below the lower one: 0 + 0 - 1 = -1.
    ASSERT_EQ(SafeArrayGetUBound(empty.array, 1, &upper), S_OK);
    EXPECT_EQ(upper, -1);
}

TEST(SafeArray, LockedArraysRefuseDestruction) {
    // Not held by an ArrayOwner, because the VariantClear near the end destroys the array and an
    // owner would destroy it a second time.
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 3);
    ASSERT_NE(array, nullptr);
    ASSERT_EQ(SafeArrayLock(array), S_OK);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    // SafeArrayLock and SafeArrayAccessData each added one to the same counter.
    EXPECT_EQ(array->cLocks, 2u);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    VARIANT holder;
    VariantInit(&holder);
    holder.vt = VT_ARRAY | VT_I4;
    holder.parray = array;
    EXPECT_EQ(VariantClear(&holder), DISP_E_ARRAYISLOCKED);
    // A refused clear leaves the pointer in the variant, so the array is not lost and can be
    // cleared again once it is unlocked.
    EXPECT_EQ(holder.parray, array);
    ASSERT_EQ(SafeArrayUnaccessData(array), S_OK);
    ASSERT_EQ(SafeArrayUnlock(array), S_OK);
    // The counter is already zero. The extra unlock must not wrap it round, or the clear that
    // follows would find the array locked.
    EXPECT_EQ(SafeArrayUnlock(array), E_UNEXPECTED);
    EXPECT_EQ(VariantClear(&holder), S_OK);
    EXPECT_EQ(holder.vt, VT_EMPTY);
    EXPECT_EQ(SafeArrayDestroy(nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
}

TEST(SafeArray, TextElementsAreCopiedInAndOut) {
    ArrayOwner owner{SafeArrayCreateVector(VT_BSTR, 0, 2)};
    SAFEARRAY* array = owner.array;
    ASSERT_NE(array, nullptr);
    BSTR mine = SysAllocString(u"first");
    LONG index = 0;
    // For texts the BSTR itself is passed, not its address, whereas SafeArrayGetElement takes the
    // address of the variable to fill.
    ASSERT_EQ(SafeArrayPutElement(array, &index, mine), S_OK);
    ASSERT_EQ(SafeArrayPutElement(array, &index, mine), S_OK);  // replaces, freeing the older copy
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
    EXPECT_NE(out, mine);
    EXPECT_EQ(BstrView(out), u"first");
    // The element read is a separate copy that belongs to the caller, so it is freed as well as
    // the original.
    SysFreeString(out);
    SysFreeString(mine);
    index = 1;
    // An element that was never written reads as a null BSTR, and the call still succeeds.
    ASSERT_EQ(SafeArrayGetElement(array, &index, &out), S_OK);
    EXPECT_EQ(out, nullptr);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(array, &copy), S_OK);
    ArrayOwner copyOwner{copy};
    // The pointers must differ because both arrays free their own texts when their owners go out
    // of scope.
    EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], static_cast<BSTR*>(array->pvData)[0]);
    EXPECT_EQ(BstrView(static_cast<BSTR*>(copy->pvData)[0]), u"first");
}

TEST(SafeArray, InterfaceAndVariantElementsKeepReferences) {
    // Declared before the arrays so that it outlives the references they hold.
    platform::testing::CountedUnknown object;
    {
        ArrayOwner owner{SafeArrayCreateVector(VT_UNKNOWN, 0, 2)};
        LONG index = 0;
        ASSERT_EQ(SafeArrayPutElement(owner.array, &index, static_cast<IUnknown*>(&object)), S_OK);
        index = 1;
        ASSERT_EQ(SafeArrayPutElement(owner.array, &index, static_cast<IUnknown*>(&object)), S_OK);
        // The object's own reference plus one for each of the two elements.
        EXPECT_EQ(object.References(), 3u);
        // Storing null releases the reference that the element held, so the count falls from 3 to
        // 2.
        ASSERT_EQ(SafeArrayPutElement(owner.array, &index, nullptr), S_OK);
        EXPECT_EQ(object.References(), 2u);
        IUnknown* out = nullptr;
        index = 0;
        ASSERT_EQ(SafeArrayGetElement(owner.array, &index, &out), S_OK);
        EXPECT_EQ(out, &object);
        EXPECT_EQ(object.References(), 3u);
        out->Release();
    }
    // Destroying the array at the end of the block released the reference left in element 0.
    EXPECT_EQ(object.References(), 1u);

    ArrayOwner variants{SafeArrayCreateVector(VT_VARIANT, 0, 1)};
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"inside");
    LONG index = 0;
    // A variant element is passed by address, unlike the texts and interfaces above.
    ASSERT_EQ(SafeArrayPutElement(variants.array, &index, &text), S_OK);
    VARIANT out;
    out.vt = 0xFFFF;  // uninitialised on purpose: the element is copied in, not assigned
    ASSERT_EQ(SafeArrayGetElement(variants.array, &index, &out), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_NE(out.bstrVal, text.bstrVal);
    EXPECT_EQ(BstrView(out.bstrVal), u"inside");
    // Both variants are cleared here because each has its own text; the array still has a third
    // copy.
    EXPECT_EQ(VariantClear(&out), S_OK);
    EXPECT_EQ(VariantClear(&text), S_OK);
}

TEST(SafeArray, CopyFailsCleanlyAtEveryAllocation) {
    ArrayOwner owner{SafeArrayCreateVector(VT_BSTR, 0, 3)};
    for (LONG i = 0; i < 3; ++i) {
        BSTR text = SysAllocString(u"element");
        ASSERT_EQ(SafeArrayPutElement(owner.array, &i, text), S_OK);
        SysFreeString(text);
    }
    const uint64_t before = platform::mem::AllocationCount();
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(owner.array, &copy), S_OK);
    // A first copy that succeeds measures how many allocations there are, so the loop below can
    // fail each one in turn.
    const uint64_t needed = platform::mem::AllocationCount() - before;
    ASSERT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(needed, 5u);  // descriptor, data and three texts
    for (uint64_t k = 1; k <= needed; ++k) {
        SCOPED_TRACE(k);
        platform::mem::ScopedAllocationFailure fail({.failAt = k});
        // A value that is not null, so the check below proves that a failed copy resets the
        // output. It is never dereferenced.
        copy = reinterpret_cast<SAFEARRAY*>(uintptr_t{1});
        EXPECT_EQ(SafeArrayCopy(owner.array, &copy), E_OUTOFMEMORY);
        // Confirms that the copy really reached allocation k, so the error comes from the injected
        // failure.
        EXPECT_TRUE(fail.Triggered());
        EXPECT_EQ(copy, nullptr);
    }
    SAFEARRAY* nothing = nullptr;
    // Copying a null array counts as success and gives a null result, while a missing output
    // pointer is an error.
    EXPECT_EQ(SafeArrayCopy(nullptr, &nothing), S_OK);
    EXPECT_EQ(nothing, nullptr);
    EXPECT_EQ(SafeArrayCopy(owner.array, nullptr), E_INVALIDARG);
}

TEST(SafeArray, VectorsFromPlainElements) {
    const SHORT numbers[3] = {4, -5, 6};
    SAFEARRAY* array = nullptr;
    ASSERT_EQ(platform::com::SafeArrayFromElements(VT_I2, numbers, 3, &array), S_OK);
    ArrayOwner owner{array};
    LONG index = 1;
    SHORT value = 0;
    ASSERT_EQ(SafeArrayGetElement(array, &index, &value), S_OK);
    EXPECT_EQ(value, -5);

    BSTR texts[2] = {SysAllocString(u"a"), nullptr};
    SAFEARRAY* textArray = nullptr;
    ASSERT_EQ(platform::com::SafeArrayFromElements(VT_BSTR, texts, 2, &textArray), S_OK);
    ArrayOwner textOwner{textArray};
    EXPECT_NE(static_cast<BSTR*>(textArray->pvData)[0], texts[0]);
    EXPECT_EQ(BstrView(static_cast<BSTR*>(textArray->pvData)[0]), u"a");
    // The array has its own copy, so the source text can go now. The second text is null and needs
    // no release.
    SysFreeString(texts[0]);

    // The owner above keeps its own copy of the pointer, so reusing this variable for the output
    // does not affect the cleanup.
    EXPECT_EQ(platform::com::SafeArrayFromElements(VT_I2, nullptr, 2, &array), E_INVALIDARG);
    EXPECT_EQ(platform::com::SafeArrayFromElements(VT_CY, numbers, 1, &array), DISP_E_BADVARTYPE);
    EXPECT_EQ(platform::com::SafeArrayFromElements(VT_I2, numbers, 1, nullptr), E_POINTER);
}

}  // namespace
