#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/types.h"
#include "platform/os/heaps.h"

namespace meridane {

// A contiguous growable array of plain records on a Win32 heap (the process heap unless one is given). Blocks
// are sized in 64-byte steps while small and in 1024-byte steps when large, grow by half when an append finds
// the array full and shrink only when much room is free, so alternating removes and appends do not
// reallocate. The array may wrap a buffer that someone else owns (attach_unowned): it then appends while
// there is room and never frees or regrows that buffer. Elements are copied bytewise. One owner, one thread.
template <typename T>
class HeapArray {
    static_assert(std::is_trivially_copyable_v<T>, "HeapArray elements are copied bytewise");

public:
    // Thrown as plain texts (the exception object is the const char*) by append on a buffer it does not own.
    static constexpr const char* kNotOwnerText = "You do not own the buffer!";
    static constexpr const char* kNoRoomText = "Reserved is less than elements";

    // The smallest block append makes: the least multiple of the element size that is at least 64 bytes.
    static constexpr size_t kMinimumBlock = (64 + sizeof(T) - 1) / sizeof(T) * sizeof(T);

    // The block for a requested capacity of n elements: (n + 1) elements rounded up to 64 bytes while n
    // elements fit in 1024 bytes, else to 1024 bytes. 0 when the capacity it gives would not fit in 32 bits.
    static constexpr size_t block_bytes(int32_t n) noexcept;

    HeapArray() : HeapArray(0) {}

    // An empty owning array without a buffer (as a moved-from one): the first append takes its block, so code
    // that may not throw can declare an array and see an allocation failure as append's false.
    struct NoBuffer {};

    explicit HeapArray(NoBuffer, HANDLE heap = GetProcessHeap()) noexcept : heap_(heap) {}

    // Owns a block of block_bytes(n) from the heap; throws std::bad_alloc when the heap refuses.
    explicit HeapArray(int32_t n, HANDLE heap = GetProcessHeap());

    // Copies count, capacity and elements onto the process heap; throws std::bad_alloc.
    HeapArray(const HeapArray& other);
    HeapArray& operator=(const HeapArray& other);
    // The source is left empty, owning and without a buffer.
    HeapArray(HeapArray&& other) noexcept;
    HeapArray& operator=(HeapArray&& other) noexcept;
    ~HeapArray();

    // Empties the array and gives it a fresh owned block for n elements (a negative n counts as 0). On
    // failure the array is empty with no buffer and capacity 0.
    [[nodiscard]] bool reset(int32_t n) noexcept;

    // Adds one element at the end. False when the heap refuses a larger block; the array is then unchanged.
    // Throws kNotOwnerText when a full buffer that is not owned would have to grow, and kNoRoomText when the
    // array is empty, does not own its buffer and has no room.
    [[nodiscard]] bool append(const T& value);

    // Removes n elements from start (a negative start means the last element; a range running past the end is
    // moved back to end at the last element), then shrinks an owned block when more than 1024 bytes and more
    // than a third of it are free. False only when that shrinking allocation fails: the removal has still
    // taken effect and the old block stays.
    bool remove(int32_t n, int32_t start) noexcept;

    // Frees an owned buffer (a buffer that is not owned is only dropped); the array is then empty, owning and
    // without a buffer.
    void release() noexcept;

    // For arrays of COM interface pointers: Release on every non-null element, then release().
    void release_all() noexcept;

    // Copies count, capacity and elements of other onto this array's heap; throws std::bad_alloc and then
    // leaves this array unchanged.
    void assign(const HeapArray& other);

    // Wraps a buffer that its owner keeps: the array appends into it while count < capacity and never frees
    // or regrows it. A previously owned buffer is freed first.
    void attach_unowned(T* buffer, int32_t capacity, int32_t count = 0) noexcept;

    T* data() noexcept { return data_; }

    const T* data() const noexcept { return data_; }

    int32_t count() const noexcept { return count_; }

    int32_t capacity() const noexcept { return capacity_; }

    bool owns() const noexcept { return owns_; }

    HANDLE heap() const noexcept { return heap_; }

