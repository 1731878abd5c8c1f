#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>

#include "platform/os/memory.h"

#include "containers/HeapArray.h"

namespace meridane {

// A value table over indices 0 .. capacity - 1 (network element ids) in which most values are blank. A page
// is made when a non-blank value is first written into it and leaves the table for a list of spare pages as
// soon as its last non-blank value is overwritten with the blank value; spare pages hold only blank values
// and are reused before new ones are made. Memory is thus proportional to the pages that hold a non-blank
// value. Equal compares two values (the blank test). One owner, one thread.
template <typename T, typename Equal = std::equal_to<T>>
class SparsePagedArray {
    static_assert(std::is_trivially_copyable_v<T>, "SparsePagedArray values are copied bytewise");

public:
    struct Page {
        int32_t size;
        T* values;
        // Values of the page that differ from the blank value.
        int32_t non_blank;
    };

    // Capacity 0 or below is taken as 1; the page size (2048 or 4096 in use, 2048 when not positive) is
    // lowered to the capacity when larger. Throws std::bad_alloc when the page table cannot be allocated.
    SparsePagedArray(int32_t capacity, int32_t pageSize, const T& blank = T{});
    ~SparsePagedArray();

    SparsePagedArray(const SparsePagedArray&) = delete;
    SparsePagedArray& operator=(const SparsePagedArray&) = delete;

    // Writes one value; indices outside 0 .. capacity - 1 are ignored. Throws std::bad_alloc when a page is
    // needed and cannot be made; the array is then unchanged.
    void set(int32_t index, const T& value);

    // The blank value for an index outside the table or in an absent page. Inline, with a shift for a page
    // size that is a power of two: the searches ask it for every junction they pop.
    T get(int32_t index) const noexcept {
        if (index < 0 || index >= capacity_) {
            return blank_;
        }
        const int32_t p = page_of(index);
        const Page* page = pages_[p];
        return page ? page->values[index - p * page_size_] : blank_;
    }

    int32_t capacity() const noexcept { return capacity_; }

    int32_t page_size() const noexcept { return page_size_; }

    int32_t page_count() const noexcept { return page_count_; }

    bool page_present(int32_t page) const noexcept { return page >= 0 && page < page_count_ && pages_[page]; }

    int32_t spare_count() const noexcept { return spare_.count(); }

    const T& blank() const noexcept { return blank_; }

private:
    bool is_blank(const T& value) const noexcept { return Equal{}(value, blank_); }

    int32_t page_of(int32_t index) const noexcept {
        return page_shift_ >= 0 ? index >> page_shift_ : index / page_size_;
    }

    Page* make_page();
    static void free_page(Page* page) noexcept;

    int32_t capacity_;
    int32_t page_size_;
    // log2 of the page size when it is a power of two, else -1.
    int32_t page_shift_ = -1;
    int32_t page_count_;
    Page** pages_ = nullptr;
    HeapArray<Page*> spare_;
    T blank_;
};

template <typename T, typename Equal>
SparsePagedArray<T, Equal>::SparsePagedArray(int32_t capacity, int32_t pageSize, const T& blank)
    : capacity_(capacity < 1 ? 1 : capacity),
      page_size_(pageSize < 1 ? 2048 : pageSize),
      page_count_(0),
      spare_(8),
      blank_(blank) {
    if (page_size_ > capacity_) {
        page_size_ = capacity_;
    }
    if (std::has_single_bit(static_cast<uint32_t>(page_size_))) {
        page_shift_ = std::countr_zero(static_cast<uint32_t>(page_size_));
    }
    page_count_ = static_cast<int32_t>((static_cast<int64_t>(capacity_) - 1 + page_size_) / page_size_);
    pages_ =
        static_cast<Page**>(platform::mem::AllocateZeroed(static_cast<size_t>(page_count_) * sizeof(Page*)));
    if (!pages_) {
        throw std::bad_alloc();
    }
}

template <typename T, typename Equal>
SparsePagedArray<T, Equal>::~SparsePagedArray() {
    for (int32_t p = 0; p < page_count_; ++p) {
        free_page(pages_[p]);
    }
    for (Page* page : spare_) {
        free_page(page);
    }
    platform::mem::Free(pages_);
}

template <typename T, typename Equal>
void SparsePagedArray<T, Equal>::free_page(Page* page) noexcept {
    if (page) {
        platform::mem::Free(page->values);
        platform::mem::Free(page);
    }
}

template <typename T, typename Equal>
typename SparsePagedArray<T, Equal>::Page* SparsePagedArray<T, Equal>::make_page() {
    if (spare_.count() > 0) {
        Page* page = spare_[spare_.count() - 1];
        spare_.remove(1, -1);
        return page;
    }
    auto* page = static_cast<Page*>(platform::mem::Allocate(sizeof(Page)));
    T* values = page ? static_cast<T*>(platform::mem::Allocate(static_cast<size_t>(page_size_) * sizeof(T)))
                     : nullptr;
    if (!values) {
        platform::mem::Free(page);
        throw std::bad_alloc();
    }
    for (int32_t k = 0; k < page_size_; ++k) {
        values[k] = blank_;
    }
    *page = Page{page_size_, values, 0};
    return page;
}

template <typename T, typename Equal>
void SparsePagedArray<T, Equal>::set(int32_t index, const T& value) {
    if (index < 0 || index >= capacity_) {
        return;
    }
    const int32_t p = page_of(index);
    const int32_t k = index - p * page_size_;
    Page* page = pages_[p];
    if (!page) {
        if (is_blank(value)) {
            return;
        }
        page = make_page();
        pages_[p] = page;
    }
    if (!is_blank(page->values[k])) {
        --page->non_blank;
    }
    page->values[k] = value;
    if (!is_blank(value)) {
        ++page->non_blank;
    }
    if (page->non_blank == 0) {
        pages_[p] = nullptr;
        // A page that cannot join the spare list is freed instead.
        if (!spare_.append(page)) {
            free_page(page);
        }
    }
}

}  // namespace meridane
