#pragma once

// C runtime calls whose Windows behaviour differs from Linux: multibyte text is UTF-8 and wide text UTF-16,
// file names are UTF-16, and strftime reads no process locale.

#include <cstddef>
#include <cstdio>
#include <ctime>

namespace platform::crt {

// UTF-8 to UTF-16 (invalid bytes become U+FFFD). With a null dest, the units needed without the terminator.
// Otherwise at most count units of whole characters are stored, then a terminator if there is room; the
// result is the units stored without it. (size_t)-1 when src is null.
size_t mbstowcs(char16_t* dest, const char* src, size_t count) noexcept;

// UTF-16 to UTF-8. With a null dest, the bytes needed without the terminator. Otherwise at most count bytes
// of whole characters are stored, then a terminator if there is room; the result is the bytes stored
// without it. A lone surrogate stops the conversion: the characters before it are stored and the result is
// (size_t)-1, in both forms. (size_t)-1 also when src is null.
size_t wcstombs(char* dest, const char16_t* src, size_t count) noexcept;

// fopen with a UTF-16 path and mode. Modes are "r", "w" or "a", optionally followed by "+" and by "b" or "t"
// (text and binary are the same here). Null, with errno set, for any other mode or a path with a lone
// surrogate.
FILE* wfopen(const char16_t* path, const char16_t* mode) noexcept;

// strftime under the "C" locale, whatever the process locale is.
size_t strftime(char* buffer, size_t size, const char* format, const std::tm* time) noexcept;

// Resets the floating-point status: every raised exception flag is cleared.
void _fpreset() noexcept;

}  // namespace platform::crt
