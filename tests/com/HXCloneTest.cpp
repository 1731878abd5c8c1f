/*
 * Tests cloning, equality, identity and assignment that a base class builds on an object's own
 * Save and Load. Two toy classes share one template and differ only in CLSID, so class checks can
 * be told from state checks; their switches make Save or Load fail on demand. A clone is created
 * by CLSID through the class registry, which is why the fixture registers both classes and why one
 * test removes a registration. Tests hold an object twice, as an owning IClone pointer and as a
 * plain pointer for changing its state.
 */
#include "com/HXClone.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/classregistry.h"
#include "platform/com/guid.h"
#include "platform/com/interfaces.h"
#include "platform/com/testing.h"
#include "platform/hxcore/persist.h"
#include "platform/os/memory.h"

#include "com/ClassFactory.h"
#include "com/Module.h"
#include "tests/com/ToyClasses.h"

namespace meridane {
namespace {

using testing::ToyOuter;

constexpr CLSID kClsidToyValue = platform::com::MakeGuid("{495A1446-9FBB-4509-9283-4BBCA6B450DB}");
constexpr CLSID kClsidToyOtherValue = platform::com::MakeGuid("{5EB4AA90-A277-4C7A-B463-79E9F4E60BFD}");

// A persistable value: a number, a text and a trailing byte, so that two saved forms can differ in their last
// byte alone. The failure switches are not persisted.
template <const CLSID& kClsid>
class ToyValueOf : public HXClone {
public:
    explicit ToyValueOf(IUnknown* outer) noexcept : HXClone(outer) {}

    const OLECHAR* ClassName() const noexcept override { return u"ToyValue"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override {
        if (!clsid) {
            return E_POINTER;
        }
        *clsid = kClsid;
        return S_OK;
    }

    // IPersistStream
    HRESULT Load(IStream* stream) noexcept override {
        // Fails before the stream is touched or a member is changed.
        if (FAILED(loadFailure)) {
            return loadFailure;
        }
        HRESULT hr = HxStreamRead(stream, &number);
        if (SUCCEEDED(hr)) {
            hr = ReadString(stream, &text);
        }
        if (SUCCEEDED(hr)) {
            hr = HxStreamRead(stream, &last);
        }
        return hr;
    }

    HRESULT Save(IStream* stream, BOOL clearDirty) noexcept override {
        if (FAILED(saveFailure)) {
            return saveFailure;
        }
        HRESULT hr = HxStreamWrite(stream, number);
        if (SUCCEEDED(hr)) {
            hr = WriteString(stream, std::u16string_view(text));
        }
        if (SUCCEEDED(hr)) {
            hr = HxStreamWrite(stream, last);
        }
        // The flag is cleared only when the whole form was written and the caller asked for it.
        if (SUCCEEDED(hr) && clearDirty) {
            dirty_ = false;
        }
        return hr;
    }

    HRESULT GetSizeMax(ULARGE_INTEGER* size) noexcept override {
        size->QuadPart = 4 + 4 + 2 * text.size() + 1;
        return S_OK;
    }

    // Marks the object dirty even when the new values equal the old; the dirty flag test relies on
    // this by setting 0, an empty text and 0.
    void Set(int32_t newNumber, std::u16string newText, uint8_t newLast) {
        number = newNumber;
        text = std::move(newText);
        last = newLast;
        dirty_ = true;
    }

    int32_t number = 0;
    std::u16string text;
    uint8_t last = 0;
    HRESULT saveFailure = S_OK;
    HRESULT loadFailure = S_OK;
};

using ToyValue = ToyValueOf<kClsidToyValue>;
using ToyOtherValue = ToyValueOf<kClsidToyOtherValue>;

// Creates through the class's own factory; the factory is made once, so that creation allocates only what
// the class itself does.
template <typename T>
HRESULT CreateThroughFactory(IUnknown* outer, REFIID iid, void** object) {
    // A function-local static in a template: each class T gets its own factory, made on the first
    // call and kept when a registration is dropped and renewed.
    static IClassFactory* const factory = ClassFactory<T>::Create();
    return factory->CreateInstance(outer, iid, object);
}

// Both toy classes are registered, so LoadObject can create them by CLSID.
class HXCloneTest : public ::testing::Test {
protected:
    HXCloneTest() {
        valueClass_.emplace(kClsidToyValue, CreateThroughFactory<ToyValue>);
        otherClass_.emplace(kClsidToyOtherValue, CreateThroughFactory<ToyOtherValue>);
    }

    void SetUp() override {
        // The ASSERT macros of gtest cannot be used in a constructor, so the registrations made
        // there are checked here.
        ASSERT_EQ(valueClass_->Result(), S_OK);
        ASSERT_EQ(otherClass_->Result(), S_OK);
    }

    // Returns the owning pointer and hands out the object itself through the object parameter,
    // which counts no reference and is valid while an owner lives.
    template <typename T = ToyValue>
    static ComPtr<IClone> Make(T** object, int32_t number, std::u16string text, uint8_t last) {
        T* value = new T(nullptr);
        value->Set(number, std::move(text), last);
        *object = value;
        ComPtr<IClone> clone(static_cast<IClone*>(value));
        // Gives back the creation reference after the ComPtr has taken its own; in the other order
        // the object would be destroyed here.
        value->InnerUnknown()->Release();
        return clone;
    }

