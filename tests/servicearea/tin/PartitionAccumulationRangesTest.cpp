// The break-ranges class: its identity, its defaults and the reference rules of its array.

#include "servicearea/tin/PartitionAccumulationRanges.h"

#include <gtest/gtest.h>

#include "host/interfaces/host_guids.h"
#include "platform/com/classregistry.h"
#include "platform/com/interfaces.h"

#include "com/clsids.h"
#include "com/interfaces.h"
#include "tests/support/CreateObject.h"
#include "tests/support/QueryAs.h"

namespace meridane::testing {
namespace {

using platform::testing::QueryAs;

// Goes through the CLSID rather than the constructor, so the class's registration is tested as
// well. A failed creation is recorded here, but the pointer is still returned, so a test that
// cannot go on without the object asserts it first.
ComPtr<IPartitionAccumulationRanges> NewRanges() {
    ComPtr<IPartitionAccumulationRanges> ranges;
    EXPECT_EQ(host::testing::CreateObject(CLSID_PartitionAccumulationRanges, &ranges), S_OK);
    return ranges;
}

ComPtr<IDoubleArray> NewArray() {
    ComPtr<IDoubleArray> array;
    EXPECT_EQ(host::testing::CreateObject(CLSID_DoubleArray, &array), S_OK);
    return array;
}

// The reference count of an object, read by adding and dropping one.
ULONG References(IUnknown* object) {
    // The number includes the references the test's own pointers hold, so it means something only
    // beside a baseline taken earlier from the same object.
    object->AddRef();
    return object->Release();
}

TEST(PartitionAccumulationRangesTest, AnswersItsClassAndNoErrorInfo) {
    const ComPtr<IPartitionAccumulationRanges> ranges = NewRanges();
    ASSERT_TRUE(ranges);
    ComPtr<ISupportErrorInfo> errorInfo;
    EXPECT_EQ(ranges->QueryInterface(IID_PPV_ARGS(errorInfo.GetAddressOf())), E_NOINTERFACE);
    const ComPtr<IClassID> classId = QueryAs<IClassID>(ranges.Get());
    ASSERT_TRUE(classId);
    CLSID clsid{};
    EXPECT_EQ(classId->GetCLSID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_PartitionAccumulationRanges);

    // Built directly because ClassName and the null check of GetClassID are reached through the
    // concrete type. The object is given up by a release on its inner unknown, not by delete.
    PartitionAccumulationRanges* own = new PartitionAccumulationRanges(nullptr);
    EXPECT_EQ(std::u16string_view(own->ClassName()), u"PartitionAccumulationRanges");
    EXPECT_EQ(own->GetClassID(nullptr), E_POINTER);
    own->InnerUnknown()->Release();
}

TEST(PartitionAccumulationRangesTest, StartsForEveryFacilityWithoutRangesAndKeepsTheIndex) {
    const ComPtr<IPartitionAccumulationRanges> ranges = NewRanges();
    uint32_t index = 0;
    ASSERT_EQ(ranges->GetIndex(&index), S_OK);
    // The default has all bits set, which is -1 when read as signed: the index that stands for
    // every facility.
    EXPECT_EQ(index, 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<int32_t>(index), -1);
    // Starts as a pointer that is not null, so that finding null afterwards proves GetRanges wrote
    // the result. It is a raw pointer because a ComPtr would try to release the made-up address.
    IDoubleArray* array = reinterpret_cast<IDoubleArray*>(0x1);
    ASSERT_EQ(ranges->GetRanges(&array), S_OK);
    EXPECT_EQ(array, nullptr);

    EXPECT_EQ(ranges->GetIndex(nullptr), E_POINTER);
    EXPECT_EQ(ranges->GetRanges(nullptr), E_POINTER);
    // The last value has the top bit set: the index must come back bit for bit, with no check of
    // its sign or range.
    for (const uint32_t value : {7u, 0u, 0x80000000u}) {
        ASSERT_EQ(ranges->SetIndex(value), S_OK);
        ASSERT_EQ(ranges->GetIndex(&index), S_OK);
        EXPECT_EQ(index, value);
    }
}

TEST(PartitionAccumulationRangesTest, HoldsOneReferenceToItsArrayAndReleasesItWhenReplaced) {
    const ComPtr<IPartitionAccumulationRanges> ranges = NewRanges();
    const ComPtr<IDoubleArray> first = NewArray();
    const ComPtr<IDoubleArray> second = NewArray();
    ASSERT_EQ(first->Add(5.0), S_OK);
    const ULONG alone = References(first.Get());

    // The same array set twice is held once.
    ASSERT_EQ(ranges->SetRanges(first.Get()), S_OK);
    // A setter that added a reference without dropping the old one would show alone + 2 below.
    ASSERT_EQ(ranges->SetRanges(first.Get()), S_OK);
    EXPECT_EQ(References(first.Get()), alone + 1);
    {
        // The getter adds a reference for its caller: one held by the ranges object and one by got
        // make alone + 2. The block ends got's, so the counts further down see only the setter's.
        ComPtr<IDoubleArray> got;
        ASSERT_EQ(ranges->GetRanges(got.GetAddressOf()), S_OK);
        EXPECT_EQ(got.Get(), first.Get());
        EXPECT_EQ(References(first.Get()), alone + 2);
    }
    // Another array takes its place; null releases it too.
    ASSERT_EQ(ranges->SetRanges(second.Get()), S_OK);
    EXPECT_EQ(References(first.Get()), alone);
    EXPECT_EQ(References(second.Get()), alone + 1);
    ASSERT_EQ(ranges->SetRanges(nullptr), S_OK);
    EXPECT_EQ(References(second.Get()), alone);
    IDoubleArray* none = reinterpret_cast<IDoubleArray*>(0x1);
    ASSERT_EQ(ranges->GetRanges(&none), S_OK);
    EXPECT_EQ(none, nullptr);

    // The object's release drops its reference.
    ASSERT_EQ(ranges->SetRanges(first.Get()), S_OK);
    // A second object is used because it can be destroyed here: Reset drops its only reference,
    // and with it the one it held on the array.
    ComPtr<IPartitionAccumulationRanges> last = NewRanges();
    ASSERT_EQ(last->SetRanges(second.Get()), S_OK);
    EXPECT_EQ(References(second.Get()), alone + 1);
    last.Reset();
    EXPECT_EQ(References(second.Get()), alone);
}

}  // namespace
}  // namespace meridane::testing
