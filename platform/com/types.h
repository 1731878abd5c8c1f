/*
 * Maps the Windows names onto fixed-width standard types, because a plain long would be 64 bits on
 * LP64 and change structure layouts and interface signatures.
 */
#pragma once

// Windows base types with their Windows widths on LP64: LONG, DWORD and HRESULT stay 32-bit, text is UTF-16.

#include <cstddef>
#include <cstdint>

using BOOL = int32_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using CHAR = char;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using LONG64 = int64_t;
using ULONG64 = uint64_t;
using SIZE_T = size_t;
using ULONG_PTR = uintptr_t;
using HRESULT = int32_t;
using SCODE = int32_t;

using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using BSTR = OLECHAR*;

using DATE = double;
using VARIANT_BOOL = int16_t;
using VARTYPE = uint16_t;
using LCID = uint32_t;
using LANGID = uint16_t;

using HANDLE = void*;
// Declared but never defined: the tag only makes HKEY a pointer type of its own, so it cannot be
// mixed up with HINSTANCE.
struct HKEY__;
using HKEY = HKEY__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using PVOID = void*;
using LPVOID = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
// True is -1, all bits set, so a BOOL of 1 does not compare equal to it and has to be converted.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The halves overlay QuadPart in little-endian order: LowPart 0 with HighPart 1 reads as
// 4294967296.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;

    int64_t QuadPart;
};

union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;

    uint64_t QuadPart;
};

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Two DWORDs need only 4-byte alignment, so join them by shifting instead of casting the pointer
// to a 64-bit type.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Stops the build if a width or structure padding drifts.
static_assert(sizeof(LONG) == 4 && sizeof(HRESULT) == 4 && sizeof(OLECHAR) == 2);
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(SYSTEMTIME) == 16);
