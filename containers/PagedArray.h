#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/os/memory.h"

namespace meridane {

// Three-way comparison of signed 32-bit numbers: -1, 0 or 1. Used where a difference would overflow.
constexpr int CompareSigned32(int32_t a, int32_t b) noexcept {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Compares two records by u32 fields read as signed 32-bit numbers, field kFirst first (fields are numbered
// from 0 in 4-byte steps), then each further field in turn; -1, 0 or 1.
template <size_t kFirst, size_t... kMore>
int CompareSigned32Fields(const void* a, const void* b) noexcept {
    int32_t x;
    int32_t y;
    std::memcpy(&x, static_cast<const unsigned char*>(a) + 4 * kFirst, sizeof(x));
    std::memcpy(&y, static_cast<const unsigned char*>(b) + 4 * kFirst, sizeof(y));
    const int c = CompareSigned32(x, y);
    if constexpr (sizeof...(kMore) > 0) {
        if (c == 0) {
            return CompareSigned32Fields<kMore...>(a, b);
        }
    }
    return c;
}

// An array of fixed-size records in pages of 1000 that never move, so a record's address stays valid for the
// life of the array. Reading a missing index yields the default record instead of failing, so callers chain
// look-ups without range checks. An array can also be a non-owning view of another array's pages (share);
// the view is valid while the other array lives and does not change its page table. One owner, one thread.
template <typename T>
class PagedArray {
    static_assert(std::is_trivially_copyable_v<T>, "PagedArray records are copied bytewise");

public:
    static constexpr int32_t kPageSize = 1000;

    struct PageRecord {
        T* elements;
        int64_t size;
    };

    // The default record is all zero bytes unless given; ok() is false when the page table could not be
    // allocated, and the array then refuses every append.
    PagedArray() noexcept : PagedArray(zero_record()) {}

    explicit PagedArray(const T& defaultRecord) noexcept;
    ~PagedArray();

    PagedArray(const PagedArray&) = delete;
    PagedArray& operator=(const PagedArray&) = delete;

    // Record i, or the default record when i is out of range or its page is missing.
    T* at(int32_t i) noexcept;
    const T* at(int32_t i) const noexcept;

    // Copies a record to index count. False when memory runs out (the array is then unchanged but for a
    // grown page table) or when the array is a view.
    [[nodiscard]] bool append(const T& record) noexcept;

    // Stores a value at index i without changing count; i must lie in an existing page or the page right
    // after the last one. The caller raises the count with set_count.
    [[nodiscard]] bool set_at(int32_t i, const T& value) noexcept;

    void set_count(int32_t count) noexcept { count_ = count < 0 ? 0 : count; }

    // Empties an owning array back to one empty page slot; a view is left unchanged and true is returned.
    // False when the page table cannot be shrunk: the pages are freed and the array is empty all the same.
    bool clear() noexcept;

    // Makes this array a non-owning view of other's pages, freeing its own first.
    void share(const PagedArray& other) noexcept;

    // Binary search over records sorted by the comparison, then collection of the whole run of records equal
    // to the key: the hit, the equal records before it in descending index order, then those after it in
    // ascending order. keyMinusRecord(record) gives the sign of key - record. The output is cleared first and
    // receives copies of the records (or, for an array of T*, pointers to them). False when the output cannot
    // be cleared, is a view, or cannot take a record.
    template <typename Compare>
    [[nodiscard]] bool find_all(Compare keyMinusRecord, PagedArray<T>& output) const noexcept;

    template <typename Compare>
    [[nodiscard]] bool find_all(Compare keyMinusRecord, PagedArray<T*>& output) noexcept;

    // Sorts records lo..hi inclusive (clamped to the array) by compare(record, pivot), the sign of record -
    // pivot: quicksort around a copy of the middle record, not stable.
    template <typename Compare>
    void sort(int32_t lo, int32_t hi, Compare compare) noexcept;

    int32_t count() const noexcept { return count_; }

    int32_t page_count() const noexcept { return page_count_; }

    bool owns() const noexcept { return owns_; }

    bool ok() const noexcept { return ok_; }

    const T& default_record() const noexcept { return default_; }

private:
    template <typename U>
    friend class PagedArray;

    static T zero_record() noexcept {
        T record;
        std::memset(static_cast<void*>(&record), 0, sizeof(T));
        return record;
    }

    // The index of the run's hit, or -1 when the key is absent.
    template <typename Compare>
    int32_t search(Compare& keyMinusRecord) const noexcept;

    void free_pages() noexcept;

    template <typename Compare>
    void partition(int32_t lo, int32_t hi, int32_t* i, int32_t* j, Compare& compare) noexcept;

    T default_;
    bool owns_ = true;
    bool ok_ = false;
    int32_t page_count_ = 1;
    int32_t page_size_ = kPageSize;
    int32_t count_ = 0;
    PageRecord** pages_ = nullptr;
};

template <typename T>
PagedArray<T>::PagedArray(const T& defaultRecord) noexcept : default_(defaultRecord) {
    pages_ = static_cast<PageRecord**>(platform::mem::AllocateZeroed(sizeof(PageRecord*)));
    ok_ = pages_ != nullptr;
}

template <typename T>
PagedArray<T>::~PagedArray() {
    if (owns_) {
        free_pages();
        platform::mem::Free(pages_);
    }
    page_count_ = 0;
    pages_ = nullptr;
}

template <typename T>
void PagedArray<T>::free_pages() noexcept {
    if (!pages_) {
        return;
    }
    for (int32_t p = 0; p < page_count_; ++p) {
        if (pages_[p]) {
            platform::mem::Free(pages_[p]->elements);
            platform::mem::Free(pages_[p]);
            pages_[p] = nullptr;
        }
    }
}

template <typename T>
T* PagedArray<T>::at(int32_t i) noexcept {
    return const_cast<T*>(std::as_const(*this).at(i));
}

template <typename T>
const T* PagedArray<T>::at(int32_t i) const noexcept {
    if (i < 0 || i >= count_ || !pages_) {
        return &default_;
    }
    const int32_t page = i / page_size_;
    if (page >= page_count_ || !pages_[page]) {
        return &default_;
    }
    return &pages_[page]->elements[i - page * page_size_];
}

template <typename T>
bool PagedArray<T>::set_at(int32_t i, const T& value) noexcept {
    if (!pages_ || i < 0 || !owns_) {
        return false;
    }
    const int32_t page = i / page_size_;
    // Only the page right after the last may be added.
    if (page > page_count_) {
        return false;
    }
    if (page == page_count_) {
        auto* table = static_cast<PageRecord**>(
            platform::mem::Reallocate(pages_, static_cast<size_t>(page_count_ + 1) * sizeof(PageRecord*)));
        if (!table) {
            return false;
        }
        pages_ = table;
        pages_[page_count_] = nullptr;
        ++page_count_;
    }
    if (!pages_[page]) {
        auto* record = static_cast<PageRecord*>(platform::mem::Allocate(sizeof(PageRecord)));
        T* elements =
            record
                ? static_cast<T*>(platform::mem::AllocateZeroed(static_cast<size_t>(page_size_) * sizeof(T)))
                : nullptr;
        if (!elements) {
            platform::mem::Free(record);
            return false;
        }
        for (int32_t k = 0; k < page_size_; ++k) {
            elements[k] = default_;
        }
        record->elements = elements;
        record->size = page_size_;
        pages_[page] = record;
    }
    pages_[page]->elements[i - page * page_size_] = value;
    return true;
}

template <typename T>
bool PagedArray<T>::append(const T& record) noexcept {
    if (!set_at(count_, record)) {
        return false;
    }
    ++count_;
    return true;
}

template <typename T>
bool PagedArray<T>::clear() noexcept {
    if (!owns_) {
        return true;
    }
    free_pages();
    count_ = 0;
    if (!pages_) {
        return false;
    }
    auto* table = static_cast<PageRecord**>(platform::mem::Reallocate(pages_, sizeof(PageRecord*)));
    if (!table) {
        return false;
    }
    pages_ = table;
    pages_[0] = nullptr;
    page_count_ = 1;
    return true;
}

template <typename T>
void PagedArray<T>::share(const PagedArray& other) noexcept {
    if (this == &other) {
        return;
    }
    if (owns_) {
        free_pages();
        platform::mem::Free(pages_);
    }
    default_ = other.default_;
    pages_ = other.pages_;
    page_count_ = other.page_count_;
    page_size_ = other.page_size_;
    count_ = other.count_;
    ok_ = other.ok_;
    owns_ = false;
}

template <typename T>
template <typename Compare>
int32_t PagedArray<T>::search(Compare& keyMinusRecord) const noexcept {
    int32_t lo = 0;
    int32_t hi = count_ - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = keyMinusRecord(*at(mid));
        if (c == 0) {
            return mid;
        }
        if (c < 1) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return -1;
}

template <typename T>
template <typename Compare>
bool PagedArray<T>::find_all(Compare keyMinusRecord, PagedArray<T>& output) const noexcept {
    if (!output.clear() || !output.owns_) {
        return false;
    }
    const int32_t hit = search(keyMinusRecord);
    if (hit < 0) {
        return true;
    }
    for (int32_t i = hit; i >= 0 && keyMinusRecord(*at(i)) == 0; --i) {
        if (!output.append(*at(i))) {
            return false;
        }
    }
    for (int32_t i = hit + 1; i < count_ && keyMinusRecord(*at(i)) == 0; ++i) {
        if (!output.append(*at(i))) {
            return false;
        }
    }
    return true;
}

template <typename T>
template <typename Compare>
bool PagedArray<T>::find_all(Compare keyMinusRecord, PagedArray<T*>& output) noexcept {
    if (!output.clear() || !output.owns_) {
        return false;
    }
    const int32_t hit = search(keyMinusRecord);
    if (hit < 0) {
        return true;
    }
    for (int32_t i = hit; i >= 0 && keyMinusRecord(*at(i)) == 0; --i) {
        if (!output.append(at(i))) {
            return false;
        }
    }
    for (int32_t i = hit + 1; i < count_ && keyMinusRecord(*at(i)) == 0; ++i) {
        if (!output.append(at(i))) {
            return false;
        }
    }
    return true;
}

template <typename T>
template <typename Compare>
void PagedArray<T>::partition(int32_t lo, int32_t hi, int32_t* i, int32_t* j, Compare& compare) noexcept {
    const T pivot = *at(lo + (hi - lo) / 2);
    int32_t a = lo;
    int32_t b = hi;
    while (true) {
        // The bounds only matter for a comparison that is not a consistent order.
        while (a < hi && compare(*at(a), pivot) < 0) {
            ++a;
        }
        while (b > lo && compare(*at(b), pivot) > 0) {
            --b;
        }
        if (a > b) {
            break;
        }
        std::swap(*at(a), *at(b));
        ++a;
        --b;
        if (a > b) {
            break;
        }
    }
    *i = a;
    *j = b;
}

template <typename T>
template <typename Compare>
void PagedArray<T>::sort(int32_t lo, int32_t hi, Compare compare) noexcept {
    if (lo < 0) {
        lo = 0;
    }
    if (hi >= count_) {
        hi = count_ - 1;
    }
    // Each part is partitioned independently of the others, so taking the smaller part first gives the same
    // result as any other order while keeping the recursion depth logarithmic.
    while (lo < hi) {
        int32_t i;
        int32_t j;
        partition(lo, hi, &i, &j, compare);
        if (j - lo < hi - i) {
            sort(lo, j, compare);
            lo = i;
        } else {
            sort(i, hi, compare);
            hi = j;
        }
    }
}

}  // namespace meridane
