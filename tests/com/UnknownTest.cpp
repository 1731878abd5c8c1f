/*
 * Drives small COM classes built on Unknown through their non-delegating table and checks
 * reference counts, tear-off interfaces, error texts and the module's lock count. The fixture owns
 * one ToyWidget; tests that need a class with other error texts make their own and release it by
 * hand. Tear-offs are separate objects that keep their owner alive, so the order in which
 * references are dropped decides when the module count falls.
 */
#include "com/Unknown.h"

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/interfaces.h"
#include "platform/os/memory.h"
#include "platform/os/registry.h"

#include "com/ClassFactory.h"
#include "com/Module.h"
#include "com/interfaces.h"
#include "tests/com/ToyClasses.h"
#include "tests/support/QueryAs.h"

namespace meridane {
namespace {

using platform::testing::QueryAs;
using testing::IToyWidget;
using testing::kClsidToyWidget;
using testing::ToyQuiet;
using testing::ToyWidget;

// One live ToyWidget per test, held through its primary table.
class UnknownTest : public ::testing::Test {
protected:
    // A null outer means the widget is not aggregated; it starts with the one reference the
    // fixture owns.
    UnknownTest() { widget_ = new ToyWidget(nullptr); }

    // Drops the fixture's reference unless a test has given it up and left widget_ null.
    ~UnknownTest() override {
        if (widget_) {
            widget_->InnerUnknown()->Release();
        }
    }

