/*
 * Keeps a quantity vector in a pool slot that it takes in make or make_filled and gives back in
 * release. The element loops run over the vector's own dimension count and need a slot to be held.
 */
#include "vrp/engine/model/QtyVector.h"

#include "vrp/engine/ObjectPool.h"

namespace meridane::VRP {

// The model has to be another vector, because make_filled gives up this one's slot before the
// values are copied.
bool Qty_vector::make(Object_pool& pool, const Qty_vector& model) noexcept {
    if (!make_filled(pool, model.dimensions_, 0.0)) {
        return false;
    }
    copy_from(model);
    return true;
}

bool Qty_vector::make_filled(Object_pool& pool, int32_t dimensions, double value) noexcept {
    release();
    // A slot must have room for the given number of doubles; if none is left, the vector stays
    // empty, its former slot already returned.
    auto* slot = static_cast<double*>(pool.take());
    if (!slot) {
        return false;
    }
    values_ = slot;
    dimensions_ = dimensions;
    pool_ = &pool;
    for (int32_t i = 0; i < dimensions_; ++i) {
        values_[i] = value;
    }
    return true;
}

void Qty_vector::release() noexcept {
    if (values_) {
        pool_->give(values_);
        values_ = nullptr;
        pool_ = nullptr;
    }
}

void Qty_vector::copy_from(const double* values) noexcept {
    for (int32_t i = 0; i < dimensions_; ++i) {
        values_[i] = values[i];
    }
}

bool Qty_vector::all_zero() const noexcept {
    for (int32_t i = 0; i < dimensions_; ++i) {
        if (!(values_[i] == 0.0)) {
            return false;
        }
    }
    return true;
}

bool Qty_vector::any_negative() const noexcept {
    for (int32_t i = 0; i < dimensions_; ++i) {
        if (values_[i] < 0.0) {
            return true;
        }
    }
    return false;
}

bool Qty_vector::is_nonzero() const noexcept {
    return !all_zero();
}

// The other vector must have at least as many dimensions as this one.
bool Qty_vector::differs(const Qty_vector& other) const noexcept {
    for (int32_t i = 0; i < dimensions_; ++i) {
        if (!(values_[i] == other.values_[i])) {
            return true;
        }
    }
    return false;
}

}  // namespace meridane::VRP
