#include "vrp/engine/model/Specialty.h"

#include <new>

#include "vrp/engine/Status.h"

namespace meridane::VRP {

namespace {

int32_t Insert(Specialty_set::Set& set, const Specialty* specialty) noexcept {
    if (!specialty) {
        return kNullArgument;
    }
    try {
        set.insert(specialty);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
    return kOk;
}

bool Covers(const Specialty_set::Set& set, const Specialty_set::Set& required) noexcept {
    for (const Specialty* s : required) {
        if (!set.contains(s)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int32_t Specialty_set::add_spec(const Specialty* specialty) noexcept {
    return Insert(first_, specialty);
}

int32_t Specialty_set::add_second(const Specialty* specialty) noexcept {
    return Insert(second_, specialty);
}

bool Specialty_set::compatible(const Specialty_set& order, const Specialty_set& route) noexcept {
    return Covers(route.first_, order.first_) && Covers(order.first_, route.second_);
}

const Specialty* Specialty_registry::find(int32_t id) const noexcept {
    auto it = map_.find(id);
    return it == map_.end() ? nullptr : it->second;
}

const Specialty* Specialty_registry::add(int32_t id) noexcept {
    if (const Specialty* known = find(id)) {
        return known;
    }
    auto* specialty = platform::mem::New<Specialty>(Specialty{id});
    if (!specialty) {
        return nullptr;
    }
    try {
        map_[id] = specialty;
    } catch (const std::bad_alloc&) {
        platform::mem::Delete(specialty);
        return nullptr;
    }
    ++count_;
    return specialty;
}

void Specialty_registry::clear() noexcept {
    for (auto& [id, specialty] : map_) {
        platform::mem::Delete(specialty);
    }
    map_.clear();
    count_ = 0;
}

}  // namespace meridane::VRP