    ToyWidget* widget_;
};

TEST_F(UnknownTest, NullOutPointerIsRefused) {
    EXPECT_EQ(widget_->InnerUnknown()->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(UnknownTest, EveryErrorInfoQueryMakesATearOffThatKeepsItsOwnerAlive) {
    ComPtr<ISupportErrorInfo> first = QueryAs<ISupportErrorInfo>(widget_->InnerUnknown());
    ComPtr<ISupportErrorInfo> second = QueryAs<ISupportErrorInfo>(widget_->InnerUnknown());
    EXPECT_NE(first.Get(), second.Get());
    // The fixture's own reference plus one for each of the two tear-offs.
    EXPECT_EQ(widget_->InnerCount(), 3u);
    EXPECT_EQ(first->InterfaceSupportsErrorInfo(IToyWidget::kIid), S_OK);
    EXPECT_EQ(first->InterfaceSupportsErrorInfo(IID_NULL), S_OK);

    // The tear-offs answer the owner's identity.
    ComPtr<IUnknown> identity = QueryAs<IUnknown>(first.Get());
    EXPECT_EQ(identity.Get(), widget_->InnerUnknown());
    // This reference also counts on the widget, so it must go before the lifetime steps below.
    identity = nullptr;

    // The owner outlives its own last reference while a tear-off is held.
    const int32_t live = ModuleLockCount();
    // Nulling widget_ first keeps the destructor from releasing the same reference again.
    std::exchange(widget_, nullptr)->InnerUnknown()->Release();
    EXPECT_EQ(ModuleLockCount(), live);
    first = nullptr;
    // The count stays put when one tear-off goes, so it follows the widget, which the second still
    // holds.
    EXPECT_EQ(ModuleLockCount(), live);
    second = nullptr;
    EXPECT_EQ(ModuleLockCount(), live - 1);
}

TEST_F(UnknownTest, ClassWithoutErrorSourceOffersNoErrorInfo) {
    ToyQuiet* quiet = new ToyQuiet(nullptr);
    // Starts non-null so that the null check below proves the failed query wrote it.
    void* object = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(quiet->InnerUnknown()->QueryInterface(ISupportErrorInfo::kIid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // The class identity is offered by every class.
    ComPtr<IClassID> classId = QueryAs<IClassID>(quiet->InnerUnknown());
    EXPECT_NE(classId.Get(), nullptr);
    classId = nullptr;
    quiet->Release();
}

// A class that names itself and nothing else of its error texts.
class ToyPlain final : public Unknown {
public:
    explicit ToyPlain(IUnknown* outer) noexcept : Unknown(outer) {}

    const OLECHAR* ClassName() const noexcept override { return u"ToyPlain"; }
};

TEST_F(UnknownTest, ErrorTextsDefaultToTheQuotedProgIdOfTheClassAndAnEmptyHelpFile) {
    ToyPlain* plain = new ToyPlain(nullptr);
    ToyPlain* other = new ToyPlain(nullptr);
    ToyQuiet* quiet = new ToyQuiet(nullptr);
    ASSERT_NE(plain->GetErrorSource(), nullptr);
    EXPECT_EQ(std::u16string_view(plain->GetErrorSource()), u"\"zantMeridane.ToyPlain\"");
    // One text per class, valid for as long as the process runs.
    EXPECT_EQ(other->GetErrorSource(), plain->GetErrorSource());
    ASSERT_NE(plain->GetHelpFile(), nullptr);
    EXPECT_EQ(std::u16string_view(plain->GetHelpFile()), u"\"\"");
    ComPtr<ISupportErrorInfo> info = QueryAs<ISupportErrorInfo>(plain->InnerUnknown());
    EXPECT_NE(info.Get(), nullptr);
    info = nullptr;

    // Without an error source there is no help file either; the base itself has neither.
    EXPECT_EQ(quiet->GetErrorSource(), nullptr);
    EXPECT_EQ(quiet->GetHelpFile(), nullptr);
    // The qualified call skips virtual dispatch, so the base's own answer is seen and not the text
    // ToyPlain gets.
    EXPECT_EQ(static_cast<const UnknownErrorBase*>(plain)->UnknownErrorBase::GetErrorSource(), nullptr);
    // A class that overrides only its error source still gets the empty help file.
    ASSERT_NE(widget_->GetHelpFile(), nullptr);
    EXPECT_EQ(std::u16string_view(widget_->GetHelpFile()), u"\"\"");
    plain->Release();
    other->Release();
    quiet->Release();
}

TEST_F(UnknownTest, ClassIdentityTearOffGivesTheClassAndItsRegisteredProgId) {
    ComPtr<IClassID> classId = QueryAs<IClassID>(widget_->InnerUnknown());
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(classId->GetCLSID(&clsid), S_OK);
    EXPECT_EQ(clsid, kClsidToyWidget);
    EXPECT_EQ(classId->GetProgID(nullptr), E_POINTER);

    BSTR progId = nullptr;
    // Nothing is registered for the CLSID yet, so the lookup fails and the out string stays null.
    EXPECT_EQ(classId->GetProgID(&progId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progId, nullptr);

    const std::u16string key = u"CLSID\\" + platform::com::GuidToWideString(kClsidToyWidget) + u"\\ProgID";
    platform::registry::ScopedValue registered(HKEY_CLASSES_ROOT, key, u"", u"zantMeridane.ToyWidget.1");
    // The same tear-off now finds the ProgID, so the earlier failed lookup was not remembered.
    ASSERT_EQ(classId->GetProgID(&progId), S_OK);
    EXPECT_EQ(platform::com::BstrView(progId), u"zantMeridane.ToyWidget.1");
    // The caller owns the returned string.
    SysFreeString(progId);
}

TEST_F(UnknownTest, TearOffThatCannotBeAllocatedIsOutOfMemory) {
    void* object = reinterpret_cast<void*>(0x1);
    {
        // The widget already exists, so the first allocation inside this scope belongs to the
        // query.
        platform::mem::ScopedAllocationFailure failure({1});
        EXPECT_EQ(widget_->InnerUnknown()->QueryInterface(ISupportErrorInfo::kIid, &object), E_OUTOFMEMORY);
        EXPECT_TRUE(failure.Triggered());
    }
    EXPECT_EQ(object, nullptr);
    // Back to the fixture's reference alone: the failed tear-off left none behind.
    EXPECT_EQ(widget_->InnerCount(), 1u);
}

TEST_F(UnknownTest, CreatingAndDestroyingObjectsLeavesTheModuleCount) {
    // Taken while the fixture's widget is alive, so it is part of both readings.
    const int32_t before = ModuleLockCount();
    for (int i = 0; i < 3; ++i) {
        (new ToyQuiet(nullptr))->Release();
        (new ToyWidget(nullptr))->InnerUnknown()->Release();
    }
    EXPECT_EQ(ModuleLockCount(), before);
}

}  // namespace
}  // namespace meridane
