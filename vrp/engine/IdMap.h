#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <new>

#include "platform/os/memory.h"

#include "vrp/engine/Status.h"

namespace meridane::VRP {

// Objects by their i32 id, walked in id order. A key whose value is null counts as absent.
template <typename T>
class Id_map {
public:
    using Map =
        std::map<int32_t, T*, std::less<int32_t>, platform::mem::Allocator<std::pair<const int32_t, T*>>>;

    // 6 for null, 7 when the id is mapped, 3 when the entry cannot be allocated, else 0.
    int32_t add(T* object) noexcept {
        if (!object) {
            return kNullArgument;
        }
        try {
            auto [it, inserted] = map_.try_emplace(object->id(), object);
            if (!inserted) {
                if (it->second) {
                    return kIdPresent;
                }
                it->second = object;
            }
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        }
        ++count_;
        return kOk;
    }

    // 5 when the id is absent, else 0.
    int32_t remove(int32_t id) noexcept {
        auto it = map_.find(id);
        if (it == map_.end() || !it->second) {
            return kIdAbsent;
        }
        map_.erase(it);
        --count_;
        return kOk;
    }

    T* find(int32_t id) const noexcept {
        auto it = map_.find(id);
        return it == map_.end() ? nullptr : it->second;
    }

    bool contains(const T* object) const noexcept { return object && find(object->id()) == object; }

    // Erases the entry of the object when the map holds that object under its id.
    void erase(const T* object) noexcept {
        if (contains(object)) {
            remove(object->id());
        }
    }

    // Erases every entry whose object satisfies the predicate.
    template <typename F>
    void erase_if(F&& predicate) noexcept {
        for (auto it = map_.begin(); it != map_.end();) {
            if (it->second && predicate(it->second)) {
                it = map_.erase(it);
                --count_;
            } else {
                ++it;
            }
        }
    }

    void clear() noexcept {
        map_.clear();
        count_ = 0;
    }

    int32_t count() const noexcept { return count_; }

    // Calls f for every mapped object in id order.
    template <typename F>
    void for_each(F&& f) const {
        for (const auto& [id, object] : map_) {
            if (object) {
                f(object);
            }
        }
    }

private:
    Map map_;
    int32_t count_ = 0;
};

}  // namespace meridane::VRP
