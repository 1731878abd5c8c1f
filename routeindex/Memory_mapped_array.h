#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "routeindex/Memory_mapped_file.h"

namespace meridane {

// One array of a route-index file, read in place. Elements are copied out with memcpy, since arrays start
// at any byte of their file. An array of length 0 is never mapped and holds no element. Reads never write
// into the object, so any number of threads may read one array at once.
template <typename T>
class Memory_mapped_array {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    Memory_mapped_array() noexcept = default;

    // Maps count elements at offset; count 0 leaves the array empty. A window outside the file throws the
    // mapping text.
    void map(std::u16string_view path, uint64_t offset, uint64_t count) {
        unmap();
        if (count == 0) {
            return;
        }
        if (count > std::numeric_limits<uint64_t>::max() / sizeof(T)) {
            throw std::runtime_error(Memory_mapped_file::kCannotMapView);
        }
        data_ = file_.open(path, offset, count * sizeof(T));
        count_ = count;
    }

    void unmap() noexcept {
        file_.close();
        data_ = nullptr;
        count_ = 0;
    }

    bool is_mapped() const noexcept { return data_ != nullptr; }

    uint64_t size() const noexcept { return count_; }

    // Element i; false when i is not below the size.
    [[nodiscard]] bool get(uint64_t i, T* value) const noexcept {
        if (i >= count_) {
            return false;
        }
        std::memcpy(value, data_ + i * sizeof(T), sizeof(T));
        return true;
    }

    // Element i, which the caller has checked against the size.
    T at(uint64_t i) const noexcept {
        assert(i < count_);
        T value;
        std::memcpy(&value, data_ + i * sizeof(T), sizeof(T));
        return value;
    }

private:
    Memory_mapped_file file_;
    const std::byte* data_ = nullptr;
    uint64_t count_ = 0;
};

}  // namespace meridane
