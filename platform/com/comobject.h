#pragma once

// Bases that implement IUnknown for the platform's own COM classes.
//
// A class lists the interfaces it implements, each derived from once; QueryInterface answers IUnknown, each
// of them and every interface they derive from (an IObjectStream object also answers IStream and
// ISequentialStream). IUnknown is always the first interface's pointer, so identity compares through it.
//
//     class Reader final : public platform::com::ComObject<Reader, IJSONObjectReader> { ... };
//     ComPtr<Reader> reader = Reader::Make(arguments);
//
// ComObject counts references and lives on the hooked heap; StaticComObject is never freed; ComInterfaces
// answers QueryInterface and leaves counting and freeing to the class.

#include <atomic>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "platform/com/unknown.h"
#include "platform/os/memory.h"

namespace platform::com {

namespace detail {

template <typename First, typename...>
struct FirstOf {
    using Type = First;
};

template <typename A, typename B>
inline constexpr bool kRelated = std::is_base_of_v<A, B> || std::is_base_of_v<B, A>;

// Whether no interface of the list is another's base or a repeat, which would give it two sub-objects.
template <typename First, typename... Rest>
constexpr bool Unrelated() noexcept {
    if constexpr (sizeof...(Rest) == 0) {
        return true;
    } else {
        return !(kRelated<First, Rest> || ...) && Unrelated<Rest...>();
    }
}

// The pointer for iid among I and the interfaces it derives from, IUnknown left out; null when none matches.
template <typename I>
void* FindInInterfaceChain(I* object, REFIID iid) noexcept {
    static_assert(std::is_same_v<I, IUnknown> || DerivedInterface<I>,
                  "an interface derives from one interface");
    if (iid == I::kIid) {
        return object;
    }
    if constexpr (!std::is_same_v<I, IUnknown>) {
        using Base = BaseInterface<I>;
        if constexpr (!std::is_same_v<Base, IUnknown>) {
            return FindInInterfaceChain<Base>(object, iid);
        }
    }
    return nullptr;
}

}  // namespace detail

// QueryInterface over the listed interfaces, for a class that keeps its own count (AddRef and Release).
template <typename... Interfaces>
class ComInterfaces : public Interfaces... {
    static_assert(sizeof...(Interfaces) > 0, "an object implements at least one interface");
    static_assert((std::is_base_of_v<IUnknown, Interfaces> && ...), "only interfaces can be listed");
    static_assert(detail::Unrelated<Interfaces...>(),
                  "list each interface once and leave out the bases of the others: they are answered too");

public:
    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        *object = Find(iid);
        if (!*object) {
            return E_NOINTERFACE;
        }
        Identity()->AddRef();
        return S_OK;
    }

    // The object's identity: the first interface's IUnknown.
    IUnknown* Identity() noexcept { return static_cast<PrimaryInterface*>(this); }

protected:
    // The first listed interface, whose pointer is the object's identity.
    using PrimaryInterface = typename detail::FirstOf<Interfaces...>::Type;

    constexpr ComInterfaces() noexcept = default;
    ~ComInterfaces() = default;

    ComInterfaces(const ComInterfaces&) = delete;
    ComInterfaces& operator=(const ComInterfaces&) = delete;

    // The pointer that answers iid, without a reference; null when none does. Listed order decides which
    // sub-object answers a base that two interfaces share. For a derived class that narrows or extends what
    // QueryInterface answers.
    void* Find(REFIID iid) noexcept {
        if (iid == IID_IUnknown) {
            return Identity();
        }
        for (void* found : {detail::FindInInterfaceChain<Interfaces>(this, iid)...}) {
            if (found) {
                return found;
            }
        }
        return nullptr;
    }
};

// A reference-counted object on the hooked heap. Make returns it with one reference (or empty when it cannot
// be allocated or its constructor throws), the last Release destroys it. The count is atomic: objects may be
// handed between threads.
template <typename Derived, typename... Interfaces>
class ComObject : public ComInterfaces<Interfaces...> {
public:
    template <typename... Args>
    static ComPtr<Derived> Make(Args&&... args) noexcept {
        ComPtr<Derived> made;
        if constexpr (std::is_nothrow_constructible_v<Derived, Args...>) {
            made.Attach(platform::mem::New<Derived>(std::forward<Args>(args)...));
        } else {
            try {
                made.Attach(platform::mem::New<Derived>(std::forward<Args>(args)...));
            } catch (...) {
                // New has freed the block; the object never existed.
            }
        }
        return made;
    }

    ULONG AddRef() noexcept override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() noexcept override {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            platform::mem::Delete(static_cast<Derived*>(this));
        }
        return left;
    }

protected:
    ComObject() noexcept = default;
    ~ComObject() = default;

private:
    std::atomic<ULONG> refs_{1};
};

// An object in static storage that lives as long as the process, such as a class object. Nothing frees it, so
// no count is kept; AddRef and Release report counts above zero so that no caller takes it for freed.
template <typename... Interfaces>
class StaticComObject : public ComInterfaces<Interfaces...> {
public:
    ULONG AddRef() noexcept override { return 2; }

    ULONG Release() noexcept override { return 1; }

protected:
    constexpr StaticComObject() noexcept = default;
    ~StaticComObject() = default;
};

}  // namespace platform::com
