#pragma once

// FormatMessage-style inserts: "%1" to "%99" take the insert of that number, printed plainly (a text as it
// is, a number in decimal) or, with a printf conversion between "!" marks right after the number ("%1!d!",
// "%2!5.1f!"), formatted by it. "%%" is "%". A missing insert, an insert whose kind does not fit its
// conversion, and every other "%" sequence are copied literally, so a table text that names more or other
// inserts than a call supplies cannot make the formatter read what the call did not pass. Marks that do not
// hold one conversion are plain text: "%1!" is the first insert followed by "!".

#include <span>
#include <string>
#include <string_view>

#include "platform/text/format.h"

namespace platform::text {

// These allocate with the standard allocator (std::bad_alloc on failure).
std::u16string FormatMessageText(std::u16string_view pattern, std::span<const FormatArg> inserts);
std::string FormatMessageText(std::string_view pattern, std::span<const FormatArg> inserts);

template <FormatArgType... Args>
std::u16string FormatMessageText(std::u16string_view pattern, const Args&... inserts) {
    const FormatArg list[sizeof...(Args) + 1] = {FormatArg(inserts)..., FormatArg(0)};
    return FormatMessageText(pattern, std::span<const FormatArg>(list, sizeof...(Args)));
}

template <FormatArgType... Args>
std::string FormatMessageText(std::string_view pattern, const Args&... inserts) {
    const FormatArg list[sizeof...(Args) + 1] = {FormatArg(inserts)..., FormatArg(0)};
    return FormatMessageText(pattern, std::span<const FormatArg>(list, sizeof...(Args)));
}

}  // namespace platform::text