    static bool Equal(IClone* a, IClone* b) {
        VARIANT_BOOL equal = VARIANT_TRUE;
        // Unequal objects still give S_OK, so the answer is in the out value; IsIdentical differs
        // and returns S_FALSE for a no.
        EXPECT_EQ(a->IsEqual(b, &equal), S_OK);
        return equal == VARIANT_TRUE;
    }

    // Optional, so that a test can drop the registration and make it again.
    std::optional<platform::com::testing::ScopedClassRegistration> valueClass_;
    std::optional<platform::com::testing::ScopedClassRegistration> otherClass_;
};

TEST_F(HXCloneTest, CloneIsEqualButNotIdentical) {
    ToyValue* original = nullptr;
    ComPtr<IClone> source = Make(&original, 42, u"abc", 7);

    ComPtr<IClone> clone;
    ASSERT_EQ(source->Clone(clone.GetAddressOf()), S_OK);
    ASSERT_TRUE(clone);
    EXPECT_TRUE(Equal(source.Get(), clone.Get()));

    VARIANT_BOOL same = VARIANT_TRUE;
    EXPECT_EQ(source->IsIdentical(clone.Get(), &same), S_FALSE);
    EXPECT_EQ(same, VARIANT_FALSE);
    EXPECT_EQ(source->IsIdentical(source.Get(), &same), S_OK);
    EXPECT_EQ(same, VARIANT_TRUE);
    EXPECT_TRUE(Equal(source.Get(), source.Get()));

    // The clone is a separate object of the same class.
    CLSID clsid = CLSID_NULL;
    ComPtr<IPersist> persist;
    ASSERT_EQ(clone.As(&persist), S_OK);
    EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, kClsidToyValue);
    // Changing the original must not reach the clone, and equality must read the present state,
    // not one kept from before.
    original->Set(1, u"changed", 7);
    EXPECT_FALSE(Equal(source.Get(), clone.Get()));
}

TEST_F(HXCloneTest, EqualityIsByteEqualityOfTheSavedForms) {
    struct Case {
        const char* name;
        int32_t number;
        const char16_t* text;
        uint8_t last;
        bool equal;
    };

    // Compared with {42, u"abc", 7}, whose saved form is 16 + 4 + 4 + 4 + 6 + 1 = 35 bytes.
    constexpr Case kCases[] = {
        {"same state", 42, u"abc", 7, true},
        {"last byte of a length not a multiple of four", 42, u"abc", 8, false},
        {"first word of the data", 43, u"abc", 7, false},
        {"different length", 42, u"abcd", 7, false},
    };
    ToyValue* reference = nullptr;
    ComPtr<IClone> base = Make(&reference, 42, u"abc", 7);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ToyValue* value = nullptr;
        ComPtr<IClone> other = Make(&value, c.number, c.text, c.last);
        EXPECT_EQ(Equal(base.Get(), other.Get()), c.equal);
        // Asked both ways round, since equality must not depend on which object is asked.
        EXPECT_EQ(Equal(other.Get(), base.Get()), c.equal);
    }

