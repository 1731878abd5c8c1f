#pragma once

// IUnknown, the interface declaration macro, ComPtr and QueryOrNull.
//
// Interfaces are structs of pure virtual noexcept methods in slot order, with no virtual destructor, so the
// vtable layout is the COM one. Each interface names its IID inside its body:
//
//     struct IClone : IUnknown {
//         MERIDANE_INTERFACE(IClone, "{...}");
//         virtual HRESULT Clone(IClone** clone) noexcept = 0;  // slot 3
//     };

#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

// Declares Name::kIid from its text; a derived interface's kIid hides its base's. The friend, found only by
// argument-dependent lookup and never defined, lets platform::com::BaseInterface name the interface that an
// interface derives from.
#define MERIDANE_INTERFACE(Name, guidText)                                                                   \
    template <typename Derived>                                                                              \
    requires(!::std::is_same_v<Derived, Name>) friend Name* MeridaneBaseInterface(Derived*, Name*) noexcept; \
    static constexpr IID kIid = ::platform::com::MakeGuid(guidText)

struct IUnknown {
    MERIDANE_INTERFACE(IUnknown, "{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(REFIID iid, void** object) noexcept = 0;  // slot 0
    virtual ULONG AddRef() noexcept = 0;                                     // slot 1
    virtual ULONG Release() noexcept = 0;                                    // slot 2
};

inline constexpr const IID& IID_IUnknown = IUnknown::kIid;

namespace platform::com {

// The IID of an interface type.
template <typename T>
constexpr const IID& IidOf() noexcept {
    return T::kIid;
}

// Whether the interface I derives from another one: every interface but IUnknown does, each from exactly one.
template <typename I>
concept DerivedInterface = requires(I* p) {
    MeridaneBaseInterface(p, p);
};

// The interface that I derives from. The lookup sees the friends of I and of each of its bases; I's own is
// ruled out and the nearest base converts best, so this is the direct base.
template <DerivedInterface I>
using BaseInterface =
    std::remove_pointer_t<decltype(MeridaneBaseInterface(std::declval<I*>(), std::declval<I*>()))>;

namespace detail {

template <typename T>
void** PpvOf(T** pp) noexcept {
    static_assert(std::is_base_of_v<IUnknown, T>, "IID_PPV_ARGS needs an interface pointer");
    return reinterpret_cast<void**>(pp);
}

template <typename T>
constexpr const IID& IidOfPointer(T**) noexcept {
    return T::kIid;
}

}  // namespace detail

// Owner of one counted reference. Copy adds a reference, move transfers it, the destructor releases it.
template <typename T>
class ComPtr {
public:
    using InterfaceType = T;

    ComPtr() noexcept = default;

    ComPtr(std::nullptr_t) noexcept {}

    // Takes a new reference to p (AddRef).
    ComPtr(T* p) noexcept : p_(p) {
        if (p_) {
            p_->AddRef();
        }
    }

    ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}

    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}

    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    ComPtr(const ComPtr<U>& other) noexcept : ComPtr(static_cast<T*>(other.Get())) {}

    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other) noexcept {
        ComPtr(other).Swap(*this);
        return *this;
    }

    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }

    ComPtr& operator=(T* p) noexcept {
        ComPtr(p).Swap(*this);
        return *this;
    }

    ComPtr& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    T* Get() const noexcept { return p_; }

    T* operator->() const noexcept { return p_; }

    T& operator*() const noexcept { return *p_; }

    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Address of the pointer for an out-parameter; the pointer must be empty.
    T** GetAddressOf() noexcept { return &p_; }

    // Releases what is held, then gives the address for an out-parameter.
    T** ReleaseAndGetAddressOf() noexcept {
        Reset();
        return &p_;
    }

    void Reset() noexcept {
        if (T* p = std::exchange(p_, nullptr)) {
            p->Release();
        }
    }

    // Adopts a reference without AddRef.
    void Attach(T* p) noexcept {
        Reset();
        p_ = p;
    }

    // Gives up the reference without Release.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }

    // Copies the reference into an out-parameter (AddRef).
    HRESULT CopyTo(T** out) const noexcept {
        if (!out) {
            return E_POINTER;
        }
        *out = p_;
        if (p_) {
            p_->AddRef();
        }
        return S_OK;
    }

    // QueryInterface for U into another ComPtr.
    template <typename U>
    HRESULT As(ComPtr<U>* out) const noexcept {
        if (!p_) {
            return E_POINTER;
        }
        return p_->QueryInterface(U::kIid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }

    HRESULT AsIid(REFIID iid, void** out) const noexcept {
        if (!p_) {
            return E_POINTER;
        }
        return p_->QueryInterface(iid, out);
    }

private:
    T* p_ = nullptr;
};

template <typename T, typename U>
bool operator==(const ComPtr<T>& a, const ComPtr<U>& b) noexcept {
    return a.Get() == b.Get();
}

template <typename T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) noexcept {
    return a.Get() == nullptr;
}

// The object as the interface T; empty when the object is null or does not answer T.
template <typename T>
ComPtr<T> QueryOrNull(IUnknown* object) noexcept {
    ComPtr<T> answer;
    if (object) {
        (void)object->QueryInterface(T::kIid, reinterpret_cast<void**>(answer.GetAddressOf()));
    }
    return answer;
}

}  // namespace platform::com

using platform::com::ComPtr;
using platform::com::QueryOrNull;

// The (IID, void**) pair for a typed out-pointer.
#define IID_PPV_ARGS(pp) ::platform::com::detail::IidOfPointer(pp), ::platform::com::detail::PpvOf(pp)
