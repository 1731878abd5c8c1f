#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/hxcore/random.h"
#include "platform/os/memory.h"

namespace meridane {

// The growable array of the hot paths: elements live in pages of 1024, an index splits into a page and a
// position by a shift and a mask, and pages never move, so element addresses stay valid while the table
// grows. New pages are filled with the table's default value. The table carries a pseudo-random generator
// (seed 1, type 1) for its randomised quicksort, so a table sorted from the same contents always comes out
// the same. One owner, one thread.
template <typename T>
class PagedTable {
    static_assert(std::is_trivially_copyable_v<T>, "PagedTable elements are copied bytewise");

public:
    static constexpr uint32_t kPageSize = 1024;
    static constexpr uint32_t kShift = 10;
    static constexpr uint32_t kIndexMask = kPageSize - 1;
    // Page-table slots added at a time.
    static constexpr uint32_t kGrowth = 16;
    static_assert(kPageSize == 1u << kShift);

    // The comparator object that sort uses when it is given no callback.
    struct Comparator {
        virtual int compare(const T* element, const T* pivot) = 0;

    protected:
        ~Comparator() = default;
    };

    // Negative, zero or positive as element is below, equal to or above pivot.
    using Callback = int (*)(const T* element, const T* pivot);

    // Allocates a page table of one slot and the first page; ok() tells whether that succeeded. Never throws.
    explicit PagedTable(const T& defaultValue = T{}) noexcept;
    ~PagedTable();

    PagedTable(const PagedTable&) = delete;
    PagedTable& operator=(const PagedTable&) = delete;

    // Stores the value at index count and returns its address; null when the page table cannot grow or a page
    // cannot be allocated (count and capacity are then unchanged; a grown page table is kept).
    T* append(const T& value) noexcept;

    // Makes sure the element at index count exists without storing or counting it, so the next append cannot
    // fail.
    [[nodiscard]] bool reserve_page() noexcept;

    // Makes sure elements up to index n - 1 exist, so appends up to a count of n cannot fail.
    [[nodiscard]] bool reserve(uint32_t n) noexcept;

    // Direct access, no check: i < capacity().
    T& operator[](uint32_t i) noexcept { return pages_[i >> kShift][i & kIndexMask]; }

    const T& operator[](uint32_t i) const noexcept { return pages_[i >> kShift][i & kIndexMask]; }

    // The address of element i, null at or beyond the count.
    T* at(uint32_t i) noexcept { return i < count_ ? &(*this)[i] : nullptr; }

    const T* at(uint32_t i) const noexcept { return i < count_ ? &(*this)[i] : nullptr; }

    // Removes element i, moving the later ones down by one; false for an index at or beyond the count.
    bool remove_at(uint32_t i) noexcept;

    // Lowers the count to n (when it is larger), keeping every page.
    void truncate(uint32_t n) noexcept {
        if (n < count_) {
            count_ = n;
        }
    }

    // Frees every page and empties the table; the page table stays and the table remains usable.
    void clear() noexcept;

    // Sorts elements lo..hi inclusive (clamped to the table) with the callback, or with the comparator
    // object when the callback is null (nothing happens when neither is set): a randomised quicksort that
    // recurses into the smaller part, not stable.
    void sort(int32_t lo, int32_t hi, Callback callback) noexcept;

    // The same quicksort with any callable compare(const T& element, const T& pivot) -> int.
    template <typename Compare>
    void sort_by(int32_t lo, int32_t hi, Compare compare) noexcept;

    void set_comparator(Comparator* comparator) noexcept { comparator_ = comparator; }

    uint32_t count() const noexcept { return count_; }

    uint32_t capacity() const noexcept { return capacity_; }

    uint32_t slots() const noexcept { return slots_; }

    bool ok() const noexcept { return ok_; }

    const T& default_value() const noexcept { return scratch_[0]; }

    HxCore::RandomGenerator& random() noexcept { return random_; }

private:
    // Adds the page that holds index `capacity_`, growing the page table first when needed.
    bool add_page() noexcept;

    template <typename Compare>
    uint32_t partition(uint32_t lo, uint32_t hi, Compare& compare) noexcept;

    void swap_elements(uint32_t a, uint32_t b) noexcept {
        scratch_[1] = (*this)[a];
        (*this)[a] = (*this)[b];
        (*this)[b] = scratch_[1];
    }

