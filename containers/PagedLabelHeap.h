#pragma once

#include <cstdint>

#include "platform/com/hresult.h"
#include "platform/com/types.h"

#include "containers/PagedTable.h"

namespace meridane {

// How PagedLabelHeap reaches the three fields of a label that it reads and writes: by default the members key
// (double, the cost), parent (null for a start label) and heap_index (int32_t, -1 while not in the heap).
template <typename Label>
struct LabelHeapFields {
    static double key(const Label* label) noexcept { return label->key; }

    static bool has_parent(const Label* label) noexcept { return label->parent != nullptr; }

    static int32_t& heap_index(Label* label) noexcept { return label->heap_index; }
};

// A 4-ary min-heap of label pointers kept in a PagedTable: the parent of slot i > 0 is (i - 1) >> 2, its
// children are 4i + 1 to 4i + 4. Label a comes before b when its key is lower, or when the keys are equal and
// a has no parent while b has one. Each label keeps its own slot number, so a label whose key was lowered is
// moved up in place (improve). The labels belong to the caller. One owner, one thread.
template <typename Label, typename Fields = LabelHeapFields<Label>>
class PagedLabelHeap {
public:
    PagedLabelHeap() noexcept = default;

    PagedLabelHeap(const PagedLabelHeap&) = delete;
    PagedLabelHeap& operator=(const PagedLabelHeap&) = delete;

    // Whether the heap's first page could be allocated.
    bool ok() const noexcept { return slots_.ok(); }

    static bool before(const Label* a, const Label* b) noexcept {
        const double ka = Fields::key(a);
        const double kb = Fields::key(b);
        return ka < kb || (ka == kb && !Fields::has_parent(a) && Fields::has_parent(b));
    }

    // Adds a label that is not in the heap. E_INVALIDARG when its heap index is not -1, E_OUTOFMEMORY when
    // the heap cannot grow (the heap is then unchanged).
    HRESULT push(Label* label) noexcept;

    // Moves a label whose key was lowered up from its slot. E_INVALIDARG when it is not in the heap.
    HRESULT improve(Label* label) noexcept;

    // Removes the first label in label order into *out (null when the heap is empty); its heap index becomes
    // -1. Always S_OK for a non-null out.
    HRESULT pop(Label** out) noexcept;

    // Takes every label out (heap index -1), keeping the memory.
    void clear() noexcept;

    uint32_t count() const noexcept { return slots_.count(); }

    Label* top() const noexcept { return slots_.count() > 0 ? slots_[0] : nullptr; }

    Label* slot(uint32_t i) const noexcept { return slots_[i]; }

private:
    void put(uint32_t i, Label* label) noexcept {
        slots_[i] = label;
        Fields::heap_index(label) = static_cast<int32_t>(i);
    }

    void sift_up(uint32_t i, Label* label) noexcept;

    PagedTable<Label*> slots_{nullptr};
};

template <typename Label, typename Fields>
void PagedLabelHeap<Label, Fields>::sift_up(uint32_t i, Label* label) noexcept {
    while (i > 0) {
        const uint32_t parent = (i - 1) >> 2;
        if (!before(label, slots_[parent])) {
            break;
        }
        put(i, slots_[parent]);
        i = parent;
    }
    put(i, label);
}

template <typename Label, typename Fields>
HRESULT PagedLabelHeap<Label, Fields>::push(Label* label) noexcept {
    if (!label || Fields::heap_index(label) != -1) {
        return E_INVALIDARG;
    }
    if (!slots_.append(label)) {
        return E_OUTOFMEMORY;
    }
    sift_up(slots_.count() - 1, label);
    return S_OK;
}

template <typename Label, typename Fields>
HRESULT PagedLabelHeap<Label, Fields>::improve(Label* label) noexcept {
    if (!label) {
        return E_INVALIDARG;
    }
    const int32_t index = Fields::heap_index(label);
    if (index < 0 || static_cast<uint32_t>(index) >= slots_.count() || slots_[index] != label) {
        return E_INVALIDARG;
    }
    sift_up(static_cast<uint32_t>(index), label);
    return S_OK;
}

template <typename Label, typename Fields>
HRESULT PagedLabelHeap<Label, Fields>::pop(Label** out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    const uint32_t n = slots_.count();
    if (n == 0) {
        return S_OK;
    }
    Label* topLabel = slots_[0];
    *out = topLabel;
    Fields::heap_index(topLabel) = -1;
    Label* last = slots_[n - 1];
    slots_.truncate(n - 1);
    const uint32_t remaining = n - 1;
    if (remaining == 0) {
        return S_OK;
    }
    uint32_t i = 0;
    while (4 * static_cast<uint64_t>(i) + 1 < remaining) {
        const uint32_t firstChild = 4 * i + 1;
        const uint32_t endChild = firstChild + 4 < remaining ? firstChild + 4 : remaining;
        uint32_t pick = firstChild;
        for (uint32_t c = firstChild + 1; c < endChild; ++c) {
            if (before(slots_[c], slots_[pick])) {
                pick = c;
            }
        }
        // Stop when the moving label is not after the pick.
        if (!before(slots_[pick], last)) {
            break;
        }
        put(i, slots_[pick]);
        i = pick;
    }
    put(i, last);
    return S_OK;
}

template <typename Label, typename Fields>
void PagedLabelHeap<Label, Fields>::clear() noexcept {
    for (uint32_t i = 0; i < slots_.count(); ++i) {
        Fields::heap_index(slots_[i]) = -1;
    }
    slots_.truncate(0);
}

}  // namespace meridane