    // Direct access without a bounds check: 0 <= i < count().
    T& operator[](int32_t i) noexcept { return data_[i]; }

    const T& operator[](int32_t i) const noexcept { return data_[i]; }

    T* begin() noexcept { return data_; }

    T* end() noexcept { return data_ + count_; }

    const T* begin() const noexcept { return data_; }

    const T* end() const noexcept { return data_ + count_; }

private:
    static constexpr size_t kSize = sizeof(T);

    void free_owned() noexcept;

    HANDLE heap_;
    T* data_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    bool owns_ = true;
};

template <typename T>
constexpr size_t HeapArray<T>::block_bytes(int32_t n) noexcept {
    const uint64_t elements = n < 0 ? 0 : static_cast<uint64_t>(n);
    const uint64_t raw = (elements + 1) * kSize;
    const uint64_t step = elements * kSize <= 1024 ? 64 : 1024;
    const uint64_t bytes = (raw + step - 1) / step * step;
    if (bytes / kSize > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        return 0;
    }
    return static_cast<size_t>(bytes);
}

template <typename T>
HeapArray<T>::HeapArray(int32_t n, HANDLE heap) : heap_(heap) {
    const size_t bytes = block_bytes(n);
    data_ = bytes == 0 ? nullptr : static_cast<T*>(HeapAlloc(heap_, 0, bytes));
    if (!data_) {
        throw std::bad_alloc();
    }
    capacity_ = static_cast<int32_t>(bytes / kSize);
}

template <typename T>
HeapArray<T>::HeapArray(const HeapArray& other) : heap_(GetProcessHeap()) {
    if (other.capacity_ > 0) {
        data_ = static_cast<T*>(HeapAlloc(heap_, 0, static_cast<size_t>(other.capacity_) * kSize));
        if (!data_) {
            throw std::bad_alloc();
        }
        if (other.count_ > 0) {
            std::memcpy(static_cast<void*>(data_), other.data_, static_cast<size_t>(other.count_) * kSize);
        }
    }
    count_ = other.count_;
    capacity_ = other.capacity_;
}

template <typename T>
HeapArray<T>& HeapArray<T>::operator=(const HeapArray& other) {
    assign(other);
    return *this;
}

template <typename T>
HeapArray<T>::HeapArray(HeapArray&& other) noexcept
    : heap_(other.heap_),
      data_(std::exchange(other.data_, nullptr)),
      count_(std::exchange(other.count_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      owns_(std::exchange(other.owns_, true)) {}

template <typename T>
HeapArray<T>& HeapArray<T>::operator=(HeapArray&& other) noexcept {
    if (this != &other) {
        free_owned();
        heap_ = other.heap_;
        data_ = std::exchange(other.data_, nullptr);
        count_ = std::exchange(other.count_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        owns_ = std::exchange(other.owns_, true);
    }
    return *this;
}

template <typename T>
HeapArray<T>::~HeapArray() {
    free_owned();
}

template <typename T>
void HeapArray<T>::free_owned() noexcept {
    if (owns_ && data_) {
        HeapFree(heap_, 0, data_);
    }
    data_ = nullptr;
}

template <typename T>
bool HeapArray<T>::reset(int32_t n) noexcept {
    count_ = 0;
    free_owned();
    const size_t bytes = block_bytes(n);
    T* block = bytes == 0 ? nullptr : static_cast<T*>(HeapAlloc(heap_, 0, bytes));
    if (!block) {
        capacity_ = 0;
        return false;
    }
    data_ = block;
    capacity_ = static_cast<int32_t>(bytes / kSize);
    owns_ = true;
    return true;
}

template <typename T>
bool HeapArray<T>::append(const T& value) {
    if (count_ > 0 && count_ < capacity_) {
        data_[count_++] = value;
        return true;
    }
    if (count_ > 0) {
        if (!owns_) {
            throw kNotOwnerText;
        }
        const int64_t grown = (static_cast<int64_t>(capacity_) + 1) * 3 / 2;
        uint64_t bytes = static_cast<uint64_t>(grown) * kSize;
        if (bytes < kMinimumBlock) {
            bytes = kMinimumBlock;
        }
        if (bytes / kSize > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
            return false;
        }
        T* block = static_cast<T*>(HeapAlloc(heap_, 0, static_cast<size_t>(bytes)));
        if (!block) {
            return false;
        }
        std::memcpy(static_cast<void*>(block), data_, static_cast<size_t>(count_) * kSize);
        // The value is read before the old block goes: it may be one of this array's own elements.
        block[count_] = value;
        HeapFree(heap_, 0, data_);
        data_ = block;
        capacity_ = static_cast<int32_t>(bytes / kSize);
        ++count_;
        return true;
    }
    if (!owns_) {
        if (capacity_ < 1) {
            throw kNoRoomText;
        }
    } else if (capacity_ < 1) {
        free_owned();
        data_ = static_cast<T*>(HeapAlloc(heap_, 0, kMinimumBlock));
        if (!data_) {
            capacity_ = 0;
            return false;
        }
        capacity_ = static_cast<int32_t>(kMinimumBlock / kSize);
    }
    data_[0] = value;
    count_ = 1;
    return true;
}

template <typename T>
bool HeapArray<T>::remove(int32_t n, int32_t start) noexcept {
    if (n < 0) {
        n = 0;
    } else if (n > count_) {
        n = count_;
    }
    if (start < 0) {
        start = count_ - 1;
    }
    if (static_cast<int64_t>(start) + n > count_) {
        start = count_ - n;
    }
    if (start < 0) {
        start = 0;
    }
    const int32_t tail = count_ - start - n;
    count_ -= n;
    if (tail > 0 && n > 0) {
        std::memmove(static_cast<void*>(data_ + start), data_ + start + n, static_cast<size_t>(tail) * kSize);
    }
    if (!owns_) {
        return true;
    }
    const int64_t slack = static_cast<int64_t>(1024 / kSize);
    if (count_ + slack < capacity_ && static_cast<int64_t>(count_) * 3 / 2 < capacity_) {
        const size_t bytes = block_bytes(count_);
        T* block = static_cast<T*>(HeapAlloc(heap_, 0, bytes));
        if (!block) {
            return false;
        }
        if (count_ > 0) {
            std::memcpy(static_cast<void*>(block), data_, static_cast<size_t>(count_) * kSize);
        }
        HeapFree(heap_, 0, data_);
        data_ = block;
        capacity_ = static_cast<int32_t>(bytes / kSize);
    }
    return true;
}

template <typename T>
void HeapArray<T>::release() noexcept {
    free_owned();
    count_ = 0;
    capacity_ = 0;
    owns_ = true;
}

template <typename T>
void HeapArray<T>::release_all() noexcept {
    static_assert(
        requires(T p) { p->Release(); }, "release_all is for arrays of COM interface pointers");
    for (int32_t i = 0; i < count_; ++i) {
        if (data_[i]) {
            data_[i]->Release();
        }
    }
    release();
}

template <typename T>
void HeapArray<T>::assign(const HeapArray& other) {
    if (this == &other) {
        return;
    }
    T* block = nullptr;
    if (other.capacity_ > 0) {
        block = static_cast<T*>(HeapAlloc(heap_, 0, static_cast<size_t>(other.capacity_) * kSize));
        if (!block) {
            throw std::bad_alloc();
        }
        if (other.count_ > 0) {
            std::memcpy(static_cast<void*>(block), other.data_, static_cast<size_t>(other.count_) * kSize);
        }
    }
    free_owned();
    data_ = block;
    count_ = other.count_;
    capacity_ = other.capacity_;
    owns_ = true;
}

template <typename T>
void HeapArray<T>::attach_unowned(T* buffer, int32_t capacity, int32_t count) noexcept {
    free_owned();
    data_ = buffer;
    capacity_ = capacity < 0 ? 0 : capacity;
    count_ = count < 0 ? 0 : (count > capacity_ ? capacity_ : count);
    owns_ = false;
}

}  // namespace meridane
