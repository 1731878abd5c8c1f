#pragma once

#include <cstdint>

namespace meridane::VRP {

class Object_pool;

// One value per quantity dimension, held in a slot of the folder's quantity pool.
class Qty_vector {
public:
    Qty_vector() noexcept = default;

    ~Qty_vector() { release(); }

    Qty_vector(const Qty_vector&) = delete;
    Qty_vector& operator=(const Qty_vector&) = delete;

    // Takes a slot from the pool and copies the template's values; false when the pool is exhausted.
    bool make(Object_pool& pool, const Qty_vector& model) noexcept;
    // Takes a slot and fills it with one value; used for the folder's own vectors.
    bool make_filled(Object_pool& pool, int32_t dimensions, double value) noexcept;
    // Gives the slot back; the vector is then empty.
    void release() noexcept;

    bool made() const noexcept { return values_ != nullptr; }

    int32_t dimensions() const noexcept { return dimensions_; }

    double operator[](int32_t i) const noexcept { return values_[i]; }

    const double* values() const noexcept { return values_; }

    double* values() noexcept { return values_; }

    void copy_from(const double* values) noexcept;

    void copy_from(const Qty_vector& other) noexcept { copy_from(other.values_); }

    // True when the dimension count is below 1 or every value is exactly 0.0 (NaN is not zero).
    bool all_zero() const noexcept;
    // True when some value is below 0.0.
    bool any_negative() const noexcept;
    // True when some value is not exactly 0.0 (NaN counts as non-zero).
    bool is_nonzero() const noexcept;
    // True when some value differs from the other's (NaN differs).
    bool differs(const Qty_vector& other) const noexcept;

private:
    double* values_ = nullptr;
    int32_t dimensions_ = 0;
    Object_pool* pool_ = nullptr;
};

}  // namespace meridane::VRP
