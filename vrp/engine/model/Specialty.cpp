/*
 * Matches the specialties of orders against those of routes and keeps one object for each id. Sets
 * hold plain pointers and compare them by address, so both sides must take their specialties from
 * the same registry. The registry's clear frees those objects, so sets that hold them have to be
 * emptied or dropped with it.
 */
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

// With order {A}, route first {A, B} and route second {B}, the first test passes and the second
// fails, since B is not among the order's.
bool Specialty_set::compatible(const Specialty_set& order, const Specialty_set& route) noexcept {
    return Covers(route.first_, order.first_) && Covers(order.first_, route.second_);
}

const Specialty* Specialty_registry::find(int32_t id) const noexcept {
    auto it = map_.find(id);
    return it == map_.end() ? nullptr : it->second.get();
}

const Specialty* Specialty_registry::add(int32_t id) noexcept {
    if (const Specialty* known = find(id)) {
        return known;
    }
    Engine_ptr<Specialty> specialty(platform::mem::New<Specialty>(Specialty{id}));
    if (!specialty) {
        return nullptr;
    }
    try {
        const auto entry = map_.emplace(id, std::move(specialty)).first;
        // Counted only after emplace has succeeded, so count_ stays equal to the map's size.
        ++count_;
        return entry->second.get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Specialty_registry::clear() noexcept {
    map_.clear();
    count_ = 0;
}

}  // namespace meridane::VRP
