/*
 * Prices how far a route's orders spread around a seed point, and what the spread becomes with
 * further stops. evaluate() settles the point and leaves the order count, penalty and sorted
 * coordinate sets in mutable members; evaluate_with() reads that state without changing it, so an
 * evaluate() of the same route has to come first. A set answers distance sums only after the
 * sequence clear, reserve, append, prepare. As evaluate() writes members although const, calls on
 * one zone must not overlap.
 */
#include "vrp/engine/model/SeedZone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/os/memory.h"

#include "vrp/engine/Assert.h"
#include "vrp/engine/model/Folder.h"
#include "vrp/engine/model/Order.h"
#include "vrp/engine/model/Stop.h"

namespace meridane::VRP {

namespace {

constexpr double kEarthRadius = 6378137.0;

// Compares instead of returning the difference, which cut to an int would make 0.3 and 0.7 equal.
int CompareValues(const void* a, const void* b) {
    const double x = *static_cast<const double*>(a);
    const double y = *static_cast<const double*>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

Engine_array<double> AllocateValues(int32_t n) noexcept {
    return Engine_array<double>::allocate(size_t(std::max(n, 1)));
}

}  // namespace

// Seed_array_pair.

bool Seed_array_pair::init(int32_t n) noexcept {
    clear();
    values_ = AllocateValues(n);
    prefix_ = AllocateValues(n);
    // Stays 0 unless both arrays exist, so a half-made set has no room; a negative n counts as 0.
    capacity_ = values_ && prefix_ ? std::max(n, 0) : 0;
    return capacity_ == std::max(n, 0) && values_ && prefix_;
}

bool Seed_array_pair::copy(const Seed_array_pair& source) noexcept {
    if (!init(source.capacity_)) {
        return false;
    }
    count_ = source.count_;
    sum_ = source.sum_;
    from_max_ = source.from_max_;
    from_min_ = source.from_min_;
    std::copy_n(source.values_.get(), count_, values_.get());
    std::copy_n(source.prefix_.get(), count_, prefix_.get());
    return true;
}

bool Seed_array_pair::reserve(int32_t n) noexcept {
    if (n <= capacity_) {
        return true;
    }
    // At least doubles: capacity 4 becomes 8 for n = 5, but 20 for n = 20. Both new arrays must
    // exist before either old one is replaced, so a failure leaves the set as it was.
    const int32_t grown = std::max(n, 2 * capacity_);
    Engine_array<double> values = AllocateValues(grown);
    Engine_array<double> prefix = AllocateValues(grown);
    if (!values || !prefix) {
        return false;
    }
    std::copy_n(values_.get(), count_, values.get());
    std::copy_n(prefix_.get(), count_, prefix.get());
    values_ = std::move(values);
    prefix_ = std::move(prefix);
    capacity_ = grown;
    return true;
}

void Seed_array_pair::prepare() noexcept {
    const int32_t m = count_;
    sum_ = from_max_ = from_min_ = 0.0;
    if (m == 0) {
        return;
    }
    std::qsort(values_, size_t(m), sizeof(double), CompareValues);
    // prefix[k] holds L(k) first, then R(k + 1) is added walking back.
    double left = 0.0;
    for (int32_t i = 0; i < m; ++i) {
        if (i > 0) {
            // Moving up one value puts each of the i values below it farther away by the gap: 1,
            // 4, 6 give L = 0, 3, 7.
            left += (values_[i] - values_[i - 1]) * i;
        }
        prefix_[i] = left;
        sum_ += values_[i];
    }
    from_min_ = left;
    double right = 0.0;
    for (int32_t i = m - 1; i >= 0; --i) {
        // The entry takes the running sum before this gap joins it, hence R(i + 1) and not R(i).
        // For 1, 4, 6 the entries end as 2, 3, 7 and the full sum, measured from the smallest
        // value, is 8.
        if (i < m - 1) {
            prefix_[i] += right;
            right += (values_[i + 1] - values_[i]) * (m - 1 - i);
        }
    }
    from_max_ = right;
}

double Seed_array_pair::sum_of_distances(double x) const noexcept {
    const int32_t m = count_;
    MERIDANE_VRP_ASSERT(m <= capacity_);
    if (m == 0) {
        return 0.0;
    }
    if (x < values_[0]) {
        return m * (values_[0] - x) + from_max_;
    }
    // Equality belongs here, so that the general case below has a value after j to read.
    if (x >= values_[m - 1]) {
        return m * (x - values_[m - 1]) + from_min_;
    }
    // v_j <= x < v_{j+1}.
    const int32_t j = int32_t(std::upper_bound(values_.get(), values_.get() + m, x) - values_.get()) - 1;
    // With 1, 4, 6 and x = 5, j is 1: 2 * 1 + 3 + 1 * 1 = 6, the same as 4 + 1 + 1.
    return (j + 1) * (x - values_[j]) + prefix_[j] + (m - j - 1) * (values_[j + 1] - x);
}

// Seed_zone.

Seed_zone* Seed_zone::create(const Folder& folder, int32_t kind, int32_t capacity) noexcept {
    std::unique_ptr<Seed_zone> zone(new (std::nothrow) Seed_zone(folder, kind));
    if (zone && (!zone->xs_.init(capacity) || !zone->ys_.init(capacity))) {
        return nullptr;
    }
    return zone.release();
}

Zone* Seed_zone::clone() const {
    std::unique_ptr<Seed_zone> copy(new (std::nothrow) Seed_zone(*folder_, kind_));
    if (!copy) {
        return nullptr;
    }
    // The evaluation state goes along, so the clone can answer evaluate_with() without an
    // evaluate() of its own.
    copy->seed_x_ = seed_x_;
    copy->seed_y_ = seed_y_;
    copy->order_count_ = order_count_;
    copy->penalty_ = penalty_;
    copy->sets_valid_ = sets_valid_;
    if (!copy->xs_.copy(xs_) || !copy->ys_.copy(ys_)) {
        return nullptr;
    }
    return copy.release();
}

// Linear in |dx| and |dy|, so it also accepts whole sums of absolute differences per axis;
// evaluate() relies on this to price all orders with one call.
double Seed_zone::metric(double dx, double dy) const noexcept {
    if (folder_->coordinate_kind() == Folder::kPlanar) {
        return std::fabs(dx) + std::fabs(dy);
    }
    return (std::fabs(dx) * folder_->x_scale + std::fabs(dy)) * kEarthRadius;
}

double Seed_zone::distance_to(const Stop* stop, double x, double y) const noexcept {
    return metric(stop->x() - x, stop->y() - y);
}

double Seed_zone::distance(const Order* order) const {
    return metric(order->x - seed_x_, order->y - seed_y_);
}

double Seed_zone::evaluate(Stop* const* stops, int32_t count, double& seedX, double& seedY) const {
    penalty_ = 0.0;
    order_count_ = 0;
    if (kind_ == kStatic) {
        seedX = seed_x_;
        seedY = seed_y_;
        // The first and last stops of the sequence are passed over, whatever their kind.
        for (int32_t i = 1; i < count - 1; ++i) {
            if (stops[i]->kind() == kOrderStop) {
                ++order_count_;
                penalty_ += distance_to(stops[i], seed_x_, seed_y_);
            }
        }
        return penalty_;
    }
    xs_.clear();
    ys_.clear();
    // More orders than the sets were sized for (pre-assigned beyond the route's limit) grow them.
    sets_valid_ = xs_.reserve(count) && ys_.reserve(count);
    double sumX = 0.0;
    double sumY = 0.0;
    for (int32_t i = 1; i < count - 1; ++i) {
        if (stops[i]->kind() == kOrderStop) {
            ++order_count_;
            sumX += stops[i]->x();
            sumY += stops[i]->y();
            if (sets_valid_) {
                xs_.append(stops[i]->x());
                ys_.append(stops[i]->y());
            }
        }
    }
    // Without orders there is no centroid, and the division below would be by zero.
    if (order_count_ == 0) {
        seed_x_ = seed_y_ = seedX = seedY = 0.0;
        return 0.0;
    }
    seed_x_ = seedX = sumX / order_count_;
    seed_y_ = seedY = sumY / order_count_;
    if (sets_valid_) {
        // Besides sorting, this sets the sums that evaluate_with() reads later.
        xs_.prepare();
        ys_.prepare();
        penalty_ = metric(xs_.sum_of_distances(seed_x_), ys_.sum_of_distances(seed_y_));
    } else {
        for (int32_t i = 1; i < count - 1; ++i) {
            if (stops[i]->kind() == kOrderStop) {
                penalty_ += distance_to(stops[i], seed_x_, seed_y_);
            }
        }
    }
    return penalty_;
}

// Counts every given stop, whatever its kind, on top of the evaluated orders; one already among
// them would count twice.
double Seed_zone::evaluate_with(Stop* const* stops, int32_t count, double& seedX, double& seedY) const {
    double base = penalty_;
    if (kind_ == kStatic) {
        seedX = seed_x_;
        seedY = seed_y_;
    } else {
        // Without usable sets the coordinate sum is recovered as mean times count.
        double sumX = sets_valid_ ? xs_.sum() : seed_x_ * order_count_;
        double sumY = sets_valid_ ? ys_.sum() : seed_y_ * order_count_;
        for (int32_t i = 0; i < count; ++i) {
            sumX += stops[i]->x();
            sumY += stops[i]->y();
        }
        const int32_t n = order_count_ + count;
        seedX = n > 0 ? sumX / n : 0.0;
        seedY = n > 0 ? sumY / n : 0.0;
        if (sets_valid_) {
            // The old orders are priced again around the shifted centroid: x values 1, 4, 6 plus a
            // stop at 5 move it to 16 / 4 = 4, giving 5 for the old ones, and the loop below adds
            // 1.
            base = xs_.count() > 0 ? metric(xs_.sum_of_distances(seedX), ys_.sum_of_distances(seedY)) : 0.0;
        }
    }
    for (int32_t i = 0; i < count; ++i) {
        base += distance_to(stops[i], seedX, seedY);
    }
    return base;
}

}  // namespace meridane::VRP
