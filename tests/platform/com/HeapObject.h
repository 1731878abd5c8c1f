#pragma once

// A base for test objects on the ordinary heap: QueryInterface over the listed interfaces, a count of its
// own, and deletion by the last Release. Being outside the allocation hook, such an object is never what a
// failure sweep makes fail.

#include "platform/com/comobject.h"

namespace platform::testing {

template <typename Derived, typename... Interfaces>
class HeapObject : public platform::com::ComInterfaces<Interfaces...> {
public:
    ULONG AddRef() noexcept override { return ++refs_; }

    ULONG Release() noexcept override {
        const ULONG left = --refs_;
        if (left == 0) {
            delete static_cast<Derived*>(this);
        }
        return left;
    }

protected:
    HeapObject() = default;
    ~HeapObject() = default;

private:
    ULONG refs_ = 1;
};

}  // namespace platform::testing
