#include "vrp/engine/Routes.h"

#include <cstring>

#include "platform/os/memory.h"

#include "vrp/engine/Route.h"

namespace meridane::VRP {

Routes::~Routes() {
    platform::mem::Free(routes_);
}

bool Routes::reset() noexcept {
    auto* fresh = static_cast<Route**>(platform::mem::Allocate(sizeof(Route*) * kGrowth));
    if (!fresh) {
        return false;
    }
    platform::mem::Free(routes_);
    routes_ = fresh;
    count_ = 0;
    capacity_ = kGrowth;
    return true;
}

bool Routes::append(Route& route) noexcept {
    if (count_ == capacity_) {
        const int32_t grown = capacity_ + kGrowth;
        auto* array = static_cast<Route**>(platform::mem::Allocate(sizeof(Route*) * size_t(grown)));
        if (!array) {
            return false;
        }
        if (count_ > 0) {
            std::memcpy(array, routes_, sizeof(Route*) * size_t(count_));
        }
        platform::mem::Free(routes_);
        routes_ = array;
        capacity_ = grown;
    }
    route.route_index = count_;
    routes_[count_++] = &route;
    return true;
}

void Routes::remove_at(int32_t index) noexcept {
    routes_[index]->route_index = kNoIndex;
    for (int32_t i = index; i + 1 < count_; ++i) {
        routes_[i] = routes_[i + 1];
        routes_[i]->route_index = i;
    }
    --count_;
}

}  // namespace meridane::VRP
