#pragma once

#include <cstdint>

namespace meridane::VRP {

class Qty_vector;
class Route;

// The folder's route set: the route array, grown by five entries at a time.
class Routes {
public:
    static constexpr int32_t kGrowth = 5;

    Routes(uint32_t timeWindowKind, const Qty_vector& zero) noexcept
        : tw_kind_(timeWindowKind),
          zero_(&zero) {}

    ~Routes();
    Routes(const Routes&) = delete;
    Routes& operator=(const Routes&) = delete;

    // A fresh empty array of five entries; false when memory fails.
    bool reset() noexcept;
    // Appends and sets the route's index; false (nothing changed) when the array cannot grow.
    bool append(Route& route) noexcept;
    // Closes the gap of the route at that index; later routes' indices decrease by 1.
    void remove_at(int32_t index) noexcept;

    int32_t count() const noexcept { return count_; }

    int32_t capacity() const noexcept { return capacity_; }

    Route* get_route(int32_t index) const noexcept { return routes_[index]; }

    uint32_t tw_kind() const noexcept { return tw_kind_; }

    // Single-tour mode: the route solver's one tour, whose sequences track no loads.
    uint8_t single_tour = 0;

private:
    uint32_t tw_kind_;
    const Qty_vector* zero_;
    Route** routes_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

}  // namespace meridane::VRP
