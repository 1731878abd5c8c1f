#pragma once

// HxCore::StringArray, an ordered list of UTF-16 texts. Its storage comes from the allocation hook, so the
// members that add or change texts report E_OUTOFMEMORY and leave the array unchanged. Texts are handed out
// as views that stay valid until the array changes. Comparison is ordinal. One thread at a time.

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/os/memory.h"

namespace HxCore {

class StringArray {
public:
    StringArray() noexcept = default;

    int32_t Count() const noexcept { return static_cast<int32_t>(items_.size()); }

    bool IsEmpty() const noexcept { return items_.empty(); }

    // The text at index; empty for an index out of range.
    std::u16string_view Item(int32_t index) const noexcept {
        if (!InRange(index)) {
            return {};
        }
        const Text& text = items_[static_cast<size_t>(index)];
        return {text.data(), text.size()};
    }

    std::u16string_view operator[](int32_t index) const noexcept { return Item(index); }

    [[nodiscard]] HRESULT Add(std::u16string_view text) noexcept {
        if (IsFull()) {
            return E_OUTOFMEMORY;
        }
        return Guard([&] { items_.emplace_back(text.data(), text.size()); });
    }

    // Inserts before index; index Count() appends. E_INVALIDARG out of range.
    [[nodiscard]] HRESULT Insert(int32_t index, std::u16string_view text) noexcept {
        if (index < 0 || index > Count()) {
            return E_INVALIDARG;
        }
        if (IsFull()) {
            return E_OUTOFMEMORY;
        }
        return Guard([&] { items_.emplace(items_.begin() + index, text.data(), text.size()); });
    }

    // E_INVALIDARG out of range.
    [[nodiscard]] HRESULT Set(int32_t index, std::u16string_view text) noexcept {
        if (!InRange(index)) {
            return E_INVALIDARG;
        }
        return Guard([&] {
            Text copy(text.data(), text.size());
            items_[static_cast<size_t>(index)].swap(copy);
        });
    }

    // E_INVALIDARG out of range.
    [[nodiscard]] HRESULT Remove(int32_t index) noexcept {
        if (!InRange(index)) {
            return E_INVALIDARG;
        }
        items_.erase(items_.begin() + index);
        return S_OK;
    }

    void Clear() noexcept { items_.clear(); }

    // Index of the first text equal to text (ordinal), or -1.
    int32_t Find(std::u16string_view text) const noexcept {
        for (size_t i = 0; i < items_.size(); ++i) {
            if (std::u16string_view(items_[i].data(), items_[i].size()) == text) {
                return static_cast<int32_t>(i);
            }
        }
        return -1;
    }

    bool Contains(std::u16string_view text) const noexcept { return Find(text) >= 0; }

private:
    using Text = std::basic_string<char16_t, std::char_traits<char16_t>, platform::mem::Allocator<char16_t>>;

    bool InRange(int32_t index) const noexcept { return index >= 0 && index < Count(); }

    // Indexes are 32-bit.
    bool IsFull() const noexcept { return items_.size() >= static_cast<size_t>(INT32_MAX); }

    // Runs a change that may allocate. Each change is one whose failure leaves the vector as it was: an
    // emplace whose element construction throws, or a copy made before a swap.
    template <typename Change>
    HRESULT Guard(Change change) noexcept {
        try {
            change();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::length_error&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    std::vector<Text, platform::mem::Allocator<Text>> items_;
};

}  // namespace HxCore
