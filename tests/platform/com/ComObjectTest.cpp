#include "platform/com/comobject.h"

#include <cstdint>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "platform/com/interfaces.h"
#include "platform/com/unknown.h"
#include "platform/os/memory.h"

namespace {

struct IShape : IUnknown {
    MERIDANE_INTERFACE(IShape, "{5C0C7D4E-6A0B-4B8E-9E71-0B6F3C2A9D11}");
    virtual HRESULT Sides(LONG* sides) noexcept = 0;  // slot 3
};

struct ISquare : IShape {
    MERIDANE_INTERFACE(ISquare, "{8E2A4B90-3F4C-47D2-A1B5-6C9D0E7F2A34}");
    virtual HRESULT Edge(LONG* edge) noexcept = 0;  // slot 4
};

struct ITriangle : IShape {
    MERIDANE_INTERFACE(ITriangle, "{1F7B9C20-84D3-4E6A-B2C8-3D5E7F901B56}");
    virtual HRESULT Base(LONG* base) noexcept = 0;  // slot 4
};

struct ILabel : IUnknown {
    MERIDANE_INTERFACE(ILabel, "{A4D6E8F0-1B3C-4D5E-8F70-9A1B2C3D4E78}");
    virtual HRESULT Text(BSTR* text) noexcept = 0;  // slot 3
};

struct INowhere : IUnknown {
    MERIDANE_INTERFACE(INowhere, "{C2E4F6A8-0B1D-4F3E-9A5C-7B9D1E3F5A90}");
};

static_assert(std::is_same_v<platform::com::BaseInterface<IObjectStream>, IStream>);
static_assert(std::is_same_v<platform::com::BaseInterface<IStream>, ISequentialStream>);
static_assert(std::is_same_v<platform::com::BaseInterface<ISequentialStream>, IUnknown>);
static_assert(std::is_same_v<platform::com::BaseInterface<ISquare>, IShape>);
static_assert(!platform::com::DerivedInterface<IUnknown>);

// Counts the toys alive, so a test sees the last Release free its object.
int liveToys = 0;

// A square with a label; also a triangle, so that IShape comes from two interfaces.
class Toy final : public platform::com::ComObject<Toy, ISquare, ILabel, ITriangle> {
public:
    Toy() noexcept { ++liveToys; }

    ~Toy() { --liveToys; }

    // ISquare
    HRESULT Sides(LONG* sides) noexcept override {
        *sides = 4;
        return S_OK;
    }

    HRESULT Edge(LONG* edge) noexcept override {
        *edge = 1;
        return S_OK;
    }

    // ILabel
    HRESULT Text(BSTR* text) noexcept override {
        *text = nullptr;
        return S_OK;
    }

    // ITriangle
    HRESULT Base(LONG* base) noexcept override {
        *base = 2;
        return S_OK;
    }
};

// A label whose construction throws after its members were built.
class Refusing final : public platform::com::ComObject<Refusing, ILabel> {
public:
    explicit Refusing(int code) : text_(u"refused") { throw code; }

    HRESULT Text(BSTR* text) noexcept override {
        *text = nullptr;
        return S_OK;
    }

private:
    std::u16string text_;
};

class Registrar final : public platform::com::StaticComObject<IClassFactory> {
public:
    HRESULT CreateInstance(IUnknown*, REFIID, void** object) noexcept override {
        *object = nullptr;
        return E_NOTIMPL;
    }

    HRESULT LockServer(BOOL) noexcept override { return S_OK; }
};

TEST(ComObject, AnswersEachInterfaceAndItsBasesThroughOneSubObject) {
    ComPtr<Toy> toy = Toy::Make();
    ASSERT_TRUE(toy);
    IUnknown* const identity = static_cast<ISquare*>(toy.Get());

    struct Case {
        const char* name;
        const IID& iid;
        void* expected;
    };

    const Case cases[] = {
        // IUnknown is the first interface's pointer, whichever interface asks.
        {"IUnknown", IID_IUnknown, identity},
        // The listed interfaces.
        {"ISquare", ISquare::kIid, static_cast<ISquare*>(toy.Get())},
        {"ILabel", ILabel::kIid, static_cast<ILabel*>(toy.Get())},
        {"ITriangle", ITriangle::kIid, static_cast<ITriangle*>(toy.Get())},
        // A base shared by two listed interfaces comes from the first of them.
        {"IShape", IShape::kIid, static_cast<IShape*>(static_cast<ISquare*>(toy.Get()))},
        // Neither listed nor a base of one.
        {"INowhere", INowhere::kIid, nullptr},
        {"IStream", IStream::kIid, nullptr},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        for (IUnknown* asker : {identity, static_cast<IUnknown*>(static_cast<ILabel*>(toy.Get())),
                                static_cast<IUnknown*>(static_cast<ITriangle*>(toy.Get()))}) {
            void* object = reinterpret_cast<void*>(uintptr_t{1});
            const HRESULT hr = asker->QueryInterface(row.iid, &object);
            EXPECT_EQ(hr, row.expected ? S_OK : E_NOINTERFACE);
            EXPECT_EQ(object, row.expected);
            if (object) {
                identity->Release();
            }
        }
    }
    EXPECT_EQ(identity->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Every answer above was released again: one reference is left.
    EXPECT_EQ(toy->AddRef(), 2u);
    EXPECT_EQ(toy->Release(), 1u);
}

TEST(ComObject, CountsReferencesAndTheLastReleaseFreesTheObject) {
    const int before = liveToys;
    Toy* toy = Toy::Make().Detach();
    ASSERT_NE(toy, nullptr);
    EXPECT_EQ(liveToys, before + 1);

    // Make's reference, the query's and one more; each interface counts on the one object.
    ComPtr<ILabel> label;
    ASSERT_EQ(toy->QueryInterface(IID_PPV_ARGS(label.GetAddressOf())), S_OK);
    EXPECT_EQ(toy->AddRef(), 3u);
    EXPECT_EQ(label->Release(), 2u);
    EXPECT_EQ(toy->Release(), 1u);
    EXPECT_EQ(liveToys, before + 1);
    label.Reset();
    EXPECT_EQ(liveToys, before);
}

TEST(ComObject, MakeGivesNothingWhenTheHookedHeapFails) {
    const int before = liveToys;
    platform::mem::ScopedAllocationFailure fail({.failAt = 1});
    EXPECT_FALSE(Toy::Make());
    EXPECT_TRUE(fail.Triggered());
    EXPECT_EQ(liveToys, before);
}

TEST(ComObject, MakeGivesNothingWhenTheConstructorThrows) {
    const uint64_t before = platform::mem::AllocationCount();
    EXPECT_FALSE(Refusing::Make(7));
    // The block was taken and given back (the leak check of the sanitizer build sees it).
    EXPECT_GT(platform::mem::AllocationCount(), before);
}

TEST(StaticComObject, KeepsNoCountAndAnswersItsInterfaces) {
    static Registrar registrar;
    EXPECT_EQ(registrar.AddRef(), 2u);
    EXPECT_EQ(registrar.Release(), 1u);
    EXPECT_EQ(registrar.Release(), 1u);

    void* object = nullptr;
    ASSERT_EQ(registrar.QueryInterface(IClassFactory::kIid, &object), S_OK);
    EXPECT_EQ(object, static_cast<IClassFactory*>(&registrar));
    ASSERT_EQ(registrar.QueryInterface(IID_IUnknown, &object), S_OK);
    EXPECT_EQ(object, static_cast<IUnknown*>(&registrar));
    EXPECT_EQ(registrar.QueryInterface(IStream::kIid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

}  // namespace
