#pragma once

// A reference-counted base for platform objects that implement one COM interface. The object lives on the
// hooked heap: Make returns it with one reference (or empty when it cannot be allocated), the last Release
// destroys it. QueryInterface answers IUnknown and the interface.
//
//     class Reader final : public platform::com::ComObject<Reader, IJSONObjectReader> { ... };
//     ComPtr<Reader> reader = Reader::Make(arguments);

#include <atomic>
#include <type_traits>
#include <utility>

#include "platform/com/unknown.h"
#include "platform/os/memory.h"

namespace platform::com {

template <typename Derived, typename Interface>
class ComObject : public Interface {
public:
    template <typename... Args>
    static ComPtr<Derived> Make(Args&&... args) noexcept {
        static_assert(std::is_nothrow_constructible_v<Derived, Args...>, "construction must not throw");
        ComPtr<Derived> made;
        made.Attach(platform::mem::New<Derived>(std::forward<Args>(args)...));
        return made;
    }

    HRESULT QueryInterface(REFIID iid, void** object) noexcept override {
        if (!object) {
            return E_POINTER;
        }
        if (iid == IID_IUnknown || iid == Interface::kIid) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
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

}  // namespace platform::com
