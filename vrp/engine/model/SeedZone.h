#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/os/memory.h"

#include "vrp/engine/Assert.h"
#include "vrp/engine/Owned.h"
#include "vrp/engine/Zone.h"

namespace meridane::VRP {

class Folder;

// A sorted set of values that answers the sum of absolute differences to a point in O(log m). The set
// grows when more values arrive than it was sized for.
class Seed_array_pair {
public:
    Seed_array_pair() noexcept = default;
    Seed_array_pair(const Seed_array_pair&) = delete;
    Seed_array_pair& operator=(const Seed_array_pair&) = delete;

    // Empty, with room for n values; false when memory fails.
    [[nodiscard]] bool init(int32_t n) noexcept;
    // The same capacity, values and sums as the source; false when memory fails.
    [[nodiscard]] bool copy(const Seed_array_pair& source) noexcept;
    // Room for at least n values, keeping the stored ones; false when memory fails.
    [[nodiscard]] bool reserve(int32_t n) noexcept;

    void clear() noexcept {
        count_ = 0;
        sum_ = from_max_ = from_min_ = 0.0;
    }

    // Callers reserve first.
    void append(double value) noexcept {
        MERIDANE_VRP_ASSERT(count_ < capacity_);
        values_[count_++] = value;
    }

    // Sorts the values and computes the sums and prefix sums.
    void prepare() noexcept;
    // The sum over the stored values v of |x - v| (prepared sets only).
    double sum_of_distances(double x) const noexcept;

    int32_t capacity() const noexcept { return capacity_; }

    int32_t count() const noexcept { return count_; }

    double sum() const noexcept { return sum_; }

private:
    int32_t capacity_ = 0;
    int32_t count_ = 0;
    double sum_ = 0.0;
    // Sum of (largest - each value) and of (each value - smallest).
    double from_max_ = 0.0;
    double from_min_ = 0.0;
    Engine_array<double> values_;
    // Entry k: L(k) + R(k + 1); the last entry L(m - 1).
    Engine_array<double> prefix_;
};

// The seed point of a route: a fixed point (kind 0) or the centroid of the route's orders (kind 1). It never
// excludes a stop; it prices the spread of the orders around the point as a distance.
class Seed_zone final : public Zone {
public:
    enum Kind : int32_t {
        kStatic = 0,
        kDynamic = 1
    };

    // A zone with both value sets sized for capacity orders; null when memory fails.
    [[nodiscard]] static Seed_zone* create(const Folder& folder, int32_t kind, int32_t capacity) noexcept;

    // Zones live on the engine's allocation hook like everything else the engine makes.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept {
        return platform::mem::Allocate(size);
    }

    static void operator delete(void* block) noexcept { platform::mem::Free(block); }

    Zone* clone() const override;

    bool is_dynamic_seed() const override { return kind_ == kDynamic; }

    bool admits(const Stop*) const override { return true; }

    double evaluate(Stop* const* stops, int32_t count, double& seedX, double& seedY) const override;
    double evaluate_with(Stop* const* stops, int32_t count, double& seedX, double& seedY) const override;
    double distance(const Order* order) const override;

    // The static point (input coordinates times the front end's unit factor).
    void set_seed(double x, double y) noexcept {
        seed_x_ = x;
        seed_y_ = y;
    }

    int32_t kind() const noexcept { return kind_; }

    double seed_x() const noexcept { return seed_x_; }

    double seed_y() const noexcept { return seed_y_; }

    int32_t order_count() const noexcept { return order_count_; }

    double penalty() const noexcept { return penalty_; }

    const Seed_array_pair& x_values() const noexcept { return xs_; }

private:
    Seed_zone(const Folder& folder, int32_t kind) noexcept : folder_(&folder), kind_(kind) {}

    // The distance formula over coordinate differences: planar |dx| + |dy|, geographic in meters.
    double metric(double dx, double dy) const noexcept;
    double distance_to(const Stop* stop, double x, double y) const noexcept;

    const Folder* folder_;
    int32_t kind_;
    // The last evaluation's state: the centroid of a dynamic zone moves with its orders.
    mutable double seed_x_ = 0.0;
    mutable double seed_y_ = 0.0;
    mutable int32_t order_count_ = 0;
    mutable double penalty_ = 0.0;
    mutable Seed_array_pair xs_;
    mutable Seed_array_pair ys_;
    // False when the sets could not grow for the last evaluation; the added penalty then starts from the
    // stored penalty.
    mutable bool sets_valid_ = true;
};

}  // namespace meridane::VRP
