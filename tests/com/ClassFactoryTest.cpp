/*
 * Checks how class factories create, aggregate and refuse objects, and what each outcome does to
 * the out pointer, the reference counts and the module's lock count. The toy classes supply an
 * ordinary object, one whose constructor throws and an outer object for aggregation. The module
 * count is shared by the whole process, so the tests that use it take a reading first and compare
 * against that instead of a fixed number. Failure paths must bring the count back to that reading,
 * which shows that no half-made object is left.
 */
#include "com/ClassFactory.h"

#include <gtest/gtest.h>

#include "platform/com/interfaces.h"
#include "platform/os/memory.h"

#include "com/Module.h"
#include "tests/com/ToyClasses.h"

namespace meridane {
namespace {

using testing::IToyMissing;
using testing::IToyWidget;
using testing::ToyOuter;
using testing::ToyThrowing;
using testing::ToyWidget;

// A non-null value that is compared but not dereferenced. It tells an out pointer that was not
// written from one that was set to null.
void* const kUntouched = reinterpret_cast<void*>(0x1);

// Holds a factory reference for one test.
template <typename T>
ComPtr<IClassFactory> MakeFactory() {
    // Attach takes over the reference that Create returns without adding another, so the ComPtr's
    // release balances the creation.
    ComPtr<IClassFactory> factory;
    factory.Attach(ClassFactory<T>::Create());
    return factory;
}

TEST(ClassFactory, CreatedObjectLivesOnTheQueriedReferenceAndCountsInTheModule) {
    ComPtr<IClassFactory> factory = MakeFactory<ToyWidget>();
    const int32_t before = ModuleLockCount();

    // Held as a raw pointer because the test checks the count that Release returns, which a ComPtr
    // would hide.
    IToyWidget* widget = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IToyWidget::kIid, reinterpret_cast<void**>(&widget)), S_OK);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(ModuleLockCount(), before + 1);
    LONG value = 0;
    EXPECT_EQ(widget->get_Value(&value), S_OK);
    EXPECT_EQ(value, 7);

    // One Release of the returned pointer destroys the object.
    EXPECT_EQ(widget->Release(), 0u);
    EXPECT_EQ(ModuleLockCount(), before);
}

TEST(ClassFactory, FailedCreationLeavesNothingBehind) {
    ComPtr<IClassFactory> widgets = MakeFactory<ToyWidget>();
    ComPtr<IClassFactory> throwing = MakeFactory<ToyThrowing>();
    ToyOuter* outer = new ToyOuter();

    struct Case {
        const char* name;
        IClassFactory* factory;
        IUnknown* outer;
        // Held by reference, so each row must name an IID that outlives the table, as the static
        // kIid members do.
        const IID& iid;
        HRESULT expected;
        void* out;  // what the out pointer holds afterwards
    };

    // The expected out values show how far creation got: kUntouched when it ended before the
    // object's own query, null when that query ran and refused.
    const Case kCases[] = {
        // Aggregation is only possible through IUnknown, and nothing is created first.
        {"aggregation with another IID", widgets.Get(), outer, IToyWidget::kIid, CLASS_E_NOAGGREGATION,
         kUntouched},
        // The object's own query fails; it is destroyed again.
        {"interface not implemented", widgets.Get(), nullptr, IToyMissing::kIid, E_NOINTERFACE, nullptr},
        // A constructor's exception other than the allocation failure.
        {"constructor throws", throwing.Get(), nullptr, IID_IUnknown, E_FAIL, kUntouched},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Read again for each row, so an object leaked by one row is not charged to the next.
        const int32_t before = ModuleLockCount();
        void* object = kUntouched;
        EXPECT_EQ(c.factory->CreateInstance(c.outer, c.iid, &object), c.expected);
        EXPECT_EQ(object, c.out);
        EXPECT_EQ(ModuleLockCount(), before);
    }
    // Only the creation reference is left: the refused aggregation kept none on the outer object.
    EXPECT_EQ(outer->Count(), 1u);
    outer->Release();
}