    // Another class never equals, a null other is simply not equal, and a form that cannot be saved neither.
    ToyOtherValue* otherClass = nullptr;
    // The same values as base, so the CLSID alone makes the difference.
    ComPtr<IClone> foreign = Make(&otherClass, 42, u"abc", 7);
    EXPECT_FALSE(Equal(base.Get(), foreign.Get()));
    EXPECT_FALSE(Equal(base.Get(), nullptr));
    otherClass->saveFailure = E_FAIL;
    EXPECT_FALSE(Equal(base.Get(), foreign.Get()));
}

TEST_F(HXCloneTest, CopyFromTakesTheStateOfTheSameClassOnly) {
    ToyValue* target = nullptr;
    ComPtr<IClone> copy = Make(&target, 1, u"x", 0);
    ToyValue* source = nullptr;
    ComPtr<IClone> original = Make(&source, 42, u"abc", 7);
    ToyOtherValue* foreign = nullptr;
    // Holds the same values as original, so refusing it can only be due to its class.
    ComPtr<IClone> other = Make(&foreign, 42, u"abc", 7);

    EXPECT_EQ(copy->Assign(nullptr), E_INVALIDARG);
    EXPECT_EQ(copy->Assign(other.Get()), E_FAIL);
    // A refused assignment leaves the target as it was.
    EXPECT_EQ(target->number, 1);
    EXPECT_EQ(target->text, u"x");

    EXPECT_EQ(copy->Assign(original.Get()), S_OK);
    EXPECT_TRUE(Equal(copy.Get(), original.Get()));
    EXPECT_EQ(target->number, 42);
}

TEST_F(HXCloneTest, FailedSaveOrLoadIsReportedNotHidden) {
    ToyValue* value = nullptr;
    ComPtr<IClone> source = Make(&value, 42, u"abc", 7);
    constexpr HRESULT kSaveFailure = STG_E_WRITEFAULT;
    constexpr HRESULT kLoadFailure = STG_E_READFAULT;

    // A save that fails: the clone is refused with the save's failure.
    value->saveFailure = kSaveFailure;
    // A non-null start value shows that a failing Clone itself sets the out pointer to null.
    IClone* clone = reinterpret_cast<IClone*>(0x1);
    EXPECT_EQ(source->Clone(&clone), kSaveFailure);
    EXPECT_EQ(clone, nullptr);
    // Saving works again, so the Assign below gets as far as the target's Load.
    value->saveFailure = S_OK;

    // A load that cannot even create the object: the class is no longer registered.
    {
        ComPtr<IClone> unregistered;
        // The object can still save itself but can no longer be created by its CLSID.
        valueClass_.reset();
        EXPECT_EQ(source->Clone(unregistered.GetAddressOf()), REGDB_E_CLASSNOTREG);
        EXPECT_FALSE(unregistered);
        valueClass_.emplace(kClsidToyValue, CreateThroughFactory<ToyValue>);
    }

    // An assignment whose Load fails returns that failure.
    ToyValue* target = nullptr;
    ComPtr<IClone> copy = Make(&target, 1, u"x", 0);
    target->loadFailure = kLoadFailure;
    EXPECT_EQ(copy->Assign(source.Get()), kLoadFailure);
}

TEST_F(HXCloneTest, AllocationFailureInACloneLeavesNoCloneAndTheSourceIntact) {
    ToyValue* value = nullptr;
    ComPtr<IClone> source = Make(&value, 42, u"abc", 7);
    // Compared after each failed clone, when a higher count would mean that something of the clone
    // was left behind.
    const int32_t live = ModuleLockCount();
    // The first clone also makes the class's factory; the count is taken over a second one.
    {
        ComPtr<IClone> warmUp;
        ASSERT_EQ(source->Clone(warmUp.GetAddressOf()), S_OK);
    }
    // The successful run gives the number of allocations in a clone; the loop then repeats the
    // clone with allocation 1 failing, then 2, up to that number.
    const uint64_t start = platform::mem::AllocationCount();
    {
        ComPtr<IClone> clone;
        ASSERT_EQ(source->Clone(clone.GetAddressOf()), S_OK);
    }
    const uint64_t allocations = platform::mem::AllocationCount() - start;
    ASSERT_GT(allocations, 0u);

    for (uint64_t k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(k);
        IClone* clone = reinterpret_cast<IClone*>(0x1);
        HRESULT hr = S_OK;
        {
            // Ends before the checks below, so that their own allocations are neither counted nor
            // failed.
            platform::mem::ScopedAllocationFailure failure({k});
            hr = source->Clone(&clone);
            // Confirms that allocation k was reached; otherwise the run would say nothing about
            // the failure path.
            EXPECT_TRUE(failure.Triggered());
        }
        EXPECT_TRUE(FAILED(hr));
        ASSERT_EQ(clone, nullptr);
        EXPECT_EQ(ModuleLockCount(), live);
    }
    ComPtr<IClone> clone;
    ASSERT_EQ(source->Clone(clone.GetAddressOf()), S_OK);
    EXPECT_TRUE(Equal(source.Get(), clone.Get()));
}

TEST_F(HXCloneTest, DirtyFlagAndIdentityOfAnAggregatedValue) {
    ToyValue* value = nullptr;
    ComPtr<IClone> changed = Make(&value, 0, u"", 0);
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(changed.As(&persist), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_OK);

    ToyOuter* outer = new ToyOuter();
    IUnknown* inner = nullptr;
    // COM requires an aggregated object to be asked for IUnknown at creation; this pointer is the
    // inner one that does not delegate to outer.
    ASSERT_EQ(CreateThroughFactory<ToyValue>(outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    outer->SetInner(inner);
    {
        ComPtr<IPersistStream> fresh;
        ASSERT_EQ(outer->QueryInterface(IID_PPV_ARGS(fresh.GetAddressOf())), S_OK);
        EXPECT_EQ(fresh->IsDirty(), S_FALSE);

        // The aggregated value's identity is the outer object's.
        ComPtr<IClone> throughOuter;
        ASSERT_EQ(outer->QueryInterface(IID_PPV_ARGS(throughOuter.GetAddressOf())), S_OK);
        ComPtr<IClone> throughInner;
        ASSERT_EQ(inner->QueryInterface(IID_PPV_ARGS(throughInner.GetAddressOf())), S_OK);
        VARIANT_BOOL same = VARIANT_FALSE;
        EXPECT_EQ(throughInner->IsIdentical(throughOuter.Get(), &same), S_OK);
        EXPECT_EQ(same, VARIANT_TRUE);
        EXPECT_EQ(throughInner->IsIdentical(nullptr, &same), E_POINTER);
        // Was true from the call before, so the null argument resets it.
        EXPECT_EQ(same, VARIANT_FALSE);
    }
    // The pointers of the scope above are gone by now, so this gives back the creation reference
    // last.
    outer->Release();
}

}  // namespace
}  // namespace meridane
