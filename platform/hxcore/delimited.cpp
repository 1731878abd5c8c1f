/*
 * Splits a text at delimiter characters and keeps each item as an offset and length into an owned
 * copy. Text and items are built in locals and swapped in together once complete, so a failed
 * allocation leaves the earlier content alone. Offsets, unlike pointers, stay right when the
 * text's storage moves.
 */
#include "platform/hxcore/delimited.h"

#include <new>
#include <stdexcept>

#include "platform/text/case.h"

namespace HxCore {

DelimitedList::DelimitedList(std::u16string_view text,
                             std::u16string_view delimiter,
                             bool trim,
                             bool skipEmpty) {
    if (FAILED(Assign(text, delimiter, trim, skipEmpty))) {
        throw std::bad_alloc();
    }
}

HRESULT DelimitedList::Assign(std::u16string_view text,
                              std::u16string_view delimiter,
                              bool trim,
                              bool skipEmpty) noexcept {
    // Keeps the item count within int32_t: n characters give at most n + 1 items.
    if (text.size() >= static_cast<size_t>(INT32_MAX)) {
        return E_OUTOFMEMORY;
    }
    try {
        Text copy(text.data(), text.size());
        std::vector<Span, platform::mem::Allocator<Span>> items;
        const std::u16string_view whole(copy);
        size_t start = 0;
        while (true) {
            const size_t end = whole.find_first_of(delimiter, start);
            const size_t stop = end == std::u16string_view::npos ? whole.size() : end;
            std::u16string_view item = whole.substr(start, stop - start);
            if (trim) {
                item = platform::text::Trim(item);
            }
            if (!item.empty() || !skipEmpty) {
                // An empty item may be a view that points nowhere; its offset is irrelevant.
                const size_t offset = item.empty() ? 0 : static_cast<size_t>(item.data() - whole.data());
                items.emplace_back(offset, item.size());
            }
            if (end == std::u16string_view::npos) {
                break;
            }
            // A delimiter in last place leaves start at the text's size, which still yields one
            // final empty item: "a," gives "a" and "".
            start = end + 1;
        }
        text_.swap(copy);
        items_.swap(items);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

}  // namespace HxCore
