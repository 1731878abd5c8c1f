#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/os/memory.h"

namespace meridane {

// An append-only paged array whose first page of P elements lies inside the object, so short lists need no
// allocation, while long ones grow page by page without moving their elements. An array of COM interface
// pointers holds a reference to each (AddRef on append, Release when emptied). Memory failures throw one of
// three plain texts (the exception object is the const char*) and leave the array as it was. The page table
// points into the object, so it is neither copied nor moved. One owner, one thread.
template <typename T, int32_t P = 256>
class SimpleArray {
    static_assert(std::is_trivially_copyable_v<T>, "SimpleArray elements are copied bytewise");
    static_assert(P > 0);

public:
    static constexpr const char* kTableAllocText = "SimpleArray: page pointers alloc error";
    static constexpr const char* kTableReallocText = "SimpleArray: page pointers realloc error";
    static constexpr const char* kPageAllocText = "SimpleArray: page alloc error";
    // Page-table slots added at a time.
    static constexpr int32_t kTableGrowth = 64;
    static constexpr int32_t kPageSize = P;
    static constexpr bool kHoldsReferences = requires(T p) {
        p->AddRef();
        p->Release();
    };

    SimpleArray() noexcept = default;

    ~SimpleArray() { clear(); }

    SimpleArray(const SimpleArray&) = delete;
    SimpleArray& operator=(const SimpleArray&) = delete;

    // Adds one element (AddRef on a non-null interface pointer) and returns its address.
    T* append(const T& value);

    // Element i, no check: 0 <= i < count().
    T* at(int32_t i) noexcept { return &table_[i / P][i % P]; }

    const T* at(int32_t i) const noexcept { return &table_[i / P][i % P]; }

    // Releases every interface pointer from the last to the first, frees every page but the inline one and
    // the page table, and returns to the constructed state.
    void clear() noexcept;

    int32_t count() const noexcept { return count_; }

    int32_t last_page() const noexcept { return last_page_; }

    // 0 while the page table is the object's own current-page field.
    int32_t table_capacity() const noexcept { return table_capacity_; }

    // Whether element i lives in the inline first page.
    bool inline_element(int32_t i) const noexcept { return at(i) >= first_page_ && at(i) < first_page_ + P; }

private:
    int32_t last_page_ = 0;
    int32_t table_capacity_ = 0;
    int32_t count_ = 0;
    // Points at current_page_ until a page table is allocated, so table_[0] is the inline page.
    T** table_ = &current_page_;
    T* current_page_ = first_page_;
    T first_page_[P];
};

template <typename T, int32_t P>
T* SimpleArray<T, P>::append(const T& value) {
    if (count_ % P == 0) {
        const int32_t p = count_ / P;
        if (count_ > 0 && p > last_page_) {
            // The page counter moves only after the table and the page exist, so a throw leaves the array as
            // it was.
            const int32_t newLast = last_page_ + 1;
            if (newLast >= table_capacity_) {
                const int32_t grown = table_capacity_ + kTableGrowth;
                const size_t bytes = static_cast<size_t>(grown) * sizeof(T*);
                if (table_capacity_ == 0) {
                    auto* table = static_cast<T**>(platform::mem::Allocate(bytes));
                    if (!table) {
                        throw kTableAllocText;
                    }
                    table[0] = first_page_;
                    table_ = table;
                } else {
                    auto* table = static_cast<T**>(platform::mem::Reallocate(table_, bytes));
                    if (!table) {
                        throw kTableReallocText;
                    }
                    table_ = table;
                }
                table_capacity_ = grown;
            }
            auto* page = static_cast<T*>(platform::mem::AllocateZeroed(static_cast<size_t>(P) * sizeof(T)));
            if (!page) {
                throw kPageAllocText;
            }
            table_[newLast] = page;
            last_page_ = newLast;
        }
        current_page_ = table_[p];
    }
    if constexpr (kHoldsReferences) {
        if (value) {
            value->AddRef();
        }
    }
    T* element = &current_page_[count_ % P];
    *element = value;
    ++count_;
    return element;
}

template <typename T, int32_t P>
void SimpleArray<T, P>::clear() noexcept {
    if constexpr (kHoldsReferences) {
        for (int32_t i = count_ - 1; i >= 0; --i) {
            if (T element = *at(i)) {
                element->Release();
            }
        }
    }
    if (table_capacity_ > 0) {
        for (int32_t p = last_page_; p >= 1; --p) {
            platform::mem::Free(table_[p]);
        }
        platform::mem::Free(table_);
    }
    last_page_ = 0;
    table_capacity_ = 0;
    count_ = 0;
    current_page_ = first_page_;
    table_ = &current_page_;
}

}  // namespace meridane
