#pragma once

// Small COM classes built on the framework bases, and a hand-written aggregating object, for the tests of the
// COM frame.

#include <atomic>
#include <stdexcept>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/os/memory.h"

#include "com/Unknown.h"

namespace meridane::testing {

inline constexpr CLSID kClsidToyWidget = platform::com::MakeGuid("{13B4C758-E534-49B3-B5CB-2811F42A6751}");
inline constexpr CLSID kClsidToyQuiet = platform::com::MakeGuid("{EABE528D-0302-486A-856E-2B1A33CD5FF7}");
inline constexpr CLSID kClsidToyThrowing = platform::com::MakeGuid("{4681E6D3-826B-42CA-87BB-C128527B753E}");

struct IToyWidget : IUnknown {
    MERIDANE_INTERFACE(IToyWidget, "{769113BD-992D-42C1-B04B-3B947D20207E}");
    virtual HRESULT get_Value(LONG* value) noexcept = 0;  // slot 3
    virtual HRESULT put_Value(LONG value) noexcept = 0;   // slot 4
};

// An interface no toy class implements.
struct IToyMissing : IUnknown {
    MERIDANE_INTERFACE(IToyMissing, "{426EE034-C7F6-4619-83E1-3215C167354F}");
};

// A creatable class with an error source, so it offers ISupportErrorInfo. Its constructor makes one hooked
// allocation, so allocation sweeps reach a failure inside a constructor.
class ToyWidget : public Unknown, public DelegatingInterface<ToyWidget, IToyWidget> {
public:
    explicit ToyWidget(IUnknown* outer) : Unknown(outer), payload_(platform::mem::NewOrThrow<LONG>(7)) {}

    ~ToyWidget() override { platform::mem::Delete(payload_); }

    const OLECHAR* ClassName() const noexcept override { return u"ToyWidget"; }

    HRESULT GetClassID(CLSID* clsid) noexcept override {
        if (!clsid) {
            return E_POINTER;
        }
        *clsid = kClsidToyWidget;
        return S_OK;
    }

    // Written by hand; the help file is the base's.
    const OLECHAR* GetErrorSource() const noexcept override { return u"\"zantMeridane.ToyWidget\""; }

    // IToyWidget
    HRESULT get_Value(LONG* value) noexcept override {
        if (!value) {
            return E_POINTER;
        }
        *value = *payload_;
        return S_OK;
    }

    HRESULT put_Value(LONG value) noexcept override {
        *payload_ = value;
        return S_OK;
    }

    // Reference count as seen through the non-delegating table (AddRef then Release).
    ULONG InnerCount() noexcept {
        InnerUnknown()->AddRef();
        return InnerUnknown()->Release();
    }

protected:
    HRESULT InternalQueryInterface(REFIID iid, void** object) noexcept override {
        if (iid == IToyWidget::kIid) {
            return ReturnInterface(static_cast<IToyWidget*>(this), object);
        }
        return Unknown::InternalQueryInterface(iid, object);
    }

private:
    LONG* payload_;
};

// A creatable class without an error source: no ISupportErrorInfo.
class ToyQuiet : public Unknown {
public:
    explicit ToyQuiet(IUnknown* outer) noexcept : Unknown(outer) {}

    const OLECHAR* ClassName() const noexcept override { return u"ToyQuiet"; }

    const OLECHAR* GetErrorSource() const noexcept override { return nullptr; }

    HRESULT GetClassID(CLSID* clsid) noexcept override {
        if (!clsid) {
            return E_POINTER;
        }
        *clsid = kClsidToyQuiet;
        return S_OK;
    }
};

// A class whose constructor fails after the framework base is built.
class ToyThrowing : public Unknown {
public:
    explicit ToyThrowing(IUnknown* outer) : Unknown(outer) {
        throw std::runtime_error("construction failed");
    }
};

// A hand-written outer object that aggregates one inner object: IUnknown is its own, IToyWidget is answered
// by the inner object. It counts its own references.
class ToyOuter final : public IUnknown {
public:
    ToyOuter() = default;
    ToyOuter(const ToyOuter&) = delete;
    ToyOuter& operator=(const ToyOuter&) = delete;

    // The inner object's non-delegating IUnknown, owned from here on.
    void SetInner(IUnknown* inner) noexcept { inner_ = inner; }

    IUnknown* Inner() const noexcept { return inner_; }

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (inner_) {
            return inner_->QueryInterface(iid, object);
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

    ULONG AddRef() noexcept override { return refCount_.fetch_add(1) + 1; }

    ULONG Release() noexcept override {
        const ULONG count = refCount_.fetch_sub(1) - 1;
        if (count == 0) {
            if (IUnknown* inner = inner_) {
                inner_ = nullptr;
                inner->Release();
            }
            delete this;
        }
        return count;
    }

    ULONG Count() const noexcept { return refCount_.load(); }

private:
    ~ToyOuter() = default;

    std::atomic<ULONG> refCount_{1};
    IUnknown* inner_ = nullptr;
};

}  // namespace meridane::testing
