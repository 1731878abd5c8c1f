#pragma once

// HxCore::DelimitedList, a text split into items. Every character of the delimiter text separates items; with
// trim each item loses its leading and trailing white space (the Unicode White_Space set); with skipEmpty
// items left empty are dropped. Items keep their order. The list owns a copy of the text, and the items are
// views into it that live as long as the list. Storage comes from the allocation hook. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/hresult.h"
#include "platform/os/memory.h"

namespace HxCore {

class DelimitedList {
public:
    DelimitedList() noexcept = default;

    // Throws std::bad_alloc only.
    DelimitedList(std::u16string_view text, std::u16string_view delimiter, bool trim, bool skipEmpty);

    // Replaces the items by those of text; E_OUTOFMEMORY with the list unchanged.
    [[nodiscard]] HRESULT Assign(std::u16string_view text,
                                 std::u16string_view delimiter,
                                 bool trim,
                                 bool skipEmpty) noexcept;

    int32_t Count() const noexcept { return static_cast<int32_t>(items_.size()); }

    // The item at index; empty for an index out of range.
    std::u16string_view Item(int32_t index) const noexcept {
        if (index < 0 || index >= Count()) {
            return {};
        }
        const Span& span = items_[static_cast<size_t>(index)];
        return std::u16string_view(text_).substr(span.first, span.second);
    }

    std::u16string_view operator[](int32_t index) const noexcept { return Item(index); }

private:
    using Text = std::basic_string<char16_t, std::char_traits<char16_t>, platform::mem::Allocator<char16_t>>;
    // Offset and length of an item in text_.
    using Span = std::pair<size_t, size_t>;

    Text text_;
    std::vector<Span, platform::mem::Allocator<Span>> items_;
};

}  // namespace HxCore
