#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "platform/os/memory.h"

#include "vrp/engine/Owned.h"

namespace meridane::VRP {

// A specialty of the folder's registry; sets compare specialties by identity.
struct Specialty {
    int32_t id;
};

// The specialties an order requires or a route offers: a first set (the one the front ends fill) and a
// second one.
class Specialty_set {
public:
    using Set =
        std::set<const Specialty*, std::less<const Specialty*>, platform::mem::Allocator<const Specialty*>>;

    // 6 for null, 3 when the entry cannot be allocated, else 0.
    int32_t add_spec(const Specialty* specialty) noexcept;
    int32_t add_second(const Specialty* specialty) noexcept;

    // False when a specialty of the order's first set is missing from the route's first set, or one of the
    // route's second set is missing from the order's first set.
    static bool compatible(const Specialty_set& order, const Specialty_set& route) noexcept;

    void clear() noexcept {
        first_.clear();
        second_.clear();
    }

    const Set& first() const noexcept { return first_; }

    const Set& second() const noexcept { return second_; }

private:
    Set first_;
    Set second_;
};

// The folder's specialties by id; each one heap-allocated, owned by the registry.
class Specialty_registry {
public:
    Specialty_registry() = default;

    ~Specialty_registry() { clear(); }

    Specialty_registry(const Specialty_registry&) = delete;
    Specialty_registry& operator=(const Specialty_registry&) = delete;

    const Specialty* find(int32_t id) const noexcept;
    // The specialty of the id, entered when absent; null when the allocation fails.
    const Specialty* add(int32_t id) noexcept;

    int32_t count() const noexcept { return count_; }

    void clear() noexcept;

private:
    using Map = std::map<int32_t,
                         Engine_ptr<Specialty>,
                         std::less<int32_t>,
                         platform::mem::Allocator<std::pair<const int32_t, Engine_ptr<Specialty>>>>;
    Map map_;
    int32_t count_ = 0;
};

}  // namespace meridane::VRP
