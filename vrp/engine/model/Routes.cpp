// The folder's route set: the route array, grown five entries at a time.

#include "vrp/engine/model/Routes.h"

#include <cstring>

#include "vrp/engine/Assert.h"
#include "vrp/engine/model/Route.h"

namespace meridane::VRP {

bool Routes::reset() noexcept {
    auto fresh = Engine_array<Route*>::allocate(kGrowth);
    if (!fresh) {
        // The routes are gone either way: the old array stays, empty, so that no one meets them again.
        count_ = 0;
        return false;
    }
    routes_ = std::move(fresh);
    count_ = 0;
    capacity_ = kGrowth;
    return true;
}

bool Routes::append(Route& route) noexcept {
    if (count_ == capacity_) {
        const int32_t grown = capacity_ + kGrowth;
        auto array = Engine_array<Route*>::allocate(size_t(grown));
        if (!array) {
            return false;
        }
        if (count_ > 0) {
            std::memcpy(array, routes_, sizeof(Route*) * size_t(count_));
        }
        routes_ = std::move(array);
        capacity_ = grown;
    }
    route.route_index = count_;
    routes_[count_++] = &route;
    return true;
}

void Routes::remove_at(int32_t index) noexcept {
    MERIDANE_VRP_ASSERT(index >= 0 && index < count_);
    routes_[index]->route_index = kNoIndex;
    for (int32_t i = index; i + 1 < count_; ++i) {
        routes_[i] = routes_[i + 1];
        routes_[i]->route_index = i;
    }
    --count_;
}

}  // namespace meridane::VRP
