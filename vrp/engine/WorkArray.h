#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "platform/os/memory.h"

namespace meridane::VRP {

// A work array of plain values from the allocation hook, freed with its owner.
template <typename T>
class Work_array {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    Work_array() = default;

    ~Work_array() { platform::mem::Free(data_); }

    Work_array(const Work_array&) = delete;
    Work_array& operator=(const Work_array&) = delete;

    // Replaces the array by one of n entries, each the fill value; false, and the old array kept, when memory
    // fails.
    bool make(size_t n, const T& fill) noexcept {
        auto* data = static_cast<T*>(platform::mem::Allocate(sizeof(T) * n));
        if (!data) {
            return false;
        }
        std::fill_n(data, n, fill);
        platform::mem::Free(data_);
        data_ = data;
        return true;
    }

    void reset() noexcept {
        platform::mem::Free(data_);
        data_ = nullptr;
    }

    void swap(Work_array& other) noexcept { std::swap(data_, other.data_); }

    T* get() const noexcept { return data_; }

    T& operator[](size_t i) const noexcept { return data_[i]; }

    explicit operator bool() const noexcept { return data_ != nullptr; }

private:
    T* data_ = nullptr;
};

}  // namespace meridane::VRP