    bool ok_ = false;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
    uint32_t slots_ = 0;
    T** pages_ = nullptr;
    // scratch_[0] keeps the default value; scratch_[1] is the swap buffer.
    T scratch_[2];
    HxCore::RandomGenerator random_{1, 1};
    Comparator* comparator_ = nullptr;
};

// Randomised quicksort of table elements first..last with the table's own generator (PagedTable::sort_by).
template <typename T, typename Compare>
void RandomizedQuickSort(PagedTable<T>& table, int32_t first, int32_t last, Compare compare) noexcept {
    table.sort_by(first, last, compare);
}

template <typename T>
PagedTable<T>::PagedTable(const T& defaultValue) noexcept : scratch_{defaultValue, defaultValue} {
    slots_ = (2 * kPageSize - 1) >> kShift;
    pages_ = static_cast<T**>(platform::mem::AllocateZeroed(slots_ * sizeof(T*)));
    if (!pages_) {
        slots_ = 0;
        return;
    }
    for (uint32_t s = 0; s < slots_; ++s) {
        if (!add_page()) {
            return;
        }
    }
    ok_ = true;
}

template <typename T>
PagedTable<T>::~PagedTable() {
    clear();
    platform::mem::Free(pages_);
    pages_ = nullptr;
    slots_ = 0;
}

template <typename T>
bool PagedTable<T>::add_page() noexcept {
    const uint32_t slot = capacity_ >> kShift;
    if (capacity_ > UINT32_MAX - kPageSize) {
        return false;
    }
    if (slot >= slots_) {
        const uint32_t grown = slots_ + kGrowth;
        auto* table = static_cast<T**>(platform::mem::Reallocate(pages_, grown * sizeof(T*)));
        if (!table) {
            return false;
        }
        std::memset(static_cast<void*>(table + slots_), 0, kGrowth * sizeof(T*));
        pages_ = table;
        slots_ = grown;
    }
    T* page = static_cast<T*>(platform::mem::Allocate(kPageSize * sizeof(T)));
    if (!page) {
        return false;
    }
    for (uint32_t k = 0; k < kPageSize; ++k) {
        page[k] = scratch_[0];
    }
    pages_[slot] = page;
    capacity_ += kPageSize;
    return true;
}

template <typename T>
bool PagedTable<T>::reserve_page() noexcept {
    return count_ < capacity_ || add_page();
}

template <typename T>
bool PagedTable<T>::reserve(uint32_t n) noexcept {
    while (capacity_ < n) {
        if (!add_page()) {
            return false;
        }
    }
    return true;
}

template <typename T>
T* PagedTable<T>::append(const T& value) noexcept {
    if (!reserve_page()) {
        return nullptr;
    }
    T* element = &(*this)[count_];
    *element = value;
    ++count_;
    return element;
}

template <typename T>
bool PagedTable<T>::remove_at(uint32_t i) noexcept {
    if (i >= count_) {
        return false;
    }
    for (uint32_t k = i + 1; k < count_; ++k) {
        (*this)[k - 1] = (*this)[k];
    }
    --count_;
    return true;
}

template <typename T>
void PagedTable<T>::clear() noexcept {
    for (uint32_t s = 0; s < slots_; ++s) {
        platform::mem::Free(pages_[s]);
        pages_[s] = nullptr;
    }
    capacity_ = 0;
    count_ = 0;
}

template <typename T>
void PagedTable<T>::sort(int32_t lo, int32_t hi, Callback callback) noexcept {
    if (callback) {
        sort_by(lo, hi, [callback](const T& element, const T& pivot) { return callback(&element, &pivot); });
    } else if (comparator_) {
        Comparator* comparator = comparator_;
        sort_by(lo, hi, [comparator](const T& element, const T& pivot) {
            return comparator->compare(&element, &pivot);
        });
    }
}

template <typename T>
template <typename Compare>
uint32_t PagedTable<T>::partition(uint32_t lo, uint32_t hi, Compare& compare) noexcept {
    const T pivot = (*this)[lo];
    if (lo >= hi) {
        return lo;
    }
    uint32_t i = lo;
    uint32_t j = hi;
    while (true) {
        if (compare((*this)[i], pivot) < 0) {
            while (i < hi) {
                ++i;
                if (compare((*this)[i], pivot) >= 0) {
                    break;
                }
            }
        }
        if (compare((*this)[j], pivot) >= 0) {
            while (j > lo) {
                --j;
                if (compare((*this)[j], pivot) < 0) {
                    break;
                }
            }
        }
        if (i >= j) {
            break;
        }
        swap_elements(i, j);
    }
    return i != lo ? i - 1 : lo;
}

template <typename T>
template <typename Compare>
void PagedTable<T>::sort_by(int32_t lo, int32_t hi, Compare compare) noexcept {
    if (count_ == 0 || hi < 0) {
        return;
    }
    if (lo < 0) {
        lo = 0;
    }
    if (static_cast<uint32_t>(hi) >= count_) {
        hi = static_cast<int32_t>(count_ - 1);
    }
    while (lo < hi) {
        const int32_t r = random_.Integer(lo, hi);
        swap_elements(static_cast<uint32_t>(r), static_cast<uint32_t>(lo));
        const auto p =
            static_cast<int32_t>(partition(static_cast<uint32_t>(lo), static_cast<uint32_t>(hi), compare));
        // The smaller part is sorted by recursion, the larger one by the loop, so the depth stays
        // logarithmic.
        if (p >= static_cast<int32_t>((static_cast<int64_t>(hi) + 1 + lo) >> 1)) {
            sort_by(p + 1, hi, compare);
            hi = p;
        } else {
            sort_by(lo, p, compare);
            lo = p + 1;
        }
    }
}

}  // namespace meridane