TEST(ClassFactory, AllocationFailureAnywhereInCreationIsOutOfMemory) {
    ComPtr<IClassFactory> factory = MakeFactory<ToyWidget>();
    // A successful creation is measured first to learn how many allocations it makes. The loop
    // then repeats the creation once for each of them, failing the first, then the second, and so
    // on.
    const uint64_t start = platform::mem::AllocationCount();
    {
        ComPtr<IToyWidget> widget;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(widget.GetAddressOf())), S_OK);
    }
    const uint64_t allocations = platform::mem::AllocationCount() - start;
    ASSERT_GE(allocations, 2u);  // the object and its constructor's own block

    for (uint64_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        const int32_t before = ModuleLockCount();
        void* object = kUntouched;
        // Armed anew in each pass and lifted at its end. When k is past the object's own
        // allocation, the constructor fails midway, and the object's memory and its module count
        // must both be given back.
        platform::mem::ScopedAllocationFailure failure({k});
        EXPECT_EQ(factory->CreateInstance(nullptr, IToyWidget::kIid, &object), E_OUTOFMEMORY);
        // Shows that creation really reached allocation k, so the error above comes from the
        // injected failure.
        EXPECT_TRUE(failure.Triggered());
        EXPECT_EQ(object, kUntouched);
        EXPECT_EQ(ModuleLockCount(), before);
    }
}

TEST(ClassFactory, AggregatedObjectCountsOnItsOuterObject) {
    ComPtr<IClassFactory> factory = MakeFactory<ToyWidget>();
    const int32_t before = ModuleLockCount();
    ToyOuter* outer = new ToyOuter();

    IUnknown* inner = nullptr;
    // Aggregation has to ask for IID_IUnknown: the outer object needs the inner one's
    // non-delegating IUnknown, the one pointer that controls the inner object's own lifetime.
    ASSERT_EQ(factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    // The outer object takes charge of the inner reference here, so the test does not release
    // inner itself.
    outer->SetInner(inner);
    EXPECT_EQ(ModuleLockCount(), before + 1);

    // The inner object's interfaces reach the outer object's count and identity.
    IToyWidget* widget = nullptr;
    ASSERT_EQ(outer->QueryInterface(IToyWidget::kIid, reinterpret_cast<void**>(&widget)), S_OK);
    // The count goes from 1 at creation to 2 with widget and 3 with identity, and the two releases
    // below bring it back to 1.
    EXPECT_EQ(outer->Count(), 2u);
    IUnknown* identity = nullptr;
    ASSERT_EQ(widget->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // COM's identity rule: an IUnknown query through an interface of the inner object must give
    // the outer object's pointer.
    EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
    EXPECT_EQ(outer->Count(), 3u);
    identity->Release();
    widget->Release();
    EXPECT_EQ(outer->Count(), 1u);

    // The outer object's last release destroys the inner one through its non-delegating table.
    outer->Release();
    EXPECT_EQ(ModuleLockCount(), before);
}

TEST(ClassFactory, FactoryAnswersOnlyItsOwnInterfacesAndOwnsItsCount) {
    ComPtr<IClassFactory> factory = MakeFactory<ToyWidget>();
    const int32_t before = ModuleLockCount();

    IUnknown* unknown = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(factory.Get()));
    void* other = kUntouched;
    EXPECT_EQ(factory->QueryInterface(IToyWidget::kIid, &other), E_NOINTERFACE);
    // A refused query overwrites the out pointer with null, whereas a refused creation that never
    // reaches a query leaves it alone.
    EXPECT_EQ(other, nullptr);
    // References to a factory do not keep the module loaded; server locks do.
    EXPECT_EQ(ModuleLockCount(), before);
    unknown->Release();

    // Each LockServer(TRUE) adds one to the module count and needs a matching LockServer(FALSE).
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(ModuleLockCount(), before + 1);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(ModuleLockCount(), before);
}

TEST(ClassFactory, UnavailableClassCannotBeCreated) {
    ComPtr<IClassFactory> factory;
    factory.Attach(UnavailableClassFactory::Create());
    ToyOuter* outer = new ToyOuter();

    struct Case {
        const char* name;
        IUnknown* outer;
        const IID& iid;
        HRESULT expected;
    };

    const Case kCases[] = {
        {"without an outer object", nullptr, IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
        {"aggregation through IUnknown", outer, IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
        // A refused aggregation is answered before the class's absence, as by every factory.
        {"aggregation with another IID", outer, IToyWidget::kIid, CLASS_E_NOAGGREGATION},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        void* object = kUntouched;
        EXPECT_EQ(factory->CreateInstance(c.outer, c.iid, &object), c.expected);
        // No object is made that could be queried, so none of these refusals writes the out
        // pointer.
        EXPECT_EQ(object, kUntouched);
    }
    // Neither refused aggregation, not even the one properly asking for IUnknown, keeps a
    // reference to the outer object.
    EXPECT_EQ(outer->Count(), 1u);
    outer->Release();
}

}  // namespace
}  // namespace meridane
